#pragma once
// What the XML formats share: parsing what remains of an input behind the nesting
// guard, element lookup by local name, attribute numbers read as the C library reads
// them, and printing a document with one tab per level.

#include "core/text/String.h"

#include <cstdint>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
} // namespace tinyxml2

namespace quillmere {

class Input;
class Output;

enum class XmlParseResult { Parsed, TooDeep, Malformed, Unreadable };

// Reads all remaining bytes of the input and parses them; nesting deeper than the
// guard allows is refused before the parser sees it.
XmlParseResult parseXmlInput(Input& input, tinyxml2::XMLDocument& document);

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
