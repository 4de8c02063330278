// Imaris files in the viewer: read through the engine's helper program, and a helper
// that never answers costs a bounded wait in which the window is still served and
// the user may end the wait.
#include "viewer/gui/NeuronGLCanvas.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/wxVeltraneFrm.h"

#include "formats/ImarisHDF.h"

#include "tests/gui/FrameTest.h"

#include <wx/eventfilter.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/weakref.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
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

// This process's top-level window whose title starts with the given text; 0 when
// there is none.
Window findOwnWindow(Display* display, const std::string& title)
{
    std::vector<Window> windows{DefaultRootWindow(display)};
    while (!windows.empty()) {
        const Window window = windows.back();
        windows.pop_back();
        char* name = nullptr;
        bool found = false;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            found = std::string(name).rfind(title, 0) == 0 && windowProcess(display, window) == long(::getpid());
            XFree(name);
        }
        if (found)
            return window;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
            windows.insert(windows.end(), children, children + count);
            XFree(children);
        }
    }
    return 0;
}

// Does to this process's window of the given title, from a display connection of its
// own, what a window manager would; false when there is no such window.
bool actFromOutside(const std::string& title, const std::function<void(Display*, Window)>& act)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const Window window = findOwnWindow(display, title);
    if (window != 0)
        act(display, window);
    XFlush(display);
    XCloseDisplay(display);
    return window != 0;
}

bool resizeFromOutside(const std::string& title, int width, int height)
{
    return actFromOutside(title, [width, height](Display* display, Window window) {
        XResizeWindow(display, window, unsigned(width), unsigned(height));
    });
}

// The window's close button, as the window manager passes it on.
bool closeFromOutside(const std::string& title)
{
    return actFromOutside(title, [](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    });
}

// Presses keys in this process's window of the given title, as the user's keyboard
// would (the X test extension, not sent events); false when it could not.
bool pressKeysInWindow(const std::string& title, const std::string& keys)
{
    Window window = 0;
    actFromOutside(title, [&window](Display*, Window found) { window = found; });
    if (window == 0)
        return false;
    const std::string command =
        "xdotool windowfocus --sync " + std::to_string(window) + " key --clearmodifiers " + keys;
    return std::system(command.c_str()) == 0;
}

// Counts the menu commands that reach the program, whether they run or not: added
// after the wait's own filter, it sees them first.
class MenuCommandCounter : public wxEventFilter {
public:
    MenuCommandCounter() { wxEvtHandler::AddFilter(this); }
    ~MenuCommandCounter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_MENU)
            ++commands;
        return Event_Skip;
    }
    int commands = 0;
};

// True when this process has no child left, running or unreaped.
bool noChildLeft()
{
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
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

// The wait box's Cancel button, clicked as a user would: the helper is killed and
// reaped at once, long before the deadline, the box then says the import was cancelled,
// and the window is as after any failed import. During the wait the menus take no input.
TEST_F(ImarisFrameTest, CancelInTheWaitBoxEndsTheWait)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is missing";
    ::setenv("QUILLMERE_TEST_IMARIS_HELPER", quillmere::findImarisHelper().c_str(), 1);
    quillmere::setImarisHelperPath(dataPath("imaris_helpers/stops_itself.sh").c_str());
    quillmere::setImarisReadDeadline(30000);
    dialogs.toolkitWaitBox = true;
    // The Cancel button's place on the screen, published once the box shows it.
    std::atomic<int> cancelX{-1};
    std::atomic<int> cancelY{-1};
    bool menusTookInput = false;
    dialogs.everyWaitTurn = [&]() {
        menusTookInput = menusTookInput || frame->GetMenuBar()->IsEnabledTop(0);
        wxWindow* box = wxWindow::FindWindowByName("waitbox");
        wxWindow* cancel = box != nullptr ? box->FindWindow(wxID_CANCEL) : nullptr;
        if (cancel != nullptr && cancel->IsShownOnScreen() && cancelX < 0) {
            const wxRect place = cancel->GetScreenRect();
            cancelY = place.y + place.height / 2;
            cancelX = place.x + place.width / 2;
        }
    };
    std::atomic<bool> waiting{true};
    bool clicked = false;
    std::thread user([&]() {
        while (waiting && cancelX < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!waiting)
            return;
        // The box has been drawn by now: the turn that publishes comes after a yield.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string click = "xdotool mousemove --sync " + std::to_string(cancelX.load()) + " " +
                                  std::to_string(cancelY.load()) + " click 1";
        clicked = std::system(click.c_str()) == 0;
    });
    const auto start = std::chrono::steady_clock::now();
    importFile(dataPath("imaris/fork_and_spine.ims"));
    const auto waited = std::chrono::steady_clock::now() - start;
    waiting = false;
    user.join();
    EXPECT_TRUE(clicked);
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_FALSE(menusTookInput);
    ASSERT_EQ(dialogs.waitBoxTexts.size(), 1u);
    EXPECT_EQ(dialogs.waitBoxesClosed, 1);
    EXPECT_TRUE(pumpUntil([]() { return wxWindow::FindWindowByName("waitbox") == nullptr; }));
    // The user asked for it: an information box, not the import error.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, "The import of fork_and_spine.ims was cancelled.");
    EXPECT_EQ(dialogs.messages[0].caption, "Import Cancelled");
    EXPECT_EQ(dialogs.messages[0].style, long(wxICON_INFORMATION));
    EXPECT_EQ(frame->currentNeuronId, -1);
    EXPECT_EQ(status(0), "Ready");
    EXPECT_EQ(status(1), "");
    EXPECT_EQ(status(2), "");
    EXPECT_EQ(frame->GetTitle(), titlePrefix());
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabledTop(0));
    EXPECT_TRUE(enabled(wxVeltraneFrm::ImportNeuronId));
    EXPECT_FALSE(enabled(wxVeltraneFrm::CloseNeuronId));
    EXPECT_TRUE(frame->componentsPanel->IsEnabled());
    EXPECT_TRUE(noChildLeft());
}

// The window's close button during the wait cancels the load, and the window then
// closes, without a message box.
TEST_F(ImarisFrameTest, CloseButtonCancelsTheWaitAndTheWindowCloses)
{
    ::setenv("QUILLMERE_TEST_IMARIS_HELPER", quillmere::findImarisHelper().c_str(), 1);
    quillmere::setImarisHelperPath(dataPath("imaris_helpers/stops_itself.sh").c_str());
    quillmere::setImarisReadDeadline(30000);
    dialogs.toolkitWaitBox = true;
    bool closed = false;
    std::thread user([&]() {
        // After the wait box has opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        closed = closeFromOutside("Quillmere");
    });
    wxWeakRef<wxVeltraneFrm> window(frame);
    const auto start = std::chrono::steady_clock::now();
    importFile(dataPath("imaris/fork_and_spine.ims"));
    const auto waited = std::chrono::steady_clock::now() - start;
    user.join();
    ASSERT_TRUE(closed);
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text;
    EXPECT_EQ(dialogs.waitBoxesClosed, int(dialogs.waitBoxTexts.size()));
    EXPECT_TRUE(noChildLeft());
    EXPECT_TRUE(pumpUntil([&window]() { return window.get() == nullptr; }));
    if (window.get() == nullptr)
        frame = nullptr;
}

// The menus' keys during the wait run no command: Ctrl+O opens no second import, F1
// no help and Shift+F1 no about box. Once the load has ended the same keys work.
TEST_F(ImarisFrameTest, MenuKeysRunNothingDuringTheWait)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is missing";
    ::setenv("QUILLMERE_TEST_IMARIS_HELPER", quillmere::findImarisHelper().c_str(), 1);
    quillmere::setImarisHelperPath(dataPath("imaris_helpers/stops_itself.sh").c_str());
    quillmere::setImarisReadDeadline(30000);
    wxHtmlHelpController help(wxHF_DEFAULT_STYLE, nullptr);
    help.AddBook(wxFileName(QUILLMERE_BINARY_DIR "/bin/HelpQuillmere.htb"), false);
    // The program's controller comes back however the test ends.
    struct HelpInstalled {
        wxHtmlHelpController* saved = helpController;
        explicit HelpInstalled(wxHtmlHelpController* own) { helpController = own; }
        ~HelpInstalled() { helpController = saved; }
    } installed(&help);
    std::unique_ptr<MenuCommandCounter> commandsSeen;
    std::atomic<bool> keysPressed{false};
    bool pressed = false;
    std::thread user;
    dialogs.everyWaitTurn = [&]() {
        if (!user.joinable()) {
            commandsSeen = std::make_unique<MenuCommandCounter>();
            user = std::thread([&]() {
                pressed = pressKeysInWindow("Quillmere", "ctrl+o F1 shift+F1");
                keysPressed = true;
            });
        }
        // The wait ends (as by Cancel) once the three commands have come through.
        if (keysPressed && (!pressed || commandsSeen->commands == 3))
            dialogs.cancelWaitAfterTurns = dialogs.waitTurns;
    };
    importFile(dataPath("imaris/fork_and_spine.ims"));
    if (user.joinable())
        user.join();
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(commandsSeen);
    EXPECT_EQ(commandsSeen->commands, 3);
    commandsSeen.reset();
    EXPECT_EQ(dialogs.openMessages.size(), 1u);
    EXPECT_EQ(help.GetFrame(), nullptr);
    EXPECT_EQ(dialogs.aboutCount, 0);
    EXPECT_EQ(frame->currentNeuronId, -1);
    EXPECT_EQ(status(0), "Ready");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, "Import Cancelled");

    // After the load the keys are heard again.
    dialogs.everyWaitTurn = nullptr;
    ASSERT_TRUE(pressKeysInWindow("Quillmere", "ctrl+o"));
    EXPECT_TRUE(pumpUntil([this]() { return dialogs.openMessages.size() == 2u; }));
    ASSERT_TRUE(pressKeysInWindow("Quillmere", "shift+F1"));
    EXPECT_TRUE(pumpUntil([this]() { return dialogs.aboutCount == 1; }));
    ASSERT_TRUE(pressKeysInWindow("Quillmere", "F1"));
    EXPECT_TRUE(pumpUntil([&help]() { return help.GetFrame() != nullptr; }));
    if (help.GetFrame() != nullptr)
        help.GetFrame()->Close(true);
    pumpEvents(30);
}
