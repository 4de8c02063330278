#pragma once
// Comparing trees read back from a file: a text of each tree's branching and sample
// counts that reads like the tree, "(3(2)(2))". Lengths are in ModelMeasures.h.

#include "core/model/MorphologyData.h"
#include "support/ModelMeasures.h"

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

} // namespace test
} // namespace quillmere
