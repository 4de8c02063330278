/*
 * Implements the toolkit-backed dialogs and the switch that picks which dialogs the viewer uses.
 * Callers reach dialogs through viewerDialogs(), which returns an installed replacement when one
 * is set and otherwise one function-local ToolkitDialogs. The file and colour choosers report a
 * cancel as false and write their out-parameters only on OK. The wait box is modeless: openWaitBox
 * shows it, the waiting code polls waitCancelled on each turn, and closeWaitBox destroys it.
 */
#include "viewer/gui/ViewerDialogs.h"

#include <wx/aboutdlg.h>
#include <wx/button.h>
#include <wx/colordlg.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

// Replacement dialogs set by setViewerDialogs; they are not owned here, and null means the
// toolkit's dialogs are used.
ViewerDialogs* installedDialogs = nullptr;

} // namespace

bool ToolkitDialogs::chooseFileToOpen(wxWindow* parent, const wxString& message, wxString& path)
{
    // wxFD_FILE_MUST_EXIST keeps the dialog from returning a path that does not name an existing
    // file.
    wxFileDialog dialog(parent, message, wxEmptyString, wxEmptyString, wxFileSelectorDefaultWildcardStr,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath();
    return true;
}

bool ToolkitDialogs::chooseFileToSave(wxWindow* parent, const wxString& message, const wxString& wildcard,
                                      wxString& path, int& filterIndex)
{
    // wxFD_OVERWRITE_PROMPT makes the dialog ask before an existing file is chosen, so a returned
    // path may name a file the user agreed to replace.
    wxFileDialog dialog(parent, message, wxEmptyString, wxEmptyString, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    // Preselects the caller's file type; the index read back after OK is what the export uses to
    // pick its format.
    dialog.SetFilterIndex(filterIndex);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath();
    filterIndex = dialog.GetFilterIndex();
    return true;
}

void ToolkitDialogs::showMessage(wxWindow* parent, const wxString& text, const wxString& caption, long style)
{
    // wxOK is always added, so callers pass only the icon flags.
    wxMessageBox(text, caption, style | wxOK, parent);
}

bool ToolkitDialogs::chooseColour(wxWindow* parent, wxColour& colour)
{
    const wxColour chosen = wxGetColourFromUser(parent, colour, wxEmptyString);
    // wxGetColourFromUser returns an invalid colour when the user cancels; colour is then left
    // unchanged.
    if (!chosen.IsOk())
        return false;
    colour = chosen;
    return true;
}

void ToolkitDialogs::showAbout(wxWindow* parent, const wxAboutDialogInfo& info)
{
    wxAboutBox(info, parent);
}

void ToolkitDialogs::openWaitBox(wxWindow* parent, const wxString& text)
{
    // Any earlier box is destroyed first, so at most one exists, and the new wait starts
    // uncancelled.
    closeWaitBox();
    m_waitCancelled = false;
    m_waitBox = new wxDialog(parent, wxID_ANY, _("Loading Neuron"), wxDefaultPosition, wxDefaultSize,
                             wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU, "waitbox");
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(m_waitBox, wxID_ANY, text), 0, wxALL, 12);
    wxButton* cancel = new wxButton(m_waitBox, wxID_CANCEL, _("Cancel"));
    sizer->Add(cancel, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    m_waitBox->SetSizerAndFit(sizer);
    // The Cancel button, the Escape key and the box's own close button all cancel;
    // the box stays until the wait has ended.
    m_waitBox->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_waitCancelled = true; }, wxID_CANCEL);
    m_waitBox->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        m_waitCancelled = true;
        // When the close can be vetoed, the box stays open and only the flag is set; a forced
        // close destroys it and clears the pointer, so closeWaitBox does not destroy it a second
        // time.
        if (event.CanVeto()) {
            event.Veto();
        } else {
            m_waitBox->Destroy();
            m_waitBox = nullptr;
        }
    });
    m_waitBox->CentreOnParent();
    m_waitBox->Show();
    cancel->SetFocus();
}

bool ToolkitDialogs::waitCancelled()
{
    return m_waitCancelled;
}

void ToolkitDialogs::closeWaitBox()
{
    if (m_waitBox != nullptr)
        m_waitBox->Destroy();
    m_waitBox = nullptr;
}

ViewerDialogs& viewerDialogs()
{
    // Constructed on the first call and kept until the program exits; it is the fallback whenever
    // nothing is installed.
    static ToolkitDialogs toolkitDialogs;
    return installedDialogs ? *installedDialogs : toolkitDialogs;
}

void setViewerDialogs(ViewerDialogs* dialogs)
{
    installedDialogs = dialogs;
}
