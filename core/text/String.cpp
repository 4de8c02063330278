/*
 * Keeps a text as a vector of bytes that always ends in one NUL, with the StringView base pointing
 * at it. syncView re-points that view after every change that can move or resize the buffer.
 * Comparisons and searches on the view ignore ASCII case, while removeChar and replaceChar match
 * bytes exactly. Positions and counts out of range are clamped or ignored rather than failing.
 * Source bytes that may lie in this string's own buffer are copied before the buffer changes.
 */
#include "core/text/String.h"

#include <cstring>

namespace quillmere {

namespace {

// Compares each byte pair case-insensitively; a length of 0 is equal without reading either
// pointer, so empty prefixes and suffixes always match.
bool regionEqualsIgnoringCase(const char* a, const char* b, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        if (!equalsIgnoringCase(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// The white space of every reader: space, tab, LF, VT, FF and CR.
bool isTrimmed(char c)
{
    // In ASCII, '\t' to '\r' are tab, LF, VT, FF and CR, so one range test covers five of the six.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

int32_t StringView::lengthOf(const char* text)
{
    // A null pointer counts as an empty text, so String(nullptr) and assign(nullptr) give "".
    return text ? int32_t(std::strlen(text)) : 0;
}

bool StringView::equals(StringView other) const
{
    return m_nLength == other.m_nLength && regionEqualsIgnoringCase(m_pData, other.m_pData, m_nLength);
}

// Orders by upper-cased unsigned bytes, then by length: "ab" against "ABC" agrees on two bytes, so
// the shorter comes first. Bytes above 0x7F sort after every ASCII letter.
bool StringView::lessThan(StringView other) const
{
    const int32_t common = m_nLength < other.m_nLength ? m_nLength : other.m_nLength;
    for (int32_t i = 0; i < common; ++i) {
        const unsigned char a = static_cast<unsigned char>(asciiUpper(m_pData[i]));
        const unsigned char b = static_cast<unsigned char>(asciiUpper(other.m_pData[i]));
        if (a != b) {
            return a < b;
        }
    }
    return m_nLength < other.m_nLength;
}

bool StringView::startsWith(StringView prefix) const
{
    return m_nLength >= prefix.m_nLength && regionEqualsIgnoringCase(m_pData, prefix.m_pData, prefix.m_nLength);
}

bool StringView::endsWith(StringView suffix) const
{
    return m_nLength >= suffix.m_nLength &&
           regionEqualsIgnoringCase(m_pData + m_nLength - suffix.m_nLength, suffix.m_pData, suffix.m_nLength);
}

bool StringView::startsWithChar(char c) const
{
    return m_nLength > 0 && equalsIgnoringCase(m_pData[0], c);
}

// A negative start is taken as 0; -1 when c is absent or start is at or past the end.
int32_t StringView::findChar(char c, int32_t start) const
{
    const char upper = asciiUpper(c);
    for (int32_t i = start < 0 ? 0 : start; i < m_nLength; ++i) {
        if (asciiUpper(m_pData[i]) == upper) {
            return i;
        }
    }
    return -1;
}

// An empty needle or a negative start never matches. Testing the first byte before the region
// compare skips most positions cheaply. For "a.b.c" and "." from start 2, last is 4 and the answer
// is 3.
int32_t StringView::find(StringView needle, int32_t start) const
{
    if (needle.m_nLength == 0 || start < 0 || m_nLength - start < needle.m_nLength) {
        return -1;
    }
    const int32_t last = m_nLength - needle.m_nLength;
    const char first = asciiUpper(needle.m_pData[0]);
    for (int32_t i = start; i <= last; ++i) {
        if (asciiUpper(m_pData[i]) == first &&
            regionEqualsIgnoringCase(m_pData + i + 1, needle.m_pData + 1, needle.m_nLength - 1)) {
            return i;
        }
    }
    return -1;
}

// Scans from the last position where the needle fits back to 0, so "a.b.c".findLast(".") is 3.
int32_t StringView::findLast(StringView needle) const
{
    if (needle.m_nLength == 0 || needle.m_nLength > m_nLength) {
        return -1;
    }
    for (int32_t i = m_nLength - needle.m_nLength; i >= 0; --i) {
        if (regionEqualsIgnoringCase(m_pData + i, needle.m_pData, needle.m_nLength)) {
            return i;
        }
    }
    return -1;
}

// Gives an empty view, not the whole text, when the needle is absent.
StringView StringView::before(StringView needle) const
{
    const int32_t index = find(needle, 0);
    return index < 0 ? StringView() : StringView(m_pData, index);
}

// "app:1.2.3".after(":") finds index 3 and starts at 4, giving "1.2.3"; an absent needle gives an
// empty view.
StringView StringView::after(StringView needle) const
{
    const int32_t index = find(needle, 0);
    if (index < 0) {
        return StringView();
    }
    const int32_t start = index + needle.m_nLength;
    return StringView(m_pData + start, m_nLength - start);
}

StringView StringView::beforeLast(StringView needle) const
{
    const int32_t index = findLast(needle);
    return index < 0 ? StringView() : StringView(m_pData, index);
}

StringView StringView::afterLast(StringView needle) const
{
    const int32_t index = findLast(needle);
    if (index < 0) {
        return StringView();
    }
    const int32_t start = index + needle.m_nLength;
    return StringView(m_pData + start, m_nLength - start);
}

// " \tx\r\n" trims to "x"; an all-blank text gives an empty view.
StringView StringView::trim() const
{
    int32_t start = 0;
    int32_t end = m_nLength;
    while (start < end && isTrimmed(m_pData[start])) {
        ++start;
    }
    while (end > start && isTrimmed(m_pData[end - 1])) {
        --end;
    }
    return StringView(m_pData + start, end - start);
}

// Start is clamped to 0 and the length, and a negative or oversized count means up to the end:
// substr(2, -1) of "hello" is "llo".
StringView StringView::substr(int32_t start, int32_t count) const
{
    if (start < 0) {
        start = 0;
    }
    if (start > m_nLength) {
        start = m_nLength;
    }
    const int32_t remaining = m_nLength - start;
    if (count < 0 || count > remaining) {
        count = remaining;
    }
    return StringView(m_pData + start, count);
}

String StringView::toString() const
{
    return String(m_pData, m_nLength);
}

// ---------------------------------------------------------------------------

String::String()
{
    // Even an empty String holds its NUL, which appendChar overwrites and m_pData points at.
    m_buffer.reserve(16);
    m_buffer.push_back('\0');
    syncView();
}

String::String(const String& other) : StringView(), m_buffer(other.m_buffer)
{
    syncView();
}

// The source is reset to a single NUL so it stays a valid empty String; the empty check restores
// the terminator if the moved buffer had none.
String::String(String&& other) noexcept : StringView(), m_buffer(std::move(other.m_buffer))
{
    if (m_buffer.empty()) {
        m_buffer.push_back('\0');
    }
    syncView();
    other.m_buffer.assign(1, '\0');
    other.syncView();
}

String::String(const char* text) : String(text, lengthOf(text)) {}

String::String(StringView view) : String(view.m_pData, view.m_nLength) {}

// A negative length is taken as 0, and data is read only when length > 0, so (nullptr, 0) gives
// "".
String::String(const char* data, int32_t length)
{
    if (length < 0) {
        length = 0;
    }
    m_buffer.resize(size_t(length) + 1);
    if (length > 0) {
        std::memcpy(m_buffer.data(), data, size_t(length));
    }
    m_buffer[size_t(length)] = '\0';
    syncView();
}

namespace {

struct Part {
    const char* data;
    int32_t length;
};

// Sums the positive lengths first so a single assign sizes the buffer. Parts of length 0 or less
// are skipped. The zero fill leaves the last byte as the terminator.
void buildFromParts(std::vector<char>& buffer, const Part* parts, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += parts[i].length > 0 ? size_t(parts[i].length) : 0;
    }
    buffer.assign(total + 1, '\0');
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        if (parts[i].length > 0) {
            std::memcpy(buffer.data() + offset, parts[i].data, size_t(parts[i].length));
            offset += size_t(parts[i].length);
        }
    }
}

} // namespace

String::String(const char* d1, int32_t n1, const char* d2, int32_t n2)
{
    const Part parts[] = {{d1, n1}, {d2, n2}};
    buildFromParts(m_buffer, parts, 2);
    syncView();
}

String::String(const char* d1, int32_t n1, const char* d2, int32_t n2, const char* d3, int32_t n3)
{
    const Part parts[] = {{d1, n1}, {d2, n2}, {d3, n3}};
    buildFromParts(m_buffer, parts, 3);
    syncView();
}

String::String(const char* d1, int32_t n1, const char* d2, int32_t n2, const char* d3, int32_t n3,
               const char* d4, int32_t n4)
{
    const Part parts[] = {{d1, n1}, {d2, n2}, {d3, n3}, {d4, n4}};
    buildFromParts(m_buffer, parts, 4);
    syncView();
}

String::String(const char* d1, int32_t n1, const char* d2, int32_t n2, const char* d3, int32_t n3,
               const char* d4, int32_t n4, const char* d5, int32_t n5)
{
    const Part parts[] = {{d1, n1}, {d2, n2}, {d3, n3}, {d4, n4}, {d5, n5}};
    buildFromParts(m_buffer, parts, 5);
    syncView();
}

String& String::operator=(const String& other)
{
    if (this != &other) {
        m_buffer = other.m_buffer;
        syncView();
    }
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        // The swap hands this string's old buffer to other, and assign then replaces it, leaving
        // other empty with its NUL.
        m_buffer.swap(other.m_buffer);
        if (m_buffer.empty()) {
            m_buffer.push_back('\0');
        }
        syncView();
        other.m_buffer.assign(1, '\0');
        other.syncView();
    }
    return *this;
}

// Must follow every change to m_buffer, since vector growth can reallocate and leave m_pData
// dangling. The length leaves out the terminator.
void String::syncView()
{
    m_pData = m_buffer.data();
    m_nLength = int32_t(m_buffer.size()) - 1;
}

void String::assign(const char* data, int32_t length)
{
    if (length < 0) {
        length = 0;
    }
    // The source may lie inside this buffer: copy through a fresh vector.
    std::vector<char> fresh(size_t(length) + 1, '\0');
    if (length > 0) {
        std::memcpy(fresh.data(), data, size_t(length));
    }
    m_buffer.swap(fresh);
    syncView();
}

void String::assign(const char* text)
{
    assign(text, lengthOf(text));
}

void String::append(const char* data, int32_t length)
{
    insert(m_nLength, data, length);
}

void String::appendChar(char c)
{
    // Overwrites the terminator with c and pushes a new one, so "ab\0" becomes "abc\0".
    m_buffer.back() = c;
    m_buffer.push_back('\0');
    syncView();
}

void String::insert(int32_t position, const char* data, int32_t length)
{
    // Nothing happens for a length of 0 or less. The position is clamped to 0 and the length, so
    // bytes never land after the terminator.
    if (length <= 0) {
        return;
    }
    if (position < 0) {
        position = 0;
    }
    if (position > m_nLength) {
        position = m_nLength;
    }
    // Copy first: data may point into this buffer, which the insert can move.
    std::vector<char> bytes(data, data + length);
    m_buffer.insert(m_buffer.begin() + position, bytes.begin(), bytes.end());
    syncView();
}

void String::erase(int32_t position, int32_t count)
{
    // An out-of-range position or a count of 0 or less does nothing; the count is cut at the end,
    // so erase(3, 100) of "hello" leaves "hel".
    if (position < 0 || position >= m_nLength || count <= 0) {
        return;
    }
    if (count > m_nLength - position) {
        count = m_nLength - position;
    }
    m_buffer.erase(m_buffer.begin() + position, m_buffer.begin() + position + count);
    syncView();
}

void String::removeChar(char c)
{
    // Compacts in place over every byte but the terminator, then adds it back: "a-b-c" without '-'
    // is "abc".
    size_t write = 0;
    for (size_t read = 0; read + 1 < m_buffer.size(); ++read) {
        if (m_buffer[read] != c) {
            m_buffer[write++] = m_buffer[read];
        }
    }
    m_buffer.resize(write);
    m_buffer.push_back('\0');
    syncView();
}

void String::replaceChar(char from, char to)
{
    // The loop stops before the terminator. No syncView is needed, because the buffer neither
    // moves nor changes size.
    for (size_t i = 0; i + 1 < m_buffer.size(); ++i) {
        if (m_buffer[i] == from) {
            m_buffer[i] = to;
        }
    }
}

void String::replaceLast(StringView needle, StringView replacement)
{
    const int32_t index = findLast(needle);
    if (index < 0) {
        return;
    }
    // The replacement may view this string's own bytes, which erase shifts, so it is copied first.
    const String copy(replacement);
    erase(index, needle.m_nLength);
    insert(index, copy.m_pData, copy.m_nLength);
}

void String::resizeBuffer(int32_t size)
{
    // The size counts the terminator: 1 is empty and n holds n - 1 bytes. New bytes are zero, and
    // the last byte is forced to NUL even when shrinking.
    if (size < 1) {
        size = 1;
    }
    m_buffer.resize(size_t(size), '\0');
    m_buffer.back() = '\0';
    syncView();
}

} // namespace quillmere
