#pragma once
// GENESIS readcell text: one compartment per line, each naming its parent compartment.

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importGenesis(Input& input, MorphologyData& model, const ImportOptions* options);
bool importGenesisFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportGenesis(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateGenesis(Input& input, const ValidationOptions* options);

} // namespace quillmere
