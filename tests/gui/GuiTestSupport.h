#pragma once
// Shared pieces of the in-process GUI tests: a display check, event pumping,
// dialogs answered by the test, and small models put straight into the store.

#include "viewer/core/ComponentDisplayList.h"
#include "viewer/core/MorphologyDataManager.h"
#include "viewer/gui/ViewerDialogs.h"

#include <wx/aboutdlg.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/string.h>
#include <wx/window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Set by the test main when the toolkit started on a display.
extern bool guiAvailable;

#define REQUIRE_DISPLAY()                                                  \
    do {                                                                   \
        if (!guiAvailable)                                                 \
            GTEST_SKIP() << "no X display: run the GUI tests under xvfb-run"; \
    } while (0)

// Runs the toolkit's events for a while.
inline void pumpEvents(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

// Runs events until the condition holds or the time is up; answers the condition.
inline bool pumpUntil(const std::function<bool()>& condition, int milliseconds = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct ShownMessage {
    wxString text;
    wxString caption;
    long style;
    wxString status; // the first status field of the parent frame while the box shows
};

// Dialogs answered from queues the test fills; every message box is recorded.
class ScriptedDialogs : public ViewerDialogs {
public:
    std::deque<wxString> openPaths;      // an empty text cancels
    std::deque<wxString> savePaths;      // an empty text cancels
    std::deque<int> saveFilterIndices;  // none left: the entry the dialog opened at stays
    std::vector<int> saveOpeningFilterIndices;
    std::vector<wxColour> colourStarts;  // the colour each chooser opened at
    std::deque<wxColour> colours;        // an invalid colour cancels
    std::vector<ShownMessage> messages;
    std::vector<wxString> saveWildcards;
    std::vector<wxString> saveMessages;
    std::vector<wxString> openMessages;
    int aboutCount = 0;
    wxString aboutName;
    wxString aboutVersion;
    wxString aboutDescription;
    wxIcon aboutIcon;

    ScriptedDialogs() { setViewerDialogs(this); }
    ~ScriptedDialogs() override { setViewerDialogs(nullptr); }

    bool chooseFileToOpen(wxWindow*, const wxString& message, wxString& path) override
    {
        openMessages.push_back(message);
        if (openPaths.empty())
            return false;
        path = openPaths.front();
        openPaths.pop_front();
        return !path.empty();
    }

    bool chooseFileToSave(wxWindow*, const wxString& message, const wxString& wildcard, wxString& path,
                          int& filterIndex) override
    {
        saveMessages.push_back(message);
        saveWildcards.push_back(wildcard);
        saveOpeningFilterIndices.push_back(filterIndex);
        if (savePaths.empty())
            return false;
        path = savePaths.front();
        savePaths.pop_front();
        if (!saveFilterIndices.empty()) {
            filterIndex = saveFilterIndices.front();
            saveFilterIndices.pop_front();
        }
        return !path.empty();
    }

    void showMessage(wxWindow* parent, const wxString& text, const wxString& caption, long style) override
    {
        const wxFrame* frame = dynamic_cast<const wxFrame*>(parent);
        const wxStatusBar* bar = frame != nullptr ? frame->GetStatusBar() : nullptr;
        messages.push_back({text, caption, style, bar != nullptr ? bar->GetStatusText(0) : wxString()});
    }

    bool chooseColour(wxWindow*, wxColour& colour) override
    {
        colourStarts.push_back(colour);
        if (colours.empty() || !colours.front().IsOk()) {
            if (!colours.empty())
                colours.pop_front();
            return false;
        }
        colour = colours.front();
        colours.pop_front();
        return true;
    }

    void showAbout(wxWindow*, const wxAboutDialogInfo& info) override
    {
        ++aboutCount;
        aboutName = info.GetName();
        aboutVersion = info.GetVersion();
        aboutDescription = info.GetDescription();
        aboutIcon = info.GetIcon();
    }

    // The wait box: the toolkit's own with toolkitWaitBox, else none, its wait then
    // cancelled after cancelWaitAfterTurns turns (never when negative). everyWaitTurn
    // runs on each turn once the box is open.
    bool toolkitWaitBox = false;
    int cancelWaitAfterTurns = -1;
    std::function<void()> everyWaitTurn;
    std::vector<wxString> waitBoxTexts;
    int waitTurns = 0;
    int waitBoxesClosed = 0;

    void openWaitBox(wxWindow* parent, const wxString& text) override
    {
        waitBoxTexts.push_back(text);
        if (toolkitWaitBox)
            toolkit.openWaitBox(parent, text);
    }

    bool waitCancelled() override
    {
        ++waitTurns;
        if (everyWaitTurn)
            everyWaitTurn();
        if (toolkitWaitBox)
            return toolkit.waitCancelled();
        return cancelWaitAfterTurns >= 0 && waitTurns >= cancelWaitAfterTurns;
    }

    void closeWaitBox() override
    {
        ++waitBoxesClosed;
        if (toolkitWaitBox)
            toolkit.closeWaitBox();
    }

private:
    ToolkitDialogs toolkit;
};

inline std::string testDataPath(const char* relative)
{
    return std::string(QUILLMERE_TEST_DATA_DIR) + "/" + relative;
}

// Puts a model into the viewer's store as a load would, and builds its rows.
inline int32_t storeModel(const quillmere::MorphologyData& model)
{
    quillmere::NeuronData* neuron = new quillmere::NeuronData;
    neuron->model = model;
    const int32_t id = quillmere::viewerData.dataManager.addObject(neuron);
    quillmere::buildComponentDisplayList(id);
    return id;
}

inline quillmere::BranchData branchOf(std::initializer_list<quillmere::Sample> samples)
{
    quillmere::BranchData data;
    data.m_samples.assign(samples.begin(), samples.end());
    return data;
}
