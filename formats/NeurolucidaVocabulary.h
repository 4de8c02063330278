#pragma once
// Word lists shared by the Neurolucida formats and NeuroZoom: colour names with
// their RGB values, marker-symbol names and point-type (branch ending) names.
// Every name lookup ignores case and compares whole texts.

#include "core/text/String.h"

#include <cstdint>

namespace quillmere {

class ImportOptions;

constexpr int32_t neurolucidaColourCount = 19;
// What neurolucidaColourIndex answers for a name that is not in the table.
constexpr int32_t neurolucidaUnknownColour = 20;
constexpr int32_t neurolucidaMarkerNameCount = 51;
constexpr int32_t neurolucidaPointTypeCount = 7;

struct NeurolucidaColour {
    const char* m_pName;
    uint8_t m_nRed;
    uint8_t m_nGreen;
    uint8_t m_nBlue;
};

extern const NeurolucidaColour neurolucidaColours[neurolucidaColourCount];
extern const char* const neurolucidaMarkerNames[neurolucidaMarkerNameCount];
extern const char* const neurolucidaPointTypeNames[neurolucidaPointTypeCount];

// The red, green and blue of a colour option as the Neurolucida writers take it:
// a text holding "RGB" gives the ":"-separated values between its first "(" and the
// next ")" (each modulo 256, a missing one 0), a colour name its table values. False,
// with the outputs untouched, for any other text.
bool neurolucidaColourOptionRgb(StringView option, uint8_t& red, uint8_t& green, uint8_t& blue);

// Index 0..18 of the colour, or 20 when the name is none of them.
int32_t neurolucidaColourIndex(StringView name);
// The index must be 0..18.
void neurolucidaColourRgb(int32_t index, uint8_t& red, uint8_t& green, uint8_t& blue);

// True for the named marker symbols; false for 0, the "Unknown<n>" entries and
// anything outside 1..50.
bool isKnownNeurolucidaMarkerType(int32_t index);
// The index must be 0..50.
String neurolucidaMarkerName(int32_t index);
// An index below 1 or above 50 is taken as 1 ("Dot").
String neurolucidaMarkerNameClamped(int32_t index);
// Index 1..50 of the name; 1 ("Dot") when none matches ("Invalid" never does).
int32_t neurolucidaMarkerType(StringView name);
bool isNeurolucidaMarkerName(StringView name);
// "Marker " and the number: the name the classic formats give a marker set.
String markerNameForNumber(uint32_t number);

bool isNeurolucidaPointType(StringView name);
// Index 0..6 of the name; 0 ("Normal") when none matches.
int32_t neurolucidaPointTypeIndex(StringView name);
// The index must be 0..6.
String neurolucidaPointTypeName(int32_t index);

// The soma test of the Neurolucida readers for a contour name, under the soma
// options of the running import (null options: the defaults).
bool isNeurolucidaSomaName(StringView name, const ImportOptions* options);

} // namespace quillmere
