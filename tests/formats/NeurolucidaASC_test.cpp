/*
 * Tests the Neurolucida ASC content test, reader and writer on inline texts and on fixture files.
 * Small helpers wrap the validate, import and export entry points over in-memory text, and flatten
 * turns a branch tree into a pre-order list with depths so that expectSameTrees can compare two
 * models branch by branch within a tolerance. Reader tests feed ASC text and check the somas,
 * trees, markers and spines it yields, plus the messages recorded by a CapturingSink alive during
 * the call. Writer tests build models directly, compare exact output lines for the default style,
 * and read every export back. The last group reads the fixtures in the test data folder's asc
 * directory.
 */
#include "formats/NeurolucidaASC.h"

#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

// Returns the content test's score for the text; the tests treat 3 as recognised and 0 as not ASC.
int32_t validate(const std::string& text)
{
    return validateText(validateNeurolucidaASC, text);
}

// Options default to null, so most reader tests run with the reader's default behaviour; the
// result is the reader's success flag.
bool importText(const std::string& text, MorphologyData& model, const ImportOptions* options = nullptr)
{
    return importFromText(importNeurolucidaASC, text, model, options);
}

// Exports into a buffer capped at 4 MiB; when result is given it receives the exporter's success
// flag, which is how the failure test tells a too-small output from a good one.
std::string exportText(const MorphologyData& model, const ExportOptions& options, bool* result = nullptr)
{
    return exportToText(exportNeurolucidaASC, model, options, result, 4 * 1024 * 1024);
}

// std::getline drops each '\n', so a trailing newline adds no empty last line and the exact-line
// comparisons below match the writer's output line for line; a '\r' before the newline would stay
// in the line.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line))
        result.push_back(line);
    return result;
}

// EXPECT_FLOAT_EQ allows only a few units in the last place, so this suits values read straight
// from text; round trips through the writer's two decimals go through expectSameTrees with a
// tolerance instead.
void expectSample(const Sample& sample, float x, float y, float z, float diameter)
{
    EXPECT_FLOAT_EQ(sample.x, x);
    EXPECT_FLOAT_EQ(sample.y, y);
    EXPECT_FLOAT_EQ(sample.z, z);
    EXPECT_FLOAT_EQ(sample.diameter, diameter);
}

// The branches of a tree in pre-order: depth and samples of each.
struct FlatBranch {
    // 0 for the root, one more for each level of children below it.
    int32_t depth;
    SampleVector samples;
    int32_t endingType;
};

// Walks with an explicit stack, so deep trees do not deepen the call stack. Children are pushed in
// reverse so the first child is popped first, giving pre-order with first child first: a root R
// with children A and B, where A has child C, gives R(0), A(1), C(2), B(1).
std::vector<FlatBranch> flatten(const Branch* root)
{
    std::vector<FlatBranch> result;
    // Each entry pairs a branch with its depth, since the depth cannot be recovered once the
    // branch is popped.
    std::vector<std::pair<const Branch*, int32_t>> pending;
    if (root)
        pending.push_back({root, 0});
    while (!pending.empty()) {
        auto [branch, depth] = pending.back();
        pending.pop_back();
        result.push_back({depth, branch->m_samples, branch->m_nEndingType});
        // Siblings form a forward-only linked list, so they are gathered into a vector before they
        // can be pushed in reverse.
        std::vector<const Branch*> children;
        for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling)
            children.push_back(child);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back({*it, depth + 1});
    }
    return result;
}

// Same shape and samples, within the given tolerance per coordinate.
void expectSameTrees(const TreeList& a, const TreeList& b, float tolerance)
{
    // ASSERT inside a void helper returns only from this helper; the calling test carries on with
    // its next checks.
    ASSERT_EQ(a.size(), b.size());
    auto ib = b.begin();
    for (const Tree& tree : a) {
        EXPECT_EQ(tree.m_nType, ib->m_nType);
        // Comparing the flattened lists checks the shape through the depth sequence as well as the
        // order of branches.
        std::vector<FlatBranch> fa = flatten(tree.m_pRoot);
        std::vector<FlatBranch> fb = flatten(ib->m_pRoot);
        ASSERT_EQ(fa.size(), fb.size());
        for (size_t i = 0; i < fa.size(); ++i) {
            // A depth mismatch at the same position shows a different shape even when the branch
            // counts agree.
            EXPECT_EQ(fa[i].depth, fb[i].depth);
            // ASSERT here keeps the per-sample indexing below inside both vectors.
            ASSERT_EQ(fa[i].samples.size(), fb[i].samples.size()) << "branch " << i;
            for (size_t s = 0; s < fa[i].samples.size(); ++s) {
                EXPECT_NEAR(fa[i].samples[s].x, fb[i].samples[s].x, tolerance);
                EXPECT_NEAR(fa[i].samples[s].y, fb[i].samples[s].y, tolerance);
                EXPECT_NEAR(fa[i].samples[s].z, fb[i].samples[s].z, tolerance);
                EXPECT_NEAR(fa[i].samples[s].diameter, fb[i].samples[s].diameter, tolerance);
            }
        }
        ++ib;
    }
}

// Counts markers across every name, as opposed to the number of names the map holds.
size_t markerTotal(const MarkerMap& markers)
{
    size_t count = 0;
    for (const auto& entry : markers)
        count += entry.second.size();
    return count;
}

// ---------------------------------------------------------------------------
// Content test

TEST(NeurolucidaASCContentTest, RecognisesHeadersAndFirstBlocks)
{
    // expected is the content-test score the text must get: 3 for ASC, 0 for anything else.
    struct Case {
        const char* text;
        int32_t expected;
    };
    // The cases show that the first word inside an opening parenthesis decides: a known block or a
    // quoted name gives 3, while an unknown word such as Banana, a bare parenthesis, or a quoted
    // name with no parenthesis before it gives 0. Files of comments only also give 0, whatever the
    // comment says.
    const Case cases[] = {
        {";\tV3 text file written for MicroBrightField products.\n(Sections)\n", 3},
        {"; written by nmpml translation system\n\n( (Color Red)\n", 3},
        {"; Written by XMODEL translation system\n", 3},
        {"( (COLOR White)  ; [10,1]\n  (Dendrite)\n", 3},
        {"( (color White)\n", 3},
        // Files that start straight with a block, or after other comments.
        {"(\"CellBody\"\n  (Color Red)\n", 3},
        {"; my own notes\n\n(\"pia\"\n  (Closed)\n", 3},
        {"; a\r\n; b\r\n(ImageCoords)\r\n", 3},
        {"\n\n(Sections S1 \"x.DAT\" 0 0 0)\n", 3},
        {"(SSM2 1)\n", 3},
        {"(  \"Soma\"\n", 3},
        {"((Dendrite)\n", 3},
        {"(FilledCircle\n  (Name \"x\")\n", 3},
        {"( ; a tree\n\n  (Dendrite)\n", 3},
        {"(\n  \"CellBody\"\n", 3},
        {"(\n  Banana\n", 0},
        {"(\n", 0},
        // Not ASC.
        {"", 0},
        {"; only a comment\n", 0},
        {"; a comment\n\n\n", 0},
        {"1 1 0 0 0 1 -1\n", 0},
        {"(Banana 1 2)\n", 0},
        {"version 3\nfile id: x\nMAX:(1, 2, 3)\nMIN:(0, 0, 0)\n", 0},
        {"[10,41]  (1.00, 2.00, 3.00)  0.50\n", 0},
        {"<?xml version=\"1.0\"?>\n<mbf>\n", 0},
        {"  \"CellBody\"\n", 0},
    };
    // The text is streamed with a failing check so the case can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(validate(c.text), c.expected) << c.text;
}

// No fixture of another format in the project is taken for ASC.
TEST(NeurolucidaASCContentTest, ClaimsNoOtherFormatsFixture)
{
    // Walks the whole test data tree with an explicit stack of folders, validating every file not
    // named as ASC, so a new fixture of any other format is checked without being listed here.
    const std::string root = QUILLMERE_TEST_DATA_DIR;
    std::vector<std::string> folders{root};
    int32_t checked = 0;
    while (!folders.empty()) {
        std::string folder = folders.back();
        folders.pop_back();
        DIR* dir = opendir(folder.c_str());
        // A folder that cannot be opened is passed over instead of failing the test.
        if (!dir)
            continue;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "/" + name;
            struct stat info {};
            // An entry stat cannot describe is skipped, since it can be told neither as file nor
            // as folder.
            if (stat(path.c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                // Only the asc folder directly under the root is left out; a folder of that name
                // deeper in the tree is still walked.
                if (!(folder == root && name == "asc"))
                    folders.push_back(path);
                continue;
            }
            // Files named as ASC are ASC wherever they lie.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".asc") == 0)
                continue;
            // Each file's whole content goes through the content test; any score other than 0
            // names the path in the failure.
            EXPECT_EQ(validate(readFile(path)), 0) << path;
            ++checked;
        }
        closedir(dir);
    }
    // Records how many files were checked in the test output; no lower bound is asserted, so an
    // empty data folder still passes.
    RecordProperty("checked", checked);
}

TEST(NeurolucidaASCContentTest, OwnFixturesAreRecognisedAsASC)
{
    // Both fixtures must score 3 on their own before the format table is consulted.
    for (const char* name : {"two_children_spines_markers.asc", "contours_and_markers.asc"}) {
        std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/asc/" + name);
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(validate(text), 3) << name;
        // When the table lacks this format's content test, the skip returns from the test right
        // after the first fixture's validation.
        if (!hasBuiltInContentTest(FormatNeurolucidaASC))
            GTEST_SKIP() << "the format table does not reach the ASC content test yet";
        EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatNeurolucidaASC)) << name;
    }
}

// ---------------------------------------------------------------------------
// Reader

TEST(NeurolucidaASCReader, EmptyInputGivesEmptyNeuron)
{
    // Empty input is not an error: it gives a model with no somas and no trees.
    MorphologyData model;
    EXPECT_TRUE(importText("", model));
    EXPECT_TRUE(model.m_somas.empty());
    EXPECT_TRUE(model.m_dendrites.empty());
    // A file of comments and blank lines also reads successfully, into the same model.
    EXPECT_TRUE(importText("; only a comment\n\n", model));
}

TEST(NeurolucidaASCReader, TreeWithTwoChildrenAndEndings)
{
    MorphologyData model;
    // Created before the import so it records the reader's messages; the empty check below shows a
    // well-formed tree raises no warning at all.
    CapturingSink sink;
    // Each child begins with a copy of its parent's last sample, so both children below have the
    // fork point (10, 0, 0, 2) as their first sample even though the text gives only their ends.
    ASSERT_TRUE(importText("( (Color Green) (Dendrite) ( 0 0 0 2) ( 10 0 0 2) ( ( 20 5 0 1) Normal | ( 20 -5 0 1) "
                           "High ) )",
                           model));
    EXPECT_TRUE(sink.m_messages.empty());
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    ASSERT_EQ(root->m_samples.size(), 2u);
    expectSample(root->m_samples[1], 10, 0, 0, 2);
    const Branch* first = root->m_pFirstChild;
    ASSERT_NE(first, nullptr);
    const Branch* second = first->m_pNextSibling;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->m_pNextSibling, nullptr);
    ASSERT_EQ(first->m_samples.size(), 2u);
    ASSERT_EQ(second->m_samples.size(), 2u);
    expectSample(first->m_samples[0], 10, 0, 0, 2);
    expectSample(first->m_samples[1], 20, 5, 0, 1);
    expectSample(second->m_samples[0], 10, 0, 0, 2);
    expectSample(second->m_samples[1], 20, -5, 0, 1);
    // The ending words map to numbers: Normal to 0 and High to 1.
    EXPECT_EQ(first->m_nEndingType, 0);
    EXPECT_EQ(second->m_nEndingType, 1);
}

TEST(NeurolucidaASCReader, TreeKindsAndSkippedBlocks)
{
    MorphologyData model;
    // The Description block holds a parenthesis inside a quoted string, which must not end the
    // block early; ImageCoords, Thumbnail, SSM2, the text block with a Font and the block with an
    // unknown (Something) marker produce no tree, which leaves exactly one axon and one dendrite.
    ASSERT_TRUE(importText("(Description \"a ( b\" ) )\n"
                           "(ImageCoords Filename \"x\" Merge 65535 65535 65535 0 Coords 0.1 0.1 0 0 -5)\n"
                           "(Thumbnail (Color Red) (1 2 3))\n"
                           "(SSM2 1)\n"
                           "( (Color Yellow) (Style Solid) (Axon) (1 2 3 4) (5 6 7 8) Incomplete )\n"
                           "( (Apical) (0 0 0 1) (0 10 0 1) )\n"
                           "((Color Red) (Font \"MS Sans Serif\" 12) (1 2 3) \"label\")\n"
                           "( (Color Red) (Something) (1 2 3 4) )\n",
                           model));
    ASSERT_EQ(model.m_axons.size(), 1u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    // Dendrite type 1 marks the tree read from the (Apical) block.
    EXPECT_EQ(model.m_dendrites.front().m_nType, 1);
    EXPECT_EQ(model.m_axons.front().m_pRoot->m_samples.size(), 2u);
    // The Incomplete ending after the axon's last sample is stored as ending type 4.
    EXPECT_EQ(model.m_axons.front().m_pRoot->m_nEndingType, 4);
}

TEST(NeurolucidaASCReader, ContoursAndSomas)
{
    MorphologyData model;
    // Four contour blocks give three somas: "pia" carries no (CellBody) and is not taken as a
    // soma, while the fourth block's GUID, MBFObjectType and Resolution lists are passed over,
    // leaving one sample.
    ASSERT_TRUE(importText("(\"Soma 1\" (Color Red) (1 1 0 1) (2 1 0 1) (Closed) (2 2 0 1))\n"
                           "(\"pia\" (Closed) (5 5 5 0) (6 6 6 0))\n"
                           "(\"outline\" (Closed) (CellBody) (7 7 7 0) (8 8 8 0 S1))\n"
                           "(\"cell body\" (GUID 12) (MBFObjectType 5) (Resolution 0.5) (9 9 9 0 S1))\n",
                           model));
    ASSERT_EQ(model.m_somas.size(), 3u);
    auto soma = model.m_somas.begin();
    EXPECT_EQ(soma->m_nType, SomaOpenContour);  // (Closed) after the first sample counts for nothing
    EXPECT_EQ(soma->m_samples.size(), 3u);
    ++soma;
    EXPECT_EQ(soma->m_nType, SomaClosedContour);
    ASSERT_EQ(soma->m_samples.size(), 2u);
    // A trailing section word such as S1 after the diameter does not stop a sample from being
    // read.
    expectSample(soma->m_samples[0], 7, 7, 7, 0);
    ++soma;
    EXPECT_EQ(soma->m_nType, SomaOpenContour);
    EXPECT_EQ(soma->m_samples.size(), 1u);

    // With the soma name option, the outline becomes a soma too.
    ImportOptions options;
    // The option's upper-case name matches the contour's lower-case "pia", so the name match
    // ignores case.
    options.m_bUseSomaName = true;
    options.m_sSomaName = "PIA";
    MorphologyData named;
    ASSERT_TRUE(importText("(\"pia\" (5 5 5 0) (6 6 6 0))\n", named, &options));
    EXPECT_EQ(named.m_somas.size(), 1u);
}

TEST(NeurolucidaASCReader, MarkerBlocks)
{
    MorphologyData model;
    CapturingSink sink;
    // FilledCircle and Dot markers are filed under their Name, unnamed ones under the empty name;
    // Star is not a known symbol, and the Varicosity list and the tab inside the Name list are
    // passed over.
    ASSERT_TRUE(importText("(FilledCircle (Color DarkRed) (Name \"syn\") (1 2 3 0.5) (4 5 6 0.5))\n"
                           "(Star (7 8 9 1))\n"
                           "(Dot (Name\t\"a b\")  (Varicosity 1) (1 1 1 1))\n",
                           model));
    const MarkerMap& markers = model.m_global.m_markers;
    ASSERT_EQ(markers.count(String("syn")), 1u);
    const std::vector<Marker>& syn = markers.at(String("syn"));
    ASSERT_EQ(syn.size(), 2u);
    // FilledCircle is stored as marker type 11.
    EXPECT_EQ(syn[0].type, 11);
    EXPECT_FLOAT_EQ(syn[1].z, 6);
    ASSERT_EQ(markers.count(String("")), 1u);
    EXPECT_EQ(markers.at(String("")).size(), 1u);
    // The Star block is the only unnamed one, and after the warning it is kept with type 1.
    EXPECT_EQ(markers.at(String("")).front().type, 1);
    ASSERT_EQ(markers.count(String("a b")), 1u);
    EXPECT_TRUE(sink.has("Import warning: Assuming previously unknown marker name: Star"));

    // Markers inside a soma contour and inside a tree.
    MorphologyData placed;
    // Where a marker block appears decides its owner: the Cross inside the soma contour belongs to
    // that soma, the OpenCircle inside the tree to the branch being read.
    ASSERT_TRUE(importText("(\"CellBody\" (CellBody) (0 0 0 1) (1 0 0 1) (Cross (Name \"c\") (0.5 0 0 1)))\n"
                           "( (Dendrite) (0 0 0 1) (OpenCircle (Name \"b\") (0 1 0 1)) (0 2 0 1) )\n",
                           placed));
    ASSERT_EQ(placed.m_somas.size(), 1u);
    EXPECT_EQ(markerTotal(placed.m_somas.front().m_markers), 1u);
    // Cross is stored as marker type 3.
    EXPECT_EQ(placed.m_somas.front().m_markers.begin()->second.front().type, 3);
    ASSERT_EQ(placed.m_dendrites.size(), 1u);
    EXPECT_EQ(markerTotal(placed.m_dendrites.front().m_pRoot->m_markers), 1u);
    // The marker's point is not taken as a sample, so the root keeps only its two samples.
    EXPECT_EQ(placed.m_dendrites.front().m_pRoot->m_samples.size(), 2u);
}

// A word is a number unless converting it gives 0 without using it all up. A number run
// into letters is a sample's value that is no number: 0, and said.
TEST(NeurolucidaASCReader, NumberTestDecidesBetweenSamplesAndMarkers)
{
    // Samples, in order: (0 0 0 1); "2abc", which converts to nonzero 2 and so counts as a sample
    // but is not a whole number, giving 0 and a message; "-0.0", which converts to 0 using the
    // whole word and is a number; then "1e1". "0abc" converts to 0 without using the whole word,
    // so its block is read as a marker named 0abc holding the point (3 3 3 3).
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importText("( (Dendrite) (0 0 0 1) (2abc 1 1 1) (-0.0 2 2 2) (0abc (3 3 3 3)) (1e1 4 4 4) )", model));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    ASSERT_EQ(root->m_samples.size(), 4u);
    EXPECT_FLOAT_EQ(root->m_samples[1].x, 0);
    EXPECT_TRUE(sink.mentions("are no numbers: \"2abc\" on line 1"));
    // Exponent notation is accepted: 1e1 reads as 10.
    EXPECT_FLOAT_EQ(root->m_samples[3].x, 10);
    EXPECT_TRUE(sink.has("Import warning: Assuming previously unknown marker name: 0abc"));
    EXPECT_EQ(markerTotal(root->m_markers), 1u);
}

TEST(NeurolucidaASCReader, Spines)
{
    // A spine sits on the sample read just before it. The root's spine follows its third sample,
    // index 2; in the child, index 0 is the copied parent's end, (3 1 0 1) is 1 and (4 2 0 1) is
    // 2, so its spine is at 2 as well.
    MorphologyData model;
    ASSERT_TRUE(importText("( (Dendrite) (0 0 0 1) (1 0 0 1) (2 0 0 1) <(2 1 0 0.5)>\n"
                           "  ( (3 1 0 1) (4 2 0 1) <( 4 3 0 0.5)> | (3 -1 0 1) ) )\n",
                           model));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    ASSERT_EQ(root->m_spines.size(), 1u);
    EXPECT_EQ(root->m_spines[0].sampleIndex, 2u);
    const Branch* child = root->m_pFirstChild;
    ASSERT_EQ(child->m_spines.size(), 1u);
    EXPECT_EQ(child->m_spines[0].sampleIndex, 2u);
    EXPECT_FLOAT_EQ(child->m_spines[0].y, 3);
}

// Tracing programs put property lists before a spine's point; they are passed over
// and the spine keeps its point.
TEST(NeurolucidaASCReader, SpinePropertyListsBeforeThePoint)
{
    // Property lists inside the angle brackets, including the nested (Color (RGB 1 2 3)), are
    // passed over; the first list of four numbers is the spine's point.
    MorphologyData model;
    ASSERT_TRUE(importText("( (Dendrite) (0 0 0 1) (1 0 0 1)\n"
                           "  <(Class 4 \"none\")(Color MediumGray)(Generated 0)( 9.57 -3.14 150.00 0.98)>\n"
                           "  (2 0 0 1) <(Color (RGB 1 2 3))(5 6 7 0.5)> )",
                           model));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    ASSERT_EQ(root->m_samples.size(), 3u);
    ASSERT_EQ(root->m_spines.size(), 2u);
    // The first spine follows the sample (1 0 0 1), index 1; the second follows (2 0 0 1), index
    // 2.
    EXPECT_EQ(root->m_spines[0].sampleIndex, 1u);
    EXPECT_FLOAT_EQ(root->m_spines[0].x, 9.57f);
    EXPECT_FLOAT_EQ(root->m_spines[0].z, 150.0f);
    EXPECT_FLOAT_EQ(root->m_spines[0].diameter, 0.98f);
    EXPECT_EQ(root->m_spines[1].sampleIndex, 2u);
    EXPECT_FLOAT_EQ(root->m_spines[1].y, 6.0f);
}

// After a "|" at a tree's top level the samples go on in the root; a spine there
// sits on the sample read last, wherever it is in the root.
TEST(NeurolucidaASCReader, SpineAfterTopLevelSplitSitsOnItsSample)
{
    MorphologyData model;
    // The top-level "|" does not start a sibling, so all four samples stay in the root and the
    // spine after (3 0 0 1) takes index 3.
    ASSERT_TRUE(importText("( (Dendrite) (0 0 0 1) (1 0 0 1) | (2 0 0 1) (3 0 0 1) <(3 1 0 0.5)> )", model));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    ASSERT_EQ(root->m_samples.size(), 4u);
    ASSERT_EQ(root->m_spines.size(), 1u);
    EXPECT_EQ(root->m_spines[0].sampleIndex, 3u);
}

TEST(NeurolucidaASCReader, Failures)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Each case pairs a text with the failure message the reader must record: a nested level
    // before any sample, six numbers in a sample, "|" before a branch, a bare word, a contour
    // sample of six numbers, a trailing word in a marker block, a spine without its closing '>',
    // and input that ends inside each kind of block.
    const Case cases[] = {
        {"( (Dendrite) ( ( 1 2 3 4) ) )",
         "Import failure: Attempt to increase branching order before creating branch at current level!"},
        {"( (Dendrite) (1 2 3 4 5 6) )", "Import failure: Malformed sample point!"},
        {"( (Dendrite) | (1 2 3 4) )", "Import failure: Found '|' before first branch at current level was created!"},
        {"Dendrite", "Import failure: Badly formatted ASC file!"},
        {"(\"CellBody\" (1 2 3 4 5 6))", "Import failure: Couldn't extract contour sample data: CellBody"},
        {"(Dot (1 2 3 4) x)", "Import failure: Malformed marker data."},
        {"( (Dendrite) (1 2 3 4) <(1 2 3 4) x )", "Import failure: Malformed spine point"},
        // End of input inside a block.
        {"( (Dendrite) (1 2 3 4)", "Import failure: Unexpected end of file"},
        {"( (Dendrite) (1 2 3 4) ( (2 2 2 2) | (3 3 3 3)", "Import failure: Unexpected end of file"},
        {"( (Dendrite) (1 2 3", "Import failure: Unexpected end of file"},
        {"( (Dendrite) (1 2 3 4) <(1 2 3 4)", "Import failure: Unexpected end of file"},
        {"( (Dendrite) (1 2 3 4) (Dot (Name \"x\") (1 1 1 1)", "Import failure: Unexpected end of file"},
        {"(\"CellBody\" (CellBody) (1 2 3 4)", "Import failure: Unexpected end of file"},
        {"(\"CellBody\" (Color Red", "Import failure: Unexpected end of file"},
        {"(Dot (1 1 1 1)", "Import failure: Unexpected end of file"},
        {"(Dot (Name \"unterminated", "Import failure: Unexpected end of file"},
        {"( (Color Red)", "Import failure: Unexpected end of file"},
        {"(", "Import failure: Unexpected end of file"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        // A failed import must also leave no dendrite in the model, so a partly read tree is not
        // kept.
        EXPECT_FALSE(importText(c.text, model)) << c.text;
        // On a mismatch the first recorded message is printed to show what the reader said
        // instead.
        EXPECT_TRUE(sink.has(c.message)) << c.text << " -> " << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
        EXPECT_TRUE(model.m_dendrites.empty()) << c.text;
    }
}

TEST(NeurolucidaASCReader, MisplacedItemsDoNotCrash)
{
    // Every oddity here gives a warning or is dropped, and the import still succeeds: the pia
    // contour holds a marker before any soma exists, the tree starts with a spine and a marker
    // before its first sample, and a child level has a spine straight after "|".
    MorphologyData model;
    CapturingSink sink;
    // A spine and a marker block before the first sample of their level, contour
    // markers before any soma, an empty element and an unknown word.
    EXPECT_TRUE(importText("(\"pia\" (Dot (1 1 1 1)) (1 2 3 4))\n"
                           "( (Dendrite) <(1 1 1 1)> (Dot (2 2 2 2)) () Banana (0 0 0 1) (1 1 1 1)\n"
                           "  ( (2 2 2 2) | <(0 0 0 1)> (3 3 3 3) ) )\n",
                           model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_TRUE(sink.has("Import warning: New branch was started, but didn't contain any data!!"));
    EXPECT_TRUE(sink.has("Import warning: Unexpected item: 'Banana'. Assuming unknown terminal type."));
    // The Dot read before the root's first sample is not attached to the root branch.
    EXPECT_EQ(markerTotal(model.m_dendrites.front().m_pRoot->m_markers), 0u);
}

TEST(NeurolucidaASCReader, NestingDepthIsBounded)
{
    // A level opens only after a branch exists at the level above.
    auto nested = [](int32_t levels) {
        // Each level opens only after the level above holds a sample. For two levels the text is
        // "( (Dendrite) (0 0 0 1) ( (1 0 0 1) ( (2 0 0 1))) )": the two closing parentheses end
        // both levels and the last one ends the tree.
        std::string text = "( (Dendrite) (0 0 0 1)";
        for (int32_t level = 0; level < levels; ++level)
            text += " ( (" + std::to_string(level + 1) + " 0 0 1)";
        text += std::string(size_t(levels), ')') + " )";
        return text;
    };
    {
        MorphologyData model;
        // 1000 levels read successfully, while 200000 are refused with a message, so the reader's
        // limit lies between the two and any change to it must keep that.
        EXPECT_TRUE(importText(nested(1000), model));
        ASSERT_EQ(model.m_dendrites.size(), 1u);
    }
    {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importText(nested(200000), model));
        EXPECT_TRUE(sink.hasPrefix("Import failure: Branches are nested more than"));
    }
}

TEST(NeurolucidaASCReader, HostileBytesNeverCrash)
{
    // Fixed seed, so every run feeds the same bytes and a crash can be reproduced.
    std::string garbage;
    uint32_t state = 12345;
    const char alphabet[] = "()<>|\" ;\n0123456789.-abcDot";
    for (int32_t round = 0; round < 300; ++round) {
        garbage.clear();
        // Odd rounds start inside a tree header so the tree code is reached; even rounds start
        // with a bare block.
        garbage = round % 2 ? "( (Dendrite) " : "(";
        for (int32_t i = 0; i < 200; ++i) {
            // A linear congruential step; the high bits pick a character, and sizeof minus 1
            // leaves out the array's terminating NUL.
            state = state * 1103515245u + 12345u;
            garbage.push_back(alphabet[(state >> 16) % (sizeof(alphabet) - 1)]);
        }
        MorphologyData model;
        // The result is ignored: the test fails only if the reader crashes or trips a sanitizer.
        importText(garbage, model);
    }
    std::string binary(4096, '\0');
    // Bytes from a fixed formula, truncated to char, covering zero and high bytes that no text
    // file holds.
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 7919u >> 3);
    MorphologyData model;
    importText(binary, model);
    SUCCEED();
}

// ---------------------------------------------------------------------------
// Writer

MorphologyData somaModel()
{
    // Three samples whose coordinates need two decimals, such as 1.5 and -2.25, so the exact-line
    // test sees the number formatting.
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    soma.m_samples = {{1.5f, -2.25f, 0, 0.5f}, {2, 2, 0, 0.5f}, {3, 1, 0, 0.5f}};
    return model;
}

// Root with two samples and two terminal children.
MorphologyData forkModel()
{
    // Both children start with a copy of the root's last sample, as the reader builds them, so a
    // round trip compares equal.
    MorphologyData model;
    Tree& tree = *model.addDendrite();
    BranchData root;
    root.m_samples = {{0, 0, 0, 2}, {10, 0, 0, 2}};
    Branch* rootBranch = tree.setRoot(root);
    BranchData first;
    first.m_samples = {{10, 0, 0, 2}, {20, 5, 0, 1}};
    BranchData second;
    second.m_samples = {{10, 0, 0, 2}, {20, -5, 0, 1}};
    // Ending type 1 is written as High, as the exact layout below shows.
    second.m_nEndingType = 1;
    // The second child is linked as the first child's next sibling, so pre-order gives root,
    // first, second.
    Branch* firstBranch = insertFirstChild(rootBranch, first);
    insertNextSibling(firstBranch, second);
    return model;
}

TEST(NeurolucidaASCWriter, ClosedSomaInDefaultStyle)
{
    ExportOptions options;
    // Compares every line, so any change of spacing, number width or comment text in the default
    // style breaks this test.
    std::vector<std::string> written = lines(exportText(somaModel(), options));
    const std::vector<std::string> expected = {
        ";\tV3 text file written for MicroBrightField products.",
        "(Sections)",
        "",
        "(\"CellBody\"",
        "  (Color Blue)",
        "  (CellBody)",
        "  (Closed)",
        "  (    1.50    -2.25     0.00     0.50)  ;  1, 1",
        "  (    2.00     2.00     0.00     0.50)  ;  1, 2",
        "  (    3.00     1.00     0.00     0.50)  ;  1, 3 Closure Point",
        ")  ;  End of contour",
    };
    EXPECT_EQ(written, expected);
}

// Other readers refuse a contour of one point: a sphere soma (one sample, or samples at
// one point) is written as a closed circle of its diameter about its centre, in every
// style, and reads back as one soma of that centre and size. A soma of no size is three points a hundredth apart.
TEST(NeurolucidaASCWriter, SphereSomaIsACircleOfItsDiameter)
{
    // diameter is the size the soma must read back with; 0 selects the three-point branch of the
    // checks below.
    struct Case {
        const char* name;
        SampleVector samples;
        int32_t type;
        float diameter; // 0: no size
    };
    const Case cases[] = {
        {"one sample", {point(10, -20, 3, 12)}, SomaPoints, 12},
        {"two samples at one point", {point(-4, 5, 1, 8), point(-4, 5, 1, 8)}, SomaCylinder, 8},
        {"one small sample", {point(1, 1, 1, 1.5f)}, SomaPoints, 1.5f},
        {"one sample of no size", {point(1, 2, 3, 0)}, SomaPoints, 0},
    };
    for (const Case& c : cases) {
        // Every style except 1 is exercised, each traced by case name and style number.
        for (int32_t style : {0, 2, 3, 4, 5, 6}) {
            SCOPED_TRACE(std::string(c.name) + ", style " + std::to_string(style));
            MorphologyData model;
            Soma& soma = *model.appendSoma();
            soma.m_samples = c.samples;
            soma.m_nType = c.type;
            ExportOptions options;
            options.m_nStyle = style;
            MorphologyData back;
            // The export is read back with the same reader, so the checks describe what survives
            // the whole round trip.
            ASSERT_TRUE(importText(exportText(model, options), back));
            ASSERT_EQ(back.m_somas.size(), 1u);
            const Soma& read = back.m_somas.front();
            if (c.diameter == 0) {
                // Outline readers refuse an outline of one point, and some cannot centre
                // coinciding points: three a hundredth apart at its place.
                EXPECT_EQ(read.m_nType, int32_t(SomaClosedContour));
                ASSERT_EQ(read.m_samples.size(), 3u);
                const Sample& place = c.samples.front();
                for (const Sample& sample : read.m_samples) {
                    // 0.0101 leaves room for the points set a hundredth away plus float error.
                    EXPECT_NEAR(sample.x, place.x, 0.0101);
                    EXPECT_NEAR(sample.y, place.y, 0.0101);
                    EXPECT_EQ(sample.z, place.z);
                    EXPECT_EQ(sample.diameter, 0.0f);
                }
                const Sample& a = read.m_samples[0];
                const Sample& b = read.m_samples[1];
                const Sample& d = read.m_samples[2];
                // A nonzero cross product of the two edges from the first point means the three
                // points are not collinear.
                EXPECT_NE((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y), 0.0f) << "the points lie on a line";
                continue;
            }
            EXPECT_EQ(read.m_nType, int32_t(SomaClosedContour));
            // At least 16 points, so the outline comes close to a circle.
            ASSERT_GE(read.m_samples.size(), 16u);
            const Sample& centre = c.samples.front();
            double x = 0;
            double y = 0;
            double area = 0;
            for (size_t i = 0; i < read.m_samples.size(); ++i) {
                const Sample& a = read.m_samples[i];
                const Sample& b = read.m_samples[(i + 1) % read.m_samples.size()];
                // The centroid is taken as the mean of the vertices.
                x += a.x / double(read.m_samples.size());
                y += a.y / double(read.m_samples.size());
                // Signed shoelace area about the original centre; it comes out positive only when
                // the points run counter-clockwise in x and y, so the check also fixes their
                // direction.
                area += 0.5 * (double(a.x - centre.x) * (b.y - centre.y) - double(b.x - centre.x) * (a.y - centre.y));
                // Each coordinate is rounded to two decimals, an error of up to 0.005 each, so a
                // point's distance from the centre can be off by up to about 0.00707; 0.008 covers
                // that.
                EXPECT_NEAR(std::hypot(a.x - centre.x, a.y - centre.y), c.diameter / 2, 0.008);
                EXPECT_EQ(a.z, centre.z);
                EXPECT_EQ(a.diameter, c.diameter);
            }
            EXPECT_NEAR(x, centre.x, 0.005);
            EXPECT_NEAR(y, centre.y, 0.005);
            // Area of the circle of the soma's diameter: for diameter 12, about 113.1, so the
            // allowed difference is about 1.7.
            const double circle = 3.14159265 * c.diameter * c.diameter / 4;
            EXPECT_NEAR(area, circle, 0.015 * circle);
            // The soma read back reports the original diameter as its largest.
            EXPECT_EQ(read.maxDiameter(), c.diameter);
        }
    }
}

TEST(NeurolucidaASCWriter, ForkLayout)
{
    ExportOptions options;
    // The repeated fork sample is not written inside the children; each child line holds only its
    // own end, and the reader adds the parent's end again. Endings sit on their own line and "|"
    // separates the siblings.
    std::vector<std::string> written = lines(exportText(forkModel(), options));
    const std::vector<std::string> expected = {
        ";\tV3 text file written for MicroBrightField products.",
        "(Sections)",
        "",
        "( (Color Green)",
        "  (Dendrite)",
        "  (    0.00     0.00     0.00     2.00)  ; Root",
        "  (   10.00     0.00     0.00     2.00)  ; 1, R",
        "  (",
        "    (   20.00     5.00     0.00     1.00)  ; 1, R-1",
        "     Normal",
        "  |",
        "    (   20.00    -5.00     0.00     1.00)  ; 1, R-2",
        "     High",
        "  )  ;  End of split",
        ")  ;  End of tree",
    };
    EXPECT_EQ(written, expected);
}

TEST(NeurolucidaASCWriter, Styles)
{
    // Adds an axon and two global markers, one of type 0, so the styles also cover axon colour,
    // marker symbols and a marker type with no usual symbol.
    MorphologyData model = forkModel();
    Tree& axon = *model.addAxon();
    BranchData axonRoot;
    axonRoot.m_samples = {{0, 0, 0, 1}, {0, -5, 0, 1}};
    axon.setRoot(axonRoot);
    model.m_global.m_markers[String("syn")].push_back(Marker{1, 2, 3, 0.5f, 11});
    model.m_global.m_markers[String("zero")].push_back(Marker{1, 2, 3, 0.5f, 0});

    ExportOptions options;
    // With the creator option set, each style writes a second header line naming the program and
    // its version.
    options.m_bWriteCreator = true;
    options.m_sProgramName = "Quillmere";
    options.m_sProgramVersion = "0.4.0";

    // Style 4: after the creator line no line may hold a ';', so no comments are written at all.
    options.m_nStyle = 4;
    std::string noComments = exportText(model, options);
    std::vector<std::string> noCommentLines = lines(noComments);
    ASSERT_GE(noCommentLines.size(), 3u);
    EXPECT_EQ(noCommentLines[1], ";\tWritten by Quillmere (version 0.4.0).");
    for (size_t i = 2; i < noCommentLines.size(); ++i)
        EXPECT_EQ(noCommentLines[i].find(';'), std::string::npos) << noCommentLines[i];

    // Style 5 writes single-spaced numbers and no trailing comments.
    options.m_nStyle = 5;
    std::string compact = exportText(model, options);
    EXPECT_NE(compact.find("\n  ( 0.00 0.00 0.00 2.00)\n"), std::string::npos) << compact;
    EXPECT_EQ(compact.find("  ;"), std::string::npos);

    options.m_nStyle = 6;
    // Style 6 writes a different comment header, which the content test must still score as ASC.
    std::string nmpml = exportText(model, options);
    // rfind from position 0 acts as a starts-with check.
    EXPECT_EQ(nmpml.rfind("; written by nmpml translation system\n\n", 0), 0u);
    EXPECT_EQ(validate(nmpml), 3);

    // Style 3 adds bracketed tags after block openings and writes sample comments with the number
    // after the position.
    options.m_nStyle = 3;
    std::string tags = exportText(model, options);
    EXPECT_NE(tags.find("\n( (Color Red)  ;  [10,21]\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("\n( (Color Green)  ;  [10,1]\n"), std::string::npos);
    EXPECT_NE(tags.find("\n(FilledCircle  ;  [3,11]\n"), std::string::npos);
    EXPECT_NE(tags.find("\n(Dot  ;  [3,1]\n"), std::string::npos);
    EXPECT_NE(tags.find("; R-2, 1\n"), std::string::npos);

    // Style 2 writes the same reversed sample comments but no bracketed tags.
    options.m_nStyle = 2;
    std::string verbose = exportText(model, options);
    EXPECT_NE(verbose.find("; R, 1\n"), std::string::npos);
    EXPECT_EQ(verbose.find("[10,"), std::string::npos);

    // Every style reads back to the same trees.
    for (int32_t style : {0, 2, 3, 4, 5, 6}) {
        options.m_nStyle = style;
        MorphologyData back;
        ASSERT_TRUE(importText(exportText(model, options), back)) << style;
        expectSameTrees(model.m_dendrites, back.m_dendrites, 0.005f);
        expectSameTrees(model.m_axons, back.m_axons, 0.005f);
        // Both global markers come back in every style, the type-0 one included.
        EXPECT_EQ(markerTotal(back.m_global.m_markers), 2u);
    }
}

TEST(NeurolucidaASCWriter, ColourTexts)
{
    struct Case {
        const char* option;
        const char* written;
    };
    // An option the writer does not take, such as Purple, becomes White, while darkred is kept as
    // given. RGB values are separated by colons and wrap into 0..255 rather than clamping: 300
    // gives 44 and -1 gives 255; missing values become 0.
    const Case cases[] = {
        {"Purple", "White"},
        {"darkred", "darkred"},
        {"RGB(10:20:30)", "RGB (10, 20, 30)"},
        {"rgb (300:-1:7)", "RGB (44, 255, 7)"},
        {"RGB(10)", "RGB (10, 0, 0)"},
        {"RGB", "RGB (0, 0, 0)"},
    };
    for (const Case& c : cases) {
        ExportOptions options;
        options.m_sDendriteColour = c.option;
        std::string text = exportText(forkModel(), options);
        // The colour must appear in the dendrite tree's opening line.
        EXPECT_NE(text.find(std::string("( (Color ") + c.written + ")\n"), std::string::npos) << c.option;
    }
}

TEST(NeurolucidaASCWriter, SpineOnFirstSampleOfChildIsReported)
{
    MorphologyData model = forkModel();
    Branch* child = model.m_dendrites.front().m_pRoot->m_pFirstChild;
    // The last field is the sample index, as the read-back checks of sampleIndex in later tests
    // show. Index 0 of a child is the copied parent's end, which is not written, so this spine
    // cannot be placed.
    child->m_spines.push_back(Spine{10, 1, 0, 0.5f, 0, 0});
    child->m_spines.push_back(Spine{20, 6, 0, 0.5f, 0, 1});
    CapturingSink sink;
    ExportOptions options;
    std::string text = exportText(model, options);
    // The lost spine is reported, while the spine at index 1 is still written after its own
    // sample.
    EXPECT_TRUE(sink.has("Export warning: Didn't write all spines for this branch!!"));
    EXPECT_NE(text.find("\n        <(   20.00     6.00     0.00     0.50)>  ; Spine\n"), std::string::npos) << text;
}

// What the reader accepts comes back: soma markers stay with their soma, markers of
// one name keep their different symbols, and spines keep their samples.
TEST(NeurolucidaASCWriter, KeepsSomaMarkersMarkerTypesAndSpines)
{
    MorphologyData model = somaModel();
    model.m_somas.front().m_markers[String("nucleus")].push_back(Marker{2, 0, 0, 1, 3});
    Branch* root = nullptr;
    {
        MorphologyData fork = forkModel();
        // The root pointer is taken from model after the assignment, not from fork, which is
        // destroyed at the closing brace.
        model.m_dendrites = fork.m_dendrites;
        root = model.m_dendrites.front().m_pRoot;
    }
    // Markers of one name with different types, where type 3 is written with one symbol and 11
    // with another, must keep their order and types.
    std::vector<Marker>& mixed = root->m_markers[String("mixed")];
    mixed.push_back(Marker{1, 0, 0, 1, 3});
    mixed.push_back(Marker{2, 0, 0, 1, 3});
    mixed.push_back(Marker{3, 0, 0, 1, 11});
    mixed.push_back(Marker{4, 0, 0, 1, 3});
    // Root spines at indexes 0 and 1; unlike a child's, the root's first sample is written, so its
    // spine survives.
    root->m_spines.push_back(Spine{0, 1, 0, 0.5f, 0, 0});
    root->m_spines.push_back(Spine{10, 1, 0, 0.5f, 0, 1});
    // The global spine has no branch to sit on and is reported as not written.
    model.m_global.m_spines.push_back(Spine{5, 5, 5, 1, 0, 0});

    CapturingSink sink;
    ExportOptions options;
    std::string text = exportText(model, options);
    EXPECT_TRUE(sink.hasPrefix("Export warning: Didn't write the global spines"));

    MorphologyData back;
    ASSERT_TRUE(importText(text, back)) << text;
    ASSERT_EQ(back.m_somas.size(), 1u);
    ASSERT_EQ(back.m_somas.front().m_markers.count(String("nucleus")), 1u);
    EXPECT_EQ(back.m_somas.front().m_markers.at(String("nucleus")).front().type, 3);
    const Branch* backRoot = back.m_dendrites.front().m_pRoot;
    ASSERT_EQ(backRoot->m_markers.count(String("mixed")), 1u);
    const std::vector<Marker>& backMixed = backRoot->m_markers.at(String("mixed"));
    ASSERT_EQ(backMixed.size(), 4u);
    const int32_t types[] = {3, 3, 11, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(backMixed[i].type, types[i]) << i;
        EXPECT_FLOAT_EQ(backMixed[i].x, float(i + 1));
    }
    ASSERT_EQ(backRoot->m_spines.size(), 2u);
    EXPECT_EQ(backRoot->m_spines[0].sampleIndex, 0u);
    EXPECT_EQ(backRoot->m_spines[1].sampleIndex, 1u);
}

// A model made without the builder may hold its spines out of order; each is still
// written after its own sample.
TEST(NeurolucidaASCWriter, UnsortedSpinesAreAllWritten)
{
    MorphologyData model = forkModel();
    Branch* root = model.m_dendrites.front().m_pRoot;
    root->m_spines.push_back(Spine{10, 1, 0, 0.5f, 0, 1});
    root->m_spines.push_back(Spine{0, 1, 0, 0.5f, 0, 0});
    CapturingSink sink;
    ExportOptions options;
    MorphologyData back;
    ASSERT_TRUE(importText(exportText(model, options), back));
    EXPECT_TRUE(sink.m_messages.empty());
    const Branch* backRoot = back.m_dendrites.front().m_pRoot;
    ASSERT_EQ(backRoot->m_spines.size(), 2u);
    EXPECT_EQ(backRoot->m_spines[0].sampleIndex, 0u);
    EXPECT_FLOAT_EQ(backRoot->m_spines[0].x, 0);
    EXPECT_EQ(backRoot->m_spines[1].sampleIndex, 1u);
}

// A name taken from another file cannot end its quote or its line in the export.
TEST(NeurolucidaASCWriter, NamesCannotInjectContent)
{
    MorphologyData model = somaModel();
    // Marker names holding quotes, parentheses, line breaks and carriage returns, with a soma name
    // and creator strings of the same kind, would read back as extra samples, trees or markers if
    // written as given.
    model.m_global.m_markers[String("evil\") (99 99 99 1) (\"")].push_back(Marker{1, 1, 1, 1, 1});
    model.m_global.m_markers[String("line\n(Dot (5 5 5 5))\r")].push_back(Marker{2, 2, 2, 2, 1});
    ExportOptions options;
    options.m_bUseSomaName = true;
    options.m_sSomaName = "Soma\" (CellBody) (7 7 7 7)\n(8 8 8 8";
    options.m_bWriteCreator = true;
    options.m_sProgramName = "Prog\n( (Dendrite) (1 1 1 1) )";
    options.m_sProgramVersion = "1\r\n(Dot (1 1 1 1))";

    MorphologyData back;
    CapturingSink sink;
    ASSERT_TRUE(importText(exportText(model, options), back));
    ASSERT_EQ(back.m_somas.size(), 1u);
    // Only the three real soma samples come back; no piece of the injected strings becomes a
    // sample, a tree or a third marker name.
    EXPECT_EQ(back.m_somas.front().m_samples.size(), 3u);
    EXPECT_TRUE(back.m_dendrites.empty());
    EXPECT_EQ(markerTotal(back.m_global.m_markers), 2u);
    EXPECT_EQ(back.m_global.m_markers.size(), 2u);
}

// A child that holds only the copy of its parent's end (or nothing) still gets a
// sample line, or its level could not be read back.
TEST(NeurolucidaASCWriter, ChildWithoutOwnSamplesReadsBack)
{
    MorphologyData model = forkModel();
    Branch* first = model.m_dendrites.front().m_pRoot->m_pFirstChild;
    // Keeps only the copy of the root's end, so the first child has no sample of its own.
    first->m_samples.resize(1);
    BranchData empty;
    BranchData grandchild;
    grandchild.m_samples = {{10, 0, 0, 2}, {15, 9, 0, 1}};
    // Gives the first child an empty first child and a grandchild as that one's sibling, adding
    // two levels whose reading depends on each child getting some sample line.
    Branch* emptyChild = insertFirstChild(first, empty);
    insertNextSibling(emptyChild, grandchild);
    ExportOptions options;
    MorphologyData back;
    CapturingSink sink;
    ASSERT_TRUE(importText(exportText(model, options), back)) << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    std::vector<FlatBranch> before = flatten(model.m_dendrites.front().m_pRoot);
    std::vector<FlatBranch> after = flatten(back.m_dendrites.front().m_pRoot);
    ASSERT_EQ(before.size(), after.size());
    // Only the depths are compared, since the empty branch may come back with a sample it did not
    // have.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i].depth, after[i].depth) << i;
}

// A child whose first sample is not its parent's end (as other formats can give)
// keeps that sample: read back, it follows the parent's end.
TEST(NeurolucidaASCWriter, ChildStartingAwayFromItsParentKeepsItsFirstSample)
{
    MorphologyData model = forkModel();
    Branch* second = model.m_dendrites.front().m_pRoot->m_pFirstChild->m_pNextSibling;
    // The second child's first sample is no longer the fork point (10, 0, 0, 2).
    second->m_samples.front() = Sample{12, 1, 0, 1.5f};
    ExportOptions options;
    MorphologyData back;
    ASSERT_TRUE(importText(exportText(model, options), back));
    std::vector<FlatBranch> after = flatten(back.m_dendrites.front().m_pRoot);
    ASSERT_EQ(after.size(), 3u);
    ASSERT_EQ(after[2].samples.size(), 3u);
    // The reader puts the parent's end first, so the kept sample moves to index 1 and the child
    // grows to three samples.
    expectSample(after[2].samples[0], 10, 0, 0, 2);
    expectSample(after[2].samples[1], 12, 1, 0, 1.5f);
    expectSample(after[2].samples[2], 20, -5, 0, 1);
    // The first child repeats its parent's end: nothing is added to it.
    EXPECT_EQ(after[1].samples.size(), 2u);
}

// A model nested deeper than the reader takes is refused instead of written as a
// file whose every line carries the indent of its level.
TEST(NeurolucidaASCWriter, RefusesNestingTheReaderCannotTake)
{
    // Each level gives the current branch a leaf child and a sibling that becomes the next level's
    // parent, so the depth grows by one per level.
    auto ladder = [](int32_t levels) {
        MorphologyData model;
        BranchData root;
        root.m_samples = {{0, 0, 0, 1}, {1, 0, 0, 1}};
        Branch* branch = model.addDendrite()->setRoot(root);
        for (int32_t level = 0; level < levels; ++level) {
            // Made whole and moved in: g++ 12 at -O3 warns, wrongly, of a null copy
            // target when a list is assigned here.
            BranchData leaf;
            leaf.m_samples = SampleVector{branch->m_samples.back(), {float(level), 1, 0, 1}};
            BranchData next;
            next.m_samples = SampleVector{branch->m_samples.back(), {float(level + 2), 0, 0, 1}};
            Branch* first = insertFirstChild(branch, leaf);
            branch = insertNextSibling(first, next);
        }
        return model;
    };
    ExportOptions options;
    {
        MorphologyData model = ladder(1500);
        bool ok = false;
        // 64 MiB so the 1500-level file fits whole; the text read back is sized by how far the
        // output pointer moved.
        std::vector<char> buffer(64 * 1024 * 1024);
        OutputMem output(buffer.data(), int32_t(buffer.size()));
        ok = exportNeurolucidaASC(output, model, &options);
        ASSERT_TRUE(ok);
        MorphologyData back;
        ASSERT_TRUE(importText(std::string(buffer.data(), size_t(output.m_pCurrent - output.m_pStart)), back));
        EXPECT_EQ(back.m_dendrites.size(), 1u);
    }
    {
        CapturingSink sink;
        std::vector<char> buffer(1024);
        OutputMem output(buffer.data(), int32_t(buffer.size()));
        // 2500 levels are refused before anything is written, even though the 1024-byte buffer
        // could never hold the file: the output pointer stays at its start and the warning names
        // the nesting, not the buffer.
        EXPECT_FALSE(exportNeurolucidaASC(output, ladder(2500), &options));
        EXPECT_EQ(output.m_pCurrent, output.m_pStart);
        EXPECT_TRUE(sink.hasPrefix("Export warning: Branches are nested more than"));
    }
}

TEST(NeurolucidaASCWriter, FailedOutputAnswersFalse)
{
    // 64 bytes cannot hold even the header and one tree, so the export must report failure rather
    // than succeed with a cut file.
    std::vector<char> small(64);
    OutputMem output(small.data(), int32_t(small.size()));
    ExportOptions options;
    EXPECT_FALSE(exportNeurolucidaASC(output, forkModel(), &options));

    bool ok = false;
    // The same model in the 4 MiB buffer of exportText succeeds, so the failure above comes from
    // the buffer size alone.
    exportText(forkModel(), options, &ok);
    EXPECT_TRUE(ok);
}

// ---------------------------------------------------------------------------
// Fixtures

TEST(NeurolucidaASCFixtures, TwoChildrenSpinesMarkersRoundTrip)
{
    // The fixture holds one soma, two dendrites with the second apical, one axon, three spines and
    // four markers; all must survive an export and a second read.
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/asc/two_children_spines_markers.asc");
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    ASSERT_EQ(model.m_dendrites.size(), 2u);
    ASSERT_EQ(model.m_axons.size(), 1u);
    EXPECT_EQ(model.m_dendrites.back().m_nType, 1);
    EXPECT_EQ(model.spineCount(), 3u);
    EXPECT_EQ(model.markerCount(), 4u);

    ExportOptions options;
    MorphologyData back;
    ASSERT_TRUE(importText(exportText(model, options), back));
    expectSameTrees(model.m_dendrites, back.m_dendrites, 0.005f);
    expectSameTrees(model.m_axons, back.m_axons, 0.005f);
    EXPECT_EQ(back.spineCount(), 3u);
    EXPECT_EQ(back.markerCount(), 4u);
}

TEST(NeurolucidaASCFixtures, ImportFromFile)
{
    ImportOptions options;
    MorphologyData model;
    // Reads through the file entry point; a path that does not exist must make it return false.
    EXPECT_TRUE(importNeurolucidaASCFromFile(
        (std::string(QUILLMERE_TEST_DATA_DIR) + "/asc/two_children_spines_markers.asc").c_str(), model, &options));
    EXPECT_EQ(model.m_dendrites.size(), 2u);
    EXPECT_FALSE(importNeurolucidaASCFromFile(
        (std::string(QUILLMERE_TEST_DATA_DIR) + "/asc/no_such_file.asc").c_str(), model, &options));
}

TEST(NeurolucidaASCFixtures, ContoursAndMarkers)
{
    // The contour fixture gives a closed soma of four samples, two global markers and one axon.
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/asc/contours_and_markers.asc");
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_nType, SomaClosedContour);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 4u);
    EXPECT_EQ(markerTotal(model.m_global.m_markers), 2u);
    ASSERT_EQ(model.m_axons.size(), 1u);
}

} // namespace
} // namespace quillmere
