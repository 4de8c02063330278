#pragma once
// Import from a file name, shared by every format: open the name, run the format's
// reader on the stream, close it. A name that does not open is reported.

#include <cstdint>

namespace quillmere {

class Input;
class MorphologyData;
class ImportOptions;

using ReaderFunction = bool (*)(Input& input, MorphologyData& model, const ImportOptions* options);

// Opens the name through Input::open; null, with an "Import failure: " that names the
// file and why it did not open, when nothing opens it. The caller deletes the result.
Input* openForImport(const char* fileName);

// Opens the name, runs the reader on it and deletes the stream; false (with the
// failure above) when nothing opens it.
bool importFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options,
                    ReaderFunction reader);

} // namespace quillmere
