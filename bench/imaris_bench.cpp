// Imaris filament import over generated scenes of 10,000 and 100,000 edges: every
// edge looks up the branch holding its parent vertex, so the lookup must not grow
// with the number of edges read. The scene files are written when the benchmark runs.

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/ImarisHDF.h"
#include "support/ImarisScene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// A random tree: each vertex hangs from one of the few vertices before it, so runs of
// edges form chains with frequent forks.
std::string writeFilamentScene(int64_t edges)
{
    ImarisFilament filament;
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    filament.vertices.push_back({0, 0, 0, 1, 0});
    for (int64_t c = 1; c <= edges; ++c) {
        const int64_t back = std::min<int64_t>(c, 1 + int64_t(random() % 8 == 0 ? random() % 20 : 0));
        const uint64_t parent = uint64_t(c - back);
        const auto& p = filament.vertices[parent];
        filament.vertices.push_back({p[0] + step(random), p[1] + step(random), p[2] + step(random), 1, 0});
        filament.segments.push_back({parent, uint64_t(c)});
    }
    const std::string path = "/tmp/quillmere_imaris_bench_" + std::to_string(::getpid()) + "_" +
                             std::to_string(edges) + ".ims";
    writeImarisScene(path, {filament});
    return path;
}

void ImarisFilamentImport(benchmark::State& state)
{
    const std::string path = writeFilamentScene(state.range(0));
    ImportOptions options;
    for (auto _ : state) {
        MorphologyData model;
        if (!importImarisHDFFromFile(path.c_str(), model, &options))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(model.m_dendrites.size());
    }
    std::remove(path.c_str());
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(ImarisFilamentImport)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
