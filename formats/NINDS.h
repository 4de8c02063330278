#pragma once
// NINDS: one soma point and dendrite trees as a list of segment lines of thirteen
// numbers, coordinates in hundredths. The 3-D form separates fields by TABs and keeps
// diameters as written; the 1-D form uses fixed 8-character columns and diameters in
// hundredths.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNINDS3D(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNINDS3DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNINDS3D(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNINDS3D(Input& input, const ValidationOptions* options);

bool importNINDS1D(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNINDS1DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNINDS1D(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNINDS1D(Input& input, const ValidationOptions* options);

} // namespace quillmere
