/*
 * Defines the program-wide constants and the start-up globals declared in the header; the
 * application name and directory start empty and the help controller null until start-up sets
 * them.
 */
#include "viewer/gui/ViewerGlobals.h"

const char* const programName = "Quillmere";
const char* const vendorName = "QuarryDale";
const char* const programVersion = "0.4.0";

const char* const aboutCopyright = "(C) 2026 QuarryDale";
const char* const aboutDeveloperOne = "The QuarryDale viewer team";
const char* const aboutDeveloperTwo = "The QuarryDale format team";
const char* const aboutWebSite = "https://quarrydale.example.org/quillmere";

// Mid grey, fully opaque.
const wxColour hiddenComponentColour(127, 127, 127, 255);

wxString applicationName;
wxString programDirectory;
wxHtmlHelpController* helpController = nullptr;
