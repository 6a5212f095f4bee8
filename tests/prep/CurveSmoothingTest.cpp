#include "prep/CurveSmoothing.h"

#include "dsp/RecursionMemory.h"
#include "dsp/WorkPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

TEST(CurveSmoothing, GaussianKeepsConstantsAndSpreadsAnImpulse)
{
    std::vector<float> flat(40, -17.5f);
    sk::prep::gaussianSmooth(flat, 3.0f);
    for (float v : flat)
        EXPECT_NEAR(v, -17.5f, 1e-5); // the cut windows at both ends are renormalised

    std::vector<float> impulse(41, 0.0f);
    impulse[20] = 1.0f;
    std::vector<float> same = impulse;
    sk::prep::gaussianSmooth(same, 0.05f);
    EXPECT_EQ(same, impulse);

    sk::prep::gaussianSmooth(impulse, 2.0f);
    double norm = 0.0;
    for (int d = -6; d <= 6; ++d)
        norm += std::exp(-0.5 * d * d / 4.0);
    for (int d : {0, 1, 3, 6})
        EXPECT_NEAR(impulse[static_cast<std::size_t>(20 + d)], std::exp(-0.5 * d * d / 4.0) / norm, 1e-6) << d;
    EXPECT_EQ(impulse[20 + 7], 0.0f); // the radius is ceil(3 sigma)
    EXPECT_NEAR(impulse[19], impulse[21], 1e-7);

    std::vector<float> one{5.0f};
    sk::prep::gaussianSmooth(one, 4.0f);
    EXPECT_EQ(one[0], 5.0f);
}

// The smoothing done eight points at a time gives, bit for bit, what one double sum
// per point in window order gives: curves shorter than, about as long as and much
// longer than the window, lengths off the eight, a value that is not finite.
TEST(CurveSmoothing, GaussianGivesTheBitsOfOneSumPerPoint)
{
    const auto plain = [](std::vector<float> curve, float sigma) {
        const std::size_t n = curve.size();
        const auto radius = static_cast<std::size_t>(std::max(1.0f, std::ceil(3.0f * sigma)));
        std::vector<float> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0, t = 0.0;
            for (std::size_t j = i >= radius ? i - radius : 0; j <= std::min(n - 1, i + radius); ++j) {
                const float x = static_cast<float>(j > i ? j - i : i - j);
                const double k = std::exp(-0.5f * x * x / (sigma * sigma));
                s += k;
                t += static_cast<double>(curve[j]) * k;
            }
            out[i] = s > 1e-12 ? static_cast<float>(t / s) : curve[i];
        }
        return out;
    };
    std::mt19937 random(11);
    std::normal_distribution<float> level(-30.0f, 12.0f);
    for (const std::size_t n : {std::size_t{2}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{61},
                                std::size_t{303}, std::size_t{2000}})
        for (const float sigma : {0.5f, 2.5f, 15.0f, 50.0f}) {
            std::vector<float> curve(n);
            for (float& v : curve)
                v = level(random);
            if (n == 303)
                curve[5] = 0.0f;
            std::vector<float> smoothed = curve;
            sk::prep::gaussianSmooth(smoothed, sigma);
            const std::vector<float> expected = plain(curve, sigma);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(smoothed[i]), std::bit_cast<std::uint32_t>(expected[i]))
                    << n << " " << sigma << " " << i;
        }
    std::vector<float> withInfinity(100, -20.0f);
    withInfinity[90] = INFINITY;
    const std::vector<float> expected = plain(withInfinity, 2.0f);
    sk::prep::gaussianSmooth(withInfinity, 2.0f);
    EXPECT_EQ(withInfinity[10], expected[10]); // far from the infinity, untouched by it
    EXPECT_TRUE(std::isinf(withInfinity[88]) || std::isnan(withInfinity[88]));
}

TEST(CurveSmoothing, GaussianWeightsChooseWhatCounts)
{
    // voiced frames at 0 dB, the unweighted gaps at -60: the gaps do not drag the
    // weighted curve down, and a gap wider than the window keeps its own value
    std::vector<float> curve(60, 0.0f), weights(60, 1.0f);
    for (std::size_t i = 20; i < 40; ++i) {
        curve[i] = -60.0f;
        weights[i] = 0.0f;
    }
    sk::prep::gaussianSmooth(curve, 1.0f, &weights);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_NEAR(curve[i], 0.0f, 1e-6);
    EXPECT_NEAR(curve[21], 0.0f, 1e-6); // window reaches the weighted frames
    EXPECT_EQ(curve[30], -60.0f);       // no weight within 3 frames: kept
}

TEST(CurveSmoothing, ZeroPhaseStepFollowsTheTimeConstant)
{
    // forwards and backwards is a two-sided exponential kernel: with
    // q = exp(-1 / (T rate)) and k = 1 - q, the value d points after the step is
    // 1 - q^(d+1) / (2 - k) and the value d + 1 points before it q^(d+1) / (2 - k)
    const double rate = 6000.0;
    const float timeMs = 1.5f;
    const double k = 1.0 - std::exp(-1.0 / (1.5e-3 * rate));
    const double q = 1.0 - k;
    std::vector<float> curve(2000, 0.0f);
    for (std::size_t i = 1000; i < curve.size(); ++i)
        curve[i] = 1.0f;
    sk::prep::smoothZeroPhase(curve, timeMs, rate);
    for (int d : {0, 1, 4, 9, 20}) {
        EXPECT_NEAR(curve[static_cast<std::size_t>(1000 + d)], 1.0 - std::pow(q, d + 1) / (2.0 - k), 1e-5) << d;
        EXPECT_NEAR(curve[static_cast<std::size_t>(999 - d)], std::pow(q, d + 1) / (2.0 - k), 1e-5) << d;
    }

    std::vector<float> flat(30, 3.0f), single{2.0f};
    sk::prep::smoothZeroPhase(flat, 5.0f, rate);
    sk::prep::smoothZeroPhase(single, 5.0f, rate);
    EXPECT_EQ(flat, std::vector<float>(30, 3.0f));
    EXPECT_EQ(single[0], 2.0f);

    // the last element keeps its forward-pass value
    std::vector<float> rampUp{0.0f, 0.0f, 0.0f, 1.0f};
    sk::prep::smoothZeroPhase(rampUp, 1.0f, 1000.0);
    const float kk = static_cast<float>(1.0 - std::exp(-1.0));
    EXPECT_NEAR(rampUp[3], kk, 1e-6);
}

// Three minutes of a cut curve at the control rate: bursts of cuts up to 12 dB of a
// few to a few hundred points, one of them just before the border of every piece;
// between them no cut at all, but for a middle third where a low floor never
// reaches zero.
std::vector<float> cutCurve(std::size_t n)
{
    std::mt19937 random(23);
    std::uniform_real_distribution<float> floor(0.001f, 0.01f), depth(0.5f, 12.0f);
    std::uniform_int_distribution<int> length(3, 400), gap(200, 9000);
    std::vector<float> curve(n, 0.0f);
    for (std::size_t i = n / 3; i < 2 * n / 3; ++i)
        curve[i] = floor(random);
    for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(gap(random)))
        std::fill_n(curve.begin() + static_cast<std::ptrdiff_t>(at),
                    std::min<std::size_t>(static_cast<std::size_t>(length(random)), n - at), depth(random));
    const std::size_t piece = sk::prep::curvePieceLength(n);
    for (std::size_t border = piece; border < n; border += piece)
        std::fill_n(curve.begin() + static_cast<std::ptrdiff_t>(border - 40), 30, 11.0f);
    return curve;
}

// One pass of a curve's recursion in the pieces of curvePieceLength, written plainly:
// the first piece from `first`, every later one from 0 over the `memory` points
// before it as they stood before the pass (one walk when memory is a piece or more).
template <class Step>
std::vector<float> plainPieces(std::vector<float> curve, bool backwards, std::size_t memory, double first, Step step)
{
    if (backwards)
        std::reverse(curve.begin(), curve.end());
    const std::vector<float> before = curve;
    const std::size_t n = curve.size(), length = sk::prep::curvePieceLength(n);
    double s = first;
    for (std::size_t begin = 0; begin < n; begin += length) {
        if (begin > 0 && memory < length) {
            s = 0.0;
            for (std::size_t i = begin - memory; i < begin; ++i)
                step(s, before[i]);
        }
        for (std::size_t i = begin; i < std::min(n, begin + length); ++i)
            curve[i] = step(s, curve[i]);
    }
    if (backwards)
        std::reverse(curve.begin(), curve.end());
    return curve;
}

// The smoothing recursions of the control curves go in pieces on the pool: the
// values are the same for every count of threads, and those of the one walk but
// for what it still carries below 2^-80 of a level one memory before, which the
// pieces started from rest do not (a one-walk residue of 1e-25 after a cut is 0).
TEST(CurveSmoothing, CurvesInPiecesAreTheSameForAnyThreads)
{
    const double rate = 6000.0;
    const std::vector<float> input = cutCurve(static_cast<std::size_t>(180.0 * rate));
    ASSERT_GT(input.size() / sk::prep::curvePieceLength(input.size()), 8u);

    // Plain forms of the two recursions, one walk each way.
    std::vector<float> held = input;
    {
        const double r = std::exp(-1.0 / (70.0 * 0.001 * rate)), a = std::exp(-1.0 / (1.5 * 0.001 * rate));
        double y = 0.0;
        for (float& v : held)
            v = static_cast<float>(y = std::max(y * r, static_cast<double>(v)));
        y = 0.0;
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            *it = static_cast<float>(y = std::max(y * a, static_cast<double>(*it)));
    }
    std::vector<float> glided = input;
    {
        const double k = 1.0 - std::exp(-1.0 / (8.0 * 0.001 * rate));
        double s = glided.front();
        for (float& v : glided)
            s = v = static_cast<float>(s + (v - s) * k);
        s = glided.back();
        for (auto it = glided.rbegin(); it != glided.rend(); ++it)
            s = *it = static_cast<float>(s + (*it - s) * k);
    }
    const auto apart = [](const std::vector<float>& a, const std::vector<float>& b) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!(std::fabs(a[i] - b[i]) <= 1e-6f * std::fabs(b[i]) + 1e-20f))
                ++count;
        return count;
    };

    // The pieces' bits, from the plain pieces of each pass.
    const double r = std::exp(-1.0 / (70.0 * 0.001 * rate)), a = std::exp(-1.0 / (1.5 * 0.001 * rate));
    const double k = 1.0 - std::exp(-1.0 / (8.0 * 0.001 * rate));
    const auto hold = [](double factor) {
        return [factor](double& y, float v) { return static_cast<float>(y = std::max(y * factor, static_cast<double>(v))); };
    };
    const auto glide = [k](double& s, float v) { return static_cast<float>(s = static_cast<float>(s + (v - s) * k)); };
    const std::vector<float> heldInPieces =
        plainPieces(plainPieces(input, false, sk::recursionMemory(r, 0.0, 0.0, 0.0), 0.0, hold(r)), true,
                    sk::recursionMemory(a, 0.0, 0.0, 0.0), 0.0, hold(a));
    const std::size_t glideMemory = sk::recursionMemory(1.0 - k, 0.0, 0.0, 0.0);
    const std::vector<float> glidedForwards = plainPieces(input, false, glideMemory, input.front(), glide);
    const std::vector<float> glidedInPieces =
        plainPieces(glidedForwards, true, glideMemory, glidedForwards.back(), glide);

    std::vector<float> firstHeld, firstGlided;
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        sk::WorkPool pool(threads);
        std::vector<float> h = input, g = input;
        sk::prep::riseAndRelease(h, 1.5f, 70.0f, rate, &pool);
        sk::prep::smoothZeroPhase(g, 8.0f, rate, &pool);
        EXPECT_EQ(apart(h, held), 0u);
        EXPECT_EQ(apart(g, glided), 0u);
        EXPECT_EQ(0, std::memcmp(h.data(), heldInPieces.data(), h.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(g.data(), glidedInPieces.data(), g.size() * sizeof(float)));
        if (firstHeld.empty()) {
            firstHeld = h;
            firstGlided = g;
        }
        EXPECT_EQ(h, firstHeld);
        EXPECT_EQ(g, firstGlided);
    }
    // Without a pool the pieces are the same.
    std::vector<float> h = input, g = input;
    sk::prep::riseAndRelease(h, 1.5f, 70.0f, rate);
    sk::prep::smoothZeroPhase(g, 8.0f, rate);
    EXPECT_EQ(h, firstHeld);
    EXPECT_EQ(g, firstGlided);
}

TEST(CurveSmoothing, GainCurveReachesEveryPlaneAndTheMonoCopy)
{
    const sk::prep::ControlGrid grid = sk::prep::makeControlGrid(48000.0, 800);
    std::vector<float> curve(grid.blocks, 0.0f);
    for (std::size_t j = 50; j < curve.size(); ++j)
        curve[j] = -6.0206f;
    sk::AudioBuffer take;
    take.sampleRate = 48000.0;
    take.channels = 2;
    take.planes[0].assign(800, 1.0f);
    take.planes[1].assign(800, -0.5f);
    std::vector<float> mono(800, 0.25f);
    std::vector<float> untouched = mono;

    sk::prep::applyGainCurveToBuffer(take, nullptr, curve, grid);
    EXPECT_EQ(mono, untouched);
    sk::prep::applyGainCurveToBuffer(take, &mono, std::vector<float>(grid.blocks, 0.0f), grid);
    EXPECT_EQ(mono, untouched);

    // sample-accurate: unity up to block 49's centre, then an 8-sample ramp, then half
    for (std::size_t i = 0; i <= 49 * 8 + 4; ++i) {
        ASSERT_EQ(take.planes[0][i], 1.0f) << i;
        ASSERT_EQ(take.planes[1][i], -0.5f) << i;
    }
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_NEAR(take.planes[0][49 * 8 + 4 + n], 1.0 - 0.5 * n / 8.0, 1e-4) << n;
    for (std::size_t i = 50 * 8 + 4; i < 800; ++i) {
        ASSERT_NEAR(take.planes[0][i], 0.5f, 1e-4) << i;
        ASSERT_NEAR(take.planes[1][i], -0.25f, 1e-4) << i;
    }

    sk::prep::applyGainCurveToBuffer(take, &mono, curve, grid);
    EXPECT_NEAR(mono[799], 0.125f, 1e-4);
    EXPECT_EQ(mono[0], 0.25f);
}

} // namespace

} // namespace ORVA_TEST_FILE
