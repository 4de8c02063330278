/*
 * Tests how export losses are counted and reported. countPartLosses counts, kind by kind, what a
 * HeldParts row leaves out of a model, and reportPartLosses turns those counts into one warning
 * per kind. Exports through the format table add those warnings after the writer's own. Two
 * fixtures build models with every kind of part, and the tests compare counts and exact message
 * lists. The last test exports every built-in format, reads the text back, and checks what returns
 * against its capabilities row, which countsKept counts on its own.
 */
#include "registry/ExportLosses.h"

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatHandler.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <memory>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Every kind of part a format may leave out: two somas, the first with a marker and a
// spine; two global markers of different names, one with a type, and a global spine;
// a dendrite whose root forks into three, with a typed marker and a spine on the root
// and a marker on the third child; an axon.
MorphologyData everyKindOfPart()
{
    // Totals the later tests rely on: 2 somas, 1 dendrite, 1 axon, 5 markers (Cross, Star, Dot
    // twice, Circle) and 3 spines (first soma, global block, dendrite root).
    MorphologyData model;
    Soma& first = *model.appendSoma();
    first.m_samples = {point(0, 0, 0, 8)};
    // The trailing 5 is this marker's type; the global Dot below has type 0, which no loss case
    // counts as a type.
    first.m_markers[String("Cross")].push_back(Marker{1, 1, 0, 1, 5});
    first.m_spines.push_back(Spine{0, 4, 0, 1, 0, 0});
    model.appendSoma()->m_samples = {point(40, 0, 0, 6)};
    model.m_global.m_markers[String("Star")].push_back(Marker{20, 20, 0, 1, 7});
    model.m_global.m_markers[String("Dot")].push_back(Marker{-20, 20, 0, 1, 0});
    model.m_global.m_spines.push_back(Spine{25, 25, 0, 1, 1, 0});

    // The root starts at (0,4), where the first soma's spine sits, and its three children all
    // start at its end (0,10).
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 4, 0, 2), point(0, 10, 0, 2)}));
    root->m_markers[String("Dot")].push_back(Marker{0, 7, 0, 1, 2});
    root->m_spines.push_back(Spine{1, 7, 0, 0.5f, 0, 1});
    addChild(root, branchOf({point(0, 10, 0, 1), point(-4, 16, 0, 1)}));
    addChild(root, branchOf({point(0, 10, 0, 1), point(0, 17, 0, 1)}));
    // Only this child is the third, so only it, and its subtree, is the one child past the second
    // in the loss counts.
    Branch* third = addChild(root, branchOf({point(0, 10, 0, 1), point(4, 16, 0, 1)}));
    third->m_markers[String("Circle")].push_back(Marker{4, 15, 0, 1, 3});
    model.addAxon()->setRoot(branchOf({point(0, -4, 0, 1), point(0, -12, 0, 1)}));
    return model;
}

// Every kind except somas, markers and spines themselves, which the "everything" row grants
// through everySoma and the OnEverything places.
constexpr uint32_t treesAndDetails =
    DendritePart | AxonPart | AxonKindPart | LaterChildPart | MarkerNamePart | MarkerTypePart;

// Exports a model with one built-in writer and returns every message raised meanwhile, the
// writer's and the table's in the order they came.
std::vector<std::string> exportWarnings(int32_t format, const MorphologyData& model)
{
    // 64 KiB leaves room for each format's text of these small models, so the export is expected
    // to succeed.
    std::vector<char> buffer(1 << 16);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    // The sink is not passed anywhere; the warnings read back from it are those raised while it is
    // alive.
    CapturingSink sink;
    ExportOptions options;
    // A failed export is reported under the format's name, yet the warnings are still returned for
    // comparison.
    EXPECT_TRUE(exportBuiltInFormat(format, output, model, &options)) << getBuiltInFormatName(format).data();
    return sink.m_messages;
}

} // namespace

// Expected values list, in order: somas, dendrites, axons, later children, markers, spines, marker
// names, marker types and, only in the last row, axon kinds; unset ones are zero.
TEST(ExportLosses, EachRowCountsWhatItsFilesLeaveOut)
{
    // held gives the somas kept, the kinds kept, where markers and where spines go, and the kinds
    // the writer reports itself.
    struct Case {
        const char* name;
        HeldParts held;
        PartLosses expected;
    } cases[] = {
        {"everything", {everySoma, treesAndDetails, OnEverything, OnEverything, 0}, {}},
        // Markers and spines go uncounted with the trees and somas they sit on, but for
        // the places the files never hold.
        {"nothing", {0, 0, OnNothing, OnNothing, 0}, {2, 1, 1, 0, 5, 3, 0, 0}},
        {"a soma and dendrites", {1, DendritePart, OnNothing, OnNothing, 0}, {1, 0, 1, 1, 5, 3, 0, 0}},
        // The third child's marker goes with the child: one name and one type are lost.
        {"markers of branches by number", {everySoma, DendritePart | AxonPart | AxonKindPart, OnBranches, OnNothing, 0},
         {0, 0, 0, 1, 3, 3, 1, 1}},
        {"markers of somas and branches, by number",
         {everySoma, DendritePart | AxonPart | AxonKindPart | LaterChildPart, OnSomas | OnBranches, OnNothing, 0},
         {0, 0, 0, 0, 2, 3, 3, 3}},
        {"global markers without types, spines of the cell and branches",
         {1, DendritePart | AxonPart | AxonKindPart | LaterChildPart, OnGlobalBlock, OnGlobalBlock | OnBranches,
          0},
         {1, 0, 0, 0, 3, 1, 2, 1}},
        // Every tree written, the axon as a dendrite.
        {"no kinds of tree", {everySoma, DendritePart | AxonPart | LaterChildPart, OnNothing, OnNothing, 0},
         {0, 0, 0, 0, 5, 3, 0, 0, 1}},
    };
    // Example row "markers of branches by number": markers go only on branches, so the lost ones
    // are Cross, Star and global Dot (3). The third child's Circle leaves with the child. The root
    // Dot is kept without its name and type, giving 1 and 1.
    const MorphologyData model = everyKindOfPart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting alone raises no message; only reportPartLosses and the table's exports do.
        const PartLosses losses = countPartLosses(model, c.held);
        EXPECT_EQ(losses.m_nSomas, c.expected.m_nSomas);
        EXPECT_EQ(losses.m_nDendrites, c.expected.m_nDendrites);
        EXPECT_EQ(losses.m_nAxons, c.expected.m_nAxons);
        EXPECT_EQ(losses.m_nLaterChildren, c.expected.m_nLaterChildren);
        EXPECT_EQ(losses.m_nMarkers, c.expected.m_nMarkers);
        EXPECT_EQ(losses.m_nSpines, c.expected.m_nSpines);
        EXPECT_EQ(losses.m_nMarkerNames, c.expected.m_nMarkerNames);
        EXPECT_EQ(losses.m_nMarkerTypes, c.expected.m_nMarkerTypes);
        EXPECT_EQ(losses.m_nAxonKinds, c.expected.m_nAxonKinds);
    }
}

// The first block holds only the global block's markers: Cross, root Dot and Circle are lost (3).
// Of the kept Star (type 7) and Dot (type 0), two names are lost but only one type, because type 0
// counts as none.
TEST(ExportLosses, OneWarningPerKindWithItsCount)
{
    const MorphologyData model = everyKindOfPart();
    {
        CapturingSink sink;
        // No spine place is held, so all 3 spines count, even those on the written dendrite.
        reportPartLosses(model, "Test", {0, DendritePart, OnGlobalBlock, OnNothing, 0});
        EXPECT_EQ(sink.m_messages,
                  (std::vector<std::string>{
                      "Export warning: Test holds no somas: 2 somas are not written.",
                      "Export warning: Test holds no axons: 1 axon tree is not written.",
                      "Export warning: Test holds two children per branch: 1 child past the second is not written "
                      "(subtree included).",
                      "Export warning: Test holds no markers on somas or on branches: 3 markers are not written.",
                      "Export warning: Test holds no spines: 3 spines are not written.",
                      "Export warning: Test holds no marker names: 2 marker names are not written.",
                      "Export warning: Test holds no marker types: 1 marker's type is not written.",
                  }));
    }
    {
        CapturingSink sink;
        // One soma and no dendrite: the dendrite's root spine still counts as lost, since branches
        // are not a spine place here. The root's markers leave with the tree, because branches are
        // a marker place. Spines lost are 2 (first soma's, root's); the kept Cross leaves 1 name
        // and 1 type.
        reportPartLosses(model, "Test", {1, AxonPart | AxonKindPart, OnSomas | OnBranches, OnGlobalBlock, 0});
        EXPECT_EQ(sink.m_messages,
                  (std::vector<std::string>{
                      "Export warning: Test holds one soma: 1 further soma is not written.",
                      "Export warning: Test holds no dendrites: 1 dendrite tree is not written.",
                      "Export warning: Test holds no markers outside somas and trees: 2 markers are not written.",
                      "Export warning: Test holds no spines on somas or on branches: 2 spines are not written.",
                      "Export warning: Test holds no marker names: 1 marker name is not written.",
                      "Export warning: Test holds no marker types: 1 marker's type is not written.",
                  }));
    }
    // What the writer reports itself is left to it.
    CapturingSink sink;
    // The last field marks every kind as reported by the writer, so none of them is warned about
    // again, whatever is lost.
    reportPartLosses(model, "Test",
                     {0, 0, OnNothing, OnNothing,
                      SomaPart | DendritePart | AxonPart | LaterChildPart | MarkerPart | SpinePart | MarkerNamePart |
                          MarkerTypePart});
    // On failure the first stray message is printed; if the list is empty the check already passed
    // and front() is not reached.
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
}

// The table's export entry says, after the writer's own words, what the files leave
// out; a kind a writer reports itself is not said again.
TEST(ExportLosses, EveryExportSaysWhatItsFormatLeftOut)
{
    // Each list is exact and ordered: the writer's own messages first, then the table's loss lines
    // for kinds the writer does not report itself.
    const MorphologyData model = everyKindOfPart();
    struct Case {
        int32_t format;
        std::vector<std::string> expected;
    } cases[] = {
        {FormatOxford,
         {"Export warning: Oxford holds one soma: 1 further soma is not written.",
          "Export warning: Oxford holds no axons: 1 axon tree is not written.",
          "Export warning: Oxford holds two children per branch: 1 child past the second is not written "
          "(subtree included).",
          "Export warning: Oxford holds no markers: 5 markers are not written.",
          "Export warning: Oxford holds no spines: 3 spines are not written."}},
        {FormatGlasgow,
         {"Export warning: Glasgow holds no markers outside somas and trees: 2 markers are not written.",
          "Export warning: Glasgow holds no spines: 3 spines are not written.",
          "Export warning: Glasgow holds no marker names: 3 marker names are not written.",
          "Export warning: Glasgow holds no marker types: 3 markers' types are not written."}},
        {FormatNeurolucidaASCClassic,
         {"Export warning: Only the first two children of a branch were written: the format holds no more",
          "Export warning: Didn't write the soma markers", "Export warning: Didn't write the global markers",
          "Export warning: Didn't write the spines: the format has no place for them",
          "Export warning: NeurolucidaASCClassic holds no marker names: 1 marker name is not written.",
          "Export warning: NeurolucidaASCClassic holds no marker types: 1 marker's type is not written."}},
        {FormatSWC,
         {"Export warning: SWC holds one soma: 1 further soma is not written.",
          "Export warning: SWC holds no markers: 5 markers are not written.",
          "Export warning: SWC holds no spines: 3 spines are not written."}},
        {FormatEutectics,
         {"Export warning: Eutectics holds one soma: 1 further soma is not written; NEURON's soma surface goes from "
          "303.7 to 194.4.",
          "Export warning: Eutectics holds two children per branch: 1 child past the second is not written "
          "(subtree included).",
          "Export warning: Eutectics holds no markers: 5 markers are not written.",
          "Export warning: Eutectics holds no spines: 3 spines are not written."}},
        {FormatNeurolucidaDAT,
         {"Export warning: Didn't write the soma and global spines: the format has no place for them"}},
        {FormatAmiraMesh,
         {"Export warning: AmiraMesh holds no somas: 2 somas are not written.",
          "Export warning: AmiraMesh holds no kinds of tree: 1 axon tree is written as a dendrite.",
          "Export warning: AmiraMesh holds no markers: 5 markers are not written.",
          "Export warning: AmiraMesh holds no spines: 3 spines are not written."}},
        {FormatNeuroML,
         {"Export warning: NeuroML keeps one list of free points: the markers of 2 names are all written under "
          "the first name.",
          "Export warning: NeuroML holds outline somas, or one soma of one point alone: 2 somas are not written.",
          "Export warning: NeuroML holds no markers on somas or on branches: 3 markers are not written.",
          "Export warning: NeuroML holds no spines on somas: 1 spine is not written.",
          "Export warning: NeuroML holds no marker types: 1 marker's type is not written."}},
        {FormatNeuroZoom,
         {"Export warning: NeuroZoom holds somas as outlines without diameters: soma 1, a sphere, is written as an "
          "outline of its positions; its surface goes from 201.1 to 0.00.",
          "Export warning: NeuroZoom holds somas as outlines without diameters: soma 2, a sphere, is written as an "
          "outline of its positions; its surface goes from 113.1 to 0.00.",
          "Export warning: NeuroZoom holds no markers on somas or on branches: 3 markers are not written.",
          "Export warning: NeuroZoom holds no spines on somas or on branches: 2 spines are not written.",
          "Export warning: NeuroZoom holds no marker types: 1 marker's type is not written."}},
        {FormatPSICS,
         {"Export warning: PSICS joins every point to its parent by a cable: from this file it builds 43.4 of length "
          "and 290.7 of membrane, where the neuron has 35.4 and 331.2.",
          "Export warning: PSICS holds one soma: 1 further soma is not written.",
          "Export warning: PSICS holds no markers: 5 markers are not written.",
          "Export warning: PSICS holds no spines: 3 spines are not written."}},
    };
    // SCOPED_TRACE names the format, so a mismatch says which writer's messages differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(getBuiltInFormatName(c.format).data());
        EXPECT_EQ(exportWarnings(c.format, model), c.expected);
    }

    // A file that was not written says nothing of what it left out.
    char small[16];
    // Sixteen bytes is too small for an Oxford file, so the write fails before any loss line would
    // be added.
    OutputMem output(small, int32_t(sizeof small));
    CapturingSink sink;
    ExportOptions options;
    // The failed export must also leave the sink without any "holds" line, the word every table
    // warning uses.
    EXPECT_FALSE(exportBuiltInFormat(FormatOxford, output, model, &options));
    // front() only runs when the check fails, and that means there is at least one message.
    EXPECT_FALSE(sink.mentions("holds")) << sink.m_messages.front();
}

// Soma spines count apart from the others in the model, yet a writer that says it
// writes no spines says so of them too.
TEST(ExportLosses, WritersThatHoldNoSpinesSaySoOfSomaSpines)
{
    // The only spine sits on the soma, and the model has no markers at all.
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_samples = {point(0, 0, 0, 8)};
    soma.m_spines.push_back(Spine{0, 4, 0, 1, 0, 0});
    model.addDendrite()->setRoot(branchOf({point(0, 4, 0, 2), point(0, 10, 0, 2)}));
    const struct {
        int32_t format;
        const char* warning;
    } cases[] = {
        {FormatAmiraMesh, "Export warning: AmiraMesh holds no spines: 1 spine is not written."},
        {FormatPSICS, "Export warning: PSICS holds no spines: 1 spine is not written."},
        {FormatNeuroZoom, "Export warning: NeuroZoom holds no spines on somas or on branches: 1 spine is not written."},
        {FormatNeuroML, "Export warning: NeuroML holds no spines on somas: 1 spine is not written."},
    };
    // Each of these writers must name the soma spine exactly once, whether the table or the writer
    // says it.
    for (const auto& c : cases) {
        const std::vector<std::string> warnings = exportWarnings(c.format, model);
        // Counting rather than searching also catches a warning given twice.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), std::string(c.warning)), 1)
            << getBuiltInFormatName(c.format).data();
        // Only the kind the model has is named.
        for (const std::string& warning : warnings)
            EXPECT_EQ(warning.find("marker"), std::string::npos) << warning;
    }
}

// Exporting through the registry's handler for a built-in format goes through the same table, so
// its loss lines come too.
TEST(ExportLosses, RegistryHandlersExportThroughTheTable)
{
    // The handler is owned by the unique_ptr and released when the test ends.
    std::unique_ptr<HardCodedMorphologyHandler> oxford(
        HardCodedMorphologyHandler::createForBuiltInFormat(FormatOxford));
    MorphologyData model = everyKindOfPart();
    std::vector<char> buffer(1 << 16);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    CapturingSink sink;
    // The Oxford writer gets enough room here, so success is required before its warning is
    // checked.
    EXPECT_TRUE(oxford->exportMorphology(output, model));
    EXPECT_TRUE(sink.has("Export warning: Oxford holds no markers: 5 markers are not written."));
}

namespace {

// Every kind of part at once: an outline soma with a marker and a spine, a point soma,
// a second outline; markers of two names and a spine in the
// global block; a basal dendrite forking into three, with markers and a spine on its
// root; an apical dendrite and an axon that fork in two, the axon with a marker. Every
// marker has a type the Neurolucida files know (type 0, none, comes back as their
// default).
MorphologyData everyKindOfPartAtOnce()
{
    // Totals for the read-back test: 3 somas, 3 trees, 3+1+2+1+2 = 9 branches, 5 markers (types 5,
    // 7, 8, 2, 3, 4) and 3 spines.
    MorphologyData model;
    Soma& first = *model.appendSoma();
    // Four corners make this an outline: countsKept treats any soma of two or more samples as one.
    first.m_nType = SomaClosedContour;
    first.m_samples = {point(-3, -3, 0, 0), point(3, -3, 0, 0), point(3, 3, 0, 0), point(-3, 3, 0, 0)};
    first.m_markers[String("Cross")].push_back(Marker{1, 1, 0, 0.5f, 5});
    first.m_spines.push_back(Spine{0, 2.5f, 0, 0.5f, 0, 1});
    model.appendSoma()->m_samples = {point(60, 0, 0, 6)};
    Soma& third = *model.appendSoma();
    third.m_nType = SomaClosedContour;
    // The third soma is an outline of three samples, so formats that keep only outlines write it
    // and drop the point soma in between.
    third.m_samples = {point(-40, 40, 0, 0), point(-36, 40, 0, 0), point(-36, 44, 0, 0)};
    model.m_global.m_markers[String("Star")].push_back(Marker{20, 20, 1, 1, 7});
    model.m_global.m_markers[String("Dot")].push_back(Marker{-20, 20, 1, 1, 8});
    model.m_global.m_spines.push_back(Spine{25, 25, 0, 0.5f, 1, 0});

    // Three samples on the trunk, and on some children, so writers that work point by point have
    // inner points to handle.
    BranchData trunk = branchOf({point(0, 3, 0, 2), point(0.5f, 6.25f, 1, 1.5f), point(1, 10, 2, 1.5f)});
    trunk.m_markers[String("Dot")].push_back(Marker{0.5f, 7, 1, 0.5f, 2});
    trunk.m_spines.push_back(Spine{1.5f, 8, 1, 0.25f, 1, 1});
    Branch* root = model.addDendrite()->setRoot(trunk);
    addChild(root, branchOf({point(1, 10, 2, 1), point(-3, 14, 2.5f, 1), point(-5, 19, 3, 0.75f)}));
    addChild(root, branchOf({point(1, 10, 2, 1), point(1.5f, 16, 2, 1)}));
    Branch* last = addChild(root, branchOf({point(1, 10, 2, 1), point(6, 13, 1.5f, 1), point(9, 15, 1, 0.5f)}));
    last->m_markers[String("Circle")].push_back(Marker{7, 14, 1, 0.5f, 3});

    // The apical dendrite forks into two only, so it has no later child to lose.
    Tree& apical = *model.addDendrite();
    apical.m_nType = TreeApical;
    Branch* apicalRoot = apical.setRoot(branchOf({point(0, -3, 0, 3), point(0, -9, 0, 2.5f)}));
    addChild(apicalRoot, branchOf({point(0, -9, 0, 2), point(-4, -14, 1, 1.5f)}));
    addChild(apicalRoot, branchOf({point(0, -9, 0, 2), point(3, -15, -1, 1.5f), point(4, -20, -2, 1)}));

    // The axon's trunk carries the model's one marker on an axon, typed 4.
    BranchData axonTrunk = branchOf({point(3, 0, 0, 1), point(8, 0.5f, 0, 0.75f)});
    axonTrunk.m_markers[String("Star")].push_back(Marker{5, 0.25f, 0, 0.5f, 4});
    Branch* axonRoot = model.addAxon()->setRoot(axonTrunk);
    addChild(axonRoot, branchOf({point(8, 0.5f, 0, 0.5f), point(12, 3, 0, 0.5f)}));
    addChild(axonRoot, branchOf({point(8, 0.5f, 0, 0.5f), point(13, -2, 0.5f, 0.5f)}));
    return model;
}

// What a model holds of the parts a row speaks of.
struct HeldCounts {
    // Each count covers somas, dendrites and axons, whether in the model or the file read back.
    size_t somas = 0;
    size_t dendrites = 0;
    size_t axons = 0;
    // Every branch of every dendrite and axon, the roots included.
    size_t branches = 0;
    size_t markers = 0;
    size_t spines = 0;
    std::multiset<std::string> markerNames; // one per marker
    // One entry per marker too; a type 0 is kept like any other, so a format that gives back a
    // default for 0 changes the multiset.
    std::multiset<int32_t> markerTypes;
};

// Builds the one-line summary the read-back test shows when a count differs.
std::string describe(const HeldCounts& counts)
{
    std::string names;
    // Names are listed once each through a set, while types are listed once per marker, so repeats
    // show.
    for (const std::string& name : std::set<std::string>(counts.markerNames.begin(), counts.markerNames.end()))
        names += " " + name;
    std::string types;
    for (int32_t type : counts.markerTypes)
        types += " " + std::to_string(type);
    return std::to_string(counts.somas) + " somas, " + std::to_string(counts.dendrites) + " dendrites, " +
           std::to_string(counts.axons) + " axons, " + std::to_string(counts.branches) + " branches, " +
           std::to_string(counts.markers) + " markers (names" + names + "; types" + types + "), " +
           std::to_string(counts.spines) + " spines";
}

// Adds a holder's spines and markers only where the flags say the files keep them; each marker
// adds its name and type to the multisets.
void addParts(HeldCounts& counts, const BranchData& holder, bool markersKept, bool spinesKept)
{
    if (spinesKept)
        counts.spines += holder.m_spines.size();
    if (!markersKept)
        return;
    for (const auto& entry : holder.m_markers) {
        for (const Marker& marker : entry.second) {
            ++counts.markers;
            counts.markerNames.insert(std::string(entry.first.c_str()));
            counts.markerTypes.insert(marker.type);
        }
    }
}

// What came back of a file: everything the model holds.
HeldCounts countsOf(const MorphologyData& model)
{
    // Counts everything the model has, with no row in mind: used both for what came back and for
    // what was sent.
    HeldCounts counts;
    counts.somas = model.m_somas.size();
    counts.dendrites = model.m_dendrites.size();
    counts.axons = model.m_axons.size();
    addParts(counts, model.m_global, true, true);
    for (const Soma& soma : model.m_somas)
        addParts(counts, soma, true, true);
    // Dendrites and axons are walked alike; only their tree counts tell them apart.
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            // forEachBranch reaches every branch below the root, so each branch adds one and its
            // own parts.
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&counts](const Branch& branch) {
                ++counts.branches;
                addParts(counts, branch, true, true);
            });
        }
    }
    return counts;
}

// What a row says its files keep of the model, counted apart from the loss check.
HeldCounts countsKept(const MorphologyData& model, const HeldParts& held)
{
    // Counts independently of countPartLosses, by walking the model the way the row says its files
    // are written.
    HeldCounts counts;
    // keeps tests the kinds mask only; marker and spine places are tested on their own flags
    // below.
    const auto keeps = [&held](uint32_t kind) { return (held.m_kinds & kind) != 0; };
    addParts(counts, model.m_global, (held.m_markerPlaces & OnGlobalBlock) != 0,
             (held.m_spinePlaces & OnGlobalBlock) != 0);
    // Any soma of two or more samples makes an outline, which matters only to the
    // outlinesOrALonePointSoma row.
    bool anyOutline = false;
    for (const Soma& soma : model.m_somas)
        anyOutline = anyOutline || soma.m_samples.size() >= 2;
    // The soma index in model order, compared against the row's soma count when that is a plain
    // number.
    uint32_t number = 0;
    for (const Soma& soma : model.m_somas) {
        // For outlinesOrALonePointSoma: with any outline only outlines are written, else a single
        // point soma alone. In the second fixture somas 1 and 3 are written and soma 2 is not.
        // Otherwise the first m_nSomas somas are written.
        const bool written = held.m_nSomas == outlinesOrALonePointSoma
                                 ? (anyOutline ? soma.m_samples.size() >= 2 : model.m_somas.size() == 1)
                                 : number < held.m_nSomas;
        ++number;
        counts.somas += written ? 1 : 0;
        addParts(counts, soma, written && (held.m_markerPlaces & OnSomas) != 0,
                 written && (held.m_spinePlaces & OnSomas) != 0);
    }
    // Walks each tree depth-first with its own stack, counting every branch it reaches and that
    // branch's kept parts.
    const auto addTrees = [&](const TreeList& trees) {
        for (const Tree& tree : trees) {
            // Each tree is expected to have a root here; a null m_pRoot would be dereferenced
            // below.
            std::vector<const Branch*> pending{tree.m_pRoot};
            while (!pending.empty()) {
                const Branch* branch = pending.back();
                pending.pop_back();
                ++counts.branches;
                addParts(counts, *branch, (held.m_markerPlaces & OnBranches) != 0,
                         (held.m_spinePlaces & OnBranches) != 0);
                // The first two children are always kept. A later one is kept only with
                // LaterChildPart; otherwise it is never pushed, so its whole subtree goes
                // uncounted.
                uint32_t rank = 0;
                for (const Branch* child = branch->m_pFirstChild; child != nullptr; child = child->m_pNextSibling)
                    if (rank++ < 2 || keeps(LaterChildPart))
                        pending.push_back(child);
            }
        }
    };
    // Without DendritePart no dendrite, branch or marker of one is counted, whatever the places
    // say.
    if (keeps(DendritePart)) {
        counts.dendrites += model.m_dendrites.size();
        addTrees(model.m_dendrites);
    }
    // Without AxonKindPart the axons still come back, but counted as dendrites, since the file
    // cannot tell the kinds apart.
    if (keeps(AxonPart)) {
        (keeps(AxonKindPart) ? counts.axons : counts.dendrites) += model.m_axons.size();
        addTrees(model.m_axons);
    }
    return counts;
}

} // namespace

// Each row of the table says exactly what its writer's files carry back: what it says
// is kept comes back, what it says is lost does not (and is reported). Names and types
// count as kept when every marker comes back with its own.
TEST(ExportLosses, EveryRowSaysWhatItsWriterWritesAndReadsBack)
{
    // What a reader makes that no file holds.
    struct Addition {
        // Extra parts a reader builds on its own, added to what the row expects before comparing.
        int32_t format;
        size_t somas;
        size_t branches;
        const char* reason;
    };
    // These are the formats whose readers make parts no file holds; every other format must match
    // countsKept exactly.
    const Addition additions[] = {
        {FormatArborVitae, 1, 0, "the reader makes a soma of the first tree's first point"},
        {FormatGulyasTree, 1, 0, "the reader makes a soma of the first tree's first point"},
        {FormatDouglas1D, 0, 1, "a branching of three opens a branch of length 0"},
    };
    // One model for all formats; only export and import turn it into what each file can carry.
    const MorphologyData model = everyKindOfPartAtOnce();
    // Formats without a built-in export are skipped; each exporting format is checked in index
    // order.
    for (int32_t format = 0; format < builtInFormatCount; ++format) {
        if (!hasBuiltInExport(format))
            continue;
        SCOPED_TRACE(getBuiltInFormatName(format).data());
        // The row under test is the format's own held parts from formatCapabilities, the same one
        // the export warnings come from.
        const HeldParts& held = formatCapabilities[format].m_held;
        CapturingSink exportSink;
        bool written = false;
        // exportSink is alive during the export, so it gathers the writer's and the table's
        // warnings for the check at the end.
        const std::string text = exportThroughTable(format, model, ExportOptions(), &written);
        ASSERT_TRUE(written);
        MorphologyData back;
        {
            CapturingSink importSink;
            // The import sink is scoped so that reader messages do not mix with the export's.
            ASSERT_TRUE(importFromText(getBuiltInImportFunction(format), text, back));
        }
        // Example for a row that keeps one soma and no later children: expected somas 1. The
        // root's first two children count, but the third and its subtree do not, so 8 branches
        // rather than 9.
        HeldCounts expected = countsKept(model, held);
        for (const Addition& addition : additions) {
            if (addition.format == format) {
                expected.somas += addition.somas;
                expected.branches += addition.branches;
            }
        }
        // What the file gave back, counted with no row, so any extra or missing part shows as a
        // difference.
        const HeldCounts came = countsOf(back);
        std::string said;
        for (const std::string& message : exportSink.m_messages)
            said += "\n  " + message;
        SCOPED_TRACE("expected " + describe(expected) + "\ncame back " + describe(came) + "\nsaid:" + said);
        EXPECT_EQ(came.somas, expected.somas);
        EXPECT_EQ(came.dendrites, expected.dendrites);
        EXPECT_EQ(came.axons, expected.axons);
        EXPECT_EQ(came.branches, expected.branches);
        EXPECT_EQ(came.markers, expected.markers);
        EXPECT_EQ(came.spines, expected.spines);
        // Names and types are kept only when every marker comes back with its own; a single
        // renamed or retyped marker makes them lost.
        const bool namesKept = came.markerNames == expected.markerNames;
        const bool typesKept = came.markerTypes == expected.markerTypes;
        // With no markers expected back there is nothing to judge names or types by, so the row is
        // not checked on them.
        if (expected.markers > 0) {
            EXPECT_EQ(namesKept, (held.m_kinds & MarkerNamePart) != 0);
            EXPECT_EQ(typesKept, (held.m_kinds & MarkerTypePart) != 0);
        }
        // Whatever does not come back was reported.
        const HeldCounts sent = countsOf(model);
        // Only shortfalls are checked against the sent model. Extra parts a reader makes do not
        // need a warning, and marker names and types do not enter this check.
        if (came.somas < sent.somas || came.markers < sent.markers || came.spines < sent.spines ||
            came.branches < sent.branches || came.axons < sent.axons) {
            // The check only asks that something was said; which warnings appear is tested against
            // exact lists above.
            EXPECT_FALSE(exportSink.m_messages.empty());
        }
    }
}
