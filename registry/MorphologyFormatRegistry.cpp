/*
 * Builds the one format registry of the process at start-up. loadFormatHandlers creates the
 * scripting-language registry and the MorphologyFormatRegistry, then load runs its steps in a set
 * order. Descriptions are read first, then built-in, plug-in and script handlers are registered.
 * Each handler step keeps a handler only when m_formatDetails holds a description for its format,
 * and only under a name hash that m_handlers does not hold yet. So the built-ins, which register
 * first, claim their names before plug-ins and scripts. Description files go through the same
 * owner and mode test as plug-in libraries before they are read.
 */
#include "registry/MorphologyFormatRegistry.h"

#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/text/StringList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace quillmere {

// Example: a base of "/opt/app/" gives "/opt/app/Data/MorphologyFormats/", but a base of
// "/opt/app" gives "/opt/appData/MorphologyFormats/", so the base must end in a separator.
const char* const formatDescriptionFolder = "Data/MorphologyFormats/";
const char* const plugInFormatFolder = "PlugIns/MorphologyFormats/";
const char* const scriptFormatFolder = "Scripts/MorphologyFormats/";
const char* const scriptingLanguageFolder = "PlugIns/ScriptingLanguages/";

MorphologyFormatRegistry* MorphologyFormatRegistry::instance = nullptr;

namespace {

void reportSkippedDescription(StringView path, StringView reason)
{
    String message("Format description skipped: ");
    message.append(path);
    message.append(" (");
    message.append(reason);
    message.append(")");
    reportMessage(message);
}

// Reads a description file that passes the same checks as a plug-in library: a
// regular file (not a link), owned by root or the current user, writable by nobody
// else, and small. False (with a message where the user should know) otherwise.
bool readDescriptionFile(const String& path, String& text)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, hence the wording
    // of the message. O_NONBLOCK keeps the open from waiting on a FIFO before fstat can turn it
    // down as not regular.
    int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        reportSkippedDescription(path, "cannot be opened (or is a symbolic link)");
        return false;
    }
    struct stat status;
    bool usable = false;
    // The tests run on the open descriptor, so they apply to the very file that is then read,
    // whatever the path names by now.
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode))
        reportSkippedDescription(path, "not a regular file");
    else if (!isTrustedOwnerAndMode(status.st_uid, status.st_mode))
        reportSkippedDescription(path, "not owned by root or the current user, or writable by group or others");
    else if (status.st_size > maximumDescriptionFileSize)
        reportSkippedDescription(path, "too large");
    else
        usable = true;
    if (usable) {
        // Read at most the cap, whatever the size said when it was checked.
        std::unique_ptr<char[]> block(new char[maximumDescriptionFileSize]);
        int64_t total = 0;
        // read may answer fewer bytes than asked, so the loop goes on until it reaches end of file
        // (0) or the cap.
        while (total < maximumDescriptionFileSize) {
            ssize_t got = ::read(file, block.get() + total, size_t(maximumDescriptionFileSize - total));
            if (got < 0) {
                usable = false;
                reportSkippedDescription(path, "read error");
                break;
            }
            if (got == 0)
                break;
            total += got;
        }
        // The int32_t cast holds because total never passes maximumDescriptionFileSize (64 KiB).
        if (usable)
            text.assign(block.get(), int32_t(total));
    }
    ::close(file);
    return usable;
}

} // namespace

String formatNameFromDescription(StringView text)
{
    InputMem input(text.m_pData, text.m_nLength, false);
    StringList lines(&input, true);
    StringList formatLines = lines.getElementLines("morphologyFormat");
    return formatLines.getElementText("name");
}

void MorphologyFormatRegistry::create()
{
    // Later calls keep the registry made by the first one.
    if (!instance)
        instance = new MorphologyFormatRegistry();
}

MorphologyFormatRegistry::~MorphologyFormatRegistry() = default;

void MorphologyFormatRegistry::load(StringView base)
{
    String baseText(base);
    // Descriptions come first: every registration step below checks m_formatDetails, so a handler
    // registered before its format was described would be dropped.
    loadFormatDescriptions(String(baseText.m_pData, baseText.m_nLength, formatDescriptionFolder,
                                  StringView::lengthOf(formatDescriptionFolder)));
    // Built-ins register before plug-ins and scripts so that their names are taken first, and
    // those later handlers cannot replace them.
    registerBuiltInHandlers();
    registerPlugInHandlers(
        String(baseText.m_pData, baseText.m_nLength, plugInFormatFolder, StringView::lengthOf(plugInFormatFolder)));
    registerScriptHandlers(
        String(baseText.m_pData, baseText.m_nLength, scriptFormatFolder, StringView::lengthOf(scriptFormatFolder)));
}

void MorphologyFormatRegistry::loadFormatDescriptions(StringView folder)
{
    String folderName(folder);
    struct stat folderStatus;
    // A path that is missing or is not a folder is passed over without a message. An untrusted
    // folder, by contrast, is reported.
    if (::stat(folderName.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        return;
    if (!isTrustedOwnerAndMode(folderStatus.st_uid, folderStatus.st_mode)) {
        reportSkippedDescription(folderName,
                                 "folder not owned by root or the current user, or writable by group or others");
        return;
    }
    DIR* directory = ::opendir(folderName.c_str());
    if (!directory)
        return;
    // Files come in readdir order, so when two files name the same format, that order decides
    // which one stays.
    while (dirent* entry = ::readdir(directory)) {
        String path(folderName);
        path.append(StringView(entry->d_name));
        if (!path.endsWith(".nmf"))
            continue;
        struct stat entryStatus;
        // lstat does not follow links, so a link to a folder is not taken for one. A link to a
        // file gets past this test, and the O_NOFOLLOW open then turns it down.
        if (::lstat(path.c_str(), &entryStatus) != 0 || S_ISDIR(entryStatus.st_mode))
            continue;
        String text;
        if (!readDescriptionFile(path, text))
            continue;
        MorphologyFormatDetails details(formatNameFromDescription(text));
        NameHash key = details.getName().hash();
        // A later file naming the same format replaces the earlier description.
        m_formatDetails.erase(key);
        m_formatDetails.emplace(key, details);
    }
    ::closedir(directory);
}

void MorphologyFormatRegistry::registerBuiltInHandlers()
{
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        // A built-in format that no description file names gets no handler.
        if (m_formatDetails.find(getBuiltInFormatId(index)) == m_formatDetails.end())
            continue;
        // A null answer skips the format. m_ownedHandlers owns each handler, and m_handlers only
        // points at it.
        std::unique_ptr<MorphologyFormatHandler> handler(HardCodedMorphologyHandler::createForBuiltInFormat(index));
        if (!handler)
            continue;
        m_handlers[handler->getDetails().getName().hash()] = handler.get();
        m_ownedHandlers.push_back(std::move(handler));
    }
}

void MorphologyFormatRegistry::registerPlugInHandlers(StringView folder)
{
    // Only the handlers this load appends are examined, so handlers from an earlier load are
    // neither registered again nor reported twice.
    size_t firstNew = m_plugInHandlers.m_handlers.size();
    m_plugInHandlers.load(folder);
    for (size_t i = firstNew; i < m_plugInHandlers.m_handlers.size(); ++i) {
        PlugInMorphologyHandler* handler = m_plugInHandlers.m_handlers[i];
        const MorphologyHandlerDetails& details = handler->getDetails();
        NameHash key = details.getName().hash();
        bool described = m_formatDetails.find(details.getFormatId()) != m_formatDetails.end();
        bool nameTaken = m_handlers.find(key) != m_handlers.end();
        if (described && !nameTaken) {
            m_handlers[key] = handler;
            continue;
        }
        // It stays in the list only: a plug-in never replaces a registered handler.
        String message("Plug-in handler not registered: ");
        message.append(details.getName());
        message.append(described ? " (its name is taken)" : " (no description names its format)");
        reportMessage(message);
    }
}

void MorphologyFormatRegistry::registerScriptHandlers(StringView folder)
{
    // Script handlers pass the same two tests as plug-ins, but a handler that fails them is not
    // reported.
    m_scriptHandlers.load(folder);
    for (MorphologyFormatHandler* handler : m_scriptHandlers.m_handlers) {
        const MorphologyHandlerDetails& details = handler->getDetails();
        NameHash key = details.getName().hash();
        if (m_formatDetails.find(details.getFormatId()) != m_formatDetails.end() &&
            m_handlers.find(key) == m_handlers.end())
            m_handlers[key] = handler;
    }
}

const MorphologyFormatDetails* MorphologyFormatRegistry::findFormatDetails(NameHash formatId) const
{
    auto found = m_formatDetails.find(formatId);
    return found == m_formatDetails.end() ? nullptr : &found->second;
}

MorphologyFormatHandler* MorphologyFormatRegistry::findHandler(NameHash handlerNameHash) const
{
    auto found = m_handlers.find(handlerNameHash);
    return found == m_handlers.end() ? nullptr : found->second;
}

void loadFormatHandlers(StringView baseDirectory)
{
    // Start-up work: a second call (another main window in the same process) finds
    // the registry loaded and leaves it as it is.
    if (MorphologyFormatRegistry::instance)
        return;
    ScriptingLanguageRegistry::create();
    MorphologyFormatRegistry::create();
    // Without a base the folders would be taken relative to the current directory.
    if (baseDirectory.isEmpty())
        return;
    MorphologyFormatRegistry::instance->load(baseDirectory);
}

} // namespace quillmere
