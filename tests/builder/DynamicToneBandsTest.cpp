// Dynamic tone bands against a plain band-over-broadband detector written here, their
// per-slot rules, and the neutral band banks.
#include "BuilderTestSignals.h"

#include "builder/ChainBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;
using sk::ChainBuilder;
using sk::ChainSettings;

// 10 ms blocks at 48 kHz, shared by measureBandLevels and plainBlocks so their block series line
// up.
constexpr double kRate = 48000.0;
constexpr std::int32_t kBlock = 480;

// Slot r is the eight floats starting at 13 + 8r. The tests use [0] as the on flag, [1] kind, [2]
// frequency, [3] gain, [4] Q, [6] amount and [7] threshold.
float* slot(ChainSettings& s, int r) { return s.data() + 13 + 8 * r; }

// Textbook detector filters: band-pass with 0 dB at the centre, or a low-pass (Q 0.7071).
struct Detector {
    double b0, b1, b2, a1, a2, s1 = 0.0, s2 = 0.0;
    Detector(bool lowPass, double hz, double q)
    {
        // Cookbook biquad coefficients normalised by a0; the band-pass form has a peak gain of 1
        // at hz.
        const double w = 2.0 * kPi * hz / kRate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
        if (lowPass) {
            b0 = (1.0 - c) / 2.0 / a0;
            b1 = (1.0 - c) / a0;
            b2 = b0;
        } else {
            b0 = alpha / a0;
            b1 = 0.0;
            b2 = -alpha / a0;
        }
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
    // Transposed direct form II, with s1 and s2 holding the state between samples.
    double run(double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// Per whole block the mean of the band-over-broadband level (dB, exact logarithms).
std::vector<float> plainBlocks(const std::vector<float>& x, Detector d)
{
    // Envelope followers use exp(-500/rate) while rising and exp(-20/rate) while falling. The 1e-7
    // offsets make silence read 0 dB, not NaN. A trailing partial block is dropped, and the
    // Detector arrives by value, so each call starts from zero state.
    const auto up = static_cast<float>(std::exp(-500.0 / kRate)), down = static_cast<float>(std::exp(-20.0 / kRate));
    float band = 0.0f, broad = 0.0f;
    std::vector<float> out;
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto y = static_cast<float>(std::fabs(d.run(x[i])));
        const float v = std::fabs(x[i]);
        band = (band - y) * (band < y ? up : down) + y;
        broad = (broad - v) * (broad < v ? up : down) + v;
        sum += 20.0 * std::log10((band + 1e-7) / (broad + 1e-7));
        if ((i + 1) % kBlock == 0) {
            out.push_back(static_cast<float>(sum / kBlock));
            sum = 0.0;
        }
    }
    return out;
}

float percentileOf(std::vector<float> v, double p)
{
    std::sort(v.begin(), v.end());
    // Nearest rank at floor(p x (size - 1)) with no interpolation; it needs a non-empty vector.
    return v[static_cast<std::size_t>(std::floor(p * static_cast<double>(v.size() - 1)))];
}

// A voice with a band that swells: 180 Hz harmonics plus a tone whose level moves.
std::vector<float> swellingTake(double seconds, double toneHz, double depth, double f0 = 180.0)
{
    std::vector<float> x = voicedTake(seconds, kRate, 0.1, f0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The swell in dB is depth times the product of two slow sines (0.9 and 0.23 Hz), so the
        // tone moves within plus or minus depth dB around its 0.03 amplitude.
        const double swell = std::pow(10.0, depth * std::sin(2.0 * kPi * 0.9 * t) * std::sin(2.0 * kPi * 0.23 * t) / 20.0);
        x[i] += static_cast<float>(0.03 * swell * std::sin(2.0 * kPi * toneHz * t));
    }
    return x;
}

struct Measured {
    ChainSettings settings;
    std::vector<float> plain;
};

// Threshold 55 is a sentinel that shows whether measureBandLevels wrote the slot.
Measured measure(const std::vector<float>& x, int role, float kind, float hz, float q, float gain, float depth = 1.0f,
            std::size_t marked = 100000)
{
    Measured r;
    float* b = slot(r.settings, role);
    b[0] = 0.0f;
    b[1] = kind;
    b[2] = hz;
    b[3] = gain;
    b[4] = q;
    b[7] = 55.0f; // untouched unless measured
    const sk::TakeAnalysis take = analysisOf(x.size(), kRate, sk::FrameClass::voiced, 1024, 2048);
    // One mask entry per whole block; the first `marked` blocks are set, and the default covers
    // every block.
    std::vector<std::uint8_t> mask(x.size() / kBlock, 0);
    std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(std::min(marked, mask.size())), 1);
    ChainBuilder::measureBandLevels(take, x, kRate, kBlock, mask, role, depth, r.settings);
    const bool lowPass = kind == 1.0f;
    // Low-pass kind 1 uses a cutoff of min(0.45 x rate, 1.2 x hz), so 150 Hz becomes 180 Hz.
    // Band-pass kinds clamp Q to 0.7..4.
    r.plain = plainBlocks(x, lowPass ? Detector(true, std::min(0.45 * kRate, 1.2 * hz), 0.7071)
                                     : Detector(false, hz, std::clamp(static_cast<double>(q), 0.7, 4.0)));
    // Trimmed from the end only, so the reference covers the same first marked blocks.
    r.plain.resize(std::min(r.plain.size(), marked));
    return r;
}

// Threshold is p80 and settings[179] holds the spread p98 - p80. The amount is clamp(spread, 1.5,
// 4) x depth x share, so a 3 dB spread at gain 2 with depth 1.2 gives 3 x 1.2 x 0.4 = 1.44; at
// gain 4 the share is 0 and the slot stays off.
TEST(MeasureBandLevels, PresenceAgainstAPlainDetector)
{
    const std::vector<float> x = swellingTake(3.0, 3500.0, 6.0);
    struct Case {
        float gain, share;
        bool on;
    };
    for (const Case& c : {Case{0.0f, 1.0f, true}, Case{2.0f, 0.4f, true}, Case{4.0f, 0.0f, false}}) {
        Measured r = measure(x, 5, 0.0f, 3500.0f, 0.9f, c.gain, 1.2f);
        const float p80 = percentileOf(r.plain, 0.80), p98 = percentileOf(r.plain, 0.98);
        EXPECT_NEAR(slot(r.settings, 5)[7], p80, 0.01) << c.gain;
        EXPECT_NEAR(r.settings[179], p98 - p80, 0.01) << c.gain;
        EXPECT_NEAR(slot(r.settings, 5)[6], std::clamp(p98 - p80, 1.5f, 4.0f) * 1.2f * c.share, 0.01) << c.gain;
        EXPECT_EQ(slot(r.settings, 5)[0], c.on ? 1.0f : 0.0f) << c.gain;
    }
}

TEST(MeasureBandLevels, MudAmountByTheToneFitsGains)
{
    const std::vector<float> x = swellingTake(3.0, 400.0, 8.0);
    struct Case {
        float body, mud, factor, cap;
    };
    // Threshold is p65 and the amount is clamp(p95 - p65, 2, cap) x factor x 0.8. Body and mud
    // both at 0 give factor 0.6, so a 5 dB spread gives 2.4; mud at -5 raises the cap to 8.
    for (const Case& c : {Case{0.0f, 0.0f, 0.6f, 6.0f}, Case{2.0f, -1.0f, 1.0f, 6.0f}, Case{0.0f, -5.0f, 1.0f, 8.0f}}) {
        Measured r;
        {
            ChainSettings s;
            s[175] = c.body;
            s[176] = c.mud;
            float* b = slot(s, 3);
            b[1] = 0.0f;
            b[2] = 400.0f;
            b[3] = c.mud;
            b[4] = 1.4f;
            const sk::TakeAnalysis take = analysisOf(x.size(), kRate, sk::FrameClass::voiced, 1024, 2048);
            ChainBuilder::measureBandLevels(take, x, kRate, kBlock, std::vector<std::uint8_t>(x.size() / kBlock, 1), 3,
                                            0.8f, s);
            r.settings = s;
            r.plain = plainBlocks(x, Detector(false, 400.0, 1.4));
        }
        const float p65 = percentileOf(r.plain, 0.65), p95 = percentileOf(r.plain, 0.95);
        EXPECT_NEAR(slot(r.settings, 3)[7], p65, 0.01);
        EXPECT_NEAR(slot(r.settings, 3)[6], std::clamp(p95 - p65, 2.0f, c.cap) * c.factor * 0.8f, 0.01)
            << c.body << " " << c.mud << " spread " << p95 - p65;
        EXPECT_EQ(slot(r.settings, 3)[0], 1.0f);
    }
}

// The low slot switches on only when p95 - p50 exceeds 5 dB. Otherwise the amount is 0, the flag
// is off and the threshold keeps its 55 sentinel. When it does switch on, the threshold is p75 and
// the amount is clamp(0.8 x (p95 - p75), 2, 6).
TEST(MeasureBandLevels, LowOnlyWhenItSwellsMoreThanFiveDecibels)
{
    const Measured steady = measure(swellingTake(3.0, 100.0, 0.5, 320.0), 1, 1.0f, 150.0f, 0.7f, 0.0f);
    EXPECT_LE(percentileOf(steady.plain, 0.95) - percentileOf(steady.plain, 0.5), 5.0f);
    EXPECT_EQ(steady.settings[13 + 8 + 6], 0.0f);
    EXPECT_EQ(steady.settings[13 + 8 + 7], 55.0f) << "a static Low slot keeps its threshold";
    EXPECT_EQ(steady.settings[13 + 8], 0.0f);

    const Measured swelling = measure(swellingTake(3.0, 100.0, 24.0, 320.0), 1, 1.0f, 150.0f, 0.7f, 0.0f);
    const float p50 = percentileOf(swelling.plain, 0.5), p75 = percentileOf(swelling.plain, 0.75),
                p95 = percentileOf(swelling.plain, 0.95);
    ASSERT_GT(p95 - p50, 5.1f);
    EXPECT_NEAR(swelling.settings[13 + 8 + 7], p75, 0.01);
    EXPECT_NEAR(swelling.settings[13 + 8 + 6], std::clamp(0.8f * (p95 - p75), 2.0f, 6.0f), 0.01);
    EXPECT_EQ(swelling.settings[13 + 8], 1.0f);
}

TEST(MeasureBandLevels, TooFewBlocksOrAnotherSlotWriteOnlyNoAmount)
{
    const std::vector<float> x = swellingTake(3.0, 3500.0, 6.0);
    // Ninety-nine marked blocks write nothing; one hundred are enough.
    for (std::size_t marked : {99u, 100u}) {
        Measured r = measure(x, 5, 0.0f, 3500.0f, 0.9f, 0.0f, 1.0f, marked);
        if (marked < 100) {
            EXPECT_EQ(slot(r.settings, 5)[6], 0.0f);
            EXPECT_EQ(slot(r.settings, 5)[7], 55.0f);
            EXPECT_EQ(slot(r.settings, 5)[0], 0.0f);
        } else {
            EXPECT_NEAR(slot(r.settings, 5)[7], percentileOf(r.plain, 0.8), 0.01);
        }
    }
    // Slot 2 is not measured; an amount already there is cleared to 0 and the slot turned off.
    ChainSettings s;
    slot(s, 2)[6] = 3.0f;
    ChainBuilder::measureBandLevels(analysisOf(x.size(), kRate, sk::FrameClass::voiced), x, kRate, kBlock,
                                    std::vector<std::uint8_t>(x.size() / kBlock, 1), 2, 1.0f, s);
    EXPECT_EQ(slot(s, 2)[6], 0.0f);
    EXPECT_EQ(slot(s, 2)[0], 0.0f);
}

TEST(ResetBandBanks, NeutralBanksForTheRate)
{
    const float lowMid[6] = {180, 250, 355, 500, 710, 1000};
    struct Case {
        double rate;
        float high[8];
    };
    for (const Case& c : {Case{48000.0, {2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500}},
                          Case{22050.0, {2500, 3150, 4000, 5000, 6300, 8000, 9261, 9261}}}) {
        ChainSettings s;
        // Prefills the fourteen 8-float slots at 351..462 with -7, so each value checked below
        // must have been written.
        for (std::size_t i = 351; i < 463; ++i)
            s[i] = -7.0f;
        s.resetBandBanks(c.rate);
        for (std::size_t b = 0; b < 14; ++b) {
            const float* k = s.data() + 351 + 8 * b;
            // At 22050 Hz the last two high centres both come out as 9261.
            EXPECT_FLOAT_EQ(k[0], b < 6 ? lowMid[b] : c.high[b - 6]) << c.rate << " slot " << b;
            EXPECT_FLOAT_EQ(k[1], b < 6 ? 1.5f : (b < 13 ? 3.0f : 1.4f));
            const float rest[6] = {40, 0, 0.6f, 40, 0, 0.8f};
            for (int i = 0; i < 6; ++i)
                EXPECT_FLOAT_EQ(k[2 + i], rest[i]) << b;
        }
        // Slot 463 must still equal a default-constructed value.
        EXPECT_EQ(s[463], ChainSettings{}[463]) << "nothing after the high bank";
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
