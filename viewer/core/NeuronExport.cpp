/*
 * Decides which formats a neuron can be exported to, builds the save dialog's filter list from
 * them and performs the export. The vector from listExportFormats is what buildExportWildcard,
 * exportFormatAt and initialExportFilterIndex turn into dialog entries and back, so all of them
 * must get the same vector. exportNeuron checks the format, then runs its writer through
 * writeFileSafely while a CollectingMessageSink gathers the writer's messages for the report.
 * writeFileSafely writes a temporary file in the target's folder and renames it over the target
 * only when every step succeeded.
 */
#include "viewer/core/NeuronExport.h"

#include "core/io/File.h"
#include "registry/FormatDetails.h"
#include "registry/FormatTable.h"
#include "viewer/core/EngineMessages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmere {

bool listExportFormats(const MorphologyData& model, std::vector<int32_t>& formats)
{
    formats.clear();
    bool onlyBifurcations = model.hasOnlyBifurcations();
    for (int32_t index = 0; index < exportableFormatCount; ++index) {
        // With any branch of more than two children, bifurcations-only formats are left out;
        // otherwise every index below exportableFormatCount is offered.
        if (onlyBifurcations || !isBifurcationsOnlyFormat(index))
            formats.push_back(index);
    }
    return !formats.empty();
}

String buildExportWildcard(const std::vector<int32_t>& formats)
{
    String wildcard;
    for (size_t i = 0; i < formats.size(); ++i) {
        const MorphologyFormatDetails& details = getBuiltInFormatDetails(formats[i]);
        String pattern = details.getFileWildcard();
        // A format with no pattern of its own is offered as *.* so that the dialog still lists
        // files.
        if (pattern.isEmpty())
            pattern = "*.*";
        // Each entry is "Name (pattern)|pattern", joined by "|", so the filter index the dialog
        // returns counts entries and equals the position in formats.
        if (i > 0)
            wildcard.append("|");
        wildcard.append(details.getName());
        wildcard.append(" (");
        wildcard.append(pattern);
        wildcard.append(")|");
        wildcard.append(pattern);
    }
    return wildcard;
}

int32_t exportFormatAt(const std::vector<int32_t>& formats, int32_t filterIndex)
{
    if (filterIndex < 0 || size_t(filterIndex) >= formats.size())
        return -1;
    return formats[size_t(filterIndex)];
}

int32_t initialExportFilterIndex(const std::vector<int32_t>& formats, int32_t openedFormat)
{
    // A format read but never written (Imaris HDF5) would make the entry the dialog
    // opens at one that always fails.
    if (!hasBuiltInExport(openedFormat))
        return 0;
    // The first matching entry; an opened format missing from the list falls back to entry 0.
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i] == openedFormat)
            return int32_t(i);
    return 0;
}

bool holdsNoComponent(const MorphologyData& model)
{
    return model.m_somas.empty() && model.m_dendrites.empty() && model.m_axons.empty() && model.markerCount() == 0 &&
           model.spineCount() == 0;
}

String nothingToExportText(const ComponentDisplayList& rows, const MorphologyData& visibleCopy)
{
    if (!holdsNoComponent(visibleCopy))
        return String();
    bool anyShown = false;
    bool markersShown = false;
    bool spinesShown = false;
    for (const ComponentDisplayEntry& row : rows) {
        anyShown = anyShown || row.visible;
        markersShown = markersShown || (row.visible && row.type == ComponentMarkers);
        spinesShown = spinesShown || (row.visible && row.type == ComponentSpines);
    }
    // An empty row list skips this, so an empty copy with no rows gets the last, general text.
    if (!rows.empty() && !anyShown)
        return String("Every component is switched off: there is nothing to export.");
    if (markersShown && spinesShown)
        return String("The markers and spines switched on lie only on components switched off: there is "
                      "nothing to export.");
    if (markersShown)
        return String("The markers switched on lie only on components switched off: there is nothing to export.");
    if (spinesShown)
        return String("The spines switched on lie only on components switched off: there is nothing to export.");
    return String("What is switched on holds nothing to write: there is nothing to export.");
}

String exportedFormatText(int32_t format)
{
    String text("in the ");
    text.append(getBuiltInFormatName(format));
    text.append(" format");
    return text;
}

bool exportNeuron(StringView path, const MorphologyData& model, int32_t format, const ExportOptions& options)
{
    ExportReport report;
    return exportNeuron(path, model, format, options, report);
}

namespace {

// Why a write that did not succeed failed, where the writer itself gave no reason.
String ownFailureText(int32_t format, bool writerRan, bool writerAnswered)
{
    String text;
    // Answered true but not written: the fault came after the writer, in flush, chmod, close or
    // rename. writerRan false means writeFileSafely returned before calling it (a bad path, a
    // target that is not a regular file, or no temporary file).
    if (writerRan && writerAnswered) {
        text = "the file could not be written";
    } else if (writerRan) {
        text = "the ";
        text.append(getBuiltInFormatName(format));
        text.append(" writer could not write this neuron");
    } else {
        text = "no file could be made in the chosen folder";
    }
    return text;
}

} // namespace

bool exportNeuron(StringView path, const MorphologyData& model, int32_t format, const ExportOptions& options,
                  ExportReport& report)
{
    report = ExportReport();
    if (format < 0 || format >= builtInFormatCount) {
        report.failureText = "no such format";
        return false;
    }
    if (!hasBuiltInExport(format)) {
        // Nothing is opened or written: the file the user named stays as it was.
        report.failureText = "the ";
        report.failureText.append(getBuiltInFormatName(format));
        report.failureText.append(" format is read only: it has no writer");
        return false;
    }
    CollectingMessageSink messages;
    bool writerRan = false;
    bool writerAnswered = false;
    // The lambda records whether the writer was reached and what it answered, which ownFailureText
    // needs to tell the failures apart.
    const bool written = writeFileSafely(path, [&](Output& output) {
        writerRan = true;
        writerAnswered = exportBuiltInFormat(format, output, model, &options);
        return writerAnswered;
    });
    report.warnings = distinctMessages(messages.m_messages);
    if (!written) {
        // The writer's messages become the failure text only when it answered false and said
        // something; after a true answer they stay warnings, because the failure came later.
        report.failureText = report.warnings.empty() || writerAnswered
                                 ? ownFailureText(format, writerRan, writerAnswered)
                                 : joinLines(report.warnings);
    }
    return written;
}

String exportWarningsText(const std::vector<String>& warnings)
{
    String text("The file was written; what this format could not hold:\n");
    text.append(joinLines(warnings));
    return text;
}

namespace {

mode_t currentUmask()
{
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

bool writeFileSafely(StringView path, const std::function<bool(Output&)>& writer)
{
    String target(path);
    if (target.isEmpty() || target.endsWith("/"))
        return false;

    // Writing through a link keeps the link and replaces the file it names.
    struct stat status;
    bool exists = ::lstat(target.c_str(), &status) == 0;
    if (exists && S_ISLNK(status.st_mode)) {
        // If realpath fails (a dangling link), target stays the link, and the lstat below sees a
        // link rather than a regular file, so the write is refused.
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            target = String(resolved);
            std::free(resolved);
        }
        exists = ::lstat(target.c_str(), &status) == 0;
    }
    // Never replace a directory, device or fifo by a file.
    if (exists && !S_ISREG(status.st_mode))
        return false;
    // Permission bits only: a replaced file never passes on set-id bits.
    mode_t mode = exists ? (status.st_mode & 0777) : (0666 & ~currentUmask());

    int32_t slash = target.findLast("/");
    // A slash at 0 keeps "/" as the folder. E.g. /data/n.swc gives folder /data, name n.swc and
    // the template /data/.n.swc.XXXXXX, whose six X's mkostemp replaces.
    StringView folder = slash < 0 ? StringView(".") : StringView(target.m_pData, slash == 0 ? 1 : slash);
    StringView name = slash < 0 ? StringView(target) : target.substr(slash + 1);
    String temporaryName(folder);
    if (!temporaryName.endsWith("/"))
        temporaryName.append("/");
    temporaryName.append(".");
    temporaryName.append(name);
    temporaryName.append(".XXXXXX");
    std::vector<char> temporary(temporaryName.begin(), temporaryName.end());
    temporary.push_back('\0');

    // Made 0600 by mkostemp in the target's folder, so the rename stays on one file system.
    int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0)
        return false;
    bool written;
    {
        OutputFile output(StringView(temporary.data()), file);
        written = writer(output);
        if (!output.m_bFailed)
            output.flush();
        // A file replaced by someone else (root) stays its owner's where that is allowed.
        if (exists && (status.st_uid != ::geteuid() || status.st_gid != ::getegid()))
            (void)::fchown(file, status.st_uid, status.st_gid);
        // Set even for a new file, so that the result has the umask mode rather than mkostemp's
        // 0600, and a replacement keeps its old bits.
        if (::fchmod(file, mode) != 0)
            written = false;
        if (!output.close())
            written = false;
        if (output.m_bFailed)
            written = false;
    }
    // rename replaces the target in one step; on any failure the temporary file is removed and the
    // target is left untouched.
    if (written && ::rename(temporary.data(), target.c_str()) == 0)
        return true;
    ::unlink(temporary.data());
    return false;
}

} // namespace quillmere
