/*
 * Checks MorphologyData's tree operations: merging unary chains, duplicating a lone root sample,
 * turning lengths into coordinates by fanning trees and children around angles, scaling, reversing
 * child order, the soma centroid, the counts, the deepest branch level and re-rooting a branch
 * tree at a sample. The helper samplesAt puts each sample on the x axis with diameter 1, so a
 * branch is identified by its list of xs. treeText prints a whole tree so that a re-rooted shape
 * is compared in one string. One test builds a chain and a fan of a million branches each, to
 * check that the walks do not recurse per branch.
 */
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Places samples on the x axis with diameter 1. The layout tests read each x as a length; the
// other tests use it as a label.
BranchData samplesAt(std::vector<float> xs)
{
    BranchData data;
    for (float x : xs)
        data.m_samples.push_back(Sample{x, 0.0f, 0.0f, 1.0f});
    return data;
}

// Labels (first sample x) of a branch's children, in order.
std::vector<float> childLabels(const Branch* branch)
{
    std::vector<float> labels;
    for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling)
        labels.push_back(child->m_samples.empty() ? -1.0f : child->m_samples[0].x);
    return labels;
}

Spine spineAt(uint32_t index)
{
    Spine spine;
    // Only sampleIndex is set; the tests here read nothing else.
    spine.sampleIndex = index;
    return spine;
}

} // namespace

TEST(ModelOperations, MergeUnaryChainIntoOneBranch)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(samplesAt({0, 1, 2}));
    root->m_spines.push_back(spineAt(1));
    // "Dot" here and "dot" on the middle branch must end up under one name.
    root->m_markers[String("Dot")].push_back(Marker{1, 0, 0, 0, 0});
    root->m_nEndingType = 2;
    Branch* middle = insertFirstChild(root, samplesAt({2, 3, 4, 5}));
    middle->m_markers[String("dot")].push_back(Marker{2, 0, 0, 0, 0});
    middle->m_markers[String("Cross")].push_back(Marker{3, 0, 0, 0, 0});
    Branch* last = insertFirstChild(middle, samplesAt({5, 6, 7}));
    last->m_spines.push_back(spineAt(2));
    last->m_nEndingType = 5;

    // Each child's first sample repeats its parent's last, so the chain of 3, 4 and 3 samples
    // merges to 3 + 3 + 2 = 8.
    model.mergeUnaryBranches();

    EXPECT_EQ(root->m_pFirstChild, nullptr);
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(root->m_spines.size(), 2u);
    EXPECT_EQ(root->m_spines[0].sampleIndex, 1u);
    // A merged branch's spine indices shift by the samples kept before it, less the shared one:
    // last's index 2 becomes 2 + 2 + 3 = 7.
    EXPECT_EQ(root->m_spines[1].sampleIndex, 2u + (3 - 1) + (4 - 1));
    EXPECT_EQ(root->m_markers.size(), 2u);
    // Marker names merge regardless of case and are looked up the same way, so two Dot markers and
    // one Cross give two names.
    EXPECT_EQ(root->m_markers[String("DOT")].size(), 2u);
    // The parent's ending type stays; the merged tip's 5 is not taken.
    EXPECT_EQ(root->m_nEndingType, 2);
}

TEST(ModelOperations, MergeKeepsBranchPointsAndMergesBelowThem)
{
    MorphologyData model;
    Branch* root = model.addAxon()->setRoot(samplesAt({0, 1}));
    Branch* left = addChild(root, samplesAt({1, 2}));
    Branch* right = addChild(root, samplesAt({1, 3}));
    addChild(left, samplesAt({2, 4}));
    Branch* unary = addChild(right, samplesAt({3, 5}));
    addChild(unary, samplesAt({5, 6}));

    // root has two children, so it stays a branch point. Only each side's unary chain below it is
    // folded in: left takes its lone child, and right takes a chain of two.
    model.mergeUnaryBranches();

    EXPECT_EQ(childLabels(root), (std::vector<float>{1, 1}));
    EXPECT_EQ(xsOf(left), (std::vector<float>{1, 2, 4}));
    EXPECT_EQ(xsOf(right), (std::vector<float>{1, 3, 5, 6}));
    EXPECT_EQ(left->m_pFirstChild, nullptr);
    EXPECT_EQ(right->m_pFirstChild, nullptr);
}

TEST(ModelOperations, MergeGivesGrandchildrenToTheParent)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(samplesAt({0, 1}));
    Branch* child = insertFirstChild(root, samplesAt({1, 2}));
    addChild(child, samplesAt({10, 11}));
    addChild(child, samplesAt({20, 21}));
    // child is root's only child, so it merges into root. Its two children become root's children,
    // with m_pParent moved to root.
    model.mergeUnaryBranches();
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(childLabels(root), (std::vector<float>{10, 20}));
    for (Branch* b = root->m_pFirstChild; b; b = b->m_pNextSibling)
        EXPECT_EQ(b->m_pParent, root);
}

// A parent without samples has no last sample for the child's first to repeat: all of
// the child's samples are kept and spine indices are not shifted (not wrapped to -1).
TEST(ModelOperations, MergeIntoParentWithoutSamples)
{
    Branch parent;
    Branch child(samplesAt({5, 6, 7}));
    child.m_spines.push_back(spineAt(0));
    child.m_spines.push_back(spineAt(2));
    mergeChildIntoBranch(&parent, &child);
    EXPECT_EQ(xsOf(&parent), (std::vector<float>{5, 6, 7}));
    ASSERT_EQ(parent.m_spines.size(), 2u);
    EXPECT_EQ(parent.m_spines[0].sampleIndex, 0u);
    EXPECT_EQ(parent.m_spines[1].sampleIndex, 2u);

    Branch emptyChild;
    // An empty child adds nothing.
    mergeChildIntoBranch(&parent, &emptyChild);
    EXPECT_EQ(parent.m_samples.size(), 3u);
}

TEST(ModelOperations, DuplicateLoneRootSamples)
{
    MorphologyData model;
    Branch* lone = model.addDendrite()->setRoot(samplesAt({3}));
    Branch* withChild = model.addDendrite()->setRoot(samplesAt({4}));
    insertFirstChild(withChild, samplesAt({4, 5}));
    Branch* two = model.addAxon()->setRoot(samplesAt({1, 2}));
    Branch* none = model.addAxon()->setRoot(samplesAt({}));
    // Only a root of exactly one sample with no children gets its sample repeated. A root with a
    // child, with two samples or with none is left alone.
    model.duplicateLoneRootSamples();
    EXPECT_EQ(xsOf(lone), (std::vector<float>{3, 3}));
    EXPECT_EQ(xsOf(withChild), (std::vector<float>{4}));
    EXPECT_EQ(xsOf(two), (std::vector<float>{1, 2}));
    EXPECT_TRUE(none->m_samples.empty());
}

TEST(ModelOperations, LayoutOfOneDendriteAtNinetyDegrees)
{
    MorphologyData model;
    model.appendSoma()->m_samples.push_back(Sample{0, 0, 0, 0});
    Branch* root = model.addDendrite()->setRoot(samplesAt({0, 10, 5}));
    // With the soma a point at the origin, the lengths 0, 10 and 5 add up to 0, 10 and 15 along 90
    // degrees, which is the y axis. Diameters stay as they were.
    model.convertLengthsToCoordinates(ImportOptions());
    const float expected[3][3] = {{0, 0, 0}, {0, 10, 0}, {0, 15, 0}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(root->m_samples[k].x, expected[k][0], 1e-5);
        EXPECT_NEAR(root->m_samples[k].y, expected[k][1], 1e-5);
        EXPECT_EQ(root->m_samples[k].z, expected[k][2]);
        EXPECT_EQ(root->m_samples[k].diameter, 1.0f);
    }
}

TEST(ModelOperations, LayoutFansTreesAndChildren)
{
    MorphologyData model;
    model.appendSoma()->m_samples.push_back(Sample{0, 0, 0, 4}); // radius 2
    Branch* first = model.addAxon()->setRoot(samplesAt({0, 1}));
    Branch* second = model.addAxon()->setRoot(samplesAt({0, 1}));
    // Two axons with the default angles leave at 202.5 and 157.5 degrees.
    auto angleOf = [](const Branch* b) {
        return std::atan2(b->m_samples[1].y - b->m_samples[0].y, b->m_samples[1].x - b->m_samples[0].x) * 180.0 /
               3.14159265358979;
    };
    Branch* left = addChild(second, samplesAt({0, 1}));
    Branch* right = addChild(second, samplesAt({0, 1}));
    model.convertLengthsToCoordinates(ImportOptions());
    // atan2 gives -157.5 for the first axon, hence the added 360.
    EXPECT_NEAR(angleOf(first) + 360.0, 202.5, 1e-3);
    EXPECT_NEAR(angleOf(second), 157.5, 1e-3);
    // The trees start on the soma's surface, at its radius of 2 from the centre.
    EXPECT_NEAR(std::hypot(first->m_samples[0].x, first->m_samples[0].y), 2.0, 1e-5);
    // Children fan around their parent's angle with the child spread (36), from its end.
    EXPECT_NEAR(angleOf(left), 157.5 + 18.0, 1e-3);
    EXPECT_NEAR(angleOf(right), 157.5 - 18.0, 1e-3);
    // Children start at their parent's last sample.
    EXPECT_EQ(left->m_samples[0].x, second->m_samples[1].x);
    EXPECT_EQ(right->m_samples[0].y, second->m_samples[1].y);
}

TEST(ModelOperations, LayoutSeparatesApicalFromBasalDendrites)
{
    MorphologyData model;
    Tree& basal = *model.addDendrite();
    basal.setRoot(samplesAt({0, 1}));
    Tree& apical = *model.addDendrite();
    apical.setRoot(samplesAt({0, 1}));
    apical.m_nType = TreeApical;
    model.convertLengthsToCoordinates(ImportOptions());
    EXPECT_NEAR(basal.m_pRoot->m_samples[1].y, 1.0f, 1e-5);  // 90 degrees
    EXPECT_NEAR(apical.m_pRoot->m_samples[1].y, -1.0f, 1e-5); // 270 degrees
}

// A branch without samples hands its start point on to its children.
TEST(ModelOperations, LayoutOfBranchWithoutSamples)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(samplesAt({0, 10}));
    Branch* empty = insertFirstChild(root, samplesAt({}));
    Branch* grandchild = insertFirstChild(empty, samplesAt({0, 3}));
    // The root ends at y 10. The empty branch passes that point down, and the grandchild's lengths
    // 0 and 3 put its end at 13.
    model.convertLengthsToCoordinates(ImportOptions());
    EXPECT_TRUE(empty->m_samples.empty());
    EXPECT_NEAR(grandchild->m_samples[0].x, root->m_samples[1].x, 1e-5);
    EXPECT_NEAR(grandchild->m_samples[0].y, root->m_samples[1].y, 1e-5);
    EXPECT_NEAR(grandchild->m_samples[1].y, 13.0f, 1e-5);
}

TEST(ModelOperations, ComputeFan)
{
    struct Case {
        uint32_t count;
        float centre, width, first, step;
    } cases[] = {
        {0, 90, 150, 90, 0},
        {1, 90, 150, 90, 0},
        {2, 180, 45, 202.5f, 45},
        {4, 0, 30, 15, 10},
    };
    // For two or more angles, first = centre + width / 2 and step = width / (count - 1), so four
    // at centre 0 over 30 run from 15 down to -15 in steps of 10. With fewer than two, the angle
    // sits at the centre with no step.
    for (const Case& c : cases) {
        Fan fan = computeFan(c.count, c.centre, c.width);
        EXPECT_FLOAT_EQ(fan.firstAngle, c.first) << c.count;
        EXPECT_FLOAT_EQ(fan.step, c.step) << c.count;
    }
}

TEST(ModelOperations, ScaleEverything)
{
    const Sample ones{1, 1, 1, 1};
    BranchData data;
    data.m_samples.push_back(ones);
    data.m_spines.push_back(Spine{1, 1, 1, 1, 0, 0});
    data.m_markers[String("m")].push_back(Marker{1, 1, 1, 1, 0});
    MorphologyData model;
    model.m_global.m_markers = data.m_markers;
    model.m_global.m_spines = data.m_spines;
    // Assigning through BranchData& copies only the branch data into the soma.
    static_cast<BranchData&>(*model.appendSoma()) = data;
    Branch* root = model.addDendrite()->setRoot(data);
    Branch* child = insertFirstChild(root, data);
    Branch* axon = model.addAxon()->setRoot(data);
    // Every value starts at 1, so each scaled value must equal its factor: x 2, y 3, z 4 and
    // diameter 5.
    model.scale(2, 3, 4, 5);

    auto expectScaled = [](float x, float y, float z, float d) {
        EXPECT_EQ(x, 2);
        EXPECT_EQ(y, 3);
        EXPECT_EQ(z, 4);
        EXPECT_EQ(d, 5);
    };
    auto expectDataScaled = [&](const BranchData& scaled) {
        for (const Sample& s : scaled.m_samples)
            expectScaled(s.x, s.y, s.z, s.diameter);
        for (const Spine& s : scaled.m_spines)
            expectScaled(s.x, s.y, s.z, s.diameter);
        for (const auto& entry : scaled.m_markers)
            for (const Marker& m : entry.second)
                expectScaled(m.x, m.y, m.z, m.diameter);
    };
    // Global spines and markers, the soma, a root, its child and an axon are all scaled.
    expectDataScaled(model.m_global);
    expectDataScaled(model.m_somas.front());
    expectDataScaled(*root);
    expectDataScaled(*child);
    expectDataScaled(*axon);
    // Scaling leaves the global marker count as it was.
    EXPECT_EQ(model.globalMarkerCount(), 1u);
}

TEST(ModelOperations, ReverseChildOrder)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(samplesAt({0}));
    Branch* a = addChild(root, samplesAt({1}));
    addChild(root, samplesAt({2}));
    addChild(root, samplesAt({3}));
    addChild(a, samplesAt({11}));
    addChild(a, samplesAt({12}));
    // Reversal reaches every level and keeps the parent links; reversing twice restores the order.
    model.reverseChildOrder();
    EXPECT_EQ(childLabels(root), (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(childLabels(a), (std::vector<float>{12, 11}));
    EXPECT_EQ(a->m_pParent, root);
    model.reverseChildOrder();
    EXPECT_EQ(childLabels(root), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(childLabels(a), (std::vector<float>{11, 12}));
}

TEST(ModelOperations, SomaCentroid)
{
    MorphologyData model;
    // An empty model has a centroid of 0.
    EXPECT_EQ(model.somaCentroid().x, 0.0f);
    model.addDendrite()->setRoot(samplesAt({6}));
    // A root without samples is skipped, so the mean of 6 and 2 gives 4.
    model.addDendrite()->setRoot(samplesAt({}));
    model.addAxon()->setRoot(samplesAt({2}));
    EXPECT_FLOAT_EQ(model.somaCentroid().x, 4.0f); // roots when no soma sample
    model.appendSoma();
    model.appendSoma()->m_samples = {Sample{1, 2, 3, 4}, Sample{3, 4, 5, 6}};
    // The soma without samples is skipped and the roots no longer count: x is the mean of 1 and 3,
    // and the same holds for y, z and diameter.
    Sample centroid = model.somaCentroid();
    EXPECT_FLOAT_EQ(centroid.x, 2);
    EXPECT_FLOAT_EQ(centroid.y, 3);
    EXPECT_FLOAT_EQ(centroid.z, 4);
    EXPECT_FLOAT_EQ(centroid.diameter, 5);
}

TEST(ModelOperations, CountsAndTests)
{
    MorphologyData empty;
    // An empty model has no branch with more than two children.
    EXPECT_TRUE(empty.hasOnlyBifurcations());
    EXPECT_EQ(empty.markerCount(), 0u);
    EXPECT_FALSE(empty.hasSpines());

    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_samples = {Sample{}, Sample{}, Sample{}};
    soma.m_spines.push_back(Spine{});
    soma.m_markers[String("a")].push_back(Marker{});
    EXPECT_EQ(model.spineCount(), 0u); // soma spines do not count
    EXPECT_FALSE(model.hasSpines());

    Branch* root = model.addDendrite()->setRoot(samplesAt({0, 1, 2}));
    Branch* c1 = addChild(root, samplesAt({2, 3}));
    addChild(root, samplesAt({2, 4, 5}));
    c1->m_spines.push_back(Spine{});
    c1->m_markers[String("b")] = {Marker{}, Marker{}};
    EXPECT_TRUE(model.hasOnlyBifurcations());
    addChild(root, samplesAt({2, 6}));
    // A third child at the root breaks the bifurcation rule.
    EXPECT_FALSE(model.hasOnlyBifurcations());

    Branch* axon = model.addAxon()->setRoot(samplesAt({0, 1}));
    axon->m_spines = {Spine{}, Spine{}};
    axon->m_markers[String("c")].push_back(Marker{});
    model.addGlobalSpine(Spine{});
    model.addGlobalMarker("d", Marker{});

    // Markers are counted one by one, not per name: c1's b holds two.
    EXPECT_EQ(model.somaMarkerCount(), 1u);
    EXPECT_EQ(model.dendriteMarkerCount(), 2u);
    EXPECT_EQ(model.axonMarkerCount(), 1u);
    EXPECT_EQ(model.globalMarkerCount(), 1u);
    EXPECT_EQ(model.markerCount(), 5u);
    EXPECT_EQ(model.dendriteSpineCount(), 1u);
    EXPECT_EQ(model.axonSpineCount(), 2u);
    EXPECT_EQ(model.globalSpineCount(), 1u);
    // There are 1 dendrite spine, 2 axon spines and 1 global spine; the soma's spine is not
    // counted.
    EXPECT_EQ(model.spineCount(), 4u);
    EXPECT_TRUE(model.hasSpines());

    // Dendrite: root 3 + children 2, 3, 2 samples: own samples 2 + 1 + 2 + 1, plus one tree.
    EXPECT_EQ(model.dendriteSampleCount(), 7u);
    EXPECT_EQ(MorphologyData::countTreeSamples(root), 7u);
    // c1 has no children, giving its 1 own sample plus 1 for the tree.
    EXPECT_EQ(MorphologyData::countTreeSamples(c1), 2u);
    // One axon branch of 2 samples gives 1 own sample plus 1.
    EXPECT_EQ(model.axonSampleCount(), 2u);
    // Soma 3 - 1, two trees, own samples 6 + 1.
    EXPECT_EQ(model.countPoints(), 2u + 2u + 6u + 1u);
    // Trees + sum of (2 * samples + children - 3).
    EXPECT_EQ(model.dendriteEdgeCount(), 1u + (6 + 3 - 3) + (4 - 3) + (6 - 3) + (4 - 3));
    EXPECT_EQ(model.axonEdgeCount(), 1u + (4 - 3));
    uint32_t counter = 10;
    model.countDendriteBranches(counter);
    // The branch counters add to what the counter already holds: 10 plus 4 dendrite branches, then
    // plus 1 axon branch.
    EXPECT_EQ(counter, 14u);
    model.countAxonBranches(counter);
    EXPECT_EQ(counter, 15u);

    // A soma without samples counts -1.
    model.appendSoma();
    EXPECT_EQ(model.countPoints(), 2u + 2u + 6u + 1u - 1u);

    model.removeAllSpines();
    EXPECT_EQ(model.spineCount(), 0u);
    EXPECT_EQ(model.m_somas.front().m_spines.size(), 1u); // soma spines stay
    model.removeAllMarkers();
    // Unlike removeAllSpines, removeAllMarkers also clears the soma's markers.
    EXPECT_EQ(model.markerCount(), 0u);
}

// Walks must not recurse per branch: a chain and a fan of a million branches each.
TEST(ModelOperations, HugeTreesMergeReverseAndLayOut)
{
    const int count = 1000000;
    MorphologyData model;
    Branch* branch = model.addDendrite()->setRoot(samplesAt({0, 1}));
    for (int i = 1; i < count; ++i)
        branch = insertFirstChild(branch, samplesAt({0, 1}));
    Branch* root = model.addAxon()->setRoot(samplesAt({0, 1}));
    Branch* last = insertFirstChild(root, samplesAt({0, float(1)}));
    for (int i = 2; i < count; ++i)
        last = insertNextSibling(last, samplesAt({0, float(i)}));

    model.reverseChildOrder();
    // After reversal the last-added child, labelled count - 1, comes first.
    EXPECT_EQ(root->m_pFirstChild->m_samples[1].x, float(count - 1));
    model.convertLengthsToCoordinates(ImportOptions());
    // This is the axon root's 1 own sample plus 1, and one own sample for each of the 999999
    // children.
    EXPECT_EQ(model.axonSampleCount(), uint32_t(count) + 1u);
    EXPECT_FALSE(model.hasOnlyBifurcations());

    model.mergeUnaryBranches();
    const Branch* dendrite = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(dendrite->m_pFirstChild, nullptr);
    // The whole chain folds into the dendrite root: 2 samples plus 1 from each of the 999999
    // others.
    EXPECT_EQ(dendrite->m_samples.size(), size_t(count) + 1);
    // The fan stays as it is, since its root has many children.
    EXPECT_EQ(root->childCount(), uint32_t(count - 1));
}

TEST(ModelOperations, DeepestBranchLevelOverEveryTree)
{
    MorphologyData model;
    // An empty model and a lone root are both at level 0; one fork makes level 1.
    EXPECT_EQ(model.deepestBranchLevel(), 0);
    Branch* root = model.addDendrite()->setRoot(test::branchOf({test::point(0, 0, 0, 1), test::point(1, 0, 0, 1)}));
    EXPECT_EQ(model.deepestBranchLevel(), 0);
    test::addChild(root, test::branchOf({test::point(1, 0, 0, 1), test::point(2, 0, 0, 1)}));
    test::addChild(root, test::branchOf({test::point(1, 0, 0, 1), test::point(1, 1, 0, 1)}));
    EXPECT_EQ(model.deepestBranchLevel(), 1);
    Branch* axonRoot = model.addAxon()->setRoot(test::branchOf({test::point(0, 0, 0, 1), test::point(0, -1, 0, 1)}));
    Branch* level = axonRoot;
    for (int i = 0; i < 3; ++i)
        level = test::addChild(level, test::branchOf({test::point(0, 0, 0, 1), test::point(0, -2, 0, 1)}));
    // The deepest level is taken over every tree, and the axon's chain of three goes past the
    // dendrite's one.
    EXPECT_EQ(model.deepestBranchLevel(), 3);
}

namespace {

// A branch tree as text: each branch's xs in brackets, its children after it in braces.
std::string treeText(const Branch* branch)
{
    std::string text = "(";
    for (const Sample& sample : branch->m_samples)
        text += (text.size() > 1 ? " " : "") + std::to_string(int(sample.x));
    text += ")";
    // Checks each child's parent link while printing.
    for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling) {
        EXPECT_EQ(child->m_pParent, branch);
        text += "{" + treeText(child) + "}";
    }
    return text;
}

} // namespace

// Re-rooting keeps every piece of the tree where it hung, turning the way back to the old
// root's start around; what lies beyond the new start forks from it.
TEST(ModelOperations, RerootedBranchTreeStartsAtTheSample)
{
    // 0-1-2, forking at 2 into 2-3-4 (forking at 4 into 4-5 and 4-6) and 2-7.
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(samplesAt({0, 1, 2}));
    Branch* a = insertFirstChild(root, samplesAt({2, 3, 4}));
    insertNextSibling(a, samplesAt({2, 7}));
    Branch* c = insertFirstChild(a, samplesAt({4, 5}));
    insertNextSibling(c, samplesAt({4, 6}));
    // 0-1, whose only child is 1-2-3 (not merged).
    MorphologyData unary;
    Branch* unaryRoot = unary.addDendrite()->setRoot(samplesAt({0, 1}));
    // unaryChild stays apart from its parent, since nothing merges it here.
    Branch* unaryChild = insertFirstChild(unaryRoot, samplesAt({1, 2, 3}));

    struct Case {
        const char* name;
        const Branch* root;
        const Branch* at;
        size_t sample;
        std::string expected;
    };
    // Inside a branch, the new root is the chosen sample alone, with the way back and the way on
    // as its children. At a tip with nothing beyond, the way back itself is the root, as in (5 4).
    // Re-rooting at the tree's start gives the old shape, and a sample in another tree leaves the
    // given tree as it was.
    const Case cases[] = {
        {"at the root's end, where it forks", root, root, 2, "((2){(2 1 0)}{(2 3 4){(4 5)}{(4 6)}}{(2 7)})"},
        {"inside a child branch", root, a, 1, "((3){(3 2){(2 1 0)}{(2 7)}}{(3 4){(4 5)}{(4 6)}})"},
        {"at a tip two forks down", root, c, 1, "((5 4){(4 3 2){(2 1 0)}{(2 7)}}{(4 6)})"},
        {"through a branch with one child", unaryRoot, unaryChild, 2, "((3 2 1 0))"},
        {"at the tree's start", root, root, 0, "((0 1 2){(2 3 4){(4 5)}{(4 6)}}{(2 7)})"},
        {"at a branch of another tree", unaryRoot, a, 1, "((0 1){(1 2 3)})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same root, so the returned tree is a new one and the model is
        // unchanged. The result is freed with deleteBranchSubtree.
        Branch* rerooted = rerootedBranchTree(c.root, c.at, c.sample);
        EXPECT_EQ(rerooted->m_pParent, nullptr);
        // treeText adds one pair of parentheses and this line adds another, hence the leading ((
        // in each expected text.
        EXPECT_EQ("(" + treeText(rerooted) + ")", c.expected);
        deleteBranchSubtree(rerooted);
    }
}

TEST(ModelOperations, RerootedBranchTreeKeepsSpinesOnTheirSamples)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(samplesAt({0, 1, 2, 3}));
    root->m_spines = {spineAt(0), spineAt(2), spineAt(3)};
    // Re-rooting at x 2 splits the root into the way back (2 1 0) and the way on (2 3).
    Branch* rerooted = rerootedBranchTree(root, root, 2);
    ASSERT_NE(rerooted->m_pFirstChild, nullptr);
    const Branch* back = rerooted->m_pFirstChild;
    const Branch* beyond = back->m_pNextSibling;
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(xsOf(back), (std::vector<float>{2, 1, 0}));
    EXPECT_EQ(xsOf(beyond), (std::vector<float>{2, 3}));
    // Spines are compared by the x of their sample, since their indices change when the way back
    // is reversed.
    std::vector<float> backSpines, beyondSpines;
    for (const Spine& spine : back->m_spines)
        backSpines.push_back(back->m_samples[spine.sampleIndex].x);
    for (const Spine& spine : beyond->m_spines)
        beyondSpines.push_back(beyond->m_samples[spine.sampleIndex].x);
    // The spine on the split sample 2 stays on the way back only, at its new index 0, and the one
    // at x 0 moves to index 2.
    EXPECT_EQ(backSpines, (std::vector<float>{0, 2}));
    EXPECT_EQ(beyondSpines, (std::vector<float>{3}));
    deleteBranchSubtree(rerooted);
}
