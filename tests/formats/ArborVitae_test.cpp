/*
 * Checks the ArborVitae text format three ways. The validator scores text by its point lines, and
 * the reader rebuilds trees from each line's type letter and reports the lines it drops. The
 * writer's output reads back to the same shape, length and text. Helpers build a point line in
 * fixed columns and export a model to a string.
 */
#include "formats/ArborVitae.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// These two comment lines open a cell. The validator does not score them, and the writer's output
// starts with them, as the writer test checks.
const std::string frame = "\n# GROUP    1: '  ?????????????????  '\n# Start of CELL [  1,    1]\n";

// Lays out a point line: a five-wide number, two blanks and the letter at offset 7. Then comes a
// code of 9 for 'S' and 12 otherwise, then x, y, a z of 0 and a diameter of 1, each twelve wide
// with four decimals.
std::string pointLine(int32_t number, char letter, float x, float y)
{
    char text[128];
    std::snprintf(text, sizeof text, "%5d  %c%5d%12.4f%12.4f%12.4f%12.4f\n", number, letter, letter == 'S' ? 9 : 12,
                  double(x), double(y), 0.0, 1.0);
    return text;
}

std::string exportText(const MorphologyData& model)
{
    return exportToText(exportArborVitae, model, ExportOptions(), nullptr, 1 << 20);
}

} // namespace

TEST(ArborVitaeContentTest, PointLettersInColumnSeven)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // Only an upper-case letter at its column scores 3. Frames alone, a lower-case letter, a line
    // too short to reach the column, SWC text and empty text all score 0.
    const Case cases[] = {
        {"frame only", frame + frame, 0},
        {"frame and a point", frame + pointLine(1, 'C', 0, 0), 3},
        {"lower-case letter", frame + pointLine(1, 'c', 0, 0), 0},
        {"short line", frame + "1  C\n", 0},
        {"SWC", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateArborVitae, c.text), c.expected) << c.name;
}

TEST(ArborVitaeReader, RebuildsTreesFromLetters)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string shape;
        const char* message;
    };
    // In "S then P", S opens a tree at (0,0), B at (1,0) forks it, and each T ends a branch. P
    // then opens a second tree. This gives a two-sample root with two two-sample children, and a
    // second tree of two samples.
    const Case cases[] = {
        {"S then P", frame + pointLine(1, 'S', 0, 0) + pointLine(2, 'B', 1, 0) + pointLine(3, 'T', 2, 0) +
                         pointLine(4, 'T', 1, 1) + pointLine(5, 'P', 5, 5) + pointLine(6, 'T', 6, 6) + frame,
         true, "[2/2 2/0 2/0 ][2/0 ]||", nullptr},
        // Lines with no branch to go to are passed over, each kind reported once with its count.
        {"a line after the tree closed", pointLine(1, 'S', 0, 0) + pointLine(2, 'T', 1, 0) + pointLine(3, 'C', 2, 0),
         true, "[2/0 ]||", "Import warning: Point lines with no current branch or soma to go to were passed over: 1 of type 'C'"},
        {"no tree start", pointLine(1, 'C', 0, 0) + pointLine(2, 'C', 1, 0) + pointLine(3, 'T', 2, 0), true, "||",
         "Import warning: Point lines with no current branch or soma to go to were passed over: 2 of type 'C'"},
        {"P before S", pointLine(1, 'P', 0, 0), false, "||",
         "Import failure: File format error - Encountered 'P' point type, before 'S'"},
        {"lower-case letter", pointLine(1, 'S', 0, 0) + pointLine(2, 'c', 1, 0), false, "||",
         "Import failure: File format error - unknown point type: c"},
        {"fields missing", pointLine(1, 'S', 0, 0) + "    2  C   12      1.0000\n", false, "||",
         "Import failure: File format error - a point line needs seven fields: 2  C   12      1.0000"},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        // The sink collects what the import reports while it lives, so each case can check that
        // its message appears exactly once.
        CapturingSink sink;
        EXPECT_EQ(importFromText(importArborVitae, c.text, model), c.ok) << c.name;
        EXPECT_EQ(treeShape(model), c.shape) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(sink.count(c.message), 1u) << c.name << ": " << testing::PrintToString(sink.m_messages);
        }
    }
}

// The soma is not written: reading back puts a point soma at the first tree's root.
TEST(ArborVitaeWriter, ReadsBackWhole)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(-5, 0, 0, 8)};
    Branch* forked = model.addDendrite()->setRoot(branchOf({point(1, 1, 1, 2)}));
    Branch* first = addChild(forked, branchOf({point(1, 1, 1, 2), point(4, 5, 1, 2), point(7, 9, 1, 1)}));
    addChild(first, branchOf({point(7, 9, 1, 1), point(7, 12, 1, 1)}));
    addChild(first, branchOf({point(7, 9, 1, 1), point(7, 13, 1, 1)}));
    addChild(forked, branchOf({point(1, 1, 1, 2), point(1, -4, 1, 2)}));
    model.addDendrite()->setRoot(branchOf({point(-1, 0, 0, 1), point(-6, 0, 0, 1), point(-6, 5, 0, 1)}));

    const std::string text = exportText(model);
    // The first tree's root is written as the S line with code 9, at (1,1,1) with diameter 2. Its
    // fork follows as a B line.
    const std::string start = frame + "    1  S    9      1.0000      1.0000      1.0000      2.0000\n    2  B";
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{2});
    MorphologyData back;
    ASSERT_TRUE(importFromText(importArborVitae, text, back));
    EXPECT_EQ(treeShape(back), treeShape(model));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    ASSERT_EQ(back.m_somas.size(), 1u);
    // The point soma lands at the first root, at x 1, not at the original soma's x of -5. Writing
    // that model again still gives the same text.
    EXPECT_FLOAT_EQ(back.m_somas.front().m_samples.front().x, 1.0f);
    EXPECT_EQ(exportText(back), text);
}
