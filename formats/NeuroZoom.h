#pragma once
// NeuroZoom: keyword records naming structures, soma contours, paths with
// diameters that branch off one another, and points.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeuroZoom(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeuroZoomFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeuroZoom(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeuroZoom(Input& input, const ValidationOptions* options);

} // namespace quillmere
