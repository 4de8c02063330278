// quillmere-imaris-reader FILE: the engine's helper program for Imaris scenes. It reads
// the file with the HDF5 library and writes the engine's reply (the messages, and the
// trees it built) to its standard output, the engine's pipe. The file name is taken
// as it is given: the program has no options. A damaged file can end only this
// process, and what the library misreads can come only from this process's memory.

#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "formats/ImarisHDF.h"
#include "helpers/imaris/ImarisSceneReader.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace quillmere;

// Processor time, in seconds: six times the 30 s that the largest scenes the row caps
// allow take on a development machine, so that only a loop in the library meets it.
constexpr rlim_t processorSeconds = 180;
// Address space: reading the largest scenes peaks at 1.8 GB of it.
constexpr rlim_t addressSpaceBytes = rlim_t(6) << 30;

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMERE_HELPER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_HELPER_SANITIZED 1
#endif
#endif

#if defined(QUILLMERE_HELPER_SANITIZED)
constexpr bool addressSpaceLimited = false;
#else
constexpr bool addressSpaceLimited = true;
#endif

} // namespace

#if defined(QUILLMERE_HELPER_SANITIZED)
// A sanitizer's report ends the process with the status that tells the engine the
// library stopped on the file, not with one that a failure of the helper could give.
static_assert(quillmere::imarisDamagedFileStatus == 65, "the status written below");
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    return "exitcode=65";
}
#endif

namespace {

void limit(int resource, rlim_t value)
{
    struct rlimit current;
    if (::getrlimit(resource, &current) != 0)
        return;
    // Only lowered: a limit the caller set lower stays.
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < value)
        value = current.rlim_max;
    if (current.rlim_cur != RLIM_INFINITY && current.rlim_cur < value)
        return;
    const struct rlimit wanted = {value, current.rlim_max == RLIM_INFINITY ? value : current.rlim_max};
    ::setrlimit(resource, &wanted);
}

void limitResources()
{
    limit(RLIMIT_CPU, processorSeconds);
    // The sanitizers reserve terabytes of address space for their own books.
    if (addressSpaceLimited)
        limit(RLIMIT_AS, addressSpaceBytes);
    // A crash on a damaged file leaves no core dump behind.
    limit(RLIMIT_CORE, 0);
}

// The reader's messages, kept in order for the reply.
class KeptMessages : public MessageSink {
public:
    void receive(String message) override { m_messages.emplace_back(message.c_str()); }
    std::vector<std::string> m_messages;
};

bool writeAll(int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += size_t(count);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\nThe Quillmere engine starts this program to read an Imaris scene; "
                             "it writes its reply to standard output.\n", quillmere::imarisHelperName);
        return 2;
    }
    limitResources();
    // The helper runs in a process group of its own, which a terminal takes for one in
    // the background: what it writes to standard error must not stop it.
    ::signal(SIGTTOU, SIG_IGN);
    KeptMessages kept;
    messageSink = &kept;
    // The model is left to the end of the process: freeing millions of branches one by
    // one would only keep the engine waiting.
    MorphologyData* model = new MorphologyData();
    bool imported = false;
    try {
        imported = readImarisScene(argv[1], *model);
    } catch (const std::bad_alloc&) {
        importFailure("Out of memory reading the filaments.");
        imported = false;
    }
    std::string reply;
    try {
        reply = packImarisReply(imported, kept.m_messages, *model);
    } catch (const std::bad_alloc&) {
        // Not a return: the leak checker, meeting the model left to the end of the
        // process, would end it with the status of a damaged file.
        ::_exit(3);
    }
    const bool sent = writeAll(STDOUT_FILENO, reply);
    ::close(STDOUT_FILENO);
    ::_exit(sent ? 0 : 1);
}
