// The in-process reader (the fuzz target's road) and the import through the helper
// program read the same trees and say the same things.
#include "helpers/imaris/ImarisSceneReader.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/ImarisHDF.h"

#include "support/ImarisScene.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

class ImarisSceneReaderTest : public FolderTest {
protected:
    ImarisSceneReaderTest() : FolderTest("imaris_reader") {}
};

// The trees of a model, as bytes.
std::string treesOf(const MorphologyData& model)
{
    return packImarisReply(true, {}, model);
}

} // namespace

TEST_F(ImarisSceneReaderTest, BothRoadsReadTheSame)
{
    ImarisFilament spined;
    spined.segments = {{0, 1}, {1, 2}, {1, 3}, {3, 4}};
    spined.vertices = {{0, 0, 0, 2, 0}, {1, 0, 0, 2, 1}, {2, 1, 0, 1, 0}, {2, -1, 0, 1, 1}, {3, -1, 1, 1, 0}};
    spined.unit = "mm";
    writeImarisScene(m_dir + "/generated.ims", {spined, spined});
    const std::vector<std::string> files = {
        m_dir + "/generated.ims",
        std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris/fork_and_spine.ims",
        std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris/two_time_points_in_mm.ims",
        std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris/chunked_compressed.ims",
        std::string(QUILLMERE_TEST_DATA_DIR) + "/imaris/compact_vertices_without_storage.ims",
        m_dir + "/missing.ims",
    };
    for (const std::string& file : files) {
        CapturingSink inProcessSink;
        MorphologyData inProcess;
        const bool readInProcess = readImarisScene(file.c_str(), inProcess);
        const std::vector<std::string> inProcessMessages = inProcessSink.m_messages;

        CapturingSink helperSink;
        MorphologyData throughHelper;
        ImportOptions options;
        const bool readThroughHelper = importImarisHDFFromFile(file.c_str(), throughHelper, &options);
        EXPECT_EQ(readThroughHelper, readInProcess) << file;
        // A name that does not open is refused before the helper starts, in other words.
        if (file.find("missing") == std::string::npos) {
            EXPECT_EQ(helperSink.m_messages, inProcessMessages) << file;
        }
        EXPECT_EQ(treesOf(throughHelper), treesOf(inProcess)) << file;
        EXPECT_EQ(readThroughHelper, !inProcess.m_dendrites.empty()) << file;
    }
    // No filter code is loaded from outside while reading.
    unsigned int pluginState = 1;
    H5PLget_loading_state(&pluginState);
    EXPECT_EQ(pluginState, 0u);
}
