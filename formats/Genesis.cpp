#include "formats/Genesis.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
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
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quillmere {

namespace {

// Matched by prefix in this order: "*double_endpoint_off" must stand before
// "*double_endpoint".
static const char* const genesisCommands[] = {
    "*relative",         "*absolute",        "*polar",
    "*cartesian",        "*lambda_warn",     "*lambda_unwarn",
    "*double_endpoint_off", "*double_endpoint", "*spherical",
    "*cylindrical",      "*symmetric",       "*asymmetric",
    "*set_compt_param",  "*set_global",      "*start_cell",
    "*append_to_cell",   "*makeproto",       "*compt",
    "*memb_factor",      "*add_spines",      "*rand_spines",
    "*mrand_spines",     "*fixed_spines",    "*mfixed_spines",
    "*rand_branches",
};
constexpr int32_t genesisCommandCount = int32_t(sizeof(genesisCommands) / sizeof(genesisCommands[0]));
constexpr int32_t noGenesisCommand = 26;

enum GenesisCommand : int32_t {
    CommandRelative = 0,
    CommandAbsolute = 1,
    CommandPolar = 2,
    CommandDoubleEndpointOff = 6,
    CommandDoubleEndpoint = 7,
    FirstUnsupportedCommand = 13,
    LastUnsupportedCommand = 16,
    FirstSpineCommand = 18,
    LastSpineCommand = 24,
};

int32_t findGenesisCommand(StringView line)
{
    for (int32_t index = 0; index < genesisCommandCount; ++index) {
        if (line.startsWith(genesisCommands[index]))
            return index;
    }
    return noGenesisCommand;
}

// Removes "//" comments and "/* ... */" comments, which may span lines, as the
// simulator's own parser does; a block comment leaves a blank so no two words join.
class CommentStripper {
public:
    StringView strip(StringView line)
    {
        if (!m_bInBlock && std::memchr(line.data(), '/', size_t(line.length())) == nullptr)
            return line;
        m_text.clear();
        const int32_t length = line.length();
        int32_t i = 0;
        while (i < length) {
            if (m_bInBlock) {
                const int32_t close = line.find("*/", i);
                if (close < 0)
                    break;
                m_bInBlock = false;
                i = close + 2;
                continue;
            }
            const char c = line[i];
            if (c == '/' && i + 1 < length && line[i + 1] == '/')
                break;
            if (c == '/' && i + 1 < length && line[i + 1] == '*') {
                m_bInBlock = true;
                m_text.push_back(' ');
                i += 2;
                continue;
            }
            m_text.push_back(c);
            ++i;
        }
        return StringView(m_text.data(), int32_t(m_text.size()));
    }

private:
    bool m_bInBlock = false;
    std::string m_text;
};

} // namespace

// ---- Content test --------------------------------------------------------------

int32_t validateGenesis(Input& input, const ValidationOptions* /*options*/)
{
    CommentStripper comments;
    int32_t counted = 0;
    ContentWindow window(input);
    StringView line;
    while (counted < 8 && window.nextLine(line)) {
        StringView text = comments.strip(line).trim();
        if (text.isEmpty())
            continue;
        // The reader passes over commands it does not know (such as *origin), so the
        // first command it knows decides.
        if (text[0] == '*' && findGenesisCommand(text) != noGenesisCommand)
            return 3;
        ++counted;
    }
    return 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

enum CompartmentKind : int32_t {
    KindNone = 0,
    KindSoma = 1,
    KindAxon = 2,
    KindDendrite = 3,
    KindUnknown = 4,
};

struct Compartment {
    int32_t kind = KindUnknown;
    bool apical = false;
};

// Compartment names found again ignoring case. Every name added gets the next number;
// a name given more than once is found by its first number, or by its last where
// later names replace earlier ones. The names' bytes are kept one after another in
// one block and the table holds numbers, so a cell of a million compartments costs no
// text and no node per name. Names are indexed in runs, at the first search after
// they were added: the probes of a run do not wait for each other, so their cache
// misses overlap, where a probe per name as it arrives waits for each in turn.
class CompartmentNames {
public:
    static constexpr int32_t notFound = -1;

    explicit CompartmentNames(bool laterNamesReplace) : m_bLaterNamesReplace(laterNamesReplace) {}

    void add(StringView name)
    {
        m_names.push_back({uint32_t(m_bytes.size()), uint32_t(name.length()), hashOf(name)});
        m_bytes.insert(m_bytes.end(), name.begin(), name.end());
    }

    int32_t find(StringView name)
    {
        indexPendingNames();
        if (m_slots.empty())
            return notFound;
        const uint32_t hash = hashOf(name);
        for (size_t index = hash & mask(); m_slots[index] != notFound; index = (index + 1) & mask()) {
            const int32_t number = m_slots[index];
            if (m_names[size_t(number)].hash == hash && nameOf(number).equals(name))
                return number;
        }
        return notFound;
    }

private:
    struct Name {
        uint32_t offset;
        uint32_t length;
        uint32_t hash;
    };

    // FNV-1a over the lower-case bytes, so that names differing in case meet.
    static uint32_t hashOf(StringView name)
    {
        uint32_t hash = 2166136261u;
        for (char c : name) {
            hash ^= uint8_t(asciiLower(c));
            hash *= 16777619u;
        }
        return hash ^ (hash >> 15);
    }
    StringView nameOf(int32_t number) const
    {
        const Name& name = m_names[size_t(number)];
        return StringView(m_bytes.data() + name.offset, int32_t(name.length));
    }
    size_t mask() const { return m_slots.size() - 1; }

    void indexPendingNames()
    {
        if (m_nIndexed == m_names.size())
            return;
        size_t size = std::max<size_t>(64, m_slots.size());
        while (size < 2 * m_names.size())
            size *= 2;
        if (size != m_slots.size()) {
            m_slots.assign(size, notFound);
            m_nIndexed = 0;
        }
        for (; m_nIndexed < m_names.size(); ++m_nIndexed)
            index(int32_t(m_nIndexed));
    }

    void index(int32_t number)
    {
        const Name& name = m_names[size_t(number)];
        size_t index = name.hash & mask();
        for (; m_slots[index] != notFound; index = (index + 1) & mask()) {
            const Name& other = m_names[size_t(m_slots[index])];
            if (other.hash == name.hash && nameOf(m_slots[index]).equals(nameOf(number))) {
                if (m_bLaterNamesReplace)
                    m_slots[index] = number;
                return;
            }
        }
        m_slots[index] = number;
    }

    bool m_bLaterNamesReplace;
    std::vector<char> m_bytes;
    std::vector<Name> m_names;
    std::vector<int32_t> m_slots;
    size_t m_nIndexed = 0;
};

// The fields of a compartment line, separated by white space, each number read as
// StringView::toFloat reads its field (0 when it is no number). Short decimals
// ("-12.345", nearly every field) are read where they stand, in one pass over the
// line; any other field is cut out and read by toFloat.
class CompartmentFields {
public:
    explicit CompartmentFields(StringView line) : m_pCurrent(line.begin()), m_pEnd(line.end()) {}

    // False when no field is left.
    bool readText(StringView& field)
    {
        m_pCurrent = skipStreamSpace(m_pCurrent, m_pEnd);
        if (m_pCurrent == m_pEnd)
            return false;
        const char* start = m_pCurrent;
        while (m_pCurrent < m_pEnd && !isStreamSpace(*m_pCurrent))
            ++m_pCurrent;
        field = StringView(start, int32_t(m_pCurrent - start));
        return true;
    }

    bool readNumber(float& value)
    {
        m_pCurrent = skipStreamSpace(m_pCurrent, m_pEnd);
        const char* p = m_pCurrent;
        const bool negative = p < m_pEnd && *p == '-';
        if (negative || (p < m_pEnd && *p == '+'))
            ++p;
        double parsed = 0.0;
        const char* numberEnd = parseShortDecimal(p, m_pEnd, parsed);
        if (numberEnd != nullptr && (numberEnd == m_pEnd || isStreamSpace(*numberEnd))) {
            value = float(negative ? -parsed : parsed);
            m_pCurrent = numberEnd;
            return true;
        }
        StringView field;
        if (!readText(field))
            return false;
        value = field.toFloat(0.0f);
        return true;
    }

private:
    const char* m_pCurrent;
    const char* m_pEnd;
};

constexpr int32_t noCompartment = -1;

// A compartment whose parent is "none" runs from the origin; one that ends there has no
// length, and the simulator takes it for a sphere.
bool atOrigin(const Sample& end)
{
    return end.x == 0.0f && end.y == 0.0f && end.z == 0.0f;
}

// A tree compartment as read: its end point and the compartment it hangs from. The
// trees are built once the file is read, each run of only children as one branch.
struct TreeCompartment {
    Sample end;
    int32_t parent = noCompartment;
    int32_t firstChild = noCompartment;
    int32_t nextSibling = noCompartment;
};

// The first compartment of a tree and what its root starts with.
struct TreeStart {
    int32_t compartment = noCompartment;
    Compartment kind;
    bool hasStart = false;
    Sample start;
    // The sample of the first soma whose compartment the tree's file names as its
    // parent; -1 for none.
    int32_t somaSample = -1;
};

// Where a soma compartment's end stands in the model: its soma (by number) and sample.
struct SomaPlace {
    int32_t soma = 0;
    int32_t sample = 0;
};

class GenesisReader {
public:
    GenesisReader(MorphologyData& model, const ImportOptions* options) : m_model(model), m_builder(model)
    {
        if (options != nullptr) {
            if (options->m_bUseSomaName && !options->m_sSomaName.isEmpty())
                m_somaPrefix = options->m_sSomaName;
            if (options->m_bUseDendriteName && !options->m_sDendriteName.isEmpty())
                m_dendritePrefix = options->m_sDendriteName;
            if (options->m_bUseAxonName && !options->m_sAxonName.isEmpty()) {
                m_axonPrefix = options->m_sAxonName;
                m_bCustomAxonName = true;
            }
        }
    }

    bool read(const char* begin, const char* end);

private:
    bool readLine(StringView text);
    bool readCommand(StringView line, int32_t command);
    bool readCompartment(StringView line);
    bool readContinuation(StringView name, int32_t kind, Sample end);
    void readSomaCompartment(StringView name, StringView parent, int32_t parentKind, const Sample& start,
                             Sample end);
    bool readTreeCompartment(StringView name, StringView parent, const Compartment& compartment,
                             int32_t parentKind, const Sample& start, Sample end);
    Compartment classifyCompartmentName(StringView name) const;
    // An offset that is no finite number moves its point nowhere: added to the chain it
    // would make every later point of it no number as well. A base that is no number (a
    // root written so, which the builder mends) counts from the origin, as the root's
    // own offset does.
    void addRelative(Sample& end, const Sample& base)
    {
        if (m_bRelative) {
            end.x = offsetFrom(base.x, end.x);
            end.y = offsetFrom(base.y, end.y);
            end.z = offsetFrom(base.z, end.z);
        }
    }
    float offsetFrom(float base, float offset)
    {
        const float from = std::isfinite(base) ? base : 0.0f;
        if (std::isfinite(offset))
            return from + offset;
        ++m_nNonFiniteOffsets;
        return from;
    }
    void addTreeCompartment(StringView name, int32_t parent, const Sample& end);
    void recordSomaPoint(StringView name, const Sample& end);
    void startSoma();
    void appendSomaSample(const Sample& sample, int32_t link);
    int32_t somaLinkFor(int32_t parentPoint, const Sample& start);
    void keepSomaLinks();
    void linkChildren();
    void buildTree(const TreeStart& start);

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    String m_somaPrefix = "soma";
    String m_dendritePrefix = "d";
    String m_axonPrefix = "a";
    bool m_bCustomAxonName = false;
    bool m_bRelative = false;
    uint32_t m_nNonFiniteOffsets = 0;
    bool m_bDoubleEndpoint = false;
    int32_t m_previousKind = KindUnknown;
    // Tree compartments are numbered in file order, and a name finds the first of its
    // compartments; a soma compartment's name finds the last soma point of that name.
    CompartmentNames m_treeNames{false};
    std::vector<TreeCompartment> m_treeCompartments;
    std::vector<TreeStart> m_treeStarts;
    CompartmentNames m_somaNames{true};
    SampleVector m_somaPoints;
    std::vector<SomaPlace> m_somaPlaces;
    // For each soma, the sample each of its samples hangs from (-1 for none): a soma
    // compartment names its parent, and a soma may branch.
    std::vector<std::vector<int32_t>> m_somaLinks;
};

// "apical..." names an apical dendrite, although it starts with the axon prefix; a
// custom axon name takes precedence.
Compartment GenesisReader::classifyCompartmentName(StringView name) const
{
    Compartment compartment;
    if (name.startsWith(m_somaPrefix))
        compartment.kind = KindSoma;
    else if (name.startsWith(m_dendritePrefix))
        compartment.kind = KindDendrite;
    else if (!m_bCustomAxonName && name.startsWith("apical")) {
        compartment.kind = KindDendrite;
        compartment.apical = true;
    } else if (name.startsWith(m_axonPrefix))
        compartment.kind = KindAxon;
    else if (name.equals("none"))
        compartment.kind = KindNone;
    return compartment;
}

bool GenesisReader::readLine(StringView text)
{
    bool ok;
    if (text[0] != '*')
        ok = readCompartment(text);
    else if (const int32_t command = findGenesisCommand(text); command != noGenesisCommand)
        ok = readCommand(text, command);
    else {
        // Commands this reader does not know (such as *origin) are the simulator's
        // business, not the shape's.
        importWarning(String(StringConcat3{"Ignoring unknown command: [", text, "]"}));
        ok = true;
    }
    return ok && !m_builder.reportFailure();
}

bool GenesisReader::read(const char* begin, const char* end)
{
    CommentStripper comments;
    LineScanner lines(begin, end);
    StringView line;
    // A line that ends with a backslash goes on on the next line (long channel lists).
    std::string joined;
    bool joining = false;
    bool joinedTabbed = false;
    while (lines.nextLine(line)) {
        // Comments are followed on every line, so a skipped line cannot hide the end
        // of a block comment.
        StringView text = comments.strip(line).trim();
        const bool continues = !text.isEmpty() && text[text.length() - 1] == '\\';
        if (continues || joining) {
            if (!joining)
                joinedTabbed = line[0] == '\t';
            joining = true;
            joined.append(text.data(), size_t(text.length() - (continues ? 1 : 0)));
            joined.push_back(' ');
            if (continues)
                continue;
            joining = false;
            text = StringView(joined.data(), int32_t(joined.size())).trim();
            const bool tabbed = joinedTabbed;
            const bool ok = text.isEmpty() || tabbed || readLine(text);
            joined.clear();
            if (!ok)
                return false;
            continue;
        }
        if (text.isEmpty() || line[0] == '\t')
            continue;
        if (!readLine(text))
            return false;
    }
    if (joining && !joinedTabbed) {
        const StringView text = StringView(joined.data(), int32_t(joined.size())).trim();
        if (!text.isEmpty() && !readLine(text))
            return false;
    }
    linkChildren();
    for (const TreeStart& start : m_treeStarts)
        buildTree(start);
    if (m_builder.reportFailure())
        return false;
    if (m_nNonFiniteOffsets > 0)
        importWarning(String(StringConcat3{"Relative coordinates that are not finite numbers (NaN or infinity) were "
                                           "read as no offset: ",
                                           unsignedToString(m_nNonFiniteOffsets), "."}));
    m_builder.commit();
    keepSomaLinks();
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

// Each soma keeps the links its compartments' parent names gave, where they fit it.
void GenesisReader::keepSomaLinks()
{
    size_t number = 0;
    for (Soma& soma : m_model.m_somas) {
        if (number >= m_somaLinks.size())
            break;
        std::vector<int32_t>& links = m_somaLinks[number++];
        if (links.size() >= 2 && links.size() == soma.m_samples.size())
            soma.m_parents = std::move(links);
    }
}

bool GenesisReader::readCommand(StringView line, int32_t command)
{
    switch (command) {
    case CommandRelative:
        m_bRelative = true;
        break;
    case CommandAbsolute:
        m_bRelative = false;
        break;
    case CommandPolar:
        importFailure("Polar coordinates not supported");
        return false;
    case CommandDoubleEndpointOff:
        m_bDoubleEndpoint = false;
        break;
    case CommandDoubleEndpoint:
        m_bDoubleEndpoint = true;
        break;
    default:
        if (command >= FirstUnsupportedCommand && command <= LastUnsupportedCommand)
            importWarning(String(StringConcat3{"Ignoring unsupported command: [", line, "]"}));
        else if (command >= FirstSpineCommand && command <= LastSpineCommand)
            importWarning(String(StringConcat3{"Ignoring spine-related command: [", line, "]"}));
        break;
    }
    return true;
}

bool GenesisReader::readCompartment(StringView line)
{
    // Fields past the coordinates (channels and their densities) are not read.
    const int32_t needed = m_bDoubleEndpoint ? 9 : 6;
    CompartmentFields fields(line);
    StringView name;
    StringView parent;
    float values[7] = {};
    int32_t count = 0;
    if (fields.readText(name) && ++count && fields.readText(parent) && ++count) {
        while (count < needed && fields.readNumber(values[count - 2]))
            ++count;
    }
    if (count < needed) {
        importFailure(String(StringConcat2{"Too few compartment elements: ", intToString(count)}));
        importFailure("Couldn't read compartment data");
        return false;
    }
    Sample start;
    const float* endValues = values;
    if (m_bDoubleEndpoint) {
        start.x = values[0];
        start.y = values[1];
        start.z = values[2];
        endValues = values + 3;
    }
    Sample end{endValues[0], endValues[1], endValues[2], endValues[3]};
    // A compartment is a cylinder: its start point takes its diameter.
    start.diameter = end.diameter;

    Compartment compartment = classifyCompartmentName(name);
    if (compartment.kind == KindUnknown)
        compartment.kind = KindDendrite;
    if (parent.equals(".")) {
        if (m_previousKind == KindUnknown) {
            importFailure("Cannot have parent '.', if no previous points!");
            return false;
        }
        if (compartment.kind != m_previousKind)
            importWarning("Continuation type is not the same as the previous point type. Assuming last point type "
                          "(connectivity overrides any name-derived assumptions about compartment type)");
        return readContinuation(name, m_previousKind, end);
    }
    int32_t parentKind = classifyCompartmentName(parent).kind;
    if (parentKind == KindNone && compartment.kind != KindSoma)
        importWarning("Root structure is not identified as soma.");
    if (parentKind == KindUnknown)
        parentKind = KindDendrite;
    if (compartment.kind == KindSoma) {
        readSomaCompartment(name, parent, parentKind, start, end);
        return true;
    }
    return readTreeCompartment(name, parent, compartment, parentKind, start, end);
}

void GenesisReader::addTreeCompartment(StringView name, int32_t parent, const Sample& end)
{
    m_treeCompartments.push_back({end, parent});
    m_treeNames.add(name);
}

void GenesisReader::recordSomaPoint(StringView name, const Sample& end)
{
    m_somaPoints.push_back(end);
    m_somaPlaces.push_back({int32_t(m_somaLinks.size()) - 1, int32_t(m_somaLinks.back().size()) - 1});
    m_somaNames.add(name);
}

void GenesisReader::startSoma()
{
    m_builder.addCylinderSoma();
    m_somaLinks.emplace_back();
}

void GenesisReader::appendSomaSample(const Sample& sample, int32_t link)
{
    m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
    m_somaLinks.back().push_back(link);
}

// The sample of the current soma a compartment named after the soma point hangs from:
// that point's sample, or in double-endpoint mode the sample its start stands at, where
// that is the start of the parent compartment (as the writer writes a soma compartment
// that leaves the soma's first sample beside another); the last sample for a parent
// outside the current soma.
int32_t GenesisReader::somaLinkFor(int32_t parentPoint, const Sample& start)
{
    const std::vector<int32_t>& links = m_somaLinks.back();
    const int32_t last = int32_t(links.size()) - 1;
    if (parentPoint == CompartmentNames::notFound)
        return last;
    const SomaPlace& place = m_somaPlaces[size_t(parentPoint)];
    if (place.soma != int32_t(m_somaLinks.size()) - 1 || place.sample > last)
        return last;
    if (m_bDoubleEndpoint && !sameWrittenPlace(start, m_somaPoints[size_t(parentPoint)])) {
        const int32_t before = links[size_t(place.sample)];
        const Soma* soma = m_builder.getCurrentSoma().get();
        if (before >= 0 && soma != nullptr && size_t(before) < soma->m_samples.size() &&
            sameWrittenPlace(start, soma->m_samples[size_t(before)]))
            return before;
    }
    return place.sample;
}

bool GenesisReader::readContinuation(StringView name, int32_t kind, Sample end)
{
    if (kind == KindSoma) {
        addRelative(end, m_builder.getCurrentSoma().lastSample());
        appendSomaSample(end, int32_t(m_somaLinks.back().size()) - 1);
        recordSomaPoint(name, end);
        return true;
    }
    // The previous compartment was a tree compartment: the last one read.
    const int32_t previous = int32_t(m_treeCompartments.size()) - 1;
    if (previous < 0) {
        importFailure("Cannot have parent '.', if no previous points!");
        return false;
    }
    addRelative(end, m_treeCompartments[size_t(previous)].end);
    addTreeCompartment(name, previous, end);
    return true;
}

void GenesisReader::readSomaCompartment(StringView name, StringView parent, int32_t parentKind, const Sample& start,
                                        Sample end)
{
    const int32_t treeParent = parentKind == KindNone ? CompartmentNames::notFound : m_treeNames.find(parent);
    int32_t link = -1;
    if (parentKind == KindNone) {
        startSoma();
        if (m_bDoubleEndpoint || !atOrigin(end)) {
            appendSomaSample(start, -1);
            link = 0;
        }
    } else if (treeParent != CompartmentNames::notFound || m_builder.somaCount() == 0) {
        // A soma hung below a tree compartment starts at its parent's end, as every
        // other compartment does. A parent found nowhere leaves only the end point.
        Sample parentEnd;
        if (treeParent != CompartmentNames::notFound)
            parentEnd = m_treeCompartments[size_t(treeParent)].end;
        startSoma();
        if (m_bDoubleEndpoint) {
            appendSomaSample(start, -1);
            link = 0;
        } else if (treeParent != CompartmentNames::notFound) {
            appendSomaSample(Sample{parentEnd.x, parentEnd.y, parentEnd.z, end.diameter}, -1);
            link = 0;
        }
        addRelative(end, parentEnd);
    } else {
        // The compartment runs from the end of the soma compartment it names, and its
        // relative coordinates count from there, as the simulator reads it.
        const int32_t parentPoint = m_somaNames.find(parent);
        link = somaLinkFor(parentPoint, start);
        addRelative(end, parentPoint != CompartmentNames::notFound ? m_somaPoints[size_t(parentPoint)]
                                                                   : m_builder.getCurrentSoma().lastSample());
    }
    appendSomaSample(end, link);
    recordSomaPoint(name, end);
    m_previousKind = KindSoma;
}

bool GenesisReader::readTreeCompartment(StringView name, StringView parent, const Compartment& compartment,
                                        int32_t parentKind, const Sample& start, Sample end)
{
    const int32_t found = m_treeNames.find(parent);
    if (found == CompartmentNames::notFound && parentKind == KindNone) {
        m_treeStarts.push_back(
            {int32_t(m_treeCompartments.size()), compartment, m_bDoubleEndpoint || !atOrigin(end), start});
    } else if (found == CompartmentNames::notFound) {
        if (parentKind != KindSoma)
            importWarning(String(
                StringConcat3{"No parent branch, but parent type doesn't seem to be soma: ", parent, "."}));
        const int32_t soma = m_somaNames.find(parent);
        if (soma == CompartmentNames::notFound && !m_bDoubleEndpoint) {
            importFailure(String(StringConcat2{"Cannot find sample with id: ", parent}));
            return false;
        }
        // Relative coordinates of a tree's first compartment count from its parent
        // soma compartment, as those of every later compartment count from their parent.
        if (soma != CompartmentNames::notFound)
            addRelative(end, m_somaPoints[size_t(soma)]);
        // The compartment is a cylinder of its own diameter from its parent's end.
        Sample first = m_bDoubleEndpoint ? start : m_somaPoints[size_t(soma)];
        first.diameter = end.diameter;
        // The tree hangs from the soma compartment its file names, wherever it starts.
        const bool onFirstSoma = soma != CompartmentNames::notFound && m_somaPlaces[size_t(soma)].soma == 0;
        m_treeStarts.push_back({int32_t(m_treeCompartments.size()), compartment, true, first,
                                onFirstSoma ? m_somaPlaces[size_t(soma)].sample : -1});
    } else {
        if (parentKind == KindNone || parentKind == KindSoma)
            importWarning("Non-tree parent section, for non-root tree section!!!");
        if (compartment.kind != parentKind)
            importWarning("Tree point name suggests inconsistent parent type, continuing anyway, using parent type.");
        addRelative(end, m_treeCompartments[size_t(found)].end);
    }
    addTreeCompartment(name, found == CompartmentNames::notFound ? noCompartment : found, end);
    m_previousKind = compartment.kind == KindAxon ? KindAxon : KindDendrite;
    return true;
}

// Children in file order: each compartment is put in front of its parent's list, last
// compartment first.
void GenesisReader::linkChildren()
{
    for (size_t index = m_treeCompartments.size(); index-- > 0;) {
        TreeCompartment& compartment = m_treeCompartments[index];
        if (compartment.parent == noCompartment)
            continue;
        TreeCompartment& parent = m_treeCompartments[size_t(compartment.parent)];
        compartment.nextSibling = parent.firstChild;
        parent.firstChild = int32_t(index);
    }
}

// A run of compartments each of which is its parent's only child is one branch; a
// compartment with two or more children ends its branch, and each child starts one at
// its end. The walk keeps its own stack, so no depth of tree costs the call stack.
void GenesisReader::buildTree(const TreeStart& start)
{
    if (start.kind.kind == KindAxon) {
        m_builder.addAxon();
        m_builder.m_currentAxon->m_nSomaSample = start.somaSample;
    } else {
        m_builder.addDendrite();
        m_builder.m_currentDendrite->m_nSomaSample = start.somaSample;
        if (start.kind.apical)
            m_builder.markCurrentDendriteApical();
    }
    if (start.hasStart)
        m_builder.addBranchSample(start.start.x, start.start.y, start.start.z, start.start.diameter);
    struct Pending {
        BranchHandle parent;
        int32_t compartment;
    };
    std::vector<Pending> pending;
    int32_t next = start.compartment;
    for (;;) {
        const TreeCompartment* compartment = &m_treeCompartments[size_t(next)];
        m_builder.addBranchSample(compartment->end.x, compartment->end.y, compartment->end.z,
                                  compartment->end.diameter);
        while (compartment->firstChild != noCompartment &&
               m_treeCompartments[size_t(compartment->firstChild)].nextSibling == noCompartment) {
            compartment = &m_treeCompartments[size_t(compartment->firstChild)];
            m_builder.addBranchSample(compartment->end.x, compartment->end.y, compartment->end.z,
                                      compartment->end.diameter);
        }
        if (compartment->firstChild != noCompartment)
            pending.push_back({m_builder.getCurrentBranch(), compartment->firstChild});
        if (pending.empty())
            return;
        // Children of one compartment are started in file order, each after the whole
        // subtree of the one before it.
        Pending& entry = pending.back();
        next = entry.compartment;
        m_builder.setCurrentBranch(entry.parent);
        const Sample fork = entry.parent.lastSample();
        const int32_t sibling = m_treeCompartments[size_t(next)].nextSibling;
        if (sibling == noCompartment)
            pending.pop_back();
        else
            entry.compartment = sibling;
        // Each compartment is a cylinder of its own diameter: a child starts at the fork
        // with its diameter, not its parent's.
        m_builder.addChildBranch(false);
        m_builder.addBranchSample(fork.x, fork.y, fork.z, m_treeCompartments[size_t(next)].end.diameter);
    }
}

} // namespace

bool importGenesis(Input& input, MorphologyData& model, const ImportOptions* options)
{
    GenesisReader reader(model, options);
    const WholeText bytes(input);
    return reader.read(bytes.begin(), bytes.end());
}

bool importGenesisFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importGenesis);
}

// ---- Writer --------------------------------------------------------------------

namespace {

// A name prefix as a compartment name the simulator accepts: letters, digits and
// underscores only, so no name can end a line, open a comment or start a command.
String compartmentPrefix(bool useCustom, const String& custom, const char* standard)
{
    if (!useCustom || custom.isEmpty())
        return String(standard);
    String prefix(custom);
    for (int32_t i = 0; i < prefix.length(); ++i) {
        const char c = prefix[i];
        const bool valid = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!valid)
            prefix.replaceChar(c, '_');
    }
    return prefix;
}

class GenesisWriter {
public:
    GenesisWriter(Output& output, const ExportOptions* options) : m_options(options), m_text(output)
    {
        const bool have = options != nullptr;
        m_somaPrefix = compartmentPrefix(have && options->m_bUseSomaName, have ? options->m_sSomaName : String(),
                                         "soma");
        m_dendritePrefix = compartmentPrefix(have && options->m_bUseDendriteName,
                                             have ? options->m_sDendriteName : String(), "d");
        m_axonPrefix = compartmentPrefix(have && options->m_bUseAxonName, have ? options->m_sAxonName : String(),
                                         "a");
    }

    bool write(const MorphologyData& model);

private:
    // The compartment that ends at the watched place, once a tree is written.
    struct Watch {
        Sample place;
        String name;
    };
    void writeHeader();
    void writeSoma(StringView parent);
    void writeLinkedSoma(StringView rootParent);
    void writeTree(const Branch* root, const String& prefix, StringView rootParent, Watch* watch = nullptr);
    String somaCompartmentOf(const Soma& soma, const Tree& tree) const;
    void reportChanges() const;
    void reportUnlinkedSoma(const Soma& soma) const;
    void text(StringView value) { m_text.text(value); }
    void line(StringView value) { m_text.line(value); }
    // Written in place: a large cell writes millions of numbers.
    void number(double value) { m_text.written(writeFixed(m_text.room(size_t(maxNumberTextLength)), value, 3)); }
    void diameter(float value);
    void singleEndpointLine(StringView name, StringView parent, const Sample& end);
    void doubleEndpointLine(StringView name, StringView parent, const Sample& start, const Sample& end);

    const ExportOptions* m_options;
    String m_somaPrefix;
    String m_dendritePrefix;
    String m_axonPrefix;
    TextOutput m_text;
    int32_t m_nBranch = 0;
    // The ends of the soma's compartments as written, and whether they are its own
    // samples (a chain) rather than a cylinder standing for it.
    SampleVector m_somaEnds;
    NearestSamples m_nearestEnds; // over m_somaEnds, asked once per tree
    NearestSamples m_nearestSomaSamples; // over a linked soma's own samples
    bool m_bSomaAsItsSamples = false;
    // A branching soma written by its links, and for each of its samples the compartment
    // that ends at its place (-1: the soma's start).
    std::vector<SomaCompartment> m_linkedSoma;
    std::vector<int32_t> m_compartmentOfSample;
    const Soma* m_pSoma = nullptr;
    uint32_t m_nZeroDiameters = 0;
    uint32_t m_nMergedSamples = 0;
    uint32_t m_nLoneRoots = 0;
    uint32_t m_nCompartments = 0;
};

// The simulator divides by the diameter (its length constant), and a diameter of 0
// collapses the compartment and all that hangs on it: the smallest diameter three
// decimals show stands in for it.
void GenesisWriter::diameter(float value)
{
    if (std::fabs(double(value)) < 0.0005) {
        ++m_nZeroDiameters;
        number(0.001);
    } else {
        number(double(value));
    }
}

void GenesisWriter::singleEndpointLine(StringView name, StringView parent, const Sample& end)
{
    ++m_nCompartments;
    text(name);
    text(" \t");
    text(parent);
    text("  \t");
    number(double(end.x));
    for (float value : {end.y, end.z}) {
        text(" \t");
        number(double(value));
    }
    text(" \t");
    diameter(end.diameter);
    line("");
}

void GenesisWriter::doubleEndpointLine(StringView name, StringView parent, const Sample& start, const Sample& end)
{
    ++m_nCompartments;
    text(name);
    text(" \t");
    text(parent);
    for (float value : {start.x, start.y, start.z, end.x, end.y, end.z}) {
        text(" \t");
        number(double(value));
    }
    text(" \t");
    diameter(end.diameter);
    line("");
}

// The simulator starts a compartment whose parent is "none" at the origin, so the first
// one names its start: the soma is read where it is and as large as it is.
void GenesisWriter::writeSoma(StringView parent)
{
    if (!m_linkedSoma.empty()) {
        writeLinkedSoma(parent);
        return;
    }
    for (size_t i = 1; i < m_somaEnds.size(); ++i) {
        const String name(StringConcat4{m_somaPrefix, "[", intToString(int32_t(i - 1)), "]"});
        if (i == 1) {
            line("*double_endpoint");
            doubleEndpointLine(name, parent, m_somaEnds[0], m_somaEnds[1]);
            line("*double_endpoint_off");
        } else {
            singleEndpointLine(name, ".", m_somaEnds[i]);
        }
    }
}

// Each compartment names the one it hangs from; one that does not start at its parent's
// end (it leaves the soma's first sample, beside the first compartment) names its start.
void GenesisWriter::writeLinkedSoma(StringView rootParent)
{
    const SampleVector& samples = m_pSoma->m_samples;
    auto nameOf = [this](int32_t compartment) {
        return String(StringConcat4{m_somaPrefix, "[", intToString(compartment), "]"});
    };
    const String first = nameOf(0);
    for (size_t k = 0; k < m_linkedSoma.size(); ++k) {
        const SomaCompartment& compartment = m_linkedSoma[k];
        const String name = nameOf(int32_t(k));
        const Sample& end = samples[size_t(compartment.m_nEnd)];
        if (compartment.m_nParent < 0) {
            line("*double_endpoint");
            doubleEndpointLine(name, k == 0 ? rootParent : StringView(first), samples[size_t(compartment.m_nStart)],
                               end);
            line("*double_endpoint_off");
        } else if (size_t(compartment.m_nParent) + 1 == k) {
            singleEndpointLine(name, ".", end);
        } else {
            singleEndpointLine(name, nameOf(compartment.m_nParent), end);
        }
    }
}

// The soma compartment that ends at the soma sample the tree's file named (merged
// samples share their compartment), elsewhere the one that ends nearest the tree's start
// (the first compartment for the soma's start), so that each tree hangs where it starts.
String GenesisWriter::somaCompartmentOf(const Soma& soma, const Tree& tree) const
{
    if (!m_linkedSoma.empty()) {
        const size_t sample = hangsFromNamedSample(soma, tree)
                                  ? size_t(tree.m_nSomaSample)
                                  : m_nearestSomaSamples.nearestTo(tree.m_pRoot->m_samples.front());
        const int32_t compartment = std::max(0, m_compartmentOfSample[sample]);
        return String(StringConcat4{m_somaPrefix, "[", intToString(compartment), "]"});
    }
    const Sample& point = hangsFromNamedSample(soma, tree) ? soma.m_samples[size_t(tree.m_nSomaSample)]
                                                           : tree.m_pRoot->m_samples.front();
    const size_t nearest = m_nearestEnds.nearestTo(point);
    return String(StringConcat4{m_somaPrefix, "[", intToString(int32_t(nearest == 0 ? 0 : nearest - 1)), "]"});
}

// Pre-order over the tree with one branch counter for the whole model. The simulator
// reads a compartment of no length as a sphere, so a sample at the place written before
// it is left out; a branch that writes no compartment passes its parent name on to its
// children. A tree that forks at (or is only) its first point starts with a compartment
// a thousandth long, so that its children keep their place.
void GenesisWriter::writeTree(const Branch* root, const String& prefix, StringView rootParent, Watch* watch)
{
    struct Pending {
        const Branch* branch;
        String parent;
        bool startsTree;
    };
    std::vector<Pending> pending;
    pending.push_back({root, String(rootParent), true});
    while (!pending.empty()) {
        Pending entry = std::move(pending.back());
        pending.pop_back();
        const Branch& branch = *entry.branch;
        const SampleVector& samples = branch.m_samples;
        const String stem(StringConcat2{prefix, intToString(m_nBranch)});
        String last = entry.parent;
        int32_t written = 0;
        auto nameNext = [&]() {
            last = String(StringConcat4{stem, "[", intToString(written), "]"});
            ++written;
            return written == 1 ? StringView(entry.parent) : StringView(".");
        };
        const Sample* placeBefore = samples.empty() ? nullptr : &samples[0];
        for (size_t i = 1; i < samples.size(); ++i) {
            if (sameWrittenPlace(samples[i], *placeBefore)) {
                ++m_nMergedSamples;
                continue;
            }
            placeBefore = &samples[i];
            const StringView parent = nameNext();
            if (written == 1 && entry.startsTree) {
                line("*double_endpoint");
                doubleEndpointLine(last, parent, samples[0], samples[i]);
                line("*double_endpoint_off");
            } else {
                singleEndpointLine(last, parent, samples[i]);
            }
            if (watch != nullptr && watch->name.isEmpty() && sameWrittenPlace(samples[i], watch->place))
                watch->name = last;
        }
        if (written == 0 && entry.startsTree && !samples.empty()) {
            const Sample& first = samples[0];
            Sample toward = first;
            for (const Branch* child = branch.m_pFirstChild; child != nullptr && sameWrittenPlace(toward, first);
                 child = child->m_pFirstChild) {
                for (const Sample& sample : child->m_samples) {
                    if (!sameWrittenPlace(sample, first)) {
                        toward = sample;
                        break;
                    }
                }
            }
            const double offsets[3] = {double(toward.x) - first.x, double(toward.y) - first.y,
                                       double(toward.z) - first.z};
            int32_t axis = 0;
            for (int32_t other = 1; other < 3; ++other)
                axis = std::fabs(offsets[other]) > std::fabs(offsets[axis]) ? other : axis;
            const double step = offsets[axis] < 0.0 ? -0.001 : 0.001;
            const StringView parent = nameNext();
            ++m_nLoneRoots;
            ++m_nCompartments;
            line("*double_endpoint");
            text(last);
            text(" \t");
            text(parent);
            const float start[3] = {first.x, first.y, first.z};
            for (float value : start) {
                text(" \t");
                number(double(value));
            }
            for (int32_t i = 0; i < 3; ++i) {
                text(" \t");
                number(i == axis ? std::round(double(start[i]) * 1000.0) / 1000.0 + step : double(start[i]));
            }
            text(" \t");
            diameter(first.diameter);
            line("");
            line("*double_endpoint_off");
        }
        if (written > 0)
            ++m_nBranch;
        if (branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.parent, entry.startsTree});
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, last, written == 0 && entry.startsTree});
    }
}

void GenesisWriter::writeHeader()
{
    String programName;
    String programVersion;
    String fileName;
    String comment;
    if (m_options != nullptr) {
        if (m_options->m_bWriteCreator) {
            programName = oneLineText(m_options->m_sProgramName);
            programVersion = oneLineText(m_options->m_sProgramVersion);
        }
        fileName = oneLineText(m_options->m_sFileName);
        comment = oneLineText(m_options->m_sComment);
    }
    line("// Genesis readcell Morphology file");
    line(String(StringConcat5{"// Generated by ", programName, "(version ", programVersion, ")"}));
    line(String(StringConcat2{"// Original filename: ", fileName}));
    line(String(StringConcat2{"// ", comment}));
    line("//");
    line("");
    line("*absolute");
    line("*cartesian");
    line("*asymmetric");
    line("");
    line("*compt /library/compartment");
}

// A soma whose links leave samples hanging from none cannot be written by them: it is
// written as a chain in file order, and readcell builds another soma.
void GenesisWriter::reportUnlinkedSoma(const Soma& soma) const
{
    uint32_t unlinked = 0;
    for (size_t i = 1; i < soma.m_parents.size(); ++i)
        unlinked += soma.m_parents[i] < 0 ? 1 : 0;
    if (unlinked == 0)
        return;
    const uint32_t count = uint32_t(soma.m_samples.size());
    String text(StringConcat3{"Genesis builds each soma compartment from the one it hangs from, and the soma's links "
                              "leave ",
                              unsignedToString(unlinked), unlinked == 1 ? " sample" : " samples"});
    text.append(String(StringConcat3{" hanging from none: the soma of ", unsignedToString(count),
                                     " samples is written as a chain in file order: readcell's soma surface goes "
                                     "from "}));
    text.append(String(StringConcat4{doubleToString(readcellLinkedSurface(soma), 1), " to ",
                                     doubleToString(cylinderChainSurface(m_somaEnds), 1), " um^2."}));
    exportWarning(text);
}

void GenesisWriter::reportChanges() const
{
    auto warn = [](uint32_t count, const char* lead, const char* one, const char* many) {
        if (count > 0)
            exportWarning(String(StringConcat3{lead, unsignedToString(count), count == 1 ? one : many}));
    };
    if (m_nCompartments == 0)
        exportWarning("Genesis needs at least one compartment: a model without samples is written without "
                      "compartments, and the simulator makes an empty cell of it.");
    warn(m_nZeroDiameters, "Genesis cannot use a diameter of 0: ",
         " compartment of diameter 0 is written with a diameter of 0.001.",
         " compartments of diameter 0 are written with a diameter of 0.001.");
    const char* const noLength = "Genesis reads a compartment of no length as a sphere: ";
    warn(m_nMergedSamples, noLength,
         " sample at the place of the sample before it is not written (the lengths are kept).",
         " samples at the place of the sample before them are not written (the lengths are kept).");
    warn(m_nLoneRoots, noLength,
         " tree that forks at (or is only) its first point starts with a compartment 0.001 long.",
         " trees that fork at (or are only) their first point start with a compartment 0.001 long.");
}

bool GenesisWriter::write(const MorphologyData& model)
{
    writeHeader();
    if (!model.m_somas.empty()) {
        const Soma& soma = model.m_somas.front();
        m_somaEnds = somaAsCylinders(soma);
        m_nearestEnds = NearestSamples(m_somaEnds);
        m_bSomaAsItsSamples = m_somaEnds.size() >= 2 && !isPointSoma(soma) && !isOutline(soma) &&
                              !isThreePointLayout(soma.m_samples) &&
                              sameWrittenPlace(m_somaEnds.front(), soma.m_samples.front());
        if (m_bSomaAsItsSamples) {
            m_pSoma = &soma;
            m_linkedSoma = somaAsLinkedCompartments(soma, &m_compartmentOfSample);
            if (!m_linkedSoma.empty())
                m_nearestSomaSamples = NearestSamples(soma.m_samples);
            const size_t written = m_linkedSoma.empty() ? m_somaEnds.size() : m_linkedSoma.size() + 1;
            m_nMergedSamples += uint32_t(soma.m_samples.size() - written);
            if (m_linkedSoma.empty() && somaBranchCount(soma) > 0)
                reportUnlinkedSoma(soma);
        }
    }
    // Without a soma every tree is a root of its own, which the simulator takes as it
    // is; a soma made up here would add a compartment the neuron does not have.
    const Branch* holder = m_bSomaAsItsSamples ? treeHoldingTheSoma(model, m_somaEnds) : nullptr;
    if (holder != nullptr) {
        const bool axon = std::any_of(model.m_axons.begin(), model.m_axons.end(),
                                      [holder](const Tree& tree) { return tree.m_pRoot == holder; });
        Watch watch{m_somaEnds.front(), String()};
        writeTree(holder, axon ? m_axonPrefix : m_dendritePrefix, "none", &watch);
        writeSoma(watch.name.isEmpty() ? StringView("none") : StringView(watch.name));
    } else {
        writeSoma("none");
    }
    auto writeTrees = [&](const TreeList& trees, const String& prefix) {
        for (const Tree& tree : trees) {
            const Branch* root = tree.m_pRoot;
            if (root == nullptr || root == holder)
                continue;
            if (m_somaEnds.empty() || root->m_samples.empty())
                writeTree(root, prefix, "none");
            else
                writeTree(root, prefix, somaCompartmentOf(model.m_somas.front(), tree));
        }
    };
    writeTrees(model.m_dendrites, m_dendritePrefix);
    writeTrees(model.m_axons, m_axonPrefix);
    reportChanges();
    return m_text.finish();
}

} // namespace

bool exportGenesis(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    GenesisWriter writer(output, options);
    return writer.write(model);
}

} // namespace quillmere
