// Detection by content over inputs no real file looks like: longer than the window the
// content tests look at, empty, blank or made of comments only. Real files longer than
// the window are still detected by what the window holds.

#include "core/io/ContentWindow.h"
#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Longer than the window by a margin, so that the window is cut whatever it holds.
const size_t pastTheWindow = size_t(contentWindowBytes) + (1 << 20);

std::string repeated(const std::string& piece, size_t length)
{
    std::string text;
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    return text;
}

std::string fixture(const std::string& relativePath)
{
    return readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/" + relativePath);
}

} // namespace

// Crafted inputs far longer than the window: no content test claims any of them.
TEST(WindowedDetection, LongHostileInputsAreNoFormat)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"zero bytes", std::string(pastTheWindow, '\0')},
        {"blank lines", std::string(pastTheWindow, '\n')},
        {"blank lines with carriage returns", repeated("\r\n", pastTheWindow)},
        {"one line without an end", std::string(pastTheWindow, '7')},
        {"one line that starts like a point", "1 1 0 0 0 1 -1 " + std::string(pastTheWindow, '9')},
        {"comment lines", repeated("# a remark\n", pastTheWindow)},
        {"a comment that never ends", "/* DIG" + std::string(pastTheWindow, ' ')},
        {"blank lines, then a NUL", std::string(size_t(contentWindowBytes) - 1, '\n') + std::string(1, '\0') + "x"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(claimingFormats(c.bytes).empty()) << c.name;
        EXPECT_EQ(detectFormat(c.bytes.data(), c.bytes.size()), -1) << c.name;
    }
}

// Nothing but white space and comments is no neuron of any format.
TEST(WindowedDetection, EmptyBlankAndCommentOnlyInputsAreNoFormat)
{
    const char* const cases[] = {
        "",
        "\n",
        " \t\r\n\n  \n",
        "# a comment\n# another\n",
        "#\n*\n",
        "// a comment\n\n// another\n",
        "; a comment\n",
        "/* a comment */\n\n",
        "<!-- a comment -->\n",
    };
    for (const char* text : cases) {
        EXPECT_TRUE(claimingFormats(text).empty()) << '"' << text << '"';
        EXPECT_EQ(detectFormat(text, std::strlen(text)), -1) << '"' << text << '"';
    }
}

// Files of real formats longer than the window: the lines it holds decide, an XML
// document is judged by its first element, and the sectioned hoc layout by its first
// two titles when the connections lie past the window.
TEST(WindowedDetection, LongFilesAreDetectedByTheirWindow)
{
    std::string swc = "# long\n";
    for (int32_t number = 1; swc.size() < pastTheWindow; ++number)
        swc += std::to_string(number) + " 3 " + std::to_string(number) + " 0 0 1 " +
               std::to_string(number == 1 ? -1 : number - 1) + "\n";

    const auto paddedBeforeLast = [](std::string text, const std::string& marker, char padding) {
        text.insert(text.rfind(marker), pastTheWindow, padding);
        return text;
    };
    struct Case {
        const char* name;
        std::string bytes;
        int32_t format;
    };
    const Case cases[] = {
        {"SWC", swc, FormatSWC},
        {"NeuroML", paddedBeforeLast(fixture("neuroml/level3_prefixed_cable_groups.xml"), "</", ' '), FormatNeuroML},
        {"PSICS", paddedBeforeLast(fixture("psics/soma_dendrite_axon.xml"), "</", '\n'), FormatPSICS},
        {"Neurolucida XML", paddedBeforeLast(fixture("neurolucida_xml/marker_pairs_nested_branches.xml"), "</", ' '),
         FormatNeurolucidaXML},
        {"sectioned hoc", paddedBeforeLast(fixture("hoc/ntscable_two_dendrites.hoc"), "CONNECTIONS:", '\n'),
         FormatNeuronHOC},
        {"Neurolucida ASC", fixture("asc/contours_and_markers.asc") + std::string(pastTheWindow, '\n'),
         FormatNeurolucidaASC},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.bytes.size(), size_t(contentWindowBytes)) << c.name;
        EXPECT_EQ(detectFormat(c.bytes.data(), c.bytes.size()), c.format) << c.name;
    }
    // A document whose first element's start tag does not end within the window.
    const std::string endlessTag = "<neuroml name=\"" + std::string(pastTheWindow, 'n') + "\">";
    EXPECT_EQ(detectFormat(endlessTag.data(), endlessTag.size()), -1);
}

// Reading a stream for detection takes no more of it than the content tests look at.
TEST(WindowedDetection, DetectionOfAStreamReadsTheWindowOnly)
{
    std::string bytes = fixture("swc/zero_numbered.swc");
    bytes.append(pastTheWindow, '\n');
    InputMem input(bytes.data(), int32_t(bytes.size()), false);
    EXPECT_EQ(detectFormatOfInput(input), int32_t(FormatSWC));
    EXPECT_EQ(size_t(input.bytesRemaining()), bytes.size() - size_t(contentWindowBytes) - 1);
}
