#pragma once
// Finding and opening the zipped HTML help book that lies next to the program.

#include <wx/string.h>

extern const char* const helpBookName;

// Folder of the program path on the command line; when that path has no
// folder (the program was found through PATH), the folder of the executable.
wxString programFolder(const wxString& programPath, const wxString& executablePath);
// The book's path in a folder.
wxString helpBookPath(const wxString& folder);

// Creates helpController and adds the book from programDirectory when it exists.
void setUpHelp();
