#pragma once
// The fixture of the GUI tests that drive the main frame: a frame as start-up makes it,
// shown, with its GL context in place, and closed again after each test.

#include "tests/gui/GuiTestSupport.h"

#include "viewer/gui/NeuronGLCanvas.h"
#include "viewer/gui/ViewerGlobals.h"
#include "viewer/gui/wxVeltraneFrm.h"

#include <wx/menu.h>
#include <wx/statusbr.h>

#include <string>

class ShownFrameTest : public testing::Test {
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
        if (frame) {
            frame->Close(true);
            pumpEvents(30);
        }
    }

    wxString status(int field) const { return frame->GetStatusBar()->GetStatusText(field); }
    bool enabled(int id) const { return frame->GetMenuBar()->IsEnabled(id); }

    void command(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    }

    void importFile(const std::string& path)
    {
        dialogs.openPaths.push_back(wxString::FromUTF8(path.c_str()));
        command(wxVeltraneFrm::ImportNeuronId);
    }
};
