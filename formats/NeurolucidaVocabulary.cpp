/*
 * Holds the Neurolucida lookup tables (colour names with RGB values, marker-symbol names indexed
 * by symbol number, and point-type names) and the functions that map between names, indices and
 * colours. Name lookups scan a table from front to back and fall back to a default when nothing
 * matches: 20 for colours, 1 for markers and 0 for point types. Colour options are read either as
 * "RGB(r:g:b)" text or as a table name. The soma test checks fixed names first and then the import
 * options.
 */
#include "formats/NeurolucidaVocabulary.h"

#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/StringList.h"

namespace quillmere {

// Each entry's position is the colour index that neurolucidaColourIndex answers and
// neurolucidaColourRgb takes.
const NeurolucidaColour neurolucidaColours[neurolucidaColourCount] = {
    {"Red", 255, 0, 0},         {"Green", 0, 255, 0},         {"Blue", 0, 0, 255},
    {"Magenta", 255, 0, 255},   {"Cyan", 0, 255, 255},        {"Yellow", 255, 255, 0},
    {"Orange", 255, 165, 0},    {"White", 255, 255, 255},     {"DarkRed", 139, 0, 0},
    {"DarkGreen", 1, 50, 32},   {"DarkBlue", 0, 0, 139},      {"DarkMagenta", 139, 0, 139},
    {"DarkCyan", 0, 139, 139},  {"DarkYellow", 139, 139, 0},  {"BrightGray", 211, 211, 211},
    {"MediumGray", 128, 128, 128}, {"SkyBlue", 135, 206, 235}, {"MoneyGreen", 33, 108, 42},
    {"Cream", 255, 253, 208},
};

// The "Unknown<n>" entries are real names: files carry them and they read back.
const char* const neurolucidaMarkerNames[neurolucidaMarkerNameCount] = {
    "Invalid",       "Dot",           "OpenCircle",    "Cross",         "Plus",
    "OpenTriangle",  "Unknown6",      "OpenSquare",    "Asterisk",      "Unknown9",
    "FilledStar",    "FilledCircle",  "FilledUpTriangle", "Unknown13",  "FilledSquare",
    "FilledDiamond", "Flower",        "OpenStar",      "DoubleCircle",  "Circle1",
    "Circle2",       "Circle3",       "Circle4",       "Circle5",       "Circle6",
    "Flower2",       "CircleCross",   "Unknown27",     "Unknown28",     "SnowFlake",
    "Unknown30",     "Unknown31",     "MalteseCross",  "FilledQuadStar", "OpenQuadStar",
    "Flower3",       "Pinwheel",      "TexacoStar",    "Unknown38",     "Unknown39",
    "Unknown40",     "ThinArrow",     "Unknown42",     "Unknown43",     "Unknown44",
    "Unknown45",     "Unknown46",     "Unknown47",     "Splat",         "CircleArrow",
    "Unknown50",
};

// Each entry's position is the ending-type index, and index 0 ("Normal") is the fallback of
// neurolucidaPointTypeIndex.
const char* const neurolucidaPointTypeNames[neurolucidaPointTypeCount] = {
    "Normal", "High", "Low", "Midpoint", "Incomplete", "Origin", "Generated",
};

int32_t neurolucidaColourIndex(StringView name)
{
    for (int32_t index = 0; index < neurolucidaColourCount; ++index) {
        if (name.equals(neurolucidaColours[index].m_pName))
            return index;
    }
    // 20 lies outside 0..18, so a caller must test for it before passing the index on to
    // neurolucidaColourRgb.
    return neurolucidaUnknownColour;
}

void neurolucidaColourRgb(int32_t index, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    // The table is indexed directly, so the index must lie within 0..18; neurolucidaUnknownColour
    // is not a valid argument.
    const NeurolucidaColour& colour = neurolucidaColours[index];
    red = colour.m_nRed;
    green = colour.m_nGreen;
    blue = colour.m_nBlue;
}

bool isKnownNeurolucidaMarkerType(int32_t index)
{
    if (index < 1 || index >= neurolucidaMarkerNameCount)
        return false;
    // Placeholder entries are recognised by their "Unknown" prefix: index 6 gives false, index 7
    // ("OpenSquare") gives true.
    return !StringView(neurolucidaMarkerNames[index]).startsWith("Unknown");
}

String neurolucidaMarkerName(int32_t index)
{
    // There is no range check here; neurolucidaMarkerNameClamped is the form for indices read from
    // files.
    return String(neurolucidaMarkerNames[index]);
}

String neurolucidaMarkerNameClamped(int32_t index)
{
    // For example, 0 or 51 becomes 1, which gives "Dot".
    if (index < 1 || index >= neurolucidaMarkerNameCount)
        index = 1;
    return neurolucidaMarkerName(index);
}

// Where the name stands among names[first] to names[count - 1], or -1.
static int32_t indexOfName(const char* const* names, int32_t first, int32_t count, StringView name)
{
    // A linear scan from first, so a name listed twice would answer its lowest index.
    for (int32_t index = first; index < count; ++index) {
        if (name.equals(names[index]))
            return index;
    }
    return -1;
}

int32_t neurolucidaMarkerType(StringView name)
{
    // Starting at 1 makes "Invalid" unmatchable, while placeholders such as "Unknown27" still
    // match their own index.
    const int32_t index = indexOfName(neurolucidaMarkerNames, 1, neurolucidaMarkerNameCount, name);
    return index < 0 ? 1 : index;
}

bool isNeurolucidaMarkerName(StringView name)
{
    return indexOfName(neurolucidaMarkerNames, 1, neurolucidaMarkerNameCount, name) >= 0;
}

String markerNameForNumber(uint32_t number)
{
    String digits = unsignedToString(number);
    return "Marker " + digits;
}

bool isNeurolucidaPointType(StringView name)
{
    return indexOfName(neurolucidaPointTypeNames, 0, neurolucidaPointTypeCount, name) >= 0;
}

int32_t neurolucidaPointTypeIndex(StringView name)
{
    const int32_t index = indexOfName(neurolucidaPointTypeNames, 0, neurolucidaPointTypeCount, name);
    return index < 0 ? 0 : index;
}

String neurolucidaPointTypeName(int32_t index)
{
    return String(neurolucidaPointTypeNames[index]);
}

bool neurolucidaColourOptionRgb(StringView option, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    if (option.contains("RGB")) {
        // Example: "RGB(300:-5)" splits into "300" and "-5", giving red 44 and green 251, while
        // blue keeps its initial 0.
        StringList parts = option.after("(").before(")").splitAtChar(':');
        int32_t values[3] = {0, 0, 0};
        int32_t index = 0;
        for (const String& part : parts) {
            // Any parts beyond the third are ignored.
            if (index == 3)
                break;
            const int32_t value = part.trim().toInt(0) % 256;
            // C++ % keeps the sign of the dividend, so a negative remainder is shifted into
            // 0..255.
            values[index++] = value < 0 ? value + 256 : value;
        }
        red = uint8_t(values[0]);
        green = uint8_t(values[1]);
        blue = uint8_t(values[2]);
        return true;
    }
    // Text without "RGB" must be a whole table name; any other text answers false and leaves the
    // outputs untouched.
    const int32_t index = neurolucidaColourIndex(option);
    if (index == neurolucidaUnknownColour)
        return false;
    neurolucidaColourRgb(index, red, green, blue);
    return true;
}

bool isNeurolucidaSomaName(StringView name, const ImportOptions* options)
{
    // The all-contours option overrides every name test.
    if (options && options->m_bAllContoursAreSomas)
        return true;
    // "Soma" matches anywhere in the name (for example "Soma 2"), while the two cell-body
    // spellings must match whole.
    if (name.equals("Cell Body") || name.equals("CellBody") || name.contains("Soma"))
        return true;
    // The configured soma name is a substring test, consulted only after the fixed names have
    // failed.
    if (options && options->m_bUseSomaName)
        return name.contains(options->m_sSomaName);
    return false;
}

} // namespace quillmere
