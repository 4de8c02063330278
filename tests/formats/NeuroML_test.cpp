/*
 * Tests the NeuroML reader, writer and content check on small MorphML documents built in memory,
 * plus a few fixture files. The helpers build a cell document from segment, cable and point
 * strings and import it through importNeuroML. Trees are then compared by the x or y values of
 * their samples. Writer tests export a small model, look for exact fragments or for the order of
 * elements, and often import the result again. Messages are read from a CapturingSink declared
 * before the call under test. Version loops run over indices 0 to 14; the writer refuses 15.
 */
#include "formats/NeuroML.h"

#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// A MorphML document around the children of one cell.
std::string cellDocument(const std::string& cellChildren, const std::string& rootAttributes = "")
{
    // The meta prefix is declared on the root because cableXml writes meta:group elements.
    // rootAttributes is pasted right after that declaration, so it must begin with a space, as in
    // " lengthUnits=\"MilliMetre\"".
    return "<?xml version=\"1.0\"?>\n<morphml xmlns:meta=\"http://morphml.org/metadata/schema\"" + rootAttributes +
           "><cells><cell>" + cellChildren + "</cell></cells></morphml>\n";
}

// name is the whole element name and may carry a prefix, such as "meta:center". std::to_string
// writes floats with six decimals, so 2 becomes "2.000000", which the reader has to accept.
std::string pointXml(const char* name, float x, float y = 0, float z = 0, float diameter = 1)
{
    return "<" + std::string(name) + " x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" z=\"" +
           std::to_string(z) + "\" diameter=\"" + std::to_string(diameter) + "\"/>";
}

// A segment ending at (x, 0, 0); with a proximal point at (proximalX, 0, 0) when one is given.
std::string segmentXml(int id, int parent, int cable, float x, const float* proximalX = nullptr)
{
    // A negative parent leaves out the parent attribute, so -1 marks a root segment.
    std::string text = "<segment id=\"" + std::to_string(id) + "\"";
    if (parent >= 0)
        text += " parent=\"" + std::to_string(parent) + "\"";
    // cable must match an id written by cableXml, or the import fails with "Can't find expected
    // cable".
    text += " cable=\"" + std::to_string(cable) + "\">";
    // Only a root segment or the first segment of a tree needs a proximal point. Any other segment
    // continues from its parent's distal point, which is how a chain of segments becomes one
    // branch.
    if (proximalX != nullptr)
        text += pointXml("proximal", *proximalX);
    return text + pointXml("distal", x) + "</segment>";
}

std::string cableXml(int id, const std::vector<std::string>& groups)
{
    // Each text in groups becomes a meta:group child. Those texts are what the reader uses to make
    // the cable a soma, an axon or a dendrite.
    std::string text = "<cable id=\"" + std::to_string(id) + "\">";
    for (const std::string& group : groups)
        text += "<meta:group>" + group + "</meta:group>";
    return text + "</cable>";
}

bool importText(const std::string& text, MorphologyData& model)
{
    // Returns only the reader's verdict. Messages reach whichever CapturingSink the calling test
    // declared.
    return importFromText(importNeuroML, text, model);
}

std::string exportText(const MorphologyData& model, const ExportOptions& options = ExportOptions())
{
    // ok starts false, so a writer that never sets it fails the expectation below.
    bool ok = false;
    std::string text = exportToText(exportNeuroML, model, options, &ok, 1 << 20);
    // A failure here is recorded against the calling test, but the text is still returned, so that
    // test's later checks still run and report.
    EXPECT_TRUE(ok);
    return text;
}

std::vector<float> somaXs(const Soma& soma)
{
    // Lets a whole soma be compared against a short list of x values, such as {0, 1, 2}.
    std::vector<float> xs;
    for (const Sample& sample : soma.m_samples)
        xs.push_back(sample.x);
    return xs;
}

// Where each text first occurs, in the order given; npos for a missing one.
std::vector<size_t> positionsOf(const std::string& text, const std::vector<std::string>& needles)
{
    // find gives only the first occurrence of each needle. Order checks therefore compare where
    // each element first appears.
    std::vector<size_t> positions;
    for (const std::string& needle : needles)
        positions.push_back(text.find(needle));
    return positions;
}

// A named float, so that &zero can be passed as proximalX, giving a root segment that starts at x
// 0.
const float zero = 0.0f;

// A dendrite whose root has three samples and one child of two, an axon of two samples,
// a point soma, a global marker and spines: what the writer writes.
MorphologyData smallModel()
{
    MorphologyData model;
    Tree& dendrite = *model.addDendrite();
    // The root runs along x from 0 to 2 with diameter 2. The child starts at the root's last point
    // (2,0,0), as the reader makes children start.
    Branch* root = dendrite.setRoot(branchOf({point(0, 0, 0, 2), point(1, 0, 0, 2), point(2, 0, 0, 2)}));
    addChild(root, branchOf({point(2, 0, 0, 1), point(3, 1, 0, 1)}));
    Tree& axon = *model.addAxon();
    axon.setRoot(branchOf({point(0, 0, 0, 1), point(-1, 0, 0, 1)}));
    Soma& soma = *model.appendSoma();
    soma.m_samples.push_back(point(0, 0, 0, 10));
    return model;
}

} // namespace

// ---- Content test ----------------------------------------------------------------

TEST(NeuroMLContentTest, AcceptsMorphMLAndNeuroMLRootsOnly)
{
    // expected is what validateNeuroML returns: 3 in every case the test name treats as accepted,
    // and 0 for every refused one.
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // A root named morphml or neuroml, in exactly that letter case and with or without a prefix,
    // is accepted after a BOM, the XML declaration, a comment or a document type. Refused are: an
    // internal subset that never closes, text or another element before the root, other root
    // names, markup that is not well-formed, and empty, plain or binary input. The binary case
    // passes a length of 12, because its text starts with a NUL byte that would otherwise end the
    // string.
    const Case cases[] = {
        {"morphml root", "<morphml/>", 3},
        {"neuroml root without cells", "<?xml version=\"1.0\"?><neuroml><x/></neuroml>", 3},
        {"prefixed root", "<mml:morphml xmlns:mml=\"u\"/>", 3},
        {"after a prolog", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- <neuro> -->\n<!DOCTYPE m [<!ELEMENT m ANY>]>\n<morphml/>",
         3},
        // A "]>" inside a comment or a quoted text of the internal subset does not end
        // the document type, whose end the parser finds past it.
        {"\"]>\" in a comment of the document type",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE morphml [\n<!-- ends with ]> -->\n<!ELEMENT morphml ANY>\n]>\n<morphml/>", 3},
        {"\"]>\" in quoted entity values", "<!DOCTYPE morphml [<!ENTITY a \"]>\"><!ENTITY b ']>'>]><morphml/>", 3},
        {"another root in a quoted entity value", "<!DOCTYPE m [<!ENTITY e \"]><cell/>\">]><morphml/>", 3},
        {"unfinished document type", "<!DOCTYPE m [<!ENTITY e \"]>\"><morphml/>", 0},
        {"text before the root", "cell <morphml/>", 0},
        {"another root first", "<cell/><morphml/>", 0},
        {"other letter case", "<MorphML/>", 0},
        {"other root", "<CellMorphology/>", 0},
        {"not well-formed", "<morphml><cells></morphml>", 0},
        {"empty", "", 0},
        {"plain text", "1 1 0 0 0 1 -1\n", 0},
        {"binary", std::string("\x00\x01<morphml/>", 12), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateNeuroML, c.text), c.expected) << c.name;

    // Opens a hundred thousand elements and closes none of them. The validator has to refuse this
    // without failing on the depth.
    std::string deep = "<morphml>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // The document is also unclosed, so the test only requires a refusal, not one particular
    // reason for it.
    EXPECT_EQ(validateText(validateNeuroML, deep), 0) << "a hundred thousand open elements";
}

// ---- Reader ----------------------------------------------------------------------

TEST(NeuroMLReader, SegmentChainGrowsOneBranchFromItsFirstProximalPoint)
{
    // Only the root segment carries a proximal point. Its x of -1 becomes the branch's first
    // sample, ahead of the distal points 1, 2 and 3 of segments 0 to 2.
    const float proximal = -1.0f;
    const std::string text = cellDocument("<segments>" + segmentXml(0, -1, 0, 1, &proximal) + segmentXml(1, 0, 0, 2) +
                                          segmentXml(2, 1, 0, 3) + "</segments><cables>" +
                                          cableXml(0, {"dendrite_group"}) + "</cables>");
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    // A dendrite_group cable gives exactly one dendrite and no soma.
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{-1, 1, 2, 3}));
    EXPECT_EQ(root->m_pFirstChild, nullptr);
    EXPECT_TRUE(model.m_somas.empty());
}

TEST(NeuroMLReader, CableGroupTextsChooseTheKindOfTree)
{
    // dendrites and axons are how many trees of each kind the single segment is expected to make.
    struct Case {
        const char* name;
        std::string cable;
        size_t dendrites;
        size_t axons;
    };
    // In these cases "all" and "misc" decide nothing, and "AXON" counts although it is upper case.
    // A text naming both kinds ("axon_dendrite") gives a dendrite. A cable's own group beats a
    // cablegroup that lists the cable. A cable with no group at all gives a dendrite.
    const Case cases[] = {
        {"all and axon_group", cableXml(0, {"all", "axon_group"}), 0, 1},
        {"no group", cableXml(0, {}), 1, 0},
        {"dendrite named before axon", cableXml(0, {"axon_dendrite"}), 1, 0},
        {"first telling group decides", cableXml(0, {"misc", "AXON", "dendrite"}), 0, 1},
        {"prefixed cable and group", "<mml:cable id=\"0\"><meta:group>axon</meta:group></mml:cable>", 0, 1},
        {"cable typed by its cable group", "<cable id=\"0\"/><cablegroup name=\"axon_group\"><cable id=\"0\"/></cablegroup>",
         0, 1},
        {"own group before cable group", cableXml(0, {"dendrite_group"}) +
                                             "<cablegroup name=\"axon_group\"><cable id=\"0\"/></cablegroup>",
         1, 0},
    };
    for (const Case& c : cases) {
        // Each case has one root segment from x 0 to 1 on cable 0, so only the cable's grouping
        // changes from case to case.
        const std::string text =
            cellDocument("<segments>" + segmentXml(0, -1, 0, 1, &zero) + "</segments><cables>" + c.cable + "</cables>");
        MorphologyData model;
        ASSERT_TRUE(importText(text, model)) << c.name;
        EXPECT_EQ(model.m_dendrites.size(), c.dendrites) << c.name;
        EXPECT_EQ(model.m_axons.size(), c.axons) << c.name;
    }
}

// A soma cable chain becomes a cylinder soma; a segment hanging from it starts a tree
// at its own proximal point; a Level 3 file names its elements with a prefix.
TEST(NeuroMLReader, SomaChainAndPrefixedLevel3Elements)
{
    // Segments 0 and 1 lie on the soma cable and cover x 0 to 2. Segment 2 opens the ungrouped
    // cable 1 at its own proximal x of 7, although its parent ends at x 2.
    const float somaStart = 0.0f;
    const float treeStart = 7.0f;
    const std::string text =
        "<neuroml xmlns:mml=\"m\" xmlns:meta=\"x\"><cells><cell><mml:segments>" + segmentXml(0, -1, 0, 1, &somaStart) +
        segmentXml(1, 0, 0, 2) + segmentXml(2, 1, 1, 9, &treeStart) + segmentXml(3, 2, 1, 10) +
        "</mml:segments><mml:cables>" + cableXml(0, {"soma_group"}) + cableXml(1, {}) +
        "</mml:cables></cell></cells></neuroml>";
    // Adds the mml prefix to the segment, proximal and distal tags as well, so that every element
    // of the cell's contents is read under a prefix.
    std::string prefixed = text;
    for (const char* name : {"<segment ", "</segment>", "<proximal ", "<distal "}) {
        const std::string from(name);
        // For the closing tag the prefix goes after the slash ("</mml:segment>"). For opening tags
        // it goes after the "<".
        const std::string to = from[1] == '/' ? "</mml:" + from.substr(2) : "<mml:" + from.substr(1);
        // Each search resumes past the text just inserted, so no replaced text is scanned again.
        for (size_t at = prefixed.find(from); at != std::string::npos; at = prefixed.find(from, at + to.size()))
            prefixed.replace(at, from.size(), to);
    }
    MorphologyData model;
    ASSERT_TRUE(importText(prefixed, model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_nType, int32_t(SomaCylinder));
    // The soma chain keeps segment 0's proximal x of 0 and the distal points 1 and 2.
    EXPECT_EQ(somaXs(model.m_somas.front()), (std::vector<float>{0, 1, 2}));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    // The tree starts at its own proximal point (7), not at the soma's end (2).
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{7, 9, 10}));
}

TEST(NeuroMLReader, LaterSegmentWithTheSameIdReplacesTheEarlier)
{
    // Segment id 1 appears twice. The test expects the second one (distal at x 5) to be kept, not
    // added as a branch of its own.
    const std::string text = cellDocument("<segments>" + segmentXml(0, -1, 0, 1, &zero) + segmentXml(1, 0, 0, 2) +
                                          segmentXml(1, 0, 0, 5) + "</segments><cables>" + cableXml(0, {}) +
                                          "</cables>");
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 1, 5}));
}

TEST(NeuroMLReader, BranchingSegmentsMakeChildBranches)
{
    // 0 -> 1 -> {2, 3}: the root ends at 1 and has two children that start with its end.
    const std::string text = cellDocument("<segments>" + segmentXml(0, -1, 0, 1, &zero) + segmentXml(1, 0, 0, 2) +
                                          segmentXml(3, 1, 0, 4) + segmentXml(2, 1, 0, 3) + "</segments><cables>" +
                                          cableXml(0, {}) + "</cables>");
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // The root ends at segment 1's distal x of 2, and both children start from that point.
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2}));
    ASSERT_EQ(root->childCount(), 2u);
    // Segment 3 appears before segment 2 in the document, yet segment 2's branch comes first.
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{2, 3})) << "children in ascending id";
    EXPECT_EQ(xsOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{2, 4}));
}

// A child of another kind two levels below a tree start is reported and left to the
// connecting pass, which gives it a tree of its own; its same-kind siblings still grow.
// Directly below a tree start the import fails.
TEST(NeuroMLReader, ChildOfAnotherKindDoesNotStopItsSiblings)
{
    // The axon segment hangs from segment 1, two levels below the root segment 0. The dendrite
    // segments 3 and 4 hang from the same parent.
    const float axonStart = 2.0f;
    const std::string deep =
        cellDocument("<segments>" + segmentXml(0, -1, 0, 1, &zero) + segmentXml(1, 0, 0, 2) +
                     segmentXml(2, 1, 1, 3, &axonStart) + segmentXml(3, 1, 0, 4) + segmentXml(4, 1, 0, 5) +
                     "</segments><cables>" + cableXml(0, {"dendrite"}) + cableXml(1, {"axon"}) + "</cables>");
    CapturingSink sink;
    MorphologyData model;
    // The import still succeeds, although both messages start with "Import failure".
    ASSERT_TRUE(importText(deep, model));
    EXPECT_TRUE(sink.has("Import failure: Unexpected segment type: 1"));
    EXPECT_TRUE(sink.has("Import failure: Unexpected parent structure type: 2"));
    EXPECT_FALSE(sink.mentions("could not be incorporated"));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2}));
    ASSERT_EQ(root->childCount(), 2u);
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{2, 4}));
    EXPECT_EQ(xsOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{2, 5}));
    ASSERT_EQ(model.m_axons.size(), 1u);
    // The connecting pass gives the axon segment a tree of its own, from its proximal x of 2 to
    // its distal x of 3.
    EXPECT_EQ(xsOf(model.m_axons.front().m_pRoot), (std::vector<float>{2, 3}));

    // Here the axon segment hangs straight from the root segment, and the import is expected to
    // fail with no dendrite kept.
    const std::string direct =
        cellDocument("<segments>" + segmentXml(0, -1, 0, 1, &zero) + segmentXml(1, 0, 1, 2) + "</segments><cables>" +
                     cableXml(0, {"dendrite"}) + cableXml(1, {"axon"}) + "</cables>");
    CapturingSink directSink;
    MorphologyData failed;
    EXPECT_FALSE(importText(direct, failed));
    EXPECT_TRUE(directSink.has("Import failure: Unexpected segment type: 1"));
    EXPECT_TRUE(failed.m_dendrites.empty());
}

TEST(NeuroMLReader, FailuresLeaveTheModelEmpty)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // One root segment on cable 0, used when a case's failure lies in the cables or the spines.
    const std::string oneSegment = "<segments>" + segmentXml(0, -1, 0, 1, &zero) + "</segments>";
    // 3000 nested cells elements with no closing tags. The expected message is the nesting
    // guard's, not the parse failure's, although the text is also unclosed.
    std::string deep = "<morphml>";
    for (int i = 0; i < 3000; ++i)
        deep += "<cells>";
    // The cases cover: broken references (cable, parent, spine parent), a spine on a soma segment,
    // NeuroML 2 documents with and without a cell, missing levels (cells, cell, segments), and XML
    // that does not parse or nests too deep.
    const Case cases[] = {
        {"cable that does not exist", cellDocument("<segments>" + segmentXml(0, -1, 7, 1, &zero) + "</segments>"),
         "Import failure: Can't find expected cable: 7"},
        {"parent that does not exist",
         cellDocument("<segments>" + segmentXml(0, 4, 0, 1) + "</segments><cables>" + cableXml(0, {}) + "</cables>"),
         "Import failure: Can't find expected parent segment: 4"},
        {"spine on a soma segment",
         cellDocument(oneSegment + "<cables>" + cableXml(0, {"soma"}) + "</cables><spines><spine parent=\"0\">" +
                      pointXml("proximal", 1) + "</spine></spines>"),
         "Import failure: Cannot find branch to which spine maps!!"},
        {"spine on a missing segment",
         cellDocument(oneSegment + "<cables>" + cableXml(0, {}) + "</cables><spines><spine parent=\"9\"/></spines>"),
         "Import failure: Cannot find branch to which spine maps!!"},
        {"NeuroML 2 document",
         "<neuroml xmlns=\"http://www.neuroml.org/schema/neuroml2\"><cell id=\"c\"><morphology id=\"m\">"
         "<segment id=\"0\">" +
             pointXml("proximal", 0) + pointXml("distal", 1) + "</segment></morphology></cell></neuroml>",
         "Import failure: NeuroML 2 documents are not read"},
        {"NeuroML 2 morphology without a cell",
         "<neuroml xmlns=\"http://www.neuroml.org/schema/neuroml2\"><morphology id=\"m\"><segment id=\"0\">" +
             pointXml("proximal", 0) + pointXml("distal", 1) + "</segment></morphology></neuroml>",
         "Import failure: NeuroML 2 documents are not read: this morphology stands outside a cell"},
        {"neuroml root without cells", "<neuroml><x/></neuroml>", "Import failure: NeuroML: the document has no cells"},
        {"cells without cell", "<morphml><cells/></morphml>", "Import failure: NeuroML: the cells element holds no cell"},
        {"cell without segments", cellDocument(""), "Import failure: NeuroML: the cell has no segments"},
        {"not well-formed", "<morphml><cells>", "Import failure: NeuroML: the XML does not parse"},
        {"nested past the guard", deep, "Import failure: NeuroML: the XML nests deeper"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importText(c.text, model)) << c.name;
        // Whatever partial data the reader had built, a failed import must leave the model with no
        // trees and no somas.
        EXPECT_TRUE(model.m_dendrites.empty() && model.m_axons.empty() && model.m_somas.empty()) << c.name;
        // On failure the first captured message is printed, or nothing when the sink holds none.
        EXPECT_TRUE(sink.mentions(c.message)) << c.name << ": " << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    }
}

TEST(NeuroMLReader, UnattachedSegmentIsReported)
{
    // Segment 2's parent chain loops (2 -> 3 -> 2) and never reaches a tree start.
    const std::string text = cellDocument("<segments>" + segmentXml(0, -1, 0, 1, &zero) + segmentXml(2, 3, 0, 2) +
                                          segmentXml(3, 2, 0, 3) + "</segments><cables>" + cableXml(0, {}) +
                                          "</cables>");
    CapturingSink sink;
    MorphologyData model;
    // The loop does not stop the import; segment 0 still makes a tree of its own.
    ASSERT_TRUE(importText(text, model));
    // Two warnings, one for each segment of the loop (2 and 3).
    EXPECT_EQ(sink.count("Import warning: Segment could not be incorporated into neuron"), 2u);
}

// The cell body, free points and spines, in the forms other tools write and in the
// writer's metadata-namespace forms.
TEST(NeuroMLReader, CellBodyFreePointsAndSpines)
{
    // Three segments on one ungrouped cable give one dendrite branch with samples at x 0, 1, 2 and
    // 3. The spine checks below rely on those sample indices.
    const std::string segments = "<segments>" + segmentXml(0, -1, 0, 1, &zero) + segmentXml(1, 0, 0, 2) +
                                 segmentXml(2, 1, 0, 3) + "</segments><cables>" + cableXml(0, {}) + "</cables>";
    struct Case {
        const char* name;
        std::string body;
        int32_t somaType;
        std::vector<size_t> somaSizes;
    };
    // Both cellBody and cell_body are read, and centre and point elements with or without the meta
    // prefix. A polyhedron gives one closed-contour soma per meta:polygon, here of 2 and 1
    // samples. A polygon with no point element gives no soma.
    const Case cases[] = {
        {"sphere", "<cellBody><sphere>" + pointXml("center", 5) + "</sphere></cellBody>", SomaPoints, {1}},
        {"metadata sphere", "<cell_body><sphere>" + pointXml("meta:center", 5) + "</sphere></cell_body>", SomaPoints,
         {1}},
        {"polygon followed by another element",
         "<cellBody><polygon>" + pointXml("point", 1) + pointXml("point", 2) + pointXml("other", 3) +
             "</polygon></cellBody>",
         SomaClosedContour,
         {3}},
        {"polyhedron of metadata polygons",
         "<cellBody><polyhedron><meta:polygons><meta:polygon>" + pointXml("meta:point", 1) + pointXml("meta:point", 2) +
             "</meta:polygon><meta:polygon>" + pointXml("meta:point", 3) +
             "</meta:polygon></meta:polygons></polyhedron></cellBody>",
         SomaClosedContour,
         {2, 1}},
        {"polygon without points", "<cellBody><polygon><x/></polygon></cellBody>", SomaPoints, {}},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        ASSERT_TRUE(importText(cellDocument(segments + c.body), model)) << c.name;
        std::vector<size_t> sizes;
        for (const Soma& soma : model.m_somas) {
            sizes.push_back(soma.m_samples.size());
            // The type is only checked inside the loop, so for the case without points its
            // SomaPoints is never compared.
            EXPECT_EQ(soma.m_nType, c.somaType) << c.name;
        }
        EXPECT_EQ(sizes, c.somaSizes) << c.name;
    }

    // The freePoints list named "a" holds a point and a meta:point. The unnamed free_points list
    // is expected under "unnamed". The spine without a parent goes to the global spines. The other
    // two spines attach to the dendrite.
    const std::string extras =
        "<freePoints name=\"a\">" + pointXml("point", 1) + pointXml("meta:point", 2) + "</freePoints><free_points>" +
        pointXml("point", 3) + "</free_points><spines><spine parent=\"1\" shape=\"Thin\">" + pointXml("proximal", 7) +
        pointXml("distal", 8) + "</spine><spine shape=\"round\">" + pointXml("proximal", 9) +
        "</spine><spine parent=\"0\" shape=\"stubby\">" + pointXml("proximal", 6) + "</spine></spines>";
    MorphologyData model;
    ASSERT_TRUE(importText(cellDocument(segments + extras), model));
    const MarkerMap& markers = model.m_global.m_markers;
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers.at(String("a")).size(), 2u);
    EXPECT_EQ(markers.at(String("unnamed")).size(), 1u);
    // The meta:point keeps its place, second in the list, with its x of 2.
    EXPECT_EQ(markers.at(String("a"))[1].x, 2.0f);
    ASSERT_EQ(model.m_global.m_spines.size(), 1u);
    EXPECT_EQ(model.m_global.m_spines[0].x, 9.0f);
    // The test expects the shape text "round" to give shape 0.
    EXPECT_EQ(model.m_global.m_spines[0].shape, 0);
    // Segment 0 ends at sample 1 of the merged branch, segment 1 at sample 2.
    const std::vector<Spine>& spines = model.m_dendrites.front().m_pRoot->m_spines;
    ASSERT_EQ(spines.size(), 2u);
    EXPECT_EQ(spines[0].x, 6.0f);
    EXPECT_EQ(spines[0].sampleIndex, 1u);
    EXPECT_EQ(spines[0].shape, 2);
    EXPECT_EQ(spines[1].x, 8.0f) << "the distal point is the spine's";
    EXPECT_EQ(spines[1].sampleIndex, 2u);
    // The shape text "Thin" is expected to give 3, the value the writer writes as "thin".
    EXPECT_EQ(spines[1].shape, 3);
}

TEST(NeuroMLReader, LengthUnitsScaleEverything)
{
    struct Case {
        const char* attributes;
        float scale;
    };
    // Unit names match regardless of letter case. When both attributes are present, length_units'
    // "meter" is the one applied. An unknown unit leaves every value unscaled.
    const Case cases[] = {
        {" lengthUnits=\"MilliMetre\"", 1000.0f},
        {" length_units=\"meter\" lengthUnits=\"micron\"", 1000000.0f},
        {" length_units=\"micrometer\"", 1.0f},
        {" lengthUnits=\"furlong\"", 1.0f},
    };
    // Each kind of coordinate is included: a segment, a sphere soma of diameter 3, a free point at
    // x 4 and a spine at x 5. Each one must be scaled by the same factor.
    const std::string children = "<segments>" + segmentXml(0, -1, 0, 2, &zero) + "</segments><cables>" +
                                 cableXml(0, {}) + "</cables><cellBody><sphere>" + pointXml("center", 1, 0, 0, 3) +
                                 "</sphere></cellBody><freePoints>" + pointXml("point", 4) +
                                 "</freePoints><spines><spine parent=\"0\">" + pointXml("proximal", 5) +
                                 "</spine></spines>";
    for (const Case& c : cases) {
        MorphologyData model;
        ASSERT_TRUE(importText(cellDocument(children, c.attributes), model)) << c.attributes;
        // samples[1] is segment 0's distal point at x 2. Its diameter of 1 comes from pointXml's
        // default, so it reads back as the scale itself.
        EXPECT_FLOAT_EQ(model.m_dendrites.front().m_pRoot->m_samples[1].x, 2 * c.scale) << c.attributes;
        EXPECT_FLOAT_EQ(model.m_dendrites.front().m_pRoot->m_samples[1].diameter, c.scale) << c.attributes;
        EXPECT_FLOAT_EQ(model.m_somas.front().m_samples[0].diameter, 3 * c.scale) << c.attributes;
        EXPECT_FLOAT_EQ(model.m_global.m_markers.begin()->second[0].x, 4 * c.scale) << c.attributes;
        EXPECT_FLOAT_EQ(model.m_dendrites.front().m_pRoot->m_spines[0].x, 5 * c.scale) << c.attributes;
    }
}

TEST(NeuroMLReader, ImportFromFile)
{
    TemporaryFolder folder("neuroml");
    const std::string path = folder / "cell.xml";
    writeFile(path, cellDocument("<segments>" + segmentXml(0, -1, 0, 1, &zero) + "</segments><cables>" +
                                 cableXml(0, {}) + "</cables>"));
    CapturingSink sink;
    MorphologyData model;
    // A missing file fails with an import failure message, and null options are accepted for this
    // call.
    EXPECT_FALSE(importNeuroMLFromFile((folder / "missing.xml").c_str(), model, nullptr));
    EXPECT_TRUE(sink.hasPrefix("Import failure: "));
    ImportOptions options;
    // The same model is reused after the failed call and ends up with exactly one dendrite, the
    // one from the written file.
    ASSERT_TRUE(importNeuroMLFromFile(path.c_str(), model, &options));
    EXPECT_EQ(model.m_dendrites.size(), 1u);
}

// ---- Writer ----------------------------------------------------------------------

TEST(NeuroMLWriter, VersionsChooseNamesUnitsAndLayout)
{
    struct Case {
        int32_t version;
        const char* text;
        const char* unit;
        const char* body;
        const char* freePoints;
        bool layoutA;
    };
    // Each version index maps to a MorphML version text. The unit attribute is renamed from 11 on,
    // and the unit word changes from 12 on. Versions up to 9 use layout A. Version 14 uses
    // underscore element names under the NeuroML 2 namespace. For example, index 10 writes "1.7.3"
    // in layout B.
    const Case cases[] = {
        {0, "1.0", "lengthUnits=\"micron\"", "<cellBody>", "<freePoints", true},
        {4, "1.4", "lengthUnits=\"micron\"", "<cellBody>", "<freePoints", true},
        {9, "1.7.2", "lengthUnits=\"micron\"", "<cellBody>", "<freePoints", true},
        {10, "1.7.3", "lengthUnits=\"micron\"", "<cellBody>", "<freePoints", false},
        {11, "1.8.0", "length_units=\"micron\"", "<cellBody>", "<freePoints", false},
        {12, "1.8.1", "length_units=\"micrometer\"", "<cellBody>", "<freePoints", false},
        {13, "1.8.2", "length_units=\"micrometer\"", "<cellBody>", "<freePoints", false},
        {14, "2.0.0", "length_units=\"micrometer\"", "<cell_body>", "<free_points", false},
    };
    MorphologyData model = smallModel();
    // A branch spine and a global marker make the writer emit spines and free points elements,
    // which the position checks below need.
    model.m_dendrites.front().m_pRoot->m_spines.push_back(Spine{});
    model.m_global.m_markers[String("m")].push_back(Marker{});
    for (const Case& c : cases) {
        ExportOptions options;
        options.m_nVersion = c.version;
        const std::string text = exportText(model, options);
        SCOPED_TRACE(c.text);
        // rfind with a start of 0 only matches at the very beginning, so the text has to begin
        // with the declaration followed by the morphml root.
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<morphml ", 0), 0u);
        EXPECT_NE(text.find(std::string("<meta:notes>Level 1 NeuroML file (MorphML ") + c.text + ")</meta:notes>"),
                  std::string::npos);
        EXPECT_NE(text.find(c.unit), std::string::npos);
        EXPECT_NE(text.find(c.version == 14 ? "xmlns=\"http://www.neuroml.org/schema/neuroml2\""
                                            : "xmlns=\"http://morphml.org/morphml/schema\""),
                  std::string::npos);
        // Positions in order: 0 body, 1 segments, 2 cables, 3 spines, 4 free points. The two
        // orderings below are written in these indices.
        const std::vector<size_t> at = positionsOf(text, {c.body, "<segments>", "<cables>", "<spines>", c.freePoints});
        for (size_t position : at)
            EXPECT_NE(position, std::string::npos);
        if (c.layoutA) // body, segments, free points, spines, cables
            EXPECT_TRUE(at[0] < at[1] && at[1] < at[4] && at[4] < at[3] && at[3] < at[2]);
        else // segments, cables, body, spines, free points
            EXPECT_TRUE(at[1] < at[2] && at[2] < at[0] && at[0] < at[3] && at[3] < at[4]);
        // Fails if any line is indented with two spaces.
        EXPECT_EQ(text.find("\n  "), std::string::npos) << "indented with tabs";
    }

    // The default options write version 13; an index outside the table writes nothing.
    EXPECT_EQ(exportText(model), [&] {
        ExportOptions options;
        options.m_nVersion = 13;
        return exportText(model, options);
    }());
    // Index 15 is one past the versions the loop above writes.
    ExportOptions outside;
    outside.m_nVersion = 15;
    // ok starts true, so the check proves the writer sets it to false.
    bool ok = true;
    CapturingSink sink;
    EXPECT_EQ(exportToText(exportNeuroML, model, outside, &ok, 1 << 16), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(sink.hasPrefix("Export warning: "));
}

TEST(NeuroMLWriter, SegmentsAndCablesAreNumberedInOnePreOrderWalk)
{
    // The soma's stand-in comes first, and each tree's first segment hangs from it.
    const std::string text = exportText(smallModel());
    const char* const expected[] = {
        "<segment id=\"0\" cable=\"0\">\n\t\t\t\t\t<proximal x=\"-5.00\" y=\"0.00\" z=\"0.00\" diameter=\"10.00\"/>\n"
        "\t\t\t\t\t<distal x=\"5.00\" y=\"0.00\" z=\"0.00\" diameter=\"10.00\"/>",
        "<segment id=\"1\" parent=\"0\" cable=\"1\">\n\t\t\t\t\t<proximal x=\"0.00\" y=\"0.00\" z=\"0.00\" "
        "diameter=\"2.00\"/>\n\t\t\t\t\t<distal x=\"1.00\"",
        "<segment id=\"2\" parent=\"1\" cable=\"1\">\n\t\t\t\t\t<distal x=\"2.00\"",
        "<segment id=\"3\" parent=\"2\" cable=\"2\">\n\t\t\t\t\t<proximal x=\"2.00\" y=\"0.00\" z=\"0.00\" "
        "diameter=\"1.00\"/>\n\t\t\t\t\t<distal x=\"3.00\" y=\"1.00\"",
        "<segment id=\"4\" parent=\"0\" cable=\"3\">\n\t\t\t\t\t<proximal x=\"0.00\"",
        "<cable id=\"0\">\n\t\t\t\t\t<meta:group>all</meta:group>\n\t\t\t\t\t<meta:group>soma_group</meta:group>",
        "<cable id=\"2\">\n\t\t\t\t\t<meta:group>all</meta:group>\n\t\t\t\t\t<meta:group>dendrite_group</meta:group>",
        "<cable id=\"3\">\n\t\t\t\t\t<meta:group>all</meta:group>\n\t\t\t\t\t<meta:group>axon_group</meta:group>",
        "<cellBody>\n\t\t\t\t<sphere>\n\t\t\t\t\t<meta:center x=\"0.00\" y=\"0.00\" z=\"0.00\" diameter=\"10.00\"/>",
    };
    for (const char* part : expected)
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
    // Five segments in all: ids 0 to 4.
    EXPECT_EQ(text.find("<segment id=\"5\""), std::string::npos);
}

TEST(NeuroMLWriter, CellBodyOfEachSomaMix)
{
    struct Case {
        const char* name;
        std::vector<size_t> somaSizes;
        std::vector<std::string> present;
        bool warns;
    };
    // Expected results: one point soma gives a sphere, one outline a polygon, several outlines a
    // polyhedron. Two point somas, an empty soma, or a point soma beside an outline give a
    // warning. With a point soma beside an outline, the outline's polygon is still written. With
    // no soma, there is no cell body and no warning.
    const Case cases[] = {
        {"one point soma", {1}, {"<sphere>", "<meta:center"}, false},
        {"two point somas", {1, 1}, {}, true},
        {"one outline", {3}, {"<polygon>", "<meta:point"}, false},
        {"outline and point soma", {3, 1}, {"<polygon>"}, true},
        {"two outlines", {3, 2}, {"<polyhedron>", "<meta:polygons>", "<meta:polygon>"}, false},
        {"empty soma", {0}, {}, true},
        {"no soma", {}, {}, false},
    };
    for (const Case& c : cases) {
        MorphologyData model = smallModel();
        model.m_somas.clear();
        // Each soma's samples lie along x at 0, 1, 2 and so on, with diameter 1, so a size of 1
        // makes a point soma.
        for (size_t size : c.somaSizes) {
            Soma& soma = *model.appendSoma();
            for (size_t i = 0; i < size; ++i)
                soma.m_samples.push_back(point(float(i), 0, 0, 1));
        }
        CapturingSink sink;
        // Exports through the format table's entry for NeuroML rather than by calling
        // exportNeuroML directly.
        const std::string text = exportThroughTable(FormatNeuroML, model);
        for (const std::string& part : c.present)
            EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << part;
        // A cell body is written exactly when the case expects some part of it. So two point
        // somas, an empty soma and no soma all write none.
        EXPECT_EQ(text.find("<cellBody>") != std::string::npos, !c.present.empty()) << c.name;
        EXPECT_EQ(sink.mentions("NeuroML holds outline somas, or one soma of one point alone: "), c.warns) << c.name;
    }
}

TEST(NeuroMLWriter, SpinesHangFromTheSegmentEndingAtTheirSample)
{
    MorphologyData model;
    Tree& dendrite = *model.addDendrite();
    BranchData data;
    // Eleven root samples give segments 0 to 9. The child's four further samples give segments 10
    // to 13, ending at its samples 1 to 4.
    for (int i = 0; i < 11; ++i)
        data.m_samples.push_back(point(float(i), 0, 0, 1));
    Branch* root = dendrite.setRoot(data);
    // The child's first segment is segment 10.
    Branch* child = addChild(root, branchOf({point(10, 0, 0, 1), point(11, 0, 0, 1), point(12, 0, 0, 1),
                                             point(13, 0, 0, 1), point(14, 0, 0, 1)}));
    struct Case {
        uint32_t sampleIndex;
        int32_t shape;
        const char* expected;
    };
    // Worked mapping: sample 3 ends segment 12 (10 ends at 1, 11 at 2, 12 at 3). Samples 0 and 1
    // both give the child's first segment, 10. Index 9, past the child's last sample 4, gives its
    // last segment, 13. Shapes 1 to 3 are written as mushroom, stubby and thin; shapes 0 and 4 get
    // no shape attribute.
    const Case cases[] = {
        {3, 0, "<spine parent=\"12\">"},
        {0, 4, "<spine parent=\"10\">"},
        {1, 1, "<spine parent=\"10\" shape=\"mushroom\">"},
        {4, 2, "<spine parent=\"13\" shape=\"stubby\">"},
        {9, 3, "<spine parent=\"13\" shape=\"thin\">"},
    };
    for (const Case& c : cases) {
        Spine spine;
        spine.sampleIndex = c.sampleIndex;
        spine.shape = c.shape;
        child->m_spines.push_back(spine);
    }
    Spine global;
    // A global spine, written as a bare <spine> element ahead of the branch spines.
    global.x = 5;
    model.m_global.m_spines.push_back(global);
    const std::string text = exportText(model);
    for (const Case& c : cases)
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.expected;
    EXPECT_LT(text.find("<spine>"), text.find("<spine parent")) << "the cell's spines first";
}

TEST(NeuroMLWriter, WarnsAboutWhatTheSchemaCannotHold)
{
    struct Case {
        const char* name;
        void (*change)(MorphologyData&);
        const char* warning;
    };
    // Each change produces an export warning, yet the output must still be recognised as NeuroML.
    const Case cases[] = {
        {"no trees and no somas",
         [](MorphologyData& model) {
             model.m_dendrites.clear();
             model.m_axons.clear();
             model.m_somas.clear();
         },
         "NeuroML needs at least one segment"},
        {"markers of two names",
         [](MorphologyData& model) {
             model.m_global.m_markers[String("a")].push_back(Marker{});
             model.m_global.m_markers[String("b")].push_back(Marker{});
         },
         "NeuroML keeps one list of free points"},
        {"soma spine", [](MorphologyData& model) { model.m_somas.front().m_spines.push_back(Spine{}); },
         "NeuroML holds no spines on somas: 1 spine is not written."},
        {"tree without samples", [](MorphologyData& model) { model.addAxon()->setRoot(BranchData()); },
         "does not read back as one tree"},
        {"branch marker",
         [](MorphologyData& model) { model.m_axons.front().m_pRoot->m_markers[String("x")].push_back(Marker{}); },
         "NeuroML holds no markers on somas or on branches: 1 marker is not written."},
    };
    for (const Case& c : cases) {
        MorphologyData model = smallModel();
        c.change(model);
        CapturingSink sink;
        const std::string text = exportThroughTable(FormatNeuroML, model);
        EXPECT_TRUE(sink.hasPrefix("Export warning: ") && sink.mentions(c.warning)) << c.name;
        // Accepted by the content check even with the warned-about parts left out.
        EXPECT_EQ(validateText(validateNeuroML, text), 3) << c.name;
    }
    // All markers go into the one list, which reads back under the first name.
    MorphologyData model = smallModel();
    // Two marker lists of one marker each; the writer merges them into one list.
    model.m_global.m_markers[String("a")].push_back(Marker{});
    model.m_global.m_markers[String("b")].push_back(Marker{});
    MorphologyData again;
    ASSERT_TRUE(importText(exportText(model), again));
    ASSERT_EQ(again.m_global.m_markers.size(), 1u);
    EXPECT_EQ(again.m_global.m_markers.at(String("a")).size(), 2u);
}

// A tree that forks at a root of one sample starts with a segment of zero length, from
// which both children hang: it reads back as one tree, spines included, and the export
// says what NEURON, which draws that segment as long as it is wide, makes of it.
TEST(NeuroMLWriter, TreeForkingAtOneSampleRootStaysOneTree)
{
    MorphologyData model;
    // A root of a single sample at (1,2,3) with diameter 2, from which both children hang.
    Branch* root = model.addDendrite()->setRoot(branchOf({point(1, 2, 3, 2)}));
    root->m_spines.push_back(Spine{1, 3, 3, 0.5f, 1, 0});
    addChild(root, branchOf({point(1, 2, 3, 2), point(4, 2, 3, 1)}));
    addChild(root, branchOf({point(1, 2, 3, 2), point(1, 6, 3, 1)}));
    CapturingSink sink;
    const std::string text = exportText(model);
    // Worked numbers: the children measure 3 (x 1 to 4) and 4 (y 2 to 6), 7 in all. NEURON draws
    // the root's zero-length segment as long as its diameter of 2, giving 9.
    EXPECT_EQ(sink.m_messages,
              std::vector<std::string>{"Export warning: NeuroML: NEURON's MorphML reader draws 1 branch whose samples "
                                       "lie at one place as long as it is wide: the trees' total length in NEURON goes "
                                       "from 7.00 to 9.00."});
    // The root becomes segment 0, whose proximal and distal points coincide.
    EXPECT_NE(text.find("<segment id=\"0\" cable=\"0\">\n\t\t\t\t\t<proximal x=\"1.00\" y=\"2.00\" z=\"3.00\" "
                        "diameter=\"2.00\"/>\n\t\t\t\t\t<distal x=\"1.00\" y=\"2.00\" z=\"3.00\" diameter=\"2.00\"/>"),
              std::string::npos)
        << text;
    // The first child is segment 1 on cable 1, so the second child is segment 2 on cable 2, also
    // hanging from 0.
    EXPECT_NE(text.find("<segment id=\"2\" parent=\"0\" cable=\"2\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<spine parent=\"0\" shape=\"mushroom\">"), std::string::npos) << text;

    MorphologyData back;
    ASSERT_TRUE(importText(text, back));
    ASSERT_EQ(back.m_dendrites.size(), 1u);
    const Branch* backRoot = back.m_dendrites.front().m_pRoot;
    // The root reads back with two samples, the coinciding proximal and distal of segment 0, both
    // at x 1.
    EXPECT_EQ(xsOf(backRoot), (std::vector<float>{1, 1}));
    EXPECT_EQ(backRoot->m_spines.size(), 1u);
    ASSERT_NE(backRoot->m_pFirstChild, nullptr);
    EXPECT_EQ(xsOf(backRoot->m_pFirstChild), (std::vector<float>{1, 4}));
    ASSERT_NE(backRoot->m_pFirstChild->m_pNextSibling, nullptr);
    EXPECT_EQ(ysOf(backRoot->m_pFirstChild->m_pNextSibling), (std::vector<float>{2, 6}));
}

TEST(NeuroMLWriter, NotesCarryCreatorAndComment)
{
    ExportOptions options;
    // Contains < and >, which the notes must escape.
    options.m_sProgramName = "Quill<mere>";
    options.m_sProgramVersion = "0.4.0";
    options.m_bWriteCreator = true;
    options.m_bWriteComment = true;
    // Contains &, which must be written as &amp;.
    options.m_sComment = "a & b";
    options.m_bUseDendriteName = true;
    options.m_sDendriteName = "basal";
    const std::string text = exportText(smallModel(), options);
    // The creator part ends with ". ", then a newline, then the comment. Version 1.8.2 is the
    // default version 13.
    EXPECT_NE(text.find("<meta:notes>Level 1 NeuroML file (MorphML 1.8.2) - generated by Quill&lt;mere&gt; (version "
                        "0.4.0). \na &amp; b</meta:notes>"),
              std::string::npos);
    // With m_bUseDendriteName set, the given name replaces dendrite_group as the dendrites' group
    // text.
    EXPECT_NE(text.find("<meta:group>basal</meta:group>"), std::string::npos);
}

// Every version's output is NeuroML to the content tests (and nothing else) and reads
// back with the same trees and samples.
TEST(NeuroMLWriter, EveryVersionIsRecognisedAndReadsBack)
{
    MorphologyData model = smallModel();
    Tree& second = *model.addDendrite();
    // A second dendrite: a root from (5,5,5) to (6,5,5) with two children, one of them tapering
    // from diameter 1 to 0.25.
    Branch* root = second.setRoot(branchOf({point(5, 5, 5, 1), point(6, 5, 5, 1)}));
    addChild(root, branchOf({point(6, 5, 5, 1), point(7, 6, 5, 1)}));
    addChild(root, branchOf({point(6, 5, 5, 1), point(7, 4, 5, 0.5f), point(8, 3, 5, 0.25f)}));
    // A branch with a single child reads back merged with it, as every reader leaves it.
    model.mergeUnaryBranches();
    for (int32_t version = 0; version < 15; ++version) {
        SCOPED_TRACE(version);
        ExportOptions options;
        options.m_nVersion = version;
        const std::string text = exportText(model, options);
        EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatNeuroML));
        // Every other built-in format's validator must refuse the text, so only NeuroML claims it.
        for (int32_t index = 0; index < builtInFormatCount; ++index) {
            if (index != FormatNeuroML) {
                EXPECT_EQ(validateText(getBuiltInValidateFunction(index), text), 0) << getBuiltInFormatName(index).data();
            }
        }
        MorphologyData again;
        ASSERT_TRUE(importText(text, again));
        ASSERT_EQ(again.m_dendrites.size(), 2u);
        ASSERT_EQ(again.m_axons.size(), 1u);
        // Compares x, y and diameter exactly, but not z. Every value here is a multiple of 0.25,
        // which the writer's two decimals keep exactly.
        auto expectSame = [](const Branch* a, const Branch* b) {
            std::vector<std::pair<const Branch*, const Branch*>> pending{{a, b}};
            while (!pending.empty()) {
                auto [x, y] = pending.back();
                pending.pop_back();
                // ASSERT inside this void lambda returns from the lambda only, so the outer loop
                // carries on.
                ASSERT_EQ(x == nullptr, y == nullptr);
                if (x == nullptr)
                    continue;
                ASSERT_EQ(x->m_samples.size(), y->m_samples.size());
                for (size_t i = 0; i < x->m_samples.size(); ++i) {
                    EXPECT_EQ(x->m_samples[i].x, y->m_samples[i].x);
                    EXPECT_EQ(x->m_samples[i].y, y->m_samples[i].y);
                    EXPECT_EQ(x->m_samples[i].diameter, y->m_samples[i].diameter);
                }
                // The sibling is pushed before the child, so each subtree is checked before the
                // next sibling.
                pending.push_back({x->m_pNextSibling, y->m_pNextSibling});
                pending.push_back({x->m_pFirstChild, y->m_pFirstChild});
            }
        };
        expectSame(model.m_dendrites.front().m_pRoot, again.m_dendrites.front().m_pRoot);
        expectSame(model.m_dendrites.back().m_pRoot, again.m_dendrites.back().m_pRoot);
        expectSame(model.m_axons.front().m_pRoot, again.m_axons.front().m_pRoot);
        ASSERT_EQ(again.m_somas.size(), 1u);
        EXPECT_EQ(again.m_somas.front().m_samples[0].diameter, 10.0f);
    }
}

// A Level 3 file: prefixed elements, cables typed only by the cable groups that list them.
TEST(NeuroMLReader, Level3FixtureTypesCablesThroughTheirGroups)
{
    // The fixture is read from the test data folder. The checks rely only on its somas, on its
    // trees' y values and on the absence of messages.
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/neuroml/level3_prefixed_cable_groups.xml");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatNeuroML));
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    // The read is expected to raise no message at all.
    EXPECT_TRUE(sink.m_messages.empty());
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_nType, int32_t(SomaCylinder));
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 2u);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(ysOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{5, 25, 35}));
    ASSERT_EQ(model.m_axons.size(), 1u);
    EXPECT_EQ(ysOf(model.m_axons.front().m_pRoot), (std::vector<float>{0, -30}));
}

// What the format cannot carry: a cell body outline holds no soma kind and cables no
// apical mark, so a cylinder soma reads back as a closed outline and an apical
// dendrite as a plain one; marker types are not written.
TEST(NeuroMLWriter, SomaKindApicalMarkAndMarkerTypesDoNotReadBack)
{
    MorphologyData model = smallModel();
    model.m_somas.front().m_nType = SomaCylinder;
    // A second sample at (0,5,0) turns the point soma into a two-sample cylinder soma.
    model.m_somas.front().m_samples.push_back(point(0, 5, 0, 10));
    model.m_dendrites.front().m_nType = TreeApical;
    Marker marker;
    marker.type = 7;
    model.m_global.m_markers[String("m")].push_back(marker);
    MorphologyData again;
    ASSERT_TRUE(importText(exportText(model), again));
    // The same two samples come back as a closed contour, the only kind a cell body outline gives.
    EXPECT_EQ(again.m_somas.front().m_nType, int32_t(SomaClosedContour));
    EXPECT_EQ(again.m_somas.front().m_samples.size(), 2u);
    EXPECT_EQ(again.m_dendrites.front().m_nType, int32_t(TreeNormal));
    // The marker's type of 7 reads back as 0.
    EXPECT_EQ(again.m_global.m_markers.at(String("m"))[0].type, 0);
}

// Version 2.0.0 keeps the MorphML layout under the NeuroML 2 namespace, which no
// NeuroML 2 program reads: that export says so, and no other version does.
TEST(NeuroMLWriter, Version200SaysItIsNotValidNeuroML2)
{
    const MorphologyData model = smallModel();
    for (int32_t version = 0; version < 15; ++version) {
        ExportOptions options;
        options.m_nVersion = version;
        CapturingSink sink;
        // The text is discarded; only the sink's messages matter. exportText still checks that the
        // export succeeded.
        exportText(model, options);
        EXPECT_EQ(sink.has("Export warning: NeuroML version 2.0.0 is written in the MorphML layout under the "
                           "NeuroML 2 namespace: the file is not valid NeuroML 2, and NeuroML 2 programs do not "
                           "read it."),
                  version == 14)
            << version;
    }
}

// Soma segments stand in for the cell body only as this program writes them, one for
// each soma the body gives; a soma of two segments beside a body sphere is read.
TEST(NeuroMLReader, SomaSegmentsOfTheirOwnBesideTheCellBodyAreRead)
{
    const std::string cell = "<segments>" + segmentXml(0, -1, 0, 1, &zero) + segmentXml(1, 0, 0, 2) +
                             "</segments><cables>" + cableXml(0, {"soma_group"}) + "</cables><cellBody><sphere>" +
                             pointXml("center", 5) + "</sphere></cellBody>";
    MorphologyData model;
    ASSERT_TRUE(importText(cellDocument(cell), model));
    size_t somaSamples = 0;
    for (const Soma& soma : model.m_somas)
        somaSamples += soma.m_samples.size();
    EXPECT_GT(model.m_somas.size(), 1u);
    // At least 4 samples: three from the segment chain and one from the sphere.
    EXPECT_GE(somaSamples, 4u);
}

// A soma segment stands in for its soma of the cell body only when it is what the
// writer writes for a cell of somas alone: a root segment of one diameter through the
// soma's centre, as long as it is wide (a diameter of 0 for a soma whose points
// coincide, as earlier exports wrote it). Any other soma segment is a soma of its own.
TEST(NeuroMLReader, SomaSegmentsStandInOnlyAsTheWriterWritesThem)
{
    const std::string sphere = "<cellBody><sphere>" + pointXml("meta:center", 100, 100, 0, 8) + "</sphere></cellBody>";
    const std::string coincident = "<cellBody><polygon>" + pointXml("meta:point", 5, 5, 0, 10) +
                                   pointXml("meta:point", 5, 5, 0, 10) + "</polygon></cellBody>";
    // A single root segment on a cable in both "all" and "soma_group", with the same diameter at
    // both ends.
    auto segment = [](float x0, float y0, float x1, float y1, float diameter) {
        return "<segments><segment id=\"0\" cable=\"0\">" + pointXml("proximal", x0, y0, 0, diameter) +
               pointXml("distal", x1, y1, 0, diameter) + "</segment></segments><cables>" +
               cableXml(0, {"all", "soma_group"}) + "</cables>";
    };
    struct Case {
        const char* name;
        std::string cell;
        size_t somas;
    };
    const Case cases[] = {
        {"stand-in of a sphere", segment(96, 100, 104, 100, 8) + sphere, 1},
        {"stand-in across another axis", segment(100, 96.005f, 100, 103.995f, 8) + sphere, 1},
        {"stand-in of diameter 0 for coincident points", segment(5, 5, 5, 5, 0) + coincident, 1},
        {"soma segment away from the body", segment(0, 0, 30, 0, 20) + sphere, 2},
        {"through the centre, longer than wide", segment(90, 100, 110, 100, 8) + sphere, 2},
        {"as long as wide, off the centre", segment(0, 0, 8, 0, 8) + sphere, 2},
        {"tapering through the centre", "<segments><segment id=\"0\" cable=\"0\">" +
                                            pointXml("proximal", 96, 100, 0, 8) + pointXml("distal", 104, 100, 0, 4) +
                                            "</segment></segments><cables>" + cableXml(0, {"soma_group"}) +
                                            "</cables>" + sphere,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(cellDocument(c.cell), model));
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        ASSERT_EQ(model.m_somas.size(), c.somas);
        // The segment's soma comes before the cell body's.
        if (c.somas == 2) {
            // The soma of the segment is a two-sample cylinder: its proximal and distal points.
            EXPECT_EQ(model.m_somas.front().m_nType, SomaCylinder);
            EXPECT_EQ(model.m_somas.front().m_samples.size(), 2u);
        }
    }
}

// A cell of somas alone: each soma's stand-in is as wide as the soma, a soma of points
// that coincide included, and reads back as no soma of its own.
TEST(NeuroMLWriter, SomaStandInsAreAsWideAsTheirSomas)
{
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        const char* standIn;
    };
    // Worked numbers: the point soma at x 1 with diameter 8 gives -3 to 5. Coinciding samples at x
    // 5 with diameter 10 give 0 to 10. The diamond outline of reach 2 gets width 4 and runs from x
    // -2 to 2 through its centre at 0.
    const Case cases[] = {
        {"point soma", {point(1, 2, 3, 8)},
         "<proximal x=\"-3.00\" y=\"2.00\" z=\"3.00\" diameter=\"8.00\"/>\n\t\t\t\t\t<distal x=\"5.00\" y=\"2.00\" "
         "z=\"3.00\" diameter=\"8.00\"/>"},
        {"two coincident samples", {point(5, 5, 5, 10), point(5, 5, 5, 10)},
         "<proximal x=\"0.00\" y=\"5.00\" z=\"5.00\" diameter=\"10.00\"/>\n\t\t\t\t\t<distal x=\"10.00\" y=\"5.00\" "
         "z=\"5.00\" diameter=\"10.00\"/>"},
        {"outline", {point(-2, 0, 0, 0), point(0, 2, 0, 0), point(2, 0, 0, 0), point(0, -2, 0, 0)},
         "<proximal x=\"-2.00\" y=\"0.00\" z=\"0.00\" diameter=\"4.00\"/>\n\t\t\t\t\t<distal x=\"2.00\" y=\"0.00\" "
         "z=\"0.00\" diameter=\"4.00\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MorphologyData model;
        Soma& soma = *model.appendSoma();
        for (const Sample& sample : c.samples)
            soma.m_samples.push_back(sample);
        const std::string text = exportText(model);
        EXPECT_NE(text.find(c.standIn), std::string::npos) << text;
        CapturingSink sink;
        MorphologyData back;
        ASSERT_TRUE(importText(text, back));
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        ASSERT_EQ(back.m_somas.size(), 1u);
        EXPECT_EQ(back.m_somas.front().m_samples.size(), c.samples.size());
    }
}

// The segments' parents say how a soma of segments branches and which soma segment each
// tree hangs from: the soma keeps the links where they branch, and each tree the soma
// sample its first segment's parent ends at; the export writes them back so.
TEST(NeuroMLReader, SomaLinksAndTreeSomaSamplesComeFromSegmentParents)
{
    struct Case {
        const char* name;
        std::string path;
        std::vector<int32_t> somaParents;  // empty: the samples follow each other
        std::vector<int32_t> somaSamples;  // of the dendrites, in order
        std::vector<int32_t> exportedSomaSamples;  // read back from the export
    };
    // A tree whose cable starts midway along the soma segment hangs from no sample; the
    // export hangs it from the segment that ends nearest its start.
    const Case cases[] = {
        {"branching soma segments", std::string(QUILLMERE_TEST_DATA_DIR) + "/neuroml/branching_soma_segments.xml",
         {-1, 0, 1, 1}, {2, 3}, {2, 3}},
        {"trees on a soma segment, midway and at its end",
         std::string(QUILLMERE_SHARED_DIR) + "/corpus/neuroml/nat_CablesIncluded_morphml.xml", {}, {-1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = readFile(c.path);
        // A missing fixture prints a note and skips only that case, not the whole test.
        if (text.empty()) {
            std::printf("no file at %s: case skipped\n", c.path.c_str());
            continue;
        }
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(text, model));
        EXPECT_FALSE(sink.mentions("could not be incorporated"));
        ASSERT_EQ(model.m_somas.size(), 1u);
        // An empty list means each soma sample follows the one before it.
        EXPECT_EQ(model.m_somas.front().m_parents, c.somaParents);
        std::vector<int32_t> somaSamples;
        for (const Tree& tree : model.m_dendrites)
            somaSamples.push_back(tree.m_nSomaSample);
        EXPECT_EQ(somaSamples, c.somaSamples);

        // What this program writes of such a soma is its segments, from which the trees
        // hang as they did.
        MorphologyData back;
        // Written with the default options and read again, the soma and its links must come back
        // the same.
        ASSERT_TRUE(importText(exportText(model), back));
        ASSERT_EQ(back.m_somas.size(), 1u);
        EXPECT_EQ(back.m_somas.front().m_parents, c.somaParents);
        somaSamples.clear();
        for (const Tree& tree : back.m_dendrites)
            somaSamples.push_back(tree.m_nSomaSample);
        // The exported soma samples can differ from those read, as in the midway case, which
        // changes from -1 to 1.
        EXPECT_EQ(somaSamples, c.exportedSomaSamples);
    }
}
