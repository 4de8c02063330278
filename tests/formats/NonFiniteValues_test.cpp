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
#include <cstring>
#include <limits>
#include <set>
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

namespace {

// A point soma at (300,400,0) and a dendrite whose samples all differ in every value, so
// that a value taken from the wrong place changes the length, the box or the diameters.
MorphologyData somaAndDendrite(float somaX, float firstX, float middleY, float diameter, bool axon = false)
{
    MorphologyData model;
    auto soma = model.appendSoma();
    soma->m_nType = SomaPoints;
    soma->m_samples = {{somaX, 400, 0, 10}};
    (axon ? model.addAxon() : model.addDendrite())->setRoot(branchOf({point(firstX, 420, 0, 2), point(320, middleY, 0, 3),
                                           point(330, 470, 5, diameter), point(350, 500, 10, 5)}));
    return model;
}

// The model's values the file's reader sees, for comparing two readings of a file.
struct Reading {
    float length = 0;
    float box[6] = {0, 0, 0, 0, 0, 0};
    std::vector<float> diameters;
    std::vector<std::string> messages;
};

bool isNumberStart(const std::string& text, size_t at)
{
    const auto digit = [&text](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (digit(at))
        return true;
    if (text[at] == '.' || text[at] == '-' || text[at] == '+')
        return digit(at + 1) || (text[at] != '.' && at + 2 < text.size() && text[at + 1] == '.' && digit(at + 2));
    return false;
}

size_t numberEnd(const std::string& text, size_t at)
{
    size_t end = at + 1;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
        ++end;
    if (end + 1 < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t exponent = end + 1;
        if (text[exponent] == '-' || text[exponent] == '+')
            ++exponent;
        if (exponent < text.size() && text[exponent] >= '0' && text[exponent] <= '9') {
            end = exponent;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
        }
    }
    return end;
}

// The text of one file with every number that differs in the other replaced by the given
// word: two exports of models that differ in one value give the file with that value
// written as the word. Empty when the two differ elsewhere than in numbers.
std::string replaceDifferingNumbers(const std::string& text, const std::string& other, const std::string& word,
                                    int32_t& replaced)
{
    std::string result;
    size_t i = 0;
    size_t j = 0;
    replaced = 0;
    while (i < text.size() && j < other.size()) {
        const bool numberHere = isNumberStart(text, i) && (i == 0 || !std::isalpha(static_cast<unsigned char>(text[i - 1])));
        const bool numberThere =
            isNumberStart(other, j) && (j == 0 || !std::isalpha(static_cast<unsigned char>(other[j - 1])));
        if (numberHere && numberThere) {
            const size_t endHere = numberEnd(text, i);
            const size_t endThere = numberEnd(other, j);
            if (text.compare(i, endHere - i, other, j, endThere - j) != 0) {
                // Blanks keep fixed columns in place; a quoted value stays as it was.
                if (i == 0 || text[i - 1] != '"')
                    result.append(endHere - i > word.size() ? endHere - i - word.size() : 0, ' ');
                result += word;
                ++replaced;
            } else {
                result.append(text, i, endHere - i);
            }
            i = endHere;
            j = endThere;
        } else if (text[i] == other[j]) {
            result += text[i++];
            ++j;
        } else {
            return std::string();
        }
    }
    if (i != text.size() || j != other.size())
        return std::string();
    return result;
}

Reading readText(int32_t format, const std::string& text, bool& imported)
{
    Reading reading;
    MorphologyData model;
    {
        CapturingSink sink;
        imported = importFromText(getBuiltInImportFunction(format), text, model);
        reading.messages = sink.m_messages;
    }
    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    reading.length = statistics.m_treeTotals.m_fLength;
    bool first = true;
    auto include = [&](const Sample& sample) {
        const float values[3] = {sample.x, sample.y, sample.z};
        for (int k = 0; k < 3; ++k) {
            if (first || values[k] < reading.box[k])
                reading.box[k] = values[k];
            if (first || values[k] > reading.box[k + 3])
                reading.box[k + 3] = values[k];
        }
        first = false;
    };
    for (const Soma& soma : model.m_somas) {
        for (const Sample& sample : soma.m_samples) {
            include(sample);
            reading.diameters.push_back(sample.diameter);
        }
    }
    for (const Tree& tree : model.m_dendrites.empty() ? model.m_axons : model.m_dendrites) {
        forEachBranch(tree.m_pRoot, [&](const Branch& branch) {
            for (const Sample& sample : branch.m_samples) {
                include(sample);
                reading.diameters.push_back(sample.diameter);
            }
        });
    }
    return reading;
}


} // namespace

// Every reader that takes numbers from text, with each of three texts that are no
// finite number in each of four places: the file reads as the same file with the value
// the rule gives written in (the sample before's; for a tree's first sample and a lone
// soma sample the next sample's), and one warning says so. The
// files are the format's own writer's, with the value replaced in its text; a place the
// format does not write (no point soma, trees that start at the soma) is left out.
TEST(NonFiniteValues, EveryReaderOfNumbersMendsEveryPlaceAlike)
{
    struct Place {
        const char* name;
        MorphologyData with;      // the value marked (written as 777.75)
        MorphologyData other;     // the same value otherwise (666.5), to find its text
        MorphologyData expected;  // the value the rule gives, whether the format keeps a soma or not
    };
    // The tree is a dendrite, and again an axon for the formats that keep only axons.
    std::vector<Place> places;
    for (bool axon : {false, true}) {
        places.push_back({"first sample of a tree", somaAndDendrite(300, 777.75f, 440, 4, axon),
                          somaAndDendrite(300, 666.5f, 440, 4, axon), somaAndDendrite(300, 320, 440, 4, axon)});
        places.push_back({"point soma", somaAndDendrite(777.75f, 310, 440, 4, axon),
                          somaAndDendrite(666.5f, 310, 440, 4, axon), somaAndDendrite(310, 310, 440, 4, axon)});
        places.push_back({"middle sample", somaAndDendrite(300, 310, 777.75f, 4, axon),
                          somaAndDendrite(300, 310, 666.5f, 4, axon), somaAndDendrite(300, 310, 420, 4, axon)});
        places.push_back({"diameter", somaAndDendrite(300, 310, 440, 77.75f, axon),
                          somaAndDendrite(300, 310, 440, 66.5f, axon), somaAndDendrite(300, 310, 440, 3, axon)});
    }
    const char* const words[] = {"nan", "-inf", "1e999"};
    const std::string warning = "Import warning: Values that are not finite numbers (NaN or infinity) ";

    // Every format with its default layout; NEURON hoc also in the sectioned layout, which
    // has a reader of its own.
    std::vector<std::pair<int32_t, int32_t>> layouts;
    for (int32_t format = 0; format < builtInFormatCount; ++format)
        layouts.emplace_back(format, int32_t(StyleDefault));
    layouts.emplace_back(FormatNeuronHOC, 15);
    for (const auto& [format, style] : layouts) {
        // Douglas 1-D writes one length and one mean diameter for each branch, so no value
        // of its file is a sample's (its lengths are read above).
        if (getBuiltInExportFunction(format) == nullptr || !canImportFromInput(format) || format == FormatDouglas1D)
            continue;
        const std::string name = getBuiltInFormatName(format).data() + std::string(" style ") + std::to_string(style);
        ExportOptions options;
        options.m_sFileName = "values.txt";
        options.m_nStyle = style;
        std::set<std::string> placesRead;
        for (const Place& place : places) {
            if (placesRead.count(place.name) != 0)
                continue;
            bool written = false;
            const std::string text =
                exportToText(getBuiltInExportFunction(format), place.with, options, &written, 1 << 20);
            const std::string other =
                exportToText(getBuiltInExportFunction(format), place.other, options, &written, 1 << 20);
            if (!written)
                continue;
            bool imported = false;
            const std::string expectedText =
                exportToText(getBuiltInExportFunction(format), place.expected, options, &written, 1 << 20);
            const Reading expected = readText(format, expectedText, imported);
            ASSERT_TRUE(imported) << name;
            for (const char* word : words) {
                int32_t replaced = 0;
                const std::string mended = replaceDifferingNumbers(text, other, word, replaced);
                // A format that writes a point soma as a contour has no lone soma value.
                if (replaced == 0)
                    continue;
                placesRead.insert(place.name);
                if (place.name == std::string("point soma") && replaced > 1)
                    continue;
                SCOPED_TRACE(name + ", " + place.name + ", " + word);
                // The content tests recognise the file as they recognise it with a number
                // there (NINDS 1-D is told from 3-D by its column widths, which the shorter
                // text put in here does not keep).
                if (format != FormatNINDS1D) {
                    EXPECT_EQ(detectFormat(mended.data(), mended.size()),
                              detectFormat(expectedText.data(), expectedText.size()));
                }
                const Reading reading = readText(format, mended, imported);
                EXPECT_TRUE(imported) << testing::PrintToString(reading.messages) << "\n" << mended;
                if (!imported)
                    continue;
                // The 1-D formats keep lengths in hundredths.
                EXPECT_NEAR(reading.length, expected.length, 1e-2f) << mended;
                for (int k = 0; k < 6; ++k)
                    EXPECT_FLOAT_EQ(reading.box[k], expected.box[k]) << k << "\n" << mended;
                EXPECT_EQ(reading.diameters, expected.diameters);
                std::vector<std::string> others;
                size_t warnings = 0;
                for (const std::string& message : reading.messages) {
                    if (message.compare(0, warning.size(), warning) == 0)
                        ++warnings;
                    else
                        others.push_back(message);
                }
                EXPECT_EQ(warnings, 1u) << testing::PrintToString(reading.messages);
                EXPECT_EQ(others, expected.messages);
            }
        }
    }
}

// The readers without a writer, on their own files: the value that is no number reads as
// the file with the value the rule gives written in (a length adds none; a diameter is
// the sample before's).
TEST(NonFiniteValues, ReadersWithoutWritersMendAlike)
{
    struct Case {
        int32_t format;
        const char* fixture;
        const char* line;    // a line of the fixture
        const char* marked;  // the line with "@" for the value
        const char* value;   // what the rule makes of it
    };
    const Case cases[] = {
        {FormatBannister, "bannister/two_dendrites.txt", "\n12 50 10 ", "\n12 @ 10 ", "0"},
        {FormatBannister, "bannister/two_dendrites.txt", "\n12 50 10 ", "\n12 50 @ ", "20"},
    };
    const char* const words[] = {"nan", "-inf", "1e999"};
    for (const Case& c : cases) {
        std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/" + c.fixture);
        const size_t at = text.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.line;
        text.replace(at, std::strlen(c.line), c.marked);
        const size_t mark = text.find('@');
        std::string expectedText = text;
        expectedText.replace(mark, 1, c.value);
        bool imported = false;
        const Reading expected = readText(c.format, expectedText, imported);
        ASSERT_TRUE(imported);
        for (const char* word : words) {
            SCOPED_TRACE(std::string(c.marked) + " " + word);
            std::string mended = text;
            mended.replace(mark, 1, word);
            const Reading reading = readText(c.format, mended, imported);
            ASSERT_TRUE(imported) << testing::PrintToString(reading.messages);
            EXPECT_NEAR(reading.length, expected.length, 1e-3f);
            for (int k = 0; k < 6; ++k)
                EXPECT_FLOAT_EQ(reading.box[k], expected.box[k]) << k;
            EXPECT_EQ(reading.diameters, expected.diameters);
            std::vector<std::string> messages = expected.messages;
            messages.push_back(std::string("Import warning: ") + nonFiniteWarning + "1.");
            EXPECT_EQ(reading.messages, messages);
        }
    }
}

// A tree whose first point is no number at all starts where its next point is, with that
// point's diameter: neither the soma's centre nor the origin adds length the file does not
// hold (the axon measures 10, not 310 from the soma at the origin).
TEST(NonFiniteValues, TreeStartingWithNoNumbersAddsNoLength)
{
    struct Case {
        const char* name;
        bool soma;
        const char* axon;
        float length;
        Sample start;
        const char* message;
    };
    const Case cases[] = {
        {"beside a soma", true, "(nan nan nan nan)\n(300 0 0 1)\n(310 0 0 1)\n", 10.0f, Sample{300, 0, 0, 1},
         "with no sample before them took the position of the soma or the value of the next sample: 4."},
        {"without a soma", false, "(nan nan nan nan)\n(300 0 0 1)\n(310 0 0 1)\n", 10.0f, Sample{300, 0, 0, 1},
         "with no sample before them took the position of the soma or the value of the next sample: 4."},
        {"some of its values known", true, "(nan 7 inf 1)\n(300 0 0 1)\n(310 0 0 1)\n", 17.0f, Sample{300, 7, 0, 1},
         "with no sample before them took the position of the soma or the value of the next sample: 2."},
        {"a kind the tree never gives: the soma's", true, "(nan nan nan 1)\n(300 0 nan 1)\n(310 0 nan 1)\n", 10.0f,
         Sample{300, 0, 4, 1},
         "took the value of the sample before them: 2; those with no sample before them took the position of the "
         "soma or the value of the next sample: 3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string soma = "(\"CellBody\"\n(Closed)\n(-5 0 4 1)\n(0 5 4 1)\n(5 0 4 1)\n(0 -5 4 1)\n)\n";
        const std::string text = (c.soma ? soma : std::string()) + "( (Axon)\n" + c.axon + ")\n";
        MorphologyData model;
        CapturingSink sink;
        ASSERT_TRUE(importFromText(importNeurolucidaASC, text, model));
        EXPECT_EQ(sink.m_messages,
                  std::vector<std::string>{std::string("Import warning: Values that are not finite numbers (NaN or "
                                                       "infinity) ") +
                                           c.message});
        ASSERT_EQ(model.m_axons.size(), 1u);
        EXPECT_FLOAT_EQ(treeLength(model.m_axons.front()), c.length);
        const Sample& start = model.m_axons.front().m_pRoot->m_samples.front();
        EXPECT_FLOAT_EQ(start.x, c.start.x);
        EXPECT_FLOAT_EQ(start.y, c.start.y);
        EXPECT_FLOAT_EQ(start.z, c.start.z);
        EXPECT_FLOAT_EQ(start.diameter, c.start.diameter);
    }
}
