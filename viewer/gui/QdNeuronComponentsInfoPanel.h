#pragma once
// The panel on the left of the main window: the neuron's component rows with
// their visibility and colour, and a notebook with its warnings, its global
// statistics and the statistics of the focused component.

#include "core/model/Statistics.h"
#include "core/model/Warnings.h"

#include <wx/panel.h>

#include <cstdint>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxCommandEvent;
class wxListCtrl;
class wxListEvent;
class wxNotebook;
class wxStaticText;
class wxTextCtrl;

namespace quillmere {
struct ComponentDisplayEntry;
}

class QdNeuronComponentsInfoPanel : public wxPanel {
public:
    enum {
        PanelId = 1057,
        ListId = 1031,
        OnOffButtonId = 1032,
        ColourButtonId = 1034,
        GlobalRowCount = 17,
        ComponentRowCount = 14,
    };

    QdNeuronComponentsInfoPanel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                long style, const wxString& name);

    void setNeuron(int32_t id);
    void clear();
    void showComponentStatistics(int32_t row);

    wxTextCtrl* warningsText = nullptr;
    wxButton* colourButton = nullptr;
    wxButton* onOffButton = nullptr;
    wxListCtrl* listCtrl = nullptr;
    wxStaticText* globalValues[GlobalRowCount] = {};
    wxStaticText* componentLabels[ComponentRowCount] = {};
    wxStaticText* componentValues[ComponentRowCount] = {};
    wxNotebook* notebook = nullptr;
    quillmere::MorphologyStatistics statistics;
    std::vector<quillmere::MorphologyWarning> warnings;
    // What the engine reported while the neuron was read; listed after the warnings above.
    std::vector<quillmere::String> importWarnings;
    int32_t neuronId = -1;
    int32_t somaCounter = 0;
    // Distinct marker names of the neuron on show (names compare ignoring case).
    int32_t markerTypeCount = 0;

    void onToggleComponentVisibility(wxCommandEvent& event);
    void onComponentColour(wxCommandEvent& event);
    void onComponentFocused(wxListEvent& event);
    void onComponentSelected(wxListEvent& event);
    void onComponentDeselected(wxListEvent& event);

private:
    void createControls();
    void createWarningsPage();
    void createGlobalStatsPage();
    void createComponentPage();
    void connectEvents();

    void showGlobalStatistics();
    void showWarnings();
    void blankStatistics();
    void fillComponentRows();
    void refreshComponentRow(const quillmere::ComponentDisplayEntry& entry, long row);
    void setRowLabels(int32_t count, const char* const* labels);
    void setComponentPageTitle(const wxString& title);
    // ON/OFF and Colour act on selected rows: enabled exactly while there are some.
    void enableButtonsForSelection();
    void fitTypeColumn();
};

// Builds one statistics page of label and value rows; the value (and, when
// asked, the label) texts are kept in the given arrays.
void createValueGrid(wxWindow* page, int32_t count, const char* const* labels, wxStaticText** values,
                     wxStaticText** labelTexts = nullptr);
