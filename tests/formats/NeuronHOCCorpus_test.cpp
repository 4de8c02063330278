// Real neurons through the hoc writers: the corpus's own hoc files (general hoc
// programs) are claimed by no format; our exports of corpus neurons read back in the
// layouts the reader knows, and every style's export runs in the NEURON simulator
// with the sections, points, parents and lengths the style implies.

#include "formats/NeuronHOC.h"

#include "formats/NeurolucidaASC.h"
#include "formats/SWC.h"

#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus/";

// Neurons of different shapes: small and large, with and without axons, a one-point
// soma, a custom neurite type, and one from a Neurolucida file.
const char* const corpusNeurons[] = {
    "swc/moose_h10_CNG_ban2swc.swc",
    "swc/nat_EBT7R_CNG_from_amira.swc",
    "swc/allen_Ctgf_pia_oneptsoma.swc",
    "swc/neurom_fixture_custom_type5.swc",
    "asc/neuror_real.asc",
};

bool readCorpusNeuron(const std::string& name, MorphologyData& model)
{
    const std::string text = readFile(corpus + name);
    if (text.empty())
        return false;
    const bool asc = name.compare(name.size() - 4, 4, ".asc") == 0;
    return importFromText(asc ? importNeurolucidaASC : importSWC, text, model);
}

// A tree of twelve children, one of them the start of a chain deeper than positional
// names allow, besides a second dendrite and an axon.
MorphologyData wideAndDeepModel()
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 8), point(0, 4, 0, 8)};
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 4, 0, 2), point(0, 20, 0, 2)}));
    std::vector<Branch*> children;
    for (int i = 0; i < 12; ++i)
        children.push_back(addChild(root, branchOf({point(0, 20, 0, 1), point(float(i), 30, 1, 1)})));
    Branch* deep = children[11];
    for (int i = 0; i < 260; ++i)
        deep = addChild(deep, branchOf({deep->m_samples.back(), point(11, 31 + float(i), 1, 0.5f)}));
    addChild(children[10], branchOf({point(10, 30, 1, 1), point(10, 40, 2, 1)}));
    model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2), point(0, -20, 0, 2), point(0, -30, 5, 2)}));
    Branch* axon = model.addAxon()->setRoot(branchOf({point(0, 0, 0, 1), point(20, 0, 0, 1)}));
    addChild(axon, branchOf({point(20, 0, 0, 1), point(30, 5, 0, 1)}));
    addChild(axon, branchOf({point(20, 0, 0, 1), point(30, -5, 0, 1)}));
    return model;
}

// Past every limit NEURON sets a hoc file: more than 5,000 branches and 30,000 points,
// 600 dendrite trees (more than one geometry() procedure of the ntscable layout takes),
// and a soma outline and an axon section each longer than one point block takes, with
// coordinates of both signs (NEURON compiles a negative number into more code).
MorphologyData largeModel()
{
    MorphologyData model;
    SampleVector& soma = model.appendSoma()->m_samples;
    for (int i = 0; i < 4500; ++i) {
        const float angle = 6.2831853f * float(i) / 4500.0f;
        soma.push_back(point(300.0f * std::cos(angle), 300.0f * std::sin(angle), -5.0f, 1.0f));
    }
    for (int t = 0; t < 600; ++t) {
        const float angle = 6.2831853f * float(t) / 600.0f;
        const float dx = std::cos(angle);
        const float dy = std::sin(angle);
        // A root with two children with two children each, seven samples a branch.
        auto branchFrom = [&](const Sample& start, float bend) {
            BranchData data;
            data.m_samples.push_back(start);
            for (int i = 1; i < 7; ++i)
                data.m_samples.push_back(point(start.x + float(i) * (dx - bend * dy), start.y + float(i) * (dy + bend * dx),
                                               start.z - 0.5f * float(i), 1.0f));
            return data;
        };
        Branch* root = model.addDendrite()->setRoot(branchFrom(point(310.0f * dx, 310.0f * dy, -5.0f, 2.0f), 0.0f));
        for (float bend : {-0.5f, 0.5f}) {
            Branch* child = addChild(root, branchFrom(root->m_samples.back(), bend));
            for (float twist : {-0.3f, 0.3f})
                addChild(child, branchFrom(child->m_samples.back(), bend + twist));
        }
    }
    BranchData longSection;
    for (int i = 0; i < 5000; ++i)
        longSection.m_samples.push_back(point(-0.5f * float(i), -300.0f - 0.25f * float(i), 0.1f * float(i % 7), 1.5f));
    std::vector<Branch*> level{model.addAxon()->setRoot(longSection)};
    for (int depth = 0; depth < 9; ++depth) {
        std::vector<Branch*> next;
        for (Branch* parent : level) {
            for (float side : {-1.0f, 1.0f}) {
                const Sample& start = parent->m_samples.back();
                next.push_back(addChild(parent, branchOf({start, point(start.x + side, start.y - 1.0f, start.z, 1.0f),
                                                          point(start.x + 2.0f * side, start.y - 1.5f, start.z, 1.0f),
                                                          point(start.x + 3.0f * side, start.y - 2.5f, start.z, 1.0f)})));
            }
        }
        level = next;
    }
    return model;
}

// Sections just short of what one point block takes: 4,100 points of positive numbers
// and, below them, 3,300 whose coordinates are all negative. Each stays one block.
MorphologyData nearTheLimitModel()
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 10), point(0, 10, 0, 10)};
    BranchData positive;
    for (int i = 0; i < 4100; ++i)
        positive.m_samples.push_back(point(0.5f * float(i), 20.0f + 0.25f * float(i % 9), 1.0f, 1.0f));
    Branch* root = model.addDendrite()->setRoot(positive);
    BranchData negative;
    for (int i = 0; i < 3300; ++i)
        negative.m_samples.push_back(point(-0.5f * float(i) - 1.0f, -20.0f - 0.25f * float(i % 9), -1.0f, 1.0f));
    addChild(root, negative);
    return model;
}

std::string exportStyle(const MorphologyData& model, int32_t style, ExportOptions options = ExportOptions())
{
    options.m_nStyle = style;
    bool ok = false;
    std::string text = exportToText(exportNeuronHOC, model, options, &ok, 64 << 20);
    EXPECT_TRUE(ok) << "style " << style;
    return text;
}

// The value as the writer prints it at the decimals.
double rounded(float value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, double(value));
    return std::strtod(text, nullptr);
}

double branchLength(const Branch& branch, int decimals)
{
    double total = 0.0;
    for (size_t i = 1; i < branch.m_samples.size(); ++i) {
        const Sample& a = branch.m_samples[i - 1];
        const Sample& b = branch.m_samples[i];
        const double dx = rounded(b.x, decimals) - rounded(a.x, decimals);
        const double dy = rounded(b.y, decimals) - rounded(a.y, decimals);
        const double dz = rounded(b.z, decimals) - rounded(a.z, decimals);
        total += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return total;
}

double treesLength(const TreeList& trees, int decimals)
{
    double total = 0.0;
    for (const Tree& tree : trees)
        forEachBranch(static_cast<const Branch*>(tree.m_pRoot),
                      [&](const Branch& branch) { total += branchLength(branch, decimals); });
    return total;
}

void expectSameTrees(const TreeList& a, const TreeList& b, float tolerance)
{
    expectSameTreeSamples(a, b, [tolerance](const Sample& p, const Sample& q, size_t i) {
        const float allowed = tolerance + 1e-6f * std::fabs(p.x) + 1e-6f * std::fabs(p.y) + 1e-6f * std::fabs(p.z);
        ASSERT_TRUE(std::fabs(p.x - q.x) <= allowed && std::fabs(p.y - q.y) <= allowed &&
                    std::fabs(p.z - q.z) <= allowed && std::fabs(p.diameter - q.diameter) <= allowed + tolerance)
            << "sample " << i;
    });
}

// ---- The soma's surface -------------------------------------------------------------

constexpr double pi = 3.14159265358979;

struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

Point3 operator-(const Point3& a, const Point3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Point3 operator+(const Point3& a, const Point3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Point3 operator*(const Point3& a, double factor)
{
    return {a.x * factor, a.y * factor, a.z * factor};
}

double dot(const Point3& a, const Point3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Point3 cross(const Point3& a, const Point3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double magnitude(const Point3& a)
{
    return std::sqrt(dot(a, a));
}

Point3 at(const Sample& sample)
{
    return {sample.x, sample.y, sample.z};
}

// The area of the body an outline sweeps about its long axis, from its widths across the
// axis: the axis lies in the outline's plane (Newell's normal), along the direction of
// the largest second moment of the outline's perimeter (its longest chord where the
// outline is round). 0 when the outline's points lie along a line.
double outlineSurface(const SampleVector& samples)
{
    const size_t n = samples.size();
    Point3 normal;
    for (size_t i = 0; i < n; ++i) {
        const Point3 a = at(samples[i]);
        const Point3 b = at(samples[(i + 1) % n]);
        normal = normal + Point3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
    }
    if (magnitude(normal) == 0.0)
        return 0.0;
    normal = normal * (1.0 / magnitude(normal));
    Point3 first = std::fabs(normal.x) < 0.9 ? Point3{1, 0, 0} : Point3{0, 1, 0};
    first = first - normal * dot(first, normal);
    first = first * (1.0 / magnitude(first));
    const Point3 second = cross(normal, first);
    // The perimeter at 1,000 even steps.
    std::vector<double> along{0.0};
    for (size_t i = 0; i < n; ++i)
        along.push_back(along.back() + magnitude(at(samples[(i + 1) % n]) - at(samples[i])));
    std::vector<Point3> perimeter;
    Point3 centre;
    for (int k = 0; k < 1000; ++k) {
        const double target = along.back() * k / 1000.0;
        size_t i = 0;
        while (i + 1 < n && along[i + 1] <= target)
            ++i;
        const double span = along[i + 1] - along[i];
        const Point3 a = at(samples[i]);
        const Point3 b = at(samples[(i + 1) % n]);
        perimeter.push_back(span > 0 ? a + (b - a) * ((target - along[i]) / span) : a);
        centre = centre + perimeter.back() * 0.001;
    }
    double most = -1.0;
    double least = -1.0;
    Point3 axis;
    for (int step = 0; step < 360; ++step) {
        const double angle = pi * step / 360.0;
        const Point3 direction = first * std::cos(angle) + second * std::sin(angle);
        double moment = 0.0;
        for (const Point3& point : perimeter)
            moment += dot(point - centre, direction) * dot(point - centre, direction);
        if (moment > most) {
            most = moment;
            axis = direction;
        }
        least = least < 0 ? moment : std::min(least, moment);
    }
    if (least >= 0.98 * most) {
        double longest = -1.0;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                Point3 chord = at(samples[j]) - at(samples[i]);
                chord = chord - normal * dot(chord, normal);
                if (magnitude(chord) > longest) {
                    longest = magnitude(chord);
                    axis = chord * (1.0 / longest);
                }
            }
        }
    }
    const Point3 across = cross(normal, axis);
    std::vector<std::pair<double, double>> flat;
    double low = 1e300;
    double high = -1e300;
    double furthest = 0.0;
    for (const Sample& sample : samples) {
        const Point3 offset = at(sample) - centre;
        flat.push_back({dot(offset, axis), dot(offset, across)});
        low = std::min(low, flat.back().first);
        high = std::max(high, flat.back().first);
        furthest = std::max(furthest, magnitude(offset - axis * flat.back().first));
    }
    if (furthest <= 0.01 * (high - low))
        return 0.0;
    auto radiusAt = [&flat](double place) {
        double lowest = 1e300;
        double highest = -1e300;
        for (size_t i = 0; i < flat.size(); ++i) {
            const auto [a1, b1] = flat[i];
            const auto [a2, b2] = flat[(i + 1) % flat.size()];
            if (place < std::min(a1, a2) || place > std::max(a1, a2))
                continue;
            const double side = a1 == a2 ? b1 : b1 + (place - a1) * (b2 - b1) / (a2 - a1);
            lowest = std::min({lowest, side, a1 == a2 ? b2 : side});
            highest = std::max({highest, side, a1 == a2 ? b2 : side});
        }
        return highest > lowest ? (highest - lowest) / 2.0 : 0.0;
    };
    constexpr int slices = 2000;
    const double step = (high - low) / slices;
    double area = 0.0;
    double radius = radiusAt(low);
    for (int k = 1; k <= slices; ++k) {
        const double next = radiusAt(low + step * k);
        area += pi * (radius + next) * std::sqrt((radius - next) * (radius - next) + step * step);
        radius = next;
    }
    return area;
}

enum class SomaShape { Sphere, Outline, Chain };

// A sphere: every sample at one point, or a centre with two samples half its diameter
// away on either side, as traced cells give one. An outline: a contour whose points do
// not lie along a line. Anything else is a chain of cones.
SomaShape somaShape(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    bool onePoint = !samples.empty();
    for (const Sample& sample : samples)
        onePoint = onePoint && sample.x == samples[0].x && sample.y == samples[0].y && sample.z == samples[0].z;
    if (onePoint)
        return SomaShape::Sphere;
    if (samples.size() == 3 && samples[0].diameter > 0 && samples[1].diameter == samples[0].diameter &&
        samples[2].diameter == samples[0].diameter &&
        std::fabs((magnitude(at(samples[1]) - at(samples[0])) + magnitude(at(samples[2]) - at(samples[0]))) /
                      samples[0].diameter - 1.0) < 0.01)
        return SomaShape::Sphere;
    if ((soma.m_nType == SomaClosedContour || soma.m_nType == SomaOpenContour) && samples.size() >= 3 &&
        outlineSurface(samples) > 0.0)
        return SomaShape::Outline;
    return SomaShape::Chain;
}

// The points NEURON's soma section is given: a sphere's cylinder of three, 21 along an
// outline's long axis, or the chain's own.
size_t neuronSomaPoints(const Soma& soma)
{
    switch (somaShape(soma)) {
    case SomaShape::Sphere:
        return 3;
    case SomaShape::Outline:
        return 21;
    default:
        return soma.m_samples.size();
    }
}

// The surface the soma has: a sphere's, the body an outline sweeps about its long axis,
// or the sides of its chain of cones.
double somaSurface(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    switch (somaShape(soma)) {
    case SomaShape::Sphere:
        return pi * double(soma.maxDiameter()) * double(soma.maxDiameter());
    case SomaShape::Outline:
        return outlineSurface(samples);
    default:
        break;
    }
    // The statistics measure each cone's side along its axis; its slant side is its area.
    double area = 0.0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const double r1 = samples[i - 1].diameter / 2.0;
        const double r2 = samples[i].diameter / 2.0;
        const double length = magnitude(at(samples[i]) - at(samples[i - 1]));
        area += pi * (r1 + r2) * std::sqrt((r1 - r2) * (r1 - r2) + length * length);
    }
    return area;
}

// An ellipse of the two half axes about the centre, in the plane of the two unit vectors.
SampleVector ellipse(const Point3& centre, const Point3& first, const Point3& second, double a, double b,
                            int points)
{
    SampleVector samples;
    for (int i = 0; i < points; ++i) {
        const double angle = 2.0 * pi * i / points;
        const Point3 p = centre + first * (a * std::cos(angle)) + second * (b * std::sin(angle));
        samples.push_back(point(float(p.x), float(p.y), float(p.z), 0.0f));
    }
    return samples;
}

// ---- What NEURON is to see for each style ---------------------------------------------

struct ExpectedSection {
    std::string parent; // "-" for none
    size_t points = 0;
    bool soma = false;
};

struct ExpectedCell {
    std::map<std::string, ExpectedSection> sections;
    double length = 0.0;
};

// NEURON names a one-element array's section "name[0]"; the writers may write it bare.
std::string normalised(std::string name)
{
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "[0]") == 0)
        name.resize(name.size() - 3);
    return name;
}

void addSection(ExpectedCell& cell, const std::string& name, const std::string& parent, size_t points,
                bool soma = false)
{
    cell.sections[normalised(name)] = ExpectedSection{parent == "-" ? parent : normalised(parent), points, soma};
}

using NameOf = std::map<const Branch*, std::string>;

// Positional names: digits for positions 1 to 9, "_n_" from 10 on; numbered in pre-order
// when a name would pass 250 characters.
void positionalNames(const Branch* root, const std::string& rootName, NameOf& names)
{
    NameOf mine;
    mine[root] = rootName;
    size_t longest = 0;
    forEachBranch(root, [&](const Branch& branch) {
        int position = 1;
        for (const Branch* child = branch.m_pFirstChild; child; child = child->m_pNextSibling, ++position)
            mine[child] = mine[&branch] + (position < 10 ? std::to_string(position) : "_" + std::to_string(position) + "_");
        longest = std::max(longest, mine[&branch].size());
    });
    if (longest > 250) {
        int number = 0;
        forEachBranch(root, [&](const Branch& branch) {
            mine[&branch] = number == 0 ? rootName : rootName + "n" + std::to_string(number);
            ++number;
        });
    }
    names.insert(mine.begin(), mine.end());
}

ExpectedCell expectedCell(const MorphologyData& model, int32_t style)
{
    ExpectedCell cell;
    const Soma* soma = model.m_somas.empty() ? nullptr : &model.m_somas.front();
    const size_t somaPoints = soma ? neuronSomaPoints(*soma) : 0;
    auto eachTree = [](const TreeList& trees, auto visit) {
        int k = 1;
        for (const Tree& tree : trees)
            visit(tree, k++);
    };
    auto eachBranch = [](const Tree& tree, auto visit) {
        forEachBranch(static_cast<const Branch*>(tree.m_pRoot), visit);
    };
    NameOf names;
    std::string somaName = "soma";
    int decimals = 6;
    bool axons = true;
    switch (style) {
    case 0:
    case 17: {
        for (auto [trees, kind] : {std::pair{&model.m_dendrites, "dendrite"}, std::pair{&model.m_axons, "axon"}}) {
            int number = 0;
            eachTree(*trees, [&](const Tree& tree, int) {
                eachBranch(tree, [&](const Branch& b) { names[&b] = std::string(kind) + "[" + std::to_string(number++) + "]"; });
            });
        }
        addSection(cell, "soma", "-", somaPoints, true);
        break;
    }
    case 15:
        axons = false;
        decimals = 2;
        eachTree(model.m_dendrites, [&](const Tree& tree, int k) {
            int number = 0;
            eachBranch(tree, [&](const Branch& b) { names[&b] = "dend" + std::to_string(k) + "[" + std::to_string(number++) + "]"; });
        });
        addSection(cell, "soma", "-", soma ? somaPoints : 1, true);
        break;
    case 16:
    case 20:
    case 21: {
        const bool slsr = style == 16;
        decimals = slsr ? 2 : 1;
        somaName = slsr ? "somaA" : "soma";
        eachTree(model.m_dendrites, [&](const Tree& tree, int k) {
            positionalNames(tree.m_pRoot, (slsr ? "dendA" : "dend") + std::to_string(k) + "_1", names);
        });
        eachTree(model.m_axons, [&](const Tree& tree, int k) {
            positionalNames(tree.m_pRoot, (slsr ? "axonA" : "axon") + std::to_string(k) + "_1", names);
        });
        addSection(cell, somaName, "-", somaPoints, true);
        break;
    }
    case 18:
    case 19:
        for (auto [trees, kind] : {std::pair{&model.m_dendrites, "dend"}, std::pair{&model.m_axons, "axon"}}) {
            int number = 0;
            eachTree(*trees, [&](const Tree& tree, int k) {
                if (style == 19)
                    number = 0;
                const std::string array = style == 19 ? kind + std::to_string(k) : std::string(kind);
                eachBranch(tree, [&](const Branch& b) { names[&b] = array + "[" + std::to_string(number++) + "]"; });
            });
        }
        addSection(cell, "soma", "-", 0, true);
        break;
    case 22: {
        decimals = 1;
        somaName = "-";
        int number = 0;
        for (const TreeList* trees : {&model.m_dendrites, &model.m_axons})
            eachTree(*trees, [&](const Tree& tree, int) {
                eachBranch(tree, [&](const Branch& b) { names[&b] = "cable" + std::to_string(number++); });
            });
        break;
    }
    }
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        if (trees == &model.m_axons && !axons)
            break;
        eachTree(*trees, [&](const Tree& tree, int) {
            eachBranch(tree, [&](const Branch& b) {
                addSection(cell, names.at(&b), b.m_pParent ? names.at(b.m_pParent) : somaName, b.m_samples.size());
            });
        });
        cell.length += treesLength(*trees, decimals);
    }
    return cell;
}

struct NeuronSection {
    size_t points = 0;
    double length = 0.0;
    std::string parent;
    double position = -1.0;
    double area = 0.0;
};

struct NeuronCell {
    std::string error;
    long count = -1;
    std::map<std::string, NeuronSection> sections;
};

// Runs the files of one batch in one NEURON process; arguments are paths, or
// "path::Template". Answers NEURON's output.
std::string runBatchInNeuron(const std::vector<std::string>& arguments)
{
    const std::string script = std::string(QUILLMERE_TEST_DATA_DIR) + "/../formats/neuron_lengths.py";
    std::string command = "cd /tmp && /usr/bin/python3 '" + script + "' --hoc";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " 2>/dev/null";
    return commandOutput(command);
}

// Runs each batch in a NEURON process of its own, all at once. NEURON looks every name
// up in one list, so a process slows down with each name it has made: files that name
// thousands of sections one by one go in batches apart.
std::map<std::string, NeuronCell> runInNeuron(const std::vector<std::vector<std::string>>& batches)
{
    std::vector<std::future<std::string>> outputs;
    for (const std::vector<std::string>& batch : batches)
        outputs.push_back(std::async(std::launch::async, runBatchInNeuron, batch));
    std::map<std::string, NeuronCell> cells;
    for (std::future<std::string>& output : outputs) {
        std::istringstream lines(output.get());
        std::string line;
        while (std::getline(lines, line)) {
            const std::vector<std::string> fields = tabFields(line);
            if (fields.size() < 3)
                continue;
            NeuronCell& cell = cells[fields[0]];
            if (fields[1] == "ERROR")
                cell.error = fields[2];
            else if (fields[1] == "HOC")
                cell.count = std::atol(fields[2].c_str());
            else if (fields[1] == "SECTION" && fields.size() >= 7)
                cell.sections[normalised(fields[2])] =
                    NeuronSection{size_t(std::atol(fields[3].c_str())), std::atof(fields[4].c_str()),
                                  fields[5] == "-" ? fields[5] : normalised(fields[5]), std::atof(fields[6].c_str()),
                                  fields.size() > 7 ? std::atof(fields[7].c_str()) : 0.0};
        }
    }
    return cells;
}

struct SomaModel {
    std::string label;
    MorphologyData model;
};

MorphologyData somaOf(int32_t type, SampleVector samples)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = type;
    soma.m_samples = std::move(samples);
    return model;
}

// Somas of every shape: built ones, those of the round-trip matrix's models, and the
// somas of every corpus neuron that reads, each alone (the trees change nothing here).
std::vector<SomaModel> somaModels()
{
    const Point3 tilted = Point3{1, 1, 0} * (1.0 / std::sqrt(2.0));
    const Point3 rising = Point3{-0.5, 0.5, std::sqrt(0.5)};
    std::vector<SomaModel> models = {
        {"a circle", somaOf(SomaClosedContour, ellipse({0, 0, 5}, {1, 0, 0}, {0, 1, 0}, 6, 6, 40))},
        {"an ellipse in a tilted plane", somaOf(SomaOpenContour, ellipse({10, -4, 3}, tilted, rising, 10, 5, 60))},
        {"a sphere of one point", somaOf(SomaPoints, {point(3, 4, 5, 10)})},
        {"a sphere of two coincident samples", somaOf(SomaCylinder, {point(1, 1, 1, 8), point(1, 1, 1, 8)})},
        {"a three-point sphere",
         somaOf(SomaPoints, {point(0, 0, 0, 10), point(0, -5, 0, 10), point(0, 5, 0, 10)})},
        {"a chain of cylinders", somaOf(SomaCylinder, {point(0, 0, 0, 8), point(0, 6, 0, 10), point(0, 12, 0, 8)})},
        // The round-trip matrix's somas: squares of corners without diameters, and a point.
        {"the matrix's square", somaOf(SomaClosedContour, {point(-2, -2, 0, 0), point(2, -2, 0, 0), point(2, 2, 0, 0),
                                                           point(-2, 2, 0, 0)})},
        {"the matrix's large square", somaOf(SomaClosedContour, {point(-5, -5, 0, 0), point(5, -5, 0, 0),
                                                                 point(5, 5, 0, 0), point(-5, 5, 0, 0)})},
        {"the matrix's point soma", somaOf(SomaPoints, {point(0, 0, 0, 6)})},
    };
    for (const char* folder : {"amiramesh", "asc", "douglas", "eutectics", "genesis", "neurolucida_classic",
                               "neurolucida_xml", "neuroml", "swc"}) {
        for (const std::string& name : listFolder(corpus + folder)) {
            const std::string text = readFile(corpus + folder + "/" + name);
            const int32_t format = detectFormat(text.data(), text.size());
            MorphologyData model;
            CapturingSink sink;
            if (format < 0 || !importFromText(getBuiltInImportFunction(format), text, model) || model.m_somas.empty())
                continue;
            MorphologyData somas;
            somas.m_somas = model.m_somas;
            models.push_back({std::string(folder) + "/" + name, std::move(somas)});
        }
    }
    return models;
}

std::string ascWithDendrite(const SampleVector& outline, bool closed)
{
    std::ostringstream text;
    text << "(\"CellBody\"\n  (Color Red)\n  (CellBody)\n" << (closed ? "  (Closed)\n" : "");
    for (const Sample& sample : outline)
        text << "  (" << sample.x << " " << sample.y << " " << sample.z << " " << sample.diameter << ")\n";
    text << ")\n\n((Dendrite)\n  (0 30 0 1)\n  (0 40 0 1)\n)\n";
    return text.str();
}

double somaArea(const NeuronCell& cell)
{
    double area = 0.0;
    for (const auto& [name, section] : cell.sections)
        area += name.compare(0, 4, "soma") == 0 ? section.area : 0.0;
    return area;
}

} // namespace

TEST(NeuronHOCCorpus, TheSomaSurfaceOfTheTestIsTheShapesOwn)
{
    // A circle sweeps a sphere, an ellipse a prolate spheroid, squares the cones about
    // their diagonal; a line is no outline.
    const double a = 10.0;
    const double b = 5.0;
    const double e = std::sqrt(1.0 - b * b / (a * a));
    struct Case {
        const char* name;
        SampleVector outline;
        double area;
    };
    const Case cases[] = {
        {"circle", ellipse({0, 0, 5}, {1, 0, 0}, {0, 1, 0}, 6, 6, 400), 4.0 * pi * 36.0},
        {"ellipse", ellipse({1, 2, 3}, {0, 0, 1}, {0, 1, 0}, a, b, 400), 2.0 * pi * b * b * (1.0 + a / (b * e) * std::asin(e))},
        {"square", {point(-2, -2, 0, 0), point(2, -2, 0, 0), point(2, 2, 0, 0), point(-2, 2, 0, 0)},
         2.0 * pi * std::sqrt(8.0) * 4.0},
        {"line", {point(0, 0, 0, 1), point(1, 0, 0, 1), point(2, 0, 0, 1)}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(outlineSurface(c.outline), c.area, 0.005 * c.area) << c.name;
}

// NEURON gives the soma section about the surface of the soma the model holds (for an
// outline, the surface NEURON's own importer gives it), in every layout that writes the
// soma's points.
TEST(NeuronHOCCorpus, SomasGiveNEURONTheSurfaceTheyHave)
{
    if (std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot import neuron: NEURON check skipped";
    const std::vector<SomaModel> models = somaModels();
    std::vector<double> surfaces;
    for (const SomaModel& model : models)
        surfaces.push_back(somaSurface(model.model.m_somas.front()));
    TemporaryFolder folder("neuronsoma");
    ASSERT_TRUE(folder.made());
    std::map<std::string, std::pair<size_t, int32_t>> files;
    std::vector<std::vector<std::string>> batches(2);
    for (size_t i = 0; i < models.size(); ++i) {
        for (int32_t style : {0, 15, 16, 20, 21}) {
            const std::string path = folder / ("soma" + std::to_string(i) + "_style" + std::to_string(style) + ".hoc");
            CapturingSink sink;
            ExportOptions options;
            options.m_nStyle = style;
            bool ok = false;
            // A soma's file is small: a large output block costs more than the export.
            writeFile(path, exportToText(exportNeuronHOC, models[i].model, options, &ok, 1 << 20));
            EXPECT_TRUE(ok);
            batches[i % 2].push_back(path);
            files[path] = {i, style};
        }
    }
    // An outline's surface is the one NEURON's own importer computes from it.
    std::map<size_t, std::string> outlineFiles;
    for (size_t i = 0; i < models.size(); ++i) {
        const Soma& soma = models[i].model.m_somas.front();
        if (somaShape(soma) != SomaShape::Outline)
            continue;
        outlineFiles[i] = folder / ("outline" + std::to_string(i) + ".asc");
        writeFile(outlineFiles[i], ascWithDendrite(soma.m_samples, soma.m_nType == SomaClosedContour));
        batches[i % 2].push_back(outlineFiles[i]);
    }
    const std::map<std::string, NeuronCell> cells = runInNeuron(batches);
    for (const auto& [index, path] : outlineFiles) {
        const auto found = cells.find(path);
        ASSERT_NE(found, cells.end()) << models[index].label;
        ASSERT_TRUE(found->second.error.empty()) << models[index].label << ": " << found->second.error;
        surfaces[index] = somaArea(found->second);
    }
    size_t outlines = 0;
    for (const auto& [path, which] : files) {
        const auto [index, style] = which;
        SCOPED_TRACE(models[index].label + ", style " + std::to_string(style));
        auto found = cells.find(path);
        ASSERT_NE(found, cells.end()) << "NEURON printed nothing for it";
        ASSERT_TRUE(found->second.error.empty()) << found->second.error;
        auto soma = found->second.sections.find(style == 16 ? "somaA" : "soma");
        ASSERT_NE(soma, found->second.sections.end());
        const Soma& modelSoma = models[index].model.m_somas.front();
        const double expected = surfaces[index];
        // Two decimals (style 15) move a point by up to 0.005: a soma of a few hundredths
        // of a micrometre may come out of no size at all; NEURON prints areas to 6 decimals.
        EXPECT_NEAR(soma->second.area, expected, 0.1 * expected + (style == 15 ? 0.01 : 1e-4))
            << modelSoma.m_samples.size() << " samples of type " << modelSoma.m_nType;
        outlines += style == 0 && modelSoma.m_nType >= SomaClosedContour ? 1 : 0;
    }
    std::printf("%zu somas, %zu of them outlines\n", models.size(), outlines);
}

TEST(NeuronHOCCorpus, CorpusHocProgramsAreClaimedByNoFormat)
{
    const std::vector<std::string> files = listFolder(corpus + "hoc");
    if (files.empty())
        GTEST_SKIP() << "no hoc corpus at " << corpus << "hoc";
    for (const std::string& name : files) {
        const std::string text = readFile(corpus + "hoc/" + name);
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(detectFormat(text.data(), text.size()), -1) << name;
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importFromText(importNeuronHOC, text, model)) << name;
        EXPECT_TRUE(sink.hasPrefix("Import failure: ")) << name;
    }
}

// The trees as a hoc file gives them to NEURON: a tree that NEURON's importer of the SWC
// file measures from the soma sample it hangs from begins at that sample.
MorphologyData withWaysFromSoma(const MorphologyData& model)
{
    MorphologyData drawn = model;
    const std::vector<bool> ways = neuronWaysToTrees(model);
    size_t index = 0;
    for (TreeList* trees : {&drawn.m_axons, &drawn.m_dendrites}) {
        for (Tree& tree : *trees) {
            if (!ways[index++])
                continue;
            const Sample& from = model.m_somas.front().m_samples[size_t(tree.m_nSomaSample)];
            SampleVector& samples = tree.m_pRoot->m_samples;
            samples.insert(samples.begin(), Sample{from.x, from.y, from.z, samples.front().diameter});
        }
    }
    return drawn;
}

TEST(NeuronHOCCorpus, CorpusNeuronsRoundTripInTheReadableLayouts)
{
    for (const char* name : corpusNeurons) {
        SCOPED_TRACE(name);
        MorphologyData read;
        if (!readCorpusNeuron(name, read))
            GTEST_SKIP() << "corpus neuron " << name << " not readable here";
        const MorphologyData model = withWaysFromSoma(read);
        for (int32_t style : {0, 15}) {
            SCOPED_TRACE("style " + std::to_string(style));
            CapturingSink sink;
            const std::string text = exportStyle(read, style);
            EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatNeuronHOC));
            MorphologyData again;
            ASSERT_TRUE(importFromText(importNeuronHOC, text, again));
            ASSERT_EQ(again.m_somas.size(), 1u);
            const float tolerance = style == 15 ? 0.0051f : 5e-7f;
            expectSameTrees(model.m_dendrites, again.m_dendrites, tolerance);
            if (style == 15)
                EXPECT_TRUE(again.m_axons.empty());
            else
                expectSameTrees(model.m_axons, again.m_axons, tolerance);
            const int decimals = style == 15 ? 2 : 6;
            EXPECT_NEAR(treesLength(again.m_dendrites, decimals), treesLength(model.m_dendrites, decimals),
                        1e-6 * treesLength(model.m_dendrites, decimals) + 1e-3);
            // The soma reads back as the points NEURON was given: a chain of cones as it
            // is, a sphere or an outline as cones of about its surface.
            if (!model.m_somas.empty()) {
                const Soma& sent = model.m_somas.front();
                const Soma& back = again.m_somas.front();
                ASSERT_EQ(back.m_samples.size(), neuronSomaPoints(sent));
                if (somaShape(sent) == SomaShape::Chain) {
                    for (size_t i = 0; i < sent.m_samples.size(); ++i)
                        EXPECT_NEAR(sent.m_samples[i].x, back.m_samples[i].x,
                                    tolerance + 1e-6f * std::fabs(sent.m_samples[i].x));
                }
                EXPECT_EQ(somaShape(back), SomaShape::Chain);
                EXPECT_NEAR(somaSurface(back), somaSurface(sent), 0.1 * somaSurface(sent));
            }
            // A second round writes the same text (a soma the writer made up aside).
            if (!model.m_somas.empty() || style != 15) {
                EXPECT_EQ(exportStyle(again, style), text);
            }
        }
    }
}

TEST(NeuronHOCCorpus, EveryStyleRunsInNEURONWithTheSectionsItImplies)
{
    if (std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot import neuron: NEURON check skipped";
    std::vector<MorphologyData> models;
    std::vector<std::string> labels;
    for (const char* name : corpusNeurons) {
        MorphologyData model;
        if (readCorpusNeuron(name, model)) {
            models.push_back(std::move(model));
            labels.push_back(name);
        }
    }
    models.push_back(wideAndDeepModel());
    labels.push_back("wide and deep model");
    models.push_back(nearTheLimitModel());
    labels.push_back("sections near the limit of a point block");
    models.push_back(largeModel());
    labels.push_back("large neuron");
    ASSERT_GE(models.back().countPoints(), 30000u);
    uint32_t branches = 0;
    models.back().countDendriteBranches(branches);
    models.back().countAxonBranches(branches);
    ASSERT_GE(branches, 5000u);

    TemporaryFolder folder("neuronhoc");
    ASSERT_TRUE(folder.made());
    const int32_t styles[] = {0, 15, 16, 18, 19, 20, 21, 22};
    // The large neuron's styles that name every section apart (16, and 20 and 21 with
    // the same names) each in a batch of their own.
    std::vector<std::vector<std::string>> batches(4);
    const size_t large = models.size() - 1;
    auto batchOf = [large](size_t model, int32_t style) -> size_t {
        if (model != large)
            return 0;
        return style == 16 ? 2 : style == 20 || style == 21 ? 3 : 1;
    };
    std::map<std::string, std::pair<size_t, int32_t>> files;
    for (size_t i = 0; i < models.size(); ++i) {
        for (int32_t style : styles) {
            ExportOptions options;
            std::string argument = folder / ("cell" + std::to_string(i) + "_style" + std::to_string(style) + ".hoc");
            const std::string path = argument;
            if (style == 22) {
                // Option texts that would end the comment lines or name no identifier.
                options.m_sCellName = ("cell " + std::to_string(i)).c_str();
                options.m_bWriteCreator = true;
                options.m_sProgramName = "Quillmere\nquit()";
                options.m_bWriteComment = true;
                options.m_sComment = "exported\r\nquit()";
                argument += "::cell_" + std::to_string(i);
            }
            CapturingSink sink;
            writeFile(path, exportStyle(models[i], style, options));
            batches[batchOf(i, style)].push_back(argument);
            files[path] = {i, style};
        }
    }
    const std::map<std::string, NeuronCell> cells = runInNeuron(batches);
    EXPECT_EQ(cells.size(), files.size());
    for (const auto& [path, which] : files) {
        const auto [index, style] = which;
        SCOPED_TRACE(labels[index] + ", style " + std::to_string(style));
        auto found = cells.find(path);
        ASSERT_NE(found, cells.end()) << "NEURON printed nothing for it";
        const NeuronCell& cell = found->second;
        ASSERT_TRUE(cell.error.empty()) << cell.error;
        const ExpectedCell expected = expectedCell(withWaysFromSoma(models[index]), style);
        EXPECT_EQ(size_t(cell.count), expected.sections.size());
        double length = 0.0;
        for (const auto& [name, section] : expected.sections) {
            auto got = cell.sections.find(name);
            ASSERT_NE(got, cell.sections.end()) << name;
            EXPECT_EQ(got->second.points, section.points) << name;
            EXPECT_EQ(got->second.parent, section.parent) << name;
            if (!section.soma && got->second.parent != "-" && got->second.parent.find("soma") == std::string::npos) {
                EXPECT_EQ(got->second.position, 1.0) << name;
            }
            if (!section.soma)
                length += got->second.length;
        }
        EXPECT_NEAR(length, expected.length, 1e-5 * expected.length + 1e-3);
    }
}

// ---- The soma surface NEURON computes from a lab's file and from our export -----------

namespace {

// A soma as a lab's file gives it: SWC text, which NEURON reads with its SWC importer, or
// ASC text, which it reads with its contour importer; each with a short dendrite.
struct SomaSource {
    std::string name;
    std::string path; // the source file as NEURON reads it
    MorphologyData model;
};

std::string swcWithDendrite(const std::string& somaLines, int lastSoma)
{
    const std::string parent = std::to_string(lastSoma);
    return somaLines + std::to_string(lastSoma + 1) + " 3 0 30 0 1 " + parent + "\n" + std::to_string(lastSoma + 2) +
           " 3 0 40 0 1 " + std::to_string(lastSoma + 1) + "\n";
}

// What a warning about the soma says NEURON gets; a soma warning that says none of
// these names no change.
enum class SomaClaim { None, DefaultGeometry, NoSurface, Surface, NoSomaSection, FurtherSomas };

SomaClaim claimOf(const std::string& message, double& surface)
{
    if (message.find("soma") == std::string::npos)
        return SomaClaim::None;
    if (message.find("default geometry") != std::string::npos)
        return SomaClaim::DefaultGeometry;
    const size_t at = message.find("(surface ");
    if (at != std::string::npos) {
        surface = std::atof(message.c_str() + at + 9);
        return SomaClaim::Surface;
    }
    if (message.find("no surface") != std::string::npos)
        return SomaClaim::NoSurface;
    if (message.find("holds no soma:") != std::string::npos)
        return SomaClaim::NoSomaSection;
    if (message.find("further soma") != std::string::npos)
        return SomaClaim::FurtherSomas;
    return SomaClaim::None;
}

bool hasSomaSection(const NeuronCell& cell)
{
    return std::any_of(cell.sections.begin(), cell.sections.end(),
                       [](const auto& section) { return section.first.compare(0, 4, "soma") == 0; });
}

// One export checked against NEURON: the file, the source it came from and what the
// export said.
struct SomaExport {
    size_t source;
    std::string label;
    std::vector<std::string> messages;
    std::string firstPath; // for an export of a hoc file read back: that file
};

// A cell template is defined once in a NEURON process: each file names its own.
std::string exportWithMessages(const MorphologyData& model, int32_t style, const std::string& cellName,
                               std::vector<std::string>& messages)
{
    CapturingSink sink;
    ExportOptions options;
    options.m_nStyle = style;
    options.m_sCellName = cellName.c_str();
    bool ok = false;
    std::string text = exportToText(exportNeuronHOC, model, options, &ok, 1 << 20);
    EXPECT_TRUE(ok);
    messages = sink.m_messages;
    return text;
}

} // namespace

// Every hoc style gives NEURON the soma surface NEURON computes from the lab's own file
// (within 5 %), or says what NEURON gets instead, and what it says holds in NEURON. The
// soma read back from a hoc file and exported again keeps that surface.
TEST(NeuronHOCCorpus, EveryStyleGivesNEURONTheSomaSurfaceOfTheSource)
{
    if (std::system("/usr/bin/python3 -c 'import neuron' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot import neuron: NEURON check skipped";
    TemporaryFolder folder("hocsomasurface");
    ASSERT_TRUE(folder.made());
    struct Case {
        const char* name;
        const char* extension;
        std::string text;
    };
    const Point3 tilted = Point3{1, 1, 0} * (1.0 / std::sqrt(2.0));
    SampleVector open = ellipse({2, 3, 0}, tilted, {-tilted.y, tilted.x, 0}, 9, 6, 12);
    open.resize(9);
    const Case cases[] = {
        {"one point", ".swc", swcWithDendrite("1 1 0 0 0 5 -1\n", 1)},
        {"one point of diameter 0", ".swc", swcWithDendrite("1 1 0 0 0 0 -1\n", 1)},
        {"the three-point layout", ".swc", swcWithDendrite("1 1 0 0 0 5 -1\n2 1 0 -5 0 5 1\n3 1 0 5 0 5 1\n", 3)},
        {"two coincident samples", ".swc", swcWithDendrite("1 1 0 0 0 4 -1\n2 1 0 0 0 4 1\n", 2)},
        {"a zig-zag chain of five", ".swc",
         swcWithDendrite("1 1 0 0 0 6 -1\n2 1 4 3 0 8 1\n3 1 0 6 0 10 2\n4 1 4 9 0 8 3\n5 1 0 12 0 6 4\n", 5)},
        {"no soma", ".swc", "1 3 0 0 0 1 -1\n2 3 0 10 0 1 1\n"},
        {"a closed outline of 7 points", ".asc",
         ascWithDendrite({point(0, 0, 0, 0), point(6, 3, 0, 0), point(12, 0, 0, 0), point(14, 6, 0, 0), point(12, 12, 0, 0),
                          point(6, 9, 0, 0), point(0, 12, 0, 0)},
                         true)},
        {"a closed outline of 7 points in a tilted plane", ".asc",
         ascWithDendrite(ellipse({1, 2, 0}, {1, 0, 0}, {0, 0.6, 0.8}, 12, 8, 7), true)},
        {"a closed outline of 40 points", ".asc",
         ascWithDendrite(ellipse({-3, 4, 2}, tilted, {-tilted.y, tilted.x, 0}, 12, 7, 40), true)},
        {"an open outline", ".asc", ascWithDendrite(open, false)},
    };
    std::vector<SomaSource> sources;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SomaSource source{cases[i].name, folder / ("source" + std::to_string(i) + cases[i].extension), {}};
        writeFile(source.path, cases[i].text);
        CapturingSink sink;
        const bool swc = std::string(cases[i].extension) == ".swc";
        ASSERT_TRUE(importFromText(swc ? importSWC : importNeurolucidaASC, cases[i].text, source.model)) << source.name;
        sources.push_back(std::move(source));
    }
    // The corpus's outline somas, from their own files; the trees change nothing here.
    for (const std::string& name : listFolder(corpus + "asc")) {
        SomaSource source{"asc/" + name, corpus + "asc/" + name, {}};
        CapturingSink sink;
        if (!importFromText(importNeurolucidaASC, readFile(source.path), source.model) || source.model.m_somas.empty())
            continue;
        source.model.m_dendrites.clear();
        source.model.m_axons.clear();
        sources.push_back(std::move(source));
    }

    // Each style's export of each source, then the readable styles' exports read back and
    // written again in every style.
    const int32_t styles[] = {0, 15, 16, 17, 18, 19, 20, 21, 22};
    std::map<std::string, SomaExport> exports;
    std::vector<std::vector<std::string>> batches(3);
    for (const SomaSource& source : sources)
        batches[0].push_back(source.path);
    for (size_t i = 0; i < sources.size(); ++i) {
        for (int32_t style : styles) {
            SomaExport first{i, "style " + std::to_string(style), {}, {}};
            const std::string name = "soma" + std::to_string(i) + "_" + std::to_string(style);
            const std::string text = exportWithMessages(sources[i].model, style, name, first.messages);
            const std::string path = folder / (name + ".hoc");
            writeFile(path, text);
            batches[1].push_back(style == 22 ? path + "::" + name : path);
            exports[path] = first;
            if (style != 0 && style != 15)
                continue;
            MorphologyData again;
            CapturingSink readSink;
            ASSERT_TRUE(importFromText(importNeuronHOC, text, again)) << sources[i].name << ", style " << style;
            for (int32_t next : styles) {
                SomaExport second{i, "style " + std::to_string(style) + ", read back, style " + std::to_string(next), {},
                                  path};
                const std::string nextName = name + "_" + std::to_string(next);
                const std::string nextText = exportWithMessages(again, next, nextName, second.messages);
                const std::string nextPath = folder / (nextName + ".hoc");
                writeFile(nextPath, nextText);
                batches[2].push_back(next == 22 ? nextPath + "::" + nextName : nextPath);
                exports[nextPath] = second;
            }
        }
    }
    const std::map<std::string, NeuronCell> cells = runInNeuron(batches);

    // A first export is held to the source; an export of a hoc file read back to that
    // file, unless the file's own export named a change (that change is on record).
    constexpr double defaultGeometry = pi * 500.0 * 100.0;
    std::set<std::string> changed;
    for (bool readBack : {false, true}) {
    for (const auto& [path, written] : exports) {
        if (written.firstPath.empty() == readBack || changed.count(written.firstPath) != 0)
            continue;
        const SomaSource& source = sources[written.source];
        SCOPED_TRACE(source.name + ", " + written.label);
        const auto reference = cells.find(readBack ? written.firstPath : source.path);
        ASSERT_NE(reference, cells.end());
        ASSERT_TRUE(reference->second.error.empty()) << reference->second.error;
        const auto found = cells.find(path);
        ASSERT_NE(found, cells.end()) << "NEURON printed nothing for it";
        ASSERT_TRUE(found->second.error.empty()) << found->second.error;
        const double expected = somaArea(reference->second);
        const double got = somaArea(found->second);
        // The corpus's outlines come within 2 % of NEURON's own reading of their files.
        const double share = source.path.compare(0, corpus.size(), corpus) == 0 ? 0.02 : 0.05;
        // What a soma warning says NEURON gets must hold; any such warning names a change.
        bool changeNamed = false;
        for (const std::string& message : written.messages) {
            double surface = 0.0;
            switch (claimOf(message, surface)) {
            case SomaClaim::None:
                break;
            case SomaClaim::DefaultGeometry:
                EXPECT_NEAR(got, defaultGeometry, 1e-6 * defaultGeometry) << message;
                changeNamed = true;
                break;
            case SomaClaim::NoSurface:
                EXPECT_NEAR(got, 0.0, 1e-3) << message;
                changeNamed = true;
                break;
            case SomaClaim::Surface:
                EXPECT_NEAR(got, surface, 0.01 * surface + 0.01) << message;
                changeNamed = true;
                break;
            case SomaClaim::NoSomaSection:
                EXPECT_FALSE(hasSomaSection(found->second)) << message;
                changeNamed = true;
                break;
            case SomaClaim::FurtherSomas:
                changeNamed = true;
                break;
            }
        }
        if (changeNamed)
            changed.insert(path);
        else
            // Two decimals (style 15) move a point by up to 0.005: a soma of a few
            // hundredths of a micrometre may come out of no size at all.
            EXPECT_NEAR(got, expected, share * expected + 0.01) << testing::PrintToString(written.messages);
    }
    }
}
