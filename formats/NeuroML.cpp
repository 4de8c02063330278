#include "formats/NeuroML.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"
#include "formats/NeuronHOC.h"
#include "formats/XmlFormat.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>

#include <cstring>
#include <list>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace quillmere {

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
    pugi::xml_document document;
    if (parseXmlWindow(input, document, isNeuroMLRootName) != XmlParseResult::Parsed)
        return 0;
    for (pugi::xml_node top = document.first_child(); top; top = top.next_sibling()) {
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

// Kept small: the connecting passes walk every segment.
struct NeuroMLSegment {
    int32_t id = 0;
    int32_t parent = -1;
    int32_t cable = -1;
    // The type of its cable once the cables are read; -1 when no cable has its number.
    int8_t cableType = -1;
    bool attached = false;
    // Whether the segment gives a proximal point of its own.
    bool hasProximal = false;
    Sample proximal;
    Sample distal;
    BranchHandle branch;
    // The index of its distal point in its branch, or in its soma.
    uint32_t sampleIndex = 0;
    // The soma, numbered from 0 in the order read, that holds its distal point; -1 for none.
    int32_t soma = -1;
    // Its children: a run of the reader's child list.
    uint32_t firstChild = 0;
    uint32_t childCount = 0;
};

constexpr uint32_t noSegment = UINT32_MAX;

struct NeuroMLCable {
    int32_t id = 0;
    int32_t type = CableDendrite;
    // Whether one of the cable's own group texts named its type.
    bool typed = false;
    // Where along its parent the cable starts: 1 at its end.
    float fractAlongParent = 1.0f;
};

// A table read in document order becomes one in ascending id, where a later entry
// replaces an earlier one of the same id. Files number in order: no sort is needed.
template <class Entry>
void keepLastOfEachId(std::vector<Entry>& entries)
{
    const auto notBefore = [](const Entry& a, const Entry& b) { return !(a.id < b.id); };
    if (std::adjacent_find(entries.begin(), entries.end(), notBefore) == entries.end())
        return;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].id == entries[i].id)
            entries[kept - 1] = entries[i];
        else
            entries[kept++] = entries[i];
    }
    entries.resize(kept);
}

// The entry of an id in a table in ascending id, or null. Ids mostly count up from the
// first: the entry is looked for there before the search.
template <class Entry>
Entry* findById(std::vector<Entry>& entries, int32_t id)
{
    if (entries.empty())
        return nullptr;
    const int64_t guess = int64_t(id) - int64_t(entries.front().id);
    if (guess >= 0 && guess < int64_t(entries.size()) && entries[size_t(guess)].id == id)
        return &entries[size_t(guess)];
    auto found = std::lower_bound(entries.begin(), entries.end(), id,
                                  [](const Entry& entry, int32_t value) { return entry.id < value; });
    return found != entries.end() && found->id == id ? &*found : nullptr;
}

// Point elements: proximal, distal, point, center.
Sample readNeuroMLPoint(pugi::xml_node element)
{
    static const char* const names[] = {"x", "y", "z", "diameter"};
    Sample sample;
    if (element) {
        const char* values[4];
        readXmlAttributes(element, names, values);
        sample.x = xmlTextToFloat(values[0]);
        sample.y = xmlTextToFloat(values[1]);
        sample.z = xmlTextToFloat(values[2]);
        sample.diameter = xmlTextToFloat(values[3]);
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
float neuroMLUnitScale(pugi::xml_node root)
{
    const char* units = xmlAttribute(root, "length_units");
    if (units == nullptr)
        units = xmlAttribute(root, "lengthUnits");
    if (units == nullptr)
        return 1.0f;
    StringView unit(units);
    if (unit.equalsText("millimeter") || unit.equalsText("millimetre"))
        return 1000.0f;
    if (unit.equalsText("meter") || unit.equalsText("metre"))
        return 1000000.0f;
    return 1.0f;
}

// The members of a segment list, of the cable lists, of the spines and of free points
// are read chunk by chunk: they are nearly all of a file.
const XmlRunRule neuroMLRuns[] = {{"segments", "segment"}, {"cables", "cable"},     {"cablegroup", "cable"},
                                  {"spines", "spine"},     {"free_points", "point"}, {"freePoints", "point"}};

class NeuroMLReader {
public:
    NeuroMLReader(XmlStream& stream, MorphologyData& model, const ImportOptions* options);

    bool read();

private:
    // Calls read(member) for every member of the element, in document order, until it
    // answers false (when it answers); false when it did.
    template <class Read>
    bool forEachMember(pugi::xml_node element, const char* memberName, Read read);

    void readNeuroMLSegments(pugi::xml_node cell);
    void readNeuroMLCables(pugi::xml_node cell);
    void readNeuroMLCableList(pugi::xml_node list, const char* groupName);
    int32_t typeOfGroupText(const char* text) const;
    bool connectNeuroMLSegments();
    bool attachNeuroMLSomaChain(NeuroMLSegment& first);
    int32_t somaParentSample(const NeuroMLSegment& segment, const NeuroMLSegment& first);
    bool growNeuroMLBranch(NeuroMLSegment& start, int32_t treeType);
    NeuroMLSegment* findUnattachedChildSegment(const NeuroMLSegment& segment, size_t& nextChild) const;
    void readNeuroMLCellBody(pugi::xml_node cell);
    static std::vector<Sample> cellBodyCentres(pugi::xml_node cell);
    bool isSomaStandIn(const NeuroMLSegment& segment, const Sample& centre) const;
    void readNeuroMLOutline(pugi::xml_node outline);
    void readNeuroMLFreePoints(pugi::xml_node cell);
    bool readNeuroMLSpines(pugi::xml_node cell);

    NeuroMLSegment* findSegment(int32_t id);
    void indexChildren();
    const NeuroMLSegment* noteCableTypes();


    XmlStream& m_stream;
    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    String m_sSomaName;
    // The first segment id, parent or cable that is no whole number, with its segment.
    String m_sNotWholeNumber;
    String m_sAxonName;
    String m_sDendriteName;
    // Both tables are kept in ascending id, a later entry with the same id replacing
    // the earlier one.
    std::vector<NeuroMLSegment> m_segments;
    std::vector<NeuroMLCable> m_cables;
    // Child segments grouped by parent, in ascending id within a group; each segment
    // knows the run of its own children.
    std::vector<NeuroMLSegment*> m_children;
    // For each cable the names of the cable groups that list it, in document order.
    std::unordered_map<int32_t, std::vector<String>> m_cableGroupNames;
    // The centre of each soma of the cell body, in the order they are read.
    std::vector<Sample> m_cellBodyCentres;
    // Segments that go on in their parent's branch but start apart from its end.
    uint32_t m_nProximalsNotRead = 0;
    // For each soma read from segments, the soma sample each of its samples hangs from.
    std::vector<std::vector<int32_t>> m_somaParents;
};

NeuroMLReader::NeuroMLReader(XmlStream& stream, MorphologyData& model, const ImportOptions* options)
    : m_stream(stream), m_model(model), m_builder(model), m_sSomaName("soma"), m_sAxonName("axon"),
      m_sDendriteName("dendrite")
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

template <class Read>
bool NeuroMLReader::forEachMember(pugi::xml_node element, const char* memberName, Read read)
{
    XmlStreamedChildren members(m_stream, element);
    pugi::xml_node chunk;
    while (members.next(chunk)) {
        for (pugi::xml_node member = firstXmlChild(chunk, memberName); member;
             member = nextXmlSibling(member, memberName)) {
            if constexpr (std::is_same_v<decltype(read(member)), bool>) {
                if (!read(member))
                    return false;
            } else {
                read(member);
            }
        }
    }
    return true;
}

bool NeuroMLReader::read()
{
    const pugi::xml_node root = m_stream.document().document_element();
    if (!root) {
        importFailure("NeuroML: the document has no root element.");
        return false;
    }
    const pugi::xml_node cells = firstXmlChild(root, "cells");
    if (!cells) {
        if (firstXmlChild(root, "cell"))
            importFailure("NeuroML 2 documents are not read: this cell stands outside a cells element, as "
                          "NeuroML 2 writes it; only MorphML (NeuroML 1) cells are read.");
        else if (firstXmlChild(root, "morphology"))
            importFailure("NeuroML 2 documents are not read: this morphology stands outside a cell, as "
                          "NeuroML 2 writes it; only MorphML (NeuroML 1) cells are read.");
        else
            importFailure("NeuroML: the document has no cells element.");
        return false;
    }
    const pugi::xml_node cell = firstXmlChild(cells, "cell");
    if (!cell) {
        importFailure("NeuroML: the cells element holds no cell.");
        return false;
    }
    if (!firstXmlChild(cell, "segments")) {
        importFailure("NeuroML: the cell has no segments element.");
        return false;
    }
    readNeuroMLSegments(cell);
    if (!m_sNotWholeNumber.isEmpty()) {
        // An id, parent or cable read as 0 would tie the segment to another.
        importFailure(String(StringConcat3{"NeuroML: a segment's id, parent or cable is no whole number: \"",
                                           m_sNotWholeNumber, "\"."}));
        return false;
    }
    readNeuroMLCables(cell);
    m_cellBodyCentres = cellBodyCentres(cell);
    if (!connectNeuroMLSegments())
        return false;
    readNeuroMLCellBody(cell);
    readNeuroMLFreePoints(cell);
    if (!readNeuroMLSpines(cell) || !m_stream.finish())
        return false;

    m_builder.commit();
    // A soma whose segments branch keeps the links its file gives; a chain needs none.
    auto soma = m_model.m_somas.begin();
    for (size_t number = 0; number < m_somaParents.size() && soma != m_model.m_somas.end(); ++number, ++soma) {
        std::vector<int32_t>& parents = m_somaParents[number];
        bool branches = false;
        for (size_t i = 1; i < parents.size(); ++i)
            branches = branches || parents[i] != int32_t(i) - 1;
        if (branches && parents.size() == soma->m_samples.size())
            soma->m_parents = std::move(parents);
    }
    m_model.mergeUnaryBranches();
    const float scale = neuroMLUnitScale(root);
    if (scale != 1.0f)
        m_model.scale(scale, scale, scale, scale);
    return true;
}

void NeuroMLReader::readNeuroMLSegments(pugi::xml_node cell)
{
    static const char* const attributeNames[] = {"id", "parent", "cable"};
    size_t members = 0;
    for (pugi::xml_node list = firstXmlChild(cell, "segments"); list; list = nextXmlSibling(list, "segments"))
        members += m_stream.memberCount(list);
    m_segments.reserve(members);
    for (pugi::xml_node list = firstXmlChild(cell, "segments"); list;
         list = nextXmlSibling(list, "segments")) {
        forEachMember(list, "segment", [this](pugi::xml_node element) {
            NeuroMLSegment& segment = m_segments.emplace_back();
            const char* attributes[3];
            readXmlAttributes(element, attributeNames, attributes);
            segment.id = xmlTextToInt(attributes[0]);
            if (attributes[1] != nullptr)
                segment.parent = xmlTextToInt(attributes[1]);
            if (attributes[2] != nullptr)
                segment.cable = xmlTextToInt(attributes[2]);
            for (const char* number : attributes) {
                if (number != nullptr && !xmlTextIsWholeNumber(number) && m_sNotWholeNumber.isEmpty())
                    m_sNotWholeNumber = String(StringConcat3{number, "\" of segment \"", attributes[0]});
            }
            // The first proximal and the first distal child, in one walk.
            pugi::xml_node proximal;
            pugi::xml_node distal;
            for (pugi::xml_node child = element.first_child(); child && !(proximal && distal);
                 child = child.next_sibling()) {
                if (!proximal && hasXmlLocalName(child, "proximal"))
                    proximal = child;
                else if (!distal && hasXmlLocalName(child, "distal"))
                    distal = child;
            }
            segment.hasProximal = bool(proximal);
            segment.proximal = readNeuroMLPoint(proximal);
            segment.distal = readNeuroMLPoint(distal);
        });
    }
    keepLastOfEachId(m_segments);
    indexChildren();
}

// Each segment's children, in ascending id, as one run of the child list: counted per
// parent, then placed. A parent of -1 means none: such segments start somas or trees
// and are no one's child; nor is a segment whose parent names no segment.
void NeuroMLReader::indexChildren()
{
    std::vector<uint32_t> parentIndex(m_segments.size(), noSegment);
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const NeuroMLSegment& segment = m_segments[i];
        const NeuroMLSegment* parent = segment.parent != -1 ? findSegment(segment.parent) : nullptr;
        if (parent == nullptr)
            continue;
        parentIndex[i] = uint32_t(parent - m_segments.data());
        ++m_segments[parentIndex[i]].childCount;
    }
    uint32_t next = 0;
    for (NeuroMLSegment& segment : m_segments) {
        segment.firstChild = next;
        next += segment.childCount;
        segment.childCount = 0;
    }
    m_children.resize(next);
    for (size_t i = 0; i < m_segments.size(); ++i) {
        if (parentIndex[i] == noSegment)
            continue;
        NeuroMLSegment& parent = m_segments[parentIndex[i]];
        m_children[parent.firstChild + parent.childCount++] = &m_segments[i];
    }
}

NeuroMLSegment* NeuroMLReader::findSegment(int32_t id)
{
    return findById(m_segments, id);
}

// Gives every segment its cable's type; answers the first segment, in ascending id,
// whose cable does not exist, or null. The segments of a cable mostly follow each
// other: a cable is looked up once per run.
const NeuroMLSegment* NeuroMLReader::noteCableTypes()
{
    const NeuroMLSegment* withoutCable = nullptr;
    int32_t lastCable = 0;
    int32_t lastType = -1;
    bool looked = false;
    for (NeuroMLSegment& segment : m_segments) {
        if (!looked || segment.cable != lastCable) {
            const NeuroMLCable* cable = findById(m_cables, segment.cable);
            lastCable = segment.cable;
            lastType = cable != nullptr ? cable->type : -1;
            looked = true;
        }
        segment.cableType = int8_t(lastType);
        if (lastType < 0 && withoutCable == nullptr)
            withoutCable = &segment;
    }
    return withoutCable;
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

void NeuroMLReader::readNeuroMLCables(pugi::xml_node cell)
{
    pugi::xml_node cables = firstXmlChild(cell, "cables");
    if (!cables)
        return;
    for (pugi::xml_node group = firstXmlChild(cables, "cablegroup"); group;
         group = nextXmlSibling(group, "cablegroup"))
        readNeuroMLCableList(group, xmlAttribute(group, "name"));
    readNeuroMLCableList(cables, nullptr);
    keepLastOfEachId(m_cables);

    // Files that type their cables only through cable groups ("soma_group",
    // "axon_group") give a cable without a telling group text of its own the type
    // that the names of its groups tell.
    if (m_cableGroupNames.empty())
        return;
    for (NeuroMLCable& cable : m_cables) {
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

// A cable's "name" is not used.
void NeuroMLReader::readNeuroMLCableList(pugi::xml_node list, const char* groupName)
{
    forEachMember(list, "cable", [this, groupName](pugi::xml_node element) {
        NeuroMLCable cable;
        cable.id = xmlTextToInt(xmlAttribute(element, "id"));
        const char* fract = xmlAttribute(element, "fract_along_parent");
        if (fract == nullptr)
            fract = xmlAttribute(element, "fractAlongParent");
        if (fract != nullptr)
            cable.fractAlongParent = xmlTextToFloat(fract);
        for (pugi::xml_node group = firstXmlChild(element, "group"); group;
             group = nextXmlSibling(group, "group")) {
            const int32_t type = typeOfGroupText(xmlElementText(group));
            if (type >= 0) {
                cable.type = type;
                cable.typed = true;
                break;
            }
        }
        if (groupName != nullptr)
            m_cableGroupNames[cable.id].push_back(String(groupName));
        m_cables.push_back(cable);
    });
}

bool NeuroMLReader::connectNeuroMLSegments()
{
    // Every segment names a cable that exists before any is connected, so the growth
    // below never meets a segment of unknown type.
    if (const NeuroMLSegment* segment = noteCableTypes()) {
        importFailure(String(StringConcat2{"Can't find expected cable: ", intToString(segment->cable)}));
        return false;
    }
    // The first soma segments may stand one for each soma of the cell body (for readers
    // of segments alone, as this program writes a cell): a segment shaped as this
    // program writes a stand-in is not read as a soma a second time; the trees that hang
    // from it start trees of their own. Any other soma segment is geometry of its own,
    // and read.
    if (!m_cellBodyCentres.empty() && m_segments.size() >= m_cellBodyCentres.size()) {
        bool standIns = true;
        for (size_t number = 0; number < m_cellBodyCentres.size() && standIns; ++number)
            standIns = m_segments[number].cableType == CableSoma &&
                       isSomaStandIn(m_segments[number], m_cellBodyCentres[number]);
        for (size_t number = 0; number < m_cellBodyCentres.size() && standIns; ++number)
            m_segments[number].attached = true;
    }

    // The somas first, so that every tree finds the soma sample it hangs from.
    for (NeuroMLSegment& segment : m_segments) {
        if (!segment.attached && segment.parent == -1 && segment.cableType == CableSoma &&
            !attachNeuroMLSomaChain(segment))
            return false;
    }

    for (NeuroMLSegment& segment : m_segments) {
        if (segment.attached)
            continue; // a stand-in for a soma of the cell body, or a soma's
        const int32_t type = segment.cableType;
        if (segment.parent != -1) {
            const NeuroMLSegment* parent = findSegment(segment.parent);
            if (parent == nullptr) {
                importFailure(
                    String(StringConcat2{"Can't find expected parent segment: ", intToString(segment.parent)}));
                return false;
            }
            const int32_t parentType = parent->cableType;
            if (parentType == type)
                continue; // reached from its parent, or part of a soma chain
            if (parentType != CableSoma)
                importFailure(String(StringConcat2{"Unexpected parent structure type: ", intToString(parentType)}));
            if (type == CableSoma)
                continue;
        }
        const Sample& start = segment.proximal;
        TreeHandle tree = type == CableAxon
                              ? m_builder.addAxonWithSample(start.x, start.y, start.z, start.diameter)
                              : m_builder.addDendriteWithSample(start.x, start.y, start.z, start.diameter);
        // A tree whose first segment names a segment of the first soma hangs from that
        // segment's end, unless its cable starts elsewhere along its parent.
        const NeuroMLSegment* parent = segment.parent != -1 ? findSegment(segment.parent) : nullptr;
        const NeuroMLCable* cable = findById(m_cables, segment.cable);
        if (parent != nullptr && parent->soma == 0 && tree.isValid() &&
            (cable == nullptr || cable->fractAlongParent >= 1.0f))
            tree.m_position->m_nSomaSample = int32_t(parent->sampleIndex);
        if (!growNeuroMLBranch(segment, type))
            return false;
    }

    for (const NeuroMLSegment& segment : m_segments) {
        if (!segment.attached)
            importWarning("Segment could not be incorporated into neuron");
    }
    if (m_nProximalsNotRead > 0)
        importWarning(String(StringConcat2{
            unsignedToString(m_nProximalsNotRead),
            m_nProximalsNotRead == 1
                ? " segment goes on from its parent segment but gives a proximal point apart from the parent's end, "
                  "which is not read: the branch runs on from that end."
                : " segments go on from their parent segments but give proximal points apart from the parents' "
                  "ends, which are not read: the branches run on from those ends."}));
    return true;
}

// The soma sample a soma segment hangs from: its parent segment's end, or the soma's first
// sample, which ends no segment, where the segment starts there as a child of the first.
int32_t NeuroMLReader::somaParentSample(const NeuroMLSegment& segment, const NeuroMLSegment& first)
{
    const NeuroMLSegment& parent = *findSegment(segment.parent);
    const auto samePlace = [](const Sample& a, const Sample& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    if (&parent == &first && segment.hasProximal && samePlace(segment.proximal, first.proximal) &&
        !samePlace(segment.proximal, first.distal))
        return 0;
    return int32_t(parent.sampleIndex);
}

// A soma of the first segment and every soma segment below it, each adding its distal
// point: a chain in order, and where soma segments branch, each branch after the one
// before it (ascending id first), every sample linked to the end of its parent segment.
bool NeuroMLReader::attachNeuroMLSomaChain(NeuroMLSegment& first)
{
    m_builder.addCylinderSoma();
    const int32_t soma = int32_t(m_somaParents.size());
    std::vector<int32_t>& parents = m_somaParents.emplace_back();
    const Sample& proximal = first.proximal;
    m_builder.addSomaSample(proximal.x, proximal.y, proximal.z, proximal.diameter);
    parents.push_back(-1);
    std::vector<NeuroMLSegment*> pending = {&first};
    while (!pending.empty()) {
        NeuroMLSegment* segment = pending.back();
        pending.pop_back();
        if (segment->attached) {
            importFailure("Soma segment already attached!");
            return false;
        }
        segment->attached = true;
        segment->soma = soma;
        segment->sampleIndex = uint32_t(parents.size());
        parents.push_back(segment == &first ? 0 : somaParentSample(*segment, first));
        m_builder.addSomaSample(segment->distal.x, segment->distal.y, segment->distal.z, segment->distal.diameter);
        for (uint32_t child = segment->childCount; child-- > 0;) {
            NeuroMLSegment* candidate = m_children[segment->firstChild + child];
            if (candidate->cableType == CableSoma)
                pending.push_back(candidate);
        }
    }
    return true;
}

// The next child segment, in ascending id from the given position on, that is not yet
// attached; null when none is left. The position moves past what was looked at.
NeuroMLSegment* NeuroMLReader::findUnattachedChildSegment(const NeuroMLSegment& segment, size_t& nextChild) const
{
    while (nextChild < segment.childCount) {
        NeuroMLSegment* child = m_children[segment.firstChild + nextChild++];
        if (!child->attached)
            return child;
    }
    return nullptr;
}

// Grows a tree from its first segment, whose branch is the builder's current branch.
// Every child segment of the tree's type starts a child branch that begins with a copy
// of its parent's last sample (the merge after commit joins single children). A child of
// another type directly below the first segment fails the import; deeper, it is
// reported and left to the connecting pass while its siblings grow on.
bool NeuroMLReader::growNeuroMLBranch(NeuroMLSegment& start, int32_t treeType)
{
    struct Frame {
        NeuroMLSegment* segment;
        BranchHandle branch;
        size_t nextChild;
    };
    std::vector<Frame> stack;
    auto attach = [](NeuroMLSegment* segment, BranchHandle branch) {
        segment->attached = true;
        branch.addSample(segment->distal);
        segment->branch = branch;
        segment->sampleIndex = branch.sampleCount() - 1;
    };
    attach(&start, m_builder.getCurrentBranch());
    stack.push_back({&start, m_builder.getCurrentBranch(), 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        NeuroMLSegment* child = findUnattachedChildSegment(*frame.segment, frame.nextChild);
        if (child == nullptr) {
            stack.pop_back();
            continue;
        }
        const int32_t childType = child->cableType;
        if (childType != treeType) {
            importFailure(String(StringConcat2{"Unexpected segment type: ", intToString(childType)}));
            if (frame.segment == &start)
                return false;
            continue;
        }
        if (frame.segment->childCount == 1) {
            // A lone child goes on in its parent's branch: the child branch it would
            // start is merged into that one after the commit all the same. A start of
            // its own apart from its parent's end has no place there.
            const Sample& start = child->proximal;
            const Sample& end = frame.segment->distal;
            if (child->hasProximal && (start.x != end.x || start.y != end.y || start.z != end.z ||
                                       start.diameter != end.diameter))
                ++m_nProximalsNotRead;
            attach(child, frame.branch);
            frame = Frame{child, frame.branch, 0};
            continue;
        }
        // A child branch starts where its first segment says, when it says: a diameter
        // there of its own is the branch's, not its parent's.
        BranchHandle childBranch = frame.branch.addChild(!child->hasProximal);
        if (child->hasProximal)
            childBranch.addSample(child->proximal);
        attach(child, childBranch);
        stack.push_back({child, childBranch, 0}); // frame is not used after this
    }
    return true;
}

void NeuroMLReader::readNeuroMLCellBody(pugi::xml_node cell)
{
    pugi::xml_node body = firstXmlChild(cell, "cellBody");
    if (!body)
        body = firstXmlChild(cell, "cell_body");
    if (!body)
        return;
    if (pugi::xml_node polyhedron = firstXmlChild(body, "polyhedron")) {
        pugi::xml_node polygons = firstXmlChild(polyhedron, "polygons");
        for (pugi::xml_node outline = firstXmlChild(polygons, "polygon"); outline;
             outline = nextXmlSibling(outline, "polygon"))
            readNeuroMLOutline(outline);
    } else if (pugi::xml_node polygon = firstXmlChild(body, "polygon")) {
        readNeuroMLOutline(polygon);
    } else if (pugi::xml_node sphere = firstXmlChild(body, "sphere")) {
        const Sample centre = readNeuroMLPoint(firstXmlChild(sphere, "center"));
        m_builder.addPointSoma(centre.x, centre.y, centre.z, centre.diameter);
    }
}

// The centre of each soma readNeuroMLCellBody makes of the cell's body: a sphere's
// centre, or the mean of an outline's points.
std::vector<Sample> NeuroMLReader::cellBodyCentres(pugi::xml_node cell)
{
    std::vector<Sample> centres;
    const auto addOutline = [&centres](pugi::xml_node outline) {
        pugi::xml_node point = firstXmlChild(outline, "point");
        if (!point)
            return;
        double sum[3] = {0.0, 0.0, 0.0};
        double count = 0.0;
        for (; point; point = nextXmlElement(point)) {
            const Sample sample = readNeuroMLPoint(point);
            sum[0] += sample.x;
            sum[1] += sample.y;
            sum[2] += sample.z;
            count += 1.0;
        }
        centres.push_back(Sample{float(sum[0] / count), float(sum[1] / count), float(sum[2] / count), 0.0f});
    };
    pugi::xml_node body = firstXmlChild(cell, "cellBody");
    if (!body)
        body = firstXmlChild(cell, "cell_body");
    if (pugi::xml_node polyhedron = firstXmlChild(body, "polyhedron")) {
        for (pugi::xml_node outline = firstXmlChild(firstXmlChild(polyhedron, "polygons"), "polygon"); outline;
             outline = nextXmlSibling(outline, "polygon"))
            addOutline(outline);
    } else if (pugi::xml_node polygon = firstXmlChild(body, "polygon")) {
        addOutline(polygon);
    } else if (pugi::xml_node sphere = firstXmlChild(body, "sphere")) {
        centres.push_back(readNeuroMLPoint(firstXmlChild(sphere, "center")));
    }
    return centres;
}

// What the writer writes for a soma of the cell body: a root segment of one diameter
// through the soma's centre, as long as it is wide, from which only trees hang. Its
// numbers were written with two decimals, and single precision holds large ones less
// finely.
bool NeuroMLReader::isSomaStandIn(const NeuroMLSegment& segment, const Sample& centre) const
{
    const Sample& a = segment.proximal;
    const Sample& b = segment.distal;
    if (segment.parent != -1)
        return false;
    for (uint32_t child = 0; child < segment.childCount; ++child) {
        if (m_children[segment.firstChild + child]->cableType == CableSoma)
            return false;
    }
    const double magnitude = std::max({std::fabs(double(a.x)), std::fabs(double(a.y)), std::fabs(double(a.z)),
                                       std::fabs(double(b.x)), std::fabs(double(b.y)), std::fabs(double(b.z)),
                                       std::fabs(double(a.diameter))});
    const double tolerance = 0.02 + magnitude * 1e-6;
    const double length = std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y) +
                                    double(b.z - a.z) * (b.z - a.z));
    const double middle[3] = {(double(a.x) + b.x) / 2.0, (double(a.y) + b.y) / 2.0, (double(a.z) + b.z) / 2.0};
    const double offCentre = std::sqrt((middle[0] - centre.x) * (middle[0] - centre.x) +
                                       (middle[1] - centre.y) * (middle[1] - centre.y) +
                                       (middle[2] - centre.z) * (middle[2] - centre.z));
    return std::fabs(double(a.diameter) - b.diameter) <= tolerance &&
           std::fabs(length - double(a.diameter)) <= tolerance && offCentre <= tolerance;
}

// From the first point on, every element of the outline is one of its points.
void NeuroMLReader::readNeuroMLOutline(pugi::xml_node outline)
{
    pugi::xml_node point = firstXmlChild(outline, "point");
    if (!point)
        return;
    m_builder.addClosedContourSoma();
    for (; point; point = nextXmlElement(point)) {
        const Sample sample = readNeuroMLPoint(point);
        m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
    }
}

// Free points in either spelling, in document order, become global markers under
// their group's name.
void NeuroMLReader::readNeuroMLFreePoints(pugi::xml_node cell)
{
    for (pugi::xml_node group = cell.first_child(); group; group = group.next_sibling()) {
        if (!hasXmlLocalName(group, "free_points") && !hasXmlLocalName(group, "freePoints"))
            continue;
        const char* name = xmlAttribute(group, "name");
        const String markerName(name != nullptr ? name : "unnamed");
        forEachMember(group, "point", [this, &markerName](pugi::xml_node point) {
            const Sample sample = readNeuroMLPoint(point);
            Marker marker;
            marker.x = sample.x;
            marker.y = sample.y;
            marker.z = sample.z;
            marker.diameter = sample.diameter;
            marker.type = 0;
            m_builder.addGlobalMarker(markerName, marker);
        });
    }
}

bool NeuroMLReader::readNeuroMLSpines(pugi::xml_node cell)
{
    return forEachMember(firstXmlChild(cell, "spines"), "spine", [this](pugi::xml_node element) {
        pugi::xml_node pointElement = firstXmlChild(element, "distal");
        if (!pointElement)
            pointElement = firstXmlChild(element, "proximal");
        const Sample point = readNeuroMLPoint(pointElement);
        Spine spine;
        spine.x = point.x;
        spine.y = point.y;
        spine.z = point.z;
        spine.diameter = point.diameter;
        spine.shape = neuroMLSpineShape(xmlAttribute(element, "shape"));
        const char* parent = xmlAttribute(element, "parent");
        if (parent == nullptr) {
            spine.sampleIndex = 0;
            m_builder.addGlobalSpine(spine);
            return true;
        }
        NeuroMLSegment* segment = findSegment(xmlTextToInt(parent));
        if (segment == nullptr || !segment->branch.isValid()) {
            importFailure("Cannot find branch to which spine maps!!");
            return false;
        }
        spine.sampleIndex = segment->sampleIndex;
        segment->branch.addSpine(spine);
        return true;
    });
}

} // namespace

bool importNeuroML(Input& input, MorphologyData& model, const ImportOptions* options)
{
    XmlStream stream(neuroMLRuns, true);
    const XmlReadFailures failures{String("NeuroML: the XML nests deeper than any neuron needs; the file is not read."),
                                   "NeuroML: the XML does not parse: ", "NeuroML: the input could not be read."};
    return readXmlInput(stream, input, maxXmlNestingDepth, failures, [&] {
        NeuroMLReader reader(stream, model, options);
        return reader.read();
    });
}

bool importNeuroMLFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeuroML);
}

// ---- Writer --------------------------------------------------------------------

namespace {

constexpr int32_t neuroMLVersionCount = 15;
constexpr double pi = 3.14159265358979323846;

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
    NeuroMLWriter(Output& output, const MorphologyData& model, const ExportOptions& options, int32_t version)
        : m_printer(output), m_model(model), m_options(options), m_nVersion(version),
          m_sDendriteGroup(options.m_bUseDendriteName ? options.m_sDendriteName : String("dendrite_group")),
          m_sAxonGroup(options.m_bUseAxonName ? options.m_sAxonName : String("axon_group")),
          m_sSomaGroup(options.m_bUseSomaName ? options.m_sSomaName : String("soma_group"))
    {
    }

    bool write();

private:
    // The three parts of the cell that one walk over the branches numbers alike.
    enum class BranchPart { Segments, Spines, Cables };
    enum class CellBody { None, Polyhedron, Polygon, Sphere };

    bool layoutA() const { return m_nVersion <= 9; }
    String notesText() const;
    void planCellBody();
    void planFreePoints();
    void warnAboutWhatIsLeftOut();
    void warnAboutStandIns() const;
    void warnAboutStretchedBranches() const;
    void writeCell();
    void writeNeuroMLPoint(const char* name, const Sample& sample);
    void writeNeuroMLSegmentsAndCables(BranchPart part);
    void writeNeuroMLBranch(const Branch* root, const String& groupName, BranchPart part, int64_t rootParent,
                            int64_t& nextSegment, int64_t& nextCable);
    void writeNeuroMLSegment(int64_t id, int64_t parent, int64_t cable, const Sample* proximal, const Sample& distal);
    void writeNeuroMLCable(int64_t id, const String& groupName);
    void writeNeuroMLSpines();
    void writeNeuroMLSpine(const Spine& spine, int64_t parentSegment);
    void writeNeuroMLCellBody();
    void writeNeuroMLOutlinePoints(const char* name, const Soma& soma);
    void writeNeuroMLFreePointList();
    int64_t writeSomaStandIns(BranchPart part);
    void writeSomaSegments(BranchPart part, int64_t& nextSegment, int64_t& nextCable);
    int64_t somaSegmentParent(const Tree& tree, int64_t firstSomaSegment) const;
    bool inCellBody(const Soma& soma) const;

    XmlPrinter m_printer;
    const MorphologyData& m_model;
    const ExportOptions& m_options;
    const int32_t m_nVersion;
    const String m_sDendriteGroup;
    const String m_sAxonGroup;
    const String m_sSomaGroup;
    CellBody m_cellBody = CellBody::None;
    const Soma* m_pFirstOutline = nullptr;
    // The first soma, where it goes as segments of its own links rather than in the cell
    // body (somaAsLinkedSegments); null otherwise.
    const Soma* m_pSegmentSoma = nullptr;
    NearestSamples m_nearestSegmentSomaSample; // asked once per tree
    // The name the free points go under; null when no global marker is written.
    const String* m_pFreePointName = nullptr;
    bool m_bHasSpines = false;
    bool m_bHasCables = false;
    // Readers of segments alone see no cell body: each soma of the cell body has a soma
    // segment standing in for it, as the schema advises for simulators, from which the
    // trees hang. A cell of somas alone then has the segment the schema requires.
    bool m_bSomaStandIns = false;
};

// Whether a number is written as the same text as another, with the two decimals of a
// point.
bool sameWrittenNumber(double a, double b)
{
    char first[maxNumberTextLength];
    char second[maxNumberTextLength];
    const char* firstEnd = writeFixed(first, a, 2);
    const char* secondEnd = writeFixed(second, b, 2);
    return firstEnd - first == secondEnd - second && std::memcmp(first, second, size_t(firstEnd - first)) == 0;
}

// NEURON's MorphML reader takes a cable whose first segment's proximal and distal points
// are written alike (place and diameter) for a sphere, and moves them half a diameter
// apart each way, which lengthens the cable by one and a half diameters.
bool sameWrittenPoint(const Sample& a, const Sample& b)
{
    return sameWrittenNumber(a.x, b.x) && sameWrittenNumber(a.y, b.y) && sameWrittenNumber(a.z, b.z) &&
           sameWrittenNumber(a.diameter, b.diameter);
}

// The samples after a branch's first that are written as it is, where a later one is not:
// they are left out, so that the branch's first segment runs from its first sample to
// one apart from it. A branch of samples all written alike keeps them.
size_t neuroMLSkippedStart(const Branch& branch)
{
    const SampleVector& samples = branch.m_samples;
    size_t skipped = 0;
    while (skipped + 1 < samples.size() && sameWrittenPoint(samples[skipped + 1], samples[0]))
        ++skipped;
    return skipped + 1 < samples.size() ? skipped : 0;
}

// A root of one sample still makes a segment, of zero length, so that the children
// hang from it and the tree stays one; any other branch makes one segment per pair of
// neighbouring samples written, after the samples at its start that are left out.
size_t neuroMLSegmentCount(const Branch& branch)
{
    const size_t samples = branch.m_samples.size();
    if (samples == 1 && branch.m_pParent == nullptr)
        return 1;
    return samples >= 2 ? samples - 1 - neuroMLSkippedStart(branch) : 0;
}

// Whether NEURON's MorphML reader stretches the branch's first segment: one whose points
// are all written alike (a root of one sample among them).
bool neuronStretchesBranch(const Branch& branch)
{
    const SampleVector& samples = branch.m_samples;
    if (neuroMLSegmentCount(branch) == 0 || neuroMLSkippedStart(branch) > 0)
        return false;
    return samples.size() == 1 || sameWrittenPoint(samples[0], samples[1]);
}

void NeuroMLWriter::writeNeuroMLPoint(const char* name, const Sample& sample)
{
    m_printer.openElement(name);
    m_printer.numberAttribute("x", double(sample.x), 2);
    m_printer.numberAttribute("y", double(sample.y), 2);
    m_printer.numberAttribute("z", double(sample.z), 2);
    m_printer.numberAttribute("diameter", double(sample.diameter), 2);
    m_printer.closeElement();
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

// Segments, spines and cables are numbered in one pre-order walk over the dendrites
// and then the axons, after the somas' stand-ins; each part of the cell is written by
// the same walk, so all three agree on the numbers. The global spines come before those
// of the branches.
void NeuroMLWriter::writeNeuroMLSegmentsAndCables(BranchPart part)
{
    if (part == BranchPart::Spines) {
        for (const Spine& spine : m_model.m_global.m_spines)
            writeNeuroMLSpine(spine, -1);
    }
    const int64_t standIns = m_bSomaStandIns ? writeSomaStandIns(part) : 0;
    int64_t nextSegment = standIns;
    int64_t nextCable = standIns;
    const int64_t firstSomaSegment = nextSegment;
    if (m_pSegmentSoma != nullptr)
        writeSomaSegments(part, nextSegment, nextCable);
    // Readers of segments alone connect a tree to the soma it hangs from.
    const int64_t standInParent = standIns > 0 ? 0 : -1;
    const auto rootParent = [&](const Tree& tree) {
        return m_pSegmentSoma != nullptr ? somaSegmentParent(tree, firstSomaSegment) : standInParent;
    };
    for (const Tree& tree : m_model.m_dendrites)
        writeNeuroMLBranch(tree.m_pRoot, m_sDendriteGroup, part, rootParent(tree), nextSegment, nextCable);
    for (const Tree& tree : m_model.m_axons)
        writeNeuroMLBranch(tree.m_pRoot, m_sAxonGroup, part, rootParent(tree), nextSegment, nextCable);
}

// A soma of its own segments: one per link, numbered as its samples from the second on,
// each ending at its sample. A run of samples each on the one before is one cable; a
// sample on another starts a cable of its own, from that sample. Readers of segments join
// a segment to its parent's end: a segment on the first sample, which ends none, names
// the first segment and starts where it starts.
void NeuroMLWriter::writeSomaSegments(BranchPart part, int64_t& nextSegment, int64_t& nextCable)
{
    const Soma& soma = *m_pSegmentSoma;
    const SampleVector& samples = soma.m_samples;
    const bool linked = soma.hasParents();
    const int64_t first = nextSegment;
    int64_t cable = nextCable;
    for (size_t i = 1; i < samples.size(); ++i) {
        const size_t parent = linked ? size_t(soma.m_parents[i]) : i - 1;
        const bool startsCable = i == 1 || parent != i - 1;
        if (startsCable && i > 1)
            ++cable;
        if (part == BranchPart::Segments)
            writeNeuroMLSegment(first + int64_t(i) - 1, i == 1 ? -1 : first + int64_t(std::max<size_t>(parent, 1)) - 1,
                                cable, startsCable ? &samples[parent] : nullptr, samples[i]);
        else if (part == BranchPart::Cables && startsCable)
            writeNeuroMLCable(cable, m_sSomaGroup);
    }
    nextSegment = first + int64_t(samples.size()) - 1;
    nextCable = cable + 1;
}

// The soma segment a tree hangs from: the one that ends at the sample the tree names, or
// where it names none, at the sample nearest its start (the first segment for the first
// sample, which ends none).
int64_t NeuroMLWriter::somaSegmentParent(const Tree& tree, int64_t firstSomaSegment) const
{
    size_t sample = 0;
    if (hangsFromNamedSample(*m_pSegmentSoma, tree))
        sample = size_t(tree.m_nSomaSample);
    else if (tree.m_pRoot != nullptr && !tree.m_pRoot->m_samples.empty())
        sample = m_nearestSegmentSomaSample.nearestTo(tree.m_pRoot->m_samples.front());
    return firstSomaSegment + int64_t(std::max<size_t>(sample, 1)) - 1;
}

// Whether the cell body holds the soma (and a stand-in segment stands for it).
bool NeuroMLWriter::inCellBody(const Soma& soma) const
{
    if (&soma == m_pSegmentSoma)
        return false;
    return m_cellBody == CellBody::Sphere ? soma.m_samples.size() == 1 : soma.m_samples.size() >= 2;
}

// A segment as long as it is wide along x, through the soma's centre: a cylinder of the
// surface NEURON computes from the soma (a sphere's, of its largest diameter for points
// at one place; an outline's as its importer of outlines cuts it; a chain's cones), so
// that NEURON simulates the soma it reads from an outline or a hoc file. An outline's
// centre is the mean of its points. Where NEURON would find no surface (an outline along
// a line), the cylinder has that of the sphere of the points' mean distance from their
// centre. Answers the number of stand-ins, the segments and cables numbered first.
int64_t NeuroMLWriter::writeSomaStandIns(BranchPart part)
{
    int64_t number = 0;
    for (const Soma& soma : m_model.m_somas) {
        if (!inCellBody(soma))
            continue;
        if (part == BranchPart::Cables) {
            writeNeuroMLCable(number++, m_sSomaGroup);
            continue;
        }
        if (part != BranchPart::Segments) {
            ++number;
            continue;
        }
        double x = 0.0, y = 0.0, z = 0.0;
        for (const Sample& sample : soma.m_samples) {
            x += sample.x;
            y += sample.y;
            z += sample.z;
        }
        const double count = double(soma.m_samples.size());
        x /= count;
        y /= count;
        z /= count;
        double radii = 0.0;
        for (const Sample& sample : soma.m_samples) {
            radii += std::sqrt((sample.x - x) * (sample.x - x) + (sample.y - y) * (sample.y - y) +
                               (sample.z - z) * (sample.z - z));
        }
        const double surface = neuronSomaSurface(soma);
        const double diameter = surface > 0.0 ? std::sqrt(surface / pi) : 2.0 * radii / count;
        const Sample proximal{float(x - diameter / 2), float(y), float(z), float(diameter)};
        const Sample distal{float(x + diameter / 2), float(y), float(z), float(diameter)};
        writeNeuroMLSegment(number, -1, number, &proximal, distal);
        ++number;
    }
    return number;
}

// One cable per branch. A branch's first segment hangs from its parent branch's last
// one and starts at its own first sample, the copy of that end. Walked without
// recursion, children before the next sibling.
void NeuroMLWriter::writeNeuroMLBranch(const Branch* root, const String& groupName, BranchPart part,
                                       int64_t rootParent, int64_t& nextSegment, int64_t& nextCable)
{
    struct Pending {
        const Branch* branch;
        int64_t parentSegment;
    };
    std::vector<Pending> pending;
    if (root != nullptr)
        pending.push_back({root, rootParent});
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const Branch& branch = *entry.branch;
        const SampleVector& samples = branch.m_samples;
        const int64_t cable = nextCable++;
        const int64_t firstSegment = nextSegment;
        const size_t segmentCount = neuroMLSegmentCount(branch);
        const size_t skipped = neuroMLSkippedStart(branch);
        nextSegment += int64_t(segmentCount);
        if (part == BranchPart::Segments) {
            int64_t parent = entry.parentSegment;
            for (size_t i = 1; i <= segmentCount; ++i) {
                const int64_t id = firstSegment + int64_t(i) - 1;
                writeNeuroMLSegment(id, parent, cable, i == 1 ? &samples[0] : nullptr,
                                    samples[std::min(i + skipped, samples.size() - 1)]);
                parent = id;
            }
        } else if (part == BranchPart::Spines) {
            for (const Spine& spine : branch.m_spines) {
                if (segmentCount == 0) {
                    // No segment to hang from: kept as a spine of the cell.
                    writeNeuroMLSpine(spine, -1);
                    continue;
                }
                // The segment that ends at the spine's sample; one on sample 0 or on a
                // sample left out at the start takes the branch's first segment, one past
                // the end its last.
                const int64_t index = std::min(std::max(int64_t(spine.sampleIndex) - int64_t(skipped), int64_t(1)),
                                               int64_t(segmentCount));
                writeNeuroMLSpine(spine, firstSegment + index - 1);
            }
        } else {
            writeNeuroMLCable(cable, groupName);
        }
        const int64_t lastSegment = segmentCount > 0 ? nextSegment - 1 : entry.parentSegment;
        if (branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.parentSegment});
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, lastSegment});
    }
}

void NeuroMLWriter::writeNeuroMLSegment(int64_t id, int64_t parent, int64_t cable, const Sample* proximal,
                                        const Sample& distal)
{
    m_printer.openElement("segment");
    m_printer.integerAttribute("id", id);
    if (parent != -1)
        m_printer.integerAttribute("parent", parent);
    m_printer.integerAttribute("cable", cable);
    if (proximal != nullptr)
        writeNeuroMLPoint("proximal", *proximal);
    writeNeuroMLPoint("distal", distal);
    m_printer.closeElement();
}

void NeuroMLWriter::writeNeuroMLCable(int64_t id, const String& groupName)
{
    m_printer.openElement("cable");
    m_printer.integerAttribute("id", id);
    m_printer.openElement("meta:group");
    m_printer.text("all");
    m_printer.closeElement();
    m_printer.openElement("meta:group");
    m_printer.text(groupName);
    m_printer.closeElement();
    m_printer.closeElement();
}

void NeuroMLWriter::writeNeuroMLSpines()
{
    m_printer.openElement("spines");
    writeNeuroMLSegmentsAndCables(BranchPart::Spines);
    m_printer.closeElement();
}

void NeuroMLWriter::writeNeuroMLSpine(const Spine& spine, int64_t parentSegment)
{
    static const char* const shapes[] = {"mushroom", "stubby", "thin"};
    m_printer.openElement("spine");
    if (parentSegment >= 0)
        m_printer.integerAttribute("parent", int64_t(uint32_t(parentSegment)));
    if (spine.shape >= 1 && spine.shape <= 3)
        m_printer.attribute("shape", shapes[spine.shape - 1]);
    writeNeuroMLPoint("proximal", Sample{spine.x, spine.y, spine.z, spine.diameter});
    m_printer.closeElement();
}

// Several outlines make a polyhedron, one outline a polygon, one point soma alone a
// sphere. An element the schema would find empty is not written.
void NeuroMLWriter::planCellBody()
{
    if (m_model.m_somas.empty())
        return;
    uint32_t pointSomas = 0;
    uint32_t otherSomas = 0;
    uint32_t outlines = 0;
    if (somaAsLinkedSegments(m_model, 0.01)) {
        m_pSegmentSoma = &m_model.m_somas.front();
        m_nearestSegmentSomaSample = NearestSamples(m_pSegmentSoma->m_samples);
    }
    for (const Soma& soma : m_model.m_somas) {
        if (&soma == m_pSegmentSoma) {
            // Written as segments, but one of the somas of several samples all the same.
            ++otherSomas;
        } else if (soma.m_samples.size() == 1) {
            ++pointSomas;
        } else {
            ++otherSomas;
            if (soma.m_samples.size() >= 2) {
                ++outlines;
                if (m_pFirstOutline == nullptr)
                    m_pFirstOutline = &soma;
            }
        }
    }
    // The somas left out are reported with the other losses, after the writer.
    if (otherSomas >= 2 && outlines > 0)
        m_cellBody = CellBody::Polyhedron;
    else if (otherSomas >= 1 && m_pFirstOutline != nullptr)
        m_cellBody = CellBody::Polygon;
    else if (otherSomas == 0 && pointSomas == 1)
        m_cellBody = CellBody::Sphere;
}

void NeuroMLWriter::writeNeuroMLCellBody()
{
    m_printer.openElement(m_nVersion == 14 ? "cell_body" : "cellBody");
    switch (m_cellBody) {
    case CellBody::Polyhedron:
        m_printer.openElement("polyhedron");
        m_printer.openElement("meta:polygons");
        for (const Soma& soma : m_model.m_somas) {
            if (inCellBody(soma))
                writeNeuroMLOutlinePoints("meta:polygon", soma);
        }
        m_printer.closeElement();
        m_printer.closeElement();
        break;
    case CellBody::Polygon:
        writeNeuroMLOutlinePoints("polygon", *m_pFirstOutline);
        break;
    case CellBody::Sphere:
        m_printer.openElement("sphere");
        writeNeuroMLPoint("meta:center", m_model.m_somas.front().m_samples.front());
        m_printer.closeElement();
        break;
    case CellBody::None:
        break;
    }
    m_printer.closeElement();
}

void NeuroMLWriter::writeNeuroMLOutlinePoints(const char* name, const Soma& soma)
{
    m_printer.openElement(name);
    for (const Sample& sample : soma.m_samples)
        writeNeuroMLPoint("meta:point", sample);
    m_printer.closeElement();
}

// The schema allows one free-point list per cell: every global marker goes into it,
// under the first marker name.
void NeuroMLWriter::planFreePoints()
{
    uint32_t names = 0;
    for (const auto& entry : m_model.m_global.m_markers) {
        if (entry.second.empty())
            continue;
        if (m_pFreePointName == nullptr)
            m_pFreePointName = &entry.first;
        ++names;
    }
    if (names > 1)
        exportWarning(String(StringConcat3{"NeuroML keeps one list of free points: the markers of ",
                                           unsignedToString(names),
                                           " names are all written under the first name."}));
}

void NeuroMLWriter::writeNeuroMLFreePointList()
{
    m_printer.openElement(m_nVersion == 14 ? "free_points" : "freePoints");
    m_printer.attribute("name", *m_pFreePointName);
    for (const auto& entry : m_model.m_global.m_markers) {
        for (const Marker& marker : entry.second)
            writeNeuroMLPoint("meta:point", Sample{marker.x, marker.y, marker.z, marker.diameter});
    }
    m_printer.closeElement();
}

// The somas, markers and spines left out are reported with the other losses, after
// the writer; here is what the format's rows cannot say.
void NeuroMLWriter::warnAboutWhatIsLeftOut()
{
    if (m_nVersion == 14)
        exportWarning("NeuroML version 2.0.0 is written in the MorphML layout under the NeuroML 2 namespace: the "
                      "file is not valid NeuroML 2, and NeuroML 2 programs do not read it.");
    bool emptyRoot = false;
    bool spinesWithoutSegment = false;
    size_t segments = 0;
    for (const TreeList* trees : {&m_model.m_dendrites, &m_model.m_axons}) {
        for (const Tree& tree : *trees) {
            emptyRoot = emptyRoot || tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty();
            forEachBranch(tree.m_pRoot, [&](const Branch& branch) {
                segments += neuroMLSegmentCount(branch);
                spinesWithoutSegment =
                    spinesWithoutSegment || (!branch.m_spines.empty() && neuroMLSegmentCount(branch) == 0);
            });
        }
    }
    m_bSomaStandIns = m_cellBody != CellBody::None;
    m_bHasCables = m_bHasCables || m_bSomaStandIns || m_pSegmentSoma != nullptr;
    if (segments == 0 && !m_bSomaStandIns && m_pSegmentSoma == nullptr)
        exportWarning("NeuroML needs at least one segment: a model without tree samples or a soma the cell body "
                      "holds is written with an empty segments element, which the schema does not accept.");
    if (emptyRoot)
        exportWarning("NeuroML starts a tree with a segment: a tree whose first branch holds no sample does not "
                      "read back as one tree.");
    if (spinesWithoutSegment)
        exportWarning("NeuroML spines hang from segments: spines of a branch without segments are written as "
                      "spines of the cell.");
    warnAboutStretchedBranches();
}

// A branch whose samples are all written alike has no other segment to write: NEURON
// draws it as long as it is wide.
void NeuroMLWriter::warnAboutStretchedBranches() const
{
    uint32_t stretched = 0;
    double length = 0.0;
    double added = 0.0;
    for (const TreeList* trees : {&m_model.m_dendrites, &m_model.m_axons}) {
        for (const Tree& tree : *trees) {
            forEachBranch(tree.m_pRoot, [&](const Branch& branch) {
                length += branch.length();
                if (!neuronStretchesBranch(branch))
                    return;
                ++stretched;
                added += double(floatThroughHundredths(branch.m_samples.front().diameter));
            });
        }
    }
    if (stretched == 0 || !(added > 0.0))
        return;
    String message(StringConcat3{"NeuroML: NEURON's MorphML reader draws ", unsignedToString(stretched),
                                 stretched == 1 ? " branch whose samples lie at one place as long as it is wide"
                                                : " branches whose samples lie at one place as long as they are wide"});
    message.append(String(StringConcat5{": the trees' total length in NEURON goes from ",
                                        doubleToString(length, length < 10.0 ? 2 : 1), " to ",
                                        doubleToString(length + added, length + added < 10.0 ? 2 : 1), "."}));
    exportWarning(message);
}

// Readers of segments alone (NEURON among them) see each soma as its stand-in, of the
// surface NEURON computes from the soma; readers of the cell body see a sphere or an
// outline. Where the two differ, or NEURON would find no surface, the export says so.
void NeuroMLWriter::warnAboutStandIns() const
{
    if (!m_bSomaStandIns)
        return;
    uint32_t number = 0;
    for (const Soma& soma : m_model.m_somas) {
        ++number;
        if (!inCellBody(soma))
            continue;
        const double neuron = neuronSomaSurface(soma);
        const double body =
            isPointSoma(soma) ? sphereSurface(soma.maxDiameter()) : outlineReadingSurface(soma.m_samples);
        const auto figure = [](double surface) { return doubleToString(surface, surface < 10.0 ? 2 : 1); };
        String message(StringConcat3{"NeuroML gives soma ", unsignedToString(number),
                                     " to readers of segments alone (NEURON among them) as a soma segment of "});
        if (!(neuron > 0.0) && body > 0.0) {
            message.append(String(StringConcat3{"surface ", figure(body),
                                                ", the sphere readers of the cell body take it for: NEURON finds no "
                                                "width across its outline, which lies along a line."}));
        } else if (std::fabs(neuron - body) > 0.05 * body && !StringView(figure(neuron)).equals(figure(body))) {
            message.append(String(StringConcat3{"the surface NEURON computes from it (", figure(neuron),
                                                "), where readers of the cell body take it for a sphere of "}));
            message.append(figure(body));
            message.append(".");
        } else {
            continue;
        }
        exportWarning(message);
    }
}

// Elements the schema needs to hold something are left out when they would not.
void NeuroMLWriter::writeCell()
{
    const auto writeSegments = [this] {
        m_printer.openElement("segments");
        writeNeuroMLSegmentsAndCables(BranchPart::Segments);
        m_printer.closeElement();
    };
    const auto writeCables = [this] {
        if (!m_bHasCables)
            return;
        m_printer.openElement("cables");
        writeNeuroMLSegmentsAndCables(BranchPart::Cables);
        m_printer.closeElement();
    };
    const bool hasBody = m_cellBody != CellBody::None;
    if (layoutA()) {
        if (hasBody)
            writeNeuroMLCellBody();
        writeSegments();
        if (m_pFreePointName != nullptr)
            writeNeuroMLFreePointList();
        if (m_bHasSpines)
            writeNeuroMLSpines();
        writeCables();
    } else {
        writeSegments();
        writeCables();
        if (hasBody)
            writeNeuroMLCellBody();
        if (m_bHasSpines)
            writeNeuroMLSpines();
        if (m_pFreePointName != nullptr)
            writeNeuroMLFreePointList();
    }
}

bool NeuroMLWriter::write()
{
    planCellBody();
    planFreePoints();
    m_bHasSpines =
        !m_model.m_global.m_spines.empty() || m_model.dendriteSpineCount() > 0 || m_model.axonSpineCount() > 0;
    for (const TreeList* trees : {&m_model.m_dendrites, &m_model.m_axons}) {
        for (const Tree& tree : *trees)
            m_bHasCables = m_bHasCables || tree.m_pRoot;
    }
    warnAboutWhatIsLeftOut();
    warnAboutStandIns();

    m_printer.declaration("xml version=\"1.0\" encoding=\"UTF-8\"");
    m_printer.openElement("morphml");
    // Version 2.0.0 keeps the metadata prefix of the notes, groups and points, which
    // must be declared.
    m_printer.attribute("xmlns", m_nVersion == 14 ? neuroML2Namespace : morphMLNamespace);
    m_printer.attribute("xmlns:meta", metadataNamespace);
    m_printer.attribute("xmlns:xsi", schemaInstanceNamespace);
    m_printer.attribute("xsi:schemaLocation", m_nVersion == 14 ? neuroML2SchemaLocation : morphMLSchemaLocation);
    m_printer.attribute(m_nVersion <= 10 ? "lengthUnits" : "length_units", m_nVersion <= 11 ? "micron" : "micrometer");
    m_printer.openElement("meta:notes");
    m_printer.text(notesText());
    m_printer.closeElement();
    m_printer.openElement("cells");
    m_printer.openElement("cell");
    writeCell();
    m_printer.closeElement();
    m_printer.closeElement();
    m_printer.closeElement();
    return m_printer.finish();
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
    NeuroMLWriter writer(output, model, chosen, chosen.m_nVersion);
    return writer.write();
}

} // namespace quillmere
