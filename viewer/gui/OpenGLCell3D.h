#pragma once
// Turns one neuron into OpenGL display lists (one per soma and branch, one for
// all markers, one for all spines) and draws them turning, each in the colour of
// the component row it belongs to.

#include "core/model/MorphologyData.h"

#include <cstdint>
#include <vector>

namespace quillmere {

struct Vector4f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    Vector4f() = default;
    Vector4f(float xValue, float yValue, float zValue, float wValue) : x(xValue), y(yValue), z(zValue), w(wValue) {}

    // All four components scaled by the inverse length of (x, y, z).
    Vector4f normalised() const;
};

// Column-major, as OpenGL's matrix calls take it: element (row, column) at column * 4 + row.
struct Matrix4f {
    float m[16];

    Matrix4f() { setIdentity(); }

    float& at(int row, int column) { return m[column * 4 + row]; }
    float at(int row, int column) const { return m[column * 4 + row]; }

    void setIdentity();
    // The rotation of OpenGL's rotate call, for an angle in radians; the axis is used as given.
    void setRotation(float axisX, float axisY, float axisZ, float angle);
    void transposed(Matrix4f& result) const;
    Vector4f transform(const Vector4f& v) const;
    // This = a * b.
    void multiply(const Matrix4f& a, const Matrix4f& b);
};

class OpenGLCell3D {
public:
    enum { DrawPoints = 0, DrawLineStrip = 3 };

    // The lists of one component group: its line strips and its points (the same lists
    // for a ball, markers and spines, which look alike in every draw mode), each a run of
    // consecutive ids, and the component row that gives their colour.
    struct DisplayGroup {
        uint32_t stripsList = 0;
        uint32_t stripsListCount = 0;
        uint32_t pointsList = 0;
        uint32_t pointsListCount = 0;
        int32_t row = -1;
        // The soma or tree row that hides the group with it; -1 for none.
        int32_t ownerRow = -1;
    };

    // The neuron's lists form one block, [firstList, endList); endList 0: no lists.
    uint32_t firstList = 0;
    uint32_t endList = 0;
    // In drawing order: somas, dendrite trees, dendrite spine branches, axon trees,
    // axon spine branches, markers, spines.
    std::vector<DisplayGroup> displayGroups;
    float maxX = 0.0f;
    float maxY = 0.0f;
    float maxZ = 0.0f;
    float minX = 0.0f;
    float minY = 0.0f;
    float minZ = 0.0f;
    // The diagonal of the box: the neuron's own size.
    float extent = 0.0f;
    Matrix4f base;
    Matrix4f current;
    Vector4f spinAxis{0.0f, 1.0f, 0.0f, 0.0f};
    float angle = 0.0f;
    float spinSpeed = 0.05f;
    // Viewing distance added to the fitted one by the wheel; 0 shows the neuron filling the view.
    float zoom = 0.0f;
    // Width over height of the view, set by the canvas before each frame.
    float aspect = 1.0f;
    int32_t drawMode = DrawLineStrip;

    OpenGLCell3D() = default;
    virtual ~OpenGLCell3D() = default;
    OpenGLCell3D(const OpenGLCell3D&) = delete;
    OpenGLCell3D& operator=(const OpenGLCell3D&) = delete;

    // Needs the canvas's GL context current. A list or two per component, whatever
    // the number of branches.
    void buildDisplayLists(const MorphologyData& model);
    void releaseDisplayLists();
    virtual void draw();

    void stopSpin();
    void startSpin(const Vector4f& axis, float speed);

    // Distance from which the whole neuron fills most of the view, whatever its size
    // and place, at every turn.
    float fittedDistance() const;
    // Distance from the viewer to the centre of the neuron's box.
    float viewingDistance() const;
    // Moves the viewer by wheel steps (positive: farther), each by the same share
    // of the distance.
    void zoomBySteps(int32_t steps);
    // Clipping planes in proportion to the distance: the far one behind the whole
    // neuron, the near one close enough to cut nothing off before the viewer.
    float nearPlane() const;
    float farPlane() const;
};

} // namespace quillmere
