// Numbers typed another way, in every text format: each fixture and each real file we
// hold, with one of its numbers written as a Fortran exponent, with a decimal comma, as
// a hexadecimal float, with a digit separator, with a stray character in it (a letter O
// for a zero, a no-break space, a blank inside an XML value) or a Unicode minus, and one
// of its whole numbers written "2.0", "2e0", "nan", with a letter O or a no-break space
// in it or with a Unicode minus. Each reads as the plain file, or
// says what it changed (naming the line or the text), or is refused with such a reason:
// none changes the neuron without a word.

#include "support/TestSupport.h"
#include "TextReadings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Bytes that would make a run of digits part of a longer word or number.
bool joinsNumber(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '#';
}

struct Field {
    size_t at = std::string::npos;
    size_t length = 0;
};

// The number at, when it stands alone: digits, and a point and digits when decimal.
Field numberAt(const std::string& text, size_t at, bool decimal)
{
    if (at >= text.size() || !isDigit(text[at]) || (at > 0 && joinsNumber(text[at - 1])))
        return {};
    // The digits of an exponent ("1.5e+02") are no number of their own, nor is an index
    // in a name ("b1s10[7]").
    if (at > 1 && text[at - 1] == '[' && std::isalnum(static_cast<unsigned char>(text[at - 2])))
        return {};
    if (at > 1 && (text[at - 1] == '+' || text[at - 1] == '-') && std::isalpha(static_cast<unsigned char>(text[at - 2])))
        return {};
    size_t end = at;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    if (decimal) {
        if (end + 1 >= text.size() || text[end] != '.' || !isDigit(text[end + 1]))
            return {};
        ++end;
        while (end < text.size() && isDigit(text[end]))
            ++end;
    }
    if (end < text.size() && joinsNumber(text[end]))
        return {};
    return {at, end - at};
}

size_t lineStart(const std::string& text, size_t at)
{
    while (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r')
        --at;
    return at;
}

// A decimal number from the middle of the file on: most often a coordinate or diameter.
// It has two decimals or more, not all 0, so that a number cut at its point or after its
// first decimal reads otherwise.
Field middleDecimal(const std::string& text)
{
    for (size_t at = lineStart(text, text.size() / 2); at < text.size(); ++at) {
        const Field field = numberAt(text, at, true);
        if (field.at == std::string::npos)
            continue;
        const std::string number = text.substr(field.at, field.length);
        const size_t point = number.find('.');
        if (number.size() - point > 2 && number.find_first_not_of('0', point + 2) != std::string::npos)
            return field;
        at += field.length;
    }
    return {};
}

// The whole numbers (twelve at most) of the first line from the middle on that holds three
// numbers or more, whole ones among them: the id, type, parent and count columns of a
// point list, or coordinates.
std::vector<Field> middleWholeNumbers(const std::string& text)
{
    size_t line = lineStart(text, text.size() / 2);
    while (line < text.size()) {
        size_t end = line;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        int32_t numbers = 0;
        std::vector<Field> wholes;
        for (size_t at = line; at < end; ++at) {
            const Field whole = numberAt(text, at, false);
            const Field decimal = numberAt(text, at, true);
            if (whole.at != std::string::npos && wholes.size() < 12)
                wholes.push_back(whole);
            numbers += whole.at != std::string::npos || decimal.at != std::string::npos ? 1 : 0;
        }
        if (numbers >= 3 && !wholes.empty())
            return wholes;
        line = end + 1;
    }
    return {};
}

int32_t lineNumberOf(const std::string& text, size_t at)
{
    int32_t line = 1;
    for (size_t index = 0; index < at; ++index) {
        if (text[index] == '\n' || (text[index] == '\r' && (index + 1 >= text.size() || text[index + 1] != '\n')))
            ++line;
    }
    return line;
}

// "123.45" written "1.2345d+02", "0.005000" written "5d-03": the same decimal value with
// its point after the first significant digit.
std::string fortranExponent(const std::string& number, char letter)
{
    const size_t point = number.find('.');
    const std::string digits = number.substr(0, point) + number.substr(point + 1);
    const size_t first = digits.find_first_not_of('0');
    const size_t last = digits.find_last_not_of('0');
    const int32_t exponent = int32_t(point) - int32_t(first) - 1;
    std::string mantissa = digits.substr(first, 1);
    if (last > first)
        mantissa += "." + digits.substr(first + 1, last - first);
    char text[16];
    std::snprintf(text, sizeof(text), "%c%c%02d", letter, exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    return mantissa + text;
}

std::string hexadecimal(const std::string& number)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%a", std::strtod(number.c_str(), nullptr));
    return buffer;
}

// The numbers a case writes: decimal ones, whole ones (ids, types, parents, counts) or both.
enum Fields { Decimals, Wholes, Both };

struct Case {
    const char* name;
    Fields fields;
    // The field written another way.
    std::string (*write)(const std::string& number);
    // A form that no reader can take for the plain number without a remark.
    bool mustBeSaid;
    // A form only an XML value can hold (elsewhere a blank parts two fields).
    bool xmlOnly = false;
    // What the message that says the form names, when it must name it.
    const char* named = nullptr;
};

// A character typed into a number after its first digit.
std::string afterFirstDigit(const std::string& number, const char* typed)
{
    return number.substr(0, 1) + typed + number.substr(1);
}

const Case cases[] = {
    {"a Fortran exponent", Decimals, [](const std::string& n) { return fortranExponent(n, 'd'); }, false},
    {"a Fortran exponent in capitals", Decimals, [](const std::string& n) { return fortranExponent(n, 'D'); }, false},
    {"a decimal comma", Decimals,
     [](const std::string& n) {
         std::string comma = n;
         comma[comma.find('.')] = ',';
         return comma;
     },
     true},
    {"a hexadecimal float", Decimals, hexadecimal, false},
    {"a digit separator", Decimals,
     [](const std::string& n) { return n.substr(0, n.find('.') + 2) + "_" + n.substr(n.find('.') + 2); }, true},
    {"a whole number with a point", Wholes, [](const std::string& n) { return n + ".0"; }, false},
    {"a whole number with an exponent", Wholes, [](const std::string& n) { return n + "e0"; }, false},
    {"a whole number that is no number", Wholes, [](const std::string&) { return std::string("nan"); }, false},
    {"a letter O in a number", Both, [](const std::string& n) { return afterFirstDigit(n, "O"); }, true},
    {"a Unicode minus", Decimals, [](const std::string& n) { return "\xE2\x88\x92" + n; }, true, false, "U+2212"},
    {"a Unicode minus in a whole number", Wholes, [](const std::string& n) { return "\xE2\x88\x92" + n; }, true},
    {"a no-break space inside a number", Both, [](const std::string& n) { return afterFirstDigit(n, "\xC2\xA0"); },
     true},
    {"a blank inside an XML value's number", Decimals, [](const std::string& n) { return afterFirstDigit(n, " "); }, true,
     true},
};

bool mentionsLine(const std::string& message, int32_t line)
{
    const std::string number = std::to_string(line);
    for (const char* word : {"line ", "Line "}) {
        for (size_t at = message.find(word); at != std::string::npos; at = message.find(word, at + 1)) {
            const size_t digits = at + 5;
            if (message.compare(digits, number.size(), number) == 0 &&
                (digits + number.size() >= message.size() || !isDigit(message[digits + number.size()])))
                return true;
        }
    }
    return false;
}

// A message of the changed reading that the plain one lacks and that names the cause:
// the line, the text written, or (for a non-number) the values that are no numbers.
bool saysWhatChanged(const Reading& plain, const Reading& changed, const std::string& written,
                     int32_t line)
{
    for (const std::string& message : changed.messages) {
        if (std::find(plain.messages.begin(), plain.messages.end(), message) != plain.messages.end())
            continue;
        if (mentionsLine(message, line) || message.find(written) != std::string::npos ||
            (written == "nan" && message.find("not finite") != std::string::npos))
            return true;
    }
    return false;
}

// Formats whose numbers stand in fixed columns.
bool readByColumns(int32_t format)
{
    return format == FormatDouglas1D || format == FormatDouglas3D || format == FormatOxford ||
           format == FormatNINDS1D || format == FormatGulyasSeg1D || format == FormatEutectics;
}

// The file with the field written another way. Blanks before the field keep the rest of
// the line in its columns (one blank at least stays); empty when a longer text cannot.
std::string withField(const std::string& bytes, const Field& field, const std::string& written)
{
    size_t blanks = 0;
    while (blanks < field.at && bytes[field.at - 1 - blanks] == ' ')
        ++blanks;
    size_t start = field.at;
    std::string text = written;
    if (blanks > 0 && written.size() < field.length) {
        text = std::string(field.length - written.size(), ' ') + written;
    } else if (written.size() > field.length) {
        const size_t room = blanks > 0 ? blanks - 1 : 0;
        const size_t taken = std::min(room, written.size() - field.length);
        start -= taken;
        if (written.size() - field.length > taken)
            return std::string();
    }
    return bytes.substr(0, start) + text + bytes.substr(field.at + field.length);
}

// Whether the reader reads the field at all: another first digit there changes the
// reading (a number in a comment or a colour does not).
bool fieldIsRead(const std::string& bytes, const Field& field, const Reading& plain)
{
    std::string other = bytes.substr(field.at, field.length);
    other[0] = other[0] == '9' ? '8' : char(other[0] + 1);
    const Reading probe = readAsTheViewerDoes(withField(bytes, field, other));
    return probe.model != plain.model || probe.messages != plain.messages || probe.imported != plain.imported;
}

// PSICS point ids and parents are names, not numbers: "4.0" names another point than
// "4", and the reader refuses the parent it cannot find.
bool idsAreNames(int32_t format)
{
    return format == FormatPSICS;
}

void expectEveryFormReadsAlikeOrIsSaid(const std::string& label, const std::string& bytes)
{
    const Reading plain = readAsTheViewerDoes(bytes);
    if (plain.format < 0 || !plain.imported)
        return;
    std::vector<Field> fields = middleWholeNumbers(bytes);
    const size_t wholeFields = fields.size();
    fields.push_back(middleDecimal(bytes));
    for (size_t index = 0; index < fields.size(); ++index) {
        const Field field = fields[index];
        if (field.at == std::string::npos)
            continue;
        const bool read = fieldIsRead(bytes, field, plain);
        for (const Case& c : cases) {
            const bool whole = index < wholeFields;
            if (c.fields != Both && (c.fields == Wholes) != whole)
                continue;
            if (c.xmlOnly && !isXmlFormat(plain.format))
                continue;
            const std::string number = bytes.substr(field.at, field.length);
            const std::string written = c.write(number);
            std::string text = withField(bytes, field, written);
            if (text.empty() || (readByColumns(plain.format) && written.size() > field.length + 1)) {
                if (readByColumns(plain.format))
                    continue;  // a wider number has no room in its column
                text = bytes.substr(0, field.at) + written + bytes.substr(field.at + field.length);
            }
            const int32_t line = lineNumberOf(bytes, field.at);
            const Reading changed = readAsTheViewerDoes(text);
            const std::string name = label + " line " + std::to_string(line) + ": \"" + number + "\" written as " +
                                     c.name + " \"" + written + "\"";
            const bool same = changed.format == plain.format && changed.imported == plain.imported &&
                              changed.model == plain.model && changed.messages == plain.messages;
            if (same && (!c.mustBeSaid || !read))
                continue;
            if (whole && idsAreNames(plain.format) && !changed.imported)
                continue;
            EXPECT_TRUE(saysWhatChanged(plain, changed, written, line))
                << name << (same ? ": read as the plain file without a word" : ": read otherwise without a word")
                << "\n" << testing::PrintToString(changed.messages);
            if (c.named != nullptr && !same) {
                const auto names = [&c](const std::string& message) { return message.find(c.named) != std::string::npos; };
                EXPECT_TRUE(std::any_of(changed.messages.begin(), changed.messages.end(), names))
                    << name << ": not named " << c.named << "\n" << testing::PrintToString(changed.messages);
            }
        }
    }
}

// Every text fixture, then every real file of the shared corpus when it is there.
std::vector<std::string> fixtureAndCorpusPaths()
{
    std::vector<std::string> paths;
    for (const std::string& folder : textFixtureFolders()) {
        for (const std::string& name : listFolder(std::string(QUILLMERE_TEST_DATA_DIR) + "/" + folder))
            paths.push_back(std::string(QUILLMERE_TEST_DATA_DIR) + "/" + folder + "/" + name);
    }
    const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus";
    const std::vector<std::string> corpusFolders = listFolder(corpus);
    if (corpusFolders.empty())
        std::printf("The shared corpus is absent: only the fixtures are read.\n");
    for (const std::string& folder : corpusFolders) {
        for (const std::string& name : listFolder(corpus + "/" + folder))
            paths.push_back(corpus + "/" + folder + "/" + name);
    }
    return paths;
}

} // namespace

TEST(NumberForms, EveryTextReaderReadsEveryNumberFormAlikeOrSaysSo)
{
    for (const std::string& path : fixtureAndCorpusPaths()) {
        const std::string bytes = readFile(path);
        if (!bytes.empty() && isTextFixture(bytes))
            expectEveryFormReadsAlikeOrIsSaid(path.substr(path.rfind('/', path.rfind('/') - 1) + 1), bytes);
    }
}


namespace {

bool isNumberToken(const std::string& token)
{
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    return !token.empty() && end == token.c_str() + token.size();
}

// The x field of the first compartment line given in relative cartesian coordinates
// from a parent: name, parent, then four numbers. Comments and commands are passed over.
Field relativeCartesianX(const std::string& bytes)
{
    bool relative = false;
    bool polar = false;
    bool inComment = false;
    size_t line = 0;
    while (line < bytes.size()) {
        const size_t end = std::min(bytes.find('\n', line), bytes.size());
        const std::string text = bytes.substr(line, end - line);
        std::vector<std::string> tokens;
        std::vector<size_t> starts;
        for (size_t at = 0; at < text.size(); ++at) {
            if (!std::isspace(static_cast<unsigned char>(text[at])) &&
                (at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1])))) {
                size_t tokenEnd = at;
                while (tokenEnd < text.size() && !std::isspace(static_cast<unsigned char>(text[tokenEnd])))
                    ++tokenEnd;
                tokens.push_back(text.substr(at, tokenEnd - at));
                starts.push_back(line + at);
            }
        }
        if (inComment) {
            inComment = text.find("*/") == std::string::npos;
        } else if (!tokens.empty() && tokens[0].compare(0, 2, "/*") == 0) {
            inComment = text.find("*/") == std::string::npos;
        } else if (!tokens.empty() && tokens[0][0] == '*') {
            relative = tokens[0] == "*relative" ? true : tokens[0] == "*absolute" ? false : relative;
            polar = tokens[0] == "*polar" ? true : tokens[0] == "*cartesian" ? false : polar;
        } else if (relative && !polar && tokens.size() >= 6 && tokens[0][0] != '/' && tokens[1] != "none" &&
                   isNumberToken(tokens[2]) &&
                   isNumberToken(tokens[3]) && isNumberToken(tokens[4]) && isNumberToken(tokens[5])) {
            return {starts[2], tokens[2].size()};
        }
        line = end + 1;
    }
    return {};
}

} // namespace

// GENESIS relative coordinates: an offset that is no number moves its point nowhere,
// and the chain after it stays where an offset of 0 puts it; one value is said.
TEST(NumberForms, NonNumberInRelativeCoordinatesStaysInItsPoint)
{
    std::vector<std::string> paths = {std::string(QUILLMERE_TEST_DATA_DIR) + "/genesis/relative_soma_below_dendrite.p"};
    const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus/genesis";
    for (const std::string& name : listFolder(corpus))
        paths.push_back(corpus + "/" + name);
    for (const std::string& path : paths) {
        const std::string bytes = readFile(path);
        const Field x = relativeCartesianX(bytes);
        if (x.at == std::string::npos)
            continue;
        const auto written = [&](const char* value) {
            return bytes.substr(0, x.at) + value + bytes.substr(x.at + x.length);
        };
        const Reading zero = readAsTheViewerDoes(written("0"));
        const Reading nan = readAsTheViewerDoes(written("nan"));
        EXPECT_EQ(nan.model, zero.model) << path;
        if (nan.messages == zero.messages)
            continue;  // a compartment of a prototype the cell does not use
        std::vector<std::string> said;
        for (const std::string& message : nan.messages) {
            if (std::find(zero.messages.begin(), zero.messages.end(), message) == zero.messages.end())
                said.push_back(message);
        }
        ASSERT_EQ(said.size(), 1u) << path << "\n" << testing::PrintToString(nan.messages);
        EXPECT_NE(said.front().find("not finite"), std::string::npos) << path << ": " << said.front();
        EXPECT_EQ(said.front().substr(said.front().size() - 3), " 1.") << path << ": " << said.front();
    }
}

// Douglas 1-D: a tree of one line whose diameter is no number has no diameter of its own
// to take; it takes the first of the other trees, as if written there, and the warning
// does not say that the file holds no diameter.
TEST(NumberForms, NonNumberDiameterOfAOneLineTreeTakesAnotherTrees)
{
    const std::string bytes = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/douglas/cable_three_trees_cm.txt");
    const std::string line = "4              1                0.020000 0.000400 ne";
    const size_t at = bytes.find(line);
    ASSERT_NE(at, std::string::npos);
    const size_t diameter = at + line.find("0.000400");
    const auto written = [&](const char* value) { return bytes.substr(0, diameter) + value + bytes.substr(diameter + 8); };
    const Reading nan = readAsTheViewerDoes(written("     nan"));
    const Reading first = readAsTheViewerDoes(written("0.000300"));
    ASSERT_TRUE(nan.imported);
    EXPECT_EQ(nan.model, first.model);
    ASSERT_EQ(nan.messages.size(), first.messages.size() + 1) << testing::PrintToString(nan.messages);
    const std::string& warning = nan.messages.back();
    EXPECT_NE(warning.find("not finite"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("became 0"), std::string::npos) << warning;
}

// A file written wholly with decimal commas (as a spreadsheet set to such a locale writes
// it) reads as the plain file with a warning, or is refused with a reason.
TEST(NumberForms, FileWrittenWithDecimalCommasIsReadOrRefusedWithAReason)
{
    for (const std::string& path : fixtureAndCorpusPaths()) {
        const std::string bytes = readFile(path);
        if (bytes.empty() || !isTextFixture(bytes))
            continue;
        const Reading plain = readAsTheViewerDoes(bytes);
        if (plain.format < 0 || !plain.imported)
            continue;
        std::string commas = bytes;
        for (size_t at = 1; at + 1 < commas.size(); ++at) {
            if (commas[at] == '.' && isDigit(commas[at - 1]) && isDigit(commas[at + 1]))
                commas[at] = ',';
        }
        if (commas == bytes)
            continue;
        const Reading changed = readAsTheViewerDoes(commas);
        if (changed.format < 0) {
            ASSERT_EQ(changed.messages.size(), 1u) << path;
            EXPECT_FALSE(changed.messages.front().empty()) << path << ": refused with no reason";
            continue;
        }
        // Read alike with the decimal commas said (or none of them read: NeuronJ's numbers
        // with a point are parameters it does not use), or otherwise with the line named.
        const auto saying = [&changed](const char* text) {
            return std::any_of(changed.messages.begin(), changed.messages.end(),
                               [text](const std::string& m) { return m.find(text) != std::string::npos; });
        };
        if (changed.imported && changed.model == plain.model)
            EXPECT_TRUE(saying("decimal comma") || changed.messages == plain.messages)
                << path << "\n" << testing::PrintToString(changed.messages);
        else
            EXPECT_TRUE(saying("line ")) << path << ": read otherwise\n" << testing::PrintToString(changed.messages);
    }
}

// A whole number typed wrong in a later point line of the readers whose columns of whole
// numbers hold ids, types and parents: one message names the field as written, its line
// and, for a Unicode minus, that sign.
TEST(NumberForms, WholeNumberTypedWrongIsNamedWithItsLine)
{
    struct Case {
        const char* fixture;
        const char* lineText;
        const char* number;  // a whole number of that line
        int32_t line;
    };
    const Case cases[] = {
        {"swc/zero_numbered.swc", "3 3 30.0 0.0 0.0 1.0 2", "2", 5},
        {"ninds/soma_two_trees_3d.txt", nullptr, nullptr, 3},
        {"amaral/branch_point.txt", "4 3 20.00", "3", 6},
        {"gulyas/two_trees.txt", "    4.0,     5.0,     1.0,  2.00,  7,   1", "7", 7},
    };
    const struct {
        const char* before;
        const char* after;
        const char* named;
    } forms[] = {{"", "O", ""}, {"", "\xC2\xA0", ""}, {"\xE2\x88\x92", "", "U+2212"}};
    for (const Case& c : cases) {
        const std::string bytes = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/" + c.fixture);
        // The line's first field, or the number given in the line given.
        size_t at = 0;
        std::string number;
        if (c.lineText == nullptr) {
            for (int32_t line = 1; line < c.line; ++line)
                at = bytes.find('\n', at) + 1;
            number = bytes.substr(at, bytes.find_first_of(" \t", at) - at);
        } else {
            const size_t lineAt = bytes.find(c.lineText);
            ASSERT_NE(lineAt, std::string::npos) << c.fixture;
            const std::string text = c.lineText;
            at = lineAt + text.rfind(std::string(" ") + c.number) + 1;
            number = c.number;
        }
        ASSERT_EQ(lineNumberOf(bytes, at), c.line) << c.fixture;
        for (const auto& form : forms) {
            const std::string written = form.before + number + form.after;
            const Reading reading = readAsTheViewerDoes(bytes.substr(0, at) + written + bytes.substr(at + number.size()));
            const auto names = [&](const std::string& message) {
                return message.find("\"" + written + "\"") != std::string::npos && mentionsLine(message, c.line) &&
                       message.find(form.named) != std::string::npos;
            };
            EXPECT_TRUE(std::any_of(reading.messages.begin(), reading.messages.end(), names))
                << c.fixture << ": \"" << written << "\"\n" << testing::PrintToString(reading.messages);
        }
    }
}
