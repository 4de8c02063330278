#include "formats/NeuronHOC.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <algorithm>
#include <unordered_map>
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

// Up to four comma-separated numbers of a pt3dadd(...) call; missing ones read 0.
Sample parsePt3dadd(StringView call)
{
    StringView arguments = call.after("pt3dadd(");
    const int32_t close = arguments.findChar(')');
    if (close >= 0)
        arguments = arguments.substr(0, close);
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t count = 0;
    int32_t start = 0;
    while (start <= arguments.length() && count < 4) {
        int32_t comma = arguments.findChar(',', start);
        const int32_t end = comma < 0 ? arguments.length() : comma;
        StringView piece = arguments.substr(start, end - start);
        if (!piece.trim().isEmpty())
            values[count++] = piece.toFloat(0.0f);
        if (comma < 0)
            break;
        start = comma + 1;
    }
    return Sample{values[0], values[1], values[2], values[3]};
}

class HocScriptReader {
public:
    HocScriptReader(Input& input, MorphologyData& model) : m_input(input), m_builder(model) {}

    bool read();

private:
    bool fail(StringView why)
    {
        importFailure(why);
        return false;
    }
    bool readConnections(StringView prefix, StringView parentPrefix, NameHash key, bool axons, int32_t declared,
                         bool stopAfterDeclared, String& line, bool& lineUsed);
    void readBlocks(String pending, bool hasPending);

    // One section a point block may fill: the soma or a branch.
    struct Target {
        bool isSoma = false;
        BranchHandle branch;
    };
    bool targetOfName(StringView name, size_t& index);

    Input& m_input;
    MorphologyBuilder m_builder;
    SomaHandle m_soma;
    std::vector<Target> m_targets;
    std::unordered_map<const Branch*, size_t> m_targetIndex;
    const NameHash m_countKey = nameHash("count");
    const NameHash m_axonCountKey = nameHash("axcount");
};

// Connect lines of one kind. The root of a tree is a line that mentions the soma; any
// other line names its parent by number, and the child is appended as its last child.
bool HocScriptReader::readConnections(StringView prefix, StringView parentPrefix, NameHash key, bool axons,
                                      int32_t declared, bool stopAfterDeclared, String& line, bool& lineUsed)
{
    const String sectionPrefix(prefix + "[");
    int32_t count = 0;
    while (m_input.bytesRemaining() != 0 || !lineUsed) {
        if (lineUsed) {
            line = m_input.readLine();
            lineUsed = false;
        }
        if (!line.startsWith(prefix))
            return true;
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
bool HocScriptReader::targetOfName(StringView name, size_t& index)
{
    BranchHandle branch;
    if (name.equals("soma")) {
        index = 0;
        return true;
    }
    int32_t number = 0;
    if (sectionNumber(name, "dendrite", number))
        branch = m_builder.findBranchById(m_countKey, number);
    else if (sectionNumber(name, "axon", number))
        branch = m_builder.findBranchById(m_axonCountKey, number);
    if (!branch.isValid())
        return false;
    auto found = m_targetIndex.find(branch.get());
    if (found == m_targetIndex.end())
        return false;
    index = found->second;
    return true;
}

// Point blocks go to the section their name names; a block whose name names no section
// takes the next section in file order (soma, dendrites, axons, each tree in pre-order).
void HocScriptReader::readBlocks(String pending, bool hasPending)
{
    m_targets.push_back(Target{true, BranchHandle()});
    for (auto trees : {&m_builder.m_data.m_dendrites, &m_builder.m_data.m_axons}) {
        for (Tree& tree : *trees)
            forEachBranch(tree.m_pRoot,
                          [this](Branch& branch) {
                              m_targetIndex.emplace(&branch, m_targets.size());
                              m_targets.push_back(Target{false, BranchHandle(&branch, &m_builder)});
                          });
    }
    size_t nextInOrder = 0;
    bool inBlock = false;
    Target current;
    while (hasPending || m_input.bytesRemaining() != 0) {
        String line = hasPending ? pending : m_input.readLine();
        hasPending = false;
        const StringView text = line.trim();
        if (inBlock) {
            if (text.startsWith("pt3dadd(")) {
                const Sample sample = parsePt3dadd(text);
                if (current.isSoma)
                    m_soma.addSample(sample);
                else
                    current.branch.addSample(sample);
            } else if (text.startsWith("}")) {
                inBlock = false;
            }
            continue;
        }
        if (text.isEmpty() || !text.endsWith("{"))
            continue;
        const StringView name = text.substr(0, text.length() - 1).trim();
        size_t index = nextInOrder;
        if (!targetOfName(name, index) && index >= m_targets.size())
            continue;
        current = m_targets[index];
        nextInOrder = index + 1;
        inBlock = true;
    }
}

bool HocScriptReader::read()
{
    String line = m_input.readLine();
    if (!line.equals("create soma"))
        return fail("the first line of a hoc script is not \"create soma\"");
    int32_t dendrites = 0;
    int32_t axons = 0;
    line = m_input.readLine();
    if (line.startsWith("create dendrite[")) {
        dendrites = std::max(0, bracketedNumber(line));
        line = m_input.readLine();
    }
    if (line.startsWith("create axon[")) {
        axons = std::max(0, bracketedNumber(line));
        line = m_input.readLine();
    }
    if (dendrites == 0 && axons == 0)
        return fail("the hoc script declares no dendrite and no axon sections");
    if (line.equals("access soma"))
        line = m_input.readLine();
    m_soma = m_builder.addOpenContourSoma();

    // lineUsed: the line in hand was taken by a connect loop, so the next one is read.
    bool lineUsed = false;
    if (!readConnections("connect dendrite", ", dendrite[", m_countKey, false, dendrites, axons == 0, line,
                         lineUsed))
        return false;
    if (!readConnections("connect axon", ", axon[", m_axonCountKey, true, axons, true, line, lineUsed))
        return false;
    readBlocks(line, !lineUsed);
    if (m_builder.failed())
        return fail(String(StringConcat2{"Morphology Builder failure: ", m_builder.getErrorText()}));
    m_builder.commit();
    return true;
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
    bool readPoints(int32_t count, std::vector<Sample>& samples);

    Input& m_input;
    MorphologyBuilder m_builder;
};

// count point lines; a count of zero or less reads none, and one that runs past the end
// of the input is a failure.
bool NtscableReader::readPoints(int32_t count, std::vector<Sample>& samples)
{
    for (int32_t i = 0; i < count; ++i) {
        if (m_input.bytesRemaining() == 0)
            return fail("a point count of the hoc file runs past its end");
        String line = m_input.readLine();
        FieldScanner fields(line);
        Sample sample;
        fields.readFloat(sample.x);
        fields.readFloat(sample.y);
        fields.readFloat(sample.z);
        fields.readFloat(sample.diameter);
        samples.push_back(sample);
    }
    return true;
}

int32_t firstInt(StringView text)
{
    FieldScanner fields(text);
    int32_t value = 0;
    fields.readInt(value);
    return value;
}

bool NtscableReader::read()
{
    String line;
    if (!find("primary_branches_cell = ", line))
        return false;
    const int32_t treeCount = line.after("primary_branches_cell = ").toInt(0);
    if (!find("nseg_cell = ", line))
        return false;
    const int64_t segmentSections = int64_t(line.after("nseg_cell = ").toInt(0)) - 1;
    std::vector<int64_t> treeSections;
    int64_t sum = 0;
    for (int32_t t = 0; t < treeCount; ++t) {
        if (!find("sections_cell[", line))
            return false;
        const int32_t count = line.after("= ").toInt(0);
        sum += count;
        treeSections.push_back(std::max(0, count));
    }
    int64_t total = segmentSections;
    if (segmentSections != sum) {
        if (!find("nsec_cell = ", line))
            return false;
        total = int64_t(line.after("nsec_cell = ").toInt(0)) - 1;
    }
    if (!find("proc geometry() { local i, j", line) || !find("geometry()", line) || !find(somaTitle, line))
        return false;

    m_input.readLine();
    const int32_t somaPoints = firstInt(m_input.readLine());
    if (somaPoints > 0) {
        std::vector<Sample> samples;
        if (!readPoints(somaPoints, samples))
            return false;
        SomaHandle soma = m_builder.addOpenContourSoma();
        for (const Sample& sample : samples)
            soma.addSample(sample);
    }

    if (!find(neuriteTitle, line))
        return false;
    m_input.readLine();
    // A line that is no section header ("segments points") is passed over; the
    // connections title ends the neurite data even when the counts promised more.
    std::vector<std::vector<Sample>> sections;
    bool atConnections = false;
    while (int64_t(sections.size()) < total && m_input.bytesRemaining() != 0) {
        const String headerLine = m_input.readLine();
        if (headerLine.startsWith(connectionsTitle)) {
            atConnections = true;
            break;
        }
        FieldScanner header(headerLine);
        int32_t segments = 0;
        int32_t points = 0;
        header.readInt(segments);
        header.readInt(points);
        if (header.failed())
            continue;
        sections.emplace_back();
        if (!readPoints(points, sections.back()))
            return false;
        m_input.readLine();
    }

    if (!atConnections && !find(connectionsTitle, line))
        return false;
    m_input.readLine();
    // Sections are listed tree after tree; a tree's parent numbers count from its root.
    size_t first = 0;
    std::vector<BranchHandle> branches;
    for (size_t t = 0; t < treeSections.size() && first < sections.size(); ++t) {
        const int64_t count = treeSections[t];
        if (count <= 0)
            continue;
        const size_t available = size_t(std::min<int64_t>(count, int64_t(sections.size() - first)));
        branches.assign(available, BranchHandle());
        m_builder.addDendrite();
        branches[0] = m_builder.getCurrentBranch();
        for (const Sample& sample : sections[first])
            branches[0].addSample(sample);
        for (int64_t i = 1; i < count && m_input.bytesRemaining() != 0; ++i) {
            const int32_t parent = firstInt(m_input.readLine());
            // A parent that is no earlier section of this tree, or a section the neurite
            // data does not hold, is passed over.
            if (parent < 0 || int64_t(parent) >= i || size_t(i) >= available || !branches[size_t(parent)].isValid())
                continue;
            m_builder.setCurrentBranch(branches[size_t(parent)]);
            BranchHandle child = m_builder.addChildBranch(false);
            for (const Sample& sample : sections[first + size_t(i)])
                child.addSample(sample);
            branches[size_t(i)] = child;
        }
        m_input.readLine();
        first += size_t(count) < sections.size() - first ? size_t(count) : sections.size() - first;
        if (m_builder.failed())
            return fail(String(StringConcat2{"Morphology Builder failure: ", m_builder.getErrorText()}));
    }
    m_builder.commit();
    return true;
}

} // namespace

bool importNeuronHOC(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    if (isNtscableLayout(input)) {
        input.Seek(0, 0);
        NtscableReader reader(input, model);
        return reader.read();
    }
    input.Seek(0, 0);
    if (validateHocKeywords(input) == 0) {
        importFailure("the hoc file is in neither of the layouts this reader reads");
        return false;
    }
    input.Seek(0, 0);
    HocScriptReader reader(input, model);
    return reader.read();
}

bool importNeuronHOCFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeuronHOC);
}

} // namespace quillmere
