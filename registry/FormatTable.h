#pragma once
// registry/ is the room between the formats and the viewer, and the only one that
// knows every format: this table with detection by content, the export-loss check
// it runs after each writer, and the handlers, plug-in libraries and registry built
// over the table. It includes formats/ and core/; neither includes it.
//
// The table of the 29 built-in formats: four entry points per format in
// format-index order, the capability rows, the name and handler records, the
// accessors every caller goes through, and detection of a format by content. A
// format's entry points are in formats/<Name>.cpp (for "SWC", formats/SWC.cpp).

#include "core/text/String.h"
#include "registry/ExportLosses.h"

#include <cstddef>
#include <cstdint>

namespace quillmere {

class Input;
class Output;
class MorphologyData;
class ImportOptions;
class ExportOptions;
class ValidationOptions;
class MorphologyFormatDetails;
class MorphologyHandlerDetails;

using FormatImportFunction = bool (*)(Input& input, MorphologyData& model, const ImportOptions* options);
using FormatImportFromFileFunction = bool (*)(const char* fileName, MorphologyData& model,
                                              const ImportOptions* options);
using FormatExportFunction = bool (*)(Output& output, const MorphologyData& model, const ExportOptions* options);
// Answers 3 when the input is in the format, 0 when it is not.
using FormatValidateFunction = int32_t (*)(Input& input, const ValidationOptions* options);

struct FormatFunctions {
    FormatImportFunction m_pImport;
    FormatImportFromFileFunction m_pImportFromFile;
    FormatExportFunction m_pExport;
    FormatValidateFunction m_pValidate;
};

struct FormatCapabilities {
    // The format holds only branches with at most two children.
    bool m_bBifurcationsOnly;
    // What the format's files hold of a model: its export reports the rest.
    HeldParts m_held;
};

constexpr int32_t builtInFormatCount = 29;

// What a content test answers for an input in its format.
constexpr int32_t formatRecognised = 3;

// Format indices; 0 to 23 are offered for export, 24 to 28 never are.
enum BuiltInFormatIndex : int32_t {
    FormatAmaral = 0,
    FormatAmiraMesh = 1,
    FormatArborVitae = 2,
    FormatDouglas3D = 3,
    FormatEutectics = 4,
    FormatGenesis = 5,
    FormatGlasgow = 6,
    FormatGulyasTree = 7,
    FormatImarisHDF = 8,
    FormatKorogod = 9,
    FormatMaxSim = 10,
    FormatNeurolucidaASC = 11,
    FormatNeurolucidaASCClassic = 12,
    FormatNeurolucidaDAT = 13,
    FormatNeurolucidaDATClassic = 14,
    FormatNeurolucidaXML = 15,
    FormatNeuroML = 16,
    FormatNeuronHOC = 17,
    FormatNeuroZoom = 18,
    FormatNevin = 19,
    FormatNINDS3D = 20,
    FormatOxford = 21,
    FormatPSICS = 22,
    FormatSWC = 23,
    FormatBannister = 24,
    FormatNeuronJ = 25,
    FormatDouglas1D = 26,
    FormatGulyasSeg1D = 27,
    FormatNINDS1D = 28,
    exportableFormatCount = 24,
};

// Every entry is filled: a format without an operation has an entry that only
// answers false (import, export) or 0 (content test).
extern const FormatFunctions builtInFormatFunctions[builtInFormatCount];
extern const FormatCapabilities formatCapabilities[builtInFormatCount];
extern const MorphologyFormatDetails builtInFormatDetails[builtInFormatCount];
extern const MorphologyHandlerDetails builtInHandlerDetails[builtInFormatCount];

// The name of a format ("SWC"); the empty text for an index outside the table.
StringView getBuiltInFormatName(int32_t index);

// Accessors. An index outside 0..28 answers false, 0, an empty record or the
// answering entries, so a bad index never calls through garbage.
NameHash getBuiltInFormatId(int32_t index);
const MorphologyFormatDetails& getBuiltInFormatDetails(int32_t index);
const MorphologyHandlerDetails& getBuiltInHandlerDetails(int32_t index);
bool importBuiltInFormat(int32_t index, Input& input, MorphologyData& model, const ImportOptions* options);
bool importBuiltInFormatFromFile(int32_t index, const char* fileName, MorphologyData& model,
                                 const ImportOptions* options);
// Runs the writer; when it answers true, reports each kind of part of the model that
// the format's files leave out (an export warning per kind, with its count).
bool exportBuiltInFormat(int32_t index, Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateBuiltInFormat(int32_t index, Input& input, const ValidationOptions* options);
FormatImportFunction getBuiltInImportFunction(int32_t index);
FormatExportFunction getBuiltInExportFunction(int32_t index);
FormatValidateFunction getBuiltInValidateFunction(int32_t index);
bool isBifurcationsOnlyFormat(int32_t index);
bool canImportFromInput(int32_t index);

// Whether a row holds a real entry rather than the answering stub (the registry
// offers a handler's export only when the format has a writer).
bool hasBuiltInImport(int32_t index);
bool hasBuiltInImportFromFile(int32_t index);
bool hasBuiltInExport(int32_t index);
bool hasBuiltInContentTest(int32_t index);

// The answering entries that stand in for a missing operation.
bool importNotAvailable(Input& input, MorphologyData& model, const ImportOptions* options);
bool importFromFileNotAvailable(const char* fileName, MorphologyData& model, const ImportOptions* options);
bool exportNotAvailable(Output& output, const MorphologyData& model, const ExportOptions* options);
int32_t validateNotAvailable(Input& input, const ValidationOptions* options);

// Import by content: runs all 29 content tests over the bytes (through an
// in-memory stream, rewound after each); of those answering 3 the highest
// index wins. -1 when no test answers 3 (an empty input among them). The tests look
// at the first contentWindowBytes only, so any size is detected in the same time.
int32_t detectFormat(const char* data, size_t size);

// The same for a stream: reads as much of it as the content tests look at.
int32_t detectFormatOfInput(Input& input);

} // namespace quillmere
