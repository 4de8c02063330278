#pragma once
// The wait of a load for the engine's Imaris reading program. While it lasts the
// window is still drawn and resized, and the user may end it: the window's close
// button cancels the load (the window then closes), and a box with a Cancel button
// opens when the wait lasts. The rest of the window takes no input until the load
// ends, and no menu command runs, by mouse or by key, so no command runs inside another.

#include <wx/eventfilter.h>
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <vector>

class wxFrame;
class wxWindow;

class LoadWait : private wxEventFilter {
public:
    // From here to the end of the load: boxText is what the wait box says.
    LoadWait(wxFrame* frame, const wxString& boxText);
    ~LoadWait();
    LoadWait(const LoadWait&) = delete;
    LoadWait& operator=(const LoadWait&) = delete;

    // Whether the window was asked to close during the wait.
    bool closeRequested() const { return m_closeRequested; }
    // Whether the user ended the wait (the Cancel button, or the window's close button).
    bool cancelled() const { return m_cancelled; }

    // Called when the window is asked to close: false when no load waits; otherwise
    // the load is cancelled and the window closes after it.
    static bool requestClose();

private:
    // One turn of the wait: false when the user ended it.
    bool goOn();
    // Drops every menu command, whether it comes from a menu or a key.
    int FilterEvent(wxEvent& event) override;

    wxFrame* m_frame;
    wxString m_boxText;
    std::chrono::steady_clock::time_point m_start;
    std::vector<wxWindow*> m_disabled;
    std::vector<size_t> m_disabledMenus;
    bool m_boxOpen = false;
    bool m_cancelled = false;
    bool m_closeRequested = false;
};
