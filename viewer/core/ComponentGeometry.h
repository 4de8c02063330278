#pragma once
// What the 3-D view draws of a neuron, gathered per component row: each soma, each
// tree, the spine branches, all markers and all spines become one run of vertices
// with its line strips. The renderer compiles each group into a list or two, so
// building and drawing cost the same per point however many branches there are.

#include "core/model/MorphologyData.h"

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

    Kind kind = Strips;
    // The row of the component list whose colour and visibility the group takes;
    // -1 when no row does (the group is then never seen).
    int32_t row = -1;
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
    // In drawing order: somas, dendrite trees, the dendrites' spine branches, axon
    // trees, the axons' spine branches, markers, spines. Later groups are drawn over
    // earlier ones.
    std::vector<GeometryGroup> groups;
    // The box of the samples and balls; of the markers and spines when there are none;
    // the origin when there is nothing at all.
    float minimum[3] = {0.0f, 0.0f, 0.0f};
    float maximum[3] = {0.0f, 0.0f, 0.0f};
};

// Groups the model's drawing in the row order of componentRowsForModel. A spine branch
// (a branch whose first spine has shape 4) is drawn in the colour of the spines row; a
// soma whose samples all stand on one point is a ball; a closed contour soma returns to
// its first sample. Linear in the samples, markers and spines.
ComponentGeometry buildComponentGeometry(const MorphologyData& model);

} // namespace quillmere
