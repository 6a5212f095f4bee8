// The tone fit on takes whose tone curve is drawn from the style's own curve with known
// deviations: what it leaves alone, how much of a deviation it takes back (judged by
// responses evaluated here), the style rules of its limits and slots, and the notches.
#include "builder/ChainBuilder.h"
#include "builder/ToneFit.h"
#include "dsp/BiquadDesigner.h"
#include "engine/records/ThirdOctaveCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ChainBuilder;
using sk::ChainSettings;

// Response of a designed band evaluated on the unit circle.
double bandDb(int kind, double hz, double q, double gain, double rate, double at)
{
    // Kind 1 maps to a low shelf, 2 to a high shelf and any other value to a peak, so a slot's
    // type field (index 1) can be passed straight in as kind when its response is rebuilt below.
    const unsigned type = kind == 1 ? sk::kBiquadLowShelf : kind == 2 ? sk::kBiquadHighShelf : sk::kBiquadPeak;
    const sk::BiquadCoeffs c = sk::designBiquad(type, rate, hz, q, gain);
    // z here is e^(-jω), the unit delay at frequency at; for example, at = rate / 4 gives z = -j.
    // The numerator and denominator below are then the usual polynomials in z^-1, with a0 taken as
    // 1.
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * at / rate);
    return 20.0 * std::log10(std::abs((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z)));
}

// Each tone role owns eight floats starting at 13 + 8 x role, so role 6 (Air) starts at 61. The
// tests read [0] as on, [1] as type, [2] as Hz, [3] as gain in dB and [4] as Q. The notch blocks
// at 77, 85 and 93 use the same layout.
const float* slot(const ChainSettings& s, int role) { return s.data() + 13 + 8 * role; }

// A take whose tone is the style's curve plus a deviation (dB, by frequency).
sk::TakeAnalysis takeOf(int style, double rate, float f0, float top,
                        const std::function<double(double)>& deviation = nullptr)
{
    sk::TakeAnalysis t;
    t.valid = true;
    t.sampleRate = rate;
    t.f0Median = f0;
    t.f0P10 = 0.8f * f0;
    t.topHz = top;
    t.sibilantFrames = 0;
    // The grid runs in semitone steps from 50 Hz and stops below Nyquist. At 48 kHz that gives k =
    // 0..106, 107 points, with the last one near 23.3 kHz.
    for (int k = 0;; ++k) {
        const double hz = 50.0 * std::pow(2.0, k / 12.0);
        if (hz >= 0.5 * rate)
            break;
        t.gridHz.push_back(static_cast<float>(hz));
        // Without a deviation every grid point sits exactly on the style's curve, so the fit has
        // nothing to correct.
        const float onCurve = sk::thirdOctaveCurveAt(sk::kVocalStyles[static_cast<std::size_t>(style)].toneCurve,
                                                     static_cast<float>(hz));
        t.toneDb.push_back(onCurve + (deviation ? static_cast<float>(deviation(hz)) : 0.0f));
    }
    return t;
}

ChainSettings fit(const sk::TakeAnalysis& take, int style, const sk::ReferenceProfile* reference = nullptr)
{
    ChainSettings s;
    // The fit is given the style index in float 172 and the style's row separately. The last
    // argument is passed as null.
    s[172] = static_cast<float>(style);
    s[15] = 40.0f; // a low cut well under the voice
    ChainBuilder::fitToneEq(take, sk::kVocalStyles[static_cast<std::size_t>(style)], reference, s, nullptr);
    return s;
}

TEST(ToneEqFit, ATakeOnItsStyleCurveIsLeftAlone)
{
    for (int style = 0; style < 5; ++style) {
        const ChainSettings s = fit(takeOf(style, 48000.0, 160.0f, 16000.0f), style);
        for (int role = 1; role <= 5; ++role)
            EXPECT_EQ(slot(s, role)[0], 0.0f) << "style " << style << " role " << role;
        if (style == 0) { // the style's least air lift, on a shelf at 12 kHz
            EXPECT_EQ(slot(s, 6)[0], 1.0f);
            EXPECT_EQ(slot(s, 6)[1], 2.0f);
            EXPECT_EQ(slot(s, 6)[2], 12000.0f);
            EXPECT_FLOAT_EQ(slot(s, 6)[3], 1.5f);
            EXPECT_FLOAT_EQ(slot(s, 6)[4], 0.7f);
        } else {
            EXPECT_EQ(slot(s, 6)[0], 0.0f) << "style " << style;
        }
        // For a take on its curve, float 171 (the notch count) stays 0 and float 169 takes the
        // take's top of 16 kHz. Floats 175 and 176, which the Body test reads as the Body and Mud
        // gains, also stay 0.
        EXPECT_EQ(s[171], 0.0f);
        EXPECT_EQ(s[169], 16000.0f);
        EXPECT_EQ(s[175], 0.0f);
        EXPECT_EQ(s[176], 0.0f);
        EXPECT_EQ(s[177], 0.0f);
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(s[77 + 8 * n], 0.0f);
    }
}

TEST(ToneEqFit, TakesBackMostOfABellAndAShelf)
{
    const double rate = 48000.0;
    const float f0 = 150.0f;
    // The take carries a +4 dB bell at 300 Hz and a -3 dB high shelf at 8 kHz, so the need is the
    // negation of this.
    const auto deviation = [&](double hz) {
        return bandDb(0, 300.0, 1.0, 4.0, rate, hz) + bandDb(2, 8000.0, 0.7, -3.0, rate, hz);
    };
    const sk::TakeAnalysis take = takeOf(1, rate, f0, 16000.0f, deviation);
    const ChainSettings s = fit(take, 1);

    // The need as the take asks for it: target minus take, anchored on 500 Hz..2 kHz, with
    // the fit's point weights, over its range.
    const float fLow = std::max(0.6f * f0, take.f0P10);
    const double lowFit = std::max(0.85 * fLow, 70.0);
    std::vector<double> need, weight, hz;
    for (float f : take.gridHz) {
        if (f < lowFit || f > 16000.0f)
            continue;
        hz.push_back(f);
        need.push_back(-deviation(f));
        double w = f < 150.0f ? 0.7 : (f <= 7000.0f ? 1.0 : 0.7);
        // Points under 1.25 x f0 = 187.5 Hz carry 0.6 of their weight. A 120 Hz point therefore
        // weighs 0.7 x 0.6 = 0.42, and a 1 kHz point weighs 1.
        weight.push_back(f < 1.25f * f0 ? 0.6 * w : w);
    }
    double anchor = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < hz.size(); ++i)
        if (hz[i] >= 500.0 && hz[i] <= 2000.0) {
            anchor += need[i];
            ++count;
        }
    // The anchor is the mean need over 500 Hz..2 kHz, and it is subtracted so that an overall
    // level offset counts for nothing. The semitone grid puts about 24 points in that span, so
    // count is never 0.
    anchor /= count;
    double before = 0.0, after = 0.0, total = 0.0;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        const double n = need[i] - anchor;
        double written = 0.0;
        // Only the enabled roles 1..6 are summed; the notches are left out of the match.
        for (int role = 1; role <= 6; ++role) {
            const float* b = slot(s, role);
            if (b[0] > 0.5f)
                written += bandDb(static_cast<int>(b[1]), b[2], b[4], b[3], rate, hz[i]);
        }
        before += weight[i] * n * n;
        after += weight[i] * (n - written) * (n - written);
        total += weight[i];
    }
    const double rmsBefore = std::sqrt(before / total);
    const double rmsAfter = std::sqrt(after / total);
    RecordProperty("rms_before_after", std::to_string(rmsBefore) + " " + std::to_string(rmsAfter));
    // The fit must remove at least 60 % of the weighted RMS deviation.
    EXPECT_LE(rmsAfter, 0.4 * rmsBefore) << "before " << rmsBefore << " dB, after " << rmsAfter << " dB";
    EXPECT_LT(s[175] + s[176], 0.0f) << "the low-mid bump is cut";
    EXPECT_GT(slot(s, 6)[3], 0.0f) << "the dull top is lifted";
}

TEST(ToneEqFit, AirBandOnlyWhereTheRateAndTopAllowIt)
{
    const ChainSettings at44 = fit(takeOf(0, 44100.0, 160.0f, 12000.0f), 0);
    // At 44.1 kHz with a 12 kHz top, the air shelf frequency follows the top and the band still
    // switches on at style 0's 1.5 dB.
    EXPECT_EQ(at44[169], 12000.0f);
    EXPECT_EQ(at44[13 + 8 * 6], 1.0f) << "the Air band took part";
    EXPECT_FLOAT_EQ(at44[13 + 8 * 6 + 3], 1.5f);
    for (int style : {0, 1}) {
        const ChainSettings at22 = fit(takeOf(style, 22050.0, 160.0f, 11000.0f), style);
        EXPECT_EQ(slot(at22, 6)[0], 0.0f) << style;
        // At 22.05 kHz the Air band stays off, and its frequency is pinned at 0.4 x 22050 = 8820
        // Hz with zero gain.
        EXPECT_FLOAT_EQ(slot(at22, 6)[2], 8820.0f) << style;
        EXPECT_EQ(slot(at22, 6)[3], 0.0f) << style;
    }
    const ChainSettings lowTop = fit(takeOf(0, 48000.0, 160.0f, 10000.0f), 0);
    EXPECT_EQ(slot(lowTop, 6)[0], 0.0f);
    // A 10 kHz top keeps the band off, and the frequency is written as the top itself.
    EXPECT_FLOAT_EQ(slot(lowTop, 6)[2], 10000.0f);
}

TEST(ToneEqFit, NoLiftUnderTheFundamental)
{
    // A take lacking 8 dB under 220 Hz (f0 200 Hz) gets no low lift; the same lack just
    // above the fundamental's reach is lifted by Body.
    const auto lackBelow = [](double hz) { return hz < 220.0 ? -8.0 : 0.0; };
    const ChainSettings low = fit(takeOf(1, 48000.0, 200.0f, 16000.0f, lackBelow), 1);
    // Neither role 1 nor role 2 may carry a positive gain when the lack lies under the
    // fundamental's reach.
    EXPECT_LE(slot(low, 1)[3], 0.0f);
    EXPECT_LE(slot(low, 2)[3], 0.0f);
    const auto lackAbove = [](double hz) { return hz >= 240.0 && hz <= 400.0 ? -8.0 : 0.0; };
    const ChainSettings body = fit(takeOf(1, 48000.0, 200.0f, 16000.0f, lackAbove), 1);
    EXPECT_GT(slot(body, 2)[3], 2.0f);
}

TEST(ToneEqFit, StyleZeroDeadBand)
{
    struct Case {
        const char* name;
        std::function<double(double)> deviation;
        bool anyOn;
    };
    // The deviations carry the opposite sign to the need. Style 0 must ignore needs of +2.5 dB and
    // -1.2 dB but act on +4 dB.
    const Case cases[] = {
        {"a need of +2.5 dB in the presence", [](double hz) { return hz >= 2200 && hz <= 5000 ? -2.5 : 0.0; }, false},
        {"a need of -1.2 dB at 160-480 Hz", [](double hz) { return hz >= 160 && hz <= 480 ? 1.2 : 0.0; }, false},
        {"a need of +4 dB in the presence", [](double hz) { return hz >= 2200 && hz <= 5000 ? -4.0 : 0.0; }, true},
    };
    for (const Case& c : cases) {
        const ChainSettings s = fit(takeOf(0, 48000.0, 120.0f, 16000.0f, c.deviation), 0);
        bool on = false;
        for (int role = 1; role <= 5; ++role)
            on = on || slot(s, role)[0] > 0.5f;
        EXPECT_EQ(on, c.anyOn) << c.name;
    }
}

TEST(ToneEqFit, SlotGainsFromFittedGains)
{
    struct Case {
        float fitted, scale, written;
    };
    // The table pins toneSlotGain. Magnitudes below 0.5 dB write 0, while 0.5 x 0.85 = 0.425, 3 x
    // 0.8 = 2.4 and -2 x 0.6 = -1.2 are plain products. ±5 at a scale of 0.6 writes ±3.8, not
    // ±3.0.
    const Case cases[] = {
        {0.3f, 0.85f, 0.0f}, {0.45f, 0.85f, 0.0f},  {0.5f, 0.85f, 0.425f}, {3.0f, 0.8f, 2.4f},
        {5.0f, 0.6f, 3.8f},  {-5.0f, 0.6f, -3.8f}, {-2.0f, 0.6f, -1.2f},  {0.0f, 0.8f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sk::toneSlotGain(c.fitted, c.scale), c.written, 1e-5) << c.fitted << " x " << c.scale;
}

TEST(ToneEqFit, BodyLiftBringsAMudCut)
{
    // Body gains of about 1 and well above 1.6 dB: the Mud slot takes -0.8 and half the lift.
    struct Case {
        double lack;
        float lowest, highest;
    };
    for (const Case& c : {Case{-1.6, 0.5f, 1.6f}, Case{-6.0, 1.6f, 10.0f}}) {
        const auto deviation = [&](double hz) { return bandDb(0, 200.0, 1.4, c.lack, 48000.0, hz); };
        const ChainSettings s = fit(takeOf(1, 48000.0, 150.0f, 16000.0f, deviation), 1);
        const float body = slot(s, 2)[3];
        ASSERT_GT(body, c.lowest) << c.lack;
        ASSERT_LT(body, c.highest) << c.lack;
        // Mud takes -max(0.8, body / 2). A body near 1 dB gives -0.8, and a body of 4 dB gives -2.
        EXPECT_FLOAT_EQ(slot(s, 3)[3], -std::max(0.8f, 0.5f * body)) << c.lack;
        EXPECT_EQ(slot(s, 3)[0], 1.0f);
        // Floats 175 and 176 must mirror the Body and Mud gains exactly.
        EXPECT_EQ(s[175], body);
        EXPECT_EQ(s[176], slot(s, 3)[3]);
    }
}

TEST(ToneEqFit, ResonanceNotches)
{
    struct Case {
        const char* name;
        int style;
        std::vector<sk::Resonance> resonances;
        std::vector<float> notchHz; // written, in order
    };
    const Case cases[] = {
        {"style 0 skips 3 kHz at 5 dB prominence, keeps 1 kHz", 0, {{3000, 5, 4, 5}, {1000, 5, 4, 5}}, {1000}},
        {"style 0 keeps 4 kHz at 6 dB, skips 7 kHz", 0, {{7000, 5, 4, 12}, {4000, 5, 4, 6}}, {4000}},
        {"other styles keep every frequency", 1, {{3000, 5, 4, 5}, {7000, 5, 4, 12}}, {3000, 7000}},
        {"a scaled cut above -1 dB writes nothing", 3, {{1000, 1.4f, 4, 9}, {2000, 1.5f, 5, 9}}, {2000}},
        {"three at most", 1, {{500, 4, 3, 9}, {900, 4, 3, 9}, {1300, 4, 3, 9}, {2500, 4, 3, 9}}, {500, 900, 1300}},
    };
    for (const Case& c : cases) {
        sk::TakeAnalysis take = takeOf(c.style, 48000.0, 160.0f, 16000.0f);
        take.resonances = c.resonances;
        const ChainSettings s = fit(take, c.style);
        ASSERT_EQ(s[171], static_cast<float>(c.notchHz.size())) << c.name;
        // Notch depth is the style's tone scale over 0.85, held in 0.6..1. That gives 1 for style
        // 0, 0.8 / 0.85 ≈ 0.94 for styles 1, 2 and 4, and 0.6 / 0.85 ≈ 0.71 for style 3. At style
        // 3 a 1.4 dB cut scales to about -0.99, above -1, so it is dropped, while 1.5 dB scales to
        // about -1.06 and is kept.
        const float depth = std::clamp(sk::kVocalStyles[static_cast<std::size_t>(c.style)].stage[0] / 0.85f, 0.6f, 1.0f);
        for (std::size_t n = 0; n < 3; ++n) {
            const float* notch = s.data() + 77 + 8 * n;
            if (n >= c.notchHz.size()) {
                EXPECT_EQ(notch[0], 0.0f) << c.name;
                // Unused notch blocks stay off at 1000 Hz.
                EXPECT_EQ(notch[2], 1000.0f) << c.name;
                continue;
            }
            EXPECT_EQ(notch[0], 1.0f);
            EXPECT_EQ(notch[1], 0.0f);
            EXPECT_EQ(notch[2], c.notchHz[n]) << c.name;
            // The resonance is found by exact frequency, since the expected list holds the same
            // float values.
            const sk::Resonance* r = nullptr;
            for (const auto& x : c.resonances)
                if (x.freqHz == c.notchHz[n])
                    r = &x;
            EXPECT_EQ(notch[4], r->q);
            double boost = 0.0;
            for (int role = 1; role <= 6; ++role)
                if (slot(s, role)[0] > 0.5f)
                    boost += bandDb(static_cast<int>(slot(s, role)[1]), slot(s, role)[2], slot(s, role)[4],
                                    slot(s, role)[3], 48000.0, r->freqHz);
            // Each notch is cut by its scaled depth plus whatever the enabled tone slots add at
            // that frequency, counting only lifts and at most 4 dB.
            EXPECT_NEAR(notch[3], -depth * r->cutDb - std::clamp(boost, 0.0, 4.0), 1e-4) << c.name;
        }
    }
}

TEST(ToneEqFit, NotchDeepensUnderALift)
{
    // A take lacking presence gets a Presence lift; a resonance inside it is cut deeper by
    // what the lift adds there.
    const auto deviation = [](double hz) { return bandDb(0, 3500.0, 0.9, -6.0, 48000.0, hz); };
    sk::TakeAnalysis take = takeOf(1, 48000.0, 160.0f, 16000.0f, deviation);
    take.resonances = {{3500.0f, 3.0f, 4.0f, 9.0f}};
    const ChainSettings s = fit(take, 1);
    ASSERT_EQ(s[171], 1.0f);
    double boost = 0.0;
    for (int role = 1; role <= 6; ++role)
        if (slot(s, role)[0] > 0.5f)
            boost += bandDb(static_cast<int>(slot(s, role)[1]), slot(s, role)[2], slot(s, role)[4], slot(s, role)[3],
                            48000.0, 3500.0);
    ASSERT_GT(boost, 1.0);
    const float depth = 0.8f / 0.85f;
    // Index 77 + 3 is the first notch's gain. boost is already asserted above 1, so only the 4 dB
    // cap matters here.
    EXPECT_NEAR(s[77 + 3], -depth * 3.0 - std::min(boost, 4.0), 1e-4);
}

TEST(ToneEqFit, EmptyGridLeavesOnlyTheAirRuleAndNotches)
{
    // With an empty grid the tone roles have nothing to fit. Only style 0's fixed air lift and the
    // single resonance notch are still written.
    for (int style : {0, 2}) {
        sk::TakeAnalysis take = takeOf(style, 48000.0, 160.0f, 16000.0f);
        take.gridHz.clear();
        take.toneDb.clear();
        take.spectrumDb.clear();
        take.resonances = {{800.0f, 4.0f, 5.0f, 9.0f}};
        const ChainSettings s = fit(take, style);
        for (int role = 1; role <= 5; ++role)
            EXPECT_EQ(slot(s, role)[0], 0.0f) << style << " " << role;
        EXPECT_EQ(slot(s, 6)[0], style == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(s[171], 1.0f);
    }
}

TEST(ToneEqFit, ReferenceCurveReplacesTheStyleWhereItWasMeasured)
{
    const sk::TakeAnalysis take = takeOf(1, 48000.0, 160.0f, 16000.0f);
    const ChainSettings plain = fit(take, 1);
    sk::ReferenceProfile reference;
    reference[sk::ReferenceProfile::kCaptured] = 1.0f;
    const float* curve = sk::kVocalStyles[1].toneCurve;
    for (int c = 0; c < 24; ++c) // brighter than the style from 2.5 to 5 kHz
        reference[sk::ReferenceProfile::kToneLevels + static_cast<std::size_t>(c)] =
            curve[c] + (c >= 14 && c <= 17 ? 5.0f : 0.0f);
    // Setting kCaptured alone changes nothing. Every settings value must match the plain fit until
    // the per-point kInRange flags are set.
    const ChainSettings unflagged = fit(take, 1, &reference);
    EXPECT_EQ(unflagged.values, plain.values) << "levels that were not measured are not used";
    for (int c = 0; c < 24; ++c)
        reference[sk::ReferenceProfile::kInRange + static_cast<std::size_t>(c)] = 1.0f;
    const ChainSettings flagged = fit(take, 1, &reference);
    EXPECT_EQ(slot(flagged, 5)[0], 1.0f);
    // Once flagged, the reference's extra 5 dB at points 14..17 makes the take read as lacking
    // there, so role 5 switches on with more than 1.5 dB of lift.
    EXPECT_GT(slot(flagged, 5)[3], 1.5f);
}

} // namespace

} // namespace ORVA_TEST_FILE
