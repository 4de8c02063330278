/*
 * Tests the Glasgow text format through its validator, importer and exporter, using texts built in
 * memory or read from a fixture. The helpers wrap the generic text import and export calls.
 * section() builds the reader's layout by hand, so reader cases do not depend on the writer.
 * Reader tests check that branches are reattached from coordinates alone, that markers follow the
 * section they come after, and which inputs fail with which message. Writer tests check the exact
 * column layout, and that a written model reads back with the same shape, length and marker count.
 */
#include "formats/Glasgow.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

bool importText(const std::string& text, MorphologyData& model)
{
    return importFromText(importGlasgow, text, model);
}

std::string exportText(const MorphologyData& model)
{
    bool ok = false;
    // ok is set by the export call; checking it here makes every writer test fail on an export
    // error without each test repeating the check.
    std::string text = exportToText(exportGlasgow, model, ExportOptions(), &ok, 1 << 22);
    EXPECT_TRUE(ok);
    return text;
}

// A section: blank line, header, blank line, one line per point.
std::string section(const std::string& header, const SampleVector& points)
{
    std::string text = "\n  " + header + "\n\n";
    for (const Sample& p : points) {
        char line[128];
        // Each value takes nine characters with three decimals, so point(1, 2, 3, 0.5f) gives "
        // 1.000    2.000    3.000    0.500". The points used here stay short enough that a blank
        // still separates each field.
        std::snprintf(line, sizeof(line), "%9.3f%9.3f%9.3f%9.3f\n", double(p.x), double(p.y), double(p.z),
                      double(p.diameter));
        text += line;
    }
    return text;
}

} // namespace

TEST(GlasgowContentTest, EmptyLineThenASectionHeader)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // Only a text whose first line is empty and whose second line names cellbody, branch or
    // axonbranch, in any letter case, is expected to give 3. A leading \r\n still counts as the
    // empty line. A marker header alone, a non-empty first line, or input too short to hold a
    // header gives 0.
    const Case cases[] = {
        {"cellbody", "\n  cellbody 4\n", 3},
        {"axon branch in capitals", "\r\n  AXONBRANCH 2\n", 3},
        {"branch", "\n  branch 2\n", 3},
        {"marker only", "\n  marker 2\n", 0},
        {"first line not empty", "  cellbody 4\n\n", 0},
        {"one line", "\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::validateText(validateGlasgow, c.text), c.expected) << c.name;
}

// Branches hang where an earlier branch ends; only earlier sections are roots'
// candidates, and a point 0.02 away is not close enough.
TEST(GlasgowReader, TreesRebuiltFromGeometry)
{
    // Traced: the soma takes the four cellbody points and the two-point marker after them. The
    // first branch becomes the root, and the next one starts at the root's end (0,5) and becomes
    // its child, taking the three-point marker that follows. The one starting at (0,5.004) is the
    // second child. The branch from (3,3) starts where no earlier branch ends, so it forms its own
    // tree and draws the warning. The second axonbranch becomes a separate axon, and "branch 0"
    // adds no tree.
    const std::string text =
        section("cellbody 4", {point(0, 0, 0, 1), point(1, 0, 0, 1), point(1, 1, 0, 1), point(0, 1, 0, 1)}) +
        section("marker 2", {point(0.5f, 0.5f, 0, 1), point(0.6f, 0.5f, 0, 1)}) +
        section("branch 2", {point(0, 2, 0, 2), point(0, 5, 0, 2)}) +
        section("branch 2", {point(0, 5, 0, 1), point(1, 7, 0, 1)}) +
        section("marker 1 3", {point(1, 6, 0, 1), point(1, 6.5f, 0, 1), point(1, 7, 0, 1)}) +
        section("branch 2", {point(0, 5.004f, 0, 1), point(-1, 7, 0, 1)}) +
        section("branch 2", {point(3, 3, 0, 1), point(0, 2, 0, 1)}) +
        section("axonbranch 2", {point(0, -2, 0, 1), point(0, -9, 0, 1)}) +
        section("axonbranch 2", {point(0, -9.02f, 0, 1), point(0, -12, 0, 1)}) + section("branch 0", {});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    // The four cellbody points are read as an open contour, not a closed outline.
    EXPECT_EQ(model.m_somas.front().m_nType, int32_t(SomaOpenContour));
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 4u);
    EXPECT_EQ(countMarkers(model.m_somas.front().m_markers), 2u);
    EXPECT_EQ(model.m_somas.front().m_markers.count("Marker 2"), 1u);
    ASSERT_EQ(branchingShape(model), "D(2,0,0) D(0) A(0) A(0)");
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{0, 1}));
    EXPECT_EQ(root->m_pFirstChild->m_markers.count("Marker 1"), 1u);
    EXPECT_EQ(countMarkers(root->m_pFirstChild->m_markers), 3u);
    // The reader joins this branch without moving its first point onto the parent's end, so 5.004
    // is kept as read.
    EXPECT_EQ(root->m_pFirstChild->m_pNextSibling->m_samples.front().y, 5.004f);
    EXPECT_EQ(sink.m_messages,
              std::vector<std::string>{"Import warning: Branch data could be integrated into neuron: branch #6"});
}

TEST(GlasgowReader, Failures)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Each case stops the reader at a different step: an unknown header name, a point line where
    // the blank line must be, a count larger than the points that follow, and a header that ends
    // the text with no newline.
    const Case cases[] = {
        {"unknown section", "\n  dendrite 2\n\n", "Import failure: Unexpected structure name:   dendrite 2"},
        {"no empty line after the header", "\n  branch 1\n1 2 3 4\n", "Import failure: Expecting empty line!"},
        {"end of input inside the count", "\n  branch 2000000000\n\n1 2 3 4\n",
         "Import failure: File terminates prematurely."},
        {"header ends the input", "\n  cellbody 3", "Import failure: Expecting empty line!"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importText(c.text, model)) << c.name;
        EXPECT_TRUE(sink.has(c.message)) << c.name;
        // A failed import must leave no partial soma or tree in the model.
        EXPECT_TRUE(model.m_somas.empty() && model.m_dendrites.empty()) << c.name;
    }
}

// Far places join only where equal; lines that hold no number all stand at the
// origin, so their sections hang from the first one.
TEST(GlasgowReader, FarAndUnreadablePlaces)
{
    struct Case {
        const char* name;
        std::string text;
        const char* shape;
    };
    // far ends at (1e30,-1e30,5). farOn starts there exactly, so it joins as a child. farBeside
    // starts at 1.0000001e30, which is a different float, so it forms the second tree, giving
    // "D(1,0) D(0)".
    const std::string far = "\n  branch 2\n\n0 0 0 1\n1e30 -1e30 5 1\n";
    const std::string farOn = "\n  branch 2\n\n1e30 -1e30 5 1\n1e30 -1e30 9 1\n";
    const std::string farBeside = "\n  branch 2\n\n1.0000001e30 -1e30 5 1\n0 0 0 1\n";
    // "x y z d" reads as no number, so the single point stands at the origin. Four such sections
    // therefore give one root with three children.
    const std::string garbage = "\n  branch 1\n\nx y z d\n";
    const Case cases[] = {
        {"far ends meet equal starts", far + farOn + farBeside, "D(1,0) D(0)"},
        {"unreadable points", garbage + garbage + garbage + garbage, "D(3,0,0,0)"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(c.text, model)) << c.name;
        EXPECT_EQ(branchingShape(model), c.shape) << c.name;
    }
}

TEST(GlasgowWriter, PointLinesAndMarkerHeaders)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_samples = {point(1, 2, 3, 0.5f)};
    soma.m_markers["star"] = {Marker{1, 1, 1, 1, 3}};
    Branch* root = model.addDendrite()->setRoot(branchOf({point(1, 2, 3, 0.5f), point(123456.78f, -2, 0, 1)}));
    root->m_markers["circle"] = {Marker{0, 0, 0, 1, 0}, Marker{0, 1, 0, 1, 0}};
    root->m_markers["star"] = {Marker{2, 2, 2, 1, 0}};
    // Numbers are written in nine-character fields with two decimals; 123456.78 needs nine
    // characters, so it appears with one extra leading blank. The soma's star marker is numbered
    // 0, the branch's circle is numbered 1, and the star on the branch reuses 0. Each marker
    // section follows the cellbody or branch it belongs to, with its point count after the number.
    const std::string expected = "\n  cellbody 1\n\n"
                                 "     1.00     2.00     3.00     0.50\n"
                                 "\n  marker 0 1\n\n"
                                 "     1.00     1.00     1.00     1.00\n"
                                 "\n  branch 2\n\n"
                                 "     1.00     2.00     3.00     0.50\n"
                                 " 123456.78    -2.00     0.00     1.00\n"
                                 "\n  marker 1 2\n\n"
                                 "     0.00     0.00     0.00     1.00\n"
                                 "     0.00     1.00     0.00     1.00\n"
                                 "\n  marker 0 1\n\n"
                                 "     2.00     2.00     2.00     1.00\n";
    EXPECT_EQ(exportText(model), expected);
}

// A number of nine characters or more keeps a blank before it, so the reader still
// finds four numbers.
TEST(GlasgowWriter, WideNumbersStaySeparate)
{
    MorphologyData model;
    // -1234567.5 takes eleven characters and 123456.78 takes ten, yet the values read back match
    // exactly, so each wide field keeps a separating blank.
    model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(-99999.99f, 123456.78f, -1234567.5f, 1)}));
    MorphologyData back;
    ASSERT_TRUE(importText(exportText(model), back));
    const Sample end = back.m_dendrites.front().m_pRoot->m_samples[1];
    EXPECT_EQ(end.x, -99999.99f);
    EXPECT_EQ(end.y, 123456.78f);
    EXPECT_EQ(end.z, -1234567.5f);
    EXPECT_EQ(end.diameter, 1.0f);
}

TEST(GlasgowWriter, RoundTripKeepsTreesLengthAndMarkers)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 1), point(1, 0, 0, 1), point(1, 1, 0, 1)};
    // Every child starts at the root's end (0,5,0) and every grandchild at its child's end, so the
    // reader can hang each one from coordinates alone.
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 2, 0, 2), point(0, 5, 0, 2)}));
    for (int i = 0; i < 3; ++i) {
        Branch* child = addChild(root, branchOf({point(0, 5, 0, 2), point(float(i), 9, 0, 1)}));
        addChild(child, branchOf({point(float(i), 9, 0, 1), point(float(i), 12, 1, 1)}));
        child->m_markers["m"] = {Marker{float(i), 10, 0, 1, 0}};
    }
    // Starts at (5,0,0), where no branch ends, so it stays a separate tree after reading.
    model.addDendrite()->setRoot(branchOf({point(5, 0, 0, 2), point(9, 0, 0, 2)}));
    model.addAxon()->setRoot(branchOf({point(0, -2, 0, 1), point(0.123f, -30, 0, 1)}));
    // The shape compared after reading is the one left by this merge, not the one built above.
    model.mergeUnaryBranches();
    const std::string text = exportText(model);
    // Only the Glasgow validator may claim the written text.
    EXPECT_EQ(claimants(text), std::vector<std::string>{"Glasgow"});
    MorphologyData back;
    CapturingSink sink;
    ASSERT_TRUE(importText(text, back));
    EXPECT_TRUE(sink.m_messages.empty());
    EXPECT_EQ(branchingShape(back), branchingShape(model));
    // Lengths are compared within 1e-2 because the writer keeps two decimals, so 0.123 is written
    // as 0.12.
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-2);
    EXPECT_EQ(back.markerCount(), model.markerCount());
    EXPECT_EQ(back.m_somas.front().m_samples.size(), 3u);
}

TEST(GlasgowReader, FixtureWithMarkersAndAFork)
{
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/glasgow/soma_markers_and_fork.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(claimants(text), std::vector<std::string>{"Glasgow"});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_TRUE(sink.m_messages.empty());
    EXPECT_EQ(branchingShape(model), "D(2,0,0) A(0)");
    EXPECT_EQ(countMarkers(model.m_somas.front().m_markers), 2u);
    EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_pFirstChild->m_markers.count("Marker 0"), 1u);
}

// A model with no soma and no tree has no section to write; no format claims the
// empty text.
TEST(GlasgowWriter, AnEmptyModelWritesNothing)
{
    MorphologyData model;
    // A global marker alone does not make the writer emit any section.
    model.addGlobalMarker("m", Marker{1, 2, 3, 1, 0});
    const std::string text = exportText(model);
    EXPECT_EQ(text, "");
    EXPECT_EQ(detectFormat(text.data(), text.size()), -1);
}
