#include "core/builder/MorphologyBuilder.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>
#include <utility>

namespace quillmere {

namespace {

uint64_t pairKey(uint32_t high, uint32_t low)
{
    return (uint64_t(high) << 32) | low;
}

struct BranchKey {
    const Branch* branch;
    uint32_t key;
    bool operator==(const BranchKey& other) const { return branch == other.branch && key == other.key; }
};

struct BranchKeyHash {
    size_t operator()(const BranchKey& value) const
    {
        uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(value.branch)) * 0x9E3779B97F4A7C15ull;
        return size_t(bits ^ (uint64_t(value.key) * 0xC2B2AE3D27D4EB4Full));
    }
};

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

BranchData startData(const Branch* parent, bool startAtParentEnd)
{
    BranchData data;
    if (startAtParentEnd)
        data.m_samples.push_back(lastSampleOf(*parent));
    return data;
}

// Splits a branch of n samples at index when 0 < index < n - 1: a new only child takes
// the former children and copies of samples index..n-1; the branch keeps 0..index.
Branch* splitBranch(Branch* branch, uint32_t index)
{
    const size_t count = branch->m_samples.size();
    if (index == 0 || count < 3 || size_t(index) >= count - 1)
        return nullptr;
    Branch* lower = insertOnlyChild(branch, BranchData());
    lower->m_samples.assign(branch->m_samples.begin() + index, branch->m_samples.end());
    branch->m_samples.resize(size_t(index) + 1);
    return lower;
}

} // namespace

// The builder's lookup structures: the branch-id table's indexes and the last child
// of every parent that got one through the builder.
//
// Ids: (key, branch) and (key, value) are hashed. Sample-number lookups use, per key
// and made at the first such lookup, the records' non-empty ranges ordered by start,
// with a count of neighbouring ranges that overlap. While none overlap (what a
// well-formed file gives) at most one range holds a number, found by one ordered
// search; otherwise a scan over the starts that can still reach the number keeps the
// first record in table order. Range ends depend on the branches' sample counts, so
// the builder and its handles report every change of a count.
class BuilderIndex {
public:
    using RangeSet = std::set<std::pair<uint32_t, uint32_t>>; // (start, record)

    struct RangeIndex {
        RangeSet ranges;
        uint64_t overlaps = 0;
        // Never shrinks: an upper bound of every range's length.
        uint32_t longest = 0;
    };

    struct RangeSlot {
        uint32_t count = 0;
        bool inRanges = false;
        RangeSet::iterator position;
    };

    std::vector<BranchId>& records;
    std::unordered_map<BranchKey, uint32_t, BranchKeyHash> byBranch;
    std::unordered_map<uint64_t, std::vector<uint32_t>, Uint64Hash> byValue;
    std::unordered_map<uint32_t, RangeIndex> rangesByKey;
    std::vector<RangeSlot> slots;
    std::unordered_map<const Branch*, Branch*> lastChildOf;

    explicit BuilderIndex(std::vector<BranchId>& table) : records(table) {}

    void clearIds()
    {
        records.clear();
        byBranch.clear();
        byValue.clear();
        rangesByKey.clear();
        slots.clear();
    }

    void clearAll()
    {
        clearIds();
        lastChildOf.clear();
    }

    // --- last children

    Branch* lastChild(const Branch* parent) const
    {
        auto found = lastChildOf.find(parent);
        if (found != lastChildOf.end()) {
            Branch* child = found->second;
            // Still the last child unless a split moved it or a sibling was added
            // through another road.
            if (child->m_pParent == parent && child->m_pNextSibling == nullptr)
                return child;
        }
        return parent->lastChild();
    }

    void rememberLastChild(const Branch* parent, Branch* child) { lastChildOf[parent] = child; }

    // --- ids

    int32_t find(const Branch* branch, NameHash key) const
    {
        auto found = byBranch.find(BranchKey{branch, key.m_nValue});
        return found == byBranch.end() ? -1 : int32_t(found->second);
    }

    void set(Branch* branch, NameHash key, int32_t value)
    {
        auto found = byBranch.find(BranchKey{branch, key.m_nValue});
        if (found != byBranch.end()) {
            uint32_t record = found->second;
            int32_t oldValue = records[record].value;
            if (oldValue == value)
                return;
            RangeIndex* rangeIndex = rangesFor(key);
            if (rangeIndex)
                eraseRange(*rangeIndex, record);
            removeFromValueList(pairKey(key.m_nValue, uint32_t(oldValue)), record);
            std::vector<uint32_t>& list = byValue[pairKey(key.m_nValue, uint32_t(value))];
            list.insert(std::lower_bound(list.begin(), list.end(), record), record);
            records[record].value = value;
            if (rangeIndex)
                insertRange(*rangeIndex, record);
            return;
        }
        uint32_t record = uint32_t(records.size());
        records.push_back(BranchId{key, branch, value});
        slots.emplace_back();
        byBranch.emplace(BranchKey{branch, key.m_nValue}, record);
        byValue[pairKey(key.m_nValue, uint32_t(value))].push_back(record);
        if (RangeIndex* rangeIndex = rangesFor(key)) {
            slots[record].count = uint32_t(branch->m_samples.size());
            insertRange(*rangeIndex, record);
        }
    }

    Branch* findById(NameHash key, int32_t value) const
    {
        auto found = byValue.find(pairKey(key.m_nValue, uint32_t(value)));
        if (found == byValue.end() || found->second.empty())
            return nullptr;
        return records[found->second.front()].branch;
    }

    Branch* findBySampleNumber(NameHash key, uint32_t number)
    {
        RangeIndex& index = rangesForLookup(key);
        auto position = index.ranges.upper_bound({number, UINT32_MAX});
        if (position == index.ranges.begin())
            return nullptr;
        if (index.overlaps == 0) {
            --position;
            uint32_t record = position->second;
            if (!countIsCurrent(record))
                return rebuildAndScan(key, number);
            return number < rangeEnd(position->first, slots[record].count) ? records[record].branch : nullptr;
        }
        // Overlapping ranges: every range that starts within the longest length below
        // the number may hold it; the first record in table order wins.
        uint32_t best = UINT32_MAX;
        while (position != index.ranges.begin()) {
            --position;
            uint32_t start = position->first;
            if (number - start >= index.longest)
                break;
            uint32_t record = position->second;
            if (!countIsCurrent(record))
                return rebuildAndScan(key, number);
            if (number < rangeEnd(start, slots[record].count))
                best = std::min(best, record);
        }
        return best == UINT32_MAX ? nullptr : records[best].branch;
    }

    void noteCountChanged(const Branch* branch)
    {
        if (rangesByKey.empty())
            return;
        for (auto& entry : rangesByKey) {
            auto found = byBranch.find(BranchKey{branch, entry.first});
            if (found == byBranch.end())
                continue;
            updateCount(entry.second, found->second, uint32_t(branch->m_samples.size()));
        }
    }

private:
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
    Branch* rebuildAndScan(NameHash key, uint32_t number)
    {
        rangesByKey.erase(key.m_nValue);
        for (uint32_t record = 0; record < records.size(); ++record)
            if (records[record].key == key)
                slots[record].inRanges = false;
        rangesForLookup(key);
        for (const BranchId& record : records) {
            if (record.key != key)
                continue;
            uint32_t start = uint32_t(record.value);
            if (start <= number && number < rangeEnd(start, uint32_t(record.branch->m_samples.size())))
                return record.branch;
        }
        return nullptr;
    }

    void removeFromValueList(uint64_t valueKey, uint32_t record)
    {
        auto found = byValue.find(valueKey);
        if (found == byValue.end())
            return;
        std::vector<uint32_t>& list = found->second;
        auto position = std::lower_bound(list.begin(), list.end(), record);
        if (position != list.end() && *position == record)
            list.erase(position);
        if (list.empty())
            byValue.erase(found);
    }

    uint64_t overlapBetween(RangeSet::iterator first, RangeSet::iterator second) const
    {
        uint32_t firstEnd = rangeEnd(first->first, slots[first->second].count);
        return firstEnd > second->first ? 1 : 0;
    }

    void insertRange(RangeIndex& index, uint32_t record)
    {
        RangeSlot& slot = slots[record];
        uint32_t start = uint32_t(records[record].value);
        if (!rangeHoldsAny(start, slot.count)) {
            slot.inRanges = false;
            return;
        }
        auto position = index.ranges.insert({start, record}).first;
        slot.inRanges = true;
        slot.position = position;
        auto next = std::next(position);
        bool hasPrevious = position != index.ranges.begin();
        auto previous = hasPrevious ? std::prev(position) : position;
        if (hasPrevious && next != index.ranges.end())
            index.overlaps -= overlapBetween(previous, next);
        if (hasPrevious)
            index.overlaps += overlapBetween(previous, position);
        if (next != index.ranges.end())
            index.overlaps += overlapBetween(position, next);
        index.longest = std::max(index.longest, rangeEnd(start, slot.count) - start);
    }

    void eraseRange(RangeIndex& index, uint32_t record)
    {
        RangeSlot& slot = slots[record];
        if (!slot.inRanges)
            return;
        auto position = slot.position;
        auto next = std::next(position);
        bool hasPrevious = position != index.ranges.begin();
        auto previous = hasPrevious ? std::prev(position) : position;
        if (hasPrevious)
            index.overlaps -= overlapBetween(previous, position);
        if (next != index.ranges.end())
            index.overlaps -= overlapBetween(position, next);
        if (hasPrevious && next != index.ranges.end())
            index.overlaps += overlapBetween(previous, next);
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
            auto next = std::next(slot.position);
            if (next != index.ranges.end())
                index.overlaps -= overlapBetween(slot.position, next);
            slot.count = count;
            if (next != index.ranges.end())
                index.overlaps += overlapBetween(slot.position, next);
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
    m_pBranch->m_samples.push_back(sample);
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
    insertSpineInOrder(m_pBranch->m_spines, spine);
}

void BranchHandle::addMarker(StringView name, const Marker& marker)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return;
    }
    m_pBranch->m_markers[String(name)].push_back(marker);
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
    return BranchHandle(insertFirstChild(m_pBranch, startData(m_pBranch, startAtParentEnd)), m_pBuilder);
}

BranchHandle BranchHandle::split(uint32_t index)
{
    if (!m_pBranch) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentBranch);
        return BranchHandle(nullptr, m_pBuilder);
    }
    Branch* lower = splitBranch(m_pBranch, index);
    if (lower && m_pBuilder)
        m_pBuilder->noteSampleCountChanged(m_pBranch);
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
    m_position->m_samples.push_back(sample);
}

void SomaHandle::addMarker(StringView name, const Marker& marker)
{
    if (!isValid()) {
        if (m_pBuilder)
            m_pBuilder->setError(NonExistentSoma);
        return;
    }
    m_position->m_markers[String(name)].push_back(marker);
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

void MorphologyBuilder::commit()
{
    // Moving keeps every branch where it is: nothing is copied twice.
    *m_pTarget = std::move(m_data);
    m_data = MorphologyData();
    m_data.m_sName = m_pTarget->m_sName;
    m_data.m_global = m_pTarget->m_global;
    m_pCurrentBranch = nullptr;
    placeCursors();
    m_pIndex->clearAll();
}

void MorphologyBuilder::reset()
{
    m_data.clear();
    m_pCurrentBranch = nullptr;
    placeCursors();
    m_pIndex->clearAll();
    m_nError = NoError;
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

Branch* MorphologyBuilder::appendChild(Branch* parent, bool startAtParentEnd)
{
    BranchData data = startData(parent, startAtParentEnd);
    Branch* last = m_pIndex->lastChild(parent);
    Branch* child = last ? insertNextSibling(last, data) : insertFirstChild(parent, data);
    m_pIndex->rememberLastChild(parent, child);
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
    m_currentSoma->m_samples.push_back(Sample{x, y, z, diameter});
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
    m_currentDendrite = m_data.addDendrite();
    m_pCurrentBranch = m_currentDendrite->setRoot(BranchData());
    return getCurrentDendrite();
}

TreeHandle MorphologyBuilder::addAxon()
{
    m_currentAxon = m_data.addAxon();
    m_pCurrentBranch = m_currentAxon->setRoot(BranchData());
    return getCurrentAxon();
}

TreeHandle MorphologyBuilder::addDendriteWithSample(float x, float y, float z, float diameter)
{
    TreeHandle tree = addDendrite();
    m_pCurrentBranch->m_samples.push_back(Sample{x, y, z, diameter});
    return tree;
}

TreeHandle MorphologyBuilder::addAxonWithSample(float x, float y, float z, float diameter)
{
    TreeHandle tree = addAxon();
    m_pCurrentBranch->m_samples.push_back(Sample{x, y, z, diameter});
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
    std::list<Tree>& dendrites = m_data.m_dendrites;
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
    m_pCurrentBranch->m_samples.push_back(Sample{x, y, z, diameter});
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
    m_pCurrentBranch = appendChild(m_pCurrentBranch, startAtParentEnd);
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::addFirstChildBranch(bool startAtParentEnd)
{
    if (!needCurrentBranch())
        return handle(nullptr);
    m_pCurrentBranch = insertFirstChild(m_pCurrentBranch, startData(m_pCurrentBranch, startAtParentEnd));
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::splitCurrentBranch(uint32_t index)
{
    if (!needCurrentBranch())
        return handle(nullptr);
    Branch* split = m_pCurrentBranch;
    m_pCurrentBranch = splitBranch(split, index);
    if (m_pCurrentBranch)
        m_pIndex->noteCountChanged(split);
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::getCurrentBranch()
{
    return handle(m_pCurrentBranch);
}

BranchHandle MorphologyBuilder::setCurrentBranch(BranchHandle branch)
{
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

// Markers and spines

void MorphologyBuilder::addBranchMarker(StringView name, float x, float y, float z, float diameter, int32_t type)
{
    if (!needCurrentBranch())
        return;
    m_pCurrentBranch->m_markers[String(name)].push_back(Marker{x, y, z, diameter, type});
}

void MorphologyBuilder::addGlobalMarker(StringView name, const Marker& marker)
{
    m_data.addGlobalMarker(name, marker);
}

void MorphologyBuilder::addSpine(float x, float y, float z, float diameter, int32_t shape, uint32_t sampleIndex)
{
    if (!needCurrentBranch())
        return;
    insertSpineInOrder(m_pCurrentBranch->m_spines, Spine{x, y, z, diameter, shape, sampleIndex});
}

void MorphologyBuilder::addGlobalSpine(const Spine& spine)
{
    m_data.addGlobalSpine(spine);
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
    return handle(m_pIndex->findBySampleNumber(key, number));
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
