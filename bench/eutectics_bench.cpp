// Eutectics import of generated point lists of deeply nested branch points: a run of n
// branch points, then for each of them a second child of one point that ends at once,
// so every ending climbs back to the next branch point still waiting for its second
// child. Each full branch point is climbed past at most once, so time per point stays
// flat.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/Eutectics.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace quillmere;

namespace {

std::string generateEutectics(int64_t branchPoints)
{
    std::string text = "No. points      0\nNo. trees       1\nText  generated\n\n"
                       " Point  Type  Tag      X       Y       Z  Thick   Name    Attachment\n\n";
    char line[128];
    int64_t number = 0;
    auto point = [&](const char* code, double x, double y, const char* name) {
        int size = std::snprintf(line, sizeof(line), "%6lld%5s    0%8.1f%8.1f%8.1f%6.1f  %s\n",
                                 (long long)(++number % 1000000), code, x, y, 0.0, 1.0, name);
        text.append(line, size_t(size));
    };
    point("MTO", 0, 0, "d1");
    for (int64_t i = 0; i < branchPoints; ++i)
        point(" BP", double(i % 1000), double(i / 1000), "");
    point(" NE", 0, -1, "");
    for (int64_t i = 0; i < branchPoints; ++i)
        point(" NE", double(i % 1000), 1.0 + double(i / 1000), "");
    return text;
}

void BM_EutecticsDeepEndings(benchmark::State& state)
{
    static std::map<int64_t, std::string> files;
    const int64_t branchPoints = state.range(0);
    auto found = files.find(branchPoints);
    if (found == files.end())
        found = files.emplace(branchPoints, generateEutectics(branchPoints)).first;
    const std::string& text = found->second;
    ImportOptions options;
    for (auto _ : state) {
        MorphologyData model;
        InputMem input(text.data(), int32_t(text.size()), false);
        if (!importEutectics(input, model, &options))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(model.m_dendrites.size());
    }
    state.counters["time/point"] = benchmark::Counter(double(2 * branchPoints) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_EutecticsDeepEndings)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
