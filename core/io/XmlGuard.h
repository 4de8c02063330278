#pragma once
// A guard run before any XML parser sees a document: XML parsers recurse per nested
// element, so a crafted file of a million open tags would overflow the stack during
// format detection. The scan is linear and allocates nothing. The same scan can also
// map where the long runs of sibling elements lie, so that a reader parses them in
// pieces of bounded size instead of building one document of the whole text.

#include "core/text/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

class Input;

// Deeper documents than any real reconstruction needs are refused.
constexpr int32_t maxXmlNestingDepth = 2000;

// Whether no element of the text nests deeper than maxDepth. Comments, CDATA
// sections, processing instructions, declarations and quoted attribute values are
// passed over; an unfinished construct at the end ends the scan (the parser reports it).
bool xmlNestingWithin(const char* data, size_t size, int32_t maxDepth = maxXmlNestingDepth);

// The name of the first element of an XML text, after a byte order mark, white space,
// the declaration, comments, processing instructions, CDATA sections and a document
// type (ended where the parser ends it); empty when the text does not start as an XML
// document does.
StringView firstXmlElementName(const char* data, size_t size);

// The '>' that ends a start tag, looked for from p (past the tag's name) on, outside
// quoted attribute values; null when the text ends first.
const char* endOfXmlStartTag(const char* p, const char* end);

// Children named `member` of elements named `container` ("segment" in "segments"),
// which a reader takes in pieces. With local names, a namespace prefix does not count.
struct XmlRunRule {
    const char* container;
    const char* member;
};

// Where the members of every container lie. A run is a stretch of a container's
// content from the start of a member to the end of the last member before any other
// element or the container's end (text and comments between members belong to it);
// runs are cut at members' starts into chunks of about the chunk size. Outside the
// chunks the text holds whole elements, so that it parses as it did with them.
struct XmlRunMap {
    static constexpr uint32_t noChunk = UINT32_MAX;

    struct Container {
        // Offset of the first byte of its name.
        size_t nameOffset;
        uint32_t firstChunk;
        uint32_t lastChunk;
        size_t memberCount;
    };
    struct Chunk {
        size_t begin;
        size_t end;
        // The container's next chunk, in document order.
        uint32_t nextOfContainer;
    };

    size_t textSize = 0;
    // Both in document order.
    std::vector<Container> containers;
    std::vector<Chunk> chunks;
};

// The guard's verdict, exactly as xmlNestingWithin gives it, and where it is within the
// depth the map of runs. A parser reads a text up to its first NUL byte and a document
// type declaration by its own rules: no run lies beyond the one or inside the other.
bool mapXmlRuns(const char* data, size_t size, const XmlRunRule* rules, size_t ruleCount, bool localNames,
                size_t chunkSize, int32_t maxDepth, XmlRunMap& map);

} // namespace quillmere
