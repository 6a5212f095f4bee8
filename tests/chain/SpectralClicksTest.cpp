#include "chain/SpectralCleanup.h"
#include "tests/chain/SpectralCleanupSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace spectral_test;

// ---------------------------------------------------------------------------------
// The detector on its own: ten slices of a hop against a floor of 1e-6.

constexpr int kCount = 10;
constexpr float kFloor = 1e-6f;

struct Hop {
    std::vector<float> levels = std::vector<float>(kCount, kFloor);
    std::vector<float> next = std::vector<float>(2 * kCount, kFloor);
    std::vector<float> gains = std::vector<float>(kCount, -1.0f); // exactly count long
};

int detect(Hop& h, float depthDb, int* carry = nullptr, float* weight = nullptr, const float* peaks = nullptr,
           float quietDb = -60.0f, float frameDb = -60.0f, float limitDb = -40.0f, float floorPower = kFloor)
{
    return sk::detectClicks(h.levels.data(), peaks, kCount, h.next.data(), nullptr, 2 * kCount, floorPower, quietDb,
                            frameDb, limitDb, depthDb, h.gains.data(), carry, weight, nullptr);
}

TEST(SpectralClickDetector, PullsShortBurstsToSixDecibelsOverTheFloor)
{
    // Hand-worked gains: sqrt(3.98 f / level) for the burst, limited by the depth;
    // the slices either side get the square root of their neighbour's gain.
    const float g30 = 0.0630872412f;   // sqrt(3.98e-3): a slice 30 dB over the floor
    const float g30Edge = 0.2511717364f; // its square root
    const float depth12 = 0.2511886432f; // 10^(-12 / 20)
    struct Case {
        const char* what;
        std::vector<int> burst; // slices at 1e-3
        float depthDb;
        int clicks;
        std::vector<float> gains;
    } const cases[] = {
        {"one slice", {4}, 40.0f, 1, {1, 1, 1, g30Edge, g30, g30Edge, 1, 1, 1, 1}},
        {"held by the depth", {4}, 12.0f, 1, {1, 1, 1, 0.5011872336f, depth12, 0.5011872336f, 1, 1, 1, 1}},
        {"at the first slice", {0}, 40.0f, 1, {g30, g30Edge, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"six slices", {2, 3, 4, 5, 6, 7}, 40.0f, 1, {1, g30Edge, g30, g30, g30, g30, g30, g30, g30Edge, 1}},
        {"seven slices", {2, 3, 4, 5, 6, 7, 8}, 40.0f, 0, std::vector<float>(kCount, 1.0f)},
        {"two clicks", {1, 7}, 40.0f, 2, {g30Edge, g30, g30Edge, 1, 1, 1, g30Edge, g30, g30Edge, 1}},
        {"depth 0.05", {4}, 0.05f, 0, std::vector<float>(kCount, 1.0f)},
    };
    for (const Case& c : cases) {
        Hop h;
        for (int s : c.burst)
            h.levels[static_cast<std::size_t>(s)] = 1e-3f;
        EXPECT_EQ(detect(h, c.depthDb), c.clicks) << c.what;
        for (int s = 0; s < kCount; ++s)
            EXPECT_NEAR(h.gains[static_cast<std::size_t>(s)], c.gains[static_cast<std::size_t>(s)], 1e-5f)
                << c.what << " slice " << s;
    }

    // A burst 17 dB over the floor passes the 15 dB threshold but is no click (18 dB).
    Hop low;
    low.levels[4] = 5e-5f;
    EXPECT_EQ(detect(low, 40.0f), 0);
    EXPECT_EQ(low.gains[4], 1.0f);

    // With no floor yet, 1e-11 stands in: a slice at 1e-9 goes to sqrt(3.98e-11 / 1e-9).
    Hop early;
    std::fill(early.levels.begin(), early.levels.end(), 0.0f);
    std::fill(early.next.begin(), early.next.end(), 0.0f);
    early.levels[5] = 1e-9f;
    EXPECT_EQ(detect(early, 40.0f, nullptr, nullptr, nullptr, -60.0f, -60.0f, -40.0f, 0.0f), 1);
    EXPECT_NEAR(early.gains[5], 0.1994993734f, 1e-6f);
}

TEST(SpectralClickDetector, OnlyQuietPassagesAreTreated)
{
    struct Case {
        float quietDb;
        float frameDb;
        bool treated;
    } const cases[] = {{-60.0f, -60.0f, true}, {-40.0f, -60.0f, false}, {-60.0f, -40.0f, false},
                       {-30.0f, -60.0f, false}, {-40.01f, -40.01f, true}};
    for (const Case& c : cases) {
        Hop h;
        h.levels[4] = 1e-3f;
        const int found = detect(h, 40.0f, nullptr, nullptr, nullptr, c.quietDb, c.frameDb, -40.0f);
        EXPECT_EQ(found, c.treated ? 1 : 0) << c.quietDb << " " << c.frameDb;
        EXPECT_EQ(h.gains[4] < 1.0f, c.treated) << c.quietDb << " " << c.frameDb;
    }
}

TEST(SpectralClickDetector, TheCrestDecidesHowMuchAndWhetherItCounts)
{
    // One slice at L = 1e-3 among slices at the floor: over the three slices from the
    // burst M = (L + 2 f) / 3, so a peak of sqrt(M) 10^(crest / 20) gives that crest;
    // weight = clamp(0.2 crest - 1.6, 0, 1).
    const double m = (1e-3 + 2e-6) / 3.0;
    struct Case {
        double crestDb;
        int clicks;
        float gain;
    } const cases[] = {
        {13.5, 1, 0.0630872412f},                           // weight 1
        {10.6, 1, (0.0630872412f - 1.0f) * 0.52f + 1.0f},   // weight 0.52 counts
        {10.4, 0, (0.0630872412f - 1.0f) * 0.48f + 1.0f},   // weight 0.48 is treated but not counted
        {7.5, 0, 1.0f},                                     // weight 0
    };
    for (const Case& c : cases) {
        Hop h;
        h.levels[4] = 1e-3f;
        std::vector<float> peaks(kCount, 1e-3f);
        peaks[4] = static_cast<float>(std::sqrt(m) * std::pow(10.0, c.crestDb / 20.0));
        float crest = 0.0f;
        const int found = sk::detectClicks(h.levels.data(), peaks.data(), kCount, h.next.data(), nullptr, 2 * kCount,
                                           kFloor, -60.0f, -60.0f, -40.0f, 40.0f, h.gains.data(), nullptr, nullptr,
                                           &crest);
        EXPECT_EQ(found, c.clicks) << c.crestDb;
        EXPECT_NEAR(h.gains[4], c.gain, 2e-4f) << c.crestDb;
        EXPECT_NEAR(crest, c.crestDb, 1e-3) << c.crestDb;
    }
}

TEST(SpectralClickDetector, BurstsAcrossTwoHopsAreFollowedAndCountedOnce)
{
    // A click in the last two slices that ends in the first slice of the next hop.
    Hop first;
    first.levels[8] = first.levels[9] = 1e-3f;
    first.next[0] = 1e-3f;
    int carry = 0;
    float weight = 1.0f;
    EXPECT_EQ(detect(first, 40.0f, &carry, &weight), 1);
    EXPECT_EQ(carry, 1);
    EXPECT_LT(first.gains[9], 0.07f);
    EXPECT_NEAR(first.gains[7], 0.2511717364f, 1e-5f);

    Hop second;
    second.levels[0] = 1e-3f;
    EXPECT_EQ(detect(second, 40.0f, &carry, &weight), 0) << "counted in the hop where it began";
    EXPECT_NEAR(second.gains[0], 0.0630872412f, 1e-5f);
    EXPECT_NEAR(second.gains[1], 0.2511717364f, 1e-5f);
    EXPECT_EQ(carry, 0);

    // A burst that runs eight slices across the boundary is no click on either side.
    Hop longFirst;
    for (int s = 5; s < kCount; ++s)
        longFirst.levels[static_cast<std::size_t>(s)] = 1e-3f;
    longFirst.next[0] = longFirst.next[1] = longFirst.next[2] = 1e-3f;
    carry = 0;
    EXPECT_EQ(detect(longFirst, 40.0f, &carry, &weight), 0);
    EXPECT_EQ(carry, 2);
    Hop longSecond;
    longSecond.levels[0] = longSecond.levels[1] = longSecond.levels[2] = 1e-3f;
    EXPECT_EQ(detect(longSecond, 40.0f, &carry, &weight), 0);
    for (float g : longSecond.gains)
        EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(carry, 0);
}

// ---------------------------------------------------------------------------------
// The remover inside the unit: single-sample impulses in a quiet passage.

// The 3 kHz high-pass of the measurement, written out (bilinear cookbook, Q 0.7071).
std::vector<double> highPassed(const std::vector<float>& x, double rate)
{
    const double w = 2.0 * std::numbers::pi * 3000.0 / rate;
    const double alpha = std::sin(w) / (2.0 * 0.7071);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + std::cos(w)) / 2.0 / a0, b1 = -(1.0 + std::cos(w)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.size());
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        y[i] = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y[i];
    }
    return y;
}

double sliceLevel(const std::vector<double>& y, std::size_t start, std::size_t length = 51)
{
    double sum = 0.0;
    for (std::size_t i = start; i < start + length; ++i)
        sum += y[i] * y[i];
    return sum / static_cast<double>(length);
}

// The floor the remover holds when it treats a hop: the median of the high-passed
// levels of the 64 slices before it.
double floorBefore(const std::vector<double>& y, std::size_t hop)
{
    std::vector<double> levels;
    for (std::size_t h = hop - 7; h < hop; ++h)
        for (std::size_t j = 0; j < 10; ++j)
            levels.push_back(sliceLevel(y, h * 512 + j * 51));
    // The first 6 of the 70 levels lie before the 64 slices.
    const auto slices = levels.begin() + 6;
    std::nth_element(slices, slices + 32, levels.end());
    return slices[32];
}

struct ClickScene {
    std::vector<float> input;
    std::vector<std::size_t> clicks; // sample positions of the impulses
    double floorPower = 0.0;        // median high-passed slice level of the bed
};

// White noise at -70 dBFS with single-sample impulses at the given slices of the
// given hops, each 30 dB over the median high-passed slice level of the noise.
ClickScene clickScene(const std::vector<std::pair<int, int>>& hopAndSlice, std::size_t hops)
{
    ClickScene scene;
    scene.input = whiteNoise(hops * 512, std::pow(10.0, -70.0 / 20.0), 61);
    const std::vector<double> bed = highPassed(scene.input, 48000.0);
    std::vector<double> levels;
    for (std::size_t h = 1; h < hops; ++h)
        for (std::size_t j = 0; j < 10; ++j)
            levels.push_back(sliceLevel(bed, h * 512 + j * 51));
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    scene.floorPower = levels[levels.size() / 2];
    // The energy a unit impulse leaves after the high-pass.
    std::vector<float> unit(200, 0.0f);
    unit[0] = 1.0f;
    const std::vector<double> response = highPassed(unit, 48000.0);
    double energy = 0.0;
    for (double v : response)
        energy += v * v;
    const double amplitude = std::sqrt(1000.0 * scene.floorPower * 51.0 / energy);
    for (const auto& [hop, slice] : hopAndSlice) {
        const std::size_t at = static_cast<std::size_t>(hop) * 512 + static_cast<std::size_t>(slice) * 51;
        scene.input[at] += static_cast<float>(amplitude);
        scene.clicks.push_back(at);
    }
    return scene;
}

Entries clickEntries(float voiceDb = -20.0f) { return {{675, 30.0f}, {487, voiceDb}}; }

TEST(SpectralClickRemover, ImpulsesInQuietPassagesEndSixDecibelsOverTheFloor)
{
    // Slices 0 (the first of a hop), 3 and 9 (the last).
    ClickScene scene = clickScene({{12, 0}, {16, 3}, {20, 9}, {24, 0}, {28, 5}}, 36);
    sk::SpectralCleanup unit;
    configure(unit, 48000.0, clickEntries(), 1);
    Audio a;
    a.left = scene.input;
    run(unit, a, 256);
    EXPECT_EQ(unit.clickCount, 5);
    EXPECT_GT(unit.maxClickCutDb, 20.0f);

    const std::vector<double> before = highPassed(scene.input, 48000.0);
    const std::vector<double> after = highPassed(a.left, 48000.0);
    for (std::size_t at : scene.clicks) {
        const double floor = floorBefore(before, at / 512);
        const double was = 10.0 * std::log10(sliceLevel(before, at) / floor);
        EXPECT_NEAR(was, 30.0, 3.5) << at;
        // The burst's slice at the gain its first sample got (the spectral path is unity):
        // 6 dB over the floor.
        const double gain = a.left[at + 2048] / scene.input[at];
        const double burst = 10.0 * std::log10(gain * gain * sliceLevel(before, at) / floor);
        EXPECT_NEAR(burst, 6.0, 0.01) << "click at " << at;
        // What comes out of the slice. The gain ramps from the burst's gain toward the next
        // slice's, and after the last slice of a hop toward 1, letting part of the bed under
        // the click through.
        const double slice = 10.0 * std::log10(sliceLevel(after, at + 2048) / floor);
        EXPECT_LT(slice, at % 512 == 9 * 51 ? 6.6 : 6.1) << "click at " << at;
    }
    // Away from the clicks nothing changed. The gain ramps toward the burst through
    // the slice before the slice before it and back through the slice after it.
    double worst = 0.0;
    for (std::size_t t = 2048; t < a.size(); ++t) {
        const std::size_t source = t - 2048;
        const bool near = std::any_of(scene.clicks.begin(), scene.clicks.end(), [&](std::size_t c) {
            return source + 2 * 51 >= c && source < c + 2 * 51;
        });
        if (!near)
            worst = std::max(worst, std::fabs(static_cast<double>(a.left[t]) - scene.input[source]));
    }
    EXPECT_LT(worst, 1e-6);
}

TEST(SpectralClickRemover, AClickAcrossTwoHopsCountsOnce)
{
    // Two impulses 53 samples apart: the last slice of hop 14 and the first of hop 15.
    ClickScene scene = clickScene({{14, 9}}, 24);
    const std::size_t second = 15 * 512;
    scene.input[second] += scene.input[scene.clicks[0]];
    sk::SpectralCleanup unit;
    configure(unit, 48000.0, clickEntries(), 1);
    Audio a;
    a.left = scene.input;
    run(unit, a, 256);
    EXPECT_EQ(unit.clickCount, 1);
    const std::vector<double> before = highPassed(scene.input, 48000.0);
    const std::vector<double> after = highPassed(a.left, 48000.0);
    for (const auto& [at, hop] : {std::pair{scene.clicks[0], std::size_t{14}}, std::pair{second, std::size_t{15}}}) {
        const double floor = floorBefore(before, hop);
        const double gain = a.left[at + 2048] / scene.input[at];
        EXPECT_NEAR(10.0 * std::log10(gain * gain * sliceLevel(before, at) / floor), 6.0, 0.01) << at;
        EXPECT_LT(10.0 * std::log10(sliceLevel(after, at + 2048) / floor), 6.6) << at;
    }
}

TEST(SpectralClickRemover, LongBurstsAndLouderPassagesAreLeftAlone)
{
    struct Case {
        const char* what;
        int burstSlices; // a burst of loud noise instead of impulses, 0 for the impulses
        float voiceDb;   // [487]; clicks are treated only under [487] - 9 dB
    } const cases[] = {
        {"a burst of seven slices", 7, -20.0f},
        {"a burst of ten slices", 10, -20.0f},
        // The bed lies near -70.5 dB in its quieter slices.
        {"a limit just under the passage", 0, -62.0f},
        {"a limit far under the passage", 0, -80.0f},
    };
    for (const Case& c : cases) {
        ClickScene scene = clickScene({{12, 2}, {18, 4}}, 28);
        if (c.burstSlices > 0) {
            scene.input = clickScene({}, 28).input;
            const std::vector<float> burst = whiteNoise(static_cast<std::size_t>(c.burstSlices) * 51, 0.01, 62);
            std::copy(burst.begin(), burst.end(), scene.input.begin() + 14 * 512 + 3 * 51);
        }
        sk::SpectralCleanup unit;
        configure(unit, 48000.0, clickEntries(c.voiceDb), 1);
        Audio a;
        a.left = scene.input;
        run(unit, a, 256);
        EXPECT_EQ(unit.clickCount, 0) << c.what;
        EXPECT_EQ(unit.maxClickCutDb, 0.0f) << c.what;
        EXPECT_LT(delayedDifference(a.left, scene.input, 2048), 1e-6) << c.what;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
