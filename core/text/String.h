#pragma once
// Texts of the engine: StringView (a read-only window onto bytes owned elsewhere)
// and String (an owned, NUL-terminated text that is also a StringView onto its own
// buffer). Every comparison and search ignores case in the ASCII sense only.

#include <cstdint>
#include <vector>

namespace quillmere {

class String;
class StringList;

// The 32-bit key of a name (see StringView::hash).
struct NameHash {
    uint32_t m_nValue = 0;

    constexpr NameHash() = default;
    constexpr explicit NameHash(uint32_t value) : m_nValue(value) {}

    constexpr bool operator==(NameHash other) const { return m_nValue == other.m_nValue; }
    constexpr bool operator!=(NameHash other) const { return m_nValue != other.m_nValue; }
    constexpr bool operator<(NameHash other) const { return m_nValue < other.m_nValue; }
};

// Upper-case form of one byte: only 'a'..'z' change.
inline char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

inline char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline bool equalsIgnoringCase(char a, char b)
{
    return asciiUpper(a) == asciiUpper(b);
}

class StringView {
public:
    const char* m_pData = nullptr;
    int32_t m_nLength = 0;

    constexpr StringView() = default;
    StringView(const char* text) : m_pData(text), m_nLength(lengthOf(text)) {}
    constexpr StringView(const char* data, int32_t length) : m_pData(data), m_nLength(length) {}

    static int32_t lengthOf(const char* text);

    const char* data() const { return m_pData; }
    int32_t length() const { return m_nLength; }
    bool isEmpty() const { return m_nLength == 0; }
    char operator[](int32_t index) const { return m_pData[index]; }
    const char* begin() const { return m_pData; }
    const char* end() const { return m_pData + m_nLength; }

    bool equals(StringView other) const;
    bool equalsText(const char* text) const { return equals(StringView(text)); }
    bool lessThan(StringView other) const;
    bool startsWith(StringView prefix) const;
    bool endsWith(StringView suffix) const;
    bool startsWithChar(char c) const;

    int32_t findChar(char c, int32_t start = 0) const;
    int32_t find(StringView needle, int32_t start = 0) const;
    bool contains(StringView needle) const { return find(needle, 0) != -1; }
    int32_t findLast(StringView needle) const;

    // An absent needle gives the empty view with a null data pointer.
    StringView before(StringView needle) const;
    StringView after(StringView needle) const;
    StringView beforeLast(StringView needle) const;
    StringView afterLast(StringView needle) const;
    // Without the white space (space, tab, LF, VT, FF, CR) at either end.
    StringView trim() const;

    // Part of the text from start, count bytes at most (clamped to the text).
    StringView substr(int32_t start, int32_t count = INT32_MAX) const;

    NameHash hash() const;
    int32_t toInt(int32_t defaultValue) const;
    float toFloat(float defaultValue) const;

    StringList split(StringView separator) const;
    StringList splitAtChar(char c) const;
    StringList splitAtAny(StringView characters) const;

    String toString() const;
};

// Case-insensitive order of map keys.
struct StringLess {
    bool operator()(StringView a, StringView b) const { return a.lessThan(b); }
};

class String : public StringView {
public:
    String();
    String(const String& other);
    String(String&& other) noexcept;
    String(const char* text);
    String(const char* data, int32_t length);
    explicit String(StringView view);
    String(const char* d1, int32_t n1, const char* d2, int32_t n2);
    String(const char* d1, int32_t n1, const char* d2, int32_t n2, const char* d3, int32_t n3);
    String(const char* d1, int32_t n1, const char* d2, int32_t n2, const char* d3, int32_t n3,
           const char* d4, int32_t n4);
    String(const char* d1, int32_t n1, const char* d2, int32_t n2, const char* d3, int32_t n3,
           const char* d4, int32_t n4, const char* d5, int32_t n5);

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text)
    {
        assign(text);
        return *this;
    }

    const char* c_str() const { return m_pData; }

    void assign(const char* data, int32_t length);
    void assign(const char* text);
    void append(const char* data, int32_t length);
    void append(StringView text) { append(text.m_pData, text.m_nLength); }
    void appendChar(char c);
    void insert(int32_t position, const char* data, int32_t length);
    void erase(int32_t position, int32_t count);
    void removeChar(char c);
    void replaceLast(StringView needle, StringView replacement);
    void resizeBuffer(int32_t size);

    // Replaces every occurrence of byte from (exact comparison) by byte to.
    void replaceChar(char from, char to);

private:
    void syncView();

    std::vector<char> m_buffer;
};

// Sums of two to five views, built into a String with one allocation.
struct StringConcat2 {
    StringView a, b;
    String toString() const { return String(a.m_pData, a.m_nLength, b.m_pData, b.m_nLength); }
    operator String() const { return toString(); }
};

struct StringConcat3 {
    StringView a, b, c;
    String toString() const
    {
        return String(a.m_pData, a.m_nLength, b.m_pData, b.m_nLength, c.m_pData, c.m_nLength);
    }
    operator String() const { return toString(); }
};

struct StringConcat4 {
    StringView a, b, c, d;
    String toString() const
    {
        return String(a.m_pData, a.m_nLength, b.m_pData, b.m_nLength, c.m_pData, c.m_nLength,
                      d.m_pData, d.m_nLength);
    }
    operator String() const { return toString(); }
};

struct StringConcat5 {
    StringView a, b, c, d, e;
    String toString() const
    {
        return String(a.m_pData, a.m_nLength, b.m_pData, b.m_nLength, c.m_pData, c.m_nLength,
                      d.m_pData, d.m_nLength, e.m_pData, e.m_nLength);
    }
    operator String() const { return toString(); }
};

inline StringConcat2 operator+(StringView a, StringView b) { return {a, b}; }
inline StringConcat2 operator+(const char* a, StringView b) { return {StringView(a), b}; }
inline StringConcat2 operator+(StringView a, const char* b) { return {a, StringView(b)}; }
inline StringConcat3 operator+(const StringConcat2& s, StringView c) { return {s.a, s.b, c}; }
inline StringConcat3 operator+(const StringConcat2& s, const char* c) { return {s.a, s.b, StringView(c)}; }
inline StringConcat4 operator+(const StringConcat3& s, StringView d) { return {s.a, s.b, s.c, d}; }
inline StringConcat4 operator+(const StringConcat3& s, const char* d) { return {s.a, s.b, s.c, StringView(d)}; }
inline StringConcat5 operator+(const StringConcat4& s, StringView e) { return {s.a, s.b, s.c, s.d, e}; }
inline StringConcat5 operator+(const StringConcat4& s, const char* e) { return {s.a, s.b, s.c, s.d, StringView(e)}; }

} // namespace quillmere
