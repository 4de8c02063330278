#include "formats/XmlFormat.h"

#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/io/XmlGuard.h"
#include "core/messages/Messages.h"

#include "core/text/NumberText.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace quillmere {

namespace {

// Texts are printed as C strings: up to their first NUL byte.
size_t textLength(StringView text)
{
    const void* nul = text.isEmpty() ? nullptr : std::memchr(text.data(), 0, size_t(text.length()));
    return nul != nullptr ? size_t(static_cast<const char*>(nul) - text.data()) : size_t(text.length());
}

// Bytes are taken as they stand, whatever encoding a declaration names, and attribute
// values keep their tabs and line ends.
constexpr unsigned xmlParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;

// For a malformed text the error says where and what ("line 3: Start-end tags mismatch").
bool parseXmlText(const char* data, size_t size, pugi::xml_document& document, String* error)
{
    static const char empty[1] = {0};
    const pugi::xml_parse_result result =
        document.load_buffer(size == 0 ? empty : data, size, xmlParseOptions, pugi::encoding_utf8);
    if (result)
        return true;
    if (error != nullptr) {
        const size_t offset = std::min(size, size_t(std::max<ptrdiff_t>(result.offset, 0)));
        const int64_t line = 1 + std::count(data, data + offset, '\n');
        *error = String(StringConcat4{"line ", StringView(std::to_string(line).c_str()), ": ",
                                      StringView(result.description())});
    }
    return false;
}

} // namespace

XmlParseResult parseXmlInput(Input& input, pugi::xml_document& document, XmlRootFilter filter, int32_t maxDepth,
                             String* error)
{
    const WholeInput whole(input);
    if (!whole.complete())
        return XmlParseResult::Unreadable;
    const char* data = whole.begin();
    const size_t size = whole.size();
    if (filter != nullptr && !filter(firstXmlElementName(data, size)))
        return XmlParseResult::OtherRoot;
    if (!xmlNestingWithin(data, size, maxDepth))
        return XmlParseResult::TooDeep;
    return parseXmlText(data, size, document, error) ? XmlParseResult::Parsed : XmlParseResult::Malformed;
}

namespace {

// The text up to the end of the first element's start tag, closed there: the
// document without its content. Empty when the text ends before the start tag does.
std::string firstElementWithoutContent(const char* data, size_t size)
{
    const StringView name = firstXmlElementName(data, size);
    if (name.isEmpty())
        return std::string();
    const char* close = endOfXmlStartTag(name.end(), data + size);
    if (close == nullptr)
        return std::string();
    std::string text(data, close + 1);
    if (close[-1] != '/')
        text.append("</").append(name.begin(), name.end()).append(">");
    return text;
}

} // namespace

XmlParseResult parseXmlWindow(Input& input, pugi::xml_document& document, XmlRootFilter filter, int32_t maxDepth)
{
    ContentWindow window(input);
    if (!window.isCut())
        return parseXmlInput(window.stream(), document, filter, maxDepth);
    const std::string withoutContent = firstElementWithoutContent(window.begin(), window.size());
    InputMem text(withoutContent.data(), int32_t(withoutContent.size()), false);
    return parseXmlInput(text, document, filter, maxDepth);
}

// ---- Documents read in chunks ----------------------------------------------------

namespace {

// Every chunk is parsed as the content of an element of its own, as it stands in the
// document, so that the parser takes it as it takes it there.
const char chunkOpen[] = "<c>";
const char chunkClose[] = "</c>";
constexpr size_t chunkOpenLength = sizeof(chunkOpen) - 1;
constexpr size_t chunkCloseLength = sizeof(chunkClose) - 1;

// The chunk size a ScopedXmlChunking of this thread chose, or none.
constexpr size_t noChosenChunkBytes = SIZE_MAX;
thread_local size_t chosenChunkBytes = noChosenChunkBytes;

} // namespace

ScopedXmlChunking::ScopedXmlChunking(size_t chunkBytes) : m_nPrevious(chosenChunkBytes)
{
    chosenChunkBytes = chunkBytes;
}

ScopedXmlChunking::~ScopedXmlChunking()
{
    chosenChunkBytes = m_nPrevious;
}

struct XmlStream::Impl {
    Impl(const XmlRunRule* rules, size_t ruleCount, bool localNames, size_t chunkBytes)
        : m_pRules(rules), m_nRules(ruleCount), m_bLocalNames(localNames),
          m_nChunkBytes(chosenChunkBytes != noChosenChunkBytes ? chosenChunkBytes : chunkBytes)
    {
    }

    XmlParseResult open(Input& input, int32_t maxDepth);
    bool parseSkeleton();
    bool parseWhole();
    // The container that the element of the skeleton is, or noChunk.
    uint32_t containerOf(pugi::xml_node element) const;
    // The element holding the chunk's members; null when it does not parse.
    pugi::xml_node_struct* chunk(uint32_t index);
    bool parseBatch(uint32_t first, bool prefetch);
    bool finish();

    const XmlRunRule* m_pRules;
    size_t m_nRules;
    bool m_bLocalNames;
    size_t m_nChunkBytes;

    std::unique_ptr<WholeInput> m_pWhole;
    const char* m_pText = nullptr;
    size_t m_nSize = 0;
    XmlRunMap m_map;

    // The text without the chunks, and where in it each container's name starts.
    std::vector<size_t> m_containerNames;
    pugi::xml_document m_skeleton;

    std::vector<char> m_batchText;
    pugi::xml_document m_batch;
    // The chunks of the parsed batch (consecutive) and the element of each.
    uint32_t m_nBatchFirst = 0;
    std::vector<pugi::xml_node_struct*> m_batchElements;
    std::vector<bool> m_parsed;
    std::vector<bool> m_delivered;
    size_t m_nBytesParsed = 0;
    size_t m_nBytesDelivered = 0;

    // The chunks did not all parse: the text is read whole.
    bool m_bSplitFailed = false;
    bool m_bFailed = false;
    String m_sError;
};

XmlParseResult XmlStream::Impl::open(Input& input, int32_t maxDepth)
{
    m_pWhole.reset(new WholeInput(input));
    if (!m_pWhole->complete())
        return XmlParseResult::Unreadable;
    m_pText = m_pWhole->begin();
    m_nSize = m_pWhole->size();
    if (!mapXmlRuns(m_pText, m_nSize, m_pRules, m_nRules, m_bLocalNames, m_nChunkBytes, maxDepth, m_map))
        return XmlParseResult::TooDeep;
    m_parsed.assign(m_map.chunks.size(), false);
    m_delivered.assign(m_map.chunks.size(), false);
    if (m_nChunkBytes == ScopedXmlChunking::wholeText)
        return parseWhole() ? XmlParseResult::Parsed : XmlParseResult::Malformed;
    if (!parseSkeleton() && !parseWhole())
        return XmlParseResult::Malformed;
    return XmlParseResult::Parsed;
}

// The text without its chunks holds whole elements: it parses as the text does.
bool XmlStream::Impl::parseSkeleton()
{
    if (m_map.chunks.empty())
        return parseXmlText(m_pText, m_nSize, m_skeleton, nullptr);
    std::vector<char> skeleton;
    size_t removed = 0;
    size_t from = 0;
    size_t container = 0;
    const auto placeContainersBefore = [&](size_t offset) {
        for (; container < m_map.containers.size() && m_map.containers[container].nameOffset < offset; ++container)
            m_containerNames.push_back(m_map.containers[container].nameOffset - removed);
    };
    for (const XmlRunMap::Chunk& chunk : m_map.chunks) {
        placeContainersBefore(chunk.begin);
        skeleton.insert(skeleton.end(), m_pText + from, m_pText + chunk.begin);
        removed += chunk.end - chunk.begin;
        from = chunk.end;
    }
    placeContainersBefore(m_nSize + 1);
    skeleton.insert(skeleton.end(), m_pText + from, m_pText + m_nSize);
    return parseXmlText(skeleton.data(), skeleton.size(), m_skeleton, nullptr);
}

// Where the chunks do not all parse, the text is parsed whole, as it always was: its
// error is the parser's own, and a text that parses whole (the parser reads no further
// than a NUL byte outside every element) is read whole.
bool XmlStream::Impl::parseWhole()
{
    m_bSplitFailed = true;
    m_map.containers.clear();
    m_map.chunks.clear();
    m_containerNames.clear();
    m_batch.reset();
    m_batchElements.clear();
    m_bFailed = !parseXmlText(m_pText, m_nSize, m_skeleton, &m_sError);
    return !m_bFailed;
}

uint32_t XmlStream::Impl::containerOf(pugi::xml_node element) const
{
    if (m_containerNames.empty() || !element || element.root() != m_skeleton)
        return XmlRunMap::noChunk;
    const ptrdiff_t nameOffset = element.offset_debug();
    if (nameOffset < 0)
        return XmlRunMap::noChunk;
    auto found = std::lower_bound(m_containerNames.begin(), m_containerNames.end(), size_t(nameOffset));
    if (found == m_containerNames.end() || *found != size_t(nameOffset))
        return XmlRunMap::noChunk;
    return uint32_t(found - m_containerNames.begin());
}

// Parses the chunk and, when prefetching, the chunks after it in document order up to
// about the chunk size, so that the small chunks of a run of short branches cost one parse:
// a reader mostly asks for them in that order. Chunks parsed ahead and never asked for
// stay bounded by what was asked for, however a reader jumps about.
bool XmlStream::Impl::parseBatch(uint32_t first, bool prefetch)
{
    m_batchElements.clear();
    m_batchText.clear();
    m_nBatchFirst = first;
    uint32_t end = first;
    size_t bytes = 0;
    for (; end < m_map.chunks.size(); ++end) {
        const XmlRunMap::Chunk& chunk = m_map.chunks[end];
        if (end != first) {
            const bool aheadWithinBounds = m_nBytesParsed - m_nBytesDelivered <= m_nBytesDelivered + m_nChunkBytes;
            if (m_parsed[end] || bytes >= m_nChunkBytes || (prefetch && !aheadWithinBounds))
                break;
        }
        m_batchText.insert(m_batchText.end(), chunkOpen, chunkOpen + chunkOpenLength);
        m_batchText.insert(m_batchText.end(), m_pText + chunk.begin, m_pText + chunk.end);
        m_batchText.insert(m_batchText.end(), chunkClose, chunkClose + chunkCloseLength);
        bytes += chunk.end - chunk.begin;
    }
    m_nBytesParsed += bytes;
    if (!m_batch.load_buffer_inplace(m_batchText.data(), m_batchText.size(), xmlParseOptions, pugi::encoding_utf8)) {
        m_bFailed = true;
        return false;
    }
    for (pugi::xml_node element = m_batch.first_child(); element; element = element.next_sibling())
        m_batchElements.push_back(element.internal_object());
    for (uint32_t index = first; index < end; ++index)
        m_parsed[index] = true;
    return true;
}

pugi::xml_node_struct* XmlStream::Impl::chunk(uint32_t index)
{
    if (m_bFailed)
        return nullptr;
    const bool inBatch = index >= m_nBatchFirst && index - m_nBatchFirst < m_batchElements.size();
    if (!inBatch && !parseBatch(index, true))
        return nullptr;
    if (!m_delivered[index]) {
        m_delivered[index] = true;
        m_nBytesDelivered += m_map.chunks[index].end - m_map.chunks[index].begin;
    }
    return m_batchElements[index - m_nBatchFirst];
}

bool XmlStream::Impl::finish()
{
    for (uint32_t index = 0; index < m_map.chunks.size() && !m_bFailed; ++index) {
        if (!m_parsed[index])
            parseBatch(index, false);
    }
    return !m_bFailed;
}

XmlStream::XmlStream(const XmlRunRule* rules, size_t ruleCount, bool localNames, size_t chunkBytes)
    : m_pImpl(new Impl(rules, ruleCount, localNames, chunkBytes))
{
}

XmlStream::~XmlStream() = default;

XmlParseResult XmlStream::open(Input& input, int32_t maxDepth)
{
    return m_pImpl->open(input, maxDepth);
}

const pugi::xml_document& XmlStream::document() const
{
    return m_pImpl->m_skeleton;
}

size_t XmlStream::memberCount(pugi::xml_node element) const
{
    const uint32_t container = m_pImpl->containerOf(element);
    return container == XmlRunMap::noChunk ? 0 : m_pImpl->m_map.containers[container].memberCount;
}

bool XmlStream::finish()
{
    return m_pImpl->finish();
}

bool XmlStream::failed() const
{
    return m_pImpl->m_bFailed;
}

String XmlStream::error() const
{
    return m_pImpl->m_sError;
}

bool readXmlStream(XmlStream& stream, const std::function<bool()>& reader)
{
    {
        HeldMessages held;
        const bool read = reader();
        if (stream.finish())
            return read;
        held.drop();
    }
    return stream.m_pImpl->parseWhole() && reader();
}

bool readXmlInput(XmlStream& stream, Input& input, int32_t maxDepth, const XmlReadFailures& failures,
                  const std::function<bool()>& reader)
{
    const XmlParseResult opened = stream.open(input, maxDepth);
    if (opened == XmlParseResult::TooDeep) {
        importFailure(failures.tooDeep);
        return false;
    }
    if (opened == XmlParseResult::Unreadable || opened == XmlParseResult::OtherRoot) {
        importFailure(failures.unreadable);
        return false;
    }
    const bool read = opened == XmlParseResult::Parsed && readXmlStream(stream, reader);
    if (stream.failed()) {
        importFailure(String(StringConcat2{failures.malformed, stream.error()}));
        return false;
    }
    return read;
}

XmlStreamedChildren::XmlStreamedChildren(XmlStream& stream, pugi::xml_node element)
    : m_stream(*stream.m_pImpl), m_pElement(element.internal_object()), m_nNextChunk(XmlRunMap::noChunk),
      m_bOwnChunk(false)
{
    if (!element)
        return;
    const uint32_t container = m_stream.containerOf(element);
    if (container == XmlRunMap::noChunk)
        m_bOwnChunk = true;
    else
        m_nNextChunk = m_stream.m_map.containers[container].firstChunk;
}

bool XmlStreamedChildren::next(pugi::xml_node& chunk)
{
    if (m_bOwnChunk) {
        m_bOwnChunk = false;
        chunk = pugi::xml_node(m_pElement);
        return true;
    }
    if (m_nNextChunk == XmlRunMap::noChunk)
        return false;
    pugi::xml_node_struct* element = m_stream.chunk(m_nNextChunk);
    if (element == nullptr)
        return false;
    m_nNextChunk = m_stream.m_map.chunks[m_nNextChunk].nextOfContainer;
    chunk = pugi::xml_node(element);
    return true;
}

const char* xmlLocalName(const char* name)
{
    if (name == nullptr)
        return "";
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

namespace {

// Names are short: a loop in place costs less than a library call.
bool sameName(const char* a, const char* b)
{
    for (; *a == *b; ++a, ++b) {
        if (*a == 0)
            return true;
    }
    return false;
}

} // namespace

// Most names carry no prefix: a name equal to the local name settles it without a
// search for the colon.
bool hasXmlLocalName(pugi::xml_node element, const char* localName)
{
    if (element.type() != pugi::node_element)
        return false;
    const char* name = element.name();
    if (sameName(name, localName))
        return true;
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr && sameName(colon + 1, localName);
}

pugi::xml_node firstXmlChild(pugi::xml_node parent, const char* localName)
{
    pugi::xml_node child = parent.first_child();
    while (child && !hasXmlLocalName(child, localName))
        child = child.next_sibling();
    return child;
}

pugi::xml_node nextXmlSibling(pugi::xml_node element, const char* localName)
{
    pugi::xml_node sibling = element.next_sibling();
    while (sibling && !hasXmlLocalName(sibling, localName))
        sibling = sibling.next_sibling();
    return sibling;
}

pugi::xml_node nextXmlElement(pugi::xml_node element)
{
    pugi::xml_node sibling = element.next_sibling();
    while (sibling && sibling.type() != pugi::node_element)
        sibling = sibling.next_sibling();
    return sibling;
}

const char* xmlAttribute(pugi::xml_node element, const char* name)
{
    return element.attribute(name).as_string(nullptr);
}

void readXmlAttributes(pugi::xml_node element, const char* const* names, const char** values, size_t count)
{
    std::fill(values, values + count, nullptr);
    size_t expected = 0;
    size_t found = 0;
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute && found < count;
         attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        size_t index = expected < count && sameName(names[expected], name) ? expected : count;
        for (size_t i = 0; i < count && index == count; ++i) {
            if (sameName(names[i], name))
                index = i;
        }
        if (index == count || values[index] != nullptr)
            continue;
        values[index] = attribute.value();
        ++found;
        expected = index + 1;
    }
}

const char* xmlElementText(pugi::xml_node element)
{
    const pugi::xml_node first = element.first_child();
    const pugi::xml_node_type type = first.type();
    return type == pugi::node_pcdata || type == pugi::node_cdata ? first.value() : nullptr;
}

int32_t xmlTextToInt(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* end = text + std::strlen(text);
    int32_t value = 0;
    if (readWholeNumberField(StringView(text, int32_t(end - text)), value))
        return value;
    parseInt32(skipStreamSpace(text, end), end, value);
    return value;
}

bool xmlTextIsWholeNumber(const char* text)
{
    int32_t value = 0;
    return text != nullptr && readWholeNumberField(StringView(text), value);
}

double xmlTextToDouble(const char* text)
{
    if (text == nullptr)
        return 0.0;
    // Values are nearly always short decimals ("-12.34"), read here as the general road
    // below reads them; hexadecimal texts ("0x1p3") take that road. The short road reads
    // at most eighteen digits and a point and looks at the byte after them, so its end
    // is found without counting the whole text.
    const bool negative = *text == '-';
    const char* digits = negative ? text + 1 : text;
    if (*digits >= '0' && *digits <= '9' && !(digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))) {
        constexpr ptrdiff_t shortRoadLength = 24;
        const char* end = digits;
        while (*end != 0 && end - digits < shortRoadLength)
            ++end;
        double value = 0.0;
        const char* shortEnd = parseShortDecimal(digits, end, value);
        if (shortEnd != nullptr && *shortEnd == 0)
            return negative ? -value : value;
    }
    const char* end = text + std::strlen(text);
    double value = 0.0;
    if (!readNumberText(text, end, value))
        return 0.0;
    return value;
}

float xmlTextToFloat(const char* text)
{
    const double value = xmlTextToDouble(text);
    if (value > double(FLT_MAX))
        return std::numeric_limits<float>::infinity();
    if (value < -double(FLT_MAX))
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

// ---- Printer ---------------------------------------------------------------------

void XmlPrinter::closeStartTag()
{
    if (m_bStartTagOpen)
        m_text.character('>');
    m_bStartTagOpen = false;
}

void XmlPrinter::startLine(size_t depth)
{
    m_text.endLine();
    char* p = m_text.room(depth);
    std::memset(p, '\t', depth);
    m_text.written(p + depth);
}

// The layout follows the printer the format files were first written with: a new
// line for every element and comment unless an open element holds text.
void XmlPrinter::startNode()
{
    closeStartTag();
    if (m_nTextDepth < 0 && !m_bFirstNode)
        startLine(m_openElements.size());
    m_bFirstNode = false;
}

void XmlPrinter::declaration(StringView value)
{
    startNode();
    m_text.text("<?");
    m_text.text(value);
    m_text.text("?>");
}

void XmlPrinter::comment(StringView value)
{
    startNode();
    m_text.text("<!--");
    m_text.text(StringView(value.data(), int32_t(textLength(value))));
    m_text.text("-->");
}

void XmlPrinter::openElement(const char* name)
{
    startNode();
    m_openElements.push_back(name);
    m_text.character('<');
    m_text.text(name);
    m_bStartTagOpen = true;
}

void XmlPrinter::attribute(const char* name, StringView value)
{
    m_text.character(' ');
    m_text.text(name);
    m_text.text("=\"");
    escaped(value, true);
    m_text.character('"');
}

// ` name="` in place, with room for a value of up to valueRoom bytes and its quote.
char* XmlPrinter::startAttribute(const char* name, size_t valueRoom)
{
    const size_t nameLength = std::strlen(name);
    char* p = m_text.room(nameLength + 4 + valueRoom);
    *p++ = ' ';
    std::memcpy(p, name, nameLength);
    p += nameLength;
    *p++ = '=';
    *p++ = '"';
    return p;
}

void XmlPrinter::numberAttribute(const char* name, double value, int32_t decimals)
{
    char* p = startAttribute(name, size_t(maxNumberTextLength));
    FixedText fixed;
    p = fixedTextOfModerateValue(value, decimals, fixed) ? writeFixedText(p, fixed) : writeFixed(p, value, decimals);
    *p++ = '"';
    m_text.written(p);
}

void XmlPrinter::integerAttribute(const char* name, int64_t value)
{
    constexpr size_t digits = 24;
    char* p = startAttribute(name, digits);
    p = std::to_chars(p, p + digits, value).ptr;
    *p++ = '"';
    m_text.written(p);
}

void XmlPrinter::text(StringView value)
{
    m_nTextDepth = int64_t(m_openElements.size()) - 1;
    closeStartTag();
    escaped(value, false);
}

void XmlPrinter::closeElement()
{
    if (m_openElements.empty())
        return;
    const char* name = m_openElements.back();
    m_openElements.pop_back();
    const size_t depth = m_openElements.size();
    if (m_bStartTagOpen) {
        m_text.text("/>");
    } else {
        if (m_nTextDepth < 0)
            startLine(depth);
        m_text.text("</");
        m_text.text(name);
        m_text.character('>');
    }
    if (m_nTextDepth == int64_t(depth))
        m_nTextDepth = -1;
    if (depth == 0)
        m_text.endLine();
    m_bStartTagOpen = false;
}

// Runs without a special character are copied whole.
void XmlPrinter::escaped(StringView value, bool inAttribute)
{
    const char* run = value.data();
    const char* const end = run + textLength(value);
    for (const char* p = run; p < end; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = inAttribute ? "&quot;" : nullptr; break;
        case '\'': entity = inAttribute ? "&apos;" : nullptr; break;
        default: break;
        }
        if (entity == nullptr)
            continue;
        m_text.text(StringView(run, int32_t(p - run)));
        m_text.text(entity);
        run = p + 1;
    }
    m_text.text(StringView(run, int32_t(end - run)));
}

String safeXmlCommentText(StringView text)
{
    String safe;
    char previous = 0;
    for (char c : text) {
        if (c == '-' && previous == '-')
            safe.appendChar(' ');
        safe.appendChar(c);
        previous = c;
    }
    if (previous == '-')
        safe.appendChar(' ');
    return safe;
}

} // namespace quillmere
