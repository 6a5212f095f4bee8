// The rack's final slot: its hand-over with the host's own limiter, and the limiter
// rows as the rack applies them.
#include "suite/LimiterRows.h"
#include "suite/Rack.h"

#include "tests/suite/RackHost.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ParamValues;
using sk::suite::Rack;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;
constexpr int kLookahead = 48;
constexpr float kHostCeilingDb = -0.5f;

ParamValues limiterOn(float ceilingDb = -1.0f, bool truePeak = true)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kLimOn] = 1.0f;
    v[row::kLimCeil] = ceilingDb;
    v[row::kLimTp] = truePeak ? 1.0f : 0.0f;
    return v;
}

struct Stereo {
    std::vector<float> left, right;
    sk::StereoBuffer at(std::size_t frame)
    {
        sk::StereoBuffer b;
        b.channels[0] = left.data() + frame;
        b.channels[1] = right.data() + frame;
        return b;
    }
};

// Loud bursts: the voice at +6 dBFS with bursts of a tone near a quarter of the rate
// whose peaks fall between samples.
Stereo loudBursts(std::size_t frames)
{
    Stereo s;
    sk::test::voiceSignal(s.left, s.right, frames, kRate, 6.0f, 11);
    for (std::size_t i = 0; i < frames; ++i) {
        if ((i / 4800) % 3 == 1) {
            const double x = 1.8 * std::sin(2.0 * 3.141592653589793 * 11990.0 * static_cast<double>(i) / kRate + 0.785);
            s.left[i] += static_cast<float>(x);
            s.right[i] -= static_cast<float>(x);
        }
    }
    return s;
}

sk::BrickwallLimiter hostLimiter()
{
    sk::BrickwallLimiter l;
    l.prepare(kRate, 2, kHostCeilingDb);
    return l;
}

// The first block after the limiter's reset is the host limiter's output, bit for bit;
// switching off fades from the rack limiter's output to the host's on a straight line
// over 20 ms, after which the host limits alone.
TEST(RackFinalSlot, HandsOverToTheHostLimiter)
{
    Rack rack;
    rack.prepare(kRate, 1349, kLookahead);
    rack.setParameters(limiterOn(-1.0f));
    ASSERT_EQ(rack.limiter.warmUp(), kLookahead + 1);

    Stereo s = loudBursts(256 * 20);
    sk::BrickwallLimiter host = hostLimiter();
    sk::BrickwallLimiter alone = hostLimiter();
    Stereo expected = s;
    sk::StereoBuffer e = expected.at(0);
    alone.process(e, 256);
    sk::StereoBuffer b = s.at(0);
    ASSERT_TRUE(rack.processFinal(b, 256, host));
    EXPECT_TRUE(std::equal(s.left.begin(), s.left.begin() + 256, expected.left.begin()));
    EXPECT_TRUE(std::equal(s.right.begin(), s.right.begin() + 256, expected.right.begin()));
    EXPECT_EQ(rack.limiter.ramp, 0.0f) << "the fade waits for the warm-up";

    std::size_t at = 256;
    for (; at < 256 * 6; at += 256) {
        sk::StereoBuffer block = s.at(at);
        ASSERT_TRUE(rack.processFinal(block, 256, host));
    }
    ASSERT_EQ(rack.limiter.ramp, 1.0f);

    ParamValues off = limiterOn(-1.0f);
    off[row::kLimOn] = 0.0f;
    rack.setParameters(off);
    const float step = 50.0f / 48000.0f;
    for (int k = 0; k < 4; ++k, at += 256) {
        // What each limiter alone makes of this block, from copies of their states.
        sk::TruePeakLimiter rackCopy = rack.limiter;
        sk::BrickwallLimiter hostCopy = host;
        Stereo fromRack{std::vector<float>(s.left.begin() + static_cast<long>(at), s.left.begin() + static_cast<long>(at) + 256),
                        std::vector<float>(s.right.begin() + static_cast<long>(at), s.right.begin() + static_cast<long>(at) + 256)};
        Stereo fromHost = fromRack;
        sk::StereoBuffer rb = fromRack.at(0), hb = fromHost.at(0);
        rackCopy.process(rb, 256);
        hostCopy.process(hb, 256);

        sk::StereoBuffer block = s.at(at);
        ASSERT_TRUE(rack.processFinal(block, 256, host)) << k;
        const float from = std::max(0.0f, 1.0f - static_cast<float>(256 * k) * step);
        const float to = std::max(0.0f, 1.0f - static_cast<float>(256 * (k + 1)) * step);
        for (std::size_t i = 0; i < 256; ++i) {
            const float w = from + static_cast<float>(i + 1) * (to - from) / 256.0f;
            const float l = fromHost.left[i] + (fromRack.left[i] - fromHost.left[i]) * w;
            const float r = fromHost.right[i] + (fromRack.right[i] - fromHost.right[i]) * w;
            ASSERT_NEAR(s.left[at + i], l, 1e-5f) << k << " " << i;
            ASSERT_NEAR(s.right[at + i], r, 1e-5f) << k << " " << i;
        }
    }
    EXPECT_EQ(rack.limiter.ramp, 0.0f) << "20 ms = 960 frames: four blocks";
    Stereo before = s;
    sk::StereoBuffer block = s.at(at);
    EXPECT_FALSE(rack.processFinal(block, 256, host));
    EXPECT_TRUE(s.left == before.left && s.right == before.right) << "the host's block is left to the host";
}

// With the limiter fully on, nothing leaves above the ceiling; with true-peak
// detection an independent meter finds the peaks between samples within 0.3 dB of it.
TEST(RackLimiterRows, LoudBurstsStayUnderTheCeiling)
{
    for (bool truePeak : {true, false}) {
        for (float ceilingDb : {0.0f, -1.0f, -6.0f, -12.0f}) {
            Rack rack;
            rack.prepare(kRate, 1349, kLookahead);
            rack.setParameters(limiterOn(ceilingDb, truePeak));
            sk::test::RackHost host;
            host.prepare(kRate, 1349, &rack);
            Stereo s = loudBursts(static_cast<std::size_t>(2.0 * kRate));
            host.run(s.left, s.right);
            ASSERT_EQ(rack.limiter.ramp, 1.0f);

            // From 50 ms on the ramp is at 1 and the rack limiter speaks alone.
            const std::size_t from = static_cast<std::size_t>(0.05 * kRate);
            const float ceiling = std::pow(10.0f, ceilingDb / 20.0f);
            float worst = 0.0f;
            std::vector<float> interleaved;
            for (std::size_t i = from; i < s.left.size(); ++i) {
                worst = std::max({worst, std::abs(s.left[i]), std::abs(s.right[i])});
                interleaved.push_back(s.left[i]);
                interleaved.push_back(s.right[i]);
            }
            EXPECT_LE(worst, ceiling) << ceilingDb << " dB, true peak " << truePeak;
            EXPECT_GT(worst, 0.9f * ceiling) << "the bursts reach the ceiling";
            if (!truePeak)
                continue;
            ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_TRUE_PEAK);
            ASSERT_NE(meter, nullptr);
            ebur128_add_frames_float(meter, interleaved.data(), interleaved.size() / 2);
            double peak = 0.0;
            for (unsigned c = 0; c < 2; ++c) {
                double p = 0.0;
                ebur128_true_peak(meter, c, &p);
                peak = std::max(peak, p);
            }
            ebur128_destroy(&meter);
            EXPECT_LE(20.0 * std::log10(peak), ceilingDb + 0.3) << ceilingDb << " dB";
        }
    }
}

TEST(RackLimiterRows, SwitchingOnResetsAndSwitchingAgainDoesNot)
{
    Rack rack;
    rack.prepare(kRate, 1349, kLookahead);
    ParamValues v = limiterOn();
    rack.setParameters(v);
    EXPECT_EQ(rack.limiter.warmUp(), kLookahead + 1) << "on from off: a fresh start";
    sk::BrickwallLimiter host = hostLimiter();
    Stereo s = loudBursts(256 * 8);
    for (std::size_t at = 0; at < 256 * 4; at += 256) {
        sk::StereoBuffer b = s.at(at);
        rack.processFinal(b, 256, host);
    }
    ASSERT_EQ(rack.limiter.warmUp(), 0);
    rack.setParameters(v);
    EXPECT_EQ(rack.limiter.warmUp(), 0) << "applied again while on: no reset";

    // Off, then on again while it still fades: no reset either.
    v[row::kLimOn] = 0.0f;
    rack.setParameters(v);
    sk::StereoBuffer b = s.at(256 * 4);
    rack.processFinal(b, 256, host);
    ASSERT_GT(rack.limiter.ramp, 0.0f);
    v[row::kLimOn] = 1.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.limiter.warmUp(), 0);

    // Suite Off writes the rows without a reset and with the target at 0.
    v[row::kSuiteOn] = 0.0f;
    v[row::kLimCeil] = -4.0f;
    v[row::kLimRel] = 500.0f;
    v[row::kLimMakeup] = 40.0f;
    v[row::kLimAuto] = 0.0f;
    v[row::kLimThr] = -9.0f;
    v[row::kLimKnee] = 3.0f;
    v[row::kLimTp] = 0.0f;
    v[row::kLimAutorel] = 0.0f;
    v[row::kLimAmount] = 7.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.limiter.enabled, 0.0f);
    EXPECT_EQ(rack.limiter.warmUp(), 0) << "Suite Off writes without a reset";
    EXPECT_EQ(rack.limiter.ceilingDb, -4.0f);
    EXPECT_FLOAT_EQ(rack.limiter.ceiling, std::pow(10.0f, -0.2f));
    EXPECT_FLOAT_EQ(rack.limiter.releaseCoef, static_cast<float>(std::exp(-1.0 / (0.5 * kRate))));
    EXPECT_FLOAT_EQ(rack.limiter.makeupShare, 0.4f);
    EXPECT_FALSE(rack.limiter.autoThreshold);
    EXPECT_EQ(rack.limiter.thresholdDb, -9.0f);
    EXPECT_EQ(rack.limiter.kneeDb, 3.0f);
    EXPECT_FALSE(rack.limiter.truePeak);
    EXPECT_FALSE(rack.limiter.autoRelease);
    EXPECT_EQ(rack.limiter.autoAmount, 7.0f);
    EXPECT_EQ(rack.limiter.lastThreshold, 1000.0f) << "the threshold's derived values are recomputed";
    EXPECT_FLOAT_EQ(rack.limiter.fastRelease, static_cast<float>(std::exp(-33.333336 / kRate)));
    EXPECT_FLOAT_EQ(rack.limiter.slowRise, static_cast<float>(-std::expm1(-4.0 / kRate)));
    EXPECT_FLOAT_EQ(rack.limiter.slowFall, static_cast<float>(-std::expm1(-1.25 / kRate)));

    // A release at or under 1 ms acts as 1 ms; a 0 dB ceiling is exactly 1.
    ParamValues edge = limiterOn(0.0f);
    edge[row::kLimRel] = 0.2f;
    rack.setParameters(edge);
    EXPECT_EQ(rack.limiter.ceiling, 1.0f);
    EXPECT_FLOAT_EQ(rack.limiter.releaseCoef, static_cast<float>(std::exp(-1.0 / (0.001 * kRate))));
}

// Make-up 100 % with a -6 dB threshold and a -1 dB ceiling gives back the 5 dB between
// them, measured on a quiet tone that never reaches the threshold.
TEST(RackLimiterRows, MakeupGivesBackTheRoomUnderTheCeiling)
{
    Rack rack;
    rack.prepare(kRate, 1349, kLookahead);
    ParamValues v = limiterOn(-1.0f);
    v[row::kLimAuto] = 0.0f;
    v[row::kLimThr] = -6.0f;
    v[row::kLimMakeup] = 100.0f;
    rack.setParameters(v);
    sk::BrickwallLimiter host = hostLimiter();
    const std::size_t frames = static_cast<std::size_t>(kRate);
    Stereo s;
    s.left.resize(frames);
    s.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = 0.03f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 500.0 * static_cast<double>(i) / kRate));
    const Stereo in = s;
    for (std::size_t at = 0; at < frames; at += 256) {
        sk::StereoBuffer b = s.at(at);
        rack.processFinal(b, static_cast<int>(std::min<std::size_t>(256, frames - at)), host);
    }
    double inPower = 0.0, outPower = 0.0;
    for (std::size_t i = frames / 2; i < frames; ++i) {
        inPower += static_cast<double>(in.left[i]) * in.left[i];
        outPower += static_cast<double>(s.left[i]) * s.left[i];
    }
    EXPECT_NEAR(10.0 * std::log10(outPower / inPower), 5.0, 0.05);
    EXPECT_NEAR(rack.limiter.currentMakeup, 5.0f, 0.01f);
}

} // namespace

} // namespace ORVA_TEST_FILE
