#pragma once
// NeuronJ: two-dimensional tracings drawn on an image; tracings that start near a
// point of another tracing are joined to it as branches. Read only.

#include <cstdint>

namespace quillmere {

class Input;
class MorphologyData;
class ImportOptions;
class ValidationOptions;

bool importNeuronJ(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeuronJFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
int32_t validateNeuronJ(Input& input, const ValidationOptions* options);

} // namespace quillmere
