#pragma once
// The one in-memory form of a neuron reconstruction: somas, dendrite and axon
// trees of branches, and a global block of markers and spines.

#include "core/text/String.h"

#include <cstdint>
#include <list>
#include <map>
#include <vector>

namespace quillmere {

struct Sample {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float diameter = 0.0f;
};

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

// Marker name -> markers; names that differ only in case share one entry.
using MarkerMap = std::map<String, std::vector<Marker>, StringLess>;

class BranchData {
public:
    MarkerMap m_markers;
    std::vector<Sample> m_samples;
    std::vector<Spine> m_spines;
    int32_t m_nEndingType = 0;

    void clear();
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

    BranchData& data() { return *this; }
    const BranchData& data() const { return *this; }
};

// Deletes a branch with its first child's subtree and its following siblings with
// theirs. Iterative, so neither a deep chain nor a long sibling list can exhaust the stack.
void deleteBranchSubtree(Branch* branch);

// Deletes one branch and its descendants, but not its siblings.
void deleteBranchAndDescendants(Branch* branch);

Branch* insertFirstChild(Branch* branch, const BranchData& data);
Branch* insertNextSibling(Branch* branch, const BranchData& data);
Branch* insertOnlyChild(Branch* branch, const BranchData& data);

enum SomaType : int32_t {
    SomaPoints = 0,
    SomaCylinder = 1,
    SomaClosedContour = 2,
    SomaOpenContour = 3,
};

class Soma : public BranchData {
public:
    int32_t m_nType = SomaPoints;
};

enum TreeType : int32_t {
    TreeNormal = 0,
    TreeApical = 1,
};

class Tree {
public:
    Branch* m_pRoot = nullptr;
    int32_t m_nType = TreeNormal;

    Tree() = default;
    Tree(const Tree& other);
    Tree(Tree&& other) noexcept;
    Tree& operator=(const Tree& other);
    Tree& operator=(Tree&& other) noexcept;
    ~Tree();

    Branch* setRoot(const BranchData& data);
};

class MorphologyData {
public:
    std::list<Soma> m_somas;
    std::list<Tree> m_axons;
    std::list<Tree> m_dendrites;
    String m_sName;
    BranchData m_global;

    MorphologyData() = default;
    MorphologyData(const MorphologyData& other);
    MorphologyData& operator=(const MorphologyData& other);
    ~MorphologyData();

    std::list<Soma>::iterator appendSoma();
    std::list<Tree>::iterator addDendrite();
    std::list<Tree>::iterator addAxon();

    // Empties somas and trees; the name and the global block stay.
    void clear();

    // Operations over the trees (model operations).
    void mergeUnaryBranches();
    void duplicateLoneRootSamples();
    void convertLengthsToCoordinates();
    void scale(float factor);
    void reverseChildOrder();
    Sample somaCentroid() const;
    uint32_t markerCount() const;
    uint32_t spineCount() const;
    bool hasOnlyBifurcations() const;
    void removeAllMarkers();
    void removeAllSpines();
};

} // namespace quillmere
