/*
 * Checks how text is split into a StringList, how a list is joined and filtered, how lines are
 * read from an in-memory stream, and how tagged elements are cut out of a list of lines. The
 * helpers turn a StringList into a std::vector<std::string> and back, so each expectation compares
 * plain strings. Most tests are tables of cases, each pairing an input with the expected pieces
 * and printing the input when a check fails.
 */
#include "core/text/StringList.h"

#include "core/io/Memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmere;

namespace {

// Copies each item by its stored length rather than by its terminator, so the comparison sees
// exactly the bytes the list holds.
std::vector<std::string> items(const StringList& list)
{
    std::vector<std::string> result;
    for (const String& item : list) {
        result.emplace_back(item.m_pData, size_t(item.m_nLength));
    }
    return result;
}

// Appends each line in order with its explicit length, giving a list whose item n is lines[n].
StringList listOf(const std::vector<std::string>& lines)
{
    StringList list;
    for (const std::string& line : lines) {
        list.append(line.data(), int32_t(line.size()));
    }
    return list;
}

using Pieces = std::vector<std::string>;

TEST(Split, AtSeparator)
{
    struct Case {
        const char* text;
        const char* separator;
        Pieces expected;
    };
    // A trailing separator leaves no final empty piece ("a," gives one piece), but a leading one
    // does (",a" gives "" then "a"). Empty text gives no pieces, an empty separator leaves the
    // text whole, and "x" also matches "X".
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a"}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"abc", "", {"abc"}},
        {"1::2::3", "::", {"1", "2", "3"}},
        {"axbXc", "x", {"a", "b", "c"}},  // found ignoring case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(items(StringView(c.text).split(c.separator)), c.expected) << c.text;
    }
    // Two adjacent spaces leave an empty piece between them, so "a b  c" gives four pieces.
    EXPECT_EQ(items(StringView("a b  c").splitAtChar(' ')), (Pieces{"a", "b", "", "c"}));
}

TEST(Split, AtAnyAppliesEachCharacterInTurn)
{
    struct Case {
        const char* text;
        Pieces expected;
    };
    // Unlike split, empty text here gives one empty piece. "a;,b" gives no empty piece for the
    // adjacent ';' and ','.
    const Case cases[] = {
        {"a;b,c", {"a", "b", "c"}},
        {"", {""}},
        {"a;,b", {"a", "b"}},
        {"abc", {"abc"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(items(StringView(c.text).splitAtAny(",;")), c.expected) << c.text;
    }
}

TEST(StringList, JoinAndRemoveEmpty)
{
    // The separator goes only between items, so one item gives no separator and an empty list
    // gives an empty string.
    EXPECT_STREQ(listOf({"a", "b", "c"}).join(", ").c_str(), "a, b, c");
    EXPECT_STREQ(listOf({"a"}).join(", ").c_str(), "a");
    EXPECT_STREQ(StringList().join(", ").c_str(), "");
    StringList list = listOf({"", "x", "", "y", ""});
    // Removes every empty item and keeps the order of the rest.
    list.removeEmpty();
    EXPECT_EQ(items(list), (Pieces{"x", "y"}));
    // Prepending shifts every existing item up by one, so "y" moves from index 1 to index 2.
    list.prepend("w", 1);
    EXPECT_STREQ(list.at(0).c_str(), "w");
    EXPECT_STREQ(list.at(2).c_str(), "y");
}

TEST(StringList, ReadLines)
{
    struct Case {
        std::string bytes;
        bool splitLines;
        Pieces expected;
    };
    // With line splitting on, CR LF counts as one line end, while CR CR and LF CR count as two. A
    // trailing LF leaves a final empty line, and empty input gives one empty line. With splitting
    // off, CR and LF stay in the text but a NUL byte still ends a piece.
    const Case cases[] = {
        {"a\r\nb", true, {"a", "b"}},
        {"a\r\rb", true, {"a", "", "b"}},
        {"a\n", true, {"a", ""}},
        {"a\n\rb", true, {"a", "", "b"}},
        {"", true, {""}},
        {"a\r\nb", false, {"a\r\nb"}},
        {std::string("a\0b", 3), false, {"a", "b"}},
    };
    for (const Case& c : cases) {
        InputMem input(c.bytes.data(), int32_t(c.bytes.size()), false);
        StringList list;
        EXPECT_TRUE(list.readLines(&input, c.splitLines));
        EXPECT_EQ(items(list), c.expected);
    }
    StringList untouched = listOf({"keep"});
    // A null input makes readLines return false and leaves the items already in the list as they
    // were.
    EXPECT_FALSE(untouched.readLines(nullptr, true));
    EXPECT_EQ(items(untouched), (Pieces{"keep"}));

    const std::string text = "x\ny";
    InputMem input(text.data(), int32_t(text.size()), false);
    // The constructor that takes an input and a flag reads lines the same way readLines does.
    EXPECT_EQ(items(StringList(&input, true)), (Pieces{"x", "y"}));
}

TEST(StringList, ExtractsNestedDescription)
{
    // getElementLines removes the whole element, tags included, from the file and returns the
    // lines between the tags. getElementText then leaves only the leading spaces that stood before
    // the opening tag.
    StringList file = listOf({"<morphologyFormat>", "  <name>SWC</name>", "</morphologyFormat>"});
    StringList format = file.getElementLines("morphologyFormat");
    EXPECT_TRUE(file.isEmpty());
    EXPECT_EQ(items(format), (Pieces{"  <name>SWC</name>"}));
    EXPECT_STREQ(format.getElementText("name").c_str(), "SWC");
    EXPECT_EQ(items(format), (Pieces{"  "}));
}

TEST(StringList, ExtractElementRules)
{
    struct Case {
        Pieces lines;
        const char* tag;
        bool found;
        Pieces content;
        Pieces rest;
    };
    const Case cases[] = {
        // A longer tag name does not open the element; the name in capitals does.
        {{"<nameX>no</nameX>", "<NAME>yes</NAME>"}, "name", true, {"yes"}, {"<nameX>no</nameX>"}},
        // Attributes after a space; text around the element stays on its line.
        {{"a <name id=\"1\">v</name> b"}, "name", true, {"v"}, {"a  b"}},
        // '>' on a later line: the whole opening line becomes the first content line.
        {{"<name", "  id=\"2\">", "v", "</name>"}, "name", true, {"<name", "  id=\"2\">", "v"}, {""}},
        // Nested elements of the same tag close at the matching depth.
        {{"<g>", "<g>", "x", "</g>", "</g>", "after"}, "g", true, {"<g>", "x", "</g>"}, {"after"}},
        // Text after the opening tag and before the closing tag becomes content.
        {{"pre<g>first", "mid", "last</g>post"}, "g", true, {"first", "mid", "last"}, {"pre", "post"}},
        // Unclosed: nothing changes.
        {{"<g>", "x"}, "g", false, {}, {"<g>", "x"}},
        {{"nothing here"}, "g", false, {}, {"nothing here"}},
    };
    for (const Case& c : cases) {
        StringList list = listOf(c.lines);
        StringList content;
        // On failure, the first input line identifies the case.
        EXPECT_EQ(list.extractElement(c.tag, content), c.found) << c.lines.front();
        EXPECT_EQ(items(content), c.content) << c.lines.front();
        EXPECT_EQ(items(list), c.rest) << c.lines.front();
    }
    // When the element is absent, both accessors return empty results.
    StringList absent = listOf({"x"});
    EXPECT_STREQ(absent.getElementText("g").c_str(), "");
    EXPECT_TRUE(absent.getElementLines("g").isEmpty());
}

} // namespace
