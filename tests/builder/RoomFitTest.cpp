// The room fit at phrase ends and the builder's spectral stage that turns the map,
// the room and the click count into clean-up amounts.
#include "builder/ChainBuilder.h"
#include "tests/builder/BuilderTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using buildertest::kPi;

constexpr double kRate = 48000.0;
constexpr int kHop = 1024;

// A take made of stretches whose level follows a curve in dB; the analysis frame
// (hop 1024, length 2048) takes the class of the stretch it starts in.
struct Take {
    std::vector<float> x;
    sk::TakeAnalysis analysis;
    unsigned seed = 1;
    Take()
    {
        analysis.valid = true;
        analysis.sampleRate = kRate;
        analysis.hop = kHop;
        analysis.frameLength = 2 * kHop;
        analysis.voiceLevel = -22.0f;
    }
    // kind 0: a 200 Hz harmonic tone (one period per 5 ms slice, so every slice has the
    // same level); kind 1: white noise. levelDb(t) is the RMS level t seconds in.
    void add(double seconds, int kind, const std::function<double(double)>& levelDb, sk::FrameClass c)
    {
        const auto n = static_cast<std::size_t>(std::lround(seconds * kRate));
        const std::vector<float> w = kind == 1 ? buildertest::noise(n, 1.0, seed++) : std::vector<float>();
        // One period of the tone is 240 samples at 48 kHz.
        std::vector<double> period(240, 0.0);
        if (kind == 0) {
            double norm = 0.0;
            for (int h = 1; h <= 20; ++h)
                norm += 0.5 / (h * h);
            for (std::size_t i = 0; i < period.size(); ++i) {
                const double phase = 2.0 * kPi * static_cast<double>(i) / 240.0;
                for (int h = 1; h <= 20; ++h)
                    period[i] += std::sin(h * phase + 0.5 * h) / h;
                period[i] /= std::sqrt(norm);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double db = levelDb(static_cast<double>(i) / kRate);
            const double g = db < -80.0 ? 0.0 : std::pow(10.0, db / 20.0);
            const double v = kind == 1 ? w[i] : period[(x.size() + i) % period.size()];
            x.push_back(static_cast<float>(g * v));
        }
        while (analysis.frameClasses.size() * kHop < x.size())
            analysis.frameClasses.push_back(sk::classByte(c));
    }
    void hold(double seconds, int kind, double db, sk::FrameClass c)
    {
        add(seconds, kind, [db](double) { return db; }, c);
    }
    // A -100 dBFS white floor under everything.
    void finish(double floorDb = -100.0)
    {
        const std::vector<float> w = buildertest::noise(x.size(), std::pow(10.0, floorDb / 20.0), 999);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += w[i];
        analysis.samples = x.size();
    }
    sk::RoomEstimate room() const
    {
        sk::RoomEstimate r;
        return sk::ChainBuilder::fitRoom(r, x.data(), x.size(), kRate, analysis);
    }
};

constexpr auto kVoiced = sk::FrameClass::voiced;
constexpr auto kSilence = sk::FrameClass::silence;

// Phrases of band noise at -20 dBFS whose room tail starts `drop` dB under the phrase
// and decays at 60 / T60 dB per second.
Take reverberantPhrases(int phrases, double t60, double drop, double gap = 2.0)
{
    Take t;
    t.hold(0.5, 1, -120.0, kSilence);
    for (int p = 0; p < phrases; ++p) {
        t.hold(1.0, 1, -20.0, kVoiced);
        t.add(gap, 1, [=](double s) { return -20.0 - drop - 60.0 * s / t60; }, kSilence);
    }
    t.finish();
    return t;
}

TEST(RoomFit, DecayTimeAndTailLevelOfReverberantPhraseEnds)
{
    for (const double t60 : {0.5, 0.8, 1.2}) {
        const sk::RoomEstimate r = reverberantPhrases(6, t60, 12.0).room();
        EXPECT_NEAR(r.t60Seconds, t60, 0.1 * t60);
        EXPECT_EQ(r.offsetCount, 6.0f);
        EXPECT_LT(r.decaySpread, 0.3f);
        // The tail is the power mean of the slices 16..24 after the phrase's last
        // slice; slice j's middle lies 5 j - 2.5 ms after the end, 12 dB down at the start.
        double mean = 0.0;
        for (int j = 16; j <= 24; ++j)
            mean += std::pow(10.0, (-12.0 - 60.0 * (5.0 * j - 2.5) * 1e-3 / t60) / 10.0);
        const double expected = 10.0 * std::log10(mean / 9.0);
        EXPECT_NEAR(r.tailDb, expected, 0.6) << t60;
        EXPECT_NEAR(r.tailDb, -12.0 - 6.0 / t60, 1.0) << t60;
    }
}

TEST(RoomFit, PhraseEndsThatDoNotCount)
{
    // A 4 s decay is too slow to fit, though the ends count.
    const sk::RoomEstimate slow = reverberantPhrases(6, 4.0, 12.0).room();
    EXPECT_EQ(slow.t60Seconds, 0.0f);
    EXPECT_EQ(slow.decaySpread, 99.0f);
    EXPECT_EQ(slow.offsetCount, 6.0f);
    EXPECT_NEAR(slow.tailDb, -12.0 - 6.0 / 4.0, 1.0);

    // Two ends: counted, but too few for a tail or a decay time.
    const sk::RoomEstimate two = reverberantPhrases(2, 0.8, 12.0).room();
    EXPECT_EQ(two.offsetCount, 2.0f);
    EXPECT_EQ(two.tailDb, -99.0f);
    EXPECT_EQ(two.t60Seconds, 0.0f);

    // The last phrase ends 300 ms before the take does: not counted.
    Take cut = reverberantPhrases(5, 0.8, 12.0);
    cut.hold(1.0, 1, -20.0, kVoiced);
    cut.hold(0.3, 1, -120.0, kSilence);
    cut.finish();
    EXPECT_EQ(cut.room().offsetCount, 5.0f);

    // A phrase that steps down to 7 dB under itself for 20 ms and then holds a plateau:
    // a plateau 3 dB lower than the step (less than 6 dB) is no phrase end, 7 dB lower is.
    struct Case {
        double plateau;
        float offsets;
    };
    for (const Case& c : {Case{-10.0, 0.0f}, Case{-14.0, 6.0f}}) {
        Take t;
        t.hold(0.5, 0, -120.0, kSilence);
        for (int p = 0; p < 6; ++p) {
            t.hold(1.0, 0, -20.0, kVoiced);
            t.hold(0.02, 0, -27.0, kSilence);
            t.hold(0.5, 0, -20.0 + c.plateau, kSilence);
            t.hold(1.0, 0, -120.0, kSilence);
        }
        t.finish();
        EXPECT_EQ(t.room().offsetCount, c.offsets) << c.plateau;
    }
}

TEST(RoomFit, TakesTooShortOrTooQuietGiveTheDefaults)
{
    const auto isDefault = [](const sk::RoomEstimate& r) {
        return r.t60Seconds == 0.0f && r.tailDb == -99.0f && r.offsetCount == 0.0f && r.decaySpread == 99.0f;
    };
    // Under 2 s.
    Take brief;
    brief.hold(0.5, 1, -20.0, kVoiced);
    brief.add(1.4, 1, [](double s) { return -32.0 - 120.0 * s; }, kSilence);
    brief.finish();
    EXPECT_TRUE(isDefault(brief.room()));
    // A voice less than 20 dB over its floor.
    EXPECT_FALSE(isDefault(reverberantPhrases(6, 0.8, 12.0).room()));
    Take loudFloor = reverberantPhrases(6, 0.8, 12.0);
    const std::vector<float> hiss = buildertest::noise(loudFloor.x.size(), std::pow(10.0, -36.0 / 20.0), 5);
    for (std::size_t i = 0; i < hiss.size(); ++i)
        loudFloor.x[i] += hiss[i];
    EXPECT_TRUE(isDefault(loudFloor.room()));
    // Fewer than 8 analysis frames, or no samples.
    Take frames = reverberantPhrases(6, 0.8, 12.0);
    frames.analysis.frameClasses.resize(7);
    EXPECT_TRUE(isDefault(frames.room()));
    sk::RoomEstimate r;
    EXPECT_TRUE(isDefault(sk::ChainBuilder::fitRoom(r, nullptr, 0, kRate, frames.analysis)));
}

// Phrases of soft singing (12.5 dB under) and a loud end at -20 dBFS, in a room of
// T60 0.5 s or dry. The voice level is the soft singing's; the loud end sets the
// phrase-end level, so the tail stands about 7 dB under the voice.
Take softAndLoudPhrases(bool reverberant)
{
    Take t;
    for (int p = 0; p < 5; ++p) {
        t.hold(1.0, 0, -32.5, kVoiced);
        t.hold(0.6, 0, -20.0, kVoiced);
        if (reverberant)
            t.add(0.6, 0, [](double s) { return -20.0 - 120.0 * s; }, kSilence);
        else
            t.hold(0.6, 0, -120.0, kSilence);
        t.hold(0.3, 0, -120.0, kSilence);
    }
    t.finish(-90.0);
    return t;
}

TEST(SpectralStage, TheRoomEngagesOnlyOnTheReverberantCopy)
{
    const Take wet = softAndLoudPhrases(true);
    const Take dry = softAndLoudPhrases(false);
    // The room caps of the styles: 12 dB for style 0, 14 dB for style 1.
    const float caps[2] = {12.0f, 14.0f};
    for (int style = 0; style < 2; ++style) {
        sk::ChainSettings s;
        EXPECT_EQ(sk::ChainBuilder::mapSpectrum(wet.analysis, wet.x.data(), wet.x.size(), kRate, style, s), 1);
        EXPECT_NEAR(s[596], 0.5f, 0.025f);
        EXPECT_GT(s[597], -8.0f);
        EXPECT_LE(s[597], -6.0f);
        // 0.5 x tail + 18 lies above every cap.
        EXPECT_EQ(s[483], caps[style]) << style;
        // 10^(tail/10) x 1.5 x exp(0.69078 / 0.5) is about 1.2: held at 0.3.
        EXPECT_EQ(s[484], 0.3f);
        EXPECT_NEAR(s[485], 0.5f, 0.025f);
        EXPECT_EQ(s[472], 1.0f);

        sk::ChainSettings d;
        EXPECT_EQ(sk::ChainBuilder::mapSpectrum(dry.analysis, dry.x.data(), dry.x.size(), kRate, style, d), 0);
        EXPECT_EQ(d[483], 0.0f);
        EXPECT_EQ(d[484], 0.0f);
        EXPECT_EQ(d[485], 0.5f);
        EXPECT_LE(d[597], -24.0f);
    }
}

// Sung phrases with gaps of a -100 dBFS bed and `clicks` mouth clicks (-65 dBFS over
// 0.3 ms) in the gaps,
// and optionally white-noise pauses at noiseDb.
Take phrasesWithClicks(int clicks, double noiseDb = -100.0)
{
    Take t;
    for (int p = 0; p < 6; ++p) {
        t.hold(0.5, 0, -20.0, kVoiced);
        t.hold(0.5, 1, noiseDb, kSilence);
    }
    t.finish();
    for (int c = 0; c < clicks; ++c) {
        const std::size_t at = static_cast<std::size_t>((1.0 * c + 0.75) * kRate) + 100;
        for (std::size_t i = 0; i < 14; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / 14.0);
            t.x[at + i] += static_cast<float>(std::pow(10.0, -65.0 / 20.0) / std::sqrt(3.0 / 16.0) * w *
                                              std::sin(2.0 * kPi * 8000.0 * static_cast<double>(i) / kRate));
        }
    }
    return t;
}

TEST(SpectralStage, DeclickNoiseAndTheUnitSwitch)
{
    struct Case {
        int clicks;
        float depth;
    };
    for (const Case& c : {Case{0, 0.0f}, Case{2, 0.0f}, Case{3, 18.0f}, Case{4, 18.0f}}) {
        const Take t = phrasesWithClicks(c.clicks);
        sk::ChainSettings s;
        EXPECT_EQ(sk::ChainBuilder::mapSpectrum(t.analysis, t.x.data(), t.x.size(), kRate, 0, s), 0);
        EXPECT_EQ(s[676], static_cast<float>(c.clicks));
        EXPECT_EQ(s[675], c.depth) << c.clicks;
        EXPECT_EQ(s[480], 0.0f);
        EXPECT_EQ(s[474], 0.0f);
        EXPECT_EQ(s[472], c.depth > 0.0f ? 1.0f : 0.0f) << c.clicks;
        EXPECT_EQ(s[487], -22.0f - 9.0f);
        EXPECT_EQ(s[473], 150.0f);
    }
    // Pauses of white noise 40 dB under the voice: a reduction of 34.8 - 0.6 x SNR,
    // about 10.8 dB, under every style's cap.
    const Take noisy = phrasesWithClicks(0, -60.0);
    for (const int style : {0, 4}) {
        sk::ChainSettings s;
        sk::ChainBuilder::mapSpectrum(noisy.analysis, noisy.x.data(), noisy.x.size(), kRate, style, s);
        EXPECT_NEAR(s[598], 40.0f, 0.5f);
        EXPECT_EQ(s[482], 1.0f);
        EXPECT_FLOAT_EQ(s[480], 34.8f - 0.6f * s[598]) << style;
        EXPECT_EQ(s[472], 1.0f);
        EXPECT_NEAR(s[481], -60.0f + 6.0f, 0.5f);
    }
}

TEST(SpectralStage, EmptyAndTinyTakesGiveTheDefaults)
{
    for (const std::size_t n : {std::size_t{0}, std::size_t{100}, std::size_t{511}}) {
        const std::vector<float> x(n, 0.1f);
        sk::TakeAnalysis a;
        a.frameClasses.assign(n > 0 ? 1 : 0, sk::classByte(kVoiced));
        sk::ChainSettings s;
        EXPECT_EQ(sk::ChainBuilder::mapSpectrum(a, x.data(), x.size(), kRate, 2, s), 0);
        EXPECT_EQ(s[473], 150.0f);
        EXPECT_EQ(s[596], 0.0f);
        EXPECT_EQ(s[597], -99.0f);
        EXPECT_EQ(s[598], 99.0f);
        EXPECT_EQ(s[472], 0.0f);
        EXPECT_EQ(s[675], 0.0f);
        EXPECT_EQ(s[485], 0.5f);
        EXPECT_EQ(s[475], 2.5f);
        EXPECT_EQ(s[476], 150.0f);
        EXPECT_EQ(s[477], 8000.0f);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
