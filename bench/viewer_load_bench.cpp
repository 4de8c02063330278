// The viewer's load of a file by name (loadNeuronFile): it reads what the content tests
// look at, detects, and reads the rest only once a format has answered. "SparseFile"
// loads a sparse file of 2 GiB - 1 bytes, which no format claims; "CorpusFile" loads the
// largest SWC file of the shared corpus, read whole. Built only with the viewer, whose
// store this is.

#include "BenchSupport.h"
#include "viewer/core/MorphologyDataManager.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

using namespace quillmere;

namespace {

// Frees what a load stored, so that every iteration starts from an empty store.
void clearStore(MorphologyDataManager& store)
{
    for (auto& entry : store.m_objects)
        deleteNeuronData(entry.second);
    store.m_objects.clear();
}

void load(benchmark::State& state, const std::string& path, const char* what)
{
    MorphologyDataManager store;
    int32_t id = -1;
    String failure;
    for (auto _ : state) {
        id = loadNeuronFile(store, StringView(path.c_str()), failure);
        benchmark::DoNotOptimize(id);
        clearStore(store);
    }
    state.SetLabel(std::string(what) + ": " + (id >= 0 ? "loaded" : failure.c_str()));
}

void SparseFile(benchmark::State& state)
{
    const std::string path = bench::makeSparseFile("quillmere_viewer_load_bench");
    if (path.empty()) {
        state.SkipWithError("the sparse file cannot be made");
        return;
    }
    load(state, path, "sparse file of 2 GiB - 1 bytes");
    std::remove(path.c_str());
}

void CorpusFile(benchmark::State& state)
{
    const std::string path = std::string(QUILLMERE_SHARED_DIR) + "/corpus/swc/morphtool_tkb061126_1MB.swc";
    if (::access(path.c_str(), R_OK) != 0) {
        state.SkipWithError("no corpus beside the project");
        return;
    }
    load(state, path, "1 MB SWC of the corpus");
}

} // namespace

BENCHMARK(SparseFile)->Unit(benchmark::kMillisecond);
BENCHMARK(CorpusFile)->Unit(benchmark::kMillisecond);
