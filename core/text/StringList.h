#pragma once
// An ordered list of String: split results, joins, the lines of an Input and a
// line-based extraction of elements from XML-like text.

#include "core/text/String.h"

#include <cstdint>
#include <list>

namespace quillmere {

class Input;

class StringList {
public:
    using iterator = std::list<String>::iterator;
    using const_iterator = std::list<String>::const_iterator;

    StringList() = default;
    // An empty list, then readLines.
    StringList(Input* input, bool splitLines);

    void append(const char* data, int32_t length);
    void append(StringView text) { append(text.m_pData, text.m_nLength); }
    void prepend(const char* data, int32_t length);
    void prepend(StringView text) { prepend(text.m_pData, text.m_nLength); }

    // The index is below size().
    const String& at(int32_t index) const;
    String& at(int32_t index);
    int32_t size() const { return int32_t(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    void clear() { m_items.clear(); }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

    void removeEmpty();
    String join(StringView separator) const;

    // Appends the input's pieces: NUL always ends one, LF/CR/CR LF too when splitLines.
    // False for a null input or a failed read.
    bool readLines(Input* input, bool splitLines);

    // Takes the element <tag ...>...</tag> out of the lines and moves its content into content.
    bool extractElement(StringView tag, StringList& content);
    String getElementText(StringView tag);
    StringList getElementLines(StringView tag);

    std::list<String> m_items;
};

} // namespace quillmere
