// Lines typed another way, in every text format: an empty line or a line of blanks inside
// a data block, lines that end CR CR LF (a CR LF file written again in text mode), a CR
// inside a data line, a vertical tab between fields, a line holding a form feed, a last
// line of blanks, UTF-16 text, and free comment lines before a Eutectics header. Each
// fixture of each format and each real file we hold, so changed, reads as the plain file,
// or says what was changed, or is refused with a reason that names the cause: never a
// different neuron without a word.

#include "TextReadings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmere;
using namespace quillmere::test;

namespace {

struct Line {
    size_t begin;  // first byte
    size_t end;    // the line end, or the text's end
    size_t next;   // the next line's first byte
};

std::vector<Line> linesOf(const std::string& text)
{
    std::vector<Line> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = begin;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        size_t next = end;
        if (next < text.size())
            next += text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n' ? 2 : 1;
        lines.push_back({begin, end, next});
        begin = next;
    }
    return lines;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A line of numbers: it starts (after blanks and an opening parenthesis or bracket) with
// a number.
bool isDataLine(const std::string& text, const Line& line)
{
    size_t p = line.begin;
    while (p < line.end && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    if (p < line.end && (text[p] == '(' || text[p] == '['))
        ++p;
    while (p < line.end && text[p] == ' ')
        ++p;
    if (p < line.end && (text[p] == '-' || text[p] == '+'))
        ++p;
    if (p < line.end && text[p] == '.')
        ++p;
    return p < line.end && isDigit(text[p]);
}

// Where a field ends and the next begins on the line: the last blank of the first run of
// blanks between two fields, or npos.
size_t blankBetweenFields(const std::string& text, const Line& line)
{
    size_t p = line.begin;
    while (p < line.end && text[p] == ' ')
        ++p;
    while (p < line.end && text[p] != ' ' && text[p] != '\t')
        ++p;
    if (p >= line.end || text[p] != ' ')
        return std::string::npos;
    while (p + 1 < line.end && text[p + 1] == ' ')
        ++p;
    return p + 1 < line.end ? p : std::string::npos;
}

// Which of the file's data lines a variant changes.
enum class Place { First, Middle, Last };

// The first, middle or last of the file's data lines that are followed by another data
// line (so inside a block); with fields, of those that hold two or more. Null when none.
const Line* dataLine(const std::string& text, const std::vector<Line>& lines, bool withFields, Place place)
{
    std::vector<const Line*> candidates;
    for (size_t index = 0; index + 1 < lines.size(); ++index) {
        if (isDataLine(text, lines[index]) && isDataLine(text, lines[index + 1]) &&
            (!withFields || blankBetweenFields(text, lines[index]) != std::string::npos))
            candidates.push_back(&lines[index]);
    }
    if (candidates.empty())
        return nullptr;
    return place == Place::First ? candidates.front() : place == Place::Last ? candidates.back()
                                                                            : candidates[candidates.size() / 2];
}

// The line inserted after a data line, ended as that line is; the empty text when the
// file has no data block.
std::string withLineInData(const std::string& text, const std::string& inserted, Place place)
{
    const std::vector<Line> lines = linesOf(text);
    const Line* line = dataLine(text, lines, false, place);
    if (line == nullptr)
        return std::string();
    return text.substr(0, line->next) + inserted + text.substr(line->end, line->next - line->end) +
           text.substr(line->next);
}

// One blank between two fields of a data line replaced by the byte.
std::string withByteBetweenFields(const std::string& text, char byte, Place place)
{
    const std::vector<Line> lines = linesOf(text);
    const Line* line = dataLine(text, lines, true, place);
    if (line == nullptr)
        return std::string();
    std::string changed = text;
    changed[blankBetweenFields(text, *line)] = byte;
    return changed;
}

// One blank between two fields of every data line that has fields replaced by the byte.
std::string withByteInEveryDataLine(const std::string& text, char byte)
{
    std::string changed = text;
    for (const Line& line : linesOf(text)) {
        const size_t at = isDataLine(text, line) ? blankBetweenFields(text, line) : std::string::npos;
        if (at != std::string::npos)
            changed[at] = byte;
    }
    return changed == text ? std::string() : changed;
}

std::string utf16(const std::string& text, bool bigEndian, bool byteOrderMark)
{
    std::string changed;
    auto append = [&changed, bigEndian](unsigned char c) {
        changed += bigEndian ? '\0' : char(c);
        changed += bigEndian ? char(c) : '\0';
    };
    if (byteOrderMark) {
        changed += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    }
    for (char c : text)
        append(static_cast<unsigned char>(c));
    return changed;
}

// How a variant may read.
enum class Rule {
    Plain,        // as the plain file
    PlainOrSaid,  // as the plain file, or with a message the plain file did not give
    UTF16Reason,  // refused, the reason naming UTF-16
};

struct Variant {
    const char* name;
    std::string (*change)(const std::string&);
    Rule rule;
};

const Variant variants[] = {
    {"an empty line inside a data block", [](const std::string& text) { return withLineInData(text, "", Place::Middle); },
     Rule::Plain},
    {"an empty line after the first data line",
     [](const std::string& text) { return withLineInData(text, "", Place::First); }, Rule::Plain},
    {"an empty line before the last data line",
     [](const std::string& text) { return withLineInData(text, "", Place::Last); }, Rule::Plain},
    {"a line of blanks inside a data block",
     [](const std::string& text) { return withLineInData(text, "   ", Place::Middle); }, Rule::Plain},
    {"a line of blanks after the first data line",
     [](const std::string& text) { return withLineInData(text, " \t ", Place::First); }, Rule::Plain},
    {"a form-feed line inside a data block",
     [](const std::string& text) { return withLineInData(text, "\f", Place::Middle); }, Rule::Plain},
    {"a vertical-tab line before the last data line",
     [](const std::string& text) { return withLineInData(text, "\v", Place::Last); }, Rule::Plain},
    {"CR CR LF line ends", [](const std::string& text) { return withLineEndText(text, "\r\r\n"); }, Rule::Plain},
    {"a CR inside a data line",
     [](const std::string& text) { return withByteBetweenFields(text, '\r', Place::Middle); }, Rule::PlainOrSaid},
    {"a CR inside the first data line",
     [](const std::string& text) { return withByteBetweenFields(text, '\r', Place::First); }, Rule::PlainOrSaid},
    {"a CR inside the last data line",
     [](const std::string& text) { return withByteBetweenFields(text, '\r', Place::Last); }, Rule::PlainOrSaid},
    {"a CR inside every data line", [](const std::string& text) { return withByteInEveryDataLine(text, '\r'); },
     Rule::PlainOrSaid},
    {"a vertical tab between fields",
     [](const std::string& text) { return withByteBetweenFields(text, '\v', Place::Middle); }, Rule::Plain},
    {"a form feed between fields of the first data line",
     [](const std::string& text) { return withByteBetweenFields(text, '\f', Place::First); }, Rule::Plain},
    {"a last line of blanks",
     [](const std::string& text) { return text + (!text.empty() && text.back() == '\n' ? "   " : "\n   "); },
     Rule::Plain},
    {"UTF-16 LE with a byte-order mark", [](const std::string& text) { return utf16(text, false, true); },
     Rule::UTF16Reason},
    {"UTF-16 BE with a byte-order mark", [](const std::string& text) { return utf16(text, true, true); },
     Rule::UTF16Reason},
    {"UTF-16 LE", [](const std::string& text) { return utf16(text, false, false); }, Rule::UTF16Reason},
    {"UTF-16 BE", [](const std::string& text) { return utf16(text, true, false); }, Rule::UTF16Reason},
};

bool isNew(const std::string& message, const Reading& plain)
{
    return std::find(plain.messages.begin(), plain.messages.end(), message) == plain.messages.end();
}

std::string described(const Reading& reading)
{
    std::string text = "format " + std::to_string(reading.format) + (reading.imported ? ", read" : ", not read");
    for (const std::string& message : reading.messages)
        text += "\n  message: " + message;
    return text + "\n  model: " + reading.model;
}

void expectReadsAsRuled(const std::string& name, const Reading& plain, const Reading& changed, Rule rule)
{
    const bool same = changed.format == plain.format && changed.imported == plain.imported &&
                      changed.model == plain.model && changed.messages == plain.messages;
    bool ruled = same;
    if (rule == Rule::PlainOrSaid && !same) {
        // A file refused before is refused still: nothing is read either way.
        ruled = (plain.format < 0 && changed.format < 0) || std::any_of(changed.messages.begin(), changed.messages.end(), [&plain](const std::string& message) {
            return !message.empty() && isNew(message, plain);
        });
    } else if (rule == Rule::UTF16Reason) {
        ruled = changed.format < 0 && changed.messages.size() == 1 &&
                changed.messages.front().find("UTF-16") != std::string::npos;
    }
    EXPECT_TRUE(ruled) << "Case: " << name << "\nplain: " << described(plain) << "\nchanged: " << described(changed);
}

void expectEveryFormReadsAsRuled(const std::string& label, const std::string& bytes)
{
    const Reading plain = readAsTheViewerDoes(bytes);
    for (const Variant& variant : variants) {
        const std::string changedBytes = variant.change(bytes);
        if (changedBytes.empty())
            continue;
        const std::string name = label + " with " + variant.name;
        if (isXmlFormat(plain.format) && variant.rule != Rule::UTF16Reason && changedBytes.size() == bytes.size())
            continue;  // a control byte inside XML markup is XML's own matter
        expectReadsAsRuled(name, plain, readAsTheViewerDoes(changedBytes), variant.rule);
    }
    if (plain.format == FormatEutectics) {
        const std::string comments = "A cell traced by hand, written out for the cable program\n"
                                     "-- comment lines, none starting with a digit --\n";
        expectReadsAsRuled(label + " with comment lines before its header", plain, readAsTheViewerDoes(comments + bytes),
                           Rule::Plain);
    }
}

} // namespace

TEST(LineForms, EveryTextFixtureReadsEveryLineFormAsRuled)
{
    forEachTextFixture(expectEveryFormReadsAsRuled);
}

TEST(LineForms, EveryCorpusFileReadsEveryLineFormAsRuled)
{
    if (forEachCorpusTextFile(expectEveryFormReadsAsRuled) == 0)
        GTEST_SKIP() << "no corpus at " << corpusFolder();
}

// A data line cut short, or holding a word where a number belongs, never reads as zeros
// without a word: the import fails or warns naming the line (counted from 1). A CR
// between numbers is white space where a format's numbers run on across lines.
TEST(LineForms, ADataLineCutShortIsNamed)
{
    enum Expect { Plain, Warns, Fails };
    struct Case {
        const char* name;
        const char* fixture;
        const char* line;  // where the first of the fixture's lines that start so starts
        std::string replacement;
        Expect expect;
    };
    const Case cases[] = {
        {"hoc point cut after y", "hoc/ntscable_two_dendrites.hoc", "    0.00    20.00     0.00     2.00",
         "    0.00    20.00     0.00", Fails},
        {"hoc point with a word", "hoc/ntscable_two_dendrites.hoc", "    0.00    20.00     0.00     2.00",
         "    0.00    20.00     0.00     two", Fails},
        {"hoc point with a CR between y and z", "hoc/ntscable_two_dendrites.hoc",
         "    0.00    20.00     0.00     2.00", "    0.00    20.00\r     0.00     2.00", Plain},
        {"hoc point with a vertical tab and a form feed", "hoc/ntscable_two_dendrites.hoc",
         "    0.00    20.00     0.00     2.00", "    0.00\v   20.00\f     0.00     2.00", Plain},
        {"hoc connection with a CR", "hoc/ntscable_two_dendrites.hoc", "        0    1", "        0\r    1", Plain},
        {"hoc connection cut", "hoc/ntscable_two_dendrites.hoc", "        0    1", "        0", Fails},
        {"AmiraMesh coordinates cut after y", "amiramesh/line_set_comments.am", "3 1 0", "3 1", Fails},
        {"AmiraMesh coordinates with a word", "amiramesh/line_set_comments.am", "3 1 0", "3 1 zero", Warns},
        {"AmiraMesh coordinates with a CR", "amiramesh/line_set_comments.am", "3 1 0", "3 1\r0", Plain},
        {"AmiraMesh line cut before its -1", "amiramesh/line_set_comments.am", "2 4 -1", "2 4\r-1", Warns},
        {"MaxSim node cut", "maxsim/forked_axon.txt", "5 2   4 -1 -1", "5 2   4 -1 -1     4.00", Warns},
        {"Glasgow point cut", "glasgow/soma_markers_and_fork.txt", "     2.00     0.00     0.00     5.00",
         "     2.00     0.00", Warns},
        {"Korogod point cut", "korogod/soma_axon_and_fork.txt", "  0.0000   8.0000   0.0000      2.0",
         "  0.0000   8.0000", Warns},
        {"NeuronJ coordinate with a word", "neuronj/attached_tracing.ndf", "10\r\n40\r\n15\r\n40", "ten", Warns},
        {"Douglas 1-D segment cut", "douglas/cable_three_trees_cm.txt", "1              1",
         "1              1\r                0.010000 0.000300 bp", Warns},
        {"hoc pt3dadd() call cut by a CR", "hoc/script_two_dendrites_one_axon.hoc",
         "   pt3dadd(-5.000000,30.000000,0.000000,1.000000)", "   pt3dadd(-5.000000\r,30.000000,0.000000,1.000000)",
         Fails},
        {"hoc pt3dadd() call cut by a line feed", "hoc/script_two_dendrites_one_axon.hoc",
         "   pt3dadd(-5.000000,30.000000,0.000000,1.000000)", "   pt3dadd(-5.000000,30.000000,\n0.000000,1.000000)",
         Fails},
        {"hoc pt3dadd() call short of its values", "hoc/script_two_dendrites_one_axon.hoc",
         "   pt3dadd(-5.000000,30.000000,0.000000,1.000000)", "   pt3dadd(-5,30)", Warns},
        {"classic ASC point with a CR inside its parentheses", "neurolucida_asc_classic/soma_fork_away_from_fork.asc",
         "[1,2]  (3.00, 15.00, 0.00)  1.00", "[1,2]  (3.00,\r 15.00, 0.00)  1.00", Plain},
        {"classic ASC point with a CR before its diameter", "neurolucida_asc_classic/soma_fork_away_from_fork.asc",
         "[1,2]  (3.00, 15.00, 0.00)  1.00", "[1,2]  (3.00, 15.00, 0.00)\r  1.00", Plain},
    };
    for (const Case& c : cases) {
        const std::string plainText = readFile(std::string(QUILLMERE_TEST_DATA_DIR) + "/" + c.fixture);
        const size_t at = plainText.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.name;
        const size_t lineEnd = plainText.find_first_of("\r\n", at);
        const std::string lineNumber =
            "line " + std::to_string(std::count(plainText.begin(), plainText.begin() + long(at), '\n') + 1);
        const std::string text = plainText.substr(0, at) + c.replacement + plainText.substr(lineEnd);
        const Reading plain = readAsTheViewerDoes(plainText);
        const Reading changed = readAsTheViewerDoes(text);
        EXPECT_EQ(changed.format, plain.format) << c.name;
        EXPECT_EQ(changed.imported, c.expect != Fails) << c.name;
        if (c.expect == Plain) {
            EXPECT_EQ(changed.model, plain.model) << c.name;
            EXPECT_EQ(changed.messages, plain.messages) << c.name;
            continue;
        }
        // One message the plain file did not give, naming the line.
        std::vector<std::string> added;
        for (const std::string& message : changed.messages) {
            if (isNew(message, plain))
                added.push_back(message);
        }
        ASSERT_EQ(added.size(), size_t(1)) << c.name;
        const std::string& said = added.front();
        EXPECT_EQ(said.rfind(c.expect == Fails ? "Import failure: " : "Import warning: ", 0), size_t(0)) << c.name;
        const size_t named = said.find(lineNumber);
        EXPECT_TRUE(named != std::string::npos &&
                    (named + lineNumber.size() == said.size() || !isDigit(said[named + lineNumber.size()])))
            << c.name << ": " << said;
    }
}
