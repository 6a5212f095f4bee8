/*
 * Runs Take::analyse end to end on a speech take from takefix, with added white noise, hum or a
 * swelling background. It checks the report figures, the hum notches, the noise profile and the
 * levels. It also covers refusals with their exact sentences, removal of unusable samples,
 * cancellation through Progress, random malformed takes, the take's own hum removal and one
 * clipped run. Several tests compare the SSE control register, read with _mm_getcsr, before and
 * after analyse, so a call must leave it as it found it whether it succeeds or refuses.
 */
#include "prep/Take.h"
#include "prep/BufferMeasures.h"

#include "TakeFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <algorithm>
#include <limits>
#include <random>
#include <thread>
#include <xmmintrin.h>

namespace ORVA_TEST_FILE {

namespace {

using namespace sk::prep;

// Adds white noise at noiseDb with seed 31 to the speech. With hum it also adds sines at 50, 100
// and 150 Hz with amplitudes 0.004, 0.002 and 0.0015. An empty speech fixture is passed straight
// through, so the callers can skip.
std::vector<float> speechWithNoiseAndHum(double rate, float noiseDb, bool hum)
{
    std::vector<float> take = takefix::speechWithPauses(rate);
    if (take.empty())
        return take;
    takefix::add(take, takefix::whiteNoise(take.size(), noiseDb, 31));
    if (hum) {
        takefix::add(take, takefix::sine(take.size(), rate, 50.0, 0.004));
        takefix::add(take, takefix::sine(take.size(), rate, 100.0, 0.002, 0.5));
        takefix::add(take, takefix::sine(take.size(), rate, 150.0, 0.0015, 1.0));
    }
    return take;
}

TEST(TakeAnalysis, AnalysesANoisyHummingDualMonoTake)
{
    const double rate = 48000.0;
    const auto voice = speechWithNoiseAndHum(rate, -62.0f, true);
    ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
    sk::AudioBuffer input = takefix::stereo(voice, voice, rate);
    Take take;
    // Both fields are set to values that analyse must reset: workAmount to -1 and beforeMeasured
    // to false.
    take.workAmount = 0.5f;
    take.beforeMeasured = true;
    std::string error;
    std::atomic<float> value{0.0f};
    // The progress span starts at 0.2 and is 0.5 wide, so a finished analysis reports 0.2 + 0.5 =
    // 0.7.
    Progress progress{&value, nullptr, nullptr, 0.2f, 0.5f};
    const unsigned csr = _mm_getcsr();
    ASSERT_TRUE(take.analyse(input, error, progress)) << error;
    EXPECT_EQ(_mm_getcsr(), csr);
    EXPECT_TRUE(error.empty());
    EXPECT_FLOAT_EQ(value.load(), 0.7f);

    EXPECT_TRUE(take.analysed);
    // analyse takes the samples out of input, so the caller's buffer comes back empty.
    EXPECT_EQ(input.channels, 0);
    EXPECT_TRUE(input.planes[0].empty() && input.planes[1].empty());
    EXPECT_EQ(take.audio.channels, 1);
    // Exact equality holds because the mean of two equal floats is that float.
    EXPECT_EQ(take.audio.planes[0], voice); // the mean of equal channels, at the file's own level
    EXPECT_EQ(take.workAmount, -1.0f);
    EXPECT_FALSE(take.beforeMeasured);

    const Report& r = take.report;
    EXPECT_EQ(r.sampleRate, rate);
    EXPECT_EQ(r.fileChannels, 2);
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.stereoDecision, 1);
    EXPECT_FLOAT_EQ(r.durationSeconds, static_cast<float>(voice.size() / rate));
    EXPECT_EQ(r.clippedSamples, 0);
    EXPECT_EQ(r.humBaseHz, 50.0f);
    EXPECT_EQ(r.humNotchCount, static_cast<std::int32_t>(take.humNotches.size()));
    // The hum has three harmonics, 50, 100 and 150 Hz, so at least three notches must be placed.
    EXPECT_GE(take.humNotches.size(), 3u);
    EXPECT_TRUE(take.floorFound);
    EXPECT_TRUE(r.noiseMeasured);
    EXPECT_TRUE(take.noise.measured);
    EXPECT_EQ(take.noise.fftSize, 2048);
    EXPECT_FALSE(r.pausesSilent);
    EXPECT_FALSE(r.noiseUnsteady);
    EXPECT_EQ(take.blockLength, 480);
    // There is one block per 480 samples, rounded up, so a partial last block counts.
    EXPECT_EQ(take.noiseBlocks.size(), (voice.size() + 479) / 480);
    // the profile learned after the notches describes the white noise alone
    const double noiseBin = 10.0 * std::log10(take.noise.power[400]) - take.analysisGainDb;
    // With fftSize 2048 at 48 kHz, bin 400 is at 9375 Hz, far above the hum. Removing the gain
    // should leave about -62 + 30.1 = -31.9 dB there.
    EXPECT_NEAR(noiseBin, -62.0 + 10.0 * std::log10(1024.0), 2.0);
    // noise level on the normalised scale: the white noise, no hum left
    EXPECT_NEAR(take.noiseLevelDb - take.analysisGainDb, -62.0f, 2.0f);
    // The voice must stand at least 25 dB above the noise on the same scale.
    EXPECT_GT(take.voiceLevelDb, take.noiseLevelDb + 25.0f);

    const sk::AudioBuffer& a = take.audio;
    EXPECT_FLOAT_EQ(r.before.samplePeakDb, samplePeakDb(a));
    EXPECT_FLOAT_EQ(r.before.truePeakDb, truePeakDb(a));
    EXPECT_NEAR(r.before.loudnessLufs, bufferLoudness(a, 0.0f), 0.05f);
    EXPECT_FLOAT_EQ(r.before.peakToLoudnessDb, r.before.truePeakDb - r.before.loudnessLufs);
    EXPECT_EQ(r.before.voiceLevelDb, -120.0f); // the pass's measures keep their defaults
    // These stay at their defaults because the after-pass has not run: -70 LUFS, a -18 LUFS target
    // and a -2 dB ceiling.
    EXPECT_EQ(r.after.loudnessLufs, -70.0f);
    EXPECT_EQ(r.targetLufs, -18.0f);
    EXPECT_EQ(r.ceilingDb, -2.0f);
}

TEST(TakeAnalysis, PausesOfDigitalSilenceAreAlreadySilent)
{
    const double rate = 44100.0;
    const auto& voice = takefix::speechWithPauses(rate);
    ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
    sk::AudioBuffer input = takefix::mono(voice, rate);
    Take take;
    std::string error;
    ASSERT_TRUE(take.analyse(input, error, Progress{}));
    // The pauses hold exact zeros, so there is no hum to find and no noise profile from them. A
    // mono file keeps decision 0, and 44100 Hz gives 441-sample blocks.
    EXPECT_TRUE(take.report.pausesSilent);
    EXPECT_FALSE(take.report.noiseUnsteady);
    EXPECT_EQ(take.report.humBaseHz, 0.0f);
    EXPECT_TRUE(take.humNotches.empty());
    EXPECT_FALSE(take.report.noiseMeasured);
    EXPECT_EQ(take.report.stereoDecision, 0);
    EXPECT_EQ(take.blockLength, 441);
}

TEST(TakeAnalysis, RefusalsKeepTheTakeUnanalysed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        sk::AudioBuffer input;
        const char* error;
        bool inputKept;
    };
    // Format and length refusals leave input intact with the report at defaults. The silent cases
    // have already consumed input, so it is not checked.
    std::vector<Case> cases;
    cases.push_back({"too short", takefix::mono(takefix::whiteNoise(23999, -20.0f, 1), 48000.0),
                     "The recording is too short (under half a second).", true});
    cases.push_back({"three channels", [] { sk::AudioBuffer b; b.channels = 3; return b; }(),
                     "This audio format cannot be prepared.", true});
    cases.push_back({"silent", takefix::mono(std::vector<float>(48000, 0.0f), 48000.0), "The recording is silent.", false});
    // The left is NaN and the right is 100, so both are cleared as unusable and the take becomes
    // silent.
    cases.push_back({"all NaN", takefix::stereo(std::vector<float>(48000, nan), std::vector<float>(48000, 100.0f), 48000.0),
                     "The recording is silent.", false});
    // 9e-6 is about -100.9 dBFS, just under the silence limit.
    cases.push_back({"under -100 dBFS", takefix::mono(std::vector<float>(48000, 9e-6f), 48000.0),
                     "The recording is silent.", false});
    for (Case& c : cases) {
        Take take;
        // Set beforehand so that each refusal is shown to clear it.
        take.analysed = true;
        std::string error;
        const sk::AudioBuffer before = c.input;
        const unsigned csr = _mm_getcsr();
        EXPECT_FALSE(take.analyse(c.input, error, Progress{})) << c.name;
        EXPECT_EQ(_mm_getcsr(), csr);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(take.analysed) << c.name;
        if (c.inputKept) {
            EXPECT_EQ(c.input.channels, before.channels) << c.name;
            EXPECT_EQ(c.input.planes[0].size(), before.planes[0].size()) << c.name;
            EXPECT_EQ(take.report.fileChannels, 1) << c.name; // defaults
        }
    }

    // exactly -100 dBFS is not silent
    sk::AudioBuffer quiet = takefix::mono(takefix::sine(48000, 48000.0, 440.0, 1e-5), 48000.0);
    // The sampled sine may never reach its full amplitude, so one sample is set to exactly 1e-5 to
    // make the peak -100 dBFS.
    quiet.planes[0][100] = 1e-5f;
    Take take;
    std::string error;
    EXPECT_TRUE(take.analyse(quiet, error, Progress{})) << error;
}

TEST(TakeAnalysis, UnusableSamplesAreRemovedAndCancellationLeavesTheErrorAlone)
{
    const double rate = 48000.0;
    std::vector<float> x = takefix::whiteNoise(48000, -20.0f, 8);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    x[20] = std::numeric_limits<float>::infinity();
    x[30] = 64.0f;
    x[40] = -1000.0f;
    sk::AudioBuffer input = takefix::mono(x, rate);
    Take take;
    std::string error;
    ASSERT_TRUE(take.analyse(input, error, Progress{}));
    // The NaN, infinity, 64 and -1000 samples must all read 0 afterwards.
    for (const std::size_t i : {10u, 20u, 30u, 40u})
        EXPECT_EQ(take.audio.planes[0][i], 0.0f);
    // With them gone, the -20 dB noise keeps the peak under 0 dBFS.
    EXPECT_LT(take.report.before.samplePeakDb, 0.0f);

    std::atomic<std::uint8_t> cancel{1};
    sk::AudioBuffer again = takefix::mono(x, rate);
    error = "kept";
    // The cancel is already raised, so analyse stops and keeps the caller's error text.
    EXPECT_FALSE(take.analyse(again, error, Progress{nullptr, &cancel, nullptr, 0.0f, 1.0f}));
    EXPECT_EQ(error, "kept");
    EXPECT_FALSE(take.analysed);
}

} // namespace

namespace {

// Random takes of every odd shape: the analysis answers with one of its own
// sentences or analyses the take, and never crashes or leaves a NaN behind.
TEST(TakeAnalysis, FuzzedTakesGetAnAnswer)
{
    // A fixed seed makes every round reproducible. Rates of 7999, 384001, 0, negative and infinite
    // are all out of range.
    std::mt19937 gen(20261214);
    const std::vector<double> rates{8000.0, 7999.0, 11025.0, 16000.0, 22050.0, 384001.0, 0.0, -48000.0,
                                    std::numeric_limits<double>::infinity()};
    const std::vector<float> palette{0.0f, 1e-30f, -1e-38f, 0.5f, -1.0f, 1.0f, 63.99f, 64.0f, -1e9f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(), 1e-5f, 0.25f};
    const std::vector<std::string> sentences{"This audio format cannot be prepared.",
                                             "The recording is too short (under half a second).",
                                             "The recording is silent."};
    int analysed = 0;
    for (int round = 0; round < 150; ++round) {
        sk::AudioBuffer input;
        input.sampleRate = rates[gen() % rates.size()];
        // Channel counts of 0 to 3, and fewer than 20000 frames, so even at 8000 Hz a take can
        // pass the half-second check.
        input.channels = static_cast<std::int32_t>(gen() % 4);
        const std::size_t n = gen() % 20000;
        for (int ch = 0; ch < 2; ++ch) {
            // One plane in eight gets up to two extra samples, so the stereo planes may differ in
            // length.
            const std::size_t len = (gen() % 8 == 0) ? n + gen() % 3 : n;
            auto& plane = input.planes[static_cast<std::size_t>(ch)];
            plane.resize(len);
            // Style 0 draws every sample from the palette. Style 1 is a sine made 60 dB quieter on
            // every third 800-sample stretch. Style 2 is small random values with a palette value
            // about once per 1000 samples.
            const int style = static_cast<int>(gen() % 3);
            for (std::size_t i = 0; i < len; ++i) {
                if (style == 0)
                    plane[i] = palette[gen() % palette.size()];
                else if (style == 1)
                    plane[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i))) * 0.3f
                        * ((i / 800) % 3 == 0 ? 0.001f : 1.0f);
                else
                    plane[i] = (gen() % 1000 == 0) ? palette[gen() % palette.size()]
                                                   : static_cast<float>(static_cast<int>(gen() % 2001) - 1000) * 1e-3f;
            }
        }
        Take take;
        std::string error;
        const bool ok = take.analyse(input, error, Progress{});
        if (ok) {
            ++analysed;
            EXPECT_TRUE(take.analysed);
            EXPECT_TRUE(std::isfinite(take.report.before.loudnessLufs)) << round;
            EXPECT_TRUE(std::isfinite(take.report.before.truePeakDb)) << round;
            EXPECT_TRUE(std::isfinite(take.noiseLevelDb)) << round;
            for (const double p : take.noise.power)
                ASSERT_TRUE(std::isfinite(p)) << round;
        } else {
            EXPECT_NE(std::find(sentences.begin(), sentences.end(), error), sentences.end()) << round << ": " << error;
        }
    }
    // More than 15 of the 150 rounds must reach a full analysis.
    EXPECT_GT(analysed, 15); // the loop reaches the whole analysis, not only the refusals
}

} // namespace

namespace {

TEST(TakeAnalysis, ACancelDuringTheAnalysisStopsItWithoutAMessage)
{
    const auto& voice = takefix::speechWithPauses(48000.0);
    ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
    sk::AudioBuffer input = takefix::mono(voice, 48000.0);
    std::atomic<float> value{0.0f};
    std::atomic<std::uint8_t> cancel{0};
    // The user asks for something else once the loudness was measured (its report).
    const std::function<void(float)> told = [&cancel](float reported) {
        if (reported >= 0.3f)
            cancel = 1;
    };
    sk::prep::Take take;
    std::string error = "kept";
    const bool ok =
        take.analyse(input, error, sk::prep::Progress{&value, &cancel, nullptr, 0.0f, 1.0f, nullptr, nullptr, &told});
    EXPECT_EQ(cancel.load(), 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "kept");
    EXPECT_FALSE(take.analysed);
    // A reading below 1 shows that the analysis stopped before finishing.
    EXPECT_LT(value.load(), 1.0f);
}

TEST(TakeAnalysis, ARaisedCancelStopsItAtTheFirstCheck)
{
    const auto& voice = takefix::speechWithPauses(48000.0);
    ASSERT_FALSE(voice.empty()) << "espeak-ng or sox failed";
    sk::AudioBuffer input = takefix::mono(voice, 48000.0);
    std::atomic<float> value{0.0f};
    std::atomic<std::uint8_t> cancel{1};
    sk::prep::Take take;
    std::string error = "kept";
    EXPECT_FALSE(take.analyse(input, error, sk::prep::Progress{&value, &cancel, nullptr, 0.0f, 1.0f}));
    EXPECT_EQ(error, "kept");
    EXPECT_FALSE(take.analysed);
}

TEST(TakeAnalysis, TheTakeRemovesItsOwnHum)
{
    sk::prep::Take take;
    // Two notches near 60 and 120 Hz, applied to both channels.
    take.humNotches = {{60.0f, 24.0f, 8.0f}, {120.0f, 18.0f, 10.0f}};
    const auto tone = takefix::sine(48000, 48000.0, 60.0, 0.3);
    sk::AudioBuffer b = takefix::stereo(tone, takefix::sine(48000, 48000.0, 120.0, 0.3), 48000.0);
    // The left holds the 60 Hz tone and the right the 120 Hz tone. After the first half second,
    // both must lie 17 dB under 0.3, about -27.5 dBFS.
    take.removeHum(b, 1.0f);
    for (auto& plane : b.planes) // the other notch's brief ring at the start aside
        plane.erase(plane.begin(), plane.begin() + 24000);
    EXPECT_LT(sk::prep::samplePeakDb(b), 20.0f * std::log10(0.3f) - 17.0f);
    sk::AudioBuffer same = takefix::mono(tone, 48000.0);
    take.removeHum(same, -1.0f); // amounts are clamped to 0..1
    // An amount of -1 becomes 0, and the samples come back bit for bit.
    EXPECT_EQ(same.planes[0], tone);
}

} // namespace

namespace {

TEST(TakeAnalysis, ABackgroundThatChangesIsNotLearnedFromThePauses)
{
    const double rate = 48000.0;
    std::vector<float> take = takefix::speechWithPauses(rate);
    ASSERT_FALSE(take.empty()) << "espeak-ng or sox failed";
    std::vector<float> noise = takefix::whiteNoise(take.size(), -65.0f, 41);
    for (std::size_t i = 0; i < noise.size(); ++i) // the noise swells by 24 dB over the take
        noise[i] *= std::pow(10.0f, 1.2f * static_cast<float>(i) / static_cast<float>(noise.size()));
    takefix::add(take, noise);
    // Three full-scale samples in a row form one clipped run of three.
    take[1000] = take[1001] = take[1002] = 1.0f; // and the file clips once
    sk::AudioBuffer input = takefix::mono(take, rate);
    sk::prep::Take t;
    std::string error;
    ASSERT_TRUE(t.analyse(input, error, sk::prep::Progress{})) << error;
    EXPECT_TRUE(t.floorFound);
    EXPECT_TRUE(t.report.noiseUnsteady);
    EXPECT_FALSE(t.report.pausesSilent);
    // The floor is still found, and more than 100 frames feed the profile, but it is not reported
    // as measured from the pauses.
    EXPECT_FALSE(t.report.noiseMeasured); // the whole-take estimate instead
    EXPECT_GT(t.noise.frames, 100);
    EXPECT_EQ(t.report.clippedSamples, 3);
}

} // namespace

} // namespace ORVA_TEST_FILE
