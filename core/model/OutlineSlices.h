#pragma once
// NEURON's slicing of an outline soma into a stack of cylinders, which the writers of
// formats NEURON reads as chains of points (hoc sections, SWC soma samples) give it, so
// that NEURON computes from their files the surface it computes from the outline.

#include "core/model/MorphologyData.h"

#include <cmath>

namespace quillmere {

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vector3 operator+(const Vector3& other) const { return {x + other.x, y + other.y, z + other.z}; }
    Vector3 operator-(const Vector3& other) const { return {x - other.x, y - other.y, z - other.z}; }
    Vector3 operator*(double factor) const { return {x * factor, y * factor, z * factor}; }
    double dot(const Vector3& other) const { return x * other.x + y * other.y + z * other.z; }
    double length() const { return std::sqrt(dot(*this)); }
};

inline Vector3 positionOf(const Sample& sample)
{
    return {double(sample.x), double(sample.y), double(sample.z)};
}

inline Sample sampleAt(const Vector3& position, double diameter)
{
    return Sample{float(position.x), float(position.y), float(position.z), float(diameter)};
}

// An outline as 21 points along its major axis whose diameters are its widths there;
// empty when its points lie along a line or give no axis.
SampleVector outlineAsCylinders(const SampleVector& samples);

} // namespace quillmere
