#include "core/text/NumberText.h"

#include "core/io/Scan.h"

#include <array>
#include <charconv>
#include <cstring>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quillmere {

namespace {

// The table of the key hash: the reflected CRC-32 with polynomial 0xEDB88320.
std::array<uint32_t, 256> buildCrcTable()
{
    std::array<uint32_t, 256> entries{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : (value >> 1);
        }
        entries[i] = value;
    }
    return entries;
}

// Function-local statics: ready on first use, also from other static initialisers.
const std::array<uint32_t, 256>& ensureCrcTable()
{
    static const std::array<uint32_t, 256> crcTable = buildCrcTable();
    return crcTable;
}

const std::array<unsigned char, 256>& lowerCaseTable()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> entries{};
        for (int i = 0; i < 256; ++i) {
            entries[i] = static_cast<unsigned char>(asciiLower(char(i)));
        }
        return entries;
    }();
    return table;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// printf-style formatting into a String sized for whatever the conversion produces.
template <class Value>
String formatNumber(const char* format, int precision, Value value)
{
    char small[64];
    const int needed = std::snprintf(small, sizeof small, format, precision, value);
    if (needed < 0) {
        return String();
    }
    if (size_t(needed) < sizeof small) {
        return String(small, needed);
    }
    std::vector<char> large(size_t(needed) + 1);
    std::snprintf(large.data(), large.size(), format, precision, value);
    return String(large.data(), needed);
}

// Digit counts asked by callers are small; the cap only keeps a wild value from
// asking for a huge text.
int clampDigits(int32_t digits, int32_t low, int32_t high)
{
    return digits < low ? low : (digits > high ? high : digits);
}

// Decimals the exact integer road of writeFixed handles (10^18 fits 64 bits).
constexpr int32_t maxExactDecimals = 18;

} // namespace

uint32_t parseHashLiteral(const char* data, int32_t length)
{
    if (length != 9 || !data || data[0] != '#') {
        return 0;
    }
    uint32_t value = 0;
    for (int32_t i = 1; i < 9; ++i) {
        const int digit = hexDigitValue(data[i]);
        if (digit < 0) {
            break;
        }
        value = (value << 4) | uint32_t(digit);
    }
    return value;
}

NameHash StringView::hash() const
{
    const uint32_t literal = parseHashLiteral(m_pData, m_nLength);
    if (literal != 0) {
        return NameHash(literal);
    }
    const std::array<uint32_t, 256>& table = ensureCrcTable();
    const std::array<unsigned char, 256>& lower = lowerCaseTable();
    uint32_t crc = 0;
    for (int32_t i = 0; i < m_nLength; ++i) {
        const unsigned char b = lower[static_cast<unsigned char>(m_pData[i])];
        crc = (crc >> 8) ^ table[(b ^ crc) & 0xFFu];
    }
    return NameHash(~crc);
}

String intToString(int32_t value, int32_t minimumDigits)
{
    const int precision = minimumDigits <= 0 ? 1 : clampDigits(minimumDigits, 1, 4096);
    return formatNumber("%.*d", precision, int(value));
}

String unsignedToString(uint32_t value, int32_t minimumDigits)
{
    const int precision = minimumDigits <= 0 ? 1 : clampDigits(minimumDigits, 1, 4096);
    return formatNumber("%.*u", precision, unsigned(value));
}

String floatToString(float value, int32_t decimals)
{
    return doubleToString(double(value), decimals);
}

String doubleToString(double value, int32_t decimals)
{
    if (decimals >= 0 && decimals <= maxExactDecimals) {
        char text[maxNumberTextLength];
        return String(text, int32_t(writeFixed(text, value, decimals) - text));
    }
    return formatNumber("%.*f", clampDigits(decimals, 0, 4096), value);
}

char* writeInt(char* out, int32_t value)
{
    return std::to_chars(out, out + maxNumberTextLength, value).ptr;
}

char* writeUnsigned(char* out, uint32_t value)
{
    return std::to_chars(out, out + maxNumberTextLength, value).ptr;
}

namespace {

char* blanks(char* out, int32_t count)
{
    if (count > 0)
        std::memset(out, ' ', size_t(count));
    return out + (count > 0 ? count : 0);
}

int32_t spacesBefore(int32_t length, int32_t width, int32_t minimumSpaces)
{
    return width - length > minimumSpaces ? width - length : minimumSpaces;
}

// A text already written at out, moved right behind its blanks.
char* alignWritten(char* out, char* end, int32_t width, int32_t minimumSpaces)
{
    const int32_t length = int32_t(end - out);
    const int32_t spaces = spacesBefore(length, width, minimumSpaces);
    if (spaces <= 0)
        return end;
    std::memmove(out + spaces, out, size_t(length));
    blanks(out, spaces);
    return end + spaces;
}

} // namespace

char* writeFixedAligned(char* out, double value, int32_t decimals, int32_t width, int32_t minimumSpaces)
{
    const FixedText text = fixedText(value, decimals);
    if (!text.simple)
        return alignWritten(out, writeFixed(out, value, decimals), width, minimumSpaces);
    return writeFixedText(blanks(out, spacesBefore(text.length, width, minimumSpaces)), text);
}

char* writeIntAligned(char* out, int64_t value, int32_t width, int32_t minimumSpaces)
{
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return writeTextAligned(out, StringView(digits, int32_t(end - digits)), width, minimumSpaces);
}

char* writeTextAligned(char* out, StringView text, int32_t width, int32_t minimumSpaces)
{
    out = blanks(out, spacesBefore(text.length(), width, minimumSpaces));
    if (text.length() > 0)
        std::memcpy(out, text.data(), size_t(text.length()));
    return out + text.length();
}

char* padFieldTo(char* fieldStart, char* end, int32_t width)
{
    return blanks(end, width - int32_t(end - fieldStart));
}

namespace {

using Wide = unsigned __int128;

// The value times 10^decimals, rounded to the nearest integer with ties to even, is an
// integer computation on the binary value: mantissa * 10^decimals is exact in 128 bits
// and the power of two is a shift. That is exactly what "%.*f" prints, without the
// arbitrary-precision arithmetic of printf. False for values whose result would not
// fit 128 bits (those, NaN and infinities are left to printf).
bool scaleExactly(double value, int32_t decimals, Wide& scaled, bool& negative)
{
    if (!std::isfinite(value))
        return false;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    negative = (bits >> 63) != 0;
    const int32_t biasedExponent = int32_t((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int32_t exponent = -1074;
    if (biasedExponent != 0) {
        mantissa |= uint64_t(1) << 52;
        exponent = biasedExponent - 1075;
    }
    // The usual case, a few decimals of a moderate value, is fixedTextOfModerateValue's.
    const uint64_t power = decimalPowers[decimals];
    scaled = 0;
    if (exponent >= 0) {
        // Integers up to 2^14 times the mantissa stay within 128 bits.
        if (exponent > 14)
            return false;
        scaled = (Wide(mantissa) * power) << exponent;
    } else if (-exponent < 120) {
        const int32_t shift = -exponent;
        const Wide product = Wide(mantissa) * power;  // below 2^113
        const Wide remainder = product & ((Wide(1) << shift) - 1);
        const Wide half = Wide(1) << (shift - 1);
        scaled = product >> shift;
        if (remainder > half || (remainder == half && (scaled & 1) != 0))
            ++scaled;
    }
    // Otherwise the value is below half a unit of the last decimal: 0.
    return true;
}

} // namespace

FixedText fixedText(double value, int32_t decimals)
{
    FixedText text;
    if (fixedTextOfModerateValue(value, decimals, text))
        return text;
    text.decimals = clampDigits(decimals, 0, maxExactDecimals);
    Wide scaled = 0;
    if (!scaleExactly(value, text.decimals, scaled, text.negative) || scaled > Wide(UINT64_MAX))
        return text;
    text.scaled = uint64_t(scaled);
    text.simple = true;
    int32_t digits = 1;
    while (digits < 20 && text.scaled >= decimalPowers[digits])
        ++digits;
    if (digits <= text.decimals)
        digits = text.decimals + 1;
    text.length = digits + (text.decimals > 0 ? 1 : 0) + (text.negative ? 1 : 0);
    return text;
}


char* writeFixed(char* out, double value, int32_t decimals)
{
    const FixedText text = fixedText(value, decimals);
    if (text.simple)
        return writeFixedText(out, text);
    decimals = text.decimals;
    Wide scaled = 0;
    bool negative = false;
    if (!scaleExactly(value, decimals, scaled, negative)) {
        const String printed = formatNumber("%.*f", decimals, value);
        std::memcpy(out, printed.c_str(), size_t(printed.length()));
        return out + printed.length();
    }
    // Beyond 64 bits: digits by 128-bit division, which is slow but rare.
    char reversed[64];
    int32_t count = 0;
    while (scaled != 0 || count <= decimals) {
        reversed[count++] = char('0' + int(scaled % 10));
        scaled /= 10;
    }
    char* p = out;
    if (negative)
        *p++ = '-';
    for (int32_t i = count - 1; i >= 0; --i) {
        *p++ = reversed[i];
        if (i == decimals && decimals > 0)
            *p++ = '.';
    }
    return p;
}

// Nearly every value takes no text: a float times 100 is exact in a double, so its
// hundredths, rounded half to even, are the digits "%.2f" writes; while they fit a
// float's mantissa, reading that text back is one correctly rounded division by 100.
float floatThroughHundredths(float value)
{
    const double hundredths = std::fabs(double(value) * 100.0);
    if (hundredths <= double(ShortDecimal<float>::maxMantissa)) {
        uint32_t rounded = uint32_t(hundredths);
        const double fraction = hundredths - double(rounded);
        if (fraction > 0.5 || (fraction == 0.5 && (rounded & 1u) != 0))
            ++rounded;
        if (rounded <= ShortDecimal<float>::maxMantissa) {
            const float magnitude = float(rounded) / 100.0f;
            return std::signbit(value) ? -magnitude : magnitude;
        }
    }
    char text[maxNumberTextLength];
    const char* end = writeFixed(text, double(value), 2);
    float read = value;
    parseFloat(text, end, read);
    return read;
}

String unsignedToHex(uint32_t value, int32_t minimumDigits)
{
    static const char digits[] = "0123456789ABCDEF";
    char text[8];
    for (int i = 7; i >= 0; --i) {
        text[i] = digits[value & 0xF];
        value >>= 4;
    }
    int start = 0;
    while (start < 7 && text[start] == '0' && 8 - start > minimumDigits) {
        ++start;
    }
    return String(text + start, 8 - start);
}

String pointerToHex(const void* address)
{
    // The low 32 bits, as eight digits.
    return unsignedToHex(uint32_t(reinterpret_cast<uintptr_t>(address)), 8);
}

int32_t StringView::toInt(int32_t defaultValue) const
{
    if (m_nLength <= 0) {
        return defaultValue;
    }
    const char* end = m_pData + m_nLength;
    const char* p = skipStreamSpace(m_pData, end);
    int32_t value = 0;
    parseInt32(p, end, value);
    return value;
}

float StringView::toFloat(float defaultValue) const
{
    if (m_nLength <= 0) {
        return defaultValue;
    }
    const char* end = m_pData + m_nLength;
    const char* p = skipStreamSpace(m_pData, end);
    double value = 0;
    // A number run into a byte no number holds ("1O10.5") is no number: 0, as a word.
    if (const char* numberEnd = parseDoubleLikeStrtod(p, end, value))
        if (finishNumberField(p, numberEnd, end, value, parseDoubleLikeStrtod) == nullptr)
            value = 0;
    if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX)) {
        return value < 0 ? -HUGE_VALF : HUGE_VALF;
    }
    return float(value);
}

String padRight(StringView text, int32_t width)
{
    String result(text.m_pData, text.m_nLength);
    for (int32_t i = text.m_nLength; i < width; ++i) {
        result.appendChar(' ');
    }
    return result;
}

String padLeft(StringView text, int32_t width, int32_t minimumSpaces)
{
    int32_t spaces = minimumSpaces;
    if (width > text.m_nLength && width - text.m_nLength > spaces) {
        spaces = width - text.m_nLength;
    }
    String result;
    for (int32_t i = 0; i < spaces; ++i) {
        result.appendChar(' ');
    }
    result.append(text);
    return result;
}

VersionInfo::VersionInfo(StringView text)
{
    tag = String(text.before(":"));
    const StringView rest = text.after(":");
    major = rest.before(".").toInt(0);
    const StringView afterMajor = rest.after(".");
    minor = afterMajor.before(".").toInt(0);
    patch = afterMajor.after(".").toInt(0);
}

} // namespace quillmere
