/*
 * Exercises the stream layer: line reading across line-end conventions, line writing, dispatch of
 * Input::open through the InputSource registry by name scheme, Output::open truncating a file, the
 * registry's default sources, and the fatal messages printed when a base Input or Output method is
 * not implemented. File tests run in a fresh folder from FolderTest, and readName drains and
 * deletes each stream that Input::open returns. Death tests first point standard output at stderr,
 * because EXPECT_EXIT matches only the child's stderr.
 */
#include "core/io/IO.h"

#include "core/io/File.h"
#include "core/io/Memory.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Not a plain InputMem: Input::readLine then takes its byte-by-byte path.
class GeneralInput : public InputMem {
public:
    using InputMem::InputMem;
};

// Collects lines until bytesRemaining reaches zero, so a line end at the very end adds no empty
// line. The same bytes go through InputMem and GeneralInput, which holds both readLine paths to
// one table.
template <class Stream>
std::vector<std::string> readAllLines(const std::string& bytes)
{
    // The false flag leaves the bytes with the caller's string, which outlives the stream.
    Stream input(bytes.data(), int32_t(bytes.size()), false);
    std::vector<std::string> lines;
    while (input.bytesRemaining() > 0) {
        lines.emplace_back(input.readLine().c_str());
    }
    return lines;
}

TEST(Input, ReadLineEnds)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // LF then CR gives an empty middle line, while CR then LF does not, so only the CR-LF pair
    // counts as one ending. A NUL byte also ends a line.
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {std::string("a\0b", 3), {"a", "b"}},
        {"\r", {""}},
        {"a\rb\r", {"a", "b"}},
        {"last", {"last"}},
        {"\n\n", {"", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readAllLines<InputMem>(c.bytes), c.lines);
        EXPECT_EQ(readAllLines<GeneralInput>(c.bytes), c.lines);
    }
    InputMem empty("", 0, false);
    // Reading from an empty stream yields a zero-length line.
    EXPECT_EQ(empty.readLine().m_nLength, 0);
}

TEST(Output, WriteLine)
{
    char buffer[8] = {};
    OutputMem output(buffer, 8);
    // true ends the line with CR LF and false with LF alone, giving 3 + 2 = 5 of the 8 bytes,
    // which m_nByteCount counts.
    output.writeLine("x", true);
    output.writeLine("y", false);
    EXPECT_EQ(std::string(buffer, size_t(output.m_nByteCount)), "x\r\ny\n");
}

class TempDir : public FolderTest {
protected:
    TempDir() : FolderTest("quillmere_io") {}
};

// Drains a stream into one string with its line ends dropped, then deletes it, since the stream
// Input::open returns belongs to the caller. Null becomes "<null>" so a failed open compares as
// text.
std::string readName(Input* input)
{
    if (!input) {
        return "<null>";
    }
    std::string text;
    while (input->bytesRemaining() > 0) {
        text += input->readLine().c_str();
    }
    delete input;
    return text;
}

// A source for a made-up scheme, to see that Input::open hands it the rest of the name.
class EchoSource : public InputSource {
public:
    EchoSource() : InputSource("echo", true) {}
    Input* open(StringView name) override
    {
        // The name is recorded before the refusal check, so the test can see what a refused open
        // was handed.
        m_last = std::string(name.m_pData, size_t(name.m_nLength));
        // The stream reads m_last's bytes without owning them, so it must be drained before the
        // next open overwrites m_last.
        return m_refuse ? nullptr : new InputMem(m_last.data(), int32_t(m_last.size()), false);
    }
    String describe() override { return String("EchoSource"); }
    std::string m_last;
    bool m_refuse = false;
};

TEST_F(TempDir, OpenDispatchesBySchemeIgnoringCase)
{
    const std::string path = file("data.txt", "content");
    struct Case {
        std::string name;
        std::string expected;
    };
    // An unknown scheme prefix is not stripped, so the file source looks for a path that starts
    // with it and fails.
    const Case cases[] = {
        {path, "content"},
        {"cwd:" + path, "content"},
        {"CWD:" + path, "content"},
        {"nosuchscheme:" + path, "<null>"},  // offered whole to the file source
        {path + ".missing", "<null>"},
        {m_dir, "<null>"},  // a directory is no file
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readName(Input::open(c.name.c_str())), c.expected) << c.name;
    }

    // A name with an unregistered scheme opens as a path (like a drive-letter path).
    const std::string colonName = file("c:data", "colon");
    // Moves into the folder so that the relative name c:data resolves to the file just made.
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    EXPECT_EQ(readName(Input::open("c:data")), "colon");

    EchoSource echo;
    // A newly constructed source is expected at the front of the registry, ahead of the default
    // cwd source at the back.
    EXPECT_EQ(InputSource::getSources().front(), &echo);
    // The scheme matches regardless of case and only its first colon is split off, so a:b reaches
    // the source intact.
    EXPECT_EQ(readName(Input::open("ECHO:a:b")), "a:b");
    echo.m_refuse = true;
    // A matching scheme that refuses gives null; no other source is tried.
    EXPECT_EQ(Input::open(("echo:" + path).c_str()), nullptr);
    // The refusing source still received the full remainder of the name.
    EXPECT_EQ(echo.m_last, path);
}

TEST_F(TempDir, OutputOpenTruncatesAndFailsInMissingFolder)
{
    const std::string path = file("out.txt", "old contents");
    Output* output = Output::open(path.c_str());
    ASSERT_NE(output, nullptr);
    output->writeLine("new", false);
    // The file is read back only after the stream is deleted.
    delete output;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new\n");
    // Output::open does not create a missing folder; it returns null.
    EXPECT_EQ(Output::open((m_dir + "/missing/out.txt").c_str()), nullptr);
}

TEST(Registry, DefaultSources)
{
    const std::vector<InputSource*>& inputs = InputSource::getSources();
    ASSERT_FALSE(inputs.empty());
    InputSource* cwd = inputs.back();
    EXPECT_STREQ(cwd->m_sScheme.c_str(), "cwd");
    EXPECT_STREQ(cwd->describe().c_str(), "InputFile::Source (, , DOS \\)");
    // Scheme lookup ignores case, and an unregistered scheme gives null.
    EXPECT_EQ(InputSource::findSourceByScheme("Cwd"), cwd);
    EXPECT_EQ(InputSource::findSourceByScheme("none"), nullptr);
    ASSERT_FALSE(OutputSource::getSources().empty());
    EXPECT_STREQ(OutputSource::getSources().back()->m_sScheme.c_str(), "cwd");
}

TEST(InputDeathTest, BaseTimeModifiedNamesTheSource)
{
    InputSource* cwd = InputSource::getSources().back();
    InputMem input("x", 1, false);
    // Giving the stream a source makes the fatal message name it through that source's describe
    // text.
    input.m_pSource = cwd;
    // The frame goes to standard output; it is sent to stderr here to be matched.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            input.getTimeModified();
        },
        testing::ExitedWithCode(1),
        "Fatal Error:\nInput::getTimeModified called non-implementing class from InputFile::Source "
        "\\(, , DOS \\\\\\)\n");
}

TEST(OutputDeathTest, BaseSeekNamesTheStreamAndScheme)
{
    OutputSource* cwd = OutputSource::getSources().back();
    char buffer[1];
    OutputMem output(buffer, 1);
    output.m_pSource = cwd;
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            output.Seek(0, 0);
        },
        testing::ExitedWithCode(1), "Output::Seek not implemented for OutputMem \\([0-9A-F]{8}-[0-9A-F]{8}\\) \\(opened from cwd\\)\n");
}

} // namespace
