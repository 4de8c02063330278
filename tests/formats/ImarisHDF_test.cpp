#include "formats/ImarisHDF.h"

#include "core/model/MorphologyData.h"
#include "registry/FormatTable.h"

#include "support/ImarisScene.h"
#include "support/TestSupport.h"
#include "support/TreeShape.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

class ImarisHDFTest : public FolderTest {
protected:
    ImarisHDFTest() : FolderTest("imaris") {}

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // Imports into a model that already holds one dendrite, to show what a failure leaves.
    bool import(const std::string& file, MorphologyData& model)
    {
        ImportOptions options;
        return importImarisHDFFromFile(file.c_str(), model, &options);
    }
};

std::array<float, 5> vertex(float x, float y, float z = 0, float diameter = 1, float spine = 0)
{
    return {x, y, z, diameter, spine};
}

ImarisFilament chain(std::vector<std::array<uint64_t, 2>> segments, uint64_t vertexCount)
{
    ImarisFilament filament;
    filament.segments = std::move(segments);
    for (uint64_t v = 0; v < vertexCount; ++v)
        filament.vertices.push_back(vertex(float(v), 0, 0, 1));
    return filament;
}

const char* const testSceneName = "scene.ims";

// A further name for an object of the file: a hard link, as HDF5 allows any number of.
void linkAgain(const H5::Group& group, const std::string& name, const std::string& newName)
{
    H5Lcreate_hard(group.getId(), name.c_str(), group.getId(), newName.c_str(), H5P_DEFAULT, H5P_DEFAULT);
}

// The scene file with one filament whose Graphs group the function fills.
void writeSceneWithGraphs(const std::string& file, const std::function<void(H5::Group&)>& fillGraphs)
{
    H5::H5File h5(file, H5F_ACC_TRUNC);
    H5::Group content = h5.createGroup("Scene").createGroup("Content");
    writeIntAttribute(content, "NumberOfFilaments", 1);
    H5::Group graphs = content.createGroup("Filaments0").createGroup("Graphs");
    fillGraphs(graphs);
}

const ImarisFilament threeEdges = chain({{0, 1}, {1, 2}, {2, 3}}, 4);

} // namespace

TEST_F(ImarisHDFTest, ContentTestLooksAtTheSignature)
{
    writeImarisScene(path(testSceneName), {threeEdges});
    const std::string bytes = readFile(path(testSceneName));
    EXPECT_EQ(validateText(validateImarisHDF, bytes), 3);
    EXPECT_EQ(claimingFormats(bytes), std::vector<int32_t>{FormatImarisHDF});
    EXPECT_EQ(validateText(validateImarisHDF, bytes.substr(0, 7)), 0);
    EXPECT_EQ(validateText(validateImarisHDF, "\x89HDF\r\n\x1a"), 0);
    EXPECT_EQ(validateText(validateImarisHDF, "1 1 0 0 0 1 -1\n"), 0);
}

TEST_F(ImarisHDFTest, EdgesBecomeBranches)
{
    struct Case {
        const char* name;
        ImarisFilament filament;
        const char* shape;
    };
    const Case cases[] = {
        {"a chain", threeEdges, "(4)"},
        {"a fork", chain({{0, 1}, {1, 2}, {1, 3}}, 4), "(2(2)(2))"},
        // A root vertex with two edges starts two trees at the same point.
        {"two edges from the root", chain({{0, 1}, {0, 2}, {2, 3}}, 4), "(2)(3)"},
    };
    for (const Case& c : cases) {
        writeImarisScene(path(testSceneName), {c.filament});
        MorphologyData model;
        ASSERT_TRUE(import(path(testSceneName), model)) << c.name;
        EXPECT_TRUE(model.m_somas.empty()) << c.name;
        EXPECT_TRUE(model.m_axons.empty()) << c.name;
        EXPECT_EQ(treesShape(model.m_dendrites), c.shape) << c.name;
    }
    MorphologyData model;
    writeImarisScene(path(testSceneName), {threeEdges});
    ASSERT_TRUE(import(path(testSceneName), model));
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 1, 2, 3}));
}

// Vertex numbers count from the first row of their own time point.
TEST_F(ImarisHDFTest, SeveralFilamentsAndTimePoints)
{
    ImarisFilament timed;
    timed.segments = {{0, 1}, {1, 2}, {0, 1}};
    timed.vertices = {vertex(0, 0), vertex(1, 0), vertex(2, 0), vertex(10, 5), vertex(11, 5)};
    timed.times = {{0, 3, 2, 1}, {1, 2, 1, 1}};
    ImarisFilament second = chain({{0, 1}}, 2);
    second.vertices = {vertex(-1, -1, 0, 3), vertex(-2, -2, 0, 2, 1)};
    writeImarisScene(path(testSceneName), {timed, second});

    MorphologyData model;
    ASSERT_TRUE(import(path(testSceneName), model));
    ASSERT_EQ(model.m_dendrites.size(), 3u);
    auto tree = model.m_dendrites.begin();
    EXPECT_EQ(xsOf(tree->m_pRoot), (std::vector<float>{0, 1, 2}));
    ++tree;
    EXPECT_EQ(xsOf(tree->m_pRoot), (std::vector<float>{10, 11}));
    EXPECT_EQ(ysOf(tree->m_pRoot), (std::vector<float>{5, 5}));
    ++tree;
    EXPECT_EQ(xsOf(tree->m_pRoot), (std::vector<float>{-1, -2}));
    // The spine marker of vertex 1 puts a spine on that vertex.
    ASSERT_EQ(tree->m_pRoot->m_spines.size(), 1u);
    EXPECT_EQ(tree->m_pRoot->m_spines[0].x, -2.0f);
    EXPECT_EQ(tree->m_pRoot->m_spines[0].shape, 4);
    EXPECT_EQ(tree->m_pRoot->m_spines[0].sampleIndex, 1u);
}

TEST_F(ImarisHDFTest, Units)
{
    struct Case {
        const char* unit;
        bool asCharacters;
        float scale;
        bool warns;
    };
    const Case cases[] = {
        {"um", false, 1, false},   {"um", true, 1, false},    {"mm", false, 1000, false},
        {"m", false, 1000000, false}, {"nm", false, 1, true}, {"", false, 1, true},
    };
    for (const Case& c : cases) {
        {
            H5::H5File h5(path(testSceneName), H5F_ACC_TRUNC);
            H5::Group content = h5.createGroup("Scene").createGroup("Content");
            writeIntAttribute(content, "NumberOfFilaments", 1);
            H5::Group graphs = content.createGroup("Filaments0").createGroup("Graphs");
            writeStringAttribute(graphs, "Unit", c.unit, c.asCharacters);
            ImarisFilament filament = chain({{0, 1}}, 2);
            filament.vertices[1] = vertex(2, 3, 4, 0.5f);
            writeFilamentDatasets(graphs, filament);
        }
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(import(path(testSceneName), model)) << c.unit;
        const Sample end = model.m_dendrites.front().m_pRoot->m_samples.back();
        EXPECT_FLOAT_EQ(end.x, 2 * c.scale) << c.unit;
        EXPECT_FLOAT_EQ(end.z, 4 * c.scale) << c.unit;
        EXPECT_FLOAT_EQ(end.diameter, 0.5f * c.scale) << c.unit;
        EXPECT_EQ(sink.has("Import warning: Graphs:Unit: unknown unit.. assuming um!!"), c.warns) << c.unit;
    }
}

// A gap in the filament numbering keeps the filaments before it and says so.
TEST_F(ImarisHDFTest, GapInTheFilamentNumbering)
{
    writeImarisScene(path(testSceneName), {threeEdges}, 3);
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(import(path(testSceneName), model));
    EXPECT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_TRUE(sink.has("Import warning: The Imaris scene names 3 filaments, but Filaments1 is missing: 1 "
                         "filaments were read."));
}

// A file can reach one filament, or its graph, by many names: each is read once, so a
// small file cannot make the reader build the same trees again and again.
TEST_F(ImarisHDFTest, FilamentsReachedAgainAreReadOnce)
{
    {
        writeImarisScene(path(testSceneName), {threeEdges}, 8);
        H5::H5File h5(path(testSceneName), H5F_ACC_RDWR);
        H5::Group content = h5.openGroup("Scene/Content");
        for (int k = 1; k < 8; ++k)
            linkAgain(content, "Filaments0", "Filaments" + std::to_string(k));
    }
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(import(path(testSceneName), model));
    EXPECT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(sink.count("is a filament read already: it is read once."), 7u);
    EXPECT_TRUE(sink.has("Import warning: Filaments7 is a filament read already: it is read once."));

    {
        writeImarisScene(path(testSceneName), {threeEdges, threeEdges});
        H5::H5File h5(path(testSceneName), H5F_ACC_RDWR);
        H5::Group content = h5.openGroup("Scene/Content");
        H5Ldelete(content.getId(), "Filaments1/Graphs", H5P_DEFAULT);
        H5Lcreate_hard(content.getId(), "Filaments0/Graphs", content.getId(), "Filaments1/Graphs", H5P_DEFAULT,
                       H5P_DEFAULT);
    }
    CapturingSink sharedGraph;
    MorphologyData once;
    ASSERT_TRUE(import(path(testSceneName), once));
    EXPECT_EQ(once.m_dendrites.size(), 1u);
    EXPECT_TRUE(sharedGraph.has("Import warning: Filaments1 is a filament read already: it is read once."));
}

// NaN and infinity in the vertex rows take the values of the vertex before them, with
// one warning.
TEST_F(ImarisHDFTest, NonFiniteVertexValues)
{
    ImarisFilament filament = threeEdges;
    filament.vertices[1][0] = std::numeric_limits<float>::quiet_NaN();
    filament.vertices[2][3] = std::numeric_limits<float>::infinity();
    writeImarisScene(path(testSceneName), {filament});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(import(path(testSceneName), model));
    EXPECT_TRUE(sink.has("Import warning: Values that are not finite numbers (NaN or infinity) took the value of the "
                         "sample before them: 2."));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 0, 2, 3}));
}

// Every failure answers false with a message and leaves the model as it was.
TEST_F(ImarisHDFTest, FailuresLeaveTheModel)
{
    auto other = [this]() { return path("other.ims"); };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"not an HDF5 file", [](const std::string& file) { writeFile(file, "1 1 0 0 0 1 -1\n"); },
         "Import failure: Not HDF5 file"},
        {"HDF5 without a scene",
         [](const std::string& file) { H5::H5File(file, H5F_ACC_TRUNC).createGroup("Data"); },
         "Import failure: No Scene/Content/Filament data... the file holds no Imaris scene."},
        {"no filaments", [](const std::string& file) { writeImarisScene(file, {}); },
         "Import failure: The Imaris scene holds no filaments."},
        {"count without its filament", [](const std::string& file) { writeImarisScene(file, {}, 2); },
         "Import failure: The Imaris scene holds no filaments."},
        {"filaments without edges", [](const std::string& file) { writeImarisScene(file, {chain({}, 2)}); },
         "Import failure: The Imaris scene's filaments hold no edges."},
        {"no filament count",
         [](const std::string& file) { H5::H5File(file, H5F_ACC_TRUNC).createGroup("Scene").createGroup("Content"); },
         "Import failure: H5::AttributeIException: "},
        {"filament count of three values",
         [](const std::string& file) {
             H5::H5File h5(file, H5F_ACC_TRUNC);
             H5::Group content = h5.createGroup("Scene").createGroup("Content");
             hsize_t three = 3;
             const int32_t values[3] = {1, 1, 1};
             content.createAttribute("NumberOfFilaments", H5::PredType::STD_I32LE, H5::DataSpace(1, &three))
                 .write(H5::PredType::NATIVE_INT32, values);
         },
         "Import failure: Content:NumberOfFilaments does not hold one number."},
        {"no unit",
         [](const std::string& file) {
             writeSceneWithGraphs(file, [](H5::Group& graphs) { writeFilamentDatasets(graphs, threeEdges); });
         },
         "Import failure: H5::AttributeIException: "},
        {"segments of three values",
         [](const std::string& file) {
             writeSceneWithGraphs(file, [](H5::Group& graphs) {
                 writeStringAttribute(graphs, "Unit", "um");
                 writeRows(graphs, "Segments", H5::PredType::STD_U64LE, H5::PredType::NATIVE_UINT64,
                           std::vector<uint64_t>{0, 1, 0}, 3);
             });
         },
         "Import failure: DATASET: 'Segments' elements per sample is not '2'"},
        {"vertices of rank 1",
         [](const std::string& file) {
             writeSceneWithGraphs(file, [](H5::Group& graphs) {
                 writeStringAttribute(graphs, "Unit", "um");
                 hsize_t count = 10;
                 graphs.createDataSet("Vertices", H5::PredType::IEEE_F32LE, H5::DataSpace(1, &count));
             });
         },
         "Import failure: DATASET: 'Vertices' does not have rank '2'"},
        {"time rows of three values",
         [](const std::string& file) {
             writeSceneWithGraphs(file, [](H5::Group& graphs) {
                 writeStringAttribute(graphs, "Unit", "um");
                 writeRows(graphs, "TimesNVerticesNEdgesRoots", H5::PredType::STD_U64LE, H5::PredType::NATIVE_UINT64,
                           std::vector<uint64_t>{0, 1, 0}, 3);
             });
         },
         "Import failure: DATASET: 'TimesNVerticesNEdgesRoots' elements per sample is not '4'"},
        {"more edges counted than stored",
         [](const std::string& file) {
             ImarisFilament filament = threeEdges;
             filament.times = {{0, 4, 1000000, 1}};
             writeImarisScene(file, {filament});
         },
         "Import failure: Filaments0: time point 0 counts more edges or vertices than 'Segments' and 'Vertices' hold."},
        {"more vertices counted than stored",
         [](const std::string& file) {
             ImarisFilament filament = threeEdges;
             filament.times = {{0, 3, 1, 1}, {1, 2, 1, 1}};
             writeImarisScene(file, {filament});
         },
         "Import failure: Filaments0: time point 1 counts more edges or vertices than 'Segments' and 'Vertices' hold."},
        {"edge to a vertex beyond its rows",
         [](const std::string& file) { writeImarisScene(file, {chain({{0, 1}, {1, 7}}, 4)}); },
         "Import failure: Edge 1 names vertex 7, beyond the rows of 'Vertices' of its time point."},
        {"edge to a vertex of the next time point",
         [](const std::string& file) {
             ImarisFilament filament = chain({{0, 1}, {0, 2}}, 4);
             filament.times = {{0, 2, 2, 1}, {1, 2, 0, 1}};
             writeImarisScene(file, {filament});
         },
         "Import failure: Edge 1 names vertex 2, beyond the rows of 'Vertices' of its time point."},
        {"current less than parent", [](const std::string& file) { writeImarisScene(file, {chain({{0, 1}, {5, 3}}, 6)}); },
         "Import failure: Problem with connectivity assumptions: current less than parent"},
        // A huge extent in a tiny file: refused before anything is allocated.
        {"huge extent",
         [](const std::string& file) {
             writeSceneWithGraphs(file, [](H5::Group& graphs) {
                 writeStringAttribute(graphs, "Unit", "um");
                 hsize_t dimensions[2] = {hsize_t(1) << 40, 5};
                 hsize_t chunk[2] = {1024, 5};
                 H5::DSetCreatPropList creation;
                 creation.setChunk(2, chunk);
                 graphs.createDataSet("Vertices", H5::PredType::IEEE_F32LE, H5::DataSpace(2, dimensions), creation);
             });
         },
         "Import failure: DATASET: 'Vertices' has 1099511627776 rows, more than 4194304 can be read."},
        // A dataset reached again gives no rows the second time.
        {"vertices shared with an earlier filament",
         [](const std::string& file) {
             writeImarisScene(file, {threeEdges, threeEdges});
             H5::H5File h5(file, H5F_ACC_RDWR);
             H5::Group content = h5.openGroup("Scene/Content");
             H5Ldelete(content.getId(), "Filaments1/Graphs/Vertices", H5P_DEFAULT);
             H5Lcreate_hard(content.getId(), "Filaments0/Graphs/Vertices", content.getId(),
                            "Filaments1/Graphs/Vertices", H5P_DEFAULT, H5P_DEFAULT);
         },
         "Import failure: Filaments1: time point 0 counts more edges or vertices than 'Segments' and 'Vertices' hold."},
        // Compressed or never written data lets a small file hold many rows: the rows
        // of all datasets together are capped.
        {"more rows in all than a scene may hold",
         [](const std::string& file) {
             H5::H5File h5(file, H5F_ACC_TRUNC);
             H5::Group content = h5.createGroup("Scene").createGroup("Content");
             writeIntAttribute(content, "NumberOfFilaments", 3);
             for (int k = 0; k < 3; ++k) {
                 H5::Group graphs = content.createGroup("Filaments" + std::to_string(k)).createGroup("Graphs");
                 writeStringAttribute(graphs, "Unit", "um");
                 hsize_t dimensions[2] = {3000000, 5};
                 hsize_t chunk[2] = {65536, 5};
                 H5::DSetCreatPropList creation;
                 creation.setChunk(2, chunk);
                 graphs.createDataSet("Vertices", H5::PredType::IEEE_F32LE, H5::DataSpace(2, dimensions), creation);
             }
         },
         "Import failure: DATASET: 'Vertices' has 3000000 rows, more than the 2388608 left of the 8388608 that can "
         "be read from one scene."},
        // Nothing outside the chosen file is read, even where the other file is a valid scene.
        {"scene linked from another file",
         [other](const std::string& file) {
             writeImarisScene(other(), {threeEdges});
             H5::H5File h5(file, H5F_ACC_TRUNC);
             H5Lcreate_external(other().c_str(), "/Scene", h5.getId(), "Scene", H5P_DEFAULT, H5P_DEFAULT);
         },
         "Import failure: 'Scene' links to another place; only the chosen file is read."},
        {"segments linked from another file",
         [other](const std::string& file) {
             writeImarisScene(other(), {threeEdges});
             writeSceneWithGraphs(file, [other](H5::Group& graphs) {
                 writeStringAttribute(graphs, "Unit", "um");
                 H5Lcreate_external(other().c_str(), "/Scene/Content/Filaments0/Graphs/Segments", graphs.getId(),
                                    "Segments", H5P_DEFAULT, H5P_DEFAULT);
             });
         },
         "Import failure: DATASET: 'Segments' links to another place; only the chosen file is read."},
        {"segments stored in a raw file",
         [other](const std::string& file) {
             writeFile(other(), std::string(32, '\0'));
             writeSceneWithGraphs(file, [other](H5::Group& graphs) {
                 writeStringAttribute(graphs, "Unit", "um");
                 hsize_t dimensions[2] = {2, 2};
                 H5::DSetCreatPropList creation;
                 H5Pset_external(creation.getId(), other().c_str(), 0, 32);
                 graphs.createDataSet("Segments", H5::PredType::STD_U64LE, H5::DataSpace(2, dimensions), creation);
             });
         },
         "Import failure: DATASET: 'Segments' keeps its data in other files; only the chosen file is read."},
        {"virtual vertices",
         [other](const std::string& file) {
             writeImarisScene(other(), {threeEdges});
             writeSceneWithGraphs(file, [other](H5::Group& graphs) {
                 writeStringAttribute(graphs, "Unit", "um");
                 hsize_t dimensions[2] = {4, 5};
                 H5::DataSpace space(2, dimensions);
                 H5::DSetCreatPropList creation;
                 H5Pset_virtual(creation.getId(), space.getId(), other().c_str(),
                                "/Scene/Content/Filaments0/Graphs/Vertices", space.getId());
                 graphs.createDataSet("Vertices", H5::PredType::IEEE_F32LE, space, creation);
             });
         },
         "Import failure: DATASET: 'Vertices' maps other datasets; only the chosen file is read."},
    };
    for (const Case& c : cases) {
        const std::string file = path(testSceneName);
        c.write(file);
        CapturingSink sink;
        MorphologyData model;
        model.addDendrite()->setRoot(branchOf({point(9, 9, 9, 9)}));
        EXPECT_FALSE(import(file, model)) << c.name;
        EXPECT_TRUE(sink.hasPrefix(c.message)) << c.name << ": " << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
        ASSERT_EQ(model.m_dendrites.size(), 1u) << c.name;
        EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{9})) << c.name;
    }
}

// Damaged files: cut short anywhere, garbage after the signature, flipped bytes. They
// fail, never crash.
TEST_F(ImarisHDFTest, MalformedFilesFail)
{
    writeImarisScene(path(testSceneName), {threeEdges, chain({{0, 1}, {1, 2}}, 3)});
    const std::string whole = readFile(path(testSceneName));
    ASSERT_GT(whole.size(), 1000u);
    std::vector<std::string> damaged;
    for (size_t size = 8; size < whole.size(); size += 37)
        damaged.push_back(whole.substr(0, size));
    std::string garbage = whole.substr(0, 8);
    uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245u + 12345u;
        garbage.push_back(char(state >> 24));
    }
    damaged.push_back(garbage);
    // Flipped bytes in the middle of the file.
    for (size_t at : {whole.size() / 4, whole.size() / 3, whole.size() / 2}) {
        std::string flipped = whole;
        for (size_t i = at; i < at + 64 && i < flipped.size(); ++i)
            flipped[i] = char(~flipped[i]);
        damaged.push_back(flipped);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string file = path("damaged.ims");
        writeFile(file, damaged[i]);
        CapturingSink sink;
        MorphologyData model;
        const bool result = import(file, model);
        EXPECT_TRUE(result || sink.hasPrefix("Import failure: ")) << i;
    }
}

// A damaged layout message: 'Vertices' says it is compact but stores none of its 25
// values, and the library would copy them from a buffer it never allocated.
TEST_F(ImarisHDFTest, DatasetStoringLessThanItsRowsFails)
{
    const std::string file = std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris/compact_vertices_without_storage.ims";
    CapturingSink sink;
    MorphologyData model;
    EXPECT_FALSE(import(file, model));
    EXPECT_TRUE(sink.mentions("Import failure: DATASET: 'Vertices' stores fewer bytes than its 5 rows need."));
    EXPECT_TRUE(model.m_dendrites.empty());
}

// A damaged chunk index says the chunks of 'Segments' store about 4 GB in a file of
// 16 KB: the library would allocate that much to read them.
TEST_F(ImarisHDFTest, DatasetStoringMoreThanTheFileFails)
{
    const std::string file = std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris/chunk_stored_beyond_the_file.ims";
    CapturingSink sink;
    MorphologyData model;
    EXPECT_FALSE(import(file, model));
    EXPECT_TRUE(sink.mentions("Import failure: DATASET: 'Segments' claims to store 4160749736 bytes, more than the "
                              "file's 16136."))
        << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    EXPECT_TRUE(model.m_dendrites.empty());
}

// The library reads past its own buffer on this file's damaged attribute message: the
// sanitizers stop the process that does so, a plain build reads on. The reading runs
// in a child process, so either way this process goes on, and a failed import leaves
// the model as it was.
TEST_F(ImarisHDFTest, FileThatDamagesTheLibraryCostsOnlyTheImport)
{
    const std::string file = std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris/attribute_read_past_its_buffer.ims";
    CapturingSink sink;
    MorphologyData model;
    model.addDendrite()->setRoot(BranchData());
    if (import(file, model)) {
        EXPECT_EQ(model.m_dendrites.size(), 3u);
    } else {
        EXPECT_TRUE(sink.has("Import failure: The HDF5 library stopped while reading the file: it is damaged."));
        EXPECT_EQ(model.m_dendrites.size(), 1u);
    }
}

namespace {

// The helper settings of one test, restored when it ends.
class HelperSettings {
public:
    ~HelperSettings()
    {
        setImarisHelperPath(nullptr);
        setImarisReadDeadline(0);
        setImarisWaitHandler(nullptr);
        ::unsetenv(imarisHelperVariable);
        ::unsetenv("QUILLMERE_TEST_IMARIS_HELPER");
    }
};

std::string standIn(const char* name)
{
    return std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris_helpers/" + name;
}

size_t openDescriptorCount()
{
    size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return count;
}

// True when this process has no child left, running or unreaped.
bool noChildLeft()
{
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

} // namespace

// The engine's own helper is found beside the tests, in the build tree's
// libexec/quillmere/ as an installed program finds it beside its bin/.
TEST_F(ImarisHDFTest, HelperIsFoundBesideTheProgram)
{
    HelperSettings settings;
    const std::string expected = std::string(QUILLMERE_BINARY_DIR) + "/libexec/quillmere/quillmere-imaris-reader";
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(expected.c_str(), resolved), nullptr);
    EXPECT_EQ(std::string(findImarisHelper().c_str()), resolved);
    setImarisHelperPath(standIn("other_program.sh").c_str());
    EXPECT_EQ(std::string(findImarisHelper().c_str()), standIn("other_program.sh"));
    setImarisHelperPath(nullptr);
    ::setenv(imarisHelperVariable, standIn("killed_by_signal.sh").c_str(), 1);
    EXPECT_EQ(std::string(findImarisHelper().c_str()), standIn("killed_by_signal.sh"));
}

// Whatever the helper does, the import says what happened, leaves the model as it
// was, and leaves neither a process nor a descriptor behind.
TEST_F(ImarisHDFTest, HelperFailuresSayWhatHappened)
{
    writeImarisScene(path(testSceneName), {threeEdges});
    // A program that anyone may change, or that lies in a folder where anyone may put
    // another in its place, is not run with the caller's rights.
    const std::string writableByAll = path("writable_by_all.sh");
    writeFile(writableByAll, "#!/bin/sh\nexit 0\n", 0755);
    ASSERT_EQ(::chmod(writableByAll.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(path("open_folder").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path("open_folder").c_str(), 0777), 0);
    const std::string inOpenFolder = path("open_folder/helper.sh");
    writeFile(inOpenFolder, "#!/bin/sh\nexit 0\n", 0755);
    // How a helper ends is said as it is: its status, or the signal.
    auto endingWith = [this](const char* name, const char* body) {
        writeFile(path(name), std::string("#!/bin/sh\n") + body + "\n", 0755);
        return path(name);
    };
    struct Case {
        std::string helper;
        bool byVariable;
        std::string message;
    };
    const Case cases[] = {
        {standIn("killed_by_signal.sh"), false, "Import failure: The Imaris reading program was killed by signal 11"},
        {standIn("announces_huge_reply.sh"), false,
         "Import failure: The Imaris reading program's reply is too large: 9223372036854775807 bytes, more than the "},
        {standIn("reply_goes_on.sh"), false,
         "Import failure: The Imaris reading program's reply is too large: it goes on past the 0 bytes it announced."},
        {standIn("other_program.sh"), false, "Import failure: The Imaris reading program "},
        {standIn("exits_without_reply.sh"), false,
         "Import failure: The HDF5 library stopped while reading the file: it is damaged."},
        {endingWith("exits_3.sh", "exit 3"), false,
         "Import failure: The Imaris reading program ended with status 3 without an answer."},
        {endingWith("exits_1_in_its_reply.sh", "printf QMIR; exit 1"), false,
         "Import failure: The Imaris reading program ended with status 1 before its answer was complete."},
        {endingWith("exits_4_after_its_reply.sh",
                    "printf 'QMIR\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000'; exit 4"),
         false, "Import failure: The Imaris reading program ended with status 4 after its answer: an answer that ends "
                "so is not taken."},
        {endingWith("terminated.sh", "kill -TERM $$"), false,
         "Import failure: The Imaris reading program was killed by signal 15 (Terminated)."},
        {endingWith("killed.sh", "kill -KILL $$"), false,
         "Import failure: The Imaris reading program was killed by signal 9 (Killed)."},
        {standIn("ends_silently.sh"), false, "Import failure: The Imaris reading program ended without an answer."},
        {standIn("program_missing.sh"), false,
         "Import failure: The Imaris reading program " + standIn("program_missing.sh") +
             " could not be started: it ended with status 127 before it had read anything (a shared library it "
             "needs may be missing)."},
        {QUILLMERE_HELPER_NEEDING_ABSENT_LIBRARY, false,
         std::string("Import failure: The Imaris reading program ") + QUILLMERE_HELPER_NEEDING_ABSENT_LIBRARY +
             " could not be started: it ended with status 127"},
        {standIn("interpreter_missing.sh"), false,
         "Import failure: The Imaris reading program at " + standIn("interpreter_missing.sh") +
             " is not run: the interpreter it names, /nonexistent/interpreter, was not found or is not executable."},
        // Whole in its head, cut short in its messages.
        {endingWith("reply_cut_inside.sh",
                    "printf 'QMIR\\001\\000\\000\\000\\001\\000\\000\\000\\000\\000\\000\\000\\001'"),
         false,
         "Import failure: The reply of the Imaris reading program could not be read: its contents do not follow the "
         "layout of this engine's helper."},
        {"/nonexistent/quillmere-imaris-reader", false,
         "Import failure: The Imaris reading program was not found at /nonexistent/quillmere-imaris-reader."},
        {"/nonexistent/by-variable", true,
         "Import failure: The Imaris reading program was not found at /nonexistent/by-variable."},
        // Not a program at all.
        {path(testSceneName), false, "Import failure: The Imaris reading program was not found at "},
        {writableByAll, false,
         "Import failure: The Imaris reading program at " + writableByAll + " is not run: " + writableByAll +
             " is writable by group or others."},
        {writableByAll, true,
         "Import failure: The Imaris reading program at " + writableByAll + " is not run: " + writableByAll +
             " is writable by group or others."},
        {inOpenFolder, true,
         "Import failure: The Imaris reading program at " + inOpenFolder + " is not run: the folder " +
             path("open_folder") + " is writable by group or others and not sticky."},
        {"tests/data/imaris_helpers/ends_silently.sh", true,
         "Import failure: The Imaris reading program named in QUILLMERE_IMARIS_HELPER is not run: "
         "tests/data/imaris_helpers/ends_silently.sh is not an absolute path."},
    };
    const size_t descriptors = openDescriptorCount();
    for (const Case& c : cases) {
        HelperSettings settings;
        if (c.byVariable)
            ::setenv(imarisHelperVariable, c.helper.c_str(), 1);
        else
            setImarisHelperPath(c.helper.c_str());
        CapturingSink sink;
        MorphologyData model;
        model.addDendrite()->setRoot(branchOf({point(9, 9, 9, 9)}));
        EXPECT_FALSE(import(path(testSceneName), model)) << c.helper;
        EXPECT_TRUE(sink.hasPrefix(c.message)) << c.helper << ": "
                                               << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
        EXPECT_EQ(sink.m_messages.size(), 1u) << c.helper;
        ASSERT_EQ(model.m_dendrites.size(), 1u) << c.helper;
        EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{9})) << c.helper;
        EXPECT_TRUE(noChildLeft()) << c.helper;
        EXPECT_EQ(openDescriptorCount(), descriptors) << c.helper;
    }
    // The helper of another program answers as such.
    HelperSettings settings;
    setImarisHelperPath(standIn("other_program.sh").c_str());
    CapturingSink sink;
    MorphologyData model;
    EXPECT_FALSE(import(path(testSceneName), model));
    EXPECT_TRUE(sink.mentions("does not answer as this engine's own does: it is another program, or of another "
                              "version."));
    // The same program, no longer writable by all, is run.
    ASSERT_EQ(::chmod(writableByAll.c_str(), 0755), 0);
    setImarisHelperPath(writableByAll.c_str());
    CapturingSink trusted;
    EXPECT_FALSE(import(path(testSceneName), model));
    EXPECT_TRUE(trusted.has("Import failure: The Imaris reading program ended without an answer."))
        << (trusted.m_messages.empty() ? "" : trusted.m_messages[0]);
}

namespace {

// The size of this process's address space in bytes.
uint64_t addressSpaceBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

} // namespace

// A helper that announces 900 MiB and sends four bytes costs the engine about what it
// sent, not what it announced: the reply is taken as it comes. The wait is then
// cancelled: the import fails at once, long before the deadline, saying so.
TEST_F(ImarisHDFTest, ReplyIsTakenAsItComesAndTheWaitCanBeCancelled)
{
    writeImarisScene(path(testSceneName), {threeEdges});
    HelperSettings settings;
    setImarisHelperPath(standIn("announces_large_reply_then_stops.sh").c_str());
    setImarisReadDeadline(60000);
    const uint64_t before = addressSpaceBytes();
    uint64_t largest = before;
    int turns = 0;
    setImarisWaitHandler([&]() {
        largest = std::max(largest, addressSpaceBytes());
        return ++turns < 5;
    });
    const size_t descriptors = openDescriptorCount();
    CapturingSink sink;
    MorphologyData model;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(import(path(testSceneName), model));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(sink.has("Import failure: The Imaris import was cancelled: the reading program was stopped before "
                         "it had finished."))
        << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    EXPECT_EQ(turns, 5);
    EXPECT_LT(largest - before, uint64_t(64) << 20);
    EXPECT_TRUE(model.m_dendrites.empty());
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

// A helper that stops (SIGSTOP) never answers: with a short deadline the import fails
// "timed out", the importing thread gets its turns to keep a program's windows drawn
// all the while, and the stopped helper is killed and reaped.
TEST_F(ImarisHDFTest, StoppedHelperTimesOut)
{
    writeImarisScene(path(testSceneName), {threeEdges});
    HelperSettings settings;
    ::setenv("QUILLMERE_TEST_IMARIS_HELPER", findImarisHelper().c_str(), 1);
    setImarisHelperPath(standIn("stops_itself.sh").c_str());
    setImarisReadDeadline(800);
    int turns = 0;
    setImarisWaitHandler([&turns]() {
        ++turns;
        return true;
    });
    const size_t descriptors = openDescriptorCount();
    CapturingSink sink;
    MorphologyData model;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(import(path(testSceneName), model));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(sink.has("Import failure: The Imaris reading program timed out: it had not read the file within "
                         "800 ms and was stopped."))
        << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    EXPECT_GE(waited, std::chrono::milliseconds(800));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_GE(turns, 5);
    EXPECT_TRUE(model.m_dendrites.empty());
    EXPECT_TRUE(noChildLeft());
    EXPECT_EQ(openDescriptorCount(), descriptors);

    // The handler may cancel the wait itself.
    setImarisWaitHandler([]() { return false; });
    CapturingSink stopped;
    EXPECT_FALSE(import(path(testSceneName), model));
    EXPECT_TRUE(stopped.has("Import failure: The Imaris import was cancelled: the reading program was stopped before "
                            "it had finished."));
    EXPECT_TRUE(noChildLeft());
}

// The helper gets the pipe and nothing else of the caller's descriptors, even those
// the caller did not mark close-on-exec.
TEST_F(ImarisHDFTest, HelperGetsOnlyItsPipe)
{
    writeImarisScene(path(testSceneName), {threeEdges});
    HelperSettings settings;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::dup2(ends[0], 50), 50);
    setImarisHelperPath(standIn("sees_descriptor_50.sh").c_str());
    CapturingSink sink;
    MorphologyData model;
    EXPECT_FALSE(import(path(testSceneName), model));
    EXPECT_TRUE(sink.has("Import failure: The Imaris reading program ended with status 1 without an answer."))
        << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    ::close(50);
    ::close(ends[0]);
    ::close(ends[1]);
}

// The file name reaches the helper as it is: no shell reads it, and the helper takes
// no options.
TEST_F(ImarisHDFTest, FileNamesAreTakenAsTheyAre)
{
    for (const char* name : {"-h", "--help; touch pwned", "$(touch pwned) `x` 'q\" *.ims", " spaced name "}) {
        writeImarisScene(path(name), {threeEdges});
        MorphologyData model;
        ASSERT_TRUE(import(path(name), model)) << name;
        EXPECT_EQ(treesShape(model.m_dendrites), "(4)") << name;
    }
    EXPECT_FALSE(std::ifstream(path("pwned")).good());
    EXPECT_FALSE(std::ifstream("pwned").good());
}

namespace {

// A stand-in helper that leaves a mark when it runs, and ends well without a reply.
std::string markingHelper(const std::string& mark)
{
    return "#!/bin/sh\n: > '" + mark + "'\n";
}

std::string linkTarget(const std::string& link)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

} // namespace

// Whoever may change a folder or link on the helper's path may choose the program run
// on the caller's file: every folder of the named path and of the path its links lead
// to must be one that only root or the user may change. A sticky folder (as /tmp)
// lets no one rename another's entry. A helper refused never runs.
TEST_F(ImarisHDFTest, EveryFolderAndLinkOnTheHelpersPathIsChecked)
{
    const std::string mark = path("helper_ran");
    // A file that is an HDF5 file to the content test and a shell script to /bin/sh.
    const std::string scene = path("scene_and_script.ims");
    writeFile(scene, std::string("\x89HDF\r\n\x1a\n", 8) + "\n: > '" + mark + "'\n");
    auto folder = [this](const char* name, mode_t mode) {
        ::mkdir(path(name).c_str(), 0700);
        ::chmod(path(name).c_str(), mode);
        return path(name);
    };
    auto helperIn = [&](const std::string& where) {
        writeFile(where + "/helper.sh", markingHelper(mark), 0755);
        return where + "/helper.sh";
    };
    auto link = [](const std::string& target, const std::string& at) {
        EXPECT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
        return at;
    };
    const std::string open = folder("open", 0777);
    const std::string sticky = folder("sticky", 01777);
    const std::string groupWritable = folder("group_writable", 0775);
    ::mkdir((groupWritable + "/inner").c_str(), 0755);
    const std::string trusted = folder("trusted", 0755);
    const std::string trustedHelper = helperIn(trusted);
    const std::string notRun = "Import failure: The Imaris reading program at ";
    const std::string noAnswer = "Import failure: The Imaris reading program ended without an answer.";
    struct Case {
        const char* name;
        std::string helper;
        std::string message;
        bool runs;
    };
    std::vector<Case> cases = {
        {"a link to /bin/sh in a folder anyone may write", link("/bin/sh", open + "/helper"),
         notRun + open + "/helper is not run: the folder " + open + " is writable by group or others and not sticky.",
         false},
        {"a helper under a group-writable parent", helperIn(groupWritable + "/inner"),
         notRun + groupWritable + "/inner/helper.sh is not run: the folder " + groupWritable +
             " is writable by group or others and not sticky.",
         false},
        {"a trusted link to a helper in a folder anyone may write", link(helperIn(open), trusted + "/to_open"),
         notRun + trusted + "/to_open is not run: the folder " + open + " is writable by group or others and not "
                                                                        "sticky.",
         false},
        {"a link whose own target path passes a folder anyone may write",
         link("../open/../trusted/helper.sh", trusted + "/through_open"),
         notRun + trusted + "/through_open is not run: the folder " + open +
             " is writable by group or others and not sticky.",
         false},
        {"a script whose interpreter is reached through a folder anyone may write",
         [&]() {
             link("/bin/sh", open + "/sh");
             writeFile(trusted + "/by_open_sh.sh", "#!" + open + "/sh\n: > '" + mark + "'\n", 0755);
             return trusted + "/by_open_sh.sh";
         }(),
         notRun + trusted + "/by_open_sh.sh is not run: the interpreter it names, " + open +
             "/sh, is not trusted: the folder " + open + " is writable by group or others and not sticky.",
         false},
        // Whoever creates it in time would have it run.
        {"a script whose interpreter does not exist yet in a sticky folder anyone may write",
         [&]() {
             writeFile(trusted + "/by_absent.sh", "#!" + sticky + "/interpreter\n: > '" + mark + "'\n", 0755);
             return trusted + "/by_absent.sh";
         }(),
         notRun + trusted + "/by_absent.sh is not run: the interpreter it names, " + sticky +
             "/interpreter, was not found or is not executable.",
         false},
        {"a helper in a sticky folder anyone may write", helperIn(sticky), noAnswer, true},
        {"a link in a sticky folder to a trusted helper", link(trustedHelper, sticky + "/link"), noAnswer, true},
        {"a trusted helper", trustedHelper, noAnswer, true},
        {"a relative link beside the helper", link("helper.sh", trusted + "/beside"), noAnswer, true},
        {"a link that leads to itself", link("itself", trusted + "/itself"),
         "Import failure: The Imaris reading program was not found at " + trusted + "/itself.", false},
        // Installed under /usr, reached through /bin (a link to usr/bin where /usr is merged).
        {"a system program", "/bin/true", noAnswer, false},
    };
    // The owner of a link in a sticky folder may put another in its place. Only root
    // may make an entry that another user owns.
    const std::string foreign = link(trustedHelper, sticky + "/foreign_link");
    if (::geteuid() == 0 && ::lchown(foreign.c_str(), 65534, 65534) == 0)
        cases.push_back({"a link another user owns in a sticky folder", foreign,
                         notRun + foreign + " is not run: " + foreign +
                             " is owned by user 65534, neither root nor the current user.",
                         false});
    for (const Case& c : cases) {
        HelperSettings settings;
        setImarisHelperPath(c.helper.c_str());
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(import(scene, model)) << c.name;
        EXPECT_TRUE(sink.has(c.message)) << c.name << ": " << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
        EXPECT_EQ(::access(mark.c_str(), F_OK) == 0, c.runs) << c.name;
        ::unlink(mark.c_str());
        EXPECT_TRUE(noChildLeft()) << c.name;
    }
    EXPECT_EQ(linkTarget(open + "/helper"), "/bin/sh");
}

// The file checked is the file run: a folder of the path exchanged with another while
// imports go on never gets the refused program run, whichever moment the exchange
// falls on.
TEST_F(ImarisHDFTest, FolderExchangedDuringTheCheckNeverRunsTheRefusedHelper)
{
    writeImarisScene(path(testSceneName), {threeEdges});
    const std::string mark = path("refused_helper_ran");
    const std::string place = path("place");
    ASSERT_EQ(::mkdir(place.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((place + "/cur").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((place + "/alt").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((place + "/alt").c_str(), 0777), 0);
    writeFile(place + "/cur/helper.sh", "#!/bin/sh\nexit 0\n", 0755);
    writeFile(place + "/alt/helper.sh", markingHelper(mark), 0755);
    if (::renameat2(AT_FDCWD, (place + "/cur").c_str(), AT_FDCWD, (place + "/alt").c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this file system does not exchange names: " << std::strerror(errno);

    HelperSettings settings;
    setImarisHelperPath((place + "/cur/helper.sh").c_str());
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread exchanger([&]() {
        while (!stop) {
            ::renameat2(AT_FDCWD, (place + "/cur").c_str(), AT_FDCWD, (place + "/alt").c_str(), RENAME_EXCHANGE);
            ++exchanges;
        }
    });
    while (exchanges < 100)
        std::this_thread::yield();
    // Until each folder was met many times: the exchange then fell between many checks
    // and runs. A refusal costs far less than a run, so on a loaded machine runs come
    // rarely: the bound is a count of imports, high enough for both.
    const int enough = 20;
    int imports = 0;
    int ran = 0;
    int refused = 0;
    for (; imports < 200000 && (ran < enough || refused < enough); ++imports) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(import(path(testSceneName), model));
        ran += sink.has("Import failure: The Imaris reading program ended without an answer.") ? 1 : 0;
        refused += sink.mentions(" is writable by group or others") ? 1 : 0;
    }
    stop = true;
    exchanger.join();
    EXPECT_EQ(::access(mark.c_str(), F_OK), -1) << "the refused helper ran";
    EXPECT_EQ(ran + refused, imports);
    EXPECT_GE(ran, enough);
    EXPECT_GE(refused, enough);
    EXPECT_TRUE(noChildLeft());
}

namespace {

// Whether the process has ended (gone, or a zombie left to its new parent to reap);
// looked at until it has, for at most a few seconds, as a killed process ends at once.
bool processEnds(pid_t pid)
{
    for (int look = 0; look < 500; ++look) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (!stat.good() || text.empty() || close == std::string::npos ||
            text.compare(close + 1, 3, " Z ") == 0 || text.compare(close + 1, 3, " X ") == 0)
            return true;
        ::usleep(10000);
    }
    return false;
}

} // namespace

// A helper that leaves a process holding its reply pipe open: the helper's complete
// reply is the answer once it has ended, and nothing it started outlives the import,
// whether it answers or the wait is cancelled, and in a host that ignores SIGCHLD too
// (the system then reaps the helper, and only its group is left to kill).
TEST_F(ImarisHDFTest, WhatTheHelperStartedEndsWithTheImport)
{
    writeImarisScene(path(testSceneName), {threeEdges});
    HelperSettings settings;
    ::setenv("QUILLMERE_TEST_IMARIS_HELPER", findImarisHelper().c_str(), 1);
    const std::string child = path("child_pid");
    struct Case {
        const char* name;
        const char* then;
        bool cancelled;
        bool ignoresChildSignals;
    };
    const Case cases[] = {
        {"a helper that answers", "exec \"$QUILLMERE_TEST_IMARIS_HELPER\" \"$@\"", false, false},
        {"a helper that stops before it answers", "kill -STOP $$", true, false},
        {"a helper that answers, SIGCHLD ignored", "exec \"$QUILLMERE_TEST_IMARIS_HELPER\" \"$@\"", false, true},
        {"a helper that stops before it answers, SIGCHLD ignored", "kill -STOP $$", true, true},
    };
    for (const Case& c : cases) {
        if (c.ignoresChildSignals)
            ::signal(SIGCHLD, SIG_IGN);
        const std::string wrapper = path("leaves_a_child.sh");
        writeFile(wrapper, "#!/bin/sh\nsleep 600 &\necho $! > '" + child + "'\n" + c.then + "\n", 0755);
        setImarisHelperPath(wrapper.c_str());
        // The whole deadline is what the import took when it waited for the pipe's end.
        setImarisReadDeadline(30000);
        int turns = 0;
        setImarisWaitHandler([&]() { return !c.cancelled || ++turns < 3; });
        CapturingSink sink;
        MorphologyData model;
        EXPECT_EQ(import(path(testSceneName), model), !c.cancelled) << c.name;
        ::signal(SIGCHLD, SIG_DFL);
        if (c.cancelled)
            EXPECT_TRUE(sink.has("Import failure: The Imaris import was cancelled: the reading program was stopped "
                                 "before it had finished."))
                << c.name << ": " << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
        else
            EXPECT_EQ(treesShape(model.m_dendrites), "(4)") << c.name << ": "
                                                            << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
        const pid_t sleeper = pid_t(std::atoi(readFile(child).c_str()));
        ASSERT_GT(sleeper, 0) << c.name;
        const bool ended = processEnds(sleeper);
        EXPECT_TRUE(ended) << c.name;
        // A failure leaves nothing that holds the test's standard error.
        if (!ended)
            ::kill(sleeper, SIGKILL);
        EXPECT_TRUE(noChildLeft()) << c.name;
        ::unlink(child.c_str());
    }
}
