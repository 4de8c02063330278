// SWC import speed over generated neurons of 1, 10 and 100 MB, the cost of running all
// content tests over a 100 MB SWC, and statistics with warnings of a 1,000,000-sample
// neuron. Inputs are generated when the benchmark runs.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/model/Statistics.h"
#include "core/options/Options.h"
#include "formats/SWC.h"
#include "registry/FormatTable.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

struct GeneratedNeuron {
    std::string text;
    int64_t samples = 0;
};

// A realistic tracing: a three-sample soma, then trees written depth first, each branch
// a random walk of 5 to 40 samples ending in a fork or a tip; about 40 bytes a line.
GeneratedNeuron generateSWC(size_t targetBytes, int64_t maxSamples = INT64_MAX)
{
    GeneratedNeuron neuron;
    std::string& text = neuron.text;
    text.reserve(targetBytes + 4096);
    text += "# generated neuron for benchmarks\n";
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    std::uniform_int_distribution<int> branchLength(5, 40);
    std::uniform_int_distribution<int> fork(0, 99);
    char line[128];
    int64_t number = 0;
    auto writeLine = [&](int type, float x, float y, float z, float radius, int64_t parent) {
        ++number;
        int length = std::snprintf(line, sizeof(line), "%lld %d %.3f %.3f %.3f %.3f %lld\n", (long long)number, type,
                                   double(x), double(y), double(z), double(radius), (long long)parent);
        text.append(line, size_t(length));
        return number;
    };
    writeLine(1, 0, 0, 0, 5, -1);
    writeLine(1, 0, 2, 0, 5, 1);
    writeLine(1, 0, -2, 0, 5, 1);

    struct Start {
        int64_t parent;
        float x, y, z, radius;
        int type;
    };
    std::vector<Start> pending;
    int tree = 0;
    while (text.size() < targetBytes && number < maxSamples) {
        if (pending.empty()) {
            int type = tree % 5 == 0 ? 2 : (tree % 5 == 1 ? 4 : 3);
            float angle = float(tree) * 0.7f;
            pending.push_back({1, 5.0f * std::cos(angle), 5.0f * std::sin(angle), 0.0f, 1.5f, type});
            ++tree;
        }
        Start start = pending.back();
        pending.pop_back();
        float x = start.x, y = start.y, z = start.z, radius = start.radius;
        int64_t parent = start.parent;
        int count = branchLength(random);
        for (int i = 0; i < count && text.size() < targetBytes && number < maxSamples; ++i) {
            x += step(random) + 0.5f;
            y += step(random);
            z += step(random) * 0.5f;
            radius = radius > 0.15f ? radius * 0.995f : radius;
            parent = writeLine(start.type, x, y, z, radius, parent);
        }
        // Forks until the tree is deep enough, tips after that. Children are thinner, but
        // no thinner than a branch tapers to: the tree goes on for as long as the text
        // does, and without that floor its radii reached 0.000 a few hundred forks deep,
        // so that nearly every sample of a large neuron was a zero-diameter warning.
        if (fork(random) < 55 && pending.size() < 64) {
            const float childRadius = std::max(radius * 0.8f, 0.15f);
            pending.push_back({parent, x, y, z, childRadius, start.type});
            pending.push_back({parent, x, y, z, childRadius, start.type});
        }
    }
    neuron.samples = number;
    return neuron;
}

// A one-sample soma and the given number of trees of two samples each, every tree
// starting at the soma: what some tracing tools write for a cloud of short fragments.
GeneratedNeuron generateManyTreesSWC(int64_t trees)
{
    GeneratedNeuron neuron;
    std::string& text = neuron.text;
    text.reserve(size_t(trees) * 80 + 64);
    text += "1 1 0.000 0.000 0.000 5.000 -1\n";
    char line[128];
    int64_t number = 1;
    for (int64_t tree = 0; tree < trees; ++tree) {
        const double x = double(tree % 1000) * 0.5, y = double(tree / 1000) * 0.5;
        int length = std::snprintf(line, sizeof(line), "%lld 3 %.3f %.3f 1.000 0.500 1\n%lld 3 %.3f %.3f 2.000 0.500 %lld\n",
                                   (long long)(number + 1), x, y, (long long)(number + 2), x, y,
                                   (long long)(number + 1));
        text.append(line, size_t(length));
        number += 2;
    }
    neuron.samples = number;
    return neuron;
}

// About as many two-line branches as one tree: a full binary tree of 2^levels - 1
// branches on the soma, written depth first, each branch two samples after its copy of
// the parent's end. What a tree
// of the fragments above is measured against when only branching sets them apart.
GeneratedNeuron generateManyBranchesSWC(int levels)
{
    GeneratedNeuron neuron;
    std::string& text = neuron.text;
    text.reserve((size_t(1) << levels) * 80 + 64);
    text += "1 1 0.000 0.000 0.000 5.000 -1\n";
    char line[128];
    int64_t number = 1;
    struct Pending {
        int64_t parent;
        float x, y;
        int level;
    };
    std::vector<Pending> pending{{1, 0.0f, 0.0f, 1}};
    for (int64_t branch = 0; !pending.empty(); ++branch) {
        const Pending start = pending.back();
        pending.pop_back();
        const float x = start.x + 1.0f, y = start.y + (branch % 2 == 0 ? 0.5f : -0.5f);
        int length = std::snprintf(line, sizeof(line), "%lld 3 %.3f %.3f 1.000 0.500 %lld\n%lld 3 %.3f %.3f 2.000 0.500 %lld\n",
                                   (long long)(number + 1), double(x), double(y), (long long)start.parent,
                                   (long long)(number + 2), double(x), double(y), (long long)(number + 1));
        text.append(line, size_t(length));
        number += 2;
        if (start.level < levels) {
            pending.push_back({number, x, y + 1.0f, start.level + 1});
            pending.push_back({number, x, y - 1.0f, start.level + 1});
        }
    }
    neuron.samples = number;
    return neuron;
}

const GeneratedNeuron& neuronOfMegabytes(int megabytes)
{
    static std::map<int, GeneratedNeuron> cache;
    auto found = cache.find(megabytes);
    if (found == cache.end())
        found = cache.emplace(megabytes, generateSWC(size_t(megabytes) << 20)).first;
    return found->second;
}

using bench::fastest;

// Content test and import of a file held in memory, against the bare pass over it.
void BM_SWCImport(benchmark::State& state)
{
    const GeneratedNeuron& neuron = neuronOfMegabytes(int(state.range(0)));
    ImportOptions options;
    const char* begin = neuron.text.data();
    const char* end = begin + neuron.text.size();
    bench::importAgainstBarePass(state, begin, end, [&](MorphologyData& model) {
        if (detectFormat(begin, neuron.text.size()) != FormatSWC)
            return false;
        InputMem input(begin, int32_t(neuron.text.size()), false);
        return importSWC(input, model, &options);
    });
    state.counters["samples/s"] =
        benchmark::Counter(double(neuron.samples) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SWCImport)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// The writer over the model of the same file: bytes written per second.
void BM_SWCExport(benchmark::State& state)
{
    const GeneratedNeuron& neuron = neuronOfMegabytes(int(state.range(0)));
    MorphologyData model;
    {
        InputMem input(neuron.text.data(), int32_t(neuron.text.size()), false);
        ImportOptions options;
        importSWC(input, model, &options);
    }
    std::vector<char> buffer(neuron.text.size() * 2 + (1 << 20));
    ExportOptions options;
    int64_t written = 0;
    for (auto _ : state) {
        OutputMem output(buffer.data(), int32_t(buffer.size()));
        if (!exportSWC(output, model, &options))
            state.SkipWithError("export failed");
        written = output.m_pCurrent - output.m_pStart;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * written);
}

BENCHMARK(BM_SWCExport)->Arg(100)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// All 29 content tests with a rewind after each, as import by content runs them.
void BM_AllContentTests(benchmark::State& state)
{
    const GeneratedNeuron& neuron = neuronOfMegabytes(int(state.range(0)));
    for (auto _ : state) {
        int32_t format = detectFormat(neuron.text.data(), neuron.text.size());
        benchmark::DoNotOptimize(format);
        if (format != FormatSWC)
            state.SkipWithError("not recognised as SWC");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(neuron.text.size()));
}
BENCHMARK(BM_AllContentTests)->Arg(100)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// Statistics and warnings of neurons of about 10,000, 100,000 and 1,000,000 samples:
// the time per sample stays flat when the walk is linear.
void BM_StatisticsAndWarnings(benchmark::State& state)
{
    const int64_t wantedSamples = state.range(0);
    const GeneratedNeuron neuron = generateSWC(size_t(wantedSamples) * 40);
    MorphologyData model;
    InputMem input(neuron.text.data(), int32_t(neuron.text.size()), false);
    ImportOptions options;
    importSWC(input, model, &options);
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    for (auto _ : state) {
        computeStatistics(model, statistics, warnings);
        benchmark::DoNotOptimize(statistics.m_treeTotals.m_fLength);
    }
    state.counters["samples"] = double(neuron.samples);
    // Seconds per sample (printed with an SI prefix, e.g. 20n).
    state.counters["time/sample"] = benchmark::Counter(double(neuron.samples) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StatisticsAndWarnings)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// What a file of many small trees costs against an ordinary neuron of as many samples
// (the generated tracing above, branches of 5 to 40 samples on a few trees): content
// tests and import, then statistics with warnings, of each, one right after the other in
// every iteration so that both meet the same machine load. Each model is freed and the
// heap trimmed outside the timing, so that neither reads through the other's leftovers.
// The iteration time is the many trees' import; "x_ordinary" is the many trees' import
// time over the ordinary neuron's, "x_ordinary_stats" the same for the statistics, and
// "x_branches" the many trees' import over that of one tree of as many two-sample
// branches (what a tree costs against a branch). The "_cpu" figures are the same in the
// thread's processor time, the kernel's page faults included, which other work on the
// machine disturbs far less.
void BM_ManyTreesAgainstOrdinary(benchmark::State& state)
{
    const GeneratedNeuron trees = generateManyTreesSWC(int64_t(1) << state.range(0));
    const GeneratedNeuron ordinary = generateSWC(SIZE_MAX, trees.samples);
    const GeneratedNeuron branches = generateManyBranchesSWC(int(state.range(0)));
    auto importAndMeasure = [](const GeneratedNeuron& neuron, double& importSeconds, double& importCpuSeconds,
                               double& statisticsSeconds) {
        bool imported = false;
        {
            MorphologyData model;
            auto start = std::chrono::steady_clock::now();
            const double cpuStart = bench::threadProcessorSeconds();
            ImportOptions options;
            InputMem input(neuron.text.data(), int32_t(neuron.text.size()), false);
            imported = detectFormat(neuron.text.data(), neuron.text.size()) == FormatSWC &&
                       importSWC(input, model, &options);
            importSeconds += bench::secondsSince(start);
            importCpuSeconds += bench::threadProcessorSeconds() - cpuStart;
            MorphologyStatistics statistics;
            std::vector<MorphologyWarning> warnings;
            start = std::chrono::steady_clock::now();
            computeStatistics(model, statistics, warnings);
            benchmark::DoNotOptimize(statistics.m_treeTotals.m_fLength);
            statisticsSeconds += bench::secondsSince(start);
        }
        malloc_trim(0);
        return imported;
    };
    double treesImport = 0.0, treesStatistics = 0.0, ordinaryImport = 0.0, ordinaryStatistics = 0.0;
    double branchesImport = 0.0, branchesStatistics = 0.0;
    double treesCpu = 0.0, ordinaryCpu = 0.0, branchesCpu = 0.0;
    for (auto _ : state) {
        const double before = treesImport;
        if (!importAndMeasure(ordinary, ordinaryImport, ordinaryCpu, ordinaryStatistics) ||
            !importAndMeasure(branches, branchesImport, branchesCpu, branchesStatistics) ||
            !importAndMeasure(trees, treesImport, treesCpu, treesStatistics))
            state.SkipWithError("import failed");
        state.SetIterationTime(treesImport - before);
    }
    const double iterations = double(state.iterations());
    state.counters["samples"] = double(trees.samples);
    state.counters["trees_import_ms"] = 1000.0 * treesImport / iterations;
    state.counters["trees_stats_ms"] = 1000.0 * treesStatistics / iterations;
    state.counters["ordinary_import_ms"] = 1000.0 * ordinaryImport / iterations;
    state.counters["ordinary_stats_ms"] = 1000.0 * ordinaryStatistics / iterations;
    state.counters["x_ordinary"] = treesImport / ordinaryImport;
    state.counters["x_ordinary_stats"] = treesStatistics / ordinaryStatistics;
    state.counters["branches_import_ms"] = 1000.0 * branchesImport / iterations;
    state.counters["x_branches"] = treesImport / branchesImport;
    state.counters["trees_import_cpu_ms"] = 1000.0 * treesCpu / iterations;
    state.counters["ordinary_import_cpu_ms"] = 1000.0 * ordinaryCpu / iterations;
    state.counters["x_ordinary_cpu"] = treesCpu / ordinaryCpu;
}
BENCHMARK(BM_ManyTreesAgainstOrdinary)
    ->Arg(16)
    ->Arg(18)
    ->Arg(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

} // namespace
