#include "registry/RefusalReasons.h"

#include "core/io/ContentWindow.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

const char* const xmlWithNul =
    "it is an XML document with NUL bytes in its text (lines ended by NUL, say), which XML does not allow";
const char* const binaryAmiraMesh = "it is a binary AmiraMesh file (only ASCII AmiraMesh files are read)";
const char* const otherAmiraMesh = "it is an AmiraMesh file of a version this program does not read (only ASCII 1.0 "
                                   "line sets and 3D ASCII 2.0 skeleton graphs are read)";
const char* const otherHoc = "it is a NEURON hoc script of a layout this program does not read (only the layouts "
                             "it writes itself are read back)";
const char* const childBeforeParent = "it is an SWC file that lists a child before its parent";
const char* const noRoot = "it is an SWC file whose first sample is no root";
const char* const outOfOrder = "it is an SWC file whose samples are not numbered one after another from 0 or 1";
const char* const noText = "its first 4 MiB hold no line of text";
const char* const noLineEnd = "its first 4 MiB hold no line end: no line of it can be looked at whole";
const char* const utf16 =
    "it is UTF-16 text (\"Unicode\" to some editors): save it as UTF-8 or plain text and open it again";

// The text as UTF-16 of the byte order given, with its mark or without.
std::string asUtf16(const std::string& text, bool bigEndian, bool mark)
{
    std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : text) {
        bytes += bigEndian ? '\0' : c;
        bytes += bigEndian ? c : '\0';
    }
    return bytes;
}

std::string reasonFor(const std::string& bytes)
{
    if (detectFormat(bytes.data(), bytes.size()) >= 0)
        return std::string();
    const String reason = whyRefused(bytes.data(), bytes.size());
    return std::string(reason.data(), size_t(reason.length()));
}

std::string fixture(const std::string& relativePath)
{
    return readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/" + relativePath);
}

const size_t windowSize = size_t(contentWindowBytes);

// The text with the first place that holds what is given holding another.
std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    return at == std::string::npos ? std::string() : text.replace(at, what.size(), with);
}

} // namespace

// Files of kinds the engine knows but does not read say why; files it reads, and files
// of no kind it knows, have no reason.
TEST(RefusalReasons, KnownKindsSayWhyTheyAreRefused)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"binary AmiraMesh", fixture("amiramesh/binary_skeleton_graph.am"), binaryAmiraMesh},
        {"AmiraMesh 3.0", "# AmiraMesh 3D ASCII 3.0\n\ndefine Vertices 1\n", otherAmiraMesh},
        {"hoc of another layout", fixture("hoc/import3d_sections.hoc"), otherHoc},
        {"hoc statements indented", "{\n  create soma\n  access soma\n  soma { pt3dadd(0, 0, 0, 1) }\n}\n", otherHoc},
        // Each statement in a block of its own, as converters write them.
        {"hoc statements in braces",
         "{create soma[1]}\n{create dendrite[1]}\n{soma[0] connect dendrite[0](0), 0.5}\n", otherHoc},
        {"hoc statements in braces with points",
         "{ create soma }\n{access soma}\n{pt3dclear()}\n{pt3dadd(0, 0, 0, 10)}\n", otherHoc},
        {"hoc connect after its section, in braces", "{create a, b}\n{a connect b(0), 1}\n", otherHoc},
        {"SWC child before parent", fixture("swc/child_before_parent.swc"), childBeforeParent},
        {"SWC continuing before any tree", fixture("swc/continues_before_any_tree.swc"), noRoot},
        {"SWC out of order", fixture("swc/unsorted_parents.swc"), outOfOrder},
        {"SWC numbered from 5", "5 1 0 0 0 1 -1\n6 3 1 0 0 1 5\n", outOfOrder},
        {"binary AmiraMesh after a byte-order mark", "\xEF\xBB\xBF" + fixture("amiramesh/binary_skeleton_graph.am"),
         binaryAmiraMesh},
        {"XML with NUL line ends", std::string("<?xml version=\"1.0\"?>\0<morphml>\0</morphml>\0", 43), xmlWithNul},
        {"XML after white space, with NUL line ends", std::string(" \n<a>\0</a>", 10), xmlWithNul},
        {"XML after a NUL line end", std::string("\0<PSICS>\0</PSICS>\0", 19), xmlWithNul},
        {"SWC as UTF-16 LE with its mark", asUtf16(fixture("swc/zero_numbered.swc"), false, true), utf16},
        {"SWC as UTF-16 BE with its mark", asUtf16(fixture("swc/zero_numbered.swc"), true, true), utf16},
        {"ASC as UTF-16 LE", asUtf16(fixture("asc/two_children_spines_markers.asc"), false, false), utf16},
        {"ASC as UTF-16 BE", asUtf16(fixture("asc/two_children_spines_markers.asc"), true, false), utf16},
        // What the engine reads, or cannot place, has no reason.
        {"readable SWC", fixture("swc/zero_numbered.swc"), ""},
        {"readable hoc", fixture("hoc/script_two_dendrites_one_axon.hoc"), ""},
        {"readable AmiraMesh", fixture("amiramesh/line_set_comments.am"), ""},
        {"readable XML padded with NUL", fixture("neuroml/level3_prefixed_cable_groups.xml") + std::string(9, '\0'), ""},
        {"text with NUL line ends", std::string("a note\0", 7), ""},
        {"one SWC line", "1 3 0 0 0 1 2\n", ""},
        {"a hoc word in prose", "We create a soma and connect it.\ncreate\n", ""},
        {"hoc words in braces in prose", "{Cells: we create a soma}\n{and connect it}\n{// create b}\n", ""},
        {"plain text", "a note\n", ""},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reasonFor(c.bytes), c.reason) << c.name;
        if (!c.reason.empty()) {
            EXPECT_EQ(detectFormat(c.bytes.data(), c.bytes.size()), -1) << c.name;
        }
    }
}

// The reason is judged from what the content tests look at: a parent listed only past
// the window is not seen, nor a hoc script that begins past it; a window of blank lines
// cut from a longer file says that much.
TEST(RefusalReasons, OnlyTheWindowIsJudged)
{
    std::string parentPastTheWindow = "1 3 10 0 0 1 9\n2 3 20 0 0 1 1\n";
    parentPastTheWindow.append(windowSize, '\n');
    parentPastTheWindow += "9 1 0 0 0 5 -1\n";
    EXPECT_EQ(reasonFor(parentPastTheWindow), noRoot);

    std::string hocPastTheWindow(windowSize + 1, '\n');
    hocPastTheWindow += fixture("hoc/import3d_sections.hoc");
    EXPECT_EQ(reasonFor(hocPastTheWindow), noText);

    std::string oneLine;
    while (oneLine.size() <= windowSize)
        oneLine += "(1.5 2.5 3.5 1) ";
    EXPECT_EQ(reasonFor(oneLine), noLineEnd);
    EXPECT_EQ(reasonFor(oneLine.substr(0, 1000)), "");

    std::string zeroBytes(windowSize + 10, '\0');
    EXPECT_EQ(reasonFor(zeroBytes), noText);
    EXPECT_EQ(reasonFor(std::string(1000, '\0')), "");
}

// The real files of the corpus that no format may claim: the binary AmiraMesh file and
// the hoc programs say why.
TEST(RefusalReasons, CorpusFilesOfKnownKindsSayWhy)
{
    const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"amiramesh/nat_isolated_points_binary.am", binaryAmiraMesh},
        {"hoc/trees_morpho_schmidt-hieber_2007.hoc", otherHoc},
        {"hoc/lfpy_L5_Mainen96_ntscable_douglas.hoc", otherHoc},
        {"hoc/moose_h10_cellbuilder_2soma.hoc", otherHoc},
    };
    if (listFolder(corpus + "hoc").empty())
        GTEST_SKIP() << "no corpus at " << corpus;
    for (const Case& c : cases)
        EXPECT_EQ(reasonFor(readFile(corpus + c.file)), c.reason) << c.file;
}

// A CR that cuts a line of an LF file is named with its line; binary data, whose CRs
// mean nothing, is not judged so.
TEST(RefusalReasons, ALoneCarriageReturnIsNamed)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"SWC with a line cut by a CR", "# cell\n1 1 0 0 0 1 -1\n2 3\r0 0 10 1 1\n3 3 0 0 20 1 2\n",
         "its line 3 holds a carriage return (CR) where the other lines end with LF: a CR ends a line, so that "
         "line is cut in two"},
        {"binary data with a CR", std::string("\x01\x02\n\x7f\x03\rx\x05\n", 9), ""},
        {"CR line ends throughout", "a note\rof two lines\r", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reasonFor(c.bytes), c.reason) << c.name;
}

// A line of no data where a layout of fixed lines has none is named, with the format the
// file reads as without it.
TEST(RefusalReasons, ABlankLineWhereALayoutHasNoneIsNamed)
{
    std::string korogod = fixture("korogod/soma_axon_and_fork.txt");
    korogod.insert(korogod.find('\n') + 1, " \n");
    EXPECT_EQ(reasonFor(korogod),
              "its line 2 holds no data; without that line the file reads as Korogod, whose layout has no such line "
              "there");
    // A blank line that ends a file no format reads is no reason.
    EXPECT_EQ(reasonFor("a note\n\nof two lines\n"), "");
}

// A number typed wrong in a line a content test looks at, without which a format claims
// the file, is named with its line and what is wrong with it; one in a file no format
// would claim is no reason.
TEST(RefusalReasons, ANumberTypedWrongInAnEarlyLineIsNamed)
{
    const std::string letter = "is no number: a character no number holds (a letter O for a zero, a no-break space) "
                               "runs into it";
    const std::string minus = "is no number: it is written with the Unicode minus sign (U+2212) for \"-\"";
    const std::string swc = fixture("swc/zero_numbered.swc");
    const std::string ninds = fixture("ninds/soma_two_trees_1d.txt");
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"SWC root id with a letter O", replaced(swc, "0 1 0.0 0.0 0.0 5.0 -1", "0O 1 0.0 0.0 0.0 5.0 -1"),
         "its line 2: \"0O\" " + letter + "; with 0 there the file reads as SWC"},
        {"SWC root parent with a Unicode minus", replaced(swc, "5.0 -1", "5.0 \xE2\x88\x92" "1"),
         "its line 2: \"\xE2\x88\x92" "1\" " + minus + "; with -1 there the file reads as SWC"},
        {"SWC root parent with a sign and a Unicode minus", replaced(swc, "5.0 -1", "5.0 -\xE2\x88\x92" "1"),
         "its line 2: \"-\xE2\x88\x92" "1\" " + minus + "; with -1 there the file reads as SWC"},
        {"NINDS soma line with a no-break space", "0\xC2\xA0" + ninds.substr(1),
         "its line 1: \"0\xC2\xA0\" " + letter + "; with 0 there the file reads as NINDS1D"},
        {"a letter O in a note", "a note of 1O lines\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reasonFor(c.bytes), c.reason) << c.name;
}
