#pragma once
// The OpenGL view in which the neuron turns: repaints every 20 ms (or, when a frame
// takes longer, once the event loop has idled after it), turns by a mouse drag and
// zooms by the wheel.

#include <wx/glcanvas.h>
#include <wx/timer.h>

#include <cstdint>

namespace quillmere {
class OpenGLCell3D;
}

class NeuronGLCanvas : public wxGLCanvas {
public:
    enum { CanvasId = 1055, TimerId = 1 };

    NeuronGLCanvas(wxWindow* parent, const wxString& name);
    ~NeuronGLCanvas() override;

    void setNeuron(int32_t id);
    // Deletes the renderer's lists of the neuron on show, with the context current.
    void releaseNeuron();
    void render();

    // Makes the context current when the window can take it; false before the
    // window is shown.
    bool makeCurrent();

    wxTimer* timer = nullptr;
    quillmere::OpenGLCell3D* renderer = nullptr;
    bool dragging = false;
    int32_t dragStartX = 0;
    int32_t dragStartY = 0;
    int32_t neuronId = -1;
    // Created at the first paint: GTK can make a context current only on a shown window.
    wxGLContext* context = nullptr;

    // Viewport and perspective; the planes are given by the renderer so that they
    // hold the whole neuron at every size and zoom.
    static void setProjection(int32_t width, int32_t height, double nearPlane = 0.1, double farPlane = 5000.0);

private:
    void createRenderer();
    void setFixedState();
    void buildPendingLists();

    void onSize(wxSizeEvent& event);
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void onEnterWindow(wxMouseEvent& event);
    void onTimer(wxTimerEvent& event);
    void onMouse(wxMouseEvent& event);
    void onIdle(wxIdleEvent& event);

    // A neuron handed over before the context existed is compiled at the next paint.
    bool m_bListsPending = false;
    // The timer's next frame: drawn (a tick may ask for another), due (asked for, to be
    // requested at the next idle pass) or requested (the repaint is queued).
    enum class FrameState { Drawn, Due, Requested };
    FrameState m_nextFrame = FrameState::Drawn;

    wxDECLARE_EVENT_TABLE();
};
