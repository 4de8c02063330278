#pragma once
// Oxford: a count line, then fixed-column, comma-separated points with a point type.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;


bool importOxford(Input& input, MorphologyData& model, const ImportOptions* options);
bool importOxfordFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportOxford(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateOxford(Input& input, const ValidationOptions* options);

} // namespace quillmere
