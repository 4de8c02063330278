#pragma once
// NEURON hoc morphology scripts: two layouts are read back (the plain script and the
// NTSCable-style sectioned file); seven layouts are written, chosen by export style.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class Soma;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importNeuronHOC(Input& input, MorphologyData& model, const ImportOptions* options);
bool importNeuronHOCFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNeuronHOC(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNeuronHOC(Input& input, const ValidationOptions* options);

// The surface NEURON computes from the soma section the hoc writers write for the soma:
// a sphere's, an outline's as NEURON's own importer of outlines cuts it, or a chain's
// cones. Writers of other formats give it to readers that simulate, as hoc does.
double neuronSomaSurface(const Soma& soma);

} // namespace quillmere
