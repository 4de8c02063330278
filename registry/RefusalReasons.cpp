#include "registry/RefusalReasons.h"

#include "core/io/ContentWindow.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/text/NumberText.h"
#include "registry/FormatTable.h"

#include <algorithm>
#include <string>
#include <cctype>
#include <unordered_set>
#include <vector>

namespace quillmere {

namespace {

// The first line decides: the header names the encoding and the version, and the
// binary data after it may leave the window no text at all.
const char* amiraMeshReason(const char* begin, const char* end)
{
    LineScanner lines(skipByteOrderMark(begin, end), end);
    StringView first;
    if (!lines.nextLine(first) || !first.startsWith("# AmiraMesh"))
        return nullptr;
    if (first.contains("BINARY"))
        return "it is a binary AmiraMesh file (only ASCII AmiraMesh files are read)";
    if (first.contains("AmiraMesh ASCII 1.0") || first.contains("AmiraMesh 3D ASCII 2.0"))
        return nullptr;
    return "it is an AmiraMesh file of a version this program does not read (only ASCII 1.0 line sets and "
           "3D ASCII 2.0 skeleton graphs are read)";
}

// XML has no NUL byte: a document whose lines end with NUL is no XML document, and no
// XML format claims it.
const char* xmlReason(ContentWindow& window)
{
    const char* start = window.begin();
    while (start < window.end() && (isStreamSpace(*start) || *start == '\0'))
        ++start;
    if (start == window.end() || *start != '<' || std::find(start, window.end(), '\0') == window.end())
        return nullptr;
    return "it is an XML document with NUL bytes in its text (lines ended by NUL, say), which XML does not "
           "allow";
}

// The line's code without its indentation and the braces that open it: converters
// write each statement in a block of its own ("{create soma[1]}").
StringView statementCode(StringView line)
{
    StringView code = line.trim();
    while (code.startsWithChar('{'))
        code = code.substr(1).trim();
    return code;
}

// The code begins with the hoc statement ("create", "connect") followed by white space.
bool isStatement(StringView code, StringView keyword)
{
    return code.startsWith(keyword) && code.length() > keyword.length() && isStreamSpace(code[keyword.length()]);
}

// "connect" after the section it applies to: "soma[0] connect dendrite[0](0), 0.5".
bool isSectionConnect(StringView code)
{
    int32_t at = 0;
    while (at < code.length() && (std::isalnum(static_cast<unsigned char>(code[at])) || code[at] == '_' ||
                                  code[at] == '[' || code[at] == ']' || code[at] == '.'))
        ++at;
    if (at == 0 || at == code.length() || !isStreamSpace(code[at]))
        return false;
    return isStatement(code.substr(at).trim(), "connect");
}

// A script that creates sections and gives them points or connections is a NEURON
// morphology, whatever its layout.
const char* hocReason(ContentWindow& window)
{
    bool creates = false;
    bool shapes = false;
    StringView line;
    while (window.nextLine(line) && !(creates && shapes)) {
        const StringView code = statementCode(line);
        creates |= isStatement(code, "create");
        shapes |= isStatement(code, "connect") || isSectionConnect(code) || line.contains("pt3dadd(");
    }
    if (!(creates && shapes))
        return nullptr;
    return "it is a NEURON hoc script of a layout this program does not read (only the layouts it writes "
           "itself are read back)";
}

// The data lines of an SWC file, as far as they go: at least two, and nothing but
// comments and blank lines between them. The content test asks that the first be a
// root numbered 0 or 1 and that the numbers count up by one.
const char* swcReason(ContentWindow& window)
{
    struct Numbers {
        int32_t number;
        int32_t parent;
    };
    std::vector<Numbers> samples;
    StringView line;
    while (window.nextLine(line)) {
        if (line.trim().isEmpty() || line.startsWithChar('#') || line.startsWithChar('*'))
            continue;
        FieldScanner fields(line);
        Numbers sample{0, 0};
        int32_t type = 0;
        float value = 0.0f;
        fields.readWholeNumber(sample.number);
        fields.readWholeNumber(type);
        for (int32_t coordinate = 0; coordinate < 4; ++coordinate)
            fields.readFloat(value);
        fields.readWholeNumber(sample.parent);
        if (fields.failed())
            break;
        samples.push_back(sample);
    }
    if (samples.size() < 2)
        return nullptr;

    std::unordered_set<int32_t> listed;
    for (const Numbers& sample : samples)
        listed.insert(sample.number);
    std::unordered_set<int32_t> before;
    for (const Numbers& sample : samples) {
        if (sample.parent != -1 && sample.parent != sample.number && before.count(sample.parent) == 0 &&
            listed.count(sample.parent) != 0)
            return "it is an SWC file that lists a child before its parent";
        before.insert(sample.number);
    }
    if (samples.front().parent != -1)
        return "it is an SWC file whose first sample is no root";
    const int32_t first = samples.front().number;
    const size_t checked = std::min(samples.size(), size_t(4));
    for (size_t index = 0; index < checked; ++index) {
        if ((first != 0 && first != 1) || samples[index].number != first + int32_t(index))
            return "it is an SWC file whose samples are not numbered one after another from 0 or 1";
    }
    return nullptr;
}

// Text of no control bytes but white space: binary data holds others, and its line
// ends and blank lines mean nothing.
bool isPlainText(const char* begin, const char* end)
{
    return std::none_of(begin, end, [](char c) { return static_cast<unsigned char>(c) < 0x20 && !isStreamSpace(c); });
}

// A lone CR in a text whose lines end with LF: a CR ends a line, so the line it stands
// in was cut in two there, which no content test may pass.
String loneCarriageReturnReason(const char* begin, const char* end)
{
    if (std::find(begin, end, '\n') == end)
        return String();
    // Line ends in the padding after the last data cut nothing.
    const char* last = end;
    while (last > begin && (isStreamSpace(last[-1]) || last[-1] == '\0'))
        --last;
    for (const char* p = begin; p < last; ++p) {
        if (*p == '\r' && (p + 1 == end || p[1] != '\n') && !(p + 2 < end && p[1] == '\r' && p[2] == '\n')) {
            return String(StringConcat3{"its line ", intToString(lineNumberAt(begin, p)),
                                        " holds a carriage return (CR) where the other lines end with LF: a CR "
                                        "ends a line, so that line is cut in two"});
        }
    }
    return String();
}

// A line of no data where a format's layout has none (a header of fixed lines, say): the
// first of the early blank lines without which some format claims the file.
String blankLineReason(const char* begin, const char* end)
{
    constexpr int32_t linesLooked = 100;
    constexpr int32_t blankLinesTried = 16;
    LineScanner lines(begin, end);
    StringView line;
    int32_t tried = 0;
    while (tried < blankLinesTried && lines.lineNumber() < linesLooked && lines.nextLine(line)) {
        if (!isBlank(line) || lines.atEnd())
            continue;
        ++tried;
        std::string without(begin, line.begin());
        without.append(lines.position(), end);
        const int32_t format = detectFormat(without.data(), without.size());
        if (format >= 0)
            return String(StringConcat5{"its line ", intToString(lines.lineNumber()),
                                        " holds no data; without that line the file reads as ",
                                        getBuiltInFormatName(format), ", whose layout has no such line there"});
    }
    return String();
}

// The field as the number it was likely meant to be: the letters and the bytes beyond
// ASCII it holds left out ("1O0" as "10"), and a Unicode minus made "-" or, as a stray
// mark, left out too; empty when that is still no number.
std::string mendedNumber(StringView field, bool minusIsSign)
{
    std::string mended;
    for (const char* p = field.begin(); p < field.end(); ++p) {
        if (startsWithUnicodeMinus(p, field.end())) {
            if (minusIsSign)
                mended += '-';
            p += 2;
        } else if (!std::isalpha(static_cast<unsigned char>(*p)) && static_cast<unsigned char>(*p) < 0x80) {
            mended += *p;
        }
    }
    double value = 0.0;
    const char* end = mended.data() + mended.size();
    return !mended.empty() && parseDoubleLikeStrtod(mended.data(), end, value) == end ? mended : std::string();
}

// A number typed wrong ("1O" with a letter O for a zero, a Unicode minus) in an early
// line, without which some format claims the file: that field and its line. A reader
// says such a field in a later line itself; in the lines a content test looks at, it
// makes the file no file of that format.
String mistypedNumberReason(const char* begin, const char* end)
{
    constexpr int32_t linesLooked = 100;
    constexpr int32_t fieldsTried = 8;
    LineScanner lines(begin, end);
    StringView line;
    int32_t tried = 0;
    while (tried < fieldsTried && lines.lineNumber() < linesLooked && lines.nextLine(line)) {
        FieldScanner fields(line);
        StringView field;
        while (tried < fieldsTried && fields.skipWhitespace() && fields.readToken(field)) {
            if (!isMistypedNumber(field))
                continue;
            ++tried;
            for (const bool minusIsSign : {true, false}) {
                const std::string number = mendedNumber(field, minusIsSign);
                if (number.empty())
                    continue;
                std::string text(begin, field.begin());
                text += number;
                text.append(field.end(), end);
                const int32_t format = detectFormat(text.data(), text.size());
                if (format >= 0) {
                    const std::string reason = "its line " + std::to_string(lines.lineNumber()) + ": " +
                                               whyNoNumber(field).c_str() + "; with " + number +
                                               " there the file reads as " +
                                               String(getBuiltInFormatName(format)).c_str();
                    return String(StringView(reason.c_str()));
                }
            }
        }
    }
    return String();
}

} // namespace

String whyRefused(const char* data, size_t size)
{
    // What the content tests saw, and no more.
    const size_t looked = std::min(size, size_t(contentWindowBytes) + 1);
    static const char emptyBlock[1] = {0};
    const char* begin = data != nullptr ? data : emptyBlock;
    if (isUtf16Text(begin, begin + looked))
        return String("it is UTF-16 text (\"Unicode\" to some editors): save it as UTF-8 or plain text and open "
                      "it again");
    if (const char* reason = amiraMeshReason(begin, begin + std::min(looked, size_t(contentWindowBytes))))
        return String(reason);

    InputMem memory(begin, int32_t(looked), false);
    ContentWindow window(memory);
    static_assert(contentWindowBytes == 4 * 1024 * 1024, "the reason names the window's size");
    if (window.judgement() == WindowText::Blank && window.isCut())
        return String("its first 4 MiB hold no line of text");
    // Content tests look at whole lines, and a line that runs past the window is none.
    if (window.isCut() && window.isText() && findLineEnd(window.begin(), window.end()) == window.end())
        return String("its first 4 MiB hold no line end: no line of it can be looked at whole");
    if (window.isText()) {
        const String mistyped = mistypedNumberReason(window.begin(), window.end());
        if (!mistyped.isEmpty())
            return mistyped;
    }
    for (const auto reasonOf : {xmlReason, hocReason, swcReason}) {
        memory.Seek(0, 0);
        ContentWindow text(memory);
        if (const char* reason = reasonOf(text))
            return String(reason);
    }
    if (!isPlainText(window.begin(), window.end()))
        return String();
    const String loneCarriageReturn = loneCarriageReturnReason(window.begin(), window.end());
    if (!loneCarriageReturn.isEmpty())
        return loneCarriageReturn;
    return blankLineReason(window.begin(), window.end());
}

} // namespace quillmere
