/*
 * Implements the main window: it builds the status bar, the menus, the components panel and the
 * OpenGL canvas, and runs the import, export and close commands on the single neuron shown at a
 * time. currentNeuronId is -1 while nothing is shown and otherwise holds the store id of the
 * loaded neuron; menu enabling, export and closeNeuron all depend on it. An import first closes
 * the current neuron, loads the new one under a LoadWait, then builds the component display list
 * and hands the id to the canvas and the panel. All dialogs go through viewerDialogs(), so they
 * can be replaced.
 */
#include "viewer/gui/wxVeltraneFrm.h"

#include "core/options/Options.h"
#include "registry/FormatTable.h"
#include "viewer/core/ComponentDisplayList.h"
#include "viewer/core/FormatFolders.h"
#include "viewer/core/MorphologyDataManager.h"
#include "viewer/core/NeuronExport.h"
#include "viewer/gui/LoadWait.h"
#include "viewer/gui/NeuronGLCanvas.h"
#include "viewer/gui/OpenGLCell3D.h"
#include "viewer/gui/ProgramIcon.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"
#include "viewer/gui/ViewerDialogs.h"
#include "viewer/gui/ViewerGlobals.h"

#include <wx/aboutdlg.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <vector>

wxBEGIN_EVENT_TABLE(wxVeltraneFrm, wxFrame)
    EVT_CLOSE(wxVeltraneFrm::onCloseWindow)
    EVT_MENU(wxVeltraneFrm::ImportNeuronId, wxVeltraneFrm::onImportNeuron)
    EVT_MENU(wxVeltraneFrm::ExportOriginalNeuronId, wxVeltraneFrm::onExportOriginalNeuron)
    EVT_MENU(wxVeltraneFrm::ExportVisibleNeuronId, wxVeltraneFrm::onExportVisibleNeuron)
    EVT_MENU(wxVeltraneFrm::CloseNeuronId, wxVeltraneFrm::onCloseNeuron)
    EVT_MENU(wxVeltraneFrm::ExitProgramId, wxVeltraneFrm::onExitProgram)
    EVT_MENU(wxVeltraneFrm::ToggleComponentsPanelId, wxVeltraneFrm::onToggleComponentsPanel)
    EVT_MENU(wxVeltraneFrm::AboutId, wxVeltraneFrm::onAbout)
    EVT_MENU(wxVeltraneFrm::ViewUserManualId, wxVeltraneFrm::onViewUserManual)
    EVT_MENU(wxVeltraneFrm::ViewSamplePointsId, wxVeltraneFrm::onViewSamplePoints)
    EVT_MENU(wxVeltraneFrm::ViewLineSegmentsId, wxVeltraneFrm::onViewLineSegments)
wxEND_EVENT_TABLE()

namespace {

// Only the last path part with its extension, used in status text, titles and messages.
wxString fileNameOf(const wxString& path)
{
    return wxFileName(path).GetFullName();
}

// Engine strings are converted as UTF-8 bytes of the given length, not read up to a terminator.
wxString textOf(const quillmere::String& text)
{
    return wxString::FromUTF8(text.data(), size_t(text.length()));
}

// The engine takes paths as bytes in the file system's encoding.
int32_t loadNeuronFromPath(const wxString& path, quillmere::String& failureText)
{
    // fn_str gives the path in the file-system encoding; the buffer must outlive the call, because
    // the engine reads through a view over it.
    const wxCharBuffer bytes = path.fn_str();
    return quillmere::loadNeuronFile(quillmere::viewerData.dataManager,
                                     quillmere::StringView(bytes.data(), int32_t(bytes.length())), failureText);
}

quillmere::String bytesOf(const wxString& text)
{
    // Unlike the path conversion above, this is UTF-8; it is used for the file name stored in the
    // export options.
    const wxScopedCharBuffer bytes = text.utf8_str();
    return quillmere::String(bytes.data(), int32_t(bytes.length()));
}

void setUpFormatHandlers()
{
    // The executable path is passed as file-system bytes, in the same way as the neuron paths.
    const wxCharBuffer executable = wxStandardPaths::Get().GetExecutablePath().fn_str();
    quillmere::setUpFormatHandlers(quillmere::StringView(executable.data(), int32_t(executable.length())));
}

} // namespace

wxRect initialFrameRect(const wxSize& displaySize)
{
    // Wide displays get a centred frame 640 wide; narrow ones get a margin of 20 on each side.
    // Tall displays get a frame 400 high; short ones get a margin of 40. For 1920x1080 this gives
    // x 640, width 640, y (1080-400)/2 = 340 and height 400; for 600x480 it gives x 20, width 560,
    // y 40 and height 400.
    const int w = displaySize.x;
    const int h = displaySize.y;
    wxRect rect;
    if (w > 640) {
        rect.x = (w - 640) / 2;
        rect.width = 640;
    } else {
        rect.x = 20;
        rect.width = w - 40;
    }
    if (h > 480) {
        rect.y = (h - 400) / 2;
        rect.height = 400;
    } else {
        rect.y = 40;
        rect.height = h - 80;
    }
    return rect;
}

wxString titlePrefix()
{
    // Ends with a space; restoreTitle compares whole titles against this string, so the title of a
    // loaded neuron, which has the file name appended, always differs.
    return applicationName + " " + programVersion + " ";
}

wxString currentFormatName()
{
    // Reflects the most recent import, so it is read right after a successful load for the status
    // bar.
    const quillmere::StringView name = quillmere::getBuiltInFormatName(quillmere::lastImportFormat);
    return wxString::FromUTF8(name.data(), size_t(name.length()));
}

static void restoreTitle(wxFrame* frame)
{
    // SetTitle is skipped when the title already matches.
    if (frame->GetTitle() != titlePrefix())
        frame->SetTitle(titlePrefix());
}

wxVeltraneFrm::wxVeltraneFrm(const wxString& title)
    : wxFrame(nullptr, FrameId, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE & ~wxCLIP_CHILDREN,
              "frame")
{
    // Set before createControls, because createMenus ends in enableNeuronCommands, which reads
    // currentNeuronId.
    currentNeuronId = -1;
    canvas = nullptr;
    componentsPanel = nullptr;
    createControls();
    setUpFormatHandlers();
}

wxVeltraneFrm::~wxVeltraneFrm()
{
    // The canvas first: its timer must not fire into a half-destroyed frame.
    delete canvas;
    canvas = nullptr;
    delete componentsPanel;
    componentsPanel = nullptr;
}

void wxVeltraneFrm::createControls()
{
    statusBar = new wxStatusBar(this, StatusBarId, wxSTB_DEFAULT_STYLE, "statusBar");
    // Negative widths are shares of the bar: field 0 (progress text) gets 3/6, field 1 (neuron
    // name) 2/6 and field 2 (format name) 1/6.
    const int widths[3] = {-3, -2, -1};
    statusBar->SetFieldsCount(3, widths);

    wxBoxSizer* frameSizer = new wxBoxSizer(wxHORIZONTAL);
    componentsPanel = new QdNeuronComponentsInfoPanel(this, PanelId, wxPoint(0, 0), wxSize(280, 350), wxTAB_TRAVERSAL,
                                                      "QdNeuronComponentsInfoPanel");
    wxPanel* canvasPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                                       "panel");
    // Proportion 0 keeps the panel at its own width, while the canvas panel, with proportion 1,
    // takes the rest of the frame.
    frameSizer->Add(componentsPanel, 0, wxFIXED_MINSIZE | wxEXPAND | wxALL, 0);
    frameSizer->Add(canvasPanel, 1, wxEXPAND | wxALL, 0);

    wxBoxSizer* canvasSizer = new wxBoxSizer(wxHORIZONTAL);
    canvas = new NeuronGLCanvas(canvasPanel, "NeuronGLCanvas");
    canvasSizer->Add(canvas, 1, wxEXPAND | wxALL, 2);
    canvasPanel->SetSizer(canvasSizer);

    createMenus();

    SetStatusBar(statusBar);
    SetTitle(titlePrefix());
    SetIcon(wxNullIcon);
    SetSizer(frameSizer);
    SetMinSize(wxSize(800, 600));
    SetSize(initialFrameRect(wxGetDisplaySize()), wxSIZE_AUTO);
    SetStatusText(_("Ready"), 0);
    Centre(wxBOTH);
}

void wxVeltraneFrm::createMenus()
{
    menuBar = new wxMenuBar();

    wxMenu* fileMenu = new wxMenu();
    fileMenu->Append(ImportNeuronId, _("&Import Neuron\tCtrl+O"), _("Loads Neuron Data from a File"), wxITEM_NORMAL);
    fileMenu->AppendSeparator();
    wxMenu* exportMenu = new wxMenu();
    exportMenu->Append(ExportOriginalNeuronId, _("Export Original Neuron As"), _("Export Original Neuron Data to File"),
                       wxITEM_NORMAL);
    exportMenu->Append(ExportVisibleNeuronId, _("Export Visible Neuron As"), _("Export Modified Neuron Data to File"),
                       wxITEM_NORMAL);
    fileMenu->Append(ExportMenuId, _("&Export Neuron"), exportMenu, wxEmptyString);
    fileMenu->AppendSeparator();
    fileMenu->Append(SaveImageId, _("&Save Image \tCtrl+S"), _("Save Neuron Image As"), wxITEM_NORMAL);
    fileMenu->Append(CloseNeuronId, _("&Close Neuron"), _("Close Neuron"), wxITEM_NORMAL);
    fileMenu->AppendSeparator();
    fileMenu->Append(ExitProgramId, _("E&xit"), _("Exit"), wxITEM_NORMAL);
    menuBar->Append(fileMenu, _("&File"));

    wxMenu* viewMenu = new wxMenu();
    viewMenu->Append(ToggleComponentsPanelId, _("&Neuron Components Data"),
                     _("Show/Hide Neuron Components Text Data Panel"), wxITEM_CHECK);
    // Checked because the panel starts shown; the toggle handler flips the panel's sizer
    // visibility to match.
    viewMenu->Check(ToggleComponentsPanelId, true);
    viewMenu->AppendSeparator();
    viewMenu->Append(ViewSamplePointsId, _("Neuron Sample Points"), _("View Original Neuron Sample Points"),
                     wxITEM_RADIO);
    viewMenu->Append(ViewLineSegmentsId, _("Neuron Line Segments"), _("View Neuron Data Connectivity Layout"),
                     wxITEM_RADIO);
    // Line segments is the initial radio choice; each radio handler sets the draw mode of the
    // canvas renderer.
    viewMenu->Check(ViewLineSegmentsId, true);
    menuBar->Append(viewMenu, _("&View"));

    wxMenu* helpMenu = new wxMenu();
    helpMenu->Append(ViewUserManualId, _("&View User Manual\tF1"), _("Open help file"), wxITEM_NORMAL);
    helpMenu->AppendSeparator();
    helpMenu->Append(AboutId, _("&About ...\tShift+F1"), _("View About Information"), wxITEM_NORMAL);
    menuBar->Append(helpMenu, _("&Help"));

    SetMenuBar(menuBar);
    // Nothing in this file enables Save Image again.
    menuBar->Enable(SaveImageId, false);
    enableNeuronCommands();
}

void wxVeltraneFrm::enableNeuronCommands()
{
    // The export submenu and Close Neuron are usable only while a neuron is shown.
    const bool shown = currentNeuronId != -1;
    menuBar->Enable(ExportMenuId, shown);
    menuBar->Enable(CloseNeuronId, shown);
}

void wxVeltraneFrm::onImportNeuron(wxCommandEvent&)
{
    wxString path;
    if (!viewerDialogs().chooseFileToOpen(this, _("Choose a Neuron File"), path))
        return;
    // The current neuron is closed only after a file is chosen, so cancelling the chooser leaves
    // it showing; a failed load then leaves nothing shown.
    closeNeuron();
    const wxString name = fileNameOf(path);
    SetStatusText(_("Loading Neuron ") + name, 0);
    wxBeginBusyCursor();
    // Update repaints now, so the status text and busy cursor appear before the load blocks.
    Update();

    quillmere::String failureText;
    int32_t id = -1;
    bool closeAfterLoad = false;
    bool cancelled = false;
    {
        LoadWait wait(this, _("Waiting for the Imaris reading program to read ") + name + ".");
        id = loadNeuronFromPath(path, failureText);
        closeAfterLoad = wait.closeRequested();
        cancelled = wait.cancelled();
    }
    // A negative id means the load failed or was cancelled.
    if (id < 0) {
        // A load cancelled by closing the window needs no box: the window closes. One
        // the user cancelled in the wait box did what was asked: no error.
        if (cancelled && !closeAfterLoad)
            viewerDialogs().showMessage(this, _("The import of ") + name + _(" was cancelled."),
                                        _("Import Cancelled"), wxICON_INFORMATION);
        else if (!closeAfterLoad)
            viewerDialogs().showMessage(this,
                                        _("An unknown error occurred while trying to load Neuron from file \n") + name +
                                            "\n" + textOf(failureText),
                                        _("Error Importing  Neuron "), wxICON_ERROR);
        // Nothing is loading any more.
        SetStatusText(_("Ready"), 0);
    } else {
        // The display list is built for the new id before the canvas and the panel receive it.
        quillmere::buildComponentDisplayList(id);
        wxASSERT(canvas);
        canvas->setNeuron(id);
        currentNeuronId = id;
        // Remembered so that an export can open its file-type list at the format the neuron was
        // read from.
        currentNeuronFormat = quillmere::lastImportFormat;
        componentsPanel->setNeuron(id);
        SetStatusText(_("Neuron Loaded"), 0);
        SetStatusText(_("Neuron: ") + name, 1);
        SetStatusText(currentFormatName(), 2);
        SetTitle(titlePrefix() + "  [" + name + "]");
    }
    wxEndBusyCursor();
    // Runs on both outcomes, so the neuron commands match whether a neuron is now shown.
    enableNeuronCommands();
    // A window close asked for during the wait was vetoed by onCloseWindow; it is carried out now,
    // forced, once the load has ended.
    if (closeAfterLoad)
        Close(true);
}

void wxVeltraneFrm::exportNeuronAs(bool visibleOnly)
{
    const wxString dialogMessage = visibleOnly ? _("Export Modified Neuron As ") : _("Export Data As _?");
    const wxString statusText = visibleOnly ? _("Exporting Modified Neuron to") : _("Exporting Original Neuron to");
    const wxString caption = visibleOnly ? _("Export Modified Neuron...") : _("Export Neuron...");

    // visibleCopy must live to the end of this method, because model may point at it during the
    // export below.
    quillmere::MorphologyData visibleCopy;
    const quillmere::MorphologyData* model = nullptr;
    if (visibleOnly) {
        visibleCopy = quillmere::makeVisibleCopy(currentNeuronId, quillmere::componentDisplayList());
        model = &visibleCopy;
        // A file of nothing would be refused when read back: nothing is written.
        const quillmere::String nothingText =
            quillmere::nothingToExportText(quillmere::componentDisplayList(), visibleCopy);
        if (!nothingText.isEmpty()) {
            viewerDialogs().showMessage(this, textOf(nothingText), caption, wxICON_INFORMATION);
            return;
        }
    } else {
        // The original export reads the stored model directly; a missing neuron ends the command
        // without a message.
        quillmere::NeuronData* neuron = quillmere::viewerData.dataManager.getObject(currentNeuronId);
        if (!neuron)
            return;
        model = &neuron->model;
    }

    std::vector<int32_t> formats;
    // listExportFormats fills formats with the format codes that can take this model; false means
    // none can.
    if (!quillmere::listExportFormats(*model, formats)) {
        viewerDialogs().showMessage(this,
                                    visibleOnly ? _("There are no available formats to export the modified Neuron to.")
                                                : _("There are no available formats to export the Neuron to."),
                                    caption, wxICON_INFORMATION);
        return;
    }
    const quillmere::String wildcard = quillmere::buildExportWildcard(formats);
    wxString path;
    // Preselects the list entry for the format the neuron was imported from.
    int filterIndex = quillmere::initialExportFilterIndex(formats, currentNeuronFormat);
    if (!viewerDialogs().chooseFileToSave(this, dialogMessage, wxString::FromUTF8(wildcard.data(), size_t(wildcard.length())),
                                          path, filterIndex))
        return;

    const wxString name = fileNameOf(path);
    SetStatusText(statusText + " " + name, 0);
    wxBeginBusyCursor();
    Update();

    quillmere::ExportOptions options;
    options.m_sProgramName = programName;
    options.m_sProgramVersion = programVersion;
    // The options carry only the file name, as UTF-8, while the engine gets the full path as
    // file-system bytes.
    options.m_sFileName = bytesOf(name);
    const wxCharBuffer bytes = path.fn_str();
    quillmere::ExportReport report;
    // filterIndex indexes the same formats list that built the wildcard, so the entry the user
    // left selected maps back to a format code.
    const int32_t format = quillmere::exportFormatAt(formats, filterIndex);
    const bool exported = quillmere::exportNeuron(quillmere::StringView(bytes.data(), int32_t(bytes.length())), *model,
                                                  format, options, report);
    if (exported) {
        // The format comes from the file-type list, not the name typed: the box says which.
        viewerDialogs().showMessage(this,
                                    (visibleOnly ? _("Modified Neuron exported to file ") : _(" Neuron exported to file ")) +
                                        path + "\n" + textOf(quillmere::exportedFormatText(format)),
                                    caption, wxICON_INFORMATION);
        // What the format left out is told once, after the file is written.
        if (!report.warnings.empty())
            viewerDialogs().showMessage(this, textOf(quillmere::exportWarningsText(report.warnings)), caption,
                                        wxICON_WARNING);
    } else {
        viewerDialogs().showMessage(this,
                                    (visibleOnly ? _("Error saving Modified Neuron to file ")
                                                 : _("Error saving Original Neuron to file ")) +
                                        path + "\n" + textOf(report.failureText),
                                    visibleOnly ? _("Export Modified Neuron to") : _("Export Original Neuron to"),
                                    wxICON_ERROR);
    }
    // Reached after both outcomes; the cancel and no-format cases returned earlier, before the
    // busy cursor was started.
    SetStatusText(_("Ready"), 0);
    wxEndBusyCursor();
}

void wxVeltraneFrm::onExportOriginalNeuron(wxCommandEvent&)
{
    exportNeuronAs(false);
}

void wxVeltraneFrm::onExportVisibleNeuron(wxCommandEvent&)
{
    exportNeuronAs(true);
}

void wxVeltraneFrm::closeNeuron()
{
    // The canvas and the panel let go of the neuron before its data is deleted, and the display
    // list is emptied with them.
    if (canvas)
        canvas->releaseNeuron();
    if (componentsPanel)
        componentsPanel->clear();
    quillmere::componentDisplayList().clear();
    quillmere::MorphologyDataManager& store = quillmere::viewerData.dataManager;
    // The data is deleted and the store entry removed only when the store still holds an object
    // for the id; the id and format are reset to -1 either way.
    if (quillmere::NeuronData* neuron = store.getObject(currentNeuronId)) {
        quillmere::deleteNeuronData(neuron);
        store.removeObject(currentNeuronId);
    }
    currentNeuronId = -1;
    currentNeuronFormat = -1;
    restoreTitle(this);
    enableNeuronCommands();
    SetStatusText(_("Ready"), 0);
    SetStatusText(wxEmptyString, 1);
    SetStatusText(wxEmptyString, 2);
}

void wxVeltraneFrm::onCloseNeuron(wxCommandEvent&)
{
    closeNeuron();
}

void wxVeltraneFrm::onExitProgram(wxCommandEvent&)
{
    // closeNeuron runs first; Close(false) then sends a close event that may be vetoed, and
    // onCloseWindow calls closeNeuron again, this time with the id already at -1.
    closeNeuron();
    Close(false);
}

void wxVeltraneFrm::onCloseWindow(wxCloseEvent& event)
{
    // During a load's wait the load is cancelled first; the window closes after it.
    if (LoadWait::requestClose()) {
        if (event.CanVeto())
            event.Veto();
        return;
    }
    // The neuron is released here and the frame destroyed directly, since this handler takes over
    // the close.
    closeNeuron();
    Destroy();
}

void wxVeltraneFrm::onToggleComponentsPanel(wxCommandEvent&)
{
    wxSizer* sizer = GetSizer();
    // Flips the panel's shown state in the frame sizer; Layout then gives the freed or needed
    // width to the canvas panel.
    sizer->Show(componentsPanel, !sizer->IsShown(componentsPanel), true);
    sizer->Layout();
}

void wxVeltraneFrm::onViewSamplePoints(wxCommandEvent&)
{
    // Only the renderer's mode is set here, reached through canvas, which must already exist.
    canvas->renderer->drawMode = quillmere::OpenGLCell3D::DrawPoints;
}

void wxVeltraneFrm::onViewLineSegments(wxCommandEvent&)
{
    canvas->renderer->drawMode = quillmere::OpenGLCell3D::DrawLineStrip;
}

void wxVeltraneFrm::onViewUserManual(wxCommandEvent&)
{
    // helpController stays null unless start-up creates one; in that case the command does
    // nothing.
    if (helpController)
        helpController->DisplayContents();
}

void wxVeltraneFrm::onAbout(wxCommandEvent&)
{
    // The box is filled from the globals in ViewerGlobals and shown through viewerDialogs, so
    // installed replacement dialogs receive it too.
    wxAboutDialogInfo info;
    info.SetName(applicationName);
    info.SetVersion(programVersion);
    info.SetDescription(_("This program is a simple neuron morphology viewer\nand data exporter which uses the "
                          "import/export\ntechnology developed for the Veltrane."));
    info.SetCopyright(aboutCopyright);
    info.AddDeveloper(aboutDeveloperOne);
    info.AddDeveloper(aboutDeveloperTwo);
    info.SetWebSite(aboutWebSite);
    info.SetIcon(programIcon());
    viewerDialogs().showAbout(this, info);
}
