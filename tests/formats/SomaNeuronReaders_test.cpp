// NEURON reads three more of our formats than hoc: the classic Neurolucida record text,
// Eutectics and MorphML, each through its own importer. Every soma and tree of a set
// (somas of every shape, trees hung in every way, real neurons) is exported through
// those writers and opened in NEURON, all files of a run in one NEURON process: each
// export must load, and give the soma surface NEURON computes from our hoc export of the
// same model (the format written for it) within 5 %, or say in a warning what NEURON's
// soma becomes, with its figure; and the trees' length within 1 %. The MorphML exports
// must also pass the schema of their version and read back, through our own reader, as
// the model they were written from.

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

constexpr double pi = 3.14159265358979323846;

const std::string sharedFolder = QUILLMERE_SHARED_DIR;

bool neuronAvailable()
{
    return std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") == 0;
}

// The soma, a dendrite of one fork and an axon.
MorphologyData withTrees(int32_t type, SampleVector samples)
{
    MorphologyData model;
    if (!samples.empty()) {
        Soma& soma = *model.appendSoma();
        soma.m_nType = type;
        soma.m_samples = std::move(samples);
    }
    Branch* root = model.addDendrite()->setRoot(branchOf({point(20, 20, 0, 2), point(30, 26, 1, 1.5f)}));
    addChild(root, branchOf({point(30, 26, 1, 1.2f), point(40, 30, 2, 1)}));
    addChild(root, branchOf({point(30, 26, 1, 0.8f), point(36, 40, 2, 0.7f)}));
    model.addAxon()->setRoot(branchOf({point(-20, -20, 0, 1), point(-30, -24, 0, 0.8f)}));
    return model;
}

MorphologyData fromSWC(const std::string& text)
{
    MorphologyData model;
    CapturingSink quiet;
    EXPECT_TRUE(importFromText(getBuiltInImportFunction(FormatSWC), text, model));
    return model;
}

struct Source {
    std::string name;
    MorphologyData model;
    bool corpus = false;
};

// The folder of each corpus format, and the format's index.
const std::map<std::string, int32_t> corpusFormats = {
    {"swc", FormatSWC},         {"asc", FormatNeurolucidaASC},
    {"eutectics", FormatEutectics}, {"neurolucida_classic", FormatNeurolucidaASCClassic},
    {"neuroml", FormatNeuroML},
};

// A sample of the corpus: a one-point soma, outlines (two somas of outlines among them),
// the classic and Eutectics files, MorphML cells (with their soma as a segment of the
// soma group, and trees hung from it midway), and branches that start at their parent's
// end (all at one place, in a root).
const char* const corpusSample[] = {
    "swc/allen_Ctgf_pia_oneptsoma.swc",
    "asc/nrn_rxd_simple_contour.asc",
    "asc/morphtool_tkb061126_contour_soma.asc",
    "neurolucida_classic/turner_l16.asc",
    "eutectics/destexhe_51-2-A_pyr.nts",
    "neuroml/nc_SampleCell_level3.nml1",
    "neuroml/nat_L23PyrFRB_morphml_level1.xml",
    "neuroml/nat_CablesIncluded_morphml.xml",
    "neuroml/lfpy_C010398B-P2_neuroml_v1_root.xml",
    "neuroml/libnml_Purk2M9s_morphml_v1_1MB.nml1",
    "swc/snt_TreeV_type0_utf8.swc",
    "asc/morphio_fixture_markers_in_tree.asc",
    "asc/nrn_111200A_1p5MB.asc",
};

std::vector<Source> sources()
{
    SampleVector open;
    for (int32_t i = 0; i <= 12; ++i) {
        const double angle = pi * 1.5 * i / 12;
        open.push_back(point(float(9 * std::cos(angle)), float(6 * std::sin(angle)), 0.5f * float(i % 2), 0.0f));
    }
    std::vector<Source> all = {
        {"one point", withTrees(SomaPoints, {point(1, 2, 3, 10)})},
        {"one point of diameter 0", withTrees(SomaPoints, {point(1, 2, 3, 0)})},
        {"the three-point layout",
         withTrees(SomaPoints, {point(0, 0, 0, 10), point(0, -5, 0, 10), point(0, 5, 0, 10)})},
        {"two coincident samples", withTrees(SomaPoints, {point(1, 2, 3, 8), point(1, 2, 3, 8)})},
        {"coincident samples of diameters 10 and 2", withTrees(SomaPoints, {point(1, 2, 3, 10), point(1, 2, 3, 2)})},
        {"a chain of five",
         withTrees(SomaPoints, {point(0, 0, 0, 6), point(4, 3, 0, 9), point(8, 0, 1, 11), point(12, 3, 1, 9),
                                point(16, 0, 0, 5)})},
        {"a closed outline of 7 points", withTrees(SomaClosedContour, ellipse(7, 9, 6, 0.3))},
        {"a closed outline of 40 points", withTrees(SomaClosedContour, ellipse(40, 12, 7, 0.0))},
        {"an open outline", withTrees(SomaOpenContour, open)},
        {"the three-point layout tilted",
         withTrees(SomaPoints, {point(0, 0, 0, 10), point(3, 4, 0, 10), point(-3, -4, 0, 10)})},
        {"a soma that branches",
         fromSWC("1 1 0 0 0 4 -1\n2 1 0 4 0 4 1\n3 1 0 8 0 3 2\n4 1 4 0 0 3 1\n"
                 "5 3 0 12 0 1 3\n6 3 0 30 0 1 5\n7 3 8 0 0 1 4\n8 3 25 0 0 1 7\n")},
        {"trees on different soma samples",
         fromSWC("1 1 0 0 0 6 -1\n2 1 0 5 0 6 1\n3 1 0 10 0 6 2\n"
                 "4 3 5 0 0 1 1\n5 3 25 0 0 1 4\n6 2 0 15 0 1 3\n7 2 0 40 0 1 6\n")},
        {"a tiny outline",
         withTrees(SomaClosedContour,
                   {point(0.001f, 0.001f, 0, 0.01f), point(-0.001f, 0.001f, 0, 0.01f),
                    point(-0.001f, -0.001f, 0, 0.01f), point(0.001f, -0.001f, 0, 0.01f)})},
        {"a chain along a line", withTrees(SomaPoints, {point(0, 0, 0, 6), point(4, 0, 0, 8), point(8, 0, 0, 6)})},
        {"a two-point outline", withTrees(SomaClosedContour, {point(0, 0, 0, 0), point(10, 0, 0, 0)})},
        {"no soma", withTrees(SomaPoints, {})},
        {"branches that start at their parent's end",
         fromSWC("1 1 0 0 0 8 -1\n2 3 10 0 0 2 1\n3 3 20 0 0 2 2\n4 3 20 0 0 2 3\n5 3 30 5 0 1.5 4\n"
                 "6 3 20 0 0 2 3\n7 3 20 0 0 2 6\n8 3 30 -5 0 1 7\n")},
        {"a root at one place", withTrees(SomaPoints, {point(1, 2, 3, 10)})},
        {"two outlines", withTrees(SomaClosedContour, ellipse(7, 9, 6, 0.3))},
    };
    {
        // The root of the dendrite becomes one place, where its two children start.
        MorphologyData& model = all[all.size() - 2].model;
        model.m_dendrites.front().m_pRoot->m_samples = {point(30, 26, 1, 1.5f), point(30, 26, 1, 1.5f)};
        Soma& second = *all.back().model.appendSoma();
        second.m_nType = SomaClosedContour;
        for (const Sample& sample : ellipse(9, 5, 4, 0.0))
            second.m_samples.push_back(point(sample.x + 60, sample.y, sample.z, 0));
    }
    for (const char* name : corpusSample) {
        const std::string path = sharedFolder + "/corpus/" + name;
        const std::string folder = std::string(name).substr(0, std::string(name).find('/'));
        MorphologyData model;
        CapturingSink quiet;
        if (!importBuiltInFormatFromFile(corpusFormats.at(folder), path.c_str(), model, nullptr))
            continue;
        // NEURON's MorphML importer takes a spine's point for a point of the cable before
        // it: spines are no part of what is measured here.
        model.m_global.m_spines.clear();
        for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
            for (const Tree& tree : *trees) {
                std::vector<Branch*> pending = {tree.m_pRoot};
                while (!pending.empty()) {
                    Branch* branch = pending.back();
                    pending.pop_back();
                    if (branch == nullptr)
                        continue;
                    branch->m_spines.clear();
                    pending.push_back(branch->m_pNextSibling);
                    pending.push_back(branch->m_pFirstChild);
                }
            }
        }
        all.push_back({name, std::move(model), true});
    }
    return all;
}

// One export of a source, and what NEURON and the schema make of it.
struct Export {
    std::string source;
    std::string writer;
    std::string kind; // the reader NEURON is to use
    std::string path;
    int32_t version = -1; // NeuroML
    std::vector<std::string> warnings;
};

struct NeuronReading {
    bool read = false;
    std::string error;
    double soma = 0.0;
    double length = 0.0;
    int32_t somas = 0; // sections of the soma
};

// Runs NEURON on every file in one process. A file that takes NEURON down is noted and
// the files after it run again in a new process.
std::map<std::string, NeuronReading> readInNeuron(const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/neuron_somas.py";
    std::map<std::string, NeuronReading> readings;
    size_t next = 0;
    while (next < files.size()) {
        std::string command = "cd /tmp && /usr/bin/python3 '" + script + "'";
        for (size_t i = next; i < files.size(); ++i)
            command += " '" + files[i].first + ":" + files[i].second + "'";
        command += " 2>/dev/null";
        std::istringstream lines(commandOutput(command));
        std::string line;
        while (std::getline(lines, line)) {
            const std::vector<std::string> fields = tabFields(line);
            if (fields.size() < 3 || (fields[1] != "OK" && fields[1] != "ERROR"))
                continue;
            NeuronReading& reading = readings[fields[0]];
            reading.read = fields[1] == "OK" && fields.size() >= 4;
            reading.error = fields[1] == "ERROR" ? fields[2] : std::string();
            if (reading.read) {
                reading.soma = std::atof(fields[2].c_str());
                reading.length = std::atof(fields[3].c_str());
                reading.somas = fields.size() >= 5 ? std::atoi(fields[4].c_str()) : 0;
            }
        }
        while (next < files.size() && readings.count(files[next].second) > 0)
            ++next;
        if (next < files.size()) {
            readings[files[next].second].error = "NEURON stopped while reading it";
            ++next;
        }
    }
    return readings;
}

// The files xmllint finds valid against the schema, of those given.
std::vector<std::string> validFiles(const std::string& schema, const std::vector<std::string>& files)
{
    std::string command = "xmllint --noout --nonet --schema '" + schema + "'";
    for (const std::string& file : files)
        command += " '" + file + "'";
    command += " 2>&1";
    std::vector<std::string> valid;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return valid;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        const std::string line = buffer;
        const size_t at = line.find(" validates");
        if (at != std::string::npos)
            valid.push_back(line.substr(0, at));
    }
    pclose(pipe);
    return valid;
}

// Whether a warning of the export names the soma and gives the figure, within 5 %; a
// soma of no size may be written as points the format's finest step apart.
bool warnsWithFigure(const std::vector<std::string>& warnings, double figure)
{
    for (const std::string& warning : warnings) {
        if (warning.find("soma") == std::string::npos)
            continue;
        if (warning.find("has no size") != std::string::npos && figure < 0.1)
            return true;
        for (size_t at = 0; at < warning.size(); ++at) {
            if (!std::isdigit(static_cast<unsigned char>(warning[at])) ||
                (at > 0 && (std::isdigit(static_cast<unsigned char>(warning[at - 1])) || warning[at - 1] == '.')))
                continue;
            const double number = std::atof(warning.c_str() + at);
            if (std::fabs(number - figure) <= 0.05 * figure + 1e-3)
                return true;
        }
    }
    return false;
}

std::string exportWith(int32_t format, const MorphologyData& model, int32_t version,
                       std::vector<std::string>& warnings)
{
    ExportOptions options;
    if (version >= 0)
        options.m_nVersion = version;
    CapturingSink sink;
    bool ok = false;
    const std::string bytes = exportThroughTable(format, model, options, &ok, size_t(1) << 24);
    EXPECT_TRUE(ok);
    warnings = sink.m_messages;
    return bytes;
}

// A string of the model's shape our reader must give back: somas with their sample
// counts, and the trees' branches.
std::string shapeOf(const MorphologyData& model)
{
    std::string shape;
    for (const Soma& soma : model.m_somas)
        shape += "S" + std::to_string(soma.m_samples.size()) + " ";
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            shape += trees == &model.m_axons ? "A(" : "D(";
            std::vector<const Branch*> pending = {tree.m_pRoot};
            while (!pending.empty()) {
                const Branch* branch = pending.back();
                pending.pop_back();
                if (branch == nullptr)
                    continue;
                shape += std::to_string(branch->m_samples.size()) + ",";
                pending.push_back(branch->m_pNextSibling);
                pending.push_back(branch->m_pFirstChild);
            }
            shape += ") ";
        }
    }
    return shape;
}

} // namespace

TEST(SomaNeuronReaders, EveryExportGivesNEURONTheSomaAndTheTreesOfTheSource)
{
    if (!neuronAvailable())
        GTEST_SKIP() << "python3 cannot import neuron: NEURON cross-check skipped";
    TemporaryFolder folder("somas", "/tmp/");
    ASSERT_TRUE(folder.made());
    const std::vector<Source> all = sources();
    std::vector<Export> exports;
    std::vector<std::pair<std::string, std::string>> neuronFiles;
    std::map<std::string, std::string> references; // source -> its hoc export
    std::map<std::string, bool> sourceHasSoma;
    std::map<std::string, size_t> sourceSomas;
    std::map<std::string, double> sourceFileSoma; // NEURON's soma from the source's own file
    std::map<std::string, std::vector<std::string>> somaReferences; // each soma alone
    for (size_t number = 0; number < all.size(); ++number) {
        const Source& source = all[number];
        const std::string stem = folder / ("source" + std::to_string(number));
        std::vector<std::string> warnings;
        writeFile(stem + ".hoc", exportWith(FormatNeuronHOC, source.model, -1, warnings));
        references[source.name] = stem + ".hoc";
        // Where the hoc file cannot give NEURON the soma of the source's own file, it says
        // what NEURON computed from that file: an export may give NEURON that instead.
        for (const std::string& warning : warnings) {
            const size_t at = warning.find("surface in NEURON goes from ");
            if (warning.find("hoc soma") != std::string::npos && at != std::string::npos)
                sourceFileSoma[source.name] = std::atof(warning.c_str() + at + 28);
        }
        sourceHasSoma[source.name] = !source.model.m_somas.empty();
        sourceSomas[source.name] = source.model.m_somas.size();
        // hoc holds one soma: of a source of several, each alone gives NEURON's figure.
        for (size_t kept = 0; source.model.m_somas.size() > 1 && kept < source.model.m_somas.size(); ++kept) {
            MorphologyData alone = source.model;
            size_t index = 0;
            for (auto soma = alone.m_somas.begin(); soma != alone.m_somas.end(); ++index)
                soma = index == kept ? std::next(soma) : alone.m_somas.erase(soma);
            const std::string path = stem + "_soma" + std::to_string(kept) + ".hoc";
            writeFile(path, exportWith(FormatNeuronHOC, alone, -1, warnings));
            somaReferences[source.name].push_back(path);
            neuronFiles.push_back({"hoc", path});
        }
        neuronFiles.push_back({"hoc", stem + ".hoc"});
        const bool corpus = source.corpus;
        struct Writer {
            const char* name;
            int32_t format;
            const char* kind;
            int32_t version;
        };
        std::vector<Writer> writers = {{"classic ASC", FormatNeurolucidaASCClassic, "classic", -1},
                                       {"Eutectics", FormatEutectics, "nts", -1}};
        for (int32_t version = 0; version <= 13; ++version) {
            if (!corpus || version == 9 || version == 13)
                writers.push_back({"NeuroML", FormatNeuroML, "morphml", version});
        }
        for (const Writer& writer : writers) {
            Export written{source.name, writer.name, writer.kind, "", writer.version, {}};
            written.path = stem + "_" + writer.kind + std::to_string(writer.version + 1) +
                           (writer.format == FormatEutectics ? ".nts" : ".txt");
            writeFile(written.path, exportWith(writer.format, source.model, writer.version, written.warnings));
            neuronFiles.push_back({writer.kind, written.path});
            exports.push_back(written);
        }
    }
    const std::map<std::string, NeuronReading> readings = readInNeuron(neuronFiles);

    const std::string schemas = sharedFolder + "/schemas";
    const bool canValidate = std::system("xmllint --version >/dev/null 2>&1") == 0 &&
                             !readFile(schemas + "/v14/Level1/MorphML_v1.4.xsd").empty();
    std::vector<std::string> layoutA, layoutB;
    for (const Export& written : exports) {
        if (written.version >= 0) {
            if (written.version <= 9)
                layoutA.push_back(written.path);
            else
                layoutB.push_back(written.path);
        }
    }
    std::vector<std::string> valid;
    if (canValidate) {
        valid = validFiles(schemas + "/v14/Level1/MorphML_v1.4.xsd", layoutA);
        const std::vector<std::string> validB = validFiles(schemas + "/v181/Level1/MorphML_v1.8.1.xsd", layoutB);
        valid.insert(valid.end(), validB.begin(), validB.end());
    } else {
        std::printf("xmllint or the schemas are absent: NeuroML exports are not validated\n");
    }

    for (const Export& written : exports) {
        SCOPED_TRACE(written.source + ", " + written.writer +
                     (written.version >= 0 ? " version " + std::to_string(written.version) : std::string()));
        const NeuronReading& reference = readings.at(references.at(written.source));
        ASSERT_TRUE(reference.read) << "NEURON cannot run our hoc export: " << reference.error;
        const NeuronReading& reading = readings.at(written.path);
        EXPECT_TRUE(reading.read) << "NEURON cannot read it: " << reading.error;
        if (!reading.read)
            continue;
        // A neuron without a soma has none in NEURON, whatever the hoc file makes up.
        double expected = sourceHasSoma.at(written.source) ? reference.soma : 0.0;
        const bool somasLeftOut = std::any_of(written.warnings.begin(), written.warnings.end(), [](const std::string& w) {
            return w.find("further soma") != std::string::npos;
        });
        if (somaReferences.count(written.source) > 0 && !somasLeftOut) {
            expected = 0.0;
            for (const std::string& alone : somaReferences.at(written.source))
                expected += readings.at(alone).soma;
        }
        const double own = sourceFileSoma.count(written.source) > 0 ? sourceFileSoma.at(written.source) : -1.0;
        const bool keeps = std::fabs(reading.soma - expected) <= 0.05 * expected + 1e-3 ||
                           std::fabs(reading.soma - own) <= 0.05 * own + 1e-3;
        EXPECT_TRUE(keeps || warnsWithFigure(written.warnings, reading.soma))
            << "NEURON's soma surface " << expected << " becomes " << reading.soma << " without a word giving it";
        // A soma NEURON does not read from the file is one the export says it leaves out.
        EXPECT_TRUE(size_t(reading.somas) >= sourceSomas.at(written.source) || somasLeftOut)
            << "NEURON reads " << reading.somas << " of " << sourceSomas.at(written.source) << " somas";
        // The classic formats hold two children of a branch, and say so of the others.
        const auto leftOut = [](const std::string& warning) {
            return warning.find("first two children") != std::string::npos ||
                   warning.find("children past the second") != std::string::npos ||
                   warning.find("child past the second") != std::string::npos;
        };
        const bool childrenLeftOut = std::any_of(written.warnings.begin(), written.warnings.end(), leftOut);
        // NEURON counts the way from a soma sample to a tree in an SWC file, and in no other.
        const auto givesLength = [&reading](const std::string& warning) {
            const size_t at = warning.find("total length in NEURON goes from ");
            const size_t to = at == std::string::npos ? at : warning.find(" to ", at + 33);
            return to != std::string::npos && std::fabs(std::atof(warning.c_str() + to + 4) - reading.length) <=
                                                  0.01 * reading.length + 0.1;
        };
        const bool waysSaid = std::any_of(written.warnings.begin(), written.warnings.end(), givesLength);
        if (!childrenLeftOut && !waysSaid) {
            EXPECT_NEAR(reading.length, reference.length, 0.01 * reference.length + 1e-3);
        }
        if (written.version < 0)
            continue;
        if (canValidate) {
            EXPECT_NE(std::find(valid.begin(), valid.end(), written.path), valid.end()) << "not schema-valid";
        }
    }
}

// Our reader reads a MorphML export back as the model it was written from: the somas'
// stand-in segments are not read as somas of their own, the trees hang from them, and a
// child branch starts with its own first sample, so the export of what it reads is the
// same file.
TEST(SomaNeuronReaders, MorphMLExportsReadBackAsTheirModel)
{
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        for (int32_t version : {0, 10, 13}) {
            SCOPED_TRACE("version " + std::to_string(version));
            std::vector<std::string> warnings;
            const std::string bytes = exportWith(FormatNeuroML, source.model, version, warnings);
            MorphologyData back;
            {
                CapturingSink sink;
                ASSERT_TRUE(importFromText(getBuiltInImportFunction(FormatNeuroML), bytes, back));
                EXPECT_FALSE(sink.mentions("could not be incorporated")) << sink.m_messages.front();
            }
            // A soma the cell body holds as an outline reads back as one, and the numbers
            // come back at the decimals written: the export of what is read settles.
            std::vector<std::string> again;
            const std::string second = exportWith(FormatNeuroML, back, version, again);
            MorphologyData backAgain;
            {
                CapturingSink sink;
                ASSERT_TRUE(importFromText(getBuiltInImportFunction(FormatNeuroML), second, backAgain));
            }
            EXPECT_EQ(exportWith(FormatNeuroML, backAgain, version, again), second);
            // Every outline comes back, or a soma of one point alone.
            const size_t outlines = size_t(std::count_if(source.model.m_somas.begin(), source.model.m_somas.end(),
                                                         [](const Soma& soma) { return soma.m_samples.size() >= 2; }));
            EXPECT_EQ(back.m_somas.size(), outlines > 0 ? outlines : std::min<size_t>(source.model.m_somas.size(), 1));
            EXPECT_EQ(back.m_dendrites.size(), source.model.m_dendrites.size());
            EXPECT_EQ(back.m_axons.size(), source.model.m_axons.size());
        }
    }
}

// A child branch whose first diameter is its own, not its parent's end: what the writer
// writes as the first segment's proximal point is read back.
TEST(SomaNeuronReaders, MorphMLKeepsAChildBranchsFirstDiameter)
{
    const MorphologyData model = withTrees(SomaPoints, {point(1, 2, 3, 10)});
    std::vector<std::string> warnings;
    MorphologyData back;
    ASSERT_TRUE(importFromText(getBuiltInImportFunction(FormatNeuroML),
                               exportWith(FormatNeuroML, model, -1, warnings), back));
    EXPECT_EQ(shapeOf(back), shapeOf(model));
    const Branch* root = back.m_dendrites.front().m_pRoot;
    ASSERT_NE(root->m_pFirstChild, nullptr);
    ASSERT_NE(root->m_pFirstChild->m_pNextSibling, nullptr);
    EXPECT_FLOAT_EQ(root->m_pFirstChild->m_samples.front().diameter, 1.2f);
    EXPECT_FLOAT_EQ(root->m_pFirstChild->m_pNextSibling->m_samples.front().diameter, 0.8f);

    // A real neuron whose child branches start thinner than their parents end: the
    // export of what its export reads back as is the same file.
    const std::string path = sharedFolder + "/corpus/neurolucida_classic/turner_l16.asc";
    MorphologyData real;
    {
        CapturingSink quiet;
        if (!importBuiltInFormatFromFile(FormatNeurolucidaASCClassic, path.c_str(), real, nullptr))
            GTEST_SKIP() << "no corpus at " << path;
    }
    const std::string first = exportWith(FormatNeuroML, real, -1, warnings);
    MorphologyData read;
    ASSERT_TRUE(importFromText(getBuiltInImportFunction(FormatNeuroML), first, read));
    EXPECT_EQ(exportWith(FormatNeuroML, read, -1, warnings), first);
}

// What a segment's own proximal point becomes: the first sample of the child branch it
// starts at a fork; where the segment goes on in its parent's branch, nothing, and a
// warning counts those that start apart from their parent's end.
TEST(SomaNeuronReaders, MorphMLProximalPointsAreReadOrCounted)
{
    const auto segment = [](int id, int parent, int cable, const char* proximal, const char* distal) {
        std::string text = "<segment id=\"" + std::to_string(id) + "\" cable=\"" + std::to_string(cable) + "\"";
        if (parent >= 0)
            text += " parent=\"" + std::to_string(parent) + "\"";
        text += ">";
        if (proximal != nullptr)
            text += std::string("<proximal ") + proximal + "/>";
        return text + "<distal " + distal + "/></segment>";
    };
    const auto document = [](const std::string& segments) {
        return "<morphml xmlns=\"http://morphml.org/morphml/schema\"><cells><cell><segments>" + segments +
               "</segments><cables><cable id=\"0\"/><cable id=\"1\"/><cable id=\"2\"/></cables></cell></cells>"
               "</morphml>";
    };
    const std::string root = segment(0, -1, 0, "x=\"0\" y=\"0\" z=\"0\" diameter=\"2\"",
                                     "x=\"10\" y=\"0\" z=\"0\" diameter=\"2\"");
    struct Case {
        const char* name;
        std::string segments;
        float firstChildStart; // diameter of the first child's first sample; 0 for no fork
        const char* warning;   // "" for none
    };
    const Case cases[] = {
        {"fork children with starts of their own",
         root +
             segment(1, 0, 1, "x=\"10\" y=\"0\" z=\"0\" diameter=\"0.5\"",
                     "x=\"20\" y=\"5\" z=\"0\" diameter=\"0.4\"") +
             segment(2, 0, 2, nullptr, "x=\"20\" y=\"-5\" z=\"0\" diameter=\"0.4\""),
         0.5f, ""},
        {"a lone child starting at its parent's end",
         root + segment(1, 0, 0, "x=\"10\" y=\"0\" z=\"0\" diameter=\"2\"", "x=\"20\" y=\"0\" z=\"0\" diameter=\"1\""),
         0.0f, ""},
        {"lone children starting apart",
         root + segment(1, 0, 0, "x=\"11\" y=\"0\" z=\"0\" diameter=\"2\"", "x=\"20\" y=\"0\" z=\"0\" diameter=\"1\"") +
             segment(2, 1, 0, "x=\"20\" y=\"0\" z=\"0\" diameter=\"0.5\"", "x=\"30\" y=\"0\" z=\"0\" diameter=\"1\""),
         0.0f,
         "Import warning: 2 segments go on from their parent segments but give proximal points apart from the "
         "parents' ends, which are not read: the branches run on from those ends."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importFromText(getBuiltInImportFunction(FormatNeuroML), document(c.segments), model));
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        const Branch* first = model.m_dendrites.front().m_pRoot->m_pFirstChild;
        if (c.firstChildStart > 0.0f) {
            ASSERT_NE(first, nullptr);
            EXPECT_FLOAT_EQ(first->m_samples.front().diameter, c.firstChildStart);
            ASSERT_NE(first->m_pNextSibling, nullptr);
            EXPECT_FLOAT_EQ(first->m_pNextSibling->m_samples.front().diameter, 2.0f) << "a copy of the parent's end";
        } else {
            EXPECT_EQ(first, nullptr);
        }
        EXPECT_EQ(sink.m_messages, std::string(c.warning).empty() ? std::vector<std::string>()
                                                                  : std::vector<std::string>{c.warning});
    }
}

// The warnings name the soma, what each kind of reader makes of it and the figures.
TEST(SomaNeuronReaders, TheWarningsGiveEachReadersFigure)
{
    struct Case {
        const char* source; // in sources()
        int32_t format;
        const char* expected; // the one warning of the soma; "" for none
    };
    const Case cases[] = {
        {"a chain of five", FormatNeurolucidaASCClassic,
         "Export warning: NeurolucidaASCClassic holds somas as outlines: soma 1, a chain of 5 samples, is written as "
         "a circle of the same surface (566.9)."},
        {"one point of diameter 0", FormatEutectics,
         "Export warning: Eutectics holds somas as outlines: soma 1, a sphere, has no size: it is written as an "
         "outline of three samples a tenth of a micrometre apart at its place."},
        {"a two-point outline", FormatEutectics,
         "Export warning: Eutectics holds somas as outlines: soma 1, an outline of 2 samples, is written as a circle "
         "of the same surface (314.2); NEURON computes 302.8 from the circle, and neither it nor NeuroM any surface "
         "(0.00) from an outline along a line."},
        {"a closed outline of 40 points", FormatNeuroML,
         "Export warning: NeuroML gives soma 1 to readers of segments alone (NEURON among them) as a soma segment of "
         "the surface NEURON computes from it (901.6), where readers of the cell body take it for a sphere of "
         "1173.9."},
        {"a two-point outline", FormatNeuroML,
         "Export warning: NeuroML gives soma 1 to readers of segments alone (NEURON among them) as a soma segment of "
         "surface 314.2, the sphere readers of the cell body take it for: NEURON finds no width across its outline, "
         "which lies along a line."},
        {"one point", FormatNeurolucidaASCClassic, ""},
        {"one point", FormatEutectics, ""},
        {"coincident samples of diameters 10 and 2", FormatNeuroML, ""},
        {"a tiny outline", FormatNeuroML, ""},
    };
    const std::vector<Source> all = sources();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + ", format " + std::to_string(c.format));
        const auto source = std::find_if(all.begin(), all.end(), [&c](const Source& s) { return s.name == c.source; });
        ASSERT_NE(source, all.end());
        std::vector<std::string> warnings;
        exportWith(c.format, source->model, -1, warnings);
        std::vector<std::string> somaWords;
        for (const std::string& warning : warnings)
            if (warning.find("soma 1") != std::string::npos)
                somaWords.push_back(warning);
        EXPECT_EQ(somaWords, std::string(c.expected).empty() ? std::vector<std::string>()
                                                              : std::vector<std::string>{c.expected});
    }
}

} // namespace quillmere
