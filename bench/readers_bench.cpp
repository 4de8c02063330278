// Every reader against the SWC reader on one neuron. A synthetic cell of about 224,000
// samples in 8 binary trees (about 10 MB as SWC) is written once with every writer;
// each benchmark then reads its format's file and the SWC file back to back in every
// iteration, so that both meet the same machine load. A read is what the viewer does
// with a file in memory: the content tests of all formats, then the import of the one
// they choose. "x_swc" is the format's time per sample over SWC's, each the fastest of
// the iterations; samples are those of the model read back, each point counted once.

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

uint32_t samplesOf(const MorphologyData& model)
{
    uint32_t samples = 0;
    for (const Soma& soma : model.m_somas)
        samples += uint32_t(soma.m_samples.size());
    for (const std::list<Tree>* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees)
            samples += MorphologyData::countTreeSamples(tree.m_pRoot);
    }
    return samples;
}

// Keeps the engine's warnings off the output.
class SilentSink : public MessageSink {
public:
    void receive(String) override {}
};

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
    static const MorphologyData neuron = syntheticNeuron();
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
    int32_t format = -1;
    uint32_t samples = 0;
};

// Detection by content and the import it chooses; freeing the model is not timed.
Read readByContent(const std::string& bytes)
{
    Read read;
    MorphologyData model;
    const auto start = std::chrono::steady_clock::now();
    read.format = detectFormat(bytes.data(), bytes.size());
    if (read.format >= 0) {
        InputMem input(bytes.data(), int32_t(bytes.size()), false);
        ImportOptions options;
        if (!importBuiltInFormat(read.format, input, model, &options))
            read.format = -1;
    }
    read.seconds = bench::secondsSince(start);
    read.samples = samplesOf(model);
    return read;
}

void BM_ReaderAgainstSWC(benchmark::State& state)
{
    SilentSink sink;
    MessageSink* previous = messageSink;
    messageSink = &sink;
    const int32_t format = int32_t(state.range(0));
    const WrittenFile& file = fileOf(format);
    const WrittenFile& swc = fileOf(FormatSWC);
    std::string label = getBuiltInFormatName(format).toString().c_str();
    if (!file.written || !swc.written) {
        state.SkipWithError("export failed");
        messageSink = previous;
        return;
    }
    double fastestRead = HUGE_VAL;
    double fastestSWC = HUGE_VAL;
    Read read;
    Read swcRead;
    for (auto _ : state) {
        swcRead = readByContent(swc.bytes);
        read = readByContent(file.bytes);
        fastestSWC = std::min(fastestSWC, swcRead.seconds);
        fastestRead = std::min(fastestRead, read.seconds);
        state.SetIterationTime(read.seconds);
    }
    messageSink = previous;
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

} // namespace
