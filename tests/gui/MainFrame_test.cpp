// The main frame driven in-process: start-up, menus, import, export, close and
// exit, with the dialogs answered by the test.
#include "tests/gui/FrameTest.h"

#include "registry/FormatTable.h"
#include "viewer/gui/HelpBook.h"
#include "viewer/gui/NeuronGLCanvas.h"
#include "viewer/gui/OpenGLCell3D.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/wxVeltraneFrm.h"

#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/html/helpctrl.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// The title of a frame with no neuron loaded, trailing space included; a loaded neuron's title
// appends two more spaces and the file name in brackets, so three_components.swc gives "Quillmere
// 0.4.0   [three_components.swc]".
const wxString prefix = "Quillmere 0.4.0 ";

// The shown frame, and a store left empty by every test.
class FrameTest : public ShownFrameTest {
protected:
    // The base class closes the frame and pumps events first, so the store is checked only after
    // the close has had its chance to remove the loaded neuron; checking first would still see it.
    void TearDown() override
    {
        ShownFrameTest::TearDown();
        EXPECT_TRUE(quillmere::viewerData.dataManager.m_objects.empty());
    }

    // Reads one cell of the components list: column 0 holds a component's name such as "Soma 1",
    // and column 1 holds "Y" for each row the import tests check.
    wxString rowText(long row, int column) const { return frame->componentsPanel->listCtrl->GetItemText(row, column); }

    // Files made by different test processes do not collide because the process id is part of the
    // name.
    std::string temporaryPath(const char* name)
    {
        // The name is appended straight to the test temporary folder, so for process 4242
        // "original.swc" becomes that folder followed by "quillmere_gui_4242_original.swc".
        return std::string(::testing::TempDir()) + "quillmere_gui_" + std::to_string(getpid()) + "_" + name;
    }
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// export tests treat as nothing written.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each case pairs a display size with the frame rectangle expected for it.
TEST(FrameLayout, InitialFrameRectFollowsTheDisplay)
{
    struct Case {
        wxSize display;
        wxRect expected;
    };
    // For 1280 x 1024 the 640 x 400 frame is centred: (1280 - 640) / 2 = 320 and (1024 - 400) / 2
    // = 312. For 640 x 480 and 500 x 300 the frame keeps a 20 / 40 margin, and at 641 x 481 it is
    // 640 wide at x 0.
    const Case cases[] = {
        {wxSize(1280, 1024), wxRect(320, 312, 640, 400)},
        {wxSize(640, 480), wxRect(20, 40, 600, 400)},
        {wxSize(641, 481), wxRect(0, 40, 640, 400)},
        {wxSize(500, 300), wxRect(20, 40, 460, 220)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initialFrameRect(c.display), c.expected) << c.display.x << " x " << c.display.y;
}

// The folder comes from the command-line path when that path names one. A bare name found through
// PATH falls back to the executable's own path.
TEST(HelpBook, FoundBesideTheExecutableWhenStartedThroughPath)
{
    struct Case {
        const char* programPath;
        const char* executablePath;
        const char* expectedFolder;
    };
    // An absolute path gives its own folder. A bare name gives the executable's folder. A relative
    // path keeps its relative folder rather than the executable's absolute one.
    const Case cases[] = {
        {"/opt/quillmere/bin/quillmere", "/opt/quillmere/bin/quillmere", "/opt/quillmere/bin"},
        // Found through PATH: no folder on the command line.
        {"quillmere", "/usr/local/bin/quillmere", "/usr/local/bin"},
        {"build/bin/quillmere", "/work/build/bin/quillmere", "build/bin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(programFolder(c.programPath, c.executablePath), c.expectedFolder) << c.programPath;
    }
    EXPECT_EQ(helpBookPath("/usr/local/bin"), "/usr/local/bin/HelpQuillmere.htb");
}

// setUpHelp builds a new controller from programDirectory each call, so the test saves both
// globals, deletes each controller it made and restores the originals at the end.
TEST(HelpBook, BuiltBookIsAddedToTheController)
{
    REQUIRE_DISPLAY();
    const wxString saved = programDirectory;
    wxHtmlHelpController* savedController = helpController;
    // A bare program name sends programFolder to the executable's path, so the built help book in
    // the binary folder's bin directory is the one found.
    programDirectory = programFolder("quillmere", QUILLMERE_BINARY_DIR "/bin/quillmere");
    setUpHelp();
    ASSERT_NE(helpController, nullptr);
    ASSERT_EQ(helpController->GetHelpData()->GetBookRecArray().size(), 1u);
    EXPECT_EQ(helpController->GetHelpData()->GetBookRecArray()[0].GetTitle(), "Quillmere Help");
    // Deleted here because the next setUpHelp call replaces the pointer without freeing the old
    // controller.
    delete helpController;

    // Without a book start-up goes on and the controller holds none.
    programDirectory = "/nonexistent-folder";
    setUpHelp();
    ASSERT_NE(helpController, nullptr);
    EXPECT_EQ(helpController->GetHelpData()->GetBookRecArray().size(), 0u);
    delete helpController;
    helpController = savedController;
    programDirectory = saved;
}

// A plain test without the frame fixture, since start-up makes its own frame; it is closed and
// events pumped at the end so it is destroyed before the next test.
TEST(StartUp, OnInitShowsTheMainFrame)
{
    REQUIRE_DISPLAY();
    // CallOnInit runs the application's start-up hook, the one the test main leaves to the tests;
    // the frame it makes becomes the top window.
    ASSERT_TRUE(wxTheApp->CallOnInit());
    wxVeltraneFrm* frame = dynamic_cast<wxVeltraneFrm*>(wxTheApp->GetTopWindow());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(applicationName, "Quillmere");
    EXPECT_EQ(wxTheApp->GetAppName(), "Quillmere");
    EXPECT_EQ(wxTheApp->GetVendorName(), "QuarryDale");
    // The program folder is taken from argv[0], keeping its volume part.
    EXPECT_EQ(programDirectory, wxFileName(wxTheApp->argv[0]).GetPath(wxPATH_GET_VOLUME));
    EXPECT_NE(helpController, nullptr);
    EXPECT_EQ(frame->GetTitle(), prefix);
    EXPECT_EQ(frame->GetMinSize(), wxSize(800, 600));
    frame->Close(true);
    pumpEvents(30);
}

// Checks the frame as start-up leaves it, with no neuron. The canvas shares id 1055 with the
// status bar, and both ids are checked.
TEST_F(FrameTest, StartsWithItsMenusAndStatusFields)
{
    EXPECT_EQ(frame->GetTitle(), prefix);
    EXPECT_EQ(frame->GetId(), 1);
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 3);
    EXPECT_EQ(frame->GetStatusBar()->GetId(), 1055);
    EXPECT_EQ(status(0), "Ready");
    EXPECT_EQ(status(1), "");
    EXPECT_EQ(status(2), "");
    EXPECT_EQ(frame->currentNeuronId, -1);

    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&View");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");

    struct Item {
        int id;
        const char* label;
        const char* help;
    };
    // Each menu item's id, its label with any accelerator after the tab, and its help text; the
    // ids are also used as literals in the enabled checks below.
    const Item items[] = {
        {1015, "&Import Neuron\tCtrl+O", "Loads Neuron Data from a File"},
        {1020, "&Export Neuron", ""},
        {1023, "Export Original Neuron As", "Export Original Neuron Data to File"},
        {1030, "Export Visible Neuron As", "Export Modified Neuron Data to File"},
        {1016, "&Save Image \tCtrl+S", "Save Neuron Image As"},
        {1006, "&Close Neuron", "Close Neuron"},
        {1008, "E&xit", "Exit"},
        {1028, "&Neuron Components Data", "Show/Hide Neuron Components Text Data Panel"},
        {1033, "Neuron Sample Points", "View Original Neuron Sample Points"},
        {1035, "Neuron Line Segments", "View Neuron Data Connectivity Layout"},
        {1012, "&View User Manual\tF1", "Open help file"},
        {1014, "&About ...\tShift+F1", "View About Information"},
    };
    // FindItem searches every menu of the bar, so an id missing from all three fails here with the
    // id printed.
    for (const Item& item : items) {
        wxMenuItem* menuItem = bar->FindItem(item.id);
        ASSERT_NE(menuItem, nullptr) << item.id;
        EXPECT_EQ(menuItem->GetItemLabel(), item.label) << item.id;
        EXPECT_EQ(menuItem->GetHelp(), item.help) << item.id;
    }
    // The File menu's order, separators included.
    const int fileOrder[] = {1015, wxID_SEPARATOR, 1020, wxID_SEPARATOR, 1016, 1006, wxID_SEPARATOR, 1008};
    wxMenu* file = bar->GetMenu(0);
    // The item count is checked first so the position loop below cannot index past the expected
    // order.
    ASSERT_EQ(file->GetMenuItemCount(), sizeof(fileOrder) / sizeof(fileOrder[0]));
    for (size_t i = 0; i < file->GetMenuItemCount(); ++i)
        EXPECT_EQ(file->FindItemByPosition(i)->GetId(), fileOrder[i]) << i;

    // Before any import only Import is enabled; Export, Close and Save Image wait for a neuron.
    EXPECT_TRUE(enabled(1015));
    EXPECT_FALSE(enabled(1020));
    EXPECT_FALSE(enabled(1006));
    EXPECT_FALSE(enabled(1016));
    EXPECT_TRUE(bar->IsChecked(1028));
    EXPECT_TRUE(bar->IsChecked(1035));
    EXPECT_FALSE(bar->IsChecked(1033));
    EXPECT_EQ(frame->canvas->GetId(), 1055);
    EXPECT_EQ(frame->componentsPanel->GetId(), 1057);
}

// Imports the three-component SWC fixture and checks that the title, status fields, menus, canvas,
// panel and list rows all agree on the new neuron.
TEST_F(FrameTest, ImportShowsTheNeuronItsRowsAndItsFormat)
{
    importFile(testDataPath("gui/three_components.swc"));
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    EXPECT_EQ(dialogs.openMessages.front(), "Choose a Neuron File");
    EXPECT_EQ(frame->GetTitle(), "Quillmere 0.4.0   [three_components.swc]");
    EXPECT_EQ(status(0), "Neuron Loaded");
    EXPECT_EQ(status(1), "Neuron: three_components.swc");
    EXPECT_EQ(status(2), "SWC");
    EXPECT_TRUE(enabled(1020));
    EXPECT_TRUE(enabled(1006));
    EXPECT_FALSE(enabled(1016));
    EXPECT_NE(frame->currentNeuronId, -1);
    EXPECT_EQ(frame->canvas->neuronId, frame->currentNeuronId);
    EXPECT_EQ(frame->componentsPanel->neuronId, frame->currentNeuronId);

    wxListCtrl* list = frame->componentsPanel->listCtrl;
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(rowText(0, 0), "Soma 1");
    EXPECT_EQ(rowText(1, 0), "Dendrite 1");
    EXPECT_EQ(rowText(2, 0), "Axon 1");
    for (long row = 0; row < 3; ++row)
        EXPECT_EQ(rowText(row, 1), "Y");
    // Each row's text colour matches its component type: the soma blue, the dendrite green, the
    // axon red.
    EXPECT_EQ(list->GetItemTextColour(0), wxColour(0, 0, 255));
    EXPECT_EQ(list->GetItemTextColour(1), wxColour(0, 255, 0));
    EXPECT_EQ(list->GetItemTextColour(2), wxColour(255, 0, 0));
    EXPECT_EQ(frame->componentsPanel->globalValues[0]->GetLabel(), "1");
    EXPECT_EQ(frame->componentsPanel->globalValues[1]->GetLabel(), "1");
    EXPECT_EQ(frame->componentsPanel->globalValues[2]->GetLabel(), "1");
    // No component row has been picked yet, so the component page's tab says so.
    EXPECT_EQ(frame->componentsPanel->notebook->GetPageText(2), "Component (Not Set)");

    // A second import of the same file takes the next id: the first neuron is closed before.
    const int32_t firstId = frame->currentNeuronId;
    // Importing again closes the first neuron before storing the new one, so the id advances by
    // one while the store still holds a single object.
    importFile(testDataPath("gui/three_components.swc"));
    EXPECT_EQ(frame->currentNeuronId, firstId + 1);
    EXPECT_EQ(quillmere::viewerData.dataManager.m_objects.size(), 1u);
    EXPECT_EQ(list->GetItemCount(), 3);
}

// The file name is given as UTF-8 bytes, so import, title and export must carry it through
// wxString::FromUTF8 without loss.
TEST_F(FrameTest, ImportAndExportPathsBeyondAscii)
{
    const std::string source = temporaryPath("neur\xc3\xb3n \xc3\xbc.swc");
    {
        std::ofstream copy(source, std::ios::binary);
        copy << readFile(testDataPath("gui/three_components.swc"));
    }
    importFile(source);
    ASSERT_TRUE(dialogs.messages.empty());
    const wxString name = wxString::FromUTF8("neur\xc3\xb3n \xc3\xbc.swc");
    // The title must end with the file's own name as the toolkit decodes it, and the second check
    // compares against the name built directly from the same bytes.
    EXPECT_TRUE(frame->GetTitle().EndsWith("   [" + wxFileName(wxString::FromUTF8(source.c_str())).GetFullName() + "]"));
    EXPECT_TRUE(frame->GetTitle().EndsWith(name + "]")) << frame->GetTitle();

    const std::string target = temporaryPath("\xc3\xa9xport.swc");
    dialogs.savePaths.push_back(wxString::FromUTF8(target.c_str()));
    // Picking the SWC entry makes the export write a format that has a writer.
    dialogs.saveFilterIndices.push_back(quillmere::FormatSWC);
    command(wxVeltraneFrm::ExportOriginalNeuronId);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Export Neuron...");
    EXPECT_FALSE(readFile(target).empty());
    std::remove(source.c_str());
    std::remove(target.c_str());
}

// A failed import after a good one leaves no neuron at all, so the earlier neuron is closed before
// the new file is read.
TEST_F(FrameTest, FailedImportShowsTheErrorBoxAndNoNeuron)
{
    importFile(testDataPath("gui/three_components.swc"));
    ASSERT_NE(frame->currentNeuronId, -1);

    importFile(testDataPath("gui/not_a_neuron.bin"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The caption keeps its double spaces and trailing space; the comparison is exact.
    EXPECT_EQ(dialogs.messages[0].caption, "Error Importing  Neuron ");
    // The first line as it was, then why.
    EXPECT_EQ(dialogs.messages[0].text,
              "An unknown error occurred while trying to load Neuron from file \nnot_a_neuron.bin\n"
              "no format recognises the file");
    EXPECT_TRUE(dialogs.messages[0].style & wxICON_ERROR);
    // After the failure the frame must be back at its no-neuron state: base title, "Ready", empty
    // fields, export and close disabled, no rows.
    EXPECT_EQ(frame->currentNeuronId, -1);
    EXPECT_EQ(frame->GetTitle(), prefix);
    // Nothing is loading any more.
    EXPECT_EQ(status(0), "Ready");
    EXPECT_EQ(status(1), "");
    EXPECT_EQ(status(2), "");
    EXPECT_FALSE(enabled(1020));
    EXPECT_FALSE(enabled(1006));
    EXPECT_EQ(frame->componentsPanel->listCtrl->GetItemCount(), 0);
    EXPECT_TRUE(quillmere::componentDisplayList().empty());
}

// Files with nothing to show give the import error box with the reason, and no neuron.
TEST_F(FrameTest, EmptyFilesAndFilesWithoutANeuronSaySo)
{
    // A zero-byte file, and below a file of only spaces, tabs and line ends; both must be reported
    // as empty.
    const std::string empty = temporaryPath("empty.swc");
    std::ofstream(empty).close();
    const std::string blank = temporaryPath("blank.swc");
    std::ofstream(blank) << " \n\t\r\n";
    struct Case {
        std::string path;
        const char* reason;
    };
    // The third case has content but only tissue contours, which gives a different reason.
    const Case cases[] = {
        {empty, "the file is empty"},
        {blank, "the file is empty"},
        {testDataPath("viewer/tissue_contours_only.xml"), "the file holds no neuron"},
    };
    for (const Case& c : cases) {
        // Cleared on each pass so the single expected box belongs to this case alone.
        dialogs.messages.clear();
        importFile(c.path);
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.path;
        const wxString name = wxFileName(wxString::FromUTF8(c.path.c_str())).GetFullName();
        EXPECT_EQ(dialogs.messages[0].caption, "Error Importing  Neuron ");
        // StartsWith rather than equality, so text after the reason does not fail the case.
        EXPECT_TRUE(dialogs.messages[0].text.StartsWith(
            "An unknown error occurred while trying to load Neuron from file \n" + name + "\n" + c.reason))
            << dialogs.messages[0].text;
        EXPECT_EQ(frame->currentNeuronId, -1);
        EXPECT_EQ(frame->GetTitle(), prefix);
        EXPECT_EQ(status(0), "Ready");
        EXPECT_EQ(status(2), "");
        EXPECT_FALSE(enabled(1020));
    }
    std::remove(empty.c_str());
    std::remove(blank.c_str());
}

// An empty path makes ScriptedDialogs answer cancel, and cancelling must happen before the loaded
// neuron is closed, so everything about it stays.
TEST_F(FrameTest, CancelledImportKeepsTheNeuronOnShow)
{
    importFile(testDataPath("gui/three_components.swc"));
    const int32_t id = frame->currentNeuronId;
    ASSERT_NE(id, -1);
    dialogs.openPaths.push_back(wxString()); // cancel
    command(wxVeltraneFrm::ImportNeuronId);
    EXPECT_EQ(frame->currentNeuronId, id);
    EXPECT_EQ(frame->GetTitle(), "Quillmere 0.4.0   [three_components.swc]");
    EXPECT_EQ(status(0), "Neuron Loaded");
    EXPECT_EQ(frame->componentsPanel->listCtrl->GetItemCount(), 3);
}

// Closing must clear every trace of the neuron: title, status, menus, rows, statistics labels,
// display list, the renderer's list and the store.
TEST_F(FrameTest, CloseNeuronEmptiesEverything)
{
    importFile(testDataPath("gui/three_components.swc"));
    ASSERT_NE(frame->currentNeuronId, -1);
    command(wxVeltraneFrm::CloseNeuronId);
    EXPECT_EQ(frame->currentNeuronId, -1);
    EXPECT_EQ(frame->GetTitle(), prefix);
    EXPECT_EQ(status(0), "Ready");
    EXPECT_EQ(status(1), "");
    EXPECT_EQ(status(2), "");
    EXPECT_FALSE(enabled(1020));
    EXPECT_FALSE(enabled(1006));
    EXPECT_EQ(frame->componentsPanel->listCtrl->GetItemCount(), 0);
    EXPECT_EQ(frame->componentsPanel->globalValues[0]->GetLabel(), "");
    EXPECT_TRUE(quillmere::componentDisplayList().empty());
    EXPECT_EQ(frame->canvas->renderer->endList, 0u);
    EXPECT_TRUE(quillmere::viewerData.dataManager.m_objects.empty());
}

// Exports the neuron as read to SWC through the save dialog and checks the dialog's texts, the
// boxes and the file.
TEST_F(FrameTest, ExportOriginalWritesTheChosenFormat)
{
    importFile(testDataPath("gui/three_components.swc"));
    const std::string path = temporaryPath("original.swc");
    dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
    // The filter index doubles as the format index, because the dialog lists all 24 formats in
    // index order.
    dialogs.saveFilterIndices.push_back(quillmere::FormatSWC); // all 24 are offered, in index order
    command(wxVeltraneFrm::ExportOriginalNeuronId);

    ASSERT_EQ(dialogs.saveMessages.size(), 1u);
    EXPECT_EQ(dialogs.saveMessages[0], "Export Data As _?");
    EXPECT_TRUE(dialogs.saveWildcards[0].StartsWith("Amaral (*.*)|*.*|AmiraMesh")) << dialogs.saveWildcards[0];
    // 24 entries, each a description and a pattern, make 48 parts joined by 47 bars: 2 * 24 - 1.
    EXPECT_EQ(dialogs.saveWildcards[0].Freq('|'), 2 * 24 - 1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Export Neuron...");
    EXPECT_EQ(dialogs.messages[0].text,
              " Neuron exported to file " + wxString::FromUTF8(path.c_str()) + "\nin the SWC format");
    EXPECT_TRUE(dialogs.messages[0].style & wxICON_INFORMATION);
    // The status returns to "Ready" after the export, while the neuron's name and format fields
    // stay.
    EXPECT_EQ(status(0), "Ready");
    EXPECT_EQ(status(1), "Neuron: three_components.swc");
    EXPECT_EQ(status(2), "SWC");
    const std::string written = readFile(path);
    // "-80" appears only in the axon's data: the visible-export test hides the axon and expects it
    // gone.
    EXPECT_NE(written.find("-30"), std::string::npos) << written;
    EXPECT_NE(written.find("-80"), std::string::npos) << written;
    std::remove(path.c_str());
}

// Accepts either outcome for the truncated contour file: no format recognising it, or a reader's
// own failure text after the common first lines.
TEST_F(FrameTest, ImportFailureBoxCarriesTheReadersText)
{
    importFile(testDataPath("viewer/truncated_contour.asc"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const wxString expected = "An unknown error occurred while trying to load Neuron from file \ntruncated_contour.asc\n";
    const wxString& text = dialogs.messages[0].text;
    // Until a Neurolucida content test recognises the file, no format does.
    EXPECT_TRUE(text == expected + "no format recognises the file" || text.StartsWith(expected + "Import failure: "))
        << text;
}

TEST_F(FrameTest, ImportWarningsShowUnderTheMorphologysOwn)
{
    importFile(testDataPath("viewer/zero_diameter_then_short_line.swc"));
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    const wxString page = frame->componentsPanel->warningsText->GetValue();
    // Find returns wxNOT_FOUND (-1) when absent, so own == 0 proves the morphology's warnings head
    // the page and imported > own puts the import's after them.
    const int own = page.Find("Original Neuron Warnings:\n");
    const int imported = page.Find("Import Warnings:\nImport warning: ");
    EXPECT_EQ(own, 0) << page;
    EXPECT_GT(imported, own) << page;
    // Closing forgets them with the neuron.
    command(wxVeltraneFrm::CloseNeuronId);
    EXPECT_EQ(frame->componentsPanel->warningsText->GetValue(), "");
}

// Markers are added to the stored model after import; SWC cannot hold them, so the export succeeds
// and then shows one warning box.
TEST_F(FrameTest, ExportWarningsAreToldOnceAfterTheFileIsWritten)
{
    importFile(testDataPath("gui/three_components.swc"));
    quillmere::MorphologyData& model = quillmere::viewerData.dataManager.getObject(frame->currentNeuronId)->model;
    for (int i = 0; i < 3; ++i)
        model.m_global.m_markers["dot"].push_back(quillmere::Marker{float(i), 0, 0, 1, 0});
    const std::string path = temporaryPath("markers_left_out.swc");
    dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
    dialogs.saveFilterIndices.push_back(quillmere::FormatSWC);
    command(wxVeltraneFrm::ExportOriginalNeuronId);
    // The success box comes first and the warning box second, after the file is written.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].text,
              " Neuron exported to file " + wxString::FromUTF8(path.c_str()) + "\nin the SWC format");
    EXPECT_EQ(dialogs.messages[1].caption, "Export Neuron...");
    EXPECT_TRUE(dialogs.messages[1].style & wxICON_WARNING);
    const wxString& box = dialogs.messages[1].text;
    EXPECT_NE(box.Find("what this format could not hold"), wxNOT_FOUND) << box;
    EXPECT_NE(box.Find("Export warning: "), wxNOT_FOUND) << box;
    EXPECT_NE(box.Find("markers"), wxNOT_FOUND) << box;
    EXPECT_FALSE(readFile(path).empty());

    // A neuron the format holds whole: the success box alone.
    model.m_global.m_markers.clear();
    dialogs.messages.clear();
    dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
    dialogs.saveFilterIndices.push_back(quillmere::FormatSWC);
    command(wxVeltraneFrm::ExportOriginalNeuronId);
    EXPECT_EQ(dialogs.messages.size(), 1u);
    std::remove(path.c_str());
}

TEST_F(FrameTest, ExportVisibleLeavesHiddenComponentsOut)
{
    importFile(testDataPath("gui/three_components.swc"));
    // Hide the axon row through the panel.
    wxListCtrl* list = frame->componentsPanel->listCtrl;
    // Selecting row 2, the axon, and pressing the panel's on/off button switches that component's
    // visibility.
    list->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent click(wxEVT_BUTTON, QdNeuronComponentsInfoPanel::OnOffButtonId);
    frame->componentsPanel->ProcessWindowEvent(click);
    // The display list is the source the visible export reads, so its entry must show the change
    // before exporting.
    ASSERT_FALSE(quillmere::componentDisplayList()[2].visible);

    const std::string path = temporaryPath("visible.swc");
    dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
    dialogs.saveFilterIndices.push_back(quillmere::FormatSWC);
    command(wxVeltraneFrm::ExportVisibleNeuronId);
    ASSERT_EQ(dialogs.saveMessages.size(), 1u);
    EXPECT_EQ(dialogs.saveMessages[0], "Export Modified Neuron As ");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Export Modified Neuron...");
    EXPECT_EQ(dialogs.messages[0].text,
              "Modified Neuron exported to file " + wxString::FromUTF8(path.c_str()) + "\nin the SWC format");
    const std::string written = readFile(path);
    EXPECT_NE(written.find("-30"), std::string::npos) << written;
    // The hidden axon's data must be absent from the visible export while the rest is written.
    EXPECT_EQ(written.find("-80"), std::string::npos) << written;
    std::remove(path.c_str());
}

TEST_F(FrameTest, FailedExportShowsTheFailureBox)
{
    importFile(testDataPath("gui/three_components.swc"));
    const std::string path = temporaryPath("imaris.ims");
    dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
    // ImarisHDF is in the list but read only, so the export fails after the dialog.
    dialogs.saveFilterIndices.push_back(quillmere::FormatImarisHDF); // offered, but it has no writer
    {
        // A file already at the target path must keep its contents when the export fails.
        std::ofstream existing(path);
        existing << "kept\n";
    }
    // The original and visible exports use their own captions and wording, so both are tried with
    // the same failing format.
    command(wxVeltraneFrm::ExportOriginalNeuronId);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Export Original Neuron to");
    // The first line as it was, then the reason.
    const wxString reason = "\nthe ImarisHDF format is read only: it has no writer";
    EXPECT_EQ(dialogs.messages[0].text,
              "Error saving Original Neuron to file " + wxString::FromUTF8(path.c_str()) + reason);
    EXPECT_TRUE(dialogs.messages[0].style & wxICON_ERROR);

    dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
    dialogs.saveFilterIndices.push_back(quillmere::FormatImarisHDF);
    command(wxVeltraneFrm::ExportVisibleNeuronId);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].caption, "Export Modified Neuron to");
    EXPECT_EQ(dialogs.messages[1].text,
              "Error saving Modified Neuron to file " + wxString::FromUTF8(path.c_str()) + reason);
    EXPECT_EQ(status(0), "Ready");
    // The failed exports left the existing file untouched.
    EXPECT_EQ(readFile(path), "kept\n");
    std::remove(path.c_str());
}

// The save dialog opens at the file's own format where it is offered: a name typed and
// saved without touching the list is written in that format, and the box names it.
TEST_F(FrameTest, ExportDialogOpensAtTheFilesOwnFormat)
{
    // No filter index is queued in this test, so ScriptedDialogs leaves the index the dialog
    // opened at and the export writes that format.
    struct Case {
        const char* fixture;
        int openingEntry; // all 24 formats are offered, in index order
        const char* formatLine;
    };
    const Case cases[] = {
        {"gui/three_components.swc", quillmere::FormatSWC, "\nin the SWC format"},
        {"gui/one_point_soma_psics.xml", quillmere::FormatPSICS, "\nin the PSICS format"},
        // NeuronJ is never offered: the list opens at its first entry.
        {"neuronj/attached_tracing.ndf", 0, "\nin the Amaral format"},
    };
    const std::string path = temporaryPath("typed_name.swc");
    for (const Case& c : cases) {
        dialogs.messages.clear();
        dialogs.saveOpeningFilterIndices.clear();
        importFile(testDataPath(c.fixture));
        ASSERT_TRUE(dialogs.messages.empty()) << c.fixture << ": " << dialogs.messages.front().text;
        // The loop variable hides the fixture's command method, hence the explicit this->command.
        for (int command : {wxVeltraneFrm::ExportOriginalNeuronId, wxVeltraneFrm::ExportVisibleNeuronId}) {
            dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str())); // the list left as it opened
            this->command(command);
        }
        ASSERT_EQ(dialogs.saveOpeningFilterIndices.size(), 2u) << c.fixture;
        // Boxes of the export's warnings (a format that makes up a soma says so) aside.
        std::vector<wxString> written;
        // Formats that add a soma show an extra warning box; only the two write boxes are kept.
        for (const ShownMessage& message : dialogs.messages)
            if (!message.text.Contains("needs a soma"))
                written.push_back(message.text);
        ASSERT_EQ(written.size(), 2u) << c.fixture;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(dialogs.saveOpeningFilterIndices[i], c.openingEntry) << c.fixture;
            EXPECT_TRUE(written[i].EndsWith(wxString::FromUTF8(path.c_str()) + c.formatLine)) << written[i];
        }
    }
    // The SWC case wrote SWC lines: seven fields, the first sample a soma.
    importFile(testDataPath("gui/three_components.swc"));
    dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
    command(wxVeltraneFrm::ExportOriginalNeuronId);
    std::istringstream lines(readFile(path));
    std::string line;
    // Skips blank and '#' header lines, leaving the first sample line in line.
    while (std::getline(lines, line) && (line.empty() || line[0] == '#')) {
    }
    std::istringstream fields(line);
    int number = 0, type = 0;
    double x, y, z, radius;
    int parent = 0;
    // Seven fields must parse: number, type, x, y, z, radius, parent; type 1 marks the first
    // sample as soma.
    EXPECT_TRUE(fields >> number >> type >> x >> y >> z >> radius >> parent) << line;
    EXPECT_EQ(type, 1) << line;
    std::remove(path.c_str());
}

// With every component switched off the visible export is refused before its dialog and
// writes nothing; the neuron as read can still be exported.
TEST_F(FrameTest, VisibleExportOfNothingIsRefused)
{
    // Selects every row and presses on/off once, switching all components off.
    importFile(testDataPath("gui/three_components.swc"));
    wxListCtrl* list = frame->componentsPanel->listCtrl;
    for (long row = 0; row < list->GetItemCount(); ++row)
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent click(wxEVT_BUTTON, QdNeuronComponentsInfoPanel::OnOffButtonId);
    frame->componentsPanel->ProcessWindowEvent(click);
    for (const quillmere::ComponentDisplayEntry& row : quillmere::componentDisplayList())
        ASSERT_FALSE(row.visible);

    const std::string path = temporaryPath("nothing.swc");
    // Removed first so the later check that the file does not exist is about this export.
    std::remove(path.c_str());
    dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
    command(wxVeltraneFrm::ExportVisibleNeuronId);
    // The refusal comes before the save dialog, so no save message is recorded and the queued path
    // stays unused.
    EXPECT_TRUE(dialogs.saveMessages.empty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Export Modified Neuron...");
    EXPECT_EQ(dialogs.messages[0].text, "Every component is switched off: there is nothing to export.");
    EXPECT_TRUE(dialogs.messages[0].style & wxICON_INFORMATION);
    EXPECT_FALSE(std::ifstream(path).good());
    // The status stays "Neuron Loaded" because nothing was exported.
    EXPECT_EQ(status(0), "Neuron Loaded");

    // The queued path is still unused, so the original export takes it and writes the full neuron,
    // axon data included.
    command(wxVeltraneFrm::ExportOriginalNeuronId);
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].caption, "Export Neuron...");
    EXPECT_NE(readFile(path).find("-80"), std::string::npos);
    std::remove(path.c_str());
}

// Every statistics page scrolls when its rows do not fit: a classic scroll bar takes its
// room, and the wheel brings the last row into sight. A tall window shows all 17 rows.
TEST_F(FrameTest, StatisticsPagesScrollWhenTheirRowsDoNotFit)
{
    importFile(testDataPath("gui/three_components.swc"));
    QdNeuronComponentsInfoPanel* panel = frame->componentsPanel;
    panel->listCtrl->SetItemState(1, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                                  wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
    // Row 1 is the dendrite; showing its statistics fills the component page.
    panel->showComponentStatistics(1); // the tree page: 14 rows
    pumpEvents(100);
    struct Page {
        size_t index;
        wxStaticText* lastValue;
    };
    // Page 1 has 17 rows, so globalValues[16] is its last; page 2 has 14, so componentValues[13]
    // is its last.
    const Page pages[] = {{1, panel->globalValues[16]}, {2, panel->componentValues[13]}};
    // The last row lies below the page's visible part: its bottom, in the page's client
    // coordinates, is beyond the client height.
    auto lastRowBottom = [](const Page& page) { return page.lastValue->GetRect().GetBottom(); };
    for (const Page& page : pages) {
        panel->notebook->SetSelection(page.index);
        wxScrolledWindow* window = dynamic_cast<wxScrolledWindow*>(panel->notebook->GetPage(page.index));
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return window->IsShownOnScreen(); }));
        pumpEvents(100);
        // If the last row already fits, the rest of the test proves nothing, so this is an
        // assertion.
        ASSERT_GT(lastRowBottom(page), window->GetClientSize().y) << "page " << page.index << " fits already";
        // A bar in sight takes its width off the page.
        EXPECT_LT(window->GetClientSize().x, window->GetSize().x) << "page " << page.index;
        // The wheel over the page, from the X server as a user turns it.
        const wxRect area = window->GetScreenRect();
        // Moving the pointer over the page first makes the wheel events that follow go to it.
        const std::string move = "xdotool mousemove " + std::to_string(area.x + area.width / 2) + " " +
                                 std::to_string(area.y + area.height / 2);
        // Without xdotool the page is scrolled directly, which still checks that it can scroll but
        // not the wheel path.
        if (std::system((move + " >/dev/null 2>&1").c_str()) != 0) {
            std::printf("xdotool missing: the page is scrolled by the program instead\n");
            window->Scroll(0, 1000);
        } else {
            pumpEvents(100);
            // Each button 5 click is one wheel step down; at most 10 steps, stopping once the last
            // row fits.
            for (int i = 0; i < 10 && lastRowBottom(page) > window->GetClientSize().y; ++i) {
                EXPECT_EQ(std::system("xdotool click 5"), 0);
                pumpEvents(100);
            }
        }
        EXPECT_LE(lastRowBottom(page), window->GetClientSize().y) << "page " << page.index;
        // The last row's top must not go above the page, so it is in full view and not scrolled
        // past.
        EXPECT_GE(page.lastValue->GetRect().GetTop(), 0) << "page " << page.index;
        // Scrolled back to the top so the next page and the tall-window check start from the same
        // place.
        window->Scroll(0, 0);
    }

    // A window as tall as a 1080-line screen gives the pages room for every row.
    frame->SetSize(wxSize(1280, 1000));
    // The resize is waited for because the window manager may take a while to apply it.
    pumpUntil([&] { return frame->GetSize().y == 1000; });
    pumpEvents(200);
    panel->notebook->SetSelection(1);
    wxWindow* global = panel->notebook->GetPage(1);
    pumpEvents(100);
    // At 1000 pixels tall every one of the 17 global rows fits without scrolling.
    EXPECT_LE(lastRowBottom(pages[0]), global->GetClientSize().y);
}

TEST_F(FrameTest, CancelledExportWritesNothing)
{
    importFile(testDataPath("gui/three_components.swc"));
    // An empty path makes ScriptedDialogs answer cancel, so no file and no box.
    dialogs.savePaths.push_back(wxString());
    command(wxVeltraneFrm::ExportOriginalNeuronId);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(status(0), "Neuron Loaded");
}

TEST_F(FrameTest, ViewCommandsSwitchPanelAndDrawMode)
{
    // The panel's visibility is checked both in the frame's sizer and on the panel itself.
    wxSizer* sizer = frame->GetSizer();
    EXPECT_TRUE(sizer->IsShown(frame->componentsPanel));
    command(wxVeltraneFrm::ToggleComponentsPanelId);
    EXPECT_FALSE(sizer->IsShown(frame->componentsPanel));
    EXPECT_FALSE(frame->componentsPanel->IsShown());
    command(wxVeltraneFrm::ToggleComponentsPanelId);
    EXPECT_TRUE(sizer->IsShown(frame->componentsPanel));

    command(wxVeltraneFrm::ViewSamplePointsId);
    // Sample points set draw mode 0 and line segments draw mode 3 on the canvas's renderer.
    EXPECT_EQ(frame->canvas->renderer->drawMode, 0);
    command(wxVeltraneFrm::ViewLineSegmentsId);
    EXPECT_EQ(frame->canvas->renderer->drawMode, 3);
}

// ScriptedDialogs records what the about box was given instead of showing it.
TEST_F(FrameTest, AboutShowsNameVersionAndDescription)
{
    command(wxVeltraneFrm::AboutId);
    EXPECT_EQ(dialogs.aboutCount, 1);
    EXPECT_EQ(dialogs.aboutName, "Quillmere");
    EXPECT_EQ(dialogs.aboutVersion, "0.4.0");
    EXPECT_EQ(dialogs.aboutDescription, "This program is a simple neuron morphology viewer\nand data exporter which "
                                        "uses the import/export\ntechnology developed for the Veltrane.");
    // A picture of its own, so the toolkit shows no missing-image sign: a neuron in
    // the component colours on black.
    ASSERT_TRUE(dialogs.aboutIcon.IsOk());
    EXPECT_EQ(dialogs.aboutIcon.GetWidth(), 64);
    EXPECT_EQ(dialogs.aboutIcon.GetHeight(), 64);
    wxBitmap bitmap;
    bitmap.CopyFromIcon(dialogs.aboutIcon);
    const wxImage image = bitmap.ConvertToImage();
    auto count = [&image](unsigned char r, unsigned char g, unsigned char b) {
        int found = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                found += image.GetRed(x, y) == r && image.GetGreen(x, y) == g && image.GetBlue(x, y) == b;
        return found;
    };
    // Thresholds for blue, green and red pixels show each component colour is drawn, and black
    // must cover more than half of the 4096 pixels.
    EXPECT_GT(count(0, 0, 255), 50);
    EXPECT_GT(count(0, 255, 0), 50);
    EXPECT_GT(count(255, 0, 0), 30);
    EXPECT_GT(count(0, 0, 0), 64 * 64 / 2);
}

// Exit must empty the store and display list before the frame is destroyed, which is watched
// through its destroy event.
TEST_F(FrameTest, ExitClosesTheNeuronAndTheWindow)
{
    importFile(testDataPath("gui/three_components.swc"));
    ASSERT_FALSE(quillmere::viewerData.dataManager.m_objects.empty());
    bool destroyed = false;
    frame->Bind(wxEVT_DESTROY, [&destroyed, this](wxWindowDestroyEvent& event) {
        // Destroy events from child windows also reach this handler, so only the frame's own
        // counts.
        if (event.GetEventObject() == frame)
            destroyed = true;
        event.Skip();
    });
    command(wxVeltraneFrm::ExitProgramId);
    EXPECT_TRUE(quillmere::viewerData.dataManager.m_objects.empty());
    EXPECT_TRUE(quillmere::componentDisplayList().empty());
    EXPECT_TRUE(pumpUntil([&destroyed] { return destroyed; }));
    // The frame is gone, so the pointer is cleared and TearDown does not close it again; the
    // fixture still checks the store is empty.
    frame = nullptr;
}

} // namespace
