#include "formats/ImarisHDF.h"

#include "core/io/File.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

extern char** environ;

// A program built with the installed package gets a definition of this from the
// package (the place where the package put the helper); elsewhere it stays null.
extern "C" __attribute__((weak)) const char* quillmere_installed_imaris_helper();

namespace quillmere {

const char* const imarisHelperName = "quillmere-imaris-reader";
const char* const imarisHelperVariable = "QUILLMERE_IMARIS_HELPER";

int32_t validateImarisHDF(Input& input, const ValidationOptions* /*options*/)
{
    static const unsigned char signature[8] = {0x89, 'H', 'D', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
    unsigned char bytes[8] = {};
    if (input.bytesRemaining() < 8 || input.read(bytes, 8) != 8)
        return 0;
    return std::memcmp(bytes, signature, 8) == 0 ? 3 : 0;
}

namespace {

const char* const damagedFileMessage = "The HDF5 library stopped while reading the file: it is damaged.";

// The engine's settings for its helper, made on first use so that a host may set them
// from its own static objects.
struct HelperSettings {
    std::mutex mutex;
    std::string path;
    std::atomic<int32_t> deadline{imarisDefaultDeadlineMilliseconds};
    std::function<bool()> waitHandler;
};

HelperSettings& helperSettings()
{
    static HelperSettings settings;
    return settings;
}

bool isExecutableFile(const std::string& path)
{
    struct stat status;
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder of the file that holds the engine's code: the shared library when the
// engine is one, else the program it is linked into.
std::string engineFolder()
{
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(&importImarisHDFFromFile), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) == nullptr)
        return std::string();
    return folderOf(resolved);
}

std::string programFolder()
{
    char resolved[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length <= 0)
        return std::string();
    resolved[length] = '\0';
    return folderOf(resolved);
}

// The places an installed package keeps the helper, beside bin/ and lib/.
void addPlacesBeside(const std::string& folder, std::vector<std::string>& places)
{
    if (folder.empty())
        return;
    places.push_back(folder + "../libexec/quillmere/" + imarisHelperName);
    places.push_back(folder + imarisHelperName);
}

// A helper checked and opened: what runs is the file this descriptor holds.
class CheckedHelper {
public:
    CheckedHelper() = default;
    CheckedHelper(const CheckedHelper&) = delete;
    CheckedHelper& operator=(const CheckedHelper&) = delete;
    ~CheckedHelper()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int m_fd = -1;
    std::string m_path; // with every link followed, for messages
    bool m_script = false;
};

// The interpreter a script's first line names (as the kernel reads it: at most its
// first 256 bytes, the path up to a blank); empty when the file is no script. The
// file is read through the descriptor checked.
std::string interpreterOf(int programFd, bool& script)
{
    script = false;
    const std::string name = "/proc/self/fd/" + std::to_string(programFd);
    const int file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0)
        return std::string();
    char start[256];
    const ssize_t length = ::pread(file, start, sizeof start, 0);
    ::close(file);
    if (length < 2 || start[0] != '#' || start[1] != '!')
        return std::string();
    script = true;
    const char* const end = start + length;
    const char* first = start + 2;
    while (first < end && (*first == ' ' || *first == '\t'))
        ++first;
    const char* last = first;
    while (last < end && *last != ' ' && *last != '\t' && *last != '\n' && *last != '\0')
        ++last;
    return std::string(first, last);
}

// Why a program at this path may not be run for the engine; empty when it may, and
// helper then holds it. The helper runs with the caller's rights, so it is trusted as
// a plug-in library is, and so is every folder and link on its path: whoever could
// change one could choose the program run on the caller's file.
std::string whyNotRun(const std::string& path, CheckedHelper& helper)
{
    std::string why;
    switch (openTrustedProgram(path.c_str(), helper.m_fd, helper.m_path, why)) {
    case TrustedFileCheck::Trusted:
        break;
    case TrustedFileCheck::NotFound:
        return "The Imaris reading program was not found at " + path + ".";
    case TrustedFileCheck::Refused:
        return "The Imaris reading program at " + path + " is not run: " + why + ".";
    }
    // A host that closed its standard streams may get the helper at 0 to 2, where the
    // helper's own streams go.
    if (helper.m_fd <= STDERR_FILENO) {
        const int moved = ::fcntl(helper.m_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        ::close(helper.m_fd);
        helper.m_fd = moved;
        if (moved < 0)
            return "The Imaris reading program at " + path + " could not be opened: " + std::strerror(error) + ".";
    }
    // A script runs by the interpreter its first line names, which the kernel finds by
    // that path when it starts it: the same rule holds for that path, and for the
    // interpreter's own if it is a script too, as deep as the kernel goes.
    std::string interpreter = interpreterOf(helper.m_fd, helper.m_script);
    for (int depth = 0; depth < 4 && !interpreter.empty(); ++depth) {
        CheckedHelper next;
        std::string why;
        switch (openTrustedProgram(interpreter.c_str(), next.m_fd, next.m_path, why)) {
        case TrustedFileCheck::Trusted:
            break;
        case TrustedFileCheck::NotFound:
            // Whoever may create it in time would have it run: an interpreter is run
            // only as it was checked.
            return "The Imaris reading program at " + path + " is not run: the interpreter it names, " +
                   interpreter + ", was not found or is not executable.";
        case TrustedFileCheck::Refused:
            return "The Imaris reading program at " + path + " is not run: the interpreter it names, " +
                   interpreter + ", is not trusted: " + why + ".";
        }
        bool script = false;
        interpreter = interpreterOf(next.m_fd, script);
    }
    return std::string();
}

// Checks and opens the helper; false when it is nowhere or may not be run, and
// refusal then says why. A path that was named (by the engine call or the
// environment) is the only one tried: a wrong one is reported, never passed over for
// another helper. The environment is not read in a program that runs with rights its
// caller lacks.
bool findHelper(CheckedHelper& helper, std::string& refusal)
{
    std::string named;
    {
        std::lock_guard<std::mutex> lock(helperSettings().mutex);
        named = helperSettings().path;
    }
    if (named.empty()) {
        const char* variable = ::secure_getenv(imarisHelperVariable);
        named = variable != nullptr ? variable : "";
        // A relative path would name whatever program lies there in the current folder.
        if (!named.empty() && named[0] != '/') {
            refusal = std::string("The Imaris reading program named in ") + imarisHelperVariable + " is not run: " +
                      named + " is not an absolute path.";
            return false;
        }
    }
    if (!named.empty()) {
        refusal = whyNotRun(named, helper);
        return refusal.empty();
    }
    std::vector<std::string> places;
    if (quillmere_installed_imaris_helper != nullptr && quillmere_installed_imaris_helper() != nullptr)
        places.push_back(quillmere_installed_imaris_helper());
    addPlacesBeside(engineFolder(), places);
    addPlacesBeside(programFolder(), places);
    for (const std::string& place : places) {
        if (!isExecutableFile(place))
            continue;
        refusal = whyNotRun(place, helper);
        return refusal.empty();
    }
    refusal = std::string("The Imaris reading program ") + imarisHelperName +
              " was not found: it belongs in libexec/quillmere/ beside the bin/ of the program or the lib/ of the "
              "engine, or its path is named in " + imarisHelperVariable + ".";
    return false;
}

} // namespace

void setImarisHelperPath(const char* path)
{
    std::lock_guard<std::mutex> lock(helperSettings().mutex);
    helperSettings().path = path != nullptr ? path : "";
}

String findImarisHelper()
{
    CheckedHelper helper;
    std::string refusal;
    return String(findHelper(helper, refusal) ? helper.m_path.c_str() : "");
}

void setImarisReadDeadline(int32_t milliseconds)
{
    helperSettings().deadline = milliseconds > 0 ? milliseconds : imarisDefaultDeadlineMilliseconds;
}

int32_t imarisReadDeadline()
{
    return helperSettings().deadline;
}

void setImarisWaitHandler(std::function<bool()> handler)
{
    std::lock_guard<std::mutex> lock(helperSettings().mutex);
    helperSettings().waitHandler = std::move(handler);
}

namespace {

// The reply travels as the bytes of the model's values: helper and engine are built
// together, and the head's version changes whenever its layout does.
const char replyMark[4] = {'Q', 'M', 'I', 'R'};
const uint32_t replyVersion = 1;
constexpr size_t replyHeadBytes = sizeof replyMark + sizeof replyVersion + sizeof(uint64_t);

// No scene within the row caps gives a longer reply: every edge adds at most a branch
// of two samples and a spine (and may start a tree whose root has one sample), and the
// messages are allowed maximumMessageBytes. A longer reply is refused before it is read.
constexpr uint64_t branchHeadBytes = sizeof(uint32_t) + sizeof(BranchData::m_nEndingType) + 2 * sizeof(uint32_t);
constexpr uint64_t replyBytesPerEdge = sizeof(Tree::m_nType) + 2 * branchHeadBytes + 3 * sizeof(Sample) + sizeof(Spine);
constexpr uint64_t maximumMessageBytes = uint64_t(64) << 20;
constexpr uint64_t maximumReplyBytes = imarisMaximumRowsInScene * replyBytesPerEdge + maximumMessageBytes;

static_assert(std::is_trivially_copyable<Sample>::value && std::is_trivially_copyable<Spine>::value,
              "samples and spines travel as bytes");

template <typename Value>
void put(std::string& reply, const Value& value)
{
    reply.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename Value, typename Allocator>
void putArray(std::string& reply, const std::vector<Value, Allocator>& values)
{
    put(reply, uint32_t(values.size()));
    reply.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(Value));
}

} // namespace

// The reply: its head (a mark, the version of its layout, the length of the rest);
// whether the import succeeded; the messages; then each tree's branches in pre-order
// (first child before next sibling), each with its count of children.
std::string packImarisReply(bool imported, const std::vector<std::string>& messages, const MorphologyData& model)
{
    std::string reply(replyHeadBytes, '\0');
    put(reply, uint8_t(imported));
    put(reply, uint32_t(messages.size()));
    for (const std::string& message : messages) {
        put(reply, uint32_t(message.size()));
        reply += message;
    }
    if (imported) {
        put(reply, uint32_t(model.m_dendrites.size()));
        for (const Tree& tree : model.m_dendrites) {
            put(reply, tree.m_nType);
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&reply](const Branch& branch) {
                put(reply, branch.childCount());
                put(reply, branch.m_nEndingType);
                putArray(reply, branch.m_samples);
                putArray(reply, branch.m_spines);
            });
        }
    }
    const uint64_t length = reply.size() - replyHeadBytes;
    std::memcpy(&reply[0], replyMark, sizeof replyMark);
    std::memcpy(&reply[sizeof replyMark], &replyVersion, sizeof replyVersion);
    std::memcpy(&reply[sizeof replyMark + sizeof replyVersion], &length, sizeof length);
    return reply;
}

namespace {

// A piece of a reply, as it was read from the pipe.
struct ReplyPiece {
    const char* bytes;
    size_t size;
};

// Reads a reply from its pieces; every count is checked against the bytes that are left.
class ReplyReader {
public:
    explicit ReplyReader(std::vector<ReplyPiece> pieces) : m_pieces(std::move(pieces))
    {
        for (const ReplyPiece& piece : m_pieces)
            m_left += piece.size;
    }

    template <typename Value>
    bool get(Value& value)
    {
        return take(&value, sizeof value);
    }

    template <typename Value, typename Allocator>
    bool getArray(std::vector<Value, Allocator>& values)
    {
        uint32_t count = 0;
        if (!get(count) || count > m_left / sizeof(Value))
            return false;
        values.resize(count);
        return take(values.data(), count * sizeof(Value));
    }

    bool getText(std::string& text)
    {
        uint32_t size = 0;
        if (!get(size) || size > m_left)
            return false;
        text.resize(size);
        return take(&text[0], size);
    }

    bool getBranch(BranchData& data, uint32_t& children)
    {
        return get(children) && get(data.m_nEndingType) && getArray(data.m_samples) && getArray(data.m_spines);
    }

    bool atEnd() const { return m_left == 0; }

private:
    // Copies the next count bytes, across as many pieces as they span.
    bool take(void* into, size_t count)
    {
        if (count > m_left)
            return false;
        m_left -= count;
        char* out = static_cast<char*>(into);
        while (count > 0) {
            const ReplyPiece& piece = m_pieces[m_piece];
            const size_t part = std::min(count, piece.size - m_offset);
            std::memcpy(out, piece.bytes + m_offset, part);
            out += part;
            count -= part;
            m_offset += part;
            if (m_offset == piece.size) {
                ++m_piece;
                m_offset = 0;
            }
        }
        return true;
    }

    std::vector<ReplyPiece> m_pieces;
    size_t m_piece = 0;
    size_t m_offset = 0;
    size_t m_left = 0;
};

// Each branch is read straight into its place in the tree: a copy would touch its samples'
// memory twice. A tree left half read is dropped by the caller. A branch takes a few bytes
// of the reply but a whole node in the model, so the reply may hold no more branches than
// the scenes the helper reads can give (a branch per edge or root, each a row it read).
bool unpackTree(ReplyReader& in, Tree& tree, uint64_t& branchesLeft)
{
    uint32_t children = 0;
    if (!in.get(tree.m_nType) || branchesLeft == 0)
        return false;
    --branchesLeft;
    Branch* root = tree.setRoot(BranchData());
    if (!in.getBranch(*root, children))
        return false;
    struct Open {
        Branch* branch;
        uint32_t childrenLeft;
        Branch* lastChild;
    };
    std::vector<Open> open{{root, children, nullptr}};
    while (!open.empty()) {
        if (open.back().childrenLeft == 0) {
            open.pop_back();
            continue;
        }
        if (branchesLeft == 0)
            return false;
        --branchesLeft;
        Open& parent = open.back();
        Branch* child = parent.lastChild ? insertNextSibling(parent.lastChild, BranchData())
                                         : insertFirstChild(parent.branch, BranchData());
        parent.lastChild = child;
        --parent.childrenLeft;
        if (!in.getBranch(*child, children))
            return false;
        open.push_back({child, children, nullptr});
    }
    return true;
}

enum class ReplyKind { Imported, Failed, Malformed };

// The messages go out as the child gave them; on success the trees join the model as
// the reader's own commit would have added them. A malformed reply changes nothing.
ReplyKind unpackReply(std::vector<ReplyPiece> pieces, MorphologyData& model)
{
    ReplyReader in(std::move(pieces));
    uint8_t imported = 0;
    uint32_t messageCount = 0;
    if (!in.get(imported) || !in.get(messageCount))
        return ReplyKind::Malformed;
    // Counted as they are held, not as they travel: many empty messages would cost the
    // engine many times their bytes in the reply.
    std::vector<std::string> messages;
    uint64_t messageBytes = 0;
    for (uint32_t i = 0; i < messageCount; ++i) {
        std::string message;
        if (!in.getText(message))
            return ReplyKind::Malformed;
        messageBytes += sizeof(std::string) + message.size();
        if (messageBytes > maximumMessageBytes)
            return ReplyKind::Malformed;
        messages.push_back(std::move(message));
    }
    TreeList trees;
    uint32_t treeCount = 0;
    if (imported != 0) {
        if (!in.get(treeCount))
            return ReplyKind::Malformed;
        uint64_t branchesLeft = imarisMaximumRowsInScene;
        for (uint32_t i = 0; i < treeCount; ++i) {
            trees.emplace_back();
            if (!unpackTree(in, trees.back(), branchesLeft))
                return ReplyKind::Malformed;
        }
    }
    if (!in.atEnd())
        return ReplyKind::Malformed;
    for (const std::string& message : messages)
        reportMessage(String(message.c_str()));
    if (imported == 0)
        return ReplyKind::Failed;
    model.m_dendrites.splice(model.m_dendrites.end(), trees);
    model.mergeUnaryBranches();
    return ReplyKind::Imported;
}


using Clock = std::chrono::steady_clock;

enum class ReadEnd { Complete, Closed, TimedOut, Stopped, Failed };

constexpr std::chrono::milliseconds waitHandlerPeriod(100);

// The host's wait handler: false when it stops the import.
class WaitTurns {
public:
    WaitTurns()
    {
        std::lock_guard<std::mutex> lock(helperSettings().mutex);
        m_handler = helperSettings().waitHandler;
        m_next = Clock::now() + waitHandlerPeriod;
    }

    bool active() const { return bool(m_handler); }

    // Calls the handler when its turn has come.
    bool goOn()
    {
        if (!m_handler || Clock::now() < m_next)
            return true;
        m_next = Clock::now() + waitHandlerPeriod;
        return m_handler();
    }

private:
    std::function<bool()> m_handler;
    Clock::time_point m_next;
};

// How the helper ended: its exit status, or the signal that killed it.
struct HelperEnding {
    bool signalled = false;
    int number = 0;
};

// The helper as the engine started it, in a process group of its own: on every way
// out of an import (an exception too) the whole group is killed, whatever the helper
// started as well, the helper is reaped and its pipe closed, so no process or
// descriptor outlives the import.
class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { end(); }

    // Starts the helper on the file with only its pipe (as its standard output) and
    // the caller's standard error; the error number when it cannot be started.
    int start(const CheckedHelper& helper, const char* fileName);

    int replyFd() const { return m_replyFd; }

    enum class State { Running, Ended, Gone, Failed };

    // Whether the helper has ended, learned without reaping it: until it is reaped its
    // number stays its own, and so stays the number of its process group. Gone: it is
    // no child to wait for; Failed: the wait failed (errno says why).
    State state(HelperEnding& ending);

    // Waits for the helper's end until the deadline; false on a timeout or a failed
    // wait (errno then says which: ETIMEDOUT, ECANCELED or the wait's own).
    bool waitBefore(Clock::time_point deadline, HelperEnding& ending, WaitTurns& turns);

    void end()
    {
        closePipe();
        // A group's number is no one else's while a process of the group lives, whether or
        // not the helper that led it was reaped. So once the system has reaped the helper
        // (a host that ignores SIGCHLD) the group is still killed by its number: that
        // reaches what the helper started, and no one when the group is empty (unless the
        // numbers came round to it again within these few moments).
        if (m_group > 0)
            ::kill(-m_group, SIGKILL);
        m_group = -1;
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

private:
    void closePipe()
    {
        if (m_replyFd >= 0)
            ::close(m_replyFd);
        m_replyFd = -1;
    }

    pid_t m_pid = -1;   // the helper until it is reaped
    pid_t m_group = -1; // its process group until it is killed
    int m_replyFd = -1;
};

int HelperProcess::start(const CheckedHelper& helper, const char* fileName)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    m_replyFd = ends[0];
    // A larger pipe lets a large reply through in fewer turns of the two processes.
    ::fcntl(m_replyFd, F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int failure = ::posix_spawn_file_actions_init(&actions);
    if (failure != 0) {
        ::close(ends[1]);
        return failure;
    }
    failure = ::posix_spawnattr_init(&attributes);
    if (failure != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        return failure;
    }
    // The pipe becomes the standard output, the input reads nothing, and no other
    // descriptor of the caller (its display connection, its files) reaches the helper.
    // The helper's own descriptor stays until the exec, which closes it, but for a
    // script, whose interpreter opens it by its name in /proc.
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int fd = STDERR_FILENO + 1; fd < helper.m_fd; ++fd)
        ::posix_spawn_file_actions_addclose(&actions, fd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, helper.m_fd + 1);
    if (helper.m_script)
        ::posix_spawn_file_actions_adddup2(&actions, helper.m_fd, helper.m_fd);
    // Signals the caller blocks or ignores are the helper's to have again.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own, so that what the helper starts ends with it.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // The program runs from the descriptor that was checked, by its name in /proc: no
    // path is resolved again, so nothing renamed meanwhile puts another in its place.
    // The file name is one element of the argument vector: no shell reads it.
    const std::string program = "/proc/self/fd/" + std::to_string(helper.m_fd);
    char* arguments[] = {const_cast<char*>(imarisHelperName), const_cast<char*>(fileName), nullptr};
    pid_t pid = -1;
    failure = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failure == 0) {
        m_pid = pid;
        m_group = pid;
    }
    return failure;
}

HelperProcess::State HelperProcess::state(HelperEnding& ending)
{
    if (m_pid <= 0)
        return State::Gone;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    while (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR)
            continue;
        // A host that ignores SIGCHLD has the helper reaped by the system: its number
        // may be another process's by now, so it is neither killed nor waited for again
        // (its group is, see end).
        if (errno == ECHILD) {
            m_pid = -1;
            return State::Gone;
        }
        return State::Failed;
    }
    if (info.si_pid != m_pid)
        return State::Running;
    ending.signalled = info.si_code != CLD_EXITED;
    ending.number = info.si_status;
    return State::Ended;
}

bool HelperProcess::waitBefore(Clock::time_point deadline, HelperEnding& ending, WaitTurns& turns)
{
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        switch (state(ending)) {
        case State::Ended:
            return true;
        case State::Gone:
            errno = ECHILD;
            return false;
        case State::Failed:
            return false;
        case State::Running:
            break;
        }
        if (!turns.goOn()) {
            errno = ECANCELED;
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

// How often a quiet pipe makes the engine look whether the helper has ended: a
// process it started may hold the pipe open after it.
constexpr std::chrono::milliseconds endCheckPeriod(50);

// Reads count bytes before the deadline, adding what it read to got; Closed when the
// helper closed its end first, or ended with nothing more in the pipe.
ReadEnd readBefore(HelperProcess& process, char* into, size_t count, Clock::time_point deadline, WaitTurns& turns,
                   uint64_t& got)
{
    const int fd = process.replyFd();
    size_t done = 0;
    while (done < count) {
        if (!turns.goOn())
            return ReadEnd::Stopped;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return ReadEnd::TimedOut;
        left = std::min<int64_t>(left, endCheckPeriod.count());
        if (turns.active())
            left = std::min<int64_t>(left, waitHandlerPeriod.count());
        pollfd ready{fd, POLLIN, 0};
        const int events = ::poll(&ready, 1, int(left));
        if (events < 0 && errno != EINTR)
            return ReadEnd::Failed;
        if (events == 0) {
            // All the helper wrote is in the pipe before it ends: once it has, an empty
            // pipe means the reply has no more to come.
            HelperEnding ending;
            const HelperProcess::State state = process.state(ending);
            pollfd after{fd, POLLIN, 0};
            if ((state == HelperProcess::State::Ended || state == HelperProcess::State::Gone) &&
                ::poll(&after, 1, 0) == 0)
                return ReadEnd::Closed;
        }
        if (events <= 0)
            continue;
        const ssize_t read = ::read(fd, into + done, count - done);
        if (read < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return ReadEnd::Failed;
        }
        if (read == 0)
            return ReadEnd::Closed;
        done += size_t(read);
        got += uint64_t(read);
    }
    return ReadEnd::Complete;
}

// The reply is taken in pieces of at most this size, each made when the bytes for it
// come: what the head announces is only an upper bound, and costs nothing until sent.
constexpr uint64_t replyPieceBytes = uint64_t(4) << 20;

void reportFailure(const std::string& message)
{
    importFailure(StringView(message.c_str()));
}

std::string describeSignal(int number)
{
    const char* name = ::strsignal(number);
    return std::to_string(number) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

std::string timedOutMessage(int32_t milliseconds)
{
    return "The Imaris reading program timed out: it had not read the file within " + std::to_string(milliseconds) +
           " ms and was stopped.";
}

// What the helper's ending says when it did not end well with a whole reply: the
// signal or the status, and how much of the reply had come.
std::string whatTheEndingSays(const String& helper, const HelperEnding& ending, uint64_t replyBytes, bool replyWhole)
{
    if (ending.signalled)
        return "The Imaris reading program was killed by signal " + describeSignal(ending.number) +
               (ending.number == SIGXCPU ? ": it used up its processor time." : ".");
    const int status = ending.number;
    if (status == imarisDamagedFileStatus)
        return damagedFileMessage;
    // 127 and 126 are what the dynamic loader (a shared library missing) and the shell
    // (a program missing or not executable) end with before the program itself runs.
    if (replyBytes == 0 && (status == 127 || status == 126))
        return std::string("The Imaris reading program ") + helper.c_str() +
               " could not be started: it ended with status " + std::to_string(status) +
               " before it had read anything (a shared library it needs may be missing).";
    const std::string ended = "The Imaris reading program ended" +
                              (status != 0 ? " with status " + std::to_string(status) : std::string());
    if (replyBytes == 0)
        return ended + " without an answer.";
    if (!replyWhole)
        return ended + " before its answer was complete.";
    return ended + " after its answer: an answer that ends so is not taken.";
}

// Runs the helper on the file and takes its reply. Whatever happens, the helper and
// all it started are gone when this returns or throws.
bool readThroughHelper(const CheckedHelper& checked, const char* fileName, MorphologyData& model)
{
    const String helper(checked.m_path.c_str());
    const int32_t deadlineMilliseconds = imarisReadDeadline();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadlineMilliseconds);
    HelperProcess process;
    const int startFailure = process.start(checked, fileName);
    if (startFailure != 0) {
        reportFailure(std::string("The Imaris reading program ") + helper.c_str() +
                      " could not be started: " + std::strerror(startFailure) + ".");
        return false;
    }

    WaitTurns turns;
    std::vector<std::vector<char>> reply;
    uint64_t received = 0;
    bool replyWhole = false;
    char head[replyHeadBytes];
    ReadEnd end = readBefore(process, head, sizeof head, deadline, turns, received);
    if (end == ReadEnd::Complete) {
        uint32_t version = 0;
        uint64_t length = 0;
        std::memcpy(&version, head + sizeof replyMark, sizeof version);
        std::memcpy(&length, head + sizeof replyMark + sizeof version, sizeof length);
        if (std::memcmp(head, replyMark, sizeof replyMark) != 0 || version != replyVersion) {
            process.end();
            reportFailure(std::string("The Imaris reading program ") + helper.c_str() +
                          " does not answer as this engine's own does: it is another program, or of another version.");
            return false;
        }
        if (length > maximumReplyBytes) {
            process.end();
            reportFailure("The Imaris reading program's reply is too large: " + std::to_string(length) +
                          " bytes, more than the " + std::to_string(maximumReplyBytes) +
                          " that a scene within the row caps can give.");
            return false;
        }
        for (uint64_t left = length; left > 0 && end == ReadEnd::Complete;) {
            reply.emplace_back(size_t(std::min(left, replyPieceBytes)));
            end = readBefore(process, reply.back().data(), reply.back().size(), deadline, turns, received);
            left -= reply.back().size();
        }
        if (end == ReadEnd::Complete) {
            // The reply ends where its head said.
            char extra = 0;
            uint64_t extraBytes = 0;
            end = readBefore(process, &extra, 1, deadline, turns, extraBytes);
            if (end == ReadEnd::Complete) {
                process.end();
                reportFailure("The Imaris reading program's reply is too large: it goes on past the " +
                              std::to_string(length) + " bytes it announced.");
                return false;
            }
            replyWhole = end == ReadEnd::Closed;
        }
    }
    if (end == ReadEnd::Failed) {
        const int error = errno;
        process.end();
        reportFailure(std::string("The reply of the Imaris reading program could not be read: ") +
                      std::strerror(error));
        return false;
    }
    HelperEnding ending;
    int error = end == ReadEnd::TimedOut ? ETIMEDOUT : end == ReadEnd::Stopped ? ECANCELED : 0;
    if (error == 0 && !process.waitBefore(deadline, ending, turns)) {
        error = errno;
        // A host that ignores SIGCHLD has the helper reaped by the system; a whole reply
        // is then proof enough that it ended well.
        if (error == ECHILD && replyWhole) {
            error = 0;
            ending = HelperEnding();
        }
    }
    process.end();
    if (error != 0) {
        if (error == ETIMEDOUT)
            reportFailure(timedOutMessage(deadlineMilliseconds));
        else if (error == ECANCELED)
            reportFailure("The Imaris import was cancelled: the reading program was stopped before it had finished.");
        else
            reportFailure(std::string("How the Imaris reading program ended could not be learned: ") +
                          std::strerror(error));
        return false;
    }
    if (ending.signalled || ending.number != 0 || !replyWhole) {
        reportFailure(whatTheEndingSays(helper, ending, received, replyWhole));
        return false;
    }
    std::vector<ReplyPiece> pieces;
    pieces.reserve(reply.size());
    for (const std::vector<char>& piece : reply)
        pieces.push_back({piece.data(), piece.size()});
    switch (unpackReply(std::move(pieces), model)) {
    case ReplyKind::Imported:
        return true;
    case ReplyKind::Failed:
        return false;
    case ReplyKind::Malformed:
        break;
    }
    // The file was read: what failed is the reply, which the helper built.
    reportFailure("The reply of the Imaris reading program could not be read: its contents do not follow the "
                  "layout of this engine's helper.");
    return false;
}

} // namespace

bool unpackImarisReply(const std::vector<char>& reply, MorphologyData& model)
{
    if (reply.size() < replyHeadBytes || std::memcmp(reply.data(), replyMark, sizeof replyMark) != 0)
        return false;
    return unpackReply({{reply.data() + replyHeadBytes, reply.size() - replyHeadBytes}}, model) == ReplyKind::Imported;
}

bool importImarisHDFFromFile(const char* fileName, MorphologyData& model, const ImportOptions* /*options*/)
{
    // A name that does not open is reported with its reason before any helper starts.
    Input* input = openForImport(fileName);
    if (input == nullptr)
        return false;
    delete input;
    CheckedHelper helper;
    std::string refusal;
    if (!findHelper(helper, refusal)) {
        reportFailure(refusal);
        return false;
    }
    try {
        return readThroughHelper(helper, fileName, model);
    } catch (const std::bad_alloc&) {
        importFailure("Out of memory reading the reply of the Imaris reading program.");
        return false;
    }
}

} // namespace quillmere
