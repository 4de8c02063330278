#include "viewer/gui/ViewerDialogs.h"

#include <wx/aboutdlg.h>
#include <wx/colordlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

namespace {

ViewerDialogs* installedDialogs = nullptr;

} // namespace

bool ToolkitDialogs::chooseFileToOpen(wxWindow* parent, const wxString& message, wxString& path)
{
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
    wxFileDialog dialog(parent, message, wxEmptyString, wxEmptyString, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    dialog.SetFilterIndex(filterIndex);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath();
    filterIndex = dialog.GetFilterIndex();
    return true;
}

void ToolkitDialogs::showMessage(wxWindow* parent, const wxString& text, const wxString& caption, long style)
{
    wxMessageBox(text, caption, style | wxOK, parent);
}

bool ToolkitDialogs::chooseColour(wxWindow* parent, wxColour& colour)
{
    const wxColour chosen = wxGetColourFromUser(parent, colour, wxEmptyString);
    if (!chosen.IsOk())
        return false;
    colour = chosen;
    return true;
}

void ToolkitDialogs::showAbout(wxWindow* parent, const wxAboutDialogInfo& info)
{
    wxAboutBox(info, parent);
}

ViewerDialogs& viewerDialogs()
{
    static ToolkitDialogs toolkitDialogs;
    return installedDialogs ? *installedDialogs : toolkitDialogs;
}

void setViewerDialogs(ViewerDialogs* dialogs)
{
    installedDialogs = dialogs;
}
