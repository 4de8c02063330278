#include "core/io/TextOutput.h"

#include "core/io/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

// Keeps every block it is handed, so a test sees both the bytes and how they came.
class BlockOutput : public Output {
public:
    void write(const void* data, int32_t count) override
    {
        m_blocks.emplace_back(static_cast<const char*>(data), size_t(count));
        m_nByteCount += count;
    }
    std::string joined() const
    {
        std::string all;
        for (const std::string& block : m_blocks)
            all += block;
        return all;
    }

    std::vector<std::string> m_blocks;
};

TEST(TextOutput, GathersTextAndLinesInOrder)
{
    BlockOutput output;
    TextOutput text(output);
    text.text("a");
    text.character('b');
    text.line(" c");
    text.endLine();
    char* start = text.room(3);
    std::memcpy(start, "xyz", 3);
    text.written(start + 2);
    start = text.room(5);
    std::memcpy(start, "12345", 5);
    text.lineWritten(start + 5);
    text.line("");
    EXPECT_TRUE(output.m_blocks.empty());
    EXPECT_TRUE(text.finish());
    EXPECT_EQ(output.joined(), "ab c\n\nxy12345\n\n");
    EXPECT_EQ(output.m_blocks.size(), 1u);
}

// Many short lines go out in few blocks of about 64 KiB, each ending a line.
TEST(TextOutput, WritesInBlocksAtLineEnds)
{
    BlockOutput output;
    TextOutput text(output);
    std::string expected;
    for (int32_t i = 0; i < 20000; ++i) {
        const std::string line = "line " + std::to_string(i);
        text.line(StringView(line.data(), int32_t(line.size())));
        expected += line + "\n";
    }
    EXPECT_TRUE(text.finish());
    EXPECT_EQ(output.joined(), expected);
    ASSERT_GE(output.m_blocks.size(), 3u);
    for (size_t n = 0; n + 1 < output.m_blocks.size(); ++n) {
        EXPECT_GE(output.m_blocks[n].size(), TextOutput::blockSize);
        EXPECT_LT(output.m_blocks[n].size(), TextOutput::blockSize + 32);
        EXPECT_EQ(output.m_blocks[n].back(), '\n');
    }
}

// A text or a room longer than the block still arrives whole, after what was gathered.
TEST(TextOutput, TextsLargerThanTheBlock)
{
    BlockOutput output;
    TextOutput text(output);
    const std::string large(300 * 1024, 'L');
    text.line("head");
    text.line(StringView(large.data(), int32_t(large.size())));
    char* start = text.room(200 * 1024);
    std::memset(start, 'R', 200 * 1024);
    text.lineWritten(start + 200 * 1024);
    text.line("tail");
    EXPECT_TRUE(text.finish());
    EXPECT_EQ(output.joined(), "head\n" + large + "\n" + std::string(200 * 1024, 'R') + "\ntail\n");
}

TEST(TextOutput, FinishAnswersWhetherTheOutputFailed)
{
    struct Case {
        size_t capacity;
        size_t lines;
        bool expected;
    };
    const Case cases[] = {
        {1000, 10, true},         // fits
        {100, 10, false},         // the only block does not fit
        {100000, 20000, false},   // an early block fits, a later one does not
        {0, 0, true},             // nothing written
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(c.capacity + 1);
        OutputMem output(buffer.data(), int32_t(c.capacity));
        TextOutput text(output);
        testing::internal::CaptureStdout();  // the stream reports the overflow
        for (size_t n = 0; n < c.lines; ++n)
            text.line("0123456789");
        EXPECT_EQ(text.finish(), c.expected) << c.capacity << " " << c.lines;
        testing::internal::GetCapturedStdout();
        if (c.expected) {
            EXPECT_EQ(size_t(output.m_pCurrent - output.m_pStart), c.lines * 11);
        }
    }
}

} // namespace
