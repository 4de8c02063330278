#include "formats/MaxSim.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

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
    case MaxSimBranchPoint: {
        if (!branchOffParent(node))
            return false;
        BranchHandle branch = m_builder.getCurrentBranch();
        const Sample last = branch.lastSample();
        point.diameter = last.diameter;
        // An axon that forks at its first point is written as that point again as a
        // branch point: the root keeps its one sample.
        const bool forksAtRoot = !branch.parent().isValid() && branch.sampleCount() == 1 && last.x == point.x &&
                                 last.y == point.y && last.z == point.z;
        if (!forksAtRoot)
            m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
        m_builder.setCurrentBranchId(m_pointKey, node.id);
        m_builder.addChildBranch(true);
        return true;
    }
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
        // Lines without the eight numbers up to z (an empty line, for one) add nothing.
        MaxSimNode node;
        Sample point = m_point;
        FieldScanner fields(line);
        fields.readInt(node.id);
        fields.readInt(node.type);
        fields.readInt(node.parent);
        fields.readInt(node.firstDaughter);
        fields.readInt(node.secondDaughter);
        fields.readFloat(point.x);
        fields.readFloat(point.y);
        fields.readFloat(point.z);
        if (fields.failed())
            continue;
        fields.readFloat(point.diameter);
        m_point = point;
        if (!addNode(node))
            return false;
        if (m_builder.reportFailure())
            return false;
    }
    m_builder.commit();
    return true;
}

} // namespace

bool importMaxSim(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeInput bytes(input);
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
    // The children a branch has in the file: its first and, at most, its second.
    static uint32_t writtenChildren(const Branch* branch) { return branch->childCount() >= 2 ? 2 : branch->childCount(); }
    static bool isRoot(const Branch* branch) { return branch->m_pParent == nullptr; }
    // Nodes written for one branch itself.
    static uint32_t ownNodes(const Branch* branch);
    // Nodes written for every branch of a tree, subtrees included.
    void countMaxSimSubtree(const Branch* root);
    void writeMaxSimNode(uint32_t id, int32_t type, int32_t parent, int32_t first, int32_t second, const Sample& sample);
    void writeMaxSimBranch(const Branch* root);

    TextOutput m_text;
    std::unordered_map<const Branch*, uint32_t> m_subtreeNodes;
    uint32_t m_nLastId = 0;
};

uint32_t MaxSimWriter::ownNodes(const Branch* branch)
{
    const uint32_t count = uint32_t(branch->m_samples.size());
    if (!isRoot(branch))
        return count > 1 ? count - 1 : count;
    return count + (count == 1 && writtenChildren(branch) == 2 ? 1 : 0);
}

void MaxSimWriter::countMaxSimSubtree(const Branch* root)
{
    std::vector<const Branch*> order;
    std::vector<const Branch*> pending{root};
    while (!pending.empty()) {
        const Branch* branch = pending.back();
        pending.pop_back();
        order.push_back(branch);
        const Branch* child = branch->m_pFirstChild;
        for (uint32_t i = 0; child != nullptr && i < 2; ++i, child = child->m_pNextSibling)
            pending.push_back(child);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Branch* branch = *it;
        uint32_t nodes = ownNodes(branch);
        const Branch* child = branch->m_pFirstChild;
        for (uint32_t i = 0; child != nullptr && i < 2; ++i, child = child->m_pNextSibling)
            nodes += m_subtreeNodes[child];
        m_subtreeNodes[branch] = nodes;
    }
}

void MaxSimWriter::writeMaxSimNode(uint32_t id, int32_t type, int32_t parent, int32_t first, int32_t second,
                                   const Sample& sample)
{
    m_text.text(unsignedToString(id));
    m_text.character(' ');
    m_text.text(intToString(type));
    m_text.text("   ");
    m_text.text(intToString(parent));
    m_text.character(' ');
    m_text.text(intToString(first));
    m_text.character(' ');
    m_text.text(intToString(second));
    m_text.text("    ");
    for (float value : {sample.x, sample.y, sample.z}) {
        m_text.character(' ');
        m_text.text(floatToString(value, 2));
    }
    if (type == MaxSimPoint) {
        m_text.character(' ');
        m_text.text(floatToString(sample.diameter, 2));
    }
    m_text.endLine();
}

void MaxSimWriter::writeMaxSimBranch(const Branch* root)
{
    struct Pending {
        const Branch* branch;
        int32_t parentId;
    };
    std::vector<Pending> pending{{root, -1}};
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const Branch* branch = entry.branch;
        const std::vector<Sample>& samples = branch->m_samples;
        const uint32_t children = writtenChildren(branch);
        const uint32_t firstChildNodes = children > 0 ? m_subtreeNodes[branch->m_pFirstChild] : 0;
        // The end node of the branch: a branch point when it has children.
        auto writeEnd = [&](const Sample& sample, int32_t parent) {
            const uint32_t id = ++m_nLastId;
            writeMaxSimNode(id, children > 0 ? MaxSimBranchPoint : MaxSimPoint, parent,
                            children > 0 ? int32_t(id + 1) : -1, children == 2 ? int32_t(id + firstChildNodes + 1) : -1,
                            sample);
        };
        int32_t previous = entry.parentId;
        size_t firstOwn = 1;
        if (isRoot(branch)) {
            const uint32_t id = ++m_nLastId;
            const bool more = samples.size() > 1 || children > 0;
            writeMaxSimNode(id, MaxSimAxonStart, -1, more ? int32_t(id + 1) : -1, -1, samples.front());
            previous = int32_t(id);
            if (samples.size() == 1 && children == 2) {
                writeEnd(samples.front(), previous);
                previous = int32_t(m_nLastId);
            }
        } else if (samples.size() <= 1) {
            firstOwn = 0;
        }
        for (size_t i = firstOwn; i < samples.size(); ++i) {
            if (i + 1 == samples.size()) {
                writeEnd(samples[i], previous);
            } else {
                const uint32_t id = ++m_nLastId;
                writeMaxSimNode(id, MaxSimPoint, previous, int32_t(id + 1), -1, samples[i]);
            }
            previous = int32_t(m_nLastId);
        }
        const Branch* parent = branch->m_pParent;
        if (parent != nullptr && parent->m_pFirstChild == branch && branch->m_pNextSibling != nullptr)
            pending.push_back({branch->m_pNextSibling, entry.parentId});
        if (children > 0)
            pending.push_back({branch->m_pFirstChild, previous});
    }
}

bool MaxSimWriter::write(const MorphologyData& model)
{
    uint32_t total = 0;
    std::vector<const Branch*> roots;
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty())
            continue;
        roots.push_back(tree.m_pRoot);
        countMaxSimSubtree(tree.m_pRoot);
        total += m_subtreeNodes[tree.m_pRoot];
    }
    if (roots.size() != model.m_axons.size())
        exportWarning("An axon whose root has no sample is not written.");
    m_text.text(maxSimFirstLine);
    m_text.line(unsignedToString(total));
    for (size_t i = 0; i < roots.size(); ++i) {
        m_text.text("# axon: ");
        m_text.text(unsignedToString(uint32_t(i)));
        m_text.character(' ');
        m_text.text(unsignedToString(m_subtreeNodes[roots[i]]));
        m_text.endLine();
        writeMaxSimBranch(roots[i]);
    }
    // The counts written are those of the nodes in the file; where they differ from
    // the model's points (a third child left out, a forking lone root point written
    // twice), say so.
    const uint32_t expected = model.axonSampleCount();
    if (m_nLastId != expected)
        exportWarning(String(StringConcat5{"Sample count (", unsignedToString(m_nLastId), " is not as expected (",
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
