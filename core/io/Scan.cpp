#include "core/io/Scan.h"

#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/text/NumberText.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <limits>

namespace quillmere {

WholeInput::WholeInput(Input& input)
{
    if (InputMem* memory = dynamic_cast<InputMem*>(&input)) {
        m_pBegin = memory->m_pCurrent;
        m_pEnd = memory->m_pEnd;
        if (m_pEnd < m_pBegin)
            m_pEnd = m_pBegin;
        memory->m_pCurrent = memory->m_pEnd;
        return;
    }
    m_bComplete = readWholeInput(input, m_bytes);
    m_pBegin = m_bytes.data();
    m_pEnd = m_bytes.data() + m_bytes.size();
}

namespace {

// The text the thread reads now, so that a remark on a number can name its line, and
// the remarks that collect them.
thread_local WholeText* textBeingRead = nullptr;
thread_local NumberRemarks* currentNumberRemarks = nullptr;

int32_t lineInTextBeingRead(const char* at)
{
    const WholeText* text = textBeingRead;
    if (text == nullptr || at < text->begin() || at > text->end())
        return 0;
    return lineNumberAt(text->begin(), at);
}

// Takes an item off a thread's stack of them, wherever it stands: items that end out of
// the order they began in leave no pointer to one that is gone.
template <class Item>
void unlink(Item*& top, const Item* item, Item* Item::*previous)
{
    if (top == item) {
        top = item->*previous;
        return;
    }
    for (Item* above = top; above != nullptr; above = above->*previous) {
        if (above->*previous == item) {
            above->*previous = item->*previous;
            return;
        }
    }
}

} // namespace

WholeText::WholeText(Input& input) : WholeInput(input), m_pPrevious(textBeingRead)
{
    m_pBegin = skipByteOrderMark(m_pBegin, m_pEnd);
    m_pEnd = trimTrailingPadding(m_pBegin, m_pEnd);
    textBeingRead = this;
}

WholeText::~WholeText()
{
    unlink(textBeingRead, this, &WholeText::m_pPrevious);
}

NumberRemarks::NumberRemarks() : m_pPrevious(currentNumberRemarks)
{
    currentNumberRemarks = this;
}

NumberRemarks::~NumberRemarks()
{
    unlink(currentNumberRemarks, this, &NumberRemarks::m_pPrevious);
}

void NumberRemarks::note(Kind kind, StringView field)
{
    NumberRemarks* remarks = currentNumberRemarks;
    if (remarks == nullptr)
        return;
    Noted& noted = remarks->m_noted[kind];
    if (noted.count > 0 && noted.lastAt == field.begin())
        return;
    noted.lastAt = field.begin();
    if (noted.count++ == 0) {
        noted.field = String(field);
        noted.line = lineInTextBeingRead(field.begin());
    }
}

void NumberRemarks::report()
{
    static const char* const openings[KindCount] = {
        "Numbers written with a decimal comma were read with a decimal point: ",
        "Numbers that a digit separator splits were read up to the separator, the digits after it left out: ",
        ("Fields where a number runs into a character no number holds (a letter O for a zero, a no-break "
         "space) are no numbers: "),
        "Numbers written with the Unicode minus sign (U+2212) for \"-\" are no numbers: ",
    };
    for (int32_t kind = 0; kind < KindCount; ++kind) {
        Noted& noted = m_noted[kind];
        if (noted.count == 0)
            continue;
        String text(openings[kind]);
        text.append("\"");
        text.append(noted.field);
        text.append("\"");
        if (noted.line > 0) {
            text.append(" on line ");
            text.append(intToString(noted.line));
        }
        // The value in the text's own digits: the comma made a point, or the digits
        // before the separator.
        if (kind == DecimalComma || kind == CutAtSeparator) {
            text.append(" as ");
            String value(noted.field);
            if (kind == DecimalComma)
                value.replaceChar(',', '.');
            else
                value = String(StringView(noted.field).before("_"));
            text.append(value);
        }
        if (noted.count > 1) {
            text.append(", and ");
            text.append(unsignedToString(noted.count - 1));
            text.append(" more");
        }
        text.appendChar('.');
        importWarning(text);
        noted = Noted();
    }
}

const char* skipByteOrderMark(const char* begin, const char* end)
{
    if (end - begin >= 3 && begin[0] == '\xEF' && begin[1] == '\xBB' && begin[2] == '\xBF')
        return begin + 3;
    return begin;
}

namespace {

// Past the blanks at p and the CR, LF or CR LF after them; null when no such line end
// follows.
const char* pastBlanksAndLineEnd(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f'))
        ++p;
    if (p < end && *p == '\r')
        return p + 1 < end && p[1] == '\n' ? p + 2 : p + 1;
    if (p < end && *p == '\n')
        return p + 1;
    return nullptr;
}

} // namespace

const char* trimTrailingPadding(const char* begin, const char* end)
{
    const char* last = end;
    while (last > begin && (isStreamSpace(last[-1]) || last[-1] == '\0'))
        --last;
    if (last == begin)
        return begin;
    const char* const lineEnd = pastBlanksAndLineEnd(last, end);
    if (lineEnd == nullptr)
        return last;
    // One blank line after the text stays: some formats end a section with an empty line
    // (a Glasgow section of no points), which the padding would otherwise take away.
    const char* const blankLineEnd = pastBlanksAndLineEnd(lineEnd, end);
    return blankLineEnd != nullptr ? blankLineEnd : lineEnd;
}

namespace {

// The same search over a memory stream without reading line by line: a prefix that
// ends in a byte other than a letter ("CONNECTIONS:") is looked for by that byte, which
// most files hold rarely, so a file without the line is passed over at memchr's pace.
// Null when the prefix does not suit (the caller then reads lines).
const char* findLineWithPrefix(const char* begin, const char* end, StringView prefix)
{
    const int32_t length = prefix.length();
    const char last = prefix[length - 1];
    const char* p = begin + (length - 1);
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, last, size_t(end - p)));
        if (p == nullptr)
            return end;
        const char* start = p - (length - 1);
        if ((start == begin || isLineEnd(start[-1])) && StringView(start, length).startsWith(prefix))
            return start;
        ++p;
    }
    return end;
}

} // namespace

String readLinesUntilPrefix(Input& input, StringView prefix)
{
    InputMem* memory = dynamic_cast<InputMem*>(&input);
    const bool letterLast = !prefix.isEmpty() && std::isalpha(static_cast<unsigned char>(prefix[prefix.length() - 1]));
    if (memory != nullptr && !prefix.isEmpty() && !letterLast && memory->bytesRemaining() > 0) {
        const char* start = findLineWithPrefix(memory->m_pCurrent, memory->m_pEnd, prefix);
        if (start == memory->m_pEnd) {
            memory->m_pCurrent = memory->m_pEnd;
            return String();
        }
        memory->m_pCurrent = start;
        return input.readLine();
    }
    // A stream that cannot tell its length answers a negative count, on which
    // readLine reads nothing: the loop must end there too.
    while (input.bytesRemaining() > 0) {
        String line = input.readLine();
        if (StringView(line).startsWith(prefix))
            return line;
    }
    return String();
}

bool readWholeInput(Input& input, std::vector<char>& bytes)
{
    const int32_t remaining = input.bytesRemaining();
    if (input.m_bFailed) {
        return false;
    }
    if (remaining <= 0) {
        return true;
    }
    const size_t oldSize = bytes.size();
    bytes.resize(oldSize + size_t(remaining));
    const int32_t delivered = input.read(bytes.data() + oldSize, remaining);
    const int32_t kept = delivered < 0 ? 0 : delivered;
    bytes.resize(oldSize + size_t(kept));
    return kept == remaining;
}

// ---- LineScanner ---------------------------------------------------------------

bool LineScanner::restIsBlank() const
{
    for (const char* p = m_pCurrent; p < m_pEnd; ++p)
        if (!isStreamSpace(*p) && *p != '\0')
            return false;
    return true;
}

bool LineScanner::nextLine(StringView& line)
{
    if (m_pCurrent >= m_pEnd) {
        return false;
    }
    const char* start = m_pCurrent;
    const char* p = findLineEnd(start, m_pEnd);
    line = StringView(start, int32_t(p - start));
    m_pCurrent = p < m_pEnd ? pastLineEnd(p, m_pEnd) : p;
    ++m_nLine;
    return true;
}

bool LineScanner::nextDataLine(StringView& line)
{
    while (nextLine(line)) {
        if (!isBlank(line))
            return true;
    }
    return false;
}

int32_t lineNumberAt(const char* begin, const char* position)
{
    int32_t line = 1;
    const char* p = findLineEnd(begin, position);
    while (p < position) {
        p = pastLineEnd(p, position);
        ++line;
        p = findLineEnd(p, position);
    }
    return line;
}

// ---- Number parsing ------------------------------------------------------------

const char* parseInt32(const char* begin, const char* end, int32_t& value)
{
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p >= end || *p < '0' || *p > '9') {
        return nullptr;
    }
    // Accumulate with a ceiling so that long digit runs clamp instead of overflowing.
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : int64_t(std::numeric_limits<int32_t>::max());
    int64_t magnitude = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (*p - '0');
        }
        ++p;
    }
    if (magnitude > limit) {
        magnitude = limit;
    }
    value = int32_t(negative ? -magnitude : magnitude);
    return p;
}

namespace {

// The text of a field to name in a remark: from its start up to white space or a byte
// that parts values (a comma, a parenthesis, a quote), and no longer than a message wants.
StringView notedField(const char* begin, const char* end, bool wholeText = false)
{
    constexpr ptrdiff_t longest = 40;
    const char* fieldEnd = begin;
    while (fieldEnd < end && fieldEnd - begin < longest &&
           (wholeText || (!isStreamSpace(*fieldEnd) &&
                          (makesNoNumber(*fieldEnd) || *fieldEnd == '_' || *fieldEnd == '+' || *fieldEnd == '-'))))
        ++fieldEnd;
    // A character beyond ASCII is not cut in the middle.
    while (fieldEnd < end && fieldEnd > begin && (static_cast<unsigned char>(*fieldEnd) & 0xC0) == 0x80)
        ++fieldEnd;
    return StringView(begin, int32_t(fieldEnd - begin));
}

// Whether a decimal text that from_chars found out of range is too large (true) or
// too small (false): compares the position of its first significant digit.
bool decimalOverflows(const char* p, const char* end)
{
    int64_t exponent10 = 0;  // power of ten of the first significant digit
    bool seenSignificant = false;
    bool afterPoint = false;
    int64_t integerDigits = 0;
    int64_t leadingFractionZeros = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (!afterPoint) {
                if (seenSignificant || c != '0') {
                    ++integerDigits;
                    seenSignificant = true;
                }
            } else if (!seenSignificant) {
                if (c == '0') {
                    ++leadingFractionZeros;
                } else {
                    seenSignificant = true;
                }
            }
        } else {
            break;
        }
    }
    exponent10 = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
    if (p < end && (*p == 'e' || *p == 'E')) {
        int32_t exponent = 0;
        if (parseInt32(p + 1, end, exponent)) {
            exponent10 += exponent;
        }
    }
    return exponent10 > 0;
}

bool isHexDigitAt(const char* p, const char* end)
{
    return p < end && std::isxdigit(static_cast<unsigned char>(*p));
}

// Whether a hexadecimal number ("0x1.8p3", "0x.8") starts at p (after its sign).
bool startsHexadecimal(const char* p, const char* end)
{
    return end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
           (isHexDigitAt(p + 2, end) || (p + 2 < end && p[2] == '.' && isHexDigitAt(p + 3, end)));
}

// The hexadecimal number after "0x" at p; beyond the type's range it is an infinity
// (or null when overflowFails), below it 0.
template <class Value>
const char* parseHexadecimal(const char* p, const char* end, Value& parsed, bool overflowFails)
{
    const std::from_chars_result result = std::from_chars(p + 2, end, parsed, std::chars_format::hex);
    if (result.ec == std::errc::result_out_of_range) {
        parsed = 0;  // an exact overflow needs the exponent; tiny values are the usual case
        const char* e = p + 2;
        while (isHexDigitAt(e, end) || (e < end && *e == '.'))
            ++e;
        if (e < end && (*e == 'p' || *e == 'P')) {
            int32_t exponent = 0;
            if (parseInt32(e + 1, end, exponent) && exponent > 0) {
                if (overflowFails)
                    return nullptr;
                parsed = std::numeric_limits<Value>::infinity();
            }
        }
    } else if (result.ec != std::errc()) {
        return nullptr;
    }
    return result.ptr;
}

// Fortran writes the exponent with "d" or "D" ("1.5d+02"): the end of such an exponent
// after a decimal mantissa that ends at p, or null when none follows.
const char* fortranExponentEnd(const char* p, const char* end)
{
    if (p >= end || (*p != 'd' && *p != 'D'))
        return nullptr;
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-'))
        ++q;
    if (q >= end || *q < '0' || *q > '9')
        return nullptr;
    while (q < end && *q >= '0' && *q <= '9')
        ++q;
    return q;
}

template <class Value>
const char* parseDecimalMantissa(const char* begin, const char* end, Value& value, bool overflowFails);

// The decimal number at p with a Fortran exponent, read as with "e": the text is copied
// with the letter changed (such numbers are short; a longer one is no number).
template <class Value>
const char* parseFortranNumber(const char* p, const char* mantissaEnd, const char* exponentEnd, Value& value,
                               bool overflowFails)
{
    char copy[128];
    const size_t length = size_t(exponentEnd - p);
    if (length >= sizeof copy)
        return nullptr;
    std::memcpy(copy, p, length);
    copy[mantissaEnd - p] = 'e';
    Value parsed = 0;
    const char* copyEnd = parseDecimalMantissa(copy, copy + length, parsed, overflowFails);
    if (copyEnd != copy + length)
        return nullptr;
    value = parsed;
    return exponentEnd;
}

template <class Value>
const char* parseDecimal(const char* begin, const char* end, Value& value, bool overflowFails)
{
    const char* p = begin;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    if (startsHexadecimal(p, end)) {
        Value parsed = 0;
        const char* numberEnd = parseHexadecimal(p, end, parsed, overflowFails);
        if (numberEnd == nullptr)
            return nullptr;
        value = *begin == '-' ? -parsed : parsed;
        return numberEnd;
    }
    Value parsed = 0;
    const char* numberEnd = parseDecimalMantissa(begin, end, parsed, overflowFails);
    if (numberEnd == nullptr)
        return nullptr;
    if (const char* exponentEnd = fortranExponentEnd(numberEnd, end)) {
        bool hasExponent = false;
        for (const char* q = p; q < numberEnd; ++q)
            hasExponent = hasExponent || *q == 'e' || *q == 'E';
        if (!hasExponent && parseFortranNumber(begin, numberEnd, exponentEnd, parsed, overflowFails))
            numberEnd = exponentEnd;
    }
    value = parsed;
    return numberEnd;
}

template <class Value>
const char* parseDecimalMantissa(const char* begin, const char* end, Value& value, bool overflowFails)
{
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // A digit or a point first keeps "inf" and "nan" out; from then on from_chars
    // reads exactly the decimal texts strtod reads, and finds their end itself.
    if (p >= end || !((*p >= '0' && *p <= '9') || *p == '.')) {
        if (startsWithUnicodeMinus(p, end))
            NumberRemarks::note(NumberRemarks::UnicodeMinus, notedField(begin, end));
        return nullptr;
    }
    Value parsed = 0;
    if (const char* shortEnd = parseShortDecimal(p, end, parsed)) {
        value = negative ? -parsed : parsed;
        return shortEnd;
    }
    const std::from_chars_result result = std::from_chars(p, end, parsed, std::chars_format::general);
    const char* numberEnd = result.ptr;
    if (result.ec == std::errc::result_out_of_range) {
        if (decimalOverflows(p, numberEnd)) {
            if (overflowFails) {
                return nullptr;
            }
            parsed = std::numeric_limits<Value>::infinity();
        } else {
            parsed = 0;
        }
    } else if (result.ec != std::errc()) {
        return nullptr;
    }
    value = negative ? -parsed : parsed;
    return numberEnd;
}

} // namespace

const char* parseDouble(const char* begin, const char* end, double& value)
{
    return parseDecimal(begin, end, value, true);
}

const char* parseFloat(const char* begin, const char* end, float& value)
{
    return parseDecimal(begin, end, value, true);
}

const char* parseDoubleLikeStrtod(const char* begin, const char* end, double& value)
{
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Hexadecimal texts, infinities and NaNs are rare; from_chars reads them once the
    // prefix and sign are taken off. After "0x" it would also take a sign, "inf" or
    // "nan", where strtod takes only hexadecimal digits: those read as 0 then "x".
    if (startsHexadecimal(p, end)) {
        double parsed = 0;
        const char* numberEnd = parseHexadecimal(p, end, parsed, false);
        value = negative ? -parsed : parsed;
        return numberEnd;
    }
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // "0x" without hexadecimal digits reads as the number 0 followed by "x".
        value = negative ? -0.0 : 0.0;
        return p + 1;
    }
    if (p < end && (*p == 'i' || *p == 'I' || *p == 'n' || *p == 'N')) {
        double parsed = 0;
        const std::from_chars_result result = std::from_chars(p, end, parsed, std::chars_format::general);
        if (result.ec != std::errc()) {
            return nullptr;
        }
        value = negative ? -parsed : parsed;
        return result.ptr;
    }
    double parsed = 0;
    const char* numberEnd = parseDecimal(p, end, parsed, false);
    if (!numberEnd || (p < end && (*p == '+' || *p == '-'))) {
        return nullptr;
    }
    value = negative ? -parsed : parsed;
    return numberEnd;
}

const char* parseFloatOrNonFinite(const char* begin, const char* end, float& value)
{
    const char* p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    float parsed = 0;
    const char* numberEnd = nullptr;
    if (p < end && (*p == 'i' || *p == 'I' || *p == 'n' || *p == 'N')) {
        const std::from_chars_result result = std::from_chars(p, end, parsed, std::chars_format::general);
        // A word that only starts like one ("information", "nancy") is no number.
        if (result.ec != std::errc() ||
            (result.ptr < end && (std::isalnum(static_cast<unsigned char>(*result.ptr)) || *result.ptr == '_')))
            return nullptr;
        numberEnd = result.ptr;
    } else {
        numberEnd = parseDecimal(p, end, parsed, false);
        if (numberEnd == nullptr || (p < end && (*p == '+' || *p == '-')))
            return nullptr;
    }
    value = negative ? -parsed : parsed;
    return numberEnd;
}

namespace {

bool isDigitAt(const char* p, const char* end)
{
    return p < end && *p >= '0' && *p <= '9';
}

} // namespace

namespace {

template <class Value>
const char* finishNumberForms(const char* begin, const char* numberEnd, const char* end, Value& value,
                              const char* (*parse)(const char*, const char*, Value&), bool remark)
{
    if (numberEnd >= end || (*numberEnd != ',' && *numberEnd != '_') || !isDigitAt(numberEnd + 1, end))
        return numberEnd;
    const char* p = skipStreamSpace(begin, numberEnd);
    const char* digits = p < numberEnd && (*p == '+' || *p == '-') ? p + 1 : p;
    bool onlyDigits = digits < numberEnd;
    for (const char* q = digits; q < numberEnd; ++q)
        onlyDigits = onlyDigits && *q >= '0' && *q <= '9';
    const char* fieldEnd = numberEnd;
    while (fieldEnd < end && !isStreamSpace(*fieldEnd))
        ++fieldEnd;
    if (*numberEnd == ',' && onlyDigits) {
        // "50,5", with an exponent or not, and then the end of the field or a byte no
        // number holds (a parenthesis, a quote): "1,2,3" stays three numbers.
        char copy[128];
        const char* afterComma = numberEnd + 1;
        while (isDigitAt(afterComma, end))
            ++afterComma;
        const size_t length = size_t(afterComma - p);
        if (length < sizeof copy) {
            std::memcpy(copy, p, length);
            copy[numberEnd - p] = '.';
            Value parsed = 0;
            const char* copyEnd = parse(copy, copy + length, parsed);
            if (copyEnd != nullptr) {
                const char* commaEnd = p + (copyEnd - copy);
                if (copyEnd == copy + length && afterComma < end &&
                    (*afterComma == 'e' || *afterComma == 'E' || *afterComma == 'd' || *afterComma == 'D')) {
                    // The exponent lies past the copy: read the whole with the point in place.
                    std::string whole(p, size_t(fieldEnd - p));
                    whole[size_t(numberEnd - p)] = '.';
                    const char* wholeEnd = parse(whole.data(), whole.data() + whole.size(), parsed);
                    commaEnd = p + (wholeEnd - whole.data());
                }
                const bool ends = commaEnd >= end || isStreamSpace(*commaEnd) ||
                                  !(std::isalnum(static_cast<unsigned char>(*commaEnd)) || *commaEnd == ',' ||
                                    *commaEnd == '.' || *commaEnd == '_');
                if (ends) {
                    value = parsed;
                    if (remark)
                        NumberRemarks::note(NumberRemarks::DecimalComma, StringView(p, int32_t(commaEnd - p)));
                    return commaEnd;
                }
            }
        }
        return numberEnd;
    }
    if (*numberEnd == '_' && remark)
        NumberRemarks::note(NumberRemarks::CutAtSeparator, StringView(p, int32_t(fieldEnd - p)));
    return numberEnd;
}

} // namespace

template <class Value>
const char* finishNumberField(const char* begin, const char* numberEnd, const char* end, Value& value,
                              const char* (*parse)(const char*, const char*, Value&), bool remark)
{
    const char* finished = finishNumberForms(begin, numberEnd, end, value, parse, remark);
    if (finished >= end || !makesNoNumber(*finished))
        return finished;
    if (remark) {
        const char* start = skipStreamSpace(begin, numberEnd);
        NumberRemarks::note(NumberRemarks::StrayByte, notedField(start, end));
    }
    return nullptr;
}

template const char* finishNumberField<float>(const char*, const char*, const char*, float&,
                                              const char* (*)(const char*, const char*, float&), bool);
template const char* finishNumberField<double>(const char*, const char*, const char*, double&,
                                               const char* (*)(const char*, const char*, double&), bool);

bool isMistypedNumber(StringView field)
{
    const char* p = field.begin();
    if (p < field.end() && (*p == '+' || *p == '-'))
        ++p;
    if (startsWithUnicodeMinus(p, field.end()))
        return true;
    if (!isDigitAt(p, field.end()) && !(p < field.end() && *p == '.' && isDigitAt(p + 1, field.end())))
        return false;
    double value = 0.0;
    const char* numberEnd = parseDoubleLikeStrtod(field.begin(), field.end(), value);
    return numberEnd != nullptr &&
           finishNumberField(field.begin(), numberEnd, field.end(), value, parseDoubleLikeStrtod, false) == nullptr;
}

String whyNoNumber(StringView field)
{
    if (!isMistypedNumber(field))
        return String();
    const char* p = field.begin();
    if (p < field.end() && (*p == '+' || *p == '-'))
        ++p;
    const bool unicodeMinus = startsWithUnicodeMinus(p, field.end());
    String text("\"");
    text.append(notedField(field.begin(), field.end()));
    text.append("\"");
    if (const int32_t line = lineInTextBeingRead(field.begin()); line > 0) {
        text.append(" on line ");
        text.append(intToString(line));
    }
    text.append(unicodeMinus ? " is no number: it is written with the Unicode minus sign (U+2212) for \"-\""
                             : " is no number: a character no number holds (a letter O for a zero, a no-break "
                               "space) runs into it");
    return text;
}

String whyNoNumberIn(StringView text)
{
    FieldScanner fields(text);
    StringView field;
    while (fields.skipWhitespace() && fields.readToken(field)) {
        if (isMistypedNumber(field))
            return whyNoNumber(field);
    }
    return String();
}

bool readNumberText(const char* begin, const char* end, double& value, bool remark)
{
    const char* start = skipStreamSpace(begin, end);
    double parsed = 0.0;
    const char* numberEnd = parseDoubleLikeStrtod(start, end, parsed);
    if (numberEnd == nullptr)
        return false;
    numberEnd = finishNumberField(start, numberEnd, end, parsed, parseDoubleLikeStrtod, remark);
    if (numberEnd == nullptr)
        return false;
    if (skipStreamSpace(numberEnd, end) != end && *numberEnd != '_') {
        const char* textEnd = end;
        while (textEnd > start && isStreamSpace(textEnd[-1]))
            --textEnd;
        if (remark)
            NumberRemarks::note(NumberRemarks::StrayByte, notedField(start, textEnd, true));
        return false;
    }
    value = parsed;
    return true;
}

// ---- FieldScanner --------------------------------------------------------------

bool FieldScanner::skipWhitespace()
{
    m_pCurrent = skipStreamSpace(m_pCurrent, m_pEnd);
    return m_pCurrent < m_pEnd;
}

template <typename Value, const char* (*parse)(const char*, const char*, Value&)>
bool FieldScanner::readParsed(Value& value)
{
    if (m_bFailed || !skipWhitespace()) {
        m_bFailed = true;
        return false;
    }
    const Value before = value;
    const char* next = parse(m_pCurrent, m_pEnd, value);
    if constexpr (std::is_floating_point_v<Value>) {
        if (next)
            next = finishNumberField(m_pCurrent, next, m_pEnd, value, parse);
    }
    if (!next) {
        value = before;
        m_bFailed = true;
        return false;
    }
    m_pCurrent = next;
    return true;
}

bool FieldScanner::readInt(int32_t& value)
{
    const int32_t before = value;
    if (!readParsed<int32_t, parseInt32>(value))
        return false;
    // A whole number written another way ("2.0", "2e0") is the number it writes, in
    // every column of whole numbers; a fraction ("2.5") is none, and fails the field
    // rather than read 2 and leave ".5" for the next one.
    if (m_pCurrent < m_pEnd && (*m_pCurrent == '.' || *m_pCurrent == 'e' || *m_pCurrent == 'E' ||
                                *m_pCurrent == 'd' || *m_pCurrent == 'D' || *m_pCurrent == 'x' ||
                                *m_pCurrent == 'X')) {
        const char* fieldStart = m_pCurrent;
        while (fieldStart > m_pBegin && !isStreamSpace(fieldStart[-1]))
            --fieldStart;
        const StringView field(fieldStart, int32_t(m_pEnd - fieldStart));
        FieldScanner whole(field);
        int32_t number = 0;
        double real = 0.0;
        const char* realEnd = parseDouble(fieldStart, m_pEnd, real);
        if (whole.readWholeNumber(number)) {
            value = number;
            m_pCurrent = whole.m_pCurrent;
        } else if (realEnd != nullptr && (realEnd == m_pEnd || isStreamSpace(*realEnd))) {
            value = before;
            m_pCurrent = fieldStart;
            m_bFailed = true;
            return false;
        }
    }
    // A whole number run into a character no number holds ("1O", a letter O for a zero)
    // is none, as a real number so run is none.
    if (m_pCurrent < m_pEnd && makesNoNumber(*m_pCurrent)) {
        const char* fieldStart = m_pCurrent;
        while (fieldStart > m_pBegin && !isStreamSpace(fieldStart[-1]))
            --fieldStart;
        NumberRemarks::note(NumberRemarks::StrayByte, notedField(fieldStart, m_pEnd));
        value = before;
        m_pCurrent = fieldStart;
        m_bFailed = true;
        return false;
    }
    return true;
}

bool FieldScanner::readWholeNumber(int32_t& value)
{
    if (m_bFailed || !skipWhitespace()) {
        m_bFailed = true;
        return false;
    }
    // Plain integers take the fast road; anything else is read as a real number.
    int32_t integer = 0;
    const char* next = parseInt32(m_pCurrent, m_pEnd, integer);
    if (next != nullptr && (next == m_pEnd || isStreamSpace(*next))) {
        value = integer;
        m_pCurrent = next;
        return true;
    }
    double real = 0.0;
    next = parseDouble(m_pCurrent, m_pEnd, real);
    if (next == nullptr || (next != m_pEnd && !isStreamSpace(*next)) || !std::isfinite(real) ||
        real != std::trunc(real)) {
        m_bFailed = true;
        return false;
    }
    if (real > double(std::numeric_limits<int32_t>::max()))
        real = double(std::numeric_limits<int32_t>::max());
    if (real < double(std::numeric_limits<int32_t>::min()))
        real = double(std::numeric_limits<int32_t>::min());
    value = int32_t(real);
    m_pCurrent = next;
    return true;
}

bool FieldScanner::readFloat(float& value)
{
    return readParsed<float, parseFloat>(value);
}

bool FieldScanner::readFloatOrNonFinite(float& value)
{
    return readParsed<float, parseFloatOrNonFinite>(value);
}

bool FieldScanner::readNonFinite(float& value)
{
    if (m_bFailed || !skipWhitespace())
        return false;
    float parsed = 0.0f;
    const char* next = parseFloatOrNonFinite(m_pCurrent, m_pEnd, parsed);
    if (next == nullptr || std::isfinite(parsed) || (next != m_pEnd && !isStreamSpace(*next)))
        return false;
    value = parsed;
    m_pCurrent = next;
    return true;
}

bool FieldScanner::readDouble(double& value)
{
    return readParsed<double, parseDouble>(value);
}

bool FieldScanner::readToken(StringView& token)
{
    if (m_bFailed || !skipWhitespace()) {
        m_bFailed = true;
        return false;
    }
    const char* start = m_pCurrent;
    while (m_pCurrent < m_pEnd && !isStreamSpace(*m_pCurrent)) {
        ++m_pCurrent;
    }
    token = StringView(start, int32_t(m_pCurrent - start));
    return true;
}

namespace {

bool commaBetweenDigits(StringView list, int32_t index)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return index > 0 && index + 1 < list.length() && digit(list[index - 1]) && digit(list[index + 1]);
}

} // namespace

bool hasDecimalCommas(StringView list, int32_t values)
{
    int32_t commas = 0;
    int32_t parting = 0;
    for (int32_t index = list.findChar(','); index >= 0; index = list.findChar(',', index + 1)) {
        ++commas;
        parting += commaBetweenDigits(list, index) ? 0 : 1;
    }
    return commas + 1 > values && parting + 1 == values;
}

int32_t findValueSeparator(StringView list, int32_t from, bool decimalCommas)
{
    for (int32_t index = list.findChar(',', from); index >= 0; index = list.findChar(',', index + 1)) {
        if (!decimalCommas || !commaBetweenDigits(list, index))
            return index;
    }
    return -1;
}

bool readWholeNumberField(StringView field, int32_t& value)
{
    FieldScanner scanner(field);
    int32_t number = 0;
    if (!scanner.readWholeNumber(number) || scanner.skipWhitespace())
        return false;
    value = number;
    return true;
}

int32_t countNumberFields(StringView text)
{
    FieldScanner fields(text);
    StringView field;
    int32_t count = 0;
    while (fields.skipWhitespace() && fields.readToken(field)) {
        double value = 0.0;
        if (parseDoubleLikeStrtod(field.begin(), field.end(), value) != field.end() && !isMistypedNumber(field))
            return -1;
        ++count;
    }
    return count;
}

// ---- ByteReader ----------------------------------------------------------------

bool ByteReader::readBytes(void* buffer, size_t count)
{
    if (count > remaining()) {
        return false;
    }
    if (count > 0) {
        std::memcpy(buffer, m_pCurrent, count);
        m_pCurrent += count;
    }
    return true;
}

bool ByteReader::readU8(uint8_t& value)
{
    return readBytes(&value, 1);
}

bool ByteReader::readU16(uint16_t& value)
{
    unsigned char b[2];
    if (!readBytes(b, 2)) {
        return false;
    }
    value = uint16_t(b[0] | (b[1] << 8));
    return true;
}

bool ByteReader::readU32(uint32_t& value)
{
    unsigned char b[4];
    if (!readBytes(b, 4)) {
        return false;
    }
    value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

bool ByteReader::readI32(int32_t& value)
{
    uint32_t bits = 0;
    if (!readU32(bits)) {
        return false;
    }
    value = int32_t(bits);
    return true;
}

bool ByteReader::readF32(float& value)
{
    uint32_t bits = 0;
    if (!readU32(bits)) {
        return false;
    }
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool ByteReader::readF64(double& value)
{
    unsigned char b[8];
    if (!readBytes(b, 8)) {
        return false;
    }
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | b[i];
    }
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool ByteReader::skip(size_t count)
{
    if (count > remaining()) {
        return false;
    }
    m_pCurrent += count;
    return true;
}

bool ByteReader::seek(size_t offset)
{
    if (offset > size_t(m_pEnd - m_pStart)) {
        return false;
    }
    m_pCurrent = m_pStart + offset;
    return true;
}

} // namespace quillmere
