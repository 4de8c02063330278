/*
 * Gives the program file input and output over POSIX descriptors, with sources that open a name
 * under a fixed prefix, and a way to open a path name by name that refuses any entry owned by
 * someone other than root or the effective user. InputFile reads only up to the size taken at open
 * and keeps a sticky failure flag that later reads and bytesRemaining honour. OutputFile likewise
 * drops all writes after its first failure. openTrusted and openTrustedIn drive a TrustedWalk,
 * which holds a descriptor on the folder reached so far and opens each next name through it.
 * Symbolic links are spliced back into the names still to walk, so the walk ends with a descriptor
 * for the entry and its resolved path.
 */
#include "core/io/File.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmere {

namespace {

// Builds for example "InputFile::Source (/data/, local, Upper)" when upper is set and dos is not;
// each flag adds its own part before the closing parenthesis.
String describeSource(StringView className, const String& prefix, const String& comment, bool upper, bool dos)
{
    String text = (className + "::Source (" + prefix + ", " + comment).toString();
    if (upper) {
        text.append(StringView(", Upper"));
    }
    if (dos) {
        text.append(StringView(", DOS \\"));
    }
    text.appendChar(')');
    return text;
}

} // namespace

// ---- InputFile ---------------------------------------------------------------

InputFile::InputFile(StringView name, int file, int32_t size) : m_sName(name), m_nFile(file), m_nSize(size)
{
}

// A negative descriptor means there is nothing to close.
InputFile::~InputFile()
{
    if (m_nFile >= 0) {
        ::close(m_nFile);
    }
}

// Asks for at most what the size taken at open leaves, and loops because one read may return fewer
// bytes. EINTR is retried; end of file or an error stops the loop. The failure flag is set
// whenever fewer bytes than count arrive, which includes a request past the end: with size 10,
// position 8 and count 4, two bytes are delivered and the flag is set. From then on, read and
// bytesRemaining answer 0.
int32_t InputFile::read(void* buffer, int32_t count)
{
    if (count <= 0) {
        return 0;
    }
    if (m_bFailed) {
        return 0;
    }
    // Never beyond the size taken at open, so bytesRemaining stays truthful when the
    // file grows meanwhile.
    const int32_t wanted = count < m_nSize - m_nPosition ? count : m_nSize - m_nPosition;
    char* target = static_cast<char*>(buffer);
    int32_t delivered = 0;
    while (delivered < wanted) {
        const ssize_t got = ::read(m_nFile, target + delivered, size_t(wanted - delivered));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        delivered += int32_t(got);
    }
    m_nPosition += delivered;
    m_nByteCount += delivered;
    if (delivered < count) {
        m_bFailed = true;
    }
    return delivered;
}

// Opens the name again rather than using the open descriptor, and answers st_mtime in seconds, or
// 0 when the open or fstat fails.
int64_t InputFile::getTimeModified()
{
    // Non-blocking, so that a name replaced by a FIFO cannot hang the open.
    const int file = ::open(m_sName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        return 0;
    }
    struct stat info;
    const int64_t time = ::fstat(file, &info) == 0 ? int64_t(info.st_mtime) : 0;
    ::close(file);
    return time;
}

// seekTarget turns offset and whence into an absolute position, and lseek is always given
// SEEK_SET. A failed lseek leaves the position as it was, sets the failure flag, and still answers
// that position.
int32_t InputFile::Seek(int32_t offset, int32_t whence)
{
    // See InputMem::Seek: only a relative step keeps a failure.
    if (whence != 1) {
        m_bFailed = false;
    }
    const int64_t target = seekTarget(m_nPosition, m_nSize, offset, whence);
    const off_t result = ::lseek(m_nFile, off_t(target), SEEK_SET);
    if (result >= 0) {
        m_nPosition = int32_t(result);
    } else {
        m_bFailed = true;
    }
    return m_nPosition;
}

// After a failure nothing remains, so a reader that loops on bytesRemaining stops.
int32_t InputFile::bytesRemaining()
{
    return m_bFailed ? 0 : m_nSize - m_nPosition;
}

String InputFile::getName()
{
    return m_sName;
}

InputFile::Source::Source(StringView scheme, StringView prefix, StringView comment, bool upper, bool dos,
                          bool registerFirst)
    : InputSource(scheme, registerFirst), m_sPrefix(prefix), m_sComment(comment), m_bUpper(upper), m_bDos(dos)
{
}

// The path is the prefix followed by the name, and the new InputFile remembers it whole. Entries
// that are not regular files, or are larger than INT32_MAX bytes, are closed and refused with
// nullptr.
Input* InputFile::Source::open(StringView name)
{
    const String path = (m_sPrefix + name).toString();
    // Non-blocking so that a FIFO cannot hang the open; it is refused below anyway.
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        return nullptr;
    }
    // Directories and devices open too but have no meaningful size; sizes are 32-bit.
    struct stat info;
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > off_t(INT32_MAX)) {
        ::close(file);
        return nullptr;
    }
    // Opened non-blocking only for the open itself; clearing O_NONBLOCK gives later reads ordinary
    // blocking behaviour. If F_GETFL fails, the flags stay as they are.
    const int flags = ::fcntl(file, F_GETFL);
    if (flags >= 0) {
        ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    }
    InputFile* input = new InputFile(path, file, int32_t(info.st_size));
    input->m_pSource = this;
    return input;
}

String InputFile::Source::describe()
{
    return describeSource("InputFile", m_sPrefix, m_sComment, m_bUpper, m_bDos);
}

// ---- OutputFile --------------------------------------------------------------

OutputFile::OutputFile(StringView name, int file) : m_sName(name), m_nFile(file)
{
}

OutputFile::~OutputFile()
{
    close();
}

// Loops over partial writes and retries EINTR, while a zero or negative result sets the flag and
// stops. m_nByteCount grows by what was written before such a failure. A write of zero or fewer
// bytes does nothing, even on a failed or closed file.
void OutputFile::write(const void* data, int32_t count)
{
    // After a failure the file already has a gap; later writes are dropped.
    if (count <= 0 || m_bFailed || m_nFile < 0) {
        if (count > 0) {
            m_bFailed = true;
        }
        return;
    }
    const char* source = static_cast<const char*>(data);
    int32_t written = 0;
    while (written < count) {
        const ssize_t done = ::write(m_nFile, source + written, size_t(count - written));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            m_bFailed = true;
            break;
        }
        written += int32_t(done);
    }
    m_nByteCount += written;
}

// fsync failures other than EINVAL and EROFS set the failure flag; a closed file does nothing.
void OutputFile::flush()
{
    if (m_nFile < 0) {
        return;
    }
    // Pipes and character devices have nothing to commit (EINVAL).
    if (::fsync(m_nFile) != 0 && errno != EINVAL && errno != EROFS) {
        m_bFailed = true;
    }
}

// whence goes to lseek unchanged. The answer is -1 when the file is closed, when lseek fails, and
// when the position does not fit in 32 bits.
int32_t OutputFile::Seek(int32_t offset, int32_t whence)
{
    if (m_nFile < 0) {
        return -1;
    }
    const off_t result = ::lseek(m_nFile, off_t(offset), whence);
    return result > off_t(INT32_MAX) ? -1 : int32_t(result);
}

String OutputFile::getName()
{
    return m_sName;
}

// Can be called again: once the descriptor is -1 it only answers the failure state. The descriptor
// is marked closed even when close reports an error, and EINTR does not count as a failure.
bool OutputFile::close()
{
    if (m_nFile >= 0) {
        // Linux frees the descriptor even when close reports an error.
        if (::close(m_nFile) != 0 && errno != EINTR) {
            m_bFailed = true;
        }
        m_nFile = -1;
    }
    return !m_bFailed;
}

OutputFile::Source::Source(StringView scheme, StringView prefix, StringView comment, bool upper, bool dos)
    : OutputSource(scheme), m_sPrefix(prefix), m_sComment(comment), m_bUpper(upper), m_bDos(dos)
{
}

namespace {

// Opens the prefix followed by the name, but the OutputFile keeps the name alone, so its getName
// answers the name without the prefix. Files are created with 0666, which the umask then narrows.
Output* openOutput(OutputFile::Source* source, StringView name, int flags)
{
    const String path = (source->m_sPrefix + name).toString();
    // 0666 filtered by the umask, the usual convention for data files.
    const int file = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
    if (file < 0) {
        return nullptr;
    }
    OutputFile* output = new OutputFile(name, file);
    output->m_pSource = source;
    return output;
}

} // namespace

// Makes the file if it is missing and empties it if it exists.
Output* OutputFile::Source::create(StringView name)
{
    return openOutput(this, name, O_CREAT | O_TRUNC);
}

// Without O_CREAT the open fails, and nullptr is answered, when the file does not exist yet.
Output* OutputFile::Source::overwrite(StringView name)
{
    return openOutput(this, name, O_TRUNC);
}

// Also needs an existing file; each write lands at its current end.
Output* OutputFile::Source::append(StringView name)
{
    return openOutput(this, name, O_APPEND);
}

// True when the owner is root or the effective user and neither the group nor others may write.
// Owned by the effective user, 0644 answers true and 0664 false.
bool isTrustedOwnerAndMode(uint32_t ownerId, uint32_t mode)
{
    const bool trustedOwner = ownerId == 0 || ownerId == uint32_t(::geteuid());
    const bool writableByOthers = (mode & (S_IWGRP | S_IWOTH)) != 0;
    return trustedOwner && !writableByOthers;
}

// As isTrustedOwnerAndMode, except that the sticky bit lets a folder writable by group or others
// pass. Root's 01777 answers true; 0777 answers false.
bool isTrustedFolder(uint32_t ownerId, uint32_t mode)
{
    const bool trustedOwner = ownerId == 0 || ownerId == uint32_t(::geteuid());
    const bool writableByOthers = (mode & (S_IWGRP | S_IWOTH)) != 0;
    return trustedOwner && (!writableByOthers || (mode & S_ISVTX) != 0);
}

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    // Owns one descriptor: reset closes the old one before taking the new, and release hands it
    // over so that the destructor leaves it open.
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }

    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// As the kernel allows when it resolves a path itself.
constexpr int maximumLinksFollowed = 40;

// Empty components are dropped, so "//a///b/" gives "a" and "b". With atFront the parts go before
// the names still waiting, in their order, which is how a link's target takes the link's place.
void splitPath(const std::string& path, std::deque<std::string>& components, bool atFront)
{
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (atFront)
        components.insert(components.begin(), parts.begin(), parts.end());
    else
        components.insert(components.end(), parts.begin(), parts.end());
}

// ["usr", "lib"] gives "/usr/lib"; no components give "/".
std::string joinPath(const std::vector<std::string>& components)
{
    std::string path;
    for (const std::string& component : components)
        path += "/" + component;
    return path.empty() ? std::string("/") : path;
}

std::string whyOwnerUntrusted(const std::string& entry, const struct stat& status)
{
    return entry + " is owned by user " + std::to_string(status.st_uid) + ", neither root nor the current user";
}

} // namespace

namespace {

// One walk of a path, name by name, from a folder already checked.
class TrustedWalk {
public:
    // why is held by reference: every Refused answer writes its reason there.
    TrustedWalk(TrustedEntry kind, std::string& why) : m_kind(kind), m_why(why) {}

    // Starts at the root.
    TrustedFileCheck enterRoot()
    {
        // An O_PATH descriptor serves only for lookups and fstat. Clearing m_passed keeps the
        // resolved path in step when an absolute link target restarts the walk here.
        m_folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        m_passed.clear();
        struct stat status;
        if (m_folder.get() < 0 || ::fstat(m_folder.get(), &status) != 0)
            return TrustedFileCheck::NotFound;
        if (!isTrustedFolder(status.st_uid, status.st_mode)) {
            m_why = "/ is not owned by root or the current user, or is writable by group or others";
            return TrustedFileCheck::Refused;
        }
        return TrustedFileCheck::Trusted;
    }

    // Starts in a folder checked before, by a copy of its descriptor.
    TrustedFileCheck enterFolder(int folder, const std::string& folderPath)
    {
        // A duplicate, so that closing the walk's descriptor leaves the caller's open. m_passed is
        // taken from folderPath as given, for resolved paths and messages only.
        m_folder.reset(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (m_folder.get() < 0)
            return TrustedFileCheck::NotFound;
        std::deque<std::string> components;
        splitPath(folderPath, components, false);
        m_passed.assign(components.begin(), components.end());
        return TrustedFileCheck::Trusted;
    }

    // Walks the names left; Trusted with the entry's descriptor and resolved path.
    TrustedFileCheck walk(std::deque<std::string> left, int& descriptor, std::string& resolved)
    {
        struct stat status;
        int linksFollowed = 0;
        // Each folder is checked as it is entered, through the descriptor later names are
        // looked up in, so a folder renamed or exchanged meanwhile changes nothing.
        while (!left.empty()) {
            const std::string name = left.front();
            left.pop_front();
            // "." changes nothing, and ".." at the root stays at the root.
            if (name == ".")
                continue;
            const bool up = name == "..";
            if (up && m_passed.empty())
                continue;
            // With O_NOFOLLOW a link is opened itself, so it can be inspected and followed here,
            // one step at a time.
            Descriptor entry(::openat(m_folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (entry.get() < 0 || ::fstat(entry.get(), &status) != 0)
                return TrustedFileCheck::NotFound;
            std::vector<std::string> here = m_passed;
            if (up)
                here.pop_back();
            else
                here.push_back(name);
            const std::string where = joinPath(here);
            // Whoever owns an entry may change it, and in a sticky folder also rename it.
            if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
                m_why = whyOwnerUntrusted(where, status);
                return TrustedFileCheck::Refused;
            }
            // Each link followed counts toward the limit of 40. readlinkat with an empty name
            // reads the link its own descriptor stands for. The target replaces the link among the
            // names left: a relative target resolves from the link's folder, since m_folder is
            // unchanged. For example "lib" pointing at "../share/lib" turns the names left into
            // "..", "share", "lib" and the rest. An absolute target restarts at the root.
            if (S_ISLNK(status.st_mode)) {
                if (++linksFollowed > maximumLinksFollowed)
                    return TrustedFileCheck::NotFound;
                char target[PATH_MAX];
                const ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target - 1);
                if (length <= 0)
                    return TrustedFileCheck::NotFound;
                target[length] = '\0';
                splitPath(target, left, true);
                if (target[0] == '/') {
                    const TrustedFileCheck check = enterRoot();
                    if (check != TrustedFileCheck::Trusted)
                        return check;
                }
                continue;
            }
            // A folder is checked, then becomes the one later names are opened in; reset closes
            // the previous descriptor.
            if (S_ISDIR(status.st_mode)) {
                if (!isTrustedFolder(status.st_uid, status.st_mode)) {
                    m_why = "the folder " + where + " is writable by group or others and not sticky";
                    return TrustedFileCheck::Refused;
                }
                m_folder.reset(entry.release());
                m_passed = std::move(here);
                continue;
            }
            // Only the last name may be a file.
            if (!left.empty() || !S_ISREG(status.st_mode) || m_kind == TrustedEntry::Folder)
                return TrustedFileCheck::NotFound;
            if (!isTrustedOwnerAndMode(status.st_uid, status.st_mode)) {
                m_why = where + " is writable by group or others";
                return TrustedFileCheck::Refused;
            }
            if (m_kind == TrustedEntry::Program) {
                // The descriptor stands for the file itself: its name in /proc reaches no other.
                const std::string byDescriptor = "/proc/self/fd/" + std::to_string(entry.get());
                if (::access(byDescriptor.c_str(), X_OK) != 0)
                    return TrustedFileCheck::NotFound;
            }
            resolved = where;
            descriptor = entry.release();
            return TrustedFileCheck::Trusted;
        }
        // The names ran out on a folder, which only a Folder request accepts. A File or Program
        // request ends here with NotFound.
        if (m_kind != TrustedEntry::Folder || ::fstat(m_folder.get(), &status) != 0)
            return TrustedFileCheck::NotFound;
        resolved = joinPath(m_passed);
        // Sticky is no excuse here: whoever may add an entry chooses what is loaded.
        if (!isTrustedOwnerAndMode(status.st_uid, status.st_mode)) {
            m_why = "the folder " + resolved + " is writable by group or others";
            return TrustedFileCheck::Refused;
        }
        // The caller now owns the folder's O_PATH descriptor.
        descriptor = m_folder.release();
        return TrustedFileCheck::Trusted;
    }

private:
    TrustedEntry m_kind;
    std::string& m_why;
    Descriptor m_folder;
    // The folders passed so far, links resolved: the physical path of the folder open.
    std::vector<std::string> m_passed;
};

} // namespace

// descriptor is -1 unless the answer is Trusted; a null or empty path is NotFound. A relative path
// is put after the current folder, so every folder from / down is checked.
TrustedFileCheck openTrusted(const char* path, TrustedEntry kind, int& descriptor, std::string& resolved,
                             std::string& why)
{
    descriptor = -1;
    std::string whole = path != nullptr ? path : "";
    if (whole.empty())
        return TrustedFileCheck::NotFound;
    if (whole[0] != '/') {
        char current[PATH_MAX];
        if (::getcwd(current, sizeof current) == nullptr)
            return TrustedFileCheck::NotFound;
        whole = std::string(current) + "/" + whole;
    }
    std::deque<std::string> left;
    splitPath(whole, left, false);
    TrustedWalk walk(kind, why);
    const TrustedFileCheck check = walk.enterRoot();
    return check == TrustedFileCheck::Trusted ? walk.walk(std::move(left), descriptor, resolved) : check;
}

// Takes one name only: an empty name, ".", "..", or any name holding '/' is NotFound before
// anything is opened.
TrustedFileCheck openTrustedIn(int folder, const std::string& folderPath, const char* name, TrustedEntry kind,
                               int& descriptor, std::string& resolved, std::string& why)
{
    descriptor = -1;
    const std::string entry = name != nullptr ? name : "";
    // One name of the folder, not a path through it.
    if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string::npos)
        return TrustedFileCheck::NotFound;
    TrustedWalk walk(kind, why);
    const TrustedFileCheck check = walk.enterFolder(folder, folderPath);
    return check == TrustedFileCheck::Trusted ? walk.walk({entry}, descriptor, resolved) : check;
}

// A Program must also pass the executable check made through its descriptor.
TrustedFileCheck openTrustedProgram(const char* path, int& descriptor, std::string& resolved, std::string& why)
{
    return openTrusted(path, TrustedEntry::Program, descriptor, resolved, why);
}

} // namespace quillmere
