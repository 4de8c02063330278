/*
 * Tests the MaxSim text format: its content check, the layout and node counts its writer produces,
 * that an export reads back to the same trees and the same text, and how its reader fails. Each
 * test builds a model from branches and exports it through exportText. It then compares the text,
 * the messages caught by a CapturingSink, or the tree shape that importMaxSim reads back.
 */
#include "formats/MaxSim.h"

#include "core/model/MorphologyData.h"
#include "core/options/Options.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmere;
using namespace quillmere::test;

namespace {

// Uses default export options and passes no result flag, so each test judges the export by the
// text alone.
std::string exportText(const MorphologyData& model)
{
    return exportToText(exportMaxSim, model, ExportOptions(), nullptr, 1 << 20);
}

} // namespace

TEST(MaxSimContentTest, FirstLinePrefix)
{
    // The check gives 3 only for a first line starting "# number of nodes:", in any letter case,
    // with or without a newline. Any other first line, or empty input, gives 0.
    EXPECT_EQ(validateText(validateMaxSim, "# number of nodes: 0\n"), 3);
    EXPECT_EQ(validateText(validateMaxSim, "# NUMBER OF NODES: 12"), 3);
    EXPECT_EQ(validateText(validateMaxSim, "# nodes: 12\n"), 0);
    EXPECT_EQ(validateText(validateMaxSim, "1 1 0 0 0 1 -1\n"), 0);
    EXPECT_EQ(validateText(validateMaxSim, ""), 0);
}

TEST(MaxSimWriter, OneBranchOfThreeSamples)
{
    MorphologyData model;
    // The dendrite gives no line, so the expected text holds only the axon's three nodes. Node 1
    // has parent -1 and daughter 2, and node 3 has daughter -1. The start line has no diameter
    // column, so 1.5 is dropped, while 1.00 and 0.50 are kept.
    model.addAxon()->setRoot(branchOf({point(1, 2, 3, 1.5f), point(4, 2, 3, 1), point(5, -2, 3, 0.5f)}));
    model.addDendrite()->setRoot(branchOf({point(9, 9, 9, 1), point(8, 8, 8, 1)}));
    EXPECT_EQ(exportText(model), "# number of nodes: 3\n"
                                 "# axon: 0 3\n"
                                 "1 0   -1 2 -1     1.00 2.00 3.00\n"
                                 "2 2   1 3 -1     4.00 2.00 3.00 1.00\n"
                                 "3 2   2 -1 -1     5.00 -2.00 3.00 0.50\n");
}

// Diameters of start and branch-point nodes are not written; trees and lengths are kept.
TEST(MaxSimWriter, ReadsBackWhole)
{
    MorphologyData model;
    // A one-point root that forks, a chain under it, and two more axons (one of them a single
    // point) make the header count 12 nodes.
    Branch* forked = model.addAxon()->setRoot(branchOf({point(1, 1, 1, 2)}));
    Branch* first = addChild(forked, branchOf({point(1, 1, 1, 2), point(4, 5, 1, 2), point(7, 9, 1, 1)}));
    Branch* only = addChild(first, branchOf({point(7, 9, 1, 1), point(7, 12, 1, 1)}));
    addChild(only, branchOf({point(7, 12, 1, 1), point(7, 14, 1, 1)}));
    addChild(only, branchOf({point(7, 12, 1, 1), point(9, 14, 1, 1)}));
    addChild(forked, branchOf({point(1, 1, 1, 2), point(1, -4, 1, 2)}));
    model.addAxon()->setRoot(branchOf({point(-1, 0, 0, 1), point(-6, 0, 0, 1), point(-6, 5, 0, 1)}));
    model.addAxon()->setRoot(branchOf({point(3, 3, 3, 1)}));

    const std::string text = exportText(model);
    EXPECT_EQ(text.substr(0, 21), "# number of nodes: 12");
    EXPECT_EQ(claimingFormats(text), std::vector<int32_t>{10});
    MorphologyData back;
    // Created before the import so that it catches anything the reader reports; the import must
    // report nothing.
    CapturingSink sink;
    ASSERT_TRUE(importFromText(importMaxSim, text, back));
    EXPECT_TRUE(sink.m_messages.empty()) << testing::PrintToString(sink.m_messages);
    EXPECT_EQ(treeShape(back), treeShape(model));
    EXPECT_NEAR(neuriteLength(back), neuriteLength(model), 1e-3);
    // Exporting what was read back must give the same bytes, so a second round trip changes
    // nothing.
    EXPECT_EQ(exportText(back), text);
}

// The counts written are the nodes the file holds; a model with points the file does
// not hold (a third child) says so, with the count of each. A root of one point that
// forks is written twice, and that loses nothing: it is expected twice.
TEST(MaxSimWriter, CountsMatchTheFileAndDropsAreReported)
{
    struct Case {
        bool loneRoot;
        int32_t children;
        const char* counts;
        std::vector<std::string> messages;
        const char* shape;
    };
    // With three children, the third child's samples are not in the file: 6 nodes are written
    // where 8 were expected. The lone-root cases give the same 6 lines, and the first branch reads
    // back with 1 sample instead of 2.
    const Case cases[] = {
        {false, 2, "# number of nodes: 6\n# axon: 0 6\n", {}, "|[2/2 3/0 3/0 ]|"},
        {false, 3, "# number of nodes: 6\n# axon: 0 6\n", {"Export warning: Sample count (6 is not as expected (8)."},
         "|[2/2 3/0 3/0 ]|"},
        {true, 2, "# number of nodes: 6\n# axon: 0 6\n", {}, "|[1/2 3/0 3/0 ]|"},
        {true, 3, "# number of nodes: 6\n# axon: 0 6\n", {"Export warning: Sample count (6 is not as expected (8)."},
         "|[1/2 3/0 3/0 ]|"},
    };
    for (const Case& c : cases) {
        // Labels each expectation so that a failing case can be told apart.
        const std::string name = std::string(c.loneRoot ? "lone root, " : "") + std::to_string(c.children);
        MorphologyData model;
        BranchData root = c.loneRoot ? branchOf({point(1, 0, 0, 1)}) : branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1)});
        Branch* branch = model.addAxon()->setRoot(root);
        for (int32_t i = 0; i < c.children; ++i)
            addChild(branch, branchOf({point(1, 0, 0, 1), point(2, float(i), 0, 1), point(3, float(i), 0, 1)}));
        CapturingSink sink;
        const std::string text = exportText(model);
        // In "# number of nodes: 6\n" the first newline is at index 20. Searching from 22 finds
        // the end of the axon line, so both header lines are compared.
        EXPECT_EQ(text.substr(0, text.find('\n', 22) + 1), c.counts) << name;
        EXPECT_EQ(sink.m_messages, c.messages) << name;
        MorphologyData back;
        ASSERT_TRUE(importFromText(importMaxSim, text, back)) << name;
        EXPECT_EQ(treeShape(back), c.shape) << name;
    }
}

// An axon whose root has no sample is not written, and said so once: the count the file
// is checked against is of the axons written (it used to wrap below zero for an empty
// root with an empty child, and to count the points of the tree left out).
TEST(MaxSimWriter, AxonWithoutRootSampleIsReportedOnce)
{
    struct Case {
        const char* name;
        BranchData child;
    };
    const Case cases[] = {
        {"empty root, empty child", BranchData()},
        {"empty root, child of three samples", branchOf({point(0, 0, 0, 1), point(1, 0, 0, 1), point(2, 0, 0, 1)})},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        // The axon with an empty root is left out whatever its child holds. Only the second axon's
        // 2 samples are counted, and one warning is expected.
        addChild(model.addAxon()->setRoot(BranchData()), c.child);
        model.addAxon()->setRoot(branchOf({point(5, 0, 0, 1), point(6, 0, 0, 1)}));
        CapturingSink sink;
        const std::string text = exportText(model);
        EXPECT_EQ(text.substr(0, text.find('\n', 22) + 1), "# number of nodes: 2\n# axon: 0 2\n") << c.name;
        EXPECT_EQ(sink.m_messages, std::vector<std::string>{"Export warning: An axon whose root has no sample is not written."})
            << c.name;
    }
}

TEST(MaxSimReader, Failures)
{
    // The head puts a node line before "# axon:"; the first case shows that such lines are
    // ignored.
    const std::string head = "# number of nodes: 3\n1 0 -1 2 -1 0 0 0\n# axon: 0 3\n";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string shape;
        const char* message;
    };
    // In the first case, the blank line and the five-number line "3 2 2 -1 -1" are passed over,
    // leaving one branch of two nodes. Each other case must fail, leave the model empty and report
    // its message exactly once.
    const Case cases[] = {
        {"lines before the axon and short lines are passed over",
         head + "1 0 -1 2 -1 0 0 0\n\n2 2 1 3 -1 5 0 0 1\n3 2 2 -1 -1\n", true, "|[2/0 ]|", nullptr},
        {"start with a parent", head + "1 0 4 2 -1 0 0 0\n", false, "||",
         "Import failure: At axon start, unexpected parent or 2nd daughter"},
        {"unknown parent", head + "1 0 -1 2 -1 0 0 0\n2 2 7 -1 -1 1 1 1 1\n", false, "||",
         "Import failure: Couldn't find branch parent: 7"},
        {"second daughter alone", head + "1 0 -1 2 -1 0 0 0\n2 2 1 -1 5 1 1 1 1\n", false, "||",
         "Import failure: Unexpected structure: daughter branch 2 exists, even though there is no daughter branch 1"},
        {"unknown type", head + "1 3 -1 2 -1 0 0 0\n", false, "||", "Import failure: Unexpected point type: 3"},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        CapturingSink sink;
        EXPECT_EQ(importFromText(importMaxSim, c.text, model), c.ok) << c.name;
        EXPECT_EQ(treeShape(model), c.shape) << c.name;
        // The accepted case expects no message, so none is counted.
        if (c.message != nullptr) {
            EXPECT_EQ(sink.count(c.message), 1u) << c.name << ": " << testing::PrintToString(sink.m_messages);
        }
    }
}
