// libFuzzer target: an input goes to all 29 content tests; for every format whose
// test answers 3 it is imported, and what was read is exported in every format that
// has a writer. The HDF5 format is read by file name: its input is written to a
// temporary file first and read in this process by the reader the engine's helper
// program runs, so that the fuzzer sees the reader's own faults and coverage (the
// engine itself would hand the file to the helper). The sanitizers turn any
// out-of-bounds access, leak or undefined behaviour into a failure.

#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "helpers/imaris/ImarisSceneReader.h"
#include "registry/FormatTable.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

// An output that grows as it is written and seeks anywhere within what it holds.
class GrowingOutput : public Output {
public:
    void write(const void* data, int32_t count) override
    {
        if (count <= 0)
            return;
        size_t end = m_position + size_t(count);
        if (end > m_bytes.size())
            m_bytes.resize(end);
        std::memcpy(m_bytes.data() + m_position, data, size_t(count));
        m_position = end;
        m_nByteCount += count;
    }
    void flush() override {}
    int32_t Seek(int32_t offset, int32_t whence) override
    {
        int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(m_position) : int64_t(m_bytes.size());
        int64_t target = whence == 2 ? base - offset : base + offset;
        if (target < 0)
            target = 0;
        if (target > int64_t(m_bytes.size()))
            target = int64_t(m_bytes.size());
        m_position = size_t(target);
        return int32_t(m_position);
    }
    String getName() override { return String("fuzz output"); }

private:
    std::vector<char> m_bytes;
    size_t m_position = 0;
};

// The default and every export style some writer reads; each input tries one of them
// per writer, chosen by the input, so the styles share the runs instead of multiplying
// them.
const int32_t exportStyles[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 15, 16, 18, 19, 20, 21, 22, 24, 28};

void exportEverywhere(const MorphologyData& model, size_t seed)
{
    const size_t styleCount = sizeof exportStyles / sizeof exportStyles[0];
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        if (!hasBuiltInExport(index))
            continue;
        ExportOptions options;
        options.m_sProgramName = "Quillmere";
        options.m_sProgramVersion = "0.4.0";
        options.m_sFileName = "fuzz";
        options.m_nStyle = exportStyles[(seed + size_t(index)) % styleCount];
        GrowingOutput output;
        exportBuiltInFormat(index, output, model, &options);
    }
}

// The input as a file of its own, for the readers that read a file by name; one path
// per process, written again for every input.
const std::string& inputFilePath()
{
    static const std::string path = "/tmp/quillmere_fuzz_" + std::to_string(::getpid()) + ".bin";
    return path;
}

// The HDF5 library itself crashes on some damaged files (the engine keeps it in the
// helper program for that reason), so the reader runs here only in a run that asks for
// it, where such crashes are looked at by hand: QUILLMERE_FUZZ_IMARIS=1.
bool readsImarisInProcess()
{
    static const bool asked = [] {
        const char* value = std::getenv("QUILLMERE_FUZZ_IMARIS");
        return value != nullptr && std::string(value) == "1";
    }();
    return asked;
}

// The one format read only by name is the Imaris scene.
bool importFromFile(const uint8_t* data, size_t size, MorphologyData& model)
{
    if (!readsImarisInProcess())
        return false;
    const std::string& path = inputFilePath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        return false;
    const bool imported = readImarisScene(path.c_str(), model);
    std::remove(path.c_str());
    return imported;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    InputMem input(reinterpret_cast<const char*>(data), int32_t(size), false);
    ValidationOptions validation;
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        input.Seek(0, 0);
        if (validateBuiltInFormat(index, input, &validation) != formatRecognised)
            continue;
        input.Seek(0, 0);
        MorphologyData model;
        ImportOptions options;
        const bool imported = canImportFromInput(index) ? importBuiltInFormat(index, input, model, &options)
                                                        : importFromFile(data, size, model);
        if (imported)
            exportEverywhere(model, size);
    }
    // The SWC dialects restart the reading and take other paths.
    for (int32_t style : {11, 12, 13}) {
        input.Seek(0, 0);
        if (validateBuiltInFormat(FormatSWC, input, &validation) != formatRecognised)
            break;
        input.Seek(0, 0);
        MorphologyData model;
        ImportOptions options;
        options.m_nStyle = style;
        if (importBuiltInFormat(FormatSWC, input, model, &options)) {
            ExportOptions exportOptions;
            exportOptions.m_nStyle = 12;
            GrowingOutput output;
            exportBuiltInFormat(FormatSWC, output, model, &exportOptions);
        }
    }
    return 0;
}
