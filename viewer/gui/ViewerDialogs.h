#pragma once
// Every dialog the viewer shows goes through this interface, so that the
// commands can run (and be tested) with the answers given by other means.

#include <wx/colour.h>
#include <wx/string.h>

class wxWindow;
class wxAboutDialogInfo;
class wxDialog;

class ViewerDialogs {
public:
    virtual ~ViewerDialogs() = default;

    // False when the user cancels; otherwise path is the chosen file's full path.
    virtual bool chooseFileToOpen(wxWindow* parent, const wxString& message, wxString& path) = 0;
    // filterIndex is the selected entry of the wildcard's file-type list: on entry the
    // one the dialog opens at, on return the one the user left selected.
    virtual bool chooseFileToSave(wxWindow* parent, const wxString& message, const wxString& wildcard,
                                  wxString& path, int& filterIndex) = 0;
    // style holds the toolkit's icon flags (wxICON_ERROR, wxICON_INFORMATION).
    virtual void showMessage(wxWindow* parent, const wxString& text, const wxString& caption, long style) = 0;
    // Opens at colour; false when the user cancels.
    virtual bool chooseColour(wxWindow* parent, wxColour& colour) = 0;
    virtual void showAbout(wxWindow* parent, const wxAboutDialogInfo& info) = 0;
    // A modeless box with a Cancel button while a load waits: the wait asks on each of
    // its turns whether the user cancelled it, and closes the box when it ends.
    virtual void openWaitBox(wxWindow* parent, const wxString& text) = 0;
    virtual bool waitCancelled() = 0;
    virtual void closeWaitBox() = 0;
};

// The toolkit's own dialogs.
class ToolkitDialogs : public ViewerDialogs {
public:
    bool chooseFileToOpen(wxWindow* parent, const wxString& message, wxString& path) override;
    bool chooseFileToSave(wxWindow* parent, const wxString& message, const wxString& wildcard, wxString& path,
                          int& filterIndex) override;
    void showMessage(wxWindow* parent, const wxString& text, const wxString& caption, long style) override;
    bool chooseColour(wxWindow* parent, wxColour& colour) override;
    void showAbout(wxWindow* parent, const wxAboutDialogInfo& info) override;
    void openWaitBox(wxWindow* parent, const wxString& text) override;
    bool waitCancelled() override;
    void closeWaitBox() override;

private:
    wxDialog* m_waitBox = nullptr;
    bool m_waitCancelled = false;
};

ViewerDialogs& viewerDialogs();
// Installs other dialogs (not owned); null restores the toolkit's.
void setViewerDialogs(ViewerDialogs* dialogs);
