/*
 * Checks that format and handler detail records keep the name, wildcard, id, type and version they
 * are built with, and that copies made by assignment or copy construction are independent of their
 * source.
 */
#include "registry/FormatDetails.h"

#include <gtest/gtest.h>

using namespace quillmere;

TEST(FormatDetails, FormatDetailsFromName)
{
    MorphologyFormatDetails details("SWC");
    EXPECT_TRUE(details.getName().equalsText("SWC"));
    EXPECT_TRUE(details.getFileWildcard().isEmpty());
    // The id of a format built from "SWC" equals the hash of "swc", so the id does not depend on
    // letter case.
    EXPECT_EQ(details.getFormatId(), StringView("swc").hash());

    MorphologyFormatDetails empty;
    EXPECT_TRUE(empty.getName().isEmpty());
    empty = details;
    EXPECT_TRUE(empty.getName().equalsText("SWC"));
    MorphologyFormatDetails copy(details);
    // Changing the copy's wildcard must leave the source's empty wildcard untouched.
    copy.m_sFileWildcard = "*.swc";
    EXPECT_TRUE(details.getFileWildcard().isEmpty());
}

TEST(FormatDetails, HandlerDetails)
{
    MorphologyHandlerDetails details(BuiltIn, StringView("SWC").hash(), "BuiltIn SWC", VersionInfo("KRV:1.0.0"));
    EXPECT_EQ(details.getFormatId(), StringView("SWC").hash());
    EXPECT_TRUE(details.getName().equalsText("BuiltIn SWC"));
    EXPECT_EQ(details.getType(), BuiltIn);
    MorphologyHandlerDetails copy(details);
    EXPECT_TRUE(copy.m_version.tag.equalsText("KRV"));
    EXPECT_EQ(copy.m_version.major, 1);
    EXPECT_EQ(copy.m_version.minor, 0);
    EXPECT_EQ(copy.m_version.patch, 0);
    EXPECT_EQ(int(PlugIn), 1);
}
