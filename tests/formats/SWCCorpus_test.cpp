// Every real SWC file of the shared corpus: recognised as SWC among all formats,
// imported without failure, agreeing with its own parent links and with the NEURON
// simulator, and round-tripping.

#include "formats/SWC.h"

#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/Statistics.h"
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

using namespace quillmere;
using namespace quillmere::test;

namespace {

std::string corpusFolder()
{
    return std::string(QUILLMERE_SHARED_DIR) + "/corpus/swc";
}

std::vector<std::string> corpusFiles()
{
    std::vector<std::string> names;
    for (const std::string& name : listFolder(corpusFolder()))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".swc") == 0)
            names.push_back(name);
    return names;
}

// The file's own view of the neuron, read line by line from its parent links. A root
// point with more than one child is a branching root point: each child after the first
// starts a tree of its own that begins with a copy of that point.
struct FileNeuron {
    struct Point {
        int type;
        double x, y, z, radius;
        long parent;
        int tree;           // -1 for soma samples
        bool isRootStart;   // the first sample of a tree, not a copy
        int children;
    };
    std::map<long, Point> points;
    int somaSamples = 0;
    std::vector<int> axonSizes;
    std::vector<int> dendriteSizes;
    int apicalDendrites = 0;
    double neuriteLength = 0.0;

    explicit FileNeuron(const std::string& text)
    {
        std::vector<int> treeSizes;
        std::vector<int> treeTypes;
        std::string normalised = text;
        std::replace(normalised.begin(), normalised.end(), '\r', '\n');
        std::istringstream lines(normalised);
        std::string line;
        while (std::getline(lines, line)) {
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[0] == '#' || line[0] == '*')
                continue;
            std::istringstream fields(line);
            long number = 0;
            Point point{};
            fields >> number >> point.type >> point.x >> point.y >> point.z >> point.radius >> point.parent;
            if (!fields && !fields.eof())
                continue;
            bool soma = point.type == 1 || point.type == 10 || point.type == -1;
            if (soma) {
                point.tree = -1;
                ++somaSamples;
            } else {
                auto parent = points.find(point.parent);
                if (parent == points.end() || parent->second.tree < 0) {
                    point.tree = int(treeSizes.size());
                    point.isRootStart = true;
                    treeSizes.push_back(1);
                    treeTypes.push_back(point.type);
                } else {
                    Point& p = parent->second;
                    neuriteLength += std::sqrt((point.x - p.x) * (point.x - p.x) + (point.y - p.y) * (point.y - p.y) +
                                               (point.z - p.z) * (point.z - p.z));
                    if (p.isRootStart && p.children > 0) {
                        point.tree = int(treeSizes.size());
                        treeSizes.push_back(2);
                        treeTypes.push_back(point.type);
                    } else {
                        point.tree = p.tree;
                        ++treeSizes[size_t(point.tree)];
                    }
                    ++p.children;
                }
            }
            points[number] = point;
        }
        for (size_t i = 0; i < treeSizes.size(); ++i) {
            // A tree of one sample gets a copy of it, so that it is one segment long.
            int size = treeSizes[i] == 1 ? 2 : treeSizes[i];
            if (treeTypes[i] == 2) {
                axonSizes.push_back(size);
            } else {
                dendriteSizes.push_back(size);
                if (treeTypes[i] == 4)
                    ++apicalDendrites;
            }
        }
    }
};

int treePoints(const Tree& tree)
{
    int count = 1;
    forEachBranch(tree.m_pRoot, [&count](const Branch& branch) { count += int(branch.m_samples.size()) - 1; });
    return count;
}

double treesLength(const TreeList& trees)
{
    double total = 0.0;
    for (const Tree& tree : trees) {
        forEachBranch(tree.m_pRoot, [&total](const Branch& branch) {
            for (size_t i = 1; i < branch.m_samples.size(); ++i) {
                const Sample& a = branch.m_samples[i - 1];
                const Sample& b = branch.m_samples[i];
                double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
                total += std::sqrt(dx * dx + dy * dy + dz * dz);
            }
        });
    }
    return total;
}

double modelNeuriteLength(const MorphologyData& model)
{
    return treesLength(model.m_dendrites) + treesLength(model.m_axons);
}

bool closeEnough(float a, float b)
{
    return std::fabs(double(a) - double(b)) <= 1.5e-3 + 1e-6 * std::fabs(double(a));
}

void expectSameSamples(const SampleVector& a, const SampleVector& b, const std::string& where)
{
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(closeEnough(a[i].x, b[i].x) && closeEnough(a[i].y, b[i].y) && closeEnough(a[i].z, b[i].z) &&
                    closeEnough(a[i].diameter, b[i].diameter))
            << where << " sample " << i;
    }
}

void expectSameTrees(const TreeList& a, const TreeList& b, const std::string& kind)
{
    ASSERT_EQ(a.size(), b.size()) << kind;
    auto left = a.begin();
    auto right = b.begin();
    for (int tree = 0; left != a.end(); ++left, ++right, ++tree) {
        EXPECT_EQ(left->m_nType, right->m_nType);
        std::vector<std::pair<const Branch*, const Branch*>> pending{{left->m_pRoot, right->m_pRoot}};
        int branchNumber = 0;
        while (!pending.empty()) {
            auto [x, y] = pending.back();
            pending.pop_back();
            ASSERT_EQ(x == nullptr, y == nullptr) << kind << " " << tree << " branch " << branchNumber;
            if (x == nullptr)
                continue;
            expectSameSamples(x->m_samples, y->m_samples,
                              kind + " " + std::to_string(tree) + " branch " + std::to_string(branchNumber));
            ++branchNumber;
            pending.push_back({x->m_pNextSibling, y->m_pNextSibling});
            pending.push_back({x->m_pFirstChild, y->m_pFirstChild});
        }
    }
}

std::string exportToText(const MorphologyData& model)
{
    ExportOptions options;
    bool ok = false;
    std::string text = test::exportToText(exportSWC, model, options, &ok, 16 << 20);
    EXPECT_TRUE(ok);
    return text;
}

bool importFromText(const std::string& text, MorphologyData& model)
{
    return test::importFromText(importSWC, text, model);
}

} // namespace

TEST(SWCCorpus, EveryFileIsRecognisedReadAndAgreesWithItsParentLinks)
{
    std::vector<std::string> files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no SWC corpus at " << corpusFolder();

    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string text = readFile(corpusFolder() + "/" + name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatSWC));

        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importFromText(text, model));
        for (const std::string& message : sink.m_messages)
            EXPECT_EQ(message.find("Import failure"), std::string::npos) << message;

        const FileNeuron file(text);
        size_t somaSamples = 0;
        for (const Soma& soma : model.m_somas)
            somaSamples += soma.m_samples.size();
        EXPECT_EQ(somaSamples, size_t(file.somaSamples));
        EXPECT_EQ(model.m_somas.size(), file.somaSamples > 0 ? 1u : 0u);

        std::vector<int> axonSizes;
        for (const Tree& tree : model.m_axons)
            axonSizes.push_back(treePoints(tree));
        std::vector<int> dendriteSizes;
        int apical = 0;
        for (const Tree& tree : model.m_dendrites) {
            dendriteSizes.push_back(treePoints(tree));
            apical += tree.m_nType == TreeApical ? 1 : 0;
        }
        EXPECT_EQ(axonSizes, file.axonSizes);
        EXPECT_EQ(dendriteSizes, file.dendriteSizes);
        EXPECT_EQ(apical, file.apicalDendrites);

        const double length = modelNeuriteLength(model);
        EXPECT_NEAR(length, file.neuriteLength, 1e-4 * file.neuriteLength + 1e-3);
        MorphologyStatistics statistics;
        std::vector<MorphologyWarning> warnings;
        computeStatistics(model, statistics, warnings);
        EXPECT_NEAR(statistics.m_treeTotals.m_fLength, file.neuriteLength, 1e-3 * file.neuriteLength + 1e-3);

        // SWC -> model -> SWC -> model gives the same model within the writer's three decimals.
        const std::string written = exportToText(model);
        MorphologyData again;
        ASSERT_TRUE(importFromText(written, again));
        ASSERT_EQ(again.m_somas.size(), model.m_somas.size());
        if (!model.m_somas.empty())
            expectSameSamples(model.m_somas.front().m_samples, again.m_somas.front().m_samples, "soma");
        expectSameTrees(model.m_axons, again.m_axons, "axon");
        expectSameTrees(model.m_dendrites, again.m_dendrites, "dendrite");
        EXPECT_EQ(exportToText(again), written);
    }
}

// NEURON's Import3d reads the same files. Its section lengths part from ours in three
// ways that neuron_lengths.py measures from NEURON's own sections, and the test
// accounts for each:
// - A neurite whose parent is a soma point starts, for us, at its own first point;
//   NEURON keeps the segment from the soma point in the neurite's first section
//   unless it wires the neurite to the soma (single-point soma, a point inside the
//   soma, a soma point that branches). Many files have such segments: 39 um in
//   snt_mouselight_AA0001, 99 um in moose_h10_CNG_ban2swc.
// - NEURON cuts sections from runs of consecutive lines. Where a neurite joins the
//   first point of another neurite that starts at the soma, NEURON no longer ends
//   that section at the joined point but runs it on into the next line, even when
//   that line names another parent: snt_trees_21dpi_mixed_eol, whose first dendrites
//   interleave line by line, thus draws 3.0 um from sample 15 to 16, where the file
//   starts a dendrite at 16 from soma point 14. Our trees follow the parent numbers.
// - NEURON types each section by its own points, we type a tree by its first sample:
//   the axon that allen_Ctgf_pia_oneptsoma grows out of a dendrite (14 um) is axon
//   to NEURON and part of the dendrite to us. Such lengths move to the tree's side.
// What is left is float against double, under 1e-6 on this corpus; 0.5 % as for ASC.
TEST(SWCCorpus, AgreesWithNEURONOnNeuriteLengths)
{
    std::vector<std::string> files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no SWC corpus at " << corpusFolder();
    if (std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot import neuron: NEURON cross-check skipped";
    const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/neuron_lengths.py";
    std::string command = "cd /tmp && /usr/bin/python3 '" + script + "'";
    for (const std::string& name : files)
        command += " '" + corpusFolder() + "/" + name + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    struct NeuronLengths {
        double dendrite, axon, somaDendrite, somaAxon, relinkedDendrite, relinkedAxon;
        double axonInDendrites, dendriteInAxons;
    };
    std::map<std::string, NeuronLengths> neuronLengths;
    std::map<std::string, std::string> neuronErrors;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), pipe)) {
        std::istringstream line(buffer);
        std::vector<std::string> fields;
        std::string field;
        while (std::getline(line, field, '\t'))
            fields.push_back(field);
        if (fields.size() < 2)
            continue;
        const std::string name = fields[0].substr(fields[0].find_last_of('/') + 1);
        if (fields[1] == "ERROR") {
            neuronErrors[name] = fields.size() > 2 ? fields[2] : "";
        } else if (fields.size() >= 10) {
            neuronLengths[name] = {std::atof(fields[1].c_str()), std::atof(fields[2].c_str()),
                                   std::atof(fields[4].c_str()), std::atof(fields[5].c_str()),
                                   std::atof(fields[6].c_str()), std::atof(fields[7].c_str()),
                                   std::atof(fields[8].c_str()), std::atof(fields[9].c_str())};
        }
    }
    pclose(pipe);

    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(neuronErrors.count(name), 0u) << neuronErrors[name];
        ASSERT_EQ(neuronLengths.count(name), 1u) << "NEURON printed nothing for it";
        MorphologyData model;
        ASSERT_TRUE(importFromText(readFile(corpusFolder() + "/" + name), model));
        const NeuronLengths& neuron = neuronLengths[name];
        const double moved = neuron.axonInDendrites - neuron.dendriteInAxons;
        const double dendrite = neuron.dendrite - neuron.somaDendrite - neuron.relinkedDendrite + moved;
        const double axon = neuron.axon - neuron.somaAxon - neuron.relinkedAxon - moved;
        EXPECT_NEAR(treesLength(model.m_dendrites), dendrite, 0.005 * dendrite + 1e-3);
        EXPECT_NEAR(treesLength(model.m_axons), axon, 0.005 * axon + 1e-3);
    }
}
