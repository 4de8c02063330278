/*
 * Declares the Eutectics entry points: reading an Input or a named file into a MorphologyData,
 * writing a MorphologyData to an Output, and checking an Input's content, answered as an integer.
 */
#pragma once
// Eutectics: fixed-column numbered points tagged with three-letter point-type codes.

#include <cstdint>

namespace quillmere {

// Only forward declarations, so this header pulls in none of these types' definitions; code that
// uses them includes their own headers.
class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;

bool importEutectics(Input& input, MorphologyData& model, const ImportOptions* options);
bool importEutecticsFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportEutectics(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateEutectics(Input& input, const ValidationOptions* options);

} // namespace quillmere
