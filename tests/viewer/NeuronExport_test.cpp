/*
 * Tests the export side of the viewer. It covers which formats are offered for a model and how
 * that list becomes the dialog's wildcard, filter index and opening entry. It checks when the
 * visible copy of a model counts as nothing to export and the message given for it. It checks how
 * writeFileSafely replaces a file: mode, owner, symbolic links and failures that must leave the
 * old file untouched. It also covers the reasons and warnings exportNeuron reports. A final round
 * trip goes through the global store: load, hide a row, export the visible copy, load the result.
 */
#include "viewer/core/NeuronExport.h"

#include "core/io/IO.h"
#include "registry/FormatTable.h"
#include "viewer/SmallNeurons.h"
#include "viewer/core/ComponentDisplayList.h"
#include "viewer/core/MorphologyDataManager.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Built from data and length, so the comparison covers the whole value and does not stop at an
// embedded NUL.
std::string text(const String& value)
{
    return std::string(value.data(), size_t(value.length()));
}

// Masks with 07777 to keep the permission, set-id and sticky bits without the file type; answers 0
// when stat fails, so a missing file never matches an expected mode.
mode_t fileMode(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// The umask can only be read by setting it, so it is set to 0 and put back at once; with the
// common umask 022 the result is 0666 & ~022 = 0644.
mode_t defaultNewFileMode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The text and flag are captured by value, so the writer outlives the arguments; answering false
// after writing stands for a writer that gives up partway.
std::function<bool(Output&)> writing(const std::string& text, bool answer)
{
    return [text, answer](Output& output) {
        output.write(text.data(), int32_t(text.size()));
        return answer;
    };
}

// Every branch has at most two children here, so every one of the 24 formats is offered for this
// model.
MorphologyData bifurcatingNeuron()
{
    NeuronShape shape;
    shape.somas = 1;
    shape.dendrites = 2;
    shape.axons = 1;
    return test::buildNeuron(shape);
}

} // namespace

TEST(ExportFormats, BifurcationsOnlyFormatsNeedABifurcatingModel)
{
    NeuronShape trifurcating;
    trifurcating.somas = 1;
    trifurcating.dendrites = 1;
    trifurcating.rootChildren = 3;
    struct Case {
        const char* name;
        MorphologyData model;
        std::vector<int32_t> expected;
    };
    // An empty model also gets all 24, since it has no branch with three children.
    std::vector<int32_t> all;
    for (int32_t i = 0; i < 24; ++i)
        all.push_back(i);
    // With three root children, ten indices drop out (2, 3, 4, 7, 10, 12, 14, 19, 20, 21): the
    // bifurcations-only formats; the other fourteen stay in order.
    Case cases[] = {
        {"bifurcations only", bifurcatingNeuron(), all},
        {"empty model", MorphologyData(), all},
        {"a branch with three children", test::buildNeuron(trifurcating),
         {0, 1, 5, 6, 8, 9, 11, 13, 15, 16, 17, 18, 22, 23}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> formats{99}; // replaced, not appended to
        EXPECT_TRUE(listExportFormats(c.model, formats)) << c.name;
        EXPECT_EQ(formats, c.expected) << c.name;
    }
}

TEST(ExportFormats, WildcardHasNoBlanksAroundBars)
{
    struct Case {
        std::vector<int32_t> formats;
        const char* expected;
    } cases[] = {
        {{}, ""},
        {{FormatSWC}, "SWC (*.*)|*.*"},
        {{FormatAmaral, FormatAmiraMesh}, "Amaral (*.*)|*.*|AmiraMesh (*.*)|*.*"},
        {{FormatNeurolucidaASC, FormatImarisHDF, FormatPSICS},
         "NeurolucidaASC (*.*)|*.*|ImarisHDF (*.*)|*.*|PSICS (*.*)|*.*"},
    };
    // Each format gives "Name (*.*)|*.*" and entries are joined by one bar; an empty list gives an
    // empty string.
    for (const Case& c : cases)
        EXPECT_STREQ(buildExportWildcard(c.formats).c_str(), c.expected);

    // The full list: one description and one pattern per format.
    std::vector<int32_t> formats;
    listExportFormats(bifurcatingNeuron(), formats);
    std::string wildcard = buildExportWildcard(formats).c_str();
    // n formats give n - 1 joining bars plus one inside each entry, so 2n - 1 bars: 47 for 24
    // formats.
    EXPECT_EQ(std::count(wildcard.begin(), wildcard.end(), '|'), 2 * 24 - 1);
    EXPECT_EQ(wildcard.find(" |"), std::string::npos);
    EXPECT_EQ(wildcard.find("| "), std::string::npos);
}

TEST(ExportFormats, DialogFilterIndexChoosesFromTheOfferedList)
{
    std::vector<int32_t> formats{0, 1, 5, 23};
    struct Case {
        int32_t filterIndex;
        int32_t format;
    } cases[] = {{0, 0}, {2, 5}, {3, 23}, {4, -1}, {-1, -1}, {INT32_MAX, -1}};
    // The filter index is a position in the offered list, not a format: position 2 of {0, 1, 5,
    // 23} is format 5. Negative or past-the-end positions, INT32_MAX included, answer -1.
    for (const Case& c : cases)
        EXPECT_EQ(exportFormatAt(formats, c.filterIndex), c.format) << c.filterIndex;
    EXPECT_EQ(exportFormatAt({}, 0), -1);
}

// The dialog opens at the read file's own format where the list offers it and it can
// be written; the success box names the format the entry chose.
TEST(ExportFormats, DialogOpensAtTheReadFormatWhereOffered)
{
    // The list offered for the trifurcating neuron above.
    const std::vector<int32_t> trifurcating{0, 1, 5, 6, 8, 9, 11, 13, 15, 16, 17, 18, 22, 23};
    struct Case {
        int32_t readFormat;
        int32_t entry;
    } cases[] = {{FormatSWC, 13}, {FormatAmaral, 0}, {FormatNeurolucidaASC, 6},
                 {FormatArborVitae, 0}, // bifurcations only: not offered for this neuron
                 {FormatNeuronJ, 0},    {-1, 0},
                 {FormatImarisHDF, 0}}; // offered, but read only
    // A read format that is in the list and writable opens at its own position; FormatSWC sits at
    // position 13. Any other read format falls back to position 0.
    for (const Case& c : cases) {
        EXPECT_EQ(initialExportFilterIndex(trifurcating, c.readFormat), c.entry) << c.readFormat;
        // Position 0 of this list is FormatAmaral, so a fallback entry exports as Amaral.
        EXPECT_EQ(exportFormatAt(trifurcating, initialExportFilterIndex(trifurcating, c.readFormat)),
                  c.entry == 0 ? FormatAmaral : c.readFormat);
    }
    EXPECT_EQ(initialExportFilterIndex({}, FormatSWC), 0);
    // Whatever was read, the entry the dialog opens at is one that can be written.
    std::vector<int32_t> all;
    ASSERT_TRUE(listExportFormats(MorphologyData(), all));
    // Runs from -1 to builtInFormatCount inclusive, so both out-of-range ends are tried as well.
    for (int32_t read = -1; read <= builtInFormatCount; ++read)
        EXPECT_TRUE(hasBuiltInExport(exportFormatAt(all, initialExportFilterIndex(all, read)))) << read;
    EXPECT_STREQ(exportedFormatText(FormatSWC).c_str(), "in the SWC format");
    EXPECT_STREQ(exportedFormatText(FormatNeurolucidaASC).c_str(), "in the NeurolucidaASC format");
}

// Only a model without soma, tree, marker and spine counts as nothing to export.
TEST(ExportFormats, NothingToExportOnlyWhenEveryComponentIsGone)
{
    NeuronShape full;
    full.somas = 1;
    full.dendrites = 1;
    full.globalMarkers = true;
    full.globalSpines = true;
    full.somaSpines = true;
    const MorphologyData model = test::buildNeuron(full);
    EXPECT_FALSE(holdsNoComponent(model));
    EXPECT_TRUE(holdsNoComponent(MorphologyData()));
    // The rows follow componentRowsForModel's order, so row indices here line up with the S D M P
    // comment.
    ComponentDisplayList rows = componentRowsForModel(model); // S D M P
    ASSERT_EQ(rows.size(), 4u);
    // Showing any single row, markers or spines included, leaves something to export, because
    // global markers and spines and soma spines do not depend on a hidden component.
    for (size_t shown = 0; shown < rows.size(); ++shown) {
        ComponentDisplayList oneShown = rows;
        for (size_t i = 0; i < rows.size(); ++i)
            oneShown[i].setVisible(i == shown);
        EXPECT_FALSE(holdsNoComponent(makeVisibleCopy(model, oneShown))) << "row " << shown << " shown";
    }
    // Only when every row is hidden does the copy hold no component.
    for (ComponentDisplayEntry& row : rows)
        row.setVisible(false);
    EXPECT_TRUE(holdsNoComponent(makeVisibleCopy(model, rows)));
}

// The reason given for refusing the visible export is true of what is switched on: the
// markers and spines of hidden components go with them, so rows of markers or spines
// that are on can still leave nothing to write.
TEST(ExportFormats, NothingToExportSaysWhatIsTrue)
{
    NeuronShape onTheTree; // rows: soma, dendrite, markers, spines
    onTheTree.somas = 1;
    onTheTree.dendrites = 1;
    onTheTree.treeMarkers = true;
    onTheTree.treeSpines = true;
    NeuronShape onTheSoma; // rows: soma, dendrite, markers
    onTheSoma.somas = 1;
    onTheSoma.dendrites = 1;
    onTheSoma.somaMarkers = true;
    // Unlike the other shapes, the markers row here includes global markers, and the spines row
    // holds only global spines, which survive with every component hidden.
    NeuronShape global; // rows: dendrite, markers, spines
    global.dendrites = 1;
    global.treeMarkers = true;
    global.globalMarkers = true;
    global.globalSpines = true;
    const std::string allOff = "Every component is switched off: there is nothing to export.";
    const std::string markers =
        "The markers switched on lie only on components switched off: there is nothing to export.";
    const std::string spines =
        "The spines switched on lie only on components switched off: there is nothing to export.";
    const std::string both =
        "The markers and spines switched on lie only on components switched off: there is nothing to export.";
    struct Case {
        const NeuronShape* shape;
        const char* shown; // Y or N per row
        std::string expected; // empty: something to export
    } cases[] = {
        {&onTheTree, "NNNN", allOff},  {&onTheTree, "NNYN", markers}, {&onTheTree, "NNNY", spines},
        {&onTheTree, "NNYY", both},    {&onTheTree, "YNYY", ""},      {&onTheTree, "NYNN", ""},
        {&onTheTree, "YYYY", ""},      {&onTheSoma, "NNY", markers},  {&onTheSoma, "NNN", allOff},
        {&onTheSoma, "NYY", ""},       {&global, "NYN", ""},          {&global, "NNY", ""},
        {&global, "NNN", allOff},
    };
    // Each character of shown sets one row: 'Y' visible, 'N' hidden, so the string length must
    // equal the row count.
    for (const Case& c : cases) {
        const MorphologyData model = test::buildNeuron(*c.shape);
        ComponentDisplayList rows = componentRowsForModel(model);
        ASSERT_EQ(rows.size(), std::string(c.shown).size()) << c.shown;
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i].setVisible(c.shown[i] == 'Y');
        // The text is judged from the rows and the copy together. For global, "NYN" hides the
        // dendrite and its tree markers, but the global markers remain, so there is something to
        // export. For onTheTree, "NNYN" leaves markers switched on with nothing to carry them.
        EXPECT_EQ(text(nothingToExportText(rows, makeVisibleCopy(model, rows))), c.expected) << c.shown;
    }
}

TEST(SafeExport, NewFileGetsTheUsualMode)
{
    TemporaryFolder folder;
    std::string target = folder / "new.txt";
    ASSERT_TRUE(writeFileSafely(target.c_str(), writing("hello\n", true)));
    EXPECT_EQ(readFile(target), "hello\n");
    EXPECT_EQ(fileMode(target), defaultNewFileMode());
    // Only the target is in the folder afterwards: no working file is left beside it.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"new.txt"});
}

TEST(SafeExport, ReplacedFileKeepsItsMode)
{
    TemporaryFolder folder;
    std::string target = folder / "neuron.swc";
    writeFile(target, "old contents\n", 0640);
    ASSERT_TRUE(writeFileSafely(target.c_str(), writing("new\n", true)));
    EXPECT_EQ(readFile(target), "new\n");
    // 0640 is kept even though a newly made file would get the umask-derived mode.
    EXPECT_EQ(fileMode(target), 0640u);
    EXPECT_EQ(folder.entries().size(), 1u);
}

TEST(SafeExport, ReplacedFileKeepsItsOwnerButNoSetIdBits)
{
    TemporaryFolder folder;
    std::string target = folder / "neuron.swc";
    writeFile(target, "old\n", 0644);
    // Only root can give a file to another owner, so the owner check runs only then; 65534 is any
    // owner other than the test's own.
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), 04755), 0); // after chown, which clears set-id bits
    ASSERT_TRUE(writeFileSafely(target.c_str(), writing("new\n", true)));
    struct stat status;
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // 04755 becomes 0755: the set-user-id bit is dropped and the permission bits are kept.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    if (root) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    }
}

TEST(SafeExport, FailureLeavesTheOldFileIntact)
{
    struct Case {
        const char* name;
        std::function<bool(Output&)> writer;
    } cases[] = {
        {"writer answers false", writing("partial", false)},
        {"writer answers false without writing", [](Output&) { return false; }},
        {"output failed although the writer answered true",
         [](Output& output) {
             output.write("partial", 7);
             // The output's failure flag is set directly to model an error the writer does not
             // report; the result must still be false.
             output.m_bFailed = true;
             return true;
         }},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        std::string target = folder / "neuron.swc";
        writeFile(target, "old contents\n", 0600);
        EXPECT_FALSE(writeFileSafely(target.c_str(), c.writer)) << c.name;
        EXPECT_EQ(readFile(target), "old contents\n") << c.name;
        EXPECT_EQ(fileMode(target), 0600u) << c.name;
        // A failed replacement leaves no working file in the folder either.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"neuron.swc"}) << c.name;
    }
}

TEST(SafeExport, FullDiskLeavesTheOldFileIntact)
{
    // A file-size limit makes the writes fail as a full disk would (EFBIG).
    TemporaryFolder folder;
    std::string target = folder / "neuron.swc";
    writeFile(target, "old contents\n", 0644);
    // The previous limit is kept so it can be put back once the write is done.
    struct rlimit previous;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // SIGXFSZ's default action ends the process, so it is ignored; writes past the limit then fail
    // with EFBIG instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = previous;
    // 4096 bytes against a 64 KiB text makes the write fail partway through.
    tight.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::string big(64 * 1024, 'x');
    bool written = writeFileSafely(target.c_str(), writing(big, true));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(target), "old contents\n");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"neuron.swc"});
}

TEST(SafeExport, TargetsThatCannotBeReplaced)
{
    TemporaryFolder folder;
    std::string directory = folder / "adirectory";
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    std::string fifo = folder / "afifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string path;
    } cases[] = {{directory}, {fifo}, {folder / "missing/neuron.swc"}, {""}, {folder / ""}};
    for (const Case& c : cases)
        EXPECT_FALSE(writeFileSafely(c.path.c_str(), writing("x", true))) << c.path;
    struct stat status;
    // lstat confirms the directory and fifo are still the same kinds of entry, and the entry count
    // shows nothing was added.
    ASSERT_EQ(::lstat(directory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(folder.entries().size(), 2u);
}

TEST(SafeExport, LinkIsKeptAndItsFileReplaced)
{
    TemporaryFolder folder;
    std::string real = folder / "real.swc";
    std::string link = folder / "link.swc";
    writeFile(real, "old\n", 0644);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // The write goes through the link: the link stays a link and the file it names gets the new
    // text.
    ASSERT_TRUE(writeFileSafely(link.c_str(), writing("new\n", true)));
    struct stat status;
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(readFile(real), "new\n");
}

TEST(SafeExport, ExportRefusesBadIndicesAndFormatsWithoutWriter)
{
    MorphologyData model = bifurcatingNeuron();
    ExportOptions options;
    // The cases are below the range, one past the end, far past it, and two formats that exist but
    // are refused. The target must keep its old text.
    for (int32_t format : {-1, builtInFormatCount, 1000, int32_t(FormatImarisHDF), int32_t(FormatBannister)}) {
        TemporaryFolder folder;
        std::string target = folder / "neuron.out";
        writeFile(target, "old contents\n", 0644);
        EXPECT_FALSE(exportNeuron(target.c_str(), model, format, options)) << format;
        EXPECT_EQ(readFile(target), "old contents\n") << format;
        EXPECT_EQ(folder.entries().size(), 1u) << format;
    }
}

// A failed export says why: a format without a writer is read only (and nothing is
// touched), a writer that refuses gives its own words, a folder that takes no file is named.
TEST(SafeExport, FailedExportSaysWhy)
{
    MorphologyData model = bifurcatingNeuron();
    TemporaryFolder folder;
    const std::string target = folder / "neuron.out";
    writeFile(target, "old contents\n", 0644);
    ExportReport report;
    // The read-only check comes before the target is touched, so the old contents and the single
    // entry remain.
    EXPECT_FALSE(exportNeuron(target.c_str(), model, FormatImarisHDF, ExportOptions(), report));
    EXPECT_EQ(text(report.failureText), "the ImarisHDF format is read only: it has no writer");
    EXPECT_EQ(readFile(target), "old contents\n");
    EXPECT_EQ(folder.entries().size(), 1u);

    // The same report is reused; failureText is checked again after each export, so each check
    // only shows the text set by the latest call.
    EXPECT_FALSE(exportNeuron(target.c_str(), model, 1000, ExportOptions(), report));
    EXPECT_EQ(text(report.failureText), "no such format");

    // The folder does not exist, so no file can be made and the reason names the chosen folder.
    const std::string noFolder = folder / "missing/neuron.swc";
    EXPECT_FALSE(exportNeuron(noFolder.c_str(), model, FormatSWC, ExportOptions(), report));
    EXPECT_EQ(text(report.failureText), "no file could be made in the chosen folder");

    // The NeuroML writer refuses a version it does not know, and says so.
    ExportOptions unknownVersion;
    unknownVersion.m_nVersion = 1000;
    EXPECT_FALSE(exportNeuron((folder / "neuron.xml").c_str(), model, FormatNeuroML, unknownVersion, report));
    ASSERT_EQ(report.warnings.size(), 1u);
    // The writer's own warning becomes the failure text, and it names the version it refused.
    EXPECT_EQ(text(report.failureText), text(report.warnings.front()));
    EXPECT_NE(text(report.failureText).find("1000"), std::string::npos);
}

TEST(SafeExport, ExportWritesTheFormat)
{
    if (!hasBuiltInExport(FormatSWC))
        GTEST_SKIP() << "SWC has no writer in this build yet";
    TemporaryFolder folder;
    std::string target = folder / "neuron.swc";
    writeFile(target, "old contents\n", 0640);
    ExportOptions options;
    // These options give the writer a program name, version and file name to use.
    options.m_sProgramName = "Quillmere";
    options.m_sProgramVersion = "0.4.0";
    options.m_sFileName = "neuron.swc";
    ASSERT_TRUE(exportNeuron(target.c_str(), bifurcatingNeuron(), FormatSWC, options));
    std::string text = readFile(target);
    EXPECT_NE(text, "old contents\n");
    // The written text must be recognised by content as SWC, not merely differ from the old
    // contents.
    EXPECT_EQ(detectFormat(text.data(), text.size()), FormatSWC);
    // A successful export still keeps the replaced file's mode.
    EXPECT_EQ(fileMode(target), 0640u);
}

// A format that leaves part of the neuron out says what and how much, for the box the
// frame shows after the file is written.
TEST(SafeExport, ExportSaysWhatTheFormatLeftOut)
{
    TemporaryFolder folder;
    const std::string target = folder / "neuron.txt";
    ExportReport report;
    // The bifurcating neuron has one axon and Oxford holds none, so the export succeeds with one
    // warning counting one axon tree.
    ASSERT_TRUE(exportNeuron(target.c_str(), bifurcatingNeuron(), FormatOxford, ExportOptions(), report));
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_STREQ(report.warnings.front().c_str(), "Export warning: Oxford holds no axons: 1 axon tree is not written.");
}

// The road of "Export Visible Neuron As": load, hide a row, copy, export, load again.
TEST(SafeExport, VisibleNeuronRoundTrip)
{
    if (!hasBuiltInExport(FormatSWC) || !hasBuiltInImport(FormatSWC))
        GTEST_SKIP() << "SWC has no reader or writer in this build yet";
    std::string source = std::string(QUILLMERE_TEST_DATA_DIR) + "/viewer/small_neuron.swc";
    // Without a store argument the neuron goes to the global store, which outlives the test and is
    // emptied at its end.
    int32_t id = loadNeuronFile(source.c_str());
    ASSERT_GE(id, 0);
    buildComponentDisplayList(id);
    ComponentDisplayList& rows = componentDisplayList();
    ASSERT_EQ(rows.size(), 3u); // soma, dendrite, axon
    ASSERT_EQ(rows[2].type, ComponentAxon);
    rows[2].setVisible(false);

    // The copy is made from the stored neuron by id, so hiding the axon row leaves the stored
    // model unchanged.
    MorphologyData visible = makeVisibleCopy(id, rows);
    std::vector<int32_t> formats;
    ASSERT_TRUE(listExportFormats(visible, formats));
    // Without the axon every branch still bifurcates, so all 24 formats are offered and SWC is
    // last.
    ASSERT_EQ(exportFormatAt(formats, 23), FormatSWC); // the last of all 24 offered
    TemporaryFolder folder;
    std::string target = folder / "visible.swc";
    ExportOptions options;
    options.m_sFileName = "visible.swc";
    ASSERT_TRUE(exportNeuron(target.c_str(), visible, exportFormatAt(formats, 23), options));

    int32_t reloaded = loadNeuronFile(target.c_str());
    ASSERT_GE(reloaded, 0);
    // Ids count up, so the reload takes the next id after the first load.
    EXPECT_EQ(reloaded, id + 1);
    const MorphologyData* model = findNeuronModel(reloaded);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->m_somas.size(), 1u);
    EXPECT_EQ(model->m_dendrites.size(), 1u);
    EXPECT_TRUE(model->m_axons.empty());
    // The stored neuron keeps its axon.
    EXPECT_EQ(findNeuronModel(id)->m_axons.size(), 1u);

    // Both neurons are freed and removed, and the display list is cleared, so the global state is
    // empty for later tests.
    for (int32_t stored : {id, reloaded}) {
        deleteNeuronData(viewerData.dataManager.getObject(stored));
        viewerData.dataManager.removeObject(stored);
    }
    componentDisplayList().clear();
}
