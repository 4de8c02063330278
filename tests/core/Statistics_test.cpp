/*
 * Tests for computeStatistics, which reads a MorphologyData model and fills a MorphologyStatistics
 * with figures for each tree, for each soma and for the totals, and with counts of global spines
 * and markers. It also fills a warning list that flags unary and n-ary branch points. Trees are
 * built with the test support helpers: setRoot, addChild, insertFirstChild, insertNextSibling,
 * branchOf and point. Per-tree results come in dendrite-then-axon order, and an empty model leaves
 * every minimum diameter at the largest float.
 */
#include "core/model/Statistics.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// A root from (0,0,0) to (10,0,0) with two children of two samples each.
Branch* addForkedDendrite(MorphologyData& model, float diameter = 1.0f)
{
    // Root length 10 plus children of 5 and 20 gives a tree length of 35, and the longest path
    // from the root is 10 + 20 = 30.
    Tree& tree = *model.addDendrite();
    Branch* root = tree.setRoot(branchOf({point(0, 0, 0, diameter), point(10, 0, 0, diameter)}));
    addChild(root, branchOf({point(10, 0, 0, diameter), point(10, 5, 0, diameter)}));
    addChild(root, branchOf({point(10, 0, 0, diameter), point(10, -20, 0, diameter)}));
    return root;
}

} // namespace

TEST(Statistics, EmptyModelHasNoTreesAndTheLargestMinimumDiameter)
{
    MorphologyData model;
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    // A stale warning is put in first, so the empty check below shows that computeStatistics
    // clears the list before filling it.
    warnings.push_back(MorphologyWarning());
    computeStatistics(model, statistics, warnings);
    EXPECT_TRUE(statistics.m_trees.empty());
    EXPECT_TRUE(statistics.m_somas.empty());
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(statistics.m_treeTotals.m_nBranches, 0);
    EXPECT_EQ(statistics.m_treeTotals.m_nSamples, 0);
    EXPECT_EQ(statistics.m_treeTotals.m_fLength, 0.0f);
    // 3.4028235e38f is the largest float, the start value of a minimum, and it stays there when no
    // sample lowers it.
    EXPECT_EQ(statistics.m_treeTotals.m_fMinDiameter, 3.4028235e38f);
    EXPECT_EQ(statistics.m_fSomaMinDiameter, 3.4028235e38f);
    EXPECT_EQ(statistics.m_nSomas, 0);
}

TEST(Statistics, ForkedTreeCountsBranchesTerminalsOrderAndPaths)
{
    MorphologyData model;
    addForkedDendrite(model);
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);

    ASSERT_EQ(statistics.m_trees.size(), 1u);
    const TreeStatistics& tree = statistics.m_trees[0];
    EXPECT_EQ(tree.m_nBranches, 3);
    EXPECT_EQ(tree.m_nBranchPoints, 1);
    EXPECT_EQ(tree.m_nTerminals, 2);
    EXPECT_EQ(tree.m_nMaxBranchingOrder, 1);
    EXPECT_EQ(tree.m_nSamples, 2 + 2); // root samples + one own sample per child
    // The farthest sample is (10,-20,0), so the largest straight distance from the origin is
    // sqrt(100 + 400).
    EXPECT_FLOAT_EQ(tree.m_fLength, 35.0f);
    EXPECT_FLOAT_EQ(tree.m_fMaxPathLength, 30.0f);
    EXPECT_FLOAT_EQ(tree.m_fMaxPhysicalDistance, std::sqrt(100.0f + 400.0f));
    EXPECT_EQ(tree.m_fMaxDiameter, 1.0f);
    EXPECT_EQ(tree.m_fMinDiameter, 1.0f);
    EXPECT_EQ(statistics.m_nDendrites, 1);
    EXPECT_EQ(statistics.m_nAxons, 0);
    EXPECT_TRUE(warnings.empty());
}

TEST(Statistics, CylinderVolumeAndSurfaceArea)
{
    BranchData cylinder = branchOf({point(0, 0, 0, 2), point(10, 0, 0, 2)});
    // Diameter 2 gives radius 1, so volume is pi * 1 * 1 * 10 = 31.4159 and the side surface is pi
    // * 2 * 10 = 62.8319, with no end caps counted.
    EXPECT_NEAR(cylinder.volume(), 31.41592f, 1e-4);
    EXPECT_NEAR(cylinder.surfaceArea(), 62.83185f, 1e-4);
    EXPECT_EQ(cylinder.length(), 10.0f);

    BranchData single = branchOf({point(0, 0, 0, 2)});
    // One sample forms no segment, so length, volume and area are all zero.
    EXPECT_EQ(single.volume(), 0.0f);
    EXPECT_EQ(single.surfaceArea(), 0.0f);
    EXPECT_EQ(single.length(), 0.0f);
    BranchData none;
    EXPECT_EQ(none.maxDiameter(), 0.0f);
    // With no samples the maximum diameter stays at 0 and the minimum at the largest float.
    EXPECT_EQ(none.minDiameter(), 3.4028235e38f);
    EXPECT_EQ(none.markerCount(), 0u);
}

TEST(Statistics, SomaOutlineLengthLeavesTheClosingSideOut)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    soma.m_samples = {point(0, 0, 0, 1), point(1, 0, 0, 2), point(1, 1, 0, 3), point(0, 1, 0, 4)};
    soma.m_markers["Dot"].push_back(Marker());
    Soma& second = *model.appendSoma();
    second.m_samples = {point(5, 5, 5, 0.5f)};

    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    ASSERT_EQ(statistics.m_somas.size(), 2u);
    // Corners of a unit square: the sides (0,0)-(1,0), (1,0)-(1,1) and (1,1)-(0,1) add to 3, and
    // the side back to the first corner is not counted.
    EXPECT_FLOAT_EQ(statistics.m_somas[0].m_fLength, 3.0f);
    EXPECT_EQ(statistics.m_somas[0].m_nSamples, 4);
    EXPECT_EQ(statistics.m_somas[0].m_nMarkers, 1);
    EXPECT_EQ(statistics.m_somas[0].m_fMaxDiameter, 4.0f);
    EXPECT_EQ(statistics.m_somas[0].m_fMinDiameter, 1.0f);
    EXPECT_EQ(statistics.m_nSomas, 2);
    // Four outline samples plus the second soma's single sample.
    EXPECT_EQ(statistics.m_nSomaSamples, 5);
    EXPECT_EQ(statistics.m_nSomaMarkers, 1);
    EXPECT_FLOAT_EQ(statistics.m_fSomaLength, 3.0f);
    EXPECT_EQ(statistics.m_fSomaMaxDiameter, 4.0f);
    // The soma minimum comes from the second soma's 0.5 diameter.
    EXPECT_EQ(statistics.m_fSomaMinDiameter, 0.5f);
}

TEST(Statistics, TotalsSumCountsAndTakeExtremesOverDendritesThenAxons)
{
    MorphologyData model;
    addForkedDendrite(model, 1.0f);
    Tree& axon = *model.addAxon();
    // A 50-long axon root whose diameters 3 and 0.25 set the extremes of the totals.
    Branch* root = axon.setRoot(branchOf({point(0, 0, 0, 3), point(0, 0, 50, 0.25f)}));
    root->m_spines.push_back(Spine());
    model.m_global.m_spines.push_back(Spine());
    model.m_global.m_markers["Cross"].push_back(Marker());

    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    ASSERT_EQ(statistics.m_trees.size(), 2u);
    EXPECT_EQ(statistics.m_trees[0].m_nBranches, 3); // the dendrite comes first
    EXPECT_EQ(statistics.m_trees[1].m_nBranches, 1);
    const TreeStatistics& totals = statistics.m_treeTotals;
    EXPECT_EQ(totals.m_nBranches, 4);
    EXPECT_EQ(totals.m_nTerminals, 3);
    // Four dendrite samples plus the axon root's two.
    EXPECT_EQ(totals.m_nSamples, 4 + 2);
    EXPECT_EQ(totals.m_nSpines, 1);
    EXPECT_EQ(totals.m_nMaxBranchingOrder, 1);
    // 35 from the dendrite plus 50 from the axon; the longest path of any tree is max(30, 50) =
    // 50.
    EXPECT_FLOAT_EQ(totals.m_fLength, 85.0f);
    EXPECT_FLOAT_EQ(totals.m_fMaxPathLength, 50.0f);
    EXPECT_EQ(totals.m_fMaxDiameter, 3.0f);
    EXPECT_EQ(totals.m_fMinDiameter, 0.25f);
    // The global spine and marker are counted apart from the tree totals, which hold only the
    // spine on the axon root.
    EXPECT_EQ(statistics.m_nGlobalSpines, 1);
    EXPECT_EQ(statistics.m_nGlobalMarkers, 1);
}

TEST(Statistics, BranchingOrderCountsOnlyAncestorsWithTwoOrMoreChildren)
{
    // root -> (terminal, middle); middle -> one child -> two terminals: order 2.
    MorphologyData model;
    Tree& tree = *model.addDendrite();
    Branch* root = tree.setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    addChild(root, branchOf({point(1, 0, 0, 1), point(1, 1, 0, 1)}));
    Branch* middle = addChild(root, branchOf({point(1, 0, 0, 1), point(2, 0, 0, 1)}));
    Branch* unary = addChild(middle, branchOf({point(2, 0, 0, 1), point(3, 0, 0, 1)}));
    addChild(unary, branchOf({point(3, 0, 0, 1), point(4, 0, 0, 1)}));
    addChild(unary, branchOf({point(3, 0, 0, 1), point(3, 7, 0, 1)}));

    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    // Root and unary each have two children and lie on the path to the deepest terminals. Middle
    // has only one child, so it does not add to the order.
    EXPECT_EQ(statistics.m_trees[0].m_nMaxBranchingOrder, 2);
    EXPECT_EQ(statistics.m_trees[0].m_nBranchPoints, 2);
    // Path lengths root 1 + middle 1 + unary 1 + the (3,0)-(3,7) child 7 = 10.
    EXPECT_FLOAT_EQ(statistics.m_trees[0].m_fMaxPathLength, 10.0f);
    // The middle branch, with its single child, is a unary branch point at pre-order number 2.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].m_nCode, UnaryBranchPoint);
    // Pre-order numbering: root 0, its first child 1, middle 2.
    EXPECT_EQ(warnings[0].m_nBranch, 2);
}

// A deep chain and a very wide root are walked without recursion, in time linear in branches.
TEST(Statistics, DeepChainAndWideRootDoNotExhaustTheStack)
{
    const int32_t count = 200000;
    MorphologyData model;
    Tree& deep = *model.addDendrite();
    Branch* branch = deep.setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    for (int32_t i = 1; i < count; ++i)
        branch = insertFirstChild(branch, branchOf({point(float(i), 0, 0, 1), point(float(i + 1), 0, 0, 1)}));

    Tree& wide = *model.addAxon();
    Branch* root = wide.setRoot(branchOf({point(0, 0, 0, 1), point(0, 1, 0, 1)}));
    Branch* child = insertFirstChild(root, branchOf({point(0, 1, 0, 1), point(1, 1, 0, 1)}));
    for (int32_t i = 1; i < count; ++i)
        child = insertNextSibling(child, branchOf({point(0, 1, 0, 1), point(1, 1, 0, 1)}));

    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    EXPECT_EQ(statistics.m_trees[0].m_nBranches, count);
    EXPECT_EQ(statistics.m_trees[0].m_nTerminals, 1);
    // The root's two samples plus one own sample for each of the count - 1 children.
    EXPECT_EQ(statistics.m_trees[0].m_nSamples, count + 1);
    EXPECT_FLOAT_EQ(statistics.m_trees[0].m_fMaxPathLength, float(count));
    // The wide root plus count children, each of them a terminal.
    EXPECT_EQ(statistics.m_trees[1].m_nBranches, count + 1);
    EXPECT_EQ(statistics.m_trees[1].m_nTerminals, count);
    EXPECT_EQ(statistics.m_trees[1].m_nMaxBranchingOrder, 1);
    // The chain is one unary branch point per branch but the last; the wide root is n-ary.
    ASSERT_EQ(warnings.size(), size_t(count - 1) + 1u);
    EXPECT_EQ(warnings.back().m_nCode, NaryBranchPoint);
    // The single n-ary warning comes after every chain warning and names tree index 1, the axon.
    EXPECT_EQ(warnings.back().m_nTree, 1);
}

TEST(Statistics, ResetReturnsToTheEmptyState)
{
    MorphologyData model;
    addForkedDendrite(model);
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    // Clears per-tree lists, totals, minimum diameters and tree counts back to the empty model's
    // values.
    statistics.reset();
    EXPECT_TRUE(statistics.m_trees.empty());
    EXPECT_EQ(statistics.m_treeTotals.m_nBranches, 0);
    EXPECT_EQ(statistics.m_treeTotals.m_fMinDiameter, 3.4028235e38f);
    EXPECT_EQ(statistics.m_nDendrites, 0);
}
