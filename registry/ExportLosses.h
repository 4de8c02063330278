#pragma once
// What a format's files hold of a model, and the check every export of a built-in
// format runs after its writer: each kind of part of the model that the files leave
// out is reported once, with its count. It sits in registry/ with the format table,
// which holds each format's row and runs the check (FormatTable.h says what the
// room is for).

#include "core/model/SomaForms.h"
#include "core/text/String.h"

#include <cstdint>

namespace quillmere {

class MorphologyData;

// Where markers and spines sit in a model, as bits.
enum PartPlace : uint8_t {
    OnNothing = 0,
    OnGlobalBlock = 1 << 0, // the neuron's own block, outside somas and trees
    OnSomas = 1 << 1,
    OnBranches = 1 << 2,
    OnEverything = OnGlobalBlock | OnSomas | OnBranches,
};

// The kinds of part of a model that a format's files may leave out, as bits.
enum PartKind : uint32_t {
    SomaPart = 1u << 0,
    DendritePart = 1u << 1,
    AxonPart = 1u << 2,
    LaterChildPart = 1u << 3, // the children of a branch past its second
    MarkerPart = 1u << 4,
    SpinePart = 1u << 5,
    MarkerNamePart = 1u << 6,
    MarkerTypePart = 1u << 7,
    // The axons that are written read back as axons, not as dendrites.
    AxonKindPart = 1u << 8,
};

// The number of somas of a format that writes every one.
constexpr uint32_t everySoma = 0xFFFFFFFFu;
// Of a format that writes every outline soma (two samples or more) and a soma of one
// sample only when it is the model's only soma.
constexpr uint32_t outlinesOrALonePointSoma = 0xFFFFFFFEu;

// What a format's files hold of a model.
struct HeldParts {
    // How many somas are written: 0, 1, everySoma or outlinesOrALonePointSoma.
    uint32_t m_nSomas;
    // The kinds kept of DendritePart, AxonPart, AxonKindPart, LaterChildPart,
    // MarkerNamePart and MarkerTypePart (names and types of the markers that are written).
    uint32_t m_kinds;
    // Where the markers and the spines that are written sit.
    uint8_t m_markerPlaces;
    uint8_t m_spinePlaces;
    // The kinds whose loss the writer reports itself, in words of its own: the check
    // leaves them to it, so that no kind is reported twice.
    uint32_t m_writerReports;
    // What the files make of each soma written, and how its readers read it back.
    SomaHolding m_somaHolding = SomaHolding::AsItStands;
    // Of files that hold somas as outlines, the finest step between written positions
    // when the writer takes samples at one place as written for a sphere (0: as they stand).
    float m_fOutlineStep = 0.0f;
    // NEURON reads these files and draws no way from a soma sample to a tree that starts
    // apart from it, as its SWC reader does (outline formats say so without this).
    bool m_bNeuronDrawsNoWays = false;
    // The first soma goes as the chain of its links where somaAsLinkedSegments says so, at
    // this resolution (0: never).
    double m_fLinkedSegmentsResolution = 0.0;
};

// How much of each kind a model loses in a format's files. Names count once each;
// types count the markers written with a type other than 0 (no type).
struct PartLosses {
    uint32_t m_nSomas = 0;
    uint32_t m_nDendrites = 0;
    uint32_t m_nAxons = 0;
    uint32_t m_nLaterChildren = 0;
    uint32_t m_nMarkers = 0;
    uint32_t m_nSpines = 0;
    uint32_t m_nMarkerNames = 0;
    uint32_t m_nMarkerTypes = 0;
    // Axon trees written as dendrites.
    uint32_t m_nAxonKinds = 0;
};

// One walk over the model. The markers and spines of a place the files leave out count
// wherever they sit; a soma, tree or later child that is not written takes its own
// with it uncounted. Names and types count over the markers that are written.
PartLosses countPartLosses(const MorphologyData& model, const HeldParts& held);

// One export warning per kind that is lost, with its count and the format's name,
// except for the kinds the writer reports itself; and one per soma written whose
// surface or shape the files change, with the surface before and after.
void reportPartLosses(const MorphologyData& model, StringView formatName, const HeldParts& held);

} // namespace quillmere
