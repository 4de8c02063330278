/*
 * Tests how component rows are derived from a neuron model, how rows are shown, hidden and
 * coloured, and how a copy of a model keeps only the components whose rows are shown. Most tests
 * build a model from a NeuronShape with test::buildNeuron, turn it into a ComponentDisplayList
 * with componentRowsForModel, and pass that list to switchRowsTogether, selectionColour, rowColour
 * or makeVisibleCopy. rowLetters reduces a list to one letter per row so a whole layout compares
 * as one string. The two store tests add a NeuronData to viewerData.dataManager, use its id, then
 * remove it from the store before freeing it.
 */
#include "viewer/core/ComponentDisplayList.h"

#include "viewer/core/MorphologyDataManager.h"
#include "viewer/core/NeuronExport.h"
#include "viewer/SmallNeurons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmere;
using quillmere::test::NeuronShape;

namespace {

// Indexes "SDAMP" by each row's type value, so the expected strings throughout assume soma,
// dendrite, axon, markers and spines take the values zero to four in that order.
std::string rowLetters(const ComponentDisplayList& rows)
{
    static const char letters[] = "SDAMP";
    std::string text;
    for (const ComponentDisplayEntry& row : rows)
        text += letters[row.type];
    return text;
}

// Two somas, three dendrites, one axon; markers on a soma (the first), a tree and
// the global block; spines on a tree, the global block and a soma (the last).
// Rows: S S D D D A M P.
NeuronShape fullShape()
{
    NeuronShape shape;
    shape.somas = 2;
    shape.dendrites = 3;
    shape.axons = 1;
    // Chained assignment: all three marker flags take the same value.
    shape.treeMarkers = shape.somaMarkers = shape.globalMarkers = true;
    shape.treeSpines = shape.somaSpines = shape.globalSpines = true;
    return shape;
}

} // namespace

// Each case builds a neuron, derives its rows and compares their letters, with the case name added
// to any failure. For twoSomasMarkers: two S, three D, one A, and one M from the tree markers;
// there is no P because no spine flag is set.
TEST(ComponentDisplayList, RowsFollowTheModel)
{
    struct Case {
        const char* name;
        NeuronShape shape;
        const char* rows; // S soma, D dendrite, A axon, M markers, P spines
    };
    NeuronShape twoSomasMarkers;
    twoSomasMarkers.somas = 2;
    twoSomasMarkers.dendrites = 3;
    twoSomasMarkers.axons = 1;
    twoSomasMarkers.treeMarkers = true;
    NeuronShape somaSpinesOnly;
    somaSpinesOnly.somas = 1;
    somaSpinesOnly.dendrites = 1;
    somaSpinesOnly.somaSpines = true;
    NeuronShape globalOnly;
    globalOnly.globalMarkers = true;
    globalOnly.globalSpines = true;
    NeuronShape somaMarkersOnly;
    somaMarkersOnly.somas = 1;
    somaMarkersOnly.somaMarkers = true;
    NeuronShape axonsOnly;
    axonsOnly.axons = 2;
    // Spines on a soma alone yield no P row, while markers on a soma alone do yield an M row.
    Case cases[] = {
        {"two somas, three dendrites, an axon and markers", twoSomasMarkers, "SSDDDAM"},
        {"spines only on a soma give no spines row", somaSpinesOnly, "SD"},
        {"global markers and spines", globalOnly, "MP"},
        {"soma markers count as markers", somaMarkersOnly, "SM"},
        {"axons only", axonsOnly, "AA"},
        {"everything", fullShape(), "SSDDDAMP"},
        {"empty model", NeuronShape(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rowLetters(componentRowsForModel(test::buildNeuron(c.shape))), c.rows) << c.name;
}

// addDendrite gives the model a fourth dendrite, but without a root it adds no row, so the letters
// stay those of fullShape.
TEST(ComponentDisplayList, TreeWithoutRootHasNoRow)
{
    MorphologyData model = test::buildNeuron(fullShape());
    model.addDendrite(); // no root
    EXPECT_EQ(rowLetters(componentRowsForModel(model)), "SSDDDAMP");
}

// makeDefault sets the type, shows the row and gives a full-alpha colour per type. setVisible ties
// alpha to visibility: false sets it to 0, and true sets it back to 255.
TEST(ComponentDisplayList, DefaultColoursAreVisibleAndOpaque)
{
    struct Case {
        ComponentType type;
        uint8_t red, green, blue;
    } cases[] = {
        {ComponentSoma, 0, 0, 255},      {ComponentDendrite, 0, 255, 0}, {ComponentAxon, 255, 0, 0},
        {ComponentMarkers, 255, 0, 255}, {ComponentSpines, 0, 255, 255},
    };
    for (const Case& c : cases) {
        ComponentDisplayEntry row = ComponentDisplayEntry::makeDefault(c.type);
        EXPECT_EQ(row.type, c.type);
        EXPECT_TRUE(row.visible);
        EXPECT_EQ(row.red, c.red) << c.type;
        EXPECT_EQ(row.green, c.green) << c.type;
        EXPECT_EQ(row.blue, c.blue) << c.type;
        EXPECT_EQ(row.alpha, 255) << c.type;
        row.setVisible(false);
        EXPECT_FALSE(row.visible);
        EXPECT_EQ(row.alpha, 0);
        row.setVisible(true);
        EXPECT_EQ(row.alpha, 255);
    }
}

// ON/OFF on selected rows: all on unless all are on, then all off.
TEST(ComponentDisplayList, SelectedRowsSwitchTogether)
{
    // Cases traced: for "YYY" with rows 0 and 2 selected, both are shown, so both go off and the
    // result is "NYN". For "YNY" with {0, 7}, index 7 is past the end and ignored, so only row 0
    // counts; it is shown, so it goes off. An empty selection changes nothing.
    struct Case {
        const char* before; // Y shown, N hidden, one letter per row
        std::vector<size_t> selected;
        const char* after;
    };
    const Case cases[] = {
        {"YNY", {0, 1}, "YYY"}, {"YYY", {0, 2}, "NYN"}, {"NNY", {0, 1}, "YYY"},
        {"YNY", {1}, "YYY"},    {"YYN", {}, "YYN"},     {"YNY", {0, 7}, "NNY"},
    };
    for (const Case& c : cases) {
        ComponentDisplayList rows;
        // Each letter becomes a dendrite row, shown for 'Y' and hidden otherwise.
        for (const char* letter = c.before; *letter; ++letter) {
            rows.push_back(ComponentDisplayEntry::makeDefault(ComponentDendrite));
            rows.back().setVisible(*letter == 'Y');
        }
        switchRowsTogether(rows, c.selected);
        std::string after;
        for (const ComponentDisplayEntry& row : rows) {
            after += row.visible ? 'Y' : 'N';
            // Alpha must follow visibility after the switch, not just the visible flag.
            EXPECT_EQ(row.alpha, row.visible ? 255 : 0);
        }
        EXPECT_EQ(after, c.after) << c.before;
    }
}

// selectionColour writes the RGB of the first shown row among those selected. If none of them is
// shown, it writes the first selected row's colour. It returns false for an empty selection or one
// lying wholly past the end.
TEST(ComponentDisplayList, ColourChooserStartsAtTheFirstShownSelectedRow)
{
    ComponentDisplayList rows = {ComponentDisplayEntry::makeDefault(ComponentSoma),
                                 ComponentDisplayEntry::makeDefault(ComponentDendrite),
                                 ComponentDisplayEntry::makeDefault(ComponentAxon)};
    rows[0].setVisible(false);
    // Starting at 1 makes each write visible in the checks.
    uint8_t rgb[3] = {1, 1, 1};
    ASSERT_TRUE(selectionColour(rows, {0, 2}, rgb));
    EXPECT_EQ(rgb[0], 255); // the axon's red, not the hidden soma's blue
    EXPECT_EQ(rgb[2], 0);
    ASSERT_TRUE(selectionColour(rows, {0}, rgb));
    EXPECT_EQ(rgb[2], 255); // only hidden rows: the first one's
    EXPECT_FALSE(selectionColour(rows, {}, rgb));
    // Index 9 is past the three rows, so nothing is selected.
    EXPECT_FALSE(selectionColour(rows, {9}, rgb));

    // rowColour gives a row's RGBA, with alpha 0 when the row is hidden.
    uint8_t rgba[4];
    rowColour(rows, 1, rgba);
    EXPECT_EQ(rgba[1], 255);
    EXPECT_EQ(rgba[3], 255);
    rowColour(rows, 0, rgba);
    EXPECT_EQ(rgba[3], 0);
    // -1 and 3 test both sides of the three rows; an out-of-range index yields all four channels
    // zero.
    for (int32_t outside : {-1, 3}) {
        rowColour(rows, outside, rgba);
        EXPECT_EQ(rgba[0] | rgba[1] | rgba[2] | rgba[3], 0) << outside;
    }
}

// buildComponentDisplayList fills one shared list, which componentDisplayList returns by
// reference; the address check shows it is the same object on every call.
TEST(ComponentDisplayList, SharedListIsBuiltFromTheStore)
{
    // Removed from the store before it is freed, so the store never holds a pointer to freed
    // memory.
    NeuronData* neuron = new NeuronData();
    neuron->model = test::buildNeuron(fullShape());
    int32_t id = viewerData.dataManager.addObject(neuron);
    buildComponentDisplayList(id);
    EXPECT_EQ(rowLetters(componentDisplayList()), "SSDDDAMP");
    EXPECT_EQ(&componentDisplayList(), &componentDisplayList());

    // An unknown id leaves the list empty.
    buildComponentDisplayList(id + 1000);
    EXPECT_TRUE(componentDisplayList().empty());

    viewerData.dataManager.removeObject(id);
    deleteNeuronData(neuron);
}

// Rows of fullShape: 0 and 1 somas, 2 to 4 dendrites, 5 the axon, 6 markers, 7 spines. The spines
// column counts tree and global spines, and the soma's spine has its own column. Hiding row 2
// takes that dendrite's marker and spine with it: markers 3 become 2 and spines 2 become 1.
TEST(VisibleCopy, HiddenRowsLeaveTheCopy)
{
    struct Case {
        const char* name;
        std::vector<int> hiddenRows;
        size_t somas, dendrites, axons;
        uint32_t markers, spines;
        size_t somaSpines;
    } cases[] = {
        {"all visible", {}, 2, 3, 1, 3, 2, 1},
        {"first soma hidden", {0}, 1, 3, 1, 2, 2, 1},
        {"second soma hidden", {1}, 1, 3, 1, 3, 2, 0},
        {"middle dendrite hidden", {3}, 2, 2, 1, 3, 2, 1},
        {"first dendrite hidden (its marker and spine go with it)", {2}, 2, 2, 1, 2, 1, 1},
        {"axon hidden", {5}, 2, 3, 0, 3, 2, 1},
        {"markers hidden: soma, tree and global markers go", {6}, 2, 3, 1, 0, 2, 1},
        {"spines hidden: soma spines stay", {7}, 2, 3, 1, 3, 0, 1},
        {"everything hidden", {0, 1, 2, 3, 4, 5, 6, 7}, 0, 0, 0, 0, 0, 0},
    };
    MorphologyData model = test::buildNeuron(fullShape());
    ComponentDisplayList rows = componentRowsForModel(model);
    ASSERT_EQ(rows.size(), 8u);
    for (const Case& c : cases) {
        // A fresh copy per case, so rows hidden in one case do not carry into the next.
        ComponentDisplayList shown = rows;
        for (int row : c.hiddenRows)
            shown[size_t(row)].setVisible(false);
        MorphologyData copy = makeVisibleCopy(model, shown);
        EXPECT_EQ(copy.m_somas.size(), c.somas) << c.name;
        EXPECT_EQ(copy.m_dendrites.size(), c.dendrites) << c.name;
        EXPECT_EQ(copy.m_axons.size(), c.axons) << c.name;
        EXPECT_EQ(copy.markerCount(), c.markers) << c.name;
        EXPECT_EQ(copy.spineCount(), c.spines) << c.name;
        EXPECT_EQ(test::somaSpineCount(copy), c.somaSpines) << c.name;
    }
    // The stored model is untouched.
    EXPECT_EQ(model.m_somas.size(), 2u);
    EXPECT_EQ(model.markerCount(), 3u);
}

// The soma sample a tree hangs from is one of the first soma's: it stays while that soma
// shows, and goes with it, since the soma that then comes first is another.
TEST(VisibleCopy, HidingTheFirstSomaRemovesExactlyThatSoma)
{
    // Every dendrite is pointed at soma sample 0 and the first soma is given parents {-1}, so it
    // can be seen whether those links survive.
    MorphologyData model = test::buildNeuron(fullShape());
    for (Tree& tree : model.m_dendrites)
        tree.m_nSomaSample = 0;
    model.m_somas.front().m_parents = {-1};
    ComponentDisplayList rows = componentRowsForModel(model);
    rows[1].setVisible(false);
    MorphologyData kept = makeVisibleCopy(model, rows);
    EXPECT_EQ(kept.m_dendrites.front().m_nSomaSample, 0);
    EXPECT_EQ(kept.m_somas.front().m_parents, std::vector<int32_t>{-1});
    rows = componentRowsForModel(model);
    rows[0].setVisible(false);
    MorphologyData copy = makeVisibleCopy(model, rows);
    ASSERT_EQ(copy.m_somas.size(), 1u);
    // An x of 1.0 marks the remaining soma as the model's second. The dendrite's soma sample
    // becomes -1 because the soma it pointed into is gone.
    EXPECT_FLOAT_EQ(copy.m_somas.front().m_samples.at(0).x, 1.0f);
    EXPECT_EQ(copy.m_dendrites.front().m_nSomaSample, -1);
}

// Hiding row 3, the second dendrite, must leave the first and third in their original order, as
// told by their roots' first x.
TEST(VisibleCopy, HidingTheMiddleDendriteKeepsTheOthersInOrder)
{
    MorphologyData model = test::buildNeuron(fullShape());
    ComponentDisplayList rows = componentRowsForModel(model);
    rows[3].setVisible(false);
    MorphologyData copy = makeVisibleCopy(model, rows);
    ASSERT_EQ(copy.m_dendrites.size(), 2u);
    EXPECT_FLOAT_EQ(copy.m_dendrites.front().m_pRoot->m_samples.at(0).x, 100.0f);
    EXPECT_FLOAT_EQ(copy.m_dendrites.back().m_pRoot->m_samples.at(0).x, 300.0f);
}

// With every row shown the copy matches the model in rows, counts and branch shape, yet its roots
// are new objects. The original iterator walks the stored dendrites in step with the copy's.
TEST(VisibleCopy, AllVisibleEqualsTheStoredModel)
{
    MorphologyData model = test::buildNeuron(fullShape());
    MorphologyData copy = makeVisibleCopy(model, componentRowsForModel(model));
    EXPECT_EQ(componentRowsForModel(copy).size(), componentRowsForModel(model).size());
    ASSERT_EQ(copy.m_dendrites.size(), model.m_dendrites.size());
    auto original = model.m_dendrites.begin();
    for (const Tree& tree : copy.m_dendrites) {
        ASSERT_NE(tree.m_pRoot, nullptr);
        EXPECT_NE(tree.m_pRoot, original->m_pRoot); // a deep copy
        EXPECT_EQ(tree.m_pRoot->m_samples.size(), original->m_pRoot->m_samples.size());
        EXPECT_FLOAT_EQ(tree.m_pRoot->m_samples[0].x, original->m_pRoot->m_samples[0].x);
        ASSERT_NE(tree.m_pRoot->m_pFirstChild, nullptr);
        EXPECT_NE(tree.m_pRoot->m_pFirstChild->m_pNextSibling, nullptr);
        ++original;
    }
    EXPECT_EQ(copy.markerCount(), model.markerCount());
    EXPECT_EQ(copy.spineCount(), model.spineCount());
}

// An empty list hides nothing, so the copy keeps every soma, dendrite and marker.
TEST(VisibleCopy, MissingRowsCountAsVisible)
{
    MorphologyData model = test::buildNeuron(fullShape());
    MorphologyData copy = makeVisibleCopy(model, ComponentDisplayList());
    EXPECT_EQ(copy.m_somas.size(), 2u);
    EXPECT_EQ(copy.m_dendrites.size(), 3u);
    EXPECT_EQ(copy.markerCount(), 3u);
}

// The full model with a three-child root is offered 14 formats. Once everything is hidden, the
// empty copy is offered 24.
TEST(VisibleCopy, EverythingHiddenIsOfferedEveryFormat)
{
    NeuronShape shape = fullShape();
    shape.rootChildren = 3; // not exportable to the bifurcations-only formats
    MorphologyData model = test::buildNeuron(shape);
    std::vector<int32_t> formats;
    ASSERT_TRUE(listExportFormats(model, formats));
    EXPECT_EQ(formats.size(), 14u);

    ComponentDisplayList rows = componentRowsForModel(model);
    for (ComponentDisplayEntry& row : rows)
        row.setVisible(false);
    MorphologyData copy = makeVisibleCopy(model, rows);
    EXPECT_TRUE(copy.m_somas.empty());
    EXPECT_TRUE(copy.m_dendrites.empty());
    EXPECT_TRUE(copy.m_axons.empty());
    EXPECT_EQ(copy.markerCount(), 0u);
    EXPECT_EQ(copy.spineCount(), 0u);
    ASSERT_TRUE(listExportFormats(copy, formats));
    EXPECT_EQ(formats.size(), 24u);
}

// The id overload looks the neuron up in the store; with row 5 (the axon) hidden, only the axon
// leaves. An unknown id yields an empty model.
TEST(VisibleCopy, ByIdUsesTheStore)
{
    NeuronData* neuron = new NeuronData();
    neuron->model = test::buildNeuron(fullShape());
    int32_t id = viewerData.dataManager.addObject(neuron);
    ComponentDisplayList rows = componentRowsForModel(neuron->model);
    rows[5].setVisible(false);
    MorphologyData copy = makeVisibleCopy(id, rows);
    EXPECT_EQ(copy.m_axons.size(), 0u);
    EXPECT_EQ(copy.m_dendrites.size(), 3u);
    MorphologyData none = makeVisibleCopy(id + 1000, rows);
    EXPECT_TRUE(none.m_somas.empty());
    viewerData.dataManager.removeObject(id);
    deleteNeuronData(neuron);
}
