/*
 * Defines the style-name table and the option members that are not inline. The import layout
 * angles are copied out as one block, and the export colours get their default names.
 */
#include "core/options/Options.h"

namespace quillmere {

// Indexed by FormatStyle and holds 29 entries. "default" appears at 0 and 25, and "morphMLXSL" at
// 22 and 26, so a text alone does not settle a style number.
const char* const formatStyleNames[FormatStyleCount] = {
    "default",          "modern",  "verbose",    "classicTags",   "noComments",     "compact",
    "nmpml",            "badmarkerblocks", "corrected", "nlxml3",  "nlxml4",         "stdswc",
    "cnicswc",          "gulyasswc", "swc2hoc",  "ntscable",      "slsr",           "cnic",
    "topol",            "topolEnumTrees", "GeometryToNeuron", "OzNeuron", "morphMLXSL", "longpath",
    "shortpath",        "default", "morphMLXSL", "lneuron",       "skeletongraph",
};

ImportOptions::ImportOptions() = default;
ImportOptions::ImportOptions(const ImportOptions& other) = default;
ImportOptions& ImportOptions::operator=(const ImportOptions& other) = default;
ImportOptions::~ImportOptions() = default;

// angles must hold at least nine floats: the fan centre and spread for basal, apical and axon
// trees, then the three child spreads.
void ImportOptions::layoutAngles(float angles[9]) const
{
    angles[0] = m_fBasalFanCentre;
    angles[1] = m_fBasalFanSpread;
    angles[2] = m_fApicalFanCentre;
    angles[3] = m_fApicalFanSpread;
    angles[4] = m_fAxonFanCentre;
    angles[5] = m_fAxonFanSpread;
    angles[6] = m_fBasalChildSpread;
    angles[7] = m_fApicalChildSpread;
    angles[8] = m_fAxonChildSpread;
}

// Only the colour names get values here; the other strings start default-constructed.
ExportOptions::ExportOptions()
    : m_sAxonColour("Red"),
      m_sDendriteColour("Green"),
      m_sSomaColour("Blue"),
      m_sSpineColour("Orange"),
      m_sMarkerColour("Yellow")
{
}

ExportOptions::ExportOptions(const ExportOptions& other) = default;
ExportOptions& ExportOptions::operator=(const ExportOptions& other) = default;
ExportOptions::~ExportOptions() = default;

} // namespace quillmere
