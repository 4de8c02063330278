// Every real NeuroML file of the shared corpus: recognised as NeuroML among all
// formats; MorphML (NeuroML 1) cells read without failure and agree with the NEURON
// simulator on their lengths, NeuroML 2 documents are refused with a clear message;
// and a real cell written in every version validates against the published schema and
// reads back unchanged.

#include "formats/NeuroML.h"

#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

const char* const neuroML2Message = "Import failure: NeuroML 2 documents are not read";

std::string corpusFolder()
{
    return std::string(QUILLMERE_SHARED_DIR) + "/corpus/neuroml";
}

std::string schemaFolder()
{
    return std::string(QUILLMERE_SHARED_DIR) + "/schemas";
}

double branchLength(const Branch& branch)
{
    double total = 0.0;
    for (size_t i = 1; i < branch.m_samples.size(); ++i) {
        const Sample& a = branch.m_samples[i - 1];
        const Sample& b = branch.m_samples[i];
        const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
        total += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return total;
}

double treesLength(const TreeList& trees)
{
    double total = 0.0;
    for (const Tree& tree : trees)
        forEachBranch(tree.m_pRoot, [&total](const Branch& branch) { total += branchLength(branch); });
    return total;
}

// NEURON makes a section of every cable, soma cables too; we make a cylinder soma of a
// soma cable chain. Like is compared with like: trees plus the cylinder somas' lengths,
// where a soma whose points all coincide counts its diameter, as NEURON draws such a
// soma as a cylinder as long as it is wide.
double cableLength(const MorphologyData& model)
{
    double total = treesLength(model.m_dendrites) + treesLength(model.m_axons);
    for (const Soma& soma : model.m_somas) {
        if (soma.m_nType != SomaCylinder || soma.m_samples.empty())
            continue;
        Branch chain;
        chain.m_samples = soma.m_samples;
        const double length = branchLength(chain);
        total += length > 0.0 ? length : double(soma.m_samples.front().diameter);
    }
    return total;
}

void expectSameSamples(const SampleVector& a, const SampleVector& b, const std::string& where)
{
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) {
        // The writer keeps two decimals.
        EXPECT_NEAR(a[i].x, b[i].x, 0.0051) << where << " sample " << i;
        EXPECT_NEAR(a[i].y, b[i].y, 0.0051) << where << " sample " << i;
        EXPECT_NEAR(a[i].z, b[i].z, 0.0051) << where << " sample " << i;
        EXPECT_NEAR(a[i].diameter, b[i].diameter, 0.0051) << where << " sample " << i;
    }
}

void expectSameTrees(const TreeList& a, const TreeList& b, const std::string& kind)
{
    ASSERT_EQ(a.size(), b.size()) << kind;
    auto right = b.begin();
    int tree = 0;
    for (const Tree& left : a) {
        std::vector<std::pair<const Branch*, const Branch*>> pending{{left.m_pRoot, right->m_pRoot}};
        int branch = 0;
        while (!pending.empty()) {
            auto [x, y] = pending.back();
            pending.pop_back();
            ASSERT_EQ(x == nullptr, y == nullptr) << kind << " " << tree << " branch " << branch;
            if (x == nullptr)
                continue;
            expectSameSamples(x->m_samples, y->m_samples,
                              kind + " " + std::to_string(tree) + " branch " + std::to_string(branch++));
            pending.push_back({x->m_pNextSibling, y->m_pNextSibling});
            pending.push_back({x->m_pFirstChild, y->m_pFirstChild});
        }
        ++right;
        ++tree;
    }
}

struct CorpusFile {
    std::string name;
    std::string text;
};

std::vector<CorpusFile> corpusFiles()
{
    std::vector<CorpusFile> files;
    for (const std::string& name : listFolder(corpusFolder()))
        files.push_back({name, readFile(corpusFolder() + "/" + name)});
    return files;
}

bool xmllintAvailable()
{
    return std::system("xmllint --version >/dev/null 2>&1") == 0;
}

// xmllint's verdict on a file, with its messages. Namespace errors (an undeclared
// prefix) leave its exit status at 0, so any message naming an error fails too.
bool xmllintAccepts(const std::string& path, const std::string& schema, std::string& messages)
{
    std::string command = "xmllint --noout --nonet ";
    if (!schema.empty())
        command += "--schema '" + schema + "' ";
    command += "'" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char buffer[512];
    messages.clear();
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr && messages.size() < 4000)
        messages += buffer;
    const bool succeeded = pclose(pipe) == 0;
    return succeeded && messages.find("error") == std::string::npos;
}

// The MorphML schema of a version: 1.4 for layout A, 1.8.1 for the later MorphML
// versions; version 14 follows no published MorphML schema.
struct Validator {
    Validator()
    {
        if (!canValidate())
            std::printf("xmllint or the schemas are absent: exports are not validated (xmllint %s, schemas %s)\n",
                        found ? "found" : "missing", haveSchemas ? "found" : "missing");
    }

    bool canValidate() const { return found && haveSchemas; }
    std::string schemaOf(int32_t version) const
    {
        return version <= 9 ? schema14 : version <= 13 ? schema181 : std::string();
    }

    const bool found = xmllintAvailable();
    const std::string schema14 = schemaFolder() + "/v14/Level1/MorphML_v1.4.xsd";
    const std::string schema181 = schemaFolder() + "/v181/Level1/MorphML_v1.8.1.xsd";
    const bool haveSchemas = !readFile(schema14).empty() && !readFile(schema181).empty();
};

} // namespace

TEST(NeuroMLCorpus, MorphMLCellsReadAndNeuroML2DocumentsAreRefusedClearly)
{
    const std::vector<CorpusFile> files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no NeuroML corpus at " << corpusFolder();
    int read = 0;
    int refused = 0;
    for (const CorpusFile& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(detectFormat(file.text.data(), file.text.size()), int32_t(FormatNeuroML));
        CapturingSink sink;
        MorphologyData model;
        const bool ok = importFromText(importNeuroML, file.text, model);
        if (sink.mentions(neuroML2Message)) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(model.m_dendrites.empty() && model.m_axons.empty() && model.m_somas.empty());
            ++refused;
            continue;
        }
        ASSERT_TRUE(ok);
        for (const std::string& message : sink.m_messages)
            EXPECT_EQ(message.find("Import failure"), std::string::npos) << message;
        EXPECT_FALSE(model.m_dendrites.empty());
        EXPECT_EQ(model.m_somas.size(), 1u);
        ++read;
    }
    EXPECT_EQ(read, 5);
    EXPECT_EQ(refused, 2);
}

// Only the MorphML files: NEURON's MorphML reader fails on the NeuroML 2 ones, as we do.
TEST(NeuroMLCorpus, AgreesWithNEURONOnCableLengths)
{
    const std::vector<CorpusFile> files = corpusFiles();
    if (files.empty())
        GTEST_SKIP() << "no NeuroML corpus at " << corpusFolder();
    if (std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot import neuron: NEURON cross-check skipped";

    std::map<std::string, MorphologyData> models;
    const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/neuron_lengths.py";
    std::string command = "cd /tmp && /usr/bin/python3 '" + script + "'";
    for (const CorpusFile& file : files) {
        MorphologyData model;
        if (importFromText(importNeuroML, file.text, model)) {
            models[file.name] = model;
            command += " '" + corpusFolder() + "/" + file.name + "'";
        }
    }
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, double> neuronLengths;
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        std::istringstream line(buffer);
        std::vector<std::string> fields;
        std::string field;
        while (std::getline(line, field, '\t'))
            fields.push_back(field);
        if (fields.size() < 3 || fields[1] == "ERROR")
            continue;
        const std::string name = fields[0].substr(fields[0].find_last_of('/') + 1);
        neuronLengths[name] = std::atof(fields[1].c_str()) + std::atof(fields[2].c_str());
    }
    pclose(pipe);

    ASSERT_EQ(models.size(), 5u);
    for (const auto& entry : models) {
        SCOPED_TRACE(entry.first);
        ASSERT_EQ(neuronLengths.count(entry.first), 1u) << "NEURON printed nothing for it";
        const double neuron = neuronLengths[entry.first];
        EXPECT_NEAR(cableLength(entry.second), neuron, 0.005 * neuron + 1e-3);
    }
}

// Layout A is the MorphML 1.4 order of a cell, layout B the 1.8.1 order; version 14
// follows no published MorphML schema and is checked for well-formed namespaces.
TEST(NeuroMLCorpus, EveryVersionOfARealCellValidatesAndReadsBack)
{
    const std::string name = "nat_L23PyrFRB_morphml_level1.xml";
    const std::string text = readFile(corpusFolder() + "/" + name);
    if (text.empty())
        GTEST_SKIP() << "no " << name << " in " << corpusFolder();
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeuroML, text, model));
    // Every kind of element the writer has: markers as free points, spines, a second
    // soma (a polyhedron cell body).
    Marker marker;
    marker.x = 1.0f;
    model.m_global.m_markers[String("marks")].push_back(marker);
    Spine spine;
    spine.sampleIndex = 1;
    spine.shape = 2;
    model.m_dendrites.front().m_pRoot->m_spines.push_back(spine);
    model.m_global.m_spines.push_back(spine);
    Soma outline;
    outline.m_nType = SomaClosedContour;
    outline.m_samples = {point(0, 0, 0, 1), point(1, 0, 0, 1), point(1, 1, 0, 1)};
    model.m_somas.push_back(outline);

    const Validator validator;

    TemporaryFolder folder("neuroml_versions");
    ASSERT_TRUE(folder.made());
    for (int32_t version = 0; version < 15; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        ExportOptions options;
        options.m_nVersion = version;
        bool ok = false;
        const std::string written = exportToText(exportNeuroML, model, options, &ok, 64 << 20);
        ASSERT_TRUE(ok);
        EXPECT_EQ(detectFormat(written.data(), written.size()), int32_t(FormatNeuroML));

        if (validator.canValidate()) {
            const std::string path = folder / ("v" + std::to_string(version) + ".xml");
            writeFile(path, written);
            std::string messages;
            EXPECT_TRUE(xmllintAccepts(path, validator.schemaOf(version), messages)) << messages;
        }

        MorphologyData again;
        ASSERT_TRUE(importFromText(importNeuroML, written, again));
        expectSameTrees(model.m_dendrites, again.m_dendrites, "dendrite");
        expectSameTrees(model.m_axons, again.m_axons, "axon");
        ASSERT_EQ(again.m_somas.size(), model.m_somas.size());
        auto readSoma = again.m_somas.begin();
        for (const Soma& soma : model.m_somas)
            expectSameSamples(soma.m_samples, (readSoma++)->m_samples, "soma");
        EXPECT_EQ(again.globalMarkerCount(), 1u);
        EXPECT_EQ(again.spineCount(), model.spineCount());
    }
}

// A cell of somas alone has no tree segment: each soma of the cell body gets a soma
// segment standing in for it, so that the schema (which wants one segment at least)
// accepts the document, and the somas read back as they were, without a second soma.
TEST(NeuroMLCorpus, CellOfSomasAloneValidatesAndReadsBackTheSameSomas)
{
    const Validator validator;

    const Soma pointSoma = [] {
        Soma soma;
        soma.m_samples = {point(5, 6, 7, 12)};
        return soma;
    }();
    const Soma outline = [] {
        Soma soma;
        soma.m_nType = SomaClosedContour;
        soma.m_samples = {point(0, 0, 0, 1), point(8, 0, 0, 1), point(8, 6, 1, 1), point(0, 6, 1, 1)};
        return soma;
    }();
    const Soma secondOutline = [] {
        Soma soma;
        soma.m_nType = SomaClosedContour;
        soma.m_samples = {point(30, 30, 0, 0), point(34, 30, 0, 0), point(32, 33, 0, 0)};
        return soma;
    }();
    struct Case {
        const char* name;
        std::vector<Soma> somas;
        // The somas the cell body holds, which read back.
        std::vector<Soma> kept;
    };
    const Case cases[] = {
        {"a point soma", {pointSoma}, {pointSoma}},
        {"an outline", {outline}, {outline}},
        {"two outlines", {outline, secondOutline}, {outline, secondOutline}},
        {"an outline and a point soma", {outline, pointSoma}, {outline}},
    };
    TemporaryFolder folder("neuroml_somas_alone");
    ASSERT_TRUE(folder.made());
    for (const Case& c : cases) {
        MorphologyData model;
        for (const Soma& soma : c.somas)
            *model.appendSoma() = soma;
        model.m_global.m_spines.push_back(Spine{1, 2, 3, 0.5f, 1, 0});
        for (int32_t version = 0; version < 15; ++version) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            ExportOptions options;
            options.m_nVersion = version;
            bool ok = false;
            CapturingSink sink;
            const std::string written = exportToText(exportNeuroML, model, options, &ok, 1 << 20);
            ASSERT_TRUE(ok);
            EXPECT_FALSE(sink.mentions("needs at least one segment"));
            EXPECT_NE(written.find("<segment id=\"0\""), std::string::npos) << written;

            if (validator.canValidate() && version <= 13) {
                const std::string path = folder / ("v" + std::to_string(version) + ".xml");
                writeFile(path, written);
                std::string messages;
                EXPECT_TRUE(xmllintAccepts(path, validator.schemaOf(version), messages)) << messages;
            }

            CapturingSink readSink;
            MorphologyData again;
            ASSERT_TRUE(importFromText(importNeuroML, written, again));
            EXPECT_TRUE(readSink.m_messages.empty()) << readSink.m_messages.front();
            EXPECT_TRUE(again.m_dendrites.empty() && again.m_axons.empty());
            ASSERT_EQ(again.m_somas.size(), c.kept.size());
            auto readSoma = again.m_somas.begin();
            for (const Soma& soma : c.kept) {
                expectSameSamples(soma.m_samples, readSoma->m_samples, "soma");
                ++readSoma;
            }
            EXPECT_EQ(again.globalSpineCount(), 1u);
        }
    }
}
