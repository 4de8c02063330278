#include "formats/Douglas.h"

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

#include <cmath>
#include <cstring>
#include <vector>

namespace quillmere {

namespace {

// The three-letter code at the start of a line; a line that ends early or a tab
// reads as blanks, so "ne" at the end of a line is "ne ".
void readCode(StringView line, char code[3])
{
    for (int32_t i = 0; i < 3; ++i) {
        const char c = i < line.length() ? line[i] : ' ';
        code[i] = c == '\t' ? ' ' : c;
    }
}

int32_t codeIndex(StringView line, const char* const* codes, int32_t count)
{
    char code[3];
    readCode(line, code);
    const StringView text(code, 3);
    for (int32_t i = 0; i < count; ++i)
        if (text.equals(codes[i]))
            return i;
    return count;
}

float distanceBetween(const Sample& a, const Sample& b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- 3-D codes -----------------------------------------------------------------

enum Douglas3DCode : int32_t {
    CodeMto = 0,
    CodeDcp,
    CodeBp,
    CodeNe,
    CodeMae,
    CodeTae,
    CodeBae,
    CodeScp,
    // Tree starts some tracings use in place of "mto".
    CodeTto,
    CodeBto,
    Douglas3DCodeCount
};

static const char* const douglas3DCodes[Douglas3DCodeCount] = {"mto", "dcp", "bp ", "ne ", "mae",
                                                               "tae", "bae", "scp", "tto", "bto"};

int32_t douglas3DCodeIndex(StringView line)
{
    return codeIndex(line, douglas3DCodes, Douglas3DCodeCount);
}

bool isTreeStartCode(int32_t code)
{
    return code == CodeMto || code == CodeTto || code == CodeBto;
}

// A point line: its code and the numbers after it, split on white space (files
// headed "3d" also keep fixed columns, which split the same way).
struct Douglas3DLine {
    int32_t code = Douglas3DCodeCount;
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t valueCount = 0;

    explicit Douglas3DLine(StringView line)
    {
        code = douglas3DCodeIndex(line);
        FieldScanner fields(line.substr(3));
        while (valueCount < 4 && fields.readFloatOrNonFinite(values[valueCount]))
            ++valueCount;
    }

    bool isPoint() const { return code != Douglas3DCodeCount && valueCount == 4; }
};

// A header line's first token is "3d"; a title may follow it ("3d j4 cat cortex").
bool isDouglas3DHeader(StringView line)
{
    FieldScanner fields(line);
    StringView first;
    return fields.readToken(first) && first.equalsText("3d");
}

} // namespace

// ---- 3-D content test --------------------------------------------------------------

// A "3d" line within the first 100 lines, or lines that, after at most one title or
// path line, all begin with a point code and four numbers.
int32_t validateDouglas3D(Input& input, const ValidationOptions* /*options*/)
{
    const int32_t lineLimit = 100;
    const int32_t enoughPoints = 8;
    int32_t lineCount = 0;
    int32_t pointLines = 0;
    bool titlePassed = false;
    bool headerlessPossible = true;
    ContentWindow window(input);
    StringView line;
    while (lineCount < lineLimit && window.nextLine(line)) {
        ++lineCount;
        if (line.startsWith("3d"))
            return 3;
        if (!headerlessPossible || line.trim().isEmpty())
            continue;
        if (Douglas3DLine(line).isPoint()) {
            if (++pointLines >= enoughPoints)
                return 3;
        } else if (pointLines == 0 && !titlePassed) {
            titlePassed = true;
        } else {
            headerlessPossible = false;
        }
    }
    return headerlessPossible && pointLines > 0 ? 3 : 0;
}

// ---- 3-D reader ------------------------------------------------------------------

namespace {

class Douglas3DReader {
public:
    explicit Douglas3DReader(MorphologyData& model) : m_builder(model) {}

    bool read(const char* begin, const char* end);

private:
    void startPendingSomaOrTree(int32_t code);
    bool canTake(int32_t code);
    void addPoint(int32_t code, const Sample& point);
    void appendPoint(const Sample& point) { m_builder.addBranchSample(point.x, point.y, point.z, point.diameter); }

    MorphologyBuilder m_builder;
    PassedOverLines m_passedOver;
    Sample m_previous;
    bool m_bStartPending = false;
    bool m_bSomaOpen = false;
    int32_t m_nPendingCode = CodeMto;
};

// A start line's point waits for the next line: "mto" followed by a soma point or
// another start opens a soma outline, anything else a tree.
void Douglas3DReader::startPendingSomaOrTree(int32_t code)
{
    m_bStartPending = false;
    if (m_nPendingCode == CodeMto && (isTreeStartCode(code) || code == CodeScp)) {
        m_builder.addOpenContourSoma();
        m_builder.addSomaSample(m_previous.x, m_previous.y, m_previous.z, m_previous.diameter);
        m_bSomaOpen = true;
        return;
    }
    m_builder.addDendriteWithSample(m_previous.x, m_previous.y, m_previous.z, m_previous.diameter);
}

// False for a line that needs a soma or a branch where there is none.
bool Douglas3DReader::canTake(int32_t code)
{
    switch (code) {
    case CodeDcp:
    case CodeBp:
    case CodeNe:
    case CodeTae:
    case CodeBae:
        return m_builder.getCurrentBranch().isValid();
    case CodeScp:
        return m_builder.somaCount() > 0;
    case CodeMae:
        return m_bSomaOpen;
    default:
        return true;
    }
}

void Douglas3DReader::addPoint(int32_t code, const Sample& point)
{
    switch (code) {
    case CodeMto:
    case CodeTto:
    case CodeBto:
        m_bStartPending = true;
        m_nPendingCode = code;
        break;
    case CodeDcp:
        appendPoint(point);
        break;
    case CodeBp:
        m_builder.addBranchPoint(point);
        break;
    case CodeNe:
    case CodeTae:
    case CodeBae:
        appendPoint(point);
        if (m_builder.moveToAncestorWithOneChild().isValid())
            m_builder.addChildBranch(true);
        break;
    case CodeScp:
        m_builder.addSomaSample(point.x, point.y, point.z, point.diameter);
        break;
    case CodeMae:
        m_builder.addSomaSample(point.x, point.y, point.z, point.diameter);
        m_bSomaOpen = false;
        break;
    default:
        break;
    }
}

bool Douglas3DReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    // Files headed "3d" hold tenths of a micrometre; others hold micrometres.
    float scale = 1.0f;
    bool pointSeen = false;
    bool titlePassed = false;
    while (lines.nextLine(line)) {
        if (line.trim().isEmpty())
            continue;
        if (isDouglas3DHeader(line)) {
            if (!pointSeen)
                scale = 0.1f;
            continue;
        }
        const Douglas3DLine parsed(line);
        const int32_t code = parsed.code;
        if (code == Douglas3DCodeCount && !pointSeen && !titlePassed) {
            titlePassed = true;
            continue;
        }
        pointSeen = true;
        const Sample point{parsed.values[0] * scale, parsed.values[1] * scale, parsed.values[2] * scale,
                           parsed.values[3] * scale};

        if (m_bStartPending)
            startPendingSomaOrTree(code);
        if (code == Douglas3DCodeCount) {
            importFailure(String(StringConcat2{"File format error - unknown point type: ", line.substr(0, 3)}));
            return false;
        }
        if (canTake(code))
            addPoint(code, point);
        else
            m_passedOver.add(StringView(douglas3DCodes[code]).trim());
        m_previous = point;
        if (m_builder.reportFailure())
            return false;
    }
    // An "mto" point that nothing follows starts no tree: it is a soma of one point, as
    // the writer writes one when no tree comes after it.
    if (m_bStartPending && m_nPendingCode == CodeMto) {
        m_builder.addOpenContourSoma();
        m_builder.addSomaSample(m_previous.x, m_previous.y, m_previous.z, m_previous.diameter);
        if (m_builder.reportFailure())
            return false;
    }
    m_passedOver.report();
    m_builder.commit();
    return true;
}

} // namespace

bool importDouglas3D(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeText bytes(input);
    Douglas3DReader reader(model);
    return reader.read(bytes.begin(), bytes.end());
}

bool importDouglas3DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importDouglas3D);
}

// ---- 3-D writer ------------------------------------------------------------------

namespace {

class Douglas3DWriter {
public:
    explicit Douglas3DWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void writeDouglas3DPoint(int32_t code, const Sample& sample);
    void writeDouglas3DSomas(const MorphologyData& model);
    void writeDouglas3DBranch(const Branch& root);

    TextOutput m_text;
};

// Values in tenths with two decimals, right-aligned in their columns; a value wider
// than its column keeps one blank before it so the fields still split.
void Douglas3DWriter::writeDouglas3DPoint(int32_t code, const Sample& sample)
{
    static const int32_t widths[4] = {13, 11, 11, 11};
    const float values[4] = {sample.x, sample.y, sample.z, sample.diameter};
    char* p = m_text.room(5 * size_t(maxNumberTextLength + 13));
    std::memcpy(p, douglas3DCodes[code], 3);
    p += 3;
    for (int32_t i = 0; i < 4; ++i)
        p = writeFixedAligned(p, double(values[i] * 10.0f), 2, widths[i], 1);
    m_text.lineWritten(p);
}

void Douglas3DWriter::writeDouglas3DSomas(const MorphologyData& model)
{
    for (const Soma& soma : model.m_somas) {
        const SampleVector& samples = soma.m_samples;
        if (samples.empty())
            continue;
        writeDouglas3DPoint(CodeMto, samples.front());
        if (samples.size() == 1)
            continue;
        // A lone "scp" after "mto" tells the reader that a soma starts there.
        if (samples.size() == 2)
            writeDouglas3DPoint(CodeScp, samples.front());
        for (size_t i = 1; i + 1 < samples.size(); ++i)
            writeDouglas3DPoint(CodeScp, samples[i]);
        writeDouglas3DPoint(CodeMae, samples.back());
    }
}

// A branch of one sample that ends in a branch point or a tip repeats its point with
// that code, so that a tree that branches at its first point reads back whole.
void Douglas3DWriter::writeDouglas3DBranch(const Branch& root)
{
    walkCodedPoints(root, {CodeBp, CodeNe, CodeDcp},
                    [this](const Sample& sample, int32_t code) { writeDouglas3DPoint(code, sample); });
}

bool Douglas3DWriter::write(const MorphologyData& model)
{
    m_text.line("3d");
    writeDouglas3DSomas(model);
    bool skippedTree = false;
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty()) {
            skippedTree = true;
            continue;
        }
        writeDouglas3DPoint(CodeMto, tree.m_pRoot->m_samples.front());
        writeDouglas3DBranch(*tree.m_pRoot);
    }
    if (skippedTree)
        exportWarning("A dendrite whose root has no sample is not written.");
    return m_text.finish();
}

} // namespace

bool exportDouglas3D(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    Douglas3DWriter writer(output);
    return writer.write(model);
}

// ---- 1-D codes -------------------------------------------------------------------

namespace {

enum Douglas1DCode : int32_t { CodeSom = 0, Code1DBp, Code1DNe, Code1DMae, Code1DTae, Code1DBae, Douglas1DCodeCount };

static const char* const douglas1DCodes[Douglas1DCodeCount] = {"som", "bp ", "ne ", "mae", "tae", "bae"};

int32_t douglas1DCodeIndex(StringView code)
{
    return codeIndex(code, douglas1DCodes, Douglas1DCodeCount);
}

const char* const douglas1DHeader = "branchID br.ord. seglth segdiam term";

// Columns counted from a line's first non-blank character.
const int32_t lengthOffset = 31;
const int32_t diameterOffset = 40;
const int32_t valueWidth = 9;
const int32_t codeOffset = 50;

// Cable files give lengths and diameters in centimetres.
const float centimetresToMicrometres = 10000.0f;

StringView withoutLeadingBlanks(StringView line)
{
    const char* first = skipStreamSpace(line.begin(), line.end());
    return StringView(first, int32_t(line.end() - first));
}

} // namespace

int32_t validateDouglas1D(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView line;
    for (int32_t lineCount = 0; lineCount < 100 && window.nextLine(line); ++lineCount) {
        if (withoutLeadingBlanks(line).startsWith(douglas1DHeader))
            return 3;
    }
    return 0;
}

// ---- 1-D reader ------------------------------------------------------------------

namespace {

class Douglas1DReader {
public:
    explicit Douglas1DReader(MorphologyData& model) : m_builder(model) {}

    bool read(const char* begin, const char* end);

private:
    void addSoma(float length, float diameter);
    void addTreeLine(int32_t code, float length, float diameter);

    MorphologyBuilder m_builder;
    // Set before the first tree and again once a tree is complete: the next tree line
    // starts a tree of its own from the soma.
    bool m_bFirstTreePending = true;
    // Lines of numbers without a point type in its column (one cut by a stray CR, say).
    IncompleteLines m_untyped;
};

// The soma is centred on the origin, about which the layout starts the trees on a circle
// of the soma's radius. A soma with a length is a cylinder standing across the layout's
// plane, so that every tree starts on its side whatever its length; one without is a point.
void Douglas1DReader::addSoma(float length, float diameter)
{
    if (!(length > 0.0f)) {
        m_builder.addPointSoma(0.0f, 0.0f, 0.0f, diameter);
        return;
    }
    m_builder.addCylinderSoma();
    m_builder.addSomaSample(0.0f, 0.0f, -length / 2.0f, diameter);
    m_builder.addSomaSample(0.0f, 0.0f, length / 2.0f, diameter);
}

// Each line is one cylinder of its own length and diameter: its first sample, where
// it leaves its parent or the soma, takes the line's diameter. Positions come later
// from the layout, which starts every sample 0 where its parent ends.
void Douglas1DReader::addTreeLine(int32_t code, float length, float diameter)
{
    if (m_bFirstTreePending) {
        m_builder.addDendrite();
        m_bFirstTreePending = false;
    }
    if (m_builder.getCurrentBranch().sampleCount() == 0)
        m_builder.addBranchSample(0.0f, 0.0f, 0.0f, diameter);
    m_builder.addBranchSample(length, 0.0f, 0.0f, diameter);
    if (code == Code1DBp)
        m_builder.addChildBranch(false);
    else if (m_builder.moveToAncestorWithOneChild().isValid())
        m_builder.addChildBranch(false);
    else
        m_bFirstTreePending = true;
}

bool Douglas1DReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    while (lines.nextLine(line)) {
        const StringView text = withoutLeadingBlanks(line);
        if (text.isEmpty())
            continue;
        const int32_t code = douglas1DCodeIndex(text.substr(codeOffset, 3));
        if (code == Douglas1DCodeCount) {
            // The header and the last line are words; a line of numbers is a segment.
            if (text[0] >= '0' && text[0] <= '9')
                m_untyped.add(lines.lineNumber());
            continue;
        }
        const float length = text.substr(lengthOffset, valueWidth).toFloat(0.0f) * centimetresToMicrometres;
        const float diameter = text.substr(diameterOffset, valueWidth).toFloat(0.0f) * centimetresToMicrometres;
        if (code == CodeSom)
            addSoma(length, diameter);
        else
            addTreeLine(code, length, diameter);
        if (m_builder.reportFailure())
            return false;
    }
    m_untyped.report("Lines of numbers without a point type where it belongs were not read");
    m_builder.commit();
    return true;
}

} // namespace

bool importDouglas1D(Input& input, MorphologyData& model, const ImportOptions* options)
{
    const WholeText bytes(input);
    Douglas1DReader reader(model);
    if (!reader.read(bytes.begin(), bytes.end()))
        return false;
    const ImportOptions defaults;
    model.convertLengthsToCoordinates(options != nullptr ? *options : defaults);
    return true;
}

bool importDouglas1DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importDouglas1D);
}

// ---- 1-D writer ------------------------------------------------------------------

namespace {

// One line per branch: the branch's length (the sum of its segment lengths) and its
// diameter (its segments' mean diameters weighted by their lengths, so the cylinder
// keeps the branch's surface area). A chain of
// branches with one child each is one line; a branch point with more than two
// children hands the third and later ones to a branch of length 0, so that every
// line of type "bp " opens exactly two children, as the reader expects.
class Douglas1DWriter {
public:
    explicit Douglas1DWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    struct Pending {
        const Branch* branch;
        // The branch and its following siblings, hung from a branch of length 0.
        bool siblingsToo;
        int32_t order;
    };

    void writeDouglas1DLine(int32_t code, int32_t order, float length, float diameter);
    void writeDouglas1DSoma(const Soma& soma);
    void writeDouglas1DBranch(const Branch* root);

    TextOutput m_text;
    int32_t m_nBranchId = 0;
};

// A run of samples as one cylinder: the sum of its segment lengths, and its segments'
// mean diameters weighted by their lengths, so that the cylinder keeps the run's surface
// area; without length, the diameter of its last sample.
class Cable {
public:
    void add(const SampleVector& samples)
    {
        if (!m_bStarted && !samples.empty())
            m_fLastDiameter = samples.back().diameter;
        m_bStarted = true;
        for (size_t i = 1; i < samples.size(); ++i) {
            m_fLastDiameter = samples[i].diameter;
            const float segment = distanceBetween(samples[i - 1], samples[i]);
            m_length += segment;
            m_weightedDiameter += double(segment) * (double(samples[i - 1].diameter) + samples[i].diameter) / 2.0;
        }
    }

    float length() const { return float(m_length); }
    float diameter() const { return m_length > 0.0 ? float(m_weightedDiameter / m_length) : m_fLastDiameter; }

private:
    double m_length = 0.0;
    double m_weightedDiameter = 0.0;
    float m_fLastDiameter = 0.0f;
    bool m_bStarted = false;
};

// Centimetres with as many of six decimals as fit in eight characters, so a blank
// always parts the columns; right-aligned in the value column.
char* writeCentimetres(char* out, float micrometres)
{
    const double centimetres = double(micrometres) / double(centimetresToMicrometres);
    char text[maxNumberTextLength];
    for (int32_t decimals = 6; decimals >= 0; --decimals) {
        const int32_t length = int32_t(writeFixed(text, centimetres, decimals) - text);
        if (length <= 8)
            return writeTextAligned(out, StringView(text, length), valueWidth, 0);
    }
    return writeTextAligned(out, centimetres < 0 ? "-9999999" : "99999999", valueWidth, 0);
}

void Douglas1DWriter::writeDouglas1DLine(int32_t code, int32_t order, float length, float diameter)
{
    char* const line = m_text.room(4 * size_t(maxNumberTextLength + lengthOffset));
    char* p = padFieldTo(line, writeInt(line, m_nBranchId++), lengthOffset / 2);
    char* const orderField = p;
    p = padFieldTo(orderField, writeInt(orderField, order), lengthOffset - lengthOffset / 2);
    p = writeCentimetres(p, length);
    p = writeCentimetres(p, diameter);
    *p++ = ' ';
    std::memcpy(p, douglas1DCodes[code], 3);
    m_text.lineWritten(p + 3);
}

// The soma as one "som" line: the cable its samples make, as the statistics measure its
// length (a point soma has length 0).
void Douglas1DWriter::writeDouglas1DSoma(const Soma& soma)
{
    // A soma of samples at one point is a sphere of its largest diameter, as is the
    // three-point layout of its centre's: a cylinder across it would have half again its
    // surface.
    if (isPointSoma(soma)) {
        writeDouglas1DLine(CodeSom, 0, 0.0f, soma.maxDiameter());
        return;
    }
    if (!isOutline(soma) && isThreePointLayout(soma.m_samples)) {
        writeDouglas1DLine(CodeSom, 0, 0.0f, soma.m_samples.front().diameter);
        return;
    }
    Cable cable;
    cable.add(soma.m_samples);
    writeDouglas1DLine(CodeSom, 0, cable.length(), cable.diameter());
}

void Douglas1DWriter::writeDouglas1DBranch(const Branch* root)
{
    std::vector<Pending> pending{{root, false, 1}};
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        if (entry.siblingsToo && entry.branch->m_pNextSibling != nullptr) {
            const Sample& start = entry.branch->m_samples.empty() ? Sample() : entry.branch->m_samples.front();
            writeDouglas1DLine(Code1DBp, entry.order, 0.0f, start.diameter);
            pending.push_back({entry.branch->m_pNextSibling, true, entry.order + 1});
            pending.push_back({entry.branch, false, entry.order + 1});
            continue;
        }
        Cable cable;
        const Branch* chainEnd = entry.branch;
        for (const Branch* branch = entry.branch; branch != nullptr;) {
            cable.add(branch->m_samples);
            chainEnd = branch;
            branch = branch->childCount() == 1 ? branch->m_pFirstChild : nullptr;
        }
        const Branch* firstChild = chainEnd->m_pFirstChild;
        writeDouglas1DLine(firstChild == nullptr ? Code1DNe : Code1DBp, entry.order, cable.length(),
                           cable.diameter());
        if (firstChild != nullptr) {
            pending.push_back({firstChild->m_pNextSibling, true, entry.order + 1});
            pending.push_back({firstChild, false, entry.order + 1});
        }
    }
}

bool Douglas1DWriter::write(const MorphologyData& model)
{
    m_text.line(douglas1DHeader);
    if (!model.m_somas.empty() && !model.m_somas.front().m_samples.empty())
        writeDouglas1DSoma(model.m_somas.front());
    for (const Tree& tree : model.m_dendrites)
        if (tree.m_pRoot != nullptr)
            writeDouglas1DBranch(tree.m_pRoot);
    m_text.line("end 1 1 1 1 ");
    return m_text.finish();
}

} // namespace

bool exportDouglas1D(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    Douglas1DWriter writer(output);
    return writer.write(model);
}

} // namespace quillmere
