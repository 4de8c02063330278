/*
 * Drives MorphologyBuilder through the calls a reader makes, then checks what lands in the target
 * MorphologyData and what the builder reports. The builder works on its own data (m_data) and
 * moves somas and trees into the target only on commit; the cases cover that hand-over, error
 * codes on missing cursors, spine ordering, splitting, navigation and the branch id table. The
 * helpers in the anonymous namespace redo each id lookup as a linear scan of m_branchIds, and the
 * randomised cases compare the builder's indexed answers with them after each step. The last group
 * checks how NaN and infinite values are replaced and counted in the single warning commit sends.
 */
#include "core/builder/MorphologyBuilder.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Two id keys: sampleKey carries sample-number ranges and typeKey is a second key, so one branch
// can hold two records.
const NameHash sampleKey(0x1234u);
const NameHash typeKey(0x5678u);

// Walks the first-child / next-sibling chain, so the vector holds the children in their stored
// order.
std::vector<const Branch*> childrenOf(const Branch* branch)
{
    std::vector<const Branch*> children;
    for (Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling)
        children.push_back(child);
    return children;
}

// The lookups done as plain scans of the id table in table order.
Branch* scanBySampleNumber(const MorphologyBuilder& builder, NameHash key, uint32_t number)
{
    // Returns on the first matching record, so where two ranges overlap the one earlier in the
    // table wins.
    for (const BranchId& record : builder.m_branchIds) {
        if (record.key != key)
            continue;
        uint32_t start = uint32_t(record.value);
        // The first sample stands before a branch's own ones, so n samples give n - 1 numbers:
        // value 4 with 3 samples gives end 6 and covers 4 and 5. With no samples the unsigned sum
        // wraps, so value 0 gives end 0xFFFFFFFF.
        uint32_t end = start + uint32_t(record.branch->m_samples.size()) - 1u;
        // The end is exclusive, so the number of the last sample itself is the last one covered.
        if (start <= number && number < end)
            return record.branch;
    }
    return nullptr;
}

// The first record with this key and value wins, the same table-order rule as the sample-number
// scan.
Branch* scanById(const MorphologyBuilder& builder, NameHash key, int32_t value)
{
    for (const BranchId& record : builder.m_branchIds)
        if (record.key == key && record.value == value)
            return record.branch;
    return nullptr;
}

// Gives the table index of the (branch, key) record, or -1; the builder is expected to answer
// branchIdRecord the same way.
int32_t scanForRecord(const MorphologyBuilder& builder, const Branch* branch, NameHash key)
{
    for (size_t record = 0; record < builder.m_branchIds.size(); ++record)
        if (builder.m_branchIds[record].branch == branch && builder.m_branchIds[record].key == key)
            return int32_t(record);
    return -1;
}

} // namespace

// Codes outside the named set, such as 7 or all ones, must read as "Unknown Error".
TEST(MorphologyBuilder, ErrorTexts)
{
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {NoError, "No Error"},
        {NonExistentSoma, "Non-existent Soma"},
        {NonExistentBranch, "Non-existent Branch"},
        {NonExistentDendrite, "Non-existent Dendrite"},
        {NonExistentAxon, "Non-existent Axon"},
        {PointTypeHasOneSample, "Point type has one sample"},
        {OutOfMemory, "Out of Memory"},
        {7, "Unknown Error"},
        {0xFFFFFFFFu, "Unknown Error"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(errorText(c.code).equalsText(c.text)) << c.code;
    // A builder that has done nothing reports no error.
    MorphologyData target;
    MorphologyBuilder builder(target);
    EXPECT_FALSE(builder.failed());
    EXPECT_TRUE(builder.getErrorText().equalsText("No Error"));
}

TEST(MorphologyBuilder, BuildsAndCommits)
{
    MorphologyData target;
    {
        MorphologyBuilder builder(target);
        // The returned handle follows the soma, so the sample added through the builder on the
        // next line shows in its count.
        SomaHandle soma = builder.addPointSoma(1, 2, 3, 4);
        builder.addSomaSample(5, 6, 7, 8);
        builder.addSomaMarker("Dot", 1, 1, 1, 1, 3);
        EXPECT_EQ(soma.sampleCount(), 2u);
        EXPECT_EQ(soma.lastSample().x, 5);
        // The new contour soma becomes current; asked for a last sample while it has none, it
        // reads a diameter of 0.
        builder.addClosedContourSoma();
        EXPECT_EQ(builder.getCurrentSoma().sampleCount(), 0u);
        EXPECT_EQ(builder.getCurrentSoma().lastSample().diameter, 0);
        EXPECT_EQ(builder.somaCount(), 2u);

        // The root gets x 0, then x 1; the child made with true opens with a copy of that last
        // point, so its samples are x 1 and x 2.
        builder.addDendriteWithSample(0, 0, 0, 2);
        builder.markCurrentDendriteApical();
        builder.addBranchSample(1, 0, 0, 2);
        BranchHandle child = builder.addChildBranch(true);
        builder.addBranchSample(2, 0, 0, 1);
        builder.setCurrentBranchEnding(4);
        // Back on the root, addChildBranch(false) makes a second child with no samples at all.
        builder.moveToParent();
        builder.addChildBranch(false);
        builder.addAxonWithSample(9, 9, 9, 9);
        EXPECT_EQ(child.sampleCount(), 2u);
        EXPECT_EQ(child.sample(0).x, 1);
        // An index past the child's two samples reads as x 0 instead of failing.
        EXPECT_EQ(child.sample(5).x, 0);
        EXPECT_EQ(builder.dendriteCount(), 1u);
        EXPECT_EQ(builder.axonCount(), 1u);
        // Built trees stay in the builder until commit.
        EXPECT_TRUE(target.m_dendrites.empty()); // nothing reaches the target before commit
        builder.commit();
        EXPECT_FALSE(builder.failed());
    }
    // The builder went out of scope after commit, so these checks also show that the moved data
    // outlives it.
    ASSERT_EQ(target.m_somas.size(), 2u);
    EXPECT_EQ(target.m_somas.front().m_nType, SomaPoints);
    EXPECT_EQ(target.m_somas.back().m_nType, SomaClosedContour);
    EXPECT_EQ(target.somaMarkerCount(), 1u);
    ASSERT_EQ(target.m_dendrites.size(), 1u);
    EXPECT_EQ(target.m_dendrites.front().m_nType, TreeApical);
    const Branch* root = target.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1}));
    std::vector<const Branch*> children = childrenOf(root);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(xsOf(children[0]), (std::vector<float>{1, 2}));
    EXPECT_EQ(children[0]->m_nEndingType, 4);
    EXPECT_TRUE(children[1]->m_samples.empty());
    EXPECT_EQ(target.m_axons.front().m_pRoot->m_samples[0].z, 9);
}

// The builder is destroyed without commit, so nothing it built reaches the target.
TEST(MorphologyBuilder, FailingReaderLeavesTargetEmpty)
{
    MorphologyData target;
    {
        MorphologyBuilder builder(target);
        builder.addPointSoma(1, 1, 1, 1);
        builder.addDendriteWithSample(0, 0, 0, 0);
    }
    EXPECT_TRUE(target.m_somas.empty());
    EXPECT_TRUE(target.m_dendrites.empty());
}

TEST(MorphologyBuilder, ChildStartsAtParentEnd)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    // The dendrite has no sample, so the child copies no point and its one opening sample is all
    // zeros.
    builder.addDendrite();
    BranchHandle child = builder.addChildBranch(true);
    ASSERT_EQ(child.sampleCount(), 1u);
    Sample first = child.sample(0);
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.diameter, 0);

    builder.moveToParent();
    // Now the root's last point has diameter 4; addFirstChildBranch puts the new child in front of
    // the earlier one and opens it with that point.
    builder.addBranchSample(1, 2, 3, 4);
    BranchHandle front = builder.addFirstChildBranch(true);
    EXPECT_EQ(front.lastSample().diameter, 4);
    EXPECT_EQ(front.nextSibling(), child);
    EXPECT_EQ(front.parent().firstChild(), front);
}

// The point a forking root of one sample is written with again is taken back: only a
// root of exactly that one sample answers true.
TEST(MorphologyBuilder, RepeatsLoneRoot)
{
    const Sample start = point(1, 2, 3, 4);
    struct Case {
        const char* name;
        Sample asked;
        bool secondSample;
        bool onChild;
        bool expected;
    };
    const Case cases[] = {
        {"the root's one point", start, false, false, true},
        {"another diameter", point(1, 2, 3, 5), false, false, false},
        {"another place", point(1, 2, 4, 4), false, false, false},
        {"a root of two samples", start, true, false, false},
        {"a child of one sample", start, false, true, false},
    };
    for (const Case& c : cases) {
        MorphologyData target;
        MorphologyBuilder builder(target);
        // With no tree yet there is no current branch, so the answer is false whatever the point.
        EXPECT_FALSE(builder.repeatsLoneRoot(start)) << c.name << ": no current branch";
        builder.addDendriteWithSample(start.x, start.y, start.z, start.diameter);
        // A second sample makes the root no longer a lone point, so the same point answers false.
        if (c.secondSample)
            builder.addBranchSample(start.x, start.y, start.z, start.diameter);
        // The child opens with a copy of the root's point and so also holds one sample, but it is
        // not a root, so the answer is false.
        if (c.onChild)
            builder.addChildBranch(true);
        EXPECT_EQ(builder.repeatsLoneRoot(c.asked), c.expected) << c.name;
    }
}

TEST(MorphologyBuilder, SpinesKeepIndexOrderAndInsertionOrderForTies)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addDendrite();
    // Calls give x 0 to 3 with indices 5, 2, 5, 0; sorted by index with ties kept in call order
    // that is x 3, 1, 0, 2, as the arrays below expect.
    const uint32_t indices[] = {5, 2, 5, 0};
    for (int i = 0; i < 4; ++i)
        builder.addSpine(float(i), 0, 0, 0, 1, indices[i]);
    const std::vector<Spine>& spines = builder.getCurrentBranch()->m_spines;
    ASSERT_EQ(spines.size(), 4u);
    const uint32_t expectedIndex[] = {0, 2, 5, 5};
    const float expectedX[] = {3, 1, 0, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spines[i].sampleIndex, expectedIndex[i]);
        EXPECT_EQ(spines[i].x, expectedX[i]);
    }
    // Global spines are appended as given, so 9 stays ahead of 1.
    builder.addGlobalSpine(Spine{0, 0, 0, 0, 0, 9});
    builder.addGlobalSpine(Spine{0, 0, 0, 0, 0, 1});
    EXPECT_EQ(builder.m_data.m_global.m_spines[0].sampleIndex, 9u); // global spines keep call order
}

// Many spines given backwards (a hostile or odd file) end in the same order without
// inserting one by one into a long vector.
TEST(MorphologyBuilder, ManySpinesOutOfOrder)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addDendrite();
    BranchHandle branch = builder.getCurrentBranch();
    const uint32_t count = 100000;
    for (uint32_t i = 0; i < count; ++i) {
        // Indices count down in pairs; the x value records the order of the calls.
        builder.addSpine(float(i), 0, 0, 0, 0, (count - i) / 2);
        // Every thousandth step also adds a spine through the branch handle with x i + 0.5 and the
        // same index, so ties between builder and handle spines must keep call order too.
        if (i % 1000 == 0)
            branch.addSpine(Spine{float(i) + 0.5f, 0, 0, 0, 0, (count - i) / 2});
    }
    builder.commit();
    const std::vector<Spine>& spines = target.m_dendrites.front().m_pRoot->m_spines;
    // 100000 builder spines plus one handle spine per thousand steps, 100100 in all.
    ASSERT_EQ(spines.size(), size_t(count + count / 1000));
    // Indices must never fall, and among equal indices x, which grows with each call, must rise.
    for (size_t k = 1; k < spines.size(); ++k) {
        ASSERT_LE(spines[k - 1].sampleIndex, spines[k].sampleIndex) << k;
        if (spines[k - 1].sampleIndex == spines[k].sampleIndex) {
            ASSERT_LT(spines[k - 1].x, spines[k].x) << k;
        }
    }
}

TEST(MorphologyBuilder, Split)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addDendrite();
    // addDendrite opened the root with no sample, so these three are its samples 0, 1 and 2.
    for (float x : {0.0f, 1.0f, 2.0f})
        builder.addBranchSample(x, 0, 0, 0);
    BranchHandle root = builder.getCurrentBranch();
    builder.addSpine(0, 0, 0, 0, 0, 0);
    builder.addSpine(2, 0, 0, 0, 0, 2);
    root.setEnding(3);
    BranchHandle a = builder.addChildBranch(true);
    builder.setCurrentBranch(root);
    BranchHandle b = builder.addChildBranch(true);
    builder.setCurrentBranch(root);

    // Splitting at sample 1 makes the new lower part current; the sample at the split index stays
    // on the root and also opens the lower part.
    BranchHandle lower = builder.splitCurrentBranch(1);
    ASSERT_TRUE(lower.isValid());
    EXPECT_EQ(builder.getCurrentBranch(), lower);
    EXPECT_EQ(xsOf(root.get()), (std::vector<float>{0, 1}));
    EXPECT_EQ(xsOf(lower.get()), (std::vector<float>{1, 2}));
    // Both children move under the lower part, and the lower part becomes the root's only child.
    EXPECT_EQ(childrenOf(root.get()), (std::vector<const Branch*>{lower.get()}));
    EXPECT_EQ(childrenOf(lower.get()), (std::vector<const Branch*>{a.get(), b.get()}));
    EXPECT_EQ(a.parent(), lower);
    // A spine from the split point on goes with its sample to the lower part; the
    // ending stays on the split branch.
    ASSERT_EQ(root->m_spines.size(), 1u);
    EXPECT_EQ(root->m_spines[0].sampleIndex, 0u);
    ASSERT_EQ(lower->m_spines.size(), 1u);
    EXPECT_EQ(lower->m_spines[0].sampleIndex, 1u);
    EXPECT_FLOAT_EQ(lower->m_spines[0].x, 2.0f);
    EXPECT_EQ(root->m_nEndingType, 3);
    EXPECT_EQ(lower->m_nEndingType, 0);

    // Two samples: index 1 is not below n - 1, nothing changes and no branch is current.
    builder.setCurrentBranch(root);
    // A split that does not happen also leaves no current branch.
    EXPECT_FALSE(builder.splitCurrentBranch(1).isValid());
    EXPECT_FALSE(builder.getCurrentBranch().isValid());
    EXPECT_EQ(root.sampleCount(), 2u);
    // Index 0 never splits; neither does an index past the end.
    EXPECT_FALSE(lower.split(0).isValid());
    EXPECT_FALSE(lower.split(7).isValid());
    EXPECT_FALSE(builder.failed());
}

TEST(MorphologyBuilder, Navigation)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addDendrite();
    BranchHandle root = builder.getCurrentBranch();
    BranchHandle first = builder.addChildBranch(false);
    builder.setCurrentBranch(root);
    BranchHandle second = builder.addChildBranch(false);
    // addChildBranch makes each new child current, so the next calls nest one level deeper.
    BranchHandle deep = builder.addChildBranch(false); // only child of second
    BranchHandle deeper = builder.addChildBranch(false);
    builder.addChildBranch(false);
    // setCurrentBranch returns the handle it selected, so a child can be added through it in one
    // expression.
    BranchHandle twin = builder.setCurrentBranch(deeper).addChild(false);
    (void)twin;

    builder.setCurrentBranch(second);
    // Moves stop at the ends by returning an invalid handle; the failed check at the end shows
    // this sets no error.
    EXPECT_EQ(builder.moveToPreviousSibling(), first);
    EXPECT_FALSE(builder.moveToPreviousSibling().isValid()); // first child
    builder.setCurrentBranch(root);
    EXPECT_FALSE(builder.moveToPreviousSibling().isValid()); // root
    builder.setCurrentBranch(first);
    EXPECT_EQ(builder.moveToNextSibling(), second);
    EXPECT_EQ(builder.moveToFirstChild(), deep);
    EXPECT_EQ(builder.moveToParent(), second);
    EXPECT_EQ(builder.moveToParent(), root);
    EXPECT_FALSE(builder.moveToParent().isValid());

    // root{first, second{deep{deeper{leaf, twin}}}}: "deeper" has two children, "deep" one.
    builder.setCurrentBranch(deeper.firstChild());
    // From the leaf, its parent "deeper" has two children and is passed; "deep", with one, is the
    // nearest ancestor that qualifies.
    EXPECT_EQ(builder.moveToAncestorWithOneChild(), deep);
    builder.setCurrentBranch(deep);
    // From "deep" the nearest ancestor with one child is "second", whose only child is "deep".
    EXPECT_EQ(builder.moveToAncestorWithOneChild(), second);
    builder.setCurrentBranch(second);
    EXPECT_FALSE(builder.moveToAncestorWithOneChild().isValid()); // root has two children
    EXPECT_FALSE(builder.failed());
}

TEST(MorphologyBuilder, MoveCurrentDendriteTo)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    std::vector<const Branch*> roots;
    for (float x : {0.0f, 1.0f, 2.0f})
        roots.push_back(builder.addDendriteWithSample(x, 0, 0, 0).root().get());
    auto order = [&] {
        std::vector<float> xs;
        for (const Tree& tree : builder.m_data.m_dendrites)
            xs.push_back(tree.m_pRoot->m_samples[0].x);
        return xs;
    };
    // With three trees, index 3 is refused and the order is left as it was.
    EXPECT_FALSE(builder.moveCurrentDendriteTo(3));
    EXPECT_EQ(order(), (std::vector<float>{0, 1, 2}));
    // The current tree, the last made (x 2), goes before index 0 and stays current.
    EXPECT_TRUE(builder.moveCurrentDendriteTo(0));
    EXPECT_EQ(order(), (std::vector<float>{2, 0, 1}));
    EXPECT_EQ(builder.getCurrentBranch().get(), roots[2]);
    EXPECT_EQ(builder.getCurrentDendrite().root().get(), roots[2]);
    // Already right before the one at index 1: nothing moves.
    EXPECT_TRUE(builder.moveCurrentDendriteTo(1));
    EXPECT_EQ(order(), (std::vector<float>{2, 0, 1}));
    // Before the one now at index 2 ("1").
    EXPECT_TRUE(builder.moveCurrentDendriteTo(2));
    EXPECT_EQ(order(), (std::vector<float>{0, 2, 1}));
}

TEST(MorphologyBuilder, WalkingTrees)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    // With no dendrites the first position is already the end.
    EXPECT_EQ(builder.firstDendrite(), builder.dendritesEnd());
    builder.addAxonWithSample(1, 0, 0, 0);
    builder.addAxonWithSample(2, 0, 0, 0);
    std::vector<float> seen;
    // nextAxon steps the current axon; past the last it returns axonsEnd and leaves no current
    // branch.
    for (TreeHandle tree = builder.setCurrentAxon(builder.firstAxon()); tree != builder.axonsEnd();
         tree = builder.nextAxon())
        seen.push_back(builder.getCurrentBranch().sample(0).x);
    EXPECT_EQ(seen, (std::vector<float>{1, 2}));
    EXPECT_FALSE(builder.getCurrentBranch().isValid());
    // Running off the end of the list is not an error.
    EXPECT_FALSE(builder.failed());
    EXPECT_FALSE(builder.axonsEnd().root().isValid());
}

// Operations that need a current soma, branch or tree set the matching error and do
// nothing when there is none (a hostile file's first line can get here).
TEST(MorphologyBuilder, MissingCursorsSetErrors)
{
    // Each case runs on a fresh builder, so the only state it sees is what its own call made.
    struct Case {
        const char* name;
        void (*operation)(MorphologyBuilder&);
        uint32_t error;
    } cases[] = {
        {"addSomaSample", [](MorphologyBuilder& b) { b.addSomaSample(1, 1, 1, 1); }, NonExistentSoma},
        {"addSomaMarker", [](MorphologyBuilder& b) { b.addSomaMarker("x", 1, 1, 1, 1, 1); }, NonExistentSoma},
        {"addBranchSample", [](MorphologyBuilder& b) { b.addBranchSample(1, 1, 1, 1); }, NonExistentBranch},
        {"clearCurrentBranchSamples", [](MorphologyBuilder& b) { b.clearCurrentBranchSamples(); }, NonExistentBranch},
        {"addChildBranch", [](MorphologyBuilder& b) { b.addChildBranch(true); }, NonExistentBranch},
        {"addFirstChildBranch", [](MorphologyBuilder& b) { b.addFirstChildBranch(true); }, NonExistentBranch},
        {"splitCurrentBranch", [](MorphologyBuilder& b) { b.splitCurrentBranch(1); }, NonExistentBranch},
        {"setCurrentBranchEnding", [](MorphologyBuilder& b) { b.setCurrentBranchEnding(1); }, NonExistentBranch},
        {"moveToParent", [](MorphologyBuilder& b) { b.moveToParent(); }, NonExistentBranch},
        {"moveToFirstChild", [](MorphologyBuilder& b) { b.moveToFirstChild(); }, NonExistentBranch},
        {"moveToNextSibling", [](MorphologyBuilder& b) { b.moveToNextSibling(); }, NonExistentBranch},
        {"moveToPreviousSibling", [](MorphologyBuilder& b) { b.moveToPreviousSibling(); }, NonExistentBranch},
        {"moveToAncestorWithOneChild", [](MorphologyBuilder& b) { b.moveToAncestorWithOneChild(); }, NonExistentBranch},
        {"addBranchMarker", [](MorphologyBuilder& b) { b.addBranchMarker("x", 1, 1, 1, 1, 1); }, NonExistentBranch},
        {"addSpine", [](MorphologyBuilder& b) { b.addSpine(1, 1, 1, 1, 1, 0); }, NonExistentBranch},
        {"setCurrentBranchId", [](MorphologyBuilder& b) { b.setCurrentBranchId(sampleKey, 1); }, NonExistentBranch},
        {"ascendWhileIdEquals", [](MorphologyBuilder& b) { b.ascendWhileIdEquals(sampleKey, 1); }, NonExistentBranch},
        {"handle addSample", [](MorphologyBuilder& b) { b.getCurrentBranch().addSample(1, 1, 1, 1); }, NonExistentBranch},
        {"handle addChild", [](MorphologyBuilder& b) { b.getCurrentBranch().addChild(true); }, NonExistentBranch},
        {"markCurrentDendriteApical", [](MorphologyBuilder& b) { b.markCurrentDendriteApical(); }, NonExistentDendrite},
        {"moveCurrentDendriteTo", [](MorphologyBuilder& b) {
             // nextDendrite past the only tree leaves no current dendrite, so the move that
             // follows has nothing to move.
             b.addDendrite();
             b.nextDendrite();
             b.moveCurrentDendriteTo(0);
         }, NonExistentDendrite},
        {"nextDendrite", [](MorphologyBuilder& b) { b.nextDendrite(); }, NonExistentDendrite},
        {"nextAxon", [](MorphologyBuilder& b) { b.nextAxon(); }, NonExistentAxon},
        {"setCurrentAxon with a dendrite", [](MorphologyBuilder& b) { b.setCurrentAxon(b.firstDendrite()); }, NonExistentAxon},
    };
    for (const Case& c : cases) {
        MorphologyData target;
        MorphologyBuilder builder(target);
        c.operation(builder);
        EXPECT_EQ(builder.getError(), c.error) << c.name;
        EXPECT_TRUE(builder.failed()) << c.name;
        EXPECT_FALSE(builder.getCurrentBranch().isValid()) << c.name;
        // None of the failing calls may create a soma or anything else.
        EXPECT_EQ(builder.somaCount(), 0u) << c.name;
        // Commit is also called in the failed state; the case only needs it to return.
        builder.commit();
    }
    // The first error stays; reset clears it.
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addSomaSample(0, 0, 0, 0);
    // This second failure does not replace the first error, which the text still names.
    builder.addBranchSample(0, 0, 0, 0);
    EXPECT_TRUE(builder.getErrorText().equalsText("Non-existent Soma"));
    builder.reset();
    EXPECT_FALSE(builder.failed());
}

TEST(MorphologyBuilder, ResetAndCommitKeepNameAndGlobalBlock)
{
    MorphologyData target;
    target.m_sName = "cell";
    MorphologyBuilder builder(target);
    // The global marker and the name set on the target before the builder was made are what reset
    // must keep.
    builder.addGlobalMarker("Star", Marker{1, 2, 3, 4, 5});
    builder.addPointSoma(0, 0, 0, 1);
    builder.addDendriteWithSample(0, 0, 0, 1);
    builder.setCurrentBranchId(sampleKey, 7);
    // Reset drops somas, trees, the current branch and every id record, as the checks after it
    // show.
    builder.reset();
    EXPECT_EQ(builder.somaCount(), 0u);
    EXPECT_EQ(builder.dendriteCount(), 0u);
    EXPECT_FALSE(builder.getCurrentBranch().isValid());
    EXPECT_FALSE(builder.findBranchById(sampleKey, 7).isValid());
    EXPECT_TRUE(builder.m_branchIds.empty());
    EXPECT_EQ(builder.m_data.globalMarkerCount(), 1u);
    EXPECT_TRUE(builder.m_data.m_sName.equalsText("cell"));

    builder.addDendriteWithSample(1, 1, 1, 1);
    // Commit moves the tree out and hands the name and the global marker over with it.
    builder.commit();
    EXPECT_EQ(target.m_dendrites.size(), 1u);
    EXPECT_EQ(target.globalMarkerCount(), 1u);
    EXPECT_TRUE(target.m_sName.equalsText("cell"));
    // After commit the builder holds nothing of the committed trees.
    EXPECT_EQ(builder.dendriteCount(), 0u);
    EXPECT_FALSE(builder.getCurrentBranch().isValid());
}

TEST(MorphologyBuilder, BranchIds)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addDendriteWithSample(0, 0, 0, 0);
    BranchHandle root = builder.getCurrentBranch();
    EXPECT_EQ(builder.getBranchId(root, sampleKey), 99999999);
    EXPECT_EQ(builder.getCurrentBranchId(sampleKey), NoBranchId);
    // Setting the same key on the same branch twice rewrites its one record, so only 20 is found
    // afterwards.
    builder.setCurrentBranchId(sampleKey, 10);
    builder.setCurrentBranchId(sampleKey, 20);
    ASSERT_EQ(builder.m_branchIds.size(), 1u);
    EXPECT_EQ(builder.getBranchId(root, sampleKey), 20);
    EXPECT_FALSE(builder.findBranchById(sampleKey, 10).isValid());
    EXPECT_EQ(builder.findBranchById(sampleKey, 20), root);
    // Lookups match on key and value together; the same value under typeKey finds nothing.
    EXPECT_FALSE(builder.findBranchById(typeKey, 20).isValid());

    // Same value on two branches: the first record in table order wins, until its value changes.
    BranchHandle child = builder.addChildBranch(true);
    builder.setCurrentBranchId(sampleKey, 20);
    // A second key on the root adds a record behind the child's, which the later checks on typeKey
    // rely on.
    builder.setBranchId(root, typeKey, 3);
    EXPECT_EQ(builder.findBranchById(sampleKey, 20), root);
    builder.setBranchId(root, sampleKey, 21);
    // With the root's record moved to 21, the child's record is the first in table order holding
    // 20.
    EXPECT_EQ(builder.findBranchById(sampleKey, 20), child);
    builder.setBranchId(root, sampleKey, 20);
    // Back at 20, the root wins again because its record stands earlier in the table, not because
    // it was set last.
    EXPECT_EQ(builder.findBranchById(sampleKey, 20), root);
    EXPECT_EQ(builder.getBranchId(root, typeKey), 3);

    // Clearing removes records under every key, not just sampleKey.
    builder.clearBranchIds();
    EXPECT_FALSE(builder.findBranchById(sampleKey, 20).isValid());
    EXPECT_EQ(builder.getBranchId(root, typeKey), NoBranchId);

    // A null handle gets no record.
    builder.setBranchId(BranchHandle(), sampleKey, 1);
    EXPECT_TRUE(builder.m_branchIds.empty());
    // Asking for a record on a null handle sets NonExistentBranch.
    EXPECT_EQ(builder.getError(), uint32_t(NonExistentBranch));
}

TEST(MorphologyBuilder, AscendWhileIdEquals)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addDendrite();
    BranchHandle root = builder.getCurrentBranch();
    // Root carries 1, child a carries 5 and child b carries 5; the third child, left current,
    // carries no id.
    builder.setCurrentBranchId(sampleKey, 1);
    BranchHandle a = builder.addChildBranch(false);
    builder.setCurrentBranchId(sampleKey, 5);
    BranchHandle b = builder.addChildBranch(false);
    builder.setCurrentBranchId(sampleKey, 5);
    builder.addChildBranch(false);
    // The traced answers fit a climb that first steps to the parent and keeps going while the
    // branch reached carries the value: from the third child, b and a hold 5, so it stops at root.
    EXPECT_EQ(builder.ascendWhileIdEquals(sampleKey, 5), root);
    builder.setCurrentBranch(b);
    // From b, the parent a holds 5, not 7, so the climb stops at a at once.
    EXPECT_EQ(builder.ascendWhileIdEquals(sampleKey, 7), a);
    builder.setCurrentBranch(a);
    // From a, the root holds 1, and above the root there is nothing, so the result is invalid.
    EXPECT_FALSE(builder.ascendWhileIdEquals(sampleKey, 1).isValid());
}

TEST(MorphologyBuilder, FindBranchBySampleNumber)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    // Root: own samples numbered 1..3 (4 samples, the first standing before them).
    builder.addDendriteWithSample(0, 0, 0, 0);
    BranchHandle root = builder.getCurrentBranch();
    builder.setCurrentBranchId(sampleKey, 1);
    for (int i = 0; i < 3; ++i)
        builder.addBranchSample(0, 0, 0, 0);
    // Child starting at the root's end: own samples 4..5.
    BranchHandle child = builder.addChildBranch(true);
    builder.setCurrentBranchId(sampleKey, 4);
    builder.addBranchSample(0, 0, 0, 0);
    builder.addBranchSample(0, 0, 0, 0);

    struct Case {
        uint32_t number;
        const Branch* expected;
    } cases[] = {
        {0, nullptr}, {1, root.get()}, {3, root.get()}, {4, child.get()}, {5, child.get()}, {6, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, c.number).get(), c.expected) << c.number;

    // Growth through a handle moves the range's end.
    child.addSample(0, 0, 0, 0);
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 6), child);
    // A split shrinks the range; the lower part has no record until one is set.
    builder.setCurrentBranch(root);
    // The root's four samples split at 2: the root keeps three, covering 1..2, and the lower part
    // holds two, which would cover 3 once it has a record.
    BranchHandle lower = builder.splitCurrentBranch(2);
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 1), root);
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 2), root);
    EXPECT_FALSE(builder.findBranchBySampleNumber(sampleKey, 3).isValid());
    builder.setCurrentBranchId(sampleKey, 3);
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 3), lower);

    // Overlap: a later record over the same numbers does not win over an earlier one.
    BranchHandle other = builder.addDendriteWithSample(0, 0, 0, 0).root();
    builder.setCurrentBranchId(sampleKey, 3); // spans 3..7
    for (int i = 0; i < 5; ++i)
        builder.addBranchSample(0, 0, 0, 0);
    // 3 lies in lower's range and in the new tree's 3..7; lower's record is earlier and wins.
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 3), lower);
    // 6 lies in the child's 4..6 and in 3..7; the child's earlier record wins.
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 6), child);
    // 7 is covered only by the new tree, so it is found there.
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 7), other);
    EXPECT_FALSE(builder.findBranchBySampleNumber(sampleKey, 8).isValid());

    // Degenerate: a branch without samples and value 0 spans 0..0xFFFFFFFE (unsigned wrap).
    BranchHandle empty = builder.addAxon().root();
    builder.setCurrentBranchId(sampleKey, 0);
    // The empty axon's range covers 0..0xFFFFFFFE, but records for 3 and 1 come earlier in the
    // table.
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 3), lower);
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 1), root);
    EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 1000), empty);
    // 0xFFFFFFFF equals the wrapped exclusive end, so not even the empty branch covers it.
    EXPECT_FALSE(builder.findBranchBySampleNumber(sampleKey, 0xFFFFFFFFu).isValid());
}

// Overlaps that appear after both ranges exist: an earlier record's range grows over a
// later one's start, or its value moves below it. The earlier record must still win.
TEST(MorphologyBuilder, OverlapsMadeLater)
{
    struct Case {
        const char* name;
        bool byGrowth;
    } cases[] = {{"growth", true}, {"value change", false}};
    for (const Case& c : cases) {
        MorphologyData target;
        MorphologyBuilder builder(target);
        BranchHandle first = builder.addDendriteWithSample(0, 0, 0, 0).root();
        builder.setCurrentBranchId(sampleKey, c.byGrowth ? 10 : 20);
        builder.addBranchSample(0, 0, 0, 0); // 10..10 or 20..20
        BranchHandle second = builder.addDendriteWithSample(0, 0, 0, 0).root();
        builder.setCurrentBranchId(sampleKey, 12);
        builder.addBranchSample(0, 0, 0, 0);
        builder.addBranchSample(0, 0, 0, 0); // 12..13
        // Before any change the ranges are disjoint, so 12 belongs to the second tree alone.
        EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 12), second) << c.name;
        if (c.byGrowth) {
            for (int i = 0; i < 4; ++i)
                first.addSample(0, 0, 0, 0); // 10..14
        } else {
            for (int i = 0; i < 4; ++i)
                first.addSample(0, 0, 0, 0); // 20..24
            builder.setBranchId(first, sampleKey, 8); // 8..12
        }
        // The first record, earlier in the table, now covers 12 and must win; the lookup has to
        // notice a change made after both records existed.
        EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 12), first) << c.name;
        // Growth to 10..14 covers 13 as well; the value change ends at 12, so 13 stays with the
        // second tree.
        EXPECT_EQ(builder.findBranchBySampleNumber(sampleKey, 13), c.byGrowth ? first : second) << c.name;
    }
}

// Random building, id setting, splitting and growing, checked after every step against
// a plain scan of the id table in table order.
TEST(MorphologyBuilder, IdLookupsMatchTableScan)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        // The modulo keeps each draw below n; the mt19937 seed makes each run repeatable.
        auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
        MorphologyData target;
        MorphologyBuilder builder(target);
        std::vector<BranchHandle> branches;
        // Seeds 1-3 make well-formed, disjoint ranges (as SWC numbering does); 4-6 are hostile.
        const bool hostile = seed > 3;
        // The next number handed out in the well-formed seeds; each sample added through the
        // builder advances it by one.
        uint32_t nextNumber = 1;
        for (int step = 0; step < 3000; ++step) {
            uint32_t action = pick(10);
            if (branches.empty() || action == 0) {
                builder.addDendriteWithSample(0, 0, 0, 0);
                branches.push_back(builder.getCurrentBranch());
                builder.setCurrentBranchId(sampleKey, int32_t(hostile ? pick(60) : nextNumber));
            } else if (action <= 4) {
                BranchHandle branch = branches[pick(uint32_t(branches.size()))];
                // In the well-formed seeds only the current branch grows through the builder;
                // others grow through their handle without moving nextNumber.
                if (hostile || branch == builder.getCurrentBranch()) {
                    builder.setCurrentBranch(branch);
                    builder.addBranchSample(0, 0, 0, 0);
                    ++nextNumber;
                } else {
                    branch.addSample(0, 0, 0, 0);
                }
            } else if (action == 5) {
                builder.setCurrentBranch(branches[pick(uint32_t(branches.size()))]);
                builder.addChildBranch(true);
                branches.push_back(builder.getCurrentBranch());
                builder.setCurrentBranchId(sampleKey, int32_t(hostile ? pick(60) : nextNumber));
            } else if (action == 6) {
                BranchHandle branch = branches[pick(uint32_t(branches.size()))];
                builder.setCurrentBranch(branch);
                // Split indices 1 to 4 often reach past a branch's end; only a valid lower part is
                // kept and given a record.
                BranchHandle lower = builder.splitCurrentBranch(1 + pick(4));
                if (lower.isValid()) {
                    branches.push_back(lower);
                    builder.setCurrentBranchId(sampleKey, hostile ? int32_t(pick(60)) : builder.getBranchId(branch, sampleKey) + 1);
                }
            } else if (action == 7 && hostile) {
                BranchHandle branch = branches[pick(uint32_t(branches.size()))];
                // Hostile ids go under either key and reach -1, since pick(2) can subtract one
                // from pick(60) = 0.
                builder.setBranchId(branch, pick(2) ? sampleKey : typeKey, int32_t(pick(60)) - int32_t(pick(2)));
            } else if (action == 8 && hostile) {
                builder.setCurrentBranch(branches[pick(uint32_t(branches.size()))]);
                builder.clearCurrentBranchSamples();
            } else {
                // Numbers up to five past nextNumber also probe just beyond the last range.
                uint32_t number = pick(hostile ? 80 : nextNumber + 5);
                ASSERT_EQ(builder.findBranchBySampleNumber(sampleKey, number).get(),
                          scanBySampleNumber(builder, sampleKey, number))
                    << "seed " << seed << " step " << step << " number " << number;
                int32_t value = int32_t(pick(70));
                // Values up to 69 include ones no branch was given, so misses are compared too.
                ASSERT_EQ(builder.findBranchById(sampleKey, value).get(), scanById(builder, sampleKey, value));
            }
        }
        // A final sweep compares every number below 100 after all steps.
        for (uint32_t number = 0; number < 100; ++number)
            ASSERT_EQ(builder.findBranchBySampleNumber(sampleKey, number).get(),
                      scanBySampleNumber(builder, sampleKey, number));
        EXPECT_FALSE(builder.failed());
    }
}

// A record set on a branch the builder has just made enters the branch-keyed index only at
// the next lookup by branch. Long runs of such records (a file of many small trees) and
// short ones, with the sample-number index made before or after them, mixed with ids set
// again or under a second key on older branches and with branches made through handles:
// the table must hold one record per (branch, key) in the order first set, and every lookup
// must answer as a scan of it.
TEST(MorphologyBuilder, IdsOfNewBranchesMatchTableScan)
{
    struct Case {
        uint32_t seed;
        int steps;
        // Steps between checks; between them only sets, no lookups.
        int checkEvery;
        // A sample-number lookup before the first step, so that the range index exists and
        // follows every record from the start.
        bool numberIndexFirst;
    } cases[] = {{1, 4000, 4000, false}, {2, 4000, 4000, true}, {3, 600, 3, false},
                 {4, 600, 3, true},      {5, 3000, 250, false},  {6, 3000, 250, true}};

    for (const Case& c : cases) {
        std::mt19937 random(c.seed);
        auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
        MorphologyData target;
        MorphologyBuilder builder(target);
        std::vector<BranchId> expected;
        std::vector<BranchHandle> branches;
        int32_t nextNumber = 1;
        // Mirrors each set in expected: the first set of a (branch, key) appends, later sets only
        // change the value, so expected holds the table's first-set order.
        auto setId = [&](BranchHandle branch, NameHash key, int32_t value) {
            builder.setBranchId(branch, key, value);
            const int32_t record = scanForRecord(builder, branch.get(), key);
            auto same = [&](const BranchId& id) { return id.branch == branch.get() && id.key == key; };
            auto found = std::find_if(expected.begin(), expected.end(), same);
            if (found == expected.end())
                expected.push_back(BranchId{const_cast<Branch*>(branch.get()), key, value});
            else
                found->value = value;
            return record;
        };
        // Leaves a gap of the branch's sample count plus 4: a branch of 2 samples given 1 moves
        // the next number to 7, room for the samples added after.
        auto newNumber = [&](BranchHandle branch) {
            const int32_t number = nextNumber;
            nextNumber += int32_t(branch.sampleCount()) + 4;
            return number;
        };
        // Every branch and number at the end; a sample of them between.
        auto check = [&](int step, bool everything) {
            ASSERT_EQ(builder.m_branchIds.size(), expected.size()) << "seed " << c.seed << " step " << step;
            for (size_t record = 0; record < expected.size(); ++record) {
                ASSERT_EQ(builder.m_branchIds[record].branch, expected[record].branch) << record;
                ASSERT_EQ(builder.m_branchIds[record].key, expected[record].key) << record;
                ASSERT_EQ(builder.m_branchIds[record].value, expected[record].value) << record;
            }
            // Between steps up to 50 branches are drawn at random; the final check goes through
            // them all.
            for (size_t i = 0; i < (everything ? branches.size() : std::min<size_t>(branches.size(), 50)); ++i) {
                const BranchHandle branch = everything ? branches[i] : branches[pick(uint32_t(branches.size()))];
                for (NameHash key : {sampleKey, typeKey}) {
                    const int32_t record = scanForRecord(builder, branch.get(), key);
                    ASSERT_EQ(builder.branchIdRecord(branch, key), record) << "seed " << c.seed << " step " << step;
                    ASSERT_EQ(builder.getBranchId(branch, key),
                              record < 0 ? NoBranchId : builder.m_branchIds[size_t(record)].value);
                }
            }
            // The final check walks numbers in strides of 1 to 7; a partial one takes about 50
            // numbers spread up to nextNumber.
            const uint32_t stride = everything ? 1 + pick(7) : uint32_t(nextNumber) / 50 + 1;
            // The random start below the stride lets different checks hit different numbers.
            for (uint32_t number = pick(stride); number < uint32_t(nextNumber) + 2; number += stride)
                ASSERT_EQ(builder.findBranchBySampleNumber(sampleKey, number).get(),
                          scanBySampleNumber(builder, sampleKey, number))
                    << "seed " << c.seed << " step " << step << " number " << number;
            // typeKey values are drawn below 40, so 0..39 covers every value it can hold.
            for (int32_t value = 0; value < 40; ++value)
                ASSERT_EQ(builder.findBranchById(typeKey, value).get(), scanById(builder, typeKey, value));
        };

        if (c.numberIndexFirst) {
            EXPECT_FALSE(builder.findBranchBySampleNumber(sampleKey, 1).isValid());
        }
        for (int step = 1; step <= c.steps; ++step) {
            // The first step always makes a tree, since with no branches there is nothing for the
            // other actions to use.
            const uint32_t action = branches.empty() ? 0 : pick(12);
            BranchHandle some = branches.empty() ? BranchHandle() : branches[pick(uint32_t(branches.size()))];
            BranchHandle made;
            if (action <= 3) {
                // A new tree of two samples: most of what such files hold.
                made = (pick(2) ? builder.addDendrite() : builder.addAxon()).root();
                builder.addBranchSample(0, 0, 0, 0);
                setId(made, sampleKey, newNumber(made));
                // The sample added after the id is set grows the branch after its record exists.
                builder.addBranchSample(1, 0, 0, 0);
            } else if (action == 4) {
                builder.setCurrentBranch(some);
                made = builder.addChildBranch(true);
                setId(made, sampleKey, newNumber(made));
                builder.addBranchSample(0, 1, 0, 0);
            } else if (action == 5) {
                builder.setCurrentBranch(some);
                made = builder.splitCurrentBranch(1);
                if (made.isValid())
                    setId(made, sampleKey, newNumber(made));
            } else if (action == 6) {
                // Made through handles.
                made = pick(2) ? some.addChild(true) : some.addFirstChild(true);
                made.addSample(0, 0, 1, 0);
                setId(made, sampleKey, newNumber(made));
            } else if (action == 7) {
                made = some.split(1);
                if (made.isValid())
                    setId(made, sampleKey, newNumber(made));
            } else if (action == 8) {
                // An older branch gets its id first: the new one then goes through the lookup.
                made = builder.addDendriteWithSample(0, 0, 0, 0).root();
                // The older branch's set comes before the new one's, so the new branch's record
                // goes in behind a lookup by branch.
                setId(some, typeKey, int32_t(pick(40)));
                setId(made, sampleKey, newNumber(made));
            } else if (action == 9) {
                // A new branch gets a second key right after its first.
                made = builder.addDendriteWithSample(0, 0, 0, 0).root();
                setId(made, sampleKey, newNumber(made));
                setId(made, typeKey, int32_t(pick(40)));
            } else if (action == 10) {
                setId(some, pick(2) ? sampleKey : typeKey, int32_t(pick(40)));
            } else {
                builder.setCurrentBranch(some);
                builder.addBranchSample(0, 0, 0, 2);
                some.addSample(0, 0, 0, 3);
            }
            if (made.isValid())
                branches.push_back(made);
            // The last step is left to the full check after the loop.
            if (step % c.checkEvery == 0 && step < c.steps) {
                check(step, false);
                // An ASSERT failing inside the lambda only leaves the lambda, so the case has to
                // be stopped here.
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
        check(c.steps, true);
        if (testing::Test::HasFatalFailure())
            return;
        EXPECT_FALSE(builder.failed());
    }
}

TEST(MorphologyBuilder, ManyChildrenOfOneBranch)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addDendriteWithSample(0, 0, 0, 0);
    BranchHandle root = builder.getCurrentBranch();
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        // addChildBranch made the previous child current, so the root is selected again before
        // each new child.
        builder.setCurrentBranch(root);
        builder.addChildBranch(true);
        builder.addBranchSample(float(i), 0, 0, 0);
    }
    EXPECT_EQ(root->childCount(), uint32_t(count));
    // The last child, made last, ends with x count - 1, so children keep creation order.
    EXPECT_EQ(root->lastChild()->m_samples.back().x, float(count - 1));
    // A child added through the handle lands after the builder's last one.
    BranchHandle extra = root.addChild(false);
    EXPECT_EQ(root->lastChild(), extra.get());
    builder.commit();
    // The root keeps all count + 1 children after commit and mergeUnaryBranches, as the check
    // below expects.
    target.mergeUnaryBranches();
    EXPECT_EQ(target.m_dendrites.front().m_pRoot->childCount(), uint32_t(count + 1));
}

// Any sequence of builder calls, in any state, must be safe: operations without the
// cursor they need set an error instead of touching an end position or null.
TEST(MorphologyBuilder, RandomCallSequencesAreSafe)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
        MorphologyData target;
        MorphologyBuilder builder(target);
        // The null handle stays in the pool, so handle calls are also made on a branch that does
        // not exist.
        std::vector<BranchHandle> seen{BranchHandle()};
        for (int step = 0; step < 400; ++step) {
            BranchHandle some = seen[pick(uint32_t(seen.size()))];
            float v = float(pick(10));
            // Each of the 34 cases stands for one builder or handle call; some need a cursor the
            // builder may not have.
            switch (pick(34)) {
            case 0: builder.addPointSoma(v, v, v, v); break;
            case 1: builder.addClosedContourSoma(); break;
            case 2: builder.addSomaSample(v, v, v, v); break;
            case 3: builder.addSomaMarker("m", v, v, v, v, 1); break;
            case 4: builder.addDendrite(); break;
            case 5: builder.addAxonWithSample(v, v, v, v); break;
            case 6: builder.markCurrentDendriteApical(); break;
            case 7: builder.nextDendrite(); break;
            case 8: builder.nextAxon(); break;
            case 9: builder.setCurrentDendrite(builder.firstDendrite()); break;
            case 10: builder.moveCurrentDendriteTo(pick(4)); break;
            case 11: builder.addBranchSample(v, v, v, v); break;
            case 12: builder.clearCurrentBranchSamples(); break;
            case 13: seen.push_back(builder.addChildBranch(pick(2) == 0)); break;
            case 14: seen.push_back(builder.addFirstChildBranch(true)); break;
            case 15: seen.push_back(builder.splitCurrentBranch(pick(4))); break;
            case 16: builder.setCurrentBranch(some); break;
            case 17: builder.setCurrentBranchEnding(int32_t(v)); break;
            case 18: builder.moveToParent(); break;
            case 19: builder.moveToFirstChild(); break;
            case 20: builder.moveToNextSibling(); break;
            case 21: builder.moveToPreviousSibling(); break;
            case 22: builder.moveToAncestorWithOneChild(); break;
            case 23: builder.addBranchMarker("b", v, v, v, v, 2); break;
            case 24: builder.addSpine(v, v, v, v, 1, pick(5)); break;
            case 25: builder.setCurrentBranchId(sampleKey, int32_t(pick(30))); break;
            case 26: builder.findBranchBySampleNumber(sampleKey, pick(40)); break;
            case 27: builder.ascendWhileIdEquals(sampleKey, int32_t(pick(30))); break;
            case 28: some.addSample(v, v, v, v); break;
            case 29: seen.push_back(some.addChild(true)); break;
            case 30: seen.push_back(some.split(pick(4))); break;
            case 31: some.addSpine(Spine{v, v, v, v, 0, pick(5)}); break;
            case 32: builder.getCurrentSoma().addMarker("s", Marker{}); break;
            case 33:
                // Only one draw in eight of case 33 resets, so most runs build up a good deal
                // before starting over.
                if (pick(8) == 0) {
                    builder.reset();
                    // Handles from before the reset are dropped; only the null one stays in the
                    // pool.
                    seen.assign(1, BranchHandle());
                }
                break;
            }
        }
        builder.commit();
        // The model passes run on a copy; the spine count must come through all four of them
        // unchanged.
        MorphologyData copy(target);
        copy.mergeUnaryBranches();
        copy.duplicateLoneRootSamples();
        copy.convertLengthsToCoordinates(ImportOptions());
        copy.reverseChildOrder();
        EXPECT_EQ(copy.spineCount(), target.spineCount());
    }
}

// The id index only sees changes made through the builder, so handles give no way to
// change a branch behind its back.
TEST(MorphologyBuilder, HandlesGiveReadOnlyBranches)
{
    // These checks run at compile time: get and operator-> must yield pointers to const.
    static_assert(std::is_const<std::remove_pointer_t<decltype(BranchHandle().get())>>::value,
                  "a branch handle must not hand out a mutable branch");
    static_assert(std::is_const<std::remove_pointer_t<decltype(BranchHandle().operator->())>>::value,
                  "a branch handle must not hand out a mutable branch");
    static_assert(std::is_const<std::remove_pointer_t<decltype(TreeHandle().get())>>::value,
                  "a tree handle must not hand out a mutable tree");
    // Marks a passing run, since the body has no runtime check of its own.
    SUCCEED();
}

TEST(MorphologyBuilder, SecondCommitLeavesTheTargetAsItIs)
{
    MorphologyData target;
    MorphologyBuilder builder(target);
    builder.addPointSoma(0, 0, 0, 1);
    builder.addDendriteWithSample(1, 0, 0, 1);
    builder.commit();
    // The second commit has nothing new to move and must leave the target with one soma and one
    // tree.
    builder.commit();
    EXPECT_EQ(target.m_somas.size(), 1u);
    EXPECT_EQ(target.m_dendrites.size(), 1u);

    // What is built after a commit is committed again.
    builder.addAxonWithSample(2, 0, 0, 1);
    // The axon made after the earlier commits reaches the target next to what is already there.
    builder.commit();
    EXPECT_EQ(target.m_axons.size(), 1u);
}

// Every way a value enters the model takes a NaN or an infinity from the point before
// it: a branch's last sample, its parent's last for a first sample, a soma's last, the
// sample a spine stands on. Where there is none, a soma's first sample takes the soma's
// next value, a tree's first sample the tree's next (the soma's centre for a position the
// tree never gives) and a global point the soma's centre. Commit reports
// how many there were of each once, and the rest of each point stays as given.
TEST(MorphologyBuilder, NonFiniteValuesTakeThePreviousSampleAndAreReportedOnce)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MorphologyData model;
    CapturingSink sink;
    {
        MorphologyBuilder builder(model);
        builder.addPointSoma(nan, 1, 2, 3);
        builder.addSomaSample(4, inf, 5, 6);
        builder.addSomaMarker("m", 7, 8, -inf, 9, 1);
        builder.getCurrentSoma().addSample(Sample{1, 1, 1, nan});
        builder.getCurrentSoma().addMarker("m", Marker{nan, 1, 1, 1, 0});
        builder.addDendriteWithSample(1, 2, nan, 4);
        builder.addBranchSample(10, 20, 30, 40);
        builder.addBranchSample(nan, 21, inf, -inf);
        builder.addBranchMarker("b", 1, nan, 3, 4, 2);
        builder.addSpine(nan, 2, 3, 4, 1, 0);
        BranchHandle child = builder.addChildBranch(false);
        child.addSample(Sample{inf, 2, 3, 4});
        child.addSample(Sample{5, nan, 3, 4});
        child.addSpine(Spine{1, 2, 3, nan, 1, 7});
        child.addMarker("c", Marker{1, 2, 3, inf, 0});
        builder.addAxonWithSample(nan, nan, 0, 1);
        builder.addGlobalMarker("g", Marker{nan, 0, 0, 0, 0});
        builder.addGlobalSpine(Spine{0, inf, 0, 0, 0, 0});
        // Replacements are only reported at commit, not as each value comes in.
        EXPECT_TRUE(sink.m_messages.empty());
        builder.commit();
    }
    // Counting by place gives 13 with a sample before them: soma y, its marker z, its diameter,
    // its second marker x, the three in the third root sample, the branch marker, the root spine,
    // the child's two samples, its spine and marker. Six have none: soma x, root z, the axon's x
    // and y, the global marker and global spine.
    ASSERT_EQ(sink.m_messages.size(), 1u);
    EXPECT_EQ(sink.m_messages.front(), "Import warning: Values that are not finite numbers (NaN or infinity) took "
                                       "the value of the sample before them: 13; those with no sample before them "
                                       "took the position of the soma or the value of the next sample: 6.");

    auto expectSample = [](const Sample& sample, const Sample& expected, const char* what) {
        EXPECT_EQ(sample.x, expected.x) << what;
        EXPECT_EQ(sample.y, expected.y) << what;
        EXPECT_EQ(sample.z, expected.z) << what;
        EXPECT_EQ(sample.diameter, expected.diameter) << what;
    };
    const Soma& soma = model.m_somas.front();
    // The soma's NaN x takes 4 from its next sample.
    expectSample(soma.m_samples[0], Sample{4, 1, 2, 3}, "a soma's first sample takes the soma's next");
    expectSample(soma.m_samples[1], Sample{4, 1, 5, 6}, "the soma's previous sample");
    // The NaN diameter added through the soma handle takes 6 from the soma's last sample.
    expectSample(soma.m_samples[2], Sample{1, 1, 1, 6}, "the soma's previous sample");
    EXPECT_EQ(soma.m_markers.at(String("m"))[0].z, 5.0f) << "a soma marker takes the soma's last sample";
    EXPECT_EQ(soma.m_markers.at(String("m"))[1].x, 1.0f);

    const Branch* root = model.m_dendrites.front().m_pRoot;
    // The root's NaN z takes 30 from the tree's next sample.
    expectSample(root->m_samples[0], Sample{1, 2, 30, 4}, "a root's first sample takes the tree's next");
    // The third sample's NaN x, infinite z and -inf diameter take 10, 30 and 40 from the second.
    expectSample(root->m_samples[2], Sample{10, 21, 30, 40}, "the branch's previous sample");
    EXPECT_EQ(root->m_markers.at(String("b"))[0].y, 21.0f) << "a marker takes the branch's last sample";
    // The spine stands on sample 0, whose x is 1.
    EXPECT_EQ(root->m_spines.front().x, 1.0f) << "a spine takes the sample it stands on";
    const Branch* first = root->m_pFirstChild;
    // The child's infinite x takes 10, the root's last x after the root's own replacements.
    expectSample(first->m_samples[0], Sample{10, 2, 3, 4}, "a first sample takes its parent's last");
    expectSample(first->m_samples[1], Sample{5, 2, 3, 4}, "the branch's previous sample");
    // The spine's index 7 lies past the child's two samples, so its diameter comes from the last
    // one, 4.
    EXPECT_EQ(first->m_spines.front().diameter, 4.0f) << "beyond the samples, a spine takes the last one";
    EXPECT_EQ(first->m_markers.at(String("c"))[0].diameter, 4.0f);
    // The soma's centre: the mean of (4,1,2), (4,1,5) and (1,1,1).
    expectSample(model.m_axons.front().m_pRoot->m_samples[0], Sample{3, 1, 0, 1}, "the soma's centre");
    // The global marker's x takes the soma centre's x, 3.
    EXPECT_EQ(model.m_global.m_markers.at(String("g"))[0].x, 3.0f);
    // The global spine's y takes the soma centre's y, 1.
    EXPECT_EQ(model.m_global.m_spines.front().y, 1.0f);
}

// Finite values give no warning; a reset starts the count again.
TEST(MorphologyBuilder, NonFiniteCountStartsAgainOnReset)
{
    MorphologyData model;
    CapturingSink sink;
    MorphologyBuilder builder(model);
    builder.addPointSoma(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1);
    builder.reset();
    // The largest finite floats are kept as given and bring no warning.
    builder.addPointSoma(std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 0, 1);
    builder.commit();
    EXPECT_TRUE(sink.m_messages.empty());
    EXPECT_EQ(model.m_somas.front().m_samples.front().x, std::numeric_limits<float>::max());
}

// Values with nothing before them, in the places that have no soma or no next value:
// the tree's next finite value, the trees' first for a lone soma sample, and 0 with the
// warning saying so only where the model holds no number of that kind.
TEST(MorphologyBuilder, NonFiniteValuesWithNothingBeforeThem)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        void (*build)(MorphologyBuilder& builder);
        Sample first;  // the first sample of the first soma, else of the first tree
        const char* message;
    };
    const Case cases[] = {
        {"tree without a soma: the next finite values of its own",
         [](MorphologyBuilder& builder) {
             // The root has no finite x in its next sample either; x 9 is only found in the child,
             // as the expected first sample shows.
             builder.addDendriteWithSample(nan, 5, nan, nan);
             builder.addBranchSample(nan, 6, 7, 2);
             builder.addChildBranch(true);
             // Count: the root's first x, z and diameter have nothing before them (3); the second
             // sample's x takes the now-finite 9 (1).
             builder.addBranchSample(9, 6, 7, 3);
         },
         Sample{9, 5, 7, 2},
         "Import warning: Values that are not finite numbers (NaN or infinity) took the value of the sample before "
         "them: 1; those with no sample before them took the position of the soma or the value of the next sample: 3."},
        {"lone soma sample: the trees' first values",
         [](MorphologyBuilder& builder) {
             // The lone soma sample's y and diameter take 5 and 7 from the axon's first sample,
             // two values with nothing before them.
             builder.addPointSoma(1, nan, 3, nan);
             builder.addAxonWithSample(4, 5, 6, 7);
         },
         Sample{1, 5, 3, 7},
         "Import warning: Values that are not finite numbers (NaN or infinity) with no sample before them took the "
         "position of the soma or the value of the next sample: 2."},
        {"no number of the kind anywhere: 0",
         [](MorphologyBuilder& builder) {
             // No x is finite anywhere, so the first becomes 0 and the second then takes that 0
             // from the sample before it.
             builder.addDendriteWithSample(nan, 1, 1, 1);
             builder.addBranchSample(nan, 2, 2, 2);
         },
         Sample{0, 1, 1, 1},
         "Import warning: Values that are not finite numbers (NaN or infinity) took the value of the sample before "
         "them: 1; those with no number of their kind in the file became 0: 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MorphologyData model;
        CapturingSink sink;
        {
            MorphologyBuilder builder(model);
            c.build(builder);
            builder.commit();
        }
        EXPECT_EQ(sink.m_messages, std::vector<std::string>{c.message});
        // The expected first sample is the soma's where there is one, else the first dendrite
        // root's.
        const Sample& first = model.m_somas.empty() ? model.m_dendrites.front().m_pRoot->m_samples.front()
                                                    : model.m_somas.front().m_samples.front();
        EXPECT_EQ(first.x, c.first.x);
        EXPECT_EQ(first.y, c.first.y);
        EXPECT_EQ(first.z, c.first.z);
        EXPECT_EQ(first.diameter, c.first.diameter);
        auto everyValueFinite = [](const SampleVector& samples) {
            return std::all_of(samples.begin(), samples.end(), [](const Sample& s) {
                return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) && std::isfinite(s.diameter);
            });
        };
        // Whatever the case, no non-finite value may remain in any tree.
        for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
            for (const Tree& tree : *trees)
                forEachBranch(tree.m_pRoot, [&](const Branch& branch) { EXPECT_TRUE(everyValueFinite(branch.m_samples)); });
        }
    }
}

// A position a tree never gives takes the soma's centre, which is the samples' mean even
// where their sum would pass the largest float.
TEST(MorphologyBuilder, SomaCentreNearTheLargestFloat)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    MorphologyData model;
    CapturingSink sink;
    {
        MorphologyBuilder builder(model);
        builder.addCylinderSoma();
        // The two x values of 3e38 add to 6e38, past the largest float (about 3.4e38), yet the
        // mean must still be 3e38.
        builder.addSomaSample(3e38f, 1, 2, 10);
        builder.addSomaSample(3e38f, 3, 4, 10);
        builder.addAxonWithSample(nan, nan, nan, nan);
        // The next sample gives no x either, so x takes the soma centre while y, z and diameter
        // take 5, 6 and 2 from this sample.
        builder.addBranchSample(nan, 5, 6, 2);
        builder.commit();
    }
    const Sample& start = model.m_axons.front().m_pRoot->m_samples.front();
    EXPECT_EQ(start.x, 3e38f);
    EXPECT_EQ(start.y, 5.0f);
    EXPECT_EQ(start.z, 6.0f);
    EXPECT_EQ(start.diameter, 2.0f);
    // The last sample's NaN x takes the one before it, 3e38.
    EXPECT_EQ(model.m_axons.front().m_pRoot->m_samples.back().x, 3e38f);
}

// A tree that starts with no number starts at its next point, so it adds no length,
// wherever the somas stand and however many there are (all at one place, on a plane, far
// beyond where a squared distance fits in a float); a tree that gives no position at all
// starts at the first soma's centre.
TEST(MorphologyBuilder, TreeWithNoFirstNumberStartsAtItsNextPoint)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Sample (*soma)(int i);
    };
    const Case cases[] = {
        {"somas at one place", [](int) { return Sample{3, 4, 5, 1}; }},
        {"somas on a plane", [](int i) { return Sample{float(i % 17), float(i / 17), 0, 1}; }},
        {"somas far away", [](int i) { return Sample{1e20f * float(i % 3 + 1), -1e20f, 1e19f * float(i), 1}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MorphologyData model;
        std::vector<Sample> nexts;
        {
            MorphologyBuilder builder(model);
            for (int i = 0; i < 300; ++i) {
                const Sample centre = c.soma(i);
                // Each point soma has one sample, so its centre is that point.
                builder.addPointSoma(centre.x, centre.y, centre.z, centre.diameter);
            }
            for (int i = 0; i < 300; ++i) {
                // Trees take the somas' points in reverse order, so no tree's next point lines up
                // with the soma at its own position.
                nexts.push_back(c.soma(299 - i));
                // Each next point's x is moved by i thousandths so the trees' next points differ.
                nexts.back().x += 1e-3f * float(i);
                builder.addDendriteWithSample(nan, nan, nan, nan);
                builder.addBranchSample(nexts.back().x, nexts.back().y, nexts.back().z, 2.0f);
            }
            // This axon never gives a position, so its first sample must take the first soma's
            // centre.
            builder.addAxonWithSample(nan, nan, nan, 1.0f);
            builder.addBranchSample(nan, nan, nan, 2.0f);
            builder.commit();
        }
        ASSERT_EQ(model.m_dendrites.size(), nexts.size());
        size_t tree = 0;
        for (const Tree& dendrite : model.m_dendrites) {
            const Sample& next = nexts[tree++];
            const Sample& first = dendrite.m_pRoot->m_samples.front();
            EXPECT_EQ(first.x, next.x) << "tree " << tree;
            EXPECT_EQ(first.y, next.y) << "tree " << tree;
            EXPECT_EQ(first.z, next.z) << "tree " << tree;
            // The diameter also comes from the next sample, 2, not from a soma.
            EXPECT_EQ(first.diameter, 2.0f) << "tree " << tree;
        }
        const Sample& axonStart = model.m_axons.front().m_pRoot->m_samples.front();
        // c.soma(0) is the first soma added, whose centre is its only point.
        EXPECT_EQ(axonStart.x, c.soma(0).x);
        EXPECT_EQ(axonStart.y, c.soma(0).y);
        EXPECT_EQ(axonStart.z, c.soma(0).z);
        EXPECT_EQ(axonStart.diameter, 1.0f);
    }
}
