#include "formats/MaxSim.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/BifurcationWalk.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace quillmere {

namespace {

const char* const maxSimFirstLine = "# number of nodes: ";

enum MaxSimNodeType : int32_t {
    MaxSimAxonStart = 0,
    MaxSimBranchPoint = 1,
    MaxSimPoint = 2,
};

} // namespace

// ---- Content test ------------------------------------------------------------------

int32_t validateMaxSim(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView first;
    return window.nextLine(first) && first.startsWith(maxSimFirstLine) ? 3 : 0;
}

// ---- Reader ------------------------------------------------------------------------

namespace {

struct MaxSimNode {
    int32_t id = 0;
    int32_t type = 0;
    int32_t parent = 0;
    int32_t firstDaughter = 0;
    int32_t secondDaughter = 0;
};

constexpr const char* shortNodeLines = "Node lines without the eight numbers up to z were not read";

class MaxSimReader {
public:
    explicit MaxSimReader(MorphologyData& model) : m_builder(model), m_pointKey(nameHash("point")) {}

    bool read(const char* begin, const char* end);

private:
    bool addNode(const MaxSimNode& node);
    bool branchOffParent(const MaxSimNode& node);

    MorphologyBuilder m_builder;
    // Each branch that ends at a branch point or a terminal keeps that node's id, by
    // which the nodes hanging from it find it.
    NameHash m_pointKey;
    // A line that lacks a value keeps the one read before.
    Sample m_point;
    IncompleteLines m_shortLines;
};

bool MaxSimReader::branchOffParent(const MaxSimNode& node)
{
    if (int64_t(node.parent) == int64_t(node.id) - 1)
        return true;
    BranchHandle parent = m_builder.findBranchById(m_pointKey, node.parent);
    if (!parent.isValid()) {
        importFailure(String(StringConcat2{"Couldn't find branch parent: ", intToString(node.parent)}));
        return false;
    }
    m_builder.setCurrentBranch(parent);
    m_builder.addChildBranch(true);
    return true;
}

bool MaxSimReader::addNode(const MaxSimNode& node)
{
    Sample point = m_point;
    switch (node.type) {
    case MaxSimAxonStart:
        if (node.parent != -1 || node.secondDaughter != -1) {
            importFailure("At axon start, unexpected parent or 2nd daughter");
            return false;
        }
        m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
        return true;
    case MaxSimBranchPoint:
        if (!branchOffParent(node))
            return false;
        point.diameter = m_builder.getCurrentBranch().lastSample().diameter;
        if (!m_builder.repeatsLoneRoot(point))
            m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
        m_builder.setCurrentBranchId(m_pointKey, node.id);
        m_builder.addChildBranch(true);
        return true;
    case MaxSimPoint:
        if (!branchOffParent(node))
            return false;
        m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
        if (node.firstDaughter == -1) {
            if (node.secondDaughter != -1) {
                importFailure("Unexpected structure: daughter branch 2 exists, even though there is no daughter branch 1");
                return false;
            }
            m_builder.setCurrentBranchId(m_pointKey, node.id);
        }
        return true;
    default:
        importFailure(String(StringConcat2{"Unexpected point type: ", intToString(node.type)}));
        return false;
    }
}

bool MaxSimReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    bool inAxon = false;
    while (lines.nextLine(line)) {
        if (line.startsWith("# axon")) {
            m_builder.addAxon();
            inAxon = true;
            continue;
        }
        if (line.startsWithChar('#')) {
            inAxon = false;
            continue;
        }
        if (!inAxon)
            continue;
        // Lines without the eight numbers up to z add nothing: a line of no data holds
        // none, and any other is said (one cut by a stray CR, or an id written "nan").
        MaxSimNode node;
        Sample point = m_point;
        FieldScanner fields(line);
        fields.readInt(node.id);
        fields.readInt(node.type);
        fields.readInt(node.parent);
        fields.readInt(node.firstDaughter);
        fields.readInt(node.secondDaughter);
        fields.readFloatOrNonFinite(point.x);
        fields.readFloatOrNonFinite(point.y);
        fields.readFloatOrNonFinite(point.z);
        if (fields.failed()) {
            if (!isBlank(line))
                m_shortLines.add(lines.lineNumber());
            continue;
        }
        fields.readFloatOrNonFinite(point.diameter);
        m_point = point;
        const bool added = addNode(node);
        if (!added || m_builder.failed()) {
            // A node line not read may be why this one fails: it is said too.
            m_shortLines.report(shortNodeLines);
            if (added)
                m_builder.reportFailure();
            return false;
        }
    }
    m_shortLines.report(shortNodeLines);
    m_builder.commit();
    return true;
}

} // namespace

bool importMaxSim(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeText bytes(input);
    MaxSimReader reader(model);
    return reader.read(bytes.begin(), bytes.end());
}

bool importMaxSimFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importMaxSim);
}

// ---- Writer ------------------------------------------------------------------------

namespace {

// Writes each axon as numbered nodes, at most two children of a branch. A root of one
// sample is written once; when it forks, its point follows again as the branch point,
// so that both subtrees find their parent on reading.
class MaxSimWriter {
public:
    explicit MaxSimWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    // Both number the nodes of an axon, ids running on from the last used: the count
    // comes first, learning where each second child starts, so that its parent's node
    // can name it.
    uint32_t countMaxSimSubtree(const Branch& root);
    void writeMaxSimBranch(const Branch& root);
    void numberNodes(const Branch& root);
    void addPoint(const WalkedPoint& point);
    void beginBranch(const WalkedPoint& point);
    static bool writesRepeated(const WalkedPoint& point);
    int32_t secondChildId(const Branch& branch) const;
    int32_t addNode(int32_t type, int32_t parent, int32_t first, int32_t second, const Sample& sample);
    void writeMaxSimNode(uint32_t id, int32_t type, int32_t parent, int32_t first, int32_t second, const Sample& sample);

    TextOutput m_text;
    bool m_bWriting = false;
    uint32_t m_nLastId = 0;
    // Points the count found written twice: a forking root of one sample, a child branch
    // of one. Nothing is lost with them.
    uint32_t m_nRepeated = 0;
    // By branch that forks: the id of its second child's first node.
    std::unordered_map<const Branch*, uint32_t> m_secondChildIds;
    // By depth in the walk: the last node of the branch walked there, which the next
    // node names as its parent.
    std::vector<int32_t> m_lastIds;
};

uint32_t MaxSimWriter::countMaxSimSubtree(const Branch& root)
{
    const uint32_t before = m_nLastId;
    m_bWriting = false;
    numberNodes(root);
    return m_nLastId - before;
}

void MaxSimWriter::writeMaxSimBranch(const Branch& root)
{
    m_bWriting = true;
    numberNodes(root);
}

void MaxSimWriter::numberNodes(const Branch& root)
{
    walkBifurcations(root, [this](const WalkedPoint& point) { addPoint(point); });
}

// The axon's start node, or where a branch hangs from: its parent's last node.
void MaxSimWriter::beginBranch(const WalkedPoint& point)
{
    const Branch& branch = *point.branch;
    m_lastIds.resize(point.depth + 1);
    if (point.depth == 0) {
        const bool more = branch.m_samples.size() > 1 || branch.m_pFirstChild != nullptr;
        m_lastIds[0] = addNode(MaxSimAxonStart, -1, more ? int32_t(m_nLastId + 2) : -1, -1, branch.m_samples.front());
        return;
    }
    m_lastIds[point.depth] = m_lastIds[point.depth - 1];
    if (point.childRank == 1)
        m_secondChildIds[branch.m_pParent] = m_nLastId + 1;
}

// A branch of one sample is written as its end node; the root's only again where it
// forks, as its start node holds it already.
bool MaxSimWriter::writesRepeated(const WalkedPoint& point)
{
    return point.branch->m_samples.size() == 1 && (point.depth > 0 || point.end == PointEnd::Forks);
}

void MaxSimWriter::addPoint(const WalkedPoint& point)
{
    if (point.firstOfBranch)
        beginBranch(point);
    if (point.repeated && !writesRepeated(point))
        return;
    if (point.repeated && !m_bWriting)
        ++m_nRepeated;
    const int32_t parent = m_lastIds[point.depth];
    const int32_t next = int32_t(m_nLastId + 2);
    int32_t id = 0;
    if (point.end == PointEnd::Inner) {
        id = addNode(MaxSimPoint, parent, next, -1, *point.sample);
    } else {
        const bool hasChildren = point.end != PointEnd::Ends;
        const int32_t second = point.end == PointEnd::Forks ? secondChildId(*point.branch) : -1;
        id = addNode(hasChildren ? MaxSimBranchPoint : MaxSimPoint, parent, hasChildren ? next : -1, second,
                     *point.sample);
    }
    m_lastIds[point.depth] = id;
}

// Known once the count has run.
int32_t MaxSimWriter::secondChildId(const Branch& branch) const
{
    const auto found = m_secondChildIds.find(&branch);
    return found != m_secondChildIds.end() ? int32_t(found->second) : -1;
}

// Takes the next id and answers it.
int32_t MaxSimWriter::addNode(int32_t type, int32_t parent, int32_t first, int32_t second, const Sample& sample)
{
    const uint32_t id = ++m_nLastId;
    if (m_bWriting)
        writeMaxSimNode(id, type, parent, first, second, sample);
    return int32_t(id);
}

void MaxSimWriter::writeMaxSimNode(uint32_t id, int32_t type, int32_t parent, int32_t first, int32_t second,
                                   const Sample& sample)
{
    char* p = m_text.room(10 * size_t(maxNumberTextLength));
    p = writeUnsigned(p, id);
    *p++ = ' ';
    p = writeInt(p, type);
    std::memcpy(p, "   ", 3);
    p = writeInt(p + 3, parent);
    *p++ = ' ';
    p = writeInt(p, first);
    *p++ = ' ';
    p = writeInt(p, second);
    std::memcpy(p, "    ", 4);
    p += 4;
    for (float value : {sample.x, sample.y, sample.z}) {
        *p++ = ' ';
        p = writeFixed(p, double(value), 2);
    }
    if (type == MaxSimPoint) {
        *p++ = ' ';
        p = writeFixed(p, double(sample.diameter), 2);
    }
    m_text.lineWritten(p);
}

bool MaxSimWriter::write(const MorphologyData& model)
{
    std::vector<const Branch*> roots;
    std::vector<uint32_t> nodes;
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty())
            continue;
        roots.push_back(tree.m_pRoot);
        nodes.push_back(countMaxSimSubtree(*tree.m_pRoot));
    }
    if (roots.size() != model.m_axons.size())
        exportWarning("An axon whose root has no sample is not written.");
    const uint32_t total = m_nLastId;
    m_nLastId = 0;
    m_text.text(maxSimFirstLine);
    m_text.line(unsignedToString(total));
    for (size_t i = 0; i < roots.size(); ++i) {
        m_text.text("# axon: ");
        m_text.text(unsignedToString(uint32_t(i)));
        m_text.character(' ');
        m_text.text(unsignedToString(nodes[i]));
        m_text.endLine();
        writeMaxSimBranch(*roots[i]);
    }
    // The counts written are those of the nodes in the file; where the model's points
    // are not all there (a third child left out), say so. Points written twice are
    // expected twice.
    uint32_t expected = m_nRepeated;
    for (const Branch* root : roots)
        expected += MorphologyData::countTreePoints(*root);
    if (total != expected)
        exportWarning(String(StringConcat5{"Sample count (", unsignedToString(total), " is not as expected (",
                                           unsignedToString(expected), ")."}));
    return m_text.finish();
}

} // namespace

bool exportMaxSim(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    MaxSimWriter writer(output);
    return writer.write(model);
}

} // namespace quillmere
