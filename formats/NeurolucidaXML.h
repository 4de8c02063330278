#pragma once
// Neurolucida XML: an "mbf" document of contours, trees with nested branches and
// markers.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeurolucidaXML(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeurolucidaXMLFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeurolucidaXML(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeurolucidaXML(Input& input, const ValidationOptions* options);

} // namespace quillmere
