// The SWC content test, reader and writer, in that order. The reader builds the neuron
// through MorphologyBuilder (core/builder/MorphologyBuilder.h) and commits it once.

#include "formats/SWC.h"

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
#include "core/text/OneLine.h"
#include "core/text/String.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmere {

namespace {

// Comment ("#"), ignored ("*") and blank lines carry no sample.
bool isSkippedLine(StringView line)
{
    if (line.isEmpty())
        return true;
    if (line[0] == '#' || line[0] == '*')
        return true;
    return line.trim().isEmpty();
}

// The seven fields of a data line; false unless all seven parse.
struct SampleLine {
    int32_t number = 0;
    int32_t type = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float radius = 0.0f;
    int32_t parent = 0;

    // Number, type and parent are whole numbers in any notation: some tools write
    // every field with an exponent ("1.0000000e+000").
    bool parse(StringView text)
    {
        FieldScanner fields(text);
        fields.readWholeNumber(number);
        fields.readWholeNumber(type);
        fields.readFloatOrNonFinite(x);
        fields.readFloatOrNonFinite(y);
        fields.readFloatOrNonFinite(z);
        fields.readFloatOrNonFinite(radius);
        fields.readWholeNumber(parent);
        return !fields.failed();
    }

    // After parse failed: whether the seven fields are numbers, one of the whole ones
    // with a fraction ("2.5" as a parent).
    static bool hasFractionalWholeField(StringView text)
    {
        FieldScanner fields(text);
        float value = 0.0f;
        for (int32_t field = 0; field < 7; ++field)
            fields.readFloat(value);
        return !fields.failed();
    }
};

// The common line, read in one pass with no copy: seven fields of plain integers and
// decimal reals separated by blanks, then the line's end. Anything else (comments,
// commas, exponents in integer fields, huge values, extra fields) answers null and the
// line takes the general road, which reads the same values wherever both apply.
const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    return p;
}

const char* readPlainInteger(const char* p, const char* end, int32_t& value)
{
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    const char* start = p;
    uint32_t magnitude = 0;
    while (p < end && uint32_t(*p - '0') < 10u) {
        magnitude = magnitude * 10u + uint32_t(*p - '0');
        ++p;
    }
    // Nine digits cannot overflow; longer runs are left to the clamping reader.
    if (p == start || p - start > 9)
        return nullptr;
    value = negative ? -int32_t(magnitude) : int32_t(magnitude);
    return p;
}

// Four calls a line on the import's hot path: kept inline, which is worth a few
// percent of a large import.
__attribute__((always_inline)) inline const char* readPlainReal(const char* p, const char* end, float& value)
{
    const bool negative = p < end && *p == '-';
    float magnitude = 0.0f;
    if (const char* next = parseShortDecimal(negative ? p + 1 : p, end, magnitude)) {
        value = negative ? -magnitude : magnitude;
        return next;
    }
    return parseFloat(p, end, value);
}

// After a field: at least one blank, then the next field.
const char* nextField(const char* p, const char* end)
{
    if (p >= end || (*p != ' ' && *p != '\t'))
        return nullptr;
    return skipBlanks(p, end);
}

// Commas between the fields of a line ("1, 3, 0.5, ..." or "1,3,0.5,...") read as
// blanks. In a line whose seven fields blanks already part, a comma between two digits
// is a decimal comma ("308,4038") and stays for the number reader, which reads it so and
// says so; every other comma still parts fields.
StringView withoutSeparatingCommas(StringView line, std::string& storage)
{
    int32_t blankFields = 0;
    bool inField = false;
    for (char c : line) {
        const bool blank = c == ' ' || c == '\t';
        blankFields += !blank && !inField ? 1 : 0;
        inField = !blank;
    }
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    storage.clear();
    bool changed = false;
    for (int32_t index = 0; index < line.length(); ++index) {
        const char c = line[index];
        const bool decimalComma = c == ',' && blankFields >= 7 && index > 0 && index + 1 < line.length() &&
                                  isDigit(line[index - 1]) && isDigit(line[index + 1]);
        changed = changed || (c == ',' && !decimalComma);
        storage.push_back(c == ',' && !decimalComma ? ' ' : c);
    }
    // Read in place when no comma parts fields, so that a remark on a number finds its line.
    return changed ? StringView(storage.data(), int32_t(storage.size())) : line;
}

const char* readPlainSampleLine(const char* p, const char* end, SampleLine& sample)
{
    p = skipBlanks(p, end);
    if (!(p = readPlainInteger(p, end, sample.number)) || !(p = nextField(p, end)) ||
        !(p = readPlainInteger(p, end, sample.type)) || !(p = nextField(p, end)) ||
        !(p = readPlainReal(p, end, sample.x)) || !(p = nextField(p, end)) ||
        !(p = readPlainReal(p, end, sample.y)) || !(p = nextField(p, end)) ||
        !(p = readPlainReal(p, end, sample.z)) || !(p = nextField(p, end)) ||
        !(p = readPlainReal(p, end, sample.radius)) || !(p = nextField(p, end)) ||
        !(p = readPlainInteger(p, end, sample.parent)))
        return nullptr;
    p = skipBlanks(p, end);
    if (p == end)
        return p;
    if (*p == '\n' || *p == '\0')
        return p + 1;
    if (*p == '\r')
        return p + 1 < end && p[1] == '\n' ? p + 2 : p + 1;
    return nullptr;
}

// ---- Content test --------------------------------------------------------------

// Checks up to four data lines: the first numbered 0 or 1 with parent -1, each later
// one numbered one more than the one before.
class SWCContentTest {
public:
    // 1: accepted so far, wants more; 0: rejected; 3: accepted.
    int32_t checkLine(StringView line)
    {
        if (isSkippedLine(line))
            return 1;
        SampleLine sample;
        if (!sample.parse(line)) {
            // A later line of seven fields, one of them no number ("nan" or "1O" as a
            // parent), is the reader's to report with its line number.
            if (countNumberFields(line) != 7 || (m_nDataLines == 0 && !isRootWithUnreadNumber(line)))
                return 0;
            m_bFirstNumberUnknown = m_bFirstNumberUnknown || m_nDataLines == 0;
            ++m_nDataLines;
            return m_nDataLines >= 4 ? 3 : 1;
        }
        if (m_nDataLines == 0) {
            if ((sample.number != 0 && sample.number != 1) || sample.parent != -1)
                return 0;
            m_nFirstNumber = sample.number;
        } else if (m_bFirstNumberUnknown) {
            m_bFirstNumberUnknown = false;
            m_nFirstNumber = sample.number - m_nDataLines;
        } else if (sample.number != m_nFirstNumber + m_nDataLines) {
            return 0;
        }
        ++m_nDataLines;
        return m_nDataLines >= 4 ? 3 : 1;
    }

    bool sawDataLine() const { return m_nDataLines > 0; }

    // A first line of seven numbers whose id, type or parent is no number ("nan") and
    // whose parent is -1 or no number: the root of an SWC file, whose reader says which
    // line it cannot read.
    static bool isRootWithUnreadNumber(StringView line)
    {
        if (countNumberFields(line) != 7)
            return false;
        FieldScanner fields(line);
        StringView field;
        for (int32_t index = 0; index < 7; ++index) {
            fields.readToken(field);
            int32_t whole = 0;
            float value = 0.0f;
            const bool isWhole = readWholeNumberField(field, whole);
            const bool noNumber = parseFloatOrNonFinite(field.begin(), field.end(), value) == field.end() &&
                                  !std::isfinite(value);
            // Id and type: whole, or no number; a fraction there is no SWC.
            if (index < 2 && !isWhole && !noNumber)
                return false;
            if (index == 6)
                return (isWhole && whole == -1) || noNumber;
        }
        return false;
    }

private:
    int32_t m_nDataLines = 0;
    int32_t m_nFirstNumber = 0;
    bool m_bFirstNumberUnknown = false;
};

} // namespace

int32_t validateSWC(Input& input, const ValidationOptions* /*options*/)
{
    SWCContentTest test;
    ContentWindow window(input);
    StringView line;
    int32_t answer = 1;
    while (answer == 1 && window.nextLine(line))
        answer = test.checkLine(line);
    // Comments and blank lines alone are no neuron.
    return answer == 3 || (answer == 1 && test.sawDataLine()) ? 3 : 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

enum class SWCDialect { None, Standard, CNIC, Gulyas };

const char* const shortLineWarning =
    "Terminating early due to short non-whitespace line - not long enough to contain all data for a sample point.";
const char* const unreadableLineWarning =
    "Terminating early due to a line without all seven fields of a sample point: line ";
const char* const fractionalFieldWarning =
    "Skipping a sample whose number, type or parent is not a whole number: ";
const char* const notStandardWarning = "Not pure Standard SWC: resetting import, and making less assumptions";
const char* const notCNICWarning = "Not pure CNIC SWC: resetting import, and making less assumptions";
const char* const incompatibleWarning = "Unexpected connectivity between incompatible structure: will try to continue.";
const char* const branchingRootWarning = "Found what is probably a branching root point: treating as separate trees.";

bool isSomaType(int32_t type)
{
    return type == 1 || type == 10 || type == -1;
}

bool isNeuriteType(int32_t type)
{
    return type == 2 || type == 3 || type == 4;
}

// What the latest sample of each file number became: a soma sample, or the branch
// sample with a given reader number. Files may use a number again (a soma outline
// numbered 1 to 5, then a dendrite from 4 on); a parent is the latest sample with its
// number before the line. Dense numbers, the common case, live in a vector; numbers
// far beyond the samples read so far go to a map, so no file number sizes memory.
class SampleNumberTable {
public:
    static constexpr int32_t absent = INT32_MIN;
    // A soma sample whose place in the soma is not kept (a Gulyas soma of its own).
    static constexpr int32_t soma = -1;
    // The soma sample at the index of the first soma: -2, -3, ...
    static int32_t somaSample(uint32_t index) { return -2 - int32_t(index); }
    static bool isSoma(int32_t code) { return code < 0 && code != absent; }
    // The index of a soma sample in the first soma; -1 where it is not kept.
    static int32_t somaIndex(int32_t code) { return code <= -2 && code != absent ? -2 - code : -1; }

    int32_t find(int32_t number) const
    {
        if (number >= 0 && size_t(number) < m_dense.size()) {
            const int32_t code = m_dense[size_t(number)];
            if (code != absent || m_sparse.empty())
                return code;
        }
        auto entry = m_sparse.find(number);
        return entry == m_sparse.end() ? absent : entry->second;
    }

    // Whether recording the number would take the dense table past its room.
    bool outgrowsRoom(int32_t number) const
    {
        return number >= 0 && size_t(number) >= m_dense.capacity() &&
               size_t(number) < m_dense.size() + denseSlack + 2 * (m_nRecorded + 1);
    }
    // Room for numbers below the count, never written until used.
    void reserve(size_t count) { m_dense.reserve(count); }

    // Records the number; false when it was recorded before.
    bool set(int32_t number, int32_t code)
    {
        ++m_nRecorded;
        if (number >= 0 && size_t(number) < m_dense.size() + denseSlack + 2 * m_nRecorded) {
            if (size_t(number) >= m_dense.size()) {
                // Within the room reserved the table grows a page at a time, so that no
                // slot is written long before a number needs it; beyond it, by doubling.
                size_t size = size_t(number) < m_dense.capacity()
                                  ? std::min(m_dense.capacity(), std::max(size_t(number) + 1, m_dense.size() + 1024))
                                  : std::max(size_t(number) + 1, m_dense.size() * 2);
                m_dense.resize(std::min(size, size_t(number) + denseSlack + 2 * m_nRecorded), absent);
            }
            int32_t& slot = m_dense[size_t(number)];
            bool fresh = slot == absent;
            if (fresh && !m_sparse.empty() && m_sparse.count(number) != 0) {
                fresh = false;
                m_sparse.erase(number);
            }
            slot = code;
            return fresh;
        }
        auto inserted = m_sparse.insert_or_assign(number, code);
        return inserted.second;
    }

    void clear()
    {
        m_dense.clear();
        m_sparse.clear();
        m_nRecorded = 0;
    }

private:
    static constexpr size_t denseSlack = 4096;
    std::vector<int32_t, LargeArrayAllocator<int32_t>> m_dense;
    std::unordered_map<int32_t, int32_t> m_sparse;
    size_t m_nRecorded = 0;
};

class SWCReader {
public:
    SWCReader(MorphologyData& model, const ImportOptions* options)
        : m_model(model), m_builder(model), m_initialDialect(dialectOfStyle(options))
    {
    }

    bool read(const char* begin, const char* end);

private:
    bool addSample(const SampleLine& sample);

    static SWCDialect dialectOfStyle(const ImportOptions* options)
    {
        if (options == nullptr)
            return SWCDialect::None;
        switch (options->m_nStyle) {
        case 11:
            return SWCDialect::Standard;
        case 12:
            return SWCDialect::CNIC;
        case 13:
            return SWCDialect::Gulyas;
        default:
            return SWCDialect::None;
        }
    }

    void startOver()
    {
        reportLaterParents();
        m_previousType = 1;
        m_numbers.clear();
        m_reusedNumbers.clear();
        m_nBranchSamples = 0;
        m_bHasLastBranchSample = false;
        m_nLastBranchSample = 0;
        m_rootStarts.clear();
        m_recordTypes.clear();
        m_somaParents.clear();
        m_rootHangs.clear();
    }

    // Notes what the file number now stands for, and says once per number when a
    // file uses it again.
    void recordNumber(int32_t number, int32_t code)
    {
        if (m_numbers.outgrowsRoom(number))
            m_numbers.reserve(roomAhead(size_t(number) + 1));
        if (!m_numbers.set(number, code) && m_reusedNumbers.insert(number).second)
            importWarning(String(StringConcat3{"Sample number ", StringView(intToString(number)),
                                               " is used again: a parent with this number means the latest "
                                               "sample that had it"}));
    }

    // A type outside the dialect sends the reading back to the first line without one.
    bool typeBreaksDialect(int32_t type) const
    {
        if (m_dialect == SWCDialect::Standard)
            return type < 0 || type > 4;
        if (m_dialect == SWCDialect::CNIC)
            return type < 0 || type > 6;
        return false;
    }

    // Branch samples are numbered by the reader in the order they are added (their
    // "own number"), so that numbers a file uses twice never meet in the id index.
    void addTreeFor(int32_t type);
    void startTree(const SampleLine& sample, int32_t ownNumber);
    // Notes the soma sample the tree just started hangs from (an index of the first soma).
    void hangCurrentTree(int32_t type, int32_t somaSample);
    void attachToParent(const SampleLine& sample, int32_t parentCode, int32_t ownNumber);
    bool attachToRootStart(const SampleLine& sample, int32_t parentNumber, int32_t ownNumber);
    void startSeparateTree(const SampleLine& sample, int32_t ownNumber, bool warn);
    void reportLaterParents();
    // Own numbers only grow, so the list stays sorted by appending.
    void noteRootStart(int32_t number, int32_t record)
    {
        if (record < 0)
            return;
        if (m_rootStarts.size() == m_rootStarts.capacity())
            m_rootStarts.reserve(roomAhead(m_rootStarts.size() + 1));
        m_rootStarts.push_back({number, uint32_t(record)});
    }
    // The room a table that needs `size` entries now is likely to need at the end of
    // the text, at the rate the text read so far needed them, once it is large enough
    // for that rate to mean something; at least half as much again as it holds. A table
    // then takes its room once instead of doubling and leaving a copy behind at each
    // step (a file of many small trees has a record, a root start and two numbers a
    // tree), and an ordinary file's small tables take no room they will not use. The
    // guess is held to two entries for each 14 bytes still to read (the shortest sample
    // line), so that a file dense with trees at its start and empty after them reserves
    // no more than its size allows; a table that outgrows its room doubles as before.
    size_t roomAhead(size_t size) const
    {
        const size_t atLeast = size + size / 2;
        if (size < 1024)
            return atLeast;
        const double read = double(m_pLineEnd - m_pTextBegin) + 1.0;
        const double whole = double(m_pTextEnd - m_pTextBegin) + 1.0;
        const double bound = double(size) + double(m_pTextEnd - m_pLineEnd) / 7.0 + 16.0;
        return std::max(atLeast, size_t(std::min(double(size) * (whole / read) * 1.0625, bound)));
    }
    // Each branch records the file number of its first own sample (the one after its
    // starting copy of the parent's end) as its "samplenum" id, through which the builder
    // finds the branch holding a parent; the type it was created with is kept here.
    // Answers the branch's record, -1 when there is no current branch.
    int32_t setIds(int32_t sampleNumber, int32_t type)
    {
        const size_t recordsBefore = m_builder.m_branchIds.size();
        if (recordsBefore == m_builder.m_branchIds.capacity())
            m_builder.reserveBranchIds(roomAhead(recordsBefore + 1));
        m_builder.setCurrentBranchId(m_sampleNumberKey, sampleNumber);
        // A new record is the table's last; a branch given its id again keeps its own.
        const int32_t record = m_builder.m_branchIds.size() > recordsBefore
                                   ? int32_t(recordsBefore)
                                   : m_builder.branchIdRecord(m_builder.getCurrentBranch(), m_sampleNumberKey);
        if (record < 0)
            return record;
        if (size_t(record) >= m_recordTypes.capacity())
            m_recordTypes.reserve(roomAhead(size_t(record) + 1));
        if (size_t(record) >= m_recordTypes.size())
            m_recordTypes.resize(size_t(record) + 1, 0);
        m_recordTypes[size_t(record)] = type;
        return record;
    }

    struct BranchRecord {
        int32_t firstNumber;
        int32_t type;
    };
    // The root is the branch of the builder's id record (8 bytes a tree where a handle
    // took 16 more).
    struct RootStart {
        int32_t number;
        uint32_t record;
    };

    // The branch (the null handle when none) and what the reader recorded for it.
    BranchHandle findBranchBySampleNumber(int32_t number, BranchRecord& record);

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    const SWCDialect m_initialDialect;
    SWCDialect m_dialect = SWCDialect::None;
    int32_t m_previousType = 1;
    SampleNumberTable m_numbers;
    std::unordered_set<int32_t> m_reusedNumbers;
    int32_t m_nBranchSamples = 0;
    // The own number of the sample last added to a branch; a sample continues the
    // current branch only when this is its parent.
    bool m_bHasLastBranchSample = false;
    int32_t m_nLastBranchSample = 0;
    // Roots by the own number of their first sample, which is the root's own sample
    // and so lies outside the numbers the root's "samplenum" id covers; in the order of
    // those numbers. A flat list, since a file of many small trees has a root a line or two.
    std::vector<RootStart, LargeArrayAllocator<RootStart>> m_rootStarts;
    // The type each branch was created with, by the position of its "samplenum" record
    // in the builder's id table (the record holds the branch and its first own number).
    std::vector<int32_t, LargeArrayAllocator<int32_t>> m_recordTypes;
    const NameHash m_sampleNumberKey = nameHash("samplenum");
    // The text, and the end of the line being read.
    const char* m_pTextBegin = nullptr;
    const char* m_pTextEnd = nullptr;
    const char* m_pLineEnd = nullptr;
    std::string m_withoutCommas;
    // Samples that named a parent not read before them, each of which started a tree:
    // whether the parent comes later is known only at the end.
    struct UnreadParent {
        int32_t number;
        int32_t parent;
    };
    std::vector<UnreadParent> m_unreadParents;
    // For each sample of the first soma, the index of the soma sample it names as its
    // parent (-1 for none): a soma may branch.
    std::vector<int32_t> m_somaParents;
    // The soma sample each root that hangs from one hangs from, by the own number of the
    // root's first sample: a tree that forks there hangs from it too.
    std::unordered_map<int32_t, int32_t> m_rootHangs;
};

bool SWCReader::read(const char* begin, const char* end)
{
    m_dialect = m_initialDialect;
    startOver();
    m_pTextBegin = begin;
    m_pTextEnd = end;
    static const StringView segmentTypeTag("# SEGMENT_TYPE");

    const char* position = begin;
    while (position < end) {
        SampleLine sample;
        if (const char* next = readPlainSampleLine(position, end, sample)) {
            position = next;
        } else {
            // Comments, commas, other notations and odd lines take the general road.
            LineScanner lines(position, end);
            StringView line;
            lines.nextLine(line);
            position = lines.position();
            if (!line.isEmpty() && line[0] == '#' && line.startsWith(segmentTypeTag))
                m_dialect = SWCDialect::Gulyas;
            if (isSkippedLine(line))
                continue;
            if (line.length() < 10) {
                importWarning(shortLineWarning);
                break;
            }
            StringView fieldsText = line;
            if (std::memchr(line.data(), ',', size_t(line.length())) != nullptr) {
                fieldsText = withoutSeparatingCommas(line, m_withoutCommas);
            }
            if (!sample.parse(fieldsText)) {
                if (SampleLine::hasFractionalWholeField(fieldsText)) {
                    importWarning(String(StringConcat2{fractionalFieldWarning, line.trim()}));
                    continue;
                }
                importWarning(String(StringConcat4{unreadableLineWarning,
                                                   intToString(lineNumberAt(begin, line.begin())), ": ",
                                                   line.trim()}));
                break;
            }
        }

        if (typeBreaksDialect(sample.type)) {
            importWarning(m_dialect == SWCDialect::Standard ? notStandardWarning : notCNICWarning);
            m_dialect = SWCDialect::None;
            m_builder.reset();
            startOver();
            position = begin;
            continue;
        }
        m_pLineEnd = position;
        if (!addSample(sample))
            return false;
    }

    reportLaterParents();
    m_builder.commit();
    if (!m_model.m_somas.empty() && m_somaParents.size() >= 2 &&
        m_somaParents.size() == m_model.m_somas.front().m_samples.size())
        m_model.m_somas.front().m_parents = std::move(m_somaParents);
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

// A sample whose parent comes later starts a tree of its own, since the file is read in
// order: one warning names the first such sample and counts the others. A parent that
// never comes (or a sample that names itself) keeps the branching-root warning, one per
// sample.
void SWCReader::reportLaterParents()
{
    size_t later = 0;
    const UnreadParent* first = nullptr;
    for (const UnreadParent& entry : m_unreadParents) {
        if (entry.parent == entry.number || m_numbers.find(entry.parent) == SampleNumberTable::absent) {
            importWarning(branchingRootWarning);
            continue;
        }
        if (first == nullptr)
            first = &entry;
        ++later;
    }
    if (first != nullptr) {
        const std::string number = std::to_string(first->number);
        std::string text = "Sample " + number + " names sample " + std::to_string(first->parent) +
                           " as its parent, which comes later in the file: sample " + number +
                           " starts a tree of its own";
        if (later == 2)
            text += ", and so does 1 more sample whose parent comes later";
        else if (later > 2)
            text += ", and so do " + std::to_string(later - 1) + " more samples whose parents come later";
        text += ".";
        importWarning(StringView(text.c_str()));
    }
    m_unreadParents.clear();
}

bool SWCReader::addSample(const SampleLine& sample)
{
    const float diameter = 2.0f * sample.radius;

    if (m_dialect == SWCDialect::Gulyas && sample.parent == -1) {
        m_builder.addPointSoma(sample.x, sample.y, sample.z, diameter);
        recordNumber(sample.number, SampleNumberTable::soma);
        return true;
    }
    const int32_t parentCode = sample.parent == -1 ? SampleNumberTable::absent : m_numbers.find(sample.parent);
    if (isSomaType(sample.type)) {
        const bool firstSoma = m_builder.somaCount() <= 1 && m_dialect != SWCDialect::Gulyas;
        if (m_builder.somaCount() > 0)
            m_builder.addSomaSample(sample.x, sample.y, sample.z, diameter);
        else
            m_builder.addPointSoma(sample.x, sample.y, sample.z, diameter);
        if (!firstSoma) {
            recordNumber(sample.number, SampleNumberTable::soma);
            return true;
        }
        const int32_t index = int32_t(m_somaParents.size());
        m_somaParents.push_back(SampleNumberTable::somaIndex(parentCode));
        recordNumber(sample.number, SampleNumberTable::somaSample(uint32_t(index)));
        return true;
    }

    const int32_t ownNumber = m_nBranchSamples;
    if (sample.parent == -1 || SampleNumberTable::isSoma(parentCode)) {
        startTree(sample, ownNumber);
        const int32_t hang = SampleNumberTable::somaIndex(parentCode);
        hangCurrentTree(sample.type, hang);
        if (hang >= 0)
            m_rootHangs[ownNumber] = hang;
    } else if (!(m_bHasLastBranchSample && m_nLastBranchSample == parentCode &&
                 int64_t(sample.number) == int64_t(sample.parent) + 1)) {
        attachToParent(sample, parentCode, ownNumber);
    }

    m_builder.addBranchSample(sample.x, sample.y, sample.z, diameter);
    m_previousType = sample.type;
    m_bHasLastBranchSample = true;
    m_nLastBranchSample = ownNumber;
    ++m_nBranchSamples;
    recordNumber(sample.number, ownNumber);
    if (m_builder.reportFailure())
        return false;
    return true;
}

// Gulyas files hold apical trees only; elsewhere type 2 is an axon and type 4 an
// apical dendrite.
void SWCReader::addTreeFor(int32_t type)
{
    if (m_dialect == SWCDialect::Gulyas) {
        m_builder.addDendrite();
        m_builder.markCurrentDendriteApical();
    } else if (type == 2) {
        m_builder.addAxon();
    } else {
        m_builder.addDendrite();
        if (type == 4)
            m_builder.markCurrentDendriteApical();
    }
}

void SWCReader::hangCurrentTree(int32_t type, int32_t somaSample)
{
    if (somaSample < 0 || m_dialect == SWCDialect::Gulyas)
        return;
    const TreeList::iterator tree = type == 2 ? m_builder.m_currentAxon : m_builder.m_currentDendrite;
    tree->m_nSomaSample = somaSample;
}

void SWCReader::startTree(const SampleLine& sample, int32_t ownNumber)
{
    addTreeFor(sample.type);
    noteRootStart(ownNumber, setIds(ownNumber + 1, sample.type));
}

void SWCReader::attachToParent(const SampleLine& sample, int32_t parentCode, int32_t ownNumber)
{
    if (parentCode == SampleNumberTable::absent) {
        m_unreadParents.push_back({sample.number, sample.parent});
        startSeparateTree(sample, ownNumber, false);
        return;
    }
    const int32_t parentNumber = parentCode;
    BranchRecord record{};
    const BranchHandle found = findBranchBySampleNumber(parentNumber, record);
    if (!found.isValid()) {
        if (!attachToRootStart(sample, parentNumber, ownNumber))
            startSeparateTree(sample, ownNumber, true);
        return;
    }
    const int32_t foundType = record.type;
    const bool fits = m_dialect == SWCDialect::Gulyas || sample.type == foundType ||
                      (isSomaType(foundType) && isNeuriteType(sample.type)) ||
                      (isNeuriteType(foundType) && isNeuriteType(sample.type));
    if (!fits)
        importWarning(incompatibleWarning);

    BranchHandle branch = m_builder.setCurrentBranch(found);
    const int64_t firstNumber = record.firstNumber;
    const int64_t count = int64_t(branch.sampleCount());
    if (int64_t(parentNumber) < firstNumber + count - 2) {
        // The parent is inside the branch: split it there so the parent ends a branch.
        m_builder.splitCurrentBranch(uint32_t(int64_t(parentNumber) - firstNumber + 1));
        setIds(parentNumber + 1, foundType);
        m_builder.setCurrentBranch(branch);
    }
    m_builder.addChildBranch(true);
    setIds(ownNumber, sample.type);
}

// The branch whose own samples include the number (the builder's sample-number rule),
// with what the reader recorded for it.
BranchHandle SWCReader::findBranchBySampleNumber(int32_t number, BranchRecord& record)
{
    const int32_t found = m_builder.findRecordBySampleNumber(m_sampleNumberKey, uint32_t(number));
    if (found < 0 || size_t(found) >= m_recordTypes.size())
        return BranchHandle();
    const BranchId& id = m_builder.m_branchIds[size_t(found)];
    record = {id.value, m_recordTypes[size_t(found)]};
    return BranchHandle(id.branch, &m_builder);
}

// A sample whose parent is the first sample of a root. While that root holds only
// this sample the new one continues it (through a child that the clean-up merges);
// otherwise the root's start is a branching root point, and the sample starts a tree
// of its own from a copy of that start, so its geometry stays where the file puts it.
bool SWCReader::attachToRootStart(const SampleLine& sample, int32_t parentNumber, int32_t ownNumber)
{
    auto entry = std::lower_bound(m_rootStarts.begin(), m_rootStarts.end(), parentNumber,
                                  [](const RootStart& start, int32_t number) { return start.number < number; });
    if (entry == m_rootStarts.end() || entry->number != parentNumber)
        return false;
    BranchHandle root(m_builder.m_branchIds[entry->record].branch, &m_builder);
    if (!root.isValid() || root.sampleCount() == 0)
        return false;
    if (root.sampleCount() == 1 && !root.firstChild().isValid()) {
        m_builder.setCurrentBranch(root);
        m_builder.addChildBranch(true);
        setIds(ownNumber, sample.type);
        return true;
    }
    importWarning(branchingRootWarning);
    const Sample start = root.sample(0);
    addTreeFor(sample.type);
    m_builder.addBranchSample(start.x, start.y, start.z, start.diameter);
    setIds(ownNumber, sample.type);
    if (auto hang = m_rootHangs.find(parentNumber); hang != m_rootHangs.end())
        hangCurrentTree(sample.type, hang->second);
    return true;
}

void SWCReader::startSeparateTree(const SampleLine& sample, int32_t ownNumber, bool warn)
{
    if (warn)
        importWarning(branchingRootWarning);
    if (m_dialect == SWCDialect::Gulyas) {
        m_builder.addDendrite();
        noteRootStart(ownNumber, setIds(ownNumber + 1, sample.type));
        return;
    }
    // The new tree starts where the tree of the previous sample's kind started.
    bool haveStart = false;
    Sample start;
    const bool previousWasAxon = m_previousType == 2;
    const bool wantAxonStart = sample.type == 2 ? previousWasAxon : !(m_previousType == sample.type);
    if (wantAxonStart && m_builder.axonCount() > 0) {
        BranchHandle root = m_builder.getCurrentAxon().root();
        if (root.isValid() && root.sampleCount() > 0) {
            start = root.sample(0);
            haveStart = true;
        }
    } else if (!wantAxonStart && m_builder.dendriteCount() > 0) {
        BranchHandle root = m_builder.getCurrentDendrite().root();
        if (root.isValid() && root.sampleCount() > 0) {
            start = root.sample(0);
            haveStart = true;
        }
    }
    if (sample.type == 2)
        m_builder.addAxon();
    else
        m_builder.addDendrite();
    if (haveStart)
        m_builder.addBranchSample(start.x, start.y, start.z, start.diameter);
    // The branch's own numbers start after its starting copy; a root that starts
    // empty owns only the samples after this one, as any other root does.
    const int32_t record = setIds(haveStart ? ownNumber : ownNumber + 1, sample.type);
    if (!haveStart)
        noteRootStart(ownNumber, record);
}

} // namespace

bool importSWC(Input& input, MorphologyData& model, const ImportOptions* options)
{
    SWCReader reader(model, options);
    const WholeText bytes(input);
    return reader.read(bytes.begin(), bytes.end());
}

bool importSWCFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importSWC);
}

// ---- Writer --------------------------------------------------------------------

namespace {

class SWCWriter {
public:
    SWCWriter(Output& output, const ExportOptions* options) : m_options(options), m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void writeSampleLine(int32_t number, int32_t type, const Sample& sample, int32_t parent);
    void writeSoma(const Soma& source);
    // The number of the soma line the tree hangs from; -1 without a soma.
    int32_t somaParentOf(const Tree& tree) const;
    void writeTree(const Tree& tree, int32_t type, int32_t somaParent);
    void reportWaysDrawn(const MorphologyData& source, const MorphologyData& hung);

    // A tree's first sample as written, by where it hangs: a later tree of the same kind
    // that starts there is a fork at that sample, and hangs from its line.
    struct TreeStart {
        Sample sample;
        int32_t type;
        int32_t parent;
        int32_t number;
    };
    const TreeStart* earlierStart(const Sample& first, int32_t type, int32_t parent) const;

    const ExportOptions* m_options;
    TextOutput m_text;
    int32_t m_nNextNumber = 1;
    // The soma's lines: the soma's own samples (with their file's links), or the
    // samples it is written as.
    int32_t m_nSomaLines = 0;
    bool m_bSomaAsItStands = false;
    int32_t m_nDefaultSomaParent = -1;
    std::unordered_map<uint64_t, std::vector<TreeStart>> m_treeStarts;
};

void SWCWriter::writeSampleLine(int32_t number, int32_t type, const Sample& sample, int32_t parent)
{
    char* p = m_text.room(8 * maxNumberTextLength);
    *p++ = ' ';
    p = writeInt(p, number);
    *p++ = ' ';
    p = writeInt(p, type);
    const float values[4] = {sample.x, sample.y, sample.z, sample.diameter / 2.0f};
    for (float value : values) {
        *p++ = ' ';
        FixedText text;
        p = fixedTextOfModerateValue(double(value), 3, text) ? writeFixedText(p, text) : writeFixed(p, double(value), 3);
    }
    *p++ = ' ';
    p = writeInt(p, parent);
    m_text.lineWritten(p);
}

// SWC readers build a soma from its samples' parent links: a chain of cones, or a
// sphere in the three-point layout (both ends hanging from the centre). A soma read
// from SWC keeps the links its file gave, branches included; a soma at one place goes
// as one point, an outline as the stack of cylinders NEURON makes of it.
void SWCWriter::writeSoma(const Soma& source)
{
    const Soma soma = somaAsPointList(source);
    const SampleVector& samples = soma.m_samples;
    m_bSomaAsItStands = samples.size() == source.m_samples.size() && !isOutline(source) && !isPointSoma(source);
    const bool linked = m_bSomaAsItStands && source.hasParents();
    const bool threePoints = !linked && isThreePointLayout(samples);
    const int32_t first = m_nNextNumber;
    for (size_t i = 0; i < samples.size(); ++i) {
        int32_t parent = i == 0 ? -1 : (threePoints ? first : m_nNextNumber - 1);
        if (linked)
            parent = source.m_parents[i] < 0 ? -1 : first + source.m_parents[i];
        writeSampleLine(m_nNextNumber++, 1, samples[i], parent);
    }
    m_nSomaLines = int32_t(samples.size());
    // MorphIO and NeuroM take a soma's samples for one chain and refuse one that forks.
    if (linked && somaForks(source)) {
        const uint32_t branches = somaBranchCount(source);
        exportWarning(String(StringConcat4{"SWC keeps the soma's links: soma 1 branches (", unsignedToString(branches),
                                           branches == 1 ? " of its samples hangs" : " of its samples hang",
                                           " from another than the one before), which NEURON builds as it is and "
                                           "MorphIO and NeuroM refuse (\"soma bifurcation\")."}));
    }
    m_nDefaultSomaParent = samples.empty() ? -1 : (threePoints ? first : m_nNextNumber - 1);
    // The trees of an outline hang from the middle of its stack of cylinders, where NEURON
    // wires them to the soma as it does to the outline, adding no length.
    if (isOutline(source) && samples.size() > 3)
        m_nDefaultSomaParent = first + int32_t(samples.size() / 2);
}

int32_t SWCWriter::somaParentOf(const Tree& tree) const
{
    if (m_bSomaAsItStands && tree.m_nSomaSample >= 0 && tree.m_nSomaSample < m_nSomaLines)
        return 1 + tree.m_nSomaSample;
    return m_nDefaultSomaParent;
}

uint64_t positionKey(const Sample& sample)
{
    uint32_t bits[3];
    std::memcpy(&bits[0], &sample.x, sizeof(float));
    std::memcpy(&bits[1], &sample.y, sizeof(float));
    std::memcpy(&bits[2], &sample.z, sizeof(float));
    return (uint64_t(bits[0]) << 32 | bits[1]) ^ (uint64_t(bits[2]) * 0x9E3779B97F4A7C15ull);
}

const SWCWriter::TreeStart* SWCWriter::earlierStart(const Sample& first, int32_t type, int32_t parent) const
{
    auto entry = m_treeStarts.find(positionKey(first));
    if (entry == m_treeStarts.end())
        return nullptr;
    for (const TreeStart& start : entry->second) {
        if (start.type == type && start.parent == parent && start.sample.x == first.x && start.sample.y == first.y &&
            start.sample.z == first.z && start.sample.diameter == first.diameter)
            return &start;
    }
    return nullptr;
}

// A root without samples writes no line of its own: its children then hang from
// the soma (or start with parent -1) and begin with their second sample. A root of one
// sample that forks is written twice, the children hanging from the second line: a
// reader takes a second child of a tree's first point for the start of a tree of its
// own, and the zero-length segment keeps the tree whole. A tree that starts where an
// earlier one of its kind starts, from the same soma sample, is that reading of a fork
// at the tree's first point: it hangs from the earlier tree's first line, as in its
// file, so that no reader draws the way from the soma twice.
void SWCWriter::writeTree(const Tree& tree, int32_t type, int32_t somaParent)
{
    const Branch* root = tree.m_pRoot;
    if (root == nullptr)
        return;
    const bool markEnds = m_options != nullptr && m_options->m_nStyle == 12;
    int32_t rootParent = somaParent;
    if (!root->m_samples.empty()) {
        const Sample& first = root->m_samples.front();
        const TreeStart* start = markEnds ? nullptr : earlierStart(first, type, somaParent);
        if (start != nullptr && root->m_samples.size() > 1) {
            rootParent = start->number;
        } else {
            rootParent = m_nNextNumber++;
            writeSampleLine(rootParent, type, first, somaParent);
            m_treeStarts[positionKey(first)].push_back({first, type, somaParent, rootParent});
        }
    }
    if (root->m_samples.size() == 1 && root->childCount() >= 2) {
        const int32_t repeated = m_nNextNumber++;
        writeSampleLine(repeated, markEnds ? 5 : type, root->m_samples.front(), rootParent);
        rootParent = repeated;
    }

    struct Pending {
        const Branch* branch;
        int32_t parent;
    };
    std::vector<Pending> pending;
    pending.push_back({root, rootParent});
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const Branch& branch = *entry.branch;
        int32_t previous = entry.parent;
        const size_t count = branch.m_samples.size();
        int32_t children = 0;
        for (const Branch* child = branch.m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
            ++children;
        for (size_t i = 1; i < count; ++i) {
            int32_t sampleType = type;
            if (markEnds && i + 1 == count) {
                if (children >= 2)
                    sampleType = 5;
                else if (children == 0)
                    sampleType = 6;
            }
            int32_t number = m_nNextNumber++;
            writeSampleLine(number, sampleType, branch.m_samples[i], previous);
            previous = number;
        }
        if (branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.parent});
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, previous});
    }
}

bool SWCWriter::write(const MorphologyData& source)
{
    // The further somas, the markers and the spines are reported with the other losses,
    // after the writer, each kind with its count.
    if (m_options != nullptr && m_options->m_bWriteCreator) {
        // A line end inside a caller's text would start a line read as a sample.
        m_text.text("# File written by ");
        m_text.text(oneLineText(m_options->m_sProgramName));
        m_text.text(" (version ");
        m_text.text(oneLineText(m_options->m_sProgramVersion));
        m_text.line(").");
    }
    if (m_options != nullptr && m_options->m_bWriteComment) {
        m_text.text("# ");
        m_text.line(oneLineText(m_options->m_sComment));
    }
    m_text.line("#");

    // Each tree hangs from a soma sample, and NEURON's reader draws the way from that
    // sample to the tree's first sample as part of the tree: a tree its file hung nowhere
    // hangs from the sample at its start (else the nearest), and a tree that holds the soma
    // below one of its compartments is written from the soma's start on.
    MorphologyData hung;
    const MorphologyData* written = &source;
    if (!source.m_somas.empty() && isNeuronSomaChain(source.m_somas.front())) {
        const Soma& soma = source.m_somas.front();
        bool unnamed = false;
        for (const TreeList* trees : {&source.m_axons, &source.m_dendrites})
            for (const Tree& tree : *trees)
                unnamed = unnamed || !hangsFromNamedSample(soma, tree);
        if (unnamed) {
            hung = source;
            rerootTreeHoldingTheSoma(hung);
            hangTreesWhereTheyStart(hung);
            written = &hung;
            reportWaysDrawn(source, hung);
        }
    }
    const MorphologyData& model = *written;
    if (!model.m_somas.empty())
        writeSoma(model.m_somas.front());
    for (const Tree& tree : model.m_axons)
        writeTree(tree, 2, somaParentOf(tree));
    for (const Tree& tree : model.m_dendrites)
        writeTree(tree, tree.m_nType == TreeApical ? 4 : 3, somaParentOf(tree));
    return m_text.finish();
}

// The trees hung here that start away from the sample they hang from, where NEURON counts
// the way to them in their length, which the neuron does not hold.
void SWCWriter::reportWaysDrawn(const MorphologyData& source, const MorphologyData& hung)
{
    const std::vector<bool> ways = neuronWaysToTrees(hung);
    const Soma& soma = hung.m_somas.front();
    uint32_t count = 0;
    double length = 0.0;
    size_t index = 0;
    auto sourceTree = source.m_axons.begin();
    for (const TreeList* trees : {&hung.m_axons, &hung.m_dendrites}) {
        if (trees == &hung.m_dendrites)
            sourceTree = source.m_dendrites.begin();
        for (const Tree& tree : *trees) {
            forEachBranch(tree.m_pRoot, [&length](const Branch& branch) { length += branch.length(); });
            const bool hungHere = !hangsFromNamedSample(soma, *sourceTree++);
            if (hungHere && ways[index] &&
                !sameWrittenPlace(soma.m_samples[size_t(tree.m_nSomaSample)], tree.m_pRoot->m_samples.front()))
                ++count;
            ++index;
        }
    }
    if (count == 0)
        return;
    String text(StringConcat3{"SWC hangs each tree from a soma sample, and NEURON draws the way from that sample to the "
                              "tree's first sample as part of the tree: ",
                              unsignedToString(count),
                              count == 1 ? " tree starts away from the soma's samples, and the trees' total length in "
                                           "NEURON goes from "
                                         : " trees start away from the soma's samples, and the trees' total length in "
                                           "NEURON goes from "});
    text.append(String(StringConcat4{doubleToString(length + neuronWaysLength(source), 1), " to ",
                                     doubleToString(length + neuronWaysLength(hung), 1), "."}));
    exportWarning(text);
}

} // namespace

bool exportSWC(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    SWCWriter writer(output, options);
    return writer.write(model);
}

} // namespace quillmere
