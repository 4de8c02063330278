#pragma once
// The engine's start-up format handling: format-description files say which formats
// exist, a built-in handler is registered for every described built-in format, and
// plug-in libraries add handlers for described formats whose handler name is free.
// It sits in registry/ over the format table (FormatTable.h says what the room is for).

#include "core/text/String.h"
#include "registry/FormatDetails.h"
#include "registry/FormatHandler.h"
#include "registry/PlugIn.h"

#include <map>
#include <memory>
#include <vector>

namespace quillmere {

// Folders under the base directory, joined to it as they are.
extern const char* const formatDescriptionFolder; // "Data/MorphologyFormats/"
extern const char* const plugInFormatFolder;      // "PlugIns/MorphologyFormats/"
extern const char* const scriptFormatFolder;      // "Scripts/MorphologyFormats/"
extern const char* const scriptingLanguageFolder; // "PlugIns/ScriptingLanguages/"

// Description files larger than this are not read.
constexpr int64_t maximumDescriptionFileSize = 64 * 1024;

// The format name a description text gives: the "name" element inside the
// "morphologyFormat" element, empty when there is none.
String formatNameFromDescription(StringView text);

class MorphologyFormatRegistry {
public:
    PlugInMorphologyHandlerList m_plugInHandlers;
    ScriptMorphologyHandlerList m_scriptHandlers;
    std::map<NameHash, MorphologyFormatDetails> m_formatDetails;
    std::map<NameHash, MorphologyFormatHandler*> m_handlers;

    // The one registry of the process, made by create and never destroyed.
    static MorphologyFormatRegistry* instance;
    static void create();

    MorphologyFormatRegistry() = default;
    MorphologyFormatRegistry(const MorphologyFormatRegistry&) = delete;
    MorphologyFormatRegistry& operator=(const MorphologyFormatRegistry&) = delete;
    ~MorphologyFormatRegistry();

    // Descriptions, built-in handlers, plug-ins and scripts from the folders under base.
    void load(StringView base);
    void loadFormatDescriptions(StringView folder);
    void registerBuiltInHandlers();
    void registerPlugInHandlers(StringView folder);
    void registerScriptHandlers(StringView folder);

    // Lookups for callers that enumerate formats by description; null when absent.
    const MorphologyFormatDetails* findFormatDetails(NameHash formatId) const;
    MorphologyFormatHandler* findHandler(NameHash handlerNameHash) const;
    MorphologyFormatHandler* findHandler(StringView handlerName) const { return findHandler(handlerName.hash()); }

private:
    // The built-in handlers; plug-in handlers are owned by m_plugInHandlers.
    std::vector<std::unique_ptr<MorphologyFormatHandler>> m_ownedHandlers;
};

// Start-up entry: the (empty) scripting-language registry, then the registry loaded
// from the folders under baseDirectory. An empty base loads nothing, so the folders
// are never taken relative to the current directory. Only the first call loads.
void loadFormatHandlers(StringView baseDirectory);

} // namespace quillmere
