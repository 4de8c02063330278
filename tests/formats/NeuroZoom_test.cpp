/*
 * Tests the NeuroZoom content test, writer and reader by turning models into text and text into
 * models. importText and exportText wrap the shared text helpers around importNeuroZoom and
 * exportNeuroZoom. treesLength, branchXs and pathHeaders pull lengths, x values or path headers
 * out of models or written text. expectSameTrees walks written and read trees in pre-order so
 * branch k of one lines up with branch k of the other. A CapturingSink declared before an import
 * collects the warnings and failures that the tests check after it.
 */
#include "formats/NeuroZoom.h"

#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

bool importText(const std::string& text, MorphologyData& model, const ImportOptions* options = nullptr)
{
    return importFromText(importNeuroZoom, text, model, options);
}

// The result pointer is passed on to exportToText so a caller can learn whether the export
// succeeded; it defaults to null for callers that only want the text.
std::string exportText(const MorphologyData& model, const ExportOptions& options, bool* result = nullptr)
{
    return exportToText(exportNeuroZoom, model, options, result, 16 << 20);
}

std::string exportText(const MorphologyData& model, int32_t style = StyleDefault)
{
    ExportOptions options;
    // The style is the only option set; the tests below pass StyleDefault or StyleShortPath.
    options.m_nStyle = style;
    return exportText(model, options);
}

// Sums the straight distances between consecutive samples of every branch, in double. A branch of
// one sample adds nothing because the loop starts at 1; samples (0,0,0) and (3,4,0) add 5.
double treesLength(const TreeList& trees)
{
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

// The x values of every branch of the first dendrite, in pre-order.
std::vector<std::vector<float>> branchXs(const MorphologyData& model)
{
    std::vector<std::vector<float>> branches;
    // A model without dendrites yields an empty list instead of calling front() on an empty
    // container.
    if (!model.m_dendrites.empty())
        forEachBranch(static_cast<const Branch*>(model.m_dendrites.front().m_pRoot),
                      [&](const Branch& b) { branches.push_back(xsOf(&b)); });
    return branches;
}

// Same trees of the same kind, samples within the writer's decimals; the first sample
// of a tree takes the diameter of the second.
void expectSameTrees(const TreeList& written, const TreeList& read)
{
    // An ASSERT in this void helper returns from the helper only. A size mismatch therefore ends
    // the comparison before readTree can be advanced past the end of read.
    ASSERT_EQ(read.size(), written.size());
    auto readTree = read.begin();
    for (const Tree& tree : written) {
        std::vector<const Branch*> expected;
        std::vector<const Branch*> actual;
        // Both trees are flattened in pre-order, so equal positions in expected and actual name
        // the same branch.
        forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&](const Branch& b) { expected.push_back(&b); });
        forEachBranch(static_cast<const Branch*>(readTree->m_pRoot), [&](const Branch& b) { actual.push_back(&b); });
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(actual[k]->m_samples.size(), expected[k]->m_samples.size()) << "branch " << k;
            EXPECT_EQ(actual[k]->childCount(), expected[k]->childCount());
            for (size_t i = 0; i < expected[k]->m_samples.size(); ++i) {
                const Sample& a = actual[k]->m_samples[i];
                const Sample& e = expected[k]->m_samples[i];
                EXPECT_NEAR(a.x, e.x, 0.005f);
                EXPECT_NEAR(a.y, e.y, 0.005f);
                EXPECT_NEAR(a.z, e.z, 0.005f);
                // Only the root's first sample is excused. The file holds one diameter fewer than
                // points, so that sample reads back the diameter of the second: written 1, 2, 3
                // read back as 2, 2, 3.
                if (k != 0 || i != 0) {
                    EXPECT_NEAR(a.diameter, e.diameter, 1e-6f);
                }
            }
        }
        ++readTree;
    }
    // Two-decimal rounding moves each end of a segment by up to 0.005 per axis, so a segment's
    // length changes by at most 0.01·√3 ≈ 0.0173. Times 40, this gives a tolerance of about 0.693.
    EXPECT_NEAR(treesLength(read), treesLength(written), 0.01 * std::sqrt(3.0) * 40);
}

// A root of r samples with childless children of f and g samples.
MorphologyData forkedModel(int r, int f, int g)
{
    MorphologyData model;
    BranchData root;
    for (int k = 0; k < r; ++k)
        root.m_samples.push_back(point(float(k), 0, 0, 1));
    Branch* rootBranch = model.addDendrite()->setRoot(root);
    const Sample end = root.m_samples.back();
    for (int count : {f, g}) {
        BranchData child;
        // Each child repeats the root's last sample as its first. The first child then grows
        // towards +y and the second towards -y.
        child.m_samples.push_back(end);
        for (int k = 1; k < count; ++k)
            child.m_samples.push_back(point(end.x, float(count == f ? k : -k), 0, 1));
        addChild(rootBranch, child);
    }
    return model;
}

// The headers of the path records, in order.
std::vector<std::string> pathHeaders(const std::string& text)
{
    std::vector<std::string> headers;
    // Each search restarts one character after the previous match. A header on the last line with
    // no '\n' is taken to the end of the text, because substr with npos keeps the rest.
    for (size_t at = text.find("ARBOR_WITH_DIAMETER"); at != std::string::npos;
         at = text.find("ARBOR_WITH_DIAMETER", at + 1))
        headers.push_back(text.substr(at, text.find('\n', at) - at));
    return headers;
}

} // namespace

// ---- Content test ----------------------------------------------------------------

TEST(NeuroZoomContentTest, FirstTwoLinesStartWithKeywords)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // Both of the first two lines must start with a keyword for a score of 3. A single keyword
    // line without a line end also scores 3, and so does lower-case LAYER. A leading space, or a
    // non-keyword second line, scores 0. A third line is never looked at.
    const Case cases[] = {
        {"empty", "", 0},
        {"lower-case layer", "layer 1\nlayer 2\n", 3},
        {"structure and colour", "STRUCTURE soma\r\nCOLOR 0 0 65280 \r\n", 3},
        {"one keyword line", "POINT", 3},
        {"third line not looked at", "LAYER\nLAYER\nanything\n", 3},
        {"second line not a keyword", "STRUCTURE x\n 12 3\n", 0},
        {"leading space", " STRUCTURE x\n", 0},
        {"other format", "# AmiraMesh ASCII 1.0\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateNeuroZoom, c.text), c.expected) << c.name;
}

// ---- Writer ----------------------------------------------------------------------

TEST(NeuroZoomWriter, OneBranchTreeFileAndItsDiametersReadBack)
{
    MorphologyData model;
    model.addDendrite()->setRoot(branchOf({point(1, 2, 3, 1), point(4, 5, 6, 2), point(-7.126f, 8, 9, 3)}));
    // The soma, dendrite and spine blocks are written even for a model with only a dendrite.
    // Points get two decimals, so -7.126 becomes -7.13. Only the last two diameters follow the
    // three points.
    const std::string text = exportText(model);
    EXPECT_EQ(text, "STRUCTURE soma\n"
                    "COLOR 0 0 65280 \n"
                    "DISPLAY_MODE Use Mark\n"
                    "STRUCTURE dendrite\n"
                    "COLOR 0 65280 0 \n"
                    "DISPLAY_MODE Use Mark\n"
                    "ARBOR_WITH_DIAMETER 3 nil 0\n"
                    "1.00 2.00 3.00\n"
                    "4.00 5.00 6.00\n"
                    "-7.13 8.00 9.00\n"
                    "2.000000\n"
                    "3.000000\n"
                    "STRUCTURE spine\n"
                    "COLOR 65280 42240 0 \n"
                    "DISPLAY_MODE Use Mark\n");
    MorphologyData read;
    ASSERT_TRUE(importText(text, read));
    ASSERT_EQ(read.m_dendrites.size(), 1u);
    const Branch* root = read.m_dendrites.front().m_pRoot;
    ASSERT_EQ(root->m_samples.size(), 3u);
    // Written as 1, the first diameter reads back as 2, taken from the second sample.
    EXPECT_EQ(root->m_samples[0].diameter, 2.0f);
    EXPECT_EQ(root->m_samples[1].diameter, 2.0f);
    EXPECT_EQ(root->m_samples[2].diameter, 3.0f);

    // The same text with lone CR or CRLF line ends must read back to the same x values.
    for (const char* end : {"\r", "\r\n"}) {
        std::string other;
        for (char c : text)
            other += c == '\n' ? std::string(end) : std::string(1, c);
        MorphologyData again;
        ASSERT_TRUE(importText(other, again));
        ASSERT_EQ(again.m_dendrites.size(), 1u);
        EXPECT_EQ(xsOf(again.m_dendrites.front().m_pRoot), xsOf(root));
    }
}

TEST(NeuroZoomWriter, ColoursNamesAndContours)
{
    struct Case {
        const char* colour;
        const char* expected;
    };
    // Each RGB(a:b:c) component is multiplied by 256 after wrapping at 256: 10 gives 2560, and 266
    // wraps to 10, also giving 2560. Missing components read 0, and the rgb prefix is matched in
    // either case. Blue gives 65280 in the last place, and an unknown name gives 65280 in all
    // three.
    const Case cases[] = {
        {"RGB(10:20:30)", "COLOR 2560 5120 7680 "},
        {"rgb(266:1:0)", "COLOR 2560 256 0 "},
        {"RGB(7)", "COLOR 1792 0 0 "},
        {"RGB", "COLOR 0 0 0 "},
        {"Blue", "COLOR 0 0 65280 "},
        {"NoSuchColour", "COLOR 65280 65280 65280 "},
    };
    MorphologyData model;
    Soma& closed = *model.appendSoma();
    closed.m_nType = SomaClosedContour;
    // The closed soma is written as CLOSED_CONTOUR with tab-separated, right-aligned coordinates.
    // 123456.50 fills the whole field.
    closed.m_samples = {point(1, 2, 3, 4), point(123456.5f, -0.5f, 0, 4)};
    // This soma's type is left unset, and it is written as OPEN_CONTOUR.
    model.appendSoma()->m_samples = {point(5, 6, 7, 8)};
    model.addGlobalMarker("Two\r\nlines", Marker());
    for (const Case& c : cases) {
        ExportOptions options;
        options.m_sSomaColour = c.colour;
        options.m_bUseSomaName = true;
        // A CR and an LF each become a space, so "Cell\r\nBody" is written as "Cell  Body" with
        // two spaces. The marker name "Two\r\nlines" is handled the same way.
        options.m_sSomaName = "Cell\r\nBody";
        const std::string text = exportText(model, options);
        // Only the text before the spine block is compared.
        EXPECT_EQ(text.substr(0, text.find("STRUCTURE spine")),
                  std::string("STRUCTURE Cell  Body\n") + c.expected +
                      "\nDISPLAY_MODE Use Mark\n"
                      "CLOSED_CONTOUR 2\n"
                      "     1.00\t     2.00\t     3.00\n"
                      "123456.50\t    -0.50\t     0.00\n"
                      "OPEN_CONTOUR 1\n"
                      "     5.00\t     6.00\t     7.00\n")
            << c.colour;
        EXPECT_NE(text.find("\nSTRUCTURE Two  lines\n"), std::string::npos);
    }
}

TEST(NeuroZoomWriter, LongAndShortPathRecords)
{
    const MorphologyData model = forkedModel(4, 3, 5);
    // forkedModel(4, 3, 5) in the default style gives one long path of 6 points: the 4 root points
    // plus 2 new ones from the first child. It has no parent and 1 side path, the 5-point child
    // hanging from point 3 (x = 3, counting from 0). The short-path style writes the 4-point root
    // with 2 side paths, then each child from point 3.
    EXPECT_EQ(pathHeaders(exportText(model)),
              (std::vector<std::string>{"ARBOR_WITH_DIAMETER 6 nil 1", "ARBOR_WITH_DIAMETER 5 3 0"}));
    EXPECT_EQ(pathHeaders(exportText(model, StyleShortPath)),
              (std::vector<std::string>{"ARBOR_WITH_DIAMETER 4 nil 2", "ARBOR_WITH_DIAMETER 3 3 0",
                                        "ARBOR_WITH_DIAMETER 5 3 0"}));
}

TEST(NeuroZoomWriter, FailedOutputMakesTheExportFail)
{
    // The first three header lines alone take more than the 64 bytes, so a write runs out of room
    // and the export must report failure.
    std::vector<char> buffer(64);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    ExportOptions options;
    EXPECT_FALSE(exportNeuroZoom(output, forkedModel(4, 3, 5), &options));
}

// Both styles, on trees with side paths inside paths, side paths of side paths, many
// children at one point and an axon: recognised by NeuroZoom alone and read back with
// the same trees, somas, spines and markers.
TEST(NeuroZoomWriter, RoundTripsInBothStyles)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    soma.m_samples = {point(0, 1, 0, 0), point(1, 0, 0, 0), point(0, -1, 0, 0)};
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2), point(1, 0, 0, 2), point(2, 0, 0, 1.5f)}));
    Branch* a = addChild(root, branchOf({point(2, 0, 0, 1.5f), point(3, 1, 0, 1), point(4, 2, 0, 1)}));
    addChild(root, branchOf({point(2, 0, 0, 1.5f), point(3, -1, 0, 1)}));
    addChild(root, branchOf({point(2, 0, 0, 1.5f), point(2, 1, 1, 1), point(2, 2, 2, 0.5f)}));
    Branch* a1 = addChild(a, branchOf({point(4, 2, 0, 1), point(5, 3, 0, 0.5f)}));
    addChild(a, branchOf({point(4, 2, 0, 1), point(5, 1, 0, 0.5f), point(6, 1, 0, 0.5f)}));
    addChild(a1, branchOf({point(5, 3, 0, 0.5f), point(6, 4, 0, 0.25f)}));
    addChild(a1, branchOf({point(5, 3, 0, 0.5f), point(6, 2.5f, 0, 0.25f)}));
    // b is the root's second child, the one that ends at (3, -1).
    Branch* b = root->m_pFirstChild->m_pNextSibling;
    addChild(b, branchOf({point(3, -1, 0, 1), point(4, -1, 0, 1)}));
    addChild(b, branchOf({point(3, -1, 0, 1), point(4, -2, 0, 1)}));
    model.addDendrite()->setRoot(branchOf({point(-1, 0, 0, 3), point(-2, 0, 0, 3)}));
    Branch* axon = model.addAxon()->setRoot(branchOf({point(0, 0, 9, 1), point(0, 0, 10, 1)}));
    addChild(axon, branchOf({point(0, 0, 10, 1), point(1, 0, 11, 1)}));
    addChild(axon, branchOf({point(0, 0, 10, 1), point(-1, 0, 11, 1)}));
    Spine spine;
    spine.x = 7;
    model.addGlobalSpine(spine);
    Marker marker;
    marker.y = 3;
    model.addGlobalMarker("Dot", marker);
    // The two "Dot" markers share one name. Reading back must give two names, and the first one
    // holds both markers.
    model.addGlobalMarker("Dot", marker);
    model.addGlobalMarker("Star", marker);

    for (int32_t style : {int32_t(StyleDefault), int32_t(StyleShortPath)}) {
        const std::string text = exportText(model, style);
        EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatNeuroZoom)) << style;
        // Every other built-in format that has a content test must score the text 0, so only
        // NeuroZoom claims it.
        for (int32_t index = 0; index < builtInFormatCount; ++index) {
            if (index != FormatNeuroZoom && hasBuiltInContentTest(index)) {
                InputMem input(text.data(), int32_t(text.size()), false);
                ValidationOptions options;
                EXPECT_EQ(validateBuiltInFormat(index, input, &options), 0) << index << " style " << style;
            }
        }
        CapturingSink sink;
        MorphologyData read;
        ASSERT_TRUE(importText(text, read)) << style;
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        expectSameTrees(model.m_dendrites, read.m_dendrites);
        expectSameTrees(model.m_axons, read.m_axons);
        ASSERT_EQ(read.m_somas.size(), 1u);
        EXPECT_EQ(read.m_somas.front().m_nType, int32_t(SomaClosedContour));
        EXPECT_EQ(read.m_somas.front().m_samples.size(), 3u);
        EXPECT_EQ(read.globalSpineCount(), 1u);
        ASSERT_EQ(read.m_global.m_markers.size(), 2u);
        EXPECT_EQ(read.m_global.m_markers.begin()->second.size(), 2u);
    }
}

// ---- Reader ----------------------------------------------------------------------

TEST(NeuroZoomReader, StructureClassesDecideWhatRecordsBecome)
{
    // The records before any STRUCTURE line become a dendrite and an unnamed marker. An
    // OPEN_CONTOUR under a non-soma structure still becomes a soma, with a warning. An ARBOR under
    // "soma" becomes a dendrite. The leading tab and space of "the axon" do not stop it from
    // becoming an axon. Each unexpected field after a POINT gets its own warning.
    const std::string text = "POINT 1 2 3\n"
                             "ARBOR_WITH_DIAMETER 2 nil 0 0 0 0 1 0 0 1\n"
                             "STRUCTURE My Dendrites\r\n"
                             "OPEN_CONTOUR 1 5 5 5\n"
                             "ARBOR_WITH_DIAMETER 2 nil 0 0 0 0 2 0 0 1\n"
                             "STRUCTURE \t the axon\n"
                             "ARBOR_WITH_DIAMETER 2 nil 0 0 0 0 3 0 0 1\n"
                             "STRUCTURE soma\n"
                             "ARBOR_WITH_DIAMETER 2 nil 0 0 0 0 4 0 0 1\n"
                             "CLOSED_CONTOUR 2 0 0 0 1 1 1\n"
                             "STRUCTURE Spines\n"
                             "POINT 9 9 9\n"
                             "STRUCTURE Blue markers\r\n"
                             "POINT 8 8 8 bogus 8\n";
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_dendrites.size(), 3u);
    ASSERT_EQ(model.m_axons.size(), 1u);
    EXPECT_EQ(model.m_axons.front().m_pRoot->m_samples.back().x, 3.0f);
    ASSERT_EQ(model.m_somas.size(), 2u);
    EXPECT_EQ(model.m_somas.front().m_nType, int32_t(SomaOpenContour));
    EXPECT_EQ(model.m_somas.back().m_nType, int32_t(SomaClosedContour));
    EXPECT_EQ(model.globalSpineCount(), 1u);
    std::vector<std::string> names;
    for (const auto& entry : model.m_global.m_markers)
        names.push_back(entry.first.c_str());
    // The marker read before any STRUCTURE line has the empty name, which comes first.
    EXPECT_EQ(names, (std::vector<std::string>{"", "Blue markers"}));
    EXPECT_TRUE(sink.has("Import warning: Found open contour for non-soma structure!?"));
    EXPECT_TRUE(sink.has("Import warning: Unexpected FieldType: might be able to cope with it: bogus"));
    EXPECT_TRUE(sink.has("Import warning: Unexpected FieldType: might be able to cope with it: 8"));
    EXPECT_EQ(sink.m_messages.size(), 3u);
}

// Side paths that name no point of a path, or come with no points or no path to hang
// from, are reported and left out; the rest of the file is read.
TEST(NeuroZoomReader, SidePathsWithoutAPlaceAreSkipped)
{
    // This tree asks for one side path. Hung at point 1, that side path splits it into 3 branches:
    // {0,1}, {1,2} and {1,1}.
    const std::string tree = "ARBOR_WITH_DIAMETER 3 nil 1\n0 0 0\n1 0 0\n2 0 0\n1\n1\n";
    const std::string side = "ARBOR_WITH_DIAMETER 2 1 0\n0 0 0\n1 1 0\n1\n";
    const std::string next = "ARBOR_WITH_DIAMETER 2 nil 0\n5 0 0\n6 0 0\n1\n";
    struct Case {
        const char* name;
        std::string text;
        const char* warning;
        size_t branches;
    };
    // A rejected side path leaves its tree whole, as 1 branch. A second side path beyond the one
    // asked for is dropped while the first still splits the tree. A side path with no points does
    // not use up the slot, so the following one attaches.
    const Case cases[] = {
        {"side path before any tree", side + next, "Side path with no branch to attach to: skipped", 0},
        {"no path left expecting side paths", tree + side + side + next,
         "Side path with no branch to attach to: skipped", 3},
        {"side path without points", tree + "ARBOR_WITH_DIAMETER 0 1 0\n" + side + next,
         "Side path with no points: skipped", 3},
        {"point beyond the path", tree + "ARBOR_WITH_DIAMETER 2 3 0\n0 0 0\n1 1 0\n1\n" + next,
         "Side path starts outside its path: skipped", 1},
        {"huge point index", tree + "ARBOR_WITH_DIAMETER 2 2147483647 0\n0 0 0\n1 1 0\n1\n" + next,
         "Side path starts outside its path: skipped", 1},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(c.text, model)) << c.name;
        EXPECT_TRUE(sink.has(std::string("Import warning: ") + c.warning)) << c.name;
        ASSERT_EQ(model.m_dendrites.size(), c.branches == 0 ? 1u : 2u) << c.name;
        if (c.branches != 0) {
            EXPECT_EQ(branchXs(model).size(), c.branches) << c.name;
        }
        // The last dendrite is always the tree after the bad record, so reading went on past it.
        EXPECT_EQ(model.m_dendrites.back().m_pRoot->m_samples.front().x, 5.0f) << c.name;
    }
}

// A tree that forks at its first point is written with side paths from point 0 (every
// child in the short-path style, all but the first in the default one): they hang at
// the tree's first point again. In the short-path style that point is a path of its
// own, which holds no diameter.
TEST(NeuroZoomReader, SidePathsFromTheFirstPointOfATree)
{
    MorphologyData model;
    // The root holds a single sample, so all three children fork at its only point.
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1)}));
    addChild(root, branchOf({point(0, 0, 0, 1), point(0, 1, 0, 1), point(0, 2, 0, 1)}));
    addChild(root, branchOf({point(0, 0, 0, 1), point(0, -1, 0, 1)}));
    Branch* last = addChild(root, branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1), point(2, 0, 0, 1)}));
    addChild(last, branchOf({point(2, 0, 0, 1), point(3, 1, 0, 1)}));
    addChild(last, branchOf({point(2, 0, 0, 1), point(3, -1, 0, 1)}));
    model.addDendrite()->setRoot(branchOf({point(5, 0, 0, 1), point(6, 0, 0, 1)}));

    for (int32_t style : {int32_t(StyleDefault), int32_t(StyleShortPath)}) {
        SCOPED_TRACE(style);
        const std::string text = exportText(model, style);
        // The side paths from point 0 are header 1 in the default style (after the long path
        // through the first child) and header 2 in the short style (after the 1-point root and the
        // first child).
        EXPECT_EQ(pathHeaders(text).at(style == StyleDefault ? 1 : 2).substr(0, 23), "ARBOR_WITH_DIAMETER 2 0");
        CapturingSink sink;
        MorphologyData read;
        ASSERT_TRUE(importText(text, read));
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        expectSameTreeSamples(model.m_dendrites, read.m_dendrites, [&](const Sample& a, const Sample& b, size_t) {
            EXPECT_NEAR(a.x, b.x, 0.005f);
            EXPECT_NEAR(a.y, b.y, 0.005f);
            EXPECT_NEAR(a.z, b.z, 0.005f);
            // In the short style the root is a path of one point, which stores no diameters.
            // Samples at the origin therefore skip the diameter check.
            if (style == StyleDefault || a.x != 0 || a.y != 0) {
                EXPECT_EQ(a.diameter, b.diameter);
            }
        });
    }
}

TEST(NeuroZoomReader, InputEndingInsideACountFails)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text stops short of a promised count. The cases are 10^9 contour points, a contour with
    // no count at all, 2147483647 path points, 2 diameters with only 1 given, a header without its
    // last field, and a POINT without z.
    const Case cases[] = {
        {"contour", "STRUCTURE soma\nCLOSED_CONTOUR 1000000000\n1 2 3\n"},
        {"contour count", "CLOSED_CONTOUR"},
        {"path points", "ARBOR_WITH_DIAMETER 2147483647 nil 0\n1 2 3\n"},
        {"path diameters", "ARBOR_WITH_DIAMETER 3 nil 0\n1 2 3\n4 5 6\n7 8 9\n1\n"},
        {"path header", "ARBOR_WITH_DIAMETER 2 nil"},
        {"point", "POINT 1 2"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importText(c.text, model)) << c.name;
        EXPECT_TRUE(sink.has("Import failure: File terminates prematurely")) << c.name;
        // A premature end leaves nothing in the model, not even the points read before it.
        EXPECT_TRUE(model.m_dendrites.empty() && model.m_somas.empty()) << c.name;
    }
}

// A long path with side paths at inner points is split there, in whatever order
// the side paths come.
TEST(NeuroZoomReader, SidePathsSplitTheLongPath)
{
    // The second side path hangs at point 1 and the first at point 3, so they come in reverse
    // order. The 9 9 9 written first in each is replaced by the path's point. The split gives
    // {0,1}, then {1,2,3} split into {3,4} and {3,3}, and finally the {1,1} side path.
    const std::string text = "ARBOR_WITH_DIAMETER 5 nil 2\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n4 0 0\n1\n1\n1\n1\n"
                             "ARBOR_WITH_DIAMETER 2 3 0\n9 9 9\n3 1 0\n1\n"
                             "ARBOR_WITH_DIAMETER 2 1 0\n9 9 9\n1 1 0\n1\n";
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_EQ(branchXs(model), (std::vector<std::vector<float>>{{0, 1}, {1, 2, 3}, {3, 4}, {3, 3}, {1, 1}}));
}

// A hand-written file: side paths off the long path and off a side path.
TEST(NeuroZoomReader, FixtureWithSidePathsOfSidePaths)
{
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/neurozoom/long_path_with_side_paths.nz");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatNeuroZoom));
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_TRUE(sink.m_messages.empty());
    EXPECT_EQ(branchXs(model),
              (std::vector<std::vector<float>>{{0, 1}, {1, 2, 3}, {3, 4}, {3, 3}, {1, 1}, {1, 1}, {1, 2}}));
    // The root's second child is a side path whose first sample, shared with its fork, reads
    // diameter 2.
    const Branch* sidePath = model.m_dendrites.front().m_pRoot->m_pFirstChild->m_pNextSibling;
    EXPECT_EQ(ysOf(sidePath), (std::vector<float>{0, 1}));
    EXPECT_EQ(sidePath->m_samples[0].diameter, 2.0f);
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 3u);
    EXPECT_EQ(model.globalMarkerCount(), 1u);
}

namespace {

// A stream that promises more bytes than it delivers, as a file cut short while it is read.
class ShortStream : public Input {
public:
    explicit ShortStream(std::string text) : m_text(std::move(text)) {}
    // Each read copies up to count bytes from the start of the text and then marks the stream
    // failed.
    int32_t read(void* buffer, int32_t count) override
    {
        const int32_t delivered = count < int32_t(m_text.size()) ? count : int32_t(m_text.size());
        std::memcpy(buffer, m_text.data(), size_t(delivered));
        m_bFailed = true;
        return delivered;
    }
    // Before a read it claims 100 bytes more than it holds; after a read it claims none, so the
    // reader gets fewer bytes than promised.
    int32_t bytesRemaining() override { return m_bFailed ? 0 : int32_t(m_text.size()) + 100; }

private:
    std::string m_text;
};

} // namespace

TEST(NeuroZoomReader, StreamThatFailsBeforeItsEndFailsTheImport)
{
    CapturingSink sink;
    MorphologyData model;
    ShortStream input("ARBOR_WITH_DIAMETER 2 nil 0\n0 0 0\n1 0 0\n1\n");
    // The import must fail with its read message and keep no dendrite from the bytes it did get.
    EXPECT_FALSE(importNeuroZoom(input, model, nullptr));
    EXPECT_TRUE(sink.has("Import failure: NeuroZoom: the input could not be read."));
    EXPECT_TRUE(model.m_dendrites.empty());
}
