#include "viewer/core/MorphologyDataManager.h"

#include "core/registry/FormatTable.h"
#include "viewer/core/ComponentDisplayList.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

const std::string dataFolder = std::string(QUILLMERE_TEST_DATA_DIR) + "/viewer/";
const std::string corpusFolder = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = ::testing::TempDir() + "quillmere_store_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        char* made = ::mkdtemp(name.data());
        EXPECT_NE(made, nullptr);
        m_path = std::string(made ? made : "") + "/";
    }
    ~TemporaryFolder() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(directory)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A store whose entries are freed when the test ends.
struct Store : MorphologyDataManager {
    ~Store() override
    {
        for (auto& entry : m_objects)
            deleteNeuronData(entry.second);
    }
};

} // namespace

TEST(ObjectManager, IdsCountUpAndLookupsAnswerNullForUnknownIds)
{
    Store store;
    NeuronData* first = new NeuronData();
    NeuronData* second = new NeuronData();
    EXPECT_EQ(store.addObject(first), 0);
    EXPECT_EQ(store.addObject(second), 1);
    EXPECT_EQ(store.getObject(0), first);
    EXPECT_EQ(store.getObject(1), second);
    for (int32_t id : {-1, 2, 1000})
        EXPECT_EQ(store.getObject(id), nullptr) << id;
    store.removeObject(0);
    deleteNeuronData(first);
    EXPECT_EQ(store.getObject(0), nullptr);
    store.removeObject(0); // absent: nothing happens
    EXPECT_EQ(store.m_objects.size(), 1u);
}

TEST(ObjectManager, MinusOneIsNeverStored)
{
    struct MinusOne {
        int32_t nextId() { return -1; }
    };
    ObjectManager<NeuronData, MinusOne> store;
    NeuronData neuron;
    EXPECT_EQ(store.addObject(&neuron), -1);
    EXPECT_TRUE(store.m_objects.empty());
}

TEST(LoadNeuronFile, ReadsByContent)
{
    Store store;
    int32_t id = loadNeuronFile(store, (dataFolder + "small_neuron.swc").c_str());
    if (!hasBuiltInContentTest(FormatSWC) || !hasBuiltInImport(FormatSWC))
        GTEST_SKIP() << "SWC has no reader in this build yet";
    ASSERT_EQ(id, 0);
    EXPECT_EQ(lastImportFormat, FormatSWC);
    NeuronData* neuron = store.getObject(id);
    ASSERT_NE(neuron, nullptr);
    EXPECT_EQ(neuron->model.m_somas.size(), 1u);
    EXPECT_EQ(neuron->model.m_dendrites.size(), 1u);
    EXPECT_EQ(neuron->model.m_axons.size(), 1u);
}

TEST(LoadNeuronFile, NothingLoadsFromWhatIsNoNeuronFile)
{
    TemporaryFolder folder;
    std::string directory = folder / "folder.swc";
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    std::string fifo = folder / "fifo.swc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing file", folder / "missing.swc"},
        {"empty path", ""},
        {"a directory", directory},
        {"a fifo (must not block)", fifo},
        {"text no content test accepts", dataFolder + "plain_note.txt"},
        {"binary noise", dataFolder + "binary_noise.bin"},
    };
    Store store;
    for (const Case& c : cases) {
        EXPECT_EQ(loadNeuronFile(store, c.path.c_str()), -1) << c.name;
        EXPECT_TRUE(store.m_objects.empty()) << c.name;
    }
    // A recognition that failed took no id.
    EXPECT_EQ(store.m_idGenerator.m_nNextId, 0);
}

TEST(LoadNeuronFile, IdsAreNeverReused)
{
    if (!hasBuiltInContentTest(FormatSWC) || !hasBuiltInImport(FormatSWC))
        GTEST_SKIP() << "SWC has no reader in this build yet";
    Store store;
    std::string path = dataFolder + "small_neuron.swc";
    int32_t first = loadNeuronFile(store, path.c_str());
    ASSERT_EQ(first, 0);
    // Closed in between, as the frame does.
    deleteNeuronData(store.getObject(first));
    store.removeObject(first);
    EXPECT_EQ(loadNeuronFile(store, (dataFolder + "plain_note.txt").c_str()), -1);
    EXPECT_EQ(loadNeuronFile(store, path.c_str()), 1);
    EXPECT_EQ(store.m_objects.size(), 1u);
}

TEST(LoadNeuronFile, EmptyFileIsTakenForSWC)
{
    TemporaryFolder folder;
    std::string empty = folder / "empty";
    std::ofstream(empty).close();
    EXPECT_EQ(detectFormat("", 0), hasBuiltInContentTest(FormatSWC) ? FormatSWC : -1);
    Store store;
    int32_t id = loadNeuronFile(store, empty.c_str());
    if (id >= 0) {
        EXPECT_EQ(lastImportFormat, FormatSWC);
        EXPECT_TRUE(store.getObject(id)->model.m_somas.empty());
    }
}

TEST(LoadNeuronFile, GlobalStoreAndComponentRows)
{
    if (!hasBuiltInContentTest(FormatSWC) || !hasBuiltInImport(FormatSWC))
        GTEST_SKIP() << "SWC has no reader in this build yet";
    int32_t id = loadNeuronFile((dataFolder + "small_neuron.swc").c_str());
    ASSERT_GE(id, 0);
    ASSERT_NE(findNeuronModel(id), nullptr);
    buildComponentDisplayList(id);
    ASSERT_EQ(componentDisplayList().size(), 3u);
    EXPECT_EQ(componentDisplayList()[0].type, ComponentSoma);
    EXPECT_EQ(componentDisplayList()[1].type, ComponentDendrite);
    EXPECT_EQ(componentDisplayList()[2].type, ComponentAxon);
    deleteNeuronData(viewerData.dataManager.getObject(id));
    viewerData.dataManager.removeObject(id);
    EXPECT_EQ(findNeuronModel(id), nullptr);
    componentDisplayList().clear();
}

// Every corpus file lands in the format its folder names, once that format reads;
// until then it must fail cleanly rather than land elsewhere. The test prints, per
// folder, what loads today.
TEST(LoadNeuronFile, CorpusLandsInTheFormatsItsFoldersName)
{
    struct Folder {
        const char* name;
        int32_t format;
    } folders[] = {
        {"amiramesh", FormatAmiraMesh}, {"asc", FormatNeurolucidaASC}, {"genesis", FormatGenesis},
        {"hoc", FormatNeuronHOC},       {"neurolucida_xml", FormatNeurolucidaXML},
        {"neuroml", FormatNeuroML},     {"swc", FormatSWC},
    };
    if (listFolder(corpusFolder).empty())
        GTEST_SKIP() << "no corpus at " << corpusFolder;

    std::ostringstream summary;
    for (const Folder& folder : folders) {
        std::vector<std::string> files = listFolder(corpusFolder + folder.name);
        bool formatReads = hasBuiltInContentTest(folder.format) &&
                           (hasBuiltInImport(folder.format) || hasBuiltInImportFromFile(folder.format));
        int loaded = 0;
        for (const std::string& file : files) {
            std::string path = corpusFolder + folder.name + "/" + file;
            Store store;
            int32_t id = loadNeuronFile(store, path.c_str());
            if (id >= 0) {
                ++loaded;
                EXPECT_EQ(lastImportFormat, folder.format)
                    << path << " was read as " << getBuiltInFormatName(lastImportFormat).toString().c_str();
            } else if (formatReads) {
                ADD_FAILURE() << path << " did not load as " << getBuiltInFormatName(folder.format).toString().c_str();
            }
        }
        summary << "  " << folder.name << " (" << getBuiltInFormatName(folder.format).toString().c_str() << "): "
                << loaded << " of " << files.size() << " files load"
                << (formatReads ? "" : "; the format does not answer yet, the others fail cleanly") << "\n";
    }
    std::cout << "Corpus import by content:\n" << summary.str();
    RecordProperty("corpus", summary.str());
}
