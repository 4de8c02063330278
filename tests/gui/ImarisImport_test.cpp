// Imaris files in the viewer: read through the engine's helper program, and a helper
// that never answers costs a bounded wait in which the window is still served.
#include "viewer/gui/NeuronGLCanvas.h"
#include "viewer/gui/QdNeuronComponentsInfoPanel.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/wxVeltraneFrm.h"

#include "formats/ImarisHDF.h"

#include "GuiTestSupport.h"

#include <wx/listctrl.h>
#include <wx/statusbr.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

std::string dataPath(const char* name)
{
    return std::string(QUILLMERE_TEST_DATA_DIR) + "/" + name;
}

class ImarisFrameTest : public testing::Test {
protected:
    wxVeltraneFrm* frame = nullptr;
    ScriptedDialogs dialogs;

    void SetUp() override
    {
        REQUIRE_DISPLAY();
        applicationName = "Quillmere";
        frame = new wxVeltraneFrm("Quillmere");
        frame->Show(true);
        ASSERT_TRUE(pumpUntil([this] { return frame->canvas->context != nullptr; }));
    }

    void TearDown() override
    {
        quillmere::setImarisHelperPath(nullptr);
        quillmere::setImarisReadDeadline(0);
        ::unsetenv("QUILLMERE_TEST_IMARIS_HELPER");
        if (frame) {
            frame->Close(true);
            pumpEvents(30);
        }
    }

    void importFile(const std::string& path)
    {
        dialogs.openPaths.push_back(wxString::FromUTF8(path.c_str()));
        wxCommandEvent event(wxEVT_MENU, wxVeltraneFrm::ImportNeuronId);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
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
// the deadline, and the window's own events were served during the wait.
TEST_F(ImarisFrameTest, StoppedHelperTimesOutWhileTheWindowIsServed)
{
    ::setenv("QUILLMERE_TEST_IMARIS_HELPER", quillmere::findImarisHelper().c_str(), 1);
    quillmere::setImarisHelperPath(dataPath("imaris/helpers/stops_itself.sh").c_str());
    quillmere::setImarisReadDeadline(1500);
    using Clock = std::chrono::steady_clock;
    Clock::time_point served;
    frame->CallAfter([&served]() { served = Clock::now(); });
    const Clock::time_point start = Clock::now();
    importFile(dataPath("imaris/fork_and_spine.ims"));
    const Clock::time_point end = Clock::now();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.Contains(
        "Import failure: The Imaris reading program timed out: it had not read the file within 1500 ms"))
        << dialogs.messages[0].text;
    EXPECT_EQ(frame->currentNeuronId, -1);
    EXPECT_GE(end - start, std::chrono::milliseconds(1500));
    EXPECT_LT(end - start, std::chrono::seconds(20));
    ASSERT_NE(served, Clock::time_point());
    EXPECT_LT(served, start + std::chrono::milliseconds(1000));
}
