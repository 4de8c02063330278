#pragma once
// Imaris HDF5 scenes: filament tracings stored as vertex rows and edge lists. Read
// only, and only from a file name. The engine does not link the HDF5 library: an
// installed helper program (quillmere-imaris-reader) reads the file in a process of
// its own and sends back the trees it built, so that a damaged file cannot take the
// caller's process down with it, nor copy the caller's memory into the model.

#include "core/text/String.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillmere {

class Input;
class MorphologyData;
class ImportOptions;
class ValidationOptions;

bool importImarisHDFFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options);
int32_t validateImarisHDF(Input& input, const ValidationOptions* options);

// Larger datasets are refused before anything is allocated for them, and so is a
// scene whose datasets hold more rows in all than one filament of datasets that large:
// compressed data lets a small file hold many rows, and every edge read becomes a
// branch of the model. The engine bounds the helper's reply by them.
constexpr uint64_t imarisMaximumRows = uint64_t(1) << 22;
constexpr uint64_t imarisMaximumRowsInScene = 2 * imarisMaximumRows;

// The helper's exit status when the HDF5 library stopped on the file (under the
// sanitizers, their report on what the library did): the data-error status of
// sysexits.h. The engine reports any other status as the number it is.
constexpr int imarisDamagedFileStatus = 65;

// The helper program's file name, and the environment variable that names its path.
extern const char* const imarisHelperName;
extern const char* const imarisHelperVariable;

// The helper is looked for, in this order, at the path set here (null or empty: look
// for it), at the path the environment variable names (an absolute one only, and not
// in a program that runs with rights its caller lacks), where the installed package
// that built the program put it, then beside the engine library and the running
// program (in ../libexec/quillmere/ or the same folder). It runs with the caller's
// rights, so it runs only as a regular file that root or the current user owns and
// neither group nor others may write, reached through folders and links that root or
// the user owns and that neither group nor others may write (a sticky folder, as
// /tmp, excepted): else whoever could change one of them could choose the program
// run. The same holds for the interpreter a helper script names, which must exist when
// it is checked. What runs is the very file checked. The path where it was found, links
// resolved; empty when it was found nowhere or may not run.
void setImarisHelperPath(const char* path);
String findImarisHelper();

// How long an import waits for the helper before stopping it, in milliseconds; 0 or
// less restores the default. The largest scenes the row caps allow (2^22 - 1 edges,
// as one chain or a random tree) took 30 s of processor time and up to 110 s on a
// development machine loaded three times over its cores; the default is five minutes.
constexpr int32_t imarisDefaultDeadlineMilliseconds = 300000;
void setImarisReadDeadline(int32_t milliseconds);
int32_t imarisReadDeadline();

// Called on the importing thread about every 100 ms while an import waits for the
// helper, so that a program can keep its windows drawn; answering false cancels the
// import: the helper and all it started are killed, the helper is reaped, and the
// import fails saying it was
// cancelled. Empty: the import only waits.
void setImarisWaitHandler(std::function<bool()> handler);

// The helper's side: the reply it writes for what its reader gave (whether the import
// succeeded, the messages it sent, the trees of the model it built).
std::string packImarisReply(bool imported, const std::vector<std::string>& messages, const MorphologyData& model);
// The engine's side, without the helper: reports the reply's messages and, when the
// import succeeded, adds its trees to the model as the reader's commit does. False
// when the import failed or the reply is malformed (then the model is as it was).
bool unpackImarisReply(const std::vector<char>& reply, MorphologyData& model);

} // namespace quillmere
