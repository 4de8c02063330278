#pragma once
// Douglas formats: 3-D points tagged with three-letter point codes, and the 1-D
// cable form that gives each branch as a length and a diameter.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importDouglas3D(Input& input, MorphologyData& model, const ImportOptions* options);
bool importDouglas3DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportDouglas3D(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateDouglas3D(Input& input, const ValidationOptions* options);

bool importDouglas1D(Input& input, MorphologyData& model, const ImportOptions* options);
bool importDouglas1DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportDouglas1D(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateDouglas1D(Input& input, const ValidationOptions* options);

} // namespace quillmere
