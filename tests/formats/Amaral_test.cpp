/*
 * Tests the Amaral text format through the shared text helpers: the content test on short texts,
 * the reader on texts built line by line, and the writer on small models whose output is compared
 * byte for byte. pointLine and branchingText build point lines of seven numbers, and exportText
 * writes a model with default options. Reader cases pair each text with the tree shape it should
 * give and, where set, a message the sink must hold exactly once. Writer cases also read their
 * output back and write it again to compare the bytes.
 */
#include "formats/Amaral.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Builds one point line of seven numbers: the point's number, its parent's number, x from
// std::to_string with six decimals, then fixed y, z and last two columns; pointLine(2, 1, 2) gives
// "2 1 2.000000 0.00 0.00 1.00000 2.00".
std::string pointLine(int32_t number, int32_t parent, float x)
{
    return std::to_string(number) + " " + std::to_string(parent) + " " + std::to_string(x) + " 0.00 0.00 1.00000 2.00\n";
}

// Points 1 to 5 on one branch, then point 6 from point 3.
std::string branchingText()
{
    // The first line holds the count, 7 here, for points 0 to 6; point 0 gets parent -1, as the
    // content test requires of the first point.
    std::string text = "7\n" + pointLine(0, -1, 0);
    for (int32_t i = 1; i <= 5; ++i)
        text += pointLine(i, i - 1, float(i));
    return text + pointLine(6, 3, 30.0f);
}

std::string exportText(const MorphologyData& model)
{
    return exportToText(exportAmaral, model, ExportOptions(), nullptr, 1 << 20);
}

} // namespace

TEST(AmaralContentTest, CountLineThenPointsFromZero)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // Each expected value is what the content test returns: 3 where the text is claimed, 0 where
    // it is not. A lone count line is claimed, while a count of 0, a gap in the point numbers, a
    // first parent other than -1, a first line padded to 15 characters and SWC lines are not.
    const Case cases[] = {
        {"count and points", branchingText(), 3},
        {"count only", "12\n", 3},
        {"first line of 15 characters", "12             \n" + pointLine(0, -1, 0), 0},
        {"count 0", "0\n" + pointLine(0, -1, 0), 0},
        {"numbered 0, 2", "3\n" + pointLine(0, -1, 0) + pointLine(2, 0, 1), 0},
        {"first parent not -1", "3\n" + pointLine(0, 0, 0), 0},
        {"a count line with more fields", "1 1 0 0 0 1 -1\n", 0},
        {"SWC", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateAmaral, c.text), c.expected) << c.name;
}

TEST(AmaralReader, BuildsTreesFromParentNumbers)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string shape;
        const char* message;
    };
    // Warning cases keep ok true and keep what was read before the warning; every failure case
    // expects the empty shape "||".
    const Case cases[] = {
        // Split after point 3: the part 4..5 and the new branch from a copy of point 3.
        {"branch point", branchingText(), true, "[3/2 3/0 2/0 ]||", nullptr},
        {"two trees", "4\n" + pointLine(0, -1, 0) + pointLine(1, 0, 1) + pointLine(2, 1, 2) + pointLine(3, 0, 5),
         true, "[2/0 ][2/0 ]||", nullptr},
        {"short last line", "9\n" + pointLine(0, -1, 0) + pointLine(1, 0, 1) + pointLine(2, 1, 2) + "1 2 3\n", true,
         "[2/0 ]||", "Import warning: Terminating early due to short non-whitespace line"},
        {"count differs", "9\n" + pointLine(0, -1, 0) + pointLine(1, 0, 1) + pointLine(2, 1, 2), true, "[2/0 ]||",
         "Import warning: Points expected: 9, points read: 3"},
        {"zero count", "0\n" + pointLine(0, -1, 0), true, "||", "Import warning: Zero data points!"},
        {"soma parent not -1", "1\n" + pointLine(0, 4, 0), true, "||",
         "Import warning: Initial soma point does not have parent of expected value (-1): 4"},
        {"out of order", "3\n" + pointLine(0, -1, 0) + pointLine(2, 0, 1), false, "||",
         "Import failure: Points are not in order: 2(expected 1)"},
        {"parent ahead", "3\n" + pointLine(0, -1, 0) + pointLine(1, 0, 1) + pointLine(2, 7, 1), false, "||",
         "Import failure: Cannot locate parent branch!! Very strange!"},
        {"fields missing", "3\n" + pointLine(0, -1, 0) + "1 0 1.0 2.0 3.0\n", false, "||",
         "Import failure: File format error - a point line needs seven numbers: 1 0 1.0 2.0 3.0"},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        // The sink is made before the import so that the messages the import reports can be
        // counted afterwards.
        CapturingSink sink;
        EXPECT_EQ(importFromText(importAmaral, c.text, model), c.ok) << c.name;
        EXPECT_EQ(treeShape(model), c.shape) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(sink.count(c.message), 1u) << c.name << ": " << testing::PrintToString(sink.m_messages);
        }
    }
}

TEST(AmaralWriter, WritesTheCentroidAndEveryTree)
{
    MorphologyData model;
    // The soma centroid of (0,0,0) and (2,0,0) is (1,0,0), and its diameter is the mean of 4 and
    // 2, which is 3, as point 0 shows. Point 2's distance 5 runs from (1,0,0) to (1,3,4), a 3-4-5
    // triangle.
    model.appendSoma()->m_samples = {point(0, 0, 0, 4), point(2, 0, 0, 2)};
    model.addDendrite()->setRoot(branchOf({point(1, 0, 0, 1), point(1, 3, 4, 1)}));
    model.addAxon()->setRoot(branchOf({point(0, 0, 0, 1), point(-9, 0, 0, 1)}));
    EXPECT_EQ(exportText(model), "3\n"
                                 "0 -1 1.00 0.00 0.00 0.00000 3.00\n"
                                 "1 0 1.00 0.00 0.00 0.00000 1.00\n"
                                 "2 1 1.00 3.00 4.00 5.00000 1.00\n");
}

// The distance column measures the points as written, to two decimals: the centroid of
// a soma of several samples and positions of more decimals come back as written, and
// writing them again gives the same bytes.
TEST(AmaralWriter, DistancesAreThoseOfTheWrittenPoints)
{
    MorphologyData model;
    // Worked through: the centroid x (0.004 + 0.013 + 0) / 3, about 0.0057, is written 0.01, and
    // point 1's x 3.004 is written 3.00, so point 1's distance 2.99 is 3.00 − 0.01. Point 2's
    // distance 4.00 runs from (3.00, 0.00, 0.00) to (3.00, 4.00, 0.00), because its z of 0.0049 is
    // written 0.00.
    model.appendSoma()->m_samples = {point(0.004f, 0, 0, 4), point(0.013f, 0.006f, 0, 4), point(0, 0.003f, 0, 4)};
    model.addDendrite()->setRoot(branchOf({point(3.004f, 0.004f, 0, 1), point(3.004f, 4.004f, 0.0049f, 1)}));
    const std::string text = exportText(model);
    EXPECT_EQ(text, "3\n"
                    "0 -1 0.01 0.00 0.00 0.00000 4.00\n"
                    "1 0 3.00 0.00 0.00 2.99000 1.00\n"
                    "2 1 3.00 4.00 0.00 4.00000 1.00\n");
    MorphologyData back;
    ASSERT_TRUE(importFromText(importAmaral, text, back));
    // Writing what was read gives the same bytes, so rounding to two decimals does not drift on a
    // second pass.
    EXPECT_EQ(exportText(back), text);
}

// Each round trip keeps the trees and their length. A root of one sample with two
// children is written with its point twice, so it reads back with a first segment of
// length 0 in front of its children.
TEST(AmaralWriter, ReadsBackWhole)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 4)};
    Branch* forked = model.addDendrite()->setRoot(branchOf({point(1, 1, 1, 2)}));
    Branch* first = addChild(forked, branchOf({point(1, 1, 1, 2), point(4, 5, 1, 2), point(7, 9, 1, 1)}));
    for (int32_t i = 0; i < 3; ++i)
        addChild(first, branchOf({point(7, 9, 1, 1), point(7, float(12 + i), 1, 1)}));
    addChild(forked, branchOf({point(1, 1, 1, 2), point(1, -4, 1, 2)}));
    model.addDendrite()->setRoot(branchOf({point(-1, 0, 0, 1), point(-6, 0, 0, 1), point(-6, 5, 0, 1)}));

    const std::string text = exportText(model);
    // Only format index 0 claims the written text, so no other format's content test accepts it.
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{0});
    MorphologyData back;
    CapturingSink sink;
    ASSERT_TRUE(importFromText(importAmaral, text, back));
    // The sink must stay empty: this round trip reports no warning at all.
    EXPECT_TRUE(sink.m_messages.empty()) << testing::PrintToString(sink.m_messages);
    EXPECT_EQ(treeShape(model), "[1/2 3/3 2/0 2/0 2/0 2/0 ][3/0 ]||");
    EXPECT_EQ(treeShape(back), "[2/2 3/3 2/0 2/0 2/0 2/0 ][3/0 ]||");
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    EXPECT_EQ(exportText(back), text);
}
