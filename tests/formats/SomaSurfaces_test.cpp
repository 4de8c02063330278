// Somas between formats: every writer in every style, given somas of every shape, writes
// a file from which the programs of that format compute the soma surface they compute
// from the original, within 5 %; or the export warns of the soma and its change. The
// surfaces are computed here, apart from the engine, as those programs compute them:
// - outline readers (Neurolucida ASC): one point is a sphere of its diameter; an outline
//   is a sphere whose radius is the mean distance of its points from their centroid; an
//   outline of one point is refused;
// - SWC readers: one point is a sphere; the three-point layout (centre, then two points
//   at distance r from it, each of diameter 2r) a sphere of radius r; any other list the
//   sides of the cones between consecutive points.
// The formats without such a program are read by what our reader makes of the soma: a
// sphere of samples at one place, an outline as outline readers read it, a list of points
// as SWC readers read it. The NeuronHOC rows run in NEURON itself, in its own test.
// GENESIS reads a soma as compartments, each a cylinder of its end's diameter from the end
// before it (a compartment of no length as a sphere); its own readcell checks the same in
// the GENESIS tests.

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace quillmere {
using namespace test;
namespace {

constexpr double pi = 3.14159265358979323846;

double distance(const Sample& a, const Sample& b)
{
    const double dx = double(a.x) - b.x;
    const double dy = double(a.y) - b.y;
    const double dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool atOnePlace(const SampleVector& samples)
{
    return std::all_of(samples.begin(), samples.end(), [&samples](const Sample& sample) {
        return sample.x == samples.front().x && sample.y == samples.front().y && sample.z == samples.front().z;
    });
}

double sphere(double diameter)
{
    return pi * diameter * diameter;
}

double outlineSurface(const SampleVector& samples)
{
    if (samples.size() == 1)
        return sphere(samples.front().diameter);
    Sample centre;
    for (const Sample& sample : samples) {
        centre.x += sample.x / float(samples.size());
        centre.y += sample.y / float(samples.size());
        centre.z += sample.z / float(samples.size());
    }
    double r = 0.0;
    for (const Sample& sample : samples)
        r += distance(centre, sample) / double(samples.size());
    return 4.0 * pi * r * r;
}

// The three-point layout as NEURON takes it: equal diameters, and the two ends' distances
// from the centre making up the diameter within 1 %, in any direction.
bool threePointLayout(const SampleVector& s)
{
    if (s.size() != 3 || !(s[0].diameter > 0.0f) || s[1].diameter != s[0].diameter || s[2].diameter != s[0].diameter)
        return false;
    return std::fabs((distance(s[0], s[1]) + distance(s[0], s[2])) / s[0].diameter - 1.0) < 0.01;
}

double pointListSurface(const SampleVector& samples)
{
    if (samples.size() == 1)
        return sphere(samples.front().diameter);
    if (threePointLayout(samples))
        return sphere(samples.front().diameter);
    double area = 0.0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const double r1 = samples[i - 1].diameter / 2.0;
        const double r2 = samples[i].diameter / 2.0;
        const double h = distance(samples[i - 1], samples[i]);
        area += pi * (r1 + r2) * std::sqrt((r1 - r2) * (r1 - r2) + h * h);
    }
    return area;
}

// What the programs of the soma's own kind of file compute from it.
double ownSurface(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    if (samples.empty())
        return 0.0;
    if (atOnePlace(samples)) {
        float largest = 0.0f;
        for (const Sample& sample : samples)
            largest = std::max(largest, sample.diameter);
        return sphere(largest);
    }
    if (soma.m_nType == SomaClosedContour || soma.m_nType == SomaOpenContour)
        return outlineSurface(samples);
    return pointListSurface(samples);
}

// What the program of the format computes from a file, read back with our reader.
// False where that program refuses the file.
bool surfaceInFormat(int32_t format, const MorphologyData& back, double& surface)
{
    surface = 0.0;
    if (back.m_somas.empty())
        return true;
    const Soma& soma = back.m_somas.front();
    if (format == FormatNeurolucidaASC) {
        if (soma.m_samples.size() == 1)
            return false; // "contour with only a single point is not valid"
        surface = outlineSurface(soma.m_samples);
        return true;
    }
    if (format == FormatSWC) {
        surface = soma.m_samples.empty() ? 0.0 : pointListSurface(soma.m_samples);
        return true;
    }
    if (format == FormatGenesis) {
        const SampleVector& ends = soma.m_samples;
        surface = ends.size() == 1 ? sphere(ends.front().diameter) : 0.0;
        for (size_t i = 1; i < ends.size(); ++i)
            surface += pi * ends[i].diameter * distance(ends[i - 1], ends[i]);
        return true;
    }
    surface = ownSurface(soma);
    return true;
}

struct Shape {
    const char* name;
    int32_t type;
    SampleVector samples;
};

std::vector<Shape> shapes()
{
    SampleVector open;
    for (int32_t i = 0; i <= 12; ++i) {
        const double angle = pi * 1.5 * i / 12;
        open.push_back(point(float(9 * std::cos(angle)), float(6 * std::sin(angle)), 0.5f * float(i % 2), 0.0f));
    }
    return {
        {"one point", SomaPoints, {point(1, 2, 3, 10)}},
        {"one point of diameter 0", SomaPoints, {point(1, 2, 3, 0)}},
        {"the three-point layout", SomaPoints, {point(0, 0, 0, 10), point(0, -5, 0, 10), point(0, 5, 0, 10)}},
        {"two coincident samples", SomaPoints, {point(1, 2, 3, 8), point(1, 2, 3, 8)}},
        {"a chain of five", SomaPoints,
         {point(0, 0, 0, 6), point(4, 3, 0, 9), point(8, 0, 1, 11), point(12, 3, 1, 9), point(16, 0, 0, 5)}},
        {"a closed outline of 7 points", SomaClosedContour, ellipse(7, 9, 6, 0.3)},
        {"a closed outline of 40 points", SomaClosedContour, ellipse(40, 12, 7, 0.0)},
        {"an open outline", SomaOpenContour, open},
        {"the three-point layout tilted", SomaPoints, {point(0, 0, 0, 10), point(3, 4, 0, 10), point(-3, -4, 0, 10)}},
    };
}

// The soma, a dendrite of one branch and an axon.
MorphologyData modelOf(const Shape& shape)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = shape.type;
    soma.m_samples = shape.samples;
    model.addDendrite()->setRoot(branchOf({point(20, 20, 0, 2), point(30, 26, 1, 1.5f), point(40, 30, 2, 1)}));
    model.addAxon()->setRoot(branchOf({point(-20, -20, 0, 1), point(-30, -24, 0, 0.8f)}));
    return model;
}

// An export warning names the soma and what becomes of it: its surface changes, it has
// no size (written as points the format's finest step apart), or it is not written at all.
bool warnsOfSomaChange(const std::vector<std::string>& messages)
{
    return std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        const auto says = [&message](const char* text) { return message.find(text) != std::string::npos; };
        return message.compare(0, 16, "Export warning: ") == 0 && says("soma") &&
               (says("surface goes from") || says("soma is not written") || says("has no size"));
    });
}

std::string formatName(int32_t format)
{
    const StringView name = getBuiltInFormatName(format);
    return std::string(name.data(), size_t(name.length()));
}

} // namespace

TEST(SomaSurfaces, EveryWriterKeepsTheSomaSurfaceOrSaysWhatChanged)
{
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const MorphologyData model = modelOf(shape);
        const double before = ownSurface(model.m_somas.front());
        for (int32_t format = 0; format < builtInFormatCount; ++format) {
            if (!hasBuiltInExport(format) || format == FormatNeuronHOC)
                continue;
            SCOPED_TRACE(formatName(format));
            std::map<std::string, int32_t> written; // each distinct file once
            for (int32_t style = 0; style < FormatStyleCount; ++style) {
                ExportOptions options;
                options.m_nStyle = style;
                CapturingSink sink;
                bool ok = false;
                const std::string bytes = exportThroughTable(format, model, options, &ok);
                ASSERT_TRUE(ok) << "style " << style;
                if (!written.emplace(bytes, style).second)
                    continue;
                SCOPED_TRACE("style " + std::to_string(style));
                const std::vector<std::string> messages = sink.m_messages;
                MorphologyData back;
                bool read = false;
                {
                    CapturingSink readerMessages;
                    read = importFromText(getBuiltInImportFunction(format), bytes, back);
                }
                double after = 0.0;
                const bool accepted = read && surfaceInFormat(format, back, after);
                EXPECT_TRUE(accepted) << "the format's readers refuse the soma written";
                // A thousandth of a square micrometre is no surface (a soma of no size is
                // written as points a hundredth apart).
                const bool kept = std::fabs(after - before) <= 0.05 * before + 1e-3;
                EXPECT_TRUE(kept || warnsOfSomaChange(messages))
                    << "surface " << before << " becomes " << after << " without a word of the soma";
                if (before == 0.0 && format == FormatNeurolucidaASC) {
                    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
                        return message.find("no size") != std::string::npos;
                    })) << "a soma of no size goes without a word";
                }
            }
        }
    }
}

// The warning names the soma, its shape, what the format makes of it, the surface before
// and after, and the samples not written; a sphere that a format keeps goes without one.
TEST(SomaSurfaces, TheWarningSaysWhatBecomesOfTheSoma)
{
    struct Case {
        int32_t format;
        size_t shape; // in shapes()
        const char* expected; // "" for no word of the soma
    };
    const Case cases[] = {
        {FormatAmaral, 4,
         "Export warning: Amaral holds a soma as one point: soma 1, a chain of 5 samples, is written as the centre "
         "of its samples; its surface goes from 566.9 to 201.1; 4 of its 5 samples are not written."},
        {FormatOxford, 6,
         "Export warning: Oxford holds a soma as one point: soma 1, an outline of 40 samples, is written as its "
         "first sample; its surface goes from 1173.9 to 0.00; 39 of its 40 samples are not written."},
        {FormatNINDS1D, 4,
         "Export warning: NINDS1D holds a soma as two equal points: soma 1, a chain of 5 samples, is written as its "
         "first sample twice; its surface goes from 566.9 to 113.1; 3 of its 5 samples are not written."},
        {FormatSWC, 5,
         "Export warning: SWC holds somas as lists of points: soma 1, an outline of 7 samples, is written as the stack "
         "of 21 cylinders NEURON makes of it; its surface goes from 513.3 to 513.3 in NEURON and from 721.1 to 513.3 "
         "in NeuroM."},
        {FormatNeurolucidaASC, 4,
         "Export warning: NeurolucidaASC holds somas as outlines: soma 1, a chain of 5 samples, is written as a "
         "circle of the same surface (566.9)."},
        {FormatGenesis, 6,
         "Export warning: Genesis holds somas as chains of cylinders: soma 1, an outline of 40 samples, is written as "
         "cylinders of the same surface (1173.9); 38 of its 40 samples are not written."},
        {FormatGenesis, 4, ""},
        {FormatGenesis, 2, ""},
        {FormatGenesis, 0, ""},
        {FormatNeurolucidaASC, 2, ""},
        {FormatNINDS3D, 2, ""},
        {FormatDouglas1D, 2, ""},
        {FormatNeurolucidaASC, 8, ""},
        {FormatSWC, 8, ""},
        {FormatDouglas1D, 8, ""},
        {FormatSWC, 3,
         "Export warning: SWC holds somas as lists of points: soma 1, 2 samples at one place, which its readers take "
         "for a soma of no surface, is written as a sphere of their largest diameter: its surface goes from 0.00 to "
         "201.1; NEURON wires trees to the sphere's centre, so the way from the soma's samples to the trees no longer "
         "counts in their length."},
    };
    const std::vector<Shape> all = shapes();
    for (const Case& c : cases) {
        SCOPED_TRACE(formatName(c.format) + ", " + all[c.shape].name);
        CapturingSink sink;
        exportThroughTable(c.format, modelOf(all[c.shape]));
        std::vector<std::string> somaWords;
        for (const std::string& message : sink.m_messages)
            if (message.find("soma 1") != std::string::npos)
                somaWords.push_back(message);
        EXPECT_EQ(somaWords, std::string(c.expected).empty() ? std::vector<std::string>()
                                                              : std::vector<std::string>{c.expected});
    }
}

// A soma of no samples (a library caller's model, or what a hostile file leaves) is
// exported through every writer without reading outside it.
TEST(SomaSurfaces, EveryWriterTakesASomaOfNoSamples)
{
    for (int32_t type : {int32_t(SomaClosedContour), int32_t(SomaPoints)}) {
        MorphologyData model = modelOf(shapes()[0]);
        model.m_somas.front().m_samples.clear();
        model.m_somas.front().m_nType = type;
        for (int32_t format = 0; format < builtInFormatCount; ++format) {
            CapturingSink quiet;
            exportThroughTable(format, model);
        }
    }
}

// Genesis writes the trees of a neuron without a soma as roots of their own, which the
// simulator takes as they are: no soma is made up, and none reads back.
TEST(SomaSurfaces, GenesisMakesUpNoSoma)
{
    MorphologyData model = modelOf(shapes()[0]);
    model.m_somas.clear();
    CapturingSink sink;
    const std::string bytes = exportThroughTable(FormatGenesis, model);
    EXPECT_FALSE(sink.mentions("soma")) << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    MorphologyData back;
    ASSERT_TRUE(importFromText(getBuiltInImportFunction(FormatGenesis), bytes, back));
    EXPECT_TRUE(back.m_somas.empty());
    EXPECT_EQ(back.m_dendrites.size() + back.m_axons.size(), 2u);
}

// Formats whose files need a soma make one up for a neuron without, which reads back as a
// soma, and say so.
TEST(SomaSurfaces, WritersThatMakeUpASomaSaySo)
{
    struct Case {
        int32_t format;
        const char* expected;
    };
    const Case cases[] = {
        {FormatAmaral, "Export warning: Amaral needs a soma: the neuron has none, so the centre of its trees' first "
                       "samples is written as the soma point, which reads back as a soma."},
        {FormatArborVitae, "Export warning: ArborVitae needs a soma: the neuron has none, so the first tree's first "
                           "sample is written as the soma point (\"S\"), which reads back as a soma."},
        {FormatGulyasTree, "Export warning: GulyasTree needs a soma: the neuron has none, so the first tree's first "
                           "sample is written as the soma point, which reads back as a soma."},
    };
    MorphologyData model = modelOf(shapes()[0]);
    model.m_somas.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(formatName(c.format));
        CapturingSink sink;
        const std::string bytes = exportThroughTable(c.format, model);
        EXPECT_TRUE(sink.has(c.expected)) << (sink.m_messages.empty() ? "" : sink.m_messages.front());
        MorphologyData back;
        {
            CapturingSink readerMessages;
            ASSERT_TRUE(importFromText(getBuiltInImportFunction(c.format), bytes, back));
        }
        EXPECT_EQ(back.m_somas.size(), 1u) << "the soma written reads back";
        // A neuron with a soma gets no such word.
        CapturingSink withSoma;
        exportThroughTable(c.format, modelOf(shapes()[0]));
        EXPECT_FALSE(withSoma.mentions("needs a soma"));
    }
}

// The soma of one point of no size is written as an outline of several points at its
// place, which outline readers accept, and the export says the soma has no size.
TEST(SomaSurfaces, ASomaOfNoSizeIsAnOutlineOfSeveralPoints)
{
    const MorphologyData model = modelOf(shapes()[1]);
    CapturingSink sink;
    const std::string bytes = exportThroughTable(FormatNeurolucidaASC, model);
    EXPECT_TRUE(sink.mentions("soma 1, a sphere, has no size")) << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    MorphologyData back;
    ASSERT_TRUE(importFromText(getBuiltInImportFunction(FormatNeurolucidaASC), bytes, back));
    ASSERT_EQ(back.m_somas.size(), 1u);
    EXPECT_EQ(back.m_somas.front().m_samples.size(), 3u);
    EXPECT_EQ(exportThroughTable(FormatNeurolucidaASC, back), bytes);
}

// NEURON, which reads ASC too, builds a section from every soma outline we write: its
// importer cannot centre an outline whose points coincide, so a soma of no size must not
// be written as one.
TEST(SomaSurfaces, NEURONReadsEveryASCSomaWritten)
{
    if (std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot import neuron: NEURON cross-check skipped";
    char folderTemplate[] = "/tmp/quillmere-somas-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    ASSERT_NE(folder, nullptr);
    const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/neuron_lengths.py";
    std::string command = "cd /tmp && /usr/bin/python3 '" + script + "'";
    std::vector<std::string> files;
    for (size_t i = 0; i < shapes().size(); ++i) {
        const std::string path = std::string(folder) + "/shape" + std::to_string(i) + ".asc";
        std::ofstream(path, std::ios::binary) << exportThroughTable(FormatNeurolucidaASC, modelOf(shapes()[i]));
        files.push_back(path);
        command += " '" + path + "'";
    }
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), pipe))
        output += buffer;
    pclose(pipe);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(shapes()[i].name);
        const size_t at = output.find(files[i] + "\t");
        ASSERT_NE(at, std::string::npos) << "NEURON printed nothing for it";
        const std::string line = output.substr(at, output.find('\n', at) - at);
        EXPECT_EQ(line.find("\tERROR\t"), std::string::npos) << line;
        std::remove(files[i].c_str());
    }
    rmdir(folder);
}

} // namespace quillmere
