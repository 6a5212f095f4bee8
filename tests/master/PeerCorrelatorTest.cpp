/*
 * Checks sk::crossCorrelationDelay and sk::InTheMixLink::compareLoudness on signals built so that
 * the right answer is known in advance. burst makes a noise window with silent margins, and
 * delayed makes a shifted, scaled copy of it, so each test knows the exact lag and gain to expect.
 * One PeerCorrelator is prepared with the window length and the largest lag, then reused for every
 * call in a test. The last two tests fill a link's own and peer windows by hand and compare them
 * at 12 kHz.
 */
#include "master/InTheMixLink.h"
#include "master/PeerCorrelator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// Every window handed to crossCorrelationDelay has this length; the cases one sample shorter get
// an all-zero match.
constexpr int kWindow = 48000;
constexpr int kMaxLag = 6000;

// Noise that is silent near both ends, so a copy shifted by up to the lag range
// still lies whole inside the window and the normalised peak is 1.
std::vector<float> burst(unsigned seed, float sigma)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    std::vector<float> out(kWindow, 0.0f);
    // The 6500-sample margins exceed kMaxLag by 500. A delay of 5999 moves the last noisy sample,
    // 41499, only to 47498, which is still inside the 48000-sample window.
    for (int i = 6500; i < kWindow - 6500; ++i)
        out[static_cast<std::size_t>(i)] = noise(rng);
    return out;
}

// first[n] = gain x second[n - delay]: the first signal is late by delay.
std::vector<float> delayed(const std::vector<float>& second, int delay, float gain)
{
    std::vector<float> out(second.size(), 0.0f);
    for (int n = 0; n < static_cast<int>(second.size()); ++n) {
        // A positive delay reads an earlier sample and a negative one a later sample. A source
        // outside the vector leaves a zero, so the copy is zero-padded, not wrapped.
        const int from = n - delay;
        if (from >= 0 && from < static_cast<int>(second.size()))
            out[static_cast<std::size_t>(n)] = gain * second[static_cast<std::size_t>(from)];
    }
    return out;
}

TEST(PeerCorrelator, TransformSizeIsTheSmallestPowerOfTwoThatHoldsWindowAndLags)
{
    struct Case {
        unsigned window, maxLag;
        int size;
    };
    // The cases fix the sizing at its edges. 60 samples with one lag fit 64, while 61 samples need
    // 128; the one-sample case still gets 64; and 16384 samples with no lag need 32768, so the
    // size is more than the window rounded up. secondIm has size / 2 + 1 entries, the bin count of
    // a real transform of that length.
    for (const Case c : {Case{48000, 6000, 65536}, Case{1, 1, 64}, Case{60, 1, 64}, Case{61, 1, 128},
                         Case{16384, 0, 32768}}) {
        sk::PeerCorrelator correlator;
        correlator.prepare(c.window, c.maxLag);
        EXPECT_EQ(correlator.size, c.size) << c.window << " " << c.maxLag;
        EXPECT_EQ(correlator.correlation.size(), static_cast<std::size_t>(c.size));
        EXPECT_EQ(correlator.secondIm.size(), static_cast<std::size_t>(c.size / 2 + 1));
    }
}

TEST(PeerCorrelator, FindsTheExactDelayAcrossTheLagRange)
{
    sk::PeerCorrelator correlator;
    correlator.prepare(kWindow, kMaxLag);
    const std::vector<float> second = burst(7, 0.1f);
    // The delays cover both ends of the lag range and the values around zero. Whole-sample delays
    // give the same integer lag with or without interpolation, a peak near 1 and 0 dB at gain 1.
    for (const int delay : {-6000, -1, 0, 1, 5999}) {
        for (const bool interpolate : {false, true}) {
            // The delayed copy goes first, so the lag keeps the sign used by delayed: it is
            // positive when the first signal is late.
            const sk::PeerMatch m = sk::crossCorrelationDelay(correlator, delayed(second, delay, 1.0f), second, interpolate);
            EXPECT_TRUE(m.found) << delay;
            EXPECT_EQ(m.lag, delay);
            EXPECT_GT(m.peak, 0.99f) << delay;
            EXPECT_NEAR(m.levelDb, 0.0f, 0.01f) << delay;
        }
    }
}

TEST(PeerCorrelator, LevelIsTheSecondSignalsGainInsideTheFirst)
{
    sk::PeerCorrelator correlator;
    correlator.prepare(kWindow, kMaxLag);
    const std::vector<float> second = burst(11, 0.1f);
    struct Case {
        float gain;
        int delay;
        float db;
    };
    // The level is 20 log10 of the gain whatever the delay: 0.5 gives -6.0206 dB, 2 gives +6.0206
    // dB and 0.1 gives -20 dB.
    for (const Case c : {Case{0.5f, 0, -6.0206f}, Case{0.5f, 1234, -6.0206f}, Case{2.0f, -300, 6.0206f},
                         Case{0.1f, 17, -20.0f}}) {
        const sk::PeerMatch m = sk::crossCorrelationDelay(correlator, delayed(second, c.delay, c.gain), second, true);
        EXPECT_TRUE(m.found);
        EXPECT_EQ(m.lag, c.delay);
        EXPECT_NEAR(m.levelDb, c.db, 0.01f) << c.gain;
    }
}

TEST(PeerCorrelator, NoMatchForUnrelatedSilentOrShortSignals)
{
    sk::PeerCorrelator correlator;
    correlator.prepare(kWindow, kMaxLag);
    const std::vector<float> a = burst(1, 0.1f);
    const std::vector<float> b = burst(2, 0.1f);
    const sk::PeerMatch unrelated = sk::crossCorrelationDelay(correlator, a, b, true);
    EXPECT_FALSE(unrelated.found);
    EXPECT_LT(std::fabs(unrelated.peak), 0.05f);

    const std::vector<float> zeros(kWindow, 0.0f);
    const std::vector<float> shortOne(kWindow - 1, 0.1f);
    struct Case {
        const std::vector<float>* first;
        const std::vector<float>* second;
        const char* what;
    };
    // A silent input, or either window one sample short, yields an all-zero PeerMatch with found
    // false.
    for (const Case c : {Case{&a, &zeros, "zero second"}, Case{&zeros, &a, "zero first"}, Case{&shortOne, &a, "short first"},
                         Case{&a, &shortOne, "short second"}}) {
        const sk::PeerMatch m = sk::crossCorrelationDelay(correlator, *c.first, *c.second, true);
        EXPECT_FALSE(m.found) << c.what;
        EXPECT_EQ(m.lag, 0) << c.what;
        EXPECT_EQ(m.levelDb, 0.0f) << c.what;
        EXPECT_EQ(m.peak, 0.0f) << c.what;
    }
}

TEST(PeerCorrelator, CompareLoudnessNeedsOneWholeBlockAfterTheSkip)
{
    // At 12 kHz a block is 4800 samples after a 600-sample skip.
    struct Case {
        std::size_t length;
        int lag;
        bool valid;
    };
    // 5399 samples fail and 5400 pass at lag 0. A lag of 1 costs one sample of overlap at 5400 and
    // fails, while 5401 with lag -1 leaves 5400 again and passes.
    for (const Case c : {Case{5399, 0, false}, Case{5400, 0, true}, Case{5400, 1, false}, Case{5401, -1, true}}) {
        sk::InTheMixLink link;
        link.ownWindow = std::vector<float>(c.length, 0.0f);
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (float& x : link.ownWindow)
            x = noise(rng);
        link.peerWindow = link.ownWindow;
        sk::PeerMatch match;
        match.lag = c.lag;
        // The outputs start at values that compareLoudness does not leave behind, so the checks
        // show it writes each one. When the result is invalid, it sets the ratio to 1 and the
        // level and both powers to 0.
        float level = -1.0f, ratio = -1.0f;
        bool valid = true;
        double p1 = -1.0, p2 = -1.0;
        link.compareLoudness(match, 12000.0, &level, &ratio, &valid, &p1, &p2);
        EXPECT_EQ(valid, c.valid) << c.length << " " << c.lag;
        if (!c.valid) {
            EXPECT_EQ(ratio, 1.0f);
            EXPECT_EQ(level, 0.0f);
            EXPECT_EQ(p1, 0.0);
            EXPECT_EQ(p2, 0.0);
        }
    }
}

TEST(PeerCorrelator, CompareLoudnessScalesByTheMatchGainAndAlignsByTheLag)
{
    // own = v; peer[n] = v[n - 25] x 0.5 plus an unrelated bed of the same power as
    // the vocal part: the vocal is -3.01 dB of the peer, and with the match gain
    // (-6.02 dB) the ratio of the scaled own power to the peer power is 0.5.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    sk::InTheMixLink link;
    const int w = 48000;
    const int lag = 25;
    std::vector<float> v(w + lag);
    for (float& x : v)
        x = 0.1f * noise(rng);
    // Dropping the first 25 samples of v makes own[n] = v[n + 25], the vocal that sits inside
    // peer[n + 25].
    link.ownWindow.assign(v.begin() + lag, v.end());
    link.peerWindow.resize(w);
    for (int n = 0; n < w; ++n)
        link.peerWindow[static_cast<std::size_t>(n)] = 0.5f * v[static_cast<std::size_t>(n)] + 0.05f * noise(rng);
    // own sample n pairs with peer sample n + lag.
    sk::PeerMatch match;
    match.lag = lag;
    // Worked numbers: the own power is 0.1^2 = 0.01, and the -6.0206 dB gain scales it to 0.0025.
    // The peer holds 0.5^2 x 0.01 = 0.0025 of vocal plus 0.05^2 = 0.0025 of bed, 0.005 in all.
    match.levelDb = -6.0206f;
    float level = 0.0f, ratio = 0.0f;
    bool valid = false;
    double p1 = 0.0, p2 = 0.0;
    link.compareLoudness(match, 12000.0, &level, &ratio, &valid, &p1, &p2);
    EXPECT_TRUE(valid);
    EXPECT_NEAR(level, -3.0103f, 0.1f);
    EXPECT_NEAR(ratio, 0.5f, 0.012f);
    // p1 and p2 are the two powers behind the result; their ratio in dB reproduces the reported
    // level.
    EXPECT_NEAR(10.0 * std::log10(p1 / p2), level, 1e-3);
}

} // namespace

} // namespace ORVA_TEST_FILE
