// The Imaris scene reader: the HDF5 library reads the file, and every edge becomes a
// branch of the model. The helper program runs it for the engine, and the fuzz target
// runs it in-process; the engine itself never links the library.

#include "helpers/imaris/ImarisSceneReader.h"

#include "core/builder/MorphologyBuilder.h"
#include "core/messages/Messages.h"
#include "core/model/MorphologyData.h"
#include "core/text/NumberText.h"
#include "core/text/String.h"
#include "formats/ImarisHDF.h"

#include <H5Cpp.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace quillmere {

namespace {

constexpr hsize_t maximumRows = imarisMaximumRows;
constexpr hsize_t maximumRowsInScene = imarisMaximumRowsInScene;
// Longer unit texts are not units.
constexpr size_t maximumUnitBytes = 256;

const char* const noSceneMessage = "No Scene/Content/Filament data... the file holds no Imaris scene.";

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
    void setFileBytes(hsize_t bytes) { m_nFileBytes = bytes; }
    hsize_t fileBytes() const { return m_nFileBytes; }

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
    hsize_t m_nFileBytes = 0;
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
    const hsize_t stored = dataset.getStorageSize();
    if (layout == H5D_COMPACT || layout == H5D_CONTIGUOUS) {
        const hsize_t needed = dimensions[0] * width * dataset.getDataType().getSize();
        if (stored < needed)
            stop(quoted + " stores fewer bytes than its " + std::to_string(dimensions[0]) + " rows need.");
    }
    // Nor can a dataset store more than the file holds: the library takes a damaged
    // chunk size as it stands and allocates that much to read the chunk.
    if (stored > scene.fileBytes())
        stop(quoted + " claims to store " + std::to_string(stored) + " bytes, more than the file's " +
             std::to_string(scene.fileBytes()) + ".");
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
        hsize_t fileBytes = 0;
        if (H5Fget_filesize(file.getId(), &fileBytes) < 0)
            stop("The size of the HDF5 file cannot be learned.");
        m_scene.setFileBytes(fileBytes);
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

} // namespace

bool readImarisScene(const char* fileName, MorphologyData& model)
{
    // The library prints nothing itself, and loads no filter code from elsewhere.
    H5::Exception::dontPrint();
    H5PLset_loading_state(0);
    ImarisReader reader(model);
    return reader.read(fileName);
}

} // namespace quillmere
