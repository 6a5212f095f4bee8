#include "prep/ControlGrid.h"

#include "dsp/FastMath.h"
#include "dsp/RecursionMemory.h"
#include "dsp/WorkPool.h"
#include "prep/FrameMap.h"
#include "prep/KWeighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::prep::ControlGrid;

std::vector<float> sine(double hz, double rate, std::size_t n, float amplitude = 1.0f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& v : x)
        v = u(rng);
    return x;
}

double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

// The gain a sample should get from block gains, found from its position between
// block centres rather than by walking the blocks.
double expectedGain(const std::vector<double>& g, std::int64_t i, int step)
{
    const std::int64_t half = step / 2;
    if (i < half)
        return g.front();
    const std::int64_t j = (i - half) / step; // the centre at or before i
    if (j + 1 >= static_cast<std::int64_t>(g.size()))
        return g.back();
    const double n = static_cast<double>(i - half - j * step);
    return g[static_cast<std::size_t>(j)] + n * (g[static_cast<std::size_t>(j + 1)] - g[static_cast<std::size_t>(j)]) / step;
}

TEST(ControlGrid, StepAndBlocksFollowTheRate)
{
    struct Case {
        double rate;
        std::int64_t frames;
        std::int32_t step;
        std::uint64_t blocks;
    };
    const Case cases[] = {
        {48000.0, 48000, 8, 6000}, {44100.0, 44101, 7, 6301}, {8000.0, 10, 1, 10},
        {96000.0, 17, 16, 2},      {22050.0, 0, 4, 0},         {192000.0, 1, 32, 1},
    };
    for (const Case& c : cases) {
        const ControlGrid g = sk::prep::makeControlGrid(c.rate, c.frames);
        EXPECT_EQ(g.step, c.step) << c.rate;
        EXPECT_EQ(g.frames, c.frames);
        EXPECT_EQ(g.blocks, c.blocks) << c.rate;
        EXPECT_DOUBLE_EQ(g.controlRate, c.rate / c.step);
    }
}

TEST(ControlGrid, GainCurveRampsLinearlyBetweenBlockCentres)
{
    const ControlGrid grid = sk::prep::makeControlGrid(48000.0, 203); // 26 blocks, the last one short
    ASSERT_EQ(grid.blocks, 26u);
    std::vector<float> curve(grid.blocks);
    for (std::size_t j = 0; j < curve.size(); ++j)
        curve[j] = j < 10 ? 0.0f : (j < 18 ? -12.0f : 6.0f);
    std::vector<double> gains;
    for (float db : curve)
        gains.push_back(std::pow(10.0, db / 20.0));

    for (bool skip : {false, true}) {
        std::vector<float> plane(static_cast<std::size_t>(grid.frames), 1.0f);
        sk::prep::applyGainCurve(curve, grid, skip, plane);
        for (std::int64_t i = 0; i < grid.frames; ++i)
            ASSERT_NEAR(plane[static_cast<std::size_t>(i)], expectedGain(gains, i, grid.step), 2e-4)
                << "sample " << i;
        // a block centre carries exactly its block's gain; 0 dB stretches exactly 1
        EXPECT_EQ(plane[4], 1.0f);
        EXPECT_EQ(plane[9 * 8 + 4 - 1], 1.0f);
        EXPECT_NEAR(plane[12 * 8 + 4], gains[12], 1e-4);
    }
}

TEST(ControlGrid, ZeroCurveLeavesSignalsBitIdentical)
{
    const ControlGrid grid = sk::prep::makeControlGrid(44100.0, 5000);
    const std::vector<float> zeros(grid.blocks, 0.0f);
    const std::vector<float> original = noise(5000, 3);
    for (bool skip : {false, true}) {
        std::vector<float> plane = original;
        sk::prep::applyGainCurve(zeros, grid, skip, plane);
        EXPECT_EQ(plane, original);
    }
    for (int type : {0, 1, 2}) {
        sk::AudioBuffer buf;
        buf.sampleRate = 44100.0;
        buf.channels = 2;
        buf.planes[0] = original;
        buf.planes[1] = noise(5000, 4);
        const auto right = buf.planes[1];
        std::vector<float> tiny(grid.blocks, 0.009f); // under 0.01 dB counts as none
        sk::prep::applyDynamicFilter(buf, tiny, grid, type, 1000.0, 0.7071, 2);
        EXPECT_EQ(buf.planes[0], original) << type;
        EXPECT_EQ(buf.planes[1], right) << type;
    }
}

TEST(ControlGrid, ShortTakeUsesOnlyTheFirstGain)
{
    ControlGrid grid = sk::prep::makeControlGrid(96000.0, 5); // step 16, frames < step / 2
    std::vector<float> plane(5, 1.0f);
    sk::prep::applyGainCurve({-6.0f, 20.0f}, grid, false, plane);
    for (float v : plane)
        EXPECT_NEAR(v, 0.501187, 1e-4);
}

TEST(ControlGrid, BandLevelsMeasureFilteredPower)
{
    const double rate = 48000.0;
    const std::vector<float> tone = sine(1000.0, rate, 24000);
    const ControlGrid grid = sk::prep::makeControlGrid(rate, 24000);
    struct Case {
        int type;
        double hz;
        double q;
        int sections;
        double expectDb;
        double tolerance;
    };
    const Case cases[] = {
        {3, 0.0, 0.0, 1, -3.0103, 0.05},     // the signal itself
        {1, 1000.0, 0.45, 1, -3.0103, 0.05}, // band-pass: unity at its centre
        {0, 4000.0, 0.7071, 1, -3.0103, 0.3},
        {2, 100.0, 0.7071, 2, -3.0103, 0.05},
        {0, 130.0, 0.7071, 1, -3.0103 - 35.4, 0.5},      // 12 dB/octave below
        {0, 130.0, 0.7071, 2, -3.0103 - 2 * 35.4, 1.0},  // two sections: twice the fall
    };
    for (const Case& c : cases) {
        std::vector<float> out;
        sk::prep::bandLevelDb(tone, rate, grid, c.type, c.hz, c.q, c.sections, 4.0f, out);
        ASSERT_EQ(out.size(), grid.blocks);
        EXPECT_NEAR(out[out.size() / 2], c.expectDb, c.tolerance) << c.type << " " << c.hz << " " << c.sections;
    }

    // a 2 Hz corner is a 5 Hz one and Q 0 is Q 0.05
    std::vector<float> a, b, c, d;
    const std::vector<float> x = noise(6000, 9);
    const ControlGrid g2 = sk::prep::makeControlGrid(rate, 6000);
    sk::prep::bandLevelDb(x, rate, g2, 2, 2.0, 0.7071, 1, 0.0f, a);
    sk::prep::bandLevelDb(x, rate, g2, 2, 5.0, 0.7071, 1, 0.0f, b);
    EXPECT_EQ(a, b);
    sk::prep::bandLevelDb(x, rate, g2, 1, 800.0, 0.0, 1, 0.0f, c);
    sk::prep::bandLevelDb(x, rate, g2, 1, 800.0, 0.05, 1, 0.0f, d);
    EXPECT_EQ(c, d);
}

TEST(ControlGrid, BandLevelSmoothingIsZeroPhase)
{
    // a level step in the middle: smoothed symmetrically around it, the halfway point
    // staying at the step
    const double rate = 48000.0;
    std::vector<float> x = sine(1000.0, rate, 48000, 0.01f);
    for (std::size_t i = 24000; i < x.size(); ++i)
        x[i] *= 100.0f;
    const ControlGrid grid = sk::prep::makeControlGrid(rate, 48000);
    std::vector<float> raw, smooth;
    sk::prep::bandLevelDb(x, rate, grid, 3, 0.0, 0.0, 1, 0.0f, raw);
    sk::prep::bandLevelDb(x, rate, grid, 3, 0.0, 0.0, 1, 20.0f, smooth);
    // 8-sample blocks of a 1 kHz tone: the raw levels ripple, the smoothed ones sit on
    // the tone's power
    EXPECT_LE(raw[2999], -39.99f);
    EXPECT_NEAR(smooth[1000], -43.01, 0.05);
    EXPECT_NEAR(smooth[5000], -3.01, 0.05);
    // 20 ms = 120 blocks: raw has a hard edge, the smoothed curve rises well before it
    EXPECT_GT(smooth[2999], -10.0f);
    EXPECT_GT(smooth[2999 - 120], -15.0f); // still lifted one time constant before
}

TEST(ControlGrid, RiseAndReleaseShapeAPeak)
{
    const double controlRate = 6000.0;
    std::vector<float> curve(600, 0.0f);
    curve[300] = 10.0f;
    curve[100] = 2.0f;
    const std::vector<float> input = curve;
    sk::prep::riseAndRelease(curve, 2.0f, 40.0f, controlRate);
    const double r = std::exp(-1.0 / (40.0 * 0.001 * controlRate));
    const double a = std::exp(-1.0 / (2.0 * 0.001 * controlRate));
    EXPECT_FLOAT_EQ(curve[300], 10.0f);
    for (int d : {1, 5, 50, 200})
        EXPECT_NEAR(curve[300 + d], 10.0 * std::pow(r, d), 1e-4) << d;
    for (int d : {1, 5, 12})
        EXPECT_NEAR(curve[300 - d], 10.0 * std::pow(a, d), 1e-4) << d;
    for (std::size_t i = 0; i < curve.size(); ++i)
        EXPECT_GE(curve[i], input[i]);
    // zero times act as the shortest ones: the curve is its input
    std::vector<float> same = input;
    sk::prep::riseAndRelease(same, 0.0f, 0.0f, controlRate);
    for (std::size_t i = 0; i < same.size(); ++i)
        EXPECT_NEAR(same[i], input[i], 1e-6);
}

TEST(ControlGrid, DynamicFiltersCutTheirBandByTheCurve)
{
    const double rate = 48000.0;
    const std::size_t n = 24000;
    const ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(n));
    struct Case {
        int type;
        double filterHz;
        double toneHz;
        int sections;
        float curveDb;
        double expectDb;
    };
    const Case cases[] = {
        {0, 1000.0, 1000.0, 1, -6.0f, -6.0},   // bell at its centre
        {0, 1000.0, 1000.0, 2, -12.0f, -12.0}, // two sections share the cut
        {2, 170.0, 50.0, 1, -6.0f, -6.0},      // low shelf well below its corner
        {2, 170.0, 5000.0, 1, -6.0f, 0.0},     // ... and well above it
        {1, 3000.0, 15000.0, 2, -8.0f, -8.0},  // high shelf well above its corner
        {1, 3000.0, 200.0, 2, -8.0f, 0.0},
        {0, 1000.0, 1000.0, 1, 4.0f, 4.0},     // a boost
    };
    for (const Case& c : cases) {
        sk::AudioBuffer buf;
        buf.sampleRate = rate;
        buf.channels = 1;
        buf.planes[0] = sine(c.toneHz, rate, n, 0.25f);
        const std::vector<float> curve(grid.blocks, c.curveDb);
        sk::prep::applyDynamicFilter(buf, curve, grid, c.type, c.filterHz, 0.7071, c.sections);
        const double change = rmsDb(buf.planes[0], n / 2, n) - rmsDb(sine(c.toneHz, rate, n, 0.25f), n / 2, n);
        EXPECT_NEAR(change, c.expectDb, 0.35) << c.type << " " << c.toneHz;
    }
}

TEST(ControlGrid, DynamicFilterActsOnlyWhereTheCurveIsNotZero)
{
    // the cut starts at block 1000: every sample before the ramp into it is untouched
    // although the filter state has run over them
    const double rate = 48000.0;
    const std::size_t n = 16000;
    const ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(n));
    std::vector<float> curve(grid.blocks, 0.0f);
    for (std::size_t j = 1000; j < curve.size(); ++j)
        curve[j] = -10.0f;
    sk::AudioBuffer buf;
    buf.sampleRate = rate;
    buf.channels = 2;
    buf.planes[0] = noise(n, 5);
    buf.planes[1] = buf.planes[0];
    const std::vector<float> original = buf.planes[0];
    sk::prep::applyDynamicFilter(buf, curve, grid, 0, 2000.0, 1.0, 1);
    const std::size_t rampStart = 999 * 8 + 4;
    for (std::size_t i = 0; i <= rampStart; ++i)
        ASSERT_EQ(buf.planes[0][i], original[i]) << i;
    EXPECT_NE(buf.planes[0][rampStart + 1], original[rampStart + 1]);
    EXPECT_EQ(buf.planes[0], buf.planes[1]); // every plane gets the same treatment
}

TEST(ControlGrid, FillFromNearestPrefersTheEarlierOnATie)
{
    std::vector<float> v{9, 1, 9, 9, 9, 2, 9, 9, 9};
    const std::vector<std::uint8_t> keep{0, 1, 0, 0, 0, 1, 0, 0, 0};
    sk::prep::fillFromNearest(v, keep, -5.0f);
    EXPECT_EQ(v, (std::vector<float>{1, 1, 1, 1, 2, 2, 2, 2, 2}));

    std::vector<float> none{3, 4, 5};
    sk::prep::fillFromNearest(none, {0, 0, 0}, -5.0f);
    EXPECT_EQ(none, (std::vector<float>{-5, -5, -5}));

    std::vector<float> shortMarks{3, 4, 5, 6};
    sk::prep::fillFromNearest(shortMarks, {0, 1}, 0.0f); // missing marks count as not kept
    EXPECT_EQ(shortMarks, (std::vector<float>{4, 4, 4, 4}));
}

TEST(ControlGrid, FillOutsidePhrasesCarriesPhraseEnds)
{
    sk::prep::FrameMap map;
    map.frameCount = 8;
    map.phrase = {-1, -1, 0, 0, -1, 1, -1, -1};
    const std::vector<float> curve{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> out;
    sk::prep::fillOutsidePhrases(curve, map, -20.0f, out);
    EXPECT_EQ(out, (std::vector<float>{3, 3, 3, 4, 4, 6, 6, 6}));

    map.phrase.assign(8, -1);
    sk::prep::fillOutsidePhrases(curve, map, -20.0f, out);
    EXPECT_EQ(out, std::vector<float>(8, -20.0f));
}

// Bands measured together in one walk give, to the bit, what each gives alone:
// every pairing of the filter types and section counts the stages use.
// On a pool the bands go through a pipeline over segments of the take; the take here
// spans several segments and ends inside one.
TEST(ControlGrid, BandsMeasuredTogetherEqualEachAlone)
{
    const double rate = 44100.0;
    std::vector<float> x = noise(100003, 7);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += 0.3f * static_cast<float>(std::sin(0.02 * static_cast<double>(i)));
    const ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(x.size()));
    struct Band {
        int type;
        double hz, q;
        int sections;
        float smoothMs;
    };
    sk::WorkPool two(2), four(4);
    const Band bands[] = {{0, 130.0, 0.7071, 2, 4.0f}, {1, 1000.0, 0.45, 1, 4.0f}, {2, 4000.0, 0.7071, 2, 1.5f},
                          {0, 4000.0, 0.7071, 2, 1.5f}, {1, 1700.0, 0.5, 1, 12.0f}, {2, 300.0, 0.7071, 1, 0.0f},
                          {3, 0.0, 0.7071, 1, 5.0f}};
    for (const Band& a : bands)
        for (const Band& b : bands) {
            std::vector<float> aloneA, aloneB, togetherA, togetherB;
            sk::prep::bandLevelDb(x, rate, grid, a.type, a.hz, a.q, a.sections, a.smoothMs, aloneA);
            sk::prep::bandLevelDb(x, rate, grid, b.type, b.hz, b.q, b.sections, b.smoothMs, aloneB);
            const sk::prep::BandLevelRequest specs[] = {{a.type, a.hz, a.q, a.sections, a.smoothMs, &togetherA},
                                                     {b.type, b.hz, b.q, b.sections, b.smoothMs, &togetherB}};
            sk::prep::bandLevelsDb(x, rate, grid, specs, 2);
            EXPECT_EQ(togetherA, aloneA) << a.type << " " << a.hz << " with " << b.type << " " << b.hz;
            EXPECT_EQ(togetherB, aloneB) << b.type << " " << b.hz << " with " << a.type << " " << a.hz;
            for (sk::WorkPool* pool : {&two, &four}) {
                std::vector<float> onPoolA, onPoolB, lone;
                const sk::prep::BandLevelRequest onPool[] = {{a.type, a.hz, a.q, a.sections, a.smoothMs, &onPoolA},
                                                          {b.type, b.hz, b.q, b.sections, b.smoothMs, &onPoolB}};
                sk::prep::bandLevelsDb(x, rate, grid, onPool, 2, pool);
                sk::prep::bandLevelDb(x, rate, grid, a.type, a.hz, a.q, a.sections, a.smoothMs, lone, pool);
                EXPECT_EQ(onPoolA, aloneA) << pool->threads() << " threads, " << a.type << " " << a.hz;
                EXPECT_EQ(onPoolB, aloneB) << pool->threads() << " threads, " << b.type << " " << b.hz;
                EXPECT_EQ(lone, aloneA) << pool->threads() << " threads, alone " << a.type << " " << a.hz;
            }
        }
}

// A dynamic filter of several sections equals its sections run one after the other
// over the whole plane, each with its share of the curve.
TEST(ControlGrid, SectionsOfADynamicFilterEqualSectionsInTurn)
{
    const double rate = 48000.0;
    const std::vector<float> x = noise(20000, 3);
    const ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(x.size()));
    std::vector<float> curve(grid.blocks, 0.0f);
    for (std::size_t j = 0; j < curve.size(); ++j)
        curve[j] = j % 700 < 300 ? -9.0f * static_cast<float>(std::sin(0.01 * static_cast<double>(j))) : 0.005f;
    for (const int type : {0, 1, 2})
        for (const int sections : {1, 2, 3}) {
            sk::AudioBuffer buf;
            buf.sampleRate = rate;
            buf.channels = 2;
            buf.planes[0] = x;
            buf.planes[1] = noise(x.size(), 4);
            sk::AudioBuffer expected = buf;
            std::vector<float> share(curve);
            for (float& v : share)
                v = std::fabs(v) < 0.01f ? 0.0f : v / static_cast<float>(sections);
            for (auto& plane : expected.planes)
                for (int k = 0; k < sections; ++k)
                    sk::prep::runDynamicFilterSection(plane, share, grid, rate, type, 2500.0, 0.7071);
            sk::prep::applyDynamicFilter(buf, curve, grid, type, 2500.0, 0.7071, sections);
            EXPECT_EQ(buf.planes[0], expected.planes[0]) << type << " x" << sections;
            EXPECT_EQ(buf.planes[1], expected.planes[1]) << type << " x" << sections;
        }
}

// A stop asked during the walk ends it: what was walked before the stop rose has the
// bits of an uninterrupted run, the rest of the take is left as it was; a stop that
// never rises changes nothing.
TEST(ControlGrid, ADynamicFilterWalkEndsWhereItsStopRises)
{
    const double rate = 48000.0;
    // Five pieces, the last one short.
    const std::size_t piece = sk::walkPieceLength(1200000, 1);
    const std::size_t n = 4 * piece + 30000;
    ASSERT_EQ(sk::walkPieceLength(n, 1), piece);
    const ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(n));
    std::vector<float> curve(grid.blocks);
    for (std::size_t j = 0; j < curve.size(); ++j)
        curve[j] = -6.0f - 4.0f * static_cast<float>(std::sin(0.003 * static_cast<double>(j)));
    for (const int channels : {1, 2}) {
        sk::AudioBuffer input;
        input.sampleRate = rate;
        input.channels = channels;
        for (int c = 0; c < channels; ++c)
            input.planes[static_cast<std::size_t>(c)] = noise(n, 7 + static_cast<unsigned>(c));
        sk::AudioBuffer whole = input;
        sk::prep::applyDynamicFilter(whole, curve, grid, 1, 5000.0, 0.7071, 2);

        sk::AudioBuffer never = input;
        int looks = 0;
        sk::prep::applyDynamicFilter(never, curve, grid, 1, 5000.0, 0.7071, 2, nullptr, [&] { return ++looks < 0; });
        EXPECT_EQ(looks, 2) << "one look before each group of pieces, which go side by side";
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(never.planes[static_cast<std::size_t>(c)], whole.planes[static_cast<std::size_t>(c)]);

        sk::AudioBuffer stopped = input;
        looks = 0;
        sk::prep::applyDynamicFilter(stopped, curve, grid, 1, 5000.0, 0.7071, 2, nullptr, [&] { return ++looks >= 2; });
        EXPECT_EQ(looks, 2) << "no look after the stop";
        for (int c = 0; c < channels; ++c) {
            const auto& got = stopped.planes[static_cast<std::size_t>(c)];
            const auto& full = whole.planes[static_cast<std::size_t>(c)];
            const auto& raw = input.planes[static_cast<std::size_t>(c)];
            // The first look lets four pieces through; the second stops the walk.
            std::size_t walked = 0;
            while (walked < n && got[walked] == full[walked] && got[walked] != raw[walked])
                ++walked;
            EXPECT_EQ(walked, 4 * piece) << channels;
            EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(walked), got.end(),
                                   raw.begin() + static_cast<std::ptrdiff_t>(walked)))
                << channels;
        }
    }
}

} // namespace

namespace {

// The trapezoidal state-variable section of the band walks and dynamic filters,
// written out plainly: one sample at a time from the start of the signal.
struct PlainSection {
    double k, a1, a2, a3, s1 = 0.0, s2 = 0.0;
    PlainSection(double rate, double hz, double q)
    {
        const double g = std::tan(std::numbers::pi * hz / rate);
        k = 1.0 / q;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    void tick(double x, double& lp, double& bp, double& hp)
    {
        const double u = x - s2;
        bp = a1 * s1 + a2 * u;
        lp = s2 + a2 * s1 + a3 * u;
        s1 = 2.0 * bp - s1;
        s2 = 2.0 * lp - s2;
        hp = x - k * bp - lp;
    }
};

// A dynamic filter of `sections` state-variable sections written out plainly: each
// sample's gain read off the curve (each section taking its share), then the
// sections in turn from the start of the signal, the sample rounded between them.
std::vector<float> plainDynamicFilter(std::vector<float> x, const std::vector<float>& curve, const ControlGrid& grid,
                                      double rate, int type, double hz, double q, int sections)
{
    const auto sectionGain = [&](std::size_t j) {
        const float v = std::fabs(curve[j]) < 0.01f ? 0.0f : curve[j] / static_cast<float>(sections);
        return v == 0.0f ? 1.0f : sk::fastDbToAmplitude(v);
    };
    std::vector<PlainSection> s(static_cast<std::size_t>(sections), PlainSection(rate, hz, q));
    const std::int64_t step = grid.step, half = step / 2, nb = static_cast<std::int64_t>(grid.blocks);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto at = static_cast<std::int64_t>(i);
        float a;
        if (at < half) {
            a = sectionGain(0);
        } else {
            const std::int64_t ramp = (at - half) / step + 1;
            if (ramp >= nb) {
                a = sectionGain(static_cast<std::size_t>(nb - 1));
            } else {
                const float g0 = sectionGain(static_cast<std::size_t>(ramp - 1));
                const float g1 = sectionGain(static_cast<std::size_t>(ramp));
                a = g0 + static_cast<float>(at - ((ramp - 1) * step + half)) * ((g1 - g0) / static_cast<float>(step));
            }
        }
        float v = x[i];
        for (auto& section : s) {
            double lp, bp, hp;
            const double in = v;
            section.tick(in, lp, bp, hp);
            if (a == 1.0f)
                continue;
            const double g = a;
            if (type == 1)
                v = static_cast<float>(lp + std::sqrt(g) * section.k * bp + g * hp);
            else if (type == 2)
                v = static_cast<float>(g * lp + std::sqrt(g) * section.k * bp + hp);
            else
                v = static_cast<float>(in + (g - 1.0) * section.k * bp);
        }
        x[i] = v;
    }
    return x;
}

// Loud noise up to just before each piece's start, then a stretch 100 dB down: a warm
// start that had not forgotten the loud part would show against the quiet one.
std::vector<float> loudThenQuiet(std::size_t n, std::size_t piece)
{
    std::vector<float> x = noise(n, 29);
    for (std::size_t i = 0; i < n; ++i)
        if (i % piece >= piece / 8 && i % piece < piece - 3000)
            x[i] *= 1e-5f;
    return x;
}

} // namespace

// The walks go over the take in pieces, each piece warmed up from rest just before
// its start; every value must still be the one a single walk from the start gives,
// with or without threads.
TEST(ControlGrid, WalksInPiecesKeepTheBitsOfOneWalkFromTheStart)
{
    const double rate = 48000.0;
    const std::size_t piece = sk::walkPieceLength(700000, 8 * 480 / std::gcd(8, 480));
    const std::size_t n = 2 * piece + piece / 2;
    const std::vector<float> x = loudThenQuiet(n, piece);
    const ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(n));
    sk::WorkPool pool(4);

    // Two bands (two sections of a 130 Hz low-pass, one of a 1 kHz band-pass), block
    // mean squares without smoothing, and the frame sums beside them.
    std::vector<float> low, mid;
    PlainSection l1(rate, 130.0, 0.7071), l2 = l1, m1(rate, 1000.0, 0.45);
    std::vector<double> lowMs(grid.blocks, 0.0), midMs(grid.blocks, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double lp, bp, hp;
        l1.tick(x[i], lp, bp, hp);
        l2.tick(lp, lp, bp, hp);
        lowMs[i / 8] += lp * lp;
        m1.tick(x[i], lp, bp, hp);
        midMs[i / 8] += (m1.k * bp) * (m1.k * bp);
    }
    sk::prep::KWeighting weighting(rate);
    std::vector<double> weightedMs(n / 480 + 1, 0.0), plainMs(n / 480 + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double z = weighting.process(x[i]);
        weightedMs[i / 480] += z * z;
        plainMs[i / 480] += static_cast<double>(x[i]) * x[i];
    }
    for (sk::WorkPool* threads : {static_cast<sk::WorkPool*>(nullptr), &pool}) {
        const sk::prep::BandLevelRequest bands[] = {{0, 130.0, 0.7071, 2, 0.0f, &low}, {1, 1000.0, 0.45, 1, 0.0f, &mid}};
        std::vector<double> gotWeighted(n / 480 + 1, 0.0), gotPlain;
        sk::prep::bandPairAndFrames(x, rate, grid, bands, 480, n, gotWeighted, gotPlain, threads);
        std::size_t wrong = 0;
        for (std::size_t j = 0; j < grid.blocks; ++j) {
            wrong += low[j] != sk::fastPowerToDb(static_cast<float>(lowMs[j] / 8.0) + 1e-30f) ? 1 : 0;
            wrong += mid[j] != sk::fastPowerToDb(static_cast<float>(midMs[j] / 8.0) + 1e-30f) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << (threads != nullptr ? "threads" : "alone");

        // Smoothed, the levels are the block mean squares through the one-pole
        // recursion forwards and then backwards in the curve's pieces, as the plain
        // walk over a curve forms it, the backward pass turning each point into dB.
        const float smoothMs = 4.0f;
        const double a = 1.0 - std::exp(-1.0 / (static_cast<double>(smoothMs) * 0.001 * grid.controlRate));
        const std::size_t memory = sk::recursionMemory(1.0 - a, 0.0, 0.0, 0.0);
        std::vector<float> smoothLow, smoothMid;
        const sk::prep::BandLevelRequest smoothed[] = {{0, 130.0, 0.7071, 2, smoothMs, &smoothLow},
                                                      {1, 1000.0, 0.45, 1, smoothMs, &smoothMid}};
        std::vector<double> unusedWeighted(n / 480 + 1, 0.0), unusedPlain;
        sk::prep::bandPairAndFrames(x, rate, grid, smoothed, 480, n, unusedWeighted, unusedPlain, threads);
        for (auto [ms, got] : {std::pair{&lowMs, &smoothLow}, std::pair{&midMs, &smoothMid}}) {
            std::vector<float> expected(grid.blocks);
            for (std::size_t j = 0; j < grid.blocks; ++j)
                expected[j] = static_cast<float>((*ms)[j] / 8.0);
            sk::prep::walkCurveInPieces(expected, false, memory, 0.0, static_cast<double>(expected.front()), nullptr,
                                        [a](double& y, float v) {
                                            y += a * (v - y);
                                            return static_cast<float>(y);
                                        });
            sk::prep::walkCurveInPieces(expected, true, memory, 0.0, static_cast<double>(expected.back()), nullptr,
                                        [a](double& y, float v) {
                                            y += a * (v - y);
                                            return sk::fastPowerToDb(static_cast<float>(y) + 1e-30f);
                                        });
            ASSERT_EQ(got->size(), expected.size());
            EXPECT_EQ(0, std::memcmp(got->data(), expected.data(), expected.size() * sizeof(float)))
                << (threads != nullptr ? "threads" : "alone");
        }
        ASSERT_EQ(gotPlain.size(), plainMs.size());
        for (std::size_t f = 0; f < plainMs.size(); ++f) {
            const double count = static_cast<double>(std::min<std::size_t>(480, n - f * 480));
            EXPECT_EQ(gotWeighted[f], weightedMs[f] / count) << f;
            EXPECT_EQ(gotPlain[f], plainMs[f] / count) << f;
        }
    }

    // A dynamic high shelf of two sections, each taking half the curve; every sample
    // rounded between the sections.
    std::vector<float> curve(grid.blocks);
    for (std::size_t j = 0; j < curve.size(); ++j)
        curve[j] = -8.0f - 5.0f * static_cast<float>(std::sin(0.002 * static_cast<double>(j)));
    ASSERT_EQ(grid.step, 8);
    const std::vector<float> expected = plainDynamicFilter(x, curve, grid, rate, 1, 3000.0, 0.7071, 2);
    for (sk::WorkPool* threads : {static_cast<sk::WorkPool*>(nullptr), &pool}) {
        sk::AudioBuffer buf;
        buf.sampleRate = rate;
        buf.channels = 1;
        buf.planes[0] = x;
        sk::prep::applyDynamicFilter(buf, curve, grid, 1, 3000.0, 0.7071, 2, threads);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < n; ++i)
            wrong += buf.planes[0][i] != expected[i] ? 1 : 0;
        EXPECT_EQ(wrong, 0u) << (threads != nullptr ? "threads" : "alone");
    }
}

// The dynamic filters run many pieces of the take side by side in vector lanes, a
// thread's group filling them, the last group only in part and its short piece
// finished alone. Each shape (a bell, a low and a high shelf), on one plane and on
// two, must still give every sample the plain walk's value.
TEST(ControlGrid, DynamicFilterLanesKeepThePlainWalksBits)
{
    const double rate = 48000.0;
    // Ten pieces, the last one short: a full group of eight, then a group of two.
    const std::size_t piece = sk::walkPieceLength(1200000, 1) / 2;
    const std::size_t n = 9 * piece + 5000;
    const ControlGrid grid = sk::prep::makeControlGrid(rate, static_cast<std::int64_t>(n));
    // Stretches at exactly 0 dB (the samples keep their values, the state runs on)
    // between cuts and boosts that keep changing.
    std::vector<float> curve(grid.blocks);
    for (std::size_t j = 0; j < curve.size(); ++j)
        curve[j] = (j / 2000) % 3 == 0 ? 0.0f : -6.0f + 9.0f * static_cast<float>(std::sin(0.003 * static_cast<double>(j)));
    const std::vector<float> planes[2] = {noise(n, 41), noise(n, 43)};
    sk::WorkPool pool(4);
    struct Shape {
        int type;
        double hz, q;
        int sections;
    };
    for (const Shape shape : {Shape{0, 350.0, 1.0, 1}, Shape{2, 180.0, 0.7071, 1}, Shape{1, 5500.0, 0.7071, 2}}) {
        std::vector<float> expected[2];
        for (int c = 0; c < 2; ++c)
            expected[c] = plainDynamicFilter(planes[c], curve, grid, rate, shape.type, shape.hz, shape.q, shape.sections);
        for (const int channels : {1, 2}) {
            sk::AudioBuffer buf;
            buf.sampleRate = rate;
            buf.channels = channels;
            for (int c = 0; c < channels; ++c)
                buf.planes[static_cast<std::size_t>(c)] = planes[c];
            sk::prep::applyDynamicFilter(buf, curve, grid, shape.type, shape.hz, shape.q, shape.sections, &pool);
            for (int c = 0; c < channels; ++c) {
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < n; ++i)
                    wrong += buf.planes[static_cast<std::size_t>(c)][i] != expected[c][i] ? 1 : 0;
                EXPECT_EQ(wrong, 0u) << "type " << shape.type << ", " << channels << " planes, plane " << c;
            }
        }
    }
}

} // namespace ORVA_TEST_FILE
