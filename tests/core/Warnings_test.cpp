/*
 * Builds small morphologies with the test helpers and runs computeStatistics, checking the
 * warnings it raises. Each warning carries a code and the tree, branch and sample where it arose,
 * and sometimes the sample's coordinates. Warnings are compared in the order they are emitted, so
 * the tests also pin that order: tree by tree, branches in pre-order, and samples in sequence.
 * Each pair of neighbouring cases shows on which side of a threshold a value falls. In point(x, y,
 * z, d), the fourth argument is the diameter that the diameter checks read.
 */
#include "core/model/Statistics.h"
#include "core/model/Warnings.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Runs the statistics only for their warnings. The statistics themselves are discarded.
std::vector<MorphologyWarning> warningsOf(const MorphologyData& model)
{
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    return warnings;
}

struct Expected {
    int32_t code;
    int32_t tree;
    int32_t branch;
    int32_t sample;
};

// Formats every warning as {code,tree,branch,sample} for failure messages.
std::string describe(const std::vector<MorphologyWarning>& warnings)
{
    std::string text;
    for (const MorphologyWarning& warning : warnings)
        text += "{" + std::to_string(warning.m_nCode) + "," + std::to_string(warning.m_nTree) + "," +
                std::to_string(warning.m_nBranch) + "," + std::to_string(warning.m_nSample) + "} ";
    return text;
}

void expectWarnings(const std::vector<MorphologyWarning>& warnings, std::initializer_list<Expected> expected)
{
    // ASSERT stops the check on a count mismatch, so the indexing below stays in range.
    ASSERT_EQ(warnings.size(), expected.size()) << describe(warnings);
    size_t i = 0;
    for (const Expected& e : expected) {
        EXPECT_EQ(warnings[i].m_nCode, e.code) << "warning " << i << ": " << describe(warnings);
        EXPECT_EQ(warnings[i].m_nTree, e.tree) << "warning " << i;
        EXPECT_EQ(warnings[i].m_nBranch, e.branch) << "warning " << i;
        EXPECT_EQ(warnings[i].m_nSample, e.sample) << "warning " << i;
        ++i;
    }
}

} // namespace

TEST(Warnings, CodesKeepTheirValues)
{
    // Pins the numeric values of selected codes and the count of 18.
    EXPECT_EQ(TreeRootTooDistant, 0);
    EXPECT_EQ(ChildDisjoint, 4);
    EXPECT_EQ(BranchInsideParent, 5);
    EXPECT_EQ(MarkerTooDistant, 15);
    EXPECT_EQ(SomaMarkerTooDistant, 17);
    EXPECT_EQ(morphologyWarningCodeCount, 18);
}

TEST(Warnings, UnaryBranchPointOnlyForTheParent)
{
    MorphologyData model;
    // The root ends at (1,0,0) and has exactly one child, so the unary warning names the root's
    // last sample (index 1) and records x = 1.
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    addChild(root, branchOf({point(1, 0, 0, 1), point(2, 0, 0, 1)}));
    std::vector<MorphologyWarning> warnings = warningsOf(model);
    expectWarnings(warnings, {{UnaryBranchPoint, 0, 0, 1}});
    EXPECT_EQ(warnings[0].m_sample.x, 1.0f);
}

TEST(Warnings, ChildCountsAndTerminalDiameter)
{
    struct Case {
        int32_t children;
        float lastDiameter;
        std::initializer_list<Expected> expected;
    };
    // Children are one apart with diameter 1 and raise nothing themselves.
    const Case cases[] = {
        {0, 150.0f, {{TerminalDiameterTooBig, 0, 0, 1}}},
        {0, 100.0f, {}},
        {2, 150.0f, {}},
        {3, 1.0f, {{TrinaryBranchPoint, 0, 0, 1}}},
        {4, 1.0f, {{NaryBranchPoint, 0, 0, 1}}},
    };
    // A root with no children is terminal: a last diameter of 150 warns and 100 does not. Two
    // children raise nothing, three raise TrinaryBranchPoint and four raise NaryBranchPoint.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        MorphologyData model;
        Branch* root =
            model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, c.lastDiameter)}));
        // Each child starts where the root ends and runs i + 1 along y.
        for (int32_t i = 0; i < c.children; ++i)
            addChild(root, branchOf({point(1, 0, 0, 1), point(1, float(i + 1), 0, 1)}));
        expectWarnings(warningsOf(model), c.expected);
    }
}

TEST(Warnings, DiametersAndDistancesInSampleOrder)
{
    MorphologyData model;
    // Sample 0 has diameter 0 and sample 1 has 0.01. Sample 2 has 2000, and sample 3 sits at the
    // same point as sample 2. Sample 4 lies 20000 beyond sample 3. One warning each, in sample
    // order.
    model.addDendrite()->setRoot(
        branchOf({point(0, 0, 0, 0), point(1, 0, 0, 0.01f), point(2, 0, 0, 2000), point(2, 0, 0, 1),
                  point(20002, 0, 0, 0.05f)}));
    // A diameter of exactly 0.05f is not below the threshold, so the last sample is not tiny.
    expectWarnings(warningsOf(model), {{ZeroDiameter, 0, 0, 0},
                                       {TinyDiameter, 0, 0, 1},
                                       {DiameterTooLarge, 0, 0, 2},
                                       {SamplesTooClose, 0, 0, 3},
                                       {SampleTooDistant, 0, 0, 4}});
}

TEST(Warnings, BranchesWithNoOrOneSampleStopTheirChecks)
{
    MorphologyData model;
    // A one-sample root and an empty child give one warning each. The empty branch reports sample
    // 0 with x = 0.
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 0)}));
    addChild(root, BranchData());
    std::vector<MorphologyWarning> warnings = warningsOf(model);
    expectWarnings(warnings, {{BranchWithOneSample, 0, 0, 0}, {BranchWithNoSamples, 0, 1, 0}});
    EXPECT_EQ(warnings[1].m_sample.x, 0.0f);
}

TEST(Warnings, DisjointAndMuchWiderChild)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    // This child starts 0.5 away from the parent's end with diameter 3.5 against the parent's 1,
    // so it raises both warnings. The next child touches the parent's end with diameter 3 and
    // raises neither.
    addChild(root, branchOf({point(1, 0, 0.5f, 3.5f), point(1, 1, 0.5f, 1)}));
    addChild(root, branchOf({point(1, 0, 0, 3.0f), point(1, -1, 0, 1)}));
    expectWarnings(warningsOf(model), {{ChildDisjoint, 0, 1, 0}, {ChildMuchWiderThanParent, 0, 1, 0}});
}

TEST(Warnings, DistantMarkerTestsOnlyX)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    // A marker 50000 away along y raises nothing, while one at x = 10001 does. The sample index is
    // the marker's position in its list (1).
    Marker near;
    near.y = 50000;
    Marker far;
    far.x = 10001;
    root->m_markers["Dot"] = {near, far};
    std::vector<MorphologyWarning> warnings = warningsOf(model);
    expectWarnings(warnings, {{MarkerTooDistant, 0, 0, 1}});
    EXPECT_EQ(warnings[0].m_sample.x, 10001.0f);
}

TEST(Warnings, TreeRootDistanceFromTheSomaCentre)
{
    struct Case {
        std::initializer_list<Sample> soma;
        float rootY;
        bool raised;
    };
    // With two soma samples the centre is (0,0,0). A dendrite root at y = 150 warns and one at y =
    // 100 does not. With one soma sample or none there is no check, and the axon root at the
    // centre never warns.
    const Case cases[] = {
        {{point(0, -1, 0, 1), point(0, 1, 0, 1)}, 150.0f, true},
        {{point(0, -1, 0, 1), point(0, 1, 0, 1)}, 100.0f, false},
        {{point(0, 0, 0, 1)}, 1000.0f, false}, // one soma sample: no check
        {{}, 1000.0f, false},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        if (c.soma.size() > 0)
            model.appendSoma()->m_samples.assign(c.soma.begin(), c.soma.end());
        model.addAxon()->setRoot(branchOf({point(0, 0, 0, 1), point(0, 1, 0, 1)}));
        model.addDendrite()->setRoot(branchOf({point(0, c.rootY, 0, 1), point(0, c.rootY + 1, 0, 1)}));
        std::vector<MorphologyWarning> warnings = warningsOf(model);
        if (c.raised) {
            // Dendrites count first, so the dendrite is tree 0.
            expectWarnings(warnings, {{TreeRootTooDistant, 0, 0, 0}});
            EXPECT_EQ(warnings[0].m_sample.y, c.rootY);
        } else {
            EXPECT_TRUE(warnings.empty()) << describe(warnings);
        }
    }
}

TEST(Warnings, BranchNumbersFollowThePreOrderWalkAcrossTrees)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    Branch* first = addChild(root, branchOf({point(1, 0, 0, 1), point(2, 0, 0, 1)}));
    addChild(root, branchOf({point(1, 0, 0, 1), point(1, 1, 0, 1)}));
    // This grandchild ends with diameter 0, so it is branch 2, sample 1 of tree 0. The axon's two
    // identical samples make SamplesTooClose at tree 1, branch 0, sample 1.
    addChild(first, branchOf({point(2, 0, 0, 1), point(3, 0, 0, 0)}));
    addChild(first, branchOf({point(2, 0, 0, 1), point(2, 1, 0, 1)}));
    model.addAxon()->setRoot(branchOf({point(0, 0, 0, 1), point(0, 0, 0, 1)}));
    // Pre-order: root 0, first 1, its children 2 and 3, then root's second child 4.
    expectWarnings(warningsOf(model), {{ZeroDiameter, 0, 2, 1}, {SamplesTooClose, 1, 0, 1}});
}
