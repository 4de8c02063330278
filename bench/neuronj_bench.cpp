// NeuronJ import of many tracings: each tracing's start looks for the nearest point of
// the other tracings. Spread: 2,000 and 20,000 short tracings on an image that grows
// with them, many joining others.
// Crowded: 20,000 tracings that start together and pass through one place, the shape
// that made the search scan every tracing for every start.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/NeuronJ.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

using namespace quillmere;

namespace {

std::string tracingsText(int64_t count, bool crowded)
{
    std::string text = "// NeuronJ Data File - DO NOT CHANGE\n";
    std::mt19937 random(99);
    // The image grows with the number of tracings, so the tracings stay as dense.
    const int side = int(std::sqrt(double(count) * 800.0));
    for (int64_t t = 0; t < count; ++t) {
        text += "// Tracing N" + std::to_string(t) + "\n// Segment 1 of Tracing N" + std::to_string(t) + "\n";
        int x = crowded ? 0 : int(random() % uint32_t(side));
        int y = crowded ? 0 : int(random() % uint32_t(side));
        for (int i = 0; i < 12; ++i) {
            text += std::to_string(x) + "\n" + std::to_string(y) + "\n";
            x += crowded ? 0 : int(random() % 5) - 2;
            y += crowded ? 3 : int(random() % 5);
        }
    }
    return text;
}

void NeuronJImport(benchmark::State& state, bool crowded)
{
    const std::string text = tracingsText(state.range(0), crowded);
    ImportOptions options;
    for (auto _ : state) {
        MorphologyData model;
        InputMem input(text.data(), int32_t(text.size()), false);
        if (!importNeuronJ(input, model, &options))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(model.m_dendrites.size());
    }
    state.SetComplexityN(state.range(0));
}

void NeuronJSpread(benchmark::State& state)
{
    NeuronJImport(state, false);
}

void NeuronJCrowded(benchmark::State& state)
{
    NeuronJImport(state, true);
}

} // namespace

BENCHMARK(NeuronJSpread)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(NeuronJCrowded)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
