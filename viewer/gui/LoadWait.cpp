#include "viewer/gui/LoadWait.h"

#include "formats/ImarisHDF.h"
#include "viewer/gui/ViewerDialogs.h"

#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

namespace {

// A wait shorter than this ends before a box could be read.
constexpr std::chrono::milliseconds boxDelay(1000);

LoadWait* currentWait = nullptr;

} // namespace

LoadWait::LoadWait(wxFrame* frame, const wxString& boxText)
    : m_frame(frame), m_boxText(boxText), m_start(std::chrono::steady_clock::now())
{
    currentWait = this;
    // The menus and the panels take no input while the load runs; the frame itself
    // stays enabled, so that its close button is still heard. Greyed menus still pass
    // on their keys (Ctrl+O, F1), so the commands themselves are dropped as well.
    wxEvtHandler::AddFilter(this);
    for (wxWindow* child : m_frame->GetChildren()) {
        if (child != m_frame->GetStatusBar() && !child->IsTopLevel() && child->IsEnabled()) {
            child->Disable();
            m_disabled.push_back(child);
        }
    }
    if (wxMenuBar* menuBar = m_frame->GetMenuBar()) {
        for (size_t menu = 0; menu < menuBar->GetMenuCount(); ++menu) {
            if (menuBar->IsEnabledTop(menu)) {
                menuBar->EnableTop(menu, false);
                m_disabledMenus.push_back(menu);
            }
        }
    }
    quillmere::setImarisWaitHandler([this]() { return goOn(); });
}

LoadWait::~LoadWait()
{
    quillmere::setImarisWaitHandler(nullptr);
    wxEvtHandler::RemoveFilter(this);
    if (m_boxOpen)
        viewerDialogs().closeWaitBox();
    for (wxWindow* child : m_disabled)
        child->Enable();
    if (wxMenuBar* menuBar = m_frame->GetMenuBar()) {
        for (size_t menu : m_disabledMenus)
            menuBar->EnableTop(menu, true);
    }
    currentWait = nullptr;
}

bool LoadWait::goOn()
{
    if (!m_boxOpen && !m_cancelled && std::chrono::steady_clock::now() - m_start >= boxDelay) {
        viewerDialogs().openWaitBox(m_frame, m_boxText);
        m_boxOpen = true;
    }
    // Window events (drawing, resizing, the close button) and the user's input, which
    // only the box and the close button take now.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
    if (m_boxOpen && viewerDialogs().waitCancelled())
        m_cancelled = true;
    return !m_cancelled;
}

int LoadWait::FilterEvent(wxEvent& event)
{
    // Taken as handled: an ignored command would be offered to the window next.
    return event.GetEventType() == wxEVT_MENU ? Event_Processed : Event_Skip;
}

bool LoadWait::requestClose()
{
    if (currentWait == nullptr)
        return false;
    currentWait->m_cancelled = true;
    currentWait->m_closeRequested = true;
    return true;
}
