#include "formats/NeurolucidaXML.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/io/XmlGuard.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "formats/NeurolucidaVocabulary.h"
#include "formats/XmlFormat.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quillmere {

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Written into "xmlns" and "xmlns:nl" of the root.
static const char* const neurolucidaNamespace = "http://www.mbfbioscience.com/2007/neurolucida";

// Element nesting the writer may produce: the parser reads no deeper documents (the
// root, a tree, its nested branches, then a spine's point).
constexpr int32_t parserElementDepth = TINYXML2_MAX_ELEMENT_DEPTH;
constexpr int32_t elementsAboveBranches = 2;  // "mbf" and the tree
constexpr int32_t elementsBelowBranches = 3;  // a spine, its point and the slack the parser counts

StringView attributeText(const XMLElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? StringView(value) : StringView();
}

// The standard text-to-number conversion; 0 for an absent or unreadable value, an
// infinity for one beyond a float.
float attributeFloat(const XMLElement* element, const char* name)
{
    return xmlTextToFloat(element->Attribute(name));
}


const XMLElement* findRoot(const XMLDocument& document)
{
    return firstXmlChild(&document, "mbf");
}

// ---------------------------------------------------------------------------
// Reader

class NeurolucidaXMLReader {
public:
    NeurolucidaXMLReader(MorphologyData& target, const ImportOptions* options)
        : m_builder(target), m_target(target), m_pOptions(options)
    {
    }

    bool read(const XMLElement* root);

private:
    enum MarkerKind { GlobalMarkers, SomaMarkers, BranchMarkers };

    Sample readXMLPointAttributes(const XMLElement* point) const;
    void readXMLContourPoints(const XMLElement* contour);
    void readXMLMarkers(const XMLElement* parent, MarkerKind kind);
    void readXMLPointsAndSpines(const XMLElement* element);
    void readXMLTree(const XMLElement* tree);
    void startBranch(const XMLElement* element, bool asTree);
    const XMLElement* firstNestedBranch(const XMLElement* element) const;
    const XMLElement* nextNestedBranch(const XMLElement* element) const;

    MorphologyBuilder m_builder;
    MorphologyData& m_target;
    const ImportOptions* m_pOptions;
    bool m_bVersion4 = false;
    bool m_bWarnedLostSpine = false;
};

Sample NeurolucidaXMLReader::readXMLPointAttributes(const XMLElement* point) const
{
    return Sample{attributeFloat(point, "x"), attributeFloat(point, "y"), attributeFloat(point, "z"),
                  attributeFloat(point, "d")};
}

void NeurolucidaXMLReader::readXMLContourPoints(const XMLElement* contour)
{
    for (const XMLElement* point = firstXmlChild(contour, "point"); point; point = nextXmlSibling(point, "point")) {
        const Sample sample = readXMLPointAttributes(point);
        m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
    }
}

// One marker per "point" of a "marker" element: a set of markers of one symbol and
// name is one element.
void NeurolucidaXMLReader::readXMLMarkers(const XMLElement* parent, MarkerKind kind)
{
    for (const XMLElement* element = firstXmlChild(parent, "marker"); element;
         element = nextXmlSibling(element, "marker")) {
        const char* typeName = element->Attribute("type");
        const int32_t type = typeName ? neurolucidaMarkerType(typeName) : 1;
        const StringView name = attributeText(element, "name");
        for (const XMLElement* point = firstXmlChild(element, "point"); point;
             point = nextXmlSibling(point, "point")) {
            const Sample sample = readXMLPointAttributes(point);
            switch (kind) {
            case GlobalMarkers:
                m_builder.addGlobalMarker(name, Marker{sample.x, sample.y, sample.z, sample.diameter, type});
                break;
            case SomaMarkers:
                m_builder.addSomaMarker(name, sample.x, sample.y, sample.z, sample.diameter, type);
                break;
            case BranchMarkers:
                m_builder.addBranchMarker(name, sample.x, sample.y, sample.z, sample.diameter, type);
                break;
            }
        }
    }
}

void NeurolucidaXMLReader::readXMLPointsAndSpines(const XMLElement* element)
{
    for (const XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (hasXmlLocalName(child, "point")) {
            const Sample sample = readXMLPointAttributes(child);
            m_builder.addBranchSample(sample.x, sample.y, sample.z, sample.diameter);
        } else if (hasXmlLocalName(child, "spine")) {
            const XMLElement* point = firstXmlChild(child, "point");
            const uint32_t count = m_builder.getCurrentBranch().sampleCount();
            // A spine needs a sample to sit on.
            if (!point || count == 0) {
                if (!m_bWarnedLostSpine)
                    importWarning("Ignoring a spine without a point or before the first point of its branch");
                m_bWarnedLostSpine = true;
                continue;
            }
            const Sample sample = readXMLPointAttributes(point);
            m_builder.addSpine(sample.x, sample.y, sample.z, sample.diameter, 0, count - 1);
        }
    }
}

const XMLElement* NeurolucidaXMLReader::firstNestedBranch(const XMLElement* element) const
{
    for (const XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (hasXmlLocalName(child, "tree") || (m_bVersion4 && hasXmlLocalName(child, "branch")))
            return child;
    }
    return nullptr;
}

const XMLElement* NeurolucidaXMLReader::nextNestedBranch(const XMLElement* element) const
{
    for (const XMLElement* sibling = element->NextSiblingElement(); sibling; sibling = sibling->NextSiblingElement()) {
        if (hasXmlLocalName(sibling, "tree") || (m_bVersion4 && hasXmlLocalName(sibling, "branch")))
            return sibling;
    }
    return nullptr;
}

// A tree root or a branch with its points, spines and markers; a branch starts with
// a copy of its parent's last sample.
void NeurolucidaXMLReader::startBranch(const XMLElement* element, bool asTree)
{
    if (asTree) {
        const StringView type = attributeText(element, "type");
        if (type.equals("Axon")) {
            m_builder.addAxon();
        } else {
            m_builder.addDendrite();
            if (type.equals("Apical"))
                m_builder.markCurrentDendriteApical();
        }
    } else {
        m_builder.addChildBranch(true);
    }
    if (const char* leaf = element->Attribute("leaf"))
        m_builder.setCurrentBranchEnding(neurolucidaPointTypeIndex(leaf));
    readXMLPointsAndSpines(element);
    readXMLMarkers(element, BranchMarkers);
}

// Walks the nested branches with a stack of the next sibling to read at each level.
void NeurolucidaXMLReader::readXMLTree(const XMLElement* tree)
{
    startBranch(tree, true);
    std::vector<const XMLElement*> pending{firstNestedBranch(tree)};
    while (!pending.empty()) {
        const XMLElement* branch = pending.back();
        if (!branch) {
            pending.pop_back();
            if (!pending.empty())
                m_builder.moveToParent();
            continue;
        }
        pending.back() = nextNestedBranch(branch);
        startBranch(branch, false);
        pending.push_back(firstNestedBranch(branch));
    }
}

bool NeurolucidaXMLReader::read(const XMLElement* root)
{
    m_bVersion4 = attributeText(root, "version").equals("4.0");
    readXMLMarkers(root, GlobalMarkers);
    for (const XMLElement* contour = firstXmlChild(root, "contour"); contour;
         contour = nextXmlSibling(contour, "contour")) {
        if (!isNeurolucidaSomaName(attributeText(contour, "name"), m_pOptions))
            continue;
        if (attributeText(contour, "closed").equals("true"))
            m_builder.addClosedContourSoma();
        else
            m_builder.addOpenContourSoma();
        readXMLContourPoints(contour);
        readXMLMarkers(contour, SomaMarkers);
    }
    for (const XMLElement* tree = firstXmlChild(root, "tree"); tree; tree = nextXmlSibling(tree, "tree"))
        readXMLTree(tree);
    if (m_builder.reportFailure())
        return false;
    m_builder.commit();
    m_target.mergeUnaryBranches();
    return true;
}

// ---------------------------------------------------------------------------
// Writer

// Tabs for indentation, as the format's own files have.
class TabPrinter : public tinyxml2::XMLPrinter {
public:
    TabPrinter() : tinyxml2::XMLPrinter(nullptr, false, 0) {}

protected:
    void PrintSpace(int depth) override
    {
        for (int i = 0; i < depth; ++i)
            Write("\t", 1);
    }
};

// "#RRGGBB" of a colour option; black for a text that is no colour.
String neurolucidaColourHex(StringView option)
{
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    if (!neurolucidaColourOptionRgb(option, red, green, blue))
        return String("#000000");
    return "#" + unsignedToHex(red, 2) + unsignedToHex(green, 2) + unsignedToHex(blue, 2);
}

// Names come from other files: control bytes would make the document unreadable.
std::string safeText(StringView text)
{
    std::string result(text.begin(), text.end());
    for (char& c : result) {
        if ((unsigned char)c < 0x20)
            c = ' ';
    }
    return result;
}

class NeurolucidaXMLWriter {
public:
    NeurolucidaXMLWriter(const ExportOptions& options)
        : m_options(options), m_bVersion4(options.m_nStyle == 10),
          m_sSomaColour(neurolucidaColourHex(options.m_sSomaColour)),
          m_sAxonColour(neurolucidaColourHex(options.m_sAxonColour)),
          m_sDendriteColour(neurolucidaColourHex(options.m_sDendriteColour)),
          m_sMarkerColour(neurolucidaColourHex(options.m_sMarkerColour))
    {
    }

    void writeXMLContent(const MorphologyData& model);
    const char* text() const { return m_printer.CStr(); }
    int32_t size() const { return m_printer.CStrSize() > 0 ? m_printer.CStrSize() - 1 : 0; }

private:
    void writeXMLPoint(const Sample& sample);
    void writeXMLMarkers(const MarkerMap& markers);
    void writeXMLTree(const Branch* root, bool axon, bool apical);
    void writeBranchContent(const Branch* branch);

    const ExportOptions& m_options;
    const bool m_bVersion4;
    const String m_sSomaColour;
    const String m_sAxonColour;
    const String m_sDendriteColour;
    const String m_sMarkerColour;
    TabPrinter m_printer;
};

void NeurolucidaXMLWriter::writeXMLPoint(const Sample& sample)
{
    m_printer.OpenElement("point");
    m_printer.PushAttribute("x", floatToString(sample.x, 2).c_str());
    m_printer.PushAttribute("y", floatToString(sample.y, 2).c_str());
    m_printer.PushAttribute("z", floatToString(sample.z, 2).c_str());
    m_printer.PushAttribute("d", floatToString(sample.diameter, 2).c_str());
    m_printer.CloseElement();
}

// One element per marker, each under its own symbol, so that markers of one name but
// different symbols keep theirs.
void NeurolucidaXMLWriter::writeXMLMarkers(const MarkerMap& markers)
{
    for (const auto& entry : markers) {
        const std::string name = safeText(entry.first);
        for (const Marker& marker : entry.second) {
            m_printer.OpenElement("marker");
            m_printer.PushAttribute("type", neurolucidaMarkerNameClamped(marker.type).c_str());
            m_printer.PushAttribute("color", m_sMarkerColour.c_str());
            m_printer.PushAttribute("name", name.c_str());
            m_printer.PushAttribute("varicosity", "false");
            writeXMLPoint(Sample{marker.x, marker.y, marker.z, marker.diameter});
            m_printer.CloseElement();
        }
    }
}

// Points (each followed by its spines) and markers of one branch. A child's first
// sample repeats its parent's end and is left out, unless it lies elsewhere.
void NeurolucidaXMLWriter::writeBranchContent(const Branch* branch)
{
    const std::vector<Sample>& samples = branch->m_samples;
    const Branch* parent = branch->m_pParent;
    const bool repeatsParentEnd = !samples.empty() && parent && !parent->m_samples.empty() &&
                                  samples.front().x == parent->m_samples.back().x &&
                                  samples.front().y == parent->m_samples.back().y &&
                                  samples.front().z == parent->m_samples.back().z;
    const size_t first = repeatsParentEnd ? 1 : 0;
    std::vector<const Spine*> spines;
    for (const Spine& spine : branch->m_spines)
        spines.push_back(&spine);
    std::stable_sort(spines.begin(), spines.end(),
                     [](const Spine* a, const Spine* b) { return a->sampleIndex < b->sampleIndex; });
    size_t nextSpine = 0;
    size_t written = 0;
    for (size_t n = first; n < samples.size(); ++n) {
        writeXMLPoint(samples[n]);
        while (nextSpine < spines.size() && spines[nextSpine]->sampleIndex < n)
            ++nextSpine;
        for (; nextSpine < spines.size() && spines[nextSpine]->sampleIndex == n; ++nextSpine) {
            const Spine& spine = *spines[nextSpine];
            m_printer.OpenElement("spine");
            writeXMLPoint(Sample{spine.x, spine.y, spine.z, spine.diameter});
            m_printer.CloseElement();
            ++written;
        }
    }
    if (written < spines.size())
        exportWarning("Didn't write all spines for this branch!!");
    writeXMLMarkers(branch->m_markers);
}

// Walked without recursion: after a branch's content come its children's elements,
// then the element closes and its next sibling follows.
void NeurolucidaXMLWriter::writeXMLTree(const Branch* root, bool axon, bool apical)
{
    const char* nestedName = m_bVersion4 ? "branch" : "tree";
    const Branch* branch = root;
    while (branch) {
        if (branch == root) {
            m_printer.OpenElement("tree");
            m_printer.PushAttribute("color", (axon ? m_sAxonColour : m_sDendriteColour).c_str());
            m_printer.PushAttribute("style", "solid");
            m_printer.PushAttribute("type", axon ? "Axon" : (apical ? "Apical" : "Dendrite"));
        } else {
            m_printer.OpenElement(nestedName);
        }
        if (!branch->m_pFirstChild) {
            const int32_t ending = branch->m_nEndingType;
            m_printer.PushAttribute(
                "leaf", neurolucidaPointTypeName(ending >= 0 && ending < neurolucidaPointTypeCount ? ending : 0).c_str());
        }
        writeBranchContent(branch);
        if (branch->m_pFirstChild) {
            branch = branch->m_pFirstChild;
            continue;
        }
        // Close this branch and every ancestor whose last child it ends.
        for (;;) {
            m_printer.CloseElement();
            if (branch == root) {
                branch = nullptr;
                break;
            }
            if (branch->m_pNextSibling) {
                branch = branch->m_pNextSibling;
                break;
            }
            branch = branch->m_pParent;
        }
    }
}

void NeurolucidaXMLWriter::writeXMLContent(const MorphologyData& model)
{
    m_printer.PushDeclaration("xml version=\"1.0\" encoding=\"ISO-8859-1\"");
    m_printer.OpenElement("mbf");
    m_printer.PushAttribute("version", m_bVersion4 ? "4.0" : "3.0");
    m_printer.PushAttribute("xmlns", neurolucidaNamespace);
    m_printer.PushAttribute("xmlns:nl", neurolucidaNamespace);
    m_printer.PushAttribute("appname", safeText(m_options.m_sProgramName).c_str());
    m_printer.PushAttribute("appversion", safeText(m_options.m_sProgramVersion).c_str());
    writeXMLMarkers(model.m_global.m_markers);
    bool somaSpines = false;
    for (const Soma& soma : model.m_somas) {
        m_printer.OpenElement("contour");
        m_printer.PushAttribute("name", "Soma");
        m_printer.PushAttribute("color", m_sSomaColour.c_str());
        m_printer.PushAttribute("closed", soma.m_nType == SomaClosedContour ? "true" : "false");
        m_printer.PushAttribute("style", "solid");
        for (const Sample& sample : soma.m_samples)
            writeXMLPoint(sample);
        writeXMLMarkers(soma.m_markers);
        m_printer.CloseElement();
        somaSpines = somaSpines || !soma.m_spines.empty();
    }
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot)
            writeXMLTree(tree.m_pRoot, false, tree.m_nType == TreeApical);
    }
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot)
            writeXMLTree(tree.m_pRoot, true, false);
    }
    m_printer.CloseElement();
    if (somaSpines || !model.m_global.m_spines.empty())
        exportWarning("Didn't write the soma and global spines: the format has no place for them");
}

} // namespace

// Only documents whose first element is "mbf" are parsed: the content tests run over
// every file the viewer opens.
bool isMbfRoot(StringView rootName)
{
    const int32_t colon = rootName.findChar(':');
    const StringView local = colon >= 0 ? rootName.substr(colon + 1) : rootName;
    return local.length() == 3 && std::memcmp(local.data(), "mbf", 3) == 0;
}

int32_t validateNeurolucidaXML(Input& input, const ValidationOptions*)
{
    XMLDocument document;
    if (parseXmlWindow(input, document, isMbfRoot) != XmlParseResult::Parsed)
        return 0;
    return findRoot(document) ? 3 : 0;
}

bool importNeurolucidaXML(Input& input, MorphologyData& model, const ImportOptions* options)
{
    const ImportOptions defaults;
    if (!options)
        options = &defaults;
    XMLDocument document;
    switch (parseXmlInput(input, document)) {
    case XmlParseResult::Parsed:
        break;
    case XmlParseResult::TooDeep:
        importFailure(String("Elements are nested more than " + intToString(maxXmlNestingDepth) + " levels deep"));
        return false;
    case XmlParseResult::Malformed:
        importFailure(String("XML error on line " + intToString(document.ErrorLineNum()) + ": " +
                             StringView(document.ErrorStr())));
        return false;
    default:
        importFailure("Couldn't read the input");
        return false;
    }
    const XMLElement* root = findRoot(document);
    if (!root) {
        importFailure("No mbf element in the document");
        return false;
    }
    NeurolucidaXMLReader reader(model, options);
    return reader.read(root);
}

bool importNeurolucidaXMLFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeurolucidaXML);
}

bool exportNeurolucidaXML(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const ExportOptions defaults;
    if (!options)
        options = &defaults;
    // Every level of branching nests one element deeper, and the parser reads no
    // deeper documents: such a file could not be read back.
    const int32_t depth = model.deepestBranchLevel();
    const int32_t deepest = parserElementDepth - elementsAboveBranches - elementsBelowBranches;
    if (depth > deepest) {
        exportWarning(String("Branches are nested more than " + intToString(deepest) +
                             " levels deep, more than an XML reader takes; nothing was written"));
        return false;
    }
    NeurolucidaXMLWriter writer(*options);
    writer.writeXMLContent(model);
    output.write(writer.text(), writer.size());
    output.flush();
    return !output.m_bFailed;
}

} // namespace quillmere
