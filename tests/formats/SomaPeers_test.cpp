// The soma and its trees as the programs that read our exports see them. Each source (a
// small SWC or ASC file that shows a soma shape, or a corpus neuron) is read, then written
// through every SWC, ASC and hoc style; NEURON (its Import3d readers, load_file for hoc),
// MorphIO and NeuroM (SWC and ASC) open each export and the source in one batched run
// of soma_peers.py. Each export must load in each program that loads the source, and
// give that program's soma surface of the source within 5 % and its total length within
// 1 %, or a warning of the export (or of the source's import) must say what changes, with
// the figure that program computes. Cells of the simulators' formats (GENESIS, MorphML,
// PSICS), which the programs read only through our exports, are held to the cell the
// model holds: its soma as NEURON builds it from its samples, its trees' length (with the
// ways NEURON draws from the soma where a file hung the trees so); their SWC and hoc
// exports must load in every program or say which refuses them. A program that refuses
// an SWC export must be named by a warning that says so.

#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";
const std::string peers = std::string(QUILLMERE_SHARED_DIR) + "/peers/py";

const std::string trees = "10 3 20 20 0 1 -1\n11 3 30 26 1 0.75 10\n12 3 40 30 2 0.5 11\n"
                          "13 2 -20 -20 0 0.5 -1\n14 2 -30 -24 0 0.4 13\n";

// Trees hung from the soma sample given for each.
std::string treesOn(int32_t dendriteParent, int32_t axonParent)
{
    std::string text = trees;
    text.replace(text.find("1 -1\n"), 5, "1 " + std::to_string(dendriteParent) + "\n");
    text.replace(text.find("0.5 -1\n"), 7, "0.5 " + std::to_string(axonParent) + "\n");
    return text;
}

std::string outline(const std::vector<std::array<double, 3>>& points, bool closed)
{
    std::ostringstream text;
    text << "(\"CellBody\"\n (Color Red)\n (CellBody)\n";
    if (closed)
        text << " (Closed)\n";
    for (const auto& p : points)
        text << " ( " << p[0] << " " << p[1] << " " << p[2] << " 0)\n";
    text << ")\n\n((Dendrite)\n (20 20 0 2)\n (30 26 1 1.5)\n (40 30 2 1)\n)\n\n"
            "((Axon)\n (-20 -20 0 1)\n (-30 -24 0 0.8)\n)\n";
    return text.str();
}

std::vector<std::array<double, 3>> ellipsePoints(int32_t points, double a, double b, double turned)
{
    std::vector<std::array<double, 3>> samples;
    for (int32_t i = 0; i < points; ++i) {
        const double angle = 2.0 * M_PI * i / points;
        samples.push_back({3 + a * std::cos(angle), -2 + b * std::sin(angle) * std::cos(turned),
                           1 + b * std::sin(angle) * std::sin(turned)});
    }
    return samples;
}

struct Source {
    std::string name;
    std::string extension; // "swc" or "asc", which the programs read; "p", "xml" (MorphML) or "psics"
    std::string text;
};

int32_t formatOf(const std::string& extension)
{
    static const std::map<std::string, int32_t> formats = {{"swc", FormatSWC},
                                                           {"asc", FormatNeurolucidaASC},
                                                           {"p", FormatGenesis},
                                                           {"xml", FormatNeuroML},
                                                           {"psics", FormatPSICS}};
    return formats.at(extension);
}

bool programsReadSource(const Source& source)
{
    return source.extension == "swc" || source.extension == "asc";
}

std::vector<Source> builtSources()
{
    std::vector<std::array<double, 3>> open;
    for (int32_t i = 0; i <= 12; ++i) {
        const double angle = M_PI * 1.5 * i / 12;
        open.push_back({9 * std::cos(angle), 6 * std::sin(angle), 0.5 * (i % 2)});
    }
    return {
        {"one point", "swc", "1 1 1 2 3 5 -1\n" + treesOn(1, 1)},
        {"one point of diameter 0", "swc", "1 1 1 2 3 0 -1\n" + treesOn(1, 1)},
        {"the three-point layout", "swc", "1 1 0 0 0 5 -1\n2 1 0 -5 0 5 1\n3 1 0 5 0 5 1\n" + treesOn(1, 1)},
        {"the three-point layout tilted", "swc",
         "1 1 0 0 0 5 -1\n2 1 3 4 0 5 1\n3 1 -3 -4 0 5 1\n4 3 0 10 0 1 1\n5 3 0 20 0 1 4\n"},
        {"two coincident samples", "swc", "1 1 1 2 3 4 -1\n2 1 1 2 3 4 1\n" + treesOn(2, 2)},
        {"a chain of five", "swc",
         "1 1 0 0 0 3 -1\n2 1 4 3 0 4.5 1\n3 1 8 0 1 5.5 2\n4 1 12 3 1 4.5 3\n5 1 16 0 0 2.5 4\n" + treesOn(5, 5)},
        {"trees on different soma samples", "swc",
         "1 1 0 0 0 3 -1\n2 1 4 3 0 4.5 1\n3 1 8 0 1 5.5 2\n4 1 12 3 1 4.5 3\n5 1 16 0 0 2.5 4\n" + treesOn(1, 3)},
        {"both trees on the first of five", "swc",
         "1 1 0 0 0 3 -1\n2 1 4 3 0 4.5 1\n3 1 8 0 1 5.5 2\n4 1 12 3 1 4.5 3\n5 1 16 0 0 2.5 4\n" + treesOn(1, 1)},
        {"a soma that branches", "swc",
         "1 1 0 0 0 4 -1\n2 1 5 0 0 4 1\n3 1 10 0 0 3 2\n4 1 -5 1 0 3 1\n5 1 0 -6 0 2 1\n" + treesOn(3, 4)},
        {"a tree that starts with a fork", "swc",
         "1 1 0 0 0 5 -1\n2 3 10 0 0 1 1\n3 3 20 5 0 1 2\n4 3 30 5 0 1 3\n5 3 20 -5 0 1 2\n6 3 30 -5 0 1 5\n"},
        {"a chain along a line", "swc", "1 1 0 0 0 4 -1\n2 1 5 0 0 5 1\n3 1 10 0 0 4 2\n" + treesOn(3, 3)},
        {"no soma", "swc", "1 3 20 20 0 1 -1\n2 3 30 26 1 0.75 1\n3 3 40 30 2 0.5 2\n"},
        {"a closed outline of 7 points", "asc", outline(ellipsePoints(7, 9, 6, 0.3), true)},
        {"a closed outline of 40 points", "asc", outline(ellipsePoints(40, 12, 7, 0.0), true)},
        {"an open outline", "asc", outline(open, false)},
        {"a tiny outline", "asc",
         outline({{0.001, 0.001, 0}, {-0.001, 0.001, 0}, {-0.001, -0.001, 0}, {0.001, -0.001, 0}}, true)},
        {"a two-point outline", "asc", outline({{-5, 0, 0}, {5, 0, 0}}, true)},
    };
}

// The corpus neurons of SWC and ASC small enough to keep the run short.
std::vector<Source> corpusSources()
{
    std::vector<Source> sources;
    for (const char* folder : {"swc", "asc"}) {
        for (const std::string& name : listFolder(corpus + folder)) {
            const std::string text = readFile(corpus + folder + "/" + name);
            if (text.size() > 600000)
                continue;
            sources.push_back({std::string(folder) + "/" + name, folder, text});
        }
    }
    return sources;
}

// Cells of the simulators' formats: a soma hung below a tree compartment (the tree's far
// tip at the origin, a side branch on the way), trees on the first compartment of a soma
// chain, a PSICS soma chain with trees on two of its points, somas that branch; and the
// GENESIS and MorphML cells of the corpus.
std::vector<Source> simulatorSources()
{
    std::vector<Source> sources = {
        {"a soma below a tree compartment", "p",
         "*cartesian\n*relative\n*asymmetric\n"
         "apical_3 none 0 -40 0 2\napical_2 apical_3 0 -40 0 2\nside_1 apical_2 20 0 0 1\n"
         "apical_1 apical_2 0 -40 0 3\nsoma apical_1 0 -20 0 10\n"
         "basal_1 soma 0 -30 0 2\nbasal_2 basal_1 10 -30 0 1.5\nbasal_3 basal_1 -10 -30 0 1.5\n"},
        {"trees on the first compartment of a soma chain", "p",
         "*cartesian\n*absolute\n*asymmetric\n*double_endpoint\nsoma[0] none 0 0 0 10 0 0 8\n"
         "*double_endpoint_off\nsoma[1] soma[0] 20 0 0 8\nsoma[2] soma[1] 30 0 0 6\n"
         "dend_a soma[0] 10 20 0 2\ndend_b soma[0] 10 -25 0 1.5\naxon_a soma[2] 50 0 0 1\n"},
        {"a PSICS soma chain", "psics",
         "<CellMorphology id=\"chain\">\n"
         " <Point id=\"s1\" x=\"0\" y=\"0\" z=\"0\" r=\"4\" label=\"soma\"/>\n"
         " <Point id=\"s2\" x=\"8\" y=\"0\" z=\"0\" r=\"5\" parent=\"s1\" label=\"soma\"/>\n"
         " <Point id=\"s3\" x=\"16\" y=\"0\" z=\"0\" r=\"4\" parent=\"s2\" label=\"soma\"/>\n"
         " <Point id=\"d1\" x=\"8\" y=\"20\" z=\"0\" r=\"1\" parent=\"s2\" label=\"dend\"/>\n"
         " <Point id=\"d2\" x=\"8\" y=\"40\" z=\"0\" r=\"0.7\" parent=\"d1\" label=\"dend\"/>\n"
         " <Point id=\"a1\" x=\"16\" y=\"-30\" z=\"0\" r=\"0.5\" parent=\"s3\" label=\"axon\"/>\n"
         " <Point id=\"a2\" x=\"16\" y=\"-60\" z=\"0\" r=\"0.5\" parent=\"a1\" label=\"axon\"/>\n"
         "</CellMorphology>\n"},
        {"a PSICS soma that branches", "psics",
         "<CellMorphology id=\"branching\">\n"
         " <Point id=\"c\" x=\"0\" y=\"0\" z=\"0\" r=\"4\" label=\"soma\"/>\n"
         " <Point id=\"u\" x=\"0\" y=\"6\" z=\"0\" r=\"3\" parent=\"c\" label=\"soma\"/>\n"
         " <Point id=\"d\" x=\"0\" y=\"-6\" z=\"0\" r=\"3\" parent=\"c\" label=\"soma\"/>\n"
         " <Point id=\"e\" x=\"6\" y=\"0\" z=\"0\" r=\"2\" parent=\"c\" label=\"soma\"/>\n"
         " <Point id=\"t1\" x=\"0\" y=\"-26\" z=\"0\" r=\"1\" parent=\"d\" label=\"dend\"/>\n"
         " <Point id=\"t2\" x=\"0\" y=\"-46\" z=\"0\" r=\"1\" parent=\"t1\" label=\"dend\"/>\n"
         "</CellMorphology>\n"},
        {"a GENESIS soma that branches", "p",
         "*cartesian\n*absolute\n*asymmetric\n*double_endpoint\nsoma[0] none 0 0 0 10 0 0 8\n"
         "*double_endpoint_off\nsoma[1] soma[0] 10 10 0 6\nsoma[2] soma[0] 10 -10 0 6\n"
         "dend_a soma[2] 10 -40 0 2\ndend_b soma[1] 10 40 0 2\n"},
    };
    for (const auto& [folder, extension] : {std::pair<const char*, const char*>{"genesis", "p"}, {"neuroml", "xml"}}) {
        for (const std::string& name : listFolder(corpus + folder)) {
            const std::string text = readFile(corpus + folder + "/" + name);
            if (text.size() <= 600000)
                sources.push_back({std::string(folder) + "/" + name, extension, text});
        }
    }
    return sources;
}

struct Reading {
    bool loaded = false;
    std::string error;
    double surface = 0.0;
    double length = 0.0;
};

// program -> reading, for each path.
using Readings = std::map<std::string, std::map<std::string, Reading>>;

Readings runPeers(const std::vector<std::string>& arguments)
{
    const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/soma_peers.py";
    std::string command = "cd /tmp && PYTHONPATH='" + peers + "' /usr/bin/python3 '" + script + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " 2>/dev/null";
    Readings readings;
    std::istringstream lines(commandOutput(command));
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = tabFields(line);
        if (fields.size() < 4)
            continue;
        Reading& reading = readings[fields[0]][fields[1]];
        if (fields[2] == "ERROR") {
            reading.error = fields[3];
            continue;
        }
        reading.loaded = true;
        reading.surface = std::atof(fields[2].c_str());
        reading.length = std::atof(fields[3].c_str());
    }
    return readings;
}

// What the programs are to make of a cell they read only through our exports: the soma as
// NEURON builds it from its samples (NeuroM takes the same cones, MorphIO is asked only to
// read it), and the trees' length, with the ways NEURON draws from the soma samples the
// file hung trees from.
std::map<std::string, Reading> modelReadings(const MorphologyData& model)
{
    double length = 0.0;
    for (const TreeList* trees : {&model.m_axons, &model.m_dendrites})
        for (const Tree& tree : *trees)
            forEachBranch(tree.m_pRoot, [&length](const Branch& branch) { length += branch.length(); });
    const Soma* soma = model.m_somas.empty() ? nullptr : &model.m_somas.front();
    const double surface = soma == nullptr ? 0.0 : neuronSomaSurface(*soma);
    // A soma whose samples the file linked otherwise than one after another: NEURON builds
    // it from the links.
    const double linked = soma != nullptr && somaBranchCount(*soma) > 0 ? neuronLinkedSurface(*soma) : surface;
    return {{"NEURON", {true, "", linked, length + neuronWaysLength(model)}},
            {"MorphIO", {true, "", 0.0, 0.0}},
            {"NeuroM", {true, "", surface, length}}};
}

// Whether a message speaks of the soma and gives the figure, within 5 %.
bool namesFigure(const std::vector<std::string>& messages, double figure)
{
    for (const std::string& message : messages) {
        if (message.find("soma") == std::string::npos)
            continue;
        // Each run of digits, thousands separators and a decimal point is a figure.
        std::string text;
        for (size_t i = 0; i <= message.size(); ++i) {
            const char c = i < message.size() ? message[i] : ' ';
            if (std::isdigit(static_cast<unsigned char>(c)) || (!text.empty() && (c == ',' || c == '.'))) {
                if (c != ',')
                    text.push_back(c);
                continue;
            }
            if (!text.empty() && std::fabs(std::atof(text.c_str()) - figure) <= 0.05 * figure + 0.006)
                return true;
            text.clear();
        }
    }
    return false;
}

bool mentions(const std::vector<std::string>& messages, const char* word)
{
    return std::any_of(messages.begin(), messages.end(),
                       [word](const std::string& message) { return message.find(word) != std::string::npos; });
}

// Whether a message speaks of the length and gives both figures, each within 1 %.
bool givesLengths(const std::vector<std::string>& messages, double before, double after)
{
    for (const std::string& message : messages) {
        if (message.find("length") == std::string::npos)
            continue;
        bool givesBefore = false;
        bool givesAfter = false;
        for (size_t at = 0; at < message.size(); ++at) {
            if (!std::isdigit(static_cast<unsigned char>(message[at])) ||
                (at > 0 && (std::isdigit(static_cast<unsigned char>(message[at - 1])) || message[at - 1] == '.')))
                continue;
            const double number = std::atof(message.c_str() + at);
            givesBefore = givesBefore || std::fabs(number - before) <= 0.01 * before + 0.1;
            givesAfter = givesAfter || std::fabs(number - after) <= 0.01 * after + 0.1;
        }
        if (givesBefore && givesAfter)
            return true;
    }
    return false;
}

// Whether a message says that the program refuses the file.
bool saysRefused(const std::vector<std::string>& messages, const std::string& program)
{
    return std::any_of(messages.begin(), messages.end(), [&program](const std::string& message) {
        return message.find(program) != std::string::npos && message.find("refuse") != std::string::npos;
    });
}

// An export of each source of the extension (every source for null), and whether the
// programs' figures are compared with the source's or only its loading is checked.
struct Row {
    int32_t format;
    int32_t style;
    const char* extension;
    const char* sourceExtension;
    bool compared;
};

const Row rows[] = {
    {FormatSWC, 0, ".swc", nullptr, true},
    {FormatSWC, 11, ".swc", nullptr, true},
    {FormatNeurolucidaASC, 0, ".asc", nullptr, true},
    {FormatNeuronHOC, 0, ".hoc", nullptr, true},
    {FormatNeuronHOC, 15, ".hoc", nullptr, false},
    {FormatNeuronHOC, 16, ".hoc", nullptr, true},
    {FormatNeuronHOC, 17, ".hoc", nullptr, true},
    {FormatNeuronHOC, 18, ".hoc", nullptr, false},
    {FormatNeuronHOC, 19, ".hoc", nullptr, false},
    {FormatNeuronHOC, 20, ".hoc", nullptr, true},
    {FormatNeuronHOC, 21, ".hoc", nullptr, true},
};

struct Export {
    size_t source;
    const Row* row;
    std::vector<std::string> messages; // the source's import warnings and the export's
};

std::string formatName(int32_t format)
{
    const StringView name = getBuiltInFormatName(format);
    return std::string(name.data(), size_t(name.length()));
}

bool peersPresent()
{
    return std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") == 0 &&
           std::system(("PYTHONPATH='" + peers + "' /usr/bin/python3 -c 'import morphio, neurom' >/dev/null 2>&1")
                           .c_str()) == 0;
}

} // namespace

TEST(SomaPeers, EveryProgramGetsTheSomaAndTreesOfTheSourceOrAWarningSaysWhatChanges)
{
    if (!peersPresent())
        GTEST_SKIP() << "NEURON, MorphIO or NeuroM cannot be imported by /usr/bin/python3: peer check skipped";
    std::vector<Source> sources = builtSources();
    for (Source& source : corpusSources())
        sources.push_back(std::move(source));
    for (Source& source : simulatorSources())
        sources.push_back(std::move(source));

    TemporaryFolder folder("soma_peers");
    std::vector<std::string> arguments;
    std::map<std::string, Export> exports;
    std::vector<std::string> sourcePaths;
    std::map<std::string, std::map<std::string, Reading>> modelFigures; // of the sources the programs cannot read
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        const std::string sourcePath = folder / ("source" + std::to_string(i) + "." + source.extension);
        sourcePaths.push_back(sourcePath);
        if (programsReadSource(source)) {
            std::ofstream(sourcePath, std::ios::binary) << source.text;
            arguments.push_back(sourcePath);
        }
        MorphologyData model;
        std::vector<std::string> importMessages;
        {
            CapturingSink sink;
            const bool read = importFromText(getBuiltInImportFunction(formatOf(source.extension)), source.text, model);
            // Corpus cells of kinds our readers do not take (polar GENESIS, NeuroML 2) are left out.
            if (!read && !programsReadSource(source) && source.name.find('/') != std::string::npos)
                continue;
            ASSERT_TRUE(read) << source.name;
            importMessages = sink.m_messages;
        }
        if (!programsReadSource(source))
            modelFigures[sourcePath] = modelReadings(model);
        for (const Row& row : rows) {
            if (row.sourceExtension != nullptr && source.extension != row.sourceExtension)
                continue;
            // The simulators' cells go to the formats that hang trees on soma samples.
            if (!programsReadSource(source) && std::string(row.extension) == ".asc")
                continue;
            ExportOptions options;
            options.m_nStyle = row.style;
            CapturingSink sink;
            bool ok = false;
            const std::string bytes = exportThroughTable(row.format, model, options, &ok, size_t(16) << 20);
            ASSERT_TRUE(ok) << source.name;
            const std::string path = folder / ("export" + std::to_string(i) + "_" + std::to_string(row.format) + "_" +
                                               std::to_string(row.style) + row.extension);
            {
                std::ofstream(path, std::ios::binary) << bytes;
            }
            Export entry{i, &row, importMessages};
            entry.messages.insert(entry.messages.end(), sink.m_messages.begin(), sink.m_messages.end());
            exports[path] = entry;
            arguments.push_back(path);
        }
    }

    const Readings readings = runPeers(arguments);
    for (const auto& [path, entry] : exports) {
        const Source& source = sources[entry.source];
        SCOPED_TRACE(source.name + ", " + formatName(entry.row->format) + " style " + std::to_string(entry.row->style));
        auto found = readings.find(path);
        ASSERT_NE(found, readings.end()) << "no program printed anything for " << path;
        const bool fromModel = !programsReadSource(source);
        const auto& sourceReadings = fromModel ? modelFigures.at(sourcePaths[entry.source])
                                               : readings.at(sourcePaths[entry.source]);
        const bool swc = std::string(entry.row->extension) == ".swc";
        for (const auto& [program, reading] : found->second) {
            SCOPED_TRACE(program);
            if (!reading.loaded && swc) {
                EXPECT_TRUE(saysRefused(entry.messages, program))
                    << "cannot read the export, and no warning says so: " << reading.error;
                continue;
            }
            auto before = sourceReadings.find(program);
            if (before == sourceReadings.end() || !before->second.loaded)
                continue; // the program cannot read the source: nothing to compare with
            const Reading& original = before->second;
            EXPECT_TRUE(reading.loaded || saysRefused(entry.messages, program))
                << "cannot read the export: " << reading.error;
            if (!reading.loaded || program == "MorphIO" || !entry.row->compared)
                continue;
            const bool surfaceKept = std::fabs(reading.surface - original.surface) <= 0.05 * original.surface + 1e-3;
            // NEURON makes one soma of the several soma outlines of a file; the exports
            // hold the first, and say that the others are not written.
            const bool somasLeftOut = mentions(entry.messages, "further soma");
            EXPECT_TRUE(surfaceKept || somasLeftOut ||
                        (namesFigure(entry.messages, reading.surface) && namesFigure(entry.messages, original.surface)))
                << "soma surface " << original.surface << " becomes " << reading.surface
                << " without a warning that gives it";
            // A tenth of a micrometre: some hoc layouts write trees to one decimal.
            const bool lengthKept = std::fabs(reading.length - original.length) <= 0.01 * original.length + 0.1;
            const bool lengthSaid = fromModel ? givesLengths(entry.messages, original.length, reading.length)
                                              : mentions(entry.messages, "length");
            EXPECT_TRUE(lengthKept || lengthSaid)
                << "total length " << original.length << " becomes " << reading.length << " without a word";
        }
    }
}

} // namespace quillmere
