#include "formats/NeuronJ.h"

#include "core/model/MorphologyData.h"
#include "registry/FormatTable.h"

#include "support/TestSupport.h"
#include "support/TreeShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

const std::string header = "// NeuronJ Data File - DO NOT CHANGE\n";

using Points = std::vector<std::pair<int, int>>;

// Each tracing as one or more segments of points.
std::string neuronJText(const std::vector<std::vector<Points>>& tracings)
{
    std::string text = header + "1.4.3\n// Parameters\n2\n";
    int number = 0;
    for (const std::vector<Points>& segments : tracings) {
        ++number;
        text += "// Tracing N" + std::to_string(number) + "\n" + std::to_string(number) + "\n0\n0\n\n\n";
        int segment = 0;
        for (const Points& points : segments) {
            text += "// Segment " + std::to_string(++segment) + " of Tracing N" + std::to_string(number) + "\n";
            for (const auto& point : points)
                text += std::to_string(point.first) + "\n" + std::to_string(point.second) + "\n";
        }
    }
    return text + "// End of NeuronJ Data File\n";
}

Points line(int x0, int y, int count)
{
    Points points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(x0 + i, y);
    return points;
}

std::vector<float> xsAndYs(const Branch* branch)
{
    std::vector<float> values;
    for (const Sample& sample : branch->m_samples) {
        values.push_back(sample.x);
        values.push_back(sample.y);
    }
    return values;
}

} // namespace

TEST(NeuronJContentTest, AcceptsAndRejects)
{
    struct Case {
        const char* name;
        std::string text;
        int32_t expected;
    };
    const Case cases[] = {
        {"header", header + "1.4.3\n", 3},
        {"header in lower case", "// neuronj data file - do not change\r\n", 3},
        {"header alone without line end", "// NeuronJ Data File - DO NOT CHANGE", 3},
        {"trailing space", "// NeuronJ Data File - DO NOT CHANGE \n", 0},
        {"empty line first", "\n" + header, 0},
        {"empty input", "", 0},
        {"another text", "// NeuronJ\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateNeuronJ, c.text), c.expected) << c.name;
}

TEST(NeuronJReader, OneTracingInTwoSegments)
{
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeuronJ, neuronJText({{{{1, 2}, {3, 4}}, {{3, 4}, {5, 6}}}}), model));
    EXPECT_TRUE(model.m_somas.empty());
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsAndYs(root), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(root->m_samples[1].z, 0.0f);
    EXPECT_EQ(root->m_samples[1].diameter, 1.0f);
}

// The attached tracing starts with a copy of the point it attaches to, so the gap
// between them is drawn and measured.
TEST(NeuronJReader, TracingAttachedToAnInnerPoint)
{
    const std::string text = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/neuronj/attached_tracing.ndf");
    ASSERT_EQ(validateText(validateNeuronJ, text), 3);
    EXPECT_EQ(detectFormat(text.data(), text.size()), int32_t(FormatNeuronJ));
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeuronJ, text, model));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(treesShape(model.m_dendrites), "(5(8)(5))");
    const Branch* attached = model.m_dendrites.front().m_pRoot->m_pFirstChild->m_pNextSibling;
    EXPECT_EQ(xsAndYs(attached), (std::vector<float>{30, 40, 30, 45, 30, 50, 31, 55, 33, 60}));
    const double first = 45.0 + 2.0 * std::sqrt(29.0);
    const double second = 5.0 + 5.0 + std::sqrt(26.0) + std::sqrt(29.0);
    EXPECT_NEAR(neuriteLength(model), first + second, 1e-3);
}

TEST(NeuronJReader, WhereTracingsAttach)
{
    struct Case {
        const char* name;
        std::vector<std::vector<Points>> tracings;
        const char* shape;
    };
    const Case cases[] = {
        // The last point: no split, and the merge joins the two without losing a point.
        {"at the last point", {{line(0, 0, 12)}, {{{11, 6}, {11, 10}}}}, "(14)"},
        // The second-to-last point is never a target: the last point is, 6.08 away.
        {"not at the second-to-last point", {{line(0, 0, 12)}, {{{10, 6}, {10, 10}}}}, "(14)"},
        {"7 away starts a tree of its own", {{line(0, 0, 12)}, {{{5, 7}, {5, 10}}}}, "(12)(2)"},
        {"starts within 5 of each other", {{line(0, 0, 12)}, {{{1, 3}, {5, 5}, {9, 6}}}}, "(12)(3)"},
        // Split at 8 first, then at 3: the part from 3 to 8 holds the part after 8.
        {"at points 3 and 8", {{line(0, 0, 12)}, {{{8, 6}, {8, 10}}}, {{{3, 6}, {3, 10}}}}, "(4(6(4)(3))(3))"},
        // A tracing attached to an attached one: its point 2 is the branch's sample 3.
        {"to an attached tracing", {{line(0, 0, 12)}, {{{5, 6}, {5, 10}, {5, 20}, {5, 30}, {5, 40}}}, {{{11, 20}, {20, 20}}}},
         "(6(7)(4(3)(3)))"},
        // One that starts on its target point drops its repeated start: its point 2
        // is then the branch's sample 2.
        {"to a tracing that starts on its target",
         {{line(0, 0, 12)}, {{{8, 0}, {8, 10}, {8, 20}, {8, 30}, {8, 40}}}, {{{14, 20}, {20, 20}}}},
         "(9(4)(3(3)(3)))"},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        ASSERT_TRUE(importFromText(importNeuronJ, neuronJText(c.tracings), model)) << c.name;
        EXPECT_EQ(treesShape(model.m_dendrites), c.shape) << c.name;
    }
    // The split point of the attached tracing is its own point (5, 20).
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeuronJ, neuronJText(cases[5].tracings), model));
    const Branch* attached = model.m_dendrites.front().m_pRoot->m_pFirstChild->m_pNextSibling;
    EXPECT_EQ(xsAndYs(attached), (std::vector<float>{5, 0, 5, 6, 5, 10, 5, 20}));
}

// Two tracings each closest to the other: the group is reported and starts a tree at
// its first tracing instead of vanishing.
TEST(NeuronJReader, CycleIsReportedAndKept)
{
    const std::vector<std::vector<Points>> tracings = {{{{0, 0}, {10, 0}, {20, 0}}}, {{{20, 6}, {10, 6}, {0, 6}}},
                                                       {line(100, 100, 3)}};
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeuronJ, neuronJText(tracings), model));
    EXPECT_TRUE(sink.hasPrefix("Import warning: 2 tracings attach only to one another in a cycle")) << sink.m_messages.size();
    ASSERT_EQ(model.m_dendrites.size(), 2u);
    EXPECT_EQ(xsAndYs(model.m_dendrites.back().m_pRoot), (std::vector<float>{0, 0, 10, 0, 20, 0, 20, 6, 10, 6, 0, 6}));
}

TEST(NeuronJReader, OddFilesReadWhatTheyCan)
{
    static const char binary[] = "// Tracing \x01\x02\0// Segment 1\n3\n\xfe\n";
    struct Case {
        const char* name;
        std::string text;
        size_t dendrites;
    };
    const Case cases[] = {
        {"header only", header, 0},
        {"segment before any tracing", header + "// Segment 1 of Tracing N1\n1\n2\n3\n4\n", 0},
        {"tracing without points", header + "// Tracing N1\n// Tracing N2\n// Segment 1 of Tracing N2\n1\n2\n3\n4\n", 1},
        {"x line without its y line", header + "// Tracing N1\n// Segment 1 of Tracing N1\n1\n2\n3\n", 1},
        {"binary after the header", header + std::string(binary, sizeof(binary) - 1), 1},
    };
    for (const Case& c : cases) {
        MorphologyData model;
        EXPECT_TRUE(importFromText(importNeuronJ, c.text, model)) << c.name;
        EXPECT_EQ(model.m_dendrites.size(), c.dendrites) << c.name;
    }
}
