#pragma once
// Measures that tests of readers and writers compare: neurite length, the shape of
// the trees, and which content tests claim a text.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include <cmath>
#include <string>
#include <vector>

namespace quillmere {
namespace test {

inline double branchLength(const Branch& branch)
{
    double length = 0.0;
    for (size_t i = 1; i < branch.m_samples.size(); ++i) {
        const Sample& a = branch.m_samples[i - 1];
        const Sample& b = branch.m_samples[i];
        length += std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y) +
                            double(b.z - a.z) * (b.z - a.z));
    }
    return length;
}

// Sum of the distances between neighbouring samples over every dendrite and axon.
inline double neuriteLength(const MorphologyData& model)
{
    double total = 0.0;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons})
        for (const Tree& tree : *trees)
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot),
                          [&total](const Branch& branch) { total += branchLength(branch); });
    return total;
}

// Per dendrite and axon, in pre-order, "samples/children" of every branch.
inline std::string treeShape(const MorphologyData& model)
{
    std::string shape;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            shape += "[";
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&shape](const Branch& branch) {
                shape += std::to_string(branch.m_samples.size()) + "/" + std::to_string(branch.childCount()) + " ";
            });
            shape += "]";
        }
        shape += "|";
    }
    return shape;
}

// The indices of the built-in formats whose content test claims the bytes.
inline std::vector<int32_t> claimingFormats(const std::string& bytes)
{
    std::vector<int32_t> claims;
    for (int32_t index = 0; index < builtInFormatCount; ++index) {
        InputMem input(bytes.data(), int32_t(bytes.size()), false);
        ValidationOptions options;
        if (builtInFormatFunctions[index].m_pValidate(input, &options) == formatRecognised)
            claims.push_back(index);
    }
    return claims;
}

// The names of the built-in formats whose content test claims the text.
inline std::vector<std::string> claimants(const std::string& text)
{
    std::vector<std::string> names;
    for (int32_t index : claimingFormats(text)) {
        StringView name = getBuiltInFormatName(index);
        names.emplace_back(name.data(), size_t(name.length()));
    }
    return names;
}

// "D(2,0,0) A(0)": per dendrite, then per axon, the child counts of its branches in
// pre-order; apical dendrites are marked "P" unless the format at hand has no tree types.
inline std::string branchingShape(const MorphologyData& model, bool markApical = true)
{
    std::string shape;
    auto describe = [&shape, markApical](const Tree& tree, const char* kind) {
        if (!shape.empty())
            shape += ' ';
        shape += markApical && tree.m_nType == TreeApical ? "P" : kind;
        shape += '(';
        bool first = true;
        forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&](const Branch& branch) {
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

} // namespace test
} // namespace quillmere
