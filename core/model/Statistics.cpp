/*
 * Computes the statistics figures of a morphology. computeStatistics walks each dendrite and axon
 * tree once with measureTree, which sums the per-segment length, surface and volume from the
 * BranchData helpers and runs checkBranch on every branch as it is visited. It then gathers
 * per-soma figures and folds the trees and the somas into totals. Tree numbers and branch numbers
 * handed to the checks follow the order of m_trees and of the pre-order walk, so a warning's
 * numbers point back at the matching figures. The root-distance check runs only after every tree
 * is measured.
 */
#include "core/model/Statistics.h"

#include <cmath>

namespace quillmere {

namespace {

// Straight-line distance between the positions of two samples; diameters play no part.
float distanceBetween(const Sample& a, const Sample& b)
{
    float dx = b.x - a.x;
    float dy = b.y - a.y;
    float dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Follows the sibling chain from the first child, so a branch with no children gives 0.
// measureTree treats 0 as a terminal and 2 or more as a branch point.
int32_t countChildren(const Branch& branch)
{
    int32_t count = 0;
    for (const Branch* child = branch.m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
        ++count;
    return count;
}

// One pending branch of the pre-order walk, with what its ancestors add up to.
struct WalkEntry {
    const Branch* branch;
    // Summed length of every branch from the root down to this branch, not including this branch.
    float ancestorPathLength;
    // How many of those ancestors have two or more children; for a terminal this is its branching
    // order.
    int32_t ancestorBranchPoints;
};

// pending is the walk's work list, handed in so that a model of many small trees does
// not allocate one per tree.
TreeStatistics measureTree(const Tree& tree, int32_t treeNumber, std::vector<MorphologyWarning>& warnings,
                           std::vector<WalkEntry>& pending)
{
    TreeStatistics figures;
    int32_t sampleSum = 0;
    int32_t branchNumber = 0;
    const Branch* root = tree.m_pRoot;
    // The root's first sample is the origin for the physical distance of every terminal; a root
    // without samples leaves that figure at 0.
    const bool rootHasSample = root != nullptr && !root->m_samples.empty();
    const Sample rootStart = rootHasSample ? root->m_samples.front() : Sample();

    // The list is shared across trees, so anything left over must be dropped before the root is
    // pushed.
    pending.clear();
    if (root != nullptr)
        pending.push_back({root, 0.0f, 0});
    while (!pending.empty()) {
        // Taking from the back, with the sibling pushed before the first child, pops the child
        // first. Branches therefore come out in pre-order: the root, its first child, that child's
        // whole subtree, then the next sibling.
        const WalkEntry entry = pending.back();
        pending.pop_back();
        const Branch& branch = *entry.branch;

        // The sibling's subtree comes after this branch's own subtree.
        if (branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.ancestorPathLength, entry.ancestorBranchPoints});

        const int32_t children = countChildren(branch);
        const float length = branch.length();
        const float pathLength = entry.ancestorPathLength + length;

        ++figures.m_nBranches;
        if (children == 0)
            ++figures.m_nTerminals;
        if (children >= 2)
            ++figures.m_nBranchPoints;

        // Only terminals feed the maxima. E.g. a terminal below a two-child root and a two-child
        // middle branch has branching order 2.
        if (children == 0) {
            if (entry.ancestorBranchPoints > figures.m_nMaxBranchingOrder)
                figures.m_nMaxBranchingOrder = entry.ancestorBranchPoints;
            if (pathLength > figures.m_fMaxPathLength)
                figures.m_fMaxPathLength = pathLength;
            if (rootHasSample && !branch.m_samples.empty()) {
                float distance = distanceBetween(rootStart, branch.m_samples.back());
                if (distance > figures.m_fMaxPhysicalDistance)
                    figures.m_fMaxPhysicalDistance = distance;
            }
        }

        figures.m_fLength += length;
        // Each child starts on its parent's end sample, so only size minus one new samples are
        // counted; the root's start is added back after the loop. E.g. a root of 3 samples and two
        // children of 4 give 2+3+3, plus 1, = 9.
        sampleSum += int32_t(branch.m_samples.size()) - 1;
        figures.m_fVolume = branch.volume() + figures.m_fVolume;
        figures.m_fSurfaceArea = branch.surfaceArea() + figures.m_fSurfaceArea;
        figures.m_nMarkers += int32_t(branch.markerCount());
        figures.m_nSpines += int32_t(branch.m_spines.size());

        float maxDiameter = branch.maxDiameter();
        if (maxDiameter > figures.m_fMaxDiameter)
            figures.m_fMaxDiameter = maxDiameter;
        float minDiameter = branch.minDiameter();
        if (minDiameter < figures.m_fMinDiameter)
            figures.m_fMinDiameter = minDiameter;

        // branchNumber counts in pop order, so it is the branch's pre-order position that the
        // warning records.
        checkBranch(branch, treeNumber, branchNumber, warnings);
        ++branchNumber;

        // Children inherit this branch's path length, and one more branch point only when this
        // branch has two or more children.
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, pathLength,
                               entry.ancestorBranchPoints + (children >= 2 ? 1 : 0)});
    }
    // With no root the loop never runs, and the count is still 1.
    figures.m_nSamples = sampleSum + 1;
    return figures;
}

// The figure of each pair of neighbouring samples, summed into a float as each is added.
template <typename SegmentFigure>
float sumOverSegments(const BranchData& data, SegmentFigure figure)
{
    const SampleVector& samples = data.m_samples;
    float sum = 0.0f;
    // Starting at 1 makes fewer than two samples sum to 0.
    for (size_t i = 1; i < samples.size(); ++i)
        sum += figure(samples[i - 1], samples[i]);
    return sum;
}

} // namespace

float BranchData::length() const
{
    return sumOverSegments(*this, [](const Sample& a, const Sample& b) { return distanceBetween(a, b); });
}

float BranchData::surfaceArea() const
{
    // Segment length times pi/2 times the sum of the end diameters. E.g. length 2 with diameters 1
    // and 3 gives 2 × 1.5707963 × 4 ≈ 12.57.
    return sumOverSegments(*this, [](const Sample& a, const Sample& b) {
        float length = distanceBetween(a, b);
        float diameters = a.diameter + b.diameter;
        return double(length) * 1.5707963 * double(diameters);
    });
}

float BranchData::volume() const
{
    // Frustum volume from the diameters. E.g. length 2 with diameters 1 and 3: squares = 1 + 9 + 3
    // = 13, and 2 × 3.1415925 × 13 / 12 ≈ 6.81.
    return sumOverSegments(*this, [](const Sample& a, const Sample& b) {
        float length = distanceBetween(a, b);
        float d1 = a.diameter;
        float d2 = b.diameter;
        float squares = d1 * d1 + d2 * d2 + d1 * d2;
        return double(length) * 3.1415925 * double(squares) / 12.0;
    });
}

uint32_t BranchData::markerCount() const
{
    return countMarkers(m_markers);
}

float BranchData::maxDiameter() const
{
    // The first sample sets the value whatever its size; an empty branch returns 0.
    float largest = 0.0f;
    bool any = false;
    for (const Sample& sample : m_samples) {
        if (!any || sample.diameter > largest)
            largest = sample.diameter;
        any = true;
    }
    return largest;
}

float BranchData::minDiameter() const
{
    // An empty branch returns noMinimumDiameter, which then never wins the minimum comparisons in
    // measureTree or the totals.
    float smallest = noMinimumDiameter;
    for (const Sample& sample : m_samples) {
        if (sample.diameter < smallest)
            smallest = sample.diameter;
    }
    return smallest;
}

// Assigning a fresh object empties both vectors and returns every figure, the minimum diameters
// included, to its default.
void MorphologyStatistics::reset()
{
    *this = MorphologyStatistics();
}

void computeStatistics(const MorphologyData& model, MorphologyStatistics& statistics,
                       std::vector<MorphologyWarning>& warnings)
{
    // Both outputs are replaced, not added to.
    statistics.reset();
    warnings.clear();

    statistics.m_trees.reserve(model.m_dendrites.size() + model.m_axons.size());
    statistics.m_somas.reserve(model.m_somas.size());
    // One work list serves every tree; measureTree clears it at each start.
    std::vector<WalkEntry> pending;
    // Numbers run on from the dendrites into the axons, matching the order of m_trees and of
    // checkTreeRoots.
    int32_t treeNumber = 0;
    for (const Tree& tree : model.m_dendrites)
        statistics.m_trees.push_back(measureTree(tree, treeNumber++, warnings, pending));
    for (const Tree& tree : model.m_axons)
        statistics.m_trees.push_back(measureTree(tree, treeNumber++, warnings, pending));

    for (const Soma& soma : model.m_somas) {
        SomaStatistics figures;
        figures.m_nSamples = int32_t(soma.m_samples.size());
        figures.m_nMarkers = int32_t(soma.markerCount());
        figures.m_nSpines = int32_t(soma.m_spines.size());
        figures.m_fLength = soma.length();
        figures.m_fMaxDiameter = soma.maxDiameter();
        figures.m_fMinDiameter = soma.minDiameter();
        statistics.m_somas.push_back(figures);
    }

    statistics.m_nAxons = int32_t(model.m_axons.size());
    statistics.m_nDendrites = int32_t(model.m_dendrites.size());
    statistics.m_nSomas = int32_t(model.m_somas.size());
    statistics.m_nGlobalMarkers = int32_t(model.m_global.markerCount());
    statistics.m_nGlobalSpines = int32_t(model.m_global.m_spines.size());

    // Totals start from the defaults set by reset. With no trees the minimum stays
    // noMinimumDiameter and the maxima stay 0.
    TreeStatistics& totals = statistics.m_treeTotals;
    for (const TreeStatistics& tree : statistics.m_trees) {
        totals.m_nBranches += tree.m_nBranches;
        totals.m_nBranchPoints += tree.m_nBranchPoints;
        totals.m_nTerminals += tree.m_nTerminals;
        totals.m_nSamples += tree.m_nSamples;
        totals.m_nMarkers += tree.m_nMarkers;
        totals.m_nSpines += tree.m_nSpines;
        totals.m_fLength += tree.m_fLength;
        totals.m_fSurfaceArea += tree.m_fSurfaceArea;
        totals.m_fVolume += tree.m_fVolume;
        if (tree.m_nMaxBranchingOrder > totals.m_nMaxBranchingOrder)
            totals.m_nMaxBranchingOrder = tree.m_nMaxBranchingOrder;
        if (tree.m_fMaxPathLength > totals.m_fMaxPathLength)
            totals.m_fMaxPathLength = tree.m_fMaxPathLength;
        if (tree.m_fMaxPhysicalDistance > totals.m_fMaxPhysicalDistance)
            totals.m_fMaxPhysicalDistance = tree.m_fMaxPhysicalDistance;
        if (tree.m_fMaxDiameter > totals.m_fMaxDiameter)
            totals.m_fMaxDiameter = tree.m_fMaxDiameter;
        if (tree.m_fMinDiameter < totals.m_fMinDiameter)
            totals.m_fMinDiameter = tree.m_fMinDiameter;
    }
    // The soma totals follow the same rule: sums for counts and length, extremes for diameters.
    for (const SomaStatistics& soma : statistics.m_somas) {
        statistics.m_nSomaSamples += soma.m_nSamples;
        statistics.m_nSomaMarkers += soma.m_nMarkers;
        statistics.m_nSomaSpines += soma.m_nSpines;
        statistics.m_fSomaLength += soma.m_fLength;
        if (soma.m_fMaxDiameter > statistics.m_fSomaMaxDiameter)
            statistics.m_fSomaMaxDiameter = soma.m_fMaxDiameter;
        if (soma.m_fMinDiameter < statistics.m_fSomaMinDiameter)
            statistics.m_fSomaMinDiameter = soma.m_fMinDiameter;
    }

    // Runs last, so its TreeRootTooDistant entries come after all branch warnings.
    checkTreeRoots(model, warnings);
}

} // namespace quillmere
