// The hoc layouts written for each export style. Every file is a program NEURON runs,
// so nothing taken from outside is written into it but numbers, identifiers built
// here, and comment text with its line breaks removed.

#include "formats/NeuronHOC.h"

#include "core/io/IO.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

// NEURON refuses names of 256 characters and more; names stay well below that.
constexpr size_t maximumNameLength = 250;
// Points per shape procedure in the topology layouts.
constexpr uint32_t pointsPerShapeProcedure = 200;

// NEURON compiles each procedure, and each statement at the top level, into a buffer of
// 50,000 instructions and stops with "procedure too big" past it: about 4,000 pt3dadd()
// calls or connect statements. A run of statements that fits is written as it always
// was; a longer one is cut into procedures of at most 20,000 instructions each.
constexpr uint64_t neuronCodeLimit = 50000;
constexpr uint32_t procedureBudget = 20000;
// The instructions NEURON compiles for what is written here (measured): a pt3dadd()
// call 12 and one more per negative number; a connect statement at most 12; a section
// of the cell template (its block, pt3dclear() and connect) 15. A tree's lines in the
// ntscable geometry() procedure: its soma connect statement 10, its neurite loop 57
// and its topology loop 25. The head of a procedure or block and the statements around
// a run take less than the allowance; a call takes 4, so one procedure calls the pieces
// of any run below 200 million instructions.
constexpr uint32_t pt3daddCost = 12;
constexpr uint32_t connectCost = 12;
constexpr uint32_t templateSectionCost = 15;
constexpr uint32_t ntscableSomaConnectCost = 10;
constexpr uint32_t ntscableNeuriteLoopCost = 57;
constexpr uint32_t ntscableTopologyLoopCost = 25;
constexpr uint32_t procedureAllowance = 100;

// "x<separator>y<separator>z<separator>d" at the given decimals.
struct PointArguments {
    const Sample& sample;
    int32_t decimals;
    const char* separator;
};

// Lines gathered in memory and handed to the output in large pieces.
class HocText {
public:
    explicit HocText(Output& output) : m_text(output) {}

    HocText& operator<<(StringView text)
    {
        m_text.text(text);
        return *this;
    }
    HocText& operator<<(const char* text) { return *this << StringView(text); }
    HocText& operator<<(const std::string& text) { return *this << StringView(text.data(), int32_t(text.size())); }
    HocText& operator<<(uint32_t value) { return *this << unsignedToString(value); }
    HocText& operator<<(int32_t value) { return *this << intToString(value); }
    // Written in place: every sample of the model passes here.
    HocText& operator<<(const PointArguments& point)
    {
        const StringView separator(point.separator);
        bool first = true;
        for (float value : {point.sample.x, point.sample.y, point.sample.z, point.sample.diameter}) {
            if (!first)
                *this << separator;
            first = false;
            m_text.written(writeFixed(m_text.room(size_t(maxNumberTextLength)), double(value), point.decimals));
        }
        return *this;
    }

    void endLine() { m_text.endLine(); }
    void line(StringView text) { m_text.line(text); }
    bool finish() { return m_text.finish(); }

private:
    TextOutput m_text;
};

// ---- Procedures NEURON can compile ------------------------------------------------

uint32_t pointCost(const Sample& sample)
{
    return pt3daddCost + uint32_t(std::signbit(sample.x)) + uint32_t(std::signbit(sample.y)) +
           uint32_t(std::signbit(sample.z)) + uint32_t(std::signbit(sample.diameter));
}

uint64_t pointsCost(const SampleVector& samples)
{
    uint64_t cost = 0;
    for (const Sample& sample : samples)
        cost += pointCost(sample);
    return cost;
}

// Whether NEURON compiles a run of statements of this cost as one procedure or statement.
bool fitsNeuron(uint64_t cost)
{
    return cost + procedureAllowance <= neuronCodeLimit;
}

// A run of statements written into procedures "<name>_1", "<name>_2", ... of at most
// procedureBudget instructions each, which a caller then calls in order. Inactive (the
// run fits NEURON whole), it opens none and the statements stand where they are written.
class ProcedurePieces {
public:
    ProcedurePieces(HocText& text, bool active, const char* indent, const char* name, const char* locals)
        : m_text(text), m_bActive(active), m_sIndent(indent), m_sName(name), m_sLocals(locals)
    {
    }

    bool isActive() const { return m_bActive; }
    uint32_t count() const { return m_nCount; }

    // Counts a statement of the cost; true when it needs a new procedure, which the caller
    // opens with next() once it has closed what it left open in the last one.
    bool needsNext(uint32_t cost)
    {
        if (!m_bActive)
            return false;
        if (m_bOpen && m_nUsed + cost <= procedureBudget) {
            m_nUsed += cost;
            return false;
        }
        m_nUsed = cost;
        return true;
    }
    // Closes the open procedure, if any, and opens the next.
    void next()
    {
        close();
        ++m_nCount;
        m_text << m_sIndent << "proc " << m_sName << "_" << m_nCount << "() {" << m_sLocals, m_text.endLine();
        m_bOpen = true;
    }
    // Closes the open procedure; the next statement opens a new one.
    void close()
    {
        if (m_bOpen)
            m_text << m_sIndent << "}", m_text.endLine();
        m_bOpen = false;
    }
    // The calls of procedures first to last.
    void writeCalls(const char* indent, uint32_t first, uint32_t last)
    {
        for (uint32_t number = first; number <= last; ++number)
            m_text << indent << m_sName << "_" << number << "()", m_text.endLine();
    }

private:
    HocText& m_text;
    const bool m_bActive;
    const char* m_sIndent;
    const char* m_sName;
    const char* m_sLocals;
    uint32_t m_nCount = 0;
    uint32_t m_nUsed = 0;
    bool m_bOpen = false;
};

// A section's point block at the top level: a head line, "pt3dclear()", its points and a
// closing brace. NEURON compiles the block as one statement: one too long for it goes on
// in further blocks under the same head, without pt3dclear().
struct PointBlockLayout {
    const char* indent;
    int32_t decimals;
    const char* close;
};

void writePointBlock(HocText& text, const std::string& name, const SampleVector& samples,
                     const PointBlockLayout& layout)
{
    const bool whole = fitsNeuron(pointsCost(samples));
    text << name << " {", text.endLine();
    text << layout.indent << "pt3dclear()", text.endLine();
    uint32_t used = 0;
    for (const Sample& sample : samples) {
        const uint32_t cost = pointCost(sample);
        if (!whole && used + cost > procedureBudget) {
            text.line(layout.close);
            text << name << " {", text.endLine();
            used = 0;
        }
        used += cost;
        text << layout.indent << "pt3dadd(" << PointArguments{sample, layout.decimals, ","} << ")", text.endLine();
    }
    text.line(layout.close);
}

std::string fixed(float value, int32_t decimals)
{
    return floatToString(value, decimals).c_str();
}

std::string decimal(uint32_t value)
{
    return std::to_string(value);
}

std::vector<const Branch*> preOrder(const Tree& tree)
{
    std::vector<const Branch*> branches;
    forEachBranch(static_cast<const Branch*>(tree.m_pRoot),
                  [&branches](const Branch& branch) { branches.push_back(&branch); });
    return branches;
}

// The branches of a list of trees in pre-order, tree after tree, with their numbers.
struct NumberedBranches {
    std::vector<const Branch*> order;
    std::unordered_map<const Branch*, uint32_t> numbers;

    explicit NumberedBranches(const TreeList& trees)
    {
        for (const Tree& tree : trees) {
            for (const Branch* branch : preOrder(tree)) {
                numbers.emplace(branch, uint32_t(order.size()));
                order.push_back(branch);
            }
        }
    }
    uint32_t numberOf(const Branch* branch) const { return numbers.at(branch); }
};

const Soma* firstSoma(const MorphologyData& model)
{
    return model.m_somas.empty() ? nullptr : &model.m_somas.front();
}

// ---- The soma NEURON is to see ---------------------------------------------------

// NEURON takes a section's surface from its 3-D points as a chain of truncated cones. An
// outline traced around the cell body, or a sphere given by its centre, is no such chain
// (the outline would make a thin cable of no area, the sphere a section of no length), so
// each is written as a chain of about its surface, as NEURON's own importer builds one.

// What NEURON's importer of an outline (contour) soma does, step by step: it takes 101
// points at even steps along the outline from its first point to its last (the step
// measured in the xy plane; the closing edge is not walked), centres them, finds their
// principal axes, cuts the span along the major axis into 20 equal steps between the
// second outermost places on either side, and takes the outline's width across each of
// the 21 places as a diameter. The soma section is given those points, so the surface
// NEURON computes from our file is the one it computes from the outline itself.
constexpr int32_t outlineAxisPoints = 21;
constexpr int32_t outlineEvenPoints = 101;
// Eigenvalues this close name no major axis (NEURON's own choice is then left to rounding);
// the longest chord does.
constexpr double tiedAxesRatio = 1.0 - 1e-9;
// Points no further from the axis than this share of the outline's length lie along a
// line: a chain of cones already, written as it is.
constexpr double lineOutlineRatio = 0.01;

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vector3 operator+(const Vector3& other) const { return {x + other.x, y + other.y, z + other.z}; }
    Vector3 operator-(const Vector3& other) const { return {x - other.x, y - other.y, z - other.z}; }
    Vector3 operator*(double factor) const { return {x * factor, y * factor, z * factor}; }
    double dot(const Vector3& other) const { return x * other.x + y * other.y + z * other.z; }
    double length() const { return std::sqrt(dot(*this)); }
};

Vector3 positionOf(const Sample& sample)
{
    return {double(sample.x), double(sample.y), double(sample.z)};
}

Sample sampleAt(const Vector3& position, double diameter)
{
    return Sample{float(position.x), float(position.y), float(position.z), float(diameter)};
}

// Eigenvectors of a symmetric 3x3 matrix by Jacobi rotations, ordered from the largest
// eigenvalue down; values holds the eigenvalues in that order.
void symmetricEigenvectors(double matrix[3][3], double values[3], Vector3 vectors[3])
{
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int32_t sweep = 0; sweep < 50; ++sweep) {
        const double offDiagonal = std::fabs(matrix[0][1]) + std::fabs(matrix[0][2]) + std::fabs(matrix[1][2]);
        if (offDiagonal == 0.0)
            break;
        for (const auto& [p, q] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
            if (matrix[p][q] == 0.0)
                continue;
            const double theta = (matrix[q][q] - matrix[p][p]) / (2.0 * matrix[p][q]);
            const double t = (theta < 0.0 ? -1.0 : 1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
            const double c = 1.0 / std::sqrt(t * t + 1.0);
            const double s = t * c;
            for (int32_t k = 0; k < 3; ++k) {
                const double kp = matrix[k][p];
                const double kq = matrix[k][q];
                matrix[k][p] = c * kp - s * kq;
                matrix[k][q] = s * kp + c * kq;
            }
            for (int32_t k = 0; k < 3; ++k) {
                const double pk = matrix[p][k];
                const double qk = matrix[q][k];
                matrix[p][k] = c * pk - s * qk;
                matrix[q][k] = s * pk + c * qk;
            }
            for (int32_t k = 0; k < 3; ++k) {
                const double kp = rotation[k][p];
                const double kq = rotation[k][q];
                rotation[k][p] = c * kp - s * kq;
                rotation[k][q] = s * kp + c * kq;
            }
        }
    }
    int32_t order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&matrix](int32_t a, int32_t b) { return matrix[a][a] > matrix[b][b]; });
    for (int32_t i = 0; i < 3; ++i) {
        values[i] = matrix[order[i]][order[i]];
        vectors[i] = {rotation[0][order[i]], rotation[1][order[i]], rotation[2][order[i]]};
    }
}

// The value at the place, linear between the two places around it over increasing places,
// and the end values beyond the ends.
double interpolateAt(const std::vector<double>& places, const std::vector<double>& values, double place)
{
    if (place <= places.front())
        return values.front();
    if (place >= places.back())
        return values.back();
    const size_t i = size_t(std::lower_bound(places.begin(), places.end(), place) - places.begin());
    const double span = places[i] - places[i - 1];
    return span > 0.0 ? values[i - 1] + (values[i] - values[i - 1]) * (place - places[i - 1]) / span : values[i];
}

// The outline's 101 points at even steps of its length from its first point to its last,
// the length measured in the xy plane (in space for an outline upright to that plane).
std::vector<Vector3> evenOutlinePoints(const SampleVector& samples)
{
    const size_t n = samples.size();
    std::vector<double> along(n, 0.0);
    for (bool flat : {true, false}) {
        for (size_t i = 1; i < n; ++i) {
            Vector3 step = positionOf(samples[i]) - positionOf(samples[i - 1]);
            if (flat)
                step.z = 0.0;
            along[i] = along[i - 1] + step.length();
        }
        if (along.back() > 0.0)
            break;
    }
    if (!(along.back() > 0.0) || !std::isfinite(along.back()))
        return {};
    std::vector<double> coordinates[3];
    for (const Sample& sample : samples) {
        coordinates[0].push_back(double(sample.x));
        coordinates[1].push_back(double(sample.y));
        coordinates[2].push_back(double(sample.z));
    }
    std::vector<Vector3> points;
    for (int32_t k = 0; k < outlineEvenPoints; ++k) {
        const double place = along.back() / double(outlineEvenPoints - 1) * double(k);
        points.push_back({interpolateAt(along, coordinates[0], place), interpolateAt(along, coordinates[1], place),
                          interpolateAt(along, coordinates[2], place)});
    }
    return points;
}

// Drops, from the last down, each place no greater than the one before it (with its side
// value), so that the places increase.
void makeIncreasing(std::vector<double>& places, std::vector<double>& sides)
{
    for (ptrdiff_t j = ptrdiff_t(places.size()) - 1; j > 0; --j) {
        if (places[size_t(j)] <= places[size_t(j) - 1]) {
            places.erase(places.begin() + j);
            sides.erase(sides.begin() + j);
            if (size_t(j) != places.size())
                ++j;
        }
    }
}

// An outline as 21 points along its major axis whose diameters are its widths there;
// empty when its points lie along a line or give no axis.
SampleVector outlineAsCylinders(const SampleVector& samples)
{
    const std::vector<Vector3> points = evenOutlinePoints(samples);
    if (points.empty())
        return {};
    Vector3 centre;
    for (const Vector3& point : points)
        centre = centre + point;
    centre = centre * (1.0 / double(points.size()));
    double moments[3][3] = {};
    for (const Vector3& point : points) {
        const Vector3 offset = point - centre;
        const double parts[3] = {offset.x, offset.y, offset.z};
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j)
                moments[i][j] += parts[i] * parts[j];
    }
    double values[3];
    Vector3 axes[3];
    symmetricEigenvectors(moments, values, axes);
    Vector3 major = axes[0];
    Vector3 minor = axes[1];
    if (!(values[0] > 0.0))
        return {};
    if (values[1] >= tiedAxesRatio * values[0]) {
        // Round: the moments name no axis in the outline's plane; its longest chord does
        // (among the even points, so that the search stays short for any outline).
        const Vector3 normal = axes[2];
        double longest = -1.0;
        for (size_t i = 0; i < points.size(); ++i) {
            for (size_t j = i + 1; j < points.size(); ++j) {
                const Vector3 chord = points[j] - points[i];
                const Vector3 inPlane = chord - normal * chord.dot(normal);
                if (inPlane.length() > longest) {
                    longest = inPlane.length();
                    major = inPlane * (1.0 / std::max(longest, 1e-300));
                }
            }
        }
        minor = {normal.y * major.z - normal.z * major.y, normal.z * major.x - normal.x * major.z,
                 normal.x * major.y - normal.y * major.x};
    }
    // An axis a rounding away from a coordinate axis is that axis, pointing its way:
    // where outline points tie for the furthest place along it (a straight edge across
    // it), NEURON's choice among them follows, as its axes of such an outline are exact.
    for (Vector3* axis : {&major, &minor}) {
        for (double* part : {&axis->x, &axis->y, &axis->z}) {
            if (std::fabs(*part) < 1e-9)
                *part = 0.0;
        }
        *axis = *axis * (1.0 / axis->length());
        const double largest = std::fabs(axis->x) >= std::fabs(axis->y)
                                   ? (std::fabs(axis->x) >= std::fabs(axis->z) ? axis->x : axis->z)
                                   : (std::fabs(axis->y) >= std::fabs(axis->z) ? axis->y : axis->z);
        if (largest < 0.0)
            *axis = *axis * -1.0;
    }
    // The widths are measured in the xy plane, across the middle axis; an outline
    // upright to that plane is measured across the middle axis itself.
    const Vector3 flatMinor = {minor.x, minor.y, 0.0};
    if (flatMinor.length() > 1e-6)
        minor = flatMinor * (1.0 / flatMinor.length());

    // Place along the major axis and side across it of each point, from the point
    // furthest along: one side of the outline runs back to the point least far along,
    // the other on from it.
    const size_t count = points.size();
    std::vector<double> places(count);
    std::vector<double> sides(count);
    double furthest = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const Vector3 offset = points[i] - centre;
        places[i] = offset.dot(major);
        sides[i] = offset.dot(minor);
        furthest = std::max(furthest, (offset - major * places[i]).length());
    }
    if (!std::all_of(places.begin(), places.end(), [](double place) { return std::isfinite(place); }) ||
        !std::all_of(sides.begin(), sides.end(), [](double side) { return std::isfinite(side); }))
        return {};
    const double span = *std::max_element(places.begin(), places.end()) - *std::min_element(places.begin(), places.end());
    if (!(span > 0.0) || furthest <= lineOutlineRatio * span)
        return {};
    const ptrdiff_t mostAlong = std::max_element(places.begin(), places.end()) - places.begin();
    std::rotate(places.begin(), places.begin() + mostAlong, places.end());
    std::rotate(sides.begin(), sides.begin() + mostAlong, sides.end());
    const ptrdiff_t leastAlong = std::min_element(places.begin(), places.end()) - places.begin();
    std::vector<double> secondPlaces(places.begin() + leastAlong, places.end());
    std::vector<double> secondSides(sides.begin() + leastAlong, sides.end());
    std::vector<double> firstPlaces(places.rbegin() + ptrdiff_t(count) - leastAlong, places.rend());
    std::vector<double> firstSides(sides.rbegin() + ptrdiff_t(count) - leastAlong, sides.rend());
    makeIncreasing(firstPlaces, firstSides);
    makeIncreasing(secondPlaces, secondSides);
    if (firstPlaces.empty() || secondPlaces.empty())
        return {};
    std::vector<double> all = firstPlaces;
    all.insert(all.end(), secondPlaces.begin(), secondPlaces.end());
    std::sort(all.begin(), all.end());
    if (all.size() < 4)
        return {};
    const double from = all[1];
    const double to = all[all.size() - 2];
    if (!(to > from))
        return {};
    SampleVector cylinders;
    for (int32_t k = 0; k < outlineAxisPoints; ++k) {
        const double place = from + (to - from) / double(outlineAxisPoints - 1) * double(k);
        const double width = std::fabs(interpolateAt(firstPlaces, firstSides, place) -
                                       interpolateAt(secondPlaces, secondSides, place));
        cylinders.push_back(sampleAt(centre + major * place, width));
    }
    // Ends of no width would give NEURON a soma it cannot pass current through.
    cylinders.front().diameter = (cylinders[0].diameter + cylinders[1].diameter) / 2.0f;
    cylinders.back().diameter =
        (cylinders[outlineAxisPoints - 1].diameter + cylinders[outlineAxisPoints - 2].diameter) / 2.0f;
    return cylinders;
}

enum class SomaShape { Chain, Sphere, Outline };

struct NeuronSoma {
    SampleVector points;
    SomaShape shape = SomaShape::Chain;
};

// The points of the soma section: a sphere as a cylinder of its diameter in length and
// width about its centre, an outline as points along its long axis, anything else (a
// chain of cylinders or cones) as it is.
NeuronSoma neuronSoma(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    if (isPointSoma(soma)) {
        const float diameter = soma.maxDiameter();
        const Vector3 centre = positionOf(samples.front());
        const Vector3 half = {double(diameter) / 2.0, 0.0, 0.0};
        return {{sampleAt(centre - half, diameter), sampleAt(centre, diameter), sampleAt(centre + half, diameter)},
                SomaShape::Sphere};
    }
    if (isThreePointSoma(soma))
        return {{samples[1], samples[0], samples[2]}, SomaShape::Sphere};
    if ((soma.m_nType == SomaClosedContour || soma.m_nType == SomaOpenContour) && samples.size() >= 3) {
        SampleVector points = outlineAsCylinders(samples);
        if (!points.empty())
            return {std::move(points), SomaShape::Outline};
    }
    return {samples, SomaShape::Chain};
}

void warnAboutFurtherSomas(const MorphologyData& model)
{
    if (model.m_somas.size() < 2)
        return;
    const uint32_t further = uint32_t(model.m_somas.size()) - 1;
    const std::string message = "hoc holds one soma: " + decimal(further) +
                                (further == 1 ? " further soma is not written." : " further somas are not written.");
    exportWarning(message.c_str());
}

// What NEURON makes of a soma section without points.
enum class MissingSoma { DefaultGeometry, PointAtOrigin };

// The points of the first soma's section, with what NEURON is told of them.
SampleVector writtenSomaPoints(const MorphologyData& model, MissingSoma missing = MissingSoma::DefaultGeometry)
{
    const Soma* soma = firstSoma(model);
    if (soma == nullptr) {
        exportWarning(missing == MissingSoma::DefaultGeometry
                          ? "the model has no soma: NEURON will give the soma section its default geometry."
                          : "the model has no soma: the soma section is written as one point of diameter 1 at the "
                            "origin, which NEURON gives no length and no surface.");
        return {};
    }
    warnAboutFurtherSomas(model);
    NeuronSoma written = neuronSoma(*soma);
    if (written.shape == SomaShape::Sphere && soma->m_samples.size() > 1 && isPointSoma(*soma)) {
        // As a chain, samples at one point would have no length and NEURON no surface.
        const float diameter = soma->maxDiameter();
        const std::string message = "hoc soma: the soma's " + decimal(uint32_t(soma->m_samples.size())) +
                                    " samples stand at one point and are written as a sphere of diameter " +
                                    fixed(diameter, 2) + " (surface " +
                                    fixed(float(sphereSurface(diameter)), 2) +
                                    " um^2), where a chain of them has no surface.";
        exportWarning(message.c_str());
    }
    if (written.shape == SomaShape::Outline) {
        const std::string message = "hoc holds no soma outline: the outline's " +
                                    decimal(uint32_t(soma->m_samples.size())) + " points are written as " +
                                    decimal(uint32_t(written.points.size())) +
                                    " points along its long axis, with its widths as diameters.";
        exportWarning(message.c_str());
    }
    return std::move(written.points);
}

// Layouts that declare a soma section without points.
void warnAboutSomaWithoutPoints(const MorphologyData& model)
{
    if (model.m_somas.empty())
        exportWarning("the model has no soma: NEURON will give the soma section its default geometry.");
    else
        exportWarning("this hoc layout writes no soma points: NEURON will give the soma its default geometry.");
    warnAboutFurtherSomas(model);
}

// The cell template has no soma section.
void warnAboutUnwrittenSomas(const MorphologyData& model)
{
    const uint32_t somas = uint32_t(model.m_somas.size());
    if (somas == 0)
        return;
    const std::string message =
        "this hoc layout holds no soma: " + decimal(somas) + (somas == 1 ? " soma is not written." : " somas are not written.");
    exportWarning(message.c_str());
}

// ---- Text from outside made safe -------------------------------------------------

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

static const char* const hocKeywords[] = {
    "access", "begintemplate", "break", "continue", "create", "debug", "delete", "depvar", "double",
    "else", "endtemplate", "eqn", "external", "for", "forall", "forsec", "func", "if", "ifsec",
    "insert", "iterator", "iterator_statement", "local", "localobj", "new", "objectvar", "objref",
    "print", "proc", "public", "read", "return", "stop", "strdef", "uninsert", "while", "connect",
    "setpointer", "em", "parallel", "help", "obfunc", "install",
};

// The text as a hoc identifier: other bytes become "_", a name not starting with a
// letter gets one, a keyword gets a suffix, and an empty text the fallback.
std::string hocIdentifier(StringView text, const char* fallback)
{
    std::string identifier;
    for (char c : text)
        identifier.push_back(isAsciiLetter(c) || isAsciiDigit(c) || c == '_' ? c : '_');
    if (identifier.empty())
        return fallback;
    if (!isAsciiLetter(identifier[0]))
        identifier.insert(0, "C");
    for (const char* keyword : hocKeywords) {
        if (StringView(identifier.c_str()).equals(keyword)) {
            identifier += "_cell";
            break;
        }
    }
    if (identifier.size() > maximumNameLength)
        identifier.resize(maximumNameLength);
    return identifier;
}

// Text for a "//" comment: control bytes (line breaks among them) are dropped, and so
// are trailing backslashes, so the text can neither end the comment nor join lines.
std::string commentText(StringView text)
{
    std::string comment;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            comment.push_back(c);
    }
    while (!comment.empty() && comment.back() == '\\')
        comment.pop_back();
    return comment;
}

// ---- Positional section names ----------------------------------------------------

// A child's name is its parent's with its position among its siblings appended: a
// digit for 1 to 9, "_" + number + "_" from 10 on, so that every name stays unique.
std::string positionSuffix(uint32_t position)
{
    return position < 10 ? decimal(position) : "_" + decimal(position) + "_";
}

// Names of every section of a tree. When a name would grow too long for NEURON the
// tree's sections are numbered in pre-order instead (root name + "n" + number); the
// answer is false then.
bool nameTreeSections(const Branch* root, const std::string& rootName,
                      std::unordered_map<const Branch*, std::string>& names)
{
    if (root == nullptr)
        return true;
    size_t longest = rootName.size();
    std::vector<std::pair<const Branch*, size_t>> pending{{root, rootName.size()}};
    while (!pending.empty()) {
        const auto [branch, length] = pending.back();
        pending.pop_back();
        longest = std::max(longest, length);
        uint32_t position = 1;
        for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
            pending.push_back({child, length + positionSuffix(position++).size()});
    }
    if (longest > maximumNameLength) {
        uint32_t number = 0;
        forEachBranch(root, [&](const Branch& branch) {
            names[&branch] = number == 0 ? rootName : rootName + "n" + decimal(number);
            ++number;
        });
        return false;
    }
    names[root] = rootName;
    std::vector<const Branch*> parents{root};
    while (!parents.empty()) {
        const Branch* branch = parents.back();
        parents.pop_back();
        const std::string& name = names[branch];
        uint32_t position = 1;
        for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling) {
            names[child] = name + positionSuffix(position++);
            parents.push_back(child);
        }
    }
    return true;
}

void nameTrees(const TreeList& trees, const char* prefix, std::unordered_map<const Branch*, std::string>& names)
{
    uint32_t k = 1;
    bool numbered = false;
    for (const Tree& tree : trees)
        numbered = !nameTreeSections(tree.m_pRoot, prefix + decimal(k++) + "_1", names) || numbered;
    if (numbered)
        exportWarning("section names would pass NEURON's length limit: deep trees are numbered instead.");
}

// ---- Styles 0 and 17: the script layout ------------------------------------------

void writeScriptBlock(HocText& text, const std::string& name, const SampleVector& samples)
{
    writePointBlock(text, name, samples, PointBlockLayout{"   ", 6, "   }"});
}

bool writeHocScript(Output& output, const MorphologyData& model)
{
    const SampleVector somaPoints = writtenSomaPoints(model);
    HocText text(output);
    const NumberedBranches dendrites(model.m_dendrites);
    const NumberedBranches axons(model.m_axons);
    text.line("create soma");
    if (!dendrites.order.empty())
        text << "create dendrite[" << uint32_t(dendrites.order.size()) << "]", text.endLine();
    if (!axons.order.empty())
        text << "create axon[" << uint32_t(axons.order.size()) << "]", text.endLine();
    text.line("access soma");
    const std::pair<const NumberedBranches*, const char*> kinds[] = {{&dendrites, "dendrite"}, {&axons, "axon"}};
    for (const auto& [branches, kind] : kinds) {
        for (const Branch* branch : branches->order) {
            text << "connect " << kind << "[" << branches->numberOf(branch) << "](0), ";
            if (branch->m_pParent == nullptr)
                text << "soma(0.5)";
            else
                text << kind << "[" << branches->numberOf(branch->m_pParent) << "](1)";
            text.endLine();
        }
    }
    writeScriptBlock(text, "soma", somaPoints);
    for (const auto& [branches, kind] : kinds) {
        for (const Branch* branch : branches->order)
            writeScriptBlock(text, std::string(kind) + "[" + decimal(branches->numberOf(branch)) + "]",
                             branch->m_samples);
    }
    return text.finish();
}

// ---- Style 15: the NTSCable-style layout ----------------------------------------

struct NtscableSummary {
    uint32_t somaPoints = 0;
    uint32_t primaryNeurites = 0;
    uint32_t sections = 0;
    std::vector<uint32_t> sectionsPerTree;
};

// The branch and all its descendants.
uint32_t countBranches(const Branch* root)
{
    uint32_t count = 0;
    forEachBranch(root, [&count](const Branch&) { ++count; });
    return count;
}

NtscableSummary buildNtscableSummary(const MorphologyData& model, const SampleVector& somaPoints)
{
    NtscableSummary summary;
    summary.somaPoints = uint32_t(somaPoints.size());
    summary.primaryNeurites = uint32_t(model.m_dendrites.size());
    for (const Tree& tree : model.m_dendrites) {
        const uint32_t count = countBranches(tree.m_pRoot);
        summary.sectionsPerTree.push_back(count);
        summary.sections += count;
    }
    return summary;
}

std::string padded(const std::string& text, int32_t width, int32_t minimumSpaces)
{
    return padLeft(StringView(text.c_str()), width, minimumSpaces).c_str();
}

// Every number keeps a blank before it: fscan() reads "0.00-10000.00" as one number.
void writeNtscablePointLine(HocText& text, const Sample& sample)
{
    text << padded(fixed(sample.x, 2), 8, 0) << padded(fixed(sample.y, 2), 9, 1) << padded(fixed(sample.z, 2), 9, 1)
         << padded(fixed(sample.diameter, 2), 9, 1);
    text.endLine();
}

void writeNtscableHeader(HocText& text, const NtscableSummary& summary)
{
    text.line("/*----------------------------------------------------------------");
    text.line("$Header$");
    text.line("TODO  translated TODO by ntscable 2.0");
    text.line("source file syntax: TODO");
    text.line("output file syntax: NEURON");
    text.line("soma: diameter = 0.0000 um  length = 0.0000 um  area = 0.0000 um2");
    text << "      " << summary.somaPoints << " three-D points; 0 outline points numbered 1-0", text.endLine();
    text.line("      outline diameter = 0.000000 um");
    text << summary.primaryNeurites << " primary neurites", text.endLine();
    text.line("0 branches totaling 0.00 um in length, 0.0 um2 in area");
    text << "0 tree points translated to " << summary.sections + 1 << " segments (0 requested)", text.endLine();
    text.line("Neurites divided into segments of equal dx between adjacent digitized");
    text.line("branch points.");
    text.line("Segment length constrained to be < 0.00 um.");
    text.line("No. points      0");
    text.line("No. trees       0");
    text.line("");
    text.line("");
    text.line("NOTE - This file is generated by  in the format ");
    text.line("\t   generated by ntscable 2.0, with identical comment layout.");
    text.line("\t   This file is NOT actually generated by NTSCable");
    text.line("----------------------------------------------------------------*/");
    text.line("");
}

void writeNtscableCellVariables(HocText& text, const NtscableSummary& summary)
{
    const uint32_t trees = summary.primaryNeurites;
    text.line("\t\t\t\t\t/* make geometry explicit */");
    text << "primary_branches_cell = " << trees, text.endLine();
    text.line("branches_cell = 0");
    text.line("max_dx_cell = 0.00");
    text.line("points_cell = 0");
    text << "nseg_cell = " << summary.sections + 1, text.endLine();
    // NEURON declares no array of size 0.
    text << "double sections_cell[" << std::max(trees, 1u) << "]", text.endLine();
    for (uint32_t t = 0; t < trees; ++t)
        text << "sections_cell[" << t << "] = " << summary.sectionsPerTree[t], text.endLine();
    text << "nsec_cell = " << summary.sections + 1, text.endLine();
    text.line("");
    text.line("strdef name_soma, name_section");
    text.line("name_soma = \"soma\"");
    text.line("name_section = \"dend\"");
    text.line("use_axon = 0\t\t\t\t\t/* create sections */");
    // The statement continues after each item but the last.
    text.line(trees == 0 ? "create    soma" : "create    soma,\\");
    for (uint32_t t = 0; t < trees; ++t) {
        text << "          dend" << t + 1 << "[" << summary.sectionsPerTree[t] << "]" << (t + 1 < trees ? ",\\" : "");
        text.endLine();
    }
    text.line("");
    text.line("");
    text.line("");
}

void writeNtscableSomaConnect(HocText& text, const NtscableSummary&, uint32_t tree)
{
    text << "    soma connect dend" << tree << "[0] (0), 0.5", text.endLine();
}

void writeNtscableNeuriteLoop(HocText& text, const NtscableSummary& summary, uint32_t tree)
{
    const int32_t last = int32_t(summary.sectionsPerTree[tree - 1]) - 1;
    text << "    for i = 0," << last << " {", text.endLine();
    text << "        dend" << tree << "[i] {", text.endLine();
    text.line("            nseg = fscan()");
    text.line("            pt3dclear()");
    text.line("            for j = 1, fscan() {");
    text.line("                pt3dadd(fscan(),fscan(),fscan(),fscan())");
    text.line("            }");
    text.line("        }");
    text.line("    }");
    text.line("");
}

void writeNtscableTopologyLoop(HocText& text, const NtscableSummary& summary, uint32_t tree)
{
    const int32_t last = int32_t(summary.sectionsPerTree[tree - 1]) - 1;
    text << "    for i = 1," << last << " {", text.endLine();
    text << "        dend" << tree << "[fscan()] connect dend" << tree << "[i] (0), fscan()", text.endLine();
    text.line("    }");
    text.line("");
}

// One run of per-tree lines of geometry(), with what NEURON compiles for each tree and,
// when geometry() would be too big for NEURON, the procedures that hold the run.
struct NtscableTreeRun {
    void (*write)(HocText& text, const NtscableSummary& summary, uint32_t tree);
    uint32_t cost;
    uint32_t firstPiece = 0;
    uint32_t lastPiece = 0;
};

void writeNtscableGeometryProcedure(HocText& text, const NtscableSummary& summary)
{
    const uint32_t trees = summary.primaryNeurites;
    NtscableTreeRun runs[] = {{writeNtscableSomaConnect, ntscableSomaConnectCost},
                              {writeNtscableNeuriteLoop, ntscableNeuriteLoopCost},
                              {writeNtscableTopologyLoop, ntscableTopologyLoopCost}};
    uint64_t cost = 0;
    for (const NtscableTreeRun& run : runs)
        cost += uint64_t(trees) * run.cost;
    // Too many trees for one procedure: each run goes into procedures written ahead of
    // geometry(), which calls them where the run would stand, so fscan() still takes the
    // numbers in the order of the data.
    ProcedurePieces pieces(text, !fitsNeuron(cost), "", "geometry", " local i, j");
    if (pieces.isActive()) {
        for (NtscableTreeRun& run : runs) {
            run.firstPiece = pieces.count() + 1;
            for (uint32_t k = 1; k <= trees; ++k) {
                if (pieces.needsNext(run.cost))
                    pieces.next();
                run.write(text, summary, k);
            }
            pieces.close();
            run.lastPiece = pieces.count();
        }
    }
    auto writeRun = [&text, &summary, &pieces, trees](const NtscableTreeRun& run) {
        if (pieces.isActive()) {
            pieces.writeCalls("    ", run.firstPiece, run.lastPiece);
            return;
        }
        for (uint32_t k = 1; k <= trees; ++k)
            run.write(text, summary, k);
    };
    text.line("/*----------------------------------------------------------------*/");
    text.line("proc geometry() { local i, j");
    text.line("");
    text.line("\t\t\t\t\t\t/* soma geometry */");
    text.line("    soma {");
    text.line("        nseg = 1");
    text.line("        pt3dclear()");
    text.line("        for j = 1, fscan() {");
    text.line("            pt3dadd(fscan(),fscan(),fscan(),fscan())");
    text.line("        }");
    text.line("    }");
    text.line("");
    text.line("\t\t\t\t\t/* connect primary neurites */");
    writeRun(runs[0]);
    text.line("");
    text.line("");
    text.line("\t\t\t\t\t/* neurite geometry*/");
    writeRun(runs[1]);
    text.line("");
    text.line("");
    text.line("\t\t\t\t\t/* branching topology*/");
    writeRun(runs[2]);
    // NEURON goes on running the file after the last number fscan() took: a number
    // after the data lets that be past the section titles even without trees.
    text.line("\t\t\t\t\t/* end of data */");
    text.line("    i = fscan()");
    text.line("}");
    text.line("");
    text.line("geometry()");
    text.line("");
    text.line("");
}

void writeNtscableSomaData(HocText& text, const MorphologyData& model, const SampleVector& somaPoints)
{
    text.line("SOMA COORDINATES AND DIAMETERS:");
    text.line("");
    if (firstSoma(model) == nullptr) {
        text.line("    1");
        writeNtscablePointLine(text, Sample{0.0f, 0.0f, 0.0f, 1.0f});
    } else {
        text << "    " << uint32_t(somaPoints.size()), text.endLine();
        for (const Sample& sample : somaPoints)
            writeNtscablePointLine(text, sample);
    }
    text.line("");
    text.line("");
}

void writeNtscableNeuriteData(HocText& text, const MorphologyData& model)
{
    text.line("NEURITE COORDINATES AND DIAMETERS:");
    text.line("");
    for (const Tree& tree : model.m_dendrites) {
        for (const Branch* branch : preOrder(tree)) {
            text << "    1 " << uint32_t(branch->m_samples.size()), text.endLine();
            for (const Sample& sample : branch->m_samples)
                writeNtscablePointLine(text, sample);
            text.line("");
        }
    }
    text.line("");
    text.line("");
}

void writeNtscableConnections(HocText& text, const MorphologyData& model)
{
    text.line("CONNECTIONS:");
    for (const Tree& tree : model.m_dendrites) {
        text.line("");
        std::unordered_map<const Branch*, int32_t> numbers;
        for (const Branch* branch : preOrder(tree)) {
            const int32_t number = int32_t(numbers.size());
            numbers.emplace(branch, number);
            if (branch->m_pParent == nullptr)
                continue;
            text << padded(intToString(numbers.at(branch->m_pParent)).c_str(), 9, 0) << "    1";
            text.endLine();
        }
    }
    text.line("");
    text.line("    0");
}

void writeNtscableNullGeometry(HocText& text)
{
    text.line("");
    text.line("");
    text.line("/*----------------------------------------------------------------*/");
    text.line("proc geometry() { ");
    text.line("");
    text.line("\t/* NULL geometry procedure: keeps the user from");
    text.line("\tcalling the geometry procedure in isolation. */");
    text.line("");
    text.line("    printf(\"You must re-read the entire geometry\\n\")");
    text.line("    printf(\"file to execute geometry().\\n\\n\")");
    text.line("}");
    text.line("");
    text.line("");
}

bool writeHocNtscable(Output& output, const MorphologyData& model)
{
    const SampleVector somaPoints = writtenSomaPoints(model, MissingSoma::PointAtOrigin);
    if (!model.m_axons.empty())
        exportWarning("the ntscable hoc layout holds no axons: axons are not written.");
    const NtscableSummary summary = buildNtscableSummary(model, somaPoints);
    HocText text(output);
    writeNtscableHeader(text, summary);
    writeNtscableCellVariables(text, summary);
    writeNtscableGeometryProcedure(text, summary);
    writeNtscableSomaData(text, model, somaPoints);
    writeNtscableNeuriteData(text, model);
    writeNtscableConnections(text, model);
    writeNtscableNullGeometry(text);
    return text.finish();
}

// ---- Style 16: slsr -------------------------------------------------------------

void writeSlsrSection(HocText& text, const std::string& name, const std::string* parent,
                      const SampleVector& samples, int32_t decimals)
{
    text.line("");
    text << "{create " << name << "}", text.endLine();
    if (parent != nullptr)
        text << "{" << *parent << " connect " << name << "(0), 1.000000}", text.endLine();
    text << "{access " << name << "}", text.endLine();
    text << "{nseg = " << std::max<uint32_t>(1u, uint32_t(samples.size() / 2)) << "}", text.endLine();
    text.line("{pt3dclear()}");
    for (const Sample& sample : samples)
        text << "{pt3dadd(" << PointArguments{sample, decimals, ", "} << ")}", text.endLine();
}

bool writeHocSlsr(Output& output, const MorphologyData& model)
{
    const SampleVector somaPoints = writtenSomaPoints(model);
    std::unordered_map<const Branch*, std::string> names;
    nameTrees(model.m_axons, "axonA", names);
    nameTrees(model.m_dendrites, "dendA", names);
    HocText text(output);
    const std::string somaName = "somaA";
    writeSlsrSection(text, somaName, nullptr, somaPoints, 6);
    for (const TreeList* trees : {&model.m_axons, &model.m_dendrites}) {
        for (const Tree& tree : *trees) {
            for (const Branch* branch : preOrder(tree)) {
                const std::string* parent = branch->m_pParent ? &names.at(branch->m_pParent) : &somaName;
                writeSlsrSection(text, names.at(branch), parent, branch->m_samples, 2);
            }
        }
    }
    return text.finish();
}

// ---- Styles 18 and 19: celldef, topol and shape procedures ------------------------

// A section of the topology layouts with its name and its parent's ("" for a root).
struct TopologySection {
    const Branch* branch;
    std::string name;
    std::string parent;
};

std::string arrayElementName(const std::string& array, uint32_t number)
{
    return number == 0 ? array : array + "[" + decimal(number) + "]";
}

// Style 18 numbers each kind over all its trees; style 19 numbers each tree apart,
// under the array it declares for that tree.
void collectTopologySections(const TreeList& trees, const char* kind, bool perTree,
                             std::vector<TopologySection>& sections, std::string& declaration)
{
    std::unordered_map<const Branch*, std::string> names;
    uint32_t kindCount = 0;
    uint32_t k = 1;
    for (const Tree& tree : trees) {
        const std::vector<const Branch*> branches = preOrder(tree);
        if (perTree) {
            if (branches.empty())
                continue;
            const std::string array = kind + decimal(k++);
            declaration += ", " + array;
            if (branches.size() > 1)
                declaration += "[" + decimal(uint32_t(branches.size())) + "]";
            uint32_t number = 0;
            for (const Branch* branch : branches)
                names[branch] = arrayElementName(array, number++);
        } else {
            for (const Branch* branch : branches)
                names[branch] = arrayElementName(kind, kindCount++);
        }
        for (const Branch* branch : branches)
            sections.push_back({branch, names[branch], branch->m_pParent ? names[branch->m_pParent] : std::string()});
    }
    if (!perTree && kindCount > 0) {
        declaration += std::string(", ") + kind;
        if (kindCount > 1)
            declaration += "[" + decimal(kindCount) + "]";
    }
}

bool writeHocTopology(Output& output, const MorphologyData& model, bool enumerateTrees)
{
    warnAboutSomaWithoutPoints(model);
    std::vector<TopologySection> sections;
    std::string declaration = "create soma";
    collectTopologySections(model.m_axons, "axon", enumerateTrees, sections, declaration);
    collectTopologySections(model.m_dendrites, "dend", enumerateTrees, sections, declaration);

    HocText text(output);
    text.line("");
    text.line("proc celldef() {");
    text.line("  topol()");
    text.line("}");
    text.line("");
    text.line(declaration.c_str());
    text.line("");
    // The connect statements stand in topol() when NEURON can compile them there, else in
    // procedures written ahead of it that topol() calls.
    ProcedurePieces pieces(text, !fitsNeuron(uint64_t(sections.size()) * connectCost), "", "topol", "");
    auto writeConnections = [&text, &sections, &pieces]() {
        for (const TopologySection& section : sections) {
            if (pieces.needsNext(connectCost))
                pieces.next();
            text << "  connect " << section.name << "(0), ";
            text << (section.parent.empty() ? std::string("soma(0.5)") : section.parent + "(1)");
            text.endLine();
        }
        pieces.close();
    };
    if (pieces.isActive())
        writeConnections();
    text.line("proc topol() { local i");
    if (pieces.isActive())
        pieces.writeCalls("  ", 1, pieces.count());
    else
        writeConnections();
    text.line("  basic_shape()");
    text.line("}");

    uint32_t points = 0;
    uint32_t procedures = 0;
    for (const TopologySection& section : sections) {
        if (points % pointsPerShapeProcedure == 0) {
            if (++procedures > 1)
                text.line("}");
            text << "proc shape3d_" << procedures << "() {", text.endLine();
        }
        text << "  " << section.name << "{pt3dclear()", text.endLine();
        const SampleVector& samples = section.branch->m_samples;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (i > 0 && points % pointsPerShapeProcedure == 0) {
                text.line("  }");
                text.line("}");
                text << "proc shape3d_" << ++procedures << "() {", text.endLine();
                text << "  " << section.name << "{", text.endLine();
            }
            text << "  pt3dadd(" << PointArguments{samples[i], 6, ", "} << ")", text.endLine();
            ++points;
        }
        text.line("  }");
    }
    if (procedures > 0)
        text.line("}");
    text.line("proc basic_shape() {");
    for (uint32_t q = 1; q <= procedures; ++q)
        text << "  shape3d_" << q << "()", text.endLine();
    text.line("}");
    text.line("access soma");
    text.line("");
    text.line("celldef()");
    text.line("");
    return text.finish();
}

// ---- Styles 20 and 21: GeometryToNeuron and OzNeuron -----------------------------

// A section written bare: its create line and its point block.
void writeGeometrySection(HocText& text, const std::string& name, const SampleVector& samples,
                          int32_t decimals)
{
    text << "create " << name, text.endLine();
    writePointBlock(text, name, samples, PointBlockLayout{"  ", decimals, "}"});
}

void writeGeometrySoma(HocText& text, const SampleVector& somaPoints)
{
    writeGeometrySection(text, "soma", somaPoints, 4);
}

// A tree's sections in pre-order; once the last child's subtree of a branch is written,
// the lines that connect each of its children to its far end.
void writeGeometryTree(HocText& text, const Tree& tree, const std::unordered_map<const Branch*, std::string>& names)
{
    if (tree.m_pRoot == nullptr)
        return;
    struct Step {
        const Branch* branch;
        bool leaving;
    };
    std::vector<Step> steps{{tree.m_pRoot, false}};
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        const Branch* branch = step.branch;
        const std::string& name = names.at(branch);
        if (step.leaving) {
            for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
                text << name << " connect " << names.at(child) << "(0),1", text.endLine();
            continue;
        }
        writeGeometrySection(text, name, branch->m_samples, 1);
        if (branch->m_pFirstChild == nullptr)
            continue;
        steps.push_back({branch, true});
        std::vector<const Branch*> children;
        for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
            children.push_back(child);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            steps.push_back({*child, false});
    }
}

bool writeHocGeometryToNeuron(Output& output, const MorphologyData& model, bool secondScript)
{
    const SampleVector somaPoints = writtenSomaPoints(model);
    std::unordered_map<const Branch*, std::string> names;
    nameTrees(model.m_dendrites, "dend", names);
    nameTrees(model.m_axons, "axon", names);
    HocText text(output);
    text.line("// neuron.hoc -- This file was automatically generated by");
    text.line(secondScript ? "// from neuron.??? by ./geometry_to_neuron.pl on date"
                           : "// from neuron.??? by ./Oz_neuron.pl on date");
    text.line("// DO NOT EDIT!  The file may be generated again and you'll lose your edits.");
    text.line("strdef neuron_name");
    text.line("neuron_name = \"neuron\"");
    if (secondScript)
        writeGeometrySoma(text, somaPoints);
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees)
            writeGeometryTree(text, tree, names);
    }
    if (!secondScript)
        writeGeometrySoma(text, somaPoints);
    text.line("access soma");
    uint32_t k = 1;
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot != nullptr)
            text << "connect dend" << k << "_1(0),1", text.endLine();
        ++k;
    }
    k = 1;
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot != nullptr)
            text << "connect axon" << k << "_1(0),1", text.endLine();
        ++k;
    }
    return text.finish();
}

// ---- Style 22: a cell template ---------------------------------------------------

bool writeHocMorphMLTemplate(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    warnAboutUnwrittenSomas(model);
    const ExportOptions defaults;
    const ExportOptions& chosen = options ? *options : defaults;
    const std::string cellName = hocIdentifier(chosen.m_sCellName, "Cell");
    HocText text(output);
    if (chosen.m_bWriteCreator) {
        text << "// This file generated by " << commentText(chosen.m_sProgramName) << "("
             << commentText(chosen.m_sProgramVersion) << ")";
        text.endLine();
        text.line("");
    }
    if (chosen.m_bWriteComment) {
        text << "// " << commentText(chosen.m_sComment), text.endLine();
        text.line("");
    }
    text.line("// This is a NEURON representation of the morphological components of a single cell described in a "
              "MorphML file.");
    text.line("// Note: this mapping is only for Level 1 NeuroML morphologies. To convert a Level 2+ file (e.g. "
              "including channel densities)");
    text.line("// to NEURON, use a NeuroML compliant application/metasimulator like neuroConstruct.");
    text.line("");
    text << "// Cell name: " << cellName, text.endLine();
    text.line("");
    text.line("// Cell Description: ");
    text.line("");
    text << "begintemplate " << cellName, text.endLine();
    text.line("");
    text.line("    public init, topol");
    text.line("    public all");
    text.line("");
    text.line("    objref all");
    text.line("");
    text.line("    proc init() {");
    text.line("        topol()");
    text.line("    }");
    text.line("");
    text.line("");
    text.line("    // Creating Sections");
    text.line("");

    std::vector<const Branch*> order;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            for (const Branch* branch : preOrder(tree))
                order.push_back(branch);
        }
    }
    std::unordered_map<const Branch*, std::string> names;
    for (const Branch* branch : order) {
        const std::string name = "cable" + decimal(uint32_t(names.size()));
        names.emplace(branch, name);
        text << "        create " << name, text.endLine();
        text << "        public " << name, text.endLine();
    }
    text.line("");
    // The sections stand in topol() when NEURON can compile them there, else in
    // procedures written ahead of it that topol() calls; a section cut between two of
    // them is opened again in the second.
    uint64_t cost = 0;
    for (const Branch* branch : order)
        cost += templateSectionCost + pointsCost(branch->m_samples);
    ProcedurePieces pieces(text, !fitsNeuron(cost), "    ", "topol", "");
    auto writeSections = [&]() {
        uint32_t number = 0;
        for (const Branch* branch : order) {
            const std::string& name = names.at(branch);
            const std::string parent = branch->m_pParent ? names.at(branch->m_pParent) : std::string("none");
            if (pieces.needsNext(templateSectionCost))
                pieces.next();
            text << "        // Adding Section: " << name << ", ID: " << number++ << " to cell", text.endLine();
            text << "        " << name << " {", text.endLine();
            text.line("            pt3dclear()");
            for (size_t i = 0; i < branch->m_samples.size(); ++i) {
                if (pieces.needsNext(pointCost(branch->m_samples[i]))) {
                    text.line("        }");
                    pieces.next();
                    text << "        " << name << " {", text.endLine();
                }
                text << "            pt3dadd(" << PointArguments{branch->m_samples[i], 1, ", "} << ")";
                if (i == 0)
                    text << "//proximal point of segment Seg0_" << name;
                else
                    text << "//distal point of segment Seg" << uint32_t(i) << "_" << name;
                text.endLine();
            }
            text.line("");
            text.line("        }");
            text << "        // Parent section of " << name << " is: " << parent, text.endLine();
            if (branch->m_pParent != nullptr) {
                text << "        connect " << name << "(0), " << parent << "(1)", text.endLine();
                text.line("");
            }
            text << "        // Finished section: " << name, text.endLine();
            text.line("");
        }
        pieces.close();
    };
    if (pieces.isActive()) {
        writeSections();
        text.line("");
    }
    text.line("    proc topol() {");
    text.line("");
    if (pieces.isActive())
        pieces.writeCalls("        ", 1, pieces.count());
    else
        writeSections();
    text.line("");
    text.line("    } // end topol()");
    text.line("");
    text.line("");
    text << "endtemplate " << cellName, text.endLine();
    text.line("");
    return text.finish();
}

} // namespace

bool exportNeuronHOC(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const int32_t style = options ? options->m_nStyle : StyleDefault;
    switch (style) {
    case StyleNtsCable:
        return writeHocNtscable(output, model);
    case StyleSlsr:
        return writeHocSlsr(output, model);
    case StyleTopol:
        return writeHocTopology(output, model, false);
    case StyleTopolEnumTrees:
        return writeHocTopology(output, model, true);
    case StyleGeometryToNeuron:
        return writeHocGeometryToNeuron(output, model, false);
    case StyleOzNeuron:
        return writeHocGeometryToNeuron(output, model, true);
    case StyleMorphMLXSL:
        return writeHocMorphMLTemplate(output, model, options);
    default:
        // Style 17 writes the same script as the default.
        return writeHocScript(output, model);
    }
}

} // namespace quillmere
