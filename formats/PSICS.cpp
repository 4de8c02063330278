#include "formats/PSICS.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"
#include "formats/XmlFormat.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmere {

namespace {

// Element and attribute names compare exactly, letter case included.
pugi::xml_node cellMorphologyOf(const pugi::xml_document& document)
{
    return document.child("CellMorphology");
}

struct PSICSGroupNames {
    String soma;
    String axon;
    String dendrite;
};

String chosenName(bool useCustom, const String& custom, const char* standard)
{
    return useCustom ? custom : String(standard);
}

} // namespace

// ---- Content test --------------------------------------------------------------

namespace {

bool isPSICSRootName(StringView name)
{
    static const char root[] = "CellMorphology";
    return name.length() == int32_t(sizeof(root) - 1) && std::memcmp(name.data(), root, sizeof(root) - 1) == 0;
}

} // namespace

int32_t validatePSICS(Input& input, const ValidationOptions* /*options*/)
{
    pugi::xml_document document;
    if (parseXmlWindow(input, document, isPSICSRootName) != XmlParseResult::Parsed)
        return 0;
    return cellMorphologyOf(document) ? 3 : 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

// Point types as SWC numbers them.
constexpr int32_t psicsSoma = 1;
constexpr int32_t psicsAxon = 2;
constexpr int32_t psicsDendrite = 3;

// The type a label names: the soma name is looked for first, then axon, then
// dendrite; 0 when it names none.
int32_t psicsLabelType(StringView label, const PSICSGroupNames& names)
{
    if (label.contains(names.soma))
        return psicsSoma;
    if (label.contains(names.axon))
        return psicsAxon;
    if (label.contains(names.dendrite))
        return psicsDendrite;
    return 0;
}

// The type of a point: soma without a parent and dendrite with one, unless its label
// names a group. The points of a branch share one label: the type of the last label
// looked at is kept for the points after it that carry the same text.
class PSICSPointTypes {
public:
    explicit PSICSPointTypes(const PSICSGroupNames& names) : m_names(names) {}

    int32_t typeOf(const char* label, bool hasParent)
    {
        int32_t type = 0;
        if (label != nullptr) {
            if (!m_bKnown || std::strcmp(label, m_sLabel.c_str()) != 0) {
                m_sLabel = label;
                m_nLabelType = psicsLabelType(StringView(label), m_names);
                m_bKnown = true;
            }
            type = m_nLabelType;
        }
        if (type != 0)
            return type;
        return hasParent ? psicsDendrite : psicsSoma;
    }

private:
    const PSICSGroupNames& m_names;
    std::string m_sLabel;
    int32_t m_nLabelType = 0;
    bool m_bKnown = false;
};

const char* const branchingRootWarning = "Found what is probably a branching root point: treating as separate trees.";

// A value kept to two decimals: floatThroughHundredths of the number the text holds.
// Writers write at most two decimals; such a text of up to 10,485.76 in size holds its
// hundredths exactly (the float read from it lies within a tenth of a hundredth of
// them), so one division gives the value without reading the text as a double first.
float psicsHundredths(const char* text)
{
    constexpr uint32_t exactHundredths = uint32_t(1) << 20;
    const char* p = text;
    if (p != nullptr) {
        const bool negative = *p == '-';
        p += negative ? 1 : 0;
        uint32_t hundredths = 0;
        int32_t digits = 0;
        for (; *p >= '0' && *p <= '9' && digits < 7; ++p, ++digits)
            hundredths = hundredths * 10u + uint32_t(*p - '0');
        int32_t decimals = 0;
        if (digits > 0 && *p == '.') {
            for (++p; *p >= '0' && *p <= '9' && decimals < 2; ++p, ++decimals)
                hundredths = hundredths * 10u + uint32_t(*p - '0');
        }
        for (; decimals < 2; ++decimals)
            hundredths *= 10u;
        if (digits > 0 && *p == 0 && hundredths <= exactHundredths) {
            const float magnitude = float(hundredths) / 100.0f;
            return negative ? -magnitude : magnitude;
        }
    }
    return floatThroughHundredths(xmlTextToFloat(text));
}

// Whether the text holds a number and nothing else, blanks aside, as the number fields
// of every reader take one. A missing value is not asked about here.
bool psicsIsNumber(const char* text)
{
    double value = 0.0;
    return readNumberText(text, text + std::strlen(text), value, false);
}

class PSICSIdTable;

// The points build the model as an SWC file of the same points in document order
// would: a point of the soma group joins the soma whatever its parent; a point whose
// parent is the point before it continues that point's branch; any other point starts
// a branch at its parent, splitting the parent's branch there. A point hung from the
// first point of a tree that already goes on starts a tree of its own. Unlike an SWC
// file's soma, PSICS builds a cable from a soma point to each point hung on it: such a
// tree starts with a copy of that soma point, so the way counts as PSICS counts it. The
// soma's links and the soma point each tree hangs on are kept as the file gives them.
class PSICSReader {
public:
    PSICSReader(MorphologyData& model, const PSICSGroupNames& names)
        : m_model(model), m_builder(model), m_names(names)
    {
    }

    bool read(XmlStream& stream, pugi::xml_node root);

private:
    // A point's code: the number of a branch sample (from 0), or a soma sample's index
    // as somaCodeOf gives it; noParent for none.
    static constexpr int32_t noParent = -1;
    static int32_t somaCodeOf(int32_t index) { return -2 - index; }
    static int32_t somaIndexOf(int32_t code) { return -2 - code; }
    void noteNonNumber(const char* id, const char* attribute, const char* text);

    bool readPoint(pugi::xml_node point, PSICSIdTable& positions, PSICSPointTypes& types, int32_t& position);

    bool addPoint(int32_t position, int32_t type, int32_t parentPosition, const Sample& sample);
    void addTree(int32_t type, int32_t somaSample = -1);
    void attachToParent(int32_t type, int32_t parentNumber, int32_t ownNumber);
    bool attachToRootStart(int32_t type, int32_t parentNumber, int32_t ownNumber);
    // A branch's "samplenum" id is the number of its first own sample (the one after
    // its starting copy); through it the builder finds the branch that holds a parent.
    void setCurrentBranchFirstNumber(int32_t number) { m_builder.setCurrentBranchId(m_sampleNumberKey, number); }

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    const PSICSGroupNames& m_names;
    // Per point position (from 1): the soma, or the number the point got among the
    // branch samples, which are numbered in the order they are added.
    std::vector<int32_t> m_codes{noParent};
    int32_t m_nBranchSamples = 0;
    // The first soma's samples and, for each, the sample it hangs from (-1 for none).
    std::vector<Sample> m_somaSamples;
    std::vector<int32_t> m_somaParents;
    // Values that are no numbers: how many, and the first by its point and attribute.
    uint32_t m_nNonNumbers = 0;
    String m_firstNonNumber;
    // Points marked to sit on their parent's surface, which are read where their
    // coordinates put them.
    uint32_t m_nOnSurface = 0;
    // Roots by the number of their first sample, which lies outside their own numbers.
    std::unordered_map<int32_t, BranchHandle> m_rootStarts;
    // Roots that start at a copy of a soma point, by the number of their first own
    // point, with that soma point.
    struct CopyStart {
        BranchHandle root;
        int32_t somaSample;
    };
    std::unordered_map<int32_t, CopyStart> m_copyStarts;
    const NameHash m_sampleNumberKey = nameHash("samplenum");
};

// Point positions by "id" text, ignoring case. Ids that are plain numbers ("17"), as
// nearly every file has, are looked up in an array; other texts in a hash table that
// keeps its own copies of them: the points are parsed chunk by chunk into one reused
// buffer, so a point's text is gone once the next chunk is parsed.
class PSICSIdTable {
public:
    // The position of the latest point with the id; 0 when there is none.
    int32_t find(StringView id) const
    {
        uint32_t number = 0;
        if (plainNumber(id, number) && number < m_byNumber.size() && m_byNumber[number] != 0)
            return m_byNumber[number];
        auto found = m_byText.find(id);
        return found != m_byText.end() ? found->second : 0;
    }

    // Numbers far beyond the points read so far go to the hash table: no id sizes memory.
    void set(StringView id, int32_t position)
    {
        uint32_t number = 0;
        if (plainNumber(id, number) && number < 4 * (uint64_t(position) + 1024)) {
            if (number >= m_byNumber.size())
                m_byNumber.resize(std::max<size_t>(number + 1, 2 * m_byNumber.size()), 0);
            m_byNumber[number] = position;
        } else {
            auto found = m_byText.find(id);
            if (found != m_byText.end()) {
                found->second = position;
            } else {
                const std::string& kept = m_texts.emplace_back(id.begin(), id.end());
                m_byText.emplace(StringView(kept.data(), id.length()), position);
            }
        }
    }

private:
    // Digits without a leading zero, as one number has one such text.
    static bool plainNumber(StringView text, uint32_t& number)
    {
        const int32_t length = text.length();
        if (length < 1 || length > 9 || (length > 1 && text[0] == '0'))
            return false;
        number = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return false;
            number = number * 10 + uint32_t(c - '0');
        }
        return true;
    }

    struct Hash {
        size_t operator()(StringView text) const
        {
            uint64_t hash = 1469598103934665603ull;
            for (char c : text)
                hash = (hash ^ uint8_t(asciiLower(c))) * 1099511628211ull;
            return size_t(hash);
        }
    };
    struct Equals {
        bool operator()(StringView a, StringView b) const { return a.equals(b); }
    };

    std::vector<int32_t> m_byNumber;
    // The keys' texts; a deque never moves what it holds.
    std::deque<std::string> m_texts;
    std::unordered_map<StringView, int32_t, Hash, Equals> m_byText;
};

// Parents are looked up by "id" text, ignoring case; a later point with the same text
// replaces the earlier one. A parent must come before its child.
bool PSICSReader::read(XmlStream& stream, pugi::xml_node root)
{
    PSICSIdTable positions;
    PSICSPointTypes types(m_names);
    int32_t position = 0;
    XmlStreamedChildren points(stream, root);
    pugi::xml_node chunk;
    while (points.next(chunk)) {
        for (pugi::xml_node point = chunk.child("Point"); point; point = point.next_sibling("Point")) {
            if (!readPoint(point, positions, types, position))
                return false;
        }
    }
    if (!stream.finish())
        return false;
    if (m_nNonNumbers > 0)
        importWarning(String(StringConcat4{"PSICS: ", m_firstNonNumber,
                                           m_nNonNumbers == 1 ? "" : String(StringConcat3{" (and ",
                                                                        unsignedToString(m_nNonNumbers - 1),
                                                                        m_nNonNumbers == 2 ? " more value)"
                                                                                           : " more values)"}),
                                           ": such a value is mended as a value that is not a finite number is."}));
    if (m_nOnSurface > 0)
        importWarning(String(StringConcat3{"PSICS: ", unsignedToString(m_nOnSurface),
                                           m_nOnSurface == 1
                                               ? " point is marked onSurface, which puts it on its parent's surface; "
                                                 "it is read where its coordinates put it."
                                               : " points are marked onSurface, which puts them on their parent's "
                                                 "surface; they are read where their coordinates put them."}));
    m_builder.commit();
    if (!m_model.m_somas.empty() && m_somaParents.size() >= 2 &&
        m_somaParents.size() == m_model.m_somas.front().m_samples.size())
        m_model.m_somas.front().m_parents = std::move(m_somaParents);
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

bool PSICSReader::readPoint(pugi::xml_node point, PSICSIdTable& positions, PSICSPointTypes& types, int32_t& position)
{
    // In the order the writer writes them.
    static const char* const attributeNames[] = {"id", "x", "y", "z", "r", "parent", "label"};
    if (position == std::numeric_limits<int32_t>::max()) {
        importFailure("PSICS: too many points.");
        return false;
    }
    ++position;
    const char* attributes[7];
    readXmlAttributes(point, attributeNames, attributes);
    if (const pugi::xml_attribute onSurface = point.attribute("onSurface")) {
        const StringView value(onSurface.value());
        if (!value.trim().equals("false") && !value.trim().equals("0"))
            ++m_nOnSurface;
    }
    const char* id = attributes[0];
    const char* parent = attributes[5];
    const int32_t type = types.typeOf(attributes[6], parent != nullptr);
    int32_t parentPosition = -1;
    if (parent != nullptr) {
        parentPosition = positions.find(StringView(parent));
        if (parentPosition == 0) {
            importFailure("Parent Id does not exist!");
            return false;
        }
    }
    // Values are kept to two decimals, as the format's first readers kept them. A value
    // that is no number is handed on as one, for the builder to mend and say.
    float values[4];
    for (int32_t field = 0; field < 4; ++field) {
        const char* text = attributes[1 + field];
        if (text != nullptr && !psicsIsNumber(text)) {
            noteNonNumber(id, attributeNames[1 + field], text);
            values[field] = std::numeric_limits<float>::quiet_NaN();
        } else {
            values[field] = psicsHundredths(text);
        }
    }
    const Sample sample{values[0], values[1], values[2], 2.0f * values[3]};
    if (!addPoint(position, type, parentPosition, sample))
        return false;
    // A point without "id" is entered under the empty text.
    positions.set(StringView(id != nullptr ? id : ""), position);
    return true;
}

void PSICSReader::noteNonNumber(const char* id, const char* attribute, const char* text)
{
    if (m_nNonNumbers++ > 0)
        return;
    m_firstNonNumber = String(StringConcat5{"the ", attribute, " of point \"", id != nullptr ? id : "", "\" is "});
    m_firstNonNumber.append(String(StringConcat3{"\"", text, "\", which is no number"}));
}

bool PSICSReader::addPoint(int32_t position, int32_t type, int32_t parentPosition, const Sample& sample)
{
    const int32_t parentCode = parentPosition == -1 ? noParent : m_codes[size_t(parentPosition)];
    if (type == psicsSoma) {
        if (m_builder.somaCount() > 0)
            m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
        else
            m_builder.addPointSoma(sample.x, sample.y, sample.z, sample.diameter);
        m_codes.push_back(somaCodeOf(int32_t(m_somaSamples.size())));
        m_somaParents.push_back(parentCode <= somaCodeOf(0) ? somaIndexOf(parentCode) : -1);
        m_somaSamples.push_back(sample);
        return true;
    }
    int32_t ownNumber = m_nBranchSamples;
    if (parentCode < 0) {
        const int32_t somaSample = parentCode == noParent ? -1 : somaIndexOf(parentCode);
        addTree(type, somaSample);
        const Sample* from = somaSample >= 0 ? &m_somaSamples[size_t(somaSample)] : nullptr;
        const double dx = from != nullptr ? double(sample.x) - from->x : 0.0;
        const double dy = from != nullptr ? double(sample.y) - from->y : 0.0;
        const double dz = from != nullptr ? double(sample.z) - from->z : 0.0;
        // A value that is no number is mended later, as it is where the soma point stands.
        if (from != nullptr && !(std::sqrt(dx * dx + dy * dy + dz * dz) < psicsShortestCable)) {
            // PSICS's cable from the soma point: the tree starts at a copy of it.
            m_builder.addBranchSample(from->x, from->y, from->z, from->diameter);
            ownNumber = ++m_nBranchSamples;
            setCurrentBranchFirstNumber(ownNumber);
            m_copyStarts.emplace(ownNumber, CopyStart{m_builder.getCurrentBranch(), somaSample});
        } else {
            setCurrentBranchFirstNumber(ownNumber + 1);
            m_rootStarts.emplace(ownNumber, m_builder.getCurrentBranch());
        }
    } else if (!(parentPosition == position - 1 && parentCode == ownNumber - 1)) {
        attachToParent(type, parentCode, ownNumber);
    }
    m_builder.addBranchSample(sample.x, sample.y, sample.z, sample.diameter);
    ++m_nBranchSamples;
    m_codes.push_back(ownNumber);
    return !m_builder.reportFailure();
}

void PSICSReader::addTree(int32_t type, int32_t somaSample)
{
    if (type == psicsAxon) {
        m_builder.addAxon();
        m_builder.m_currentAxon->m_nSomaSample = somaSample;
    } else {
        m_builder.addDendrite();
        m_builder.m_currentDendrite->m_nSomaSample = somaSample;
    }
}

void PSICSReader::attachToParent(int32_t type, int32_t parentNumber, int32_t ownNumber)
{
    // A tree that forks at its first own point is read as trees that start there, each
    // hung on the soma point, as an SWC file's tree that forks at its first sample is;
    // the way from the soma point is the first one's.
    auto copied = m_copyStarts.find(parentNumber);
    if (copied != m_copyStarts.end() && copied->second.root.isValid() && copied->second.root.sampleCount() >= 2 &&
        (copied->second.root.sampleCount() > 2 || copied->second.root.firstChild().isValid())) {
        const Sample start = copied->second.root.sample(1);
        addTree(type, copied->second.somaSample);
        m_builder.addBranchSample(start.x, start.y, start.z, start.diameter);
        setCurrentBranchFirstNumber(ownNumber);
        return;
    }
    const BranchHandle branch = m_builder.findBranchBySampleNumber(m_sampleNumberKey, uint32_t(parentNumber));
    if (!branch.isValid()) {
        if (!attachToRootStart(type, parentNumber, ownNumber)) {
            importWarning(branchingRootWarning);
            addTree(type);
            setCurrentBranchFirstNumber(ownNumber + 1);
            m_rootStarts.emplace(ownNumber, m_builder.getCurrentBranch());
        }
        return;
    }
    m_builder.setCurrentBranch(branch);
    const int64_t firstNumber = m_builder.getBranchId(branch, m_sampleNumberKey);
    if (int64_t(parentNumber) < firstNumber + int64_t(branch.sampleCount()) - 2) {
        // The parent lies inside the branch: split it there so the parent ends a branch.
        m_builder.splitCurrentBranch(uint32_t(int64_t(parentNumber) - firstNumber + 1));
        setCurrentBranchFirstNumber(parentNumber + 1);
        m_builder.setCurrentBranch(branch);
    }
    m_builder.addChildBranch(true);
    setCurrentBranchFirstNumber(ownNumber);
}

// While a root holds only its first sample, a point hung from that sample continues
// it (through a child that the clean-up merges); otherwise the first sample is a
// branching root point, and the point starts a tree of its own from a copy of it.
bool PSICSReader::attachToRootStart(int32_t type, int32_t parentNumber, int32_t ownNumber)
{
    auto entry = m_rootStarts.find(parentNumber);
    if (entry == m_rootStarts.end())
        return false;
    const BranchHandle root = entry->second;
    if (!root.isValid() || root.sampleCount() == 0)
        return false;
    if (root.sampleCount() == 1 && !root.firstChild().isValid()) {
        m_builder.setCurrentBranch(root);
        m_builder.addChildBranch(true);
        setCurrentBranchFirstNumber(ownNumber);
        return true;
    }
    importWarning(branchingRootWarning);
    const Sample start = root.sample(0);
    addTree(type);
    m_builder.addBranchSample(start.x, start.y, start.z, start.diameter);
    setCurrentBranchFirstNumber(ownNumber);
    return true;
}

} // namespace

namespace {

// The points are read chunk by chunk: they are nearly all of a file.
const XmlRunRule psicsRuns[] = {{"CellMorphology", "Point"}};

} // namespace

bool importPSICS(Input& input, MorphologyData& model, const ImportOptions* options)
{
    XmlStream stream(psicsRuns, false);
    const XmlReadFailures failures{String("PSICS: the XML nests deeper than any neuron needs; the file is not read."),
                                   "PSICS: the XML does not parse: ", "PSICS: the input could not be read."};
    const ImportOptions defaults;
    const ImportOptions& chosen = options != nullptr ? *options : defaults;
    const PSICSGroupNames names{chosenName(chosen.m_bUseSomaName, chosen.m_sSomaName, "soma"),
                                chosenName(chosen.m_bUseAxonName, chosen.m_sAxonName, "axon"),
                                chosenName(chosen.m_bUseDendriteName, chosen.m_sDendriteName, "dend")};
    return readXmlInput(stream, input, maxXmlNestingDepth, failures, [&] {
        const pugi::xml_node root = cellMorphologyOf(stream.document());
        if (!root) {
            importFailure("PSICS: the document has no CellMorphology element.");
            return false;
        }
        PSICSReader reader(model, names);
        return reader.read(stream, root);
    });
}

bool importPSICSFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importPSICS);
}

// ---- Writer --------------------------------------------------------------------

namespace {

struct PSICSPointRecord {
    int32_t number;
    int32_t parent;
    StringView label;
    Sample sample;
};

bool psicsSamePlace(const Sample& a, const Sample& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

double psicsDistance(const Sample& a, const Sample& b)
{
    const double dx = double(b.x) - a.x;
    const double dy = double(b.y) - a.y;
    const double dz = double(b.z) - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

class PSICSWriter {
public:
    PSICSWriter(Output& output, const MorphologyData& model, const ExportOptions& options)
        : m_printer(output), m_model(model), m_options(options),
          m_nearestSomaSample(model.m_somas.empty() ? NearestSamples()
                                                    : NearestSamples(model.m_somas.front().m_samples))
    {
    }

    bool write();

private:
    void collectPSICSSomaPoints(const Soma& soma, const String& somaName, int32_t firstParent);
    void collectPSICSBranchPoints(const Branch* root, int32_t firstParent, const String& groupName, uint32_t tree);
    // Numbers the point and keeps it; answers its number.
    int32_t addRecord(int32_t parent, StringView label, const Sample& sample)
    {
        const int32_t number = int32_t(m_records.size()) + 1;
        m_records.push_back(PSICSPointRecord{number, parent, label, sample});
        return number;
    }
    StringView label(uint32_t branch, const String& groupName, uint32_t tree)
    {
        return StringView(m_labels.emplace_back(
            String(StringConcat4{"Seg", unsignedToString(branch), groupName, unsignedToString(tree)})));
    }
    bool steppedStart(int32_t parent, const Sample& start, const Sample& next, Sample& stepped) const;
    int32_t parentOfBranchStart(const Branch& branch, int32_t parent, StringView label, bool& written);
    bool startsAtItsParent(const Branch& root, int32_t parent) const;
    void writePSICSPoint(const PSICSPointRecord& record);
    int32_t somaSampleOf(const Tree& tree) const;
    int32_t somaPointOf(const Tree& tree) const;
    void reportWhatPSICSCannotRead() const;
    void reportTheCablePSICSBuilds() const;

    XmlPrinter m_printer;
    const MorphologyData& m_model;
    const ExportOptions& m_options;
    const NearestSamples m_nearestSomaSample; // asked once per tree
    std::vector<PSICSPointRecord> m_records;
    std::deque<String> m_labels;
    // The number of the soma's first point; 0 without soma points.
    int32_t m_nSomaFirst = 0;
    size_t m_nSomaPoints = 0;
    // Each soma sample's point number, and the sample it hangs on (-1 for none).
    std::vector<int32_t> m_somaNumbers;
    std::vector<int32_t> m_somaParents;
    // The tree the soma hangs below, written first.
    const Branch* m_pHolder = nullptr;
};

// The soma's points hang as its links say (both ends of the three-point layout on its
// centre), each on the one before where nothing says otherwise. A soma below a tree
// compartment hangs on the tree point where its first sample lies.
void PSICSWriter::collectPSICSSomaPoints(const Soma& soma, const String& somaName, int32_t firstParent)
{
    const StringView text = label(1, somaName, 1);
    const SampleVector& samples = soma.m_samples;
    const bool linked = soma.hasParents();
    const bool onCentre = !linked && !isOutline(soma) && isThreePointLayout(samples);
    m_nSomaFirst = int32_t(m_records.size()) + 1;
    m_somaNumbers.clear();
    m_somaParents.clear();
    for (size_t i = 0; i < samples.size(); ++i) {
        int32_t parent = int32_t(i) - 1;
        if (i == 0)
            parent = -1;
        else if (linked && soma.m_parents[i] >= 0)
            parent = soma.m_parents[i];
        else if (onCentre)
            parent = 0;
        m_somaParents.push_back(parent);
        m_somaNumbers.push_back(addRecord(i == 0 ? firstParent : m_somaNumbers[size_t(parent)], text, samples[i]));
        // A soma below a tree keeps its own first diameter, as a branch does: its first
        // sample, which PSICS drops there, stays where readers find the soma's start.
        Sample stepped;
        if (i == 0 && samples.size() >= 2 && steppedStart(firstParent, samples[0], samples[1], stepped))
            m_somaNumbers[0] = addRecord(m_somaNumbers[0], text, stepped);
    }
    m_nSomaPoints = m_records.size() + 1 - size_t(m_nSomaFirst);
}

// Where a run of samples starts at its parent's place with a diameter of its own, PSICS
// would drop the start (closer than its shortest cable to the parent) and run a cone from
// the parent's diameter: a point a step along the run, with the run's first diameter,
// keeps the step. False where the start needs none or the run has no room for it.
bool PSICSWriter::steppedStart(int32_t parent, const Sample& start, const Sample& next, Sample& stepped) const
{
    if (parent < 1)
        return false;
    const Sample from = psicsWrittenSample(m_records[size_t(parent) - 1].sample);
    const Sample first = psicsWrittenSample(start);
    if (!psicsSamePlace(from, first) || from.diameter == first.diameter)
        return false;
    const double length = psicsDistance(start, next);
    const double along[3] = {(double(next.x) - start.x) / length, (double(next.y) - start.y) / length,
                             (double(next.z) - start.z) / length};
    const double largest = std::max({std::fabs(along[0]), std::fabs(along[1]), std::fabs(along[2])});
    // Far enough along that the written position leaves the parent's by a hundredth.
    const double step = 0.015 / largest;
    if (!(length > 2.0 * step))
        return false;
    stepped = Sample{float(start.x + along[0] * step), float(start.y + along[1] * step),
                     float(start.z + along[2] * step), start.diameter};
    return !psicsSamePlace(psicsWrittenSample(stepped), from);
}

// A branch's start: a point a step along where it needs one. Answers the parent of the
// branch's next point; written tells whether the start was written so.
int32_t PSICSWriter::parentOfBranchStart(const Branch& branch, int32_t parent, StringView text, bool& written)
{
    Sample stepped;
    written = branch.m_samples.size() >= 2 && steppedStart(parent, branch.m_samples[0], branch.m_samples[1], stepped);
    return written ? addRecord(parent, text, stepped) : parent;
}

// A root that starts at its parent's place with its parent's diameter starts with the
// copy of its parent, which PSICS drops: it is not written, so a tree read back with
// the copy of the soma point PSICS's cable starts from is written as it was.
bool PSICSWriter::startsAtItsParent(const Branch& root, int32_t parent) const
{
    if (parent < 1 || root.m_samples.size() < 2)
        return false;
    const Sample from = psicsWrittenSample(m_records[size_t(parent) - 1].sample);
    const Sample first = psicsWrittenSample(root.m_samples[0]);
    return psicsSamePlace(from, first) && from.diameter == first.diameter;
}

// The branches of a tree are numbered 1, 2, 3 ... in pre-order; a root gives all its
// samples, every other branch all but its first (the copy of its parent's end). A root
// of one sample that forks gives its point twice, the children hanging from the second:
// a reader takes a second child of a tree's first point for the start of a tree of its
// own, and the zero-length segment keeps the tree whole.
void PSICSWriter::collectPSICSBranchPoints(const Branch* root, int32_t firstParent, const String& groupName,
                                           uint32_t tree)
{
    struct Pending {
        const Branch* branch;
        int32_t firstParent;
    };
    std::vector<Pending> pending;
    if (root != nullptr)
        pending.push_back({root, firstParent});
    uint32_t branchNumber = 0;
    while (!pending.empty()) {
        const Pending entry = pending.back();
        pending.pop_back();
        const Branch& branch = *entry.branch;
        const bool isRoot = &branch == root;
        const StringView text = label(++branchNumber, groupName, tree);
        bool stepped = false;
        int32_t parent = parentOfBranchStart(branch, entry.firstParent, text, stepped);
        const size_t start = isRoot && !stepped && !startsAtItsParent(branch, entry.firstParent) ? 0 : 1;
        for (size_t i = start; i < branch.m_samples.size(); ++i)
            parent = addRecord(parent, text, branch.m_samples[i]);
        if (isRoot && branch.m_samples.size() == 1 && branch.childCount() >= 2)
            parent = addRecord(parent, text, branch.m_samples.front());
        if (branch.m_pNextSibling != nullptr)
            pending.push_back({branch.m_pNextSibling, entry.firstParent});
        if (branch.m_pFirstChild != nullptr)
            pending.push_back({branch.m_pFirstChild, parent});
    }
}

void PSICSWriter::writePSICSPoint(const PSICSPointRecord& record)
{
    m_printer.openElement("Point");
    m_printer.integerAttribute("id", record.number);
    m_printer.numberAttribute("x", double(record.sample.x), 2);
    m_printer.numberAttribute("y", double(record.sample.y), 2);
    m_printer.numberAttribute("z", double(record.sample.z), 2);
    m_printer.numberAttribute("r", double(record.sample.diameter) * 0.5, 2);
    if (record.parent != -1)
        m_printer.integerAttribute("parent", record.parent);
    m_printer.attribute("label", record.label);
    m_printer.closeElement();
}

bool PSICSWriter::write()
{
    const String somaName = chosenName(m_options.m_bUseSomaName, m_options.m_sSomaName, "soma");
    const String axonName = chosenName(m_options.m_bUseAxonName, m_options.m_sAxonName, "axon");
    const String dendriteName = chosenName(m_options.m_bUseDendriteName, m_options.m_sDendriteName, "dend");
    // The further somas, the markers and the spines are reported with the other losses,
    // after the writer, each kind with its count.

    m_printer.openElement("CellMorphology");
    m_printer.attribute("id", m_options.m_sFileName);
    // The creator and comment go into a comment ahead of the points, which the reader
    // passes over.
    if (m_options.m_bWriteCreator || m_options.m_bWriteComment) {
        String text;
        if (m_options.m_bWriteCreator)
            text.append(String(StringConcat5{"PSICS morphology file. generated by ", m_options.m_sProgramName,
                                             " (version ", m_options.m_sProgramVersion, "). "}));
        if (m_options.m_bWriteComment) {
            text.appendChar('\n');
            text.append(m_options.m_sComment);
        }
        m_printer.comment(safeXmlCommentText(text));
    }

    const Soma* soma = m_model.m_somas.empty() || m_model.m_somas.front().m_samples.empty()
                           ? nullptr
                           : &m_model.m_somas.front();
    // PSICS lets any point have a parent: a soma below a tree compartment follows that
    // tree, written first from no parent, on the point where the soma starts.
    m_pHolder = soma != nullptr ? treeHoldingTheSoma(m_model, soma->m_samples) : nullptr;
    int32_t somaParent = -1;
    const std::pair<const TreeList*, const String*> lists[] = {{&m_model.m_dendrites, &dendriteName},
                                                                {&m_model.m_axons, &axonName}};
    if (m_pHolder != nullptr) {
        for (const auto& [trees, name] : lists) {
            uint32_t tree = 0;
            for (const Tree& each : *trees) {
                ++tree;
                if (each.m_pRoot == m_pHolder)
                    collectPSICSBranchPoints(m_pHolder, -1, *name, tree);
            }
        }
        const Sample somaStart = psicsWrittenSample(soma->m_samples.front());
        for (const PSICSPointRecord& record : m_records) {
            if (psicsSamePlace(psicsWrittenSample(record.sample), somaStart)) {
                somaParent = record.number;
                break;
            }
        }
    }
    if (soma != nullptr)
        collectPSICSSomaPoints(*soma, somaName, somaParent);
    // Trees that start at one place from one soma point are the reading of a fork there:
    // the later ones hang on the first one's start, so that PSICS builds the way to it once.
    std::map<std::tuple<int32_t, float, float, float>, int32_t> starts;
    for (const auto& [trees, name] : lists) {
        uint32_t tree = 0;
        for (const Tree& each : *trees) {
            ++tree;
            if (each.m_pRoot == m_pHolder)
                continue;
            int32_t parent = somaPointOf(each);
            // A tree read with the copy of its soma point starts where its next sample is.
            const Branch* root = each.m_pRoot;
            const bool hasStart = root != nullptr && !root->m_samples.empty() && parent > 0;
            Sample start;
            if (hasStart) {
                start = psicsWrittenSample(root->m_samples[startsAtItsParent(*root, parent) ? 1 : 0]);
                auto found = starts.find({parent, start.x, start.y, start.z});
                if (found != starts.end())
                    parent = found->second;
            }
            const size_t before = m_records.size();
            collectPSICSBranchPoints(root, parent, *name, tree);
            if (hasStart) {
                // The point written at the tree's start (a step along it, where it has one).
                for (size_t i = before; i < m_records.size(); ++i) {
                    if (psicsDistance(psicsWrittenSample(m_records[i].sample), start) < 0.05) {
                        starts.emplace(std::tuple<int32_t, float, float, float>{somaPointOf(each), start.x, start.y,
                                                                                start.z},
                                       m_records[i].number);
                        break;
                    }
                }
            }
        }
    }
    for (const PSICSPointRecord& record : m_records)
        writePSICSPoint(record);
    m_printer.closeElement();
    reportWhatPSICSCannotRead();
    reportTheCablePSICSBuilds();
    return m_printer.finish();
}

// PSICS joins a point to its parent with a cable: each tree hangs on the soma sample its
// file named, elsewhere on the one nearest its start, so that no cable runs through the
// soma. -1 without soma points.
int32_t PSICSWriter::somaSampleOf(const Tree& tree) const
{
    if (m_nSomaFirst == 0)
        return -1;
    const Soma& soma = m_model.m_somas.front();
    const Branch* root = tree.m_pRoot;
    if (root == nullptr || root->m_samples.empty())
        return int32_t(m_somaNumbers.size()) - 1;
    if (hangsFromNamedSample(soma, tree))
        return tree.m_nSomaSample;
    return int32_t(m_nearestSomaSample.nearestTo(root->m_samples.front()));
}

int32_t PSICSWriter::somaPointOf(const Tree& tree) const
{
    const int32_t sample = somaSampleOf(tree);
    return sample < 0 ? -1 : m_somaNumbers[size_t(sample)];
}

// PSICS's readers keep one point without a parent and refuse a morphology of no point.
void PSICSWriter::reportWhatPSICSCannotRead() const
{
    if (m_records.empty()) {
        exportWarning("PSICS needs at least one point: a model without samples is written as a CellMorphology "
                      "element without points, which PSICS's readers refuse.");
        return;
    }
    if (m_nSomaFirst != 0)
        return;
    uint32_t trees = 0;
    for (const TreeList* list : {&m_model.m_dendrites, &m_model.m_axons}) {
        for (const Tree& tree : *list)
            trees += tree.m_pRoot != nullptr && !tree.m_pRoot->m_samples.empty() ? 1 : 0;
    }
    if (trees > 1)
        exportWarning(String(StringConcat3{"PSICS keeps one point without a parent: the neuron has no soma, so each of "
                                           "its ",
                                           unsignedToString(trees),
                                           " trees starts with one, and PSICS's readers keep the first tree only."}));
}

// The cable PSICS builds from the points written, against the neuron's own: its trees,
// the way from the soma sample its file hung a tree on to the tree's start, and its first soma
// (a sphere of one place, elsewhere the cables between its samples as they are linked).
// Where they part (a step of diameter at a branch start, which PSICS builds as a
// frustum; a sphere, which a point does not hold), the export gives PSICS's figures.
void PSICSWriter::reportTheCablePSICSBuilds() const
{
    std::vector<PSICSPoint> points;
    points.reserve(m_records.size());
    for (const PSICSPointRecord& record : m_records) {
        const bool soma = m_nSomaFirst != 0 && record.number >= m_nSomaFirst &&
                          size_t(record.number - m_nSomaFirst) < m_nSomaPoints;
        points.push_back(PSICSPoint{psicsWrittenSample(record.sample), record.parent > 0 ? record.parent - 1 : -1,
                                    soma});
    }
    const PSICSCable built = psicsCable(points);

    double length = 0.0;
    double membrane = 0.0;
    auto addSegment = [&length, &membrane](const Sample& a, const Sample& b) {
        const double piece = psicsDistance(a, b);
        if (piece >= psicsShortestCable) {
            length += piece;
            membrane += psicsFrustum(a, b);
        }
    };
    const Soma* soma = m_nSomaFirst != 0 ? &m_model.m_somas.front() : nullptr;
    // A soma of one place is a sphere PSICS's one point does not hold: the total says it.
    const bool sphere = soma != nullptr && isPointSoma(*soma);
    if (sphere) {
        membrane += sphereSurface(soma->maxDiameter());
    } else if (soma != nullptr) {
        const SampleVector& samples = soma->m_samples;
        for (size_t i = 1; i < samples.size(); ++i)
            addSegment(samples[size_t(m_somaParents[i])], samples[i]);
    }
    const double somaMembrane = sphere ? 0.0 : membrane;
    std::set<std::tuple<int32_t, float, float, float>> ways;
    for (const TreeList* trees : {&m_model.m_dendrites, &m_model.m_axons}) {
        for (const Tree& tree : *trees) {
            if (tree.m_pRoot == nullptr)
                continue;
            forEachBranch(tree.m_pRoot, [&addSegment](const Branch& branch) {
                for (size_t i = 1; i < branch.m_samples.size(); ++i)
                    addSegment(branch.m_samples[i - 1], branch.m_samples[i]);
            });
            // The way to a tree is the neuron's where its file hung the tree on a soma sample;
            // elsewhere the tree starts where it starts, and PSICS's way to it is added.
            if (soma == nullptr || tree.m_pRoot == m_pHolder || tree.m_pRoot->m_samples.empty() ||
                !hangsFromNamedSample(*soma, tree))
                continue;
            const int32_t index = somaSampleOf(tree);
            const Sample& start = tree.m_pRoot->m_samples.front();
            if (ways.insert({index, start.x, start.y, start.z}).second)
                addSegment(soma->m_samples[size_t(index)], start);
        }
    }
    const bool lengthMoved = std::fabs(built.length - length) > 0.01 * length;
    const bool membraneMoved = std::fabs(built.membrane - membrane) > 0.05 * membrane;
    const bool somaMoved = std::fabs(built.somaMembrane - somaMembrane) > 0.05 * somaMembrane;
    if (!lengthMoved && !membraneMoved && !somaMoved)
        return;
    const auto figure = [](double value) { return doubleToString(value, value < 10.0 ? 2 : 1); };
    String text("PSICS joins every point to its parent by a cable: from this file it builds ");
    text.append(String(StringConcat4{figure(built.length), " of length and ", figure(built.membrane),
                                     " of membrane, where the neuron has "}));
    text.append(String(StringConcat4{figure(length), " and ", figure(membrane), ""}));
    if (somaMoved)
        text.append(String(StringConcat4{"; of it the soma ", figure(built.somaMembrane), " where the neuron's has ",
                                         figure(somaMembrane)}));
    exportWarning(text + ".");
}

} // namespace

bool exportPSICS(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const ExportOptions defaults;
    PSICSWriter writer(output, model, options != nullptr ? *options : defaults);
    return writer.write();
}

} // namespace quillmere
