#include "formats/NeurolucidaClassic.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/IO.h"
#include "core/messages/Messages.h"
#include "core/model/SomaForms.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "formats/NeurolucidaVocabulary.h"

#include <limits>
#include <vector>

namespace quillmere {

// ---------------------------------------------------------------------------
// Extent

void takeMaximum(Sample& extent, float x, float y, float z, float diameter)
{
    if (x > extent.x)
        extent.x = x;
    if (y > extent.y)
        extent.y = y;
    if (z > extent.z)
        extent.z = z;
    if (diameter > extent.diameter)
        extent.diameter = diameter;
}

void takeMinimum(Sample& extent, float x, float y, float z, float diameter)
{
    if (x < extent.x)
        extent.x = x;
    if (y < extent.y)
        extent.y = y;
    if (z < extent.z)
        extent.z = z;
    if (diameter < extent.diameter)
        extent.diameter = diameter;
}

// The first point sets both ends, so an extent of negative coordinates keeps its
// real maximum instead of a 0 that no point has.
void SampleExtent::include(float x, float y, float z, float diameter)
{
    if (m_bEmpty) {
        m_max = Sample{x, y, z, diameter};
        m_min = m_max;
        m_bEmpty = false;
        return;
    }
    takeMaximum(m_max, x, y, z, diameter);
    takeMinimum(m_min, x, y, z, diameter);
}

Sample SampleExtent::maximum() const
{
    return m_bEmpty ? Sample{} : m_max;
}

Sample SampleExtent::minimum() const
{
    return m_bEmpty ? Sample{} : m_min;
}

namespace {

// The export core's walk that writes nowhere and keeps the extent of the points of the
// records it would write: the header bounds the file's own records, nothing the file
// leaves out (global and soma markers, spines, children past the second).
class RecordExtent : public NeurolucidaClassicExporter {
public:
    void writeHeader(Output& /*output*/, const NeurolucidaClassicHeader& /*header*/) override {}
    void writeRecord(Output& /*output*/, int32_t /*major*/, int32_t /*minor*/, const Sample& sample) override
    {
        m_extent.include(sample.x, sample.y, sample.z, sample.diameter);
    }

    SampleExtent m_extent;
};

} // namespace

void buildNeurolucidaClassicHeader(const ExportOptions* options, const MorphologyData& model,
                                   NeurolucidaClassicHeader& header)
{
    header = NeurolucidaClassicHeader();
    if (options)
        header.m_sFileId = options->m_sFileName;
    RecordExtent records;
    Output nowhere;
    records.writeSomas(nowhere, model);
    records.writeDendrites(nowhere, model);
    records.writeAxons(nowhere, model);
    const SampleExtent& extent = records.m_extent;
    const Sample maximum = extent.maximum();
    const Sample minimum = extent.minimum();
    header.m_fMaxX = maximum.x;
    header.m_fMaxY = maximum.y;
    header.m_fMaxZ = maximum.z;
    header.m_fMinX = minimum.x;
    header.m_fMinY = minimum.y;
    header.m_fMinZ = minimum.z;
    header.m_nId1 = 150;
}

// ---------------------------------------------------------------------------
// Import core

namespace {

bool isTreeObject(int32_t code)
{
    return code == ClassicDendrite || code == ClassicAxon || code == ClassicApical;
}

// Marker symbols run 1..50; another set number keeps its number in the name only.
constexpr int32_t largestMarkerType = 50;

} // namespace

bool NeurolucidaClassicImporter::hasMoreRecords(Input& input)
{
    return input.bytesRemaining() > 0;
}

bool NeurolucidaClassicImporter::importMorphology(Input& input, MorphologyData& model, const ImportOptions*)
{
    NeurolucidaClassicHeader header;
    if (!readHeader(input, header)) {
        importFailure("Malformed header!");
        return false;
    }
    MorphologyBuilder builder(model);
    int32_t objectCode = -1;  // matches no minor
    bool treeStartPending = false;
    bool somaStartPending = false;
    bool endSeen = false;
    bool expectingSecondBranch = false;
    int32_t forks = 0;
    int32_t secondBranches = 0;
    bool warnedDetachedPoint = false;
    // Set while the current branch holds only the copy of its fork point: real
    // tracings often start a branch away from the fork, and the segment that joins
    // them belongs to the branch. A first point at the fork itself takes the copy's
    // place, keeping its own diameter.
    bool branchStartsAtFork = false;
    auto addTreePoint = [&](const Sample& point) {
        if (branchStartsAtFork) {
            branchStartsAtFork = false;
            const BranchHandle branch = builder.getCurrentBranch();
            const Sample start = branch.lastSample();
            if (branch.sampleCount() == 1 && start.x == point.x && start.y == point.y && start.z == point.z)
                builder.clearCurrentBranchSamples();
        }
        builder.addBranchSample(point.x, point.y, point.z, point.diameter);
    };

    while (hasMoreRecords(input)) {
        int32_t major = 0;
        int32_t minor = 0;
        Sample point;
        bool endOfInput = false;
        if (!readRecord(input, major, minor, point, endOfInput)) {
            importFailure("Malformed sample!");
            return false;
        }
        if (endOfInput)
            break;
        // A negative minor (the text form can hold one) is a code like any other.
        if (minor >= ClassicFirstIgnoredMinor)
            continue;
        switch (major) {
        case ClassicPoint:
            if (minor == ClassicSoma || minor == ClassicSomaPoint) {
                if (builder.somaCount() == 0)
                    builder.addOpenContourSoma();
                builder.addSomaSample(point.x, point.y, point.z, point.diameter);
                break;
            }
            // A tree point before any tree has nothing to attach to.
            if (!builder.getCurrentBranch().isValid()) {
                if (!warnedDetachedPoint) {
                    importWarning("Ignoring points that come before the first tree");
                    warnedDetachedPoint = true;
                }
                break;
            }
            addTreePoint(point);
            if (minor != objectCode + 1 && minor != objectCode) {
                importWarning("Unexpected minor number");
            } else if (endSeen) {
                endSeen = false;
                if (secondBranches < forks)
                    expectingSecondBranch = true;
                else
                    treeStartPending = true;
            }
            break;
        case ClassicObjectStart:
            if (expectingSecondBranch) {
                expectingSecondBranch = false;
                if (builder.moveToAncestorWithOneChild().isValid()) {
                    builder.addChildBranch(true);
                    branchStartsAtFork = true;
                    addTreePoint(point);
                }
                ++secondBranches;
            } else if (somaStartPending) {
                somaStartPending = false;
                builder.addOpenContourSoma();
                builder.addSomaSample(point.x, point.y, point.z, point.diameter);
                objectCode = minor;
            } else if (treeStartPending) {
                treeStartPending = false;
                branchStartsAtFork = false;
                objectCode = minor;
                if (minor == ClassicDendrite || minor == ClassicApical) {
                    builder.addDendriteWithSample(point.x, point.y, point.z, point.diameter);
                    if (minor == ClassicApical)
                        builder.markCurrentDendriteApical();
                } else if (minor == ClassicAxon) {
                    builder.addAxonWithSample(point.x, point.y, point.z, point.diameter);
                }
            }
            break;
        case ClassicMarker: {
            Marker marker;
            marker.x = point.x;
            marker.y = point.y;
            marker.z = point.z;
            marker.diameter = point.diameter;
            marker.type = minor >= 0 && minor <= largestMarkerType ? minor : 1;
            const String name = markerNameForNumber(uint32_t(minor));
            if (objectCode == ClassicSoma && builder.somaCount() > 0)
                builder.addSomaMarker(name, marker.x, marker.y, marker.z, marker.diameter, marker.type);
            else if (builder.getCurrentBranch().isValid() && isTreeObject(objectCode))
                builder.addBranchMarker(name, marker.x, marker.y, marker.z, marker.diameter, marker.type);
            else
                builder.addGlobalMarker(name, marker);
            break;
        }
        case ClassicControl:
            endSeen = false;
            if (expectingSecondBranch) {
                importWarning("Expecting second branch, but found new object instead");
                expectingSecondBranch = false;
            }
            if (isTreeObject(minor)) {
                treeStartPending = true;
            } else if (minor == ClassicFork) {
                if (!treeStartPending) {
                    if (builder.getCurrentBranch().isValid()) {
                        addTreePoint(point);
                        builder.addChildBranch(true);
                        branchStartsAtFork = true;
                        ++forks;
                    } else if (!warnedDetachedPoint) {
                        importWarning("Ignoring points that come before the first tree");
                        warnedDetachedPoint = true;
                    }
                }
            } else if (minor == ClassicSoma) {
                somaStartPending = true;
            } else if (minor >= ClassicBranchEnd && minor <= ClassicLastBranchEnd) {
                endSeen = true;
            } else {
                importWarning(String("Unknown minor: " + intToString(minor)));
            }
            break;
        case 32:
        case 33:
            break;
        default:
            importWarning(String("Ignoring unknown major: " + intToString(major)));
            break;
        }
        if (builder.reportFailure())
            return false;
    }
    if (expectingSecondBranch)
        importWarning("Terminated without finding second branch\n");
    builder.commit();
    model.mergeUnaryBranches();
    model.duplicateLoneRootSamples();
    return true;
}

// ---------------------------------------------------------------------------
// Export core

bool NeurolucidaClassicExporter::exportMorphology(Output& output, const MorphologyData& model,
                                                  const ExportOptions* options)
{
    m_bTooManyChildren = false;
    m_bTooManyMarkerSets = false;
    NeurolucidaClassicHeader header;
    buildNeurolucidaClassicHeader(options, model, header);
    writeHeader(output, header);
    writeSomas(output, model);
    writeDendrites(output, model);
    writeAxons(output, model);
    writeEnd(output);
    if (m_bTooManyChildren)
        exportWarning("Only the first two children of a branch were written: the format holds no more");
    if (m_bTooManyMarkerSets)
        exportWarning(String("Only the first " + intToString(ClassicLastBranchEnd) +
                             " marker names of a branch were written: the format holds no more"));
    // Only tree markers are written; what else is left out is said, not lost unseen.
    bool somaMarkers = false;
    bool somaSpines = false;
    for (const Soma& soma : model.m_somas) {
        somaMarkers = somaMarkers || !soma.m_markers.empty();
        somaSpines = somaSpines || !soma.m_spines.empty();
    }
    if (somaMarkers)
        exportWarning("Didn't write the soma markers");
    if (!model.m_global.m_markers.empty())
        exportWarning("Didn't write the global markers");
    if (somaSpines || model.hasSpines())
        exportWarning("Didn't write the spines: the format has no place for them");
    output.flush();
    return !output.m_bFailed;
}

void NeurolucidaClassicExporter::writeSomas(Output& output, const MorphologyData& model)
{
    for (const Soma& soma : model.m_somas) {
        // A soma without samples has no first point to start with.
        if (soma.m_samples.empty())
            continue;
        // Readers take the soma's records for an outline and measure across it: a sphere,
        // a chain or an outline along a line goes as an outline of its surface. The text
        // variant writes two decimals; the binary one writes the same somas.
        const float step = 0.01f;
        const Soma written = somaAsOutline(soma, isAtOnePlaceWhenWritten(soma.m_samples, step), step);
        const SampleVector& samples = written.m_samples;
        writeRecord(output, ClassicControl, ClassicSoma, samples.front());
        writeRecord(output, ClassicObjectStart, ClassicSoma, samples.front());
        for (size_t n = 1; n < samples.size(); ++n)
            writeRecord(output, ClassicPoint, ClassicSomaPoint, samples[n]);
    }
}

void NeurolucidaClassicExporter::writeDendrites(Output& output, const MorphologyData& model)
{
    for (const Tree& tree : model.m_dendrites) {
        if (!tree.m_pRoot || tree.m_pRoot->m_samples.empty())
            continue;
        const int32_t code = tree.m_nType == TreeApical ? ClassicApical : ClassicDendrite;
        writeRecord(output, ClassicControl, code, tree.m_pRoot->m_samples.front());
        writeRecord(output, ClassicObjectStart, code, tree.m_pRoot->m_samples.front());
        writeBranch(output, tree.m_pRoot, code);
    }
}

void NeurolucidaClassicExporter::writeAxons(Output& output, const MorphologyData& model)
{
    for (const Tree& tree : model.m_axons) {
        if (!tree.m_pRoot || tree.m_pRoot->m_samples.empty())
            continue;
        writeRecord(output, ClassicControl, ClassicAxon, tree.m_pRoot->m_samples.front());
        writeRecord(output, ClassicObjectStart, ClassicAxon, tree.m_pRoot->m_samples.front());
        writeBranch(output, tree.m_pRoot, ClassicAxon);
    }
}

// The records of one branch are written, then its first child's subtree, then (for a
// first child) its second sibling's subtree. Walked with an explicit stack.
void NeurolucidaClassicExporter::writeBranch(Output& output, const Branch* start, int32_t objectCode)
{
    const int32_t pointCode = objectCode + 1;
    std::vector<const Branch*> pending{start};
    while (!pending.empty()) {
        const Branch* branch = pending.back();
        pending.pop_back();
        const SampleVector& samples = branch->m_samples;
        const Branch* parent = branch->m_pParent;
        const bool isFirstChild = parent && parent->m_pFirstChild == branch;
        if (parent && !isFirstChild && !samples.empty())
            writeRecord(output, ClassicObjectStart, pointCode, samples.front());
        for (size_t n = 1; n + 1 < samples.size(); ++n)
            writeRecord(output, ClassicPoint, pointCode, samples[n]);
        int32_t setNumber = 0;
        for (const auto& entry : branch->m_markers) {
            ++setNumber;
            // Set numbers past the last branch-end code are ignored when read back.
            if (setNumber > ClassicLastBranchEnd) {
                m_bTooManyMarkerSets = true;
                break;
            }
            for (const Marker& marker : entry.second)
                writeRecord(output, ClassicMarker, setNumber, Sample{marker.x, marker.y, marker.z, marker.diameter});
        }
        const Branch* firstChild = branch->m_pFirstChild;
        if (!samples.empty()) {
            const Sample& last = samples.back();
            if (!firstChild) {
                writeRecord(output, ClassicControl, ClassicBranchEnd, last);
                writeRecord(output, ClassicPoint, pointCode, last);
            } else if (firstChild->m_pNextSibling) {
                writeRecord(output, ClassicControl, ClassicFork, last);
                writeRecord(output, ClassicPoint, pointCode,
                            firstChild->m_samples.empty() ? last : firstChild->m_samples.front());
            } else {
                writeRecord(output, ClassicPoint, pointCode, last);
                // An only child goes on in the same branch when read; its first sample
                // is written unless it repeats the end it follows.
                if (!firstChild->m_samples.empty()) {
                    const Sample& next = firstChild->m_samples.front();
                    if (next.x != last.x || next.y != last.y || next.z != last.z)
                        writeRecord(output, ClassicPoint, pointCode, next);
                }
            }
        }
        // The second child follows the whole subtree of the first.
        if (isFirstChild && branch->m_pNextSibling) {
            pending.push_back(branch->m_pNextSibling);
            if (branch->m_pNextSibling->m_pNextSibling)
                m_bTooManyChildren = true;
        }
        if (firstChild)
            pending.push_back(firstChild);
    }
}

} // namespace quillmere
