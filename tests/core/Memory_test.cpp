/*
 * Checks the memory streams: InputMem seeking with clamping, an empty block, short reads that set
 * m_bFailed, stream names built from the block's bounds, and who frees the block. It also covers
 * OutputMem overflow, which prints an assertion and then refuses every later write. The death
 * tests show that Seek on an OutputMem and getTimeModified on an InputMem end the process with
 * code 1.
 */
#include "core/io/Memory.h"

#include "core/text/NumberText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace quillmere;

namespace {

TEST(InputMem, SeekFollowsWhenceAndClampsToTheBlock)
{
    const char block[] = "0123456789";
    InputMem input(block, 10, false);
    struct Case {
        int32_t offset, whence, position;
    };
    // Whence 0 counts from the start, 1 from the current position and 2 back from the end (4 from
    // the end of 10 is 6). The unknown whence 7 acts like 0. Results are clamped to 0..10, so -1
    // from the end gives 10 and 20 from the end gives 0.
    const Case cases[] = {
        {3, 0, 3}, {2, 1, 5}, {0, 2, 10}, {4, 2, 6}, {5, 7, 5},
        // Targets outside the block are clamped.
        {-4, 0, 0}, {50, 0, 10}, {-50, 1, 0}, {-1, 2, 10}, {20, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input.Seek(c.offset, c.whence), c.position) << c.offset << "," << c.whence;
        // Remaining bytes always equal the block size minus the position.
        EXPECT_EQ(input.bytesRemaining(), 10 - c.position);
    }
    input.Seek(0, 2);
    char byte = 'x';
    // At the end a read returns 0 and leaves the buffer untouched.
    EXPECT_EQ(input.read(&byte, 1), 0);
    EXPECT_EQ(byte, 'x');
}

TEST(InputMem, EmptyBlock)
{
    // A null block of length zero is accepted.
    InputMem input(nullptr, 0, false);
    EXPECT_EQ(input.bytesRemaining(), 0);
    EXPECT_EQ(input.readLine().m_nLength, 0);
    EXPECT_EQ(input.Seek(0, 0), 0);
    EXPECT_EQ(input.m_pSource, nullptr);
}

TEST(InputMem, ShortReadFailsAndEndsTheInput)
{
    const char block[] = "abcdef";
    InputMem input(block, 6, false);
    char buffer[8] = "zzzzzzz";
    EXPECT_EQ(input.read(buffer, 0), 0);
    EXPECT_FALSE(input.m_bFailed);  // a read of nothing is no failure
    EXPECT_EQ(input.read(buffer, 4), 4);
    EXPECT_FALSE(input.m_bFailed);
    // Only e and f remain, so they overwrite the first two bytes while the rest keeps the earlier
    // cd and the z filler.
    EXPECT_EQ(input.read(buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 7), "efcdzzz");
    EXPECT_TRUE(input.m_bFailed);
    EXPECT_EQ(input.bytesRemaining(), 0);
    // A step back keeps the failure; a rewind reads afresh.
    input.unreadByte();
    // While the stream is failed, unreadByte does not move the position back.
    EXPECT_EQ(input.bytesRemaining(), 0);
    EXPECT_EQ(input.read(buffer, 1), 0);
    // Seeking to the start clears m_bFailed.
    EXPECT_EQ(input.Seek(0, 0), 0);
    EXPECT_FALSE(input.m_bFailed);
    EXPECT_EQ(input.bytesRemaining(), 6);
}

TEST(InputMem, NameAndOwnership)
{
    char* owned = new char[4]{'a', 'b', 'c', 'd'};
    {
        InputMem input(owned, 4, true);  // deleted by the stream (ASan reports a leak otherwise)
        // The name shows the block's start address and its one-past-end address.
        const std::string expected = "InputMem(" + std::string(pointerToHex(owned).c_str()) + "-" +
                                     std::string(pointerToHex(owned + 4).c_str()) + ")";
        EXPECT_EQ(std::string(input.getName().c_str()), expected);
    }
    char kept[2] = {'x', 'y'};
    {
        InputMem input(kept, 2, false);
    }
    // With the false flag the block is left alone when the stream goes.
    EXPECT_EQ(kept[0], 'x');
}

TEST(OutputMem, OverflowAssertsAndFailsForGood)
{
    char buffer[4] = {0, 0, 0, 0};
    OutputMem output(buffer, 4);
    output.write("abc", 3);
    EXPECT_FALSE(output.m_bFailed);
    EXPECT_EQ(output.m_nByteCount, 3);

    testing::internal::CaptureStdout();
    // Two more bytes would reach 5, past the 4-byte end. The assertion is therefore printed to
    // standard output, nothing is written, and the stream fails.
    output.write("de", 2);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "\nOutputMem(26): Assertion failed: 'm_pCurrent + length <= m_pEnd'\n\n");
    EXPECT_TRUE(output.m_bFailed);
    EXPECT_EQ(output.m_nByteCount, 3);
    // Nothing is written partially: the fourth byte is still zero.
    EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));

    testing::internal::CaptureStdout();
    output.write("f", 1);  // would fit, but the stream has failed
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(output.m_nByteCount, 3);
    EXPECT_EQ(buffer[3], '\0');
}

TEST(OutputMem, NameHasASpace)
{
    char buffer[2];
    OutputMem output(buffer, 2);
    // Unlike InputMem's name, this one has a space before the parenthesis.
    const std::string expected = "OutputMem (" + std::string(pointerToHex(buffer).c_str()) + "-" +
                                 std::string(pointerToHex(buffer + 2).c_str()) + ")";
    EXPECT_EQ(std::string(output.getName().c_str()), expected);
    output.writeLine("x", false);
    // LF alone fills the 2-byte buffer exactly.
    EXPECT_EQ(std::string(buffer, 2), "x\n");
}

TEST(OutputMemDeathTest, SeekIsFatal)
{
    char buffer[2];
    OutputMem output(buffer, 2);
    // The empty pattern accepts any stderr, so only the exit code is checked.
    EXPECT_EXIT(output.Seek(0, 0), testing::ExitedWithCode(1), "");
}

TEST(InputMemDeathTest, TimeModifiedIsFatal)
{
    InputMem input("x", 1, false);
    // Standard output is captured around the death test, so the frame the child prints lands in
    // the capture, which is then discarded.
    testing::internal::CaptureStdout();
    EXPECT_EXIT(input.getTimeModified(), testing::ExitedWithCode(1), "");
    testing::internal::GetCapturedStdout();
}

} // namespace
