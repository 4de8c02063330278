#include "viewer/core/MorphologyDataManager.h"

#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/Scan.h"
#include "registry/FormatTable.h"
#include "viewer/core/ComponentDisplayList.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

const std::string dataFolder = std::string(QUILLMERE_TEST_DATA_DIR) + "/viewer/";
const std::string corpusFolder = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";

// A store whose entries are freed when the test ends.
struct Store : MorphologyDataManager {
    ~Store() override
    {
        for (auto& entry : m_objects)
            deleteNeuronData(entry.second);
    }
};

// Writes the bytes to a file of the folder and loads it into the store.
int32_t loadWritten(const TemporaryFolder& folder, const std::string& bytes, Store& store, String& why)
{
    const std::string path = folder / "neuron.swc";
    writeFile(path, bytes);
    return loadNeuronFile(store, path.c_str(), why);
}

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

// Claims more bytes than it delivers, as a file that shrinks while it is read does.
class ShortInput : public Input {
public:
    ShortInput(int32_t claimed, int32_t delivered) : m_nClaimed(claimed), m_nDelivered(delivered) {}
    int32_t bytesRemaining() override { return m_bFailed ? 0 : m_nClaimed; }
    int32_t read(void* buffer, int32_t count) override
    {
        int32_t given = std::min(count, m_nDelivered);
        std::memset(buffer, '1', size_t(given));
        if (given < count)
            m_bFailed = true;
        return given;
    }

private:
    int32_t m_nClaimed;
    int32_t m_nDelivered;
};

TEST(ReadWholeInput, ShortReadIsAFailure)
{
    struct Case {
        int32_t claimed, delivered;
        bool ok;
    } cases[] = {{100, 100, true}, {100, 50, false}, {100, 0, false}, {0, 0, true}};
    for (const Case& c : cases) {
        ShortInput input(c.claimed, c.delivered);
        std::vector<char> bytes;
        EXPECT_EQ(readWholeInput(input, bytes), c.ok) << c.claimed << " " << c.delivered;
        if (c.ok) {
            EXPECT_EQ(bytes.size(), size_t(c.claimed));
        }
    }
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
    // Sparse: over 2 GiB without using the disk; it must be refused before any allocation.
    std::string huge = folder / "huge.swc";
    std::ofstream(huge).close();
    ASSERT_EQ(::truncate(huge.c_str(), (off_t(1) << 31) + 16), 0);
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing file", folder / "missing.swc"},
        {"empty path", ""},
        {"a directory", directory},
        {"a fifo (must not block)", fifo},
        {"a file over 2 GiB", huge},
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

TEST(LoadNeuronFile, ImportThatFailsAfterRecognitionUsesUpAnId)
{
    std::string path = dataFolder + "truncated_contour.asc";
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int32_t format = detectFormat(bytes.data(), bytes.size());
    if (format < 0)
        GTEST_SKIP() << "no format recognises the truncated Neurolucida file yet";
    Store store;
    EXPECT_EQ(loadNeuronFile(store, path.c_str()), -1);
    EXPECT_TRUE(store.m_objects.empty());
    EXPECT_EQ(store.m_idGenerator.m_nNextId, 1);
}

// A file of nothing but white space is refused before any content test (so it takes
// no id), and one that imports but holds no soma, tree, marker or spine is refused
// after it; each says why, the latter with the reader's import warnings.
TEST(LoadNeuronFile, EmptyFilesAndFilesWithoutANeuronAreRefusedWithTheirReason)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason; // the first line: the reader's warnings may follow
        bool takesAnId;
    };
    const Case cases[] = {
        {"no bytes", "", emptyFileText, false},
        {"white space", " \t\r\n\n  \f\v", emptyFileText, false},
        // A sparse file reads as NULs, which every reader takes as line ends.
        {"NUL bytes", std::string(4096, '\0') + "\n ", emptyFileText, false},
        {"tissue contours, no soma", readFile(dataFolder + "tissue_contours_only.xml"), noNeuronText, true},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        Store store;
        String why;
        EXPECT_EQ(loadWritten(folder, c.bytes, store, why), -1) << c.name;
        const std::string text(why.data(), size_t(why.length()));
        EXPECT_EQ(text.substr(0, text.find('\n')), c.reason) << c.name;
        EXPECT_TRUE(store.m_objects.empty()) << c.name;
        EXPECT_EQ(store.m_idGenerator.m_nNextId, c.takesAnId ? 1 : 0) << c.name;
    }
}

// NUL is a line end: an SWC file whose lines end in NUL, or one padded with NUL bytes
// after its text, loads as the same neuron.
TEST(LoadNeuronFile, SWCWithNulLineEndsOrPaddingLoads)
{
    const std::string plain = readFile(dataFolder + "small_neuron.swc");
    std::string nulEnded = plain;
    std::replace(nulEnded.begin(), nulEnded.end(), '\n', '\0');
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"plain", plain},
        {"lines ended by NUL", nulEnded},
        {"NUL padding", plain + std::string(64 * 1024, '\0')},
        {"NUL padding past the window", plain + std::string(size_t(contentWindowBytes) + 1000, '\0')},
    };
    TemporaryFolder folder;
    std::string plainShape;
    for (const Case& c : cases) {
        Store store;
        String why;
        const int32_t id = loadWritten(folder, c.bytes, store, why);
        ASSERT_GE(id, 0) << c.name << ": " << why.c_str();
        EXPECT_EQ(lastImportFormat, FormatSWC) << c.name;
        const MorphologyData& model = store.getObject(id)->model;
        EXPECT_EQ(model.m_somas.size(), 1u) << c.name;
        if (plainShape.empty())
            plainShape = treeShape(model);
        EXPECT_EQ(treeShape(model), plainShape) << c.name;
        EXPECT_DOUBLE_EQ(neuriteLength(model), 10 + std::hypot(10.0, 5.0) * 2 + 10) << c.name;
    }
}

namespace {

// Opens "counting:" names as files and counts the bytes read from them.
class CountingSource : public InputSource {
public:
    CountingSource() : InputSource("counting", true) {}

    Input* open(StringView name) override
    {
        // The name goes to the registry again, this source first: it refuses it there.
        if (m_bOpening)
            return nullptr;
        m_bOpening = true;
        Input* file = Input::open(name);
        m_bOpening = false;
        return file ? new Counted(file, m_nRead) : nullptr;
    }
    String describe() override { return String("counting"); }

    int64_t m_nRead = 0;

private:
    bool m_bOpening = false;

    class Counted : public Input {
    public:
        Counted(Input* file, int64_t& read) : m_file(file), m_nRead(read) {}
        int32_t read(void* buffer, int32_t count) override
        {
            const int32_t delivered = m_file->read(buffer, count);
            m_nRead += delivered;
            m_bFailed = m_file->m_bFailed;
            return delivered;
        }
        int32_t Seek(int32_t offset, int32_t whence) override { return m_file->Seek(offset, whence); }
        int32_t bytesRemaining() override { return m_file->bytesRemaining(); }

    private:
        std::unique_ptr<Input> m_file;
        int64_t& m_nRead;
    };
};

} // namespace

// The load reads what the content tests look at first, and the rest only once a format
// has answered: a sparse file of 2 GiB - 1 bytes is refused after its first 4 MiB (the
// time it takes is measured in bench/detection_bench), while a file a format claims is
// read whole.
TEST(LoadNeuronFile, ReadsTheRestOnlyOnceAFormatAnswered)
{
    TemporaryFolder folder;
    const std::string sparse = folder / "sparse.swc";
    std::ofstream(sparse).close();
    ASSERT_EQ(::truncate(sparse.c_str(), off_t((int64_t(1) << 31) - 1)), 0);
    std::string longNeuron = readFile(dataFolder + "small_neuron.swc");
    longNeuron.append(size_t(contentWindowBytes), '\n');
    longNeuron += "# the end\n";
    const std::string longPath = folder / "long.swc";
    writeFile(longPath, longNeuron);

    CountingSource counting;
    Store store;
    String why;
    EXPECT_EQ(loadNeuronFile(store, ("counting:" + sparse).c_str(), why), -1);
    EXPECT_EQ(std::string(why.c_str()), std::string(noFormatRecognisesText) + ": its first 4 MiB hold no line of text");
    EXPECT_LE(counting.m_nRead, int64_t(contentWindowBytes) + 1);

    counting.m_nRead = 0;
    EXPECT_GE(loadNeuronFile(store, ("counting:" + longPath).c_str(), why), 0) << why.c_str();
    EXPECT_EQ(counting.m_nRead, int64_t(longNeuron.size()));
}

// An Imaris file is recognised by its window and read by its reader, which opens it by
// name: the load reads nothing more of it.
TEST(LoadNeuronFile, ImarisFilesAreReadByTheirReader)
{
    const std::string path = std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris/fork_and_spine.ims";
    Store store;
    String why;
    const int32_t id = loadNeuronFile(store, path.c_str(), why);
    ASSERT_GE(id, 0) << why.c_str();
    EXPECT_EQ(lastImportFormat, FormatImarisHDF);
    EXPECT_FALSE(store.getObject(id)->model.m_dendrites.empty());
}

// A file of a kind the engine knows but does not read says why after the viewer's text.
TEST(LoadNeuronFile, RefusedFilesOfKnownKindsSayWhy)
{
    const std::string data = std::string(QUILLMERE_TEST_DATA_DIR) + "/";
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {data + "swc/child_before_parent.swc", ": it is an SWC file that lists a child before its parent"},
        {data + "amiramesh/binary_skeleton_graph.am",
         ": it is a binary AmiraMesh file (only ASCII AmiraMesh files are read)"},
        {data + "hoc/import3d_sections.hoc", ": it is a NEURON hoc script of a layout this program does not read "
                                            "(only the layouts it writes itself are read back)"},
        {dataFolder + "plain_note.txt", ""},
    };
    for (const Case& c : cases) {
        Store store;
        String why;
        EXPECT_EQ(loadNeuronFile(store, c.path.c_str(), why), -1) << c.path;
        EXPECT_EQ(std::string(why.c_str()), noFormatRecognisesText + c.reason) << c.path;
    }
}

TEST(LoadNeuronFile, NoNeuronTextGivesTheReadersWarningsOnceEach)
{
    const std::vector<String> messages = {"Import warning: contour without a soma name", "Import failure: not this",
                                          "Import warning: contour without a soma name", "Import warning: other"};
    const String text = noNeuronFailureText(messages);
    EXPECT_EQ(std::string(text.data(), size_t(text.length())),
              std::string(noNeuronText) + "\nImport warning: contour without a soma name (2 times)\n"
                                          "Import warning: other");
    EXPECT_EQ(std::string(noNeuronFailureText({}).data()), noNeuronText);
}

TEST(HoldsNeuron, AnySomaTreeMarkerOrSpineIsANeuron)
{
    MorphologyData nothing;
    nothing.addDendrite(); // a tree still being made, without a root
    EXPECT_FALSE(holdsNeuron(nothing));
    MorphologyData soma;
    soma.appendSoma();
    MorphologyData tree;
    BranchData root;
    root.m_samples.push_back(Sample{0, 0, 0, 1});
    tree.addAxon()->setRoot(root);
    MorphologyData marker;
    marker.addGlobalMarker("dot", Marker{1, 2, 3, 1, 0});
    MorphologyData spine;
    spine.addGlobalSpine(Spine{1, 2, 3, 1, 0, 0});
    for (const MorphologyData* model : {&soma, &tree, &marker, &spine})
        EXPECT_TRUE(holdsNeuron(*model));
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

// Every corpus file lands in the format its folder names, except the few that no
// format may claim (binary AmiraMesh, polar GENESIS, general hoc programs, NeuroML 2),
// which must fail cleanly. The test prints, per folder, what loads.
TEST(LoadNeuronFile, CorpusLandsInTheFormatsItsFoldersName)
{
    struct Folder {
        const char* name;
        int32_t format;
    } folders[] = {
        {"amiramesh", FormatAmiraMesh},
        {"asc", FormatNeurolucidaASC},
        {"douglas", FormatDouglas3D},
        {"eutectics", FormatEutectics},
        {"genesis", FormatGenesis},
        {"hoc", FormatNeuronHOC},
        {"neurolucida_classic", FormatNeurolucidaASCClassic},
        {"neurolucida_xml", FormatNeurolucidaXML},
        {"neuroml", FormatNeuroML},
        {"swc", FormatSWC},
    };
    std::set<std::string> refused;
    {
        std::istringstream lines(readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/corpus_refused.txt"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#')
                refused.insert(line);
        }
    }
    ASSERT_FALSE(refused.empty());
    if (listFolder(corpusFolder).empty())
        GTEST_SKIP() << "no corpus at " << corpusFolder;

    std::ostringstream summary;
    for (const Folder& folder : folders) {
        std::vector<std::string> files = listFolder(corpusFolder + folder.name);
        bool formatReads = hasBuiltInContentTest(folder.format) &&
                           (hasBuiltInImport(folder.format) || hasBuiltInImportFromFile(folder.format));
        int loaded = 0;
        std::string failedNames;
        for (const std::string& file : files) {
            const std::string relative = std::string(folder.name) + "/" + file;
            const std::string path = corpusFolder + relative;
            const bool mustRefuse = refused.count(relative) != 0;
            Store store;
            int32_t id = loadNeuronFile(store, path.c_str());
            if (id >= 0) {
                ++loaded;
                EXPECT_FALSE(mustRefuse) << path << " must not load";
                EXPECT_EQ(lastImportFormat, folder.format)
                    << path << " was read as " << getBuiltInFormatName(lastImportFormat).toString().c_str();
            } else {
                failedNames += (failedNames.empty() ? "" : ", ") + file;
                if (formatReads && !mustRefuse)
                    ADD_FAILURE() << path << " did not load as "
                                  << getBuiltInFormatName(folder.format).toString().c_str();
            }
        }
        summary << "  " << folder.name << " (" << getBuiltInFormatName(folder.format).toString().c_str() << "): "
                << loaded << " of " << files.size() << " files load"
                << (formatReads ? "" : " (the format does not answer yet)")
                << (failedNames.empty() ? "" : "; not loaded: " + failedNames) << "\n";
    }
    std::cout << "Corpus import by content:\n" << summary.str();
    RecordProperty("corpus", summary.str());
}
