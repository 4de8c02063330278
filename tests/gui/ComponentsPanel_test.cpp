// The components panel: rows, ON/OFF and Colour, the statistics pages and the
// warnings page, over models put straight into the store.
#include "tests/gui/GuiTestSupport.h"

#include "core/model/Statistics.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/WarningText.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

namespace {

using quillmere::BranchData;
using quillmere::MorphologyData;
using quillmere::MorphologyWarning;
using quillmere::Sample;
using quillmere::Spine;

// Two somas, one dendrite of a root with two children, one axon, markers on the
// global block and spines on a soma and on the axon.
MorphologyData panelModel()
{
    // Builds the six rows the panel lists, in order: two somas, one dendrite, one axon, then one
    // Markers row and one Spines row.
    MorphologyData model;
    auto soma = model.appendSoma();
    // The two samples lie 2 apart along y; the soma page later expects a Total Length of 2.000000.
    soma->m_samples = {{0, 0, 0, 4}, {0, 2, 0, 4}};
    // A soma spine counts in the global spine total of 2, but not in the Spines page's total of 1.
    soma->m_spines.push_back(Spine{1, 1, 0, 0.5f, 0, 0});
    auto soma2 = model.appendSoma();
    soma2->m_samples = {{5, 0, 0, 2}};
    auto dendrite = model.addDendrite();
    quillmere::Branch* root = dendrite->setRoot(branchOf({{0, 3, 0, 1}, {0, 10, 0, 1}}));
    // Each child starts at the root's last point (0, 10, 0), so the dendrite has four distinct
    // points; the global page counts the two trees' points as 4 + 2.
    quillmere::Branch* left = quillmere::insertFirstChild(root, branchOf({{0, 10, 0, 1}, {-5, 15, 0, 1}}));
    quillmere::insertNextSibling(left, branchOf({{0, 10, 0, 1}, {5, 15, 0, 1}}));
    auto axon = model.addAxon();
    quillmere::Branch* axonRoot = axon->setRoot(branchOf({{0, -3, 0, 1}, {0, -20, 0, 1}}));
    axonRoot->m_spines.push_back(Spine{0, -10, 0, 0.5f, 0, 1});
    // With the soma's "dot" and the axon's "cross", there are four markers of two kinds, as the
    // Markers page expects.
    model.m_global.m_markers["dot"].push_back(quillmere::Marker{3, 3, 3, 1, 0});
    model.m_global.m_markers["dot"].push_back(quillmere::Marker{4, 4, 4, 1, 0});
    // The same name on the soma adds no kind; another name on a tree adds one.
    model.m_somas.front().m_markers["dot"].push_back(quillmere::Marker{0, 1, 0, 1, 0});
    axonRoot->m_markers["cross"].push_back(quillmere::Marker{0, -5, 0, 1, 0});
    return model;
}

// A frame and a panel are made for each test; the model under test is put into the shared store
// and shown through setNeuron.
class PanelTest : public testing::Test {
protected:
    wxFrame* frame = nullptr;
    QdNeuronComponentsInfoPanel* panel = nullptr;
    // Tests queue the chooser's answers in dialogs.colours and read back the colours it opened at
    // from dialogs.colourStarts.
    ScriptedDialogs dialogs;
    // Stays -1 until show or a test stores a model; TearDown frees a neuron only when one was
    // stored.
    int32_t id = -1;

    void SetUp() override
    {
        REQUIRE_DISPLAY();
        frame = new wxFrame(nullptr, wxID_ANY, "panel test", wxDefaultPosition, wxSize(400, 700));
        panel = new QdNeuronComponentsInfoPanel(frame, QdNeuronComponentsInfoPanel::PanelId, wxPoint(0, 0),
                                                wxSize(280, 350), wxTAB_TRAVERSAL, "QdNeuronComponentsInfoPanel");
        frame->Show(true);
        pumpEvents(20);
    }

    void TearDown() override
    {
        if (id != -1) {
            // The neuron is fetched and deleted while its entry is still in the manager, and only
            // then is the entry removed.
            quillmere::NeuronData* neuron = quillmere::viewerData.dataManager.getObject(id);
            quillmere::deleteNeuronData(neuron);
            quillmere::viewerData.dataManager.removeObject(id);
        }
        // The display list is shared by all tests, so it is emptied here; otherwise the next test
        // would find this test's rows still in it.
        quillmere::componentDisplayList().clear();
        if (frame) {
            // Destroy on a top-level window is deferred by wxWidgets, so events are pumped to let
            // the frame actually go.
            frame->Destroy();
            pumpEvents(20);
        }
    }

    void show(const MorphologyData& model)
    {
        id = storeModel(model);
        panel->setNeuron(id);
    }

    wxString text(long row, int column) const { return panel->listCtrl->GetItemText(row, column); }

    // Only the selected bit is set, so rows selected earlier stay selected; the tests build a
    // selection of several rows by calling this again.
    void select(std::initializer_list<long> rows)
    {
        for (long row : rows)
            panel->listCtrl->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    // Sends the button event straight to the panel. The handler runs at once, even before pending
    // events have enabled the button.
    void click(int buttonId)
    {
        wxCommandEvent event(wxEVT_BUTTON, buttonId);
        panel->ProcessWindowEvent(event);
    }

    wxString componentLabel(int row) const { return panel->componentLabels[row]->GetLabel(); }
    wxString componentValue(int row) const { return panel->componentValues[row]->GetLabel(); }
};

TEST_F(PanelTest, StartsEmptyWithButtonsOffAndThreePages)
{
    EXPECT_EQ(panel->listCtrl->GetItemCount(), 0);
    EXPECT_EQ(panel->listCtrl->GetColumnCount(), 2);
    EXPECT_FALSE(panel->onOffButton->IsEnabled());
    EXPECT_FALSE(panel->colourButton->IsEnabled());
    EXPECT_EQ(panel->onOffButton->GetLabel(), "ON/OFF");
    EXPECT_EQ(panel->colourButton->GetLabel(), "Colour");
    ASSERT_EQ(panel->notebook->GetPageCount(), 3u);
    EXPECT_EQ(panel->notebook->GetPageText(0), "Warnings");
    EXPECT_EQ(panel->notebook->GetPageText(1), "Global Stats.");
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Not Set)");
    // The component page has 14 label rows, and all of them stay blank until a row's statistics
    // are shown.
    for (int row = 0; row < 14; ++row)
        EXPECT_EQ(componentLabel(row), "");
}

TEST_F(PanelTest, RowsNameEachComponentInOrder)
{
    show(panelModel());
    const char* expected[] = {"Soma 1", "Soma 2", "Dendrite 1", "Axon 1", "Markers", "Spines"};
    ASSERT_EQ(panel->listCtrl->GetItemCount(), 6);
    for (long row = 0; row < 6; ++row) {
        EXPECT_EQ(text(row, 0), expected[row]);
        EXPECT_EQ(text(row, 1), "Y");
    }
    // The Markers and Spines rows have fixed colours of their own (magenta and cyan), unlike the
    // component rows.
    EXPECT_EQ(panel->listCtrl->GetItemTextColour(4), wxColour(255, 0, 255));
    EXPECT_EQ(panel->listCtrl->GetItemTextColour(5), wxColour(0, 255, 255));
}

TEST_F(PanelTest, OnOffSwitchesSelectedRowsTogetherAndGreysHiddenOnes)
{
    show(panelModel());
    select({0});
    click(QdNeuronComponentsInfoPanel::OnOffButtonId);
    EXPECT_EQ(text(0, 1), "N");
    // A hidden row is drawn in the grey hidden colour, and its display entry gets alpha 0.
    EXPECT_EQ(panel->listCtrl->GetItemTextColour(0), hiddenComponentColour);
    EXPECT_EQ(quillmere::componentDisplayList()[0].alpha, 0);

    // Two rows, one hidden and one shown: both on.
    select({2});
    click(QdNeuronComponentsInfoPanel::OnOffButtonId);
    EXPECT_EQ(text(0, 1), "Y");
    EXPECT_EQ(text(2, 1), "Y");
    // Turned back on, the soma row takes its blue display colour again instead of the grey.
    EXPECT_EQ(panel->listCtrl->GetItemTextColour(0), wxColour(0, 0, 255));
    EXPECT_TRUE(quillmere::componentDisplayList()[0].visible);
    EXPECT_EQ(quillmere::componentDisplayList()[0].alpha, 255);
    EXPECT_TRUE(quillmere::componentDisplayList()[2].visible);

    // Both shown: both off.
    click(QdNeuronComponentsInfoPanel::OnOffButtonId);
    EXPECT_EQ(text(0, 1), "N");
    EXPECT_EQ(text(2, 1), "N");
    EXPECT_FALSE(quillmere::componentDisplayList()[2].visible);
    EXPECT_EQ(quillmere::componentDisplayList()[2].alpha, 0);
    EXPECT_EQ(panel->listCtrl->GetItemTextColour(2), hiddenComponentColour);
}

TEST_F(PanelTest, ColourChangesOnlyShownSelectedRows)
{
    show(panelModel());
    select({1});
    // Row 1 stays selected while hidden, so the Colour click below sees it alongside row 2.
    click(QdNeuronComponentsInfoPanel::OnOffButtonId); // row 1 hidden
    select({2});
    dialogs.colours.push_back(wxColour(10, 20, 30));
    click(QdNeuronComponentsInfoPanel::ColourButtonId);
    const auto& rows = quillmere::componentDisplayList();
    EXPECT_EQ(rows[2].red, 10);
    EXPECT_EQ(rows[2].green, 20);
    EXPECT_EQ(rows[2].blue, 30);
    EXPECT_EQ(rows[2].alpha, 255);
    EXPECT_EQ(panel->listCtrl->GetItemTextColour(2), wxColour(10, 20, 30));
    // Soma 2 keeps its blue of 255: a hidden row is skipped, even when it is selected.
    EXPECT_EQ(rows[1].blue, 255); // hidden: unchanged
    EXPECT_EQ(panel->listCtrl->GetItemTextColour(1), hiddenComponentColour);

    // The chooser opens at the colour of the first shown selected row, the one it changes.
    ASSERT_EQ(dialogs.colourStarts.size(), 1u);
    EXPECT_EQ(dialogs.colourStarts[0], wxColour(0, 255, 0)); // Dendrite 1, with hidden Soma 2 also selected
    dialogs.colours.push_back(wxColour(40, 50, 60));
    click(QdNeuronComponentsInfoPanel::ColourButtonId);
    ASSERT_EQ(dialogs.colourStarts.size(), 2u);
    EXPECT_EQ(dialogs.colourStarts[1], wxColour(10, 20, 30));
    EXPECT_EQ(rows[2].red, 40);

    // A cancelled chooser changes nothing.
    dialogs.colours.push_back(wxColour());
    click(QdNeuronComponentsInfoPanel::ColourButtonId);
    EXPECT_EQ(rows[2].red, 40);
}

TEST_F(PanelTest, SelectionEnablesTheButtonsAndDeselectionDisablesThem)
{
    show(panelModel());
    select({3});
    // The buttons are checked only after pending events run, because the panel enables them when
    // the selection event reaches it.
    pumpEvents(20);
    EXPECT_TRUE(panel->onOffButton->IsEnabled());
    EXPECT_TRUE(panel->colourButton->IsEnabled());
    panel->showComponentStatistics(3);
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Tree)");
    // Clearing the selected bit of the only selected row should disable both buttons and reset the
    // component page to "Not Set".
    panel->listCtrl->SetItemState(3, 0, wxLIST_STATE_SELECTED);
    pumpEvents(20);
    EXPECT_FALSE(panel->onOffButton->IsEnabled());
    EXPECT_FALSE(panel->colourButton->IsEnabled());
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Not Set)");
}

// Real clicks and the Down key, so the toolkit delivers its own order of events:
// under GTK the old row's deselection comes after the new row's focus.
TEST_F(PanelTest, ComponentPageFollowsTheFocusedRowAsTheSelectionMoves)
{
    show(panelModel());
    // The frame is raised so that the simulated mouse and key input lands on this frame's list.
    frame->Raise();
    pumpEvents(50);
    wxUIActionSimulator input;
    struct Step {
        long row; // clicked; -1 presses Down
        long focused;
        const char* title;
    };
    // After the click on row 0, each Down press moves one row: first to Soma 2 (row 1), then to
    // Dendrite 1 (row 2).
    const Step steps[] = {{2, 2, "Component (Tree)"},    {4, 4, "Component (Markers)"}, {0, 0, "Component (Soma)"},
                          {-1, 1, "Component (Soma)"},   {-1, 2, "Component (Tree)"},   {5, 5, "Component (Spines)"}};
    for (const Step& step : steps) {
        if (step.row >= 0) {
            wxRect rect;
            ASSERT_TRUE(panel->listCtrl->GetItemRect(step.row, rect));
            // The simulator works in screen coordinates. The point is 10 pixels inside the row's
            // left edge, at its vertical middle.
            input.MouseMove(panel->listCtrl->ClientToScreen(wxPoint(rect.x + 10, rect.y + rect.height / 2)));
            // Events are pumped between the move and the click so that the press happens at the
            // new pointer position.
            pumpEvents(20);
            input.MouseClick();
        } else {
            input.Char(WXK_DOWN);
        }
        // The simulated input arrives asynchronously, so the loop waits until the list reports the
        // expected row as selected.
        ASSERT_TRUE(pumpUntil([&] {
            return panel->listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) == step.focused;
        })) << "the toolkit did not move the selection to row " << step.focused;
        // Further events are pumped so that a late deselection of the old row is handled before
        // the page title is checked.
        pumpEvents(30);
        EXPECT_EQ(panel->notebook->GetPageText(2), step.title) << "row " << step.focused;
        EXPECT_NE(componentLabel(0), "") << "row " << step.focused;
        EXPECT_TRUE(panel->onOffButton->IsEnabled());
        EXPECT_TRUE(panel->colourButton->IsEnabled());
    }
}

TEST_F(PanelTest, TypeColumnIsAsWideAsItsLongestRow)
{
    show(panelModel());
    const int longest = panel->listCtrl->GetTextExtent("Dendrite 1").x;
    // Column 0 must fit both the longest row name, "Dendrite 1", and the "Type" heading.
    EXPECT_GE(panel->listCtrl->GetColumnWidth(0), longest);
    EXPECT_GE(panel->listCtrl->GetColumnWidth(0), panel->listCtrl->GetTextExtent("Type").x);
}

TEST_F(PanelTest, ButtonsAreOffForANewNeuronShownWithNoRowSelected)
{
    show(panelModel());
    select({1});
    pumpEvents(20);
    ASSERT_TRUE(panel->onOffButton->IsEnabled());
    // clear disables the buttons. Showing the same neuron again with no row selected must leave
    // them disabled.
    panel->clear();
    EXPECT_FALSE(panel->onOffButton->IsEnabled());
    EXPECT_FALSE(panel->colourButton->IsEnabled());
    panel->setNeuron(id);
    EXPECT_FALSE(panel->onOffButton->IsEnabled());
    EXPECT_FALSE(panel->colourButton->IsEnabled());
}

TEST_F(PanelTest, NothingMeasuredShowsAMinimumDiameterOfZero)
{
    MorphologyData model;
    // No sample anywhere has a diameter, so both the global minimum and the component minimum are
    // expected to read 0.000000.
    model.appendSoma(); // a soma without samples
    model.m_global.m_markers["dot"].push_back(quillmere::Marker{3, 3, 3, 1, 0});
    show(model);
    EXPECT_EQ(panel->globalValues[12]->GetLabel(), "0.000000"); // "Tree Min Diameter"
    panel->showComponentStatistics(0);
    EXPECT_EQ(componentLabel(3), "Min Diameter");
    EXPECT_EQ(componentValue(3), "0.000000");
}

TEST_F(PanelTest, GlobalPageCountsEverything)
{
    show(panelModel());
    // Samples: trees 4 + 2 distinct points, somas 2 + 1; spines: one on the axon, one on a soma.
    const char* expected[] = {"2", "1", "1", "9", "2", "4", "4", "1", "3", "1"};
    // The row index is streamed into the failure message so that a mismatch names the row that
    // failed.
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(panel->globalValues[row]->GetLabel(), expected[row]) << row;
    EXPECT_EQ(panel->globalValues[13]->GetLabel(), "1.000000");
}

TEST_F(PanelTest, ComponentPageFollowsTheKindOfRow)
{
    show(panelModel());
    // A soma uses only the first six label rows, so row 6 is expected to be blank.
    panel->showComponentStatistics(0);
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Soma)");
    EXPECT_EQ(componentLabel(0), "Num Samples");
    EXPECT_EQ(componentValue(0), "2");
    EXPECT_EQ(componentLabel(1), "Num Spines");
    EXPECT_EQ(componentValue(1), "1");
    EXPECT_EQ(componentLabel(5), "Total Length");
    EXPECT_EQ(componentValue(5), "2.000000");
    EXPECT_EQ(componentLabel(6), "");

    panel->showComponentStatistics(2);
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Tree)");
    EXPECT_EQ(componentLabel(3), "Num Branches");
    // The dendrite has three branches: the root and its two children.
    EXPECT_EQ(componentValue(3), "3");
    EXPECT_EQ(componentLabel(13), "Volume");

    panel->showComponentStatistics(4);
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Markers)");
    EXPECT_EQ(componentLabel(4), "Num Marker Types");
    EXPECT_EQ(componentValue(4), "2"); // "dot" and "cross"
    EXPECT_EQ(componentValue(0), "4");
    EXPECT_EQ(componentLabel(5), "");

    // Soma spines count in the global total but not on the spines page.
    panel->showComponentStatistics(5);
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Spines)");
    EXPECT_EQ(componentLabel(0), "Total Num Spines");
    EXPECT_EQ(componentValue(0), "1");
    EXPECT_EQ(panel->globalValues[4]->GetLabel(), "2");

    // A row beyond the list leaves the page as it was.
    panel->showComponentStatistics(9);
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Spines)");

    panel->showComponentStatistics(-1);
    EXPECT_EQ(panel->notebook->GetPageText(2), "Component (Not Set)");
    EXPECT_EQ(componentValue(0), "");
}

TEST_F(PanelTest, WarningsPageListsFindingsUnderOneHeading)
{
    MorphologyData model;
    auto dendrite = model.addDendrite();
    // A root with one child: a unary branch point at sample 1.
    quillmere::Branch* root = dendrite->setRoot(branchOf({{0, 0, 0, 1}, {0, 1, 0, 1}}));
    quillmere::insertFirstChild(root, branchOf({{0, 1, 0, 1}, {0, 2, 0, 1}}));
    show(model);
    EXPECT_EQ(panel->warningsText->GetValue(),
              "Original Neuron Warnings:\nUnary branch point: Tree #01 Branch #1 (ref. sample: 0.000000, 1.000000, "
              "0.000000, 1.000000)\n");
    // The page opens at its first line.
    EXPECT_EQ(panel->warningsText->GetInsertionPoint(), 0);
    panel->clear();
    EXPECT_EQ(panel->warningsText->GetValue(), "");
    EXPECT_EQ(panel->listCtrl->GetItemCount(), 0);
}

TEST_F(PanelTest, ImportWarningsFollowOnceEachWithTheirCount)
{
    id = storeModel(panelModel()); // no warnings of its own
    // Duplicate import warnings are merged in the order they first appear, and a repeated one gets
    // its count; "a" appears twice, so it reads "(2 times)".
    quillmere::viewerData.dataManager.getObject(id)->importWarnings = {"Import warning: a", "Import warning: b",
                                                                       "Import warning: a"};
    panel->setNeuron(id);
    EXPECT_EQ(panel->warningsText->GetValue(), "Import Warnings:\nImport warning: a (2 times)\nImport warning: b\n");
    panel->clear();
    // clear empties the stored import warnings too, not just the text shown.
    EXPECT_TRUE(panel->importWarnings.empty());
}

TEST_F(PanelTest, NeuronWithoutWarningsLeavesThePageEmpty)
{
    show(panelModel());
    EXPECT_EQ(panel->warningsText->GetValue(), "");
}

// Trees and branches print one-based with at least two digits for the tree (0 gives #01, 122 gives
// #123). Samples and markers print as given.
TEST(WarningText, EveryFormAndCode)
{
    struct Case {
        int32_t code;
        int32_t tree;
        int32_t branch;
        int32_t sample;
        const char* expected;
    };
    // Every code except 0 ends with this reference sample, which prints each of its four values
    // with six decimals.
    const char* s = " (ref. sample: 1.500000, -2.000000, 0.000000, 3.250000)";
    const Case cases[] = {
        {0, 0, 0, 0, "Tree root point too distant.Tree #01"},
        {1, 0, 2, 1, "Unary branch point: Tree #01 Branch #3"},
        {3, 11, 0, 0, "N-ary branch point with N > 3:Tree #12 Branch #1"},
        {7, 2, 4, 0, "\tBranch with 1 sample: Tree #03 Branch #5"},
        {8, 0, 1, 0, "Child much wider than parent: Tree #01 Branch #2"},
        {9, 122, 0, 7, "\tTerminal branch diameter too big: Tree #123 Branch #1 Sample #7"},
        {13, 0, 0, 0, "\tBranch Sample with zero diameter:Tree #01 Branch #1 Sample #0"},
        {15, 1, 1, 4, "\tUnexpectedly distant marker: Tree #02 Branch #2Marker #4"},
        {16, 1, 1, 4, "\tSoma Sample unexpectedly distant: Tree #02 Branch #2Sample #4"},
    };
    for (const Case& c : cases) {
        MorphologyWarning warning;
        warning.m_nCode = c.code;
        warning.m_nTree = c.tree;
        warning.m_nBranch = c.branch;
        warning.m_nSample = c.sample;
        warning.m_sample = Sample{1.5f, -2.0f, 0.0f, 3.25f};
        std::string expected = c.expected;
        if (c.code != 0)
            expected += s;
        const quillmere::String text = quillmere::warningText(warning);
        EXPECT_EQ(std::string(text.data(), size_t(text.length())), expected) << c.code;
    }
    MorphologyWarning unknown;
    // Code 18 is not among the codes the cases above cover, and its text is expected to be empty.
    unknown.m_nCode = 18;
    EXPECT_EQ(quillmere::warningText(unknown).length(), 0);
}

} // namespace
