#include "core/io/XmlGuard.h"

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
            // A start tag: find its '>' outside quoted attribute values.
            ++p;
            char quote = 0;
            bool selfClosing = false;
            while (p < end) {
                char c = *p;
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    selfClosing = p > data && p[-1] == '/';
                    break;
                }
                ++p;
            }
            if (p >= end)
                return true;
            ++p;
            if (!selfClosing && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

} // namespace quillmere
