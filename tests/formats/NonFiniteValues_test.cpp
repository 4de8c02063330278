// NaN and infinity in a file: every reader that can read them hands them to the
// builder, which gives each the value of the sample before it (so it adds no length,
// area or extent) and says so once per import.

#include "core/model/MorphologyData.h"
#include "core/model/Statistics.h"
#include "formats/NeuroML.h"
#include "formats/NeurolucidaASC.h"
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

const char* const nonFiniteWarning =
    "Values that are not finite numbers (NaN or infinity) took the value of the sample before them: ";

float treeLength(const Tree& tree)
{
    float length = 0.0f;
    forEachBranch(tree.m_pRoot, [&](const Branch& branch) { length += branch.length(); });
    return length;
}

bool allFinite(const SampleVector& samples)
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
// The dendrite's points (0,0,0), (0,1,0), (0,1,0) measure 1 where the values read as 0
// would make a spike back to the origin, 2 long.
TEST(NonFiniteValues, EveryReaderReportsThemOnceAndAddsNoLength)
{
    struct Case {
        int32_t format;
        // Douglas 1-D keeps one length per segment where the others keep coordinates:
        // its lengths that are not numbers add none.
        int32_t values;
        float length;
    };
    const Case cases[] = {
        {FormatNevin, 2, 1},
        {FormatGenesis, 2, 1},
        {FormatNeurolucidaASC, 2, 1},
        {FormatNeurolucidaDAT, 2, 1},
        {FormatNeurolucidaDATClassic, 2, 1},
        {FormatNeuronHOC, 2, 1},
        {FormatNeurolucidaXML, 2, 1},
        {FormatNeuroZoom, 2, 1},
        {FormatNeuroML, 2, 1},
        {FormatEutectics, 2, 1},
        {FormatDouglas1D, 1, 0},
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
        const std::string warning = nonFiniteWarning + std::to_string(c.values) + ".";
        EXPECT_EQ(sink.count(warning), 1u) << name << ": " << testing::PrintToString(sink.m_messages);
        ASSERT_FALSE(back.m_dendrites.empty()) << name;
        forEachBranch(back.m_dendrites.front().m_pRoot,
                      [&](const Branch& branch) { EXPECT_TRUE(allFinite(branch.m_samples)) << name; });
        EXPECT_NEAR(treeLength(back.m_dendrites.front()), c.length, 1e-4) << name;
    }
}

// A dendrite (0,5) (NaN,10) (0,1e39) (0,20), where 1e39 is beyond a float: the file's
// points measure 15, and nothing reaches past them to the origin.
TEST(NonFiniteValues, NoSpikeToTheOrigin)
{
    const std::string path = std::string(QUILLMERE_TEST_DATA_DIR) + "/asc/non_finite_values.asc";
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importNeurolucidaASCFromFile(path.c_str(), model, nullptr));
    EXPECT_TRUE(sink.has(std::string("Import warning: ") + nonFiniteWarning + "2.")) <<
        testing::PrintToString(sink.m_messages);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    EXPECT_FLOAT_EQ(statistics.m_treeTotals.m_fLength, 15.0f);
    EXPECT_FLOAT_EQ(statistics.m_treeTotals.m_fMaxPathLength, 15.0f);
    forEachBranch(model.m_dendrites.front().m_pRoot, [](const Branch& branch) {
        for (const Sample& sample : branch.m_samples) {
            EXPECT_EQ(sample.x, 0.0f);
            EXPECT_GE(sample.y, 5.0f) << "no point below the file's lowest";
        }
    });
}

// Units applied after reading: a value that fits a float in the file's unit but not in
// micrometres stays the largest float of its sign, never an infinity.
TEST(NonFiniteValues, UnitScalingMakesNoInfinity)
{
    const std::string text = "<?xml version=\"1.0\"?>\n<morphml length_units=\"meter\"><cells><cell name=\"c\">"
                             "<segments><segment id=\"0\" name=\"s0\" cable=\"0\">"
                             "<proximal x=\"0\" y=\"0\" z=\"0\" diameter=\"1e-6\"/>"
                             "<distal x=\"3e37\" y=\"-3e37\" z=\"1\" diameter=\"1e-6\"/></segment></segments>"
                             "<cables><cable id=\"0\" name=\"c0\"/></cables></cell></cells></morphml>\n";
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeuroML, text, model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Sample& end = model.m_dendrites.front().m_pRoot->m_samples.back();
    EXPECT_EQ(end.x, std::numeric_limits<float>::max());
    EXPECT_EQ(end.y, -std::numeric_limits<float>::max());
    EXPECT_FLOAT_EQ(end.z, 1e6f);
    EXPECT_FLOAT_EQ(end.diameter, 1.0f);
}
