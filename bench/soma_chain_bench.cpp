// Exports of a soma chain of N samples with a two-sample dendrite on each: the writers
// that hang each tree on a soma sample (the one its file named, or the one nearest its
// start) and the export check of the ways NEURON draws from the soma must stay linear in
// the soma's samples. The cell is read from an SWC file, so each tree names its soma
// sample and the soma keeps its links; "nearest:1" drops both, as a file that says
// nothing of them is read, and the writers look for the nearest soma sample instead.
// "x_5000" is the processor time per soma sample (the fastest export's) over that of the
// same export of the chain of 5,000 samples, run in the same iterations: 1 for a linear
// export. Processor time moves far less than wall time on a shared machine.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace quillmere;

namespace {

// The soma samples 1 µm apart along x, each with a dendrite of two samples going up.
std::string somaChainSWC(int64_t somaSamples)
{
    std::string text = "# a soma chain with a dendrite on each sample\n";
    char line[160];
    for (int64_t i = 0; i < somaSamples; ++i) {
        const int size = std::snprintf(line, sizeof(line), "%lld 1 %lld 0 0 1 %lld\n", (long long)(i + 1), (long long)i,
                                       (long long)(i == 0 ? -1 : i));
        text.append(line, size_t(size));
    }
    int64_t number = somaSamples;
    for (int64_t i = 0; i < somaSamples; ++i) {
        const int size = std::snprintf(line, sizeof(line), "%lld 3 %lld 3 0 0.5 %lld\n%lld 3 %lld 6 0 0.5 %lld\n",
                                       (long long)(number + 1), (long long)i, (long long)(i + 1),
                                       (long long)(number + 2), (long long)i, (long long)(number + 1));
        text.append(line, size_t(size));
        number += 2;
    }
    return text;
}

const MorphologyData* chainOf(int64_t somaSamples, bool nearest)
{
    static std::map<std::pair<int64_t, bool>, MorphologyData> chains;
    const auto key = std::make_pair(somaSamples, nearest);
    auto found = chains.find(key);
    if (found != chains.end())
        return &found->second;
    const std::string text = somaChainSWC(somaSamples);
    MorphologyData model;
    InputMem input(text.data(), int32_t(text.size()), false);
    ImportOptions options;
    if (!importBuiltInFormat(FormatSWC, input, model, &options) || model.m_somas.empty() ||
        model.m_dendrites.size() != size_t(somaSamples))
        return nullptr;
    if (nearest) {
        model.m_somas.front().m_parents.clear();
        for (Tree& tree : model.m_dendrites)
            tree.m_nSomaSample = -1;
    }
    return &chains.emplace(key, std::move(model)).first->second;
}

// One block for every export, touched once, so that no export pays for first touches.
OutputMem& output()
{
    constexpr int32_t capacity = int32_t(256) << 20;
    static std::vector<char> block(size_t(capacity), 1);
    static OutputMem stream(block.data(), capacity);
    stream.m_pCurrent = stream.m_pStart;
    stream.m_bFailed = false;
    return stream;
}

struct ExportTime {
    double seconds = -1.0; // negative where the export failed
    double processorSeconds = 0.0;
};

ExportTime timeExport(int32_t format, const MorphologyData& model)
{
    OutputMem& stream = output();
    ExportOptions options;
    const double processorStart = bench::threadProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool written = exportBuiltInFormat(format, stream, model, &options) && !stream.m_bFailed;
    ExportTime time;
    time.seconds = written ? bench::secondsSince(start) : -1.0;
    time.processorSeconds = bench::threadProcessorSeconds() - processorStart;
    benchmark::DoNotOptimize(stream.m_pCurrent);
    return time;
}

void BM_SomaChainExport(benchmark::State& state)
{
    const bench::SilencedMessages silenced;
    const int32_t format = int32_t(state.range(0));
    const bool nearest = state.range(1) != 0;
    const int64_t somaSamples = state.range(2);
    const MorphologyData* model = chainOf(somaSamples, nearest);
    const MorphologyData* small = chainOf(5000, nearest);
    if (model == nullptr || small == nullptr) {
        state.SkipWithError("the chain was not read");
        return;
    }
    // As many soma samples of the small chain as of this one after each export, so
    // that both meet the same machine load.
    std::vector<double> times;
    std::vector<double> processorTimes;
    std::vector<double> smallProcessorTimes;
    for (auto _ : state) {
        const ExportTime time = timeExport(format, *model);
        if (time.seconds < 0.0) {
            state.SkipWithError("export failed");
            return;
        }
        times.push_back(time.seconds);
        processorTimes.push_back(time.processorSeconds);
        state.SetIterationTime(time.seconds);
        for (int64_t done = 0; done < somaSamples; done += 5000)
            smallProcessorTimes.push_back(timeExport(format, *small).processorSeconds);
    }
    const double perSample = bench::fastest(processorTimes) / double(somaSamples);
    const double smallPerSample = bench::fastest(smallProcessorTimes) / 5000.0;
    state.SetLabel(std::string(getBuiltInFormatName(format).toString().c_str()) + (nearest ? ", nearest" : ", named"));
    state.counters["fastest_ms"] = 1e3 * bench::fastest(times);
    state.counters["cpu_ns_per_soma_sample"] = 1e9 * perSample;
    state.counters["x_5000"] = smallPerSample > 0.0 ? perSample / smallPerSample : 0.0;
}

} // namespace

BENCHMARK(BM_SomaChainExport)
    ->ArgNames({"format", "nearest", "soma"})
    ->ArgsProduct({{FormatGenesis, FormatNeurolucidaASC, FormatNeurolucidaASCClassic, FormatNeurolucidaDATClassic,
                    FormatNeuroML, FormatEutectics, FormatNeuronHOC, FormatPSICS, FormatSWC},
                   {0, 1},
                   {5000, 20000, 100000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
