/*
 * Implements the ownership and linking rules of the model. MarkerMap makes its std::map only when
 * an entry is added or a non-empty map is copied. Branch trees are plain first-child/next-sibling
 * links: the insert helpers allocate branches, and deleteBranchSubtree frees them. Tree copies go
 * through copyBranchTree, while Tree moves hand over the root pointer and null the source.
 * MorphologyData copies and moves its lists, and their Tree elements do the deep work.
 */
#include "core/model/MorphologyData.h"

#include <stdexcept>
#include <utility>

namespace quillmere {

// An empty source, whether it has no map or an empty one, leaves the copy with no map at all, so
// copies never carry an empty allocation.
MarkerMap::MarkerMap(const MarkerMap& other)
    : m_pMap(other.empty() ? nullptr : std::make_unique<Map>(*other.m_pMap))
{
}

MarkerMap& MarkerMap::operator=(const MarkerMap& other)
{
    if (this != &other)
        m_pMap = other.empty() ? nullptr : std::make_unique<Map>(*other.m_pMap);
    return *this;
}

MarkerMap::mapped_type& MarkerMap::at(const key_type& name)
{
    // Without a map no name is held, so this throws just as std::map::at would on an empty map.
    if (!m_pMap)
        throw std::out_of_range("MarkerMap::at: no such marker name");
    return m_pMap->at(name);
}

const MarkerMap::mapped_type& MarkerMap::at(const key_type& name) const
{
    if (!m_pMap)
        throw std::out_of_range("MarkerMap::at: no such marker name");
    return m_pMap->at(name);
}

// Made on first use by operator[]; apart from copying a non-empty map, this is the only place a
// map is created.
MarkerMap::Map& MarkerMap::map()
{
    if (!m_pMap)
        m_pMap = std::make_unique<Map>();
    return *m_pMap;
}

// With "a" holding 2 markers and "b" holding 3, this gives 5; a map with no allocation walks
// nothing and gives 0.
uint32_t countMarkers(const MarkerMap& markers)
{
    uint32_t count = 0;
    for (const auto& entry : markers)
        count += uint32_t(entry.second.size());
    return count;
}

void BranchData::clear()
{
    m_samples.clear();
    m_markers.clear();
    m_spines.clear();
}

// Compares each sample exactly with the first, with no tolerance; one sample is enough to be true,
// and no samples gives false.
bool isPointSoma(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    if (samples.empty())
        return false;
    for (const Sample& sample : samples) {
        if (sample.x != samples.front().x || sample.y != samples.front().y || sample.z != samples.front().z)
            return false;
    }
    return true;
}

// Each link must be -1 or an index below its own, so links only point back and cannot form a
// cycle. For three samples, {-1,0,0} passes and {-1,2,0} fails. No samples and no links also
// passes.
bool Soma::hasParents() const
{
    if (m_parents.size() != m_samples.size())
        return false;
    for (size_t i = 0; i < m_parents.size(); ++i) {
        if (m_parents[i] < -1 || m_parents[i] >= int32_t(i))
            return false;
    }
    return true;
}

uint32_t Branch::childCount() const
{
    uint32_t count = 0;
    for (const Branch* child = m_pFirstChild; child; child = child->m_pNextSibling)
        ++count;
    return count;
}

// Walks the whole sibling chain, so the cost grows with the number of children.
Branch* Branch::lastChild() const
{
    Branch* child = m_pFirstChild;
    if (!child)
        return nullptr;
    while (child->m_pNextSibling)
        child = child->m_pNextSibling;
    return child;
}

void deleteBranchSubtree(Branch* branch)
{
    // Every branch reached through first-child and next-sibling links is deleted; the
    // pending list replaces the recursion so depth and breadth cost heap, not stack.
    std::vector<Branch*> pending;
    if (branch)
        pending.push_back(branch);
    while (!pending.empty()) {
        Branch* current = pending.back();
        pending.pop_back();
        if (current->m_pNextSibling)
            pending.push_back(current->m_pNextSibling);
        if (current->m_pFirstChild)
            pending.push_back(current->m_pFirstChild);
        // Both links were read above, because the branch cannot be touched after it is deleted.
        delete current;
    }
}

void deleteBranchAndDescendants(Branch* branch)
{
    if (!branch)
        return;
    // A branch without a parent is only cut off from the siblings that follow it. If the branch is
    // not found in its parent's chain, the chain is left as it is.
    if (Branch* parent = branch->m_pParent) {
        if (parent->m_pFirstChild == branch) {
            parent->m_pFirstChild = branch->m_pNextSibling;
        } else {
            Branch* previous = parent->m_pFirstChild;
            while (previous && previous->m_pNextSibling != branch)
                previous = previous->m_pNextSibling;
            if (previous)
                previous->m_pNextSibling = branch->m_pNextSibling;
        }
    }
    // Clearing the sibling link keeps deleteBranchSubtree from also deleting the branches that
    // followed this one.
    branch->m_pNextSibling = nullptr;
    branch->m_pParent = nullptr;
    deleteBranchSubtree(branch);
}

// The new child goes in front, and the existing children become its following siblings. The branch
// must not be null.
Branch* insertFirstChild(Branch* branch, const BranchData& data)
{
    Branch* child = new Branch(data);
    child->m_pParent = branch;
    child->m_pNextSibling = branch->m_pFirstChild;
    branch->m_pFirstChild = child;
    return child;
}

// The new branch shares the parent; the parent's first-child link is left alone because the new
// branch comes after this one.
Branch* insertNextSibling(Branch* branch, const BranchData& data)
{
    Branch* sibling = new Branch(data);
    sibling->m_pParent = branch->m_pParent;
    sibling->m_pNextSibling = branch->m_pNextSibling;
    branch->m_pNextSibling = sibling;
    return sibling;
}

// The new child takes over every existing child and becomes their parent, so the branch ends with
// exactly one child.
Branch* insertOnlyChild(Branch* branch, const BranchData& data)
{
    Branch* child = new Branch(data);
    child->m_pParent = branch;
    child->m_pFirstChild = branch->m_pFirstChild;
    for (Branch* grandchild = child->m_pFirstChild; grandchild; grandchild = grandchild->m_pNextSibling)
        grandchild->m_pParent = child;
    branch->m_pFirstChild = child;
    return child;
}

Branch* copyBranchTree(const Branch* root)
{
    if (!root)
        return nullptr;
    // Pre-order, first child before next sibling; each copy becomes the last child of
    // its parent's copy (right after the copy of its previous sibling), so shape and
    // child order are kept. The pending list replaces the recursion.
    struct Pending {
        const Branch* source;
        Branch* copiedParent;
        Branch* previousCopy;
    };
    // Only the root's first child is queued, so the root's siblings are never copied.
    Branch* newRoot = new Branch(root->data());
    std::vector<Pending> pending;
    if (root->m_pFirstChild)
        pending.push_back({root->m_pFirstChild, newRoot, nullptr});
    try {
        while (!pending.empty()) {
            // With a root whose children are A then B, A is popped first and becomes the new
            // root's first child. Then B is queued with A's copy as its previous copy, and A's
            // children are queued on top. So A's subtree is copied before B is placed after A's
            // copy.
            Pending item = pending.back();
            pending.pop_back();
            Branch* copy = item.previousCopy ? insertNextSibling(item.previousCopy, item.source->data())
                                             : insertFirstChild(item.copiedParent, item.source->data());
            if (item.source->m_pNextSibling)
                pending.push_back({item.source->m_pNextSibling, item.copiedParent, copy});
            if (item.source->m_pFirstChild)
                pending.push_back({item.source->m_pFirstChild, copy, nullptr});
        }
    } catch (...) {
        // If any allocation throws, the partial copy is freed from its root before rethrowing.
        deleteBranchSubtree(newRoot);
        throw;
    }
    return newRoot;
}

Tree::Tree(const Tree& other)
    : m_pRoot(copyBranchTree(other.m_pRoot)), m_nType(other.m_nType), m_nSomaSample(other.m_nSomaSample)
{
}

// The source's root becomes null, so its destructor frees nothing.
Tree::Tree(Tree&& other) noexcept : m_pRoot(other.m_pRoot), m_nType(other.m_nType), m_nSomaSample(other.m_nSomaSample)
{
    other.m_pRoot = nullptr;
}

Tree& Tree::operator=(const Tree& other)
{
    if (this != &other) {
        // The copy is made before the old tree is deleted, so a copy that throws leaves this tree
        // as it was.
        Branch* copy = copyBranchTree(other.m_pRoot);
        deleteBranchSubtree(m_pRoot);
        m_pRoot = copy;
        m_nType = other.m_nType;
        m_nSomaSample = other.m_nSomaSample;
    }
    return *this;
}

Tree& Tree::operator=(Tree&& other) noexcept
{
    if (this != &other) {
        deleteBranchSubtree(m_pRoot);
        m_pRoot = other.m_pRoot;
        m_nType = other.m_nType;
        m_nSomaSample = other.m_nSomaSample;
        other.m_pRoot = nullptr;
    }
    return *this;
}

Tree::~Tree()
{
    deleteBranchSubtree(m_pRoot);
}

Branch* Tree::setRoot(const BranchData& data)
{
    // Allocating first copies the data before the old tree goes, even when that data belongs to a
    // branch of the old tree.
    Branch* root = new Branch(data);
    deleteBranchSubtree(m_pRoot);
    m_pRoot = root;
    return root;
}

MorphologyData::MorphologyData(const MorphologyData& other)
    : m_somas(other.m_somas),
      m_axons(other.m_axons),
      m_dendrites(other.m_dendrites),
      m_sName(other.m_sName),
      m_global(other.m_global)
{
}

MorphologyData::MorphologyData(MorphologyData&& other) noexcept
    : m_somas(std::move(other.m_somas)),
      m_axons(std::move(other.m_axons)),
      m_dendrites(std::move(other.m_dendrites)),
      m_sName(std::move(other.m_sName)),
      m_global(std::move(other.m_global))
{
}

MorphologyData& MorphologyData::operator=(const MorphologyData& other)
{
    if (this != &other) {
        // clear() frees this model's branch trees before the other model's lists are copied in.
        clear();
        m_somas = other.m_somas;
        m_axons = other.m_axons;
        m_dendrites = other.m_dendrites;
        m_sName = other.m_sName;
        m_global = other.m_global;
    }
    return *this;
}

MorphologyData& MorphologyData::operator=(MorphologyData&& other) noexcept
{
    if (this != &other) {
        m_somas = std::move(other.m_somas);
        m_axons = std::move(other.m_axons);
        m_dendrites = std::move(other.m_dendrites);
        m_sName = std::move(other.m_sName);
        m_global = std::move(other.m_global);
        // The source's lists are cleared explicitly so it is left with no somas or trees, whatever
        // the list moves left behind.
        other.m_somas.clear();
        other.m_axons.clear();
        other.m_dendrites.clear();
    }
    return *this;
}

MorphologyData::~MorphologyData() = default;

std::list<Soma>::iterator MorphologyData::appendSoma()
{
    m_somas.emplace_back();
    // std::list iterators stay valid through later appends, so callers can keep the one returned.
    return std::prev(m_somas.end());
}

TreeList::iterator MorphologyData::addDendrite()
{
    m_dendrites.emplace_back();
    return std::prev(m_dendrites.end());
}

TreeList::iterator MorphologyData::addAxon()
{
    m_axons.emplace_back();
    return std::prev(m_axons.end());
}

void MorphologyData::clear()
{
    for (Soma& soma : m_somas)
        soma.clear();
    // Each root is freed and then nulled, so the Tree destructors that run when the lists are
    // cleared free nothing twice.
    for (Tree& tree : m_axons) {
        deleteBranchSubtree(tree.m_pRoot);
        tree.m_pRoot = nullptr;
    }
    for (Tree& tree : m_dendrites) {
        deleteBranchSubtree(tree.m_pRoot);
        tree.m_pRoot = nullptr;
    }
    m_somas.clear();
    m_axons.clear();
    m_dendrites.clear();
}

void MorphologyData::addGlobalMarker(StringView name, const Marker& marker)
{
    // operator[] creates the map and the entry on first use, and the map's ordering decides which
    // names share an entry.
    m_global.m_markers[String(name)].push_back(marker);
}

void MorphologyData::addGlobalSpine(const Spine& spine)
{
    m_global.m_spines.push_back(spine);
}

} // namespace quillmere
