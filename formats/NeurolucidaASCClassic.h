#pragma once
// Classic Neurolucida ASC: the text form of the classic record stream, a header
// of lines and then one line per record.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeurolucidaASCClassic(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeurolucidaASCClassicFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeurolucidaASCClassic(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeurolucidaASCClassic(Input& input, const ValidationOptions* options);

} // namespace quillmere
