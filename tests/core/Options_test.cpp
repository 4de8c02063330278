/*
 * Checks the options types: the defaults of ImportOptions, ExportOptions and ValidationOptions,
 * that copying ImportOptions copies each member, and that the FormatStyle enumerators run from 0
 * in the order of their names in formatStyleNames. ImportOptions also turns its defaults into nine
 * layout angles through layoutAngles. The style test pins every enumerator's value and name at
 * once, so adding, removing or reordering a style must also be done in its case table.
 */
#include "core/options/Options.h"

#include <gtest/gtest.h>

using namespace quillmere;

TEST(Options, ImportDefaults)
{
    ImportOptions options;
    EXPECT_FALSE(options.m_bUseAxonName);
    EXPECT_FALSE(options.m_bUseSomaName);
    EXPECT_FALSE(options.m_bUseDendriteName);
    EXPECT_FALSE(options.m_bAllContoursAreSomas);
    EXPECT_EQ(options.m_nStyle, StyleDefault);
    EXPECT_TRUE(options.m_sAxonName.isEmpty());
    EXPECT_TRUE(options.m_sDendriteName.isEmpty());
    EXPECT_TRUE(options.m_sSomaName.isEmpty());
    // layoutAngles writes nine floats, which must be the defaults listed below in this order.
    float angles[9];
    options.layoutAngles(angles);
    const float expected[9] = {90, 150, 270, 45, 180, 45, 36, 36, 36};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(angles[i], expected[i]) << i;
}

TEST(Options, ImportCopyIsMemberWise)
{
    ImportOptions options;
    options.m_nStyle = StyleStdSwc;
    options.m_sSomaName = "CellBody";
    options.m_bUseSomaName = true;
    options.m_fAxonChildSpread = 12;
    // The copy is taken before the original's name is changed; the copy must keep "CellBody", so
    // the two objects do not share the string's text.
    ImportOptions copy(options);
    options.m_sSomaName = "changed";
    // StyleStdSwc is 11, the same position as "stdswc" in the name table below.
    EXPECT_EQ(copy.m_nStyle, 11);
    EXPECT_TRUE(copy.m_sSomaName.equalsText("CellBody"));
    EXPECT_TRUE(copy.m_bUseSomaName);
    EXPECT_EQ(copy.m_fAxonChildSpread, 12);
}

TEST(Options, ExportDefaults)
{
    ExportOptions options;
    // Every text field is empty by default, except the five colour names checked below.
    for (const String* text : {&options.m_sProgramName, &options.m_sProgramVersion, &options.m_sFileName,
                               &options.m_sCellName, &options.m_sComment, &options.m_sSomaName,
                               &options.m_sAxonName, &options.m_sDendriteName})
        EXPECT_TRUE(text->isEmpty());
    EXPECT_EQ(options.m_nStyle, 0);
    // Export writes version 13 unless a caller sets m_nVersion.
    EXPECT_EQ(options.m_nVersion, 13);
    EXPECT_FALSE(options.m_bWriteCreator);
    EXPECT_FALSE(options.m_bWriteComment);
    EXPECT_FALSE(options.m_bUseSomaName);
    EXPECT_FALSE(options.m_bUseAxonName);
    EXPECT_FALSE(options.m_bUseDendriteName);
    EXPECT_TRUE(options.m_sAxonColour.equalsText("Red"));
    EXPECT_TRUE(options.m_sDendriteColour.equalsText("Green"));
    EXPECT_TRUE(options.m_sSomaColour.equalsText("Blue"));
    EXPECT_TRUE(options.m_sSpineColour.equalsText("Orange"));
    EXPECT_TRUE(options.m_sMarkerColour.equalsText("Yellow"));
    EXPECT_FALSE(ValidationOptions().m_bStrict);
}

// Each case pairs an enumerator with its name in enumerator order. StyleDefault2 and
// StyleMorphMLXSL2 repeat the names "default" and "morphMLXSL", so the names are not unique.
TEST(Options, StyleNames)
{
    struct Case {
        FormatStyle style;
        const char* name;
    } cases[] = {
        {StyleDefault, "default"},       {StyleModern, "modern"},
        {StyleVerbose, "verbose"},       {StyleClassicTags, "classicTags"},
        {StyleNoComments, "noComments"}, {StyleCompact, "compact"},
        {StyleNmpml, "nmpml"},           {StyleBadMarkerBlocks, "badmarkerblocks"},
        {StyleCorrected, "corrected"},   {StyleNlxml3, "nlxml3"},
        {StyleNlxml4, "nlxml4"},         {StyleStdSwc, "stdswc"},
        {StyleCnicSwc, "cnicswc"},       {StyleGulyasSwc, "gulyasswc"},
        {StyleSwc2Hoc, "swc2hoc"},       {StyleNtsCable, "ntscable"},
        {StyleSlsr, "slsr"},             {StyleCnic, "cnic"},
        {StyleTopol, "topol"},           {StyleTopolEnumTrees, "topolEnumTrees"},
        {StyleGeometryToNeuron, "GeometryToNeuron"}, {StyleOzNeuron, "OzNeuron"},
        {StyleMorphMLXSL, "morphMLXSL"}, {StyleLongPath, "longpath"},
        {StyleShortPath, "shortpath"},   {StyleDefault2, "default"},
        {StyleMorphMLXSL2, "morphMLXSL"}, {StyleLNeuron, "lneuron"},
        {StyleSkeletonGraph, "skeletongraph"},
    };
    // The table must have one case per style, so a style added to the enum without a case fails
    // here.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), size_t(FormatStyleCount));
    for (int i = 0; i < FormatStyleCount; ++i) {
        // Each case's position must equal its enumerator's value, so the table cannot drift out of
        // order unnoticed.
        EXPECT_EQ(int(cases[i].style), i);
        EXPECT_STREQ(formatStyleNames[cases[i].style], cases[i].name) << i;
    }
}
