#include "viewer/core/ComponentGeometry.h"

#include "viewer/core/ComponentDisplayList.h"
#include "viewer/SmallNeurons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmere;
using quillmere::test::NeuronShape;

namespace {

BranchData samplesAt(std::initializer_list<Sample> samples)
{
    BranchData data;
    data.m_samples.assign(samples.begin(), samples.end());
    return data;
}

// "S" strips, "B" ball, "P" points, each with its row: "S0 B1 S2 P3".
std::string layout(const ComponentGeometry& geometry)
{
    static const char kinds[] = "SBP";
    std::string text;
    for (const GeometryGroup& group : geometry.groups) {
        if (!text.empty())
            text += ' ';
        text += kinds[group.kind];
        text += std::to_string(group.row);
    }
    return text;
}

// A comb: at every point of its main line a side branch leaves.
MorphologyData comb(int forks)
{
    MorphologyData model;
    Branch* main = model.addDendrite()->setRoot(samplesAt({{0, 0, 0, 1}, {1, 0, 0, 1}}));
    for (int i = 1; i <= forks; ++i) {
        const float x = float(i);
        Branch* next = insertFirstChild(main, samplesAt({{x, 0, 0, 1}, {x + 1, 0, 0, 1}}));
        insertNextSibling(next, samplesAt({{x, 0, 0, 1}, {x, 2, 0, 1}}));
        main = next;
    }
    return model;
}

} // namespace

// One group per component row, in the rows' order, however many branches a tree has.
TEST(ComponentGeometry, OneGroupPerRowWhateverTheBranches)
{
    NeuronShape full;
    full.somas = 2;
    full.dendrites = 3;
    full.axons = 1;
    full.treeMarkers = full.globalMarkers = true;
    full.treeSpines = full.somaSpines = true;
    struct Case {
        const char* name;
        MorphologyData model;
        const char* layout;
    };
    const Case cases[] = {
        // The somas of SmallNeurons are one sample each: balls.
        {"somas, trees, markers and spines", test::buildNeuron(full), "B0 B1 S2 S3 S4 S5 P6 P7"},
        {"a comb of 10 forks", comb(10), "S0"},
        {"a comb of 10,000 forks", comb(10000), "S0"},
        {"nothing", MorphologyData(), ""},
    };
    for (const Case& c : cases) {
        const ComponentGeometry geometry = buildComponentGeometry(c.model);
        EXPECT_EQ(layout(geometry), c.layout) << c.name;
        // Rows match those of the component list.
        const ComponentDisplayList rows = componentRowsForModel(c.model);
        for (const GeometryGroup& group : geometry.groups)
            EXPECT_LT(size_t(group.row), rows.size()) << c.name;
    }
    const ComponentGeometry big = buildComponentGeometry(comb(10000));
    // Every branch is one strip of its two samples, in pre-order.
    ASSERT_EQ(big.groups[0].stripCounts.size(), 1u + 2u * 10000u);
    EXPECT_EQ(big.groups[0].vertexCount(), 2u * (1u + 2u * 10000u));
    EXPECT_EQ(big.groups[0].stripFirsts[1], 2);
    EXPECT_EQ(big.groups[0].stripCounts[1], 2);
    EXPECT_FLOAT_EQ(big.maximum[0], 10001.0f);
    EXPECT_FLOAT_EQ(big.maximum[1], 2.0f);
}

TEST(ComponentGeometry, SomasOutlinesAndBalls)
{
    MorphologyData model;
    Soma& closed = *model.appendSoma();
    closed.m_nType = SomaClosedContour;
    closed.m_samples = {{0, 0, 0, 1}, {2, 0, 0, 1}, {2, 2, 0, 1}};
    Soma& open = *model.appendSoma();
    open.m_nType = SomaOpenContour;
    open.m_samples = {{0, 0, 0, 1}, {0, 3, 0, 1}};
    // A zero-length soma segment: one point, the larger diameter.
    Soma& ball = *model.appendSoma();
    ball.m_samples = {{10, 10, 10, 4}, {10, 10, 10, 8}};
    model.appendSoma(); // no samples: nothing to draw, still its row
    const ComponentGeometry geometry = buildComponentGeometry(model);
    ASSERT_EQ(layout(geometry), "S0 S1 B2 S3");
    // The closed outline returns to its first sample.
    EXPECT_EQ(geometry.groups[0].stripCounts, std::vector<int32_t>{4});
    EXPECT_FLOAT_EQ(geometry.groups[0].vertices[9], 0.0f);
    EXPECT_EQ(geometry.groups[1].stripCounts, std::vector<int32_t>{2});
    EXPECT_FLOAT_EQ(geometry.groups[2].radius, 4.0f);
    EXPECT_EQ(geometry.groups[2].vertexCount(), 1u);
    EXPECT_TRUE(geometry.groups[3].stripCounts.empty());
    // The ball widens the box by its radius.
    EXPECT_FLOAT_EQ(geometry.maximum[0], 14.0f);
    EXPECT_FLOAT_EQ(geometry.minimum[2], 0.0f);
}

// A branch whose first spine has shape 4 stands for a spine: drawn in the spines row's
// colour, after the ordinary branches of its kind of tree. A soma never is one.
TEST(ComponentGeometry, SpineBranchesTakeTheSpinesRow)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_samples = {{0, -30, 0, 2}, {0, 30, 0, 2}};
    soma.m_spines.push_back(Spine{0, 0, 0, 1, 4, 0});
    Branch* root = model.addDendrite()->setRoot(samplesAt({{0, 40, 0, 1}, {0, 80, 0, 1}}));
    Branch* spineBranch = insertFirstChild(root, samplesAt({{0, 80, 0, 1}, {0, 90, 0, 1}}));
    spineBranch->m_spines.push_back(Spine{0, 85, 0, 1, 4, 1});
    model.addAxon()->setRoot(samplesAt({{0, -40, 0, 1}, {0, -80, 0, 1}}));
    model.m_global.m_markers["dot"].push_back(Marker{5, 5, 5, 1, 0});
    // Rows: soma 0, dendrite 1, axon 2, markers 3, spines 4.
    const ComponentGeometry geometry = buildComponentGeometry(model);
    EXPECT_EQ(layout(geometry), "S0 S1 S4 S2 P3 P4");
    EXPECT_EQ(geometry.groups[1].stripCounts.size(), 1u);
    EXPECT_EQ(geometry.groups[2].stripCounts.size(), 1u);
    EXPECT_FLOAT_EQ(geometry.groups[2].vertices[4], 90.0f);
    // Markers and spines leave the box to the samples.
    EXPECT_FLOAT_EQ(geometry.maximum[1], 90.0f);
    EXPECT_FLOAT_EQ(geometry.maximum[0], 0.0f);
    // The spines group holds every spine, the soma's included.
    EXPECT_EQ(geometry.groups[5].vertexCount(), 2u);
}

TEST(ComponentGeometry, NeuronWithoutSamplesIsBoxedByItsMarkersOrStandsAtTheOrigin)
{
    MorphologyData markers;
    markers.m_global.m_markers["far"].push_back(Marker{100, 100, 0, 1, 0});
    markers.m_global.m_markers["far"].push_back(Marker{120, 80, 0, 1, 0});
    const ComponentGeometry boxed = buildComponentGeometry(markers);
    EXPECT_EQ(layout(boxed), "P0");
    EXPECT_FLOAT_EQ(boxed.minimum[0], 100.0f);
    EXPECT_FLOAT_EQ(boxed.maximum[0], 120.0f);
    EXPECT_FLOAT_EQ(boxed.minimum[1], 80.0f);

    MorphologyData empty;
    empty.appendSoma();
    const ComponentGeometry origin = buildComponentGeometry(empty);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(origin.minimum[axis], 0.0f);
        EXPECT_EQ(origin.maximum[axis], 0.0f);
    }
}
