#pragma once
// What a round trip must keep: the trees' branching, the neurite length, and which
// content tests claim a text.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/registry/FormatTable.h"

#include <cmath>
#include <string>
#include <vector>

namespace quillmere {
namespace test {

// Sum of the segment lengths of every branch of every tree.
inline double neuriteLength(const MorphologyData& model)
{
    double total = 0.0;
    auto add = [&total](const Branch& branch) {
        for (size_t i = 1; i < branch.m_samples.size(); ++i) {
            const Sample& a = branch.m_samples[i - 1];
            const Sample& b = branch.m_samples[i];
            total += std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) +
                               double(a.z - b.z) * (a.z - b.z));
        }
    };
    for (const Tree& tree : model.m_dendrites)
        forEachBranch(tree.m_pRoot, add);
    for (const Tree& tree : model.m_axons)
        forEachBranch(tree.m_pRoot, add);
    return total;
}

// "D(2,0,0) A(0)": per dendrite, then per axon, the child counts of its branches in
// pre-order; apical dendrites are marked "P" unless the format at hand has no tree types.
inline std::string treeShape(const MorphologyData& model, bool markApical = true)
{
    std::string shape;
    auto describe = [&shape, markApical](const Tree& tree, const char* kind) {
        if (!shape.empty())
            shape += ' ';
        shape += markApical && tree.m_nType == TreeApical ? "P" : kind;
        shape += '(';
        bool first = true;
        forEachBranch(tree.m_pRoot, [&](const Branch& branch) {
            if (!first)
                shape += ',';
            first = false;
            shape += std::to_string(branch.childCount());
        });
        shape += ')';
    };
    for (const Tree& tree : model.m_dendrites)
        describe(tree, "D");
    for (const Tree& tree : model.m_axons)
        describe(tree, "A");
    return shape;
}

// The names of the built-in formats whose content test claims the text.
inline std::vector<std::string> claimants(const std::string& text)
{
    std::vector<std::string> names;
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        InputMem input(text.data(), int32_t(text.size()), false);
        ValidationOptions options;
        if (builtInFormatFunctions[index].m_pValidate(input, &options) == formatRecognised) {
            StringView name = getBuiltInFormatName(index);
            names.emplace_back(name.data(), size_t(name.length()));
        }
    }
    return names;
}

} // namespace test
} // namespace quillmere
