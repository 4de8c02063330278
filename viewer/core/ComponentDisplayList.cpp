/*
 * Builds and edits the per-component rows the viewer shows for a neuron, and derives a model copy
 * without the hidden components. componentRowsForModel fixes the row order: each soma, each
 * dendrite with a root, each axon with a root, then one markers row and one spines row when
 * present. Every other function indexes rows by that same order, so makeVisibleCopy has to walk
 * the components exactly as the rows were built. The shared list lives in a function-local static,
 * which buildComponentDisplayList replaces wholesale. An index the list does not hold is passed
 * over when switching, coloured (0, 0, 0, 0), and counted as visible when copying.
 */
#include "viewer/core/ComponentDisplayList.h"

#include "viewer/core/MorphologyDataManager.h"

#include <iterator>

namespace quillmere {

ComponentDisplayEntry ComponentDisplayEntry::makeDefault(ComponentType type)
{
    ComponentDisplayEntry entry;
    entry.type = type;
    entry.visible = true;
    // Channels the switch does not set keep their default of 0, so a markers row starts as opaque
    // magenta (255, 0, 255, 255).
    entry.alpha = 255;
    switch (type) {
    case ComponentSoma:
        entry.blue = 255;
        break;
    case ComponentDendrite:
        entry.green = 255;
        break;
    case ComponentAxon:
        entry.red = 255;
        break;
    case ComponentMarkers:
        entry.red = 255;
        entry.blue = 255;
        break;
    case ComponentSpines:
        entry.green = 255;
        entry.blue = 255;
        break;
    }
    return entry;
}

void ComponentDisplayEntry::setVisible(bool shown)
{
    visible = shown;
    // Alpha follows visibility, so colouring through rowColour makes hidden rows transparent
    // without a separate check.
    alpha = shown ? 255 : 0;
}

ComponentDisplayList& componentDisplayList()
{
    // Constructed on the first call, and every caller then shares this one list.
    static ComponentDisplayList list;
    return list;
}

void rowColour(const ComponentDisplayList& rows, int32_t row, uint8_t rgba[4])
{
    // Zeroed first, so a missing row yields (0, 0, 0, 0). The negative test comes before the
    // size_t cast so that -1 cannot wrap to a huge index.
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
    if (row < 0 || size_t(row) >= rows.size())
        return;
    const ComponentDisplayEntry& entry = rows[size_t(row)];
    rgba[0] = entry.red;
    rgba[1] = entry.green;
    rgba[2] = entry.blue;
    rgba[3] = entry.alpha;
}

bool switchRowsTogether(ComponentDisplayList& rows, const std::vector<size_t>& selected)
{
    // For selected {0, 2} with row 0 shown and row 2 hidden, allShown ends false, so both rows are
    // switched on and true is returned. An empty selection leaves allShown true and returns false
    // without changing any row.
    bool allShown = true;
    for (size_t index : selected)
        if (index < rows.size() && !rows[index].visible)
            allShown = false;
    for (size_t index : selected)
        if (index < rows.size())
            rows[index].setVisible(!allShown);
    return !allShown;
}

bool selectionColour(const ComponentDisplayList& rows, const std::vector<size_t>& selected, uint8_t rgb[3])
{
    // The first in-range row is kept as a fallback, and the first visible row replaces it and ends
    // the search.
    const ComponentDisplayEntry* chosen = nullptr;
    for (size_t index : selected) {
        if (index >= rows.size())
            continue;
        if (!chosen)
            chosen = &rows[index];
        if (rows[index].visible) {
            chosen = &rows[index];
            break;
        }
    }
    if (!chosen)
        return false;
    rgb[0] = chosen->red;
    rgb[1] = chosen->green;
    rgb[2] = chosen->blue;
    return true;
}

ComponentDisplayList componentRowsForModel(const MorphologyData& model)
{
    ComponentDisplayList rows;
    // The 2 leaves room for the markers and spines rows.
    rows.reserve(model.m_somas.size() + model.m_dendrites.size() + model.m_axons.size() + 2);
    for (size_t i = 0; i < model.m_somas.size(); ++i)
        rows.push_back(ComponentDisplayEntry::makeDefault(ComponentSoma));
    for (const Tree& tree : model.m_dendrites) {
        if (tree.m_pRoot)
            rows.push_back(ComponentDisplayEntry::makeDefault(ComponentDendrite));
    }
    for (const Tree& tree : model.m_axons) {
        if (tree.m_pRoot)
            rows.push_back(ComponentDisplayEntry::makeDefault(ComponentAxon));
    }
    if (model.markerCount() > 0)
        rows.push_back(ComponentDisplayEntry::makeDefault(ComponentMarkers));
    if (model.spineCount() > 0)
        rows.push_back(ComponentDisplayEntry::makeDefault(ComponentSpines));
    return rows;
}

void buildComponentDisplayList(int32_t id)
{
    ComponentDisplayList& list = componentDisplayList();
    // Cleared first, so an unknown id leaves the list empty.
    list.clear();
    if (const NeuronData* neuron = viewerData.dataManager.getObject(id))
        list = componentRowsForModel(neuron->model);
}

namespace {

bool rowVisible(const ComponentDisplayList& rows, size_t index)
{
    // Indices past the end count as visible, so a short or empty list keeps everything.
    return index >= rows.size() || rows[index].visible;
}

// Removes the hidden trees of one list; rows are counted over trees with a root,
// as the rows were built. Trees without a root go too.
void removeHiddenTrees(TreeList& trees, const ComponentDisplayList& rows, size_t& row)
{
    for (auto tree = trees.begin(); tree != trees.end();) {
        if (!tree->m_pRoot) {
            tree = trees.erase(tree);
            continue;
        }
        // The row advances only for trees with a root, matching componentRowsForModel.
        bool keep = rowVisible(rows, row++);
        tree = keep ? std::next(tree) : trees.erase(tree);
    }
}

} // namespace

MorphologyData makeVisibleCopy(const MorphologyData& model, const ComponentDisplayList& rows)
{
    MorphologyData copy(model);
    // Both counts are taken before anything is removed, because the markers and spines rows exist
    // only if the original model had them. If all markers sit on a hidden tree, removing the tree
    // leaves none, yet the markers row must still be consumed so that the spines row keeps its
    // index.
    bool hasMarkers = copy.markerCount() > 0;
    bool hasSpines = copy.spineCount() > 0;

    size_t row = 0;
    for (auto soma = copy.m_somas.begin(); soma != copy.m_somas.end();) {
        bool keep = rowVisible(rows, row++);
        soma = keep ? std::next(soma) : copy.m_somas.erase(soma);
    }
    // A tree names the sample of the first soma it hangs from: with that soma hidden, a
    // later soma comes first, whose samples it does not name.
    if (!model.m_somas.empty() && !rowVisible(rows, 0)) {
        for (TreeList* trees : {&copy.m_dendrites, &copy.m_axons})
            for (Tree& tree : *trees)
                tree.m_nSomaSample = -1;
    }
    removeHiddenTrees(copy.m_dendrites, rows, row);
    removeHiddenTrees(copy.m_axons, rows, row);
    // The row counter advances only when the row exists.
    if (hasMarkers && !rowVisible(rows, row++))
        copy.removeAllMarkers();
    if (hasSpines && !rowVisible(rows, row++))
        copy.removeAllSpines();
    return copy;
}

MorphologyData makeVisibleCopy(int32_t id, const ComponentDisplayList& rows)
{
    const NeuronData* neuron = viewerData.dataManager.getObject(id);
    if (!neuron)
        return MorphologyData();
    return makeVisibleCopy(neuron->model, rows);
}

} // namespace quillmere
