/*
 * Runs the shape checks made while statistics are computed. checkBranch tests one branch's child
 * count, its join to its parent, the diameter and spacing of each sample, and its markers.
 * checkTreeRoots compares each tree's start with the mean soma position. Both only append
 * MorphologyWarning entries through raise, which records the code, tree, branch and sample index
 * together with a copy of the offending sample.
 */
#include "core/model/Warnings.h"

#include <cmath>

namespace quillmere {

namespace {

void raise(std::vector<MorphologyWarning>& warnings, int32_t code, int32_t tree, int32_t branch, int32_t index,
           const Sample& sample)
{
    MorphologyWarning warning;
    warning.m_nCode = code;
    warning.m_nTree = tree;
    warning.m_nBranch = branch;
    warning.m_nSample = index;
    warning.m_sample = sample;
    warnings.push_back(warning);
}

int32_t countChildren(const Branch& branch)
{
    int32_t count = 0;
    for (const Branch* child = branch.m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
        ++count;
    return count;
}

float sampleDistance(const Sample& a, const Sample& b)
{
    float dx = b.x - a.x;
    float dy = b.y - a.y;
    float dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

void checkBranch(const Branch& branch, int32_t treeNumber, int32_t branchNumber,
                 std::vector<MorphologyWarning>& warnings)
{
    const SampleVector& samples = branch.m_samples;
    const size_t sampleCount = samples.size();
    // A branch with fewer than two samples gets only this one warning and skips every later check.
    if (sampleCount == 0) {
        raise(warnings, BranchWithNoSamples, treeNumber, branchNumber, 0, Sample());
        return;
    }
    if (sampleCount == 1) {
        raise(warnings, BranchWithOneSample, treeNumber, branchNumber, 0, samples[0]);
        return;
    }
    const int32_t lastIndex = int32_t(sampleCount - 1);
    const Sample& first = samples.front();
    const Sample& last = samples.back();

    // The chain is exclusive: two children raise nothing, and the terminal diameter test runs only
    // when there are no children. These warnings carry the index of the last sample.
    const int32_t children = countChildren(branch);
    if (children == 1)
        raise(warnings, UnaryBranchPoint, treeNumber, branchNumber, lastIndex, last);
    else if (children == 3)
        raise(warnings, TrinaryBranchPoint, treeNumber, branchNumber, lastIndex, last);
    else if (children > 3)
        raise(warnings, NaryBranchPoint, treeNumber, branchNumber, lastIndex, last);
    else if (children == 0 && double(last.diameter) > 100.0)
        raise(warnings, TerminalDiameterTooBig, treeNumber, branchNumber, lastIndex, last);

    // A parent without samples has no end to compare with.
    const Branch* parent = branch.m_pParent;
    if (parent != nullptr && !parent->m_samples.empty()) {
        const Sample& parentLast = parent->m_samples.back();
        // Positions must match exactly, so any float difference counts as disjoint.
        if (first.x != parentLast.x || first.y != parentLast.y || first.z != parentLast.z)
            raise(warnings, ChildDisjoint, treeNumber, branchNumber, 0, first);
        // E.g. a parent ending at diameter 1.0 with a child starting at 3.5 raises this; a child
        // starting at 3.0 does not.
        if (double(first.diameter) > 3.0 * double(parentLast.diameter))
            raise(warnings, ChildMuchWiderThanParent, treeNumber, branchNumber, 0, first);
    }

    for (size_t k = 0; k < sampleCount; ++k) {
        const Sample& sample = samples[k];
        const int32_t index = int32_t(k);
        if (double(sample.diameter) > 1000.0)
            raise(warnings, DiameterTooLarge, treeNumber, branchNumber, index, sample);
        // Zero and tiny are exclusive; a negative diameter is below 0.05, so it is reported as
        // tiny.
        if (sample.diameter == 0.0f)
            raise(warnings, ZeroDiameter, treeNumber, branchNumber, index, sample);
        else if (sample.diameter < 0.05f)
            raise(warnings, TinyDiameter, treeNumber, branchNumber, index, sample);
        // Spacing is measured from the previous sample, and the warning carries the index of the
        // later sample.
        if (k >= 1) {
            float distance = sampleDistance(samples[k - 1], sample);
            if (distance > 10000.0f)
                raise(warnings, SampleTooDistant, treeNumber, branchNumber, index, sample);
            if (distance < 0.005f)
                raise(warnings, SamplesTooClose, treeNumber, branchNumber, index, sample);
        }
    }

    for (const auto& entry : branch.m_markers) {
        const std::vector<Marker>& markers = entry.second;
        for (size_t i = 0; i < markers.size(); ++i) {
            const Marker& marker = markers[i];
            // Only the x coordinate is compared. The marker is copied into a Sample so the warning
            // has its usual shape.
            if (marker.x > 10000.0f) {
                Sample asSample;
                asSample.x = marker.x;
                asSample.y = marker.y;
                asSample.z = marker.z;
                asSample.diameter = marker.diameter;
                raise(warnings, MarkerTooDistant, treeNumber, branchNumber, int32_t(i), asSample);
            }
        }
    }
}

void checkTreeRoots(const MorphologyData& model, std::vector<MorphologyWarning>& warnings)
{
    if (model.m_somas.empty())
        return;
    float sumX = 0.0f;
    float sumY = 0.0f;
    float sumZ = 0.0f;
    uint32_t count = 0;
    for (const Soma& soma : model.m_somas) {
        for (const Sample& sample : soma.m_samples) {
            sumX += sample.x;
            sumY += sample.y;
            sumZ += sample.z;
            ++count;
        }
    }
    // Fewer than two samples, counted across all somas, means no centre is taken and no tree is
    // checked.
    if (count < 2)
        return;
    const float reciprocal = 1.0f / float(count);
    const float meanX = sumX * reciprocal;
    const float meanY = sumY * reciprocal;
    const float meanZ = sumZ * reciprocal;

    int32_t treeNumber = 0;
    // The counter advances for trees without a usable root too, so the numbers stay aligned with
    // m_trees. E.g. a mean x of 50 and a root starting at x 160 give dx 110, which raises.
    auto checkTree = [&](const Tree& tree) {
        const Branch* root = tree.m_pRoot;
        if (root != nullptr && !root->m_samples.empty()) {
            const Sample& first = root->m_samples.front();
            float dx = std::fabs(first.x - meanX);
            float dy = std::fabs(first.y - meanY);
            float dz = std::fabs(first.z - meanZ);
            if (double(dx) > 100.0 || double(dy) > 100.0 || double(dz) > 100.0)
                raise(warnings, TreeRootTooDistant, treeNumber, 0, 0, first);
        }
        ++treeNumber;
    };
    for (const Tree& tree : model.m_dendrites)
        checkTree(tree);
    for (const Tree& tree : model.m_axons)
        checkTree(tree);
}

} // namespace quillmere
