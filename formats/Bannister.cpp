/*
 * Imports Bannister text, where a line "-N" opens dendrite N and each following line holds eleven
 * numbers for one segment: its id, its length and diameter in tenths, and the ids of up to two
 * children. read collects the segments of each dendrite. buildDendrites then turns each dendrite
 * into a tree, starting from its first segment, through connectBannisterSegment. importBannister
 * finally converts the lengths, kept in each end sample's x, into coordinates. Segments are
 * consumed by id through takeBannisterSegment, whose used flags let buildDendrites reject a
 * dendrite with a segment that no link reached.
 */
#include "formats/Bannister.h"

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

#include <cctype>
#include <unordered_map>
#include <vector>

namespace quillmere {

// ---- Content test ------------------------------------------------------------------

// The first line is a dendrite header: "-" and the dendrite's number.
int32_t validateBannister(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView line;
    // Only the first line is checked: a '-' and then, after blanks, a digit, as in "- 1"; anything
    // else scores 0.
    if (!window.nextLine(line) || !line.startsWithChar('-'))
        return 0;
    const StringView rest = line.substr(1).trim();
    return !rest.isEmpty() && std::isdigit(static_cast<unsigned char>(rest[0])) ? 3 : 0;
}

// ---- Reader ------------------------------------------------------------------------

namespace {

// One segment line; a child id of 0 means no child, and m_bUsed marks that connectBannisterSegment
// has built the segment.
struct BannisterSegment {
    int32_t m_nId = 0;
    float m_fLength = 0.0f;
    float m_fDiameter = 0.0f;
    int32_t m_nFirstChild = 0;
    int32_t m_nSecondChild = 0;
    bool m_bUsed = false;
};

// One dendrite's segments in line order, with the positions of each id's segments so
// that finding a child costs no search.
struct BannisterDendrite {
    struct Positions {
        std::vector<uint32_t> m_positions;
        // Index into m_positions of the next segment to hand out, so segments sharing an id are
        // taken in line order, one per request.
        size_t m_nNextUnused = 0;
    };

    int32_t m_nId = 0;
    std::vector<BannisterSegment> m_segments;
    std::unordered_map<int32_t, Positions> m_byId;

    void add(const BannisterSegment& segment)
    {
        // The position is recorded before the push, so it equals the new segment's index in
        // m_segments.
        m_byId[segment.m_nId].m_positions.push_back(uint32_t(m_segments.size()));
        m_segments.push_back(segment);
    }
};

// The first segment with the id not taken yet, marked taken; false when none is left.
bool takeBannisterSegment(BannisterDendrite& dendrite, int32_t id, BannisterSegment& segment)
{
    auto found = dendrite.m_byId.find(id);
    if (found == dendrite.m_byId.end())
        return false;
    BannisterDendrite::Positions& positions = found->second;
    if (positions.m_nNextUnused >= positions.m_positions.size())
        return false;
    BannisterSegment& taken = dendrite.m_segments[positions.m_positions[positions.m_nNextUnused++]];
    taken.m_bUsed = true;
    // The caller gets a copy; the flag is set on the stored segment, which is where buildDendrites
    // checks it.
    segment = taken;
    return true;
}

// Builds the tree below the segment with the id in the current dendrite: every segment
// a branch of two samples, its start (the origin for the root, else a copy of its
// parent's end) and its end, whose x holds the segment's length. Children keep the
// order first child, second child.
bool connectBannisterSegment(MorphologyBuilder& builder, BannisterDendrite& dendrite, int32_t rootId)
{
    struct Step {
        int32_t id;
        BranchHandle parent;
        bool firstChild;
    };
    const BranchHandle root = builder.getCurrentBranch();
    // Each pass takes one unused segment or returns false, so the loop ends even when child ids
    // point back up the tree; a parent that is not valid marks the root step.
    std::vector<Step> pending{{rootId, BranchHandle(), true}};
    while (!pending.empty()) {
        Step step = pending.back();
        pending.pop_back();
        BannisterSegment segment;
        if (!takeBannisterSegment(dendrite, step.id, segment)) {
            importFailure(String(StringConcat2{"Cannot find segment: ", unsignedToString(uint32_t(step.id))}));
            return false;
        }
        // The root reuses the branch addDendrite made and gets the origin sample; each child is a
        // new branch under its parent.
        BranchHandle branch = root;
        if (!step.parent.isValid())
            branch.addSample(0.0f, 0.0f, 0.0f, segment.m_fDiameter);
        else
            branch = step.firstChild ? step.parent.addFirstChild(true) : step.parent.addChild(true);
        // x holds a length here: one that is not a number adds none.
        branch.addSample(builder.finite(segment.m_fLength, 0.0f), 0.0f, 0.0f, segment.m_fDiameter);
        // The second child is pushed first, so the first child is popped first and its whole
        // subtree is built before its sibling's.
        if (segment.m_nSecondChild != 0)
            pending.push_back({segment.m_nSecondChild, branch, false});
        if (segment.m_nFirstChild != 0)
            pending.push_back({segment.m_nFirstChild, branch, true});
    }
    return true;
}

int32_t toId(double value)
{
    // NaN fails both comparisons, and values outside the int32 range give 0, which callers read as
    // no child; within range, 7.9 truncates to 7.
    if (!(value >= -2147483648.0 && value <= 2147483647.0))
        return 0;
    return int32_t(value);
}

class BannisterReader {
public:
    explicit BannisterReader(MorphologyData& model) : m_builder(model) {}

    bool read(const char* begin, const char* end);

private:
    bool readSegmentLine(StringView line);
    bool buildDendrites();

    MorphologyBuilder m_builder;
    std::vector<BannisterDendrite> m_dendrites;
    uint32_t m_nExpectedId = 1;
};

bool BannisterReader::readSegmentLine(StringView line)
{
    // A segment line before any '-' header is warned about and skipped, and reading goes on.
    if (m_dendrites.empty()) {
        importWarning(String(StringConcat2{"Segment line before any dendrite header skipped: ", line}));
        return true;
    }
    BannisterDendrite& dendrite = m_dendrites.back();
    const String idText = intToString(dendrite.m_nId);
    if (!line.startsWith(idText)) {
        importWarning(String(StringConcat4{"Unexpected line format: does start with current dendrite ID (",
                                           unsignedToString(uint32_t(dendrite.m_nId)), "): ", line}));
    }
    // Fields 0, 1, 2, 9 and 10 are kept: id, length, diameter, first child and second child.
    // Fields 3 to 8 are read only so that the count of eleven is checked.
    double fields[11] = {};
    FieldScanner scanner(line);
    for (int32_t index = 0; index < 11; ++index) {
        // Length and diameter may be written as no number; the builder mends them.
        float nonNumber = 0.0f;
        if ((index == 1 || index == 2) && scanner.readNonFinite(nonNumber))
            fields[index] = double(nonNumber);
        else
            scanner.readDouble(fields[index]);
    }
    if (scanner.failed()) {
        importFailure(String(StringConcat2{"File format error - a segment line needs eleven numbers: ", line}));
        return false;
    }
    const float tenth = 0.1f;
    BannisterSegment segment;
    segment.m_nId = toId(fields[0]);
    // Both values are in tenths: a length field of 125 gives 12.5, and a diameter field of 20
    // gives 2.
    segment.m_fLength = float(double(float(fields[1])) * double(tenth));
    segment.m_fDiameter = float(double(float(fields[2])) * double(tenth));
    segment.m_nFirstChild = toId(fields[9]);
    segment.m_nSecondChild = toId(fields[10]);
    dendrite.add(segment);
    return true;
}

bool BannisterReader::buildDendrites()
{
    // Every import gets one point soma at the origin with diameter 0, added before any tree.
    m_builder.addPointSoma(0.0f, 0.0f, 0.0f, 0.0f);
    // Starts at size(), which no index reaches, so when no dendrite holds segments none is marked
    // apical.
    size_t lastWithSegments = m_dendrites.size();
    for (size_t i = 0; i < m_dendrites.size(); ++i)
        if (!m_dendrites[i].m_segments.empty())
            lastWithSegments = i;
    for (size_t i = 0; i < m_dendrites.size(); ++i) {
        BannisterDendrite& dendrite = m_dendrites[i];
        if (dendrite.m_segments.empty()) {
            importWarning(String(StringConcat2{"Dendrite without segments skipped: ",
                                               unsignedToString(uint32_t(dendrite.m_nId))}));
            continue;
        }
        m_builder.addDendrite();
        // The dendrite's first segment in line order is taken as its root.
        if (!connectBannisterSegment(m_builder, dendrite, dendrite.m_segments.front().m_nId)) {
            importFailure("Could not successfully connect up trees...");
            return false;
        }
        // Though it is reported as a warning, a segment that no child link reached, such as a
        // leftover duplicate id, ends the import with false.
        for (const BannisterSegment& segment : dendrite.m_segments) {
            if (!segment.m_bUsed) {
                importWarning("Not all segments could be connected up!");
                return false;
            }
        }
        // The file's last dendrite is its apical one.
        if (i == lastWithSegments)
            m_builder.markCurrentDendriteApical();
    }
    // Failures the builder recorded while connecting are returned here rather than checked after
    // each segment.
    return !m_builder.failed();
}

bool BannisterReader::read(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    while (lines.nextLine(line)) {
        if (line.startsWithChar('-')) {
            const int32_t id = line.substr(1).toInt(0);
            // The expected id advances on every header, matched or not. With headers -1, -3 and -4
            // there are two warnings, expecting 2 and then 3, and all three dendrites are kept.
            if (uint32_t(id) != m_nExpectedId) {
                importWarning(String(StringConcat5{"Unexpected dendrite id: ", unsignedToString(uint32_t(id)),
                                                   " (expecting ", unsignedToString(m_nExpectedId), ")"}));
            }
            m_dendrites.emplace_back();
            m_dendrites.back().m_nId = id;
            ++m_nExpectedId;
        } else if (!line.trim().isEmpty()) {
            if (!readSegmentLine(line))
                return false;
        }
    }
    // Trees are built only after every line is read, since a child id may refer to a segment
    // anywhere in the dendrite, before or after its parent.
    if (!buildDendrites())
        return false;
    m_builder.commit();
    return true;
}

} // namespace

bool importBannister(Input& input, MorphologyData& model, const ImportOptions* options)
{
    const WholeText bytes(input);
    BannisterReader reader(model);
    if (!reader.read(bytes.begin(), bytes.end()))
        return false;
    const ImportOptions defaults;
    // Conversion runs on the committed model, whose end samples hold lengths in x; without options
    // the defaults are used.
    model.convertLengthsToCoordinates(options != nullptr ? *options : defaults);
    model.mergeUnaryBranches();
    model.duplicateLoneRootSamples();
    return true;
}

bool importBannisterFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importBannister);
}

} // namespace quillmere
