#pragma once
// What the import benchmarks share: the bare pass that is the floor of any import (every
// number of the text read with std::from_chars and summed, nothing built), a timer,
// and the process's peak resident size.

#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {
namespace bench {

// Makes a sparse file of 2 GiB - 1 bytes (the largest a stream can hold) named after the
// stem and the process: it takes no room on the disk, and reading it gives zero bytes.
// The empty text when it cannot be made; the caller removes it.
inline std::string makeSparseFile(const std::string& stem)
{
    const std::string path = "/tmp/" + stem + "_" + std::to_string(::getpid());
    const int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (file < 0)
        return std::string();
    const bool made = ::ftruncate(file, off_t((int64_t(1) << 31) - 1)) == 0;
    ::close(file);
    return made ? path : std::string();
}

// Sums every number of the text: at each byte that can start one, std::from_chars
// reads it; any other byte is passed over. Nothing else is done with the text.
inline double barePass(const char* begin, const char* end)
{
    double sum = 0.0;
    const char* p = begin;
    while (p < end) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
            double value = 0.0;
            const std::from_chars_result result = std::from_chars(p, end, value);
            if (result.ec == std::errc()) {
                sum += value;
                p = result.ptr;
                continue;
            }
        }
        ++p;
    }
    return sum;
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the calling thread, the kernel's on its behalf included (page faults
// above all): on a machine shared with other work it moves far less than wall time.
inline double threadProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

inline double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Keeps the engine's warnings off the output while a benchmark runs.
class SilencedMessages {
public:
    SilencedMessages() : m_pPrevious(messageSink) { messageSink = &m_sink; }
    ~SilencedMessages() { messageSink = m_pPrevious; }
    SilencedMessages(const SilencedMessages&) = delete;
    SilencedMessages& operator=(const SilencedMessages&) = delete;

private:
    class SilentSink : public MessageSink {
    public:
        void receive(String) override {}
    };
    SilentSink m_sink;
    MessageSink* m_pPrevious;
};

// The fastest repetition is the steadiest figure on a shared machine.
inline double fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Runs the import and the bare pass over the same text in every iteration, one right
// after the other, so that both meet the same machine load: the iteration time is the
// import's, and "x_bare" is the import's time over the bare pass's. The model the
// import fills is freed outside the timing: freeing is not reading.
template <class Import>
void importAgainstBarePass(benchmark::State& state, const char* begin, const char* end, Import import)
{
    double importSeconds = 0.0;
    double bareSeconds = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        double sum = barePass(begin, end);
        benchmark::DoNotOptimize(sum);
        bareSeconds += secondsSince(start);

        MorphologyData model;
        start = std::chrono::steady_clock::now();
        if (!import(model))
            state.SkipWithError("import failed");
        const double seconds = secondsSince(start);
        importSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double bytes = double(end - begin);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["bare_ms"] = 1000.0 * bareSeconds / double(state.iterations());
    state.counters["x_bare"] = bareSeconds > 0.0 ? importSeconds / bareSeconds : 0.0;
    state.counters["file_MB"] = bytes / (1024.0 * 1024.0);
    // The text is held in memory too, so the peak counts it once beside the model.
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

} // namespace bench
} // namespace quillmere
