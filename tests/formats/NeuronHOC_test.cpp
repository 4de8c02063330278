/*
 * Checks the NEURON hoc reader, writer and content test in five groups: content recognition, the
 * script layout (styles 0 and 17), the sectioned ntscable layout (style 15), the styles that are
 * only written (16 and 18 to 22), and reading files from disk. The helpers in the anonymous
 * namespace bind the generic text helpers from the test support code to this format's validate,
 * import and export entry points. Most tests build their input from smallModel or from literal hoc
 * text, run it through these helpers and compare trees, sample counts or exact lines. Where
 * messages matter, a CapturingSink is created before the call it watches, and the test then checks
 * its prefixes or its whole message list in order.
 */
#include "formats/NeuronHOC.h"

#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Returns the validator's score for the text. In these tests 3 means the text is recognised as hoc
// and 0 means it is not.
int32_t validateText(const std::string& text)
{
    return test::validateText(validateNeuronHOC, text);
}

// Imports the text into the given model and returns whether the import succeeded. Whatever the
// model already holds is passed in as it stands, so tests can check whether the reader appends to
// the model or replaces it.
bool importText(const std::string& text, MorphologyData& model)
{
    return importFromText(importNeuronHOC, text, model);
}

// The options are taken by value, so setting the style here leaves the caller's options unchanged.
// The ok flag is checked inside, so a writer that fails shows up in whichever test called it,
// tagged with the style. The last argument bounds the output: 16 << 20 bytes is enough for every
// model here, while AFailedOutputAnswersFalse passes 16 to make each writer fail.
std::string exportStyle(const MorphologyData& model, int32_t style, ExportOptions options = ExportOptions())
{
    options.m_nStyle = style;
    bool ok = false;
    std::string text = exportToText(exportNeuronHOC, model, options, &ok, 16 << 20);
    EXPECT_TRUE(ok) << "style " << style;
    return text;
}

// Splits on '\n' with std::getline, which drops each newline. A final newline adds no empty last
// element, and a '\r' would stay on its line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// Only a whole line that matches exactly counts, so leading blanks in the expected text are part
// of the match.
bool hasLine(const std::string& text, const std::string& line)
{
    for (const std::string& each : linesOf(text))
        if (each == line)
            return true;
    return false;
}

// A soma of three samples and one dendrite tree whose root has two children; with
// axons, an axon tree of a root and one child.
MorphologyData smallModel(bool withAxon)
{
    // Every child's first sample repeats its parent's last sample, for example (10,0,0) for both
    // dendrite children, and the dendrite root starts at the soma's last sample (2,0,0).
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_samples = {point(0, 0, 0, 10), point(1, 0, 0, 12), point(2, 0, 0, 10)};
    // setRoot returns the root branch so that children can be hung from it. The same pattern
    // builds the axon below.
    Branch* root = model.addDendrite()->setRoot(branchOf({point(2, 0, 0, 2), point(10, 0, 0, 2)}));
    addChild(root, branchOf({point(10, 0, 0, 1.5f), point(15, 5, 0, 1)}));
    addChild(root, branchOf({point(10, 0, 0, 1.5f), point(15, -5, 1, 1)}));
    if (withAxon) {
        Branch* axon = model.addAxon()->setRoot(branchOf({point(0, 0, 0, 1), point(-10, 0, 0, 1)}));
        addChild(axon, branchOf({point(-10, 0, 0, 1), point(-20, -3, 0, 0.5f)}));
    }
    return model;
}

// Compares x, y, z and diameter of each paired sample within the tolerance; a tolerance of 0
// demands equal values. How trees and samples are paired is left to expectSameTreeSamples.
void expectSameTrees(const TreeList& a, const TreeList& b, float tolerance)
{
    expectSameTreeSamples(a, b, [tolerance](const Sample& p, const Sample& q, size_t) {
        EXPECT_NEAR(p.x, q.x, tolerance);
        EXPECT_NEAR(p.y, q.y, tolerance);
        EXPECT_NEAR(p.z, q.z, tolerance);
        EXPECT_NEAR(p.diameter, q.diameter, tolerance);
    });
}

} // namespace

// ---- Content test ----------------------------------------------------------------

TEST(NeuronHOCContentTest, AcceptsTheTwoLayoutsOnly)
{
    // The only difference between five and four is the block opener "soma {" on a fifth line,
    // which the cases below show the validator needs before it accepts the keyword layout.
    const std::string five = "create soma\ncreate dendrite[1]\naccess soma\nconnect dendrite[0](0), soma(0.5)\n"
                             "soma {\n";
    const std::string four = "create soma\ncreate dendrite[1]\naccess soma\nconnect dendrite[0](0), soma(0.5)\n";
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // Each case gives the expected score. Keyword matching ignores case, but an empty first line
    // or a foreign line among the first eight refuses the text, while anything after the eighth
    // line is ignored. The sectioned layout is recognised by its three titles in this order at
    // line starts, even after other lines. A title indented by one blank or out of order is
    // refused, and so is binary data.
    const Case cases[] = {
        {"empty input", "", 0},
        {"four keyword lines", four, 0},
        {"five keyword lines", five, 3},
        {"keywords ignore case", "CREATE SOMA\nCreate Dendrite[1]\nACCESS soma\nCONNECT x\nSoma {\n", 3},
        {"a first empty line", "\n" + five, 0},
        {"a foreign line among the first eight", four + "objref x\n" + "soma {\n", 0},
        {"a foreign line after the eighth", five + "   pt3dclear()\n   pt3dadd(1,2,3,4)\n   }\nanything\n", 3},
        {"the three titles in order", "x\nSOMA COORDINATES AND DIAMETERS:\nNEURITE COORDINATES AND DIAMETERS:\n"
                                      "y\nCONNECTIONS:\n", 3},
        {"connections before neurites", "SOMA COORDINATES AND DIAMETERS:\nCONNECTIONS:\n"
                                        "NEURITE COORDINATES AND DIAMETERS:\n", 0},
        {"a title not at the line start", " SOMA COORDINATES AND DIAMETERS:\nNEURITE COORDINATES AND DIAMETERS:\n"
                                          "CONNECTIONS:\n", 0},
        {"binary", std::string("\0\x01\xff\x80soma {\n", 10), 0},
    };
    // The case name is streamed into the failure message so a failing row can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(validateText(c.text), c.expected) << c.name;
}

// An input that counts the bytes taken from it by read(), which is how lines are read
// from any stream other than a plain memory one.
class CountingInput : public InputMem {
public:
    // Wraps the whole text as a memory input. Only the read override below differs from InputMem.
    explicit CountingInput(const std::string& text) : InputMem(text.data(), int32_t(text.size()), false) {}
    int32_t read(void* buffer, int32_t count) override
    {
        // Counts only what read() actually delivered; a zero or negative return adds nothing.
        const int32_t delivered = InputMem::read(buffer, count);
        m_nTaken += delivered > 0 ? delivered : 0;
        return delivered;
    }
    // Total bytes handed out through read(), inspected after validation.
    int64_t m_nTaken = 0;
};

// The content test runs over every file opened: a large file that is no hoc, all one
// line, is decided by its first bytes, not read whole.
TEST(NeuronHOCContentTest, ReadsOnlyTheFirstBytesOfALongForeignLine)
{
    // One mebibyte of 'x' with no newline, so a reader that looks for the end of the first line
    // would take all of it.
    const std::string text(1 << 20, 'x');
    CountingInput input(text);
    EXPECT_EQ(validateNeuronHOC(input, nullptr), 0);
    // The validator may consume at most 64 bytes of this input.
    EXPECT_LE(input.m_nTaken, 64);
}

// Styles 0, 15 and 17 are read back and recognised as this format by content alone;
// the written-only styles start with an empty line or a comment, which no format claims.
TEST(NeuronHOCContentTest, EveryStyleIsRecognisedAsItsLayoutOrNotAtAll)
{
    // Axons are included so that every style also writes its axon trees.
    const MorphologyData model = smallModel(true);
    for (int32_t style : {0, 15, 16, 17, 18, 19, 20, 21, 22}) {
        const std::string text = exportStyle(model, style);
        // Styles 0, 15 and 17 are the ones the reader takes back; every other listed style must
        // score 0 and be left unclaimed by detectFormat, which returns -1 then.
        const bool readable = style == 0 || style == 15 || style == 17;
        EXPECT_EQ(validateText(text), readable ? 3 : 0) << "style " << style;
        EXPECT_EQ(detectFormat(text.data(), text.size()), readable ? int32_t(FormatNeuronHOC) : -1) << "style " << style;
        // Every other built-in format is run on the same text and must not report it as
        // recognised, so no written style is mistaken for a different format.
        for (int32_t index = 0; index < builtInFormatCount; ++index) {
            if (index == int32_t(FormatNeuronHOC))
                continue;
            // A fresh input is made for each format because validation consumes the input it
            // reads.
            InputMem input(text.data(), int32_t(text.size()), false);
            ValidationOptions options;
            EXPECT_NE(validateBuiltInFormat(index, input, &options), formatRecognised)
                << "style " << style << " claimed by format " << index;
        }
    }
}

// ---- Script layout -----------------------------------------------------------------

TEST(NeuronHOCScript, WritesTheScriptLayout)
{
    // In the script layout, create lines give section counts, each tree root connects at its 0 end
    // to soma(0.5), and each child connects to its parent's 1 end. Sections are numbered in the
    // order dendrite[0] (root), [1], [2], as added, and coordinates are printed with six decimals.
    const std::string expected = "create soma\n"
                                 "create dendrite[3]\n"
                                 "create axon[2]\n"
                                 "access soma\n"
                                 "connect dendrite[0](0), soma(0.5)\n"
                                 "connect dendrite[1](0), dendrite[0](1)\n"
                                 "connect dendrite[2](0), dendrite[0](1)\n"
                                 "connect axon[0](0), soma(0.5)\n"
                                 "connect axon[1](0), axon[0](1)\n"
                                 "soma {\n"
                                 "   pt3dclear()\n"
                                 "   pt3dadd(0.000000,0.000000,0.000000,10.000000)\n"
                                 "   pt3dadd(1.000000,0.000000,0.000000,12.000000)\n"
                                 "   pt3dadd(2.000000,0.000000,0.000000,10.000000)\n"
                                 "   }\n"
                                 "dendrite[0] {\n"
                                 "   pt3dclear()\n"
                                 "   pt3dadd(2.000000,0.000000,0.000000,2.000000)\n"
                                 "   pt3dadd(10.000000,0.000000,0.000000,2.000000)\n"
                                 "   }\n"
                                 "dendrite[1] {\n"
                                 "   pt3dclear()\n"
                                 "   pt3dadd(10.000000,0.000000,0.000000,1.500000)\n"
                                 "   pt3dadd(15.000000,5.000000,0.000000,1.000000)\n"
                                 "   }\n"
                                 "dendrite[2] {\n"
                                 "   pt3dclear()\n"
                                 "   pt3dadd(10.000000,0.000000,0.000000,1.500000)\n"
                                 "   pt3dadd(15.000000,-5.000000,1.000000,1.000000)\n"
                                 "   }\n"
                                 "axon[0] {\n"
                                 "   pt3dclear()\n"
                                 "   pt3dadd(0.000000,0.000000,0.000000,1.000000)\n"
                                 "   pt3dadd(-10.000000,0.000000,0.000000,1.000000)\n"
                                 "   }\n"
                                 "axon[1] {\n"
                                 "   pt3dclear()\n"
                                 "   pt3dadd(-10.000000,0.000000,0.000000,1.000000)\n"
                                 "   pt3dadd(-20.000000,-3.000000,0.000000,0.500000)\n"
                                 "   }\n";
    const MorphologyData model = smallModel(true);
    // Style 0 is the default script. The loop below checks that unknown style numbers fall back to
    // the same text.
    EXPECT_EQ(exportStyle(model, 0), expected);
    // Style 17 and every number outside 15 to 22 write the same script.
    for (int32_t style : {17, 3, 14, 23, 28, -1, 1000})
        EXPECT_EQ(exportStyle(model, style), expected) << "style " << style;
}

// Each case round-trips one model through the script and compares trees exactly, to within 1e-6.
TEST(NeuronHOCScript, RoundTripsTreesAndFirstSoma)
{
    struct Case {
        const char* name;
        bool withAxon;
        bool withoutDendrites;
        int32_t style;
    };
    const Case cases[] = {
        {"dendrites and axons", true, false, 0},
        {"dendrites only, style 17", false, false, 17},
        {"axons only", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MorphologyData model = smallModel(c.withAxon);
        // With dendrites cleared only axons remain, so the reader must handle a script whose sole
        // array is axon.
        if (c.withoutDendrites)
            model.m_dendrites.clear();
        // A second soma is appended; the asserts below show that only the first soma, with its
        // three samples and middle diameter 12, comes back, read as a cylinder soma.
        model.appendSoma()->m_samples = {point(50, 50, 50, 3)};
        MorphologyData again;
        ASSERT_TRUE(importText(exportStyle(model, c.style), again));
        ASSERT_EQ(again.m_somas.size(), 1u);
        EXPECT_EQ(again.m_somas.front().m_nType, int32_t(SomaCylinder));
        ASSERT_EQ(again.m_somas.front().m_samples.size(), 3u);
        EXPECT_EQ(again.m_somas.front().m_samples[1].diameter, 12.0f);
        expectSameTrees(model.m_dendrites, again.m_dendrites, 1e-6f);
        expectSameTrees(model.m_axons, again.m_axons, 1e-6f);
    }
}

// A tree that holds the soma below one of its compartments (its far tip at the origin) is
// written from the soma on, as NEURON joins each tree's first section to the soma.
TEST(NeuronHOCScript, TheTreeThatHoldsTheSomaStartsAtTheSoma)
{
    // The first dendrite runs from the origin to (0,-120,0), the soma's first sample, so the soma
    // sits at its far tip. The second dendrite already starts at the soma's last sample.
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, -120, 0, 10), point(0, -140, 0, 10)};
    model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2), point(0, -60, 0, 2), point(0, -120, 0, 3)}));
    model.addDendrite()->setRoot(branchOf({point(0, -140, 0, 2), point(0, -170, 0, 2)}));
    MorphologyData again;
    ASSERT_TRUE(importText(exportStyle(model, 0), again));
    ASSERT_EQ(again.m_dendrites.size(), 2u);
    // The first tree comes back reversed, -120, -60, 0, so that it starts at the soma. The second
    // tree keeps its order.
    EXPECT_EQ(ysOf(again.m_dendrites.front().m_pRoot), (std::vector<float>{-120, -60, 0}));
    EXPECT_EQ(ysOf(again.m_dendrites.back().m_pRoot), (std::vector<float>{-140, -170}));
}

TEST(NeuronHOCScript, ModelsWithoutTreesOrSoma)
{
    // A soma alone is written without arrays and reads back; a point soma as the cylinder
    // NEURON is given for its sphere.
    MorphologyData somaOnly;
    // A single soma sample with diameter 4 is written as three points from x = 1 - 2 = -1 to x = 1
    // + 2 = 3. The result is a cylinder as long as it is wide, whose side area π·d·d equals the
    // surface of a sphere of diameter d.
    somaOnly.appendSoma()->m_samples = {point(1, 2, 3, 4)};
    const std::string somaText = exportStyle(somaOnly, 0);
    EXPECT_EQ(somaText, "create soma\naccess soma\nsoma {\n   pt3dclear()\n"
                        "   pt3dadd(-1.000000,2.000000,3.000000,4.000000)\n"
                        "   pt3dadd(1.000000,2.000000,3.000000,4.000000)\n"
                        "   pt3dadd(3.000000,2.000000,3.000000,4.000000)\n   }\n");
    // Without dendrite or axon arrays the script has no connect lines, and it is still scored as
    // hoc.
    EXPECT_EQ(validateText(somaText), 3);
    MorphologyData soma;
    ASSERT_TRUE(importText(somaText, soma));
    ASSERT_EQ(soma.m_somas.size(), 1u);
    EXPECT_EQ(soma.m_somas.front().m_nType, int32_t(SomaCylinder));
    ASSERT_EQ(soma.m_somas.front().m_samples.size(), 3u);
    EXPECT_EQ(soma.m_somas.front().m_samples[1].x, 1.0f);
    EXPECT_EQ(soma.m_somas.front().m_samples[1].diameter, 4.0f);
    // Exporting the read model again gives identical text: its three samples are written as they
    // are and are not widened a second time.
    EXPECT_EQ(exportStyle(soma, 0), somaText);
    EXPECT_TRUE(soma.m_dendrites.empty() && soma.m_axons.empty());

    // An empty model's script holds nothing to read.
    MorphologyData target;
    // The sink must exist before the import so that it captures the failure message.
    CapturingSink sink;
    // An empty model writes a script from which the reader gets nothing to build, so the import
    // fails with an "Import failure: " message.
    EXPECT_FALSE(importText(exportStyle(MorphologyData(), 0), target));
    EXPECT_TRUE(sink.hasPrefix("Import failure: "));

    // Without a soma the soma block is empty and reads back as a soma without samples.
    MorphologyData noSoma = smallModel(false);
    // With the soma gone, the dendrite tree still comes back exactly, and the empty soma block
    // yields one soma with no samples.
    noSoma.m_somas.clear();
    MorphologyData again;
    ASSERT_TRUE(importText(exportStyle(noSoma, 0), again));
    ASSERT_EQ(again.m_somas.size(), 1u);
    EXPECT_TRUE(again.m_somas.front().m_samples.empty());
    expectSameTrees(noSoma.m_dendrites, again.m_dendrites, 1e-6f);
}

// The script reader adds the file's neuron to what the target holds, and its point
// blocks go to the file's own sections.
TEST(NeuronHOCScript, ReadsIntoAModelThatHoldsANeuron)
{
    // The target starts with one soma and one dendrite and no axons. After the import it holds two
    // of each, so the file's neuron is appended rather than replacing the target.
    const MorphologyData model = smallModel(true);
    MorphologyData target = smallModel(false);
    ASSERT_TRUE(importText(exportStyle(model, 0), target));
    ASSERT_EQ(target.m_somas.size(), 2u);
    ASSERT_EQ(target.m_dendrites.size(), 2u);
    // The file's dendrite follows the target's own, which is why the comparison skips the first
    // tree.
    expectSameTrees(TreeList(std::next(target.m_dendrites.begin()), target.m_dendrites.end()),
                    model.m_dendrites, 1e-6f);
    expectSameTrees(target.m_axons, model.m_axons, 1e-6f);
    // The target's original dendrite must be unchanged, so it is compared with tolerance 0.
    expectSameTrees(TreeList(target.m_dendrites.begin(), std::next(target.m_dendrites.begin())),
                    smallModel(false).m_dendrites, 0.0f);
}

// Blocks are matched to sections by name where the name parses, by order otherwise.
TEST(NeuronHOCScript, MatchesPointBlocksByName)
{
    // The blocks appear out of order (dendrite[1] first, soma second), a blank line stands between
    // blocks, and the last pt3dadd has only three numbers.
    const std::string text = "create soma\n"
                             "create dendrite[2]\n"
                             "access soma\n"
                             "connect dendrite[0](0), soma(0.5)\n"
                             "connect dendrite[1](0), dendrite[0](1)\n"
                             "dendrite[1] {\n"
                             "   pt3dclear()\n"
                             "   pt3dadd(5, 6, 7, 1)\n"
                             "   }\n"
                             "soma {\n"
                             "   pt3dclear()\n"
                             "   pt3dadd(1,1,1,9)\n"
                             "   }\n"
                             "\n"
                             "dendrite[0] {\n"
                             "   pt3dclear()\n"
                             "   pt3dadd(0,0,0,2)\n"
                             "   pt3dadd(5,6,7)\n"
                             "   }\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    // Both dendrite sections form one tree: dendrite[1] connects to dendrite[0], so it becomes the
    // root's child.
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // dendrite[0]'s block, written last in the file, still fills the root with x 0 and 5, because
    // the block name decides where its points go.
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 5}));
    EXPECT_EQ(root->m_samples[1].diameter, 0.0f); // a missing fourth number reads 0
    ASSERT_NE(root->m_pFirstChild, nullptr);
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{5}));
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 1u);

    // Names that do not parse fall back to the order of the sections.
    std::string unnamed = text;
    // After these replacements the blocks read dendrite[one], dendrite[9] and section, in file
    // order.
    const std::pair<const char*, const char*> renames[] = {
        {"dendrite[1] {", "dendrite[one] {"}, {"dendrite[0] {", "section {"}, {"soma {", "dendrite[9] {"}};
    // Each find hits the only occurrence of its pattern; "soma {" appears only as the block
    // opener, never in the connect lines.
    for (const auto& [name, unparsed] : renames)
        unnamed.replace(unnamed.find(name), std::string(name).size(), unparsed);
    // Taken in creation order, the first block (x 5) fills the soma, the second (x 1) fills
    // dendrite[0], and the third (x 0, 5) fills dendrite[1], the root's child.
    MorphologyData inOrder;
    ASSERT_TRUE(importText(unnamed, inOrder));
    EXPECT_EQ(inOrder.m_somas.front().m_samples.front().x, 5.0f);
    EXPECT_EQ(xsOf(inOrder.m_dendrites.front().m_pRoot), (std::vector<float>{1}));
    EXPECT_EQ(xsOf(inOrder.m_dendrites.front().m_pRoot->m_pFirstChild), (std::vector<float>{0, 5}));
}

// The arguments of pt3dadd() in the notations hand-written scripts use: each reads as
// the text's double nearest value taken to float, the writers' plain decimals and
// every other notation alike.
TEST(NeuronHOCScript, ReadsPt3daddArgumentsInEveryNotation)
{
    // Each case places its arguments in the one pt3dadd of the dendrite block and names the sample
    // expected back.
    struct Case {
        const char* arguments;
        Sample expected;
    };
    // The cases cover blanks and tabs around fields, exponent, explicit plus, leading and trailing
    // dots, hexadecimal 0x10 read as 16, and a field that is not wholly a number read as 0 ("abc",
    // "1.5x"). They also cover -0 keeping its sign, empty fields skipped ("1,,2,,3,4" gives 1, 2,
    // 3, 4), missing fields read as 0, and a fifth field ignored.
    const Case cases[] = {
        {"1.25,-0.5,0,3", {1.25f, -0.5f, 0.0f, 3.0f}},
        {" 2 , -3 ,\t4,\t5 ", {2, -3, 4, 5}},
        {"1e2,+3,.5,5.", {100, 3, 0.5f, 5}},
        {"0x10,abc,1.5x,-0", {16, 0, 0, -0.0f}},
        {"1,,2,,3,4", {1, 2, 3, 4}},
        {"7,8", {7, 8, 0, 0}},
        {"9,10,11,12,13", {9, 10, 11, 12}},
        // Nearest double first, then the nearest float: this text lies just above the
        // midpoint of two floats, and its double on it, so it reads as the lower one.
        {"8.000004291534424,-8.000004291534424,0.1,-123.456",
         {8.000003814697266f, -8.000003814697266f, 0.1f, -123.456f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string text = std::string("create soma\ncreate dendrite[1]\naccess soma\n"
                                             "connect dendrite[0](0), soma(0.5)\n"
                                             "soma {\n   pt3dclear()\n   pt3dadd(0,0,0,1)\n   }\n"
                                             "dendrite[0] {\n   pt3dclear()\n   pt3dadd(") +
                                 c.arguments + ")\n   }\n";
        MorphologyData model;
        ASSERT_TRUE(importText(text, model));
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        const SampleVector& samples = model.m_dendrites.front().m_pRoot->m_samples;
        ASSERT_EQ(samples.size(), 1u);
        const Sample& read = samples.front();
        for (auto [got, wanted] : {std::pair{read.x, c.expected.x}, {read.y, c.expected.y}, {read.z, c.expected.z},
                                   {read.diameter, c.expected.diameter}}) {
            EXPECT_EQ(got, wanted);
            // EXPECT_EQ treats -0 and +0 as equal, so the sign bit is compared separately to catch
            // a lost negative zero.
            EXPECT_EQ(std::signbit(got), std::signbit(wanted));
        }
    }
}

TEST(NeuronHOCScript, RefusesOrReadsWhatItCan)
{
    // Shared pieces: three header lines declaring two dendrites, their two connect lines, and
    // point blocks for the soma and both dendrites, where dendrite[1] holds two samples.
    const std::string head = "create soma\ncreate dendrite[2]\naccess soma\n";
    const std::string connected = head + "connect dendrite[0](0), soma(0.5)\nconnect dendrite[1](0), dendrite[0](1)\n";
    const std::string somaBlock = "soma {\n   pt3dclear()\n   pt3dadd(1,2,3,4)\n   }\n";
    const std::string blocks = somaBlock + "dendrite[0] {\n   pt3dclear()\n   pt3dadd(0,0,0,1)\n   }\n" +
                               "dendrite[1] {\n   pt3dclear()\n   pt3dadd(0,0,0,1)\n   pt3dadd(5,0,0,1)\n   }\n";
    struct Case {
        const char* name;
        std::string text;
        bool imports;
        size_t branches;
        size_t samples;
        const char* message;
    };
    // Reading the cases: the first line must be "create soma" exactly, since two blanks refuse it.
    // Connect lines need the arrays declared, and a parent index outside the array fails. The
    // number of sections read follows the connect lines, not the declared count, so 2147483647
    // still gives 2 sections and 3 samples. A negative count leaves out that array, so only the
    // axon is read. Input that ends inside a block keeps the sections with a warning, input with
    // no point blocks after the connects fails, and a block for dendrite[2] is passed over with a
    // warning.
    const Case cases[] = {
        {"first line not create soma", "create  soma\ncreate dendrite[1]\naccess soma\nconnect dendrite[0](0), "
                                       "soma(0.5)\nsoma {\n", false, 0, 0, "Import failure: "},
        {"connect lines without arrays", "create soma\naccess soma\nconnect dendrite[0](0), soma(0.5)\nsoma {\n"
                                         "soma {\n", false, 0, 0,
         "Import failure: the hoc script connects dendrite sections it does not create"},
        {"unknown parent", head + "connect dendrite[0](0), soma(0.5)\nconnect dendrite[1](0), dendrite[7](1)\n",
         false, 0, 0, "Import failure: a connect line names an unknown parent"},
        {"huge declared count", "create soma\ncreate dendrite[2147483647]\naccess soma\n"
                                "connect dendrite[0](0), soma(0.5)\nconnect dendrite[1](0), soma(0.5)\n" + blocks,
         true, 2, 3, nullptr},
        {"negative declared count", "create soma\ncreate dendrite[-5]\ncreate axon[1]\naccess soma\n"
                                    "connect axon[0](0), soma(0.5)\n" + somaBlock +
                                    "axon[0] {\n   pt3dclear()\n   pt3dadd(1,1,1,1)\n   }\n",
         true, 1, 1, nullptr},
        {"input ends inside a block", connected + somaBlock + "dendrite[0] {\n   pt3dclear()\n   pt3dadd(1,2,3,4)",
         true, 2, 1, "Import warning: Sections without a point block (the hoc script ends first), read without "
                     "points: 1"},
        {"point blocks cut off", connected + somaBlock, false, 0, 0,
         "Import failure: the hoc script ends before the point blocks of its sections"},
        {"a block naming no section", connected + blocks + "dendrite[2] {\n   pt3dadd(9,9,9,9)\n   }\n", true, 2,
         3, "Import warning: Point blocks that fill no section, passed over: 1"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_EQ(importText(c.text, model), c.imports) << c.name;
        // Cases without a message must produce no message at all, not even a warning.
        if (c.message)
            EXPECT_TRUE(sink.hasPrefix(c.message)) << c.name;
        else
            EXPECT_TRUE(sink.m_messages.empty()) << c.name;
        size_t branches = 0;
        size_t samples = 0;
        // Counts branches and samples over dendrites and axons together.
        for (const TreeList* trees : {&model.m_dendrites, &model.m_axons})
            for (const Tree& tree : *trees)
                forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&](const Branch& branch) {
                    ++branches;
                    samples += branch.m_samples.size();
                });
        EXPECT_EQ(branches, c.branches) << c.name;
        EXPECT_EQ(samples, c.samples) << c.name;
    }
}

// ---- NTSCable-style layout -----------------------------------------------------------

TEST(NeuronHOCNtscable, WritesTheSectionedLayout)
{
    // For smallModel(false) the sectioned layout must contain these lines. There are 4 sections in
    // all (soma plus three dendrite sections), the first tree holds 3 sections, and the create
    // statement continues onto a dend1[3] line. Section 0 is the parent of sections 1 and 2.
    const std::string text = exportStyle(smallModel(false), 15);
    const std::vector<std::string> lines = linesOf(text);
    for (const char* line : {"      3 three-D points; 0 outline points numbered 1-0", "1 primary neurites",
                             "0 tree points translated to 4 segments (0 requested)", "No. points      0",
                             "No. trees       0", "nseg_cell = 4", "double sections_cell[1]", "sections_cell[0] = 3",
                             "nsec_cell = 4", "create    soma,\\", "          dend1[3]",
                             "    soma connect dend1[0] (0), 0.5", "    for i = 0,2 {", "    for i = 1,2 {",
                             "        dend1[fscan()] connect dend1[i] (0), fscan()", "    3",
                             "    0.00     0.00     0.00    10.00", "    1 2", "        0    1",
                             "    printf(\"You must re-read the entire geometry\\n\")",
                             "    i = fscan()", "    0"})
        EXPECT_TRUE(hasLine(text, line)) << line;
    // The output opens with a block comment before any hoc statement.
    EXPECT_EQ(lines.front(), "/*----------------------------------------------------------------");
    // Exactly two connection rows name section 0, one for each child of the root; a third would
    // mean a section was joined twice.
    size_t connections = 0;
    for (const std::string& line : lines)
        connections += line == "        0    1" ? 1 : 0;
    EXPECT_EQ(connections, 2u);
}

TEST(NeuronHOCNtscable, CreateStatementAndArraysStayValidHoc)
{
    // Two soma samples and no trees, so the create statement has nothing to continue to.
    MorphologyData somaOnly;
    somaOnly.appendSoma()->m_samples = {point(0, 0, 0, 5), point(0, 5, 0, 5)};
    const std::string text = exportStyle(somaOnly, 15);
    // With no tree array after it, the create line must not end in a continuation backslash.
    EXPECT_TRUE(hasLine(text, "create    soma"));
    EXPECT_FALSE(hasLine(text, "create    soma,\\"));
    // The sections array is still declared with one element although there are no trees, and the
    // primary branch count is written as 0.
    EXPECT_TRUE(hasLine(text, "double sections_cell[1]"));
    EXPECT_TRUE(hasLine(text, "primary_branches_cell = 0"));

    MorphologyData twoTrees = smallModel(false);
    // A copy of the first dendrite is added, so the create statement lists two arrays. Only the
    // last one ends without a backslash.
    twoTrees.m_dendrites.push_back(twoTrees.m_dendrites.front());
    const std::string two = exportStyle(twoTrees, 15);
    EXPECT_TRUE(hasLine(two, "          dend1[3],\\"));
    EXPECT_TRUE(hasLine(two, "          dend2[3]"));

    MorphologyData again;
    // Reading the soma-only text gives back its two soma samples and no dendrites.
    ASSERT_TRUE(importText(text, again));
    EXPECT_TRUE(again.m_dendrites.empty());
    ASSERT_EQ(again.m_somas.size(), 1u);
    EXPECT_EQ(again.m_somas.front().m_samples.size(), 2u);
}

// Wide numbers keep a blank between them and read back as written.
TEST(NeuronHOCNtscable, RoundTripsWithinTwoDecimals)
{
    MorphologyData model = smallModel(true);
    Branch* root = model.m_dendrites.front().m_pRoot;
    // Appending one far-off sample to the first child makes every field wider than the layout's
    // usual column.
    root->m_pFirstChild->m_samples.push_back(point(-12345.678f, -99999.5f, -10000.0f, 123456.0f));
    CapturingSink sink;
    const std::string text = exportStyle(model, 15);
    EXPECT_TRUE(sink.has("Export warning: the ntscable hoc layout holds no axons: axons are not written."));
    // Each value is printed with two decimals, for example -12345.678 as -12345.68, and the values
    // stay separated by a blank even though they overrun their columns.
    EXPECT_TRUE(hasLine(text, "-12345.68 -99999.50 -10000.00 123456.00"));
    MorphologyData again;
    ASSERT_TRUE(importText(text, again));
    ASSERT_EQ(again.m_somas.size(), 1u);
    EXPECT_EQ(again.m_somas.front().m_nType, int32_t(SomaCylinder));
    EXPECT_EQ(again.m_somas.front().m_samples.size(), 3u);
    // Two decimals allow up to 0.005 of rounding, so 0.006 covers it with room for float error.
    // Axons are left out of this layout, as the warning checked above says.
    expectSameTrees(model.m_dendrites, again.m_dendrites, 0.006f);
    EXPECT_TRUE(again.m_axons.empty());

    // Without a soma the file holds one default point, which NEURON gives no surface, as
    // the warning says.
    model.m_somas.clear();
    CapturingSink noSoma;
    MorphologyData defaulted;
    ASSERT_TRUE(importText(exportStyle(model, 15), defaulted));
    // The warning is checked on the sink made before the export, and the default point reads back
    // as one soma sample of diameter 1.
    EXPECT_TRUE(noSoma.has("Export warning: the model has no soma: the soma section is written as one point of "
                           "diameter 1 at the origin, which NEURON gives no length and no surface."));
    ASSERT_EQ(defaulted.m_somas.size(), 1u);
    ASSERT_EQ(defaulted.m_somas.front().m_samples.size(), 1u);
    EXPECT_EQ(defaulted.m_somas.front().m_samples.front().diameter, 1.0f);
}

TEST(NeuronHOCNtscable, ReaderStopsAtCountsTheInputDoesNotHold)
{
    // Header for one tree of two sections. The neurite block below holds two sections: the first
    // has two points, the second has one.
    const std::string head = "primary_branches_cell = 1\nnseg_cell = 3\nsections_cell[0] = 2\n"
                             "proc geometry() { local i, j\ngeometry()\n";
    const std::string neurites = "NEURITE COORDINATES AND DIAMETERS:\n\n    1 2\n 0 0 0 1\n 5 0 0 1\n\n"
                                 "    1 1\n 9 9 9 1\n\n\n\n";
    struct Case {
        const char* name;
        std::string text;
        bool imports;
        size_t somaSamples;
        size_t branches;
    };
    // Reading the cases: a soma count of 0 or below gives no soma samples; with no connection row
    // the second section is dropped, leaving 1 branch. A count larger than the input holds fails
    // the import. A connection naming parent 7 drops its section. A tree declared as 999999
    // sections reads only the sections the file holds. The "nsec_cell missing" and "huge tree
    // count" texts both fail.
    const Case cases[] = {
        {"complete", head + "SOMA COORDINATES AND DIAMETERS:\n\n    1\n 1 2 3 4\n\n\n" + neurites +
                         "CONNECTIONS:\n\n        0    1\n",
         true, 1, 2},
        {"soma count zero", head + "SOMA COORDINATES AND DIAMETERS:\n\n    0\n\n\n" + neurites + "CONNECTIONS:\n",
         true, 0, 1},
        {"soma count negative", head + "SOMA COORDINATES AND DIAMETERS:\n\n    -4\n\n\n" + neurites +
                                    "CONNECTIONS:\n\n        0    1\n",
         true, 0, 2},
        {"soma count past the end", head + "SOMA COORDINATES AND DIAMETERS:\n\n    2000000000\n 1 2 3 4\n", false,
         0, 0},
        {"point count past the end", head + "SOMA COORDINATES AND DIAMETERS:\n\n    0\n\n\n"
                                            "NEURITE COORDINATES AND DIAMETERS:\n\n    1 99999999\n 0 0 0 1\n",
         false, 0, 0},
        {"parent outside the tree", head + "SOMA COORDINATES AND DIAMETERS:\n\n    0\n\n\n" + neurites +
                                        "CONNECTIONS:\n\n        7    1\n",
         true, 0, 1},
        {"more sections declared than held", "primary_branches_cell = 2\nnseg_cell = 1000002\nsections_cell[0] = 2\n"
                                             "sections_cell[1] = 999999\n" + head.substr(head.find("proc")) +
                                             "SOMA COORDINATES AND DIAMETERS:\n\n    0\n\n\n" + neurites +
                                             "CONNECTIONS:\n\n        0    1\n\n        0    1\n",
         true, 0, 2},
        {"nsec_cell missing", "primary_branches_cell = 1\nnseg_cell = 5\nsections_cell[0] = 2\n" +
                                  head.substr(head.find("proc")) + "SOMA COORDINATES AND DIAMETERS:\n\n    0\n" +
                                  neurites + "CONNECTIONS:\n",
         false, 0, 0},
        {"huge tree count", "primary_branches_cell = 2147483647\nnseg_cell = 1\n" + head.substr(head.find("proc")) +
                                "SOMA COORDINATES AND DIAMETERS:\n\n    0\n" + neurites + "CONNECTIONS:\n",
         false, 0, 0},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_EQ(importText(c.text, model), c.imports) << c.name;
        // A failure message must appear exactly when the import fails, and never on success.
        EXPECT_EQ(sink.hasPrefix("Import failure: "), !c.imports) << c.name;
        size_t somaSamples = 0;
        for (const Soma& soma : model.m_somas)
            somaSamples += soma.m_samples.size();
        EXPECT_EQ(somaSamples, c.somaSamples) << c.name;
        size_t branches = 0;
        for (const Tree& tree : model.m_dendrites)
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&branches](const Branch&) { ++branches; });
        EXPECT_EQ(branches, c.branches) << c.name;
    }
}

// A connection that names its own section, a later one or none of the tree drops that
// section and those below it, and the import says how many.
TEST(NeuronHOCNtscable, SaysWhichSectionsItDrops)
{
    // One tree of four sections. Section 0 is the root, and each connection row below gives the
    // parent of sections 1, 2 and 3 in turn.
    const std::string head = "primary_branches_cell = 1\nnseg_cell = 5\nsections_cell[0] = 4\n"
                             "proc geometry() { local i, j\ngeometry()\n"
                             "SOMA COORDINATES AND DIAMETERS:\n\n    1\n 1 2 3 4\n\n\n"
                             "NEURITE COORDINATES AND DIAMETERS:\n\n"
                             "    1 2\n 0 0 0 1\n 5 0 0 1\n\n    1 2\n 5 0 0 1\n 9 0 0 1\n\n"
                             "    1 2\n 9 0 0 1\n 9 9 0 1\n\n    1 2\n 5 0 0 1\n 5 9 0 1\n\n\n\n"
                             "CONNECTIONS:\n\n";
    const std::string bad = "Import warning: Sections whose connection names no earlier section of their tree, "
                            "dropped: ";
    const std::string below = "Import warning: Sections below a dropped section, dropped with it: ";
    const std::string cut = "Import warning: Sections without a connection line (the hoc file ends first), dropped: ";
    struct Case {
        const char* name;
        const char* parents;
        size_t branches;
        std::vector<std::string> warnings;
    };
    // Traced: with 1, 1, 0, section 1 names itself and is dropped, section 2 hangs from it and
    // goes too, and section 3 stays under the root, so 2 branches remain. With 9 and -1, two
    // sections name nothing in range. With a single row, sections 2 and 3 have no row.
    const Case cases[] = {
        {"every parent earlier", "        0    1\n        1    1\n        0    1\n", 4, {}},
        {"a section names itself", "        1    1\n        1    1\n        0    1\n", 2, {bad + "1", below + "1"}},
        {"a section names a later one", "        3    1\n        1    1\n        0    1\n", 2,
         {bad + "1", below + "1"}},
        {"out of range", "        0    1\n        9    1\n       -1    1\n", 2, {bad + "2"}},
        {"connections cut off", "        0    1\n", 2, {cut + "2"}},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(head + c.parents, model)) << c.name;
        ASSERT_EQ(model.m_dendrites.size(), 1u) << c.name;
        size_t branches = 0;
        forEachBranch(static_cast<const Branch*>(model.m_dendrites.front().m_pRoot),
                      [&branches](const Branch&) { ++branches; });
        EXPECT_EQ(branches, c.branches) << c.name;
        // The message list must match exactly and in order, so an extra or reordered warning fails
        // the case.
        EXPECT_EQ(sink.m_messages, c.warnings) << c.name;
    }

    // Neither soma points nor sections: nothing to show.
    CapturingSink sink;
    MorphologyData model;
    // No soma points and no neurite sections leave nothing to build, so this import fails with its
    // own message.
    EXPECT_FALSE(importText("primary_branches_cell = 0\nnseg_cell = 1\nproc geometry() { local i, j\ngeometry()\n"
                            "SOMA COORDINATES AND DIAMETERS:\n\n    0\n\n\nNEURITE COORDINATES AND DIAMETERS:\n\n"
                            "CONNECTIONS:\n",
                            model));
    EXPECT_TRUE(sink.hasPrefix("Import failure: the hoc file holds neither soma points nor neurite sections"));
}

// The sectioned reader replaces the neuron the target holds, and only once it has read
// the whole file.
TEST(NeuronHOCNtscable, ReplacesTheTargetOnlyOnSuccess)
{
    // The file holds one soma and a dendrite tree, but no axons, since this layout writes none.
    const MorphologyData model = smallModel(false);
    const std::string text = exportStyle(model, 15);
    MorphologyData target = smallModel(true);
    target.m_sName = "kept";
    ASSERT_TRUE(importText(text, target));
    // The target's name survives the import, while its somas, trees and axons are replaced by the
    // file's, which is why the axons come out empty.
    EXPECT_TRUE(target.m_sName.equals("kept"));
    ASSERT_EQ(target.m_somas.size(), 1u);
    EXPECT_TRUE(target.m_axons.empty());
    expectSameTrees(target.m_dendrites, model.m_dendrites, 0.006f);

    CapturingSink sink;
    MorphologyData untouched = smallModel(true);
    // The text is cut just before the connections title, so the read fails. The asserts below show
    // the target still holds its own soma, axon and dendrites exactly.
    EXPECT_FALSE(importText(text.substr(0, text.find("CONNECTIONS:")), untouched));
    EXPECT_EQ(untouched.m_somas.size(), 1u);
    EXPECT_EQ(untouched.m_axons.size(), 1u);
    expectSameTrees(untouched.m_dendrites, smallModel(true).m_dendrites, 0.0f);
}

// ---- Written-only styles ---------------------------------------------------------------

TEST(NeuronHOCWriters, WriteTheirLayouts)
{
    const MorphologyData model = smallModel(true);
    struct Case {
        int32_t style;
        std::vector<std::string> lines;
    };
    // Each style lists lines that must appear somewhere in its output, in any order.
    const Case cases[] = {
        {16, {"{create somaA}", "{pt3dadd(0.000000, 0.000000, 0.000000, 10.000000)}", "{create axonA1_1}",
              "{somaA connect axonA1_1(0), 1.000000}", "{create dendA1_12}",
              "{dendA1_1 connect dendA1_12(0), 1.000000}", "{nseg = 1}", "{pt3dadd(15.00, -5.00, 1.00, 1.00)}"}},
        {18, {"proc celldef() {", "create soma, axon[2], dend[3]", "proc topol() { local i",
              "  connect axon(0), soma(0.5)", "  connect dend[2](0), dend(1)", "proc shape3d_1() {",
              "  dend[2]{pt3dclear()", "  pt3dadd(15.000000, -5.000000, 1.000000, 1.000000)", "  shape3d_1()",
              "access soma", "celldef()"}},
        {19, {"create soma, axon1[2], dend1[3]", "  connect dend1[1](0), dend1(1)", "  dend1[2]{pt3dclear()"}},
        {20, {"// from neuron.??? by ./Oz_neuron.pl on date", "strdef neuron_name", "neuron_name = \"neuron\"",
              "create dend1_12", "dend1_12 {", "  pt3dclear()", "  pt3dadd(15.0,-5.0,1.0,1.0)",
              "dend1_1 connect dend1_11(0),1", "dend1_1 connect dend1_12(0),1", "  pt3dadd(1.0000,0.0000,0.0000,12.0000)",
              "access soma", "connect dend1_1(0),1", "connect axon1_1(0),1"}},
        {21, {"// from neuron.??? by ./geometry_to_neuron.pl on date", "create axon1_11"}},
        {22, {"begintemplate Cell", "        create cable4", "        public cable4",
              "        // Adding Section: cable1, ID: 1 to cell",
              "            pt3dadd(10.0, 0.0, 0.0, 1.5)//proximal point of segment Seg0_cable1",
              "            pt3dadd(15.0, 5.0, 0.0, 1.0)//distal point of segment Seg1_cable1",
              "        // Parent section of cable3 is: none", "        connect cable4(0), cable3(1)",
              "endtemplate Cell", "// Cell Description: "}},
    };
    for (const Case& c : cases) {
        const std::string text = exportStyle(model, c.style);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(hasLine(text, line)) << "style " << c.style << ": " << line;
        // No style may write a carriage return; lines end in '\n' only.
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    // The OzNeuron script writes its soma before the trees, GeometryToNeuron after them.
    const std::string oz = exportStyle(model, 21);
    // Style 21 writes its soma's create line before the first tree's; style 20 writes it after the
    // axon sections.
    EXPECT_LT(oz.find("create soma"), oz.find("create dend1_1"));
    const std::string g2n = exportStyle(model, 20);
    EXPECT_GT(g2n.find("create soma"), g2n.find("create axon1_11"));
    // Create and pt3dclear lines stand bare: no brace closes what no line opened.
    EXPECT_EQ(g2n.find("create dend1_1}"), std::string::npos);
    EXPECT_EQ(g2n.find("pt3dclear()}"), std::string::npos);
}

// Counts lines that match exactly, on the same terms as hasLine.
size_t countLines(const std::string& text, const std::string& line)
{
    size_t count = 0;
    for (const std::string& each : linesOf(text))
        count += each == line ? 1 : 0;
    return count;
}

// NEURON compiles a procedure, or a point block at the top level, only up to about
// 4,000 pt3dadd() calls or connect statements: longer runs go into several blocks or
// procedures, which the readers take back as one section or one neuron.
TEST(NeuronHOCWriters, RunsTooLongForNEURONGoIntoPieces)
{
    // A section of negative numbers (more code each) too long for one block, and a
    // child just short of that.
    MorphologyData longSections = smallModel(false);
    // Replaces the first dendrite's root with this 4000-sample section and hangs the 4000-sample
    // positive section below it.
    BranchData negative;
    for (int i = 0; i < 4000; ++i)
        negative.m_samples.push_back(point(-float(i), 1, 1, 1));
    BranchData positive;
    for (int i = 0; i < 4000; ++i)
        positive.m_samples.push_back(point(float(i), 1, 1, 1));
    Branch* root = longSections.m_dendrites.front().setRoot(negative);
    addChild(root, positive);
    const std::string script = exportStyle(longSections, 0);
    // The root is split over at least two blocks, while the child stays in one.
    EXPECT_GE(countLines(script, "dendrite[0] {"), 2u);
    EXPECT_EQ(countLines(script, "dendrite[1] {"), 1u);
    // Only 3 pt3dclear calls appear, one each for the soma, dendrite[0] and dendrite[1], so later
    // blocks of a split section add to its points rather than clearing them. The exact comparison
    // below confirms the reader joins them back.
    EXPECT_EQ(countLines(script, "   pt3dclear()"), 3u);
    MorphologyData again;
    ASSERT_TRUE(importText(script, again));
    expectSameTrees(longSections.m_dendrites, again.m_dendrites, 0.0f);
    // Style 20 splits the long root section the same way under its own section names.
    const std::string geometry = exportStyle(longSections, 20);
    EXPECT_GE(countLines(geometry, "dend1_1 {"), 2u);
    EXPECT_EQ(countLines(geometry, "dend1_11 {"), 1u);

    // 600 trees of seven sections: more connect statements than one topol() takes and
    // more trees than one geometry() procedure does.
    MorphologyData manyTrees;
    manyTrees.appendSoma()->m_samples = {point(0, 0, 0, 10)};
    // Each tree is a root with six children, so 600 trees make 4200 sections and as many connect
    // statements.
    for (int t = 0; t < 600; ++t) {
        Branch* tree = manyTrees.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(float(t), 1, 0, 1)}));
        for (int c = 0; c < 6; ++c)
            addChild(tree, branchOf({point(float(t), 1, 0, 1), point(float(t), 2, float(c), 1)}));
    }
    const std::string ntscable = exportStyle(manyTrees, 15);
    // The sectioned layout moves part of its trees into geometry_1, called from the main
    // procedure, and reads them all back exactly.
    EXPECT_TRUE(hasLine(ntscable, "proc geometry_1() { local i, j"));
    EXPECT_TRUE(hasLine(ntscable, "    geometry_1()"));
    MorphologyData trees;
    ASSERT_TRUE(importText(ntscable, trees));
    expectSameTrees(manyTrees.m_dendrites, trees.m_dendrites, 0.0f);
    // Both topology styles split their connect statements so that topol_1 exists and topol_2 is
    // called.
    for (int32_t style : {18, 19}) {
        const std::string topology = exportStyle(manyTrees, style);
        EXPECT_TRUE(hasLine(topology, "proc topol_1() {")) << style;
        EXPECT_TRUE(hasLine(topology, "  topol_2()")) << style;
    }
    // The cell template does the same split, indented inside the template.
    const std::string cellTemplate = exportStyle(manyTrees, 22);
    EXPECT_TRUE(hasLine(cellTemplate, "    proc topol_1() {"));
    EXPECT_TRUE(hasLine(cellTemplate, "        topol_2()"));
}

TEST(NeuronHOCWriters, TopologySplitsShapeProceduresEvery200Points)
{
    MorphologyData model;
    BranchData first;
    // 250 root points plus 200 child points make 450 points. Split every 200, they fill shape3d_1,
    // shape3d_2 and shape3d_3, and the asserts check there is no shape3d_4.
    for (int i = 0; i < 250; ++i)
        first.m_samples.push_back(point(float(i), 0, 0, 1));
    BranchData second;
    for (int i = 0; i < 200; ++i)
        second.m_samples.push_back(point(0, float(i), 0, 1));
    addChild(model.addDendrite()->setRoot(first), second);
    const std::string text = exportStyle(model, 18);
    // The bare "  dend{" line reopens the root section in a later procedure without pt3dclear. The
    // model has no soma, so no soma block is written.
    for (const char* line : {"proc shape3d_1() {", "proc shape3d_2() {", "proc shape3d_3() {", "  dend{",
                             "  dend[1]{pt3dclear()", "  shape3d_3()"})
        EXPECT_TRUE(hasLine(text, line)) << line;
    EXPECT_FALSE(hasLine(text, "proc shape3d_4() {"));
    EXPECT_EQ(text.find("soma{"), std::string::npos);
}

// Many children and deep trees keep names unique and within NEURON's limit.
TEST(NeuronHOCWriters, PositionalNamesStayUniqueAndShort)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    std::vector<Branch*> children;
    // Twelve children take their positional numbers into two digits, and grandchildren under the
    // 1st and 11th children add names that could collide with them.
    for (int i = 0; i < 12; ++i)
        children.push_back(addChild(root, branchOf({point(1, 0, 0, 1), point(2, float(i), 0, 1)})));
    addChild(children[0], branchOf({point(2, 0, 0, 1), point(3, 0, 0, 1)}));
    addChild(children[10], branchOf({point(2, 0, 0, 1), point(3, 0, 0, 1)}));
    for (int style : {16, 20}) {
        CapturingSink sink;
        const std::string text = exportStyle(model, style);
        std::set<std::string> created;
        size_t creates = 0;
        // Each create statement yields one name: style 20 writes "create name", and style 16
        // writes "{create name}", whose closing brace is cut off.
        for (const std::string& line : linesOf(text)) {
            std::string name;
            if (line.rfind("create ", 0) == 0)
                name = line.substr(7);
            else if (line.rfind("{create ", 0) == 0)
                name = line.substr(8, line.size() - 9);
            else
                continue;
            ++creates;
            created.insert(name);
        }
        // A create count equal to the set size means no name repeats. The 16 names are the 15
        // sections plus the soma section each of these styles creates.
        EXPECT_EQ(creates, created.size()) << "style " << style;
        EXPECT_EQ(created.size(), 16u) << "style " << style;
        const std::string prefix = style == 16 ? "dendA1_1" : "dend1_1";
        // These four names must each occur exactly once.
        for (const std::string& name : {prefix + "_10_", prefix + "_11_1", prefix + "11", prefix + "9"})
            EXPECT_EQ(created.count(name), 1u) << name;
        EXPECT_FALSE(sink.hasPrefix("Export warning: section names"));
    }

    // A chain deeper than the name limit allows is numbered, with a warning.
    Branch* deep = children[1];
    for (int i = 0; i < 300; ++i)
        deep = addChild(deep, branchOf({point(2, 0, 0, 1), point(3, float(i), 0, 1)}));
    CapturingSink sink;
    const std::string text = exportStyle(model, 21);
    EXPECT_TRUE(sink.hasPrefix("Export warning: section names would pass NEURON's length limit"));
    std::set<std::string> names;
    size_t creates = 0;
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("create ", 0) != 0)
            continue;
        ++creates;
        names.insert(line.substr(7));
        EXPECT_LE(line.size() - 7, 250u);
    }
    // 316 create lines are the 315 sections plus the soma. Every name stays within 250 characters
    // and all are distinct.
    EXPECT_EQ(creates, 316u);
    EXPECT_EQ(names.size(), creates);
    EXPECT_EQ(names.count("dend1_1n314"), 1u);
}

TEST(NeuronHOCWriters, TemplateNamesAndCommentsAreSanitised)
{
    const MorphologyData model = smallModel(false);
    struct Case {
        const char* cellName;
        const char* identifier;
    };
    // The cases show the sanitising rules. An empty name becomes Cell. Blanks, newlines and
    // parentheses each become '_', so "a b\nquit()" turns into "a_b_quit__". A leading digit gets
    // a C in front, a hoc keyword gets "_cell" appended, and each byte of a non-ASCII character
    // becomes its own '_'.
    const Case cases[] = {
        {"", "Cell"},
        {"pyramid_3", "pyramid_3"},
        {"a b\nquit()", "a_b_quit__"},
        {"3cell", "C3cell"},
        {"proc", "proc_cell"},
        {"caf\xc3\xa9", "caf__"},
    };
    for (const Case& c : cases) {
        ExportOptions options;
        options.m_sCellName = c.cellName;
        const std::string text = exportStyle(model, 22, options);
        EXPECT_TRUE(hasLine(text, std::string("begintemplate ") + c.identifier)) << c.identifier;
        EXPECT_TRUE(hasLine(text, std::string("endtemplate ") + c.identifier)) << c.identifier;
        EXPECT_TRUE(hasLine(text, std::string("// Cell name: ") + c.identifier)) << c.identifier;
    }
    // Creator and comment text carry line breaks and a backslash, to check that neither can start
    // a line of its own in the hoc output.
    ExportOptions options;
    options.m_bWriteCreator = true;
    options.m_sProgramName = "Quillmere\r\nquit()";
    options.m_sProgramVersion = "0.4.0";
    options.m_bWriteComment = true;
    options.m_sComment = "line one\nquit()\\";
    const std::string text = exportStyle(model, 22, options);
    // The CR LF is removed from the program name rather than replaced, and the comment loses its
    // newline and its backslash.
    EXPECT_TRUE(hasLine(text, "// This file generated by Quillmerequit()(0.4.0)"));
    EXPECT_TRUE(hasLine(text, "// line onequit()"));
    // No line may consist of the embedded quit() text alone.
    for (const std::string& line : linesOf(text))
        EXPECT_NE(line, "quit()");
}

TEST(NeuronHOCWriters, WarnAboutTheSomaNEURONWillSee)
{
    enum SomaKind { NoSoma, OnePoint, TwoAtOnePoint, Chain, Outline, TwoChains };
    struct Case {
        const char* name;
        SomaKind soma;
        int32_t style;
        std::vector<std::string> warnings; // every export message, in order
    };
    // Both warnings are checked word for word.
    const std::string outlineWarning = "Export warning: hoc holds no soma outline: the outline's 8 points are "
                                       "written as 21 points along its long axis, with its widths as diameters.";
    const std::string noPoints =
        "Export warning: this hoc layout writes no soma points: NEURON will give the soma its default geometry.";
    // The figures in these messages follow from the geometry: the default cylinder has side area π
    // · 500 · 100 = 157079.6 um^2, and the collapsed soma of diameter 5 becomes a sphere of
    // surface π · 5² = 78.54 um^2.
    const Case cases[] = {
        {"no soma, script", NoSoma, 0,
         {"Export warning: the model has no soma: NEURON will give the soma section its default geometry, a "
          "cylinder 100 um long and 500 um wide: its surface goes from 0.00 to 157079.6 um^2."}},
        {"no soma, slsr", NoSoma, 16,
         {"Export warning: the model has no soma: NEURON will give the soma section its default geometry, a "
          "cylinder 100 um long and 500 um wide: its surface goes from 0.00 to 157079.6 um^2."}},
        {"no soma, ntscable", NoSoma, 15,
         {"Export warning: the model has no soma: the soma section is written as one point of diameter 1 at the "
          "origin, which NEURON gives no length and no surface."}},
        {"one sample, script", OnePoint, 0, {}},
        {"two samples at one point, GeometryToNeuron", TwoAtOnePoint, 20,
         {"Export warning: hoc soma: the soma's 2 samples stand at one point and are written as a sphere of "
          "diameter 5.00 (surface 78.54 um^2), where a chain of them has no surface (0.00 in NEURON)."}},
        {"one sample, OzNeuron", OnePoint, 21, {}},
        {"an outline, script", Outline, 0, {outlineWarning}},
        {"an outline, ntscable", Outline, 15, {outlineWarning}},
        {"an outline, GeometryToNeuron", Outline, 20, {outlineWarning}},
        {"a soma of three samples", Chain, 0, {}},
        {"two somas, script", TwoChains, 0, {"Export warning: hoc holds one soma: 1 further soma is not written."}},
        {"topology writes no soma points", Chain, 18, {noPoints}},
        {"topology, two somas", TwoChains, 19,
         {noPoints, "Export warning: hoc holds one soma: 1 further soma is not written."}},
        {"template writes no soma", Chain, 22, {"Export warning: this hoc layout holds no soma: 1 soma is not written."}},
        {"template, two somas", TwoChains, 22,
         {"Export warning: this hoc layout holds no soma: 2 somas are not written."}},
        {"template, no soma", NoSoma, 22, {}},
        {"topology, no soma", NoSoma, 18,
         {"Export warning: the model has no soma: NEURON will give the soma section its default geometry, a "
          "cylinder 100 um long and 500 um wide: its surface goes from 0.00 to 157079.6 um^2."}},
    };
    for (const Case& c : cases) {
        MorphologyData model = smallModel(false);
        model.m_somas.clear();
        if (c.soma != NoSoma) {
            Soma& soma = *model.appendSoma();
            // A single soma sample for OnePoint, two for TwoAtOnePoint, and three otherwise. The
            // outline case then replaces its three samples with eight contour points.
            const int count = c.soma == OnePoint ? 1 : c.soma == TwoAtOnePoint ? 2 : 3;
            for (int i = 0; i < count; ++i)
                soma.m_samples.push_back(point(c.soma == TwoAtOnePoint ? 0.0f : float(i), 0, 0, 5));
            if (c.soma == Outline) {
                soma.m_nType = SomaClosedContour;
                soma.m_samples = {point(-6, 0, 0, 0), point(-4, -3, 0, 0), point(0, -4, 0, 0), point(4, -3, 0, 0),
                                  point(6, 0, 0, 0),  point(4, 3, 0, 0),   point(0, 4, 0, 0),  point(-4, 3, 0, 0)};
            }
            // The soma is copied, so TwoChains gives two identical somas.
            if (c.soma == TwoChains)
                model.m_somas.push_back(model.m_somas.front());
        }
        CapturingSink sink;
        const std::string text = exportStyle(model, c.style);
        // The whole message list is compared, so a case with no warnings expects the export to say
        // nothing.
        EXPECT_EQ(sink.m_messages, c.warnings) << c.name;
    }
}

TEST(NeuronHOCWriters, AFailedOutputAnswersFalse)
{
    const MorphologyData model = smallModel(true);
    // With output limited to 16 bytes, every listed style must report failure through ok, which
    // starts as true so that a writer which never sets it would also fail the check.
    for (int32_t style : {0, 15, 16, 18, 19, 20, 21, 22}) {
        ExportOptions options;
        options.m_nStyle = style;
        bool ok = true;
        exportToText(exportNeuronHOC, model, options, &ok, 16);
        EXPECT_FALSE(ok) << "style " << style;
    }
}

// ---- Files by name -------------------------------------------------------------------------

TEST(NeuronHOCFiles, ReadsBothLayoutsFromFiles)
{
    // The data folder comes from the QUILLMERE_TEST_DATA_DIR definition given at build time.
    const std::string folder = std::string(QUILLMERE_TEST_DATA_DIR) + "/hoc/";
    struct Case {
        const char* file;
        size_t axons;
    };
    // Both files describe the same neuron; only the script file holds an axon.
    const Case cases[] = {{"script_two_dendrites_one_axon.hoc", 1}, {"ntscable_two_dendrites.hoc", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MorphologyData model;
        ASSERT_TRUE(importNeuronHOCFromFile((folder + c.file).c_str(), model, nullptr));
        ASSERT_EQ(model.m_somas.size(), 1u);
        EXPECT_EQ(model.m_somas.front().m_samples.size(), 3u);
        ASSERT_EQ(model.m_dendrites.size(), 2u);
        const Branch* root = model.m_dendrites.front().m_pRoot;
        // Both layouts must give the same tree shape: the first dendrite's root has two children,
        // and the second dendrite is a root alone.
        EXPECT_EQ(root->childCount(), 2u);
        EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{0, -5, -8}));
        EXPECT_EQ(ysOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{20, 28}));
        EXPECT_EQ(model.m_dendrites.back().m_pRoot->childCount(), 0u);
        EXPECT_EQ(model.m_axons.size(), c.axons);
    }
    CapturingSink sink;
    MorphologyData model;
    // A file that does not exist fails the import and reports an "Import failure: " message.
    EXPECT_FALSE(importNeuronHOCFromFile((folder + "absent.hoc").c_str(), model, nullptr));
    EXPECT_TRUE(sink.hasPrefix("Import failure: "));
}
