#pragma once
// Figures of a morphology for the statistics pages: per tree, per soma and totals.

#include "core/model/MorphologyData.h"
#include "core/model/Warnings.h"

#include <cstdint>
#include <vector>

namespace quillmere {

// The largest single-precision value: the minimum diameter of nothing.
constexpr float noMinimumDiameter = 3.4028235e38f;

// Figures of one tree; also the layout of the totals over all trees.
struct TreeStatistics {
    int32_t m_nBranches = 0;
    int32_t m_nBranchPoints = 0;
    int32_t m_nMaxBranchingOrder = 0;
    int32_t m_nTerminals = 0;
    int32_t m_nSamples = 0;
    int32_t m_nMarkers = 0;
    int32_t m_nSpines = 0;
    float m_fLength = 0.0f;
    float m_fMaxPathLength = 0.0f;
    float m_fMaxPhysicalDistance = 0.0f;
    float m_fMaxDiameter = 0.0f;
    float m_fMinDiameter = noMinimumDiameter;
    float m_fSurfaceArea = 0.0f;
    float m_fVolume = 0.0f;
};

struct SomaStatistics {
    int32_t m_nSamples = 0;
    int32_t m_nMarkers = 0;
    int32_t m_nSpines = 0;
    float m_fLength = 0.0f; // the open chain, without a closing segment
    float m_fMaxDiameter = 0.0f;
    float m_fMinDiameter = noMinimumDiameter;
};

class MorphologyStatistics {
public:
    // Dendrites in list order, then axons in list order.
    std::vector<TreeStatistics, LargeArrayAllocator<TreeStatistics>> m_trees;
    TreeStatistics m_treeTotals;
    int32_t m_nAxons = 0;
    int32_t m_nDendrites = 0;
    int32_t m_nSomaSamples = 0;
    int32_t m_nSomaMarkers = 0;
    int32_t m_nSomaSpines = 0;
    float m_fSomaLength = 0.0f;
    float m_fSomaMaxDiameter = 0.0f;
    float m_fSomaMinDiameter = noMinimumDiameter;
    std::vector<SomaStatistics> m_somas;
    int32_t m_nSomas = 0;
    int32_t m_nGlobalSpines = 0;
    int32_t m_nGlobalMarkers = 0;

    MorphologyStatistics() = default;
    ~MorphologyStatistics() = default;

    void reset();
};

// Replaces the contents of both outputs. One iterative pre-order walk per tree
// yields the figures and the branch warnings; the tree-root check runs last.
void computeStatistics(const MorphologyData& model, MorphologyStatistics& statistics,
                       std::vector<MorphologyWarning>& warnings);

} // namespace quillmere
