/*
 * Opens a file for a format reader and, when no source opens the name, reports why through
 * importFailure. The reason comes from stat on the name exactly as given. importFromFile pairs
 * opening with the reader call and deletes the stream afterwards.
 */
#include "core/io/ImportFile.h"

#include "core/io/IO.h"
#include "core/messages/Messages.h"
#include "core/text/String.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace quillmere {

namespace {

// Why a name did not open, in the words a user understands.
std::string openFailureReason(const char* fileName)
{
    struct stat status;
    if (::stat(fileName, &status) != 0)
        return std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return "it is a folder";
    if (!S_ISREG(status.st_mode))
        return "it is not a regular file";
    // Sizes over the int32_t range are named, since file streams keep their sizes as int32_t.
    if (status.st_size > std::numeric_limits<int32_t>::max())
        return "it is larger than 2 GiB";
    return "it cannot be read";
}

} // namespace

Input* openForImport(const char* fileName)
{
    // A null name is treated as an empty one, both for opening and for the message.
    const char* name = fileName != nullptr ? fileName : "";
    Input* input = Input::open(StringView(name));
    if (input == nullptr) {
        std::string text = std::string("cannot open \"") + name + "\": " + openFailureReason(name);
        importFailure(StringView(text.c_str()));
    }
    return input;
}

bool importFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options,
                    ReaderFunction reader)
{
    Input* input = openForImport(fileName);
    if (input == nullptr)
        return false;
    bool result = reader(*input, model, options);
    // The stream is deleted whatever the reader returns, and the reader's result is passed on
    // unchanged.
    delete input;
    return result;
}

} // namespace quillmere
