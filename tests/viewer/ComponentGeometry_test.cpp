#include "viewer/core/ComponentGeometry.h"

#include "viewer/core/ComponentDisplayList.h"
#include "viewer/core/MorphologyDataManager.h"
#include "viewer/SmallNeurons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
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

// "S" strips, "B" ball, "P" points, each with its row and, after "/", the row of the
// soma or tree it hangs on: "S0 B1 S2 P3 P3/2".
std::string layout(const ComponentGeometry& geometry)
{
    static const char kinds[] = "SBP";
    std::string text;
    for (const GeometryGroup& group : geometry.groups) {
        if (!text.empty())
            text += ' ';
        text += kinds[group.kind];
        text += std::to_string(group.row);
        if (group.ownerRow >= 0)
            text += "/" + std::to_string(group.ownerRow);
    }
    return text;
}

using Point = std::array<float, 3>;

// Samples as a set (outlines and branch starts repeat points), markers and spines
// one entry each.
struct Points {
    std::set<Point> samples;
    std::vector<Point> markers;
    std::vector<Point> spines;

    void sort()
    {
        std::sort(markers.begin(), markers.end());
        std::sort(spines.begin(), spines.end());
    }
};

// What the view draws of the model with these rows: the groups whose colour is not
// hidden.
Points drawnPoints(const MorphologyData& model, const ComponentDisplayList& rows)
{
    Points drawn;
    for (const GeometryGroup& group : buildComponentGeometry(model).groups) {
        uint8_t rgba[4];
        groupColour(rows, group.row, group.ownerRow, rgba);
        if (rgba[3] == 0)
            continue;
        for (size_t i = 0; i < group.vertexCount(); ++i) {
            const Point point{group.vertices[3 * i], group.vertices[3 * i + 1], group.vertices[3 * i + 2]};
            if (group.holds == GeometryGroup::Samples)
                drawn.samples.insert(point);
            else
                (group.holds == GeometryGroup::Markers ? drawn.markers : drawn.spines).push_back(point);
        }
    }
    drawn.sort();
    return drawn;
}

// What a model holds.
Points heldPoints(const MorphologyData& model)
{
    Points held;
    forEachBranchData(model, [&held](const BranchData& data) {
        for (const Sample& sample : data.m_samples)
            held.samples.insert({sample.x, sample.y, sample.z});
        for (const auto& named : data.m_markers)
            for (const Marker& marker : named.second)
                held.markers.push_back({marker.x, marker.y, marker.z});
        for (const Spine& spine : data.m_spines)
            held.spines.push_back({spine.x, spine.y, spine.z});
    });
    held.sort();
    return held;
}

// A store whose entries are freed when the test ends.
struct Store : MorphologyDataManager {
    ~Store() override
    {
        for (auto& entry : m_objects)
            deleteNeuronData(entry.second);
    }
};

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
        // The somas of SmallNeurons are one sample each: balls. Markers: the neuron's
        // own, then the first dendrite's; spines: the second soma's in its row, then
        // the first dendrite's.
        {"somas, trees, markers and spines", test::buildNeuron(full), "B0 B1 S2 S3 S4 S5 P6 P6/2 P1 P7/2"},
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
// colour, after the ordinary branches of its kind of tree, and hidden with its tree. A
// soma never is one.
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
    EXPECT_EQ(layout(geometry), "S0 S1 S4/1 S2 P3 P0 P4/1");
    EXPECT_EQ(geometry.groups[1].stripCounts.size(), 1u);
    EXPECT_EQ(geometry.groups[2].stripCounts.size(), 1u);
    EXPECT_FLOAT_EQ(geometry.groups[2].vertices[4], 90.0f);
    // Markers and spines leave the box to the samples.
    EXPECT_FLOAT_EQ(geometry.maximum[1], 90.0f);
    EXPECT_FLOAT_EQ(geometry.maximum[0], 0.0f);
    // The soma's spine is the soma's, the tree's the tree's.
    EXPECT_EQ(geometry.groups[5].vertexCount(), 1u);
    EXPECT_EQ(geometry.groups[5].holds, GeometryGroup::Spines);
    EXPECT_EQ(geometry.groups[6].vertexCount(), 1u);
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

// The view draws what Export Visible writes: the markers and spines of a soma or tree
// switched off are hidden with it, spines on a soma go with the soma, whatever rows
// are switched off.
TEST(ComponentGeometry, DrawnIsWhatTheVisibleCopyHolds)
{
    Store store;
    const int32_t id = loadNeuronFile(store, QUILLMERE_TEST_DATA_DIR "/asc/two_children_spines_markers.asc");
    ASSERT_NE(id, -1);
    // Rows: soma 0, dendrite 1 (a marker, 2 spines), apical dendrite 2 (a spine),
    // axon 3, markers 4, spines 5; the soma holds a marker, the neuron 2 of its own.
    const MorphologyData& asc = store.getObject(id)->model;
    ASSERT_EQ(componentRowsForModel(asc).size(), 6u);
    // Rows: somas 0 and 1 (the second with a spine), dendrites 2 (a marker and a
    // spine), 3 and 4, axon 5, markers 6, spines 7; a marker on the first soma and a
    // marker and a spine of the neuron's own.
    test::NeuronShape shape;
    shape.somas = 2;
    shape.dendrites = 3;
    shape.axons = 1;
    shape.treeMarkers = shape.somaMarkers = shape.globalMarkers = true;
    shape.treeSpines = shape.somaSpines = shape.globalSpines = true;
    const MorphologyData built = test::buildNeuron(shape);
    struct Case {
        const char* name;
        const MorphologyData* model;
        std::vector<int> off;
        size_t markers, spines; // written, soma spines included
    };
    const Case cases[] = {
        {"all on", &asc, {}, 4, 3},
        {"only markers on: the neuron's own", &asc, {0, 1, 2, 3, 5}, 2, 0},
        {"a tree off: its marker and spines go", &asc, {1}, 3, 1},
        {"the soma off: its marker goes", &asc, {0}, 3, 3},
        {"the apical tree off", &asc, {2}, 4, 2},
        {"markers off", &asc, {4}, 0, 3},
        {"spines off", &asc, {5}, 4, 0},
        {"only spines on: none of the neuron's own", &asc, {0, 1, 2, 3, 4}, 0, 0},
        {"everything off", &asc, {0, 1, 2, 3, 4, 5}, 0, 0},
        {"all on, spines on a soma", &built, {}, 3, 3},
        {"spines off: the soma's stay with it", &built, {7}, 3, 1},
        {"the soma with a spine off", &built, {1}, 3, 2},
        {"the soma with a marker off", &built, {0}, 2, 3},
        {"only markers and spines on", &built, {0, 1, 2, 3, 4, 5}, 1, 1},
    };
    for (const Case& c : cases) {
        ComponentDisplayList rows = componentRowsForModel(*c.model);
        for (int row : c.off)
            rows.at(size_t(row)).setVisible(false);
        const Points held = heldPoints(makeVisibleCopy(*c.model, rows));
        const Points drawn = drawnPoints(*c.model, rows);
        EXPECT_EQ(held.markers.size(), c.markers) << c.name;
        EXPECT_EQ(held.spines.size(), c.spines) << c.name;
        EXPECT_EQ(drawn.markers, held.markers) << c.name;
        EXPECT_EQ(drawn.spines, held.spines) << c.name;
        EXPECT_EQ(drawn.samples, held.samples) << c.name;
    }
}
