#pragma once
// AmiraMesh: ASCII line sets (vertices and runs of vertex indices) and skeleton
// graphs (vertices with neighbour lists).

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importAmiraMesh(Input& input, MorphologyData& model, const ImportOptions* options);
bool importAmiraMeshFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportAmiraMesh(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateAmiraMesh(Input& input, const ValidationOptions* options);

} // namespace quillmere
