// Every writer, in every style, on real neurons and models built here: what it writes is
// recognised by content as the same format and reads back with the same trees and
// neurite length within the writer's decimals, and whatever comes back with fewer
// somas, trees, markers or spines than went out was exported with a warning. What a
// format cannot carry back is a row of the loss table below, each with its reason. Every
// export settles: exporting what it reads back as writes the same bytes (from the second
// export on where the first left something out).

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

const std::string corpusFolder = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";

// Room for every output of a model: several times what the most verbose writer (NeuroML,
// some 130 bytes a point) needs.
size_t outputCapacity(const MorphologyData& model)
{
    constexpr size_t bytesPerPoint = 1024;
    return std::max<size_t>(size_t(1) << 17, size_t(model.countPoints()) * bytesPerPoint);
}

struct NamedModel {
    std::string name;
    MorphologyData model;
};

// A soma, an apical and a basal dendrite with markers and spines, and an axon that
// bifurcates; the basal dendrite ends in a trifurcation when wide is set, else in a
// bifurcation (so that the bifurcation-only formats meet the rest of it).
MorphologyData builtModel(bool wide)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    soma.m_samples = {point(-2, -2, 0, 0), point(2, -2, 0, 0), point(2, 2, 0, 0), point(-2, 2, 0, 0)};

    Tree& basal = *model.addDendrite();
    BranchData trunk = branchOf({point(0, 2, 0, 2), point(0.5f, 6.25f, 1, 1.5f), point(1, 10, 2, 1.5f)});
    trunk.m_markers[String("Dot")].push_back(Marker{0.5f, 7, 1, 0.5f, 0});
    trunk.m_spines.push_back(Spine{1.5f, 8, 1, 0.25f, 0, 1});
    Branch* root = basal.setRoot(trunk);
    addChild(root, branchOf({point(1, 10, 2, 1), point(-3, 14, 2.5f, 1), point(-5, 19, 3, 0.75f)}));
    if (wide)
        addChild(root, branchOf({point(1, 10, 2, 1), point(1.5f, 16, 2, 1)}));
    addChild(root, branchOf({point(1, 10, 2, 1), point(6, 13, 1.5f, 1), point(9, 15, 1, 0.5f)}));

    Tree& apical = *model.addDendrite();
    apical.m_nType = TreeApical;
    Branch* apicalRoot = apical.setRoot(branchOf({point(0, -2, 0, 3), point(0, -9, 0, 2.5f)}));
    addChild(apicalRoot, branchOf({point(0, -9, 0, 2), point(-4, -14, 1, 1.5f)}));
    addChild(apicalRoot, branchOf({point(0, -9, 0, 2), point(3, -15, -1, 1.5f), point(4, -20, -2, 1)}));

    Tree& axon = *model.addAxon();
    Branch* axonRoot = axon.setRoot(branchOf({point(2, 0, 0, 1), point(8, 0.5f, 0, 0.75f)}));
    addChild(axonRoot, branchOf({point(8, 0.5f, 0, 0.5f), point(12, 3, 0, 0.5f)}));
    addChild(axonRoot, branchOf({point(8, 0.5f, 0, 0.5f), point(13, -2, 0.5f, 0.5f)}));
    return model;
}

// The built model with every kind of part a format may leave out: a second soma,
// markers and spines on a soma and in the global block beside those on branches, and
// markers of several names and types.
MorphologyData everyKindOfPartModel()
{
    MorphologyData model = builtModel(false);
    Soma& first = model.m_somas.front();
    first.m_markers[String("Cross")].push_back(Marker{1, 1, 0, 0.5f, 5});
    first.m_spines.push_back(Spine{0, 2.5f, 0, 0.5f, 0, 1});
    Soma& second = *model.appendSoma();
    second.m_samples = {point(30, 30, 0, 6)};
    model.m_global.m_markers[String("Star")].push_back(Marker{20, 20, 1, 1, 7});
    model.m_global.m_markers[String("Dot")].push_back(Marker{-20, 20, 1, 1, 0});
    model.m_global.m_spines.push_back(Spine{25, 25, 0, 0.5f, 1, 0});
    return model;
}

// A neuron of some 36,000 points, as large as most traced neurons: four dendrites and
// an axon, each a full binary tree of 1,023 branches of eight samples. Every branch
// turns its own way, so that no two of its points meet another branch's.
MorphologyData largeModel()
{
    constexpr int32_t levels = 10;
    constexpr int32_t ownSamples = 7;
    constexpr float step = 2.0f;
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    soma.m_samples = {point(-5, -5, 0, 0), point(5, -5, 0, 0), point(5, 5, 0, 0), point(-5, 5, 0, 0)};

    struct Pending {
        Branch* branch;
        float angle; // heading in the x-y plane, in radians
        int32_t level;
    };
    uint32_t branchNumber = 0;
    for (int32_t tree = 0; tree < 5; ++tree) {
        const float heading = 1.2566371f * float(tree); // a fifth of a turn apart
        const Sample start = point(5 * std::cos(heading), 5 * std::sin(heading), 0, 3);
        Tree& grown = *(tree < 4 ? model.addDendrite() : model.addAxon());
        std::vector<Pending> pending{{grown.setRoot(branchOf({start})), heading, 0}};
        while (!pending.empty()) {
            const Pending entry = pending.back();
            pending.pop_back();
            SampleVector& samples = entry.branch->m_samples;
            // A slope and a bend of the branch's own, from its number.
            const float rise = 0.05f * float(int32_t(branchNumber % 13) - 6);
            const float bend = 0.01f * float(int32_t(branchNumber % 7) - 3);
            ++branchNumber;
            const float diameter = 3.0f * std::pow(0.8f, float(entry.level + 1));
            float angle = entry.angle;
            for (int32_t i = 0; i < ownSamples; ++i) {
                const Sample& last = samples.back();
                angle += bend;
                samples.push_back(point(last.x + step * std::cos(angle), last.y + step * std::sin(angle),
                                        last.z + rise, diameter * (1.0f - 0.02f * float(i))));
            }
            if (entry.level + 1 == levels)
                continue;
            for (float turn : {-0.35f, 0.35f}) {
                Branch* child = addChild(entry.branch, branchOf({samples.back()}));
                pending.push_back({child, angle + turn, entry.level + 1});
            }
        }
    }
    return model;
}

// Real neurons of different shapes, read with the format their content names, and the
// built models.
std::vector<NamedModel> models()
{
    std::vector<NamedModel> found;
    // Soma, dendrites and an axon; fifteen dendrites; markers inside branches and no
    // soma; a contour soma with a dendrite and an axon that bifurcate once; a soma with an
    // axon alone; an axon alone. No small corpus neuron has a branching of more than two
    // children: a built model brings one.
    for (const char* name : {"swc/libnml_tmp2_neuromantic_small.swc", "swc/moose_h10_CNG_ban2swc.swc",
                             "asc/morphio_fixture_markers_in_tree.asc", "asc/morphio_fixture_sections_block.asc",
                             "asc/morphio_fixture_pia_contours.asc", "swc/nat_EBT7R_CNG_from_amira.swc"}) {
        const std::string bytes = readFile(corpusFolder + name);
        if (bytes.empty()) {
            std::printf("corpus file %s is absent: not in the matrix\n", name);
            continue;
        }
        const int32_t format = detectFormat(bytes.data(), bytes.size());
        NamedModel entry{name, MorphologyData()};
        if (format < 0 || !importFromText(getBuiltInImportFunction(format), bytes, entry.model)) {
            ADD_FAILURE() << name << " does not read";
            continue;
        }
        found.push_back(std::move(entry));
    }
    found.push_back(NamedModel{"built with a trifurcation", builtModel(true)});
    found.push_back(NamedModel{"built with bifurcations", builtModel(false)});
    found.push_back(NamedModel{"built forking at one-sample roots", forkingAtLoneRootModel()});
    found.push_back(NamedModel{"built with every kind of part", everyKindOfPartModel()});
    return found;
}

std::string formatName(int32_t format)
{
    StringView name = getBuiltInFormatName(format);
    return std::string(name.data(), size_t(name.length()));
}

bool hasWideBranching(const MorphologyData& model)
{
    bool wide = false;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons})
        for (const Tree& tree : *trees)
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot),
                          [&wide](const Branch& branch) { wide = wide || branch.childCount() > 2; });
    return wide;
}

size_t segmentCount(const MorphologyData& model)
{
    size_t count = 0;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons})
        for (const Tree& tree : *trees)
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&count](const Branch& branch) {
                count += branch.m_samples.empty() ? 0 : branch.m_samples.size() - 1;
            });
    return count;
}

// What a format's file carries back of the trees.
enum class Keeps {
    Everything,
    DendritesOnly,
    AxonsAsDendrites,
    AxonsOnly,
    Nothing, // a layout no content test claims and no reader reads
};

// Known losses: each row names a format (and a style, or every style with -1).
struct Loss {
    int32_t format;
    int32_t style;
    Keeps keeps;
    const char* reason;
};

const Loss losses[] = {
    {FormatAmaral, -1, Keeps::DendritesOnly, "the format writes the dendrites of the soma point alone"},
    {FormatAmiraMesh, -1, Keeps::AxonsAsDendrites,
     "a line set or skeleton graph has no tree kinds: every tree reads back a dendrite"},
    {FormatArborVitae, -1, Keeps::DendritesOnly, "the format's point types have no axon"},
    {FormatDouglas3D, -1, Keeps::DendritesOnly, "the format's point types have no axon"},
    {FormatGulyasTree, -1, Keeps::DendritesOnly, "the format's trees are dendrites"},
    {FormatMaxSim, -1, Keeps::AxonsOnly, "the format holds axons alone"},
    {FormatNeuronHOC, StyleNtsCable, Keeps::DendritesOnly,
     "the ntscable layout holds one soma and dendrite trees"},
    {FormatNeuronHOC, StyleSlsr, Keeps::Nothing, "a program layout for the simulator, never read back"},
    {FormatNeuronHOC, StyleTopol, Keeps::Nothing, "a program layout for the simulator, never read back"},
    {FormatNeuronHOC, StyleTopolEnumTrees, Keeps::Nothing,
     "a program layout for the simulator, never read back"},
    {FormatNeuronHOC, StyleGeometryToNeuron, Keeps::Nothing,
     "a program layout for the simulator, never read back"},
    {FormatNeuronHOC, StyleOzNeuron, Keeps::Nothing,
     "a program layout for the simulator, never read back"},
    {FormatNeuronHOC, StyleMorphMLXSL, Keeps::Nothing,
     "a cell template for the simulator, never read back"},
    {FormatNevin, -1, Keeps::DendritesOnly, "the format's point types have no axon"},
    {FormatNINDS3D, -1, Keeps::DendritesOnly, "the format holds one soma point and dendrite trees"},
    {FormatOxford, -1, Keeps::DendritesOnly, "the format's trees are dendrites"},
    {FormatDouglas1D, -1, Keeps::DendritesOnly, "the format's segment kinds have no axon"},
    {FormatNINDS1D, -1, Keeps::DendritesOnly, "the format holds one soma point and dendrite trees"},
};

Loss lossOf(int32_t format, int32_t style)
{
    for (const Loss& loss : losses)
        if (loss.format == format && (loss.style < 0 || loss.style == style))
            return loss;
    return Loss{format, style, Keeps::Everything, "keeps every tree"};
}

// How many decimals of the length unit a writer keeps of a position (or, for the 1-D
// formats, of a segment length); binary floats count as six. NINDS1D truncates its
// hundredths where the others round.
struct Precision {
    int32_t format;
    int32_t style;
    int32_t decimals;
    bool truncated = false;
};

const Precision precisions[] = {
    {FormatAmaral, -1, 2},       {FormatAmiraMesh, -1, 6},  {FormatArborVitae, -1, 4},
    {FormatDouglas3D, -1, 3},    {FormatEutectics, -1, 1},  {FormatGenesis, -1, 3},
    {FormatGlasgow, -1, 2},      {FormatGulyasTree, -1, 1}, {FormatKorogod, -1, 4},
    {FormatMaxSim, -1, 2},       {FormatNeurolucidaASC, -1, 2}, {FormatNeurolucidaASCClassic, -1, 2},
    {FormatNeurolucidaDAT, -1, 6}, {FormatNeurolucidaDATClassic, -1, 6}, {FormatNeurolucidaXML, -1, 2},
    {FormatNeuroML, -1, 2},      {FormatNeuronHOC, StyleNtsCable, 2}, {FormatNeuronHOC, -1, 6},
    {FormatNeuroZoom, -1, 2},    {FormatNevin, -1, 2},      {FormatNINDS3D, -1, 2},
    {FormatOxford, -1, 2},       {FormatPSICS, -1, 2},      {FormatSWC, -1, 3},
    {FormatDouglas1D, -1, 3},    {FormatNINDS1D, -1, 2, true},
};

Precision precisionOf(int32_t format, int32_t style)
{
    for (const Precision& precision : precisions)
        if (precision.format == format && (precision.style < 0 || precision.style == style))
            return precision;
    ADD_FAILURE() << formatName(format) << " has a writer but no decimals in the table";
    return Precision{format, style, 6, false};
}

// The trees a format keeps: the model's branching shape, in "D(..)" and "A(..)" words,
// with axons dropped, turned into dendrites or left alone.
std::string keptShape(const MorphologyData& model, Keeps keeps)
{
    const std::string shape = branchingShape(model, false);
    std::string kept;
    size_t start = 0;
    while (start < shape.size()) {
        size_t end = shape.find(' ', start);
        if (end == std::string::npos)
            end = shape.size();
        std::string word = shape.substr(start, end - start);
        start = end + 1;
        const bool axon = word[0] == 'A';
        if ((keeps == Keeps::DendritesOnly && axon) || (keeps == Keeps::AxonsOnly && !axon))
            continue;
        if (keeps == Keeps::AxonsAsDendrites)
            word[0] = 'D';
        kept += (kept.empty() ? "" : " ") + word;
    }
    return kept;
}

MorphologyData keptTrees(const MorphologyData& model, Keeps keeps)
{
    MorphologyData kept = model;
    if (keeps == Keeps::DendritesOnly)
        kept.m_axons.clear();
    if (keeps == Keeps::AxonsOnly)
        kept.m_dendrites.clear();
    return kept;
}

// NeuroML writes one of its versions, chosen by ExportOptions::m_nVersion.
constexpr int32_t neuroMLVersionCount = 15;

// The defaults, and every text a writer may add to its output filled in. The names are
// single words of at most eight letters: Genesis joins the words of a name with "_"
// (and a reader given the name with blanks then does not find it), and the Eutectics
// reader looks for the axon name in a name field eight columns wide.
std::vector<ExportOptions> optionSets()
{
    std::vector<ExportOptions> sets(2);
    ExportOptions& full = sets[1];
    full.m_sProgramName = String("Quillmere");
    full.m_sProgramVersion = String("1.0");
    full.m_sFileName = String("cell 1.swc");
    full.m_sCellName = String("pyramidal cell 1");
    full.m_sComment = String("Traced by hand; checked twice");
    full.m_bWriteCreator = true;
    full.m_bWriteComment = true;
    full.m_bUseSomaName = full.m_bUseAxonName = full.m_bUseDendriteName = true;
    full.m_sSomaName = String("CellBody");
    full.m_sAxonName = String("MainAxon");
    full.m_sDendriteName = String("BasalDendrite");
    full.m_sAxonColour = String("Red");
    full.m_sDendriteColour = String("RGB (10, 200, 30)");
    full.m_sSomaColour = String("Blue");
    full.m_sSpineColour = String("Yellow");
    full.m_sMarkerColour = String("Magenta");
    return sets;
}

// Every style with each option set; NeuroML also writes each of its versions (in the
// default style, as every style is tried in the default version).
std::vector<ExportOptions> exportVariants(int32_t format)
{
    std::vector<ExportOptions> variants;
    for (const ExportOptions& base : optionSets()) {
        for (int32_t style = 0; style < FormatStyleCount; ++style) {
            variants.push_back(base);
            variants.back().m_nStyle = style;
        }
        for (int32_t version = 0; format == FormatNeuroML && version < neuroMLVersionCount; ++version) {
            if (version == base.m_nVersion)
                continue;
            variants.push_back(base);
            variants.back().m_nVersion = version;
        }
    }
    return variants;
}

// "3", or "0 v5" for a version other than the default.
std::string variantName(const ExportOptions& options)
{
    std::string name = std::to_string(options.m_nStyle);
    if (options.m_nVersion != ExportOptions().m_nVersion)
        name += " v" + std::to_string(options.m_nVersion);
    return name;
}

// Formats that name their compartments or groups read them back with the same names.
ImportOptions matchingImport(const ExportOptions& exported)
{
    ImportOptions options;
    options.m_bUseSomaName = exported.m_bUseSomaName;
    options.m_bUseAxonName = exported.m_bUseAxonName;
    options.m_bUseDendriteName = exported.m_bUseDendriteName;
    options.m_sSomaName = exported.m_sSomaName;
    options.m_sAxonName = exported.m_sAxonName;
    options.m_sDendriteName = exported.m_sDendriteName;
    return options;
}

// What went out or came back of each kind of part an export may leave out.
struct PartCounts {
    size_t somas;
    size_t trees;
    size_t markers;
    size_t spines;
};

PartCounts partCounts(const MorphologyData& model)
{
    return {model.m_somas.size(), model.m_dendrites.size() + model.m_axons.size(), model.markerCount(),
            size_t(model.spineCount()) + model.somaSpineCount()};
}

std::string describe(const PartCounts& counts)
{
    return std::to_string(counts.somas) + " somas, " + std::to_string(counts.trees) + " trees, " +
           std::to_string(counts.markers) + " markers, " + std::to_string(counts.spines) + " spines";
}

// A file that brings back less than went into it was written with at least one export warning.
void expectLossesReported(const MorphologyData& model, const MorphologyData& back,
                          const std::vector<std::string>& exportMessages)
{
    const PartCounts sent = partCounts(model);
    const PartCounts came = partCounts(back);
    if (came.somas >= sent.somas && came.trees >= sent.trees && came.markers >= sent.markers &&
        came.spines >= sent.spines)
        return;
    const bool warned = std::any_of(exportMessages.begin(), exportMessages.end(), [](const std::string& message) {
        return message.compare(0, 16, "Export warning: ") == 0;
    });
    EXPECT_TRUE(warned) << describe(sent) << " went out; " << describe(came) << " came back, without a word";
}

// One file a writer wrote of a model: the variants of the export that gave these
// bytes, and what the first of them said.
struct WrittenFile {
    std::vector<ExportOptions> variants;
    std::vector<std::string> messages;
};

// Reads an export back; false (with the reader's messages dropped) where it does not read.
bool readBack(int32_t format, const ExportOptions& exported, const std::string& bytes, MorphologyData& back)
{
    const ImportOptions importOptions = matchingImport(exported);
    CapturingSink sink;
    return importFromText(getBuiltInImportFunction(format), bytes, back, &importOptions);
}

// The export of a model with the options that wrote a file; empty when the writer fails.
std::string exportAgain(int32_t format, const ExportOptions& exported, const MorphologyData& model)
{
    std::vector<char> buffer(outputCapacity(model));
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    CapturingSink sink;
    if (!exportBuiltInFormat(format, output, model, &exported))
        return std::string();
    return std::string(buffer.data(), size_t(output.m_pCurrent - output.m_pStart));
}

// True with the model read back from the file where it reads.
bool checkOutput(const MorphologyData& model, int32_t format, const ExportOptions& exported, const std::string& bytes,
                 const std::vector<std::string>& exportMessages, MorphologyData& back)
{
    const int32_t style = exported.m_nStyle;
    const Loss loss = lossOf(format, style);
    const Keeps keeps = loss.keeps;
    const int32_t detected = detectFormat(bytes.data(), bytes.size());
    const bool read = readBack(format, exported, bytes, back);
    if (keeps == Keeps::Nothing) {
        EXPECT_EQ(detected, -1) << claimingFormats(bytes).size() << " content tests claim it";
        EXPECT_FALSE(read);
        return false;
    }
    const MorphologyData kept = keptTrees(model, keeps);
    if (kept.m_dendrites.empty() && kept.m_axons.empty()) {
        // None of the model's trees is of a kind the format keeps: what is left (a soma,
        // a header, or nothing) is too little for some content tests, and as text of
        // comments or nothing it is an empty SWC file too. It reads back without trees.
        EXPECT_TRUE(detected == format || detected == FormatSWC || detected == -1) << detected;
        EXPECT_TRUE(!read || (back.m_dendrites.empty() && back.m_axons.empty()));
        expectLossesReported(model, read ? back : MorphologyData(), exportMessages);
        return read;
    }
    EXPECT_EQ(detected, format);
    EXPECT_TRUE(read);
    if (!read)
        return false;
    expectLossesReported(model, back, exportMessages);
    EXPECT_EQ(branchingShape(back, false), keptShape(model, keeps));
    if (keeps == Keeps::AxonsAsDendrites) {
        EXPECT_EQ(back.m_dendrites.size(), model.m_dendrites.size() + model.m_axons.size());
    } else {
        EXPECT_EQ(back.m_dendrites.size(), kept.m_dendrites.size());
        EXPECT_EQ(back.m_axons.size(), kept.m_axons.size());
    }
    // Each end of a segment moves by at most half a unit of the last decimal in every
    // coordinate (a whole unit where it is truncated); single precision adds a little.
    const Precision precision = precisionOf(format, style);
    const double coordinateError = std::pow(10.0, -precision.decimals) * (precision.truncated ? 1.0 : 0.5);
    // hoc trees begin with the way from the soma sample they hang from where NEURON's own
    // importer of the SWC file draws it.
    // PSICS trees begin with the cable PSICS builds from the soma point they hang on.
    const double expected = neuriteLength(kept) + (format == FormatNeuronHOC ? neuronWaysLength(kept) : 0.0) +
                            (format == FormatPSICS ? psicsWaysLength(kept) : 0.0);
    const double tolerance = double(segmentCount(kept)) * 2.0 * std::sqrt(3.0) * coordinateError + 1e-6 * expected;
    EXPECT_NEAR(neuriteLength(back), expected, tolerance) << precision.decimals << " decimals; " << loss.reason;
    return true;
}

// The line where two outputs first differ, both ways, for the failure message.
std::string firstDifference(const std::string& a, const std::string& b)
{
    const size_t at = size_t(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
                             a.begin());
    const size_t start = a.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    auto lineAt = [from](const std::string& text) {
        const size_t end = text.find('\n', from);
        return text.substr(from, std::min<size_t>(end == std::string::npos ? text.size() : end, from + 160) - from);
    };
    return "at byte " + std::to_string(at) + ": \"" + lineAt(a) + "\" then \"" + lineAt(b) + "\"";
}

// Writers whose first file reads back a little other than the model, with no loss to
// report: they settle from the second file on. Each row names the case.
struct SettlesLater {
    int32_t format;
    const char* reason;
};

const SettlesLater settlesLater[] = {
    {FormatNeuroML, "a branch whose first sample differs in diameter from its parent's last is written with its own "
                    "proximal diameter, but reads back starting with a copy of the parent's last sample"},
};

bool settlesLaterWithoutLoss(int32_t format)
{
    return std::any_of(std::begin(settlesLater), std::end(settlesLater),
                       [format](const SettlesLater& known) { return known.format == format; });
}

// An export settles: exporting what a file reads back as writes the same bytes, every
// figure of the file coming from what the file holds. A writer that left something out
// of the first file (and said so) settles from the second file on.
void checkSettles(int32_t format, const ExportOptions& exported, const std::string& first,
                  const MorphologyData& firstBack, const std::vector<std::string>& exportMessages)
{
    const std::string second = exportAgain(format, exported, firstBack);
    if (second == first)
        return;
    const bool lossReported = std::any_of(exportMessages.begin(), exportMessages.end(), [](const std::string& message) {
        return message.compare(0, 16, "Export warning: ") == 0;
    });
    EXPECT_TRUE(lossReported || settlesLaterWithoutLoss(format))
        << "the export of the file read back differs, " << firstDifference(first, second);
    MorphologyData secondBack;
    ASSERT_TRUE(readBack(format, exported, second, secondBack));
    const std::string third = exportAgain(format, exported, secondBack);
    EXPECT_TRUE(third == second) << "the third export differs from the second, " << firstDifference(second, third);
}

// "0,1,17" for the variants that wrote one file.
std::string variantNames(const std::vector<ExportOptions>& variants)
{
    std::vector<std::string> names;
    for (const ExportOptions& options : variants)
        if (std::find(names.begin(), names.end(), variantName(options)) == names.end())
            names.push_back(variantName(options));
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

// Writes the model with every variant given; each distinct file once.
std::map<std::string, WrittenFile> writeFiles(const MorphologyData& model, int32_t format,
                                              const std::vector<ExportOptions>& variants)
{
    std::map<std::string, WrittenFile> files;
    const size_t capacity = outputCapacity(model);
    for (const ExportOptions& options : variants) {
        std::vector<char> buffer(capacity);
        OutputMem output(buffer.data(), int32_t(buffer.size()));
        CapturingSink sink;
        const bool ok = exportBuiltInFormat(format, output, model, &options);
        EXPECT_TRUE(ok) << "style " << variantName(options);
        if (!ok)
            continue;
        WrittenFile& file = files[std::string(buffer.data(), size_t(output.m_pCurrent - output.m_pStart))];
        if (file.variants.empty())
            file.messages = sink.m_messages;
        file.variants.push_back(options);
    }
    return files;
}

// Keeps one variant of default options (but for the style) of a file that no style
// kept so far wrote.
void noteDistinctStyle(std::vector<ExportOptions>& distinct, const std::vector<ExportOptions>& variants)
{
    const ExportOptions* first = nullptr;
    for (const ExportOptions& options : variants) {
        if (options.m_bWriteCreator || options.m_nVersion != ExportOptions().m_nVersion)
            continue;
        for (const ExportOptions& kept : distinct)
            if (kept.m_nStyle == options.m_nStyle)
                return;
        if (first == nullptr)
            first = &options;
    }
    if (first != nullptr)
        distinct.push_back(*first);
}

} // namespace

TEST(RoundTripMatrix, EveryWriterInEveryStyleReadsBackAsItsOwnFormat)
{
    for (const Loss& loss : losses)
        ASSERT_TRUE(hasBuiltInExport(loss.format)) << loss.reason;
    // Format -> the groups of styles that gave one output, over every model.
    std::map<int32_t, std::map<std::string, int32_t>> checked;
    // Format -> the styles that wrote a file of their own (default options otherwise).
    std::map<int32_t, std::vector<ExportOptions>> distinctStyles;
    auto checkModel = [&](const NamedModel& entry, bool everyVariant) {
        SCOPED_TRACE(entry.name);
        const bool wide = hasWideBranching(entry.model);
        for (int32_t format = 0; format < builtInFormatCount; ++format) {
            if (!hasBuiltInExport(format) || (wide && isBifurcationsOnlyFormat(format)))
                continue;
            SCOPED_TRACE(formatName(format));
            // Many styles write the same bytes as the default: check each output once.
            const std::vector<ExportOptions> variants = everyVariant ? exportVariants(format) : distinctStyles[format];
            for (const auto& file : writeFiles(entry.model, format, variants)) {
                const std::string styles = variantNames(file.second.variants);
                SCOPED_TRACE("styles " + styles);
                const ExportOptions& exported = file.second.variants.front();
                MorphologyData back;
                if (checkOutput(entry.model, format, exported, file.first, file.second.messages, back))
                    checkSettles(format, exported, file.first, back, file.second.messages);
                checked[format][styles] += 1;
                noteDistinctStyle(distinctStyles[format], file.second.variants);
            }
        }
    };
    for (const NamedModel& entry : models())
        checkModel(entry, true);
    // Styles that wrote the same file as another on every small model do the same on a
    // large one: it goes through each format once per style of its own.
    checkModel(NamedModel{"built with 36,000 points", largeModel()}, false);
    for (const auto& format : checked) {
        std::string line = formatName(format.first) + ":";
        for (const auto& group : format.second)
            line += " {" + group.first + "}x" + std::to_string(group.second);
        std::printf("%s\n", line.c_str());
    }
}

// A block too small for any output: every writer answers false rather than report a
// cut-off file as written.
TEST(RoundTripMatrix, EveryWriterAnswersFalseWhenTheOutputIsFull)
{
    const MorphologyData model = builtModel(false);
    for (int32_t format = 0; format < builtInFormatCount; ++format) {
        if (!hasBuiltInExport(format))
            continue;
        for (int32_t style = 0; style < FormatStyleCount; ++style) {
            ExportOptions options;
            options.m_nStyle = style;
            bool ok = true;
            CapturingSink sink;
            exportToText(getBuiltInExportFunction(format), model, options, &ok, 64);
            EXPECT_FALSE(ok) << formatName(format) << " style " << style;
        }
    }
}

} // namespace quillmere
