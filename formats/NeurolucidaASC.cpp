#include "formats/NeurolucidaASC.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/OneLine.h"
#include "core/text/StringList.h"
#include "formats/NeurolucidaVocabulary.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quillmere {

namespace {

// ---------------------------------------------------------------------------
// Content test

// Heads of top-level blocks that the reader knows (besides marker-symbol names).
static const char* const knownBlockHeads[] = {
    "Color",  "CellBody", "Dendrite", "Axon",       "Apical",        "Sections", "Description",
    "ImageCoords", "Thumbnail", "Closed", "Resolution", "Style", "GUID", "MBFObjectType",
    "Font",   "Name",     "Varicosity", "TreeOrder",
};

static const char* const toolHeaderTexts[] = {
    "V3 text file written for MicroBrightField products",
    "written by nmpml translation system",
    "written by XModeL translation system",
};

// Only so many lines are looked at, whatever they hold.
constexpr int32_t contentTestLines = 200;

bool isAscDelimiterOrSpace(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '"' || c == '|' || c == ';' || c == ' ' ||
           c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == '\f' || c == 26;
}

// Whether a text starts with what may follow the "(" of an ASC block: a quoted
// name, another "(", or a head word the reader knows.
bool startsKnownHead(StringView text)
{
    const char* p = text.begin();
    const char* end = text.end();
    if (p == end)
        return false;
    if (*p == '"' || *p == '(')
        return true;
    const char* wordStart = p;
    while (p != end && !isAscDelimiterOrSpace(*p))
        ++p;
    StringView word(wordStart, int32_t(p - wordStart));
    if (word.isEmpty())
        return false;
    for (const char* head : knownBlockHeads) {
        if (word.equals(head))
            return true;
    }
    return word.startsWith("SSM") || isNeurolucidaMarkerName(word);
}

// The text after the "(" that opens a line, without leading blanks and without a
// comment that fills the rest of the line.
StringView afterOpening(StringView line)
{
    const char* p = line.begin() + 1;
    const char* end = line.end();
    while (p != end && (*p == ' ' || *p == '\t' || *p == 26 || *p == '\f' || *p == '\v'))
        ++p;
    if (p != end && *p == ';')
        p = end;
    return StringView(p, int32_t(end - p));
}

// ---------------------------------------------------------------------------
// Scanner: the whole input is in memory; the token rules are those of the
// Tokenizer set up for ASC (default whitespace, ";" comments, the delimiters
// ( ) < > " and |), without a virtual call or an allocation per byte.

enum : unsigned char { ByteWhitespace = 1, ByteComment = 2, ByteDelimiter = 4 };

struct ByteClasses {
    unsigned char m_classes[256] = {};
    ByteClasses()
    {
        for (int32_t c = 0; c < 256; ++c) {
            if (isTokenSpace(char(c)))
                m_classes[c] = ByteWhitespace;
        }
        m_classes[(unsigned char)';'] = ByteComment;
        for (char c : {')', '(', '<', '>', '"', '|'})
            m_classes[(unsigned char)c] = ByteDelimiter;
    }
};

static const ByteClasses ascByteClasses;

class AscScanner {
public:
    AscScanner(const char* begin, const char* end) : m_pCurrent(begin), m_pEnd(end) {}

    // Skips whitespace and comments; true when a significant byte follows.
    bool skipWhitespace()
    {
        while (m_pCurrent < m_pEnd) {
            unsigned char cls = ascByteClasses.m_classes[(unsigned char)*m_pCurrent];
            if (cls == ByteWhitespace) {
                ++m_pCurrent;
            } else if (cls == ByteComment) {
                m_pCurrent = findLineEnd(m_pCurrent, m_pEnd);
            } else {
                return true;
            }
        }
        return false;
    }

    // The next token after whitespace and comments; empty at end of input. The view
    // points into the input and stays valid for the whole import.
    StringView token()
    {
        skipWhitespace();
        m_pTokenStart = m_pCurrent;
        if (m_pCurrent >= m_pEnd)
            return StringView(m_pCurrent, 0);
        const char* start = m_pCurrent++;
        if (ascByteClasses.m_classes[(unsigned char)*start] == ByteDelimiter)
            return StringView(start, 1);
        while (m_pCurrent < m_pEnd && ascByteClasses.m_classes[(unsigned char)*m_pCurrent] == 0)
            ++m_pCurrent;
        return StringView(start, int32_t(m_pCurrent - start));
    }

    // Steps back over the token read last, so that it is read again.
    void putBack() { m_pCurrent = m_pTokenStart; }

    // The next token as a number: its leading numeric part, 0 when it has none.
    float nextFloat()
    {
        // A token that is a short decimal and nothing else reads in one pass; the
        // value is the one the general conversion gives (a double made a float).
        skipWhitespace();
        const char* start = m_pCurrent;
        const char* p = start;
        const bool negative = p < m_pEnd && *p == '-';
        if (p < m_pEnd && (*p == '-' || *p == '+'))
            ++p;
        double magnitude = 0.0;
        const char* next = parseShortDecimal(p, m_pEnd, magnitude);
        if (next != nullptr && (next == m_pEnd || ascByteClasses.m_classes[(unsigned char)*next] != 0)) {
            m_pTokenStart = start;
            m_pCurrent = next;
            return float(negative ? -magnitude : magnitude);
        }
        return token().toFloat(0.0f);
    }

    // A text between double quotes starting right here (no blank is skipped); empty,
    // with the byte left unread, when no quote follows. An unterminated quote runs to
    // the end of the input.
    StringView readQuoted()
    {
        if (m_pCurrent >= m_pEnd || *m_pCurrent != '"')
            return StringView(m_pCurrent, 0);
        const char* start = ++m_pCurrent;
        while (m_pCurrent < m_pEnd && *m_pCurrent != '"')
            ++m_pCurrent;
        StringView text(start, int32_t(m_pCurrent - start));
        if (m_pCurrent < m_pEnd)
            ++m_pCurrent;
        return text;
    }

private:
    const char* m_pCurrent;
    const char* m_pEnd;
    const char* m_pTokenStart = nullptr;
};

bool isToken(StringView token, char c)
{
    return token.m_nLength == 1 && token.m_pData[0] == c;
}

// A word counts as a number unless the standard text-to-double conversion gives 0
// without consuming the whole word: 0, -1.5 and 2abc are numbers, Normal and 0abc not.
bool isNumberWord(StringView word)
{
    // Nearly every word tested is a plain decimal (a sample's first value).
    const char* p = word.begin();
    if (p < word.end() && (*p == '-' || *p == '+'))
        ++p;
    double plain = 0.0;
    if (parseShortDecimal(p, word.end(), plain) == word.end())
        return true;
    double value = 0.0;
    const char* stop = parseDoubleLikeStrtod(word.begin(), word.end(), value);
    if (!stop)
        return false;
    // "0,00", a decimal comma, is a number too (the reading notes it, not this test).
    if (stop != word.end() && *stop == ',')
        stop = finishNumberField(word.begin(), stop, word.end(), value, parseDoubleLikeStrtod, false);
    return value != 0.0 || stop == word.end();
}

// Texts written between quotes or on a line of their own must not end the quote or
// the line, or a name from another file could add samples or blocks to the export.
String safeText(StringView text)
{
    String result = oneLineText(text);
    result.replaceChar('"', '\'');
    return result;
}

// ---------------------------------------------------------------------------
// Reader

// Deeper nesting than this is refused, so a crafted file cannot exhaust the stack.
constexpr int32_t maximumNestingDepth = 2000;

enum MarkerKind { GlobalMarkers = 0, SomaMarkers = 1, BranchMarkers = 2 };

class NeurolucidaASCReader {
public:
    NeurolucidaASCReader(const char* begin, const char* end, MorphologyData& target, const ImportOptions* options)
        : m_scanner(begin, end), m_builder(target), m_target(target), m_pOptions(options)
    {
    }

    bool read();

private:
    bool skipBlock();
    bool readSamplePoint(Sample& sample);
    bool readSpinePoint(uint32_t sampleIndex, Spine& spine);
    bool readMarkerBlock(MarkerKind kind, BranchHandle branch);
    bool readBranches(BranchHandle parent, int32_t depth);
    bool readContour();
    bool readTreeBlock();

    bool unexpectedEnd()
    {
        importFailure("Unexpected end of file");
        return false;
    }

    // A marker block that cannot be read stops the import. When its name starts like a
    // number but is none ("0O.5", a Unicode minus), it was meant for a sample: that is said,
    // with its line.
    static bool markerBlockUnread(const char* kind, StringView head)
    {
        const String why = whyNoNumber(head);
        importFailure(why.isEmpty() ? String(StringConcat3{"Couldn't extract ", kind, " marker data: "} + head) : why);
        return false;
    }

    AscScanner m_scanner;
    MorphologyBuilder m_builder;
    MorphologyData& m_target;
    const ImportOptions* m_pOptions;
};

// Skips the rest of an item whose "(" has been read. Quoted texts are not
// recognised: a parenthesis inside one counts.
bool NeurolucidaASCReader::skipBlock()
{
    int32_t depth = 1;
    while (depth != 0) {
        StringView token = m_scanner.token();
        if (token.isEmpty())
            return false;
        if (isToken(token, '('))
            ++depth;
        else if (isToken(token, ')'))
            --depth;
    }
    return true;
}

bool NeurolucidaASCReader::readSamplePoint(Sample& sample)
{
    sample.x = m_scanner.nextFloat();
    sample.y = m_scanner.nextFloat();
    sample.z = m_scanner.nextFloat();
    sample.diameter = m_scanner.nextFloat();
    StringView token = m_scanner.token();
    if (isToken(token, ')'))
        return true;
    if (!token.isEmpty()) {
        // One more word (a section label, say) may stand before the ")".
        token = m_scanner.token();
        if (isToken(token, ')'))
            return true;
    }
    if (token.isEmpty())
        return unexpectedEnd();
    importFailure("Malformed sample point!");
    return false;
}

bool NeurolucidaASCReader::readSpinePoint(uint32_t sampleIndex, Spine& spine)
{
    StringView token = m_scanner.token();
    // Property lists such as (Class 4 "none") or (Color MediumGray) may come before
    // the point; they start with a keyword where the point starts with a number.
    while (isToken(token, '(')) {
        StringView first = m_scanner.token();
        if (first.isEmpty())
            return unexpectedEnd();
        m_scanner.putBack();
        if (isToken(first, '(') || isToken(first, ')') || isNumberWord(first))
            break;
        if (!skipBlock())
            return unexpectedEnd();
        token = m_scanner.token();
    }
    if (token.isEmpty())
        return unexpectedEnd();
    if (isToken(token, '(')) {
        Sample sample;
        if (!readSamplePoint(sample))
            return false;
        token = m_scanner.token();
        if (isToken(token, '>')) {
            spine.x = sample.x;
            spine.y = sample.y;
            spine.z = sample.z;
            spine.diameter = sample.diameter;
            spine.shape = 0;
            spine.sampleIndex = sampleIndex;
            return true;
        }
        if (token.isEmpty())
            return unexpectedEnd();
    }
    importFailure("Malformed spine point");
    return false;
}

bool NeurolucidaASCReader::readMarkerBlock(MarkerKind kind, BranchHandle branch)
{
    StringView symbol = m_scanner.token();
    const int32_t type = neurolucidaMarkerType(symbol);
    // Markers with nowhere to go (a contour marker block before any soma, a tree
    // marker block before the first sample of its level) are read and dropped.
    const bool hasTarget = kind == GlobalMarkers || (kind == SomaMarkers && m_builder.somaCount() > 0) ||
                           (kind == BranchMarkers && branch.isValid());
    bool warnedDropped = false;
    String name;
    StringView token = m_scanner.token();
    while (isToken(token, '(')) {
        StringView head = m_scanner.token();
        if (head.isEmpty())
            return unexpectedEnd();
        if (head.equals("Color") || head.equals("Varicosity")) {
            if (!skipBlock())
                return unexpectedEnd();
        } else if (head.equals("Name")) {
            // The name stands after a blank: (Name "syn").
            m_scanner.skipWhitespace();
            name = String(m_scanner.readQuoted());
            if (!skipBlock())
                return unexpectedEnd();
        } else if (!isNumberWord(head)) {
            importWarning(String("Unexpected marker item: " + head + ". Trying to continue."));
            if (!skipBlock() || !skipBlock())
                return unexpectedEnd();
            return true;
        } else {
            m_scanner.putBack();
            Sample point;
            if (!readSamplePoint(point))
                return false;
            Marker marker;
            marker.x = point.x;
            marker.y = point.y;
            marker.z = point.z;
            marker.diameter = point.diameter;
            marker.type = type;
            if (!hasTarget) {
                if (!warnedDropped) {
                    importWarning(String("Ignoring markers that have no soma or branch to belong to: " + symbol));
                    warnedDropped = true;
                }
            } else if (kind == GlobalMarkers) {
                m_builder.addGlobalMarker(name, marker);
            } else if (kind == SomaMarkers) {
                m_builder.addSomaMarker(name, marker.x, marker.y, marker.z, marker.diameter, marker.type);
            } else {
                branch.addMarker(name, marker);
            }
        }
        token = m_scanner.token();
    }
    if (isToken(token, ')'))
        return true;
    if (token.isEmpty())
        return unexpectedEnd();
    importFailure("Malformed marker data.");
    return false;
}

bool NeurolucidaASCReader::readBranches(BranchHandle parent, int32_t depth)
{
    // The reader counts a tree's top level as its first.
    if (depth + 1 > maximumNestingDepth) {
        importFailure(String("Branches are nested more than " + intToString(maximumNestingDepth) + " levels deep"));
        return false;
    }
    BranchHandle branch;  // the branch being read
    int32_t branchesStarted = 0;
    bool sampleStartsBranch = true;
    for (;;) {
        StringView token = m_scanner.token();
        if (token.isEmpty())
            return unexpectedEnd();
        if (isToken(token, '(')) {
            StringView head = m_scanner.token();
            if (head.isEmpty())
                return unexpectedEnd();
            // Only words starting with c, s or t can be these keywords.
            const char initial = char(head[0] | 0x20);
            const bool mayBeKeyword = initial == 'c' || initial == 's' || initial == 't';
            if (mayBeKeyword && (head.equals("Color") || head.equals("Style") || head.equals("TreeOrder"))) {
                if (!skipBlock())
                    return unexpectedEnd();
            } else if (isToken(head, '(')) {
                if (branchesStarted == 0) {
                    importFailure("Attempt to increase branching order before creating branch at current level!");
                    return false;
                }
                m_scanner.putBack();
                if (!readBranches(branch, depth + 1))
                    return false;
            } else if (isToken(head, ')')) {
                importWarning("New branch was started, but didn't contain any data!!");
            } else if (!isNumberWord(head)) {
                if (!isNeurolucidaMarkerName(head))
                    importWarning(String("Assuming previously unknown marker name: " + head));
                m_scanner.putBack();
                if (!readMarkerBlock(BranchMarkers, branch)) {
                    return markerBlockUnread("tree", head);
                }
            } else {
                m_scanner.putBack();
                if (sampleStartsBranch) {
                    ++branchesStarted;
                    branch = parent.isValid() ? parent.addChild(true) : m_builder.getCurrentBranch();
                    sampleStartsBranch = false;
                }
                Sample sample;
                if (!readSamplePoint(sample))
                    return false;
                branch.addSample(sample);
            }
        } else if (isToken(token, '<')) {
            // The spine sits on the sample read last into the branch being read.
            const int32_t sampleCount = branch.isValid() ? branch.sampleCount() : 0;
            Spine spine;
            if (!readSpinePoint(sampleCount > 0 ? uint32_t(sampleCount - 1) : 0, spine))
                return false;
            if (sampleCount > 0)
                branch.addSpine(spine);
            else
                importWarning("Ignoring a spine that comes before the first sample of its branch");
        } else if (isToken(token, ')')) {
            if (branchesStarted == 0)
                importWarning("End of this level of branching...but haven't encountered data??");
            return true;
        } else if (isToken(token, '|')) {
            if (branchesStarted == 0) {
                importFailure("Found '|' before first branch at current level was created!");
                return false;
            }
            sampleStartsBranch = true;
        } else if (isNeurolucidaPointType(token)) {
            // Before the first sample of a tree's top level the ending is the root's.
            BranchHandle target = branch;
            if (!target.isValid() && !parent.isValid())
                target = m_builder.getCurrentBranch();
            if (target.isValid())
                target.setEnding(neurolucidaPointTypeIndex(token));
        } else {
            importWarning(String("Unexpected item: '" + token + "'. Assuming unknown terminal type."));
        }
    }
}

bool NeurolucidaASCReader::readContour()
{
    m_scanner.putBack();
    const String name(m_scanner.readQuoted());
    const bool isSoma = isNeurolucidaSomaName(name, m_pOptions);
    bool somaFlag = isSoma;
    bool closed = false;
    bool somaCreated = false;
    StringView token = m_scanner.token();
    while (isToken(token, '(')) {
        StringView head = m_scanner.token();
        if (head.isEmpty())
            return unexpectedEnd();
        if (head.equals("Color") || head.equals("Style") || head.equals("Resolution") || head.equals("GUID") ||
            head.equals("MBFObjectType")) {
            if (!skipBlock())
                return unexpectedEnd();
        } else if (head.equals("CellBody")) {
            if (!somaCreated)
                somaFlag = true;
            if (!skipBlock())
                return unexpectedEnd();
        } else if (head.equals("Closed")) {
            if (!somaCreated)
                closed = true;
            if (!skipBlock())
                return unexpectedEnd();
        } else if (!isNumberWord(head)) {
            if (!isNeurolucidaMarkerName(head))
                importWarning(String("Assuming previously unknown marker name: " + head));
            m_scanner.putBack();
            if (!readMarkerBlock(SomaMarkers, BranchHandle())) {
                return markerBlockUnread("contour", head);
            }
        } else if (!somaFlag) {
            // An outline that is no soma adds nothing more.
            if (!skipBlock() || !skipBlock())
                return unexpectedEnd();
            return true;
        } else {
            if (!somaCreated) {
                if (closed)
                    m_builder.addClosedContourSoma();
                else
                    m_builder.addOpenContourSoma();
                somaCreated = true;
            }
            m_scanner.putBack();
            Sample sample;
            if (!readSamplePoint(sample)) {
                importFailure(String("Couldn't extract contour sample data: " + name));
                return false;
            }
            m_builder.addSomaSample(sample.x, sample.y, sample.z, sample.diameter);
        }
        token = m_scanner.token();
    }
    // The token that ends the contour (normally its ")") is taken as it is.
    if (token.isEmpty())
        return unexpectedEnd();
    return true;
}

bool NeurolucidaASCReader::readTreeBlock()
{
    m_scanner.putBack();
    StringView keyword;
    for (;;) {
        m_scanner.token();  // the element's "(", not checked
        keyword = m_scanner.token();
        if (!keyword.equals("Color") && !keyword.equals("Style"))
            break;
        if (!skipBlock())
            return unexpectedEnd();
    }
    if (keyword.isEmpty())
        return unexpectedEnd();
    const bool isAxon = keyword.equals("Axon");
    const bool isApical = keyword.equals("Apical");
    if (!isAxon && !isApical && !keyword.equals("Dendrite")) {
        // Text blocks (Font) and anything else unknown are skipped whole.
        if (!skipBlock() || !skipBlock())
            return unexpectedEnd();
        return true;
    }
    if (!skipBlock())
        return unexpectedEnd();
    if (isAxon) {
        m_builder.addAxon();
    } else {
        m_builder.addDendrite();
        if (isApical)
            m_builder.markCurrentDendriteApical();
    }
    return readBranches(BranchHandle(), 1);
}

bool NeurolucidaASCReader::read()
{
    while (m_scanner.skipWhitespace()) {
        StringView token = m_scanner.token();
        if (!isToken(token, '(')) {
            importFailure("Badly formatted ASC file!");
            return false;
        }
        StringView head = m_scanner.token();
        bool ok = true;
        if (head.isEmpty()) {
            ok = unexpectedEnd();
        } else if (head.equals("Description") || head.equals("ImageCoords") || head.equals("Thumbnail") ||
                   head.equals("Sections") || head.startsWith("SSM")) {
            // A skipped block cut short by the end of the input leaves nothing half-read.
            skipBlock();
        } else if (isToken(head, '"')) {
            ok = readContour();
        } else if (isToken(head, '(')) {
            ok = readTreeBlock();
        } else {
            if (!isNeurolucidaMarkerName(head))
                importWarning(String("Assuming previously unknown marker name: " + head));
            m_scanner.putBack();
            if (!readMarkerBlock(GlobalMarkers, BranchHandle())) {
                return markerBlockUnread("global", head);
            }
        }
        if (!ok)
            return false;
        if (m_builder.reportFailure())
            return false;
    }
    m_builder.commit();
    m_target.mergeUnaryBranches();
    m_target.duplicateLoneRootSamples();
    return true;
}

// ---------------------------------------------------------------------------
// Writer

String indentText(int32_t count)
{
    return String(std::string(size_t(count > 0 ? count : 0), ' ').c_str());
}

class NeurolucidaASCWriter {
public:
    NeurolucidaASCWriter(Output& output, const ExportOptions* options);

    bool writeMorphology(const MorphologyData& model);

    String colourText(StringView colourOption) const;
    String commentText(StringView text) const;
    String classicTag(int32_t major, int32_t minor) const;
    String pointText(float x, float y, float z, float diameter) const;
    bool writesAsSphere(const Soma& soma) const;
    void appendPoint(std::string& out, float x, float y, float z, float diameter) const;
    // Writes the point text at out (room for maxPointTextLength bytes); returns its end.
    char* writePoint(char* out, float x, float y, float z, float diameter) const;
    static constexpr int32_t maxPointTextLength = 4 * (maxNumberTextLength + 9) + 2;
    String spineText(const Spine& spine) const;

    void writeMarkerBlocks(const MarkerMap& markers, StringView indent);
    void writeBranch(const Branch* root);

    const ExportOptions* m_pOptions;
    bool m_bComments = true;
    bool m_bClassicTags = false;
    bool m_bCompact = false;
    bool m_bVerbose = false;
    bool m_bNmpmlHeader = false;
    String m_sAxonColour;
    String m_sDendriteColour;
    String m_sSomaColour;
    String m_sSpineColour;
    String m_sMarkerColour;

private:
    void line(StringView text) { m_text.line(text); }
    void writeBranchBody(const Branch* branch, int32_t depth, StringView label);

    Output& m_output;
    TextOutput m_text;
};

NeurolucidaASCWriter::NeurolucidaASCWriter(Output& output, const ExportOptions* options)
    : m_pOptions(options), m_output(output), m_text(output)
{
    switch (options->m_nStyle) {
    case 2:  // verbose
        m_bVerbose = true;
        break;
    case 3:  // classicTags
        m_bClassicTags = true;
        m_bVerbose = true;
        break;
    case 4:  // noComments
        m_bComments = false;
        break;
    case 5:  // compact
        m_bComments = false;
        m_bCompact = true;
        break;
    case 6:  // nmpml
        m_bComments = false;
        m_bCompact = true;
        m_bNmpmlHeader = true;
        break;
    default:
        break;
    }
    m_sAxonColour = colourText(options->m_sAxonColour);
    m_sDendriteColour = colourText(options->m_sDendriteColour);
    m_sSomaColour = colourText(options->m_sSomaColour);
    m_sSpineColour = colourText(options->m_sSpineColour);
    m_sMarkerColour = colourText(options->m_sMarkerColour);
}

String NeurolucidaASCWriter::colourText(StringView colourOption) const
{
    if (colourOption.contains("RGB")) {
        StringView inside = colourOption.after("(").before(")");
        StringList parts = inside.splitAtChar(':');
        int32_t values[3] = {0, 0, 0};
        int32_t index = 0;
        // Missing values stay 0: nothing is read from outside the list.
        for (const String& part : parts) {
            if (index == 3)
                break;
            int32_t value = part.trim().toInt(0) % 256;
            values[index++] = value < 0 ? value + 256 : value;
        }
        return "RGB (" + intToString(values[0]) + ", " + intToString(values[1]) + ", " + intToString(values[2]) + ")";
    }
    if (neurolucidaColourIndex(colourOption) == neurolucidaUnknownColour)
        return String("White");
    return String(colourOption);
}

String NeurolucidaASCWriter::commentText(StringView text) const
{
    if (!m_bComments)
        return String();
    return "  ; " + text;
}

String NeurolucidaASCWriter::classicTag(int32_t major, int32_t minor) const
{
    if (!m_bClassicTags)
        return String();
    return "  ;  [" + intToString(major) + "," + intToString(minor) + "]";
}

String NeurolucidaASCWriter::pointText(float x, float y, float z, float diameter) const
{
    std::string text;
    appendPoint(text, x, y, z, diameter);
    return String(text.data(), int32_t(text.size()));
}

// A soma whose samples are written at one point is a sphere. Judged on the written
// figures, so that the file read back is written the same, and by their values, so
// that "-0.00" and "0.00" are one place.
bool NeurolucidaASCWriter::writesAsSphere(const Soma& soma) const
{
    if (soma.m_samples.empty())
        return false;
    const auto written = [this](float x, float y, float z) {
        std::string text;
        appendPoint(text, x, y, z, 0.0f);
        std::vector<double> values;
        const char* p = text.c_str();
        while (*p != '\0') {
            char* end = nullptr;
            const double value = std::strtod(p, &end);
            if (end == p) {
                ++p;
                continue;
            }
            values.push_back(value);
            p = end;
        }
        return values;
    };
    const Sample& first = soma.m_samples.front();
    const std::vector<double> place = written(first.x, first.y, first.z);
    for (const Sample& sample : soma.m_samples) {
        if (written(sample.x, sample.y, sample.z) != place)
            return false;
    }
    return true;
}

// "( x y z d)" when compact; otherwise each value right-aligned, x in 8 columns and
// the others in 9 with at least one blank before them.
void NeurolucidaASCWriter::appendPoint(std::string& out, float x, float y, float z, float diameter) const
{
    char text[maxPointTextLength];
    out.append(text, size_t(writePoint(text, x, y, z, diameter) - text));
}

char* NeurolucidaASCWriter::writePoint(char* out, float x, float y, float z, float diameter) const
{
    const float values[4] = {x, y, z, diameter};
    *out++ = '(';
    for (int32_t i = 0; i < 4; ++i) {
        if (m_bCompact) {
            *out++ = ' ';
            out = writeFixed(out, double(values[i]), 2);
            continue;
        }
        const int32_t width = i == 0 ? 8 : 9;
        const int32_t minimumSpaces = i == 0 ? 0 : 1;
        FixedText number;
        if (!fixedTextOfModerateValue(double(values[i]), 2, number))
            number = fixedText(double(values[i]), 2);
        if (!number.simple) {
            char text[maxNumberTextLength];
            const int32_t length = int32_t(writeFixed(text, double(values[i]), 2) - text);
            const int32_t spaces = std::max(minimumSpaces, width - length);
            std::memset(out, ' ', size_t(spaces));
            std::memcpy(out + spaces, text, size_t(length));
            out += spaces + length;
            continue;
        }
        // A column's blanks are at most 9: one fixed-size fill, inside the line's room.
        const int32_t spaces = std::max(minimumSpaces, width - number.length);
        std::memset(out, ' ', 16);
        out = writeFixedText(out + spaces, number);
    }
    *out++ = ')';
    return out;
}

String NeurolucidaASCWriter::spineText(const Spine& spine) const
{
    return "<" + pointText(spine.x, spine.y, spine.z, spine.diameter) + ">";
}

void NeurolucidaASCWriter::writeMarkerBlocks(const MarkerMap& markers, StringView indent)
{
    for (const auto& entry : markers) {
        const std::vector<Marker>& list = entry.second;
        const String name = safeText(entry.first);
        // One block per run of equal type, so that every marker keeps its symbol.
        size_t runStart = 0;
        while (runStart < list.size()) {
            const int32_t runType = list[runStart].type;
            size_t runEnd = runStart + 1;
            while (runEnd < list.size() && list[runEnd].type == runType)
                ++runEnd;
            const int32_t type = runType == 0 ? 1 : runType;
            line("");
            line(indent + "(" + neurolucidaMarkerNameClamped(type) + classicTag(3, type));
            line(indent + "  (Color " + m_sMarkerColour + ")");
            line(indent + "  (Name \"" + name + "\")");
            for (size_t k = runStart; k < runEnd; ++k) {
                const Marker& marker = list[k];
                line(indent + "  " + pointText(marker.x, marker.y, marker.z, marker.diameter) +
                     commentText(intToString(int32_t(k - runStart + 1))));
            }
            line(indent + ")" + commentText(" End of markers"));
            runStart = runEnd;
        }
    }
}

// Samples, spines and markers of one branch.
void NeurolucidaASCWriter::writeBranchBody(const Branch* branch, int32_t depth, StringView label)
{
    const String indent = indentText(2 * depth + 2);
    const SampleVector& samples = branch->m_samples;
    const std::vector<Spine>& spines = branch->m_spines;
    // Spines by sample index, keeping the vector's order among equal indices (the
    // builder keeps the vector sorted, a model made otherwise need not be).
    std::vector<size_t> spineOrder(spines.size());
    for (size_t s = 0; s < spines.size(); ++s)
        spineOrder[s] = s;
    std::stable_sort(spineOrder.begin(), spineOrder.end(),
                     [&](size_t a, size_t b) { return spines[a].sampleIndex < spines[b].sampleIndex; });
    size_t spinesWritten = 0;
    size_t nextSpine = 0;
    // A child's first sample repeats its parent's end and is left out, unless the
    // child has no other: a child level without any sample line cannot be read back.
    // A first sample elsewhere (a child made apart from its parent) is no repeat and
    // is written, or it would be lost.
    const Branch* parent = branch->m_pParent;
    const bool repeatsParentEnd = !samples.empty() && parent && !parent->m_samples.empty() &&
                                  samples.front().x == parent->m_samples.back().x &&
                                  samples.front().y == parent->m_samples.back().y &&
                                  samples.front().z == parent->m_samples.back().z;
    const size_t first = depth == 0 || samples.size() < 2 || !repeatsParentEnd ? 0 : 1;
    if (depth > 0 && samples.empty() && branch->m_pParent && !branch->m_pParent->m_samples.empty()) {
        const Sample& end = branch->m_pParent->m_samples.back();
        line(indent + pointText(end.x, end.y, end.z, end.diameter) + commentText(m_bVerbose ? label + ", 0" : String("0")));
    }
    const size_t lineLength =
        size_t(std::max(indent.length(), 32)) + maxPointTextLength + size_t(label.length()) + 2 * maxNumberTextLength;
    for (size_t n = first; n < samples.size(); ++n) {
        const Sample& sample = samples[n];
        // The sample lines are most of a file: the point and a plain number comment are
        // made in place; other comments are appended after.
        char* text = m_text.room(lineLength);
        // The indent is blanks only; a fixed-size fill covers the usual depths.
        if (indent.length() <= 32)
            std::memset(text, ' ', 32);
        else
            std::memset(text, ' ', size_t(indent.length()));
        char* end = writePoint(text + indent.length(), sample.x, sample.y, sample.z, sample.diameter);
        if (m_bComments) {
            std::memcpy(end, "  ; ", 4);
            end += 4;
            if (n == 0 && !branch->m_pParent) {
                std::memcpy(end, "Root", 4);
                end += 4;
            } else if (m_bVerbose) {
                std::memcpy(end, label.data(), size_t(label.length()));
                end += label.length();
                std::memcpy(end, ", ", 2);
                end = writeInt(end + 2, int32_t(n));
            } else if (n == 1) {
                std::memcpy(end, "1, ", 3);
                end += 3;
                std::memcpy(end, label.data(), size_t(label.length()));
                end += label.length();
            } else {
                end = writeInt(end, int32_t(n));
            }
        }
        m_text.lineWritten(end);
        while (nextSpine < spineOrder.size() && spines[spineOrder[nextSpine]].sampleIndex < n)
            ++nextSpine;
        for (; nextSpine < spineOrder.size() && spines[spineOrder[nextSpine]].sampleIndex == n; ++nextSpine) {
            const Spine& spine = spines[spineOrder[nextSpine]];
            if (m_bCompact)
                line(indent + "  " + spineText(spine) + commentText("Spine"));
            else
                line(indent + indent + spineText(spine) + commentText("Spine"));
            ++spinesWritten;
        }
    }
    if (spinesWritten < spines.size())
        exportWarning("Didn't write all spines for this branch!!");
    writeMarkerBlocks(branch->m_markers, indent);
}

// The label of the next sibling: the number after the last "-" goes up by one.
String nextSiblingLabel(StringView label)
{
    int32_t dash = label.findLast("-");
    if (dash < 0)
        return String(label);
    StringView prefix(label.m_pData, dash + 1);
    int32_t number = label.substr(dash + 1).toInt(0);
    return prefix + intToString(number + 1);
}

// Walks the tree without recursion: the children of a branch stand between an
// "(" line and an " End of split" line, separated by "|" lines.
void NeurolucidaASCWriter::writeBranch(const Branch* root)
{
    struct Frame {
        const Branch* m_pBranch;
        int32_t m_nDepth;
        String m_sLabel;
    };
    std::vector<Frame> parents;
    const Branch* branch = root;
    int32_t depth = 0;
    String label("R");
    while (branch) {
        writeBranchBody(branch, depth, label);
        const String indent = indentText(2 * depth + 2);
        if (branch->m_pFirstChild) {
            line(indent + "(");
            parents.push_back({branch, depth, label});
            branch = branch->m_pFirstChild;
            ++depth;
            label = label + "-1";
            continue;
        }
        line(indent + " " + neurolucidaPointTypeName(branch->m_nEndingType >= 0 &&
                                                             branch->m_nEndingType < neurolucidaPointTypeCount
                                                         ? branch->m_nEndingType
                                                         : 0));
        // Finish this branch and every ancestor whose last child it ends.
        for (;;) {
            const String outer = indentText(2 * depth);
            if (branch->m_pNextSibling) {
                line(outer + "|");
                branch = branch->m_pNextSibling;
                label = nextSiblingLabel(label);
                break;
            }
            if (depth > 0)
                line(outer + ")" + commentText(" End of split"));
            if (parents.empty()) {
                branch = nullptr;
                break;
            }
            branch = parents.back().m_pBranch;
            depth = parents.back().m_nDepth;
            label = parents.back().m_sLabel;
            parents.pop_back();
        }
    }
}

bool NeurolucidaASCWriter::writeMorphology(const MorphologyData& model)
{
    const ExportOptions& options = *m_pOptions;
    if (m_bNmpmlHeader) {
        line("; written by nmpml translation system");
        line("");
    } else {
        line(";\tV3 text file written for MicroBrightField products.");
    }
    if (options.m_bWriteCreator) {
        line(";\tWritten by " + safeText(options.m_sProgramName) + " (version " +
             safeText(options.m_sProgramVersion) + ").");
    }
    line("(Sections)");
    writeMarkerBlocks(model.m_global.m_markers, "");
    if (!model.m_global.m_spines.empty())
        exportWarning("Didn't write the global spines: the format has no place for them");

    const String somaName = options.m_bUseSomaName ? safeText(options.m_sSomaName) : String("CellBody");
    int32_t somaNumber = 0;
    bool somaSpinesLost = false;
    for (const Soma& soma : model.m_somas) {
        ++somaNumber;
        line("");
        line("(\"" + somaName + "\"");
        line("  (Color " + m_sSomaColour + ")");
        line("  (CellBody)");
        // Outline readers take an outline for the sphere of its mean radius: a sphere, the
        // three-point sphere and a chain go as a circle of their surface.
        const bool sphere = writesAsSphere(soma);
        Soma written = somaAsOutline(soma, sphere);
        if (sphere && soma.m_samples.size() > 1 && !isPointSoma(soma)) {
            // Samples apart by less than the figures written show: written as they are they
            // would stand at one place, which outline readers cannot centre.
            Soma noSize = soma;
            for (Sample& sample : noSize.m_samples)
                sample.diameter = 0.0f;
            written = somaAsOutline(noSize, true);
            exportWarning(String(StringConcat3{"NeurolucidaASC soma ", intToString(somaNumber),
                                               ": its samples lie closer together than the two decimals written show, "
                                               "so it has no size in the file: it is written as an outline of three "
                                               "samples a hundredth of a micrometre apart at its place."}));
        }
        const SampleVector& outline = written.m_samples;
        const bool closed = written.m_nType == SomaClosedContour;
        if (closed)
            line("  (Closed)");
        const String somaText = StringView(somaNumber < 10 ? " " : "") + intToString(somaNumber);
        for (size_t n = 0; n < outline.size(); ++n) {
            const Sample& sample = outline[n];
            String comment = somaText + ", " + intToString(int32_t(n + 1));
            if (closed && n + 1 == outline.size())
                comment.append(" Closure Point");
            line("  " + pointText(sample.x, sample.y, sample.z, sample.diameter) + commentText(comment));
        }
        // Soma markers follow the samples: read back, they then belong to this soma.
        if (!soma.m_samples.empty())
            writeMarkerBlocks(soma.m_markers, "  ");
        else if (!soma.m_markers.empty())
            exportWarning("Didn't write the markers of a soma without samples");
        if (!soma.m_spines.empty())
            somaSpinesLost = true;
        line(")" + commentText(" End of contour"));
    }
    if (somaSpinesLost)
        exportWarning("Didn't write the soma spines: the format has no place for them");

    for (const Tree& tree : model.m_axons) {
        if (!tree.m_pRoot)
            continue;
        line("");
        line("( (Color " + m_sAxonColour + ")" + classicTag(10, 21));
        line("  (Axon)");
        writeBranch(tree.m_pRoot);
        line(")" + commentText(" End of tree"));
    }
    for (const Tree& tree : model.m_dendrites) {
        if (!tree.m_pRoot)
            continue;
        line("");
        line("( (Color " + m_sDendriteColour + ")" + classicTag(10, 1));
        line(tree.m_nType == TreeApical ? "  (Apical)" : "  (Dendrite)");
        writeBranch(tree.m_pRoot);
        line(")" + commentText(" End of tree"));
    }
    m_text.finish();
    m_output.flush();
    return !m_output.m_bFailed;
}

} // namespace

int32_t validateNeurolucidaASC(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView text;
    // Set when the first significant line holds a lone "(": the next one decides.
    bool blockOpened = false;
    for (int32_t lineNumber = 0; lineNumber < contentTestLines && window.nextLine(text); ++lineNumber) {
        if (!blockOpened && text.startsWithChar(';')) {
            for (const char* header : toolHeaderTexts) {
                if (text.contains(header))
                    return 3;
            }
            continue;
        }
        StringView trimmed = text.trim();
        if (trimmed.isEmpty() || trimmed.startsWithChar(';'))
            continue;
        if (blockOpened)
            return startsKnownHead(trimmed) ? 3 : 0;
        // The first significant line decides.
        if (text.startsWith("( (Color "))
            return 3;
        if (!trimmed.startsWithChar('('))
            return 0;
        StringView head = afterOpening(trimmed);
        if (!head.isEmpty())
            return startsKnownHead(head) ? 3 : 0;
        blockOpened = true;
    }
    return 0;
}

bool importNeurolucidaASC(Input& input, MorphologyData& model, const ImportOptions* options)
{
    const ImportOptions defaults;
    if (!options)
        options = &defaults;
    model.clear();

    // The scanner walks the bytes in place: a memory stream is used directly, any
    // other stream is read into memory first.
    const WholeText text(input);
    if (!text.complete()) {
        importFailure("Couldn't read the input");
        return false;
    }
    NeurolucidaASCReader reader(text.begin(), text.end(), model, options);
    return reader.read();
}

bool importNeurolucidaASCFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeurolucidaASC);
}

bool exportNeurolucidaASC(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const ExportOptions defaults;
    if (!options)
        options = &defaults;
    // Every level of branching indents each line below it, and the reader takes no
    // deeper nesting than its bound: a deeper model would give a huge file that reads
    // back as a failure.
    const int32_t depth = model.deepestBranchLevel();
    // The reader counts a tree's top level as its first.
    if (depth + 1 > maximumNestingDepth) {
        exportWarning(String("Branches are nested more than " + intToString(maximumNestingDepth) +
                             " levels deep; nothing was written"));
        return false;
    }
    NeurolucidaASCWriter writer(output, options);
    return writer.writeMorphology(model);
}

} // namespace quillmere
