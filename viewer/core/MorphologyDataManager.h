#pragma once
// The viewer's store of loaded neurons, and the load that recognises a file's format
// from its contents alone: detectFormat, then importBuiltInFormat, both in
// registry/FormatTable.h.

#include "core/model/MorphologyData.h"
#include "core/text/String.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace quillmere {

// One loaded neuron; made only by loadNeuronFile, freed only by deleteNeuronData.
struct NeuronData {
    MorphologyData model;
    // What the engine reported while this neuron was read, as it reported it.
    std::vector<String> importWarnings;
};

// Ids 0, 1, 2, ... in the order of load attempts; never given twice.
class CrapIdGenerator {
public:
    int32_t m_nNextId = 0;
    int32_t nextId() { return m_nNextId++; }
};

template <typename Object, typename IdGenerator>
class ObjectManager {
public:
    std::map<int32_t, Object*> m_objects;
    IdGenerator m_idGenerator;

    virtual ~ObjectManager() = default; // releases the entries, not the objects

    int32_t addObject(Object* object)
    {
        int32_t id = m_idGenerator.nextId();
        if (id != -1)
            m_objects[id] = object;
        return id;
    }

    Object* getObject(int32_t id) const
    {
        auto found = m_objects.find(id);
        return found == m_objects.end() ? nullptr : found->second;
    }

    void removeObject(int32_t id) { m_objects.erase(id); }
};

class MorphologyDataManager : public ObjectManager<NeuronData, CrapIdGenerator> {};

struct ViewerData {
    MorphologyDataManager dataManager;
};

// The viewer's one global data object.
extern ViewerData viewerData;

// Format index found by the last successful load (read for the status bar).
extern int32_t lastImportFormat;

// Reads as much of the file as the content tests look at, finds its format by running
// every test, reads the rest only when a format answered (none of it for Imaris files,
// which their reader opens by name), imports it into a new NeuronData of viewerData's
// store and answers its id; -1 when the path is no readable regular file, no test
// accepts it or the import fails.
int32_t loadNeuronFile(StringView path);

// The same over a given store, for callers (and tests) that keep their own.
int32_t loadNeuronFile(MorphologyDataManager& store, StringView path);

// The same, and on -1 why: emptyFileText for a file of white space and NUL bytes
// alone, noFormatRecognisesText when no content test answered (followed by ": " and
// the reason where the engine can tell, whyRefused), the engine's "Import failure: "
// texts, or noNeuronText (with the reader's import warnings on the lines after it) for
// a file that imports but holds nothing to show.
int32_t loadNeuronFile(MorphologyDataManager& store, StringView path, String& failureText);

extern const char* const emptyFileText;
extern const char* const noFormatRecognisesText;
extern const char* const noNeuronText;

// True when the model holds a soma, a tree, a marker or a spine.
bool holdsNeuron(const MorphologyData& model);

// Why an imported file shows nothing: noNeuronText, then the reader's import warnings
// among the engine's messages, each once, a line each.
String noNeuronFailureText(const std::vector<String>& messages);

void deleteNeuronData(NeuronData* neuron);

// The stored model of an id in viewerData's store, or null.
MorphologyData* findNeuronModel(int32_t id);

} // namespace quillmere
