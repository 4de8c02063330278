#include "formats/Nevin.h"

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

#include <cstring>
#include <string>
#include <vector>

namespace quillmere {

namespace {

// Files passed on by mail keep the mail's header lines before the comment block.
constexpr int32_t commentSearchLines = 20;

StringView trimLeft(StringView line)
{
    const char* begin = skipStreamSpace(line.begin(), line.end());
    return StringView(begin, int32_t(line.end() - begin));
}

bool opensComment(StringView line)
{
    StringView text = trimLeft(line);
    return text.length() >= 2 && text[0] == '/' && text[1] == '*';
}

bool isPointLetter(char letter)
{
    return letter != '\0' && std::strchr("PSBFCTEfc", letter) != nullptr;
}

// An integer, a non-blank character among the point letters, then four numbers, as
// a formatted input stream reads them.
bool isPointLine(StringView line)
{
    int32_t number = 0;
    const char* position = skipStreamSpace(line.begin(), line.end());
    position = parseInt32(position, line.end(), number);
    if (position == nullptr)
        return false;
    position = skipStreamSpace(position, line.end());
    if (position == line.end() || !isPointLetter(*position))
        return false;
    ++position;
    FieldScanner values(StringView(position, int32_t(line.end() - position)));
    float value = 0.0f;
    for (int32_t i = 0; i < 4; ++i)
        values.readFloat(value);
    return !values.failed();
}

// Lines of the input, with the first lines kept so that the reading can start over
// at the comment block once it has been found.
class LineSource {
public:
    explicit LineSource(Input& input) : m_window(input)
    {
        StringView line;
        while (int32_t(m_lines.size()) < commentSearchLines && m_window.nextLine(line))
            m_lines.push_back(line);
        for (size_t i = 0; i < m_lines.size(); ++i) {
            if (opensComment(m_lines[i])) {
                m_nNext = i;
                break;
            }
        }
    }

    bool next(StringView& line)
    {
        if (m_nNext < m_lines.size()) {
            line = m_lines[m_nNext++];
            return true;
        }
        return m_window.nextLine(line);
    }

private:
    ContentWindow m_window;
    std::vector<StringView> m_lines;
    size_t m_nNext = 0;
};

struct HeaderMarks {
    bool dig = false;
    bool closedWithBlanks = false;
    bool closed = false;
    bool nedVersion = false;

    void note(StringView line)
    {
        dig = dig || line.contains("DIG");
        closedWithBlanks = closedWithBlanks || line.contains(" */ ");
        closed = closed || line.contains(" */");
        nedVersion = nedVersion || line.contains("NED Version");
    }

    bool recognised() const { return dig && (closedWithBlanks || (nedVersion && closed)); }
};

} // namespace

int32_t validateNevin(Input& input, const ValidationOptions* /*options*/)
{
    LineSource lines(input);
    StringView line;
    int32_t counted = 0;
    bool pointLineSeen = false;
    while (counted < 4 && lines.next(line)) {
        if (trimLeft(line).isEmpty())
            continue;
        ++counted;
        if (!opensComment(line)) {
            if (!isPointLine(line))
                return 0;
            pointLineSeen = true;
            continue;
        }
        HeaderMarks marks;
        marks.note(line);
        StringView afterOpening = trimLeft(line).substr(2);
        bool ended = afterOpening.contains("*/");
        while (!marks.recognised() && !ended && lines.next(line)) {
            marks.note(line);
            ended = line.contains("*/");
        }
        if (marks.recognised())
            return 3;
        // The reader cannot read past a comment that never ends.
        if (!ended)
            return 0;
    }
    // Comments alone are no neuron.
    return pointLineSeen ? 3 : 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

const char* const unterminatedComment = "Unterminated comment - cant find '*/' ";

class NevinReader {
public:
    NevinReader(MorphologyData& model) : m_model(model), m_builder(model) {}

    bool read(const char* begin, const char* end);

private:
    void readPoint(char letter, const Sample& point);
    void appendToCurrentBranch(const Sample& point) { m_builder.addBranchSample(point.x, point.y, point.z, point.diameter); }
    // A dendrite that starts at the soma's last point, for a tree given without "P" points.
    void startDendriteAtSoma();
    bool hasCurrentBranch() { return m_builder.getCurrentBranch().isValid(); }

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    bool m_bInSoma = true;
    bool m_bPending = false;
};

// Where the points start: past the comment block, when one opens within the first
// lines; null after a failure.
const char* skipHeader(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    for (int32_t i = 0; i < commentSearchLines; ++i) {
        if (!lines.nextLine(line))
            break;
        if (opensComment(line)) {
            const char* opening = trimLeft(line).begin();
            static const char closing[] = "*/";
            for (const char* p = opening + 2; p + 1 < end; ++p) {
                if (p[0] == closing[0] && p[1] == closing[1]) {
                    // The rest of the closing line is dropped.
                    LineScanner rest(p, end);
                    StringView dropped;
                    rest.nextLine(dropped);
                    return rest.position();
                }
            }
            importFailure(unterminatedComment);
            return nullptr;
        }
    }
    return begin;
}

bool NevinReader::read(const char* begin, const char* end)
{
    const char* start = skipHeader(begin, end);
    if (start == nullptr)
        return false;
    LineScanner lines(start, end);
    StringView line;
    while (lines.nextLine(line)) {
        FieldScanner fields(line);
        StringView tokens[6];
        int32_t tokenCount = 0;
        while (tokenCount < 6 && fields.readToken(tokens[tokenCount]))
            ++tokenCount;
        if (tokenCount == 0)
            continue;
        const char letter = tokenCount > 1 ? tokens[1][0] : '\0';
        Sample point;
        point.x = tokenCount > 2 ? tokens[2].toFloat(0.0f) : 0.0f;
        point.y = tokenCount > 3 ? tokens[3].toFloat(0.0f) : 0.0f;
        point.z = tokenCount > 4 ? tokens[4].toFloat(0.0f) : 0.0f;
        point.diameter = tokenCount > 5 ? tokens[5].toFloat(0.0f) : 0.0f;

        if (m_bPending) {
            if (hasCurrentBranch())
                m_builder.addChildBranch(true);
            m_bPending = false;
        }
        readPoint(letter, point);
        if (m_builder.reportFailure())
            return false;
    }
    m_builder.commit();
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

void NevinReader::startDendriteAtSoma()
{
    if (m_builder.somaCount() > 0) {
        const Sample last = m_builder.getCurrentSoma().lastSample();
        m_builder.addDendriteWithSample(last.x, last.y, last.z, last.diameter);
    } else {
        m_builder.addDendrite();
    }
}

void NevinReader::readPoint(char letter, const Sample& point)
{
    switch (letter) {
    case 'S':
        if (m_builder.somaCount() == 0)
            m_builder.addOpenContourSoma();
        m_builder.addSomaSample(point.x, point.y, point.z, point.diameter);
        return;
    case 'P':
        m_builder.addDendriteWithSample(point.x, point.y, point.z, point.diameter);
        if (m_bInSoma) {
            // The soma part lists the trees' starts last tree first.
            m_builder.moveCurrentDendriteTo(0);
        } else {
            // A start after the soma part opens a tree of its own (and a new list of
            // starts); the branch being read keeps its points.
            m_bInSoma = true;
        }
        return;
    case 'T':
    case 'E':
        if (m_bInSoma) {
            if (m_builder.somaCount() == 0)
                m_builder.addOpenContourSoma();
            m_builder.addSomaSample(point.x, point.y, point.z, point.diameter);
            m_bInSoma = false;
            return;
        }
        if (!hasCurrentBranch())
            return;
        appendToCurrentBranch(point);
        if (m_builder.moveToAncestorWithOneChild().isValid())
            m_bPending = true;
        else if (m_builder.getCurrentDendrite().isValid())
            m_builder.nextDendrite();
        return;
    case 'C':
    case 'F':
        if (m_builder.dendriteCount() == 0 && m_builder.somaCount() == 0)
            return;
        if (m_bInSoma) {
            m_bInSoma = false;
            if (m_builder.dendriteCount() == 0)
                startDendriteAtSoma();
        }
        if (!hasCurrentBranch())
            m_builder.addDendrite();
        appendToCurrentBranch(point);
        return;
    case 'B':
        if (m_bInSoma) {
            m_bInSoma = false;
            if (m_builder.dendriteCount() == 0)
                startDendriteAtSoma();
        }
        if (!hasCurrentBranch())
            m_builder.addDendrite();
        m_builder.addBranchPoint(point);
        return;
    case 'c':
        importWarning("Ignoring 'c' point type");
        return;
    case 'f':
        importWarning("Ignoring 'f' point type");
        return;
    default:
        importWarning("Ignoring unexpected point type");
        return;
    }
}

bool readNevin(Input& input, MorphologyData& model)
{
    NevinReader reader(model);
    WholeText bytes(input);
    return reader.read(bytes.begin(), bytes.end());
}

} // namespace

bool importNevin(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    return readNevin(input, model);
}

bool importNevinFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNevin);
}

// ---- Writer --------------------------------------------------------------------

namespace {

class NevinWriter {
public:
    explicit NevinWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void writePoint(char letter, const Sample& sample);
    void writeTree(const Branch& root);

    TextOutput m_text;
    int32_t m_nNumber = 0;
    // Until the soma part has been closed by a "T" point, the reader takes a "T" as
    // the soma's last point.
    bool m_bSomaPartOpen = true;
};

void NevinWriter::writePoint(char letter, const Sample& sample)
{
    if (letter == 'T' && m_bSomaPartOpen) {
        // Nothing closed the soma part: a continuation point closes it, and the
        // repeated point then ends the branch.
        writePoint('C', sample);
    }
    if (letter != 'S' && letter != 'P')
        m_bSomaPartOpen = false;
    char* p = m_text.room(6 * size_t(maxNumberTextLength + 8));
    p = writeInt(p, ++m_nNumber);
    std::memcpy(p, " \t ", 3);
    p[3] = letter;
    p = writeFixedAligned(p + 4, double(sample.x), 2, 8, 3);
    *p++ = ' ';
    p = writeFixedAligned(p, double(sample.y), 2, 5, 0);
    *p++ = ' ';
    p = writeFixedAligned(p, double(sample.z), 2, 5, 0);
    std::memcpy(p, " \t ", 3);
    m_text.lineWritten(writeFixed(p + 3, double(sample.diameter), 2));
}

// The point a tree starts at: its root's first sample, or for an empty root that of
// its first child; null for a tree without one.
const Sample* treeStart(const Tree& tree)
{
    return tree.m_pRoot != nullptr ? branchStart(*tree.m_pRoot) : nullptr;
}

// A branch point without samples of its own is written at its start, so that it keeps
// both child subtrees; a child of one sample without children is written as its end,
// so that the reader opens it.
bool writesRepeated(const WalkedPoint& point)
{
    return point.sample != nullptr &&
           (point.end == PointEnd::Forks || (point.depth > 0 && point.isLoneBranchEnd()));
}

// Bifurcations only: each branch point's first two child subtrees are written.
void NevinWriter::writeTree(const Branch& root)
{
    walkBifurcations(root, [this](const WalkedPoint& point) {
        if (point.repeated && !writesRepeated(point))
            return;
        const char letter = point.end == PointEnd::Forks ? 'B' : point.end == PointEnd::Ends ? 'T' : 'C';
        writePoint(letter, *point.sample);
    });
}

bool NevinWriter::write(const MorphologyData& model)
{
    static const char* const header[] = {"/*", "DIG version", "Comments: Generated by ", "", " */ "};
    for (const char* line : header)
        m_text.line(line);
    const Soma* soma = model.m_somas.empty() ? nullptr : &model.m_somas.front();
    if (soma != nullptr) {
        for (size_t i = 0; i + 1 < soma->m_samples.size(); ++i)
            writePoint('S', soma->m_samples[i]);
    }
    for (auto tree = model.m_dendrites.rbegin(); tree != model.m_dendrites.rend(); ++tree) {
        if (const Sample* start = treeStart(*tree))
            writePoint('P', *start);
    }
    if (soma != nullptr && !soma->m_samples.empty()) {
        m_bSomaPartOpen = false;
        writePoint('T', soma->m_samples.back());
    }
    for (const Tree& tree : model.m_dendrites) {
        if (treeStart(tree) != nullptr)
            writeTree(*tree.m_pRoot);
    }
    return m_text.finish();
}

} // namespace

bool exportNevin(Output& output, const MorphologyData& model, const ExportOptions* /*options*/)
{
    NevinWriter writer(output);
    return writer.write(model);
}

} // namespace quillmere
