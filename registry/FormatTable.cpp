#include "registry/FormatTable.h"

#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "formats/Amaral.h"
#include "formats/AmiraMesh.h"
#include "formats/ArborVitae.h"
#include "formats/Bannister.h"
#include "formats/Douglas.h"
#include "formats/Eutectics.h"
#include "formats/Genesis.h"
#include "formats/Glasgow.h"
#include "formats/GulyasTree.h"
#include "formats/ImarisHDF.h"
#include "formats/Korogod.h"
#include "formats/MaxSim.h"
#include "formats/NINDS.h"
#include "formats/NeuroZoom.h"
#include "formats/NeurolucidaASC.h"
#include "formats/NeuroML.h"
#include "formats/NeurolucidaASCClassic.h"
#include "formats/NeurolucidaDAT.h"
#include "formats/NeurolucidaDATClassic.h"
#include "formats/NeurolucidaXML.h"
#include "formats/NeuronHOC.h"
#include "formats/NeuronJ.h"
#include "formats/Nevin.h"
#include "formats/Oxford.h"
#include "formats/PSICS.h"
#include "formats/SWC.h"
#include "registry/FormatDetails.h"

#include <algorithm>
#include <vector>

namespace quillmere {

bool importNotAvailable(Input&, MorphologyData&, const ImportOptions*)
{
    return false;
}

bool importFromFileNotAvailable(const char*, MorphologyData&, const ImportOptions*)
{
    return false;
}

bool exportNotAvailable(Output&, const MorphologyData&, const ExportOptions*)
{
    return false;
}

int32_t validateNotAvailable(Input&, const ValidationOptions*)
{
    return 0;
}

namespace {

const char* const formatNames[builtInFormatCount] = {
    "Amaral",
    "AmiraMesh",
    "ArborVitae",
    "Douglas3D",
    "Eutectics",
    "Genesis",
    "Glasgow",
    "GulyasTree",
    "ImarisHDF",
    "Korogod",
    "MaxSim",
    "NeurolucidaASC",
    "NeurolucidaASCClassic",
    "NeurolucidaDAT",
    "NeurolucidaDATClassic",
    "NeurolucidaXML",
    "NeuroML",
    "NeuronHOC",
    "NeuroZoom",
    "Nevin",
    "NINDS3D",
    "Oxford",
    "PSICS",
    "SWC",
    "Bannister",
    "NeuronJ",
    "Douglas1D",
    "GulyasSeg1D",
    "NINDS1D",
};

bool isValidIndex(int32_t index)
{
    return index >= 0 && index < builtInFormatCount;
}

MorphologyHandlerDetails makeHandlerDetails(int32_t index)
{
    StringView name(formatNames[index]);
    String handlerName(StringConcat2{"BuiltIn ", name});
    return MorphologyHandlerDetails(BuiltIn, name.hash(), handlerName, VersionInfo(StringView("KRV:1.0.0")));
}

const MorphologyFormatDetails& emptyFormatDetails()
{
    static const MorphologyFormatDetails empty;
    return empty;
}

const MorphologyHandlerDetails& emptyHandlerDetails()
{
    static const MorphologyHandlerDetails empty;
    return empty;
}

} // namespace

const FormatFunctions builtInFormatFunctions[builtInFormatCount] = {
    {importAmaral, importAmaralFromFile, exportAmaral, validateAmaral}, // 0 Amaral
    {importAmiraMesh, importAmiraMeshFromFile, exportAmiraMesh, validateAmiraMesh}, // 1 AmiraMesh
    {importArborVitae, importArborVitaeFromFile, exportArborVitae, validateArborVitae}, // 2 ArborVitae
    {importDouglas3D, importDouglas3DFromFile, exportDouglas3D, validateDouglas3D}, // 3 Douglas3D
    {importEutectics, importEutecticsFromFile, exportEutectics, validateEutectics}, // 4 Eutectics
    {importGenesis, importGenesisFromFile, exportGenesis, validateGenesis}, // 5 Genesis
    {importGlasgow, importGlasgowFromFile, exportGlasgow, validateGlasgow}, // 6 Glasgow
    {importGulyasTree, importGulyasTreeFromFile, exportGulyasTree, validateGulyasTree}, // 7 GulyasTree
    {importNotAvailable, importImarisHDFFromFile, exportNotAvailable, validateImarisHDF}, // 8 ImarisHDF
    {importKorogod, importKorogodFromFile, exportKorogod, validateKorogod}, // 9 Korogod
    {importMaxSim, importMaxSimFromFile, exportMaxSim, validateMaxSim}, // 10 MaxSim
    {importNeurolucidaASC, importNeurolucidaASCFromFile, exportNeurolucidaASC, validateNeurolucidaASC}, // 11 NeurolucidaASC
    {importNeurolucidaASCClassic, importNeurolucidaASCClassicFromFile, exportNeurolucidaASCClassic, validateNeurolucidaASCClassic}, // 12 NeurolucidaASCClassic
    {importNeurolucidaDAT, importNeurolucidaDATFromFile, exportNeurolucidaDAT, validateNeurolucidaDAT}, // 13 NeurolucidaDAT
    {importNeurolucidaDATClassic, importNeurolucidaDATClassicFromFile, exportNeurolucidaDATClassic, validateNeurolucidaDATClassic}, // 14 NeurolucidaDATClassic
    {importNeurolucidaXML, importNeurolucidaXMLFromFile, exportNeurolucidaXML, validateNeurolucidaXML}, // 15 NeurolucidaXML
    {importNeuroML, importNeuroMLFromFile, exportNeuroML, validateNeuroML}, // 16 NeuroML
    {importNeuronHOC, importNeuronHOCFromFile, exportNeuronHOC, validateNeuronHOC}, // 17 NeuronHOC
    {importNeuroZoom, importNeuroZoomFromFile, exportNeuroZoom, validateNeuroZoom}, // 18 NeuroZoom
    {importNevin, importNevinFromFile, exportNevin, validateNevin}, // 19 Nevin
    {importNINDS3D, importNINDS3DFromFile, exportNINDS3D, validateNINDS3D}, // 20 NINDS3D
    {importOxford, importOxfordFromFile, exportOxford, validateOxford}, // 21 Oxford
    {importPSICS, importPSICSFromFile, exportPSICS, validatePSICS}, // 22 PSICS
    {importSWC, importSWCFromFile, exportSWC, validateSWC}, // 23 SWC
    {importBannister, importBannisterFromFile, exportNotAvailable, validateBannister}, // 24 Bannister
    {importNeuronJ, importNeuronJFromFile, exportNotAvailable, validateNeuronJ}, // 25 NeuronJ
    {importDouglas1D, importDouglas1DFromFile, exportDouglas1D, validateDouglas1D}, // 26 Douglas1D
    {importGulyasSeg1D, importGulyasSeg1DFromFile, exportNotAvailable, validateNotAvailable}, // 27 GulyasSeg1D
    {importNINDS1D, importNINDS1DFromFile, exportNINDS1D, validateNINDS1D}, // 28 NINDS1D
};

namespace {

// Rows of what a format's files hold: somas written, kinds kept, where the markers and
// the spines written sit, the kinds whose loss the writer reports itself, and what the
// files make of a soma.
constexpr uint32_t bothTreeKinds = DendritePart | AxonPart | AxonKindPart;
constexpr uint32_t everyMarkerDetail = MarkerNamePart | MarkerTypePart;
// A format without a writer: nothing is ever left out.
constexpr HeldParts noWriter = {everySoma, bothTreeKinds | LaterChildPart | everyMarkerDetail, OnEverything,
                                OnEverything, 0, SomaHolding::AsItStands};
// The Neurolucida files keep everything but the spines of somas and of the global block,
// which their writers report.
constexpr HeldParts neurolucidaFiles = {everySoma, bothTreeKinds | LaterChildPart | everyMarkerDetail, OnEverything,
                                        OnBranches, SpinePart, SomaHolding::SamplesAsOutline};
// The classic files keep the markers of branches, each name turned into a set number
// that is also its type; their writers report the rest. Every soma goes as an outline
// its readers accept.
constexpr HeldParts classicNeurolucidaFiles = {everySoma, bothTreeKinds, OnBranches, OnNothing,
                                               LaterChildPart | MarkerPart | SpinePart, SomaHolding::Outline, 0.01f};

} // namespace

const FormatCapabilities formatCapabilities[builtInFormatCount] = {
    // 0 Amaral: the somas' centre as one point.
    {false, {1, DendritePart | LaterChildPart, OnNothing, OnNothing, 0, SomaHolding::Centroid}},
    // 1 AmiraMesh: every tree, an axon as a dendrite.
    {false, {0, DendritePart | AxonPart | LaterChildPart, OnNothing, OnNothing, 0, SomaHolding::AsItStands}},
    // 2 ArborVitae: the reader makes a soma of the first tree's first point.
    {true, {0, DendritePart, OnNothing, OnNothing, 0, SomaHolding::AsItStands}},
    {true, {everySoma, DendritePart, OnNothing, OnNothing, 0, SomaHolding::SamplesAsOutline}}, // 3 Douglas3D
    // 4 Eutectics: one soma (NEURON's reader takes the first run of soma points), as an
    // outline its readers accept, at one decimal.
    {true, {1, bothTreeKinds, OnNothing, OnNothing, 0, SomaHolding::Outline, 0.1f}},
    // 5 Genesis: the soma as compartments, each a cylinder.
    {false, {1, bothTreeKinds | LaterChildPart, OnNothing, OnNothing, 0, SomaHolding::Cylinders}},
    // 6 Glasgow: markers under a number for their name, without their type.
    {false, {everySoma, bothTreeKinds | LaterChildPart, OnSomas | OnBranches, OnNothing, 0,
             SomaHolding::SamplesAsOutline}},
    {true, {0, DendritePart, OnNothing, OnNothing, 0, SomaHolding::AsItStands}}, // 7 GulyasTree
    {false, noWriter}, // 8 ImarisHDF
    // 9 Korogod: the soma section reads back as an outline.
    {false, {1, bothTreeKinds | LaterChildPart, OnNothing, OnNothing, 0, SomaHolding::SamplesAsOutline}},
    // 10 MaxSim: the writer's node count tells of children left out.
    {true, {0, AxonPart | AxonKindPart, OnNothing, OnNothing, LaterChildPart, SomaHolding::AsItStands}},
    // 11 NeurolucidaASC: every soma as an outline its readers accept.
    {false, {everySoma, bothTreeKinds | LaterChildPart | everyMarkerDetail, OnEverything, OnBranches, SpinePart,
             SomaHolding::Outline}},
    {true, classicNeurolucidaFiles}, // 12 NeurolucidaASCClassic
    {false, neurolucidaFiles}, // 13 NeurolucidaDAT
    {true, classicNeurolucidaFiles}, // 14 NeurolucidaDATClassic
    {false, neurolucidaFiles}, // 15 NeurolucidaXML
    // 16 NeuroML: every outline, or one point soma alone; the global markers as one list
    // of free points under the first name (the writer says so), without types; spines of
    // branches and of the cell; a soma of several samples as an outline, but a chain whose
    // samples the trees hang from as its segments, at the two decimals written.
    {false, {outlinesOrALonePointSoma, bothTreeKinds | LaterChildPart, OnGlobalBlock, OnGlobalBlock | OnBranches,
             MarkerNamePart, SomaHolding::SamplesAsOutline, 0.0f, true, 0.01}},
    // 17 NeuronHOC: the writer reports the somas, and the axons that the ntscable
    // style leaves out.
    {false, {1, bothTreeKinds | LaterChildPart, OnNothing, OnNothing, SomaPart, SomaHolding::AsItStands}},
    // 18 NeuroZoom: the global markers, under their names but without types, and the
    // global spines; soma outlines without diameters.
    {false, {everySoma, bothTreeKinds | LaterChildPart | MarkerNamePart, OnGlobalBlock, OnGlobalBlock, 0,
             SomaHolding::OutlinePositions}},
    // 19 Nevin: the soma part reads back as an outline.
    {true, {1, DendritePart, OnNothing, OnNothing, 0, SomaHolding::SamplesAsOutline}},
    {true, {1, DendritePart, OnNothing, OnNothing, 0, SomaHolding::FirstSample}}, // 20 NINDS3D
    {true, {1, DendritePart, OnNothing, OnNothing, 0, SomaHolding::FirstSample}}, // 21 Oxford
    // 22 PSICS: soma points read back as a chain.
    {false, {1, bothTreeKinds | LaterChildPart, OnNothing, OnNothing, 0, SomaHolding::SamplesAsChain}},
    // 23 SWC: spheres, chains and the three-point sphere its readers share.
    {false, {1, bothTreeKinds | LaterChildPart, OnNothing, OnNothing, 0, SomaHolding::PointList}},
    {true, noWriter}, // 24 Bannister
    {false, noWriter}, // 25 NeuronJ
    // 26 Douglas1D: a branch point of more children opens branches of length 0; the soma
    // is one cylinder.
    {true, {1, DendritePart | LaterChildPart, OnNothing, OnNothing, 0, SomaHolding::Cable}},
    {true, noWriter}, // 27 GulyasSeg1D
    {true, {1, DendritePart, OnNothing, OnNothing, 0, SomaHolding::FirstSampleTwice}}, // 28 NINDS1D
};

const MorphologyFormatDetails builtInFormatDetails[builtInFormatCount] = {
    MorphologyFormatDetails(formatNames[0]),  MorphologyFormatDetails(formatNames[1]),
    MorphologyFormatDetails(formatNames[2]),  MorphologyFormatDetails(formatNames[3]),
    MorphologyFormatDetails(formatNames[4]),  MorphologyFormatDetails(formatNames[5]),
    MorphologyFormatDetails(formatNames[6]),  MorphologyFormatDetails(formatNames[7]),
    MorphologyFormatDetails(formatNames[8]),  MorphologyFormatDetails(formatNames[9]),
    MorphologyFormatDetails(formatNames[10]), MorphologyFormatDetails(formatNames[11]),
    MorphologyFormatDetails(formatNames[12]), MorphologyFormatDetails(formatNames[13]),
    MorphologyFormatDetails(formatNames[14]), MorphologyFormatDetails(formatNames[15]),
    MorphologyFormatDetails(formatNames[16]), MorphologyFormatDetails(formatNames[17]),
    MorphologyFormatDetails(formatNames[18]), MorphologyFormatDetails(formatNames[19]),
    MorphologyFormatDetails(formatNames[20]), MorphologyFormatDetails(formatNames[21]),
    MorphologyFormatDetails(formatNames[22]), MorphologyFormatDetails(formatNames[23]),
    MorphologyFormatDetails(formatNames[24]), MorphologyFormatDetails(formatNames[25]),
    MorphologyFormatDetails(formatNames[26]), MorphologyFormatDetails(formatNames[27]),
    MorphologyFormatDetails(formatNames[28]),
};

const MorphologyHandlerDetails builtInHandlerDetails[builtInFormatCount] = {
    makeHandlerDetails(0),  makeHandlerDetails(1),  makeHandlerDetails(2),  makeHandlerDetails(3),
    makeHandlerDetails(4),  makeHandlerDetails(5),  makeHandlerDetails(6),  makeHandlerDetails(7),
    makeHandlerDetails(8),  makeHandlerDetails(9),  makeHandlerDetails(10), makeHandlerDetails(11),
    makeHandlerDetails(12), makeHandlerDetails(13), makeHandlerDetails(14), makeHandlerDetails(15),
    makeHandlerDetails(16), makeHandlerDetails(17), makeHandlerDetails(18), makeHandlerDetails(19),
    makeHandlerDetails(20), makeHandlerDetails(21), makeHandlerDetails(22), makeHandlerDetails(23),
    makeHandlerDetails(24), makeHandlerDetails(25), makeHandlerDetails(26), makeHandlerDetails(27),
    makeHandlerDetails(28),
};

StringView getBuiltInFormatName(int32_t index)
{
    return isValidIndex(index) ? StringView(formatNames[index]) : StringView();
}

NameHash getBuiltInFormatId(int32_t index)
{
    return isValidIndex(index) ? StringView(formatNames[index]).hash() : NameHash();
}

const MorphologyFormatDetails& getBuiltInFormatDetails(int32_t index)
{
    return isValidIndex(index) ? builtInFormatDetails[index] : emptyFormatDetails();
}

const MorphologyHandlerDetails& getBuiltInHandlerDetails(int32_t index)
{
    return isValidIndex(index) ? builtInHandlerDetails[index] : emptyHandlerDetails();
}

bool importBuiltInFormat(int32_t index, Input& input, MorphologyData& model, const ImportOptions* options)
{
    return getBuiltInImportFunction(index)(input, model, options);
}

bool importBuiltInFormatFromFile(int32_t index, const char* fileName, MorphologyData& model,
                                 const ImportOptions* options)
{
    if (!isValidIndex(index))
        return false;
    return builtInFormatFunctions[index].m_pImportFromFile(fileName, model, options);
}

bool exportBuiltInFormat(int32_t index, Output& output, const MorphologyData& model, const ExportOptions* options)
{
    if (!getBuiltInExportFunction(index)(output, model, options))
        return false;
    // Said after the writer's own warnings, and only of a file that was written.
    reportPartLosses(model, getBuiltInFormatName(index), formatCapabilities[index].m_held);
    return true;
}

int32_t validateBuiltInFormat(int32_t index, Input& input, const ValidationOptions* options)
{
    return getBuiltInValidateFunction(index)(input, options);
}

FormatImportFunction getBuiltInImportFunction(int32_t index)
{
    return isValidIndex(index) ? builtInFormatFunctions[index].m_pImport : importNotAvailable;
}

FormatExportFunction getBuiltInExportFunction(int32_t index)
{
    return isValidIndex(index) ? builtInFormatFunctions[index].m_pExport : exportNotAvailable;
}

FormatValidateFunction getBuiltInValidateFunction(int32_t index)
{
    return isValidIndex(index) ? builtInFormatFunctions[index].m_pValidate : validateNotAvailable;
}

bool isBifurcationsOnlyFormat(int32_t index)
{
    return isValidIndex(index) && formatCapabilities[index].m_bBifurcationsOnly;
}

bool canImportFromInput(int32_t index)
{
    return isValidIndex(index) && index != FormatImarisHDF;
}

bool hasBuiltInImport(int32_t index)
{
    return getBuiltInImportFunction(index) != importNotAvailable;
}

bool hasBuiltInImportFromFile(int32_t index)
{
    return isValidIndex(index) && builtInFormatFunctions[index].m_pImportFromFile != importFromFileNotAvailable;
}

bool hasBuiltInExport(int32_t index)
{
    return getBuiltInExportFunction(index) != exportNotAvailable;
}

bool hasBuiltInContentTest(int32_t index)
{
    return getBuiltInValidateFunction(index) != validateNotAvailable;
}

int32_t detectFormat(const char* data, size_t size)
{
    // No content test looks past its window; the byte after it tells the tests that
    // the input goes on. So the tests see the same whatever the input's size.
    const size_t looked = std::min(size, size_t(contentWindowBytes) + 1);
    static const char emptyBlock[1] = {0};
    InputMem memory(data != nullptr ? data : emptyBlock, int32_t(looked), false);
    if (data != nullptr && isUtf16Text(data, data + looked))
        return -1;
    ValidationOptions options;
    options.m_bStrict = false;
    int32_t detected = -1;
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        if (validateBuiltInFormat(index, memory, &options) == formatRecognised)
            detected = index;
        memory.Seek(0, 0);
    }
    return detected;
}

int32_t detectFormatOfInput(Input& input)
{
    const int32_t remaining = input.bytesRemaining();
    if (input.m_bFailed)
        return -1;
    // The tests look no further than their window and the byte after it.
    std::vector<char> bytes(size_t(std::max(0, std::min(remaining, contentWindowBytes + 1))));
    if (input.read(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
        return -1;
    return detectFormat(bytes.data(), bytes.size());
}

} // namespace quillmere
