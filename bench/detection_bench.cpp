// Detection by content over large crafted inputs no real file looks like: each must be
// refused (or detected) well under a second, however large. "DetectFormat" is what the
// viewer runs over a file read into memory; "EveryContentTest" runs each of the 29
// content tests over the whole input, as a caller of one test may, to show that every
// test bounds itself; "DetectFile" detects a file on disk by name, reading it through
// an Input; "CorpusFiles" detects every file of the shared corpus. The label names the
// detected format, or "refused".

#include "BenchSupport.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

constexpr size_t megabyte = size_t(1) << 20;

std::string repeated(const std::string& piece, size_t length)
{
    std::string text;
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    return text;
}

// Bytes as a generator of pseudo-random numbers gives them: binary data of no pattern.
std::string randomBytes(size_t length)
{
    std::string bytes(length, '\0');
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = char(state >> 56);
    }
    return bytes;
}

// The crafted inputs, made once: zero bytes, blank lines, one line without an end,
// comment lines, an XML document of small elements just inside the window, binary data
// (random bytes, 32-bit floats of 1.0, small 32-bit integers) and an SWC file padded
// with zero bytes, as a crashed write leaves it.
const std::string& craftedInput(int64_t which)
{
    static const std::string inputs[] = {
        std::string(100 * megabyte, '\0'),
        std::string(100 * megabyte, '\n'),
        std::string(200 * megabyte, '7'),
        repeated("//\n", 100 * megabyte),
        repeated("#\n", 100 * megabyte),
        "<mbf>" + repeated("<a/>", size_t(contentWindowBytes) - 16) + "</mbf>",
        randomBytes(100 * megabyte),
        repeated(std::string("\0\0\x80\x3f", 4), 100 * megabyte),
        repeated(std::string("\x05\0\0\0", 4), 100 * megabyte),
        "1 1 0 0 0 5 -1\n2 3 10 0 0 1 1\n3 3 20 0 0 1 2\n" + std::string(100 * megabyte, '\0'),
    };
    return inputs[which];
}

const char* const craftedNames[] = {"100 MB of zero bytes",      "100 MB of blank lines",
                                    "200 MB line without end",   "100 MB of // comment lines",
                                    "100 MB of # comment lines", "4 MB XML of a million elements",
                                    "100 MB of random bytes",    "100 MB of float 1.0",
                                    "100 MB of int32 5",         "SWC and 100 MB of zero bytes"};
constexpr int64_t craftedCount = sizeof craftedNames / sizeof craftedNames[0];

std::string detectedName(int32_t format)
{
    return format < 0 ? std::string("refused") : std::string(getBuiltInFormatName(format).toString().c_str());
}

void DetectFormat(benchmark::State& state)
{
    const std::string& input = craftedInput(state.range(0));
    int32_t format = -1;
    for (auto _ : state) {
        format = detectFormat(input.data(), input.size());
        benchmark::DoNotOptimize(format);
    }
    state.SetLabel(std::string(craftedNames[state.range(0)]) + ": " + detectedName(format));
}

void EveryContentTest(benchmark::State& state)
{
    const std::string& input = craftedInput(state.range(0));
    int32_t claims = 0;
    for (auto _ : state) {
        claims = 0;
        InputMem memory(input.data(), int32_t(input.size()), false);
        ValidationOptions options;
        for (int32_t index = 0; index < builtInFormatCount; ++index) {
            memory.Seek(0, 0);
            if (validateBuiltInFormat(index, memory, &options) == formatRecognised)
                ++claims;
        }
        benchmark::DoNotOptimize(claims);
    }
    state.SetLabel(std::string(craftedNames[state.range(0)]) + ": " + std::to_string(claims) + " claims");
}

void DetectFile(benchmark::State& state)
{
    const std::string path = bench::makeSparseFile("quillmere_detection_bench");
    if (path.empty()) {
        state.SkipWithError("the sparse file cannot be made");
        return;
    }
    int32_t format = -1;
    for (auto _ : state) {
        std::unique_ptr<Input> input(Input::open(path.c_str()));
        format = input ? detectFormatOfInput(*input) : -1;
        benchmark::DoNotOptimize(format);
    }
    std::remove(path.c_str());
    state.SetLabel("sparse file of 2 GiB - 1 bytes: " + detectedName(format));
}

// Every file of the shared corpus, held in memory: what detection of real files costs.
void CorpusFiles(benchmark::State& state)
{
    std::vector<std::string> files;
    const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus";
    if (DIR* top = ::opendir(corpus.c_str())) {
        while (const dirent* folder = ::readdir(top)) {
            const std::string path = corpus + "/" + folder->d_name;
            DIR* inner = folder->d_name[0] == '.' ? nullptr : ::opendir(path.c_str());
            while (const dirent* file = inner ? ::readdir(inner) : nullptr) {
                std::ifstream stream(path + "/" + file->d_name, std::ios::binary);
                if (file->d_name[0] != '.' && stream)
                    files.emplace_back(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
            }
            if (inner)
                ::closedir(inner);
        }
        ::closedir(top);
    }
    if (files.empty()) {
        state.SkipWithError("no corpus beside the project");
        return;
    }
    int32_t detected = 0;
    for (auto _ : state) {
        detected = 0;
        for (const std::string& file : files)
            detected += detectFormat(file.data(), file.size()) >= 0 ? 1 : 0;
        benchmark::DoNotOptimize(detected);
    }
    state.SetLabel(std::to_string(files.size()) + " files, " + std::to_string(detected) + " detected");
}

} // namespace

BENCHMARK(DetectFormat)->DenseRange(0, craftedCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(EveryContentTest)->DenseRange(0, craftedCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(DetectFile)->Unit(benchmark::kMillisecond);
BENCHMARK(CorpusFiles)->Unit(benchmark::kMillisecond);
