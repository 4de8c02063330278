#pragma once
// SWC: one line per sample, each naming its parent sample by number.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importSWC(Input& input, MorphologyData& model, const ImportOptions* options);
bool importSWCFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportSWC(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateSWC(Input& input, const ValidationOptions* options);

} // namespace quillmere
