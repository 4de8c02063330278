#pragma once
// What a soma becomes in a format that holds only some soma shapes, and the surface the
// programs that read each format compute from it. A soma's surface is what a simulation
// rests on, so a writer that reshapes a soma keeps the surface where it can, and the
// export check says what changed where it cannot.
//
// The programs' readings: a soma of one point (or of samples at one place) is a sphere of
// its diameter; an outline is a sphere whose radius is the mean distance of its points
// from their centroid; a list of points in the common three-point layout (centre, then
// two points at distance r from it, each of diameter 2r) is a sphere of radius r; any
// other list of points is the chain of truncated cones between consecutive points,
// sides only.

#include "core/model/MorphologyData.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quillmere {

// How a format's files hold a soma, and how its readers read it back.
enum class SomaHolding : uint8_t {
    // As it stands, or the writer reports the change itself (or writes no soma).
    AsItStands,
    // Outlines only: the writer writes somaAsOutline.
    Outline,
    // The samples as they stand, read back as an outline.
    SamplesAsOutline,
    // Lists of points only: the writer writes somaAsPointList.
    PointList,
    // The positions alone, read back as an outline of no diameters.
    OutlinePositions,
    // The samples as they stand, read back as a chain of cones.
    SamplesAsChain,
    // One point: the soma's first sample.
    FirstSample,
    // One point: the centre of the soma's samples, of their mean diameter.
    Centroid,
    // One cylinder as long as the cable of the samples, of its mean diameter; a sphere
    // (the three-point layout too) as one point.
    Cable,
    // Two equal points: the soma's first sample twice.
    FirstSampleTwice,
    // Compartments, each a cylinder of its end's diameter from the end before it: the
    // writer writes somaAsCylinders.
    Cylinders,
};

// Whether any soma of the model holds a sample: formats whose first point is the soma
// make one up for a neuron without, and say so.
bool hasSomaSample(const MorphologyData& model);

// The surface NEURON computes from the soma's samples in an SWC file: the cones between
// each sample and the one it hangs from (the one before it where no links are kept); a
// soma at one place or the three-point layout as the sphere it is.
double neuronLinkedSurface(const Soma& soma);
// How many samples of the soma hang from another than the one before them.
uint32_t somaBranchCount(const Soma& soma);

// Whether NEURON, reading an SWC file, draws the way from the soma sample at the index to
// the first sample of a tree that hangs from it as part of the tree: it does where that
// sample ends a section of the soma (a soma of several samples, built from their links)
// with no other soma sample hanging from it, and where the tree's first section holds
// one sample of its own; elsewhere it wires the tree to the soma with no length.
bool neuronDrawsWayToTree(const Soma& soma, int32_t sample, bool oneOwnSample);

// The soma's links as NEURON's SWC importer follows them, found once for all the trees
// that hang on the soma: whether the links hold (Soma::hasParents), whether the soma is
// the three-point sphere, and how many soma samples hang from each sample.
class SomaLinks {
public:
    explicit SomaLinks(const Soma& soma);
    // The sample the one at the index hangs from (the one before it where no links hold).
    int32_t parentOf(int32_t sample) const;
    int32_t sampleCount() const { return int32_t(m_childCounts.size()); }
    uint32_t childCount(int32_t sample) const { return m_childCounts[size_t(sample)]; }
    bool isThreePointSoma() const { return m_bThreePoint; }

private:
    const Soma* m_pSoma;
    bool m_bLinked;
    bool m_bThreePoint;
    std::vector<uint32_t> m_childCounts;
};
// The same answer as neuronDrawsWayToTree with the soma's links found once.
bool neuronDrawsWayToTree(const SomaLinks& links, int32_t sample, bool oneOwnSample);

// For each tree of the model, axons first, then dendrites: whether NEURON, reading the
// model as an SWC file, draws the way from the soma sample the tree hangs from (where a
// file said, Tree::m_nSomaSample) to its first sample as part of the tree. A tree that
// starts where an earlier one of its kind starts, from the same soma sample, is the
// reading of a fork at that point (its first section holds one sample of its own), whose
// way NEURON draws once.
std::vector<bool> neuronWaysToTrees(const MorphologyData& model);
// The length of those ways.
double neuronWaysLength(const MorphologyData& model);

// Whether the soma is an outline (closed or open), not a list of points.
bool isOutline(const Soma& soma);

// Whether the samples lie at one place once their positions are rounded to the
// resolution a format writes them with (0: as they stand).
bool isAtOnePlaceWhenWritten(const SampleVector& samples, double resolution);

// Whether the points lie along one line, or at one place: an outline reader finds no
// width across such an outline, and some cannot read it at all.
bool liesAlongALine(const SampleVector& samples);

// The three-point layout: a centre and two ends of its diameter whose distances from it
// make up the diameter within 1 %, in any direction.
bool isThreePointLayout(const SampleVector& samples);
// The soma is the three-point sphere: its samples are in the layout, and links its file
// gave hang both ends from the centre.
bool isThreePointSoma(const Soma& soma);

// The surface of a sphere of the diameter.
double sphereSurface(double diameter);
// The surface outline readers compute from the samples (one sample: its sphere).
double outlineReadingSurface(const SampleVector& samples);
// The surface point-list readers compute from the samples.
double pointListReadingSurface(const SampleVector& samples);
// The surface the programs of the soma's own kind of file compute: a sphere of a soma at
// one place, an outline's or a list of points'.
double somaOwnSurface(const Soma& soma);

// The soma as an outline: a sphere (a soma at one place, a three-point layout) as a
// closed circle of its diameter, a chain of cones as a circle of the chain's surface, a
// sphere of no size (narrower than the step) as three samples a step apart at its place;
// an outline along a line as a circle of its surface; any other outline as it stands.
// Markers and spines stay. sphere tells whether the writer takes the soma for one at one
// place; step is the finest step between the positions the format writes.
Soma somaAsOutline(const Soma& soma, bool sphere, float step = 0.01f);
// The soma as a list of points: a soma at one place as one sample of its largest
// diameter; an outline as the stack of 21 cylinders NEURON makes of it (outlineAsCylinders),
// or, where NEURON cannot slice it, as the three-point layout of its surface about its
// centroid; a chain as it stands.
Soma somaAsPointList(const Soma& soma);

// The soma as the ends of compartments, each compartment a cylinder (side only) of its
// end's diameter: a soma at one place, a three-point layout or an outline as one
// cylinder as long as it is wide, of the sphere's surface (a sphere of no size as one a
// thousandth long); a chain as its samples, each run of samples at one place (to a
// thousandth) as its first.
SampleVector somaAsCylinders(const Soma& soma);
// The side surface of the cylinders between the ends.
double cylinderChainSurface(const SampleVector& ends);
// A compartment of a soma written by its links: it runs from the place of the sample it
// starts at to its end sample, a cylinder of the end's diameter.
struct SomaCompartment {
    int32_t m_nEnd = 0;
    int32_t m_nStart = 0;
    // The compartment it hangs from; -1 for one that leaves the soma's first sample.
    int32_t m_nParent = -1;
};
// GENESIS's readcell builds a compartment from its parent's end, or from the start a line
// names: a soma whose links branch (each sample after the first hanging from an earlier
// one) is written as a compartment per sample from the sample it hangs from, and readcell
// builds it as it stands. A sample at the written place of the one it hangs from makes no
// compartment (readcell would take it for a sphere): it shares that one's. Empty for any
// other soma (a chain, a sphere, an outline, or links that leave a sample hanging from
// none). compartmentOf, where given, gets for each sample the compartment ending at its
// place (-1 for the soma's first sample).
std::vector<SomaCompartment> somaAsLinkedCompartments(const Soma& soma, std::vector<int32_t>* compartmentOf = nullptr);
// The side surface readcell computes from those compartments.
double linkedCompartmentsSurface(const Soma& soma, const std::vector<SomaCompartment>& compartments);
// The side surface readcell computes from the soma's links, a cylinder of each sample's
// diameter from the sample it hangs from (from the one before it where no links are kept).
double readcellLinkedSurface(const Soma& soma);

// The index of the sample nearest the point (0 for none, or where no distance is a number).
size_t nearestSampleIndex(const SampleVector& samples, const Sample& point);
// nearestSampleIndex for many points over the same samples, in about the logarithm of
// their count each (a writer asks for each tree, and a soma may hold as many samples as
// there are trees): the same sample, the first of equally near ones. The samples are
// copied; a tree of boxes over their places, split at the middle one across the widest
// side, leaves out the boxes that lie further than the nearest sample found so far.
class NearestSamples {
public:
    NearestSamples() = default;
    explicit NearestSamples(const SampleVector& samples);
    size_t nearestTo(const Sample& point) const;

private:
    struct Place {
        float position[3];
        size_t index;
    };
    // Each place stands in the middle of a range of places, which the node bounds.
    struct Node {
        float low[3];
        float high[3];
        size_t firstIndex; // the lowest sample index in the range
        uint8_t axis;      // across which the range splits at this place
    };
    std::vector<Place> m_places; // the samples whose positions are numbers, one per place
    std::vector<Node> m_nodes;
    // The first sample is at no place (a coordinate that is no number): every distance
    // from it is no number, and the scan keeps it.
    bool m_bFirstAtNoPlace = false;
};
// Whether the tree names a sample the soma holds as the one it hangs from
// (Tree::m_nSomaSample, where its file said): writers hang it there, not on the sample
// nearest its start, which on real files is often another.
bool hangsFromNamedSample(const Soma& soma, const Tree& tree);
// Whether the model's first soma goes as a chain of its own links to a format that holds a
// soma as segments from which trees hang: where some tree names a sample of it
// (Tree::m_nSomaSample) or its links branch (Soma::m_parents). Never a sphere (samples at
// one place, the three-point layout) or an outline, which such files hold otherwise, nor
// a soma with a link whose ends are alike (place and diameter) at the resolution written,
// which readers take for a sphere.
bool somaAsLinkedSegments(const MorphologyData& model, double resolution);
// Whether two samples are written at one place with three decimals.
bool sameWrittenPlace(const Sample& a, const Sample& b);
// The places of samples as written with three decimals: whether a sample is at one of
// them (sameWrittenPlace with any), without a pass over them.
class WrittenPlaces {
public:
    explicit WrittenPlaces(const SampleVector& samples);
    bool holds(const Sample& sample) const;

private:
    std::vector<std::array<double, 3>> m_places; // sorted
};
// A soma that hangs below a tree compartment (read so from a file whose root is a tree
// compartment) starts at a sample inside that tree, where no tree starts: the root of that
// tree, which a writer whose format lets the soma hang on a tree writes first, the soma
// below it; null where some tree starts at the soma's start. somaEnds: the soma's samples
// as the writer writes them (to three decimals).
const Branch* treeHoldingTheSoma(const MorphologyData& model, const SampleVector& somaEnds);

// PSICS's reading of a list of points, each naming its parent (an earlier point, or -1):
// every point is joined to its parent by a cable, a frustum from the parent's radius to
// the point's; a point closer than psicsShortestCable to its parent is dropped and its
// children hang on the parent; PSICS keeps one point without a parent.
constexpr double psicsShortestCable = 0.001;
struct PSICSPoint {
    Sample sample;
    int32_t parent = -1;
    bool soma = false;
};
struct PSICSCable {
    double length = 0.0;
    double membrane = 0.0;
    // The cables that end at soma points.
    double somaLength = 0.0;
    double somaMembrane = 0.0;
    uint32_t parentless = 0;
};
PSICSCable psicsCable(const std::vector<PSICSPoint>& points);
// The sample as a PSICS file holds it: positions and radius to two decimals.
Sample psicsWrittenSample(const Sample& sample);
// The side of the frustum PSICS builds between two points.
double psicsFrustum(const Sample& from, const Sample& to);
// The length of the ways PSICS builds from the first soma's points to the trees of a
// model written as points: each tree hangs on the soma sample its file named, else the
// nearest; a tree that starts at that sample's place with its diameter (read with the
// copy of it) starts at its next sample; trees that start together get one way; the
// tree a soma hangs below gets none.
double psicsWaysLength(const MorphologyData& model);

// What the programs that read outlines compute from one, each its own way: NEURON slices
// it into a stack of cylinders (no surface where it cannot), NeuroM takes the sphere of
// its points' mean distance from their centre (no surface for fewer than three points).
double neuronOutlineSurface(const SampleVector& samples);
double neuromOutlineSurface(const SampleVector& samples);

// What a format's files make of a soma: the samples written and the surface the format's
// readers compute from them, beside the soma's own surface.
struct SomaChange {
    double m_surfaceBefore = 0.0;
    double m_surfaceAfter = 0.0;
    uint32_t m_nSamplesBefore = 0;
    uint32_t m_nSamplesWritten = 0;
    // The written samples keep the surface but not the shape (a chain or outline
    // written as a sphere).
    bool m_bReshaped = false;
    // A sphere narrower than the step written, written as an outline of no size.
    bool m_bNoSize = false;
};

// step: for SomaHolding::Outline, the finest step between positions the writer writes
// when it takes samples at one place as written for a sphere; 0 for a writer that takes
// samples at one place as they stand for one.
SomaChange somaChange(const Soma& soma, SomaHolding holding, float step = 0.0f);

// Whether the surface the format's readers compute moves by more than 5 %.
bool surfaceMoved(const SomaChange& change);

// Whether the change is worth a word: the surface moves by more than 5 %, the shape
// changes, samples go unwritten or the soma has no size.
bool isReported(const SomaChange& change);

// Where a tree that holds the soma (treeHoldingTheSoma) holds it: the branch and the index
// of its sample at the soma's start.
struct SomaHold {
    const Tree* tree = nullptr;
    const Branch* branch = nullptr;
    size_t sample = 0;
};
SomaHold whereATreeHoldsTheSoma(const MorphologyData& model, const SampleVector& somaEnds);

// Whether NEURON takes the soma for a chain of cones along its samples (neither a sphere
// nor an outline), so that a tree hangs from one of them: the writers of formats that
// hang trees on soma samples hang them there.
bool isNeuronSomaChain(const Soma& soma);

// The tree of the model that holds the first soma below one of its compartments, where the
// file named no soma sample for it, re-rooted at the soma's start (rerootBranchTree): a
// reader that hangs every tree from the soma then builds the tree the neuron holds.
// Answers false, leaving the model alone, where no tree holds the soma.
// Whether some tree holds the soma so, where its file named no soma sample for it.
bool aTreeHoldsTheSoma(const MorphologyData& model);
bool rerootTreeHoldingTheSoma(MorphologyData& model);

// Each tree whose file named no soma sample for it hangs from the sample of the first soma
// at its first sample (to three decimals), else from the nearest one, where NEURON takes
// that soma for a chain (isNeuronSomaChain). Answers whether any tree was hung.
bool hangTreesWhereTheyStart(MorphologyData& model);

// The soma section NEURON is given for a soma by the hoc writers: a sphere as a cylinder
// of its diameter in length and width about its centre, the three-point sphere as its two
// ends about its centre, an outline as the stack of cylinders NEURON's own importer of
// outlines cuts it into, anything else (a chain of cylinders or cones) as it is.
enum class NeuronSomaShape : uint8_t { Chain, Sphere, Outline };
struct NeuronSomaSection {
    SampleVector points;
    NeuronSomaShape shape = NeuronSomaShape::Chain;
};
NeuronSomaSection neuronSomaSection(const Soma& soma);
// The surface NEURON computes from that section: the cones between its points. Writers of
// other formats give it to readers that simulate, as hoc does.
double neuronSomaSurface(const Soma& soma);

// Whether some sample of the soma has two or more soma samples hanging from it by the
// links its file gave, other than the three-point sphere: MorphIO and NeuroM refuse such a
// soma ("soma bifurcation"), NEURON builds it.
bool somaForks(const Soma& soma);

} // namespace quillmere
