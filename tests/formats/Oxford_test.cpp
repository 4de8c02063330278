/*
 * Tests the Oxford text format, a first line giving the count of point lines followed by
 * fixed-width lines of x, y, z, a three-digit type and a diameter, all separated by commas. The
 * content check, the reader, the writer and a write-then-read round trip are each tested against
 * the shared soma and root lines.
 */
#include "formats/Oxford.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Exports with default options, passing no success flag, and returns the produced text so tests
// can compare it whole.
std::string exportText(const MorphologyData& model)
{
    return exportToText(exportOxford, model, ExportOptions(), nullptr, 1 << 20);
}

// A soma point (type 005) at the origin; the 36-character layout is what the reader's fixed comma
// positions expect.
const std::string somaLine = "00000.00,00000.00,00000.00,005,10.00\n";
// The first point of a tree (type 003), one unit along x with diameter 2.
const std::string rootLine = "00001.00,00000.00,00000.00,003,02.00\n";

} // namespace

TEST(OxfordContentTest, CountLineThenCommaColumns)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // Accepted text scores 3 and everything else 0; the count line must hold only digits, and the
    // commas must sit at their fixed offsets, so a 9-character z field is rejected.
    const Case cases[] = {
        {"count and points", "2\n" + somaLine + rootLine, 3},
        {"one line", "12\n", 0},
        {"a one-line XML document", "<?xml version=\"1.0\"?><neuroml/>", 0},
        {"empty", "", 0},
        {"count line with text", "2 points\n" + somaLine, 0},
        {"a point line too short", "1\n00000.00,00000.00,00000.00,005,1\n", 0},
        {"a comma out of place", "1\n00000.00,00000.00,00000.000005,10.00\n", 0},
        {"SWC", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateOxford, c.text), c.expected) << c.name;
}

TEST(OxfordReader, ReadsCountedPointLines)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string shape;
        float lastDiameter;
        const char* message;
    };
    // The count bounds the read, so lines past it are never looked at; type 8 closes a branch, and
    // type 9 fails the whole import.
    const Case cases[] = {
        // The whole diameter field is read.
        {"wide diameter", "2\n" + somaLine + "00001.00,00000.00,00000.00,003,10000.00\n", true, "[1/0 ]||", 10000.0f,
         nullptr},
        {"count stops the read", "2\n" + somaLine + rootLine + "garbage\n", true, "[1/0 ]||", 2.0f, nullptr},
        {"type 6 is passed over", "3\n" + somaLine + rootLine + "00009.00,00000.00,00000.00,006,02.00\n", true,
         "[1/0 ]||", 2.0f, nullptr},
        {"branch point and ends",
         "5\n" + rootLine + "00002.00,00000.00,00000.00,007,02.00\n00003.00,00000.00,00000.00,008,01.00\n"
                            "00002.00,00001.00,00000.00,004,01.00\n00002.00,00002.00,00000.00,008,01.00\n",
         true, "[2/2 2/0 3/0 ]||", 1.0f, nullptr},
        // Lines with no branch to go to are passed over, each kind reported once with its count.
        {"a line after the tree closed is passed over",
         "3\n" + rootLine + "00002.00,00000.00,00000.00,008,02.00\n00003.00,00000.00,00000.00,004,01.00\n", true,
         "[2/0 ]||", 2.0f, "Import warning: Point lines with no current branch or soma to go to were passed over: 1 of type '4'"},
        {"no tree start",
         "3\n00002.00,00000.00,00000.00,004,02.00\n00003.00,00000.00,00000.00,004,01.00\n"
         "00004.00,00000.00,00000.00,008,01.00\n",
         true, "||", 0.0f, "Import warning: Point lines with no current branch or soma to go to were passed over: 2 of type '4'"},
        {"unknown type", "2\n" + rootLine + "00002.00,00000.00,00000.00,009,02.00\n", false, "||", 0.0f,
         "Import failure: Unknown point type: 9"},
        {"short line", "1\n00000.00,00000.00,00000.00,005,1\n", false, "||", 0.0f,
         "Import failure: File format error - line is too short: 32 (expecting: 35)"},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        CapturingSink sink;
        EXPECT_EQ(importFromText(importOxford, c.text, model), c.ok) << c.name;
        EXPECT_EQ(treeShape(model), c.shape) << c.name;
        // The diameter is checked only when there is a tree, since failed or tree-less imports
        // leave no branch to walk.
        if (c.ok && !model.m_dendrites.empty()) {
            const Branch* last = model.m_dendrites.back().m_pRoot;
            // Follows last children down to the branch holding the final point of the file.
            while (last->lastChild() != nullptr)
                last = last->lastChild();
            EXPECT_FLOAT_EQ(last->m_samples.back().diameter, c.lastDiameter) << c.name;
        }
        if (c.message != nullptr) {
            // Each expected message must appear exactly once, so a warning repeated per line would
            // fail here.
            EXPECT_EQ(sink.count(c.message), 1u) << c.name << ": " << testing::PrintToString(sink.m_messages);
        }
    }
}

TEST(OxfordWriter, WritesZeroFilledColumns)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 10)};
    // Values beyond the 8-character columns are clamped: 123456 is written at the positive limit,
    // and -12345678 becomes -9999999 with no decimals. The diameter column is not padded: 2 is
    // written as 2.00.
    model.addDendrite()->setRoot(
        branchOf({point(123456.0f, 1234.567f, -3.25f, 2), point(-12345678.0f, -1234.5f, 12.5f, 12.5f),
                  point(0, 0, 0, 123.45f)}));
    CapturingSink sink;
    // The count is 4, the soma point plus three tree points, which are typed 003, 004 and 008 from
    // first to last.
    EXPECT_EQ(exportText(model), "4\n" + somaLine +
                                     "99999.90,01234.57,-0003.25,003,2.00\n"
                                     "-9999999,-1234.50,00012.50,004,12.50\n"
                                     "00000.00,00000.00,00000.00,008,123.45\n");
    // Points moved to fit the columns are not moved without a word.
    EXPECT_EQ(sink.count("Export warning: Coordinates beyond -9999999 to 99999.89 do not fit"), 1u);
}

TEST(OxfordWriter, ReadsBackWhole)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 10)};
    Branch* forked = model.addDendrite()->setRoot(branchOf({point(1, 1, 1, 2)}));
    Branch* first = addChild(forked, branchOf({point(1, 1, 1, 2), point(4, 5, 1, 2), point(7, 9, 1, 123.45f)}));
    addChild(first, branchOf({point(7, 9, 1, 1), point(7, 12, 1, 1)}));
    addChild(first, branchOf({point(7, 9, 1, 1), point(7, 13, 1, 1)}));
    addChild(forked, branchOf({point(1, 1, 1, 2), point(1, -4, 1, 12.5f)}));
    model.addDendrite()->setRoot(branchOf({point(-1, 0, 0, 1), point(-6, 0, 0, 1), point(-6, 5, 0, 1)}));

    const std::string text = exportText(model);
    // Only one format claims the exported text, so detection is unambiguous.
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{21});
    MorphologyData back;
    ASSERT_TRUE(importFromText(importOxford, text, back));
    EXPECT_EQ(treeShape(back), treeShape(model));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    // A diameter wider than the five characters of the soma line still reads back exactly.
    EXPECT_FLOAT_EQ(back.m_dendrites.front().m_pRoot->m_pFirstChild->m_samples.back().diameter, 123.45f);
    // Re-exporting the imported model must reproduce the first export byte for byte.
    EXPECT_EQ(exportText(back), text);
}
