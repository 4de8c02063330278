#include "formats/ImarisHDF.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/io/IO.h"
#include "core/io/ImportFile.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/options/Options.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"

#include <H5Cpp.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace quillmere {

int32_t validateImarisHDF(Input& input, const ValidationOptions* /*options*/)
{
    static const unsigned char signature[8] = {0x89, 'H', 'D', 'F', 0x0D, 0x0A, 0x1A, 0x0A};
    unsigned char bytes[8] = {};
    if (input.bytesRemaining() < 8 || input.read(bytes, 8) != 8)
        return 0;
    return std::memcmp(bytes, signature, 8) == 0 ? 3 : 0;
}

namespace {

// Larger datasets are refused before anything is allocated for them, and so is a
// scene whose datasets hold more rows in all than one filament of datasets that large:
// compressed data lets a small file hold many rows, and every edge read becomes a
// branch of the model.
constexpr hsize_t maximumRows = hsize_t(1) << 22;
constexpr hsize_t maximumRowsInScene = 2 * maximumRows;
// Longer unit texts are not units.
constexpr size_t maximumUnitBytes = 256;

const char* const noSceneMessage = "No Scene/Content/Filament data... the file holds no Imaris scene.";
const char* const damagedFileMessage = "The HDF5 library stopped while reading the file: it is damaged.";

// A failure that ends the import with the given message.
struct ImportStop {
    std::string message;
};

void stop(const std::string& message)
{
    throw ImportStop{message};
}

// HDF5 may follow links and storage into other files; only the chosen file is read,
// so everything is opened by a hard link of this file.
bool isHardLink(const H5::Group& location, const char* name, bool& exists)
{
    exists = H5Lexists(location.getId(), name, H5P_DEFAULT) > 0;
    if (!exists)
        return false;
    H5L_info_t info;
    if (H5Lget_info(location.getId(), name, &info, H5P_DEFAULT) < 0) {
        exists = false;
        return false;
    }
    return info.type == H5L_TYPE_HARD;
}

herr_t refuseExternalLink(const char*, const char*, const char*, const char*, unsigned*, hid_t, void*)
{
    return -1;
}

// Opens a group by a hard link; null when there is none by that name.
std::unique_ptr<H5::Group> openGroup(const H5::Group& parent, const char* name)
{
    bool exists = false;
    const bool hard = isHardLink(parent, name, exists);
    if (!exists)
        return nullptr;
    if (!hard)
        stop(std::string("'") + name + "' links to another place; only the chosen file is read.");
    try {
        return std::make_unique<H5::Group>(parent.openGroup(name));
    } catch (const H5::Exception&) {
        return nullptr;
    }
}

// What the reading of a scene has taken so far: every object is read once, however
// many links lead to it, and the rows read in all stay within the scene's cap.
class SceneReading {
public:
    // False when the object was read already, under this name or another.
    bool firstVisit(const H5::H5Object& object)
    {
        H5O_info_t info;
        if (H5Oget_info2(object.getId(), &info, H5O_INFO_BASIC) < 0)
            stop("An object of the file cannot be told apart from the others.");
        return m_places.insert(info.addr).second;
    }

    void takeRows(const std::string& quoted, hsize_t rows)
    {
        if (rows > maximumRowsInScene - m_nRows)
            stop(quoted + " has " + std::to_string(rows) + " rows, more than the " +
                 std::to_string(maximumRowsInScene - m_nRows) + " left of the " + std::to_string(maximumRowsInScene) +
                 " that can be read from one scene.");
        m_nRows += rows;
    }

private:
    std::set<haddr_t> m_places;
    hsize_t m_nRows = 0;
};

// The rows of one of the three datasets of a filament's graph, read whole. A dataset
// read before under another name gives no rows.
template <typename Value>
void readDataset(const H5::Group& graphs, const char* name, hsize_t width, const H5::PredType& memoryType,
                 SceneReading& scene, std::vector<Value>& values, hsize_t& rows)
{
    values.clear();
    rows = 0;
    const std::string quoted = std::string("DATASET: '") + name + "'";
    bool exists = false;
    const bool hard = isHardLink(graphs, name, exists);
    if (!exists)
        return;
    if (!hard)
        stop(quoted + " links to another place; only the chosen file is read.");

    H5::DataSet dataset;
    try {
        H5::DSetAccPropList access;
        H5Pset_elink_cb(access.getId(), refuseExternalLink, nullptr);
        dataset = graphs.openDataSet(name, access);
    } catch (const H5::Exception&) {
        return;
    }
    if (!scene.firstVisit(dataset)) {
        importWarning(StringView((quoted + " is data read already: it is read once.").c_str()));
        return;
    }

    // Storage in other files (raw external files or virtual mappings) is refused.
    H5D_layout_t layout = H5D_LAYOUT_ERROR;
    {
        H5::DSetCreatPropList creation = dataset.getCreatePlist();
        layout = H5Pget_layout(creation.getId());
        if (layout == H5D_VIRTUAL)
            stop(quoted + " maps other datasets; only the chosen file is read.");
        if (H5Pget_external_count(creation.getId()) != 0)
            stop(quoted + " keeps its data in other files; only the chosen file is read.");
    }

    H5::DataSpace space = dataset.getSpace();
    if (space.getSimpleExtentNdims() != 2)
        stop(quoted + " does not have rank '2'");
    hsize_t dimensions[2] = {0, 0};
    space.getSimpleExtentDims(dimensions);
    if (dimensions[1] != width)
        stop(quoted + " elements per sample is not '" + std::to_string(width) + "'");
    if (dimensions[0] > maximumRows)
        stop(quoted + " has " + std::to_string(dimensions[0]) + " rows, more than " + std::to_string(maximumRows) +
             " can be read.");
    scene.takeRows(quoted, dimensions[0]);
    // A compact or contiguous dataset stores every element; a damaged layout that stores
    // fewer bytes makes the library copy from a buffer it never had.
    if (layout == H5D_COMPACT || layout == H5D_CONTIGUOUS) {
        const hsize_t needed = dimensions[0] * width * dataset.getDataType().getSize();
        if (dataset.getStorageSize() < needed)
            stop(quoted + " stores fewer bytes than its " + std::to_string(dimensions[0]) + " rows need.");
    }
    try {
        values.resize(size_t(dimensions[0] * width));
        if (!values.empty())
            dataset.read(values.data(), memoryType);
        rows = dimensions[0];
    } catch (const H5::Exception&) {
        // A dataset that does not read gives no rows.
        values.clear();
        rows = 0;
    }
}

// The text of a string attribute (every element), without NULs.
std::string readUnitText(const H5::Group& graphs)
{
    H5::Attribute attribute = graphs.openAttribute("Unit");
    H5::StrType type = attribute.getStrType();
    const hssize_t elements = attribute.getSpace().getSimpleExtentNpoints();
    std::string text;
    if (type.isVariableStr()) {
        if (elements != 1)
            return text;
        attribute.read(type, text);
    } else {
        const size_t size = type.getSize();
        if (elements < 1 || size == 0 || size > maximumUnitBytes || size_t(elements) > maximumUnitBytes / size)
            return text;
        std::vector<char> bytes(size * size_t(elements));
        attribute.read(type, bytes.data());
        text.assign(bytes.data(), bytes.size());
    }
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

int32_t readFilamentCount(const H5::Group& content)
{
    H5::Attribute attribute = content.openAttribute("NumberOfFilaments");
    // The whole attribute is read into one value: it must hold exactly one.
    if (attribute.getSpace().getSimpleExtentNpoints() != 1)
        stop("Content:NumberOfFilaments does not hold one number.");
    int32_t count = 0;
    attribute.read(H5::PredType::NATIVE_INT32, &count);
    return count;
}

class ImarisReader {
public:
    explicit ImarisReader(MorphologyData& model) : m_model(model), m_builder(model) {}

    bool read(const char* fileName);

private:
    // False when the filament is missing.
    bool readFilament(const H5::Group& content, int32_t index);
    void buildTimePoint(uint64_t firstEdge, uint64_t edgeCount, uint64_t firstVertex, uint64_t vertexCount);

    MorphologyData& m_model;
    MorphologyBuilder m_builder;
    SceneReading m_scene;
    const NameHash m_sampleNumberKey = nameHash("samplenum");
    std::vector<uint64_t> m_segments;
    std::vector<float> m_vertices;
    std::vector<uint64_t> m_times;
    hsize_t m_nVertexRows = 0;
    uint64_t m_nEdges = 0;
};

bool ImarisReader::read(const char* fileName)
{
    bool isHdf5 = false;
    try {
        isHdf5 = fileName != nullptr && H5::H5File::isHdf5(fileName);
    } catch (const H5::Exception&) {
        isHdf5 = false;
    }
    if (!isHdf5) {
        importFailure("Not HDF5 file");
        return false;
    }
    try {
        H5::H5File file;
        try {
            file.openFile(fileName, H5F_ACC_RDONLY);
        } catch (const H5::Exception& error) {
            stop("The HDF5 file does not open: " + error.getDetailMsg());
        }
        std::unique_ptr<H5::Group> scene = openGroup(file, "Scene");
        std::unique_ptr<H5::Group> content = scene ? openGroup(*scene, "Content") : nullptr;
        if (!content)
            stop(noSceneMessage);
        const int32_t count = readFilamentCount(*content);
        int32_t read = 0;
        while (read < count && readFilament(*content, read))
            ++read;
        if (read == 0)
            stop("The Imaris scene holds no filaments.");
        if (read < count) {
            const std::string message = "The Imaris scene names " + std::to_string(count) + " filaments, but Filaments" +
                                        std::to_string(read) + " is missing: " + std::to_string(read) +
                                        " filaments were read.";
            importWarning(StringView(message.c_str()));
        }
        file.close();
    } catch (const ImportStop& failure) {
        importFailure(StringView(failure.message.c_str()));
        return false;
    } catch (const H5::AttributeIException& error) {
        importFailure(StringView(("H5::AttributeIException: " + error.getDetailMsg()).c_str()));
        return false;
    } catch (const H5::DataTypeIException& error) {
        importFailure(StringView(("H5::AttributeIException: " + error.getDetailMsg()).c_str()));
        return false;
    } catch (const H5::DataSetIException& error) {
        importFailure(StringView(("H5::DataSetIException: " + error.getDetailMsg()).c_str()));
        return false;
    } catch (const H5::Exception& error) {
        importFailure(StringView(("HDF5: " + error.getDetailMsg()).c_str()));
        return false;
    } catch (const std::bad_alloc&) {
        importFailure("Out of memory reading the filaments.");
        return false;
    }
    if (m_nEdges == 0) {
        importFailure("The Imaris scene's filaments hold no edges.");
        return false;
    }
    m_builder.commit();
    m_model.mergeUnaryBranches();
    return true;
}

bool ImarisReader::readFilament(const H5::Group& content, int32_t index)
{
    const std::string name = "Filaments" + std::to_string(index);
    std::unique_ptr<H5::Group> filament = openGroup(content, name.c_str());
    std::unique_ptr<H5::Group> graphsGroup = filament ? openGroup(*filament, "Graphs") : nullptr;
    if (!graphsGroup)
        return false;
    const H5::Group& graphs = *graphsGroup;
    // A filament that links to one read before would add its trees again.
    if (!m_scene.firstVisit(*filament) || !m_scene.firstVisit(graphs)) {
        importWarning(StringView((name + " is a filament read already: it is read once.").c_str()));
        return true;
    }

    const std::string unit = readUnitText(graphs);
    float scale = 1.0f;
    const bool micrometres = unit.find("um") != std::string::npos;
    if (!micrometres) {
        if (unit == "mm") {
            scale = 1000.0f;
        } else if (unit == "m") {
            scale = 1000000.0f;
        } else {
            importWarning("Graphs:Unit: unknown unit.. assuming um!!");
        }
    }

    hsize_t edgeRows = 0;
    hsize_t timeRows = 0;
    readDataset(graphs, "Segments", 2, H5::PredType::NATIVE_UINT64, m_scene, m_segments, edgeRows);
    readDataset(graphs, "Vertices", 5, H5::PredType::NATIVE_FLOAT, m_scene, m_vertices, m_nVertexRows);
    readDataset(graphs, "TimesNVerticesNEdgesRoots", 4, H5::PredType::NATIVE_UINT64, m_scene, m_times, timeRows);

    if (!micrometres) {
        for (size_t row = 0; row < m_nVertexRows; ++row) {
            for (size_t column = 0; column < 4; ++column)
                m_vertices[row * 5 + column] *= scale;
        }
    }

    if (edgeRows == 0)
        return true;
    uint64_t edgeOffset = 0;
    uint64_t vertexOffset = 0;
    for (size_t time = 0; time < timeRows; ++time) {
        const uint64_t vertexCount = m_times[time * 4 + 1];
        const uint64_t edgeCount = m_times[time * 4 + 2];
        if (edgeCount > edgeRows - edgeOffset || vertexCount > m_nVertexRows - vertexOffset)
            stop(name + ": time point " + std::to_string(time) +
                 " counts more edges or vertices than 'Segments' and 'Vertices' hold.");
        buildTimePoint(edgeOffset, edgeCount, vertexOffset, vertexCount);
        edgeOffset += edgeCount;
        vertexOffset += vertexCount;
    }
    return true;
}

void ImarisReader::buildTimePoint(uint64_t firstEdge, uint64_t edgeCount, uint64_t firstVertex, uint64_t vertexCount)
{
    // Vertex numbers count from the time point's first vertex row.
    m_builder.clearBranchIds();
    for (uint64_t edge = firstEdge; edge < firstEdge + edgeCount; ++edge) {
        const uint64_t parent = m_segments[edge * 2];
        const uint64_t current = m_segments[edge * 2 + 1];
        if (current < parent)
            stop("Problem with connectivity assumptions: current less than parent");
        if (current >= vertexCount)
            stop("Edge " + std::to_string(edge) + " names vertex " + std::to_string(current) +
                 ", beyond the rows of 'Vertices' of its time point.");
        const float* parentRow = &m_vertices[(firstVertex + parent) * 5];
        const float* currentRow = &m_vertices[(firstVertex + current) * 5];

        BranchHandle holder = m_builder.findBranchBySampleNumber(m_sampleNumberKey, uint32_t(parent));
        if (holder.isValid()) {
            m_builder.setCurrentBranch(holder);
        } else {
            m_builder.addDendriteWithSample(parentRow[0], parentRow[1], parentRow[2], parentRow[3]);
            m_builder.setCurrentBranchId(m_sampleNumberKey, int32_t(current));
        }
        // Every edge is a branch of two samples; the clean-up joins the chains.
        m_builder.addChildBranch(true);
        m_builder.setCurrentBranchId(m_sampleNumberKey, int32_t(current));
        if (currentRow[4] != 0.0f) {
            // The vertex is the new branch's second sample.
            m_builder.addSpine(currentRow[0], currentRow[1], currentRow[2], currentRow[3], 4, 1);
        }
        m_builder.addBranchSample(currentRow[0], currentRow[1], currentRow[2], currentRow[3]);
        ++m_nEdges;
        if (m_builder.failed())
            stop(std::string("Morphology Builder failure: ") + m_builder.getErrorText().c_str());
    }
}

// The system's HDF5 library is not proof against deliberately damaged files: some of
// them make it read or write past its own buffers. So the file is read in a child
// process, which sends back its messages and the dendrite trees it built (the reader
// builds nothing else); a damaged file can then end only the child, and the import.

// Messages of the child, kept in order for the reply.
class KeptMessages : public MessageSink {
public:
    void receive(String message) override { m_messages.emplace_back(message.c_str()); }
    std::vector<std::string> m_messages;
};

static_assert(std::is_trivially_copyable<Sample>::value && std::is_trivially_copyable<Spine>::value,
              "samples and spines travel as bytes");

template <typename Value>
void put(std::string& reply, const Value& value)
{
    reply.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename Value>
void putArray(std::string& reply, const std::vector<Value>& values)
{
    put(reply, uint32_t(values.size()));
    reply.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(Value));
}

// The reply: whether the import succeeded, the messages, then each tree's branches in
// pre-order (first child before next sibling), each with its count of children.
std::string packReply(bool imported, const std::vector<std::string>& messages, const MorphologyData& model)
{
    std::string reply;
    put(reply, uint8_t(imported));
    put(reply, uint32_t(messages.size()));
    for (const std::string& message : messages) {
        put(reply, uint32_t(message.size()));
        reply += message;
    }
    if (!imported)
        return reply;
    put(reply, uint32_t(model.m_dendrites.size()));
    for (const Tree& tree : model.m_dendrites) {
        put(reply, tree.m_nType);
        forEachBranch(static_cast<const Branch*>(tree.m_pRoot), [&reply](const Branch& branch) {
            put(reply, branch.childCount());
            put(reply, branch.m_nEndingType);
            putArray(reply, branch.m_samples);
            putArray(reply, branch.m_spines);
        });
    }
    return reply;
}

// Reads a reply; every count is checked against the bytes that are left.
class ReplyReader {
public:
    explicit ReplyReader(const std::string& reply) : m_next(reply.data()), m_end(reply.data() + reply.size()) {}

    template <typename Value>
    bool get(Value& value)
    {
        if (size_t(m_end - m_next) < sizeof value)
            return false;
        std::memcpy(&value, m_next, sizeof value);
        m_next += sizeof value;
        return true;
    }

    template <typename Value>
    bool getArray(std::vector<Value>& values)
    {
        uint32_t count = 0;
        if (!get(count) || count > size_t(m_end - m_next) / sizeof(Value))
            return false;
        values.resize(count);
        if (count > 0)
            std::memcpy(values.data(), m_next, count * sizeof(Value));
        m_next += count * sizeof(Value);
        return true;
    }

    bool getText(std::string& text)
    {
        uint32_t size = 0;
        if (!get(size) || size > size_t(m_end - m_next))
            return false;
        text.assign(m_next, size);
        m_next += size;
        return true;
    }

    bool getBranch(BranchData& data, uint32_t& children)
    {
        return get(children) && get(data.m_nEndingType) && getArray(data.m_samples) && getArray(data.m_spines);
    }

    bool atEnd() const { return m_next == m_end; }

private:
    const char* m_next;
    const char* m_end;
};

bool unpackTree(ReplyReader& in, Tree& tree)
{
    BranchData data;
    uint32_t children = 0;
    if (!in.get(tree.m_nType) || !in.getBranch(data, children))
        return false;
    struct Open {
        Branch* branch;
        uint32_t childrenLeft;
        Branch* lastChild;
    };
    std::vector<Open> open{{tree.setRoot(data), children, nullptr}};
    while (!open.empty()) {
        if (open.back().childrenLeft == 0) {
            open.pop_back();
            continue;
        }
        if (!in.getBranch(data, children))
            return false;
        Open& parent = open.back();
        Branch* child = parent.lastChild ? insertNextSibling(parent.lastChild, data)
                                         : insertFirstChild(parent.branch, data);
        parent.lastChild = child;
        --parent.childrenLeft;
        open.push_back({child, children, nullptr});
    }
    return true;
}

enum class ReplyKind { Imported, Failed, Malformed };

// The messages go out as the child gave them; on success the trees join the model as
// the reader's own commit would have added them. A malformed reply changes nothing.
ReplyKind unpackReply(const std::string& reply, MorphologyData& model)
{
    ReplyReader in(reply);
    uint8_t imported = 0;
    uint32_t messageCount = 0;
    if (!in.get(imported) || !in.get(messageCount))
        return ReplyKind::Malformed;
    std::vector<std::string> messages;
    for (uint32_t i = 0; i < messageCount; ++i) {
        std::string message;
        if (!in.getText(message))
            return ReplyKind::Malformed;
        messages.push_back(std::move(message));
    }
    std::list<Tree> trees;
    uint32_t treeCount = 0;
    if (imported != 0) {
        if (!in.get(treeCount))
            return ReplyKind::Malformed;
        for (uint32_t i = 0; i < treeCount; ++i) {
            trees.emplace_back();
            if (!unpackTree(in, trees.back()))
                return ReplyKind::Malformed;
        }
    }
    if (!in.atEnd())
        return ReplyKind::Malformed;
    for (const std::string& message : messages)
        reportMessage(String(message.c_str()));
    if (imported == 0)
        return ReplyKind::Failed;
    model.m_dendrites.splice(model.m_dendrites.end(), trees);
    model.mergeUnaryBranches();
    return ReplyKind::Imported;
}


bool writeAll(int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += size_t(count);
    }
    return true;
}

// Nothing may leave the child but its reply: an exception ends it here rather than
// unwinding into the caller's code in a second copy of the process.
[[noreturn]] void readInChild(const char* fileName, int replyFd) noexcept
{
    KeptMessages kept;
    messageSink = &kept;
    MorphologyData model;
    ImarisReader reader(model);
    const bool imported = reader.read(fileName);
    const bool sent = writeAll(replyFd, packReply(imported, kept.m_messages, model));
    ::_exit(sent ? 0 : 1);
}

// A reply larger than any scene within the row caps can give is not read on.
constexpr size_t maximumReplyBytes = size_t(1) << 30;

// The whole reply, or false when the child sent too much.
bool readReply(int fd, std::string& reply)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0;
        if (reply.size() + size_t(count) > maximumReplyBytes)
            return false;
        reply.append(buffer, size_t(count));
    }
}

} // namespace

bool importImarisHDFFromFile(const char* fileName, MorphologyData& model, const ImportOptions* /*options*/)
{
    // A name that does not open is reported with its reason before any child starts.
    Input* input = openForImport(fileName);
    if (input == nullptr)
        return false;
    delete input;
    // The library prints nothing itself, and loads no filter code from elsewhere.
    H5::Exception::dontPrint();
    H5PLset_loading_state(0);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        importFailure("No process could be started to read the HDF5 file.");
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        readInChild(fileName, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    if (child < 0) {
        ::close(pipeEnds[0]);
        importFailure("No process could be started to read the HDF5 file.");
        return false;
    }
    std::string reply;
    const bool whole = readReply(pipeEnds[0], reply);
    ::close(pipeEnds[0]);
    if (!whole)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        importFailure(damagedFileMessage);
        return false;
    }
    switch (unpackReply(reply, model)) {
    case ReplyKind::Imported:
        return true;
    case ReplyKind::Failed:
        return false;
    case ReplyKind::Malformed:
        break;
    }
    // Only a child the file has damaged sends what does not parse.
    importFailure(damagedFileMessage);
    return false;
}

} // namespace quillmere
