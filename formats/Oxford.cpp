/*
 * Reads and writes the Oxford point list: a count line, then one line per point with x, y and z in
 * eight-character columns, a three-digit type and a diameter. validateOxford checks the count line
 * and up to eight point lines by their comma columns. OxfordReader cuts each data line at those
 * columns and hands it to MorphologyBuilder by its type, passing over lines that need a branch
 * while none is current. OxfordWriter counts its points before writing any, because the count line
 * comes first, and it uses the same tree walk for both so that the count matches the points
 * written.
 */
#include "formats/Oxford.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/BifurcationWalk.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <cctype>
#include <cstring>
#include <functional>

namespace quillmere {

namespace {

// The columns up to and including the last comma take 31 characters, and the writer's shortest
// diameter, such as "0.00", takes 4, so 31 + 4 = 35.
const int32_t shortestPointLine = 35;

// A point line has its commas at columns 8, 17, 26 and 30.
bool isOxfordPointLine(StringView line)
{
    // The length test comes first so that reading up to column 30 stays inside the line.
    return line.length() >= shortestPointLine && line[8] == ',' && line[17] == ',' && line[26] == ',' &&
           line[30] == ',';
}

// The count line: an unsigned decimal and nothing else.
bool isCountLine(StringView line)
{
    // After trimming, "  42 " counts as a count line, while "4 2" and "-3" do not.
    const StringView count = line.trim();
    if (count.isEmpty())
        return false;
    for (int32_t i = 0; i < count.length(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(count[i])))
            return false;
    return true;
}

// The writer puts each value as a single digit after "00" in the type column, so every value here
// must stay below 10.
enum OxfordPointType : int32_t {
    OxfordTreeStart = 3,
    OxfordContinue = 4,
    OxfordSoma = 5,
    OxfordPassedOver = 6,
    OxfordBranchPoint = 7,
    OxfordEnd = 8,
};

} // namespace

// ---- Content test ------------------------------------------------------------------

int32_t validateOxford(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView line;
    // The first line must be the count alone, so a file that starts with a point line is refused.
    if (!window.nextLine(line) || !isCountLine(line))
        return 0;
    int32_t pointLines = 0;
    // At most eight point lines are looked at, so only the start of a large file is read.
    while (pointLines < 8 && window.nextLine(line)) {
        // A blank line ends the point lines: what follows it is not read as one. Before
        // the first it holds no data, as the reader takes it.
        if (isBlank(line)) {
            if (pointLines > 0)
                break;
            continue;
        }
        if (!isOxfordPointLine(line))
            return 0;
        ++pointLines;
    }
    // The result is 3 when at least one point line follows the count; a count followed only by
    // blank lines gives 0.
    return pointLines > 0 ? 3 : 0;
}

// ---- Reader ------------------------------------------------------------------------

namespace {

class OxfordReader {
public:
    explicit OxfordReader(MorphologyData& model) : m_builder(model) {}

    bool read(const char* begin, const char* end);

private:
    bool addPoint(int32_t type, const Sample& point);

    MorphologyBuilder m_builder;
    // The type numbers of passed-over lines are reported once, after the last point.
    PassedOverLines m_passedOver;
};

// Lines that need a branch where none is current are passed over and counted.
bool OxfordReader::addPoint(int32_t type, const Sample& point)
{
    // Types 3 and 5 need no current branch, but 4, 7 and 8 do. For example, a file whose first
    // point is type 4 has no dendrite yet, so that line is counted and skipped instead of failing.
    const bool hasBranch = m_builder.getCurrentBranch().isValid();
    if (!hasBranch && (type == OxfordContinue || type == OxfordBranchPoint || type == OxfordEnd)) {
        m_passedOver.add(StringView(intToString(type)));
        return true;
    }
    switch (type) {
    case OxfordSoma:
        m_builder.addPointSoma(point.x, point.y, point.z, point.diameter);
        return true;
    case OxfordTreeStart:
        m_builder.addDendriteWithSample(point.x, point.y, point.z, point.diameter);
        return true;
    // Type 6 lines are read but add nothing.
    case OxfordPassedOver:
        return true;
    case OxfordContinue:
        m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
        return true;
    case OxfordBranchPoint:
        m_builder.addBranchPoint(point);
        return true;
    case OxfordEnd:
        m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
        // The builder climbs to an ancestor that has only one child so far; when there is one, a
        // second child branch is opened there for the points that follow.
        if (m_builder.moveToAncestorWithOneChild().isValid())
            m_builder.addChildBranch(true);
        return true;
    default:
        // Types 0 to 2 and 9 upward end the import.
        importFailure(String(StringConcat2{"Unknown point type: ", intToString(type)}));
        return false;
    }
}

bool OxfordReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    int32_t count = 0;
    // A first line that is not a number gives a count of 0, so no points are read.
    if (lines.nextLine(line))
        count = line.toInt(0);
    // A line of no data among the points holds none.
    for (int32_t read = 0; read < count && lines.nextDataLine(line); ++read) {
        // This is checked before the substrings below, which reach column 31.
        if (line.length() < shortestPointLine) {
            importFailure(String(StringConcat5{"File format error - line is too short: ", intToString(line.length()),
                                               " (expecting: ", intToString(shortestPointLine), ")"}));
            return false;
        }
        // Columns 0–7, 9–16 and 18–25 hold x, y and z, and the diameter runs from column 31 to the
        // end of the line.
        const Sample point{line.substr(0, 8).toFloat(0.0f), line.substr(9, 8).toFloat(0.0f),
                           line.substr(18, 8).toFloat(0.0f), line.substr(31).toFloat(0.0f)};
        FieldScanner typeField(line.substr(27, 3));
        int32_t type = 0;
        if (!typeField.readWholeNumber(type)) {
            importFailure(String(StringConcat5{"The point type \"", line.substr(27, 3).trim(),
                                               "\" is no whole number: line ",
                                               intToString(lineNumberAt(begin, line.begin())), "."}));
            return false;
        }
        if (!addPoint(type, point))
            return false;
        // Reading stops at the first failure the builder records, before any more points are
        // added.
        if (m_builder.reportFailure())
            return false;
    }
    // This is reached only after a complete read, because a failed read returns earlier.
    m_passedOver.report();
    m_builder.commit();
    return true;
}

} // namespace

bool importOxford(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeText bytes(input);
    OxfordReader reader(model);
    return reader.read(bytes.begin(), bytes.end());
}

bool importOxfordFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importOxford);
}

// ---- Writer ------------------------------------------------------------------------

namespace {

// Eight characters, zero-filled after any sign, with as many of two decimals as fit.
// Values are limited to what eight characters hold, so the columns always stand;
// clamped tells that a value was cut to fit.
char* writeOxfordNumber(char* out, float value, bool& clamped)
{
    const int32_t width = 8;
    // The upper limit writes as "99999.90" with two decimals and the lower as "-9999999" with
    // none, so both fill exactly eight characters.
    if (value > 99999.8984375f) {
        value = 99999.8984375f;
        clamped = true;
    }
    if (value < -9999999.0f) {
        value = -9999999.0f;
        clamped = true;
    }
    char* end = out;
    // Two decimals are tried first, then one, then none, until the text fits. For example,
    // -12345.6 gives "-12345.60" (9 characters), so "-12345.6" (8 characters) is kept.
    for (int32_t decimals = 2; decimals >= 0; --decimals) {
        end = writeFixed(out, double(value), decimals);
        if (end - out <= width)
            break;
    }
    const int32_t fill = width - int32_t(end - out);
    // Zeros go between the sign and the digits: 12.5 becomes "00012.50" and -3.25 becomes
    // "-0003.25".
    if (fill > 0) {
        char* const digits = out + (*out == '-' ? 1 : 0);
        std::memmove(digits + fill, digits, size_t(end - digits));
        std::memset(digits, '0', size_t(fill));
        end += fill;
    }
    return end;
}

// The points of one tree in file order with their point types: the root's first sample,
// then the coded walk.
void forEachOxfordPoint(const Branch& root, const std::function<void(const Sample&, int32_t type)>& visit)
{
    // The root must hold at least one sample, because front() is read here; isWrittenTree checks
    // this for both callers.
    visit(root.m_samples.front(), OxfordTreeStart);
    walkCodedPoints(root, {OxfordBranchPoint, OxfordEnd, OxfordContinue}, visit);
}

bool hasOxfordSoma(const MorphologyData& model)
{
    return !model.m_somas.empty() && !model.m_somas.front().m_samples.empty();
}

bool isWrittenTree(const Tree& tree)
{
    return tree.m_pRoot != nullptr && !tree.m_pRoot->m_samples.empty();
}

// The number of point lines the writer writes.
uint32_t countOxfordPoints(const MorphologyData& model)
{
    // The soma adds a single point, because write gives only its first sample.
    uint32_t count = hasOxfordSoma(model) ? 1u : 0u;
    for (const Tree& tree : model.m_dendrites)
        if (isWrittenTree(tree))
            forEachOxfordPoint(*tree.m_pRoot, [&count](const Sample&, int32_t) { ++count; });
    return count;
}

class OxfordWriter {
public:
    explicit OxfordWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void writeOxfordPoint(int32_t type, const Sample& sample);
    void writeOxfordBranch(const Branch& root);

    TextOutput m_text;
    bool m_bClamped = false;
};

void OxfordWriter::writeOxfordPoint(int32_t type, const Sample& sample)
{
    // Each number takes eight characters and a comma, which puts the commas at columns 8, 17 and
    // 26; then "00", the type digit and a comma fill columns 27 to 30, as isOxfordPointLine
    // expects.
    char* p = m_text.room(5 * size_t(maxNumberTextLength));
    for (float value : {sample.x, sample.y, sample.z}) {
        p = writeOxfordNumber(p, value, m_bClamped);
        *p++ = ',';
    }
    *p++ = '0';
    *p++ = '0';
    *p++ = char('0' + type);
    *p++ = ',';
    m_text.lineWritten(writeFixed(p, double(sample.diameter), 2));
}

void OxfordWriter::writeOxfordBranch(const Branch& root)
{
    forEachOxfordPoint(root, [this](const Sample& sample, int32_t type) { writeOxfordPoint(type, sample); });
}

bool OxfordWriter::write(const MorphologyData& model)
{
    // The count line must come first, so the trees are walked once here to count and again below
    // to write.
    m_text.line(unsignedToString(countOxfordPoints(model)));
    if (hasOxfordSoma(model))
        writeOxfordPoint(OxfordSoma, model.m_somas.front().m_samples.front());
    bool skippedTree = false;
    // Only m_dendrites are walked, and a tree with a null or empty root is left out of both the
    // count and the points.
    for (const Tree& tree : model.m_dendrites) {
        if (isWrittenTree(tree))
            writeOxfordBranch(*tree.m_pRoot);
        else
            skippedTree = true;
    }
    if (skippedTree)
        exportWarning("A dendrite whose root has no sample is not written.");
    // The columns hold no larger values: say so rather than move points without a word.
    if (m_bClamped)
        exportWarning("Coordinates beyond -9999999 to 99999.89 do not fit the format's columns and were cut to fit.");
    return m_text.finish();
}

} // namespace

bool exportOxford(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    OxfordWriter writer(output);
    return writer.write(model);
}

} // namespace quillmere
