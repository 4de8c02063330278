// The 3-D view read back from GL: colours where the neuron's parts stand, hidden
// rows leave no trace, the view turns, and the renderer's list layout.
#include "tests/gui/GuiTestSupport.h"

#include "viewer/gui/NeuronGLCanvas.h"
#include "viewer/gui/OpenGLCell3D.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/wxVeltraneFrm.h"

#include <wx/listctrl.h>

#include <GL/gl.h>

#include <cmath>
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

    void importFixture()
    {
        dialogs.openPaths.push_back(wxString::FromUTF8(testDataPath("gui/three_components.swc").c_str()));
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
        canvas()->releaseNeuron();
        quillmere::deleteNeuronData(quillmere::viewerData.dataManager.getObject(storedId));
        quillmere::viewerData.dataManager.removeObject(storedId);
        storedId = -1;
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

    // One wheel notch moves the view by 12; a small rotation changes nothing.
    const float zoom = renderer()->zoom;
    mouse(wxEVT_MOUSEWHEEL, 10, 10, false, 120);
    EXPECT_EQ(renderer()->zoom, zoom - 12.0f);
    mouse(wxEVT_MOUSEWHEEL, 10, 10, false, -120);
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

TEST_F(RenderingTest, ListsAndBoundariesOfSomaAndForkedTree)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {{0, 0, 0, 2}, {0, 1, 0, 2}};
    quillmere::Branch* root = model.addDendrite()->setRoot(branchOf({{0, 2, 0, 1}, {0, 10, 0, 1}}));
    quillmere::Branch* left = quillmere::insertFirstChild(root, branchOf({{0, 10, 0, 1}, {-5, 20, 0, 1}}));
    quillmere::insertNextSibling(left, branchOf({{0, 10, 0, 1}, {5, 20, 0, 1}}));
    showModel(model);
    OpenGLCell3D* cell = renderer();
    ASSERT_NE(cell->endList, 0u);
    EXPECT_EQ(cell->endList - cell->firstList, 4u);
    ASSERT_EQ(cell->listBoundaries.size(), 2u);
    EXPECT_EQ(cell->listBoundaries[0], cell->firstList + 1);
    EXPECT_EQ(cell->listBoundaries[1], cell->firstList + 4);
    EXPECT_FLOAT_EQ(cell->extent, 20.0f - (-5.0f));
    EXPECT_EQ(cell->zoom, 100.0f);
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

TEST_F(RenderingTest, NeuronWithoutSamplesIsFramedByItsMarkers)
{
    MorphologyData model;
    model.m_global.m_markers["far"].push_back(quillmere::Marker{100, 100, 0, 1, 0});
    model.m_global.m_markers["far"].push_back(quillmere::Marker{120, 80, 0, 1, 0});
    showModel(model);
    EXPECT_FLOAT_EQ(renderer()->extent, 120.0f);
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
