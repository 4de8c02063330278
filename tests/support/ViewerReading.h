#pragma once
// A file read as the viewer reads it (detection by content, then the detected format's
// reader over the whole file in memory), summed up so that two readings of the same
// file written two ways can be compared: the format, the answer, every sample of the
// model and every message.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"
#include "registry/RefusalReasons.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace quillmere {
namespace test {

inline void appendSamples(std::string& text, const BranchData& data)
{
    char buffer[96];
    for (const Sample& sample : data.m_samples) {
        std::snprintf(buffer, sizeof(buffer), "(%.6g %.6g %.6g %.6g)", double(sample.x), double(sample.y),
                      double(sample.z), double(sample.diameter));
        text += buffer;
    }
}

// Every sample of every soma and tree, the tree shapes, markers and spines.
inline std::string fingerprint(const MorphologyData& model)
{
    std::string text;
    for (const Soma& soma : model.m_somas) {
        text += "S" + std::to_string(soma.m_nType);
        appendSamples(text, soma);
        text += "\n";
    }
    for (const TreeList* trees : {&model.m_dendrites, &model.m_axons}) {
        for (const Tree& tree : *trees) {
            text += trees == &model.m_axons ? "A" : "D";
            text += std::to_string(tree.m_nType);
            forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&text](const Branch& branch) {
                text += "[" + std::to_string(branch.childCount()) + "]";
                appendSamples(text, branch);
            });
            text += "\n";
        }
    }
    text += "shape " + treeShape(model) + " markers " + std::to_string(model.markerCount()) + " spines " +
            std::to_string(model.spineCount());
    return text;
}

struct ViewerReading {
    int32_t format = -1;
    bool imported = false;
    std::string model;
    std::vector<std::string> messages;
};

inline ViewerReading readAsTheViewerDoes(const std::string& bytes)
{
    ViewerReading reading;
    reading.format = detectFormat(bytes.data(), bytes.size());
    if (reading.format < 0) {
        reading.messages.push_back(whyRefused(bytes.data(), bytes.size()).c_str());
        return reading;
    }
    CapturingSink messages;
    MorphologyData model;
    ImportOptions options;
    InputMem input(bytes.data(), int32_t(bytes.size()), false);
    reading.imported = importBuiltInFormat(reading.format, input, model, &options);
    reading.model = fingerprint(model);
    reading.messages = messages.m_messages;
    return reading;
}

// Binary files (Neurolucida DAT, Imaris, a binary AmiraMesh data section) have no lines
// and no number texts.
inline bool isTextFixture(const std::string& bytes)
{
    return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0 && c < '\t'; });
}

// The folders of tests/data and of the shared corpus that hold text formats.
inline const std::vector<std::string>& textFixtureFolders()
{
    static const std::vector<std::string> folders = {
        "amaral",  "amiramesh", "arborvitae", "asc",   "bannister",       "douglas",
        "eutectics", "genesis", "glasgow",    "gulyas", "hoc",            "korogod",
        "maxsim",  "neurolucida_asc_classic", "neurolucida_xml", "neuroml", "neuronj",
        "neurozoom", "nevin",   "ninds",      "oxford", "psics",           "swc",
    };
    return folders;
}

} // namespace test
} // namespace quillmere
