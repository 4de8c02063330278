#include "formats/XmlFormat.h"

#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/io/XmlGuard.h"

#include <tinyxml2.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <string>

namespace quillmere {

namespace {

bool startsWithText(const char* p, const char* end, const char* text)
{
    const size_t length = std::strlen(text);
    return size_t(end - p) >= length && std::memcmp(p, text, length) == 0;
}

// The position after the first occurrence of the terminator, or end.
const char* skipPastText(const char* p, const char* end, const char* terminator)
{
    const size_t length = std::strlen(terminator);
    for (; size_t(end - p) >= length; ++p) {
        if (std::memcmp(p, terminator, length) == 0)
            return p + length;
    }
    return end;
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

StringView firstXmlElementName(const char* data, size_t size)
{
    if (data == nullptr)
        return StringView();
    const char* p = data;
    const char* const end = data + size;
    if (startsWithText(p, end, "\xEF\xBB\xBF"))
        p += 3;
    while (p < end) {
        if (isXmlSpace(*p)) {
            ++p;
        } else if (startsWithText(p, end, "<?")) {
            p = skipPastText(p + 2, end, "?>");
        } else if (startsWithText(p, end, "<!--")) {
            p = skipPastText(p + 4, end, "-->");
        } else if (startsWithText(p, end, "<!")) {
            // A document type; its internal subset in brackets may hold '>'.
            int32_t brackets = 0;
            for (++p; p < end && !(*p == '>' && brackets == 0); ++p) {
                if (*p == '[')
                    ++brackets;
                else if (*p == ']' && brackets > 0)
                    --brackets;
            }
            if (p < end)
                ++p;
        } else if (*p == '<') {
            const char* name = ++p;
            while (p < end && !isXmlSpace(*p) && *p != '/' && *p != '>')
                ++p;
            const size_t length = size_t(p - name);
            if (length > size_t(std::numeric_limits<int32_t>::max()))
                return StringView();
            return StringView(name, int32_t(length));
        } else {
            return StringView();
        }
    }
    return StringView();
}

XmlParseResult parseXmlInput(Input& input, tinyxml2::XMLDocument& document, XmlRootFilter filter)
{
    const WholeInput whole(input);
    if (!whole.complete())
        return XmlParseResult::Unreadable;
    const char* data = whole.begin();
    const size_t size = whole.size();
    if (filter != nullptr && !filter(firstXmlElementName(data, size)))
        return XmlParseResult::OtherRoot;
    if (!xmlNestingWithin(data, size))
        return XmlParseResult::TooDeep;
    static const char empty[1] = {0};
    document.Parse(size == 0 ? empty : data, size);
    return document.Error() ? XmlParseResult::Malformed : XmlParseResult::Parsed;
}

namespace {

// The text up to the end of the first element's start tag, closed there: the
// document without its content. Empty when the text ends before the start tag does.
std::string firstElementWithoutContent(const char* data, size_t size)
{
    const StringView name = firstXmlElementName(data, size);
    if (name.isEmpty())
        return std::string();
    const char* const end = data + size;
    char quote = 0;
    for (const char* p = name.end(); p < end; ++p) {
        if (quote != 0) {
            quote = *p == quote ? 0 : quote;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            std::string text(data, p + 1);
            if (p[-1] != '/')
                text.append("</").append(name.begin(), name.end()).append(">");
            return text;
        }
    }
    return std::string();
}

} // namespace

XmlParseResult parseXmlWindow(Input& input, tinyxml2::XMLDocument& document, XmlRootFilter filter)
{
    ContentWindow window(input);
    if (!window.isCut())
        return parseXmlInput(window.stream(), document, filter);
    const std::string withoutContent = firstElementWithoutContent(window.begin(), window.size());
    InputMem text(withoutContent.data(), int32_t(withoutContent.size()), false);
    return parseXmlInput(text, document, filter);
}

const char* xmlLocalName(const char* name)
{
    if (name == nullptr)
        return "";
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

bool hasXmlLocalName(const tinyxml2::XMLElement* element, const char* localName)
{
    return element != nullptr && std::strcmp(xmlLocalName(element->Name()), localName) == 0;
}

const tinyxml2::XMLElement* firstXmlChild(const tinyxml2::XMLNode* parent, const char* localName)
{
    if (parent == nullptr)
        return nullptr;
    const tinyxml2::XMLElement* child = parent->FirstChildElement();
    while (child != nullptr && !hasXmlLocalName(child, localName))
        child = child->NextSiblingElement();
    return child;
}

const tinyxml2::XMLElement* nextXmlSibling(const tinyxml2::XMLElement* element, const char* localName)
{
    if (element == nullptr)
        return nullptr;
    const tinyxml2::XMLElement* sibling = element->NextSiblingElement();
    while (sibling != nullptr && !hasXmlLocalName(sibling, localName))
        sibling = sibling->NextSiblingElement();
    return sibling;
}

int32_t xmlTextToInt(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* end = text + std::strlen(text);
    int32_t value = 0;
    parseInt32(skipStreamSpace(text, end), end, value);
    return value;
}

double xmlTextToDouble(const char* text)
{
    if (text == nullptr)
        return 0.0;
    const char* end = text + std::strlen(text);
    double value = 0.0;
    parseDoubleLikeStrtod(skipStreamSpace(text, end), end, value);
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

namespace {

// The library's printer indents with spaces; these files indent with tabs.
class TabPrinter : public tinyxml2::XMLPrinter {
public:
    TabPrinter() : tinyxml2::XMLPrinter(nullptr, false, 0) {}

protected:
    void PrintSpace(int depth) override
    {
        for (int i = 0; i < depth; ++i)
            Putc('\t');
    }
};

} // namespace

bool writeXmlDocument(const tinyxml2::XMLDocument& document, Output& output)
{
    TabPrinter printer;
    document.Print(&printer);
    const int size = printer.CStrSize() - 1; // without the final NUL
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
        return false;
    output.write(printer.CStr(), int32_t(size));
    return !output.m_bFailed;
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
