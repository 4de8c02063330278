/*
 * Wraps exporting with a chosen style and supplies gtest checks that walk two models side by side.
 * exportWithStyle changes only the style of default export options and hands back the text. The
 * expect helpers pair items by position in container order, so both inputs must list them in the
 * same order. Each helper first asserts equal sizes, and a failed ASSERT returns from that helper
 * before any element is indexed. expectSameTrees and expectSameSomas are built on
 * expectSameSamples and expectSameMarkers, and CompareParts lets a caller skip the parts a format
 * cannot carry.
 */
#pragma once
// What the tests of the Neurolucida formats share beside the common measures: writing
// with a style, and comparing the trees, somas and markers of two models.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillmere {
namespace test {

// The export's size bound is 32 << 20, that is 33,554,432. The ok pointer is optional; when it is
// given it receives the success flag, which starts false, so the caller sees false unless
// exportToText sets it.
inline std::string exportWithStyle(FormatExportFunction exporter, const MorphologyData& model, int32_t style,
                                   bool* ok = nullptr)
{
    ExportOptions options;
    options.m_nStyle = style;
    bool result = false;
    std::string bytes = exportToText(exporter, model, options, &result, 32 << 20);
    if (ok)
        *ok = result;
    return bytes;
}

inline int32_t branchCount(const TreeList& trees)
{
    int32_t count = 0;
    // Counts every branch that forEachBranch visits from each root, so a list of two trees holding
    // 5 and 3 branches gives 8.
    for (const Tree& tree : trees)
        forEachBranch(tree.m_pRoot, [&count](const Branch&) { ++count; });
    return count;
}

inline bool near(float a, float b, float tolerance)
{
    // The difference is taken in double so the subtraction adds no float rounding of its own. A
    // difference exactly equal to the tolerance passes, so a tolerance of 0 demands equal values.
    return std::fabs(double(a) - double(b)) <= tolerance;
}

// Compares x, y, z and diameter at each index in one check, so a failure prints both whole samples
// together with the caller's location and the index.
inline void expectSameSamples(const SampleVector& a, const SampleVector& b, float tolerance,
                              const std::string& where)
{
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(near(a[i].x, b[i].x, tolerance) && near(a[i].y, b[i].y, tolerance) &&
                    near(a[i].z, b[i].z, tolerance) && near(a[i].diameter, b[i].diameter, tolerance))
            << where << " sample " << i << ": " << a[i].x << " " << a[i].y << " " << a[i].z << " " << a[i].diameter
            << " against " << b[i].x << " " << b[i].y << " " << b[i].z << " " << b[i].diameter;
    }
}

// The two maps are walked in their own iteration order and paired by position, not looked up by
// name, so a name that is missing on one side shows up as a mismatch at that position. The size
// assert keeps other from running past b's end. Markers under a name are compared in vector order,
// and their type must match exactly, with no tolerance.
inline void expectSameMarkers(const MarkerMap& a, const MarkerMap& b, float tolerance, const std::string& where)
{
    ASSERT_EQ(a.size(), b.size()) << where;
    auto other = b.begin();
    for (const auto& entry : a) {
        EXPECT_TRUE(entry.first.equals(other->first)) << where << ": " << entry.first.c_str();
        ASSERT_EQ(entry.second.size(), other->second.size()) << where << ": " << entry.first.c_str();
        for (size_t k = 0; k < entry.second.size(); ++k) {
            const Marker& m = entry.second[k];
            const Marker& n = other->second[k];
            EXPECT_TRUE(near(m.x, n.x, tolerance) && near(m.y, n.y, tolerance) && near(m.z, n.z, tolerance) &&
                        near(m.diameter, n.diameter, tolerance))
                << where << " marker " << k;
            EXPECT_EQ(m.type, n.type) << where << " marker " << k;
        }
        ++other;
    }
}

// Each flag defaults to true. A test clears a flag when the format it round-trips cannot hold that
// part.
struct CompareParts {
    bool endings = true;
    bool markers = true;
    bool spines = true;
};

// Same tree shapes (first child first), samples, and (as asked) endings, markers and spines.
inline void expectSameTrees(const TreeList& a, const TreeList& b, float tolerance,
                            CompareParts parts = {})
{
    ASSERT_EQ(a.size(), b.size());
    auto other = b.begin();
    int32_t treeNumber = 0;
    for (const Tree& tree : a) {
        EXPECT_EQ(tree.m_nType, other->m_nType);
        // The walk uses an explicit stack of paired branches instead of recursion, so its depth
        // stays off the call stack. This matters for the 2,000-level chains the XML tests compare.
        std::vector<std::pair<const Branch*, const Branch*>> pending{{tree.m_pRoot, other->m_pRoot}};
        int32_t branchNumber = 0;
        while (!pending.empty()) {
            auto [left, right] = pending.back();
            pending.pop_back();
            const std::string where = "tree " + std::to_string(treeNumber) + " branch " + std::to_string(branchNumber);
            // Both sides must be null or both non-null. The assert stops the tree at the first
            // difference in shape, before right is dereferenced.
            ASSERT_EQ(left == nullptr, right == nullptr) << where;
            if (!left)
                continue;
            ++branchNumber;
            expectSameSamples(left->m_samples, right->m_samples, tolerance, where);
            // Endings are compared only at leaves, where a branch has no first child.
            if (parts.endings && !left->m_pFirstChild) {
                EXPECT_EQ(left->m_nEndingType, right->m_nEndingType) << where;
            }
            if (parts.markers)
                expectSameMarkers(left->m_markers, right->m_markers, tolerance, where);
            if (parts.spines) {
                // Spines are compared by count, sample index and x only.
                ASSERT_EQ(left->m_spines.size(), right->m_spines.size()) << where;
                for (size_t s = 0; s < left->m_spines.size(); ++s) {
                    EXPECT_EQ(left->m_spines[s].sampleIndex, right->m_spines[s].sampleIndex) << where;
                    EXPECT_TRUE(near(left->m_spines[s].x, right->m_spines[s].x, tolerance)) << where;
                }
            }
            // A root's siblings are never pushed, because a root has no parent. Each walk
            // therefore stays within its own tree while it covers every child and sibling below
            // the root.
            pending.push_back({left->m_pFirstChild, right->m_pFirstChild});
            if (left->m_pParent)
                pending.push_back({left->m_pNextSibling, right->m_pNextSibling});
        }
        ++other;
        ++treeNumber;
    }
}

// Somas are paired in list order and compared by type and samples. Their markers are compared only
// when markers is true.
inline void expectSameSomas(const MorphologyData& a, const MorphologyData& b, float tolerance, bool markers = true)
{
    ASSERT_EQ(a.m_somas.size(), b.m_somas.size());
    auto other = b.m_somas.begin();
    for (const Soma& soma : a.m_somas) {
        EXPECT_EQ(soma.m_nType, other->m_nType);
        expectSameSamples(soma.m_samples, other->m_samples, tolerance, "soma");
        if (markers)
            expectSameMarkers(soma.m_markers, other->m_markers, tolerance, "soma");
        ++other;
    }
}

} // namespace test
} // namespace quillmere
