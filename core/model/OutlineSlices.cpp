#include "core/model/OutlineSlices.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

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
    // An outline of one point has no length to spread points along, and one of none no
    // point to start from.
    const size_t n = samples.size();
    if (n < 2)
        return {};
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

} // namespace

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


} // namespace quillmere
