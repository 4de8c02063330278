#pragma once
// Nevin: a point list of numbered, lettered points (soma outline, dendrite starts,
// continuation, branch and end points) after an optional comment header.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNevin(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNevinFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNevin(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNevin(Input& input, const ValidationOptions* options);

} // namespace quillmere
