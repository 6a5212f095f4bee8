// The tone loop on analysed renders: which rings it notches and where, the miss per
// centre against the target with its dead bands, and renders it cannot judge.
#include "builder/ChainBuilder.h"
#include "builder/RenderedTake.h"
#include "builder/ToneCurveMiss.h"
#include "builder/ToneLoopMeasures.h"
#include "engine/records/ThirdOctaveCurve.h"
#include "engine/records/VocalStyle.h"
#include "tests/builder/BuilderTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ChainSettings;
using sk::Resonance;
using sk::TakeAnalysis;

float* notch(ChainSettings& s, int i) { return s.data() + 77 + 8 * i; }

void putNotch(ChainSettings& s, int i, float hz, float gain)
{
    float* slot = notch(s, i);
    slot[0] = 1.0f;
    slot[2] = hz;
    slot[3] = gain;
}

TEST(ToneLoopNotches, RingsTheChainMadeTakeASlot)
{
    struct Case {
        const char* what;
        std::vector<Resonance> input;    // the input's rings
        std::vector<float> slots;        // gains of slots already on (at 300, 600, 1200 Hz)
        Resonance ring;                  // the render's one ring
        int slot;                        // -1: ignored
        float gain;
        float q;
    };
    const Case cases[] = {
        {"2400 Hz at 10 dB: 6 capped at 4", {}, {}, {2400.0f, 0.0f, 2.0f, 10.0f}, 0, -4.0f, 3.0f},
        {"a higher Q is kept", {}, {}, {2000.0f, 0.0f, 7.0f, 5.0f}, 0, -3.0f, 7.0f},
        {"2600 Hz is above the notches' reach", {}, {}, {2600.0f, 0.0f, 4.0f, 10.0f}, -1, 0, 0},
        {"4.4 dB is too faint", {}, {}, {1000.0f, 0.0f, 4.0f, 4.4f}, -1, 0, 0},
        {"4.5 dB counts", {}, {}, {1000.0f, 0.0f, 4.0f, 4.5f}, 0, -2.7f, 4.0f},
        {"the next free slot", {}, {-3.0f}, {2000.0f, 0.0f, 4.0f, 6.0f}, 1, -3.6f, 4.0f},
        {"8 dB replaces the -2 dB slot (4.8 >= 2 + 2)", {}, {-3.0f, -2.0f, -4.0f}, {2000.0f, 0.0f, 4.0f, 8.0f}, 1,
         -4.0f, 4.0f},
        {"6 dB does not (3.6 < 4)", {}, {-3.0f, -2.0f, -4.0f}, {2000.0f, 0.0f, 4.0f, 6.0f}, -1, 0, 0},
        {"equal gains: the lower slot", {}, {-3.0f, -3.0f, -3.0f}, {2000.0f, 0.0f, 4.0f, 10.0f}, 0, -4.0f, 4.0f},
        {"the input rang within 1/6 octave", {{1000.0f, 3.0f, 4.0f, 4.0f}}, {}, {1100.0f, 0.0f, 4.0f, 9.0f}, -1, 0,
         0},
        {"the input's ring under 4 dB does not count", {{1000.0f, 3.0f, 4.0f, 3.9f}}, {}, {1100.0f, 0.0f, 4.0f, 9.0f},
         0, -4.0f, 4.0f},
        {"the input's ring 0.18 octave away does not count", {{1000.0f, 3.0f, 4.0f, 8.0f}}, {},
         {1130.0f, 0.0f, 4.0f, 9.0f}, 0, -4.0f, 4.0f},
        {"a notch already sits there", {}, {-3.0f}, {330.0f, 0.0f, 4.0f, 9.0f}, -1, 0, 0},
    };
    const float at[3] = {300.0f, 600.0f, 1200.0f};
    for (const Case& c : cases) {
        TakeAnalysis input, render;
        input.resonances = c.input;
        render.resonances = {c.ring};
        ChainSettings s;
        for (std::size_t i = 0; i < c.slots.size(); ++i)
            putNotch(s, static_cast<int>(i), at[i], c.slots[i]);
        s[171] = static_cast<float>(c.slots.size());
        const ChainSettings before = s;
        sk::notchNewRings(input, render, s);
        if (c.slot < 0) {
            for (std::size_t i = 77; i <= 100; ++i)
                EXPECT_EQ(s[i], before[i]) << c.what;
            EXPECT_EQ(s[171], before[171]) << c.what;
            continue;
        }
        const float* slot = notch(s, c.slot);
        const float want[8] = {1.0f, 0.0f, c.ring.freqHz, c.gain, c.q, 24.0f, 0.0f, 0.0f};
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(slot[i], want[i]) << c.what << " float " << i;
        EXPECT_EQ(s[171], std::max(static_cast<float>(c.slots.size()), static_cast<float>(c.slot + 1))) << c.what;
    }

    // Two new rings fill two slots; a ring within 1/6 octave of the first is then covered.
    TakeAnalysis input, render;
    render.resonances = {{800.0f, 0.0f, 5.0f, 6.0f}, {1500.0f, 0.0f, 5.0f, 7.0f}, {850.0f, 0.0f, 5.0f, 9.0f}};
    ChainSettings s;
    sk::notchNewRings(input, render, s);
    EXPECT_FLOAT_EQ(notch(s, 0)[2], 800.0f);
    EXPECT_FLOAT_EQ(notch(s, 1)[2], 1500.0f);
    EXPECT_EQ(notch(s, 2)[0], 0.0f);
    EXPECT_EQ(s[171], 2.0f);
}

// A render analysis on the analyser's semitone grid whose curve is flat at 3 dB but for
// a deviation over the grid points of one centre's band.
TakeAnalysis flatRender(int centre, float deviation)
{
    TakeAnalysis a;
    a.valid = true;
    a.topHz = 20000.0f;
    for (int k = 0; k < 115; ++k) {
        const float hz = 50.0f * std::exp2(static_cast<float>(k) / 12.0f);
        a.gridHz.push_back(hz);
        const float c = sk::kThirdOctaveCentres[centre];
        const bool inBand = hz >= 0.8912656f * c && hz <= 1.122f * c;
        a.toneDb.push_back(3.0f + (inBand ? deviation : 0.0f));
    }
    return a;
}

TEST(ToneLoopMiss, MissesBeyondTheDeadBandHandWorked)
{
    // The style's own curve is cancelled by the intent so that the target is 0 dB
    // everywhere; the take: f0 200 Hz, no 10th percentile (band from 139.4 Hz); the tone
    // fit's upper limit 8 kHz: 18 centres 160 Hz..8 kHz, two of them weighted 0.5.
    struct Case {
        const char* what;
        int style;
        int centre;
        float deviation;
        float miss;   // stored at the centre
        float result; // hand-worked
    };
    const double w = 17.0;
    const Case cases[] = {
        {"below at 3150 Hz: band 1 x 1.25", 1, 15, -4.0f, 4.0f, static_cast<float>(2.75 / std::sqrt(w))},
        {"above at 3150 Hz: band 1 x 0.75", 1, 15, 4.0f, -4.0f, static_cast<float>(3.25 / std::sqrt(w))},
        {"above at 250 Hz: band 1 x 0.6", 1, 4, 4.0f, -4.0f, static_cast<float>(3.4 / std::sqrt(w))},
        {"above at 200 Hz, under 1.25 f0: x 1.5", 1, 3, 4.0f, -4.0f, static_cast<float>(2.5 / std::sqrt(w))},
        {"below at 200 Hz, under 1.15 f0: ignored", 1, 3, -4.0f, 0.0f, 0.0f},
        {"clamped at 6", 1, 15, -10.0f, 6.0f, static_cast<float>(4.75 / std::sqrt(w))},
        {"style 0's band is 2 dB", 0, 15, -4.0f, 4.0f, static_cast<float>(1.5 / std::sqrt(w))},
        {"6.3 kHz weighs half", 1, 18, -4.0f, 4.0f, static_cast<float>(std::sqrt(0.5 * 2.75 * 2.75 / w))},
        {"0.2 dB or less is 0", 1, 15, -1.5f, 1.5f, 0.0f},
        {"10 kHz is past the fit's top", 1, 20, -4.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        TakeAnalysis input;
        input.f0Median = 200.0f;
        input.topHz = 12000.0f;
        ChainSettings s;
        s[169] = 8000.0f;
        float cancel[24];
        for (int k = 0; k < 24; ++k)
            cancel[k] = -sk::kVocalStyles[static_cast<std::size_t>(c.style)].toneCurve[k];
        sk::ToneCurveMiss miss;
        miss.db.fill(99.0f);
        const float result = sk::measureToneMiss(input, flatRender(c.centre, c.deviation), c.style, nullptr, s, miss,
                                                 cancel);
        EXPECT_NEAR(result, c.result, 2e-4f) << c.what;
        for (int k = 0; k < 24; ++k)
            EXPECT_NEAR(miss.db[static_cast<std::size_t>(k)], k == c.centre ? c.miss : 0.0f, 1e-4f)
                << c.what << " centre " << k;
    }
}

TEST(ToneLoopMiss, AReferenceSetsTheTargetWhereItWasMeasured)
{
    // The reference lies 4 dB over the flat target at every centre but 3150 Hz, from
    // max(160, 1.2 x max(150, 200)) = 240 Hz up: aligned on the mids, the render sits
    // 4 dB over the target at 160 and 200 Hz and at 3150 Hz.
    TakeAnalysis input;
    input.f0Median = 200.0f;
    input.topHz = 12000.0f;
    ChainSettings s;
    s[169] = 8000.0f;
    const int style = 2;
    sk::ReferenceProfile reference;
    reference[0] = 1.0f;
    float cancel[24];
    for (int k = 0; k < 24; ++k) {
        cancel[k] = -sk::kVocalStyles[style].toneCurve[k];
        reference[1 + static_cast<std::size_t>(k)] = sk::kVocalStyles[style].toneCurve[k] + 4.0f;
        reference[25 + static_cast<std::size_t>(k)] = k == 15 ? 0.0f : 1.0f;
    }
    sk::ToneCurveMiss miss;
    const float result = sk::measureToneMiss(input, flatRender(0, 0.0f), style, &reference, s, miss, cancel);
    EXPECT_NEAR(miss.db[2], -4.0f, 1e-4f);
    EXPECT_NEAR(miss.db[3], -4.0f, 1e-4f);
    EXPECT_NEAR(miss.db[15], -4.0f, 1e-4f);
    EXPECT_NEAR(miss.db[10], 0.0f, 1e-4f);
    EXPECT_NEAR(result, std::sqrt((2.0 * 2.5 * 2.5 + 3.25 * 3.25) / 17.0), 2e-4);
    // The reference is not counted unless captured.
    reference[0] = 0.0f;
    EXPECT_EQ(sk::measureToneMiss(input, flatRender(0, 0.0f), style, &reference, s, miss, cancel), 0.0f);
}

TEST(ToneLoop, RendersItCannotJudgeMissByNothing)
{
    const double rate = 48000.0;
    const std::vector<float> voice = buildertest::voicedTake(6.0, rate);
    TakeAnalysis input;
    input.valid = true;
    sk::ToneCurveMiss miss;
    ChainSettings s;
    const ChainSettings before = s;
    sk::RenderedTake shortRender;
    shortRender.samples.assign(voice.begin(), voice.begin() + static_cast<std::ptrdiff_t>(4.0 * rate) - 1);
    miss.db.fill(5.0f);
    EXPECT_EQ(sk::ChainBuilder::toneLoop(input, shortRender, rate, 1, nullptr, s, miss, nullptr), 0.0f);
    for (float v : miss.db)
        EXPECT_EQ(v, 0.0f);
    sk::RenderedTake silent;
    silent.samples.assign(static_cast<std::size_t>(6.0 * rate), 0.0f);
    miss.db.fill(5.0f);
    EXPECT_EQ(sk::ChainBuilder::toneLoop(input, silent, rate, 1, nullptr, s, miss, nullptr), 0.0f);
    for (float v : miss.db)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(std::memcmp(s.data(), before.data(), sizeof(float) * ChainSettings::kCount), 0);
}

} // namespace

} // namespace ORVA_TEST_FILE
