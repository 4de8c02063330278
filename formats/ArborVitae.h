#pragma once
// ArborVitae: numbered points in fixed columns, each with a one-letter point type.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importArborVitae(Input& input, MorphologyData& model, const ImportOptions* options);
bool importArborVitaeFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportArborVitae(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateArborVitae(Input& input, const ValidationOptions* options);

} // namespace quillmere
