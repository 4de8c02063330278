/*
 * Checks the morphology model, whose somas, dendrites and axons hold trees of branches linked by
 * first-child, next-sibling and parent pointers. Small helpers build labelled trees and render
 * them as depth:label strings, so whole shapes can be compared at once. The tests cover deep and
 * independent copies, assignment and moves of the model and of the case-folding MarkerMap, and
 * what clear keeps. They also cover the tree-linking helpers, trees a million branches deep or
 * wide, and the order in which forEachBranchData visits every BranchData.
 */
#include "core/model/MorphologyData.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace quillmere;

namespace {

// The single sample's x serves as the branch's label; shapeOf and the visit test read it back from
// m_samples[0].x, so every branch they inspect needs at least this one sample.
BranchData dataWithSample(float x)
{
    BranchData data;
    data.m_samples.push_back(Sample{x, 0.0f, 0.0f, 1.0f});
    return data;
}

// Appends children labelled by their first sample's x, in order.
std::vector<Branch*> addChildren(Branch* parent, std::vector<float> labels)
{
    // The first label goes in with insertFirstChild and each later one after the previous child,
    // so labels {1, 2, 3} come out in that order. If the parent already has children, the new
    // block lands ahead of them.
    std::vector<Branch*> children;
    for (float label : labels) {
        if (children.empty())
            children.push_back(insertFirstChild(parent, dataWithSample(label)));
        else
            children.push_back(insertNextSibling(children.back(), dataWithSample(label)));
    }
    return children;
}

// Pre-order labels with the depth of each branch, for comparing shapes.
std::string shapeOf(const Branch* root)
{
    // Iterative pre-order with an explicit stack, so deep trees cannot overflow the call stack;
    // labels are truncated by int().
    std::string text;
    std::vector<std::pair<const Branch*, int>> pending{{root, 0}};
    while (!pending.empty()) {
        auto [branch, depth] = pending.back();
        pending.pop_back();
        text += std::to_string(depth) + ":" + std::to_string(int(branch->m_samples[0].x)) + " ";
        std::vector<const Branch*> children;
        for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling) {
            // A broken parent link fails the test even when the string would still match.
            EXPECT_EQ(child->m_pParent, branch);
            children.push_back(child);
        }
        // Children are pushed in reverse so the first child is popped first. For a root 0 with
        // children 1 and 2, this yields "0:0 1:1 1:2 ".
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back({*it, depth + 1});
    }
    return text;
}

// A dendrite whose root has three children, each with two children of its own.
MorphologyData modelWithBushyDendrite()
{
    // The result is a root labelled 0, with children 1, 2 and 3, whose own children are 11/12,
    // 21/22 and 31/32.
    MorphologyData model;
    Tree& tree = *model.addDendrite();
    Branch* root = tree.setRoot(dataWithSample(0));
    std::vector<Branch*> children = addChildren(root, {1, 2, 3});
    addChildren(children[0], {11, 12});
    addChildren(children[1], {21, 22});
    addChildren(children[2], {31, 32});
    // The tree type is set so that the copy tests can check it is carried along.
    tree.m_nType = TreeApical;
    return model;
}

} // namespace

TEST(MorphologyData, CopyKeepsChildOrderAndIsIndependent)
{
    MorphologyData source = modelWithBushyDendrite();
    source.appendSoma()->m_samples.push_back(Sample{5, 6, 7, 8});
    source.m_somas.back().m_nType = SomaClosedContour;
    source.addAxon()->setRoot(dataWithSample(99));
    source.m_sName = "cell";
    source.addGlobalMarker("Dot", Marker{1, 2, 3, 4, 5});

    MorphologyData copy(source);
    // This is the pre-order of modelWithBushyDendrite: each child of the root is followed by its
    // two children, at depth 2.
    const std::string expected = "0:0 1:1 2:11 2:12 1:2 2:21 2:22 1:3 2:31 2:32 ";
    EXPECT_EQ(shapeOf(copy.m_dendrites.front().m_pRoot), expected);
    EXPECT_EQ(copy.m_dendrites.front().m_nType, TreeApical);
    EXPECT_EQ(copy.m_somas.front().m_nType, SomaClosedContour);
    EXPECT_EQ(shapeOf(copy.m_axons.front().m_pRoot), "0:99 ");
    EXPECT_TRUE(copy.m_sName.equalsText("cell"));
    EXPECT_EQ(copy.globalMarkerCount(), 1u);

    // Relabelling the copy's first child to 500 must leave the source's string unchanged, which
    // shows the branches were duplicated rather than shared.
    copy.m_dendrites.front().m_pRoot->m_pFirstChild->m_samples[0].x = 500;
    EXPECT_EQ(shapeOf(source.m_dendrites.front().m_pRoot), expected);
    EXPECT_NE(copy.m_dendrites.front().m_pRoot, source.m_dendrites.front().m_pRoot);

    MorphologyData assigned;
    // The target already holds a dendrite; after assignment there is exactly one, so assignment
    // replaces the old trees instead of appending to them.
    assigned.addDendrite()->setRoot(dataWithSample(7));
    assigned = source;
    ASSERT_EQ(assigned.m_dendrites.size(), 1u);
    EXPECT_EQ(shapeOf(assigned.m_dendrites.front().m_pRoot), expected);
}

TEST(MorphologyData, SelfAssignmentChangesNothing)
{
    MorphologyData model = modelWithBushyDendrite();
    MorphologyData& alias = model;
    // Source and target are the same object here, so assignment must not free the target's
    // branches before it reads them.
    model = alias;
    EXPECT_EQ(shapeOf(model.m_dendrites.front().m_pRoot), "0:0 1:1 2:11 2:12 1:2 2:21 2:22 1:3 2:31 2:32 ");
}

// Copies, assignments and moves keep where each tree hangs on the soma, and the soma's
// links; links that do not fit the samples are not taken for links.
TEST(MorphologyData, CopiesKeepTheSomaLinksAndWhereTreesHang)
{
    MorphologyData model = modelWithBushyDendrite();
    Soma& soma = *model.appendSoma();
    // Four samples: -1 marks the first as having no parent, and the other entries name earlier
    // samples by index.
    soma.m_samples.resize(4);
    soma.m_parents = {-1, 0, 1, 0};
    // This tree hangs on sample index 3 of the soma.
    model.m_dendrites.front().m_nSomaSample = 3;
    MorphologyData copy(model);
    MorphologyData assigned;
    assigned = model;
    // The move comes last, so copy and assigned were taken from an intact model.
    MorphologyData moved(std::move(model));
    for (const MorphologyData* each : {&copy, &assigned, &moved}) {
        EXPECT_EQ(each->m_dendrites.front().m_nSomaSample, 3);
        EXPECT_EQ(each->m_somas.front().m_parents, (std::vector<int32_t>{-1, 0, 1, 0}));
        EXPECT_TRUE(each->m_somas.front().hasParents());
    }
    struct Case {
        std::vector<int32_t> parents;
        bool fits;
    };
    // Only the first case fits. The others fail because one parent is missing for four samples,
    // because position 2 names a later sample (3), because -2 is not the -1 root mark, or because
    // the list is empty.
    const Case cases[] = {
        {{-1, 0, 1, 0}, true}, {{-1, 0, 1}, false}, {{-1, 0, 3, 0}, false}, {{-1, 0, -2, 0}, false}, {{}, false}};
    for (const Case& c : cases) {
        copy.m_somas.front().m_parents = c.parents;
        EXPECT_EQ(copy.m_somas.front().hasParents(), c.fits);
    }
}

TEST(MorphologyData, MoveTakesTheBranchesAlong)
{
    MorphologyData source = modelWithBushyDendrite();
    // The root pointer is kept, so the check below can show that the move hands over the same
    // branches rather than copies.
    Branch* root = source.m_dendrites.front().m_pRoot;
    MorphologyData target;
    target.addAxon()->setRoot(dataWithSample(1));
    target = std::move(source);
    EXPECT_EQ(target.m_dendrites.front().m_pRoot, root);
    // The target's earlier axon is gone, not merged with the moved data.
    EXPECT_TRUE(target.m_axons.empty());
    EXPECT_TRUE(source.m_dendrites.empty());
}

TEST(MorphologyData, ClearKeepsNameAndGlobalBlock)
{
    MorphologyData model = modelWithBushyDendrite();
    model.appendSoma()->m_samples.push_back(Sample{});
    model.m_sName = "kept";
    model.addGlobalMarker("Cross", Marker{});
    model.addGlobalSpine(Spine{});
    // Somas and trees go, but the name and the global block's markers and spines stay.
    model.clear();
    EXPECT_TRUE(model.m_somas.empty());
    EXPECT_TRUE(model.m_dendrites.empty());
    EXPECT_TRUE(model.m_axons.empty());
    EXPECT_TRUE(model.m_sName.equalsText("kept"));
    EXPECT_EQ(model.globalMarkerCount(), 1u);
    EXPECT_EQ(model.globalSpineCount(), 1u);
}

TEST(MorphologyData, MarkerNamesDifferingInCaseShareOneEntry)
{
    MarkerMap markers;
    // The three spellings fold to one key, and pushes append in call order, so x reads 1, 2, 3.
    markers[String("Dot")].push_back(Marker{1, 0, 0, 0, 1});
    markers[String("dot")].push_back(Marker{2, 0, 0, 0, 2});
    markers[String("DOT")].push_back(Marker{3, 0, 0, 0, 3});
    ASSERT_EQ(markers.size(), 1u);
    const std::vector<Marker>& entry = markers.begin()->second;
    ASSERT_EQ(entry.size(), 3u);
    EXPECT_EQ(entry[0].x, 1);
    EXPECT_EQ(entry[1].x, 2);
    EXPECT_EQ(entry[2].x, 3);
    // countMarkers sums the vector sizes over all keys: one key holding three markers gives 3.
    EXPECT_EQ(countMarkers(markers), 3u);
    // Lookups fold case as well.
    EXPECT_EQ(markers.count(String("dOt")), 1u);
    EXPECT_EQ(markers.at(String("dot")).size(), 3u);
    EXPECT_EQ(markers.find(String("DoT")), markers.begin());
}

// An empty map holds no map at all: every access must behave as an empty std::map's.
TEST(MorphologyData, EmptyMarkerMapWalksAndLooksUpNothing)
{
    MarkerMap markers;
    const MarkerMap& constMarkers = markers;
    // Both the const and the mutable begin/end pairs are checked, since each is a separate
    // overload.
    EXPECT_TRUE(markers.begin() == markers.end());
    EXPECT_TRUE(constMarkers.begin() == constMarkers.end());
    EXPECT_TRUE(constMarkers.find(String("dot")) == constMarkers.end());
    EXPECT_TRUE(markers.find(String("dot")) == markers.end());
    EXPECT_EQ(constMarkers.count(String("dot")), 0u);
    EXPECT_THROW(constMarkers.at(String("dot")), std::out_of_range);
    EXPECT_THROW(markers.at(String("dot")), std::out_of_range);
    int visited = 0;
    for (const auto& entry : constMarkers)
        visited += int(entry.second.size());
    for (auto& entry : markers)
        visited += int(entry.second.size());
    EXPECT_EQ(visited, 0);
    EXPECT_EQ(countMarkers(markers), 0u);

    // Emptied by clear, a map is as new and can be filled again.
    markers[String("a")].push_back(Marker{});
    // A missing key throws even once the map holds entries.
    EXPECT_THROW(markers.at(String("b")), std::out_of_range);
    markers.clear();
    EXPECT_TRUE(markers.empty());
    EXPECT_EQ(markers.size(), 0u);
    EXPECT_TRUE(markers.begin() == markers.end());
    markers[String("b")].push_back(Marker{});
    EXPECT_EQ(markers.size(), 1u);
}

TEST(MorphologyData, MarkerMapCopiesAreDeepAndMovesEmptyTheSource)
{
    MarkerMap empty;
    MarkerMap filled;
    filled[String("a")].push_back(Marker{1, 0, 0, 0, 0});
    filled[String("b")] = {Marker{2, 0, 0, 0, 0}, Marker{3, 0, 0, 0, 0}};

    MarkerMap copyOfEmpty(empty);
    EXPECT_TRUE(copyOfEmpty.empty());
    // Writing to the copy must not create a map inside the original.
    copyOfEmpty[String("c")].push_back(Marker{});
    EXPECT_TRUE(empty.empty()) << "a copy of an empty map shares nothing with it";

    MarkerMap copy(filled);
    // "A" folds onto the copied "a" key, so the copy ends with keys a, b and d. That gives 2 + 2 +
    // 1 = 5 markers, while filled still has one marker under "a".
    copy[String("A")].push_back(Marker{4, 0, 0, 0, 0});
    copy[String("d")].push_back(Marker{});
    EXPECT_EQ(filled.size(), 2u);
    EXPECT_EQ(filled.at(String("a")).size(), 1u);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(countMarkers(copy), 5u);

    // Assignment replaces what was held, an empty source included; assigning a map to
    // itself keeps it.
    copy = filled;
    EXPECT_EQ(copy.size(), 2u);
    // Assignment dropped key d and the extra marker under a, leaving filled's 1 + 2 markers.
    EXPECT_EQ(copy.at(String("b"))[1].x, 3.0f);
    const MarkerMap& same = copy;
    copy = same;
    EXPECT_EQ(countMarkers(copy), 3u);
    // Assigning an empty map must discard the held entries, not keep them.
    copy = empty;
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(copy.begin() == copy.end());

    MarkerMap moved(std::move(filled));
    EXPECT_EQ(countMarkers(moved), 3u);
    // The moved-from map must behave as a new empty map, begin equal to end included.
    EXPECT_TRUE(filled.empty());
    EXPECT_TRUE(filled.begin() == filled.end());
    filled = std::move(moved);
    EXPECT_EQ(countMarkers(filled), 3u);
}

TEST(MorphologyData, LinkingOperations)
{
    Tree tree;
    Branch* root = tree.setRoot(dataWithSample(0));
    std::vector<Branch*> children = addChildren(root, {1, 2});
    Branch* first = insertFirstChild(root, dataWithSample(5));
    EXPECT_EQ(shapeOf(root), "0:0 1:5 1:1 1:2 ");
    // Branch 5 went in ahead of 1 and 2, so the last child is still children[1].
    EXPECT_EQ(root->childCount(), 3u);
    EXPECT_EQ(root->lastChild(), children[1]);

    // Branch 9 becomes the root's only child and adopts the former children 5, 1 and 2 in order,
    // with their parent links moved to it.
    Branch* only = insertOnlyChild(root, dataWithSample(9));
    EXPECT_EQ(shapeOf(root), "0:0 1:9 2:5 2:1 2:2 ");
    EXPECT_EQ(first->m_pParent, only);
    EXPECT_EQ(root->childCount(), 1u);

    // Removing one branch keeps its siblings linked.
    deleteBranchAndDescendants(children[0]);
    EXPECT_EQ(shapeOf(root), "0:0 1:9 2:5 2:2 ");
    // Branch 5 is the first child of 9, so deleting it must move 9's first-child link on to 2.
    deleteBranchAndDescendants(first);
    EXPECT_EQ(shapeOf(root), "0:0 1:9 2:2 ");

    // setRoot replaces the whole old tree.
    tree.setRoot(dataWithSample(42));
    EXPECT_EQ(shapeOf(tree.m_pRoot), "0:42 ");
}

TEST(MorphologyData, BranchDataClearKeepsEndingType)
{
    BranchData data = dataWithSample(1);
    data.m_nEndingType = 4;
    data.m_spines.push_back(Spine{});
    data.m_markers[String("x")].push_back(Marker{});
    // The samples, spines and markers are emptied, while the ending type of 4 survives.
    data.clear();
    EXPECT_TRUE(data.m_samples.empty());
    EXPECT_TRUE(data.m_spines.empty());
    EXPECT_TRUE(data.m_markers.empty());
    EXPECT_EQ(data.m_nEndingType, 4);
}

// A million branches in one chain, and a million children of one root: copying and
// destroying must not recurse once per branch.
TEST(MorphologyData, HugeChainAndHugeFanCopyAndDestroy)
{
    const int count = 1000000;
    MorphologyData model;
    Branch* branch = model.addDendrite()->setRoot(dataWithSample(0));
    // Each new branch is the first child of the one before, giving a chain of count branches one
    // below another.
    for (int i = 1; i < count; ++i)
        branch = insertFirstChild(branch, dataWithSample(float(i)));
    Branch* root = model.addAxon()->setRoot(dataWithSample(0));
    Branch* last = insertFirstChild(root, dataWithSample(1));
    // The second tree is a root with count - 1 siblings beneath it, so each tree counts count
    // branches.
    for (int i = 2; i < count; ++i)
        last = insertNextSibling(last, dataWithSample(float(i)));

    MorphologyData copy(model);
    uint32_t branches = 0;
    copy.countDendriteBranches(branches);
    EXPECT_EQ(branches, uint32_t(count));
    branches = 0;
    copy.countAxonBranches(branches);
    EXPECT_EQ(branches, uint32_t(count));
    // The last copied child carries label count - 1 (999999), so sibling order survived the copy.
    EXPECT_EQ(copy.m_axons.front().m_pRoot->lastChild()->m_samples[0].x, float(count - 1));
    // Clearing the original and destroying both models at scope end exercise teardown of the huge
    // trees.
    model.clear();
}

// The walk over every BranchData: global block, somas, dendrite branches in
// pre-order, then axon branches; through a const model each is reached read-only,
// through a mutable one it can be changed.
TEST(MorphologyData, ForEachBranchDataVisitsGlobalSomasDendritesThenAxons)
{
    MorphologyData model = modelWithBushyDendrite();
    model.m_global = dataWithSample(-1);
    *model.appendSoma() = Soma();
    model.m_somas.back().m_samples.push_back(Sample{-2, 0, 0, 1});
    addChildren(model.addAxon()->setRoot(dataWithSample(100)), {101});
    const MorphologyData& readOnly = model;

    std::vector<int> visited;
    forEachBranchData(readOnly, [&visited](const BranchData& data) { visited.push_back(int(data.m_samples[0].x)); });
    // The order is global (-1), soma (-2), dendrite pre-order, then the axon root 100 and its
    // child 101.
    EXPECT_EQ(visited, (std::vector<int>{-1, -2, 0, 1, 11, 12, 2, 21, 22, 3, 31, 32, 100, 101}));

    // The mutable overload writes to each BranchData, and the const walk after it checks that
    // every one was reached, global and soma included.
    forEachBranchData(model, [](BranchData& data) { data.m_nEndingType = 4; });
    forEachBranchData(readOnly, [](const BranchData& data) { EXPECT_EQ(data.m_nEndingType, 4); });
}
