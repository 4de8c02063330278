/*
 * Produces the point stream of the bifurcation formats from a branch tree. walkBifurcations keeps
 * a stack of pending branches with their depth and child rank, and visits each branch's points
 * after its first. It pushes a sibling before the first child, so the first child's subtree comes
 * out before the sibling's. walkCodedPoints filters that stream and gives each point its code.
 */
#include "core/model/BifurcationWalk.h"

#include <vector>

namespace quillmere {

const Sample* branchStart(const Branch& branch)
{
    if (!branch.m_samples.empty())
        return &branch.m_samples.front();
    // Only the first child is tried; deeper branches are not searched.
    const Branch* child = branch.m_pFirstChild;
    if (child != nullptr && !child->m_samples.empty())
        return &child->m_samples.front();
    return nullptr;
}

uint32_t walkBifurcations(const Branch& start, const std::function<void(const WalkedPoint&)>& visit,
                          WalkedChildren children)
{
    struct Pending {
        const Branch* branch;
        uint32_t depth;
        uint32_t childRank;
    };
    const bool allChildren = children == WalkedChildren::All;
    uint32_t leftOut = 0;
    std::vector<Pending> pending{{&start, 0, 0}};
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const Branch& branch = *entry.branch;
        const uint32_t childCount = branch.childCount();
        // Counted only at branches the walk reaches, so a left-out child's own children add
        // nothing; four children add 2.
        if (!allChildren && childCount > 2)
            leftOut += childCount - 2;

        WalkedPoint point;
        point.branch = &branch;
        point.depth = entry.depth;
        point.childRank = entry.childRank;
        point.firstOfBranch = true;
        const PointEnd branchEnd =
            childCount == 0 ? PointEnd::Ends : childCount == 1 ? PointEnd::Continues : PointEnd::Forks;
        const SampleVector& samples = branch.m_samples;
        // With zero or one sample the loop below does nothing, so this single repeated visit is
        // what keeps the branch in the walk.
        if (samples.size() <= 1) {
            point.sample = branchStart(branch);
            point.end = branchEnd;
            point.repeated = true;
            visit(point);
        }
        for (size_t i = 1; i < samples.size(); ++i) {
            point.sample = &samples[i];
            // For 3 samples, samples[1] is Inner and samples[2] carries the branch's end.
            point.end = i + 1 == samples.size() ? branchEnd : PointEnd::Inner;
            visit(point);
            point.firstOfBranch = false;
        }

        // The sibling's subtree comes after this branch's own; the start's siblings are
        // not part of the walk.
        const bool siblingWalked = allChildren || entry.childRank == 0;
        if (entry.depth > 0 && siblingWalked && branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.depth, entry.childRank + 1});
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, entry.depth + 1, 0});
    }
    return leftOut;
}

void walkCodedPoints(const Branch& start, const PointCodes& codes,
                     const std::function<void(const Sample&, int32_t code)>& visit)
{
    walkBifurcations(start, [&codes, &visit](const WalkedPoint& point) {
        // A branch without samples, or a branch of one sample that continues, writes nothing.
        if (point.repeated && !point.isLoneBranchEnd())
            return;
        const int32_t code = point.end == PointEnd::Forks ? codes.forks
                             : point.end == PointEnd::Ends ? codes.ends
                                                           : codes.other;
        visit(*point.sample, code);
    });
}

} // namespace quillmere
