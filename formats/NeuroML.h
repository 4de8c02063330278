#pragma once
// NeuroML: MorphML Level 1 cells (segments grouped into cables, a cell body, free
// points and spines) in an XML document.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeuroML(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeuroMLFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeuroML(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeuroML(Input& input, const ValidationOptions* options);

} // namespace quillmere
