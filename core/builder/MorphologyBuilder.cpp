#include "core/builder/MorphologyBuilder.h"

#include "core/messages/Messages.h"
#include "core/text/NumberText.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace quillmere {

namespace {

uint64_t pairKey(uint32_t high, uint32_t low)
{
    return (uint64_t(high) << 32) | low;
}

struct Uint64Hash {
    size_t operator()(uint64_t value) const
    {
        value ^= value >> 33;
        value *= 0xFF51AFD7ED558CCDull;
        value ^= value >> 33;
        return size_t(value);
    }
};

// Range [lo, hi) of a record for a sample-number lookup: v <= number < v + count - 1,
// all unsigned 32-bit, so hi wraps; a range is empty unless hi > lo.
uint32_t rangeEnd(uint32_t lo, uint32_t count)
{
    return lo + count - 1u;
}

bool rangeHoldsAny(uint32_t lo, uint32_t count)
{
    return rangeEnd(lo, count) > lo;
}

// A branch's first sample makes room for a second: nearly every branch gets one, and a
// file of many two-sample trees would otherwise allocate twice per tree.
void appendSample(Branch* branch, const Sample& sample)
{
    SampleVector& samples = branch->m_samples;
    if (samples.capacity() == 0)
        samples.reserve(2);
    samples.push_back(sample);
}

Sample lastSampleOf(const BranchData& data)
{
    return data.m_samples.empty() ? Sample() : data.m_samples.back();
}

void insertSpineInOrder(std::vector<Spine>& spines, const Spine& spine)
{
    // Before the first spine with a greater index, so equal indices keep their order.
    if (spines.empty() || spines.back().sampleIndex <= spine.sampleIndex) {
        spines.push_back(spine);
        return;
    }
    auto position = std::upper_bound(spines.begin(), spines.end(), spine,
                                     [](const Spine& a, const Spine& b) { return a.sampleIndex < b.sampleIndex; });
    spines.insert(position, spine);
}

// A spine's values that are not numbers take those of the sample it stands on, or of
// the branch's last sample when it names none the branch holds yet.
const Sample* spineBaseOf(const Branch* branch, const Spine& spine)
{
    if (spine.sampleIndex < branch->m_samples.size())
        return &branch->m_samples[spine.sampleIndex];
    return MorphologyBuilder::previousSampleOf(branch);
}

const Sample* lastSampleIn(const BranchData& data)
{
    return data.m_samples.empty() ? nullptr : &data.m_samples.back();
}

template <class Point>
auto valueOf(Point& point, int32_t kind) -> decltype((point.x))
{
    switch (kind) {
    case 0:
        return point.x;
    case 1:
        return point.y;
    case 2:
        return point.z;
    default:
        return point.diameter;
    }
}

constexpr int32_t positionValueCount = 3;
constexpr int32_t sampleValueCount = 4;

// The first finite value of a kind (0 to 2 a coordinate, 3 the diameter) in a tree's
// samples, in reading order.
bool firstFiniteInTree(const Branch* root, int32_t kind, float& value)
{
    bool found = false;
    forEachBranch(root, [&](const Branch& branch) {
        for (size_t index = 0; !found && index < branch.m_samples.size(); ++index) {
            const float candidate = valueOf(branch.m_samples[index], kind);
            if (std::isfinite(candidate)) {
                value = candidate;
                found = true;
            }
        }
    });
    return found;
}

// A marker's or spine's values that are not numbers take those of the point given.
template <class Point>
void fillFrom(Point& point, const Sample& from)
{
    for (int32_t kind = 0; kind < sampleValueCount; ++kind) {
        float& value = valueOf(point, kind);
        if (!std::isfinite(value))
            value = valueOf(from, kind);
    }
}

template <class Point>
bool allFinite(const Point& point)
{
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z) &&
           std::isfinite(point.diameter);
}

void fillMarkersAndSpines(BranchData& data, const Sample& from)
{
    for (auto& entry : data.m_markers) {
        for (Marker& marker : entry.second) {
            if (!allFinite(marker))
                fillFrom(marker, from);
        }
    }
    for (Spine& spine : data.m_spines) {
        if (!allFinite(spine))
            fillFrom(spine, from);
    }
}

BranchData startData(const Branch* parent, bool startAtParentEnd)
{
    BranchData data;
    if (startAtParentEnd)
        data.m_samples.push_back(lastSampleOf(*parent));
    return data;
}

// A new child starts empty and takes its copy of the parent's end in place: one
// allocation, not a vector made and copied.
Branch* startChild(Branch* parent, Branch* child, bool startAtParentEnd)
{
    if (startAtParentEnd)
        appendSample(child, lastSampleOf(*parent));
    return child;
}

// A branch the reading has moved away from rarely grows again; giving back the room
// its sample vector kept for growth keeps a large import's peak memory near the model.
void trimSamples(Branch* branch)
{
    if (branch != nullptr && branch->m_samples.capacity() - branch->m_samples.size() > 4)
        branch->m_samples.shrink_to_fit();
}

// Splits a branch of n samples at index when 0 < index < n - 1: a new only child takes
// the former children and copies of samples index..n-1; the branch keeps 0..index.
// Spines on samples from index on go with their samples to the lower part, so that no
// spine names a sample its branch no longer holds; markers and the ending type stay.
Branch* splitBranch(Branch* branch, uint32_t index)
{
    const size_t count = branch->m_samples.size();
    if (index == 0 || count < 3 || size_t(index) >= count - 1)
        return nullptr;
    Branch* lower = insertOnlyChild(branch, BranchData());
    lower->m_samples.assign(branch->m_samples.begin() + index, branch->m_samples.end());
    branch->m_samples.resize(size_t(index) + 1);
    trimSamples(branch);
    std::vector<Spine>& spines = branch->m_spines;
    // A stable partition: spines still waiting for their sort at commit keep their order.
    auto kept = spines.begin();
    for (const Spine& spine : spines) {
        if (spine.sampleIndex >= index) {
            Spine moved = spine;
            moved.sampleIndex -= index;
            lower->m_spines.push_back(moved);
        } else {
            *kept++ = spine;
        }
    }
    spines.erase(kept, spines.end());
    auto bySample = [](const Spine& a, const Spine& b) { return a.sampleIndex < b.sampleIndex; };
    if (!std::is_sorted(lower->m_spines.begin(), lower->m_spines.end(), bySample))
        std::stable_sort(lower->m_spines.begin(), lower->m_spines.end(), bySample);
    return lower;
}

// A hash table from (branch, 32-bit key) to a value, with open addressing: one probe
// sequence in one array per lookup, and no allocation per entry. Entries are never
// removed one by one, only all at once.
template <typename Value>
class BranchKeyTable {
public:
    Value* find(const Branch* branch, uint32_t key)
    {
        if (m_slots.empty())
            return nullptr;
        for (size_t index = slotOf(branch, key);; index = (index + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[index];
            if (slot.branch == nullptr)
                return nullptr;
            if (slot.branch == branch && slot.key == key)
                return &slot.value;
        }
    }

    const Value* find(const Branch* branch, uint32_t key) const
    {
        return const_cast<BranchKeyTable*>(this)->find(branch, key);
    }

    // The value for (branch, key), made from the given one when missing.
    Value& insert(const Branch* branch, uint32_t key, const Value& value)
    {
        if ((m_nUsed + 1) * 2 > m_slots.size())
            grow();
        for (size_t index = slotOf(branch, key);; index = (index + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[index];
            if (slot.branch == nullptr) {
                slot.branch = branch;
                slot.key = key;
                slot.value = value;
                ++m_nUsed;
                return slot.value;
            }
            if (slot.branch == branch && slot.key == key)
                return slot.value;
        }
    }

    // Room for that many entries in all: a bulk fill then rebuilds the table at most once.
    void reserve(size_t count)
    {
        size_t size = m_slots.empty() ? 64 : m_slots.size();
        while (count * 2 > size)
            size *= 2;
        if (size != m_slots.size())
            rehash(size);
    }

    void clear()
    {
        Slots().swap(m_slots);
        m_nUsed = 0;
    }

private:
    struct Slot {
        const Branch* branch = nullptr;
        uint32_t key = 0;
        Value value{};
    };
    using Slots = std::vector<Slot, LargeArrayAllocator<Slot>>;

    size_t slotOf(const Branch* branch, uint32_t key) const
    {
        return size_t(branchAddressHash(branch, key)) & (m_slots.size() - 1);
    }

    void grow() { rehash(m_slots.empty() ? 64 : m_slots.size() * 2); }

    void rehash(size_t size)
    {
        Slots old;
        old.swap(m_slots);
        m_slots.resize(size);
        m_nUsed = 0;
        for (const Slot& slot : old)
            if (slot.branch)
                insert(slot.branch, slot.key, slot.value);
    }

    Slots m_slots;
    size_t m_nUsed = 0;
};

// Ordered (start, record) pairs kept in sorted blocks: a search touches a small array
// of block heads and one block, where a node-based tree would chase a pointer per level.
class RangeList {
public:
    struct Entry {
        uint32_t start;
        uint32_t record;
    };
    // Valid until the list changes.
    struct Position {
        size_t block = 0;
        size_t offset = 0;
    };

    static bool less(const Entry& a, const Entry& b)
    {
        return a.start != b.start ? a.start < b.start : a.record < b.record;
    }

    const Entry& at(Position position) const { return m_blocks[position.block][position.offset]; }

    // An upper bound of the range ends of a block's entries: a scan for a number skips
    // every block whose bound does not pass it. Never lowered, so it stays an upper bound.
    uint32_t bound(size_t block) const { return m_bounds[block]; }
    void raiseBound(size_t block, uint32_t end) { m_bounds[block] = std::max(m_bounds[block], end); }
    void setBound(size_t block, uint32_t end) { m_bounds[block] = end; }

    // The last entry not after the value; false when every entry is after it.
    bool lastNotAfter(const Entry& value, Position& position) const
    {
        auto head = std::upper_bound(m_heads.begin(), m_heads.end(), value, less);
        if (head == m_heads.begin())
            return false;
        position.block = size_t(head - m_heads.begin()) - 1;
        const std::vector<Entry>& entries = m_blocks[position.block];
        auto entry = std::upper_bound(entries.begin(), entries.end(), value, less);
        position.offset = size_t(entry - entries.begin()) - 1;
        return true;
    }

    bool find(const Entry& value, Position& position) const
    {
        if (!lastNotAfter(value, position))
            return false;
        const Entry& entry = at(position);
        return entry.start == value.start && entry.record == value.record;
    }

    size_t blockLength(size_t block) const { return m_blocks[block].size(); }

    bool previous(Position& position) const
    {
        if (position.offset > 0) {
            --position.offset;
            return true;
        }
        if (position.block == 0)
            return false;
        --position.block;
        position.offset = m_blocks[position.block].size() - 1;
        return true;
    }

    bool next(Position& position) const
    {
        if (position.offset + 1 < m_blocks[position.block].size()) {
            ++position.offset;
            return true;
        }
        if (position.block + 1 >= m_blocks.size())
            return false;
        ++position.block;
        position.offset = 0;
        return true;
    }

    // Sets splitBlock to the block that was split in two (it and the next one hold
    // the copied bound until the caller sets exact ones), or to SIZE_MAX.
    Position insert(const Entry& value, uint32_t end, size_t& splitBlock)
    {
        splitBlock = SIZE_MAX;
        if (m_blocks.empty()) {
            m_blocks.emplace_back(1, value);
            m_heads.push_back(value);
            m_bounds.push_back(end);
            return Position{0, 0};
        }
        auto head = std::upper_bound(m_heads.begin(), m_heads.end(), value, less);
        size_t block = head == m_heads.begin() ? 0 : size_t(head - m_heads.begin()) - 1;
        std::vector<Entry>& entries = m_blocks[block];
        size_t offset = size_t(std::upper_bound(entries.begin(), entries.end(), value, less) - entries.begin());
        entries.insert(entries.begin() + std::ptrdiff_t(offset), value);
        if (offset == 0)
            m_heads[block] = value;
        raiseBound(block, end);
        if (entries.size() > 2 * blockSize) {
            std::vector<Entry> upper(entries.begin() + blockSize, entries.end());
            entries.resize(blockSize);
            m_heads.insert(m_heads.begin() + std::ptrdiff_t(block) + 1, upper.front());
            m_bounds.insert(m_bounds.begin() + std::ptrdiff_t(block) + 1, m_bounds[block]);
            splitBlock = block;
            m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(block) + 1, std::move(upper));
            if (offset >= blockSize)
                return Position{block + 1, offset - blockSize};
        }
        return Position{block, offset};
    }

    void erase(Position position)
    {
        std::vector<Entry>& entries = m_blocks[position.block];
        entries.erase(entries.begin() + std::ptrdiff_t(position.offset));
        if (entries.empty()) {
            m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(position.block));
            m_heads.erase(m_heads.begin() + std::ptrdiff_t(position.block));
            m_bounds.erase(m_bounds.begin() + std::ptrdiff_t(position.block));
        } else if (position.offset == 0) {
            m_heads[position.block] = entries.front();
        }
    }

private:
    static constexpr size_t blockSize = 128;
    std::vector<std::vector<Entry>> m_blocks;
    std::vector<Entry> m_heads;
    std::vector<uint32_t> m_bounds;
};

} // namespace

// The builder's lookup structures: the branch-id table's indexes and the last child
// of every parent that got one through the builder.
//
// Ids: (key, branch) is hashed, lazily: a record set on a branch the builder has just
// made (which cannot have a record yet) is only appended, and the hash takes in the
// records it lacks at the first lookup by branch. A file of many small trees, whose
// every branch is new when it gets its id, then never fills it. Value lookups and sample-number lookups get, per key,
// an index made at the first such lookup with that key and kept up to date after it,
// so a reader pays only for the lookups it uses. For sample numbers the index holds
// the records' non-empty ranges ordered by start, with a count of neighbouring ranges
// that overlap. While none overlap (what a well-formed file gives) at most one range
// holds a number, found by one ordered search; otherwise a scan over the starts that
// can still reach the number keeps the first record in table order. Range ends
// depend on the branches' sample counts, so the builder and its handles report every
// change of a count.
class BuilderIndex {
public:
    static constexpr uint32_t noRecord = UINT32_MAX;
    using Entry = RangeList::Entry;
    using Position = RangeList::Position;

    struct RangeIndex {
        RangeList ranges;
        uint64_t overlaps = 0;
        // Never shrinks: an upper bound of every range's length.
        uint32_t longest = 0;
        // The branch whose count changed last (a reader adds sample after sample to
        // one branch): its record and the start of the next range, valid while the
        // index keeps its version.
        const Branch* hookBranch = nullptr;
        uint32_t hookRecord = noRecord;
        bool hookHasNext = false;
        uint32_t hookNextStart = 0;
        size_t hookBlock = 0;
        uint64_t hookVersion = UINT64_MAX;
    };

    struct RangeSlot {
        uint32_t count = 0;
        bool inRanges = false;
    };

    // Records with one (key, value), in table order; most have only one.
    struct ValueList {
        uint32_t first = noRecord;
        std::vector<uint32_t> rest;

        void add(uint32_t record)
        {
            if (first == noRecord) {
                first = record;
            } else if (record < first) {
                rest.insert(rest.begin(), first);
                first = record;
            } else if (rest.empty() || rest.back() < record) {
                rest.push_back(record);
            } else {
                rest.insert(std::lower_bound(rest.begin(), rest.end(), record), record);
            }
        }

        // True when no record is left.
        bool remove(uint32_t record)
        {
            if (record == first) {
                if (rest.empty()) {
                    first = noRecord;
                    return true;
                }
                first = rest.front();
                rest.erase(rest.begin());
                return false;
            }
            auto position = std::lower_bound(rest.begin(), rest.end(), record);
            if (position != rest.end() && *position == record)
                rest.erase(position);
            return false;
        }
    };

    BranchIdTable& records;
    // Holds the records before recordsByBranch; a lookup by branch first adds the rest.
    mutable BranchKeyTable<uint32_t> byBranch;
    mutable uint32_t recordsByBranch = 0;
    // The branch the builder made last, while it has no record.
    const Branch* newBranch = nullptr;
    std::unordered_map<uint32_t, bool> valueIndexedKeys;
    std::unordered_map<uint64_t, ValueList, Uint64Hash> byValue;
    std::unordered_map<uint32_t, RangeIndex> rangesByKey;
    // One per record while rangesByKey holds an index; empty before the first.
    std::vector<RangeSlot, LargeArrayAllocator<RangeSlot>> slots;
    // Changes whenever records or range positions change.
    uint64_t version = 0;
    BranchKeyTable<Branch*> lastChildOf;
    // Branches whose spines came out of order in bulk: sorted once, at commit.
    BranchKeyTable<bool> spinesToSort;
    std::vector<Branch*> branchesToSort;

    explicit BuilderIndex(BranchIdTable& table) : records(table) {}

    void clearIds()
    {
        ++version;
        records.clear();
        byBranch.clear();
        recordsByBranch = 0;
        valueIndexedKeys.clear();
        byValue.clear();
        rangesByKey.clear();
        slots.clear();
    }

    void clearAll()
    {
        clearIds();
        newBranch = nullptr;
        lastChildOf.clear();
        spinesToSort.clear();
        branchesToSort.clear();
    }

    // --- spines

    void addSpine(Branch* branch, const Spine& spine)
    {
        std::vector<Spine>& spines = branch->m_spines;
        if (spines.empty() || spines.back().sampleIndex <= spine.sampleIndex) {
            spines.push_back(spine);
        } else if (spines.size() < 256 && !spinesToSort.find(branch, 0)) {
            insertSpineInOrder(spines, spine);
        } else {
            // Inserting into a long vector one by one would be quadratic for a file
            // that lists many spines backwards; a stable sort gives the same order.
            spines.push_back(spine);
            bool& pending = spinesToSort.insert(branch, 0, false);
            if (!pending) {
                pending = true;
                branchesToSort.push_back(branch);
            }
        }
    }

    void sortPendingSpines()
    {
        for (Branch* branch : branchesToSort)
            std::stable_sort(branch->m_spines.begin(), branch->m_spines.end(),
                             [](const Spine& a, const Spine& b) { return a.sampleIndex < b.sampleIndex; });
        branchesToSort.clear();
        spinesToSort.clear();
    }

    // --- last children

    Branch* lastChild(const Branch* parent) const
    {
        Branch* const* found = lastChildOf.find(parent, 0);
        if (found) {
            Branch* child = *found;
            // Still the last child unless a split moved it or a sibling was added
            // through another road.
            if (child->m_pParent == parent && child->m_pNextSibling == nullptr)
                return child;
        }
        return parent->lastChild();
    }

    void rememberLastChild(const Branch* parent, Branch* child) { lastChildOf.insert(parent, 0, child) = child; }

    // --- ids

    void noteNewBranch(const Branch* branch) { newBranch = branch; }

    int32_t find(const Branch* branch, NameHash key) const
    {
        indexRecordsByBranch();
        const uint32_t* found = byBranch.find(branch, key.m_nValue);
        return found ? int32_t(*found) : -1;
    }

    void set(Branch* branch, NameHash key, int32_t value)
    {
        const bool valueIndexed = valueIndexedKeys.count(key.m_nValue) != 0;
        if (branch == newBranch) {
            newBranch = nullptr;
            append(branch, key, value, valueIndexed);
            return;
        }
        indexRecordsByBranch();
        uint32_t& existing = byBranch.insert(branch, key.m_nValue, noRecord);
        if (existing != noRecord) {
            uint32_t record = existing;
            int32_t oldValue = records[record].value;
            if (oldValue == value)
                return;
            RangeIndex* rangeIndex = rangesFor(key);
            if (rangeIndex)
                eraseRange(*rangeIndex, record);
            if (valueIndexed) {
                removeFromValueList(pairKey(key.m_nValue, uint32_t(oldValue)), record);
                byValue[pairKey(key.m_nValue, uint32_t(value))].add(record);
            }
            records[record].value = value;
            if (rangeIndex)
                insertRange(*rangeIndex, record);
            return;
        }
        existing = uint32_t(records.size());
        append(branch, key, value, valueIndexed);
        recordsByBranch = uint32_t(records.size());
    }

    Branch* findById(NameHash key, int32_t value)
    {
        if (valueIndexedKeys.emplace(key.m_nValue, true).second) {
            for (uint32_t record = 0; record < records.size(); ++record)
                if (records[record].key == key)
                    byValue[pairKey(key.m_nValue, uint32_t(records[record].value))].add(record);
        }
        auto found = byValue.find(pairKey(key.m_nValue, uint32_t(value)));
        if (found == byValue.end() || found->second.first == noRecord)
            return nullptr;
        return records[found->second.first].branch;
    }

    // The record, or noRecord.
    uint32_t findBySampleNumber(NameHash key, uint32_t number)
    {
        RangeIndex& index = rangesForLookup(key);
        Position position;
        if (!index.ranges.lastNotAfter(Entry{number, UINT32_MAX}, position))
            return noRecord;
        if (index.overlaps == 0) {
            const Entry& entry = index.ranges.at(position);
            if (!countIsCurrent(entry.record))
                return rebuildAndScan(key, number);
            return number < rangeEnd(entry.start, slots[entry.record].count) ? entry.record : noRecord;
        }
        // Overlapping ranges: every range that starts within the longest length below
        // the number may hold it, and only in blocks whose bound passes the number; the
        // first record in table order wins.
        uint32_t best = noRecord;
        for (size_t block = position.block + 1; block-- > 0;) {
            Position at{block, position.block == block ? position.offset : index.ranges.blockLength(block) - 1};
            if (number - index.ranges.at(at).start >= index.longest)
                break;
            if (index.ranges.bound(block) <= number)
                continue;
            // Bounds are only ever raised; a whole block scanned in vain gets its exact one.
            bool found = false;
            bool whole = at.offset + 1 == index.ranges.blockLength(block);
            for (size_t offset = at.offset + 1; offset-- > 0;) {
                const Entry& entry = index.ranges.at(Position{block, offset});
                if (number - entry.start >= index.longest) {
                    whole = false;
                    break;
                }
                if (number < rangeEnd(entry.start, slots[entry.record].count)) {
                    found = true;
                    best = std::min(best, entry.record);
                }
            }
            if (whole && !found)
                tightenBound(index, block);
        }
        if (best != noRecord && !countIsCurrent(best))
            return rebuildAndScan(key, number);
        return best;
    }

    // Called for every sample added: nothing to do until a sample-number index exists.
    void noteCountChanged(const Branch* branch)
    {
        if (!rangesByKey.empty())
            followCount(branch);
    }

private:
    void followCount(const Branch* branch)
    {
        for (auto& item : rangesByKey) {
            RangeIndex& index = item.second;
            if (index.hookBranch != branch || index.hookVersion != version) {
                indexRecordsByBranch();
                const uint32_t* found = byBranch.find(branch, item.first);
                index.hookBranch = branch;
                index.hookRecord = found ? *found : noRecord;
                index.hookVersion = version;
                index.hookHasNext = false;
                if (index.hookRecord != noRecord && slots[index.hookRecord].inRanges)
                    locate(index, index.hookRecord, index.hookBlock, index.hookHasNext, index.hookNextStart);
            }
            if (index.hookRecord != noRecord)
                updateCount(index, index.hookRecord, uint32_t(branch->m_samples.size()));
        }
    }

    void append(Branch* branch, NameHash key, int32_t value, bool valueIndexed)
    {
        ++version;
        const uint32_t record = uint32_t(records.size());
        records.push_back(BranchId{branch, key, value});
        if (!rangesByKey.empty())
            slots.emplace_back();
        if (valueIndexed)
            byValue[pairKey(key.m_nValue, uint32_t(value))].add(record);
        if (RangeIndex* rangeIndex = rangesFor(key)) {
            slots[record].count = uint32_t(branch->m_samples.size());
            insertRange(*rangeIndex, record);
        }
    }

    // Every record appended since the last lookup by branch enters the hash, in one
    // pass; each is the only one of its (branch, key).
    void indexRecordsByBranch() const
    {
        if (recordsByBranch == records.size())
            return;
        byBranch.reserve(records.size());
        for (uint32_t record = recordsByBranch; record < records.size(); ++record)
            byBranch.insert(records[record].branch, records[record].key.m_nValue, record);
        recordsByBranch = uint32_t(records.size());
    }

    Entry entryOf(uint32_t record) const { return Entry{uint32_t(records[record].value), record}; }

    RangeIndex* rangesFor(NameHash key)
    {
        auto found = rangesByKey.find(key.m_nValue);
        return found == rangesByKey.end() ? nullptr : &found->second;
    }

    RangeIndex& rangesForLookup(NameHash key)
    {
        auto found = rangesByKey.find(key.m_nValue);
        if (found != rangesByKey.end())
            return found->second;
        RangeIndex& index = rangesByKey[key.m_nValue];
        slots.resize(records.size());
        for (uint32_t record = 0; record < records.size(); ++record) {
            if (records[record].key != key)
                continue;
            slots[record].count = uint32_t(records[record].branch->m_samples.size());
            insertRange(index, record);
        }
        return index;
    }

    bool countIsCurrent(uint32_t record) const
    {
        return slots[record].count == uint32_t(records[record].branch->m_samples.size());
    }

    // A count changed without being reported (a branch edited directly): start the
    // key's index again from the branches and answer by the plain table scan.
    uint32_t rebuildAndScan(NameHash key, uint32_t number)
    {
        ++version;
        rangesByKey.erase(key.m_nValue);
        for (uint32_t record = 0; record < records.size(); ++record)
            if (records[record].key == key)
                slots[record].inRanges = false;
        rangesForLookup(key);
        for (uint32_t record = 0; record < records.size(); ++record) {
            const BranchId& id = records[record];
            if (id.key != key)
                continue;
            uint32_t start = uint32_t(id.value);
            if (start <= number && number < rangeEnd(start, uint32_t(id.branch->m_samples.size())))
                return record;
        }
        return noRecord;
    }

    void removeFromValueList(uint64_t valueKey, uint32_t record)
    {
        auto found = byValue.find(valueKey);
        if (found != byValue.end() && found->second.remove(record))
            byValue.erase(found);
    }

    // 1 when the range of the first entry reaches the start of the second.
    uint64_t overlapBetween(const Entry& first, const Entry& second) const
    {
        return rangeEnd(first.start, slots[first.record].count) > second.start ? 1 : 0;
    }

    void tightenBound(RangeIndex& index, size_t block) const
    {
        uint32_t bound = 0;
        for (size_t offset = 0; offset < index.ranges.blockLength(block); ++offset) {
            const Entry& entry = index.ranges.at(Position{block, offset});
            bound = std::max(bound, rangeEnd(entry.start, slots[entry.record].count));
        }
        index.ranges.setBound(block, bound);
    }

    // The block of a record's range and the start of the next range.
    void locate(const RangeIndex& index, uint32_t record, size_t& block, bool& hasNext, uint32_t& nextStart) const
    {
        Position position;
        block = 0;
        hasNext = false;
        nextStart = 0;
        if (!index.ranges.find(entryOf(record), position))
            return;
        block = position.block;
        if (index.ranges.next(position)) {
            hasNext = true;
            nextStart = index.ranges.at(position).start;
        }
    }

    void insertRange(RangeIndex& index, uint32_t record)
    {
        RangeSlot& slot = slots[record];
        const Entry entry = entryOf(record);
        if (!rangeHoldsAny(entry.start, slot.count)) {
            slot.inRanges = false;
            return;
        }
        ++version;
        size_t splitBlock;
        Position position = index.ranges.insert(entry, rangeEnd(entry.start, slot.count), splitBlock);
        if (splitBlock != SIZE_MAX) {
            tightenBound(index, splitBlock);
            tightenBound(index, splitBlock + 1);
        }
        slot.inRanges = true;
        Position previous = position, next = position;
        bool hasPrevious = index.ranges.previous(previous);
        bool hasNext = index.ranges.next(next);
        if (hasPrevious && hasNext)
            index.overlaps -= overlapBetween(index.ranges.at(previous), index.ranges.at(next));
        if (hasPrevious)
            index.overlaps += overlapBetween(index.ranges.at(previous), entry);
        if (hasNext)
            index.overlaps += overlapBetween(entry, index.ranges.at(next));
        index.longest = std::max(index.longest, rangeEnd(entry.start, slot.count) - entry.start);
    }

    void eraseRange(RangeIndex& index, uint32_t record)
    {
        RangeSlot& slot = slots[record];
        if (!slot.inRanges)
            return;
        ++version;
        const Entry entry = entryOf(record);
        Position position;
        if (!index.ranges.find(entry, position))
            return;
        Position previous = position, next = position;
        bool hasPrevious = index.ranges.previous(previous);
        bool hasNext = index.ranges.next(next);
        if (hasPrevious)
            index.overlaps -= overlapBetween(index.ranges.at(previous), entry);
        if (hasNext)
            index.overlaps -= overlapBetween(entry, index.ranges.at(next));
        if (hasPrevious && hasNext)
            index.overlaps += overlapBetween(index.ranges.at(previous), index.ranges.at(next));
        index.ranges.erase(position);
        slot.inRanges = false;
    }

    void updateCount(RangeIndex& index, uint32_t record, uint32_t count)
    {
        RangeSlot& slot = slots[record];
        if (slot.count == count)
            return;
        uint32_t start = uint32_t(records[record].value);
        if (slot.inRanges && rangeHoldsAny(start, count)) {
            // The start stays, so only the overlap with the next range can change.
            bool hasNext;
            uint32_t nextStart;
            size_t block;
            if (index.hookRecord == record && index.hookVersion == version) {
                hasNext = index.hookHasNext;
                nextStart = index.hookNextStart;
                block = index.hookBlock;
            } else {
                locate(index, record, block, hasNext, nextStart);
            }
            index.ranges.raiseBound(block, rangeEnd(start, count));
            if (hasNext) {
                index.overlaps -= rangeEnd(start, slot.count) > nextStart ? 1 : 0;
                index.overlaps += rangeEnd(start, count) > nextStart ? 1 : 0;
            }
            slot.count = count;
            index.longest = std::max(index.longest, rangeEnd(start, count) - start);
            return;
        }
        eraseRange(index, record);
        slot.count = count;
        insertRange(index, record);
    }
};

StringView errorText(uint32_t code)
{
    switch (code) {
    case NoError:
        return "No Error";
    case NonExistentSoma:
        return "Non-existent Soma";
    case NonExistentBranch:
        return "Non-existent Branch";
    case NonExistentDendrite:
        return "Non-existent Dendrite";
    case NonExistentAxon:
        return "Non-existent Axon";
    case PointTypeHasOneSample:
        return "Point type has one sample";
    case OutOfMemory:
        return "Out of Memory";
    default:
        return "Unknown Error";
    }
}

// ---------------------------------------------------------------- BranchHandle

uint32_t BranchHandle::sampleCount() const
{
    return m_pBranch ? uint32_t(m_pBranch->m_samples.size()) : 0u;
}

Sample BranchHandle::sample(uint32_t index) const
{
    if (!m_pBranch || index >= m_pBranch->m_samples.size())
        return Sample();
    return m_pBranch->m_samples[index];
}

Sample BranchHandle::lastSample() const
{
    return m_pBranch ? lastSampleOf(*m_pBranch) : Sample();
}

BranchHandle BranchHandle::firstChild() const
{
    return BranchHandle(m_pBranch ? m_pBranch->m_pFirstChild : nullptr, m_pBuilder);
}

BranchHandle BranchHandle::nextSibling() const
{
    return BranchHandle(m_pBranch ? m_pBranch->m_pNextSibling : nullptr, m_pBuilder);
}

BranchHandle BranchHandle::parent() const
{
    return BranchHandle(m_pBranch ? m_pBranch->m_pParent : nullptr, m_pBuilder);
}

void BranchHandle::addSample(float x, float y, float z, float diameter)
{
    addSample(Sample{x, y, z, diameter});
}

void BranchHandle::addSample(const Sample& sample)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return;
    }
    appendSample(m_pBranch,
                 m_pBuilder ? m_pBuilder->finite(sample, MorphologyBuilder::previousSampleOf(m_pBranch)) : sample);
    if (m_pBuilder)
        m_pBuilder->noteSampleCountChanged(m_pBranch);
}

void BranchHandle::addSpine(const Spine& spine)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return;
    }
    if (m_pBuilder)
        m_pBuilder->addSpineTo(m_pBranch, m_pBuilder->finite(spine, spineBaseOf(m_pBranch, spine)));
    else
        insertSpineInOrder(m_pBranch->m_spines, spine);
}

void BranchHandle::addMarker(StringView name, const Marker& marker)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return;
    }
    m_pBranch->m_markers[String(name)].push_back(
        m_pBuilder ? m_pBuilder->finite(marker, MorphologyBuilder::previousSampleOf(m_pBranch)) : marker);
}

BranchHandle BranchHandle::addChild(bool startAtParentEnd)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return BranchHandle(nullptr, m_pBuilder);
    }
    if (m_pBuilder)
        return BranchHandle(m_pBuilder->appendChild(m_pBranch, startAtParentEnd), m_pBuilder);
    BranchData data = startData(m_pBranch, startAtParentEnd);
    Branch* last = m_pBranch->lastChild();
    return BranchHandle(last ? insertNextSibling(last, data) : insertFirstChild(m_pBranch, data), nullptr);
}

BranchHandle BranchHandle::addFirstChild(bool startAtParentEnd)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return BranchHandle(nullptr, m_pBuilder);
    }
    Branch* child = startChild(m_pBranch, insertFirstChild(m_pBranch, BranchData()), startAtParentEnd);
    if (m_pBuilder)
        m_pBuilder->noteNewBranch(child);
    return BranchHandle(child, m_pBuilder);
}

void BranchHandle::setEnding(int32_t type)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return;
    }
    m_pBranch->m_nEndingType = type;
}

BranchHandle BranchHandle::split(uint32_t index)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return BranchHandle(nullptr, m_pBuilder);
    }
    Branch* lower = splitBranch(m_pBranch, index);
    if (lower && m_pBuilder) {
        m_pBuilder->noteNewBranch(lower);
        m_pBuilder->noteSampleCountChanged(m_pBranch);
    }
    return BranchHandle(lower, m_pBuilder);
}

// ---------------------------------------------------------------- SomaHandle

uint32_t SomaHandle::sampleCount() const
{
    return isValid() ? uint32_t(m_position->m_samples.size()) : 0u;
}

Sample SomaHandle::lastSample() const
{
    return isValid() ? lastSampleOf(*m_position) : Sample();
}

void SomaHandle::addSample(float x, float y, float z, float diameter)
{
    addSample(Sample{x, y, z, diameter});
}

void SomaHandle::addSample(const Sample& sample)
{
    if (!isValid()) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentSoma);
        return;
    }
    m_position->m_samples.push_back(m_pBuilder ? m_pBuilder->finite(sample, lastSampleIn(*m_position)) : sample);
}

void SomaHandle::addMarker(StringView name, const Marker& marker)
{
    if (!isValid()) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentSoma);
        return;
    }
    m_position->m_markers[String(name)].push_back(m_pBuilder ? m_pBuilder->finite(marker, lastSampleIn(*m_position))
                                                             : marker);
}

// ---------------------------------------------------------------- TreeHandle

BranchHandle TreeHandle::root() const
{
    return BranchHandle(isValid() ? m_position->m_pRoot : nullptr, m_pBuilder);
}

// ---------------------------------------------------------------- MorphologyBuilder

MorphologyBuilder::MorphologyBuilder(MorphologyData& target)
    : m_pTarget(&target), m_data(target), m_pIndex(new BuilderIndex(m_branchIds))
{
    placeCursors();
}

MorphologyBuilder::~MorphologyBuilder() = default;

void MorphologyBuilder::placeCursors()
{
    m_currentSoma = m_data.m_somas.begin();
    m_currentAxon = m_data.m_axons.begin();
    m_currentDendrite = m_data.m_dendrites.begin();
}

const Sample* MorphologyBuilder::previousSampleOf(const Branch* branch)
{
    if (!branch->m_samples.empty())
        return &branch->m_samples.back();
    return branch->m_pParent != nullptr ? lastSampleIn(*branch->m_pParent) : nullptr;
}

void MorphologyBuilder::addSpineTo(Branch* branch, const Spine& spine)
{
    m_pIndex->addSpine(branch, spine);
}

void MorphologyBuilder::commit()
{
    // Committing twice must not replace what the first commit wrote with nothing.
    if (m_bCommitted && m_data.m_somas.empty() && m_data.m_dendrites.empty() && m_data.m_axons.empty())
        return;
    m_bCommitted = true;
    if (m_nValuesWithNothingBefore > 0)
        resolveValuesWithNothingBefore();
    reportNonFiniteValues();
    m_numberRemarks.report();
    m_pIndex->sortPendingSpines();
    // Moving keeps every branch where it is: nothing is copied twice.
    *m_pTarget = std::move(m_data);
    m_data = MorphologyData();
    m_data.m_sName = m_pTarget->m_sName;
    m_data.m_global = m_pTarget->m_global;
    m_pCurrentBranch = nullptr;
    placeCursors();
    m_pIndex->clearAll();
}

// Values with nothing before them: a soma's take the next finite value of the soma,
// else the first of the trees; a tree's first sample takes the next finite value of its
// kind in the tree, so that it adds no length, a position the tree holds no number of the
// first soma's (never the soma's diameter, which says nothing of a neurite's), and a
// diameter it holds none of the first of the other trees. Copies made of such a value
// before it was known (a child's start, a
// following sample that took it) then take the known value from the point before them.
// Only a value whose kind the model holds nowhere as a number becomes 0.
void MorphologyBuilder::resolveValuesWithNothingBefore()
{
    std::vector<Branch*> roots;
    for (TreeList* trees : {&m_data.m_dendrites, &m_data.m_axons}) {
        for (Tree& tree : *trees) {
            if (tree.m_pRoot)
                roots.push_back(tree.m_pRoot);
        }
    }
    // The first finite value of each kind in the trees, looked for once: every soma may
    // need it.
    bool treeValueSought[sampleValueCount] = {};
    bool treeValueFound[sampleValueCount] = {};
    float treeValue[sampleValueCount] = {};
    auto firstFiniteInTrees = [&](int32_t kind, float& value) {
        if (!treeValueSought[kind]) {
            treeValueSought[kind] = true;
            for (const Branch* root : roots) {
                if (firstFiniteInTree(root, kind, treeValue[kind])) {
                    treeValueFound[kind] = true;
                    break;
                }
            }
        }
        if (treeValueFound[kind])
            value = treeValue[kind];
        return treeValueFound[kind];
    };

    // The first soma's centre: a tree takes it for a position the tree holds no number
    // of, and global markers and spines for a value with nothing before them.
    bool somaFound = false;
    Sample firstSomaCentre;
    for (Soma& soma : m_data.m_somas) {
        if (soma.m_samples.empty())
            continue;
        for (int32_t kind = 0; kind < sampleValueCount; ++kind) {
            float fill = 0.0f;
            bool found = false;
            for (const Sample& sample : soma.m_samples) {
                if (std::isfinite(valueOf(sample, kind))) {
                    fill = valueOf(sample, kind);
                    found = true;
                    break;
                }
            }
            if (!found && !firstFiniteInTrees(kind, fill)) {
                fill = 0.0f;
                ++m_nValuesSetToZero;
            }
            for (Sample& sample : soma.m_samples) {
                float& value = valueOf(sample, kind);
                if (std::isfinite(value))
                    fill = value;
                else
                    value = fill;
            }
        }
        fillMarkersAndSpines(soma, soma.m_samples.front());
        if (!somaFound) {
            // Summed in double: samples near the largest float would overflow a float sum,
            // and their mean fits a float.
            double sum[positionValueCount] = {};
            for (const Sample& sample : soma.m_samples) {
                for (int32_t kind = 0; kind < positionValueCount; ++kind)
                    sum[kind] += double(valueOf(sample, kind));
            }
            const double count = double(soma.m_samples.size());
            firstSomaCentre = Sample{float(sum[0] / count), float(sum[1] / count), float(sum[2] / count), 0.0f};
            somaFound = true;
        }
    }

    for (Branch* root : roots) {
        if (!root->m_samples.empty() && !allFinite(root->m_samples.front())) {
            // The first sample stands where the tree's next number of each kind puts it, so
            // it adds no length: the tree starts where the file first says it is.
            Sample& first = root->m_samples.front();
            for (int32_t kind = 0; kind < sampleValueCount; ++kind) {
                float& value = valueOf(first, kind);
                if (std::isfinite(value) || firstFiniteInTree(root, kind, value))
                    continue;
                if (somaFound && kind < positionValueCount) {
                    value = valueOf(firstSomaCentre, kind);
                } else if (!firstFiniteInTrees(kind, value)) {
                    // A tree with no such value of its own (a diameter of one line) takes
                    // the first of the other trees: 0 only where no tree holds one.
                    value = 0.0f;
                    ++m_nValuesSetToZero;
                }
            }
        }
        forEachBranch(root, [](Branch& branch) {
            const Sample* before = branch.m_pParent ? lastSampleIn(*branch.m_pParent) : nullptr;
            for (Sample& sample : branch.m_samples) {
                if (!allFinite(sample))
                    fillFrom(sample, before ? *before : Sample());
                before = &sample;
            }
            if (!branch.m_samples.empty())
                fillMarkersAndSpines(branch, branch.m_samples.front());
            else if (branch.m_pParent && !branch.m_pParent->m_samples.empty())
                fillMarkersAndSpines(branch, branch.m_pParent->m_samples.back());
            else
                fillMarkersAndSpines(branch, Sample());
        });
    }

    Sample globalBase;
    if (somaFound)
        globalBase = firstSomaCentre;
    else if (!roots.empty() && !roots.front()->m_samples.empty())
        globalBase = roots.front()->m_samples.front();
    fillMarkersAndSpines(m_data.m_global, globalBase);
}

void MorphologyBuilder::reportNonFiniteValues()
{
    if (m_nNonFiniteValues == 0 && m_nValuesWithNothingBefore == 0)
        return;
    // One warning: the plain form when every value had a sample before it, with a part
    // for each other thing that happened.
    const uint32_t setToZero = std::min(m_nValuesSetToZero, m_nValuesWithNothingBefore);
    const uint32_t fromSomaOrNext = m_nValuesWithNothingBefore - setToZero;
    String text("Values that are not finite numbers (NaN or infinity) ");
    bool partWritten = false;
    auto addPart = [&](const char* part, uint32_t count) {
        if (count == 0)
            return;
        if (partWritten)
            text.append("; those ");
        text.append(part);
        text.append(unsignedToString(count, 0));
        partWritten = true;
    };
    addPart("took the value of the sample before them: ", m_nNonFiniteValues);
    addPart("with no sample before them took the position of the soma or the value of the next sample: ",
            fromSomaOrNext);
    addPart("with no number of their kind in the file became 0: ", setToZero);
    text.appendChar('.');
    importWarning(text);
    m_nNonFiniteValues = 0;
    m_nValuesWithNothingBefore = 0;
    m_nValuesSetToZero = 0;
}

void MorphologyBuilder::reset()
{
    m_data.clear();
    m_pCurrentBranch = nullptr;
    placeCursors();
    m_pIndex->clearAll();
    m_nError = NoError;
    m_nNonFiniteValues = 0;
    m_nValuesWithNothingBefore = 0;
    m_nValuesSetToZero = 0;
}

bool MorphologyBuilder::reportFailure() const
{
    if (!failed())
        return false;
    importFailure(String(StringConcat2{"Morphology Builder failure: ", getErrorText()}));
    return true;
}

String MorphologyBuilder::getErrorText() const
{
    return String(errorText(m_nError));
}

void MorphologyBuilder::setError(MorphologyBuilderError error)
{
    // The first error is the one worth reporting; later ones follow from it.
    if (m_nError == NoError)
        m_nError = error;
}

void MorphologyBuilder::noteSampleCountChanged(Branch* branch)
{
    m_pIndex->noteCountChanged(branch);
}

void MorphologyBuilder::noteNewBranch(Branch* branch)
{
    m_pIndex->noteNewBranch(branch);
}

Branch* MorphologyBuilder::appendChild(Branch* parent, bool startAtParentEnd)
{
    Branch* last = m_pIndex->lastChild(parent);
    Branch* child = startChild(parent, last ? insertNextSibling(last, BranchData()) : insertFirstChild(parent, BranchData()),
                               startAtParentEnd);
    m_pIndex->rememberLastChild(parent, child);
    m_pIndex->noteNewBranch(child);
    return child;
}

bool MorphologyBuilder::needCurrentBranch()
{
    if (m_pCurrentBranch)
        return true;
    setError(NonExistentBranch);
    return false;
}

// Somas

SomaHandle MorphologyBuilder::addPointSoma(float x, float y, float z, float diameter)
{
    m_currentSoma = m_data.appendSoma();
    m_currentSoma->m_nType = SomaPoints;
    m_currentSoma->m_samples.push_back(finite(Sample{x, y, z, diameter}, nullptr));
    return getCurrentSoma();
}

SomaHandle MorphologyBuilder::addCylinderSoma()
{
    m_currentSoma = m_data.appendSoma();
    m_currentSoma->m_nType = SomaCylinder;
    return getCurrentSoma();
}

SomaHandle MorphologyBuilder::addClosedContourSoma()
{
    m_currentSoma = m_data.appendSoma();
    m_currentSoma->m_nType = SomaClosedContour;
    return getCurrentSoma();
}

SomaHandle MorphologyBuilder::addOpenContourSoma()
{
    m_currentSoma = m_data.appendSoma();
    m_currentSoma->m_nType = SomaOpenContour;
    return getCurrentSoma();
}

void MorphologyBuilder::addSomaSample(float x, float y, float z, float diameter)
{
    getCurrentSoma().addSample(x, y, z, diameter);
}

void MorphologyBuilder::addSomaMarker(StringView name, float x, float y, float z, float diameter, int32_t type)
{
    getCurrentSoma().addMarker(name, Marker{x, y, z, diameter, type});
}

SomaHandle MorphologyBuilder::getCurrentSoma()
{
    return SomaHandle(m_currentSoma, &m_data.m_somas, this);
}

uint32_t MorphologyBuilder::somaCount() const
{
    return uint32_t(m_data.m_somas.size());
}

// Trees

TreeHandle MorphologyBuilder::addDendrite()
{
    trimSamples(m_pCurrentBranch);
    m_currentDendrite = m_data.addDendrite();
    m_pCurrentBranch = m_currentDendrite->setRoot(BranchData());
    m_pIndex->noteNewBranch(m_pCurrentBranch);
    return getCurrentDendrite();
}

TreeHandle MorphologyBuilder::addAxon()
{
    trimSamples(m_pCurrentBranch);
    m_currentAxon = m_data.addAxon();
    m_pCurrentBranch = m_currentAxon->setRoot(BranchData());
    m_pIndex->noteNewBranch(m_pCurrentBranch);
    return getCurrentAxon();
}

TreeHandle MorphologyBuilder::addDendriteWithSample(float x, float y, float z, float diameter)
{
    TreeHandle tree = addDendrite();
    appendSample(m_pCurrentBranch, finite(Sample{x, y, z, diameter}, nullptr));
    return tree;
}

TreeHandle MorphologyBuilder::addAxonWithSample(float x, float y, float z, float diameter)
{
    TreeHandle tree = addAxon();
    appendSample(m_pCurrentBranch, finite(Sample{x, y, z, diameter}, nullptr));
    return tree;
}

void MorphologyBuilder::markCurrentDendriteApical()
{
    if (m_currentDendrite == m_data.m_dendrites.end()) {
        setError(NonExistentDendrite);
        return;
    }
    m_currentDendrite->m_nType = TreeApical;
}

TreeHandle MorphologyBuilder::getCurrentDendrite()
{
    return TreeHandle(m_currentDendrite, &m_data.m_dendrites, this);
}

TreeHandle MorphologyBuilder::getCurrentAxon()
{
    return TreeHandle(m_currentAxon, &m_data.m_axons, this);
}

TreeHandle MorphologyBuilder::setCurrentDendrite(TreeHandle handle)
{
    if (handle.m_pList != &m_data.m_dendrites) {
        setError(NonExistentDendrite);
        return handle;
    }
    m_currentDendrite = handle.m_position;
    m_pCurrentBranch = handle.isValid() ? handle.m_position->m_pRoot : nullptr;
    return handle;
}

TreeHandle MorphologyBuilder::setCurrentAxon(TreeHandle handle)
{
    if (handle.m_pList != &m_data.m_axons) {
        setError(NonExistentAxon);
        return handle;
    }
    m_currentAxon = handle.m_position;
    m_pCurrentBranch = handle.isValid() ? handle.m_position->m_pRoot : nullptr;
    return handle;
}

TreeHandle MorphologyBuilder::firstDendrite()
{
    return TreeHandle(m_data.m_dendrites.begin(), &m_data.m_dendrites, this);
}

TreeHandle MorphologyBuilder::dendritesEnd()
{
    return TreeHandle(m_data.m_dendrites.end(), &m_data.m_dendrites, this);
}

TreeHandle MorphologyBuilder::firstAxon()
{
    return TreeHandle(m_data.m_axons.begin(), &m_data.m_axons, this);
}

TreeHandle MorphologyBuilder::axonsEnd()
{
    return TreeHandle(m_data.m_axons.end(), &m_data.m_axons, this);
}

TreeHandle MorphologyBuilder::nextDendrite()
{
    if (m_currentDendrite == m_data.m_dendrites.end()) {
        setError(NonExistentDendrite);
        m_pCurrentBranch = nullptr;
        return getCurrentDendrite();
    }
    ++m_currentDendrite;
    m_pCurrentBranch = m_currentDendrite == m_data.m_dendrites.end() ? nullptr : m_currentDendrite->m_pRoot;
    return getCurrentDendrite();
}

TreeHandle MorphologyBuilder::nextAxon()
{
    if (m_currentAxon == m_data.m_axons.end()) {
        setError(NonExistentAxon);
        m_pCurrentBranch = nullptr;
        return getCurrentAxon();
    }
    ++m_currentAxon;
    m_pCurrentBranch = m_currentAxon == m_data.m_axons.end() ? nullptr : m_currentAxon->m_pRoot;
    return getCurrentAxon();
}

uint32_t MorphologyBuilder::dendriteCount() const
{
    return uint32_t(m_data.m_dendrites.size());
}

uint32_t MorphologyBuilder::axonCount() const
{
    return uint32_t(m_data.m_axons.size());
}

bool MorphologyBuilder::moveCurrentDendriteTo(uint32_t index)
{
    TreeList& dendrites = m_data.m_dendrites;
    if (index >= dendrites.size())
        return false;
    if (m_currentDendrite == dendrites.end()) {
        setError(NonExistentDendrite);
        return false;
    }
    auto target = std::next(dendrites.begin(), std::ptrdiff_t(index));
    if (target != m_currentDendrite && std::next(m_currentDendrite) != target)
        dendrites.splice(target, dendrites, m_currentDendrite);
    m_pCurrentBranch = m_currentDendrite->m_pRoot;
    return true;
}

// Branches

void MorphologyBuilder::addBranchSample(float x, float y, float z, float diameter)
{
    if (!needCurrentBranch())
        return;
    appendSample(m_pCurrentBranch, finite(Sample{x, y, z, diameter}, previousSampleOf(m_pCurrentBranch)));
    m_pIndex->noteCountChanged(m_pCurrentBranch);
}

void MorphologyBuilder::clearCurrentBranchSamples()
{
    if (!needCurrentBranch())
        return;
    m_pCurrentBranch->m_samples.clear();
    m_pIndex->noteCountChanged(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::addChildBranch(bool startAtParentEnd)
{
    if (!needCurrentBranch())
        return handle(nullptr);
    trimSamples(m_pCurrentBranch);
    m_pCurrentBranch = appendChild(m_pCurrentBranch, startAtParentEnd);
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::addFirstChildBranch(bool startAtParentEnd)
{
    if (!needCurrentBranch())
        return handle(nullptr);
    m_pCurrentBranch = startChild(m_pCurrentBranch, insertFirstChild(m_pCurrentBranch, BranchData()), startAtParentEnd);
    m_pIndex->noteNewBranch(m_pCurrentBranch);
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::splitCurrentBranch(uint32_t index)
{
    if (!needCurrentBranch())
        return handle(nullptr);
    Branch* split = m_pCurrentBranch;
    m_pCurrentBranch = splitBranch(split, index);
    if (m_pCurrentBranch) {
        m_pIndex->noteNewBranch(m_pCurrentBranch);
        m_pIndex->noteCountChanged(split);
    }
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::getCurrentBranch()
{
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::setCurrentBranch(BranchHandle branch)
{
    if (branch.m_pBranch != m_pCurrentBranch)
        trimSamples(m_pCurrentBranch);
    m_pCurrentBranch = branch.m_pBranch;
    return branch;
}

void MorphologyBuilder::setCurrentBranchEnding(int32_t type)
{
    if (!needCurrentBranch())
        return;
    m_pCurrentBranch->m_nEndingType = type;
}

BranchHandle MorphologyBuilder::moveToParent()
{
    if (!needCurrentBranch())
        return handle(nullptr);
    m_pCurrentBranch = m_pCurrentBranch->m_pParent;
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::moveToFirstChild()
{
    if (!needCurrentBranch())
        return handle(nullptr);
    m_pCurrentBranch = m_pCurrentBranch->m_pFirstChild;
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::moveToNextSibling()
{
    if (!needCurrentBranch())
        return handle(nullptr);
    m_pCurrentBranch = m_pCurrentBranch->m_pNextSibling;
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::moveToPreviousSibling()
{
    if (!needCurrentBranch())
        return handle(nullptr);
    Branch* branch = m_pCurrentBranch;
    Branch* previous = nullptr;
    if (branch->m_pParent) {
        for (Branch* child = branch->m_pParent->m_pFirstChild; child && child != branch;
             child = child->m_pNextSibling)
            previous = child;
    }
    m_pCurrentBranch = previous;
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::moveToAncestorWithOneChild()
{
    if (!needCurrentBranch())
        return handle(nullptr);
    Branch* ancestor = m_pCurrentBranch->m_pParent;
    while (ancestor && !(ancestor->m_pFirstChild && !ancestor->m_pFirstChild->m_pNextSibling))
        ancestor = ancestor->m_pParent;
    m_pCurrentBranch = ancestor;
    return handle(m_pCurrentBranch);
}

bool MorphologyBuilder::repeatsLoneRoot(const Sample& point) const
{
    const Branch* branch = m_pCurrentBranch;
    if (branch == nullptr || branch->m_pParent != nullptr || branch->m_samples.size() != 1)
        return false;
    const Sample& only = branch->m_samples.front();
    return only.x == point.x && only.y == point.y && only.z == point.z && only.diameter == point.diameter;
}

void MorphologyBuilder::addBranchPoint(const Sample& point)
{
    if (!repeatsLoneRoot(point))
        addBranchSample(point.x, point.y, point.z, point.diameter);
    addChildBranch(true);
}

// Markers and spines

void MorphologyBuilder::addBranchMarker(StringView name, float x, float y, float z, float diameter, int32_t type)
{
    if (!needCurrentBranch())
        return;
    m_pCurrentBranch->m_markers[String(name)].push_back(
        finite(Marker{x, y, z, diameter, type}, previousSampleOf(m_pCurrentBranch)));
}

void MorphologyBuilder::addGlobalMarker(StringView name, const Marker& marker)
{
    m_data.addGlobalMarker(name, finite(marker, nullptr));
}

void MorphologyBuilder::addSpine(float x, float y, float z, float diameter, int32_t shape, uint32_t sampleIndex)
{
    if (!needCurrentBranch())
        return;
    const Spine spine{x, y, z, diameter, shape, sampleIndex};
    addSpineTo(m_pCurrentBranch, finite(spine, spineBaseOf(m_pCurrentBranch, spine)));
}

void MorphologyBuilder::addGlobalSpine(const Spine& spine)
{
    m_data.addGlobalSpine(finite(spine, nullptr));
}

// Branch ids

void MorphologyBuilder::setBranchId(BranchHandle branch, NameHash key, int32_t value)
{
    if (!branch.isValid()) {
        setError(NonExistentBranch);
        return;
    }
    m_pIndex->set(branch.m_pBranch, key, value);
}

void MorphologyBuilder::setCurrentBranchId(NameHash key, int32_t value)
{
    setBranchId(handle(m_pCurrentBranch), key, value);
}

int32_t MorphologyBuilder::getBranchId(BranchHandle branch, NameHash key) const
{
    if (!branch.isValid())
        return NoBranchId;
    int32_t record = m_pIndex->find(branch.m_pBranch, key);
    return record < 0 ? NoBranchId : m_branchIds[size_t(record)].value;
}

int32_t MorphologyBuilder::getCurrentBranchId(NameHash key) const
{
    return getBranchId(BranchHandle(m_pCurrentBranch, nullptr), key);
}

BranchHandle MorphologyBuilder::findBranchById(NameHash key, int32_t value)
{
    return handle(m_pIndex->findById(key, value));
}

BranchHandle MorphologyBuilder::findBranchBySampleNumber(NameHash key, uint32_t number)
{
    const int32_t record = findRecordBySampleNumber(key, number);
    return handle(record < 0 ? nullptr : m_branchIds[size_t(record)].branch);
}

int32_t MorphologyBuilder::findRecordBySampleNumber(NameHash key, uint32_t number)
{
    const uint32_t record = m_pIndex->findBySampleNumber(key, number);
    return record == BuilderIndex::noRecord ? -1 : int32_t(record);
}

int32_t MorphologyBuilder::branchIdRecord(BranchHandle branch, NameHash key) const
{
    return branch.isValid() ? m_pIndex->find(branch.m_pBranch, key) : -1;
}

void MorphologyBuilder::clearBranchIds()
{
    m_pIndex->clearIds();
}

BranchHandle MorphologyBuilder::ascendWhileIdEquals(NameHash key, int32_t value)
{
    if (!needCurrentBranch())
        return handle(nullptr);
    do {
        m_pCurrentBranch = m_pCurrentBranch->m_pParent;
    } while (m_pCurrentBranch && getCurrentBranchId(key) == value);
    return handle(m_pCurrentBranch);
}

} // namespace quillmere
