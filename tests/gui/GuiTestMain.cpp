// Entry of the in-process GUI tests: starts the toolkit with the viewer's own
// application object (its start-up hook is run by the tests that check it),
// runs the tests, and shuts the toolkit down again.
#include "tests/gui/GuiTestSupport.h"

#include "viewer/gui/wxVeltraneFrmApp.h"

#include <wx/evtloop.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <string>

bool guiAvailable = false;

namespace {

// A toolkit assertion is a test failure, not a dialog nobody answers.
void failOnToolkitAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                         const wxString& message)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "toolkit assertion in " << function.utf8_str().data() << ": " << condition.utf8_str().data() << " "
        << message.utf8_str().data();
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        wxApp::SetInstance(new wxVeltraneFrmApp);
        guiAvailable = wxEntryStart(argc, argv);
        if (guiAvailable) {
            wxSetAssertHandler(failOnToolkitAssert);
            wxLog::SetActiveTarget(new wxLogStderr);
        }
    }
    if (!guiAvailable)
        std::printf("No X display: the tests that need one are skipped.\n");

    int result = 0;
    {
        wxGUIEventLoop* loop = guiAvailable ? new wxGUIEventLoop : nullptr;
        wxEventLoopActivator* activator = loop ? new wxEventLoopActivator(loop) : nullptr;
        result = RUN_ALL_TESTS();
        if (guiAvailable) {
            // Let frames that were closed be destroyed before the toolkit goes.
            for (int i = 0; i < 20; ++i)
                wxTheApp->Yield(true);
            wxTheApp->ProcessIdle();
            wxTheApp->OnExit();
        }
        delete activator;
        delete loop;
    }
    if (guiAvailable) {
        delete wxLog::SetActiveTarget(nullptr);
        wxEntryCleanup();
    }
    return result;
}
