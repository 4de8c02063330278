/*
 * Checks the tables behind the family's vocabulary: colour names to indexes and indexes to RGB,
 * marker names to type numbers and back, point-type names, and which contour names count as a
 * soma. The tests are table-driven. Each row streams its input on failure, so the failing case can
 * be identified.
 */
#include "formats/NeurolucidaVocabulary.h"

#include "core/options/Options.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(NeurolucidaVocabulary, ColourLookupIgnoresCaseAndAnswers20ForUnknown)
{
    struct Case {
        const char* name;
        int32_t index;
    };
    // Case is ignored but blanks are not trimmed. A trailing blank therefore gives the unknown
    // answer 20, just as an empty name and an unlisted name do.
    const Case cases[] = {
        {"darkred", 8}, {"Red", 0}, {"CREAM", 18}, {"Purple", 20}, {"", 20}, {"Red ", 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(neurolucidaColourIndex(c.name), c.index) << c.name;

    // The colour is returned through the three out-parameters.
    uint8_t red = 0, green = 0, blue = 0;
    neurolucidaColourRgb(9, red, green, blue);
    EXPECT_EQ(red, 1);
    EXPECT_EQ(green, 50);
    EXPECT_EQ(blue, 32);
    neurolucidaColourRgb(6, red, green, blue);
    EXPECT_EQ(red, 255);
    EXPECT_EQ(green, 165);
    EXPECT_EQ(blue, 0);
}

TEST(NeurolucidaVocabulary, MarkerNamesAndTypes)
{
    struct Case {
        const char* name;
        int32_t type;
        bool isName;
    };
    // "Unknown" followed by a number is a name whose type is that number. Unlisted names and
    // "Invalid" give type 1 yet are not marker names, while "Dot" gives the same type 1 and is
    // one.
    const Case cases[] = {
        {"filledcircle", 11, true}, {"Unknown6", 6, true}, {"unknown27", 27, true}, {"Invalid", 1, false},
        {"Star", 1, false},         {"Dot", 1, true},      {"CircleArrow", 49, true}, {"Unknown50", 50, true},
        {"", 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(neurolucidaMarkerType(c.name), c.type) << c.name;
        EXPECT_EQ(isNeurolucidaMarkerName(c.name), c.isName) << c.name;
    }

    // The clamped form turns 0, 51 and -3 into "Dot", while the plain form names 0 "Invalid".
    EXPECT_STREQ(neurolucidaMarkerNameClamped(0).c_str(), "Dot");
    EXPECT_STREQ(neurolucidaMarkerNameClamped(51).c_str(), "Dot");
    EXPECT_STREQ(neurolucidaMarkerNameClamped(-3).c_str(), "Dot");
    EXPECT_STREQ(neurolucidaMarkerNameClamped(50).c_str(), "Unknown50");
    EXPECT_STREQ(neurolucidaMarkerName(0).c_str(), "Invalid");
    EXPECT_STREQ(neurolucidaMarkerName(41).c_str(), "ThinArrow");

    const int32_t known[] = {1, 2, 3, 4, 5, 7, 8, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21,
                             22, 23, 24, 25, 26, 29, 32, 33, 34, 35, 36, 37, 41, 48, 49};
    // Counting known types over -2 to 52, past both ends of the list, and matching the list's
    // length shows that no index outside those 33 is known.
    int32_t knownCount = 0;
    for (int32_t index = -2; index <= 52; ++index) {
        if (isKnownNeurolucidaMarkerType(index))
            ++knownCount;
    }
    EXPECT_EQ(knownCount, int32_t(sizeof(known) / sizeof(known[0])));
    for (int32_t index : known)
        EXPECT_TRUE(isKnownNeurolucidaMarkerType(index)) << index;
    for (int32_t index : {0, 6, 9, 50, 51, -1})
        EXPECT_FALSE(isKnownNeurolucidaMarkerType(index)) << index;

    // The number follows "Marker " in plain decimal, without padding.
    EXPECT_STREQ(markerNameForNumber(0).c_str(), "Marker 0");
    EXPECT_STREQ(markerNameForNumber(3).c_str(), "Marker 3");
    EXPECT_STREQ(markerNameForNumber(110).c_str(), "Marker 110");
}

TEST(NeurolucidaVocabulary, PointTypes)
{
    // Name lookup ignores case. "Terminal" has index 0, yet isNeurolucidaPointType rejects it, so
    // the index lookup and the membership test differ for that name.
    EXPECT_EQ(neurolucidaPointTypeIndex("MIDPOINT"), 3);
    EXPECT_EQ(neurolucidaPointTypeIndex("Terminal"), 0);
    EXPECT_EQ(neurolucidaPointTypeIndex("generated"), 6);
    EXPECT_TRUE(isNeurolucidaPointType("incomplete"));
    EXPECT_FALSE(isNeurolucidaPointType("Terminal"));
    EXPECT_STREQ(neurolucidaPointTypeName(1).c_str(), "High");
}

TEST(NeurolucidaVocabulary, SomaNames)
{
    ImportOptions defaults;
    struct Case {
        const char* name;
        bool soma;
    };
    // By default "soma" anywhere in the name, in any case, makes a soma, and so does "cell body"
    // with one blank or none. Two blanks and an empty name do not.
    const Case cases[] = {
        {"Soma 1", true}, {"cell body", true}, {"CELLBODY", true}, {"MySoma", true},
        {"pia", false},   {"Cell  Body", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNeurolucidaSomaName(c.name, &defaults), c.soma) << c.name;

    // With m_bUseSomaName, the given name is found inside the contour name regardless of case, and
    // an unrelated name still fails.
    ImportOptions named;
    named.m_bUseSomaName = true;
    named.m_sSomaName = "nucleus";
    EXPECT_TRUE(isNeurolucidaSomaName("Big Nucleus 2", &named));
    EXPECT_FALSE(isNeurolucidaSomaName("pia", &named));

    ImportOptions all;
    // This option makes any contour name a soma.
    all.m_bAllContoursAreSomas = true;
    EXPECT_TRUE(isNeurolucidaSomaName("pia", &all));
}

} // namespace
} // namespace quillmere
