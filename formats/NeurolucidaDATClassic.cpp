/*
 * Reads and writes the classic Neurolucida DAT layout: a 66-byte header, then 18-byte records
 * until the input ends. The header holds an 18-byte signature area and six floats: the minimum and
 * maximum X, Y and Z. Each record holds a major byte, a minor byte and four floats: x, y, z and
 * diameter. The importer and exporter override only the header and record hooks of the shared
 * Neurolucida classic base classes, which drive the walk over the model. Validation looks at the
 * first two bytes alone.
 */
#include "formats/NeurolucidaDATClassic.h"

#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "formats/NeurolucidaClassic.h"

#include <cstring>

namespace quillmere {

namespace {

constexpr int32_t signatureSize = 18;
// 18 signature bytes plus six 4-byte floats: 18 + 24 = 66.
constexpr int32_t headerSize = 66;
// Two tag bytes plus four 4-byte floats: 2 + 16 = 18.
constexpr int32_t recordSize = 18;

// The signature is compared as a text, so only its first two bytes (0x03 and the
// terminating zero) decide.
bool signatureMatches(const unsigned char* bytes)
{
    return bytes[0] == 0x03 && bytes[1] == 0x00;
}

// Stores the float's bit pattern lowest byte first through integer shifts, so the written byte
// order does not depend on the host's byte order.
void putFloat(unsigned char* target, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    for (int32_t k = 0; k < 4; ++k)
        target[k] = (unsigned char)(bits >> (8 * k));
}

class NeurolucidaDATClassicImporter : public NeurolucidaClassicImporter {
public:
    // The whole header is read in one piece: a shorter input is no header at all.
    bool readHeader(Input& input, NeurolucidaClassicHeader& header) override
    {
        char bytes[headerSize];
        if (input.read(bytes, headerSize) != headerSize)
            return false;
        if (!signatureMatches(reinterpret_cast<const unsigned char*>(bytes)))
            return false;
        // The reader spans only the 48 bytes after the signature area, which is exactly six
        // floats.
        ByteReader reader(bytes + signatureSize, bytes + headerSize);
        reader.readF32(header.m_fMinX);
        reader.readF32(header.m_fMinY);
        reader.readF32(header.m_fMinZ);
        reader.readF32(header.m_fMaxX);
        reader.readF32(header.m_fMaxY);
        reader.readF32(header.m_fMaxZ);
        return true;
    }

    // A last record cut short ends the input; its bytes are not taken for a point.
    bool readRecord(Input& input, int32_t& major, int32_t& minor, Sample& sample, bool& endOfInput) override
    {
        char bytes[recordSize];
        const int32_t remaining = input.bytesRemaining();
        if (remaining < recordSize) {
            // With, say, 10 bytes left, the warning names both 10 and 18 before reading stops.
            if (remaining > 0) {
                importWarning(String("Ignoring a last record of " + intToString(remaining) + " bytes (a record has " +
                                     intToString(recordSize) + ")"));
                input.Seek(0, 2);
            }
            endOfInput = true;
            return true;
        }
        // A short read is treated as the end of input rather than as a failure.
        if (input.read(bytes, recordSize) != recordSize) {
            endOfInput = true;
            return true;
        }
        ByteReader reader(bytes, bytes + recordSize);
        uint8_t majorByte = 0;
        uint8_t minorByte = 0;
        reader.readU8(majorByte);
        reader.readU8(minorByte);
        reader.readF32(sample.x);
        reader.readF32(sample.y);
        reader.readF32(sample.z);
        reader.readF32(sample.diameter);
        // The unsigned bytes widen to tags in the range 0 to 255.
        major = majorByte;
        minor = minorByte;
        return true;
    }
};

class NeurolucidaDATClassicExporter : public NeurolucidaClassicExporter {
public:
    void writeHeader(Output& output, const NeurolucidaClassicHeader& header) override
    {
        // Zero-filled, so bytes[1] is zero and the written header passes signatureMatches.
        unsigned char bytes[headerSize] = {};
        bytes[0] = 0x03;
        const float extent[6] = {header.m_fMinX, header.m_fMinY, header.m_fMinZ,
                                 header.m_fMaxX, header.m_fMaxY, header.m_fMaxZ};
        for (int32_t k = 0; k < 6; ++k)
            putFloat(bytes + signatureSize + 4 * k, extent[k]);
        output.write(bytes, headerSize);
    }

    void writeRecord(Output& output, int32_t major, int32_t minor, const Sample& sample) override
    {
        unsigned char bytes[recordSize];
        // Only the low 8 bits survive; a major of 258 is written as 2.
        bytes[0] = (unsigned char)(major & 0xFF);
        bytes[1] = (unsigned char)(minor & 0xFF);
        putFloat(bytes + 2, sample.x);
        putFloat(bytes + 6, sample.y);
        putFloat(bytes + 10, sample.z);
        putFloat(bytes + 14, sample.diameter);
        output.write(bytes, recordSize);
    }
};

} // namespace

int32_t validateNeurolucidaDATClassic(Input& input, const ValidationOptions*)
{
    unsigned char bytes[2];
    if (input.bytesRemaining() < 2 || input.read(bytes, 2) != 2)
        return 0;
    // Inputs shorter than two bytes, and non-matching ones, both score 0.
    return signatureMatches(bytes) ? 3 : 0;
}

bool importNeurolucidaDATClassic(Input& input, MorphologyData& model, const ImportOptions* options)
{
    NeurolucidaDATClassicImporter importer;
    return importer.importMorphology(input, model, options);
}

bool importNeurolucidaDATClassicFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    // This file's importer is passed in to handle the opened input.
    return importFromFile(fileName, model, options, importNeurolucidaDATClassic);
}

bool exportNeurolucidaDATClassic(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    const ExportOptions defaults;
    NeurolucidaDATClassicExporter exporter;
    // A null options pointer is replaced by default-constructed export options.
    return exporter.exportMorphology(output, model, options ? options : &defaults);
}

} // namespace quillmere
