#include "viewer/gui/OpenGLCell3D.h"

#include "viewer/core/ComponentDisplayList.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

const float halfTurn = 3.1415925f;
const float fullTurn = 6.283185f;

// A branch that stands for a spine: its first spine has shape 4.
bool isSpineBranch(const BranchData& data)
{
    return !data.m_spines.empty() && data.m_spines.front().shape == 4;
}

uint32_t countTreeBranches(const std::list<Tree>& trees)
{
    uint32_t count = 0;
    for (const Tree& tree : trees)
        forEachBranch(tree.m_pRoot, [&count](const Branch&) { ++count; });
    return count;
}

// Hands a visitor the position of every spine of one part of the model, or of every
// marker of every name in the map's key order.
template <typename Visit>
void emitPointVertices(const BranchData& data, bool spines, Visit visit)
{
    if (spines) {
        for (const Spine& spine : data.m_spines)
            visit(spine.x, spine.y, spine.z);
    } else {
        for (const auto& named : data.m_markers)
            for (const Marker& marker : named.second)
                visit(marker.x, marker.y, marker.z);
    }
}

// A soma of one point (one sample, or samples that all stand where the first does,
// as a zero-length soma segment gives) has no outline to draw: it stands for a ball.
bool isSphereSoma(const Soma& soma)
{
    const std::vector<Sample>& samples = soma.m_samples;
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [&samples](const Sample& sample) {
        return sample.x == samples.front().x && sample.y == samples.front().y && sample.z == samples.front().z;
    });
}

// The ball of such a soma: its point, with the largest of its diameters.
Sample sphereOf(const Soma& soma)
{
    Sample centre = soma.m_samples.front();
    for (const Sample& sample : soma.m_samples)
        centre.diameter = std::max(centre.diameter, sample.diameter);
    return centre;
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

void OpenGLCell3D::widenBox(float x, float y, float z)
{
    m_bBoxSet = true;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
    if (z > maxZ) maxZ = z;
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (z < minZ) minZ = z;
}

bool OpenGLCell3D::compileBranchList(const BranchData& data, uint32_t id, bool closeOutline, int pass, bool isSoma)
{
    // A soma is never a spine branch, whatever its first spine's shape: it is
    // compiled in the first pass so that it is drawn.
    const bool spineBranch = !isSoma && isSpineBranch(data);
    if ((pass == 0) == spineBranch)
        return false;
    glNewList(id, GL_COMPILE);
    for (const Sample& sample : data.m_samples) {
        glVertex3f(sample.x, sample.y, sample.z);
        widenBox(sample.x, sample.y, sample.z);
    }
    if (closeOutline && !data.m_samples.empty()) {
        const Sample& first = data.m_samples.front();
        glVertex3f(first.x, first.y, first.z);
    }
    glEndList();
    return true;
}

void OpenGLCell3D::compileSphereSoma(const Sample& centre, uint32_t id)
{
    // Seen from any side a ball is a disc facing the viewer; with no depth test and
    // no lighting it shows as one, in the soma's colour. Its centre is a point as
    // well, so a soma without a diameter still shows.
    const float radius = centre.diameter * 0.5f;
    glNewList(id, GL_COMPILE);
    glBegin(GL_POINTS);
    glVertex3f(centre.x, centre.y, centre.z);
    glEnd();
    if (radius > 0.0f && std::isfinite(radius)) {
        GLUquadric* quadric = gluNewQuadric();
        glPushMatrix();
        glTranslatef(centre.x, centre.y, centre.z);
        gluSphere(quadric, radius, 24, 12);
        glPopMatrix();
        gluDeleteQuadric(quadric);
        widenBox(centre.x - radius, centre.y - radius, centre.z - radius);
        widenBox(centre.x + radius, centre.y + radius, centre.z + radius);
    }
    widenBox(centre.x, centre.y, centre.z);
    glEndList();
}

uint32_t OpenGLCell3D::compileSubtreeLists(const Branch* root, uint32_t id, int pass)
{
    forEachBranch(root, [&](const Branch& branch) {
        if (compileBranchList(branch, id, false, pass, false))
            ++id;
    });
    return id;
}

void OpenGLCell3D::compilePointList(uint32_t id, const MorphologyData& model, bool spines)
{
    glNewList(id, GL_COMPILE);
    // The global block, each soma, then each tree's branches in pre-order.
    forEachBranchData(model, [spines](const BranchData& data) {
        emitPointVertices(data, spines, [](float x, float y, float z) { glVertex3f(x, y, z); });
    });
    glEndList();
}

void OpenGLCell3D::buildDisplayLists(const MorphologyData& model)
{
    const uint32_t dendriteBranches = countTreeBranches(model.m_dendrites);
    const uint32_t axonBranches = countTreeBranches(model.m_axons);
    const bool hasMarkers = model.markerCount() > 0;
    const bool hasSpines = model.spineCount() > 0;
    const uint32_t count = uint32_t(model.m_somas.size()) + dendriteBranches + axonBranches + (hasMarkers ? 1 : 0) +
                           (hasSpines ? 1 : 0);
    listBoundaries.clear();
    sphereSomas.clear();
    if (count == 0)
        return;
    firstList = glGenLists(GLsizei(count));
    if (firstList == 0)
        return;

    maxX = maxY = maxZ = -1e20f;
    minX = minY = minZ = 1e20f;
    m_bBoxSet = false;
    listBoundaries.reserve(10);

    uint32_t next = firstList;
    for (const Soma& soma : model.m_somas) {
        sphereSomas.push_back(isSphereSoma(soma));
        if (sphereSomas.back())
            compileSphereSoma(sphereOf(soma), next);
        else
            compileBranchList(soma, next, soma.m_nType == SomaClosedContour, 0, true);
        ++next;
        listBoundaries.push_back(next);
    }
    somaEnd = next;
    // A list per branch of each tree, then one more pass over the same trees for their spines.
    auto compileTrees = [&](const std::list<Tree>& trees, uint32_t& branchesEnd, uint32_t& spinesEnd) {
        for (const Tree& tree : trees) {
            next = compileSubtreeLists(tree.m_pRoot, next, 0);
            listBoundaries.push_back(next);
        }
        branchesEnd = next;
        for (const Tree& tree : trees)
            next = compileSubtreeLists(tree.m_pRoot, next, 1);
        spinesEnd = next;
    };
    compileTrees(model.m_dendrites, dendriteEnd, dendriteSpineEnd);
    compileTrees(model.m_axons, axonEnd, axonSpineEnd);
    auto compilePoints = [&](bool present, bool spines, uint32_t& pointsEnd) {
        if (present) {
            compilePointList(next, model, spines);
            ++next;
            listBoundaries.push_back(next);
        }
        pointsEnd = next;
    };
    compilePoints(hasMarkers, false, markersEnd);
    compilePoints(hasSpines, true, endList);

    // A neuron without samples is framed by its markers and spines, or else
    // stands at the origin, rather than being pushed behind the viewer.
    if (!m_bBoxSet) {
        forEachBranchData(model, [this](const BranchData& data) {
            for (bool spines : {false, true})
                emitPointVertices(data, spines, [this](float x, float y, float z) { widenBox(x, y, z); });
        });
    }
    if (!m_bBoxSet) {
        maxX = maxY = maxZ = 0.0f;
        minX = minY = minZ = 0.0f;
    }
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
        listBoundaries.clear();
        sphereSomas.clear();
    }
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

void OpenGLCell3D::componentColour(uint32_t id, uint8_t rgba[4]) const
{
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
    const std::vector<ComponentDisplayEntry>& rows = componentDisplayList();
    if (rows.empty())
        return;
    uint32_t previous = 0;
    for (size_t i = 0; i < listBoundaries.size() && i < rows.size(); ++i) {
        if (previous <= id && id < listBoundaries[i]) {
            rgba[0] = rows[i].red;
            rgba[1] = rows[i].green;
            rgba[2] = rows[i].blue;
            rgba[3] = rows[i].alpha;
            return;
        }
        previous = listBoundaries[i];
    }
}

void OpenGLCell3D::applyComponentColour(uint32_t id) const
{
    uint8_t rgba[4];
    componentColour(id, rgba);
    glColor4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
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

    auto drawRange = [this](uint32_t begin, uint32_t end, bool ownColour) {
        for (uint32_t id = begin; id < end; ++id) {
            applyComponentColour(ownColour ? id : markersEnd);
            glBegin(GLenum(drawMode));
            glCallList(id);
            glEnd();
        }
    };
    for (uint32_t id = firstList; id < somaEnd; ++id) {
        const size_t soma = id - firstList;
        if (soma < sphereSomas.size() && sphereSomas[soma]) {
            // A ball's list holds whole primitives, drawn the same in every draw mode.
            applyComponentColour(id);
            glCallList(id);
        } else {
            drawRange(id, id + 1, true);
        }
    }
    drawRange(somaEnd, dendriteEnd, true);
    drawRange(dendriteEnd, dendriteSpineEnd, false);
    drawRange(dendriteSpineEnd, axonEnd, true);
    drawRange(axonEnd, axonSpineEnd, false);

    if (axonSpineEnd < markersEnd) {
        applyComponentColour(axonSpineEnd);
        glBegin(GL_POINTS);
        glCallList(axonSpineEnd);
        glEnd();
    }
    if (markersEnd < endList) {
        applyComponentColour(markersEnd);
        glBegin(GL_POINTS);
        glCallList(markersEnd);
        glEnd();
    }
}

} // namespace quillmere
