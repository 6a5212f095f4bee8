// The Saturate: a pure 39-sample delay at mix 0 once on and a slide to it along the
// fades, the automatic drive learned from the 20 ms peak levels, distortion that grows
// with the drive, and a type change that takes the curve at once while mix and air
// glide.
#include "suite/Saturate.h"

#include "tests/suite/RackHost.h"
#include "tests/suite/SuiteSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
namespace row = sk::suite::row;
using sk::suite::Saturate;

constexpr double kRate = 48000.0;

ParamValues saturateRows(float mix, bool automatic = true, float drive = 1.0f, float amount = 40.0f)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kSatOn] = 1.0f;
    v[row::kSatAuto] = automatic ? 1.0f : 0.0f;
    v[row::kSatDrive] = drive;
    v[row::kSatAmount] = amount;
    v[row::kSatMix] = mix;
    return v;
}

void runBlock(Saturate& s, std::vector<float>& left, std::vector<float>& right, std::size_t at, int n)
{
    n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), left.size() - at));
    sk::StereoBuffer b;
    b.channels[0] = left.data() + at;
    b.channels[1] = right.data() + at;
    s.process(b, n);
}

// Mix 0: off the module passes the signal as it is, fully on it is the input 39
// samples late, bit for bit. Along every fade (switched on from off, switched off and
// on again halfway through its fade, faded out) the output slides from the one to the
// other: a blend of the two at every sample, moving only the way the fade goes.
TEST(SaturateFades, MixZeroIsTheInputThirtyNineSamplesLateOnceOnAndSlidesThereAlongTheFades)
{
    std::vector<float> inL, inR;
    sk::test::voiceSignal(inL, inR, 256 * 40, kRate, -3.0f, 3);
    std::vector<float> left = inL, right = inR;
    Saturate s;
    s.prepare(kRate, sk::suite::defaultValues());
    const ParamValues on = saturateRows(0.0f);
    ParamValues off = on;
    off[row::kSatOn] = 0.0f;
    sk::test::TimeSlide slideLeft, slideRight;
    int sounding = 0, sliding = 0;
    for (int b = 0; b < 40; ++b) {
        if (b == 4 || b == 14)
            s.apply(on, true);
        if (b == 10 || b == 20)
            s.apply(off, false);
        slideLeft.toward(s.ramp.target > 0.0f);
        slideRight.toward(s.ramp.target > 0.0f);
        const std::size_t at = static_cast<std::size_t>(b) * 256;
        const bool active = s.ramp.active();
        const bool fullyOn = s.ramp.current >= 1.0f && s.ramp.target >= 1.0f;
        runBlock(s, left, right, at, 256);
        sounding += active ? 1 : 0;
        sliding += active && !fullyOn ? 1 : 0;
        for (std::size_t i = at; i < at + 256; ++i) {
            const float lateL = i >= 39 ? inL[i - 39] : 0.0f;
            const float lateR = i >= 39 ? inR[i - 39] : 0.0f;
            if (active && !fullyOn) {
                ASSERT_TRUE(slideLeft.take(inL[i], lateL, left[i])) << "block " << b << " sample " << i;
                ASSERT_TRUE(slideRight.take(inR[i], lateR, right[i])) << "block " << b << " sample " << i;
                continue;
            }
            ASSERT_EQ(left[i], active ? lateL : inL[i]) << "block " << b << " sample " << i;
            ASSERT_EQ(right[i], active ? lateR : inR[i]) << "block " << b << " sample " << i;
        }
    }
    EXPECT_GT(sounding, 15);
    EXPECT_GE(sliding, 10);
    EXPECT_FALSE(s.ramp.active());
}

// A signal whose 20 ms peaks sit at a steady level teaches the automatic drive:
// (0.14 + 0.0066 x amount) over the learned 90th-percentile peak, held in 0.2..6. The
// learned level lies on the 1 dB histogram: the crossing bin's lower edge plus 0.9 of
// it. Sampled sine peaks fall a hair under the sine's amplitude, so peaks "at -8 dB"
// land in the bin from -9 dB and read as -8.1 dB.
TEST(SaturateDrive, AutomaticDriveFollowsTheLearnedPeaks)
{
    struct Case {
        double peakDb; // of every 20 ms window
        float amount;
        float expected;
    };
    const Case cases[] = {{-8.0, 40.0f, static_cast<float>(0.404 / std::pow(10.0, -8.1 / 20.0))},
                          {-7.5, 40.0f, static_cast<float>(0.404 / std::pow(10.0, -7.1 / 20.0))},
                          {-40.0, 40.0f, 6.0f},
                          {0.0, 0.0f, 0.2f},
                          {-12.0, 100.0f, static_cast<float>(0.8 / std::pow(10.0, -12.1 / 20.0))}};
    for (const Case& c : cases) {
        Saturate s;
        s.prepare(kRate, sk::suite::defaultValues());
        s.apply(saturateRows(50.0f, true, 1.0f, c.amount), true);
        // Before any statistics the drive assumes peaks at -8 dB.
        EXPECT_NEAR(s.driveTarget, (0.14f + 0.0066f * c.amount) / 0.39810717f, 1e-4f) << c.peakDb;
        // A 100 Hz sine: every 20 ms window holds two of its peaks.
        const double a = std::pow(10.0, c.peakDb / 20.0);
        std::vector<float> l(static_cast<std::size_t>(2.0 * kRate));
        for (std::size_t i = 0; i < l.size(); ++i)
            l[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * 100.0 * (static_cast<double>(i) + 0.5) / kRate + 0.25));
        std::vector<float> r = l;
        for (std::size_t at = 0; at < l.size(); at += 256)
            runBlock(s, l, r, at, 256);
        EXPECT_NEAR(s.driveTarget, c.expected, 0.005f) << c.peakDb << " dB, amount " << c.amount;
        EXPECT_NEAR(s.drive, c.expected, 0.005f) << "after the 80 ms glide";
    }
    Saturate fresh;
    fresh.prepare(kRate, sk::suite::defaultValues());
    fresh.apply(saturateRows(50.0f), true);
    EXPECT_NEAR(fresh.drive, 1.0148f, 5e-4f) << "peaks assumed at -8 dB, amount 40 %";
}

// Harmonic distortion of a 1 kHz sine at full mix, from the fitted harmonics 2..20
// against the fundamental, for a rising manual drive, each curve.
TEST(SaturateDrive, DistortionRisesWithTheDrive)
{
    for (float type : {0.0f, 1.0f, 2.0f}) {
        double previous = -1.0;
        for (float drive : {0.3f, 1.0f, 2.0f, 3.5f}) {
            Saturate s;
            s.prepare(kRate, sk::suite::defaultValues());
            ParamValues v = saturateRows(100.0f, false, drive);
            v[row::kSatType] = type;
            s.apply(v, true);
            std::vector<float> l(static_cast<std::size_t>(0.25 * kRate));
            for (std::size_t i = 0; i < l.size(); ++i)
                l[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
            std::vector<float> r = l;
            for (std::size_t at = 0; at < l.size(); at += 256)
                runBlock(s, l, r, at, 256);
            const std::size_t from = 2400, to = l.size();
            const double fundamental = std::abs(sk::test::toneAmplitude(l, 1000.0, kRate, from, to));
            double harmonics = 0.0;
            for (int h = 2; h <= 20; ++h)
                harmonics += std::norm(sk::test::toneAmplitude(l, 1000.0 * h, kRate, from, to));
            const double thd = std::sqrt(harmonics) / fundamental;
            EXPECT_GT(thd, previous * 1.05) << "type " << type << ", drive " << drive;
            previous = thd;
        }
        EXPECT_GT(previous, 0.01) << "type " << type;
    }
}

// Once on, a new type reaches the curve at the next apply, while mix and air move to
// their new values over the following sub-blocks.
TEST(SaturateDrive, TypeSwitchesAtOnceWhileMixAndAirGlide)
{
    Saturate s;
    s.prepare(kRate, sk::suite::defaultValues());
    ParamValues v = saturateRows(20.0f);
    s.apply(v, true);
    std::vector<float> l, r;
    sk::test::voiceSignal(l, r, 256 * 60, kRate, -6.0f, 4);
    for (std::size_t at = 0; at < 256 * 10; at += 256)
        runBlock(s, l, r, at, 256);
    ASSERT_FLOAT_EQ(s.saturator.mix, 0.2f);

    v[row::kSatType] = 2.0f;
    v[row::kSatMix] = 80.0f;
    v[row::kSatAir] = 60.0f;
    s.apply(v, true);
    EXPECT_EQ(s.saturator.curveType, 2);
    EXPECT_FLOAT_EQ(s.saturator.bias, 0.05f);
    EXPECT_FLOAT_EQ(s.saturator.mix, 0.2f);
    EXPECT_EQ(s.saturator.air, 0.0f);
    runBlock(s, l, r, 256 * 10, 32);
    EXPECT_GT(s.saturator.mix, 0.2f);
    EXPECT_LT(s.saturator.mix, 0.5f);
    // The saturator's controls move with a 50 ms time constant.
    for (std::size_t at = 256 * 10 + 32; at + 256 <= 256 * 60; at += 256)
        runBlock(s, l, r, at, 256);
    EXPECT_NEAR(s.saturator.mix, 0.8f, 0.01f);
    EXPECT_NEAR(s.saturator.air, 0.6f, 0.01f);
}

} // namespace

} // namespace ORVA_TEST_FILE
