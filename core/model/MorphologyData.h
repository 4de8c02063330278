#pragma once
// The one in-memory form of a neuron reconstruction: somas, dendrite and axon
// trees of branches, and a global block of markers and spines.

#include "core/model/ModelMemory.h"
#include "core/text/String.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmere {

class ImportOptions;

struct Sample {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float diameter = 0.0f;
};

// The samples of a branch or soma; short runs come from the model's blocks.
using SampleVector = std::vector<Sample, ModelAllocator<Sample>>;

struct Marker {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float diameter = 0.0f;
    int32_t type = 0;
};

struct Spine {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float diameter = 0.0f;
    int32_t shape = 0;
    uint32_t sampleIndex = 0;
};

// Marker name -> markers; names that differ only in case share one entry. Nearly every
// branch has no markers, so the map lives out of line, made by the first entry and freed
// by clear(): an empty MarkerMap is one null pointer where an empty std::map takes 48
// bytes in every branch. It offers the part of the std::map interface the code uses.
class MarkerMap {
public:
    using Map = std::map<String, std::vector<Marker>, StringLess>;
    using key_type = Map::key_type;
    using mapped_type = Map::mapped_type;
    using value_type = Map::value_type;
    using size_type = Map::size_type;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    MarkerMap() = default;
    MarkerMap(const MarkerMap& other);
    MarkerMap(MarkerMap&& other) noexcept = default;
    MarkerMap& operator=(const MarkerMap& other);
    MarkerMap& operator=(MarkerMap&& other) noexcept = default;
    ~MarkerMap() = default;

    bool empty() const { return !m_pMap || m_pMap->empty(); }
    size_type size() const { return m_pMap ? m_pMap->size() : 0; }
    void clear() { m_pMap.reset(); }

    mapped_type& operator[](const key_type& name) { return map()[name]; }
    mapped_type& operator[](key_type&& name) { return map()[std::move(name)]; }
    // Throws std::out_of_range for a name not held, as std::map does.
    mapped_type& at(const key_type& name);
    const mapped_type& at(const key_type& name) const;
    size_type count(const key_type& name) const { return m_pMap ? m_pMap->count(name) : 0; }
    iterator find(const key_type& name) { return m_pMap ? m_pMap->find(name) : iterator(); }
    const_iterator find(const key_type& name) const { return m_pMap ? m_pMap->find(name) : const_iterator(); }

    // Without a map, begin and end are both the value-initialised iterator, which compare
    // equal: walking an empty map visits nothing and allocates nothing.
    iterator begin() { return m_pMap ? m_pMap->begin() : iterator(); }
    iterator end() { return m_pMap ? m_pMap->end() : iterator(); }
    const_iterator begin() const { return m_pMap ? m_pMap->cbegin() : const_iterator(); }
    const_iterator end() const { return m_pMap ? m_pMap->cend() : const_iterator(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

private:
    Map& map();

    std::unique_ptr<Map> m_pMap;
};

// Number of markers held by a map (the sum of its vectors' sizes).
uint32_t countMarkers(const MarkerMap& markers);

class BranchData {
public:
    MarkerMap m_markers;
    SampleVector m_samples;
    std::vector<Spine> m_spines;
    int32_t m_nEndingType = 0;

    // Empties samples, markers and spines; the ending type stays.
    void clear();

    // The length of the chain of samples, and the side and the volume of the truncated
    // cones between neighbouring samples, in single precision; 0 with fewer than two
    // samples.
    float length() const;
    float surfaceArea() const;
    float volume() const;
    uint32_t markerCount() const;
    // The largest and the smallest sample diameter: 0 and the largest single-precision
    // value without samples.
    float maxDiameter() const;
    float minDiameter() const;
};

class Branch : public BranchData {
public:
    Branch* m_pParent = nullptr;
    Branch* m_pFirstChild = nullptr;
    Branch* m_pNextSibling = nullptr;

    Branch() = default;
    explicit Branch(const BranchData& data) : BranchData(data) {}
    Branch(const Branch&) = delete;
    Branch& operator=(const Branch&) = delete;

    static void* operator new(size_t bytes) { return allocateModelObject(bytes); }
    static void operator delete(void* branch, size_t bytes) { freeModelObject(branch, bytes); }

    BranchData& data() { return *this; }
    const BranchData& data() const { return *this; }

    uint32_t childCount() const;
    Branch* lastChild() const;
};

// Deletes a branch with its first child's subtree and its following siblings with
// theirs. Iterative, so neither a deep chain nor a long sibling list can exhaust the stack.
void deleteBranchSubtree(Branch* branch);

// Deletes one branch and its descendants, but not its siblings. The branch is first
// unlinked from its parent's child chain.
void deleteBranchAndDescendants(Branch* branch);

// Visits a branch and every branch reached from it through first-child and
// next-sibling links, in pre-order (first child before next sibling). Iterative,
// so neither depth nor breadth costs stack.
template <typename BranchType, typename Visit>
void forEachBranch(BranchType* start, Visit visit)
{
    // Most walks keep a handful of branches pending: those stay in a small array here, so
    // that walking each of many small trees allocates nothing; a deeper walk spills into
    // the heap list, which always holds the latest ones.
    constexpr size_t localCapacity = 32;
    BranchType* local[localCapacity];
    size_t localCount = 0;
    std::vector<BranchType*> spilled;
    auto push = [&](BranchType* branch) {
        if (spilled.empty() && localCount < localCapacity)
            local[localCount++] = branch;
        else
            spilled.push_back(branch);
    };
    if (start)
        push(start);
    while (localCount > 0 || !spilled.empty()) {
        BranchType* branch;
        if (!spilled.empty()) {
            branch = spilled.back();
            spilled.pop_back();
        } else {
            branch = local[--localCount];
        }
        visit(*branch);
        if (branch->m_pNextSibling)
            push(branch->m_pNextSibling);
        if (branch->m_pFirstChild)
            push(branch->m_pFirstChild);
    }
}

Branch* insertFirstChild(Branch* branch, const BranchData& data);
Branch* insertNextSibling(Branch* branch, const BranchData& data);
Branch* insertOnlyChild(Branch* branch, const BranchData& data);

// Deep copy of a branch tree (a root, its descendants, never its siblings), keeping
// the child order. Returns the new root; null for a null source.
Branch* copyBranchTree(const Branch* root);

// A copy of the branch tree of the root, re-rooted at a sample of one of its branches: the
// way from that sample back to the old root's first sample, reversed, starts the tree, and
// what hung along that way hangs where it hung; what lay beyond the sample (the rest of its
// branch, its children) forks from the new first sample, which is then a root of one sample
// with those pieces as children. A copy as it stands where the branch is not in the tree.
// Iterative, as every model walk.
Branch* rerootedBranchTree(const Branch* root, const Branch* at, size_t sample);

enum SomaType : int32_t {
    SomaPoints = 0,
    SomaCylinder = 1,
    SomaClosedContour = 2,
    SomaOpenContour = 3,
};

class Soma : public BranchData {
public:
    int32_t m_nType = SomaPoints;
    // For each sample, the index of the soma sample it hangs from (-1 for none), where
    // the file linked them (SWC); empty when each sample follows the one before. A soma
    // may branch, and simulators build it from these links.
    std::vector<int32_t> m_parents;

    // The links, when they fit the samples: each names an earlier sample or none.
    bool hasParents() const;
};

// Every sample of the soma stands at one position (a single sample among them): the soma
// is a sphere of its largest sample diameter about that point.
bool isPointSoma(const Soma& soma);

enum TreeType : int32_t {
    TreeNormal = 0,
    TreeApical = 1,
};

class Tree {
public:
    Branch* m_pRoot = nullptr;
    int32_t m_nType = TreeNormal;
    // The sample of the first soma the tree hangs from, where the file said (SWC); -1
    // when it did not. Simulators wire a tree to that sample.
    int32_t m_nSomaSample = -1;

    Tree() = default;
    Tree(const Tree& other);
    Tree(Tree&& other) noexcept;
    Tree& operator=(const Tree& other);
    Tree& operator=(Tree&& other) noexcept;
    ~Tree();

    // Deletes any existing branch tree, then makes a single branch holding a copy of
    // the data the root.
    Branch* setRoot(const BranchData& data);
};

using TreeList = std::list<Tree, ModelAllocator<Tree>>;

// The nine layout angles in degrees, in the order ImportOptions holds them.
enum LayoutAngle : int32_t {
    BasalFanCentre = 0,
    BasalFanSpread,
    ApicalFanCentre,
    ApicalFanSpread,
    AxonFanCentre,
    AxonFanSpread,
    BasalChildSpread,
    ApicalChildSpread,
    AxonChildSpread,
    LayoutAngleCount
};

class MorphologyData {
public:
    std::list<Soma> m_somas;
    TreeList m_axons;
    TreeList m_dendrites;
    String m_sName;
    BranchData m_global;

    MorphologyData() = default;
    MorphologyData(const MorphologyData& other);
    MorphologyData(MorphologyData&& other) noexcept;
    MorphologyData& operator=(const MorphologyData& other);
    MorphologyData& operator=(MorphologyData&& other) noexcept;
    ~MorphologyData();

    std::list<Soma>::iterator appendSoma();
    TreeList::iterator addDendrite();
    TreeList::iterator addAxon();

    // Empties somas and trees; the name and the global block stay.
    void clear();

    // Clean-up most readers run after committing their builder.
    void mergeUnaryBranches();
    void duplicateLoneRootSamples();

    // Lays out data whose samples hold a segment length in x as planar coordinates
    // (z = 0), fanning trees and children by the given angles (degrees).
    void convertLengthsToCoordinates(const float angles[LayoutAngleCount]);
    void convertLengthsToCoordinates(const ImportOptions& options);

    // Multiplies every position and diameter; a product past the largest float stays the
    // largest float of its sign.
    void scale(float fx, float fy, float fz, float fd);
    void reverseChildOrder();
    Sample somaCentroid() const;

    uint32_t markerCount() const;
    uint32_t somaMarkerCount() const;
    uint32_t dendriteMarkerCount() const;
    uint32_t axonMarkerCount() const;
    uint32_t globalMarkerCount() const;

    uint32_t spineCount() const;
    // Spines on somas, which spineCount leaves out.
    uint32_t somaSpineCount() const;
    uint32_t dendriteSpineCount() const;
    uint32_t axonSpineCount() const;
    uint32_t globalSpineCount() const;
    bool hasSpines() const;

    bool hasOnlyBifurcations() const;
    // How many levels of children lie below the deepest tree root (0 when every tree is
    // a single branch): writers whose files nest a level per branching check it.
    int32_t deepestBranchLevel() const;

    uint32_t dendriteSampleCount() const;
    uint32_t axonSampleCount() const;
    // 1 + the own samples (sample count - 1) of the root and every branch below it.
    static uint32_t countTreeSamples(const Branch* root);
    // The points a file holds of a tree that writes each point once: 1 + the samples
    // after the first of the root and of every branch below it (none for a branch
    // without samples).
    static uint32_t countTreePoints(const Branch& root);
    uint32_t countPoints() const;
    uint32_t dendriteEdgeCount() const;
    uint32_t axonEdgeCount() const;
    void countDendriteBranches(uint32_t& counter) const;
    void countAxonBranches(uint32_t& counter) const;

    void removeAllMarkers();
    void removeAllSpines();

    void addGlobalMarker(StringView name, const Marker& marker);
    void addGlobalSpine(const Spine& spine);
};

// Visits every BranchData of a model: the global block, each soma, then each branch
// of each dendrite tree and of each axon tree (pre-order, as forEachBranch), so a job
// over all markers or spines is one walk. Const or not, as the model is.
template <typename Model, typename Visit>
void forEachBranchData(Model& model, Visit visit)
{
    visit(model.m_global);
    for (auto& soma : model.m_somas)
        visit(soma);
    using BranchPointer = std::conditional_t<std::is_const_v<Model>, const Branch*, Branch*>;
    for (auto* trees : {&model.m_dendrites, &model.m_axons})
        for (auto& tree : *trees)
            forEachBranch(BranchPointer(tree.m_pRoot), [&visit](auto& branch) { visit(branch); });
}

// Walks over a branch and its subtree: the branch, then its first child's subtree,
// then its next sibling's. All are iterative.

// Merges every branch with exactly one child with that child, from the branch down;
// pending is the walk's work list, handed in so that many small trees share one.
void mergeUnaryBranchesBelow(Branch* branch, std::vector<Branch*>& pending);

// Appends the child's samples (from its second on), spines (indices shifted to the
// parent's count less one) and markers to the parent. The links are left alone.
void mergeChildIntoBranch(Branch* parent, const Branch* child);

// Reverses the children of every branch of the subtree (post-order).
void reverseChildrenBelow(Branch* branch);

// Reverses the order of one branch's children.
void reverseChildren(Branch* branch);

// First angle and step of a fan of count items around centre with the given width.
struct Fan {
    float firstAngle = 0.0f;
    float step = 0.0f;
};
Fan computeFan(uint32_t count, float centre, float width);

} // namespace quillmere
