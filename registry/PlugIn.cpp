/*
 * Loads format plug-in libraries and wraps them as handlers. PlugInMorphologyHandlerList::load
 * opens the folder through openTrusted, lists it through a descriptor of that same folder, and
 * checks each entry with openTrustedIn. Each outcome goes to a PlugInHandler, which loads the
 * library by a /proc/self/fd name taken from LoadNames, so what is loaded is the file that was
 * checked. A library must then report the type "Morphology3D" and export
 * GetMorphologyFormatInterface. Its PlugInMorphologyHandler forwards every call to that interface.
 * The list owns each handler and its library. With no scripting language registered, script
 * loading returns at once.
 */
#include "registry/PlugIn.h"

#include "core/messages/Messages.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // -1 means no descriptor is held. release hands the descriptor over, so the destructor then
    // leaves it open.
    int m_nFile = -1;
    explicit FileDescriptor(int file) : m_nFile(file) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_nFile >= 0)
            ::close(m_nFile);
    }
    int release()
    {
        const int file = m_nFile;
        m_nFile = -1;
        return file;
    }
};

// A library is loaded by the name of its checked descriptor in /proc, so that no path
// is resolved again between the check and the load. The dynamic loader knows a loaded
// library by the name it was loaded by, and a library may stay mapped after it is freed:
// so a name once given to a loaded file stays that file's for the whole run (its
// descriptor is kept), and a file loaded again is loaded by its first name.
class LoadNames {
public:
    // The name to load the checked file by; takes the descriptor. Empty when it fails.
    std::string nameFor(int descriptor)
    {
        // Owning the descriptor from the first line means every return closes the caller's
        // descriptor. Only the duplicate kept below stays open.
        FileDescriptor checked(descriptor);
        struct stat status;
        if (::fstat(descriptor, &status) != 0)
            return std::string();
        std::lock_guard<std::mutex> lock(m_mutex);
        // A file that is already held, with the same device and inode, gets its first name back.
        // The loader then matches it with the library it already knows by that name.
        for (const Held& held : m_held) {
            // The descriptor kept holds the file, so its number is no other file's.
            if (held.device == status.st_dev && held.inode == status.st_ino)
                return byDescriptor(held.descriptor);
        }
        // Above the standard streams, which a host may open again onto their numbers.
        const int kept = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        // Example: with descriptors 0 to 2 in use, the copy gets 3 or above, and the name becomes
        // "/proc/self/fd/3".
        if (kept < 0)
            return std::string();
        m_held.push_back({status.st_dev, status.st_ino, kept});
        return byDescriptor(kept);
    }

    // A name the loader refused is not kept: it holds no library.
    void forget(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto held = m_held.begin(); held != m_held.end(); ++held) {
            if (byDescriptor(held->descriptor) != name)
                continue;
            // RTLD_NOLOAD answers a handle only when a library is still loaded under the name. In
            // that case the name stays held, and dlclose only drops the reference this test took.
            if (void* loaded = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
                ::dlclose(loaded);
                return;
            }
            ::close(held->descriptor);
            // The iterator is not used after erase, because the function returns at once.
            m_held.erase(held);
            return;
        }
    }

private:
    struct Held {
        dev_t device;
        ino_t inode;
        int descriptor;
    };

    static std::string byDescriptor(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

    std::mutex m_mutex;
    std::vector<Held> m_held;
};

// Never destroyed: the libraries it names stay loaded to the end.
LoadNames& loadNames()
{
    // It is made on the heap and never deleted, so its descriptors outlive every static
    // destructor. C++ makes the first initialisation safe across threads.
    static LoadNames* names = new LoadNames();
    return *names;
}

} // namespace

PlugInHandler::PlugInHandler(StringView path) : m_sPath(path)
{
    m_bLoaded = load();
}

PlugInHandler::PlugInHandler(StringView path, TrustedFileCheck check, int file, const std::string& why)
    : m_sPath(path)
{
    m_bLoaded = loadChecked(check, file, why);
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
    // Unloading first means a second load never leaves the earlier handle open.
    unload();
    if (!m_sPath.startsWith("/")) {
        reportSkippedPlugIn(m_sPath, "not an absolute path");
        return false;
    }
    int file = -1;
    std::string resolved;
    std::string why;
    // openTrusted fills in file and why. loadChecked takes the descriptor whatever the outcome.
    const TrustedFileCheck check = openTrusted(m_sPath.c_str(), TrustedEntry::Library, file, resolved, why);
    return loadChecked(check, file, why);
}

bool PlugInHandler::loadChecked(TrustedFileCheck check, int file, const std::string& why)
{
    // Taking the descriptor here closes it on each refusal below.
    FileDescriptor checked(file);
    // Exact suffix: only shared objects are ever loaded.
    if (m_sPath.length() < 4 || std::memcmp(m_sPath.end() - 3, ".so", 3) != 0) {
        reportSkippedPlugIn(m_sPath, "not a .so library");
        return false;
    }
    if (check == TrustedFileCheck::NotFound) {
        reportSkippedPlugIn(m_sPath, "not found, or not a regular file");
        return false;
    }
    if (check == TrustedFileCheck::Refused) {
        reportSkippedPlugIn(m_sPath, StringView(why.c_str()));
        return false;
    }
    // The very file checked, whatever its path leads to by now.
    const std::string name = loadNames().nameFor(checked.release());
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than during
    // a later call. RTLD_LOCAL keeps the library's symbols out of the libraries loaded after it.
    void* handle = name.empty() ? nullptr : ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror is asked only when dlopen actually ran.
        const char* error = name.empty() ? nullptr : ::dlerror();
        reportSkippedPlugIn(m_sPath, error ? StringView(error) : StringView("cannot be loaded"));
        if (!name.empty())
            loadNames().forget(name);
        return false;
    }
    m_pHandle = handle;
    auto getDetails = reinterpret_cast<GetPlugInDetailsFunction>(findExport(plugInDetailsExportName));
    if (!getDetails) {
        // A library without details is freed before returning, so it does not stay loaded.
        unload();
        reportSkippedPlugIn(m_sPath, "no GetPlugInDetails");
        return false;
    }
    PlugInDetails details = getDetails();
    // The texts are copied into the program's own record before details is destroyed.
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
    // The handler goes first because its interface lives inside the library. Deleting the plug-in
    // then closes the library.
    for (PlugInMorphologyHandler* handler : m_handlers) {
        PlugInHandler* plugIn = handler->m_pPlugIn;
        delete handler;
        delete plugIn; // frees the library after its last user
    }
}

void PlugInMorphologyHandlerList::load(StringView folder)
{
    String folderName(folder);
    int opened = -1;
    std::string resolved;
    std::string why;
    // Only Trusted goes on. NotFound returns without a message, and Refused is reported with its
    // reason.
    switch (openTrusted(folderName.c_str(), TrustedEntry::Folder, opened, resolved, why)) {
    case TrustedFileCheck::Trusted:
        break;
    case TrustedFileCheck::NotFound:
        return;
    case TrustedFileCheck::Refused:
        reportSkippedPlugIn(folderName, StringView(why.c_str()));
        return;
    }
    // The folder checked is the folder listed, and its libraries are looked up in it.
    FileDescriptor checkedFolder(opened);
    // fdopendir takes over this second descriptor, hence the release once it succeeds.
    // checkedFolder stays open for fstatat and openTrustedIn.
    FileDescriptor listing(::openat(checkedFolder.m_nFile, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* directory = listing.m_nFile >= 0 ? ::fdopendir(listing.m_nFile) : nullptr;
    if (!directory)
        return;
    listing.release();
    // Example: "/opt/p" becomes "/opt/p/", while "/" stays "/" rather than becoming "//".
    const String absoluteFolder((resolved == "/" ? resolved : resolved + "/").c_str());
    while (dirent* entry = ::readdir(directory)) {
        StringView name(entry->d_name);
        if (name.equalsText(".") || name.equalsText(".."))
            continue;
        String path(absoluteFolder);
        path.append(name);
        struct stat entryStatus;
        // Entries are looked up inside the checked folder without following links, so a link to a
        // folder is not skipped here as a folder.
        if (::fstatat(checkedFolder.m_nFile, entry->d_name, &entryStatus, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(entryStatus.st_mode))
            continue;
        int file = -1;
        std::string library;
        std::string refusal;
        const TrustedFileCheck check = openTrustedIn(checkedFolder.m_nFile, resolved, entry->d_name,
                                                     TrustedEntry::Library, file, library, refusal);
        // It is built whatever the outcome, so loadChecked reports a refusal and closes the
        // descriptor. The unique_ptr frees every handler that is skipped below.
        std::unique_ptr<PlugInHandler> plugIn(new PlugInHandler(path, check, file, refusal));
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
        // Ownership passes to the list only once a handler holds the pointer.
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
    // Example: "reader.py" gives "py", and a name without "." gives an empty extension.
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
    // With no language registered, the folder is not even listed.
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
            // The language takes the path. Nothing is added to m_handlers here.
            language->loadScript(path);
        }
    }
    ::closedir(directory);
}

} // namespace quillmere
