#pragma once
// Program-wide constants and the globals that start-up sets and the frame reads.

#include <wx/colour.h>
#include <wx/string.h>

class wxHtmlHelpController;

extern const char* const programName;
extern const char* const vendorName;
extern const char* const programVersion;

// Credits shown by the about box.
extern const char* const aboutCopyright;
extern const char* const aboutDeveloperOne;
extern const char* const aboutDeveloperTwo;
extern const char* const aboutWebSite;

// Text colour of a component row that is switched off.
extern const wxColour hiddenComponentColour;

extern wxString applicationName;
extern wxString programDirectory;
extern wxHtmlHelpController* helpController;
