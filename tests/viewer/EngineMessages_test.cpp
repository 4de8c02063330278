// The engine's messages in the viewer: kept with the neuron, told on a failed
// load, collected during an export, and the registry's on standard error.
#include "viewer/core/EngineMessages.h"
#include "viewer/core/FormatFolders.h"
#include "viewer/core/MorphologyDataManager.h"
#include "viewer/core/NeuronExport.h"

#include "registry/FormatTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Ends with a slash so file names can be appended directly.
const std::string dataFolder = std::string(QUILLMERE_TEST_DATA_DIR) + "/viewer/";

// Uses the String's explicit length rather than a terminator, converting its int length to size_t.
std::string text(const String& value)
{
    return std::string(value.data(), size_t(value.length()));
}

// Converts to std::string so whole lists compare with EXPECT_EQ and print readably on failure.
std::vector<std::string> texts(const std::vector<String>& values)
{
    std::vector<std::string> result;
    for (const String& value : values)
        result.push_back(text(value));
    return result;
}

// Frees every stored NeuronData, then clears the map once the loop is done, so no entry is left
// pointing at freed memory.
void freeAll(MorphologyDataManager& store)
{
    for (auto& entry : store.m_objects)
        deleteNeuronData(entry.second);
    store.m_objects.clear();
}

} // namespace

// While alive, the inner sink receives every message, each carrying its kind's prefix; an empty
// export warning is still kept as the prefix alone. When the sink is destroyed, messageSink points
// back at the outer sink, which never sees "kept".
TEST(CollectingMessageSink, CollectsWhileItLivesAndPutsThePreviousSinkBack)
{
    CapturingSink outer;
    {
        CollectingMessageSink inner;
        importWarning("kept");
        exportWarning("");
        EXPECT_EQ(texts(inner.m_messages), (std::vector<std::string>{"Import warning: kept", "Export warning: "}));
    }
    EXPECT_EQ(messageSink, &outer);
    importWarning("after");
    EXPECT_TRUE(outer.has("Import warning: after"));
    EXPECT_FALSE(outer.mentions("kept"));
}

// distinctMessages keeps first-seen order and appends "(N times)" only to repeats.
// messagesWithPrefix drops "Import" because it is shorter than the prefix. joinLines puts newlines
// between lines, with none at the end.
TEST(EngineMessages, DistinctMessagesKeepFirstOrderAndCountRepeats)
{
    const std::vector<String> messages = {"b", "a", "b", "b", "c", "a"};
    EXPECT_EQ(texts(distinctMessages(messages)), (std::vector<std::string>{"b (3 times)", "a (2 times)", "c"}));
    EXPECT_TRUE(distinctMessages({}).empty());
    EXPECT_EQ(texts(messagesWithPrefix({"Import failure: x", "Import warning: y", "Import"}, "Import failure: ")),
              (std::vector<std::string>{"Import failure: x"}));
    EXPECT_EQ(text(joinLines({"one", "two"})), "one\ntwo");
}

// Skipped when the build has no SWC reader.
TEST(LoadNeuronFile, ImportWarningsAreKeptWithTheNeuron)
{
    if (!hasBuiltInImport(FormatSWC))
        GTEST_SKIP() << "SWC has no reader in this build yet";
    MorphologyDataManager store;
    CapturingSink host;
    String failure;
    const int32_t id = loadNeuronFile(store, (dataFolder + "zero_diameter_then_short_line.swc").c_str(), failure);
    ASSERT_GE(id, 0) << text(failure);
    EXPECT_TRUE(failure.isEmpty());
    const std::vector<String>& kept = store.getObject(id)->importWarnings;
    ASSERT_EQ(kept.size(), 1u);
    // rfind with start 0 serves as a starts-with test.
    EXPECT_EQ(text(kept[0]).rfind("Import warning: ", 0), 0u) << text(kept[0]);
    // The load had its own sink: nothing reached the host's, which is back in place.
    EXPECT_EQ(messageSink, &host);
    EXPECT_TRUE(host.m_messages.empty());
    freeAll(store);
}

// Every case must return -1 and leave failure text that starts with the expected reason.
TEST(LoadNeuronFile, FailureSaysWhy)
{
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string path;
        const char* expectedStart;
    } cases[] = {
        {"binary noise", dataFolder + "binary_noise.bin", "no format recognises the file"},
        {"text no content test accepts", dataFolder + "plain_note.txt", "no format recognises the file"},
        {"recognised, then the reader fails", dataFolder + "truncated_contour.asc", "Import failure: "},
        {"missing file", folder / "missing.swc", "the file cannot be opened"},
        {"a folder", folder.path(), "not a regular file"},
    };
    MorphologyDataManager store;
    for (const Case& c : cases) {
        // The reader-failure case needs the file recognised first; if detectFormat rejects it
        // here, the case is skipped.
        if (c.path.find(".asc") != std::string::npos) {
            std::ifstream file(c.path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (detectFormat(bytes.data(), bytes.size()) < 0)
                continue; // no Neurolucida content test in this build yet
        }
        String failure;
        EXPECT_EQ(loadNeuronFile(store, c.path.c_str(), failure), -1) << c.name;
        EXPECT_EQ(text(failure).rfind(c.expectedStart, 0), 0u) << c.name << ": " << text(failure);
        // Requires the failure text to be at least as long as the expected start.
        EXPECT_GT(failure.length(), int32_t(std::string(c.expectedStart).size()) - 1) << c.name;
    }
    // No failed load may leave an entry in the store.
    EXPECT_TRUE(store.m_objects.empty());
}

// The root holds markers under two names plus a spine, and SWC is expected to warn once for
// markers and once for spines. The seeded stale warning lacks the "Export warning: " prefix, so
// the prefix loop fails unless exportNeuron clears the list first.
TEST(ExportNeuron, WarningsAreCollectedOnceEach)
{
    if (!hasBuiltInExport(FormatSWC))
        GTEST_SKIP() << "SWC has no writer in this build yet";
    MorphologyData model;
    model.appendSoma()->m_samples = {{0, 0, 0, 5}, {0, 2, 0, 5}};
    BranchData root;
    root.m_samples = {{0, 2, 0, 1}, {0, 20, 0, 1}};
    root.m_markers["dot"].push_back(Marker{1, 1, 1, 1, 0});
    root.m_markers["cross"].push_back(Marker{2, 2, 2, 1, 0});
    root.m_spines.push_back(Spine{0, 10, 0, 1, 0, 1});
    model.addDendrite()->setRoot(root);
    TemporaryFolder folder;
    const std::string path = folder / "out.swc";
    ExportReport report;
    report.warnings = {"left over from before"};
    ASSERT_TRUE(exportNeuron(path.c_str(), model, FormatSWC, ExportOptions(), report));
    EXPECT_TRUE(report.failureText.isEmpty());
    const std::vector<String>& warnings = report.warnings;
    const std::vector<std::string> found = texts(warnings);
    ASSERT_FALSE(found.empty());
    for (const std::string& warning : found)
        EXPECT_EQ(warning.rfind("Export warning: ", 0), 0u) << warning;
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [](const std::string& w) { return w.find("markers") != std::string::npos; }),
              1);
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [](const std::string& w) { return w.find("spines") != std::string::npos; }),
              1);
    // The box text has a heading and includes the warnings themselves.
    const std::string box = text(exportWarningsText(warnings));
    EXPECT_NE(box.find("what this format could not hold"), std::string::npos);
    EXPECT_NE(box.find(found.front()), std::string::npos);

    // A neuron the format holds whole gives none.
    MorphologyData plain;
    plain.appendSoma()->m_samples = {{0, 0, 0, 5}};
    // The same report and path are reused, so the earlier warnings must be cleared. The message
    // after << is evaluated only on failure, so front() is reached only when the list is not
    // empty.
    ASSERT_TRUE(exportNeuron(path.c_str(), plain, FormatSWC, ExportOptions(), report));
    EXPECT_TRUE(report.warnings.empty()) << texts(report.warnings).front();
}

// Only one start-up per process loads the registry, so this is the only test here that does.
TEST(SetUpFormatHandlers, RegistryMessagesGoToStandardError)
{
    // Creates base/Data/MorphologyFormats holding one description and an empty base/bin, then
    // passes a program path inside bin.
    TemporaryFolder base;
    const std::string descriptions = base / "Data";
    ASSERT_EQ(::mkdir(descriptions.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((descriptions + "/MorphologyFormats").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((base / "bin").c_str(), 0755), 0);
    const std::string loose = descriptions + "/MorphologyFormats/Loose.nmf";
    std::ofstream(loose) << "<MorphologyFormat/>\n";
    // Writable by others: the registry skips it and says why.
    ASSERT_EQ(::chmod(loose.c_str(), 0666), 0);
    CapturingSink host;
    // Capture starts before set-up so the registry's output is caught.
    testing::internal::CaptureStderr();
    setUpFormatHandlers((base / "bin/quillmere").c_str());
    const std::string standardError = testing::internal::GetCapturedStderr();
    EXPECT_NE(standardError.find("Format description skipped: "), std::string::npos) << standardError;
    EXPECT_NE(standardError.find("Loose.nmf"), std::string::npos) << standardError;
    // The registry's messages bypass the sink: the host sink stays installed and receives nothing.
    EXPECT_EQ(messageSink, &host);
    EXPECT_TRUE(host.m_messages.empty());
}
