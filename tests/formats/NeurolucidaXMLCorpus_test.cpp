// The real Neurolucida XML files of ../shared/corpus/neurolucida_xml: recognised by
// content as that format alone, read whole (every contour, tree, branch and point,
// counted from the files themselves), and written as ASC, DAT and XML that read
// back the same.

#include "formats/NeurolucidaASC.h"
#include "formats/NeurolucidaDAT.h"
#include "formats/NeurolucidaXML.h"

#include "NeurolucidaTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

// QUILLMERE_SHARED_DIR comes from the build. When the files are absent, the test skips instead of
// failing.
const std::string corpusFolder = std::string(QUILLMERE_SHARED_DIR) + "/corpus/neurolucida_xml";

// The file's own count of what it holds, from its lines (these files put one tag on
// a line): somas, trees, branch elements, points, nesting and path length, where a
// branch starts at its parent's last point.
struct FileCounts {
    int32_t contours = 0;
    int32_t somaPoints = 0;
    int32_t trees = 0;
    int32_t branchElements = 0;
    int32_t onlyChildren = 0;  // elements with exactly one nested branch: merged when read
    int32_t treePoints = 0;
    int32_t markers = 0;
    double length = 0.0;

    // Scans line by line with a stack of open elements. Each entry keeps its kind, whether it has
    // a point, its last point, and how many branch elements it contains.
    explicit FileCounts(const std::string& text)
    {
        struct Open {
            std::string kind;
            bool hasPoint = false;
            Sample last = {};
            int32_t children = 0;
        };
        std::vector<Open> open;
        std::istringstream lines(text);
        std::string line;
        // Finds the blank-prefixed name=" and parses from there with stof, which stops at the
        // closing quote. A missing attribute gives 0, so for <point x="1.5"/> x is 1.5 and z is 0.
        auto attribute = [](const std::string& l, const char* name) {
            const std::string key = std::string(" ") + name + "=\"";
            const size_t at = l.find(key);
            return at == std::string::npos ? 0.0f : std::stof(l.substr(at + key.size()));
        };
        while (std::getline(lines, line)) {
            // Trims the carriage return of CRLF files so that the exact comparison in closes
            // matches.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t start = line.find('<');
            if (start == std::string::npos)
                continue;
            const std::string tag = line.substr(start);
            // The tag name must be followed by a blank or '>', so a longer tag name that starts
            // the same way is not taken for this one.
            auto opens = [&tag](const char* name) {
                const std::string key = std::string("<") + name;
                return tag.compare(0, key.size(), key) == 0 &&
                       (tag[key.size()] == ' ' || tag[key.size()] == '>');
            };
            auto closes = [&tag](const char* name) { return tag == std::string("</") + name + ">"; };
            if (opens("contour")) {
                ++contours;
                open.push_back(Open{"contour", false, {}, 0});
            } else if (opens("tree") || opens("branch")) {
                Open element{opens("tree") ? "tree" : "branch", false, {}, 0};
                if (element.kind == "tree") {
                    ++trees;
                } else {
                    ++branchElements;
                    ++open.back().children;
                    // A new branch inherits its parent's last point, so the segment from the
                    // parent's end to the branch's first point counts toward the length.
                    element.hasPoint = open.back().hasPoint;
                    element.last = open.back().last;
                }
                open.push_back(element);
            } else if (opens("marker") || opens("spine")) {
                // Markers and spines are pushed so that their points fall outside tree points.
                // Spine points are counted nowhere.
                open.push_back(Open{tag.compare(0, 7, "<marker") == 0 ? "marker" : "spine", false, {}, 0});
            } else if (opens("point") && !open.empty()) {
                Open& top = open.back();
                if (top.kind == "contour") {
                    ++somaPoints;
                } else if (top.kind == "marker") {
                    ++markers;
                } else if (top.kind == "tree" || top.kind == "branch") {
                    ++treePoints;
                    const Sample p{attribute(tag, "x"), attribute(tag, "y"), attribute(tag, "z"), 0};
                    if (top.hasPoint)
                        length += std::sqrt(double(p.x - top.last.x) * (p.x - top.last.x) +
                                            double(p.y - top.last.y) * (p.y - top.last.y) +
                                            double(p.z - top.last.z) * (p.z - top.last.z));
                    top.last = p;
                    top.hasPoint = true;
                }
            } else if (closes("contour") || closes("tree") || closes("branch") || closes("marker") ||
                       closes("spine")) {
                if (!open.empty()) {
                    // Counts an element when it closes, if it held exactly one branch element.
                    if (open.back().children == 1)
                        ++onlyChildren;
                    open.pop_back();
                }
            }
        }
    }
};

// Totals per file, taken from the files' descriptions.
struct Expected {
    const char* name;
    int32_t somas;
    int32_t dendrites;
    int32_t axons;
};

// What the files' descriptions say they hold.
const Expected expectations[] = {
    {"snt_neuron_Neurolucida_XML_v4.xml", 17, 4, 1},
    {"pype9_purkinje_P60-3_20cells.xml", 180, 20, 0},
};

// Distinct points of the trees: every branch but a root repeats its parent's end.
int32_t distinctTreePoints(const MorphologyData& model)
{
    int32_t count = 0;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            forEachBranch(tree.m_pRoot, [&count](const Branch& branch) {
                // Every branch but a root drops one sample, the one it shares with its parent. A
                // root of 3 samples with two children of 3 samples each gives 3 + 2 + 2 = 7.
                count += int32_t(branch.m_samples.size()) - (branch.m_pParent ? 1 : 0);
            });
        }
    }
    return count;
}

void expectSameModel(const MorphologyData& a, const MorphologyData& b, float tolerance)
{
    // Length may differ by 1e-4 of the original plus 0.01. For a length of 1000 that allows 0.11.
    expectSameSomas(a, b, tolerance);
    expectSameTrees(a.m_dendrites, b.m_dendrites, tolerance);
    expectSameTrees(a.m_axons, b.m_axons, tolerance);
    EXPECT_NEAR(neuriteLength(a), neuriteLength(b), 1e-4 * neuriteLength(a) + 0.01);
}

TEST(NeurolucidaXMLCorpus, EveryFileIsReadWholeAndWrittenBack)
{
    for (const Expected& expected : expectations) {
        SCOPED_TRACE(expected.name);
        const std::string bytes = readFile(corpusFolder + "/" + expected.name);
        if (bytes.empty())
            GTEST_SKIP() << "no Neurolucida XML corpus at " << corpusFolder;
        // Content recognition must claim exactly the XML format, with no other format claiming the
        // file.
        EXPECT_EQ(claimingFormats(bytes), std::vector<int32_t>{FormatNeurolucidaXML});

        // The sink collects the messages logged while it exists, so an empty list means the import
        // gave no warnings.
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importFromText(importNeurolucidaXML, bytes, model));
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();

        const FileCounts file(bytes);
        EXPECT_EQ(int32_t(model.m_somas.size()), expected.somas);
        EXPECT_EQ(int32_t(model.m_somas.size()), file.contours);
        int32_t somaPoints = 0;
        for (const Soma& soma : model.m_somas) {
            somaPoints += int32_t(soma.m_samples.size());
            EXPECT_EQ(soma.m_nType, SomaClosedContour);
        }
        EXPECT_EQ(somaPoints, file.somaPoints);
        EXPECT_EQ(int32_t(model.m_dendrites.size()), expected.dendrites);
        EXPECT_EQ(int32_t(model.m_axons.size()), expected.axons);
        EXPECT_EQ(file.trees, expected.dendrites + expected.axons);
        // Each tree's root and each branch element is a branch, less the single children merged
        // into their parent. A tree holding one branch element that holds two branches gives 1 + 3
        // - 1 = 3.
        EXPECT_EQ(branchCount(model.m_dendrites) + branchCount(model.m_axons),
                  file.trees + file.branchElements - file.onlyChildren);
        EXPECT_EQ(distinctTreePoints(model), file.treePoints);
        EXPECT_EQ(int32_t(model.markerCount()), file.markers);
        // The import's length must match the length summed from the file's own coordinates to
        // within a millionth.
        EXPECT_NEAR(neuriteLength(model), file.length, 1e-6 * file.length);

        // Written in every format of the family that holds any number of children,
        // in their styles, and read back the same within the writers' two decimals.
        struct Writer {
            const char* name;
            FormatExportFunction exporter;
            FormatImportFunction importer;
            int32_t format;
            int32_t style;
        };
        // Each row gives a writer, the reader of its output, the format id the content test must
        // return, and the export style.
        const Writer writers[] = {
            {"ASC", exportNeurolucidaASC, importNeurolucidaASC, FormatNeurolucidaASC, 0},
            {"DAT", exportNeurolucidaDAT, importNeurolucidaDAT, FormatNeurolucidaDAT, 0},
            {"DAT corrected", exportNeurolucidaDAT, importNeurolucidaDAT, FormatNeurolucidaDAT, 8},
            {"XML", exportNeurolucidaXML, importNeurolucidaXML, FormatNeurolucidaXML, 0},
            {"XML nlxml4", exportNeurolucidaXML, importNeurolucidaXML, FormatNeurolucidaXML, 10},
        };
        for (const Writer& writer : writers) {
            SCOPED_TRACE(writer.name);
            bool ok = false;
            const std::string written = exportWithStyle(writer.exporter, model, writer.style, &ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(claimingFormats(written), std::vector<int32_t>{writer.format});
            MorphologyData back;
            ASSERT_TRUE(importFromText(writer.importer, written, back));
            // Two decimals round by at most 0.005. A tolerance of 0.006 leaves room for float
            // error on top of that.
            expectSameModel(model, back, 0.006f);
        }
    }
}

} // namespace
} // namespace quillmere
