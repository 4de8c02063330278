// The reading helpers every format shares: import from a file name, the XML nesting
// guard and reading lines up to a prefix.

#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/io/XmlGuard.h"
#include "support/TestSupport.h"

#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

bool neverCalled(Input&, MorphologyData&, const ImportOptions*)
{
    ADD_FAILURE() << "the reader must not run when the file does not open";
    return true;
}

TEST(ImportFromFile, NamesTheFileAndWhyWhenItDoesNotOpen)
{
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"/nonexistent/folder/cell.swc", "No such file or directory"},
        {"/tmp", "it is a folder"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importFromFile(c.name.c_str(), model, nullptr, neverCalled));
        ASSERT_EQ(sink.m_messages.size(), 1u) << c.name;
        EXPECT_EQ(sink.m_messages[0], "Import failure: cannot open \"" + c.name + "\": " + c.reason);
    }
}

TEST(ImportFromFile, EveryBuiltInReaderSaysWhichFileDidNotOpen)
{
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        // A format without a content test (1-D Gulyas segments) reads nothing at all.
        if (!hasBuiltInImportFromFile(index) || !hasBuiltInContentTest(index))
            continue;
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importBuiltInFormatFromFile(index, "/nonexistent/cell", model, nullptr));
        EXPECT_TRUE(sink.hasPrefix("Import failure: ")) << getBuiltInFormatName(index).data();
        EXPECT_TRUE(sink.mentions("/nonexistent/cell")) << getBuiltInFormatName(index).data();
    }
}

std::string nested(int depth, const std::string& open, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(XmlGuard, RefusesOnlyDocumentsNestedTooDeep)
{
    struct Case {
        std::string text;
        bool within;
    };
    const Case cases[] = {
        {"<a><b x=\"1\"/><c>text</c></a>", true},
        {nested(50, "<a>", "</a>"), true},
        {nested(51, "<a>", "</a>"), false},
        // Siblings never add up.
        {nested(1, "<r>", "</r>") + nested(200, "<a></a>", ""), true},
        // Self-closing tags, comments, CDATA, instructions and quoted '>' do not nest.
        {nested(100, "<a/>", ""), true},
        {nested(100, "<!-- <a> -->", ""), true},
        {nested(100, "<![CDATA[<a>]]>", ""), true},
        {nested(100, "<?pi <a> ?>", ""), true},
        {nested(100, "<a x='>'/>", ""), true},
        {nested(100, "<a x=\"more than a word > of bytes\" y=\"'\"/>", ""), true},
        {nested(51, "<a x=\"1.00\" y=\"2.00\" z=\"'\">", ""), false},
        {"<!DOCTYPE d [<!ELEMENT a ANY>]>" + nested(10, "<a>", "</a>"), true},
        {"<!DOCTYPE d [>" + nested(100, "<a>", ""), false},
        // An unfinished tag ends the scan; the parser reports it.
        {"<a><b", true},
        {"", true},
    };
    const XmlRunRule runs[] = {{"a", "b"}, {"r", "a"}};
    for (const Case& c : cases) {
        EXPECT_EQ(xmlNestingWithin(c.text.data(), c.text.size(), 50), c.within) << c.text.substr(0, 60);
        // Mapping runs gives the guard's verdict.
        XmlRunMap map;
        EXPECT_EQ(mapXmlRuns(c.text.data(), c.text.size(), runs, 2, false, 1, 50, map), c.within);
    }

    std::string deep = nested(1000000, "<a>", "");
    EXPECT_FALSE(xmlNestingWithin(deep.data(), deep.size()));
}

TEST(ReadLinesUntilPrefix, ReturnsTheFirstLineStartingWithThePrefix)
{
    const char text[] = "first\r\n  CONNECTIONS: no\nconnections: 3\nlast";
    InputMem input(text, int32_t(sizeof(text) - 1), false);
    EXPECT_STREQ(readLinesUntilPrefix(input, "CONNECTIONS:").c_str(), "connections: 3");
    EXPECT_STREQ(readLinesUntilPrefix(input, "last").c_str(), "last");
    EXPECT_STREQ(readLinesUntilPrefix(input, "last").c_str(), "");
}

// A stream of unknown length reads no line; the search must end rather than spin.
TEST(ReadLinesUntilPrefix, EndsOnAStreamOfUnknownLength)
{
    class UnknownLength : public Input {
    public:
        int32_t bytesRemaining() override { return -1; }
    };
    UnknownLength input;
    EXPECT_STREQ(readLinesUntilPrefix(input, "CONNECTIONS:").c_str(), "");
}

} // namespace

// Over a memory stream the search runs by the prefix's last byte; it must find exactly
// the lines the line-by-line search finds, with every line end.
TEST(ReadLinesUntilPrefix, MemorySearchFindsWhatLinesFind)
{
    const std::string texts[] = {
        "CONNECTIONS: at the start\nrest",
        "a\r\nb CONNECTIONS: inside\rconnections: 1\r\nnext",
        std::string("x\0CONNECTIONS:\0y", 17),
        "no line with it: none:\n",
        "CONNECTIONS",
        "\n\n\nConnections:",
    };
    for (const std::string& text : texts) {
        InputMem memory(text.data(), int32_t(text.size()), false);
        // A stream that is no memory stream takes the line-by-line road.
        class Wrapped : public Input {
        public:
            explicit Wrapped(Input& inner) : m_inner(inner) {}
            int32_t read(void* buffer, int32_t count) override { return m_inner.read(buffer, count); }
            int32_t bytesRemaining() override { return m_inner.bytesRemaining(); }
            int32_t Seek(int32_t offset, int32_t whence) override { return m_inner.Seek(offset, whence); }
        private:
            Input& m_inner;
        };
        InputMem inner(text.data(), int32_t(text.size()), false);
        Wrapped lines(inner);
        for (int round = 0; round < 3; ++round) {
            const std::string fast = readLinesUntilPrefix(memory, "connections:").c_str();
            const std::string slow = readLinesUntilPrefix(lines, "connections:").c_str();
            EXPECT_EQ(fast, slow) << text;
            EXPECT_EQ(memory.bytesRemaining(), lines.bytesRemaining()) << text;
        }
    }
}
