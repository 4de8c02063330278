/*
 * Turns a neuron model into drawable vertex groups, each tagged with the component-list row whose
 * colour and visibility it takes, and computes the box that frames them. buildComponentGeometry
 * first derives the markers and spines row indices from the soma count and the count of trees with
 * a root. It then has GeometryBuilder append groups in row order: somas, dendrite trees, axon
 * trees, markers, spines. GeometryBuilder writes straight into the ComponentGeometry it references
 * and tracks whether the box has a first point yet; only widenBox changes the box. At draw time,
 * groupColour combines a group's own row colour with its owner row's visibility.
 */
#include "viewer/core/ComponentGeometry.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quillmere {

namespace {

// A branch that stands for a spine: its first spine has shape 4.
bool isSpineBranch(const BranchData& data)
{
    // Only the front spine decides, and then the whole branch counts as a spine branch.
    return !data.m_spines.empty() && data.m_spines.front().shape == 4;
}

// A soma of one point (one sample, or samples that all stand where the first does,
// as a zero-length soma segment gives) has no outline to draw: it stands for a ball.
bool isBallSoma(const Soma& soma)
{
    const SampleVector& samples = soma.m_samples;
    // A soma with no samples is not a ball. It goes to addStrip, which ignores empty samples, so
    // it draws nothing but still takes a row.
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [&samples](const Sample& sample) {
        return sample.x == samples.front().x && sample.y == samples.front().y && sample.z == samples.front().z;
    });
}

class GeometryBuilder {
public:
    explicit GeometryBuilder(ComponentGeometry& geometry) : m_geometry(geometry) {}

    // The returned reference lasts only until the next emplace_back, which may reallocate groups.
    // Each caller therefore finishes filling one group before starting the next.
    GeometryGroup& startGroup(GeometryGroup::Kind kind, int32_t row)
    {
        m_geometry.groups.emplace_back();
        GeometryGroup& group = m_geometry.groups.back();
        group.kind = kind;
        group.row = row;
        return group;
    }

    void addVertex(GeometryGroup& group, float x, float y, float z, bool widensBox)
    {
        group.vertices.push_back(x);
        group.vertices.push_back(y);
        group.vertices.push_back(z);
        if (widensBox)
            widenBox(x, y, z);
    }

    void addStrip(GeometryGroup& group, const SampleVector& samples, bool closeOutline)
    {
        if (samples.empty())
            return;
        // Firsts and counts are measured in vertices, not floats. A closed outline of 4 samples
        // gets a count of 5.
        group.stripFirsts.push_back(int32_t(group.vertexCount()));
        for (const Sample& sample : samples)
            addVertex(group, sample.x, sample.y, sample.z, true);
        if (closeOutline)
            addVertex(group, samples.front().x, samples.front().y, samples.front().z, false);
        group.stripCounts.push_back(int32_t(group.vertexCount()) - group.stripFirsts.back());
    }

    void addBall(const Soma& soma, int32_t row)
    {
        GeometryGroup& group = startGroup(GeometryGroup::Ball, row);
        const Sample& centre = soma.m_samples.front();
        // The radius is half the largest diameter: samples of 10 and 12 give a radius of 6.
        float diameter = centre.diameter;
        for (const Sample& sample : soma.m_samples)
            diameter = std::max(diameter, sample.diameter);
        group.radius = diameter * 0.5f;
        addVertex(group, centre.x, centre.y, centre.z, true);
        // The centre always widens the box, but the radius extends it only when positive and
        // finite.
        if (group.radius > 0.0f && std::isfinite(group.radius)) {
            widenBox(centre.x - group.radius, centre.y - group.radius, centre.z - group.radius);
            widenBox(centre.x + group.radius, centre.y + group.radius, centre.z + group.radius);
        }
    }

    // The ordinary branches of each tree, one group a tree, then the spine branches of
    // each tree that has any, in the spines row's colour and hidden with their tree.
    void addTrees(const TreeList& trees, int32_t& row, int32_t spinesRow)
    {
        // Spine-branch groups are held back until every tree of the list has its group, giving the
        // drawing order the header lists.
        std::vector<std::pair<const Tree*, int32_t>> withSpineBranches;
        for (const Tree& tree : trees) {
            if (!tree.m_pRoot)
                continue;
            const int32_t treeRow = row++;
            GeometryGroup& group = startGroup(GeometryGroup::Strips, treeRow);
            bool anySpineBranch = false;
            forEachBranch(tree.m_pRoot, [&](const Branch& branch) {
                if (isSpineBranch(branch))
                    anySpineBranch = true;
                else
                    addStrip(group, branch.m_samples, false);
            });
            if (anySpineBranch)
                withSpineBranches.emplace_back(&tree, treeRow);
        }
        for (const auto& [tree, treeRow] : withSpineBranches) {
            GeometryGroup& spineBranches = startGroup(GeometryGroup::Strips, spinesRow);
            // The colour comes from the spines row, but ownerRow ties the group to its tree, so
            // hiding the tree hides these branches too.
            spineBranches.ownerRow = treeRow;
            forEachBranch(tree->m_pRoot, [&](const Branch& branch) {
                if (isSpineBranch(branch))
                    addStrip(spineBranches, branch.m_samples, false);
            });
        }
    }

    // The markers or the spines of the model: the neuron's own, then each soma's, then
    // each tree's, one group for each that has any. A soma's spines take the soma's row.
    void addPoints(const MorphologyData& model, GeometryGroup::Holds holds, int32_t row)
    {
        const bool spines = holds == GeometryGroup::Spines;
        // The group is pushed, filled and dropped again if it stayed empty, so components without
        // points leave no group. pop_back removes the right group because nothing is appended
        // between startGroup and it.
        auto addGroup = [&](int32_t groupRow, int32_t ownerRow, auto fill) {
            GeometryGroup& group = startGroup(GeometryGroup::Points, groupRow);
            group.holds = holds;
            group.ownerRow = ownerRow;
            fill(group);
            if (group.vertices.empty())
                m_geometry.groups.pop_back();
        };
        // The neuron's own points have no owner, so no soma or tree hides them.
        addGroup(row, -1, [&](GeometryGroup& group) { addPointsOf(group, model.m_global, spines, false); });
        int32_t owner = 0;
        for (const Soma& soma : model.m_somas) {
            const int32_t somaRow = owner++;
            // A soma's spines take the soma's own row and colour with no owner. Its markers take
            // the markers row, with the soma as owner. The owner counter runs over the somas
            // first, and the trees continue from the soma count, matching the row order.
            addGroup(spines ? somaRow : row, spines ? -1 : somaRow,
                     [&](GeometryGroup& group) { addPointsOf(group, soma, spines, false); });
        }
        for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
            for (const Tree& tree : *trees) {
                if (!tree.m_pRoot)
                    continue;
                addGroup(row, owner++, [&](GeometryGroup& group) {
                    forEachBranch(tree.m_pRoot,
                                  [&](const Branch& branch) { addPointsOf(group, branch, spines, false); });
                });
            }
        }
    }

    // Ordinary callers pass false, so points frame the box only in the fallback for models without
    // samples.
    void addPointsOf(GeometryGroup& group, const BranchData& data, bool spines, bool widensBox)
    {
        if (spines) {
            for (const Spine& spine : data.m_spines)
                addVertex(group, spine.x, spine.y, spine.z, widensBox);
        } else {
            for (const auto& named : data.m_markers)
                for (const Marker& marker : named.second)
                    addVertex(group, marker.x, marker.y, marker.z, widensBox);
        }
    }

    void widenBox(float x, float y, float z)
    {
        const float point[3] = {x, y, z};
        for (int axis = 0; axis < 3; ++axis) {
            // The first point sets both bounds, and later points only extend them.
            if (!m_bBoxSet || point[axis] < m_geometry.minimum[axis])
                m_geometry.minimum[axis] = point[axis];
            if (!m_bBoxSet || point[axis] > m_geometry.maximum[axis])
                m_geometry.maximum[axis] = point[axis];
        }
        m_bBoxSet = true;
    }

    bool boxSet() const { return m_bBoxSet; }

private:
    ComponentGeometry& m_geometry;
    bool m_bBoxSet = false;
};

} // namespace

ComponentGeometry buildComponentGeometry(const MorphologyData& model)
{
    ComponentGeometry geometry;
    GeometryBuilder builder(geometry);
    const bool hasMarkers = model.markerCount() > 0;
    const bool hasSpines = model.spineCount() > 0;
    // With 2 somas and 3 trees with a root, markersRow is 5. spinesRow is then 6 with markers, 5
    // without, and -1 when spineCount is 0.
    int32_t treeRows = 0;
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons})
        for (const Tree& tree : *trees)
            treeRows += tree.m_pRoot ? 1 : 0;
    const int32_t markersRow = int32_t(model.m_somas.size()) + treeRows;
    const int32_t spinesRow = hasSpines ? markersRow + (hasMarkers ? 1 : 0) : -1;

    int32_t row = 0;
    for (const Soma& soma : model.m_somas) {
        if (isBallSoma(soma)) {
            builder.addBall(soma, row++);
        } else {
            GeometryGroup& group = builder.startGroup(GeometryGroup::Strips, row++);
            builder.addStrip(group, soma.m_samples, soma.m_nType == SomaClosedContour);
        }
    }
    builder.addTrees(model.m_dendrites, row, spinesRow);
    builder.addTrees(model.m_axons, row, spinesRow);
    if (hasMarkers)
        builder.addPoints(model, GeometryGroup::Markers, markersRow);
    // Spines on somas are drawn with their soma even when no spines row exists.
    builder.addPoints(model, GeometryGroup::Spines, spinesRow);

    // A neuron without samples is framed by its markers and spines, or else stands at
    // the origin.
    if (!builder.boxSet()) {
        // The scratch group only receives vertices so that addPointsOf can widen the box. It is
        // cleared after each BranchData so the vertices do not pile up.
        GeometryGroup scratch;
        forEachBranchData(model, [&](const BranchData& data) {
            builder.addPointsOf(scratch, data, false, true);
            builder.addPointsOf(scratch, data, true, true);
            scratch.vertices.clear();
        });
    }
    return geometry;
}

void groupColour(const ComponentDisplayList& rows, int32_t row, int32_t ownerRow, uint8_t rgba[4])
{
    // rowColour already zeroes a row the list does not hold. The owner test hides only when the
    // owner row exists and is switched off.
    rowColour(rows, row, rgba);
    if (ownerRow >= 0 && size_t(ownerRow) < rows.size() && !rows[size_t(ownerRow)].visible)
        rgba[3] = 0;
}

} // namespace quillmere
