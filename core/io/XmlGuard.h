#pragma once
// A guard run before any XML parser sees a document: XML parsers recurse per nested
// element, so a crafted file of a million open tags would overflow the stack during
// format detection. The scan is linear and allocates nothing.

#include <cstddef>
#include <cstdint>

namespace quillmere {

class Input;

// Deeper documents than any real reconstruction needs are refused.
constexpr int32_t maxXmlNestingDepth = 2000;

// Whether no element of the text nests deeper than maxDepth. Comments, CDATA
// sections, processing instructions, declarations and quoted attribute values are
// passed over; an unfinished construct at the end ends the scan (the parser reports it).
bool xmlNestingWithin(const char* data, size_t size, int32_t maxDepth = maxXmlNestingDepth);

} // namespace quillmere
