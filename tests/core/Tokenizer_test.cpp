/*
 * Tests the Tokenizer's reading of whitespace-separated tokens, one-byte delimiters, comments,
 * quoted text, lines, skipping to a sequence, and numbers from an Input. Each parameterised test
 * runs twice, once over a plain InputMem and once over the GeneralInput subclass, and both must
 * give the same results. The fixture owns the bytes, the input and the tokenizer. Its rest() reads
 * the unread bytes through the InputMem cursor, so a test can check exactly where each call
 * stopped.
 */
#include "core/io/Tokenizer.h"

#include "core/io/Memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace quillmere;

namespace {

// The same bytes through a stream that is not a plain InputMem, so that the tokenizer
// takes its general path of one Input::read per byte.
class GeneralInput : public InputMem {
public:
    using InputMem::InputMem;
};

// make replaces the previous bytes, input and tokenizer, so a reference it returned must not be
// used after the next make.
class TokenizerTest : public testing::TestWithParam<bool> {
protected:
    Tokenizer& make(const std::string& bytes)
    {
        // The bytes are copied into the fixture so that the input points at storage that lives as
        // long as the tokenizer.
        m_bytes = bytes;
        const int32_t length = int32_t(m_bytes.size());
        if (GetParam()) {
            m_input = std::make_unique<GeneralInput>(m_bytes.data(), length, false);
        } else {
            m_input = std::make_unique<InputMem>(m_bytes.data(), length, false);
        }
        // The tokenizer keeps the raw input pointer (see m_pInput below). m_tokenizer is declared
        // last, so it is destroyed before the input and bytes it reads.
        m_tokenizer = std::make_unique<Tokenizer>(m_input.get());
        return *m_tokenizer;
    }
    std::string rest() const
    {
        // Reads the cursor through the InputMem base for either parameter.
        const InputMem& input = *m_input;
        return std::string(input.m_pCurrent, input.m_pEnd);
    }
    std::string m_bytes;
    std::unique_ptr<InputMem> m_input;
    std::unique_ptr<Tokenizer> m_tokenizer;
};

// Makes ';' start a comment and makes each bracket, quote and bar a delimiter.
void addNeurolucidaSyntax(Tokenizer& tokenizer)
{
    tokenizer.addCommentChar(';');
    for (char c : {')', '(', '<', '>', '"', '|'}) {
        tokenizer.addDelimiter(c);
    }
}

TEST_P(TokenizerTest, SkipAndTokens)
{
    Tokenizer& t = make("  ab");
    // Returns true when a token byte remains. At the end it returns false, and nextToken then
    // gives an empty string.
    EXPECT_TRUE(t.skipWhitespace());
    EXPECT_STREQ(t.nextToken().c_str(), "ab");
    EXPECT_FALSE(t.skipWhitespace());
    EXPECT_STREQ(t.nextToken().c_str(), "");

    Tokenizer& u = make("1 2");
    EXPECT_TRUE(u.skipWhitespace());
    EXPECT_STREQ(u.nextToken().c_str(), "1");
    EXPECT_TRUE(u.skipWhitespace());
    EXPECT_STREQ(u.nextToken().c_str(), "2");
    EXPECT_FALSE(u.skipWhitespace());

    // Byte 26 separates tokens, as the default whitespace list below shows.
    Tokenizer& sub = make(std::string("a\x1a" "b"));
    EXPECT_STREQ(sub.nextToken().c_str(), "a");
    EXPECT_TRUE(sub.skipWhitespace());
    EXPECT_STREQ(sub.nextToken().c_str(), "b");

    Tokenizer& lone = make("x");
    // Skipping consumes nothing before a significant byte, so "x" is still unread.
    EXPECT_TRUE(lone.skipWhitespace());  // the last byte is still significant
    EXPECT_EQ(rest(), "x");
}

TEST_P(TokenizerTest, CommentsAndDelimiters)
{
    // A comment running from ';' to the line end is skipped like whitespace.
    Tokenizer& t = make("; a few words\n7");
    addNeurolucidaSyntax(t);
    EXPECT_TRUE(t.skipWhitespace());
    EXPECT_STREQ(t.nextToken().c_str(), "7");

    Tokenizer& d = make("(Dendrite)(12.5)");
    addNeurolucidaSyntax(d);
    // Each delimiter is a token of its own and also ends the token before it.
    const char* expected[] = {"(", "Dendrite", ")", "(", "12.5", ")"};
    for (const char* token : expected) {
        EXPECT_TRUE(d.skipWhitespace());
        EXPECT_STREQ(d.nextToken().c_str(), token);
    }
    EXPECT_FALSE(d.skipWhitespace());

    Tokenizer& afterSpace = make("  \t; words\n  7");
    afterSpace.addCommentChar(';');
    EXPECT_TRUE(afterSpace.skipWhitespace());
    EXPECT_STREQ(afterSpace.nextToken().c_str(), "7");

    // A comment ends at every line end, and NUL separates tokens as LF does.
    for (const std::string& bytes : {std::string("; words\r7 8"), std::string("; words\0" "7\0" "8", 12)}) {
        // For the NUL case, the length 12 also takes in the literal's final NUL, which reads as
        // whitespace.
        Tokenizer& lineEnds = make(bytes);
        lineEnds.addCommentChar(';');
        EXPECT_TRUE(lineEnds.skipWhitespace());
        EXPECT_STREQ(lineEnds.nextToken().c_str(), "7");
        EXPECT_TRUE(lineEnds.skipWhitespace());
        EXPECT_STREQ(lineEnds.nextToken().c_str(), "8");
    }

    // Input holding only a comment has no token, so skipping returns false.
    Tokenizer& onlyComment = make("; nothing else");
    onlyComment.addCommentChar(';');
    EXPECT_FALSE(onlyComment.skipWhitespace());

    Tokenizer& cased = make("aXb");
    cased.addDelimiter('x');
    // Delimiters match regardless of case, and adding one does not make it whitespace.
    EXPECT_TRUE(cased.isDelimiter('X'));
    EXPECT_FALSE(cased.isWhitespace('x'));
    EXPECT_STREQ(cased.nextToken().c_str(), "a");
    EXPECT_STREQ(cased.nextToken().c_str(), "X");
}

// A token as a view gives the bytes nextToken gives, without a copy over memory.
TEST_P(TokenizerTest, TokenViewsAreTheTokens)
{
    Tokenizer& t = make(" (12.5)\tname ; rest\n");
    addNeurolucidaSyntax(t);
    for (const char* token : {"(", "12.5", ")", "name"}) {
        ASSERT_TRUE(t.skipWhitespace());
        // The view holds the same bytes that nextToken would return.
        const StringView view = t.nextTokenView();
        EXPECT_EQ(std::string(view.data(), size_t(view.length())), token);
    }
    EXPECT_FALSE(t.skipWhitespace());
    EXPECT_TRUE(t.nextTokenView().isEmpty());
}

TEST_P(TokenizerTest, QuotedAndRestOfLine)
{
    Tokenizer& q = make("\"cell 1\" x");
    // The quotes are consumed and reading stops right after the closing quote.
    EXPECT_STREQ(q.readQuoted().c_str(), "cell 1");
    EXPECT_EQ(rest(), " x");

    Tokenizer& notQuoted = make("abc");
    // Text that does not start with a quote gives an empty result and consumes nothing.
    EXPECT_STREQ(notQuoted.readQuoted().c_str(), "");
    EXPECT_EQ(rest(), "abc");

    Tokenizer& open = make("\"unterminated");
    // Without a closing quote, the rest of the input is returned and consumed.
    EXPECT_STREQ(open.readQuoted().c_str(), "unterminated");
    EXPECT_EQ(rest(), "");

    Tokenizer& line = make("ab\r\nc");
    // Reading stops before the line end, leaving CR LF, or a NUL, unread.
    EXPECT_STREQ(line.readRestOfLine().c_str(), "ab");
    EXPECT_EQ(rest(), "\r\nc");
    Tokenizer& nulLine = make(std::string("ab\0c", 4));
    EXPECT_STREQ(nulLine.readRestOfLine().c_str(), "ab");
    EXPECT_EQ(rest(), std::string("\0c", 2));

    Tokenizer& last = make("end");
    EXPECT_STREQ(last.readRestOfLine().c_str(), "end");
}

TEST_P(TokenizerTest, SkipLine)
{
    struct Case {
        const char* bytes;
        bool result;
        const char* rest;
    };
    // One line end is consumed: LF, CR, CR LF or LF CR. In "x\r\ry" only the first CR goes.
    // Without any line end the call returns false after consuming everything.
    const Case cases[] = {
        {"x\n\ry", true, "y"},
        {"x\ny", true, "y"},
        {"x\r\ny", true, "y"},
        {"x\ry", true, "y"},
        {"x\r\ry", true, "\ry"},
        {"x\n", true, ""},
        {"x", false, ""},
    };
    for (const Case& c : cases) {
        Tokenizer& t = make(c.bytes);
        EXPECT_EQ(t.skipLine(), c.result) << c.bytes;
        EXPECT_EQ(rest(), c.rest) << c.bytes;
    }
    // A NUL ends the line by itself, so the LF after it is not taken as part of the same line end.
    Tokenizer& nul = make(std::string("x\0\ny", 4));
    EXPECT_TRUE(nul.skipLine());
    EXPECT_EQ(rest(), "\ny");
    for (const std::string& lineEnd : {std::string("\n"), std::string("\r"), std::string(1, '\0')}) {
        Tokenizer& t = make("ab" + lineEnd + "cd");
        // skipToLineEnd stops before the line-end byte, whichever of the three it is.
        EXPECT_TRUE(t.skipToLineEnd());
        EXPECT_EQ(rest(), lineEnd + "cd");
    }
    Tokenizer& u = make("ab");
    EXPECT_FALSE(u.skipToLineEnd());
}

TEST_P(TokenizerTest, SkipPastFindsTheEndAfterAPartialMatch)
{
    struct Case {
        const char* bytes;
        const char* sequence;
        bool found;
        const char* rest;
    };
    const Case cases[] = {
        {"x*/y", "*/", true, "y"},
        {"x**/y", "*/", true, "y"},
        {"/* comment ***/z", "*/", true, "z"},
        {"aabaabaaab!", "aaab", true, "!"},
        {"no end here", "*/", false, ""},
        {"*", "*/", false, ""},
        {"abc", "", true, "abc"},
    };
    for (const Case& c : cases) {
        Tokenizer& t = make(c.bytes);
        EXPECT_EQ(t.skipPast(c.sequence, int32_t(std::string(c.sequence).size())), c.found) << c.bytes;
        EXPECT_EQ(rest(), c.rest) << c.bytes;
    }
    Tokenizer& negative = make("abc");
    EXPECT_FALSE(negative.skipPast("a", -1));

    // A comment resets the match; the end sequence inside it does not count.
    Tokenizer& comment = make("*;*/ hidden\n*/after");
    comment.addCommentChar(';');
    EXPECT_TRUE(comment.skipPast("*/", 2));
    EXPECT_EQ(rest(), "after");
}

TEST_P(TokenizerTest, NumbersAndPutBack)
{
    Tokenizer& t = make("abc 1.5e2 -2");
    // A token that is not a number reads as 0 and is still consumed. The next token taken is
    // "1.5e2", and putBack makes nextFloat read it again as 150.
    EXPECT_FLOAT_EQ(t.nextFloat(), 0.0f);
    t.skipWhitespace();
    const String token = t.nextToken();
    t.putBack(token);
    EXPECT_FLOAT_EQ(t.nextFloat(), 150.0f);
    t.skipWhitespace();
    EXPECT_FLOAT_EQ(t.nextFloat(), -2.0f);
    EXPECT_FLOAT_EQ(t.nextFloat(), 0.0f);  // end of input
}

TEST_P(TokenizerTest, WhitespaceLists)
{
    Tokenizer& t = make("a,b");
    // The default whitespace list, in order: tab, LF, VT, byte 26, FF, CR, space and NUL.
    EXPECT_EQ(t.m_whitespace, (std::vector<char>{'\t', '\n', '\v', char(26), '\f', '\r', ' ', '\0'}));
    t.addWhitespace(',');
    EXPECT_STREQ(t.nextToken().c_str(), "a");
    EXPECT_TRUE(t.skipWhitespace());
    EXPECT_STREQ(t.nextToken().c_str(), "b");
}

// testing::Bool runs every TokenizerTest with false (InputMem) and with true (GeneralInput).
INSTANTIATE_TEST_SUITE_P(MemoryAndGeneralInput, TokenizerTest, testing::Bool());

TEST(Tokenizer, NullInputReadsNothing)
{
    // With no input, every read reports that nothing is there.
    Tokenizer t(nullptr);
    EXPECT_FALSE(t.skipWhitespace());
    EXPECT_STREQ(t.nextToken().c_str(), "");
    EXPECT_FALSE(t.skipLine());
    EXPECT_FALSE(t.skipPast("x", 1));
}

TEST(TextImportContext, HoldsTokenizerAndBuilder)
{
    const char text[] = "12";
    InputMem input(text, 2, false);
    MorphologyData target;
    // The context points its tokenizer at the input and its builder at the target model.
    TextImportContext context(&input, target);
    EXPECT_EQ(context.m_tokenizer.m_pInput, &input);
    EXPECT_EQ(context.m_builder.m_pTarget, &target);
    EXPECT_STREQ(context.m_tokenizer.nextToken().c_str(), "12");
}

} // namespace
