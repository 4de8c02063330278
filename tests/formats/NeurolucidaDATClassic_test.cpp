// The classic Neurolucida record stream in binary: content test, header and record
// bytes, short input, and round trips.

#include "formats/NeurolucidaDATClassic.h"

#include "NeurolucidaTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quillmere {
using namespace test;
namespace {

// Sixty-six bytes with 0x03 first and zeros after. Imported alone, they give an empty model and no
// messages.
std::string headerBytes()
{
    std::string bytes(66, '\0');
    bytes[0] = 0x03;
    return bytes;
}

// Writes the float's bit pattern lowest byte first, so the bytes come out the same whatever the
// host's byte order.
void appendFloat(std::string& bytes, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    for (int32_t k = 0; k < 4; ++k)
        bytes.push_back(char((bits >> (8 * k)) & 0xFF));
}

// One 18-byte record: the two code bytes, then x, y, z and diameter as four 4-byte floats.
void appendRecord(std::string& bytes, int32_t major, int32_t minor, float x, float y, float z, float diameter)
{
    bytes.push_back(char(major));
    bytes.push_back(char(minor));
    for (float value : {x, y, z, diameter})
        appendFloat(bytes, value);
}

TEST(NeurolucidaDATClassic, ContentTest)
{
    struct Case {
        std::string bytes;
        int32_t expected;
    };
    // The content test reads only the first two bytes. 0x03 followed by 0x00 scores 3, whatever
    // follows and even with no full header. Any other second byte, a single byte, no bytes, or the
    // other DAT format's leading 0x04 scores 0.
    const Case cases[] = {
        {std::string("\x03\x00garbage", 9), 3},
        {headerBytes(), 3},
        {std::string("\x03\x01", 2), 0},
        {std::string("\x04V3 DAT file\x00", 13), 0},
        {std::string("\x03", 1), 0},
        {std::string(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateText(validateNeurolucidaDATClassic, c.bytes), c.expected) << c.bytes.size();
}

TEST(NeurolucidaDATClassic, ShortHeaderAndShortLastRecord)
{
    {
        CapturingSink sink;
        MorphologyData model;
        EXPECT_TRUE(importFromText(importNeurolucidaDATClassic, headerBytes(), model));
        EXPECT_TRUE(model.m_dendrites.empty());
        EXPECT_TRUE(sink.m_messages.empty());
    }
    {
        // Two bytes pass the content test; the header that should follow is not there.
        CapturingSink sink;
        MorphologyData model;
        EXPECT_FALSE(importFromText(importNeurolucidaDATClassic, headerBytes().substr(0, 65), model));
        EXPECT_TRUE(sink.has("Import failure: Malformed header!"));
    }
    {
        std::string bytes = headerBytes();
        appendRecord(bytes, 10, 1, 0, 0, 0, 1);
        appendRecord(bytes, 2, 1, 0, 0, 0, 1);
        appendRecord(bytes, 1, 2, 5, 0, 0, 1);
        std::string cut;
        appendRecord(cut, 1, 2, 9, 9, 9, 9);
        // Keeping 11 of the 18 bytes leaves 66 + 3 * 18 + 11 = 131 bytes. The importer reports the
        // 11-byte remainder, drops it and still succeeds.
        bytes += cut.substr(0, 11);
        CapturingSink sink;
        MorphologyData model;
        ASSERT_TRUE(importFromText(importNeurolucidaDATClassic, bytes, model));
        EXPECT_TRUE(sink.has("Import warning: Ignoring a last record of 11 bytes (a record has 18)"));
        ASSERT_EQ(model.m_dendrites.size(), 1u);
        // Only complete records reach the model: the root holds x 0 and 5, and the cut record's x
        // of 9 never appears.
        EXPECT_EQ(xsOf(model.m_dendrites.front().m_pRoot), (std::vector<float>{0, 5}));
    }
}

MorphologyData forkModel()
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(-3, 1, 0, 0.5f), point(-2, 2, 0, 0.5f), point(-2.5f, 2.5f, 0, 0.5f)};
    model.m_somas.front().m_nType = SomaOpenContour;
    // Both children begin at the root's end point (1.25, 0, 0).
    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 0, 0, 2), point(1.25f, 0, 0, 2)}));
    BranchData first = branchOf({point(1.25f, 0, 0, 1), point(3, 1, 0.5f, 1)});
    first.m_markers[String("Marker 1")].push_back(Marker{2, 1, 0, 1, 1});
    addChild(root, first);
    addChild(root, branchOf({point(1.25f, 0, 0, 1), point(2, -4, 0, 1), point(3, -5, 0, 1)}));
    model.addAxon()->setRoot(branchOf({point(0, -1, 0, 1), point(0, -7, 0, 1)}));
    return model;
}

TEST(NeurolucidaDATClassic, BytesAndRoundTrip)
{
    const MorphologyData model = forkModel();
    bool ok = false;
    const std::string bytes = exportWithStyle(exportNeurolucidaDATClassic, model, 0, &ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(bytes.size(), 66u);
    // Everything after the 66-byte header is whole 18-byte records.
    EXPECT_EQ((bytes.size() - 66) % 18, 0u);
    EXPECT_EQ(bytes.compare(0, 18, std::string(1, '\x03') + std::string(17, '\0')), 0);
    float minX = 0;
    // Reads the float at offset 18 in host byte order. -3 is the smallest x in forkModel, from the
    // soma's first sample.
    std::memcpy(&minX, bytes.data() + 18, 4);
    EXPECT_FLOAT_EQ(minX, -3);
    EXPECT_EQ(bytes.substr(42, 24), std::string(24, '\0'));
    // The first record starts right after the header, at offset 66, with code bytes 10 and 41.
    EXPECT_EQ(bytes[66], 10);
    EXPECT_EQ(bytes[67], 41);
    // Of the registered formats, only the classic one claims these bytes.
    EXPECT_EQ(claimingFormats(bytes), std::vector<int32_t>{FormatNeurolucidaDATClassic});

    CapturingSink sink;
    MorphologyData back;
    ASSERT_TRUE(importFromText(importNeurolucidaDATClassic, bytes, back));
    // gtest evaluates the streamed message only when the check fails, so front() runs only on a
    // non-empty list.
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    expectSameSomas(model, back, 0.0f);
    // A tolerance of 0 demands exactly equal coordinates after the trip.
    expectSameTrees(model.m_dendrites, back.m_dendrites, 0.0f, CompareParts{false, true, false});
    expectSameTrees(model.m_axons, back.m_axons, 0.0f, CompareParts{false, true, false});
}

// A small file whose second branch starts away from its fork point: the joining
// segment stays in the branch.
TEST(NeurolucidaDATClassic, Fixture)
{
    const std::string bytes = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/neurolucida_dat_classic/soma_fork_away_from_fork.dat");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(claimingFormats(bytes), std::vector<int32_t>{FormatNeurolucidaDATClassic});
    CapturingSink sink;
    MorphologyData model;
    ASSERT_TRUE(importFromText(importNeurolucidaDATClassic, bytes, model));
    EXPECT_TRUE(sink.m_messages.empty()) << sink.m_messages.front();
    ASSERT_EQ(model.m_somas.size(), 1u);
    EXPECT_EQ(model.m_somas.front().m_samples.size(), 3u);
    const Branch* root = model.m_dendrites.front().m_pRoot;
    // The root's y values climb from 2 to 10, so the fork point is at y 10.
    EXPECT_EQ(ysOf(root), (std::vector<float>{2, 6, 10}));
    EXPECT_EQ(xsOf(root->m_pFirstChild), (std::vector<float>{0, 3, 5}));
    EXPECT_EQ(root->m_pFirstChild->m_markers.count(String("Marker 1")), 1u);
    // The second child is read from the fixture file. Its first point (0, 10) is the fork itself,
    // so the import keeps that point at the head of the child rather than adding a separate
    // sample.
    EXPECT_EQ(xsOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{0, -3, -5}));
    EXPECT_EQ(ysOf(root->m_pFirstChild->m_pNextSibling), (std::vector<float>{10, 15, 20}));
}

} // namespace
} // namespace quillmere
