#include "viewer/core/MorphologyDataManager.h"

#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"
#include "registry/RefusalReasons.h"
#include "viewer/core/EngineMessages.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quillmere {

ViewerData viewerData;
int32_t lastImportFormat = -1;

const char* const emptyFileText = "the file is empty";
const char* const noFormatRecognisesText = "no format recognises the file";
const char* const noNeuronText = "the file holds no neuron";

bool holdsNeuron(const MorphologyData& model)
{
    auto hasRoot = [](const Tree& tree) { return tree.m_pRoot != nullptr; };
    return !model.m_somas.empty() || std::any_of(model.m_dendrites.begin(), model.m_dendrites.end(), hasRoot) ||
           std::any_of(model.m_axons.begin(), model.m_axons.end(), hasRoot) || model.markerCount() > 0 ||
           model.spineCount() > 0;
}

String noNeuronFailureText(const std::vector<String>& messages)
{
    String text(noNeuronText);
    const std::vector<String> reasons = distinctMessages(messagesWithPrefix(messages, "Import warning: "));
    if (!reasons.empty()) {
        text.appendChar('\n');
        text.append(joinLines(reasons));
    }
    return text;
}

namespace {

String importFailureText(const std::vector<String>& messages, int32_t format)
{
    String text = joinLines(messagesWithPrefix(messages, "Import failure: "));
    if (text.isEmpty()) {
        // A reader that fails without a word still names itself.
        text = "Import failure: the ";
        text.append(getBuiltInFormatName(format));
        text.append(" reader could not read the file");
    }
    return text;
}

} // namespace

int32_t loadNeuronFile(StringView path)
{
    return loadNeuronFile(viewerData.dataManager, path);
}

int32_t loadNeuronFile(MorphologyDataManager& store, StringView path)
{
    String failureText;
    return loadNeuronFile(store, path, failureText);
}

int32_t loadNeuronFile(MorphologyDataManager& store, StringView path, String& failureText)
{
    failureText = String();
    // Everything the engine says during this load is kept: warnings with the
    // neuron, failures for the caller's error box.
    CollectingMessageSink messages;
    String fileName(path);
    if (fileName.isEmpty()) {
        failureText = "no file name was given";
        return -1;
    }
    // A directory, fifo or device is no neuron file (opening a fifo would also block).
    struct stat status;
    if (::stat(fileName.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        failureText = "not a regular file";
        return -1;
    }

    std::unique_ptr<Input> file(Input::open(fileName));
    if (!file) {
        failureText = "the file cannot be opened";
        return -1;
    }
    // The content tests look at the window and the byte after it; the rest is read only
    // once a format has answered, so a huge file of no format costs no more than a small one.
    const int32_t fileSize = file->bytesRemaining();
    if (file->m_bFailed) {
        failureText = "the file cannot be read whole";
        return -1;
    }
    std::vector<char> bytes(size_t(std::max(0, std::min(fileSize, contentWindowBytes + 1))));
    // A short read is a load failure, never parsed as content.
    if (file->read(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size())) {
        failureText = "the file cannot be read whole";
        return -1;
    }
    const bool wholeFile = fileSize <= contentWindowBytes;
    if (wholeFile && judgeWindowText(bytes.data(), bytes.data() + bytes.size()) == WindowText::Blank) {
        failureText = emptyFileText;
        return -1;
    }
    int32_t format = detectFormat(bytes.data(), bytes.size());
    if (format < 0 || format >= builtInFormatCount) {
        failureText = noFormatRecognisesText;
        const String reason = whyRefused(bytes.data(), bytes.size());
        if (!reason.isEmpty()) {
            failureText.append(StringView(": "));
            failureText.append(reason);
        }
        return -1;
    }
    if (canImportFromInput(format)) {
        if (!readWholeInput(*file, bytes)) {
            failureText = "the file cannot be read whole";
            return -1;
        }
    }
    // The Imaris reader opens the file by its name.
    file.reset();

    NeuronData* neuron = new NeuronData();
    int32_t id = store.addObject(neuron);
    NeuronData* entry = store.getObject(id);
    if (!entry) {
        deleteNeuronData(neuron);
        return -1;
    }

    ImportOptions options;
    bool imported;
    if (canImportFromInput(format)) {
        InputMem memory(bytes.data(), int32_t(bytes.size()), false);
        imported = importBuiltInFormat(format, memory, entry->model, &options);
    } else {
        // The Imaris reader needs the file itself.
        imported = importBuiltInFormatFromFile(format, fileName.c_str(), entry->model, &options);
    }
    if (!imported || !holdsNeuron(entry->model)) {
        store.removeObject(id);
        deleteNeuronData(entry);
        failureText = imported ? noNeuronFailureText(messages.m_messages) : importFailureText(messages.m_messages, format);
        return -1;
    }
    entry->importWarnings = std::move(messages.m_messages);
    lastImportFormat = format;
    return id;
}

void deleteNeuronData(NeuronData* neuron)
{
    delete neuron;
}

MorphologyData* findNeuronModel(int32_t id)
{
    NeuronData* neuron = viewerData.dataManager.getObject(id);
    return neuron ? &neuron->model : nullptr;
}

} // namespace quillmere
