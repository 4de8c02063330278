/*
 * Locates the zipped help book beside the program and registers it with a new
 * wxHtmlHelpController; setUpHelp builds the book's path from the global programDirectory.
 */
#include "viewer/gui/HelpBook.h"

#include "viewer/gui/ViewerGlobals.h"

#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>

const char* const helpBookName = "HelpQuillmere.htb";

wxString programFolder(const wxString& programPath, const wxString& executablePath)
{
    const wxString folder = wxFileName(programPath).GetPath(wxPATH_GET_VOLUME, wxPATH_NATIVE);
    if (!folder.empty())
        return folder;
    return wxFileName(executablePath).GetPath(wxPATH_GET_VOLUME, wxPATH_NATIVE);
}

wxString helpBookPath(const wxString& folder)
{
    return folder + wxString(wxFileName::GetPathSeparators()[0]) + helpBookName;
}

void setUpHelp()
{
    // The archive handler that lets the controller read inside the .htb zip is added only once,
    // however often setUpHelp runs.
    static bool archiveHandlerAdded = false;
    if (!archiveHandlerAdded) {
        wxFileSystem::AddHandler(new wxArchiveFSHandler);
        archiveHandlerAdded = true;
    }
    helpController = new wxHtmlHelpController(wxHF_DEFAULT_STYLE, nullptr);
    const wxString book = helpBookPath(programDirectory);
    if (wxFileName::FileExists(book))
        helpController->AddBook(wxFileName(book), false);
}
