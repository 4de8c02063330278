// Building the 3-D view's display lists of a neuron, with the GL of the X display
// (run it under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 for the software renderer).
//
// BM_BuildDisplay/points:N is a comb: one dendrite whose main line has a side branch
// at every point, so N points make about N branches, the shape that once took 4.2 s at
// 100k points and 218 s at 1M. The build must grow linearly with the points: the
// `_BigO` line fits N, and ns_per_point should stay flat from 100k to 1M.
// BM_DisplayGrowth builds both sizes in every iteration and reports their ratio.

#include "viewer/core/ComponentDisplayList.h"
#include "viewer/core/ComponentGeometry.h"
#include "viewer/gui/OpenGLCell3D.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <ctime>

using namespace quillmere;

namespace {

// One GL context on a small window of the display, current for the whole run.
class GlContext {
public:
    GlContext()
    {
        m_pDisplay = XOpenDisplay(nullptr);
        if (!m_pDisplay)
            return;
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
        XVisualInfo* visual = glXChooseVisual(m_pDisplay, DefaultScreen(m_pDisplay), attributes);
        if (!visual)
            return;
        const Window root = RootWindow(m_pDisplay, visual->screen);
        XSetWindowAttributes windowAttributes{};
        windowAttributes.colormap = XCreateColormap(m_pDisplay, root, visual->visual, AllocNone);
        m_window = XCreateWindow(m_pDisplay, root, 0, 0, 64, 64, 0, visual->depth, InputOutput, visual->visual,
                                 CWColormap, &windowAttributes);
        m_context = glXCreateContext(m_pDisplay, visual, nullptr, True);
        XFree(visual);
        m_bCurrent = m_context && glXMakeCurrent(m_pDisplay, m_window, m_context);
    }

    ~GlContext()
    {
        if (m_context) {
            glXMakeCurrent(m_pDisplay, None, nullptr);
            glXDestroyContext(m_pDisplay, m_context);
        }
        if (m_window)
            XDestroyWindow(m_pDisplay, m_window);
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }

    bool current() const { return m_bCurrent; }

private:
    Display* m_pDisplay = nullptr;
    Window m_window = 0;
    GLXContext m_context = nullptr;
    bool m_bCurrent = false;
};

GlContext& glContext()
{
    static GlContext context;
    return context;
}

BranchData segment(float x0, float y0, float x1, float y1)
{
    BranchData data;
    data.m_samples = {{x0, y0, 0.0f, 1.0f}, {x1, y1, 0.0f, 1.0f}};
    return data;
}

// A soma and one dendrite of about `points` points: the main line runs along x, and at
// each of its points the line forks into its next piece and a short side branch.
MorphologyData comb(int64_t points)
{
    MorphologyData model;
    model.appendSoma()->m_samples = {{0.0f, 0.0f, 0.0f, 10.0f}};
    Branch* main = model.addDendrite()->setRoot(segment(0.0f, 0.0f, 1.0f, 0.0f));
    for (int64_t i = 1; i < points / 2; ++i) {
        const float x = float(i);
        Branch* next = insertFirstChild(main, segment(x, 0.0f, x + 1.0f, 0.0f));
        insertNextSibling(next, segment(x, 0.0f, x, 2.0f));
        main = next;
    }
    return model;
}

benchmark::Counter nanosecondsPerPoint(int64_t points)
{
    return benchmark::Counter(double(points) * 1e-9,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BuildDisplay(benchmark::State& state)
{
    if (!glContext().current()) {
        state.SkipWithError("no GL context: run under xvfb-run with a display");
        return;
    }
    const int64_t points = state.range(0);
    const MorphologyData model = comb(points);
    componentDisplayList() = componentRowsForModel(model);
    OpenGLCell3D renderer;
    for (auto _ : state) {
        renderer.buildDisplayLists(model);
        glFinish();
        state.PauseTiming();
        renderer.releaseDisplayLists();
        glFinish();
        state.ResumeTiming();
    }
    state.SetComplexityN(points);
    state.counters["ns_per_point"] = nanosecondsPerPoint(points);
}

// The process's processor time, the GL library's threads included.
double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The growth itself, robust to the load of a shared machine: every iteration builds the
// lists of the 100k comb and of the 1M comb one right after the other. "x_100k" is the
// 1M build's time over the 100k build's (10 for a linear build), "x_100k_cpu" the same
// in processor time, which a loaded machine disturbs less than the clock on the wall.
void BM_DisplayGrowth(benchmark::State& state)
{
    if (!glContext().current()) {
        state.SkipWithError("no GL context: run under xvfb-run with a display");
        return;
    }
    const MorphologyData small = comb(100000);
    const MorphologyData large = comb(1000000);
    OpenGLCell3D renderer;
    double wall[2] = {0.0, 0.0};
    double processor[2] = {0.0, 0.0};
    for (auto _ : state) {
        for (int size = 0; size < 2; ++size) {
            const MorphologyData& model = size == 0 ? small : large;
            componentDisplayList() = componentRowsForModel(model);
            const auto start = std::chrono::steady_clock::now();
            const double startProcessor = processSeconds();
            renderer.buildDisplayLists(model);
            glFinish();
            processor[size] += processSeconds() - startProcessor;
            wall[size] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            renderer.releaseDisplayLists();
            glFinish();
        }
    }
    state.counters["x_100k"] = wall[0] > 0.0 ? wall[1] / wall[0] : 0.0;
    state.counters["x_100k_cpu"] = processor[0] > 0.0 ? processor[1] / processor[0] : 0.0;
    state.counters["ms_100k"] = wall[0] * 1e3 / double(state.iterations());
    state.counters["ms_1M"] = wall[1] * 1e3 / double(state.iterations());
}

// The part without GL: gathering the vertices and strips of each component.
void BM_ComponentGeometry(benchmark::State& state)
{
    const int64_t points = state.range(0);
    const MorphologyData model = comb(points);
    for (auto _ : state) {
        ComponentGeometry geometry = buildComponentGeometry(model);
        benchmark::DoNotOptimize(geometry.groups.data());
    }
    state.SetComplexityN(points);
    state.counters["ns_per_point"] = nanosecondsPerPoint(points);
}

// 100k, 300k and 1M points, timed by the clock on the wall: the GL library may work in
// threads of its own.
void pointCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("points")
        ->Arg(100000)
        ->Arg(300000)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Complexity(benchmark::oN);
}

BENCHMARK(BM_BuildDisplay)->Apply(pointCounts);
BENCHMARK(BM_ComponentGeometry)->Apply(pointCounts);
BENCHMARK(BM_DisplayGrowth)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
