/*
 * Checks the pitch tracker's framing, its pitch estimates and its silence handling, then the key
 * correlation against known chroma vectors. Calling `prepare` with a sample rate sets the frame
 * length, the hop, the lag range and a starting level. `pushSample` then takes one sample at a
 * time and returns true when it has analysed a frame. After such a frame the test reads `rawF0`,
 * `f0`, `period` and `levelDb`.
 */
#include "suite/KeyCorrelation.h"
#include "suite/PitchTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::PitchTracker;

TEST(PitchTracker, FramingFollowsTheRate)
{
    // Frame and hop double with the rate from 96 kHz up, while 44.1 kHz keeps the 48 kHz framing.
    // The maximum lag is half the frame at every rate except 44.1 kHz, where it is 980.
    struct Case {
        double rate;
        int frame, hop, minLag, maxLag;
    } cases[] = {{48000.0, 2048, 256, 43, 1024}, {44100.0, 2048, 256, 40, 980}, {96000.0, 4096, 512, 87, 2048},
                 {192000.0, 8192, 1024, 174, 4096}};
    for (const Case& c : cases) {
        PitchTracker t;
        t.prepare(c.rate);
        EXPECT_EQ(t.frameLength, c.frame);
        EXPECT_EQ(t.hop, c.hop);
        EXPECT_EQ(t.minLag, c.minLag) << c.rate;
        EXPECT_EQ(t.maxLag, c.maxLag) << c.rate;
        EXPECT_EQ(t.levelDb, -120.0f);
    }
}

TEST(PitchTracker, FollowsASteadyToneAndIgnoresSilence)
{
    PitchTracker t;
    t.prepare(48000.0);
    int analysed = 0;
    // That is 3072 samples: the first analysis comes at sample 2048, when the ring is full, and
    // then one more comes after each of the four hops.
    for (int i = 0; i < 2048 + 256 * 4; ++i) {
        const float x = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * i / 48000.0));
        if (t.pushSample(x)) {
            ++analysed;
            EXPECT_NEAR(t.rawF0, 200.0f, 0.5f);
            EXPECT_NEAR(t.f0, 200.0f, 0.5f) << "the median equals the raw value from the first frame on";
            // At 48 kHz a 200 Hz tone has a period of 48000 / 200 = 240 samples.
            EXPECT_NEAR(t.period, 240.0f, 0.6f);
        }
    }
    EXPECT_EQ(analysed, 5) << "no analysis before the ring is full, then one per hop";

    PitchTracker quiet;
    quiet.prepare(48000.0);
    for (int i = 0; i < 2048 + 256; ++i) {
        // A peak of 0.0005 is about -66 dBFS, below the -60 dB voicing floor.
        const float x = 0.0005f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * i / 48000.0));
        quiet.pushSample(x);
    }
    EXPECT_LT(quiet.levelDb, -60.0f);
    EXPECT_EQ(quiet.f0, 0.0f) << "frames at or below -60 dB are unvoiced";
}

TEST(PitchTracker, HarmonicRichVoiceGivesItsFundamental)
{
    // A low fundamental with strong upper harmonics: the octave-up errors the
    // sub-multiple check exists for must not appear.
    for (double f : {98.0, 146.8, 261.6, 440.0}) {
        PitchTracker t;
        t.prepare(44100.0);
        float last = 0.0f;
        for (int i = 0; i < 44100; ++i) {
            double x = 0.0;
            for (int h = 1; h <= 8; ++h)
                x += std::sin(2.0 * std::numbers::pi * f * h * i / 44100.0) * (h == 1 ? 0.3 : 0.5 / h);
            // Only the last frame's `f0` is kept, after one second of signal.
            if (t.pushSample(static_cast<float>(0.3 * x)))
                last = t.f0;
        }
        EXPECT_NEAR(last, f, f * 0.005) << f;
    }
}

TEST(KeyCorrelation, ScoresProfilesAndFlatChroma)
{
    double rotated[12];
    for (int k = 0; k < 12; ++k)
        rotated[k] = sk::suite::kMajorKeyProfile[((k - 4) % 12 + 12) % 12];
    EXPECT_NEAR(sk::suite::keyCorrelation(rotated, sk::suite::kMajorKeyProfile, 4), 1.0, 1e-12);
    EXPECT_LT(sk::suite::keyCorrelation(rotated, sk::suite::kMajorKeyProfile, 5), 0.5);

    double flat[12];
    for (double& v : flat)
        v = 1.0 / 12.0;
    // A flat chroma has no variance, so its correlation is 0 for every tonic.
    for (int t = 0; t < 12; ++t)
        EXPECT_EQ(sk::suite::keyCorrelation(flat, sk::suite::kMinorKeyProfile, t), 0.0);
}

} // namespace

} // namespace ORVA_TEST_FILE
