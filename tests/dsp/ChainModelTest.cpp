/*
 * Checks the chain-model helpers that turn EQ band sets, a voice model and a level histogram into
 * predicted loudness, response and saturation figures, and ChainSettings::sanitize, which fills
 * the later fields of a record given with fewer floats. An EQ set is 64 floats, eight per band
 * slot, and the first float of a slot switches it, so a test turns bands off by zeroing those
 * floats. referenceEq and referenceModel build the shared inputs, and most expected values are
 * compared within a tolerance. Exact equality is used where a case must give exactly zero or leave
 * a record untouched.
 */
#include "dsp/ChainModel.h"
#include "engine/records/ChainSettings.h"
#include "engine/records/ThirdOctaveCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace ORVA_TEST_FILE {

namespace {

// The level histogram a chain record keeps.
const float* levels(const sk::ChainSettings& record) { return record.values.data() + sk::ChainSettings::kLevelHistogram; }

// The EQ set and voice model of chain_model_reference.py, which computes the expected
// figures below on its own (cookbook biquads, K-weighting and the saturator's curves).
void referenceEq(float bands[64])
{
    // Row i is slot i: switch, kind, frequency, gain in dB, Q and a sixth field. Slots 5 and 6 are
    // switched off.
    const float b[8][6] = {
        {1, 3, 120, 0, 0.7f, 24}, {1, 1, 200, -3, 0.7f, 24}, {1, 0, 300, 4, 1.0f, 24}, {1, 5, 500, 0, 1.0f, 24},
        {1, 0, 700, -2.5f, 2.0f, 24}, {0, 0, 1000, 0, 0.7f, 24}, {0, 0, 1000, 0, 0.7f, 24}, {1, 4, 760, 0, 0.7f, 12},
    };
    // Only six fields come from the table, so the last two floats of each slot are zeroed to leave
    // no float of the 64 undefined.
    for (int i = 0; i < 8; ++i) {
        std::copy(b[i], b[i] + 6, bands + 8 * i);
        bands[8 * i + 6] = 0.0f;
        bands[8 * i + 7] = 0.0f;
    }
}

// Sets entries 8 to 59 to a falling ramp of -0.3 per step (k = 51 gives -15.3). Entries 60 to 111
// are 1 for k from 10 to 45 (36 entries) and 0 elsewhere. Every other entry keeps the model's
// default.
sk::VoiceModel referenceModel()
{
    sk::VoiceModel model;
    for (std::size_t k = 0; k < 52; ++k) {
        model[8 + k] = -0.3f * static_cast<float>(k);
        model[60 + k] = k >= 10 && k <= 45 ? 1.0f : 0.0f;
    }
    return model;
}

// Each case picks the slots by bit mask, with or without K-weighting, at one rate. `off` is the
// same set with every slot switched off, so the figure is the loudness change from switching the
// masked bands on.
TEST(ChainModel, EqLoudnessChangeMatchesAnIndependentComputation)
{
    struct Case {
        unsigned mask;
        bool kWeighted;
        double rate;
        double expected;
    };
    const Case cases[] = {
        {0xFF, true, 48000, -9.054047},  {0xFF, false, 48000, -7.801152}, {0x01, true, 48000, -0.034431},
        {0x0C, false, 44100, -3.552103}, {0xFF, true, 96000, -9.055005},
    };
    float off[64];
    float on[64];
    referenceEq(on);
    std::copy(on, on + 64, off);
    for (int b = 0; b < 8; ++b)
        off[8 * b] = 0.0f;
    const sk::VoiceModel model = referenceModel();
    for (const Case& c : cases)
        EXPECT_NEAR(sk::eqLoudnessChange(model, off, on, c.rate, c.mask, c.kWeighted), c.expected, 1e-3)
            << std::hex << c.mask << " " << c.kWeighted << " " << c.rate;
    // Identical sets on both sides must give exactly zero, not merely a small number.
    EXPECT_EQ(sk::eqLoudnessChange(model, on, on, 48000, 0xFF, true), 0.0f);
}

// A positive depth is a cut, so every expected change here is negative.
TEST(ChainModel, BellLoudnessChangeMatchesAnIndependentComputation)
{
    struct Case {
        double frequency, q, depth;
        bool kWeighted;
        double rate, expected;
    };
    const Case cases[] = {
        {300, 1.0, 6.0, true, 48000, -1.527130},
        {500, 2.0, 3.0, false, 44100, -0.556501},
        {200, 0.7, 12.0, true, 96000, -2.478588},
    };
    const sk::VoiceModel model = referenceModel();
    for (const Case& c : cases)
        EXPECT_NEAR(sk::bellLoudnessChange(model, c.rate, c.frequency, c.q, c.depth, c.kWeighted), c.expected, 1e-3)
            << c.frequency << " " << c.depth;
    // These three lines place the threshold for a cut between 0.01 and 0.02 dB of depth. A
    // negative depth is treated as no cut and gives exactly zero.
    EXPECT_EQ(sk::bellLoudnessChange(model, 48000, 300, 1, 0.01, true), 0.0f) << "0.01 dB is no cut";
    EXPECT_EQ(sk::bellLoudnessChange(model, 48000, 300, 1, -6, true), 0.0f) << "a negative depth is no cut";
    EXPECT_LT(sk::bellLoudnessChange(model, 48000, 300, 1, 0.02, true), 0.0f);
}

// The change is B's response minus A's at one frequency.
TEST(ChainModel, EqResponseChangeIsBMinusA)
{
    float a[64];
    referenceEq(a);
    float b[64];
    std::copy(a, a + 64, b);
    EXPECT_EQ(sk::eqResponseChangeDb(a, b, 48000, 700), 0.0);
    // Slot 6 (off in A) becomes a +6 dB bell at 5 kHz: its peak is the change there.
    const float bell[8] = {1, 0, 5000, 6, 1, 24, 0, 0};
    // Offset 48 is slot 6 (8 x 6), which referenceEq leaves off, so B differs from A only by this
    // bell.
    std::copy(bell, bell + 8, b + 48);
    EXPECT_NEAR(sk::eqResponseChangeDb(a, b, 48000, 5000), 6.0, 1e-6);
    // Swapping the arguments flips the sign, which shows the result is a plain difference.
    EXPECT_NEAR(sk::eqResponseChangeDb(b, a, 48000, 5000), -6.0, 1e-6);
    // At its centre frequency the bell's own response is its gain, and that is why the change
    // above is +6 dB.
    EXPECT_NEAR(sk::EqBand::responseDb(bell, 48000, 5000), 6.0, 1e-6);
}

// Uses the default VoiceModel, with no entries set.
TEST(ChainModel, EqLoudnessChangeCountsOnlyWhatTheVoiceReaches)
{
    // With no weights only the points from 2 kHz up count, so a cut at 300 Hz does nothing.
    sk::VoiceModel model;
    float off[64];
    float on[64];
    referenceEq(on);
    for (int b = 0; b < 8; ++b)
        on[8 * b] = b == 2 ? 1.0f : 0.0f; // only the 300 Hz bell
    std::copy(on, on + 64, off);
    // Float 16 is the switch of slot 2, the only band on in `on`, so `off` has every band off.
    off[16] = 0.0f;
    // Counted, the bell would lift the sum by more than a decibel; its skirt above 2 kHz
    // is all that shows.
    EXPECT_NEAR(sk::eqLoudnessChange(model, off, on, 48000, 0xFF, true), 0.0, 0.05);
}

// Each band is given as eight floats in the same layout as a slot of an EQ set.
TEST(ChainModel, BandResponses)
{
    const float quietBell[8] = {1, 0, 1000, 0.004f, 1, 24, 0, 0};
    // A 0.004 dB bell reads as exactly 0 dB, not a tiny value.
    EXPECT_EQ(sk::eqBandResponseDb(quietBell, 48000, 1000), 0.0);
    const float notch[8] = {1, 5, 400, 6, 0.5f, 24, 0, 0};
    EXPECT_NEAR(sk::eqBandResponseDb(notch, 48000, 400), -30.0, 0.01) << "a notch is -30 dB whatever its gain";
    const float off[8] = {0, 0, 1000, 6, 1, 24, 0, 0};
    EXPECT_EQ(sk::eqBandResponseDb(off, 48000, 1000), 0.0);
    const float unknownKind[8] = {1, 1e30f, 1000, 6, 1, 24, 0, 0};
    // A kind code outside the known range gives a flat 0 dB response.
    EXPECT_EQ(sk::eqBandResponseDb(unknownKind, 48000, 1000), 0.0);

    // Sections by slope: each Butterworth cascade is 3 dB down per section pair at the corner.
    EXPECT_NEAR(sk::cutFilterResponseDb(true, 48000, 1000, 17.9, 1000), -3.01, 0.02);
    // A 17.9 dB/octave slope gives the same -3.01 dB at the corner as 24, so slopes map to whole
    // section counts. One octave below a 1 kHz corner, 24 dB/octave reads about -24.1 dB and 48
    // reads about -48.2 dB.
    EXPECT_NEAR(sk::cutFilterResponseDb(true, 48000, 1000, 24, 1000), -3.01, 0.02);
    EXPECT_NEAR(sk::cutFilterResponseDb(true, 48000, 1000, 24, 500), -24.1, 0.3);
    EXPECT_NEAR(sk::cutFilterResponseDb(true, 48000, 1000, 48, 500), -48.2, 0.5);
    // A 0 Hz corner is designed as 5 Hz. A 30 kHz corner is designed as 0.4995 x rate.
    EXPECT_EQ(sk::cutFilterResponseDb(true, 48000, 0, 12, 100), sk::cutFilterResponseDb(true, 48000, 5, 12, 100));
    EXPECT_EQ(sk::cutFilterResponseDb(false, 48000, 30000, 12, 100),
              sk::cutFilterResponseDb(false, 48000, 0.4995 * 48000, 12, 100));

    // The K-weighting's shelf lifts the top by about 4 dB; its high-pass cuts the lows.
    EXPECT_NEAR(sk::kWeightingGainDb(1000), 0.0, 0.7);
    EXPECT_NEAR(sk::kWeightingGainDb(10000), 4.0, 0.3);
    EXPECT_LT(sk::kWeightingGainDb(20), -10.0);
}

// Fills 24 weights that sum to 1 and are mirror-symmetric (w[k] equals w[23-k]). A centre of 0
// therefore sits halfway between entries 11 and 12, with entry k at k - 11.5.
TEST(ChainModel, GaussianBandWeights)
{
    float w[24];
    sk::gaussianBandWeights(w, 0.0f, 4.0f);
    EXPECT_NEAR(std::accumulate(w, w + 24, 0.0), 1.0, 1e-6);
    for (int k = 0; k < 12; ++k)
        EXPECT_FLOAT_EQ(w[k], w[23 - k]);
    // Entry 11 lies 0.5 from the centre and entry 0 lies 11.5 from it. With width 4 their ratio is
    // exp(0.5 (11.5/4)^2 - 0.5 (0.5/4)^2).
    EXPECT_NEAR(w[11] / w[0], std::exp(0.5 * (11.5 / 4) * (11.5 / 4) - 0.5 * (0.5 / 4) * (0.5 / 4)), 1e-3);
    sk::gaussianBandWeights(w, -2.9f, 3.5f);
    // A centre of -2.9 puts the peak at 11.5 - 2.9 = 8.6. Entry 9 is 0.4 away and entry 8 is 0.6
    // away, so entry 9 is the largest.
    EXPECT_EQ(std::max_element(w, w + 24) - w, 9);
}

TEST(ChainModel, PredictSaturationMatchesAnIndependentComputation)
{
    sk::ChainSettings record;
    // The bin weights add up to 1.0.
    const std::pair<int, float> bins[] = {{20, 0.05f}, {24, 0.1f}, {28, 0.2f}, {31, 0.3f}, {33, 0.25f}, {35, 0.1f}};
    // Writes at 181 + bin. The test relies on the histogram that levels() finds through
    // kLevelHistogram starting at float 181.
    for (auto [bin, weight] : bins)
        record[181 + static_cast<std::size_t>(bin)] = weight;
    struct Case {
        int kind;
        float drive, mix;
        double expected;
    };
    const Case cases[] = {
        {0, 1.00f, 1.00f, -2.138181}, {0, 3.00f, 0.50f, -2.821265}, {1, 2.00f, 1.00f, -4.375546},
        {1, 8.00f, 0.25f, -1.919851}, {2, 1.50f, 1.00f, -6.189397}, {2, 4.00f, 0.70f, -6.831937},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sk::predictSaturation(levels(record), c.kind, c.drive, c.mix), c.expected, 2e-3)
            << c.kind << " " << c.drive << " " << c.mix;
    // Kind 7 gives the same result as kind 2.
    EXPECT_EQ(sk::predictSaturation(levels(record), 7, 3.0f, 0.5f), sk::predictSaturation(levels(record), 2, 3.0f, 0.5f));
    // A mix of zero or below predicts exactly no change.
    EXPECT_EQ(sk::predictSaturation(levels(record), 0, 3.0f, 0.0f), 0.0f);
    EXPECT_EQ(sk::predictSaturation(levels(record), 0, 3.0f, -1.0f), 0.0f);

    const sk::ChainSettings empty;
    // With an all-zero histogram the prediction is the fixed -0.6.
    EXPECT_FLOAT_EQ(sk::predictSaturation(levels(empty), 0, 2.0f, 0.5f), -0.6f);

    // A damaged record's mix (an infinity times the Warmth knob) predicts no change
    // rather than a NaN that would reach the stored levels.
    for (float mix : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                      -std::numeric_limits<float>::infinity()})
        EXPECT_EQ(sk::predictSaturation(levels(record), 1, 2.0f, mix), 0.0f) << mix;
}

// curve[i] = i^2, so each lookup can be checked by hand.
TEST(ChainModel, ThirdOctaveCurveLookup)
{
    float curve[24];
    for (int i = 0; i < 24; ++i)
        curve[i] = static_cast<float>(i * i);
    // 125 Hz reads curve[1] exactly. The points are a third of an octave apart, starting at 100
    // Hz.
    EXPECT_EQ(sk::thirdOctaveCurveAt(curve, 125.0f), 1.0f);
    // 112 Hz lies between 100 and 125 Hz, so it is interpolated on a log2 scale: log2(1.12) /
    // log2(1.25), about 0.508, of the way from curve[0] = 0 to curve[1] = 1.
    EXPECT_NEAR(sk::thirdOctaveCurveAt(curve, 112.0f), std::log2(112.0 / 100.0) / std::log2(1.25), 1e-5);
    // Below the first point the lookup holds curve[0]. Above the last point, and for NaN, it holds
    // curve[23] = 529.
    EXPECT_EQ(sk::thirdOctaveCurveAt(curve, 50.0f), 0.0f);
    EXPECT_EQ(sk::thirdOctaveCurveAt(curve, 22050.0f), 529.0f);
    EXPECT_EQ(sk::thirdOctaveCurveAt(curve, std::nanf("")), 529.0f);
}

TEST(ChainSettingsSanitize, OnlyOlderRecordsAreCompleted)
{
    sk::ChainSettings full;
    full[0] = 1.0f;
    // A record given with 313 or more floats comes back unchanged.
    for (int given : {683, 400, 313}) {
        sk::ChainSettings copy = full;
        copy.sanitize(given, 48000.0);
        EXPECT_EQ(copy.values, full.values) << given;
    }

    sk::ChainSettings mid = full;
    mid[221] = 123.0f;
    mid[106] = 4.0f;
    mid[115] = 2.0f;
    mid[155] = 8.0f;
    mid[157] = 3.0f;
    mid[124] = 2.0f;
    mid[125] = 0.5f;
    // Given 300 floats, the floats below 300 keep their values. Floats 312 onward are derived from
    // the fields set above, as each expectation states.
    mid.sanitize(300, 48000.0);
    EXPECT_EQ(mid[221], 123.0f) << "300 floats carried 221-311";
    EXPECT_FLOAT_EQ(mid[312], 0.57434916f * 4.0f);
    EXPECT_EQ(mid[313], 16.0f);
    EXPECT_FLOAT_EQ(mid[314], 4.0f * std::pow(16.0f / 8.0f, 0.8f));
    EXPECT_FLOAT_EQ(mid[315], 0.57434916f * 2.0f);
    EXPECT_EQ(mid[316], 8.0f);
    EXPECT_FLOAT_EQ(mid[317], 2.0f * std::pow(8.0f / 3.0f, 0.8f));
    // An all-zero histogram gives -0.6, the same value predictSaturation returns for an empty
    // histogram.
    EXPECT_FLOAT_EQ(mid[318], -0.6f) << "an empty histogram";
    EXPECT_EQ(mid[318], mid[320]);
    // Every EQ switch is zero in this record, so float 319 equals float 318.
    EXPECT_FLOAT_EQ(mid[319], mid[318]) << "every EQ band is off: no loudness change";

    sk::ChainSettings old = full;
    old[31] = 200.0f;  // Body frequency x 1.75 = 350
    old[39] = 300.0f;
    old[55] = 2000.0f;
    old[117] = 6500.0f;
    // Given only 200 floats at 96 kHz, the fields from 221 are derived, for example 221 = 1.75 x
    // float 31.
    old.sanitize(200, 96000.0);
    EXPECT_EQ(old[221], 350.0f);
    EXPECT_EQ(old[225], 2500.0f);
    EXPECT_FLOAT_EQ(old[229], 9425.0f);
    EXPECT_FLOAT_EQ(old[230], 7068.75f);
    EXPECT_EQ(old[222], 1.4f);
    EXPECT_EQ(old[234], -16.5f);
    // The 24-float runs at 240 and 288 are each normalised to sum 1. Entries 11 and 12 of the
    // second run are equal, which places its centre between them.
    EXPECT_NEAR(std::accumulate(old.values.begin() + 240, old.values.begin() + 264, 0.0), 1.0, 1e-5);
    EXPECT_NEAR(std::accumulate(old.values.begin() + 288, old.values.begin() + 312, 0.0), 1.0, 1e-5);
    EXPECT_FLOAT_EQ(old[288 + 11], old[288 + 12]);

    sk::ChainSettings bright = full;
    bright[117] = 9000.0f;
    // Float 230 is 0.75 x float 229 here (8625 / 11500), as it is in the 96 kHz case above
    // (7068.75 / 9425).
    bright.sanitize(221, 44100.0);
    EXPECT_EQ(bright[229], 11500.0f);
    EXPECT_EQ(bright[230], 8625.0f);
}

TEST(ChainSettingsSanitize, EqLoudnessIsMeasuredOverTheReferenceVoice)
{
    sk::ChainSettings record;
    record[0] = 1.0f;
    // Presence band (slot 5, float 53): +6 dB bell at 3 kHz.
    record[53] = 1.0f;
    record[54] = 0.0f;
    record[55] = 3000.0f;
    record[56] = 6.0f;
    record[57] = 1.0f;
    // Given 312 floats, the record keeps its band at float 53 and the fields from 312 are
    // recomputed. Field 319 must show a rise smaller than the bell's full 6 dB.
    record.sanitize(312, 48000.0);
    EXPECT_GT(record[319], 0.5f);
    EXPECT_LT(record[319], 6.0f);

    // An infinity in an old record gives the field's default, never a NaN.
    sk::ChainSettings wild;
    wild[0] = 1.0f;
    wild[106] = std::numeric_limits<float>::infinity();
    wild[125] = std::numeric_limits<float>::infinity();
    wild[56] = -std::numeric_limits<float>::infinity();
    wild[53] = 1.0f;
    // Given 100 floats with infinities in the source fields, every derived float from 221 to 323
    // must be finite.
    wild.sanitize(100, 48000.0);
    for (std::size_t i = 221; i <= 323; ++i)
        EXPECT_TRUE(std::isfinite(wild[i])) << i;
}

} // namespace

} // namespace ORVA_TEST_FILE
