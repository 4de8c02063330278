#include "core/io/XmlGuard.h"

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {

namespace {

// The first byte equal to c in [p, end), or null. Most searches here stop within a few
// bytes, where a library call costs more than the search: sixteen bytes are compared
// at once in place.
inline const char* findByte(const char* p, const char* end, char c)
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned found = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        if (found != 0)
            return p + __builtin_ctz(found);
    }
#endif
    for (; p < end; ++p) {
        if (*p == c)
            return p;
    }
    return nullptr;
}

// The position after the first occurrence of the terminator at or after begin, or end.
const char* skipPast(const char* begin, const char* end, const char* terminator)
{
    const size_t length = std::strlen(terminator);
    for (const char* p = begin; p + length <= end; ++p) {
        p = findByte(p, end, terminator[0]);
        if (p == nullptr || p + length > end)
            return end;
        if (std::memcmp(p, terminator, length) == 0)
            return p + length;
    }
    return end;
}

bool startsWith(const char* p, const char* end, const char* text)
{
    const size_t length = std::strlen(text);
    return size_t(end - p) >= length && std::memcmp(p, text, length) == 0;
}

// The '>' that ends a start tag whose name begins at p, outside quoted attribute values,
// walked byte by byte; null when the text ends first.
const char* endOfStartTagByBytes(const char* p, const char* end)
{
    char quote = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return p;
        }
    }
    return nullptr;
}

// The same. Most tags quote their values with double quotes and hold no '>' in them:
// the first '>' ends such a tag when no apostrophe and an even number of double quotes
// come before it, which sixteen bytes at a time settle; any other tag is walked byte
// by byte.
const char* endOfStartTag(const char* p, const char* end)
{
    const char* q = p;
#if defined(__SSE2__)
    const __m128i close = _mm_set1_epi8('>');
    const __m128i doubleQuote = _mm_set1_epi8('"');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    unsigned quotes = 0;
    for (; end - q >= 16; q += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const unsigned closes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, close)));
        const unsigned doubles = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, doubleQuote)));
        const unsigned singles = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, apostrophe)));
        const unsigned before = closes != 0 ? (closes & (0u - closes)) - 1 : 0xFFFFu;
        if ((singles & before) != 0)
            return endOfStartTagByBytes(p, end);
        quotes ^= unsigned(__builtin_parity(doubles & before));
        if (closes != 0)
            return quotes == 0 ? q + __builtin_ctz(closes) : endOfStartTagByBytes(p, end);
    }
    if (quotes != 0)
        return endOfStartTagByBytes(p, end);
#endif
    for (; q < end; ++q) {
        const char c = *q;
        if (c == '"' || c == '\'')
            return endOfStartTagByBytes(p, end);
        if (c == '>')
            return q;
    }
    return nullptr;
}

bool isXmlSpaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of an element's name that begins at p.
const char* endOfName(const char* p, const char* end)
{
    while (p < end && !isXmlSpaceByte(*p) && *p != '/' && *p != '>')
        ++p;
    return p;
}

// Where the parser ends a document type declaration that starts at p: at its '>'; null
// when it finds the declaration malformed or the text ends first. Quoted texts,
// comments, processing instructions and ignored sections inside it are passed over,
// and every "<!" group opened inside it must close.
const char* endOfDocumentType(const char* p, const char* end)
{
    int64_t groups = 0;
    for (p += 2; p < end;) {
        const char c = *p;
        if (c == '<' && end - p > 2 && p[1] == '!' && p[2] == '[') {
            int64_t sections = 0;
            for (p += 3;;) {
                if (end - p < 3)
                    return nullptr;
                if (p[0] == '<' && p[1] == '!' && p[2] == '[') {
                    p += 3;
                    ++sections;
                } else if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
                    p += 3;
                    if (sections-- == 0)
                        break;
                } else {
                    ++p;
                }
            }
        } else if (c == '<' && end - p > 2 && p[1] == '!' && p[2] != '-') {
            p += 2;
            ++groups;
        } else if (c == '"' || c == '\'') {
            const char* close = static_cast<const char*>(std::memchr(p + 1, c, size_t(end - p - 1)));
            if (close == nullptr)
                return nullptr;
            p = close + 1;
        } else if (c == '<') {
            const char* after = nullptr;
            if (startsWith(p, end, "<?"))
                after = skipPast(p + 2, end, "?>");
            else if (startsWith(p, end, "<!--"))
                after = skipPast(p + 4, end, "-->");
            if (after == nullptr || after == end)
                return nullptr;
            p = after;
        } else if (c == '>') {
            if (groups == 0)
                return p;
            --groups;
            ++p;
        } else {
            ++p;
        }
    }
    return nullptr;
}

} // namespace

StringView firstXmlElementName(const char* data, size_t size)
{
    if (data == nullptr)
        return StringView();
    const char* p = data;
    const char* const end = data + size;
    if (startsWith(p, end, "\xEF\xBB\xBF"))
        p += 3;
    while (p < end) {
        if (isXmlSpaceByte(*p)) {
            ++p;
        } else if (startsWith(p, end, "<?")) {
            p = skipPast(p + 2, end, "?>");
        } else if (startsWith(p, end, "<!--")) {
            p = skipPast(p + 4, end, "-->");
        } else if (startsWith(p, end, "<![CDATA[")) {
            p = skipPast(p + 9, end, "]]>");
        } else if (startsWith(p, end, "<!DOCTYPE")) {
            // Skipped where the parser ends it: a "]>" in a comment or a quoted text of
            // its internal subset does not end it.
            const char* close = endOfDocumentType(p, end);
            if (close == nullptr)
                return StringView();
            p = close + 1;
        } else if (*p == '<') {
            const char* name = p + 1;
            p = endOfName(name, end);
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

const char* endOfXmlStartTag(const char* p, const char* end)
{
    return endOfStartTag(p, end);
}

namespace {

// The walk of the guard. The observer hears of every element's start and end as the
// guard counts them, and of the extent of every other construct; nothing it does
// changes the verdict.
template <class Observer>
bool walkXml(const char* data, size_t size, int32_t maxDepth, Observer& observer)
{
    if (data == nullptr)
        return true;
    const char* p = data;
    const char* const end = data + size;
    int64_t depth = 0;
    while (p < end) {
        p = findByte(p, end, '<');
        if (p == nullptr)
            break;
        const char* const begin = p;
        const char next = end - p > 1 ? p[1] : 0;
        if (next == '!' && startsWith(p, end, "<!--")) {
            p = skipPast(p + 4, end, "-->");
        } else if (next == '!' && startsWith(p, end, "<![CDATA[")) {
            p = skipPast(p + 9, end, "]]>");
        } else if (next == '?') {
            p = skipPast(p + 2, end, "?>");
        } else if (next == '!') {
            // A declaration ends at its first '>' here: skipping an internal subset by
            // its brackets would hide from this scan the elements a parser reads after
            // an unclosed '['.
            p = skipPast(p + 2, end, ">");
            observer.declaration(begin, p, depth);
            continue;
        } else if (next == '/') {
            p = skipPast(p + 2, end, ">");
            if (depth > 0) {
                --depth;
                observer.endTag(begin, p, depth);
                continue;
            }
        } else {
            const char* close = endOfStartTag(p + 1, end);
            if (close == nullptr)
                break;
            const bool selfClosing = close[-1] == '/';
            p = close + 1;
            observer.startTag(begin, close, selfClosing, depth);
            if (!selfClosing && ++depth > maxDepth)
                return false;
            continue;
        }
        observer.other(begin, p);
    }
    observer.finish();
    return true;
}

struct NoObserver {
    void declaration(const char*, const char*, int64_t) {}
    void startTag(const char*, const char*, bool, int64_t) {}
    void endTag(const char*, const char*, int64_t) {}
    void other(const char*, const char*) {}
    void finish() {}
};

// ---- Runs ----------------------------------------------------------------------

struct NameSpan {
    const char* begin;
    const char* end;

    bool equals(const char* text, size_t length) const
    {
        return size_t(end - begin) == length && std::memcmp(begin, text, length) == 0;
    }
};

// A rule with the lengths of its names, and the first rule of its container's name.
struct RunRuleNames {
    const char* container;
    size_t containerLength;
    const char* member;
    size_t memberLength;
    int32_t firstOfContainer;
};

// Hears the guard's walk and notes the runs. Elements outside members are kept on a
// stack; inside a member only the depth counts.
class RunMapper {
public:
    RunMapper(const char* data, const XmlRunRule* rules, size_t ruleCount, bool localNames, size_t chunkSize,
              XmlRunMap& map);

    void declaration(const char* begin, const char* end, int64_t depth);
    void startTag(const char* begin, const char* close, bool selfClosing, int64_t depth);
    void endTag(const char* begin, const char* end, int64_t depth);
    void other(const char* begin, const char* end) { keepInStep(begin, end); }
    void finish();

private:
    static constexpr int64_t noMember = -1;
    static constexpr int32_t noRule = -1;

    struct Open {
        // The first rule of its name when it is a container.
        int32_t rule;
        uint32_t container;
    };

    size_t offsetOf(const char* p) const { return size_t(p - m_pData); }
    NameSpan nameAt(const char* begin, const char* close) const;
    int32_t containerRule(NameSpan name) const;
    bool isMember(int32_t rule, NameSpan name) const;
    bool keepInStep(const char* begin, const char* end);
    void addChunk(size_t end);
    void closeRun();
    void stopRuns();

    const char* const m_pData;
    std::vector<RunRuleNames> m_rules;
    const bool m_bLocalNames;
    const size_t m_nChunkSize;
    XmlRunMap& m_map;

    std::vector<Open> m_open;
    // The depth of the container whose member is open.
    int64_t m_nMemberDepth = noMember;
    bool m_bRunOpen = false;
    uint32_t m_nRunContainer = 0;
    size_t m_nChunkBegin = 0;
    size_t m_nLastMemberEnd = 0;
    bool m_bStopped = false;
    // No element is a container or member before this offset (the end of a document
    // type declaration).
    size_t m_nRunsFrom = 0;
    // Until the walk reaches that end at a boundary of its constructs.
    bool m_bAwaitingStep = false;
};

RunMapper::RunMapper(const char* data, const XmlRunRule* rules, size_t ruleCount, bool localNames,
                     size_t chunkSize, XmlRunMap& map)
    : m_pData(data), m_bLocalNames(localNames), m_nChunkSize(chunkSize), m_map(map)
{
    for (size_t i = 0; i < ruleCount; ++i) {
        RunRuleNames names{rules[i].container, std::strlen(rules[i].container), rules[i].member,
                           std::strlen(rules[i].member), int32_t(i)};
        for (size_t j = 0; j < i; ++j) {
            if (std::strcmp(rules[j].container, rules[i].container) == 0) {
                names.firstOfContainer = int32_t(j);
                break;
            }
        }
        m_rules.push_back(names);
    }
}

NameSpan RunMapper::nameAt(const char* begin, const char* close) const
{
    const char* end = endOfName(begin + 1, close);
    NameSpan name{begin + 1, end};
    if (m_bLocalNames) {
        for (const char* p = end; p > name.begin; --p) {
            if (p[-1] == ':') {
                name.begin = p;
                break;
            }
        }
    }
    return name;
}

int32_t RunMapper::containerRule(NameSpan name) const
{
    for (const RunRuleNames& rule : m_rules) {
        if (name.equals(rule.container, rule.containerLength))
            return rule.firstOfContainer;
    }
    return noRule;
}

bool RunMapper::isMember(int32_t rule, NameSpan name) const
{
    for (size_t i = size_t(rule); i < m_rules.size(); ++i) {
        if (m_rules[i].firstOfContainer == rule && name.equals(m_rules[i].member, m_rules[i].memberLength))
            return true;
    }
    return false;
}

// A construct of the guard's walk that runs over the end of a document type
// declaration puts the walk out of step with the parser: no run is mapped after it.
bool RunMapper::keepInStep(const char* begin, const char* end)
{
    if (!m_bAwaitingStep)
        return !m_bStopped;
    if (offsetOf(begin) >= m_nRunsFrom)
        m_bAwaitingStep = false;
    else if (offsetOf(end) > m_nRunsFrom)
        stopRuns();
    return !m_bStopped;
}

void RunMapper::addChunk(size_t end)
{
    const uint32_t index = uint32_t(m_map.chunks.size());
    m_map.chunks.push_back(XmlRunMap::Chunk{m_nChunkBegin, end, XmlRunMap::noChunk});
    XmlRunMap::Container& container = m_map.containers[m_nRunContainer];
    if (container.lastChunk == XmlRunMap::noChunk)
        container.firstChunk = index;
    else
        m_map.chunks[container.lastChunk].nextOfContainer = index;
    container.lastChunk = index;
}

void RunMapper::closeRun()
{
    if (!m_bRunOpen)
        return;
    addChunk(m_nLastMemberEnd);
    m_bRunOpen = false;
}

void RunMapper::stopRuns()
{
    closeRun();
    m_bStopped = true;
}

// A document type declaration is read by the parser's rules; one it finds malformed,
// or one inside an element, ends the mapping.
void RunMapper::declaration(const char* begin, const char* end, int64_t depth)
{
    if (!keepInStep(begin, end) || m_nMemberDepth != noMember)
        return;
    closeRun();
    if (!(end - begin >= 9 && std::memcmp(begin + 2, "DOCTYPE", 7) == 0))
        return;
    const char* close = depth == 0 ? endOfDocumentType(begin, m_pData + m_map.textSize) : nullptr;
    if (close == nullptr) {
        stopRuns();
        return;
    }
    m_nRunsFrom = offsetOf(close) + 1;
    m_bAwaitingStep = true;
    keepInStep(begin, end);
}

void RunMapper::startTag(const char* begin, const char* close, bool selfClosing, int64_t depth)
{
    if (m_nMemberDepth != noMember || !keepInStep(begin, close + 1))
        return;
    const NameSpan name = nameAt(begin, close);
    const bool inStep = offsetOf(begin) >= m_nRunsFrom;
    if (inStep && !m_open.empty() && m_open.back().rule != noRule && isMember(m_open.back().rule, name)) {
        const uint32_t container = m_open.back().container;
        if (!m_bRunOpen || m_nRunContainer != container) {
            closeRun();
            m_bRunOpen = true;
            m_nRunContainer = container;
            m_nChunkBegin = offsetOf(begin);
        } else if (offsetOf(begin) - m_nChunkBegin >= m_nChunkSize) {
            addChunk(offsetOf(begin));
            m_nChunkBegin = offsetOf(begin);
        }
        ++m_map.containers[container].memberCount;
        if (selfClosing)
            m_nLastMemberEnd = offsetOf(close) + 1;
        else
            m_nMemberDepth = depth;
        return;
    }
    closeRun();
    if (selfClosing)
        return;
    Open open{inStep ? containerRule(name) : noRule, 0};
    if (open.rule != noRule) {
        open.container = uint32_t(m_map.containers.size());
        m_map.containers.push_back(
            XmlRunMap::Container{offsetOf(begin + 1), XmlRunMap::noChunk, XmlRunMap::noChunk, 0});
    }
    m_open.push_back(open);
}

void RunMapper::endTag(const char* begin, const char* end, int64_t depth)
{
    if (m_nMemberDepth != noMember) {
        if (depth == m_nMemberDepth) {
            m_nMemberDepth = noMember;
            m_nLastMemberEnd = offsetOf(end);
        }
        return;
    }
    if (!keepInStep(begin, end))
        return;
    closeRun();
    if (!m_open.empty())
        m_open.pop_back();
}

// A member the text leaves unfinished runs to the end.
void RunMapper::finish()
{
    if (m_nMemberDepth != noMember && m_bRunOpen && !m_bStopped)
        m_nLastMemberEnd = m_map.textSize;
    closeRun();
}

} // namespace

bool xmlNestingWithin(const char* data, size_t size, int32_t maxDepth)
{
    NoObserver observer;
    return walkXml(data, size, maxDepth, observer);
}

bool mapXmlRuns(const char* data, size_t size, const XmlRunRule* rules, size_t ruleCount, bool localNames,
                size_t chunkSize, int32_t maxDepth, XmlRunMap& map)
{
    map.containers.clear();
    map.chunks.clear();
    map.textSize = size;
    RunMapper mapper(data, rules, ruleCount, localNames, chunkSize, map);
    return walkXml(data, size, maxDepth, mapper);
}

} // namespace quillmere
