#include "core/model/SomaForms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillmere;

namespace {

Sample at(float x, float y = 0.0f, float z = 0.0f)
{
    return Sample{x, y, z, 1.0f};
}

// The 27 points of a grid a micrometre apart, last corner first.
SampleVector gridBackwards()
{
    SampleVector samples;
    for (int x = 1; x >= -1; --x)
        for (int y = 1; y >= -1; --y)
            for (int z = 1; z >= -1; --z)
                samples.push_back(at(float(x), float(y), float(z)));
    return samples;
}

// The index answers for each point what a pass over the samples answers: the nearest
// sample, the first of equally near ones wherever the index keeps them, and the first
// sample where a distance is no number.
TEST(NearestSamples, AnswersAsThePassOverTheSamples)
{
    const float none = std::nanf("");
    const float far = INFINITY;
    struct Case {
        const char* name;
        SampleVector samples;
        Sample point;
        size_t nearest;
    };
    const Case cases[] = {
        {"no samples", {}, at(1.0f), 0},
        {"tie, the later one found first", {at(-1.0f), at(1.0f), at(3.0f)}, at(0.0f), 0},
        {"tie, the earlier one beyond the split", {at(1.0f), at(-1.0f), at(-3.0f)}, at(0.0f), 0},
        {"tie among eight corners", gridBackwards(), at(0.5f, 0.5f, 0.5f), 0},
        {"tie among eight corners below", gridBackwards(), at(-0.5f, -0.5f, -0.5f), 13},
        {"samples at one place", {at(5.0f), at(1.0f, 1.0f, 1.0f), at(1.0f, 1.0f, 1.0f)}, at(1.0f, 1.0f, 1.2f), 1},
        {"-0 and 0 at one place", {at(2.0f), at(-0.0f), at(0.0f)}, at(0.1f), 1},
        {"first sample no number", {at(none), at(1.0f)}, at(1.0f), 0},
        {"later sample no number", {at(5.0f), at(none), at(1.0f)}, at(1.0f), 2},
        {"first sample infinitely far", {at(far), at(3.0f), at(1.0f)}, at(0.0f), 2},
        {"every sample infinitely far", {at(far), at(-far)}, at(0.0f), 0},
        {"point no number", {at(5.0f), at(1.0f)}, at(none), 0},
        {"point infinitely far", {at(5.0f), at(far), at(1.0f)}, at(far), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearestSampleIndex(c.samples, c.point), c.nearest);
        EXPECT_EQ(NearestSamples(c.samples).nearestTo(c.point), c.nearest);
    }
}

// Whether a sample is at one of the places written with three decimals, as comparing it
// with each of them answers.
TEST(WrittenPlaces, HoldsWhatSameWrittenPlaceFinds)
{
    const float none = std::nanf("");
    struct Case {
        const char* name;
        SampleVector samples;
        Sample sample;
        bool held;
    };
    const Case cases[] = {
        {"rounded to one place", {at(7.0f), at(1.0004f, 2.0f, 3.0f)}, at(1.0f, 2.0f, 3.0f), true},
        {"a thousandth apart", {at(7.0f), at(1.0006f, 2.0f, 3.0f)}, at(1.0f, 2.0f, 3.0f), false},
        {"-0.000 and 0.000", {at(0.0004f)}, at(-0.0004f), true},
        {"no number meets none", {at(none)}, at(none), false},
        {"infinite places meet", {at(INFINITY)}, at(INFINITY), true},
        {"no samples", {}, at(0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool scanned = false;
        for (const Sample& sample : c.samples)
            scanned = scanned || sameWrittenPlace(sample, c.sample);
        EXPECT_EQ(scanned, c.held);
        EXPECT_EQ(WrittenPlaces(c.samples).holds(c.sample), c.held);
    }
}

} // namespace
