/*
 * Shows the components of the neuron on show and its statistics, and lets the user hide, show and
 * recolour the selected components. setNeuron fills the list from the shared component display
 * list, then works out the statistics, warnings and marker-type count once and keeps them on the
 * panel. Later focus events only read these kept values to fill the component page. The notebook's
 * pages are added in a fixed order: warnings, global statistics, then the component page.
 * setComponentPageTitle relies on the component page being at index 2. clear empties the list, the
 * kept values and every page.
 */
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"

#include "viewer/core/ComponentDisplayList.h"
#include "viewer/core/EngineMessages.h"
#include "viewer/core/MorphologyDataManager.h"
#include "viewer/gui/ViewerDialogs.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/WarningText.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#ifdef __WXGTK3__
#include <dlfcn.h>
#endif

#include <algorithm>
#include <set>

using quillmere::ComponentDisplayEntry;
using quillmere::MorphologyStatistics;
using quillmere::SomaStatistics;
using quillmere::TreeStatistics;

namespace {

// Seventeen labels, in the same order as the texts that showGlobalStatistics builds; a label and
// its value are matched by index.
const char* const globalLabels[] = {
    "Num Somas", "Num Dendrites", "Num Axons", "Total Num Samples", "Total Num Spines", "Total Num Markers",
    "Tree Branches", "Tree Branch Points", "Tree Terminals", "Tree Max Branching Order", "Tree Max Path Length",
    "Tree Max Phys Length", "Tree Min Diameter", "Tree Max Diameter", "Tree Branch Length", "Tree Surface Area",
    "Tree Volume",
};

// The longest label set, at fourteen rows, so the component page's grid is built from it and has a
// row for every other kind. The order matches the values built for a tree in
// showComponentStatistics.
const char* const treeLabels[] = {
    "Num Samples", "Num Spines", "Num Markers", "Num Branches", "Num Branch Points", "Num Terminals",
    "Max Branching Order", "Max Path Length", "Max Phys Length", "Min Diameter", "Max Diameter",
    "Total Branch Length", "Surface Area", "Volume",
};

// Six labels, in the order of the soma values in showComponentStatistics.
const char* const somaLabels[] = {
    "Num Samples", "Num Spines", "Num Markers", "Min Diameter", "Max Diameter", "Total Length",
};

// Three labels, matched by index to the spine values in showComponentStatistics.
const char* const spinesLabels[] = {
    "Total Num Spines", "Num Global Spines", "Num Tree Spines",
};

// Five labels, matched by index to the marker values in showComponentStatistics; the last one
// shows markerTypeCount.
const char* const markersLabels[] = {
    "Total Num Markers", "Num Global Markers", "Num Soma Markers", "Num Tree Markers", "Num Marker Types",
};

wxString wholeNumber(int32_t value)
{
    return wxString::Format("%d", value);
}

// Always six decimals: for example 2.5 shows as 2.500000.
wxString decimalNumber(float value)
{
    return wxString::Format("%f", double(value));
}

// Nothing measured leaves the minimum at the float maximum; the page shows 0.
wxString minimumDiameter(float value)
{
    return decimalNumber(value == quillmere::noMinimumDiameter ? 0.0f : value);
}

// Counts the distinct marker names over all branch data, where a name counts only if its marker
// list is not empty. A name found on two branches counts once, because the set keeps one copy of
// each.
int32_t countMarkerNames(const quillmere::MorphologyData& model)
{
    std::set<quillmere::String, quillmere::StringLess> names;
    auto collect = [&names](const quillmere::BranchData& data) {
        for (const auto& named : data.m_markers)
            if (!named.second.empty())
                names.insert(named.first);
    };
    // Runs collect once for each branch data of the model.
    quillmere::forEachBranchData(model, collect);
    return int32_t(names.size());
}

// GTK draws a scroll bar as an overlay that shows only while the pointer moves over
// it, so a page whose last rows are cut off looks complete. A classic bar takes its
// room and stays in sight whenever the rows do not fit. The call is looked up at run
// time: the program does not link the toolkit itself (only through wxWidgets), and other
// ports have none.
void keepScrollBarInSight(wxWindow* window)
{
#ifdef __WXGTK3__
    using TypeGetter = unsigned long (*)();
    using InstanceCheck = int (*)(void*, unsigned long);
    using OverlaySetter = void (*)(void*, int);
    // RTLD_DEFAULT searches every library already loaded, so this finds the toolkit that wxWidgets
    // brought in. Any name that is not found gives null, and then nothing is changed.
    const auto scrolledWindowType = reinterpret_cast<TypeGetter>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_get_type"));
    const auto isA = reinterpret_cast<InstanceCheck>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    const auto setOverlay =
        reinterpret_cast<OverlaySetter>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_overlay_scrolling"));
    void* widget = window->GetHandle();
    // The type check keeps the setter off a native handle that is not a scrolled window; the 0
    // turns overlay scrolling off.
    if (scrolledWindowType && isA && setOverlay && widget && isA(widget, scrolledWindowType()))
        setOverlay(widget, 0);
#else
    (void)window;
#endif
}

// A statistics page scrolls when its rows do not fit the notebook.
wxScrolledWindow* createStatisticsPage(wxWindow* notebook)
{
    // Vertical scrolling only: the rows are as wide as the page.
    wxScrolledWindow* page = new wxScrolledWindow(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                  wxVSCROLL | wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    // A horizontal rate of 0 gives no horizontal scroll steps; each vertical step is 10 pixels.
    page->SetScrollRate(0, 10);
    keepScrollBarInSight(page);
    return page;
}

// The selected rows of the list, in row order.
std::vector<size_t> selectedRows(wxListCtrl* list)
{
    std::vector<size_t> rows;
    // GetNextItem from -1 starts at the first row and returns -1 when no selected row is left, so
    // an empty selection gives an empty vector.
    long row = -1;
    while ((row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1)
        rows.push_back(size_t(row));
    return rows;
}

} // namespace

// Builds one row per label, each with a translated label and an initially empty value
// right-aligned beside it; both take proportion 1, so each gets half the width. values, and
// labelTexts when it is not null, must have at least count slots. A null labelTexts suits a page
// whose labels never change.
void createValueGrid(wxWindow* page, int32_t count, const char* const* labels, wxStaticText** values,
                     wxStaticText** labelTexts)
{
    wxBoxSizer* rows = new wxBoxSizer(wxVERTICAL);
    rows->Add(5, 5);
    for (int32_t i = 0; i < count; ++i) {
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(5, 5);
        wxStaticText* label = new wxStaticText(page, wxID_ANY, wxGetTranslation(labels[i]), wxDefaultPosition,
                                               wxDefaultSize, 0, "staticText");
        row->Add(label, 1);
        wxStaticText* value = new wxStaticText(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                               wxALIGN_RIGHT, "staticText");
        row->Add(value, 1);
        rows->Add(row, 0, wxEXPAND);
        rows->Add(3, 3);
        values[i] = value;
        if (labelTexts)
            labelTexts[i] = label;
    }
    page->SetSizer(rows);
    page->Layout();
}

QdNeuronComponentsInfoPanel::QdNeuronComponentsInfoPanel(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                                         const wxSize& size, long style, const wxString& name)
    : wxPanel(parent, id, position, size, style, name)
{
    createControls();
}

void QdNeuronComponentsInfoPanel::createControls()
{
    wxBoxSizer* panelSizer = new wxBoxSizer(wxVERTICAL);

    wxStaticBox* groupBox = new wxStaticBox(this, wxID_ANY, _("Neuron Components"), wxDefaultPosition, wxDefaultSize, 0,
                                            "groupBox");
    wxStaticBoxSizer* groupSizer = new wxStaticBoxSizer(groupBox, wxHORIZONTAL);
    // The list's box takes proportion 4 against the notebook's 3, so the list gets four sevenths
    // of the spare height.
    panelSizer->Add(groupSizer, 4, wxEXPAND | wxALL, 2);

    wxBoxSizer* listSizer = new wxBoxSizer(wxVERTICAL);
    groupSizer->Add(listSizer, 1, wxEXPAND | wxALL, 2);

    // The list lives in the static box. Its black background matches the 3-D view, so each row's
    // text shows in its component's colour as the view draws it.
    listCtrl = new wxListCtrl(groupBox, ListId, wxDefaultPosition, wxDefaultSize, wxLC_REPORT, wxDefaultValidator,
                              "listCtrl");
    listCtrl->SetBackgroundColour(wxColour(0, 0, 0));
    listCtrl->InsertColumn(0, _("Type"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
    listCtrl->InsertColumn(1, _("Visible"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
    listSizer->Add(listCtrl, 7, wxEXPAND | wxALL, 2);

    wxBoxSizer* buttonSizer = new wxBoxSizer(wxHORIZONTAL);
    listSizer->Add(buttonSizer, 0, wxEXPAND | wxALL, 2);
    onOffButton = new wxButton(groupBox, OnOffButtonId, _("ON/OFF"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "WxButtonShowComp");
    buttonSizer->Add(onOffButton, 0, wxEXPAND | wxALL, 2);
    colourButton = new wxButton(groupBox, ColourButtonId, _("Colour"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "WxButtonCompColour");
    buttonSizer->Add(colourButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    // Both buttons act on the selection, so they stay off until a row is selected.
    onOffButton->Enable(false);
    colourButton->Enable(false);

    notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxSize(220, 302), 0, "notebook");
    // The pages share the panel's height with the list, so a tall window shows every row.
    panelSizer->Add(notebook, 3, wxEXPAND | wxALL, 5);

    // The order fixes the page indices: warnings 0, global 1, component 2.
    createWarningsPage();
    createGlobalStatsPage();
    createComponentPage();

    connectEvents();
    SetSizer(panelSizer);
    Layout();
    Centre();
}

void QdNeuronComponentsInfoPanel::createWarningsPage()
{
    warningsText = new wxTextCtrl(notebook, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "WxMemoComponentWarnings");
    warningsText->SetInsertionPointEnd();
    warningsText->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "Segoe UI"));
    notebook->AddPage(warningsText, _("Warnings"));
}

void QdNeuronComponentsInfoPanel::createGlobalStatsPage()
{
    wxScrolledWindow* page = createStatisticsPage(notebook);
    // No label pointers are kept: the global labels never change.
    createValueGrid(page, GlobalRowCount, globalLabels, globalValues);
    page->FitInside();
    notebook->AddPage(page, _("Global Stats."));
}

void QdNeuronComponentsInfoPanel::createComponentPage()
{
    wxScrolledWindow* page = createStatisticsPage(notebook);
    // The labels are kept so that setRowLabels can relabel the rows for a soma, tree, markers or
    // spines.
    createValueGrid(page, ComponentRowCount, treeLabels, componentValues, componentLabels);
    page->FitInside();
    notebook->AddPage(page, _("Component (Not Set)"));
    // A count of 0 blanks every label and value, so the page stays empty until a row gets the
    // focus.
    setRowLabels(0, treeLabels);
    setComponentPageTitle(_("Component (Not Set)"));
}

void QdNeuronComponentsInfoPanel::connectEvents()
{
    Bind(wxEVT_BUTTON, &QdNeuronComponentsInfoPanel::onToggleComponentVisibility, this, OnOffButtonId);
    Bind(wxEVT_BUTTON, &QdNeuronComponentsInfoPanel::onComponentColour, this, ColourButtonId);
    // The focused row decides what the component page shows; selection only turns the buttons on
    // and off.
    Bind(wxEVT_LIST_ITEM_FOCUSED, &QdNeuronComponentsInfoPanel::onComponentFocused, this, ListId);
    Bind(wxEVT_LIST_ITEM_SELECTED, &QdNeuronComponentsInfoPanel::onComponentSelected, this, ListId);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &QdNeuronComponentsInfoPanel::onComponentDeselected, this, ListId);
}

void QdNeuronComponentsInfoPanel::setComponentPageTitle(const wxString& title)
{
    notebook->SetPageText(2, title);
}

void QdNeuronComponentsInfoPanel::setNeuron(int32_t id)
{
    // fillComponentRows uses the shared component display list, not this id.
    neuronId = id;
    fillComponentRows();
    quillmere::NeuronData* neuron = quillmere::viewerData.dataManager.getObject(id);
    if (neuron) {
        // Worked out once here; focus changes only read the kept statistics.
        quillmere::computeStatistics(neuron->model, statistics, warnings);
        markerTypeCount = countMarkerNames(neuron->model);
        importWarnings = neuron->importWarnings;
    } else {
        // With no neuron for the id, the kept values are reset so the pages show zeros and no
        // warnings.
        statistics.reset();
        warnings.clear();
        markerTypeCount = 0;
        importWarnings.clear();
    }
    // -1 blanks the component page, since no row has been chosen for the new neuron yet.
    showComponentStatistics(-1);
    showGlobalStatistics();
    showWarnings();
    enableButtonsForSelection();
}

void QdNeuronComponentsInfoPanel::enableButtonsForSelection()
{
    const bool selected = listCtrl->GetSelectedItemCount() > 0;
    onOffButton->Enable(selected);
    colourButton->Enable(selected);
}

// Sized to the longest row text, never narrower than its heading.
void QdNeuronComponentsInfoPanel::fitTypeColumn()
{
    // Measured in the list's own font, with the heading as the lower bound.
    int widest = listCtrl->GetTextExtent(_("Type")).x;
    for (long row = 0; row < listCtrl->GetItemCount(); ++row)
        widest = std::max(widest, listCtrl->GetTextExtent(listCtrl->GetItemText(row, 0)).x);
    // Room for the cell's own margins on both sides.
    listCtrl->SetColumnWidth(0, widest + 2 * listCtrl->GetCharWidth() + 8);
}

void QdNeuronComponentsInfoPanel::fillComponentRows()
{
    // Each type is numbered on its own. For example, rows soma, dendrite, dendrite, axon read Soma
    // 1, Dendrite 1, Dendrite 2, Axon 1. somaCounter is a member, while the other counters are
    // local.
    somaCounter = 0;
    int32_t dendriteCounter = 0;
    int32_t axonCounter = 0;
    const std::vector<ComponentDisplayEntry>& rows = quillmere::componentDisplayList();
    for (size_t i = 0; i < rows.size(); ++i) {
        const ComponentDisplayEntry& entry = rows[i];
        wxString text;
        switch (entry.type) {
        case quillmere::ComponentSoma:
            text = _("Soma ") + wholeNumber(++somaCounter);
            break;
        case quillmere::ComponentDendrite:
            text = _("Dendrite ") + wholeNumber(++dendriteCounter);
            break;
        case quillmere::ComponentAxon:
            text = _("Axon ") + wholeNumber(++axonCounter);
            break;
        case quillmere::ComponentMarkers:
            text = _("Markers");
            break;
        case quillmere::ComponentSpines:
            text = _("Spines");
            break;
        }
        // Row i of the control matches entry i of the display list; the toggle and colour handlers
        // rely on this.
        const long row = listCtrl->InsertItem(long(i), text);
        listCtrl->SetItemTextColour(row, wxColour(entry.red, entry.green, entry.blue, 255));
        listCtrl->SetItemBackgroundColour(row, wxColour(0, 0, 0));
        refreshComponentRow(entry, row);
    }
    fitTypeColumn();
}

void QdNeuronComponentsInfoPanel::refreshComponentRow(const ComponentDisplayEntry& entry, long row)
{
    // A hidden component shows N and is drawn in hiddenComponentColour; a visible one shows Y in
    // its own colour.
    listCtrl->SetItem(row, 1, entry.visible ? _("Y") : _("N"));
    listCtrl->SetItemTextColour(row, entry.visible ? wxColour(entry.red, entry.green, entry.blue, 255)
                                                   : hiddenComponentColour);
}

void QdNeuronComponentsInfoPanel::onToggleComponentVisibility(wxCommandEvent&)
{
    std::vector<ComponentDisplayEntry>& rows = quillmere::componentDisplayList();
    const std::vector<size_t> selected = selectedRows(listCtrl);
    // Visibility is switched on the shared display list; only the selected rows are redrawn here.
    quillmere::switchRowsTogether(rows, selected);
    for (size_t row : selected)
        if (row < rows.size())
            refreshComponentRow(rows[row], long(row));
}

void QdNeuronComponentsInfoPanel::onComponentColour(wxCommandEvent&)
{
    std::vector<ComponentDisplayEntry>& rows = quillmere::componentDisplayList();
    const std::vector<size_t> selected = selectedRows(listCtrl);
    uint8_t start[3] = {0, 0, 0};
    // The dialog opens on the colour that selectionColour gives for the selection; it stays black
    // if that call leaves the colour unset.
    quillmere::selectionColour(rows, selected, start);
    wxColour colour(start[0], start[1], start[2]);
    // False means the dialog was cancelled, and nothing changes.
    if (!viewerDialogs().chooseColour(this, colour))
        return;
    for (size_t row : selected) {
        // Hidden rows keep their colour; only visible selected rows take the new one.
        if (row >= rows.size() || !rows[row].visible)
            continue;
        rows[row].red = colour.Red();
        rows[row].green = colour.Green();
        rows[row].blue = colour.Blue();
        refreshComponentRow(rows[row], long(row));
    }
}

void QdNeuronComponentsInfoPanel::onComponentFocused(wxListEvent&)
{
    // Asks for the focused row; -1, when no row has the focus, blanks the page.
    showComponentStatistics(int32_t(listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED)));
    notebook->Refresh();
}

void QdNeuronComponentsInfoPanel::onComponentSelected(wxListEvent&)
{
    if (listCtrl->GetSelectedItemCount() > 0) {
        onOffButton->Enable(true);
        colourButton->Enable(true);
    }
}

void QdNeuronComponentsInfoPanel::onComponentDeselected(wxListEvent&)
{
    if (listCtrl->GetSelectedItemCount() == 0) {
        onOffButton->Enable(false);
        colourButton->Enable(false);
        // GTK deselects the old row after focusing the new one: the page keeps
        // showing the focused row (none when nothing has the focus).
        showComponentStatistics(int32_t(listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED)));
        notebook->Refresh();
    }
}

// Sets the first count labels from the given set and blanks the rest, together with their values.
// For example, a soma (6) shown after a tree (14) leaves rows 7 to 14 empty. The values of the
// first count rows are left for the caller to write.
void QdNeuronComponentsInfoPanel::setRowLabels(int32_t count, const char* const* labels)
{
    for (int32_t i = 0; i < ComponentRowCount; ++i) {
        if (i < count) {
            componentLabels[i]->SetLabel(wxGetTranslation(labels[i]));
        } else {
            componentLabels[i]->SetLabel(wxEmptyString);
            componentValues[i]->SetLabel(wxEmptyString);
        }
    }
}

void QdNeuronComponentsInfoPanel::showGlobalStatistics()
{
    const MorphologyStatistics& s = statistics;
    const TreeStatistics& totals = s.m_treeTotals;
    // The total samples add the soma samples to the tree totals. The spine and marker totals each
    // add the global, tree and soma counts.
    const wxString texts[GlobalRowCount] = {
        wholeNumber(s.m_nSomas),
        wholeNumber(s.m_nDendrites),
        wholeNumber(s.m_nAxons),
        wholeNumber(totals.m_nSamples + s.m_nSomaSamples),
        wholeNumber(s.m_nGlobalSpines + totals.m_nSpines + s.m_nSomaSpines),
        wholeNumber(totals.m_nMarkers + s.m_nGlobalMarkers + s.m_nSomaMarkers),
        wholeNumber(totals.m_nBranches),
        wholeNumber(totals.m_nBranchPoints),
        wholeNumber(totals.m_nTerminals),
        wholeNumber(totals.m_nMaxBranchingOrder),
        decimalNumber(totals.m_fMaxPathLength),
        decimalNumber(totals.m_fMaxPhysicalDistance),
        minimumDiameter(totals.m_fMinDiameter),
        decimalNumber(totals.m_fMaxDiameter),
        decimalNumber(totals.m_fLength),
        decimalNumber(totals.m_fSurfaceArea),
        decimalNumber(totals.m_fVolume),
    };
    for (int32_t i = 0; i < GlobalRowCount; ++i)
        globalValues[i]->SetLabel(texts[i]);
    // The value texts changed width, so the grid is laid out again; FitInside updates the scroll
    // range for the new size.
    globalValues[0]->GetParent()->Layout();
    globalValues[0]->GetParent()->FitInside();
}

void QdNeuronComponentsInfoPanel::showComponentStatistics(int32_t row)
{
    const MorphologyStatistics& s = statistics;
    const TreeStatistics& totals = s.m_treeTotals;
    const int32_t somas = s.m_nSomas;
    const int32_t trees = s.m_nDendrites + s.m_nAxons;
    const bool hasMarkers = totals.m_nMarkers + s.m_nSomaMarkers + s.m_nGlobalMarkers != 0;
    const bool hasSpines = totals.m_nSpines + s.m_nSomaSpines + s.m_nGlobalSpines != 0;
    // The list rows are somas, then trees, then a Markers row only if there are any markers, then
    // Spines. With 1 soma, 2 dendrites and 1 axon, markers is row 4 and spines row 5, or row 4
    // when there are no markers.
    const int32_t markersRow = somas + trees;
    const int32_t spinesRow = markersRow + (hasMarkers ? 1 : 0);

    std::vector<wxString> values;
    if (row == -1) {
        setComponentPageTitle(_("Component (Not Set)"));
        setRowLabels(0, treeLabels);
        return;
    }
    // The bounds check on the statistics vector guards against counts that disagree with the
    // entries held.
    if (row >= 0 && row < somas && size_t(row) < s.m_somas.size()) {
        const SomaStatistics& soma = s.m_somas[size_t(row)];
        setComponentPageTitle(_("Component (Soma)"));
        setRowLabels(6, somaLabels);
        values = {wholeNumber(soma.m_nSamples), wholeNumber(soma.m_nSpines), wholeNumber(soma.m_nMarkers),
                  minimumDiameter(soma.m_fMinDiameter), decimalNumber(soma.m_fMaxDiameter), decimalNumber(soma.m_fLength)};
    } else if (row >= somas && row < somas + trees && size_t(row - somas) < s.m_trees.size()) {
        // Tree rows index m_trees from the first row after the somas.
        const TreeStatistics& tree = s.m_trees[size_t(row - somas)];
        setComponentPageTitle(_("Component (Tree)"));
        setRowLabels(14, treeLabels);
        values = {wholeNumber(tree.m_nSamples),       wholeNumber(tree.m_nSpines),
                  wholeNumber(tree.m_nMarkers),       wholeNumber(tree.m_nBranches),
                  wholeNumber(tree.m_nBranchPoints),  wholeNumber(tree.m_nTerminals),
                  wholeNumber(tree.m_nMaxBranchingOrder), decimalNumber(tree.m_fMaxPathLength),
                  decimalNumber(tree.m_fMaxPhysicalDistance), minimumDiameter(tree.m_fMinDiameter),
                  decimalNumber(tree.m_fMaxDiameter), decimalNumber(tree.m_fLength),
                  decimalNumber(tree.m_fSurfaceArea), decimalNumber(tree.m_fVolume)};
    } else if (hasMarkers && row == markersRow) {
        setComponentPageTitle(_("Component (Markers)"));
        setRowLabels(5, markersLabels);
        values = {wholeNumber(totals.m_nMarkers + s.m_nSomaMarkers + s.m_nGlobalMarkers), wholeNumber(s.m_nGlobalMarkers),
                  wholeNumber(s.m_nSomaMarkers), wholeNumber(totals.m_nMarkers), wholeNumber(markerTypeCount)};
    } else if (hasSpines && row == spinesRow) {
        setComponentPageTitle(_("Component (Spines)"));
        setRowLabels(3, spinesLabels);
        values = {wholeNumber(s.m_nGlobalSpines + totals.m_nSpines), wholeNumber(s.m_nGlobalSpines),
                  wholeNumber(totals.m_nSpines)};
    } else {
        // A row that matches no kind leaves the page as it was.
        return;
    }
    // values holds exactly as many texts as the count given to setRowLabels above.
    for (size_t i = 0; i < values.size(); ++i)
        componentValues[i]->SetLabel(values[i]);
    componentValues[0]->GetParent()->Layout();
    componentValues[0]->GetParent()->FitInside();
}

void QdNeuronComponentsInfoPanel::showWarnings()
{
    // With nothing to report, the text box is not touched.
    if (warnings.empty() && importWarnings.empty())
        return;
    wxString text;
    if (!warnings.empty()) {
        text += "Original Neuron Warnings:\n";
        for (const quillmere::MorphologyWarning& warning : warnings) {
            const quillmere::String line = quillmere::warningText(warning);
            text += wxString::FromUTF8(line.data(), size_t(line.length()));
            text += "\n";
        }
    }
    if (!importWarnings.empty()) {
        text += "Import Warnings:\n";
        // A reader may give one warning many times: each is listed once, with its count.
        for (const quillmere::String& line : quillmere::distinctMessages(importWarnings)) {
            text += wxString::FromUTF8(line.data(), size_t(line.length()));
            text += "\n";
        }
    }
    // AppendText adds to whatever the box holds; clear empties it.
    warningsText->AppendText(text);
    // Read from the top: AppendText leaves the view at the last line.
    warningsText->SetInsertionPoint(0);
    warningsText->ShowPosition(0);
}

// The global labels stay; their values and the whole component page are emptied.
void QdNeuronComponentsInfoPanel::blankStatistics()
{
    for (int32_t i = 0; i < GlobalRowCount; ++i)
        globalValues[i]->SetLabel(wxEmptyString);
    setRowLabels(0, treeLabels);
}

void QdNeuronComponentsInfoPanel::clear()
{
    warnings.clear();
    importWarnings.clear();
    statistics.reset();
    // Emptying the list before enableButtonsForSelection leaves the selection count at 0, which
    // turns both buttons off.
    listCtrl->DeleteAllItems();
    blankStatistics();
    warningsText->Clear();
    markerTypeCount = 0;
    // Deleting the rows sends no deselection.
    enableButtonsForSelection();
}
