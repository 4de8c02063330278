// Every reader against the SWC reader on one neuron. A synthetic cell of about 224,000
// samples in 8 binary trees (about 10 MB as SWC) is written once with every writer;
// each benchmark then reads its format's file and the SWC file back to back in every
// iteration, so that both meet the same machine load. A read is what the viewer does
// with a file in memory: the content tests of all formats, then the import of the one
// they choose. "x_swc" is the format's time per sample over SWC's, each the fastest of
// the iterations; samples are those of the model read back, each point counted once.
// Each writer is timed on the same neuron against its own reader, and a neuron of
// branch order 1,000 goes through Neurolucida XML and back.

#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

constexpr int32_t treeCount = 8;
constexpr uint32_t samplesPerTree = 28000;

// A random walk from the start, 5 to 40 samples, thinning as it goes.
BranchData walk(std::mt19937& random, const Sample& start)
{
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    std::uniform_int_distribution<int> length(5, 40);
    BranchData branch;
    Sample sample = start;
    branch.m_samples.push_back(sample);
    for (int count = length(random); count > 0; --count) {
        sample.x += step(random) + 0.5f;
        sample.y += step(random);
        sample.z += step(random) * 0.5f;
        sample.diameter = std::max(0.3f, sample.diameter * 0.995f);
        branch.m_samples.push_back(sample);
    }
    return branch;
}

// A binary tree grown breadth first until it holds about samplesPerTree samples: every
// branch forks into two until the budget is spent, so every format can hold it whole.
void growTree(std::mt19937& random, Tree& tree, const Sample& start)
{
    std::vector<Branch*> tips = {tree.setRoot(walk(random, start))};
    uint32_t samples = uint32_t(tips.front()->m_samples.size());
    for (size_t next = 0; next < tips.size() && samples < samplesPerTree; ++next) {
        Branch* parent = tips[next];
        for (int child = 0; child < 2; ++child) {
            BranchData data = walk(random, parent->m_samples.back());
            data.m_samples.front().diameter = parent->m_samples.back().diameter;
            samples += uint32_t(data.m_samples.size()) - 1;
            Branch* last = parent->lastChild();
            tips.push_back(last ? insertNextSibling(last, data) : insertFirstChild(parent, data));
        }
    }
}

// A soma outline of 12 samples and 8 trees about it: 5 dendrites (one apical) and 3 axons.
MorphologyData syntheticNeuron()
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    for (int i = 0; i < 12; ++i) {
        const float angle = float(i) * 0.5236f;
        soma.m_samples.push_back({8.0f * std::cos(angle), 8.0f * std::sin(angle), 0.0f, 0.5f});
    }
    std::mt19937 random(20261214);
    for (int32_t index = 0; index < treeCount; ++index) {
        const float angle = float(index) * 0.785f;
        const Sample start{8.0f * std::cos(angle), 8.0f * std::sin(angle), 0.0f, 3.0f};
        Tree& tree = *(index < 5 ? model.addDendrite() : model.addAxon());
        if (index == 0)
            tree.m_nType = TreeApical;
        growTree(random, tree, start);
    }
    return model;
}

const MorphologyData& syntheticNeuronOnce()
{
    static const MorphologyData neuron = syntheticNeuron();
    return neuron;
}

uint32_t samplesOf(const MorphologyData& model)
{
    uint32_t samples = 0;
    for (const Soma& soma : model.m_somas)
        samples += uint32_t(soma.m_samples.size());
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees)
            samples += MorphologyData::countTreeSamples(tree.m_pRoot);
    }
    return samples;
}

struct WrittenFile {
    std::string bytes;
    bool written = false;
};

// The file of every writer, written once for all benchmarks.
const WrittenFile& fileOf(int32_t format)
{
    static std::map<int32_t, WrittenFile> files;
    auto found = files.find(format);
    if (found != files.end())
        return found->second;
    const MorphologyData& neuron = syntheticNeuronOnce();
    WrittenFile& file = files[format];
    // Pages of the block are touched only as far as the writer writes.
    const int32_t capacity = int32_t(512) << 20;
    std::unique_ptr<char[]> buffer(new char[size_t(capacity)]);
    OutputMem output(buffer.get(), capacity);
    ExportOptions options;
    file.written = exportBuiltInFormat(format, output, neuron, &options) && !output.m_bFailed;
    file.bytes.assign(output.m_pStart, output.m_pCurrent);
    return file;
}

struct Read {
    double seconds = 0.0;
    // Of which the content tests.
    double detectionSeconds = 0.0;
    int32_t format = -1;
    uint32_t samples = 0;
};

// The import alone; false when it failed. Freeing the model is not timed.
bool importOnly(int32_t format, const std::string& bytes, MorphologyData& model)
{
    InputMem input(bytes.data(), int32_t(bytes.size()), false);
    ImportOptions options;
    return importBuiltInFormat(format, input, model, &options);
}

// Detection by content and the import it chooses.
Read readByContent(const std::string& bytes)
{
    Read read;
    MorphologyData model;
    const auto start = std::chrono::steady_clock::now();
    read.format = detectFormat(bytes.data(), bytes.size());
    read.detectionSeconds = bench::secondsSince(start);
    if (read.format >= 0 && !importOnly(read.format, bytes, model))
        read.format = -1;
    read.seconds = bench::secondsSince(start);
    read.samples = samplesOf(model);
    return read;
}

void BM_ReaderAgainstSWC(benchmark::State& state)
{
    const bench::SilencedMessages silenced;
    const int32_t format = int32_t(state.range(0));
    const WrittenFile& file = fileOf(format);
    const WrittenFile& swc = fileOf(FormatSWC);
    std::string label = getBuiltInFormatName(format).toString().c_str();
    if (!file.written || !swc.written) {
        state.SkipWithError("export failed");
        return;
    }
    double fastestRead = HUGE_VAL;
    double fastestSWC = HUGE_VAL;
    double fastestDetection = HUGE_VAL;
    Read read;
    Read swcRead;
    for (auto _ : state) {
        swcRead = readByContent(swc.bytes);
        read = readByContent(file.bytes);
        fastestSWC = std::min(fastestSWC, swcRead.seconds);
        fastestRead = std::min(fastestRead, read.seconds);
        fastestDetection = std::min(fastestDetection, read.detectionSeconds);
        state.SetIterationTime(read.seconds);
    }
    if (read.format < 0 || read.samples == 0) {
        state.SkipWithError("the file was not recognised or not read");
        return;
    }
    if (read.format != format)
        label += std::string(" (read as ") + getBuiltInFormatName(read.format).toString().c_str() + ")";
    state.SetLabel(label);
    const double perSample = fastestRead / double(read.samples);
    const double swcPerSample = fastestSWC / double(swcRead.samples);
    state.counters["x_swc"] = perSample / swcPerSample;
    state.counters["ns/sample"] = 1e9 * perSample;
    state.counters["samples"] = double(read.samples);
    state.counters["file_MB"] = double(file.bytes.size()) / 1e6;
    state.counters["tests_ms"] = 1e3 * fastestDetection;
}

// Every format that has a writer.
void writtenFormats(benchmark::internal::Benchmark* benchmark)
{
    for (int32_t format = 0; format < builtInFormatCount; ++format) {
        if (hasBuiltInExport(format))
            benchmark->Arg(format);
    }
}

BENCHMARK(BM_ReaderAgainstSWC)
    ->Apply(writtenFormats)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::fastest);

// A writer against the import of its own file, back to back in every iteration:
// "x_reader" is the writer's time over the reader's, each the fastest. The output
// block is written again in every iteration.
void BM_WriterAgainstReader(benchmark::State& state)
{
    const bench::SilencedMessages silenced;
    const int32_t format = int32_t(state.range(0));
    const WrittenFile& file = fileOf(format);
    if (!file.written) {
        state.SkipWithError("export failed");
        return;
    }
    const MorphologyData& neuron = syntheticNeuronOnce();
    const size_t capacity = 2 * file.bytes.size() + 4096;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    double fastestWrite = HUGE_VAL;
    double fastestRead = HUGE_VAL;
    for (auto _ : state) {
        OutputMem output(buffer.get(), int32_t(capacity));
        ExportOptions options;
        auto start = std::chrono::steady_clock::now();
        const bool written = exportBuiltInFormat(format, output, neuron, &options) && !output.m_bFailed;
        const double writeSeconds = bench::secondsSince(start);
        MorphologyData model;
        start = std::chrono::steady_clock::now();
        const bool read = importOnly(format, file.bytes, model);
        const double readSeconds = bench::secondsSince(start);
        if (!written || !read) {
            state.SkipWithError("export or import failed");
            return;
        }
        fastestWrite = std::min(fastestWrite, writeSeconds);
        fastestRead = std::min(fastestRead, readSeconds);
        state.SetIterationTime(writeSeconds);
    }
    state.SetLabel(getBuiltInFormatName(format).toString().c_str());
    state.counters["x_reader"] = fastestWrite / fastestRead;
    state.counters["MB/s"] = double(file.bytes.size()) / 1e6 / fastestWrite;
}

BENCHMARK(BM_WriterAgainstReader)
    ->Apply(writtenFormats)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::fastest);

// Every branch forks, one child going on: branch order 1,000, written as Neurolucida
// XML (a branch nests inside its parent) and read back whole.
void BM_NeurolucidaXMLDeepRoundTrip(benchmark::State& state)
{
    const bench::SilencedMessages silenced;
    const int32_t levels = int32_t(state.range(0));
    MorphologyData model;
    Branch* branch = model.addDendrite()->setRoot(BranchData{});
    branch->m_samples = {Sample{0, 0, 0, 1}, Sample{1, 0, 0, 1}};
    for (int32_t level = 1; level <= levels; ++level) {
        const float x = float(level);
        BranchData next;
        next.m_samples = {Sample{x, 0, 0, 1}, Sample{x + 1, 0, 0, 1}};
        BranchData side;
        side.m_samples = {Sample{x, 0, 0, 1}, Sample{x, 1, 0, 1}};
        Branch* parent = branch;
        branch = insertFirstChild(parent, next);
        insertNextSibling(branch, side);
    }
    const int32_t capacity = int32_t(64) << 20;
    std::unique_ptr<char[]> buffer(new char[size_t(capacity)]);
    for (auto _ : state) {
        OutputMem output(buffer.get(), capacity);
        ExportOptions exportOptions;
        MorphologyData back;
        const bool written = exportBuiltInFormat(FormatNeurolucidaXML, output, model, &exportOptions);
        const std::string text(output.m_pStart, output.m_pCurrent);
        if (!written || !importOnly(FormatNeurolucidaXML, text, back) || back.deepestBranchLevel() != levels ||
            samplesOf(back) != samplesOf(model)) {
            state.SkipWithError("the neuron did not come back whole");
            return;
        }
    }
    state.counters["branch_order"] = double(levels);
}

BENCHMARK(BM_NeurolucidaXMLDeepRoundTrip)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
