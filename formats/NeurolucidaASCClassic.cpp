#include "formats/NeurolucidaASCClassic.h"

#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/OneLine.h"
#include "formats/NeurolucidaClassic.h"

#include <algorithm>
#include <memory>


namespace quillmere {

namespace {

// ---------------------------------------------------------------------------
// Content test

static const char* const headerLineStarts[] = {"version ", "file id:", "MAX:", "MIN:"};

// The four header lines are short: the writer keeps its file id well inside the
// window a content test looks at.
constexpr int32_t longestFileId = 1024;

// ---------------------------------------------------------------------------
// Record lines

// A field is read as far as it holds a number: "1 ; note" reads 1, and "2.0" as 2 as in
// every column of whole numbers. False when no whole number starts it (after blanks), or
// one run into a character no number holds ("1O"); the value then stays as it was.
bool readLeadingInt(StringView field, int32_t& value)
{
    FieldScanner fields(field);
    return fields.readInt(value);
}

bool readLeadingReal(StringView field, float& value)
{
    double number = 0.0;
    if (parseDoubleLikeStrtod(skipStreamSpace(field.begin(), field.end()), field.end(), number) == nullptr)
        return false;
    value = field.toFloat(0.0f);
    return true;
}

// "[major,minor]  (x, y, z)  diameter": the codes before and after the first "," (the
// minor up to the "]"), the point from the first three ","-separated pieces of the parentheses
// (further pieces are not read), the diameter after the ")". A value that is missing or
// holds no number reads 0, so "(2, 0, 0, 7) 1" and "(1, 0, 0) 1 ; note" are points.
// False only when the codes or the point hold nothing to read: such a line is no
// record, and reading it as zeros would add a point at the origin.
bool parseNeurolucidaASCClassicRecord(StringView line, int32_t& major, int32_t& minor, Sample& sample)
{
    const int32_t open = line.findChar('[');
    const int32_t comma = open < 0 ? -1 : line.findChar(',', open + 1);
    if (comma < 0)
        return false;
    const int32_t close = line.findChar(']', comma + 1);
    if (!readLeadingInt(line.substr(open + 1, comma - open - 1), major) ||
        !readLeadingInt(line.substr(comma + 1, close < 0 ? INT32_MAX : close - comma - 1), minor))
        return false;
    const int32_t pointOpen = line.findChar('(', comma + 1);
    if (pointOpen < 0)
        return false;
    const int32_t pointClose = line.findChar(')', pointOpen + 1);
    const int32_t pointEnd = pointClose < 0 ? line.length() : pointClose;
    const StringView inside = line.substr(pointOpen + 1, pointEnd - pointOpen - 1);
    float values[3] = {0.0f, 0.0f, 0.0f};
    bool anyValue = false;
    // A point written with decimal commas ("(-72,22, 142,97, 7,08)") parts its values at
    // the other commas; the number reader reads the decimal commas and says so.
    const bool decimalCommas = hasDecimalCommas(inside, 3);
    int32_t pieceStart = 0;
    for (int32_t k = 0; k < 3 && pieceStart <= inside.length(); ++k) {
        int32_t pieceEnd = findValueSeparator(inside, pieceStart, decimalCommas);
        if (pieceEnd < 0)
            pieceEnd = inside.length();
        if (readLeadingReal(inside.substr(pieceStart, pieceEnd - pieceStart), values[k]))
            anyValue = true;
        pieceStart = pieceEnd + 1;
    }
    if (!anyValue)
        return false;
    float diameter = 0.0f;
    if (pointClose >= 0)
        readLeadingReal(line.substr(pointClose + 1), diameter);
    sample = Sample{values[0], values[1], values[2], diameter};
    return true;
}

// Whether a record line holds all it writes: its point closed by ")" and a number after it.
bool recordIsWhole(StringView line)
{
    const int32_t close = line.findChar(')', std::max(line.findChar('('), 0));
    if (close < 0)
        return false;
    const StringView rest = line.substr(close + 1);
    const char* start = skipStreamSpace(rest.begin(), rest.end());
    double diameter = 0.0;
    return parseDoubleLikeStrtod(start, rest.end(), diameter) != nullptr;
}

class NeurolucidaASCClassicImporter : public NeurolucidaClassicImporter {
public:
    // The header lines need no reading: the record reader passes over every line
    // that does not start with "[". The text is taken whole here, so that the number
    // reader can name the line of a number it says.
    bool readHeader(Input& input, NeurolucidaClassicHeader&) override
    {
        m_pText.reset(new WholeText(input));
        m_lines = LineScanner(m_pText->begin(), m_pText->end());
        return true;
    }

    bool hasMoreRecords(Input&) override { return !m_lines.atEnd(); }

    bool readRecord(Input&, int32_t& major, int32_t& minor, Sample& sample, bool& endOfInput) override
    {
        StringView line;
        while (m_lines.nextLine(line)) {
            if (!line.startsWithChar('['))
                continue;
            const int32_t lineNumber = m_lines.lineNumber();
            line = withCutOffRest(line);
            if (parseNeurolucidaASCClassicRecord(line, major, minor, sample))
                return true;
            importWarning(String("Skipping malformed record on line " + intToString(lineNumber) + ": " +
                                 oneLineText(line.substr(0, 80))));
        }
        endOfInput = true;
        return true;
    }

private:
    // A record that a lone CR cuts (a stray byte of an editor or a transfer) goes on in the
    // lines after it, the CR being white space, as NEURON reads such a file; a record cut
    // by another line end is left as it is.
    StringView withCutOffRest(StringView line)
    {
        constexpr int32_t longestCutRecord = 8;
        for (int32_t cuts = 0; cuts < longestCutRecord && !recordIsWhole(line); ++cuts) {
            const char* lineEnd = line.end();
            if (lineEnd >= m_pText->end() || *lineEnd != '\r' || pastLineEnd(lineEnd, m_pText->end()) != lineEnd + 1)
                break;
            LineScanner ahead = m_lines;
            StringView rest;
            if (!ahead.nextLine(rest) || rest.startsWithChar('[') || isBlank(rest))
                break;
            m_lines = ahead;
            line = StringView(line.begin(), int32_t(rest.end() - line.begin()));
        }
        return line;
    }

    std::unique_ptr<WholeText> m_pText;
    LineScanner m_lines{nullptr, nullptr};
};

// ---------------------------------------------------------------------------
// Writer

String pointText(float x, float y, float z)
{
    return floatToString(x, 2) + ", " + floatToString(y, 2) + ", " + floatToString(z, 2);
}

class NeurolucidaASCClassicExporter : public NeurolucidaClassicExporter {
public:
    explicit NeurolucidaASCClassicExporter(Output& output) : m_text(output) {}

    // Lines gather in m_text, which the exporter was made with.
    void writeHeader(Output& /*output*/, const NeurolucidaClassicHeader& header) override
    {
        // The file id comes from a file name: a line end in it would start records.
        const String fileId = oneLineText(StringView(header.m_sFileId).substr(0, longestFileId));
        m_text.line("version 3");
        m_text.line("file id: " + fileId);
        m_text.line("MAX:(" + pointText(header.m_fMaxX, header.m_fMaxY, header.m_fMaxZ) + ")");
        m_text.line("MIN:(" + pointText(header.m_fMinX, header.m_fMinY, header.m_fMinZ) + ")");
        m_text.line("filetype: " + unsignedToString(uint32_t(header.m_nFileType)));
        m_text.line("id1: " + unsignedToString(uint32_t(header.m_nId1)));
        m_text.line("id2: " + unsignedToString(uint32_t(header.m_nId2)));
        m_text.line("REF:(" + pointText(header.m_fRefX, header.m_fRefY, header.m_fRefZ) + ")");
        m_text.line("rotation: " + floatToString(header.m_fRotation, 2));
        m_text.line("gx_alpha: " + intToString(header.m_nGxAlpha));
        m_text.line("gx_beta: " + intToString(header.m_nGxBeta));
        m_text.line("gx_gamma: " + intToString(header.m_nGxGamma));
        for (int32_t n = 0; n < 3; ++n)
            m_text.line("");
    }

    void writeRecord(Output& /*output*/, int32_t major, int32_t minor, const Sample& sample) override
    {
        String line = "[" + intToString(major) + "," + intToString(minor) + "]  (";
        line.append(pointText(sample.x, sample.y, sample.z));
        line.append(")  ");
        line.append(floatToString(sample.diameter, 2));
        m_text.line(line);
    }

    void writeEnd(Output& /*output*/) override { m_text.finish(); }

private:
    TextOutput m_text;
};

} // namespace

int32_t validateNeurolucidaASCClassic(Input& input, const ValidationOptions*)
{
    ContentWindow window(input);
    for (const char* start : headerLineStarts) {
        StringView line;
        if (!window.nextLine(line) || !line.startsWith(start))
            return 0;
    }
    return 3;
}

bool importNeurolucidaASCClassic(Input& input, MorphologyData& model, const ImportOptions* options)
{
    NeurolucidaASCClassicImporter importer;
    return importer.importMorphology(input, model, options);
}

bool importNeurolucidaASCClassicFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeurolucidaASCClassic);
}

bool exportNeurolucidaASCClassic(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const ExportOptions defaults;
    NeurolucidaASCClassicExporter exporter(output);
    return exporter.exportMorphology(output, model, options ? options : &defaults);
}

} // namespace quillmere
