/*
 * Checks the spectral clean-up unit from end to end: how its framing follows the sample rate,
 * which settings engage it, the identity path, the resonance cut and lift, the noise and room
 * suppressor, the breath gate, block-size independence, broken input, heap use, and its envelope
 * estimator against a brute-force version. Most tests build a unit with configure, which writes a
 * settings record and then prepares. Tests that edit the record afterwards call applySettings,
 * usually after reset, before any processing. Audio goes through the shared run or runFrames
 * helpers, which process the buffers in place, so outputs are read back from the same vectors.
 */
#include "chain/SpectralCleanup.h"
#include "chain/VocalChain.h"
#include "tests/chain/SpectralCleanupSupport.h"
#include "tests/support/AllocationControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace spectral_test;

// The four rates give FFT sizes from 2048 to 8192 in the framing table, so the identity test
// covers every framing the unit chooses.
constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};

// ---------------------------------------------------------------------------------
// Framing

TEST(SpectralCleanupFraming, FollowsTheRate)
{
    // One expected framing per rate; the values come from the hand-worked formulas in the comment
    // below.
    struct Case {
        double rate;
        int n;
        double binHz;
        int sliceLength;
        int roomHistory;
        double cutPole;
        double breathPole;
    } const cases[] = {
        // Hand-worked: bin = rate / N, slice = hop / 10, history = round(0.05 rate / hop) + 1,
        // poles exp(-10 hop / rate) and exp(-hop / (0.06 rate)).
        {44100.0, 2048, 21.533203125, 51, 5, 0.8903863821, 0.8240701476},
        {48000.0, 2048, 23.4375, 51, 6, 0.8988252315, 0.8371284314},
        {96000.0, 4096, 23.4375, 102, 6, 0.8988252315, 0.8371284314},
        {192000.0, 8192, 23.4375, 204, 6, 0.8988252315, 0.8371284314},
    };
    // Worked example at 44100 Hz: hop 512, slice 512 / 10 = 51, history round(0.05 x 44100 / 512)
    // + 1 = round(4.31) + 1 = 5, while 48000 Hz gives round(4.69) + 1 = 6.
    for (const Case& c : cases) {
        sk::SpectralCleanup unit;
        unit.prepare(c.rate, 2);
        EXPECT_EQ(unit.fftSize, c.n) << c.rate;
        EXPECT_EQ(unit.latency(), c.n) << c.rate;
        EXPECT_EQ(unit.hop, c.n / 4) << c.rate;
        EXPECT_EQ(unit.bins, c.n / 2 + 1) << c.rate;
        EXPECT_EQ(unit.binHz, c.binHz) << c.rate;
        EXPECT_EQ(unit.sliceLength, c.sliceLength) << c.rate;
        EXPECT_EQ(unit.slicesPerHop, 10) << c.rate;
        EXPECT_EQ(unit.roomHistoryLength, c.roomHistory) << c.rate;
        EXPECT_EQ(unit.bandCount, 208) << c.rate;
        // The window energy must be about half the FFT size, within 0.1 %: for N = 2048 that is
        // 1024 plus or minus 2.048.
        EXPECT_NEAR(unit.windowEnergy, c.n / 2.0, 1e-3 * c.n) << c.rate;
        EXPECT_NEAR(unit.cutReleasePole, c.cutPole, 1e-6) << c.rate;
        EXPECT_NEAR(unit.breathReleasePole, c.breathPole, 1e-6) << c.rate;
    }
    // Each pair is the channel count given to prepare and the count the unit keeps: 0 becomes 1
    // and 6 becomes 2, so the unit holds one or two channels.
    const std::pair<int, int> channelCases[] = {{0, 1}, {1, 1}, {2, 2}, {6, 2}};
    for (const auto& [given, kept] : channelCases) {
        sk::SpectralCleanup unit;
        unit.prepare(48000.0, given);
        EXPECT_EQ(unit.channels, kept) << given;
    }
}

// ---------------------------------------------------------------------------------
// Identity

Audio identityMaterial(double rate, std::size_t n)
{
    // Each side gets different material, so a crossed or shared channel path would fail the
    // per-side comparison.
    Audio a;
    a.left = harmonics(n, rate, 180.0, 9000.0, [](int k) { return 0.25 / k; }, 1);
    // The right side mixes white noise with a second harmonic series on 97 Hz, so it has a
    // broadband part as well as tones.
    a.right = whiteNoise(n, 0.1, 2);
    const std::vector<float> tone = harmonics(n, rate, 97.0, 5000.0, [](int k) { return 0.1 / k; }, 3);
    for (std::size_t i = 0; i < n; ++i)
        a.right[i] += tone[i];
    return a;
}

// With every gain at unity the output must equal the input delayed by exactly one FFT size, which
// the framing test shows is also the reported latency.
TEST(SpectralCleanupIdentity, UnitGainsGiveTheInputOneTransformLate)
{
    struct Mode {
        const char* what;
        Entries entries;
        bool engaged;
    } const modes[] = {
        {"every stage off", {}, false},
        // The resonance stage without a profile or a lift, the breath gate on voice
        // frames only, the click remover in a loud passage.
        {"engaged with nothing to do",
         {{473, 180.0f}, {474, 6.0f}, {476, 100.0f}, {477, 16000.0f}, {479, 0.3f}, {486, 12.0f}, {487, -30.0f},
          {481, -70.0f}, {675, 18.0f}},
         true},
    };
    // Every rate is paired with both modes, so the identity must hold at each FFT size whether or
    // not any stage is engaged.
    for (const double rate : kRates) {
        for (const Mode& mode : modes) {
            sk::SpectralCleanup unit;
            configure(unit, rate, mode.entries);
            // The second mode sets depths large enough to engage the unit, so the identity there
            // also exercises the full spectral path.
            EXPECT_EQ(unit.engaged, mode.engaged ? 1 : 0);
            const auto n = static_cast<std::size_t>(unit.fftSize);
            // The length 5N + 123 is not a multiple of the 256-sample blocks or of the hop, so the
            // last short block is processed as well.
            const Audio in = identityMaterial(rate, 5 * n + 123);
            Audio out = in;
            run(unit, out, 256);
            // Until the first N samples have passed nothing has come through the transform, so the
            // output stays near silence.
            for (std::size_t t = 0; t < n; ++t)
                ASSERT_LT(std::fabs(out.left[t]), 1e-6f) << "nothing comes out before the latency";
            // delayedDifference compares out[t] with in[t - N], which takes the latency out before
            // comparing.
            EXPECT_LT(delayedDifference(out.left, in.left, n), 1e-5) << rate << " " << mode.what;
            EXPECT_LT(delayedDifference(out.right, in.right, n), 1e-5) << rate << " " << mode.what;
            // Material with nothing to remove must leave the click count and the two recorded
            // maxima at zero.
            EXPECT_EQ(unit.clickCount, 0);
            EXPECT_EQ(unit.maxResonanceCutDb, 0.0f);
            EXPECT_EQ(unit.maxBreathCutDb, 0.0f);
        }
    }
}

// Every bin except DC is driven well below unity here, so a gain of exactly 1 in bin 0 shows that
// the DC bin is excluded and not merely left alone by chance.
TEST(SpectralCleanupIdentity, TheDcBinIsNeverChanged)
{
    // Every stage cuts every other bin: a resonance profile and a lift everywhere, and
    // the suppressor at its floor because the whole signal lies under the quiet level.
    sk::SpectralCleanup unit;
    // The quiet level is 0 dB, far above this signal, so the suppressor holds every frame at its
    // floor.
    configure(unit, 48000.0,
              {{473, 150.0f}, {474, 12.0f}, {476, 50.0f}, {477, 20000.0f}, {478, 1.0f}, {479, 0.3f}, {480, 20.0f},
               {481, 0.0f}, {487, 0.0f}});
    // All 52 bands of the resonance profile at 1 and of the lift block at 3, so every band is
    // marked.
    for (std::size_t k = 0; k < 52; ++k) {
        unit.settings[541 + k] = 1.0f;
        unit.settings[623 + k] = 3.0f;
    }
    // The edits were written after configure had already prepared the unit, so applySettings is
    // needed for them to take effect.
    unit.reset();
    unit.applySettings();
    Audio a;
    a.left = harmonics(48000, 48000.0, 150.0, 8000.0, [](int k) { return 0.05 / k; }, 4);
    // The constant 0.2 offset puts real energy in the DC bin, so a change there would show up in
    // the output.
    for (float& v : a.left)
        v += 0.2f;
    a.right = a.left;
    // Blocks of 512 samples are one hop at 48 kHz, so frameGains is read once per frame.
    for (std::size_t at = 0; at + 512 <= a.size(); at += 512) {
        sk::StereoBuffer b;
        b.channels[0] = a.left.data() + at;
        b.channels[1] = a.right.data() + at;
        unit.process(b, 512);
        const std::vector<float>& gains = unit.frameGains();
        // The DC gain must be exactly 1.0, not just close to it.
        ASSERT_EQ(gains[0], 1.0f) << "frame " << unit.frameCounter;
        // The largest gain over bins 1 and up must be under 0.5, so every other bin is being cut.
        ASSERT_LT(*std::max_element(gains.begin() + 1, gains.end()), 0.5f) << "frame " << unit.frameCounter;
    }
}

// ---------------------------------------------------------------------------------
// Engagement

TEST(SpectralCleanupEngagement, DepthsScaledByTheirClampedKnobsDecide)
{
    // Knob slots: 0 resonance, 1 noise, 2 room, 3 breath (the click depth follows the
    // breath knob). Expected values worked by hand: depth x min(knob, 1.5) > 0.05, the
    // room also with its mix x min(knob, 1.5) > 0.001.
    struct Case {
        // The case name, the settings to write, which knob slot to set, its value, and whether the
        // unit is expected to engage.
        const char* what;
        Entries entries;
        int knob;
        float knobValue;
        bool engaged;
    } const cases[] = {
        {"resonance 0.06 at 100 %", {{474, 0.06f}}, 0, 1.0f, true},
        {"resonance 0.06 at 50 %", {{474, 0.06f}}, 0, 0.5f, false},
        {"resonance 0.06 at 0 %", {{474, 0.06f}}, 0, 0.0f, false},
        {"resonance 0.04 at 100 %", {{474, 0.04f}}, 0, 1.0f, false},
        {"resonance 0.04 at 150 %", {{474, 0.04f}}, 0, 1.5f, true},
        {"resonance 0.03 at 200 % counts as 150 %", {{474, 0.03f}}, 0, 2.0f, false},
        {"resonance 0.04 at 200 % counts as 150 %", {{474, 0.04f}}, 0, 2.0f, true},
        {"noise 0.12 at 50 %", {{480, 0.12f}}, 1, 0.5f, true},
        {"noise 0.09 at 50 %", {{480, 0.09f}}, 1, 0.5f, false},
        {"noise 0.06 at 0 %", {{480, 0.06f}}, 1, 0.0f, false},
        {"noise 0.03 at 200 %", {{480, 0.03f}}, 1, 2.0f, false},
        {"noise 0.04 at 150 %", {{480, 0.04f}}, 1, 1.5f, true},
        {"noise 0.06 with the resonance knob at 0", {{480, 0.06f}}, 0, 0.0f, true},
        {"room 0.06 mix 0.5", {{483, 0.06f}, {484, 0.5f}}, 2, 1.0f, true},
        {"room 0.06 mix 0.0009", {{483, 0.06f}, {484, 0.0009f}}, 2, 1.0f, false},
        {"room 0.06 mix 0.0009 at 150 %", {{483, 0.06f}, {484, 0.0009f}}, 2, 1.5f, true},
        {"room 0.04 mix 0.5", {{483, 0.04f}, {484, 0.5f}}, 2, 1.0f, false},
        {"room 0.04 mix 0.5 at 200 %", {{483, 0.04f}, {484, 0.5f}}, 2, 2.0f, true},
        {"room 0.06 mix 0.5 at 0 %", {{483, 0.06f}, {484, 0.5f}}, 2, 0.0f, false},
        {"room depth without a mix", {{483, 12.0f}}, 2, 1.0f, false},
        {"breath 0.06", {{486, 0.06f}}, 3, 1.0f, true},
        {"breath 0.06 at 0 %", {{486, 0.06f}}, 3, 0.0f, false},
        {"breath 0.04 at 150 %", {{486, 0.04f}}, 3, 1.5f, true},
        {"breath 0.03 at 200 %", {{486, 0.03f}}, 3, 2.0f, false},
        {"click 0.06", {{675, 0.06f}}, 3, 1.0f, true},
        {"click 0.06 with the breath knob at 0", {{675, 0.06f}}, 3, 0.0f, false},
        {"click 0.04 at 150 %", {{675, 0.04f}}, 3, 1.5f, true},
        {"click 0.03 at 200 %", {{675, 0.03f}}, 3, 2.0f, false},
        {"click 0.06 with the noise knob at 0", {{675, 0.06f}}, 1, 0.0f, true},
        {"nothing", {}, 3, 1.0f, false},
    };
    // Each case builds its own record so the unit and the chain below read the same values.
    for (const Case& c : cases) {
        sk::ChainSettings record;
        record[0] = 1.0f;
        record[472] = 1.0f;
        for (const auto& [index, value] : c.entries)
            record[index] = value;

        sk::SpectralCleanup unit;
        unit.settings = record;
        unit.enabled = 1;
        // The knob is written before prepare, because prepare is where the engaged flag is
        // decided.
        unit.amounts[static_cast<std::size_t>(c.knob)] = c.knobValue;
        unit.prepare(48000.0, 2);
        // Worked example: resonance depth 0.04 at 150 % gives 0.06 > 0.05 and engages, while at
        // 200 % the knob counts as 1.5, so 0.03 gives 0.045 and does not.
        EXPECT_EQ(unit.engaged, c.engaged ? 1 : 0) << c.what;
        // The clamp to 1.5 applies only inside the engagement test; the stored knob must keep the
        // value written.
        EXPECT_EQ(unit.amounts[static_cast<std::size_t>(c.knob)], c.knobValue) << "the knob itself stays as written";

        // The chain's latency term follows, with the switch and the record's own flags.
        for (int on : {1, 0}) {
            // Slot 472 of the record is set to 1.0 or 0.0, so the chain's latency is checked with
            // the record's own flag both on and off.
            for (float cleanupOn : {1.0f, 0.0f}) {
                sk::VocalChain chain;
                chain.prepare(48000.0);
                chain.spectral.on = on;
                chain.spectral.amounts[static_cast<std::size_t>(c.knob)] = c.knobValue;
                record[472] = cleanupOn;
                // The chain reads the whole record through setSettings, not through the unit's
                // fields, so this checks the same rule through the chain's own path.
                chain.setSettings(record.data(), 1);
                // The chain reports 2048 samples of latency only when the unit would engage, its
                // switch is on and the record's flag is above one half; otherwise it reports 0.
                const bool expected = c.engaged && on == 1 && cleanupOn > 0.5f;
                EXPECT_EQ(chain.spectralLatency, expected ? 2048 : 0) << c.what << " on " << on << " " << cleanupOn;
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// Resonance

constexpr double kVoiceF0 = 150.0;
// 48000 / 150 = 320, so 25 periods are 8000 samples and hold a whole number of cycles of every
// harmonic, which makes amplitudeAt exact for them.
constexpr std::size_t kPeriod = 320; // samples of 150 Hz at 48 kHz

// Harmonics of 150 Hz falling 6 dB per octave; harmonics 15 to 17 (2250-2550 Hz)
// stand 9 dB above that when resonant.
std::vector<float> voice(std::size_t n, bool resonant, double scale = 1.0)
{
    // +9 dB is a factor of about 2.818 on harmonics 15 to 17 only.
    const double boost = resonant ? std::pow(10.0, 9.0 / 20.0) : 1.0;
    return harmonics(n, 48000.0, kVoiceF0, 7000.0,
                     [&](int k) { return scale * 0.05 / k * (k >= 15 && k <= 17 ? boost : 1.0); }, 7);
}

// The shared resonance set-up: f0 150 Hz, depth 6 dB, limits 200 to 12000 Hz, profile marked
// present, threshold 0.3, and very low quiet and voice levels.
Entries resonanceEntries()
{
    return {{473, 150.0f}, {474, 6.0f}, {475, 0.0f}, {476, 200.0f}, {477, 12000.0f}, {478, 1.0f},
            {479, 0.3f},   {481, -60.0f}, {487, -40.0f}, {488, 0.0f}};
}

// Levels (dB) of the harmonics of 150 Hz over a whole number of periods.
std::vector<double> harmonicLevels(const std::vector<float>& x, std::size_t from)
{
    std::vector<double> levels;
    // Harmonics run from 1 up to 46 (6900 Hz), and index k - 1 holds harmonic k.
    for (int k = 1; k * kVoiceF0 <= 7000.0; ++k)
        levels.push_back(20.0 * std::log10(amplitudeAt(x, from, 25 * kPeriod, k * kVoiceF0, 48000.0) + 1e-20));
    return levels;
}

// A resonant voice through a marked profile must lose most of the 6 dB depth at the resonant
// harmonics, while bands away from the marked region stay within 0.5 dB.
TEST(SpectralCleanupResonance, LowersTheResonanceAndLeavesTheOtherBands)
{
    sk::SpectralCleanup unit;
    configure(unit, 48000.0, resonanceEntries(), 1);
    // Only bands 33 and 34 are marked above the threshold; in the rest of the profile the
    // resonance stage has no band to cut.
    unit.settings[541 + 33] = 1.0f; // the sixth-octave bands at 2263 and 2540 Hz
    unit.settings[541 + 34] = 1.0f;
    // The profile edits come after configure has prepared the unit, so reset and applySettings
    // follow before any audio.
    unit.reset();
    unit.applySettings();

    Audio a;
    a.left = voice(48000, true);
    const std::vector<float> in = a.left;
    run(unit, a, 256);
    // The output is read 40 hops in and the input 2048 samples earlier, so both stretches cover
    // the same audio despite the latency.
    const std::size_t from = 40 * 512;
    const std::vector<double> before = harmonicLevels(in, from - 2048);
    const std::vector<double> after = harmonicLevels(a.left, from);

    // Index 15 is harmonic 16 because the levels start at harmonic 1.
    const double resonanceDrop = before[15] - after[15]; // harmonic 16, 2400 Hz
    EXPECT_GT(resonanceDrop, 4.0);
    // The drop may not exceed the configured 6 dB depth, with 0.5 dB of room for measurement
    // error.
    EXPECT_LT(resonanceDrop, 6.5) << "never more than the depth";
    // Third-octave bands clear of the marked region (2094-2745 Hz) move under 0.5 dB.
    for (double centre = 250.0; centre <= 6400.0; centre *= std::exp2(1.0 / 3.0)) {
        const double lo = centre * std::exp2(-1.0 / 6.0);
        const double hi = centre * std::exp2(1.0 / 6.0);
        // Bands that overlap 2000 to 2900 Hz are skipped, which covers the marked region with a
        // margin; for example a 2 kHz centre spans about 1782 to 2245 Hz and is skipped.
        if (hi > 2000.0 && lo < 2900.0)
            continue;
        double powerBefore = 0.0;
        double powerAfter = 0.0;
        for (std::size_t k = 0; k < before.size(); ++k) {
            const double f = (static_cast<double>(k) + 1.0) * kVoiceF0;
            if (f >= lo && f < hi) {
                powerBefore += std::pow(10.0, before[k] / 10.0);
                powerAfter += std::pow(10.0, after[k] / 10.0);
            }
        }
        // Low bands can hold no harmonic of 150 Hz, and a band with no power cannot be compared,
        // so it is skipped.
        if (powerBefore > 0.0) {
            EXPECT_LT(std::fabs(10.0 * std::log10(powerAfter / powerBefore)), 0.5) << centre << " Hz";
        }
    }
    // The statistics record where it cut.
    EXPECT_GT(unit.bandCutFrames, 80);
    EXPECT_GT(unit.bandCutSumsDb[33] / unit.bandCutFrames, 1.0f);
    EXPECT_EQ(unit.bandCutSumsDb[20], 0.0f);
    EXPECT_EQ(unit.bandCutSumsDb[45], 0.0f);
}

// The resonance cut must appear only when the marked region lies within half an octave of the
// limits and above 1.5 f0.
TEST(SpectralCleanupResonance, TheCutStaysInsideTheBandLimitsAndAboveTheVoice)
{
    // The marked region is 2094-2745 Hz. Its weight fades over half an octave outside
    // [476]..[477] and rises from 1.5 f0 to 4 f0.
    struct Case {
        const char* what;
        float low, high, f0;
        bool cut;
    } const cases[] = {
        {"limits around it", 200.0f, 12000.0f, 150.0f, true},
        {"low limit more than half an octave above it", 4000.0f, 12000.0f, 150.0f, false},
        {"low limit a quarter octave above it", 2600.0f, 12000.0f, 150.0f, true},
        {"high limit more than half an octave under it", 200.0f, 1450.0f, 150.0f, false},
        {"high limit a quarter octave under it", 200.0f, 1900.0f, 150.0f, true},
        {"the region under 1.5 f0", 200.0f, 12000.0f, 1900.0f, false},
    };
    // Worked example for the last case: with f0 1900 Hz, 1.5 f0 is 2850 Hz, above the top of the
    // marked region at 2745 Hz, so its weight is zero and nothing may be cut.
    for (const Case& c : cases) {
        sk::SpectralCleanup unit;
        configure(unit, 48000.0, resonanceEntries(), 1);
        unit.settings[476] = c.low;
        unit.settings[477] = c.high;
        unit.settings[473] = c.f0;
        unit.settings[541 + 33] = 1.0f;
        unit.settings[541 + 34] = 1.0f;
        unit.reset();
        unit.applySettings();
        Audio a;
        a.left = voice(30000, true);
        run(unit, a, 512);
        // Cases expected to cut must reach more than 0.5 dB; the others must report exactly zero.
        if (c.cut) {
            EXPECT_GT(unit.maxResonanceCutDb, 0.5f) << c.what;
        } else {
            EXPECT_EQ(unit.maxResonanceCutDb, 0.0f) << c.what;
        }
    }
}

// A band must stand strictly above the threshold to be cut, and a presence flag of 0.5 counts as
// no profile at all.
TEST(SpectralCleanupResonance, NothingIsCutAtOrUnderTheThresholdOrWithoutAProfile)
{
    struct Case {
        const char* what;
        float threshold; // [479]
        float present;   // [478]
        float profile;   // every band of [541..592]
    } const cases[] = {
        {"profile at the threshold", 0.5f, 1.0f, 0.5f},
        {"profile under the threshold", 0.5f, 1.0f, 0.45f},
        {"profile at the least threshold", 0.1f, 1.0f, 0.3f},
        {"no profile present", 0.3f, 0.5f, 1.0f},
    };
    // Each case fills every band of the profile with one value, so no single band can tip the
    // result.
    for (const Case& c : cases) {
        sk::SpectralCleanup unit;
        configure(unit, 48000.0, resonanceEntries(), 1);
        unit.settings[479] = c.threshold;
        unit.settings[478] = c.present;
        for (std::size_t k = 0; k < 52; ++k)
            unit.settings[541 + k] = c.profile;
        unit.reset();
        unit.applySettings();
        Audio a;
        a.left = voice(30000, true);
        const std::vector<float> in = a.left;
        run(unit, a, 256);
        EXPECT_EQ(unit.maxResonanceCutDb, 0.0f) << c.what;
        // With no cut the output must be the input delayed by 2048 samples, within 1e-5.
        EXPECT_LT(delayedDifference(a.left, in, 2048), 1e-5) << c.what;
    }
}

// The presence flag at 0.5 means there is no profile, so no resonance cut may happen, yet the lift
// block must still raise its bands.
TEST(SpectralCleanupResonance, TheLiftAppliesWithoutAProfile)
{
    sk::SpectralCleanup unit;
    configure(unit, 48000.0, resonanceEntries(), 1);
    unit.settings[478] = 0.5f;
    for (std::size_t k = 0; k < 52; ++k)
        unit.settings[541 + k] = 1.0f;
    // Lift bands 24 to 28 at 6 dB; per the test's own note they span 800 to 1270 Hz.
    for (std::size_t k = 24; k <= 28; ++k) // flat from 800 to 1270 Hz
        unit.settings[623 + k] = 6.0f;
    // At half the knob the 6 dB lift becomes 3 dB, which the 1050 Hz check below expects within
    // 0.1 dB.
    unit.amounts[0] = 0.5f; // the lift follows the resonance knob: 3 dB
    unit.reset();
    unit.applySettings();
    Audio a;
    a.left = voice(48000, true);
    const std::vector<float> in = a.left;
    run(unit, a, 256);
    const std::vector<double> before = harmonicLevels(in, 30 * 512 - 2048);
    const std::vector<double> after = harmonicLevels(a.left, 30 * 512);
    // Index 6 is harmonic 7 (1050 Hz), inside the lifted span; 2400 Hz and 300 Hz must stay
    // unchanged.
    EXPECT_NEAR(after[6] - before[6], 3.0, 0.1) << "1050 Hz";
    EXPECT_NEAR(after[15] - before[15], 0.0, 0.1) << "2400 Hz: no cut";
    EXPECT_NEAR(after[1] - before[1], 0.0, 0.1) << "300 Hz";
}

// After a resonant voice, frames of a non-voice kind may only let the cut decay by the release
// pole, and must not be counted as cut frames.
TEST(SpectralCleanupResonance, CutsRiseAtOnceAndOnlyDecayInQuietBreathAndSibilantFrames)
{
    // The release pole per hop, exp(-10 x 512 / 48000), as in the framing table.
    const double pole = 0.8988252315; // exp(-10 x 512 / 48000)
    struct Kind {
        const char* what;
        // Frame 20 is the first whose four hops are all taken from the tail that starts at hop 17;
        // the breath kind is allowed five more frames before the check.
        int firstSkipped; // the first frame (counted from 1) that must only decay
    } const kinds[] = {{"quiet", 20}, {"sibilant", 20}, {"breath", 25}};
    for (const Kind& kind : kinds) {
        sk::SpectralCleanup unit;
        configure(unit, 48000.0, resonanceEntries(), 1);
        unit.settings[541 + 33] = 1.0f;
        unit.settings[541 + 34] = 1.0f;
        unit.reset();
        unit.applySettings();

        // 16 hops of resonant voice at about -27 dBFS, then 20 hops of the other kind.
        const std::size_t split = 16 * 512;
        Audio a;
        a.left = voice(36 * 512, true);
        std::vector<float> tail;
        if (kind.what == std::string("quiet"))
            tail = voice(20 * 512, true, 1e-3); // about -87 dBFS, under the quiet level
        else if (kind.what == std::string("sibilant"))
            tail = whiteNoise(20 * 512, 0.05, 9); // voice level, most power above 4.5 kHz
        else
            tail = dullNoise(20 * 512, 0.003, 1000.0, 48000.0, 9); // -50 dBFS, between quiet and voice
        // The tail is copied over the voice from the split on, so the hop boundaries line up with
        // the frames.
        std::copy(tail.begin(), tail.end(), a.left.begin() + static_cast<std::ptrdiff_t>(split));

        std::vector<int> counted;
        std::vector<float> cuts;
        // One hop per call, so each entry of cuts and counted belongs to one frame; clearing the
        // maximum afterwards makes each entry that frame's own value.
        for (std::size_t at = 0; at < a.size(); at += 512) {
            sk::StereoBuffer b;
            b.channels[0] = a.left.data() + at;
            unit.process(b, 512);
            cuts.push_back(unit.maxResonanceCutDb);
            counted.push_back(unit.bandCutFrames);
            unit.maxResonanceCutDb = 0.0f;
        }
        // Frame 4 is the first whose window is all voice: the cut is there at once.
        EXPECT_GT(cuts[3], 0.9f * cuts[15]) << kind.what;
        EXPECT_GT(cuts[15], 3.0f) << kind.what;
        // From the first skipped frame to the last, each cut must be the previous one times the
        // pole, within 1e-4, and the cut-frame count must not grow.
        for (int f = kind.firstSkipped; f <= 36; ++f) {
            const auto i = static_cast<std::size_t>(f - 1);
            // The previous cut must be positive so that the ratio is defined.
            ASSERT_GT(cuts[i - 1], 0.0f) << kind.what;
            EXPECT_NEAR(cuts[i] / cuts[i - 1], pole, 1e-4) << kind.what << " frame " << f;
            EXPECT_EQ(counted[i], counted[i - 1]) << "skipped frames are not counted, " << kind.what << " " << f;
        }
    }
}

// ---------------------------------------------------------------------------------
// Noise and room

// E1 written out plainly: its power series up to 1, its continued fraction above
// (evaluated by the modified Lentz method).
double referenceE1(double x)
{
    // The series is E1(x) = -gamma - ln x - sum over k of (-x)^k / (k x k!); 59 terms are far more
    // than needed at x <= 1.
    if (x <= 1.0) {
        double sum = 0.0;
        double term = 1.0;
        for (int k = 1; k < 60; ++k) {
            // term holds (-x)^k / k! after step k, so dividing by k once more gives the series
            // term.
            term *= -x / k;
            sum -= term / k;
        }
        return -0.57721566490153286 - std::log(x) + sum;
    }
    // tiny keeps the first 1 / c finite, as the modified Lentz method requires.
    const double tiny = 1e-300;
    double b = x + 1.0;
    double c = 1.0 / tiny;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i < 1000; ++i) {
        // The partial numerators of the continued fraction are -i squared, and the denominators
        // grow by 2 per step from x + 1.
        const double an = -static_cast<double>(i) * i;
        b += 2.0;
        d = 1.0 / (an * d + b);
        c = b + an / c;
        const double delta = c * d;
        h *= delta;
        // Stops once a step changes the product by less than 1e-15 relative to itself.
        if (std::fabs(delta - 1.0) < 1e-15)
            break;
    }
    // The continued fraction gives e^x E1(x), so it is multiplied by e^-x.
    return h * std::exp(-x);
}

// The unit's E1 must match the reference within 1e-4 relative, from 1e-6 to 60 and at the points
// where it changes method.
TEST(SpectralCleanupSuppressor, ExponentialIntegralAgreesWithItsSeriesAndContinuedFraction)
{
    // The factor 1.07 steps geometrically, giving about 200 points over the eight decades.
    for (double x = 1e-6; x <= 60.0; x *= 1.07) {
        const double want = referenceE1(x);
        EXPECT_NEAR(sk::exponentialIntegralE1(x) / want, 1.0, 1e-4) << x;
    }
    for (const double x : {1.0, 1.0 + 1e-9, 60.0}) // both sides of the branch points
        EXPECT_NEAR(sk::exponentialIntegralE1(x) / referenceE1(x), 1.0, 1e-4) << x;
    // Above 60 the unit returns exactly zero.
    EXPECT_EQ(sk::exponentialIntegralE1(60.5), 0.0);
    // Below 1e-6 only the logarithm is held: -0.5772157 - ln(1e-6) + v x 0.99999195 ...
    EXPECT_NEAR(sk::exponentialIntegralE1(1e-9), -0.5772157 + 13.815510557964274 + 1e-9 * 0.99999195, 1e-12)
        << "ln v is floored at 1e-6";
}

// Noise learned in the pauses must come down by the 12 dB depth, while the harmonic bursts keep
// every harmonic within 1 dB.
TEST(SpectralCleanupSuppressor, LearnsThePauseNoiseAndKeepsTheHarmonics)
{
    // Pauses of white noise at -60 dBFS and harmonic bursts at -20 dBFS, half a second
    // each; the quiet level lies between them.
    const std::size_t second = 48000;
    const std::size_t half = second / 2;
    Audio a;
    // An RMS of 1e-3 is -60 dBFS.
    a.left = whiteNoise(4 * second, std::pow(10.0, -3.0), 11);
    a.right = whiteNoise(4 * second, std::pow(10.0, -3.0), 12);
    std::vector<float> burst = harmonics(half, 48000.0, 200.0, 4000.0, [](int k) { return 1.0 / k; }, 13);
    // Scales the burst so its RMS is 0.1, which is -20 dBFS.
    const double burstScale = std::pow(10.0, -1.0) / std::pow(10.0, rmsDb(burst, 0, half) / 20.0);
    for (float& v : burst)
        v = static_cast<float>(v * burstScale);
    // Each burst fills the second half of a second, so every second is half a pause and half a
    // burst.
    for (std::size_t start = half; start < a.size(); start += second)
        for (std::size_t i = 0; i < half; ++i) {
            a.left[start + i] += burst[i];
            a.right[start + i] += burst[i];
        }
    const Audio in = a;

    sk::SpectralCleanup unit;
    // Noise depth 12 dB, quiet level -40 dBFS, voice level -30 dBFS: the pauses fall under the
    // quiet level and the bursts above the voice level.
    configure(unit, 48000.0, {{473, 200.0f}, {480, 12.0f}, {481, -40.0f}, {487, -30.0f}});
    run(unit, a, 256);

    // After learning, away from the edges (a frame reaches N samples either way).
    const std::size_t n = 2048;
    // Only the pauses at two and three seconds are measured, after the unit has had two seconds to
    // learn.
    for (std::size_t pause = 2 * second; pause < 4 * second; pause += second) {
        const std::size_t from = pause + n;
        // The stretch keeps N samples away from each edge, because a frame reaches N samples
        // either way.
        const std::size_t count = half - 2 * n;
        for (const auto& [out, original] : {std::pair{&a.left, &in.left}, std::pair{&a.right, &in.right}}) {
            // The output stretch starts N samples later than the input stretch to make up for the
            // latency.
            const double change = rmsDb(*out, from + n, count) - rmsDb(*original, from, count);
            EXPECT_NEAR(change, -12.0, 1.0) << "pause at " << pause;
        }
        const std::size_t burstFrom = pause + half + n;
        // 240 samples is one period of 200 Hz, so 9600 samples hold whole periods of every
        // harmonic and amplitudeAt is exact.
        const std::size_t periods = 40 * 240;
        for (int k = 1; k <= 20; ++k) {
            const double wasDb = 20.0 * std::log10(amplitudeAt(in.left, burstFrom, periods, 200.0 * k, 48000.0));
            const double isDb = 20.0 * std::log10(amplitudeAt(a.left, burstFrom + n, periods, 200.0 * k, 48000.0));
            EXPECT_LT(std::fabs(isDb - wasDb), 1.0) << "harmonic " << k << " of the burst at " << pause + half;
        }
    }
    // The deepest noise cut seen must reach the full 12 dB depth, within 0.1 dB.
    EXPECT_GT(unit.maxNoiseCutDb, 11.9f);
}

// Every frame judged quiet must have all bins from 1 up at the floor set by the deepest active
// depth, and the output level must drop by that floor.
TEST(SpectralCleanupSuppressor, FramesThreeDecibelsUnderTheQuietLevelSitAtTheFloor)
{
    // A steady harmonic signal with a little noise at about -20 dBFS.
    Audio a;
    a.left = harmonics(24000, 48000.0, 200.0, 6000.0, [](int k) { return 0.1 / k; }, 21);
    const std::vector<float> noise = whiteNoise(24000, 1e-3, 22);
    for (std::size_t i = 0; i < a.size(); ++i)
        a.left[i] += noise[i];
    // levelDb is the signal's own RMS level, used below to place the quiet level above it.
    const double levelDb = rmsDb(a.left, 0, a.size());

    struct Case {
        const char* what;
        // How far above the signal level the quiet level is placed; even 3.5 dB is enough to make
        // every frame quiet.
        float quietAbove; // quiet level minus the signal level
        Entries depths;
        // Worked floors: 12 dB gives 10^(-0.6) = 0.2512, 18 dB gives 0.1259 and 9 dB gives 0.3548;
        // a room depth with a mix of 0 does not count, so the noise depth of 12 dB decides.
        double floor;
    } const cases[] = {
        // floor = 10^(-depth / 20) of the deeper of the two active depths.
        {"noise 12, 3.5 dB", 3.5f, {{480, 12.0f}}, 0.2511886432},
        {"noise 12, 30 dB", 30.0f, {{480, 12.0f}}, 0.2511886432},
        {"noise 12 and room 18", 10.0f, {{480, 12.0f}, {483, 18.0f}, {484, 0.5f}}, 0.1258925412},
        {"room 9 alone", 10.0f, {{483, 9.0f}, {484, 1.0f}}, 0.3548133892},
        {"room 18 without a mix", 10.0f, {{480, 12.0f}, {483, 18.0f}, {484, 0.0f}}, 0.2511886432},
    };
    for (const Case& c : cases) {
        sk::SpectralCleanup unit;
        configure(unit, 48000.0, c.depths, 1);
        unit.settings[481] = static_cast<float>(levelDb) + c.quietAbove;
        // The voice level at 0 dBFS lies above this signal, so no frame counts as voice.
        unit.settings[487] = 0.0f;
        // Settings are changed after configure, so they must be applied before gainFloor is read.
        unit.applySettings();
        EXPECT_NEAR(unit.gainFloor, c.floor, 1e-6) << c.what;
        Audio b = a;
        for (std::size_t at = 0; at + 512 <= b.size(); at += 512) {
            sk::StereoBuffer block;
            block.channels[0] = b.left.data() + at;
            unit.process(block, 512);
            const std::vector<float>& gains = unit.frameGains();
            // Starts at bin 1 because the DC bin is never changed.
            for (std::size_t k = 1; k < gains.size(); ++k)
                ASSERT_NEAR(gains[k], c.floor, 1e-6 * c.floor) << c.what << " bin " << k;
        }
        // The output is read N = 2048 samples later than the input, so both stretches cover the
        // same audio.
        const double change = rmsDb(b.left, 4096, 16000) - rmsDb(a.left, 2048, 16000);
        EXPECT_NEAR(change, 20.0 * std::log10(c.floor), 0.05) << c.what;
    }
}

// The room stage must cut nothing for its first history-length frames and begin cutting in the
// frame after, at 48 kHz (6 frames) and 44.1 kHz (5 frames).
TEST(SpectralCleanupSuppressor, TheRoomFollowsThePowerOfAsManyFramesEarlierAsItsHistoryHolds)
{
    for (const auto& [rate, history] : {std::pair{48000.0, 6}, std::pair{44100.0, 5}}) {
        sk::SpectralCleanup unit;
        // A quiet level of -100 dBFS and a voice level of 0 dBFS leave the tone between the two
        // levels.
        configure(unit, rate, {{483, 12.0f}, {484, 1.0f}, {485, 1.0f}, {481, -100.0f}, {487, 0.0f}}, 1);
        ASSERT_EQ(unit.roomHistoryLength, history);
        Audio a;
        a.left = harmonics(20 * 512, rate, 220.0, 5000.0, [](int k) { return 0.1 / k; }, 31);
        const std::vector<float> floorNoise = whiteNoise(a.size(), 3e-5, 32);
        for (std::size_t i = 0; i < a.size(); ++i)
            a.left[i] += floorNoise[i];
        const FrameTrace trace = runFrames(unit, a);
        // Frames 1 to history must stay under 0.01 dB of cut; frame history + 1 must be above it.
        for (int f = 1; f <= history; ++f)
            EXPECT_LT(trace.noise[static_cast<std::size_t>(f - 1)], 0.01f) << rate << " frame " << f;
        EXPECT_GT(trace.noise[static_cast<std::size_t>(history)], 0.01f) << rate << " frame " << history + 1;
    }
}

// ---------------------------------------------------------------------------------
// Breath

// V hops of a loud tone, K hops of dull noise at -40 dBFS, then the tone again. Frames
// V + 4 .. V + K hold no tone (a frame sees the last four hops), so K - 3 non-voice
// frames run in a row.
Audio breathMaterial(int voiceHops, int breathHops, int afterHops)
{
    // 512 is the hop at 48 kHz, so each hop of material lines up with one frame.
    const auto hop = std::size_t{512};
    const std::size_t total = static_cast<std::size_t>(voiceHops + breathHops + afterHops) * hop;
    Audio a;
    a.left.resize(total);
    // An RMS of 0.01 is -40 dBFS, low-passed at 1 kHz.
    const std::vector<float> breath = dullNoise(total, 0.01, 1000.0, 48000.0, 41);
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t h = i / hop;
        const bool breathing = h >= static_cast<std::size_t>(voiceHops) &&
                               h < static_cast<std::size_t>(voiceHops + breathHops);
        // The tone is at amplitude 0.9 and 330 Hz wherever there is no breath.
        a.left[i] = breathing ? breath[i]
                              : static_cast<float>(0.9 * std::sin(2.0 * std::numbers::pi * 330.0 * i / 48000.0));
    }
    return a;
}

// Breath depth 12 dB, voice level -20 dBFS, quiet level -60 dBFS: the -40 dBFS breath lies between
// them.
Entries breathEntries() { return {{486, 12.0f}, {487, -20.0f}, {481, -60.0f}, {488, 0.0f}}; }

// The gate must close only on the sixth non-voice frame in a row, and must then cut the full depth
// at once.
TEST(SpectralCleanupBreath, ThePauseNeedsMoreThanFiveNonVoiceFrames)
{
    const int v = 8;
    struct Case {
        int breathHops;
        int firstGated; // frame counted from 1; 0 for none
    } const cases[] = {{7, 0}, {8, 0}, {9, v + 9}, {12, v + 9}};
    for (const Case& c : cases) {
        sk::SpectralCleanup unit;
        configure(unit, 48000.0, breathEntries(), 1);
        Audio a = breathMaterial(v, c.breathHops, 8);
        const FrameTrace trace = runFrames(unit, a);
        for (std::size_t i = 0; i < trace.breath.size(); ++i) {
            const int frame = static_cast<int>(i) + 1;
            // The first gated frame must already carry the full 12 dB, with no ramp down.
            if (c.firstGated != 0 && frame == c.firstGated) {
                EXPECT_NEAR(trace.breath[i], 12.0f, 1e-4f) << "drops at once, frame " << frame;
            } else if (c.firstGated == 0 || frame < c.firstGated) {
                EXPECT_EQ(trace.breath[i], 0.0f) << c.breathHops << " frame " << frame;
            }
        }
    }
}

// The gate stays shut one frame past the breath, then opens along its 60 ms release pole.
TEST(SpectralCleanupBreath, TheGateHoldsOneFrameAndRisesWithItsPole)
{
    const int v = 8;
    sk::SpectralCleanup unit;
    configure(unit, 48000.0, breathEntries(), 1);
    Audio a = breathMaterial(v, 12, 8);
    const FrameTrace trace = runFrames(unit, a);
    // Breath frames v + 9 .. v + 12; frame v + 13 sees the tone again.
    const auto at = [&](int frame) { return static_cast<std::size_t>(frame - 1); };
    // Frames v + 9 to v + 12 hold breath; frame v + 13 already sees the tone, yet must still be
    // gated at the full depth.
    for (int f = v + 9; f <= v + 13; ++f) {
        EXPECT_NEAR(trace.breath[at(f)], 12.0f, 1e-4f) << f;
        EXPECT_EQ(trace.gating[at(f)], 1) << f;
    }
    // Then B = 1 - (1 - 10^(-12/20)) x pole^k with the 60 ms pole.
    const float rising[] = {8.5623608f, 6.4616493f, 5.0251929f, 3.9820849f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(trace.breath[at(v + 14 + k)], rising[k], 2e-3f) << k;
        EXPECT_EQ(trace.gating[at(v + 14 + k)], 0);
    }
    // The frame before the first gated one must not be gating.
    EXPECT_EQ(trace.gating[at(v + 8)], 0);
}

// ---------------------------------------------------------------------------------
// Blocks, bad input, resources

Entries everyStage()
{
    // Sets every stage at once, including the click depth, so block and fault tests run through
    // all stages.
    return {{473, 160.0f}, {474, 6.0f},  {475, 0.0f},  {476, 200.0f}, {477, 12000.0f}, {478, 1.0f},
            {479, 0.3f},   {480, 10.0f}, {481, -50.0f}, {482, 1.0f},   {483, 8.0f},     {484, 0.5f},
            {485, 0.8f},   {486, 9.0f},  {487, -25.0f}, {488, 0.05f},  {675, 18.0f}};
}

// Fills the three 52-band profiles in slot blocks 489, 541 and 623 with varied values, then
// applies them to the prepared unit.
void fillProfiles(sk::SpectralCleanup& unit)
{
    for (std::size_t k = 0; k < 52; ++k) {
        // Noise profile values rise by 0.2 per band from -80.
        unit.settings[489 + k] = -80.0f + 0.2f * static_cast<float>(k);
        // Bands 30 to 36 sit well above the resonance threshold of 0.3, and the rest below it.
        unit.settings[541 + k] = (k >= 30 && k <= 36) ? 1.0f : 0.1f;
        unit.settings[623 + k] = (k >= 40 && k <= 44) ? 2.0f : 0.0f;
    }
    unit.reset();
    unit.applySettings();
}

// Voice, pauses with noise, a breath and some clicks, different on each side.
Audio richMaterial(std::size_t n)
{
    Audio a;
    a.left = whiteNoise(n, 3e-4, 51);
    a.right = whiteNoise(n, 3e-4, 52);
    const std::vector<float> v = harmonics(n, 48000.0, 160.0, 8000.0, [](int k) { return 0.08 / k; }, 53);
    const std::vector<float> breath = dullNoise(n, 0.006, 900.0, 48000.0, 54);
    for (std::size_t i = 0; i < n; ++i) {
        // The 9000-sample parts cycle as noise only, voice, noise only, breath.
        const std::size_t part = (i / 9000) % 4;
        if (part == 1)
            a.left[i] += v[i], a.right[i] += 0.7f * v[i];
        else if (part == 3)
            a.left[i] += breath[i], a.right[i] += breath[i];
    }
    // Clicks every 4513 samples from sample 2000, with opposite signs on the two sides.
    for (std::size_t i = 2000; i < n; i += 4513)
        a.left[i] += 0.05f, a.right[i] -= 0.04f;
    return a;
}

// Whatever the block size, the output and the click count must be bit-identical to those with
// 64-sample blocks.
TEST(SpectralCleanupStreaming, BlockSizesDoNotChangeTheOutput)
{
    const Audio in = richMaterial(96000);
    Audio reference;
    int referenceClicks = 0;
    // 1000 is not a divisor of the hop, so frames are split across calls in many different ways.
    for (const int block : {64, 256, 1000}) {
        sk::SpectralCleanup unit;
        configure(unit, 48000.0, everyStage());
        fillProfiles(unit);
        ASSERT_EQ(unit.engaged, 1);
        Audio out = in;
        run(unit, out, block);
        if (block == 64) {
            reference = out;
            referenceClicks = unit.clickCount;
            // Checks that the reference run really suppressed noise, so the comparison is not
            // between two pass-throughs.
            EXPECT_GT(unit.maxNoiseCutDb, 1.0f);
            continue;
        }
        // Exact equality of the vectors, not a tolerance.
        EXPECT_EQ(out.left, reference.left) << block;
        EXPECT_EQ(out.right, reference.right) << block;
        EXPECT_EQ(unit.clickCount, referenceClicks) << block;
    }
}

// Each case breaks one setting or one whole profile with NaN or an infinity; the output and the
// four reported maxima must stay finite.
TEST(SpectralCleanupBadInput, BrokenSettingsLeaveTheOutputFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The case name, the first slot, how many slots to overwrite, and the value to write.
    struct Case {
        const char* what;
        std::size_t first;
        std::size_t count;
        float value;
    } const cases[] = {
        {"f0 NaN", 473, 1, nan},          {"f0 infinite", 473, 1, inf},       {"resonance depth NaN", 474, 1, nan},
        {"resonance depth infinite", 474, 1, inf}, {"offset infinite", 475, 1, -inf}, {"limits NaN", 476, 2, nan},
        {"threshold NaN", 479, 1, nan},   {"noise depth infinite", 480, 1, inf}, {"quiet level NaN", 481, 1, nan},
        {"room depth infinite", 483, 1, inf}, {"room mix NaN", 484, 1, nan}, {"T60 NaN", 485, 1, nan},
        {"T60 infinite", 485, 1, inf},    {"breath depth infinite", 486, 1, inf}, {"voice level NaN", 487, 1, nan},
        {"flatness NaN", 488, 1, nan},    {"noise profile infinite", 489, 52, inf}, {"noise profile NaN", 489, 52, nan},
        {"resonance profile NaN", 541, 52, nan}, {"resonance profile infinite", 541, 52, inf},
        {"lift profile infinite", 623, 52, inf}, {"lift profile NaN", 623, 52, nan},
        {"click depth infinite", 675, 1, inf},
        {"click depth NaN", 675, 1, nan},
    };
    const Audio in = richMaterial(36000);
    for (const Case& c : cases) {
        sk::SpectralCleanup unit;
        configure(unit, 48000.0, everyStage());
        fillProfiles(unit);
        for (std::size_t i = c.first; i < c.first + c.count; ++i)
            unit.settings[i] = c.value;
        // The bad values are written after the profiles were applied, so they are applied again
        // here.
        unit.reset();
        unit.applySettings();
        Audio out = in;
        run(unit, out, 256);
        bool finite = true;
        for (std::size_t i = 0; i < out.size(); ++i)
            finite = finite && std::isfinite(out.left[i]) && std::isfinite(out.right[i]);
        EXPECT_TRUE(finite) << c.what;
        EXPECT_TRUE(std::isfinite(unit.maxResonanceCutDb) && std::isfinite(unit.maxNoiseCutDb) &&
                    std::isfinite(unit.maxBreathCutDb) && std::isfinite(unit.maxClickCutDb))
            << c.what;
    }
}

// Calls with zero or negative frame counts must leave the audio and the unit's state untouched,
// and an unprepared unit must not touch the audio or the envelope buffers.
TEST(SpectralCleanupBadInput, EmptyCallsAndUnpreparedUnitsDoNothing)
{
    const Audio in = richMaterial(20000);
    // A unit that never saw an empty call gives the expected output.
    sk::SpectralCleanup fresh;
    configure(fresh, 48000.0, everyStage());
    Audio expected = in;
    run(fresh, expected, 256);

    sk::SpectralCleanup unit;
    configure(unit, 48000.0, everyStage());
    Audio out = in;
    sk::StereoBuffer b;
    b.channels[0] = out.left.data();
    b.channels[1] = out.right.data();
    // Zero and negative counts must leave the buffer exactly as it was.
    for (const int frames : {0, -1, -512}) {
        unit.process(b, frames);
        EXPECT_EQ(out.left, in.left) << frames;
    }
    // The later run must match the fresh unit exactly, so the empty calls changed no internal
    // state.
    run(unit, out, 256);
    EXPECT_EQ(out.left, expected.left) << "the empty calls left no trace";

    // This unit was never prepared, though it is enabled and has a depth set.
    sk::SpectralCleanup unprepared;
    unprepared.settings[474] = 6.0f;
    unprepared.enabled = 1;
    unprepared.applySettings();
    unprepared.reset();
    Audio untouched = in;
    b.channels[0] = untouched.left.data();
    b.channels[1] = untouched.right.data();
    unprepared.process(b, 256);
    EXPECT_EQ(untouched.left, in.left);
    std::vector<float> power(1025, 1.0f), envelope(1025, -7.0f), baseline(1025, -7.0f);
    unprepared.estimateEnvelope(power.data(), envelope.data(), baseline.data());
    // The preset -7 must survive, so estimateEnvelope wrote nothing into it.
    EXPECT_EQ(envelope[10], -7.0f);
}

// No allocation may happen on this thread during processing, nor during the reset and
// applySettings between the two runs.
TEST(SpectralCleanupResources, ProcessDoesNotTouchTheHeap)
{
    sk::SpectralCleanup unit;
    configure(unit, 48000.0, everyStage());
    fillProfiles(unit);
    Audio a = richMaterial(48000);
    testalloc::watchedAllocations = 0;
    testalloc::watchThisThread = true;
    run(unit, a, 256);
    unit.reset();
    unit.applySettings();
    // A block of 100 samples divides neither the hop nor the FFT size.
    run(unit, a, 100);
    testalloc::watchThisThread = false;
    EXPECT_EQ(testalloc::watchedAllocations.load(), 0);
    // Two runs of 48000 samples at a 512-sample hop give about 187 frames, so over 80 shows that
    // frames really ran.
    EXPECT_GT(unit.frameCounter, 80);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------
// The envelope estimator against a plain form written from its description: exact
// logarithms, the maximum and mean over each bin's span by brute force, and medians
// by a full sort.

struct PlainEnvelope {
    // Per-bin envelope and baseline in dB, as doubles.
    std::vector<double> envelope, baseline;
};

// Builds the expected envelope and baseline for one power spectrum from the formulas alone, with
// none of the unit's shortcuts.
PlainEnvelope plainEnvelope(const std::vector<float>& power, double rate, int n, double f0)
{
    const int bins = n / 2 + 1;
    const double binHz = rate / n;
    // The half-width in bins is 0.55 f0 over the bin width, at least 1; for example 150 Hz at 48
    // kHz gives 82.5 / 23.4375 = 3.52, rounded to 4.
    const int h = std::max(1, static_cast<int>(std::lround(0.55 * f0 / binHz)));
    // The span is clipped to bins 1 to bins - 1, so the DC bin never takes part.
    const auto span = [&](int b) { return std::pair{std::max(1, b - h), std::min(b + h, bins - 1)}; };
    std::vector<double> peakDb(static_cast<std::size_t>(bins));
    for (int b = 1; b < bins; ++b) {
        double biggest = 0.0;
        for (int x = span(b).first; x <= span(b).second; ++x)
            biggest = std::max(biggest, static_cast<double>(power[static_cast<std::size_t>(x)]));
        // 1e-30 keeps the logarithm finite when a span holds no power.
        peakDb[static_cast<std::size_t>(b)] = 10.0 * std::log10(biggest + 1e-30);
    }
    PlainEnvelope out;
    out.envelope.assign(static_cast<std::size_t>(bins), 0.0);
    // The envelope is the mean, over the same span, of the per-bin peak levels in dB.
    for (int b = 1; b < bins; ++b) {
        double sum = 0.0;
        for (int x = span(b).first; x <= span(b).second; ++x)
            sum += peakDb[static_cast<std::size_t>(x)];
        out.envelope[static_cast<std::size_t>(b)] = sum / (span(b).second - span(b).first + 1);
    }
    // DC takes the value of bin 1 because it was left out of the spans.
    out.envelope[0] = out.envelope[1];

    std::vector<double> means;
    std::vector<int> widths;
    // Bands step by 1/24 octave from 50 Hz up to min(0.45 rate, 20 kHz); at 48 kHz that gives j
    // from 0 to 207, the 208 bands the framing test expects.
    for (int j = 0; 50.0 * std::pow(2.0, j / 24.0) <= std::min(0.45 * rate, 20000.0); ++j) {
        const double g = std::pow(2.0, j / 24.0);
        const auto binOf = [&](double hz) { return static_cast<int>(std::lround(hz / binHz)); };
        // A band spans 1/48 octave on either side of its centre and is at least one bin wide.
        const int lowerRaw = std::max(1, binOf(g * 50.0 * std::pow(2.0, -1.0 / 48.0)));
        const int upper = std::min(bins, std::max(lowerRaw + 1, binOf(g * 50.0 * std::pow(2.0, 1.0 / 48.0))));
        const int lower = std::min(lowerRaw, bins - 1);
        // Falls back to the envelope at the lower bin when the band holds no bins.
        double mean = out.envelope[static_cast<std::size_t>(std::min(lower, bins - 1))];
        if (upper > lower) {
            mean = 0.0;
            for (int b = lower; b < upper; ++b)
                mean += out.envelope[static_cast<std::size_t>(b)];
            mean /= upper - lower;
        }
        means.push_back(mean);
        const double fc = 50.0 * g;
        // Below 0.825 f0 the width is 28 bands; above it the width follows the span from fc - 0.55
        // f0 to fc + 0.55 f0 in 1/24-octave steps plus 4, and is clamped to 6..12.
        const double u = fc <= 0.825 * f0 ? 28.0 : 24.0 * std::log2((fc + 0.55 * f0) / (fc - 0.55 * f0)) + 4.0;
        widths.push_back(std::clamp(static_cast<int>(std::lround(u)), 6, 12));
    }
    const int bands = static_cast<int>(means.size());
    // Returns the element at index size / 2 of the sorted copy, so an even count takes the upper
    // of the two middle values.
    const auto median = [&](int first, int last) {
        std::vector<double> v(means.begin() + first, means.begin() + last + 1);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> base(static_cast<std::size_t>(bands));
    for (int j = 0; j < bands; ++j) {
        const int w = widths[static_cast<std::size_t>(j)];
        // Each band's baseline is the larger of a median over 12 bands either way and a median
        // over its own width either way.
        base[static_cast<std::size_t>(j)] = std::max(median(std::max(0, j - 12), std::min(j + 12, bands - 1)),
                                                     median(std::max(0, j - w), std::min(j + w, bands - 1)));
    }
    out.baseline.assign(static_cast<std::size_t>(bins), 0.0);
    for (int b = 1; b < bins; ++b) {
        // Each bin maps to a fractional band position, clamped to the band range, and is
        // interpolated linearly between the two neighbouring bands.
        const double d = std::clamp(24.0 * std::log2(b * binHz / 50.0), 0.0, bands - 1.0);
        const int k = std::clamp(static_cast<int>(d), 0, bands - 2);
        const double t = std::clamp(d - k, 0.0, 1.0);
        const double lower = base[static_cast<std::size_t>(k)];
        const double upper = base[static_cast<std::size_t>(k) + 1];
        out.baseline[static_cast<std::size_t>(b)] = lower + (upper - lower) * t;
    }
    out.baseline[0] = out.baseline[1];
    return out;
}

TEST(SpectralCleanupEnvelope, MatchesAPlainEstimate)
{
    struct Case {
        double rate;
        double f0;
        bool harmonic;
    } const cases[] = {{48000.0, 150.0, true}, {48000.0, 320.0, false}, {44100.0, 40.0, true}, {96000.0, 210.0, false}};
    for (const Case& c : cases) {
        sk::SpectralCleanup unit;
        unit.prepare(c.rate, 1);
        unit.configureEnvelope(static_cast<float>(c.f0));
        // The reference uses 150 Hz whenever f0 is 50 Hz or less, so the 40 Hz case expects the
        // unit to use 150 Hz too.
        const double f0 = c.f0 > 50.0 ? c.f0 : 150.0;
        const auto bins = static_cast<std::size_t>(unit.bins);
        // Random powers over 80 dB, or a harmonic comb with a sloping envelope.
        std::mt19937 generator(77);
        std::uniform_real_distribution<double> db(-100.0, -20.0);
        std::vector<float> power(bins);
        for (std::size_t b = 0; b < bins; ++b) {
            const double f = static_cast<double>(b) * unit.binHz;
            // cos(pi f / f0) has magnitude 1 at each multiple of f0, so its fourth power makes
            // narrow peaks on the harmonics.
            const double comb = std::cos(std::numbers::pi * f / f0);
            // The 1e-4 floor keeps the troughs between harmonics above zero; the factor 1 / (1 + f
            // / 500) slopes the envelope downward.
            power[b] = c.harmonic ? static_cast<float>(1e-3 / (1.0 + f / 500.0) * (comb * comb * comb * comb + 1e-4))
                                  : static_cast<float>(std::pow(10.0, db(generator) / 10.0));
        }
        std::vector<float> envelope(bins), baseline(bins);
        unit.estimateEnvelope(power.data(), envelope.data(), baseline.data());
        const PlainEnvelope want = plainEnvelope(power, c.rate, unit.fftSize, f0);
        double worstEnvelope = 0.0, worstBaseline = 0.0;
        for (std::size_t b = 0; b < bins; ++b) {
            worstEnvelope = std::max(worstEnvelope, std::fabs(envelope[b] - want.envelope[b]));
            worstBaseline = std::max(worstBaseline, std::fabs(baseline[b] - want.baseline[b]));
        }
        // The unit converts to dB with the fast logarithm (under 0.001 dB off).
        EXPECT_LT(worstEnvelope, 2e-3) << c.rate << " " << c.f0;
        EXPECT_LT(worstBaseline, 2e-3) << c.rate << " " << c.f0;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
