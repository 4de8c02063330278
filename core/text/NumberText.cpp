#include "core/text/NumberText.h"

#include "core/io/Scan.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quillmere {

namespace {

// Function-local statics: ready on first use, also from other static initialisers.
const std::array<uint32_t, 256>& crcTable()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : (value >> 1);
            }
            entries[i] = value;
        }
        return entries;
    }();
    return table;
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
    const std::array<uint32_t, 256>& table = crcTable();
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
    return formatNumber("%.*f", clampDigits(decimals, 0, 4096), value);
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
    parseDoubleLikeStrtod(p, end, value);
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
