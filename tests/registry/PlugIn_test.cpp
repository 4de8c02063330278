// Loads real plug-in libraries built with the tests: they are placed with
// description files under a temporary base folder laid out like an installation.

#include "registry/MorphologyFormatRegistry.h"

#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "registry/PlugIn.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

#if defined(QUILLMERE_TEST_PLUGIN) && defined(QUILLMERE_TEST_CLASH_PLUGIN) && \
    defined(QUILLMERE_TEST_OTHERTYPE_PLUGIN) && defined(QUILLMERE_TEST_MARKING_PLUGIN)
// The four test plug-in paths come from the build; when all are defined the tests run, and the
// library copies below use them.
#define HAVE_TEST_PLUGINS 1
#else
#define HAVE_TEST_PLUGINS 0
// Empty paths keep the file compiling; SetUp then skips every PlugInBase test before any of them
// is used.
#define QUILLMERE_TEST_PLUGIN ""
#define QUILLMERE_TEST_CLASH_PLUGIN ""
#define QUILLMERE_TEST_OTHERTYPE_PLUGIN ""
#define QUILLMERE_TEST_MARKING_PLUGIN ""
#endif

namespace {

// The inner scope closes both streams, so the copy is flushed before chmod. The mode is set after
// creation so the umask cannot narrow it, which the 0775 and 0757 cases need.
void copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    {
        std::ifstream source(from, std::ios::binary);
        std::ofstream target(to, std::ios::binary);
        target << source.rdbuf();
    }
    ::chmod(to.c_str(), mode);
}

// The smallest description: a morphologyFormat element holding only a name. "PlugTest" and "SWC"
// here are what the lookups "PlugIn PlugTest" and "BuiltIn SWC" expect to find.
std::string description(const std::string& name)
{
    return "<morphologyFormat>\n  <name>" + name + "</name>\n</morphologyFormat>\n";
}

// base/bin/, base/Data/MorphologyFormats/ and base/PlugIns/MorphologyFormats/.
class PlugInBase : public ::testing::Test {
protected:
    // Each test gets a fresh base folder, so libraries and links left by one test never reach
    // another.
    void SetUp() override
    {
        if (!HAVE_TEST_PLUGINS)
            GTEST_SKIP() << "the test plug-ins were not built";
        // Under the build tree rather than /tmp, which may forbid mapping code.
        std::string parent = std::string(QUILLMERE_BINARY_DIR) + "/tests/plugin_bases/";
        ::mkdir(parent.c_str(), 0755);
        std::string pattern = parent + "base_XXXXXX";
        // mkdtemp rewrites the six X's in place, so the pattern is copied into a writable,
        // NUL-terminated buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        m_base = std::string(name.data()) + "/";
        // Parents come before their children because mkdir makes one level. chmod restores 0755
        // against the umask, since a group-writable folder on the way would refuse every library.
        for (const char* folder : {"bin", "Data", "Data/MorphologyFormats", "PlugIns", "PlugIns/MorphologyFormats"}) {
            std::string path = m_base + folder;
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
            ::chmod(path.c_str(), 0755);
        }
        m_descriptions = m_base + "Data/MorphologyFormats/";
        m_plugIns = m_base + "PlugIns/MorphologyFormats/";
        // Both formats are described by default; a test that wants a format undescribed unlinks
        // its file.
        writeFile(m_descriptions + "PlugTest.nmf", description("PlugTest"));
        writeFile(m_descriptions + "SWC.nmf", description("SWC"));
    }
    // m_base stays empty when SetUp skipped or failed before mkdtemp, and then nothing is removed.
    void TearDown() override
    {
        if (!m_base.empty())
            std::system(("rm -rf '" + m_base + "'").c_str());
    }

    // Each path ends with "/", so file names are appended directly.
    std::string m_base;
    std::string m_descriptions;
    std::string m_plugIns;
};

} // namespace

// A described plug-in is registered as the very handler object the plug-in list holds. Its details
// come from the library: a format id hashed from "plugtest" and version 1.x.3.
TEST_F(PlugInBase, PlugInForADescribedFormatIsRegistered)
{
    copyFile(QUILLMERE_TEST_PLUGIN, m_plugIns + "libplugtest.so", 0755);
    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.load(m_base.c_str());

    ASSERT_EQ(registry.m_plugInHandlers.size(), 1u);
    MorphologyFormatHandler* handler = registry.findHandler("PlugIn PlugTest");
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler, registry.m_plugInHandlers.m_handlers[0]);
    EXPECT_EQ(handler->getDetails().getType(), PlugIn);
    EXPECT_EQ(handler->getDetails().getFormatId(), StringView("plugtest").hash());
    EXPECT_EQ(handler->getDetails().getVersion().major, 1);
    EXPECT_EQ(handler->getDetails().getVersion().patch, 3);
    const PlugInDetails& library = registry.m_plugInHandlers.m_handlers[0]->m_pPlugIn->getDetails();
    EXPECT_STREQ(library.m_sName.c_str(), "PlugTest plug-in");
    EXPECT_TRUE(library.getType().equals("Morphology3D"));

    // Its operations reach the library.
    EXPECT_TRUE(handler->canImport());
    // sizeof counts the closing NUL, so the length passed is 14, the visible characters.
    const char file[] = "PLUGTEST 1 2 3";
    InputMem input(file, int32_t(sizeof file - 1), false);
    // The library's validate scores this text 3. The stream is rewound after it because validate
    // has read from it.
    EXPECT_EQ(handler->validate(input), 3);
    input.Seek(0, 0);
    MorphologyData model;
    EXPECT_TRUE(handler->importMorphology(input, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    // The third number in the file, 3, becomes z of the first soma sample.
    EXPECT_FLOAT_EQ(model.m_somas.front().m_samples.at(0).z, 3.0f);
    // The library links its own copy of the engine, so the samples it adds come from its
    // own model memory: the program grows and frees them, and the library reads again.
    for (int round = 0; round < 3; ++round) {
        // Each round clears the model, reimports, and then grows the sample vector in the program.
        // The check on x shows that the library's next import still reads the model intact.
        model.clear();
        input.Seek(0, 0);
        ASSERT_TRUE(handler->importMorphology(input, model));
        model.m_somas.front().m_samples.push_back(Sample{5.0f, 6.0f, 7.0f, 8.0f});
        EXPECT_FLOAT_EQ(model.m_somas.front().m_samples.at(0).x, 1.0f);
    }
    // The 14 characters of an SWC root line, which the plug-in scores 0.
    InputMem other("1 1 0 0 0 1 -1", 14, false);
    EXPECT_EQ(handler->validate(other), 0);

    // The built-in handler for the other description stands beside it.
    EXPECT_NE(registry.findHandler("BuiltIn SWC"), nullptr);
    // There is one handler per description file: the plug-in one and the built-in SWC one.
    EXPECT_EQ(registry.m_handlers.size(), 2u);
}

// Without PlugTest.nmf the library is still loaded (size 1), but no handler is registered. The
// sink records a message naming the format.
TEST_F(PlugInBase, PlugInForAnUndescribedFormatIsNotRegistered)
{
    ASSERT_EQ(::unlink((m_descriptions + "PlugTest.nmf").c_str()), 0);
    copyFile(QUILLMERE_TEST_PLUGIN, m_plugIns + "libplugtest.so", 0755);
    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.load(m_base.c_str());
    EXPECT_EQ(registry.m_plugInHandlers.size(), 1u);
    EXPECT_EQ(registry.findHandler("PlugIn PlugTest"), nullptr);
    EXPECT_TRUE(sink.mentions("PlugIn PlugTest"));
}

// The clash library claims a name already taken, and the built-in handler keeps it.
TEST_F(PlugInBase, PlugInNeverReplacesARegisteredHandler)
{
    // Claims "BuiltIn SWC" and reports its type in capitals, which is still accepted.
    copyFile(QUILLMERE_TEST_CLASH_PLUGIN, m_plugIns + "libclash.so", 0755);
    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.load(m_base.c_str());
    ASSERT_EQ(registry.m_plugInHandlers.size(), 1u);
    MorphologyFormatHandler* swc = registry.findHandler("BuiltIn SWC");
    ASSERT_NE(swc, nullptr);
    EXPECT_EQ(swc->getDetails().getType(), BuiltIn);
    EXPECT_NE(swc, registry.m_plugInHandlers.m_handlers[0]);
}

// Each file is refused for its own reason: a group- or other-writable mode, a name not ending in
// .so, text content, or a library of another plug-in type. Nothing loads, and every file name
// appears in the messages.
TEST_F(PlugInBase, UntrustedOrForeignFilesAreRefused)
{
    struct Case {
        const char* fileName;
        const char* source; // null: a text file
        mode_t mode;
    } cases[] = {
        {"libgroupwritable.so", QUILLMERE_TEST_PLUGIN, 0775},
        {"libotherwritable.so", QUILLMERE_TEST_PLUGIN, 0757},
        {"libplugtest.so.1", QUILLMERE_TEST_PLUGIN, 0755},
        {"plugtest.dll", QUILLMERE_TEST_PLUGIN, 0755},
        {"notes.txt", nullptr, 0644},
        {"libtext.so", nullptr, 0644},            // named like a library, but is none
        {"libothertype.so", QUILLMERE_TEST_OTHERTYPE_PLUGIN, 0755}, // not a morphology plug-in
    };
    // A null source writes text with the case's mode instead of copying a library.
    for (const Case& c : cases) {
        if (c.source)
            copyFile(c.source, m_plugIns + c.fileName, c.mode);
        else
            writeFile(m_plugIns + c.fileName, "not a library\n", c.mode);
    }
    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.load(m_base.c_str());
    EXPECT_EQ(registry.m_plugInHandlers.size(), 0u);
    EXPECT_EQ(registry.findHandler("PlugIn PlugTest"), nullptr);
    EXPECT_EQ(registry.findHandler("PlugIn Other"), nullptr);
    for (const Case& c : cases)
        EXPECT_TRUE(sink.mentions(c.fileName)) << c.fileName;
}

// Whoever may change a folder or link on the way to a library chooses the code loaded:
// the plug-in folder and each library are reached from the root as the Imaris helper
// is, every folder and link checked, and a link followed only where its own path is.
TEST_F(PlugInBase, EveryFolderAndLinkOnTheWayToALibraryIsChecked)
{
    // The folder is created at 0700, then set to the exact mode, so the umask cannot change it.
    // The returned path ends in "/".
    auto folder = [this](const std::string& name, mode_t mode) {
        const std::string path = m_base + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ::chmod(path.c_str(), mode);
        return path + "/";
    };
    auto link = [](const std::string& target, const std::string& at) {
        EXPECT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    };
    // open (0777, not sticky) and trusted (0755) each hold a copy of the plug-in. shared is 0775,
    // so it is group-writable.
    const std::string open = folder("open", 0777);
    const std::string trusted = folder("trusted", 0755);
    copyFile(QUILLMERE_TEST_PLUGIN, open + "libplugtest.so", 0755);
    copyFile(QUILLMERE_TEST_PLUGIN, trusted + "libplugtest.so", 0755);
    const std::string shared = folder("shared", 0775);
    struct Case {
        const char* name;
        // lay builds the case's plug-in folder and returns it. loaded is the expected library
        // count, and message is an expected text, with empty meaning none is checked.
        std::function<std::string()> lay; // the plug-in folder
        size_t loaded;
        std::string message;
    };
    std::vector<Case> cases = {
        {"a plug-in folder under a group-writable parent",
         [&]() {
             // The plug-in folder itself is 0755, but its parent shared is group-writable, so
             // nothing under it loads.
             const std::string plugIns = folder("shared/plugins", 0755);
             copyFile(QUILLMERE_TEST_PLUGIN, plugIns + "libplugtest.so", 0755);
             return plugIns;
         },
         0, "the folder " + shared.substr(0, shared.size() - 1) + " is writable by group or others and not sticky"},
        {"a link to a library in a trusted folder",
         [&]() {
             const std::string plugIns = folder("to_trusted", 0755);
             link(trusted + "libplugtest.so", plugIns + "liblink.so");
             return plugIns;
         },
         1, ""},
        {"a relative link beside the library",
         [&]() {
             // Folders persist between cases. trusted now holds libplugtest.so and this link, so
             // both load.
             link("libplugtest.so", trusted + "librelative.so");
             return trusted;
         },
         2, ""},
        {"a link to a library in a folder anyone may write",
         [&]() {
             const std::string plugIns = folder("to_open", 0755);
             link(open + "libplugtest.so", plugIns + "liblink.so");
             return plugIns;
         },
         0, "liblink.so (the folder " + open.substr(0, open.size() - 1) + " is writable by group or others and not sticky)"},
        {"a link whose own path passes a folder anyone may write",
         [&]() {
             const std::string plugIns = folder("through_open", 0755);
             // The target ends in trusted, but the link's own path passes through open. Each step
             // is checked, so open refuses it.
             link("../open/../trusted/libplugtest.so", plugIns + "liblink.so");
             return plugIns;
         },
         0, "liblink.so (the folder " + open.substr(0, open.size() - 1) + " is writable by group or others and not sticky)"},
        {"a link that leads to itself",
         [&]() {
             const std::string plugIns = folder("loop", 0755);
             // The link names itself and never reaches a regular file.
             link("libitself.so", plugIns + "libitself.so");
             return plugIns;
         },
         0, "libitself.so (not found, or not a regular file)"},
        {"a plug-in folder reached through a link to a folder anyone may write",
         [&]() {
             // Here the plug-in folder is itself a link, and its target open is checked like any
             // folder.
             link(open, m_base + "open_link");
             return m_base + "open_link/";
         },
         0, "the folder " + open.substr(0, open.size() - 1) + " is writable by group or others"},
    };
    // Only root may make an entry that another user owns: the owner of a link may put
    // another in its place.
    if (::geteuid() == 0)
        cases.push_back({"a link another user owns",
                         [&]() {
                             const std::string plugIns = folder("foreign", 0755);
                             link(trusted + "libplugtest.so", plugIns + "liblink.so");
                             // lchown changes the link, not its target. 65534 is a uid other than
                             // root's, and this case runs only as root.
                             EXPECT_EQ(::lchown((plugIns + "liblink.so").c_str(), 65534, 65534), 0);
                             return plugIns;
                         },
                         0, "liblink.so is owned by user 65534, neither root nor the current user"});
    // Each case loads its folder into its own sink and list. This goes straight through
    // PlugInMorphologyHandlerList, without the registry or description files.
    for (const Case& c : cases) {
        const std::string plugIns = c.lay();
        CapturingSink sink;
        PlugInMorphologyHandlerList list;
        list.load(plugIns.c_str());
        EXPECT_EQ(list.size(), c.loaded) << c.name;
        if (!c.message.empty()) {
            EXPECT_TRUE(sink.mentions(c.message.c_str()))
                << c.name << ": " << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
        }
    }
}

// The library checked is the library loaded: a plug-in folder exchanged with another
// while the plug-ins load never gets the refused library loaded, whichever moment the
// exchange falls on, not even long enough to run its constructor.
TEST_F(PlugInBase, FolderExchangedDuringTheCheckNeverLoadsTheRefusedLibrary)
{
    // The marking library is given this path through the environment. The final check expects no
    // file there.
    const std::string mark = m_base + "refused_library_loaded";
    ::setenv("QUILLMERE_TEST_PLUGIN_MARK", mark.c_str(), 1);
    // The parent anyone may write, sticky as /tmp, so that the check lets the trusted
    // folder through; the other folder anyone may write, holding the marking library.
    const std::string parent = m_base + "PlugIns";
    const std::string plugIns = parent + "/MorphologyFormats";
    const std::string other = parent + "/other";
    // The parent is sticky and writable by anyone, so the check passes it. other is 0777 and not
    // sticky, so the check refuses it.
    ASSERT_EQ(::chmod(parent.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0777), 0);
    copyFile(QUILLMERE_TEST_PLUGIN, plugIns + "/libplugtest.so", 0755);
    copyFile(QUILLMERE_TEST_MARKING_PLUGIN, other + "/libplugtest.so", 0755);
    // Names are exchanged, and modes and contents travel with the folders. After this trial, the
    // plugIns path leads to the 0777 folder holding the marking library.
    if (::renameat2(AT_FDCWD, plugIns.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this file system does not exchange names: " << std::strerror(errno);

    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    // The thread keeps swapping the two folders until stop is set. Each load below therefore may
    // meet either one at any step.
    std::thread exchanger([&]() {
        while (!stop) {
            ::renameat2(AT_FDCWD, plugIns.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
            ++exchanges;
        }
    });
    // Loading starts only once exchanges are under way.
    while (exchanges < 100)
        std::this_thread::yield();
    // Until each folder was met many times, bounded by a count of loads.
    const int enough = 50;
    int loads = 0;
    int loaded = 0;
    int refused = 0;
    // The loop runs until both outcomes have been seen 50 times, or until 100000 loads if that
    // comes first.
    for (; loads < 100000 && (loaded < enough || refused < enough); ++loads) {
        CapturingSink sink;
        PlugInMorphologyHandlerList list;
        list.load(plugIns.c_str());
        // One loaded library means the 0755 folder was met. The message means the 0777 folder was
        // refused.
        loaded += list.size() == 1 ? 1 : 0;
        refused += sink.mentions("is writable by group or others") ? 1 : 0;
    }
    // The thread is joined before the environment is reset and before the results are read.
    stop = true;
    exchanger.join();
    ::unsetenv("QUILLMERE_TEST_PLUGIN_MARK");
    EXPECT_EQ(::access(mark.c_str(), F_OK), -1) << "the refused library was loaded";
    // Every load ended one way or the other; none loaded nothing without a refusal.
    EXPECT_EQ(loaded + refused, loads);
    EXPECT_GE(loaded, enough);
    EXPECT_GE(refused, enough);
}

// A 0777 plug-in folder refuses all of its libraries, even ones with a good mode, and says so in
// at least one message.
TEST_F(PlugInBase, WritablePlugInFolderIsRefusedWhole)
{
    copyFile(QUILLMERE_TEST_PLUGIN, m_plugIns + "libplugtest.so", 0755);
    ::chmod(m_plugIns.c_str(), 0777);
    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.load(m_base.c_str());
    EXPECT_EQ(registry.m_plugInHandlers.size(), 0u);
    EXPECT_FALSE(sink.m_messages.empty());
}

TEST_F(PlugInBase, LibraryOwnedByAnotherUserIsRefused)
{
    // Only root can hand a file to another uid, so the test needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    std::string path = m_plugIns + "libplugtest.so";
    copyFile(QUILLMERE_TEST_PLUGIN, path, 0755);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.load(m_base.c_str());
    EXPECT_EQ(registry.m_plugInHandlers.size(), 0u);
    EXPECT_TRUE(sink.mentions("libplugtest.so"));
}

// The start-up entry takes the base folder, builds both static registries, and finds the plug-in
// and the built-in handler.
TEST_F(PlugInBase, StartUpEntryFindsTheFoldersBesideBin)
{
    copyFile(QUILLMERE_TEST_PLUGIN, m_plugIns + "libplugtest.so", 0755);
    loadFormatHandlers(m_base.c_str());
    ASSERT_NE(MorphologyFormatRegistry::instance, nullptr);
    ASSERT_NE(ScriptingLanguageRegistry::instance, nullptr);
    EXPECT_NE(MorphologyFormatRegistry::instance->findHandler("PlugIn PlugTest"), nullptr);
    EXPECT_NE(MorphologyFormatRegistry::instance->findHandler("BuiltIn SWC"), nullptr);
}

// A relative path is refused before any library is opened: the handle stays null, no export is
// found, and a message is recorded.
TEST(PlugInHandler, RelativePathIsNotLoaded)
{
    CapturingSink sink;
    PlugInHandler handler("libplugtest.so");
    EXPECT_FALSE(handler.m_bLoaded);
    EXPECT_EQ(handler.m_pHandle, nullptr);
    EXPECT_EQ(handler.findExport("GetPlugInDetails"), nullptr);
    EXPECT_FALSE(sink.m_messages.empty());
}

TEST(PlugInTrust, OwnerAndModeTable)
{
    uint32_t me = uint32_t(::geteuid());
    // Any uid other than the effective one works; 4243 is used when the effective uid is 4242.
    uint32_t stranger = me == 4242 ? 4243 : 4242;
    struct Case {
        uint32_t owner;
        uint32_t mode;
        bool trusted;
    } cases[] = {
        {0, 0100755, true},         {me, 0100755, true},  {me, 0100700, true},
        {me, 0100775, false},       {me, 0100757, false}, {0, 0040777, false},
        {stranger, 0100755, me == stranger}, {me, 0100644, true}, {me, 0100620, false},
    };
    // 0100 marks a regular file and 0040 a directory. The owner must be root or the current user,
    // and the mode must have no group or other write bit. A directory mode, even one owned by
    // root, is refused here; for example, 0100620 fails on group write.
    for (const Case& c : cases)
        EXPECT_EQ(isTrustedOwnerAndMode(c.owner, c.mode), c.trusted) << c.owner << " " << std::oct << c.mode;
}
