// Detection cases for the Imaris, Nevin, NINDS 3-D and 1-D and NeuronJ content tests
// over every corpus file and every test fixture: each of them claims the files of its
// own format and no file of another.

#include "core/io/Memory.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

const int32_t ownFormats[] = {FormatImarisHDF, FormatNevin, FormatNINDS3D, FormatNeuronJ, FormatNINDS1D};

struct LabelledFile {
    std::string path;
    // The folder the file lies in: its format as the corpus or the fixtures name it.
    std::string label;
};

// The formats of ours that a file may be claimed by.
std::set<int32_t> ownersOf(const LabelledFile& file)
{
    if (file.label == "nevin")
        return {FormatNevin};
    if (file.label == "neuronj")
        return {FormatNeuronJ};
    if (file.label == "ninds")
        return {file.path.find("_1d") != std::string::npos ? FormatNINDS1D : FormatNINDS3D};
    if (file.label == "imaris")
        return {FormatImarisHDF};
    return {};
}

int32_t validateBytes(int32_t format, const std::string& bytes)
{
    InputMem input(bytes.data(), int32_t(bytes.size()), false);
    ValidationOptions options;
    options.m_bStrict = false;
    return getBuiltInValidateFunction(format)(input, &options);
}

std::vector<LabelledFile> fixtureFiles()
{
    std::vector<LabelledFile> files;
    const std::string root = QUILLMERE_TEST_DATA_DIR;
    for (const std::string& folder : listFolder(root)) {
        for (const std::string& name : listFolder(root + "/" + folder))
            files.push_back({root + "/" + folder + "/" + name, folder});
    }
    return files;
}

// The corpus manifest: format folder, then the file's path under the corpus.
std::vector<LabelledFile> corpusFiles()
{
    std::vector<LabelledFile> files;
    const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus";
    std::ifstream manifest(corpus + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        const size_t tab = line.find('\t');
        const size_t next = line.find('\t', tab + 1);
        if (tab == std::string::npos || next == std::string::npos)
            continue;
        files.push_back({corpus + "/" + line.substr(tab + 1, next - tab - 1), line.substr(0, tab)});
    }
    return files;
}

void checkFiles(const std::vector<LabelledFile>& files)
{
    for (const LabelledFile& file : files) {
        const std::string bytes = readFile(file.path);
        const std::set<int32_t> owners = ownersOf(file);
        for (int32_t format : ownFormats) {
            const int32_t expected = owners.count(format) != 0 ? 3 : 0;
            EXPECT_EQ(validateBytes(format, bytes), expected) << getBuiltInFormatName(format).toString().c_str() << " on " << file.path;
        }
        if (owners.empty())
            continue;
        // No other content test claims a file of ours.
        const int32_t own = *owners.begin();
        EXPECT_EQ(detectFormat(bytes.data(), bytes.size()), own) << file.path;
        for (int32_t format = 0; format < builtInFormatCount; ++format) {
            if (format != own) {
                EXPECT_EQ(validateBytes(format, bytes), 0)
                    << getBuiltInFormatName(format).toString().c_str() << " on " << file.path;
            }
        }
    }
}

} // namespace

TEST(ImarisNevinNINDSNeuronJDetection, Fixtures)
{
    const std::vector<LabelledFile> files = fixtureFiles();
    ASSERT_FALSE(files.empty());
    checkFiles(files);
}

TEST(ImarisNevinNINDSNeuronJDetection, Corpus)
{
    const std::vector<LabelledFile> files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no corpus beside the project";
    checkFiles(files);
}
