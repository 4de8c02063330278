// A small valid SWC file followed by a long run of padding, read as the viewer reads a
// file held in memory (detection by content, then the import): NUL bytes, CR, LF, CR LF
// or blank lines after the text must all cost about what the bare head does, whatever
// their length, since none of them is text to parse.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using namespace quillmere;

namespace {

enum Padding { NoPadding, Nul, Cr, Lf, CrLf, BlankLines };

const char* const head = "# a soma and one dendrite\n1 1 0 0 0 5 -1\n2 3 10 0 0 1 1\n3 3 20 0 0 1 2\n";

std::string paddedFile(Padding padding, size_t megabytes)
{
    std::string text = head;
    if (padding == NoPadding)
        return text;
    const std::string units[] = {"", std::string(1, '\0'), "\r", "\n", "\r\n", " \t\n"};
    const std::string& unit = units[padding];
    const size_t size = text.size() + (megabytes << 20);
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    return text;
}

void BM_PaddedSWC(benchmark::State& state)
{
    const std::string text = paddedFile(Padding(state.range(0)), size_t(state.range(1)));
    const bench::SilencedMessages silenced;
    ImportOptions options;
    for (auto _ : state) {
        MorphologyData model;
        const int32_t format = detectFormat(text.data(), text.size());
        InputMem input(text.data(), int32_t(text.size()), false);
        if (format != FormatSWC || !importBuiltInFormat(format, input, model, &options) ||
            model.m_dendrites.size() != 1) {
            state.SkipWithError("the padded file did not read as its head");
            break;
        }
        benchmark::DoNotOptimize(model.m_dendrites.front().m_pRoot);
    }
    state.counters["file_MB"] = double(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PaddedSWC)
    ->ArgNames({"padding", "MiB"})
    ->Args({NoPadding, 0})
    ->ArgsProduct({{Nul, Cr, Lf, CrLf, BlankLines}, {64, 256}})
    ->Unit(benchmark::kMillisecond);

} // namespace
