// The 3-D view read back from GL: colours where the neuron's parts stand, hidden
// rows leave no trace, the view turns, and the renderer's list layout.
#include "tests/gui/GuiTestSupport.h"

#include "registry/FormatTable.h"
#include "viewer/gui/NeuronGLCanvas.h"
#include "viewer/gui/OpenGLCell3D.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/wxVeltraneFrm.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/uiaction.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <iostream>
#include <string>

namespace {

using quillmere::MorphologyData;
using quillmere::OpenGLCell3D;
using quillmere::Spine;

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;

    // Pixels of exactly this colour in rows [top, bottom) counted from the top of the view.
    int count(unsigned char r, unsigned char g, unsigned char b, int top = 0, int bottom = -1) const
    {
        if (bottom < 0)
            bottom = height;
        int found = 0;
        for (int y = top; y < bottom; ++y) {
            const int glRow = height - 1 - y;
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = &rgba[size_t((glRow * width + x) * 4)];
                if (p[0] == r && p[1] == g && p[2] == b)
                    ++found;
            }
        }
        return found;
    }

    bool drawnAt(int x, int y) const
    {
        const unsigned char* p = &rgba[size_t(((height - 1 - y) * width + x) * 4)];
        return p[0] != 0 || p[1] != 0 || p[2] != 0;
    }

    int drawn() const
    {
        int found = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                found += drawnAt(x, y) ? 1 : 0;
        return found;
    }

    // Width and height of the smallest rectangle holding every drawn pixel (0, 0 for none).
    wxSize drawnSpan() const
    {
        int left = width, right = -1, top = height, bottom = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (drawnAt(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return right < 0 ? wxSize(0, 0) : wxSize(right - left + 1, bottom - top + 1);
    }

    // Drawn pixels on the outermost rows and columns: a sign the neuron runs out of the view.
    int drawnOnBorder() const
    {
        int found = 0;
        for (int x = 0; x < width; ++x)
            found += (drawnAt(x, 0) ? 1 : 0) + (drawnAt(x, height - 1) ? 1 : 0);
        for (int y = 1; y + 1 < height; ++y)
            found += (drawnAt(0, y) ? 1 : 0) + (drawnAt(width - 1, y) ? 1 : 0);
        return found;
    }
};

class RenderingTest : public testing::Test {
protected:
    wxVeltraneFrm* frame = nullptr;
    ScriptedDialogs dialogs;
    int paints = 0;
    int32_t storedId = -1;

    void SetUp() override
    {
        REQUIRE_DISPLAY();
        applicationName = "Quillmere";
        frame = new wxVeltraneFrm("Quillmere");
        frame->Show(true);
        frame->canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            ++paints;
            event.Skip();
        });
        ASSERT_TRUE(pumpUntil([this] { return frame->canvas->context != nullptr && paints > 0; }));
    }

    void TearDown() override
    {
        if (storedId != -1)
            frame->currentNeuronId = storedId; // so that closing frees it
        if (frame) {
            frame->Close(true);
            pumpEvents(30);
        }
    }

    NeuronGLCanvas* canvas() { return frame->canvas; }
    OpenGLCell3D* renderer() { return frame->canvas->renderer; }

    // Waits for the next real repaint and reads the frame it showed.
    Frame nextFrame()
    {
        const int before = paints;
        canvas()->Refresh(false);
        canvas()->Update();
        EXPECT_TRUE(pumpUntil([&] { return paints > before; }));
        Frame result;
        EXPECT_TRUE(canvas()->makeCurrent());
        const wxSize size = canvas()->GetClientSize();
        result.width = size.x;
        result.height = size.y;
        result.rgba.resize(size_t(size.x * size.y * 4));
        glFinish();
        // Mesa's software renderer swaps by copying, so the back buffer still
        // holds the frame just shown; its front buffer cannot be read back.
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, result.rgba.data());
        return result;
    }

    void showModel(const MorphologyData& model)
    {
        storedId = storeModel(model);
        canvas()->setNeuron(storedId);
    }

    // Takes the model shown by showModel off the canvas and out of the store.
    void dropModel()
    {
        canvas()->releaseNeuron();
        quillmere::deleteNeuronData(quillmere::viewerData.dataManager.getObject(storedId));
        quillmere::viewerData.dataManager.removeObject(storedId);
        storedId = -1;
    }

    void importFixture(const char* fixture = "gui/three_components.swc")
    {
        dialogs.openPaths.push_back(wxString::FromUTF8(testDataPath(fixture).c_str()));
        wxCommandEvent event(wxEVT_MENU, wxVeltraneFrm::ImportNeuronId);
        frame->ProcessWindowEvent(event);
        ASSERT_TRUE(dialogs.messages.empty());
        ASSERT_NE(frame->currentNeuronId, -1);
    }
};

// A neuron far from the origin, one 20,000 units across, and a real atlas-space
// reconstruction: each stays whole in the view over a full turn about either axis.
TEST_F(RenderingTest, WholeNeuronStaysInViewOverAFullTurn)
{
    MorphologyData far;
    far.appendSoma()->m_samples = {{4625, 2534, 2977, 10}, {4625, 2544, 2977, 10}};
    far.addDendrite()->setRoot(branchOf({{4625, 2544, 2977, 2}, {4925, 2744, 2977, 2}, {4925, 2744, 3277, 2}}));
    far.addAxon()->setRoot(branchOf({{4625, 2534, 2977, 1}, {4325, 2234, 2900, 1}}));
    MorphologyData wide;
    wide.appendSoma()->m_samples = {{0, 0, 0, 10}, {0, 10, 0, 10}};
    wide.addDendrite()->setRoot(branchOf({{0, 10, 0, 2}, {-10000, 10, 0, 2}}));
    wide.addDendrite()->setRoot(branchOf({{0, 10, 0, 2}, {0, 5000, 0, 2}}));
    wide.addAxon()->setRoot(branchOf({{0, 0, 0, 1}, {10000, 0, 0, 1}}));
    struct Case {
        const char* name;
        const MorphologyData* model; // null: the corpus file
    };
    const std::string atlasFile = std::string(QUILLMERE_SHARED_DIR) + "/corpus/swc/snt_mouselight_AA0001.swc";
    const Case cases[] = {{"far from the origin", &far}, {"20,000 across", &wide}, {"atlas reconstruction", nullptr}};
    const quillmere::Vector4f axes[] = {{0, 1, 0, 0}, {1, 0, 0, 0}};
    for (const Case& c : cases) {
        if (c.model) {
            showModel(*c.model);
        } else {
            storedId = quillmere::loadNeuronFile(quillmere::StringView(atlasFile.c_str()));
            if (storedId < 0) {
                std::cout << "corpus file absent or unread, case skipped: " << atlasFile << "\n";
                continue;
            }
            quillmere::buildComponentDisplayList(storedId);
            canvas()->setNeuron(storedId);
        }
        renderer()->spinSpeed = 0.0f;
        for (const quillmere::Vector4f& axis : axes) {
            for (int step = 0; step < 12; ++step) {
                renderer()->base.setIdentity();
                renderer()->spinAxis = axis;
                renderer()->angle = -3.1f + float(step) * 6.283185f / 12.0f;
                const Frame shown = nextFrame();
                EXPECT_GT(shown.drawn(), 20) << c.name << ", axis x " << axis.x << ", step " << step;
                EXPECT_EQ(shown.drawnOnBorder(), 0) << c.name << ", axis x " << axis.x << ", step " << step;
            }
        }
        // Zoomed far out the neuron still lies before the far plane.
        renderer()->zoom = 50000.0f;
        EXPECT_GT(nextFrame().drawn(), 0) << c.name << ", zoomed out";
        dropModel();
    }
}

TEST_F(RenderingTest, EmptyViewIsBlack)
{
    const Frame shown = nextFrame();
    ASSERT_GT(shown.width, 0);
    EXPECT_EQ(shown.count(0, 0, 0), shown.width * shown.height);
}

TEST_F(RenderingTest, NeuronPartsShowInTheirColoursWhereTheyStand)
{
    importFixture();
    const Frame shown = nextFrame();
    const int half = shown.height / 2;
    // The dendrite goes up and the axon down; turning about the vertical axis keeps them there.
    EXPECT_GT(shown.count(0, 255, 0, 0, half), 20);
    EXPECT_EQ(shown.count(0, 255, 0, half + 2, shown.height), 0);
    EXPECT_GT(shown.count(255, 0, 0, half, shown.height), 20);
    EXPECT_EQ(shown.count(255, 0, 0, 0, half - 2), 0);
    // The soma: a short blue line about the centre.
    EXPECT_GT(shown.count(0, 0, 255, half - 20, half + 20), 0);
}

TEST_F(RenderingTest, HiddenRowLeavesNoTrace)
{
    importFixture();
    EXPECT_GT(nextFrame().count(0, 255, 0), 0);
    wxListCtrl* list = frame->componentsPanel->listCtrl;
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxCommandEvent click(wxEVT_BUTTON, QdNeuronComponentsInfoPanel::OnOffButtonId);
    frame->componentsPanel->ProcessWindowEvent(click);
    const Frame hidden = nextFrame();
    EXPECT_EQ(hidden.count(0, 255, 0), 0);
    EXPECT_GT(hidden.count(255, 0, 0), 0);
    // Nothing green-tinted either: alpha 0 blends to nothing.
    int tinted = 0;
    for (size_t i = 0; i < hidden.rgba.size(); i += 4)
        if (hidden.rgba[i + 1] != 0 && hidden.rgba[i] == 0)
            ++tinted;
    EXPECT_EQ(tinted, 0);
}

// Rows switched with real clicks on the list and on ON/OFF, then at once "Export
// Visible Neuron As": the file holds what the view shows at that moment.
TEST_F(RenderingTest, VisibleExportWritesWhatTheViewShowsAfterRealClicks)
{
    importFixture();
    frame->Raise();
    pumpEvents(100);
    wxUIActionSimulator input;
    wxListCtrl* list = frame->componentsPanel->listCtrl;
    auto clickRow = [&](long row, bool addToSelection) {
        wxRect rect;
        ASSERT_TRUE(list->GetItemRect(row, rect));
        input.MouseMove(list->ClientToScreen(wxPoint(rect.x + 10, rect.y + rect.height / 2)));
        pumpEvents(20);
        if (addToSelection)
            input.KeyDown(WXK_CONTROL);
        input.MouseClick();
        if (addToSelection)
            input.KeyUp(WXK_CONTROL);
        ASSERT_TRUE(pumpUntil([&] { return list->GetItemState(row, wxLIST_STATE_SELECTED) != 0; }))
            << "the toolkit did not select row " << row;
    };
    auto clickOnOff = [&](const char* rows) {
        const wxRect button = frame->componentsPanel->onOffButton->GetScreenRect();
        input.MouseMove(wxPoint(button.x + button.width / 2, button.y + button.height / 2));
        pumpEvents(20);
        input.MouseClick();
        ASSERT_TRUE(pumpUntil([&] {
            std::string shown;
            for (long row = 0; row < list->GetItemCount(); ++row)
                shown += list->GetItemText(row, 1).utf8_str().data();
            return shown == rows;
        })) << "the rows did not become " << rows;
    };
    // The exported SWC's sample types (1 soma, 2 axon, 3 dendrite), in file order;
    // "refused" when the export stopped before its dialog and wrote nothing.
    auto exportVisible = [&](const char* name) {
        const std::string path = std::string(::testing::TempDir()) + "quillmere_visible_" + name + ".swc";
        std::remove(path.c_str());
        dialogs.savePaths.push_back(wxString::FromUTF8(path.c_str()));
        dialogs.saveFilterIndices.push_back(quillmere::FormatSWC);
        wxCommandEvent event(wxEVT_MENU, wxVeltraneFrm::ExportVisibleNeuronId);
        frame->ProcessWindowEvent(event);
        if (!dialogs.savePaths.empty()) {
            dialogs.savePaths.clear();
            dialogs.saveFilterIndices.clear();
            return std::string(std::ifstream(path).good() ? "refused, yet written" : "refused");
        }
        std::ifstream file(path);
        std::string types;
        for (std::string line; std::getline(file, line);) {
            std::istringstream fields(line);
            int number = 0, type = 0;
            if (line[0] != '#' && fields >> number >> type)
                types += std::to_string(type);
        }
        std::remove(path.c_str());
        return types;
    };

    clickRow(1, false); // Dendrite 1
    clickOnOff("YNY");
    Frame shown = nextFrame();
    EXPECT_EQ(shown.count(0, 255, 0), 0);
    EXPECT_GT(shown.count(255, 0, 0), 0);
    EXPECT_EQ(exportVisible("no_dendrite"), "11122");

    clickRow(0, false); // Soma 1, then Axon 1 as well
    clickRow(2, true);
    clickOnOff("NNN");
    EXPECT_EQ(nextFrame().drawn(), 0);
    EXPECT_EQ(exportVisible("nothing"), "refused");
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.messages.back().text, "Every component is switched off: there is nothing to export.");

    clickRow(0, false);
    clickOnOff("YNN");
    shown = nextFrame();
    EXPECT_GT(shown.count(0, 0, 255), 0);
    EXPECT_EQ(shown.drawn(), shown.count(0, 0, 255));
    EXPECT_EQ(exportVisible("soma_only"), "111");

    // A shown and a hidden row together are switched on, both.
    clickRow(0, false);
    clickRow(1, true);
    clickOnOff("YYN");
    EXPECT_GT(nextFrame().count(0, 255, 0), 0);
    EXPECT_EQ(exportVisible("soma_and_dendrite"), "1113333");
}

TEST_F(RenderingTest, ViewTurnsBetweenRepaints)
{
    importFixture();
    const Frame first = nextFrame();
    pumpEvents(100);
    const Frame second = nextFrame();
    ASSERT_EQ(first.rgba.size(), second.rgba.size());
    EXPECT_NE(first.rgba, second.rgba);
    // A left click stops the turning.
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetPosition(wxPoint(10, 10));
    canvas()->ProcessWindowEvent(press);
    EXPECT_EQ(renderer()->spinSpeed, 0.0f);
}

TEST_F(RenderingTest, DragTurnsAndReleaseSpinsAboutTheDragAxis)
{
    const wxSize client = canvas()->GetClientSize();
    auto mouse = [this](wxEventType type, int x, int y, bool leftDown, int wheel = 0) {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, y));
        event.m_leftDown = leftDown;
        event.m_wheelRotation = wheel;
        event.m_wheelDelta = 120;
        canvas()->ProcessWindowEvent(event);
    };
    mouse(wxEVT_LEFT_DOWN, 50, 60, true);
    EXPECT_EQ(renderer()->spinSpeed, 0.0f);
    mouse(wxEVT_MOTION, 150, 60, true);
    EXPECT_TRUE(canvas()->dragging);
    EXPECT_FLOAT_EQ(renderer()->spinAxis.x, 0.0f);
    EXPECT_FLOAT_EQ(renderer()->spinAxis.y, 1.0f);
    const float diagonal = std::sqrt(float(client.x * client.x + client.y * client.y));
    EXPECT_FLOAT_EQ(renderer()->angle, 100.0f * 3.1415927f / diagonal);
    mouse(wxEVT_LEFT_UP, 150, 60, false);
    EXPECT_FALSE(canvas()->dragging);
    EXPECT_FLOAT_EQ(renderer()->spinSpeed, 0.017453292f);
    EXPECT_FLOAT_EQ(renderer()->spinAxis.y, 1.0f);
    EXPECT_EQ(renderer()->angle, 0.0f);

    // One wheel notch (12 steps) takes the viewer 1 % of the distance nearer per step,
    // the other way as far back; a small rotation changes nothing.
    const float distance = renderer()->viewingDistance();
    mouse(wxEVT_MOUSEWHEEL, 10, 10, false, 120);
    EXPECT_NEAR(renderer()->viewingDistance(), distance * std::pow(1.01f, -12.0f), distance * 1e-5f);
    mouse(wxEVT_MOUSEWHEEL, 10, 10, false, -120);
    EXPECT_NEAR(renderer()->viewingDistance(), distance, distance * 1e-5f);
    const float zoom = renderer()->zoom;
    mouse(wxEVT_MOUSEWHEEL, 10, 10, false, 9);
    EXPECT_EQ(renderer()->zoom, zoom);
}

TEST_F(RenderingTest, AngleWrapsPastHalfATurn)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {{0, 0, 0, 2}, {0, 1, 0, 2}};
    showModel(model);
    ASSERT_TRUE(canvas()->makeCurrent());
    canvas()->timer->Stop();
    renderer()->angle = 3.1f;
    renderer()->spinSpeed = 0.05f;
    renderer()->draw();
    EXPECT_NEAR(renderer()->angle, 3.15f - 6.283185f, 1e-5f);
    renderer()->angle = -3.1f;
    renderer()->spinSpeed = -0.05f;
    renderer()->draw();
    EXPECT_NEAR(renderer()->angle, -3.15f + 6.283185f, 1e-5f);
}

// Lists are made per component, not per branch: a soma and a tree get two lists each
// (strips and points) whether the tree has three branches or thousands; only a tree of
// more than 65,536 line or point vertices spreads them over more lists.
TEST_F(RenderingTest, ListsArePerComponentWhateverTheBranches)
{
    auto somaAndTree = [](int forks) {
        MorphologyData model;
        model.appendSoma()->m_samples = {{0, 0, 0, 2}, {0, 1, 0, 2}};
        quillmere::Branch* root = model.addDendrite()->setRoot(branchOf({{0, 2, 0, 1}, {0, 10, 0, 1}}));
        for (int i = 0; i < forks; ++i) {
            const float y = 10.0f + float(i);
            quillmere::Branch* next = quillmere::insertFirstChild(root, branchOf({{0, y, 0, 1}, {0, y + 1, 0, 1}}));
            quillmere::insertNextSibling(next, branchOf({{0, y, 0, 1}, {-5, y, 0, 1}}));
            root = next;
        }
        return model;
    };
    struct Case {
        int forks;
        uint32_t lists;
    };
    // 40,000 forks: 80,001 branches of two samples, 160,002 vertices as lines and as
    // points, three lists each.
    for (const Case c : {Case{1, 4}, Case{5000, 4}, Case{40000, 8}}) {
        const int forks = c.forks;
        showModel(somaAndTree(forks));
        OpenGLCell3D* cell = renderer();
        ASSERT_NE(cell->endList, 0u) << forks;
        EXPECT_EQ(cell->endList - cell->firstList, c.lists) << forks;
        ASSERT_EQ(cell->displayGroups.size(), 2u) << forks;
        EXPECT_EQ(cell->displayGroups[0].row, 0);
        EXPECT_EQ(cell->displayGroups[1].row, 1);
        EXPECT_NE(cell->displayGroups[1].stripsList, cell->displayGroups[1].pointsList);
        // The box runs from (-5, 0, 0) to (0, 10 + forks, 0): its diagonal is the neuron's size.
        const float height = 10.0f + float(forks);
        EXPECT_FLOAT_EQ(cell->extent, std::sqrt(5.0f * 5.0f + height * height)) << forks;
        EXPECT_EQ(cell->zoom, 0.0f);
        // Both draw modes show the whole tree in its colour.
        cell->spinSpeed = 0.0f;
        for (int32_t mode : {int32_t(OpenGLCell3D::DrawLineStrip), int32_t(OpenGLCell3D::DrawPoints)}) {
            cell->drawMode = mode;
            EXPECT_GT(nextFrame().count(0, 255, 0), 3) << forks << ", draw mode " << mode;
        }
        cell->drawMode = OpenGLCell3D::DrawLineStrip;
        dropModel();
        EXPECT_EQ(cell->endList, 0u);
        EXPECT_TRUE(cell->displayGroups.empty());
    }
}

TEST_F(RenderingTest, SomaWhoseFirstSpineHasShapeFourIsStillDrawn)
{
    MorphologyData model;
    auto soma = model.appendSoma();
    soma->m_samples = {{0, -30, 0, 2}, {0, 30, 0, 2}};
    soma->m_spines.push_back(Spine{0, 0, 0, 1, 4, 0});
    // A branch whose first spine has shape 4 is drawn in the spines row's colour.
    quillmere::Branch* root = model.addDendrite()->setRoot(branchOf({{0, 40, 0, 1}, {0, 80, 0, 1}}));
    root->m_spines.push_back(Spine{0, 60, 0, 1, 4, 1});
    showModel(model);
    ASSERT_EQ(quillmere::componentDisplayList().size(), 3u); // soma, dendrite, spines
    const Frame shown = nextFrame();
    EXPECT_GT(shown.count(0, 0, 255), 10);
    EXPECT_GT(shown.count(0, 255, 255), 10);
    EXPECT_EQ(shown.count(0, 255, 0), 0);
}

// What hangs on a tree switched off is not drawn, as Export Visible does not write it.
TEST_F(RenderingTest, MarkersAndSpinesAreHiddenWithTheirTree)
{
    MorphologyData model;
    quillmere::Branch* root = model.addDendrite()->setRoot(branchOf({{0, 0, 0, 1}, {0, 100, 0, 1}}));
    root->m_markers["dot"].push_back(quillmere::Marker{20, 50, 0, 1, 0});
    root->m_spines.push_back(Spine{-20, 50, 0, 1, 0, 1});
    showModel(model);
    ASSERT_EQ(quillmere::componentDisplayList().size(), 3u); // dendrite, markers, spines
    renderer()->spinSpeed = 0.0f;
    const Frame shown = nextFrame();
    EXPECT_GT(shown.count(255, 0, 255), 0);
    EXPECT_GT(shown.count(0, 255, 255), 0);
    quillmere::componentDisplayList()[0].setVisible(false);
    EXPECT_EQ(nextFrame().drawn(), 0);
}

TEST_F(RenderingTest, NeuronWithoutSamplesIsFramedByItsMarkers)
{
    MorphologyData model;
    model.m_global.m_markers["far"].push_back(quillmere::Marker{100, 100, 0, 1, 0});
    model.m_global.m_markers["far"].push_back(quillmere::Marker{120, 80, 0, 1, 0});
    showModel(model);
    EXPECT_FLOAT_EQ(renderer()->extent, std::sqrt(20.0f * 20.0f + 20.0f * 20.0f));
    renderer()->drawMode = OpenGLCell3D::DrawPoints;
    renderer()->spinSpeed = 0.0f;
    EXPECT_GT(nextFrame().count(255, 0, 255), 0);
}

TEST_F(RenderingTest, NeuronWithNothingToFrameStandsAtTheOrigin)
{
    MorphologyData model;
    model.appendSoma(); // a soma without samples
    showModel(model);
    EXPECT_NE(renderer()->endList, 0u);
    EXPECT_EQ(renderer()->extent, 0.0f);
}

TEST_F(RenderingTest, ZeroHeightGivesAFiniteProjection)
{
    ASSERT_TRUE(canvas()->makeCurrent());
    const wxSize sizes[] = {wxSize(300, 0), wxSize(0, 0)};
    for (const wxSize& size : sizes) {
        NeuronGLCanvas::setProjection(size.x, size.y);
        GLdouble projection[16];
        glMatrixMode(GL_PROJECTION);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        glMatrixMode(GL_MODELVIEW);
        for (double value : projection)
            EXPECT_TRUE(std::isfinite(value)) << size.x << " x " << size.y;
    }
    const wxSize size = canvas()->GetClientSize();
    NeuronGLCanvas::setProjection(size.x, size.y);
}

// The usual SWC soma of one sample, a PSICS single point and a MorphML soma segment
// of no length: each a disc of the soma's diameter in the soma's colour, whatever the
// draw mode, and nothing once its row is hidden.
TEST_F(RenderingTest, OnePointSomaIsADiscOfItsDiameterInEveryDrawMode)
{
    const char* fixtures[] = {"gui/one_point_soma.swc", "gui/one_point_soma_psics.xml",
                              "gui/one_point_soma_morphml.xml"};
    for (const char* fixture : fixtures) {
        importFixture(fixture);
        renderer()->spinSpeed = 0.0f;
        // The soma (diameter 20) stands at the centre of the neuron's box.
        const Frame plain = nextFrame();
        const float radius = 10.0f;
        const float distance = renderer()->viewingDistance();
        const float pixelsPerUnit = float(plain.height) / 2.0f; // a 90 degree view, tan 45 = 1
        const float discRadius = pixelsPerUnit * radius / std::sqrt(distance * distance - radius * radius);
        const float discArea = 3.14159265f * discRadius * discRadius;
        for (int32_t mode : {int32_t(OpenGLCell3D::DrawLineStrip), int32_t(OpenGLCell3D::DrawPoints)}) {
            renderer()->drawMode = mode;
            const int blue = nextFrame().count(0, 0, 255);
            EXPECT_GT(blue, discArea * 0.85f) << fixture << ", draw mode " << mode;
            EXPECT_LT(blue, discArea * 1.15f) << fixture << ", draw mode " << mode;
        }
        quillmere::componentDisplayList()[0].setVisible(false);
        EXPECT_EQ(nextFrame().count(0, 0, 255), 0) << fixture;
        renderer()->drawMode = OpenGLCell3D::DrawLineStrip;
    }
}

namespace {

// A planar cell of 31 by 20 units (a soma line and three dendrites), scaled and moved.
MorphologyData planarCell(float scale, float offset)
{
    auto at = [scale, offset](float x, float y, float diameter) {
        return quillmere::Sample{offset + x * scale, offset + y * scale, offset, diameter * scale};
    };
    MorphologyData model;
    model.appendSoma()->m_samples = {at(0, 0, 2), at(0, 1, 2)};
    model.addDendrite()->setRoot(branchOf({at(0, 1, 1), at(0, 21, 1)}));
    model.addDendrite()->setRoot(branchOf({at(0, 1, 1), at(-10, 11, 1)}));
    model.addAxon()->setRoot(branchOf({at(0, 0, 1), at(10, -10, 1)}));
    return model;
}

} // namespace

// A 31 unit cell far from the origin and a 31,000 unit one both open filling the view
// (before, the far one filled a few pixels), whole and alike.
TEST_F(RenderingTest, EveryNeuronOpensFillingTheView)
{
    struct Case {
        const char* name;
        float scale;
        float offset;
    };
    const Case cases[] = {{"31 units, far from the origin", 1.0f, 5000.0f}, {"31,000 units", 1000.0f, 0.0f}};
    std::vector<float> heights;
    for (const Case& c : cases) {
        showModel(planarCell(c.scale, c.offset));
        renderer()->spinSpeed = 0.0f;
        renderer()->angle = 0.0f;
        renderer()->base.setIdentity();
        const Frame shown = nextFrame();
        const wxSize span = shown.drawnSpan();
        heights.push_back(float(span.y) / float(shown.height));
        EXPECT_GT(float(span.y), 0.5f * float(shown.height)) << c.name << ": " << span.x << " x " << span.y;
        EXPECT_EQ(shown.drawnOnBorder(), 0) << c.name;
        dropModel();
    }
    EXPECT_NEAR(heights[0], heights[1], 0.02f);
}

// The wheel moves a 30 unit and a 30,000 unit neuron alike: the same notches give
// the same growth, and many notches nearer never pass through to an empty view.
TEST_F(RenderingTest, WheelZoomsNeuronsOfAnySizeAlike)
{
    auto wheel = [this](int notches) {
        for (int i = 0; i < std::abs(notches); ++i) {
            wxMouseEvent event(wxEVT_MOUSEWHEEL);
            event.m_wheelRotation = notches > 0 ? 120 : -120;
            event.m_wheelDelta = 120;
            canvas()->ProcessWindowEvent(event);
        }
    };
    std::vector<float> growths;
    for (float scale : {1.0f, 1000.0f}) {
        showModel(planarCell(scale, 0.0f));
        renderer()->spinSpeed = 0.0f;
        renderer()->angle = 0.0f;
        renderer()->base.setIdentity();
        wheel(-5); // farther, so that the nearer view still holds the whole cell
        const float before = float(nextFrame().drawnSpan().y);
        wheel(5);
        const float after = float(nextFrame().drawnSpan().y);
        ASSERT_GT(before, 0.0f) << scale;
        growths.push_back(after / before);
        // A planar cell facing the viewer grows as the distance shrinks.
        EXPECT_NEAR(after / before, std::pow(1.01f, 60.0f), 0.05f) << scale;
        wheel(100);
        EXPECT_GT(nextFrame().drawn(), 0) << scale;
        dropModel();
    }
    EXPECT_NEAR(growths[0], growths[1], 0.02f);
}

TEST(Matrix4f, RotationAndProductFollowTheGlConventions)
{
    quillmere::Matrix4f quarter;
    quarter.setRotation(0, 0, 1, 1.5707964f);
    const quillmere::Vector4f turned = quarter.transform(quillmere::Vector4f(1, 0, 0, 1));
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.y, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(turned.w, 1.0f);
    quillmere::Matrix4f half;
    half.multiply(quarter, quarter);
    const quillmere::Vector4f back = half.transform(quillmere::Vector4f(1, 0, 0, 0));
    EXPECT_NEAR(back.x, -1.0f, 1e-6f);
    quillmere::Matrix4f transposed;
    quarter.transposed(transposed);
    EXPECT_EQ(transposed.at(0, 1), quarter.at(1, 0));
    const quillmere::Vector4f unit = quillmere::Vector4f(3, 4, 0, 5).normalised();
    EXPECT_FLOAT_EQ(unit.x, 0.6f);
    EXPECT_FLOAT_EQ(unit.w, 1.0f);
}

TEST(OpenGLCell3D, SpinRestartsFromTheShownOrientation)
{
    OpenGLCell3D cell;
    EXPECT_EQ(cell.spinSpeed, 0.05f);
    EXPECT_EQ(cell.drawMode, 3);
    cell.current.setRotation(0, 1, 0, 0.5f);
    cell.angle = 0.5f;
    cell.startSpin(quillmere::Vector4f(1, 0, 0, 0), 0.017453292f);
    EXPECT_EQ(cell.angle, 0.0f);
    EXPECT_EQ(cell.base.m[0], cell.current.m[0]);
    EXPECT_EQ(cell.spinAxis.x, 1.0f);
    cell.stopSpin();
    EXPECT_EQ(cell.spinSpeed, 0.0f);
}

} // namespace
