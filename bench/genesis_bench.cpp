// GENESIS import time over generated cells of 10,000, 100,000 and 1,000,000
// compartments in relative coordinates: every compartment names its parent, most by
// ".", each branch's first by name, so the reader finds compartments by name once per
// branch. Time per compartment stays flat when the import is linear.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/Genesis.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

// A soma, then branches of 5 to 40 compartments, each starting at the end of a random
// earlier branch ("d<branch>[<index>]" names).
std::string generateGenesis(int64_t compartments)
{
    std::string text = "// generated cell for benchmarks\n*relative\n*cartesian\n*asymmetric\n\n";
    text += "soma none 0 0 0 20\n";
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> step(-5.0f, 5.0f);
    std::uniform_int_distribution<int> length(5, 40);
    std::vector<std::string> branchEnds = {"soma"};
    char line[160];
    int64_t written = 0;
    for (int64_t branch = 0; written < compartments; ++branch) {
        const std::string parent = branchEnds[std::uniform_int_distribution<size_t>(0, branchEnds.size() - 1)(random)];
        const int count = length(random);
        for (int i = 0; i < count && written < compartments; ++i, ++written) {
            int size = std::snprintf(line, sizeof(line), "d%lld[%d]\t%s\t%.3f\t%.3f\t%.3f\t%.2f\n", (long long)branch,
                                     i, i == 0 ? parent.c_str() : ".", double(step(random)), double(step(random)),
                                     double(step(random)), 1.5);
            text.append(line, size_t(size));
            if (i + 1 == count || written + 1 == compartments)
                branchEnds.push_back("d" + std::to_string(branch) + "[" + std::to_string(i) + "]");
        }
    }
    return text;
}

const std::string& cellOf(int64_t compartments)
{
    static std::map<int64_t, std::string> cells;
    auto found = cells.find(compartments);
    if (found == cells.end())
        found = cells.emplace(compartments, generateGenesis(compartments)).first;
    return found->second;
}

void BM_GenesisImport(benchmark::State& state)
{
    const int64_t compartments = state.range(0);
    const std::string& text = cellOf(compartments);
    ImportOptions options;
    for (auto _ : state) {
        MorphologyData model;
        InputMem input(text.data(), int32_t(text.size()), false);
        if (!importGenesis(input, model, &options))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(model.m_dendrites.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["time/compartment"] = benchmark::Counter(double(compartments) * double(state.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_GenesisImport)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
