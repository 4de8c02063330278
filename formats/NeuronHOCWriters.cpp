// The hoc layouts written for each export style. Every file is a program NEURON runs,
// so nothing taken from outside is written into it but numbers, identifiers built
// here, and comment text with its line breaks removed.

#include "formats/NeuronHOC.h"

#include "core/io/IO.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/OutlineSlices.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

// NEURON refuses names of 256 characters and more; names stay well below that.
constexpr size_t maximumNameLength = 250;
// Points per shape procedure in the topology layouts.
constexpr uint32_t pointsPerShapeProcedure = 200;

// NEURON compiles each procedure, and each statement at the top level, into a buffer of
// 50,000 instructions and stops with "procedure too big" past it: about 4,000 pt3dadd()
// calls or connect statements. A run of statements that fits is written as it always
// was; a longer one is cut into procedures of at most 20,000 instructions each.
constexpr uint64_t neuronCodeLimit = 50000;
constexpr uint32_t procedureBudget = 20000;
// The instructions NEURON compiles for what is written here (measured): a pt3dadd()
// call 12 and one more per negative number; a connect statement at most 12; a section
// of the cell template (its block, pt3dclear() and connect) 15. A tree's lines in the
// ntscable geometry() procedure: its soma connect statement 10, its neurite loop 57
// and its topology loop 25. The head of a procedure or block and the statements around
// a run take less than the allowance; a call takes 4, so one procedure calls the pieces
// of any run below 200 million instructions.
constexpr uint32_t pt3daddCost = 12;
constexpr uint32_t connectCost = 12;
constexpr uint32_t templateSectionCost = 15;
constexpr uint32_t ntscableSomaConnectCost = 10;
constexpr uint32_t ntscableNeuriteLoopCost = 57;
constexpr uint32_t ntscableTopologyLoopCost = 25;
constexpr uint32_t procedureAllowance = 100;

// "x<separator>y<separator>z<separator>d" at the given decimals.
struct PointArguments {
    const Sample& sample;
    int32_t decimals;
    const char* separator;
};

// Lines gathered in memory and handed to the output in large pieces.
class HocText {
public:
    explicit HocText(Output& output) : m_text(output) {}

    HocText& operator<<(StringView text)
    {
        m_text.text(text);
        return *this;
    }
    HocText& operator<<(const char* text) { return *this << StringView(text); }
    HocText& operator<<(const std::string& text) { return *this << StringView(text.data(), int32_t(text.size())); }
    HocText& operator<<(uint32_t value) { return *this << unsignedToString(value); }
    HocText& operator<<(int32_t value) { return *this << intToString(value); }
    // Written in place: every sample of the model passes here.
    HocText& operator<<(const PointArguments& point)
    {
        const StringView separator(point.separator);
        bool first = true;
        for (float value : {point.sample.x, point.sample.y, point.sample.z, point.sample.diameter}) {
            if (!first)
                *this << separator;
            first = false;
            m_text.written(writeFixed(m_text.room(size_t(maxNumberTextLength)), double(value), point.decimals));
        }
        return *this;
    }

    void endLine() { m_text.endLine(); }
    void line(StringView text) { m_text.line(text); }
    bool finish() { return m_text.finish(); }

private:
    TextOutput m_text;
};

// ---- Procedures NEURON can compile ------------------------------------------------

uint32_t pointCost(const Sample& sample)
{
    return pt3daddCost + uint32_t(std::signbit(sample.x)) + uint32_t(std::signbit(sample.y)) +
           uint32_t(std::signbit(sample.z)) + uint32_t(std::signbit(sample.diameter));
}

uint64_t pointsCost(const SampleVector& samples)
{
    uint64_t cost = 0;
    for (const Sample& sample : samples)
        cost += pointCost(sample);
    return cost;
}

// Whether NEURON compiles a run of statements of this cost as one procedure or statement.
bool fitsNeuron(uint64_t cost)
{
    return cost + procedureAllowance <= neuronCodeLimit;
}

// A run of statements written into procedures "<name>_1", "<name>_2", ... of at most
// procedureBudget instructions each, which a caller then calls in order. Inactive (the
// run fits NEURON whole), it opens none and the statements stand where they are written.
class ProcedurePieces {
public:
    ProcedurePieces(HocText& text, bool active, const char* indent, const char* name, const char* locals)
        : m_text(text), m_bActive(active), m_sIndent(indent), m_sName(name), m_sLocals(locals)
    {
    }

    bool isActive() const { return m_bActive; }
    uint32_t count() const { return m_nCount; }

    // Counts a statement of the cost; true when it needs a new procedure, which the caller
    // opens with next() once it has closed what it left open in the last one.
    bool needsNext(uint32_t cost)
    {
        if (!m_bActive)
            return false;
        if (m_bOpen && m_nUsed + cost <= procedureBudget) {
            m_nUsed += cost;
            return false;
        }
        m_nUsed = cost;
        return true;
    }
    // Closes the open procedure, if any, and opens the next.
    void next()
    {
        close();
        ++m_nCount;
        m_text << m_sIndent << "proc " << m_sName << "_" << m_nCount << "() {" << m_sLocals, m_text.endLine();
        m_bOpen = true;
    }
    // Closes the open procedure; the next statement opens a new one.
    void close()
    {
        if (m_bOpen)
            m_text << m_sIndent << "}", m_text.endLine();
        m_bOpen = false;
    }
    // The calls of procedures first to last.
    void writeCalls(const char* indent, uint32_t first, uint32_t last)
    {
        for (uint32_t number = first; number <= last; ++number)
            m_text << indent << m_sName << "_" << number << "()", m_text.endLine();
    }

private:
    HocText& m_text;
    const bool m_bActive;
    const char* m_sIndent;
    const char* m_sName;
    const char* m_sLocals;
    uint32_t m_nCount = 0;
    uint32_t m_nUsed = 0;
    bool m_bOpen = false;
};

// A section's point block at the top level: a head line, "pt3dclear()", its points and a
// closing brace. NEURON compiles the block as one statement: one too long for it goes on
// in further blocks under the same head, without pt3dclear().
struct PointBlockLayout {
    const char* indent;
    int32_t decimals;
    const char* close;
};

void writePointBlock(HocText& text, const std::string& name, const SampleVector& samples,
                     const PointBlockLayout& layout)
{
    const bool whole = fitsNeuron(pointsCost(samples));
    text << name << " {", text.endLine();
    text << layout.indent << "pt3dclear()", text.endLine();
    uint32_t used = 0;
    for (const Sample& sample : samples) {
        const uint32_t cost = pointCost(sample);
        if (!whole && used + cost > procedureBudget) {
            text.line(layout.close);
            text << name << " {", text.endLine();
            used = 0;
        }
        used += cost;
        text << layout.indent << "pt3dadd(" << PointArguments{sample, layout.decimals, ","} << ")", text.endLine();
    }
    text.line(layout.close);
}

std::string fixed(float value, int32_t decimals)
{
    return floatToString(value, decimals).c_str();
}

std::string decimal(uint32_t value)
{
    return std::to_string(value);
}

std::vector<const Branch*> preOrder(const Tree& tree)
{
    std::vector<const Branch*> branches;
    forEachBranch(static_cast<const Branch*>(tree.m_pRoot),
                  [&branches](const Branch& branch) { branches.push_back(&branch); });
    return branches;
}

// The branches of a list of trees in pre-order, tree after tree, with their numbers.
struct NumberedBranches {
    std::vector<const Branch*> order;
    std::unordered_map<const Branch*, uint32_t> numbers;

    explicit NumberedBranches(const TreeList& trees)
    {
        for (const Tree& tree : trees) {
            for (const Branch* branch : preOrder(tree)) {
                numbers.emplace(branch, uint32_t(order.size()));
                order.push_back(branch);
            }
        }
    }
    uint32_t numberOf(const Branch* branch) const { return numbers.at(branch); }
};

const Soma* firstSoma(const MorphologyData& model)
{
    return model.m_somas.empty() ? nullptr : &model.m_somas.front();
}

// ---- The soma NEURON is to see ---------------------------------------------------

// NEURON takes a section's surface from its 3-D points as a chain of truncated cones: a
// soma is written as the section neuronSomaSection gives, of the surface NEURON computes
// from it (neuronSomaSurface).

void warnAboutFurtherSomas(const MorphologyData& model)
{
    if (model.m_somas.size() < 2)
        return;
    const uint32_t further = uint32_t(model.m_somas.size()) - 1;
    const std::string message = "hoc holds one soma: " + decimal(further) +
                                (further == 1 ? " further soma is not written." : " further somas are not written.");
    exportWarning(message.c_str());
}

// A soma section without points takes NEURON's default geometry (L 100, diam 500).
const char* const noSomaDefaultGeometry =
    "the model has no soma: NEURON will give the soma section its default geometry, a cylinder 100 um long and 500 "
    "um wide: its surface goes from 0.00 to 157079.6 um^2.";

// What NEURON makes of a soma section without points.
enum class MissingSoma { DefaultGeometry, PointAtOrigin };

// The points of the first soma's section, with what NEURON is told of them.
SampleVector writtenSomaPoints(const MorphologyData& model, MissingSoma missing = MissingSoma::DefaultGeometry)
{
    const Soma* soma = firstSoma(model);
    if (soma == nullptr) {
        exportWarning(missing == MissingSoma::DefaultGeometry
                          ? noSomaDefaultGeometry
                          : "the model has no soma: the soma section is written as one point of diameter 1 at the "
                            "origin, which NEURON gives no length and no surface.");
        return {};
    }
    warnAboutFurtherSomas(model);
    NeuronSomaSection written = neuronSomaSection(*soma);
    if (written.shape == NeuronSomaShape::Sphere && soma->m_samples.size() > 1 && isPointSoma(*soma)) {
        // As a chain, samples at one point would have no length and NEURON no surface.
        const float diameter = soma->maxDiameter();
        const std::string message = "hoc soma: the soma's " + decimal(uint32_t(soma->m_samples.size())) +
                                    " samples stand at one point and are written as a sphere of diameter " +
                                    fixed(diameter, 2) + " (surface " +
                                    fixed(float(sphereSurface(diameter)), 2) +
                                    " um^2), where a chain of them has no surface (0.00 in NEURON).";
        exportWarning(message.c_str());
    }
    if (written.shape == NeuronSomaShape::Chain && somaBranchCount(*soma) > 0) {
        // A section is one chain of points; NEURON builds a soma from the links of an SWC file.
        const uint32_t branches = somaBranchCount(*soma);
        const std::string message =
            "hoc soma: the soma branches in its file (" + decimal(branches) +
            (branches == 1 ? " of its samples hangs" : " of its samples hang") +
            " from another than the one before), and a section is one chain: it is written as the chain of its "
            "samples in file order, and its surface in NEURON goes from " +
            fixed(float(neuronLinkedSurface(*soma)), 1) + " to " + fixed(float(pointListReadingSurface(soma->m_samples)), 1) +
            " um^2.";
        exportWarning(message.c_str());
    }
    if (written.shape == NeuronSomaShape::Outline) {
        const std::string message = "hoc holds no soma outline: the outline's " +
                                    decimal(uint32_t(soma->m_samples.size())) + " points are written as " +
                                    decimal(uint32_t(written.points.size())) +
                                    " points along its long axis, with its widths as diameters.";
        exportWarning(message.c_str());
    }
    return std::move(written.points);
}

// Layouts that declare a soma section without points.
void warnAboutSomaWithoutPoints(const MorphologyData& model)
{
    if (model.m_somas.empty())
        exportWarning(noSomaDefaultGeometry);
    else
        exportWarning("this hoc layout writes no soma points: NEURON will give the soma its default geometry.");
    warnAboutFurtherSomas(model);
}

// The cell template has no soma section.
void warnAboutUnwrittenSomas(const MorphologyData& model)
{
    const uint32_t somas = uint32_t(model.m_somas.size());
    if (somas == 0)
        return;
    const std::string message =
        "this hoc layout holds no soma: " + decimal(somas) + (somas == 1 ? " soma is not written." : " somas are not written.");
    exportWarning(message.c_str());
}

// ---- Text from outside made safe -------------------------------------------------

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

static const char* const hocKeywords[] = {
    "access", "begintemplate", "break", "continue", "create", "debug", "delete", "depvar", "double",
    "else", "endtemplate", "eqn", "external", "for", "forall", "forsec", "func", "if", "ifsec",
    "insert", "iterator", "iterator_statement", "local", "localobj", "new", "objectvar", "objref",
    "print", "proc", "public", "read", "return", "stop", "strdef", "uninsert", "while", "connect",
    "setpointer", "em", "parallel", "help", "obfunc", "install",
};

// The text as a hoc identifier: other bytes become "_", a name not starting with a
// letter gets one, a keyword gets a suffix, and an empty text the fallback.
std::string hocIdentifier(StringView text, const char* fallback)
{
    std::string identifier;
    for (char c : text)
        identifier.push_back(isAsciiLetter(c) || isAsciiDigit(c) || c == '_' ? c : '_');
    if (identifier.empty())
        return fallback;
    if (!isAsciiLetter(identifier[0]))
        identifier.insert(0, "C");
    for (const char* keyword : hocKeywords) {
        if (StringView(identifier.c_str()).equals(keyword)) {
            identifier += "_cell";
            break;
        }
    }
    if (identifier.size() > maximumNameLength)
        identifier.resize(maximumNameLength);
    return identifier;
}

// Text for a "//" comment: control bytes (line breaks among them) are dropped, and so
// are trailing backslashes, so the text can neither end the comment nor join lines.
std::string commentText(StringView text)
{
    std::string comment;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            comment.push_back(c);
    }
    while (!comment.empty() && comment.back() == '\\')
        comment.pop_back();
    return comment;
}

// ---- Positional section names ----------------------------------------------------

// A child's name is its parent's with its position among its siblings appended: a
// digit for 1 to 9, "_" + number + "_" from 10 on, so that every name stays unique.
std::string positionSuffix(uint32_t position)
{
    return position < 10 ? decimal(position) : "_" + decimal(position) + "_";
}

// Names of every section of a tree. When a name would grow too long for NEURON the
// tree's sections are numbered in pre-order instead (root name + "n" + number); the
// answer is false then.
bool nameTreeSections(const Branch* root, const std::string& rootName,
                      std::unordered_map<const Branch*, std::string>& names)
{
    if (root == nullptr)
        return true;
    size_t longest = rootName.size();
    std::vector<std::pair<const Branch*, size_t>> pending{{root, rootName.size()}};
    while (!pending.empty()) {
        const auto [branch, length] = pending.back();
        pending.pop_back();
        longest = std::max(longest, length);
        uint32_t position = 1;
        for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
            pending.push_back({child, length + positionSuffix(position++).size()});
    }
    if (longest > maximumNameLength) {
        uint32_t number = 0;
        forEachBranch(root, [&](const Branch& branch) {
            names[&branch] = number == 0 ? rootName : rootName + "n" + decimal(number);
            ++number;
        });
        return false;
    }
    names[root] = rootName;
    std::vector<const Branch*> parents{root};
    while (!parents.empty()) {
        const Branch* branch = parents.back();
        parents.pop_back();
        const std::string& name = names[branch];
        uint32_t position = 1;
        for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling) {
            names[child] = name + positionSuffix(position++);
            parents.push_back(child);
        }
    }
    return true;
}

void nameTrees(const TreeList& trees, const char* prefix, std::unordered_map<const Branch*, std::string>& names)
{
    uint32_t k = 1;
    bool numbered = false;
    for (const Tree& tree : trees)
        numbered = !nameTreeSections(tree.m_pRoot, prefix + decimal(k++) + "_1", names) || numbered;
    if (numbered)
        exportWarning("section names would pass NEURON's length limit: deep trees are numbered instead.");
}

// ---- Styles 0 and 17: the script layout ------------------------------------------

void writeScriptBlock(HocText& text, const std::string& name, const SampleVector& samples)
{
    writePointBlock(text, name, samples, PointBlockLayout{"   ", 6, "   }"});
}

bool writeHocScript(Output& output, const MorphologyData& model)
{
    const SampleVector somaPoints = writtenSomaPoints(model);
    HocText text(output);
    const NumberedBranches dendrites(model.m_dendrites);
    const NumberedBranches axons(model.m_axons);
    text.line("create soma");
    if (!dendrites.order.empty())
        text << "create dendrite[" << uint32_t(dendrites.order.size()) << "]", text.endLine();
    if (!axons.order.empty())
        text << "create axon[" << uint32_t(axons.order.size()) << "]", text.endLine();
    text.line("access soma");
    const std::pair<const NumberedBranches*, const char*> kinds[] = {{&dendrites, "dendrite"}, {&axons, "axon"}};
    for (const auto& [branches, kind] : kinds) {
        for (const Branch* branch : branches->order) {
            text << "connect " << kind << "[" << branches->numberOf(branch) << "](0), ";
            if (branch->m_pParent == nullptr)
                text << "soma(0.5)";
            else
                text << kind << "[" << branches->numberOf(branch->m_pParent) << "](1)";
            text.endLine();
        }
    }
    writeScriptBlock(text, "soma", somaPoints);
    for (const auto& [branches, kind] : kinds) {
        for (const Branch* branch : branches->order)
            writeScriptBlock(text, std::string(kind) + "[" + decimal(branches->numberOf(branch)) + "]",
                             branch->m_samples);
    }
    return text.finish();
}

// ---- Style 15: the NTSCable-style layout ----------------------------------------

struct NtscableSummary {
    uint32_t somaPoints = 0;
    uint32_t primaryNeurites = 0;
    uint32_t sections = 0;
    std::vector<uint32_t> sectionsPerTree;
};

// The branch and all its descendants.
uint32_t countBranches(const Branch* root)
{
    uint32_t count = 0;
    forEachBranch(root, [&count](const Branch&) { ++count; });
    return count;
}

NtscableSummary buildNtscableSummary(const MorphologyData& model, const SampleVector& somaPoints)
{
    NtscableSummary summary;
    summary.somaPoints = uint32_t(somaPoints.size());
    summary.primaryNeurites = uint32_t(model.m_dendrites.size());
    for (const Tree& tree : model.m_dendrites) {
        const uint32_t count = countBranches(tree.m_pRoot);
        summary.sectionsPerTree.push_back(count);
        summary.sections += count;
    }
    return summary;
}

std::string padded(const std::string& text, int32_t width, int32_t minimumSpaces)
{
    return padLeft(StringView(text.c_str()), width, minimumSpaces).c_str();
}

// Every number keeps a blank before it: fscan() reads "0.00-10000.00" as one number.
void writeNtscablePointLine(HocText& text, const Sample& sample)
{
    text << padded(fixed(sample.x, 2), 8, 0) << padded(fixed(sample.y, 2), 9, 1) << padded(fixed(sample.z, 2), 9, 1)
         << padded(fixed(sample.diameter, 2), 9, 1);
    text.endLine();
}

void writeNtscableHeader(HocText& text, const NtscableSummary& summary)
{
    text.line("/*----------------------------------------------------------------");
    text.line("$Header$");
    text.line("TODO  translated TODO by ntscable 2.0");
    text.line("source file syntax: TODO");
    text.line("output file syntax: NEURON");
    text.line("soma: diameter = 0.0000 um  length = 0.0000 um  area = 0.0000 um2");
    text << "      " << summary.somaPoints << " three-D points; 0 outline points numbered 1-0", text.endLine();
    text.line("      outline diameter = 0.000000 um");
    text << summary.primaryNeurites << " primary neurites", text.endLine();
    text.line("0 branches totaling 0.00 um in length, 0.0 um2 in area");
    text << "0 tree points translated to " << summary.sections + 1 << " segments (0 requested)", text.endLine();
    text.line("Neurites divided into segments of equal dx between adjacent digitized");
    text.line("branch points.");
    text.line("Segment length constrained to be < 0.00 um.");
    text.line("No. points      0");
    text.line("No. trees       0");
    text.line("");
    text.line("");
    text.line("NOTE - This file is generated by  in the format ");
    text.line("\t   generated by ntscable 2.0, with identical comment layout.");
    text.line("\t   This file is NOT actually generated by NTSCable");
    text.line("----------------------------------------------------------------*/");
    text.line("");
}

void writeNtscableCellVariables(HocText& text, const NtscableSummary& summary)
{
    const uint32_t trees = summary.primaryNeurites;
    text.line("\t\t\t\t\t/* make geometry explicit */");
    text << "primary_branches_cell = " << trees, text.endLine();
    text.line("branches_cell = 0");
    text.line("max_dx_cell = 0.00");
    text.line("points_cell = 0");
    text << "nseg_cell = " << summary.sections + 1, text.endLine();
    // NEURON declares no array of size 0.
    text << "double sections_cell[" << std::max(trees, 1u) << "]", text.endLine();
    for (uint32_t t = 0; t < trees; ++t)
        text << "sections_cell[" << t << "] = " << summary.sectionsPerTree[t], text.endLine();
    text << "nsec_cell = " << summary.sections + 1, text.endLine();
    text.line("");
    text.line("strdef name_soma, name_section");
    text.line("name_soma = \"soma\"");
    text.line("name_section = \"dend\"");
    text.line("use_axon = 0\t\t\t\t\t/* create sections */");
    // The statement continues after each item but the last.
    text.line(trees == 0 ? "create    soma" : "create    soma,\\");
    for (uint32_t t = 0; t < trees; ++t) {
        text << "          dend" << t + 1 << "[" << summary.sectionsPerTree[t] << "]" << (t + 1 < trees ? ",\\" : "");
        text.endLine();
    }
    text.line("");
    text.line("");
    text.line("");
}

void writeNtscableSomaConnect(HocText& text, const NtscableSummary&, uint32_t tree)
{
    text << "    soma connect dend" << tree << "[0] (0), 0.5", text.endLine();
}

void writeNtscableNeuriteLoop(HocText& text, const NtscableSummary& summary, uint32_t tree)
{
    const int32_t last = int32_t(summary.sectionsPerTree[tree - 1]) - 1;
    text << "    for i = 0," << last << " {", text.endLine();
    text << "        dend" << tree << "[i] {", text.endLine();
    text.line("            nseg = fscan()");
    text.line("            pt3dclear()");
    text.line("            for j = 1, fscan() {");
    text.line("                pt3dadd(fscan(),fscan(),fscan(),fscan())");
    text.line("            }");
    text.line("        }");
    text.line("    }");
    text.line("");
}

void writeNtscableTopologyLoop(HocText& text, const NtscableSummary& summary, uint32_t tree)
{
    const int32_t last = int32_t(summary.sectionsPerTree[tree - 1]) - 1;
    text << "    for i = 1," << last << " {", text.endLine();
    text << "        dend" << tree << "[fscan()] connect dend" << tree << "[i] (0), fscan()", text.endLine();
    text.line("    }");
    text.line("");
}

// One run of per-tree lines of geometry(), with what NEURON compiles for each tree and,
// when geometry() would be too big for NEURON, the procedures that hold the run.
struct NtscableTreeRun {
    void (*write)(HocText& text, const NtscableSummary& summary, uint32_t tree);
    uint32_t cost;
    uint32_t firstPiece = 0;
    uint32_t lastPiece = 0;
};

void writeNtscableGeometryProcedure(HocText& text, const NtscableSummary& summary)
{
    const uint32_t trees = summary.primaryNeurites;
    NtscableTreeRun runs[] = {{writeNtscableSomaConnect, ntscableSomaConnectCost},
                              {writeNtscableNeuriteLoop, ntscableNeuriteLoopCost},
                              {writeNtscableTopologyLoop, ntscableTopologyLoopCost}};
    uint64_t cost = 0;
    for (const NtscableTreeRun& run : runs)
        cost += uint64_t(trees) * run.cost;
    // Too many trees for one procedure: each run goes into procedures written ahead of
    // geometry(), which calls them where the run would stand, so fscan() still takes the
    // numbers in the order of the data.
    ProcedurePieces pieces(text, !fitsNeuron(cost), "", "geometry", " local i, j");
    if (pieces.isActive()) {
        for (NtscableTreeRun& run : runs) {
            run.firstPiece = pieces.count() + 1;
            for (uint32_t k = 1; k <= trees; ++k) {
                if (pieces.needsNext(run.cost))
                    pieces.next();
                run.write(text, summary, k);
            }
            pieces.close();
            run.lastPiece = pieces.count();
        }
    }
    auto writeRun = [&text, &summary, &pieces, trees](const NtscableTreeRun& run) {
        if (pieces.isActive()) {
            pieces.writeCalls("    ", run.firstPiece, run.lastPiece);
            return;
        }
        for (uint32_t k = 1; k <= trees; ++k)
            run.write(text, summary, k);
    };
    text.line("/*----------------------------------------------------------------*/");
    text.line("proc geometry() { local i, j");
    text.line("");
    text.line("\t\t\t\t\t\t/* soma geometry */");
    text.line("    soma {");
    text.line("        nseg = 1");
    text.line("        pt3dclear()");
    text.line("        for j = 1, fscan() {");
    text.line("            pt3dadd(fscan(),fscan(),fscan(),fscan())");
    text.line("        }");
    text.line("    }");
    text.line("");
    text.line("\t\t\t\t\t/* connect primary neurites */");
    writeRun(runs[0]);
    text.line("");
    text.line("");
    text.line("\t\t\t\t\t/* neurite geometry*/");
    writeRun(runs[1]);
    text.line("");
    text.line("");
    text.line("\t\t\t\t\t/* branching topology*/");
    writeRun(runs[2]);
    // NEURON goes on running the file after the last number fscan() took: a number
    // after the data lets that be past the section titles even without trees.
    text.line("\t\t\t\t\t/* end of data */");
    text.line("    i = fscan()");
    text.line("}");
    text.line("");
    text.line("geometry()");
    text.line("");
    text.line("");
}

void writeNtscableSomaData(HocText& text, const MorphologyData& model, const SampleVector& somaPoints)
{
    text.line("SOMA COORDINATES AND DIAMETERS:");
    text.line("");
    if (firstSoma(model) == nullptr) {
        text.line("    1");
        writeNtscablePointLine(text, Sample{0.0f, 0.0f, 0.0f, 1.0f});
    } else {
        text << "    " << uint32_t(somaPoints.size()), text.endLine();
        for (const Sample& sample : somaPoints)
            writeNtscablePointLine(text, sample);
    }
    text.line("");
    text.line("");
}

void writeNtscableNeuriteData(HocText& text, const MorphologyData& model)
{
    text.line("NEURITE COORDINATES AND DIAMETERS:");
    text.line("");
    for (const Tree& tree : model.m_dendrites) {
        for (const Branch* branch : preOrder(tree)) {
            text << "    1 " << uint32_t(branch->m_samples.size()), text.endLine();
            for (const Sample& sample : branch->m_samples)
                writeNtscablePointLine(text, sample);
            text.line("");
        }
    }
    text.line("");
    text.line("");
}

void writeNtscableConnections(HocText& text, const MorphologyData& model)
{
    text.line("CONNECTIONS:");
    for (const Tree& tree : model.m_dendrites) {
        text.line("");
        std::unordered_map<const Branch*, int32_t> numbers;
        for (const Branch* branch : preOrder(tree)) {
            const int32_t number = int32_t(numbers.size());
            numbers.emplace(branch, number);
            if (branch->m_pParent == nullptr)
                continue;
            text << padded(intToString(numbers.at(branch->m_pParent)).c_str(), 9, 0) << "    1";
            text.endLine();
        }
    }
    text.line("");
    text.line("    0");
}

void writeNtscableNullGeometry(HocText& text)
{
    text.line("");
    text.line("");
    text.line("/*----------------------------------------------------------------*/");
    text.line("proc geometry() { ");
    text.line("");
    text.line("\t/* NULL geometry procedure: keeps the user from");
    text.line("\tcalling the geometry procedure in isolation. */");
    text.line("");
    text.line("    printf(\"You must re-read the entire geometry\\n\")");
    text.line("    printf(\"file to execute geometry().\\n\\n\")");
    text.line("}");
    text.line("");
    text.line("");
}

bool writeHocNtscable(Output& output, const MorphologyData& model)
{
    const SampleVector somaPoints = writtenSomaPoints(model, MissingSoma::PointAtOrigin);
    if (!model.m_axons.empty())
        exportWarning("the ntscable hoc layout holds no axons: axons are not written.");
    const NtscableSummary summary = buildNtscableSummary(model, somaPoints);
    HocText text(output);
    writeNtscableHeader(text, summary);
    writeNtscableCellVariables(text, summary);
    writeNtscableGeometryProcedure(text, summary);
    writeNtscableSomaData(text, model, somaPoints);
    writeNtscableNeuriteData(text, model);
    writeNtscableConnections(text, model);
    writeNtscableNullGeometry(text);
    return text.finish();
}

// ---- Style 16: slsr -------------------------------------------------------------

void writeSlsrSection(HocText& text, const std::string& name, const std::string* parent,
                      const SampleVector& samples, int32_t decimals)
{
    text.line("");
    text << "{create " << name << "}", text.endLine();
    if (parent != nullptr)
        text << "{" << *parent << " connect " << name << "(0), 1.000000}", text.endLine();
    text << "{access " << name << "}", text.endLine();
    text << "{nseg = " << std::max<uint32_t>(1u, uint32_t(samples.size() / 2)) << "}", text.endLine();
    text.line("{pt3dclear()}");
    for (const Sample& sample : samples)
        text << "{pt3dadd(" << PointArguments{sample, decimals, ", "} << ")}", text.endLine();
}

bool writeHocSlsr(Output& output, const MorphologyData& model)
{
    const SampleVector somaPoints = writtenSomaPoints(model);
    std::unordered_map<const Branch*, std::string> names;
    nameTrees(model.m_axons, "axonA", names);
    nameTrees(model.m_dendrites, "dendA", names);
    HocText text(output);
    const std::string somaName = "somaA";
    writeSlsrSection(text, somaName, nullptr, somaPoints, 6);
    for (const TreeList* trees : {&model.m_axons, &model.m_dendrites}) {
        for (const Tree& tree : *trees) {
            for (const Branch* branch : preOrder(tree)) {
                const std::string* parent = branch->m_pParent ? &names.at(branch->m_pParent) : &somaName;
                writeSlsrSection(text, names.at(branch), parent, branch->m_samples, 2);
            }
        }
    }
    return text.finish();
}

// ---- Styles 18 and 19: celldef, topol and shape procedures ------------------------

// A section of the topology layouts with its name and its parent's ("" for a root).
struct TopologySection {
    const Branch* branch;
    std::string name;
    std::string parent;
};

std::string arrayElementName(const std::string& array, uint32_t number)
{
    return number == 0 ? array : array + "[" + decimal(number) + "]";
}

// Style 18 numbers each kind over all its trees; style 19 numbers each tree apart,
// under the array it declares for that tree.
void collectTopologySections(const TreeList& trees, const char* kind, bool perTree,
                             std::vector<TopologySection>& sections, std::string& declaration)
{
    std::unordered_map<const Branch*, std::string> names;
    uint32_t kindCount = 0;
    uint32_t k = 1;
    for (const Tree& tree : trees) {
        const std::vector<const Branch*> branches = preOrder(tree);
        if (perTree) {
            if (branches.empty())
                continue;
            const std::string array = kind + decimal(k++);
            declaration += ", " + array;
            if (branches.size() > 1)
                declaration += "[" + decimal(uint32_t(branches.size())) + "]";
            uint32_t number = 0;
            for (const Branch* branch : branches)
                names[branch] = arrayElementName(array, number++);
        } else {
            for (const Branch* branch : branches)
                names[branch] = arrayElementName(kind, kindCount++);
        }
        for (const Branch* branch : branches)
            sections.push_back({branch, names[branch], branch->m_pParent ? names[branch->m_pParent] : std::string()});
    }
    if (!perTree && kindCount > 0) {
        declaration += std::string(", ") + kind;
        if (kindCount > 1)
            declaration += "[" + decimal(kindCount) + "]";
    }
}

bool writeHocTopology(Output& output, const MorphologyData& model, bool enumerateTrees)
{
    warnAboutSomaWithoutPoints(model);
    std::vector<TopologySection> sections;
    std::string declaration = "create soma";
    collectTopologySections(model.m_axons, "axon", enumerateTrees, sections, declaration);
    collectTopologySections(model.m_dendrites, "dend", enumerateTrees, sections, declaration);

    HocText text(output);
    text.line("");
    text.line("proc celldef() {");
    text.line("  topol()");
    text.line("}");
    text.line("");
    text.line(declaration.c_str());
    text.line("");
    // The connect statements stand in topol() when NEURON can compile them there, else in
    // procedures written ahead of it that topol() calls.
    ProcedurePieces pieces(text, !fitsNeuron(uint64_t(sections.size()) * connectCost), "", "topol", "");
    auto writeConnections = [&text, &sections, &pieces]() {
        for (const TopologySection& section : sections) {
            if (pieces.needsNext(connectCost))
                pieces.next();
            text << "  connect " << section.name << "(0), ";
            text << (section.parent.empty() ? std::string("soma(0.5)") : section.parent + "(1)");
            text.endLine();
        }
        pieces.close();
    };
    if (pieces.isActive())
        writeConnections();
    text.line("proc topol() { local i");
    if (pieces.isActive())
        pieces.writeCalls("  ", 1, pieces.count());
    else
        writeConnections();
    text.line("  basic_shape()");
    text.line("}");

    uint32_t points = 0;
    uint32_t procedures = 0;
    for (const TopologySection& section : sections) {
        if (points % pointsPerShapeProcedure == 0) {
            if (++procedures > 1)
                text.line("}");
            text << "proc shape3d_" << procedures << "() {", text.endLine();
        }
        text << "  " << section.name << "{pt3dclear()", text.endLine();
        const SampleVector& samples = section.branch->m_samples;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (i > 0 && points % pointsPerShapeProcedure == 0) {
                text.line("  }");
                text.line("}");
                text << "proc shape3d_" << ++procedures << "() {", text.endLine();
                text << "  " << section.name << "{", text.endLine();
            }
            text << "  pt3dadd(" << PointArguments{samples[i], 6, ", "} << ")", text.endLine();
            ++points;
        }
        text.line("  }");
    }
    if (procedures > 0)
        text.line("}");
    text.line("proc basic_shape() {");
    for (uint32_t q = 1; q <= procedures; ++q)
        text << "  shape3d_" << q << "()", text.endLine();
    text.line("}");
    text.line("access soma");
    text.line("");
    text.line("celldef()");
    text.line("");
    return text.finish();
}

// ---- Styles 20 and 21: GeometryToNeuron and OzNeuron -----------------------------

// A section written bare: its create line and its point block.
void writeGeometrySection(HocText& text, const std::string& name, const SampleVector& samples,
                          int32_t decimals)
{
    text << "create " << name, text.endLine();
    writePointBlock(text, name, samples, PointBlockLayout{"  ", decimals, "}"});
}

void writeGeometrySoma(HocText& text, const SampleVector& somaPoints)
{
    writeGeometrySection(text, "soma", somaPoints, 4);
}

// A tree's sections in pre-order; once the last child's subtree of a branch is written,
// the lines that connect each of its children to its far end.
void writeGeometryTree(HocText& text, const Tree& tree, const std::unordered_map<const Branch*, std::string>& names)
{
    if (tree.m_pRoot == nullptr)
        return;
    struct Step {
        const Branch* branch;
        bool leaving;
    };
    std::vector<Step> steps{{tree.m_pRoot, false}};
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        const Branch* branch = step.branch;
        const std::string& name = names.at(branch);
        if (step.leaving) {
            for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
                text << name << " connect " << names.at(child) << "(0),1", text.endLine();
            continue;
        }
        writeGeometrySection(text, name, branch->m_samples, 1);
        if (branch->m_pFirstChild == nullptr)
            continue;
        steps.push_back({branch, true});
        std::vector<const Branch*> children;
        for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
            children.push_back(child);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            steps.push_back({*child, false});
    }
}

bool writeHocGeometryToNeuron(Output& output, const MorphologyData& model, bool secondScript)
{
    const SampleVector somaPoints = writtenSomaPoints(model);
    std::unordered_map<const Branch*, std::string> names;
    nameTrees(model.m_dendrites, "dend", names);
    nameTrees(model.m_axons, "axon", names);
    HocText text(output);
    text.line("// neuron.hoc -- This file was automatically generated by");
    text.line(secondScript ? "// from neuron.??? by ./geometry_to_neuron.pl on date"
                           : "// from neuron.??? by ./Oz_neuron.pl on date");
    text.line("// DO NOT EDIT!  The file may be generated again and you'll lose your edits.");
    text.line("strdef neuron_name");
    text.line("neuron_name = \"neuron\"");
    if (secondScript)
        writeGeometrySoma(text, somaPoints);
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees)
            writeGeometryTree(text, tree, names);
    }
    if (!secondScript)
        writeGeometrySoma(text, somaPoints);
    text.line("access soma");
    uint32_t k = 1;
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot != nullptr)
            text << "connect dend" << k << "_1(0),1", text.endLine();
        ++k;
    }
    k = 1;
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot != nullptr)
            text << "connect axon" << k << "_1(0),1", text.endLine();
        ++k;
    }
    return text.finish();
}

// ---- Style 22: a cell template ---------------------------------------------------

bool writeHocMorphMLTemplate(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    warnAboutUnwrittenSomas(model);
    const ExportOptions defaults;
    const ExportOptions& chosen = options ? *options : defaults;
    const std::string cellName = hocIdentifier(chosen.m_sCellName, "Cell");
    HocText text(output);
    if (chosen.m_bWriteCreator) {
        text << "// This file generated by " << commentText(chosen.m_sProgramName) << "("
             << commentText(chosen.m_sProgramVersion) << ")";
        text.endLine();
        text.line("");
    }
    if (chosen.m_bWriteComment) {
        text << "// " << commentText(chosen.m_sComment), text.endLine();
        text.line("");
    }
    text.line("// This is a NEURON representation of the morphological components of a single cell described in a "
              "MorphML file.");
    text.line("// Note: this mapping is only for Level 1 NeuroML morphologies. To convert a Level 2+ file (e.g. "
              "including channel densities)");
    text.line("// to NEURON, use a NeuroML compliant application/metasimulator like neuroConstruct.");
    text.line("");
    text << "// Cell name: " << cellName, text.endLine();
    text.line("");
    text.line("// Cell Description: ");
    text.line("");
    text << "begintemplate " << cellName, text.endLine();
    text.line("");
    text.line("    public init, topol");
    text.line("    public all");
    text.line("");
    text.line("    objref all");
    text.line("");
    text.line("    proc init() {");
    text.line("        topol()");
    text.line("    }");
    text.line("");
    text.line("");
    text.line("    // Creating Sections");
    text.line("");

    std::vector<const Branch*> order;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            for (const Branch* branch : preOrder(tree))
                order.push_back(branch);
        }
    }
    std::unordered_map<const Branch*, std::string> names;
    for (const Branch* branch : order) {
        const std::string name = "cable" + decimal(uint32_t(names.size()));
        names.emplace(branch, name);
        text << "        create " << name, text.endLine();
        text << "        public " << name, text.endLine();
    }
    text.line("");
    // The sections stand in topol() when NEURON can compile them there, else in
    // procedures written ahead of it that topol() calls; a section cut between two of
    // them is opened again in the second.
    uint64_t cost = 0;
    for (const Branch* branch : order)
        cost += templateSectionCost + pointsCost(branch->m_samples);
    ProcedurePieces pieces(text, !fitsNeuron(cost), "    ", "topol", "");
    auto writeSections = [&]() {
        uint32_t number = 0;
        for (const Branch* branch : order) {
            const std::string& name = names.at(branch);
            const std::string parent = branch->m_pParent ? names.at(branch->m_pParent) : std::string("none");
            if (pieces.needsNext(templateSectionCost))
                pieces.next();
            text << "        // Adding Section: " << name << ", ID: " << number++ << " to cell", text.endLine();
            text << "        " << name << " {", text.endLine();
            text.line("            pt3dclear()");
            for (size_t i = 0; i < branch->m_samples.size(); ++i) {
                if (pieces.needsNext(pointCost(branch->m_samples[i]))) {
                    text.line("        }");
                    pieces.next();
                    text << "        " << name << " {", text.endLine();
                }
                text << "            pt3dadd(" << PointArguments{branch->m_samples[i], 1, ", "} << ")";
                if (i == 0)
                    text << "//proximal point of segment Seg0_" << name;
                else
                    text << "//distal point of segment Seg" << uint32_t(i) << "_" << name;
                text.endLine();
            }
            text.line("");
            text.line("        }");
            text << "        // Parent section of " << name << " is: " << parent, text.endLine();
            if (branch->m_pParent != nullptr) {
                text << "        connect " << name << "(0), " << parent << "(1)", text.endLine();
                text.line("");
            }
            text << "        // Finished section: " << name, text.endLine();
            text.line("");
        }
        pieces.close();
    };
    if (pieces.isActive()) {
        writeSections();
        text.line("");
    }
    text.line("    proc topol() {");
    text.line("");
    if (pieces.isActive())
        pieces.writeCalls("        ", 1, pieces.count());
    else
        writeSections();
    text.line("");
    text.line("    } // end topol()");
    text.line("");
    text.line("");
    text << "endtemplate " << cellName, text.endLine();
    text.line("");
    return text.finish();
}

// NEURON's importer of an SWC file makes the way from the soma sample a tree hangs from
// to the tree's first sample part of some trees (neuronWaysToTrees). A model read from
// SWC keeps the sample each tree hangs from: those trees are written with that way as
// their first point, so that NEURON measures the trees of the hoc file as it measures
// those of the SWC file. Answers false, leaving the copy alone, where no tree takes a way.
bool withWaysFromSoma(const MorphologyData& model, MorphologyData& drawn)
{
    const std::vector<bool> ways = neuronWaysToTrees(model);
    if (std::find(ways.begin(), ways.end(), true) == ways.end())
        return false;
    const Soma& soma = model.m_somas.front();
    drawn = model;
    size_t index = 0;
    for (TreeList* trees : {&drawn.m_axons, &drawn.m_dendrites}) {
        for (Tree& tree : *trees) {
            if (!ways[index++])
                continue;
            Branch& root = *tree.m_pRoot;
            const Sample& from = soma.m_samples[size_t(tree.m_nSomaSample)];
            root.m_samples.insert(root.m_samples.begin(), Sample{from.x, from.y, from.z, root.m_samples.front().diameter});
            for (Spine& spine : root.m_spines)
                ++spine.sampleIndex;
        }
    }
    return true;
}
} // namespace

bool exportNeuronHOC(Output& output, const MorphologyData& source, const ExportOptions* options)
{
    MorphologyData drawn;
    bool copied = withWaysFromSoma(source, drawn);
    // A tree that holds the soma below one of its compartments starts at the soma, as the
    // SWC export hangs it: NEURON joins each tree's first section to the soma, and the
    // section at the soma is the one next to it in the neuron, not the tree's far tip.
    if (aTreeHoldsTheSoma(source)) {
        if (!copied)
            drawn = source;
        copied = rerootTreeHoldingTheSoma(drawn) || copied;
    }
    const MorphologyData& model = copied ? drawn : source;
    const int32_t style = options ? options->m_nStyle : StyleDefault;
    switch (style) {
    case StyleNtsCable:
        return writeHocNtscable(output, model);
    case StyleSlsr:
        return writeHocSlsr(output, model);
    case StyleTopol:
        return writeHocTopology(output, model, false);
    case StyleTopolEnumTrees:
        return writeHocTopology(output, model, true);
    case StyleGeometryToNeuron:
        return writeHocGeometryToNeuron(output, model, false);
    case StyleOzNeuron:
        return writeHocGeometryToNeuron(output, model, true);
    case StyleMorphMLXSL:
        return writeHocMorphMLTemplate(output, model, options);
    default:
        // Style 17 writes the same script as the default.
        return writeHocScript(output, model);
    }
}

} // namespace quillmere
