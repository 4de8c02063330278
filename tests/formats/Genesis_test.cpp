#include "formats/Genesis.h"

#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "formats/PSICS.h"
#include "formats/SWC.h"
#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

bool importText(const std::string& text, MorphologyData& model, const ImportOptions* options = nullptr)
{
    return importFromText(importGenesis, text, model, options);
}

std::string exportText(const MorphologyData& model, const ExportOptions& options = ExportOptions())
{
    bool ok = false;
    std::string text = exportToText(exportGenesis, model, options, &ok, 1 << 20);
    EXPECT_TRUE(ok);
    return text;
}

std::vector<float> zsOf(const Branch* branch)
{
    std::vector<float> zs;
    for (const Sample& sample : branch->m_samples)
        zs.push_back(sample.z);
    return zs;
}

// x, y, z and diameter of each sample, one after another.
std::vector<float> valuesOf(const SampleVector& samples)
{
    std::vector<float> values;
    for (const Sample& sample : samples)
        values.insert(values.end(), {sample.x, sample.y, sample.z, sample.diameter});
    return values;
}

// A soma of two samples, a dendrite whose root forks into two children, and an axon.
MorphologyData sampleNeuron()
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_samples = {point(0, 0, 0, 10), point(0, 2, 0, 10)};
    Tree& dendrite = *model.addDendrite();
    Branch* root = dendrite.setRoot(branchOf({point(0, 2, 0, 3), point(5, 2, 0, 2.5f), point(10, 2, 0, 2)}));
    addChild(root, branchOf({point(10, 2, 0, 2), point(15, 7, 0, 1)}));
    addChild(root, branchOf({point(10, 2, 0, 2), point(15, -3, 0, 1), point(20, -3, 1.5f, 0.5f)}));
    Tree& axon = *model.addAxon();
    axon.setRoot(branchOf({point(0, -2, 0, 1), point(0, -30, 0, 1)}));
    return model;
}

} // namespace

// ---- Content test ----------------------------------------------------------------

TEST(GenesisContentTest, FirstCommandLineDecides)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    const Case cases[] = {
        {"set_global first", "// cell\n*set_global RM 1.0\nsoma none 0 0 0 10\n", 3},
        {"command after comments and blank lines", "// a\n\n   \n// b\n*relative\n", 3},
        {"block comment before the first command", "/* note\n*not a command\n*/\n*cartesian\n", 3},
        {"prefix of a longer word", "*compt_whatever\n", 3},
        {"unknown command before a known one", "// a\n*origin 0 0 0\n*relative\n", 3},
        {"unknown commands only", "*origin 0 0 0\n*memory 4\nsoma none 0 0 0 10\n", 0},
        {"eight compartment lines before a command",
         "a none 0 0 0 1\nb . 1 0 0 1\nc . 2 0 0 1\nd . 3 0 0 1\ne . 4 0 0 1\nf . 5 0 0 1\ng . 6 0 0 1\n"
         "h . 7 0 0 1\n*relative\n",
         0},
        {"no command at all", "soma none 0 0 0 10\n", 0},
        {"empty", "", 0},
        {"binary", std::string("\x01\x02*\x00\xff", 5), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::validateText(validateGenesis, c.text), c.expected) << c.name;
}

// ---- Reader ----------------------------------------------------------------------

TEST(GenesisReader, SomaCompartmentsAndAChainMergedIntoOneBranch)
{
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText("*cartesian\nsoma[0] none 0 0 0 10\nd0[0] SOMA[0] 5 0 0 2\nd0[1] . 9 0 0 1\n", model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_nType, int32_t(SomaCylinder));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 5, 9}));
    // The dendrite's first compartment is a cylinder of its own diameter.
    EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_samples[0].diameter, 2.0f);
    EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_pFirstChild, nullptr);
    EXPECT_TRUE(sink.m_messages.empty());
}

TEST(GenesisReader, CompartmentsNamingOneParentFork)
{
    MorphologyData model;
    ASSERT_TRUE(importText("*absolute\nsoma none 0 0 0 10\nd1 soma 5 0 0 2\nd2 d1 9 1 0 1\nd3 d1 9 -1 0 1\n"
                           "axon soma -5 0 0 1\n",
                           model));
    EXPECT_EQ(branchingShape(model), "D(2,0,0) A(0)");
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(ysOf(root->m_pFirstChild), (std::vector<float>{0, 1}));
    EXPECT_EQ(ysOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{0, -1}));
}

// A compartment may hang from any compartment of a chain, by a name in any case; a
// name given twice finds its first compartment. Each run of only children is one branch.
TEST(GenesisReader, ForksAtAnyCompartmentOfAChain)
{
    MorphologyData model;
    ASSERT_TRUE(importText("soma none 0 0 0 10\nd0 soma 1 0 0 1\nd1 . 2 0 0 1\nd2 . 3 0 0 1\nd3 . 4 0 0 1\n"
                           "d4 . 5 0 0 1\nx1 D2 3 1 0 1\nx2 d2 3 -1 0 1\nx3 d4 6 0 0 1\nx4 d0 1 5 0 1\n"
                           "d2 x1 9 9 9 1\nx5 d2 3 0 5 1\n",
                           model));
    EXPECT_EQ(branchingShape(model), "D(2,4,0,0,0,0,0)");
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1}));
    const Branch* chain = root->m_pFirstChild;
    EXPECT_EQ(xsOf(chain), (std::vector<float>{1, 2, 3}));
    std::vector<std::vector<float>> children;
    for (const Branch* child = chain->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
        children.push_back(valuesOf(child->m_samples));
    EXPECT_EQ(children, (std::vector<std::vector<float>>{{3, 0, 0, 1, 4, 0, 0, 1, 5, 0, 0, 1, 6, 0, 0, 1},
                                                         {3, 0, 0, 1, 3, 1, 0, 1, 9, 9, 9, 1},
                                                         {3, 0, 0, 1, 3, -1, 0, 1},
                                                         {3, 0, 0, 1, 3, 0, 5, 1}}));
    EXPECT_EQ(ysOf(chain->m_pNextSibling), (std::vector<float>{0, 5}));
}

// Every compartment of a tree counts from its parent's end, the first one too.
TEST(GenesisReader, RelativeCoordinatesCountFromTheParent)
{
    MorphologyData model;
    ASSERT_TRUE(importText("*relative\nsoma none 1 1 1 10\nsoma2 . 0 0 1 10\nsoma3 soma 0 2 0 8\nd0[0] soma2 5 0 0 2\n"
                           "d0[1] . 1 0 0 1\nd1 d0[0] 0 3 0 1\n",
                           model));
    // The root compartment runs from the origin; soma3 from soma, not from soma2 before it.
    const Soma& soma = model.m_somas.front();
    EXPECT_EQ(valuesOf(soma.m_samples), (std::vector<float>{0, 0, 0, 10, 1, 1, 1, 10, 1, 1, 2, 10, 1, 3, 1, 8}));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{1, 6}));
    ASSERT_NE(root->m_pFirstChild, nullptr);
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{6, 7}));
    EXPECT_EQ(ysOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{1, 4}));
    EXPECT_EQ(root->m_pFirstChild->m_samples[1].diameter, 1.0f);
}

TEST(GenesisReader, DoubleEndpointModeAndItsOffSwitch)
{
    MorphologyData model;
    ASSERT_TRUE(importText("*double_endpoint\nsoma none 0 0 0 0 0 4 10\nd0 soma 0 0 4 0 0 9 2\n"
                           "*double_endpoint_off\nd1 . 0 0 12 1\n",
                           model));
    ASSERT_EQ(model.m_somas.front().m_samples.size(), 2u);
    EXPECT_EQ(zsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{4, 9, 12}));
}

// Block comments, blank lines, unknown commands, a soma below a tree compartment and
// apical names: the shapes that the simulator itself reads.
TEST(GenesisReader, FilesTheSimulatorReads)
{
    const std::string text = "/* a block comment\n"
                             "*relative inside the comment\n"
                             "*/\n"
                             "*relative\n"
                             "*origin 0 0 0\n"
                             "   \t  \n"
                             "apical_2 none 0 100 0 2 /* trailing */\n"
                             "apical_1 apical_2 0 -50 0 2 // comment\n"
                             "soma apical_1 0 -50 0 10\n"
                             "basal soma 0 -20 0 2\n"
                             "\tignored none 0 0 0 1\n"
                             "/* a block comment whose end is on a line that starts with a tab\n"
                             "\t*/ basal_2 . 0 -20 0 2\n"
                             "basal_3 . 0 -10 0 2\n";
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model)) << (sink.m_messages.empty() ? "" : sink.m_messages.back());
    EXPECT_TRUE(sink.has("Import warning: Ignoring unknown command: [*origin 0 0 0]"));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(ysOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 100, 50}));
    EXPECT_EQ(valuesOf(model.m_somas.front().m_samples), (std::vector<float>{0, 50, 0, 10, 0, 0, 0, 10}));
    EXPECT_EQ(branchingShape(model), "P(0) D(0)");
    EXPECT_EQ(ysOf(model.m_dendrites.back().m_pRoot), (std::vector<float>{0, -20, -30}));
    EXPECT_TRUE(model.m_axons.empty());
}

// A soma compartment below a tree compartment is a cylinder from its parent's end, in
// every coordinate mode, whether or not a soma came before it.
TEST(GenesisReader, SomaBelowATreeCompartmentStartsAtItsParentsEnd)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<float> soma;
    };
    const Case cases[] = {
        {"relative", "*relative\napical_2 none 0 100 0 2\napical_1 . 0 -50 0 2\nsoma apical_1 -125 0 0 8\n",
         {0, 50, 0, 8, -125, 50, 0, 8}},
        {"absolute", "d0 none 0 0 0 2\nsoma d0 10 0 0 8\n", {0, 0, 0, 8, 10, 0, 0, 8}},
        {"after another soma", "soma none 0 0 0 10\nd0 soma 5 0 0 2\nsoma_b d0 9 0 0 4\n",
         {5, 0, 0, 4, 9, 0, 0, 4}},
        {"double endpoint", "*double_endpoint\nd0 none 0 0 0 5 0 0 2\nsoma d0 5 0 0 9 0 0 6\n",
         {5, 0, 0, 6, 9, 0, 0, 6}},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(c.text, model)) << c.name;
        ASSERT_FALSE(model.m_somas.empty()) << c.name;
        EXPECT_EQ(model.m_somas.back().m_nType, int32_t(SomaCylinder)) << c.name;
        EXPECT_EQ(valuesOf(model.m_somas.back().m_samples), c.soma) << c.name;
    }
}

// The start point of a double-endpoint line has no diameter field: the compartment's
// diameter is the start's too, so no tree or soma starts at a diameter of zero.
TEST(GenesisReader, StartPointsTakeTheCompartmentsDiameter)
{
    MorphologyData model;
    ASSERT_TRUE(importText("*double_endpoint\nsoma none 0 0 0 0 0 4 10\nd0 soma 0 0 4 0 0 9 2\n"
                           "a0 none 1 0 0 1 0 5 1.5\n",
                           model));
    EXPECT_EQ(valuesOf(model.m_somas.front().m_samples), (std::vector<float>{0, 0, 0, 10, 0, 0, 4, 10}));
    EXPECT_EQ(valuesOf(model.m_dendrites.front().m_pRoot->m_samples), (std::vector<float>{0, 0, 4, 2, 0, 0, 9, 2}));
    EXPECT_EQ(valuesOf(model.m_axons.front().m_pRoot->m_samples), (std::vector<float>{1, 0, 0, 1.5f, 1, 0, 5, 1.5f}));
}

TEST(GenesisReader, WarningsAndFailures)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {"root not a soma", "d0 none 1 2 3 1\n", true, "Import warning: Root structure is not identified as soma."},
        {"unsupported command", "*set_global RM 1\n", true,
         "Import warning: Ignoring unsupported command: [*set_global RM 1]"},
        {"spine command", "*rand_spines 1 2\n", true,
         "Import warning: Ignoring spine-related command: [*rand_spines 1 2]"},
        {"polar", "soma none 0 0 0 1\n*polar\n", false, "Import failure: Polar coordinates not supported"},
        {"five fields", "soma none 0 0 0\n", false, "Import failure: Too few compartment elements: 5"},
        {"dot first", "d0 . 0 0 0 1\n", false, "Import failure: Cannot have parent '.', if no previous points!"},
        {"unknown parent", "d0 soma9 1 0 0 1\n", false, "Import failure: Cannot find sample with id: soma9"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_EQ(importText(c.text, model), c.ok) << c.name;
        EXPECT_TRUE(sink.has(c.message)) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(model.m_somas.empty() && model.m_dendrites.empty()) << c.name;
        }
    }
}

TEST(GenesisReader, CustomNamesChooseTheKinds)
{
    ImportOptions options;
    options.m_bUseAxonName = true;
    options.m_sAxonName = "out";
    options.m_bUseSomaName = true;
    options.m_sSomaName = "body";
    MorphologyData model;
    ASSERT_TRUE(importText("body none 0 0 0 8\nout1 body 0 5 0 1\napical body 0 -5 0 1\n", model, &options));
    EXPECT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_axons.size(), 1u);
    EXPECT_EQ(branchingShape(model), "D(0) A(0)");
}

// ---- Writer ----------------------------------------------------------------------

TEST(GenesisWriter, LayoutOfASmallNeuron)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 10)};
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2), point(1, 0, 0, 2)}));
    addChild(root, branchOf({point(1, 0, 0, 2), point(2, 0, 0, 1.5f)}));
    model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2), point(0, 1, 0, 2)}));
    ExportOptions options;
    options.m_sProgramName = "Quillmere";
    options.m_sProgramVersion = "0.4.0";
    options.m_bWriteCreator = true;
    options.m_sFileName = "cell.p";
    options.m_sComment = "note";
    const std::string expected = "// Genesis readcell Morphology file\n"
                                 "// Generated by Quillmere(version 0.4.0)\n"
                                 "// Original filename: cell.p\n"
                                 "// note\n"
                                 "//\n"
                                 "\n"
                                 "*absolute\n*cartesian\n*asymmetric\n\n*compt /library/compartment\n"
                                 "*double_endpoint\n"
                                 "soma[0] \tnone \t-5.000 \t0.000 \t0.000 \t5.000 \t0.000 \t0.000 \t10.000\n"
                                 "*double_endpoint_off\n"
                                 "*double_endpoint\n"
                                 "d0[0] \tsoma[0] \t0.000 \t0.000 \t0.000 \t1.000 \t0.000 \t0.000 \t2.000\n"
                                 "*double_endpoint_off\n"
                                 "d1[0] \td0[0]  \t2.000 \t0.000 \t0.000 \t1.500\n"
                                 "*double_endpoint\n"
                                 "d2[0] \tsoma[0] \t0.000 \t0.000 \t0.000 \t0.000 \t1.000 \t0.000 \t2.000\n"
                                 "*double_endpoint_off\n";
    EXPECT_EQ(exportText(model, options), expected);
}

// Without a soma every tree is a root of its own: no soma compartment is made up.
TEST(GenesisWriter, WithoutSomaEveryTreeIsARoot)
{
    MorphologyData model;
    model.addAxon()->setRoot(branchOf({point(0, 0, 0, 2), point(1, 0, 0, 2)}));
    model.addDendrite()->setRoot(branchOf({point(0, 5, 0, 2), point(0, 6, 0, 2)}));
    const std::string text = exportText(model);
    EXPECT_EQ(text.find("\nsoma"), std::string::npos);
    EXPECT_NE(text.find("\na1[0] \tnone \t0.000 \t0.000 \t0.000 \t1.000"), std::string::npos);
    EXPECT_NE(text.find("\nd0[0] \tnone \t0.000 \t5.000 \t0.000 \t0.000 \t6.000"), std::string::npos);
    MorphologyData back;
    CapturingSink sink;
    ASSERT_TRUE(importText(text, back));
    EXPECT_TRUE(back.m_somas.empty());
    EXPECT_EQ(branchingShape(back), branchingShape(model));
}

// Line ends in the texts and odd characters in the names cannot add a command line.
TEST(GenesisWriter, TextsAndNamesCannotInjectLines)
{
    MorphologyData model = sampleNeuron();
    ExportOptions options;
    options.m_sComment = "one\n*polar\r*polar";
    options.m_sFileName = String("x\0*polar", 8);
    options.m_bWriteCreator = true;
    options.m_sProgramName = "P\n*polar";
    options.m_bUseDendriteName = true;
    options.m_sDendriteName = "dend\n*polar //";
    options.m_bUseSomaName = true;
    options.m_sSomaName = "soma x";
    const std::string text = exportText(model, options);
    EXPECT_EQ(text.find("\n*polar"), std::string::npos);
    EXPECT_NE(text.find("\ndend__polar___0[0] \tsoma_x[0] \t"), std::string::npos);
    ImportOptions read;
    read.m_bUseSomaName = true;
    read.m_sSomaName = "soma_x";
    read.m_bUseDendriteName = true;
    read.m_sDendriteName = "dend";
    MorphologyData back;
    CapturingSink sink;
    ASSERT_TRUE(importText(text, back, &read));
    EXPECT_EQ(branchingShape(back), branchingShape(model));
}

TEST(GenesisWriter, RoundTripKeepsTreesAndLength)
{
    struct Case {
        const char* name;
        MorphologyData model;
    };
    MorphologyData oneSampleRoot;
    oneSampleRoot.appendSoma()->m_samples = {point(0, 0, 0, 8)};
    Branch* root = oneSampleRoot.addDendrite()->setRoot(branchOf({point(4, 0, 0, 2)}));
    addChild(root, branchOf({point(4, 0, 0, 2), point(8, 3, 0, 1)}));
    addChild(root, branchOf({point(4, 0, 0, 2), point(8, -3, 0, 1)}));
    Case cases[] = {{"neuron", sampleNeuron()}, {"one-sample root", std::move(oneSampleRoot)}};
    for (Case& c : cases) {
        const std::string text = exportText(c.model);
        EXPECT_EQ(claimants(text), std::vector<std::string>{"Genesis"}) << c.name;
        MorphologyData back;
        CapturingSink sink;
        ASSERT_TRUE(importText(text, back)) << c.name;
        EXPECT_EQ(branchingShape(back), branchingShape(c.model)) << c.name;
        EXPECT_NEAR(neuriteLength(back), neuriteLength(c.model), 1e-3) << c.name;
        // Each tree starts with a double-endpoint line, whose start takes its diameter.
        for (const TreeList* trees : {&back.m_dendrites, &back.m_axons}) {
            for (const Tree& tree : *trees)
                EXPECT_GT(tree.m_pRoot->m_samples.front().diameter, 0.0f) << c.name;
        }
        ASSERT_EQ(back.m_somas.size(), 1u) << c.name;
        EXPECT_NEAR(somaOwnSurface(back.m_somas.front()), somaOwnSurface(c.model.m_somas.front()), 0.1) << c.name;
    }
}

// ---- Real files ------------------------------------------------------------------

TEST(GenesisCorpus, EveryFileIsRecognisedAndReadOrRefusedForPolarCoordinates)
{
    const std::string folder = std::string(QUILLMERE_SHARED_DIR) + "/corpus/genesis/";
    const std::vector<std::string> names = listFolder(folder);
    if (names.empty())
        GTEST_SKIP() << "no GENESIS corpus at " << folder;
    for (const std::string& name : names) {
        const std::string text = readFile(folder + name);
        EXPECT_EQ(claimants(text), std::vector<std::string>{"Genesis"}) << name;
        CapturingSink sink;
        MorphologyData model;
        const bool ok = importGenesisFromFile((folder + name).c_str(), model, nullptr);
        const bool polar = text.find("\n*polar") != std::string::npos;
        EXPECT_EQ(ok, !polar) << name;
        if (polar) {
            EXPECT_TRUE(sink.has("Import failure: Polar coordinates not supported")) << name;
            continue;
        }
        EXPECT_FALSE(sink.hasPrefix("Import failure")) << name;
        EXPECT_FALSE(model.m_dendrites.empty()) << name;
        EXPECT_GT(neuriteLength(model), 100.0) << name;
    }
}

TEST(GenesisReader, FixtureWithASomaBelowADendrite)
{
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/genesis/relative_soma_below_dendrite.p");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(claimants(text), std::vector<std::string>{"Genesis"});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_EQ(sink.count("Import warning: "), 2u);
    EXPECT_EQ(branchingShape(model), "P(0) D(2,0,0)");
    const Branch* basal = model.m_dendrites.back().m_pRoot;
    EXPECT_EQ(ysOf(basal), (std::vector<float>{0, -20}));
    EXPECT_EQ(ysOf(basal->m_pFirstChild), (std::vector<float>{-20, -40}));
    EXPECT_EQ(xsOf(basal->m_pFirstChild->m_pNextSibling), (std::vector<float>{0, 10}));
}

// ---- As the simulator reads and writes ---------------------------------------------

// A compartment whose parent is "none" runs from the origin (one that ends there is a
// sphere), and every compartment is a cylinder of its own diameter: a child does not
// start with its parent's.
TEST(GenesisReader, CompartmentsAsTheSimulatorBuildsThem)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<float> soma;
        std::vector<float> firstTree;
    };
    const Case cases[] = {
        {"root soma off the origin", "soma none 30 0 0 20\nd0 soma 30 0 10 2\n", {0, 0, 0, 20, 30, 0, 0, 20},
         {30, 0, 0, 2, 30, 0, 10, 2}},
        {"root soma at the origin", "soma none 0 0 0 20\nd0 soma 0 0 10 2\n", {0, 0, 0, 20}, {0, 0, 0, 2, 0, 0, 10, 2}},
        {"root dendrite", "d0 none 0 5 0 2\nd1 . 0 9 0 1\n", {}, {0, 0, 0, 2, 0, 5, 0, 2, 0, 9, 0, 1}},
        {"relative root", "*relative\nsoma none 0 0 8 6\nd0 soma 0 0 4 1\n", {0, 0, 0, 6, 0, 0, 8, 6},
         {0, 0, 8, 1, 0, 0, 12, 1}},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        CapturingSink sink;
        ASSERT_TRUE(importText(c.text, model)) << c.name;
        EXPECT_EQ(model.m_somas.empty() ? std::vector<float>() : valuesOf(model.m_somas.front().m_samples), c.soma)
            << c.name;
        ASSERT_FALSE(model.m_dendrites.empty()) << c.name;
        EXPECT_EQ(valuesOf(model.m_dendrites.front().m_pRoot->m_samples), c.firstTree) << c.name;
    }
    // Children of a fork start at its place with their own diameters.
    MorphologyData model;
    ASSERT_TRUE(importText("soma none 0 0 0 10\nd0 soma 5 0 0 4\nd1 d0 9 1 0 2\nd2 d0 9 -1 0 1\n", model));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(valuesOf(root->m_pFirstChild->m_samples), (std::vector<float>{5, 0, 0, 2, 9, 1, 0, 2}));
    EXPECT_EQ(valuesOf(root->m_pFirstChild->m_pNextSibling->m_samples), (std::vector<float>{5, 0, 0, 1, 9, -1, 0, 1}));
}

// A line that ends with a backslash goes on on the next one, however that one starts.
TEST(GenesisReader, ABackslashContinuesTheLine)
{
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importText("soma none 0 0 20 20 \\\n    Na 100 \\\n\tK 50\nd0 soma 0 0 30 \\\n 2", model))
        << (sink.m_messages.empty() ? "" : sink.m_messages.front());
    EXPECT_EQ(valuesOf(model.m_somas.front().m_samples), (std::vector<float>{0, 0, 0, 20, 0, 0, 20, 20}));
    EXPECT_EQ(zsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{20, 30}));
    // A line that starts with a TAB is skipped with its continuation.
    MorphologyData skipped;
    ASSERT_TRUE(importText("soma none 0 0 20 20\n\td0 soma 0 0 30 \\\nd1 soma 0 0 40 2\n", skipped));
    EXPECT_TRUE(skipped.m_dendrites.empty());
}

// Each tree hangs on the soma compartment that ends where it starts.
TEST(GenesisWriter, EachTreeHangsWhereItStarts)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 8), point(0, 4, 0, 8), point(0, 8, 0, 8), point(0, 12, 0, 6)};
    model.addDendrite()->setRoot(branchOf({point(0, 8, 0, 2), point(5, 8, 0, 2)}));
    model.addDendrite()->setRoot(branchOf({point(0, 12.5f, 0, 2), point(0, 20, 0, 2)}));
    model.addAxon()->setRoot(branchOf({point(0, -0.5f, 0, 1), point(0, -9, 0, 1)}));
    const std::string text = exportText(model);
    EXPECT_NE(text.find("\nsoma[0] \tnone \t0.000 \t0.000 \t0.000 \t0.000 \t4.000 \t0.000 \t8.000\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nd0[0] \tsoma[1] \t"), std::string::npos);
    EXPECT_NE(text.find("\nd1[0] \tsoma[2] \t"), std::string::npos);
    EXPECT_NE(text.find("\na2[0] \tsoma[0] \t"), std::string::npos);
}

// A soma below a tree compartment (the file's root is a dendrite) is written below it,
// after that tree, and reads back as it was.
TEST(GenesisWriter, ASomaBelowATreeStaysBelowIt)
{
    const std::string source = "*relative\napical_2 none 0 100 0 2\napical_1 . 0 -50 0 2\n"
                               "soma apical_1 0 -20 0 10\nbasal soma 0 -30 0 2\n";
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importText(source, model));
    const std::string text = exportText(model);
    const size_t tree = text.find("\nd0[0] \tnone \t0.000 \t0.000 \t0.000 \t0.000 \t100.000");
    const size_t soma = text.find("\nsoma[0] \td0[1] \t0.000 \t50.000 \t0.000 \t0.000 \t30.000");
    EXPECT_NE(tree, std::string::npos) << text;
    EXPECT_NE(soma, std::string::npos) << text;
    EXPECT_LT(tree, soma);
    EXPECT_NE(text.find("\nd1[0] \tsoma[0] \t"), std::string::npos) << text;
    MorphologyData back;
    ASSERT_TRUE(importText(text, back));
    EXPECT_EQ(valuesOf(back.m_somas.front().m_samples), valuesOf(model.m_somas.front().m_samples));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    // The apical marking is not written.
    EXPECT_EQ(branchingShape(back, false), branchingShape(model, false));
}

// The simulator reads a compartment of no length as a sphere and divides by the
// diameter: neither is written, and the export says what it did instead, with counts.
TEST(GenesisWriter, NoCompartmentOfNoLengthOrNoDiameter)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 10)};
    Branch* root = model.addDendrite()->setRoot(
        branchOf({point(5, 0, 0, 2), point(10, 0, 0, 2), point(10, 0, 0, 2), point(15, 0, 0, 1)}));
    addChild(root, branchOf({point(15, 0, 0, 1), point(15, 0, 0, 1), point(20, 5, 0, 0)}));
    addChild(root, branchOf({point(15, 0, 0, 1), point(20, -5, 0, 0)}));
    CapturingSink sink;
    const std::string text = exportThroughTable(FormatGenesis, model);
    EXPECT_TRUE(sink.has("Export warning: Genesis reads a compartment of no length as a sphere: 2 samples at the "
                         "place of the sample before them are not written (the lengths are kept)."));
    EXPECT_TRUE(sink.has("Export warning: Genesis cannot use a diameter of 0: 2 compartments of diameter 0 are "
                         "written with a diameter of 0.001."));
    EXPECT_EQ(text.find("\t0.000\n"), std::string::npos);
    EXPECT_NE(text.find("\nd0[1] \t.  \t15.000 \t0.000 \t0.000 \t1.000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nd1[0] \td0[1]  \t20.000 \t5.000 \t0.000 \t0.001\n"), std::string::npos) << text;
    MorphologyData back;
    CapturingSink readMessages;
    ASSERT_TRUE(importText(text, back));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    EXPECT_EQ(branchingShape(back), branchingShape(model));
}

// A model without samples makes an empty cell in the simulator, and the export says so.
TEST(GenesisWriter, AnEmptyModelIsNamed)
{
    CapturingSink sink;
    const std::string text = exportText(MorphologyData());
    EXPECT_EQ(text.find("none"), std::string::npos);
    EXPECT_TRUE(sink.has("Export warning: Genesis needs at least one compartment: a model without samples is written "
                         "without compartments, and the simulator makes an empty cell of it."));
}

// An SWC file names the soma sample each tree hangs from, often not the one nearest its
// start: GENESIS hangs the tree on the soma compartment that ends at that sample's place
// (merged samples share one; the soma's start is the first compartment's), PSICS on that
// point. Each tree's first sample here lies nearest another soma sample.
TEST(GenesisWriter, TreesHangOnTheSomaSampleTheirSWCFileNamed)
{
    struct Case {
        const char* name;
        const char* swc;
        std::vector<std::string> genesisParents; // of the trees' first compartments
        std::vector<std::string> psicsParents;   // of the trees' first points
    };
    const Case cases[] = {
        {"chain", // nearest: soma[2], soma[0], soma[1]; points 4, 1, 3
         "1 1 0 0 0 4 -1\n2 1 0 4 0 4 1\n3 1 0 8 0 4 2\n4 1 0 12 0 3 3\n"
         "5 3 0 12.5 0 1 2\n6 3 0 20 0 1 5\n"
         "7 3 0 -0.5 0 1 3\n8 3 0 -9 0 1 7\n"
         "9 2 0.5 8.2 0 0.5 4\n10 2 9 8.2 0 0.5 9\n",
         {"soma[0]", "soma[1]", "soma[2]"},
         {"2", "3", "4"}},
        {"merged samples", // samples 2 and 3 share a place, so one compartment ends there
         "1 1 0 0 0 4 -1\n2 1 0 5 0 4 1\n3 1 0 5 0 4 2\n4 1 0 10 0 4 3\n"
         "5 3 0 10.5 0 1 3\n6 3 0 20 0 1 5\n"
         "7 3 0 0.5 0 1 4\n8 3 0 0.5 -9 1 7\n",
         {"soma[0]", "soma[1]"},
         {"3", "4"}},
        {"branched soma", // sample 3 hangs from the first; the soma is written as a chain
         "1 1 0 0 0 4 -1\n2 1 0 5 0 4 1\n3 1 5 0 0 4 1\n"
         "4 3 0 5.5 0 1 3\n5 3 0 15 0 1 4\n"
         "6 3 4.5 0.5 0 1 1\n7 3 4.5 10 0 1 6\n",
         {"soma[1]", "soma[0]"},
         {"3", "1"}},
        {"three-point sphere", // written as one compartment
         "1 1 0 0 0 10 -1\n2 1 0 5 0 10 1\n3 1 0 -5 0 10 1\n"
         "4 3 0 5.2 0 1 1\n5 3 0 15 0 1 4\n",
         {"soma[0]"},
         {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MorphologyData model;
        ASSERT_TRUE(importFromText(importSWC, c.swc, model));
        std::vector<std::string> genesisParents;
        std::istringstream genesis(exportText(model));
        for (std::string line; std::getline(genesis, line);) {
            std::istringstream fields(line);
            std::string name, parent;
            fields >> name >> parent;
            if (name.rfind("soma", 0) != 0 && parent.rfind("soma", 0) == 0)
                genesisParents.push_back(parent);
        }
        EXPECT_EQ(genesisParents, c.genesisParents);
        bool ok = false;
        const std::string psics = exportToText(exportPSICS, model, ExportOptions(), &ok, 1 << 20);
        EXPECT_TRUE(ok);
        std::vector<std::string> psicsParents;
        std::string lastLabel;
        for (size_t at = psics.find("<Point "); at != std::string::npos; at = psics.find("<Point ", at + 1)) {
            auto attribute = [&](const std::string& key) {
                const size_t start = psics.find(key + "=\"", at);
                const size_t end = psics.find('>', at);
                if (start == std::string::npos || start > end)
                    return std::string();
                const size_t value = start + key.size() + 2;
                return psics.substr(value, psics.find('"', value) - value);
            };
            const std::string label = attribute("label");
            if (label != lastLabel && label.find("soma") == std::string::npos)
                psicsParents.push_back(attribute("parent"));
            lastLabel = label;
        }
        EXPECT_EQ(psicsParents, c.psicsParents);
    }
}

namespace {

// The compartments that tree roots hang from (parent names that start with the soma
// prefix, on lines of tree compartments), in file order.
std::vector<std::string> treeParentsOf(const std::string& text)
{
    std::vector<std::string> parents;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, parent;
        fields >> name >> parent;
        if (!name.empty() && name[0] != '/' && name[0] != '*' && name.rfind("soma", 0) != 0 &&
            parent.rfind("soma", 0) == 0)
            parents.push_back(parent);
    }
    return parents;
}

// The compartment lines of a file, its header left out.
std::string compartmentLines(const std::string& text)
{
    const size_t first = text.find("\n*compt");
    return first == std::string::npos ? text : text.substr(first);
}

std::vector<int32_t> treeSomaSamples(const MorphologyData& model)
{
    std::vector<int32_t> samples;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons})
        for (const Tree& tree : *trees)
            samples.push_back(tree.m_nSomaSample);
    return samples;
}

} // namespace

// A soma compartment names its parent and a tree's first compartment the soma compartment
// it hangs from: the model keeps both (a soma may branch), the export names the same
// compartments whatever lies nearest each tree's start, and reading the export again
// gives the same model and the same file.
TEST(GenesisReader, SomaLinksAndTreesKeepTheirParentNames)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<int32_t> somaParents;
        std::vector<int32_t> treeSomaSamples; // dendrites, then axons
        std::vector<std::string> exportedTreeParents;
    };
    const std::string data = std::string(QUILLMERE_TEST_DATA_DIR) + "/genesis/";
    const Case cases[] = {
        {"a chain, both trees on its first compartment though they start at its far end",
         readFile(data + "soma_chain_trees_on_first_compartment.p"),
         {-1, 0, 1, 2},
         {1, 1},
         {"soma[0]", "soma[0]"}},
        {"arms off the first compartment", readFile(data + "branching_soma.p"), {-1, 0, 1, 1, 3, 1}, {4, 5, 2},
         {"soma[3]", "soma[4]", "soma[1]"}},
        {"relative coordinates count from the named parent",
         "*relative\nsoma none 0 10 0 10\nsoma2 soma 0 10 0 10\nsoma3 soma 10 0 0 8\nd0 soma3 5 0 0 2\n",
         {-1, 0, 1, 1},
         {3},
         {"soma[2]"}},
        // The tree the soma hangs below starts where the soma ends: it is written on it.
        {"a soma below a tree compartment", readFile(data + "relative_soma_below_dendrite.p"), {-1, 0}, {-1, 1},
         {"soma[0]", "soma[0]"}},
        {"a tree on a second soma names none of the first",
         "soma none 0 0 5 10\nsoma_b none 50 0 0 10\nd0 soma_b 60 0 0 2\nd1 soma 0 0 20 2\n",
         {-1, 0},
         {-1, 1},
         {"soma[0]", "soma[0]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(c.text, model));
        EXPECT_EQ(model.m_somas.front().m_parents, c.somaParents);
        EXPECT_EQ(treeSomaSamples(model), c.treeSomaSamples);
        const std::string text = exportText(model);
        EXPECT_EQ(treeParentsOf(text), c.exportedTreeParents) << text;
        MorphologyData back;
        ASSERT_TRUE(importText(text, back));
        EXPECT_EQ(valuesOf(back.m_somas.front().m_samples), valuesOf(model.m_somas.front().m_samples));
        EXPECT_EQ(back.m_somas.front().m_parents, c.somaParents);
        EXPECT_EQ(compartmentLines(exportText(back)), compartmentLines(text));
    }
}

// A soma whose links branch is written by them: each compartment names the one it hangs
// from, one that leaves the soma's first sample beside the first compartment names its
// start, and a sample at the place of the one it hangs from shares that one's
// compartment. A soma whose links leave a sample hanging from none is written as a chain
// and the export gives readcell's figures.
TEST(GenesisWriter, ABranchingSomaIsWrittenByItsLinks)
{
    struct Case {
        const char* name;
        SampleVector samples;
        std::vector<int32_t> parents;
        std::string somaLines;
        std::string warning;
    };
    const Case cases[] = {
        {"arms off the first compartment",
         {point(0, 0, 0, 12), point(0, 10, 0, 12), point(0, 20, 0, 10), point(15, 10, 0, 8), point(25, 10, 0, 6),
          point(-15, 10, 0, 8)},
         {-1, 0, 1, 1, 3, 1},
         "*double_endpoint\nsoma[0] \tnone \t0.000 \t0.000 \t0.000 \t0.000 \t10.000 \t0.000 \t12.000\n"
         "*double_endpoint_off\nsoma[1] \t.  \t0.000 \t20.000 \t0.000 \t10.000\n"
         "soma[2] \tsoma[0]  \t15.000 \t10.000 \t0.000 \t8.000\nsoma[3] \t.  \t25.000 \t10.000 \t0.000 \t6.000\n"
         "soma[4] \tsoma[0]  \t-15.000 \t10.000 \t0.000 \t8.000\n",
         // readcell's cylinders of the end diameters, against NEURON's cones.
         "Export warning: Genesis holds somas as chains of cylinders: soma 1, a chain of 6 samples, is written as "
         "cylinders; its surface goes from 1896.1 to 1633.6; NEURON computed 1896.1 from the branching soma of its SWC "
         "file."},
        {"two arms off the first sample, one with a repeated sample",
         {point(0, 0, 0, 10), point(0, 6, 0, 10), point(0, 6, 0, 10), point(0, -4, 0, 10), point(0, 12, 0, 10)},
         {-1, 0, 1, 0, 2},
         "*double_endpoint\nsoma[0] \tnone \t0.000 \t0.000 \t0.000 \t0.000 \t6.000 \t0.000 \t10.000\n"
         "*double_endpoint_off\n*double_endpoint\n"
         "soma[1] \tsoma[0] \t0.000 \t0.000 \t0.000 \t0.000 \t-4.000 \t0.000 \t10.000\n"
         "*double_endpoint_off\nsoma[2] \tsoma[0]  \t0.000 \t12.000 \t0.000 \t10.000\n",
         ""},
        {"a sample hanging from none",
         {point(0, 0, 0, 10), point(0, 10, 0, 10), point(20, 0, 0, 10), point(20, 10, 0, 10)},
         {-1, 0, -1, 2},
         "*double_endpoint\nsoma[0] \tnone \t0.000 \t0.000 \t0.000 \t0.000 \t10.000 \t0.000 \t10.000\n"
         "*double_endpoint_off\nsoma[1] \t.  \t20.000 \t0.000 \t0.000 \t10.000\n"
         "soma[2] \t.  \t20.000 \t10.000 \t0.000 \t10.000\n",
         "Export warning: Genesis builds each soma compartment from the one it hangs from, and the soma's links leave "
         "1 sample hanging from none: the soma of 4 samples is written as a chain in file order: readcell's soma "
         "surface goes from 628.3 to 1330.8 um^2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MorphologyData model;
        Soma& soma = *model.appendSoma();
        soma.m_samples = c.samples;
        soma.m_parents = c.parents;
        Tree& tree = *model.addDendrite();
        tree.setRoot(branchOf({point(1, 6, 0, 2), point(30, 6, 0, 2)}));
        tree.m_nSomaSample = 2;
        CapturingSink sink;
        const std::string text = exportThroughTable(FormatGenesis, model);
        const size_t somaStart = text.find("*double_endpoint\nsoma[0]");
        const size_t somaEnd = text.find("\n*double_endpoint\nd0[0]");
        ASSERT_NE(somaStart, std::string::npos) << text;
        ASSERT_NE(somaEnd, std::string::npos) << text;
        EXPECT_EQ(text.substr(somaStart, somaEnd + 1 - somaStart), c.somaLines);
        if (c.warning.empty())
            for (const std::string& message : sink.m_messages)
                EXPECT_EQ(message.find("surface goes from"), std::string::npos) << message;
        else
            EXPECT_TRUE(sink.has(c.warning)) << text;
    }
}

// A tree whose first compartment names a soma compartment starts at that compartment's
// end: no export says NEURON counts a way from the soma to it, which has no length.
TEST(GenesisReader, TreesOnSomaCompartmentsTakeNoWayFromTheSoma)
{
    MorphologyData model;
    {
        CapturingSink reading;
        const std::string file = std::string(QUILLMERE_TEST_DATA_DIR) + "/genesis/relative_soma_below_dendrite.p";
        ASSERT_TRUE(importText(readFile(file), model));
    }
    ASSERT_EQ(model.m_dendrites.back().m_nSomaSample, 1);
    CapturingSink sink;
    exportThroughTable(FormatNeurolucidaASC, model);
    EXPECT_FALSE(sink.mentions("counts the way from the soma"));
    EXPECT_TRUE(sink.mentions("NeurolucidaASC holds somas as outlines"));
}
