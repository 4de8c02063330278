#include "formats/Glasgow.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Memory.h"
#include "core/io/Scan.h"
#include "core/io/TextOutput.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace quillmere {

namespace {

static const char* const cellBodySection = "cellbody";
static const char* const branchSection = "branch";
static const char* const axonBranchSection = "axonbranch";
static const char* const markerSection = "marker";

} // namespace

// ---- Content test --------------------------------------------------------------

int32_t validateGlasgow(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView first;
    StringView second;
    // The file starts with a line of no data; more such lines may follow it.
    if (!window.nextLine(first) || !isBlank(first) || !window.nextDataLine(second))
        return 0;
    return second.contains(cellBodySection) || second.contains(axonBranchSection) || second.contains(branchSection)
               ? 3
               : 0;
}

// ---- Reader --------------------------------------------------------------------

namespace {

struct GlasgowSection {
    int32_t kind = 1;
    SampleVector samples;
    MarkerMap markers;
    bool used = false;
};

// Points closer than this join a branch to the one it continues.
constexpr float joinDistance = 0.01f;

bool isClose(const Sample& a, const Sample& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz) < joinDistance;
}

// Points filed in cubes of the join distance, so the points near a place are found
// in the 27 cubes around it rather than by comparing with every earlier point.
class PointGrid {
public:
    void add(const Sample& point, uint32_t section) { m_cells[cellOf(point)].push_back(section); }

    // Every section filed within one cube of the point, in no particular order.
    template <typename Visit>
    void forEachNear(const Sample& point, Visit visit)
    {
        const Cell centre = cellOf(point);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    auto found = m_cells.find({centre.x + dx, centre.y + dy, centre.z + dz});
                    if (found != m_cells.end())
                        visit(found->second);
                }
    }

private:
    struct Cell {
        int64_t x, y, z;

        bool operator==(const Cell& other) const { return x == other.x && y == other.y && z == other.z; }
    };
    // The three coordinates mixed into one value; no text is made per lookup.
    struct CellHash {
        size_t operator()(const Cell& cell) const
        {
            uint64_t hash = uint64_t(cell.x) * 0x9E3779B97F4A7C15ull;
            hash = (hash ^ (hash >> 29) ^ uint64_t(cell.y)) * 0xBF58476D1CE4E5B9ull;
            hash = (hash ^ (hash >> 31) ^ uint64_t(cell.z)) * 0x94D049BB133111EBull;
            return size_t(hash ^ (hash >> 32));
        }
    };

    static int64_t coordinate(float value)
    {
        const double scaled = std::floor(double(value) / double(joinDistance));
        if (scaled > -1e15 && scaled < 1e15)
            return int64_t(scaled);
        // So far out, neighbouring floats lie much further apart than the join
        // distance: only the same value is close, so the value itself is the cube,
        // beyond every cube of the near range. Far places sharing one cube would make
        // a file of them compare every point with every other.
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        const int64_t cube = (int64_t(1) << 52) + int64_t(bits);
        return value < 0.0f ? -cube : cube;
    }
    static Cell cellOf(const Sample& point) { return {coordinate(point.x), coordinate(point.y), coordinate(point.z)}; }

    std::unordered_map<Cell, std::vector<uint32_t>, CellHash> m_cells;
};

class GlasgowReader {
public:
    GlasgowReader(MorphologyData& model, const char* begin, const char* end) : m_builder(model), m_lines(begin, end) {}

    bool read();

private:
    enum LastKind { LastNone, LastSoma, LastBranch };

    bool readPoints(int32_t count, SampleVector& points);
    void addSection(BranchHandle branch, const GlasgowSection& section);
    void makeRoots();
    void attachChildren(TreeList& trees);

    MorphologyBuilder m_builder;
    LineScanner m_lines;
    std::vector<GlasgowSection> m_sections;
    LastKind m_lastKind = LastNone;
    IncompleteLines m_shortPoints;
    PointGrid m_starts;
};

bool GlasgowReader::readPoints(int32_t count, SampleVector& points)
{
    StringView line;
    if (!m_lines.nextLine(line) || !line.trim().isEmpty()) {
        importFailure("Expecting empty line!");
        return false;
    }
    // The count is only trusted as far as lines follow: nothing is reserved from it.
    // A line of no data among the points holds none.
    for (int32_t i = 0; i < count; ++i) {
        if (!m_lines.nextDataLine(line)) {
            importFailure("File terminates prematurely.");
            return false;
        }
        FieldScanner fields(line);
        Sample point;
        fields.readFloatOrNonFinite(point.x);
        fields.readFloatOrNonFinite(point.y);
        fields.readFloatOrNonFinite(point.z);
        fields.readFloatOrNonFinite(point.diameter);
        if (fields.failed())
            m_shortPoints.add(m_lines.lineNumber());
        points.push_back(point);
    }
    return true;
}

bool GlasgowReader::read()
{
    StringView line;
    SampleVector points;
    while (m_lines.nextDataLine(line)) {
        const int32_t count = line.afterLast(" ").toInt(0);
        points.clear();
        if (line.contains(cellBodySection)) {
            if (!readPoints(count, points))
                return false;
            m_builder.addOpenContourSoma();
            for (const Sample& point : points)
                m_builder.addSomaSample(point.x, point.y, point.z, point.diameter);
            m_lastKind = LastSoma;
        } else if (line.contains(axonBranchSection) || line.contains(branchSection)) {
            GlasgowSection section;
            section.kind = line.contains(axonBranchSection) ? 2 : 1;
            if (!readPoints(count, section.samples))
                return false;
            m_sections.push_back(std::move(section));
            m_lastKind = LastBranch;
        } else if (line.contains(markerSection)) {
            // "marker <name number> <count>"; a single number is both.
            const StringView numbers = line.after(markerSection).trim();
            const int32_t nameNumber = numbers.toInt(0);
            const String name(StringConcat2{"Marker ", intToString(nameNumber)});
            if (!readPoints(count, points))
                return false;
            for (const Sample& point : points) {
                Marker marker;
                marker.x = point.x;
                marker.y = point.y;
                marker.z = point.z;
                marker.diameter = point.diameter;
                if (m_lastKind == LastSoma)
                    m_builder.addSomaMarker(name, point.x, point.y, point.z, point.diameter, 0);
                else if (m_lastKind == LastBranch)
                    m_sections.back().markers[name].push_back(marker);
                else
                    // Markers before any structure belong to the neuron as a whole.
                    m_builder.addGlobalMarker(name, marker);
            }
        } else {
            importFailure(String(StringConcat2{"Unexpected structure name: ", line}));
            return false;
        }
    }

    makeRoots();
    attachChildren(m_builder.m_data.m_dendrites);
    attachChildren(m_builder.m_data.m_axons);
    for (size_t i = 0; i < m_sections.size(); ++i) {
        if (!m_sections[i].used)
            importWarning(String(StringConcat2{"Branch data could be integrated into neuron: branch #",
                                               intToString(int32_t(i))}));
    }
    m_shortPoints.report(shortPointLines);
    if (m_builder.reportFailure())
        return false;
    m_builder.commit();
    return true;
}

void GlasgowReader::addSection(BranchHandle branch, const GlasgowSection& section)
{
    for (const Sample& sample : section.samples)
        branch.addSample(sample);
    for (const auto& entry : section.markers) {
        for (const Marker& marker : entry.second)
            branch.addMarker(entry.first, marker);
    }
}

// A section that starts where no earlier section ends starts a tree. A section with
// no points has no place to start from and is never placed.
void GlasgowReader::makeRoots()
{
    PointGrid ends;
    for (uint32_t i = 0; i < uint32_t(m_sections.size()); ++i) {
        GlasgowSection& section = m_sections[i];
        if (section.samples.empty())
            continue;
        const Sample& first = section.samples.front();
        bool continues = false;
        ends.forEachNear(first, [&](const std::vector<uint32_t>& candidates) {
            for (size_t k = 0; !continues && k < candidates.size(); ++k)
                continues = isClose(m_sections[candidates[k]].samples.back(), first);
        });
        ends.add(section.samples.back(), i);
        if (continues) {
            m_starts.add(first, i);
            continue;
        }
        TreeHandle tree = section.kind == 2 ? m_builder.addAxon() : m_builder.addDendrite();
        addSection(tree.root(), section);
        section.used = true;
    }
}

// Walks each tree depth first; at every branch the unplaced sections starting at its
// end become its children, in file order, and are walked in turn.
void GlasgowReader::attachChildren(TreeList& trees)
{
    std::vector<uint32_t> found;
    for (Tree& tree : trees) {
        std::vector<BranchHandle> pending;
        if (tree.m_pRoot != nullptr)
            pending.push_back(BranchHandle(tree.m_pRoot, &m_builder));
        while (!pending.empty()) {
            BranchHandle branch = pending.back();
            pending.pop_back();
            if (branch.sampleCount() > 0) {
                const Sample end = branch.lastSample();
                found.clear();
                m_starts.forEachNear(end, [&](std::vector<uint32_t>& candidates) {
                    for (size_t k = 0; k < candidates.size();) {
                        const uint32_t index = candidates[k];
                        if (m_sections[index].used) {
                            candidates[k] = candidates.back();
                            candidates.pop_back();
                        } else {
                            if (isClose(m_sections[index].samples.front(), end))
                                found.push_back(index);
                            ++k;
                        }
                    }
                });
                std::sort(found.begin(), found.end());
                for (uint32_t index : found) {
                    addSection(branch.addChild(false), m_sections[index]);
                    m_sections[index].used = true;
                }
            }
            if (branch.nextSibling().isValid())
                pending.push_back(branch.nextSibling());
            if (branch.firstChild().isValid())
                pending.push_back(branch.firstChild());
        }
    }
}

} // namespace

bool importGlasgow(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    const WholeText bytes(input);
    GlasgowReader reader(model, bytes.begin(), bytes.end());
    return reader.read();
}

bool importGlasgowFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importGlasgow);
}

// ---- Writer --------------------------------------------------------------------

namespace {

class GlasgowWriter {
public:
    explicit GlasgowWriter(Output& output) : m_text(output) {}

    bool write(const MorphologyData& model);

private:
    void line(StringView text) { m_text.line(text); }
    void pointLine(float x, float y, float z, float diameter);
    void section(StringView header, const SampleVector& samples);
    void markerSections(const MarkerMap& markers);

    TextOutput m_text;
    // Each marker name met during the export gets the next number, in first-seen order.
    std::map<String, int32_t, StringLess> m_markerNumbers;
};

// Fields of nine characters; a wider number keeps one blank before it, since touching
// its neighbour would make the reader take the two for one number.
void GlasgowWriter::pointLine(float x, float y, float z, float diameter)
{
    auto field = [](float value) {
        const String text = floatToString(value, 2);
        return padLeft(text, 9, text.length() >= 9 ? 1 : 0);
    };
    line(String(StringConcat4{field(x), field(y), field(z), field(diameter)}));
}

void GlasgowWriter::section(StringView header, const SampleVector& samples)
{
    line("");
    line(String(StringConcat4{"  ", header, " ", intToString(int32_t(samples.size()))}));
    line("");
    for (const Sample& sample : samples)
        pointLine(sample.x, sample.y, sample.z, sample.diameter);
}

// One section per marker name: "marker", the name's number, then the count, which
// stands last as in every other header.
void GlasgowWriter::markerSections(const MarkerMap& markers)
{
    for (const auto& entry : markers) {
        auto number = m_markerNumbers.emplace(entry.first, int32_t(m_markerNumbers.size())).first->second;
        line("");
        line(String(StringConcat5{"  ", markerSection, " ", intToString(number),
                                  String(StringConcat2{" ", intToString(int32_t(entry.second.size()))})}));
        line("");
        for (const Marker& marker : entry.second)
            pointLine(marker.x, marker.y, marker.z, marker.diameter);
    }
}

bool GlasgowWriter::write(const MorphologyData& model)
{
    m_markerNumbers.clear();
    for (const Soma& soma : model.m_somas) {
        section(cellBodySection, soma.m_samples);
        markerSections(soma.m_markers);
    }
    auto writeTrees = [this](const TreeList& trees, const char* header) {
        for (const Tree& tree : trees) {
            forEachBranch(tree.m_pRoot, [this, header](const Branch& branch) {
                section(header, branch.m_samples);
                markerSections(branch.m_markers);
            });
        }
    };
    writeTrees(model.m_dendrites, branchSection);
    writeTrees(model.m_axons, axonBranchSection);
    m_markerNumbers.clear();
    return m_text.finish();
}

} // namespace

bool exportGlasgow(Output& output, const MorphologyData& model, const ExportOptions* options)
{
    (void)options;
    GlasgowWriter writer(output);
    return writer.write(model);
}

} // namespace quillmere
