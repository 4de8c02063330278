/*
 * Checks the Bannister dendrite format. The validator looks for a "-N" dendrite header on the
 * first line. The reader joins segment lines by their child ids into trees, laid out in fans from
 * the origin, and it copes with a very long chain. Segment lengths and diameters are in tenths, so
 * a length of 100 reads as 10.
 */
#include "formats/Bannister.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// A segment line: id, length and diameter in tenths, field 4, five dropped fields, children.
std::string segment(int32_t id, int32_t length, int32_t diameter, int32_t first = 0, int32_t second = 0)
{
    // Builds the eleven numbers a segment line needs. A child id of 0 means no child.
    return std::to_string(id) + " " + std::to_string(length) + " " + std::to_string(diameter) +
           " 7.5 1 2 3 4 5 " + std::to_string(first) + " " + std::to_string(second) + "\n";
}

// Dendrite 1 branches after its first segment; its first child goes on through one more
// segment. Dendrite 2 is one segment.
const std::string twoDendrites = "-1\n" + segment(11, 100, 20, 12, 13) + segment(12, 50, 10, 14) +
                                 segment(14, 50, 8) + "\n" + segment(13, 30, 10) + "-2\n" + segment(21, 80, 30);

} // namespace

TEST(BannisterContentTest, FirstLineIsADendriteHeader)
{
    struct Case {
        std::string text;
        int32_t expected;
    };
    // Only a header with the minus sign in the first column, followed by digits, scores 3. A
    // leading blank, a non-digit, empty text or SWC text scores 0.
    const Case cases[] = {
        {"-1\n", 3},          {"-12\n11 1 1 1 1 1 1 1 1 0 0\n", 3}, {" -1\n", 0}, {"-x\n", 0},
        {"---\n", 0},         {"", 0},                              {"1 1 0 0 0 1 -1\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateBannister, c.text), c.expected) << c.text;
}

TEST(BannisterReader, ReadsAndLaysOutDendrites)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string shape;
        double length;
        const char* message;
    };
    // Lengths add up the segments in tenths: for twoDendrites, 10 + 5 + 5 + 3 + 8 = 31. Segments
    // 12 and 14 form one chain and merge into one branch of three samples.
    const Case cases[] = {
        {"one segment", "-1\n" + segment(11, 100, 20), true, "[2/0 ]||", 10.0, nullptr},
        {"branches, chains merged", twoDendrites, true, "[2/2 3/0 2/0 ][2/0 ]||", 31.0, nullptr},
        {"id out of sequence", "-1\n" + segment(11, 100, 20) + "-3\n" + segment(31, 10, 20), true,
         "[2/0 ][2/0 ]||", 11.0, "Import warning: Unexpected dendrite id: 3 (expecting 2)"},
        {"line not led by the dendrite id", "-1\n" + segment(21, 100, 20), true, "[2/0 ]||", 10.0,
         "Import warning: Unexpected line format: does start with current dendrite ID (1): 21 100 20"},
        {"empty dendrite", "-1\n-2\n" + segment(21, 100, 20), true, "[2/0 ]||", 10.0,
         "Import warning: Dendrite without segments skipped: 1"},
        {"missing child", "-1\n" + segment(11, 100, 20, 12), false, "||", 0.0,
         "Import failure: Cannot find segment: 12"},
        {"cycle of child ids", "-1\n" + segment(11, 100, 20, 12) + segment(12, 10, 20, 11), false, "||", 0.0,
         "Import failure: Could not successfully connect up trees..."},
        {"segment never reached", "-1\n" + segment(11, 100, 20) + segment(12, 10, 20), false, "||", 0.0,
         "Import warning: Not all segments could be connected up!"},
        {"short segment line", "-1\n11 100 20 1 1\n", false, "||", 0.0,
         "Import failure: File format error - a segment line needs eleven numbers: 11 100 20 1 1"},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        CapturingSink sink;
        EXPECT_EQ(importFromText(importBannister, c.text, model), c.ok) << c.name;
        // Failing cases leave the model empty, with shape "||" and length 0.
        EXPECT_EQ(treeShape(model), c.shape) << c.name;
        EXPECT_NEAR(neuriteLength(model), c.length, 1e-4) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(sink.count(c.message), 1u) << c.name << ": " << testing::PrintToString(sink.m_messages);
        }
        // Each successful read adds one soma of diameter 0, and the last dendrite is typed apical.
        if (c.ok) {
            ASSERT_EQ(model.m_somas.size(), 1u) << c.name;
            EXPECT_FLOAT_EQ(model.m_somas.front().m_samples.front().diameter, 0.0f);
            EXPECT_EQ(model.m_dendrites.back().m_nType, TreeApical) << c.name;
        }
    }
}

TEST(BannisterReader, FansFollowTheOptions)
{
    MorphologyData model;
    ASSERT_TRUE(importFromText(importBannister, twoDendrites, model));
    // The basal dendrite leaves at 90 degrees, the apical one at 270, both from the origin.
    const Branch* basal = model.m_dendrites.front().m_pRoot;
    const Branch* apical = model.m_dendrites.back().m_pRoot;
    // The basal root runs 10 along +y and the apical root runs 8 along -y, which are the two root
    // segment lengths in tenths.
    EXPECT_NEAR(basal->m_samples[1].y, 10.0f, 1e-4);
    EXPECT_NEAR(apical->m_samples[1].y, -8.0f, 1e-4);
    EXPECT_FLOAT_EQ(basal->m_samples[0].x, 0.0f);
    // The children of a branch spread from its end, one fan step apart.
    const Branch* first = basal->m_pFirstChild;
    const Branch* second = first->m_pNextSibling;
    const float a1 = std::atan2(first->m_samples[1].y - first->m_samples[0].y,
                                first->m_samples[1].x - first->m_samples[0].x);
    const float a2 = std::atan2(second->m_samples[1].y - second->m_samples[0].y,
                                second->m_samples[1].x - second->m_samples[0].x);
    // The two children of segment 11 start 36 degrees apart.
    EXPECT_NEAR((a1 - a2) * 180.0f / 3.14159265f, 36.0f, 1e-3);

    ImportOptions options;
    // With the apical fan centred at 0 degrees, the apical root of length 8 runs along +x instead.
    options.m_fApicalFanCentre = 0.0f;
    MorphologyData turned;
    ASSERT_TRUE(importFromText(importBannister, twoDendrites, turned, &options));
    EXPECT_NEAR(turned.m_dendrites.back().m_pRoot->m_samples[1].x, 8.0f, 1e-4);
}

TEST(BannisterReader, LongChainsAndManyIds)
{
    // A chain as deep as the file is long, and many segments of one dendrite: no
    // recursion and no search per segment.
    const int32_t count = 50000;
    std::string text = "-1\n";
    for (int32_t i = 1; i <= count; ++i)
        text += segment(10000000 + i, 10, 10, i < count ? 10000000 + i + 1 : 0);
    MorphologyData model;
    ASSERT_TRUE(importFromText(importBannister, text, model));
    EXPECT_NEAR(neuriteLength(model), count * 1.0, 1.0);
    // Every segment is 1 long, and the whole chain merges into one branch of count + 1 samples.
    EXPECT_EQ(treeShape(model), "[" + std::to_string(count + 1) + "/0 ]||");
}
