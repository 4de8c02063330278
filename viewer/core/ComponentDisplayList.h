#pragma once
// The viewer's one list of component rows (one per soma, dendrite and axon tree,
// then one for all markers and one for all spines) and the copy of a neuron without
// its hidden components.

#include "core/model/MorphologyData.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

enum ComponentType : int32_t {
    ComponentSoma = 0,
    ComponentDendrite = 1,
    ComponentAxon = 2,
    ComponentMarkers = 3,
    ComponentSpines = 4,
};

struct ComponentDisplayEntry {
    ComponentType type = ComponentSoma;
    bool visible = true;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255; // 255 while visible, 0 while hidden

    // A visible row in the type's default colour.
    static ComponentDisplayEntry makeDefault(ComponentType type);
    // Sets the visible flag and the matching alpha.
    void setVisible(bool shown);
};

using ComponentDisplayList = std::vector<ComponentDisplayEntry>;

// The shared list, made empty on first use.
ComponentDisplayList& componentDisplayList();

// The colour a row is drawn in (alpha 0 while hidden); (0, 0, 0, 0) for a row the
// list does not hold.
void rowColour(const ComponentDisplayList& rows, int32_t row, uint8_t rgba[4]);

// ON/OFF over selected rows: every one is switched on, unless all are on already, in
// which case every one is switched off. Indices the list does not hold are passed
// over. Answers the state the rows now have.
bool switchRowsTogether(ComponentDisplayList& rows, const std::vector<size_t>& selected);

// The colour the colour chooser opens at for the selected rows: that of the first
// shown one (hidden rows keep their colour), else of the first. False when no
// selected index is in the list.
bool selectionColour(const ComponentDisplayList& rows, const std::vector<size_t>& selected, uint8_t rgb[3]);

// The rows of a model: somas, dendrite trees with a root, axon trees with a root,
// then markers and spines when it has any (soma spines do not count).
ComponentDisplayList componentRowsForModel(const MorphologyData& model);

// Replaces the shared list by the rows of the stored neuron (empty when the id is unknown).
void buildComponentDisplayList(int32_t id);

// A copy of the model without the components whose rows are hidden. Rows missing
// from the list count as visible. Soma spines stay when the spines row is hidden.
MorphologyData makeVisibleCopy(const MorphologyData& model, const ComponentDisplayList& rows);

// The same for a stored neuron; an empty model when the id is unknown.
MorphologyData makeVisibleCopy(int32_t id, const ComponentDisplayList& rows);

} // namespace quillmere
