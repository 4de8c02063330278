#pragma once
// What the table tests of text forms share: a file read as the viewer reads it (format by
// content, then that format's reader over the whole file in memory), a fingerprint of the
// model it gives, the text fixtures of every format and the real files we hold, and the
// line-end rewrites the variants are built from.

#include "core/io/Memory.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"
#include "registry/RefusalReasons.h"

#include "support/ModelMeasures.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <functional>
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

struct Reading {
    int32_t format = -1;
    bool imported = false;
    std::string model;
    std::vector<std::string> messages;
};

// The viewer's road: detection by content, then the detected format's reader over the
// whole file in memory. A refused file's one message is the refusal's reason.
inline Reading readAsTheViewerDoes(const std::string& bytes)
{
    Reading reading;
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

// Every line end (CR LF taken as one) replaced by the one given.
inline std::string withLineEnds(const std::string& text, char lineEnd)
{
    std::string changed;
    changed.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
            continue;
        changed += text[index] == '\n' ? lineEnd : text[index];
    }
    return changed;
}

// Every line end written as the text given.
inline std::string withLineEndText(const std::string& text, const std::string& lineEnd)
{
    std::string changed;
    for (char c : withLineEnds(text, '\n'))
        changed += c == '\n' ? lineEnd : std::string(1, c);
    return changed;
}

inline bool isXmlFormat(int32_t format)
{
    return format == FormatNeuroML || format == FormatPSICS || format == FormatNeurolucidaXML;
}

// Binary files (Neurolucida DAT, Imaris, a binary AmiraMesh data section) have no lines
// to end.
inline bool isTextFixture(const std::string& bytes)
{
    return std::none_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0 && c < '\t'; });
}

// The fixture folders of the text formats.
inline const std::vector<std::string>& textFixtureFolders()
{
    static const std::vector<std::string> folders = {
        "amaral",  "amiramesh", "arborvitae", "asc",     "bannister", "douglas",  "eutectics",
        "genesis", "glasgow",   "gulyas",     "hoc",     "korogod",   "maxsim",   "neurolucida_asc_classic",
        "neurolucida_xml", "neuroml", "neuronj", "neurozoom", "nevin", "ninds", "oxford", "psics", "swc",
    };
    return folders;
}

// Calls back with a label and the bytes of every text fixture of every text format.
inline void forEachTextFixture(const std::function<void(const std::string&, const std::string&)>& visit)
{
    for (const std::string& folder : textFixtureFolders()) {
        const std::string path = std::string(QUILLMERE_TEST_DATA_DIR) + "/" + folder;
        for (const std::string& name : listFolder(path)) {
            const std::string bytes = readFile(path + "/" + name);
            if (isTextFixture(bytes))
                visit(folder + "/" + name, bytes);
        }
    }
}

// Calls back with every real text file we hold; answers how many, 0 when the corpus is
// absent.
inline size_t forEachCorpusTextFile(const std::function<void(const std::string&, const std::string&)>& visit)
{
    const std::string corpus = std::string(QUILLMERE_SHARED_DIR) + "/corpus";
    size_t files = 0;
    for (const std::string& folder : listFolder(corpus)) {
        for (const std::string& name : listFolder(corpus + "/" + folder)) {
            const std::string bytes = readFile(corpus + "/" + folder + "/" + name);
            if (bytes.empty() || !isTextFixture(bytes))
                continue;
            visit(folder + "/" + name, bytes);
            ++files;
        }
    }
    return files;
}

inline std::string corpusFolder()
{
    return std::string(QUILLMERE_SHARED_DIR) + "/corpus";
}

} // namespace test
} // namespace quillmere
