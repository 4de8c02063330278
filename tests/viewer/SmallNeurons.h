#pragma once
// Small neurons built directly in the model, for the viewer tests.

#include "core/model/MorphologyData.h"

#include <cstdint>

namespace quillmere {
namespace test {

struct NeuronShape {
    int somas = 0;
    int dendrites = 0;
    int axons = 0;
    int rootChildren = 2;      // children of each tree's root branch
    bool treeMarkers = false;  // on the first dendrite's root branch
    bool somaMarkers = false;  // on the first soma
    bool globalMarkers = false;
    bool treeSpines = false;   // on the first dendrite's root branch
    bool somaSpines = false;   // on the last soma
    bool globalSpines = false;
};

inline BranchData branchData(float x, int samples)
{
    BranchData data;
    for (int i = 0; i < samples; ++i)
        data.m_samples.push_back(Sample{x + float(i), 0.0f, 0.0f, 1.0f});
    return data;
}

// Somas hold one sample at x = their index; trees are a root of two samples with
// rootChildren children of two samples each.
inline MorphologyData buildNeuron(const NeuronShape& shape)
{
    MorphologyData model;
    for (int i = 0; i < shape.somas; ++i) {
        Soma& soma = *model.appendSoma();
        soma.m_samples.push_back(Sample{float(i), 0.0f, 0.0f, 10.0f});
    }
    auto addTree = [&](Tree& tree, float x) {
        Branch* root = tree.setRoot(branchData(x, 2));
        Branch* previous = nullptr;
        for (int c = 0; c < shape.rootChildren; ++c)
            previous = previous ? insertNextSibling(previous, branchData(x + 10.0f * float(c + 1), 2))
                                : insertFirstChild(root, branchData(x + 10.0f, 2));
    };
    for (int i = 0; i < shape.dendrites; ++i)
        addTree(*model.addDendrite(), 100.0f * float(i + 1));
    for (int i = 0; i < shape.axons; ++i)
        addTree(*model.addAxon(), -100.0f * float(i + 1));

    Branch* firstDendrite = model.m_dendrites.empty() ? nullptr : model.m_dendrites.front().m_pRoot;
    if (shape.treeMarkers && firstDendrite)
        firstDendrite->m_markers[String("Cross")].push_back(Marker{1.0f, 2.0f, 3.0f, 1.0f, 1});
    if (shape.somaMarkers && !model.m_somas.empty())
        model.m_somas.front().m_markers[String("Dot")].push_back(Marker{0.0f, 1.0f, 0.0f, 1.0f, 2});
    if (shape.globalMarkers)
        model.m_global.m_markers[String("Star")].push_back(Marker{5.0f, 5.0f, 5.0f, 1.0f, 3});
    if (shape.treeSpines && firstDendrite)
        firstDendrite->m_spines.push_back(Spine{1.0f, 1.0f, 0.0f, 0.5f, 0, 1});
    if (shape.somaSpines && !model.m_somas.empty())
        model.m_somas.back().m_spines.push_back(Spine{0.0f, 2.0f, 0.0f, 0.5f, 0, 0});
    if (shape.globalSpines)
        model.m_global.m_spines.push_back(Spine{9.0f, 9.0f, 9.0f, 0.5f, 0, 0});
    return model;
}

inline size_t somaSpineCount(const MorphologyData& model)
{
    size_t count = 0;
    for (const Soma& soma : model.m_somas)
        count += soma.m_spines.size();
    return count;
}

} // namespace test
} // namespace quillmere
