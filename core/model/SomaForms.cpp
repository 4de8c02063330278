/*
 * Measures a soma's membrane surface the way different readers of its written forms would, and
 * rebuilds the soma in the form a writer needs: a circle outline, a point list, a cylinder chain
 * or linked compartments. somaChange joins the two sides: for a SomaHolding it picks the rebuilt
 * form and returns the surface before and after, which surfaceMoved and isReported then judge. A
 * second group finds where trees meet the soma. NearestSamples indexes sample positions once in
 * its constructor so that each nearestTo call returns what a linear scan would, and WrittenPlaces
 * does the same for exact matches at three decimals. treeHoldingTheSoma, whereATreeHoldsTheSoma
 * and rerootTreeHoldingTheSoma find, and then reroot, a tree that passes through the soma's first
 * sample; apart from hasSomaSample, functions taking a model read only its first soma.
 */
#include "core/model/SomaForms.h"

#include "core/model/OutlineSlices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

namespace quillmere {

namespace {

constexpr double pi = 3.14159265358979323846;

// Points of the closed circle that stands for a sphere: its cross-section's area comes
// within 1 % of the circle's, and its points lie at the sphere's radius.
constexpr int32_t circlePoints = 32;

// Each float is widened before subtracting, so the difference of two nearby large coordinates
// keeps its precision.
double distanceBetween(const Sample& a, const Sample& b)
{
    const double dx = double(b.x) - double(a.x);
    const double dy = double(b.y) - double(a.y);
    const double dz = double(b.z) - double(a.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Averages positions and diameters alike; for example (0,0,0, diameter 2) and (2,0,0, diameter 4)
// give (1,0,0, diameter 3).
Sample centroidOf(const SampleVector& samples)
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double diameter = 0.0;
    for (const Sample& sample : samples) {
        x += sample.x;
        y += sample.y;
        z += sample.z;
        diameter += sample.diameter;
    }
    // An empty list divides the zero sums by one, so it yields an all-zero sample rather than
    // NaNs.
    const double count = samples.empty() ? 1.0 : double(samples.size());
    return Sample{float(x / count), float(y / count), float(z / count), float(diameter / count)};
}

// The mean distance of the samples from their centroid.
double meanRadius(const SampleVector& samples)
{
    const Sample centre = centroidOf(samples);
    double sum = 0.0;
    for (const Sample& sample : samples)
        sum += distanceBetween(centre, sample);
    // Empty input has no centre to measure from and gives 0.
    return samples.empty() ? 0.0 : sum / double(samples.size());
}

// Sums the side surfaces of the truncated cones between consecutive samples, pi (r1 + r2) times
// the slant height, leaving out the end disks. Two samples 10 apart with diameter 2 give pi*2*10 =
// 20 pi, the cylinder's side. Fewer than two samples give 0.
double coneSurfaces(const SampleVector& samples)
{
    double area = 0.0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const double r1 = samples[i - 1].diameter / 2.0;
        const double r2 = samples[i].diameter / 2.0;
        const double length = distanceBetween(samples[i - 1], samples[i]);
        area += pi * (r1 + r2) * std::sqrt((r1 - r2) * (r1 - r2) + length * length);
    }
    return area;
}

// Points in the xy plane at the centre's z, counter-clockwise from +x, each carrying the full
// diameter; the first point is not repeated at the end. Diameter 10 about the origin starts at
// (5,0,0), and its ninth point, a quarter turn on, is (0,5,0).
SampleVector circle(const Sample& centre, float diameter)
{
    SampleVector samples;
    samples.reserve(circlePoints);
    for (int32_t i = 0; i < circlePoints; ++i) {
        const double angle = 2.0 * pi * double(i) / double(circlePoints);
        samples.push_back(Sample{centre.x + float(0.5 * diameter * std::cos(angle)),
                                 centre.y + float(0.5 * diameter * std::sin(angle)), centre.z, float(diameter)});
    }
    return samples;
}

// A copy of the soma's markers and spines around other samples.
Soma reshaped(const Soma& soma, SampleVector samples, int32_t type)
{
    // Parent links and any other fields are not copied, so the result keeps their default values.
    Soma result;
    result.m_markers = soma.m_markers;
    result.m_spines = soma.m_spines;
    result.m_samples = std::move(samples);
    result.m_nType = type;
    return result;
}

// The diameter of the sphere of the surface.
double sphereDiameter(double surface)
{
    // Inverts sphereSurface (pi d squared): a surface of 100 pi gives diameter 10.
    return std::sqrt(surface / pi);
}

} // namespace

// False when the model has no somas, or when none of them has a sample.
bool hasSomaSample(const MorphologyData& model)
{
    for (const Soma& soma : model.m_somas)
        if (!soma.m_samples.empty())
            return true;
    return false;
}

// Closed and open contours both count as outlines.
bool isOutline(const Soma& soma)
{
    return soma.m_nType == SomaClosedContour || soma.m_nType == SomaOpenContour;
}

namespace {

// A position as a writer of the resolution writes it (0: as it stands): rounded to the
// step, "-0.00" and "0.00" are one place. A value that is no number is at no place, so it
// meets none.
double writtenValue(float value, double resolution)
{
    // For a positive resolution this returns a count of steps, not a length: 0.0026 at 0.001
    // becomes 3. Adding 0.0 turns a negative zero from nearbyint into a positive one. With the
    // default rounding mode, halves round to the even neighbour.
    return resolution > 0.0 ? std::nearbyint(double(value) / resolution) + 0.0 : double(value);
}

// Only positions are compared; diameters play no part.
bool samePlaceWhenWritten(const Sample& a, const Sample& b, double resolution)
{
    return writtenValue(a.x, resolution) == writtenValue(b.x, resolution) &&
           writtenValue(a.y, resolution) == writtenValue(b.y, resolution) &&
           writtenValue(a.z, resolution) == writtenValue(b.z, resolution);
}

} // namespace

// An empty list is at no place. Otherwise every sample is compared with the first: at step 0.01,
// (0.001,0,0) and (0.004,0,0) both round to 0 and count as one place.
bool isAtOnePlaceWhenWritten(const SampleVector& samples, double resolution)
{
    if (samples.empty())
        return false;
    return std::all_of(samples.begin(), samples.end(), [&samples, resolution](const Sample& sample) {
        return samePlaceWhenWritten(sample, samples.front(), resolution);
    });
}

// Empty input, or samples that all coincide, count as lying along a line.
bool liesAlongALine(const SampleVector& samples)
{
    // The line through the two ends of the points: the point furthest from the first,
    // and the point furthest from that one (on a line, its two extremes; found in two
    // passes, as an outline may hold any number of points). The others lie on it when
    // no further from it than a thousandth of that span.
    const auto furthestFrom = [&samples](size_t from, double& span) {
        // Leaves span at the largest distance from samples[from], and returns from itself when
        // every distance is zero or NaN.
        size_t furthest = from;
        span = 0.0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const double distance = distanceBetween(samples[from], samples[i]);
            if (distance > span) {
                span = distance;
                furthest = i;
            }
        }
        return furthest;
    };
    if (samples.empty())
        return true;
    double span = 0.0;
    const size_t from = furthestFrom(0, span);
    // The second call overwrites span with the distance from one extreme to the other, which is
    // used below as the line's length.
    const size_t to = furthestFrom(from, span);
    if (!(span > 0.0))
        return true;
    const Sample& a = samples[from];
    const Sample& b = samples[to];
    // The unit vector from a to b, dividing by the span found above.
    const double direction[3] = {(double(b.x) - a.x) / span, (double(b.y) - a.y) / span, (double(b.z) - a.z) / span};
    for (const Sample& sample : samples) {
        const double offset[3] = {double(sample.x) - a.x, double(sample.y) - a.y, double(sample.z) - a.z};
        const double along = offset[0] * direction[0] + offset[1] * direction[1] + offset[2] * direction[2];
        // The squared distance from the line, by Pythagoras: squared length of the offset minus
        // the squared part along the line. Rounding can make it slightly negative, which still
        // passes. With span 10 the limit is 1e-4, so a point 0.005 off the line (2.5e-5) lies on
        // it and one 0.02 off (4e-4) does not.
        const double across = offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2] - along * along;
        if (across > 1e-6 * span * span)
            return false;
    }
    return true;
}

// Three samples of one positive diameter whose outer two lie, together, one diameter from the
// first. Diameter 10 with ends at 5 on either side gives reach 10, a ratio of exactly 1; ends at
// 4.9 give 9.8, 2 % off, and fail. A NaN diameter fails the first test.
bool isThreePointLayout(const SampleVector& samples)
{
    if (samples.size() != 3 || !(samples[0].diameter > 0.0f) || samples[1].diameter != samples[0].diameter ||
        samples[2].diameter != samples[0].diameter)
        return false;
    // The ends may lie in any direction: their distances from the centre make up the
    // diameter, as simulators test it.
    const double reach = distanceBetween(samples[0], samples[1]) + distanceBetween(samples[0], samples[2]);
    return std::fabs(reach / double(samples[0].diameter) - 1.0) < 0.01;
}

// With parent links, both outer samples must hang directly from the first, so a chain 0-1-2 with
// the same geometry is not a three-point soma.
bool isThreePointSoma(const Soma& soma)
{
    return isThreePointLayout(soma.m_samples) &&
           (!soma.hasParents() || (soma.m_parents[1] == 0 && soma.m_parents[2] == 0));
}

// pi d squared, the same as 4 pi r squared.
double sphereSurface(double diameter)
{
    return pi * diameter * diameter;
}

// A single sample is a sphere of its diameter. More points are read as a sphere whose radius is
// their mean distance from their centroid: the four corners of a square of side 2 have mean radius
// sqrt 2, giving 8 pi. An empty list gives 0.
double outlineReadingSurface(const SampleVector& samples)
{
    if (samples.size() == 1)
        return sphereSurface(samples.front().diameter);
    const double r = meanRadius(samples);
    return 4.0 * pi * r * r;
}

// A single sample and a three-point layout are read as spheres of the first diameter; any other
// list as cones between consecutive samples, which gives 0 when empty.
double pointListReadingSurface(const SampleVector& samples)
{
    if (samples.size() == 1)
        return sphereSurface(samples.front().diameter);
    if (isThreePointLayout(samples))
        return sphereSurface(samples.front().diameter);
    return coneSurfaces(samples);
}

// The point-soma test runs before the outline test, so a point soma recorded as a contour still
// gets the sphere of its largest diameter.
double somaOwnSurface(const Soma& soma)
{
    if (soma.m_samples.empty())
        return 0.0;
    if (isPointSoma(soma))
        return sphereSurface(soma.maxDiameter());
    return isOutline(soma) ? outlineReadingSurface(soma.m_samples) : pointListReadingSurface(soma.m_samples);
}

// Every reshaped result is a closed contour that keeps the soma's markers and spines. For a chain
// of cones the circle's diameter is chosen so that outlineReadingSurface gives back the cone
// surface: a cylinder 10 long and 2 wide has side 20 pi, sphereDiameter gives sqrt 20 (about
// 4.47), and a circle of that diameter reads as 4 pi (sqrt 20 / 2) squared = 20 pi.
Soma somaAsOutline(const Soma& soma, bool sphere, float step)
{
    const SampleVector& samples = soma.m_samples;
    if (samples.empty())
        return soma;
    if (sphere) {
        // A circle narrower than the step would be written as points at one place.
        const double diameter = soma.maxDiameter();
        // A NaN diameter fails this comparison and takes the three-point form below.
        if (diameter >= double(step))
            return reshaped(soma, circle(samples.front(), float(diameter)), SomaClosedContour);
        // Outline readers refuse an outline of one point, and some cannot centre one whose
        // points coincide: three points a step apart (what the written decimals can show).
        const Sample place{samples.front().x, samples.front().y, samples.front().z, 0.0f};
        const Sample alongX{place.x + step, place.y, place.z, 0.0f};
        const Sample alongY{place.x, place.y + step, place.z, 0.0f};
        // All three points have diameter 0, so the outline's size comes from their spread alone.
        return reshaped(soma, SampleVector{place, alongX, alongY}, SomaClosedContour);
    }
    if (isOutline(soma)) {
        // Across an outline along a line there is no width to measure: a circle of the
        // surface its readers give it.
        if (samples.size() >= 2 && !isPointSoma(soma) && liesAlongALine(samples))
            return reshaped(soma, circle(centroidOf(samples), float(2.0 * meanRadius(samples))), SomaClosedContour);
        return soma;
    }
    // The first sample is the centre of the layout, since the outer two lie half a diameter from
    // it.
    if (isThreePointLayout(samples))
        return reshaped(soma, circle(samples.front(), samples.front().diameter), SomaClosedContour);
    return reshaped(soma, circle(centroidOf(samples), float(sphereDiameter(coneSurfaces(samples)))), SomaClosedContour);
}

// A point soma becomes one sample of its largest diameter, a non-outline soma stays as it is, and
// an outline becomes the cylinder stack from outlineAsCylinders when one can be made.
Soma somaAsPointList(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    if (samples.empty())
        return soma;
    if (isPointSoma(soma)) {
        const Sample& first = samples.front();
        return reshaped(soma, SampleVector{Sample{first.x, first.y, first.z, soma.maxDiameter()}}, SomaPoints);
    }
    if (!isOutline(soma))
        return soma;
    SampleVector stack = outlineAsCylinders(samples);
    if (!stack.empty())
        return reshaped(soma, std::move(stack), SomaPoints);
    // When there is no stack, the three samples written below (centre, and half a diameter either
    // way along y) form a three-point layout, with reach 2r against diameter 2r.
    // pointListReadingSurface therefore gives 4 pi r squared, the same surface
    // outlineReadingSurface gave the outline.
    const Sample centre = centroidOf(samples);
    const float r = float(meanRadius(samples));
    const float diameter = 2.0f * r;
    return reshaped(soma,
                    SampleVector{Sample{centre.x, centre.y, centre.z, diameter},
                                 Sample{centre.x, centre.y - r, centre.z, diameter},
                                 Sample{centre.x, centre.y + r, centre.z, diameter}},
                    SomaPoints);
}

// Two samples are at the same place when their positions match at three decimals.
bool sameWrittenPlace(const Sample& a, const Sample& b)
{
    return samePlaceWhenWritten(a, b, 0.001);
}

// A linear scan in which strictly nearer samples replace the best, so ties keep the lowest index.
// Empty input gives 0. If the first distance is NaN, no later comparison succeeds and index 0
// stays. NearestSamples::nearestTo gives the same answers.
size_t nearestSampleIndex(const SampleVector& samples, const Sample& point)
{
    size_t nearest = 0;
    double best = -1.0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double distance = distanceBetween(samples[i], point);
        if (best < 0.0 || distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

namespace {

// Both NaN and infinite coordinates put a sample at no place.
bool isAtAPlace(const Sample& sample)
{
    return std::isfinite(sample.x) && std::isfinite(sample.y) && std::isfinite(sample.z);
}

} // namespace

// Builds a k-d tree stored in m_places itself. Each range's median on its node's axis sits at the
// range's middle index, and m_nodes at that index holds the box of the whole range, its smallest
// original index and its split axis. Ranges are handled from an explicit stack, so an uneven
// spread cannot deepen recursion.
NearestSamples::NearestSamples(const SampleVector& samples)
{
    if (samples.empty())
        return;
    const Sample& first = samples.front();
    // Only NaN marks the first sample; an infinite first sample simply loses to any finite one, as
    // it does in the scan.
    m_bFirstAtNoPlace = std::isnan(first.x) || std::isnan(first.y) || std::isnan(first.z);
    // A sample with an infinite coordinate is infinitely far from every point at a
    // place, so never nearer than one at a place; those stay out.
    m_places.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        if (isAtAPlace(samples[i]))
            m_places.push_back(Place{{samples[i].x, samples[i].y, samples[i].z}, i});
    }
    // Samples at one place are equally near every point: the first of them answers for all.
    std::sort(m_places.begin(), m_places.end(), [](const Place& a, const Place& b) {
        // Ordering by index after position lets unique keep the lowest index at each place.
        return std::tie(a.position[0], a.position[1], a.position[2], a.index) <
               std::tie(b.position[0], b.position[1], b.position[2], b.index);
    });
    m_places.erase(std::unique(m_places.begin(), m_places.end(),
                               [](const Place& a, const Place& b) {
                                   return a.position[0] == b.position[0] && a.position[1] == b.position[1] &&
                                          a.position[2] == b.position[2];
                               }),
                   m_places.end());
    m_nodes.resize(m_places.size());
    std::vector<std::pair<size_t, size_t>> ranges;
    if (!m_places.empty())
        ranges.push_back({0, m_places.size()});
    while (!ranges.empty()) {
        const auto [begin, end] = ranges.back();
        ranges.pop_back();
        Node node{};
        node.firstIndex = m_places[begin].index;
        for (int axis = 0; axis < 3; ++axis)
            node.low[axis] = node.high[axis] = m_places[begin].position[axis];
        for (size_t i = begin + 1; i < end; ++i) {
            const Place& place = m_places[i];
            node.firstIndex = std::min(node.firstIndex, place.index);
            for (int axis = 0; axis < 3; ++axis) {
                node.low[axis] = std::min(node.low[axis], place.position[axis]);
                node.high[axis] = std::max(node.high[axis], place.position[axis]);
            }
        }
        // Picks the axis of widest extent, with ties keeping the lower axis. The differences are
        // taken in double so that two large floats cannot overflow when subtracted.
        for (uint8_t axis = 1; axis < 3; ++axis) {
            if (double(node.high[axis]) - node.low[axis] > double(node.high[node.axis]) - node.low[node.axis])
                node.axis = axis;
        }
        // Left range [begin, middle) and right range [middle+1, end). After nth_element, no sample
        // on the left is greater than the median on the split axis, and none on the right is
        // smaller.
        const size_t middle = begin + (end - begin) / 2;
        const uint8_t axis = node.axis;
        std::nth_element(m_places.begin() + ptrdiff_t(begin), m_places.begin() + ptrdiff_t(middle),
                         m_places.begin() + ptrdiff_t(end),
                         [axis](const Place& a, const Place& b) { return a.position[axis] < b.position[axis]; });
        m_nodes[middle] = node;
        if (begin < middle)
            ranges.push_back({begin, middle});
        if (middle + 1 < end)
            ranges.push_back({middle + 1, end});
    }
}

// Returns an index into the vector the constructor was given, so it must be called with points for
// those same samples.
size_t NearestSamples::nearestTo(const Sample& point) const
{
    // Where the first sample's distance is no number, or every distance is infinite or no
    // number (the point at no place), the scan keeps the first sample.
    if (m_places.empty() || m_bFirstAtNoPlace || !isAtAPlace(point))
        return 0;
    const double at[3] = {double(point.x), double(point.y), double(point.z)};
    double best = HUGE_VAL;
    size_t bestIndex = SIZE_MAX;
    // Halving ranges: the pending ones are at most two per level.
    std::pair<size_t, size_t> pending[2 * 64 + 2];
    size_t pendingCount = 0;
    pending[pendingCount++] = {0, m_places.size()};
    while (pendingCount > 0) {
        const auto [begin, end] = pending[--pendingCount];
        const size_t middle = begin + (end - begin) / 2;
        const Node& node = m_nodes[middle];
        double offsets[3];
        for (int axis = 0; axis < 3; ++axis) {
            // How far the point lies outside the node's box on each axis; zero on an axis where it
            // lies within the box.
            offsets[axis] = at[axis] < double(node.low[axis])    ? at[axis] - double(node.low[axis])
                            : at[axis] > double(node.high[axis]) ? at[axis] - double(node.high[axis])
                                                                 : 0.0;
        }
        // No sample of the box is nearer than its side; taken a little short of it, so
        // that rounding cannot leave out a sample as near as the best.
        const double reach = std::sqrt(offsets[0] * offsets[0] + offsets[1] * offsets[1] + offsets[2] * offsets[2]) *
                             (1.0 - 1e-9);
        // Skips a box that cannot hold a nearer sample. At an equal distance, a box can only win
        // through a smaller index, and firstIndex is the smallest in it. With best 3 at index 5, a
        // box at reach 3 is skipped when its firstIndex is 7 and searched when it is 2.
        if (reach > best || (reach >= best && node.firstIndex > bestIndex))
            continue;
        const Place& place = m_places[middle];
        // Goes through distanceBetween so that each distance is computed exactly as the linear
        // scan computes it; the diameter of 0 is not used.
        const double distance =
            distanceBetween(Sample{place.position[0], place.position[1], place.position[2], 0.0f}, point);
        // Equal distances go to the lower index, matching nearestSampleIndex.
        if (distance < best || (distance == best && place.index < bestIndex)) {
            best = distance;
            bestIndex = place.index;
        }
        const std::pair<size_t, size_t> before{begin, middle};
        const std::pair<size_t, size_t> after{middle + 1, end};
        // Which side of the median the point lies on, along the split axis. The range pushed last
        // is popped first.
        const bool pointBefore = at[node.axis] < double(place.position[node.axis]);
        // The far side first, so that the near side is searched first.
        for (const auto& range : {pointBefore ? after : before, pointBefore ? before : after}) {
            if (range.first < range.second)
                pending[pendingCount++] = range;
        }
    }
    return bestIndex;
}

// Positions are rounded to thousandths, then sorted and deduplicated so that holds can use a
// binary search.
WrittenPlaces::WrittenPlaces(const SampleVector& samples)
{
    m_places.reserve(samples.size());
    for (const Sample& sample : samples) {
        const std::array<double, 3> place{writtenValue(sample.x, 0.001), writtenValue(sample.y, 0.001),
                                          writtenValue(sample.z, 0.001)};
        // A value that is no number is at no place, so it meets none.
        if (!std::isnan(place[0]) && !std::isnan(place[1]) && !std::isnan(place[2]))
            m_places.push_back(place);
    }
    std::sort(m_places.begin(), m_places.end());
    m_places.erase(std::unique(m_places.begin(), m_places.end()), m_places.end());
}

// Rounds the sample the same way as the constructor; a NaN coordinate is never held.
bool WrittenPlaces::holds(const Sample& sample) const
{
    const std::array<double, 3> place{writtenValue(sample.x, 0.001), writtenValue(sample.y, 0.001),
                                      writtenValue(sample.z, 0.001)};
    if (std::isnan(place[0]) || std::isnan(place[1]) || std::isnan(place[2]))
        return false;
    return std::binary_search(m_places.begin(), m_places.end(), place);
}

// A negative or out-of-range m_nSomaSample names no sample.
bool hangsFromNamedSample(const Soma& soma, const Tree& tree)
{
    return tree.m_nSomaSample >= 0 && size_t(tree.m_nSomaSample) < soma.m_samples.size();
}

// Only the first soma is examined. It qualifies when it is a chain of at least two samples,
// something hangs from a named point on it (a tree with a valid sample, or a branching link), and
// every link has a parent and differs from that parent at the resolution. At resolution 0.01,
// (0,0,0) and (0.001,0,0) with equal diameters round alike and fail.
bool somaAsLinkedSegments(const MorphologyData& model, double resolution)
{
    if (model.m_somas.empty())
        return false;
    const Soma& soma = model.m_somas.front();
    const SampleVector& samples = soma.m_samples;
    if (samples.size() < 2 || isPointSoma(soma) || isOutline(soma) || isThreePointLayout(samples))
        return false;
    const bool linked = soma.hasParents();
    // A soma whose links branch counts as named even when no tree names a sample.
    bool named = linked && somaBranchCount(soma) > 0;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees)
            named = named || hangsFromNamedSample(soma, tree);
    }
    if (!named)
        return false;
    const auto alike = [resolution](const Sample& a, const Sample& b) {
        const auto same = [resolution](float u, float v) { return std::round(u / resolution) == std::round(v / resolution); };
        return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) && same(a.diameter, b.diameter);
    };
    for (size_t i = 1; i < samples.size(); ++i) {
        // Without parent links, each sample links to the one before it.
        const int32_t parent = linked ? soma.m_parents[i] : int32_t(i) - 1;
        // One soma is one tree of links, each of some length.
        if (parent < 0 || alike(samples[size_t(parent)], samples[i]))
            return false;
    }
    return true;
}

// Returns the ends of a cylinder chain. A chain soma keeps its samples, minus runs at one written
// place. A three-point layout becomes its two outer samples. Any other soma becomes one cylinder
// along x, as long as it is wide, so its side pi d times d equals the sphere's pi d squared:
// diameter 10 at the origin gives ends (-5,0,0) and (5,0,0), and 100 pi.
SampleVector somaAsCylinders(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    if (samples.empty())
        return samples;
    Sample centre = samples.front();
    float diameter = soma.maxDiameter();
    if (isOutline(soma) && !isPointSoma(soma)) {
        centre = centroidOf(samples);
        diameter = float(2.0 * meanRadius(samples));
    } else if (isThreePointLayout(samples)) {
        const float width = samples.front().diameter;
        return SampleVector{Sample{samples[1].x, samples[1].y, samples[1].z, width},
                            Sample{samples[2].x, samples[2].y, samples[2].z, width}};
    } else {
        // Each sample is compared with the last one kept, not with its neighbour, so a slow drift
        // within a thousandth of the last kept sample is dropped too.
        SampleVector ends{samples.front()};
        for (size_t i = 1; i < samples.size(); ++i) {
            if (!sameWrittenPlace(samples[i], ends.back()))
                ends.push_back(samples[i]);
        }
        if (ends.size() >= 2)
            return ends;
    }
    // A cylinder as long as wide has the sphere's surface; one of no size still needs
    // a length, or it is read as a sphere again.
    if (!(diameter >= 0.002f))
        return SampleVector{Sample{centre.x, centre.y, centre.z, diameter},
                            Sample{centre.x + 0.001f, centre.y, centre.z, diameter}};
    const float half = diameter / 2.0f;
    return SampleVector{Sample{centre.x - half, centre.y, centre.z, diameter},
                        Sample{centre.x + half, centre.y, centre.z, diameter}};
}

// Each piece is a cylinder of its later end's diameter, not of the mean of both ends: (0, diameter
// 2) to (10, diameter 4) gives pi*4*10 = 40 pi.
double cylinderChainSurface(const SampleVector& ends)
{
    double area = 0.0;
    for (size_t i = 1; i < ends.size(); ++i)
        area += pi * ends[i].diameter * distanceBetween(ends[i - 1], ends[i]);
    return area;
}

// Only a branching chain of three or more samples qualifies, with every sample after the first
// linked to a parent; otherwise the result is empty and compartmentOf is left empty too. Each
// sample either joins its parent's compartment, when it sits at that compartment's written place,
// or starts a new compartment from there. With parents -1,0,1,1, and sample 2 at sample 1's place,
// the values pushed are (1,0,-1) and then (3,1,0), and compartmentOf becomes -1,0,0,1.
std::vector<SomaCompartment> somaAsLinkedCompartments(const Soma& soma, std::vector<int32_t>* compartmentOf)
{
    std::vector<SomaCompartment> compartments;
    const SampleVector& samples = soma.m_samples;
    if (compartmentOf != nullptr)
        compartmentOf->clear();
    if (samples.size() < 3 || isOutline(soma) || isPointSoma(soma) || isThreePointSoma(soma) ||
        somaBranchCount(soma) == 0)
        return compartments;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (soma.m_parents[i] < 0)
            return compartments;
    }
    // For each sample, the compartment ending at its place and the sample written there.
    std::vector<int32_t> ending(samples.size(), -1);
    std::vector<int32_t> placed(samples.size(), 0);
    for (size_t i = 1; i < samples.size(); ++i) {
        const size_t parent = size_t(soma.m_parents[i]);
        // placed[parent] is the sample at which the parent's compartment ended, so a run of
        // coincident samples all fold onto the first of them.
        if (sameWrittenPlace(samples[i], samples[size_t(placed[parent])])) {
            ending[i] = ending[parent];
            placed[i] = placed[parent];
            continue;
        }
        ending[i] = int32_t(compartments.size());
        placed[i] = int32_t(i);
        compartments.push_back({int32_t(i), placed[parent], ending[parent]});
    }
    if (compartmentOf != nullptr)
        *compartmentOf = std::move(ending);
    return compartments;
}

// A cylinder for each compartment, of its end sample's diameter, running from its start sample.
double linkedCompartmentsSurface(const Soma& soma, const std::vector<SomaCompartment>& compartments)
{
    double area = 0.0;
    for (const SomaCompartment& compartment : compartments) {
        const Sample& end = soma.m_samples[size_t(compartment.m_nEnd)];
        area += pi * end.diameter * distanceBetween(soma.m_samples[size_t(compartment.m_nStart)], end);
    }
    return area;
}

// Each link is a cylinder of its child's diameter; without links, the samples form a chain in
// order, and a sample with no parent adds nothing.
double readcellLinkedSurface(const Soma& soma)
{
    if (!soma.hasParents())
        return cylinderChainSurface(soma.m_samples);
    double area = 0.0;
    for (size_t i = 1; i < soma.m_samples.size(); ++i) {
        if (soma.m_parents[i] >= 0)
            area += pi * soma.m_samples[i].diameter *
                    distanceBetween(soma.m_samples[size_t(soma.m_parents[i])], soma.m_samples[i]);
    }
    return area;
}

// Point and three-point somas are spheres of the largest diameter; otherwise each link is a cone
// between parent and child, or, without links, between consecutive samples.
double neuronLinkedSurface(const Soma& soma)
{
    if (soma.m_samples.empty())
        return 0.0;
    if (isPointSoma(soma) || isThreePointSoma(soma))
        return sphereSurface(soma.maxDiameter());
    if (!soma.hasParents())
        return coneSurfaces(soma.m_samples);
    double area = 0.0;
    for (size_t i = 1; i < soma.m_samples.size(); ++i) {
        if (soma.m_parents[i] >= 0)
            area += coneSurfaces(SampleVector{soma.m_samples[size_t(soma.m_parents[i])], soma.m_samples[i]});
    }
    return area;
}

// Counts samples after the first whose parent is not the sample just before them, including those
// with no parent. Parents -1,0,1,1 give one, for sample 3.
uint32_t somaBranchCount(const Soma& soma)
{
    uint32_t count = 0;
    if (soma.hasParents()) {
        for (size_t i = 1; i < soma.m_parents.size(); ++i)
            count += soma.m_parents[i] != int32_t(i) - 1 ? 1 : 0;
    }
    return count;
}

// Holds a pointer to the soma, which must outlive this object. Each sample's count is the number
// of soma samples linked to it as their parent.
SomaLinks::SomaLinks(const Soma& soma)
    : m_pSoma(&soma), m_bLinked(soma.hasParents()), m_bThreePoint(quillmere::isThreePointSoma(soma)),
      m_childCounts(soma.m_samples.size(), 0)
{
    for (int32_t index = 1; index < sampleCount(); ++index) {
        const int32_t parent = parentOf(index);
        if (parent >= 0)
            ++m_childCounts[size_t(parent)];
    }
}

// Without links, sample 0 gets -1 and every other sample the one before it.
int32_t SomaLinks::parentOf(int32_t sample) const
{
    return m_bLinked ? m_pSoma->m_parents[size_t(sample)] : sample - 1;
}

bool neuronDrawsWayToTree(const Soma& soma, int32_t sample, bool oneOwnSample)
{
    return neuronDrawsWayToTree(SomaLinks(soma), sample, oneOwnSample);
}

// A tree gets a way from its soma sample when the sample is in range and the tree needs its own
// sample, or when the sample ends a section. On an unlinked chain 0-1-2, samples 0 and 2 qualify
// and sample 1 does not, since sample 2 continues it. A sample with two or more soma children
// never qualifies, and neither does any sample of a one-sample or three-point soma.
bool neuronDrawsWayToTree(const SomaLinks& links, int32_t sample, bool oneOwnSample)
{
    const int32_t count = links.sampleCount();
    if (sample < 0 || sample >= count)
        return false;
    if (oneOwnSample)
        return true;
    if (count == 1 || links.isThreePointSoma())
        return false;
    const uint32_t somaChildren = links.childCount(sample);
    const bool continues = sample + 1 < count && links.parentOf(sample + 1) == sample;
    if (sample == 0)
        return continues && somaChildren <= 1;
    // A sample its next one continues lies inside its section, unless other soma samples
    // hang from it too, which ends the section there.
    if (continues && somaChildren <= 1)
        return false;
    return somaChildren <= 1;
}

// One flag per tree: axons first, then dendrites, each in list order. neuronWaysLength walks the
// lists in that same order and must stay in step with it. Trees with an identical start (position,
// diameter, kind and soma sample) are counted, and only the first of them can get a way.
std::vector<bool> neuronWaysToTrees(const MorphologyData& model)
{
    std::vector<bool> ways;
    const Soma* soma = model.m_somas.empty() ? nullptr : &model.m_somas.front();
    auto hangs = [soma](const Tree& tree) {
        return soma != nullptr && hangsFromNamedSample(*soma, tree) && tree.m_pRoot != nullptr &&
               !tree.m_pRoot->m_samples.empty();
    };
    struct Start {
        float x, y, z, diameter;
        int32_t kind, sample;
        bool operator<(const Start& other) const
        {
            return std::tie(x, y, z, diameter, kind, sample) <
                   std::tie(other.x, other.y, other.z, other.diameter, other.kind, other.sample);
        }
    };
    auto startOf = [](const Tree& tree, int32_t kind) {
        const Sample& first = tree.m_pRoot->m_samples.front();
        return Start{first.x, first.y, first.z, first.diameter, kind, tree.m_nSomaSample};
    };
    const std::pair<const TreeList*, int32_t> lists[] = {{&model.m_axons, 0}, {&model.m_dendrites, 1}};
    std::map<Start, int32_t> sharing; // how many trees start at each start
    for (const auto& [trees, kind] : lists)
        for (const Tree& tree : *trees)
            if (hangs(tree))
                ++sharing[startOf(tree, kind)];
    std::set<Start> drawn;
    // Made only when there is a soma; hangs is false without one, so links is never read while
    // empty.
    std::optional<SomaLinks> links;
    if (soma != nullptr)
        links.emplace(*soma);
    for (const auto& [trees, kind] : lists) {
        for (const Tree& tree : *trees) {
            bool way = false;
            if (hangs(tree)) {
                const Start start = startOf(tree, kind);
                // A tree needs its own sample when other trees share its start, or when its root
                // has a single sample and children below it.
                const bool oneOwnSample = sharing[start] > 1 || (tree.m_pRoot->m_samples.size() == 1 &&
                                                                   tree.m_pRoot->m_pFirstChild != nullptr);
                way = drawn.count(start) == 0 && neuronDrawsWayToTree(*links, tree.m_nSomaSample, oneOwnSample);
                if (way)
                    drawn.insert(start);
            }
            ways.push_back(way);
        }
    }
    return ways;
}

// Sums the straight distances from each tree's named soma sample to its first sample, for the
// trees neuronWaysToTrees gives a way.
double neuronWaysLength(const MorphologyData& model)
{
    const std::vector<bool> ways = neuronWaysToTrees(model);
    double length = 0.0;
    size_t index = 0;
    for (const TreeList* trees : {&model.m_axons, &model.m_dendrites}) {
        for (const Tree& tree : *trees) {
            if (ways[index++])
                length += distanceBetween(model.m_somas.front().m_samples[size_t(tree.m_nSomaSample)],
                                          tree.m_pRoot->m_samples.front());
        }
    }
    return length;
}

// Rounds positions to hundredths and the radius to hundredths, so a diameter of 1.234 becomes
// radius 0.617, then 0.62, and diameter 1.24. Adding 0.0f clears a negative zero.
Sample psicsWrittenSample(const Sample& sample)
{
    const auto written = [](float value) { return float(std::nearbyint(double(value) * 100.0) / 100.0) + 0.0f; };
    return Sample{written(sample.x), written(sample.y), written(sample.z), 2.0f * written(sample.diameter * 0.5f)};
}

double psicsFrustum(const Sample& from, const Sample& to)
{
    return coneSurfaces(SampleVector{from, to});
}

// Points whose parent is missing or does not come earlier are counted as parentless and add no
// membrane. A piece shorter than psicsShortestCable, or of NaN length, is dropped: its point is
// folded onto the kept point it would join, and its children are measured from that kept point.
PSICSCable psicsCable(const std::vector<PSICSPoint>& points)
{
    PSICSCable cable;
    // The point each one stands for once the dropped ones are gone: itself, or the kept
    // point it was dropped onto.
    std::vector<int32_t> kept(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        kept[i] = int32_t(i);
        const int32_t parent = points[i].parent;
        if (parent < 0 || size_t(parent) >= i) {
            ++cable.parentless;
            continue;
        }
        const PSICSPoint& from = points[size_t(kept[size_t(parent)])];
        const double length = distanceBetween(from.sample, points[i].sample);
        if (!(length >= psicsShortestCable)) {
            kept[i] = kept[size_t(parent)];
            continue;
        }
        const double membrane = psicsFrustum(from.sample, points[i].sample);
        cable.length += length;
        cable.membrane += membrane;
        // Pieces ending at a soma point add to the soma totals as well as to the whole cable.
        if (points[i].soma) {
            cable.somaLength += length;
            cable.somaMembrane += membrane;
        }
    }
    return cable;
}

// The length of the straight ways from soma samples to tree starts, with positions rounded as
// psicsWrittenSample rounds them. The tree passing through the soma (treeHoldingTheSoma) is
// skipped, and a tree with no named soma sample uses the nearest one.
double psicsWaysLength(const MorphologyData& model)
{
    if (model.m_somas.empty() || model.m_somas.front().m_samples.empty())
        return 0.0;
    const Soma& soma = model.m_somas.front();
    const Branch* holder = treeHoldingTheSoma(model, soma.m_samples);
    std::set<std::tuple<size_t, float, float, float>> ways;
    double length = 0.0;
    const NearestSamples nearest(soma.m_samples);
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            const Branch* root = tree.m_pRoot;
            if (root == nullptr || root->m_samples.empty() || root == holder)
                continue;
            const size_t index = hangsFromNamedSample(soma, tree)
                                     ? size_t(tree.m_nSomaSample)
                                     : nearest.nearestTo(root->m_samples.front());
            const Sample from = psicsWrittenSample(soma.m_samples[index]);
            Sample start = psicsWrittenSample(root->m_samples.front());
            // A root that starts at its soma sample's written place, diameter included, is
            // measured to its second sample instead.
            if (root->m_samples.size() >= 2 && start.x == from.x && start.y == from.y && start.z == from.z &&
                start.diameter == from.diameter)
                start = psicsWrittenSample(root->m_samples[1]);
            const double way = distanceBetween(from, start);
            // The pair is recorded even when the way is too short to count, so a later tree with
            // the same soma sample and start adds nothing either.
            if (ways.insert({index, start.x, start.y, start.z}).second && way >= psicsShortestCable)
                length += way;
        }
    }
    return length;
}

// Zero when no cylinder stack can be made from the outline.
double neuronOutlineSurface(const SampleVector& samples)
{
    return coneSurfaces(outlineAsCylinders(samples));
}

// Fewer than three samples give 0 here; outlineReadingSurface alone would read one sample as a
// sphere.
double neuromOutlineSurface(const SampleVector& samples)
{
    return samples.size() < 3 ? 0.0 : outlineReadingSurface(samples);
}

// Before and after start equal, and the written count equals the soma's count; each holding then
// overrides what it changes. An empty soma returns unchanged.
SomaChange somaChange(const Soma& soma, SomaHolding holding, float step)
{
    SomaChange change;
    const SampleVector& samples = soma.m_samples;
    change.m_surfaceBefore = somaOwnSurface(soma);
    change.m_surfaceAfter = change.m_surfaceBefore;
    change.m_nSamplesBefore = uint32_t(samples.size());
    change.m_nSamplesWritten = change.m_nSamplesBefore;
    if (samples.empty())
        return change;
    const bool sphere = isPointSoma(soma);
    // A sphere written as its centre, or as a cylinder of its diameter, keeps its shape.
    const bool sphereLike = sphere || (!isOutline(soma) && isThreePointLayout(samples));
    auto setWritten = [&change](size_t samplesWritten, double surface) {
        change.m_nSamplesWritten = uint32_t(samplesWritten);
        change.m_surfaceAfter = surface;
    };
    switch (holding) {
    case SomaHolding::AsItStands:
        break;
    case SomaHolding::Outline: {
        // A writer of a coarser step takes samples at one place as written for a sphere.
        const bool written = step > 0.0f ? isAtOnePlaceWhenWritten(samples, step) : sphere;
        const float finest = step > 0.0f ? step : 0.01f;
        const Soma outline = somaAsOutline(soma, written, finest);
        setWritten(outline.m_samples.size(), outlineReadingSurface(outline.m_samples));
        change.m_bNoSize = written && !(soma.maxDiameter() >= finest);
        // Reshaped when not written as a sphere, and either an outline along a line (made a
        // circle) or a point list other than a three-point layout (made a circle of its cone
        // surface).
        change.m_bReshaped = !written && (isOutline(soma) ? !sphere && liesAlongALine(samples)
                                                          : !isThreePointLayout(samples));
        break;
    }
    case SomaHolding::SamplesAsOutline:
        setWritten(samples.size(), sphere ? change.m_surfaceBefore : outlineReadingSurface(samples));
        break;
    case SomaHolding::OutlinePositions:
        // A single sample or a point soma written only as positions carries no surface.
        setWritten(samples.size(), samples.size() == 1 || sphere ? 0.0 : outlineReadingSurface(samples));
        break;
    case SomaHolding::PointList: {
        const Soma written = somaAsPointList(soma);
        setWritten(written.m_samples.size(), pointListReadingSurface(written.m_samples));
        change.m_bReshaped = !sphere && isOutline(soma);
        break;
    }
    case SomaHolding::SamplesAsChain:
        setWritten(samples.size(), sphere ? change.m_surfaceBefore : pointListReadingSurface(samples));
        break;
    case SomaHolding::FirstSample:
        setWritten(1, sphereSurface(samples.front().diameter));
        change.m_bReshaped = !sphereLike;
        break;
    case SomaHolding::Centroid:
        setWritten(1, sphereSurface(centroidOf(samples).diameter));
        change.m_bReshaped = !sphereLike;
        break;
    // A cylinder of the length-weighted mean diameter. One piece 10 long going from diameter 2 to
    // 4 weighs 10*3 = 30, so the diameter is 3 and the surface 30 pi. With zero length, the
    // largest diameter is used and the surface is 0.
    case SomaHolding::Cable: {
        double length = 0.0;
        double weighted = 0.0;
        for (size_t i = 1; i < samples.size(); ++i) {
            const double piece = distanceBetween(samples[i - 1], samples[i]);
            length += piece;
            weighted += piece * (samples[i - 1].diameter + samples[i].diameter) / 2.0;
        }
        const double diameter = length > 0.0 ? weighted / length : soma.maxDiameter();
        setWritten(sphereLike ? 1 : 2, sphereLike ? change.m_surfaceBefore : pi * diameter * length);
        // Two samples already make one cylinder, so only longer chains count as reshaped.
        change.m_bReshaped = !sphereLike && samples.size() > 2;
        break;
    }
    case SomaHolding::FirstSampleTwice:
        setWritten(2, sphereSurface(samples.front().diameter));
        change.m_bReshaped = !sphereLike;
        break;
    case SomaHolding::Cylinders: {
        // A branching soma is written by its links; what it was is what NEURON builds of
        // those links.
        const std::vector<SomaCompartment> linked = somaAsLinkedCompartments(soma);
        if (!linked.empty()) {
            // For a linked soma the surface before is the linked-cone surface, replacing
            // somaOwnSurface.
            change.m_surfaceBefore = neuronLinkedSurface(soma);
            // One sample for the root plus one for each compartment end.
            setWritten(linked.size() + 1, linkedCompartmentsSurface(soma, linked));
            break;
        }
        const SampleVector ends = somaAsCylinders(soma);
        setWritten(ends.size(), cylinderChainSurface(ends));
        change.m_bReshaped = isOutline(soma) && !sphere;
        break;
    }
    }
    return change;
}

// Moved when the change exceeds 5 % of the surface before: from 100, 106 has moved and 104 has
// not. A surface before of 0 with any positive after counts as moved; a NaN never does.
bool surfaceMoved(const SomaChange& change)
{
    return std::fabs(change.m_surfaceAfter - change.m_surfaceBefore) > 0.05 * change.m_surfaceBefore;
}

bool isReported(const SomaChange& change)
{
    return change.m_bReshaped || change.m_bNoSize || surfaceMoved(change);
}

// Finds the root of a tree that passes through the soma's first end at a sample other than a
// branch's first, searching dendrites before axons and returning the first found. Trees starting
// at any soma end are skipped. Returns null when there is none.
const Branch* treeHoldingTheSoma(const MorphologyData& model, const SampleVector& somaEnds)
{
    if (somaEnds.empty())
        return nullptr;
    // If any tree starts at the soma's first end, the soma is already reached from there and no
    // tree holds it.
    const Sample& somaStart = somaEnds.front();
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            if (tree.m_pRoot != nullptr && !tree.m_pRoot->m_samples.empty() &&
                sameWrittenPlace(tree.m_pRoot->m_samples.front(), somaStart))
                return nullptr;
        }
    }
    const WrittenPlaces endPlaces(somaEnds);
    auto startsAtTheSoma = [&endPlaces](const Branch* root) {
        return !root->m_samples.empty() && endPlaces.holds(root->m_samples.front());
    };
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            if (tree.m_pRoot == nullptr || startsAtTheSoma(tree.m_pRoot))
                continue;
            std::vector<const Branch*> pending{tree.m_pRoot};
            while (!pending.empty()) {
                const Branch* branch = pending.back();
                pending.pop_back();
                for (size_t i = 1; i < branch->m_samples.size(); ++i) {
                    if (sameWrittenPlace(branch->m_samples[i], somaStart))
                        return tree.m_pRoot;
                }
                for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
                    pending.push_back(child);
            }
        }
    }
    return nullptr;
}

// Repeats the search of treeHoldingTheSoma inside the tree it returns, recording the branch and
// sample index where the soma's first end lies. Tree and branch are both null when nothing is
// found.
SomaHold whereATreeHoldsTheSoma(const MorphologyData& model, const SampleVector& somaEnds)
{
    SomaHold hold;
    const Branch* root = treeHoldingTheSoma(model, somaEnds);
    if (root == nullptr)
        return hold;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            // Keeps the last tree whose root matches; roots are separate trees, so at most one
            // normally does.
            if (tree.m_pRoot == root)
                hold.tree = &tree;
        }
    }
    std::vector<const Branch*> pending{root};
    while (!pending.empty() && hold.branch == nullptr) {
        const Branch* branch = pending.back();
        pending.pop_back();
        for (size_t i = 1; i < branch->m_samples.size() && hold.branch == nullptr; ++i) {
            if (sameWrittenPlace(branch->m_samples[i], somaEnds.front())) {
                hold.branch = branch;
                hold.sample = i;
            }
        }
        for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
            pending.push_back(child);
    }
    if (hold.branch == nullptr)
        hold.tree = nullptr;
    return hold;
}

bool isNeuronSomaChain(const Soma& soma)
{
    return soma.m_samples.size() >= 2 && !isOutline(soma) && !isPointSoma(soma) && !isThreePointSoma(soma);
}

namespace {

// The hold of a tree whose file named no soma sample for it: a tree its file hung from a
// soma sample hangs there, whatever it passes through.
SomaHold unnamedHold(const MorphologyData& model)
{
    if (model.m_somas.empty() || !isNeuronSomaChain(model.m_somas.front()))
        return SomaHold{};
    const Soma& soma = model.m_somas.front();
    const SomaHold hold = whereATreeHoldsTheSoma(model, soma.m_samples);
    return hold.tree == nullptr || hangsFromNamedSample(soma, *hold.tree) ? SomaHold{} : hold;
}

} // namespace

bool aTreeHoldsTheSoma(const MorphologyData& model)
{
    return unnamedHold(model).tree != nullptr;
}

// The rerooted tree is built while the old one, which hold.branch points into, still exists; the
// old tree is deleted only afterwards.
bool rerootTreeHoldingTheSoma(MorphologyData& model)
{
    const SomaHold hold = unnamedHold(model);
    if (hold.tree == nullptr)
        return false;
    for (TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (Tree& tree : *trees) {
            if (&tree != hold.tree)
                continue;
            Branch* root = rerootedBranchTree(tree.m_pRoot, hold.branch, hold.sample);
            deleteBranchSubtree(tree.m_pRoot);
            tree.m_pRoot = root;
            return true;
        }
    }
    return false;
}

// For each tree with no named soma sample, axons first, sets m_nSomaSample to the first soma
// sample at the written place where the tree starts, or else to the nearest sample. Returns
// whether any tree was changed.
bool hangTreesWhereTheyStart(MorphologyData& model)
{
    if (model.m_somas.empty() || !isNeuronSomaChain(model.m_somas.front()))
        return false;
    const Soma& soma = model.m_somas.front();
    // The first soma sample at each written place: a tree that starts there hangs there,
    // found at once however long the soma.
    using Place = std::tuple<double, double, double>;
    auto placeOf = [](const Sample& sample, Place& place) {
        // Non-finite coordinates are kept out of the map: a NaN key would break the ordering
        // std::map relies on.
        if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.z))
            return false;
        place = Place{writtenValue(sample.x, 0.001), writtenValue(sample.y, 0.001), writtenValue(sample.z, 0.001)};
        return true;
    };
    std::map<Place, int32_t> samplesAt;
    for (size_t i = 0; i < soma.m_samples.size(); ++i) {
        Place place;
        // emplace keeps the first sample at each place and ignores later ones there.
        if (placeOf(soma.m_samples[i], place))
            samplesAt.emplace(place, int32_t(i));
    }
    bool hung = false;
    const NearestSamples nearest(soma.m_samples);
    for (TreeList* trees : {&model.m_axons, &model.m_dendrites}) {
        for (Tree& tree : *trees) {
            if (hangsFromNamedSample(soma, tree) || tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty())
                continue;
            const Sample& first = tree.m_pRoot->m_samples.front();
            Place place;
            auto found = placeOf(first, place) ? samplesAt.find(place) : samplesAt.end();
            tree.m_nSomaSample =
                found != samplesAt.end() ? found->second : int32_t(nearest.nearestTo(first));
            hung = true;
        }
    }
    return hung;
}

// A point soma becomes three samples along x spanning its diameter, whose cone surface equals the
// sphere's: diameter 10 gives two cones of pi*10*5 = 50 pi each, or 100 pi. A three-point soma is
// reordered to end, centre, end. An outline of three or more points becomes its cylinder stack
// when one can be made; any other soma is written as its samples.
NeuronSomaSection neuronSomaSection(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    if (isPointSoma(soma)) {
        const float diameter = soma.maxDiameter();
        const Vector3 centre = positionOf(samples.front());
        const Vector3 half = {double(diameter) / 2.0, 0.0, 0.0};
        return {{sampleAt(centre - half, diameter), sampleAt(centre, diameter), sampleAt(centre + half, diameter)},
                NeuronSomaShape::Sphere};
    }
    if (isThreePointSoma(soma))
        return {{samples[1], samples[0], samples[2]}, NeuronSomaShape::Sphere};
    if (isOutline(soma) && samples.size() >= 3) {
        SampleVector points = outlineAsCylinders(samples);
        if (!points.empty())
            return {std::move(points), NeuronSomaShape::Outline};
    }
    return {samples, NeuronSomaShape::Chain};
}

double neuronSomaSurface(const Soma& soma)
{
    return coneSurfaces(neuronSomaSection(soma).points);
}

// True when any sample is the parent of two or more samples; the count stops at 2, so the byte
// counters cannot overflow. Unlinked and three-point somas do not fork.
bool somaForks(const Soma& soma)
{
    if (!soma.hasParents() || isThreePointSoma(soma))
        return false;
    std::vector<uint8_t> children(soma.m_parents.size(), 0);
    for (int32_t parent : soma.m_parents) {
        if (parent >= 0 && ++children[size_t(parent)] >= 2)
            return true;
    }
    return false;
}

} // namespace quillmere
