// Real Neurolucida ASC files from ../shared/corpus/asc: each is recognised by
// content, read with its somas, trees, markers and spines, survives round trips
// through ASC and SWC, and agrees with the NEURON simulator on neurite lengths.

#include "formats/NeurolucidaASC.h"
#include "formats/SWC.h"

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

const std::string corpusFolder = std::string(QUILLMERE_SHARED_DIR) + "/corpus/asc";

std::vector<std::string> corpusFiles()
{
    std::vector<std::string> names;
    for (const std::string& name : listFolder(corpusFolder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".asc") == 0)
            names.push_back(name);
    return names;
}

bool importBytes(const std::string& bytes, MorphologyData& model)
{
    return importFromText(importNeurolucidaASC, bytes, model);
}

std::string exportWith(bool (*exporter)(Output&, const MorphologyData&, const ExportOptions*),
                       const MorphologyData& model)
{
    // Room for several times the largest corpus file in either format.
    ExportOptions options;
    bool ok = false;
    std::string text = exportToText(exporter, model, options, &ok, 16 * 1024 * 1024);
    EXPECT_TRUE(ok);
    return text;
}

struct TreeSummary {
    double length = 0.0;
    int32_t branches = 0;
    int32_t samples = 0;
    int32_t spines = 0;
    int32_t markers = 0;
};

// Path length, branch and sample counts of some trees (iterative walk).
TreeSummary summarise(const TreeList& trees, int32_t type = -1)
{
    TreeSummary summary;
    for (const Tree& tree : trees) {
        if (type >= 0 && tree.m_nType != type)
            continue;
        std::vector<const Branch*> pending;
        if (tree.m_pRoot)
            pending.push_back(tree.m_pRoot);
        while (!pending.empty()) {
            const Branch* branch = pending.back();
            pending.pop_back();
            ++summary.branches;
            summary.samples += int32_t(branch->m_samples.size());
            summary.spines += int32_t(branch->m_spines.size());
            for (const auto& entry : branch->m_markers)
                summary.markers += int32_t(entry.second.size());
            for (size_t i = 1; i < branch->m_samples.size(); ++i) {
                const Sample& a = branch->m_samples[i - 1];
                const Sample& b = branch->m_samples[i];
                summary.length += std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y) +
                                            double(b.z - a.z) * (b.z - a.z));
            }
            for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling)
                pending.push_back(child);
        }
    }
    return summary;
}

int32_t markersIn(const MarkerMap& markers)
{
    int32_t count = 0;
    for (const auto& entry : markers)
        count += int32_t(entry.second.size());
    return count;
}

// What each corpus file holds, counted from the files themselves.
struct Expected {
    const char* name;
    int32_t somas;
    int32_t dendrites;  // apical ones included
    int32_t apicals;
    int32_t axons;
    int32_t markers;    // in trees, somas and the global block
    int32_t spines;
};

const Expected expectations[] = {
    {"hay_cell1_sections_S1_tags_crlf.asc", 1, 9, 1, 1, 1529, 0},
    {"lfpy_C010398B-P2_source_crlf.asc", 1, 8, 1, 1, 978, 0},
    {"morphio_fixture_font_text.asc", 1, 1, 0, 1, 0, 0},
    {"morphio_fixture_markers_in_tree.asc", 0, 1, 0, 0, 6, 0},
    {"morphio_fixture_pia_contours.asc", 1, 0, 0, 1, 0, 0},
    {"morphio_fixture_sections_block.asc", 1, 1, 0, 1, 0, 0},
    {"morphtool_amira_cell.asc", 1, 6, 1, 0, 0, 0},
    {"morphtool_real_neuron_mbf_v3.asc", 1, 2, 0, 2, 1002, 0},
    {"morphtool_tkb061126_contour_soma.asc", 1, 9, 1, 1, 0, 0},
    {"neuror_real.asc", 1, 5, 0, 1, 0, 0},
    {"nrn_111200A_1p5MB.asc", 2, 13, 2, 2, 0, 0},
    {"nrn_rxd_simple_contour.asc", 1, 1, 0, 0, 0, 0},
};

const Expected* expectationFor(const std::string& name)
{
    for (const Expected& expected : expectations) {
        if (name == expected.name)
            return &expected;
    }
    return nullptr;
}

// Same tree shapes (pre-order, first child first) and the same samples within the
// given tolerance.
void expectSameTrees(const TreeList& a, const TreeList& b, float tolerance)
{
    ASSERT_EQ(a.size(), b.size());
    auto other = b.begin();
    for (const Tree& tree : a) {
        EXPECT_EQ(tree.m_nType, other->m_nType);
        std::vector<std::pair<const Branch*, const Branch*>> pending{{tree.m_pRoot, other->m_pRoot}};
        while (!pending.empty()) {
            auto [left, right] = pending.back();
            pending.pop_back();
            ASSERT_EQ(left == nullptr, right == nullptr);
            if (!left)
                continue;
            ASSERT_EQ(left->m_samples.size(), right->m_samples.size());
            for (size_t i = 0; i < left->m_samples.size(); ++i) {
                ASSERT_NEAR(left->m_samples[i].x, right->m_samples[i].x, tolerance);
                ASSERT_NEAR(left->m_samples[i].y, right->m_samples[i].y, tolerance);
                ASSERT_NEAR(left->m_samples[i].z, right->m_samples[i].z, tolerance);
                ASSERT_NEAR(left->m_samples[i].diameter, right->m_samples[i].diameter, tolerance);
            }
            EXPECT_EQ(left->m_nEndingType, right->m_nEndingType);
            pending.push_back({left->m_pFirstChild, right->m_pFirstChild});
            if (left->m_pParent)
                pending.push_back({left->m_pNextSibling, right->m_pNextSibling});
        }
        ++other;
    }
}

class NeurolucidaASCCorpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_files = corpusFiles();
        if (m_files.empty())
            GTEST_SKIP() << "no ASC corpus at " << corpusFolder;
    }
    std::vector<std::string> m_files;
};

TEST_F(NeurolucidaASCCorpus, EveryFileIsRecognisedAndRead)
{
    for (const std::string& name : m_files) {
        SCOPED_TRACE(name);
        const std::string bytes = readFile(corpusFolder + "/" + name);
        {
            InputMem input(bytes.data(), int32_t(bytes.size()), false);
            ValidationOptions options;
            EXPECT_EQ(validateNeurolucidaASC(input, &options), 3);
        }
        // Recognition among all formats needs the table row of this format.
        if (hasBuiltInContentTest(FormatNeurolucidaASC)) {
            EXPECT_EQ(detectFormat(bytes.data(), bytes.size()), int32_t(FormatNeurolucidaASC));
        }

        MorphologyData model;
        ASSERT_TRUE(importBytes(bytes, model));
        const TreeSummary dendrites = summarise(model.m_dendrites);
        const TreeSummary axons = summarise(model.m_axons);
        int32_t markers = dendrites.markers + axons.markers + markersIn(model.m_global.m_markers);
        for (const Soma& soma : model.m_somas) {
            markers += markersIn(soma.m_markers);
            EXPECT_GE(soma.m_samples.size(), 3u);
        }
        int32_t apicalTrees = 0;
        for (const Tree& tree : model.m_dendrites)
            apicalTrees += tree.m_nType == 1;
        // A file added to the corpus later is still recognised and read above.
        const Expected* expected = expectationFor(name);
        if (!expected)
            continue;
        EXPECT_EQ(int32_t(model.m_somas.size()), expected->somas);
        EXPECT_EQ(int32_t(model.m_dendrites.size()), expected->dendrites);
        EXPECT_EQ(apicalTrees, expected->apicals);
        EXPECT_EQ(int32_t(model.m_axons.size()), expected->axons);
        EXPECT_EQ(markers, expected->markers);
        EXPECT_EQ(dendrites.spines + axons.spines, expected->spines);
    }
}

// ASC -> model -> ASC -> model keeps every branch and sample (within the writer's
// two decimals), the somas, markers and spines.
TEST_F(NeurolucidaASCCorpus, RoundTripThroughASC)
{
    for (const std::string& name : m_files) {
        SCOPED_TRACE(name);
        MorphologyData model;
        ASSERT_TRUE(importBytes(readFile(corpusFolder + "/" + name), model));
        MorphologyData back;
        CapturingSink sink;
        ASSERT_TRUE(importBytes(exportWith(exportNeurolucidaASC, model), back));
        // A soma smaller than two decimals show is written, with a warning, as one of no size.
        const bool noSize = sink.mentions("closer together than the two decimals written show");
        // Two decimals: 0.005 of rounding plus the float error of the values.
        expectSameTrees(model.m_dendrites, back.m_dendrites, 0.0051f + 1e-3f);
        expectSameTrees(model.m_axons, back.m_axons, 0.0051f + 1e-3f);
        ASSERT_EQ(model.m_somas.size(), back.m_somas.size());
        auto soma = back.m_somas.begin();
        for (const Soma& original : model.m_somas) {
            if (!noSize) {
                EXPECT_EQ(original.m_samples.size(), soma->m_samples.size());
                EXPECT_EQ(original.m_nType, soma->m_nType);
            }
            EXPECT_EQ(markersIn(original.m_markers), markersIn(soma->m_markers));
            ++soma;
        }
        EXPECT_EQ(model.markerCount(), back.markerCount());
        EXPECT_EQ(model.spineCount(), back.spineCount());
        const TreeSummary before = summarise(model.m_dendrites);
        const TreeSummary after = summarise(back.m_dendrites);
        EXPECT_NEAR(before.length, after.length, 0.01 * before.samples + 1e-6);
    }
}

// ASC -> SWC -> model keeps the neurites: the same trees, branches and samples by
// count, the same total lengths. SWC has no soma outline, markers or spines.
TEST_F(NeurolucidaASCCorpus, RoundTripThroughSWC)
{
    for (const std::string& name : m_files) {
        SCOPED_TRACE(name);
        MorphologyData model;
        ASSERT_TRUE(importBytes(readFile(corpusFolder + "/" + name), model));
        const std::string swc = exportWith(exportSWC, model);
        MorphologyData back;
        ImportOptions options;
        InputMem input(swc.data(), int32_t(swc.size()), false);
        ASSERT_TRUE(importSWC(input, back, &options));
        ASSERT_EQ(model.m_dendrites.size(), back.m_dendrites.size());
        ASSERT_EQ(model.m_axons.size(), back.m_axons.size());
        for (int32_t type : {0, 1}) {
            const TreeSummary before = summarise(model.m_dendrites, type);
            const TreeSummary after = summarise(back.m_dendrites, type);
            EXPECT_EQ(before.branches, after.branches) << "dendrite type " << type;
            EXPECT_EQ(before.samples, after.samples) << "dendrite type " << type;
            EXPECT_NEAR(before.length, after.length, 1e-4 * before.length + 0.01) << "dendrite type " << type;
        }
        const TreeSummary before = summarise(model.m_axons);
        const TreeSummary after = summarise(back.m_axons);
        EXPECT_EQ(before.branches, after.branches);
        EXPECT_EQ(before.samples, after.samples);
        EXPECT_NEAR(before.length, after.length, 1e-4 * before.length + 0.01);
    }
}

// NEURON's Import3d reads the same files; its dendrite (apical included) and axon
// lengths are the arc lengths of each section's 3-D points. Both sides leave the
// soma outline out and give a child section the parent's end point first, so the
// sums agree. NEURON keeps coordinates in double and we in float, hence a tolerance
// at all; 0.5 % leaves room for nothing else and none has been needed.
TEST_F(NeurolucidaASCCorpus, AgreesWithNEURONOnNeuriteLengths)
{
    if (std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot import neuron: NEURON cross-check skipped";
    const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/neuron_lengths.py";
    std::string command = "cd /tmp && /usr/bin/python3 '" + script + "'";
    for (const std::string& name : m_files)
        command += " '" + corpusFolder + "/" + name + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::pair<double, double>> neuronLengths;
    std::map<std::string, std::string> neuronErrors;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), pipe)) {
        std::istringstream line(buffer);
        std::string path, first, second;
        if (!std::getline(line, path, '\t') || !std::getline(line, first, '\t') || !std::getline(line, second, '\t'))
            continue;
        std::string name = path.substr(path.find_last_of('/') + 1);
        if (first == "ERROR")
            neuronErrors[name] = second;
        else
            neuronLengths[name] = {std::atof(first.c_str()), std::atof(second.c_str())};
    }
    pclose(pipe);

    for (const std::string& name : m_files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(neuronErrors.count(name), 0u) << neuronErrors[name];
        ASSERT_EQ(neuronLengths.count(name), 1u) << "NEURON printed nothing for it";
        MorphologyData model;
        ASSERT_TRUE(importBytes(readFile(corpusFolder + "/" + name), model));
        const double dendrite = summarise(model.m_dendrites).length;
        const double axon = summarise(model.m_axons).length;
        const auto [neuronDendrite, neuronAxon] = neuronLengths[name];
        EXPECT_NEAR(dendrite, neuronDendrite, 0.005 * neuronDendrite + 1e-3);
        EXPECT_NEAR(axon, neuronAxon, 0.005 * neuronAxon + 1e-3);
    }
}

// No file of another format in the corpus is taken for ASC.
TEST(NeurolucidaASCCorpusOthers, OtherFormatsAreNotClaimed)
{
    const std::string root = std::string(QUILLMERE_SHARED_DIR) + "/corpus";
    DIR* dir = opendir(root.c_str());
    if (!dir)
        GTEST_SKIP() << "no corpus at " << root;
    std::vector<std::string> folders;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "asc" && name.find('.') == std::string::npos)
            folders.push_back(name);
    }
    closedir(dir);
    int32_t checked = 0;
    for (const std::string& folder : folders) {
        DIR* files = opendir((root + "/" + folder).c_str());
        if (!files)
            continue;
        while (dirent* entry = readdir(files)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string bytes = readFile(root + "/" + folder + "/" + name);
            InputMem input(bytes.data(), int32_t(bytes.size()), false);
            ValidationOptions options;
            EXPECT_EQ(validateNeurolucidaASC(input, &options), 0) << folder << "/" << name;
            ++checked;
        }
        closedir(files);
    }
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace quillmere
