#pragma once
// The one way every reader builds a MorphologyData: a working copy with cursors on
// the current soma, dendrite, axon and branch, a table of integer ids per branch,
// and a commit that writes the working copy into the target in one step.

#include "core/io/Scan.h"
#include "core/model/MorphologyData.h"
#include "core/text/String.h"

#include <cmath>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace quillmere {

class MorphologyBuilder;

enum MorphologyBuilderError : uint32_t {
    NoError = 0,
    NonExistentSoma = 1,
    NonExistentBranch = 2,
    NonExistentDendrite = 3,
    NonExistentAxon = 4,
    PointTypeHasOneSample = 5,
    OutOfMemory = 6,
};

// "No Error", "Non-existent Soma", ...; "Unknown Error" for any other code.
StringView errorText(uint32_t code);

// A hash of a branch's address (and a key) for tables indexed by branch. Branches made one
// after another lie close together in memory, and so do their hashes: filling a large
// table then writes near the previous write instead of missing the cache once per
// branch. The higher address bits and the key are mixed in, so that distant regions of
// memory and different keys do not pile up on the same slots.
inline uint64_t branchAddressHash(const void* branch, uint32_t key)
{
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(branch));
    const uint64_t region = ((address >> 16) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(key) * 0xC2B2AE3D27D4EB4Full);
    return (address >> 4) + (region >> 24);
}

// What a branch-id lookup answers when a branch has no record.
constexpr int32_t NoBranchId = 99999999;

// One record of the builder's id table; the pointer first, so that a record takes 16
// bytes, not 24 with padding (a file of many small trees holds a record per tree).
struct BranchId {
    Branch* branch = nullptr;
    NameHash key;
    int32_t value = 0;
};

// The id table: one record per id set, tens of megabytes for a file of many small trees.
using BranchIdTable = std::vector<BranchId, LargeArrayAllocator<BranchId>>;

// A branch of the builder's working copy, or the null handle. Handles the builder
// hands out remember it, so changes made through them keep its id index current. The
// branch itself is read-only through a handle: a sample added behind the builder's
// back would leave its sample-number index wrong.
class BranchHandle {
public:
    BranchHandle() = default;
    BranchHandle(Branch* branch, MorphologyBuilder* builder) : m_pBranch(branch), m_pBuilder(builder) {}

    bool isValid() const { return m_pBranch != nullptr; }
    const Branch* get() const { return m_pBranch; }
    const Branch* operator->() const { return m_pBranch; }
    bool operator==(const BranchHandle& other) const { return m_pBranch == other.m_pBranch; }
    bool operator!=(const BranchHandle& other) const { return m_pBranch != other.m_pBranch; }

    // Reads: 0 / four zeros / null handles for a null handle.
    uint32_t sampleCount() const;
    // A copy; four zeros when the index is not below the count.
    Sample sample(uint32_t index) const;
    // Four zeros when there is no sample.
    Sample lastSample() const;
    BranchHandle firstChild() const;
    BranchHandle nextSibling() const;
    BranchHandle parent() const;

    // Changes; on a null handle they do nothing (and set NonExistentBranch on the builder).
    void addSample(float x, float y, float z, float diameter);
    void addSample(const Sample& sample);
    // Inserted before the first spine with a greater sample index.
    void addSpine(const Spine& spine);
    void addMarker(StringView name, const Marker& marker);
    // As the builder operations of the same meaning, but the current branch stays.
    BranchHandle addChild(bool startAtParentEnd);
    BranchHandle addFirstChild(bool startAtParentEnd);
    BranchHandle split(uint32_t index);
    void setEnding(int32_t type);

private:
    friend class MorphologyBuilder;
    Branch* m_pBranch = nullptr;
    MorphologyBuilder* m_pBuilder = nullptr;
};

// A position in the working copy's soma list; the end position holds no soma.
class SomaHandle {
public:
    std::list<Soma>::iterator m_position;
    std::list<Soma>* m_pList = nullptr;
    MorphologyBuilder* m_pBuilder = nullptr;

    SomaHandle() = default;
    SomaHandle(std::list<Soma>::iterator position, std::list<Soma>* list, MorphologyBuilder* builder)
        : m_position(position), m_pList(list), m_pBuilder(builder)
    {
    }

    bool isValid() const { return m_pList != nullptr && m_position != m_pList->end(); }
    Soma* get() const { return isValid() ? &*m_position : nullptr; }
    bool operator==(const SomaHandle& other) const { return m_position == other.m_position; }
    bool operator!=(const SomaHandle& other) const { return m_position != other.m_position; }

    uint32_t sampleCount() const;
    // A copy; four zeros when the soma has no sample.
    Sample lastSample() const;
    // On the end position these do nothing (and set NonExistentSoma on the builder).
    void addSample(float x, float y, float z, float diameter);
    void addSample(const Sample& sample);
    void addMarker(StringView name, const Marker& marker);
};

// A position in the working copy's dendrite or axon list; the end position is a
// valid handle that holds no tree.
class TreeHandle {
public:
    TreeList::iterator m_position;
    TreeList* m_pList = nullptr;
    MorphologyBuilder* m_pBuilder = nullptr;

    TreeHandle() = default;
    TreeHandle(TreeList::iterator position, TreeList* list, MorphologyBuilder* builder)
        : m_position(position), m_pList(list), m_pBuilder(builder)
    {
    }

    bool isValid() const { return m_pList != nullptr && m_position != m_pList->end(); }
    const Tree* get() const { return isValid() ? &*m_position : nullptr; }
    bool operator==(const TreeHandle& other) const { return m_position == other.m_position; }
    bool operator!=(const TreeHandle& other) const { return m_position != other.m_position; }

    // The root branch; the null handle at the end position.
    BranchHandle root() const;
};

class BuilderIndex;

class MorphologyBuilder {
public:
    MorphologyData* m_pTarget = nullptr;
    MorphologyData m_data;
    Branch* m_pCurrentBranch = nullptr;
    TreeList::iterator m_currentDendrite;
    TreeList::iterator m_currentAxon;
    std::list<Soma>::iterator m_currentSoma;
    uint32_t m_nError = NoError;
    // In the order ids were first set. Read it freely; change it only through
    // setBranchId and clearBranchIds, which keep its indexes in step.
    BranchIdTable m_branchIds;

    explicit MorphologyBuilder(MorphologyData& target);
    ~MorphologyBuilder();
    MorphologyBuilder(const MorphologyBuilder&) = delete;
    MorphologyBuilder& operator=(const MorphologyBuilder&) = delete;

    // Writes the working copy into the target. The working copy is moved, not copied:
    // afterwards the builder stands as after reset on an empty working copy that keeps
    // the name and global block, and every id record is gone. A further commit with
    // nothing built since leaves the target as it is.
    void commit();
    // Empties the working copy's somas and trees (name and global block stay), the
    // cursors and the id table, and clears the error state.
    void reset();
    bool failed() const { return m_nError != NoError; }
    // When an operation failed: reports "Import failure: Morphology Builder failure: "
    // and the error text, and answers true, so a reader can stop at once.
    bool reportFailure() const;
    String getErrorText() const;
    uint32_t getError() const { return m_nError; }

    // Somas: each new soma is appended and becomes current.
    SomaHandle addPointSoma(float x, float y, float z, float diameter);
    SomaHandle addCylinderSoma();
    SomaHandle addClosedContourSoma();
    SomaHandle addOpenContourSoma();
    void addSomaSample(float x, float y, float z, float diameter);
    void addSomaMarker(StringView name, float x, float y, float z, float diameter, int32_t type);
    SomaHandle getCurrentSoma();
    uint32_t somaCount() const;

    // Trees: each new tree is appended with an empty root, becomes the current tree of
    // its kind, and its root the current branch.
    TreeHandle addDendrite();
    TreeHandle addAxon();
    TreeHandle addDendriteWithSample(float x, float y, float z, float diameter);
    TreeHandle addAxonWithSample(float x, float y, float z, float diameter);
    void markCurrentDendriteApical();
    TreeHandle getCurrentDendrite();
    TreeHandle getCurrentAxon();
    TreeHandle setCurrentDendrite(TreeHandle handle);
    TreeHandle setCurrentAxon(TreeHandle handle);
    TreeHandle firstDendrite();
    TreeHandle dendritesEnd();
    TreeHandle firstAxon();
    TreeHandle axonsEnd();
    TreeHandle nextDendrite();
    TreeHandle nextAxon();
    uint32_t dendriteCount() const;
    uint32_t axonCount() const;
    // Moves the current dendrite right before the one now at the index.
    bool moveCurrentDendriteTo(uint32_t index);

    // Branches: all on the current branch.
    void addBranchSample(float x, float y, float z, float diameter);
    void clearCurrentBranchSamples();
    BranchHandle addChildBranch(bool startAtParentEnd);
    BranchHandle addFirstChildBranch(bool startAtParentEnd);
    BranchHandle splitCurrentBranch(uint32_t index);
    BranchHandle getCurrentBranch();
    BranchHandle setCurrentBranch(BranchHandle handle);
    void setCurrentBranchEnding(int32_t type);
    BranchHandle moveToParent();
    BranchHandle moveToFirstChild();
    BranchHandle moveToNextSibling();
    BranchHandle moveToPreviousSibling();
    BranchHandle moveToAncestorWithOneChild();
    // True when the current branch is a tree's root holding one sample equal to the
    // point: the bifurcations-only formats write a root of one point that forks with
    // that point again as the branch point, and the root keeps its one sample.
    bool repeatsLoneRoot(const Sample& point) const;
    // A branch point of those formats: the point ends the current branch (unless it
    // repeats a lone root) and a first child starts there.
    void addBranchPoint(const Sample& point);

    // Markers and spines.
    void addBranchMarker(StringView name, float x, float y, float z, float diameter, int32_t type);
    void addGlobalMarker(StringView name, const Marker& marker);
    void addSpine(float x, float y, float z, float diameter, int32_t shape, uint32_t sampleIndex);
    void addGlobalSpine(const Spine& spine);

    // Branch ids.
    void setBranchId(BranchHandle handle, NameHash key, int32_t value);
    void setCurrentBranchId(NameHash key, int32_t value);
    int32_t getBranchId(BranchHandle handle, NameHash key) const;
    int32_t getCurrentBranchId(NameHash key) const;
    BranchHandle findBranchById(NameHash key, int32_t value);
    BranchHandle findBranchBySampleNumber(NameHash key, uint32_t number);
    // The same lookups answering the record's position in m_branchIds, or -1, so that a
    // reader can keep what it knows of each branch in a list beside the table instead of
    // a table of its own indexed by branch.
    int32_t findRecordBySampleNumber(NameHash key, uint32_t number);
    int32_t branchIdRecord(BranchHandle handle, NameHash key) const;
    void clearBranchIds();
    // Room for that many records, for a reader that can tell from its text how many it
    // will set: the table then takes its room once instead of doubling (room never
    // written costs nothing).
    void reserveBranchIds(size_t count) { m_branchIds.reserve(count); }
    BranchHandle ascendWhileIdEquals(NameHash key, int32_t value);

    // Every value enters through here. One that is not a finite number (NaN or an
    // infinity would break statistics and the view) takes the value of the point before
    // it, so that it adds no length, area or extent: `previous` is that point (see
    // previousSampleOf). Where nothing comes before (the first sample of a tree or of a
    // soma) the value waits for commit, which gives it the next finite value of its kind,
    // else a soma's position (see resolveValuesWithNothingBefore). Each is counted, and commit
    // reports the counts once.
    template <class Point>
    Point finite(Point point, const Sample* previous)
    {
        if (std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z) &&
            std::isfinite(point.diameter))
            return point;
        if (previous == nullptr) {
            m_nValuesWithNothingBefore += uint32_t(!std::isfinite(point.x)) + uint32_t(!std::isfinite(point.y)) +
                                          uint32_t(!std::isfinite(point.z)) + uint32_t(!std::isfinite(point.diameter));
            return point;
        }
        point.x = finite(point.x, previous->x);
        point.y = finite(point.y, previous->y);
        point.z = finite(point.z, previous->z);
        point.diameter = finite(point.diameter, previous->diameter);
        return point;
    }
    float finite(float value, float replacement)
    {
        if (std::isfinite(value))
            return value;
        ++m_nNonFiniteValues;
        return replacement;
    }
    // The point before a new sample of the branch: its last sample, its parent's last
    // for a branch without samples; null where there is none.
    static const Sample* previousSampleOf(const Branch* branch);

    // Used by the handles: an error of their own, and sample counts that changed.
    void setError(MorphologyBuilderError error);
    void noteSampleCountChanged(Branch* branch);
    // A branch the builder made just now: its first id is set without a lookup.
    void noteNewBranch(Branch* branch);
    Branch* appendChild(Branch* parent, bool startAtParentEnd);
    // Keeps spines in ascending sample-index order, ties in the order added. A long run
    // of spines given out of order is sorted at commit instead of one by one.
    void addSpineTo(Branch* branch, const Spine& spine);

private:
    BranchHandle handle(Branch* branch) { return BranchHandle(branch, this); }
    bool needCurrentBranch();
    void placeCursors();
    void resolveValuesWithNothingBefore();
    void reportNonFiniteValues();

    std::unique_ptr<BuilderIndex> m_pIndex;
    bool m_bCommitted = false;
    // Values that took the point's before them, and values that had none before them.
    uint32_t m_nNonFiniteValues = 0;
    uint32_t m_nValuesWithNothingBefore = 0;
    // Of the latter, those that found no finite value anywhere to take and became 0.
    uint32_t m_nValuesSetToZero = 0;
    // Numbers of the import read with a remark (a decimal comma), said at commit.
    NumberRemarks m_numberRemarks;
};

} // namespace quillmere
