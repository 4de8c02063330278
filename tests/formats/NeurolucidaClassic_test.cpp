/*
 * Tests the classic Neurolucida importer and exporter through two small subclasses that swap the
 * on-disk record syntax for plain text lines, so each test sets the exact stream of major and
 * minor codes. LineImporter reads one record per line from memory. RecordingExporter stores every
 * record it is handed and also writes it as a line LineImporter can read, so an export can be fed
 * back through importRecords for a round trip. Import tests trace how code sequences rebuild
 * somas, trees, forks and markers, and which odd records warn. Export tests check the emitted
 * codes, the header extent and the warnings for content the format cannot hold.
 */
#include "formats/NeurolucidaClassic.h"

#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
using test::CapturingSink;
namespace {

// One record as the exporter receives it: its major and minor codes and the sample it carries.
// RecordingExporter keeps these in write order so tests can compare code sequences.
struct Record {
    int32_t major;
    int32_t minor;
    Sample sample;
};

// A small variant for the tests: one record per line, "major minor x y z diameter".
// A line "bad" is a malformed record; a first line "badheader" a malformed header.
class LineImporter : public NeurolucidaClassicImporter {
public:
    // Consumes exactly one line. Every line except "badheader" is accepted as a header, and the
    // header struct is never filled in, so its fields keep their defaults on import.
    bool readHeader(Input& input, NeurolucidaClassicHeader&) override
    {
        String line = input.readLine();
        return !line.equals("badheader");
    }

    bool readRecord(Input& input, int32_t& major, int32_t& minor, Sample& sample, bool& endOfInput) override
    {
        String line = input.readLine();
        // Blank or whitespace-only lines are skipped by reading on. End of input is reported, with
        // success, only once no bytes remain, so a trailing newline ends the stream cleanly.
        if (line.trim().isEmpty()) {
            endOfInput = input.bytesRemaining() <= 0;
            if (!endOfInput)
                return readRecord(input, major, minor, sample, endOfInput);
            return true;
        }
        // A false return is how the base importer learns of a malformed sample;
        // MalformedHeaderAndRecord expects it to fail the whole import.
        if (line.equals("bad"))
            return false;
        // Fields are read in the order streamText and writeRecord write them: major, minor, x, y,
        // z, diameter.
        FieldScanner fields(line);
        fields.readInt(major);
        fields.readInt(minor);
        fields.readFloat(sample.x);
        fields.readFloat(sample.y);
        fields.readFloat(sample.z);
        fields.readFloat(sample.diameter);
        return true;
    }
};

class RecordingExporter : public NeurolucidaClassicExporter {
public:
    void writeHeader(Output& output, const NeurolucidaClassicHeader& header) override
    {
        // Keeps a copy of the header the exporter built, so tests can check its file id and
        // extent. Only the fixed word "header" is written, which LineImporter accepts.
        m_header = header;
        output.writeLine("header", false);
    }
    void writeRecord(Output& output, int32_t major, int32_t minor, const Sample& sample) override
    {
        // Each record is stored before it is formatted, so the code sequence can be checked
        // whatever the output does.
        m_records.push_back({major, minor, sample});
        // Coordinates are written with two decimals, which is enough for exact round trips of the
        // values used here, such as 2.5 or -30.
        String line = intToString(major) + " " + intToString(minor) + " " + floatToString(sample.x, 2) + " " +
                      floatToString(sample.y, 2);
        line.append(" ");
        line.append(floatToString(sample.z, 2));
        line.append(" ");
        line.append(floatToString(sample.diameter, 2));
        output.writeLine(line, false);
    }

    NeurolucidaClassicHeader m_header;
    std::vector<Record> m_records;
};

Sample point(float n)
{
    // x is n and y is 10n, at z 0 with diameter 1. expectSamples compares x alone, so the numbers
    // in expected lists are the n given here; point(3) is (3, 30, 0, 1).
    return Sample{n, 10 * n, 0, 1};
}

std::string streamText(const std::vector<Record>& records)
{
    // The first line only has to differ from "badheader". Each record then takes one line, and
    // std::to_string prints floats with six decimals.
    std::string text = "header\n";
    for (const Record& r : records) {
        text += std::to_string(r.major) + " " + std::to_string(r.minor) + " " + std::to_string(r.sample.x) + " " +
                std::to_string(r.sample.y) + " " + std::to_string(r.sample.z) + " " +
                std::to_string(r.sample.diameter) + "\n";
    }
    return text;
}

// Imports with default options; the result is the importer's success flag, false on a malformed
// header or sample.
bool importRecords(const std::string& text, MorphologyData& model)
{
    InputMem input(text.data(), int32_t(text.size()), false);
    ImportOptions options;
    LineImporter importer;
    return importer.importMorphology(input, model, &options);
}

// Checks the branch's samples by x alone, in order, and tags each mismatch with its index. The
// ASSERTs return from this helper only, not from the calling test.
void expectSamples(const Branch* branch, const std::vector<float>& numbers)
{
    ASSERT_NE(branch, nullptr);
    ASSERT_EQ(branch->m_samples.size(), numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_FLOAT_EQ(branch->m_samples[i].x, numbers[i]) << i;
}

// Traced: {10,1} and {2,1} start the tree at 0, {1,2} adds 1, and {10,5} at 2 closes the root as
// {0,1,2}. {1,2} records then fill the first child, 2 and 3, and {10,101} followed by {1,2} at 4
// ends it. {2,2} at 2 opens the second child, which runs 2, 5, 6 in the same way.
const std::vector<Record> forkStream = {
    {10, 1, point(0)},   {2, 1, point(0)},  {1, 2, point(1)},    {10, 5, point(2)},
    {1, 2, point(2)},    {1, 2, point(3)},  {10, 101, point(4)}, {1, 2, point(4)},
    {2, 2, point(2)},    {1, 2, point(5)},  {10, 101, point(6)}, {1, 2, point(6)},
};

TEST(NeurolucidaClassicImport, ForkRebuildsBinaryTree)
{
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importRecords(streamText(forkStream), model));
    EXPECT_TRUE(sink.m_messages.empty());
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    expectSamples(root, {0, 1, 2});
    expectSamples(root->m_pFirstChild, {2, 3, 4});
    // The fork is binary: the root has exactly the two children, and the second has no further
    // sibling.
    expectSamples(root->m_pFirstChild->m_pNextSibling, {2, 5, 6});
    EXPECT_EQ(root->m_pFirstChild->m_pNextSibling->m_pNextSibling, nullptr);
}

// Real tracings start a branch away from its fork: the branch begins at a copy of the
// fork point, and its first record replaces the copy only at the same place (with
// its own diameter).
TEST(NeurolucidaClassicImport, BranchesStartAtTheirForkPoint)
{
    // Lies at the fork point (2, 20, 0) but has diameter 3, so it should replace the copied fork
    // point at the start of the second branch.
    const Sample forkWide{2, 20, 0, 3};
    MorphologyData model;
    CapturingSink sink;
    // The first child's first record is point(3), away from the fork at 2, so a copy of the fork
    // point is inserted: {2,3,4}. The nested fork at 6 behaves the same way: the grandchild
    // starting at point(7) gets 6 prepended, and the one starting at point(9) does too.
    ASSERT_TRUE(importRecords(streamText({
                                  {10, 1, point(0)}, {2, 1, point(0)},   {1, 2, point(1)},
                                  {10, 5, point(2)}, {1, 2, point(3)},   {10, 101, point(4)},
                                  {1, 2, point(4)},  {2, 2, forkWide},   {1, 2, point(5)},
                                  {10, 5, point(6)}, {1, 2, point(7)},   {10, 101, point(8)},
                                  {1, 2, point(8)},  {2, 2, point(9)},   {10, 101, point(10)},
                                  {1, 2, point(10)},
                              }),
                              model));
    EXPECT_TRUE(sink.m_messages.empty());
    const Branch* root = model.m_dendrites.front().m_pRoot;
    expectSamples(root, {0, 1, 2});
    expectSamples(root->m_pFirstChild, {2, 3, 4});
    const Branch* second = root->m_pFirstChild->m_pNextSibling;
    expectSamples(second, {2, 5, 6});
    // Shows the replacing record's own diameter survives, rather than the copied fork point's
    // diameter of 1.
    EXPECT_FLOAT_EQ(second->m_samples[0].diameter, 3);
    expectSamples(second->m_pFirstChild, {6, 7, 8});
    expectSamples(second->m_pFirstChild->m_pNextSibling, {6, 9, 10});
}

TEST(NeurolucidaClassicImport, CutStreamWarnsAndMerges)
{
    // The first eight records stop after the first child's last sample, before the {2,2} record
    // that would open the second branch.
    std::vector<Record> cut(forkStream.begin(), forkStream.begin() + 8);
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importRecords(streamText(cut), model));
    EXPECT_TRUE(sink.has("Import warning: Terminated without finding second branch\n"));
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // With no second branch, the lone child is merged into the root. The child's copy of the fork
    // point 2 is not repeated, so {0,1,2} and {2,3,4} join as {0,1,2,3,4}.
    expectSamples(root, {0, 1, 2, 3, 4});
    EXPECT_EQ(root->m_pFirstChild, nullptr);
}

TEST(NeurolucidaClassicImport, OddRecords)
{
    MorphologyData model;
    CapturingSink sink;
    ASSERT_TRUE(importRecords(streamText({
                                  {1, 2, point(9)},     // before any tree: dropped
                                  {10, 5, point(9)},    // fork before any tree: dropped
                                  {10, 1, point(0)},
                                  {2, 1, point(0)},
                                  {1, 2, point(1)},
                                  {2, 5, point(7)},     // no flag set: dropped
                                  {1, 3, point(2)},     // added, with a warning
                                  {1, 200, point(8)},   // ignored silently
                                  {7, 1, point(8)},     // unknown major
                                  {32, 1, point(8)},    // ignored
                                  {10, 77, point(8)},   // unknown minor
                              }),
                              model));
    // Of the odd records only {1,3}, {7,1} and {10,77} warn. {1,200}, {32,1}, the records before
    // the tree and {2,5} pass without a message.
    EXPECT_TRUE(sink.has("Import warning: Unexpected minor number"));
    EXPECT_TRUE(sink.has("Import warning: Ignoring unknown major: 7"));
    EXPECT_TRUE(sink.has("Import warning: Unknown minor: 77"));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    // The tree keeps just 0 and 1 from its own records plus point(2) from the warned {1,3} record.
    // point(7) and the other odd records add no samples.
    expectSamples(model.m_dendrites.front().m_pRoot, {0, 1, 2});
}

TEST(NeurolucidaClassicImport, SomasAndMarkers)
{
    MorphologyData model;
    // {10,41}, {2,41} and two {1,42} records build a soma of three samples, and a later {3,n}
    // record attaches to it. {10,61} starts a dendrite that reads back with type 1, and the {3,4}
    // record inside it lands on its root branch.
    ASSERT_TRUE(importRecords(streamText({
                                  {3, 2, point(50)},    // before any object: global
                                  {10, 41, point(0)},
                                  {2, 41, point(0)},
                                  {1, 42, point(1)},
                                  {1, 42, point(2)},
                                  {3, 1, point(51)},    // after the soma's points: the soma's
                                  {3, 77, point(52)},   // a set number past the symbols
                                  {10, 61, point(0)},
                                  {2, 61, point(0)},
                                  {1, 62, point(1)},
                                  {3, 4, point(53)},    // on the apical branch
                                  {10, 101, point(2)},
                                  {1, 62, point(2)},
                              }),
                              model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_nType, SomaOpenContour);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 3u);
    const MarkerMap& somaMarkers = model.m_somas.front().m_markers;
    // A {3,n} record becomes the marker set "Marker n". Minor 1 gives type 1 and minor 2 gives
    // type 2, while minor 77 also gives type 1.
    ASSERT_EQ(somaMarkers.count(String("Marker 1")), 1u);
    EXPECT_EQ(somaMarkers.at(String("Marker 1")).front().type, 1);
    ASSERT_EQ(somaMarkers.count(String("Marker 77")), 1u);
    EXPECT_EQ(somaMarkers.at(String("Marker 77")).front().type, 1);
    ASSERT_EQ(model.m_global.m_markers.count(String("Marker 2")), 1u);
    EXPECT_EQ(model.m_global.m_markers.at(String("Marker 2")).front().type, 2);
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(model.m_dendrites.front().m_nType, 1);
    ASSERT_EQ(model.m_dendrites.front().m_pRoot->m_markers.count(String("Marker 4")), 1u);
}

TEST(NeurolucidaClassicImport, MalformedHeaderAndRecord)
{
    CapturingSink sink;
    MorphologyData model;
    // The same model is reused for both failing imports; the first fails on its header line, the
    // second on the "bad" line after a tree has begun.
    EXPECT_FALSE(importRecords("badheader\n10 1 0 0 0 1\n", model));
    EXPECT_TRUE(sink.has("Import failure: Malformed header!"));
    EXPECT_FALSE(importRecords("header\n10 1 0 0 0 1\n2 1 0 0 0 1\nbad\n", model));
    EXPECT_TRUE(sink.has("Import failure: Malformed sample!"));
    // Even though the second stream opened a tree before the bad line, no dendrite is left in the
    // model.
    EXPECT_TRUE(model.m_dendrites.empty());
}

MorphologyData exportModel()
{
    // One soma of three samples, and a dendrite whose root {0,1,2} forks into {2,3,4}, carrying
    // marker set "a", and {2,5,6}. An axon of two samples follows. RecordsAndRoundTrip and the
    // warning tests build on this model.
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaOpenContour; // an outline readers can measure goes as it stands
    soma.m_samples = {point(-3), point(-2), Sample{-2.5f, -30, 0, 1}};
    Tree& tree = *model.addDendrite();
    BranchData root;
    root.m_samples = {point(0), point(1), point(2)};
    Branch* rootBranch = tree.setRoot(root);
    BranchData first;
    first.m_samples = {point(2), point(3), point(4)};
    // The name "a" is not written: the set comes back from the round trip as "Marker 1".
    first.m_markers[String("a")].push_back(Marker{3.5f, 0, 0, 1, 5});
    BranchData second;
    second.m_samples = {point(2), point(5), point(6)};
    Branch* firstBranch = insertFirstChild(rootBranch, first);
    insertNextSibling(firstBranch, second);
    Tree& axon = *model.addAxon();
    BranchData axonRoot;
    axonRoot.m_samples = {point(-1), point(-5)};
    axon.setRoot(axonRoot);
    return model;
}

std::string exportRecords(const MorphologyData& model, RecordingExporter& exporter, bool* ok = nullptr)
{
    // A 1 MiB buffer, far more than any model here needs, so output space never limits these
    // exports.
    std::vector<char> buffer(1 << 20);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    ExportOptions options;
    options.m_sFileName = "cell.asc";
    bool result = exporter.exportMorphology(output, model, &options);
    if (ok)
        *ok = result;
    // The written text is exactly the bytes between the buffer start and the output's current
    // position.
    return std::string(buffer.data(), size_t(output.m_pCurrent - output.m_pStart));
}

TEST(NeurolucidaClassicExport, RecordsAndRoundTrip)
{
    MorphologyData model = exportModel();
    RecordingExporter exporter;
    bool ok = false;
    std::string text = exportRecords(model, exporter, &ok);
    EXPECT_TRUE(ok);
    EXPECT_STREQ(exporter.m_header.m_sFileId.c_str(), "cell.asc");
    // 150 is the value the header builder gives this field, also for an empty model in
    // HeaderExtent.
    EXPECT_EQ(exporter.m_header.m_nId1, 150);
    // The minimum x -5 comes from the axon's point(-5); the maximum x 6 and y 60 come from
    // point(6) at the end of the second child.
    EXPECT_FLOAT_EQ(exporter.m_header.m_fMinX, -5);
    EXPECT_FLOAT_EQ(exporter.m_header.m_fMaxX, 6);
    EXPECT_FLOAT_EQ(exporter.m_header.m_fMaxY, 60);

    // The soma's three samples take four records. The root's samples are written up to the {10,5}
    // fork, and the first child ends with the marker record {3,1} before its {10,101} and last
    // sample. The second child opens with {2,2}, and the axon uses its own pair {10,21} and
    // {1,22}.
    const std::vector<std::pair<int32_t, int32_t>> codes = {
        {10, 41}, {2, 41}, {1, 42}, {1, 42},                         // soma
        {10, 1},  {2, 1},  {1, 2},   {10, 5}, {1, 2},                // root to the fork
        {1, 2},   {3, 1},  {10, 101}, {1, 2},                        // first child
        {2, 2},   {1, 2},  {10, 101}, {1, 2},                        // second child
        {10, 21}, {2, 21}, {10, 101}, {1, 22},                       // axon
    };
    ASSERT_EQ(exporter.m_records.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(exporter.m_records[i].major, codes[i].first) << i;
        EXPECT_EQ(exporter.m_records[i].minor, codes[i].second) << i;
    }

    // Reading the export back must rebuild the same tree without a single warning, including the
    // marker set and the axon.
    MorphologyData back;
    CapturingSink sink;
    ASSERT_TRUE(importRecords(text, back));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    const Branch* root = back.m_dendrites.front().m_pRoot;
    expectSamples(root, {0, 1, 2});
    expectSamples(root->m_pFirstChild, {2, 3, 4});
    expectSamples(root->m_pFirstChild->m_pNextSibling, {2, 5, 6});
    EXPECT_EQ(root->m_pFirstChild->m_markers.count(String("Marker 1")), 1u);
    expectSamples(back.m_axons.front().m_pRoot, {-1, -5});
    EXPECT_EQ(back.m_somas.front().m_samples.size(), 3u);
}

TEST(NeurolucidaClassicExport, OneSampleRootAndEmptyParts)
{
    MorphologyData model;
    Tree& tree = *model.addDendrite();
    BranchData root;
    root.m_samples = {point(4)};
    tree.setRoot(root);
    model.appendSoma();          // no samples: nothing to write
    model.addAxon()->setRoot(BranchData());  // no samples either
    RecordingExporter exporter;
    std::string text = exportRecords(model, exporter);
    // A one-sample root still takes four records, and all of them carry the same point(4).
    ASSERT_EQ(exporter.m_records.size(), 4u);
    const std::pair<int32_t, int32_t> codes[] = {{10, 1}, {2, 1}, {10, 101}, {1, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(exporter.m_records[i].major, codes[i].first);
        EXPECT_EQ(exporter.m_records[i].minor, codes[i].second);
        EXPECT_FLOAT_EQ(exporter.m_records[i].sample.x, 4);
    }
    MorphologyData back;
    ASSERT_TRUE(importRecords(text, back));
    // The repeated point reads back as a branch of two samples, both at 4.
    expectSamples(back.m_dendrites.front().m_pRoot, {4, 4});
}

// An only child is read back as the rest of its parent; a first sample of its own
// (not its parent's end) stays among them.
TEST(NeurolucidaClassicExport, OnlyChildKeepsAFirstSampleOfItsOwn)
{
    MorphologyData model;
    Tree& tree = *model.addDendrite();
    BranchData root;
    root.m_samples = {point(0), point(1), point(2)};
    BranchData away;
    away.m_samples = {point(5), point(3), point(4)};
    BranchData repeating;
    repeating.m_samples = {point(4), point(6)};
    // The child's first sample 5 is away from the root's end 2, while the grandchild's first
    // sample 4 equals the child's end.
    Branch* child = insertFirstChild(tree.setRoot(root), away);
    insertFirstChild(child, repeating);
    RecordingExporter exporter;
    std::string text = exportRecords(model, exporter);
    MorphologyData back;
    ASSERT_TRUE(importRecords(text, back));
    const Branch* backRoot = back.m_dendrites.front().m_pRoot;
    // Each only child merges into its parent. The child's own start 5 is kept, but the
    // grandchild's 4 repeats the child's end and appears once: {0,1,2} + {5,3,4} + {6}.
    expectSamples(backRoot, {0, 1, 2, 5, 3, 4, 6});
    EXPECT_EQ(backRoot->m_pFirstChild, nullptr);
}

void expectBounds(const NeurolucidaClassicHeader& header, const Sample& minimum, const Sample& maximum)
{
    EXPECT_FLOAT_EQ(header.m_fMinX, minimum.x);
    EXPECT_FLOAT_EQ(header.m_fMinY, minimum.y);
    EXPECT_FLOAT_EQ(header.m_fMinZ, minimum.z);
    EXPECT_FLOAT_EQ(header.m_fMaxX, maximum.x);
    EXPECT_FLOAT_EQ(header.m_fMaxY, maximum.y);
    EXPECT_FLOAT_EQ(header.m_fMaxZ, maximum.z);
}

// The extent comes from the points themselves: all-negative coordinates keep a
// negative maximum, and a model without points gives 0 and 0.
TEST(NeurolucidaClassicExport, HeaderExtent)
{
    // Without any point the extent is 0 on every axis, not some sentinel left over from a min/max
    // scan.
    MorphologyData empty;
    NeurolucidaClassicHeader header;
    ExportOptions options;
    buildNeurolucidaClassicHeader(&options, empty, header);
    EXPECT_EQ(header.m_fMinX, 0.0f);
    EXPECT_EQ(header.m_fMaxX, 0.0f);
    EXPECT_EQ(header.m_fMinZ, 0.0f);
    EXPECT_EQ(header.m_nId1, 150);

    MorphologyData negative;
    Soma& soma = *negative.appendSoma();
    soma.m_nType = SomaOpenContour;
    soma.m_samples = {Sample{-5, -6, -7, 1}, Sample{-1, -2, -3, 1}, Sample{-3, -2, -5, 1}};
    Branch* root = negative.addDendrite()->setRoot(test::branchOf({Sample{-1, -2, -3, 1}, Sample{-2, -3, -4, 1}}));
    root->m_markers[String("m")].push_back(Marker{-10, -1, -1, 1, 1});
    buildNeurolucidaClassicHeader(&options, negative, header);
    // Traced: x runs from the marker's -10 to -1, y from the soma's -6 to the marker's -1, and z
    // from the soma's -7 to the marker's -1. All maxima stay negative.
    expectBounds(header, Sample{-10, -6, -7, 0}, Sample{-1, -1, -1, 0});
}

// The header bounds the records the file holds, nothing it leaves out: global and soma
// markers, spines and children past the second are not written, so they do not widen
// it, and the export of what the file reads back as has the same header.
TEST(NeurolucidaClassicExport, HeaderBoundsOnlyWhatIsWritten)
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaOpenContour;
    soma.m_samples = {Sample{0, 0, 0, 1}, Sample{1, 1, 0, 1}, Sample{0, 1, 0, 1}};
    soma.m_markers[String("s")].push_back(Marker{0, 0, 90, 1, 1});
    model.m_global.m_markers[String("g")].push_back(Marker{-50, 0, 0, 1, 1});
    Branch* root = model.addDendrite()->setRoot(test::branchOf({Sample{0, 0, 0, 1}, Sample{2, 0, 0, 1}}));
    test::addChild(root, test::branchOf({Sample{2, 0, 0, 1}, Sample{3, 1, 0, 1}}));
    test::addChild(root, test::branchOf({Sample{2, 0, 0, 1}, Sample{3, -1, 0, 1}}));
    test::addChild(root, test::branchOf({Sample{2, 0, 0, 1}, Sample{70, 0, 0, 1}}));
    root->m_spines.push_back(Spine{0, 80, 0, 1, 0, 1});
    ExportOptions options;
    NeurolucidaClassicHeader header;
    CapturingSink sink;
    buildNeurolucidaClassicHeader(&options, model, header);
    // Traced: the third child's x 70, the spine's y 80, the soma marker's z 90 and the global
    // marker's -50 are all left out. Only the soma, the root and the first two children give the
    // bounds (0, -1, 0) to (3, 1, 0).
    expectBounds(header, Sample{0, -1, 0, 0}, Sample{3, 1, 0, 0});

    RecordingExporter exporter;
    MorphologyData back;
    // Rebuilding the header from what the export reads back as gives the same bounds, since
    // nothing unwritten widened the first.
    ASSERT_TRUE(importRecords(exportRecords(model, exporter), back));
    buildNeurolucidaClassicHeader(&options, back, header);
    expectBounds(header, Sample{0, -1, 0, 0}, Sample{3, 1, 0, 0});
}

TEST(NeurolucidaClassicExport, WarnsAboutWhatItCannotHold)
{
    MorphologyData model = exportModel();
    Branch* root = model.m_dendrites.front().m_pRoot;
    BranchData third;
    third.m_samples = {point(2), point(7)};
    insertNextSibling(root->m_pFirstChild->m_pNextSibling, third);
    // 115 distinct marker sets on one branch, five more than the 110 the format holds.
    for (int32_t n = 0; n < 115; ++n)
        root->m_markers[String("set ") + intToString(n, 3)].push_back(Marker{0, 0, 0, 1, 1});

    CapturingSink sink;
    RecordingExporter exporter;
    exportRecords(model, exporter);
    EXPECT_TRUE(sink.has("Export warning: Only the first two children of a branch were written: the format holds no "
                         "more"));
    EXPECT_TRUE(sink.has("Export warning: Only the first 110 marker names of a branch were written: the format "
                         "holds no more"));
    // No written marker record uses a minor number above 110, so the sets beyond that limit are
    // dropped rather than numbered past it.
    for (const Record& record : exporter.m_records) {
        if (record.major == 3) {
            EXPECT_LE(record.minor, 110);
        }
    }
}

TEST(NeurolucidaClassicExport, SaysWhichMarkersAndSpinesItLeavesOut)
{
    struct Case {
        const char* name;
        void (*change)(MorphologyData&);
        const char* warning;
    };
    // Each case makes one change to the base model that must cost exactly one warning while the
    // export still succeeds.
    const Case cases[] = {
        {"soma marker",
         [](MorphologyData& m) { m.m_somas.front().m_markers[String("s")].push_back(Marker{0, 0, 0, 1, 1}); },
         "Export warning: Didn't write the soma markers"},
        {"global marker", [](MorphologyData& m) { m.m_global.m_markers[String("g")].push_back(Marker{0, 0, 0, 1, 1}); },
         "Export warning: Didn't write the global markers"},
        {"branch spine", [](MorphologyData& m) { m.m_dendrites.front().m_pRoot->m_spines.push_back(Spine{}); },
         "Export warning: Didn't write the spines: the format has no place for them"},
        {"soma spine", [](MorphologyData& m) { m.m_somas.front().m_spines.push_back(Spine{}); },
         "Export warning: Didn't write the spines: the format has no place for them"},
    };
    for (const Case& c : cases) {
        MorphologyData model = exportModel();
        c.change(model);
        CapturingSink sink;
        RecordingExporter exporter;
        bool ok = false;
        exportRecords(model, exporter, &ok);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_TRUE(sink.has(c.warning)) << c.name;
        EXPECT_EQ(sink.m_messages.size(), 1u) << c.name;
    }
    CapturingSink sink;
    RecordingExporter exporter;
    exportRecords(exportModel(), exporter);
    // The unchanged base model exports with no warning, so each message above comes from its
    // case's change alone.
    EXPECT_TRUE(sink.m_messages.empty());
}

TEST(NeurolucidaClassicExport, FailedOutputAnswersFalse)
{
    // 16 bytes cannot hold the header line plus all the records, so a write fails and the export
    // must return false.
    std::vector<char> small(16);
    OutputMem output(small.data(), int32_t(small.size()));
    ExportOptions options;
    RecordingExporter exporter;
    EXPECT_FALSE(exporter.exportMorphology(output, exportModel(), &options));
}

} // namespace
} // namespace quillmere
