// The three XML formats against SWC on one synthetic neuron (224,000 samples in 8
// trees, as the speed measurements of the formats use): each reader's time per sample
// over the SWC reader's ("x_swc", measured in the same iteration, one right after the
// other), and each writer's time over its own reader's ("x_reader"). A last benchmark
// takes a neuron of branch order 1,000 through Neurolucida XML and back. Inputs are
// generated when the benchmark runs.

#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/NeuroML.h"
#include "formats/NeurolucidaXML.h"
#include "formats/PSICS.h"
#include "formats/SWC.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

// Gathers what a writer writes.
class StringOutput : public Output {
public:
    // Appends each block to m_text and adds the same count to m_nByteCount, so the count the
    // writer keeps always equals the length of the gathered text.
    void write(const void* data, int32_t count) override
    {
        m_text.append(static_cast<const char*>(data), size_t(count));
        m_nByteCount += count;
    }
    // Nothing is held back between writes, so a flush has nothing to push out.
    void flush() override {}
    String getName() override { return String("memory"); }

    // The writer's whole output, returned by exported once the writer is done.
    std::string m_text;
};

// Adds data after the parent's current last child, or as its first child when it has none, so
// children keep the order of the calls; parent must not be null.
Branch* appendChild(Branch* parent, const BranchData& data)
{
    Branch* last = parent->lastChild();
    return last ? insertNextSibling(last, data) : insertFirstChild(parent, data);
}

// A three-sample soma and trees of random walks, each branch 5 to 40 samples ending
// in a fork or a tip, until the neuron holds the given number of samples.
MorphologyData syntheticNeuron(int64_t samples, int32_t trees)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_samples = {Sample{-5, 0, 0, 10}, Sample{0, 0, 0, 10}, Sample{5, 0, 0, 10}};
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    std::uniform_int_distribution<int> runLength(5, 40);
    // Samples are split evenly over the trees and any remainder is dropped: 224,000 over 8 gives
    // 28,000 per tree, the root's first sample counting as one.
    const int64_t perTree = samples / trees;
    for (int32_t t = 0; t < trees; ++t) {
        // Every fourth tree is an axon, so neuron()'s 8 trees are 6 dendrites (t = 0, 1, 2, 4, 5,
        // 6) and 2 axons (t = 3, 7).
        Tree& tree = t % 4 == 3 ? *model.addAxon() : *model.addDendrite();
        const float angle = float(t) * 0.785f;
        BranchData rootData;
        rootData.m_samples.push_back(Sample{5.0f * std::cos(angle), 5.0f * std::sin(angle), 0, 2});
        Branch* root = tree.setRoot(rootData);
        std::vector<Branch*> tips{root};
        int64_t written = 1;
        while (written < perTree) {
            // Once the 256-tip cap has stopped forking and every waiting tip has grown, growth
            // goes back to the root and lengthens its run.
            if (tips.empty())
                tips.push_back(root);
            // A random tip grows next, so that branch orders stay those of traced cells.
            std::swap(tips[std::uniform_int_distribution<size_t>(0, tips.size() - 1)(random)], tips.back());
            Branch* branch = tips.back();
            tips.pop_back();
            std::vector<Sample>& run = branch->m_samples;
            // Each run goes on from the branch's last sample; for a child that is the copy of its
            // parent's end, so the walk carries on from the fork.
            Sample at = run.back();
            // written counts across branches, so a run can stop short once the tree is full.
            // Diameters shrink 2% a sample down to 0.2: from 2 that takes about 114 samples.
            for (int i = runLength(random); i > 0 && written < perTree; --i, ++written) {
                at.x += step(random) + 0.3f * std::cos(angle);
                at.y += step(random) + 0.3f * std::sin(angle);
                at.z += step(random) * 0.5f;
                at.diameter = std::max(0.2f, at.diameter * 0.98f);
                run.push_back(at);
            }
            // Both children start with the same copied sample, which written does not count, so
            // sampleCount reports more than 224,000 samples.
            if (tips.size() < 256) {
                BranchData child;
                child.m_samples.push_back(run.back());
                tips.push_back(appendChild(branch, child));
                tips.push_back(appendChild(branch, child));
            }
        }
    }
    return model;
}

const MorphologyData& neuron()
{
    // Built once, on first use, and shared by every benchmark, so generating it is never part of a
    // timing.
    static const MorphologyData model = syntheticNeuron(224000, 8);
    return model;
}

int64_t sampleCount(const MorphologyData& model)
{
    int64_t count = 0;
    // Only dendrite and axon samples are counted; the soma's three samples are left out.
    for (const std::list<Tree>* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees)
            forEachBranch(tree.m_pRoot, [&count](const Branch& branch) { count += int64_t(branch.m_samples.size()); });
    }
    return count;
}

// Pairs a reader and a writer; index 0 (SWC) is what the other readers are compared with, and
// index 3 (Neurolucida XML) is used for the deep round trip.
struct Format {
    const char* name;
    bool (*import)(Input&, MorphologyData&, const ImportOptions*);
    bool (*exporter)(Output&, const MorphologyData&, const ExportOptions*);
};

const Format formats[] = {
    {"SWC", importSWC, exportSWC},
    {"NeuroML", importNeuroML, exportNeuroML},
    {"PSICS", importPSICS, exportPSICS},
    {"NeurolucidaXML", importNeurolucidaXML, exportNeurolucidaXML},
};

// The text is returned whatever the writer returns, so a failed export shows up only when an
// import of that text fails.
std::string exported(const Format& format, const MorphologyData& model)
{
    StringOutput output;
    ExportOptions options;
    format.exporter(output, model, &options);
    return output.m_text;
}

// Seconds of one import of the text; negative when it failed.
double importSeconds(const Format& format, const std::string& text)
{
    // The model is built before the clock starts and freed after it stops, so only the reader call
    // itself is timed.
    MorphologyData model;
    InputMem input(text.data(), int32_t(text.size()), false);
    ImportOptions options;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = format.import(input, model, &options);
    const double seconds = bench::secondsSince(start);
    return ok ? seconds : -1.0;
}

void BM_ImportAgainstSWC(benchmark::State& state)
{
    // With range 0 the SWC reader is measured against itself, so its x_swc should come out near 1.
    const Format& format = formats[state.range(0)];
    const std::string swc = exported(formats[0], neuron());
    const std::string text = exported(format, neuron());
    const double samples = double(sampleCount(neuron()));
    double formatTotal = 0.0;
    double swcTotal = 0.0;
    for (auto _ : state) {
        // SWC is read first and the format straight after, so both meet the same load. Only the
        // format's time is the iteration time.
        const double swcSeconds = importSeconds(formats[0], swc);
        const double seconds = importSeconds(format, text);
        if (seconds < 0.0 || swcSeconds < 0.0)
            state.SkipWithError("import failed");
        state.SetIterationTime(seconds);
        formatTotal += seconds;
        swcTotal += swcSeconds;
    }
    // Mean seconds per iteration over the sample count. For example, 0.05 s over 230,000 samples
    // gives about 217 ns a sample.
    state.counters["ns/sample"] = 1e9 * formatTotal / double(state.iterations()) / samples;
    state.counters["x_swc"] = swcTotal > 0.0 ? formatTotal / swcTotal : 0.0;
    state.counters["file_MB"] = double(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImportAgainstSWC)
    ->ArgName("format")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", bench::fastest);

void BM_ExportAgainstReader(benchmark::State& state)
{
    const Format& format = formats[state.range(0)];
    const std::string text = exported(format, neuron());
    const double samples = double(sampleCount(neuron()));
    double exportTotal = 0.0;
    double importTotal = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Only the export is timed. The untimed import afterwards reads the text written before
        // the loop, so x_reader compares writer with reader under the same load.
        const std::string written = exported(format, neuron());
        const double seconds = bench::secondsSince(start);
        benchmark::DoNotOptimize(written.data());
        importTotal += importSeconds(format, text);
        state.SetIterationTime(seconds);
        exportTotal += seconds;
    }
    state.counters["ns/sample"] = 1e9 * exportTotal / double(state.iterations()) / samples;
    state.counters["x_reader"] = importTotal > 0.0 ? exportTotal / importTotal : 0.0;
}
BENCHMARK(BM_ExportAgainstReader)
    ->ArgName("format")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", bench::fastest);

// Every branch forks, one child going on: branch order 1,000, written and read back.
void BM_NeurolucidaXMLDeepRoundTrip(benchmark::State& state)
{
    const int32_t levels = int32_t(state.range(0));
    MorphologyData model;
    Branch* branch = model.addDendrite()->setRoot(BranchData{});
    // Each level adds a child that carries the chain and a side tip, giving 2 + 4 × 1,000 = 4,002
    // samples.
    branch->m_samples = {Sample{0, 0, 0, 1}, Sample{1, 0, 0, 1}};
    for (int32_t level = 1; level <= levels; ++level) {
        const float x = float(level);
        BranchData next;
        next.m_samples = {Sample{x, 0, 0, 1}, Sample{x + 1, 0, 0, 1}};
        BranchData side;
        side.m_samples = {Sample{x, 0, 0, 1}, Sample{x, 1, 0, 1}};
        Branch* parent = branch;
        // branch moves to the continuing child, so the next level hangs below it and the depth
        // grows by one each time.
        branch = appendChild(parent, next);
        appendChild(parent, side);
    }
    const Format& format = formats[3];
    for (auto _ : state) {
        const std::string text = exported(format, model);
        MorphologyData back;
        InputMem input(text.data(), int32_t(text.size()), false);
        ImportOptions options;
        // The text read back must keep both the depth and the sample count of the model that was
        // written out.
        if (!format.import(input, back, &options) || back.deepestBranchLevel() != levels ||
            sampleCount(back) != sampleCount(model))
            state.SkipWithError("the neuron did not come back whole");
    }
    state.counters["branch_order"] = double(levels);
}
BENCHMARK(BM_NeurolucidaXMLDeepRoundTrip)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
