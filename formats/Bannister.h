#pragma once
// Bannister: one-dimensional dendrites, each a list of segments (length, diameter)
// linked into a tree by the ids of each segment's two children.

#include <cstdint>

namespace quillmere {

class Input;
class MorphologyData;
class ImportOptions;
class ValidationOptions;

bool importBannister(Input& input, MorphologyData& model, const ImportOptions* options);
bool importBannisterFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
int32_t validateBannister(Input& input, const ValidationOptions* options);

} // namespace quillmere
