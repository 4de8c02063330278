#pragma once
// Streams over files and the file-system sources ("cwd" is the default one).

#include "core/io/IO.h"

#include <string>

namespace quillmere {

class InputFile : public Input {
public:
    String m_sName;        // prefix + name as opened
    int m_nFile = -1;      // descriptor, read-only
    int32_t m_nSize = 0;   // size taken at open
    int32_t m_nPosition = 0;

    InputFile(StringView name, int file, int32_t size);
    ~InputFile() override;

    int32_t read(void* buffer, int32_t count) override;
    int64_t getTimeModified() override;
    int32_t Seek(int32_t offset, int32_t whence) override;
    int32_t bytesRemaining() override;
    String getName() override;

    class Source : public InputSource {
    public:
        String m_sPrefix;
        String m_sComment;
        bool m_bUpper = false;
        bool m_bDos = false;

        Source(StringView scheme, StringView prefix, StringView comment, bool upper, bool dos,
               bool registerFirst = false);

        // Null unless the name is a regular file of at most 2 GiB - 1 bytes.
        Input* open(StringView name) override;
        String describe() override;
    };
};

class OutputFile : public Output {
public:
    String m_sName;    // the name the source received
    int m_nFile = -1;  // descriptor, write-only

    OutputFile(StringView name, int file);
    ~OutputFile() override;

    // Retries partial writes; any error sets m_bFailed.
    void write(const void* data, int32_t count) override;
    // Commits the data to the storage device; an error sets m_bFailed.
    void flush() override;
    int32_t Seek(int32_t offset, int32_t whence) override;
    String getName() override;
    // Closes the descriptor; false (and m_bFailed) when the stream failed or the close did.
    bool close();

    class Source : public OutputSource {
    public:
        String m_sPrefix;
        String m_sComment;
        bool m_bUpper = false;
        bool m_bDos = false;

        Source(StringView scheme, StringView prefix, StringView comment, bool upper, bool dos);

        // New files get 0666 filtered by the umask.
        Output* create(StringView name) override;
        Output* overwrite(StringView name) override;
        Output* append(StringView name) override;
    };
};

// Whether a file or folder (given by its stat fields) may be trusted to hold code or
// descriptions: owned by root or the current user and writable by nobody else.
bool isTrustedOwnerAndMode(uint32_t ownerId, uint32_t mode);

// Whether a folder may hold such files: owned by root or the current user, and either
// writable by nobody else or sticky (as /tmp), where no one may rename or remove an
// entry that root or the user owns.
bool isTrustedFolder(uint32_t ownerId, uint32_t mode);

enum class TrustedFileCheck { Trusted, NotFound, Refused };

// What a trusted path must lead to. A program or a library is a regular file that root or
// the user owns and nobody else may write; a program the caller may also execute. A
// folder whose every entry is taken for code (the plug-in folder) may not be written by
// group or others even when sticky: whoever may add an entry there chooses what is loaded.
enum class TrustedEntry { Program, Library, Folder };

// Opens what a path names so that what is used is what was checked: every folder on the
// way, every link and the link's own target path, is opened and checked in turn from the
// root (a relative path from the current folder), so no one but root and the user can
// change which entry the path reaches, during the check or after it. Every folder passed
// must be owned by root or the user and be writable by nobody else or sticky (as /tmp),
// and every entry met there must be root's or the user's.
// Trusted: descriptor holds the entry (O_PATH, close-on-exec) and resolved its path with
// every link followed. Refused: why names the entry that fails and how. NotFound: no such
// entry of the kind asked for.
TrustedFileCheck openTrusted(const char* path, TrustedEntry kind, int& descriptor, std::string& resolved,
                             std::string& why);

// The same for a name looked up in a folder opened by openTrusted (its descriptor and
// resolved path): the folder is not looked up again, so the entry is one of that folder.
TrustedFileCheck openTrustedIn(int folder, const std::string& folderPath, const char* name, TrustedEntry kind,
                               int& descriptor, std::string& resolved, std::string& why);

// openTrusted for a program.
TrustedFileCheck openTrustedProgram(const char* path, int& descriptor, std::string& resolved, std::string& why);

} // namespace quillmere
