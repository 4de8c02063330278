#include "registry/PlugIn.h"

#include "core/messages/Messages.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillmere {

const char* const plugInDetailsExportName = "GetPlugInDetails";
const char* const plugInInterfaceExportName = "GetMorphologyFormatInterface";
const char* const morphologyPlugInType = "Morphology3D";

namespace {

void reportSkippedPlugIn(StringView path, StringView reason)
{
    String message("Plug-in skipped: ");
    message.append(path);
    message.append(" (");
    message.append(reason);
    message.append(")");
    reportMessage(message);
}

// Closes a descriptor when it leaves scope.
struct FileDescriptor {
    int m_nFile = -1;
    explicit FileDescriptor(int file) : m_nFile(file) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_nFile >= 0)
            ::close(m_nFile);
    }
};

// The canonical absolute path of an existing folder; empty when it is none.
String canonicalFolder(StringView folder)
{
    String name(folder);
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (!resolved)
        return String();
    String result(resolved);
    std::free(resolved);
    struct stat status;
    if (::stat(result.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return String();
    if (!result.endsWith("/"))
        result.append("/");
    return result;
}

} // namespace

PlugInHandler::PlugInHandler(StringView path) : m_sPath(path)
{
    m_bLoaded = load();
}

PlugInHandler::~PlugInHandler()
{
    unload();
}

void PlugInHandler::unload()
{
    if (m_pHandle) {
        ::dlclose(m_pHandle);
        m_pHandle = nullptr;
    }
    m_bLoaded = false;
}

void* PlugInHandler::findExport(const char* name) const
{
    if (!m_pHandle)
        return nullptr;
    return ::dlsym(m_pHandle, name);
}

bool PlugInHandler::load()
{
    unload();
    if (!m_sPath.startsWith("/")) {
        reportSkippedPlugIn(m_sPath, "not an absolute path");
        return false;
    }
    // Exact suffix: only shared objects are ever loaded.
    if (m_sPath.length() < 4 || std::memcmp(m_sPath.end() - 3, ".so", 3) != 0) {
        reportSkippedPlugIn(m_sPath, "not a .so library");
        return false;
    }
    FileDescriptor file(::open(m_sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.m_nFile < 0) {
        reportSkippedPlugIn(m_sPath, "cannot be opened (or is a symbolic link)");
        return false;
    }
    struct stat opened;
    if (::fstat(file.m_nFile, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        reportSkippedPlugIn(m_sPath, "not a regular file");
        return false;
    }
    if (!isTrustedOwnerAndMode(opened.st_uid, opened.st_mode)) {
        reportSkippedPlugIn(m_sPath, "not owned by root or the current user, or writable by group or others");
        return false;
    }
    void* handle = ::dlopen(m_sPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        reportSkippedPlugIn(m_sPath, error ? StringView(error) : StringView("cannot be loaded"));
        return false;
    }
    m_pHandle = handle;
    // The file checked above must be the one that was loaded.
    struct stat loaded;
    if (::stat(m_sPath.c_str(), &loaded) != 0 || loaded.st_dev != opened.st_dev || loaded.st_ino != opened.st_ino) {
        unload();
        reportSkippedPlugIn(m_sPath, "the file changed while it was loaded");
        return false;
    }
    auto getDetails = reinterpret_cast<GetPlugInDetailsFunction>(findExport(plugInDetailsExportName));
    if (!getDetails) {
        unload();
        reportSkippedPlugIn(m_sPath, "no GetPlugInDetails");
        return false;
    }
    PlugInDetails details = getDetails();
    m_details.m_sName = details.m_sName;
    m_details.m_nMajor = details.m_nMajor;
    m_details.m_nMinor = details.m_nMinor;
    m_details.m_nPatch = details.m_nPatch;
    m_details.m_sType = details.m_sType;
    return true;
}

PlugInMorphologyHandler::PlugInMorphologyHandler(PlugInHandler* plugIn, MorphologyFormatInterface* formatInterface,
                                                 const MorphologyHandlerDetails& details)
    : MorphologyFormatHandler(details), m_pPlugIn(plugIn), m_pInterface(formatInterface)
{
}

bool PlugInMorphologyHandler::importMorphology(Input& input, MorphologyData& model)
{
    return m_pInterface->importMorphology(input, model);
}

bool PlugInMorphologyHandler::exportMorphology(Output& output, MorphologyData& model)
{
    return m_pInterface->exportMorphology(output, model);
}

int32_t PlugInMorphologyHandler::validate(Input& input)
{
    return m_pInterface->validate(input);
}

bool PlugInMorphologyHandler::canImport()
{
    return m_pInterface->canImport();
}

bool PlugInMorphologyHandler::canExport()
{
    return m_pInterface->canExport();
}

bool PlugInMorphologyHandler::canValidate()
{
    return m_pInterface->canValidate();
}

PlugInMorphologyHandlerList::~PlugInMorphologyHandlerList()
{
    for (PlugInMorphologyHandler* handler : m_handlers) {
        PlugInHandler* plugIn = handler->m_pPlugIn;
        delete handler;
        delete plugIn; // frees the library after its last user
    }
}

void PlugInMorphologyHandlerList::load(StringView folder)
{
    struct stat folderStatus;
    String folderName(folder);
    if (::stat(folderName.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        return;
    String absoluteFolder = canonicalFolder(folder);
    if (absoluteFolder.isEmpty())
        return;
    if (::stat(absoluteFolder.c_str(), &folderStatus) != 0 ||
        !isTrustedOwnerAndMode(folderStatus.st_uid, folderStatus.st_mode)) {
        reportSkippedPlugIn(absoluteFolder, "folder not owned by root or the current user, or writable by group or others");
        return;
    }
    DIR* directory = ::opendir(absoluteFolder.c_str());
    if (!directory)
        return;
    while (dirent* entry = ::readdir(directory)) {
        StringView name(entry->d_name);
        if (name.equalsText(".") || name.equalsText(".."))
            continue;
        String path(absoluteFolder);
        path.append(name);
        struct stat entryStatus;
        if (::lstat(path.c_str(), &entryStatus) != 0 || S_ISDIR(entryStatus.st_mode))
            continue;
        std::unique_ptr<PlugInHandler> plugIn(new PlugInHandler(path));
        if (!plugIn->m_bLoaded)
            continue;
        if (!plugIn->getDetails().getType().equals(morphologyPlugInType)) {
            reportSkippedPlugIn(path, "not a Morphology3D plug-in");
            continue;
        }
        auto getInterface =
            reinterpret_cast<GetMorphologyFormatInterfaceFunction>(plugIn->findExport(plugInInterfaceExportName));
        if (!getInterface) {
            reportSkippedPlugIn(path, "no GetMorphologyFormatInterface");
            continue;
        }
        MorphologyFormatInterface* formatInterface = getInterface();
        const MorphologyHandlerDetails* details = formatInterface ? formatInterface->getDetails() : nullptr;
        if (!details) {
            reportSkippedPlugIn(path, "no format interface");
            continue;
        }
        m_handlers.push_back(new PlugInMorphologyHandler(plugIn.get(), formatInterface, *details));
        plugIn.release();
    }
    ::closedir(directory);
}

ScriptingLanguageRegistry* ScriptingLanguageRegistry::instance = nullptr;

void ScriptingLanguageRegistry::create()
{
    if (!instance)
        instance = new ScriptingLanguageRegistry();
}

ScriptingLanguage* ScriptingLanguageRegistry::findForFile(StringView fileName) const
{
    int32_t dot = fileName.findLast(".");
    StringView extension = dot < 0 ? StringView() : fileName.substr(dot + 1);
    for (const auto& entry : m_languages) {
        if (entry.second && entry.second->handlesExtension(extension))
            return entry.second;
    }
    return nullptr;
}

ScriptMorphologyHandlerList::~ScriptMorphologyHandlerList()
{
    for (MorphologyFormatHandler* handler : m_handlers)
        delete handler;
}

void ScriptMorphologyHandlerList::load(StringView folder)
{
    ScriptingLanguageRegistry* languages = ScriptingLanguageRegistry::instance;
    if (!languages || languages->m_languages.empty())
        return;
    String folderName(folder);
    DIR* directory = ::opendir(folderName.c_str());
    if (!directory)
        return;
    while (dirent* entry = ::readdir(directory)) {
        StringView name(entry->d_name);
        if (ScriptingLanguage* language = languages->findForFile(name)) {
            String path(folderName);
            path.append(name);
            language->loadScript(path);
        }
    }
    ::closedir(directory);
}

} // namespace quillmere
