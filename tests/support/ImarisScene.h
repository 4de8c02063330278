#pragma once
// Writes small scene files in the Imaris filament layout with the HDF5 library, for
// the reader's tests and benchmarks: Scene/Content with "NumberOfFilaments", and per
// filament a Graphs group with "Unit", "Segments", "Vertices" and
// "TimesNVerticesNEdgesRoots".

#include <H5Cpp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {
namespace test {

struct ImarisFilament {
    std::vector<std::array<uint64_t, 2>> segments;
    // x, y, z, diameter value, spine marker.
    std::vector<std::array<float, 5>> vertices;
    // Per time point: time, vertices, edges, roots. Empty: one time point of all rows.
    std::vector<std::array<uint64_t, 4>> times;
    std::string unit = "um";
};

// A two-dimensional dataset of rows of the given width.
template <typename Value>
inline void writeRows(const H5::Group& group, const char* name, const H5::PredType& fileType,
                      const H5::PredType& memoryType, const std::vector<Value>& values, hsize_t width)
{
    hsize_t dimensions[2] = {width == 0 ? 0 : hsize_t(values.size()) / width, width};
    H5::DataSpace space(2, dimensions);
    H5::DataSet dataset = group.createDataSet(name, fileType, space);
    if (!values.empty())
        dataset.write(values.data(), memoryType);
}

inline void writeIntAttribute(const H5::Group& group, const char* name, int32_t value)
{
    H5::Attribute attribute = group.createAttribute(name, H5::PredType::STD_I32LE, H5::DataSpace(H5S_SCALAR));
    attribute.write(H5::PredType::NATIVE_INT32, &value);
}

// A fixed-length string, as one element or (as some writers store it) as an array of
// one-character strings.
inline void writeStringAttribute(const H5::Group& group, const char* name, const std::string& text,
                                 bool asCharacters = false)
{
    if (asCharacters) {
        H5::StrType type(H5::PredType::C_S1, 1);
        hsize_t count = text.size();
        H5::Attribute attribute = group.createAttribute(name, type, H5::DataSpace(1, &count));
        attribute.write(type, text.data());
        return;
    }
    H5::StrType type(H5::PredType::C_S1, text.empty() ? 1 : text.size());
    H5::Attribute attribute = group.createAttribute(name, type, H5::DataSpace(H5S_SCALAR));
    attribute.write(type, text.data());
}

inline void writeFilamentDatasets(const H5::Group& graphs, const ImarisFilament& filament)
{
    std::vector<uint64_t> segments;
    for (const auto& row : filament.segments)
        segments.insert(segments.end(), row.begin(), row.end());
    std::vector<float> vertices;
    for (const auto& row : filament.vertices)
        vertices.insert(vertices.end(), row.begin(), row.end());
    std::vector<uint64_t> times;
    if (filament.times.empty()) {
        times = {0, uint64_t(filament.vertices.size()), uint64_t(filament.segments.size()), 1};
    } else {
        for (const auto& row : filament.times)
            times.insert(times.end(), row.begin(), row.end());
    }
    writeRows(graphs, "Segments", H5::PredType::STD_U64LE, H5::PredType::NATIVE_UINT64, segments, 2);
    writeRows(graphs, "Vertices", H5::PredType::IEEE_F32LE, H5::PredType::NATIVE_FLOAT, vertices, 5);
    writeRows(graphs, "TimesNVerticesNEdgesRoots", H5::PredType::STD_U64LE, H5::PredType::NATIVE_UINT64, times, 4);
}

// Scene/Content with its filaments; the count written defaults to their number.
inline void writeImarisScene(const std::string& path, const std::vector<ImarisFilament>& filaments,
                             int32_t numberOfFilaments = -1)
{
    H5::H5File file(path, H5F_ACC_TRUNC);
    H5::Group scene = file.createGroup("Scene");
    H5::Group content = scene.createGroup("Content");
    writeIntAttribute(content, "NumberOfFilaments",
                      numberOfFilaments < 0 ? int32_t(filaments.size()) : numberOfFilaments);
    for (size_t k = 0; k < filaments.size(); ++k) {
        H5::Group filament = content.createGroup("Filaments" + std::to_string(k));
        H5::Group graphs = filament.createGroup("Graphs");
        writeStringAttribute(graphs, "Unit", filaments[k].unit);
        writeFilamentDatasets(graphs, filaments[k]);
    }
}

} // namespace test
} // namespace quillmere
