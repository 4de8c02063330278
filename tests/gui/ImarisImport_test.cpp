// Imaris files in the viewer: read through the engine's helper program, and a helper
// that never answers costs a bounded wait in which the window is still served.
#include "viewer/gui/NeuronGLCanvas.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/wxVeltraneFrm.h"

#include "formats/ImarisHDF.h"

#include "tests/gui/FrameTest.h"

#include <wx/listctrl.h>
#include <wx/statusbr.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string dataPath(const char* name)
{
    return std::string(QUILLMERE_TEST_DATA_DIR) + "/" + name;
}

// The process that made a window, as the toolkit notes it; 0 when unknown.
long windowProcess(Display* display, Window window)
{
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long process = 0;
    if (property != None &&
        XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32 && count == 1)
            process = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return process;
}

// Resizes this process's top-level window whose title starts with the given text,
// from a display connection of its own, as a window manager would; false when there
// is no such window.
bool resizeFromOutside(const std::string& title, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    bool found = false;
    std::vector<Window> windows{DefaultRootWindow(display)};
    while (!windows.empty() && !found) {
        const Window window = windows.back();
        windows.pop_back();
        char* name = nullptr;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            found = std::string(name).rfind(title, 0) == 0 && windowProcess(display, window) == long(::getpid());
            XFree(name);
        }
        if (found) {
            XResizeWindow(display, window, unsigned(width), unsigned(height));
            break;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
            windows.insert(windows.end(), children, children + count);
            XFree(children);
        }
    }
    XFlush(display);
    XCloseDisplay(display);
    return found;
}

// The shown frame, with the engine's Imaris settings put back after each test.
class ImarisFrameTest : public ShownFrameTest {
protected:
    void TearDown() override
    {
        quillmere::setImarisHelperPath(nullptr);
        quillmere::setImarisReadDeadline(0);
        ::unsetenv("QUILLMERE_TEST_IMARIS_HELPER");
        ShownFrameTest::TearDown();
    }
};

} // namespace

TEST_F(ImarisFrameTest, ImarisSceneOpensThroughTheHelper)
{
    importFile(dataPath("imaris/fork_and_spine.ims"));
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(2), "ImarisHDF");
    EXPECT_NE(frame->currentNeuronId, -1);
    EXPECT_EQ(frame->componentsPanel->listCtrl->GetItemText(0, 0), "Dendrite 1");
}

// The helper stops (SIGSTOP) and never answers: the import fails "timed out" after
// the deadline, and the window follows a resize made during the wait.
TEST_F(ImarisFrameTest, StoppedHelperTimesOutWhileTheWindowIsServed)
{
    ::setenv("QUILLMERE_TEST_IMARIS_HELPER", quillmere::findImarisHelper().c_str(), 1);
    quillmere::setImarisHelperPath(dataPath("imaris_helpers/stops_itself.sh").c_str());
    quillmere::setImarisReadDeadline(1500);
    using Clock = std::chrono::steady_clock;
    // Halfway through the wait the window is resized from outside: the frame must
    // follow before the import ends.
    const std::string title = "Quillmere";
    pumpEvents(200);
    const wxSize before = frame->GetSize();
    Clock::time_point served;
    auto recordSize = [&served](wxSizeEvent& event) {
        if (served == Clock::time_point())
            served = Clock::now();
        event.Skip();
    };
    frame->Bind(wxEVT_SIZE, recordSize);
    bool resized = false;
    std::thread outside([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        resized = resizeFromOutside(title, before.GetWidth() - 60, before.GetHeight() - 40);
    });
    const Clock::time_point start = Clock::now();
    importFile(dataPath("imaris/fork_and_spine.ims"));
    const Clock::time_point end = Clock::now();
    outside.join();
    frame->Unbind(wxEVT_SIZE, recordSize);
    ASSERT_TRUE(resized);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.Contains(
        "Import failure: The Imaris reading program timed out: it had not read the file within 1500 ms"))
        << dialogs.messages[0].text;
    EXPECT_EQ(frame->currentNeuronId, -1);
    EXPECT_GE(end - start, std::chrono::milliseconds(1500));
    EXPECT_LT(end - start, std::chrono::seconds(20));
    ASSERT_NE(served, Clock::time_point());
    EXPECT_GT(served, start + std::chrono::milliseconds(600));
    EXPECT_LT(served, end);
}
