// Imaris filament import over generated scenes. ImarisFilamentImport reads random
// trees of 10,000 and 100,000 edges through the helper program: every edge looks up
// the branch holding its parent vertex, so the lookup must not grow with the number of
// edges read. The one-link scene of 2^20 edges (one chain) compares the roads: the
// reader in this process, the reply alone (packed by the helper, unpacked by the
// engine) and the import through the helper, which should cost no more than the first
// two together. ImarisLargestScene reads the largest scene the row caps allow, once,
// for the engine's deadline. The scene files are written when the benchmark runs.

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/ImarisHDF.h"
#include "helpers/imaris/ImarisSceneReader.h"
#include "support/ImarisScene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

using namespace quillmere;
using namespace quillmere::test;

namespace {

enum Shape { RandomTree, OneLink };

// A random tree: each vertex hangs from one of the few vertices before it, so runs of
// edges form chains with frequent forks. One link: each vertex hangs from the one
// before it.
std::string writeFilamentScene(int64_t edges, Shape shape)
{
    ImarisFilament filament;
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    filament.vertices.reserve(size_t(edges) + 1);
    filament.segments.reserve(size_t(edges));
    filament.vertices.push_back({0, 0, 0, 1, 0});
    for (int64_t c = 1; c <= edges; ++c) {
        int64_t back = 1;
        if (shape == RandomTree)
            back = std::min<int64_t>(c, 1 + int64_t(random() % 8 == 0 ? random() % 20 : 0));
        const uint64_t parent = uint64_t(c - back);
        const auto& p = filament.vertices[parent];
        filament.vertices.push_back({p[0] + step(random), p[1] + step(random), p[2] + step(random), 1, 0});
        filament.segments.push_back({parent, uint64_t(c)});
    }
    const std::string path = "/tmp/quillmere_imaris_bench_" + std::to_string(::getpid()) + "_" +
                             std::to_string(edges) + "_" + std::to_string(int(shape)) + ".ims";
    writeImarisScene(path, {filament});
    return path;
}

// Each scene is written once per run and removed at the end.
class Scenes {
public:
    ~Scenes()
    {
        for (const auto& entry : m_paths)
            std::remove(entry.second.c_str());
    }
    const std::string& get(int64_t edges, Shape shape)
    {
        std::string& path = m_paths[{edges, shape}];
        if (path.empty())
            path = writeFilamentScene(edges, shape);
        return path;
    }

private:
    std::map<std::pair<int64_t, Shape>, std::string> m_paths;
};

Scenes scenes;

void importThroughHelper(benchmark::State& state, const std::string& path)
{
    ImportOptions options;
    for (auto _ : state) {
        MorphologyData model;
        if (!importImarisHDFFromFile(path.c_str(), model, &options))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(model.m_dendrites.size());
    }
}

void ImarisFilamentImport(benchmark::State& state)
{
    importThroughHelper(state, scenes.get(state.range(0), RandomTree));
    state.SetComplexityN(state.range(0));
}

void ImarisOneLinkThroughHelper(benchmark::State& state)
{
    importThroughHelper(state, scenes.get(state.range(0), OneLink));
}

void ImarisOneLinkInProcess(benchmark::State& state)
{
    const std::string& path = scenes.get(state.range(0), OneLink);
    for (auto _ : state) {
        MorphologyData model;
        if (!readImarisScene(path.c_str(), model))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(model.m_dendrites.size());
    }
}

// The reply of the one-link scene: packed from the helper's model, unpacked into the
// caller's.
void ImarisOneLinkReply(benchmark::State& state)
{
    const std::string& path = scenes.get(state.range(0), OneLink);
    MorphologyData read;
    if (!readImarisScene(path.c_str(), read)) {
        state.SkipWithError("import failed");
        return;
    }
    for (auto _ : state) {
        const std::string packed = packImarisReply(true, {}, read);
        const std::vector<char> reply(packed.begin(), packed.end());
        MorphologyData model;
        if (!unpackImarisReply(reply, model))
            state.SkipWithError("reply failed");
        benchmark::DoNotOptimize(model.m_dendrites.size());
        state.counters["reply bytes"] = double(reply.size());
    }
}

// As many edges as the row caps allow: a dataset of at most 2^22 rows, and the
// vertices (one more than the edges) with the one time row within 2^23 rows in all.
void ImarisLargestScene(benchmark::State& state)
{
    const int64_t edges = int64_t(imarisMaximumRows);
    importThroughHelper(state, scenes.get(edges - 1, Shape(state.range(0))));
}

} // namespace

BENCHMARK(ImarisFilamentImport)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(ImarisOneLinkInProcess)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ImarisOneLinkReply)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ImarisOneLinkThroughHelper)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(ImarisLargestScene)->Arg(RandomTree)->Arg(OneLink)->Iterations(1)->Unit(benchmark::kMillisecond);
