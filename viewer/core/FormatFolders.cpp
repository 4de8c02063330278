/*
 * Finds the program's base folder and hands it to the format registry at start-up.
 * setUpFormatHandlers takes the path from executablePath (read from /proc/self/exe) or from its
 * caller, reduces it with baseDirectoryFromExecutablePath and calls loadFormatHandlers while a
 * StandardErrorMessageSink is installed, so the registry's reports reach the terminal.
 */
#include "viewer/core/FormatFolders.h"

#include "registry/MorphologyFormatRegistry.h"
#include "viewer/core/EngineMessages.h"

#include <unistd.h>

#include <vector>

namespace quillmere {

String baseDirectoryFromExecutablePath(StringView executablePath)
{
    if (executablePath.isEmpty() || executablePath[0] != '/')
        return String();
    int32_t lastSlash = executablePath.findLast("/");
    // Folder components only: the executable's own name is never the "bin" folder.
    int32_t componentStart = 1;
    int32_t binStart = -1;
    // Walks the folders between slashes, and the last "bin" seen wins. E.g. /opt/q/bin/tool:
    // lastSlash is 10, the components are opt, q and bin, and binStart 7 gives /opt/q/.
    while (componentStart <= lastSlash) {
        int32_t componentEnd = executablePath.findChar('/', componentStart);
        if (componentEnd < 0 || componentEnd > lastSlash)
            break;
        StringView component(executablePath.m_pData + componentStart, componentEnd - componentStart);
        if (component.equals("bin"))
            binStart = componentStart;
        componentStart = componentEnd + 1;
    }
    if (binStart >= 0)
        return String(executablePath.m_pData, binStart);
    return String(executablePath.m_pData, lastSlash + 1);
}

String executablePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return String();
        // readlink adds no terminator and truncates silently, so a length equal to the buffer may
        // be cut off; the buffer doubles up to 64 KiB and tries again.
        if (size_t(length) < buffer.size())
            return String(buffer.data(), int32_t(length));
        if (buffer.size() >= 65536)
            return String();
        buffer.resize(buffer.size() * 2);
    }
}

void setUpFormatHandlers()
{
    setUpFormatHandlers(executablePath());
}

void setUpFormatHandlers(StringView path)
{
    // Descriptions and plug-ins skipped, and why, are the user's to see on the terminal.
    StandardErrorMessageSink standardError;
    loadFormatHandlers(baseDirectoryFromExecutablePath(path));
}

} // namespace quillmere
