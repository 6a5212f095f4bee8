// In The Mix: untouched without a reference, the manual trim measured with libebur128,
// the automatic level against a louder reference after its count of hops, the clarity
// boosts (never in the two lowest bands, none with a zero maximum), and what a reset
// keeps.
#include "suite/InTheMix.h"

#include "tests/suite/SuiteSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::InTheMix;

constexpr double kRate = 48000.0;

std::unique_ptr<InTheMix> prepared()
{
    auto m = std::make_unique<InTheMix>();
    m->prepare(kRate);
    m->enabled = true;
    m->ramp.target = 1.0f;
    m->clarityCoef = 1.0f - std::exp(-static_cast<float>(m->hop) / (0.5f * static_cast<float>(kRate)));
    return m;
}

// Runs the vocal through in 256-frame blocks; ref may be empty (no reference block).
void run(InTheMix& m, std::vector<float>& l, std::vector<float>& r, const std::vector<float>& ref = {})
{
    for (std::size_t at = 0; at < l.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, l.size() - at));
        sk::StereoBuffer b;
        b.channels[0] = l.data() + at;
        b.channels[1] = r.data() + at;
        const float* rp = ref.empty() ? nullptr : ref.data() + at;
        m.process(b, rp, rp, n);
    }
}

double integratedLufs(const std::vector<float>& l, const std::vector<float>& r)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_I);
    std::vector<float> inter(l.size() * 2);
    for (std::size_t i = 0; i < l.size(); ++i) {
        inter[2 * i] = l[i];
        inter[2 * i + 1] = r[i];
    }
    ebur128_add_frames_float(st, inter.data(), l.size());
    double out = 0.0;
    ebur128_loudness_global(st, &out);
    ebur128_destroy(&st);
    return out;
}

TEST(InTheMixLevel, NoReferenceWithAutomaticLevelLeavesTheAudioBitForBit)
{
    auto m = prepared();
    std::vector<float> l = sk::test::pinkNoise(96000, 0.1, 1), r = sk::test::pinkNoise(96000, 0.1, 2);
    const std::vector<float> inL = l, inR = r;
    run(*m, l, r);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
    EXPECT_FALSE(m->referencePresent);
}

TEST(InTheMixLevel, ManualTrimRaisesIntegratedLoudness)
{
    for (float trim : {6.0f, -4.0f}) {
        auto m = prepared();
        m->levelAuto = false;
        m->levelTrim = trim;
        std::vector<float> l = sk::test::pinkNoise(static_cast<std::size_t>(6 * kRate), 0.05, 3), r = l;
        const std::vector<float> in = l;
        run(*m, l, r);
        // Skip the first second: the gain is smoothed over about 150 ms.
        const std::vector<float> a(in.begin() + 48000, in.end()), b(l.begin() + 48000, l.end()),
            c(r.begin() + 48000, r.end());
        EXPECT_NEAR(integratedLufs(b, c) - integratedLufs(a, a), trim, 0.1) << trim;
    }
}

TEST(InTheMixLevel, AutomaticLevelWaitsForItsHopsThenTakesTheClampedDifference)
{
    auto m = prepared();
    m->clarityOn = false;
    // Reference 10 dB (10 LU, the same colour) louder than the vocal; target +1 LU,
    // range 6: wanted +11 dB, held to +6 dB.
    const std::size_t frames = 256 * 1000;
    std::vector<float> l = sk::test::pinkNoise(frames, 0.03, 4), r = l;
    std::vector<float> ref = sk::test::pinkNoise(frames, 0.03 * std::pow(10.0, 0.5), 5);
    // Hops count only once both meters give a short-term reading (3 s); the level
    // then waits for 76 of them.
    float atLastHopBefore = NAN;
    float atHop = NAN;
    for (std::size_t at = 0; at < frames; at += 256) {
        sk::StereoBuffer b;
        b.channels[0] = l.data() + at;
        b.channels[1] = r.data() + at;
        const std::int64_t hops = m->countedHops;
        m->process(b, ref.data() + at, ref.data() + at, 256);
        if (at < static_cast<std::size_t>(2.9 * kRate)) {
            EXPECT_EQ(m->countedHops, 0);
        }
        if (hops < InTheMix::kHopsBeforeLevel - 1 && m->countedHops == InTheMix::kHopsBeforeLevel - 1)
            atLastHopBefore = m->targetGainDb;
        if (hops < InTheMix::kHopsBeforeLevel && m->countedHops == InTheMix::kHopsBeforeLevel)
            atHop = m->targetGainDb;
    }
    EXPECT_EQ(atLastHopBefore, 0.0f);
    EXPECT_NEAR(atHop, 6.0f, 1e-6f);
    EXPECT_GT(m->countedHops, 90);
    EXPECT_NEAR(m->meanDifference, -10.0f, 0.5f);
    EXPECT_EQ(m->targetGainDb, 6.0f);

    // A reset keeps the count and the mean: the first counted hop moves the level again.
    const std::int64_t n = m->countedHops;
    const float mean = m->meanDifference;
    m->reset();
    EXPECT_EQ(m->countedHops, n);
    EXPECT_EQ(m->meanDifference, mean);
    EXPECT_EQ(m->targetGainDb, 0.0f);
    std::vector<float> l2 = sk::test::pinkNoise(256 * 620, 0.03, 6), r2 = l2;
    std::vector<float> ref2 = sk::test::pinkNoise(256 * 620, 0.03 * std::pow(10.0, 0.5), 7);
    run(*m, l2, r2, ref2);
    EXPECT_GT(m->countedHops, n);
    EXPECT_LT(m->countedHops, n + 20);
    EXPECT_NEAR(m->targetGainDb, 6.0f, 1e-6f);
}

TEST(InTheMixClarity, BoostsWhereTheBeatMasksButNeverInTheLowestBands)
{
    struct Case {
        float clarityMax;
        bool boostsAbove;
    };
    for (const Case c : {Case{3.0f, true}, Case{0.0f, false}}) {
        auto m = prepared();
        m->levelOn = false;
        m->clarityAmount = 1.0f;
        m->clarityMax = c.clarityMax;
        // White noise masks the vocal's pink noise more and more towards the top; a
        // loud low hum masks the two lowest bands.
        const std::size_t frames = 256 * 560;
        std::vector<float> l = sk::test::pinkNoise(frames, 0.05, 8), r = l;
        std::vector<float> ref = sk::test::whiteNoise(frames, 0.2, 9);
        for (std::size_t i = 0; i < frames; ++i)
            ref[i] += 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265 * 90.0 * i / kRate));
        float most = 0.0f;
        for (std::size_t at = 0; at < frames; at += 256) {
            sk::StereoBuffer b;
            b.channels[0] = l.data() + at;
            b.channels[1] = r.data() + at;
            m->process(b, ref.data() + at, ref.data() + at, 256);
            EXPECT_EQ(m->designedDb[0], 0.0f);
            EXPECT_EQ(m->designedDb[1], 0.0f);
            for (int band = 0; band < InTheMix::kBands; ++band) {
                EXPECT_LE(m->designedDb[band], c.clarityMax + 1e-6f);
                most = std::max(most, m->designedDb[band]);
            }
        }
        if (c.boostsAbove)
            EXPECT_GT(most, 1.0f);
        else
            EXPECT_EQ(most, 0.0f);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
