#include "chain/SpaceSends.h"
#include "dsp/DenormalGuard.h"
#include "tests/chain/ChainTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;

void openAll(sk::SpaceSends& s, float gain)
{
    s.reverbSend = s.reverbSendTarget = gain;
    s.echoSend = s.echoSendTarget = gain;
    s.shortDelaySend = s.shortDelaySendTarget = gain;
}

TEST(SpaceSends, ClosedSendsLeaveTheBlockBitIdentical)
{
    for (int channels : {1, 2}) {
        sk::SpaceSends s;
        s.prepare(kRate);
        s.reverbDuckDb = 6.0f;
        const int n = 10000;
        std::vector<float> l = chaintest::noise(n, 31), r = chaintest::noise(n, 32);
        l[5] = -0.0f;
        const std::vector<float> l0 = l, r0 = r;
        for (int at = 0; at < n; at += 256) {
            sk::StereoBuffer b;
            b.channels[0] = l.data() + at;
            b.channels[1] = r.data() + at;
            s.process(b, channels, std::min(256, n - at));
        }
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(std::signbit(l[static_cast<std::size_t>(i)]), std::signbit(l0[static_cast<std::size_t>(i)]));
            ASSERT_EQ(l[static_cast<std::size_t>(i)], l0[static_cast<std::size_t>(i)]) << i;
            ASSERT_EQ(r[static_cast<std::size_t>(i)], r0[static_cast<std::size_t>(i)]) << i;
        }
    }
}

TEST(SpaceSends, BothSendsGateAndDuckAgainstTheReference)
{
    // A square wave of 480 Hz (100 samples a period) has a constant magnitude, so the
    // envelope settles exactly on its level, and it passes the reverb's 300 Hz
    // high-pass. The echo's raw read returns the send itself, so its return is level x
    // gate x ducking x send. The plate is linear and starts alike in every run, so its
    // return, taken where the first moments' tail has died away, scales with level x
    // gate x ducking: each case is judged against the open, unducked one.
    struct Case {
        double underReferenceDb;
        double returnDb; // relative to the input, with send 0.5 (-6.02 dB) and 10 dB ducking
    };
    const double send = 0.5, duck = 10.0;
    const Case open = {30.0, chaintest::db(send)}; // open, no ducking
    const Case cases[] = {
        {40.0, -999.0},                                        // gate closed: nothing
        open,
        {16.0, chaintest::db(send) - duck},                    // full ducking
        {23.0, chaintest::db(send) - duck * 0.5},              // half way
        {35.0, chaintest::db(send * 0.5)},                     // gate half open
    };
    enum class Send { echo, reverb };
    struct Rendered {
        std::vector<float> in, left, right;
    };
    const auto render = [&](Send which, const Case& c) {
        sk::SpaceSends s;
        s.prepare(kRate);
        s.referenceDb = -18.0f;
        if (which == Send::echo) {
            s.echoSend = s.echoSendTarget = static_cast<float>(send);
            s.echoDuckDb = static_cast<float>(duck);
            s.echo.targetDelay[0] = s.echo.targetDelay[1] = 100.0f;
            s.echo.currentDelay[0] = s.echo.currentDelay[1] = 100.0f;
        } else {
            s.reverbSend = s.reverbSendTarget = static_cast<float>(send);
            s.reverbDuckDb = static_cast<float>(duck);
        }
        const float level = static_cast<float>(std::pow(10.0, (-18.0 - c.underReferenceDb) / 20.0));
        Rendered out;
        const int n = 96000;
        out.in.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            out.in[static_cast<std::size_t>(i)] = i % 100 < 50 ? level : -level;
        out.left = out.right = out.in;
        chaintest::runBlocks(s, out.left.data(), out.right.data(), n);
        return out;
    };
    // The returns' energy against the input's over the last half second, dB; by then
    // the plate's tail of the first 50 ms (the envelope's rise) has fallen by 58 dB.
    const auto returnDb = [](const Rendered& r) {
        double input = 0.0, back = 0.0;
        for (std::size_t i = 72000; i < r.in.size(); ++i) {
            const double x = r.in[i];
            input += 2.0 * x * x;
            back += (r.left[i] - x) * (r.left[i] - x) + (r.right[i] - x) * (r.right[i] - x);
        }
        return 10.0 * std::log10(back / input);
    };
    for (const Send which : {Send::echo, Send::reverb}) {
        const char* name = which == Send::echo ? "echo" : "reverb";
        const double openDb = returnDb(render(which, open));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << name << ", " << c.underReferenceDb << " dB under the reference");
            const Rendered r = render(which, c);
            if (c.returnDb < -900.0) {
                EXPECT_EQ(r.left, r.in);
                EXPECT_EQ(r.right, r.in);
                continue;
            }
            EXPECT_NEAR(returnDb(r) - openDb, c.returnDb - open.returnDb, 0.05);
            if (which == Send::echo) {
                EXPECT_NEAR(returnDb(r), c.returnDb, 0.05);
                EXPECT_EQ(r.right, r.left);
            }
        }
    }
}

TEST(SpaceSends, MonoGetsHalfTheSumOfBothSides)
{
    const int n = 12000;
    const std::vector<float> in = chaintest::noise(n, 33, 0.2f);
    sk::SpaceSends stereo, mono;
    stereo.prepare(kRate);
    mono.prepare(kRate);
    openAll(stereo, 0.7f);
    openAll(mono, 0.7f);
    stereo.echo.balance = mono.echo.balance = 0.2f;
    std::vector<float> l = in, r = in, m = in;
    chaintest::runBlocks(stereo, l.data(), r.data(), n);
    sk::StereoBuffer b;
    for (int at = 0; at < n; at += 256) {
        b.channels[0] = m.data() + at;
        b.channels[1] = nullptr;
        mono.process(b, 1, std::min(256, n - at));
    }
    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double expected = 0.5 * ((l[k] - in[k]) + (r[k] - in[k]));
        ASSERT_NEAR(m[k] - in[k], expected, 1e-5) << i;
        sumSquares += expected * expected;
    }
    EXPECT_GT(sumSquares, 1.0); // the returns were there to compare
}

TEST(PlateReverb, LengthsScaleWithTheRateAndTheClampedSize)
{
    struct Case {
        float size;
        int tankDelay1Left, diffuser1;
    };
    // n x size x 48000 / 29761, to the nearest integer.
    const Case cases[] = {{1.0f, 7182, 229}, {0.5f, 3591, 115}, {0.3f, 3591, 115}, {1.5f, 10773, 344}, {2.0f, 10773, 344}};
    for (const Case& c : cases) {
        sk::PlateReverb p;
        p.prepare(kRate);
        p.setSize(c.size);
        EXPECT_EQ(p.tankDelay1Length[0], c.tankDelay1Left) << c.size;
        EXPECT_EQ(p.diffuserLength[0], c.diffuser1) << c.size;
        EXPECT_FLOAT_EQ(p.size, std::clamp(c.size, 0.5f, 1.5f));
    }
    sk::SpaceSends s;
    s.prepare(kRate);
    EXPECT_EQ(s.plate.size, 1.0f);
    EXPECT_EQ(s.plate.preDelay, 1200);
}

TEST(PlateReverb, ASizeChangeCutsTheTailAndATinyOneDoesNot)
{
    struct Case {
        float newSize;
        bool cut;
    };
    const Case cases[] = {{1.2f, true}, {1.00005f, false}, {0.5f, true}};
    for (const Case& c : cases) {
        sk::PlateReverb p;
        p.prepare(kRate);
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 4800; ++i)
            p.process(i == 0 ? 1.0f : 0.0f, &l, &r);
        p.setSize(c.newSize);
        double energy = 0.0;
        for (int i = 0; i < 4800; ++i) {
            p.process(0.0f, &l, &r);
            energy += static_cast<double>(l) * l + static_cast<double>(r) * r;
        }
        if (c.cut)
            EXPECT_EQ(energy, 0.0) << c.newSize;
        else
            EXPECT_GT(energy, 1e-4) << c.newSize;
    }
}

// Reverberation time from the backward-integrated energy decay, fitted between
// -5 and -35 dB and extended to 60 dB.
double t60Of(const std::vector<double>& energy, double rate)
{
    std::vector<double> curve(energy.size());
    double sum = 0.0;
    for (std::size_t i = energy.size(); i-- > 0;) {
        sum += energy[i];
        curve[i] = sum;
    }
    const double total = curve[0];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (std::size_t i = 0; i < curve.size(); ++i) {
        const double dbv = 10.0 * std::log10(curve[i] / total);
        if (dbv <= -5.0 && dbv >= -35.0) {
            const double t = static_cast<double>(i) / rate;
            sx += t;
            sy += dbv;
            sxx += t * t;
            sxy += t * dbv;
            ++count;
        }
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

TEST(PlateReverb, ImpulseDecayMatchesTheDecayTimeWithoutDamping)
{
    // Two decay gains per half of the tank take off 60 dB x tank time / decay per
    // pass, so a plain delay loop would ring for the decay time (1.4 % longer, as the
    // right half is longer than the tank time). The tank's all-passes hold energy back
    // and lengthen the decay most where one pass takes off most of the 60 dB: at
    // 0.5 s a pass takes off 43 dB and the decay comes out about 18 % longer.
    struct Case {
        float decay;
        double lo, hi; // bounds of T60 / decay
    };
    const Case cases[] = {{0.5f, 1.0, 1.25}, {1.5f, 0.98, 1.08}, {4.0f, 0.95, 1.05}};
    const sk::DenormalGuard flush;
    for (const Case& c : cases) {
        const float decay = c.decay;
        sk::PlateReverb p;
        p.prepare(kRate);
        p.setDamping(0.0f);
        p.setDecay(decay);
        const int n = static_cast<int>((1.6 * decay + 0.5) * kRate);
        std::vector<double> energy(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            float l = 0.0f, r = 0.0f;
            p.process(i == 0 ? 1.0f : 0.0f, &l, &r);
            energy[static_cast<std::size_t>(i)] = static_cast<double>(l) * l + static_cast<double>(r) * r;
        }
        const double t60 = t60Of(energy, kRate);
        EXPECT_GE(t60 / decay, c.lo) << decay << " s gave " << t60;
        EXPECT_LE(t60 / decay, c.hi) << decay << " s gave " << t60;
        RecordProperty("t60_" + std::to_string(decay), std::to_string(t60));
    }
}

TEST(Echo, AnImpulseReturnsAtTheDelayWithTheBalancedLevels)
{
    struct Case {
        float balance;
        int delay;
    };
    const Case cases[] = {{0.5f, 100}, {0.25f, 1}, {0.8f, 4800}, {0.0f, 777}, {1.0f, 144004}};
    for (const Case& c : cases) {
        sk::Echo e;
        e.prepare(kRate, 3.0f);
        e.balance = c.balance;
        e.feedback = 0.0f;
        e.targetDelay[0] = e.targetDelay[1] = e.currentDelay[0] = e.currentDelay[1] = static_cast<float>(c.delay);
        const float left = std::min(1.0f, 2.0f * c.balance), right = std::min(1.0f, 2.0f - 2.0f * c.balance);
        for (int i = 0; i <= c.delay + 50; ++i) {
            float l = 0.0f, r = 0.0f;
            e.process(i == 0 ? 1.0f : 0.0f, &l, &r);
            ASSERT_EQ(l, i == c.delay ? left : 0.0f) << c.delay << " at " << i;
            ASSERT_EQ(r, i == c.delay ? right : 0.0f) << c.delay << " at " << i;
        }
    }
}

TEST(Echo, FullCrossFeedAlternatesTheRepeats)
{
    sk::Echo e;
    e.prepare(kRate, 3.0f);
    e.balance = 1.0f; // left only: right input gain min(1, 2 - 2) = 0
    e.feedback = 0.7f;
    e.crossFeed = 1.0f;
    const int d = 2400;
    e.targetDelay[0] = e.targetDelay[1] = e.currentDelay[0] = e.currentDelay[1] = static_cast<float>(d);
    std::vector<float> l(4 * d), r(4 * d);
    const std::vector<float> burst = chaintest::sine(1000.0, 0.5, kRate, 480);
    for (int i = 0; i < 4 * d; ++i)
        e.process(i < 480 ? burst[static_cast<std::size_t>(i)] : 0.0f, &l[static_cast<std::size_t>(i)],
                  &r[static_cast<std::size_t>(i)]);
    const auto energy = [](const std::vector<float>& x, int from) { return chaintest::rms(x.data() + from, 1200); };
    EXPECT_GT(energy(l, d), 0.1);
    EXPECT_EQ(energy(r, d), 0.0);
    EXPECT_GT(energy(r, 2 * d), 0.05);
    EXPECT_LT(energy(l, 2 * d), 1e-6);
    EXPECT_GT(energy(l, 3 * d), 0.02);
}

TEST(Echo, FullFeedbackUnderAMinuteOfFullScaleStaysBounded)
{
    // 60 s of full-scale noise into feedback 0.9: the soft limit keeps every line
    // under 1 + 0.9.
    struct Case {
        float left, right, crossFeed;
    };
    const Case cases[] = {{4800.0f, 7200.0f, 0.3f}, {1.0f, 2.0f, 0.0f}, {12345.0f, 333.0f, 1.0f}};
    const int n = 60 * 48000;
    for (const Case& c : cases) {
        sk::Echo e;
        e.prepare(kRate, 3.0f);
        e.feedback = 0.9f;
        e.crossFeed = c.crossFeed;
        e.targetDelay[0] = e.currentDelay[0] = c.left;
        e.targetDelay[1] = e.currentDelay[1] = c.right;
        std::uint32_t seed = 12345u;
        float largest = 0.0f;
        bool finite = true;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float in = static_cast<float>(static_cast<std::int32_t>(seed)) * (1.0f / 2147483648.0f);
            float l, r;
            e.process(in, &l, &r);
            finite = finite && std::isfinite(l) && std::isfinite(r);
            largest = std::max(largest, std::max(std::fabs(l), std::fabs(r)));
        }
        EXPECT_TRUE(finite);
        EXPECT_LT(largest, 2.0f) << c.left;
        EXPECT_GT(largest, 1.0f) << c.left; // the feedback did build up
    }
}

TEST(ShortDelay, WidthZeroGivesTheSameSignalOnBothSides)
{
    for (float width : {0.0f, 1.0f}) {
        sk::ShortDelay d;
        d.prepare(kRate);
        d.width = width;
        const std::vector<float> in = chaintest::noise(8000, 41);
        double difference = 0.0, energy = 0.0;
        for (float v : in) {
            float l, r;
            d.process(v, &l, &r);
            difference += std::fabs(l - r);
            energy += std::fabs(l);
        }
        if (width == 0.0f)
            EXPECT_EQ(difference, 0.0);
        else
            EXPECT_GT(difference, 0.1 * energy);
        EXPECT_GT(energy, 10.0);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
