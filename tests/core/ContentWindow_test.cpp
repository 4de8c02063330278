#include "core/io/ContentWindow.h"

#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

// A stream that is no memory stream: it hands out copies and counts what it handed out.
class CountingInput : public Input {
public:
    explicit CountingInput(std::string bytes) : m_bytes(std::move(bytes)) {}

    int32_t read(void* buffer, int32_t count) override
    {
        const int32_t delivered = std::min(count, bytesRemaining());
        std::memcpy(buffer, m_bytes.data() + m_nPosition, size_t(delivered));
        m_nPosition += delivered;
        m_nDelivered += delivered;
        return delivered;
    }
    int32_t bytesRemaining() override { return int32_t(m_bytes.size()) - m_nPosition; }

    int32_t m_nDelivered = 0;

private:
    std::string m_bytes;
    int32_t m_nPosition = 0;
};

std::vector<std::string> windowLines(ContentWindow& window)
{
    std::vector<std::string> lines;
    StringView line;
    while (window.nextLine(line))
        lines.emplace_back(line.begin(), line.end());
    return lines;
}

std::vector<std::string> windowLines(const std::string& bytes)
{
    InputMem input(bytes.data(), int32_t(bytes.size()), false);
    ContentWindow window(input);
    return windowLines(window);
}

const size_t windowSize = size_t(contentWindowBytes);

} // namespace

TEST(ContentWindow, LinesEndAsReadLineEndsThem)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\n", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\n\nc", {"", "", "c"}},
        {"a\rb\r", {"a", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowLines(c.bytes), c.lines) << c.bytes;
}

// However long the input, the window holds its first bytes only; the memory stream is
// left after them and no other stream delivers more.
TEST(ContentWindow, HoldsNoMoreThanTheWindow)
{
    const std::string bytes(windowSize + 10, 'x');
    InputMem memory(bytes.data(), int32_t(bytes.size()), false);
    ContentWindow inPlace(memory);
    EXPECT_EQ(inPlace.begin(), bytes.data());
    EXPECT_EQ(inPlace.size(), windowSize);
    EXPECT_TRUE(inPlace.isCut());
    EXPECT_EQ(memory.bytesRemaining(), 10);

    CountingInput stream(bytes);
    ContentWindow copied(stream);
    EXPECT_EQ(copied.size(), windowSize);
    EXPECT_TRUE(copied.isCut());
    EXPECT_EQ(stream.m_nDelivered, contentWindowBytes);

    CountingInput shortStream("1 2\n3");
    ContentWindow whole(shortStream);
    EXPECT_FALSE(whole.isCut());
    EXPECT_EQ(windowLines(whole), (std::vector<std::string>{"1 2", "3"}));
}

// A line is looked at whole or not at all: the last one of a window that the input
// runs past is left out, the last one of a whole input is not.
TEST(ContentWindow, LineRunningPastTheWindowIsLeftOut)
{
    std::string bytes = "first\nsecond\n";
    bytes.append(windowSize, 'y');
    EXPECT_EQ(windowLines(bytes), (std::vector<std::string>{"first", "second"}));

    const std::string endless(windowSize + 1, 'z');
    EXPECT_TRUE(windowLines(endless).empty());

    std::string ending(windowSize - 1, 'w');
    ending.push_back('\n');
    ending.append("next");
    const std::vector<std::string> lines = windowLines(ending);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().size(), windowSize - 1);

    const std::string exact(windowSize, 'v');
    EXPECT_EQ(windowLines(exact).size(), 1u);
}

// A byte-order mark that starts the input and NUL bytes that end the window are no
// part of the text, also when the window is cut within the padding.
TEST(ContentWindow, ByteOrderMarkAndPaddingAreNoText)
{
    const std::string padding(windowSize + 10, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" "a\nb", {"a", "b"}},
        {"byte-order mark alone", "\xEF\xBB\xBF", {}},
        {"padding after a line end", "a\nb\n" + padding, {"a", "b"}},
        {"padding after a line", "a\nb" + padding, {"a", "b"}},
        {"mark and padding", "\xEF\xBB\xBF" "a\r\nb\r\n" + padding, {"a", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowLines(c.bytes), c.lines) << c.name;
        CountingInput stream(c.bytes);
        ContentWindow copied(stream);
        EXPECT_EQ(windowLines(copied), c.lines) << c.name;
    }
    const std::string markOnly = "\xEF\xBB\xBF\n";
    InputMem input(markOnly.data(), int32_t(markOnly.size()), false);
    EXPECT_EQ(ContentWindow(input).judgement(), WindowText::Blank);
}

// NUL is a line end: lines ended by NUL and NUL padding after the text are text (the
// padding that ends the input is no part of it). A window without a line of text is
// blank, and one mostly of NUL and control bytes is binary; neither offers any text.
// Memory streams and other streams judge alike.
TEST(ContentWindow, TextBlankAndBinaryWindows)
{
    const std::string nulEnded("1 1 0 0 0 1 -1\0" "2 3 1 0 0 1 1\0", 30);
    std::string padded = "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n";
    padded.append(1 << 20, '\0');
    std::string sparseBinary;
    for (int count = 0; count < 1000; ++count)
        sparseBinary += std::string("\x01\0\0\0\x7f\0\0\0", 8) + "12";
    struct Case {
        const char* name;
        std::string bytes;
        WindowText judgement;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"lines ended by NUL", nulEnded, WindowText::Text, {"1 1 0 0 0 1 -1", "2 3 1 0 0 1 1"}},
        {"NUL padding after the text", padded, WindowText::Text,
         std::vector<std::string>{"1 1 0 0 0 1 -1", "2 3 1 0 0 1 1"}},
        {"NUL amid the text", std::string("ab\0\0cd\x1a", 7), WindowText::Text, {"ab", "", "cd\x1a"}},
        {"nothing", "", WindowText::Blank, {}},
        {"NUL bytes only", std::string(1 << 16, '\0'), WindowText::Blank, {}},
        {"white space and NUL", std::string(" \t\0\r\n\f\v\0 ", 9), WindowText::Blank, {}},
        {"mostly NUL", sparseBinary, WindowText::NotText, {}},
        {"mostly control bytes", "\x01\x02\x1b\x1f\x7f" "ab\n", WindowText::NotText, {}},
    };
    for (const Case& c : cases) {
        InputMem input(c.bytes.data(), int32_t(c.bytes.size()), false);
        ContentWindow window(input);
        EXPECT_EQ(window.judgement(), c.judgement) << c.name;
        EXPECT_EQ(windowLines(window), c.lines) << c.name;
        if (c.judgement != WindowText::Text) {
            EXPECT_EQ(window.size(), 0u) << c.name;
            EXPECT_EQ(window.stream().bytesRemaining(), 0) << c.name;
        }
        CountingInput stream(c.bytes);
        EXPECT_EQ(ContentWindow(stream).judgement(), c.judgement) << c.name;
    }

    // What lies past the window is never judged.
    std::string late(windowSize, '\n');
    late.push_back('x');
    InputMem lateInput(late.data(), int32_t(late.size()), false);
    EXPECT_EQ(ContentWindow(lateInput).judgement(), WindowText::Blank);
}

// The content tests run one after another over one stream: each window of it is
// judged by its own bytes.
TEST(ContentWindow, EachWindowOfOneStreamIsJudgedByItsBytes)
{
    const std::string bytes("\x01\x02\x03\x04\0de\n", 8);
    InputMem input(bytes.data(), int32_t(bytes.size()), false);
    for (int round = 0; round < 2; ++round) {
        input.Seek(0, 0);
        EXPECT_EQ(ContentWindow(input).judgement(), WindowText::NotText);
        input.Seek(5, 0);
        ContentWindow after(input);
        EXPECT_TRUE(after.isText());
        EXPECT_EQ(windowLines(after), (std::vector<std::string>{"de"}));
    }
}

TEST(ContentWindow, StreamReadsTheText)
{
    const std::string bytes = "CONNECTIONS:\n1 2\n";
    InputMem input(bytes.data(), int32_t(bytes.size()), false);
    ContentWindow window(input);
    Input& stream = window.stream();
    EXPECT_EQ(stream.bytesRemaining(), int32_t(bytes.size()));
    EXPECT_STREQ(stream.readLine().c_str(), "CONNECTIONS:");
    EXPECT_STREQ(readLinesUntilPrefix(stream, "1").c_str(), "1 2");
}
