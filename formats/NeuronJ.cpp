#include "formats/NeuronJ.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/ContentWindow.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/io/Scan.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quillmere {

int32_t validateNeuronJ(Input& input, const ValidationOptions* /*options*/)
{
    ContentWindow window(input);
    StringView first;
    return window.nextLine(first) && first.equals("// NeuronJ Data File - DO NOT CHANGE") ? 3 : 0;
}

namespace {

// A tracing that attaches: to point m_nPoint of tracing m_nTarget.
struct NeuronJCandidate {
    uint32_t m_nTracing = 0;
    uint32_t m_nTarget = 0;
    uint32_t m_nPoint = 0;
};

// Tracings start this close to a point of another tracing to attach to it; two that
// start this close together never attach to each other.
constexpr float attachDistance = 7.0f;
constexpr float commonStartDistance = 5.0f;

float distance(const Sample& a, const Sample& b)
{
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool startsWithWholeNumber(StringView line)
{
    int32_t value = 0;
    return FieldScanner(line).readInt(value);
}

class NeuronJReader {
public:
    NeuronJReader(MorphologyData& model) : m_model(model), m_builder(model) {}

    bool read(const char* begin, const char* end);

private:
    // A branch built from a tracing; attached branches start with a copy of their
    // target point, so the tracing's points sit one further on (offset 1) unless the
    // tracing's own start was that point.
    struct Placed {
        BranchHandle branch;
        uint32_t tracing;
        uint32_t offset;
    };

    void readTracings(const char* begin, const char* end);
    void findCandidates();
    void startTree(uint32_t tracing);
    void attachTracings(std::vector<Placed>& pending);
    void placeCycles();

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    const NameHash m_branchIndexKey = nameHash("branchIndex");
    std::vector<SampleVector> m_tracings;
    // Coordinate lines that hold no whole number, which read as 0.
    IncompleteLines m_noNumber;
    // Per target tracing: the tracings that attach to it.
    std::vector<std::vector<NeuronJCandidate>> m_candidates;
    std::vector<bool> m_bPlaced;
    std::vector<Placed> m_roots;
};

void NeuronJReader::readTracings(const char* begin, const char* end)
{
    LineScanner lines(begin, end);
    StringView line;
    bool haveLine = lines.nextLine(line);
    while (haveLine) {
        if (line.startsWith("// Tracing ")) {
            m_tracings.emplace_back();
        } else if (line.startsWith("// Segment ")) {
            bool appended = false;
            StringView xLine;
            StringView yLine;
            // A line of no data between the coordinates is no coordinate: x and y
            // lines alternate, so one read as 0 would shift every later point.
            haveLine = lines.nextDataLine(xLine);
            while (haveLine && !xLine.startsWith("//")) {
                const int32_t xLineNumber = lines.lineNumber();
                if (!lines.nextDataLine(yLine)) {
                    haveLine = false;
                    break;
                }
                if (!startsWithWholeNumber(xLine))
                    m_noNumber.add(xLineNumber);
                else if (!startsWithWholeNumber(yLine))
                    m_noNumber.add(lines.lineNumber());
                const Sample point{float(xLine.toInt(0)), float(yLine.toInt(0)), 0.0f, 1.0f};
                // A segment that goes on from the previous one repeats its last point.
                if (!m_tracings.empty()) {
                    SampleVector& tracing = m_tracings.back();
                    const bool repeat = !appended && !tracing.empty() && tracing.back().x == point.x &&
                                        tracing.back().y == point.y;
                    if (!repeat) {
                        tracing.push_back(point);
                        appended = true;
                    }
                }
                haveLine = lines.nextDataLine(xLine);
            }
            line = xLine;
            continue;
        }
        haveLine = lines.nextLine(line);
    }
}

// Each tracing's best point of another tracing within reach of its start: the
// nearest, ties to the earlier tracing and then to the later point. Points are sorted
// into cells as wide as the reach, and points at one place are kept together, so many
// tracings through one point cost one distance for all of them.
void NeuronJReader::findCandidates()
{
    const uint32_t count = uint32_t(m_tracings.size());
    m_candidates.assign(count, {});
    m_bPlaced.assign(count, false);

    // Every point that may be a target, by cell, then by place, then by tracing and
    // from the last point back (the order ties are decided in).
    struct Entry {
        uint64_t cell;
        uint64_t place;
        uint32_t tracing;
        uint32_t point;
    };
    // The entries at one place, with the box around their tracings' starts.
    struct Site {
        Sample point;
        uint32_t first;
        uint32_t end;
        float minStartX;
        float maxStartX;
        float minStartY;
        float maxStartY;
    };
    struct Cell {
        uint64_t key;
        uint32_t firstSite;
        uint32_t endSite;
    };
    auto cellOf = [](float value) { return int64_t(std::floor(double(value) / double(attachDistance))); };
    // One key per cell (cell numbers fit 32 bits) and one per place (by the bits of x and y).
    auto cellKey = [](int64_t x, int64_t y) { return uint64_t(uint32_t(int32_t(x))) << 32 | uint32_t(int32_t(y)); };
    auto placeKey = [](const Sample& point) {
        uint32_t x = 0;
        uint32_t y = 0;
        std::memcpy(&x, &point.x, sizeof x);
        std::memcpy(&y, &point.y, sizeof y);
        return uint64_t(x) << 32 | y;
    };
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        const SampleVector& points = m_tracings[i];
        const uint32_t n = uint32_t(points.size());
        // Neither the first nor the second-to-last point is ever a target.
        for (uint32_t j = n; j-- > 1;) {
            if (j + 2 != n)
                entries.push_back({cellKey(cellOf(points[j].x), cellOf(points[j].y)), placeKey(points[j]), i, j});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.cell != b.cell)
            return a.cell < b.cell;
        if (a.place != b.place)
            return a.place < b.place;
        if (a.tracing != b.tracing)
            return a.tracing < b.tracing;
        return a.point > b.point;
    });
    std::vector<Site> sites;
    std::vector<Cell> cells;
    for (uint32_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        const Sample& start = m_tracings[entry.tracing].front();
        if (e == 0 || entry.place != entries[e - 1].place || entry.cell != entries[e - 1].cell) {
            if (cells.empty() || cells.back().key != entry.cell)
                cells.push_back({entry.cell, uint32_t(sites.size()), uint32_t(sites.size())});
            sites.push_back({m_tracings[entry.tracing][entry.point], e, e, start.x, start.x, start.y, start.y});
            ++cells.back().endSite;
        }
        Site& site = sites.back();
        site.end = e + 1;
        site.minStartX = std::min(site.minStartX, start.x);
        site.maxStartX = std::max(site.maxStartX, start.x);
        site.minStartY = std::min(site.minStartY, start.y);
        site.maxStartY = std::max(site.maxStartY, start.y);
    }
    auto findCell = [&cells](uint64_t key) -> const Cell* {
        auto found = std::lower_bound(cells.begin(), cells.end(), key,
                                      [](const Cell& cell, uint64_t value) { return cell.key < value; });
        return found != cells.end() && found->key == key ? &*found : nullptr;
    };

    for (uint32_t f = 0; f < count; ++f) {
        if (m_tracings[f].empty())
            continue;
        const Sample& start = m_tracings[f].front();
        float best = FLT_MAX;
        uint32_t bestTracing = 0;
        uint32_t bestPoint = 0;
        const int64_t cellX = cellOf(start.x);
        const int64_t cellY = cellOf(start.y);
        for (int64_t dx = -1; dx <= 1; ++dx) {
            for (int64_t dy = -1; dy <= 1; ++dy) {
                const Cell* cell = findCell(cellKey(cellX + dx, cellY + dy));
                if (cell == nullptr)
                    continue;
                for (uint32_t siteIndex = cell->firstSite; siteIndex < cell->endSite; ++siteIndex) {
                    const Site& site = sites[siteIndex];
                    const float d = distance(site.point, start);
                    if (d >= attachDistance || d > best)
                        continue;
                    // Two tracings that start together never attach to each other: a
                    // place whose tracings all start near this one has nothing to offer.
                    const Sample corners[4] = {{site.minStartX, site.minStartY, 0.0f, 0.0f},
                                               {site.minStartX, site.maxStartY, 0.0f, 0.0f},
                                               {site.maxStartX, site.minStartY, 0.0f, 0.0f},
                                               {site.maxStartX, site.maxStartY, 0.0f, 0.0f}};
                    bool allNear = true;
                    for (const Sample& corner : corners)
                        allNear = allNear && distance(corner, start) <= commonStartDistance;
                    if (allNear)
                        continue;
                    for (uint32_t e = site.first; e < site.end; ++e) {
                        const Entry& entry = entries[e];
                        if (entry.tracing == f ||
                            distance(m_tracings[entry.tracing].front(), start) <= commonStartDistance)
                            continue;
                        // The first that may attach is this place's best.
                        const bool better = d < best || entry.tracing < bestTracing ||
                                            (entry.tracing == bestTracing && entry.point > bestPoint);
                        if (better) {
                            best = d;
                            bestTracing = entry.tracing;
                            bestPoint = entry.point;
                        }
                        break;
                    }
                }
            }
        }
        if (best < attachDistance)
            m_candidates[bestTracing].push_back({f, bestTracing, bestPoint});
        else
            startTree(f);
    }
}

void NeuronJReader::startTree(uint32_t tracing)
{
    m_builder.addDendrite();
    for (const Sample& point : m_tracings[tracing])
        m_builder.addBranchSample(point.x, point.y, point.z, point.diameter);
    m_builder.setCurrentBranchId(m_branchIndexKey, int32_t(tracing));
    m_bPlaced[tracing] = true;
    m_roots.push_back({m_builder.getCurrentBranch(), tracing, 0});
}

// Joins the tracings that attach to each pending branch, then to the new branches.
void NeuronJReader::attachTracings(std::vector<Placed>& pending)
{
    while (!pending.empty()) {
        const Placed placed = pending.back();
        pending.pop_back();
        std::vector<NeuronJCandidate>& candidates = m_candidates[placed.tracing];
        // From the end of the tracing toward its start, so every split leaves the
        // later attachment points where they were.
        std::sort(candidates.begin(), candidates.end(), [](const NeuronJCandidate& a, const NeuronJCandidate& b) {
            if (a.m_nPoint != b.m_nPoint)
                return a.m_nPoint > b.m_nPoint;
            return a.m_nTracing < b.m_nTracing;
        });
        for (const NeuronJCandidate& candidate : candidates) {
            if (m_bPlaced[candidate.m_nTracing])
                continue;
            m_builder.setCurrentBranch(placed.branch);
            const uint32_t point = candidate.m_nPoint + placed.offset;
            if (point + 1 < placed.branch.sampleCount()) {
                m_builder.splitCurrentBranch(point);
                m_builder.setCurrentBranch(placed.branch);
            }
            // The child starts at its target point, so the gap to the tracing's start
            // is part of the tree.
            BranchHandle child = m_builder.addChildBranch(true);
            const Sample target = child.lastSample();
            const SampleVector& points = m_tracings[candidate.m_nTracing];
            size_t first = 0;
            if (points[0].x == target.x && points[0].y == target.y && points[0].z == target.z)
                first = 1;
            for (size_t i = first; i < points.size(); ++i)
                m_builder.addBranchSample(points[i].x, points[i].y, points[i].z, points[i].diameter);
            m_builder.setCurrentBranchId(m_branchIndexKey, int32_t(candidate.m_nTracing));
            m_bPlaced[candidate.m_nTracing] = true;
            // A tracing that starts on its target keeps its points where they are.
            pending.push_back({child, candidate.m_nTracing, uint32_t(1 - first)});
        }
        candidates.clear();
    }
}

// Tracings that attach only to one another in a ring never reach a tree: each such
// group starts a tree at its first tracing, and the file is reported.
void NeuronJReader::placeCycles()
{
    uint32_t unplaced = 0;
    for (uint32_t i = 0; i < m_tracings.size(); ++i)
        unplaced += (!m_bPlaced[i] && !m_tracings[i].empty()) ? 1u : 0u;
    if (unplaced == 0)
        return;
    const std::string message = std::to_string(unplaced) +
                                " tracings attach only to one another in a cycle: each such group starts a tree at its "
                                "first tracing.";
    importWarning(StringView(message.c_str()));
    for (uint32_t i = 0; i < m_tracings.size(); ++i) {
        if (m_bPlaced[i] || m_tracings[i].empty())
            continue;
        startTree(i);
        std::vector<Placed> pending{m_roots.back()};
        attachTracings(pending);
    }
}

bool NeuronJReader::read(const char* begin, const char* end)
{
    readTracings(begin, end);
    m_noNumber.report("Coordinate lines that hold no whole number, read as 0");
    findCandidates();
    std::vector<Placed> pending(m_roots.rbegin(), m_roots.rend());
    attachTracings(pending);
    placeCycles();
    if (m_builder.reportFailure())
        return false;
    m_builder.commit();
    m_model.mergeUnaryBranches();
    return true;
}

} // namespace

bool importNeuronJ(Input& input, MorphologyData& model, const ImportOptions* /*options*/)
{
    NeuronJReader reader(model);
    WholeText bytes(input);
    return reader.read(bytes.begin(), bytes.end());
}

bool importNeuronJFromFile(const char* fileName, MorphologyData& model, const ImportOptions* options)
{
    return importFromFile(fileName, model, options, importNeuronJ);
}

} // namespace quillmere
