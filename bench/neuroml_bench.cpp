// NeuroML import of generated cells of 10,000, 100,000 and 300,000 segments: segments,
// cables and children are found through maps and trees grow without recursion, so
// the time per segment stays flat. Two shapes: a random binary tree written depth
// first, and one unbranched chain (the deepest tree a segment count allows). Inputs
// are generated when the benchmark runs.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "formats/NeuroML.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace quillmere;

namespace {

enum Shape { BinaryTree = 0, Chain = 1 };

// A soma segment and one dendrite of the given number of segments: each branch of a
// binary tree is a run of 5 to 40 segments ending in a fork or a tip; the chain is
// one run. Every segment has its own cable, as files exported from simulators have.
std::string generateNeuroML(int64_t segments, Shape shape)
{
    std::string text;
    text.reserve(size_t(segments) * 260);
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<morphml xmlns=\"http://morphml.org/morphml/schema\" "
            "xmlns:meta=\"http://morphml.org/metadata/schema\" length_units=\"micrometer\">\n<cells>\n<cell>\n"
            "<segments>\n";
    char line[256];
    auto writeSegment = [&](int64_t id, int64_t parent, float x, float y, float z, bool proximal, float px, float py,
                            float pz) {
        int length = std::snprintf(line, sizeof(line), "<segment id=\"%lld\"", (long long)id);
        text.append(line, size_t(length));
        if (parent >= 0) {
            length = std::snprintf(line, sizeof(line), " parent=\"%lld\"", (long long)parent);
            text.append(line, size_t(length));
        }
        length = std::snprintf(line, sizeof(line), " cable=\"%lld\">\n", (long long)id);
        text.append(line, size_t(length));
        if (proximal) {
            length = std::snprintf(line, sizeof(line),
                                   "<proximal x=\"%.3f\" y=\"%.3f\" z=\"%.3f\" diameter=\"1.000\"/>\n", double(px),
                                   double(py), double(pz));
            text.append(line, size_t(length));
        }
        length = std::snprintf(line, sizeof(line),
                               "<distal x=\"%.3f\" y=\"%.3f\" z=\"%.3f\" diameter=\"1.000\"/>\n</segment>\n",
                               double(x), double(y), double(z));
        text.append(line, size_t(length));
    };
    writeSegment(0, -1, 0, 10, 0, true, 0, 0, 0);

    std::mt19937 random(12345);
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    std::uniform_int_distribution<int> runLength(5, 40);
    struct Start {
        int64_t parent;
        float x, y, z;
    };
    std::vector<Start> pending{{0, 0, 10, 0}};
    int64_t id = 1;
    while (id <= segments) {
        if (pending.empty())
            pending.push_back({0, 0, 10, 0});
        const Start start = pending.back();
        pending.pop_back();
        float x = start.x, y = start.y, z = start.z;
        int64_t parent = start.parent;
        const int count = shape == Chain ? int(segments) : runLength(random);
        for (int i = 0; i < count && id <= segments; ++i, ++id) {
            const float px = x, py = y, pz = z;
            x += step(random);
            y += step(random) + 0.5f;
            z += step(random) * 0.5f;
            writeSegment(id, parent, x, y, z, parent == 0, px, py, pz);
            parent = id;
        }
        if (shape == BinaryTree && pending.size() < 64) {
            pending.push_back({parent, x, y, z});
            pending.push_back({parent, x, y, z});
        }
    }
    text += "</segments>\n<cables>\n<cable id=\"0\"><meta:group>soma_group</meta:group></cable>\n";
    for (int64_t cable = 1; cable <= segments; ++cable) {
        const int length = std::snprintf(line, sizeof(line),
                                         "<cable id=\"%lld\"><meta:group>all</meta:group>"
                                         "<meta:group>dendrite_group</meta:group></cable>\n",
                                         (long long)cable);
        text.append(line, size_t(length));
    }
    text += "</cables>\n</cell>\n</cells>\n</morphml>\n";
    return text;
}

const std::string& cellOf(int64_t segments, Shape shape)
{
    static std::map<std::pair<int64_t, int>, std::string> cache;
    auto key = std::make_pair(segments, int(shape));
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, generateNeuroML(segments, shape)).first;
    return found->second;
}

// The fastest repetition is the steadiest figure on a shared machine.
double fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void BM_NeuroMLImport(benchmark::State& state)
{
    const int64_t segments = state.range(0);
    const Shape shape = Shape(state.range(1));
    const std::string& text = cellOf(segments, shape);
    ImportOptions options;
    for (auto _ : state) {
        MorphologyData model;
        InputMem input(text.data(), int32_t(text.size()), false);
        const bool ok = importNeuroML(input, model, &options);
        benchmark::DoNotOptimize(ok);
        if (!ok || model.m_dendrites.size() != 1)
            state.SkipWithError("import failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["segments"] = double(segments);
    // Seconds per segment (printed with an SI prefix, e.g. 900n).
    state.counters["time/segment"] = benchmark::Counter(double(segments) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NeuroMLImport)
    ->ArgNames({"segments", "chain"})
    ->Args({10000, BinaryTree})
    ->Args({100000, BinaryTree})
    ->Args({300000, BinaryTree})
    ->Args({100000, Chain})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

} // namespace
