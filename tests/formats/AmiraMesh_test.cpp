/*
 * Tests the AmiraMesh reader and writer in both layouts, the line set (StyleDefault) and the
 * skeleton graph (StyleSkeletonGraph), together with the content test that recognises them. The
 * helpers build small models, write them through exportToText and cut data sections out with
 * sectionText. expectSameTrees compares a model read back with the model written: it pairs
 * branches in forEachBranch order and checks coordinates, diameters and total length. Reader tests
 * feed hand-made texts and read failures and warnings from a CapturingSink made before the import.
 * Corpus tests read real files when present and skip otherwise, and the last test reads from a
 * stream that stops short.
 */
#include "formats/AmiraMesh.h"

#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/SWC.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"
#include "support/TreeShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

std::string corpusPath(const std::string& name)
{
    // Corpus files are looked up under QUILLMERE_SHARED_DIR; the corpus tests skip when such a
    // file reads back as empty text.
    return std::string(QUILLMERE_SHARED_DIR) + "/corpus/" + name;
}

std::string fixture(const std::string& name)
{
    // Fixtures are read from the amiramesh folder under QUILLMERE_TEST_DATA_DIR.
    return readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/amiramesh/" + name);
}

bool importText(const std::string& text, MorphologyData& model)
{
    return importFromText(importAmiraMesh, text, model);
}

std::string exportText(const MorphologyData& model, int32_t style, bool* result = nullptr)
{
    ExportOptions options;
    // Only the style is set: the head strings below show no creator or comment line with these
    // options.
    options.m_nStyle = style;
    return exportToText(exportAmiraMesh, model, options, result, 64 << 20);
}

double treesLength(const TreeList& trees)
{
    // Sums, in double, the straight segments between consecutive samples of each branch. In the
    // models built here a child's first sample repeats its parent's last, so no length falls
    // between branches.
    double length = 0.0;
    for (const Tree& tree : trees) {
        forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&length](const Branch& branch) {
            for (size_t i = 1; i < branch.m_samples.size(); ++i) {
                const Sample& a = branch.m_samples[i - 1];
                const Sample& b = branch.m_samples[i];
                length += std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y) +
                                    double(b.z - a.z) * (b.z - a.z));
            }
        });
    }
    return length;
}

double modelLength(const MorphologyData& model)
{
    // Axons are counted too, because the reader returns them as dendrites and the totals must
    // still match.
    return treesLength(model.m_dendrites) + treesLength(model.m_axons);
}

// A root A, B, C with children (C, D) and (C, E, F), diameters 1 to 6.
MorphologyData branchedModel()
{
    // There are six distinct points: C is shared by the root and both children, so the writer
    // needs six vertices. The diameters 1 to 6 become widths 0.5 to 3.0 in the line set.
    MorphologyData model;
    Tree& tree = *model.addDendrite();
    Branch* root = tree.setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 2), point(2, 0, 0, 3)}));
    addChild(root, branchOf({point(2, 0, 0, 3), point(3, 1, 0, 4)}));
    addChild(root, branchOf({point(2, 0, 0, 3), point(3, -1, 0, 5), point(4, -2, 0, 6)}));
    return model;
}

// The text after the line that starts the section, up to the next empty line.
std::string sectionText(const std::string& text, const std::string& sectionLine)
{
    // The leading newline restricts the match to the start of a line, so the header declaration
    // "... = @2" is not matched. The line found may carry more text after sectionLine, as "@2"
    // matches "@2 #  6 width values".
    size_t start = text.find("\n" + sectionLine);
    if (start == std::string::npos)
        return "<missing>";
    // Moves to the line after the section line. The result keeps its last newline (end - start +
    // 1), so "@2\nA\nB\n\nC" gives "A\nB\n", and a section with no blank line after it runs to the
    // end of the text.
    start = text.find('\n', start + 1) + 1;
    size_t end = text.find("\n\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

// Same trees (axons come back as dendrites) and samples within the writer's decimals.
void expectSameTrees(const MorphologyData& written, const MorphologyData& read)
{
    // The written model's trees are listed dendrites first, then axons, and the reader's dendrites
    // must follow that order.
    std::vector<const Tree*> trees;
    for (const Tree& tree : written.m_dendrites)
        trees.push_back(&tree);
    for (const Tree& tree : written.m_axons)
        trees.push_back(&tree);
    ASSERT_EQ(read.m_dendrites.size(), trees.size());
    // The reader makes every tree a dendrite, so no axons may come back.
    EXPECT_TRUE(read.m_axons.empty());
    auto readTree = read.m_dendrites.begin();
    for (const Tree* tree : trees) {
        std::vector<const Branch*> expected;
        std::vector<const Branch*> actual;
        forEachBranch(static_cast<const Branch*>(tree->m_pRoot), [&](const Branch& b) { expected.push_back(&b); });
        forEachBranch(static_cast<const Branch*>(readTree->m_pRoot), [&](const Branch& b) { actual.push_back(&b); });
        // Branches are paired in forEachBranch order, so both trees must be walked the same way.
        // Diameters get a tighter tolerance, 2e-6, than coordinates, 1e-5.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(actual[k]->m_samples.size(), expected[k]->m_samples.size()) << "branch " << k;
            EXPECT_EQ(actual[k]->childCount(), expected[k]->childCount());
            for (size_t i = 0; i < expected[k]->m_samples.size(); ++i) {
                const Sample& a = actual[k]->m_samples[i];
                const Sample& e = expected[k]->m_samples[i];
                EXPECT_NEAR(a.x, e.x, 1e-5f);
                EXPECT_NEAR(a.y, e.y, 1e-5f);
                EXPECT_NEAR(a.z, e.z, 1e-5f);
                EXPECT_NEAR(a.diameter, e.diameter, 2e-6f);
            }
        }
        ++readTree;
    }
    EXPECT_NEAR(modelLength(read), modelLength(written), 1e-4);
}

} // namespace

// ---- Content test ----------------------------------------------------------------

TEST(AmiraMeshContentTest, AcceptsTheTwoAsciiHeadersOnTheFirstLineOnly)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // Only the first line is looked at. "# AmiraMesh ASCII 1.0" and "# AmiraMesh 3D ASCII 2.0" are
    // claimed with 3, in any case and with a CRLF ending. A header on line two, a binary header or
    // version 3.0 give 0.
    const Case cases[] = {
        {"line set", "# AmiraMesh ASCII 1.0\n\ndefine Lines 0\n", 3},
        {"skeleton graph", "# AmiraMesh 3D ASCII 2.0\n", 3},
        {"lower case", "# amiramesh 3d ascii 2.0\r\n", 3},
        {"header on the second line", "\n# AmiraMesh ASCII 1.0\n", 0},
        {"binary", "# AmiraMesh BINARY-LITTLE-ENDIAN 2.1\n", 0},
        {"version 3", "# AmiraMesh 3D ASCII 3.0\n", 0},
        {"empty", "", 0},
        {"other text", "1 1 0 0 0 1 -1\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateAmiraMesh, c.text), c.expected) << c.name;
}

// ---- Writer ----------------------------------------------------------------------

TEST(AmiraMeshWriter, LineSetLayoutOfABranchedTree)
{
    const std::string text = exportText(branchedModel(), StyleDefault);
    const std::string head = "# AmiraMesh ASCII 1.0\n"
                             "\n"
                             "define Lines 11\n"
                             "define Vertices 6\n"
                             "\n"
                             "Parameters {\n"
                             "\tContentType \"HxLineSet\"\n"
                             "}\n"
                             "\n"
                             "Vertices { float[3] Coordinates } = @1\n"
                             "Vertices { float Data } = @2\n"
                             "Lines { int LineIdx } = @3\n"
                             "\n"
                             "@1 #  6 xyz coordinates\n"
                             "0.000000 0.000000 0.000000\n";
    // Only the head is compared exactly; the other sections are checked one at a time below.
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The widths are half the diameters 1 to 6.
    EXPECT_EQ(sectionText(text, "@2 #  6 width values"),
              "0.500000\n1.000000\n1.500000\n2.000000\n2.500000\n3.000000\n");
    EXPECT_EQ(sectionText(text, "@3 #  11 line segements"), "0 1 2 -1\n2 3 -1\n2 4 5 -1\n");
}

TEST(AmiraMeshWriter, SkeletonGraphLayoutOfABranchedTree)
{
    const std::string text = exportText(branchedModel(), StyleSkeletonGraph);
    // nEdges 10 is the sum of the neighbour counts 1, 2, 3, 1, 2, 1, because each of the five
    // links is listed from both of its ends.
    const std::string head = "# AmiraMesh 3D ASCII 2.0\n"
                             "\n"
                             "nVertices 6\n"
                             "nEdges 10\n"
                             "define Origins 0\n"
                             "define vertexTypeList 0\n"
                             "\n"
                             "Parameters {\n"
                             "    Materials {\n"
                             "    }\n"
                             "    Fitting {\n"
                             "    CVFact 0.001,\n"
                             "    CRFact 0.001,\n"
                             "    OVFact 0.001,\n"
                             "    ORFact 0.001,\n"
                             "    IVFact 0.5,\n"
                             "    IRFact 0.5,\n"
                             "    StepSize 0.3\n"
                             "    }\n"
                             "    ContentType \"SkeletonGraph\"\n"
                             "}\n"
                             "\n"
                             "Vertices { float[3] Coordinates } @1\n"
                             "Vertices { int NeighbourCount } @2\n"
                             "Vertices { float Radii } @3\n"
                             "EdgeData { int NeighbourList } @4\n"
                             "Origins { int Origins } @5\n"
                             "Vertices { int vertexTypeCounter } @6\n"
                             "vertexTypeList { int vertexTypeList } @7\n"
                             "\n"
                             "# Data section follows\n"
                             "@1\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(sectionText(text, "@2"), "1\n2\n3\n1\n2\n1\n");
    // The neighbour list runs vertex by vertex: 0 has 1; 1 has 0 and 2; 2 has 1, 3 and 4; 3 has 2;
    // 4 has 2 and 5; 5 has 4.
    EXPECT_EQ(sectionText(text, "@4"), "1\n0\n2\n1\n3\n4\n2\n2\n5\n4\n");
    EXPECT_EQ(sectionText(text, "@6"), "0\n0\n0\n0\n0\n0\n");
}

TEST(AmiraMeshWriter, SingleBranchCountsAndOneLineHeaderTexts)
{
    MorphologyData model;
    model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1), point(2, 0, 0, 1)}));
    ExportOptions options;
    // Line breaks inside the program name, version and comment become spaces, and "\r\n" becomes
    // two. The comment's "@1 0 0 0" therefore stays on its '#' line and cannot open a data
    // section.
    options.m_bWriteCreator = true;
    options.m_bWriteComment = true;
    options.m_sProgramName = "Quill\nmere";
    options.m_sProgramVersion = "1\r2";
    options.m_sComment = "two\nlines\r\n@1 0 0 0";
    const std::string lineSet = exportToText(exportAmiraMesh, model, options, nullptr, 1 << 16);
    EXPECT_EQ(lineSet.substr(0, lineSet.find("define")),
              "# AmiraMesh ASCII 1.0\n# Created by Quill mere (version 1 2).\n# two lines  @1 0 0 0\n\n");
    EXPECT_NE(lineSet.find("define Lines 4\ndefine Vertices 3\n"), std::string::npos);
    EXPECT_EQ(sectionText(lineSet, "@3 #  4 line segements"), "0 1 2 -1\n");
    MorphologyData read;
    ASSERT_TRUE(importText(lineSet, read));
    expectSameTrees(model, read);

    options.m_nStyle = StyleSkeletonGraph;
    const std::string graph = exportToText(exportAmiraMesh, model, options, nullptr, 1 << 16);
    // Three vertices in a chain have counts 1, 2 and 1, which sum to 4 edges.
    EXPECT_NE(graph.find("nVertices 3\nnEdges 4\n"), std::string::npos);
    EXPECT_EQ(sectionText(graph, "@2"), "1\n2\n1\n");
    EXPECT_EQ(sectionText(graph, "@4"), "1\n0\n2\n1\n");
    MorphologyData readGraph;
    ASSERT_TRUE(importText(graph, readGraph));
    expectSameTrees(model, readGraph);
}

TEST(AmiraMeshWriter, FailedOutputMakesTheExportFail)
{
    // The 64-byte buffer is shorter than the header alone, so the writes cannot all land, and
    // exportAmiraMesh is expected to return false.
    std::vector<char> buffer(64);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    ExportOptions options;
    EXPECT_FALSE(exportAmiraMesh(output, branchedModel(), &options));
}

// Both layouts, trees of every shape, axons among them: recognised as AmiraMesh by
// content alone and read back with the same trees.
TEST(AmiraMeshWriter, RoundTripsInBothLayouts)
{
    MorphologyData model = branchedModel();
    Tree& axon = *model.addAxon();
    // The axon forks at (6, 5, 5), and its first child forks three ways at (8, 6, 5).
    // expectSameTrees expects it back as the third dendrite, after both dendrites, even though it
    // is added before the last one.
    Branch* root = axon.setRoot(branchOf({point(5, 5, 5, 0.25f), point(6, 5, 5, 0.5f)}));
    Branch* first = addChild(root, branchOf({point(6, 5, 5, 0.5f), point(7, 6, 5, 0.5f), point(8, 6, 5, 0.5f)}));
    addChild(first, branchOf({point(8, 6, 5, 0.5f), point(9, 7, 5, 0.5f)}));
    addChild(first, branchOf({point(8, 6, 5, 0.5f), point(9, 5, 5, 0.5f)}));
    addChild(first, branchOf({point(8, 6, 5, 0.5f), point(9.125f, 4, 5, 0.5f)}));
    addChild(root, branchOf({point(6, 5, 5, 0.5f), point(-7.5f, 4, 3, 1.5f)}));
    model.addDendrite()->setRoot(branchOf({point(-1, -1, -1, 2), point(-2, -2, -2, 2)}));
    for (int32_t style : {int32_t(StyleDefault), int32_t(StyleSkeletonGraph)}) {
        const std::string text = exportText(model, style);
        EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatAmiraMesh)) << style;
        // Every other built-in format that has a content test must return 0 on the same text, so
        // detection by content has only one answer.
        for (int32_t index = 0; index < builtInFormatCount; ++index) {
            if (index != FormatAmiraMesh && hasBuiltInContentTest(index)) {
                InputMem input(text.data(), int32_t(text.size()), false);
                ValidationOptions options;
                EXPECT_EQ(validateBuiltInFormat(index, input, &options), 0) << index << " style " << style;
            }
        }
        MorphologyData read;
        ASSERT_TRUE(importText(text, read)) << style;
        expectSameTrees(model, read);
    }
}

// A skeleton graph is read from a vertex of one neighbour. A root of one point that
// forks gets a second vertex at its point, from which the children hang, so the root
// vertex is still its tree's only such vertex; otherwise the tree would come back
// rooted at one of its tips. The line set, read from its lines, needs no second vertex.
TEST(AmiraMeshWriter, SkeletonGraphRootPointThatForksGetsASecondVertex)
{
    const MorphologyData model = forkingAtLoneRootModel();
    const std::string graph = exportText(model, StyleSkeletonGraph);
    // The model's nine distinct points get one extra vertex for each of its two trees, which makes
    // 11; the line set of the same model declares Vertices 9.
    EXPECT_NE(graph.find("nVertices 11\nnEdges 18\n"), std::string::npos);
    EXPECT_EQ(sectionText(graph, "@1").rfind("0.000000 3.000000 0.000000\n0.000000 3.000000 0.000000\n-3.", 0), 0u);
    EXPECT_EQ(sectionText(graph, "@2"), "1\n3\n2\n1\n1\n1\n3\n1\n3\n1\n1\n");
    EXPECT_EQ(sectionText(graph, "@4"), "1\n0\n2\n4\n1\n3\n2\n1\n6\n5\n7\n8\n6\n6\n9\n10\n8\n8\n");
    CapturingSink sink;
    MorphologyData read;
    ASSERT_TRUE(importText(graph, read));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    // Each root comes back with two samples, its point and the copy, where the line set gives one;
    // the branches below the roots are the same in both.
    EXPECT_EQ(treesShape(read.m_dendrites), "(2(3)(2))(2(2)(2(2)(2)))");
    EXPECT_NEAR(modelLength(read), modelLength(model), 1e-4);

    const std::string lineSet = exportText(model, StyleDefault);
    EXPECT_NE(lineSet.find("define Lines 23\ndefine Vertices 9\n"), std::string::npos);
    MorphologyData readLines;
    ASSERT_TRUE(importText(lineSet, readLines));
    EXPECT_EQ(treesShape(readLines.m_dendrites), "(1(3)(2))(1(2)(2(2)(2)))");
}

// ---- Reader ----------------------------------------------------------------------

TEST(AmiraMeshReader, HandWrittenLineSetWithCommentsAndBlankLines)
{
    MorphologyData model;
    ASSERT_TRUE(importText(fixture("line_set_comments.am"), model));
    ASSERT_EQ(model.m_dendrites.size(), 2u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // The fixture's two trees come back in file order: first a root at x 0, 1, 2 with two
    // children, then a tree of two points at x 5.
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(root->childCount(), 2u);
    EXPECT_EQ(root->m_samples[1].diameter, 3.0f);
    EXPECT_EQ(xsOf(model.m_dendrites.back().m_pRoot), (std::vector<float>{5, 5}));
}

// Bad indices, counts and neighbour lists fail the import and leave the model empty.
TEST(AmiraMeshReader, IndicesAndCountsAreCheckedAgainstTheDataRead)
{
    // Both bases stop just before the section each case completes: lineSet before its line
    // indices, graph before its neighbour counts. Each base has three vertices, 0 to 2.
    const std::string lineSet = "# AmiraMesh ASCII 1.0\n\n@1\n0 0 0\n1 0 0\n2 0 0\n\n@2\n1\n1\n1\n\n@3\n";
    const std::string graph = "# AmiraMesh 3D ASCII 2.0\n\n@1\n0 0 0\n1 0 0\n2 0 0\n\n@2\n";
    struct Case {
        const char* name;
        std::string text;
        const char* failure;
    };
    // An index too large for int32 is reported as 2147483647, and an unreadable neighbour is
    // reported as -1, so out-of-range and unparsable values meet the same check.
    const Case cases[] = {
        {"line index past the vertices", lineSet + "0 1 3 -1\n", "Import failure: Line index names no vertex: 3"},
        {"negative line index", lineSet + "0 1 -7 -1\n", "Import failure: Line index names no vertex: -7"},
        {"huge line index", lineSet + "0 99999999999 -1\n", "Import failure: Line index names no vertex: 2147483647"},
        {"neighbour past the vertices", graph + "1\n2\n1\n\n@4\n1\n0\n3\n1\n",
         "Import failure: Neighbour index names no sample point: 3"},
        {"negative neighbour", graph + "1\n2\n1\n\n@4\n1\n-1\n2\n1\n",
         "Import failure: Neighbour index names no sample point: -1"},
        {"unreadable neighbour", graph + "1\n2\n1\n\n@4\n1\nx\n2\n1\n",
         "Import failure: Neighbour index names no sample point: -1"},
        {"fewer counts than vertices", graph + "1\n2\n\n@4\n1\n0\n2\n",
         "Import failure: Neighbour count and sample points size mismatch"},
        {"more counts than vertices", graph + "1\n2\n1\n1\n\n@4\n1\n0\n2\n1\n",
         "Import failure: Neighbour count and sample points size mismatch"},
        {"more entries than counted", graph + "1\n2\n1\n\n@4\n1\n0\n2\n1\n0\n",
         "Import failure: Neighbour count is not consistent with neighbour list!"},
        {"fewer entries than counted", graph + "1\n2\n1\n\n@4\n1\n0\n2\n",
         "Import failure: Neighbour count is not consistent with neighbour list!"},
        {"huge count", graph + "1\n4000000000\n1\n\n@4\n1\n0\n2\n1\n",
         "Import failure: Neighbour count is not consistent with neighbour list!"},
        {"negative count", graph + "1\n-2\n1\n\n@4\n1\n0\n2\n1\n",
         "Import failure: Neighbour count is not consistent with neighbour list!"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importText(c.text, model)) << c.name;
        EXPECT_TRUE(sink.has(c.failure)) << c.name << ": " << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
        // A failed import leaves the model with no dendrites, even when it had read valid lines
        // before the bad value.
        EXPECT_TRUE(model.m_dendrites.empty()) << c.name;
    }
}

// A line that starts where no line has ended yet waits for a later line ending there;
// one that never finds such a line is left out with a warning. An empty line ("-1"
// alone) touches nothing.
TEST(AmiraMeshReader, LinesThatStartFromNoLineEnd)
{
    const std::string head = "# AmiraMesh ASCII 1.0\n\n@1\n0 0 0\n1 0 0\n2 0 0\n3 1 0\n4 2 0\n5 3 0\n\n@3\n";
    struct Case {
        const char* name;
        std::string lines;
        std::vector<std::vector<float>> branches;
        bool warned;
    };
    const Case cases[] = {
        {"in order", "0 1 2 -1\n2 3 -1\n2 4 5 -1\n", {{0, 1, 2}, {2, 3}, {2, 4, 5}}, false},
        {"child before its parent", "0 1 5 -1\n2 3 -1\n5 4 2 -1\n", {{0, 1, 5, 4, 2, 3}}, false},
        {"start in the middle of a line", "0 1 5 -1\n1 2 -1\n", {{0, 1, 5}}, true},
        {"empty lines", "-1\n0 1 -1\n-1 -1\n1 2 -1\n", {{0, 1, 2}}, false},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(head + c.lines, model)) << c.name;
        ASSERT_EQ(model.m_dendrites.size(), 1u) << c.name;
        std::vector<std::vector<float>> branches;
        forEachBranch(static_cast<const Branch*>(model.m_dendrites.front().m_pRoot),
                      [&](const Branch& b) { branches.push_back(xsOf(&b)); });
        EXPECT_EQ(branches, c.branches) << c.name;
        // The warning is matched by its start only.
        EXPECT_EQ(sink.hasPrefix("Import warning: Line starts at a vertex that no line ends on"), c.warned) << c.name;
    }
}

TEST(AmiraMeshReader, SkeletonRingsAndIsolatedPointsAreReported)
{
    // Vertices 0-1-2 form a chain, 3-4-5 a ring, 6 has no neighbours.
    const std::string text = "# AmiraMesh 3D ASCII 2.0\n\n@1\n0 0 0\n1 0 0\n2 0 0\n0 1 0\n1 1 0\n2 1 0\n9 9 9\n\n"
                             "@2\n1\n2\n1\n2\n2\n2\n0\n\n@3\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n\n"
                             "@4\n1\n0\n2\n1\n4\n5\n3\n5\n3\n4\n";
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_samples[0].diameter, 1.0f);
    for (const char* number : {"4", "5", "6", "7"})
        EXPECT_TRUE(sink.has(std::string("Import warning: Sample point has not been added to tree: ") + number));
    // There are exactly four messages, one per vertex left out and none for the chain.
    EXPECT_EQ(sink.m_messages.size(), 4u);
}

// The walk keeps its own stack: one chain of a million vertices reads as one branch.
TEST(AmiraMeshReader, MillionVertexChainDoesNotUseTheStack)
{
    const uint32_t count = 1000000;
    std::string text = "# AmiraMesh 3D ASCII 2.0\n\n@1\n";
    // The counts are 1, then 2 for each inner vertex, then 1. Vertex k lists k-1 and k+1, and the
    // two ends list only their one neighbour.
    for (uint32_t k = 0; k < count; ++k)
        text += std::to_string(k) + " 0 0\n";
    text += "\n@2\n1\n";
    for (uint32_t k = 2; k < count; ++k)
        text += "2\n";
    text += "1\n\n@4\n1\n";
    for (uint32_t k = 1; k + 1 < count; ++k)
        text += std::to_string(k - 1) + "\n" + std::to_string(k + 1) + "\n";
    text += std::to_string(count - 2) + "\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // All million samples sit in the root branch with no child, and the last is at x 999999.
    EXPECT_EQ(root->m_samples.size(), size_t(count));
    EXPECT_EQ(root->m_pFirstChild, nullptr);
    EXPECT_EQ(root->m_samples.back().x, float(count - 1));
}

TEST(AmiraMeshReader, CarriageReturnAndMixedLineEnds)
{
    const std::string lf = "# AmiraMesh ASCII 1.0\n\n@1\n0 0 0\n1 0 0\n2 0 0\n\n@2\n1\n1\n1\n\n@3\n0 1 2 -1\n";
    for (const char* end : {"\r", "\r\n"}) {
        std::string text;
        // Each '\n' of the LF text is replaced first by a lone "\r", then by "\r\n".
        for (char c : lf) {
            if (c == '\n')
                text += end;
            else
                text += c;
        }
        MorphologyData model;
        ASSERT_TRUE(importText(text, model));
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 1, 2}));
    }
}

TEST(AmiraMeshReader, HostileInputReadsWithoutFailingBadly)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"header only", "# AmiraMesh ASCII 1.0"},
        {"sections without data", "# AmiraMesh 3D ASCII 2.0\n@1\n@2\n@3\n@4\n"},
        {"truncated section", "# AmiraMesh ASCII 1.0\n@1\n0 0"},
        {"binary", std::string("# AmiraMesh ASCII 1.0\n@1\n\x00\xff\x01\n@3\n\xfe -1", 34)},
        {"comment only after section", "# AmiraMesh 3D ASCII 2.0\n@1\n# nothing\n"},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        // The result is not checked: these cases only require the import to return.
        importText(c.text, model);
    }
}

// A version 2.0 header over a line set: its sections are found by their declarations
// and one index per line still makes lines ended by -1.
TEST(AmiraMeshReader, Version2LineSetIsReadAsALineSet)
{
    const std::string text = "# AmiraMesh 3D ASCII 2.0\n\ndefine Lines 7\nnVertices 4\n\nParameters {\n"
                             "    ContentType \"HxLineSet\"\n}\n\n"
                             "Lines { int LineIdx } @1\nVertices { float[3] Coordinates } @2\n"
                             "Vertices { float Data0 } @3\nVertices { float Data1 } @4\n\n"
                             "# Data section follows\n@1\n0 \n1 \n2 \n-1 \n2 \n3 \n-1 \n\n"
                             "@2\n0 0 0\n1 0 0\n2 0 0\n3 1 0\n\n@3\n7e-45\n7e-45\n7e-45\n7e-45\n\n"
                             "@4\n0.5\n0.5\n0.25\n1\n";
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    // No warning is expected, even though the layout and the version header differ from what this
    // program writes.
    EXPECT_TRUE(sink.m_messages.empty());
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(root->m_samples[2].diameter, 0.5f);
    EXPECT_EQ(root->m_samples[3].diameter, 2.0f);
}

// Sections named otherwise than this program names them are found by the numbers of
// the layout; a number that a section found by its name holds is not taken again, so
// a line set without widths keeps diameters 0 instead of reading its indices as widths.
TEST(AmiraMeshReader, SectionsNotFoundByNameAreFoundByNumber)
{
    struct Case {
        const char* name;
        std::string text;
        float diameter;
    };
    // Widths of 2, read as half-diameters, give 4 in both layouts. In the last case, @2 is taken
    // by its name LineIdx as the indices, so it is not read as widths and the diameter stays 0.
    const Case cases[] = {
        {"line set", "# AmiraMesh ASCII 1.0\n\ndefine Lines 4\ndefine Vertices 3\n\n"
                     "Vertices { float[3] Points } = @1\nVertices { int Width } = @2\nLines { int Indices } = @3\n\n"
                     "@1\n0 0 0\n1 0 0\n2 0 0\n\n@2\n2\n2\n2\n\n@3\n0 1 2 -1\n",
         4.0f},
        {"skeleton graph", "# AmiraMesh 3D ASCII 2.0\n\nnVertices 3\nnEdges 4\n\n"
                           "Vertices { float[3] Position } @1\nVertices { int Degree } @2\n"
                           "Vertices { float Thickness } @3\nEdgeData { int Adjacent } @4\n\n"
                           "@1\n0 0 0\n1 0 0\n2 0 0\n\n@2\n1\n2\n1\n\n@3\n2\n2\n2\n\n@4\n1\n0\n2\n1\n",
         4.0f},
        {"line set without widths", "# AmiraMesh ASCII 1.0\n\ndefine Lines 4\ndefine Vertices 3\n\n"
                                    "Vertices { float[3] Coordinates } = @1\nLines { int LineIdx } = @2\n\n"
                                    "@1\n0 0 0\n1 0 0\n2 0 0\n\n@2\n0 1 2 -1\n",
         0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(c.text, model));
        // Finding a section by its number reports nothing either.
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        const Branch* root = model.m_dendrites.front().m_pRoot;
        EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2}));
        EXPECT_EQ(root->m_samples.back().diameter, c.diameter);
    }
}

// A file cut inside its header, or before a section it declares, has not the data it
// declares: the import fails instead of reading an empty neuron.
TEST(AmiraMeshReader, DeclaredDataMustBeThere)
{
    const MorphologyData model = branchedModel();
    std::vector<std::pair<std::string, std::string>> cases;
    for (int32_t style : {int32_t(StyleDefault), int32_t(StyleSkeletonGraph)}) {
        const std::string text = exportText(model, style);
        const std::string name = style == StyleDefault ? "line set" : "skeleton graph";
        // Each cut keeps its last newline. The cuts fall before @1, before @2, and right after the
        // vertex count line: "Vertices 6\n" is 11 characters and is matched inside "define
        // Vertices 6" or "nVertices 6".
        cases.push_back({name + " cut before its data", text.substr(0, text.find("\n@1") + 1)});
        cases.push_back({name + " cut after its first section", text.substr(0, text.find("\n@2") + 1)});
        cases.push_back({name + " cut after its vertex count", text.substr(0, text.find("Vertices 6\n") + 11)});
    }
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        CapturingSink sink;
        MorphologyData read;
        EXPECT_FALSE(importText(text, read));
        EXPECT_TRUE(sink.has("Import failure: File terminates prematurely"));
        EXPECT_TRUE(read.m_dendrites.empty());
    }
}

// Every declaration looks up its object's count: a header of many counts and many
// declarations of uncounted objects is read in one pass, not in their product.
TEST(AmiraMeshReader, HeaderOfManyCountsAndDeclarationsReadsInOnePass)
{
    const uint32_t lines = 200000;
    // Every declaration points at @9, so the data sections @1 to @3 are found by number as a line
    // set. If each declaration scanned all the counts, 200000 by 200000 would make 4e10 lookups.
    std::string text = "# AmiraMesh ASCII 1.0\n";
    for (uint32_t k = 0; k < lines; ++k)
        text += "define Counted" + std::to_string(k) + " 1\n";
    for (uint32_t k = 0; k < lines; ++k)
        text += "Declared" + std::to_string(k) + " { int Other } @9\n";
    text += "\n@1\n0 0 0\n1 0 0\n\n@2\n1\n1\n\n@3\n0 1 -1\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    // The two points from @1, joined by the one line in @3, make the single tree.
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 1}));
}

// ---- Real files ------------------------------------------------------------------

TEST(AmiraMeshCorpus, AsciiFilesAreRecognisedAndRead)
{
    struct Case {
        const char* file;
        uint32_t points;
        uint32_t trees;
        double length;
        uint32_t warnings;
    };
    // Points are distinct vertices (each branch's samples less one, plus one per tree).
    const Case cases[] = {
        {"amiramesh/nat_EBT7R_hxlineset_ascii1.am", 343, 1, 790.344, 0},
        {"amiramesh/nat_testneuron_lineset_ascii2.am", 1321, 1, 669.362, 0},
        {"amiramesh/nat_Neurites_skeletongraph_ascii2.am", 291, 1, 147.424, 0},
    };
    for (const Case& c : cases) {
        const std::string text = readFile(corpusPath(c.file));
        // A missing corpus file reads as empty text, which skips the test rather than failing it.
        if (text.empty())
            GTEST_SKIP() << "corpus not found: " << corpusPath(c.file);
        EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatAmiraMesh)) << c.file;
        CapturingSink sink;
        MorphologyData model;
        // Reading by path also exercises importAmiraMeshFromFile; the warnings column is compared
        // with every message the sink holds.
        ASSERT_TRUE(importAmiraMeshFromFile(corpusPath(c.file).c_str(), model, nullptr)) << c.file;
        EXPECT_EQ(model.m_dendrites.size(), c.trees) << c.file;
        EXPECT_EQ(model.countPoints(), c.points) << c.file;
        EXPECT_EQ(sink.m_messages.size(), c.warnings) << c.file;
        EXPECT_NEAR(modelLength(model), c.length, 0.001) << c.file;
    }
}

TEST(AmiraMeshCorpus, LineSetHasTheLengthOfTheSameNeuronInSWC)
{
    MorphologyData amira;
    MorphologyData swc;
    if (!importAmiraMeshFromFile(corpusPath("amiramesh/nat_EBT7R_hxlineset_ascii1.am").c_str(), amira, nullptr) ||
        !importSWCFromFile(corpusPath("swc/nat_EBT7R_CNG_from_amira.swc").c_str(), swc, nullptr))
        GTEST_SKIP() << "corpus not found";
    // 790.344 against 790.445: the SWC was converted apart and a few of its points differ.
    EXPECT_NEAR(modelLength(amira), modelLength(swc), 0.001 * modelLength(swc));
}

TEST(AmiraMeshCorpus, BinaryFileFailsTheContentTest)
{
    const std::string text = readFile(corpusPath("amiramesh/nat_isolated_points_binary.am"));
    if (text.empty())
        GTEST_SKIP() << "corpus not found";
    EXPECT_EQ(validateText(validateAmiraMesh, text), 0);
    // No format claims the binary file, so detectFormat returns -1.
    EXPECT_EQ(detectFormat(text.data(), text.size()), -1);
}

namespace {

// A stream that promises more bytes than it delivers, as a file cut short while it is read.
class ShortStream : public Input {
public:
    explicit ShortStream(std::string text) : m_text(std::move(text)) {}
    // Each read copies from the start of the text, at most count bytes and no more than the text
    // holds, then marks the stream failed.
    int32_t read(void* buffer, int32_t count) override
    {
        const int32_t delivered = count < int32_t(m_text.size()) ? count : int32_t(m_text.size());
        std::memcpy(buffer, m_text.data(), size_t(delivered));
        m_bFailed = true;
        return delivered;
    }
    // Until the first read this promises 100 bytes more than the text holds; after that it reports
    // nothing left.
    int32_t bytesRemaining() override { return m_bFailed ? 0 : int32_t(m_text.size()) + 100; }

private:
    std::string m_text;
};

} // namespace

TEST(AmiraMeshReader, StreamThatFailsBeforeItsEndFailsTheImport)
{
    CapturingSink sink;
    MorphologyData model;
    ShortStream input(fixture("line_set_comments.am"));
    // The import must fail with its read message and leave no dendrites, rather than build trees
    // from the bytes that were delivered.
    EXPECT_FALSE(importAmiraMesh(input, model, nullptr));
    EXPECT_TRUE(sink.has("Import failure: AmiraMesh: the input could not be read."));
    EXPECT_TRUE(model.m_dendrites.empty());
}
