// The turning view of a neuron so large that a frame takes longer than the canvas's
// 20 ms period must leave the other windows time to paint: the component list fills
// in after the load without being clicked.
#include "tests/gui/FrameTest.h"

#include "viewer/gui/OpenGLCell3D.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"

#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace {

// A comb of about `points` points: one dendrite whose main line has a side branch of
// one sample at every point, so every point but the ends is a fork.
std::string writeComb(int32_t points)
{
    const std::string path = ::testing::TempDir() + "quillmere_busy_canvas_comb.swc";
    std::ofstream out(path);
    out << "1 1 0 0 0 5 -1\n";
    int32_t id = 1;
    int32_t mainPoint = 1;
    for (int32_t x = 1; id + 2 <= points; ++x) {
        out << ++id << " 3 " << x << " 0 0 1 " << mainPoint << '\n';
        mainPoint = id;
        out << ++id << " 3 " << x << " 2 0 1 " << mainPoint << '\n';
    }
    return out.good() ? path : std::string();
}

// The generic list control draws its rows only after an idle pass has laid them out;
// a paint of its row window after such a pass is one that drew the rows. The watch is
// shared with the handlers bound to the windows, which outlive the test.
struct PaintWatch {
    bool listIdled = false;
    bool listPainted = false;
    int32_t framesAfterList = 0;
    bool loopRunning = false;

    bool done() const { return listPainted && framesAfterList >= 3; }
    void exitWhenDone()
    {
        if (loopRunning && done()) {
            loopRunning = false;
            wxEventLoopBase::GetActive()->ScheduleExit();
        }
    }
};

// Runs the program's own event loop (which, unlike a yield, idles only when nothing
// else is ready) until the list has painted and the view has turned on by a few
// frames, or the deadline passes.
bool runLoopUntilDone(PaintWatch& watch, int deadlineMilliseconds)
{
    wxGUIEventLoop loop;
    wxTimer deadline;
    deadline.Bind(wxEVT_TIMER, [&loop, &watch](wxTimerEvent&) {
        watch.loopRunning = false;
        loop.ScheduleExit();
    });
    deadline.StartOnce(deadlineMilliseconds);
    watch.loopRunning = true;
    loop.Run();
    watch.loopRunning = false;
    return watch.done();
}

class BusyCanvasTest : public ShownFrameTest {};

TEST_F(BusyCanvasTest, ComponentListPaintsWhileAMillionPointsTurn)
{
    const std::string path = writeComb(1000000);
    ASSERT_FALSE(path.empty());
    wxListCtrl* list = frame->componentsPanel->listCtrl;
    wxWindow* rowWindow = nullptr;
    // Of the control's two windows, the row window lies below the (lower) heading.
    for (wxWindow* child : list->GetChildren())
        if (!rowWindow || child->GetSize().y > rowWindow->GetSize().y)
            rowWindow = child;
    ASSERT_NE(rowWindow, nullptr);

    importFile(path);
    std::remove(path.c_str());
    ASSERT_GT(list->GetItemCount(), 0);

    auto watch = std::make_shared<PaintWatch>();
    rowWindow->Bind(wxEVT_IDLE, [watch](wxIdleEvent& event) {
        watch->listIdled = true;
        event.Skip();
    });
    rowWindow->Bind(wxEVT_PAINT, [watch](wxPaintEvent& event) {
        if (watch->listIdled)
            watch->listPainted = true;
        watch->exitWhenDone();
        event.Skip();
    });
    frame->canvas->Bind(wxEVT_PAINT, [watch](wxPaintEvent& event) {
        if (watch->listPainted)
            ++watch->framesAfterList;
        watch->exitWhenDone();
        event.Skip();
    });
    const float angleBefore = frame->canvas->renderer->angle;
    // Generous: the load is done, and a few frames are all it takes.
    EXPECT_TRUE(runLoopUntilDone(*watch, 30000))
        << "list idled " << watch->listIdled << ", list painted " << watch->listPainted << ", frames after it "
        << watch->framesAfterList;
    // The view kept turning at its own pace, one step a frame.
    EXPECT_NE(frame->canvas->renderer->angle, angleBefore);
    EXPECT_FLOAT_EQ(frame->canvas->renderer->spinSpeed, 0.05f);
}

} // namespace
