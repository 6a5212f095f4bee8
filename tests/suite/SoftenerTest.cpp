// The Softener: mix 0 is the dry signal, a quiet signal sees the fixed part of the
// reduction as the analytic response of the one-pole split, bright attacks are never
// turned down by more than the largest reduction the law allows, and warmth adds the
// harmonics of its polynomial within full scale but never multiplies a hot signal.
#include "suite/Softener.h"

#include "tests/suite/RackHost.h"
#include "tests/suite/SuiteSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
namespace row = sk::suite::row;
using sk::suite::Softener;

constexpr double kRate = 48000.0;

ParamValues softRows(float amount, float focus, float attacks, float warmth, float air, float mix)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kSoftOn] = 1.0f;
    v[row::kSoftAmount] = amount;
    v[row::kSoftFocus] = focus;
    v[row::kSoftTrans] = attacks;
    v[row::kSoftWarm] = warmth;
    v[row::kSoftAir] = air;
    v[row::kSoftMix] = mix;
    return v;
}

void run(Softener& s, std::vector<float>& left, std::vector<float>& right)
{
    for (std::size_t at = 0; at < left.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, left.size() - at));
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        s.process(b, n);
    }
}

TEST(SoftenerMix, MixZeroIsTheDryInputBitForBit)
{
    std::vector<float> inL, inR;
    sk::test::voiceSignal(inL, inR, 256 * 30, kRate, 0.0f, 9);
    Softener s;
    s.prepare(kRate, sk::suite::defaultValues());
    s.apply(softRows(100.0f, 2000.0f, 100.0f, 100.0f, 6.0f, 0.0f), true);
    std::vector<float> l = inL, r = inR;
    run(s, l, r);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
    EXPECT_GT(s.peakReduction, 1.0f) << "the reduction itself ran";
}

// Below -65 dB of full-band level only the fixed 1.5 dB x amount applies: the output is
// g x + (1 - g) lp with lp the one-pole low-pass at the focus, so the response is
// g + (1 - g) c / (1 - (1 - c) e^-jw), c = 1 - exp(-2 pi focus / rate).
TEST(SoftenerResponse, QuietSignalFollowsTheSplitResponse)
{
    const double g = std::pow(10.0, -1.5 / 20.0);
    for (float focus : {1500.0f, 3500.0f, 10000.0f}) {
        const double c = 1.0 - std::exp(-2.0 * std::numbers::pi * focus / kRate);
        for (double f : {100.0, 1000.0, 3500.0, 8000.0, 16000.0}) {
            Softener s;
            s.prepare(kRate, sk::suite::defaultValues());
            s.apply(softRows(100.0f, focus, 0.0f, 0.0f, 0.0f, 100.0f), true);
            std::vector<float> in(static_cast<std::size_t>(0.2 * kRate));
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<float>(1e-4 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / kRate));
            std::vector<float> l = in, r = in;
            run(s, l, r);
            const double w = 2.0 * std::numbers::pi * f / kRate;
            const std::complex<double> expected = g + (1.0 - g) * c / (1.0 - (1.0 - c) * std::polar(1.0, -w));
            const std::size_t from = 2400;
            const double measured =
                std::abs(sk::test::toneAmplitude(l, f, kRate, from, l.size()) /
                         sk::test::toneAmplitude(in, f, kRate, from, in.size()));
            EXPECT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(std::abs(expected)), 0.1)
                << "focus " << focus << " Hz, " << f << " Hz";
        }
    }
}

// Loud bright noise bursts with instant onsets over a quiet bed, Amount and Attack
// at 100 %: the part above the focus is turned down by the reduction, never by more
// than 1 x (1.5 + 8) + 1 x 0.6 x 12 = 16.7 dB. The gain is read back from the output
// with a one-pole split written here.
TEST(SoftenerResponse, BrightAttacksAreNeverCutByMoreThanTheLawAllows)
{
    const std::size_t frames = static_cast<std::size_t>(1.0 * kRate);
    std::vector<float> white = sk::test::whiteNoise(frames + 1, 0.3, 21);
    std::vector<float> in(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool burst = std::fmod(t, 0.125) < 0.03;
        in[i] = (white[i + 1] - white[i]) * (burst ? 1.0f : 0.003f); // bright: differenced noise
    }
    Softener s;
    s.prepare(kRate, sk::suite::defaultValues());
    s.apply(softRows(100.0f, 3500.0f, 100.0f, 0.0f, 0.0f, 100.0f), true);
    std::vector<float> l = in, r = in;
    run(s, l, r);

    const float c = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 3500.0 / kRate));
    float lp = 0.0f;
    double lowest = 1.0;
    for (std::size_t i = 0; i < frames; ++i) {
        lp += c * (in[i] - lp);
        const double top = in[i] - lp;
        if (i > 480 && std::abs(top) > 0.05)
            lowest = std::min(lowest, (l[i] - lp) / top);
    }
    EXPECT_GE(20.0 * std::log10(lowest), -16.7 - 0.05);
    EXPECT_LE(s.peakReduction, 16.7f + 1e-3f);
    EXPECT_GT(s.peakReduction, 12.0f) << "the attacks did push the reduction up";
}

// Warmth at 100 % with no reduction, a 100 Hz tone (well below the 1200 Hz low-pass
// that feeds the polynomial 0.25 l^2 - 0.1 l^3, added twice over): within full scale
// the tone gains the polynomial's harmonics, worked by hand as 2 x 0.25 A^2 / 2 at
// 200 Hz and 2 x 0.1 A^3 / 4 at 300 Hz, each lifted by at most the 2 dB shelf. Above
// full scale, as a gain stage in front can make it, the cubic term must not outgrow
// the tone: the output stays within the shelf's lift of the tone plus the harmonics'
// full-scale swing (2 x 0.35).
TEST(SoftenerWarmth, AddsItsHarmonicsWithinFullScaleAndNeverMultipliesAHotSignal)
{
    const double shelfMax = std::pow(10.0, 2.0 / 20.0);
    const std::size_t frames = static_cast<std::size_t>(0.5 * kRate);
    for (double amplitude : {0.25, 0.5, 0.9, 2.0, 4.0, 16.0, 64.0}) {
        Softener s;
        s.prepare(kRate, sk::suite::defaultValues());
        s.apply(softRows(0.0f, 3500.0f, 0.0f, 100.0f, 0.0f, 100.0f), true);
        std::vector<float> in(frames);
        for (std::size_t i = 0; i < frames; ++i)
            in[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(i) / kRate));
        std::vector<float> l = in, r = in;
        run(s, l, r);
        const std::size_t from = static_cast<std::size_t>(0.1 * kRate);
        if (amplitude < 1.0) {
            const double h2 = std::abs(sk::test::toneAmplitude(l, 200.0, kRate, from, frames));
            const double h3 = std::abs(sk::test::toneAmplitude(l, 300.0, kRate, from, frames));
            const double a = amplitude;
            EXPECT_GT(h2, 0.25 * a * a * 0.98) << a;
            EXPECT_LT(h2, 0.25 * a * a * shelfMax * 1.02) << a;
            EXPECT_GT(h3, 0.05 * a * a * a * 0.98) << a;
            EXPECT_LT(h3, 0.05 * a * a * a * shelfMax * 1.02) << a;
        }
        float peak = 0.0f;
        for (std::size_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(l[i]));
        EXPECT_LE(peak, shelfMax * (amplitude + 0.7) * 1.02) << "tone at " << amplitude;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
