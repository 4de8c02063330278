#pragma once
// Imaris HDF5 scenes: filament tracings stored as vertex rows and edge lists. Read
// only, and only from a file name: the HDF5 library reads the file itself, in a child
// process, so that a damaged file cannot take the caller's process down with it.

#include <cstdint>

namespace quillmere {

class Input;
class MorphologyData;
class ImportOptions;
class ValidationOptions;

bool importImarisHDFFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
int32_t validateImarisHDF(Input& input, const ValidationOptions* options);

} // namespace quillmere
