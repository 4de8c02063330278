#pragma once
// The record stream shared by the two classic Neurolucida formats (text and
// binary): a header, then records of (major, minor, point). The variants supply
// only the encoding of headers and records; the cores here rebuild somas and
// binary trees from records and turn a model into records.

#include "core/model/MorphologyData.h"
#include "core/text/String.h"

#include <cstdint>

namespace quillmere {

class Input;
class Output;
class ImportOptions;
class ExportOptions;

struct NeurolucidaClassicHeader {
    String m_sFileId;
    float m_fMaxX = 0.0f;
    float m_fMaxY = 0.0f;
    float m_fMaxZ = 0.0f;
    float m_fMinX = 0.0f;
    float m_fMinY = 0.0f;
    float m_fMinZ = 0.0f;
    int32_t m_nFileType = 0;
    int32_t m_nId1 = 0;
    int32_t m_nId2 = 0;
    float m_fRefX = 0.0f;
    float m_fRefY = 0.0f;
    float m_fRefZ = 0.0f;
    float m_fRotation = 0.0f;
    int32_t m_nGxAlpha = 0;
    int32_t m_nGxBeta = 0;
    int32_t m_nGxGamma = 0;
};

// Record codes.
enum NeurolucidaClassicMajor : int32_t {
    ClassicPoint = 1,         // a point of the current object; minor: its point code
    ClassicObjectStart = 2,   // first point of an object or of the second branch at a fork
    ClassicMarker = 3,        // minor: the marker set number, from 1
    ClassicControl = 10,      // object start, fork (5) or branch end (101..110)
};

enum NeurolucidaClassicCode : int32_t {
    ClassicDendrite = 1,
    ClassicFork = 5,
    ClassicAxon = 21,
    ClassicSoma = 41,
    ClassicSomaPoint = 42,
    ClassicApical = 61,
    ClassicBranchEnd = 101,
    ClassicLastBranchEnd = 110,
    // Minors from here on are ignored by the importer.
    ClassicFirstIgnoredMinor = 111,
};

// Componentwise extent of the points seen. Empty until a point is included; an
// empty extent reports 0 as its minimum and maximum.
struct SampleExtent {
    Sample m_max;
    Sample m_min;
    bool m_bEmpty = true;

    void include(float x, float y, float z, float diameter);

    Sample maximum() const;
    Sample minimum() const;
};

void takeMaximum(Sample& extent, float x, float y, float z, float diameter);
void takeMinimum(Sample& extent, float x, float y, float z, float diameter);
// The file id and the extent of the points of the records the export core writes.
void buildNeurolucidaClassicHeader(const ExportOptions* options, const MorphologyData& model,
                                   NeurolucidaClassicHeader& header);

class NeurolucidaClassicImporter {
public:
    virtual ~NeurolucidaClassicImporter() = default;

    // False when the header is malformed.
    virtual bool readHeader(Input& input, NeurolucidaClassicHeader& header) = 0;
    // False when the record is malformed. A variant whose input ends before a
    // further record answers true with endOfInput set.
    virtual bool readRecord(Input& input, int32_t& major, int32_t& minor, Sample& sample, bool& endOfInput) = 0;
    // Whether records may follow: the input has bytes left, unless the variant reads its
    // text from a copy of its own.
    virtual bool hasMoreRecords(Input& input);

    // Reads the header and every record into the model (adding to what it holds).
    bool importMorphology(Input& input, MorphologyData& model, const ImportOptions* options);
};

class NeurolucidaClassicExporter {
public:
    virtual ~NeurolucidaClassicExporter() = default;

    virtual void writeHeader(Output& output, const NeurolucidaClassicHeader& header) = 0;
    virtual void writeRecord(Output& output, int32_t major, int32_t minor, const Sample& sample) = 0;
    // After the last record: an exporter that gathers what it writes hands it to the output here.
    virtual void writeEnd(Output& /*output*/) {}

    // False when the output failed.
    bool exportMorphology(Output& output, const MorphologyData& model, const ExportOptions* options);

    void writeSomas(Output& output, const MorphologyData& model);
    void writeDendrites(Output& output, const MorphologyData& model);
    void writeAxons(Output& output, const MorphologyData& model);
    // The branch, its subtree and, for a first child, its second sibling.
    void writeBranch(Output& output, const Branch* branch, int32_t objectCode);

private:
    bool m_bTooManyChildren = false;
    bool m_bTooManyMarkerSets = false;
};

} // namespace quillmere
