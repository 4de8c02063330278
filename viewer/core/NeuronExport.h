#pragma once
// Which formats a neuron may be exported to, the save dialog's file-type list, and
// the export itself, which never destroys an existing file when it fails.

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/String.h"
#include "viewer/core/ComponentDisplayList.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quillmere {

class Output;

// Formats 0 to 23 are offered; a bifurcations-only format only when no branch of
// the model has more than two children. True when anything is offered.
bool listExportFormats(const MorphologyData& model, std::vector<int32_t>& formats);

// "Amaral (*.*)|*.*|AmiraMesh (*.*)|*.*": one description and one pattern per
// format, in the order of the list, with no blanks around "|" (GTK's save dialog
// lists no files otherwise).
String buildExportWildcard(const std::vector<int32_t>& formats);

// The format at the save dialog's selected filter index, or -1 when out of range.
int32_t exportFormatAt(const std::vector<int32_t>& formats, int32_t filterIndex);

// The file-type entry the save dialog opens at: the opened file's own format where it
// is offered and has a writer, else the first entry.
int32_t initialExportFilterIndex(const std::vector<int32_t>& formats, int32_t openedFormat);

// True when the model holds no soma, tree, marker or spine: the visible copy of a
// neuron with every component switched off, which no file could carry.
bool holdsNoComponent(const MorphologyData& model);

// Why the visible copy of a neuron cannot be exported, or the empty text when it holds
// something to write. Every row switched off is not the only way to an empty copy:
// the markers and spines of a component switched off go with it, so rows of markers
// or spines that are on may bring nothing.
String nothingToExportText(const ComponentDisplayList& rows, const MorphologyData& visibleCopy);

// The line of the success message that names the format written: "in the SWC format".
String exportedFormatText(int32_t format);

// Writes the model to path in the format; false when the index is outside the table,
// the writer answers false or any write fails. The file is written to a temporary
// file beside the target and renamed over it only on success, so a failed export
// leaves an existing file as it was.
bool exportNeuron(StringView path, const MorphologyData& model, int32_t format, const ExportOptions& options);

// What an export reports besides its answer.
struct ExportReport {
    // What the writer reported while it wrote, each text once (see distinctMessages):
    // after a success, what the format could not hold.
    std::vector<String> warnings;
    // After a failure, why: the writer's own words where it gave any.
    String failureText;
};

// The same, with the report for the message boxes shown afterwards.
bool exportNeuron(StringView path, const MorphologyData& model, int32_t format, const ExportOptions& options,
                  ExportReport& report);

// The text of that message box: a heading, then one warning a line.
String exportWarningsText(const std::vector<String>& warnings);

// The safe write under exportNeuron: runs writer on an Output over a temporary file
// in path's folder and renames it over path when writer answers true and nothing
// failed (an existing target keeps its mode; a new one gets 0666 less the umask).
bool writeFileSafely(StringView path, const std::function<bool(Output&)>& writer);

} // namespace quillmere
