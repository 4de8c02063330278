#include "formats/Eutectics.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"
#include "core/model/BifurcationWalk.h"
#include "core/model/MorphologyData.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/OneLine.h"
#include "core/text/String.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quillmere {

namespace {

// Three characters each; the index is the code's number. A field matches a code when
// both hold the same letters: the blank that pads a two-letter code may be written as
// any white space.
static const char* const eutecticsPointTypes[] = {
    "MTO", "TTO", "BTO", " CP", " FS", " SB", " BP", " NE", " ES", "MAE", "TAE",
    "BAE", "SOS", "SCP", "SOE", " OS", "OCP", " OE", " DS", "DCP", " DE",
};
constexpr int32_t eutecticsPointTypeCount = int32_t(sizeof(eutecticsPointTypes) / sizeof(eutecticsPointTypes[0]));
constexpr int32_t noEutecticsPointType = 22;

enum EutecticsCode : int32_t {
    CodeTreeStart = 0,       // 0 to 2
    CodeContinue = 3,        // 3 to 5
    CodeSpine = 5,
    CodeBranchPoint = 6,
    CodeEnding = 7,          // 7 to 11
    CodeLastEnding = 11,
    CodeSomaStart = 12,
    CodeSomaPoint = 13,
    CodeSomaEnd = 14,
    CodeOutlineStart = 15,   // 15 to 20: outlines and dots
    CodeLastOutline = 20,
};

static const char* const columnLine = " Point  Type  Tag      X       Y       Z  Thick   Name    Attachment";

int32_t findEutecticsPointType(StringView field)
{
    const StringView letters = field.trim();
    for (int32_t index = 0; index < eutecticsPointTypeCount; ++index) {
        if (letters.equals(StringView(eutecticsPointTypes[index]).trim()))
            return index;
    }
    return noEutecticsPointType;
}

bool isColumnLine(StringView line)
{
    return line.trim().equals(StringView(columnLine).trim());
}

// A file may begin with lines of free comment before its "No. points" header, provided
// none of them begins with a digit (a point line does, after its blanks). So many are
// looked through at most.
constexpr int32_t freeTextLines = 1000;

bool beginsWithDigit(StringView line)
{
    const char* p = skipStreamSpace(line.begin(), line.end());
    return p < line.end() && *p >= '0' && *p <= '9';
}

// Where the "No. points" header starts when only free text comes before it; null when
// the file has no such header.
const char* headerAfterFreeText(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    for (int32_t count = 0; count < freeTextLines; ++count) {
        const char* start = lines.position();
        if (!lines.nextLine(line) || beginsWithDigit(line))
            return nullptr;
        if (line.startsWith("No. points"))
            return start;
    }
    return nullptr;
}

} // namespace

// ---- Content test --------------------------------------------------------------

int32_t validateEutectics(Input& input, const ValidationOptions* options)
{
    ContentWindow window(input);
    const bool strict = options != nullptr && options->m_bStrict;
    // The first line that holds text is the header, or the "Text" line a loose reading
    // takes; free comment lines may come before the header.
    StringView line;
    int32_t comments = 0;
    for (;;) {
        if (!window.nextLine(line))
            return 0;
        if (isBlank(line))
            continue;
        if (line.startsWith("No. points"))
            break;
        if (comments == 0 && !strict && line.startsWith("Text"))
            return 3;
        if (beginsWithDigit(line) || ++comments > freeTextLines)
            return 0;
    }
    StringView header[2];
    for (StringView& next : header) {
        while (window.nextLine(next) && isBlank(next)) {
        }
    }
    if (header[0].startsWith("No. trees") && header[1].startsWith("Text")) {
        for (int32_t i = 0; i < 20 && window.nextLine(line); ++i) {
            if (isColumnLine(line))
                return 3;
        }
    }
    return 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

class EutecticsReader {
public:
    EutecticsReader(MorphologyData& model, const ImportOptions* options) : m_model(model), m_builder(model)
    {
        if (options != nullptr) {
            if (options->m_bUseAxonName && !options->m_sAxonName.isEmpty())
                m_axonName = options->m_sAxonName;
            m_bAllContoursAreSomas = options->m_bAllContoursAreSomas;
        }
    }

    bool read(const char* begin, const char* end);

private:
    bool readPoint(StringView line, int32_t lineNumber);
    bool isSomaCode(int32_t code) const
    {
        return (code >= CodeSomaStart && code <= CodeSomaEnd) ||
               (m_bAllContoursAreSomas && code >= CodeOutlineStart && code <= CodeLastOutline);
    }
    // Outline codes that add to a soma start one when none is open: a file may begin
    // its outline with a point code, and there is no soma yet to add it to.
    void addToSoma(const Sample& point)
    {
        if (m_builder.somaCount() == 0)
            m_builder.addOpenContourSoma();
        m_builder.addSomaSample(point.x, point.y, point.z, point.diameter);
    }

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    String m_axonName = "ax";
    bool m_bAllContoursAreSomas = false;
    bool m_bInSoma = false;
    bool m_bPendingSecondChild = false;
    IncompleteLines m_shortPoints;
    IncompleteLines m_shortLines;
};

// Columns [start, start + count) of the line, cut short at its end.
StringView column(StringView line, int32_t start, int32_t count)
{
    if (start >= line.length())
        return StringView();
    return line.substr(start, count);
}

bool EutecticsReader::read(const char* begin, const char* end)
{
    // Free comment lines before the header are no points.
    int32_t linesBefore = 0;
    if (const char* header = headerAfterFreeText(begin, end)) {
        linesBefore = lineNumberAt(begin, header) - 1;
        begin = header;
    }
    LineScanner lines(begin, end);
    StringView line;
    while (lines.nextLine(line)) {
        if (isColumnLine(line) || line.startsWith("No. points") || line.startsWith("No. trees") ||
            line.startsWith("Text"))
            continue;
        // A line too short for a point type holds none; one that is not blank is the
        // rest of a line a stray CR cut, say, and is said.
        if (line.length() <= 9) {
            if (!isBlank(line))
                m_shortLines.add(linesBefore + lines.lineNumber());
            continue;
        }
        if (!readPoint(line, linesBefore + lines.lineNumber()))
            return false;
        if (m_builder.reportFailure())
            return false;
    }
    m_shortPoints.report(shortPointLines);
    m_shortLines.report("Lines too short to hold a point (of 9 characters or fewer) were not read");
    m_builder.commit();
    m_model.mergeUnaryBranches();
    m_model.duplicateLoneRootSamples();
    return true;
}

bool EutecticsReader::readPoint(StringView line, int32_t lineNumber)
{
    const StringView typeField = column(line, 8, 3);
    const int32_t code = findEutecticsPointType(typeField);
    Sample point;
    point.x = column(line, 16, 8).toFloat(0.0f);
    point.y = column(line, 24, 8).toFloat(0.0f);
    point.z = column(line, 32, 8).toFloat(0.0f);
    point.diameter = column(line, 40, 8).toFloat(0.0f);
    // A point line cut short (by a stray CR, say) has a value column of no number.
    for (const int32_t start : {16, 24, 32, 40}) {
        if (isBlank(column(line, start, 8))) {
            m_shortPoints.add(lineNumber);
            break;
        }
    }

    if (m_bInSoma && !isSomaCode(code)) {
        importWarning("Doing soma, but contour not terminated as expected. Trying to continue");
        m_bInSoma = false;
    }
    if (code <= CodeTreeStart + 2 || isSomaCode(code)) {
        m_bPendingSecondChild = false;
    } else if (m_bPendingSecondChild) {
        m_bPendingSecondChild = false;
        m_builder.addChildBranch(true);
    }

    const bool haveBranch = m_builder.getCurrentBranch().isValid();
    if (code <= CodeTreeStart + 2) {
        if (column(line, 48, 8).contains(m_axonName))
            m_builder.addAxonWithSample(point.x, point.y, point.z, point.diameter);
        else
            m_builder.addDendriteWithSample(point.x, point.y, point.z, point.diameter);
    } else if (code >= CodeContinue && code <= CodeSpine) {
        if (m_bInSoma) {
            addToSoma(point);
        } else if (haveBranch) {
            m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
            if (code == CodeSpine)
                m_builder.addSpine(point.x, point.y, point.z, point.diameter, 0,
                                   m_builder.getCurrentBranch().sampleCount() - 1);
        }
    } else if (code == CodeBranchPoint) {
        if (haveBranch)
            m_builder.addBranchPoint(point);
    } else if (code >= CodeEnding && code <= CodeLastEnding) {
        if (haveBranch) {
            m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
            if (m_builder.moveToAncestorWithOneChild().isValid())
                m_bPendingSecondChild = true;
        }
    } else if (code == noEutecticsPointType) {
        importFailure(String(StringConcat2{"File format error - unknown point type: ", typeField}));
        return false;
    } else {
        int32_t somaCode = code;
        if (code >= CodeOutlineStart) {
            if (!m_bAllContoursAreSomas) {
                importWarning(String(StringConcat2{"Ignoring non-soma Outline/Dot point type: ", typeField}));
                return true;
            }
            somaCode = CodeSomaStart + (code - CodeOutlineStart) % 3;
        }
        if (somaCode == CodeSomaStart) {
            m_bInSoma = true;
            m_builder.addOpenContourSoma();
            m_builder.addSomaSample(point.x, point.y, point.z, point.diameter);
        } else {
            if (m_builder.somaCount() == 0)
                m_bInSoma = somaCode == CodeSomaPoint;
            addToSoma(point);
            if (somaCode == CodeSomaEnd)
                m_bInSoma = false;
        }
    }
    return true;
}

} // namespace

bool importEutectics(Input& input, MorphologyData& model, const ImportOptions* options)
{
    EutecticsReader reader(model, options);
    const WholeText bytes(input);
    return reader.read(bytes.begin(), bytes.end());
}

bool importEutecticsFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importEutectics);
}

// ---- Writer --------------------------------------------------------------------

namespace {

// One decimal without the leading zero: 0.5 is ".5", -0.5 is "-.5".
StringView eutecticsNumber(char* text, double value)
{
    char* end = writeFixed(text, value, 1);
    if (end - text >= 2 && text[0] == '0' && text[1] == '.')
        return StringView(text + 1, int32_t(end - text - 1));
    if (end - text >= 3 && text[0] == '-' && text[1] == '0' && text[2] == '.') {
        text[1] = '-';
        return StringView(text + 1, int32_t(end - text - 1));
    }
    return StringView(text, int32_t(end - text));
}

class EutecticsWriter {
public:
    EutecticsWriter(Output& output, const ExportOptions* options) : m_output(output), m_options(options)
    {
        if (options != nullptr) {
            if (options->m_bUseSomaName)
                m_somaName = oneLineText(options->m_sSomaName);
            if (options->m_bUseDendriteName)
                m_dendriteName = oneLineText(options->m_sDendriteName);
            if (options->m_bUseAxonName)
                m_axonName = oneLineText(options->m_sAxonName);
        }
    }

    bool write(const MorphologyData& model);

private:
    void writeTree(const Branch& root, StringView name);
    // The text right-aligned in its column at out; left out (with a warning, and the
    // export fails) when it does not fit: the reader cuts fixed columns and would
    // misread every field after it.
    char* field(char* out, StringView text, int32_t width);
    // tag: the type readers give the point's section ("    0" but for soma points).
    void pointLine(int32_t code, const Sample& point, StringView nameText, const char* tag = "    0");

    Output& m_output;
    const ExportOptions* m_options;
    String m_somaName = "cell";
    String m_dendriteName = "d";
    String m_axonName = "ax";
    std::string m_body;
    int32_t m_nPoints = 0;
    bool m_bTooWide = false;
};

char* EutecticsWriter::field(char* out, StringView text, int32_t width)
{
    if (text.length() > width) {
        if (!m_bTooWide)
            exportWarning(String(StringConcat2{"Number too wide for its fixed column: ", text}));
        m_bTooWide = true;
        return out;
    }
    return writeTextAligned(out, text, width, 0);
}

void EutecticsWriter::pointLine(int32_t code, const Sample& point, StringView nameText, const char* tag)
{
    char line[6 * maxNumberTextLength];
    char number[maxNumberTextLength];
    ++m_nPoints;
    char* p = field(line, StringView(number, int32_t(writeInt(number, m_nPoints) - number)), 6);
    p = field(p, eutecticsPointTypes[code], 5);
    std::memcpy(p, tag, 5);
    p += 5;
    for (float value : {point.x, point.y, point.z})
        p = field(p, eutecticsNumber(number, double(value)), 8);
    // NaN fails the comparison and is written as the cap too.
    const double diameter = double(point.diameter) < 999.9 ? double(point.diameter) : 999.9;
    p = field(p, eutecticsNumber(number, diameter), 6);
    m_body.append(line, size_t(p - line));
    m_body.append(nameText.data(), size_t(nameText.length()));
    m_body.push_back('\n');
}

// The format holds two children of a branch. A branch with no own sample still writes
// its end when it forks or ends there (one without samples at the tree's start), so the
// reader sees the branch point or the ending.
void EutecticsWriter::writeTree(const Branch& root, StringView name)
{
    const Sample first = root.m_samples.empty() ? Sample() : root.m_samples.front();
    pointLine(CodeTreeStart, first, String(StringConcat2{padRight(String(StringConcat2{"  ", name}), 10),
                                                         "------     0"}));
    // Children past the second are reported with the other losses, after the writer.
    walkBifurcations(root, [this, &first](const WalkedPoint& point) {
        if (point.repeated && point.end == PointEnd::Continues)
            return;
        const int32_t code = point.end == PointEnd::Forks ? CodeBranchPoint
                             : point.end == PointEnd::Ends ? CodeEnding
                                                           : CodeContinue;
        pointLine(code, point.branch->m_samples.empty() ? first : *point.sample, "");
    });
}

bool EutecticsWriter::write(const MorphologyData& model)
{
    // NEURON's reader makes its soma of the first run of soma points alone and leaves
    // the trees of any other unconnected: the further somas are reported with the other
    // losses, after the writer.
    if (!model.m_somas.empty()) {
        const Soma& soma = model.m_somas.front();
        // Readers make a soma only of a run from its start to its end, and measure across
        // it as an outline: a sphere, a chain or an outline along a line goes as an outline
        // of its surface, at the one decimal written.
        const Soma written = somaAsOutline(soma, isAtOnePlaceWhenWritten(soma.m_samples, 0.1), 0.1f);
        const size_t count = written.m_samples.size();
        for (size_t i = 0; i < count; ++i) {
            const int32_t code = i == 0 ? CodeSomaStart : i + 1 == count ? CodeSomaEnd : CodeSomaPoint;
            // Readers that type sections by the tag column take 1 for the soma.
            pointLine(code, written.m_samples[i],
                      i == 0 ? String(StringConcat2{"  ", padRight(m_somaName, 6)}) : String(), "    1");
        }
    }
    int32_t number = 0;
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot != nullptr)
            writeTree(*tree.m_pRoot, String(StringConcat2{m_dendriteName, intToString(++number)}));
    }
    number = 0;
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot != nullptr)
            writeTree(*tree.m_pRoot, String(StringConcat2{m_axonName, intToString(++number)}));
    }

    String headerText;
    if (m_options != nullptr && m_options->m_bWriteCreator)
        headerText = String(StringConcat5{"File written by ", m_options->m_sProgramName, "(version",
                                          m_options->m_sProgramVersion, " ). "}) +
                     m_options->m_sComment;
    else if (m_options != nullptr && m_options->m_bWriteComment)
        headerText = m_options->m_sComment;
    const uint32_t trees =
        uint32_t(std::min<size_t>(model.m_somas.size(), 1) + model.m_dendrites.size() + model.m_axons.size());
    std::string header;
    auto headerLine = [&header](StringView text) {
        header.append(text.data(), size_t(text.length()));
        header.push_back('\n');
    };
    // The count is of the point lines that follow, whatever the model holds beyond them.
    headerLine(String(StringConcat2{"No. points", padLeft(intToString(m_nPoints), 7, 0)}));
    headerLine(String(StringConcat2{"No. trees ", padLeft(unsignedToString(trees), 7, 0)}));
    headerLine(String(StringConcat2{"Text  ", oneLineText(headerText)}));
    headerLine("");
    headerLine(columnLine);
    headerLine("");
    if (m_bTooWide)
        return false;
    m_output.write(header.data(), int32_t(header.size()));
    m_output.write(m_body.data(), int32_t(m_body.size()));
    return !m_output.m_bFailed;
}

} // namespace

bool exportEutectics(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    EutecticsWriter writer(output, options);
    return writer.write(model);
}

} // namespace quillmere
