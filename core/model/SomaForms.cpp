#include "core/model/SomaForms.h"

#include "core/model/OutlineSlices.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace quillmere {

namespace {

constexpr double pi = 3.14159265358979323846;

// Points of the closed circle that stands for a sphere: its cross-section's area comes
// within 1 % of the circle's, and its points lie at the sphere's radius.
constexpr int32_t circlePoints = 32;

double distanceBetween(const Sample& a, const Sample& b)
{
    const double dx = double(b.x) - double(a.x);
    const double dy = double(b.y) - double(a.y);
    const double dz = double(b.z) - double(a.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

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
    return samples.empty() ? 0.0 : sum / double(samples.size());
}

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
    return std::sqrt(surface / pi);
}

} // namespace

bool hasSomaSample(const MorphologyData& model)
{
    for (const Soma& soma : model.m_somas)
        if (!soma.m_samples.empty())
            return true;
    return false;
}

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
    return resolution > 0.0 ? std::nearbyint(double(value) / resolution) + 0.0 : double(value);
}

bool samePlaceWhenWritten(const Sample& a, const Sample& b, double resolution)
{
    return writtenValue(a.x, resolution) == writtenValue(b.x, resolution) &&
           writtenValue(a.y, resolution) == writtenValue(b.y, resolution) &&
           writtenValue(a.z, resolution) == writtenValue(b.z, resolution);
}

} // namespace

bool isAtOnePlaceWhenWritten(const SampleVector& samples, double resolution)
{
    if (samples.empty())
        return false;
    return std::all_of(samples.begin(), samples.end(), [&samples, resolution](const Sample& sample) {
        return samePlaceWhenWritten(sample, samples.front(), resolution);
    });
}

bool liesAlongALine(const SampleVector& samples)
{
    // The line through the two ends of the points: the point furthest from the first,
    // and the point furthest from that one (on a line, its two extremes; found in two
    // passes, as an outline may hold any number of points). The others lie on it when
    // no further from it than a thousandth of that span.
    const auto furthestFrom = [&samples](size_t from, double& span) {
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
    const size_t to = furthestFrom(from, span);
    if (!(span > 0.0))
        return true;
    const Sample& a = samples[from];
    const Sample& b = samples[to];
    const double direction[3] = {(double(b.x) - a.x) / span, (double(b.y) - a.y) / span, (double(b.z) - a.z) / span};
    for (const Sample& sample : samples) {
        const double offset[3] = {double(sample.x) - a.x, double(sample.y) - a.y, double(sample.z) - a.z};
        const double along = offset[0] * direction[0] + offset[1] * direction[1] + offset[2] * direction[2];
        const double across = offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2] - along * along;
        if (across > 1e-6 * span * span)
            return false;
    }
    return true;
}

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

bool isThreePointSoma(const Soma& soma)
{
    return isThreePointLayout(soma.m_samples) &&
           (!soma.hasParents() || (soma.m_parents[1] == 0 && soma.m_parents[2] == 0));
}

double sphereSurface(double diameter)
{
    return pi * diameter * diameter;
}

double outlineReadingSurface(const SampleVector& samples)
{
    if (samples.size() == 1)
        return sphereSurface(samples.front().diameter);
    const double r = meanRadius(samples);
    return 4.0 * pi * r * r;
}

double pointListReadingSurface(const SampleVector& samples)
{
    if (samples.size() == 1)
        return sphereSurface(samples.front().diameter);
    if (isThreePointLayout(samples))
        return sphereSurface(samples.front().diameter);
    return coneSurfaces(samples);
}

double somaOwnSurface(const Soma& soma)
{
    if (soma.m_samples.empty())
        return 0.0;
    if (isPointSoma(soma))
        return sphereSurface(soma.maxDiameter());
    return isOutline(soma) ? outlineReadingSurface(soma.m_samples) : pointListReadingSurface(soma.m_samples);
}

Soma somaAsOutline(const Soma& soma, bool sphere, float step)
{
    const SampleVector& samples = soma.m_samples;
    if (samples.empty())
        return soma;
    if (sphere) {
        // A circle narrower than the step would be written as points at one place.
        const double diameter = soma.maxDiameter();
        if (diameter >= double(step))
            return reshaped(soma, circle(samples.front(), float(diameter)), SomaClosedContour);
        // Outline readers refuse an outline of one point, and some cannot centre one whose
        // points coincide: three points a step apart (what the written decimals can show).
        const Sample place{samples.front().x, samples.front().y, samples.front().z, 0.0f};
        const Sample alongX{place.x + step, place.y, place.z, 0.0f};
        const Sample alongY{place.x, place.y + step, place.z, 0.0f};
        return reshaped(soma, SampleVector{place, alongX, alongY}, SomaClosedContour);
    }
    if (isOutline(soma)) {
        // Across an outline along a line there is no width to measure: a circle of the
        // surface its readers give it.
        if (samples.size() >= 2 && !isPointSoma(soma) && liesAlongALine(samples))
            return reshaped(soma, circle(centroidOf(samples), float(2.0 * meanRadius(samples))), SomaClosedContour);
        return soma;
    }
    if (isThreePointLayout(samples))
        return reshaped(soma, circle(samples.front(), samples.front().diameter), SomaClosedContour);
    return reshaped(soma, circle(centroidOf(samples), float(sphereDiameter(coneSurfaces(samples)))), SomaClosedContour);
}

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
    const Sample centre = centroidOf(samples);
    const float r = float(meanRadius(samples));
    const float diameter = 2.0f * r;
    return reshaped(soma,
                    SampleVector{Sample{centre.x, centre.y, centre.z, diameter},
                                 Sample{centre.x, centre.y - r, centre.z, diameter},
                                 Sample{centre.x, centre.y + r, centre.z, diameter}},
                    SomaPoints);
}

bool sameWrittenPlace(const Sample& a, const Sample& b)
{
    return samePlaceWhenWritten(a, b, 0.001);
}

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

bool hangsFromNamedSample(const Soma& soma, const Tree& tree)
{
    return tree.m_nSomaSample >= 0 && size_t(tree.m_nSomaSample) < soma.m_samples.size();
}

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

double cylinderChainSurface(const SampleVector& ends)
{
    double area = 0.0;
    for (size_t i = 1; i < ends.size(); ++i)
        area += pi * ends[i].diameter * distanceBetween(ends[i - 1], ends[i]);
    return area;
}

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

uint32_t somaBranchCount(const Soma& soma)
{
    uint32_t count = 0;
    if (soma.hasParents()) {
        for (size_t i = 1; i < soma.m_parents.size(); ++i)
            count += soma.m_parents[i] != int32_t(i) - 1 ? 1 : 0;
    }
    return count;
}

bool neuronDrawsWayToTree(const Soma& soma, int32_t sample, bool oneOwnSample)
{
    const int32_t count = int32_t(soma.m_samples.size());
    if (sample < 0 || sample >= count)
        return false;
    if (oneOwnSample)
        return true;
    if (count == 1 || isThreePointSoma(soma))
        return false;
    const bool linked = soma.hasParents();
    const auto parentOf = [&soma, linked](int32_t index) { return linked ? soma.m_parents[size_t(index)] : index - 1; };
    int32_t somaChildren = 0;
    for (int32_t index = sample + 1; index < count; ++index)
        somaChildren += parentOf(index) == sample ? 1 : 0;
    const bool continues = sample + 1 < count && parentOf(sample + 1) == sample;
    if (sample == 0)
        return continues && somaChildren <= 1;
    // A sample its next one continues lies inside its section, unless other soma samples
    // hang from it too, which ends the section there.
    if (continues && somaChildren <= 1)
        return false;
    return somaChildren <= 1;
}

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
    for (const auto& [trees, kind] : lists) {
        for (const Tree& tree : *trees) {
            bool way = false;
            if (hangs(tree)) {
                const Start start = startOf(tree, kind);
                const bool oneOwnSample = sharing[start] > 1 || (tree.m_pRoot->m_samples.size() == 1 &&
                                                                   tree.m_pRoot->m_pFirstChild != nullptr);
                way = drawn.count(start) == 0 && neuronDrawsWayToTree(*soma, tree.m_nSomaSample, oneOwnSample);
                if (way)
                    drawn.insert(start);
            }
            ways.push_back(way);
        }
    }
    return ways;
}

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

double neuronOutlineSurface(const SampleVector& samples)
{
    return coneSurfaces(outlineAsCylinders(samples));
}

double neuromOutlineSurface(const SampleVector& samples)
{
    return samples.size() < 3 ? 0.0 : outlineReadingSurface(samples);
}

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
        change.m_bReshaped = !written && (isOutline(soma) ? !sphere && liesAlongALine(samples)
                                                          : !isThreePointLayout(samples));
        break;
    }
    case SomaHolding::SamplesAsOutline:
        setWritten(samples.size(), sphere ? change.m_surfaceBefore : outlineReadingSurface(samples));
        break;
    case SomaHolding::OutlinePositions:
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
        change.m_bReshaped = !sphereLike && samples.size() > 2;
        break;
    }
    case SomaHolding::FirstSampleTwice:
        setWritten(2, sphereSurface(samples.front().diameter));
        change.m_bReshaped = !sphereLike;
        break;
    case SomaHolding::Cylinders: {
        const SampleVector ends = somaAsCylinders(soma);
        setWritten(ends.size(), cylinderChainSurface(ends));
        change.m_bReshaped = isOutline(soma) && !sphere;
        break;
    }
    }
    return change;
}

bool surfaceMoved(const SomaChange& change)
{
    return std::fabs(change.m_surfaceAfter - change.m_surfaceBefore) > 0.05 * change.m_surfaceBefore;
}

bool isReported(const SomaChange& change)
{
    return change.m_bReshaped || change.m_bNoSize || surfaceMoved(change);
}

const Branch* treeHoldingTheSoma(const MorphologyData& model, const SampleVector& somaEnds)
{
    if (somaEnds.empty())
        return nullptr;
    const Sample& somaStart = somaEnds.front();
    auto startsAtTheSoma = [&somaEnds](const Branch* root) {
        return !root->m_samples.empty() &&
               std::any_of(somaEnds.begin(), somaEnds.end(),
                           [root](const Sample& end) { return sameWrittenPlace(end, root->m_samples.front()); });
    };
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            if (tree.m_pRoot != nullptr && !tree.m_pRoot->m_samples.empty() &&
                sameWrittenPlace(tree.m_pRoot->m_samples.front(), somaStart))
                return nullptr;
        }
    }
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

SomaHold whereATreeHoldsTheSoma(const MorphologyData& model, const SampleVector& somaEnds)
{
    SomaHold hold;
    const Branch* root = treeHoldingTheSoma(model, somaEnds);
    if (root == nullptr)
        return hold;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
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

bool hangTreesWhereTheyStart(MorphologyData& model)
{
    if (model.m_somas.empty() || !isNeuronSomaChain(model.m_somas.front()))
        return false;
    const Soma& soma = model.m_somas.front();
    // The first soma sample at each written place: a tree that starts there hangs there,
    // found at once however long the soma.
    using Place = std::tuple<double, double, double>;
    auto placeOf = [](const Sample& sample, Place& place) {
        if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.z))
            return false;
        place = Place{writtenValue(sample.x, 0.001), writtenValue(sample.y, 0.001), writtenValue(sample.z, 0.001)};
        return true;
    };
    std::map<Place, int32_t> samplesAt;
    for (size_t i = 0; i < soma.m_samples.size(); ++i) {
        Place place;
        if (placeOf(soma.m_samples[i], place))
            samplesAt.emplace(place, int32_t(i));
    }
    bool hung = false;
    for (TreeList* trees : {&model.m_axons, &model.m_dendrites}) {
        for (Tree& tree : *trees) {
            if (hangsFromNamedSample(soma, tree) || tree.m_pRoot == nullptr || tree.m_pRoot->m_samples.empty())
                continue;
            const Sample& first = tree.m_pRoot->m_samples.front();
            Place place;
            auto found = placeOf(first, place) ? samplesAt.find(place) : samplesAt.end();
            tree.m_nSomaSample =
                found != samplesAt.end() ? found->second : int32_t(nearestSampleIndex(soma.m_samples, first));
            hung = true;
        }
    }
    return hung;
}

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
