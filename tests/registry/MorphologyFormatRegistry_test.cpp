/*
 * Tests the registry that reads format description files from a Data/MorphologyFormats folder
 * under a base path. It turns each described name into format details and, where the name matches
 * a built-in format, into a handler named "BuiltIn " plus that name. Description files are refused
 * by permissions, owner, size and file type, and each refusal is reported through the message sink
 * by file name. Script files under Scripts/MorphologyFormats go to the scripting language that
 * claims their extension. Handlers made for built-in formats report the capabilities of their
 * table row.
 */
#include "registry/MorphologyFormatRegistry.h"

#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Builds the smallest description the reader accepts: an XML header and a name element inside
// morphologyFormat.
std::string description(const std::string& name)
{
    return "<?xml version=\"1.0\"?>\n<morphologyFormat>\n  <name>" + name + "</name>\n</morphologyFormat>\n";
}

} // namespace

TEST(FormatDescription, NameIsTheNameElementInsideMorphologyFormat)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"<morphologyFormat>\n  <name>SWC</name>\n</morphologyFormat>\n", "SWC"},
        {"<?xml version=\"1.0\"?>\r\n<morphologyFormat>\r\n<name>NeuroML</name>\r\n</morphologyFormat>\r\n", "NeuroML"},
        {"<MORPHOLOGYFORMAT><NAME>Genesis</NAME></MORPHOLOGYFORMAT>", "Genesis"},
        {"<morphologyFormat version=\"2\">\n<name>Oxford</name>\n<other>x</other>\n</morphologyFormat>", "Oxford"},
        // A name outside the element, or no element at all, describes the empty name.
        {"<name>SWC</name>\n", ""},
        {"", ""},
        {"\x01\x02garbage\xff", ""},
        // An unclosed element leaves the lines as they are: no name.
        {"<morphologyFormat>\n<name>SWC</name>\n", ""},
    };
    // Tag names match in any case, CRLF line ends and attributes are accepted, and elements other
    // than name are ignored. Input that is not a closed morphologyFormat element yields the empty
    // name.
    for (const Case& c : cases)
        EXPECT_EQ(std::string(formatNameFromDescription(c.text).c_str()), c.expected) << c.text;
}

TEST(MorphologyFormatRegistry, DescribedBuiltInFormatGetsItsHandler)
{
    TemporaryFolder base;
    std::string folder = base.makeFolder("Data/MorphologyFormats/");
    // Any letter case of the extension; the name, not the file name, counts.
    writeFile(folder + "swc.NMF", description("SWC"));
    // Only files with the nmf extension are read, so this Genesis description is skipped and no
    // Genesis handler appears.
    writeFile(folder + "readme.txt", description("Genesis"));

    MorphologyFormatRegistry registry;
    registry.load(base.path().c_str());
    ASSERT_EQ(registry.m_formatDetails.size(), 1u);
    // The lookup by the lower-case hash finds the details described as "SWC" because ids ignore
    // case.
    EXPECT_NE(registry.findFormatDetails(StringView("swc").hash()), nullptr);
    ASSERT_EQ(registry.m_handlers.size(), 1u);
    MorphologyFormatHandler* handler = registry.findHandler("BuiltIn SWC");
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getDetails().getType(), BuiltIn);
    EXPECT_EQ(handler->getDetails().getFormatId(), StringView("SWC").hash());
    EXPECT_EQ(registry.findHandler("BuiltIn Genesis"), nullptr);
}

TEST(MorphologyFormatRegistry, NoDescriptionNoHandler)
{
    struct Case {
        const char* name;
        bool makeFolder;
    } cases[] = {{"missing folder", false}, {"empty folder", true}};
    // Neither a missing nor an empty description folder is an error; both leave the registry with
    // no details and no handlers.
    for (const Case& c : cases) {
        TemporaryFolder base;
        if (c.makeFolder)
            base.makeFolder("Data/MorphologyFormats/");
        MorphologyFormatRegistry registry;
        registry.load(base.path().c_str());
        EXPECT_TRUE(registry.m_formatDetails.empty()) << c.name;
        EXPECT_TRUE(registry.m_handlers.empty()) << c.name;
    }
}

TEST(MorphologyFormatRegistry, EveryBuiltInFormatDescribedGivesTwentyNineHandlers)
{
    TemporaryFolder base;
    std::string folder = base.makeFolder("Data/MorphologyFormats/");
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        std::string name = getBuiltInFormatName(index).toString().c_str();
        writeFile(folder + name + ".nmf", description(name));
    }
    writeFile(folder + "Unknown.nmf", description("NotABuiltInFormat"));
    MorphologyFormatRegistry registry;
    registry.load(base.path().c_str());
    // The 29 built-in names plus one unknown name give 30 details, but only the built-in ones get
    // handlers, hence 29.
    EXPECT_EQ(registry.m_formatDetails.size(), 30u);
    EXPECT_EQ(registry.m_handlers.size(), 29u);
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        String handlerName("BuiltIn ");
        handlerName.append(getBuiltInFormatName(index));
        EXPECT_NE(registry.findHandler(handlerName), nullptr) << handlerName.c_str();
    }
}

TEST(MorphologyFormatRegistry, TwoDescriptionsOfOneFormatLeaveOne)
{
    TemporaryFolder base;
    std::string folder = base.makeFolder("Data/MorphologyFormats/");
    writeFile(folder + "a.nmf", description("SWC"));
    writeFile(folder + "b.nmf", description("swc"));
    MorphologyFormatRegistry registry;
    // loadFormatDescriptions takes the description folder itself, not the base path that load
    // takes.
    registry.loadFormatDescriptions(folder.c_str());
    // Names differing only in case describe the same format, so the second file adds no second
    // entry.
    EXPECT_EQ(registry.m_formatDetails.size(), 1u);
}

TEST(MorphologyFormatRegistry, UntrustedOrOversizedDescriptionsAreRefused)
{
    TemporaryFolder base;
    std::string folder = base.makeFolder("Data/MorphologyFormats/");
    writeFile(folder + "Genesis.nmf", description("Genesis"));
    writeFile(folder + "GroupWritable.nmf", description("SWC"), 0664);
    writeFile(folder + "OtherWritable.nmf", description("Oxford"), 0646);
    // The padding alone reaches maximumDescriptionFileSize, so the file is larger than the limit
    // whatever the description adds.
    writeFile(folder + "Huge.nmf", description("Nevin") + std::string(size_t(maximumDescriptionFileSize), ' '));
    writeFile(base.path() + "Outside.nmf", description("PSICS"));
    // The link points at a readable description outside the folder and is still refused because it
    // is a link.
    ASSERT_EQ(::symlink((base.path() + "Outside.nmf").c_str(), (folder + "Link.nmf").c_str()), 0);
    ::mkfifo((folder + "Fifo.nmf").c_str(), 0644);

    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.loadFormatDescriptions(folder.c_str());
    // Of the six entries in the folder only Genesis, a regular file with an ordinary mode, is
    // kept; each refused file is named in a message.
    ASSERT_EQ(registry.m_formatDetails.size(), 1u);
    EXPECT_NE(registry.findFormatDetails(StringView("Genesis").hash()), nullptr);
    EXPECT_TRUE(sink.mentions("GroupWritable.nmf"));
    EXPECT_TRUE(sink.mentions("OtherWritable.nmf"));
    EXPECT_TRUE(sink.mentions("Huge.nmf"));
    EXPECT_TRUE(sink.mentions("Link.nmf"));
    EXPECT_TRUE(sink.mentions("Fifo.nmf"));
}

TEST(MorphologyFormatRegistry, WritableDescriptionFolderIsRefused)
{
    TemporaryFolder base;
    std::string folder = base.makeFolder("Data/MorphologyFormats/");
    writeFile(folder + "SWC.nmf", description("SWC"));
    ::chmod(folder.c_str(), 0775);
    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.load(base.path().c_str());
    EXPECT_TRUE(registry.m_formatDetails.empty());
    EXPECT_TRUE(registry.m_handlers.empty());
    EXPECT_FALSE(sink.m_messages.empty());
}

TEST(MorphologyFormatRegistry, DescriptionOwnedByAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    TemporaryFolder base;
    std::string folder = base.makeFolder("Data/MorphologyFormats/");
    writeFile(folder + "SWC.nmf", description("SWC"));
    // Giving the file to another user id is enough for refusal, even though its mode and content
    // are acceptable.
    ASSERT_EQ(::chown((folder + "SWC.nmf").c_str(), 65534, 65534), 0);
    CapturingSink sink;
    MorphologyFormatRegistry registry;
    registry.loadFormatDescriptions(folder.c_str());
    EXPECT_TRUE(registry.m_formatDetails.empty());
    EXPECT_TRUE(sink.mentions("SWC.nmf"));
}

TEST(MorphologyFormatRegistry, ScriptFolderYieldsNothing)
{
    TemporaryFolder base;
    std::string folder = base.makeFolder("Scripts/MorphologyFormats/");
    writeFile(folder + "reader.py", "print('hello')\n");
    writeFile(folder + "reader.lua", "return 1\n");
    base.makeFolder("Scripts/MorphologyFormats/sub.dir");
    // A fresh language registry has no language for .py or .lua, so neither script is loaded and
    // the subfolder adds no handler.
    ScriptingLanguageRegistry::create();
    MorphologyFormatRegistry registry;
    registry.registerScriptHandlers(folder.c_str());
    EXPECT_EQ(registry.m_scriptHandlers.size(), 0u);
    EXPECT_TRUE(registry.m_handlers.empty());
    EXPECT_EQ(ScriptingLanguageRegistry::instance->findForFile("reader.py"), nullptr);
}

TEST(ScriptingLanguageRegistry, ScriptsGoToTheLanguageOfTheirExtension)
{
    // Records every path it is asked to load and claims a single extension, so the test can see
    // which script went to which language.
    struct FakeLanguage : ScriptingLanguage {
        explicit FakeLanguage(const char* extension) : m_extension(extension) {}
        void loadScript(StringView path) override { m_loaded.emplace_back(path.m_pData, size_t(path.m_nLength)); }
        bool handlesExtension(StringView extension) override { return extension.equals(m_extension); }
        const char* m_extension;
        std::vector<std::string> m_loaded;
    };
    TemporaryFolder base;
    std::string folder = base.makeFolder("Scripts/MorphologyFormats/");
    // An upper-case extension still reaches the py language, a double extension is judged by its
    // last part, and a file with no extension goes to no language.
    writeFile(folder + "reader.PY", "");
    writeFile(folder + "archive.tar.lua", "");
    writeFile(folder + "noextension", "");
    FakeLanguage python("py");
    FakeLanguage lua("lua");
    ScriptingLanguageRegistry::create();
    ScriptingLanguageRegistry& languages = *ScriptingLanguageRegistry::instance;
    languages.m_languages.emplace(String("Python"), &python);
    languages.m_languages.emplace(String("Lua"), &lua);

    EXPECT_EQ(languages.findForFile("x.py"), &python);
    EXPECT_EQ(languages.findForFile("x.tar.lua"), &lua);
    // Only the text after the last dot counts as the extension; a name without a dot has none.
    EXPECT_EQ(languages.findForFile("x.lua.txt"), nullptr);
    EXPECT_EQ(languages.findForFile("py"), nullptr);
    MorphologyFormatRegistry registry;
    registry.registerScriptHandlers(folder.c_str());
    // The fakes live on this stack, so they are removed from the shared registry instance before
    // the test returns.
    languages.m_languages.clear();

    EXPECT_EQ(python.m_loaded, std::vector<std::string>{folder + "reader.PY"});
    EXPECT_EQ(lua.m_loaded, std::vector<std::string>{folder + "archive.tar.lua"});
    // Loading a script adds no handler in this program.
    EXPECT_EQ(registry.m_scriptHandlers.size(), 0u);
    EXPECT_TRUE(registry.m_handlers.empty());
}

TEST(MorphologyFormatRegistry, EmptyBaseLoadsNothingFromTheCurrentFolder)
{
    // A base of "" would make the folders relative to the current directory.
    TemporaryFolder base;
    std::string folder = base.makeFolder("Data/MorphologyFormats/");
    writeFile(folder + "SWC.nmf", description("SWC"));
    // The working directory is saved and restored before any check on the result, so a failing
    // check cannot leave later tests running inside the temporary folder.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(base.path().c_str()), 0);
    // The current folder holds a valid Data/MorphologyFormats description, so an empty base
    // resolved against it would load SWC; the registry must stay empty instead.
    loadFormatHandlers("");
    ASSERT_EQ(::chdir(previous), 0);
    // loadFormatHandlers sets the shared instance that the checks below read.
    ASSERT_NE(MorphologyFormatRegistry::instance, nullptr);
    EXPECT_TRUE(MorphologyFormatRegistry::instance->m_formatDetails.empty());
    EXPECT_TRUE(MorphologyFormatRegistry::instance->m_handlers.empty());
}

TEST(HardCodedMorphologyHandler, CapabilitiesFollowTheTableRows)
{
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        std::unique_ptr<HardCodedMorphologyHandler> handler(HardCodedMorphologyHandler::createForBuiltInFormat(index));
        ASSERT_NE(handler, nullptr);
        // Each handler's capabilities must equal the table's has-functions for its row.
        EXPECT_EQ(handler->canImport(), hasBuiltInImport(index)) << index;
        EXPECT_EQ(handler->canExport(), hasBuiltInExport(index)) << index;
        EXPECT_EQ(handler->canValidate(), hasBuiltInContentTest(index)) << index;
        String expectedName("BuiltIn ");
        expectedName.append(getBuiltInFormatName(index));
        EXPECT_TRUE(handler->getDetails().getName().equals(expectedName)) << index;

        // Without an entry point: false for import and export, 4 for the content test.
        MorphologyData model;
        InputMem input("", 0, false);
        char buffer[64];
        OutputMem output(buffer, sizeof buffer);
        // Only the missing operations are called with empty input, since a real reader or writer
        // could answer either way.
        if (!handler->canValidate()) {
            EXPECT_EQ(handler->validate(input), NoContentTest) << index;
        }
        if (!handler->canExport()) {
            EXPECT_FALSE(handler->exportMorphology(output, model)) << index;
        }
        if (!handler->canImport()) {
            EXPECT_FALSE(handler->importMorphology(input, model)) << index;
        }
    }
}

TEST(HardCodedMorphologyHandler, FormatsWithoutAnOperation)
{
    std::unique_ptr<HardCodedMorphologyHandler> imaris(HardCodedMorphologyHandler::createForBuiltInFormat(FormatImarisHDF));
    EXPECT_FALSE(imaris->canExport());
    EXPECT_FALSE(imaris->canImport()); // it reads only by file name
    std::unique_ptr<HardCodedMorphologyHandler> gulyasSeg(
        HardCodedMorphologyHandler::createForBuiltInFormat(FormatGulyasSeg1D));
    InputMem input("1 2 3", 5, false);
    EXPECT_FALSE(gulyasSeg->canValidate());
    // A missing content test answers NoContentTest even for numeric text.
    EXPECT_EQ(gulyasSeg->validate(input), NoContentTest);
}

TEST(HardCodedMorphologyHandler, IndexOutsideTheTableMakesNoHandler)
{
    // An index outside the table gives no handler at all, not one bound to stubs.
    for (int32_t index : {-1, builtInFormatCount, 1000, INT32_MIN})
        EXPECT_EQ(HardCodedMorphologyHandler::createForBuiltInFormat(index), nullptr) << index;
}

TEST(HardCodedMorphologyHandler, SWCHandlerReadsAndTestsContent)
{
    std::unique_ptr<HardCodedMorphologyHandler> swc(HardCodedMorphologyHandler::createForBuiltInFormat(FormatSWC));
    if (!swc->canValidate() || !swc->canImport())
        GTEST_SKIP() << "SWC has no reader in this build yet";
    // Three SWC samples: sample 1 has type 1 and no parent, and samples 2 and 3 have type 3 and
    // form one chain from it. The import turns this into one soma and one dendrite.
    const char text[] = "1 1 0 0 0 5 -1\n2 3 10 0 0 1 1\n3 3 20 0 0 1 2\n";
    InputMem input(text, int32_t(sizeof text - 1), false);
    EXPECT_EQ(swc->validate(input), 3);
    // validate reads from the input, so it is rewound before the import reads the same text.
    input.Seek(0, 0);
    MorphologyData model;
    EXPECT_TRUE(swc->importMorphology(input, model));
    EXPECT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_dendrites.size(), 1u);
}
