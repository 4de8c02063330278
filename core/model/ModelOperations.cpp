// Operations over a whole MorphologyData: the readers' clean-up, the planar layout
// of length-only data, scaling, counts and removals. Every walk over a branch tree
// is iterative (an explicit pending list) so that neither a long chain nor a branch
// with very many children can exhaust the stack; the visiting order is the
// recursive one: a branch, its first child's subtree, then its next sibling's.

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quillmere {

namespace {

// Calls visit(branch pointer) for every branch of every tree, tree by tree in pre-order.
template <typename Visit>
void forEachTreeBranch(const TreeList& trees, Visit visit)
{
    for (const Tree& tree : trees)
        forEachBranch(tree.m_pRoot, [&](const Branch& branch) { visit(&branch); });
}

template <typename Visit>
void forEachTreeBranch(TreeList& trees, Visit visit)
{
    for (Tree& tree : trees)
        forEachBranch(tree.m_pRoot, [&](Branch& branch) { visit(&branch); });
}

// A value the factor would carry past the largest float stays the largest float of its
// sign: a unit conversion must not make an infinity of a number the file held.
float scaledValue(float value, float factor)
{
    // Only an overflow of finite inputs is clamped: 3e38 times 10 gives FLT_MAX, while an infinite
    // value or factor, or a NaN, passes through as it is.
    const float result = value * factor;
    if (std::isinf(result) && std::isfinite(value) && std::isfinite(factor))
        return std::copysign(FLT_MAX, result);
    return result;
}

// Serves any point type with x, y, z and diameter fields; the diameter takes its own factor fd.
template <class Point>
void scalePoint(Point& point, float fx, float fy, float fz, float fd)
{
    point.x = scaledValue(point.x, fx);
    point.y = scaledValue(point.y, fy);
    point.z = scaledValue(point.z, fz);
    point.diameter = scaledValue(point.diameter, fd);
}

// Samples, every marker of every marker list, and spines all scale with the same four factors.
void scaleData(BranchData& data, float fx, float fy, float fz, float fd)
{
    for (Sample& sample : data.m_samples)
        scalePoint(sample, fx, fy, fz, fd);
    for (auto& entry : data.m_markers) {
        for (Marker& marker : entry.second)
            scalePoint(marker, fx, fy, fz, fd);
    }
    for (Spine& spine : data.m_spines)
        scalePoint(spine, fx, fy, fz, fd);
}

float degreesToRadians(float degrees)
{
    return degrees * 3.1415925f / 180.0f;
}

// Lays out one tree from its root. Each pending item is a branch with its start point,
// angle, fan step and child spread: what the recursive layout passes down.
void layOutTree(Branch* root, float startX, float startY, float startZ, float angle, float step, float spread)
{
    // Each item carries its own start point, so the order in which items are popped does not
    // change the coordinates.
    struct Pending {
        Branch* branch;
        float x, y, z;
        float angle;
        float step;
    };
    std::vector<Pending> pending;
    if (root)
        pending.push_back({root, startX, startY, startZ, angle, step});
    while (!pending.empty()) {
        Pending item = pending.back();
        pending.pop_back();
        Branch* branch = item.branch;
        SampleVector& samples = branch->m_samples;
        float radians = degreesToRadians(item.angle);
        float cosine = float(std::cos(double(radians)));
        float sine = float(std::sin(double(radians)));
        // A branch without samples hands its start point on to its children.
        float endX = item.x, endY = item.y, endZ = item.z;
        // Length-only data holds each sample's length from the previous one in x; the first
        // sample's value is replaced by the start point.
        if (!samples.empty()) {
            samples[0].x = item.x;
            samples[0].y = item.y;
            samples[0].z = item.z;
            // Each sample steps its length along the branch's angle in the xy plane; z is carried
            // over from the previous sample.
            for (size_t k = 1; k < samples.size(); ++k) {
                float length = samples[k].x;
                samples[k].x = samples[k - 1].x + length * cosine;
                samples[k].y = samples[k - 1].y + length * sine;
                samples[k].z = samples[k - 1].z + length * 0.0f;
            }
            endX = samples.back().x;
            endY = samples.back().y;
            endZ = samples.back().z;
        }
        // A sibling starts where this branch started, and takes an angle one fan step lower.
        if (branch->m_pNextSibling)
            pending.push_back({branch->m_pNextSibling, item.x, item.y, item.z, item.angle - item.step, item.step});
        if (branch->m_pFirstChild) {
            // The children fan around this branch's own angle over the whole spread; the first
            // child takes the highest angle, and each sibling steps down through the push above.
            Fan fan = computeFan(branch->childCount(), item.angle, spread);
            pending.push_back({branch->m_pFirstChild, endX, endY, endZ, fan.firstAngle, fan.step});
        }
    }
}

void layOutTrees(TreeList& trees, bool apicalGroup, bool dendrites, float radius, float centre,
                 float width, float childSpread)
{
    // For axons every tree counts; for dendrites only the trees whose apical type matches the
    // group count. The second loop skips the same trees, so the fan has one slot per tree laid
    // out.
    uint32_t count = 0;
    for (const Tree& tree : trees) {
        if (!dendrites || (tree.m_nType == TreeApical) == apicalGroup)
            ++count;
    }
    Fan fan = computeFan(count, centre, width);
    float angle = fan.firstAngle;
    for (Tree& tree : trees) {
        if (dendrites && (tree.m_nType == TreeApical) != apicalGroup)
            continue;
        float radians = degreesToRadians(angle);
        // Each tree starts on a circle of the soma radius at its fan angle and grows outward along
        // that angle; a step of 0 puts any sibling of the root on the same angle.
        float x = radius * float(std::cos(double(radians)));
        float y = radius * float(std::sin(double(radians)));
        layOutTree(tree.m_pRoot, x, y, 0.0f, angle, 0.0f, childSpread);
        angle -= fan.step;
    }
}

uint32_t ownSamples(const Branch* branch)
{
    // Wraps to -1 for a branch without samples, as the counts are defined.
    return uint32_t(branch->m_samples.size()) - 1u;
}

// One point per tree for its root's first sample, plus each branch's samples after its first. A
// root of 3 samples with two 2-sample children gives 1 + 2 + 1 + 1 = 5.
uint32_t treeSampleCount(const TreeList& trees)
{
    uint32_t count = uint32_t(trees.size());
    forEachTreeBranch(trees, [&](const Branch* branch) { count += ownSamples(branch); });
    return count;
}

uint32_t treeEdgeCount(const TreeList& trees)
{
    uint32_t count = uint32_t(trees.size());
    forEachTreeBranch(trees, [&](const Branch* branch) {
        // Per branch, twice its samples plus its children less 3, and per tree 1 more; a lone
        // two-sample branch gives 1 + 4 + 0 - 3 = 2. A term below zero wraps, and the unsigned sum
        // still comes out right as long as the total is not negative.
        count += 2u * uint32_t(branch->m_samples.size()) + branch->childCount() - 3u;
    });
    return count;
}

uint32_t treeMarkerCount(const TreeList& trees)
{
    uint32_t count = 0;
    forEachTreeBranch(trees, [&](const Branch* branch) { count += branch->markerCount(); });
    return count;
}

uint32_t treeSpineCount(const TreeList& trees)
{
    uint32_t count = 0;
    forEachTreeBranch(trees, [&](const Branch* branch) { count += uint32_t(branch->m_spines.size()); });
    return count;
}

uint32_t treeBranchCount(const TreeList& trees)
{
    uint32_t count = 0;
    forEachTreeBranch(trees, [&](const Branch*) { ++count; });
    return count;
}

} // namespace

// Three children at centre 0 over width 60 get firstAngle 30 and step 30, that is 30, 0 and -30.
// One child, or none, goes straight at the centre with step 0.
Fan computeFan(uint32_t count, float centre, float width)
{
    Fan fan;
    if (count > 1) {
        fan.firstAngle = centre + width / 2.0f;
        fan.step = width / float(count - 1);
    } else {
        fan.firstAngle = centre;
        fan.step = 0.0f;
    }
    return fan;
}

void mergeChildIntoBranch(Branch* parent, const Branch* child)
{
    const size_t parentCount = parent->m_samples.size();
    // The child's first sample repeats the parent's last one; a parent without samples
    // has nothing to repeat, so it takes all of the child's samples and its spine
    // indices stay as they are.
    const size_t skipped = parentCount == 0 ? 0 : 1;
    // Child index k lands at parent index parentCount - 1 + k. With 4 parent samples, a child
    // spine at 2 moves to 5, and one at 0 points at the shared sample 3.
    const uint32_t shift = parentCount == 0 ? 0u : uint32_t(parentCount - 1);
    if (child->m_samples.size() > skipped)
        parent->m_samples.insert(parent->m_samples.end(), child->m_samples.begin() + skipped, child->m_samples.end());
    for (Spine spine : child->m_spines) {
        spine.sampleIndex += shift;
        parent->m_spines.push_back(spine);
    }
    for (const auto& entry : child->m_markers) {
        // operator[] creates the parent's list for a key it did not have; lists with the same key
        // are joined, the parent's entries first.
        std::vector<Marker>& markers = parent->m_markers[entry.first];
        markers.insert(markers.end(), entry.second.begin(), entry.second.end());
    }
}

void mergeUnaryBranchesBelow(Branch* start, std::vector<Branch*>& pending)
{
    // The caller's vector is reused so that its capacity carries over; the start's siblings are
    // walked too.
    pending.clear();
    if (start)
        pending.push_back(start);
    while (!pending.empty()) {
        Branch* branch = pending.back();
        pending.pop_back();
        // Absorbs children only while there is exactly one, so a chain of single children
        // collapses into this branch until it has none, or two or more.
        while (branch->m_pFirstChild && !branch->m_pFirstChild->m_pNextSibling) {
            Branch* child = branch->m_pFirstChild;
            mergeChildIntoBranch(branch, child);
            // The child had no sibling, so its children become the whole child list; they are
            // reparented before the child is deleted.
            branch->m_pFirstChild = child->m_pFirstChild;
            for (Branch* grandchild = child->m_pFirstChild; grandchild; grandchild = grandchild->m_pNextSibling)
                grandchild->m_pParent = branch;
            delete child;
        }
        if (branch->m_pNextSibling)
            pending.push_back(branch->m_pNextSibling);
        if (branch->m_pFirstChild)
            pending.push_back(branch->m_pFirstChild);
    }
}

// Works in place: A, B, C becomes C, B, A. Parent links stay as they are, since every child keeps
// the same parent.
void reverseChildren(Branch* branch)
{
    Branch* reversed = nullptr;
    Branch* child = branch->m_pFirstChild;
    while (child) {
        Branch* next = child->m_pNextSibling;
        child->m_pNextSibling = reversed;
        reversed = child;
        child = next;
    }
    branch->m_pFirstChild = reversed;
}

void reverseChildrenBelow(Branch* start)
{
    // Post-order: first child's subtree, next sibling's subtree, then the branch. Each
    // pending item is visited twice; the second time its children are reversed.
    struct Pending {
        Branch* branch;
        bool expanded;
    };
    std::vector<Pending> pending;
    if (start)
        pending.push_back({start, false});
    while (!pending.empty()) {
        // top points into the vector, so expanded is set before the pushes, which can reallocate
        // it.
        Pending& top = pending.back();
        Branch* branch = top.branch;
        if (top.expanded) {
            pending.pop_back();
            // The children's sibling links were all read when they were expanded, since this entry
            // sits below theirs on the stack.
            if (branch->m_pFirstChild)
                reverseChildren(branch);
            continue;
        }
        top.expanded = true;
        if (branch->m_pNextSibling)
            pending.push_back({branch->m_pNextSibling, false});
        if (branch->m_pFirstChild)
            pending.push_back({branch->m_pFirstChild, false});
    }
}

void MorphologyData::mergeUnaryBranches()
{
    std::vector<Branch*> pending;
    for (Tree& tree : m_dendrites)
        mergeUnaryBranchesBelow(tree.m_pRoot, pending);
    for (Tree& tree : m_axons)
        mergeUnaryBranchesBelow(tree.m_pRoot, pending);
}

void MorphologyData::duplicateLoneRootSamples()
{
    auto duplicate = [](Tree& tree) {
        Branch* root = tree.m_pRoot;
        // Only a childless root with exactly one sample gets a second, identical sample; any other
        // root is left as is.
        if (root && !root->m_pFirstChild && root->m_samples.size() == 1) {
            Sample copy = root->m_samples[0];
            root->m_samples.push_back(copy);
        }
    };
    for (Tree& tree : m_axons)
        duplicate(tree);
    for (Tree& tree : m_dendrites)
        duplicate(tree);
}

void MorphologyData::convertLengthsToCoordinates(const float angles[LayoutAngleCount])
{
    float radius = 0.0f;
    // Trees start on a circle of half the first soma's first diameter; without a soma sample they
    // all start at the origin.
    if (!m_somas.empty() && !m_somas.front().m_samples.empty())
        radius = m_somas.front().m_samples.front().diameter / 2.0f;
    // Basal dendrites, apical dendrites and axons each get their own fan; axon trees are fanned
    // whatever their type.
    layOutTrees(m_dendrites, false, true, radius, angles[BasalFanCentre], angles[BasalFanSpread],
                angles[BasalChildSpread]);
    layOutTrees(m_dendrites, true, true, radius, angles[ApicalFanCentre], angles[ApicalFanSpread],
                angles[ApicalChildSpread]);
    layOutTrees(m_axons, false, false, radius, angles[AxonFanCentre], angles[AxonFanSpread],
                angles[AxonChildSpread]);
}

void MorphologyData::convertLengthsToCoordinates(const ImportOptions& options)
{
    float angles[LayoutAngleCount];
    options.layoutAngles(angles);
    convertLengthsToCoordinates(angles);
}

void MorphologyData::scale(float fx, float fy, float fz, float fd)
{
    // A child's first sample and its parent's last are separate copies that are scaled alike, so
    // they stay equal.
    scaleData(m_global, fx, fy, fz, fd);
    for (Soma& soma : m_somas)
        scaleData(soma, fx, fy, fz, fd);
    forEachTreeBranch(m_dendrites, [&](Branch* branch) { scaleData(*branch, fx, fy, fz, fd); });
    forEachTreeBranch(m_axons, [&](Branch* branch) { scaleData(*branch, fx, fy, fz, fd); });
}

void MorphologyData::reverseChildOrder()
{
    for (Tree& tree : m_axons)
        reverseChildrenBelow(tree.m_pRoot);
    for (Tree& tree : m_dendrites)
        reverseChildrenBelow(tree.m_pRoot);
}

Sample MorphologyData::somaCentroid() const
{
    // The mean of x, y, z and diameter: soma samples at x 0 and x 2 give x 1.
    Sample sum;
    uint32_t count = 0;
    auto add = [&](const Sample& sample) {
        sum.x += sample.x;
        sum.y += sample.y;
        sum.z += sample.z;
        sum.diameter += sample.diameter;
        ++count;
    };
    for (const Soma& soma : m_somas)
        for (const Sample& sample : soma.m_samples)
            add(sample);
    // Without any soma sample, the first sample of each tree's root is used instead; with neither,
    // the result is a default Sample.
    if (count == 0) {
        for (const Tree& tree : m_axons)
            if (tree.m_pRoot && !tree.m_pRoot->m_samples.empty())
                add(tree.m_pRoot->m_samples.front());
        for (const Tree& tree : m_dendrites)
            if (tree.m_pRoot && !tree.m_pRoot->m_samples.empty())
                add(tree.m_pRoot->m_samples.front());
    }
    if (count == 0)
        return Sample();
    float reciprocal = 1.0f / float(count);
    Sample mean;
    mean.x = sum.x * reciprocal;
    mean.y = sum.y * reciprocal;
    mean.z = sum.z * reciprocal;
    mean.diameter = sum.diameter * reciprocal;
    return mean;
}

uint32_t MorphologyData::somaMarkerCount() const
{
    uint32_t count = 0;
    for (const Soma& soma : m_somas)
        count += soma.markerCount();
    return count;
}

uint32_t MorphologyData::dendriteMarkerCount() const
{
    return treeMarkerCount(m_dendrites);
}

uint32_t MorphologyData::axonMarkerCount() const
{
    return treeMarkerCount(m_axons);
}

uint32_t MorphologyData::globalMarkerCount() const
{
    return m_global.markerCount();
}

uint32_t MorphologyData::markerCount() const
{
    return somaMarkerCount() + dendriteMarkerCount() + axonMarkerCount() + globalMarkerCount();
}

uint32_t MorphologyData::somaSpineCount() const
{
    uint32_t count = 0;
    for (const Soma& soma : m_somas)
        count += uint32_t(soma.m_spines.size());
    return count;
}

uint32_t MorphologyData::dendriteSpineCount() const
{
    return treeSpineCount(m_dendrites);
}

uint32_t MorphologyData::axonSpineCount() const
{
    return treeSpineCount(m_axons);
}

uint32_t MorphologyData::globalSpineCount() const
{
    return uint32_t(m_global.m_spines.size());
}

uint32_t MorphologyData::spineCount() const
{
    // Only dendrite, axon and global spines are summed; hasSpines follows this sum.
    return dendriteSpineCount() + axonSpineCount() + globalSpineCount();
}

bool MorphologyData::hasSpines() const
{
    return spineCount() != 0;
}

int32_t MorphologyData::deepestBranchLevel() const
{
    // Roots are level 0 and each child one deeper: root, child, grandchild gives 2, and no trees
    // gives 0.
    int32_t deepest = 0;
    std::vector<std::pair<const Branch*, int32_t>> pending;
    for (const TreeList* trees : {&m_axons, &m_dendrites}) {
        for (const Tree& tree : *trees) {
            if (tree.m_pRoot)
                pending.push_back({tree.m_pRoot, 0});
        }
    }
    while (!pending.empty()) {
        auto [branch, level] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling)
            pending.push_back({child, level + 1});
    }
    return deepest;
}

bool MorphologyData::hasOnlyBifurcations() const
{
    // True when no branch has three or more children, and also for a model without trees.
    bool onlyBifurcations = true;
    auto check = [&](const Branch* branch) {
        if (branch->m_pFirstChild && branch->m_pFirstChild->m_pNextSibling &&
            branch->m_pFirstChild->m_pNextSibling->m_pNextSibling)
            onlyBifurcations = false;
    };
    forEachTreeBranch(m_dendrites, check);
    forEachTreeBranch(m_axons, check);
    return onlyBifurcations;
}

uint32_t MorphologyData::dendriteSampleCount() const
{
    return treeSampleCount(m_dendrites);
}

uint32_t MorphologyData::axonSampleCount() const
{
    return treeSampleCount(m_axons);
}

uint32_t MorphologyData::countTreeSamples(const Branch* root)
{
    // The same sum as treeSampleCount for one tree; a null root still counts 1, and a root without
    // samples wraps back to 0.
    uint32_t count = 1;
    if (!root)
        return count;
    count += ownSamples(root);
    forEachBranch(root->m_pFirstChild, [&](const Branch& branch) { count += ownSamples(&branch); });
    return count;
}

uint32_t MorphologyData::countTreePoints(const Branch& root)
{
    // Unlike ownSamples, a branch without samples counts 0 here, so a tree of only empty branches
    // counts its one root point.
    auto afterFirst = [](const Branch& branch) {
        return branch.m_samples.empty() ? 0u : uint32_t(branch.m_samples.size()) - 1u;
    };
    uint32_t count = 1 + afterFirst(root);
    forEachBranch(root.m_pFirstChild, [&](const Branch& branch) { count += afterFirst(branch); });
    return count;
}

uint32_t MorphologyData::countPoints() const
{
    uint32_t count = 0;
    // Each soma adds its samples less one, and an empty soma takes one away; each tree adds one
    // for its root.
    for (const Soma& soma : m_somas)
        count += uint32_t(soma.m_samples.size()) - 1u;
    count += uint32_t(m_dendrites.size()) + uint32_t(m_axons.size());
    auto add = [&](const Branch* branch) { count += ownSamples(branch); };
    forEachTreeBranch(m_dendrites, add);
    forEachTreeBranch(m_axons, add);
    return count;
}

uint32_t MorphologyData::dendriteEdgeCount() const
{
    return treeEdgeCount(m_dendrites);
}

uint32_t MorphologyData::axonEdgeCount() const
{
    return treeEdgeCount(m_axons);
}

void MorphologyData::countDendriteBranches(uint32_t& counter) const
{
    counter += treeBranchCount(m_dendrites);
}

void MorphologyData::countAxonBranches(uint32_t& counter) const
{
    counter += treeBranchCount(m_axons);
}

void MorphologyData::removeAllMarkers()
{
    m_global.m_markers.clear();
    for (Soma& soma : m_somas)
        soma.m_markers.clear();
    forEachTreeBranch(m_dendrites, [](Branch* branch) { branch->m_markers.clear(); });
    forEachTreeBranch(m_axons, [](Branch* branch) { branch->m_markers.clear(); });
}

void MorphologyData::removeAllSpines()
{
    // Global and branch spines are cleared here; soma spines are kept.
    m_global.m_spines.clear();
    forEachTreeBranch(m_dendrites, [](Branch* branch) { branch->m_spines.clear(); });
    forEachTreeBranch(m_axons, [](Branch* branch) { branch->m_spines.clear(); });
}


namespace {

// Links the branch tree as the last child of the parent.
void appendChild(Branch* parent, Branch* child)
{
    // The child's own subtree stays linked below it; its sibling link is cleared so that it ends
    // the list.
    child->m_pParent = parent;
    child->m_pNextSibling = nullptr;
    if (Branch* last = parent->lastChild())
        last->m_pNextSibling = child;
    else
        parent->m_pFirstChild = child;
}

// The branch's samples from the first to the given one, last first, with their spines.
BranchData reversedPart(const BranchData& data, size_t last)
{
    BranchData part;
    part.m_nEndingType = data.m_nEndingType;
    if (data.m_samples.empty())
        return part;
    // last is clamped to the final sample, so a caller can pass size() to reverse the whole
    // branch. Markers are left to the callers.
    last = std::min(last, data.m_samples.size() - 1);
    // The last + 1 samples, read backwards from rend(): for a, b, c, d and last 2 the part is c,
    // b, a.
    part.m_samples.assign(data.m_samples.rend() - std::ptrdiff_t(last + 1), data.m_samples.rend());
    for (Spine spine : data.m_spines) {
        if (spine.sampleIndex <= last) {
            // Spines past last are dropped; index i becomes last - i, so with last 2 a spine at 0
            // moves to 2.
            spine.sampleIndex = uint32_t(last - spine.sampleIndex);
            part.m_spines.push_back(spine);
        }
    }
    return part;
}

} // namespace

Branch* rerootedBranchTree(const Branch* root, const Branch* at, size_t sample)
{
    // A plain copy is returned when there is nothing to move: no tree, no branch, a sample out of
    // range, or a point that is already the root's start.
    if (root == nullptr || at == nullptr || sample >= at->m_samples.size() || (at == root && sample == 0))
        return copyBranchTree(root);
    std::vector<const Branch*> path; // from the branch up to the root
    for (const Branch* branch = at; branch != nullptr; branch = branch->m_pParent) {
        path.push_back(branch);
        if (branch == root)
            break;
    }
    // When the branch is not below the root, the result is a plain copy as well.
    if (path.back() != root)
        return copyBranchTree(root);

    Branch* upstream = nullptr;
    std::vector<Branch*> beyond;
    try {
        // Reserved for the most pieces either case below pushes, so no push_back reallocates and
        // throws while a new branch is held only by a raw pointer.
        beyond.reserve(1 + at->childCount());
        // The new tree's first branch runs from the chosen sample back to at's start, and takes
        // all of at's markers.
        BranchData first = reversedPart(*at, sample);
        first.m_markers = at->m_markers;
        upstream = new Branch(first);
        // Up the way: a branch whose only child is the one below goes on in the same
        // branch; the other children of a branch fork where the one below started.
        Branch* current = upstream;
        for (size_t j = 1; j < path.size(); ++j) {
            const Branch* above = path[j];
            const Branch* below = path[j - 1];
            BranchData part = reversedPart(*above, above->m_samples.size());
            part.m_markers = above->m_markers;
            // When below is not the only child, its siblings fork from current's end, where below
            // started, beside the reversed branch above.
            const bool forks = above->m_pFirstChild != below || below->m_pNextSibling != nullptr;
            if (!forks) {
                // A temporary, whose samples, spines and markers mergeChildIntoBranch copies into
                // current, dropping its first sample when current has samples.
                const Branch next(part);
                mergeChildIntoBranch(current, &next);
                continue;
            }
            Branch* next = new Branch(part);
            appendChild(current, next);
            for (const Branch* child = above->m_pFirstChild; child != nullptr; child = child->m_pNextSibling) {
                if (child != below)
                    appendChild(current, copyBranchTree(child));
            }
            current = next;
        }
        // Samples after the chosen one stay forward in a branch that starts at that sample and
        // keeps at's children; a spine at the sample itself went upstream.
        if (sample + 1 < at->m_samples.size()) {
            BranchData rest;
            rest.m_nEndingType = at->m_nEndingType;
            rest.m_samples.assign(at->m_samples.begin() + std::ptrdiff_t(sample), at->m_samples.end());
            for (Spine spine : at->m_spines) {
                if (spine.sampleIndex > sample) {
                    // With sample 2, a spine at 4 moves to 2 in the rest, which starts at sample
                    // 2.
                    spine.sampleIndex -= uint32_t(sample);
                    rest.m_spines.push_back(spine);
                }
            }
            beyond.push_back(new Branch(rest));
            for (const Branch* child = at->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
                appendChild(beyond.front(), copyBranchTree(child));
        } else {
            for (const Branch* child = at->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
                beyond.push_back(copyBranchTree(child));
        }
        // The last sample of a branch without children: the upstream part already starts at the
        // point and is the whole tree.
        if (beyond.empty())
            return upstream;
        // Otherwise the root is a one-sample branch at the point, with upstream as its first
        // child; sample 2 of a five-sample root gives children 2,1,0 and 2,3,4, the latter holding
        // the old children.
        BranchData start;
        start.m_samples.push_back(at->m_samples[sample]);
        Branch* newRoot = new Branch(start);
        appendChild(newRoot, upstream);
        upstream = nullptr;
        for (Branch* piece : beyond)
            appendChild(newRoot, piece);
        return newRoot;
    } catch (...) {
        // upstream's subtree holds every branch linked so far; pieces already linked under a
        // parent are left to it, and only loose ones are deleted.
        deleteBranchSubtree(upstream);
        for (Branch* piece : beyond)
            if (piece->m_pParent == nullptr)
                deleteBranchSubtree(piece);
        throw;
    }
}

} // namespace quillmere
