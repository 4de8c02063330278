#include "formats/NINDS.h"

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

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillmere {

namespace {

enum SegmentField : int32_t {
    TreeNumber = 0,
    BranchOrder,
    BranchNumber,
    SegmentNumber,
    SegmentType,
    StartX,
    StartY,
    StartZ,
    EndX,
    EndY,
    EndZ,
    SegmentLength,
    IntegerFieldCount
};

// One line: twelve integers and the diameter. A line in the 1-D layout has its twelve
// integers in columns of 8 characters (or wider) and a diameter written as a whole
// number.
struct SegmentLine {
    int32_t fields[IntegerFieldCount] = {};
    float diameter = 0.0f;
    bool oneDimensional = false;
    // The coordinate and length fields written as no finite number ("nan", "inf",
    // "1e999"), one bit per field: their values are handed on as such for the builder
    // to mend, where the whole-number columns cannot hold them.
    uint32_t nonNumbers = 0;

    // False unless all thirteen numbers parse and nothing follows them.
    bool parse(StringView text)
    {
        const int32_t columnWidth = 8;
        FieldScanner scanner(text);
        bool inColumns = true;
        const char* fieldStart = text.begin();
        for (int32_t index = 0; index < IntegerFieldCount; ++index) {
            float nonNumber = 0.0f;
            if (index >= StartX && scanner.readNonFinite(nonNumber))
                nonNumbers |= 1u << index;
            else
                scanner.readInt(fields[index]);
            scanner.skipWhitespace();
            const char* next = scanner.rest().begin();
            inColumns = inColumns && next - fieldStart >= columnWidth;
            fieldStart = next;
        }
        StringView diameterText;
        if (scanner.failed() || !scanner.readToken(diameterText) || scanner.skipWhitespace())
            return false;
        const char* end = parseFloatOrNonFinite(diameterText.begin(), diameterText.end(), diameter);
        if (end != diameterText.end())
            return false;
        // A diameter that is no number says nothing of the layout.
        bool wholeDiameter = true;
        for (char c : diameterText)
            wholeDiameter = wholeDiameter && (c == '-' || c == '+' || (c >= '0' && c <= '9'));
        wholeDiameter = wholeDiameter || !std::isfinite(diameter);
        oneDimensional = wholeDiameter && inColumns;
        return true;
    }

    int32_t operator[](SegmentField field) const { return fields[field]; }
    // A coordinate or length field as a real number: NaN where the file holds none.
    double value(SegmentField field) const
    {
        return (nonNumbers & (1u << field)) != 0 ? std::numeric_limits<double>::quiet_NaN() : double(fields[field]);
    }

    bool isSomaLine() const
    {
        return fields[TreeNumber] == 0 && fields[BranchOrder] == 0 && fields[BranchNumber] == 0 &&
               fields[SegmentNumber] == 0 && fields[SegmentType] == 0;
    }
};

// 3: every examined line parses and lies in range, and the file has the form asked
// for. The form is the file's: it is 1-D only when every line examined has the 1-D
// layout, so a 3-D file with some whole-number diameters stays 3-D.
int32_t checkSegmentLines(Input& input, bool oneDimensional)
{
    ContentWindow window(input);
    int32_t examined = 0;
    bool allOneDimensional = true;
    StringView text;
    while (examined < 8 && window.nextLine(text)) {
        if (isBlank(text))
            continue;
        SegmentLine line;
        if (!line.parse(text)) {
            // A later line of thirteen fields with one that is no number ("nan" as a
            // tree number, "1O") is the reader's to report with its line number.
            if (examined > 0 && countNumberFields(text) == IntegerFieldCount + 1)
                continue;
            return 0;
        }
        allOneDimensional = allOneDimensional && line.oneDimensional;
        const bool first = examined++ == 0;
        if (first && line[BranchOrder] != 0)
            return 0;
        // The soma line is only allowed first, and the lines after it still count.
        if (first && line.isSomaLine())
            continue;
        if (first && !(line[BranchNumber] == 1 && line[SegmentNumber] == 1))
            return 0;
        const bool inRange = line[TreeNumber] >= 0 && line[TreeNumber] <= 32000 && line[BranchOrder] >= 0 &&
                             line[BranchOrder] <= 50 && line[BranchNumber] >= 1 && line[BranchNumber] <= 32000 &&
                             line[SegmentNumber] >= 1 && line[SegmentNumber] <= 32000 && line[SegmentType] >= 1 &&
                             line[SegmentType] <= 3;
        if (!inRange)
            return 0;
    }
    if (examined == 0)
        return 0;
    return allOneDimensional == oneDimensional ? 3 : 0;
}

} // namespace

int32_t validateNINDS3D(Input& input, const ValidationOptions* /*options*/)
{
    return checkSegmentLines(input, false);
}

int32_t validateNINDS1D(Input& input, const ValidationOptions* /*options*/)
{
    return checkSegmentLines(input, true);
}

// ---- Readers ---------------------------------------------------------------------

namespace {

// The length of a vector of hundredths.
double hundredthsLength(const double vector[3])
{
    return std::sqrt(vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2]);
}

// Hundredths truncated toward zero, clamped to the field's range.
int32_t truncatedToInt(double scaled)
{
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 2147483520.0)
        return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483520.0)
        return std::numeric_limits<int32_t>::min();
    return int32_t(scaled);
}

// Hundredths rounded half away from zero, clamped to the field's range.
int32_t roundedToInt(double scaled)
{
    return truncatedToInt(scaled > 0.0 ? scaled + 0.5 : (scaled < 0.0 ? scaled - 0.5 : 0.0));
}

// The length column: the length measured along the positions as written, rounded, so
// that the same written positions always give the same figure.
int32_t roundedLength(double hundredths)
{
    return roundedToInt(hundredths);
}

const char* const skippedLinesWarning = "Segment lines after the end of their tree were skipped.";

class NINDSReader {
public:
    NINDSReader(MorphologyData& model, bool oneDimensional) : m_builder(model), m_bOneDimensional(oneDimensional) {}

    bool read(const char* begin, const char* end);

private:
    bool readSegment(const SegmentLine& line);
    void addBendKeepingLength(const SegmentLine& line, float diameter);

    MorphologyBuilder m_builder;
    const bool m_bOneDimensional;
    int32_t m_nPreviousTree = -1;
    bool m_bWarnedSkipped = false;
};

Sample startOf(const SegmentLine& line, float diameter)
{
    return Sample{float(line.value(StartX) / 100.0), float(line.value(StartY) / 100.0),
                  float(line.value(StartZ) / 100.0), diameter};
}

Sample endOf(const SegmentLine& line, float diameter)
{
    return Sample{float(line.value(EndX) / 100.0), float(line.value(EndY) / 100.0),
                  float(line.value(EndZ) / 100.0), diameter};
}

bool NINDSReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView text;
    int32_t lineNumber = 0;
    bool afterSoma = false;
    while (lines.nextLine(text)) {
        ++lineNumber;
        if (isBlank(text))
            continue;
        SegmentLine line;
        if (!line.parse(text)) {
            // A number typed wrong ("1O") is named; the text names its line.
            const String why = whyNoNumberIn(text);
            const std::string message =
                "Line " + std::to_string(lineNumber) + " does not hold the thirteen numbers of a segment.";
            importFailure(why.isEmpty() ? String(StringView(message.c_str())) : why);
            return false;
        }
        // The 1-D form keeps diameters in hundredths.
        const float diameter = m_bOneDimensional ? line.diameter / 100.0f : line.diameter;
        if (line[TreeNumber] == 0 && !afterSoma) {
            m_builder.addOpenContourSoma();
            const Sample start = startOf(line, diameter);
            m_builder.addSomaSample(start.x, start.y, start.z, start.diameter);
            if (m_bOneDimensional) {
                const Sample finish = endOf(line, diameter);
                m_builder.addSomaSample(finish.x, finish.y, finish.z, finish.diameter);
            }
            m_nPreviousTree = 0;
            afterSoma = true;
            continue;
        }
        afterSoma = false;
        if (!readSegment(line))
            return false;
        m_nPreviousTree = line[TreeNumber];
        if (m_builder.reportFailure())
            return false;
    }
    m_builder.commit();
    return true;
}

// A 1-D line stands for a run of samples of one diameter, its length the run's: where
// that is more than the straight way from its start to its end, the line is bent at a
// sample halfway, so that the path keeps the length (and is written back as it came).
void NINDSReader::addBendKeepingLength(const SegmentLine& line, float diameter)
{
    const double start[3] = {line.value(StartX), line.value(StartY), line.value(StartZ)};
    const double chord[3] = {line.value(EndX) - start[0], line.value(EndY) - start[1], line.value(EndZ) - start[2]};
    const double chordLength = hundredthsLength(chord);
    if (!(line.value(SegmentLength) > double(roundedLength(chordLength))))
        return;
    // Across the chord: perpendicular to it and to the z axis (the x axis for a chord
    // along z, and any direction for one of no length).
    double across[3] = {1.0, 0.0, 0.0};
    if (chordLength > 0.0) {
        const double unit[3] = {chord[0] / chordLength, chord[1] / chordLength, chord[2] / chordLength};
        const double axis[3] = {std::fabs(unit[2]) > 0.9 ? 1.0 : 0.0, 0.0, std::fabs(unit[2]) > 0.9 ? 0.0 : 1.0};
        const double cross[3] = {unit[1] * axis[2] - unit[2] * axis[1], unit[2] * axis[0] - unit[0] * axis[2],
                                 unit[0] * axis[1] - unit[1] * axis[0]};
        const double crossLength = hundredthsLength(cross);
        for (int32_t k = 0; k < 3; ++k)
            across[k] = cross[k] / crossLength;
    }
    const double halfLength = line.value(SegmentLength) / 2.0;
    const double halfChord = chordLength / 2.0;
    const double height = std::sqrt(halfLength * halfLength - halfChord * halfChord);
    double bend[3];
    for (int32_t k = 0; k < 3; ++k)
        bend[k] = (start[k] + chord[k] / 2.0 + height * across[k]) / 100.0;
    m_builder.addBranchSample(float(bend[0]), float(bend[1]), float(bend[2]), diameter);
}

bool NINDSReader::readSegment(const SegmentLine& line)
{
    const int32_t type = line[SegmentType];
    if (!m_bOneDimensional && (type < 1 || type > 3)) {
        importFailure(String(StringConcat2{"Unknown point type: ", intToString(type)}));
        return false;
    }
    const float diameter = m_bOneDimensional ? line.diameter / 100.0f : line.diameter;
    const Sample start = startOf(line, diameter);
    const Sample finish = endOf(line, diameter);
    if (line[TreeNumber] != m_nPreviousTree) {
        if (m_bOneDimensional)
            m_builder.addDendrite();
        else
            m_builder.addDendriteWithSample(start.x, start.y, start.z, start.diameter);
    }
    BranchHandle current = m_builder.getCurrentBranch();
    if (!current.isValid()) {
        // The tree's last open branch point was closed: there is nowhere to put it.
        if (!m_bOneDimensional && type == 2) {
            const std::string message =
                "Unexpected 'order': " + std::to_string(line[BranchOrder]) + " (expecting: 0)";
            importWarning(StringView(message.c_str()));
        } else if (!m_bWarnedSkipped) {
            importWarning(skippedLinesWarning);
            m_bWarnedSkipped = true;
        }
        return true;
    }
    if (m_bOneDimensional && current.sampleCount() == 0)
        m_builder.addBranchSample(start.x, start.y, start.z, start.diameter);
    if (m_bOneDimensional)
        addBendKeepingLength(line, diameter);
    m_builder.addBranchSample(finish.x, finish.y, finish.z, finish.diameter);

    // The 3-D form starts children with a copy of the branch point; the 1-D form's
    // children bring their own start point on their first line.
    const bool startAtParentEnd = !m_bOneDimensional;
    if (type == 2) {
        m_builder.addChildBranch(startAtParentEnd);
    } else if (type == 3) {
        if (m_builder.moveToAncestorWithOneChild().isValid())
            m_builder.addChildBranch(startAtParentEnd);
    }
    return true;
}

bool readNINDS(Input& input, MorphologyData& model, bool oneDimensional)
{
    NINDSReader reader(model, oneDimensional);
    WholeText bytes(input);
    return reader.read(bytes.begin(), bytes.end());
}

} // namespace

bool importNINDS3D(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    return readNINDS(input, model, false);
}

bool importNINDS3DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNINDS3D);
}

bool importNINDS1D(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    return readNINDS(input, model, true);
}

bool importNINDS1DFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNINDS1D);
}

// ---- Writers ---------------------------------------------------------------------

namespace {

// 3-D: rounded half away from zero, in single precision.
int32_t roundedHundredths(float value)
{
    float scaled = value * 100.0f;
    scaled += scaled > 0.0f ? 0.5f : (scaled < 0.0f ? -0.5f : 0.0f);
    return truncatedToInt(double(scaled));
}

// 1-D: truncated toward zero. A value read from whole hundredths lies on one only as
// nearly as single precision holds it, and stays on it: otherwise each export would
// take a hundredth off some of the values the last one wrote.
int32_t truncatedHundredths(float value)
{
    const double scaled = double(value) * 100.0;
    const double nearest = std::round(scaled);
    if (std::fabs(scaled - nearest) <= std::fabs(scaled) * 0x1p-22)
        return truncatedToInt(nearest);
    return truncatedToInt(scaled);
}

// A position as the file holds it, in hundredths.
struct WrittenPoint {
    int32_t value[3];

    WrittenPoint(const Sample& sample, int32_t (*convert)(float))
        : value{convert(sample.x), convert(sample.y), convert(sample.z)}
    {
    }

    void hundredths(double out[3]) const
    {
        for (int32_t k = 0; k < 3; ++k)
            out[k] = double(value[k]);
    }
};

// Hundredths between two points given in hundredths.
double hundredthsBetween(const double a[3], const double b[3])
{
    const double difference[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return hundredthsLength(difference);
}

class NINDSWriter {
public:
    NINDSWriter(Output& output, bool oneDimensional) : m_bOneDimensional(oneDimensional), m_text(output) {}

    bool write(const MorphologyData& model);

private:
    struct Position {
        int32_t tree;
        int32_t order;
        int32_t branch;
        int32_t segment;
        int32_t type;
    };

    void writeNINDS3DSegment(const Position& position, const Sample& start, const Sample& end);
    void writeNINDS1DSegment(const Position& position, const Sample* run, size_t count);
    void writeSegment(const Position& position, const Sample& start, const Sample& end);
    char* writeIntegers(char* out, const Position& position, const WrittenPoint& start, const WrittenPoint& end,
                        int32_t length);
    // The order and number of the branch a walked branch is written as.
    struct Place {
        int32_t order;
        int32_t number;
    };

    void writeTree(const Branch& root, int32_t tree);
    void addPoint(const WalkedPoint& point, int32_t tree);
    void beginBranch(const WalkedPoint& point);
    void writeChain(const Place& place, int32_t tree, PointEnd end);
    void writeNINDS3DBranch(Position position, int32_t lastType);
    void writeNINDS1DBranch(Position position, int32_t lastType);

    const bool m_bOneDimensional;
    TextOutput m_text;
    // The samples of the branch being written and of the chain of only children that
    // continues it: a branch point with one child would read back with an empty second.
    SampleVector m_chain;
    // By depth in the walk: the place of the branch being walked at that depth.
    std::vector<Place> m_places;
};

// The twelve integer fields: TAB-separated in 3-D, in columns of 8 characters in 1-D.
char* NINDSWriter::writeIntegers(char* out, const Position& position, const WrittenPoint& start,
                                 const WrittenPoint& end, int32_t length)
{
    const int32_t values[IntegerFieldCount] = {position.tree,  position.order,  position.branch, position.segment,
                                               position.type,  start.value[0], start.value[1], start.value[2],
                                               end.value[0],   end.value[1],   end.value[2],   length};
    for (int32_t value : values) {
        char* const field = out;
        out = writeInt(field, value);
        if (!m_bOneDimensional) {
            *out++ = '\t';
            continue;
        }
        // A number as wide as its column still needs a separator to be read back.
        if (out - field >= 8)
            *out++ = ' ';
        else
            out = padFieldTo(field, out, 8);
    }
    return out;
}

// Hundredths rounded, the length between the positions as written, and the end sample's
// diameter with two decimals.
void NINDSWriter::writeNINDS3DSegment(const Position& position, const Sample& start, const Sample& end)
{
    const WrittenPoint from(start, roundedHundredths);
    const WrittenPoint to(end, roundedHundredths);
    double a[3];
    double b[3];
    from.hundredths(a);
    to.hundredths(b);
    char* p = m_text.room(14 * size_t(maxNumberTextLength));
    p = writeIntegers(p, position, from, to, roundedLength(hundredthsBetween(a, b)));
    m_text.lineWritten(writeFixed(p, double(end.diameter), 2));
}

// One line for a run of samples (first to last, at least one): hundredths truncated, the
// run's length along its samples from its start to its end as written, and the diameter
// of the samples after its start, which the reader gives them back, in hundredths.
void NINDSWriter::writeNINDS1DSegment(const Position& position, const Sample* run, size_t count)
{
    const WrittenPoint from(run[0], truncatedHundredths);
    const WrittenPoint to(run[count - 1], truncatedHundredths);
    // The inner samples are not written: they count as they are.
    double previous[3];
    from.hundredths(previous);
    double length = 0.0;
    for (size_t i = 1; i < count; ++i) {
        double next[3] = {double(run[i].x) * 100.0, double(run[i].y) * 100.0, double(run[i].z) * 100.0};
        if (i + 1 == count)
            to.hundredths(next);
        length += hundredthsBetween(previous, next);
        std::copy(next, next + 3, previous);
    }
    char* p = m_text.room(14 * size_t(maxNumberTextLength));
    p = writeIntegers(p, position, from, to, roundedLength(length));
    m_text.lineWritten(writeInt(p, truncatedHundredths(run[count - 1].diameter)));
}

// A segment of its own.
void NINDSWriter::writeSegment(const Position& position, const Sample& start, const Sample& end)
{
    if (m_bOneDimensional) {
        const Sample run[2] = {start, end};
        writeNINDS1DSegment(position, run, 2);
    } else {
        writeNINDS3DSegment(position, start, end);
    }
}

// The segment lines of one gathered branch: one per pair of neighbouring samples.
void NINDSWriter::writeNINDS3DBranch(Position position, int32_t lastType)
{
    for (size_t i = 1; i < m_chain.size(); ++i) {
        position.segment = int32_t(i);
        position.type = i + 1 == m_chain.size() ? lastType : 1;
        writeNINDS3DSegment(position, m_chain[i - 1], m_chain[i]);
    }
}

// The segment lines of one gathered branch: a run of samples whose diameters are written
// the same is one segment from the run's start to its end, holding the run's length.
void NINDSWriter::writeNINDS1DBranch(Position position, int32_t lastType)
{
    const SampleVector& samples = m_chain;
    size_t start = 0;
    position.segment = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const bool isLast = i + 1 == samples.size();
        if (!isLast && truncatedHundredths(samples[i].diameter) == truncatedHundredths(samples[i + 1].diameter))
            continue;
        ++position.segment;
        position.type = isLast ? lastType : 1;
        writeNINDS1DSegment(position, &samples[start], i - start + 1);
        start = i;
    }
}

// A walked branch starts a branch of the file, numbered from its parent's number, unless
// it is an only child: that continues its parent's chain.
void NINDSWriter::beginBranch(const WalkedPoint& point)
{
    const Branch& branch = *point.branch;
    m_places.resize(point.depth + 1);
    const bool onlyChild = point.depth > 0 && point.childRank == 0 && branch.m_pNextSibling == nullptr;
    if (onlyChild) {
        m_places[point.depth] = m_places[point.depth - 1];
        return;
    }
    Place place{0, 1};
    if (point.depth > 0) {
        const Place& parent = m_places[point.depth - 1];
        const int32_t doubled = int32_t(std::min<int64_t>(int64_t(parent.number) * 2, 1 << 30));
        // Of the two children written, the first is 2n - 1 in 3-D and 2n in 1-D, the
        // second the other.
        const bool firstOfTwo = point.childRank == 0 && branch.m_pNextSibling != nullptr;
        if (m_bOneDimensional)
            place.number = firstOfTwo ? doubled : doubled - 1;
        else
            place.number = firstOfTwo ? doubled - 1 : doubled;
        place.order = parent.order + 1;
    }
    m_places[point.depth] = place;
    m_chain.clear();
    if (!branch.m_samples.empty())
        m_chain.push_back(branch.m_samples.front());
}

// Gathers a chain's samples; its last point writes it.
void NINDSWriter::addPoint(const WalkedPoint& point, int32_t tree)
{
    if (point.firstOfBranch)
        beginBranch(point);
    // A branch without a point of its own adds its start only to a chain that has none.
    if (!point.repeated || (m_chain.empty() && point.sample != nullptr))
        m_chain.push_back(*point.sample);
    if (point.end == PointEnd::Forks || point.end == PointEnd::Ends)
        writeChain(m_places[point.depth], tree, point.end);
}

void NINDSWriter::writeChain(const Place& place, int32_t tree, PointEnd end)
{
    const int32_t lastType = end == PointEnd::Forks ? 2 : 3;
    const Position position{tree, place.order, place.number, 0, 0};
    if (m_chain.size() >= 2) {
        if (m_bOneDimensional)
            writeNINDS1DBranch(position, lastType);
        else
            writeNINDS3DBranch(position, lastType);
    } else if (m_chain.size() == 1 && end == PointEnd::Forks) {
        // A branch point without a segment of its own: a segment of length 0 keeps its
        // children apart when read back.
        writeSegment(Position{tree, place.order, place.number, 1, 2}, m_chain[0], m_chain[0]);
    }
}

// Bifurcations only: both forms write the first two children of a branch. The segment
// types rebuild two children per branch, so a third written would read back in another
// branch's place.
void NINDSWriter::writeTree(const Branch& root, int32_t tree)
{
    walkBifurcations(root, [this, tree](const WalkedPoint& point) { addPoint(point, tree); },
                     WalkedChildren::FirstTwo);
}

bool NINDSWriter::write(const MorphologyData& model)
{
    if (!model.m_somas.empty() && !model.m_somas.front().m_samples.empty()) {
        const Sample& point = model.m_somas.front().m_samples.front();
        writeSegment(Position{0, 0, 0, 0, 0}, point, point);
    }
    int32_t tree = 0;
    for (const Tree& dendrite : model.m_dendrites) {
        ++tree;
        if (dendrite.m_pRoot != nullptr)
            writeTree(*dendrite.m_pRoot, tree);
    }
    return m_text.finish();
}

} // namespace

bool exportNINDS3D(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    NINDSWriter writer(output, false);
    return writer.write(model);
}

bool exportNINDS1D(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    NINDSWriter writer(output, true);
    return writer.write(model);
}

} // namespace quillmere
