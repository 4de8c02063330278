#pragma once
// The viewer's one top-level window: the components panel beside the 3-D view,
// the menus, the three-field status bar, and every user command.

#include <wx/frame.h>

#include <cstdint>

class wxMenuBar;
class wxStatusBar;
class NeuronGLCanvas;
class QdNeuronComponentsInfoPanel;

class wxVeltraneFrm : public wxFrame {
public:
    enum {
        FrameId = 1,
        StatusBarId = 1055,
        PanelId = 1057,
        ImportNeuronId = 1015,
        ExportMenuId = 1020,
        ExportOriginalNeuronId = 1023,
        ExportVisibleNeuronId = 1030,
        SaveImageId = 1016,
        CloseNeuronId = 1006,
        ExitProgramId = 1008,
        ToggleComponentsPanelId = 1028,
        ViewSamplePointsId = 1033,
        ViewLineSegmentsId = 1035,
        ViewUserManualId = 1012,
        AboutId = 1014,
    };

    explicit wxVeltraneFrm(const wxString& title);
    ~wxVeltraneFrm() override;

    void closeNeuron();

    wxMenuBar* menuBar = nullptr;
    wxStatusBar* statusBar = nullptr;
    int32_t currentNeuronId = -1;
    // The format the neuron on show was read in; -1 when none is shown.
    int32_t currentNeuronFormat = -1;
    NeuronGLCanvas* canvas = nullptr;
    QdNeuronComponentsInfoPanel* componentsPanel = nullptr;

    void onCloseWindow(wxCloseEvent& event);
    void onImportNeuron(wxCommandEvent& event);
    void onExportOriginalNeuron(wxCommandEvent& event);
    void onExportVisibleNeuron(wxCommandEvent& event);
    void onCloseNeuron(wxCommandEvent& event);
    void onExitProgram(wxCommandEvent& event);
    void onToggleComponentsPanel(wxCommandEvent& event);
    void onAbout(wxCommandEvent& event);
    void onViewUserManual(wxCommandEvent& event);
    void onViewSamplePoints(wxCommandEvent& event);
    void onViewLineSegments(wxCommandEvent& event);

private:
    void createControls();
    void createMenus();
    void exportNeuronAs(bool visibleOnly);
    void enableNeuronCommands();

    wxDECLARE_EVENT_TABLE();
};

// Frame position and size from the display size: 640 x 400 centred, or the
// display less a margin when it is smaller.
wxRect initialFrameRect(const wxSize& displaySize);
wxString titlePrefix();
wxString currentFormatName();
