#include "formats/PSICS.h"

#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "formats/SWC.h"
#include "formats/XmlFormat.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"
#include "support/TreeShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

std::string document(const std::string& points)
{
    return "<CellMorphology id=\"c\">\n" + points + "</CellMorphology>\n";
}

// A point at (x, 0, 0) with radius 1; parent and label only when given.
std::string pointXml(const std::string& id, float x, const char* parent = nullptr, const char* label = nullptr)
{
    std::string text = "<Point id=\"" + id + "\" x=\"" + std::to_string(x) + "\" y=\"0\" z=\"0\" r=\"1\"";
    if (parent != nullptr)
        text += std::string(" parent=\"") + parent + "\"";
    if (label != nullptr)
        text += std::string(" label=\"") + label + "\"";
    return text + "/>\n";
}

bool importText(const std::string& text, MorphologyData& model, const ImportOptions* options = nullptr)
{
    return importFromText(importPSICS, text, model, options);
}

std::string exportText(const MorphologyData& model, const ExportOptions& options = ExportOptions())
{
    bool ok = false;
    std::string text = exportToText(exportPSICS, model, options, &ok, 1 << 20);
    EXPECT_TRUE(ok);
    return text;
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(PSICSContentTest, AcceptsACellMorphologyDocumentOnly)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    std::string deep = "<CellMorphology>";
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    const Case cases[] = {
        {"empty root", "<CellMorphology/>", 3},
        {"points", document(pointXml("a", 0)), 3},
        {"other letter case", "<cellmorphology/>", 0},
        {"NeuroML", "<morphml/>", 0},
        {"not well-formed", "<CellMorphology><Point></CellMorphology>", 0},
        {"empty", "", 0},
        {"nested past the guard", deep, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validatePSICS, c.text), c.expected) << c.name;
}

// The label picks the type (soma name first, then axon, then dendrite, ignoring case);
// without one, a point with a parent is a dendrite sample and one without a soma sample.
TEST(PSICSReader, LabelsAndParentsChooseTheTypes)
{
    struct Case {
        const char* name;
        std::string points;
        size_t somaSamples;
        size_t dendrites;
        size_t axons;
    };
    const Case cases[] = {
        {"written labels",
         pointXml("1", 0, nullptr, "Seg1soma1") + pointXml("2", 1, "1", "Seg1dend1") + pointXml("3", 2, "2", "Seg1dend1") +
             pointXml("4", -1, "1", "Seg1axon1") + pointXml("5", -2, "4", "Seg1axon1"),
         1, 1, 1},
        {"capital Soma", pointXml("a", 0, nullptr, "xSomax") + pointXml("b", 1, "a", "dend"), 1, 1, 0},
        {"soma and dend in one label", pointXml("a", 0) + pointXml("b", 1, "a", "soma_dend"), 2, 0, 0},
        {"no labels", pointXml("a", 0) + pointXml("b", 1, "a") + pointXml("c", 2, "b"), 1, 1, 0},
        {"label naming no group", pointXml("a", 0, nullptr, "x") + pointXml("b", 1, "a", "y") + pointXml("c", 2, "b", "z"),
         1, 1, 0},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        ASSERT_TRUE(importText(document(c.points), model)) << c.name;
        size_t somaSamples = 0;
        for (const Soma& soma : model.m_somas)
            somaSamples += soma.m_samples.size();
        EXPECT_EQ(somaSamples, c.somaSamples) << c.name;
        EXPECT_EQ(model.m_dendrites.size(), c.dendrites) << c.name;
        EXPECT_EQ(model.m_axons.size(), c.axons) << c.name;
    }

    ImportOptions custom;
    custom.m_bUseAxonName = true;
    custom.m_sAxonName = "Neurite";
    MorphologyData model;
    ASSERT_TRUE(importText(document(pointXml("a", 0) + pointXml("b", 1, "a", "neurite7") + pointXml("c", 2, "b", "neurite7")),
                           model, &custom));
    EXPECT_EQ(model.m_axons.size(), 1u);
}

TEST(PSICSReader, PointsBecomeSamples)
{
    const std::string text = document("<Point id=\"A\" x=\"1\" y=\"2\" z=\"3\" r=\"1.5\"/>\n"
                                      "<Point id=\"B\" x=\"4\" y=\"5\" z=\"6\" r=\"0.5\" parent=\"a\" minor=\"1\"/>\n"
                                      "<Other/><!-- a comment -->\n"
                                      "<Point id=\"C\" x=\"7\" y=\"8\" z=\"9\" r=\"0.25\" parent=\"B\"/>\n"
                                      "<Point x=\"bad\"/>\n");
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    // The id-less point is a soma sample; its x, no number, is said and mended.
    ASSERT_EQ(model.m_somas.front().m_samples.size(), 2u);
    EXPECT_EQ(model.m_somas.front().m_samples[0].diameter, 3.0f);
    EXPECT_TRUE(sink.has("Import warning: PSICS: the x of point \"\" is \"bad\", which is no number: such a value is "
                         "mended as a value that is not a finite number is."))
        << sink.m_messages.front();
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    // The tree starts at the soma point it hangs on, where PSICS's cable starts.
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{1, 4, 7}));
    EXPECT_EQ(root->m_samples[0].diameter, 3.0f);
    EXPECT_EQ(root->m_samples[2].diameter, 0.5f);
}

TEST(PSICSReader, Failures)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"parent after its child", document(pointXml("a", 0) + pointXml("b", 1, "c") + pointXml("c", 2, "a")),
         "Import failure: Parent Id does not exist!"},
        {"no CellMorphology", "<Cell/>", "Import failure: PSICS: the document has no CellMorphology"},
        {"not well-formed", "<CellMorphology>", "Import failure: PSICS: the XML does not parse"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importText(c.text, model)) << c.name;
        EXPECT_TRUE(model.m_somas.empty() && model.m_dendrites.empty()) << c.name;
        EXPECT_TRUE(sink.mentions(c.message)) << c.name;
    }
}

// Values near the float limit, which take 39 digits with two decimals, read whole.
TEST(PSICSReader, LargeValuesAreReadWhole)
{
    std::string points = "<Point id=\"0\" x=\"1e38\" y=\"0\" z=\"1e38\" r=\"1e38\"/>";
    const int count = 2000;
    for (int i = 1; i < count; ++i) {
        const std::string id = std::to_string(i);
        points += "<Point id=\"" + id + "\" x=\"1e38\" y=\"" + id + "\" z=\"1e38\" r=\"1e38\" parent=\"" +
                  std::to_string(i - 1) + "\"/>";
    }
    MorphologyData model;
    ASSERT_TRUE(importText("<CellMorphology>" + points + "</CellMorphology>", model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_samples.size(), size_t(count));
    EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_samples.back().y, float(count - 1));
}

TEST(PSICSWriter, WritesTheFirstSomaAndEveryTreeAsPoints)
{
    MorphologyData model;
    for (int somas = 0; somas < 2; ++somas) {
        Soma& soma = *model.appendSoma();
        soma.m_samples = {point(0, 0, 0, 10), point(0, 1, 0, 10)};
    }
    Tree& dendrite = *model.addDendrite();
    Branch* root = dendrite.setRoot(branchOf({point(1, 0, 0, 2), point(2, 0, 0, 2), point(3, 0, 0, 2)}));
    addChild(root, branchOf({point(3, 0, 0, 2), point(4, 0, 0, 1), point(5, 0, 0, 1)}));
    Tree& axon = *model.addAxon();
    axon.setRoot(branchOf({point(-1, 0, 0, 1), point(-2, 0, 0, 1)}));

    ExportOptions options;
    options.m_sFileName = "cell.xml";
    options.m_bWriteCreator = true;
    options.m_sProgramName = "Quillmere";
    options.m_sProgramVersion = "0.4.0";
    options.m_bWriteComment = true;
    options.m_sComment = "ends --> early -";
    CapturingSink sink;
    const std::string text = exportThroughTable(FormatPSICS, model, options);
    EXPECT_TRUE(sink.has("Export warning: PSICS holds one soma: 1 further soma is not written."));
    EXPECT_EQ(text.rfind("<CellMorphology id=\"cell.xml\">\n\t<!--PSICS morphology file. generated by Quillmere "
                         "(version 0.4.0). \nends - -> early - -->\n",
                         0),
              0u)
        << text;
    const char* const expected[] = {
        "\t<Point id=\"1\" x=\"0.00\" y=\"0.00\" z=\"0.00\" r=\"5.00\" label=\"Seg1soma1\"/>\n",
        "\t<Point id=\"2\" x=\"0.00\" y=\"1.00\" z=\"0.00\" r=\"5.00\" parent=\"1\" label=\"Seg1soma1\"/>\n",
        // Each tree hangs on the soma point nearest its start.
        "\t<Point id=\"3\" x=\"1.00\" y=\"0.00\" z=\"0.00\" r=\"1.00\" parent=\"1\" label=\"Seg1dend1\"/>\n",
        "\t<Point id=\"5\" x=\"3.00\" y=\"0.00\" z=\"0.00\" r=\"1.00\" parent=\"4\" label=\"Seg1dend1\"/>\n",
        "\t<Point id=\"6\" x=\"4.00\" y=\"0.00\" z=\"0.00\" r=\"0.50\" parent=\"5\" label=\"Seg2dend1\"/>\n",
        "\t<Point id=\"7\" x=\"5.00\" y=\"0.00\" z=\"0.00\" r=\"0.50\" parent=\"6\" label=\"Seg2dend1\"/>\n",
        "\t<Point id=\"8\" x=\"-1.00\" y=\"0.00\" z=\"0.00\" r=\"0.50\" parent=\"1\" label=\"Seg1axon1\"/>\n",
        "\t<Point id=\"9\" x=\"-2.00\" y=\"0.00\" z=\"0.00\" r=\"0.50\" parent=\"8\" label=\"Seg1axon1\"/>\n",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(countOf(text, "<Point "), 9u);

    MorphologyData withoutSoma;
    withoutSoma.addDendrite()->setRoot(branchOf({point(1, 0, 0, 2), point(2, 0, 0, 2)}));
    EXPECT_NE(exportText(withoutSoma).find("<Point id=\"1\" x=\"1.00\" y=\"0.00\" z=\"0.00\" r=\"1.00\" label="),
              std::string::npos);
    EXPECT_EQ(exportText(MorphologyData()), "<CellMorphology id=\"\"/>\n");
}

// The writer's output is PSICS to the content tests (and nothing else) and reads back
// with the same trees, within its two decimals.
TEST(PSICSWriter, OutputIsRecognisedAndReadsBack)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 10), point(0, 1, 0, 10), point(0, 2, 0, 9)};
    Branch* root = model.addDendrite()->setRoot(branchOf({point(1, 0, 0, 2), point(2, 0, 0, 2)}));
    addChild(root, branchOf({point(2, 0, 0, 2), point(3, 1, 0, 1.5f)}));
    addChild(root, branchOf({point(2, 0, 0, 2), point(3, -1, 0, 1), point(4, -1, 1, 1)}));
    model.addDendrite()->setRoot(branchOf({point(0, -5, 0, 1), point(0, -6, 0, 1)}));
    Branch* axon = model.addAxon()->setRoot(branchOf({point(-1, 0, 0, 1), point(-2, 0, 0, 1)}));
    addChild(axon, branchOf({point(-2, 0, 0, 1), point(-3, 1, 0, 0.5f)}));
    addChild(axon, branchOf({point(-2, 0, 0, 1), point(-3, -1, 0, 0.5f)}));

    const std::string text = exportText(model);
    EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatPSICS));
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        if (index != FormatPSICS) {
            EXPECT_EQ(validateText(getBuiltInValidateFunction(index), text), 0) << getBuiltInFormatName(index).data();
        }
    }
    MorphologyData again;
    ASSERT_TRUE(importText(text, again));
    ASSERT_EQ(again.m_somas.size(), 1u);
    EXPECT_EQ(again.m_somas.front().m_samples.size(), 3u);
    auto expectSameTrees = [](const TreeList& a, const TreeList& b) {
        ASSERT_EQ(a.size(), b.size());
        auto right = b.begin();
        for (const Tree& left : a) {
            std::vector<std::pair<const Branch*, const Branch*>> pending{{left.m_pRoot, (right++)->m_pRoot}};
            while (!pending.empty()) {
                auto [x, y] = pending.back();
                pending.pop_back();
                ASSERT_EQ(x == nullptr, y == nullptr);
                if (x == nullptr)
                    continue;
                ASSERT_EQ(x->m_samples.size(), y->m_samples.size());
                for (size_t i = 0; i < x->m_samples.size(); ++i) {
                    EXPECT_NEAR(x->m_samples[i].x, y->m_samples[i].x, 0.005);
                    EXPECT_NEAR(x->m_samples[i].y, y->m_samples[i].y, 0.005);
                    EXPECT_NEAR(x->m_samples[i].z, y->m_samples[i].z, 0.005);
                    EXPECT_NEAR(x->m_samples[i].diameter, y->m_samples[i].diameter, 0.01);
                }
                pending.push_back({x->m_pNextSibling, y->m_pNextSibling});
                pending.push_back({x->m_pFirstChild, y->m_pFirstChild});
            }
        }
    };
    // Each tree reads back from the soma point it hangs on (the nearest here), where
    // PSICS's cable to it starts.
    MorphologyData expected = model;
    for (TreeList* trees : {&expected.m_dendrites, &expected.m_axons}) {
        for (Tree& tree : *trees) {
            SampleVector& samples = tree.m_pRoot->m_samples;
            const SampleVector& soma = expected.m_somas.front().m_samples;
            samples.insert(samples.begin(), soma[nearestSampleIndex(soma, samples.front())]);
        }
    }
    expectSameTrees(expected.m_dendrites, again.m_dendrites);
    expectSameTrees(expected.m_axons, again.m_axons);
}

// A root of one point that forks gives that point twice, its children hanging from the
// second: hung from the first, the reader would take the second child for a tree of its
// own. The tree reads back whole, its root a zero-length segment.
TEST(PSICSWriter, RootPointThatForksIsWrittenTwice)
{
    const std::string text = exportText(forkingAtLoneRootModel());
    const char* const expected[] = {
        "\t<Point id=\"2\" x=\"0.00\" y=\"3.00\" z=\"0.00\" r=\"1.00\" parent=\"1\" label=\"Seg1dend1\"/>\n"
        "\t<Point id=\"3\" x=\"0.00\" y=\"3.00\" z=\"0.00\" r=\"1.00\" parent=\"2\" label=\"Seg1dend1\"/>\n"
        "\t<Point id=\"4\" x=\"-3.00\" y=\"8.00\" z=\"0.50\" r=\"0.75\" parent=\"3\" label=\"Seg2dend1\"/>\n",
        "\t<Point id=\"6\" x=\"4.00\" y=\"9.00\" z=\"-0.50\" r=\"0.75\" parent=\"3\" label=\"Seg3dend1\"/>\n"
        "\t<Point id=\"7\" x=\"0.00\" y=\"-3.00\" z=\"0.00\" r=\"0.50\" parent=\"1\" label=\"Seg1axon1\"/>\n"
        "\t<Point id=\"8\" x=\"0.00\" y=\"-3.00\" z=\"0.00\" r=\"0.50\" parent=\"7\" label=\"Seg1axon1\"/>\n"
        "\t<Point id=\"9\" x=\"-2.00\" y=\"-9.00\" z=\"0.00\" r=\"0.38\" parent=\"8\" label=\"Seg2axon1\"/>\n"
        "\t<Point id=\"10\" x=\"3.00\" y=\"-8.00\" z=\"0.50\" r=\"0.38\" parent=\"8\" label=\"Seg3axon1\"/>\n",
    };
    for (const char* lines : expected)
        EXPECT_NE(text.find(lines), std::string::npos) << lines << "\nin\n" << text;
    // The axon's last branches start thinner than their parent: a point a step along
    // each keeps its own diameter.
    EXPECT_EQ(countOf(text, "<Point "), 14u);

    CapturingSink sink;
    MorphologyData back;
    ASSERT_TRUE(importText(text, back));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    // Each tree now starts at the soma point, where PSICS's cable to it starts.
    EXPECT_EQ(treesShape(back.m_dendrites), "(3(3)(2))");
    EXPECT_EQ(treesShape(back.m_axons), "(3(2)(2(3)(3)))");
}

TEST(PSICSReader, ImportFromFile)
{
    TemporaryFolder folder("psics");
    const std::string path = folder / "cell.xml";
    writeFile(path, document(pointXml("a", 0) + pointXml("b", 1, "a") + pointXml("c", 2, "b")));
    MorphologyData model;
    CapturingSink sink;
    EXPECT_FALSE(importPSICSFromFile((folder / "missing.xml").c_str(), model, nullptr));
    EXPECT_TRUE(sink.hasPrefix("Import failure: "));
    ASSERT_TRUE(importPSICSFromFile(path.c_str(), model, nullptr));
    EXPECT_EQ(model.m_dendrites.size(), 1u);
}

TEST(PSICSReader, FixtureWithSomaDendriteAndAxon)
{
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/psics/soma_dendrite_axon.xml");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatPSICS));
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 2u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(ysOf(root), (std::vector<float>{2, 4, 14}));
    ASSERT_EQ(root->childCount(), 2u);
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{0, 5}));
    EXPECT_EQ(xsOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{0, -5}));
    ASSERT_EQ(model.m_axons.size(), 1u);
    EXPECT_EQ(ysOf(model.m_axons.front().m_pRoot), (std::vector<float>{2, -2, -40}));
}

// What the format cannot carry: points hold no soma kind, no apical mark, no markers
// or spines; the soma reads back as the SWC reader makes it, and the export says so.
TEST(PSICSWriter, SomaKindApicalMarkMarkersAndSpinesDoNotReadBack)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    soma.m_samples = {point(0, 0, 0, 10), point(0, 1, 0, 10), point(1, 1, 0, 10)};
    Tree& dendrite = *model.addDendrite();
    dendrite.m_nType = TreeApical;
    dendrite.setRoot(branchOf({point(1, 0, 0, 2), point(2, 0, 0, 2)}))->m_spines.push_back(Spine{});
    model.m_global.m_markers[String("m")].push_back(Marker{});
    CapturingSink sink;
    MorphologyData again;
    ASSERT_TRUE(importText(exportThroughTable(FormatPSICS, model), again));
    // Each kind left out is named with its count, and only the kinds the model has.
    EXPECT_TRUE(sink.has("Export warning: PSICS holds no markers: 1 marker is not written."));
    EXPECT_TRUE(sink.has("Export warning: PSICS holds no spines: 1 spine is not written."));
    // The outline reads back as a chain of cones, of another surface.
    EXPECT_TRUE(sink.mentions("Export warning: PSICS holds somas as chains of cylinders: soma 1, an outline of 3 "
                              "samples, is written as a chain of its samples; its surface goes from "));
    // The tree starts a step from the soma, and PSICS builds that way as a cable.
    EXPECT_TRUE(sink.mentions("Export warning: PSICS joins every point to its parent by a cable: from this file it "
                              "builds 4.00 of length and "));
    EXPECT_EQ(sink.m_messages.size(), 4u);
    EXPECT_EQ(again.m_somas.front().m_nType, int32_t(SomaPoints));
    EXPECT_EQ(again.m_somas.front().m_samples.size(), 3u);
    EXPECT_EQ(again.m_dendrites.front().m_nType, int32_t(TreeNormal));
    EXPECT_EQ(again.markerCount(), 0u);
    EXPECT_FALSE(again.hasSpines());
}

namespace {

// The SWC text of a document's points (type, values with two decimals, parent), as the
// format's first readers made it, with one more line where a neurite point hangs on a
// soma point away from it: the copy of the soma point that starts the cable PSICS builds
// between them. A later point hung on such a tree's first point starts a tree of its own
// there, hung on the soma point, as an SWC tree that forks at its first sample reads.
std::string swcOfPoints(const std::vector<std::string>& labels, const std::vector<int>& parents,
                        const std::vector<std::string>& values)
{
    std::string swc;
    std::vector<int> types;
    std::vector<int> numbers;
    std::vector<bool> copied(labels.size(), false);
    std::vector<bool> hasChild(labels.size(), false);
    int lines = 0;
    auto valueOf = [&values](size_t point, int field) {
        return std::string(floatToString(xmlTextToFloat(values[4 * point + size_t(field)].c_str()), 2).c_str());
    };
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string& label = labels[i];
        int type = parents[i] < 0 ? 1 : 3;
        if (label.find("soma") != std::string::npos)
            type = 1;
        else if (label.find("axon") != std::string::npos)
            type = 2;
        else if (label.find("dend") != std::string::npos)
            type = 3;
        types.push_back(type);
        int parent = parents[i] < 0 ? -1 : numbers[size_t(parents[i])];
        const size_t on = size_t(std::max(parents[i], 0));
        if (type != 1 && parents[i] >= 0 && types[on] != 1 && copied[on] && hasChild[on]) {
            swc += std::to_string(++lines) + " " + std::to_string(type);
            for (int field = 0; field < 4; ++field)
                swc += " " + valueOf(on, field);
            swc += " " + std::to_string(numbers[size_t(parents[on])]) + "\n";
            parent = lines;
        }
        if (type != 1 && parents[i] >= 0)
            hasChild[on] = true;
        if (type != 1 && parents[i] >= 0 && types[size_t(parents[i])] == 1) {
            const size_t from = size_t(parents[i]);
            bool apart = false;
            for (int field = 0; field < 3; ++field)
                apart = apart || valueOf(from, field) != valueOf(i, field);
            if (apart) {
                swc += std::to_string(++lines) + " " + std::to_string(type);
                for (int field = 0; field < 4; ++field)
                    swc += " " + valueOf(from, field);
                swc += " " + std::to_string(parent) + "\n";
                parent = lines;
                copied[i] = true;
            }
        }
        numbers.push_back(++lines);
        swc += std::to_string(lines) + " " + std::to_string(type);
        for (int field = 0; field < 4; ++field)
            swc += " " + valueOf(i, field);
        swc += " " + std::to_string(parent) + "\n";
    }
    return swc;
}

void expectSameModels(const MorphologyData& a, const MorphologyData& b)
{
    auto same = [](const Sample& x, const Sample& y, size_t) {
        EXPECT_EQ(x.x, y.x);
        EXPECT_EQ(x.y, y.y);
        EXPECT_EQ(x.z, y.z);
        EXPECT_EQ(x.diameter, y.diameter);
    };
    ASSERT_EQ(a.m_somas.size(), b.m_somas.size());
    for (auto x = a.m_somas.begin(), y = b.m_somas.begin(); x != a.m_somas.end(); ++x, ++y) {
        EXPECT_EQ(x->m_nType, y->m_nType);
        EXPECT_EQ(x->m_parents, y->m_parents);
        ASSERT_EQ(x->m_samples.size(), y->m_samples.size());
        for (size_t i = 0; i < x->m_samples.size(); ++i)
            same(x->m_samples[i], y->m_samples[i], i);
    }
    expectSameTreeSamples(a.m_dendrites, b.m_dendrites, same);
    expectSameTreeSamples(a.m_axons, b.m_axons, same);
    for (const auto& [x, y] : {std::pair{&a.m_dendrites, &b.m_dendrites}, std::pair{&a.m_axons, &b.m_axons}}) {
        std::vector<int32_t> left, right;
        for (const Tree& tree : *x)
            left.push_back(tree.m_nSomaSample);
        for (const Tree& tree : *y)
            right.push_back(tree.m_nSomaSample);
        EXPECT_EQ(left, right);
    }
}

} // namespace

// The points build the very model, with the very warnings, that reading them as SWC
// text gave (with the cables PSICS builds from soma points): random documents of somas, dendrites and axons whose points hang from
// the point before, from any earlier point or from none, with values of three decimals.
TEST(PSICSReader, BuildsTheModelTheSWCTextOfItsPointsGave)
{
    std::mt19937 random(2024);
    const char* const labelChoices[] = {"Seg1soma1", "Seg2dend1", "Seg7axon2", "SegX", ""};
    for (int round = 0; round < 300; ++round) {
        const int count = 1 + int(random() % 60);
        std::vector<std::string> labels;
        std::vector<int> parents;
        std::vector<std::string> values;
        std::string points;
        for (int i = 0; i < count; ++i) {
            labels.push_back(labelChoices[random() % 5]);
            const unsigned roll = random() % 10;
            parents.push_back(i == 0 || roll == 0 ? -1 : (roll < 6 ? i - 1 : int(random() % unsigned(i))));
            std::string point = "<Point id=\"P" + std::to_string(i) + "\"";
            for (const char* field : {"x", "y", "z", "r"}) {
                values.push_back(std::to_string(int(random() % 20001) - 10000) + "." +
                                 std::to_string(100 + random() % 900).substr(1));
                point += std::string(" ") + field + "=\"" + values.back() + "\"";
            }
            if (parents.back() >= 0)
                point += " parent=\"p" + std::to_string(parents.back()) + "\"";
            if (!labels.back().empty())
                point += " label=\"" + labels.back() + "\"";
            points += point + "/>\n";
        }
        SCOPED_TRACE(points);
        CapturingSink direct;
        MorphologyData model;
        ASSERT_TRUE(importText(document(points), model));
        const std::vector<std::string> directMessages = direct.m_messages;
        direct.m_messages.clear();

        ImportOptions standard;
        standard.m_nStyle = StyleStdSwc;
        MorphologyData expected;
        ASSERT_TRUE(importFromText(importSWC, swcOfPoints(labels, parents, values), expected, &standard));
        EXPECT_EQ(directMessages, direct.m_messages);
        expectSameModels(expected, model);
        if (HasFailure())
            return;
    }
}

// A value beyond a float no longer ends the reading as an unreadable line: the points
// after it are read, and the value itself takes the value of the point before it (0
// here), as every non-finite value does.
TEST(PSICSReader, ValueBeyondAFloatDoesNotEndTheReading)
{
    MorphologyData model;
    ASSERT_TRUE(importText(document("<Point id=\"a\" x=\"0\" y=\"0\" z=\"0\" r=\"1\" label=\"dend\"/>\n"
                                    "<Point id=\"b\" x=\"1e39\" y=\"0\" z=\"0\" r=\"1\" parent=\"a\"/>\n"
                                    "<Point id=\"c\" x=\"2\" y=\"0\" z=\"0\" r=\"1\" parent=\"b\"/>\n"),
                           model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const SampleVector& samples = model.m_dendrites.front().m_pRoot->m_samples;
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1].x, 0.0f);
    EXPECT_EQ(samples[2].x, 2.0f);
}

namespace {

// A cell as PSICS builds it from a file, by its rule: every point joined to its parent by
// a cable, a frustum from the parent's radius to the point's; a point closer than 0.001
// to its parent dropped, its children hung on the parent. Soma: the cables to points
// whose label names the soma.
struct CellFigures {
    double length = 0.0;
    double membrane = 0.0;
    double soma = 0.0;
    size_t points = 0;
    // PSICS keeps one point without a parent, and the tree that hangs from it.
    size_t parentless = 0;
};

CellFigures psicsRuleFigures(const std::string& text)
{
    struct Point {
        double x, y, z, r;
    };
    std::map<std::string, Point> byId;
    CellFigures figures;
    auto attribute = [](const std::string& element, const std::string& name) {
        const size_t at = element.find(" " + name + "=\"");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + name.size() + 3;
        return element.substr(start, element.find('"', start) - start);
    };
    for (size_t at = text.find("<Point "); at != std::string::npos; at = text.find("<Point ", at + 1)) {
        const std::string element = text.substr(at, text.find("/>", at) - at);
        Point point{std::stod(attribute(element, "x")), std::stod(attribute(element, "y")),
                    std::stod(attribute(element, "z")), std::stod(attribute(element, "r"))};
        const std::string parent = attribute(element, "parent");
        ++figures.points;
        figures.parentless += parent.empty() ? 1 : 0;
        if (!parent.empty()) {
            const Point from = byId.at(parent);
            const double length = std::hypot(point.x - from.x, point.y - from.y, point.z - from.z);
            if (length < 0.001) {
                point = from;
            } else {
                const double membrane = M_PI * (from.r + point.r) * std::hypot(from.r - point.r, length);
                figures.length += length;
                figures.membrane += membrane;
                figures.soma += attribute(element, "label").find("soma") != std::string::npos ? membrane : 0.0;
            }
        }
        byId[attribute(element, "id")] = point;
    }
    return figures;
}

} // namespace

// The export read by PSICS's rules: every tree joined to the soma where it starts (no
// cable through the soma), one tree without a soma, or a warning of what PSICS cannot
// read (trees beyond the first without a soma, a model of no point).
TEST(PSICSWriter, WhatPSICSReadsOfTheExport)
{
    struct Case {
        const char* name;
        SampleVector soma;
        std::vector<std::vector<Sample>> trees;
        double cableLength;
        const char* warning; // "" for none
    };
    const Case cases[] = {
        {"a tree from the soma's first point", {point(0, 0, 0, 4), point(0, 10, 0, 4)},
         {{point(0, 0, 0, 2), point(0, -25, 0, 2)}}, 35.0, ""},
        {"trees from both ends of the soma", {point(0, 0, 0, 4), point(0, 10, 0, 4)},
         {{point(0, 0, 0, 2), point(0, -25, 0, 2)}, {point(0, 10, 0, 2), point(0, 30, 0, 2)}}, 55.0, ""},
        {"a tree from the middle of a chain", {point(0, 0, 0, 4), point(0, 10, 0, 4), point(0, 20, 0, 4)},
         {{point(0, 10, 0, 2), point(10, 10, 0, 2)}}, 30.0, ""},
        {"one tree without a soma", {}, {{point(0, 0, 0, 2), point(0, 7, 0, 2)}}, 7.0, ""},
        {"two trees without a soma",
         {},
         {{point(0, 0, 0, 2), point(0, 7, 0, 2)}, {point(5, 0, 0, 2), point(9, 0, 0, 2)}},
         11.0, "Export warning: PSICS keeps one point without a parent: the neuron has no soma, so each of its 2 trees "
               "starts with one, and PSICS's readers keep the first tree only."},
        {"no point at all", {}, {}, 0.0,
         "Export warning: PSICS needs at least one point: a model without samples is written as a CellMorphology "
         "element without points, which PSICS's readers refuse."},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        if (!c.soma.empty())
            model.appendSoma()->m_samples = c.soma;
        for (const std::vector<Sample>& samples : c.trees) {
            BranchData data;
            data.m_samples.assign(samples.begin(), samples.end());
            model.addDendrite()->setRoot(data);
        }
        CapturingSink sink;
        const std::string text = exportThroughTable(FormatPSICS, model);
        const CellFigures reading = psicsRuleFigures(text);
        EXPECT_NEAR(reading.length, c.cableLength, 0.01) << c.name;
        const bool readable = reading.points > 0 && reading.parentless == 1;
        EXPECT_EQ(readable, std::string(c.warning).empty()) << c.name;
        if (!std::string(c.warning).empty())
            EXPECT_TRUE(sink.has(c.warning)) << c.name;
        else
            EXPECT_TRUE(sink.m_messages.empty()) << c.name << ": " << sink.m_messages.front();
    }
}

// A point marked to sit on its parent's surface is read where its coordinates put it,
// and the import says so.
TEST(PSICSReader, PointsMarkedOnSurfaceAreNamed)
{
    struct Case {
        const char* name;
        std::string text;
        const char* warning; // "" for none
    };
    const Case cases[] = {
        {"two marked", document(pointXml("1", 0) + "<Point id=\"2\" x=\"5\" y=\"0\" z=\"0\" r=\"1\" parent=\"1\" "
                                                    "onSurface=\"true\"/>\n<Point id=\"3\" x=\"9\" y=\"0\" z=\"0\" "
                                                    "r=\"1\" parent=\"1\" onSurface=\"true\"/>\n"),
         "Import warning: PSICS: 2 points are marked onSurface, which puts them on their parent's surface; they are "
         "read where their coordinates put them."},
        {"marked false", document(pointXml("1", 0) + "<Point id=\"2\" x=\"5\" y=\"0\" z=\"0\" r=\"1\" parent=\"1\" "
                                                     "onSurface=\"false\"/>\n"),
         ""},
        {"none marked", document(pointXml("1", 0) + pointXml("2", 5, "1")), ""},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(c.text, model)) << c.name;
        ASSERT_FALSE(model.m_dendrites.empty()) << c.name;
        EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_samples.back().x, 5.0f) << c.name;
        if (std::string(c.warning).empty())
            EXPECT_FALSE(sink.mentions("onSurface")) << c.name;
        else
            EXPECT_TRUE(sink.has(c.warning)) << c.name;
    }
}

namespace {

double frustum(const Sample& a, const Sample& b)
{
    const double length = std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
    const double r1 = a.diameter / 2.0;
    const double r2 = b.diameter / 2.0;
    return length < 0.001 ? 0.0 : M_PI * (r1 + r2) * std::hypot(r1 - r2, length);
}

// The source as the programs that read its own files build it: its trees; the way from
// the soma sample its file hung a tree on to the tree's start, once for trees that start
// together (elsewhere a tree starts where it starts); its soma as a sphere when at one place, else the
// cables between its samples as linked. A tree that holds the soma's start has no way.
CellFigures sourceFigures(const MorphologyData& model)
{
    CellFigures figures;
    auto add = [&figures](const Sample& a, const Sample& b, bool soma) {
        const double length = std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
        figures.length += length < 0.001 ? 0.0 : length;
        figures.membrane += frustum(a, b);
        figures.soma += soma ? frustum(a, b) : 0.0;
    };
    const Soma* soma = model.m_somas.empty() ? nullptr : &model.m_somas.front();
    if (soma != nullptr && isPointSoma(*soma)) {
        figures.membrane += M_PI * soma->maxDiameter() * soma->maxDiameter();
        figures.soma += M_PI * soma->maxDiameter() * soma->maxDiameter();
    } else if (soma != nullptr) {
        const bool centre = !soma->hasParents() && isThreePointLayout(soma->m_samples);
        for (size_t i = 1; i < soma->m_samples.size(); ++i) {
            const size_t parent = soma->hasParents() && soma->m_parents[i] >= 0 ? size_t(soma->m_parents[i])
                                  : centre                                      ? 0
                                                                                : i - 1;
            add(soma->m_samples[parent], soma->m_samples[i], true);
        }
    }
    std::set<std::tuple<size_t, float, float, float>> ways;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            bool holdsSoma = false;
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&](const Branch& branch) {
                for (size_t i = 1; i < branch.m_samples.size(); ++i) {
                    add(branch.m_samples[i - 1], branch.m_samples[i], false);
                    const Sample& a = branch.m_samples[i];
                    holdsSoma = holdsSoma || (soma != nullptr && !soma->m_samples.empty() &&
                                              std::hypot(a.x - soma->m_samples[0].x, a.y - soma->m_samples[0].y,
                                                         a.z - soma->m_samples[0].z) < 0.001);
                }
            });
            if (soma == nullptr || soma->m_samples.empty() || holdsSoma || tree.m_pRoot->m_samples.empty() ||
                tree.m_nSomaSample < 0)
                continue;
            const Sample& start = tree.m_pRoot->m_samples.front();
            const size_t from = size_t(tree.m_nSomaSample);
            if (ways.insert({from, start.x, start.y, start.z}).second)
                add(soma->m_samples[from], start, false);
        }
    }
    return figures;
}

std::string figureText(double value)
{
    return doubleToString(value, value < 10.0 ? 2 : 1).c_str();
}

struct CableCase {
    const char* name;
    // A corpus path, or the text of a file of the format.
    std::string source;
    int32_t format; // -1: a corpus file
    // The source's figures where stated (the cell as its own reading program builds it);
    // length 0: the figures PSICS builds from the source's first export.
    CellFigures expected;
    // PSICS gets the source's cable from the export, with no warning needed.
    bool kept;
};

const std::string shared = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";

std::string genesisText(const std::string& lines)
{
    return "*cartesian\n*relative\n*origin 0 0 0\n\n" + lines;
}

} // namespace

// What PSICS builds from our exports, by its rule, against the source: the length within
// 1 %, the membrane and the soma within 5 %, or a warning of the export gives PSICS's
// figures; a PSICS file read by us has PSICS's length; and our export read and written
// again gives PSICS the cell the first export gave.
TEST(PSICSWriter, GivesPSICSTheSourceCable)
{
    const CableCase cases[] = {
        {"a two-point PSICS cable",
         document("<Point id=\"a\" x=\"0\" y=\"0\" z=\"0\" r=\"0.5\"/>\n"
                  "<Point id=\"b\" x=\"1000\" y=\"0\" z=\"0\" r=\"0.5\" parent=\"a\"/>\n"),
         FormatPSICS, {1000.0, 3141.6, 0.0}, true},
        {"a PSICS root with two cables",
         document("<Point id=\"a\" x=\"0\" y=\"0\" z=\"0\" r=\"1\"/>\n"
                  "<Point id=\"b\" x=\"100\" y=\"0\" z=\"0\" r=\"1\" parent=\"a\"/>\n"
                  "<Point id=\"c\" x=\"0\" y=\"50\" z=\"0\" r=\"0.5\" parent=\"a\"/>\n"),
         FormatPSICS, {150.0, 628.3 + 235.6, 0.0}, true},
        {"a branching PSICS soma",
         document("<Point id=\"c\" x=\"0\" y=\"0\" z=\"0\" r=\"5\" label=\"soma\"/>\n"
                  "<Point id=\"u\" x=\"0\" y=\"5\" z=\"0\" r=\"5\" parent=\"c\" label=\"soma\"/>\n"
                  "<Point id=\"d\" x=\"0\" y=\"-5\" z=\"0\" r=\"5\" parent=\"c\" label=\"soma\"/>\n"
                  "<Point id=\"e\" x=\"0\" y=\"-35\" z=\"0\" r=\"1\" parent=\"d\" label=\"dend\"/>\n"),
         FormatPSICS, {40.0, 314.2 + 570.5, 314.2}, true},
        {"the GENESIS tutorial cell", genesisText("soma none 30 0 0 30\ndend soma 100 0 0 2\n"), FormatGenesis,
         {130.0, 2827.4 + 628.3, 2827.4}, false},
        {"a fork of d = 4 into two of d = 1",
         genesisText("soma none 10 0 0 10\nd1 soma 50 0 0 4\nd2 d1 50 0 0 1\nd3 d1 0 50 0 1\n"), FormatGenesis,
         {160.0, 314.2 + 942.5, 314.2}, false},
        {"the three-point soma",
         "1 1 0 0 0 5 -1\n2 1 0 -5 0 5 1\n3 1 0 5 0 5 1\n4 3 0 5 0 1 1\n5 3 0 25 0 1 4\n", FormatSWC,
         {35.0, 314.2 + 120.7 + 125.7, 314.2}, true},
        {"the tilted three-point soma",
         "1 1 0 0 0 5 -1\n2 1 -3 -4 0 5 1\n3 1 3 4 0 5 1\n4 3 3 4 0 1 1\n5 3 15 20 0 1 4\n", FormatSWC,
         {35.0, 314.2 + 120.7 + 125.7, 314.2}, true},
        {"a dendrite on sample 1 of a five-sample soma chain",
         "1 1 0 0 0 5 -1\n2 1 5 0 0 5 1\n3 1 10 0 0 5 2\n4 1 15 0 0 5 3\n5 1 20 0 0 5 4\n"
         "6 3 15 8 0 1 1\n7 3 15 38 0 1 6\n",
         FormatSWC, {0.0, 0.0, 0.0}, true},
        {"a soma below a tree compartment",
         readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/genesis/relative_soma_below_dendrite.p"), FormatGenesis,
         {0.0, 0.0, 0.0}, true},
        {"genesis/gen_traub91_CA1_symmetric.p", "genesis/gen_traub91_CA1_symmetric.p", -1, {}, true},
        {"genesis/moose_ca1_minimal_no_soma.p", "genesis/moose_ca1_minimal_no_soma.p", -1, {}, true},
        {"genesis/gen_Purk2M9s_deschutter.p", "genesis/gen_Purk2M9s_deschutter.p", -1, {}, true},
        {"swc/libnml_tmp2_neuromantic_small.swc", "swc/libnml_tmp2_neuromantic_small.swc", -1, {}, true},
        {"swc/moose_h10_CNG_ban2swc.swc", "swc/moose_h10_CNG_ban2swc.swc", -1, {}, true},
        {"neuroml/nat_L23PyrFRB_morphml_level1.xml", "neuroml/nat_L23PyrFRB_morphml_level1.xml", -1, {}, true},
        {"neuroml/nc_SampleCell_level3.nml1", "neuroml/nc_SampleCell_level3.nml1", -1, {}, false},
        {"neuroml/nat_CablesIncluded_morphml.xml", "neuroml/nat_CablesIncluded_morphml.xml", -1, {}, false},
    };
    const size_t capacity = size_t(16) << 20;
    for (const CableCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.source;
        int32_t format = c.format;
        if (format < 0) {
            text = readFile(shared + c.source);
            if (text.empty()) {
                std::printf("skipped %s: the corpus is absent\n", c.name);
                continue;
            }
            format = detectFormat(text.data(), text.size());
        }
        MorphologyData source;
        ASSERT_TRUE(importFromText(getBuiltInImportFunction(format), text, source));
        CapturingSink sink;
        const std::string first = exportThroughTable(FormatPSICS, source, ExportOptions(), nullptr, capacity);
        const std::vector<std::string> warnings = sink.m_messages;
        const CellFigures built = psicsRuleFigures(first);
        if (format == FormatPSICS) {
            // Our reading of a PSICS file has the length PSICS builds from it.
            const CellFigures file = psicsRuleFigures(text);
            double length = 0.0;
            for (const TreeList* trees : {&source.m_dendrites, &source.m_axons})
                for (const Tree& tree : *trees)
                    forEachBranch(static_cast<const Branch*>(tree.m_pRoot),
                                  [&length](const Branch& branch) { length += branch.length(); });
            const Soma& soma = source.m_somas.front();
            for (size_t i = 1; i < soma.m_samples.size(); ++i) {
                const int32_t parent = soma.hasParents() ? soma.m_parents[i] : int32_t(i) - 1;
                const Sample& a = soma.m_samples[size_t(parent)];
                const Sample& b = soma.m_samples[i];
                length += std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
            }
            EXPECT_NEAR(length, file.length, 0.01 * file.length);
            EXPECT_NEAR(file.length, c.expected.length, 0.01 * c.expected.length);
        }
        // Against the source as its reading program builds it.
        const CellFigures expected = c.expected.length > 0.0 ? c.expected : sourceFigures(source);
        // PSICS holds a soma of one place as one point, of no membrane: the total says it.
        const bool pointSoma = !source.m_somas.empty() && isPointSoma(source.m_somas.front());
        {
            const bool kept = std::fabs(built.length - expected.length) <= 0.01 * expected.length &&
                              std::fabs(built.membrane - expected.membrane) <= 0.05 * expected.membrane &&
                              (pointSoma || std::fabs(built.soma - expected.soma) <= 0.05 * expected.soma);
            const std::string said = "PSICS joins every point to its parent by a cable: from this file it builds " +
                                     figureText(built.length) + " of length and " + figureText(built.membrane) +
                                     " of membrane";
            bool warned = false;
            for (const std::string& warning : warnings)
                warned = warned || warning.find(said) != std::string::npos;
            if (c.kept) {
                EXPECT_TRUE(kept && !warned) << testing::PrintToString(warnings);
            }
            EXPECT_TRUE(kept || warned) << built.length << " " << built.membrane << " " << built.soma << " for "
                                        << expected.length << " " << expected.membrane << " " << expected.soma;
        }
        // Read and written again, PSICS gets the same cell.
        MorphologyData back;
        ASSERT_TRUE(importFromText(importPSICS, first, back));
        const CellFigures again =
            psicsRuleFigures(exportThroughTable(FormatPSICS, back, ExportOptions(), nullptr, capacity));
        EXPECT_NEAR(again.length, built.length, 0.005 * built.length);
        EXPECT_NEAR(again.membrane, built.membrane, 0.01 * built.membrane);
        EXPECT_NEAR(again.soma, built.soma, 0.01 * built.soma + 1e-9);
        std::printf("%s: %.1f %.1f %.1f -> %.1f %.1f %.1f%s\n", c.name, built.length, built.membrane, built.soma,
                    again.length, again.membrane, again.soma, warnings.empty() ? "" : (" [" + warnings.front() + "]").c_str());
    }
}

// A value that is no number (a parameter PSICS substitutes, a typing slip) is said,
// naming its point, and mended as every reader mends one; a number with blanks around
// it or in another notation is read quietly.
TEST(PSICSReader, ValuesThatAreNoNumbersAreSaid)
{
    struct Case {
        const char* name;
        const char* attributes; // of point "b"
        const char* said;       // "" for nothing
        float diameter;         // of point "b"
    };
    const Case cases[] = {
        {"a parameter", "x=\"10\" y=\"0\" z=\"0\" r=\"(q)\"",
         "Import warning: PSICS: the r of point \"b\" is \"(q)\", which is no number: such a value is mended as a "
         "value that is not a finite number is.",
         2.0f},
        {"a word", "x=\"10\" y=\"0\" z=\"0\" r=\"abc\"", "the r of point \"b\" is \"abc\"", 2.0f},
        {"a letter among digits", "x=\"2O.00\" y=\"0\" z=\"0\" r=\"0.5\"", "the x of point \"b\" is \"2O.00\"", 1.0f},
        {"blanks around a number", "x=\" 10 \" y=\"0\" z=\"0\" r=\" 0.5 \"", "", 1.0f},
        {"an exponent", "x=\"1e1\" y=\"0\" z=\"0\" r=\"5e-1\"", "", 1.0f},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(document("<Point id=\"a\" x=\"0\" y=\"0\" z=\"0\" r=\"1\"/>\n"
                                         "<Point id=\"b\" " + std::string(c.attributes) + " parent=\"a\"/>\n"
                                         "<Point id=\"c\" x=\"20\" y=\"0\" z=\"0\" r=\"0.5\" parent=\"b\"/>\n"),
                               model))
            << c.name;
        ASSERT_EQ(model.m_dendrites.size(), 1u) << c.name;
        const SampleVector& samples = model.m_dendrites.front().m_pRoot->m_samples;
        ASSERT_EQ(samples.size(), 3u) << c.name;
        EXPECT_EQ(samples[1].diameter, c.diameter) << c.name;
        if (std::string(c.said).empty())
            EXPECT_TRUE(sink.m_messages.empty()) << c.name << ": " << sink.m_messages.front();
        else
            EXPECT_TRUE(sink.mentions(c.said)) << c.name << ": " << testing::PrintToString(sink.m_messages);
    }
}

// PSICS's rule as the engine holds it: a cable from every point to its parent, a frustum
// of their radii; a point closer than 0.001 to its parent dropped, its children on the
// parent; points without a parent counted.
TEST(PSICSRule, CablesFromEveryPointToItsParent)
{
    struct Case {
        const char* name;
        std::vector<PSICSPoint> points;
        double length;
        double membrane;
        uint32_t parentless;
    };
    const Case cases[] = {
        {"a cylinder", {{point(0, 0, 0, 2), -1}, {point(10, 0, 0, 2), 0}}, 10.0, 2.0 * M_PI * 10.0, 1},
        {"a frustum", {{point(0, 0, 0, 4), -1}, {point(3, 0, 0, 2), 0}}, 3.0, M_PI * 3.0 * std::sqrt(10.0), 1},
        {"a point at its parent dropped",
         {{point(0, 0, 0, 2), -1}, {point(0.0005f, 0, 0, 10), 0}, {point(10, 0, 0, 2), 1}},
         10.0, 2.0 * M_PI * 10.0, 1},
        {"two roots", {{point(0, 0, 0, 2), -1}, {point(5, 0, 0, 2), -1}, {point(5, 4, 0, 2), 1}}, 4.0,
         2.0 * M_PI * 4.0, 2},
    };
    for (const Case& c : cases) {
        const PSICSCable cable = psicsCable(c.points);
        EXPECT_NEAR(cable.length, c.length, 1e-4) << c.name;
        EXPECT_NEAR(cable.membrane, c.membrane, 1e-3) << c.name;
        EXPECT_EQ(cable.parentless, c.parentless) << c.name;
    }
}
