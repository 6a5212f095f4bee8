// The frames' K-weighted loudness and level and the vocal spread's block sums, from a
// weighting that goes in pieces side by side: against one plain walk from the start,
// the same to the bit inside the first piece and within the warm-ups' rounding noise
// after it; the same bits for every thread count; a raised stop ends it soon.
#include "dsp/FrameLoudness.h"

#include "dsp/LoudnessMeter.h"
#include "dsp/WorkPool.h"

#include "tests/support/StopRaiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr std::size_t kPiece = sk::FrameLoudness::kPiece;

// Quiet noise with a loud stretch of noise and low hum ending at every piece border
// and a silent one right after it: the weighting's state is large where a piece
// starts, and the frames after the border hear little else than its ring-down, so a
// piece that began from the wrong state shows in them. Four and a half pieces.
std::vector<float> borderTake(double rate)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const std::size_t n = 4 * kPiece + kPiece / 2 + 777;
    const auto loudSpan = static_cast<std::size_t>(0.3 * rate), silentSpan = static_cast<std::size_t>(0.05 * rate);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t inPiece = i % kPiece;
        const double hum = std::sin(2.0 * 3.141592653589793 * 50.0 * static_cast<double>(i) / rate);
        float v = 0.003f * noise(rng);
        if (inPiece >= kPiece - loudSpan)
            v = 0.3f * noise(rng) + static_cast<float>(0.5 * hum);
        else if (inPiece < silentSpan && i >= kPiece)
            v = 0.0f;
        x[i] = v;
    }
    return x;
}

// The plain form: the two K-weighting sections walked once from rest over the whole
// take, each rounded to single precision; each frame's sums of squares in the order of
// its samples; the blocks' sum sliding along the signal, each step taking its samples
// off the front and adding the new ones at the end.
sk::FrameLoudness plainForm(const std::vector<float>& x, double rate, std::int64_t L, std::int64_t H)
{
    sk::LoudnessMeter::WeightingStage stages[2];
    sk::LoudnessMeter::designKWeighting(rate, stages[0], stages[1]);
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        for (auto& s : stages) {
            const double out = s.b0 * v + s.s1;
            s.s1 = s.b1 * v + s.s2 - s.a1 * out;
            s.s2 = s.b2 * v - s.a2 * out;
            v = static_cast<float>(out);
        }
        y[i] = static_cast<float>(v);
    }
    sk::FrameLoudness plain;
    const auto n = static_cast<std::int64_t>(x.size());
    for (std::int64_t k = 0; k * H + L <= n; ++k) {
        double sy = 0.0, sx = 0.0;
        for (std::int64_t i = k * H; i < k * H + L; ++i) {
            sy += static_cast<double>(y[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i)];
            sx += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
        }
        const double my = sy / static_cast<double>(L), mx = sx / static_cast<double>(L);
        plain.loud.push_back(my < 1e-30 ? -300.691f : static_cast<float>(10.0 * std::log10(my) - 0.691));
        plain.level.push_back(mx < 1e-30 ? -300.0f : static_cast<float>(10.0 * std::log10(mx)));
    }
    const auto len = static_cast<std::int64_t>(0.4 * rate), hop = static_cast<std::int64_t>(0.1 * rate);
    double sum = 0.0;
    for (std::int64_t i = 0; i < len; ++i)
        sum += static_cast<double>(y[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i)];
    for (std::int64_t start = 0; start + len <= n; start += hop) {
        plain.blockSums.push_back(sum);
        if (start + hop + len > n)
            break;
        for (std::int64_t i = start; i < start + hop; ++i)
            sum -= static_cast<double>(y[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i)];
        for (std::int64_t i = start + len; i < start + len + hop; ++i)
            sum += static_cast<double>(y[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i)];
        sum = std::max(sum, 0.0);
    }
    return plain;
}

struct Layout {
    double rate;
    std::int32_t frameLength, hop;
};

// The analyser's frames at its rates: the long frame, and the short one.
constexpr Layout kLayouts[] = {{48000.0, 4096, 2048}, {44100.0, 4096, 2048}, {16000.0, 2048, 1024}};

TEST(FrameLoudness, PiecesAgreeWithOneWalkFromTheStart)
{
    for (const Layout& c : kLayouts) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        const std::vector<float> x = borderTake(c.rate);
        const sk::FrameLoudness plain = plainForm(x, c.rate, c.frameLength, c.hop);
        sk::FrameLoudness pieces;
        ASSERT_TRUE(pieces.measure(x.data(), x.size(), c.rate, c.frameLength, c.hop));
        ASSERT_EQ(pieces.loud.size(), plain.loud.size());
        ASSERT_EQ(pieces.blockSums.size(), plain.blockSums.size());

        // Inside the first piece the one walk itself; the plain levels everywhere.
        const std::size_t firstFrames = (kPiece - static_cast<std::size_t>(c.frameLength)) / c.hop + 1;
        const auto len = static_cast<std::size_t>(0.4 * c.rate), hop = static_cast<std::size_t>(0.1 * c.rate);
        const std::size_t firstBlocks = (kPiece - len) / hop + 1;
        double loudOff = 0.0, blockOff = 0.0;
        for (std::size_t k = 0; k < plain.loud.size(); ++k) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(pieces.level[k]), std::bit_cast<std::uint32_t>(plain.level[k])) << k;
            if (k < firstFrames) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(pieces.loud[k]), std::bit_cast<std::uint32_t>(plain.loud[k])) << k;
            }
            loudOff = std::max(loudOff, std::abs(static_cast<double>(pieces.loud[k]) - plain.loud[k]));
        }
        for (std::size_t j = 0; j < plain.blockSums.size(); ++j) {
            if (j < firstBlocks) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(pieces.blockSums[j]), std::bit_cast<std::uint64_t>(plain.blockSums[j]))
                    << j;
            }
            blockOff = std::max(blockOff, std::abs(pieces.blockSums[j] - plain.blockSums[j]) / plain.blockSums[j]);
        }
        // After the first piece, the warm starts' rounding noise alone: a last-bit
        // change in a few samples, far below a thousandth of a dB.
        EXPECT_LT(loudOff, 1e-4);
        EXPECT_LT(blockOff, 1e-9);
        std::printf("[ figures  ] %.0f Hz: largest loudness difference %.3g dB, block sum %.3g relative\n", c.rate,
                    loudOff, blockOff);
    }
}

TEST(FrameLoudness, EveryThreadCountGivesTheSameBits)
{
    // Pools that weigh waves of two, three and four pieces, and a take short enough to
    // be one piece; each against the walk with no pool.
    for (const Layout& c : kLayouts) {
        const std::vector<float> x = borderTake(c.rate);
        for (const std::size_t count : {x.size(), kPiece - 5}) {
            sk::FrameLoudness alone;
            ASSERT_TRUE(alone.measure(x.data(), count, c.rate, c.frameLength, c.hop));
            for (const int threads : {1, 2, 3, 4}) {
                SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(count) + " samples, " +
                             std::to_string(threads) + " threads");
                sk::WorkPool pool(threads);
                sk::FrameLoudness shared;
                ASSERT_TRUE(shared.measure(x.data(), count, c.rate, c.frameLength, c.hop, &pool));
                ASSERT_EQ(shared.loud.size(), alone.loud.size());
                EXPECT_EQ(0, std::memcmp(shared.loud.data(), alone.loud.data(), alone.loud.size() * sizeof(float)));
                EXPECT_EQ(0, std::memcmp(shared.level.data(), alone.level.data(), alone.level.size() * sizeof(float)));
                ASSERT_EQ(shared.blockSums.size(), alone.blockSums.size());
                EXPECT_EQ(0, std::memcmp(shared.blockSums.data(), alone.blockSums.data(),
                                         alone.blockSums.size() * sizeof(double)));
            }
        }
    }
}

TEST(FrameLoudness, ARaisedStopEndsItSoon)
{
    // Two minutes on 4 threads, stopped at pieces spread over the walk: it gives false,
    // and ends within the wave it was in: the pool hands out what is left of the calls
    // open at the stop (pieces that return at once) and no call of a later wave.
    const double rate = 48000.0;
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(static_cast<std::size_t>(120.0 * rate));
    for (float& v : x)
        v = noise(rng);
    sk::WorkPool pool(4);
    const auto walk = [&](std::atomic<bool>& stop) {
        sk::FrameLoudness measured;
        return measured.measure(x.data(), x.size(), rate, 4096, 2048, &pool, &stop);
    };
    const std::uint64_t whole = sk::test::piecesOf(pool, walk);
    constexpr std::uint64_t kMoments = 8;
    std::uint64_t largest = 0;
    for (std::uint64_t m = 0; m < kMoments; ++m) {
        const std::uint64_t at = whole * (2 * m + 1) / (2 * kMoments);
        SCOPED_TRACE("stopped at piece " + std::to_string(at) + " of " + std::to_string(whole));
        const auto run = sk::test::runWithStopAtPiece(pool, at, walk);
        ASSERT_TRUE(run.raised);
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.callsAfter, 0u);
        largest = std::max(largest, run.after);
    }
    std::printf("[ figures  ] 120 s on 4 threads: %llu pieces; at most %llu handed out after a stop\n",
                static_cast<unsigned long long>(whole), static_cast<unsigned long long>(largest));
}

} // namespace

} // namespace ORVA_TEST_FILE
