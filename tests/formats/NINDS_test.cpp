#include "formats/NINDS.h"

#include "core/io/Scan.h"
#include "core/model/MorphologyData.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"
#include "support/TreeShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

struct Style {
    const char* name;
    bool oneDimensional;
    int32_t format;
    FormatImportFunction import;
    FormatExportFunction exporter;
    FormatValidateFunction validate;
    FormatValidateFunction validateOther;
};

const Style styles[] = {
    {"3-D", false, FormatNINDS3D, importNINDS3D, exportNINDS3D, validateNINDS3D, validateNINDS1D},
    {"1-D", true, FormatNINDS1D, importNINDS1D, exportNINDS1D, validateNINDS1D, validateNINDS3D},
};

std::string exportText(const Style& style, const MorphologyData& model)
{
    ExportOptions options;
    bool result = false;
    std::string text = exportToText(style.exporter, model, options, &result, 1 << 20);
    EXPECT_TRUE(result);
    return text;
}

// Both diameters and positions change from sample to sample, so the 1-D form writes
// every segment.
MorphologyData bifurcatingModel()
{
    MorphologyData model;
    model.appendSoma()->m_samples.push_back(point(0, 0, 0, 10));
    Branch* root = model.addDendrite()->setRoot(branchOf({point(1, 2, 3, 2), point(4, 6, 3, 1.5f), point(5, 8, 3, 1.4f)}));
    Branch* first = addChild(root, branchOf({point(5, 8, 3, 1.4f), point(6, 9, 3, 1.2f), point(7, 11, 2, 1)}));
    addChild(first, branchOf({point(7, 11, 2, 1), point(8, 12, 2, 0.9f)}));
    addChild(first, branchOf({point(7, 11, 2, 1), point(6, 13, 1, 0.8f)}));
    addChild(root, branchOf({point(5, 8, 3, 1.4f), point(4, 10, 4, 1.1f)}));
    model.addDendrite()->setRoot(branchOf({point(-1, -2, 0, 3), point(-3, -4, 0, 2.5f)}));
    return model;
}

const std::string exampleLine3D = "1\t0\t1\t1\t3\t100\t200\t300\t400\t600\t300\t500\t1.50\n";
const std::string spaced3D = "1 0 1 1 1 100 200 300 400 600 300 500 1.50\n";
const std::string exampleLine1D = "1       0       1       1       3       100     200     300     400     600     300     500     175\n";

} // namespace

// ---- Content tests -----------------------------------------------------------------

TEST(NINDSContentTest, AcceptsAndRejects)
{
    const std::string soma3D = "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t10.00\n";
    const std::string soma1D = "0       0       0       0       0       0       0       0       0       0       0       0       1000\n";
    struct Case {
        const char* name;
        std::string text;
        int32_t expected3D;
        int32_t expected1D;
    };
    const Case cases[] = {
        {"empty input", "", 0, 0},
        {"blank lines", "\n  \n\t\n", 0, 0},
        {"one 3-D segment", exampleLine3D, 3, 0},
        {"one 1-D segment", exampleLine1D, 0, 3},
        {"3-D soma line alone", soma3D, 3, 0},
        {"1-D soma line alone", soma1D, 0, 3},
        {"3-D soma then a segment", soma3D + exampleLine3D, 3, 0},
        // The soma line passes only itself: the lines after it are still examined.
        {"soma line then text", soma3D + "Hello there\n", 0, 0},
        {"soma line then a short line", soma3D + "1 0 1 1 3\n", 0, 0},
        {"last field not a number", "1\t0\t1\t1\t3\t100\t200\t300\t400\t600\t300\t500\tabc\n", 0, 0},
        {"twelve numbers", "1\t0\t1\t1\t3\t100\t200\t300\t400\t600\t300\t500\n", 0, 0},
        {"fourteen numbers", "1\t0\t1\t1\t3\t100\t200\t300\t400\t600\t300\t500\t1.5\t7\n", 0, 0},
        {"fraction in an integer field", "1\t0\t1\t1\t3\t100.5\t200\t300\t400\t600\t300\t500\t1.5\n", 0, 0},
        {"first line not branch 1 segment 1", "1\t0\t2\t1\t3\t100\t200\t300\t400\t600\t300\t500\t1.5\n", 0, 0},
        {"segment type 0", "1\t0\t1\t1\t0\t100\t200\t300\t400\t600\t300\t500\t1.5\n", 0, 0},
        {"segment type 4", exampleLine3D + "1\t1\t1\t1\t4\t1\t2\t3\t4\t6\t3\t5\t1.5\n", 0, 0},
        {"branch order 51", exampleLine3D + "1\t51\t1\t1\t3\t1\t2\t3\t4\t6\t3\t5\t1.5\n", 0, 0},
        {"tree number above 32000", exampleLine3D + "32001\t0\t1\t1\t3\t1\t2\t3\t4\t6\t3\t5\t1.5\n", 0, 0},
        // The form is decided once per file: 1-D only when every line has the 1-D layout
        // (columns of 8 and a whole-number diameter).
        {"3-D and 1-D lines mixed", exampleLine3D + exampleLine1D, 3, 0},
        {"space-separated 3-D, some diameters whole", spaced3D + "1 0 1 2 3 400 600 300 500 800 300 224 2\n", 3, 0},
        {"space-separated 3-D, every diameter whole",
         "1 0 1 1 1 100 200 300 400 600 300 500 3\n1 0 1 2 3 400 600 300 500 800 300 224 2\n", 3, 0},
        {"SWC lines", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", 0, 0},
        {"prose", "A neuron.\nTraced by hand.\n", 0, 0},
        {"binary", std::string("\x89HDF\r\n\x1a\n\0\0", 10), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateText(validateNINDS3D, c.text), c.expected3D) << c.name;
        EXPECT_EQ(validateText(validateNINDS1D, c.text), c.expected1D) << c.name;
    }
}

// ---- Readers -------------------------------------------------------------------------

TEST(NINDSReader, OneSegmentInBothForms)
{
    MorphologyData model3D;
    ASSERT_TRUE(importFromText(importNINDS3D, exampleLine3D, model3D));
    ASSERT_EQ(model3D.m_dendrites.size(), 1u);
    const Branch* root = model3D.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{1, 4}));
    EXPECT_EQ(ysOf(root), (std::vector<float>{2, 6}));
    EXPECT_FLOAT_EQ(root->m_samples[1].diameter, 1.5f);

    // The 1-D diameter is in hundredths, so both forms read the same neuron.
    MorphologyData model1D;
    ASSERT_TRUE(importFromText(importNINDS1D, exampleLine1D, model1D));
    ASSERT_EQ(model1D.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model1D.m_dendrites.front().m_pRoot), (std::vector<float>{1, 4}));
    EXPECT_FLOAT_EQ(model1D.m_dendrites.front().m_pRoot->m_samples[1].diameter, 1.75f);
}

TEST(NINDSReader, SomaLineAlone)
{
    const std::string text = "0\t0\t0\t0\t0\t150\t-200\t0\t150\t-200\t0\t0\t12.00\n";
    MorphologyData model3D;
    ASSERT_TRUE(importFromText(importNINDS3D, text, model3D));
    ASSERT_EQ(model3D.m_somas.size(), 1u);
    EXPECT_EQ(model3D.m_somas.front().m_samples.size(), 1u);
    EXPECT_EQ(model3D.m_somas.front().m_nType, int32_t(SomaOpenContour));
    EXPECT_TRUE(model3D.m_dendrites.empty());

    MorphologyData model1D;
    ASSERT_TRUE(importFromText(importNINDS1D, "0 0 0 0 0 150 -200 0 150 -200 0 0 1200\n", model1D));
    ASSERT_EQ(model1D.m_somas.size(), 1u);
    ASSERT_EQ(model1D.m_somas.front().m_samples.size(), 2u);
    EXPECT_FLOAT_EQ(model1D.m_somas.front().m_samples[0].x, 1.5f);
    EXPECT_FLOAT_EQ(model1D.m_somas.front().m_samples[0].diameter, 12.0f);
}

TEST(NINDSReader, FailuresLeaveTheModel)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"segment type 4", exampleLine3D + "1\t1\t1\t1\t4\t1\t2\t3\t4\t6\t3\t5\t1.5\n", "Import failure: Unknown point type: 4"},
        {"short line", exampleLine3D + "1\t1\t1\t1\t3\t1\t2\n", "Import failure: Line 2 does not hold the thirteen numbers of a segment."},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        model.addDendrite()->setRoot(branchOf({point(9, 9, 9, 9)}));
        EXPECT_FALSE(importFromText(importNINDS3D, c.text, model)) << c.name;
        EXPECT_TRUE(sink.has(c.message)) << c.name;
        ASSERT_EQ(model.m_dendrites.size(), 1u) << c.name;
        EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{9})) << c.name;
    }
}

// After a tree's last open branch point is closed, further lines of that tree have
// nowhere to go: they are skipped with a warning.
TEST(NINDSReader, LinesAfterTheTreeIsCompleteAreSkipped)
{
    const std::string text = exampleLine3D + "1\t0\t1\t2\t2\t400\t600\t300\t500\t600\t300\t500\t1.50\n";
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNINDS3D, text, model));
    EXPECT_TRUE(sink.has("Import warning: Unexpected 'order': 0 (expecting: 0)")) << sink.m_messages.size();
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{1, 4}));
}

// ---- Writers -------------------------------------------------------------------------

TEST(NINDSWriter, ExampleLinesAndRounding)
{
    MorphologyData model;
    model.addDendrite()->setRoot(branchOf({point(1, 2, 3, 2), point(4, 6, 3, 1.5f)}));
    EXPECT_EQ(exportText(styles[0], model), exampleLine3D);
    // The 1-D line takes its end sample's diameter, which the reader gives back to that
    // sample (a mean with the start's would change again at every export).
    EXPECT_EQ(exportText(styles[1], model), exampleLine1D.substr(0, exampleLine1D.size() - 4) + "150\n");

    struct Case {
        float value;
        const char* in3D;
        const char* in1D;
    };
    const Case cases[] = {{2.5f, "250", "250"}, {0.125f, "13", "12"}, {-0.125f, "-13", "-12"}, {1.239f, "124", "123"}};
    for (const Case& c : cases) {
        MorphologyData one;
        one.addDendrite()->setRoot(branchOf({point(c.value, 0, 0, 1), point(c.value, 1, 0, 1)}));
        const std::string text3D = exportText(styles[0], one);
        const std::string text1D = exportText(styles[1], one);
        EXPECT_EQ(text3D.substr(0, text3D.find('\t', 12)), std::string("1\t0\t1\t1\t3\t") + c.in3D) << c.value;
        EXPECT_EQ(StringView(text1D.substr(40, 8).c_str()).trim().toString().c_str(), std::string(c.in1D)) << c.value;
    }
}

// Every writer's output is its own format by content, and reads back as the same trees.
TEST(NINDSWriter, RoundTripInBothForms)
{
    const MorphologyData model = bifurcatingModel();
    for (const Style& style : styles) {
        const std::string text = exportText(style, model);
        EXPECT_EQ(validateText(style.validate, text), 3) << style.name;
        EXPECT_EQ(validateText(style.validateOther, text), 0) << style.name;
        EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{style.format}) << style.name;

        MorphologyData back;
        ASSERT_TRUE(importFromText(style.import, text, back)) << style.name;
        ASSERT_EQ(back.m_somas.size(), 1u) << style.name;
        EXPECT_EQ(treesShape(back.m_dendrites), treesShape(model.m_dendrites)) << style.name;
        EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 0.02 * 8) << style.name;
        const Sample end = back.m_dendrites.back().m_pRoot->m_samples.back();
        EXPECT_NEAR(end.x, -3.0f, 0.011f) << style.name;
        EXPECT_NEAR(end.diameter, 2.5f, 0.011f) << style.name;
    }
}

// A root of one sample with two children: a segment of length 0 keeps the second
// child's subtree (lost when the root wrote no line). An only child continues its
// parent: a branch point with one child would read back with an empty second child.
TEST(NINDSWriter, OneSampleRootKeepsItsSubtrees)
{
    struct Case {
        const char* name;
        int32_t children;
        const char* shape;
        double length;
    };
    const Case cases[] = {{"two children", 2, "(2(3)(3))", 4.0}, {"one child", 1, "(3)", 2.0}};
    for (const Case& c : cases) {
        MorphologyData model;
        Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2)}));
        addChild(root, branchOf({point(0, 0, 0, 2), point(1, 0, 0, 1.5f), point(2, 0, 0, 1.25f)}));
        if (c.children == 2)
            addChild(root, branchOf({point(0, 0, 0, 2), point(0, 1, 0, 1.5f), point(0, 2, 0, 1.25f)}));
        for (const Style& style : styles) {
            const std::string text = exportText(style, model);
            EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{style.format}) << style.name << " " << c.name;
            MorphologyData back;
            ASSERT_TRUE(importFromText(style.import, text, back)) << style.name << " " << c.name;
            EXPECT_EQ(treesShape(back.m_dendrites), c.shape) << style.name << " " << c.name;
            EXPECT_NEAR(neuriteLength(back), c.length, 0.02) << style.name << " " << c.name;
        }
    }
}

// Bifurcations only: both forms write the first two children of a branch and say that
// the third is not written. What is written reads back in its place: the third child
// would otherwise read back as the second child of an ancestor, in place of the long
// branch that follows it, which would be lost.
TEST(NINDSWriter, BranchWithThreeChildren)
{
    MorphologyData model;
    model.appendSoma()->m_samples.push_back(point(0, -5, 0, 10));
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2), point(0, 10, 0, 1.8f)}));
    Branch* fork = addChild(root, branchOf({point(0, 10, 0, 1.8f), point(10, 20, 0, 1.5f)}));
    for (float x : {10.0f, 20.0f, 0.0f})
        addChild(fork, branchOf({point(10, 20, 0, 1.5f), point(x, 30, 0, 1)}));
    addChild(root, branchOf({point(0, 10, 0, 1.8f), point(-10, 20, 0, 1.2f), point(-10, 60, 0, 1.1f)}));
    const double lostLength = std::sqrt(200.0);

    auto branchNumbers = [](const std::string& text) {
        std::vector<int32_t> numbers;
        LineScanner lines(text.data(), text.data() + text.size());
        StringView line;
        while (lines.nextLine(line)) {
            FieldScanner fields(line);
            int32_t value = 0;
            fields.readInt(value);
            fields.readInt(value);
            fields.readInt(value);
            numbers.push_back(value);
        }
        return numbers;
    };
    struct Case {
        const Style& style;
        std::vector<int32_t> numbers;
        const char* warning;
    };
    const Case cases[] = {
        {styles[0], {0, 1, 1, 1, 2, 2, 2},
         "Export warning: NINDS3D holds two children per branch: 1 child past the second is not written (subtree "
         "included)."},
        {styles[1], {0, 1, 2, 4, 3, 1, 1},
         "Export warning: NINDS1D holds two children per branch: 1 child past the second is not written (subtree "
         "included)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style.name);
        CapturingSink sink;
        bool written = false;
        const std::string text = exportThroughTable(c.style.format, model, ExportOptions(), &written);
        ASSERT_TRUE(written);
        EXPECT_EQ(sink.m_messages, std::vector<std::string>{c.warning});
        EXPECT_EQ(branchNumbers(text), c.numbers) << text;
        MorphologyData back;
        ASSERT_TRUE(importFromText(c.style.import, text, back));
        EXPECT_EQ(sink.m_messages.size(), 1u) << sink.m_messages.back();
        EXPECT_EQ(treesShape(back.m_dendrites), "(2(2(2)(2))(3))");
        EXPECT_NEAR(neuriteLength(back), neuriteLength(model) - lostLength, 0.05);
        EXPECT_EQ(xsOf(back.m_dendrites.front().m_pRoot->m_pFirstChild->m_pNextSibling),
                  (std::vector<float>{0, -10, -10}));
    }
}

// A run of samples of equal diameter is one 1-D segment from the run's start to its
// end, so the branch keeps its extent and its children stay at its end. The segment holds
// the run's length along its samples, and reads back bent halfway to keep it; a second
// export of what is read back writes the same bytes.
TEST(NINDSWriter, OneDimensionalRunOfEqualDiameters)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(
        branchOf({point(0, 0, 0, 1), point(1, 0, 0, 2), point(2, 1, 0, 2), point(3, 0, 0, 2)}));
    addChild(root, branchOf({point(3, 0, 0, 2), point(4, 0, 0, 1)}));
    addChild(root, branchOf({point(3, 0, 0, 2), point(3, 1, 0, 1)}));
    const std::string text = exportText(styles[1], model);
    const double runLength = 1.0 + 2.0 * std::sqrt(2.0);
    EXPECT_NE(text.find("0       0       0       300     0       0       383     200\n"), std::string::npos) << text;
    MorphologyData back;
    ASSERT_TRUE(importFromText(importNINDS1D, text, back));
    ASSERT_EQ(back.m_dendrites.size(), 1u);
    const Branch* readRoot = back.m_dendrites.front().m_pRoot;
    ASSERT_EQ(readRoot->m_samples.size(), 3u);
    EXPECT_FLOAT_EQ(readRoot->m_samples.front().x, 0.0f);
    EXPECT_FLOAT_EQ(readRoot->m_samples.back().x, 3.0f);
    EXPECT_NEAR(branchLength(*readRoot), runLength, 0.01);
    // The run keeps its own diameter, not the mean of the one before it and its own.
    EXPECT_FLOAT_EQ(readRoot->m_samples.back().diameter, 2.0f);
    EXPECT_EQ(treesShape(back.m_dendrites), "(3(2)(2))");
    EXPECT_EQ(xsOf(readRoot->m_pFirstChild), (std::vector<float>{3, 4}));
    EXPECT_NEAR(neuriteLength(back), runLength + 1.0 + 1.0, 0.03);
    EXPECT_EQ(exportText(styles[1], back), text);
}

// An export settles at once: what it reads back as exports the same bytes, however
// often. The 3-D length column is measured between the positions as written; the 1-D
// form keeps a curved neuron's length (runs merged by their written diameters, positions
// that lie on hundredths kept on them, the length measured along the run).
TEST(NINDSWriter, ExportsSettle)
{
    MorphologyData model;
    model.appendSoma()->m_samples.push_back(point(0.3f, -0.7f, 0, 9.87f));
    SampleVector samples;
    for (int32_t i = 0; i <= 200; ++i) {
        const float angle = 0.05f * float(i);
        // A spiral with diameters that differ by less than a hundredth along stretches.
        samples.push_back(point(40.0f * std::cos(angle) - 12.345f, 40.0f * std::sin(angle) + 1234.567f,
                                0.37f * float(i) - 5.0f, 3.0f - 0.004f * float(i)));
    }
    Branch* root = model.addDendrite()->setRoot(BranchData());
    root->m_samples = samples;
    addChild(root, branchOf({samples.back(), point(10, 1300, 60, 1)}));
    addChild(root, branchOf({samples.back(), point(-30, 1290, 80, 1.004f), point(-35, 1295, 85, 1.003f)}));
    for (const Style& style : styles) {
        const std::string first = exportText(style, model);
        MorphologyData back;
        ASSERT_TRUE(importFromText(style.import, first, back)) << style.name;
        EXPECT_NEAR(neuriteLength(back), neuriteLength(model), neuriteLength(model) * 0.001) << style.name;
        std::string previous = first;
        for (int32_t round = 0; round < 3; ++round) {
            MorphologyData again;
            ASSERT_TRUE(importFromText(style.import, previous, again)) << style.name;
            const std::string next = exportText(style, again);
            ASSERT_EQ(next, first) << style.name << ", export " << round + 2;
            previous = next;
        }
    }
}
