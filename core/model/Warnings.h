#pragma once
// Findings about shapes that usually mean a faulty reconstruction. They are
// raised by computeStatistics while it walks the trees; no check changes the model.

#include "core/model/MorphologyData.h"

#include <cstdint>
#include <vector>

namespace quillmere {

enum MorphologyWarningCode : int32_t {
    TreeRootTooDistant = 0,
    UnaryBranchPoint = 1,
    TrinaryBranchPoint = 2,
    NaryBranchPoint = 3,
    ChildDisjoint = 4,
    BranchInsideParent = 5, // no check raises it
    BranchWithNoSamples = 6,
    BranchWithOneSample = 7,
    ChildMuchWiderThanParent = 8,
    TerminalDiameterTooBig = 9,
    SamplesTooClose = 10,
    SampleTooDistant = 11,
    DiameterTooLarge = 12,
    ZeroDiameter = 13,
    TinyDiameter = 14,
    MarkerTooDistant = 15,
    SomaSampleTooDistant = 16, // no check raises it
    SomaMarkerTooDistant = 17, // no check raises it
};

constexpr int32_t morphologyWarningCodeCount = 18;

struct MorphologyWarning {
    int32_t m_nCode = 0;
    // Dendrites in list order first, then axons, counting from 0.
    int32_t m_nTree = 0;
    // Position in the pre-order walk of the tree, the root being 0.
    int32_t m_nBranch = 0;
    // Index of the sample, or of the marker within its name's vector.
    int32_t m_nSample = 0;
    Sample m_sample;
};

// The checks of one branch (branchNumber is its pre-order position in tree treeNumber).
void checkBranch(const Branch& branch, int32_t treeNumber, int32_t branchNumber,
                 std::vector<MorphologyWarning>& warnings);

// Raises TreeRootTooDistant for every tree whose root starts more than 100 away
// from the mean of all soma samples along an axis (only when the somas hold at least two).
void checkTreeRoots(const MorphologyData& model, std::vector<MorphologyWarning>& warnings);

} // namespace quillmere
