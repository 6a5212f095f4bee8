/*
 * Tests a store of spare float buffers that is bounded by a buffer count and a total of samples.
 * keep takes a vector's storage, leaving it with no capacity, or frees that storage when it would
 * break a bound. lend hands out the smallest kept buffer whose capacity fits, empty. keptSamples
 * reports the samples held, which here are the capacities given by reserve.
 */
#include "dsp/SampleSpares.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

std::vector<float> withRoom(std::size_t n)
{
    std::vector<float> v;
    v.reserve(n);
    return v;
}

TEST(SampleSpares, LendsTheSmallestKeptBufferThatFits)
{
    sk::SampleSpares spares(4, 1000);
    std::vector<float> small = withRoom(100), large = withRoom(300), middle = withRoom(200);
    const float* const middleData = middle.data();
    const float* const largeData = large.data();
    spares.keep(small);
    spares.keep(large);
    spares.keep(middle);
    EXPECT_EQ(small.capacity(), 0u) << "kept storage leaves the vector empty";
    EXPECT_EQ(spares.keptSamples(), 600u);

    std::vector<float> v{1.0f, 2.0f};
    spares.lend(v, 150);
    EXPECT_EQ(v.data(), middleData);
    EXPECT_TRUE(v.empty());
    // v already holds 200 samples of room, which covers 150, so the second call keeps v's storage
    // and takes nothing from the store.
    spares.lend(v, 150);
    EXPECT_EQ(v.data(), middleData) << "room enough already: nothing changes";

    std::vector<float> w;
    spares.lend(w, 250);
    EXPECT_EQ(w.data(), largeData);
    std::vector<float> none;
    // Only the 100-sample buffer is left, since 600 - 200 - 300 = 100, and it is too small for
    // 400.
    spares.lend(none, 400);
    EXPECT_EQ(none.capacity(), 0u) << "no kept buffer is large enough";
    EXPECT_EQ(spares.keptSamples(), 100u);
}

TEST(SampleSpares, KeepsNoMoreThanItsCountAndSamples)
{
    // Worked bounds: with a count of 2, buffers 10 and 20 are kept and 30 is refused; with 50
    // samples, 20 is kept, 40 would reach 60 and is refused, then 25 brings the total to 45.
    const struct {
        const char* what;
        std::size_t buffers, samples;
        std::vector<std::size_t> offered;
        std::size_t kept;
    } rows[] = {
        {"count", 2, 1000, {10, 20, 30}, 30},
        {"samples", 4, 50, {20, 40, 25}, 45},
        {"one too large", 4, 50, {60}, 0},
        {"empty", 4, 50, {0, 0}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sk::SampleSpares spares(row.buffers, row.samples);
        for (std::size_t n : row.offered) {
            std::vector<float> v = withRoom(n);
            spares.keep(v);
            EXPECT_EQ(v.capacity(), 0u) << "freed when not kept";
        }
        EXPECT_EQ(spares.keptSamples(), row.kept);
        spares.clear();
        EXPECT_EQ(spares.keptSamples(), 0u);
    }
}

TEST(SampleSpares, ThreadsLendAndKeepAtOnce)
{
    sk::SampleSpares spares(4, 1u << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&spares] {
            for (int i = 0; i < 2000; ++i) {
                std::vector<float> v;
                spares.lend(v, 1000);
                v.assign(1000, 1.0f);
                spares.keep(v);
            }
        });
    for (auto& t : threads)
        t.join();
    // The bound allows four kept buffers, each with 1024 samples of slack over the 1000 assigned,
    // since the capacity assign leaves is not fixed exactly.
    EXPECT_LE(spares.keptSamples(), 4u * 1000u + 4u * 1024u);
}

} // namespace

} // namespace ORVA_TEST_FILE
