/*
 * Works out what a file format's writer will drop or change when it writes a model, and turns each
 * loss into an export warning. countPartLosses walks the global block, the somas and every branch
 * of the dendrite and axon trees, feeding each holder to a LossCounter that adds into one
 * PartLosses. It decides what is written from the HeldParts bit masks, the soma count rule and the
 * two-children rule. reportPartLosses takes those counts and warns about each kind the writer does
 * not report itself. For somas whose shape the format changes, it adds one warning per written
 * soma with the surfaces NEURON and NeuroM compute before and after.
 */
#include "registry/ExportLosses.h"

#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/text/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <list>
#include <set>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

// Kinds are bit flags, so this is true when any bit of kind is set in the held mask.
bool holds(const HeldParts& held, uint32_t kind)
{
    return (held.m_kinds & kind) != 0;
}

// Markers and spines of one soma, branch or the global block. Those of a place the
// files leave out are lost; those of a holder that is not written go with it; of the
// markers written, the names and types are lost where the files keep none.
class LossCounter {
public:
    // Both are kept by reference: they must outlive the counter, and every count is added straight
    // into the caller's losses.
    LossCounter(const HeldParts& held, PartLosses& losses) : m_held(held), m_losses(losses) {}

    // Markers of a place the format does not hold count as lost even if their holder is written.
    // Those of an unwritten holder in a held place are not counted here, because they go with the
    // holder's own loss. Spines are counted only by place, whether or not the holder is written.
    void addHolder(const BranchData& data, PartPlace place, bool written)
    {
        // place is one of the single-bit places OnGlobalBlock, OnSomas or OnBranches, tested
        // against the format's mask.
        if ((m_held.m_markerPlaces & place) == 0)
            m_losses.m_nMarkers += countMarkers(data.m_markers);
        else if (written)
            addWrittenMarkers(data.m_markers);
        if ((m_held.m_spinePlaces & place) == 0)
            m_losses.m_nSpines += uint32_t(data.m_spines.size());
    }

    // Lost names are counted once over all holders, so this must come after the last addHolder
    // call, or it records a smaller number.
    void finish() { m_losses.m_nMarkerNames = uint32_t(m_lostNames.size()); }

private:
    void addWrittenMarkers(const MarkerMap& markers)
    {
        for (const auto& entry : markers) {
            // A name with an empty list has no marker to write, so its name is not counted as
            // lost.
            if (entry.second.empty())
                continue;
            if (!holds(m_held, MarkerNamePart))
                m_lostNames.insert(entry.first);
            if (!holds(m_held, MarkerTypePart)) {
                for (const Marker& marker : entry.second)
                    m_losses.m_nMarkerTypes += marker.type != 0 ? 1 : 0;
            }
        }
    }

    const HeldParts& m_held;
    PartLosses& m_losses;
    std::set<String, StringLess> m_lostNames;
};

// "1 soma is not written" or "3 somas are not written".
String countText(uint32_t count, const char* singular, const char* plural)
{
    // For example, 1 gives "1 soma is not written" and 3 gives "3 somas are not written". It is
    // only called with a count above zero.
    return String(StringConcat3{unsignedToString(count), " ", count == 1 ? singular : plural});
}

// "no markers", or where a format holds some: "no markers on somas or on branches".
String noneText(const char* kind, uint8_t heldPlaces)
{
    String text(StringConcat2{"no ", kind});
    // The first place is joined with a space and each later one with " or ". With only OnSomas
    // held this gives "no markers outside somas and trees or on branches".
    const char* separator = " ";
    auto add = [&text, &separator](const char* place) {
        text.append(separator);
        text.append(place);
        separator = " or ";
    };
    // A format that holds the kind nowhere gets the bare "no markers", without a list of places.
    if (heldPlaces == OnNothing)
        return text;
    if ((heldPlaces & OnGlobalBlock) == 0)
        add("outside somas and trees");
    if ((heldPlaces & OnSomas) == 0)
        add("on somas");
    if ((heldPlaces & OnBranches) == 0)
        add("on branches");
    return text;
}

void warn(StringView formatName, StringView what, StringView lost)
{
    // Gives one sentence, such as "X holds one soma: 2 further somas are not written." The full
    // stop is added here.
    exportWarning(String(StringConcat5{formatName, " holds ", what, ": ", lost}) + ".");
}

// Whether each soma of the model is written.
std::vector<bool> writtenSomas(const MorphologyData& model, uint32_t heldSomas)
{
    std::vector<bool> written;
    written.reserve(model.m_somas.size());
    // With a plain count, the first heldSomas somas are written in model order. For example, a
    // count of 1 with three somas gives true, false, false.
    if (heldSomas != outlinesOrALonePointSoma) {
        for (size_t number = 0; number < model.m_somas.size(); ++number)
            written.push_back(number < heldSomas);
        return written;
    }
    // Under the outline rule, any soma of two or more samples means only such somas are written
    // and one-sample somas are dropped. Otherwise only a lone soma of exactly one sample is
    // written, so three one-sample somas give all false.
    bool anyOutline = false;
    for (const Soma& soma : model.m_somas)
        anyOutline = anyOutline || soma.m_samples.size() >= 2;
    const bool lonePoint = model.m_somas.size() == 1 && model.m_somas.front().m_samples.size() == 1;
    for (const Soma& soma : model.m_somas)
        written.push_back(anyOutline ? soma.m_samples.size() >= 2 : lonePoint);
    return written;
}

// "a sphere", "an outline of 40 samples", "a chain of 5 samples".
String somaShapeText(const Soma& soma)
{
    const uint32_t count = uint32_t(soma.m_samples.size());
    // The point test comes first, so a soma that also passes the outline test is described as a
    // sphere.
    if (isPointSoma(soma))
        return String("a sphere");
    if (isOutline(soma))
        return String(StringConcat3{"an outline of ", unsignedToString(count), " samples"});
    if (isThreePointLayout(soma.m_samples))
        return String("a sphere of three samples");
    return String(StringConcat3{"a chain of ", unsignedToString(count), " samples"});
}

// What the files hold of a soma, and what they make of one they do not hold.
struct HoldingTexts {
    const char* holds;
    const char* writtenAs;
};

HoldingTexts holdingTexts(SomaHolding holding)
{
    // AsItStands, and any value the switch does not list, falls through to the default pair after
    // it.
    switch (holding) {
    case SomaHolding::Outline:
        return {"somas as outlines", "a circle"};
    case SomaHolding::SamplesAsOutline:
        return {"somas as outlines", "an outline of its samples"};
    case SomaHolding::OutlinePositions:
        return {"somas as outlines without diameters", "an outline of its positions"};
    case SomaHolding::PointList:
        return {"somas as lists of points", "a sphere of three samples"};
    case SomaHolding::SamplesAsChain:
        return {"somas as chains of cylinders", "a chain of its samples"};
    case SomaHolding::FirstSample:
        return {"a soma as one point", "its first sample"};
    case SomaHolding::Centroid:
        return {"a soma as one point", "the centre of its samples"};
    case SomaHolding::Cable:
        return {"a soma as one cylinder", "one cylinder"};
    case SomaHolding::FirstSampleTwice:
        return {"a soma as two equal points", "its first sample twice"};
    case SomaHolding::Cylinders:
        return {"somas as chains of cylinders", "cylinders"};
    case SomaHolding::AsItStands:
        break;
    }
    return {"somas as they stand", "itself"};
}

String surfaceText(double surface)
{
    // The cut is at 10: 9.99 takes the second argument 2, and 10.0 takes 1.
    return doubleToString(surface, surface < 10.0 ? 2 : 1);
}

// Samples at one place: the programs that read lists of points and outlines give them
// no surface (cones of no length, an outline of no size), so the sphere written for
// them is a change they see.
void reportSphereOfSamplesAtOnePlace(StringView formatName, const Soma& soma, size_t number, SomaHolding holding)
{
    // The surface before is fixed at 0.00 in the text, because the readers give these samples
    // none. The surface after is the sphere of the largest sample diameter.
    const String surface = surfaceText(sphereSurface(soma.maxDiameter()));
    const HoldingTexts texts = holdingTexts(holding);
    String text(StringConcat5{formatName, " holds ", texts.holds, ": soma ", unsignedToString(uint32_t(number))});
    text.append(String(StringConcat3{", ", unsignedToString(uint32_t(soma.m_samples.size())),
                                     " samples at one place, which its readers take for a soma of no surface, is "
                                     "written as a sphere of their largest diameter: its surface goes from 0.00 to "}));
    text.append(surface);
    if (holding == SomaHolding::PointList)
        text.append("; NEURON wires trees to the sphere's centre, so the way from the soma's samples to the trees no "
                    "longer counts in their length");
    exportWarning(text + ".");
}

// An outline in a format of point lists: NEURON and NeuroM compute different surfaces
// from the outline, and the file can hold NEURON's; the warning gives each its figures.
void reportOutlineAsPointList(StringView formatName, const Soma& soma, size_t number)
{
    const Soma written = somaAsPointList(soma);
    const double after = pointListReadingSurface(written.m_samples);
    const double neuron = neuronOutlineSurface(soma.m_samples);
    const double neurom = neuromOutlineSurface(soma.m_samples);
    // More than three samples left after the conversion means the stack form was written, not the
    // three-sample sphere.
    const bool stack = written.m_samples.size() > 3;
    // Two surfaces are near when they differ by at most 5% of the larger: 100 and 104 are near (4
    // ≤ 5.2), 100 and 106 are not.
    const auto near = [](double a, double b) { return std::fabs(a - b) <= 0.05 * std::max(a, b); };
    String text(StringConcat5{formatName, " holds somas as lists of points: soma ", unsignedToString(uint32_t(number)),
                              ", ", somaShapeText(soma)});
    text.append(stack ? ", is written as the stack of 21 cylinders NEURON makes of it"
                      : ", is written as a sphere of three samples");
    // Both readers must be near the written surface for "the same surface". Otherwise each
    // reader's before figure is given separately.
    if (near(neuron, after) && near(neurom, after)) {
        text.append(String(StringConcat3{" of the same surface (", surfaceText(after), ")"}));
    } else {
        text.append(String(StringConcat4{"; its surface goes from ", surfaceText(neuron), " to ", surfaceText(after)}));
        text.append(String(StringConcat5{" in NEURON and from ", surfaceText(neurom), " to ", surfaceText(after),
                                         " in NeuroM"}));
    }
    // Samples the conversion drops are counted, for example 40 before and 21 written gives "19 of
    // its 40 samples are not written".
    if (written.m_samples.size() < soma.m_samples.size()) {
        const uint32_t lost = uint32_t(soma.m_samples.size() - written.m_samples.size());
        text.append(String(StringConcat5{"; ", unsignedToString(lost), " of its ",
                                         unsignedToString(uint32_t(soma.m_samples.size())), " samples"}));
        text.append(lost == 1 ? " is not written" : " are not written");
    }
    exportWarning(text + ".");
}

void reportSomaChange(StringView formatName, const Soma& soma, size_t number, const HeldParts& held)
{
    const SomaHolding holding = held.m_somaHolding;
    // A sphere narrower than the format's finest step is written as one of no size.
    const float finest = held.m_fOutlineStep > 0.0f ? held.m_fOutlineStep : 0.01f;
    // The two special cases come first and return, so each soma gets at most one warning.
    // Everything else goes through somaChange.
    if (holding == SomaHolding::PointList && isOutline(soma) && !isPointSoma(soma)) {
        reportOutlineAsPointList(formatName, soma, number);
        return;
    }
    // A sphere of samples at one place narrower than finest skips this case and is left to
    // somaChange, which writes it as one of no size.
    if ((holding == SomaHolding::PointList || holding == SomaHolding::Outline) && soma.m_samples.size() >= 2 &&
        isPointSoma(soma) && soma.maxDiameter() >= finest) {
        reportSphereOfSamplesAtOnePlace(formatName, soma, number, holding);
        return;
    }
    const SomaChange change = somaChange(soma, holding, held.m_fOutlineStep);
    // somaChange decides whether the change is worth a warning. An unreported change adds nothing.
    if (!isReported(change))
        return;
    const HoldingTexts texts = holdingTexts(holding);
    String text(StringConcat5{formatName, " holds ", texts.holds, ": soma ", unsignedToString(uint32_t(number))});
    text.append(", ");
    text.append(somaShapeText(soma));
    if (change.m_bNoSize) {
        // Steps of 0.1 and above take the tenth-of-a-micrometre wording, and smaller steps the
        // hundredth.
        text.append(held.m_fOutlineStep >= 0.1f ? ", has no size: it is written as an outline of three samples a "
                                                  "tenth of a micrometre apart at its place"
                                                : ", has no size: it is written as an outline of three samples a "
                                                  "hundredth of a micrometre apart at its place");
    } else {
        text.append(", is written as ");
        text.append(texts.writtenAs);
        if (surfaceMoved(change)) {
            text.append(String(StringConcat4{"; its surface goes from ", surfaceText(change.m_surfaceBefore), " to ",
                                             surfaceText(change.m_surfaceAfter)}));
        } else {
            text.append(String(StringConcat3{" of the same surface (", surfaceText(change.m_surfaceBefore), ")"}));
        }
        // An outline along a line has no width to NEURON or NeuroM; the circle written
        // for it has, each program's own.
        if (holding == SomaHolding::Outline && change.m_bReshaped && isOutline(soma)) {
            const Soma circle = somaAsOutline(soma, false, finest);
            text.append(String(StringConcat3{"; NEURON computes ", surfaceText(neuronOutlineSurface(circle.m_samples)),
                                             " from the circle, and neither it nor NeuroM any surface (0.00) from an "
                                             "outline along a line"}));
        }
        // The branching-soma note is left out for point lists, where NEURON's own reading is given
        // by reportOutlineAsPointList instead.
        if (holding != SomaHolding::PointList && somaBranchCount(soma) > 0)
            text.append(String(StringConcat3{"; NEURON computed ", surfaceText(neuronLinkedSurface(soma)),
                                             " from the branching soma of its SWC file"}));
        // Lost samples are named only for reshaped somas whose written sample count fell.
        if (change.m_bReshaped && change.m_nSamplesWritten < change.m_nSamplesBefore) {
            const uint32_t lost = change.m_nSamplesBefore - change.m_nSamplesWritten;
            text.append(String(StringConcat5{"; ", unsignedToString(lost), " of its ",
                                             unsignedToString(change.m_nSamplesBefore), " samples"}));
            text.append(lost == 1 ? " is not written" : " are not written");
        }
    }
    exportWarning(text + ".");
}

// NEURON reading an SWC file counts in some trees the way to them from the soma sample
// they hang from; from an outline it draws none.
void reportWaysFromSoma(const MorphologyData& model, StringView formatName)
{
    const std::vector<bool> ways = neuronWaysToTrees(model);
    // The number of trees given a way is the count of true entries, one per tree.
    const uint32_t count = uint32_t(std::count(ways.begin(), ways.end(), true));
    if (count == 0)
        return;
    const double way = neuronWaysLength(model);
    // Trees that start at the soma sample they hang from take ways of no length.
    if (!(way >= 0.05))
        return;
    // Sums every branch of both tree lists. The warning then says the total goes from that sum
    // plus the way length to the sum alone.
    double length = 0.0;
    for (const TreeList* trees : {&model.m_axons, &model.m_dendrites})
        for (const Tree& tree : *trees)
            forEachBranch(tree.m_pRoot, [&length](const Branch& branch) { length += branch.length(); });
    String text(StringConcat5{formatName, ": NEURON, reading the neuron's SWC file, counts the way from the soma to ",
                              unsignedToString(count), count == 1 ? " tree" : " trees",
                              " in the trees' length, and none from the soma written here: their total length in NEURON goes "
                              "from "});
    text.append(String(StringConcat4{surfaceText(length + way), " to ", surfaceText(length), "."}));
    exportWarning(text);
}

// NEURON reads every outline of a Neurolucida file as a soma of its own; from a file of
// one soma, only the first: the warning gives its soma surface before and after.
void reportFurtherOutlines(const MorphologyData& model, StringView formatName, const HeldParts& held,
                           const String& lost)
{
    // Uses the same 0.01 fallback as reportSomaChange, so a soma is judged at one place in the
    // same way in both.
    const float step = held.m_fOutlineStep > 0.0f ? held.m_fOutlineStep : 0.01f;
    double all = 0.0;
    double first = 0.0;
    for (const Soma& soma : model.m_somas) {
        // Each soma is converted to the outline it would be written as before NEURON's surface is
        // computed. The first soma is found by address, so its surface alone becomes the after
        // figure.
        const Soma written = somaAsOutline(soma, isAtOnePlaceWhenWritten(soma.m_samples, step), step);
        const double surface = neuronOutlineSurface(written.m_samples);
        all += surface;
        if (&soma == &model.m_somas.front())
            first = surface;
    }
    // The lost text comes first, for example "2 further somas are not written; NEURON's soma
    // surface goes from A to B".
    warn(formatName, "one soma",
         String(StringConcat5{lost, "; NEURON's soma surface goes from ", surfaceText(all), " to ", surfaceText(first)}));
}

} // namespace

PartLosses countPartLosses(const MorphologyData& model, const HeldParts& held)
{
    PartLosses losses;
    LossCounter counter(held, losses);
    // The global block is always passed as written, so only its place mask decides what of it is
    // lost.
    counter.addHolder(model.m_global, OnGlobalBlock, true);
    const std::vector<bool> somasWritten = writtenSomas(model, held.m_nSomas);
    size_t somaNumber = 0;
    for (const Soma& soma : model.m_somas) {
        // somasWritten has one entry per soma in model order, so the running index stays in step
        // with the loop.
        const bool written = somasWritten[somaNumber++];
        losses.m_nSomas += written ? 0 : 1;
        counter.addHolder(soma, OnSomas, written);
    }

    // A child past the second of a format that holds two goes unwritten with its subtree.
    auto addTrees = [&](const TreeList& trees, uint32_t kind, uint32_t& lostTrees) {
        // When the format holds no trees of this kind, every tree counts once as lost. Its
        // branches are still walked as unwritten, so lost spines of places the format does not
        // hold are counted.
        const bool written = holds(held, kind);
        if (!written)
            lostTrees += uint32_t(trees.size());
        // An explicit stack, not recursion, so a very deep chain of branches cannot exhaust the
        // call stack.
        std::vector<std::pair<const Branch*, bool>> pending;
        for (const Tree& tree : trees)
            if (tree.m_pRoot != nullptr)
                pending.push_back({tree.m_pRoot, written});
        while (!pending.empty()) {
            const auto [branch, branchWritten] = pending.back();
            pending.pop_back();
            counter.addHolder(*branch, OnBranches, branchWritten);
            uint32_t rank = 0;
            for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling) {
                // rank follows sibling order. The first two children of a written branch are
                // written unless the format holds later children. With four children and no
                // LaterChildPart, children three and four are cut.
                const bool childWritten = branchWritten && (rank++ < 2 || holds(held, LaterChildPart));
                // Only the cut child itself is counted: its descendants are pushed as unwritten
                // and add nothing more here.
                if (branchWritten && !childWritten)
                    ++losses.m_nLaterChildren;
                pending.push_back({child, childWritten});
            }
        }
    };
    addTrees(model.m_dendrites, DendritePart, losses.m_nDendrites);
    addTrees(model.m_axons, AxonPart, losses.m_nAxons);
    // When axons are written but their kind is not, every axon tree is written as a dendrite and
    // counts as one lost kind.
    if (holds(held, AxonPart) && !holds(held, AxonKindPart))
        losses.m_nAxonKinds = uint32_t(model.m_axons.size());
    // Called only after all holders are added, so the name count covers every written marker.
    counter.finish();
    return losses;
}

void reportPartLosses(const MorphologyData& model, StringView formatName, const HeldParts& held)
{
    const PartLosses losses = countPartLosses(model, held);
    auto report = [&](uint32_t kind, uint32_t count, StringView what, const char* singular, const char* plural) {
        // A kind the writer reports itself (a bit set in m_writerReports) is skipped, so no loss
        // is warned about twice.
        if (count > 0 && (held.m_writerReports & kind) == 0)
            warn(formatName, what, countText(count, singular, plural));
    };

    // The soma warning depends on the count rule: none held, the outline rule, one outline soma
    // with NEURON's surfaces, or one soma in any other holding.
    if (held.m_nSomas == 0)
        report(SomaPart, losses.m_nSomas, "no somas", "soma is not written", "somas are not written");
    else if (held.m_nSomas == outlinesOrALonePointSoma)
        report(SomaPart, losses.m_nSomas, "outline somas, or one soma of one point alone", "soma is not written",
               "somas are not written");
    else if (losses.m_nSomas > 0 && (held.m_writerReports & SomaPart) == 0 && held.m_somaHolding == SomaHolding::Outline)
        reportFurtherOutlines(model, formatName, held, countText(losses.m_nSomas, "further soma is not written",
                                                                 "further somas are not written"));
    else
        report(SomaPart, losses.m_nSomas, "one soma", "further soma is not written", "further somas are not written");
    // Shape changes are reported only when the writer does not report somas itself and the holding
    // changes them.
    if ((held.m_writerReports & SomaPart) == 0 && held.m_somaHolding != SomaHolding::AsItStands) {
        const std::vector<bool> somasWritten = writtenSomas(model, held.m_nSomas);
        // A soma written as the chain of its links is written as it stands.
        const bool firstAsItStands =
            held.m_fLinkedSegmentsResolution > 0.0 && somaAsLinkedSegments(model, held.m_fLinkedSegmentsResolution);
        size_t number = 0;
        for (const Soma& soma : model.m_somas) {
            // number is raised in the index expression before the test, so number == 1 picks the
            // first soma and reportSomaChange receives soma numbers counted from 1.
            if (somasWritten[number++] && !(number == 1 && firstAsItStands))
                reportSomaChange(formatName, soma, number, held);
        }
        // The ways warning needs the first soma to be written, under an outline holding or a
        // format whose readers NEURON draws no ways for.
        if ((held.m_somaHolding == SomaHolding::Outline || held.m_bNeuronDrawsNoWays) && !somasWritten.empty() &&
            somasWritten.front())
            reportWaysFromSoma(model, formatName);
    }
    // The remaining kinds are reported in a fixed order, each only when it has a nonzero count.
    report(DendritePart, losses.m_nDendrites, "no dendrites", "dendrite tree is not written",
           "dendrite trees are not written");
    report(AxonPart, losses.m_nAxons, "no axons", "axon tree is not written", "axon trees are not written");
    report(AxonKindPart, losses.m_nAxonKinds, "no kinds of tree", "axon tree is written as a dendrite",
           "axon trees are written as dendrites");
    report(LaterChildPart, losses.m_nLaterChildren, "two children per branch",
           "child past the second is not written (subtree included)",
           "children past the second are not written (subtrees included)");
    // The what text names the places the format leaves out, as built by noneText from the format's
    // place mask.
    report(MarkerPart, losses.m_nMarkers, noneText("markers", held.m_markerPlaces), "marker is not written",
           "markers are not written");
    report(SpinePart, losses.m_nSpines, noneText("spines", held.m_spinePlaces), "spine is not written",
           "spines are not written");
    report(MarkerNamePart, losses.m_nMarkerNames, "no marker names", "marker name is not written",
           "marker names are not written");
    report(MarkerTypePart, losses.m_nMarkerTypes, "no marker types", "marker's type is not written",
           "markers' types are not written");
}

} // namespace quillmere
