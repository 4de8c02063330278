/*
 * Tests StringView, a pointer-and-length view into existing text, and String, which holds a
 * NUL-terminated copy. Equality and ordering fold ASCII letters only, and ordering compares
 * upper-cased bytes as unsigned values. Searches return -1 when nothing matches, including for an
 * empty needle. before and after tell a missing separator (null m_pData) apart from an empty
 * result (non-null m_pData, zero length). The String tests cover construction from null or partial
 * text, chains of concatenation, and in-place edits, including edits whose source lies in the
 * string's own buffer.
 */
#include "core/text/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace quillmere;

namespace {

// One ordering case: the expected result of a.lessThan(b).
struct OrderCase {
    const char* a;
    const char* b;
    bool less;
};

TEST(StringView, EqualsIgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(StringView("NeuroML").equals("NEUROML"));
    EXPECT_TRUE(StringView("").equals(StringView()));
    EXPECT_FALSE(StringView("abc").equals("abcd"));
    // Only ASCII letters are case-folded, so these two bytes above 127 stay unequal.
    const char e9[] = {char(233), 0};
    const char c9[] = {char(201), 0};
    EXPECT_FALSE(StringView(e9).equals(c9));
    EXPECT_TRUE(StringView("swc").equalsText("SWC"));
}

TEST(StringView, LessThanComparesUpperCaseUnsignedBytes)
{
    const char high[] = {char(200), 0};
    // Both sides are upper-cased before comparing. After "AM", 'A' (65) is below 'I' (73), so
    // "Amaral" sorts first. 'A' (65) is below '_' (95), so "a" sorts before "_", which a
    // lower-case comparison would reverse because 'a' is 97. A proper prefix such as "SWC" sorts
    // before the longer text, and 'Z' (90) is below the unsigned byte 200.
    const OrderCase cases[] = {
        {"Amaral", "AmiraMesh", true},
        {"AmiraMesh", "Amaral", false},
        {"SWC", "swc2hoc", true},
        {"swc2hoc", "SWC", false},
        {"a", "_", true},
        {"_", "a", false},
        {"abc", "ABC", false},
        {"same", "same", false},
        {"", "a", true},
        {"a", "", false},
        {"z", high, true},  // bytes above 127 sort after ASCII
    };
    for (const OrderCase& c : cases) {
        EXPECT_EQ(StringView(c.a).lessThan(c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(StringView, PrefixSuffixAndCharTests)
{
    // The suffix test ignores case and fails when the text is shorter than the suffix.
    EXPECT_TRUE(StringView("file.NMF").endsWith(".nmf"));
    EXPECT_FALSE(StringView("nmf").endsWith(".nmf"));
    EXPECT_TRUE(StringView("Dendrite").startsWith("dEN"));
    EXPECT_FALSE(StringView("De").startsWith("Den"));
    EXPECT_TRUE(StringView("x").startsWithChar('X'));
    EXPECT_FALSE(StringView("").startsWithChar('x'));
}

TEST(StringView, FindRules)
{
    const StringView text("abcABC");
    // findChar ignores case, so 'B' is found at 1. Searching for 'b' from 2 finds the 'B' at 4,
    // and a start equal to the length (6) finds nothing.
    EXPECT_EQ(text.findChar('B'), 1);
    EXPECT_EQ(text.findChar('b', 2), 4);
    EXPECT_EQ(text.findChar('a', 6), -1);
    // "CA" matches the "cA" that starts at index 2.
    EXPECT_EQ(text.find("CA"), 2);
    EXPECT_EQ(text.find("bc", 2), 4);
    EXPECT_EQ(text.find(""), -1);
    EXPECT_EQ(StringView("").find(""), -1);
    EXPECT_EQ(text.find("abc", 4), -1);  // fewer bytes than the needle remain
    EXPECT_TRUE(text.contains("CAB"));
    // findLast returns where the last match starts: the second ',' in "a,b,c" is at index 3.
    EXPECT_EQ(StringView("a,b,c").findLast(","), 3);
    EXPECT_EQ(text.findLast("ABC"), 3);
    EXPECT_EQ(text.findLast(""), -1);
    EXPECT_EQ(StringView("ab").findLast("abc"), -1);
}

TEST(StringView, BeforeAfterTellAbsentFromEmpty)
{
    const StringView text("key:value");
    // A separator that is not found gives a view with null data, not merely an empty one.
    EXPECT_EQ(text.before("#").m_pData, nullptr);
    EXPECT_EQ(text.after("#").m_pData, nullptr);
    EXPECT_EQ(text.beforeLast("#").m_pData, nullptr);
    EXPECT_EQ(text.afterLast("#").m_pData, nullptr);

    // A separator found at the very start gives an empty view that still points at the text, so it
    // can be told apart from "not found".
    const StringView atStart = text.before("KEY");
    EXPECT_EQ(atStart.m_pData, text.m_pData);
    EXPECT_EQ(atStart.m_nLength, 0);

    // A separator ending the text gives an empty but non-null part after it.
    const StringView atEnd = text.after("value");
    EXPECT_NE(atEnd.m_pData, nullptr);
    EXPECT_EQ(atEnd.m_nLength, 0);

    EXPECT_TRUE(text.before(":").equals("key"));
    EXPECT_TRUE(text.after(":").equals("value"));
    EXPECT_TRUE(StringView("a.b.c").beforeLast(".").equals("a.b"));
    EXPECT_TRUE(StringView("a.b.c").afterLast(".").equals("c"));
}

// The white space of every reader: a form feed or vertical tab is blank as a space is;
// other control bytes are text.
TEST(StringView, TrimDropsWhiteSpaceOnly)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    // Tab, CR, LF, space, form feed and vertical tab are trimmed, but the control bytes \x01 and
    // \x1a count as text.
    const Case cases[] = {
        {"  x y \t\r\n", "x y"},
        {" \t\r\n ", ""},
        {"\fx\f", "x"},
        {"\v\f \v", ""},
        {"\x01x\x1a", "\x01x\x1a"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const StringView trimmed = StringView(c.input).trim();
        // Compared by length, because a trimmed view is not NUL-terminated at its end.
        EXPECT_EQ(std::string(trimmed.m_pData, size_t(trimmed.m_nLength)), c.expected);
    }
}

TEST(String, ConstructionKeepsNulTerminator)
{
    // A null pointer gives an empty string whose buffer still holds a terminator.
    const String fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.m_nLength, 0);
    EXPECT_EQ(fromNull.c_str()[0], '\0');

    const String empty("xyz", 0);
    EXPECT_EQ(empty.m_nLength, 0);
    EXPECT_EQ(empty.c_str()[0], '\0');

    // Only the first three bytes are taken, and a terminator follows them.
    const String part("abcdef", 3);
    EXPECT_STREQ(part.c_str(), "abc");

    // Appending to the copy leaves the original unchanged, so the two do not share a buffer.
    String copy(part);
    copy.appendChar('d');
    EXPECT_STREQ(part.c_str(), "abc");
    EXPECT_STREQ(copy.c_str(), "abcd");
}

TEST(String, ConcatenationOfTwoToFiveParts)
{
    const String a("a");
    EXPECT_STREQ(String(a + "b").c_str(), "ab");
    EXPECT_STREQ(String(a + "b" + "c").c_str(), "abc");
    EXPECT_STREQ(String(a + "b" + "c" + "d").c_str(), "abcd");
    // A chain that starts with a literal and a StringView also concatenates, and toString gives a
    // String of length 5.
    const String five = ("1" + StringView("2") + "3" + "4" + "5").toString();
    EXPECT_STREQ(five.c_str(), "12345");
    EXPECT_EQ(five.m_nLength, 5);
}

TEST(String, Changes)
{
    String text("a,b,,c,");
    // Removes every occurrence of the byte, not just the first.
    text.removeChar(',');
    EXPECT_STREQ(text.c_str(), "abc");

    String twice("x.y.z");
    // Only the last "." is replaced. A pattern that is not found leaves the string unchanged.
    twice.replaceLast(".", "::");
    EXPECT_STREQ(twice.c_str(), "x.y::z");
    twice.replaceLast("#", "!");
    EXPECT_STREQ(twice.c_str(), "x.y::z");

    String edit("hello");
    // Inserting at 0 and at m_nLength adds at the two ends.
    edit.insert(0, ">", 1);
    edit.insert(edit.m_nLength, "<", 1);
    EXPECT_STREQ(edit.c_str(), ">hello<");
    // erase(1, 5) removes five bytes from index 1, which is "hello" in ">hello<".
    edit.erase(1, 5);
    EXPECT_STREQ(edit.c_str(), "><");

    // Appending a text to itself reads from the buffer that is being grown.
    String self("ab");
    self.append(self.m_pData, self.m_nLength);
    EXPECT_STREQ(self.c_str(), "abab");
    // Assigning from offset 1 of its own "abab" buffer, two bytes long, gives "ba".
    self.assign(self.m_pData + 1, 2);
    EXPECT_STREQ(self.c_str(), "ba");

    String sized;
    // resizeBuffer(4) leaves a length of 3 with all four bytes zeroed.
    sized.resizeBuffer(4);
    EXPECT_EQ(sized.m_nLength, 3);
    EXPECT_EQ(std::memcmp(sized.m_pData, "\0\0\0\0", 4), 0);
}

} // namespace
