#include "core/model/BifurcationWalk.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

const char* endName(PointEnd end)
{
    switch (end) {
    case PointEnd::Inner:
        return "inner";
    case PointEnd::Continues:
        return "continues";
    case PointEnd::Forks:
        return "forks";
    case PointEnd::Ends:
        return "ends";
    }
    return "?";
}

// Each point as "x end depth/rank", marked "+" when it opens its branch and "*" when
// it is repeated ("-" for a repeated point with nowhere to stand).
std::vector<std::string> walkText(const Branch& start, WalkedChildren children, uint32_t* leftOut = nullptr)
{
    std::vector<std::string> points;
    const uint32_t left = walkBifurcations(
        start,
        [&points](const WalkedPoint& point) {
            std::string text = point.sample != nullptr ? std::to_string(int(point.sample->x)) : "-";
            text += std::string(" ") + endName(point.end) + " " + std::to_string(point.depth) + "/" +
                    std::to_string(point.childRank);
            if (point.firstOfBranch)
                text += "+";
            if (point.repeated)
                text += "*";
            points.push_back(text);
        },
        children);
    if (leftOut != nullptr)
        *leftOut = left;
    return points;
}

} // namespace

// A branch's samples after its first, the last with how the branch ends, then its
// first child's subtree, then its second's; a third is left out unless every child is
// walked.
TEST(BifurcationWalk, PointsInFileOrderWithTheirEnds)
{
    Tree tree;
    Branch* root = tree.setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    Branch* first = addChild(root, branchOf({point(1, 0, 0, 1), point(2, 0, 0, 1), point(3, 0, 0, 1)}));
    addChild(first, branchOf({point(3, 0, 0, 1), point(4, 0, 0, 1)}));
    addChild(root, branchOf({point(1, 0, 0, 1), point(5, 0, 0, 1)}));
    addChild(root, branchOf({point(1, 0, 0, 1), point(6, 0, 0, 1)}));

    uint32_t leftOut = 99;
    EXPECT_EQ(walkText(*root, WalkedChildren::FirstTwo, &leftOut),
              (std::vector<std::string>{"1 forks 0/0+", "2 inner 1/0+", "3 continues 1/0", "4 ends 2/0+",
                                        "5 ends 1/1+"}));
    EXPECT_EQ(leftOut, 1u);
    EXPECT_EQ(walkText(*root, WalkedChildren::All, &leftOut),
              (std::vector<std::string>{"1 forks 0/0+", "2 inner 1/0+", "3 continues 1/0", "4 ends 2/0+",
                                        "5 ends 1/1+", "6 ends 1/2+"}));
    EXPECT_EQ(leftOut, 0u);
    // A walk started at a first child covers its subtree, not its siblings.
    EXPECT_EQ(walkText(*first, WalkedChildren::All), (std::vector<std::string>{"2 inner 0/0+", "3 continues 0/0",
                                                                                "4 ends 1/0+"}));
}

// A branch without a point after its first is visited once, as a repeated point at
// its only sample, or, without samples, at its first child's first.
TEST(BifurcationWalk, BranchesWithoutAPointOfTheirOwn)
{
    Tree tree;
    Branch* root = tree.setRoot(branchOf({point(1, 0, 0, 1)}));
    Branch* lone = addChild(root, branchOf({point(1, 0, 0, 1)}));
    Branch* empty = addChild(lone, BranchData());
    addChild(empty, branchOf({point(7, 0, 0, 1), point(8, 0, 0, 1)}));
    addChild(empty, BranchData());
    addChild(root, branchOf({point(1, 0, 0, 1), point(9, 0, 0, 1)}));

    EXPECT_EQ(walkText(*root, WalkedChildren::FirstTwo),
              (std::vector<std::string>{"1 forks 0/0+*", "1 continues 1/0+*", "7 forks 2/0+*", "8 ends 3/0+",
                                        "- ends 3/1+*", "9 ends 1/1+"}));

    std::vector<bool> loneEnds;
    walkBifurcations(*root, [&loneEnds](const WalkedPoint& point) { loneEnds.push_back(point.isLoneBranchEnd()); });
    // Only the root of one sample that forks: the one-sample child continues, and the
    // branches without samples have no point of their own to write again.
    EXPECT_EQ(loneEnds, (std::vector<bool>{true, false, false, false, false, false}));

    EXPECT_EQ(branchStart(*root), &root->m_samples.front());
    EXPECT_EQ(branchStart(*empty), &empty->m_pFirstChild->m_samples.front());
    EXPECT_EQ(branchStart(*empty->lastChild()), nullptr);
}

// The walk keeps its own stack: a chain far deeper than any call stack allows.
TEST(BifurcationWalk, DeepTreesCostNoStack)
{
    const uint32_t levels = 100000;
    Tree tree;
    Branch* branch = tree.setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    for (uint32_t level = 1; level < levels; ++level) {
        addChild(branch, branchOf({point(float(level), 0, 0, 1), point(float(level), 1, 0, 1)}));
        branch = addChild(branch, branchOf({point(float(level), 0, 0, 1), point(float(level + 1), 0, 0, 1)}));
    }
    uint32_t points = 0;
    uint32_t deepest = 0;
    walkBifurcations(*tree.m_pRoot, [&](const WalkedPoint& point) {
        ++points;
        deepest = std::max(deepest, point.depth);
    });
    EXPECT_EQ(points, 1 + 2 * (levels - 1));
    EXPECT_EQ(deepest, levels - 1);
}
