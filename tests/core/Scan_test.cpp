/*
 * Tests the input layer: LineScanner's line splitting, FieldScanner's reading of numbers,
 * non-finite values and tokens, ByteReader's little-endian reads, and readWholeInput, WholeText
 * and WholeInput loading a stream. Several tests use one reader as the reference for another.
 * LineScanner must split lines as InputMem::readLine does, parseDoubleLikeStrtod must stop where
 * strtod stops, and parseDouble and parseFloat must give the same bits as from_chars. The
 * NumberForms tests then check that all number readers accept the same spellings. They also check
 * that a NumberRemarks created in a block collects warnings, which report sends to a
 * CapturingSink, so their exact text is checked.
 */
#include "core/io/Scan.h"

#include "core/io/Memory.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

// Collects each line LineScanner yields over the bytes; a view's length, not a NUL, marks its end.
std::vector<std::string> scanLines(const std::string& bytes)
{
    LineScanner scanner(bytes.data(), bytes.data() + bytes.size());
    std::vector<std::string> lines;
    StringView line;
    while (scanner.nextLine(line)) {
        lines.emplace_back(line.m_pData, size_t(line.m_nLength));
    }
    return lines;
}

// The reference split: InputMem::readLine called until no bytes remain, so empty input gives no
// lines.
std::vector<std::string> streamLines(const std::string& bytes)
{
    InputMem input(bytes.data(), int32_t(bytes.size()), false);
    std::vector<std::string> lines;
    while (input.bytesRemaining() > 0) {
        const String line = input.readLine();
        lines.emplace_back(line.m_pData, size_t(line.m_nLength));
    }
    return lines;
}

TEST(LineScanner, EndsLinesExactlyAsReadLine)
{
    // The cases mix CR, LF, CR LF, LF CR, an embedded NUL, a lone CR, a missing final line end and
    // empty input; the two splitters must agree on each.
    const std::string cases[] = {
        "a\r\nb", "a\n\rb", std::string("a\0b", 3), "\r", "a\rb\r", "last", "\n\n", "", "x\r\r\n\ny",
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(scanLines(bytes), streamLines(bytes)) << bytes;
    }
    // CR LF is one line end, not two.
    EXPECT_EQ(scanLines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
}

// readInt takes a number whose value is whole in any notation ("12.0", "1.2e1") and fails on a
// fraction, a lone sign or a digit run into a letter. Out-of-range values clamp to the int32
// limits.
TEST(FieldScanner, IntegersLikeAFormattedStream)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
        const char* rest;
    };
    const Case cases[] = {
        {"  42 x", true, 42, " x"},
        {"-7", true, -7, ""},
        {"+3", true, 3, ""},
        {"12.5", false, -1, "12.5"},
        {"12.0 x", true, 12, " x"},
        {"1.2e1", true, 12, ""},
        {"abc", false, -1, "abc"},
        {"1O 5", false, -1, ""},
        {"- 5", false, -1, "- 5"},
        {"", false, -1, ""},
        {"99999999999", true, INT32_MAX, ""},
        {"-99999999999", true, INT32_MIN, ""},
    };
    for (const Case& c : cases) {
        FieldScanner scanner(c.text);
        // Starting at -1 shows that a failed read leaves the value untouched.
        int32_t value = -1;
        EXPECT_EQ(scanner.readInt(value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(scanner.failed(), !c.ok);
        const StringView rest = scanner.rest();
        // The rest is only compared after success; after a failure only value and failed() are
        // pinned.
        if (c.ok) {
            EXPECT_EQ(std::string(rest.m_pData, size_t(rest.m_nLength)), c.rest) << c.text;
        }
    }
}

TEST(FieldScanner, FloatsLikeAFormattedStream)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // readDouble takes signs, a bare point with digits on one side and hex, but not "inf", "nan",
    // a bare exponent or a value that overflows a double. An underflow such as "1e-999" reads as
    // 0.
    const Case cases[] = {
        {"1.5", true, 1.5},   {"-2e3", true, -2000}, {"+.25", true, 0.25}, {"7.", true, 7},
        {"1e", false, -1},    {"1e-2", true, 0.01},  {".", false, -1},    {"e5", false, -1},
        {"inf", false, -1},   {"nan", false, -1},    {"1e999", false, -1}, {"1e-999", true, 0},
        {"--1", false, -1},   {"0x10", true, 16},
    };
    for (const Case& c : cases) {
        FieldScanner doubles(c.text);
        double d = -1;
        EXPECT_EQ(doubles.readDouble(d), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(d, c.value) << c.text;

        FieldScanner floats(c.text);
        float f = -1;
        const bool floatOk = floats.readFloat(f);
        // "1e-999" is left out of the float check; that case only fixes readDouble's result.
        if (std::string(c.text) != "1e-999") {
            EXPECT_EQ(floatOk, c.ok) << c.text;
            EXPECT_FLOAT_EQ(f, float(c.value)) << c.text;
        }
    }
    // 1e39 fits a double but exceeds the largest float, so readFloat fails and keeps the old 5.
    FieldScanner big("1e39");  // fits a double, not a float
    float f = 5;
    EXPECT_FALSE(big.readFloat(f));
    EXPECT_EQ(f, 5.0f);
}

// The values of points also take the texts of values that are no finite number, which
// the builder then mends; garbage still reads nothing and leaves the value.
TEST(FieldScanner, PointValuesTakeNonFiniteTexts)
{
    struct Case {
        const char* text;
        bool ok;
        float value;  // NaN for a NaN
        const char* rest;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Unlike readFloat, this reader takes nan (with a parenthesised part), inf, Infinity and
    // out-of-range values as infinity. A word that merely begins like one ("nancy", "information",
    // "inf_1") or a doubled sign still fails.
    const Case cases[] = {
        {"1.5 x", true, 1.5f, " x"},    {"nan 2", true, nan, " 2"},      {"-NaN", true, nan, ""},
        {"nan(1) 2", true, nan, " 2"},  {"inf", true, inf, ""},          {"-inf,", true, -inf, ","},
        {"+Infinity", true, inf, ""},   {"1e999", true, inf, ""},        {"-1e39", true, -inf, ""},
        {"1e-999", true, 0.0f, ""},     {"na", false, -1, ""},           {"x", false, -1, ""},
        {"--inf", false, -1, ""},       {"+-1", false, -1, ""},          {"", false, -1, ""},
        {"information", false, -1, ""}, {"nancy", false, -1, ""},       {"inf_1", false, -1, ""},
    };
    for (const Case& c : cases) {
        FieldScanner fields(c.text);
        float value = -1;
        EXPECT_EQ(fields.readFloatOrNonFinite(value), c.ok) << c.text;
        // NaN never equals itself, so a NaN case is checked with isnan.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(value)) << c.text;
        } else {
            EXPECT_EQ(value, c.value) << c.text;
        }
        if (c.ok) {
            EXPECT_EQ(std::string(fields.rest().begin(), fields.rest().end()), c.rest) << c.text;
        }
    }
}

// A field that is no finite number and nothing else is taken; any other field is left
// whole (past the white space before it) for the reader of the number it is.
TEST(FieldScanner, ANonFiniteFieldAloneIsTaken)
{
    struct Case {
        const char* text;
        bool taken;
        const char* rest;
    };
    // Only a field that reads as non-finite and ends at a blank or the end is taken; "inf," is
    // not, though readFloatOrNonFinite takes it. Nothing here fails the scanner, so the normal
    // number reader can still read the field.
    const Case cases[] = {
        {" nan 2", true, " 2"}, {"-inf", true, ""},     {"1e999\t3", true, "\t3"}, {"12 3", false, "12 3"},
        {"inf,", false, "inf,"}, {"nancy", false, "nancy"}, {"1e-999", false, "1e-999"}, {"", false, ""},
    };
    for (const Case& c : cases) {
        FieldScanner fields(c.text);
        float value = 5.0f;
        EXPECT_EQ(fields.readNonFinite(value), c.taken) << c.text;
        // The starting 5.0 is finite, so this checks both that a taken field sets the value and
        // that a refused one leaves it.
        EXPECT_EQ(!std::isfinite(value), c.taken) << c.text;
        EXPECT_FALSE(fields.failed()) << c.text;
        const std::string rest(fields.rest().begin(), fields.rest().end());
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

// A failure is sticky: once "x" fails readInt, every later read fails without reading, so "4" is
// never reached and c and d keep 9.
TEST(FieldScanner, AFailedFieldStopsTheRest)
{
    FieldScanner scanner(" 1 2.5 x 4 ");
    int32_t a = 0;
    float b = 0;
    int32_t c = 9;
    int32_t d = 9;
    EXPECT_TRUE(scanner.readInt(a));
    EXPECT_TRUE(scanner.readFloat(b));
    EXPECT_FALSE(scanner.readInt(c));
    EXPECT_FALSE(scanner.readInt(d));  // "4" is not read: the scanner has failed
    EXPECT_EQ(a, 1);
    EXPECT_FLOAT_EQ(b, 2.5f);
    EXPECT_EQ(c, 9);
    EXPECT_EQ(d, 9);

    // Tokens are split at blanks, tab, CR and LF. equals matches "alpha" against "ALPHA", so it
    // ignores letter case. Asking past the last token fails the scanner.
    FieldScanner tokens("\talpha  beta\r\n");
    StringView token;
    ASSERT_TRUE(tokens.readToken(token));
    EXPECT_TRUE(token.equals("ALPHA"));
    ASSERT_TRUE(tokens.readToken(token));
    EXPECT_TRUE(token.equals("beta"));
    EXPECT_FALSE(tokens.readToken(token));
    EXPECT_TRUE(tokens.failed());
}

// Multi-byte values are read low byte first: the first two bytes 0x01 0x02 give 0x0201. A read or
// skip that needs more bytes than remain reads nothing, moves nothing and returns false.
TEST(ByteReader, LittleEndianAndBounds)
{
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA};
    const char* begin = reinterpret_cast<const char*>(bytes);
    ByteReader reader(begin, begin + sizeof bytes);
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    float f32 = 0;
    int32_t i32 = 0;
    uint8_t u8 = 0;
    EXPECT_TRUE(reader.readU16(u16));
    EXPECT_EQ(u16, 0x0201);
    EXPECT_TRUE(reader.readU16(u16));
    EXPECT_EQ(u16, 0x0403);
    EXPECT_TRUE(reader.readF32(f32));
    EXPECT_EQ(f32, 1.0f);
    EXPECT_TRUE(reader.readI32(i32));
    EXPECT_EQ(i32, -1);
    // 13 bytes less 2 + 2 + 4 + 4 read leaves 1.
    EXPECT_EQ(reader.remaining(), 1u);
    u32 = 7;
    EXPECT_FALSE(reader.readU32(u32));  // not enough bytes: nothing read
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(reader.remaining(), 1u);
    EXPECT_FALSE(reader.skip(2));
    EXPECT_TRUE(reader.readU8(u8));
    EXPECT_EQ(u8, 0xAA);
    EXPECT_FALSE(reader.readU8(u8));
    EXPECT_TRUE(reader.seek(0));
    EXPECT_TRUE(reader.readU32(u32));
    EXPECT_EQ(u32, 0x04030201u);
    // Seeking to the size itself is allowed (seek(0) is), but one past it is refused.
    EXPECT_FALSE(reader.seek(sizeof bytes + 1));
    EXPECT_TRUE(reader.skip(reader.remaining()));
    EXPECT_EQ(reader.remaining(), 0u);
    // Skipping zero bytes at the end still succeeds.
    EXPECT_TRUE(reader.skip(0));
}

TEST(ReadWholeInput, ReadsTheRestAndReportsFailure)
{
    const std::string text = "header body";
    InputMem input(text.data(), int32_t(text.size()), false);
    // "header " is seven bytes, so reading starts at "body".
    input.Seek(7, 0);
    std::vector<char> bytes;
    EXPECT_TRUE(readWholeInput(input, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "body");
    // Bytes are appended from the stream's current position; with none left the call still
    // succeeds and adds nothing.
    EXPECT_TRUE(readWholeInput(input, bytes));  // nothing left: nothing added
    EXPECT_EQ(bytes.size(), 4u);

    char buffer[64];
    input.Seek(0, 0);
    input.read(buffer, 64);  // a short read fails the stream
    EXPECT_FALSE(readWholeInput(input, bytes));
}

// A text reader's text: no byte-order mark in front, no padding of NUL bytes, blank lines
// or line ends behind (the last line keeps its own end), from a memory stream and from
// any other stream alike. Binary readers keep every byte.
TEST(WholeText, SkipsAByteOrderMarkAndTrailingPadding)
{
    // A class derived from InputMem, so WholeText reads it as any other stream rather than in
    // place, and both ways must give the same text.
    class OtherInput : public InputMem {
    public:
        using InputMem::InputMem;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Each case pairs raw bytes with the text expected after trimming. A byte-order mark is
    // dropped only when all three bytes stand at the very start; a cut-short mark or one after a
    // blank is kept as text.
    const Case cases[] = {
        {"plain", "1 2\n", "1 2\n"},
        {"byte-order mark", "\xEF\xBB\xBF" "1 2\n", "1 2\n"},
        {"padding", std::string("1 2\n\0\0\0", 7), "1 2\n"},
        {"NUL line ends stay but the last", std::string("1\0" "2\0", 4), std::string("1\0" "2", 3)},
        {"mark and padding only", std::string("\xEF\xBB\xBF\0\0", 5), ""},
        {"CR padding", "1 2\r\r\r\r", "1 2\r\r"},
        {"LF padding", "1 2\n\n\n", "1 2\n\n"},
        {"CR LF padding", "1 2\r\n\r\n\r\n", "1 2\r\n\r\n"},
        {"blank lines", "1 2\n \t\n\v\f\n  ", "1 2\n \t\n"},
        {"one blank line", "1 2\n\n", "1 2\n\n"},
        {"blanks before the last line end stay", "1 2 \t\r\n \r\n\r\n", "1 2 \t\r\n \r\n"},
        {"blanks that end the text", "1 2 \t ", "1 2"},
        {"blanks that end the last line", "1 2\n  ", "1 2\n"},
        {"line ends and NUL mixed", std::string("1 2\r\0\n\0 \r", 8), "1 2\r"},
        {"blanks and NUL after the last line", std::string("1 2  \0\0", 7), "1 2"},
        {"white space only", "\r\n \t\n", ""},
        {"blank lines before the text stay", "\n\n1\n\n\n", "\n\n1\n\n"},
        {"a mark cut short is text", "\xEF\xBB", "\xEF\xBB"},
        {"a mark after the start is text", " \xEF\xBB\xBF", " \xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        InputMem memory(c.bytes.data(), int32_t(c.bytes.size()), false);
        const WholeText inPlace(memory);
        EXPECT_EQ(std::string(inPlace.begin(), inPlace.end()), c.text) << c.name;
        OtherInput other(c.bytes.data(), int32_t(c.bytes.size()), false);
        const WholeText copied(other);
        EXPECT_EQ(std::string(copied.begin(), copied.end()), c.text) << c.name;
        InputMem binary(c.bytes.data(), int32_t(c.bytes.size()), false);
        // WholeInput keeps every byte, mark and padding included, so its size is always that of
        // the input.
        const WholeInput bytes(binary);
        EXPECT_EQ(bytes.size(), c.bytes.size()) << c.name;
    }
}

TEST(LineScanner, RestIsBlank)
{
    // After the line "a", the rest holds only blanks, CR, LF and a NUL, which all count as blank.
    const std::string text = std::string("a\n \t\r\n\0\n", 8);
    LineScanner lines(text.data(), text.data() + text.size());
    StringView line;
    EXPECT_FALSE(lines.restIsBlank());
    ASSERT_TRUE(lines.nextLine(line));
    EXPECT_TRUE(lines.restIsBlank());
    const std::string more = "a\n\nb";
    LineScanner other(more.data(), more.data() + more.size());
    ASSERT_TRUE(other.nextLine(line));
    // A blank line followed by "b" is not a blank rest.
    EXPECT_FALSE(other.restIsBlank());
}

TEST(ParseDoubleLikeStrtod, StopsWhereStrtodStops)
{
    // After "0x" only hexadecimal digits make a hexadecimal number: a sign, "inf" or
    // "nan" there leaves the 0 alone, as strtod does.
    const char* const cases[] = {"0x-1", "-0x-1", "0x+1", "0xinf", "0xnan", "0x", "0x.", "0xg",
                                 "0x1p3", "-0x1.8p1", "0x.8", "0x10", "1.5e3", "-.5", "inf", "-nan"};
    for (const char* text : cases) {
        const char* end = text + std::strlen(text);
        char* expectedEnd = nullptr;
        const double expected = std::strtod(text, &expectedEnd);
        double value = 123.0;
        const char* stop = parseDoubleLikeStrtod(text, end, value);
        // A null result would mean nothing was read; strtod reads at least the "0" in each case,
        // so the parser must too.
        ASSERT_NE(stop, nullptr) << text;
        EXPECT_EQ(stop - text, expectedEnd - text) << text;
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(value)) << text;
        else
            EXPECT_EQ(value, expected) << text;
    }
}

} // namespace

// Short decimals take a road of their own; every value must be what from_chars gives,
// at rounding edges above all.
TEST(NumberParsing, ShortDecimalsReadExactlyAsFromChars)
{
    // Hand-picked texts sit on rounding edges: integers just past 2^24 and 2^53, the largest and
    // smallest doubles' digits, and more digits than a double holds.
    std::vector<std::string> texts = {"0.1", "0.3", "2.675", "16777216", "16777217", "9007199254740993",
                                      "9007199254740992", "0.1234567890123456789", "1.7976931348623157",
                                      "4.9406564584124654", "123456789012345678", "5e-324", "0.000000000000000000001",
                                      "1.", ".5", "3.14159265358979323846"};
    uint32_t seed = 99;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Up to 17 digits (the value taken modulo 10^17) with a point placed 0 to 22 places from
        // the right.
        const uint64_t digits = (uint64_t(seed) << 20) ^ (seed >> 3);
        const int decimals = int(seed % 23);
        std::string text = std::to_string(digits % 100000000000000000ull);
        if (decimals > 0) {
            // Zeros are added in front until a digit stands before the point: "42" with 3 decimals
            // becomes "0042", then "0.042".
            while (int(text.size()) <= decimals)
                text.insert(text.begin(), '0');
            text.insert(text.end() - decimals, '.');
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const char* begin = text.data();
        const char* end = begin + text.size();
        double expectedDouble = 0.0;
        float expectedFloat = 0.0f;
        std::from_chars(begin, end, expectedDouble);
        std::from_chars(begin, end, expectedFloat);
        double parsedDouble = -1.0;
        float parsedFloat = -1.0f;
        // Both parsers must consume the whole text, which holds only the number.
        ASSERT_EQ(parseDouble(begin, end, parsedDouble), end) << text;
        ASSERT_EQ(parseFloat(begin, end, parsedFloat), end) << text;
        // Bytes are compared, so the results must be the same bits as from_chars, with no
        // last-place rounding differences.
        ASSERT_EQ(std::memcmp(&parsedDouble, &expectedDouble, sizeof parsedDouble), 0) << text;
        ASSERT_EQ(std::memcmp(&parsedFloat, &expectedFloat, sizeof parsedFloat), 0) << text;
    }
}

// Every number field reads each form of a number alike: a field scanner, a text's
// toFloat and the strtod-like parser give the same value, and say a decimal comma or a
// digit separator when a remarks collector is there.
TEST(NumberForms, EveryFieldReaderTakesEveryFormAlike)
{
    struct Case {
        const char* text;
        double value;
        const char* remark;  // the start of the warning, or null
    };
    // The forms are a Fortran-style 'd' or 'D' exponent, hex with a binary exponent, a decimal
    // comma (read as a point, with a warning) and a digit separator, which ends the number, with a
    // warning.
    const Case cases[] = {
        {"1.5d+02", 150, nullptr},
        {"1.5D+02", 150, nullptr},
        {"-2.5d-1", -0.25, nullptr},
        {"0x1.acp+8", 428, nullptr},
        {"-0x10", -16, nullptr},
        {"50,5", 50.5, "Numbers written with a decimal comma were read with a decimal point: \"50,5\" as 50.5."},
        {"-1,0e1", -10, "Numbers written with a decimal comma were read with a decimal point: \"-1,0e1\" as -1.0e1."},
        {"1_000", 1,
         "Numbers that a digit separator splits were read up to the separator, the digits after it left out: "
         "\"1_000\" as 1."},
    };
    for (const Case& c : cases) {
        const StringView text(c.text);
        std::vector<std::string> messages;
        {
            quillmere::test::CapturingSink sink;
            NumberRemarks remarks;
            double fromField = -1;
            FieldScanner fields(text);
            EXPECT_TRUE(fields.readDouble(fromField)) << c.text;
            EXPECT_EQ(fromField, c.value) << c.text;
            // report turns what the remarks collected into messages; each must begin with "Import
            // warning: ".
            remarks.report();
            messages = sink.m_messages;
        }
        if (c.remark != nullptr) {
            ASSERT_EQ(messages.size(), 1u) << c.text;
            EXPECT_EQ(messages.front(), std::string("Import warning: ") + c.remark);
        } else {
            EXPECT_TRUE(messages.empty()) << c.text;
        }
        // toFloat and readFloatOrNonFinite take the same forms to the same values, "1_000" reading
        // as 1 in each.
        EXPECT_FLOAT_EQ(text.toFloat(-1.0f), float(c.value)) << c.text;
        float point = -1.0f;
        FieldScanner points(text);
        EXPECT_TRUE(points.readFloatOrNonFinite(point)) << c.text;
        EXPECT_FLOAT_EQ(point, float(c.value)) << c.text;
    }
}

// Whole-number columns: a whole number in any notation reads as itself; a fraction or a
// non-number is no whole number, and fails the field.
TEST(NumberForms, WholeNumbersInAnyNotation)
{
    struct Case {
        const char* text;
        bool whole;
        int32_t value;
    };
    const Case cases[] = {
        {"3", true, 3},    {"3.0", true, 3},  {"3e0", true, 3},     {"0.3e1", true, 3}, {"3d0", true, 3},
        {"-1.0", true, -1}, {"0x10", true, 16}, {"2.5", false, 0}, {"nan", false, 0}, {"3abc", false, 0},
    };
    for (const Case& c : cases) {
        int32_t field = 0;
        EXPECT_EQ(readWholeNumberField(StringView(c.text), field), c.whole) << c.text;
        FieldScanner scanner(c.text);
        int32_t read = 0;
        // readInt alone would accept "3" from "3abc"; requiring atEnd makes the scanner refuse the
        // field as readWholeNumberField does.
        const bool readOk = scanner.readInt(read) && scanner.atEnd();
        EXPECT_EQ(readOk, c.whole) << c.text;
        if (c.whole) {
            EXPECT_EQ(field, c.value) << c.text;
            EXPECT_EQ(read, c.value) << c.text;
        }
    }
}

// Lists parted by commas: decimal commas only where the other commas part the list into
// its count of values.
TEST(NumberForms, DecimalCommasInListsPartedByCommas)
{
    struct Case {
        const char* list;
        int32_t values;
        bool decimalCommas;
    };
    // Commas followed by a blank part the values and the others are taken as decimal; that is
    // accepted only if it yields the given count. "1,5, 2,0, 3,0, 4" gives four values, not three,
    // so it is refused.
    const Case cases[] = {
        {"1,5, 2,0, 3,0", 3, true}, {"1,2,3", 3, false},       {"1.5, 2, 3", 3, false},
        {"1,5,-2,0,3,0", 3, false}, {"1,5, 2,0, 3,0, 4", 3, false}, {"0,5, 1, 2, 3", 4, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasDecimalCommas(StringView(c.list), c.values), c.decimalCommas) << c.list;
    // With decimal commas the comma at 1 is skipped and the one at 3, followed by a blank, parts
    // the values; without them the first comma, at 1, does.
    EXPECT_EQ(findValueSeparator(StringView("1,5, 2,0"), 0, true), 3);
    EXPECT_EQ(findValueSeparator(StringView("1,5, 2,0"), 0, false), 1);
}

// A number run into a character no number holds (a letter O typed for a zero, a no-break
// space, a second point) is no number, nor is one written with the Unicode minus sign:
// every field reader fails it alike, and the remarks say it with its line.
TEST(NumberForms, ANumberRunIntoAStrayCharacterIsNone)
{
    struct Case {
        const char* field;
        const char* said;  // what the remark quotes and names
    };
    const Case cases[] = {
        {"1O10.5", "a letter O for a zero"},
        {"2O.00", "a letter O for a zero"},
        {"1\xC2\xA0" "000.5", "a no-break space"},
        {"1.2.3", "no number holds"},
        {"\xE2\x88\x92" "5.25", "Unicode minus sign (U+2212)"},
        {"-\xE2\x88\x92" "5.25", "Unicode minus sign (U+2212)"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("0 ") + c.field + " 7\n";
        InputMem input(text.data(), int32_t(text.size()), false);
        std::vector<std::string> messages;
        {
            quillmere::test::CapturingSink sink;
            NumberRemarks remarks;
            const WholeText whole(input);
            FieldScanner fields(StringView(whole.begin(), int32_t(whole.size())));
            double first = -1;
            double value = -1;
            EXPECT_TRUE(fields.readDouble(first)) << c.field;
            EXPECT_FALSE(fields.readDouble(value)) << c.field;
            EXPECT_EQ(value, -1) << c.field;
            // toFloat gives 0 for these fields, not the -1 default.
            EXPECT_EQ(StringView(c.field).toFloat(-1.0f), 0.0f) << c.field;
            EXPECT_FALSE(readNumberText(c.field, c.field + std::strlen(c.field), value)) << c.field;
            const std::string why(whyNoNumber(StringView(whole.begin() + 2, int32_t(whole.size()) - 2)).c_str());
            EXPECT_NE(why.find(std::string("\"") + c.field + "\" on line 1 is no number"), std::string::npos) << why;
            remarks.report();
            messages = sink.m_messages;
        }
        ASSERT_EQ(messages.size(), 1u) << c.field;
        EXPECT_NE(messages.front().find(std::string("\"") + c.field + "\" on line 1"), std::string::npos)
            << messages.front();
        // The one remark must quote the field with its line and name the stray character as the
        // case's said text gives it.
        EXPECT_NE(messages.front().find(c.said), std::string::npos) << messages.front();
    }
    // A whole text of one number: blanks around it are no part of it, a blank inside it is.
    double value = -1;
    // The end pointer is the literal plus its length, six, so readNumberText sees exactly " 12.5
    // ".
    EXPECT_TRUE(readNumberText(" 12.5 ", " 12.5 " + 6, value));
    EXPECT_EQ(value, 12.5);
    EXPECT_FALSE(readNumberText("1 010.5", "1 010.5" + 7, value));
    // A failed read leaves the value from the previous call, 12.5.
    EXPECT_EQ(value, 12.5);
    // A plain word and a valid number both get an empty reason; a reason is given only for a
    // number run into a stray character.
    EXPECT_TRUE(whyNoNumber(StringView("Dendrite")).isEmpty());
    EXPECT_TRUE(whyNoNumber(StringView("12.5")).isEmpty());
}
