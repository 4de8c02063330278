/*
 * Reads and writes ArborVitae text, where each point line carries a number, a one-letter point
 * type, a type code and x, y, z and diameter. The validator samples the first eight lines. The
 * reader trims each line, parses it with ArborVitaePoint and hands it to addPoint, which drives a
 * MorphologyBuilder whose current branch is the state every letter depends on; commit runs only
 * after every line is read. The writer puts each tree's root sample, as 'S' or 'P', followed by
 * its coded walk, between two frame blocks of comment lines that the reader and the validator both
 * skip.
 */
#include "formats/ArborVitae.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/BifurcationWalk.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

namespace quillmere {

namespace {

// Written before and after the points by writeArborVitaeFrame; the reader drops it as a '#' line
// and the validator passes over it by its prefix.
const char* const groupLine = "# GROUP    1: '  ?????????????????  '";
const char* const cellLine = "# Start of CELL [  1,    1]";

// The five letters addPoint accepts; any other letter at index 7 fails validation, and any other
// letter stops the reader.
bool isPointLetter(char letter)
{
    return letter == 'B' || letter == 'C' || letter == 'P' || letter == 'S' || letter == 'T';
}

} // namespace

// ---- Content test ------------------------------------------------------------------

int32_t validateArborVitae(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    bool pointLineSeen = false;
    StringView line;
    // Frame and blank lines still count toward the eight, so a file that opens with eight or more
    // of them scores 0.
    for (int32_t lineCount = 0; lineCount < 8 && window.nextLine(line); ++lineCount) {
        if (isBlank(line) || line.startsWith("# GROUP") || line.startsWith("# Start of CELL"))
            continue;
        // The writer right-aligns the number in five columns and adds two blanks, so its letter
        // sits at index 7, as in "    1  S".
        if (line.length() < 8 || !isPointLetter(line[7]))
            return 0;
        pointLineSeen = true;
    }
    return pointLineSeen ? 3 : 0;
}

// ---- Reader ------------------------------------------------------------------------

namespace {

// A point line: number, letter, type code, x, y, z, diameter.
struct ArborVitaePoint {
    char letter = ' ';
    Sample sample;

    bool parse(StringView line)
    {
        FieldScanner head(line);
        int32_t number = 0;
        // The point number is read only to get past it; the letter is the first character after
        // the blanks that follow it.
        if (!head.readInt(number) || !head.skipWhitespace())
            return false;
        const StringView rest = head.rest();
        letter = rest[0];
        FieldScanner fields(rest.substr(1));
        int32_t typeCode = 0;
        // The type code is parsed but not kept; a missing one among the five remaining fields
        // leaves the scanner failed, so parse returns false.
        fields.readInt(typeCode);
        fields.readFloatOrNonFinite(sample.x);
        fields.readFloatOrNonFinite(sample.y);
        fields.readFloatOrNonFinite(sample.z);
        fields.readFloatOrNonFinite(sample.diameter);
        return !fields.failed();
    }
};

class ArborVitaeReader {
public:
    explicit ArborVitaeReader(MorphologyData& model) : m_builder(model) {}

    bool read(const char* begin, const char* end);

private:
    bool addPoint(const ArborVitaePoint& point);

    MorphologyBuilder m_builder;
    PassedOverLines m_passedOver;
};

// Lines that need a branch where none is current are passed over and counted.
bool ArborVitaeReader::addPoint(const ArborVitaePoint& point)
{
    const Sample& s = point.sample;
    // 'S' makes a point soma and also starts a tree at that same point; 'P' starts a further tree
    // and is accepted only once a soma exists.
    if (point.letter == 'S' || point.letter == 'P') {
        if (point.letter == 'S') {
            m_builder.addPointSoma(s.x, s.y, s.z, s.diameter);
        } else if (m_builder.somaCount() == 0) {
            importFailure("File format error - Encountered 'P' point type, before 'S'");
            return false;
        }
        m_builder.addDendriteWithSample(s.x, s.y, s.z, s.diameter);
        return true;
    }
    if (!isPointLetter(point.letter)) {
        importFailure(String(StringConcat2{"File format error - unknown point type: ", StringView(&point.letter, 1)}));
        return false;
    }
    // 'B', 'C' and 'T' lines with no current branch, such as ones before any 'S' or 'P', are
    // counted for the report at the end instead of failing the import.
    if (!m_builder.getCurrentBranch().isValid()) {
        m_passedOver.add(StringView(&point.letter, 1));
        return true;
    }
    if (point.letter == 'C') {
        m_builder.addBranchSample(s.x, s.y, s.z, s.diameter);
    } else if (point.letter == 'B') {
        m_builder.addBranchPoint(s);
    } else {
        // 'T' ends the branch with its sample and then the builder moves up; a new child is opened
        // for the following lines only when that move yields a branch.
        m_builder.addBranchSample(s.x, s.y, s.z, s.diameter);
        if (m_builder.moveToAncestorWithOneChild().isValid())
            m_builder.addChildBranch(true);
    }
    return true;
}

bool ArborVitaeReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    while (lines.nextLine(line)) {
        const StringView text = line.trim();
        if (text.isEmpty() || text[0] == '#')
            continue;
        ArborVitaePoint point;
        if (!point.parse(text)) {
            importFailure(String(StringConcat2{"File format error - a point line needs seven fields: ", text}));
            return false;
        }
        if (!addPoint(point))
            return false;
        // Stops at the first point whose builder call failed, so commit is reached only when every
        // line went through.
        if (m_builder.reportFailure())
            return false;
    }
    // Passed-over letters are reported once, after all lines, and only then is the built model
    // committed.
    m_passedOver.report();
    m_builder.commit();
    return true;
}

} // namespace

bool importArborVitae(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeText bytes(input);
    ArborVitaeReader reader(model);
    return reader.read(bytes.begin(), bytes.end());
}

bool importArborVitaeFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importArborVitae);
}

// ---- Writer ------------------------------------------------------------------------

namespace {

class ArborVitaeWriter {
public:
    explicit ArborVitaeWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void writeArborVitaePoint(char letter, uint32_t typeCode, const Sample& sample);
    void writeArborVitaeFrame();
    void writeArborVitaeBranch(const Branch& root);

    TextOutput m_text;
    uint32_t m_nNumber = 0;
};

// A value wider than its column keeps one blank before it, so the fields still split.
void ArborVitaeWriter::writeArborVitaePoint(char letter, uint32_t typeCode, const Sample& sample)
{
    // Reserves room for six fields, each up to the longest number text plus column padding;
    // lineWritten then takes the end pointer.
    char* p = m_text.room(6 * size_t(maxNumberTextLength + 12));
    // Pre-increment numbers points from 1, so the first line starts "    1  " and puts the letter
    // at index 7, where the validator looks.
    p = writeIntAligned(p, ++m_nNumber, 5, 0);
    *p++ = ' ';
    *p++ = ' ';
    *p++ = letter;
    p = writeIntAligned(p, typeCode, 5, 0);
    for (float value : {sample.x, sample.y, sample.z, sample.diameter})
        p = writeFixedAligned(p, double(value), 4, 12, 1);
    m_text.lineWritten(p);
}

void ArborVitaeWriter::writeArborVitaeFrame()
{
    m_text.endLine();
    m_text.text(groupLine);
    m_text.endLine();
    m_text.text(cellLine);
    m_text.endLine();
}

// A branch of one sample that forks or ends repeats its point with that letter, so a
// tree that forks at its first point reads back whole.
void ArborVitaeWriter::writeArborVitaeBranch(const Branch& root)
{
    // The letters match addPoint: 'B' for a fork, 'T' for an end and 'C' for other samples; each
    // is written with type code 12, which the reader ignores.
    walkCodedPoints(root, {'B', 'T', 'C'},
                    [this](const Sample& sample, int32_t letter) { writeArborVitaePoint(char(letter), 12, sample); });
}

bool ArborVitaeWriter::write(const MorphologyData& model)
{
    writeArborVitaeFrame();
    bool skippedTree = false;
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty()) {
            skippedTree = true;
            continue;
        }
        // m_nNumber is 0 only before the first written point, so the first tree that is not
        // skipped gets 'S' and the rest get 'P'; an empty first tree hands 'S' to the next one.
        writeArborVitaePoint(m_nNumber == 0 ? 'S' : 'P', 9, tree.m_pRoot->m_samples.front());
        writeArborVitaeBranch(*tree.m_pRoot);
    }
    if (skippedTree)
        exportWarning("A dendrite whose root has no sample is not written.");
    // Soma samples of the model are never written here; only the 'S' root sample stands for a soma
    // when the file is read back.
    if (m_nNumber > 0 && !hasSomaSample(model))
        exportWarning("ArborVitae needs a soma: the neuron has none, so the first tree's first sample is written as "
                      "the soma point (\"S\"), which reads back as a soma.");
    // The trailing frame mirrors the leading one; the result is whatever finish reports for the
    // output.
    writeArborVitaeFrame();
    return m_text.finish();
}

} // namespace

bool exportArborVitae(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    ArborVitaeWriter writer(output);
    return writer.write(model);
}

} // namespace quillmere
