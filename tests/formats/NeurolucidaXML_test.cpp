// The Neurolucida XML format: content test, reader (versions, markers of several
// points, spines, contours of other tools), refusals, writer and round trips.

#include "formats/NeurolucidaXML.h"
#include "formats/XmlFormat.h"

#include "NeurolucidaTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

// The version is taken as a string so that tests can pass malformed or empty values.
std::string document(const std::string& version, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<mbf version=\"" + version +
           "\" xmlns=\"http://www.mbfbioscience.com/2007/neurolucida\">\n" + body + "</mbf>\n";
}

// Builds depth nested elements. The tests use 5,000, far past the reader's nesting guard.
std::string deepDocument(int32_t depth)
{
    std::string text = "<mbf>";
    for (int32_t i = 0; i < depth; ++i)
        text += "<a>";
    for (int32_t i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</mbf>";
}

bool importText(const std::string& text, MorphologyData& model, const ImportOptions* options = nullptr)
{
    return importFromText(importNeurolucidaXML, text, model, options);
}

TEST(NeurolucidaXML, ContentTest)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    // Whether a text is claimed depends on the root element, with any prefix ignored, and on the
    // text being well formed. A document nested too deep is still claimed.
    const Case cases[] = {
        {"mbf document", document("4.0", ""), 3},
        {"prefixed root", "<nl:mbf xmlns:nl=\"x\"><nl:contour/></nl:mbf>", 3},
        {"other root", "<?xml version=\"1.0\"?><neuroml><mbf/></neuroml>", 0},
        {"syntax error", document("4.0", "<contour name=\"Soma\">"), 0},
        // Claimed, so that the import says why it is not read.
        {"nested too deep", deepDocument(5000), 3},
        {"not XML", "( (Color Red) (Dendrite) ( 1 2 3 4) )", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateNeurolucidaXML, c.text), c.expected) << c.name;
}

TEST(NeurolucidaXML, DocumentsThatCannotBeReadFail)
{
    struct Case {
        const char* name;
        std::string text;
        const char* failure;
    };
    // Each failure is matched by message prefix, so the syntax error passes whatever line number
    // follows.
    const Case cases[] = {
        {"syntax error", document("4.0", "<tree type=\"Axon\">\n<point x=\"1\"/>\n<tree>"), "Import failure: XML error on line "},
        {"nested too deep", deepDocument(5000), "Import failure: Elements are nested more than 2004 levels deep"},
        {"no mbf", "<neuron/>", "Import failure: No mbf element in the document"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importText(c.text, model)) << c.name;
        EXPECT_TRUE(sink.hasPrefix(c.failure)) << c.name << ": " << (sink.m_messages.empty() ? "" : sink.m_messages[0]);
    }
}

// The body covers a marker element with two points, a marker without a type and one without
// points, a spine before the first point (which draws a warning), and NESTED placeholders for the
// nested-branch element name.
const char* const treeBody =
    "<marker type=\"OpenStar\" name=\"pair\" color=\"#FF0000\" varicosity=\"false\">\n"
    "  <point x=\"1\" y=\"1\" z=\"0\" d=\"2\"/><point x=\"2\" y=\"1\" z=\"0\" d=\"2\"/>\n"
    "</marker>\n"
    "<marker name=\"bare\"><point x=\"7\"/></marker>\n"
    "<marker type=\"Dot\" name=\"empty\"></marker>\n"
    "<tree type=\"Apical\" leaf=\"Normal\">\n"
    "  <spine><point x=\"9\" y=\"9\" z=\"9\"/></spine>\n"
    "  <point x=\"0\" y=\"0\" z=\"0\" d=\"2\"/><point x=\"1\" y=\"0\" z=\"0\" d=\"2\"/>\n"
    "  <point x=\"2\" y=\"0\" z=\"0\" d=\"2\"/><spine><point x=\"2\" y=\"1\" z=\"0\" d=\"0.5\"/></spine>\n"
    "  <NESTED>\n"
    "    <point x=\"3\" y=\"1\" z=\"0\" d=\"1\"/><spine><point x=\"3\" y=\"2\" z=\"0\"/></spine>\n"
    "    <point x=\"4\" y=\"2\" z=\"0\" d=\"1\"/>\n"
    "    <marker type=\"FilledCircle\" name=\"syn\"><point x=\"3.5\" y=\"1.5\" z=\"0\" d=\"1\"/></marker>\n"
    "  </NESTED>\n"
    "  <NESTED leaf=\"Midpoint\"><point x=\"3\" y=\"-1\" z=\"0\" d=\"1\"/></NESTED>\n"
    "</tree>\n";

std::string treeDocument(const std::string& version, const std::string& nested)
{
    std::string body = treeBody;
    // The search restarts from the front each time, replacing the opening and closing placeholders
    // alike.
    for (size_t at = body.find("NESTED"); at != std::string::npos; at = body.find("NESTED"))
        body.replace(at, 6, nested);
    return document(version, body);
}

// Every point of a marker element is a marker; nested branches are "branch" elements
// in version 4 ("tree" ones still read) and "tree" elements in version 3.
TEST(NeurolucidaXML, ReadsMarkersBranchesAndSpines)
{
    struct Case {
        const char* version;
        const char* nested;
    };
    const Case cases[] = {{"4.0", "branch"}, {"4.0", "tree"}, {"3.0", "tree"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.nested);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(treeDocument(c.version, c.nested), model));
        EXPECT_TRUE(sink.has("Import warning: Ignoring a spine without a point or before the first point of its branch"));
        const MarkerMap& global = model.m_global.m_markers;
        // Both points of "pair" become markers under that one name. The test expects type 17 for
        // its "OpenStar" type, the typeless "bare" gets type 1, and "empty" adds nothing.
        ASSERT_EQ(global.count(String("pair")), 1u);
        ASSERT_EQ(global.at(String("pair")).size(), 2u);
        EXPECT_EQ(global.at(String("pair"))[1].type, 17);
        EXPECT_FLOAT_EQ(global.at(String("pair"))[1].x, 2);
        EXPECT_EQ(global.at(String("bare")).front().type, 1);
        EXPECT_EQ(global.count(String("empty")), 0u);

        ASSERT_EQ(model.m_dendrites.size(), 1u);
        EXPECT_EQ(model.m_dendrites.front().m_nType, TreeApical);
        const Branch* root = model.m_dendrites.front().m_pRoot;
        EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1, 2}));
        ASSERT_EQ(root->m_spines.size(), 1u);
        EXPECT_EQ(root->m_spines.front().sampleIndex, 2u);
        const Branch* first = root->m_pFirstChild;
        ASSERT_NE(first, nullptr);
        // A nested branch begins with its parent's last sample, here x 2 with diameter 2 rather
        // than the element's d="1". That copied start is index 0, so the child's spine lands at
        // index 1.
        EXPECT_EQ(xsOf(first), (std::vector<float>{2, 3, 4}));
        EXPECT_FLOAT_EQ(first->m_samples[0].diameter, 2);
        ASSERT_EQ(first->m_spines.size(), 1u);
        EXPECT_EQ(first->m_spines.front().sampleIndex, 1u);
        EXPECT_EQ(first->m_nEndingType, 0);
        EXPECT_EQ(first->m_markers.at(String("syn")).front().type, 11);
        const Branch* second = first->m_pNextSibling;
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(xsOf(second), (std::vector<float>{2, 3}));
        // "Midpoint" becomes ending 3, the same index that point-type lookup gives "MIDPOINT".
        EXPECT_EQ(second->m_nEndingType, 3);
    }
    // Version 3 does not take "branch" elements for branches.
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(treeDocument("3.0", "branch"), model));
    EXPECT_EQ(model.m_dendrites.front().m_pRoot->m_pFirstChild, nullptr);
}

// Somas traced as stacks of contours, contours of other names, and files of other
// tools of the family (another namespace, extra blocks, CDATA) holding contours only.
TEST(NeurolucidaXML, ContoursBecomeSomas)
{
    // Uses a foreign namespace, a CDATA section whose text only looks like a contour, a property
    // block, and a "Pia" contour that is not a soma.
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<mbf version=\"1.0\" xmlns=\"http://example.org/other-tool\" appname=\"Stereology\">\n"
        "<sampling><![CDATA[ <contour name=\"Soma\"> not a tag ]]></sampling>\n"
        "<contour name=\"Soma 1\" closed=\"true\"><property name=\"GUID\"><s>AB</s></property>\n"
        "  <point x=\"0\" y=\"0\" z=\"0\" d=\"1\"/><point x=\"1\" y=\"0\" z=\"0\" d=\"1\"/>\n"
        "  <marker type=\"Cross\" name=\"n\"><point x=\"0.5\" y=\"0\" z=\"0\"/></marker>\n"
        "</contour>\n"
        "<contour name=\"Soma 1\" closed=\"false\"><point x=\"0\" y=\"0\" z=\"1\" d=\"1\"/></contour>\n"
        "<contour name=\"Cell Body\"><point x=\"0\" y=\"0\" z=\"2\"/></contour>\n"
        "<contour name=\"Pia\" closed=\"true\"><point x=\"50\" y=\"0\" z=\"0\"/></contour>\n"
        "</mbf>\n";
    EXPECT_EQ(validateText(validateNeurolucidaXML, text), 3);
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    ASSERT_EQ(model.m_somas.size(), 3u);
    auto soma = model.m_somas.begin();
    // closed="true" gives a closed contour, and "false" or no closed attribute gives an open one.
    // A point without d gets diameter 0.
    EXPECT_EQ(soma->m_nType, SomaClosedContour);
    EXPECT_EQ(soma->m_samples.size(), 2u);
    EXPECT_EQ(soma->m_markers.at(String("n")).front().type, 3);
    EXPECT_EQ((++soma)->m_nType, SomaOpenContour);
    EXPECT_EQ((++soma)->m_nType, SomaOpenContour);
    EXPECT_FLOAT_EQ(soma->m_samples.front().diameter, 0);
    EXPECT_TRUE(model.m_dendrites.empty() && model.m_axons.empty());

    ImportOptions everyContour;
    everyContour.m_bAllContoursAreSomas = true;
    MorphologyData all;
    ASSERT_TRUE(importText(text, all, &everyContour));
    // With every contour taken as a soma, "Pia" makes a fourth.
    EXPECT_EQ(all.m_somas.size(), 4u);
}

// Values beyond a float become infinities, not an undefined conversion, and then the
// builder's value of the sample before (none here, nor any other number of their kind:
// 0) with a warning; blanks around a number are passed over, and a number run into
// letters is none, read as 0 and said.
TEST(NeurolucidaXML, PointValuesOutOfFloatRange)
{
    const std::string text = document("3.0", "<contour name=\"Soma\"><point x=\"1e300\" y=\"-1e300\" "
                                             "z=\" 2.5 \" d=\"3abc\"/></contour>\n");
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importText(text, model));
    // x and y overflow to infinity and become 0, giving the count 2. " 2.5 " is read with its
    // blanks skipped, and "3abc" is reported and read as 0.
    EXPECT_EQ(sink.count("not finite numbers (NaN or infinity) with no number of their kind in the file became 0: 2."),
              1u);
    ASSERT_EQ(model.m_somas.size(), 1u);
    const Sample& sample = model.m_somas.front().m_samples.front();
    EXPECT_EQ(sample.x, 0.0f);
    EXPECT_EQ(sample.y, 0.0f);
    EXPECT_FLOAT_EQ(sample.z, 2.5f);
    EXPECT_EQ(sample.diameter, 0.0f);
    EXPECT_TRUE(sink.mentions("are no numbers: \"3abc\"")) << testing::PrintToString(sink.m_messages);
}

// ---- Writer ---------------------------------------------------------------------------

MorphologyData richModel()
{
    // Holds a closed and an open soma, markers under a name that needs XML escaping, two marker
    // types under one name, spines, leaf endings, an apical dendrite and an axon. Together these
    // exercise each element the writer emits.
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    soma.m_samples = {point(-3, 1, 0, 0.5f), point(-2, 2, 0, 0.5f)};
    soma.m_markers[String("nucleus")].push_back(Marker{-2.5f, 2, 0, 1, 2});
    model.appendSoma()->m_samples = {point(-3, 1, 1, 0.5f)};
    model.m_somas.back().m_nType = SomaOpenContour;
    model.m_global.m_markers[String("a<b & \"c\"")].push_back(Marker{10, 10, 0, 2, 11});
    model.m_global.m_markers[String("mixed")].push_back(Marker{10, 10, 0, 2, 17});
    model.m_global.m_markers[String("mixed")].push_back(Marker{11, 10, 0, 2, 3});

    BranchData rootData = branchOf({point(0, 0, 0, 2), point(1, 0, 0, 2), point(2, 0, 0, 2)});
    rootData.m_spines.push_back(Spine{1, 1, 0, 0.3f, 0, 0});
    rootData.m_spines.push_back(Spine{1, 1, 0, 0.3f, 0, 2});
    Branch* root = model.addDendrite()->setRoot(rootData);
    BranchData a = branchOf({point(2, 0, 0, 2), point(3, 1, 0, 1.5f), point(4, 2, 0, 1)});
    a.m_markers[String("syn")].push_back(Marker{3, 1.5f, 0, 1, 11});
    a.m_spines.push_back(Spine{3, 2, 0, 0.3f, 0, 1});
    Branch* aBranch = addChild(root, a);
    BranchData b = branchOf({point(2, 0, 0, 2), point(3, -1, 0, 1)});
    b.m_nEndingType = 1;
    addChild(root, b);
    BranchData a1 = branchOf({point(4, 2, 0, 1), point(5, 4, 0, 1)});
    a1.m_nEndingType = 3;
    addChild(aBranch, a1);
    addChild(aBranch, branchOf({point(4, 2, 0, 1), point(6, 2, 0, 1)}));
    Tree& apical = *model.addDendrite();
    apical.m_nType = TreeApical;
    apical.setRoot(branchOf({point(0, 5, 0, 3), point(0, 9, 0, 2.5f)}));
    model.addAxon()->setRoot(branchOf({point(0, -1, 0, 1), point(0, -8, 2, 0.75f)}));
    return model;
}

TEST(NeurolucidaXML, RoundTripInEveryStyle)
{
    const MorphologyData model = richModel();
    struct Case {
        int32_t style;
        const char* version;
        const char* nested;
    };
    // Styles 0 and 9 write version 3 with nested tree elements. Style 10 writes version 4 with
    // branch elements.
    const Case cases[] = {{0, "version=\"3.0\"", "<tree>"}, {9, "version=\"3.0\"", "<tree>"},
                          {10, "version=\"4.0\"", "<branch>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        CapturingSink sink;
        bool ok = false;
        const std::string text = exportWithStyle(exportNeurolucidaXML, model, c.style, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        EXPECT_NE(text.find(c.version), std::string::npos);
        EXPECT_NE(text.find(c.nested), std::string::npos);
        // The exact attribute strings fix the writer's default colours, attribute order and tab
        // indent.
        EXPECT_NE(text.find("\n\t<contour name=\"Soma\" color=\"#0000FF\" closed=\"true\" style=\"solid\">"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("<tree color=\"#00FF00\" style=\"solid\" type=\"Apical\" leaf=\"Normal\">"),
                  std::string::npos);
        EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{FormatNeurolucidaXML});
        MorphologyData back;
        ASSERT_TRUE(importText(text, back));
        // A tolerance of 0 demands an exact round trip for these values.
        expectSameSomas(model, back, 0.0f);
        expectSameMarkers(model.m_global.m_markers, back.m_global.m_markers, 0.0f, "global");
        expectSameTrees(model.m_dendrites, back.m_dendrites, 0.0f);
        expectSameTrees(model.m_axons, back.m_axons, 0.0f);
    }
}

TEST(NeurolucidaXML, ColourOptions)
{
    struct Case {
        const char* option;
        const char* written;
    };
    // The RGB form takes any case and a blank before the bracket. Components are taken modulo 256
    // and a missing one is 0, so 300 gives 2C, -1 gives FF, and blue gives 00. An unlisted name
    // such as "Purple" is written as #000000.
    const Case cases[] = {
        {"RGB(10:20:30)", "color=\"#0A141E\""},
        {"rgb (300:-1)", "color=\"#2CFF00\""},
        {"darkred", "color=\"#8B0000\""},
        {"Purple", "color=\"#000000\""},
    };
    MorphologyData model;
    model.addAxon()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
    for (const Case& c : cases) {
        ExportOptions options;
        options.m_sAxonColour = c.option;
        // Passing null for ok ignores the success flag, and 1 << 16 bounds the output.
        const std::string text = exportToText(exportNeurolucidaXML, model, options, nullptr, 1 << 16);
        EXPECT_NE(text.find(c.written), std::string::npos) << c.option << "\n" << text;
    }
}

// Branches nest as deep as the nesting guard allows, 2,000 levels, and read back whole
// with a spine at the deepest point; one level more is refused, as a file the reader
// would refuse.
TEST(NeurolucidaXML, DeepestNestingReadsBackAndDeeperFails)
{
    // Every level adds a continuing branch and a leaf sibling, so each parent forks and no single
    // child can be merged away. The spine sits on the deepest branch.
    auto chain = [](int32_t levels) {
        MorphologyData model;
        Branch* branch = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)}));
        for (int32_t level = 1; level <= levels; ++level) {
            const float x = float(level);
            Branch* parent = branch;
            branch = addChild(parent, branchOf({point(x, 0, 0, 1), point(x + 1, 0, 0, 1)}));
            addChild(parent, branchOf({point(x, 0, 0, 1), point(x, 1, 0, 1)}));
        }
        branch->m_spines.push_back(Spine{9, 9, 9, 1, 0, 1});
        return model;
    };
    const MorphologyData deepest = chain(2000);
    ASSERT_EQ(deepest.deepestBranchLevel(), 2000);
    for (int32_t style : {0, 10}) {
        bool ok = false;
        const std::string text = exportWithStyle(exportNeurolucidaXML, deepest, style, &ok);
        ASSERT_TRUE(ok) << style;
        EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{FormatNeurolucidaXML}) << style;
        MorphologyData back;
        ASSERT_TRUE(importText(text, back)) << style;
        expectSameTrees(deepest.m_dendrites, back.m_dendrites, 0.0f);

        CapturingSink sink;
        // ok is set true first, so reading false afterwards shows that the exporter cleared it.
        ok = true;
        exportWithStyle(exportNeurolucidaXML, chain(2001), style, &ok);
        EXPECT_FALSE(ok) << style;
        EXPECT_TRUE(sink.has("Export warning: Branches are nested more than 2000 levels deep, more than the reader "
                             "takes; nothing was written"));
    }
}

// The reader takes what the writer writes and no more: a file whose branches nest past
// 2,000 levels is still this format's, and its import fails saying so, whether the
// branches alone are too deep or the elements too deep for the nesting guard.
TEST(NeurolucidaXML, BranchesNestedPastTheLimitAreRecognisedAndRefused)
{
    auto nestedDocument = [](const char* version, int32_t levels) {
        const std::string open = std::string(version) == "4.0" ? "<branch>" : "<tree>";
        const std::string close = std::string(version) == "4.0" ? "</branch>" : "</tree>";
        // Every level forks: a leaf beside the branch that goes on.
        std::string body = "<tree type=\"Dendrite\"><point x=\"0\"/><point x=\"1\"/>";
        for (int32_t level = 1; level <= levels; ++level) {
            const std::string x = std::to_string(level + 1);
            // At each level a closed leaf is followed by an opened continuing branch. All the
            // continuing branches close after the loop.
            body += open + "<point x=\"" + x + "\" y=\"1\"/>" + close + open + "<point x=\"" + x + "\"/>";
        }
        for (int32_t level = 1; level <= levels; ++level)
            body += close;
        return document(version, body + "</tree>\n");
    };
    struct Case {
        int32_t levels;
        const char* failure;
    };
    // 2,000 levels read. 2,001 and 2,002 break the branch limit. At 3,000 the element-nesting
    // guard of 2,004 trips first and gives its own message.
    const Case cases[] = {
        {2000, nullptr},
        {2001, "Import failure: Branches are nested more than 2000 levels deep"},
        {2002, "Import failure: Branches are nested more than 2000 levels deep"},
        {3000, "Import failure: Elements are nested more than 2004 levels deep (branches may nest 2000 levels)"},
    };
    for (const char* version : {"3.0", "4.0"}) {
        for (const Case& c : cases) {
            const std::string text = nestedDocument(version, c.levels);
            EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{FormatNeurolucidaXML}) << version << " " << c.levels;
            CapturingSink sink;
            MorphologyData model;
            EXPECT_EQ(importText(text, model), c.failure == nullptr) << version << " " << c.levels;
            if (c.failure != nullptr) {
                // The failure must be the only message logged.
                EXPECT_EQ(sink.m_messages, std::vector<std::string>{c.failure}) << version << " " << c.levels;
                EXPECT_TRUE(model.m_dendrites.empty()) << version << " " << c.levels;
            } else {
                EXPECT_EQ(model.deepestBranchLevel(), c.levels) << version;
            }
        }
    }
}

// A file of tissue outlines alone reads as no neuron: the warning says why.
TEST(NeurolucidaXML, ContoursWithoutASomaNameAreCounted)
{
    struct Case {
        const char* name;
        std::string body;
        const char* warning;
    };
    // The warning is singular or plural by count, and there is no warning once any contour is a
    // soma.
    const Case cases[] = {
        {"two outlines", "<contour name=\"Pia\"><point x=\"0\" y=\"0\" z=\"0\"/></contour>\n"
                         "<contour name=\"White Matter\"><point x=\"1\" y=\"0\" z=\"0\"/></contour>\n",
         "Import warning: 2 contours were passed over: none is named as a soma"},
        {"one outline", "<contour name=\"Layer 4\"><point x=\"0\" y=\"0\" z=\"0\"/></contour>\n",
         "Import warning: 1 contour was passed over: its name is no soma name"},
        {"an outline beside a soma", "<contour name=\"Pia\"/><contour name=\"Soma\"><point x=\"0\"/></contour>\n",
         nullptr},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importText(document("3.0", c.body), model)) << c.name;
        if (c.warning != nullptr)
            EXPECT_TRUE(sink.has(c.warning)) << c.name;
        else
            EXPECT_TRUE(sink.m_messages.empty()) << c.name << ": " << sink.m_messages.front();
    }
}

// A small file as recent versions write it: a thumbnail, stacked soma contours, a
// marker element of two points, and branches with spines and markers inside.
TEST(NeurolucidaXML, Fixture)
{
    const std::string text =
        readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/neurolucida_xml/marker_pairs_nested_branches.xml");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{FormatNeurolucidaXML});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importText(text, model));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    EXPECT_EQ(model.m_somas.size(), 2u);
    EXPECT_EQ(model.m_global.m_markers.at(String("landmark")).size(), 2u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // The root's y values in the fixture are 2 and 10.
    EXPECT_EQ(ysOf(root), (std::vector<float>{2, 10}));
    const Branch* first = root->m_pFirstChild;
    EXPECT_EQ(xsOf(first), (std::vector<float>{0, 3, 5}));
    EXPECT_EQ(first->m_spines.front().sampleIndex, 1u);
    EXPECT_EQ(first->m_markers.at(String("syn")).size(), 1u);
    EXPECT_EQ(first->m_pFirstChild->m_nEndingType, 1);
    EXPECT_EQ(first->m_pFirstChild->m_pNextSibling->m_nEndingType, 3);
    EXPECT_EQ(first->m_pNextSibling->m_nEndingType, 2);
}

// Counts global markers and the markers on dendrite branches only. Soma and axon markers are left
// out.
size_t markerCount(const MorphologyData& model)
{
    size_t count = 0;
    auto add = [&count](const MarkerMap& markers) {
        for (const auto& entry : markers)
            count += entry.second.size();
    };
    add(model.m_global.m_markers);
    for (const Tree& tree : model.m_dendrites)
        forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&add](const Branch& branch) { add(branch.m_markers); });
    return count;
}

// The version is a number, however it is written: from 4 on, nested branches are
// "branch" elements. Before 4 they are "tree" elements, and "branch" ones are left
// unread with a warning.
TEST(NeurolucidaXML, VersionIsTakenByItsNumber)
{
    const std::string fixture =
        readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/neurolucida_xml/marker_pairs_nested_branches.xml");
    ASSERT_FALSE(fixture.empty());
    struct Case {
        const char* version;
        size_t markers;
        double length;
        const char* warning;
    };
    // Any value read as at least 4 keeps branch elements. For "3.0" and the empty version, the
    // branches are skipped with everything inside them, losing one marker and leaving a length of
    // 8.0.
    const Case cases[] = {
        {"4.0", 3, 35.25, nullptr},
        {"4", 3, 35.25, nullptr},
        {"4.", 3, 35.25, nullptr},
        {"04.0", 3, 35.25, nullptr},
        {"4.1", 3, 35.25, nullptr},
        {"3.0", 2, 8.0,
         "Import warning: 2 branch elements were not read, with all they hold: documents of versions before 4 nest "
         "branches as tree elements"},
        {"", 2, 8.0, "Import warning: 2 branch elements were not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("version \"") + c.version + "\"");
        std::string text = fixture;
        const size_t at = text.find("version=\"4.0\" xmlns");
        ASSERT_NE(at, std::string::npos);
        // 13 is the length of version="4.0", so the replacement keeps the blank before xmlns.
        text.replace(at, 13, std::string("version=\"") + c.version + "\"");
        // Read whole and in chunks alike.
        for (size_t chunkBytes : {ScopedXmlChunking::wholeText, size_t(1), size_t(7), size_t(200)}) {
            SCOPED_TRACE(chunkBytes);
            const ScopedXmlChunking chunking(chunkBytes);
            CapturingSink sink;
            MorphologyData model;
            ASSERT_TRUE(importText(text, model));
            EXPECT_EQ(markerCount(model), c.markers);
            EXPECT_NEAR(neuriteLength(model), c.length, 0.01);
            if (c.warning == nullptr) {
                EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
            } else {
                ASSERT_EQ(sink.m_messages.size(), 1u);
                EXPECT_TRUE(sink.hasPrefix(c.warning)) << sink.m_messages.front();
            }
        }
    }
}

} // namespace
} // namespace quillmere
