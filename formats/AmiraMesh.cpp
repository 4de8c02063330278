#include "formats/AmiraMesh.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/io/Tokenizer.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/OneLine.h"
#include "core/text/String.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmere {

namespace {

const char* const lineSetHeader = "AmiraMesh ASCII 1.0";
const char* const skeletonGraphHeader = "AmiraMesh 3D ASCII 2.0";

} // namespace

// ---- Content test --------------------------------------------------------------

int32_t validateAmiraMesh(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView first;
    window.nextLine(first);
    if (first.find(lineSetHeader) >= 0 || first.find(skeletonGraphHeader) >= 0)
        return 3;
    return 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

// The data lines of one "@n" section: a range of the input, ending before the next
// section line.
struct SectionRange {
    const char* begin = nullptr;
    const char* end = nullptr;
};

bool isCommentLine(StringView line)
{
    const char* p = skipStreamSpace(line.begin(), line.end());
    return p < line.end() && *p == '#';
}

// The records of a section, each of a fixed number of values, one to a line. Lines of
// no data and comment lines hold none. Values are separated by white space of any kind,
// as Amira reads them, so a record whose line was broken (a stray CR) goes on on the
// next line; a record so continued must end with that line, or the values would shift:
// then the section is broken and the reader names the line.
class SectionRecords {
public:
    SectionRecords(const SectionRange& range, const char* fileStart)
        : m_lines(range.begin, range.end), m_pFileStart(fileStart)
    {
    }

    // The next data line; false at the section's end.
    bool nextLine(StringView& line)
    {
        while (m_lines.nextDataLine(line)) {
            if (!isCommentLine(line))
                return true;
        }
        return false;
    }

    // The next record of width values read with the scanner's read; values it cannot
    // read keep what they held. False at the section's end, and once a record broke.
    template <class Value>
    bool next(Value* values, int32_t width, bool (FieldScanner::*read)(Value&))
    {
        StringView line;
        if (m_nBrokenLine > 0 || !nextLine(line))
            return false;
        const char* recordStart = line.begin();
        FieldScanner fields(line);
        int32_t count = 0;
        bool continued = false;
        for (;;) {
            while (count < width && (fields.*read)(values[count]))
                ++count;
            if (count == width || fields.skipWhitespace() || !nextLine(line))
                break;
            fields = FieldScanner(line);
            continued = true;
        }
        if (continued && (count < width || fields.skipWhitespace())) {
            m_nBrokenLine = lineNumberAt(m_pFileStart, recordStart);
            return false;
        }
        if (count < width)
            m_short.add(m_short.any() ? 0 : lineNumberAt(m_pFileStart, recordStart));
        return true;
    }

    // The line of a record that ran into the next one's values; 0 when none did.
    int32_t brokenLine() const { return m_nBrokenLine; }
    // The lines of records that lack values (a field that is no number, say).
    const IncompleteLines& shortLines() const { return m_short; }

private:
    LineScanner m_lines;
    const char* m_pFileStart;
    int32_t m_nBrokenLine = 0;
    IncompleteLines m_short;
};

// What the header says before the data: the sections each declaration line
// ("Vertices { float[3] Coordinates } @1") names, how many of each object there are
// ("define Vertices 343", "nVertices 291"), and the content type.
struct AmiraHeader {
    struct Declaration {
        String object;
        String type;
        String name;
        int32_t section = -1;
    };
    std::vector<Declaration> declarations;
    // The first count given for each object.
    std::map<String, int32_t, StringLess> counts;
    bool lineSetContent = false;

    void read(const char* begin, const char* end)
    {
        LineScanner lines(begin, end);
        StringView line;
        while (lines.nextLine(line)) {
            if (line.startsWith("@"))
                break;
            if (line.contains("ContentType") && line.contains("HxLineSet"))
                lineSetContent = true;
            readCount(line);
            const int32_t open = line.findChar('{');
            const int32_t close = line.findChar('}', open + 1);
            const int32_t at = line.findChar('@', close + 1);
            if (open < 0 || close < 0 || at < 0)
                continue;
            Declaration declaration;
            declaration.object = String(line.substr(0, open).trim());
            FieldScanner fields(line.substr(open + 1, close - open - 1));
            StringView token;
            if (fields.readToken(token))
                declaration.type = String(token);
            while (fields.readToken(token))
                declaration.name = String(token);
            FieldScanner number(line.substr(at + 1));
            number.readInt(declaration.section);
            declarations.push_back(declaration);
        }
    }

    void readCount(StringView line)
    {
        FieldScanner fields(line);
        StringView word;
        if (!fields.readToken(word))
            return;
        StringView object;
        const bool countWord = word.length() > 1 && word.begin()[0] == 'n' &&
                               std::isupper(static_cast<unsigned char>(word.begin()[1]));
        if (word.equals("define") && fields.readToken(word))
            object = word;
        else if (countWord)
            object = word.substr(1);
        else
            return;
        int32_t count = 0;
        if (fields.readInt(count))
            counts.emplace(String(object), count);
    }

    int32_t countOf(StringView object) const
    {
        const auto found = counts.find(String(object));
        return found == counts.end() ? 0 : found->second;
    }

    // The section of the declaration with that name; -1 when none declares it.
    int32_t sectionNamed(StringView name) const
    {
        for (const Declaration& declaration : declarations) {
            if (declaration.name.equals(name))
                return declaration.section;
        }
        return -1;
    }

    // The per-vertex scalar that holds widths: "Data", else the last scalar float.
    int32_t widthSection() const
    {
        int32_t found = sectionNamed("Data");
        if (found >= 0)
            return found;
        for (const Declaration& declaration : declarations) {
            if (declaration.object.equals("Vertices") && declaration.type.equals("float") &&
                !declaration.name.equals("Coordinates"))
                found = declaration.section;
        }
        return found;
    }
};

// A section whose name is not found takes the number the layout gives it (the k-th of
// the list "@k"), unless a section found by its name holds that number.
void fallBackToLayoutNumbers(std::vector<int32_t>& sections)
{
    const std::vector<int32_t> named = sections;
    for (size_t k = 0; k < sections.size(); ++k) {
        const int32_t number = int32_t(k) + 1;
        if (sections[k] < 0 && std::find(named.begin(), named.end(), number) == named.end())
            sections[k] = number;
    }
}

struct SkeletonVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float diameter = 0.0f;
    uint32_t neighbourCount = 0;
    // Where the vertex's entries start in the flat neighbour list.
    uint64_t firstNeighbour = 0;
    bool visited = false;
};

struct LineSetVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float diameter = 0.0f;
};

class AmiraMeshReader {
public:
    AmiraMeshReader(InputMem& input, MorphologyData& model)
        : m_input(input), m_tokenizer(&input), m_builder(model), m_model(model)
    {
        m_tokenizer.addCommentChar('#');
    }

    bool read();

private:
    void collectSections();
    SectionRange section(int32_t number) const
    {
        auto found = m_sections.find(number);
        return found == m_sections.end() ? SectionRange() : found->second;
    }
    bool hasData(int32_t number) const { return section(number).begin != section(number).end; }
    bool declaredDataIsThere(const AmiraHeader& header, int32_t coordinatesSection) const;
    // False, with the failure, when a section's record ran into the next one's values;
    // says which records lack values.
    bool sectionWhole(const SectionRecords& records) const;

    bool readSkeletonGraph(const AmiraHeader& header);
    void walkAmiraSkeleton(std::vector<SkeletonVertex>& vertices, const std::vector<uint32_t>& neighbours);

    bool readLineSet(const AmiraHeader& header, bool indicesRunAcrossLines);
    bool readAmiraLineSetLine(StringView line, const std::vector<LineSetVertex>& vertices, bool indicesRunAcrossLines);
    bool readLineSetIndex(int32_t index, const std::vector<LineSetVertex>& vertices);
    bool startLine(int32_t first, const std::vector<LineSetVertex>& vertices);
    void endLine();
    void attachWaitingLines(int32_t vertex, const std::vector<LineSetVertex>& vertices);

    bool finish();

    InputMem& m_input;
    Tokenizer m_tokenizer;
    MorphologyBuilder m_builder;
    MorphologyData& m_model;
    std::map<int32_t, SectionRange> m_sections;

    // Line set state: the line being read and the largest index seen so far.
    const NameHash m_lastSampleKey = nameHash("LastSample");
    int32_t m_nLargestIndex = -1;
    bool m_bInLine = false;
    bool m_bLineAttached = false;
    int32_t m_nPreviousIndex = -1;
    std::vector<int32_t> m_waitingLine;
    IncompleteLines m_unendedLines;
    // Lines that start from a vertex no line has ended on yet, by that vertex; they
    // are attached once a later line ends there.
    std::unordered_map<int32_t, std::vector<std::vector<int32_t>>> m_waitingLines;
};

void AmiraMeshReader::collectSections()
{
    for (;;) {
        String line = readLinesUntilPrefix(m_input, "@");
        if (line.isEmpty())
            return;
        int32_t number = -1;
        FieldScanner(line.substr(1)).readInt(number);
        m_tokenizer.skipWhitespace();
        SectionRange range;
        range.begin = m_input.m_pCurrent;
        range.end = m_input.m_pCurrent;
        // The data run to the next section line: lines of no data and comment lines
        // among them hold none (an empty line used to end them, which lost the rest
        // of a section written with one inside, or with CR CR LF line ends).
        LineScanner lines(m_input.m_pCurrent, m_input.m_pEnd);
        StringView text;
        const char* lineStart = lines.position();
        const char* next = nullptr;
        while (next == nullptr && lines.nextLine(text)) {
            if (isBlank(text) || isCommentLine(text)) {
                lineStart = lines.position();
            } else if (text.startsWith("@")) {
                // The next section starts without an empty line: read it next.
                next = lineStart;
            } else {
                range.end = text.end();
                lineStart = lines.position();
            }
        }
        m_input.m_pCurrent = next != nullptr ? next : lines.position();
        if (number >= 0 && m_sections.find(number) == m_sections.end())
            m_sections[number] = range;
    }
}

bool AmiraMeshReader::read()
{
    String first = m_input.readLine();
    AmiraHeader header;
    header.read(m_input.m_pCurrent, m_input.m_pEnd);
    collectSections();
    const bool version2 = first.find(skeletonGraphHeader) >= 0;
    if (version2 && !header.lineSetContent)
        return readSkeletonGraph(header);
    return readLineSet(header, version2);
}

// The data of every section the header declares for objects it counts above zero, and
// the coordinates of the vertices it counts, must be in the file: one cut short reads
// as nothing otherwise.
bool AmiraMeshReader::declaredDataIsThere(const AmiraHeader& header, int32_t coordinatesSection) const
{
    bool there = header.countOf("Vertices") <= 0 || hasData(coordinatesSection);
    for (const AmiraHeader::Declaration& declaration : header.declarations) {
        if (header.countOf(declaration.object) > 0 && !hasData(declaration.section))
            there = false;
    }
    if (!there)
        importFailure("File terminates prematurely");
    return there;
}

bool AmiraMeshReader::sectionWhole(const SectionRecords& records) const
{
    records.shortLines().report("AmiraMesh data lines without all their values, the missing ones read as 0");
    if (records.brokenLine() == 0)
        return true;
    importFailure(String(StringConcat3{"AmiraMesh: the values that start on line ", intToString(records.brokenLine()),
                                       " do not end with a line: a value is missing, and every later one would "
                                       "shift"}));
    return false;
}

bool AmiraMeshReader::finish()
{
    if (m_builder.reportFailure())
        return false;
    m_builder.commit();
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

// ---- Skeleton graph ----

bool AmiraMeshReader::readSkeletonGraph(const AmiraHeader& header)
{
    std::vector<int32_t> sections = {header.sectionNamed("Coordinates"), header.sectionNamed("NeighbourCount"),
                                     header.sectionNamed("Radii"), header.sectionNamed("NeighbourList")};
    fallBackToLayoutNumbers(sections);
    const int32_t coordinatesSection = sections[0];
    const int32_t countsSection = sections[1];
    const int32_t radiiSection = sections[2];
    const int32_t neighboursSection = sections[3];
    if (!declaredDataIsThere(header, coordinatesSection))
        return false;

    std::vector<SkeletonVertex> vertices;
    SectionRange range = section(coordinatesSection);
    SectionRecords coordinates(range, m_input.m_pStart);
    float xyz[3] = {};
    while (coordinates.next(xyz, 3, &FieldScanner::readFloatOrNonFinite)) {
        SkeletonVertex vertex;
        vertex.x = xyz[0];
        vertex.y = xyz[1];
        vertex.z = xyz[2];
        vertices.push_back(vertex);
        std::fill(xyz, xyz + 3, 0.0f);
    }
    if (!sectionWhole(coordinates))
        return false;

    range = section(countsSection);
    SectionRecords counts(range, m_input.m_pStart);
    size_t countLines = 0;
    uint64_t countSum = 0;
    int32_t count = 0;
    for (; counts.next(&count, 1, &FieldScanner::readInt); count = 0) {
        if (countLines < vertices.size()) {
            vertices[countLines].neighbourCount = uint32_t(count);
            countSum += uint32_t(count);
        }
        ++countLines;
    }
    if (!sectionWhole(counts))
        return false;
    if (countLines != vertices.size()) {
        importFailure("Neighbour count and sample points size mismatch");
        return false;
    }

    range = section(radiiSection);
    SectionRecords radii(range, m_input.m_pStart);
    size_t radiusLines = 0;
    float radius = 0.0f;
    for (; radii.next(&radius, 1, &FieldScanner::readFloatOrNonFinite); radius = 0.0f) {
        if (radiusLines < vertices.size())
            vertices[radiusLines].diameter = 2.0f * radius;
        ++radiusLines;
    }
    if (!sectionWhole(radii))
        return false;

    // Each vertex takes as many entries as its count, in vertex order, so the entries
    // lie in the flat list in the order they are read; those beyond the counts are
    // not stored and fail the check below.
    std::vector<uint32_t> neighbours;
    uint64_t entries = 0;
    range = section(neighboursSection);
    SectionRecords neighbourLines(range, m_input.m_pStart);
    int32_t index = -1;
    for (; neighbourLines.next(&index, 1, &FieldScanner::readInt); index = -1) {
        ++entries;
        if (entries > countSum)
            continue;
        if (index < 0 || size_t(index) >= vertices.size()) {
            importFailure(String(StringConcat2{"Neighbour index names no sample point: ", intToString(index)}));
            return false;
        }
        neighbours.push_back(uint32_t(index));
    }
    if (!sectionWhole(neighbourLines))
        return false;
    if (entries != countSum) {
        importFailure("Neighbour count is not consistent with neighbour list!");
        return false;
    }
    uint64_t offset = 0;
    for (SkeletonVertex& vertex : vertices) {
        vertex.firstNeighbour = offset;
        offset += vertex.neighbourCount;
    }

    walkAmiraSkeleton(vertices, neighbours);
    for (size_t k = 0; k < vertices.size(); ++k) {
        if (!vertices[k].visited)
            importWarning(String(StringConcat2{"Sample point has not been added to tree: ",
                                               unsignedToString(uint32_t(k + 1))}));
    }
    return finish();
}

// Every piece is started from its lowest-numbered end (a vertex with one neighbour)
// and walked depth first; each step to an unvisited neighbour adds a branch of two
// samples, which the clean-up joins into longer branches. The walk keeps its own
// stack: a skeleton may be one chain of a million vertices.
void AmiraMeshReader::walkAmiraSkeleton(std::vector<SkeletonVertex>& vertices,
                                        const std::vector<uint32_t>& neighbours)
{
    struct Step {
        uint32_t vertex;
        BranchHandle branch;
        uint64_t next;
    };
    std::vector<Step> stack;
    size_t candidate = 0;
    for (;;) {
        while (candidate < vertices.size() &&
               (vertices[candidate].visited || vertices[candidate].neighbourCount != 1))
            ++candidate;
        if (candidate >= vertices.size())
            return;
        SkeletonVertex& start = vertices[candidate];
        start.visited = true;
        m_builder.addDendriteWithSample(start.x, start.y, start.z, start.diameter);
        stack.push_back({uint32_t(candidate), m_builder.getCurrentBranch(), start.firstNeighbour});
        while (!stack.empty()) {
            Step& step = stack.back();
            const SkeletonVertex& from = vertices[step.vertex];
            if (step.next >= from.firstNeighbour + from.neighbourCount) {
                stack.pop_back();
                continue;
            }
            const uint32_t target = neighbours[size_t(step.next++)];
            SkeletonVertex& to = vertices[target];
            if (to.visited)
                continue;
            to.visited = true;
            m_builder.setCurrentBranch(step.branch);
            BranchHandle child = m_builder.addChildBranch(true);
            m_builder.addBranchSample(to.x, to.y, to.z, to.diameter);
            stack.push_back({target, child, to.firstNeighbour});
        }
    }
}

// ---- Line set ----

bool AmiraMeshReader::readLineSet(const AmiraHeader& header, bool indicesRunAcrossLines)
{
    std::vector<int32_t> sections = {header.sectionNamed("Coordinates"), header.widthSection(),
                                     header.sectionNamed("LineIdx")};
    fallBackToLayoutNumbers(sections);
    const int32_t coordinatesSection = sections[0];
    const int32_t widthSection = sections[1];
    const int32_t linesSection = sections[2];
    if (!declaredDataIsThere(header, coordinatesSection))
        return false;

    std::vector<LineSetVertex> vertices;
    vertices.reserve(10000);
    StringView line;
    SectionRange range = section(coordinatesSection);
    SectionRecords coordinates(range, m_input.m_pStart);
    float xyz[3] = {};
    while (coordinates.next(xyz, 3, &FieldScanner::readFloatOrNonFinite)) {
        LineSetVertex vertex;
        vertex.x = xyz[0];
        vertex.y = xyz[1];
        vertex.z = xyz[2];
        vertices.push_back(vertex);
        std::fill(xyz, xyz + 3, 0.0f);
    }
    if (!sectionWhole(coordinates))
        return false;

    range = section(widthSection);
    SectionRecords widths(range, m_input.m_pStart);
    size_t widthLines = 0;
    float width = 0.0f;
    for (; widths.next(&width, 1, &FieldScanner::readFloatOrNonFinite); width = 0.0f) {
        if (widthLines < vertices.size())
            vertices[widthLines].diameter = 2.0f * width;
        ++widthLines;
    }
    if (!sectionWhole(widths))
        return false;

    range = section(linesSection);
    SectionRecords lineIndices(range, m_input.m_pStart);
    while (lineIndices.nextLine(line)) {
        if (!readAmiraLineSetLine(line, vertices, indicesRunAcrossLines))
            return false;
        if (m_builder.failed())
            return finish();
    }
    m_unendedLines.report("Lines of the line set that end without -1, each read as a whole line of the set");
    for (const auto& waiting : m_waitingLines) {
        importWarning(String(StringConcat3{"Line starts at a vertex that no line ends on; left out: ",
                                           intToString(waiting.first),
                                           waiting.second.size() > 1 ? StringView(" (and more)") : StringView()}));
    }
    return finish();
}

bool AmiraMeshReader::readAmiraLineSetLine(StringView line, const std::vector<LineSetVertex>& vertices,
                                           bool indicesRunAcrossLines)
{
    FieldScanner fields(line);
    int32_t index = 0;
    while (fields.readInt(index)) {
        if (!readLineSetIndex(index, vertices))
            return false;
    }
    // A text line is a line of the set unless its runs of indices go on across lines
    // (one index per line), where only -1 ends one. Written lines end with -1; one that
    // does not may have been cut by a stray CR, so it is said.
    if (!indicesRunAcrossLines) {
        if (m_bInLine)
            m_unendedLines.add(m_unendedLines.any() ? 0 : lineNumberAt(m_input.m_pStart, line.begin()));
        m_bInLine = false;
        m_bLineAttached = false;
    }
    return true;
}

bool AmiraMeshReader::readLineSetIndex(int32_t index, const std::vector<LineSetVertex>& vertices)
{
    if (index == -1) {
        if (m_bInLine)
            endLine();
        m_bInLine = false;
        if (m_bLineAttached)
            attachWaitingLines(m_nPreviousIndex, vertices);
        m_bLineAttached = false;
        return true;
    }
    if (index < 0 || size_t(index) >= vertices.size()) {
        importFailure(String(StringConcat2{"Line index names no vertex: ", intToString(index)}));
        return false;
    }
    if (!m_bInLine) {
        m_bInLine = true;
        m_nPreviousIndex = index;
        m_bLineAttached = startLine(index, vertices);
    } else if (m_bLineAttached) {
        const LineSetVertex& vertex = vertices[size_t(index)];
        m_builder.addBranchSample(vertex.x, vertex.y, vertex.z, vertex.diameter);
        m_nPreviousIndex = index;
    } else {
        m_waitingLine.push_back(index);
    }
    if (index > m_nLargestIndex)
        m_nLargestIndex = index;
    return true;
}

// A line starts a tree at a vertex beyond all seen so far, or else continues from the
// end of an earlier line. One that starts from a vertex no line has ended on yet waits
// until one does; false while it waits.
bool AmiraMeshReader::startLine(int32_t first, const std::vector<LineSetVertex>& vertices)
{
    const LineSetVertex& vertex = vertices[size_t(first)];
    if (first > m_nLargestIndex) {
        m_builder.addDendriteWithSample(vertex.x, vertex.y, vertex.z, vertex.diameter);
        return true;
    }
    BranchHandle parent = m_builder.findBranchById(m_lastSampleKey, first);
    if (parent.isValid()) {
        m_builder.setCurrentBranch(parent);
        m_builder.addChildBranch(true);
        return true;
    }
    m_waitingLine.clear();
    m_waitingLine.push_back(first);
    m_waitingLines[first].emplace_back();
    return false;
}

void AmiraMeshReader::endLine()
{
    if (m_bLineAttached) {
        m_builder.setCurrentBranchId(m_lastSampleKey, m_nPreviousIndex);
        return;
    }
    // The waiting line gets its indices; it was registered empty under its start.
    std::vector<std::vector<int32_t>>& waiting = m_waitingLines[m_waitingLine.front()];
    waiting.back() = m_waitingLine;
}

// Attaches the lines that wait for this vertex, and then those that wait for their
// ends, without recursion.
void AmiraMeshReader::attachWaitingLines(int32_t vertex, const std::vector<LineSetVertex>& vertices)
{
    std::vector<int32_t> ends;
    ends.push_back(vertex);
    while (!ends.empty()) {
        const int32_t end = ends.back();
        ends.pop_back();
        auto found = m_waitingLines.find(end);
        if (found == m_waitingLines.end())
            continue;
        std::vector<std::vector<int32_t>> lines = std::move(found->second);
        m_waitingLines.erase(found);
        BranchHandle parent = m_builder.findBranchById(m_lastSampleKey, end);
        if (!parent.isValid())
            continue;
        for (const std::vector<int32_t>& waiting : lines) {
            if (waiting.empty())
                continue;
            m_builder.setCurrentBranch(parent);
            m_builder.addChildBranch(true);
            for (size_t k = 1; k < waiting.size(); ++k) {
                const LineSetVertex& sample = vertices[size_t(waiting[k])];
                m_builder.addBranchSample(sample.x, sample.y, sample.z, sample.diameter);
            }
            m_builder.setCurrentBranchId(m_lastSampleKey, waiting.back());
            ends.push_back(waiting.back());
        }
    }
}

bool importAmiraMeshFrom(InputMem& input, MorphologyData& model)
{
    AmiraMeshReader reader(input, model);
    return reader.read();
}

} // namespace

bool importAmiraMesh(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    // The reader walks the bytes in place; a stream that fails before its end is not
    // read as if the bytes it gave were the whole file.
    const WholeText whole(input);
    if (!whole.complete()) {
        importFailure("AmiraMesh: the input could not be read.");
        return false;
    }
    InputMem memory(whole.begin(), int32_t(whole.size()), false);
    return importAmiraMeshFrom(memory, model);
}

bool importAmiraMeshFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importAmiraMesh);
}

// ---- Writer --------------------------------------------------------------------

namespace {

// The vertices of the export in writing order (for each tree its root's first sample,
// then each branch's samples after its first, branches in pre-order), each with the
// vertex it hangs from, and the lines of the line set.
struct AmiraGraph {
    SampleVector vertices;
    std::vector<int64_t> parents;
    std::vector<int64_t> lineIndices;
    uint32_t treeCount = 0;

    int64_t addVertex(const Sample& sample, int64_t parent)
    {
        vertices.push_back(sample);
        parents.push_back(parent);
        return int64_t(vertices.size()) - 1;
    }

    // A branch of a single sample owns no vertex: its children hang from where it starts.
    // With repeatForkingRoot, a root of one sample that forks gets a second vertex at its
    // point, from which the children hang: a skeleton graph is read from a vertex of one
    // neighbour, and the root vertex is then the only one of its tree.
    void addTree(const Branch* root, bool repeatForkingRoot)
    {
        ++treeCount;
        std::unordered_map<const Branch*, int64_t> ends;
        const int64_t rootVertex = addVertex(root->m_samples.front(), -1);
        const bool repeatRoot = repeatForkingRoot && root->m_samples.size() == 1 && root->childCount() >= 2;
        forEachBranch(root, [&](const Branch& branch) {
            const int64_t start = &branch == root ? rootVertex : ends[branch.m_pParent];
            int64_t previous = start;
            const bool ownLine = &branch == root || branch.m_samples.size() > 1;
            if (ownLine)
                lineIndices.push_back(start);
            if (&branch == root && repeatRoot) {
                previous = addVertex(branch.m_samples.front(), previous);
                lineIndices.push_back(previous);
            }
            for (size_t i = 1; i < branch.m_samples.size(); ++i) {
                previous = addVertex(branch.m_samples[i], previous);
                lineIndices.push_back(previous);
            }
            if (ownLine)
                lineIndices.push_back(-1);
            ends[&branch] = previous;
        });
    }
};

// The vertices hanging from each vertex, in writing order (the next one along its
// branch, then its children's first ones): those of vertex v are hanging[first[v]]
// up to hanging[first[v + 1]].
struct AmiraNeighbours {
    std::vector<size_t> first;
    std::vector<uint32_t> hanging;

    explicit AmiraNeighbours(const std::vector<int64_t>& parents) : first(parents.size() + 1, 0)
    {
        for (int64_t parent : parents) {
            if (parent >= 0)
                ++first[size_t(parent) + 1];
        }
        for (size_t v = 0; v < parents.size(); ++v)
            first[v + 1] += first[v];
        hanging.resize(first.back());
        std::vector<size_t> filled(first.begin(), first.end() - 1);
        for (size_t v = 0; v < parents.size(); ++v) {
            if (parents[v] >= 0)
                hanging[filled[size_t(parents[v])]++] = uint32_t(v);
        }
    }

    uint32_t hangingCount(size_t vertex) const { return uint32_t(first[vertex + 1] - first[vertex]); }
};

class AmiraMeshWriter {
public:
    AmiraMeshWriter(Output& output, const ExportOptions* options) : m_options(options), m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void line(StringView text) { m_text.line(text); }
    void writeHeader(const char* title);
    void writeAmiraVertexLine(const Sample& sample);
    void writeAmiraBranchCoordinates();
    void writeAmiraBranchRadii();
    void writeAmiraBranchLineIndices();
    void writeAmiraBranchNeighbourCounts(const AmiraNeighbours& neighbours);
    void writeAmiraBranchNeighbours(const AmiraNeighbours& neighbours);
    void writeAmiraLineSet();
    void writeAmiraSkeletonGraph();

    const ExportOptions* m_options;
    TextOutput m_text;
    AmiraGraph m_graph;
};

void AmiraMeshWriter::writeHeader(const char* title)
{
    line(title);
    if (m_options != nullptr && m_options->m_bWriteCreator) {
        String creator(StringConcat5{"# Created by ", m_options->m_sProgramName, " (version ",
                                     m_options->m_sProgramVersion, ")."});
        line(oneLineText(creator));
    }
    if (m_options != nullptr && m_options->m_bWriteComment)
        line(oneLineText(String(StringConcat2{"# ", m_options->m_sComment})));
    line("");
}

void AmiraMeshWriter::writeAmiraVertexLine(const Sample& sample)
{
    line(String(StringConcat5{floatToString(sample.x, 6), " ", floatToString(sample.y, 6), " ",
                              floatToString(sample.z, 6)}));
}

void AmiraMeshWriter::writeAmiraBranchCoordinates()
{
    for (const Sample& sample : m_graph.vertices)
        writeAmiraVertexLine(sample);
}

void AmiraMeshWriter::writeAmiraBranchRadii()
{
    for (const Sample& sample : m_graph.vertices)
        line(floatToString(sample.diameter * 0.5f, 6));
}

// Each line: the vertex it starts from, its own vertices, -1.
void AmiraMeshWriter::writeAmiraBranchLineIndices()
{
    std::string text;
    for (int64_t index : m_graph.lineIndices) {
        if (!text.empty())
            text.push_back(' ');
        text.append(intToString(int32_t(index)).c_str());
        if (index == -1) {
            line(StringView(text.data(), int32_t(text.size())));
            text.clear();
        }
    }
}

void AmiraMeshWriter::writeAmiraBranchNeighbourCounts(const AmiraNeighbours& neighbours)
{
    for (size_t v = 0; v < m_graph.vertices.size(); ++v)
        line(unsignedToString(uint32_t((m_graph.parents[v] >= 0 ? 1u : 0u) + neighbours.hangingCount(v))));
}

// The vertex each hangs from, then those hanging from it.
void AmiraMeshWriter::writeAmiraBranchNeighbours(const AmiraNeighbours& neighbours)
{
    for (size_t v = 0; v < m_graph.vertices.size(); ++v) {
        if (m_graph.parents[v] >= 0)
            line(unsignedToString(uint32_t(m_graph.parents[v])));
        for (size_t k = neighbours.first[v]; k < neighbours.first[v + 1]; ++k)
            line(unsignedToString(neighbours.hanging[k]));
    }
}

void AmiraMeshWriter::writeAmiraLineSet()
{
    const String vertexCount = unsignedToString(uint32_t(m_graph.vertices.size()));
    const String lineCount = unsignedToString(uint32_t(m_graph.lineIndices.size()));
    writeHeader("# AmiraMesh ASCII 1.0");
    line(String(StringConcat2{"define Lines ", lineCount}));
    line(String(StringConcat2{"define Vertices ", vertexCount}));
    line("");
    line("Parameters {");
    line("\tContentType \"HxLineSet\"");
    line("}");
    line("");
    line("Vertices { float[3] Coordinates } = @1");
    line("Vertices { float Data } = @2");
    line("Lines { int LineIdx } = @3");
    line("");
    line(String(StringConcat3{"@1 #  ", vertexCount, " xyz coordinates"}));
    writeAmiraBranchCoordinates();
    line("");
    line(String(StringConcat3{"@2 #  ", vertexCount, " width values"}));
    writeAmiraBranchRadii();
    line("");
    line(String(StringConcat3{"@3 #  ", lineCount, " line segements"}));
    writeAmiraBranchLineIndices();
}

void AmiraMeshWriter::writeAmiraSkeletonGraph()
{
    const size_t vertexCount = m_graph.vertices.size();
    const AmiraNeighbours neighbours(m_graph.parents);
    uint64_t edgeCount = 0;
    for (size_t v = 0; v < vertexCount; ++v)
        edgeCount += (m_graph.parents[v] >= 0 ? 1u : 0u) + neighbours.hangingCount(v);

    writeHeader("# AmiraMesh 3D ASCII 2.0");
    line(String(StringConcat2{"nVertices ", unsignedToString(uint32_t(vertexCount))}));
    line(String(StringConcat2{"nEdges ", unsignedToString(uint32_t(edgeCount))}));
    line("define Origins 0");
    line("define vertexTypeList 0");
    line("");
    static const char* const parameters[] = {
        "Parameters {",   "    Materials {",   "    }",
        "    Fitting {",  "    CVFact 0.001,", "    CRFact 0.001,",
        "    OVFact 0.001,", "    ORFact 0.001,", "    IVFact 0.5,",
        "    IRFact 0.5,", "    StepSize 0.3",  "    }",
        "    ContentType \"SkeletonGraph\"", "}",
    };
    for (const char* text : parameters)
        line(text);
    line("");
    static const char* const declarations[] = {
        "Vertices { float[3] Coordinates } @1", "Vertices { int NeighbourCount } @2",
        "Vertices { float Radii } @3",          "EdgeData { int NeighbourList } @4",
        "Origins { int Origins } @5",           "Vertices { int vertexTypeCounter } @6",
        "vertexTypeList { int vertexTypeList } @7",
    };
    for (const char* text : declarations)
        line(text);
    line("");
    line("# Data section follows");
    line("@1");
    writeAmiraBranchCoordinates();
    line("");
    line("@2");
    writeAmiraBranchNeighbourCounts(neighbours);
    line("");
    line("@3");
    writeAmiraBranchRadii();
    line("");
    line("@4");
    writeAmiraBranchNeighbours(neighbours);
    line("");
    line("@6");
    for (size_t v = 0; v < vertexCount; ++v)
        line("0");
}

bool AmiraMeshWriter::write(const MorphologyData& model)
{
    const bool skeletonGraph = m_options != nullptr && m_options->m_nStyle == StyleSkeletonGraph;
    bool skippedTree = false;
    auto addTrees = [&](const TreeList& trees) {
        for (const Tree& tree : trees) {
            if (tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty())
                skippedTree = true;
            else
                m_graph.addTree(tree.m_pRoot, skeletonGraph);
        }
    };
    addTrees(model.m_dendrites);
    addTrees(model.m_axons);
    // The somas, markers and spines left out and the axons written as dendrites are
    // reported with the other losses, after the writer.
    if (skippedTree)
        exportWarning("AmiraMesh: a tree whose root has no samples is not written.");

    if (skeletonGraph)
        writeAmiraSkeletonGraph();
    else
        writeAmiraLineSet();
    return m_text.finish();
}

} // namespace

bool exportAmiraMesh(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    AmiraMeshWriter writer(output, options);
    return writer.write(model);
}

} // namespace quillmere
