#include "viewer/gui/OpenGLCell3D.h"

#include "viewer/core/ComponentDisplayList.h"
#include "viewer/core/ComponentGeometry.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

const float halfTurn = 3.1415925f;
const float fullTurn = 6.283185f;

// Whole primitives, so that a component is drawn by its own few lists. A component's
// vertices are spread over lists of at most this many: Mesa's software renderer
// compiled a single list of millions of vertices much slower per vertex (the 1M comb of
// the display benchmark took 1.3 s that way, 0.8 s this way).
const size_t verticesPerList = size_t(1) << 16;

size_t listsFor(size_t vertices)
{
    return vertices == 0 ? 1 : (vertices + verticesPerList - 1) / verticesPerList;
}

// The strips as the line segments they are made of: the same pixels, in one primitive
// per list rather than one per branch.
size_t lineVertexCount(const GeometryGroup& group)
{
    size_t count = 0;
    for (int32_t stripCount : group.stripCounts)
        count += stripCount > 1 ? 2 * size_t(stripCount - 1) : 0;
    return count;
}

// Writes one primitive's vertices into consecutive lists from a first id on; an even
// list size keeps the two ends of a segment in one list.
class ListWriter {
public:
    ListWriter(uint32_t firstId, GLenum mode) : m_id(firstId), m_mode(mode) { start(); }

    void vertex(const float* position)
    {
        if (m_count == verticesPerList) {
            finish();
            ++m_id;
            start();
        }
        glVertex3fv(position);
        ++m_count;
    }

    void finish()
    {
        glEnd();
        glEndList();
    }

private:
    void start()
    {
        glNewList(m_id, GL_COMPILE);
        glBegin(m_mode);
        m_count = 0;
    }

    uint32_t m_id;
    GLenum m_mode;
    size_t m_count = 0;
};

void compileLines(const GeometryGroup& group, uint32_t firstId)
{
    ListWriter lists(firstId, GL_LINES);
    const float* vertices = group.vertices.data();
    for (size_t strip = 0; strip < group.stripFirsts.size(); ++strip) {
        const float* vertex = vertices + size_t(group.stripFirsts[strip]) * 3;
        for (int32_t i = 1; i < group.stripCounts[strip]; ++i, vertex += 3) {
            lists.vertex(vertex);
            lists.vertex(vertex + 3);
        }
    }
    lists.finish();
}

void compilePoints(const GeometryGroup& group, uint32_t firstId)
{
    ListWriter lists(firstId, GL_POINTS);
    const float* vertex = group.vertices.data();
    for (size_t i = 0; i < group.vertexCount(); ++i, vertex += 3)
        lists.vertex(vertex);
    lists.finish();
}

void compileBall(const GeometryGroup& group, uint32_t id)
{
    // Seen from any side a ball is a disc facing the viewer; with no depth test and
    // no lighting it shows as one, in the soma's colour. Its centre is a point as
    // well, so a soma without a diameter still shows.
    glNewList(id, GL_COMPILE);
    glBegin(GL_POINTS);
    glVertex3fv(group.vertices.data());
    glEnd();
    if (group.radius > 0.0f && std::isfinite(group.radius)) {
        GLUquadric* quadric = gluNewQuadric();
        glPushMatrix();
        glTranslatef(group.vertices[0], group.vertices[1], group.vertices[2]);
        gluSphere(quadric, group.radius, 24, 12);
        glPopMatrix();
        gluDeleteQuadric(quadric);
    }
    glEndList();
}

// Kept below the float limit so that distances and planes built from it stay finite.
float finiteDistance(double distance)
{
    return std::isfinite(distance) ? float(std::min(distance, 1.0e37)) : 1.0e37f;
}

} // namespace

Vector4f Vector4f::normalised() const
{
    const float scale = 1.0f / std::sqrt(x * x + y * y + z * z);
    return Vector4f(x * scale, y * scale, z * scale, w * scale);
}

void Matrix4f::setIdentity()
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void Matrix4f::setRotation(float x, float y, float z, float radians)
{
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float t = 1.0f - c;
    m[0] = c + t * x * x;
    m[1] = t * x * y + z * s;
    m[2] = t * x * z - y * s;
    m[3] = 0.0f;
    m[4] = t * x * y - z * s;
    m[5] = c + t * y * y;
    m[6] = t * y * z + x * s;
    m[7] = 0.0f;
    m[8] = t * x * z + y * s;
    m[9] = t * y * z - x * s;
    m[10] = c + t * z * z;
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void Matrix4f::transposed(Matrix4f& result) const
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            result.at(column, row) = at(row, column);
}

Vector4f Matrix4f::transform(const Vector4f& v) const
{
    const float in[4] = {v.x, v.y, v.z, v.w};
    float out[4];
    for (int row = 0; row < 4; ++row) {
        float sum = 0.0f;
        for (int column = 0; column < 4; ++column)
            sum += at(row, column) * in[column];
        out[row] = sum;
    }
    return Vector4f(out[0], out[1], out[2], out[3]);
}

void Matrix4f::multiply(const Matrix4f& a, const Matrix4f& b)
{
    Matrix4f product;
    for (int column = 0; column < 4; ++column) {
        const Vector4f result = a.transform(Vector4f(b.at(0, column), b.at(1, column), b.at(2, column), b.at(3, column)));
        product.at(0, column) = result.x;
        product.at(1, column) = result.y;
        product.at(2, column) = result.z;
        product.at(3, column) = result.w;
    }
    *this = product;
}

void OpenGLCell3D::buildDisplayLists(const MorphologyData& model)
{
    displayGroups.clear();
    endList = 0;
    const ComponentGeometry geometry = buildComponentGeometry(model);
    // A ball is one list in every draw mode; other groups have their lines (strips only)
    // and their points.
    std::vector<DisplayGroup> groups;
    uint32_t count = 0;
    for (const GeometryGroup& group : geometry.groups) {
        DisplayGroup lists;
        lists.row = group.row;
        lists.ownerRow = group.ownerRow;
        lists.stripsList = count;
        if (group.kind == GeometryGroup::Ball) {
            lists.stripsListCount = lists.pointsListCount = 1;
            lists.pointsList = count;
        } else {
            lists.pointsListCount = uint32_t(listsFor(group.vertexCount()));
            lists.stripsListCount =
                group.kind == GeometryGroup::Strips ? uint32_t(listsFor(lineVertexCount(group))) : 0;
            lists.pointsList = count + lists.stripsListCount;
            if (group.kind == GeometryGroup::Points) {
                lists.stripsList = lists.pointsList;
                lists.stripsListCount = lists.pointsListCount;
            }
        }
        count = std::max(lists.stripsList + lists.stripsListCount, lists.pointsList + lists.pointsListCount);
        groups.push_back(lists);
    }
    if (count == 0)
        return;
    firstList = glGenLists(GLsizei(count));
    if (firstList == 0)
        return;

    for (size_t i = 0; i < groups.size(); ++i) {
        DisplayGroup& lists = groups[i];
        const GeometryGroup& group = geometry.groups[i];
        lists.stripsList += firstList;
        lists.pointsList += firstList;
        if (group.kind == GeometryGroup::Ball) {
            compileBall(group, lists.stripsList);
            continue;
        }
        if (group.kind == GeometryGroup::Strips)
            compileLines(group, lists.stripsList);
        compilePoints(group, lists.pointsList);
    }
    displayGroups = std::move(groups);
    endList = firstList + count;

    minX = geometry.minimum[0];
    minY = geometry.minimum[1];
    minZ = geometry.minimum[2];
    maxX = geometry.maximum[0];
    maxY = geometry.maximum[1];
    maxZ = geometry.maximum[2];
    // The box's diagonal: the neuron's own size, wherever it lies and however it turns.
    const double dx = double(maxX) - double(minX);
    const double dy = double(maxY) - double(minY);
    const double dz = double(maxZ) - double(minZ);
    extent = finiteDistance(std::sqrt(dx * dx + dy * dy + dz * dz));
}

float OpenGLCell3D::fittedDistance() const
{
    // The ball around the box touches the nearer pair of view edges from this distance
    // (plus a margin), so the neuron fills the view at every turn. A neuron of no
    // size (one point) is framed as one of size 1.
    const double radius = extent > 0.0f ? double(extent) * 0.5 : 0.5;
    const double halfAngle = std::min(std::atan(1.0), std::atan(double(aspect > 0.0f ? aspect : 1.0f)));
    return finiteDistance(radius / std::sin(halfAngle) * 1.05);
}

float OpenGLCell3D::viewingDistance() const
{
    return fittedDistance() + zoom;
}

void OpenGLCell3D::zoomBySteps(int32_t steps)
{
    // Each step takes the viewer 1 % nearer or farther: a wheel notch looks the same on
    // a neuron of any size, and the viewer never passes through the neuron's centre.
    const double fitted = fittedDistance();
    const double distance = double(viewingDistance()) * std::pow(1.01, double(steps));
    zoom = finiteDistance(std::clamp(distance, fitted * 0.01, fitted * 1000.0) - fitted);
}

float OpenGLCell3D::nearPlane() const
{
    return viewingDistance() * 0.001f;
}

float OpenGLCell3D::farPlane() const
{
    // Behind every sample at any orientation: none lies farther than the extent from
    // the box's centre.
    return finiteDistance((double(viewingDistance()) + double(extent)) * 1.01);
}

void OpenGLCell3D::releaseDisplayLists()
{
    if (endList != 0) {
        glDeleteLists(firstList, GLsizei(endList - firstList));
        endList = 0;
    }
    displayGroups.clear();
}

void OpenGLCell3D::stopSpin()
{
    spinSpeed = 0.0f;
    base = current;
    angle = 0.0f;
}

void OpenGLCell3D::startSpin(const Vector4f& axis, float speed)
{
    spinAxis = axis;
    spinSpeed = speed;
    base = current;
    angle = 0.0f;
}

void OpenGLCell3D::draw()
{
    if (endList == 0)
        return;
    glPointSize(1.5f);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -viewingDistance());

    angle += spinSpeed;
    if (angle > halfTurn)
        angle -= fullTurn;
    if (angle < -halfTurn)
        angle += fullTurn;
    Matrix4f rotation;
    rotation.setRotation(spinAxis.x, spinAxis.y, spinAxis.z, angle);
    current.multiply(rotation, base);
    glMultMatrixf(current.m);
    // Turned about the centre of its box, a neuron far from the origin stays in view.
    // Halved apart so that coordinates near the float limit do not overflow.
    glTranslatef(-(minX * 0.5f + maxX * 0.5f), -(minY * 0.5f + maxY * 0.5f), -(minZ * 0.5f + maxZ * 0.5f));

    const ComponentDisplayList& rows = componentDisplayList();
    for (const DisplayGroup& group : displayGroups) {
        uint8_t rgba[4];
        groupColour(rows, group.row, group.ownerRow, rgba);
        glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
        const bool points = drawMode == DrawPoints;
        const uint32_t first = points ? group.pointsList : group.stripsList;
        const uint32_t lists = points ? group.pointsListCount : group.stripsListCount;
        for (uint32_t id = first; id < first + lists; ++id)
            glCallList(id);
    }
}

} // namespace quillmere
