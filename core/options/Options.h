#pragma once
// The caller's choices handed to every import, export and content test.

#include "core/text/String.h"

#include <cstdint>

namespace quillmere {

// Style numbers carried by ImportOptions and ExportOptions.
enum FormatStyle : int32_t {
    StyleDefault = 0,
    StyleModern = 1,
    StyleVerbose = 2,
    StyleClassicTags = 3,
    StyleNoComments = 4,
    StyleCompact = 5,
    StyleNmpml = 6,
    StyleBadMarkerBlocks = 7,
    StyleCorrected = 8,
    StyleNlxml3 = 9,
    StyleNlxml4 = 10,
    StyleStdSwc = 11,
    StyleCnicSwc = 12,
    StyleGulyasSwc = 13,
    StyleSwc2Hoc = 14,
    StyleNtsCable = 15,
    StyleSlsr = 16,
    StyleCnic = 17,
    StyleTopol = 18,
    StyleTopolEnumTrees = 19,
    StyleGeometryToNeuron = 20,
    StyleOzNeuron = 21,
    StyleMorphMLXSL = 22,
    StyleLongPath = 23,
    StyleShortPath = 24,
    StyleDefault2 = 25,
    StyleMorphMLXSL2 = 26,
    StyleLNeuron = 27,
    StyleSkeletonGraph = 28,
    FormatStyleCount = 29
};

// The text of each style number, in style order.
extern const char* const formatStyleNames[FormatStyleCount];

class ImportOptions {
public:
    bool m_bUseAxonName = false;
    bool m_bUseSomaName = false;
    bool m_bUseDendriteName = false;
    bool m_bAllContoursAreSomas = false;
    int32_t m_nStyle = StyleDefault;
    String m_sAxonName;
    String m_sDendriteName;
    String m_sSomaName;
    // Layout angles in degrees, handed as one block to convertLengthsToCoordinates.
    float m_fBasalFanCentre = 90.0f;
    float m_fBasalFanSpread = 150.0f;
    float m_fApicalFanCentre = 270.0f;
    float m_fApicalFanSpread = 45.0f;
    float m_fAxonFanCentre = 180.0f;
    float m_fAxonFanSpread = 45.0f;
    float m_fBasalChildSpread = 36.0f;
    float m_fApicalChildSpread = 36.0f;
    float m_fAxonChildSpread = 36.0f;

    ImportOptions();
    ImportOptions(const ImportOptions& other);
    ImportOptions& operator=(const ImportOptions& other);
    ~ImportOptions();

    // The nine angles above, in their order.
    void layoutAngles(float angles[9]) const;
};

class ExportOptions {
public:
    String m_sProgramName;
    String m_sProgramVersion;
    String m_sFileName;
    int32_t m_nStyle = StyleDefault;
    // Index into the NeuroML version table; 13 is "1.8.2".
    int32_t m_nVersion = 13;
    String m_sCellName;
    String m_sComment;
    bool m_bWriteCreator = false;
    bool m_bWriteComment = false;
    bool m_bUseSomaName = false;
    bool m_bUseAxonName = false;
    bool m_bUseDendriteName = false;
    String m_sSomaName;
    String m_sAxonName;
    String m_sDendriteName;
    String m_sAxonColour;
    String m_sDendriteColour;
    String m_sSomaColour;
    String m_sSpineColour;
    String m_sMarkerColour;

    ExportOptions();
    ExportOptions(const ExportOptions& other);
    ExportOptions& operator=(const ExportOptions& other);
    ~ExportOptions();
};

class ValidationOptions {
public:
    bool m_bStrict = false;
};

} // namespace quillmere
