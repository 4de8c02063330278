#pragma once
// Korogod: "#" headers for the soma, the trees and their numbered branches, each followed by its points.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importKorogod(Input& input, MorphologyData& model, const ImportOptions* options);
bool importKorogodFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportKorogod(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateKorogod(Input& input, const ValidationOptions* options);

} // namespace quillmere
