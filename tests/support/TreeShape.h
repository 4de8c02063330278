/*
 * Turns trees and whole models into text so that tests can compare readings by plain string
 * equality. branchShape walks one tree with an explicit stack and writes each branch's sample
 * count, with its children nested inside its parentheses. treesShape joins these shapes tree by
 * tree. modelText adds every soma, tree type, sample, marker, spine and ending type, then the
 * global data, always in the same order.
 */
#pragma once
// Comparing trees read back from a file: a text of each tree's branching and sample
// counts that reads like the tree, "(3(2)(2))", and a text of a whole model. Lengths
// are in ModelMeasures.h.

#include "core/model/MorphologyData.h"
#include "support/ModelMeasures.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quillmere {
namespace test {

// Per tree, in pre-order: "(" sample count, then the children, ")".
inline std::string branchShape(const Branch* root)
{
    std::string text;
    struct Step {
        const Branch* branch;
        bool closing;
    };
    // The stack of steps replaces recursion, so deep trees are walked without a deep call chain.
    // Each branch pushes its closing step before its children, so its ")" comes out only after its
    // whole subtree.
    std::vector<Step> pending{{root, false}};
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (step.closing) {
            text += ")";
            continue;
        }
        text += "(" + std::to_string(step.branch->m_samples.size());
        pending.push_back({step.branch, true});
        std::vector<const Branch*> children;
        for (const Branch* child = step.branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
            children.push_back(child);
        // Children are pushed in reverse so that the first child is popped first, keeping sibling
        // order. For example, a root of 3 samples with two children of 2 samples gives
        // "(3(2)(2))".
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({*child, false});
    }
    return text;
}

inline std::string treesShape(const TreeList& trees)
{
    std::string text;
    for (const Tree& tree : trees)
        text += tree.m_pRoot != nullptr ? branchShape(tree.m_pRoot) : std::string("()");
    return text;
}

// Everything a model holds, exactly, as text: two readings of one file are the same
// model when their texts are equal.
inline std::string modelText(const MorphologyData& model)
{
    auto number = [](double value) {
        char text[32];
        // Nine significant digits are enough to tell any two single-precision values apart, so the
        // texts differ whenever a stored value does.
        std::snprintf(text, sizeof(text), " %.9g", value);
        return std::string(text);
    };
    auto content = [&number](const BranchData& data) {
        std::string text;
        for (const Sample& s : data.m_samples)
            text += " [" + number(s.x) + number(s.y) + number(s.z) + number(s.diameter) + "]";
        for (const auto& entry : data.m_markers) {
            text += " marker '" + std::string(entry.first.c_str()) + "'";
            for (const Marker& m : entry.second)
                text += " [" + number(m.x) + number(m.y) + number(m.z) + number(m.diameter) + number(m.type) + "]";
        }
        for (const Spine& s : data.m_spines)
            text += " spine [" + number(s.x) + number(s.y) + number(s.z) + number(s.diameter) + number(s.shape) +
                    number(s.sampleIndex) + "]";
        return text + " ending " + std::to_string(data.m_nEndingType);
    };
    std::string text;
    for (const Soma& soma : model.m_somas)
        text += "soma " + std::to_string(soma.m_nType) + content(soma) + "\n";
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        // Dendrites and axons share one loop, and the header is chosen by comparing the list's
        // address.
        text += trees == &model.m_axons ? "axons\n" : "dendrites\n";
        for (const Tree& tree : *trees) {
            text += "tree " + std::to_string(tree.m_nType) + " " +
                    (tree.m_pRoot != nullptr ? branchShape(tree.m_pRoot) : std::string("()")) + "\n";
            std::vector<const Branch*> pending;
            if (tree.m_pRoot != nullptr)
                pending.push_back(tree.m_pRoot);
            while (!pending.empty()) {
                const Branch* branch = pending.back();
                pending.pop_back();
                text += " branch" + content(*branch) + "\n";
                // The sibling is pushed before the first child, so each subtree is written before
                // its next sibling. This is the same pre-order as branchShape.
                if (branch->m_pNextSibling != nullptr)
                    pending.push_back(branch->m_pNextSibling);
                if (branch->m_pFirstChild != nullptr)
                    pending.push_back(branch->m_pFirstChild);
            }
        }
    }
    return text + "global" + content(model.m_global) + "\n";
}

} // namespace test
} // namespace quillmere
