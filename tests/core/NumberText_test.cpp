/*
 * Tests the number and text helpers: name hashing, writing integers, floats and hex as text,
 * reading numbers back with toInt and toFloat, padding and VersionInfo parsing. Table-driven cases
 * pin down single results. Three larger tests compare whole families of values against a
 * reference. writeFixed and doubleToString must match printf's "%.*f". The aligned writers must
 * match padLeft or padRight around the plain text. floatThroughHundredths must match writing with
 * two decimals and parsing the result back. The value list from fixedTextValues is shared by the
 * first two of these tests, so a change to it widens or narrows both.
 */
#include "core/text/NumberText.h"

#include "core/io/Scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

using namespace quillmere;

namespace {

// Keys computed during static initialisation must already be right.
const NameHash staticKey = nameHash("abc");

// Turns a String into std::string through c_str, so the copy ends at the first NUL; the cases
// compared this way hold none.
std::string text(const String& value)
{
    return std::string(value.c_str());
}

// One hash case: the input, the length the view is given (so a view need not stop at a NUL), and
// the expected m_nValue.
struct HashCase {
    const char* input;
    int32_t length;
    uint32_t expected;
};

// A text of '#' and exactly eight uppercase hex digits with a nonzero value hashes to that value;
// every other text takes the case-insensitive CRC, and the empty text gives 0xFFFFFFFF.
TEST(NameHash, CrcAndLiteralRule)
{
    // The CRC of eight '0' characters with no '#'; this test only checks that it is nonzero.
    const uint32_t crcOfEightZeros = StringView("00000000").hash().m_nValue;
    const HashCase cases[] = {
        {"", 0, 0xFFFFFFFFu},
        {"abc", 3, 0x359A672Fu},
        {"ABC", 3, 0x359A672Fu},
        {"#0000FF00", 9, 0x0000FF00u},
        {"#FFz00000", 9, 0x000000FFu},   // reading stops at the first non-digit
        {"#12345678", 9, 0x12345678u},
    };
    for (const HashCase& c : cases) {
        EXPECT_EQ(StringView(c.input, c.length).hash().m_nValue, c.expected) << c.input;
    }
    // staticKey was computed before main ran, so nameHash must already work during static
    // initialisation.
    EXPECT_EQ(staticKey.m_nValue, 0x359A672Fu);

    // Texts that are no literal go through the CRC.
    EXPECT_EQ(parseHashLiteral("#00000000", 9), 0u);
    // A literal whose value is zero is rejected by parseHashLiteral, so its hash comes from the
    // CRC and is nonzero.
    EXPECT_NE(StringView("#00000000").hash().m_nValue, 0u);
    EXPECT_EQ(parseHashLiteral("#0000ff00", 9), 0u);
    // Lowercase hex digits and a literal one digit short both fall through to the CRC, so neither
    // equals the digits' value.
    EXPECT_NE(StringView("#0000ff00").hash().m_nValue, 0x0000FF00u);
    EXPECT_EQ(parseHashLiteral("#0000FF0", 8), 0u);
    EXPECT_NE(StringView("#0000FF0").hash().m_nValue, 0x00000FF0u);
    EXPECT_NE(crcOfEightZeros, 0u);
    // Hashes compare equal whatever the letter case, so case-different names share a key.
    EXPECT_EQ(StringView("Dendrite").hash(), StringView("DENDRITE").hash());
}

struct IntCase {
    int32_t value;
    int32_t minimum;
    const char* expected;
};

// The minimum counts digits only: 7 with minimum 3 gives "007", and -7 gives "-007", with the sign
// placed before the zeros. INT32_MIN must print without overflowing its negation.
TEST(NumberText, Integers)
{
    const IntCase cases[] = {
        {7, 3, "007"}, {-7, 3, "-007"}, {0, 0, "0"}, {42, 0, "42"},
        {INT32_MIN, 0, "-2147483648"}, {INT32_MAX, 12, "002147483647"},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(text(intToString(c.value, c.minimum)), c.expected);
    }
    EXPECT_EQ(text(unsignedToString(42, 0)), "42");
    EXPECT_EQ(text(unsignedToString(UINT32_MAX, 0)), "4294967295");
    // unsignedToString pads with zeros up to the minimum as well, so 5 with minimum 4 gives
    // "0005".
    EXPECT_EQ(text(unsignedToString(5, 4)), "0005");
    // A minimum beyond any small buffer still gives the whole text.
    EXPECT_EQ(intToString(1, 100).m_nLength, 100);
}

TEST(NumberText, FloatingPoint)
{
    // 1.5f with no decimals rounds to "2", as printf does.
    EXPECT_EQ(text(floatToString(1.5f, 0)), "2");
    // A negative value that rounds to zero keeps its sign: -0.001 with two decimals gives "-0.00".
    EXPECT_EQ(text(floatToString(-0.001f, 2)), "-0.00");
    EXPECT_EQ(text(floatToString(3.14159f, 3)), "3.142");
    EXPECT_EQ(text(doubleToString(2.0, 4)), "2.0000");
    // Values whose fixed-point text is longer than any small buffer.
    const String huge = doubleToString(1e300, 2);
    // 1e300 has 301 integer digits; with '.' and two decimals that makes 304 characters, so the
    // result must not be cut to a fixed buffer.
    EXPECT_EQ(huge.m_nLength, 304);
    // The digits are those of the exact binary value, which begin "10".
    EXPECT_EQ(std::string(huge.c_str()).substr(0, 2), "10");
    // A negative count of decimals writes no decimals, so 1.0 gives "1".
    EXPECT_EQ(text(doubleToString(1.0, -3)), "1");
}

// Hex digits are uppercase and zero-padded to the minimum, but never wider than eight: a minimum
// of 20 still gives "00000001", and a minimum of 2 does not shorten "ABCDEF01".
TEST(NumberText, Hex)
{
    struct Case {
        uint32_t value;
        int32_t minimum;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, "0"}, {255, 0, "FF"}, {255, 4, "00FF"}, {0x12345678u, 0, "12345678"},
        {0xABCDEF01u, 2, "ABCDEF01"}, {1, 20, "00000001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(unsignedToHex(c.value, c.minimum)), c.expected);
    }
    // Both pointers asserted here print as eight hex digits, null included.
    EXPECT_EQ(pointerToHex(nullptr).m_nLength, 8);
    EXPECT_EQ(text(pointerToHex(reinterpret_cast<const void*>(uintptr_t(0xBEEF)))), "0000BEEF");
}

// toInt returns the default only for a view of length zero. Blanks alone give 0, leading blanks
// and a sign are taken, and reading stops at the first non-digit ("12abc" gives 12). A text with
// no digits gives 0, not the default.
TEST(NumberText, ToIntAndToFloat)
{
    EXPECT_EQ(StringView("").toInt(5), 5);
    EXPECT_EQ(StringView("  ").toInt(5), 0);
    EXPECT_EQ(StringView("12abc").toInt(5), 12);
    EXPECT_EQ(StringView(" \t-42").toInt(0), -42);
    EXPECT_EQ(StringView("+8").toInt(0), 8);
    EXPECT_EQ(StringView("abc").toInt(9), 0);
    // Out of range texts clamp instead of overflowing.
    EXPECT_EQ(StringView("99999999999999999999").toInt(0), INT32_MAX);
    EXPECT_EQ(StringView("-2147483649").toInt(0), INT32_MIN);
    EXPECT_EQ(StringView("-2147483648").toInt(0), INT32_MIN);
    // The view ends where its length says, not at a NUL.
    EXPECT_EQ(StringView("1234", 2).toInt(0), 12);

    // toFloat is stricter than toInt: a number followed directly by letters gives 0, but text
    // after a blank is ignored, so "3e" gives 0 and "3 e" gives 3.
    EXPECT_FLOAT_EQ(StringView("1e3").toFloat(0), 1000.0f);
    EXPECT_FLOAT_EQ(StringView("").toFloat(2.5f), 2.5f);
    EXPECT_FLOAT_EQ(StringView("abc").toFloat(2.5f), 0.0f);
    // A number run into letters is no number.
    EXPECT_FLOAT_EQ(StringView(" -1.25xyz").toFloat(7), 0.0f);
    EXPECT_FLOAT_EQ(StringView(".5").toFloat(0), 0.5f);
    EXPECT_FLOAT_EQ(StringView("+2.").toFloat(0), 2.0f);
    EXPECT_FLOAT_EQ(StringView("3e").toFloat(7), 0.0f);
    EXPECT_FLOAT_EQ(StringView("3 e").toFloat(7), 3.0f);
    // Hex integers, infinities and NaN are accepted; 1e50 overflows a float to infinity, and
    // 1e-400 underflows to 0 rather than to the default.
    EXPECT_FLOAT_EQ(StringView("0x10").toFloat(0), 16.0f);
    EXPECT_TRUE(std::isinf(StringView("1e50").toFloat(0)));
    EXPECT_TRUE(std::isinf(StringView("-inf").toFloat(0)));
    EXPECT_TRUE(std::isnan(StringView("nan").toFloat(0)));
    EXPECT_FLOAT_EQ(StringView("1e-400").toFloat(7), 0.0f);
    EXPECT_FLOAT_EQ(StringView("1.5e2").toFloat(0), 150.0f);
}

// padRight appends blanks up to the width and never cuts. padLeft puts blanks in front until the
// width is reached, and always at least the third argument's count: "abcd" with width 5 and
// minimum 2 needs one blank for the width, so the minimum of two wins.
TEST(NumberText, Padding)
{
    EXPECT_EQ(text(padRight("ab", 5)), "ab   ");
    EXPECT_EQ(text(padRight("abcdef", 5)), "abcdef");
    EXPECT_EQ(text(padLeft("ab", 5, 1)), "   ab");
    EXPECT_EQ(text(padLeft("abcdef", 5, 1)), " abcdef");
    EXPECT_EQ(text(padLeft("abcd", 5, 2)), "  abcd");
}

// The tag is the text before ':', and no colon gives an empty tag with all numbers 0. With one
// number after the colon ("T:7") all three stay 0, and with two ("T:7.2") only major is set.
TEST(VersionInfo, ParsesTagAndNumbers)
{
    struct Case {
        const char* input;
        const char* tag;
        int32_t major, minor, patch;
    };
    const Case cases[] = {
        {"KRV:1.0.0", "KRV", 1, 0, 0},
        {"X:3.14.15", "X", 3, 14, 15},
        {"no colon", "", 0, 0, 0},
        {"T:7", "T", 0, 0, 0},
        {"T:7.2", "T", 7, 0, 0},
    };
    for (const Case& c : cases) {
        const VersionInfo info(c.input);
        EXPECT_EQ(text(info.tag), c.tag) << c.input;
        EXPECT_EQ(info.major, c.major) << c.input;
        EXPECT_EQ(info.minor, c.minor) << c.input;
        EXPECT_EQ(info.patch, c.patch) << c.input;
    }
}

} // namespace

namespace {

// Values of every size and sign, -0, the ties of the last decimal and printf's rounding
// edges, and many drawn at random.
std::vector<double> fixedTextValues()
{
    // Fixed values cover both zeros, exact ties such as 0.125, printf rounding edges such as 2.675
    // and 1.005, the smallest subnormal, the largest float and double, and integers just past 2^24
    // and 2^53.
    std::vector<double> values = {0.0,     -0.0,     0.125,   0.375,     2.675,      1.005,   0.0005,   -0.0005,
                                  0.00049, 99999.995, 1e-300, -1e-300,  5e-324,     1e15,    123456789.125,
                                  1e22,    3.4028234663852886e38, 1.7976931348623157e308, -2.5, 0.5, 1.5,
                                  16777216.5, 9007199254740993.0, 0.1,  0.7,  1e-5};
    // A fixed seed and a linear congruential step make the 150000 random values the same on every
    // run, so any failure can be repeated.
    uint32_t seed = 4321;
    for (int i = 0; i < 50000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // A signed 32-bit integer divided by 2^(seed % 31), with the shift at most 30 so it fits
        // an int, gives floats with up to 30 fraction bits.
        const float f = float(int32_t(seed)) / float(1 << (seed % 31));
        values.push_back(double(f));
        // Ties: multiples of a power of two below the last decimal.
        values.push_back(double(int32_t(seed >> 8)) / 2048.0);
        // An odd mantissa scaled by 2^-90 through 2^29 gives doubles of many sizes whose lowest
        // bit is always set.
        values.push_back(std::ldexp(double(seed | 1u), int(seed % 120) - 90));
    }
    return values;
}

} // namespace

// The writers' fixed-point texts are computed exactly on the binary value; they must be
// the bytes printf writes, ties and rounding edges included.
TEST(NumberText, FixedTextsAreThoseOfPrintf)
{
    // A buffer of maxNumberTextLength must hold any text writeFixed writes, the 300-plus digit
    // ones included.
    char buffer[maxNumberTextLength];
    for (double value : fixedTextValues()) {
        for (int32_t decimals : {0, 1, 2, 3, 6, 18}) {
            // 512 bytes hold printf's longest text here: the largest double with 18 decimals is
            // 309 digits, '.' and 18 more, 328 in all.
            char expected[512];
            std::snprintf(expected, sizeof expected, "%.*f", int(decimals), value);
            const std::string written(buffer, writeFixed(buffer, value, decimals));
            // ASSERT stops at the first mismatch, so one bad rounding rule does not print 900000
            // failures.
            ASSERT_EQ(written, expected) << value << " with " << decimals;
            ASSERT_STREQ(doubleToString(value, decimals).c_str(), expected);
        }
    }
    // NaN and the infinities must give printf's exact text too, whichever spelling the C library
    // uses.
    const double special[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double value : special) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.*f", 3, value);
        EXPECT_EQ(std::string(buffer, writeFixed(buffer, value, 3)), expected);
    }
    // writeInt must agree with intToString, the two int32 extremes included.
    for (int32_t value : {0, -1, 7, 2147483647, -2147483647 - 1}) {
        EXPECT_EQ(std::string(buffer, writeInt(buffer, value)), std::string(intToString(value).c_str()));
    }
}

// The texts the writers place straight into their lines are those of padLeft and
// padRight around the number's text: in columns narrower and wider than the text, with
// and without a least number of blanks, for numbers that take every road of writeFixed.
TEST(NumberText, AlignedTextsAreThoseOfPadding)
{
    // A column is a field width and the least count of blanks before the number; {0, 0} adds
    // nothing, and {3, 2} is narrower than most numbers.
    struct Column {
        int32_t width;
        int32_t minimumSpaces;
    };
    const Column columns[] = {{0, 0}, {5, 0}, {8, 3}, {12, 1}, {30, 0}, {3, 2}};
    std::vector<double> values = fixedTextValues();
    values.insert(values.end(), {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e250});
    // The 40 extra bytes cover the widest column (30) and the largest minimum of blanks (3) beyond
    // the longest number text.
    char buffer[maxNumberTextLength + 40];
    for (double value : values) {
        for (int32_t decimals : {0, 1, 2, 4, 18}) {
            // The expected text is built from doubleToString and padLeft, the pieces the aligned
            // writer must reproduce byte for byte.
            const String number = doubleToString(value, decimals);
            for (const Column& column : columns) {
                const std::string written(buffer, writeFixedAligned(buffer, value, decimals, column.width,
                                                                    column.minimumSpaces));
                ASSERT_EQ(written, text(padLeft(number, column.width, column.minimumSpaces)))
                    << value << " with " << decimals;
            }
        }
    }
    // The values are int64 so that 4294967295, beyond int32, is also aligned; std::to_string gives
    // the reference text.
    for (int64_t value : {int64_t(0), int64_t(-7), int64_t(12345), int64_t(4294967295), int64_t(-2147483647 - 1)}) {
        const std::string number = std::to_string(value);
        for (const Column& column : columns) {
            const String padded = padLeft(StringView(number.c_str()), column.width, column.minimumSpaces);
            EXPECT_EQ(std::string(buffer, writeIntAligned(buffer, value, column.width, column.minimumSpaces)),
                      text(padded));
            EXPECT_EQ(std::string(buffer, writeTextAligned(buffer, StringView(number.c_str()), column.width,
                                                           column.minimumSpaces)),
                      text(padded));
            // padFieldTo works on text already in the buffer: it is given the buffer and the
            // number's end, and must match padRight to the width.
            std::memcpy(buffer, number.data(), number.size());
            EXPECT_EQ(std::string(buffer, padFieldTo(buffer, buffer + number.size(), column.width)),
                      text(padRight(StringView(number.c_str()), column.width)));
        }
    }
    for (uint32_t value : {0u, 9u, 10u, 4294967295u})
        EXPECT_EQ(std::string(buffer, writeUnsigned(buffer, value)), text(unsignedToString(value)));
}

// A float kept to two decimals is the float its "%.2f" text reads back as, for values of
// every size, ties of the last decimal and values beyond a float alike.
TEST(NumberText, FloatThroughHundredthsIsTheTextReadBack)
{
    // Fixed values include ties such as 0.125 and 2.675, a value that is a tie only in decimal
    // (167772.155), the largest float, both infinities and NaN.
    std::vector<float> values = {0.0f, -0.0f, 0.125f, -0.125f, 0.375f, 2.675f, 0.005f, -0.004f, 1e-30f,
                                 167772.16f, 167772.17f, -167772.16f, 167772.155f, 1e7f, 3.4028235e38f,
                                 HUGE_VALF, -HUGE_VALF, std::nanf("")};
    uint32_t seed = 97;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        float bits;
        // Copying the seed's raw bits makes random floats of every exponent, subnormals,
        // infinities and NaNs among them.
        std::memcpy(&bits, &seed, sizeof bits);
        values.push_back(bits);
        // Hundredths and their halves, where the rounding turns.
        values.push_back(float(int32_t(seed >> 6) - (1 << 25)) / 200.0f);
        // A signed integer divided by 8 is an exact multiple of 0.125, so some values are exact
        // ties: 0.125 lies exactly halfway between 0.12 and 0.13.
        values.push_back(float(int32_t(seed % 40000000u) - 20000000) / 8.0f);
    }
    // This local array shadows the helper text(), which cannot be called inside this test.
    char text[maxNumberTextLength];
    for (float value : values) {
        float expected = value;
        // The expected float is writeFixed's two-decimal text parsed back by parseFloat; it starts
        // as the value itself, so the result is known even if parseFloat writes nothing.
        parseFloat(text, writeFixed(text, double(value), 2), expected);
        const float rounded = floatThroughHundredths(value);
        // NaNs are only checked to stay NaN, since their sign and payload bits are not compared.
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(rounded));
            continue;
        }
        // Comparing bytes rather than values tells -0.0 from 0.0, so the sign of a value that
        // rounds to zero must match too.
        ASSERT_EQ(std::memcmp(&rounded, &expected, sizeof rounded), 0) << value << " gave " << rounded << ", not "
                                                                        << expected;
    }
}
