#pragma once
// Neurolucida DAT: the binary file of tagged, nested blocks (contours, trees,
// branches, marker sets, spines).

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeurolucidaDAT(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeurolucidaDATFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeurolucidaDAT(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeurolucidaDAT(Input& input, const ValidationOptions* options);

} // namespace quillmere
