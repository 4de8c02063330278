#include "registry/ExportLosses.h"

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatHandler.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    MorphologyData model;
    Soma& first = *model.appendSoma();
    first.m_samples = {point(0, 0, 0, 8)};
    first.m_markers[String("Cross")].push_back(Marker{1, 1, 0, 1, 5});
    first.m_spines.push_back(Spine{0, 4, 0, 1, 0, 0});
    model.appendSoma()->m_samples = {point(40, 0, 0, 6)};
    model.m_global.m_markers[String("Star")].push_back(Marker{20, 20, 0, 1, 7});
    model.m_global.m_markers[String("Dot")].push_back(Marker{-20, 20, 0, 1, 0});
    model.m_global.m_spines.push_back(Spine{25, 25, 0, 1, 1, 0});

    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 4, 0, 2), point(0, 10, 0, 2)}));
    root->m_markers[String("Dot")].push_back(Marker{0, 7, 0, 1, 2});
    root->m_spines.push_back(Spine{1, 7, 0, 0.5f, 0, 1});
    addChild(root, branchOf({point(0, 10, 0, 1), point(-4, 16, 0, 1)}));
    addChild(root, branchOf({point(0, 10, 0, 1), point(0, 17, 0, 1)}));
    Branch* third = addChild(root, branchOf({point(0, 10, 0, 1), point(4, 16, 0, 1)}));
    third->m_markers[String("Circle")].push_back(Marker{4, 15, 0, 1, 3});
    model.addAxon()->setRoot(branchOf({point(0, -4, 0, 1), point(0, -12, 0, 1)}));
    return model;
}

constexpr uint32_t treesAndDetails = DendritePart | AxonPart | LaterChildPart | MarkerNamePart | MarkerTypePart;

std::vector<std::string> exportWarnings(int32_t format, const MorphologyData& model)
{
    std::vector<char> buffer(1 << 16);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    CapturingSink sink;
    ExportOptions options;
    EXPECT_TRUE(exportBuiltInFormat(format, output, model, &options)) << getBuiltInFormatName(format).data();
    return sink.m_messages;
}

} // namespace

TEST(ExportLosses, EachRowCountsWhatItsFilesLeaveOut)
{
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
        {"markers of branches by number", {everySoma, DendritePart | AxonPart, OnBranches, OnNothing, 0},
         {0, 0, 0, 1, 3, 3, 1, 1}},
        {"markers of somas and branches, by number",
         {everySoma, DendritePart | AxonPart | LaterChildPart, OnSomas | OnBranches, OnNothing, 0},
         {0, 0, 0, 0, 2, 3, 3, 3}},
        {"global markers without types, spines of the cell and branches",
         {1, DendritePart | AxonPart | LaterChildPart, OnGlobalBlock, OnGlobalBlock | OnBranches, 0},
         {1, 0, 0, 0, 3, 1, 2, 1}},
    };
    const MorphologyData model = everyKindOfPart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PartLosses losses = countPartLosses(model, c.held);
        EXPECT_EQ(losses.m_nSomas, c.expected.m_nSomas);
        EXPECT_EQ(losses.m_nDendrites, c.expected.m_nDendrites);
        EXPECT_EQ(losses.m_nAxons, c.expected.m_nAxons);
        EXPECT_EQ(losses.m_nLaterChildren, c.expected.m_nLaterChildren);
        EXPECT_EQ(losses.m_nMarkers, c.expected.m_nMarkers);
        EXPECT_EQ(losses.m_nSpines, c.expected.m_nSpines);
        EXPECT_EQ(losses.m_nMarkerNames, c.expected.m_nMarkerNames);
        EXPECT_EQ(losses.m_nMarkerTypes, c.expected.m_nMarkerTypes);
    }
}

TEST(ExportLosses, OneWarningPerKindWithItsCount)
{
    const MorphologyData model = everyKindOfPart();
    {
        CapturingSink sink;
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
        reportPartLosses(model, "Test", {1, AxonPart, OnSomas | OnBranches, OnGlobalBlock, 0});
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
    reportPartLosses(model, "Test",
                     {0, 0, OnNothing, OnNothing,
                      SomaPart | DendritePart | AxonPart | LaterChildPart | MarkerPart | SpinePart | MarkerNamePart |
                          MarkerTypePart});
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
}

// The table's export entry says, after the writer's own words, what the files leave
// out; a kind a writer reports itself is not said again.
TEST(ExportLosses, EveryExportSaysWhatItsFormatLeftOut)
{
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
         {"Export warning: SWC holds one soma: only the first soma is written.",
          "Export warning: SWC holds no markers: markers are not written.",
          "Export warning: SWC holds no spines: spines are not written."}},
        {FormatNeurolucidaDAT,
         {"Export warning: Didn't write the soma and global spines: the format has no place for them"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(getBuiltInFormatName(c.format).data());
        EXPECT_EQ(exportWarnings(c.format, model), c.expected);
    }

    // A file that was not written says nothing of what it left out.
    char small[16];
    OutputMem output(small, int32_t(sizeof small));
    CapturingSink sink;
    ExportOptions options;
    EXPECT_FALSE(exportBuiltInFormat(FormatOxford, output, model, &options));
    EXPECT_FALSE(sink.mentions("holds")) << sink.m_messages.front();
}

// Soma spines count apart from the others in the model, yet a writer that says it
// writes no spines says so of them too.
TEST(ExportLosses, WritersThatHoldNoSpinesSaySoOfSomaSpines)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_samples = {point(0, 0, 0, 8)};
    soma.m_spines.push_back(Spine{0, 4, 0, 1, 0, 0});
    model.addDendrite()->setRoot(branchOf({point(0, 4, 0, 2), point(0, 10, 0, 2)}));
    const struct {
        int32_t format;
        const char* warning;
    } cases[] = {
        {FormatAmiraMesh, "Export warning: AmiraMesh holds no spines: spines are not written."},
        {FormatPSICS, "Export warning: PSICS holds no markers or spines: they are not written."},
        {FormatNeuroZoom, "Export warning: NeuroZoom: markers and spines on somas and branches are not written."},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> warnings = exportWarnings(c.format, model);
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), std::string(c.warning)), 1)
            << getBuiltInFormatName(c.format).data();
    }
}

TEST(ExportLosses, RegistryHandlersExportThroughTheTable)
{
    std::unique_ptr<HardCodedMorphologyHandler> oxford(
        HardCodedMorphologyHandler::createForBuiltInFormat(FormatOxford));
    MorphologyData model = everyKindOfPart();
    std::vector<char> buffer(1 << 16);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    CapturingSink sink;
    EXPECT_TRUE(oxford->exportMorphology(output, model));
    EXPECT_TRUE(sink.has("Export warning: Oxford holds no markers: 5 markers are not written."));
}
