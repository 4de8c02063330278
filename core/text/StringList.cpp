/*
 * Implements StringList, a std::list of owned Strings, and the split helpers of StringView.
 * readLines pulls an Input's whole content into memory and cuts it into items at NUL bytes, and at
 * line breaks when asked. join sizes one buffer for all items and separators before copying.
 * extractElement scans the items for the first accepted opening tag, then finds the closing tag on
 * the same item or walks later items while counting nested openings; it moves the content into
 * another list and cuts the element out of this one. split, splitAtChar and splitAtAny all cut
 * through the shared helper splitInto.
 */
#include "core/text/StringList.h"

#include "core/io/IO.h"
#include "core/io/Scan.h"

#include <cstring>
#include <iterator>
#include <vector>

namespace quillmere {

StringList::StringList(Input* input, bool splitLines)
{
    readLines(input, splitLines);
}

void StringList::append(const char* data, int32_t length)
{
    m_items.emplace_back(data, length);
}

void StringList::prepend(const char* data, int32_t length)
{
    m_items.emplace_front(data, length);
}

const String& StringList::at(int32_t index) const
{
    // std::list has no random access, so both overloads of at step from the front and cost grows
    // with the index.
    auto it = m_items.begin();
    std::advance(it, index);
    return *it;
}

String& StringList::at(int32_t index)
{
    auto it = m_items.begin();
    std::advance(it, index);
    return *it;
}

void StringList::removeEmpty()
{
    m_items.remove_if([](const String& item) { return item.isEmpty(); });
}

String StringList::join(StringView separator) const
{
    if (m_items.empty()) {
        return String();
    }
    // Worked through for items "a", "bb", "" and separator ", ": 2 * 2 + 3 = 7 bytes, then one
    // more for the NUL passed to resizeBuffer. The sum is kept in 64 bits while it is built.
    int64_t total = int64_t(separator.m_nLength) * int64_t(m_items.size() - 1);
    for (const String& item : m_items) {
        total += item.m_nLength;
    }
    String result;
    result.resizeBuffer(int32_t(total + 1));
    char* out = const_cast<char*>(result.m_pData);
    bool first = true;
    for (const String& item : m_items) {
        // Each item after the first gets a separator, even an empty one, so ["a", "", "b"] joined
        // with "," gives "a,,b".
        if (!first && separator.m_nLength > 0) {
            std::memcpy(out, separator.m_pData, size_t(separator.m_nLength));
            out += separator.m_nLength;
        }
        first = false;
        if (item.m_nLength > 0) {
            std::memcpy(out, item.m_pData, size_t(item.m_nLength));
            out += item.m_nLength;
        }
    }
    return result;
}

bool StringList::readLines(Input* input, bool splitLines)
{
    if (!input) {
        return false;
    }
    std::vector<char> bytes;
    if (!readWholeInput(*input, bytes)) {
        return false;
    }
    // The added NUL ends the last piece, so the text after the last break is always an item.
    bytes.push_back('\0');
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    const char* pieceStart = p;
    // CR LF counts as one break, but each lone CR or LF ends its own piece, so "a\n\nb" gives "a",
    // "", "b". Text ending in a break also yields a final empty item: "a\n" plus the NUL gives "a"
    // and "".
    while (p < end) {
        const char c = *p;
        if (c == '\0' || (splitLines && (c == '\n' || c == '\r'))) {
            append(pieceStart, int32_t(p - pieceStart));
            ++p;
            if (splitLines && c == '\r' && p < end && *p == '\n') {
                ++p;
            }
            pieceStart = p;
        } else {
            ++p;
        }
    }
    return true;
}

namespace {

// Index of open in the line when it is followed by one of the accepted bytes (or,
// when atEndToo, by the end of the line); only the first occurrence counts.
int32_t findOpening(StringView line, StringView open, bool atEndToo)
{
    const int32_t index = line.find(open, 0);
    if (index < 0) {
        return -1;
    }
    const int32_t next = index + open.m_nLength;
    // The opening-line search passes atEndToo as true and the nesting count passes false. For tag
    // "a", "<abc>" is rejected because 'b' follows, and "<a>" or "<a x>" is accepted.
    if (next >= line.m_nLength) {
        return atEndToo ? index : -1;
    }
    const char c = line.m_pData[next];
    return (c == ' ' || c == '>') ? index : -1;
}

} // namespace

bool StringList::extractElement(StringView tag, StringList& content)
{
    content.clear();
    // open has no '>' so attributes may follow the tag name, while close must match exactly.
    const String open = ("<" + tag).toString();
    const String close = ("</" + tag + ">").toString();

    auto openLine = m_items.begin();
    int32_t i = -1;
    for (; openLine != m_items.end(); ++openLine) {
        i = findOpening(*openLine, open, true);
        if (i >= 0) {
            break;
        }
    }
    if (openLine == m_items.end()) {
        return false;
    }
    // g is the '>' that ends the opening tag, and s is the first content byte. For `<a
    // x="1">hi</a>` that gives i = 0, g = 8, s = 9, close at j = 11 and content "hi". Since i is 0
    // and closeEnd is 15, the line's length, the whole item is removed.
    const int32_t g = openLine->findChar('>', i + open.m_nLength - 1);
    const int32_t s = g < 0 ? 0 : g + 1;
    const int32_t openLength = openLine->m_nLength;

    if (s < openLength) {
        const int32_t j = openLine->find(close, s);
        if (j >= 0) {
            content.append(openLine->m_pData + s, j - s);
            const int32_t closeEnd = j + close.m_nLength;
            if (i == 0 && closeEnd == openLength) {
                m_items.erase(openLine);
            } else {
                // Only the element's span is cut, and any text around it stays on the line.
                openLine->erase(i, closeEnd - i);
            }
            return true;
        }
    }

    auto closeLine = std::next(openLine);
    // A close on a line lowers depth before an opening on the same line raises it, so "</a><a>"
    // leaves depth unchanged. The first close on the matching line ends the element.
    int32_t depth = 1;
    int32_t j = -1;
    for (; closeLine != m_items.end(); ++closeLine) {
        const bool hasClose = closeLine->contains(close);
        if (hasClose) {
            --depth;
        }
        if (findOpening(*closeLine, open, false) >= 0) {
            ++depth;
        }
        if (depth == 0 && hasClose) {
            j = closeLine->find(close, 0);
            break;
        }
    }
    if (closeLine == m_items.end()) {
        return false;
    }

    // splice moves the inner lines without copying, and openLine and closeLine stay valid because
    // list iterators survive the splice.
    content.m_items.splice(content.m_items.end(), m_items, std::next(openLine), closeLine);
    // A line holding only the opening tag is dropped. Otherwise the text after the tag becomes the
    // first content item, and the line keeps what precedes the tag.
    if (i == 0 && s == openLength) {
        m_items.erase(openLine);
    } else {
        content.prepend(openLine->m_pData + s, openLength - s);
        openLine->erase(i, openLength - i);
    }
    // The same rule holds for the close: the text before it becomes the last content item, and the
    // line keeps what follows.
    if (j == 0 && closeLine->m_nLength == close.m_nLength) {
        m_items.erase(closeLine);
    } else {
        content.append(closeLine->m_pData, j);
        closeLine->erase(0, j + close.m_nLength);
    }
    return true;
}

String StringList::getElementText(StringView tag)
{
    StringList content;
    if (!extractElement(tag, content)) {
        return String();
    }
    // An empty separator means multi-line content loses its breaks: lines "ab" and "cd" give
    // "abcd".
    return content.join(StringView("", 0));
}

StringList StringList::getElementLines(StringView tag)
{
    StringList content;
    if (!extractElement(tag, content)) {
        return StringList();
    }
    return content;
}

namespace {

// Adjacent separators give empty pieces, but a trailing separator adds none because the loop stops
// at the end. For "a,,b," with ",": position 0 gives "a", 2 gives "", 3 gives "b", and position 5
// equals the length, so the loop stops.
void splitInto(StringView text, StringView separator, StringList& pieces)
{
    if (text.m_nLength == 0) {
        return;
    }
    if (text.find(separator, 0) < 0) {
        pieces.append(text);
        return;
    }
    int32_t position = 0;
    while (position < text.m_nLength) {
        const int32_t index = text.find(separator, position);
        if (index < 0) {
            pieces.append(text.m_pData + position, text.m_nLength - position);
            break;
        }
        pieces.append(text.m_pData + position, index - position);
        position = index + separator.m_nLength;
    }
}

} // namespace

StringList StringView::split(StringView separator) const
{
    StringList pieces;
    splitInto(*this, separator, pieces);
    return pieces;
}

StringList StringView::splitAtChar(char c) const
{
    StringList pieces;
    // The view points at the local c, which lives for this whole call.
    splitInto(*this, StringView(&c, 1), pieces);
    return pieces;
}

// Each character gets one pass that re-splits every piece from the previous pass. For "a b,c" with
// " ,", the space pass gives "a" and "b,c", then the comma pass gives "a", "b", "c". An empty text
// yields one empty item, unlike split, because pieces without the character are carried over
// whole.
StringList StringView::splitAtAny(StringView characters) const
{
    StringList pieces;
    pieces.append(*this);
    for (int32_t k = 0; k < characters.m_nLength; ++k) {
        const char c = characters.m_pData[k];
        StringList next;
        for (const String& piece : pieces) {
            if (piece.findChar(c, 0) >= 0) {
                splitInto(piece, StringView(&c, 1), next);
            } else {
                next.append(piece);
            }
        }
        pieces.m_items.swap(next.m_items);
    }
    return pieces;
}

} // namespace quillmere
