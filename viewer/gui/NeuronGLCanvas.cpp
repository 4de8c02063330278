#include "viewer/gui/NeuronGLCanvas.h"

#include "viewer/core/MorphologyDataManager.h"
#include "viewer/gui/OpenGLCell3D.h"

#include <wx/dcclient.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

using quillmere::OpenGLCell3D;
using quillmere::Vector4f;

wxBEGIN_EVENT_TABLE(NeuronGLCanvas, wxGLCanvas)
    EVT_SIZE(NeuronGLCanvas::onSize)
    EVT_PAINT(NeuronGLCanvas::onPaint)
    EVT_ERASE_BACKGROUND(NeuronGLCanvas::onEraseBackground)
    EVT_ENTER_WINDOW(NeuronGLCanvas::onEnterWindow)
    EVT_TIMER(NeuronGLCanvas::TimerId, NeuronGLCanvas::onTimer)
    EVT_MOUSE_EVENTS(NeuronGLCanvas::onMouse)
    EVT_IDLE(NeuronGLCanvas::onIdle)
wxEND_EVENT_TABLE()

NeuronGLCanvas::NeuronGLCanvas(wxWindow* parent, const wxString& name)
    : wxGLCanvas(parent, CanvasId, nullptr, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, name)
{
    createRenderer();
    timer = new wxTimer(this, TimerId);
    timer->Start(20, wxTIMER_CONTINUOUS);
    neuronId = -1;
}

NeuronGLCanvas::~NeuronGLCanvas()
{
    if (timer->IsRunning())
        timer->Stop();
    delete timer;
    delete renderer;
    delete context;
}

void NeuronGLCanvas::createRenderer()
{
    renderer = new OpenGLCell3D();
}

// State that stays for the program's life; set once the context first exists.
void NeuronGLCanvas::setFixedState()
{
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

bool NeuronGLCanvas::makeCurrent()
{
    if (!IsShownOnScreen())
        return false;
    if (!context) {
        context = new wxGLContext(this);
        if (!context->IsOK()) {
            delete context;
            context = nullptr;
            return false;
        }
        if (!SetCurrent(*context))
            return false;
        // The projection is set by every frame's render.
        setFixedState();
        return true;
    }
    return SetCurrent(*context);
}

void NeuronGLCanvas::setProjection(int32_t width, int32_t height, double nearPlane, double farPlane)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A window of no height has no aspect ratio; draw it square rather than divide by zero.
    const double aspect = height > 0 ? double(width) / double(height) : 1.0;
    gluPerspective(90.0, aspect, nearPlane, farPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void NeuronGLCanvas::buildPendingLists()
{
    if (!m_bListsPending)
        return;
    m_bListsPending = false;
    renderer->releaseDisplayLists();
    quillmere::NeuronData* neuron = quillmere::viewerData.dataManager.getObject(neuronId);
    if (neuron)
        renderer->buildDisplayLists(neuron->model);
}

void NeuronGLCanvas::setNeuron(int32_t id)
{
    neuronId = id;
    m_bListsPending = true;
    if (makeCurrent())
        buildPendingLists();
    renderer->zoom = 0.0f;
}

void NeuronGLCanvas::releaseNeuron()
{
    m_bListsPending = false;
    if (renderer->endList != 0 && makeCurrent())
        renderer->releaseDisplayLists();
}

void NeuronGLCanvas::render()
{
    // Whatever asked for it, this frame is the one the timer was waiting for.
    m_nextFrame = FrameState::Drawn;
    wxPaintDC dc(this);
    if (!makeCurrent())
        return;
    buildPendingLists();
    // The neuron is fitted to the view's shape, and the planes follow the zoom and the
    // neuron's size, so they are set at every frame.
    const wxSize size = GetClientSize();
    renderer->aspect = size.y > 0 ? float(size.x) / float(size.y) : 1.0f;
    setProjection(size.x, size.y, renderer->nearPlane(), renderer->farPlane());
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    renderer->draw();
    SwapBuffers();
}

void NeuronGLCanvas::onSize(wxSizeEvent& event)
{
    event.Skip();
    // The next frame sets the projection for the new size.
    Refresh(true);
}

void NeuronGLCanvas::onPaint(wxPaintEvent&)
{
    render();
}

void NeuronGLCanvas::onEraseBackground(wxEraseEvent&)
{
}

void NeuronGLCanvas::onEnterWindow(wxMouseEvent&)
{
    SetFocus();
}

// A tick asks for the next frame only when the last one has been drawn, and the frame is
// requested once the event loop has idled: a frame slower than the period would otherwise
// keep the loop busy for ever, and the windows that paint after an idle pass (the
// component list) would never paint.
void NeuronGLCanvas::onTimer(wxTimerEvent&)
{
    if (m_nextFrame != FrameState::Drawn)
        return;
    m_nextFrame = FrameState::Due;
    wxWakeUpIdle();
}

void NeuronGLCanvas::onIdle(wxIdleEvent& event)
{
    event.Skip();
    if (m_nextFrame != FrameState::Due)
        return;
    m_nextFrame = FrameState::Requested;
    Refresh(true);
}

void NeuronGLCanvas::onMouse(wxMouseEvent& event)
{
    if (event.LeftDown()) {
        dragStartX = event.GetX();
        dragStartY = event.GetY();
        renderer->stopSpin();
    }
    if (event.Dragging()) {
        dragging = true;
        const int32_t dx = event.GetX() - dragStartX;
        const int32_t dy = event.GetY() - dragStartY;
        const wxSize client = GetClientSize();
        const int32_t diagonalSquared = client.x * client.x + client.y * client.y;
        if ((dx != 0 || dy != 0) && diagonalSquared > 0) {
            renderer->spinAxis = Vector4f(float(dy), float(dx), 0.0f, 0.0f).normalised();
            const float dragLength = std::sqrt(float(dx * dx + dy * dy));
            const float diagonal = std::sqrt(float(diagonalSquared));
            renderer->angle = dragLength * 3.1415927f / diagonal;
        }
    } else if (dragging) {
        dragging = false;
        const int32_t dx = event.GetX() - dragStartX;
        const int32_t dy = event.GetY() - dragStartY;
        if (dx != 0 || dy != 0)
            renderer->startSpin(Vector4f(float(dy), float(dx), 0.0f, 0.0f).normalised(), 0.017453292f);
    }
    const int32_t steps = event.GetWheelRotation() / -10;
    if (steps != 0)
        renderer->zoomBySteps(steps);
}
