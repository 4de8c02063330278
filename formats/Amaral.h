#pragma once
// Amaral: numbered points, each naming its parent point; point 0 is the soma.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;


bool importAmaral(Input& input, MorphologyData& model, const ImportOptions* options);
bool importAmaralFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportAmaral(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateAmaral(Input& input, const ValidationOptions* options);

} // namespace quillmere
