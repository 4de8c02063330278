#pragma once
// The walk of the point-list formats that hold at most two children per branch: a
// tree's points in file order, each with the code that tells a reader where its
// branch ends, so that the reader rebuilds the branching from the order alone.

#include "core/model/MorphologyData.h"

#include <cstdint>
#include <functional>

namespace quillmere {

// Where a point stands in its branch: what the formats' point codes tell a reader.
enum class PointEnd : int32_t {
    Inner,     // before the branch's last point
    Continues, // the last point of a branch with one child
    Forks,     // the last point of a branch with two or more children
    Ends,      // the last point of a branch without children
};

// Which children of a branch the walk goes down.
enum class WalkedChildren : int32_t {
    FirstTwo, // what the formats hold; later children are left out with their subtrees
    All,
};

// One point as the walk reaches it.
struct WalkedPoint {
    const Branch* branch = nullptr;
    // Null only for a repeated point of a branch that has nowhere to stand (see branchStart).
    const Sample* sample = nullptr;
    // Inner, or for the branch's last point how the branch ends.
    PointEnd end = PointEnd::Inner;
    // Levels below the branch the walk started at, and the branch's place among its
    // parent's children (0 for the first, and for the start).
    uint32_t depth = 0;
    uint32_t childRank = 0;
    // The first point visited for its branch: every branch walked is visited at least once.
    bool firstOfBranch = false;
    // The branch has no point after its first, so its one point stands for it: its only
    // sample, or branchStart of a branch without samples. Each format writes it again
    // only where its reader needs it.
    bool repeated = false;

    // A branch of one sample that forks or ends: the readers that open or close a branch
    // only at a point need that point written again.
    bool isLoneBranchEnd() const
    {
        return repeated && branch->m_samples.size() == 1 && end != PointEnd::Continues;
    }
};

// Where a branch starts: its first sample, or for a branch without samples its first
// child's first; null when neither has one.
const Sample* branchStart(const Branch& branch);

// Visits the branch's samples after its first, the last with the branch's end (a branch
// without such samples once, as a repeated point), then its first child's subtree, then
// its second's (or every child's). The branch's own first sample is the writer's: it is
// the parent's last, or the tree's start. Iterative, so depth costs no stack. Answers
// how many children were left out.
uint32_t walkBifurcations(const Branch& start, const std::function<void(const WalkedPoint&)>& visit,
                          WalkedChildren children = WalkedChildren::FirstTwo);

// What a point-code format writes for a point: one code for a branch point, one for a
// tip, one for any other point.
struct PointCodes {
    int32_t forks;
    int32_t ends;
    int32_t other;
};

// The walk as the point-code formats write it: each point with its code, and the point
// of a branch of one sample that forks or ends written again (isLoneBranchEnd), so that
// a tree that forks at its first point, or a lone point, reads back whole.
void walkCodedPoints(const Branch& start, const PointCodes& codes,
                     const std::function<void(const Sample&, int32_t code)>& visit);

} // namespace quillmere
