#pragma once
// Number texts, the key hash helpers, column padding and version tags.

#include "core/text/String.h"

#include <cstdint>

namespace quillmere {

// Value of a literal hash text ("#" and eight upper-case hex digits); 0 when the text is none.
uint32_t parseHashLiteral(const char* data, int32_t length);

// Key of a name known at compile time or in static initialisers.
inline NameHash nameHash(const char* text) { return StringView(text).hash(); }

String intToString(int32_t value, int32_t minimumDigits = 0);
String unsignedToString(uint32_t value, int32_t minimumDigits = 0);
String floatToString(float value, int32_t decimals);
String doubleToString(double value, int32_t decimals);
String unsignedToHex(uint32_t value, int32_t minimumDigits = 0);
String pointerToHex(const void* address);

// Writers' number texts without an allocation each: the bytes of intToString and of
// doubleToString ("%.*f", with 0 to 18 decimals) written at out, which must have room
// for maxNumberTextLength bytes; each returns the end of the text.
constexpr int32_t maxNumberTextLength = 400;
char* writeInt(char* out, int32_t value);
char* writeUnsigned(char* out, uint32_t value);
char* writeFixed(char* out, double value, int32_t decimals);

// The same texts right-aligned in a column, as padLeft places them: blanks up to the
// width before the text, and never fewer than minimumSpaces. out must have room for
// maxNumberTextLength bytes and the width.
char* writeFixedAligned(char* out, double value, int32_t decimals, int32_t width, int32_t minimumSpaces);
char* writeIntAligned(char* out, int64_t value, int32_t width, int32_t minimumSpaces);
char* writeTextAligned(char* out, StringView text, int32_t width, int32_t minimumSpaces);

// Blanks after a field that started at fieldStart and ends at end, up to the width (as
// padRight places a text); answers the field's new end.
char* padFieldTo(char* fieldStart, char* end, int32_t width);

// The float that the value, written with two decimals (writeFixed) and read back
// (parseFloat), becomes; a value beyond a float (infinite, NaN) stays as it is.
float floatThroughHundredths(float value);

// writeFixed in two steps, for a writer that must know a number's width before it
// places it (right-aligned columns). Only a simple text (a finite value whose scaled
// digits fit 64 bits, nearly every value) can be written with writeFixedText.
struct FixedText {
    uint64_t scaled = 0;  // the value times 10^decimals, rounded
    int32_t decimals = 0;
    int32_t length = 0;  // bytes of the text
    bool negative = false;
    bool simple = false;
};
FixedText fixedText(double value, int32_t decimals);

// The common case of fixedText inline, for writers' inner loops: a finite value whose
// scaled digits fit 64 bits and whose mantissa times 10^decimals does (decimals 0 to
// 18). False, with text unchanged, otherwise; fixedText then decides.
inline constexpr uint64_t decimalPowers[20] = {1ull,
                                               10ull,
                                               100ull,
                                               1000ull,
                                               10000ull,
                                               100000ull,
                                               1000000ull,
                                               10000000ull,
                                               100000000ull,
                                               1000000000ull,
                                               10000000000ull,
                                               100000000000ull,
                                               1000000000000ull,
                                               10000000000000ull,
                                               100000000000000ull,
                                               1000000000000000ull,
                                               10000000000000000ull,
                                               100000000000000000ull,
                                               1000000000000000000ull,
                                               10000000000000000000ull};

inline bool fixedTextOfModerateValue(double value, int32_t decimals, FixedText& text)
{
    if (decimals < 0 || decimals > 18)
        return false;
    uint64_t bits = 0;
    __builtin_memcpy(&bits, &value, sizeof bits);
    if ((bits << 1) == 0) {
        // Zeros of either sign, common in flat tracings.
        text.scaled = 0;
        text.decimals = decimals;
        text.negative = bits != 0;
        text.length = 1 + decimals + (decimals > 0 ? 1 : 0) + (text.negative ? 1 : 0);
        text.simple = true;
        return true;
    }
    const int32_t biasedExponent = int32_t((bits >> 52) & 0x7FF);
    const int32_t shift = 1075 - biasedExponent;
    const uint64_t power = decimalPowers[decimals];
    const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    // Normal values below 2^52 with room for the decimals: the value times 10^decimals
    // is mantissa * power / 2^shift, rounded half to even.
    if (biasedExponent == 0 || shift <= 0 || shift >= 64 || mantissa > UINT64_MAX / power)
        return false;
    const uint64_t product = mantissa * power;
    const uint64_t remainder = product & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    uint64_t scaled = product >> shift;
    scaled += (remainder > half || (remainder == half && (scaled & 1) != 0)) ? 1 : 0;
    // Decimal digits from the bit length: log10(2) is about 1233 / 4096.
    const int32_t approximate = ((64 - __builtin_clzll(scaled | 1)) * 1233) >> 12;
    int32_t digits = approximate - (scaled < decimalPowers[approximate] ? 1 : 0) + 1;
    if (digits <= decimals)
        digits = decimals + 1;
    text.scaled = scaled;
    text.decimals = decimals;
    text.negative = (bits >> 63) != 0;
    text.length = digits + (decimals > 0 ? 1 : 0) + (text.negative ? 1 : 0);
    text.simple = true;
    return true;
}

String padRight(StringView text, int32_t width);
String padLeft(StringView text, int32_t width, int32_t minimumSpaces);

struct VersionInfo {
    String tag;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;

    VersionInfo() = default;
    explicit VersionInfo(StringView text);
};

inline constexpr char decimalDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes a simple text from its end straight into place, two digits at a time.
inline char* writeFixedText(char* out, const FixedText& text)
{
    char* q = out + text.length;
    uint64_t rest = text.scaled;
    int32_t decimals = text.decimals;
    while (decimals >= 2) {
        q -= 2;
        __builtin_memcpy(q, decimalDigitPairs + 2 * (rest % 100), 2);
        rest /= 100;
        decimals -= 2;
    }
    if (decimals == 1) {
        *--q = char('0' + rest % 10);
        rest /= 10;
    }
    if (text.decimals > 0)
        *--q = '.';
    char* const first = out + (text.negative ? 1 : 0);
    while (q - first >= 2) {
        q -= 2;
        __builtin_memcpy(q, decimalDigitPairs + 2 * (rest % 100), 2);
        rest /= 100;
    }
    if (q > first)
        *--q = char('0' + rest % 10);
    if (text.negative)
        *out = '-';
    return out + text.length;
}

} // namespace quillmere
