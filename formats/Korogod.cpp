/*
 * Reads and writes Korogod text morphologies, where every header line starts with '#': a free
 * first line, an optional soma section, then a "Dendrites" line counting the axon and dendrite
 * trees that follow. The validator looks only at the first three lines. KorogodReader walks the
 * lines with a LineScanner and feeds a MorphologyBuilder, committing only after the whole file has
 * been read. KorogodWriter writes the same layout, numbering each tree's branches in pre-order so
 * that every parent comes before its children, which the reader requires.
 */
#include "formats/Korogod.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/OneLine.h"
#include "core/text/String.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmere {

namespace {

// Plain substring tests: "Dendrites" counts as naming a Dendrite, so a file with no soma, whose
// second and third lines are "# 2 5 7  Dendrites" and "# 0 3 Axon", still passes.
bool namesStructure(StringView line)
{
    return line.contains("Soma") || line.contains("Dendrite") || line.contains("Axon") || line.contains("Branch");
}

} // namespace

// ---- Content test --------------------------------------------------------------

int32_t validateKorogod(Input& input, const ValidationOptions* /*options*/)
{
    // Fewer than three lines, or any of them not starting with '#', gives 0 at once; the first
    // line may say anything, as the writer's comment line does.
    ContentWindow window(input);
    StringView lines[3];
    for (StringView& line : lines) {
        if (!window.nextLine(line) || !line.startsWithChar('#'))
            return 0;
    }
    return namesStructure(lines[1]) && namesStructure(lines[2]) ? 3 : 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

const char* const prematureEnd = "File terminates prematurely.";

// Whole words as a formatted input stream reads them.
bool isWord(StringView word, const char* text)
{
    return word.length() == StringView(text).length() && std::string(word.data(), size_t(word.length())) == text;
}

// Holds pointers into the caller's text: the buffer must outlive the reader, and m_pTextBegin
// turns a line's position back into a line number for messages.
class KorogodReader {
public:
    KorogodReader(MorphologyData& model, const char* begin, const char* end)
        : m_model(model), m_builder(model), m_lines(begin, end), m_pTextBegin(begin)
    {
    }

    bool read();

private:
    bool nextLine(StringView& line)
    {
        if (m_lines.nextLine(line))
            return true;
        importFailure(prematureEnd);
        return false;
    }
    // A point line: a line of no data among a branch's points holds none.
    bool nextPointLine(StringView& line)
    {
        if (m_lines.nextDataLine(line))
            return true;
        importFailure(prematureEnd);
        return false;
    }
    bool readBranchSection(bool soma);
    bool readTree();

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    LineScanner m_lines;
    // Collects the lines whose four point values did not all parse; they are reported together,
    // once and only on success.
    IncompleteLines m_shortPoints;
    const char* m_pTextBegin;
    // Branch ids of the tree being read; ids are local to a tree.
    std::unordered_map<uint32_t, BranchHandle> m_branches;
    // Root of the tree being read; a branch line whose parent is 0 puts its points on it.
    BranchHandle m_root;
};

// Reads one "# id count parent unused Branch" line and then count point lines. For a tree branch,
// the id is recorded so that later branches can name it as their parent.
bool KorogodReader::readBranchSection(bool soma)
{
    StringView line;
    if (!nextLine(line))
        return false;
    FieldScanner fields(line);
    StringView word;
    int32_t id = 0;
    int32_t count = 0;
    int32_t parent = 0;
    int32_t unused = 0;
    fields.readToken(word);
    fields.readInt(id);
    fields.readInt(count);
    fields.readInt(parent);
    fields.readInt(unused);
    StringView name;
    if (fields.failed()) {
        // Its numbers are ids and counts: one written as no whole number ("nan").
        importFailure(String(StringConcat4{"A branch line needs four whole numbers: line ",
                                           intToString(lineNumberAt(m_pTextBegin, line.begin())), ": ", line}));
        return false;
    }
    fields.readToken(name);
    if (!isWord(name, "Branch")) {
        importFailure(String(StringConcat2{"Unexpected structure name (expecting Branch): ", name}));
        return false;
    }
    if (!soma) {
        // Children must follow their parent: the id must already be in m_branches, which readTree
        // empties for each tree.
        if (parent != 0) {
            auto found = m_branches.find(uint32_t(parent));
            if (found == m_branches.end()) {
                importFailure("Import assumes parent branch is read before children!");
                return false;
            }
            m_builder.setCurrentBranch(found->second);
            m_builder.addChildBranch(false);
        } else {
            m_builder.setCurrentBranch(m_root);
        }
        // emplace keeps the first branch given an id, so a repeated id leaves later children
        // attached to the first.
        m_branches.emplace(uint32_t(id), m_builder.getCurrentBranch());
    }
    // The count is only trusted as far as lines follow: nothing is reserved from it.
    const uint32_t points = uint32_t(count);
    for (uint32_t i = 0; i < points; ++i) {
        if (!nextPointLine(line))
            return false;
        FieldScanner values(line);
        Sample sample;
        values.readFloatOrNonFinite(sample.x);
        values.readFloatOrNonFinite(sample.y);
        values.readFloatOrNonFinite(sample.z);
        values.readFloatOrNonFinite(sample.diameter);
        // A short or malformed point line is only noted; its sample is still added with whatever
        // values parsed.
        if (values.failed())
            m_shortPoints.add(m_lines.lineNumber());
        if (soma)
            m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
        else
            m_builder.addBranchSample(sample.x, sample.y, sample.z, sample.diameter);
    }
    return true;
}

// Reads "# number branches kind"; only the kind is checked. The number is ignored, and the branch
// count sets how many branch sections are read.
bool KorogodReader::readTree()
{
    StringView line;
    if (!nextLine(line))
        return false;
    FieldScanner fields(line);
    StringView word;
    int32_t number = 0;
    int32_t branches = 0;
    fields.readToken(word);
    fields.readInt(number);
    fields.readInt(branches);
    StringView kind;
    fields.readToken(kind);
    if (isWord(kind, "Axon"))
        m_root = m_builder.addAxon().root();
    else if (isWord(kind, "Dendrite"))
        m_root = m_builder.addDendrite().root();
    else {
        importFailure(String(StringConcat2{"Unknown tree type: ", kind}));
        return false;
    }
    // Ids restart in every tree, as the writer numbers them from 1, so ids from the previous tree
    // must not resolve parents here.
    m_branches.clear();
    const uint32_t count = uint32_t(branches);
    for (uint32_t i = 0; i < count; ++i) {
        if (!readBranchSection(false))
            return false;
    }
    return true;
}

// Nothing reaches the model before commit: any failure returns before it, so a partial file adds
// no trees.
bool KorogodReader::read()
{
    StringView line;
    // Skips the first line, which is free text.
    m_lines.nextLine(line);
    bool ok = true;
    while (ok && m_lines.nextLine(line)) {
        // Blank lines that end the file end it; no section is lost.
        if (line.trim().isEmpty() && m_lines.restIsBlank())
            break;
        // "Soma" is tested first, so a soma header that also happened to contain "Dendrites" would
        // be read as the soma.
        if (line.contains("Soma")) {
            FieldScanner fields(line);
            StringView word;
            int32_t id = 0;
            int32_t count = 0;
            fields.readToken(word);
            fields.readInt(id);
            fields.readInt(count);
            // Mismatches only warn; one soma branch section is read whatever these say.
            if (id != 0)
                importWarning("Soma id not 0 (expected)");
            if (count != 1)
                importWarning("Soma branch count not 1 (expected)");
            m_builder.addOpenContourSoma();
            ok = readBranchSection(true);
        } else if (line.contains("Dendrites")) {
            FieldScanner fields(line);
            StringView word;
            int32_t trees = 0;
            fields.readToken(word);
            fields.readInt(trees);
            const uint32_t count = uint32_t(trees);
            for (uint32_t i = 0; ok && i < count; ++i)
                ok = readTree();
        } else {
            importFailure(String(StringConcat2{"Unexpected section headers: ", line}));
            ok = false;
        }
        // Checks the builder after each section, so a problem it found stops the loop before the
        // next section is parsed.
        if (ok && m_builder.reportFailure())
            ok = false;
    }
    // A failed import leaves the target as it was.
    if (!ok)
        return false;
    // Short point lines are reported before the commit, then the committed model has unary
    // branches merged and lone root samples duplicated.
    m_shortPoints.report(shortPointLines);
    m_builder.commit();
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

} // namespace

bool importKorogod(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    // Reads the whole input up front; the reader's pointers stay valid because bytes lives until
    // read() returns.
    const WholeText bytes(input);
    KorogodReader reader(model, bytes.begin(), bytes.end());
    return reader.read();
}

bool importKorogodFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importKorogod);
}

// ---- Writer --------------------------------------------------------------------

namespace {

class KorogodWriter {
public:
    explicit KorogodWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model, const ExportOptions* options);

private:
    void line(StringView text) { m_text.line(text); }
    void pointLine(const Sample& sample);
    void branchSection(uint32_t id, uint32_t parent, const SampleVector& samples, uint32_t fourth);
    void writeTree(const Tree& tree, uint32_t number, const char* kind);

    TextOutput m_text;
};

void KorogodWriter::pointLine(const Sample& sample)
{
    // Reserves room for the four numbers plus padding and a trailing space before writing into the
    // buffer directly.
    char* p = m_text.room(5 * size_t(maxNumberTextLength + 9));
    p = writeFixedAligned(p, double(sample.x), 4, 8, 0);
    p = writeFixedAligned(p, double(sample.y), 4, 9, 1);
    p = writeFixedAligned(p, double(sample.z), 4, 9, 1);
    p = writeFixedAligned(p, double(sample.diameter), 1, 9, 1);
    *p++ = ' ';
    m_text.lineWritten(p);
}

void KorogodWriter::branchSection(uint32_t id, uint32_t parent, const SampleVector& samples, uint32_t fourth)
{
    char* p = m_text.room(5 * size_t(maxNumberTextLength));
    *p++ = '#';
    // The "# id count parent fourth" numbers, each preceded by a space, then " Branch" (7 bytes
    // copied without a terminator).
    for (uint32_t number : {id, uint32_t(samples.size()), parent, fourth}) {
        *p++ = ' ';
        p = writeUnsigned(p, number);
    }
    std::memcpy(p, " Branch", 7);
    m_text.lineWritten(p + 7);
    for (const Sample& sample : samples)
        pointLine(sample);
}

// Branch ids in pre-order from 1 (the root); a child names its parent's id.
void KorogodWriter::writeTree(const Tree& tree, uint32_t number, const char* kind)
{
    // The header needs the branch count before any section is written, hence a separate walk
    // first.
    uint32_t branches = 0;
    forEachBranch(tree.m_pRoot, [&branches](const Branch&) { ++branches; });
    line(String(StringConcat4{"# ", unsignedToString(number), " ", unsignedToString(branches)}) + kind);
    if (tree.m_pRoot == nullptr)
        return;
    struct Pending {
        const Branch* branch;
        uint32_t parent;
    };
    std::vector<Pending> pending;
    pending.push_back({tree.m_pRoot, 0});
    uint32_t nextId = 1;
    // Explicit stack: the sibling is pushed before the first child, so the child pops first and
    // gets the next id. A root with children A and B gives root 1, A and A's subtree next, then B,
    // and B keeps parent id 1.
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const uint32_t id = nextId++;
        const uint32_t count = uint32_t(entry.branch->m_samples.size());
        // The fourth number is the sample count less one (0 for an empty branch); the reader
        // ignores it.
        branchSection(id, entry.parent, entry.branch->m_samples, count == 0 ? 0 : count - 1);
        if (entry.branch->m_pNextSibling != nullptr)
            pending.push_back({entry.branch->m_pNextSibling, entry.parent});
        if (entry.branch->m_pFirstChild != nullptr)
            pending.push_back({entry.branch->m_pFirstChild, id});
    }
}

bool KorogodWriter::write(const MorphologyData& model, const ExportOptions* options)
{
    // oneLineText keeps the comment to one line, since the reader skips only the first line.
    if (options != nullptr && options->m_bWriteComment)
        line(String(StringConcat2{"# neuron reconstruction: ", oneLineText(options->m_sComment)}));
    else
        line("# neuron reconstruction");
    // Only the first soma is written, as branch 1 with parent 0 under a "# 0 1 Soma" header, which
    // the reader expects to carry id 0 and count 1.
    if (!model.m_somas.empty()) {
        line("# 0 1 Soma");
        branchSection(1, 0, model.m_somas.front().m_samples, 2);
    }
    uint32_t branches = 0;
    model.countAxonBranches(branches);
    model.countDendriteBranches(branches);
    // Total samples less one plus the branch count, floored at 0. For one tree of two branches
    // with 3 samples each: 6 - 1 + 2 = 7.
    const int64_t total = int64_t(model.axonSampleCount()) + int64_t(model.dendriteSampleCount()) - 1 + branches;
    const uint32_t trees = uint32_t(model.m_axons.size() + model.m_dendrites.size());
    line(String(StringConcat5{StringConcat2{"# ", unsignedToString(trees)}.toString(), " ",
                              unsignedToString(branches), " ",
                              String(StringConcat2{unsignedToString(uint32_t(total < 0 ? 0 : total)),
                                                   "  Dendrites"})}));
    // Trees are numbered from 0, axons first; the reader tells them apart by the kind word, not by
    // this number.
    uint32_t number = 0;
    for (const Tree& tree : model.m_axons)
        writeTree(tree, number++, " Axon");
    for (const Tree& tree : model.m_dendrites)
        writeTree(tree, number++, " Dendrite");
    return m_text.finish();
}

} // namespace

bool exportKorogod(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    KorogodWriter writer(output);
    return writer.write(model, options);
}

} // namespace quillmere
