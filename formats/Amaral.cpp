#include "formats/Amaral.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <cmath>
#include <vector>

namespace quillmere {

namespace {

// The seven fields of a point line; false unless all seven parse.
struct AmaralPoint {
    int32_t number = 0;
    int32_t parent = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float distance = 0.0f;
    float diameter = 0.0f;

    bool parse(StringView line)
    {
        FieldScanner fields(line);
        fields.readInt(number);
        fields.readInt(parent);
        fields.readFloatOrNonFinite(x);
        fields.readFloatOrNonFinite(y);
        fields.readFloatOrNonFinite(z);
        fields.readFloatOrNonFinite(distance);
        fields.readFloatOrNonFinite(diameter);
        return !fields.failed();
    }
};

// The count line holds one integer and nothing else.
bool readCount(StringView line, int32_t& count)
{
    FieldScanner fields(line);
    count = 0;
    return fields.readInt(count) && !fields.skipWhitespace();
}

} // namespace

// ---- Content test ------------------------------------------------------------------

int32_t validateAmaral(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView first;
    if (!window.nextLine(first))
        return 0;
    int32_t count = 0;
    if (first.length() > 14 || !readCount(first, count) || count == 0)
        return 0;
    StringView line;
    for (int32_t expected = 0; expected < 4 && window.nextDataLine(line); ++expected) {
        AmaralPoint point;
        // A later line of seven fields that are not all numbers ("nan" or "1O" as a parent) is
        // the reader's to report with its line, not a reason to take the file for another.
        if (expected > 0 && !point.parse(line) && countNumberFields(line) == 7)
            continue;
        if (!point.parse(line) || point.number != expected)
            return 0;
        if (expected == 0 && point.parent != -1)
            return 0;
    }
    return 3;
}

// ---- Reader ------------------------------------------------------------------------

namespace {

class AmaralReader {
public:
    explicit AmaralReader(MorphologyData& model) : m_builder(model), m_sampleKey(nameHash("samplenum")) {}

    bool read(const char* begin, const char* end);

private:
    bool addPoint(const AmaralPoint& point, int32_t index);
    bool branchFromParent(int32_t parent);

    MorphologyBuilder m_builder;
    // Each branch keeps the number of its first own sample (the one after the sample
    // it shares with its parent), through which the builder finds the branch holding a
    // parent point.
    NameHash m_sampleKey;
};

const char* const cannotLocateParent = "Cannot locate parent branch!! Very strange!";

// Makes the branch holding the parent point current, split after that point when the
// point is not its last, and adds a child starting there.
bool AmaralReader::branchFromParent(int32_t parent)
{
    BranchHandle holder = m_builder.findBranchBySampleNumber(m_sampleKey, uint32_t(parent));
    if (!holder.isValid()) {
        importFailure(cannotLocateParent);
        return false;
    }
    m_builder.setCurrentBranch(holder);
    const int64_t first = m_builder.getCurrentBranchId(m_sampleKey);
    const int64_t count = holder.sampleCount();
    if (int64_t(parent) < first + count - 2) {
        m_builder.splitCurrentBranch(uint32_t(int64_t(parent) - first + 1));
        m_builder.setCurrentBranchId(m_sampleKey, parent + 1);
        m_builder.setCurrentBranch(holder);
    }
    m_builder.addChildBranch(true);
    return true;
}

bool AmaralReader::addPoint(const AmaralPoint& point, int32_t index)
{
    if (point.number != index) {
        importFailure(String(StringConcat5{"Points are not in order: ", intToString(point.number), "(expected ",
                                           intToString(index), ")"}));
        return false;
    }
    if (index == 0) {
        if (point.parent != -1) {
            importWarning(String(StringConcat2{"Initial soma point does not have parent of expected value (-1): ",
                                               intToString(point.parent)}));
        }
        m_builder.addPointSoma(point.x, point.y, point.z, point.diameter);
        return true;
    }
    if (point.parent == 0) {
        m_builder.addDendriteWithSample(point.x, point.y, point.z, point.diameter);
        m_builder.setCurrentBranchId(m_sampleKey, point.number + 1);
        return true;
    }
    const bool continues = int64_t(point.number) == int64_t(point.parent) + 1 && m_builder.getCurrentBranch().isValid();
    if (!continues) {
        if (!branchFromParent(point.parent))
            return false;
        m_builder.setCurrentBranchId(m_sampleKey, point.number);
    }
    m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
    return true;
}

bool AmaralReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    int32_t count = 0;
    if (lines.nextLine(line))
        readCount(line, count);
    if (count == 0)
        importWarning("Zero data points!");
    int32_t index = 0;
    // A line of no data holds no point and is passed over.
    while (lines.nextDataLine(line)) {
        if (line.length() < 10) {
            importWarning("Terminating early due to short non-whitespace line - not long enough to contain all "
                          "data for a sample point.");
            break;
        }
        AmaralPoint point;
        if (!point.parse(line)) {
            // A number typed wrong ("1O") is named with its line.
            const String why = whyNoNumberIn(line);
            importFailure(why.isEmpty() ? String(StringConcat2{"File format error - a point line needs seven numbers: ",
                                                               line})
                                        : why);
            return false;
        }
        if (!addPoint(point, index))
            return false;
        if (m_builder.reportFailure())
            return false;
        ++index;
    }
    if (index != count) {
        importWarning(String(StringConcat4{"Points expected: ", intToString(count), ", points read: ",
                                           intToString(index)}));
    }
    m_builder.commit();
    return true;
}

} // namespace

bool importAmaral(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeText bytes(input);
    AmaralReader reader(model);
    if (!reader.read(bytes.begin(), bytes.end()))
        return false;
    model.mergeUnaryBranches();
    model.duplicateLoneRootSamples();
    return true;
}

bool importAmaralFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importAmaral);
}

// ---- Writer ------------------------------------------------------------------------

namespace {

class AmaralWriter {
public:
    explicit AmaralWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void writeAmaralPoint(int32_t number, int32_t parent, const Sample& sample, float distance);
    void writeTree(const Branch* root, const Sample& centroid);
    void writeAmaralBranch(const Branch* root, int32_t rootNumber);

    TextOutput m_text;
    int32_t m_nNextNumber = 0;
};

// The distance between two points as the file holds them, to two decimals: the column
// then measures what is written, and writing what is read back gives the same figure.
float distanceBetween(const Sample& a, const Sample& b)
{
    const float dx = floatThroughHundredths(b.x) - floatThroughHundredths(a.x);
    const float dy = floatThroughHundredths(b.y) - floatThroughHundredths(a.y);
    const float dz = floatThroughHundredths(b.z) - floatThroughHundredths(a.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool isWrittenTree(const Tree& tree)
{
    return tree.m_pRoot != nullptr && !tree.m_pRoot->m_samples.empty();
}

// A root of one sample with two or more children gets its point again as a second
// point, for a child whose parent is a tree's first point cannot be placed by the reader.
bool repeatsRoot(const Branch& root)
{
    return root.m_samples.size() == 1 && root.childCount() >= 2;
}

// The points written, the soma point included: the count line comes first.
int32_t amaralPointCount(const MorphologyData& model)
{
    uint32_t count = 1;
    for (const Tree& tree : model.m_dendrites) {
        if (!isWrittenTree(tree))
            continue;
        count += MorphologyData::countTreePoints(*tree.m_pRoot) + (repeatsRoot(*tree.m_pRoot) ? 1 : 0);
    }
    return int32_t(count);
}

void AmaralWriter::writeAmaralPoint(int32_t number, int32_t parent, const Sample& sample, float distance)
{
    char* p = m_text.room(6 * size_t(maxNumberTextLength));
    p = writeInt(p, number);
    *p++ = ' ';
    p = writeInt(p, parent);
    for (float value : {sample.x, sample.y, sample.z}) {
        *p++ = ' ';
        p = writeFixed(p, double(value), 2);
    }
    *p++ = ' ';
    p = writeFixed(p, double(distance), 5);
    *p++ = ' ';
    p = writeFixed(p, double(sample.diameter), 2);
    m_text.lineWritten(p);
}

// Children hang from the number of their parent's last point.
void AmaralWriter::writeTree(const Branch* root, const Sample& centroid)
{
    const Sample& start = root->m_samples.front();
    int32_t rootNumber = m_nNextNumber++;
    writeAmaralPoint(rootNumber, 0, start, distanceBetween(centroid, start));
    if (repeatsRoot(*root)) {
        writeAmaralPoint(m_nNextNumber, rootNumber, start, 0.0f);
        rootNumber = m_nNextNumber++;
    }
    writeAmaralBranch(root, rootNumber);
}

// The numbering walk: every branch's samples after its first, numbered on from the
// next free number, the first hanging from the number of the parent's last point.
void AmaralWriter::writeAmaralBranch(const Branch* root, int32_t rootNumber)
{
    struct Pending {
        const Branch* branch;
        int32_t firstNumber;
    };
    std::vector<Pending> pending{{root, rootNumber}};
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const SampleVector& samples = entry.branch->m_samples;
        int32_t previous = entry.firstNumber;
        for (size_t i = 1; i < samples.size(); ++i) {
            writeAmaralPoint(m_nNextNumber, previous, samples[i], distanceBetween(samples[i - 1], samples[i]));
            previous = m_nNextNumber++;
        }
        if (entry.branch != root && entry.branch->m_pNextSibling != nullptr)
            pending.push_back({entry.branch->m_pNextSibling, entry.firstNumber});
        if (entry.branch->m_pFirstChild != nullptr)
            pending.push_back({entry.branch->m_pFirstChild, previous});
    }
}

bool AmaralWriter::write(const MorphologyData& model)
{
    char* p = m_text.room(size_t(maxNumberTextLength));
    m_text.lineWritten(writeInt(p, amaralPointCount(model)));
    const Sample centroid = model.somaCentroid();
    m_nNextNumber = 1;
    writeAmaralPoint(0, -1, centroid, 0.0f);
    if (!hasSomaSample(model))
        exportWarning("Amaral needs a soma: the neuron has none, so the centre of its trees' first samples is "
                      "written as the soma point, which reads back as a soma.");
    bool skippedTree = false;
    for (const Tree& tree : model.m_dendrites) {
        if (isWrittenTree(tree))
            writeTree(tree.m_pRoot, centroid);
        else
            skippedTree = true;
    }
    if (skippedTree)
        exportWarning("A dendrite whose root has no sample is not written.");
    return m_text.finish();
}

} // namespace

bool exportAmaral(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    AmaralWriter writer(output);
    return writer.write(model);
}

} // namespace quillmere
