// What counts as text, in every text format: lines may end with LF, CR, CR LF or NUL,
// NUL padding may follow the text, a blank line may end it and a UTF-8 byte-order mark
// may start it. Each fixture of each format, and each real file we hold, read in every
// such form is detected as the same format and gives the model and messages of the plain
// file.

#include "registry/FormatTable.h"

#include "support/TestSupport.h"
#include "support/ViewerReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

std::string withLineEnds(const std::string& text, char lineEnd)
{
    std::string changed;
    changed.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
            continue;
        changed += text[index] == '\n' ? lineEnd : text[index];
    }
    return changed;
}

std::string nulLineEnds(const std::string& text)
{
    return withLineEnds(text, '\0');
}

std::string withCrLf(const std::string& text)
{
    std::string changed;
    for (char c : withLineEnds(text, '\n'))
        changed += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return changed;
}

std::string withBlankLine(const std::string& text)
{
    return text + (!text.empty() && text.back() == '\n' ? "\n" : "\n\n");
}

bool isXmlFormat(int32_t format)
{
    return format == FormatNeuroML || format == FormatPSICS || format == FormatNeurolucidaXML;
}

const size_t largePadding = size_t(4 << 20) + 4096;

struct Variant {
    const char* name;
    std::string (*change)(const std::string&);
};

const Variant variants[] = {
    {"CR line ends", [](const std::string& text) { return withLineEnds(text, '\r'); }},
    {"CR LF line ends", withCrLf},
    {"NUL line ends", nulLineEnds},
    {"a blank line added", withBlankLine},
    {"4 KiB of NUL padding", [](const std::string& text) { return text + std::string(4096, '\0'); }},
    {"a byte-order mark", [](const std::string& text) { return "\xEF\xBB\xBF" + text; }},
    {"NUL padding past the window", [](const std::string& text) { return text + std::string(largePadding, '\0'); }},
};

// Reads the file plain and in every variant; each variant reads as the plain file. The
// plain file's format, or -1 for a file no format claims.
int32_t expectEveryVariantReadsAsThePlainFile(const std::string& label, const std::string& bytes)
{
    const ViewerReading plain = readAsTheViewerDoes(bytes);
    for (const Variant& variant : variants) {
        const std::string name = label + " with " + variant.name;
        const ViewerReading changed = readAsTheViewerDoes(variant.change(bytes));
        if (variant.change == nulLineEnds && isXmlFormat(plain.format) && changed.format < 0) {
            // XML has no NUL byte: the refusal says so.
            EXPECT_EQ(changed.messages.size(), size_t(1)) << name;
            EXPECT_NE(changed.messages.front().find("NUL"), std::string::npos) << name;
            continue;
        }
        EXPECT_EQ(changed.format, plain.format) << name;
        EXPECT_EQ(changed.imported, plain.imported) << name;
        EXPECT_EQ(changed.model, plain.model) << name;
        EXPECT_EQ(changed.messages, plain.messages) << name;
    }
    return plain.format;
}

} // namespace

TEST(LineEnds, EveryTextFormatReadsEveryLineEndPaddingAndByteOrderMark)
{
    std::vector<int32_t> formats;
    for (const std::string& folder : textFixtureFolders()) {
        const std::string path = std::string(QUILLMERE_TEST_DATA_DIR) + "/" + folder;
        for (const std::string& name : listFolder(path)) {
            const std::string bytes = readFile(path + "/" + name);
            if (isTextFixture(bytes))
                formats.push_back(expectEveryVariantReadsAsThePlainFile(folder + "/" + name, bytes));
        }
    }
    // Every text format that can be recognised has a fixture here: all but the binary
    // Neurolucida DAT and Imaris HDF5 files.
    for (int32_t format = 0; format < builtInFormatCount; ++format) {
        const bool binary = format == FormatNeurolucidaDAT || format == FormatNeurolucidaDATClassic ||
                            format == FormatImarisHDF;
        if (hasBuiltInContentTest(format) && !binary) {
            EXPECT_NE(std::find(formats.begin(), formats.end(), format), formats.end())
                << std::string(getBuiltInFormatName(format).begin(), getBuiltInFormatName(format).end());
        }
    }
}

// The real files we hold, those no format claims among them: the same reading, or the
// same refusal, in every form.
TEST(LineEnds, EveryCorpusFileReadsEveryLineEndPaddingAndByteOrderMark)
{
    const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus";
    const std::vector<std::string> folders = listFolder(corpus);
    if (folders.empty())
        GTEST_SKIP() << "no corpus at " << corpus;
    size_t files = 0;
    for (const std::string& folder : folders) {
        for (const std::string& name : listFolder(corpus + "/" + folder)) {
            const std::string bytes = readFile(corpus + "/" + folder + "/" + name);
            if (bytes.empty() || !isTextFixture(bytes))
                continue;
            expectEveryVariantReadsAsThePlainFile(folder + "/" + name, bytes);
            ++files;
        }
    }
    EXPECT_GT(files, size_t(0));
}

// The readers' own small cases: a comment ended by CR or NUL ends where the line does.
TEST(LineEnds, CommentsEndAtEveryLineEnd)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t format;
        size_t somas;
        size_t dendrites;
        double length;
    };
    const std::string asc = "; c\n(\"CellBody\"\n(Closed)\n(0 1 0 1)\n(1 0 0 1)\n(0 -1 0 1)\n)\n"
                            "( (Dendrite)\n(0 0 0 2) ; a point\n(10 0 0 2)\n)\n";
    const Case cases[] = {
        {"ASC, LF", asc, FormatNeurolucidaASC, 1, 1, 10.0},
        {"ASC, CR", withLineEnds(asc, '\r'), FormatNeurolucidaASC, 1, 1, 10.0},
        {"ASC, NUL", withLineEnds(asc, '\0'), FormatNeurolucidaASC, 1, 1, 10.0},
        {"ASC, CR LF", withCrLf(asc), FormatNeurolucidaASC, 1, 1, 10.0},
    };
    for (const Case& c : cases) {
        CapturingSink messages;
        MorphologyData model;
        ImportOptions options;
        ASSERT_EQ(detectFormat(c.text.data(), c.text.size()), c.format) << c.name;
        InputMem input(c.text.data(), int32_t(c.text.size()), false);
        EXPECT_TRUE(importBuiltInFormat(c.format, input, model, &options)) << c.name;
        EXPECT_EQ(model.m_somas.size(), c.somas) << c.name;
        EXPECT_EQ(model.m_dendrites.size(), c.dendrites) << c.name;
        EXPECT_NEAR(neuriteLength(model), c.length, 1e-4) << c.name;
        EXPECT_TRUE(messages.m_messages.empty()) << c.name;
    }
}
