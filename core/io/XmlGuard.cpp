#include "core/io/XmlGuard.h"

#include <cstdint>
#include <cstring>

namespace quillmere {

namespace {

// The position after the first occurrence of the terminator at or after begin, or end.
const char* skipPast(const char* begin, const char* end, const char* terminator)
{
    const size_t length = std::strlen(terminator);
    for (const char* p = begin; p + length <= end; ++p) {
        p = static_cast<const char*>(std::memchr(p, terminator[0], size_t(end - p)));
        if (p == nullptr || p + length > end)
            return end;
        if (std::memcmp(p, terminator, length) == 0)
            return p + length;
    }
    return end;
}

bool startsWith(const char* p, const char* end, const char* text)
{
    const size_t length = std::strlen(text);
    return size_t(end - p) >= length && std::memcmp(p, text, length) == 0;
}

// The high bit of every byte of the word that equals c, exactly: no carry runs from
// one byte into the next.
inline uint64_t bytesEqualTo(uint64_t word, char c)
{
    constexpr uint64_t lowSeven = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t x = word ^ (0x0101010101010101ull * uint8_t(c));
    return ~(((x & lowSeven) + lowSeven) | x | lowSeven);
}

// Whether [begin, end) holds no apostrophe and an even number of double quotes: then a
// '>' right after it stands outside every quoted value. Eight bytes are looked at
// together; only the parity of the quotes is kept.
bool quotesBalanced(const char* begin, const char* end)
{
    uint64_t quoteBits = 0;
    const char* p = begin;
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (bytesEqualTo(word, '\'') != 0)
            return false;
        quoteBits ^= bytesEqualTo(word, '"');
    }
    bool odd = false;
    for (; p < end; ++p) {
        if (*p == '\'')
            return false;
        odd ^= *p == '"';
    }
    quoteBits ^= quoteBits >> 32;
    quoteBits ^= quoteBits >> 16;
    quoteBits ^= quoteBits >> 8;
    return odd == (((quoteBits >> 7) & 1) != 0);
}

// The '>' that ends a start tag whose name begins at p, outside quoted attribute values;
// null when the text ends first. Most tags quote their values with double quotes and
// hold no '>' in them, which a search for the first '>' and a count of the quotes
// before it settle; any other tag is walked byte by byte.
const char* endOfStartTag(const char* p, const char* end)
{
    const char* close = static_cast<const char*>(std::memchr(p, '>', size_t(end - p)));
    if (close == nullptr || quotesBalanced(p, close))
        return close;
    char quote = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return p;
        }
    }
    return nullptr;
}

} // namespace

bool xmlNestingWithin(const char* data, size_t size, int32_t maxDepth)
{
    if (data == nullptr)
        return true;
    const char* p = data;
    const char* const end = data + size;
    int64_t depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (p == nullptr)
            return true;
        if (startsWith(p, end, "<!--")) {
            p = skipPast(p + 4, end, "-->");
        } else if (startsWith(p, end, "<![CDATA[")) {
            p = skipPast(p + 9, end, "]]>");
        } else if (startsWith(p, end, "<?")) {
            p = skipPast(p + 2, end, "?>");
        } else if (startsWith(p, end, "<!")) {
            // A declaration ends at its first '>', as the parser ends it: skipping an
            // internal subset by its brackets would hide from this scan the elements
            // the parser reads after an unclosed '['.
            p = skipPast(p + 2, end, ">");
        } else if (startsWith(p, end, "</")) {
            p = skipPast(p + 2, end, ">");
            if (depth > 0)
                --depth;
        } else {
            const char* close = endOfStartTag(p + 1, end);
            if (close == nullptr)
                return true;
            const bool selfClosing = close[-1] == '/';
            p = close + 1;
            if (!selfClosing && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

} // namespace quillmere
