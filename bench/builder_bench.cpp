// Building a neuron through the MorphologyBuilder the way the SWC reader does: every
// branch gets a "samplenum" id, and every new branch first looks up the branch that
// holds its parent sample. Time per sample should stay flat from 10k to 1M samples.
//
// BM_ReadSWCOrder replays the lines of an SWC file of a random binary tree numbered
// depth-first (as tracing tools write them): a sample whose number follows its
// parent's continues the current branch, any other looks its parent up, splits the
// branch there when the parent is not its last sample, and starts a child.
// BM_RandomParents hangs every new branch from a branch chosen uniformly at random,
// which defeats every cache and shows the cost of memory latency alone.

#include "core/builder/MorphologyBuilder.h"
#include "core/io/Memory.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "formats/NeurolucidaASC.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

const uint32_t samplesPerBranch = 10;

struct SwcLine {
    uint32_t number;
    int64_t parent; // -1 for a root
};

// The lines of a full binary tree of random shape with about sampleCount samples,
// samplesPerBranch per branch, numbered depth-first (first child's subtree first).
std::vector<SwcLine> makeDepthFirstLines(uint32_t sampleCount)
{
    uint32_t branchCount = sampleCount / samplesPerBranch;
    if (branchCount % 2 == 0)
        --branchCount;
    std::mt19937 random(4242);
    struct Pending {
        uint32_t size;       // branches in the subtree (odd)
        int64_t parentLast; // number of the parent branch's last sample, -1 for the root
    };
    std::vector<SwcLine> lines;
    lines.reserve(size_t(branchCount) * samplesPerBranch);
    std::vector<Pending> pending{{branchCount, -1}};
    uint32_t number = 1;
    while (!pending.empty()) {
        Pending item = pending.back();
        pending.pop_back();
        int64_t parent = item.parentLast;
        for (uint32_t k = 0; k < samplesPerBranch; ++k, ++number) {
            lines.push_back({number, parent});
            parent = number;
        }
        if (item.size > 1) {
            uint32_t rest = item.size - 1;
            uint32_t left = 1 + 2 * uint32_t(random() % (rest / 2)); // odd, 1 .. rest - 1
            pending.push_back({rest - left, parent});                 // second child, read later
            pending.push_back({left, parent});                        // first child, read next
        }
    }
    return lines;
}

template <typename Lookup>
void readLines(const std::vector<SwcLine>& lines, Lookup lookup, MorphologyData& target)
{
    const NameHash sampleNumber = nameHash("samplenum");
    MorphologyBuilder builder(target);
    for (const SwcLine& line : lines) {
        if (line.parent < 0) {
            builder.addDendrite();
            builder.setCurrentBranchId(sampleNumber, int32_t(line.number + 1));
        } else if (line.number != uint32_t(line.parent) + 1) {
            uint32_t parent = uint32_t(line.parent);
            BranchHandle found = lookup(builder, sampleNumber, parent);
            builder.setCurrentBranch(found);
            int32_t first = builder.getBranchId(found, sampleNumber);
            if (int64_t(parent) < int64_t(first) + int64_t(found.sampleCount()) - 2) {
                builder.splitCurrentBranch(parent - uint32_t(first) + 1);
                builder.setCurrentBranchId(sampleNumber, int32_t(parent + 1));
                builder.setCurrentBranch(found);
            }
            builder.addChildBranch(true);
            builder.setCurrentBranchId(sampleNumber, int32_t(line.number));
        }
        builder.addBranchSample(float(line.number), 0, 0, 1);
    }
    builder.commit();
}

// Parent sample numbers: each new branch hangs from the last sample of an earlier
// branch chosen at random, so the lookups jump around the whole table.
std::vector<uint32_t> makeParents(uint32_t branchCount)
{
    std::mt19937 random(12345);
    std::vector<uint32_t> parents(branchCount, 0);
    for (uint32_t branch = 1; branch < branchCount; ++branch) {
        uint32_t earlier = uint32_t(random() % branch);
        parents[branch] = (earlier + 1) * samplesPerBranch; // last own sample of that branch
    }
    return parents;
}

BranchHandle indexedLookup(MorphologyBuilder& builder, NameHash key, uint32_t number)
{
    return builder.findBranchBySampleNumber(key, number);
}

// The lookup as a plain scan of the id table in table order, for comparison.
BranchHandle tableScanLookup(MorphologyBuilder& builder, NameHash key, uint32_t number)
{
    for (const BranchId& record : builder.m_branchIds) {
        uint32_t start = uint32_t(record.value);
        if (record.key == key && start <= number && number < start + uint32_t(record.branch->m_samples.size()) - 1u)
            return BranchHandle(record.branch, &builder);
    }
    return BranchHandle(nullptr, &builder);
}

template <typename Lookup>
void buildNeuron(uint32_t sampleCount, const std::vector<uint32_t>& parents, Lookup lookup)
{
    const NameHash sampleNumber = nameHash("samplenum");
    MorphologyData target;
    MorphologyBuilder builder(target);
    uint32_t number = 1;
    const uint32_t branchCount = sampleCount / samplesPerBranch;
    for (uint32_t branch = 0; branch < branchCount; ++branch) {
        if (branch == 0) {
            builder.addDendriteWithSample(0, 0, 0, 1);
        } else {
            BranchHandle parent = lookup(builder, sampleNumber, parents[branch]);
            builder.setCurrentBranch(parent);
            builder.addChildBranch(true);
        }
        builder.setCurrentBranchId(sampleNumber, int32_t(number));
        for (uint32_t k = 0; k < samplesPerBranch; ++k, ++number)
            builder.addBranchSample(float(number), 0, 0, 1);
    }
    builder.commit();
    benchmark::DoNotOptimize(target.m_dendrites.front().m_pRoot);
}

// On a shared machine the fastest repetition is the steadiest figure.
double fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void setPerSampleCounters(benchmark::State& state, uint32_t sampleCount)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * sampleCount);
    state.counters["time_per_sample"] =
        benchmark::Counter(double(sampleCount), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <BranchHandle (*lookup)(MorphologyBuilder&, NameHash, uint32_t)>
void BM_ReadSWCOrder(benchmark::State& state)
{
    const std::vector<SwcLine> lines = makeDepthFirstLines(uint32_t(state.range(0)));
    {
        // Every tree branch of the file must come out as one branch of the model.
        MorphologyData model;
        readLines(lines, lookup, model);
        uint32_t branches = 0;
        model.countDendriteBranches(branches);
        if (branches != lines.size() / samplesPerBranch) {
            state.SkipWithError("the replayed file did not give one branch per tree branch");
            return;
        }
    }
    for (auto _ : state) {
        MorphologyData model;
        readLines(lines, lookup, model);
        benchmark::DoNotOptimize(model.m_dendrites.front().m_pRoot);
    }
    setPerSampleCounters(state, uint32_t(lines.size()));
}
BENCHMARK_TEMPLATE(BM_ReadSWCOrder, indexedLookup)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK_TEMPLATE(BM_ReadSWCOrder, tableScanLookup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_RandomParents(benchmark::State& state)
{
    const uint32_t sampleCount = uint32_t(state.range(0));
    const std::vector<uint32_t> parents = makeParents(sampleCount / samplesPerBranch);
    for (auto _ : state)
        buildNeuron(sampleCount, parents, indexedLookup);
    setPerSampleCounters(state, sampleCount);
}
BENCHMARK(BM_RandomParents)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// For comparison: the same build with the table-scan lookup (quadratic).
void BM_RandomParentsWithTableScan(benchmark::State& state)
{
    const uint32_t sampleCount = uint32_t(state.range(0));
    const std::vector<uint32_t> parents = makeParents(sampleCount / samplesPerBranch);
    for (auto _ : state)
        buildNeuron(sampleCount, parents, tableScanLookup);
    setPerSampleCounters(state, sampleCount);
}
BENCHMARK(BM_RandomParentsWithTableScan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// A hostile shape: the first branch's range covers every sample number, so ranges
// overlap and lookups leave the fast path. Half the samples go into that branch, the
// other half into branches of 10 whose ids lie inside it, one lookup per branch.
void BM_OverlappingRanges(benchmark::State& state)
{
    const uint32_t sampleCount = uint32_t(state.range(0));
    const NameHash sampleNumber = nameHash("samplenum");
    std::mt19937 random(777);
    std::vector<uint32_t> numbers(sampleCount / 2 / samplesPerBranch);
    for (uint32_t& number : numbers)
        number = 1 + uint32_t(random() % (sampleCount / 2));
    for (auto _ : state) {
        MorphologyData target;
        MorphologyBuilder builder(target);
        builder.addDendriteWithSample(0, 0, 0, 1);
        builder.setCurrentBranchId(sampleNumber, 1);
        for (uint32_t k = 0; k < sampleCount / 2; ++k)
            builder.addBranchSample(0, 0, 0, 1);
        for (uint32_t number : numbers) {
            builder.setCurrentBranch(builder.findBranchBySampleNumber(sampleNumber, number));
            builder.addChildBranch(true);
            builder.setCurrentBranchId(sampleNumber, int32_t(number));
            for (uint32_t k = 0; k < samplesPerBranch; ++k)
                builder.addBranchSample(0, 0, 0, 1);
        }
        builder.commit();
    }
    setPerSampleCounters(state, sampleCount);
}
BENCHMARK(BM_OverlappingRanges)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// A hostile Neurolucida ASC file: as many somas as trees, every tree starting with
// "(nan nan nan nan)", so that commit settles the first sample of each. The somas stand
// where the layout puts them: written "(nan nan nan nan)" (they then all take one place),
// on a plane, or at 1e20 (where a squared distance overflows a float); "numbers" is the
// same file with the trees' first samples written as numbers, for comparison.
enum SomaLayout { NumbersWritten, Coincident, Planar, Overflowing };

std::string treesStartingWithNoNumber(SomaLayout layout, uint32_t count)
{
    std::string text;
    text.reserve(size_t(count) * 160);
    char line[160];
    for (uint32_t i = 0; i < count; ++i) {
        const double x = double(i % 317);
        const double y = double(i / 317);
        if (layout == Coincident)
            std::snprintf(line, sizeof(line), "(\"CellBody\"\n(Closed)\n(nan nan nan nan)\n)\n");
        else if (layout == Overflowing)
            std::snprintf(line, sizeof(line), "(\"CellBody\"\n(Closed)\n(%.9g %.9g 0 1)\n)\n", 1e20 * (x + 1), 1e20 * y);
        else
            std::snprintf(line, sizeof(line), "(\"CellBody\"\n(Closed)\n(%g %g 0 1)\n)\n", x, y);
        text += line;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const double x = double(i % 317) + 0.5;
        const double y = double(i / 317);
        const double scale = layout == Overflowing ? 1e20 : 1.0;
        text += layout == NumbersWritten ? "( (Dendrite)\n(1 2 0 1)\n" : "( (Dendrite)\n(nan nan nan nan)\n";
        std::snprintf(line, sizeof(line), "(%.9g %.9g 0 1)\n(%.9g %.9g 0 1)\n)\n", scale * x, scale * y,
                      scale * (x + 0.25), scale * y);
        text += line;
    }
    return text;
}

void BM_TreesStartingWithNoNumber(benchmark::State& state)
{
    const auto layout = SomaLayout(state.range(0));
    const uint32_t count = uint32_t(state.range(1));
    const std::string text = treesStartingWithNoNumber(layout, count);
    const bench::SilencedMessages silenced;
    ImportOptions options;
    for (auto _ : state) {
        MorphologyData model;
        InputMem input(text.data(), int32_t(text.size()), false);
        if (!importNeurolucidaASC(input, model, &options) || model.m_dendrites.size() != count) {
            state.SkipWithError("the file did not read as one tree per tree written");
            break;
        }
        benchmark::DoNotOptimize(model.m_dendrites.front().m_pRoot);
    }
    state.counters["time_per_tree"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TreesStartingWithNoNumber)
    ->ArgNames({"layout", "trees"})
    ->ArgsProduct({{NumbersWritten, Coincident, Planar, Overflowing}, {10000, 50000, 100000, 400000}})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

} // namespace
