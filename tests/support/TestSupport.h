#pragma once
// Helpers many engine and viewer tests share: catching the engine's messages,
// temporary folders, whole files, small models, and reading or writing a format
// through memory.

#include "core/io/IO.h"
#include "core/io/Memory.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "registry/FormatTable.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quillmere {
namespace test {

// Takes the engine's messages while it lives, then gives the previous sink back.
class CapturingSink : public MessageSink {
public:
    CapturingSink() : m_pPrevious(messageSink) { messageSink = this; }
    ~CapturingSink() override { messageSink = m_pPrevious; }
    CapturingSink(const CapturingSink&) = delete;
    CapturingSink& operator=(const CapturingSink&) = delete;

    void receive(String message) override { m_messages.emplace_back(message.c_str()); }

    // How many messages contain the text.
    size_t count(const std::string& text) const
    {
        return size_t(std::count_if(m_messages.begin(), m_messages.end(), [&text](const std::string& message) {
            return message.find(text) != std::string::npos;
        }));
    }
    bool mentions(const std::string& text) const { return count(text) > 0; }
    // One message is exactly the text.
    bool has(const std::string& text) const
    {
        return std::find(m_messages.begin(), m_messages.end(), text) != m_messages.end();
    }
    bool hasPrefix(const std::string& prefix) const
    {
        return std::any_of(m_messages.begin(), m_messages.end(), [&prefix](const std::string& message) {
            return message.compare(0, prefix.size(), prefix) == 0;
        });
    }

    std::vector<std::string> m_messages;

private:
    MessageSink* m_pPrevious;
};

// The names in a folder but "." and "..", sorted; none when it cannot be read.
inline std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(directory)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A new folder under the given parent (the test temporary folder by default),
// removed with all it holds when the object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "quillmere", const std::string& parent = ::testing::TempDir())
    {
        std::string pattern = parent + prefix + "_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        char* made = ::mkdtemp(name.data());
        EXPECT_NE(made, nullptr) << pattern;
        if (made != nullptr)
            m_path = std::string(made) + "/";
    }
    ~TemporaryFolder() { remove(); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    bool made() const { return !m_path.empty(); }
    // The folder, ending in "/" (empty when it could not be made).
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }
    std::vector<std::string> entries() const { return listFolder(m_path); }

    std::string makeFolder(const std::string& relative) const
    {
        std::string full = m_path + relative;
        std::system(("mkdir -p '" + full + "'").c_str());
        ::chmod(full.c_str(), 0755);
        return full;
    }

    // Removes the folder now; true when it is gone.
    bool remove()
    {
        if (m_path.empty())
            return true;
        bool removed = std::system(("rm -rf '" + m_path + "'").c_str()) == 0;
        m_path.clear();
        return removed;
    }

private:
    std::string m_path;
};

// A test with a fresh folder under /tmp, removed after the test: m_dir names it
// (without a final "/") and file() puts a file in it.
class FolderTest : public ::testing::Test {
protected:
    explicit FolderTest(const std::string& prefix) : m_folder(prefix, "/tmp/") {}
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.made());
        m_dir = m_folder.path().substr(0, m_folder.path().size() - 1);
    }
    void TearDown() override { EXPECT_TRUE(m_folder.remove()); }

    std::string file(const char* name, const std::string& contents)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    TemporaryFolder m_folder;
    std::string m_dir;
};

// The whole file as bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A format's import, content test and export run on text in memory.
inline bool importFromText(FormatImportFunction import, const std::string& text, MorphologyData& model,
                           const ImportOptions* options = nullptr)
{
    ImportOptions defaults;
    InputMem input(text.data(), int32_t(text.size()), false);
    return import(input, model, options ? options : &defaults);
}

inline int32_t validateText(FormatValidateFunction validate, const std::string& text)
{
    InputMem input(text.data(), int32_t(text.size()), false);
    ValidationOptions options;
    return validate(input, &options);
}

// What the export writes into a block of the given size; *result, when given, gets its answer.
inline std::string exportToText(FormatExportFunction exporter, const MorphologyData& model,
                                const ExportOptions& options, bool* result, size_t capacity)
{
    std::vector<char> buffer(capacity);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    bool ok = exporter(output, model, &options);
    if (result != nullptr)
        *result = ok;
    return std::string(buffer.data(), size_t(output.m_pCurrent - output.m_pStart));
}

// The same through the format table, which reports what the files leave out after the writer.
inline std::string exportThroughTable(int32_t format, const MorphologyData& model,
                                      const ExportOptions& options = ExportOptions(), bool* result = nullptr,
                                      size_t capacity = size_t(1) << 20)
{
    std::vector<char> buffer(capacity);
    OutputMem output(buffer.data(), int32_t(buffer.size()));
    bool ok = exportBuiltInFormat(format, output, model, &options);
    if (result != nullptr)
        *result = ok;
    return std::string(buffer.data(), size_t(output.m_pCurrent - output.m_pStart));
}

// ---- Outside programs --------------------------------------------------------------

// What a shell command prints on its standard output ("" where it cannot start).
inline std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[65536];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, read);
    pclose(pipe);
    return output;
}

// The fields of a line that tabs part, as the peer scripts print their readings.
inline std::vector<std::string> tabFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t'))
        fields.push_back(field);
    return fields;
}

// ---- Small models ----------------------------------------------------------------

inline Sample point(float x, float y, float z, float diameter)
{
    Sample sample;
    sample.x = x;
    sample.y = y;
    sample.z = z;
    sample.diameter = diameter;
    return sample;
}

// An outline of the points on an ellipse of half-axes a and b about (3, -2, 1), its plane
// turned about the x axis by the angle given.
inline SampleVector ellipse(int32_t points, double a, double b, double turned)
{
    const double pi = 3.14159265358979323846;
    SampleVector samples;
    for (int32_t i = 0; i < points; ++i) {
        const double angle = 2.0 * pi * i / points;
        samples.push_back(point(float(3 + a * std::cos(angle)), float(-2 + b * std::sin(angle) * std::cos(turned)),
                                float(1 + b * std::sin(angle) * std::sin(turned)), 0.0f));
    }
    return samples;
}

inline BranchData branchOf(std::initializer_list<Sample> samples)
{
    BranchData data;
    data.m_samples.assign(samples.begin(), samples.end());
    return data;
}

// Appends a child as the last child of parent.
inline Branch* addChild(Branch* parent, const BranchData& data)
{
    Branch* last = parent->lastChild();
    return last ? insertNextSibling(last, data) : insertFirstChild(parent, data);
}

// Trees whose root is a single point that forks, as a tracing gives a tree that branches
// where it leaves the soma: after a soma point, a dendrite of two children and an axon
// of two, the second of which branches again.
inline MorphologyData forkingAtLoneRootModel()
{
    MorphologyData model;
    model.appendSoma()->m_samples = {point(0, 0, 0, 6)};

    Branch* root = model.addDendrite()->setRoot(branchOf({point(0, 3, 0, 2)}));
    addChild(root, branchOf({point(0, 3, 0, 2), point(-3, 8, 0.5f, 1.5f), point(-5, 13, 1, 1)}));
    addChild(root, branchOf({point(0, 3, 0, 2), point(4, 9, -0.5f, 1.5f)}));

    Branch* axonRoot = model.addAxon()->setRoot(branchOf({point(0, -3, 0, 1)}));
    addChild(axonRoot, branchOf({point(0, -3, 0, 1), point(-2, -9, 0, 0.75f)}));
    Branch* fork = addChild(axonRoot, branchOf({point(0, -3, 0, 1), point(3, -8, 0.5f, 0.75f)}));
    addChild(fork, branchOf({point(3, -8, 0.5f, 0.5f), point(6, -12, 1, 0.5f)}));
    addChild(fork, branchOf({point(3, -8, 0.5f, 0.5f), point(2, -14, 1.5f, 0.5f)}));
    return model;
}

inline std::vector<float> xsOf(const Branch* branch)
{
    std::vector<float> xs;
    for (const Sample& sample : branch->m_samples)
        xs.push_back(sample.x);
    return xs;
}

inline std::vector<float> ysOf(const Branch* branch)
{
    std::vector<float> ys;
    for (const Sample& sample : branch->m_samples)
        ys.push_back(sample.y);
    return ys;
}

// Walks two branches and their subtrees together: asserts that they branch alike
// and hold as many samples, and gives each pair of samples (and its index) to compare.
template <typename CompareSamples>
void expectSameBranchSamples(const Branch* a, const Branch* b, CompareSamples compare)
{
    std::vector<std::pair<const Branch*, const Branch*>> pending{{a, b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        ASSERT_EQ(x == nullptr, y == nullptr);
        if (x == nullptr)
            continue;
        ASSERT_EQ(x->m_samples.size(), y->m_samples.size());
        for (size_t i = 0; i < x->m_samples.size(); ++i)
            compare(x->m_samples[i], y->m_samples[i], i);
        pending.push_back({x->m_pNextSibling, y->m_pNextSibling});
        pending.push_back({x->m_pFirstChild, y->m_pFirstChild});
    }
}

// The same over two lists of trees, tree by tree.
template <typename CompareSamples>
void expectSameTreeSamples(const TreeList& a, const TreeList& b, CompareSamples compare)
{
    ASSERT_EQ(a.size(), b.size());
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        expectSameBranchSamples(x->m_pRoot, y->m_pRoot, compare);
}

} // namespace test
} // namespace quillmere
