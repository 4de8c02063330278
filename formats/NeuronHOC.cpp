#include "formats/NeuronHOC.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmere {

namespace {

// Line starts of the script layout, compared ignoring case with the line as read.
static const char* const neuronHocKeywords[] = {
    "create soma", "create dendrite", "create axon", "access soma", "connect", "soma {",
    "   pt3dclear()", "   pt3dadd(", "   }", "dendrite[", "axon[",
};

static const char* const somaTitle = "SOMA COORDINATES AND DIAMETERS:";
static const char* const neuriteTitle = "NEURITE COORDINATES AND DIAMETERS:";
static const char* const connectionsTitle = "CONNECTIONS:";

// ---- Content test --------------------------------------------------------------

bool isNtscableLayout(Input& input, bool inputCut = false)
{
    for (const char* title : {somaTitle, neuriteTitle, connectionsTitle}) {
        if (readLinesUntilPrefix(input, title).isEmpty())
            // The connections follow every neurite's numbers, which may run past a
            // window cut from a longer input.
            return inputCut && title == connectionsTitle;
    }
    return true;
}

// Whether the line at the input's position starts with a keyword, judged from its first
// bytes and the position kept: the first "line" of a file that is no hoc may be the
// whole file, and reading it whole would cost a copy of it.
bool startsWithHocKeyword(Input& input)
{
    char head[16];
    const int32_t count = input.read(head, std::min(int32_t(sizeof(head)), input.bytesRemaining()));
    input.Seek(-count, 1);
    const StringView start(head, count);
    return std::any_of(std::begin(neuronHocKeywords), std::end(neuronHocKeywords),
                       [&start](const char* keyword) { return start.startsWith(keyword); });
}

int32_t validateHocKeywords(Input& input)
{
    if (!startsWithHocKeyword(input))
        return 0;
    int32_t lines = 0;
    while (input.bytesRemaining() != 0 && lines < 8) {
        String line = input.readLine();
        const bool known = std::any_of(std::begin(neuronHocKeywords), std::end(neuronHocKeywords),
                                       [&line](const char* keyword) { return line.startsWith(keyword); });
        if (!known)
            return 0;
        ++lines;
    }
    return lines >= 5 ? 3 : 0;
}

} // namespace

int32_t validateNeuronHOC(Input& input, const ValidationOptions* /*options*/)
{
    // Either layout answers 3: the first lines decide a script before the titles are
    // looked for through the window.
    ContentWindow window(input);
    Input& text = window.stream();
    if (validateHocKeywords(text) != 0)
        return 3;
    text.Seek(0, 0);
    return isNtscableLayout(text, window.isCut()) ? 3 : 0;
}

// ---- Script reader -------------------------------------------------------------

namespace {

// The number between the first "[" and the "]" after it; 0 when there is none.
int32_t bracketedNumber(StringView line)
{
    return line.after("[").before("]").toInt(0);
}

// One argument of a pt3dadd() call as StringView::toFloat reads it. The writers' form,
// plain decimal text with an optional minus sign, takes the short road, which gives the
// same value: the double nearest the text, then the float nearest that.
float pt3daddValue(StringView piece)
{
    const char* p = piece.begin();
    const bool negative = p < piece.end() && *p == '-';
    double magnitude = 0.0;
    if (parseShortDecimal(negative ? p + 1 : p, piece.end(), magnitude) == piece.end())
        return float(negative ? -magnitude : magnitude);
    return piece.toFloat(0.0f);
}

// Up to four comma-separated numbers of the arguments of a pt3dadd() call, up to its
// ")"; blank pieces are passed over and missing numbers read 0. pieces counts them all.
Sample parsePt3daddArguments(StringView arguments, int32_t& pieces)
{
    const char* end = arguments.end();
    if (const void* close = std::memchr(arguments.data(), ')', size_t(arguments.length())))
        end = static_cast<const char*>(close);
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    pieces = 0;
    // Arguments written with decimal commas ("pt3dadd(1,5, 2,0, 0, 1)") part at the other
    // commas; the number reader reads the decimal ones and says so.
    const StringView list(arguments.begin(), int32_t(end - arguments.begin()));
    const bool decimalCommas = hasDecimalCommas(list, 4);
    for (const char* start = arguments.begin();;) {
        const char* comma = end;
        if (!decimalCommas) {
            if (const void* found = std::memchr(start, ',', size_t(end - start)))
                comma = static_cast<const char*>(found);
        } else if (const int32_t index = findValueSeparator(list, int32_t(start - list.begin()), true); index >= 0) {
            comma = list.begin() + index;
        }
        const StringView piece(start, int32_t(comma - start));
        if (!piece.trim().isEmpty()) {
            if (pieces < 4)
                values[pieces] = pt3daddValue(piece);
            ++pieces;
        }
        if (comma == end)
            break;
        start = comma + 1;
    }
    return Sample{values[0], values[1], values[2], values[3]};
}

class HocScriptReader {
public:
    // The script is read in place, line by line: a point line costs no copy.
    HocScriptReader(const char* begin, const char* end, MorphologyData& model)
        : m_lines(begin, end), m_pTextBegin(begin), m_builder(model), m_nDendritesBefore(model.m_dendrites.size()),
          m_nAxonsBefore(model.m_axons.size())
    {
    }

    bool read();

private:
    // What a point block fills: the soma or a branch.
    struct Section {
        bool isSoma = false;
        BranchHandle branch;

        bool operator==(const Section& other) const { return isSoma == other.isSoma && branch == other.branch; }
    };

    bool fail(StringView why)
    {
        importFailure(why);
        return false;
    }
    // The next line; the empty text at the end of the script.
    StringView readLine()
    {
        StringView line;
        m_lines.nextLine(line);
        return line;
    }
    bool atEnd() const { return m_lines.atEnd(); }
    bool readConnections(StringView prefix, StringView parentPrefix, NameHash key, bool axons, int32_t declared,
                         bool stopAfterDeclared, StringView& line, bool& lineUsed);
    void readSomaPoints();
    void readTreePoints(Tree& tree);
    void readSectionPoints(BranchHandle branch);
    bool readBlockInTurn(const Section& turn);
    bool nextBlock(StringView& name);
    void readBlockInto(Section section);
    void passOverBlock();
    bool sectionOfName(StringView name, Section& section);
    void readLateBlocks();
    void warnAboutPointBlocks() const;

    LineScanner m_lines;
    const char* m_pTextBegin;
    // pt3dadd() lines of more than four arguments, of which only four are read.
    int32_t m_nLongPointLines = 0;
    String m_sFirstLongPointLine;
    // pt3dadd() lines of fewer than four arguments, read with 0 for the missing ones.
    int32_t m_nShortPointLines = 0;
    String m_sFirstShortPointLine;
    // The first pt3dadd() call that a line end cuts before its ")".
    String m_sCutCall;
    MorphologyBuilder m_builder;
    // The trees the target held before: the file's sections are the trees after them.
    const size_t m_nDendritesBefore;
    const size_t m_nAxonsBefore;
    SomaHandle m_soma;
    // A line read ahead of the point blocks, still to be looked at.
    StringView m_pendingLine;
    bool m_bHasPendingLine = false;
    bool m_bSomaFilled = false;
    std::unordered_set<const Branch*> m_filledBranches;
    uint32_t m_nSectionsWithoutBlock = 0;
    uint32_t m_nBlocksPassedOver = 0;
    const NameHash m_countKey = nameHash("count");
    const NameHash m_axonCountKey = nameHash("axcount");
};

// Connect lines of one kind. The root of a tree is a line that mentions the soma; any
// other line names its parent by number, and the child is appended as its last child.
bool HocScriptReader::readConnections(StringView prefix, StringView parentPrefix, NameHash key, bool axons,
                                      int32_t declared, bool stopAfterDeclared, StringView& line, bool& lineUsed)
{
    const String sectionPrefix(prefix + "[");
    int32_t count = 0;
    while (!atEnd() || !lineUsed) {
        if (lineUsed) {
            line = readLine();
            lineUsed = false;
        }
        if (!line.startsWith(prefix))
            return true;
        if (declared <= 0)
            return fail(String(StringConcat3{"the hoc script connects ", prefix.after("connect "),
                                             " sections it does not create"}));
        lineUsed = true;
        const int32_t number = line.after(sectionPrefix).before("](0),").toInt(0);
        if (line.contains("soma")) {
            if (axons)
                m_builder.addAxon();
            else
                m_builder.addDendrite();
            m_builder.setCurrentBranchId(key, count);
        } else {
            const int32_t parent = line.after(parentPrefix).before("](1)").toInt(0);
            BranchHandle parentBranch = m_builder.findBranchById(key, parent);
            if (!parentBranch.isValid())
                return fail(String(StringConcat3{"a connect line names an unknown parent section: \"",
                                                 line.substr(0, 80), "\""}));
            m_builder.setCurrentBranch(parentBranch);
            m_builder.addChildBranch(false);
            m_builder.setCurrentBranchId(key, number);
        }
        if (m_builder.failed())
            return fail(String(StringConcat2{"Morphology Builder failure: ", m_builder.getErrorText()}));
        ++count;
        if (stopAfterDeclared && count >= declared)
            return true;
    }
    return true;
}

// The number of "<kind>[<digits>]"; false when the name is not of that form.
bool sectionNumber(StringView name, StringView kind, int32_t& number)
{
    if (!name.startsWith(kind) || name.length() < kind.length() + 3 || name[kind.length()] != '[' ||
        !name.endsWith("]"))
        return false;
    const StringView digits = name.substr(kind.length() + 1, name.length() - kind.length() - 2);
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    number = digits.toInt(0);
    return true;
}

// "soma", "dendrite[n]" and "axon[n]" name a section; anything else names none.
bool HocScriptReader::sectionOfName(StringView name, Section& section)
{
    if (name.equals("soma")) {
        section = Section{true, BranchHandle()};
        return true;
    }
    int32_t number = 0;
    BranchHandle branch;
    if (sectionNumber(name, "dendrite", number))
        branch = m_builder.findBranchById(m_countKey, number);
    else if (sectionNumber(name, "axon", number))
        branch = m_builder.findBranchById(m_axonCountKey, number);
    section = Section{false, branch};
    return branch.isValid();
}

// Passes over lines up to the next that opens a block ("<name> {"); false at the end of
// the input.
bool HocScriptReader::nextBlock(StringView& name)
{
    while (m_bHasPendingLine || !atEnd()) {
        const StringView line = m_bHasPendingLine ? m_pendingLine : readLine();
        m_bHasPendingLine = false;
        const StringView text = line.trim();
        if (!text.isEmpty() && text.endsWith("{")) {
            name = text.substr(0, text.length() - 1).trim();
            return true;
        }
    }
    return false;
}

// The body of a block, up to its closing brace or the end of the input: each pt3dadd()
// line adds a sample, every other line is passed over.
void HocScriptReader::readBlockInto(Section section)
{
    if (section.isSoma)
        m_bSomaFilled = true;
    else
        m_filledBranches.insert(section.branch.get());
    static const StringView pt3dadd("pt3dadd(");
    while (!atEnd()) {
        const StringView text = readLine().trim();
        if (text.startsWithChar('}'))
            return;
        if (!text.startsWith(pt3dadd))
            continue;
        const StringView arguments = text.substr(pt3dadd.length());
        // NEURON takes no line end inside a call's parentheses: a call cut there is refused
        // rather than read with zeros for the values on the next line.
        if (arguments.findChar(')') < 0) {
            if (m_sCutCall.isEmpty())
                m_sCutCall = String(
                    StringConcat3{intToString(lineNumberAt(m_pTextBegin, text.begin())), ": ", text.substr(0, 80)});
            continue;
        }
        int32_t pieces = 0;
        const Sample sample = parsePt3daddArguments(arguments, pieces);
        if (pieces > 4 && m_nLongPointLines++ == 0)
            m_sFirstLongPointLine = String(StringConcat3{intToString(lineNumberAt(m_pTextBegin, text.begin())), ": ", text});
        if (pieces < 4 && m_nShortPointLines++ == 0)
            m_sFirstShortPointLine = String(
                StringConcat3{intToString(lineNumberAt(m_pTextBegin, text.begin())), ": ", text.substr(0, 80)});
        if (section.isSoma)
            m_soma.addSample(sample);
        else
            section.branch.addSample(sample);
    }
}

void HocScriptReader::passOverBlock()
{
    while (!atEnd() && !readLine().trim().startsWithChar('}')) {
    }
}

// Reads point blocks until one fills the section whose turn it is. A block whose name
// names another section fills that one, and a second block of one name goes on where
// the first ended: a long section may be written in several blocks. False when the
// input ends first.
bool HocScriptReader::readBlockInTurn(const Section& turn)
{
    StringView name;
    while (nextBlock(name)) {
        Section named;
        if (sectionOfName(name, named) && !(named == turn)) {
            readBlockInto(named);
            continue;
        }
        readBlockInto(turn);
        return true;
    }
    return false;
}

// The sections take their turns in file order, the soma first; a section a block has
// already named passes its turn.
void HocScriptReader::readSomaPoints()
{
    if (!m_bSomaFilled)
        readBlockInTurn(Section{true, BranchHandle()});
}

void HocScriptReader::readSectionPoints(BranchHandle branch)
{
    if (m_filledBranches.count(branch.get()) == 0 && !readBlockInTurn(Section{false, branch}))
        ++m_nSectionsWithoutBlock;
}

void HocScriptReader::readTreePoints(Tree& tree)
{
    forEachBranch(tree.m_pRoot, [this](Branch& branch) { readSectionPoints(BranchHandle(&branch, &m_builder)); });
}

// After every section's turn: blocks that name a section still add to it; the others
// are passed over.
void HocScriptReader::readLateBlocks()
{
    StringView name;
    while (nextBlock(name)) {
        Section named;
        if (sectionOfName(name, named)) {
            readBlockInto(named);
        } else {
            passOverBlock();
            ++m_nBlocksPassedOver;
        }
    }
}

void HocScriptReader::warnAboutPointBlocks() const
{
    if (m_nSectionsWithoutBlock > 0)
        importWarning(String(StringConcat2{"Sections without a point block (the hoc script ends first), read "
                                           "without points: ",
                                           unsignedToString(m_nSectionsWithoutBlock)}));
    if (m_nBlocksPassedOver > 0)
        importWarning(String(StringConcat2{"Point blocks that fill no section, passed over: ",
                                           unsignedToString(m_nBlocksPassedOver)}));
}

bool HocScriptReader::read()
{
    StringView line = readLine();
    if (!line.equals("create soma"))
        return fail("the first line of a hoc script is not \"create soma\"");
    int32_t dendrites = 0;
    int32_t axons = 0;
    line = readLine();
    if (line.startsWith("create dendrite[")) {
        dendrites = std::max(0, bracketedNumber(line));
        line = readLine();
    }
    if (line.startsWith("create axon[")) {
        axons = std::max(0, bracketedNumber(line));
        line = readLine();
    }
    if (line.equals("access soma"))
        line = readLine();
    // A soma section is the chain of 3-D points NEURON takes it for, a cone between each
    // two, and is written back as that chain.
    m_soma = m_builder.addCylinderSoma();

    // lineUsed: the line in hand was taken by a connect loop, so the next one is read.
    bool lineUsed = false;
    if (!readConnections("connect dendrite", ", dendrite[", m_countKey, false, dendrites, axons == 0, line,
                         lineUsed))
        return false;
    if (!readConnections("connect axon", ", axon[", m_axonCountKey, true, axons, true, line, lineUsed))
        return false;
    m_pendingLine = line;
    m_bHasPendingLine = !lineUsed;

    readSomaPoints();
    const std::pair<TreeList*, size_t> trees[] = {{&m_builder.m_data.m_dendrites, m_nDendritesBefore},
                                                         {&m_builder.m_data.m_axons, m_nAxonsBefore}};
    for (const auto& [list, before] : trees) {
        for (auto tree = std::next(list->begin(), std::ptrdiff_t(before)); tree != list->end(); ++tree)
            readTreePoints(*tree);
    }
    readLateBlocks();
    if (!m_sCutCall.isEmpty())
        return fail(String(StringConcat2{"a pt3dadd() call is cut by a line end before its \")\", on line ",
                                         m_sCutCall}));
    warnAboutPointBlocks();
    const bool hasSections = m_builder.m_data.m_dendrites.size() + m_builder.m_data.m_axons.size() >
                             m_nDendritesBefore + m_nAxonsBefore;
    if (hasSections ? m_filledBranches.empty() : m_soma.sampleCount() == 0)
        return fail(hasSections ? "the hoc script ends before the point blocks of its sections"
                                : "the hoc script holds neither sections nor soma points");
    if (m_builder.failed())
        return fail(String(StringConcat2{"Morphology Builder failure: ", m_builder.getErrorText()}));
    if (m_nShortPointLines > 0)
        importWarning(String(StringConcat4{"pt3dadd() takes four numbers; lines with fewer are read with 0 for the "
                                           "missing ones: ",
                                           intToString(m_nShortPointLines), ", the first line ",
                                           m_sFirstShortPointLine}));
    if (m_nLongPointLines > 0)
        importWarning(String(StringConcat4{"pt3dadd() takes four numbers; of lines with more only the first four "
                                           "are read (decimal commas without blanks?): ",
                                           intToString(m_nLongPointLines), ", the first line ",
                                           m_sFirstLongPointLine}));
    m_builder.commit();
    return true;
}

// The plain script: its statements in the order this program writes them.
bool importHocScript(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeText script(input);
    HocScriptReader reader(script.begin(), script.end(), model);
    return reader.read();
}

// ---- Sectioned (NTSCable-style) reader -----------------------------------------

class NtscableReader {
public:
    NtscableReader(Input& input, MorphologyData& model) : m_input(input), m_builder(model) {}

    bool read();

private:
    bool fail(StringView why)
    {
        importFailure(why);
        return false;
    }
    // The next line starting with the prefix; false (with a failure) when the input ends first.
    bool find(const char* prefix, String& line)
    {
        line = readLinesUntilPrefix(m_input, prefix);
        if (!line.isEmpty())
            return true;
        return fail(String(StringConcat3{"no line starting \"", StringView(prefix), "\" in the hoc file"}));
    }
    bool readCellVariables();
    bool readSomaData();
    bool readSectionHeader(StringView line, int32_t& points);
    bool readNeuriteData();
    enum class Numbers { Read, End, Cut, Broken };
    Numbers readNumbers(float* values, int32_t count, const char* what);
    // Where the input stands when it is in memory; null otherwise.
    const char* position() const;
    bool readPoints(int32_t count, SampleVector& samples);
    bool readTree(int64_t count, size_t first);
    bool readConnections();
    void warnAboutDroppedSections() const;

    Input& m_input;
    MorphologyBuilder m_builder;
    // Sections per tree as the cell variables declare them, and how many in all.
    std::vector<int64_t> m_treeSections;
    int64_t m_nSectionTotal = 0;
    // The points of each section of the neurite data, tree after tree.
    std::vector<SampleVector> m_sections;
    bool m_bAtConnections = false;
    // What the connections leave out, by cause.
    int64_t m_nMissingSections = 0;
    int64_t m_nSectionsOfNoTree = 0;
    int64_t m_nBadConnections = 0;
    int64_t m_nSectionsBelowDropped = 0;
    int64_t m_nSectionsWithoutConnection = 0;
};

// Reads count numbers as NEURON reads this layout, with fscan: white space of any kind,
// line ends included, lies between numbers, so a line of no data is passed over and
// numbers whose line was broken (a stray CR) go on on the next line. Numbers that end
// within a line, or a field that is no number, would shift or invent values: the import
// fails naming the line where the numbers start, and what they are.
NtscableReader::Numbers NtscableReader::readNumbers(float* values, int32_t count, const char* what)
{
    int32_t numbers = 0;
    const char* start = nullptr;  // where the numbers start, when the input is in memory
    while (numbers < count) {
        if (m_input.bytesRemaining() == 0)
            return numbers == 0 ? Numbers::End : Numbers::Cut;
        const char* here = position();
        const bool continued = numbers > 0;
        const String line = m_input.readLine();
        FieldScanner fields(line);
        while (numbers < count && fields.readFloatOrNonFinite(values[numbers]))
            ++numbers;
        if (numbers > 0 && !continued)
            start = here;
        const bool numberMissing = numbers < count && fields.skipWhitespace();
        if (numberMissing || (continued && numbers == count && fields.skipWhitespace())) {
            const InputMem* memory = dynamic_cast<const InputMem*>(&m_input);
            const char* at = start != nullptr ? start : here;
            const String where = memory != nullptr && at != nullptr
                                     ? String(StringConcat2{"line ", intToString(lineNumberAt(memory->m_pStart, at))})
                                     : String("a line");
            fail(String(StringConcat4{where, StringView(" of the hoc file breaks "), StringView(what),
                                      StringView(": each must be a number, and they must end with a line")}));
            return Numbers::Broken;
        }
    }
    return Numbers::Read;
}

const char* NtscableReader::position() const
{
    const InputMem* memory = dynamic_cast<const InputMem*>(&m_input);
    return memory != nullptr ? memory->m_pCurrent : nullptr;
}

// count points of four numbers each; a count of zero or less reads none, and one that
// runs past the end of the input is a failure.
bool NtscableReader::readPoints(int32_t count, SampleVector& samples)
{
    for (int32_t i = 0; i < count; ++i) {
        float values[4] = {};
        const Numbers read = readNumbers(values, 4, "a point's four numbers (x, y, z and diameter)");
        if (read == Numbers::Broken)
            return false;
        if (read != Numbers::Read)
            return fail("a point count of the hoc file runs past its end");
        samples.push_back(Sample{values[0], values[1], values[2], values[3]});
    }
    return true;
}

bool startsWithNumber(StringView text)
{
    FieldScanner fields(text);
    float value = 0.0f;
    return fields.readFloatOrNonFinite(value);
}

int32_t firstInt(StringView text)
{
    FieldScanner fields(text);
    int32_t value = 0;
    fields.readInt(value);
    return value;
}

bool NtscableReader::readCellVariables()
{
    String line;
    if (!find("primary_branches_cell = ", line))
        return false;
    const int32_t treeCount = line.after("primary_branches_cell = ").toInt(0);
    if (!find("nseg_cell = ", line))
        return false;
    const int64_t segmentSections = int64_t(line.after("nseg_cell = ").toInt(0)) - 1;
    int64_t sum = 0;
    for (int32_t t = 0; t < treeCount; ++t) {
        if (!find("sections_cell[", line))
            return false;
        const int32_t count = line.after("= ").toInt(0);
        sum += count;
        m_treeSections.push_back(std::max(0, count));
    }
    m_nSectionTotal = segmentSections;
    if (segmentSections != sum) {
        if (!find("nsec_cell = ", line))
            return false;
        m_nSectionTotal = int64_t(line.after("nsec_cell = ").toInt(0)) - 1;
    }
    return find("proc geometry() { local i, j", line) && find("geometry()", line);
}

bool NtscableReader::readSomaData()
{
    String line;
    if (!find(somaTitle, line))
        return false;
    // The count is the first line of numbers after the title: the line of text the
    // layout may put after the title, and lines of no data, hold none.
    String countLine = m_input.readLine();
    bool textPassed = false;
    while (m_input.bytesRemaining() > 0 && (isBlank(countLine) || (!textPassed && !startsWithNumber(countLine)))) {
        textPassed = textPassed || !isBlank(countLine);
        countLine = m_input.readLine();
    }
    const int32_t somaPoints = firstInt(countLine);
    if (somaPoints <= 0)
        return true;
    SampleVector samples;
    if (!readPoints(somaPoints, samples))
        return false;
    // The soma section's points are a chain of cones to NEURON, and stay one.
    SomaHandle soma = m_builder.addCylinderSoma();
    for (const Sample& sample : samples)
        soma.addSample(sample);
    return true;
}

// A section header is two whole numbers, segments and points, and nothing more: a point
// line of four numbers is none, though its first two may be written as whole numbers
// ("0.00 10.00"). A header that a stray CR broke after its first number goes on on the
// next line, as NEURON's fscan reads it; a next line that does not finish it is read
// again as a line of its own.
bool NtscableReader::readSectionHeader(StringView line, int32_t& points)
{
    FieldScanner header(line);
    int32_t segments = 0;
    if (!header.readWholeNumber(segments))
        return false;
    if (header.skipWhitespace())
        return header.readWholeNumber(points) && !header.skipWhitespace();
    const int32_t nextLineStart = m_input.Seek(0, 1);
    const String nextLine = m_input.readLine();
    FieldScanner next(nextLine);
    if (next.readWholeNumber(points) && !next.skipWhitespace())
        return true;
    m_input.Seek(nextLineStart, 0);
    return false;
}

// A line that is no section header ("segments points") is passed over; the connections
// title ends the neurite data even when the counts promised more.
bool NtscableReader::readNeuriteData()
{
    String line;
    if (!find(neuriteTitle, line))
        return false;
    m_input.readLine();
    while (int64_t(m_sections.size()) < m_nSectionTotal && m_input.bytesRemaining() != 0) {
        const String headerLine = m_input.readLine();
        if (headerLine.startsWith(connectionsTitle)) {
            m_bAtConnections = true;
            break;
        }
        int32_t points = 0;
        if (!readSectionHeader(headerLine, points))
            continue;
        m_sections.emplace_back();
        if (!readPoints(points, m_sections.back()))
            return false;
        m_input.readLine();
    }
    return true;
}

// One tree of count sections whose points start at section first: its root, then one
// connection line per further section naming the number of its parent within the tree.
// A section hangs only on an earlier one: its own number, a later or an unknown one
// drop it, and with it every section that hangs on it.
bool NtscableReader::readTree(int64_t count, size_t first)
{
    const int64_t available = std::min<int64_t>(count, int64_t(m_sections.size() - first));
    m_nMissingSections += count - available;
    std::vector<BranchHandle> branches(static_cast<size_t>(available));
    m_builder.addDendrite();
    branches[0] = m_builder.getCurrentBranch();
    for (const Sample& sample : m_sections[first])
        branches[0].addSample(sample);
    for (int64_t i = 1; i < count; ++i) {
        // A connection is the parent's number and the position on it (not read).
        float numbers[2] = {};
        const Numbers read = readNumbers(numbers, 2, "a connection's two numbers (parent and position)");
        if (read == Numbers::Broken)
            return false;
        if (read != Numbers::Read) {
            m_nSectionsWithoutConnection += available - std::min(i, available);
            break;
        }
        const int32_t parent = std::isfinite(numbers[0]) && numbers[0] == std::trunc(numbers[0]) &&
                                       std::fabs(numbers[0]) < 1e9f
                                   ? int32_t(numbers[0])
                                   : -1;
        if (i >= available)
            continue;
        if (parent < 0 || int64_t(parent) >= i) {
            ++m_nBadConnections;
            continue;
        }
        if (!branches[size_t(parent)].isValid()) {
            ++m_nSectionsBelowDropped;
            continue;
        }
        m_builder.setCurrentBranch(branches[size_t(parent)]);
        BranchHandle child = m_builder.addChildBranch(false);
        for (const Sample& sample : m_sections[first + size_t(i)])
            child.addSample(sample);
        branches[size_t(i)] = child;
    }
    m_input.readLine();
    return true;
}

// Sections are listed tree after tree; a tree's parent numbers count from its root.
bool NtscableReader::readConnections()
{
    String line;
    if (!m_bAtConnections && !find(connectionsTitle, line))
        return false;
    m_input.readLine();
    size_t first = 0;
    for (const int64_t count : m_treeSections) {
        if (count <= 0)
            continue;
        if (first >= m_sections.size()) {
            m_nMissingSections += count;
            continue;
        }
        if (!readTree(count, first))
            return false;
        first += size_t(std::min<int64_t>(count, int64_t(m_sections.size() - first)));
        if (m_builder.failed())
            return fail(String(StringConcat2{"Morphology Builder failure: ", m_builder.getErrorText()}));
    }
    m_nSectionsOfNoTree = int64_t(m_sections.size() - first);
    return true;
}

void NtscableReader::warnAboutDroppedSections() const
{
    const std::pair<int64_t, const char*> dropped[] = {
        {m_nMissingSections, "Sections the cell variables declare that the neurite data lacks: "},
        {m_nSectionsOfNoTree, "Sections of the neurite data that belong to no declared tree, dropped: "},
        {m_nBadConnections, "Sections whose connection names no earlier section of their tree, dropped: "},
        {m_nSectionsBelowDropped, "Sections below a dropped section, dropped with it: "},
        {m_nSectionsWithoutConnection, "Sections without a connection line (the hoc file ends first), dropped: "},
    };
    for (const auto& [count, text] : dropped) {
        if (count > 0)
            importWarning(String(StringConcat2{StringView(text), intToString(int32_t(std::min<int64_t>(count, INT32_MAX)))}));
    }
}

bool NtscableReader::read()
{
    if (!readCellVariables() || !readSomaData() || !readNeuriteData() || !readConnections())
        return false;
    if (m_builder.somaCount() == 0 && m_builder.dendriteCount() == 0)
        return fail("the hoc file holds neither soma points nor neurite sections");
    warnAboutDroppedSections();
    m_builder.commit();
    return true;
}

// The NTSCable-style file: its cell variables and three data sections.
bool importNtscableLayout(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    // Built apart and handed over whole: the target's neuron is replaced only by a
    // complete read, and never added to.
    MorphologyData built;
    NtscableReader reader(input, built);
    if (!reader.read())
        return false;
    model.clear();
    model.m_somas = std::move(built.m_somas);
    model.m_axons = std::move(built.m_axons);
    model.m_dendrites = std::move(built.m_dendrites);
    return true;
}

} // namespace

bool importNeuronHOC(Input& input, MorphologyData& model, const ImportOptions* options)
{
    // The layout is told by the text, as the content test tells it.
    const WholeText whole(input);
    InputMem text(whole.begin(), int32_t(whole.size()), false);
    if (isNtscableLayout(text)) {
        text.Seek(0, 0);
        return importNtscableLayout(text, model, options);
    }
    text.Seek(0, 0);
    if (validateHocKeywords(text) == 0) {
        importFailure("the hoc file is in neither of the layouts this reader reads");
        return false;
    }
    text.Seek(0, 0);
    return importHocScript(text, model, options);
}

bool importNeuronHOCFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeuronHOC);
}

} // namespace quillmere
