/*
 * Tests the dynamic EQ bands, both a lone DynamicBand and the CorrectiveEq and ToneEq that hold
 * several, each fed BandDescriptor slots built by bell. measuredDb plays a sine through a unit and
 * reads its gain in dB after a settling second. The tests compare that gain with the 4:1 soft-knee
 * cut, with the chain model's static response for each shape, and with the fixed notch depth.
 * Others check when a band wakes or stops, that a type change is designed at once while other
 * changes glide, and that output is bit-identical across block sizes when the same change lands at
 * the same sample.
 */
#include "chain/DynamicEqBands.h"

#include "dsp/ChainModel.h"
#include "chain/ButterworthFilter.h"

#include "ChainTestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace ORVA_TEST_FILE {

namespace {

using namespace chaintest;

// An enabled bell; range and threshold default to 0, which gives a static band.
sk::BandDescriptor bell(float hz, float gain, float q, float range = 0.0f, float threshold = 0.0f)
{
    sk::BandDescriptor d;
    d.enabled = 1.0f;
    d.type = static_cast<float>(sk::kEqBell);
    d.frequency = hz;
    d.gain = gain;
    d.q = q;
    d.range = range;
    d.threshold = threshold;
    return d;
}

// Gain at hz in dB: a 0.25 sine of settle + count samples, with its amplitude read over the last
// count samples, by default 9600 samples (0.2 s) after one second.
template <class Unit>
double measuredDb(Unit& unit, double hz, std::size_t settle = 48000, std::size_t count = 9600)
{
    std::vector<float> left = sine(hz, 0.25, settle + count), right = left;
    run(unit, left, right);
    return db(sineAmplitude(left, hz, settle, count) / 0.25);
}

TEST(DynamicEqBands, CutSettlesOnTheSoftKnee4To1Curve)
{
    // A sine at the band centre: the band's region and the whole signal read the
    // same level, so the excess over the threshold is -threshold. 4:1 above a 6 dB
    // knee: (over + 3)^2 / 16 inside it, 0.75 x over above it.
    struct Case {
        float threshold;
        float cut;
    };
    // Worked through: -9 is 9 dB over, above the knee's top at 3, so 0.75 x 9 = 6.75; 0 gives (0 +
    // 3)^2 / 16 = 0.5625; +3 sits on the knee's bottom and gives 0; -20 would give 15 but is held
    // at the 12 dB range.
    const Case cases[] = {{-9.0f, 6.75f}, {-6.0f, 4.5f}, {-3.0f, 2.25f}, {0.0f, 0.5625f}, {3.0f, 0.0f},
                          {-20.0f, 12.0f}};
    for (const Case& c : cases) {
        sk::DynamicBand band;
        band.prepare(kRate, 2);
        band.setBand(0, bell(1000.0f, 0.0f, 1.0f, 12.0f, c.threshold), true);
        const double got = measuredDb(band, 1000.0);
        EXPECT_NEAR(band.currentCut[0], c.cut, 0.05) << "threshold " << c.threshold;
        EXPECT_NEAR(got, -c.cut, 0.05) << "threshold " << c.threshold;
        EXPECT_GE(band.peakCut[0], band.currentCut[0]);
    }
}

TEST(DynamicEqBands, StaticShapesMatchTheChainModel)
{
    // Each shape measured through the unit it runs in against the model's
    // prediction; kinds 3 and 4 are the cut filters.
    struct Case {
        int kind;
        float hz;
        float gain;
        float q;
        float slope;
        double probe;
    };
    const Case cases[] = {
        {0, 1000.0f, 6.0f, 1.0f, 0.0f, 1000.0},   {0, 1000.0f, -9.0f, 2.0f, 0.0f, 1400.0},
        {0, 8000.0f, 4.0f, 0.7f, 0.0f, 8000.0},   {1, 200.0f, 5.0f, 0.7f, 0.0f, 100.0},
        {1, 300.0f, -4.0f, 0.7f, 0.0f, 400.0},    {2, 6000.0f, 3.0f, 0.7f, 0.0f, 10000.0},
        {2, 9000.0f, -6.0f, 1.0f, 0.0f, 7000.0},  {5, 2500.0f, 12.0f, 4.0f, 0.0f, 2500.0},
        {5, 400.0f, 0.0f, 1.0f, 0.0f, 430.0},     {3, 120.0f, 0.0f, 0.7f, 24.0f, 80.0},
        {3, 80.0f, 0.0f, 0.7f, 48.0f, 70.0},      {4, 12000.0f, 0.0f, 0.7f, 12.0f, 16000.0},
        {4, 9000.0f, 0.0f, 0.7f, 36.0f, 11000.0},
    };
    for (const Case& c : cases) {
        // Slot layout read by eqBandResponseDb: enabled, kind, frequency, gain, Q, slope, then two
        // zeros.
        const float slot[8] = {1.0f, static_cast<float>(c.kind), c.hz, c.gain, c.q, c.slope, 0.0f, 0.0f};
        const double model = sk::eqBandResponseDb(slot, kRate, c.probe);
        double got;
        // Cut kinds are measured through a ButterworthFilter, high-pass or low-pass by kind and
        // set to the case's slope; every other kind runs through a DynamicBand with range 0.
        if (sk::eqKindIsCut(c.kind)) {
            sk::ButterworthFilter cut;
            cut.prepare(kRate, 2, sk::eqCutIsHighPass(c.kind));
            cut.configure(true, c.hz, c.slope, true);
            got = measuredDb(cut, c.probe);
        } else {
            sk::BandDescriptor d = bell(c.hz, c.gain, c.q);
            d.type = static_cast<float>(c.kind);
            sk::DynamicBand band;
            band.prepare(kRate, 2);
            band.setBand(0, d, true);
            got = measuredDb(band, c.probe);
        }
        EXPECT_NEAR(got, model, 0.05) << "kind " << c.kind << " at " << c.hz << " probed at " << c.probe;
    }
}

TEST(DynamicEqBands, NotchIsMinus30DbWhateverItsGainOrRange)
{
    for (float gain : {0.0f, 12.0f, -6.0f}) {
        for (float range : {0.0f, 10.0f}) {
            sk::BandDescriptor d = bell(3000.0f, gain, 1.0f, range, -30.0f);
            d.type = static_cast<float>(sk::kEqNotch);
            sk::CorrectiveEq eq;
            eq.prepare(kRate, 2);
            // Slot 3 of a CorrectiveEq must sit at -30 dB at its centre for every gain and range,
            // and its currentCut must stay 0.
            eq.setBand(3, d, true);
            EXPECT_NEAR(measuredDb(eq, 3000.0), -30.0, 0.05) << gain << " dB, range " << range;
            EXPECT_EQ(eq.currentCut[3], 0.0f) << "a notch never cuts further";
        }
    }

    // Switched off, a notch runs for one more control tick and then stops.
    sk::BandDescriptor d = bell(3000.0f, 0.0f, 4.0f);
    d.type = static_cast<float>(sk::kEqNotch);
    sk::DynamicBand band;
    band.prepare(kRate, 2);
    band.setBand(0, d, true);
    const std::vector<float> tone = sine(3000.0, 0.1, 4096 + 64);
    std::vector<float> l(tone.begin(), tone.begin() + 4096), r = l;
    // Blocks of 32 samples, so each later run of 32 is exactly the one tick the test expects.
    run(band, l, r, 32);
    EXPECT_TRUE(band.active[0]);
    d.enabled = 0.0f;
    band.setBand(0, d, false);
    // The next two 32-sample stretches continue the same tone, so its phase runs on across the
    // switch.
    const std::vector<float> next(tone.begin() + 4096, tone.begin() + 4096 + 32), last(tone.begin() + 4096 + 32, tone.end());
    std::vector<float> tick = next, tickR = next;
    run(band, tick, tickR, 32);
    EXPECT_TRUE(band.active[0]) << "one more tick";
    // An amplitude below 0.01 against the 0.1 input is more than 20 dB down.
    EXPECT_LT(sineAmplitude(tick, 3000.0, 0, 32), 0.01) << "still cutting";
    tick = last, tickR = last;
    run(band, tick, tickR, 32);
    EXPECT_FALSE(band.active[0]);
    // The tick after that must pass the tone bit for bit.
    EXPECT_EQ(tick, last);
}

TEST(DynamicEqBands, QuietBandWakesOnlyWhenItsRegionStandsOut)
{
    // A bell at 0 dB with a range: idle while its region sits under the threshold,
    // running once a louder component in its region pushes the cut past 0.005 dB.
    sk::ToneEq eq;
    eq.prepare(kRate, 2);
    eq.setBand(0, bell(3000.0f, 0.0f, 2.0f, 6.0f, -6.0f), true);
    // A 300 Hz tone leaves the 3 kHz band idle, and the output must equal the input exactly.
    std::vector<float> low = sine(300.0, 0.3, 24000), lowR = low;
    const std::vector<float> input = low;
    run(eq, low, lowR);
    EXPECT_FALSE(eq.active[0]);
    EXPECT_EQ(low, input) << "an idle band leaves the signal alone";
    std::vector<float> ess = sine(3000.0, 0.3, 24000), essR = ess;
    run(eq, ess, essR);
    EXPECT_TRUE(eq.active[0]);
    // More than 3 dB of the band's 6 dB range once the 3 kHz tone sits in its region.
    EXPECT_GT(eq.currentCut[0], 3.0f);
}

TEST(DynamicEqBands, NewTypeDesignsAtOnceAndOtherChangesGlide)
{
    std::vector<float> left = sine(5000.0, 0.25, 4096), right = left;
    // Each call builds the same ToneEq with band 1 as a +6 dB bell at 2 kHz, so all three copies
    // start alike.
    auto fresh = [] {
        sk::ToneEq eq;
        eq.prepare(kRate, 2);
        eq.setBand(1, bell(2000.0f, 6.0f, 1.0f), true);
        return eq;
    };
    sk::BandDescriptor shelf = bell(2000.0f, 6.0f, 1.0f);
    shelf.type = static_cast<float>(sk::kEqHighShelf);

    // A new type without force must sound exactly like the same change with force.
    sk::ToneEq unforced = fresh(), forced = fresh(), gainOnly = fresh();
    std::vector<float> a = left, b = left, c = left, ra = right, rb = right, rc = right;
    run(unforced, a, ra);
    run(forced, b, rb);
    run(gainOnly, c, rc);
    // The same shelf is set without and with force, while the third copy gets a bell with only its
    // gain flipped to -6, without force.
    unforced.setBand(1, shelf, false);
    forced.setBand(1, shelf, true);
    gainOnly.setBand(1, bell(2000.0f, -6.0f, 1.0f), false);
    EXPECT_EQ(unforced.applied[1].type, sk::kEqHighShelf);
    a = left, b = left, c = left;
    run(unforced, a, ra);
    run(forced, b, rb);
    run(gainOnly, c, rc);
    // After the second block the two shelf changes must match bit for bit, while the gain-only
    // change is still between +6 and -6.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    EXPECT_NE(gainOnly.applied[1].gain, -6.0f) << "a gain change alone glides";
    EXPECT_LT(gainOnly.applied[1].gain, 6.0f);
}

TEST(DynamicEqBands, OutputDoesNotDependOnBlockSizes)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const std::size_t n = 48000;
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Bursts of 0.3 and 0.02 alternate every 4000 samples, so the dynamic bands both wake and
        // release; the left channel also carries a sine at 0.13 rad per sample.
        const float burst = (i / 4000) % 2 ? 0.3f : 0.02f;
        left[i] = burst * noise(rng) + 0.2f * std::sin(0.13f * static_cast<float>(i));
        right[i] = burst * noise(rng);
    }
    auto render = [&](auto blockSize) {
        sk::CorrectiveEq eq;
        eq.prepare(kRate, 2);
        eq.setBand(0, bell(300.0f, -3.0f, 1.0f, 8.0f, -12.0f), true);
        eq.setBand(1, bell(1000.0f, 2.0f, 2.0f, 6.0f, -6.0f), true);
        sk::BandDescriptor shelf = bell(6000.0f, 0.0f, 0.7f, 10.0f, -10.0f);
        shelf.type = static_cast<float>(sk::kEqHighShelf);
        eq.setBand(2, shelf, true);
        std::vector<float> l = left, r = right;
        std::size_t start = 0;
        int k = 0;
        while (start < n) {
            // Blocks end at the half so that the setting changes at the same sample.
            const std::size_t end = start < n / 2 ? n / 2 : n;
            const int size = std::min<int>(blockSize(k++), static_cast<int>(end - start));
            sk::StereoBuffer b;
            b.channels[0] = l.data() + start;
            b.channels[1] = r.data() + start;
            eq.process(b, size);
            start += static_cast<std::size_t>(size);
            // At sample 24000 in every render, band 1 moves to 1100 Hz and +4 dB without force.
            if (start == n / 2)
                eq.setBand(1, bell(1100.0f, 4.0f, 2.0f, 6.0f, -6.0f), false);
        }
        return std::pair{l, r};
    };
    // Blocks of 32 give the reference; every other schedule must match both of its channels
    // exactly.
    const auto reference = render([](int) { return 32; });
    for (int size : {1, 7, 40, 256}) {
        const auto got = render([size](int) { return size; });
        EXPECT_TRUE(got == reference) << "blocks of " << size;
    }
    // Random sizes from 1 to 700 from a fixed seed, reused cyclically if the render needs more
    // blocks.
    std::mt19937 sizes(5);
    std::uniform_int_distribution<int> pick(1, 700);
    std::vector<int> random(2000);
    for (int& s : random)
        s = pick(sizes);
    const auto got = render([&](int k) { return random[static_cast<std::size_t>(k) % random.size()]; });
    EXPECT_TRUE(got == reference) << "random block sizes";

    sk::DynamicBand band;
    band.prepare(kRate, 2);
    std::vector<float> l(40, 0.0f), r(40, 0.0f);
    run(band, l, r, 40);
    // After 40 samples controlPhase reads 8, that is 40 less one 32-sample tick.
    EXPECT_EQ(band.controlPhase(), 8);
}

} // namespace

} // namespace ORVA_TEST_FILE
