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

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quillmere {

namespace {

// Written into "xmlns" and "xmlns:nl" of the root.
static const char* const neurolucidaNamespace = "http://www.mbfbioscience.com/2007/neurolucida";

// One limit for the reader and the writer: branches nest 2,000 levels below their tree
// root, as deep as the nesting guard lets elements nest. The elements around them ("mbf"
// and the tree root above, a spine or marker and its point below) come on top: no
// element of a file within the limit nests deeper than deepestElement.
constexpr int32_t deepestBranchLevel = maxXmlNestingDepth;
constexpr int32_t elementsAroundBranches = 4;
constexpr int32_t deepestElement = deepestBranchLevel + elementsAroundBranches;

String branchesTooDeepText()
{
    return String("Branches are nested more than " + intToString(deepestBranchLevel) + " levels deep");
}

StringView attributeText(pugi::xml_node element, const char* name)
{
    const char* value = xmlAttribute(element, name);
    return value ? StringView(value) : StringView();
}

pugi::xml_node findRoot(const pugi::xml_document& document)
{
    return firstXmlChild(document, "mbf");
}

// ---------------------------------------------------------------------------
// Reader

// Points, spines and markers are read chunk by chunk: they are nearly all of a file.
// Branches stay in the document read whole, however deep they nest.
const XmlRunRule neurolucidaXMLRuns[] = {
    {"mbf", "marker"},   {"contour", "point"}, {"contour", "marker"}, {"tree", "point"},    {"tree", "spine"},
    {"tree", "marker"},  {"branch", "point"},  {"branch", "spine"},   {"branch", "marker"},
};

class NeurolucidaXMLReader {
public:
    NeurolucidaXMLReader(XmlStream& stream, MorphologyData& target, const ImportOptions* options)
        : m_stream(stream), m_builder(target), m_target(target), m_pOptions(options)
    {
    }

    bool readXMLContent();

private:
    enum MarkerKind { GlobalMarkers, SomaMarkers, BranchMarkers };

    Sample readXMLPointAttributes(pugi::xml_node point) const;
    void readXMLMarkers(pugi::xml_node element, MarkerKind kind);
    void readXMLPointsAndSpines(pugi::xml_node element, MarkerKind kind);
    void readXMLSpine(pugi::xml_node spine);
    bool readXMLTree(pugi::xml_node tree);
    pugi::xml_node startBranch(pugi::xml_node element, bool asTree);
    bool isNestedBranch(pugi::xml_node element) const;
    pugi::xml_node firstNestedBranch(pugi::xml_node element) const;
    pugi::xml_node nextNestedBranch(pugi::xml_node element) const;

    XmlStream& m_stream;
    MorphologyBuilder m_builder;
    MorphologyData& m_target;
    const ImportOptions* m_pOptions;
    bool m_bVersion4 = false;
    bool m_bWarnedLostSpine = false;
    uint32_t m_nUnreadBranches = 0;
};

Sample NeurolucidaXMLReader::readXMLPointAttributes(pugi::xml_node point) const
{
    static const char* const names[] = {"x", "y", "z", "d"};
    const char* values[4];
    readXmlAttributes(point, names, values);
    return Sample{xmlTextToFloat(values[0]), xmlTextToFloat(values[1]), xmlTextToFloat(values[2]),
                  xmlTextToFloat(values[3])};
}

// One marker per "point" of a "marker" element: a set of markers of one symbol and name
// is one element. Markers go where they belong whatever samples come before or after
// them, so they are read in one walk with the samples.
void NeurolucidaXMLReader::readXMLMarkers(pugi::xml_node element, MarkerKind kind)
{
    const char* typeName = xmlAttribute(element, "type");
    const int32_t type = typeName ? neurolucidaMarkerType(typeName) : 1;
    const StringView name = attributeText(element, "name");
    for (pugi::xml_node point = firstXmlChild(element, "point"); point; point = nextXmlSibling(point, "point")) {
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

// The points and markers of a soma contour, or the points, spines and markers of a
// branch, in one walk, in document order.
void NeurolucidaXMLReader::readXMLPointsAndSpines(pugi::xml_node element, MarkerKind kind)
{
    const bool soma = kind == SomaMarkers;
    XmlStreamedChildren members(m_stream, element);
    pugi::xml_node chunk;
    while (members.next(chunk)) {
        for (pugi::xml_node child = chunk.first_child(); child; child = child.next_sibling()) {
            if (hasXmlLocalName(child, "point")) {
                const Sample sample = readXMLPointAttributes(child);
                if (soma)
                    m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
                else
                    m_builder.addBranchSample(sample.x, sample.y, sample.z, sample.diameter);
            } else if (!soma && hasXmlLocalName(child, "spine")) {
                readXMLSpine(child);
            } else if (hasXmlLocalName(child, "marker")) {
                readXMLMarkers(child, kind);
            }
        }
    }
}

// A spine sits on the branch's last sample so far; one with no point or no sample to
// sit on is passed over.
void NeurolucidaXMLReader::readXMLSpine(pugi::xml_node spine)
{
    pugi::xml_node point = firstXmlChild(spine, "point");
    const uint32_t count = m_builder.getCurrentBranch().sampleCount();
    if (!point || count == 0) {
        if (!m_bWarnedLostSpine)
            importWarning("Ignoring a spine without a point or before the first point of its branch");
        m_bWarnedLostSpine = true;
        return;
    }
    const Sample sample = readXMLPointAttributes(point);
    m_builder.addSpine(sample.x, sample.y, sample.z, sample.diameter, 0, count - 1);
}

bool NeurolucidaXMLReader::isNestedBranch(pugi::xml_node element) const
{
    return hasXmlLocalName(element, "tree") || (m_bVersion4 && hasXmlLocalName(element, "branch"));
}

pugi::xml_node NeurolucidaXMLReader::firstNestedBranch(pugi::xml_node element) const
{
    pugi::xml_node child = element.first_child();
    return child && !isNestedBranch(child) ? nextNestedBranch(child) : child;
}

pugi::xml_node NeurolucidaXMLReader::nextNestedBranch(pugi::xml_node element) const
{
    for (pugi::xml_node sibling = element.next_sibling(); sibling; sibling = sibling.next_sibling()) {
        if (isNestedBranch(sibling))
            return sibling;
    }
    return pugi::xml_node();
}

// A tree root or a branch with its points, spines and markers; a branch starts with
// a copy of its parent's last sample. Answers the first nested branch.
pugi::xml_node NeurolucidaXMLReader::startBranch(pugi::xml_node element, bool asTree)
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
    if (const char* leaf = xmlAttribute(element, "leaf"))
        m_builder.setCurrentBranchEnding(neurolucidaPointTypeIndex(leaf));
    readXMLPointsAndSpines(element, BranchMarkers);
    if (!m_bVersion4) {
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (hasXmlLocalName(child, "branch"))
                ++m_nUnreadBranches;
        }
    }
    return firstNestedBranch(element);
}

// Walks the nested branches with a stack of the next sibling to read at each level:
// the branch at the top of a stack of n lies n levels below the tree root. A branch
// deeper than the writer writes them fails the reading.
bool NeurolucidaXMLReader::readXMLTree(pugi::xml_node tree)
{
    std::vector<pugi::xml_node> pending{startBranch(tree, true)};
    while (!pending.empty()) {
        pugi::xml_node branch = pending.back();
        if (!branch) {
            pending.pop_back();
            if (!pending.empty())
                m_builder.moveToParent();
            continue;
        }
        if (pending.size() > size_t(deepestBranchLevel)) {
            importFailure(branchesTooDeepText());
            return false;
        }
        pending.back() = nextNestedBranch(branch);
        pending.push_back(startBranch(branch, false));
    }
    return true;
}

bool NeurolucidaXMLReader::readXMLContent()
{
    const pugi::xml_node root = findRoot(m_stream.document());
    if (!root) {
        importFailure("No mbf element in the document");
        return false;
    }
    // Versions 4 and later nest branches as "branch" elements, however the number is
    // written ("4", "4.", "04.0").
    m_bVersion4 = xmlTextToDouble(xmlAttribute(root, "version")) >= 4.0;
    XmlStreamedChildren globalMarkers(m_stream, root);
    pugi::xml_node chunk;
    while (globalMarkers.next(chunk)) {
        for (pugi::xml_node marker = firstXmlChild(chunk, "marker"); marker; marker = nextXmlSibling(marker, "marker"))
            readXMLMarkers(marker, GlobalMarkers);
    }
    uint32_t somaContours = 0;
    uint32_t otherContours = 0;
    for (pugi::xml_node contour = firstXmlChild(root, "contour"); contour;
         contour = nextXmlSibling(contour, "contour")) {
        if (!isNeurolucidaSomaName(attributeText(contour, "name"), m_pOptions)) {
            ++otherContours;
            continue;
        }
        ++somaContours;
        if (attributeText(contour, "closed").equals("true"))
            m_builder.addClosedContourSoma();
        else
            m_builder.addOpenContourSoma();
        readXMLPointsAndSpines(contour, SomaMarkers);
    }
    // Files of tissue outlines only would otherwise read as nothing, with no reason.
    if (somaContours == 0 && otherContours > 0)
        importWarning(String(StringConcat2{unsignedToString(otherContours),
                                           otherContours == 1 ? " contour was passed over: its name is no soma name"
                                                              : " contours were passed over: none is named as a soma"}));
    for (pugi::xml_node tree = firstXmlChild(root, "tree"); tree; tree = nextXmlSibling(tree, "tree")) {
        if (!readXMLTree(tree))
            return false;
    }
    if (!m_stream.finish() || m_builder.reportFailure())
        return false;
    // Nothing of them is read: say so rather than lose them without a word.
    if (m_nUnreadBranches > 0)
        importWarning(String(StringConcat3{unsignedToString(m_nUnreadBranches),
                                           m_nUnreadBranches == 1 ? " branch element was not read, with all it holds"
                                                                  : " branch elements were not read, with all they hold",
                                           ": documents of versions before 4 nest branches as tree elements"}));
    m_builder.commit();
    m_target.mergeUnaryBranches();
    return true;
}

// ---------------------------------------------------------------------------
// Writer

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

StringView viewOf(const std::string& text)
{
    return StringView(text.data(), int32_t(text.size()));
}

class NeurolucidaXMLWriter {
public:
    NeurolucidaXMLWriter(Output& output, const ExportOptions& options)
        : m_printer(output), m_options(options), m_bVersion4(options.m_nStyle == 10),
          m_sSomaColour(neurolucidaColourHex(options.m_sSomaColour)),
          m_sAxonColour(neurolucidaColourHex(options.m_sAxonColour)),
          m_sDendriteColour(neurolucidaColourHex(options.m_sDendriteColour)),
          m_sMarkerColour(neurolucidaColourHex(options.m_sMarkerColour))
    {
    }

    // True when every byte reached the output.
    bool writeXMLContent(const MorphologyData& model);

private:
    void writeXMLPoint(const Sample& sample);
    void writeXMLMarkers(const MarkerMap& markers);
    void writeXMLTree(const Branch* root, bool axon, bool apical);
    void writeBranchContent(const Branch* branch);

    XmlPrinter m_printer;
    const ExportOptions& m_options;
    const bool m_bVersion4;
    const String m_sSomaColour;
    const String m_sAxonColour;
    const String m_sDendriteColour;
    const String m_sMarkerColour;
    std::vector<const Spine*> m_spines;
};

void NeurolucidaXMLWriter::writeXMLPoint(const Sample& sample)
{
    m_printer.openElement("point");
    m_printer.numberAttribute("x", double(sample.x), 2);
    m_printer.numberAttribute("y", double(sample.y), 2);
    m_printer.numberAttribute("z", double(sample.z), 2);
    m_printer.numberAttribute("d", double(sample.diameter), 2);
    m_printer.closeElement();
}

// One element per marker, each under its own symbol, so that markers of one name but
// different symbols keep theirs.
void NeurolucidaXMLWriter::writeXMLMarkers(const MarkerMap& markers)
{
    for (const auto& entry : markers) {
        const std::string name = safeText(entry.first);
        for (const Marker& marker : entry.second) {
            m_printer.openElement("marker");
            m_printer.attribute("type", neurolucidaMarkerNameClamped(marker.type));
            m_printer.attribute("color", m_sMarkerColour);
            m_printer.attribute("name", viewOf(name));
            m_printer.attribute("varicosity", "false");
            writeXMLPoint(Sample{marker.x, marker.y, marker.z, marker.diameter});
            m_printer.closeElement();
        }
    }
}

// Points (each followed by its spines) and markers of one branch. A child's first
// sample repeats its parent's end and is left out, unless it lies elsewhere.
void NeurolucidaXMLWriter::writeBranchContent(const Branch* branch)
{
    const SampleVector& samples = branch->m_samples;
    const Branch* parent = branch->m_pParent;
    const bool repeatsParentEnd = !samples.empty() && parent && !parent->m_samples.empty() &&
                                  samples.front().x == parent->m_samples.back().x &&
                                  samples.front().y == parent->m_samples.back().y &&
                                  samples.front().z == parent->m_samples.back().z;
    const size_t first = repeatsParentEnd ? 1 : 0;
    m_spines.clear();
    for (const Spine& spine : branch->m_spines)
        m_spines.push_back(&spine);
    std::stable_sort(m_spines.begin(), m_spines.end(),
                     [](const Spine* a, const Spine* b) { return a->sampleIndex < b->sampleIndex; });
    size_t nextSpine = 0;
    size_t written = 0;
    for (size_t n = first; n < samples.size(); ++n) {
        writeXMLPoint(samples[n]);
        while (nextSpine < m_spines.size() && m_spines[nextSpine]->sampleIndex < n)
            ++nextSpine;
        for (; nextSpine < m_spines.size() && m_spines[nextSpine]->sampleIndex == n; ++nextSpine) {
            const Spine& spine = *m_spines[nextSpine];
            m_printer.openElement("spine");
            writeXMLPoint(Sample{spine.x, spine.y, spine.z, spine.diameter});
            m_printer.closeElement();
            ++written;
        }
    }
    if (written < m_spines.size())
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
            m_printer.openElement("tree");
            m_printer.attribute("color", axon ? m_sAxonColour : m_sDendriteColour);
            m_printer.attribute("style", "solid");
            m_printer.attribute("type", axon ? "Axon" : (apical ? "Apical" : "Dendrite"));
        } else {
            m_printer.openElement(nestedName);
        }
        if (!branch->m_pFirstChild) {
            const int32_t ending = branch->m_nEndingType;
            m_printer.attribute(
                "leaf", neurolucidaPointTypeName(ending >= 0 && ending < neurolucidaPointTypeCount ? ending : 0));
        }
        writeBranchContent(branch);
        if (branch->m_pFirstChild) {
            branch = branch->m_pFirstChild;
            continue;
        }
        // Close this branch and every ancestor whose last child it ends.
        for (;;) {
            m_printer.closeElement();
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

bool NeurolucidaXMLWriter::writeXMLContent(const MorphologyData& model)
{
    m_printer.declaration("xml version=\"1.0\" encoding=\"ISO-8859-1\"");
    m_printer.openElement("mbf");
    m_printer.attribute("version", m_bVersion4 ? "4.0" : "3.0");
    m_printer.attribute("xmlns", neurolucidaNamespace);
    m_printer.attribute("xmlns:nl", neurolucidaNamespace);
    m_printer.attribute("appname", viewOf(safeText(m_options.m_sProgramName)));
    m_printer.attribute("appversion", viewOf(safeText(m_options.m_sProgramVersion)));
    writeXMLMarkers(model.m_global.m_markers);
    bool somaSpines = false;
    for (const Soma& soma : model.m_somas) {
        m_printer.openElement("contour");
        m_printer.attribute("name", "Soma");
        m_printer.attribute("color", m_sSomaColour);
        m_printer.attribute("closed", soma.m_nType == SomaClosedContour ? "true" : "false");
        m_printer.attribute("style", "solid");
        for (const Sample& sample : soma.m_samples)
            writeXMLPoint(sample);
        writeXMLMarkers(soma.m_markers);
        m_printer.closeElement();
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
    m_printer.closeElement();
    if (somaSpines || !model.m_global.m_spines.empty())
        exportWarning("Didn't write the soma and global spines: the format has no place for them");
    return m_printer.finish();
}

} // namespace

// Only documents whose first element is "mbf" are parsed: the content tests run over
// every file the viewer opens. One nested too deep is still this format's: its import
// says why it is not read.
bool isMbfRoot(StringView rootName)
{
    const int32_t colon = rootName.findChar(':');
    const StringView local = colon >= 0 ? rootName.substr(colon + 1) : rootName;
    return local.length() == 3 && std::memcmp(local.data(), "mbf", 3) == 0;
}

int32_t validateNeurolucidaXML(Input& input, const ValidationOptions*)
{
    pugi::xml_document document;
    switch (parseXmlWindow(input, document, isMbfRoot, deepestElement)) {
    case XmlParseResult::Parsed:
        return findRoot(document) ? 3 : 0;
    case XmlParseResult::TooDeep:
        return 3;
    default:
        return 0;
    }
}

bool importNeurolucidaXML(Input& input, MorphologyData& model, const ImportOptions* options)
{
    const ImportOptions defaults;
    if (!options)
        options = &defaults;
    XmlStream stream(neurolucidaXMLRuns, true);
    const XmlReadFailures failures{String("Elements are nested more than " + intToString(deepestElement) +
                                          " levels deep (branches may nest " + intToString(deepestBranchLevel) +
                                          " levels)"),
                                   "XML error on ", "Couldn't read the input"};
    return readXmlInput(stream, input, deepestElement, failures, [&] {
        NeurolucidaXMLReader reader(stream, model, options);
        return reader.readXMLContent();
    });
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
    // Every level of branching nests one element deeper: the reader refuses a file
    // deeper than the limit.
    if (model.deepestBranchLevel() > deepestBranchLevel) {
        exportWarning(String(StringConcat2{branchesTooDeepText(), ", more than the reader takes; nothing was written"}));
        return false;
    }
    NeurolucidaXMLWriter writer(output, *options);
    const bool written = writer.writeXMLContent(model);
    output.flush();
    return written && !output.m_bFailed;
}

} // namespace quillmere
