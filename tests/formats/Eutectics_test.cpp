/*
 * Tests the Eutectics point-list format: whether text is taken as Eutectics, how point codes
 * become somas, trees and spines, how models are written into fixed columns, and whether an export
 * reads back unchanged. Each test builds its input from the shared header plus pointLine rows, or
 * from sampleNeuron, and goes through importText or exportText. Each test creates a CapturingSink
 * before the import or export whose messages it then checks. The corpus tests also run an external
 * NEURON script through python3 and compare its neurite lengths with ours, and they skip when the
 * corpus or NEURON is absent.
 */
#include "formats/Eutectics.h"

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/SWC.h"
#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

const std::string header = "No. points     10\nNo. trees       1\nText  \n\n"
                           " Point  Type  Tag      X       Y       Z  Thick   Name    Attachment\n\n";

// One point line in the fixed columns.
std::string pointLine(int number, const char* code, float x, float y, float z, float diameter,
                      const char* name = "")
{
    // 128 bytes hold the fixed part (6+5+5+3·8+6+2 = 48 characters) plus the name and newline.
    char line[128];
    // Code is right-aligned in five columns and the tag is always 0. For example, pointLine(1,
    // "SOS", 0, 0, 0, 1, "cell") gives "     1  SOS    0     0.0     0.0     0.0   1.0  cell". The
    // x column ends at character 6+5+5+8 = 24.
    std::snprintf(line, sizeof(line), "%6d%5s    0%8.1f%8.1f%8.1f%6.1f  %s\n", number, code, double(x), double(y),
                  double(z), double(diameter), name);
    return line;
}

bool importText(const std::string& text, MorphologyData& model, const ImportOptions* options = nullptr)
{
    // options may be null, which imports with the reader's defaults.
    return importFromText(importEutectics, text, model, options);
}

std::string exportText(const MorphologyData& model, bool* ok = nullptr, const ExportOptions& options = ExportOptions())
{
    // ok may be null for callers that only want the text.
    return exportToText(exportEutectics, model, options, ok, 1 << 22);
}

// A three-sample soma, a dendrite whose root forks twice, and an axon.
MorphologyData sampleNeuron()
{
    // 17 samples in all: 3 in the soma, 12 in the trees and 2 in the axon. Each child repeats its
    // parent's last sample as its first.
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 10), point(2, 0, 0, 10), point(0, 2, 0, 10)};
    Branch* root =
        model.addDendrite()->setRoot(branchOf({point(0, 2, 0, 3), point(5, 2, 0, 2.5f), point(10, 2, 0, 2)}));
    // This child forks again at (15, 7, 0), so the dendrite has two levels of branching.
    Branch* first = addChild(root, branchOf({point(10, 2, 0, 2), point(15, 7, 0, 1)}));
    addChild(first, branchOf({point(15, 7, 0, 1), point(16, 9, 0, 1)}));
    addChild(first, branchOf({point(15, 7, 0, 1), point(18, 7, 0, 1)}));
    addChild(root, branchOf({point(10, 2, 0, 2), point(15, -3, 0, 1), point(20, -3, 1.5f, 0.5f)}));
    model.addAxon()->setRoot(branchOf({point(0, -2, 0, 1), point(0, -30, 0, 1)}));
    return model;
}

} // namespace

// ---- Content test ----------------------------------------------------------------

TEST(EutecticsContentTest, HeaderAndColumnLine)
{
    // expected is what validateEutectics must return; these cases only use 3 (taken as Eutectics)
    // and 0.
    struct Case {
        const char* name;
        std::string text;
        bool strict;
        int32_t expected;
    };
    // The three header lines, 21 blank lines and two words, with no column line: strict validation
    // must refuse it.
    const std::string noColumns = "No. points 1\nNo. trees 1\nText x\n" + std::string(21, '\n') + "a\nb\n";
    std::string farColumns = "No. points 1\nNo. trees 1\nText x\n";
    for (int i = 0; i < 20; ++i)
        farColumns += "filler\n";
    // The lenient setting accepts a lone Text line, while the strict one needs the column line.
    // Leading blank lines and lower-case column names are both accepted.
    const Case cases[] = {
        {"header with leading blank lines", "\n\n" + header, false, 3},
        {"column line in lower case",
         "No. points 1\n\nNo. trees 1\ntext\n point  type  tag      x       y       z  thick   name    attachment\n",
         true, 3},
        {"column line more than 20 lines down", farColumns + header.substr(header.find(" Point")), true, 0},
        {"text line only, lenient", "Text  some cell\n", false, 3},
        {"text line only, strict", "Text  some cell\n", true, 0},
        {"headers without column line", noColumns, true, 0},
        {"other text", "1 1 0 0 0 1 -1\n", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        InputMem input(c.text.data(), int32_t(c.text.size()), false);
        ValidationOptions options;
        options.m_bStrict = c.strict;
        EXPECT_EQ(validateEutectics(input, &options), c.expected) << c.name;
    }
}

// ---- Reader ----------------------------------------------------------------------

TEST(EutecticsReader, SomaOutlineAndForkingTree)
{
    // Rows 1–4 form the soma outline, and lower-case "scp" is accepted. Rows 5–7 form the root,
    // whose x values are 0, 1 and 2. BP forks it into rows 8–9 and rows 10–11. SB is both sample 1
    // of the second child and its spine. Row 12 comes after the tree's last NE and belongs to no
    // tree.
    const std::string text = header + pointLine(1, "SOS", 0, 0, 0, 1, "cell") + pointLine(2, "SCP", 1, 0, 0, 1) +
                             pointLine(3, "scp", 1, 1, 0, 1) + pointLine(4, "SOE", 0, 1, 0, 1) +
                             pointLine(5, "mto", 0, 0, 0, 2, "d1") + pointLine(6, "CP", 1, 0, 0, 2) +
                             pointLine(7, "BP", 2, 0, 0, 2) + pointLine(8, "CP", 3, 1, 0, 1) +
                             pointLine(9, "NE", 4, 2, 0, 1) + pointLine(10, "SB", 3, -1, 0, 1) +
                             pointLine(11, "NE", 4, -2, 0, 1) + pointLine(12, "CP", 9, 9, 9, 1);
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_TRUE(sink.m_messages.empty());
    ASSERT_EQ(model.m_somas.size(), 1u);
    // An outline opened by SOS and closed by SOE is read as an open contour.
    EXPECT_EQ(model.m_somas.front().m_nType, int32_t(SomaOpenContour));
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 4u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2}));
    // One dendrite whose root has two children, each without children. The stray CP after the tree
    // adds nothing and raises no message.
    EXPECT_EQ(branchingShape(model), "D(2,0,0)");
    const Branch* second = root->m_pFirstChild->m_pNextSibling;
    EXPECT_EQ(ysOf(root->m_pFirstChild), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(ysOf(second), (std::vector<float>{0, -1, -2}));
    ASSERT_EQ(second->m_spines.size(), 1u);
    EXPECT_EQ(second->m_spines[0].sampleIndex, 1u);
    EXPECT_EQ(second->m_spines[0].y, -1.0f);
}

TEST(EutecticsReader, CodesOutsideTheirPlace)
{
    struct Case {
        const char* name;
        std::string points;
        bool allContoursAreSomas;
        bool ok;
        const char* message;
        size_t somas;
        size_t somaSamples;
    };
    // An outline point with no open soma starts one, and a lone SOE is a one-sample soma. Non-soma
    // outlines are dropped with a warning unless every contour is a soma. MTO inside an open
    // outline warns and leaves the soma with its one sample. Tree codes outside a tree are ignored
    // quietly, and only an unknown code fails the import.
    const Case cases[] = {
        {"outline point before any soma starts one",
         pointLine(1, "SCP", 0, 0, 0, 1) + pointLine(2, "SOE", 1, 0, 0, 1), false, true, nullptr, 1, 2},
        {"outline end alone", pointLine(1, "SOE", 0, 0, 0, 1), false, true, nullptr, 1, 1},
        {"other outlines are dropped", pointLine(1, " OS", 0, 0, 0, 1) + pointLine(2, "OCP", 1, 0, 0, 1), false,
         true, "Import warning: Ignoring non-soma Outline/Dot point type:  OS", 0, 0},
        {"other outlines as somas", pointLine(1, " OS", 0, 0, 0, 1) + pointLine(2, "OCP", 1, 0, 0, 1) +
                                        pointLine(3, " OE", 1, 1, 0, 1),
         true, true, nullptr, 1, 3},
        {"outline point first, every contour a soma", pointLine(1, "DCP", 0, 0, 0, 1), true, true, nullptr, 1, 1},
        {"unterminated outline", pointLine(1, "SOS", 0, 0, 0, 1) + pointLine(2, "MTO", 1, 0, 0, 1), false, true,
         "Import warning: Doing soma, but contour not terminated as expected. Trying to continue", 1, 1},
        {"tree codes without a tree", pointLine(1, "CP", 0, 0, 0, 1) + pointLine(2, "BP", 1, 0, 0, 1) +
                                          pointLine(3, "NE", 2, 0, 0, 1),
         false, true, nullptr, 0, 0},
        {"unknown code", pointLine(1, "XYZ", 0, 0, 0, 1), false, false,
         "Import failure: File format error - unknown point type: XYZ", 0, 0},
    };
    for (const Case& c : cases) {
        ImportOptions options;
        options.m_bAllContoursAreSomas = c.allContoursAreSomas;
        CapturingSink sink;
        MorphologyData model;
        EXPECT_EQ(importText(header + c.points, model, &options), c.ok) << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(sink.has(c.message)) << c.name;
        } else {
            EXPECT_TRUE(sink.m_messages.empty()) << c.name;
        }
        // An ASSERT inside the loop ends the whole test at the first case whose soma count
        // differs, so later cases go unchecked.
        ASSERT_EQ(model.m_somas.size(), c.somas) << c.name;
        if (c.somas > 0) {
            EXPECT_EQ(model.m_somas.front().m_samples.size(), c.somaSamples) << c.name;
        }
    }
}

TEST(EutecticsReader, AxonByNameAndShortLines)
{
    // The tree named OUT7 must become the axon when the axon name is "out", and the one named ax1
    // stays a dendrite. substr(0, 24) cuts the second row just after its x column.
    ImportOptions options;
    options.m_bUseAxonName = true;
    options.m_sAxonName = "out";
    // The second point line ends after its x column.
    const std::string text = header + pointLine(1, "MTO", 0, 0, 0, 1, "OUT7") +
                             pointLine(2, "CP", 1, 5, 5, 5).substr(0, 24) + "\n" + pointLine(3, "NE", 2, 0, 0, 1) +
                             "short\n" + pointLine(4, "MTO", 5, 0, 0, 1, "ax1") +
                             pointLine(5, "NE", 6, 0, 0, 1);
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model, &options));
    EXPECT_EQ(branchingShape(model), "D(0) A(0)");
    EXPECT_EQ(xsOf(model.m_axons.front().m_pRoot), (std::vector<float>{0, 1, 2}));
    // The truncated row keeps x = 1 but reads its diameter as 0, and the row still becomes a
    // sample.
    EXPECT_EQ(model.m_axons.front().m_pRoot->m_samples[1].diameter, 0.0f);
    // Neither short line goes without a word.
    EXPECT_EQ(sink.m_messages,
              (std::vector<std::string>{"Import warning: Point lines without all four numbers (x, y, z and diameter), "
                                        "the missing ones read as 0: 1, the first on line 8",
                                        "Import warning: Lines too short to hold a point (of 9 characters or fewer) "
                                        "were not read: 1, the first on line 10"}));
}

// ---- Writer ----------------------------------------------------------------------

TEST(EutecticsWriter, FixedColumnsAndNumberTexts)
{
    MorphologyData model;
    // An outline goes as it stands, its points tagged as the soma's.
    Soma& soma = *model.appendSoma();
    // A closed contour is still written with the SOS, SCP and SOE codes and with tag 1.
    soma.m_nType = SomaClosedContour;
    // The expected text shows how the writer renders these values: 0.5 is written ".5" without a
    // leading zero, -0.04 as "-.0", and the diameter 1500 as 999.9.
    soma.m_samples = {point(0.5f, -0.04f, 12.5f, 1500), point(4, 0, 12.5f, 1), point(0.5f, 4, 12.5f, 1)};
    model.addAxon()->setRoot(branchOf({point(-0.5f, 0, 0, 2), point(1, 2, 3, 0.3f)}));
    bool ok = false;
    // Trees counts 2, the soma outline and the axon. The axon's first row carries its name and the
    // "------     0" attachment.
    const std::string text = exportText(model, &ok);
    EXPECT_TRUE(ok);
    const std::string expected = "No. points      5\n"
                                 "No. trees       2\n"
                                 "Text  \n\n"
                                 " Point  Type  Tag      X       Y       Z  Thick   Name    Attachment\n\n"
                                 "     1  SOS    1      .5     -.0    12.5 999.9  cell  \n"
                                 "     2  SCP    1     4.0      .0    12.5   1.0\n"
                                 "     3  SOE    1      .5     4.0    12.5   1.0\n"
                                 "     4  MTO    0     -.5      .0      .0   2.0  ax1     ------     0\n"
                                 "     5   NE    0     1.0     2.0     3.0    .3\n";
    EXPECT_EQ(text, expected);
}

// The header counts the lines written, and a number wider than its column fails the
// export rather than shift the columns.
TEST(EutecticsWriter, PointCountAndTooWideNumbers)
{
    MorphologyData model = sampleNeuron();
    // Only the first soma's type is changed, and its samples are kept.
    model.m_somas.front().m_nType = SomaOpenContour; // written as it stands
    // An empty soma adds no row. Counting: 3 soma rows, 3 root, 1 from the first child, 1 from
    // each grandchild, 2 from the second child and 2 from the axon make 13. Each child's shared
    // first sample is not written again.
    model.appendSoma();
    bool ok = false;
    std::string text = exportText(model, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.substr(0, 18), "No. points     13\n");

    struct Case {
        const char* name;
        Sample sample;
    };
    // %8.1f gives "-123456.0" and "1000000.0", 9 characters each in an 8-wide column, and %6.1f
    // gives "-1000.0", 7 characters in a 6-wide column.
    const Case cases[] = {
        {"x", point(-123456.0f, 0, 0, 1)},
        {"z", point(0, 0, 1000000.0f, 1)},
        {"diameter", point(0, 0, 0, -1000.0f)},
    };
    for (const Case& c : cases) {
        MorphologyData wide;
        wide.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), c.sample}));
        CapturingSink sink;
        // ok is set to true first, so only the export itself can make it false.
        ok = true;
        exportText(wide, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(sink.hasPrefix("Export warning: ")) << c.name;
    }
}

TEST(EutecticsWriter, RoundTripsKeepTreesAndLength)
{
    MorphologyData oneSampleRoot;
    // The root is a single sample, the branch point itself. The second child forks again into a
    // one-sample leaf and a short branch.
    Branch* root = oneSampleRoot.addDendrite()->setRoot(branchOf({point(4, 0, 0, 2)}));
    addChild(root, branchOf({point(4, 0, 0, 2), point(8, 3, 0, 1)}));
    Branch* second = addChild(root, branchOf({point(4, 0, 0, 2), point(8, -3, 0, 1)}));
    addChild(second, branchOf({point(8, -3, 0, 1)}));
    addChild(second, branchOf({point(8, -3, 0, 1), point(9, -3, 0, 1)}));
    struct Case {
        const char* name;
        MorphologyData model;
        const char* shape;
    };
    Case cases[] = {
        {"neuron", sampleNeuron(), nullptr},
        // The leaf comes back as a branch of no length.
        {"one-sample root and leaf", std::move(oneSampleRoot), "[1/2 2/0 2/2 2/0 2/0 ]||"},
    };
    for (Case& c : cases) {
        ExportOptions options;
        options.m_bWriteCreator = true;
        // The creator name and comment carry line breaks and point-like text. The re-import must
        // give no message and the same trees, so neither may produce a point row.
        options.m_sProgramName = "Quillmere\nMTO";
        options.m_sComment = "line\r\n     9  MTO";
        bool ok = false;
        const std::string text = exportText(c.model, &ok, options);
        EXPECT_TRUE(ok) << c.name;
        // Only the Eutectics reader may claim the exported text.
        EXPECT_EQ(claimants(text), std::vector<std::string>{"Eutectics"}) << c.name;
        MorphologyData back;
        CapturingSink sink;
        ASSERT_TRUE(importText(text, back)) << c.name;
        // The streamed front() is evaluated only when the expectation fails, that is when there is
        // at least one message.
        EXPECT_TRUE(sink.m_messages.empty()) << c.name << ": " << sink.m_messages.front();
        EXPECT_EQ(branchingShape(back), branchingShape(c.model)) << c.name;
        EXPECT_EQ(treeShape(back), c.shape != nullptr ? c.shape : treeShape(c.model)) << c.name;
        // The tolerance grows with the point count, since every coordinate is written to one
        // decimal.
        EXPECT_NEAR(neuriteLength(back), neuriteLength(c.model), 0.05 * c.model.countPoints()) << c.name;
        EXPECT_EQ(back.m_somas.size(), c.model.m_somas.size()) << c.name;
    }
}

TEST(EutecticsWriter, ThirdChildIsLeftOutWithAWarning)
{
    MorphologyData model;
    // The root ends at (1, 0, 0), and all three children start there.
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    for (int i = 0; i < 3; ++i)
        addChild(root, branchOf({point(1, 0, 0, 1), point(2, float(i), 0, 1)}));
    CapturingSink sink;
    bool ok = false;
    // This goes through the format table rather than exportEutectics directly. The warning must
    // name one dropped child, and the written text reads back with only two children.
    const std::string text = exportThroughTable(FormatEutectics, model, ExportOptions(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(sink.m_messages, std::vector<std::string>{"Export warning: Eutectics holds two children per branch: 1 "
                                                        "child past the second is not written (subtree included)."});
    MorphologyData back;
    ASSERT_TRUE(importText(text, back));
    EXPECT_EQ(branchingShape(back), "D(2,0,0)");
}

// ---- Real file and NEURON ------------------------------------------------------------

namespace {

std::string corpusFile()
{
    return std::string(QUILLMERE_SHARED_DIR) + "/corpus/eutectics/destexhe_51-2-A_pyr.nts";
}

// Total neurite length NEURON's Import3d reads from each file (soma outline left out).
std::map<std::string, double> neuronLengths(const std::vector<std::string>& paths)
{
    // The map is left empty when popen fails, and then every path fails the later ASSERT_NE.
    std::map<std::string, double> lengths;
    const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/neuron_lengths.py";
    // The script runs from /tmp with every path as one single-quoted argument. Its stderr is
    // discarded, so a NEURON failure shows only as a missing path.
    std::string command = "cd /tmp && /usr/bin/python3 '" + script + "'";
    for (const std::string& path : paths)
        command += " '" + path + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lengths;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        // Each output line is path, dendrite length and axon length, separated by tabs. atof stops
        // at the newline that fgets keeps on the last field.
        std::istringstream fields(buffer);
        std::string path, dendrite, axon;
        std::getline(fields, path, '\t');
        std::getline(fields, dendrite, '\t');
        std::getline(fields, axon, '\t');
        // A file NEURON could not read prints ERROR and stays out of the map.
        if (dendrite != "ERROR")
            lengths[path] = std::atof(dendrite.c_str()) + std::atof(axon.c_str());
    }
    pclose(pipe);
    return lengths;
}

bool haveNeuron()
{
    // True only when python3 exits with 0 after importing neuron.
    return std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") == 0;
}

} // namespace

TEST(EutecticsCorpus, RealFileIsRecognisedAndReadWhole)
{
    const std::string text = readFile(corpusFile());
    // A missing corpus gives empty text and skips the test rather than failing it.
    if (text.empty())
        GTEST_SKIP() << "no Eutectics corpus at " << corpusFile();
    EXPECT_EQ(claimants(text), std::vector<std::string>{"Eutectics"});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importEutecticsFromFile(corpusFile().c_str(), model, nullptr));
    EXPECT_TRUE(sink.m_messages.empty());
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 12u);
    EXPECT_EQ(model.m_dendrites.size(), 5u);
    EXPECT_TRUE(model.m_axons.empty());
    // Every one of the file's 2216 points is in the model: 12 in the soma, the rest
    // counted once each in the trees.
    EXPECT_EQ(model.countPoints() + 1, 2216u);
    // Every SB row of the file must end up as a spine.
    EXPECT_EQ(model.spineCount(), 1124u);
}

TEST(EutecticsCorpus, NeuronAgreesOnTheRealFileAndOnExportedNeurons)
{
    if (readFile(corpusFile()).empty())
        GTEST_SKIP() << "no Eutectics corpus at " << corpusFile();
    if (!haveNeuron())
        GTEST_SKIP() << "python3 cannot import neuron: NEURON cross-check skipped";
    TemporaryFolder folder("eutectics");
    ASSERT_TRUE(folder.made());

    // Neurons of the corpus, exported as Eutectics; trees with more than two children
    // at a branch point cannot be written whole and are not among them.
    std::map<std::string, double> ownLengths;
    // The corpus file is measured straight from its own import and also exported again below, so
    // it is checked twice.
    std::vector<std::string> paths = {corpusFile()};
    {
        MorphologyData model;
        ASSERT_TRUE(importEutecticsFromFile(corpusFile().c_str(), model, nullptr));
        ownLengths[corpusFile()] = neuriteLength(model);
    }
    struct Source {
        std::string path;
        FormatImportFromFileFunction import;
    };
    const std::string shared = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";
    const Source sources[] = {
        {corpusFile(), importEutecticsFromFile},
        {shared + "swc/neurom_Neuron_licence_header.swc", importSWCFromFile},
        {shared + "swc/nrn_rxdtests_c91662_neuromantic.swc", importSWCFromFile},
        {shared + "swc/snt_mouselight_AA0001.swc", importSWCFromFile},
    };
    int exported = 0;
    for (const Source& source : sources) {
        CapturingSink sink;
        MorphologyData model;
        // A source is left out when it fails to import or does not pass hasOnlyBifurcations.
        if (!source.import(source.path.c_str(), model, nullptr) || !model.hasOnlyBifurcations())
            continue;
        bool ok = false;
        const std::string text = exportText(model, &ok);
        ASSERT_TRUE(ok) << source.path;
        // Files are named exported_0.nts, exported_1.nts and so on, in the order they pass, inside
        // the temporary folder.
        const std::string path = folder / ("exported_" + std::to_string(exported++) + ".nts");
        writeFile(path, text);
        MorphologyData back;
        ASSERT_TRUE(importText(text, back)) << source.path;
        // The format has no tree types: apical dendrites come back as dendrites.
        EXPECT_EQ(branchingShape(back), branchingShape(model, false)) << source.path;
        ownLengths[path] = neuriteLength(back);
        paths.push_back(path);
    }
    // At least two of the four sources must make it through the export.
    EXPECT_GE(exported, 2);
    const std::map<std::string, double> neuron = neuronLengths(paths);
    for (const std::string& path : paths) {
        auto found = neuron.find(path);
        ASSERT_NE(found, neuron.end()) << "NEURON did not read " << path;
        // NEURON must match within 0.5 % on the corpus file and within 0.1 % on our own exports.
        const double tolerance = path == corpusFile() ? 0.005 : 0.001;
        EXPECT_NEAR(found->second, ownLengths[path], tolerance * ownLengths[path]) << path;
    }
}

// The fixtures: outline codes before a soma, a fork and a spine; and free comment lines
// before the header, none beginning with a digit, which are passed over (NEURON's importer
// reads that file as a soma and a dendrite of 30 µm). A line that begins with a digit
// before the header is no comment, and the file is then not Eutectics.
TEST(EutecticsReader, Fixtures)
{
    struct Case {
        const char* file;
        size_t somaSamples;
        const char* shape;
        size_t spines;
        // A length of 0 skips the neurite-length check for that fixture.
        double length;  // of the neurites; 0: not checked
    };
    const Case cases[] = {
        {"outline_before_soma_fork_spine.nts", 3, "D(2,0,0) A(0)", 1, 0.0},
        {"comment_lines_before_header_square_soma.nts", 4, "D(0)", 0, 30.0},
    };
    for (const Case& c : cases) {
        const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/eutectics/" + c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        EXPECT_EQ(claimants(text), std::vector<std::string>{"Eutectics"}) << c.file;
        // With a line beginning with a digit put before the header, no reader may claim the text.
        EXPECT_TRUE(claimants("2 comment lines\n" + text).empty()) << c.file;
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(text, model)) << c.file;
        EXPECT_TRUE(sink.m_messages.empty()) << c.file;
        ASSERT_EQ(model.m_somas.size(), 1u) << c.file;
        EXPECT_EQ(model.m_somas.front().m_samples.size(), c.somaSamples) << c.file;
        EXPECT_EQ(branchingShape(model), c.shape) << c.file;
        EXPECT_EQ(model.spineCount(), c.spines) << c.file;
        if (c.length > 0.0) {
            // The 1e-4 tolerance fits the 30 µm NEURON reads for the comment-line fixture.
            EXPECT_NEAR(neuriteLength(model), c.length, 1e-4) << c.file;
        }
    }
}
