/*
 * Reads and writes NeuroZoom text, a sequence of keyword records: structure names, colour and
 * display lines, soma contours, ARBOR_WITH_DIAMETER paths and POINTs. validateNeuroZoom checks
 * only the leading keyword of the first two lines. The reader copies the whole input into memory
 * and walks its keywords, building branches through a MorphologyBuilder. It splits a path's branch
 * wherever a later side path names one of its inner points, and m_arbors with the branch tags maps
 * a path index back to the piece that holds it. A path that still expects side paths stays
 * current, so paths must arrive depth first. The writer emits somas, dendrite and axon trees,
 * global spines and global markers in that order, each under a structure header.
 */
#include "formats/NeuroZoom.h"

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
#include "core/text/StringList.h"
#include "formats/NeurolucidaVocabulary.h"

#include <map>
#include <string>
#include <vector>

namespace quillmere {

namespace {

// Index order matters: readNeuroZoom switches on these positions (0 LAYER through 8 POINT), so
// inserting or reordering entries changes which case each keyword takes.
constexpr int32_t neuroZoomKeywordCount = 9;
// The path keyword stands twice; the lookup answers the first.
const char* const neuroZoomKeywords[neuroZoomKeywordCount] = {
    "LAYER",          "STRUCTURE",    "COLOR", "DISPLAY_MODE", "CLOSED_CONTOUR", "OPEN_CONTOUR", "ARBOR_WITH_DIAMETER",
    "ARBOR_WITH_DIAMETER", "POINT",
};

// The miss answer only has to lie outside 0..8; it lands in readNeuroZoom's default case, which
// warns and carries on.
constexpr int32_t noNeuroZoomKeyword = 10;

// Whole-token match against the table in order, so a token like "POINTS" finds nothing.
int32_t neuroZoomKeywordIndex(StringView token)
{
    for (int32_t index = 0; index < neuroZoomKeywordCount; ++index) {
        if (token.equals(neuroZoomKeywords[index]))
            return index;
    }
    return noNeuroZoomKeyword;
}

} // namespace

// ---- Content test --------------------------------------------------------------

int32_t validateNeuroZoom(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView line;
    int32_t lineNumber = 0;
    // At most the first two lines are looked at. Each must begin with a keyword, and this is a
    // prefix match, so "POINTS" passes too; the first line that fails answers 0 at once.
    for (; lineNumber < 2 && window.nextLine(line); ++lineNumber) {
        bool known = false;
        for (const char* keyword : neuroZoomKeywords)
            known = known || line.startsWith(keyword);
        if (!known)
            return 0;
    }
    // lineNumber counts the lines that passed. Empty input reads none and gives 0; one or two
    // passing lines give 3.
    return lineNumber > 0 ? 3 : 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

// Set from the latest STRUCTURE name. It decides contour warnings, axon versus dendrite trees, and
// whether a POINT becomes a spine or a marker.
enum NeuroZoomClass : int32_t {
    ClassNone = 0,
    ClassSoma = 1,
    ClassDendrite = 2,
    ClassAxon = 3,
    ClassSpine = 4,
    ClassMarker = 5,
};

// Shared by every read that runs out of input mid-record.
const char* const prematureEnd = "File terminates prematurely";

class NeuroZoomReader {
public:
    // Without options the reader keeps a default-built ImportOptions, so the soma, axon and
    // dendrite name switches take their defaults.
    NeuroZoomReader(InputMem& input, MorphologyData& model, const ImportOptions* options)
        : m_input(input), m_tokenizer(&input), m_builder(model), m_model(model)
    {
        if (options != nullptr)
            m_options = *options;
    }

    bool readNeuroZoom();

private:
    // Bytes up to the line end (which is consumed); a trailing CR never stays.
    StringView restOfLine()
    {
        // This moves m_input.m_pCurrent directly. The tokenizer, built over this same input, then
        // carries on from here.
        LineScanner lines(m_input.m_pCurrent, m_input.m_pEnd);
        StringView text;
        lines.nextLine(text);
        m_input.m_pCurrent = lines.position();
        return text;
    }
    int32_t classifyNeuroZoomStructure(StringView name) const;
    // Each answers false (the import then fails) when the input ends first.
    bool readToken(StringView& token);
    bool readInt(int32_t& value);
    bool readWhole(StringView token, int32_t& value);
    bool readFloat(float& value);
    bool readNeuroZoomPoint(Sample& sample);
    bool readNeuroZoomContourPoints(bool closed);
    bool readNeuroZoomArborPoints();
    void addSidePath(int32_t parentIndex, int32_t connections);
    void addBranchSamples();

    struct ArborPath {
        int32_t connection = 0;
        // The branches the path is split into, by the path index of their sample 0.
        std::map<uint32_t, BranchHandle> pieces;
    };
    int32_t arborOf(BranchHandle branch) const { return m_builder.getBranchId(branch, m_arborKey); }
    // Answers null for 0 (entry 0 is never used), for negatives and for numbers past the end. An
    // untagged branch or a skipped path therefore gives nothing to attach to.
    ArborPath* arborPath(int32_t arbor)
    {
        return arbor > 0 && size_t(arbor) < m_arbors.size() ? &m_arbors[size_t(arbor)] : nullptr;
    }
    void startArbor(int32_t connection);
    // The count of side paths still expected is kept once for an arbor path, whatever
    // pieces it was split into.
    static void setArborBranchId(ArborPath& path, int32_t connection) { path.connection = connection; }

    InputMem& m_input;
    Tokenizer m_tokenizer;
    MorphologyBuilder m_builder;
    MorphologyData& m_model;
    ImportOptions m_options;
    String m_sStructureName;
    // Starts as ClassNone, so arbors before any STRUCTURE become dendrites and POINTs become
    // markers.
    int32_t m_nClass = ClassNone;
    // Rises once for every ARBOR_WITH_DIAMETER header, side paths later skipped included. It is
    // both the arbor number and the m_arbors index of the path being read.
    int32_t m_nArborCounter = 0;
    // Points of the path being read; the buffer is reused for each path.
    SampleVector m_points;
    // Indexed by arbor number (from 1). A path's count of side paths still expected is
    // kept once for the path, whatever pieces it was split into.
    std::vector<ArborPath> m_arbors;
    const NameHash m_arborKey = nameHash("arbor");
    // Tag holding, on each piece of a path, the path index of the piece's first sample: 0 from
    // startArbor, or the split index on a tail.
    const NameHash m_offsetKey = nameHash("offset!!");
};

// The first substring match wins, in the order soma, axon, dendrite, spine, marker. With default
// names, "apical dendrite" contains "dend", while "axon_soma" counts as soma. No match gives
// ClassNone, which later builds dendrite trees.
int32_t NeuroZoomReader::classifyNeuroZoomStructure(StringView name) const
{
    const StringView somaName = m_options.m_bUseSomaName ? StringView(m_options.m_sSomaName) : StringView("soma");
    const StringView axonName = m_options.m_bUseAxonName ? StringView(m_options.m_sAxonName) : StringView("axon");
    const StringView dendriteName =
        m_options.m_bUseDendriteName ? StringView(m_options.m_sDendriteName) : StringView("dend");
    if (name.find(somaName) >= 0)
        return ClassSoma;
    if (name.find(axonName) >= 0)
        return ClassAxon;
    if (name.find(dendriteName) >= 0)
        return ClassDendrite;
    if (name.find("spine") >= 0)
        return ClassSpine;
    if (name.find("marker") >= 0)
        return ClassMarker;
    return ClassNone;
}

bool NeuroZoomReader::readToken(StringView& token)
{
    // Whitespace running to the end of input counts as a premature end. The failure is reported
    // here, and callers only return false.
    if (m_tokenizer.skipWhitespace()) {
        token = m_tokenizer.nextTokenView();
        return true;
    }
    importFailure(prematureEnd);
    return false;
}

// Counts and parents are whole numbers in any notation ("3", "3.0"); any other text
// there would count or attach points wrongly, so the import stops and names it.
bool NeuroZoomReader::readInt(int32_t& value)
{
    StringView token;
    if (!readToken(token))
        return false;
    return readWhole(token, value);
}

bool NeuroZoomReader::readWhole(StringView token, int32_t& value)
{
    if (readWholeNumberField(token, value))
        return true;
    importFailure(String(StringConcat3{"A count or parent is no whole number: \"", token, "\""}));
    return false;
}

bool NeuroZoomReader::readFloat(float& value)
{
    StringView token;
    if (!readToken(token))
        return false;
    value = token.toFloat(0.0f);
    return true;
}

bool NeuroZoomReader::readNeuroZoomPoint(Sample& sample)
{
    return readFloat(sample.x) && readFloat(sample.y) && readFloat(sample.z);
}

bool NeuroZoomReader::readNeuroZoomContourPoints(bool closed)
{
    // A contour under a non-soma structure is still added as a soma; only the warning marks it.
    if (m_nClass != ClassSoma)
        importWarning(closed ? "Found closed contour for non-soma structure!?"
                             : "Found open contour for non-soma structure!?");
    if (closed)
        m_builder.addClosedContourSoma();
    else
        m_builder.addOpenContourSoma();
    // The header is the point count, and each point is x y z with no diameter, so soma samples get
    // 0. A count of 0 or below adds an empty contour.
    int32_t count = 0;
    if (!readInt(count))
        return false;
    for (int32_t k = 0; k < count; ++k) {
        Sample sample;
        if (!readNeuroZoomPoint(sample))
            return false;
        m_builder.addSomaSample(sample.x, sample.y, sample.z, 0.0f);
    }
    return true;
}

void NeuroZoomReader::addBranchSamples()
{
    for (const Sample& sample : m_points)
        m_builder.addBranchSample(sample.x, sample.y, sample.z, sample.diameter);
}

void NeuroZoomReader::startArbor(int32_t connection)
{
    // The counter rises by one per header, so this grows the vector to reach the new number.
    // Entries for skipped side paths stay default, with no pieces. Resizing can move entries, so
    // no ArborPath pointer taken before this call is usable after it.
    m_arbors.resize(size_t(m_nArborCounter) + 1);
    ArborPath& path = m_arbors[size_t(m_nArborCounter)];
    setArborBranchId(path, connection);
    // The current branch becomes the path's first piece, at path index 0, and is tagged with the
    // arbor number and offset 0.
    path.pieces[0] = m_builder.getCurrentBranch();
    m_builder.setCurrentBranchId(m_arborKey, m_nArborCounter);
    m_builder.setCurrentBranchId(m_offsetKey, 0);
}

bool NeuroZoomReader::readNeuroZoomArborPoints()
{
    // The number is taken before the header is parsed, so a failed or skipped path still uses one
    // up.
    ++m_nArborCounter;
    int32_t count = 0;
    StringView parentText;
    int32_t connections = 0;
    // Header layout: the point count, a parent index or "nil", and the number of side paths that
    // will hang from this path.
    if (!readInt(count) || !readToken(parentText) || !readInt(connections))
        return false;
    int32_t parentIndex = -1;
    if (!parentText.equals("nil") && !readWhole(parentText, parentIndex))
        return false;
    m_points.clear();
    // All coordinates come first, then count-1 diameters for points 1 onward. For example, count 3
    // reads 9 coordinates and then 2 diameters.
    for (int32_t k = 0; k < count; ++k) {
        Sample sample;
        if (!readNeuroZoomPoint(sample))
            return false;
        m_points.push_back(sample);
    }
    for (size_t k = 1; k < m_points.size(); ++k) {
        if (!readFloat(m_points[k].diameter))
            return false;
    }
    // The file gives no diameter for point 0, so it copies point 1's; a one-point path keeps the
    // default.
    if (m_points.size() > 1)
        m_points[0].diameter = m_points[1].diameter;

    // "nil" and any negative whole number start a new tree. It is an axon only for ClassAxon and a
    // dendrite for every other class.
    if (parentIndex < 0) {
        m_builder.clearBranchIds();
        if (m_nClass == ClassAxon)
            m_builder.addAxon();
        else
            m_builder.addDendrite();
        // A tree may fork at its first point: the path hangs from a root of that point
        // alone, where such side paths hang too. The clean-up joins root and path again
        // when none does.
        if (m_points.size() > 1) {
            // Point 0 goes into the root here and again, as the child's first sample, through
            // addBranchSamples, so root and path share it.
            m_builder.addBranchSample(m_points[0].x, m_points[0].y, m_points[0].z, m_points[0].diameter);
            m_builder.setCurrentBranchId(m_arborKey, m_nArborCounter);
            m_builder.addChildBranch(false);
        }
        startArbor(connections);
        addBranchSamples();
        return true;
    }
    addSidePath(parentIndex, connections);
    return true;
}

// A side path hangs from point parentIndex of the current branch's path: the piece of
// the path holding that point is split there unless the point ends it, and the new path
// becomes its child. Paths that name no point of a path are left out.
void NeuroZoomReader::addSidePath(int32_t parentIndex, int32_t connections)
{
    // Checked first because m_points[0] is overwritten below.
    if (m_points.empty()) {
        importWarning("Side path with no points: skipped");
        return;
    }
    BranchHandle current = m_builder.getCurrentBranch();
    // The current branch is the last path added, or the one the climb below stopped at, so a side
    // path attaches into that branch's path.
    const int32_t arbor = arborOf(current);
    ArborPath* path = arborPath(arbor);
    if (!current.isValid() || path == nullptr) {
        importWarning("Side path with no branch to attach to: skipped");
        return;
    }
    const uint32_t index = uint32_t(parentIndex);
    // upper_bound and then one step back find the piece with the greatest start at or before the
    // index. With pieces at 0 and 4 and parentIndex 6, the piece from 4 is chosen, with d = 2.
    // parentIndex is never negative here, so the cast does not wrap.
    auto piece = path->pieces.upper_bound(index);
    if (piece == path->pieces.begin()) {
        importWarning("Side path starts outside its path: skipped");
        return;
    }
    --piece;
    const uint32_t offset = piece->first;
    BranchHandle branch = piece->second;
    const uint32_t samples = branch.sampleCount();
    const uint32_t d = index - offset;
    // samples - 1 is only evaluated once samples is known to be nonzero, so it cannot wrap.
    if (samples == 0 || d > samples - 1) {
        importWarning("Side path starts outside its path: skipped");
        return;
    }
    m_builder.setCurrentBranch(branch);
    // An inner point splits the piece. The tail, which starts at the point, is tagged and recorded
    // under its path index, and the walk steps back to the head, which ends at the point. For
    // example, a 5-sample piece from 0 with parentIndex 2 leaves pieces at 0 and 2.
    if (d > 0 && d < samples - 1) {
        BranchHandle tail = m_builder.splitCurrentBranch(d);
        m_builder.setCurrentBranchId(m_arborKey, arbor);
        m_builder.setCurrentBranchId(m_offsetKey, int32_t(index));
        path->pieces[index] = tail;
        m_builder.moveToParent();
    } else if (d == 0 && branch.parent().isValid()) {
        // The point starts this piece: the path ends there in the piece's parent (a
        // tree's first path in the root that holds its first point alone).
        m_builder.moveToParent();
    }
    // Otherwise the point ends this piece, as a one-point first path ends at its start.
    setArborBranchId(*path, path->connection - 1);

    // The side path starts at the attachment sample itself: its file point 0 is replaced by that
    // sample, diameter included.
    const Sample start = m_builder.getCurrentBranch().lastSample();
    m_builder.addChildBranch(false);
    startArbor(connections);
    m_points[0] = start;
    addBranchSamples();
    // A new path that expects side paths stays current, so the next ones attach to it. One that
    // expects none hands on to its nearest ancestor still expecting some. This matches the
    // depth-first order the long-path writer emits.
    if (connections == 0) {
        // On to the nearest path that still expects side paths, or to none.
        BranchHandle up = m_builder.moveToParent();
        // Stops at a branch whose path still expects side paths, at a branch with no arbor entry,
        // or when moveToParent answers an invalid branch.
        while (up.isValid()) {
            ArborPath* upPath = arborPath(arborOf(up));
            if (upPath == nullptr || upPath->connection != 0)
                break;
            up = m_builder.moveToParent();
        }
    }
}

bool NeuroZoomReader::readNeuroZoom()
{
    // Each record starts with a keyword token, and its case reads exactly the fields that follow.
    while (m_tokenizer.skipWhitespace()) {
        const StringView token = m_tokenizer.nextTokenView();
        switch (neuroZoomKeywordIndex(token)) {
        // LAYER, COLOR and DISPLAY_MODE carry nothing that is kept; the rest of their line is
        // dropped.
        case 0:
        case 2:
        case 3:
            restOfLine();
            break;
        case 1: {
            // Leading blanks are dropped so the name is the rest of the line, inner spaces kept.
            while (m_input.m_pCurrent < m_input.m_pEnd &&
                   (*m_input.m_pCurrent == ' ' || *m_input.m_pCurrent == '\t'))
                ++m_input.m_pCurrent;
            m_sStructureName = String(restOfLine());
            m_nClass = classifyNeuroZoomStructure(m_sStructureName);
            break;
        }
        case 4:
        case 5:
            // Index 4 is CLOSED_CONTOUR and 5 is OPEN_CONTOUR.
            if (!readNeuroZoomContourPoints(neuroZoomKeywordIndex(token) == 4))
                return false;
            break;
        case 6:
            if (!readNeuroZoomArborPoints())
                return false;
            break;
        case 8: {
            Sample sample;
            if (!readNeuroZoomPoint(sample))
                return false;
            // A POINT under a spine structure becomes a global spine. Under any other class, soma
            // and none included, it becomes a global marker named after the structure.
            if (m_nClass == ClassSpine) {
                Spine spine;
                spine.x = sample.x;
                spine.y = sample.y;
                spine.z = sample.z;
                m_builder.addGlobalSpine(spine);
            } else {
                Marker marker;
                marker.x = sample.x;
                marker.y = sample.y;
                marker.z = sample.z;
                m_builder.addGlobalMarker(m_sStructureName, marker);
            }
            break;
        }
        default:
            importWarning(String(StringConcat2{"Unexpected FieldType: might be able to cope with it: ", token}));
            break;
        }
        // A failure the builder holds ends the import after any record.
        if (m_builder.reportFailure())
            return false;
    }
    // Reached only at the end of input: commit first, then the two model passes, in this order.
    m_builder.commit();
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

bool importNeuroZoomFrom(InputMem& input, MorphologyData& model, const ImportOptions* options)
{
    NeuroZoomReader reader(input, model, options);
    return reader.readNeuroZoom();
}

} // namespace

bool importNeuroZoom(Input& input, MorphologyData& model, const ImportOptions* options)
{
    // The reader walks the bytes in place; a stream that fails before its end is not
    // read as if the bytes it gave were the whole file.
    const WholeText whole(input);
    if (!whole.complete()) {
        importFailure("NeuroZoom: the input could not be read.");
        return false;
    }
    InputMem memory(whole.begin(), int32_t(whole.size()), false);
    return importNeuroZoomFrom(memory, model, options);
}

bool importNeuroZoomFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeuroZoom);
}

// ---- Writer --------------------------------------------------------------------

namespace {

// Channels as 16-bit values, each one the byte value shifted left by 8.
struct NeuroZoomColour {
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
};

// "RGB(r:g:b)" with byte values, or a colour name (white when unknown); 16-bit values.
NeuroZoomColour neuroZoomColour(StringView name)
{
    // Channels that are not given stay 0. "RGB(255:128:0)" gives 65280, 32768 and 0, and
    // "RGB(300)" keeps only 300 & 0xff = 44 for red.
    uint8_t bytes[3] = {0, 0, 0};
    if (name.find("RGB") >= 0) {
        const int32_t open = name.findChar('(');
        const int32_t close = open < 0 ? -1 : name.findChar(')', open + 1);
        // A ')' must follow the '('; otherwise all channels stay 0.
        if (close > open) {
            StringList items = name.substr(open + 1, close - open - 1).splitAtChar(':');
            for (int32_t k = 0; k < 3 && k < items.size(); ++k)
                bytes[k] = uint8_t(items.at(k).toInt(0) & 0xff);
        }
    } else {
        int32_t index = neurolucidaColourIndex(name);
        if (index < 0 || index >= neurolucidaColourCount)
            index = 7;
        neurolucidaColourRgb(index, bytes[0], bytes[1], bytes[2]);
    }
    NeuroZoomColour colour;
    colour.red = uint32_t(bytes[0]) << 8;
    colour.green = uint32_t(bytes[1]) << 8;
    colour.blue = uint32_t(bytes[2]) << 8;
    return colour;
}

class NeuroZoomWriter {
public:
    NeuroZoomWriter(Output& output, const ExportOptions& options) : m_options(options), m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void line(StringView text) { m_text.line(text); }
    void writeNeuroZoomStructureHeader(StringView name, StringView colourName);
    void writeNeuroZoomPoint(float x, float y, float z);
    void writeNeuroZoomContour(const Soma& soma);
    void writeNeuroZoomArborHeader(size_t count, int32_t parentIndex, uint32_t connections);
    void writeNeuroZoomArborPoints(const std::vector<const Sample*>& points);
    void writeNeuroZoomShortPath(const Branch* root);
    void writeNeuroZoomLongPath(const Branch* root);
    void writeNeuroZoomSomas(const MorphologyData& model);
    void writeNeuroZoomTrees(const TreeList& trees, StringView name, StringView colour);
    void writeNeuroZoomSpines(const MorphologyData& model);
    void writeNeuroZoomMarkers(const MorphologyData& model);

    const ExportOptions& m_options;
    TextOutput m_text;
    bool m_bSkippedTree = false;
};

// Three lines per structure. COLOR prints each channel followed by a space, as in "COLOR 65280
// 32768 0 ". The reader drops COLOR and DISPLAY_MODE lines whole and reads the name as the rest of
// its line, which is why it is put on one line.
void NeuroZoomWriter::writeNeuroZoomStructureHeader(StringView name, StringView colourName)
{
    const NeuroZoomColour colour = neuroZoomColour(colourName);
    line(String(StringConcat2{"STRUCTURE ", oneLineText(name)}));
    std::string text = "COLOR ";
    for (uint32_t component : {colour.red, colour.green, colour.blue}) {
        text.append(unsignedToString(component).c_str());
        text.push_back(' ');
    }
    line(StringView(text.data(), int32_t(text.size())));
    line("DISPLAY_MODE Use Mark");
}

void NeuroZoomWriter::writeNeuroZoomPoint(float x, float y, float z)
{
    // Two decimals each, left-padded to 9 and tab-separated. This form is used for contours and
    // POINTs, while arbor points are space-separated; the reader splits on whitespace, so both
    // read back.
    line(String(StringConcat5{padLeft(floatToString(x, 2), 9, 0), "\t", padLeft(floatToString(y, 2), 9, 0), "\t",
                              padLeft(floatToString(z, 2), 9, 0)}));
}

void NeuroZoomWriter::writeNeuroZoomContour(const Soma& soma)
{
    const String count = unsignedToString(uint32_t(soma.m_samples.size()));
    line(String(StringConcat2{soma.m_nType == SomaClosedContour ? "CLOSED_CONTOUR " : "OPEN_CONTOUR ", count}));
    for (const Sample& sample : soma.m_samples)
        writeNeuroZoomPoint(sample.x, sample.y, sample.z);
}

void NeuroZoomWriter::writeNeuroZoomArborHeader(size_t count, int32_t parentIndex, uint32_t connections)
{
    // A 4-point tree start with 2 side paths writes "ARBOR_WITH_DIAMETER 4 nil 2".
    const String parent = parentIndex < 0 ? String("nil") : intToString(parentIndex);
    line(String(StringConcat5{"ARBOR_WITH_DIAMETER ", unsignedToString(uint32_t(count)), " ", parent,
                              String(StringConcat2{" ", unsignedToString(connections)})}));
}

void NeuroZoomWriter::writeNeuroZoomArborPoints(const std::vector<const Sample*>& points)
{
    for (const Sample* sample : points)
        line(String(StringConcat5{floatToString(sample->x, 2), " ", floatToString(sample->y, 2), " ",
                                  floatToString(sample->z, 2)}));
    // Point 0's diameter is not written; on reading, point 0 takes point 1's.
    for (size_t k = 1; k < points.size(); ++k)
        line(floatToString(points[k]->diameter, 6));
}

// One path per branch, hanging from its parent's last point.
void NeuroZoomWriter::writeNeuroZoomShortPath(const Branch* root)
{
    std::vector<const Sample*> points;
    forEachBranch(root, [&](const Branch& branch) {
        // The parent index is the last sample of the parent branch, so each side path hangs from
        // its parent's end. The connection count is the branch's child count.
        const int32_t parentIndex =
            &branch == root || branch.m_pParent == nullptr ? -1 : int32_t(branch.m_pParent->m_samples.size()) - 1;
        writeNeuroZoomArborHeader(branch.m_samples.size(), parentIndex, branch.childCount());
        points.clear();
        for (const Sample& sample : branch.m_samples)
            points.push_back(&sample);
        writeNeuroZoomArborPoints(points);
    });
}

// One long path down each first-child chain; every further child starts a side path
// from the chain point where it branches, written after the path in chain order.
void NeuroZoomWriter::writeNeuroZoomLongPath(const Branch* root)
{
    struct Pending {
        const Branch* branch;
        int32_t parentIndex;
    };
    std::vector<Pending> pending;
    pending.push_back({root, -1});
    std::vector<const Sample*> points;
    std::vector<Pending> sidePaths;
    while (!pending.empty()) {
        const Pending path = pending.back();
        pending.pop_back();
        points.clear();
        sidePaths.clear();
        uint32_t connections = 0;
        // Follows first children, skipping each later link's first sample as a repeat of the
        // previous link's last point. A 3-sample root with a 4-sample first child gives points
        // 0..5, and the root's other children hang from point 2.
        for (const Branch* chain = path.branch; chain != nullptr; chain = chain->m_pFirstChild) {
            const size_t first = chain == path.branch ? 0 : 1;
            for (size_t k = first; k < chain->m_samples.size(); ++k)
                points.push_back(&chain->m_samples[k]);
            const int32_t end = int32_t(points.size()) - 1;
            if (chain->m_pFirstChild == nullptr)
                continue;
            const Branch* side = chain->m_pFirstChild->m_pNextSibling;
            for (; side != nullptr; side = side->m_pNextSibling) {
                // end is below 0 only when the chain has given no points so far; it is then
                // clamped to 0.
                sidePaths.push_back({side, end < 0 ? 0 : end});
                ++connections;
            }
        }
        writeNeuroZoomArborHeader(points.size(), path.parentIndex, connections);
        writeNeuroZoomArborPoints(points);
        // Pushed in reverse so they pop in chain order. Each side path, with its own side paths,
        // is written before the next one, which is the depth-first order the reader's attachment
        // relies on.
        for (auto side = sidePaths.rbegin(); side != sidePaths.rend(); ++side)
            pending.push_back(*side);
    }
}

void NeuroZoomWriter::writeNeuroZoomTrees(const TreeList& trees, StringView name, StringView colour)
{
    for (const Tree& tree : trees) {
        // A tree without a root sample is skipped, and a single warning is given after writing.
        if (tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty()) {
            m_bSkippedTree = true;
            continue;
        }
        // Each tree gets its own structure header, repeating the same name.
        writeNeuroZoomStructureHeader(name, colour);
        // Every style but StyleShortPath writes long paths.
        if (m_options.m_nStyle == StyleShortPath)
            writeNeuroZoomShortPath(tree.m_pRoot);
        else
            writeNeuroZoomLongPath(tree.m_pRoot);
    }
}

// The soma structure is written even when there is no soma.
void NeuroZoomWriter::writeNeuroZoomSomas(const MorphologyData& model)
{
    const StringView somaName = m_options.m_bUseSomaName ? StringView(m_options.m_sSomaName) : StringView("soma");
    writeNeuroZoomStructureHeader(somaName, m_options.m_sSomaColour);
    for (const Soma& soma : model.m_somas)
        writeNeuroZoomContour(soma);
}

// The spine structure is written even when there is no spine; only global spines have
// a place in it.
void NeuroZoomWriter::writeNeuroZoomSpines(const MorphologyData& model)
{
    writeNeuroZoomStructureHeader("spine", m_options.m_sSpineColour);
    for (const Spine& spine : model.m_global.m_spines) {
        line("POINT");
        writeNeuroZoomPoint(spine.x, spine.y, spine.z);
    }
}

// One structure per global marker name.
void NeuroZoomWriter::writeNeuroZoomMarkers(const MorphologyData& model)
{
    for (const auto& entry : model.m_global.m_markers) {
        writeNeuroZoomStructureHeader(entry.first, m_options.m_sMarkerColour);
        for (const Marker& marker : entry.second) {
            line("POINT");
            writeNeuroZoomPoint(marker.x, marker.y, marker.z);
        }
    }
}

bool NeuroZoomWriter::write(const MorphologyData& model)
{
    // The default "dendrite" contains "dend", the reader's default, so trees written under default
    // names classify back as dendrites.
    const StringView dendriteName =
        m_options.m_bUseDendriteName ? StringView(m_options.m_sDendriteName) : StringView("dendrite");
    const StringView axonName = m_options.m_bUseAxonName ? StringView(m_options.m_sAxonName) : StringView("axon");

    writeNeuroZoomSomas(model);
    writeNeuroZoomTrees(model.m_dendrites, dendriteName, m_options.m_sDendriteColour);
    writeNeuroZoomTrees(model.m_axons, axonName, m_options.m_sAxonColour);
    writeNeuroZoomSpines(model);
    writeNeuroZoomMarkers(model);
    // The markers and spines of somas and branches are reported with the other losses,
    // after the writer, each kind with its count.
    if (m_bSkippedTree)
        exportWarning("NeuroZoom: a tree whose root has no samples is not written.");
    return m_text.finish();
}

} // namespace

bool exportNeuroZoom(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    // The writer holds options by reference; defaults lives for the whole call.
    const ExportOptions defaults;
    NeuroZoomWriter writer(output, options != nullptr ? *options : defaults);
    return writer.write(model);
}

} // namespace quillmere
