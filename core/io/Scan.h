#pragma once
// Shared scanning helpers for the format readers: whole-input reads, line cursors over
// memory, whitespace-separated fields with the rules of a formatted input stream, and
// checked little-endian binary reads.

#include "core/text/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

class Input;

// Appends all remaining bytes of the input; false on a failed or short read.
bool readWholeInput(Input& input, std::vector<char>& bytes);

// The remaining bytes of an input as one block, as every text reader wants them: in
// place for a memory stream (which is then left at its end), otherwise read whole into
// storage of its own. A read that came short keeps what arrived.
class WholeInput {
public:
    explicit WholeInput(Input& input);
    WholeInput(const WholeInput&) = delete;
    WholeInput& operator=(const WholeInput&) = delete;

    const char* begin() const { return m_pBegin; }
    const char* end() const { return m_pEnd; }
    size_t size() const { return size_t(m_pEnd - m_pBegin); }
    // False when the stream failed before all its bytes arrived.
    bool complete() const { return m_bComplete; }

protected:
    std::vector<char> m_bytes;
    const char* m_pBegin = nullptr;
    const char* m_pEnd = nullptr;
    bool m_bComplete = true;
};

// The remaining bytes of an input as the text a text reader reads: a UTF-8 byte-order
// mark that starts them is skipped, and the padding that ends them (NUL bytes, blank
// lines and line ends, left by some tools and by crashed writes) is no part of the text.
class WholeText : public WholeInput {
public:
    explicit WholeText(Input& input);
    ~WholeText();

private:
    // The text read before this one on the thread, the current one again when this one
    // goes (the number remarks name lines of the current one).
    WholeText* m_pPrevious = nullptr;
};

// Numbers read in a form that asks for a word to the user: a decimal comma read as a
// decimal point ("50,5"), or a number cut where a digit separator joins more digits to it
// in its field ("1_000"); and fields that look like numbers but are none: a number with
// a byte no number holds joined to it ("1O10.5", a letter O for a zero, or a no-break
// space), or one written with the Unicode minus sign. While one lives, the number readers
// of its thread note such fields to it (with the line, when the text is a WholeText); the
// import that owns it says them, one warning for each kind.
class NumberRemarks {
public:
    enum Kind { DecimalComma, CutAtSeparator, StrayByte, UnicodeMinus, KindCount };

    NumberRemarks();
    ~NumberRemarks();
    NumberRemarks(const NumberRemarks&) = delete;
    NumberRemarks& operator=(const NumberRemarks&) = delete;

    // Sends the warnings and forgets what was noted.
    void report();

    // Notes a field read in such a form to the thread's current remarks, when there are.
    static void note(Kind kind, StringView field);

private:
    struct Noted {
        uint32_t count = 0;
        String field;  // the first one's text and line
        int32_t line = 0;
        // Where the last one noted starts: a field a reader tests and then reads is one.
        const char* lastAt = nullptr;
    };
    Noted m_noted[KindCount];
    // The remarks that collected before these, again when these go.
    NumberRemarks* m_pPrevious = nullptr;
};

// LF, CR and NUL each end a line; CR LF is one end of two bytes.
inline bool isLineEnd(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

// The first line end in [begin, end), or end: where a comment that runs to the end of
// its line stops.
inline const char* findLineEnd(const char* begin, const char* end)
{
    while (begin < end && !isLineEnd(*begin))
        ++begin;
    return begin;
}

// Past the line end at p (p < end and isLineEnd(*p)): CR LF is one end, and so is
// CR CR LF, which every line of a CR LF file written again in text mode ends with.
inline const char* pastLineEnd(const char* p, const char* end)
{
    if (*p++ != '\r' || p >= end)
        return p;
    if (*p == '\n')
        return p + 1;
    return *p == '\r' && end - p >= 2 && p[1] == '\n' ? p + 2 : p;
}

// Past the UTF-8 byte-order mark that starts [begin, end), when one does.
const char* skipByteOrderMark(const char* begin, const char* end);

// The end of [begin, end) without the padding that ends it: the NUL bytes, white space
// and line ends after its last other byte. The line end of that byte's line (LF, CR or
// CR LF, with the blanks before it) stays, and so does one blank line after it, so that
// the text reads as it would without the padding.
const char* trimTrailingPadding(const char* begin, const char* end);

// Reads lines until one starts with the prefix (ASCII case ignored, no trimming) and
// returns it; the empty text when the input ends first.
String readLinesUntilPrefix(Input& input, StringView prefix);

// Lines of a memory range; a line ends at LF, CR, CR LF (one end) or NUL, exactly as
// Input::readLine. A last line without an end is returned whole.
class LineScanner {
public:
    LineScanner(const char* begin, const char* end) : m_pCurrent(begin), m_pEnd(end) {}

    // False when nothing remains.
    bool nextLine(StringView& line);
    // The next line that holds more than white space (one with no data is passed
    // over); false when none remains.
    bool nextDataLine(StringView& line);
    // The number of lines read so far: the number of the last one read when the
    // scanner started at a line's start (lines counted from 1).
    int32_t lineNumber() const { return m_nLine; }
    bool atEnd() const { return m_pCurrent >= m_pEnd; }
    // True when nothing but white space and line ends remains.
    bool restIsBlank() const;
    const char* position() const { return m_pCurrent; }

private:
    const char* m_pCurrent;
    const char* m_pEnd;
    int32_t m_nLine = 0;
};

// Space-separated fields read like a formatted input stream: leading whitespace
// (space, tab, LF, VT, FF, CR) is skipped; a field that does not parse leaves its value
// unchanged and fails the scanner, after which every read fails.
class FieldScanner {
public:
    explicit FieldScanner(StringView text) : m_pBegin(text.begin()), m_pCurrent(text.begin()), m_pEnd(text.end()) {}

    // Optional sign and decimal digits; "12abc" reads 12 and leaves "abc". A field that
    // writes a whole number another way ("12.0", "12e0", "1.2d1") reads as that number;
    // one that writes a fraction ("12.5") fails and leaves the value. Out of range values
    // are clamped to the int32 range.
    bool readInt(int32_t& value);
    // A whole number in any notation ("12", "1.0000000e+000", "-1.0"): the field up to
    // the next whitespace must parse as a number with an integral value. "12.5" and
    // "2abc" fail and leave the value. Clamped to the int32 range.
    bool readWholeNumber(int32_t& value);
    // Sign, digits, point and exponent as strtod accepts for decimal text, a Fortran
    // exponent ("1.5d+02") and hexadecimal text as well; a field of digits, a comma and
    // digits reads with a decimal comma (see finishNumberField). A value too large for the
    // type fails; one too small reads as 0.
    bool readFloat(float& value);
    bool readDouble(double& value);
    // readFloat for the values of points: also takes the texts of values that are not
    // finite numbers (see parseFloatOrNonFinite), which the builder then mends.
    bool readFloatOrNonFinite(float& value);
    // Reads the next field only when it is written as no finite number ("nan", "-inf",
    // "1e999") and nothing else; otherwise reads nothing and answers false, so that the
    // field can be read as the number it is (a whole number, say).
    bool readNonFinite(float& value);
    // The next run of non-whitespace bytes.
    bool readToken(StringView& token);
    // Skips whitespace; true when a field follows.
    bool skipWhitespace();

    bool failed() const { return m_bFailed; }
    bool atEnd() const { return m_pCurrent >= m_pEnd; }
    // The unread rest of the text.
    StringView rest() const { return StringView(m_pCurrent, int32_t(m_pEnd - m_pCurrent)); }

private:
    // Skips white space, then reads one field with the parser; a field that does not
    // parse fails the scanner and leaves the value.
    template <typename Value, const char* (*parse)(const char*, const char*, Value&)>
    bool readParsed(Value& value);

    const char* m_pBegin;
    const char* m_pCurrent;
    const char* m_pEnd;
    bool m_bFailed = false;
};

// Whether a list of so many values parted by commas is written with decimal commas:
// parted at every comma it holds more, and parted only at the commas that do not stand
// between two digits it holds so many ("1,5, 2,0, 3,0" as three). "1,2,3" is three values.
bool hasDecimalCommas(StringView list, int32_t values);
// The first comma at or after from that parts two values of the list, -1 when none: with
// decimal commas, one between two digits belongs to its number.
int32_t findValueSeparator(StringView list, int32_t from, bool decimalCommas);

// A whole field as a whole number in any notation ("12", "12.0", "1.2e1"); false, with
// the value left, for a fraction, a non-number or text after the number.
bool readWholeNumberField(StringView field, int32_t& value);

// The number of white-space-separated fields of a line when every one is a number, "nan"
// and "inf" included, or a mistyped number (see isMistypedNumber); -1 when one is not. A
// line of the right count whose numbers do not all read ("nan" as a parent, "1O") is a
// data line to report, not another format.
int32_t countNumberFields(StringView text);

// Whitespace of a formatted input stream (space, tab, LF, VT, FF, CR).
inline bool isStreamSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first byte of [begin, end) that is no stream whitespace, or end.
inline const char* skipStreamSpace(const char* begin, const char* end)
{
    while (begin < end && isStreamSpace(*begin))
        ++begin;
    return begin;
}

// The white space between tokens: stream white space, SUB (an old end-of-file mark) and
// NUL (a line end).
inline bool isTokenSpace(char c)
{
    return isStreamSpace(c) || c == char(26) || c == '\0';
}

// True when the text holds nothing but white space: a line that holds no data.
inline bool isBlank(StringView text)
{
    return skipStreamSpace(text.begin(), text.end()) == text.end();
}

// The number (from 1) of the line of [begin, end) that position lies on, by the line
// rule above; for the messages that name a line.
int32_t lineNumberAt(const char* begin, const char* position);

// The Unicode minus sign (U+2212) in UTF-8, which spreadsheets and typeset text write
// for "-": no number reader takes it for a sign.
inline bool startsWithUnicodeMinus(const char* p, const char* end)
{
    return end - p >= 3 && p[0] == '\xE2' && p[1] == '\x88' && p[2] == '\x92';
}

// Whether a byte joined to the end of a number makes its field no number: a letter or a
// digit that the number did not take ("1O10.5", "2O.00"), a second point, or a byte of a
// character beyond ASCII (a no-break space, a unit sign).
inline bool makesNoNumber(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Number parsing on a byte range with the rules above; each returns the end of the
// parsed text, or null (value unchanged) when no number starts at begin. The real-number
// parsers read a Fortran exponent ("1.5d+02") and hexadecimal text ("0x1.8p3") too.
const char* parseInt32(const char* begin, const char* end, int32_t& value);
const char* parseDouble(const char* begin, const char* end, double& value);
const char* parseFloat(const char* begin, const char* end, float& value);
// As strtod (without locale): also "inf", "nan" and hexadecimal "0x" texts; overflow
// gives an infinity and underflow 0. No number gives null and leaves value.
const char* parseDoubleLikeStrtod(const char* begin, const char* end, double& value);
// The number fields of every reader take the same forms: a decimal text, a hexadecimal
// one ("0x1.acp+8") and a Fortran exponent ("1.5d+02", "1.5D+02") are each the number they
// write. A field of digits, a comma and digits ("50,5") and nothing after them is read with
// a decimal comma; a number cut by a digit separator ("1_000" reads 1) is noted: both are
// said by NumberRemarks (unless remark is false: a test of what a field is, read again
// later). numberEnd is where parse ended the number; the answer is where the field's
// number ends now, or null when a byte that makes it no number follows it (see
// makesNoNumber): such a field is no number, as one that starts with a letter, and
// NumberRemarks says it too (the value is then the caller's to restore).
template <class Value>
const char* finishNumberField(const char* begin, const char* numberEnd, const char* end, Value& value,
                              const char* (*parse)(const char*, const char*, Value&), bool remark = true);
// A field that starts like a number but is none: a character no number holds runs into
// the number ("1O", a no-break space) or it is written with the Unicode minus sign. In a
// column of numbers it is a number typed wrong, for the reader to say with its line.
bool isMistypedNumber(StringView field);
// Why a field that starts like a number is none, for a reader that cannot go on without
// it: the field, its line (when the text is a WholeText) and what makes it none, a
// Unicode minus by name. The empty text when the field does not start like a number (a
// word, a name) or is one.
String whyNoNumber(StringView field);
// whyNoNumber of the first field of the text (fields parted by white space) that is a
// mistyped number; the empty text when none is.
String whyNoNumberIn(StringView text);
// A text that is one number and nothing more, white space around it aside (the value of
// an XML attribute or element), read by the rules of finishNumberField: false, with the
// value left, when it holds no number or a number and more ("1 010.5", "2O.00", "1,2"),
// which NumberRemarks says. A number cut by a digit separator reads as there.
// remark false: a test of what the text is, which says nothing.
bool readNumberText(const char* begin, const char* end, double& value, bool remark = true);
// parseFloat for the values of points: also "nan", "inf" and "infinity" (any case, with
// a sign, "nan" with a parenthesised tail) and a decimal too large for a float, read as
// an infinity of its sign. The builder mends such values where they enter the model, so
// a reader hands them on rather than losing the field; other texts still read nothing.
const char* parseFloatOrNonFinite(const char* begin, const char* end, float& value);

// Unsigned short decimal texts ("12.345", the rule in reconstructions) read on a fast
// road: when the digits' value fits the type's mantissa and the power of ten is exact
// in the type, one correctly rounded division gives the correctly rounded value, the
// one from_chars gives. Anything else (exponents, long digit runs, no digit) answers
// null with the value unchanged; parseFloat and parseDouble then take the long road.
template <class Value>
struct ShortDecimal;
template <>
struct ShortDecimal<float> {
    static constexpr uint64_t maxMantissa = uint64_t(1) << 24;
    static constexpr int32_t maxDecimals = 10;
    static float power(int32_t decimals)
    {
        static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
        return powers[decimals];
    }
};
template <>
struct ShortDecimal<double> {
    static constexpr uint64_t maxMantissa = uint64_t(1) << 53;
    static constexpr int32_t maxDecimals = 22;
    static double power(int32_t decimals)
    {
        static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        return powers[decimals];
    }
};

template <class Value>
inline const char* parseShortDecimal(const char* p, const char* end, Value& value)
{
    uint64_t mantissa = 0;
    int32_t digits = 0;
    while (p < end && uint32_t(*p - '0') < 10u && digits < 18) {
        mantissa = mantissa * 10u + uint32_t(*p - '0');
        ++p;
        ++digits;
    }
    int32_t decimals = 0;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && uint32_t(*p - '0') < 10u && digits < 18) {
            mantissa = mantissa * 10u + uint32_t(*p - '0');
            ++p;
            ++digits;
            ++decimals;
        }
    }
    if (digits == 0 || mantissa > ShortDecimal<Value>::maxMantissa || decimals > ShortDecimal<Value>::maxDecimals)
        return nullptr;
    // Exponents (also Fortran's "d"), hexadecimal and decimal-comma texts take the long road.
    if (p < end && (uint32_t(*p - '0') < 10u || *p == 'e' || *p == 'E' || *p == '.' || *p == 'd' || *p == 'D' ||
                    *p == 'x' || *p == 'X' || *p == ',' || *p == '_'))
        return nullptr;
    value = Value(mantissa) / ShortDecimal<Value>::power(decimals);
    return p;
}

// Checked little-endian reads: a read that does not fit reads nothing and returns false.
class ByteReader {
public:
    ByteReader(const char* begin, const char* end) : m_pStart(begin), m_pCurrent(begin), m_pEnd(end) {}

    bool readU8(uint8_t& value);
    bool readU16(uint16_t& value);
    bool readU32(uint32_t& value);
    bool readI32(int32_t& value);
    bool readF32(float& value);
    bool readF64(double& value);
    bool readBytes(void* buffer, size_t count);
    bool skip(size_t count);
    // Moves to an offset from the start; false (nothing moved) past the end.
    bool seek(size_t offset);

    size_t remaining() const { return size_t(m_pEnd - m_pCurrent); }
    size_t position() const { return size_t(m_pCurrent - m_pStart); }
    const char* current() const { return m_pCurrent; }

private:
    const char* m_pStart;
    const char* m_pCurrent;
    const char* m_pEnd;
};

} // namespace quillmere
