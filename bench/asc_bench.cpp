// Neurolucida ASC import speed on generated files (made when the benchmark runs):
// trees of forking branches with spines and marker blocks, written by the ASC
// writer with its default comments, at several sizes to show the cost is linear.

#include "formats/NeurolucidaASC.h"

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quillmere;

// Adds a binary tree of the given depth below the branch, each branch with its samples.
void growTree(Branch* branch, int32_t depth, int32_t samplesPerBranch, uint32_t& seed)
{
    std::vector<std::pair<Branch*, int32_t>> pending{{branch, depth}};
    while (!pending.empty()) {
        auto [parent, level] = pending.back();
        pending.pop_back();
        Sample last = parent->m_samples.back();
        for (int32_t s = 0; s < samplesPerBranch; ++s) {
            seed = seed * 1664525u + 1013904223u;
            last.x += float(int32_t(seed >> 20) % 200 - 100) * 0.013f;
            last.y += float(int32_t(seed >> 10) % 200 - 100) * 0.011f + 0.5f;
            last.z += float(int32_t(seed) % 200 - 100) * 0.007f;
            last.diameter = 0.3f + float(seed % 100) * 0.01f;
            parent->m_samples.push_back(last);
        }
        parent->m_spines.push_back(Spine{last.x + 1, last.y, last.z, 0.4f, 0, uint32_t(samplesPerBranch / 2)});
        if (level == 0) {
            parent->m_markers[String("bouton")].push_back(Marker{last.x, last.y + 1, last.z, 0.5f, 11});
            continue;
        }
        BranchData child;
        child.m_samples.push_back(last);
        Branch* first = insertFirstChild(parent, child);
        Branch* second = insertNextSibling(first, child);
        pending.push_back({first, level - 1});
        pending.push_back({second, level - 1});
    }
}

// ASC text of about the given size.
const std::string& generatedFile(int64_t megabytes)
{
    static std::map<int64_t, std::string> files;
    std::string& text = files[megabytes];
    if (!text.empty())
        return text;
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    for (int32_t i = 0; i < 40; ++i)
        soma.m_samples.push_back(Sample{float(i % 7), float(i % 5), 0, 0.1f});
    uint32_t seed = 7;
    // One tree of depth 9 with 40 samples per branch writes about 2.7 MB.
    const int64_t trees = megabytes * 3 / 8 + 1;
    for (int64_t t = 0; t < trees; ++t) {
        Tree& tree = t % 5 == 4 ? *model.addAxon() : *model.addDendrite();
        BranchData root;
        root.m_samples.push_back(Sample{float(t), 0, 0, 2});
        growTree(tree.setRoot(root), 9, 40, seed);
    }
    std::vector<char> buffer(size_t(2 * megabytes + 16) * 1024 * 1024);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    ExportOptions options;
    exportNeurolucidaASC(output, model, &options);
    text.assign(buffer.data(), size_t(output.m_pCurrent - output.m_pStart));
    return text;
}

// Content test and import of a file held in memory, against the bare pass over it.
void importGeneratedASC(benchmark::State& state)
{
    const std::string& text = generatedFile(state.range(0));
    ImportOptions options;
    const char* begin = text.data();
    bench::importAgainstBarePass(state, begin, begin + text.size(), [&](MorphologyData& model) {
        if (detectFormat(begin, text.size()) != FormatNeurolucidaASC)
            return false;
        InputMem input(begin, int32_t(text.size()), false);
        return importNeurolucidaASC(input, model, &options);
    });
}

BENCHMARK(importGeneratedASC)
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", bench::fastest);

void exportGeneratedASC(benchmark::State& state)
{
    MorphologyData model;
    {
        const std::string& text = generatedFile(state.range(0));
        InputMem input(text.data(), int32_t(text.size()), false);
        ImportOptions importOptions;
        importNeurolucidaASC(input, model, &importOptions);
    }
    std::vector<char> buffer(size_t(2 * state.range(0) + 16) * 1024 * 1024);
    ExportOptions options;
    int64_t written = 0;
    for (auto _ : state) {
        OutputMem output(buffer.data(), int32_t(buffer.size()));
        bool ok = exportNeurolucidaASC(output, model, &options);
        benchmark::DoNotOptimize(ok);
        written = output.m_pCurrent - output.m_pStart;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * written);
}

BENCHMARK(exportGeneratedASC)->Arg(50)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", bench::fastest);

} // namespace
