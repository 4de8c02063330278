/*
 * Tests the Korogod text format: the content test, the reader, the writer and a fixture file. The
 * content test recognises a file only by its first three comment header lines. The reader builds a
 * soma and trees whose branches are linked by parent id, and on failure leaves the target model as
 * it was. The writer emits a title line, the soma as one branch, then a tree header with counts,
 * each branch header with id, point count and parent id, and fixed-width point lines. Round-trip
 * and fixture checks compare branching shape, neurite length and soma sample counts.
 */
#include "formats/Korogod.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Returns the reader's own success flag, so callers can tell a failed import from a warning-only
// one.
bool importText(const std::string& text, MorphologyData& model)
{
    return importFromText(importKorogod, text, model);
}

// Export failure is recorded with EXPECT rather than ASSERT, so the text is still returned and
// compared, which shows what was written before the failure.
std::string exportText(const MorphologyData& model, const ExportOptions& options = ExportOptions())
{
    bool ok = false;
    std::string text = exportToText(exportKorogod, model, options, &ok, 1 << 20);
    EXPECT_TRUE(ok);
    return text;
}

// A minimal valid start: title comment, soma header, and one soma branch with id 1, two points and
// parent 0. On its own it already gives the three header lines the content test needs.
const std::string somaSection = "# neuron reconstruction\n"
                                "# 0 1 Soma\n"
                                "# 1 2 0 2 Branch\n"
                                "0 0 0 10\n"
                                "0 1 0 10\n";

} // namespace

// A file is claimed (3) or refused (0) only from its first lines. The validator accepts the
// lower-case "axon" that the reader later rejects as an unknown tree type, and it refuses a file
// with only two header lines or with an uncommented second line.
TEST(KorogodContentTest, ThreeHeaderLines)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    const Case cases[] = {
        {"soma then branch", somaSection, 3},
        {"dendrites then axon", "# x\n# 1 1 2  Dendrites\n# 0 1 axon\n", 3},
        {"third line names nothing", "# x\n# 0 1 Soma\n# 1 2 3\n", 0},
        {"second line not a header", "# x\n0 1 Soma\n# Branch\n", 0},
        {"two lines", "# x\n# 0 1 Soma\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::validateText(validateKorogod, c.text), c.expected) << c.name;
}

// Tree and branch counts in the headers need not match the content: "# 2 5 9" announces 9 points
// where 7 follow, and the import still succeeds. Branches 2 and 3 both name parent 1, so the root
// has two leaf children, giving "D(2,0,0)".
TEST(KorogodReader, SomaAndTreesWithBranchesByParentId)
{
    const std::string text = somaSection + "# 2 5 9  Dendrites\n"
                                           "# 0 3 Dendrite\n"
                                           "# 1 2 0 1 Branch\n0 1 0 2\n0 5 0 2\n"
                                           "# 2 2 1 1 Branch\n1 6 0 1\n2 7 0 1\n"
                                           "# 3 1 1 0 Branch\n-1 6 0 1\n"
                                           "# 1 1 Axon\n"
                                           "# 1 2 0 1 Branch\n0 -1 0 1\n0 -9 0 1\n";
    // The sink must exist during the import so that any warning or failure message is captured;
    // none is expected here.
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_TRUE(sink.m_messages.empty());
    ASSERT_EQ(model.m_somas.size(), 1u);
    // The two points of the soma branch become the samples of one open-contour soma.
    EXPECT_EQ(model.m_somas.front().m_nType, int32_t(SomaOpenContour));
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 2u);
    EXPECT_EQ(branchingShape(model), "D(2,0,0) A(0)");
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // Children hold only the points of their own sections.
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{1, 2}));
    EXPECT_EQ(xsOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{-1}));
}

// A failure ends the reading and leaves the target as it was, a neuron it held included.
TEST(KorogodReader, FailuresLeaveTheTargetAsItWas)
{
    // The first case succeeds with only a warning: a soma header announcing two branches is
    // reported but still read.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        const char* message;
    };
    const std::string tree = "# 1 1 1  Dendrites\n# 0 1 Dendrite\n# 1 2 0 1 Branch\n0 0 0 1\n0 1 0 1\n";
    const std::string treeHeader = "# t\n# 1 1 1  Dendrites\n# 0 1 Dendrite\n";
    // Counts larger than the data that follows, including 4000000000, which does not fit in an
    // int32_t, end as premature end of input rather than as a parse error. An empty line yields a
    // section header error naming an empty string.
    const Case cases[] = {
        {"soma id and count", "# t\n# 3 2 Soma\n# 1 1 0 2 Branch\n0 0 0 1\n", true,
         "Import warning: Soma branch count not 1 (expected)"},
        {"lower-case tree type", "# t\n# 1 1 1  Dendrites\n# 0 1 axon\n", false,
         "Import failure: Unknown tree type: axon"},
        {"parent after child",
         "# t\n# 1 2 2  Dendrites\n# 0 2 Dendrite\n# 1 1 0 0 Branch\n0 0 0 1\n# 2 1 3 0 Branch\n1 1 1 1\n", false,
         "Import failure: Import assumes parent branch is read before children!"},
        {"not a branch", treeHeader + "# 1 2 0 1 Twig\n", false,
         "Import failure: Unexpected structure name (expecting Branch): Twig"},
        {"empty line between sections", "# t\n" + tree + "\n" + tree, false,
         "Import failure: Unexpected section headers: "},
        {"soma, axon and an empty dendrite before a bad section",
         "# t\n# 0 1 Soma\n# 1 1 0 2 Branch\n0 0 0 9\n# 2 2 2  Dendrites\n# 0 1 Axon\n# 1 1 0 0 Branch\n"
         "0 -1 0 1\n# 1 1 Dendrite\n# 1 1 0 0 Twig\n",
         false, "Import failure: Unexpected structure name (expecting Branch): Twig"},
        {"end of input inside a point count", treeHeader + "# 1 2000000000 0 1 Branch\n0 0 0 1\n", false,
         "Import failure: File terminates prematurely."},
        {"end of input inside a branch count",
         "# t\n# 1 1 1  Dendrites\n# 0 4000000000 Dendrite\n# 1 1 0 0 Branch\n0 0 0 1\n", false,
         "Import failure: File terminates prematurely."},
        {"end of input inside a tree count", "# t\n# 99 1 1  Dendrites\n", false,
         "Import failure: File terminates prematurely."},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        // The model is pre-filled with an axon running from y 0 to y 5, so each failing case can
        // prove that this axon is kept and that nothing read before the failure, such as the soma,
        // was added.
        model.addAxon()->setRoot(branchOf({point(0, 0, 0, 1), point(0, 5, 0, 1)}));
        EXPECT_EQ(importText(c.text, model), c.ok) << c.name;
        EXPECT_TRUE(sink.has(c.message)) << c.name;
        if (!c.ok) {
            EXPECT_EQ(branchingShape(model), "A(0)") << c.name;
            EXPECT_TRUE(model.m_somas.empty()) << c.name;
            EXPECT_EQ(ysOf(model.m_axons.front().m_pRoot), (std::vector<float>{0, 5})) << c.name;
        }
    }
}

// The comment's newline becomes a space after "neuron reconstruction: ". Branch ids follow a
// depth-first order: root 1, child a is 2, its child is 3, and the root's second child is 4 with
// parent 1. Each child repeats its parent's end point. The tree header "# 1 4 8" counts one tree,
// four branches and eight points.
TEST(KorogodWriter, HeadersIdsAndPointLines)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(1.5f, -2, 0.25f, 3)};
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    Branch* a = addChild(root, branchOf({point(1, 0, 0, 1), point(2, 1, 0, 1)}));
    addChild(a, branchOf({point(2, 1, 0, 1), point(3, 1, 0, 1)}));
    addChild(root, branchOf({point(1, 0, 0, 1), point(2, -1, 0, 1)}));
    ExportOptions options;
    options.m_bWriteComment = true;
    // Comment text that itself looks like a header must not start a new line, or it would be read
    // as a soma section.
    options.m_sComment = "cell\n# 0 1 Soma";
    const std::string expected = "# neuron reconstruction: cell # 0 1 Soma\n"
                                 "# 0 1 Soma\n"
                                 "# 1 1 0 2 Branch\n"
                                 "  1.5000  -2.0000   0.2500      3.0 \n"
                                 "# 1 4 8  Dendrites\n"
                                 "# 0 4 Dendrite\n"
                                 "# 1 2 0 1 Branch\n"
                                 "  0.0000   0.0000   0.0000      1.0 \n"
                                 "  1.0000   0.0000   0.0000      1.0 \n"
                                 "# 2 2 1 1 Branch\n"
                                 "  1.0000   0.0000   0.0000      1.0 \n"
                                 "  2.0000   1.0000   0.0000      1.0 \n"
                                 "# 3 2 2 1 Branch\n"
                                 "  2.0000   1.0000   0.0000      1.0 \n"
                                 "  3.0000   1.0000   0.0000      1.0 \n"
                                 "# 4 2 1 1 Branch\n"
                                 "  1.0000   0.0000   0.0000      1.0 \n"
                                 "  2.0000  -1.0000   0.0000      1.0 \n";
    EXPECT_EQ(exportText(model, options), expected);
}

// Three forks of two leaves each under one root give a deeper shape to compare after the round
// trip.
TEST(KorogodWriter, RoundTripKeepsTreesAndLength)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 8), point(0, 1, 0, 8), point(1, 1, 0, 8)};
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 2, 0, 2), point(0, 5, 0, 2)}));
    for (int i = 0; i < 3; ++i) {
        Branch* child = addChild(root, branchOf({point(0, 5, 0, 2), point(float(i), 9, 0, 1)}));
        addChild(child, branchOf({point(float(i), 9, 0, 1), point(float(i), 12, 1, 1)}));
        addChild(child, branchOf({point(float(i), 9, 0, 1), point(float(i), 12, -1, 1)}));
    }
    // 0.12345 is written with four decimals, so the axon length shifts slightly; the 1e-3
    // tolerance absorbs this.
    model.addAxon()->setRoot(branchOf({point(0, -2, 0, 1), point(0.12345f, -30, 0, 1)}));
    const std::string text = exportText(model);
    // claimants lists every content test that accepts the text, so this also checks that no other
    // format claims Korogod output.
    EXPECT_EQ(claimants(text), std::vector<std::string>{"Korogod"});
    MorphologyData back;
    ASSERT_TRUE(importText(text, back));
    // Axons are written first; each kind keeps its own order.
    EXPECT_EQ(branchingShape(back), branchingShape(model));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    ASSERT_EQ(back.m_somas.size(), 1u);
    EXPECT_EQ(back.m_somas.front().m_samples.size(), 3u);
}

// Without a soma and a tree the writer has only two lines, fewer than the three
// header lines by which the format is known.
TEST(KorogodWriter, AnEmptyModelIsNotRecognised)
{
    // The reader accepts what the validator refuses: the header with zero trees is enough to
    // import an empty model.
    MorphologyData model;
    const std::string text = exportText(model);
    EXPECT_EQ(text, "# neuron reconstruction\n# 0 0 0  Dendrites\n");
    EXPECT_EQ(test::validateText(validateKorogod, text), 0);
    MorphologyData back;
    EXPECT_TRUE(importText(text, back));
}

TEST(KorogodReader, FixtureWithSomaAxonAndFork)
{
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/korogod/soma_axon_and_fork.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(claimants(text), std::vector<std::string>{"Korogod"});
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 3u);
    EXPECT_EQ(branchingShape(model), "D(2,0,0) A(0)");
    // The expected length is the sum of the fixture's segment lengths, compared within 1e-4.
    EXPECT_NEAR(neuriteLength(model), 17.0 + 5.0 + 2 * std::sqrt(18.0), 1e-4);
}
