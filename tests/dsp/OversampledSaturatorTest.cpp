#include "dsp/BiquadDesigner.h"
#include "dsp/Downsampler2x.h"
#include "dsp/OversampledSaturator.h"
#include "dsp/RealFft.h"
#include "dsp/Upsampler2x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<float> sineWave(std::size_t n, double rate, double hz, double amp)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amp * std::sin(2 * kPi * hz * static_cast<double>(i) / rate));
    return x;
}

std::vector<float> runMono(sk::OversampledSaturator& s, std::vector<float> x, int block = 100)
{
    for (std::size_t i = 0; i < x.size(); i += static_cast<std::size_t>(block)) {
        sk::StereoBuffer b;
        b.channels[0] = x.data() + i;
        s.process(b, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - i)));
    }
    return x;
}

sk::OversampledSaturator makeSaturator(double rate, int curve, float driveValue, float mixValue)
{
    sk::OversampledSaturator s;
    s.prepare(rate, 1);
    s.curveType = curve;
    s.setDrive(driveValue);
    s.mix = s.mixTarget = mixValue;
    return s;
}

// Level of the largest spectral line away from the fundamental, relative to it (dB),
// over a Blackman-Harris-windowed 8192-point spectrum.
double worstSpurDb(const std::vector<float>& y, std::size_t start, double rate, double fundamental)
{
    const int n = 8192;
    sk::RealFft fft(n);
    std::vector<float> frame(n), re(n / 2 + 1), im(n / 2 + 1);
    for (int i = 0; i < n; ++i) {
        const double t = 2 * kPi * i / n;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        frame[static_cast<std::size_t>(i)] = static_cast<float>(w * y[start + static_cast<std::size_t>(i)]);
    }
    fft.forward(frame.data(), re.data(), im.data());
    const int f0 = static_cast<int>(std::lround(fundamental * n / rate));
    double peak = 0.0, spur = 0.0;
    for (int k = 4; k <= n / 2; ++k) {
        const double m = std::hypot(re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]);
        if (std::abs(k - f0) <= 6)
            peak = std::max(peak, m);
        else
            spur = std::max(spur, m);
    }
    return 20.0 * std::log10(spur / peak);
}

TEST(OversampledSaturator, WithoutShapingTheOutputIsTheInputDelayedBy39)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(5000);
    for (float& v : x)
        v = d(rng);
    for (int curve : {0, 1, 2}) {
        sk::OversampledSaturator s = makeSaturator(48000.0, curve, 3.0f, 0.0f);
        const std::vector<float> y = runMono(s, x, 77);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(y[i], i >= 39 ? x[i - 39] : 0.0f) << i;
    }
}

TEST(OversampledSaturator, SmallSignalsPassAtUnityGain)
{
    for (int curve : {0, 1, 2}) {
        for (float driveValue : {0.0f, 1.0f, 4.0f}) {
            sk::OversampledSaturator s = makeSaturator(48000.0, curve, driveValue, 1.0f);
            const std::vector<float> x = sineWave(9600, 48000.0, 440.0, 1e-4); // -80 dBFS
            const std::vector<float> y = runMono(s, x);
            double err = 0.0, ref = 0.0;
            for (std::size_t i = 4800; i < x.size(); ++i) {
                err += (y[i] - x[i - 39]) * (y[i] - x[i - 39]);
                ref += x[i - 39] * x[i - 39];
            }
            EXPECT_LT(std::sqrt(err / ref), 0.005) << "curve " << curve << " drive " << driveValue;
        }
    }
}

// The shaped difference and the dry signal meet in time: the output of a driven
// sine is the curve applied to the input 39 samples back, and no other delay
// fits as well.
TEST(OversampledSaturator, ShapedPathIsAlignedWithTheDryPath)
{
    sk::OversampledSaturator s = makeSaturator(48000.0, 1, 2.0f, 1.0f);
    const std::vector<float> x = sineWave(9600, 48000.0, 500.0, 0.6);
    const std::vector<float> y = runMono(s, x);
    auto errorAt = [&](int delay) {
        double worst = 0.0;
        for (std::size_t i = 4800; i < x.size(); ++i) {
            const float xd = x[i - static_cast<std::size_t>(delay)];
            const float ideal = 0.4f * s.curveNorm
                * (sk::OversampledSaturator::shape(1, s.drive * (2.5f * xd + s.bias)) - s.curveOffset);
            worst = std::max(worst, static_cast<double>(std::abs(y[i] - ideal)));
        }
        return worst;
    };
    const double at39 = errorAt(39);
    EXPECT_LT(at39, 0.01);
    EXPECT_GT(errorAt(38), 2.0 * at39);
    EXPECT_GT(errorAt(40), 2.0 * at39);
    RecordProperty("max_error_at_39", std::to_string(at39));
}

// A -6 dBFS 15 kHz sine at 48 kHz, drive 1: every harmonic lies above Nyquist,
// so whatever shows in the output besides the tone is aliasing. The same curve
// applied at the base rate folds its harmonics back at about -14 to -23 dBc.
TEST(OversampledSaturator, Driven15kHzSineStaysFreeOfAliasing)
{
    for (int curve : {0, 1, 2}) {
        sk::OversampledSaturator s = makeSaturator(48000.0, curve, 1.0f, 1.0f);
        const std::vector<float> x = sineWave(20000, 48000.0, 15000.0, 0.5);
        std::vector<float> naive(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            naive[i] = 0.4f * s.curveNorm
                * (sk::OversampledSaturator::shape(curve, s.drive * (2.5f * x[i] + s.bias)) - s.curveOffset);
        const std::vector<float> y = runMono(s, x);
        const double spur = worstSpurDb(y, 8000, 48000.0, 15000.0);
        const double naiveSpur = worstSpurDb(naive, 8000, 48000.0, 15000.0);
        RecordProperty("worst_alias_dBc_curve_" + std::to_string(curve), std::to_string(spur));
        EXPECT_LT(spur, -90.0) << "curve " << curve;
        EXPECT_GT(naiveSpur, -30.0) << "curve " << curve; // the test signal does provoke aliasing
    }
}

TEST(OversampledSaturator, CurvesDriveAndSilence)
{
    sk::OversampledSaturator s;
    s.prepare(48000.0, 2);
    s.curveType = 1;
    s.setDrive(8.0f);
    EXPECT_EQ(s.drive, 6.0f);
    EXPECT_EQ(s.driveSetting, 8.0f);
    s.setDrive(0.0f);
    EXPECT_EQ(s.drive, 0.2f);
    s.curveType = 2;
    s.setDrive(1.0f);
    EXPECT_FLOAT_EQ(s.drive, 1.7f);
    s.curveType = 9; // unknown: Tube without its bias
    s.setDrive(1.0f);
    EXPECT_EQ(s.bias, 0.0f);
    EXPECT_EQ(s.curveOffset, 0.0f);

    // silence stays silent for every curve, with the exciter on too
    for (int curve : {0, 1, 2}) {
        sk::OversampledSaturator q = makeSaturator(48000.0, curve, 5.0f, 1.0f);
        q.air = q.airTarget = 1.0f;
        const std::vector<float> y = runMono(q, std::vector<float>(4800, 0.0f));
        for (float v : y)
            ASSERT_LT(std::abs(v), 1e-6f) << curve;
    }

    // Tube's bias gives even harmonics; Tape gives odd ones only
    auto secondHarmonicDb = [](int curve) {
        sk::OversampledSaturator q = makeSaturator(48000.0, curve, 3.0f, 1.0f);
        const std::vector<float> y = runMono(q, sineWave(16384, 48000.0, 375.0, 0.5)); // bin-exact at 8192
        const int n = 8192;
        sk::RealFft fft(n);
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
        fft.forward(y.data() + 8192, re.data(), im.data());
        const double h1 = std::hypot(re[64], im[64]);
        const double h2 = std::hypot(re[128], im[128]);
        return 20.0 * std::log10(h2 / h1 + 1e-12);
    };
    EXPECT_GT(secondHarmonicDb(0), -50.0);
    EXPECT_LT(secondHarmonicDb(1), -90.0);
}

TEST(OversampledSaturator, MixGlidesAndMonoLeavesTheSecondChannelAlone)
{
    sk::OversampledSaturator s;
    s.prepare(48000.0, 1);
    s.mixTarget = 1.0f;
    std::vector<float> left(32, 0.0f), right(32, 123.0f);
    sk::StereoBuffer b;
    b.channels[0] = left.data();
    b.channels[1] = right.data();
    float previous = 0.0f;
    int blocks = 0;
    while (s.mix != 1.0f && blocks < 5000) {
        s.process(b, 32);
        EXPECT_GT(s.mix, previous);
        previous = s.mix;
        ++blocks;
    }
    EXPECT_EQ(s.mix, 1.0f);
    // 1 - exp(-640/fs) per 32 frames: about 690 sub-blocks to come within 1e-4
    EXPECT_GT(blocks, 600);
    EXPECT_LT(blocks, 760);
    for (float v : right)
        ASSERT_EQ(v, 123.0f);
}

// A settled saturator's channel run a block at a time must give process's samples to
// the bit and leave the same state: calls of every length, and the two forms taking
// turns on one stream, over each curve with and without shaping and air.
TEST(OversampledSaturator, OneChannelInBlocksIsProcessToTheBit)
{
    std::vector<float> x = sineWave(6000, 48000.0, 997.0, 0.8);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.6f, 0.6f);
    for (float& v : x)
        v += noise(rng);
    struct Setting {
        int curve;
        float mix, air;
    };
    // Tube and Tape without air take their curve in vector lanes; the drive of 3 takes
    // the louder values past the curve's ends.
    const Setting settings[] = {{0, 1.0f, 0.0f}, {1, 0.6f, 0.4f}, {1, 0.8f, 0.0f}, {2, 1.0f, 1.0f},
                                {0, 0.0f, 0.0f}, {2, 0.0f, 0.7f}};
    // Lengths of the calls in turn; odd entries go through process when `turns` is set.
    const int lengths[] = {1, 7, 64, 65, 200, 31, 1000, 3};
    for (const Setting& setting : settings)
        for (const bool turns : {false, true}) {
            SCOPED_TRACE(testing::Message() << "curve " << setting.curve << ", mix " << setting.mix << ", air "
                                            << setting.air << (turns ? ", taking turns" : ""));
            sk::OversampledSaturator plain, blocks;
            for (sk::OversampledSaturator* s : {&plain, &blocks}) {
                s->prepare(48000.0, 2);
                s->curveType = setting.curve;
                s->setDrive(3.0f);
                s->mix = s->mixTarget = setting.mix;
                s->air = s->airTarget = setting.air;
            }
            std::vector<float> expected = x, got = x, other = x;
            sk::StereoBuffer whole;
            whole.channels[0] = other.data();
            whole.channels[1] = expected.data();
            plain.process(whole, static_cast<int>(x.size()));
            std::size_t at = 0;
            for (std::size_t call = 0; at < x.size(); ++call) {
                const int n = std::min(lengths[call % std::size(lengths)], static_cast<int>(x.size() - at));
                if (turns && call % 2 == 1) {
                    sk::StereoBuffer b;
                    b.channels[1] = got.data() + at;
                    blocks.process(b, n);
                } else {
                    blocks.processChannel(1, got.data() + at, n);
                }
                at += static_cast<std::size_t>(n);
            }
            ASSERT_EQ(std::memcmp(got.data(), expected.data(), x.size() * sizeof(float)), 0);
            const auto& a = plain.state[1];
            const auto& b = blocks.state[1];
            EXPECT_EQ(std::memcmp(&a.up1, &b.up1, sizeof(a.up1)), 0);
            EXPECT_EQ(std::memcmp(&a.up3, &b.up3, sizeof(a.up3)), 0);
            EXPECT_EQ(std::memcmp(&a.down2, &b.down2, sizeof(a.down2)), 0);
            EXPECT_EQ(std::memcmp(&a.down1, &b.down1, sizeof(a.down1)), 0);
            EXPECT_EQ(std::memcmp(&a.air2, &b.air2, sizeof(a.air2)), 0);
            EXPECT_EQ(std::memcmp(a.dry, b.dry, sizeof(a.dry)), 0);
        }
}

TEST(OversampledSaturator, AirCorners)
{
    sk::OversampledSaturator s;
    s.prepare(44100.0, 2);
    const sk::BiquadCoeffs c1 = sk::designBiquadCookbook(4, 8 * 44100.0, 3200.0, 0.7071, 0);
    const sk::BiquadCoeffs c2 = sk::designBiquadCookbook(4, 8 * 44100.0, 5440.0, 0.7071, 0);
    EXPECT_NEAR(s.state[1].air1.a1, c1.a1, 1e-12);
    EXPECT_NEAR(s.state[0].air2.a1, c2.a1, 1e-9);
    s.prepare(8000.0, 2);
    const sk::BiquadCoeffs d1 = sk::designBiquadCookbook(4, 64000.0, 2800.0, 0.7071, 0);
    const sk::BiquadCoeffs d2 = sk::designBiquadCookbook(4, 64000.0, 3600.0, 0.7071, 0);
    EXPECT_NEAR(s.state[0].air1.b0, d1.b0, 1e-9);
    EXPECT_NEAR(s.state[0].air2.b0, d2.b0, 1e-9);
}

TEST(HalfbandResamplers, UpThenDownDelaysBy31AndRejectsImages)
{
    sk::Upsampler2x up;
    sk::Downsampler2x down;
    const std::vector<float> x = sineWave(4000, 48000.0, 5000.0, 0.8);
    std::vector<float> y(x.size());
    std::vector<float> doubled(2 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        up.process(x[i], &doubled[2 * i], &doubled[2 * i + 1]);
        y[i] = down.process(doubled[2 * i], doubled[2 * i + 1]);
    }
    double worstUp = 0.0, worstDown = 0.0;
    for (std::size_t i = 200; i < x.size(); ++i) {
        worstDown = std::max(worstDown, static_cast<double>(std::abs(y[i] - x[i - 31])));
        // the doubled stream is the same sine at 96 kHz, 31 samples of 96 kHz late
        for (std::size_t j = 2 * i; j < 2 * i + 2; ++j) {
            const double ideal = 0.8 * std::sin(2 * kPi * 5000.0 * (static_cast<double>(j) - 31.0) / 96000.0);
            worstUp = std::max(worstUp, std::abs(doubled[j] - ideal));
        }
    }
    EXPECT_LT(worstUp, 1e-3);
    EXPECT_LT(worstDown, 1e-3);

    // a 30 kHz tone at 96 kHz lies above the new Nyquist frequency and is removed
    sk::Downsampler2x d2;
    const std::vector<float> high = sineWave(8000, 96000.0, 30000.0, 1.0);
    double worstOut = 0.0;
    for (std::size_t i = 0; i + 1 < high.size(); i += 2) {
        const float v = d2.process(high[i], high[i + 1]);
        if (i > 400)
            worstOut = std::max(worstOut, static_cast<double>(std::abs(v)));
    }
    RecordProperty("downsampler_30k_rejection_dB", std::to_string(20 * std::log10(worstOut)));
    EXPECT_LT(20 * std::log10(worstOut), -70.0);
}

} // namespace

} // namespace ORVA_TEST_FILE
