#pragma once
// NEURON hoc morphology scripts: two layouts are read back (the plain script and the
// NTSCable-style sectioned file); seven layouts are written, chosen by export style.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeuronHOC(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeuronHOCFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeuronHOC(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeuronHOC(Input& input, const ValidationOptions* options);

} // namespace quillmere
