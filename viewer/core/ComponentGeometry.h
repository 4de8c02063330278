#pragma once
// What the 3-D view draws of a neuron, gathered per component row: each soma, each
// tree, the spine branches, the markers and the spines become runs of vertices with
// their line strips. The renderer compiles each group into a list or two, so building
// and drawing cost the same per point however many branches there are. What hangs on
// a soma or tree (its markers, spines and spine branches) is grouped per soma or tree,
// so that it is hidden with it: the view shows what Export Visible writes.

#include "core/model/MorphologyData.h"
#include "viewer/core/ComponentDisplayList.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

struct GeometryGroup {
    enum Kind : int32_t {
        Strips = 0, // soma outlines and branches: one line strip each, or their points
        Ball = 1,   // a soma of one point: a ball of its diameter, whatever the draw mode
        Points = 2, // markers or spines: points, whatever the draw mode
    };

    enum Holds : int32_t {
        Samples = 0, // soma outlines, branches and spine branches
        Markers = 1,
        Spines = 2,
    };

    Kind kind = Strips;
    Holds holds = Samples;
    // The row of the component list whose colour and visibility the group takes;
    // -1 when no row does (the group is then never seen).
    int32_t row = -1;
    // The row of the soma or tree the group's markers, spines or spine branches hang
    // on, which hides them too while it is switched off; -1 for the neuron's own.
    int32_t ownerRow = -1;
    // x, y, z of each vertex; a ball's centre.
    std::vector<float> vertices;
    // Strips: the first vertex and the vertex count of each strip, in drawing order.
    std::vector<int32_t> stripFirsts;
    std::vector<int32_t> stripCounts;
    // Ball: its radius (half the largest diameter of the soma's samples).
    float radius = 0.0f;

    size_t vertexCount() const { return vertices.size() / 3; }
};

struct ComponentGeometry {
    // In drawing order: somas, dendrite trees, the dendrites' spine branches (per
    // tree), axon trees, the axons' spine branches, markers (the neuron's own, then per
    // soma and per tree), spines (likewise). Later groups are drawn over earlier ones.
    std::vector<GeometryGroup> groups;
    // The box of the samples and balls; of the markers and spines when there are none;
    // the origin when there is nothing at all.
    float minimum[3] = {0.0f, 0.0f, 0.0f};
    float maximum[3] = {0.0f, 0.0f, 0.0f};
};

// Groups the model's drawing in the row order of componentRowsForModel. A spine branch
// (a branch whose first spine has shape 4) is drawn in the colour of the spines row; a
// soma whose samples all stand on one point is a ball; a closed contour soma returns to
// its first sample. Spines on a soma are the soma's, in its colour: the spines row
// stands for the spines of the trees and the neuron's own, as it does in the visible
// copy and in the panel. Linear in the samples, markers and spines.
ComponentGeometry buildComponentGeometry(const MorphologyData& model);

// The colour a group is drawn in: its row's, and hidden (alpha 0) while the soma or
// tree it hangs on is switched off. Rows the list does not hold count as shown owners.
void groupColour(const ComponentDisplayList& rows, int32_t row, int32_t ownerRow, uint8_t rgba[4]);

} // namespace quillmere
