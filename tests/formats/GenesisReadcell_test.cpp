// GENESIS's own readcell reads what the GENESIS writer writes: for somas of every shape
// and for the real neurons of the corpus, the soma it builds has the surface the engine
// holds (within 5 %), its trees have the neurite length (within 1 %), and it reports no
// compartment of no length and no diameter it cannot divide by; or the export says what
// changed. And our reader reads the GENESIS files of the corpus as readcell does.
//
// readcell prints each compartment's length and diameter; a compartment of length 0 is a
// sphere (surface pi d^2), any other one a cylinder (side pi d l).

#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "formats/Genesis.h"
#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

constexpr double pi = 3.14159265358979323846;
const std::string peerFolder = std::string(QUILLMERE_SHARED_DIR) + "/peers/genesis";
const std::string corpusFolder = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";

// What readcell built of one file, in micrometres.
struct Reading {
    bool done = false;
    double somaSurface = 0.0;
    double treeLength = 0.0;
    // The surface of every compartment, the soma's and the trees'.
    double membrane = 0.0;
    // Lines of compartments of no length or of a diameter readcell divides by.
    std::vector<std::string> faults;
    std::string output;
};

Reading parseReading(const std::string& output)
{
    Reading reading;
    reading.output = output;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("zero length") != std::string::npos ||
            (line.compare(0, 9, "Splitting") == 0 && line.find("(inf)") != std::string::npos))
            reading.faults.push_back(line);
        if (line == "DONE")
            reading.done = true;
        if (line.compare(0, 6, "COMPT ") != 0)
            continue;
        std::istringstream fields(line.substr(6));
        std::string path;
        double length = 0.0;
        double diameter = 0.0;
        fields >> path >> length >> diameter;
        length *= 1e6;
        diameter *= 1e6;
        const std::string name = path.substr(path.rfind('/') + 1);
        // readcell names the spines it adds (*rand_spines) "spine": no part of the trees.
        if (name.compare(0, 5, "spine") == 0 && (name.size() == 5 || name[5] == '['))
            continue;
        const double surface = length > 0.0 ? pi * diameter * length : pi * diameter * diameter;
        reading.membrane += surface;
        if (name.compare(0, 4, "soma") == 0)
            reading.somaSurface += surface;
        else
            reading.treeLength += length;
    }
    return reading;
}

// The peer's script with what a file takes from its simulation script defined first:
// a compartment prototype for every /library element it names and a value for every
// {variable}, as the simulation that reads it would make them.
bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The names that follow each occurrence of the lead, up to the first character no name has.
std::vector<std::string> namesAfter(const std::string& text, const std::string& lead)
{
    std::vector<std::string> names;
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        size_t end = at + lead.size();
        while (end < text.size() && isNameCharacter(text[end]))
            ++end;
        const std::string name = text.substr(at + lead.size(), end - at - lead.size());
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::string scriptFor(const std::string& script, const std::string& cell)
{
    std::string prelude;
    for (const std::string& name : namesAfter(cell, "{")) {
        if (script.find("float " + name + " ") == std::string::npos)
            prelude += "float " + name + " = 1.0\n";
    }
    for (const std::string& name : namesAfter(cell, "/library/")) {
        const std::string element = "/library/" + name;
        if (script.find("create compartment " + element + "\n") == std::string::npos)
            prelude += "create compartment " + element + "\nsetfield " + element + " len 100e-6 dia 2e-6\n";
    }
    std::string text = script;
    const size_t at = text.find("readcell {getenv");
    if (at != std::string::npos)
        text.insert(at, prelude);
    return text;
}

// readcell run from a copy of the peer's folder (it reads its start-up file from the
// folder it runs in), each file in a process of its own, several at a time.
class Readcell {
public:
    Readcell() : m_folder("quillmere-readcell", "/tmp/")
    {
        if (!m_folder.made() || readFile(peerFolder + "/nxgenesis").empty())
            return;
        m_peer = m_folder / "peer";
        m_bReady = std::system(("cp -r '" + peerFolder + "' '" + m_peer + "' && chmod -R u+w '" + m_peer + "'")
                                   .c_str()) == 0;
        m_script = readFile(m_peer + "/readcell.g");
    }

    bool ready() const { return m_bReady; }

    std::vector<Reading> read(const std::vector<std::string>& texts)
    {
        constexpr size_t atOnce = 8;
        std::vector<Reading> readings(texts.size());
        for (size_t first = 0; first < texts.size(); first += atOnce) {
            const size_t last = std::min(texts.size(), first + atOnce);
            std::vector<FILE*> pipes;
            for (size_t i = first; i < last; ++i) {
                const std::string path = m_folder / ("cell" + std::to_string(i) + ".p");
                writeFile(path, texts[i]);
                const std::string script = "cell" + std::to_string(i) + ".g";
                writeFile(m_peer + "/" + script, scriptFor(m_script, texts[i]));
                const std::string command = "cd '" + m_peer + "' && READFILE='" + path +
                                            "' timeout 120 ./nxgenesis -nox -batch -notty " + script + " 2>&1";
                pipes.push_back(popen(command.c_str(), "r"));
            }
            for (size_t i = first; i < last; ++i) {
                FILE* pipe = pipes[i - first];
                std::string output;
                if (pipe != nullptr) {
                    char buffer[8192];
                    size_t count;
                    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                        output.append(buffer, count);
                    pclose(pipe);
                }
                readings[i] = parseReading(output);
            }
        }
        return readings;
    }

private:
    TemporaryFolder m_folder;
    std::string m_peer;
    std::string m_script;
    bool m_bReady = false;
};

// The GENESIS file of a model, and the export's warnings.
struct Export {
    std::string name;
    MorphologyData model;
    std::string text;
    std::vector<std::string> warnings;
};

bool mentions(const std::vector<std::string>& messages, const char* text)
{
    return std::any_of(messages.begin(), messages.end(),
                       [text](const std::string& message) { return message.find(text) != std::string::npos; });
}

void checkReading(const Export& exported, const Reading& reading)
{
    SCOPED_TRACE(exported.name);
    ASSERT_TRUE(reading.done) << reading.output.substr(0, 2000);
    const MorphologyData& model = exported.model;
    const double soma = model.m_somas.empty() ? 0.0 : somaOwnSurface(model.m_somas.front());
    EXPECT_TRUE(std::fabs(reading.somaSurface - soma) <= 0.05 * soma + 1e-3 ||
                mentions(exported.warnings, "surface goes from"))
        << "soma surface " << soma << " is read as " << reading.somaSurface << " without a word";
    const double length = neuriteLength(model);
    EXPECT_TRUE(std::fabs(reading.treeLength - length) <= 0.01 * length + 0.01 ||
                mentions(exported.warnings, "not written"))
        << "tree length " << length << " is read as " << reading.treeLength << " without a word";
    EXPECT_TRUE(reading.faults.empty()) << reading.faults.front();
}

Export exportOf(const std::string& name, MorphologyData model)
{
    Export exported{name, std::move(model), std::string(), {}};
    CapturingSink sink;
    bool ok = false;
    exported.text = exportThroughTable(FormatGenesis, exported.model, ExportOptions(), &ok);
    EXPECT_TRUE(ok) << name;
    exported.warnings = sink.m_messages;
    return exported;
}

struct SomaShape {
    const char* name;
    int32_t type;
    SampleVector samples;
};

// A dendrite that forks, with a copy of the branch point starting each child and a
// repeated sample, and an axon; both start at the soma's samples.
MorphologyData somaModel(const SomaShape& shape, const Sample& dendriteStart, const Sample& axonStart)
{
    MorphologyData model;
    if (!shape.samples.empty()) {
        Soma& soma = *model.appendSoma();
        soma.m_nType = shape.type;
        soma.m_samples = shape.samples;
    }
    const Sample fork = point(dendriteStart.x + 30, dendriteStart.y + 20, dendriteStart.z, 1.5f);
    Branch* root = model.addDendrite()->setRoot(branchOf({dendriteStart, point(dendriteStart.x + 15,
                                                          dendriteStart.y + 10, dendriteStart.z, 2), fork}));
    addChild(root, branchOf({fork, fork, point(fork.x + 20, fork.y, fork.z, 1), point(fork.x + 20, fork.y, fork.z, 1),
                             point(fork.x + 40, fork.y + 5, fork.z, 0.8f)}));
    addChild(root, branchOf({fork, point(fork.x, fork.y + 25, fork.z + 3, 1)}));
    model.addAxon()->setRoot(branchOf({axonStart, point(axonStart.x - 60, axonStart.y - 5, axonStart.z, 0.8f)}));
    return model;
}

std::vector<Export> somaShapeExports()
{
    SampleVector outline;
    for (int32_t i = 0; i < 24; ++i) {
        const double angle = 2.0 * pi * i / 24;
        outline.push_back(point(float(120 + 9 * std::cos(angle)), float(40 + 6 * std::sin(angle)), 5, 0.5f));
    }
    const SomaShape shapes[] = {
        {"one point off the origin", SomaPoints, {point(100, 0, 0, 10)}},
        {"one point at the origin", SomaPoints, {point(0, 0, 0, 10)}},
        {"the three-point layout", SomaPoints, {point(50, 50, 5, 12), point(50, 44, 5, 12), point(50, 56, 5, 12)}},
        {"two samples at one place", SomaPoints, {point(7, 8, 9, 14), point(7, 8, 9, 14)}},
        {"a chain", SomaCylinder,
         {point(200, 0, 0, 12), point(206, 0, 0, 12), point(212, 1, 0, 11), point(212, 1, 0, 11),
          point(218, 2, 0, 12)}},
        {"an outline", SomaClosedContour, outline},
        {"no soma", SomaPoints, {}},
    };
    std::vector<Export> exports;
    for (const SomaShape& shape : shapes) {
        const Sample first = shape.samples.empty() ? point(10, 10, 0, 2) : shape.samples.front();
        const Sample last = shape.samples.empty() ? point(-10, 0, 0, 1) : shape.samples.back();
        exports.push_back(exportOf(shape.name, somaModel(shape, point(first.x, first.y, first.z, 2),
                                                          point(last.x, last.y, last.z, 1))));
    }
    // Tips of diameter 0, a tree that forks at its first point, a soma below a tree.
    MorphologyData tips = somaModel(shapes[0], point(100, 0, 0, 2), point(100, 0, 0, 1));
    tips.m_dendrites.front().m_pRoot->m_pFirstChild->m_samples.back().diameter = 0.0f;
    tips.m_axons.front().m_pRoot->m_samples.back().diameter = 0.0f;
    exports.push_back(exportOf("tips of diameter 0", std::move(tips)));
    exports.push_back(exportOf("forking at one-sample roots", forkingAtLoneRootModel()));
    return exports;
}

// readcell's time grows with the square of the compartments: the few neurons of more
// than 10,000 take a minute between them, the rest a second or two.
constexpr size_t mostCompartments = 6000;

std::vector<Export> corpusExports()
{
    std::vector<Export> exports;
    for (const std::string& folder : listFolder(corpusFolder)) {
        for (const std::string& file : listFolder(corpusFolder + folder + "/")) {
            const std::string name = folder + "/" + file;
            const std::string bytes = readFile(corpusFolder + name);
            const int32_t format = detectFormat(bytes.data(), bytes.size());
            MorphologyData model;
            CapturingSink sink;
            if (format < 0 || !importFromText(getBuiltInImportFunction(format), bytes, model))
                continue;
            Export exported = exportOf(name, std::move(model));
            if (size_t(std::count(exported.text.begin(), exported.text.end(), '\n')) > mostCompartments) {
                std::printf("%s: too large for readcell here, left out\n", name.c_str());
                continue;
            }
            exports.push_back(std::move(exported));
        }
    }
    return exports;
}

} // namespace

// Runs readcell on every export and checks each reading.
void checkReadings(const std::vector<Export>& exports)
{
    Readcell readcell;
    if (!readcell.ready())
        GTEST_SKIP() << "GENESIS readcell is not at " << peerFolder;
    std::vector<std::string> texts;
    for (const Export& exported : exports)
        texts.push_back(exported.text);
    const std::vector<Reading> readings = readcell.read(texts);
    for (size_t i = 0; i < exports.size(); ++i)
        checkReading(exports[i], readings[i]);
}

TEST(GenesisReadcell, ReadsEverySomaShapeAsTheEngineHoldsIt)
{
    checkReadings(somaShapeExports());
}

TEST(GenesisReadcell, ReadsTheExportOfEveryCorpusNeuron)
{
    const std::vector<Export> exports = corpusExports();
    if (exports.empty())
        GTEST_SKIP() << "no corpus at " << corpusFolder;
    checkReadings(exports);
}

} // namespace quillmere

namespace quillmere {

// Our reader reads the GENESIS files of the corpus as readcell reads them: the same
// neurite length and soma surface; a file readcell refuses (polar coordinates) we refuse.
TEST(GenesisReadcell, OurReaderReadsTheCorpusFilesAsReadcellDoes)
{
    Readcell readcell;
    if (!readcell.ready())
        GTEST_SKIP() << "GENESIS readcell is not at " << peerFolder;
    const std::vector<std::string> names = listFolder(corpusFolder + "genesis/");
    if (names.empty())
        GTEST_SKIP() << "no GENESIS corpus at " << corpusFolder;
    std::vector<std::string> texts;
    for (const std::string& name : names)
        texts.push_back(readFile(corpusFolder + "genesis/" + name));
    const std::vector<Reading> readings = readcell.read(texts);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        MorphologyData model;
        CapturingSink sink;
        if (!importFromText(importGenesis, texts[i], model)) {
            EXPECT_TRUE(sink.has("Import failure: Polar coordinates not supported"));
            continue;
        }
        ASSERT_TRUE(readings[i].done) << readings[i].output.substr(0, 2000);
        const double length = neuriteLength(model);
        EXPECT_NEAR(length, readings[i].treeLength, 0.01 * readings[i].treeLength) << "neurite length";
        const double soma = model.m_somas.empty() ? 0.0 : somaOwnSurface(model.m_somas.front());
        EXPECT_NEAR(soma, readings[i].somaSurface, 0.05 * readings[i].somaSurface) << "soma surface";
        std::printf("%s: length %.1f (readcell %.1f), soma %.1f (readcell %.1f)\n", names[i].c_str(), length,
                    readings[i].treeLength, soma, readings[i].somaSurface);
    }
}

} // namespace quillmere

namespace quillmere {
namespace {

// A cell from another file than the export: a GENESIS file readcell reads itself, or a
// model read from another format or built here.
struct Source {
    std::string name;
    std::string genesisText;
    MorphologyData model;
};

// The soma as the program of its own file builds it: by its links where it has them.
double sourceSomaSurface(const MorphologyData& model)
{
    if (model.m_somas.empty())
        return 0.0;
    const Soma& soma = model.m_somas.front();
    return soma.hasParents() ? neuronLinkedSurface(soma) : somaOwnSurface(soma);
}

std::vector<Source> sources()
{
    std::vector<Source> sources;
    auto addGenesis = [&sources](const std::string& name, const std::string& text) {
        Source source{name, text, MorphologyData()};
        CapturingSink sink;
        if (!text.empty() && importFromText(importGenesis, text, source.model))
            sources.push_back(std::move(source));
    };
    // Polar coordinates, which our reader refuses, leave a file out.
    for (const std::string& name : listFolder(corpusFolder + "genesis/"))
        addGenesis("genesis/" + name, readFile(corpusFolder + "genesis/" + name));
    const std::string data = std::string(QUILLMERE_TEST_DATA_DIR) + "/genesis/";
    for (const char* name : {"relative_soma_below_dendrite.p", "soma_chain_trees_on_first_compartment.p",
                             "branching_soma.p"})
        addGenesis(name, readFile(data + name));
    for (const char* name :
         {"neuroml/nat_CablesIncluded_morphml.xml", "neuroml/lfpy_C010398B-P2_neuroml_v1_root.xml"}) {
        const std::string bytes = readFile(corpusFolder + name);
        const int32_t format = detectFormat(bytes.data(), bytes.size());
        Source source{name, std::string(), MorphologyData()};
        CapturingSink sink;
        if (format >= 0 && importFromText(getBuiltInImportFunction(format), bytes, source.model))
            sources.push_back(std::move(source));
    }
    // Somas that branch as PSICS holds them, every point on its parent: a centre with
    // both ends of a diameter on it (the sphere), and one whose arms differ; a dendrite
    // hangs on the second arm.
    const std::pair<const char*, SampleVector> branchingSomas[] = {
        {"a PSICS sphere: both ends on the centre", {point(0, 0, 0, 10), point(0, 5, 0, 10), point(0, -5, 0, 10)}},
        {"a PSICS soma of two unequal arms", {point(0, 0, 0, 12), point(0, 8, 0, 12), point(0, -6, 0, 12)}},
    };
    for (const auto& [name, samples] : branchingSomas) {
        Source source{name, std::string(), MorphologyData()};
        Soma& soma = *source.model.appendSoma();
        soma.m_samples = samples;
        soma.m_parents = {-1, 0, 0};
        Tree& dendrite = *source.model.addDendrite();
        dendrite.setRoot(branchOf({samples[2], point(0, -20, 0, 2), point(5, -40, 0, 1.5f)}));
        dendrite.m_nSomaSample = 2;
        sources.push_back(std::move(source));
    }
    return sources;
}

// Whether a warning says the soma's surface goes from the first figure to the second
// ("its surface goes from 1896.1 to 1633.6"), each within the share of it.
bool warnsOfSurface(const std::vector<std::string>& warnings, double before, double after, double share)
{
    static const std::string phrase = "surface goes from ";
    for (const std::string& warning : warnings) {
        const size_t at = warning.find(phrase);
        if (at == std::string::npos)
            continue;
        double from = 0.0;
        double to = 0.0;
        if (std::sscanf(warning.c_str() + at + phrase.size(), "%lf to %lf", &from, &to) == 2 &&
            std::fabs(from - before) <= share * before + 0.05 && std::fabs(to - after) <= share * after + 0.05)
            return true;
    }
    return false;
}

} // namespace

// Each source, exported, gives readcell the cell of its source: the length within 1 % and
// the soma within 5 %, or the export says what changed, the soma with the source's figure
// and readcell's. Read back and written again, the
// export gives readcell the cell its first export gave.
TEST(GenesisReadcell, EachSourceExportsAsReadcellReadsItAndRereadsTheSame)
{
    Readcell readcell;
    if (!readcell.ready())
        GTEST_SKIP() << "GENESIS readcell is not at " << peerFolder;
    std::vector<Source> cells = sources();
    std::vector<Export> firsts;
    std::vector<Export> seconds;
    std::vector<std::string> texts;
    for (Source& source : cells) {
        firsts.push_back(exportOf(source.name, source.model));
        MorphologyData back;
        CapturingSink sink;
        EXPECT_TRUE(importFromText(importGenesis, firsts.back().text, back)) << source.name;
        seconds.push_back(exportOf(source.name + ", read and written again", std::move(back)));
        texts.push_back(firsts.back().text);
        texts.push_back(seconds.back().text);
        texts.push_back(source.genesisText);
    }
    const std::vector<Reading> readings = readcell.read(texts);
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(cells[i].name);
        const Reading& first = readings[3 * i];
        const Reading& second = readings[3 * i + 1];
        ASSERT_TRUE(first.done) << first.output.substr(0, 2000);
        ASSERT_TRUE(second.done) << second.output.substr(0, 2000);
        double length = neuriteLength(cells[i].model);
        double soma = sourceSomaSurface(cells[i].model);
        if (!cells[i].genesisText.empty()) {
            const Reading& source = readings[3 * i + 2];
            ASSERT_TRUE(source.done) << source.output.substr(0, 2000);
            length = source.treeLength;
            soma = source.somaSurface;
        }
        const std::vector<std::string>& warnings = firsts[i].warnings;
        EXPECT_TRUE(std::fabs(first.treeLength - length) <= 0.01 * length + 0.01 || mentions(warnings, "not written"))
            << "length " << length << " is read as " << first.treeLength << " without a word";
        EXPECT_TRUE(std::fabs(first.somaSurface - soma) <= 0.05 * soma + 1e-3 ||
                    warnsOfSurface(warnings, soma, first.somaSurface, 0.05))
            << "soma " << soma << " is read as " << first.somaSurface << " without readcell's figures";
        EXPECT_TRUE(first.faults.empty()) << first.faults.front();
        EXPECT_NEAR(second.treeLength, first.treeLength, 0.005 * first.treeLength + 0.01);
        EXPECT_NEAR(second.membrane, first.membrane, 0.01 * first.membrane);
        std::printf("%s: length %.1f, first export %.1f, again %.1f; soma %.1f, first export %.1f; membrane %.1f, "
                    "again %.1f\n",
                    cells[i].name.c_str(), length, first.treeLength, second.treeLength, soma, first.somaSurface,
                    first.membrane, second.membrane);
    }
}

} // namespace quillmere
