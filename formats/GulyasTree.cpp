#include "formats/GulyasTree.h"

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

const char* const gulyasFirstLine = "Segment types";

enum GulyasPointType : int32_t {
    GulyasFirstStart = 1,
    GulyasContinue = 4,
    // A further tree start while starts are expected, else a branch point.
    GulyasStartOrBranchPoint = 7,
    GulyasEnd = 8,
};

} // namespace

// ---- Content test ------------------------------------------------------------------

int32_t validateGulyasTree(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView first;
    return window.nextLine(first) && first.equalsText(gulyasFirstLine) ? 3 : 0;
}

// ---- Reader ------------------------------------------------------------------------

namespace {

// x, y, z, diameter and type, separated by commas; the sixth field is not read.
struct GulyasPoint {
    Sample sample;
    int32_t type = 0;
    bool clamped = false;
    // Where the field that did not read starts, when one did not.
    const char* failedAt = nullptr;

    bool parse(StringView line)
    {
        float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        const char* position = line.begin();
        const char* end = line.end();
        // A line written with decimal commas ("1,5, 2,0, ...") parts its values at the
        // other commas; the number reader reads the decimal ones and says so.
        const bool decimalCommas = hasDecimalCommas(line, 6);
        for (int32_t field = 0; field < 5; ++field) {
            position = skipStreamSpace(position, end);
            const char* fieldStart = position;
            const char* after = nullptr;
            if (field == 4) {
                after = parseInt32(position, end, type);
                // A type written "7.0" is 7; one run into a character no number holds
                // ("7O") or a fraction is none.
                if (after != nullptr && after < end && makesNoNumber(*after)) {
                    const char* typeEnd = after;
                    while (typeEnd < end && *typeEnd != ',' && !isStreamSpace(*typeEnd))
                        ++typeEnd;
                    after = readWholeNumberField(StringView(position, int32_t(typeEnd - position)), type) ? typeEnd
                                                                                                          : nullptr;
                }
            } else if ((after = parseFloatOrNonFinite(position, end, values[field])) != nullptr && decimalCommas) {
                const int32_t separator = findValueSeparator(line, int32_t(position - line.begin()), true);
                const char* valueEnd = separator >= 0 ? line.begin() + separator : end;
                after = finishNumberField(position, after, valueEnd, values[field], parseFloatOrNonFinite);
            }
            if (after == nullptr) {
                failedAt = fieldStart;
                return false;
            }
            position = skipStreamSpace(after, end);
            if (field < 4) {
                if (position >= end || *position != ',') {
                    failedAt = fieldStart;
                    return false;
                }
                ++position;
            }
        }
        // Values are held to what the format writes at most; the reader says so once.
        // An infinity is no value at all and is left to the builder's rule.
        for (float& value : values) {
            if (value > 99999.0f && std::isfinite(value)) {
                value = 99999.0f;
                clamped = true;
            }
        }
        sample = Sample{values[0], values[1], values[2], values[3]};
        return true;
    }

    // The field of the line that did not read, up to its comma and without the blanks
    // after it; empty when all read.
    StringView failedField(StringView line) const
    {
        if (failedAt == nullptr)
            return StringView();
        const char* fieldEnd = failedAt;
        while (fieldEnd < line.end() && *fieldEnd != ',')
            ++fieldEnd;
        while (fieldEnd > failedAt && isStreamSpace(fieldEnd[-1]))
            --fieldEnd;
        return StringView(failedAt, int32_t(fieldEnd - failedAt));
    }
};

class GulyasTreeReader {
public:
    explicit GulyasTreeReader(MorphologyData& model) : m_builder(model) {}

    bool read(const char* begin, const char* end);

private:
    void addPoint(const GulyasPoint& point);

    MorphologyBuilder m_builder;
    PassedOverLines m_passedOver;
    // Tree start lines still to come: point lines less the count line's figure.
    int64_t m_nStartsExpected = 0;
    bool m_bClamped = false;
};

// Lines that need a branch where none is current are passed over and counted.
void GulyasTreeReader::addPoint(const GulyasPoint& point)
{
    const Sample& s = point.sample;
    if (point.type == GulyasFirstStart) {
        m_builder.addPointSoma(s.x, s.y, s.z, s.diameter);
        m_builder.addDendriteWithSample(s.x, s.y, s.z, s.diameter);
        --m_nStartsExpected;
        return;
    }
    if (point.type == GulyasStartOrBranchPoint && m_nStartsExpected >= 1) {
        m_builder.addDendriteWithSample(s.x, s.y, s.z, s.diameter);
        m_builder.setCurrentDendrite(m_builder.firstDendrite());
        --m_nStartsExpected;
        return;
    }
    if (point.type != GulyasContinue && point.type != GulyasStartOrBranchPoint && point.type != GulyasEnd)
        return;
    if (!m_builder.getCurrentBranch().isValid()) {
        m_passedOver.add(StringView(unsignedToString(uint32_t(point.type))));
        return;
    }
    if (point.type == GulyasStartOrBranchPoint) {
        m_builder.addBranchPoint(s);
        return;
    }
    m_builder.addBranchSample(s.x, s.y, s.z, s.diameter);
    if (point.type == GulyasEnd) {
        if (m_builder.moveToAncestorWithOneChild().isValid())
            m_builder.addChildBranch(true);
        else if (m_builder.getCurrentDendrite() != m_builder.dendritesEnd())
            m_builder.nextDendrite();
    }
}

bool GulyasTreeReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    bool headerEnded = false;
    while (!headerEnded && lines.nextLine(line))
        headerEnded = line.startsWith("******");
    if (!headerEnded || !lines.nextDataLine(line)) {
        importFailure("File format error - no count line after a line of asterisks");
        return false;
    }
    const int32_t headerCount = line.toInt(0);
    if (headerCount < 0) {
        importFailure(String(StringConcat2{"File format error - negative point count: ", line}));
        return false;
    }
    // A line of no data among the points holds none and is passed over; text after one
    // that is no point line ends the points, as it ended them after an empty line.
    std::vector<StringView> pointLines;
    bool afterBlank = false;
    while (lines.nextLine(line)) {
        if (isBlank(line)) {
            afterBlank = true;
            continue;
        }
        if (afterBlank && !GulyasPoint().parse(line))
            break;
        pointLines.push_back(line);
    }
    m_nStartsExpected = int64_t(pointLines.size()) - headerCount;

    for (StringView pointLine : pointLines) {
        GulyasPoint point;
        const bool parsed = point.parse(pointLine);
        m_bClamped = m_bClamped || point.clamped;
        if (!parsed) {
            // A number typed wrong ("7O") is named with its line.
            const String why = whyNoNumber(point.failedField(pointLine));
            importFailure(why.isEmpty() ? String(StringConcat2{"File format error - a point line needs five numbers: ",
                                                               pointLine})
                                        : why);
            return false;
        }
        addPoint(point);
        if (m_builder.reportFailure())
            return false;
    }
    if (int64_t(m_builder.dendriteCount()) + headerCount != int64_t(pointLines.size()))
        importWarning("Sample count does not match file header sample count!");
    if (m_bClamped)
        importWarning("Values above 99999 were read as 99999.");
    m_passedOver.report();
    m_builder.commit();
    return true;
}

} // namespace

bool importGulyasTree(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeText bytes(input);
    GulyasTreeReader reader(model);
    return reader.read(bytes.begin(), bytes.end());
}

bool importGulyasTreeFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importGulyasTree);
}

bool importGulyasSeg1D(Input& /*input*/, MorphologyData& /*model*/, const ImportOptions* /*options*/)
{
    return false;
}

bool importGulyasSeg1DFromFile(const char* /*fileName*/, MorphologyData& /*model*/, const ImportOptions* /*options*/)
{
    return false;
}

// ---- Writer ------------------------------------------------------------------------

namespace {

// The point types after a tree's start.
const PointCodes gulyasPointTypes{GulyasStartOrBranchPoint, GulyasEnd, GulyasContinue};

class GulyasTreeWriter {
public:
    explicit GulyasTreeWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void writeGulyasPoint(const Sample& sample, int32_t type);
    void writeGulyasBranch(const Branch& root);

    TextOutput m_text;
};

void GulyasTreeWriter::writeGulyasPoint(const Sample& sample, int32_t type)
{
    char* p = m_text.room(5 * size_t(maxNumberTextLength + 8));
    p = writeFixedAligned(p, double(sample.x), 1, 7, 0);
    *p++ = ',';
    p = writeFixedAligned(p, double(sample.y), 1, 8, 0);
    *p++ = ',';
    p = writeFixedAligned(p, double(sample.z), 1, 8, 0);
    *p++ = ',';
    p = writeFixedAligned(p, double(sample.diameter), 2, 6, 0);
    *p++ = ',';
    p = writeIntAligned(p, type, 3, 0);
    std::memcpy(p, ",   1", 5);
    m_text.lineWritten(p + 5);
}

void GulyasTreeWriter::writeGulyasBranch(const Branch& root)
{
    walkCodedPoints(root, gulyasPointTypes,
                    [this](const Sample& sample, int32_t type) { writeGulyasPoint(sample, type); });
}

bool GulyasTreeWriter::write(const MorphologyData& model)
{
    std::vector<const Branch*> roots;
    for (const Tree& tree : model.m_dendrites)
        if (tree.m_pRoot != nullptr && !tree.m_pRoot->m_samples.empty())
            roots.push_back(tree.m_pRoot);
    if (roots.size() != model.m_dendrites.size())
        exportWarning("A dendrite whose root has no sample is not written.");
    // The count line: the point lines after the tree starts.
    uint32_t points = 0;
    for (const Branch* root : roots)
        walkCodedPoints(*root, gulyasPointTypes, [&points](const Sample&, int32_t) { ++points; });
    m_text.line(gulyasFirstLine);
    m_text.line("   1\t      1.00\t   Unknown     ");
    m_text.line("****************************");
    m_text.lineWritten(writeUnsigned(m_text.room(size_t(maxNumberTextLength)), points));
    for (const Branch* root : roots)
        writeGulyasPoint(root->m_samples.front(), root == roots.front() ? GulyasFirstStart : GulyasStartOrBranchPoint);
    for (const Branch* root : roots)
        writeGulyasBranch(*root);
    if (!roots.empty() && !hasSomaSample(model))
        exportWarning("GulyasTree needs a soma: the neuron has none, so the first tree's first sample is written as "
                      "the soma point, which reads back as a soma.");
    return m_text.finish();
}

} // namespace

bool exportGulyasTree(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    GulyasTreeWriter writer(output);
    return writer.write(model);
}

} // namespace quillmere
