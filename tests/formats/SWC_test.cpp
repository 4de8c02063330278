/*
 * Checks the SWC validator, reader and writer through small texts, fixture files and models built
 * in code. Reader tests pass text through importSWC into a MorphologyData, then inspect somas,
 * axons and dendrites with xsOf and ysOf on the root and its first-child and next-sibling links.
 * Writer tests compare exported text byte for byte and compare the exact list of messages a
 * CapturingSink collects. Several tests chain the two halves: export a model, read it back, and
 * require the second export to equal the first. Each test opens its sink before the calls whose
 * messages it counts.
 */
#include "formats/SWC.h"

#include "core/io/File.h"
#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"
#include "support/TreeShape.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Fixtures live under the test data folder's swc subfolder; callers that depend on the content
// first assert the text is not empty.
std::string readFixture(const std::string& name)
{
    return readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/swc/" + name);
}

// Style 0 is the reader's default. The tests pair style 11 with the "Not pure Standard SWC"
// restart and style 12 with the "Not pure CNIC SWC" restart, and also use style 13.
bool importText(const std::string& text, MorphologyData& model, int32_t style = 0)
{
    ImportOptions options;
    options.m_nStyle = style;
    return importFromText(importSWC, text, model, &options);
}

// The result is the validator's score: every case below expects either 3 for text taken as SWC or
// 0 for text refused.
int32_t validateText(const std::string& text)
{
    return test::validateText(validateSWC, text);
}

// The output is capped at 1 << 20 bytes (1 MiB). The largest export here, about 6000 lines of
// roughly 40 characters from the 3000-tree test, stays near 240 KB. Pass result to learn whether
// the writer succeeded.
std::string exportText(const MorphologyData& model, const ExportOptions& options, bool* result = nullptr)
{
    return exportToText(exportSWC, model, options, result, 1 << 20);
}

} // namespace

// ---- Content test ----------------------------------------------------------------

TEST(SWCContentTest, AcceptsAndRejects)
{
    // One validator input: the name labels a failure, and expected is the score validateText must
    // return.
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // From the accepted and refused pairs: the first data line must be numbered 0 or 1 with parent
    // -1, and numbers must run on without a gap. Each line needs seven fields, and number, type
    // and parent must be whole values in any notation. As few as two data lines still score 3.
    const Case cases[] = {
        // Comments and blank lines alone hold no neuron.
        {"empty input", "", 0},
        {"comments only", "# a comment\n* ignored\n   \n", 0},
        {"MaxSim file of its header alone", "# number of nodes: 0\n", 0},
        {"numbered from 1", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n5 3 4 0 0 1 4\n", 3},
        {"numbered from 0", "0 1 0 0 0 1 -1\n1 3 1 0 0 1 0\n2 3 2 0 0 1 1\n3 3 3 0 0 1 2\n", 3},
        {"fewer than four data lines", "# x\n1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", 3},
        {"leading spaces and tabs", " 1\t1 0. 0. 0. 1. -1\n 2\t3 1. 0. 0. 1. 1\n", 3},
        {"first parent not -1", "1 1 0 0 0 1 0\n2 3 1 0 0 1 1\n", 0},
        {"first number 2", "2 1 0 0 0 1 -1\n3 3 1 0 0 1 2\n", 0},
        {"gap in numbering", "1 1 0 0 0 1 -1\n3 3 1 0 0 1 1\n", 0},
        {"numbered from 0 then 2", "0 1 0 0 0 1 -1\n2 3 1 0 0 1 0\n", 0},
        {"too few fields", "1 1 0 0 0 -1\n2 3 1 0 0 1\n", 0},
        {"numbers of another format", "1 2 3\n4 5 6\n", 0},
        {"text", "(\"CellBody\"\n(Color Red)\n", 0},
        {"binary", std::string("\x01\x02\x03\x00\xff\xfe", 6), 0},
        // Some tools write every field with an exponent; whole values in any notation count.
        {"exponent notation",
         "1.0000000e+000 1.0000000e+000 1.3000000e+000 2.0e+000 0.0e+000 5.0e-001 -1.0000000e+000\n"
         "2.0000000e+000 3.0000000e+000 1.3e+000 3.0e+000 0.0e+000 5.0e-001 1.0000000e+000\n",
         3},
        {"whole values with a point", "1.0 1.0 0 0 0 1 -1.0\n2.00 3 1 0 0 1 1.\n", 3},
        {"fractional parent", "1 1 0 0 0 1 -1.50\n", 0},
        {"fractional number", "1.5 1 0 0 0 1 -1\n", 0},
        {"fractional type", "1 2.5 0 0 0 1 -1\n", 0},
        {"number glued to text", "1a 1 0 0 0 1 -1\n", 0},
    };
    // The case name is streamed after the comparison so a failing input is identified in the
    // output.
    for (const Case& c : cases)
        EXPECT_EQ(validateText(c.text), c.expected) << c.name;
}

// The zero-numbered fixture must pass the SWC validator alone and also win the detection that
// weighs all registered formats.
TEST(SWCContentTest, ZeroNumberedFixtureIsRecognisedBySWCAmongAllFormats)
{
    std::string text = readFixture("zero_numbered.swc");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(validateText(text), 3);
    EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatSWC));
}

// The first text is refused because its parent is not -1, and the second is accepted. Neither may
// send a message, so the validator stays silent whatever its verdict.
TEST(SWCContentTest, ReportsNothing)
{
    CapturingSink sink;
    validateText("1 1 0 0 0 1 0\n");
    validateText("1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n");
    EXPECT_TRUE(sink.m_messages.empty());
}

// ---- Reader ----------------------------------------------------------------------

TEST(SWCReader, EmptyInputReadsAsAnEmptyModel)
{
    // Empty text is a successful import of nothing, not a failure.
    MorphologyData model;
    EXPECT_TRUE(importText("", model));
    EXPECT_TRUE(model.m_somas.empty());
    EXPECT_TRUE(model.m_dendrites.empty());
    EXPECT_TRUE(model.m_axons.empty());
}

// Soma types 1 and 10 both feed one soma, even when the type-10 line restarts with parent -1,
// giving three soma samples. Type 2 becomes the axon, type 3 a normal dendrite and type 4 an
// apical one. The soma sample a tree hangs from is not copied into the tree.
TEST(SWCReader, SomaTreesAndTypes)
{
    const std::string text = "# header\n"
                             "1 1 0 0 0 5 -1\n"
                             "2 1 0 1 0 5 1\n"
                             "3 2 -1 0 0 0.5 1\n"
                             "4 2 -2 0 0 0.5 3\n"
                             "5 3 1 0 0 0.5 2\n"
                             "6 3 2 0 0 0.5 5\n"
                             "7 4 0 2 0 0.5 1\n"
                             "8 4 0 3 0 0.5 7\n"
                             "9 10 0 0 1 5 -1\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 3u);
    // Diameter is twice the file's radius: radius 5 gives 10.
    EXPECT_EQ(model.m_somas.front().m_samples[0].diameter, 10.0f);
    ASSERT_EQ(model.m_axons.size(), 1u);
    ASSERT_EQ(model.m_dendrites.size(), 2u);
    EXPECT_EQ(model.m_dendrites.front().m_nType, int32_t(TreeNormal));
    EXPECT_EQ(model.m_dendrites.back().m_nType, int32_t(TreeApical));
    EXPECT_EQ(xsOf(model.m_axons.front().m_pRoot), (std::vector<float>{-1, -2}));
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{1, 2}));
    // Dendrite radius 0.5 is read as diameter 1.
    EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_samples[0].diameter, 1.0f);
}

// Sample 5 first continues the root, then sample 6 splits the root after sample 4.
TEST(SWCReader, ChildOfAnInnerSampleSplitsTheBranch)
{
    // Samples 3 to 6 form a tree of their own, since sample 3 has parent -1 and does not hang from
    // the soma. Samples 4, 5 and 6 trace the split described above.
    const std::string text = "1 1 1 0 0 1 -1\n"
                             "2 1 2 0 0 1 1\n"
                             "3 3 3 0 0 1 -1\n"
                             "4 3 4 0 0 1 3\n"
                             "5 3 5 0 0 1 4\n"
                             "6 3 6 0 0 1 4\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 2u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{3, 4}));
    ASSERT_NE(root->m_pFirstChild, nullptr);
    ASSERT_NE(root->m_pFirstChild->m_pNextSibling, nullptr);
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{4, 5}));
    EXPECT_EQ(xsOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{4, 6}));
    // Sample 4 forks into exactly two children.
    EXPECT_EQ(root->m_pFirstChild->m_pNextSibling->m_pNextSibling, nullptr);
}

// No soma here: all six samples are type 3. Sample 6 names sample 3 (x = 2), the middle of the
// chain 1 to 5, so the chain has to be cut at sample 3.
TEST(SWCReader, ChildOfTheMiddleSampleOfAnUnbranchedBranch)
{
    const std::string text = "1 3 0 0 0 1 -1\n"
                             "2 3 1 0 0 1 1\n"
                             "3 3 2 0 0 1 2\n"
                             "4 3 3 0 0 1 3\n"
                             "5 3 4 0 0 1 4\n"
                             "6 3 3 1 0 1 3\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // Sample 3 (x = 2) ends the root and starts both children.
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2}));
    const Branch* first = root->m_pFirstChild;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(xsOf(first), (std::vector<float>{2, 3, 4}));
    ASSERT_NE(first->m_pNextSibling, nullptr);
    // The second child runs from a copy of sample 3 at (2, 0) to sample 6 at (3, 1), so its ys are
    // 0 and 1.
    EXPECT_EQ(ysOf(first->m_pNextSibling), (std::vector<float>{0, 1}));
}

// A sample continues the current branch only when that branch ends at its parent.
TEST(SWCReader, SamplesOutOfAscendingOrderAttachToTheirParents)
{
    MorphologyData model;
    // The fixture lists children before or after siblings out of order. One dendrite must come out
    // with a two-sample root and two children.
    ASSERT_TRUE(importText(readFixture("unsorted_parents.swc"), model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{10, 20}));
    const Branch* first = root->m_pFirstChild;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->m_pNextSibling, nullptr);
    EXPECT_EQ(ysOf(first), (std::vector<float>{0, 10}));                 // ends at sample 5
    EXPECT_EQ(ysOf(first->m_pNextSibling), (std::vector<float>{0, -10})); // ends at sample 4
    EXPECT_EQ(xsOf(first->m_pNextSibling), (std::vector<float>{20, 30}));
}

// A child of a root's first sample hangs from that root, not from whichever tree is current.
TEST(SWCReader, ChildrenOfARootPointFindThatRoot)
{
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(readFixture("interleaved_roots.swc"), model));
    // Exactly one branching-root warning, although the fixture interleaves its roots' lines.
    EXPECT_EQ(sink.count("Found what is probably a branching root point: treating as separate trees."), 1u);
    ASSERT_EQ(model.m_dendrites.size(), 3u);
    auto tree = model.m_dendrites.begin();
    EXPECT_EQ(xsOf(tree->m_pRoot), (std::vector<float>{1, 2}));
    EXPECT_EQ(tree->m_pRoot->m_pFirstChild, nullptr);
    ++tree;
    EXPECT_EQ(ysOf(tree->m_pRoot), (std::vector<float>{1, 2}));
    ++tree;
    // The branching root point starts a tree of its own from a copy of that point.
    EXPECT_EQ(xsOf(tree->m_pRoot), (std::vector<float>{1, 1}));
    EXPECT_EQ(ysOf(tree->m_pRoot), (std::vector<float>{0, -1}));
}

TEST(SWCReader, ZeroNumberedFile)
{
    MorphologyData model;
    // A file numbered from 0 reads like one numbered from 1: one soma, one three-sample dendrite
    // and one two-sample axon.
    ASSERT_TRUE(importText(readFixture("zero_numbered.swc"), model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    ASSERT_EQ(model.m_axons.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{10, 20, 30}));
    EXPECT_EQ(xsOf(model.m_axons.front().m_pRoot), (std::vector<float>{-10, -20}));
}

TEST(SWCReader, ValuesAbove99999AreKeptAsRead)
{
    // EXPECT_EQ on floats is exact here: 250000.5 needs 18 integer bits and 1 fractional bit, well
    // within float's 24. A soma diameter of 200000 means the fixture's radius is 100000, doubled
    // as in SomaTreesAndTypes.
    MorphologyData model;
    ASSERT_TRUE(importText(readFixture("nanometre_values.swc"), model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    const Sample& soma = model.m_somas.front().m_samples[0];
    EXPECT_EQ(soma.x, 150000.0f);
    EXPECT_EQ(soma.y, 250000.5f);
    EXPECT_EQ(soma.z, -300000.0f);
    EXPECT_EQ(soma.diameter, 200000.0f);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{160000, 170000}));
}

// Fixtures that end the reading early or start a tree out of turn: one warning, and
// what was read stays as the single dendrite.
TEST(SWCReader, OddLinesWarnOnceAndKeepWhatWasRead)
{
    // rootXs is the x of each sample in the lone dendrite's root after the reading stops or
    // splits.
    struct Case {
        const char* fixture;
        const char* warning;
        std::vector<float> rootXs;
    };
    const Case cases[] = {
        // The lone root sample is doubled by the clean-up, and sample 4 after the short line is not read.
        {"short_line.swc",
         "Terminating early due to short non-whitespace line - not long enough to contain all data for a sample "
         "point.",
         {10, 10}},
        // Unreadable fields end the reading instead of reusing the values of the line before.
        {"missing_fields.swc", "Import warning: Terminating early", {10, 20}},
        // With no tree yet, a sample that seems to continue a branch starts a tree of its own.
        {"continues_before_any_tree.swc", "Found what is probably a branching root point: treating as separate trees.",
         {10, 20}},
    };
    // Each fixture gets its own sink, so the warning count of 1 is per fixture and a repeated
    // warning would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(readFixture(c.fixture), model));
        EXPECT_EQ(sink.count(c.warning), 1u);
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), c.rootXs);
    }
}

TEST(SWCReader, WholeFieldsInExponentNotationReadAsIntegers)
{
    // Exponent fields such as 1.0e+001 read as 10 and 3.0000000e+000 as type 3, so the two
    // non-soma samples form a dendrite at x 10 and 20.
    MorphologyData model;
    ASSERT_TRUE(importText("1.0000000e+000 1.0000000e+000 0.0e+000 0.0e+000 0.0e+000 5.0e+000 -1.0000000e+000\n"
                           "2.0000000e+000 3.0000000e+000 1.0e+001 0.0e+000 0.0e+000 5.0e-001 1.0000000e+000\n"
                           "3.0000000e+000 3.0000000e+000 2.0e+001 0.0e+000 0.0e+000 5.0e-001 2.0000000e+000\n",
                           model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{10, 20}));
}

// A parent that is no whole number cannot name a sample: the line is reported and
// passed over, and the reading goes on.
TEST(SWCReader, FractionalParentIsReportedAndSkipped)
{
    CapturingSink sink;
    MorphologyData model;
    // Sample 4 names sample 2, so it continues the same branch. The root therefore holds x 10 and
    // 30, and the skipped sample's 20 never appears.
    ASSERT_TRUE(importText("1 1 0 0 0 5 -1\n2 3 10 0 0 1 1\n3 3 20 0 0 1 2.5\n4 3 30 0 0 1 2\n", model));
    EXPECT_EQ(sink.count("Import warning: Skipping a sample whose number, type or parent is not a whole number: "
                         "3 3 20 0 0 1 2.5"),
              1u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{10, 30}));
}

// A file that numbers its soma outline 1 to 5 and starts its dendrite again at 4:
// read top to bottom, a parent is the latest sample with that number.
TEST(SWCReader, NumbersUsedAgainMeanTheLatestSample)
{
    // Trace: the dendrite's "4" hangs from soma sample 1. Its "5" names 4, meaning the dendrite
    // sample at x 10 rather than soma sample 4. Samples 6 and 7 both name 5 (x 20), which forks
    // there. The soma keeps all five of its own samples.
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText("1 1 0 0 0 5 -1\n2 1 1 0 0 5 1\n3 1 2 0 0 5 2\n4 1 3 0 0 5 3\n5 1 4 0 0 5 4\n"
                           "4 3 10 0 0 1 1\n5 3 20 0 0 1 4\n6 3 30 0 0 1 5\n"
                           "7 3 40 0 0 1 5\n8 3 50 0 0 1 7\n",
                           model));
    EXPECT_EQ(sink.count("Import warning: Sample number 4 is used again"), 1u);
    EXPECT_EQ(sink.count("Import warning: Sample number 5 is used again"), 1u);
    // Only the two reused numbers warn; 6, 7 and 8 are new and add no message.
    EXPECT_EQ(sink.count("is used again"), 2u);
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 5u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{10, 20}));
    ASSERT_NE(root->m_pFirstChild, nullptr);
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{20, 30}));
    ASSERT_NE(root->m_pFirstChild->m_pNextSibling, nullptr);
    EXPECT_EQ(xsOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{20, 40, 50}));
}

TEST(SWCReader, DialectRestartsReadEverySampleOnce)
{
    // warning holds the exact restart message expected, or null when the style accepts the type.
    struct Case {
        int32_t style;
        int32_t type;
        const char* warning; // null: no restart
    };
    // Type 7 restarts both the Standard (11) and CNIC (12) readings. Type 4 is accepted by 11,
    // type 6 by 12, and style 0 takes type 7 without restarting.
    const Case cases[] = {
        {11, 7, "Not pure Standard SWC: resetting import, and making less assumptions"},
        {11, 4, nullptr},
        {12, 7, "Not pure CNIC SWC: resetting import, and making less assumptions"},
        {12, 6, nullptr},
        {0, 7, nullptr},
    };
    for (const Case& c : cases) {
        // The trace label packs both values, e.g. 1107 for style 11 with type 7.
        SCOPED_TRACE(c.style * 100 + c.type);
        CapturingSink sink;
        const std::string text = "1 1 0 0 0 5 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 " + std::to_string(c.type) +
                                 " 3 0 0 1 3\n5 " + std::to_string(c.type) + " 4 0 0 1 4\n";
        MorphologyData model;
        ASSERT_TRUE(importText(text, model, c.style));
        if (c.warning != nullptr)
            EXPECT_EQ(sink.count(c.warning), 1u);
        else
            EXPECT_TRUE(sink.m_messages.empty() || !sink.mentions("resetting import"));
        ASSERT_EQ(model.m_somas.size(), 1u);
        // A restarted reading must not add samples: the soma keeps its single sample.
        EXPECT_EQ(model.m_somas.front().m_samples.size(), 1u);
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        // Branch types change at sample 4, which then hangs from sample 3 as a child merged back in.
        std::vector<float> all;
        // Walks only first children, collecting the root and the chain below it. The chain must
        // end at sample 5 (x 4), and the root must start at sample 2 (x 1).
        for (const Branch* b = model.m_dendrites.front().m_pRoot; b != nullptr; b = b->m_pFirstChild)
            for (float x : xsOf(b))
                all.push_back(x);
        EXPECT_EQ(all.back(), 4.0f);
        EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_samples.front().x, 1.0f);
    }
}

TEST(SWCReader, GulyasDialectReadsRootsAsSomasAndTreesAsApical)
{
    // With the "# SEGMENT_TYPE" header and the default style, every line is type 7. Each parent -1
    // line becomes a soma, giving two, and the samples between form one apical dendrite.
    const std::string text = "# SEGMENT_TYPE\n"
                             "1 7 0 0 0 5 -1\n"
                             "2 7 1 0 0 1 1\n"
                             "3 7 2 0 0 1 2\n"
                             "4 7 10 0 0 5 -1\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_EQ(model.m_somas.size(), 2u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(model.m_dendrites.front().m_nType, int32_t(TreeApical));
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{1, 2}));

    MorphologyData styled;
    // Without the header, style 13 gives one soma and one dendrite from the same kind of lines.
    ASSERT_TRUE(importText("1 7 0 0 0 5 -1\n2 7 1 0 0 1 1\n3 7 2 0 0 1 2\n", styled, 13));
    EXPECT_EQ(styled.m_somas.size(), 1u);
    EXPECT_EQ(styled.m_dendrites.size(), 1u);
}

TEST(SWCReader, CommasAreRemovedBeforeTheFieldsAreRead)
{
    MorphologyData model;
    // With the commas gone, fractional x values 1.5 and 2.5 still read exactly.
    ASSERT_TRUE(importText("1, 1, 0, 0, 0, 5, -1\n2, 3, 1.5, 0, 0, 1, 1\n3, 3, 2.5, 0, 0, 1, 2\n", model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{1.5f, 2.5f}));
}

// A sample that names a parent listed later starts a tree of its own, as the file is
// read in order; the warning names it and counts the others. A parent never listed,
// and a root point with several children, keep the branching-root warning.
TEST(SWCReader, ParentsListedLaterAreNamed)
{
    // Every case hangs its dendrites from this single soma sample.
    const std::string soma = "1 1 0 0 0 5 -1\n";
    struct Case {
        const char* name;
        std::string text;
        const char* warning;
        size_t branchingRoots;
        size_t dendrites;
    };
    // "one": sample 3 comes after the sample naming it, giving trees {2} and {3}. "two": 2 and 3
    // both name later samples, giving {2}, {3} and {4,5}, and the message counts 1 more. "many":
    // 2, 3 and 4 name 9 and are counted in one message, while 5 names 77, which never appears, and
    // gets the branching-root warning instead. "itself": a sample naming itself is not "later".
    const Case cases[] = {
        {"one", soma + "2 3 10 0 0 1 3\n3 3 5 0 0 1 1\n",
         "Import warning: Sample 2 names sample 3 as its parent, which comes later in the file: sample 2 starts a "
         "tree of its own.",
         0, 2},
        {"two", soma + "2 3 10 0 0 1 4\n3 3 20 0 0 1 5\n4 3 5 0 0 1 1\n5 3 6 0 0 1 4\n",
         "Import warning: Sample 2 names sample 4 as its parent, which comes later in the file: sample 2 starts a "
         "tree of its own, and so does 1 more sample whose parent comes later.",
         0, 3},
        {"many, beside a parent never listed",
         soma + "2 3 10 0 0 1 9\n3 3 11 0 0 1 9\n4 3 12 0 0 1 9\n5 3 13 0 0 1 77\n9 3 5 0 0 1 1\n",
         "Import warning: Sample 2 names sample 9 as its parent, which comes later in the file: sample 2 starts a "
         "tree of its own, and so do 2 more samples whose parents come later.",
         1, 5},
        {"itself", soma + "2 3 10 0 0 1 2\n", nullptr, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(c.text, model));
        EXPECT_EQ(sink.count("Found what is probably a branching root point: treating as separate trees."),
                  c.branchingRoots);
        // Later parents are gathered into a single message, however many samples name one.
        EXPECT_EQ(sink.count("comes later"), c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr) {
            // On failure the last message is printed, to show what was said instead.
            EXPECT_TRUE(sink.has(c.warning)) << (sink.m_messages.empty() ? "" : sink.m_messages.back());
        }
        EXPECT_EQ(model.m_dendrites.size(), c.dendrites);
    }
}

TEST(SWCReader, IncompatibleConnectivityAndBranchingRootsAreReported)
{
    // Trace: sample 5 (type 5) hangs from sample 3, inside the type-3 run 2-3-4. That splits the
    // root after sample 3 and gives the incompatible-connectivity warning. Sample 6 is the axon,
    // and sample 7 (parent 77) becomes a second dendrite.
    CapturingSink sink;
    // Sample 5 (type 5) hangs from inside a type-3 branch; sample 7 names a parent that does not exist.
    const std::string text = "1 1 0 0 0 5 -1\n"
                             "2 3 1 0 0 1 1\n"
                             "3 3 2 0 0 1 2\n"
                             "4 3 3 0 0 1 3\n"
                             "5 5 2 1 0 1 3\n"
                             "6 2 0 -1 0 1 1\n"
                             "7 3 9 9 0 1 77\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_EQ(sink.count("Unexpected connectivity between incompatible structure: will try to continue."), 1u);
    EXPECT_EQ(sink.count("Found what is probably a branching root point: treating as separate trees."), 1u);
    ASSERT_EQ(model.m_dendrites.size(), 2u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{1, 2}));
    ASSERT_NE(root->m_pFirstChild, nullptr);
    ASSERT_NE(root->m_pFirstChild->m_pNextSibling, nullptr);
    // The second child runs from a copy of sample 3 (y 0) to sample 5 (y 1).
    EXPECT_EQ(ysOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{0, 1}));
    // The separate tree's type (3) differs from the previous sample's (2), so it starts
    // with a copy of the first sample of the current axon's root.
    EXPECT_EQ(xsOf(model.m_dendrites.back().m_pRoot), (std::vector<float>{0, 9}));
    EXPECT_EQ(ysOf(model.m_dendrites.back().m_pRoot), (std::vector<float>{-1, 9}));
}

TEST(SWCReader, SeparateTreeWithoutAStartOwnsOnlyTheSamplesAfterItsFirst)
{
    // Sample 2 names no existing parent and no tree exists to copy a start from, so its
    // root starts empty; sample 4 then hangs from sample 3, the root's second sample.
    const std::string text = "2 3 0 0 0 1 1\n"
                             "3 3 1 0 0 1 2\n"
                             "4 3 2 0 0 1 3\n"
                             "5 3 1 1 0 1 3\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // The root holds samples 2 and 3, and sample 4 continuing from sample 3 must not lengthen it
    // once sample 5 also names sample 3.
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1}));
    ASSERT_NE(root->m_pFirstChild, nullptr);
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{1, 2}));
    ASSERT_NE(root->m_pFirstChild->m_pNextSibling, nullptr);
    EXPECT_EQ(ysOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{0, 1}));
}

// Numbering that no tracing tool writes still reads without failing or reading past
// what the file holds.
TEST(SWCReader, HostileNumberingReadsWithoutFailing)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Parents that point at themselves, form cycles, repeat, overflow 32 bits or sit on soma
    // samples of every soma type. Also non-finite and extreme coordinates, and repeated splits of
    // split branches. Only the absence of failure is checked, not the shape.
    const Case cases[] = {
        {"own parent", "1 3 0 0 0 1 1\n2 3 1 0 0 1 2\n3 3 2 0 0 1 3\n"},
        {"parent cycle", "1 3 0 0 0 1 3\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 2\n"},
        {"repeated numbers", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n2 3 2 0 0 1 1\n3 3 3 0 0 1 2\n3 3 4 0 0 1 2\n"
                             "4 3 5 0 0 1 2\n5 3 6 0 0 1 3\n"},
        {"extreme numbers", "2147483647 3 0 0 0 1 -1\n-2147483648 3 1 0 0 1 2147483647\n"
                            "99999999999 3 2 0 0 1 -2147483648\n-1 3 3 0 0 1 -2\n0 3 4 0 0 1 -1\n"},
        {"soma parents everywhere", "1 1 0 0 0 1 -1\n2 1 0 0 0 1 7\n3 2 1 0 0 1 2\n4 3 2 0 0 1 1\n"
                                    "5 4 3 0 0 1 4\n6 10 4 0 0 1 5\n7 -1 5 0 0 1 6\n8 4 6 0 0 1 7\n"},
        {"huge and odd values", "1 3 1e39 -1e39 nan 1e38 -1\n2 3 inf 0 0 1e-45 1\n3 3 0 0 0 -5 2\n"},
        {"split of a split", "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n5 3 4 0 0 1 4\n"
                             "6 3 0 1 0 1 4\n7 3 0 2 0 1 3\n8 3 0 3 0 1 2\n9 3 0 4 0 1 5\n10 3 0 5 0 1 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every text is read under the default style and under each of the three dialect styles.
        for (int32_t style : {0, 11, 12, 13}) {
            MorphologyData model;
            EXPECT_TRUE(importText(c.text, model, style));
            ExportOptions options;
            // Style 12 makes the writer mark branch points and terminals, so it must walk whatever
            // tree shape the odd numbering produced.
            options.m_nStyle = 12;
            bool ok = false;
            exportText(model, options, &ok);
            EXPECT_TRUE(ok);
        }
    }
}

// A file of thousands of two-sample trees, then samples that hang from an early tree's
// end and from an early tree's first sample: the reader's tables grow by what the text
// read so far suggests, so text that holds no trees (comments before or after them) or a
// dialect restart that reads everything again must change nothing in the model.
TEST(SWCReader, LateSamplesAfterManySmallTreesFindTheirParents)
{
    // Tree t holds samples 2t+2 and 2t+3 at x = t, y 1 and 2, both hanging from soma sample 1. So
    // tree 5 is samples 12 and 13, and tree 7 is samples 16 and 17.
    const int32_t trees = 3000;
    std::string body = "1 1 0 0 0 5 -1\n";
    for (int32_t tree = 0; tree < trees; ++tree) {
        const std::string x = std::to_string(tree), first = std::to_string(2 * tree + 2);
        body += first + " 3 " + x + " 1 0 0.5 1\n" + std::to_string(2 * tree + 3) + " 3 " + x + " 2 0 0.5 " + first + "\n";
    }
    // Tree 5 ends in sample 13 and tree 7 starts with sample 16.
    const std::string late = "9001 3 5 3 0 0.5 13\n9002 3 7 -1 0 0.5 16\n";
    std::string comments;
    // At least 200000 bytes of comment, enough to shift where sample lines sit in the text by far
    // more than the trees themselves take.
    while (comments.size() < 200000)
        comments += "# a comment line that holds no sample at all, only bytes\n";

    struct Case {
        const char* name;
        std::string text;
        int32_t style;
    };
    // Sample 9003 has type 7 and parent -1, which under style 11 restarts the reading from the
    // first line. After the restart it is kept as one more dendrite, for 3002 in all.
    const std::string restart = body + late + "9003 7 9 9 9 0.5 -1\n";
    const Case cases[] = {
        {"plain", body + late, 0},
        {"comments before the trees", comments + body + late, 0},
        {"comments after the trees", body + late + comments, 0},
        // Type 7 is no Standard type: the reading starts again from the first line.
        {"dialect restart at the end", restart, 11},
    };
    // What each must read: the trees alone, in one reading.
    auto modelText = [](const std::string& text) {
        MorphologyData model;
        EXPECT_TRUE(importText(text, model));
        return exportText(model, ExportOptions());
    };
    const std::string expected = modelText(body + late);
    // Style 0 reads type 7 without restarting, so the restarted style-11 reading must match this
    // one-pass reading of the same text.
    const std::string expectedAfterRestart = modelText(restart);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(c.text, model, c.style));
        // The first reading's warnings stand when the dialect starts the reading again.
        const bool restarted = c.style == 11;
        EXPECT_EQ(sink.count("Found what is probably a branching root point: treating as separate trees."),
                  restarted ? 2u : 1u);
        EXPECT_EQ(sink.count("Not pure Standard SWC: resetting import, and making less assumptions"),
                  restarted ? 1u : 0u);
        const size_t dendrites = size_t(trees) + (restarted ? 2 : 1);
        ASSERT_EQ(model.m_dendrites.size(), dendrites);
        // Tree 5 gains sample 9001 after its end (sample 13), so its ys run 1, 2, 3.
        auto tree = std::next(model.m_dendrites.begin(), 5);
        EXPECT_EQ(ysOf(tree->m_pRoot), (std::vector<float>{1, 2, 3}));
        // The branching root point starts a tree of its own from a copy of that point.
        tree = std::next(model.m_dendrites.begin(), trees);
        EXPECT_EQ(xsOf(tree->m_pRoot), (std::vector<float>{7, 7}));
        EXPECT_EQ(ysOf(tree->m_pRoot), (std::vector<float>{1, -1}));
        EXPECT_EQ(exportText(model, ExportOptions()), restarted ? expectedAfterRestart : expected);
    }
}

TEST(SWCReader, LineEndingsOfEveryKind)
{
    const char* endings[] = {"\n", "\r", "\r\n"};
    for (const char* end : endings) {
        // A lone "\r" must end a line as "\n" does, and "\r\n" must not leave an empty line that
        // breaks the chain.
        std::string text = std::string("1 1 0 0 0 5 -1") + end + "2 3 1 0 0 1 1" + end + "3 3 2 0 0 1 2" + end;
        MorphologyData model;
        ASSERT_TRUE(importText(text, model));
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{1, 2}));
    }
}

TEST(SWCReader, FileStreamAndFileNameGiveTheSameModelAsMemory)
{
    const std::string path = std::string(QUILLMERE_TEST_DATA_DIR) + "/swc/unsorted_parents.swc";
    MorphologyData fromName;
    // importSWCFromFile reads the path itself and is given no options.
    ASSERT_TRUE(importSWCFromFile(path.c_str(), fromName, nullptr));
    MorphologyData fromMemory;
    ASSERT_TRUE(importText(readFixture("unsorted_parents.swc"), fromMemory));
    ExportOptions options;
    EXPECT_EQ(exportText(fromName, options), exportText(fromMemory, options));

    MorphologyData missing;
    // A path that cannot be opened makes the import return false.
    EXPECT_FALSE(importSWCFromFile("/nonexistent/quillmere/none.swc", missing, nullptr));
}

// ---- Writer ----------------------------------------------------------------------

namespace {

MorphologyData smallNeuron()
{
    // The model has a two-sample soma of diameter 10 and a two-sample axon. Its apical dendrite
    // has a two-sample root and two children. Each child repeats the root's last sample (0, 6) as
    // its first.
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 10), point(0, 1, 0, 10)};
    Tree& axon = *model.addAxon();
    axon.setRoot(BranchData())->m_samples = {point(0, -5, 0, 1), point(0, -6, 0, 1)};
    Tree& dendrite = *model.addDendrite();
    dendrite.m_nType = TreeApical;
    Branch* root = dendrite.setRoot(BranchData());
    root->m_samples = {point(0, 5, 0, 2), point(0, 6, 0, 2)};
    Branch* first = insertFirstChild(root, BranchData());
    first->m_samples = {point(0, 6, 0, 2), point(1, 7, 0, 1.5f)};
    Branch* second = insertNextSibling(first, BranchData());
    second->m_samples = {point(0, 6, 0, 2), point(-1, 7, 0, 1), point(-2, 8, 0, 1)};
    return model;
}

} // namespace

TEST(SWCWriter, ExactLineLayout)
{
    ExportOptions options;
    options.m_sProgramName = "Quillmere";
    options.m_sProgramVersion = "0.4.0";
    options.m_bWriteCreator = true;
    options.m_sComment = "test neuron";
    options.m_bWriteComment = true;
    bool ok = false;
    std::string text = exportText(smallNeuron(), options, &ok);
    EXPECT_TRUE(ok);
    // Nine sample lines: the children's repeated first samples are not written, and radius is half
    // the diameter with three decimals (1.5 gives 0.750). Axons come before dendrites. In this
    // output the axon hangs from soma sample 1 and the dendrite from soma sample 2.
    EXPECT_EQ(text, "# File written by Quillmere (version 0.4.0).\n"
                    "# test neuron\n"
                    "#\n"
                    " 1 1 0.000 0.000 0.000 5.000 -1\n"
                    " 2 1 0.000 1.000 0.000 5.000 1\n"
                    " 3 2 0.000 -5.000 0.000 0.500 1\n"
                    " 4 2 0.000 -6.000 0.000 0.500 3\n"
                    " 5 4 0.000 5.000 0.000 1.000 2\n"
                    " 6 4 0.000 6.000 0.000 1.000 5\n"
                    " 7 4 1.000 7.000 0.000 0.750 6\n"
                    " 8 4 -1.000 7.000 0.000 0.500 6\n"
                    " 9 4 -2.000 8.000 0.000 0.500 8\n");
}

// A line end in the caller's texts would start a line read as a sample.
TEST(SWCWriter, CallerTextsStayOnTheirCommentLines)
{
    ExportOptions options;
    options.m_sProgramName = "Quill\nmere";
    options.m_sProgramVersion = "0.4\r0";
    options.m_bWriteCreator = true;
    options.m_sComment = "one\n 9 3 0 0 0 1 -1";
    options.m_bWriteComment = true;
    bool ok = false;
    const std::string text = exportText(smallNeuron(), options, &ok);
    EXPECT_TRUE(ok);
    // Carriage returns and line feeds become spaces: "one\n 9 3..." keeps its own space as well,
    // giving two spaces.
    EXPECT_EQ(text.substr(0, text.find("#\n")), "# File written by Quill mere (version 0.4 0).\n"
                                                 "# one  9 3 0 0 0 1 -1\n");
}

TEST(SWCWriter, Style12MarksBranchPointsAndTerminals)
{
    ExportOptions options;
    options.m_nStyle = 12;
    std::string text = exportText(smallNeuron(), options);
    // Sample 6, where the root forks, is written as type 5. Terminals 4, 7 and 9 are type 6. Axon,
    // dendrite and soma starts keep their types.
    EXPECT_EQ(text, "#\n"
                    " 1 1 0.000 0.000 0.000 5.000 -1\n"
                    " 2 1 0.000 1.000 0.000 5.000 1\n"
                    " 3 2 0.000 -5.000 0.000 0.500 1\n"
                    " 4 6 0.000 -6.000 0.000 0.500 3\n"
                    " 5 4 0.000 5.000 0.000 1.000 2\n"
                    " 6 5 0.000 6.000 0.000 1.000 5\n"
                    " 7 6 1.000 7.000 0.000 0.750 6\n"
                    " 8 4 -1.000 7.000 0.000 0.500 6\n"
                    " 9 6 -2.000 8.000 0.000 0.500 8\n");
}

TEST(SWCWriter, WhatSWCCannotHoldGivesOneWarningPerKind)
{
    MorphologyData model = smallNeuron();
    // A second soma, whose sample at 50 would show as "50.000" if it were written.
    model.appendSoma()->m_samples = {point(50, 50, 50, 3)};
    Branch* root = model.m_axons.front().m_pRoot;
    // Three markers in all (two on the axon root, one global) and two spines (one on the root, one
    // global) feed the counts in the warnings.
    root->m_markers["Dot"].push_back(Marker());
    root->m_markers["Cross"].push_back(Marker());
    model.m_global.m_markers["Dot"].push_back(Marker());
    root->m_spines.push_back(Spine());
    model.m_global.m_spines.push_back(Spine());

    CapturingSink sink;
    ExportOptions options;
    std::string text = exportThroughTable(FormatSWC, model, options);
    // Worked numbers: the trees' own length is 1 (axon) + 1 (root) + 1.414 + 2.828 (children),
    // about 6.2. NEURON adds 5 from soma sample 1 to the axon start and 4 from soma sample 2 to
    // the dendrite start, giving about 15.2.
    const std::string ways = "Export warning: SWC hangs each tree from a soma sample, and NEURON draws the way from "
                             "that sample to the tree's first sample as part of the tree: 2 trees start away from the "
                             "soma's samples, and the trees' total length in NEURON goes from 6.2 to 15.2.";
    // The messages must arrive in this order, with one per kind and counts folded in.
    EXPECT_EQ(sink.m_messages, (std::vector<std::string>{
                                   ways,
                                   "Export warning: SWC holds one soma: 1 further soma is not written.",
                                   "Export warning: SWC holds no markers: 3 markers are not written.",
                                   "Export warning: SWC holds no spines: 2 spines are not written.",
                               }));
    EXPECT_EQ(text.find("50.000"), std::string::npos); // the second soma is not written

    // The unchanged neuron has nothing SWC drops, so only the away-from-soma warning remains.
    CapturingSink quiet;
    exportThroughTable(FormatSWC, smallNeuron(), options);
    EXPECT_EQ(quiet.m_messages, std::vector<std::string>{ways});
}

// NEURON's SWC reader draws the way from the soma sample a tree hangs from to the tree's
// first sample as part of the tree: a tree whose file named no soma sample hangs from the
// one at its start, a tree that holds the soma below one of its compartments is written
// from the soma on, and a tree that starts where no soma sample is gets a warning with
// NEURON's lengths. A soma that branches keeps its links, which MorphIO and NeuroM refuse.
TEST(SWCWriter, TreesHangWhereTheNeuronHoldsThem)
{
    // Places the given samples as a new soma, in the order given.
    const auto chainSoma = [](MorphologyData& model, SampleVector samples) {
        model.appendSoma()->m_samples = std::move(samples);
    };
    // The dendrite starts exactly on soma sample 2 and the axon on soma sample 3, so no warning is
    // expected. Each tree's first sample is written with the coincident soma sample as its parent.
    MorphologyData onMiddleSample;
    chainSoma(onMiddleSample, {point(0, 0, 0, 8), point(10, 0, 0, 8), point(20, 0, 0, 8)});
    onMiddleSample.addDendrite()->setRoot(branchOf({point(10, 0, 0, 2), point(10, 20, 0, 2)}));
    onMiddleSample.addAxon()->setRoot(branchOf({point(20, 0, 0, 1), point(40, 0, 0, 1)}));

    // The apical tree's last sample coincides with soma sample 1. It is written reversed, from the
    // soma outwards, and its radius 1.5 comes from diameter 3.
    MorphologyData somaBelowTree; // the tree's far tip at the origin, the soma below its last sample
    chainSoma(somaBelowTree, {point(0, -120, 0, 10), point(0, -140, 0, 10)});
    somaBelowTree.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2), point(0, -60, 0, 2), point(0, -120, 0, 3)}));
    somaBelowTree.m_dendrites.front().m_nType = TreeApical;
    somaBelowTree.addDendrite()->setRoot(branchOf({point(0, -140, 0, 2), point(0, -170, 0, 2)}));

    // The tree's own length is 20. The way from soma sample 1 at x 0 to its start at x 5 adds 5,
    // so NEURON would measure 25.0.
    MorphologyData midSoma; // starts halfway between the soma's two samples
    chainSoma(midSoma, {point(0, 0, 0, 10), point(10, 0, 0, 10)});
    midSoma.addDendrite()->setRoot(branchOf({point(5, 0, 0, 2), point(5, 20, 0, 2)}));

    // Samples 3 and 4 name sample 1 instead of the sample before them; that is the "2 of its
    // samples" the warning counts.
    MorphologyData branching;
    ASSERT_TRUE(importText("1 1 0 0 0 4 -1\n2 1 5 0 0 4 1\n3 1 -5 0 0 4 1\n4 1 0 5 0 4 1\n5 3 0 10 0 1 4\n6 3 0 20 0 1 5\n",
                           branching));

    struct Case {
        const char* name;
        // Held by reference: the four models above outlive the array.
        const MorphologyData& model;
        const char* expected;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"trees that start at soma samples", onMiddleSample,
         "#\n"
         " 1 1 0.000 0.000 0.000 4.000 -1\n"
         " 2 1 10.000 0.000 0.000 4.000 1\n"
         " 3 1 20.000 0.000 0.000 4.000 2\n"
         " 4 2 20.000 0.000 0.000 0.500 3\n"
         " 5 2 40.000 0.000 0.000 0.500 4\n"
         " 6 3 10.000 0.000 0.000 1.000 2\n"
         " 7 3 10.000 20.000 0.000 1.000 6\n",
         {}},
        {"a soma below a tree compartment", somaBelowTree,
         "#\n"
         " 1 1 0.000 -120.000 0.000 5.000 -1\n"
         " 2 1 0.000 -140.000 0.000 5.000 1\n"
         " 3 4 0.000 -120.000 0.000 1.500 1\n"
         " 4 4 0.000 -60.000 0.000 1.000 3\n"
         " 5 4 0.000 0.000 0.000 1.000 4\n"
         " 6 3 0.000 -140.000 0.000 1.000 2\n"
         " 7 3 0.000 -170.000 0.000 1.000 6\n",
         {}},
        {"a tree that starts mid-soma", midSoma,
         "#\n"
         " 1 1 0.000 0.000 0.000 5.000 -1\n"
         " 2 1 10.000 0.000 0.000 5.000 1\n"
         " 3 3 5.000 0.000 0.000 1.000 1\n"
         " 4 3 5.000 20.000 0.000 1.000 3\n",
         {"Export warning: SWC hangs each tree from a soma sample, and NEURON draws the way from that sample to the "
          "tree's first sample as part of the tree: 1 tree starts away from the soma's samples, and the trees' total "
          "length in NEURON goes from 20.0 to 25.0."}},
        {"a soma that branches", branching,
         "#\n"
         " 1 1 0.000 0.000 0.000 4.000 -1\n"
         " 2 1 5.000 0.000 0.000 4.000 1\n"
         " 3 1 -5.000 0.000 0.000 4.000 1\n"
         " 4 1 0.000 5.000 0.000 4.000 1\n"
         " 5 3 0.000 10.000 0.000 1.000 4\n"
         " 6 3 0.000 20.000 0.000 1.000 5\n",
         {"Export warning: SWC keeps the soma's links: soma 1 branches (2 of its samples hang from another than the "
          "one before), which NEURON builds as it is and MorphIO and NeuroM refuse (\"soma bifurcation\")."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingSink sink;
        // A default ExportOptions writes only the bare "#" header line before the samples.
        EXPECT_EQ(exportText(c.model, ExportOptions()), c.expected);
        // An empty list means the export must send no message at all.
        EXPECT_EQ(sink.m_messages, c.warnings);
    }
}

// A root without samples writes no line of its own; its children hang from the soma.
TEST(SWCWriter, RootWithoutSamplesDoesNotReadPastItsSamples)
{
    // The child's first sample sits on the soma sample and is not written. The axon's empty root
    // writes nothing. The soma's diameter 2 becomes radius 1.000.
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 2)};
    Branch* root = model.addDendrite()->setRoot(BranchData());
    Branch* child = insertFirstChild(root, BranchData());
    child->m_samples = {point(0, 0, 0, 0), point(3, 0, 0, 2)};
    model.addAxon()->setRoot(BranchData());
    ExportOptions options;
    EXPECT_EQ(exportText(model, options), "#\n"
                                          " 1 1 0.000 0.000 0.000 1.000 -1\n"
                                          " 2 3 3.000 0.000 0.000 1.000 1\n");
}

// A root of one point that forks is written twice and its children hang from the second
// line: hung from the first, the reader would take the second child for a tree of its
// own. The tree reads back whole, its root a zero-length segment; a one-point root
// with a single child is written once, as it always read back whole.
TEST(SWCWriter, RootPointThatForksIsWrittenTwice)
{
    const MorphologyData model = forkingAtLoneRootModel();
    struct Case {
        int32_t style;
        const char* expected;
    };
    const Case cases[] = {
        {0, "#\n"
            " 1 1 0.000 0.000 0.000 3.000 -1\n"
            " 2 2 0.000 -3.000 0.000 0.500 1\n"
            " 3 2 0.000 -3.000 0.000 0.500 2\n"
            " 4 2 -2.000 -9.000 0.000 0.375 3\n"
            " 5 2 3.000 -8.000 0.500 0.375 3\n"
            " 6 2 6.000 -12.000 1.000 0.250 5\n"
            " 7 2 2.000 -14.000 1.500 0.250 5\n"
            " 8 3 0.000 3.000 0.000 1.000 1\n"
            " 9 3 0.000 3.000 0.000 1.000 8\n"
            " 10 3 -3.000 8.000 0.500 0.750 9\n"
            " 11 3 -5.000 13.000 1.000 0.500 10\n"
            " 12 3 4.000 9.000 -0.500 0.750 9\n"},
        {12, "#\n"
             " 1 1 0.000 0.000 0.000 3.000 -1\n"
             " 2 2 0.000 -3.000 0.000 0.500 1\n"
             " 3 5 0.000 -3.000 0.000 0.500 2\n"
             " 4 6 -2.000 -9.000 0.000 0.375 3\n"
             " 5 5 3.000 -8.000 0.500 0.375 3\n"
             " 6 6 6.000 -12.000 1.000 0.250 5\n"
             " 7 6 2.000 -14.000 1.500 0.250 5\n"
             " 8 3 0.000 3.000 0.000 1.000 1\n"
             " 9 5 0.000 3.000 0.000 1.000 8\n"
             " 10 3 -3.000 8.000 0.500 0.750 9\n"
             " 11 6 -5.000 13.000 1.000 0.500 10\n"
             " 12 6 4.000 9.000 -0.500 0.750 9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        ExportOptions options;
        options.m_nStyle = c.style;
        const std::string text = exportText(model, options);
        EXPECT_EQ(text, c.expected);
        CapturingSink sink;
        MorphologyData back;
        // Reading back with the same style must bring no branching-root warning and rebuild both
        // trees' shapes.
        ASSERT_TRUE(importText(text, back, c.style));
        EXPECT_EQ(sink.count("branching root"), 0u);
        EXPECT_EQ(treesShape(back.m_dendrites), "(2(3)(2))");
        EXPECT_EQ(treesShape(back.m_axons), "(2(2)(2(2)(2)))");
    }

    MorphologyData singleChild;
    // A one-point root with one child: the child's first sample repeats the root point, so only
    // two lines are written. There is no soma, so the root's parent is -1.
    Branch* root = singleChild.addDendrite()->setRoot(branchOf({point(0, 3, 0, 2)}));
    addChild(root, branchOf({point(0, 3, 0, 2), point(4, 9, 0, 1)}));
    EXPECT_EQ(exportText(singleChild, ExportOptions()), "#\n"
                                                        " 1 3 0.000 3.000 0.000 1.000 -1\n"
                                                        " 2 3 4.000 9.000 0.000 0.500 1\n");
}

TEST(SWCWriter, FailedOutputMakesTheExportFail)
{
    MorphologyData model = smallNeuron();
    ExportOptions options;
    // Sixteen bytes cannot hold the first sample line alone (32 characters), so the writer must
    // report the failed write.
    char tiny[16];
    OutputMem small(tiny, int32_t(sizeof(tiny)));
    EXPECT_FALSE(exportSWC(small, model, &options));

    // On Linux, writes to /dev/full fail with "no space left", which must also make the export
    // fail.
    Output* full = Output::open("/dev/full");
    if (full == nullptr)
        GTEST_SKIP() << "/dev/full cannot be opened here";
    EXPECT_FALSE(exportSWC(*full, model, &options));
    delete full;
}

TEST(SWCWriter, RoundTripKeepsTheModelWithinThreeDecimals)
{
    MorphologyData model;
    // After one reading the model is in the writer's three-decimal form. Exporting, reading and
    // exporting again must then give identical text.
    ASSERT_TRUE(importText(readFixture("unsorted_parents.swc"), model));
    ExportOptions options;
    std::string first = exportText(model, options);
    MorphologyData again;
    ASSERT_TRUE(importText(first, again));
    EXPECT_EQ(exportText(again, options), first);
}

// Plain lines are read on a fast road of their own; every value must come out as the
// general rules (from_chars) read it, at rounding edges above all.
TEST(SWCReader, PlainLinesReadEveryValueAsTheGeneralRulesDo)
{
    // Hand-picked rounding edges: 16777216 is 2^24, and 16777217 lies exactly halfway between the
    // floats 16777216 and 16777218, so tie rounding decides it. Short forms such as "3.", ".5" and
    // "-.125", exponents and 10-digit values are included too.
    std::vector<std::string> texts = {"0",        "-0",          "0.1",        "16777216", "16777217", "16777.217",
                                      "0.3",      "2.675",       "0.0000001",  "1.5",      "-7.25",    "123456.7",
                                      "8388609",  "33554431.5",  "1.17549435", "9999999",  "0.1234567", "3.",
                                      ".5",       "-.125",       "1e3",        "4E-2",     "0.000000000001",
                                      "123456789", "1234567890.1"};
    // A fixed-seed linear congruential generator, with 32-bit unsigned wrap-around, gives the same
    // 20000 values on every run.
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Up to 24 bits of digits, with 0 to 8 of them after the decimal point.
        const uint32_t digits = seed >> 8;
        const int decimals = int(seed % 9);
        std::string text = std::to_string(digits % 100000000u);
        if (decimals > 0) {
            // Pads with zeros so a digit precedes the point: "42" with 3 decimals becomes "0042",
            // then "0.042".
            while (int(text.size()) <= decimals)
                text.insert(text.begin(), '0');
            text.insert(text.end() - decimals, '.');
        }
        // The lowest seed bit picks the sign.
        texts.push_back((seed & 1) ? "-" + text : text);
    }
    std::string file;
    // Each value goes into x, y and z with radius 1. Each line names the one before, so all
    // samples chain into one type-3 root with no soma.
    for (size_t i = 0; i < texts.size(); ++i)
        file += std::to_string(i + 1) + " 3 " + texts[i] + " " + texts[i] + " " + texts[i] + " 1 " +
                (i == 0 ? "-1" : std::to_string(i)) + "\n";
    MorphologyData model;
    ASSERT_TRUE(importText(file, model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // One sample per text, so no line was dropped or split off.
    ASSERT_EQ(root->m_samples.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        float expected = 0.0f;
        // from_chars into float gives the reference value the reader must reproduce.
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
        // memcmp compares bits, so "-0" must read as negative zero, which a float == would accept
        // as 0.
        ASSERT_EQ(std::memcmp(&root->m_samples[i].x, &expected, sizeof expected), 0) << texts[i];
        ASSERT_EQ(std::memcmp(&root->m_samples[i].z, &expected, sizeof expected), 0) << texts[i];
    }
}

// The soma's parent links and the soma sample each tree hangs from are what simulators
// build the soma and wire the trees by: the export gives them as the file did, a fork
// at a tree's first sample included (the type and parent of each line written).
TEST(SWCWriter, TheSomaKeepsItsLinksAndEachTreeItsSomaSample)
{
    struct Case {
        const char* name;
        std::string text;
        // One (type, parent) pair per written sample line, in file order.
        std::vector<std::pair<int32_t, int32_t>> written; // type, parent
    };
    const Case cases[] = {
        {"a soma that branches",
         "1 1 0 0 0 4 -1\n2 1 5 0 0 4 1\n3 1 10 0 0 3 2\n4 1 -5 1 0 3 1\n5 3 12 0 0 1 3\n6 3 14 0 0 1 5\n"
         "7 2 -7 1 0 1 4\n8 2 -9 1 0 1 7\n",
         {{1, -1}, {1, 1}, {1, 2}, {1, 1}, {2, 4}, {2, 5}, {3, 3}, {3, 7}}},
        {"trees on the first of five",
         "1 1 0 0 0 3 -1\n2 1 4 3 0 4 1\n3 1 8 0 1 5 2\n4 1 12 3 1 4 3\n5 1 16 0 0 2 4\n6 3 -5 0 0 1 1\n"
         "7 3 -9 0 0 1 6\n8 2 -3 -4 0 1 1\n9 2 -4 -8 0 1 8\n",
         {{1, -1}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {2, 6}, {3, 1}, {3, 8}}},
        {"the three-point layout tilted",
         "1 1 0 0 0 5 -1\n2 1 3 4 0 5 1\n3 1 -3 -4 0 5 1\n4 3 0 10 0 1 1\n5 3 0 20 0 1 4\n",
         {{1, -1}, {1, 1}, {1, 1}, {3, 1}, {3, 4}}},
        {"a chain of three in the three-point layout",
         "1 1 0 0 0 5 -1\n2 1 0 -5 0 5 1\n3 1 0 5 0 5 2\n4 3 0 10 0 1 3\n5 3 0 20 0 1 4\n",
         {{1, -1}, {1, 1}, {1, 2}, {3, 3}, {3, 4}}},
        {"a tree that starts with a fork",
         "1 1 0 0 0 5 -1\n2 3 10 0 0 1 1\n3 3 20 5 0 1 2\n4 3 30 5 0 1 3\n5 3 20 -5 0 1 2\n6 3 30 -5 0 1 5\n",
         {{1, -1}, {3, 1}, {3, 2}, {3, 3}, {3, 2}, {3, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MorphologyData model;
        {
            // The import's messages go to this inner sink, which ends before the export runs.
            CapturingSink sink;
            ASSERT_TRUE(importText(c.text, model));
        }
        const std::string bytes = exportText(model, ExportOptions());
        std::vector<std::pair<int32_t, int32_t>> written;
        std::istringstream lines(bytes);
        std::string line;
        while (std::getline(lines, line)) {
            // Header comments and blank lines hold no sample; only type and parent are kept from
            // each sample line.
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            int32_t number = 0;
            int32_t type = 0;
            double x = 0, y = 0, z = 0, radius = 0;
            int32_t parent = 0;
            fields >> number >> type >> x >> y >> z >> radius >> parent;
            written.push_back({type, parent});
        }
        EXPECT_EQ(written, c.written) << bytes;
        // Read back, the file gives the same model and is written the same.
        MorphologyData back;
        {
            CapturingSink sink;
            ASSERT_TRUE(importText(bytes, back));
        }
        // The file read back must export to the same bytes, so the soma links and tree anchors
        // survive a second pass.
        EXPECT_EQ(exportText(back, ExportOptions()), bytes);
    }
}
