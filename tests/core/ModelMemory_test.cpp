#include "core/model/ModelMemory.h"
#include "core/model/MorphologyData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace quillmere;

namespace {

struct Held {
    unsigned char* object;
    size_t bytes;
    unsigned char fill;
};

bool holdsFill(const Held& held)
{
    return std::all_of(held.object, held.object + held.bytes, [&](unsigned char c) { return c == held.fill; });
}

// Allocates objects of every size the blocks serve (and some beyond), fills each with its
// own byte, frees them in a random order while allocating more, and checks that no
// object was written over by another.
void churn(uint32_t seed, size_t rounds)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(1, modelBlockObjectLimit + 64);
    std::vector<Held> held;
    for (size_t round = 0; round < rounds; ++round) {
        const size_t bytes = size(random);
        auto* object = static_cast<unsigned char*>(allocateModelObject(bytes));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(object) % 8, 0u);
        const auto fill = static_cast<unsigned char>(random());
        std::memset(object, fill, bytes);
        held.push_back({object, bytes, fill});
        if (random() % 3 == 0 && !held.empty()) {
            const size_t index = random() % held.size();
            ASSERT_TRUE(holdsFill(held[index]));
            freeModelObject(held[index].object, held[index].bytes);
            held[index] = held.back();
            held.pop_back();
        }
    }
    for (const Held& object : held) {
        ASSERT_TRUE(holdsFill(object));
        freeModelObject(object.object, object.bytes);
    }
}

} // namespace

TEST(ModelMemory, ObjectsKeepTheirBytesAndEmptyBlocksGoBack)
{
    const ModelMemoryUse before = modelMemoryUse();
    churn(7, 200000);
    const ModelMemoryUse after = modelMemoryUse();
    EXPECT_EQ(after.objects, before.objects);
    // Each size keeps at most the one block it allocates from.
    EXPECT_LE(after.blocks, before.blocks + modelBlockObjectLimit / 8);
}

TEST(ModelMemory, ThreadsShareTheBlocks)
{
    const ModelMemoryUse before = modelMemoryUse();
    std::vector<std::thread> threads;
    for (uint32_t seed = 1; seed <= 4; ++seed)
        threads.emplace_back([seed] { churn(seed, 50000); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(modelMemoryUse().objects, before.objects);
}

// A host may fork while another of its threads fills a model: the child, which has only
// the forking thread, must still be able to allocate. Each child allocates one sample and
// exits; one that has not exited within the deadline is stuck and is killed.
TEST(ModelMemory, AChildForkedWhileAnotherThreadAllocatesCanAllocate)
{
    std::atomic<bool> stop{false};
    std::thread filler([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
            SampleVector samples;
            for (int sample = 0; sample < 30; ++sample)
                samples.push_back({float(sample), 0.0f, 0.0f, 1.0f});
        }
    });
    const int forks = 200;
    int stuck = 0;
    int failed = 0;
    for (int child = 0; child < forks && stuck == 0; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            SampleVector samples;
            samples.push_back({1.0f, 2.0f, 3.0f, 4.0f});
            ::_exit(samples.size() == 1 ? 0 : 1);
        }
        if (pid < 0) {
            ++failed;
            break;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (reaped == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ++stuck;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop = true;
    filler.join();
    EXPECT_EQ(stuck, 0) << "a child did not exit within 10 s";
    EXPECT_EQ(failed, 0);
}

TEST(ModelMemory, AModelOfManyTreesGivesItsBlocksBack)
{
    const ModelMemoryUse before = modelMemoryUse();
    {
        MorphologyData model;
        for (int tree = 0; tree < 100000; ++tree) {
            Branch* root = model.addDendrite()->setRoot(BranchData());
            root->m_samples.push_back({float(tree), 0.0f, 0.0f, 1.0f});
            root->m_samples.push_back({float(tree), 1.0f, 0.0f, 1.0f});
            insertFirstChild(root, BranchData())->m_samples.resize(40);
        }
        EXPECT_GT(modelMemoryUse().blocks, before.blocks + 5);
        MorphologyData copy = model;
        EXPECT_EQ(copy.m_dendrites.size(), 100000u);
    }
    const ModelMemoryUse after = modelMemoryUse();
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_LE(after.blocks, before.blocks + modelBlockObjectLimit / 8);
}

TEST(ModelMemory, LargeArraysKeepTheirContentsAsTheyGrowAndShrink)
{
    // Past 4 MiB the array is mapped on its own; each growth moves it to a new mapping.
    std::vector<uint64_t, LargeArrayAllocator<uint64_t>> values;
    for (uint64_t value = 0; value < 3000000; ++value)
        values.push_back(value * 7);
    for (uint64_t value = 0; value < values.size(); ++value)
        ASSERT_EQ(values[value], value * 7);
    values.resize(1000);
    values.shrink_to_fit();
    EXPECT_EQ(values.back(), 999u * 7);
    std::vector<uint64_t, LargeArrayAllocator<uint64_t>> copy(values);
    EXPECT_EQ(copy, values);
}

#if defined(__SANITIZE_ADDRESS__)
// A freed branch stays unreadable although its memory is the block's, not the heap's.
TEST(ModelMemoryDeathTest, AFreedBranchIsReported)
{
    auto readFreed = [] {
        Branch* branch = new Branch();
        volatile int32_t* ending = &branch->m_nEndingType;
        delete branch;
        return int(*ending);
    };
    EXPECT_DEATH(readFreed(), "use-after-poison");
}
#endif
