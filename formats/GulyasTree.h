#pragma once
// Gulyas tree: a short header, the tree starts, then comma-separated points with a
// point type. The Gulyas 1-D segment format is listed but not read.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importGulyasTree(Input& input, MorphologyData& model, const ImportOptions* options);
bool importGulyasTreeFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportGulyasTree(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateGulyasTree(Input& input, const ValidationOptions* options);

bool importGulyasSeg1D(Input& input, MorphologyData& model, const ImportOptions* options);
bool importGulyasSeg1DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);

} // namespace quillmere
