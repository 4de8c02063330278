#pragma once
// Classic Neurolucida DAT: the binary form of the classic record stream, a
// 66-byte header and then 18-byte records.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeurolucidaDATClassic(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeurolucidaDATClassicFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeurolucidaDATClassic(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeurolucidaDATClassic(Input& input, const ValidationOptions* options);

} // namespace quillmere
