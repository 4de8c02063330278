// The classic Neurolucida record text: content test, record lines, writer, round
// trips, and the real CA1 tracing of ../shared/corpus/neurolucida_classic checked
// against the NEURON simulator's reader of the same format.

#include "formats/NeurolucidaASCClassic.h"

#include "NeurolucidaTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

const std::string header =
    "version 3\nfile id: cell.dat\nMAX:(1.00, 2.00, 3.00)\nMIN:(0.00, 0.00, 0.00)\nfiletype: 0\n\n";

TEST(NeurolucidaASCClassic, ContentTest)
{
    struct Case {
        const char* text;
        int32_t expected;
    };
    const Case cases[] = {
        {"version 3\nfile id: x\nMAX:(1, 2, 3)\nMIN:(0, 0, 0)\n", 3},
        {"Version 3\r\nFILE ID: x\r\nmax:(1, 2, 3)\r\nmin:(0, 0, 0)\r\n", 3},
        {"\nversion 3\nfile id: x\nMAX:(1, 2, 3)\nMIN:(0, 0, 0)\n", 0},
        {"version 3\nfile id: x\nMAX:(1, 2, 3)\n", 0},
        {"version 3\nMAX:(1, 2, 3)\nfile id: x\nMIN:(0, 0, 0)\n", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateNeurolucidaASCClassic, c.text), c.expected) << c.text;
}

// Codes and values are read as far as they hold numbers: "1 ; note" is a diameter of 1,
// a fourth value in the parentheses is not read and a missing one reads 0. Only a line
// whose codes or point hold no number is reported, with its line number, and passed
// over; it is not read as a point at the origin. A negative minor is a code like any
// other: its point is added, with a warning. A record cut by lone CRs is read whole; a
// code run into a letter is no number.
TEST(NeurolucidaASCClassic, RecordLinesAreReadAsFarAsTheyHoldNumbers)
{
    const std::string text = header +
                             "[10,1]  (0.00, 0.00, 0.00)  1.00\n"
                             "[2,1]  (0.00, 0.00, 0.00)  1.00\n"
                             "[ 1 , 2 ] ( 1, 2, 3 ) 0.5\n"
                             "[1,2] (2, 0, 0) 1 ; note\n"
                             "[1,2] (3, 0, 0, 7) 1\n"
                             "[1,2]  (4.00, 1.00)\n"                // no z, no diameter
                             "[1,2]  (5.00, 0.00, zero)  1.00\n"    // a value that is no number
                             "[1.0,2.0  (6.00, 0.00, 0.00)  1.00\n" // codes as reals, no "]"
                             "[1,2]  7.00, 0.00, 0.00  1.00\n"      // no parentheses
                             "[1,x]  (7.00, 0.00, 0.00)  1.00\n"    // a code that is no number
                             "[1,2]  ( , zero, )  1.00\n"           // a point of no number
                             "[1,2]  (7.00, 0.00, 0.00)  1.00\n"
                             "[1,-3]  (8.00, 0.00, 0.00)  1.00\n"
                             "[1,2]  (9.00,\r 0.00, 0.00)\r  1.00\n"
                             "[1O,2]  (10.00, 0.00, 0.00)  1.00\n"
                             "; a comment\n\n";
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeurolucidaASCClassic, text, model));
    EXPECT_EQ(sink.count("Import warning: Skipping malformed record on line"), 4u);
    EXPECT_TRUE(sink.mentions("are no numbers: \"1O\" on line 23."));
    EXPECT_TRUE(sink.mentions("line 15: [1,2]  7.00, 0.00, 0.00  1.00"));
    EXPECT_TRUE(sink.mentions("line 17: [1,2]  ( , zero, )  1.00"));
    EXPECT_EQ(sink.count("Import warning: Unexpected minor number"), 1u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    ASSERT_EQ(xsOf(root), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const SampleVector& samples = root->m_samples;
    EXPECT_FLOAT_EQ(samples[1].y, 2);
    EXPECT_FLOAT_EQ(samples[1].z, 3);
    EXPECT_FLOAT_EQ(samples[1].diameter, 0.5f);
    EXPECT_FLOAT_EQ(samples[2].diameter, 1);
    EXPECT_FLOAT_EQ(samples[3].z, 0);
    EXPECT_FLOAT_EQ(samples[3].diameter, 1);
    EXPECT_FLOAT_EQ(samples[4].y, 1);
    EXPECT_FLOAT_EQ(samples[4].diameter, 0);
    EXPECT_FLOAT_EQ(samples[5].z, 0);
    EXPECT_FLOAT_EQ(samples[9].diameter, 1);
}

MorphologyData classicModel()
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaOpenContour;
    soma.m_samples = {point(-3, 1, 0, 0.5f), point(-2, 2, 0, 0.5f), point(-3, 3, 0, 0.5f)};
    Tree& dendrite = *model.addDendrite();
    Branch* root = dendrite.setRoot(branchOf({point(0, 0, 0, 2), point(1, 0, 0, 2), point(2, 0, 0, 2)}));
    BranchData first = branchOf({point(2, 0, 0, 1.5f), point(3, 1, 0, 1.5f), point(4, 2, 0, 1)});
    first.m_markers[String("Marker 1")].push_back(Marker{3.5f, 1, 0, 1, 1});
    Branch* firstChild = addChild(root, first);
    addChild(root, branchOf({point(2, 0, 0, 1.5f), point(3, -1, 0, 1), point(4, -2.5f, 1, 1)}));
    addChild(firstChild, branchOf({point(4, 2, 0, 1), point(6, 3, 0, 1), point(7, 3, 0, 1)}));
    addChild(firstChild, branchOf({point(4, 2, 0, 1), point(5, 4, 0, 1)}));
    Tree& apical = *model.addDendrite();
    apical.m_nType = TreeApical;
    apical.setRoot(branchOf({point(0, 5, 0, 3), point(0, 9, 0, 2.5f)}));
    model.addAxon()->setRoot(branchOf({point(0, -1, 0, 1), point(0, -8, 2, 0.75f)}));
    return model;
}

TEST(NeurolucidaASCClassic, WriterLinesAndRoundTrip)
{
    const MorphologyData model = classicModel();
    ExportOptions options;
    options.m_sFileName = "cell\nwith a line end.asc";
    bool ok = false;
    const std::string text = exportToText(exportNeurolucidaASCClassic, model, options, &ok, 1 << 16);
    ASSERT_TRUE(ok);
    EXPECT_EQ(text.compare(0, 40, "version 3\nfile id: cell with a line end."), 0) << text;
    EXPECT_NE(text.find("\nid1: 150\n"), std::string::npos);
    EXPECT_NE(text.find("\nMIN:(-3.00, -8.00, 0.00)\n"), std::string::npos);
    EXPECT_NE(text.find("\ngx_gamma: 0\n\n\n\n[10,41]  (-3.00, 1.00, 0.00)  0.50\n"), std::string::npos);
    EXPECT_NE(text.find("\n[3,1]  (3.50, 1.00, 0.00)  1.00\n"), std::string::npos);
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{FormatNeurolucidaASCClassic});

    CapturingSink sink;
    MorphologyData back;
    ASSERT_TRUE(importFromText(importNeurolucidaASCClassic, text, back));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    expectSameSomas(model, back, 0.005f);
    expectSameTrees(model.m_dendrites, back.m_dendrites, 0.005f, CompareParts{false, true, false});
    expectSameTrees(model.m_axons, back.m_axons, 0.005f, CompareParts{false, true, false});
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-4);
}

// A small file whose second branch starts away from its fork point: the joining
// segment stays in the branch.
TEST(NeurolucidaASCClassic, Fixture)
{
    const std::string bytes = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/neurolucida_asc_classic/soma_fork_away_from_fork.asc");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(claimingFormats(bytes), std::vector<int32_t>{FormatNeurolucidaASCClassic});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeurolucidaASCClassic, bytes, model));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 3u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(ysOf(root), (std::vector<float>{2, 6, 10}));
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{0, 3, 5}));
    EXPECT_EQ(root->m_pFirstChild->m_markers.count(String("Marker 1")), 1u);
    EXPECT_EQ(xsOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{0, -3, -5}));
    EXPECT_EQ(ysOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{10, 15, 20}));
}

// ---- The real file ------------------------------------------------------------------

const std::string corpusFile = std::string(QUILLMERE_SHARED_DIR) + "/corpus/neurolucida_classic/turner_l16.asc";

TEST(NeurolucidaASCClassicCorpus, RealTracingIsRecognisedReadAndWrittenBack)
{
    const std::string bytes = readFile(corpusFile);
    if (bytes.empty())
        GTEST_SKIP() << "no classic corpus file at " << corpusFile;
    EXPECT_EQ(claimingFormats(bytes), std::vector<int32_t>{FormatNeurolucidaASCClassic});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeurolucidaASCClassic, bytes, model));
    for (const std::string& message : sink.m_messages)
        EXPECT_EQ(message.find("Import failure"), std::string::npos) << message;
    // Every soma record but the one that starts the soma is a point of it.
    size_t somaRecords = 0;
    for (const char* code : {"\n[2,41]", "\n[1,41]", "\n[1,42]"}) {
        for (size_t at = bytes.find(code); at != std::string::npos; at = bytes.find(code, at + 1))
            ++somaRecords;
    }
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), somaRecords);
    EXPECT_GE(model.m_dendrites.size(), 1u);
    EXPECT_EQ(model.m_axons.size(), 1u);
    EXPECT_TRUE(model.hasOnlyBifurcations());

    const std::string written = exportWithStyle(exportNeurolucidaASCClassic, model, 0);
    MorphologyData back;
    ASSERT_TRUE(importFromText(importNeurolucidaASCClassic, written, back));
    expectSameSomas(model, back, 0.005f);
    expectSameTrees(model.m_dendrites, back.m_dendrites, 0.005f);
    expectSameTrees(model.m_axons, back.m_axons, 0.005f);
}

// The file with a lone CR inside every hundredth record line, after the point's first
// value or before its diameter by turns (a stray byte of an editor or a transfer).
std::string withLoneCRsInRecords(const std::string& bytes)
{
    std::string changed;
    size_t records = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = std::min(bytes.find('\n', at), bytes.size());
        std::string line = bytes.substr(at, end - at);
        if (line.rfind("[", 0) == 0 && records++ % 100 == 50) {
            const size_t place = records / 100 % 2 == 0 ? line.find(", ") + 1 : line.find(')') + 1;
            line.insert(place, "\r");
        }
        changed += line + bytes.substr(end, 1);
        at = end + 1;
    }
    return changed;
}

// NEURON's reader of classic record files joins a branch that starts away from its
// fork to the fork point, as this reader does; the lengths agree within 0.5 %, also for
// the file with lone CRs inside records, which NEURON reads as the plain file.
TEST(NeurolucidaASCClassicCorpus, AgreesWithNEURONOnNeuriteLengths)
{
    const std::string plain = readFile(corpusFile);
    if (plain.empty())
        GTEST_SKIP() << "no classic corpus file at " << corpusFile;
    if (std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot import neuron: NEURON cross-check skipped";
    TemporaryFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string withCRs = folder.path() + "turner_l16_lone_crs.asc";
    writeFile(withCRs, withLoneCRsInRecords(plain));
    for (const std::string& file : {corpusFile, withCRs}) {
        SCOPED_TRACE(file);
        const std::string bytes = readFile(file);
        const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/neuron_lengths.py";
        const std::string command = "cd /tmp && /usr/bin/python3 '" + script + "' --classic '" + file + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[4096] = {};
        std::string line = fgets(buffer, sizeof(buffer), pipe) ? buffer : "";
        pclose(pipe);
        std::istringstream fields(line);
        std::string path;
        std::string dendriteText;
        std::string axonText;
        std::getline(fields, path, '\t');
        std::getline(fields, dendriteText, '\t');
        std::getline(fields, axonText, '\t');
        ASSERT_NE(dendriteText, "ERROR") << line;
        const double dendrite = std::atof(dendriteText.c_str());
        const double axon = std::atof(axonText.c_str());
        ASSERT_GT(dendrite, 0.0) << line;

        MorphologyData model;
        ASSERT_TRUE(importFromText(importNeurolucidaASCClassic, bytes, model));
        double ourDendrite = 0.0;
        for (const Tree& tree : model.m_dendrites)
            forEachBranch(tree.m_pRoot, [&](const Branch& branch) { ourDendrite += branchLength(branch); });
        double ourAxon = 0.0;
        for (const Tree& tree : model.m_axons)
            forEachBranch(tree.m_pRoot, [&](const Branch& branch) { ourAxon += branchLength(branch); });
        EXPECT_NEAR(ourDendrite, dendrite, 0.005 * dendrite);
        EXPECT_NEAR(ourAxon, axon, 0.005 * axon + 1e-3);
    }
}

} // namespace
} // namespace quillmere
