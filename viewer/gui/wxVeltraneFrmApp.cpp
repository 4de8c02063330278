/*
 * Starts the viewer: works out the program folder, names the application, sets up help and shows
 * the main window, then on exit deletes the help controller.
 */
#include "viewer/gui/wxVeltraneFrmApp.h"

#include "viewer/gui/HelpBook.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/wxVeltraneFrm.h"

#include <wx/html/helpctrl.h>
#include <wx/stdpaths.h>

bool wxVeltraneFrmApp::OnInit()
{
    // A folder already set is kept; argv[0] is used when present, else an empty path.
    if (programDirectory.empty()) {
        const wxString programPath = argc > 0 ? wxString(argv[0]) : wxString();
        programDirectory = programFolder(programPath, wxStandardPaths::Get().GetExecutablePath());
    }
    applicationName = "Quillmere";
    SetAppName(programName);
    SetVendorName(vendorName);
    setUpHelp();

    wxVeltraneFrm* frame = new wxVeltraneFrm(_("Quillmere"));
    SetTopWindow(frame);
    frame->Show(true);
    return true;
}

int wxVeltraneFrmApp::OnExit()
{
    delete helpController;
    helpController = nullptr;
    return 0;
}
