/*
 * Tests sk::ButterworthFilter by running sines and noise through it with chaintest::run and then
 * reading its public state. The tests check the measured magnitude against the prewarped
 * Butterworth response for both filter types, orders 2 to 8 and several corners. They check that
 * corners out of range give the same output bits as the limits, that the slope selects one to four
 * stages, and that the cutoff glides on a log2 scale. They also check that switching off fades out
 * and then passes the input bit for bit, and that sections brought back into use start silent.
 * Each filter is prepared, then configured, before it processes anything. The last configure
 * argument is true for the first setting; false leaves the change to happen during processing.
 */
#include "chain/ButterworthFilter.h"

#include "ChainTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace ORVA_TEST_FILE {

namespace {

using namespace chaintest;

// Measured gain in dB of a cut at hz: a sine of amplitude 0.5 on the left and 0.25
// on the right, measured after the filter has settled.
double measuredCutDb(sk::ButterworthFilter& cut, double hz, double settleSeconds)
{
    // The window is at least 0.2 s and at least four periods long. For example, 5 Hz gets 0.8 s
    // and 1000 Hz gets 0.2 s, so every fit covers several cycles.
    const double window = std::max(0.2, 4.0 / hz);
    // The settle samples are skipped by the fit, so the transient from the filter's zero starting
    // state does not bias the measured level.
    const auto settle = static_cast<std::size_t>(settleSeconds * kRate);
    const auto count = static_cast<std::size_t>(window * kRate);
    std::vector<float> left = sine(hz, 0.5, settle + count);
    std::vector<float> right = sine(hz, 0.25, settle + count);
    run(cut, left, right);
    // Dividing by each input amplitude turns the fitted level into gain. Because the right channel
    // carries half the left's level, a shared state or a nonlinearity would show up as a mismatch.
    const double l = db(sineAmplitude(left, hz, settle, count) / 0.5);
    const double r = db(sineAmplitude(right, hz, settle, count) / 0.25);
    EXPECT_NEAR(l, r, 1e-3) << "both channels get the same filter";
    return l;
}

TEST(ButterworthFilter, MagnitudeFollowsThePrewarpedButterworthDownToMinus80Db)
{
    // The ratios step the probe by octaves and half octaves around the corner; 0.7071 and 1.4142
    // are the half-octave points.
    const double ratios[] = {1.0 / 8, 1.0 / 4, 1.0 / 2, 0.7071, 1.0, 1.4142, 2.0, 4.0, 8.0};
    int measured = 0;
    for (bool highPass : {true, false}) {
        for (int stages = 1; stages <= 4; ++stages) {
            // Each stage adds 12 dB per octave, so the expected order is 2 * stages.
            const float slope = 12.0f * static_cast<float>(stages);
            // 0.45 * kRate, which is 21600 Hz, is the highest corner allowed.
            for (double corner : {20.0, 80.0, 1000.0, 0.45 * kRate}) {
                for (double ratio : ratios) {
                    const double hz = corner * ratio;
                    // Probes outside 5 Hz to 0.49 * rate are dropped. For example, corner 20 at
                    // ratio 1/8 gives 2.5 Hz, which is skipped, and corner 21600 at ratio 2 gives
                    // 43200 Hz, which is also skipped.
                    if (hz < 5.0 || hz > 0.49 * kRate)
                        continue;
                    const double expected = butterworthDb(highPass, 2 * stages, corner, hz);
                    if (expected < -80.0)
                        continue;
                    sk::ButterworthFilter cut;
                    cut.prepare(kRate, 2, highPass);
                    cut.configure(true, static_cast<float>(corner), slope, true);
                    // The 20 Hz corner rings longest, so it gets 0.8 s to settle instead of 0.2 s.
                    const double got = measuredCutDb(cut, hz, corner < 50.0 ? 0.8 : 0.2);
                    EXPECT_NEAR(got, expected, 0.01) << (highPass ? "high-pass" : "low-pass") << " order "
                                                     << 2 * stages << " corner " << corner << " at " << hz;
                    ++measured;
                }
            }
        }
    }
    // This lower bound ensures the skips above have not quietly removed most of the probes.
    EXPECT_GT(measured, 150);
}

TEST(ButterworthFilter, CornerAndSlopeLimits)
{
    // A corner under 20 Hz or above 0.45 x rate gives the same bits as the limit.
    struct Case {
        bool highPass;
        float asked;
        float limit;
    };
    // The cases are two high-pass corners under 20 Hz, one of them zero, and one low-pass corner
    // above the 21600 Hz limit.
    const Case cases[] = {{true, 10.0f, 20.0f}, {true, 0.0f, 20.0f}, {false, 30000.0f, 0.45f * 48000.0f}};
    for (const Case& c : cases) {
        // The 37 Hz and 21 kHz tones put energy near both limits, so any corner other than the
        // limit would change the output bits.
        std::vector<float> a = sine(37.0, 0.3, 4096), b = a, a2 = sine(21000.0, 0.3, 4096), b2 = a2;
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] += a2[i], b[i] += b2[i];
        std::vector<float> ra = a, rb = b;
        sk::ButterworthFilter asked, limit;
        asked.prepare(kRate, 2, c.highPass);
        limit.prepare(kRate, 2, c.highPass);
        asked.configure(true, c.asked, 24.0f, true);
        limit.configure(true, c.limit, 24.0f, true);
        run(asked, a, ra);
        run(limit, b, rb);
        // memcmp requires bit equality, so the asked corner must be clamped before the sections
        // are designed. Only the left channel is compared.
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << c.asked;
    }

    struct SlopeCase {
        float slope;
        int stages;
    };
    // The stage count changes at 18, 30 and 42 dB, midway between multiples of 12, and stays
    // within 1 to 4: 6 still gives one stage and 96 gives four.
    const SlopeCase slopes[] = {{6.0f, 1}, {12.0f, 1}, {17.9f, 1}, {18.0f, 2}, {24.0f, 2}, {29.9f, 2},
                                {30.0f, 3}, {36.0f, 3}, {42.0f, 4}, {48.0f, 4}, {96.0f, 4}};
    for (const SlopeCase& s : slopes) {
        sk::ButterworthFilter cut;
        cut.prepare(kRate, 2, true);
        cut.configure(true, 100.0f, s.slope, true);
        EXPECT_EQ(cut.stages, s.stages) << s.slope;
    }
}

TEST(ButterworthFilter, CutoffGlidesOnTheLog2ScaleWithA60MsConstant)
{
    sk::ButterworthFilter cut;
    cut.prepare(kRate, 2, true);
    cut.configure(true, 1000.0f, 24.0f, true);
    // currentLog2Frequency holds log2 of the cutoff in Hz, so start is about 9.97 here.
    const double start = cut.currentLog2Frequency;
    const sk::BiquadCoeffs before = cut.sections[0][0].coeffs;
    // With the last argument false, the new 4000 Hz target is left for processing to glide toward.
    cut.configure(true, 4000.0f, 24.0f, false);
    EXPECT_EQ(cut.currentLog2Frequency, start) << "configure itself does not move the cutoff";
    EXPECT_EQ(cut.sections[0][0].coeffs.b0, before.b0) << "nor redesign the sections";

    // 60 ms is 90 chunks of 32 frames at 48 kHz: 1 - 1/e of the distance by then.
    std::vector<float> left(32, 0.1f), right(32, 0.1f);
    int reached = -1;
    // The loop looks for the first chunk where the cutoff has covered 1 - 1/e, about 63%, of the
    // two-octave log2 distance.
    for (int chunk = 1; chunk <= 400 && reached < 0; ++chunk) {
        run(cut, left, right, 32);
        if ((cut.currentLog2Frequency - start) / (std::log2(4000.0) - start) >= 1.0 - std::exp(-1.0))
            reached = chunk;
    }
    // One chunk of tolerance either side of 90.
    EXPECT_NEAR(reached, 90, 1);
    // The sections follow the moving cutoff.
    EXPECT_NE(cut.sections[0][0].coeffs.b0, before.b0);
}

TEST(ButterworthFilter, SwitchingOffFadesIn15MsThenLeavesTheSignalAlone)
{
    sk::ButterworthFilter cut;
    cut.prepare(kRate, 2, true);
    cut.configure(true, 2000.0f, 48.0f, true);
    // The fixed seed makes the noise, and therefore the bit comparisons below, reproducible.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> left(48000), right(48000);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = noise(rng), right[i] = noise(rng);
    std::vector<float> l = left, r = right;
    // One second of filtering fills the section states before the filter is switched off.
    run(cut, l, r);

    cut.configure(false, 2000.0f, 48.0f, false);
    // 15 ms is 22.5 chunks: the wet share falls under 1/e around there.
    int underE = -1;
    double previous = cut.currentOn;
    for (int chunk = 1; chunk <= 400; ++chunk) {
        std::vector<float> cl(left.begin(), left.begin() + 32), cr(right.begin(), right.begin() + 32);
        run(cut, cl, cr, 32);
        // currentOn is the wet share, and it must never rise during the fade.
        EXPECT_LE(cut.currentOn, previous);
        previous = cut.currentOn;
        if (underE < 0 && cut.currentOn <= std::exp(-1.0))
            underE = chunk;
    }
    // 22.5 chunks means the first chunk at or under 1/e is the 23rd.
    EXPECT_NEAR(underE, 23, 1);
    // The fade must end at exactly zero rather than only approach it, or the bypass below could
    // not be bit exact.
    EXPECT_EQ(cut.currentOn, 0.0);
    l = left, r = right;
    run(cut, l, r);
    EXPECT_EQ(0, std::memcmp(l.data(), left.data(), l.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(r.data(), right.data(), r.size() * sizeof(float)));
}

TEST(ButterworthFilter, SectionsThatComeIntoUseStartFromSilence)
{
    // Four sections carry a loud signal; the slope drops to one section and the
    // input goes silent until that section has rung out; back at four sections the
    // three that sat idle must not replay what they held.
    sk::ButterworthFilter cut;
    cut.prepare(kRate, 2, false);
    cut.configure(true, 500.0f, 48.0f, true);
    // A 300 Hz tone lies under the 500 Hz low-pass corner at near full level, so all four sections
    // build up large states over 9600 samples.
    std::vector<float> left = sine(300.0, 0.9, 9600), right = left;
    run(cut, left, right);
    cut.configure(true, 500.0f, 12.0f, false);
    std::vector<float> quietL(48000, 0.0f), quietR(48000, 0.0f);
    // One second of silence lets the single active section ring out.
    run(cut, quietL, quietR);
    cut.configure(true, 500.0f, 48.0f, false);
    std::vector<float> afterL(4800, 0.0f), afterR(4800, 0.0f);
    run(cut, afterL, afterR);
    float peak = 0.0f;
    for (float v : afterL)
        peak = std::max(peak, std::fabs(v));
    // A threshold of 1e-6 is far below the 0.9 input level, so any state replayed by the idle
    // sections would show.
    EXPECT_LT(peak, 1e-6f);
}

} // namespace

} // namespace ORVA_TEST_FILE
