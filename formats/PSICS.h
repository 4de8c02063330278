#pragma once
// PSICS: an XML list of points, each naming its parent point, much as SWC lines do.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importPSICS(Input& input, MorphologyData& model, const ImportOptions* options);
bool importPSICSFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportPSICS(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validatePSICS(Input& input, const ValidationOptions* options);

} // namespace quillmere
