#pragma once
// What the XML formats share: parsing what remains of an input behind the nesting
// guard, element lookup by local name, attribute numbers read as the C library reads
// them, and the one printer of their writers. The parser's own header stays inside the
// format sources: callers of the engine never see it.

#include "core/io/TextOutput.h"
#include "core/io/XmlGuard.h"
#include "core/text/String.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pugi {
class xml_document;
class xml_node;
struct xml_node_struct;
} // namespace pugi

namespace quillmere {

class Input;
class Output;

enum class XmlParseResult { Parsed, TooDeep, Malformed, Unreadable, OtherRoot };

// Whether a document whose first element has this name is worth parsing.
using XmlRootFilter = bool (*)(StringView rootName);

// Reads all remaining bytes of the input and parses them; nesting deeper than maxDepth
// is refused before the parser sees it. With a filter, a document whose first element
// it refuses is not parsed at all (OtherRoot): content tests run over every file
// opened, and most are no XML or XML of another format. For a malformed document the
// error text says where and what ("line 3: Start-end tags mismatch").
XmlParseResult parseXmlInput(Input& input, pugi::xml_document& document, XmlRootFilter filter = nullptr,
                             int32_t maxDepth = maxXmlNestingDepth, String* error = nullptr);

// The same over the window of the input that a content test looks at (see
// ContentWindow). A document longer than the window is judged by what precedes its
// first element's content: the prolog and the element's start tag, parsed as an
// element without content.
XmlParseResult parseXmlWindow(Input& input, pugi::xml_document& document, XmlRootFilter filter,
                              int32_t maxDepth = maxXmlNestingDepth);

// A document whose long runs of sibling elements (the members of XmlRunRule) are parsed
// in chunks of bounded size, one after another into one reused document, instead of
// in one document of the whole text: the memory it takes stays bounded whatever the
// file's size. The rest of the document is parsed whole: the members' containers and
// every other element are there, without the members. A reader takes the members
// through XmlStreamedChildren and everything else from document(); it gets the same
// elements as from a document of the whole text. Where the chunks do not all parse,
// the text is parsed whole instead, and fails or not as it always did: a reader calls
// finish() before it commits.
class XmlStream {
public:
    // About the text parsed at once: small enough to stay in the processor's caches,
    // large enough that a parse's fixed cost does not count.
    static constexpr size_t defaultChunkBytes = 32 * 1024;

    XmlStream(const XmlRunRule* rules, size_t ruleCount, bool localNames, size_t chunkBytes = defaultChunkBytes);
    template <size_t Count>
    XmlStream(const XmlRunRule (&rules)[Count], bool localNames, size_t chunkBytes = defaultChunkBytes)
        : XmlStream(rules, Count, localNames, chunkBytes)
    {
    }
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Reads all remaining bytes of the input; nesting deeper than maxDepth is refused
    // before anything is parsed. Parsed, TooDeep, Malformed or Unreadable.
    XmlParseResult open(Input& input, int32_t maxDepth);
    const pugi::xml_document& document() const;
    // How many members the element's runs hold (0 for an element without runs): room
    // for what is read from them can be made at once.
    size_t memberCount(pugi::xml_node element) const;
    // Parses every chunk not parsed yet; false when the text does not parse.
    bool finish();
    bool failed() const;
    // Where and what, for a text that does not parse ("line 3: Start-end tags mismatch").
    String error() const;

private:
    friend class XmlStreamedChildren;
    friend bool readXmlStream(XmlStream& stream, const std::function<bool()>& reader);
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// While one lives, the XML readers of the calling thread parse their documents in
// chunks of the given size, or whole (wholeText), as they do where the chunks do not
// parse: tests read the same files on both roads and compare what they get.
class ScopedXmlChunking {
public:
    static constexpr size_t wholeText = 0;

    explicit ScopedXmlChunking(size_t chunkBytes);
    ~ScopedXmlChunking();
    ScopedXmlChunking(const ScopedXmlChunking&) = delete;
    ScopedXmlChunking& operator=(const ScopedXmlChunking&) = delete;

private:
    size_t m_nPrevious;
};

// Runs the reader, which calls finish() before it commits, holding back its messages
// until the whole text is known to parse. When it does not, they are dropped and the
// reader runs again on the text parsed whole, as it always was, unless that fails too
// (the stream has then failed and says why). The reader starts afresh each time.
bool readXmlStream(XmlStream& stream, const std::function<bool()>& reader);

// How a reader words the failures of a text it cannot take: nested too deep, not
// parsing (followed by where and what) or not readable at all.
struct XmlReadFailures {
    String tooDeep;
    const char* malformed;
    const char* unreadable;
};

// Opens the stream on the input and runs the reader as readXmlStream does; every
// failure of the text is reported as an import failure in the reader's words.
bool readXmlInput(XmlStream& stream, Input& input, int32_t maxDepth, const XmlReadFailures& failures,
                  const std::function<bool()>& reader);

// The members of an element, chunk by chunk in document order: each chunk is an element
// whose children are the element's members in that chunk. An element that has no runs
// (one inside a chunk, or not a container) is its own only chunk. A chunk lasts until
// the next one is asked for.
class XmlStreamedChildren {
public:
    XmlStreamedChildren(XmlStream& stream, pugi::xml_node element);
    // False at the end, or when the chunk does not parse (the stream has then failed).
    bool next(pugi::xml_node& chunk);

private:
    XmlStream::Impl& m_stream;
    pugi::xml_node_struct* m_pElement;
    uint32_t m_nNextChunk;
    bool m_bOwnChunk;
};

// The part of an element name after its namespace prefix ("mml:segment" -> "segment").
const char* xmlLocalName(const char* name);
// The first child element, or next sibling element, whose local name is exactly the
// name (letter case counts); an empty node when there is none.
pugi::xml_node firstXmlChild(pugi::xml_node parent, const char* localName);
pugi::xml_node nextXmlSibling(pugi::xml_node element, const char* localName);
bool hasXmlLocalName(pugi::xml_node element, const char* localName);
// The next sibling that is an element, whatever its name.
pugi::xml_node nextXmlElement(pugi::xml_node element);
// An attribute's value, null when the element does not carry it.
const char* xmlAttribute(pugi::xml_node element, const char* name);
// The values of several attributes in one walk over the element's attributes: for
// each name the value of its first attribute, as xmlAttribute finds it, or null.
// Names are tried in the order given first, the order writers write them in.
void readXmlAttributes(pugi::xml_node element, const char* const* names, const char** values, size_t count);
template <class Node, size_t Count>
void readXmlAttributes(Node element, const char* const (&names)[Count], const char* (&values)[Count])
{
    readXmlAttributes(element, names, values, Count);
}
// The text an element starts with (plain or CDATA), null when it starts otherwise.
const char* xmlElementText(pugi::xml_node element);

// Leading whitespace, sign and digits as atoi reads them (clamped to 32 bits); 0 for
// a null or non-numeric text. A whole number written another way ("3.0", "3e0") reads
// as itself.
int32_t xmlTextToInt(const char* text);
// Whether the text (blanks around it aside) is a whole number in any notation: an id
// written "nan" or "2.5" is not, and a reader says so rather than take 0 or 2.
bool xmlTextIsWholeNumber(const char* text);
// The number the text holds, blanks around it aside, as a float; 0 when it holds none,
// or a number and more ("1 010.5", "2O.00"), which is said (see readNumberText).
float xmlTextToFloat(const char* text);
double xmlTextToDouble(const char* text);

// Writes XML as all three writers lay it out: one tab per level, LF line ends, an
// element without content closed in its start tag ("<point x=\"1.00\"/>"), an element
// holding text kept on one line, and the five entities in attribute values (three in
// text). A text ends at its first NUL byte. Element names must outlive the printer
// (they are literals); the text goes to the output in blocks as it is printed.
class XmlPrinter {
public:
    explicit XmlPrinter(Output& output) : m_text(output) {}

    // "<?" value "?>": the text of an XML declaration.
    void declaration(StringView value);
    void openElement(const char* name);
    // Attributes follow openElement, before any content.
    void attribute(const char* name, StringView value);
    // The value with the given decimals ("%.*f"), or as a whole number.
    void numberAttribute(const char* name, double value, int32_t decimals);
    void integerAttribute(const char* name, int64_t value);
    void text(StringView value);
    void comment(StringView value);
    void closeElement();
    // Writes what is gathered; true when the output has never failed.
    bool finish() { return m_text.finish(); }

private:
    void closeStartTag();
    // Ends an open start tag and starts the line of the next element, comment or
    // declaration.
    void startNode();
    char* startAttribute(const char* name, size_t valueRoom);
    void startLine(size_t depth);
    void escaped(StringView value, bool inAttribute);

    TextOutput m_text;
    std::vector<const char*> m_openElements;
    // While an element holds text its content stays on its line (-1: none does).
    int64_t m_nTextDepth = -1;
    bool m_bStartTagOpen = false;
    bool m_bFirstNode = true;
};

// A comment text that cannot end its comment early: "--" never occurs in it and it
// does not end in "-".
String safeXmlCommentText(StringView text);

} // namespace quillmere
