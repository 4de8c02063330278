/*
 * Tests the Gulyas tree text format: its validator, writer and reader, plus a failing import
 * through the one-dimensional segment reader. The shared header is the three-line preamble the
 * writer puts before the count line, and the validator looks only at its first line. Writer cases
 * fix the exact point-line layout and check that a written model reads back to the same shape,
 * length and text. Reader cases cover clamped values, count mismatches, malformed lines, and point
 * lines with nowhere to go.
 */
#include "formats/GulyasTree.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// A "Segment types" line, one type entry and a line of asterisks; the reader fails when the
// asterisks are missing.
const std::string header = "Segment types\n   1\t      1.00\t   Unknown     \n****************************\n";

std::string exportText(const MorphologyData& model)
{
    return exportToText(exportGulyasTree, model, ExportOptions(), nullptr, 1 << 20);
}

} // namespace

TEST(GulyasTreeContentTest, WholeFirstLine)
{
    // The whole first line must equal "Segment types" in any letter case; a trailing blank is
    // enough to reject it.
    EXPECT_EQ(validateText(validateGulyasTree, header), 3);
    EXPECT_EQ(validateText(validateGulyasTree, "SEGMENT TYPES\n"), 3);
    EXPECT_EQ(validateText(validateGulyasTree, "Segment types \n"), 0);
    EXPECT_EQ(validateText(validateGulyasTree, "1 1 0 0 0 1 -1\n"), 0);
    EXPECT_EQ(validateText(validateGulyasTree, ""), 0);
}

TEST(GulyasTreeWriter, OneBranchOfThreeSamples)
{
    MorphologyData model;
    model.addDendrite()->setRoot(branchOf({point(1, 2, 3, 1.5f), point(4, 2, 3, 1), point(123.5f, -2, 3, 0.5f)}));
    // Each point line holds x, y and z with one decimal, the diameter with two, then two integers.
    // The first integer is 1, 4 and 8 for the first, middle and last sample, and the second is 1
    // throughout.
    EXPECT_EQ(exportText(model), header + "2\n"
                                          "    1.0,     2.0,     3.0,  1.50,  1,   1\n"
                                          "    4.0,     2.0,     3.0,  1.00,  4,   1\n"
                                          "  123.5,    -2.0,     3.0,  0.50,  8,   1\n");
}

TEST(GulyasTreeWriter, ReadsBackWhole)
{
    MorphologyData model;
    // This root is a single point at (1,1,1). After reading, that point comes back as the soma,
    // yet the shape, length and rewritten text still match.
    Branch* forked = model.addDendrite()->setRoot(branchOf({point(1, 1, 1, 2)}));
    Branch* first = addChild(forked, branchOf({point(1, 1, 1, 2), point(4, 5, 1, 2), point(7, 9, 1, 1)}));
    addChild(first, branchOf({point(7, 9, 1, 1), point(7, 12, 1, 1)}));
    addChild(first, branchOf({point(7, 9, 1, 1), point(7, 13, 1, 1)}));
    addChild(forked, branchOf({point(1, 1, 1, 2), point(1, -4, 1, 2)}));
    model.addDendrite()->setRoot(branchOf({point(-1, 0, 0, 1), point(-6, 0, 0, 1), point(-6, 5, 0, 1)}));
    model.addDendrite()->setRoot(branchOf({point(-1, 0, 9, 1), point(-6, 0, 9, 1)}));

    const std::string text = exportText(model);
    // Exactly one format must claim the written text.
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{7});
    MorphologyData back;
    CapturingSink sink;
    ASSERT_TRUE(importFromText(importGulyasTree, text, back));
    EXPECT_TRUE(sink.m_messages.empty()) << testing::PrintToString(sink.m_messages);
    EXPECT_EQ(treeShape(back), treeShape(model));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    ASSERT_EQ(back.m_somas.size(), 1u);
    EXPECT_FLOAT_EQ(back.m_somas.front().m_samples.front().x, 1.0f);
    // Writing the read model again must give the same text byte for byte.
    EXPECT_EQ(exportText(back), text);
}

TEST(GulyasTreeReader, EdgesAndFailures)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string shape;
        const char* message;
    };
    // The first case also holds a value of 123456, which is read as 99999 with its own warning.
    // The negative count is rejected with the count echoed in the message. Type 4 lines with no
    // branch or soma to join are skipped with a warning, while the import still succeeds.
    const Case cases[] = {
        {"a type 5 line is counted but adds nothing",
         header + "1\n0,0,0,1,1,1\n1,0,0,1,5,1\n123456,0,0,1,8,1\n", true, "[2/0 ]||",
         "Import warning: Sample count does not match file header sample count!"},
        {"no line of asterisks", "Segment types\n2\n", false, "||",
         "Import failure: File format error - no count line after a line of asterisks"},
        {"a point line without a type", header + "1\n0,0,0,1,1,1\n1,0,0\n", false, "||",
         "Import failure: File format error - a point line needs five numbers: 1,0,0"},
        // Once counted as an int, the starts expected overflowed.
        {"a negative count", header + "-2147483648\n0,0,0,1,1,1\n", false, "||",
         "Import failure: File format error - negative point count: -2147483648"},
        {"no tree start", header + "2\n0,0,0,1,4,1\n1,0,0,1,4,1\n", true, "||", "Import warning: Point lines with no current branch or soma to go to were passed over: 2 of type '4'"},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        CapturingSink sink;
        EXPECT_EQ(importFromText(importGulyasTree, c.text, model), c.ok) << c.name;
        EXPECT_EQ(treeShape(model), c.shape) << c.name;
        EXPECT_EQ(sink.count(c.message), 1u) << c.name << ": " << testing::PrintToString(sink.m_messages);
    }
    // Re-imports the first case to check the clamped x and the clamping warning, since the table
    // checks only one message per case.
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importFromText(importGulyasTree, cases[0].text, model));
    EXPECT_FLOAT_EQ(model.m_dendrites.front().m_pRoot->m_samples.back().x, 99999.0f);
    EXPECT_EQ(sink.count("Import warning: Values above 99999 were read as 99999."), 1u);

    // A model that already holds a soma keeps it when the segment reader fails on a header that
    // has no count line.
    MorphologyData untouched;
    untouched.appendSoma();
    EXPECT_FALSE(importFromText(importGulyasSeg1D, header, untouched));
    EXPECT_EQ(untouched.m_somas.size(), 1u);
}
