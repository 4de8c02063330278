#include "formats/PSICS.h"

#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"
#include "formats/SWC.h"
#include "formats/XmlFormat.h"

#include <tinyxml2.h>

#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace quillmere {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Element and attribute names compare exactly, letter case included.
const XMLElement* cellMorphologyOf(const XMLDocument& document)
{
    return document.FirstChildElement("CellMorphology");
}

struct PSICSGroupNames {
    String soma;
    String axon;
    String dendrite;
};

} // namespace

// ---- Content test --------------------------------------------------------------

namespace {

bool isPSICSRootName(StringView name)
{
    static const char root[] = "CellMorphology";
    return name.length() == int32_t(sizeof(root) - 1) && std::memcmp(name.data(), root, sizeof(root) - 1) == 0;
}

} // namespace

int32_t validatePSICS(Input& input, const ValidationOptions* /*options*/)
{
    XMLDocument document;
    if (parseXmlWindow(input, document, isPSICSRootName) != XmlParseResult::Parsed)
        return 0;
    return cellMorphologyOf(document) != nullptr ? 3 : 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

struct PSICSPointEntry {
    int32_t position;
    int32_t type;
};

// The SWC type of a point: 1 (soma) without a parent and 3 (dendrite) with one, unless
// its label names a group; the soma name is looked for first, then axon, then dendrite.
int32_t psicsPointType(const char* label, bool hasParent, const PSICSGroupNames& names)
{
    if (label != nullptr) {
        StringView text(label);
        if (text.contains(names.soma))
            return 1;
        if (text.contains(names.axon))
            return 2;
        if (text.contains(names.dendrite))
            return 3;
    }
    return hasParent ? 3 : 1;
}

// One SWC line per point, in document order; false (with the failure reported) when a
// parent names no earlier point. The text grows as needed, so it is never cut short.
bool convertPSICSPointsToSWC(const XMLElement* root, std::string& swc, const PSICSGroupNames& names)
{
    std::map<String, PSICSPointEntry, StringLess> points;
    int32_t position = 0;
    for (const XMLElement* point = root->FirstChildElement("Point"); point != nullptr;
         point = point->NextSiblingElement("Point")) {
        if (position == std::numeric_limits<int32_t>::max()) {
            importFailure("PSICS: too many points.");
            return false;
        }
        ++position;
        const char* id = point->Attribute("id");
        const char* parent = point->Attribute("parent");
        const int32_t type = psicsPointType(point->Attribute("label"), parent != nullptr, names);
        int32_t parentPosition = -1;
        if (parent != nullptr) {
            auto found = points.find(String(parent));
            if (found == points.end()) {
                importFailure("Parent Id does not exist!");
                return false;
            }
            parentPosition = found->second.position;
        }
        swc.append(unsignedToString(uint32_t(position)).c_str());
        swc.push_back(' ');
        swc.append(intToString(type).c_str());
        const float values[4] = {xmlTextToFloat(point->Attribute("x")), xmlTextToFloat(point->Attribute("y")),
                                 xmlTextToFloat(point->Attribute("z")), xmlTextToFloat(point->Attribute("r"))};
        for (float value : values) {
            swc.push_back(' ');
            swc.append(floatToString(value, 2).c_str());
        }
        swc.push_back(' ');
        swc.append(intToString(parentPosition).c_str());
        swc.push_back('\n');
        // A point without "id" is entered under the empty text.
        points[String(id != nullptr ? id : "")] = {position, type};
    }
    return true;
}

String chosenName(bool useCustom, const String& custom, const char* standard)
{
    return useCustom ? custom : String(standard);
}

} // namespace

bool importPSICS(Input& input, MorphologyData& model, const ImportOptions* options)
{
    XMLDocument document;
    switch (parseXmlInput(input, document)) {
    case XmlParseResult::Parsed:
        break;
    case XmlParseResult::TooDeep:
        importFailure("PSICS: the XML nests deeper than any neuron needs; the file is not read.");
        return false;
    case XmlParseResult::Malformed:
        importFailure(String(StringConcat2{"PSICS: the XML does not parse: ", StringView(document.ErrorStr())}));
        return false;
    case XmlParseResult::Unreadable:
    case XmlParseResult::OtherRoot:
        importFailure("PSICS: the input could not be read.");
        return false;
    }
    const XMLElement* root = cellMorphologyOf(document);
    if (root == nullptr) {
        importFailure("PSICS: the document has no CellMorphology element.");
        return false;
    }
    const ImportOptions defaults;
    const ImportOptions& chosen = options != nullptr ? *options : defaults;
    const PSICSGroupNames names{chosenName(chosen.m_bUseSomaName, chosen.m_sSomaName, "soma"),
                                chosenName(chosen.m_bUseAxonName, chosen.m_sAxonName, "axon"),
                                chosenName(chosen.m_bUseDendriteName, chosen.m_sDendriteName, "dend")};

    std::string swc;
    if (!convertPSICSPointsToSWC(root, swc, names))
        return false;
    if (swc.size() > size_t(std::numeric_limits<int32_t>::max())) {
        importFailure("PSICS: too many points.");
        return false;
    }
    // The caller's options reach the SWC reader only through the group names above.
    ImportOptions swcOptions;
    swcOptions.m_nStyle = StyleStdSwc;
    InputMem swcInput(swc.data(), int32_t(swc.size()), false);
    return importSWC(swcInput, model, &swcOptions);
}

bool importPSICSFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importPSICS);
}

// ---- Writer --------------------------------------------------------------------

namespace {

struct PSICSPointRecord {
    int32_t number;
    int32_t parent;
    String label;
    Sample sample;
};

class PSICSWriter {
public:
    PSICSWriter(const MorphologyData& model, const ExportOptions& options) : m_model(model), m_options(options) {}

    bool write(Output& output);

private:
    void collectPSICSSomaPoints(const Soma& soma, const String& somaName);
    void collectPSICSBranchPoints(const Branch* root, int32_t firstParent, const String& groupName, uint32_t tree);
    int32_t addRecord(int32_t parent, const String& label, const Sample& sample)
    {
        const int32_t number = int32_t(m_records.size()) + 1;
        m_records.push_back({number, parent, label, sample});
        return number;
    }
    void writePSICSPoint(XMLElement* root, const PSICSPointRecord& record);

    const MorphologyData& m_model;
    const ExportOptions& m_options;
    XMLDocument m_document;
    std::vector<PSICSPointRecord> m_records;
};

String psicsLabel(uint32_t branch, const String& groupName, uint32_t tree)
{
    return String(StringConcat4{"Seg", unsignedToString(branch), groupName, unsignedToString(tree)});
}

void PSICSWriter::collectPSICSSomaPoints(const Soma& soma, const String& somaName)
{
    const String label = psicsLabel(1, somaName, 1);
    int32_t parent = -1;
    for (const Sample& sample : soma.m_samples)
        parent = addRecord(parent, label, sample);
}

// The branches of a tree are numbered 1, 2, 3 ... in pre-order; a root gives all its
// samples, every other branch all but its first (the copy of its parent's end).
void PSICSWriter::collectPSICSBranchPoints(const Branch* root, int32_t firstParent, const String& groupName,
                                           uint32_t tree)
{
    struct Pending {
        const Branch* branch;
        int32_t firstParent;
    };
    std::vector<Pending> pending;
    if (root != nullptr)
        pending.push_back({root, firstParent});
    uint32_t branchNumber = 0;
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const Branch& branch = *entry.branch;
        const String label = psicsLabel(++branchNumber, groupName, tree);
        int32_t parent = entry.firstParent;
        for (size_t i = (&branch == root ? 0 : 1); i < branch.m_samples.size(); ++i)
            parent = addRecord(parent, label, branch.m_samples[i]);
        if (branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.firstParent});
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, parent});
    }
}

void PSICSWriter::writePSICSPoint(XMLElement* root, const PSICSPointRecord& record)
{
    XMLElement* point = m_document.NewElement("Point");
    point->SetAttribute("id", unsignedToString(uint32_t(record.number)).c_str());
    point->SetAttribute("x", floatToString(record.sample.x, 2).c_str());
    point->SetAttribute("y", floatToString(record.sample.y, 2).c_str());
    point->SetAttribute("z", floatToString(record.sample.z, 2).c_str());
    point->SetAttribute("r", doubleToString(double(record.sample.diameter) * 0.5, 2).c_str());
    if (record.parent != -1)
        point->SetAttribute("parent", intToString(record.parent).c_str());
    point->SetAttribute("label", record.label.c_str());
    root->InsertEndChild(point);
}

bool PSICSWriter::write(Output& output)
{
    XMLElement* root = m_document.NewElement("CellMorphology");
    root->SetAttribute("id", m_options.m_sFileName.c_str());
    m_document.InsertEndChild(root);
    const String somaName = chosenName(m_options.m_bUseSomaName, m_options.m_sSomaName, "soma");
    const String axonName = chosenName(m_options.m_bUseAxonName, m_options.m_sAxonName, "axon");
    const String dendriteName = chosenName(m_options.m_bUseDendriteName, m_options.m_sDendriteName, "dend");

    // The creator and comment go into a comment ahead of the points, which the reader
    // passes over.
    if (m_options.m_bWriteCreator || m_options.m_bWriteComment) {
        String text;
        if (m_options.m_bWriteCreator)
            text.append(String(StringConcat5{"PSICS morphology file. generated by ", m_options.m_sProgramName,
                                             " (version ", m_options.m_sProgramVersion, "). "}));
        if (m_options.m_bWriteComment) {
            text.appendChar('\n');
            text.append(m_options.m_sComment);
        }
        root->InsertEndChild(m_document.NewComment(safeXmlCommentText(text).c_str()));
    }

    if (m_model.m_somas.size() > 1)
        exportWarning("PSICS holds one soma: only the first soma is written.");
    if (m_model.markerCount() > 0 || m_model.hasSpines())
        exportWarning("PSICS holds no markers or spines: they are not written.");
    if (!m_model.m_somas.empty())
        collectPSICSSomaPoints(m_model.m_somas.front(), somaName);
    const int32_t somaPoints = int32_t(m_records.size());
    const int32_t treeParent = somaPoints == 0 ? -1 : somaPoints;
    uint32_t tree = 0;
    for (const Tree& dendrite : m_model.m_dendrites)
        collectPSICSBranchPoints(dendrite.m_pRoot, treeParent, dendriteName, ++tree);
    tree = 0;
    for (const Tree& axon : m_model.m_axons)
        collectPSICSBranchPoints(axon.m_pRoot, treeParent, axonName, ++tree);

    for (const PSICSPointRecord& record : m_records)
        writePSICSPoint(root, record);
    return writeXmlDocument(m_document, output);
}

} // namespace

bool exportPSICS(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const ExportOptions defaults;
    PSICSWriter writer(model, options != nullptr ? *options : defaults);
    return writer.write(output);
}

} // namespace quillmere
