#pragma once
// Format plug-in libraries: the contract a library meets, one loaded library, the
// handlers made from libraries and the (empty) scripting-language registry. They sit
// in registry/ beside the built-in handlers (FormatTable.h says what the room is for).
//
// Plug-ins run code inside the program, so a library is loaded only when it is a
// "*.so" regular file that root or the current user owns and that neither group nor
// others may write, in such a folder, reached from the root through folders and links
// that only root or the user may change (see openTrusted), and what is loaded is the
// very file checked. Everything skipped is reported through the message sink.

#include "core/io/File.h"
#include "core/text/String.h"
#include "registry/FormatHandler.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillmere {

// What GetPlugInDetails returns by value. The program copies it and destroys the
// returned texts itself, so the library builds them with the same String type and heap.
struct PlugInDetails {
    String m_sName;
    int32_t m_nMajor = 0;
    int32_t m_nMinor = 0;
    int32_t m_nPatch = 0;
    String m_sType;

    StringView getType() const { return m_sType; }
};

// The object a "Morphology3D" library hands out from GetMorphologyFormatInterface.
// The program keeps it for the rest of the run and never deletes it.
class MorphologyFormatInterface {
public:
    // Called once, at registration; the record stays the library's.
    virtual const MorphologyHandlerDetails* getDetails() = 0;
    virtual bool importMorphology(Input& input, MorphologyData& model) = 0;
    virtual bool exportMorphology(Output& output, MorphologyData& model) = 0;
    virtual int32_t validate(Input& input) = 0;
    virtual bool canImport() = 0;
    virtual bool canExport() = 0;
    virtual bool canValidate() = 0;

protected:
    ~MorphologyFormatInterface() = default;
};

// The two exports of a plug-in library, looked up by these names.
extern const char* const plugInDetailsExportName;   // "GetPlugInDetails"
extern const char* const plugInInterfaceExportName; // "GetMorphologyFormatInterface"
extern const char* const morphologyPlugInType;      // "Morphology3D"
using GetPlugInDetailsFunction = PlugInDetails (*)();
using GetMorphologyFormatInterfaceFunction = MorphologyFormatInterface* (*)();

// One library. Loading checks the file first (see the top of this file).
class PlugInHandler {
public:
    void* m_pHandle = nullptr;
    String m_sPath;
    bool m_bLoaded = false;
    PlugInDetails m_details;

    explicit PlugInHandler(StringView path);
    // A library its folder's list checked already (the outcome of openTrustedIn): the
    // handler takes the descriptor and loads that very file.
    PlugInHandler(StringView path, TrustedFileCheck check, int file, const std::string& why);
    PlugInHandler(const PlugInHandler&) = delete;
    PlugInHandler& operator=(const PlugInHandler&) = delete;
    virtual ~PlugInHandler();

    // Loads the library and asks it for its details; false (and a message) when the
    // file is refused, cannot be loaded or lacks GetPlugInDetails.
    bool load();
    const PlugInDetails& getDetails() const { return m_details; }
    // Address of an export, null when absent or not loaded.
    void* findExport(const char* name) const;
    // Frees the library now.
    void unload();

private:
    bool loadChecked(TrustedFileCheck check, int file, const std::string& why);
};

class PlugInMorphologyHandler : public MorphologyFormatHandler {
public:
    PlugInHandler* m_pPlugIn = nullptr;
    MorphologyFormatInterface* m_pInterface = nullptr;

    PlugInMorphologyHandler(PlugInHandler* plugIn, MorphologyFormatInterface* formatInterface,
                            const MorphologyHandlerDetails& details);

    bool importMorphology(Input& input, MorphologyData& model) override;
    bool exportMorphology(Output& output, MorphologyData& model) override;
    int32_t validate(Input& input) override;
    bool canImport() override;
    bool canExport() override;
    bool canValidate() override;
};

// Handlers made from the libraries of one folder, in load order. The list owns the
// handlers and their libraries.
class PlugInMorphologyHandlerList {
public:
    std::vector<PlugInMorphologyHandler*> m_handlers;

    PlugInMorphologyHandlerList() = default;
    PlugInMorphologyHandlerList(const PlugInMorphologyHandlerList&) = delete;
    PlugInMorphologyHandlerList& operator=(const PlugInMorphologyHandlerList&) = delete;
    ~PlugInMorphologyHandlerList();

    // Appends a handler for every trusted "*.so" library of the folder that reports
    // the type "Morphology3D" and exports GetMorphologyFormatInterface.
    void load(StringView folder);
    size_t size() const { return m_handlers.size(); }
};

class ScriptingLanguage {
public:
    virtual ~ScriptingLanguage() = default;
    virtual void loadScript(StringView path) = 0;
    virtual bool handlesExtension(StringView extension) = 0;
};

// Languages that could read script formats; none is registered in this program.
class ScriptingLanguageRegistry {
public:
    std::map<String, ScriptingLanguage*, StringLess> m_languages;

    static ScriptingLanguageRegistry* instance;
    static void create();

    // The first language (map order) that handles the text after the file's last ".".
    ScriptingLanguage* findForFile(StringView fileName) const;
};

class ScriptMorphologyHandlerList {
public:
    std::vector<MorphologyFormatHandler*> m_handlers;

    ScriptMorphologyHandlerList() = default;
    ScriptMorphologyHandlerList(const ScriptMorphologyHandlerList&) = delete;
    ScriptMorphologyHandlerList& operator=(const ScriptMorphologyHandlerList&) = delete;
    ~ScriptMorphologyHandlerList();

    // Offers every name of the folder to the registered languages; the list is not changed.
    void load(StringView folder);
    size_t size() const { return m_handlers.size(); }
};

} // namespace quillmere
