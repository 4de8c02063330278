#pragma once
// What the XML formats share: parsing what remains of an input behind the nesting
// guard, element lookup by local name, attribute numbers read as the C library reads
// them, and printing a document with one tab per level.

#include "core/text/String.h"

#include <cstddef>
#include <cstdint>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
} // namespace tinyxml2

namespace quillmere {

class Input;
class Output;

enum class XmlParseResult { Parsed, TooDeep, Malformed, Unreadable, OtherRoot };

// Whether a document whose first element has this name is worth parsing.
using XmlRootFilter = bool (*)(StringView rootName);

// Reads all remaining bytes of the input and parses them; nesting deeper than the
// guard allows is refused before the parser sees it. With a filter, a document whose
// first element it refuses is not parsed at all (OtherRoot): content tests run over
// every file opened, and most are no XML or XML of another format.
XmlParseResult parseXmlInput(Input& input, tinyxml2::XMLDocument& document, XmlRootFilter filter = nullptr);

// The same over the window of the input that a content test looks at (see
// ContentWindow). A document longer than the window is judged by what precedes its
// first element's content: the prolog and the element's start tag, parsed as an
// element without content.
XmlParseResult parseXmlWindow(Input& input, tinyxml2::XMLDocument& document, XmlRootFilter filter);

// The name of the first element of an XML text, after a byte order mark, white space,
// the declaration, comments, processing instructions and a document type; empty when
// the text does not start as an XML document does.
StringView firstXmlElementName(const char* data, size_t size);

// The part of an element name after its namespace prefix ("mml:segment" -> "segment").
const char* xmlLocalName(const char* name);
// The first child element, or next sibling element, whose local name is exactly the
// name (letter case counts); null when there is none.
const tinyxml2::XMLElement* firstXmlChild(const tinyxml2::XMLNode* parent, const char* localName);
const tinyxml2::XMLElement* nextXmlSibling(const tinyxml2::XMLElement* element, const char* localName);
bool hasXmlLocalName(const tinyxml2::XMLElement* element, const char* localName);

// Leading whitespace, sign and digits as atoi reads them (clamped to 32 bits); 0 for
// a null or non-numeric text.
int32_t xmlTextToInt(const char* text);
// The number strtod reads at the start of the text, as a float; 0 when there is none.
float xmlTextToFloat(const char* text);
double xmlTextToDouble(const char* text);

// Prints the document (one tab per level, LF line ends) and writes it in one piece;
// false when the text is too large for a stream or the output failed.
bool writeXmlDocument(const tinyxml2::XMLDocument& document, Output& output);

// A comment text that cannot end its comment early: "--" never occurs in it and it
// does not end in "-".
String safeXmlCommentText(StringView text);

} // namespace quillmere
