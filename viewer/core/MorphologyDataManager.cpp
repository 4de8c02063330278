#include "viewer/core/MorphologyDataManager.h"

#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/options/Options.h"
#include "core/registry/FormatTable.h"
#include "viewer/core/EngineMessages.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace quillmere {

ViewerData viewerData;
int32_t lastImportFormat = -1;

const char* const noFormatRecognisesText = "no format recognises the file";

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

    std::vector<char> bytes;
    {
        std::unique_ptr<Input> file(Input::open(fileName));
        if (!file) {
            failureText = "the file cannot be opened";
            return -1;
        }
        // A short read is a load failure, never parsed as content.
        if (!readWholeInput(*file, bytes)) {
            failureText = "the file cannot be read whole";
            return -1;
        }
    }

    int32_t format = detectFormat(bytes.data(), bytes.size());
    if (format < 0 || format >= builtInFormatCount) {
        failureText = noFormatRecognisesText;
        return -1;
    }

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
    if (!imported) {
        store.removeObject(id);
        deleteNeuronData(entry);
        failureText = joinLines(messagesWithPrefix(messages.m_messages, "Import failure: "));
        if (failureText.isEmpty()) {
            // A reader that fails without a word still names itself.
            failureText = "Import failure: the ";
            failureText.append(getBuiltInFormatName(format));
            failureText.append(" reader could not read the file");
        }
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
