/*
 * Checks how the install base folder is found from the program's path, then checks that the build
 * tree is laid out so start-up finds every built-in format. The base is the folder holding the
 * last path element named "bin" in any letter case, not counting the program's own name. Without
 * such a folder, the base is the program's own folder. A relative or empty path gives an empty
 * base. The layout test needs Data/MorphologyFormats and PlugIns/MorphologyFormats beside bin,
 * then reads the registry singleton that setUpFormatHandlers fills.
 */
#include "viewer/core/FormatFolders.h"

#include "registry/FormatTable.h"
#include "registry/MorphologyFormatRegistry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>

using namespace quillmere;

// The last "bin" wins: "/a/bin/b/bin/c/prog" cuts at the second "bin" and keeps "/a/bin/b/".
TEST(BaseDirectory, FoldersBesideTheLastBinFolder)
{
    struct Case {
        const char* executable;
        const char* base;
    } cases[] = {
        {"/opt/quillmere/bin/quillmere", "/opt/quillmere/"},
        {"/opt/Tools/Bin/x/prog", "/opt/Tools/"},
        {"/opt/Tools/BIN/x/prog", "/opt/Tools/"},
        {"/usr/local/bin/quillmere", "/usr/local/"},
        {"/bin/quillmere", "/"},
        {"/a/bin/b/bin/c/prog", "/a/bin/b/"},
        // Never part of a name: the folder must be called "bin".
        {"/opt/cabinet/quillmere", "/opt/cabinet/"},
        {"/home/robin/apps/quillmere", "/home/robin/apps/"},
        {"/opt/bin.d/quillmere", "/opt/bin.d/"},
        {"/opt/binaries/quillmere", "/opt/binaries/"},
        // The program's own name is no folder.
        {"/opt/quillmere/bin", "/opt/quillmere/"},
        {"/opt/tools/bin/bin", "/opt/tools/"},
        {"/quillmere", "/"},
        // Never relative to the current directory.
        {"quillmere", ""},
        {"bin/quillmere", ""},
        {"./bin/quillmere", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(baseDirectoryFromExecutablePath(c.executable).c_str(), c.base) << c.executable;
}

TEST(BaseDirectory, RunningProgramHasAnAbsolutePath)
{
    String path = executablePath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(path[0], '/');
    EXPECT_FALSE(baseDirectoryFromExecutablePath(path).isEmpty());
}

// The build tree is laid out as an installation: bin/quillmere beside
// Data/MorphologyFormats/ (one description per built-in format) and PlugIns/.
TEST(BuildTreeLayout, StartUpFindsEveryBuiltInFormat)
{
    std::string binary = QUILLMERE_BINARY_DIR;
    std::string descriptions = binary + "/Data/MorphologyFormats/";
    struct stat status;
    // status is reused by the next stat, so the S_ISDIR check below is about the plug-in folder,
    // not the descriptions folder.
    ASSERT_EQ(::stat(descriptions.c_str(), &status), 0) << descriptions;
    ASSERT_EQ(::stat((binary + "/PlugIns/MorphologyFormats").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        std::string name = getBuiltInFormatName(index).toString().c_str();
        EXPECT_EQ(::stat((descriptions + name + ".nmf").c_str(), &status), 0) << name;
    }

    // A program path inside bin makes the build directory the base, where Data and PlugIns lie.
    setUpFormatHandlers((binary + "/bin/quillmere").c_str());
    MorphologyFormatRegistry* registry = MorphologyFormatRegistry::instance;
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->m_formatDetails.size(), size_t(builtInFormatCount));
    EXPECT_EQ(registry->m_handlers.size(), size_t(builtInFormatCount));
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        // Built-in handlers are registered as "BuiltIn " followed by the format name, e.g.
        // "BuiltIn SWC".
        String handlerName("BuiltIn ");
        handlerName.append(getBuiltInFormatName(index));
        MorphologyFormatHandler* handler = registry->findHandler(handlerName);
        ASSERT_NE(handler, nullptr) << handlerName.c_str();
        EXPECT_EQ(handler->canExport(), hasBuiltInExport(index)) << handlerName.c_str();
    }
    // The plug-in folder exists but holds no handler, so every handler counted above is built in.
    EXPECT_EQ(registry->m_plugInHandlers.size(), 0u);
}
