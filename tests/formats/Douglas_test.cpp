#include "formats/Douglas.h"

#include "core/model/MorphologyData.h"
#include "core/model/Statistics.h"
#include "core/options/Options.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

std::string fixture(const std::string& name)
{
    return readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/douglas/" + name);
}

std::string repeatLines(const std::string& line, int32_t count)
{
    std::string text;
    for (int32_t i = 0; i < count; ++i)
        text += line;
    return text;
}

std::string export3D(const MorphologyData& model)
{
    return exportToText(exportDouglas3D, model, ExportOptions(), nullptr, 1 << 22);
}

std::string export1D(const MorphologyData& model)
{
    return exportToText(exportDouglas1D, model, ExportOptions(), nullptr, 1 << 22);
}

// A soma of three samples; a dendrite whose root has one sample and two children,
// the first of which branches again; a dendrite of one plain branch.
MorphologyData branchingModel()
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaOpenContour;
    soma.m_samples = {point(-1, 0, 0, 1), point(0, 1, 0, 1), point(1, 0, 0, 1)};
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2)}));
    Branch* first = addChild(root, branchOf({point(0, 0, 0, 2), point(3, 4, 0, 2), point(6, 8, 0, 1.5f)}));
    addChild(first, branchOf({point(6, 8, 0, 1.5f), point(6, 18, 0, 1)}));
    addChild(first, branchOf({point(6, 8, 0, 1.5f), point(16, 8, 0, 1)}));
    addChild(root, branchOf({point(0, 0, 0, 2), point(0, -5, 0, 2), point(0, -10, 2, 1)}));
    model.addDendrite()->setRoot(branchOf({point(5, 5, 5, 1), point(5, 5, 15, 1)}));
    return model;
}

} // namespace

// ---- Content tests -----------------------------------------------------------------

TEST(DouglasContentTest, ThreeDAndOneD)
{
    const std::string pointLine = "dcp         -119        498       -200         35\n";
    const std::string header1D = "branchID br.ord. seglth segdiam term\n";
    struct Case {
        const char* name;
        std::string text;
        int32_t expected3D;
        int32_t expected1D;
    };
    const Case cases[] = {
        {"3d first", "3d\nmto 1 2 3 4\n", 3, 0},
        {"3d as line 100", repeatLines("x\n", 99) + "3d\n", 3, 0},
        {"3d as line 101", repeatLines("x\n", 100) + "3d\n", 0, 0},
        {"point lines without a header", repeatLines(pointLine, 3), 3, 0},
        {"a title line, then point lines", "/data/j4.txt\n" + repeatLines(pointLine, 12), 3, 0},
        {"tto and bto codes", "tto 1 2 3 4\nbto 1 2 3 4\n", 3, 0},
        {"two lines without a code", "title\nsecond\n" + pointLine, 0, 0},
        {"a foreign line among points", pointLine + "1 2 3 4 5\n" + pointLine, 0, 0},
        {"a code with three numbers", "dcp 1 2 3\n", 0, 0},
        {"only a title", "title\n", 0, 0},
        {"empty", "", 0, 0},
        {"1-D header", header1D + "end 1 1 1 1 \n", 0, 3},
        {"1-D header after blanks", "\n   " + header1D, 0, 3},
        {"1-D header as line 101", repeatLines("\n", 100) + header1D, 0, 0},
        {"SWC", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateText(validateDouglas3D, c.text), c.expected3D) << c.name;
        EXPECT_EQ(validateText(validateDouglas1D, c.text), c.expected1D) << c.name;
    }
}

// ---- 3-D reader ----------------------------------------------------------------------

TEST(Douglas3DReader, ReadsPointCodes)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string shape;
        double length;
        size_t somaSamples;
    };
    const Case cases[] = {
        // "3d" files hold tenths: (0,0,0) to (30,40,0) is 5 long.
        {"tree with a branch point", "3d\nmto 0 0 0 10\nbp 30 40 0 10\ndcp 60 80 0 10\nne 90 120 0 10\n"
                                     "ne 30 90 0 10\n",
         true, "[2/2 3/0 2/0 ]||", 20.0, 0},
        {"capital codes", "3D\nMTO 0 0 0 10\nDCP 30 40 0 10\nNE 60 80 0 10\n", true, "[3/0 ]||", 10.0, 0},
        {"a header with a title holds tenths", "3d j4 cat cortex\nmto 0 0 0 10\nne 30 40 0 10\n", true, "[2/0 ]||",
         5.0, 0},
        {"soma outline then a tree", "3d\nmto 0 0 0 10\nscp 10 0 0 10\nmae 0 10 0 10\nmto 0 0 0 10\nne 0 30 40 10\n",
         true, "[2/0 ]||", 5.0, 3},
        {"tto starts a tree, no header means micrometres", "tto 0 0 0 1\ndcp 3 4 0 1\nne 6 8 0 1\n", true,
         "[3/0 ]||", 10.0, 0},
        {"a title line is passed over", "c12 from the scope\nmto 0 0 0 1\nne 3 4 0 1\n", true, "[2/0 ]||", 5.0, 0},
        {"values split on white space", "mto 0 0 0 1\ndcp\t3  4\t0 1 trailing note\nne 6 8 0 1\n", true,
         "[3/0 ]||", 10.0, 0},
        {"lines outside any tree are passed over", "3d\ndcp 1 1 1 1\nne 1 1 1 1\nmto 0 0 0 1\nne 30 40 0 1\n"
                                                   "dcp 1 1 1 1\n",
         true, "[2/0 ]||", 5.0, 0},
        {"a last mto line is a soma of one point", "3d\nmto 0 0 0 10\n", true, "||", 0.0, 1},
        {"a last tto line starts no soma", "3d\ntto 0 0 0 10\n", true, "||", 0.0, 0},
        {"unknown code", "3d\nmto 0 0 0 1\nxyz 1 1 1 1\n", false, "||", 0.0, 0},
        {"a second line without a code", "title\nsecond\nmto 0 0 0 1\n", false, "||", 0.0, 0},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        CapturingSink sink;
        EXPECT_EQ(importFromText(importDouglas3D, c.text, model), c.ok) << c.name;
        EXPECT_EQ(treeShape(model), c.shape) << c.name;
        EXPECT_NEAR(neuriteLength(model), c.length, 1e-4) << c.name;
        EXPECT_EQ(model.m_somas.empty() ? 0u : model.m_somas.front().m_samples.size(), c.somaSamples) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(sink.hasPrefix("Import failure: File format error - unknown point type: ")) << c.name;
        }
    }
}

// Lines that need a branch or a soma where there is none are passed over, and each kind
// is reported once with its count, so a file without a tree start does not read as an
// empty neuron in silence.
TEST(Douglas3DReader, ReportsPassedOverLines)
{
    const std::string text = "3d\ndcp 1 1 1 1\nne 1 1 1 1\ndcp 2 2 2 1\nmae 1 1 1 1\nmto 0 0 0 1\nne 30 40 0 1\n"
                             "dcp 1 1 1 1\n";
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importFromText(importDouglas3D, text, model));
    EXPECT_EQ(treeShape(model), "[2/0 ]||");
    const std::string prefix = "Import warning: Point lines with no current branch or soma to go to were passed over: ";
    EXPECT_EQ(sink.m_messages, (std::vector<std::string>{prefix + "3 of type 'dcp'", prefix + "1 of type 'ne'",
                                                          prefix + "1 of type 'mae'"}));
}

TEST(Douglas3DReader, TitledFileInMicrometres)
{
    MorphologyData model;
    ASSERT_TRUE(importFromText(importDouglas3D, fixture("titled_micrometres.txt"), model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_nType, SomaOpenContour);
    EXPECT_FLOAT_EQ(model.m_somas.front().m_samples.front().x, -10.0f);
    EXPECT_EQ(treeShape(model), "[3/2 3/0 3/0 ]||");
    EXPECT_NEAR(neuriteLength(model), 30.0, 1e-4);
}

// ---- 3-D writer ----------------------------------------------------------------------

TEST(Douglas3DWriter, ReadsBackWhole)
{
    const MorphologyData model = branchingModel();
    const std::string text = export3D(model);
    EXPECT_EQ(text.substr(0, 3), "3d\n");
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{3});
    MorphologyData back;
    ASSERT_TRUE(importFromText(importDouglas3D, text, back));
    // The root of one sample keeps both its subtrees and stays one sample.
    EXPECT_EQ(treeShape(back), treeShape(model));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    ASSERT_EQ(back.m_somas.size(), 1u);
    EXPECT_EQ(back.m_somas.front().m_samples.size(), 3u);
}

// A soma of one point is one "mto" line; with no tree after it, it is the file's last
// line, and still reads back as that soma.
TEST(Douglas3DWriter, KeepsAPointSomaWithoutTrees)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(-1, 0, 0, 1), point(0, 1, 0, 1), point(1, 0, 0, 1)};
    model.appendSoma()->m_samples = {point(40, 50, 6, 12)};
    const std::string text = export3D(model);
    EXPECT_EQ(text.substr(text.rfind("mto")), "mto       400.00     500.00      60.00     120.00\n");
    MorphologyData back;
    ASSERT_TRUE(importFromText(importDouglas3D, text, back));
    ASSERT_EQ(back.m_somas.size(), 2u);
    ASSERT_EQ(back.m_somas.back().m_samples.size(), 1u);
    EXPECT_FLOAT_EQ(back.m_somas.back().m_samples.front().x, 40.0f);
    EXPECT_FLOAT_EQ(back.m_somas.back().m_samples.front().diameter, 12.0f);
    EXPECT_EQ(export3D(back), text);
}

TEST(Douglas3DWriter, WritesTwoChildrenAndWideValues)
{
    MorphologyData model;
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    for (int32_t i = 0; i < 3; ++i)
        addChild(root, branchOf({point(1, 0, 0, 1), point(1, float(i + 1), 0, 1)}));
    model.addDendrite()->setRoot(branchOf({point(0, -1234567.5f, 0, 1), point(0, 0, 0, 1)}));
    const std::string text = export3D(model);
    // A value wider than its column keeps a blank before it.
    EXPECT_NE(text.find("mto         0.00 -12345675.00       0.00"), std::string::npos) << text;
    MorphologyData back;
    ASSERT_TRUE(importFromText(importDouglas3D, text, back));
    EXPECT_EQ(treeShape(back), "[2/2 2/0 2/0 ][2/0 ]||");
    EXPECT_FLOAT_EQ(back.m_dendrites.back().m_pRoot->m_samples.front().y, -1234567.5f);
}

// ---- Real file -------------------------------------------------------------------------

TEST(DouglasCorpus, ThreeDFileMatchesNeuronAndOneDKeepsItsLengths)
{
    const std::string path = std::string(QUILLMERE_SHARED_DIR) + "/corpus/douglas/douglas_j43d.txt";
    const std::string text = readFile(path);
    if (text.empty())
        GTEST_SKIP() << "no corpus at " << path;
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{3});
    MorphologyData model;
    ASSERT_TRUE(importFromText(importDouglas3D, text, model));
    // NEURON measures the same cell's model (hoc/lfpy_L5_Mainen96_ntscable_douglas.hoc)
    // at 17667.58 of neurite.
    const double length = neuriteLength(model);
    EXPECT_NEAR(length, 17667.58, 17667.58 * 0.005);
    EXPECT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_dendrites.size(), 11u);

    // The cable form of the same cell keeps every branch's length, not its position.
    MorphologyData cable;
    ASSERT_TRUE(importFromText(importDouglas1D, export1D(model), cable));
    EXPECT_EQ(cable.m_dendrites.size(), model.m_dendrites.size());
    EXPECT_NEAR(neuriteLength(cable), length, length * 0.0001);

    // Each cable line is a cylinder of the branch's area-keeping diameter, so the area
    // is the traced cell's and the volume close to it (one diameter per branch cannot
    // hold the taper along it). Read as tapers from each parent's diameter, they came
    // out far above.
    MorphologyStatistics traced;
    MorphologyStatistics cabled;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, traced, warnings);
    computeStatistics(cable, cabled, warnings);
    const double area = traced.m_treeTotals.m_fSurfaceArea;
    const double volume = traced.m_treeTotals.m_fVolume;
    EXPECT_NEAR(cabled.m_treeTotals.m_fSurfaceArea, area, area * 0.001);
    EXPECT_NEAR(cabled.m_treeTotals.m_fVolume, volume, volume * 0.1);
}

// ---- 1-D reader ----------------------------------------------------------------------

// A cable file's columns count from each line's first non-blank character: branch id
// and order before offset 31, the length in the nine characters from 31, the diameter
// in the nine from 40, a blank, and the type from offset 50, all lengths in
// centimetres. The writer keeps the same columns, so each reads what the other writes.
TEST(Douglas1DReader, ReadsEveryTreeOfACableFile)
{
    MorphologyData model;
    ASSERT_TRUE(importFromText(importDouglas1D, fixture("cable_three_trees_cm.txt"), model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    // The soma sits where the trees start from: every tree starts on its surface.
    const Sample soma = model.m_somas.front().m_samples.front();
    EXPECT_FLOAT_EQ(soma.x, 0.0f);
    EXPECT_FLOAT_EQ(soma.y, 0.0f);
    EXPECT_NEAR(soma.diameter, 20.0f, 1e-3);
    // Short type columns ("bp", "ne" at the end of a line) read as padded, and each
    // tree that follows a closed one starts again at the soma.
    EXPECT_EQ(treeShape(model), "[2/2 2/0 2/0 ][2/0 ][2/0 ]||");
    // Laid out: the total is the sum of the segment lengths (100 + 50 + 40 + 200 + 30).
    EXPECT_NEAR(neuriteLength(model), 420.0, 1e-2);
    for (const Tree& tree : model.m_dendrites) {
        const Sample start = tree.m_pRoot->m_samples.front();
        EXPECT_NEAR(std::hypot(start.x - soma.x, start.y - soma.y), soma.diameter / 2.0f, 1e-3);
        EXPECT_FLOAT_EQ(start.z, 0.0f);
    }
    // Each line is a cylinder of its own diameter, not a taper from its parent's.
    std::vector<std::vector<float>> diameters;
    for (const Tree& tree : model.m_dendrites)
        forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&diameters](const Branch& branch) {
            diameters.emplace_back();
            for (const Sample& sample : branch.m_samples)
                diameters.back().push_back(sample.diameter);
        });
    const std::vector<std::vector<float>> expected = {{3, 3}, {2, 2}, {2, 2}, {4, 4}, {1, 1}};
    ASSERT_EQ(diameters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        for (size_t k = 0; k < expected[i].size(); ++k)
            EXPECT_NEAR(diameters[i][k], expected[i][k], 1e-4) << "branch " << i << " sample " << k;
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    const double pi = 3.14159265358979;
    EXPECT_NEAR(statistics.m_treeTotals.m_fSurfaceArea, pi * (3 * 100 + 2 * 50 + 2 * 40 + 4 * 200 + 1 * 30), 0.1);
    EXPECT_NEAR(statistics.m_treeTotals.m_fVolume, pi / 4 * (9 * 100 + 4 * 50 + 4 * 40 + 16 * 200 + 1 * 30), 0.1);
}

// A soma line keeps its length: the soma is a cylinder of the line's length and diameter
// across the plane the trees are laid out in, so every tree still starts on its side, and
// its length is written back. A soma of one sample is a point, written with length 0.
TEST(Douglas1DSoma, KeepsItsLengthAndTheTreesStartOnIt)
{
    MorphologyData model;
    ASSERT_TRUE(importFromText(importDouglas1D, fixture("cable_three_trees_cm.txt"), model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    const Soma& soma = model.m_somas.front();
    EXPECT_EQ(soma.m_nType, SomaCylinder);
    EXPECT_NEAR(soma.length(), 23.0f, 1e-3);
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    EXPECT_NEAR(statistics.m_fSomaLength, 23.0f, 1e-3);
    EXPECT_NEAR(statistics.m_fSomaMaxDiameter, 20.0f, 1e-3);
    for (const Tree& tree : model.m_dendrites) {
        // On the cylinder's side: at its radius from its axis, between its ends.
        const Sample start = tree.m_pRoot->m_samples.front();
        EXPECT_NEAR(std::hypot(start.x, start.y), 10.0f, 1e-3);
        EXPECT_GE(start.z, soma.m_samples.front().z);
        EXPECT_LE(start.z, soma.m_samples.back().z);
    }
    const std::string text = export1D(model);
    EXPECT_NE(text.find("0.002300 0.002000 som\n"), std::string::npos) << text;

    const std::vector<std::pair<MorphologyData, std::string>> cases = [] {
        std::vector<std::pair<MorphologyData, std::string>> list;
        MorphologyData pointSoma;
        pointSoma.appendSoma()->m_samples = {point(-120, 40, 3, 12)};
        list.emplace_back(pointSoma, "0.000000 0.001200 som\n");
        // Three samples along a diameter, as traced files give a round soma: the sphere they
        // stand for, not a cylinder of half again its surface.
        MorphologyData threePoint;
        threePoint.appendSoma()->m_samples = {point(5, 0, 0, 8), point(5, -4, 0, 8), point(5, 4, 0, 8)};
        list.emplace_back(threePoint, "0.000000 0.000800 som\n");
        return list;
    }();
    for (const auto& c : cases) {
        const std::string written = export1D(c.first);
        EXPECT_NE(written.find(c.second), std::string::npos) << written;
        EXPECT_EQ(written.find(" som\n"), written.rfind(" som\n")) << "one line per soma: " << written;
    }
}

TEST(Douglas1DReader, FanAnglesComeFromTheOptions)
{
    ImportOptions options;
    options.m_fBasalFanCentre = 0.0f;
    options.m_fBasalFanSpread = 0.0f;
    MorphologyData model;
    ASSERT_TRUE(importFromText(importDouglas1D, fixture("cable_three_trees_cm.txt"), model, &options));
    const Branch* last = model.m_dendrites.back().m_pRoot;
    EXPECT_NEAR(last->m_samples.back().x - last->m_samples.front().x, 30.0f, 1e-3);
    EXPECT_NEAR(last->m_samples.back().y, 0.0f, 1e-3);
}

// ---- 1-D writer ----------------------------------------------------------------------

TEST(Douglas1DWriter, RoundTripKeepsLengthsNotPositions)
{
    MorphologyData cable;
    ASSERT_TRUE(importFromText(importDouglas1D, fixture("cable_three_trees_cm.txt"), cable));
    const std::string text = export1D(cable);
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{26});
    MorphologyData back;
    ASSERT_TRUE(importFromText(importDouglas1D, text, back));
    EXPECT_EQ(treeShape(back), treeShape(cable));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(cable), 1e-2);
    EXPECT_EQ(export1D(back), text);

    // A 3-D neuron keeps its branch lengths and its tree shape (a chain of one child each
    // is one line; a fourth child hangs from a branch of length 0), but not its positions.
    MorphologyData model = branchingModel();
    Branch* root = model.m_dendrites.back().m_pRoot;
    Branch* only = addChild(root, branchOf({point(5, 5, 15, 1), point(5, 5, 25, 1)}));
    for (int32_t i = 0; i < 3; ++i)
        addChild(only, branchOf({point(5, 5, 25, 1), point(5, float(6 + i), 25, 1)}));
    MorphologyData laidOut;
    ASSERT_TRUE(importFromText(importDouglas1D, export1D(model), laidOut));
    EXPECT_NEAR(neuriteLength(laidOut), neuriteLength(model), 1e-2);
    EXPECT_EQ(treeShape(laidOut), "[2/2 2/2 2/0 2/0 2/0 ][2/2 2/0 2/2 2/0 2/0 ]||");
    EXPECT_NE(laidOut.m_dendrites.back().m_pRoot->m_samples.back().z, 25.0f);
}

TEST(DouglasHostileInput, AnswersWithoutCrashing)
{
    const std::string texts[] = {
        std::string("3d\nbp\nbp\nbp\nne\n\0\xff\xfe", 19),
        "3d\nmto 1e39 -1e39 nan inf\nne 1 1 1 1\n",
        "branchID br.ord. seglth segdiam term\n" + repeatLines(std::string(50, 'x') + "bp\n", 2000) + "ne\n",
        std::string(70, ' ') + "ne",
    };
    for (const std::string& text : texts) {
        MorphologyData model;
        CapturingSink sink;
        importFromText(importDouglas3D, text, model);
        importFromText(importDouglas1D, text, model);
    }
}
