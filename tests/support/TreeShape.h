#pragma once
// Comparing trees read back from a file: a text of each tree's branching and sample
// counts, and the total neurite length.

#include "core/model/MorphologyData.h"

#include <cmath>
#include <string>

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
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({*child, false});
    }
    return text;
}

inline std::string treesShape(const std::list<Tree>& trees)
{
    std::string text;
    for (const Tree& tree : trees)
        text += tree.m_pRoot != nullptr ? branchShape(tree.m_pRoot) : std::string("()");
    return text;
}

inline double branchesLength(const Branch* root)
{
    double length = 0.0;
    forEachBranch(root, [&length](const Branch& branch) {
        for (size_t i = 1; i < branch.m_samples.size(); ++i) {
            const Sample& a = branch.m_samples[i - 1];
            const Sample& b = branch.m_samples[i];
            length += std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) +
                                double(a.z - b.z) * (a.z - b.z));
        }
    });
    return length;
}

inline double neuriteLength(const MorphologyData& model)
{
    double length = 0.0;
    for (const Tree& tree : model.m_dendrites)
        length += branchesLength(tree.m_pRoot);
    for (const Tree& tree : model.m_axons)
        length += branchesLength(tree.m_pRoot);
    return length;
}

} // namespace test
} // namespace quillmere
