// NaN and infinity in a file: every reader that can read them hands them to the
// builder, which takes them as 0 and says so once per import.

#include "core/model/MorphologyData.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// A contour soma and one dendrite whose second sample has x NaN and whose third has y
// infinite.
MorphologyData modelWithNonFiniteValues()
{
    MorphologyData model;
    auto soma = model.appendSoma();
    soma->m_nType = SomaClosedContour;
    soma->m_samples = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}};
    BranchData dendrite;
    dendrite.m_samples = {{0, 0, 0, 2},
                          {std::numeric_limits<float>::quiet_NaN(), 1, 0, 2},
                          {0, std::numeric_limits<float>::infinity(), 0, 2}};
    model.addDendrite()->setRoot(dendrite);
    return model;
}

bool allFinite(const std::vector<Sample>& samples)
{
    for (const Sample& sample : samples) {
        if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.z) ||
            !std::isfinite(sample.diameter))
            return false;
    }
    return true;
}

} // namespace

// The writers of these formats put "nan", "inf" or the raw float bits into the file,
// and their readers read them back as such (the other readers take no such text for a
// number).
TEST(NonFiniteValues, EveryReaderReportsThemOnceAndReadsThemAsZero)
{
    struct Case {
        int32_t format;
        // Douglas 1-D keeps one length per segment where the others keep coordinates.
        const char* warning;
    };
    const char* const twoValues = "Values that are not finite numbers (NaN or infinity) were read as 0: 2.";
    const Case cases[] = {
        {FormatNevin, twoValues},
        {FormatGenesis, twoValues},
        {FormatNeurolucidaASC, twoValues},
        {FormatNeurolucidaDAT, twoValues},
        {FormatNeurolucidaDATClassic, twoValues},
        {FormatNeuronHOC, twoValues},
        {FormatNeurolucidaXML, twoValues},
        {FormatNeuroZoom, twoValues},
        {FormatNeuroML, twoValues},
        {FormatEutectics, twoValues},
        {FormatDouglas1D, "Values that are not finite numbers (NaN or infinity) were read as 0: 1."},
    };
    const MorphologyData model = modelWithNonFiniteValues();
    for (const Case& c : cases) {
        const int32_t format = c.format;
        const char* name = getBuiltInFormatName(format).data();
        ExportOptions exportOptions;
        exportOptions.m_sFileName = "nan.txt";
        bool written = false;
        const std::string text =
            exportToText(getBuiltInExportFunction(format), model, exportOptions, &written, 1 << 20);
        ASSERT_TRUE(written) << name;

        MorphologyData back;
        CapturingSink sink;
        ASSERT_TRUE(importFromText(getBuiltInImportFunction(format), text, back)) << name;
        EXPECT_EQ(sink.count(c.warning), 1u) << name << ": " << testing::PrintToString(sink.m_messages);
        ASSERT_FALSE(back.m_dendrites.empty()) << name;
        forEachBranch(back.m_dendrites.front().m_pRoot,
                      [&](const Branch& branch) { EXPECT_TRUE(allFinite(branch.m_samples)) << name; });
    }
}
