#pragma once
// Glasgow: sections of points (cell bodies, branches, markers); trees rebuilt from geometry.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importGlasgow(Input& input, MorphologyData& model, const ImportOptions* options);
bool importGlasgowFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportGlasgow(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateGlasgow(Input& input, const ValidationOptions* options);

} // namespace quillmere
