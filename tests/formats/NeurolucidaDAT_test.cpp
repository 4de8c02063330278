// The binary Neurolucida DAT format: content test, the block walk over hostile
// bytes, the writer's sizes in both styles, and round trips that keep samples,
// markers, spines and ending types.

#include "formats/NeurolucidaASC.h"
#include "formats/NeurolucidaDAT.h"

#include "NeurolucidaTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

// ---- Bytes of a file ------------------------------------------------------------------

std::string fileHeader()
{
    std::string bytes("\x04V3 DAT file", 12);
    bytes.append(56, '\0');
    bytes += "\x2B\xAD";
    return bytes;
}

struct Bytes {
    std::string m_bytes = fileHeader();

    Bytes& u16(uint32_t value)
    {
        m_bytes.push_back(char(value & 0xFF));
        m_bytes.push_back(char((value >> 8) & 0xFF));
        return *this;
    }
    Bytes& u32(uint32_t value)
    {
        for (int32_t k = 0; k < 4; ++k)
            m_bytes.push_back(char((value >> (8 * k)) & 0xFF));
        return *this;
    }
    Bytes& f32(float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        return u32(bits);
    }
    Bytes& head(uint32_t tag, uint32_t size) { return u16(tag).u32(size); }
    Bytes& text(const std::string& text)
    {
        head(0x0001, uint32_t(6 + text.size()));
        m_bytes += text;
        return *this;
    }
    Bytes& sample(float x, float y, float z, float d) { return head(0x0101, 24).f32(x).f32(y).f32(z).f32(d).u16(0); }
    Bytes& samples(std::initializer_list<float> xs)
    {
        head(0x0103, uint32_t(8 + 24 * xs.size())).u16(uint32_t(xs.size()));
        for (float x : xs)
            sample(x, 0, 0, 1);
        return *this;
    }
    Bytes& tree(uint32_t kind, float x) { return head(0x0202, 0).u16(kind).u32(0).u16(0).head(0x0105, 8).u16(0).sample(x, 0, 0, 1); }
    Bytes& branch(uint32_t type, uint32_t children) { return head(0x0203, 0).u16(type).u16(children); }
    Bytes& markerSet(const std::string& symbol, const std::string& name)
    {
        head(0x0204, 0).text(symbol).u32(0).head(0x0105, 0).u16(1);
        return head(0x0104, 10).text("Name").u16(1).u16(1).text(name);
    }
    Bytes& end() { return u32(0xAABBCCDDu); }
};

bool importBytes(const std::string& bytes, MorphologyData& model)
{
    return importFromText(importNeurolucidaDAT, bytes, model);
}

TEST(NeurolucidaDAT, ContentTest)
{
    struct Case {
        std::string bytes;
        int32_t expected;
    };
    const Case cases[] = {
        {fileHeader(), 3},
        {fileHeader().substr(0, 13) + "anything", 3},
        {fileHeader().substr(0, 12), 0},
        {fileHeader().substr(1), 0},
        {std::string("\x03\x00", 2) + fileHeader(), 0},
        {std::string(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateNeurolucidaDAT, c.bytes), c.expected) << c.bytes.size();
}

TEST(NeurolucidaDAT, HeaderOnlyAndUnknownTag)
{
    {
        MorphologyData model;
        EXPECT_TRUE(importBytes(fileHeader(), model));
        EXPECT_TRUE(model.m_somas.empty() && model.m_dendrites.empty());
    }
    Bytes file;
    file.head(0x0300, 10).u32(0x01020304u).tree(1, 0).branch(0, 0).samples({1, 2}).end();
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importBytes(file.m_bytes, model));
    EXPECT_TRUE(sink.has("Import warning: Trying to safely skip a tag we don't recognize: 768"));
    EXPECT_TRUE(sink.has("File format warning - Skipping unexpected element tag: 0x300"));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 1, 2}));
}

// Truncated, garbage and oversized input: false with a failure, never a read past
// the bytes, a size walked backwards, or an allocation from a count in the file.
TEST(NeurolucidaDAT, HostileInputFails)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* failure;
    };
    const std::string header = fileHeader();
    const Case cases[] = {
        {"header cut short", header.substr(0, 40), "Input failure"},
        {"sample list cut short", Bytes{}.tree(1, 0).branch(0, 0).samples({1, 2, 3}).m_bytes.substr(0, 150),
         "Input failure"},
        {"huge sample count, no samples", Bytes{}.tree(1, 0).branch(0, 0).head(0x0103, 8).u16(0xFFFF).m_bytes,
         "Input failure"},
        {"block head cut short", header + std::string("\x03\x04\x10", 3), "Input failure"},
        {"property below its head", Bytes{}.head(0x0104, 3).u32(0).m_bytes, "Malformed block"},
        {"thumbnail past the end", Bytes{}.head(0x0403, 0xFFFFFFFFu).u16(64).u16(64).m_bytes, "Malformed block"},
        {"unknown tag past the end", Bytes{}.head(0x0777, 4000).u32(0).m_bytes, "Malformed block"},
        {"string past the end", Bytes{}.head(0x0201, 0).head(0x0001, 0x7FFFFFFFu).m_bytes, "Malformed block"},
        {"property ending before its name",
         Bytes{}.head(0x0201, 0).text("Soma").u16(0).u32(0).u16(0).head(0x0105, 0).u16(1).head(0x0104, 8).text(
                    "CellBody").m_bytes,
         "Malformed block"},
        {"sample block of another size", Bytes{}.tree(1, 0).branch(0, 0).head(0x0103, 32).u16(1).head(0x0101, 30).m_bytes,
         "Malformed block"},
        {"spine property list below its head",
         Bytes{}.tree(1, 0).branch(0, 0).samples({1}).head(0x0207, 54).u16(1).head(0x0206, 46).u32(0).u16(1).head(
                    0x0105, 2).m_bytes,
         "Malformed block"},
    };
    for (const Case& c : cases) {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importBytes(c.bytes, model)) << c.name;
        EXPECT_TRUE(sink.hasPrefix(std::string("Import failure: ") + c.failure)) << c.name;
        EXPECT_TRUE(model.m_dendrites.empty()) << c.name;
    }
}

// A top-level sample block is read by its point and moved past by its size, whatever
// that size is; one too small to hold the point, or running past the bytes, fails.
TEST(NeurolucidaDAT, TopLevelSampleBlockIsWalkedByItsSize)
{
    struct Case {
        uint32_t size;
        std::string padding;
        bool ok;
    };
    const Case cases[] = {
        {24, std::string(2, '\0'), true},
        {22, std::string(), true},
        {34, std::string(12, '\x7F'), true},
        {20, std::string(), false},
        {4000, std::string(2, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes file;
        file.head(0x0202, 0).u16(1).u32(0).u16(0).head(0x0105, 8).u16(0);
        file.head(0x0101, c.size).f32(5).f32(6).f32(7).f32(2);
        file.m_bytes += c.padding;
        file.branch(0, 0).samples({8}).end();
        CapturingSink sink;
        MorphologyData model;
        ASSERT_EQ(importBytes(file.m_bytes, model), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(sink.hasPrefix("Import failure: Malformed block 0x0101"));
            continue;
        }
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{5, 8}));
        EXPECT_FLOAT_EQ(model.m_dendrites.front().m_pRoot->m_samples.front().z, 7);
    }
}

// What has nowhere to go is dropped, and a file that announces fewer children than
// follow attaches the rest to the root instead of climbing past it.
TEST(NeurolucidaDAT, MisplacedBlocksAreDropped)
{
    Bytes file;
    file.branch(0, 0).samples({7})
        .tree(1, 0).branch(7, 1).samples({1})
        .branch(0, 0).samples({2})
        .branch(0, 0).samples({3})
        .end();
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importBytes(file.m_bytes, model));
    EXPECT_TRUE(sink.has("Import warning: Ignoring a branch that belongs to no tree"));
    ASSERT_EQ(model.m_dendrites.size(), 1u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(xsOf(root), (std::vector<float>{0, 1}));
    EXPECT_EQ(root->childCount(), 2u);
}

// A soma's marker sets follow its sample list; the contour's marker-set list says how
// many belong to it. Files that say 0 keep them global, as they always read; the
// spine's property list is passed over by its size, whatever it holds.
TEST(NeurolucidaDAT, SomaMarkerSetsAndSpineProperties)
{
    auto contour = [](uint32_t setCount) {
        Bytes file;
        file.head(0x0201, 0).text("Cell Body").u16(1).u32(0).u16(0).head(0x0105, 30).u16(1);
        file.head(0x0104, 22).text("CellBody").u16(0);
        file.samples({1, 2, 3}).head(0x0205, 8).u16(setCount);
        file.markerSet("OpenStar", "star").samples({4, 5});
        file.tree(1, 0).branch(0, 0).samples({1, 2});
        file.head(0x0207, 8 + 52).u16(1).head(0x0206, 52).u32(0).u16(1);
        file.head(0x0105, 14).u16(1).u32(0xDEADBEEFu).u16(0);  // a property list with bytes of its own
        file.u16(1).sample(9, 9, 0, 0.5f).end();
        return file.m_bytes;
    };
    MorphologyData model;
    ASSERT_TRUE(importBytes(contour(1), model));
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_nType, SomaClosedContour);
    ASSERT_EQ(model.m_somas.front().m_markers.count(String("star")), 1u);
    EXPECT_EQ(model.m_somas.front().m_markers.at(String("star")).size(), 2u);
    EXPECT_EQ(model.m_somas.front().m_markers.at(String("star")).front().type, 17);
    EXPECT_TRUE(model.m_global.m_markers.empty());
    const Branch* root = model.m_dendrites.front().m_pRoot;
    ASSERT_EQ(root->m_spines.size(), 1u);
    EXPECT_EQ(root->m_spines.front().sampleIndex, 1u);
    EXPECT_FLOAT_EQ(root->m_spines.front().x, 9);

    MorphologyData old;
    ASSERT_TRUE(importBytes(contour(0), old));
    EXPECT_TRUE(old.m_somas.front().m_markers.empty());
    EXPECT_EQ(old.m_global.m_markers.count(String("star")), 1u);
}

// ---- Writer ---------------------------------------------------------------------------

MorphologyData richModel()
{
    MorphologyData model;
    Soma& soma = *model.appendSoma();
    soma.m_nType = SomaClosedContour;
    soma.m_samples = {point(-3, 1, 0, 0.5f), point(-2, 2, 0, 0.5f), point(-3, 3, 0, 0.5f)};
    soma.m_markers[String("nucleus")].push_back(Marker{-2.5f, 2, 0, 1, 2});
    model.m_global.m_markers[String("label")].push_back(Marker{10, 10, 0, 2, 11});
    model.m_global.m_markers[String("label")].push_back(Marker{11, 10, 0, 2, 11});

    Tree& dendrite = *model.addDendrite();
    BranchData rootData = branchOf({point(0, 0, 0, 2), point(1, 0, 0, 2), point(2, 0, 0, 2)});
    rootData.m_spines.push_back(Spine{1, 1, 0, 0.3f, 0, 1});
    Branch* root = dendrite.setRoot(rootData);
    // Children start with a copy of their parent's end, as every reader of the family
    // makes them: the format holds no sample of its own there.
    BranchData a = branchOf({point(2, 0, 0, 2), point(3, 1, 0, 1.5f), point(4, 2, 0, 1)});
    // Markers of one name with different symbols keep theirs.
    a.m_markers[String("varicosity")].push_back(Marker{3, 1.5f, 0, 1, 17});
    a.m_markers[String("varicosity")].push_back(Marker{3.5f, 1.5f, 0, 1, 2});
    a.m_spines.push_back(Spine{3, 2, 0, 0.3f, 0, 1});
    a.m_spines.push_back(Spine{4, 3, 0, 0.3f, 0, 2});
    Branch* aBranch = addChild(root, a);
    BranchData b = branchOf({point(2, 0, 0, 2), point(3, -1, 0, 1)});
    b.m_nEndingType = 1;
    addChild(root, b);
    BranchData a1 = branchOf({point(4, 2, 0, 1), point(5, 4, 0, 1)});
    a1.m_nEndingType = 3;
    Branch* a1Branch = addChild(aBranch, a1);
    BranchData a2 = branchOf({point(4, 2, 0, 1), point(6, 2, 0, 1)});
    a2.m_nEndingType = 4;
    insertNextSibling(a1Branch, a2);
    Tree& apical = *model.addDendrite();
    apical.m_nType = TreeApical;
    apical.setRoot(branchOf({point(0, 5, 0, 3), point(0, 9, 0, 2.5f)}));
    model.addAxon()->setRoot(branchOf({point(0, -1, 0, 1), point(0, -8, 2, 0.75f)}));
    return model;
}

// The 70 header bytes: 0x04, "V3 DAT file", 56 zero bytes, 0x2B 0xAD at 68 and 69.
TEST(NeurolucidaDAT, WriterHeaderHasEveryByteOfTheLayout)
{
    unsigned char layout[70] = {0x04, 'V', '3', ' ', 'D', 'A', 'T', ' ', 'f', 'i', 'l', 'e'};
    layout[68] = 0x2B;
    layout[69] = 0xAD;
    for (int32_t style : {0, 8}) {
        const std::string bytes = exportWithStyle(exportNeurolucidaDAT, MorphologyData(), style);
        ASSERT_GE(bytes.size(), 70u);
        EXPECT_EQ(bytes.substr(0, 70), std::string(reinterpret_cast<const char*>(layout), 70)) << style;
        // The property list follows the header.
        EXPECT_EQ(bytes.substr(70, 2), std::string("\x05\x01", 2)) << style;
    }
}

TEST(NeurolucidaDAT, RoundTripInEveryStyle)
{
    const MorphologyData model = richModel();
    for (int32_t style : {0, 8}) {
        SCOPED_TRACE(style);
        CapturingSink sink;
        bool ok = false;
        const std::string bytes = exportWithStyle(exportNeurolucidaDAT, model, style, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        EXPECT_EQ(claimingFormats(bytes), std::vector<int32_t>{FormatNeurolucidaDAT});
        EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\xDD\xCC\xBB\xAA", 4));
        MorphologyData back;
        ASSERT_TRUE(importBytes(bytes, back));
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        expectSameSomas(model, back, 0.0f);
        expectSameMarkers(model.m_global.m_markers, back.m_global.m_markers, 0.0f, "global");
        expectSameTrees(model.m_dendrites, back.m_dendrites, 0.0f);
        expectSameTrees(model.m_axons, back.m_axons, 0.0f);
    }
}

// DAT -> ASC -> DAT keeps samples, markers, spines and ending types, in every ASC style.
TEST(NeurolucidaDAT, RoundTripThroughASC)
{
    MorphologyData fromDAT;
    ASSERT_TRUE(importBytes(exportWithStyle(exportNeurolucidaDAT, richModel(), 0), fromDAT));
    for (int32_t style : {0, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(style);
        MorphologyData fromASC;
        ASSERT_TRUE(importFromText(importNeurolucidaASC, exportWithStyle(exportNeurolucidaASC, fromDAT, style), fromASC));
        MorphologyData back;
        CapturingSink sink;
        ASSERT_TRUE(importBytes(exportWithStyle(exportNeurolucidaDAT, fromASC, 8), back));
        EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
        expectSameSomas(fromDAT, back, 0.005f);
        expectSameMarkers(fromDAT.m_global.m_markers, back.m_global.m_markers, 0.005f, "global");
        expectSameTrees(fromDAT.m_dendrites, back.m_dendrites, 0.005f);
        expectSameTrees(fromDAT.m_axons, back.m_axons, 0.005f);
    }
}

// Style 8 writes the exact size of a marker set, so that a reader skipping it by its
// size lands on the next block; the default writes 77 and the name's length.
TEST(NeurolucidaDAT, MarkerSetSizes)
{
    MorphologyData model;
    model.m_global.m_markers[String("ab")].push_back(Marker{1, 2, 3, 4, 11});
    model.m_global.m_markers[String("ab")].push_back(Marker{1, 2, 3, 4, 11});
    // After the file header, the empty property list and the thumbnail.
    const size_t markerSet = 70 + 8 + 16394;
    for (int32_t style : {0, 8}) {
        const std::string bytes = exportWithStyle(exportNeurolucidaDAT, model, style);
        ASSERT_GT(bytes.size(), markerSet + 6);
        EXPECT_EQ((unsigned char)bytes[markerSet], 0x04);
        EXPECT_EQ((unsigned char)bytes[markerSet + 1], 0x02);
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + markerSet + 2, 4);
        const size_t exact = bytes.size() - 4 - markerSet;
        EXPECT_EQ(size, style == 8 ? exact : 77u + 2u) << style;
        EXPECT_EQ(exact, 58u + 12u + 2u + 48u);
    }
    // A contour's size and its marker-set list count the soma's marker sets.
    MorphologyData soma;
    soma.appendSoma()->m_samples = {point(0, 0, 0, 1), point(1, 0, 0, 1)};
    soma.m_somas.front().m_markers[String("ab")].push_back(Marker{1, 2, 3, 4, 11});
    const std::string bytes = exportWithStyle(exportNeurolucidaDAT, soma, 8);
    const size_t contour = 70 + 8 + 16394;
    ASSERT_EQ((unsigned char)bytes[contour], 0x01);
    ASSERT_EQ((unsigned char)bytes[contour + 1], 0x02);
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + contour + 2, 4);
    EXPECT_EQ(size, bytes.size() - 4 - contour);
    const size_t list = bytes.find(std::string("\x05\x02", 2), contour);
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(bytes[list + 6], 1);
}

// Children are stored last first; the reader restores their order.
TEST(NeurolucidaDAT, ChildrenAreWrittenInReverseOrder)
{
    const std::string bytes = exportWithStyle(exportNeurolucidaDAT, richModel(), 0);
    auto sampleAt = [&bytes](float x, float y) {
        std::string pattern("\x01\x01\x18\x00\x00\x00", 6);
        for (float value : {x, y}) {
            char raw[4];
            std::memcpy(raw, &value, 4);
            pattern.append(raw, 4);
        }
        return bytes.find(pattern);
    };
    const size_t a = sampleAt(3, 1);
    const size_t b = sampleAt(3, -1);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(b, a);
}

// A spine on the first sample of a child sits on its parent's end; an unnamed symbol
// is written as "FilledCircle".
TEST(NeurolucidaDAT, WhatTheFormatChanges)
{
    MorphologyData model = richModel();
    Branch* a = model.m_dendrites.front().m_pRoot->m_pFirstChild;
    a->m_spines.insert(a->m_spines.begin(), Spine{2, 0, 0, 0.3f, 0, 0});
    model.m_global.m_markers[String("odd")].push_back(Marker{0, 0, 0, 1, 6});
    const std::string bytes = exportWithStyle(exportNeurolucidaDAT, model, 0);
    CapturingSink sink;
    MorphologyData back;
    ASSERT_TRUE(importBytes(bytes, back));
    EXPECT_TRUE(sink.has("Import warning: Associated Sample is 0 (non-root branch). Adding spine to parent branch, "
                         "associating it with last sample."));
    const Branch* root = back.m_dendrites.front().m_pRoot;
    ASSERT_EQ(root->m_spines.size(), 2u);
    EXPECT_EQ(root->m_spines.back().sampleIndex, 2u);
    EXPECT_EQ(back.m_global.m_markers.at(String("odd")).front().type, 11);
}

// A tree block starts with its root's first sample: a tree without samples is left out
// and said so; a soma without samples is written as an empty contour.
TEST(NeurolucidaDAT, EmptyTreesAndSomas)
{
    MorphologyData model = richModel();
    model.addAxon()->setRoot(BranchData());
    model.appendSoma()->m_nType = SomaOpenContour;
    CapturingSink sink;
    bool ok = false;
    const std::string bytes = exportWithStyle(exportNeurolucidaDAT, model, 8, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(sink.has("Export warning: Didn't write a tree without samples: its block starts with its first sample"));
    MorphologyData back;
    ASSERT_TRUE(importBytes(bytes, back));
    EXPECT_EQ(back.m_axons.size(), 1u);
    ASSERT_EQ(back.m_somas.size(), 2u);
    EXPECT_TRUE(back.m_somas.back().m_samples.empty());
}

TEST(NeurolucidaDAT, CountsThatDoNotFitFail)
{
    MorphologyData model;
    BranchData root;
    root.m_samples.assign(70000, point(1, 2, 3, 1));
    model.addDendrite()->setRoot(root);
    CapturingSink sink;
    bool ok = true;
    const std::string bytes = exportWithStyle(exportNeurolucidaDAT, model, 0, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(sink.hasPrefix("Export warning: A branch or soma has 69999 samples"));
}

// A small file made apart from this writer: soma marker sets counted in the contour's
// list, children stored in reverse order, a spine and a marker on a branch.
TEST(NeurolucidaDAT, Fixture)
{
    const std::string bytes = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/neurolucida_dat/soma_markers_fork_spine.dat");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(claimingFormats(bytes), std::vector<int32_t>{FormatNeurolucidaDAT});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importBytes(bytes, model));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 4u);
    EXPECT_EQ(model.m_somas.front().m_markers.at(String("nucleus")).front().type, 2);
    EXPECT_EQ(model.m_global.m_markers.at(String("landmark")).size(), 2u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    EXPECT_EQ(ysOf(root), (std::vector<float>{2, 6, 10}));
    const Branch* a = root->m_pFirstChild;
    EXPECT_EQ(xsOf(a), (std::vector<float>{0, 3, 5}));
    EXPECT_EQ(a->m_nEndingType, 4);
    ASSERT_EQ(a->m_spines.size(), 1u);
    EXPECT_EQ(a->m_spines.front().sampleIndex, 1u);
    EXPECT_EQ(a->m_markers.at(String("syn")).front().type, 11);
    EXPECT_EQ(xsOf(a->m_pNextSibling), (std::vector<float>{0, -3, -5}));
    EXPECT_EQ(a->m_pNextSibling->m_nEndingType, 1);
    EXPECT_EQ(ysOf(model.m_axons.front().m_pRoot), (std::vector<float>{-2, -10}));
}

} // namespace
} // namespace quillmere
