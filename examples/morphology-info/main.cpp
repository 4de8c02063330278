// morphology-info FILE [FILE...]: for each file, recognises its format by content as the
// viewer does, imports it and prints one JSON object (one line) with its format, its
// component counts and the global statistics. Imaris scenes are read by the helper
// program installed with the engine package, which the package tells the program of.
#include <quillmere/engine.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

std::string jsonString(const char* text)
{
    std::string quoted = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += char(c);
        }
    }
    return quoted + "\"";
}

// JSON has no NaN or infinity, so those become null. "%f" prints six decimals, so 2.5 becomes
// "2.500000".
std::string jsonNumber(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[512];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

void printFailure(const char* file, const char* reason)
{
    std::printf("{\"file\": %s, \"format\": null, \"error\": %s}\n", jsonString(file).c_str(),
                jsonString(reason).c_str());
}

// The engine's messages during one import; a failure's own text goes into the answer.
class FailureMessages : public MessageSink {
public:
    // The object becomes the global messageSink for its lifetime and puts the previous one back
    // when destroyed, so instances must end in reverse order of creation.
    FailureMessages() : m_pPrevious(messageSink) { messageSink = this; }
    ~FailureMessages() override { messageSink = m_pPrevious; }
    void receive(String message) override
    {
        // Only the first failure message is kept, with its prefix, and later ones are ignored.
        if (m_failure.empty() && StringView(message).startsWith(StringView("Import failure: ")))
            m_failure = message.c_str();
    }
    std::string m_failure;

private:
    MessageSink* m_pPrevious;
};

// Reads, recognises and imports one file; false (with a line saying why) when it cannot.
bool describeFile(const char* file)
{
    Input* input = Input::open(StringView(file));
    if (input == nullptr) {
        printFailure(file, "the file cannot be opened");
        return false;
    }
    std::vector<char> bytes;
    const bool complete = readWholeInput(*input, bytes);
    // The input is freed before the completeness check, so neither path leaks it.
    delete input;
    if (!complete) {
        printFailure(file, "the file cannot be read");
        return false;
    }

    const int32_t format = detectFormat(bytes.data(), bytes.size());
    if (format < 0) {
        printFailure(file, "no content test recognises the file");
        return false;
    }
    MorphologyData model;
    ImportOptions options;
    FailureMessages messages;
    bool imported = false;
    // Importers that read an Input get the bytes already in memory. The others read the file again
    // by name.
    if (canImportFromInput(format)) {
        InputMem memory(bytes.data(), int32_t(bytes.size()), false);
        imported = importBuiltInFormat(format, memory, model, &options);
    } else {
        imported = importBuiltInFormatFromFile(format, file, model, &options);
    }
    const String formatName = getBuiltInFormatDetails(format).getName();
    if (!imported) {
        std::string reason = std::string("the ") + formatName.c_str() + " import failed";
        // The engine's failure text is added only when one arrived while messages was installed.
        if (!messages.m_failure.empty())
            reason += ": " + messages.m_failure;
        printFailure(file, reason.c_str());
        return false;
    }

    MorphologyStatistics statistics;
    std::vector<MorphologyWarning> warnings;
    computeStatistics(model, statistics, warnings);
    const TreeStatistics& trees = statistics.m_treeTotals;
    // The totals add soma figures to tree figures, and spines and markers also count the
    // model-wide ones.
    const int32_t samples = trees.m_nSamples + statistics.m_nSomaSamples;
    const int32_t spines = statistics.m_nGlobalSpines + trees.m_nSpines + statistics.m_nSomaSpines;
    const int32_t markers = trees.m_nMarkers + statistics.m_nGlobalMarkers + statistics.m_nSomaMarkers;

    // The figures of the viewer's "Global Stats." page, under its labels.
    const std::pair<const char*, std::string> globalStatistics[] = {
        {"Num Somas", std::to_string(statistics.m_nSomas)},
        {"Num Dendrites", std::to_string(statistics.m_nDendrites)},
        {"Num Axons", std::to_string(statistics.m_nAxons)},
        {"Total Num Samples", std::to_string(samples)},
        {"Total Num Spines", std::to_string(spines)},
        {"Total Num Markers", std::to_string(markers)},
        {"Tree Branches", std::to_string(trees.m_nBranches)},
        {"Tree Branch Points", std::to_string(trees.m_nBranchPoints)},
        {"Tree Terminals", std::to_string(trees.m_nTerminals)},
        {"Tree Max Branching Order", std::to_string(trees.m_nMaxBranchingOrder)},
        {"Tree Max Path Length", jsonNumber(trees.m_fMaxPathLength)},
        {"Tree Max Phys Length", jsonNumber(trees.m_fMaxPhysicalDistance)},
        {"Tree Min Diameter", jsonNumber(trees.m_fMinDiameter)},
        {"Tree Max Diameter", jsonNumber(trees.m_fMaxDiameter)},
        {"Tree Branch Length", jsonNumber(trees.m_fLength)},
        {"Tree Surface Area", jsonNumber(trees.m_fSurfaceArea)},
        {"Tree Volume", jsonNumber(trees.m_fVolume)},
    };
    // This builds `"Num Somas": 1, "Num Dendrites": 4, ...` in the table's order, with a comma
    // only between entries.
    std::string statisticsText;
    for (const auto& entry : globalStatistics) {
        if (!statisticsText.empty())
            statisticsText += ", ";
        statisticsText += jsonString(entry.first) + ": " + entry.second;
    }

    // The format's key, as the engine names formats in its registry.
    const String formatId = unsignedToHex(formatName.hash().m_nValue, 8);
    // One JSON line per file. warnings gives only how many computeStatistics reported, not their
    // text.
    std::printf("{\"file\": %s, \"format\": %s, \"formatId\": \"%s\", \"somas\": %d, \"dendrites\": %d, \"axons\": %d, \"branches\": %d, "
                "\"samples\": %d, \"markers\": %d, \"spines\": %d, \"warnings\": %zu, \"statistics\": {%s}}\n",
                jsonString(file).c_str(), jsonString(formatName.c_str()).c_str(), formatId.c_str(), statistics.m_nSomas,
                statistics.m_nDendrites, statistics.m_nAxons, trees.m_nBranches, samples, markers, spines,
                warnings.size(), statisticsText.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: morphology-info FILE [FILE...]\n");
        return 2;
    }
    bool allRead = true;
    for (int i = 1; i < argc; ++i)
        allRead = describeFile(argv[i]) && allRead;
    return allRead ? 0 : 1;
}
