#pragma once
// Where the program finds its format folders (Data/, PlugIns/, Scripts/): beside the
// "bin" folder that holds the executable.

#include "core/text/String.h"

namespace quillmere {

// The part of an absolute executable path up to its last folder named "bin"
// (ignoring case), with its trailing "/"; without such a folder, the executable's
// own folder. Empty for a path that is not absolute.
//   /opt/quillmere/bin/quillmere -> /opt/quillmere/
//   /opt/cabinet/quillmere       -> /opt/cabinet/
String baseDirectoryFromExecutablePath(StringView executablePath);

// The running program's own path (from /proc/self/exe); empty when unknown.
String executablePath();

// Start-up: loads the format registry from the base directory of the running
// program (its path read from /proc/self/exe). Called once, by the main frame.
// What the registry reports (descriptions or plug-ins skipped) goes to standard error.
void setUpFormatHandlers();

// The same for a given executable path (as the toolkit reports it).
void setUpFormatHandlers(StringView executablePath);

} // namespace quillmere
