/*
 * Tests the file-backed input and output streams on a real temporary folder made by the FolderTest
 * fixture. Input::open is checked for seeking, reading, refusals and modification time.
 * Output::open and the last registered OutputSource are checked for writing, failure, permissions,
 * overwrite and append. Each test deletes the streams it opens.
 */
#include "core/io/File.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmere;
using namespace quillmere::test;

namespace {

class FileTest : public FolderTest {
protected:
    FileTest() : FolderTest("quillmere_file") {}
};

TEST_F(FileTest, SeekUsesTheInputWhenceRuleAndClamps)
{
    const std::string path = file("hundred", std::string(100, 'x'));
    Input* input = Input::open(path.c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_STREQ(input->getName().c_str(), path.c_str());
    EXPECT_NE(input->m_pSource, nullptr);
    struct Case {
        int32_t offset, whence, position;
    };
    // Whence 0 counts from the start, 1 from the current position, and 2 back from the end, so
    // {10, 2} lands at 100 - 10 = 90; an unknown whence (7) counts from the start. Results are
    // clamped to 0..100, so {-1, 2} gives 101 and then 100.
    const Case cases[] = {
        {0, 2, 100}, {10, 2, 90}, {5, 7, 5}, {3, 1, 8}, {-20, 0, 0}, {500, 0, 100}, {-1, 2, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(input->Seek(c.offset, c.whence), c.position) << c.offset << "," << c.whence;
        EXPECT_EQ(input->bytesRemaining(), 100 - c.position);
    }
    delete input;
}

TEST_F(FileTest, ReadsCountBytesAndFailsOnShortRead)
{
    const std::string path = file("abc", "abcdef");
    Input* input = Input::open(path.c_str());
    ASSERT_NE(input, nullptr);
    char buffer[8] = "zzzzzzz";
    EXPECT_EQ(input->read(buffer, 4), 4);
    EXPECT_EQ(input->m_nByteCount, 4);
    // Only "ef" remains, so two bytes land at the front of the buffer over "ab", and the short
    // read sets m_bFailed.
    EXPECT_EQ(input->read(buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 7), "efcdzzz");
    EXPECT_TRUE(input->m_bFailed);
    EXPECT_EQ(input->bytesRemaining(), 0);
    // A successful seek clears the failure, and readLine then reads "bcdef", five bytes.
    EXPECT_EQ(input->Seek(1, 0), 1);
    EXPECT_FALSE(input->m_bFailed);
    EXPECT_EQ(input->readLine().m_nLength, 5);
    delete input;
}

TEST_F(FileTest, OpenRefusesWhatIsNoRegularFile)
{
    EXPECT_EQ(Input::open(m_dir.c_str()), nullptr);
    EXPECT_EQ(Input::open("/dev/null"), nullptr);
    EXPECT_EQ(Input::open((m_dir + "/missing").c_str()), nullptr);
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading would otherwise block until a writer appears, so the test would
    // hang.
    EXPECT_EQ(Input::open(fifo.c_str()), nullptr);  // refused at once, not waiting for a writer

    // A sparse file of 2 GiB is beyond the 32-bit sizes of the streams.
    const std::string big = m_dir + "/big";
    const int handle = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(handle, 0);
    // Some file systems cannot make a file this large, so the refusal is only checked when the
    // truncate succeeds.
    const bool sized = ::ftruncate(handle, off_t(1) << 31) == 0;
    ::close(handle);
    if (sized) {
        EXPECT_EQ(Input::open(big.c_str()), nullptr);
    }
    // One byte less, 2^31 - 1 bytes, is INT32_MAX, the largest size the streams can report.
    ASSERT_EQ(::truncate(big.c_str(), (off_t(1) << 31) - 1), 0);
    Input* largest = Input::open(big.c_str());
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->bytesRemaining(), INT32_MAX);
    delete largest;
}

TEST_F(FileTest, TimeModified)
{
    const std::string path = file("t", "x");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    Input* input = Input::open(path.c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->getTimeModified(), int64_t(info.st_mtime));
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Once the file is unlinked, getTimeModified returns 0, so the time is looked up when asked
    // for, not kept from the open.
    EXPECT_EQ(input->getTimeModified(), 0);
    delete input;
}

TEST_F(FileTest, WriteToAFullDeviceFails)
{
    // The last registered source is taken to be the file source, and its overwrite opens /dev/full
    // because the device already exists.
    OutputFile::Source* source = static_cast<OutputFile::Source*>(OutputSource::getSources().back());
    Output* output = source->overwrite("/dev/full");
    ASSERT_NE(output, nullptr);
    output->writeLine("x", false);
    EXPECT_TRUE(output->m_bFailed);
    delete output;
}

TEST_F(FileTest, WriteFlushAndCloseSucceedOnDisk)
{
    const std::string path = m_dir + "/written";
    Output* output = Output::open(path.c_str());
    ASSERT_NE(output, nullptr);
    const std::string big(1 << 20, 'q');
    output->write(big.data(), int32_t(big.size()));
    output->flush();
    EXPECT_FALSE(output->m_bFailed);
    EXPECT_EQ(output->m_nByteCount, int32_t(big.size()));
    EXPECT_STREQ(output->getName().c_str(), path.c_str());
    EXPECT_TRUE(static_cast<OutputFile*>(output)->close());
    delete output;
    EXPECT_EQ(readFile(path), big);
}

TEST_F(FileTest, NewFilesFollowTheUmask)
{
    const mode_t previous = umask(022);
    Output* output = Output::open((m_dir + "/shared").c_str());
    // The old umask is restored before any assertion can return early, so later tests never run
    // under this one's umask.
    umask(previous);
    ASSERT_NE(output, nullptr);
    delete output;
    struct stat info;
    ASSERT_EQ(stat((m_dir + "/shared").c_str(), &info), 0);
    // A umask of 022 leaves 0644, so new files are created with 0666 before the umask applies.
    EXPECT_EQ(info.st_mode & 0777, mode_t(0644));
}

TEST_F(FileTest, OverwriteAndAppend)
{
    OutputSource* source = OutputSource::getSources().back();
    // Neither overwrite nor append creates a missing file.
    EXPECT_EQ(source->overwrite((m_dir + "/none").c_str()), nullptr);  // never creates
    EXPECT_EQ(source->append((m_dir + "/none").c_str()), nullptr);
    const std::string path = file("log", "one\n");
    Output* output = source->append(path.c_str());
    ASSERT_NE(output, nullptr);
    output->writeLine("two", false);
    delete output;
    EXPECT_EQ(readFile(path), "one\ntwo\n");
    output = source->overwrite(path.c_str());
    ASSERT_NE(output, nullptr);
    output->writeLine("three", true);
    // The true flag ends the line with CR LF, so "three\r\n" is 7 bytes, and -2 from the end gives
    // 5.
    EXPECT_EQ(output->Seek(0, 1), 7);  // the system's meaning of whence
    EXPECT_EQ(output->Seek(-2, 2), 5);
    delete output;
    EXPECT_EQ(readFile(path), "three\r\n");
}

} // namespace
