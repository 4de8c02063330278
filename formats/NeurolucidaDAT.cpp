/*
 * Reads and writes the binary Neurolucida DAT format: a 70-byte header, then nested tagged blocks,
 * each a u16 tag and a u32 size that counts its own six-byte head. Import loads the whole input
 * and checks the leading header text. NeurolucidaDATReader then walks the blocks in one pass,
 * building the model through a MorphologyBuilder, and keeps context flags (soma, tree, marker set,
 * pending tree start) that tell each later sample list where its points go. Export has
 * NeurolucidaDATWriter check every count and work out every branch's subtree size first, so each
 * block's size can be written before its contents. It then builds the file in memory and hands it
 * to the output in one write.
 */
#include "formats/NeurolucidaDAT.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "formats/NeurolucidaVocabulary.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillmere {

namespace {

// ---------------------------------------------------------------------------
// Layout

constexpr int32_t fileHeaderSize = 70;
// The header is compared as a text: its first zero byte ends the comparison.
constexpr int32_t comparedHeaderSize = 13;
// 0x04, "V3 DAT file", 56 zero bytes, then 0x2B 0xAD at offsets 68 and 69.
static const unsigned char fileHeader[] = {
    0x04, 'V', '3', ' ', 'D', 'A', 'T', ' ', 'f', 'i', 'l', 'e',
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x2B, 0xAD,
};
// The writer appends exactly fileHeaderSize bytes of this table and the reader skips that many, so
// the table and the constant must agree.
static_assert(sizeof(fileHeader) == fileHeaderSize, "every byte of the header is written out");

// Block tags; the reader passes over any block whose tag it does not handle by that block's size,
// with a warning.
enum DATTag : uint16_t {
    TagString = 0x0001,
    TagSample = 0x0101,
    TagSampleList = 0x0103,
    TagProperty = 0x0104,
    TagPropertyList = 0x0105,
    TagContour = 0x0201,
    TagTree = 0x0202,
    TagBranch = 0x0203,
    TagMarkerSet = 0x0204,
    TagMarkerSetList = 0x0205,
    TagSpine = 0x0206,
    TagSpineList = 0x0207,
    TagSkipped = 0x0208,
    TagOtherBranch = 0x0209,
    TagImage1 = 0x0401,
    TagImage2 = 0x0402,
    TagThumbnail = 0x0403,
    // The writer ends the file with the u32 0xAABBCCDD written low byte first, so the reader meets
    // TagEndLow as the first u16 of it.
    TagEndLow = 0xCCDD,
    TagEndHigh = 0xAABB,
};

// Every block starts with a u16 tag and a u32 size, and the size includes these six bytes.
constexpr uint32_t blockHeadSize = 6;
// A sample block is the 6-byte head, four f32 (x, y, z, diameter) and a trailing u16: 6 + 16 + 2 =
// 24.
constexpr uint32_t sampleBlockSize = 24;
// A spine block is head 6, colour 4, u16 2, an empty property list 8, the sample index 2 and a
// sample block 24, which makes 46.
constexpr uint32_t spineBlockSize = 46;
// Branch type written for a branch that has children; the reader takes any other type below
// neurolucidaPointTypeCount as the branch's ending.
constexpr int32_t branchTypeWithChildren = 7;
// Largest value of the u16 count fields; fits refuses larger counts before anything is written.
constexpr uint32_t largestCount = 0xFFFF;

// The u16 that follows a tree block's head. The reader builds an axon only for KindAxon, builds a
// dendrite for any other kind, and also marks it apical for KindApical.
enum TreeKind : uint16_t { KindAxon = 0, KindDendrite = 1, KindApical = 2 };

// ---------------------------------------------------------------------------
// Reader

class NeurolucidaDATReader {
public:
    // The byte range must outlive the reader; m_size bounds every seek that skipToBlockEnd makes.
    NeurolucidaDATReader(const char* begin, const char* end, MorphologyData& target, const ImportOptions* options)
        : m_in(begin, end), m_size(size_t(end - begin)), m_builder(target), m_target(target), m_pOptions(options)
    {
    }

    // Walks the blocks after the header. On success it commits the builder and tidies the model;
    // on failure it returns false.
    bool read();

private:
    // Each answers false once the input fails or a block is malformed; the failure is
    // reported once, by read.
    bool readDATU16(uint16_t& value) { return check(m_in.readU16(value)); }
    bool readDATU32(uint32_t& value) { return check(m_in.readU32(value)); }
    bool skipBytes(size_t count) { return check(m_in.skip(count)); }
    bool readDATBlockHead(uint16_t& tag, uint32_t& size, size_t& start);
    bool skipToBlockEnd(uint16_t tag, size_t start, uint32_t size);
    bool readDATString(String& text);
    bool readDATSampleBody(Sample& sample);
    bool readDATSampleBlock(Sample& sample);

    bool readSampleList();
    bool readContour();
    bool readBranch();
    bool readMarkerSet();
    bool readSpineList();

    // Records a plain input failure only if no malformed block was recorded first, so the final
    // message names the first cause.
    bool check(bool ok)
    {
        if (!ok && !m_bMalformed)
            m_bInputFailed = true;
        return ok;
    }
    // Keeps the message of the first malformed block only, and writes none if the input had
    // already failed. An example of its form is "Malformed block 0x0202 at byte 140".
    bool malformed(uint16_t tag, size_t start)
    {
        if (!m_bInputFailed && !m_bMalformed)
            m_sMalformed = "Malformed block 0x" + unsignedToHex(tag, 4) + " at byte " + unsignedToString(uint32_t(start));
        m_bMalformed = true;
        return false;
    }

    ByteReader m_in;
    const size_t m_size;
    MorphologyBuilder m_builder;
    MorphologyData& m_target;
    const ImportOptions* m_pOptions;
    // Builder id under which each branch keeps how many of its announced children have not yet
    // been met.
    const NameHash m_childrenLeftKey = StringView("childrenleft").hash();

    bool m_bInputFailed = false;
    bool m_bMalformed = false;
    String m_sMalformed;

    // Kept from one head to the next: a TagEndLow head has no size field and reports the previous
    // block's size.
    uint32_t m_nLastSize = 0;
    // Point of the last top-level sample block; readBranch starts a new tree from it.
    Sample m_lastSample;
    // Symbol of the marker set just read, turned into the marker type for the set's sample list.
    String m_sSymbolName;
    // Keeps its old value when a set's Name property holds no value.
    String m_sMarkerName;
    // Kind from the latest tree block, used only when that tree's first branch block arrives.
    uint16_t m_nTreeKind = KindDendrite;
    // Set by a soma contour and cleared after the next sample list, so only that one list feeds
    // the soma.
    bool m_bSomaContext = false;
    // Set by a tree block and cleared by any contour; a branch or spine read outside it is ignored
    // with a warning.
    bool m_bTreeContext = false;
    bool m_bTreeStartPending = false;
    bool m_bMarkerContext = false;
    // The marker sets of a soma follow its sample list: the contour's marker-set list
    // says how many there are, and the markers go back to that soma.
    bool m_bInSomaContour = false;
    // Marker sets still to come that belong to the last soma contour, counted down by
    // readMarkerSet.
    uint32_t m_nSomaMarkerSetsLeft = 0;
    bool m_bSomaMarkerSet = false;
    // One warning covers every detached branch and spine.
    bool m_bWarnedDetached = false;
};

// start is the offset of the tag, so start + size is the block's end.
bool NeurolucidaDATReader::readDATBlockHead(uint16_t& tag, uint32_t& size, size_t& start)
{
    start = m_in.position();
    if (!readDATU16(tag))
        return false;
    if (tag != TagEndLow) {
        if (!readDATU32(m_nLastSize))
            return false;
    }
    size = m_nLastSize;
    return true;
}

// A size walked by must cover at least its head and end inside the input, and not
// before what was read of the block already.
bool NeurolucidaDATReader::skipToBlockEnd(uint16_t tag, size_t start, uint32_t size)
{
    // Worked in 64 bits so a size near 4 GiB cannot wrap past the input's end. Example: a block at
    // 100 with size 24 ends at 124, while a size of 4 is refused as smaller than its own head.
    const uint64_t end = uint64_t(start) + size;
    if (size < blockHeadSize || end < m_in.position() || end > m_size)
        return malformed(tag, start);
    return check(m_in.seek(size_t(end)));
}

bool NeurolucidaDATReader::readDATString(String& text)
{
    uint16_t tag = 0;
    uint32_t size = 0;
    size_t start = 0;
    if (!readDATBlockHead(tag, size, start))
        return false;
    const char* characters = m_in.current();
    if (!skipToBlockEnd(tag, start, size))
        return false;
    // Built only after skipToBlockEnd accepted the size (at least 6 and ending inside the input),
    // so the length size - blockHeadSize is never negative and every character lies in the range.
    text = String(characters, int32_t(size - blockHeadSize));
    return true;
}

// The point: x, y, z and diameter. The u16 after it is of no use to the reader.
bool NeurolucidaDATReader::readDATSampleBody(Sample& sample)
{
    // The trailing u16 is left to the caller to skip or pass over.
    return check(m_in.readF32(sample.x) && m_in.readF32(sample.y) && m_in.readF32(sample.z) &&
                 m_in.readF32(sample.diameter));
}

bool NeurolucidaDATReader::readDATSampleBlock(Sample& sample)
{
    uint16_t tag = 0;
    uint32_t size = 0;
    size_t start = 0;
    if (!readDATBlockHead(tag, size, start))
        return false;
    // Only a block of exactly 24 bytes is accepted here, so the two bytes skipped after the point
    // are the last of the block.
    if (tag != TagSample || size != sampleBlockSize)
        return malformed(tag, start);
    return readDATSampleBody(sample) && skipBytes(2);
}

// A sample list holds the points of the current soma or branch, or the markers of
// the marker set just read. The count needs no room of its own: the loop stops at the
// first block that is not there.
bool NeurolucidaDATReader::readSampleList()
{
    uint16_t count = 0;
    if (!readDATU16(count))
        return false;
    // Where points go is decided once, before the loop, from the flags set by the blocks before
    // this list.
    const bool toSoma = m_bSomaContext && m_builder.somaCount() > 0;
    const bool toBranch = m_bTreeContext && m_builder.getCurrentBranch().isValid();
    const int32_t markerType = neurolucidaMarkerType(m_sSymbolName);
    for (uint32_t n = 0; n < count; ++n) {
        Sample sample;
        if (!readDATSampleBlock(sample))
            return false;
        // Marker routing: a set counted as the soma's goes to the soma; otherwise a set in soma
        // context goes to the soma, one in tree context with a current branch goes to that branch,
        // and any other becomes global.
        if (m_bMarkerContext) {
            if (m_bSomaMarkerSet && m_builder.somaCount() > 0)
                m_builder.addSomaMarker(m_sMarkerName, sample.x, sample.y, sample.z, sample.diameter, markerType);
            else if (!m_bSomaMarkerSet && toSoma)
                m_builder.addSomaMarker(m_sMarkerName, sample.x, sample.y, sample.z, sample.diameter, markerType);
            else if (!m_bSomaMarkerSet && toBranch)
                m_builder.addBranchMarker(m_sMarkerName, sample.x, sample.y, sample.z, sample.diameter, markerType);
            else
                m_builder.addGlobalMarker(m_sMarkerName,
                                          Marker{sample.x, sample.y, sample.z, sample.diameter, markerType});
        } else if (toSoma) {
            m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
        } else if (toBranch) {
            m_builder.addBranchSample(sample.x, sample.y, sample.z, sample.diameter);
        }
    }
    // All three flags are cleared, so each list consumes the context set before it. A following
    // list with no new contour or marker set goes to the current branch in tree context and is
    // dropped otherwise.
    m_bMarkerContext = false;
    m_bSomaMarkerSet = false;
    m_bSomaContext = false;
    return true;
}

bool NeurolucidaDATReader::readContour()
{
    String name;
    uint16_t closed = 0;
    // Contour body: the name string, a u16 closed flag, then six bytes the reader does not use
    // (the writer puts a colour and a u16 there).
    if (!readDATString(name) || !readDATU16(closed) || !skipBytes(6))
        return false;
    uint16_t tag = 0;
    uint32_t size = 0;
    size_t start = 0;
    uint16_t count = 0;
    // The list head's size is not used: the properties are walked one by one, each by its own
    // size.
    if (!readDATBlockHead(tag, size, start) || !readDATU16(count))
        return false;
    bool cellBody = false;
    for (uint32_t n = 0; n < count; ++n) {
        String propertyName;
        // Each property's name is read and the rest of it is skipped; a "CellBody" property
        // anywhere in the list marks the contour as a soma.
        if (!readDATBlockHead(tag, size, start) || !readDATString(propertyName))
            return false;
        cellBody = cellBody || propertyName.equals("CellBody");
        if (!skipToBlockEnd(tag, start, size))
            return false;
    }
    // Any contour ends tree context and a previous soma's marker-set countdown; only a soma
    // contour starts a new one.
    m_bTreeContext = false;
    m_bInSomaContour = false;
    m_nSomaMarkerSetsLeft = 0;
    if (cellBody || isNeurolucidaSomaName(name, m_pOptions)) {
        m_bSomaContext = true;
        m_bInSomaContour = true;
        if (closed != 0)
            m_builder.addClosedContourSoma();
        else
            m_builder.addOpenContourSoma();
    }
    return true;
}

bool NeurolucidaDATReader::readBranch()
{
    uint16_t type = 0;
    uint16_t children = 0;
    if (!readDATU16(type) || !readDATU16(children))
        return false;
    // The first branch block after a tree block becomes the tree's root, starting from the tree
    // block's sample; the root's own sample list follows.
    if (m_bTreeStartPending) {
        m_bTreeStartPending = false;
        const Sample& s = m_lastSample;
        if (m_nTreeKind == KindAxon) {
            m_builder.addAxonWithSample(s.x, s.y, s.z, s.diameter);
        } else {
            m_builder.addDendriteWithSample(s.x, s.y, s.z, s.diameter);
            if (m_nTreeKind == KindApical)
                m_builder.markCurrentDendriteApical();
        }
    } else {
        BranchHandle current = m_builder.getCurrentBranch();
        if (!current.isValid() || !m_bTreeContext) {
            if (!m_bWarnedDetached)
                importWarning("Ignoring a branch that belongs to no tree");
            m_bWarnedDetached = true;
            return true;
        }
        // Each new branch counts the previous one against that one's parent. Trace: the root
        // announces 2 children and child A is read; when B arrives, A's parent goes from 2 to 1,
        // A's own count is 0 so the walk climbs to the root, whose 1 stops it, and B becomes the
        // root's child.
        BranchHandle parent = current.parent();
        if (parent.isValid())
            m_builder.setBranchId(parent, m_childrenLeftKey, m_builder.getBranchId(parent, m_childrenLeftKey) - 1);
        // A file that announces fewer children than follow attaches the rest to the root.
        while (m_builder.getCurrentBranchId(m_childrenLeftKey) <= 0 && m_builder.getCurrentBranch().parent().isValid())
            m_builder.moveToParent();
        // The new branch becomes current, so the sample list, marker sets and spines that follow
        // go to it.
        m_builder.addFirstChildBranch(true);
    }
    // A branch starts with its announced child count, which is decremented as its children are
    // passed.
    m_builder.setCurrentBranchId(m_childrenLeftKey, children);
    // type is unsigned, so only the upper bound needs checking.
    if (type != branchTypeWithChildren && type < neurolucidaPointTypeCount)
        m_builder.setCurrentBranchEnding(type);
    return true;
}

bool NeurolucidaDATReader::readMarkerSet()
{
    // Marker set body: the symbol string, four unused bytes (a colour in files this writer makes),
    // then a property list.
    if (!readDATString(m_sSymbolName) || !skipBytes(4))
        return false;
    uint16_t tag = 0;
    uint32_t size = 0;
    size_t start = 0;
    uint16_t count = 0;
    if (!readDATBlockHead(tag, size, start) || !readDATU16(count))
        return false;
    for (uint32_t n = 0; n < count; ++n) {
        String propertyName;
        if (!readDATBlockHead(tag, size, start) || !readDATString(propertyName))
            return false;
        // The Name property is read field by field (value count, value type, name string) rather
        // than walked by its size, so its contents must follow that layout.
        if (propertyName.equals("Name")) {
            uint16_t values = 0;
            uint16_t valueType = 0;
            if (!readDATU16(values))
                return false;
            if (values > 0 && !(readDATU16(valueType) && readDATString(m_sMarkerName)))
                return false;
        } else if (!skipToBlockEnd(tag, start, size)) {
            return false;
        }
    }
    // The sample list that follows takes these markers. While soma marker sets remain after a soma
    // contour's marker-set list, this set counts as that soma's.
    m_bMarkerContext = true;
    if (m_nSomaMarkerSetsLeft > 0) {
        --m_nSomaMarkerSetsLeft;
        m_bSomaMarkerSet = true;
    }
    return true;
}

bool NeurolucidaDATReader::readSpineList()
{
    uint16_t count = 0;
    if (!readDATU16(count))
        return false;
    for (uint32_t n = 0; n < count; ++n) {
        uint16_t tag = 0;
        uint32_t size = 0;
        size_t start = 0;
        uint16_t unused = 0;
        // Spine block head, four unused bytes (the writer's colour), then a u16 the reader does
        // not use.
        if (!readDATBlockHead(tag, size, start) || !skipBytes(4) || !readDATU16(unused))
            return false;
        // The property list is passed over by its size, whatever it holds.
        if (!readDATBlockHead(tag, size, start) || !skipToBlockEnd(tag, start, size))
            return false;
        uint16_t index = 0;
        Spine spine;
        Sample point;
        // The index of the branch sample the spine belongs to, followed by the spine's own point.
        if (!readDATU16(index) || !readDATSampleBlock(point))
            return false;
        spine.x = point.x;
        spine.y = point.y;
        spine.z = point.z;
        spine.diameter = point.diameter;
        spine.sampleIndex = index;
        BranchHandle branch = m_builder.getCurrentBranch();
        if (!branch.isValid() || !m_bTreeContext) {
            if (!m_bWarnedDetached)
                importWarning("Ignoring a spine that belongs to no tree");
            m_bWarnedDetached = true;
            continue;
        }
        BranchHandle parent = branch.parent();
        // Index 0 on a child branch moves the spine to the parent's last sample. Example: a parent
        // with 5 samples gets the spine at index 4, and an empty parent gets 0.
        if (index == 0 && parent.isValid()) {
            importWarning("Associated Sample is 0 (non-root branch). Adding spine to parent branch, associating it "
                          "with last sample.");
            const uint32_t parentSamples = parent.sampleCount();
            spine.sampleIndex = parentSamples > 0 ? parentSamples - 1 : 0;
            parent.addSpine(spine);
        } else {
            m_builder.addSpine(spine.x, spine.y, spine.z, spine.diameter, 0, spine.sampleIndex);
        }
    }
    return true;
}

bool NeurolucidaDATReader::read()
{
    // The import entry point checks only 13 bytes, so an input shorter than the full header fails
    // here.
    if (m_size < size_t(fileHeaderSize)) {
        importFailure("Input failure");
        return false;
    }
    // Past the compared text, the header's bytes are not checked.
    m_in.skip(fileHeaderSize);
    bool ended = false;
    // Stops at the end marker or when the input runs out; running out without an end marker is not
    // an error.
    while (!ended && m_in.remaining() > 0) {
        uint16_t tag = 0;
        uint32_t size = 0;
        size_t start = 0;
        bool ok = readDATBlockHead(tag, size, start);
        if (ok) {
            switch (tag) {
            case TagSample:
                // Moved past by its size, which may hold more than the point.
                ok = readDATSampleBody(m_lastSample) && skipToBlockEnd(tag, start, size);
                break;
            case TagSampleList:
                ok = readSampleList();
                break;
            case TagProperty:
                ok = skipToBlockEnd(tag, start, size);
                break;
            // Only the count is read; the properties follow as TagProperty blocks, and the loop
            // skips each of them by its size.
            case TagPropertyList: {
                uint16_t count = 0;
                ok = readDATU16(count);
                break;
            }
            case TagContour:
                ok = readContour();
                break;
            case TagTree:
                // Kind, then six unused bytes (colour and a u16 from the writer). The tree waits
                // for its first branch block, and any soma marker-set countdown ends.
                ok = readDATU16(m_nTreeKind) && skipBytes(6);
                m_bTreeStartPending = true;
                m_bTreeContext = true;
                m_bInSomaContour = false;
                m_nSomaMarkerSetsLeft = 0;
                break;
            case TagBranch:
            case TagOtherBranch:
                ok = readBranch();
                break;
            case TagMarkerSet:
                ok = readMarkerSet();
                break;
            case TagMarkerSetList: {
                uint16_t count = 0;
                ok = readDATU16(count);
                // Only the first marker-set list after a soma contour starts the countdown;
                // clearing the flag keeps later lists from resetting it.
                if (ok && m_bInSomaContour) {
                    m_nSomaMarkerSetsLeft = count;
                    m_bInSomaContour = false;
                }
                break;
            }
            case TagSpineList:
                ok = readSpineList();
                break;
            // A lone spine block (spines are read inside their list), a block this
            // reader has no use for, and images are passed over by their size.
            case TagSpine:
            case TagSkipped:
            case TagImage1:
            case TagImage2:
            case TagThumbnail:
                ok = skipToBlockEnd(tag, start, size);
                break;
            case TagEndHigh:
                ok = skipBytes(2);
                break;
            case TagEndLow:
                // The other half of the end marker may follow; nothing after it is read.
                ended = true;
                break;
            default:
                importWarning(String("Trying to safely skip a tag we don't recognize: " + intToString(tag)));
                ok = skipToBlockEnd(tag, start, size);
                if (ok)
                    reportMessage(String("File format warning - Skipping unexpected element tag: 0x" + unsignedToHex(tag)));
                break;
            }
        }
        // One failure message for the whole import: the first malformed block if there was one,
        // otherwise "Input failure".
        if (!ok) {
            importFailure(m_bMalformed ? StringView(m_sMalformed) : StringView("Input failure"));
            return false;
        }
        // Stops as soon as the builder has reported a failure of its own.
        if (m_builder.reportFailure())
            return false;
    }
    m_builder.commit();
    // The same tidying the classic import core does after it commits.
    m_target.mergeUnaryBranches();
    m_target.duplicateLoneRootSamples();
    return true;
}

// ---------------------------------------------------------------------------
// Writer

// Red, green and blue of a colour option; red for a text that names no colour.
void datColour(StringView option, uint8_t rgb[3])
{
    rgb[0] = 255;
    rgb[1] = 0;
    rgb[2] = 0;
    neurolucidaColourOptionRgb(option, rgb[0], rgb[1], rgb[2]);
}

// The symbol a marker set is written under: unnamed symbols have no name the
// format's readers know.
String datMarkerSymbolName(int32_t type)
{
    return isKnownNeurolucidaMarkerType(type) ? neurolucidaMarkerNameClamped(type) : String("FilledCircle");
}

// A run of markers of one name and one symbol: written as one marker set, so that
// every marker keeps its symbol.
struct MarkerRun {
    // Points into the marker map's vectors, so a run is valid only while that map is unchanged.
    const String* m_pName;
    const Marker* m_pFirst;
    uint32_t m_nCount;
    String m_sSymbol;
};

// Splits each name's markers into maximal consecutive runs with the same symbol name. Example: two
// markers of a known type followed by two of unknown types give two runs of 2, the second under
// "FilledCircle", since every unknown type maps to that name.
std::vector<MarkerRun> markerRuns(const MarkerMap& markers)
{
    std::vector<MarkerRun> runs;
    for (const auto& entry : markers) {
        const std::vector<Marker>& list = entry.second;
        size_t start = 0;
        while (start < list.size()) {
            const String symbol = datMarkerSymbolName(list[start].type);
            size_t end = start + 1;
            while (end < list.size() && datMarkerSymbolName(list[end].type).equals(symbol))
                ++end;
            runs.push_back({&entry.first, &list[start], uint32_t(end - start), symbol});
            start = end;
        }
    }
    return runs;
}

class NeurolucidaDATWriter {
public:
    // Style 8 selects marker-set sizes worked out from their contents; any other style uses the
    // fixed formula in datMarkerSetSize.
    explicit NeurolucidaDATWriter(const ExportOptions& options) : m_bExactSizes(options.m_nStyle == 8)
    {
        datColour(options.m_sSomaColour, m_somaColour);
        datColour(options.m_sAxonColour, m_axonColour);
        datColour(options.m_sDendriteColour, m_dendriteColour);
        datColour(options.m_sMarkerColour, m_markerColour);
        datColour(options.m_sSpineColour, m_spineColour);
    }

    // False, with an export warning, when a count or size does not fit its field.
    bool write(const MorphologyData& model);
    // The whole file, complete only after write returned true.
    const std::string& bytes() const { return m_bytes; }

private:
    // Written low byte first; only the low 16 bits are kept, which is why counts pass fits before
    // anything is written.
    void u16(uint32_t value)
    {
        m_bytes.push_back(char(value & 0xFF));
        m_bytes.push_back(char((value >> 8) & 0xFF));
    }
    // Low 32 bits, low byte first; write checks beforehand that each tree's size fits.
    void u32(uint64_t value)
    {
        for (int32_t k = 0; k < 4; ++k)
            m_bytes.push_back(char((value >> (8 * k)) & 0xFF));
    }
    void f32(float value)
    {
        // Copies the float's bit pattern with memcpy rather than through a pointer cast.
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        u32(bits);
    }
    void head(uint16_t tag, uint64_t size)
    {
        u16(tag);
        u32(size);
    }
    void colour(const uint8_t rgb[3])
    {
        m_bytes.push_back(char(rgb[0]));
        m_bytes.push_back(char(rgb[1]));
        m_bytes.push_back(char(rgb[2]));
        // A colour takes four bytes, the last always zero.
        m_bytes.push_back(0);
    }

    void writeDATStringBlock(StringView text);
    void writeDATSampleBlock(const Sample& sample);
    void writeDATThumbnail();
    void writeDATMarkerSets(const std::vector<MarkerRun>& runs);
    void writeDATContour(const Soma& soma);
    void writeDATTree(const Tree& tree, uint16_t kind);
    void writeDATBranch(const Branch* branch);
    void writeDATSpineList(const std::vector<Spine>& spines, uint32_t indexShift);

    uint64_t datMarkerSetSize(const MarkerRun& run) const;
    uint64_t datMarkerSetsSize(const std::vector<MarkerRun>& runs) const;
    // Sizes of every branch block with its descendants, worked out before writing.
    bool computeSubtreeSizes(const Branch* root);
    uint64_t datSubtreeSize(const Branch* branch) const { return m_subtreeSizes.at(branch); }
    bool fits(uint64_t count, const char* what);

    const bool m_bExactSizes;
    uint8_t m_somaColour[3];
    uint8_t m_axonColour[3];
    uint8_t m_dendriteColour[3];
    uint8_t m_markerColour[3];
    uint8_t m_spineColour[3];
    std::string m_bytes;
    // Filled by computeSubtreeSizes and read with at, so every branch written must have been sized
    // first.
    std::unordered_map<const Branch*, uint64_t> m_subtreeSizes;
    // Set when a soma with spines is written, since the contour has no spine list.
    bool m_bSpinesLost = false;
};

bool NeurolucidaDATWriter::fits(uint64_t count, const char* what)
{
    if (count <= largestCount)
        return true;
    // The count in the message is clamped to 32 bits.
    exportWarning(String("A branch or soma has " + unsignedToString(uint32_t(count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count)) +
                         " " + what + ", more than the format's 65535; nothing was written"));
    return false;
}

void NeurolucidaDATWriter::writeDATStringBlock(StringView text)
{
    // The size is the head plus the text; no terminating zero is written.
    head(TagString, blockHeadSize + uint32_t(text.length()));
    m_bytes.append(text.begin(), size_t(text.length()));
}

void NeurolucidaDATWriter::writeDATSampleBlock(const Sample& sample)
{
    head(TagSample, sampleBlockSize);
    f32(sample.x);
    f32(sample.y);
    f32(sample.z);
    f32(sample.diameter);
    // The trailing u16 that the reader skips; 6 + 16 + 2 make sampleBlockSize.
    u16(0);
}

void NeurolucidaDATWriter::writeDATThumbnail()
{
    // The head, width and height make 10 bytes, followed by an all-zero 64 by 64 image of four
    // bytes per pixel.
    head(TagThumbnail, 10 + 64 * 64 * 4);
    u16(64);
    u16(64);
    m_bytes.append(size_t(64 * 64 * 4), '\0');
}

uint64_t NeurolucidaDATWriter::datMarkerSetSize(const MarkerRun& run) const
{
    // Head 6, symbol string head 6, colour 4, property list 8, property head 6, the "Name" string
    // 10, two u16 4, name string head 6 and sample list head 8 make 58, plus both texts and 24 per
    // marker. Example: a 12-character symbol, a 5-character name and 3 markers give 58 + 17 + 72 =
    // 147.
    if (m_bExactSizes)
        return 58 + uint64_t(run.m_sSymbol.length()) + uint64_t(run.m_pName->length()) + 24 * uint64_t(run.m_nCount);
    return 77 + uint64_t(run.m_pName->length());
}

uint64_t NeurolucidaDATWriter::datMarkerSetsSize(const std::vector<MarkerRun>& runs) const
{
    uint64_t size = 0;
    for (const MarkerRun& run : runs)
        size += datMarkerSetSize(run);
    return size;
}

void NeurolucidaDATWriter::writeDATMarkerSets(const std::vector<MarkerRun>& runs)
{
    for (const MarkerRun& run : runs) {
        const uint64_t size = datMarkerSetSize(run);
        head(TagMarkerSet, size);
        writeDATStringBlock(run.m_sSymbol);
        colour(m_markerColour);
        // The property list's size field carries the marker set's size, as the
        // format's own files have it; readers do not walk by it.
        head(TagPropertyList, size);
        // One property: the Name property.
        u16(1);
        head(TagProperty, 10);
        writeDATStringBlock("Name");
        // Value count 1 and value type 1, which readMarkerSet reads before the name string.
        u16(1);
        u16(1);
        writeDATStringBlock(*run.m_pName);
        head(TagSampleList, 8 + 24 * uint64_t(run.m_nCount));
        u16(run.m_nCount);
        for (uint32_t k = 0; k < run.m_nCount; ++k) {
            const Marker& marker = run.m_pFirst[k];
            writeDATSampleBlock(Sample{marker.x, marker.y, marker.z, marker.diameter});
        }
    }
}

void NeurolucidaDATWriter::writeDATContour(const Soma& soma)
{
    const std::vector<MarkerRun> runs = markerRuns(soma.m_markers);
    const uint64_t setsSize = datMarkerSetsSize(runs);
    // 59 fixed bytes plus the sample list head make 67, then 24 per sample, the marker-set list
    // head 8 and the sets. Example: 10 samples and no markers give 67 + 240 + 8 = 315.
    head(TagContour, 67 + 24 * uint64_t(soma.m_samples.size()) + 8 + setsSize);
    writeDATStringBlock("Cell Body");
    // The closed flag is 1 only for a closed-contour soma.
    u16(soma.m_nType == SomaClosedContour ? 1 : 0);
    colour(m_somaColour);
    u16(0);
    head(TagPropertyList, 30);
    u16(1);
    head(TagProperty, 22);
    // readContour takes this property as the sign that the contour is a soma.
    writeDATStringBlock("CellBody");
    u16(0);
    head(TagSampleList, 8 + 24 * uint64_t(soma.m_samples.size()));
    u16(uint32_t(soma.m_samples.size()));
    for (const Sample& sample : soma.m_samples)
        writeDATSampleBlock(sample);
    head(TagMarkerSetList, 8 + setsSize);
    u16(uint32_t(runs.size()));
    writeDATMarkerSets(runs);
    if (!soma.m_spines.empty())
        m_bSpinesLost = true;
}

// The first sample of a branch repeats its parent's end (or, for a root, the tree
// block's sample) and is not written; a child's first sample that lies elsewhere is.
size_t firstWrittenSample(const Branch* branch)
{
    const SampleVector& samples = branch->m_samples;
    if (samples.empty())
        return 0;
    const Branch* parent = branch->m_pParent;
    if (!parent)
        return 1;
    // A child of an empty parent has no end to repeat, so all of its samples are written.
    if (parent->m_samples.empty())
        return 0;
    const Sample& end = parent->m_samples.back();
    // Position alone decides, not diameter. Example: if the parent ends at (1,2,3), a child
    // starting at (1,2,3) gives 1 and one starting at (1,2,4) gives 0.
    return samples.front().x == end.x && samples.front().y == end.y && samples.front().z == end.z ? 1 : 0;
}

bool NeurolucidaDATWriter::computeSubtreeSizes(const Branch* root)
{
    // Post-order without recursion: a branch's size is known once its children's are.
    std::vector<std::pair<const Branch*, bool>> pending{{root, false}};
    while (!pending.empty()) {
        // The first pop pushes the branch back as done, with its children above it, so every child
        // is sized before the branch is popped again.
        auto [branch, childrenDone] = pending.back();
        pending.pop_back();
        if (!childrenDone) {
            pending.push_back({branch, true});
            for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling)
                pending.push_back({child, false});
            continue;
        }
        // Written samples only; fits guards the u16 count field before anything is written.
        const uint64_t written = branch->m_samples.size() - firstWrittenSample(branch);
        const std::vector<MarkerRun> runs = markerRuns(branch->m_markers);
        if (!fits(written, "samples") || !fits(branch->childCount(), "children") ||
            !fits(branch->m_spines.size(), "spines") || !fits(runs.size(), "marker sets"))
            return false;
        for (const MarkerRun& run : runs) {
            if (!fits(run.m_nCount, "markers of one name"))
                return false;
        }
        // 34 is the head 6, type and child count 4, and the sample, marker-set and spine list
        // heads with their counts, 8 each. Example: a leaf with 3 samples whose first repeats the
        // parent's end, with no markers or spines, takes 34 + 48 = 82.
        uint64_t size = 34 + 24 * written + spineBlockSize * uint64_t(branch->m_spines.size()) + datMarkerSetsSize(runs);
        for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling)
            size += datSubtreeSize(child);
        m_subtreeSizes[branch] = size;
    }
    return true;
}

// The branch block, then its children's blocks in reverse order (each with its
// subtree), all inside the branch's size. Walked with an explicit stack.
void NeurolucidaDATWriter::writeDATBranch(const Branch* root)
{
    std::vector<const Branch*> pending{root};
    while (!pending.empty()) {
        const Branch* branch = pending.back();
        pending.pop_back();
        const SampleVector& samples = branch->m_samples;
        const size_t first = firstWrittenSample(branch);
        // A first sample written after the copy the reader starts a child with moves
        // every later index up by one.
        const uint32_t indexShift = branch->m_pParent && first == 0 && !samples.empty() ? 1 : 0;
        const int32_t ending = branch->m_nEndingType;
        // The size covers every descendant, since their blocks come after this one's lists and
        // nest inside it.
        head(TagBranch, datSubtreeSize(branch));
        u16(branch->m_pFirstChild ? branchTypeWithChildren
                                  : (ending >= 0 && ending < neurolucidaPointTypeCount ? ending : 0));
        u16(branch->childCount());
        head(TagSampleList, 8 + 24 * uint64_t(samples.size() - first));
        u16(uint32_t(samples.size() - first));
        for (size_t n = first; n < samples.size(); ++n)
            writeDATSampleBlock(samples[n]);
        const std::vector<MarkerRun> runs = markerRuns(branch->m_markers);
        head(TagMarkerSetList, 8 + datMarkerSetsSize(runs));
        u16(uint32_t(runs.size()));
        writeDATMarkerSets(runs);
        writeDATSpineList(branch->m_spines, indexShift);
        // Children are pushed in order, so the last child is popped and written first.
        for (const Branch* child = branch->m_pFirstChild; child; child = child->m_pNextSibling)
            pending.push_back(child);
    }
}

// The spine's shape has no place in the block.
void NeurolucidaDATWriter::writeDATSpineList(const std::vector<Spine>& spines, uint32_t indexShift)
{
    head(TagSpineList, 8 + spineBlockSize * uint64_t(spines.size()));
    u16(uint32_t(spines.size()));
    for (const Spine& spine : spines) {
        head(TagSpine, spineBlockSize);
        colour(m_spineColour);
        u16(1);
        head(TagPropertyList, 8);
        u16(0);
        // Clamped to 65535 to fit the u16 field.
        u16(std::min<uint32_t>(spine.sampleIndex + indexShift, largestCount));
        writeDATSampleBlock(Sample{spine.x, spine.y, spine.z, spine.diameter});
    }
}

void NeurolucidaDATWriter::writeDATTree(const Tree& tree, uint16_t kind)
{
    // 46 is the head 6, kind 2, colour 4, u16 2, an empty property list 8 and the root's first
    // sample 24; the branch blocks follow inside.
    head(TagTree, 46 + datSubtreeSize(tree.m_pRoot));
    u16(kind);
    colour(kind == KindAxon ? m_axonColour : m_dendriteColour);
    u16(0);
    head(TagPropertyList, 8);
    u16(0);
    // The caller writes only trees whose root has samples, and the root branch's list leaves this
    // sample out (firstWrittenSample gives 1).
    writeDATSampleBlock(tree.m_pRoot->m_samples.front());
    writeDATBranch(tree.m_pRoot);
}

bool NeurolucidaDATWriter::write(const MorphologyData& model)
{
    // Everything is checked before the first byte: a count that does not fit would
    // wrap and the file would read back as something else.
    const std::vector<MarkerRun> globalRuns = markerRuns(model.m_global.m_markers);
    // Global marker sets are written bare, with no list count, so only their marker counts are
    // checked.
    for (const MarkerRun& run : globalRuns) {
        if (!fits(run.m_nCount, "markers of one name"))
            return false;
    }
    for (const Soma& soma : model.m_somas) {
        const std::vector<MarkerRun> runs = markerRuns(soma.m_markers);
        if (!fits(soma.m_samples.size(), "samples") || !fits(runs.size(), "marker sets"))
            return false;
        for (const MarkerRun& run : runs) {
            if (!fits(run.m_nCount, "markers of one name"))
                return false;
        }
    }
    bool emptyTree = false;
    // Each tree is sized here and its sizes stay in m_subtreeSizes for writing.
    for (const TreeList* trees : {&model.m_axons, &model.m_dendrites}) {
        for (const Tree& tree : *trees) {
            if (!tree.m_pRoot || tree.m_pRoot->m_samples.empty()) {
                emptyTree = true;
                continue;
            }
            if (!computeSubtreeSizes(tree.m_pRoot))
                return false;
            // The tree block's u32 size field; every branch inside is smaller, so its size fits
            // too.
            if (46 + datSubtreeSize(tree.m_pRoot) > 0xFFFFFFFFu) {
                exportWarning("A tree is larger than the format's 4 GiB block size; nothing was written");
                return false;
            }
        }
    }

    // The file's order: header, empty property list, thumbnail, global marker sets, soma contours,
    // axons, then dendrites and the end marker.
    m_bytes.append(reinterpret_cast<const char*>(fileHeader), fileHeaderSize);
    head(TagPropertyList, 8);
    u16(0);
    writeDATThumbnail();
    writeDATMarkerSets(globalRuns);
    for (const Soma& soma : model.m_somas)
        writeDATContour(soma);
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot && !tree.m_pRoot->m_samples.empty())
            writeDATTree(tree, KindAxon);
    }
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot && !tree.m_pRoot->m_samples.empty())
            writeDATTree(tree, tree.m_nType == TreeApical ? KindApical : KindDendrite);
    }
    // Written low byte first, so the reader meets 0xCCDD (TagEndLow) and stops.
    u32(0xAABBCCDDu);
    if (emptyTree)
        exportWarning("Didn't write a tree without samples: its block starts with its first sample");
    if (m_bSpinesLost || !model.m_global.m_spines.empty())
        exportWarning("Didn't write the soma and global spines: the format has no place for them");
    return true;
}

} // namespace

int32_t validateNeurolucidaDAT(Input& input, const ValidationOptions*)
{
    unsigned char bytes[comparedHeaderSize];
    if (input.bytesRemaining() < comparedHeaderSize || input.read(bytes, comparedHeaderSize) != comparedHeaderSize)
        return 0;
    // 3 when the leading header bytes match, 0 otherwise; only those bytes are compared.
    return std::memcmp(bytes, fileHeader, comparedHeaderSize) == 0 ? 3 : 0;
}

bool importNeurolucidaDAT(Input& input, MorphologyData& model, const ImportOptions* options)
{
    const ImportOptions defaults;
    if (!options)
        options = &defaults;
    // The whole input is held in memory, since the reader seeks by absolute offsets.
    const WholeInput bytes(input);
    if (!bytes.complete()) {
        importFailure("Input failure");
        return false;
    }
    if (bytes.size() < size_t(comparedHeaderSize) || std::memcmp(bytes.begin(), fileHeader, comparedHeaderSize) != 0) {
        importFailure("Not a Neurolucida DAT file: the header does not match");
        return false;
    }
    NeurolucidaDATReader reader(bytes.begin(), bytes.end(), model, options);
    return reader.read();
}

bool importNeurolucidaDATFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeurolucidaDAT);
}

bool exportNeurolucidaDAT(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const ExportOptions defaults;
    // Null options mean a default-constructed ExportOptions.
    NeurolucidaDATWriter writer(options ? *options : defaults);
    if (!writer.write(model))
        return false;
    const std::string& bytes = writer.bytes();
    // Output::write takes an int32_t count, so a larger file cannot be passed to it.
    if (bytes.size() > size_t(INT32_MAX)) {
        exportWarning("The file would be larger than 2 GiB; nothing was written");
        return false;
    }
    output.write(bytes.data(), int32_t(bytes.size()));
    output.flush();
    return !output.m_bFailed;
}

} // namespace quillmere
