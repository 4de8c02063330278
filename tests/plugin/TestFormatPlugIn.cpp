// A small format plug-in for the tests. It reads and writes files that start with
// "PLUGTEST" (a soma of one sample at the numbers that follow). The format name, the
// handler name and the reported type come from compile definitions, so one source
// makes several libraries. With TEST_PLUGIN_LEAVES_MARK the library creates the file
// QUILLMERE_TEST_PLUGIN_MARK names as soon as it is loaded, before anything of it is
// called: a refused library that leaves the mark was loaded all the same.

#include "core/io/IO.h"
#include "core/model/MorphologyData.h"
#include "registry/FormatDetails.h"
#include "registry/PlugIn.h"

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#ifndef TEST_PLUGIN_FORMAT
#define TEST_PLUGIN_FORMAT "PlugTest"
#endif
#ifndef TEST_PLUGIN_HANDLER
#define TEST_PLUGIN_HANDLER "PlugIn PlugTest"
#endif
#ifndef TEST_PLUGIN_TYPE
#define TEST_PLUGIN_TYPE "Morphology3D"
#endif

using namespace quillmere;

namespace {

const char magic[] = "PLUGTEST";
const int32_t magicLength = int32_t(sizeof(magic) - 1);

class TestFormat : public MorphologyFormatInterface {
public:
    const MorphologyHandlerDetails* getDetails() override
    {
        static const MorphologyHandlerDetails details(PlugIn, StringView(TEST_PLUGIN_FORMAT).hash(),
                                                      TEST_PLUGIN_HANDLER, VersionInfo("TST:1.2.3"));
        return &details;
    }

    bool importMorphology(Input& input, MorphologyData& model) override
    {
        if (validate(input) != 3)
            return false;
        Soma& soma = *model.appendSoma();
        soma.m_samples.push_back(Sample{1.0f, 2.0f, 3.0f, 4.0f});
        return true;
    }

    bool exportMorphology(Output& output, MorphologyData&) override
    {
        output.write(magic, magicLength);
        return !output.m_bFailed;
    }

    int32_t validate(Input& input) override
    {
        char head[sizeof(magic) - 1];
        if (input.read(head, magicLength) != magicLength)
            return 0;
        return std::memcmp(head, magic, size_t(magicLength)) == 0 ? 3 : 0;
    }

    bool canImport() override { return true; }
    bool canExport() override { return true; }
    bool canValidate() override { return true; }
};

} // namespace

#ifdef TEST_PLUGIN_LEAVES_MARK
__attribute__((constructor)) static void leaveMark()
{
    if (const char* mark = std::getenv("QUILLMERE_TEST_PLUGIN_MARK")) {
        const int file = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0)
            ::close(file);
    }
}
#endif

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) PlugInDetails GetPlugInDetails()
{
    PlugInDetails details;
    details.m_sName = TEST_PLUGIN_FORMAT " plug-in";
    details.m_nMajor = 1;
    details.m_nMinor = 2;
    details.m_nPatch = 3;
    details.m_sType = TEST_PLUGIN_TYPE;
    return details;
}

extern "C" __attribute__((visibility("default"))) MorphologyFormatInterface* GetMorphologyFormatInterface()
{
    static TestFormat format;
    return &format;
}
