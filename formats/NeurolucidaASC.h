#pragma once
// Neurolucida ASC: the parenthesised text of contours, trees and marker blocks.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeurolucidaASC(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeurolucidaASCFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeurolucidaASC(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeurolucidaASC(Input& input, const ValidationOptions* options);

} // namespace quillmere
