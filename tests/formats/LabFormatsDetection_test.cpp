// Every corpus file and fixture against all content tests: the laboratory formats
// claim their own files and no others, and SWC claims none of theirs.

#include "core/registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

enum : int32_t {
    Amaral = 0,
    ArborVitae = 2,
    Douglas3D = 3,
    GulyasTree = 7,
    MaxSim = 10,
    Oxford = 21,
    SWC = 23,
    Bannister = 24,
    Douglas1D = 26,
    GulyasSeg1D = 27
};

const std::vector<int32_t> labFormats = {Amaral, ArborVitae, Douglas3D, GulyasTree, MaxSim,
                                         Oxford,  Bannister,  Douglas1D, GulyasSeg1D};

// The files of these formats, by path below the corpus or the test data folder, the
// format each must be detected as, and the trees (dendrites and axons) it reads into.
struct OwnFile {
    int32_t format;
    size_t trees;
};
const std::map<std::string, OwnFile> ownFiles = {
    {"corpus/douglas/douglas_j43d.txt", {Douglas3D, 11}},
    {"data/douglas/titled_micrometres.txt", {Douglas3D, 1}},
    {"data/douglas/cable_three_trees_cm.txt", {Douglas1D, 3}},
    {"data/amaral/branch_point.txt", {Amaral, 1}},
    {"data/bannister/two_dendrites.txt", {Bannister, 2}},
    {"data/oxford/forked_tree.txt", {Oxford, 1}},
    {"data/arborvitae/two_trees.txt", {ArborVitae, 2}},
    {"data/gulyas/two_trees.txt", {GulyasTree, 2}},
    {"data/maxsim/forked_axon.txt", {MaxSim, 1}},
};

void collectFiles(const std::string& folder, const std::string& shown, std::vector<std::pair<std::string, std::string>>& files)
{
    for (const std::string& name : listFolder(folder)) {
        const std::string path = folder + "/" + name;
        const std::vector<std::string> inside = listFolder(path);
        if (!inside.empty())
            collectFiles(path, shown + "/" + name, files);
        else if (name != "MANIFEST.tsv")
            files.emplace_back(path, shown + "/" + name);
    }
}

std::string namesOf(const std::vector<int32_t>& indices)
{
    std::string names;
    for (int32_t index : indices)
        names += std::string(getBuiltInFormatName(index).toString().c_str()) + " ";
    return names;
}

} // namespace

TEST(LabFormatsDetection, OwnFilesOnlyAndNoneOfSWC)
{
    std::vector<std::pair<std::string, std::string>> files;
    collectFiles(std::string(QUILLMERE_SHARED_DIR) + "/corpus", "corpus", files);
    const size_t corpusFiles = files.size();
    collectFiles(QUILLMERE_TEST_DATA_DIR, "data", files);
    if (corpusFiles == 0)
        std::cout << "no corpus under " << QUILLMERE_SHARED_DIR << ": fixtures only\n";
    ASSERT_FALSE(files.empty());
    size_t ownSeen = 0;
    for (const auto& file : files) {
        const std::string bytes = readFile(file.first);
        const std::vector<int32_t> claims = claimingFormats(bytes);
        const auto own = ownFiles.find(file.second);
        if (own != ownFiles.end()) {
            ++ownSeen;
            EXPECT_EQ(claims, std::vector<int32_t>{own->second.format}) << file.second << ": " << namesOf(claims);
            MorphologyData model;
            CapturingSink sink;
            EXPECT_TRUE(importFromText(builtInFormatFunctions[own->second.format].m_pImport, bytes, model))
                << file.second;
            EXPECT_EQ(model.m_dendrites.size() + model.m_axons.size(), own->second.trees) << file.second;
            EXPECT_TRUE(sink.m_messages.empty()) << file.second << ": " << testing::PrintToString(sink.m_messages);
            continue;
        }
        for (int32_t format : labFormats)
            EXPECT_EQ(std::count(claims.begin(), claims.end(), format), 0)
                << file.second << " claimed by " << getBuiltInFormatName(format).toString().c_str();
    }
    EXPECT_EQ(ownSeen, corpusFiles > 0 ? ownFiles.size() : ownFiles.size() - 1);
}

// Examples of each format, as its writer and its real files have them: each is claimed
// by its own format only (SWC in particular claims none).
TEST(LabFormatsDetection, ExamplesOfEachFormat)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t format;
    };
    const Case cases[] = {
        {"Amaral", "3\n0 -1 1.00 0.00 0.00 0.00000 3.00\n1 0 1.00 0.00 0.00 0.00000 1.00\n"
                   "2 1 1.00 3.00 4.00 5.00000 1.00\n",
         Amaral},
        {"Douglas 3-D", "3d\nmto          10          0          0         10\nne           50          0          0"
                        "         10\n",
         Douglas3D},
        {"Douglas 3-D without a header", "cell j4\nmto 1 0 0 1\nne 5 0 0 1\n", Douglas3D},
        {"Douglas 1-D", "branchID br.ord. seglth segdiam term\nend 1 1 1 1 \n", Douglas1D},
        {"Oxford", "2\n00000.00,00000.00,00000.00,005,10.00\n00001.00,00000.00,00000.00,003,2.00\n", Oxford},
        {"Bannister", "-1\n11 100 20 7.5 1 2 3 4 5 0 0\n", Bannister},
        {"ArborVitae", "\n# GROUP    1: '  ?????????????????  '\n# Start of CELL [  1,    1]\n"
                       "    1  S    9      1.0000      1.0000      1.0000      2.0000\n"
                       "    2  T   12      1.0000      5.0000      1.0000      2.0000\n",
         ArborVitae},
        {"GulyasTree", "Segment types\n   1\t      1.00\t   Unknown     \n****************************\n1\n"
                       "    1.0,     2.0,     3.0,  1.50,  1,   1\n    4.0,     2.0,     3.0,  1.00,  8,   1\n",
         GulyasTree},
        {"MaxSim", "# number of nodes: 2\n# axon: 0 2\n1 0   -1 2 -1     1.00 2.00 3.00\n"
                   "2 2   1 -1 -1     4.00 2.00 3.00 1.00\n",
         MaxSim},
        {"SWC", "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n", SWC},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> claims = claimingFormats(c.text);
        // Formats built elsewhere may claim other examples too; these formats and SWC may not.
        claims.erase(std::remove_if(claims.begin(), claims.end(),
                                    [](int32_t index) {
                                        return index != SWC && std::count(labFormats.begin(), labFormats.end(),
                                                                          index) == 0;
                                    }),
                     claims.end());
        EXPECT_EQ(claims, std::vector<int32_t>{c.format}) << c.name << ": " << namesOf(claims);
    }
}
