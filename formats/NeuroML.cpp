#include "formats/NeuroML.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"
#include "formats/XmlFormat.h"

#include <tinyxml2.h>

#include <cstring>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

namespace quillmere {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// ---- Content test --------------------------------------------------------------

namespace {

bool isNeuroMLRootName(StringView name)
{
    const StringView local = name.contains(":") ? name.afterLast(":") : name;
    static const char* const roots[] = {"morphml", "neuroml"};
    for (const char* root : roots) {
        const int32_t length = StringView::lengthOf(root);
        if (local.length() == length && std::memcmp(local.data(), root, size_t(length)) == 0)
            return true;
    }
    return false;
}

} // namespace

int32_t validateNeuroML(Input& input, const ValidationOptions* /*options*/)
{
    XMLDocument document;
    if (parseXmlWindow(input, document, isNeuroMLRootName) != XmlParseResult::Parsed)
        return 0;
    for (const XMLElement* top = document.FirstChildElement(); top != nullptr; top = top->NextSiblingElement()) {
        if (hasXmlLocalName(top, "morphml") || hasXmlLocalName(top, "neuroml"))
            return 3;
    }
    return 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

enum NeuroMLCableType : int32_t {
    CableSoma = 0,
    CableAxon = 1,
    CableDendrite = 2,
};

struct NeuroMLSegment {
    int32_t id = 0;
    int32_t parent = -1;
    int32_t cable = -1;
    Sample proximal;
    Sample distal;
    bool attached = false;
    BranchHandle branch;
    uint32_t sampleIndex = 0;
};

struct NeuroMLCable {
    int32_t id = 0;
    int32_t type = CableDendrite;
    // Whether one of the cable's own group texts named its type.
    bool typed = false;
    String name;
};

// Point elements: proximal, distal, point, center.
Sample readNeuroMLPoint(const XMLElement* element)
{
    Sample sample;
    if (element != nullptr) {
        sample.x = xmlTextToFloat(element->Attribute("x"));
        sample.y = xmlTextToFloat(element->Attribute("y"));
        sample.z = xmlTextToFloat(element->Attribute("z"));
        sample.diameter = xmlTextToFloat(element->Attribute("diameter"));
    }
    return sample;
}

int32_t neuroMLSpineShape(const char* shape)
{
    if (shape == nullptr)
        return 0;
    static const char* const shapes[] = {"mushroom", "stubby", "thin"};
    for (int32_t index = 0; index < 3; ++index) {
        if (StringView(shape).equalsText(shapes[index]))
            return index + 1;
    }
    return 0;
}

// The factor that brings the root's length unit to micrometres.
float neuroMLUnitScale(const XMLElement* root)
{
    const char* units = root->Attribute("length_units");
    if (units == nullptr)
        units = root->Attribute("lengthUnits");
    if (units == nullptr)
        return 1.0f;
    StringView unit(units);
    if (unit.equalsText("millimeter") || unit.equalsText("millimetre"))
        return 1000.0f;
    if (unit.equalsText("meter") || unit.equalsText("metre"))
        return 1000000.0f;
    return 1.0f;
}

class NeuroMLReader {
public:
    NeuroMLReader(MorphologyData& model, const ImportOptions* options);

    bool read(Input& input);

private:
    void readSegments(const XMLElement* cell);
    void readCables(const XMLElement* cell);
    void readCableList(const XMLElement* list, const char* groupName);
    int32_t typeOfGroupText(const char* text) const;
    bool connectSegments();
    bool attachSomaChain(NeuroMLSegment& first);
    bool growBranch(NeuroMLSegment& start, int32_t treeType);
    void readCellBody(const XMLElement* cell);
    void readOutline(const XMLElement* outline);
    void readFreePoints(const XMLElement* cell);
    bool readSpines(const XMLElement* cell);

    const NeuroMLCable* findCable(int32_t id) const
    {
        auto found = m_cables.find(id);
        return found == m_cables.end() ? nullptr : &found->second;
    }
    int32_t cableTypeOf(const NeuroMLSegment& segment) const
    {
        const NeuroMLCable* cable = findCable(segment.cable);
        return cable != nullptr ? cable->type : -1;
    }
    const std::vector<NeuroMLSegment*>* childrenOf(int32_t id) const
    {
        auto found = m_children.find(id);
        return found == m_children.end() ? nullptr : &found->second;
    }

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    String m_sSomaName;
    String m_sAxonName;
    String m_sDendriteName;
    // Both tables are read in ascending id; a later entry with the same id replaces
    // the earlier one.
    std::map<int32_t, NeuroMLSegment> m_segments;
    std::map<int32_t, NeuroMLCable> m_cables;
    // Segments by parent id, each list in ascending id.
    std::unordered_map<int32_t, std::vector<NeuroMLSegment*>> m_children;
    // For each cable the names of the cable groups that list it, in document order.
    std::unordered_map<int32_t, std::vector<String>> m_cableGroupNames;
};

NeuroMLReader::NeuroMLReader(MorphologyData& model, const ImportOptions* options)
    : m_model(model), m_builder(model), m_sSomaName("soma"), m_sAxonName("axon"), m_sDendriteName("dendrite")
{
    if (options != nullptr) {
        if (options->m_bUseSomaName)
            m_sSomaName = options->m_sSomaName;
        if (options->m_bUseAxonName)
            m_sAxonName = options->m_sAxonName;
        if (options->m_bUseDendriteName)
            m_sDendriteName = options->m_sDendriteName;
    }
}

bool NeuroMLReader::read(Input& input)
{
    XMLDocument document;
    switch (parseXmlInput(input, document)) {
    case XmlParseResult::Parsed:
        break;
    case XmlParseResult::TooDeep:
        importFailure("NeuroML: the XML nests deeper than any neuron needs; the file is not read.");
        return false;
    case XmlParseResult::Malformed:
        importFailure(String(StringConcat2{"NeuroML: the XML does not parse: ", StringView(document.ErrorStr())}));
        return false;
    case XmlParseResult::Unreadable:
    case XmlParseResult::OtherRoot:
        importFailure("NeuroML: the input could not be read.");
        return false;
    }

    const XMLElement* root = document.RootElement();
    if (root == nullptr) {
        importFailure("NeuroML: the document has no root element.");
        return false;
    }
    const XMLElement* cells = firstXmlChild(root, "cells");
    if (cells == nullptr) {
        if (firstXmlChild(root, "cell") != nullptr)
            importFailure("NeuroML 2 documents are not read: this cell stands outside a cells element, as "
                          "NeuroML 2 writes it; only MorphML (NeuroML 1) cells are read.");
        else
            importFailure("NeuroML: the document has no cells element.");
        return false;
    }
    const XMLElement* cell = firstXmlChild(cells, "cell");
    if (cell == nullptr) {
        importFailure("NeuroML: the cells element holds no cell.");
        return false;
    }
    if (firstXmlChild(cell, "segments") == nullptr) {
        importFailure("NeuroML: the cell has no segments element.");
        return false;
    }
    readSegments(cell);
    readCables(cell);
    if (!connectSegments())
        return false;
    readCellBody(cell);
    readFreePoints(cell);
    if (!readSpines(cell))
        return false;

    m_builder.commit();
    m_model.mergeUnaryBranches();
    const float scale = neuroMLUnitScale(root);
    if (scale != 1.0f)
        m_model.scale(scale, scale, scale, scale);
    return true;
}

void NeuroMLReader::readSegments(const XMLElement* cell)
{
    for (const XMLElement* list = firstXmlChild(cell, "segments"); list != nullptr;
         list = nextXmlSibling(list, "segments")) {
        for (const XMLElement* element = firstXmlChild(list, "segment"); element != nullptr;
             element = nextXmlSibling(element, "segment")) {
            NeuroMLSegment segment;
            segment.id = xmlTextToInt(element->Attribute("id"));
            if (const char* parent = element->Attribute("parent"))
                segment.parent = xmlTextToInt(parent);
            if (const char* cable = element->Attribute("cable"))
                segment.cable = xmlTextToInt(cable);
            segment.proximal = readNeuroMLPoint(firstXmlChild(element, "proximal"));
            segment.distal = readNeuroMLPoint(firstXmlChild(element, "distal"));
            m_segments[segment.id] = segment;
        }
    }
    // A parent of -1 means none: such segments start somas or trees and are no one's child.
    for (auto& entry : m_segments) {
        if (entry.second.parent != -1)
            m_children[entry.second.parent].push_back(&entry.second);
    }
}

// The first of the dendrite, axon and soma names (searched in that order, ignoring
// case) that the text contains gives the type; -1 when it contains none.
int32_t NeuroMLReader::typeOfGroupText(const char* text) const
{
    if (text == nullptr)
        return -1;
    StringView group(text);
    if (group.contains(m_sDendriteName))
        return CableDendrite;
    if (group.contains(m_sAxonName))
        return CableAxon;
    if (group.contains(m_sSomaName))
        return CableSoma;
    return -1;
}

void NeuroMLReader::readCables(const XMLElement* cell)
{
    const XMLElement* cables = firstXmlChild(cell, "cables");
    if (cables == nullptr)
        return;
    for (const XMLElement* group = firstXmlChild(cables, "cablegroup"); group != nullptr;
         group = nextXmlSibling(group, "cablegroup"))
        readCableList(group, group->Attribute("name"));
    readCableList(cables, nullptr);

    // Files that type their cables only through cable groups ("soma_group",
    // "axon_group") give a cable without a telling group text of its own the type
    // that the names of its groups tell.
    for (auto& entry : m_cables) {
        NeuroMLCable& cable = entry.second;
        if (cable.typed)
            continue;
        auto names = m_cableGroupNames.find(cable.id);
        if (names == m_cableGroupNames.end())
            continue;
        for (const String& name : names->second) {
            const int32_t type = typeOfGroupText(name.c_str());
            if (type >= 0) {
                cable.type = type;
                break;
            }
        }
    }
}

void NeuroMLReader::readCableList(const XMLElement* list, const char* groupName)
{
    for (const XMLElement* element = firstXmlChild(list, "cable"); element != nullptr;
         element = nextXmlSibling(element, "cable")) {
        NeuroMLCable cable;
        cable.id = xmlTextToInt(element->Attribute("id"));
        if (const char* name = element->Attribute("name"))
            cable.name = name;
        for (const XMLElement* group = firstXmlChild(element, "group"); group != nullptr;
             group = nextXmlSibling(group, "group")) {
            const int32_t type = typeOfGroupText(group->GetText());
            if (type >= 0) {
                cable.type = type;
                cable.typed = true;
                break;
            }
        }
        if (groupName != nullptr)
            m_cableGroupNames[cable.id].push_back(String(groupName));
        m_cables[cable.id] = cable;
    }
}

bool NeuroMLReader::connectSegments()
{
    // Every segment names a cable that exists before any is connected, so the growth
    // below never meets a segment of unknown type.
    for (const auto& entry : m_segments) {
        if (findCable(entry.second.cable) == nullptr) {
            importFailure(String(StringConcat2{"Can't find expected cable: ", intToString(entry.second.cable)}));
            return false;
        }
    }

    for (auto& entry : m_segments) {
        NeuroMLSegment& segment = entry.second;
        const int32_t type = cableTypeOf(segment);
        if (segment.parent != -1) {
            auto parent = m_segments.find(segment.parent);
            if (parent == m_segments.end()) {
                importFailure(
                    String(StringConcat2{"Can't find expected parent segment: ", intToString(segment.parent)}));
                return false;
            }
            const int32_t parentType = cableTypeOf(parent->second);
            if (parentType == type)
                continue; // reached from its parent, or part of a soma chain
            if (parentType != CableSoma)
                importFailure(String(StringConcat2{"Unexpected parent structure type: ", intToString(parentType)}));
            if (type == CableSoma)
                continue;
        } else if (type == CableSoma) {
            if (!attachSomaChain(segment))
                return false;
            continue;
        }
        const Sample& start = segment.proximal;
        if (type == CableAxon)
            m_builder.addAxonWithSample(start.x, start.y, start.z, start.diameter);
        else
            m_builder.addDendriteWithSample(start.x, start.y, start.z, start.diameter);
        if (!growBranch(segment, type))
            return false;
    }

    for (const auto& entry : m_segments) {
        if (!entry.second.attached)
            importWarning("Segment could not be incorporated into neuron");
    }
    return true;
}

bool NeuroMLReader::attachSomaChain(NeuroMLSegment& first)
{
    m_builder.addCylinderSoma();
    m_builder.addSomaSample(first.proximal.x, first.proximal.y, first.proximal.z, first.proximal.diameter);
    m_builder.addSomaSample(first.distal.x, first.distal.y, first.distal.z, first.distal.diameter);
    first.attached = true;
    const NeuroMLSegment* current = &first;
    for (;;) {
        NeuroMLSegment* next = nullptr;
        if (const std::vector<NeuroMLSegment*>* children = childrenOf(current->id)) {
            for (NeuroMLSegment* child : *children) {
                if (cableTypeOf(*child) == CableSoma) {
                    next = child;
                    break;
                }
            }
        }
        if (next == nullptr)
            return true;
        if (next->attached) {
            importFailure("Soma segment already attached!");
            return false;
        }
        next->attached = true;
        m_builder.addSomaSample(next->distal.x, next->distal.y, next->distal.z, next->distal.diameter);
        current = next;
    }
}

// Grows a tree from its first segment, whose branch is the builder's current branch.
// Every child segment of the tree's type starts a child branch that begins with a copy
// of its parent's last sample (the merge after commit joins single children). A child of
// another type directly below the first segment fails the import; deeper, it is
// reported and left to the connecting pass while its siblings grow on.
bool NeuroMLReader::growBranch(NeuroMLSegment& start, int32_t treeType)
{
    struct Frame {
        NeuroMLSegment* segment;
        BranchHandle branch;
        size_t nextChild;
    };
    std::vector<Frame> stack;
    auto enter = [&stack](NeuroMLSegment* segment, BranchHandle branch) {
        segment->attached = true;
        branch.addSample(segment->distal);
        segment->branch = branch;
        segment->sampleIndex = branch.sampleCount() - 1;
        stack.push_back({segment, branch, 0});
    };
    enter(&start, m_builder.getCurrentBranch());
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::vector<NeuroMLSegment*>* children = childrenOf(frame.segment->id);
        if (children == nullptr || frame.nextChild >= children->size()) {
            stack.pop_back();
            continue;
        }
        NeuroMLSegment* child = (*children)[frame.nextChild++];
        if (child->attached)
            continue;
        const int32_t childType = cableTypeOf(*child);
        if (childType != treeType) {
            importFailure(String(StringConcat2{"Unexpected segment type: ", intToString(childType)}));
            if (stack.size() == 1)
                return false;
            continue;
        }
        BranchHandle childBranch = frame.branch.addChild(true);
        enter(child, childBranch); // frame is not used after this
    }
    return true;
}

void NeuroMLReader::readCellBody(const XMLElement* cell)
{
    const XMLElement* body = firstXmlChild(cell, "cellBody");
    if (body == nullptr)
        body = firstXmlChild(cell, "cell_body");
    if (body == nullptr)
        return;
    if (const XMLElement* polyhedron = firstXmlChild(body, "polyhedron")) {
        const XMLElement* polygons = firstXmlChild(polyhedron, "polygons");
        for (const XMLElement* outline = firstXmlChild(polygons, "polygon"); outline != nullptr;
             outline = nextXmlSibling(outline, "polygon"))
            readOutline(outline);
    } else if (const XMLElement* polygon = firstXmlChild(body, "polygon")) {
        readOutline(polygon);
    } else if (const XMLElement* sphere = firstXmlChild(body, "sphere")) {
        const Sample centre = readNeuroMLPoint(firstXmlChild(sphere, "center"));
        m_builder.addPointSoma(centre.x, centre.y, centre.z, centre.diameter);
    }
}

// From the first point on, every element of the outline is one of its points.
void NeuroMLReader::readOutline(const XMLElement* outline)
{
    const XMLElement* point = firstXmlChild(outline, "point");
    if (point == nullptr)
        return;
    m_builder.addClosedContourSoma();
    for (; point != nullptr; point = point->NextSiblingElement()) {
        const Sample sample = readNeuroMLPoint(point);
        m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
    }
}

// Free points in either spelling, in document order, become global markers under
// their group's name.
void NeuroMLReader::readFreePoints(const XMLElement* cell)
{
    for (const XMLElement* group = cell->FirstChildElement(); group != nullptr; group = group->NextSiblingElement()) {
        if (!hasXmlLocalName(group, "free_points") && !hasXmlLocalName(group, "freePoints"))
            continue;
        const char* name = group->Attribute("name");
        const StringView markerName(name != nullptr ? name : "unnamed");
        for (const XMLElement* point = firstXmlChild(group, "point"); point != nullptr;
             point = nextXmlSibling(point, "point")) {
            const Sample sample = readNeuroMLPoint(point);
            Marker marker;
            marker.x = sample.x;
            marker.y = sample.y;
            marker.z = sample.z;
            marker.diameter = sample.diameter;
            marker.type = 0;
            m_builder.addGlobalMarker(markerName, marker);
        }
    }
}

bool NeuroMLReader::readSpines(const XMLElement* cell)
{
    const XMLElement* spines = firstXmlChild(cell, "spines");
    for (const XMLElement* element = firstXmlChild(spines, "spine"); element != nullptr;
         element = nextXmlSibling(element, "spine")) {
        const XMLElement* pointElement = firstXmlChild(element, "distal");
        if (pointElement == nullptr)
            pointElement = firstXmlChild(element, "proximal");
        const Sample point = readNeuroMLPoint(pointElement);
        Spine spine;
        spine.x = point.x;
        spine.y = point.y;
        spine.z = point.z;
        spine.diameter = point.diameter;
        spine.shape = neuroMLSpineShape(element->Attribute("shape"));
        const char* parent = element->Attribute("parent");
        if (parent == nullptr) {
            spine.sampleIndex = 0;
            m_builder.addGlobalSpine(spine);
            continue;
        }
        auto segment = m_segments.find(xmlTextToInt(parent));
        if (segment == m_segments.end() || !segment->second.branch.isValid()) {
            importFailure("Cannot find branch to which spine maps!!");
            return false;
        }
        spine.sampleIndex = segment->second.sampleIndex;
        segment->second.branch.addSpine(spine);
    }
    return true;
}

} // namespace

bool importNeuroML(Input& input, MorphologyData& model, const ImportOptions* options)
{
    NeuroMLReader reader(model, options);
    return reader.read(input);
}

bool importNeuroMLFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeuroML);
}

// ---- Writer --------------------------------------------------------------------

namespace {

constexpr int32_t neuroMLVersionCount = 15;

static const char* const neuroMLVersionTexts[neuroMLVersionCount] = {
    "1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.7.1", "1.7.2", "1.7.3", "1.8.0", "1.8.1", "1.8.2", "2.0.0",
};

String neuroMLVersionText(int32_t index)
{
    return (index >= 0 && index < neuroMLVersionCount) ? String(neuroMLVersionTexts[index]) : String();
}

const char* const morphMLNamespace = "http://morphml.org/morphml/schema";
const char* const metadataNamespace = "http://morphml.org/metadata/schema";
const char* const schemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const morphMLSchemaLocation = "http://morphml.org/morphml/schema MorphML.xsd";
const char* const neuroML2Namespace = "http://www.neuroml.org/schema/neuroml2";
const char* const neuroML2SchemaLocation =
    "http://www.neuroml.org/schema/neuroml2  ../Schemas/NeuroML2/NeuroML_v2.0.xsd";

class NeuroMLWriter {
public:
    NeuroMLWriter(const MorphologyData& model, const ExportOptions& options, int32_t version)
        : m_model(model), m_options(options), m_nVersion(version)
    {
    }

    bool write(Output& output);

private:
    bool layoutA() const { return m_nVersion <= 9; }
    XMLElement* newElement(const char* name) { return m_document.NewElement(name); }
    XMLElement* addElement(XMLElement* parent, const char* name)
    {
        return parent->InsertEndChild(newElement(name))->ToElement();
    }
    void setPoint(XMLElement* element, const Sample& sample);
    XMLElement* addPoint(XMLElement* parent, const char* name, const Sample& sample);
    String notesText() const;
    void writeTrees(XMLElement* segments, XMLElement* cables, XMLElement* spines);
    void writeTree(const Tree& tree, const String& groupName, XMLElement* segments, XMLElement* cables,
                   XMLElement* spines);
    void writeSpine(XMLElement* spines, const Spine& spine, int64_t parentSegment);
    XMLElement* makeCellBody();
    XMLElement* makeFreePoints();
    void warnAboutWhatIsLeftOut();

    const MorphologyData& m_model;
    const ExportOptions& m_options;
    const int32_t m_nVersion;
    XMLDocument m_document;
    int64_t m_nNextSegment = 0;
    int64_t m_nNextCable = 0;
    bool m_bSpinesWithoutSegment = false;
};

void NeuroMLWriter::setPoint(XMLElement* element, const Sample& sample)
{
    element->SetAttribute("x", floatToString(sample.x, 2).c_str());
    element->SetAttribute("y", floatToString(sample.y, 2).c_str());
    element->SetAttribute("z", floatToString(sample.z, 2).c_str());
    element->SetAttribute("diameter", floatToString(sample.diameter, 2).c_str());
}

XMLElement* NeuroMLWriter::addPoint(XMLElement* parent, const char* name, const Sample& sample)
{
    XMLElement* element = addElement(parent, name);
    setPoint(element, sample);
    return element;
}

String NeuroMLWriter::notesText() const
{
    String notes(StringConcat3{"Level 1 NeuroML file (MorphML ", neuroMLVersionText(m_nVersion), ")"});
    if (m_options.m_bWriteCreator)
        notes.append(String(StringConcat5{" - generated by ", m_options.m_sProgramName, " (version ",
                                          m_options.m_sProgramVersion, "). "}));
    if (m_options.m_bWriteComment) {
        notes.appendChar('\n');
        notes.append(m_options.m_sComment);
    }
    return notes;
}

// One cable per branch and one segment per pair of neighbouring samples, numbered in
// one pre-order walk over the dendrites and then the axons. A branch's first segment
// hangs from its parent branch's last one and starts at its own first sample, the copy
// of that end.
void NeuroMLWriter::writeTree(const Tree& tree, const String& groupName, XMLElement* segments, XMLElement* cables,
                             XMLElement* spines)
{
    struct Pending {
        const Branch* branch;
        int64_t parentSegment;
    };
    std::vector<Pending> pending;
    if (tree.m_pRoot != nullptr)
        pending.push_back({tree.m_pRoot, -1});
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const Branch& branch = *entry.branch;
        const int64_t cable = m_nNextCable++;
        const int64_t firstSegment = m_nNextSegment;
        int64_t parent = entry.parentSegment;
        for (size_t i = 1; i < branch.m_samples.size(); ++i) {
            XMLElement* segment = addElement(segments, "segment");
            segment->SetAttribute("id", m_nNextSegment);
            if (parent != -1)
                segment->SetAttribute("parent", parent);
            segment->SetAttribute("cable", cable);
            if (i == 1)
                addPoint(segment, "proximal", branch.m_samples[0]);
            addPoint(segment, "distal", branch.m_samples[i]);
            parent = m_nNextSegment++;
        }
        if (spines != nullptr) {
            const int64_t segmentCount = m_nNextSegment - firstSegment;
            for (const Spine& spine : branch.m_spines) {
                if (segmentCount == 0) {
                    // No segment to hang from: kept as a spine of the cell.
                    m_bSpinesWithoutSegment = true;
                    writeSpine(spines, spine, -1);
                    continue;
                }
                // The segment that ends at the spine's sample; one on sample 0 takes the
                // branch's first segment, one past the end its last.
                int64_t index = spine.sampleIndex < 1 ? 1 : int64_t(spine.sampleIndex);
                if (index > segmentCount)
                    index = segmentCount;
                writeSpine(spines, spine, firstSegment + index - 1);
            }
        }
        XMLElement* cableElement = addElement(cables, "cable");
        cableElement->SetAttribute("id", cable);
        addElement(cableElement, "meta:group")->SetText("all");
        addElement(cableElement, "meta:group")->SetText(groupName.c_str());

        if (branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.parentSegment});
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, parent});
    }
}

void NeuroMLWriter::writeSpine(XMLElement* spines, const Spine& spine, int64_t parentSegment)
{
    static const char* const shapes[] = {"mushroom", "stubby", "thin"};
    XMLElement* element = addElement(spines, "spine");
    if (parentSegment >= 0)
        element->SetAttribute("parent", unsignedToString(uint32_t(parentSegment)).c_str());
    if (spine.shape >= 1 && spine.shape <= 3)
        element->SetAttribute("shape", shapes[spine.shape - 1]);
    Sample point;
    point.x = spine.x;
    point.y = spine.y;
    point.z = spine.z;
    point.diameter = spine.diameter;
    addPoint(element, "proximal", point);
}

void NeuroMLWriter::writeTrees(XMLElement* segments, XMLElement* cables, XMLElement* spines)
{
    if (spines != nullptr) {
        for (const Spine& spine : m_model.m_global.m_spines)
            writeSpine(spines, spine, -1);
    }
    const String dendriteName =
        m_options.m_bUseDendriteName ? m_options.m_sDendriteName : String("dendrite_group");
    const String axonName = m_options.m_bUseAxonName ? m_options.m_sAxonName : String("axon_group");
    for (const Tree& tree : m_model.m_dendrites)
        writeTree(tree, dendriteName, segments, cables, spines);
    for (const Tree& tree : m_model.m_axons)
        writeTree(tree, axonName, segments, cables, spines);
}

// Several outlines make a polyhedron, one outline a polygon, one point soma alone a
// sphere. An element the schema would find empty is not written.
XMLElement* NeuroMLWriter::makeCellBody()
{
    uint32_t pointSomas = 0;
    uint32_t otherSomas = 0;
    uint32_t outlines = 0;
    const Soma* firstOutline = nullptr;
    for (const Soma& soma : m_model.m_somas) {
        if (soma.m_samples.size() == 1) {
            ++pointSomas;
        } else {
            ++otherSomas;
            if (soma.m_samples.size() >= 2) {
                ++outlines;
                if (firstOutline == nullptr)
                    firstOutline = &soma;
            }
        }
    }
    const char* bodyName = m_nVersion == 14 ? "cell_body" : "cellBody";
    uint32_t written = 0;
    XMLElement* body = nullptr;
    auto addOutline = [this](XMLElement* parent, const char* name, const Soma& soma) {
        XMLElement* polygon = addElement(parent, name);
        for (const Sample& sample : soma.m_samples)
            addPoint(polygon, "meta:point", sample);
    };
    if (otherSomas >= 2 && outlines > 0) {
        body = newElement(bodyName);
        XMLElement* polygons = addElement(addElement(body, "polyhedron"), "meta:polygons");
        for (const Soma& soma : m_model.m_somas) {
            if (soma.m_samples.size() >= 2)
                addOutline(polygons, "meta:polygon", soma);
        }
        written = outlines;
    } else if (otherSomas >= 1 && firstOutline != nullptr) {
        body = newElement(bodyName);
        addOutline(body, "polygon", *firstOutline);
        written = 1;
    } else if (otherSomas == 0 && pointSomas == 1) {
        body = newElement(bodyName);
        addPoint(addElement(body, "sphere"), "meta:center", m_model.m_somas.front().m_samples.front());
        written = 1;
    }
    if (written < m_model.m_somas.size())
        exportWarning(String(StringConcat3{"NeuroML cell body holds one point soma, one outline or several "
                                           "outlines: ",
                                           unsignedToString(uint32_t(m_model.m_somas.size()) - written),
                                           " soma(s) are not written."}));
    return body;
}

// The schema allows one free-point list per cell: every global marker goes into it,
// under the first marker name.
XMLElement* NeuroMLWriter::makeFreePoints()
{
    const MarkerMap& markers = m_model.m_global.m_markers;
    XMLElement* freePoints = nullptr;
    uint32_t names = 0;
    for (const auto& entry : markers) {
        if (entry.second.empty())
            continue;
        if (freePoints == nullptr) {
            freePoints = newElement(m_nVersion == 14 ? "free_points" : "freePoints");
            freePoints->SetAttribute("name", entry.first.c_str());
        }
        ++names;
        for (const Marker& marker : entry.second) {
            Sample point;
            point.x = marker.x;
            point.y = marker.y;
            point.z = marker.z;
            point.diameter = marker.diameter;
            addPoint(freePoints, "meta:point", point);
        }
    }
    if (names > 1)
        exportWarning(String(StringConcat3{"NeuroML keeps one list of free points: the markers of ",
                                           unsignedToString(names),
                                           " names are all written under the first name."}));
    return freePoints;
}

void NeuroMLWriter::warnAboutWhatIsLeftOut()
{
    if (m_model.m_dendrites.empty() && m_model.m_axons.empty())
        exportWarning("NeuroML needs at least one segment: a model without trees is written with an empty "
                      "segments element, which the schema does not accept.");
    bool shortRoot = false;
    for (const std::list<Tree>* trees : {&m_model.m_dendrites, &m_model.m_axons}) {
        for (const Tree& tree : *trees)
            shortRoot = shortRoot || tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.size() < 2;
    }
    if (shortRoot)
        exportWarning("NeuroML starts a tree with a segment of two samples: a tree whose first branch holds fewer "
                      "than two samples does not read back as one tree.");
    bool somaSpines = false;
    uint32_t branchMarkers = 0;
    for (const Soma& soma : m_model.m_somas) {
        somaSpines = somaSpines || !soma.m_spines.empty();
        branchMarkers += countMarkers(soma.m_markers);
    }
    branchMarkers += m_model.dendriteMarkerCount() + m_model.axonMarkerCount();
    if (somaSpines)
        exportWarning("NeuroML holds no soma spines: spines on somas are not written.");
    if (branchMarkers > 0)
        exportWarning("NeuroML holds markers only as free points of the cell: markers on somas and branches "
                      "are not written.");
    if (m_bSpinesWithoutSegment)
        exportWarning("NeuroML spines hang from segments: spines of a branch without segments are written as "
                      "spines of the cell.");
}

bool NeuroMLWriter::write(Output& output)
{
    m_document.InsertEndChild(m_document.NewDeclaration());
    XMLElement* root = newElement("morphml");
    m_document.InsertEndChild(root);
    if (m_nVersion == 14) {
        root->SetAttribute("xmlns", neuroML2Namespace);
        // The notes, groups and points keep their metadata prefix, which must be declared.
        root->SetAttribute("xmlns:meta", metadataNamespace);
        root->SetAttribute("xmlns:xsi", schemaInstanceNamespace);
        root->SetAttribute("xsi:schemaLocation", neuroML2SchemaLocation);
    } else {
        root->SetAttribute("xmlns", morphMLNamespace);
        root->SetAttribute("xmlns:meta", metadataNamespace);
        root->SetAttribute("xmlns:xsi", schemaInstanceNamespace);
        root->SetAttribute("xsi:schemaLocation", morphMLSchemaLocation);
    }
    root->SetAttribute(m_nVersion <= 10 ? "lengthUnits" : "length_units",
                       m_nVersion <= 11 ? "micron" : "micrometer");
    addElement(root, "meta:notes")->SetText(notesText().c_str());
    XMLElement* cell = addElement(addElement(root, "cells"), "cell");

    XMLElement* segments = newElement("segments");
    XMLElement* cables = newElement("cables");
    XMLElement* body = m_model.m_somas.empty() ? nullptr : makeCellBody();
    const bool hasSpines =
        !m_model.m_global.m_spines.empty() || m_model.dendriteSpineCount() > 0 || m_model.axonSpineCount() > 0;
    XMLElement* spines = hasSpines ? newElement("spines") : nullptr;
    XMLElement* freePoints = makeFreePoints();
    writeTrees(segments, cables, spines);

    // Elements the schema needs to hold something are left out when they would not.
    const bool writeCables = cables->FirstChildElement() != nullptr;
    if (layoutA()) {
        if (body != nullptr)
            cell->InsertEndChild(body);
        cell->InsertEndChild(segments);
        if (freePoints != nullptr)
            cell->InsertEndChild(freePoints);
        if (spines != nullptr)
            cell->InsertEndChild(spines);
        if (writeCables)
            cell->InsertEndChild(cables);
    } else {
        cell->InsertEndChild(segments);
        if (writeCables)
            cell->InsertEndChild(cables);
        if (body != nullptr)
            cell->InsertEndChild(body);
        if (spines != nullptr)
            cell->InsertEndChild(spines);
        if (freePoints != nullptr)
            cell->InsertEndChild(freePoints);
    }
    if (!writeCables)
        m_document.DeleteNode(cables);
    warnAboutWhatIsLeftOut();
    return writeXmlDocument(m_document, output);
}

} // namespace

bool exportNeuroML(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const ExportOptions defaults;
    const ExportOptions& chosen = options != nullptr ? *options : defaults;
    if (chosen.m_nVersion < 0 || chosen.m_nVersion >= neuroMLVersionCount) {
        exportWarning(String(StringConcat2{"NeuroML has no version with the index ", intToString(chosen.m_nVersion)}));
        return false;
    }
    NeuroMLWriter writer(model, chosen, chosen.m_nVersion);
    return writer.write(output);
}

} // namespace quillmere
