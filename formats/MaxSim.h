#pragma once
// MaxSim: axon trees as numbered nodes, each naming its parent and two daughters.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importMaxSim(Input& input, MorphologyData& model, const ImportOptions* options);
bool importMaxSimFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportMaxSim(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateMaxSim(Input& input, const ValidationOptions* options);

} // namespace quillmere
