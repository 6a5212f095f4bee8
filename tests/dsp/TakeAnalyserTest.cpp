/*
 * Exercises sk::analyseTake on synthetic takes with known frame classes, on plain tones, on noise
 * and on synthesized speech. The tests cover frame sizing, classification, levels, pitch
 * statistics, the long-term spectrum, resonance finding, the stop flag, bit-identical results on a
 * WorkPool, and the voice model built from an analysis. The helpers build sine tones at a given
 * RMS, count the frames of a class, and compare two analyses field by field at the bit level.
 * Several tests work out frame counts as (samples - 4096) / 2048 + 1, using the frame length and
 * hop at 48 kHz.
 */
#include "SyntheticTake.h"

#include "dsp/AnalysisMaths.h"
#include "dsp/ComplexFft.h"
#include "dsp/TakeAnalyser.h"
#include "dsp/WorkPool.h"
#include "engine/io/AudioFile.h"
#include "tests/engine/ScopedEnv.h"
#include "tests/support/StopRaiser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <unistd.h>

namespace ORVA_TEST_FILE {

namespace {

using sk::FrameClass;
using synthetic::Segment;

// A sine whose RMS is db dB of full scale: the peak is 10^(db/20)·√2, so -20 dB gives a peak of
// about 0.141.
std::vector<float> toneOf(double hz, double seconds, double rate, double db)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    const double a = std::pow(10.0, db / 20.0) * std::numbers::sqrt2;
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

std::size_t countClass(const sk::TakeAnalysis& a, FrameClass c)
{
    return static_cast<std::size_t>(std::count(a.frameClasses.begin(), a.frameClasses.end(), sk::classByte(c)));
}

template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    // Compares the element storage byte for byte. The empty check keeps memcmp from being handed
    // the data pointers of empty vectors.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Compares bit patterns, so 0 and -0 differ and two NaNs with the same bits are equal, unlike ==.
bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Every field of two analyses, to the bit.
void expectSameAnalysis(const sk::TakeAnalysis& a, const sk::TakeAnalysis& b)
{
    EXPECT_EQ(a.valid, b.valid);
    // The double rate is compared by its 64 bits.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.sampleRate), std::bit_cast<std::uint64_t>(b.sampleRate));
    EXPECT_EQ(a.samples, b.samples);
    // Each name is paired with both values, so a failing float is reported by name.
    const std::pair<const char*, std::pair<float, float>> scalars[] = {
        {"durationSeconds", {a.durationSeconds, b.durationSeconds}},
        {"voiceSeconds", {a.voiceSeconds, b.voiceSeconds}},
        {"voicedSeconds", {a.voicedSeconds, b.voicedSeconds}},
        {"voiceLoudness", {a.voiceLoudness, b.voiceLoudness}},
        {"voiceLevel", {a.voiceLevel, b.voiceLevel}},
        {"noiseLevel", {a.noiseLevel, b.noiseLevel}},
        {"breathLevel", {a.breathLevel, b.breathLevel}},
        {"breathLevelP80", {a.breathLevelP80, b.breathLevelP80}},
        {"f0Median", {a.f0Median, b.f0Median}},
        {"f0P5", {a.f0P5, b.f0P5}},
        {"f0P10", {a.f0P10, b.f0P10}},
        {"f0P90", {a.f0P90, b.f0P90}},
        {"topHz", {a.topHz, b.topHz}},
        {"sibilanceHz", {a.sibilanceHz, b.sibilanceHz}},
        {"sibilanceExcessDb", {a.sibilanceExcessDb, b.sibilanceExcessDb}},
        {"crestDb", {a.crestDb, b.crestDb}},
        {"spreadDb", {a.spreadDb, b.spreadDb}},
    };
    for (const auto& [name, values] : scalars)
        EXPECT_TRUE(sameBits(values.first, values.second)) << name << ": " << values.first << " vs " << values.second;
    EXPECT_EQ(a.breathEvents, b.breathEvents);
    EXPECT_EQ(a.sibilantFrames, b.sibilantFrames);
    EXPECT_EQ(a.frameLength, b.frameLength);
    EXPECT_EQ(a.hop, b.hop);
    EXPECT_EQ(a.frameClasses, b.frameClasses);
    EXPECT_EQ(a.breathFrames, b.breathFrames);
    EXPECT_TRUE(sameBits(a.gridHz, b.gridHz));
    EXPECT_TRUE(sameBits(a.spectrumDb, b.spectrumDb));
    EXPECT_TRUE(sameBits(a.envelopeDb, b.envelopeDb));
    EXPECT_TRUE(sameBits(a.toneDb, b.toneDb));
    EXPECT_TRUE(sameBits(a.noiseDb, b.noiseDb));
    EXPECT_TRUE(sameBits(a.sibilanceEnergy, b.sibilanceEnergy));
    // ASSERT stops here on a size mismatch, so the loop never reads past the shorter list.
    ASSERT_EQ(a.resonances.size(), b.resonances.size());
    for (std::size_t i = 0; i < a.resonances.size(); ++i) {
        const sk::Resonance &r = a.resonances[i], &q = b.resonances[i];
        EXPECT_TRUE(sameBits(r.freqHz, q.freqHz) && sameBits(r.cutDb, q.cutDb) && sameBits(r.q, q.q) &&
                    sameBits(r.prominenceDb, q.prominenceDb))
            << "resonance " << i;
    }
}

TEST(TakeAnalyser, FrameLengthByRateAndShortSignals)
{
    struct Case {
        double rate;
        std::int32_t length;
    };
    // Rates above 30000 Hz must use 4096-sample frames and 30000 Hz or below must use 2048, always
    // with a hop of half the frame; 30001 and 30000 straddle the boundary. With no samples, the
    // analysis still reports frame length, hop and rate, and it is not valid.
    for (const Case c : {Case{96000, 4096}, Case{48000, 4096}, Case{44100, 4096}, Case{30001, 4096},
                         Case{30000, 2048}, Case{22050, 2048}, Case{16000, 2048}}) {
        const sk::TakeAnalysis a = sk::analyseTake(nullptr, 0, c.rate, nullptr);
        EXPECT_EQ(a.frameLength, c.length) << c.rate;
        EXPECT_EQ(a.hop, c.length / 2) << c.rate;
        EXPECT_EQ(a.sampleRate, c.rate);
        EXPECT_FALSE(a.valid);
    }
    const std::vector<float> x = toneOf(200.0, 1.0, 44100.0, -20.0);
    // 16383 samples yield no frames, while 16384 yield (16384 - 4096) / 2048 + 1 = 7. Below 16384
    // samples the analysis must have neither frames nor grid, yet still report length and
    // duration.
    const sk::TakeAnalysis shortTake = sk::analyseTake(x.data(), 16383, 44100.0, nullptr);
    EXPECT_TRUE(shortTake.frameClasses.empty());
    EXPECT_TRUE(shortTake.gridHz.empty());
    EXPECT_EQ(shortTake.samples, 16383u);
    EXPECT_NEAR(shortTake.durationSeconds, 16383.0f / 44100.0f, 1e-6f);
    const sk::TakeAnalysis sevenFrames = sk::analyseTake(x.data(), 16384, 44100.0, nullptr);
    EXPECT_EQ(sevenFrames.frameClasses.size(), 7u);
    EXPECT_FALSE(sevenFrames.valid); // 7 frames cannot hold 20 voiced ones
    ASSERT_FALSE(sevenFrames.gridHz.empty());
    // The grid must start at 50 Hz and rise in twelfth-octave steps to the last point not above
    // 0.46 × rate, which is 20286 Hz at 44.1 kHz.
    EXPECT_EQ(sevenFrames.gridHz.front(), 50.0f);
    EXPECT_LE(sevenFrames.gridHz.back(), 0.46f * 44100.0f);
    EXPECT_GT(sevenFrames.gridHz.back() * std::pow(2.0f, 1.0f / 12.0f), 0.46f * 44100.0f);
}

TEST(TakeAnalyser, ClassifiesSyntheticTakesAtEveryRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const synthetic::Take t = synthetic::mixedTake(rate);
        const sk::TakeAnalysis a = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr);
        ASSERT_TRUE(a.valid) << rate;
        // truthOf gives 255 to frames straddling two segments, and those are skipped, so the 95 %
        // share is measured only on frames built as one class.
        const auto truth = synthetic::truthOf(t, a.frameLength, a.hop, a.frameClasses.size());
        for (FrameClass c : {FrameClass::silence, FrameClass::voiced, FrameClass::sibilant, FrameClass::breath}) {
            std::size_t built = 0, matched = 0;
            for (std::size_t k = 0; k < truth.size(); ++k)
                if (truth[k] == sk::classByte(c)) {
                    ++built;
                    matched += a.frameClasses[k] == truth[k];
                }
            // Each class needs more than ten clean frames for its share to mean anything.
            ASSERT_GT(built, 10u);
            const double share = static_cast<double>(matched) / static_cast<double>(built);
            std::printf("    %g Hz, class %d: %zu of %zu frames (%.1f %%) as built\n", rate, sk::classByte(c), matched,
                        built, 100.0 * share);
            EXPECT_GE(share, 0.95) << rate << " Hz, class " << int(sk::classByte(c));
        }
        // a vibrato of +-1.5 % around 210 Hz
        EXPECT_NEAR(a.f0Median, 210.0f, 2.1f) << rate;
        // f0 follows 210·(1 + 0.015·sin), whose 10th and 90th percentiles sit at sin = ∓sin(0.4π)
        // ≈ ∓0.95. For P90 that is 210 × 1.01425 ≈ 213.0 Hz, and 2.1 Hz is 1 % of 210.
        EXPECT_NEAR(a.f0P10, 210.0f * (1.0f - 0.015f * 0.95f), 2.1f) << rate;
        EXPECT_NEAR(a.f0P90, 210.0f * (1.0f + 0.015f * 0.95f), 2.1f) << rate;
        EXPECT_LE(a.f0P5, a.f0P10);
        // makeTake scales voiced segments to -20 dB RMS and lays the floor at -85 dB.
        EXPECT_NEAR(a.voiceLevel, -20.0f, 1.0f);
        EXPECT_NEAR(a.noiseLevel, -85.0f, 1.0f);
        // mixedTake holds one breath segment in each of its four cycles.
        EXPECT_EQ(a.breathEvents, 4) << rate;
        EXPECT_LT(a.breathLevel, a.voiceLevel - 15.0f);
        EXPECT_GE(a.breathLevelP80, a.breathLevel);
        EXPECT_EQ(a.sibilantFrames, static_cast<std::int32_t>(countClass(a, FrameClass::sibilant)));
        // makeTake band-passes the sibilant noise to 4–10 kHz.
        EXPECT_GE(a.sibilanceHz, 4000.0f);
        EXPECT_LE(a.sibilanceHz, 10000.0f);
        EXPECT_GT(a.sibilanceExcessDb, 0.0f);
        EXPECT_LT(a.spreadDb, 3.0f);
        // The voiced harmonics stop below 4 kHz, the makeTake default.
        EXPECT_GT(a.topHz, 3000.0f);
        EXPECT_LT(a.topHz, 8000.0f);
        ASSERT_EQ(a.spectrumDb.size(), a.gridHz.size());
        ASSERT_EQ(a.noiseDb.size(), a.gridHz.size());
        ASSERT_EQ(a.toneDb.size(), a.gridHz.size());
        ASSERT_EQ(a.sibilanceEnergy.size(), a.frameClasses.size());
        ASSERT_EQ(a.breathFrames.size(), a.frameClasses.size());
        // A frame flagged in breathFrames must also be classed as breath.
        for (std::size_t k = 0; k < a.frameClasses.size(); ++k) {
            if (a.breathFrames[k]) {
                ASSERT_EQ(a.frameClasses[k], sk::classByte(FrameClass::breath));
            }
        }
    }
}

TEST(TakeAnalyser, SteadyVowelSpectrumEqualsTheAverageOfEverySavedFrame)
{
    // The analyser sums steady vowels as it goes; here every frame's spectrum is kept and
    // averaged afterwards, the direct way.
    const double rate = 48000.0;
    const synthetic::Take t = synthetic::mixedTake(rate, 6);
    const sk::TakeAnalysis a = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr);
    ASSERT_TRUE(a.valid);
    const std::size_t frames = a.frameClasses.size();
    std::vector<float> xd;
    // Decimates by 4, to 12 kHz, for the pitch search; this matches the 12000.0 rate passed to
    // yinPitch.
    sk::decimateBlackman(t.samples.data(), static_cast<std::int64_t>(t.samples.size()), 4, xd);
    std::vector<float> scratch;
    std::vector<std::vector<double>> saved(frames);
    sk::ComplexFft fft(4096);
    std::vector<double> in(4096), voicedSum(2049, 0.0);
    int voiced = 0;
    for (std::size_t k = 0; k < frames; ++k) {
        // Class byte 1 is voiced, as the given classes in the other tests use it.
        if (a.frameClasses[k] != 1)
            continue;
        float pitch = 0.0f, aperiodicity = 1.0f;
        // (k·2048 + 2048) / 4 is the centre of frame k in decimated samples, and subtracting 210
        // centres the 420-sample window on it.
        sk::yinPitch(xd, static_cast<std::int64_t>((k * 2048 + 2048) / 4) - 210, 420, 10, 218, 12000.0, scratch, pitch,
                     aperiodicity);
        // Hann window over the 4096 full-rate samples of frame k, which starts at k·2048.
        for (std::size_t i = 0; i < 4096; ++i)
            in[i] = (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 4096.0)) *
                    t.samples[k * 2048 + i];
        std::vector<double> p(2049);
        fft.powerSpectrum(in.data(), p.data());
        for (std::size_t j = 0; j < p.size(); ++j)
            voicedSum[j] += p[j];
        ++voiced;
        // Only clearly periodic frames, with aperiodicity below 0.2, are kept for the steady
        // average.
        if (aperiodicity < 0.2f)
            saved[k] = std::move(p);
    }
    std::vector<double> steady(2049, 0.0);
    int steadyCount = 0;
    // A steady frame must be periodic and have a voiced frame on each side, so the first and last
    // frames never qualify.
    for (std::size_t k = 1; k + 1 < frames; ++k)
        if (!saved[k].empty() && a.frameClasses[k - 1] == 1 && a.frameClasses[k + 1] == 1) {
            for (std::size_t j = 0; j < steady.size(); ++j)
                steady[j] += saved[k][j];
            ++steadyCount;
        }
    ASSERT_GE(steadyCount, 20);
    // At least 20 steady frames and at least 30 % of the voiced ones are required, so the average
    // does not rest on a handful.
    ASSERT_GE(steadyCount, static_cast<int>(0.3 * voiced));
    for (double& v : steady)
        v /= steadyCount;
    // Bins are rate / 4096 = 11.72 Hz wide at 48 kHz.
    std::vector<float> expected = sk::bandCurveDb(steady, rate / 4096.0, a.gridHz);
    std::size_t i = 1;
    // Finds the first grid point above 1 kHz. With points at 50·2^(n/12), 1000 Hz lies between n =
    // 51 (about 945 Hz) and n = 52 (about 1001 Hz).
    while (a.gridHz[i] <= 1000.0f)
        ++i;
    const float u = (std::log2(1000.0f) - std::log2(a.gridHz[i - 1])) /
                    (std::log2(a.gridHz[i]) - std::log2(a.gridHz[i - 1]));
    // The level at 1 kHz, by linear interpolation in log2 frequency. The analyser's spectrum must
    // equal this curve shifted to 0 dB at 1 kHz, to within 4 units in the last place.
    const float reference = expected[i - 1] + (expected[i] - expected[i - 1]) * u;
    ASSERT_EQ(expected.size(), a.spectrumDb.size());
    for (std::size_t g = 0; g < expected.size(); ++g)
        ASSERT_FLOAT_EQ(a.spectrumDb[g], expected[g] - reference) << a.gridHz[g] << " Hz";
}

TEST(TakeAnalyser, FindsABellAddedToASungTake)
{
    // A melody of nine notes, so that the harmonics average out of the long-term spectrum,
    // through a +9 dB, Q 8 bell.
    const double rate = 48000.0;
    synthetic::Take all;
    // Each note is 0.3 s of silence then 1.2 s voiced, seeded by its own f0 so the noise differs
    // from note to note. Only the samples are joined, so all.segments stays empty.
    for (double f0 : {160.0, 190.0, 230.0, 270.0, 310.0, 175.0, 205.0, 250.0, 290.0}) {
        const synthetic::Take t = synthetic::makeTake(
            rate, {{FrameClass::silence, 0.3}, {FrameClass::voiced, 1.2}}, f0, static_cast<unsigned>(f0));
        all.samples.insert(all.samples.end(), t.samples.begin(), t.samples.end());
    }
    const sk::TakeAnalysis plain = sk::analyseTake(all.samples.data(), all.samples.size(), rate, nullptr);
    ASSERT_TRUE(plain.valid);
    // Without the bell the take must show no resonance, so any resonance found afterwards comes
    // from the filter.
    EXPECT_TRUE(plain.resonances.empty());
    // A peak filter at 2500 Hz, Q 8, +9 dB, applied in place.
    synthetic::runBiquad(sk::designBiquad(sk::kBiquadPeak, rate, 2500.0, 8.0, 9.0), all.samples);
    const sk::TakeAnalysis a = sk::analyseTake(all.samples.data(), all.samples.size(), rate, nullptr);
    ASSERT_TRUE(a.valid);
    ASSERT_FALSE(a.resonances.empty());
    // Within a third of an octave of 2500 Hz, roughly 1984 to 3150 Hz.
    EXPECT_LT(std::abs(std::log2(a.resonances[0].freqHz / 2500.0f)), 1.0f / 3.0f);
}

TEST(TakeAnalyser, SteadyMainsHumNearTheFloorIsSilence)
{
    // A take that never pauses: a steady tone at -50 dB under two sung phrases. At 120 Hz
    // (a mains harmonic) the tone is the floor; at 130 Hz it is a voice.
    const double rate = 48000.0;
    for (auto [hz, expected] : {std::pair{120.0, FrameClass::silence}, std::pair{130.0, FrameClass::voiced}}) {
        std::vector<float> x = toneOf(hz, 8.0, rate, -50.0);
        const synthetic::Take voice = synthetic::makeTake(
            rate, {{FrameClass::voiced, 2.0}, {FrameClass::silence, 4.0}, {FrameClass::voiced, 2.0}}, 210.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += voice.samples[i] * (i < 96000 || i >= 288000 ? 1.0f : 0.0f);
        const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), rate, nullptr);
        // frames 50..130 lie in the hum-only stretch (2.1 s to 5.6 s)
        for (std::size_t k = 50; k < 130; ++k)
            ASSERT_EQ(a.frameClasses[k], sk::classByte(expected)) << hz << " Hz, frame " << k;
    }
}

TEST(TakeAnalyser, ShortBreathRightAfterAVowelIsOtherVoice)
{
    // A breath straight after a phrase: 0.12 s gives three breath-like frames (the tail of
    // the vowel, not a breath); 0.16 s gives four, which count. After a pause both count.
    struct Case {
        double seconds;
        bool afterVowel;
        std::string expected; // the classes following the last voiced frame
    };
    for (const Case& c : {Case{0.12, true, "4440"}, Case{0.16, true, "33330"}, Case{0.12, false, "000"}}) {
        std::vector<Segment> s{{FrameClass::silence, 0.5}, {FrameClass::voiced, 1.5}};
        if (!c.afterVowel)
            s.push_back({FrameClass::silence, 0.5});
        s.push_back({FrameClass::breath, c.seconds});
        s.push_back({FrameClass::silence, 0.5});
        const synthetic::Take t = synthetic::makeTake(48000.0, s);
        const sk::TakeAnalysis a = sk::analyseTake(t.samples.data(), t.samples.size(), 48000.0, nullptr);
        ASSERT_TRUE(a.valid);
        std::string after;
        // The reverse distance to the last byte 1 is the number of frames after it, so the loop
        // starts on the frame just after the last voiced one. With no voiced frame it starts at 0.
        const auto lastVoiced = static_cast<std::size_t>(
            std::find(a.frameClasses.rbegin(), a.frameClasses.rend(), 1) - a.frameClasses.rbegin());
        for (std::size_t k = a.frameClasses.size() - lastVoiced; k < a.frameClasses.size(); ++k)
            after += static_cast<char>('0' + a.frameClasses[k]);
        // Only the leading part of the tail is compared, so any number of later frames passes.
        EXPECT_EQ(after.substr(0, c.expected.size()), c.expected) << c.seconds << " s";
        if (!c.afterVowel) {
            // After a pause, the tail must also hold a run of five breath frames somewhere.
            EXPECT_NE(after.find("33333"), std::string::npos) << after;
        }
    }
}

TEST(TakeAnalyser, TwentyVoicedFramesMakeAValidAnalysis)
{
    const double rate = 48000.0;
    const std::vector<float> x = toneOf(220.0, 3.0, rate, -20.0);
    // 3 s at 48 kHz is 144000 samples, giving (144000 - 4096) / 2048 + 1 = 69 frames.
    const std::size_t frames = (x.size() - 4096) / 2048 + 1;
    for (int voiced : {19, 20}) {
        std::vector<std::uint8_t> given(frames, 0);
        // The given classes mark only the first 19 or 20 frames voiced and the rest silent;
        // validity follows the given count, with 20 as the threshold.
        std::fill(given.begin(), given.begin() + voiced, 1);
        const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), rate, &given);
        EXPECT_EQ(a.valid, voiced == 20);
        // voicedSeconds counts hops: 20 × 2048 / 48000 ≈ 0.853 s.
        EXPECT_NEAR(a.voicedSeconds, voiced * 2048.0f / 48000.0f, 1e-5f);
        // the analyser keeps its own classes: the tone is voiced throughout
        EXPECT_EQ(countClass(a, FrameClass::voiced), frames);
    }
}

TEST(TakeAnalyser, GivenVoicedFramesWithoutOwnVoiceKeepTheLevelDefaults)
{
    // Noise has no voiced frame of its own; given classes call 30 of its frames voiced.
    const double rate = 48000.0;
    const synthetic::Take noise =
        synthetic::makeTake(rate, {{FrameClass::sibilant, 1.5}, {FrameClass::silence, 1.5}}, 210.0, 5);
    const std::size_t frames = (noise.samples.size() - 4096) / 2048 + 1;
    std::vector<std::uint8_t> given(frames, 0);
    std::fill(given.begin(), given.begin() + 30, 1);
    // The given count makes the analysis valid, but with no voiced frame of its own, voiceLevel
    // and voiceLoudness must stay at -30 dB.
    const sk::TakeAnalysis a = sk::analyseTake(noise.samples.data(), noise.samples.size(), rate, &given);
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(countClass(a, FrameClass::voiced), 0u);
    EXPECT_EQ(a.voiceLevel, -30.0f);
    EXPECT_EQ(a.voiceLoudness, -30.0f);
    EXPECT_LE(a.noiseLevel, -60.0f);
    EXPECT_LT(a.breathLevel, -59.9f);
}

TEST(TakeAnalyser, GivenClassesOfAnotherLengthAreIgnoredButNamedInTheTrace)
{
    const double rate = 48000.0;
    const synthetic::Take t = synthetic::mixedTake(rate, 3);
    const sk::TakeAnalysis own = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr);
    // One frame longer than the analyser's own count and all voiced; the result must match the
    // analysis run without given classes.
    const std::vector<std::uint8_t> wrong(own.frameClasses.size() + 1, 1);
    // Setting SK_AN_DEBUG to 1 turns on the trace to stderr, which gtest captures here.
    ScopedEnv debug("SK_AN_DEBUG", "1");
    testing::internal::CaptureStderr();
    const sk::TakeAnalysis a = sk::analyseTake(t.samples.data(), t.samples.size(), rate, &wrong);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.frameClasses, own.frameClasses);
    EXPECT_EQ(a.voicedSeconds, own.voicedSeconds);
    EXPECT_EQ(a.spectrumDb, own.spectrumDb);
    EXPECT_EQ(a.crestDb, own.crestDb);
    // rfind from position 0 checks that the trace starts with the prefix.
    EXPECT_EQ(trace.rfind("    analyzer: ", 0), 0u) << trace;
    EXPECT_NE(trace.find(" voiced (given classes), "), std::string::npos) << trace;
    EXPECT_NE(trace.find("vowels for the tone (used)"), std::string::npos) << trace;
    EXPECT_EQ(trace.back(), '\n');

    // The switch is still set at this point; without given classes, the trace must name own
    // classes.
    testing::internal::CaptureStderr();
    (void)sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(own classes)"), std::string::npos);
}

TEST(TakeAnalyser, NoTraceWithoutTheSwitch)
{
    // With the switch given no value, the analyser must print nothing.
    ScopedEnv debug("SK_AN_DEBUG", nullptr);
    const synthetic::Take t = synthetic::mixedTake(44100.0, 4);
    testing::internal::CaptureStderr();
    (void)sk::analyseTake(t.samples.data(), t.samples.size(), 44100.0, nullptr);
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
}

TEST(TakeAnalyser, TopFrequencyAndSibilanceDefaults)
{
    // Harmonics below 1.8 kHz and no sibilants: nothing stands above the floor past 2 kHz.
    for (double rate : {48000.0, 16000.0}) {
        // Seed 9, with harmonics below 1800 Hz.
        const synthetic::Take t = synthetic::makeTake(
            rate, {{FrameClass::silence, 1.0}, {FrameClass::voiced, 2.0}, {FrameClass::silence, 1.0}}, 210.0, 9,
            1800.0);
        const sk::TakeAnalysis a = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr);
        ASSERT_TRUE(a.valid) << rate;
        // 2000 Hz is the value expected when nothing stands above the floor past 2 kHz.
        EXPECT_EQ(a.topHz, 2000.0f) << rate;
        EXPECT_EQ(a.sibilantFrames, 0);
        // The sibilance frequency default is 6500 Hz, or 0.4 × rate where that is lower. 16250 ×
        // 0.4 = 6500, so 16 kHz gives 6400 Hz.
        EXPECT_EQ(a.sibilanceHz, rate >= 16250.0 ? 6500.0f : 0.4f * static_cast<float>(rate)) << rate;
    }
}

TEST(TakeAnalyser, NonFiniteSamplesGiveAnAnalysisNotACrash)
{
    const synthetic::Take t = synthetic::mixedTake(48000.0, 8);
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        std::vector<float> x = t.samples;
        // Every 7919th sample from 100000 on is replaced, so many frames are reached.
        for (std::size_t i = 100000; i < x.size(); i += 7919)
            x[i] = bad;
        const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), 48000.0, nullptr);
        // The frame count must still match the take's length, and building a voice model from the
        // result must not crash either.
        EXPECT_EQ(a.frameClasses.size(), (x.size() - 4096) / 2048 + 1);
        (void)sk::buildVoiceModel(a);
    }
}

TEST(TakeAnalyser, AStopFlagGivesUpWithNothingHalfDone)
{
    // A raised flag gives the default analysis (no frames, no grid, not valid) rather
    // than whatever the stages before it filled in; a lowered one changes nothing.
    const double rate = 44100.0;
    const synthetic::Take t = synthetic::mixedTake(rate, 2);
    const sk::TakeAnalysis plain = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr);
    ASSERT_TRUE(plain.valid);
    // The flag is passed as a pointer to a const atomic, so the analyser can only read it.
    const std::atomic<bool> lowered{false}, raised{true};

    // A lowered flag must leave the results equal to those of the run without a flag.
    const sk::TakeAnalysis going = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr, &lowered);
    EXPECT_TRUE(going.valid);
    EXPECT_EQ(going.frameClasses, plain.frameClasses);
    EXPECT_EQ(going.spectrumDb, plain.spectrumDb);
    EXPECT_EQ(going.sibilanceEnergy, plain.sibilanceEnergy);
    EXPECT_EQ(going.spreadDb, plain.spreadDb);

    const sk::TakeAnalysis stopped = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr, &raised);
    // A default-constructed analysis supplies the values that the stopped run must match.
    const sk::TakeAnalysis fresh;
    EXPECT_FALSE(stopped.valid);
    EXPECT_TRUE(stopped.frameClasses.empty());
    EXPECT_TRUE(stopped.gridHz.empty());
    EXPECT_EQ(stopped.samples, fresh.samples);
    EXPECT_EQ(stopped.sampleRate, fresh.sampleRate);
    EXPECT_EQ(stopped.frameLength, fresh.frameLength);
}

TEST(TakeAnalyser, OnAPoolEveryThreadCountGivesTheAnalysisOfOne)
{
    // Takes of several chunks of frames and several ranges of decimated samples, with a
    // ragged last chunk; at a rate that decimates by 4, one that decimates by 2 and one
    // with the short frame and no decimation; own classes and given ones.
    struct Case {
        double rate;
        int cycles;
        bool given;
    };
    for (const Case c : {Case{48000.0, 4, false}, Case{48000.0, 4, true}, Case{22050.0, 5, false},
                         Case{16000.0, 6, false}}) {
        const synthetic::Take t = synthetic::mixedTake(c.rate, 5, c.cycles);
        // A second take with the same segments but seed 9 has the same length and so the same
        // frame count; its own classes serve as the given ones.
        const synthetic::Take other = synthetic::mixedTake(c.rate, 9, c.cycles);
        const sk::TakeAnalysis otherOwn = sk::analyseTake(other.samples.data(), other.samples.size(), c.rate, nullptr);
        const std::vector<std::uint8_t>* given = c.given ? &otherOwn.frameClasses : nullptr;
        const sk::TakeAnalysis alone = sk::analyseTake(t.samples.data(), t.samples.size(), c.rate, given);
        ASSERT_TRUE(alone.valid);
        ASSERT_GT(alone.frameClasses.size(), 3u * 128u) << "fewer frames than the chunks this is about";
        for (const int threads : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + (c.given ? "given" : "own") + " classes, " +
                         std::to_string(threads) + " threads");
            // A pool of each size must reproduce the single-threaded analysis to the bit.
            sk::WorkPool pool(threads);
            const sk::TakeAnalysis shared =
                sk::analyseTake(t.samples.data(), t.samples.size(), c.rate, given, nullptr, &pool);
            expectSameAnalysis(shared, alone);
        }
    }
}

TEST(TakeAnalyser, OnAPoolARaisedStopEndsEveryStageSoon)
{
    // A stop raised at pieces spread over the whole analysis on 4 threads: the analysis
    // ends soon after with the default analysis. Soon in the work the pool hands out
    // after the stop: at most a quarter of the analysis's pieces (most of them return at
    // once), and at most one new call of the pool for each thread, opened by a piece
    // already under way.
    const double rate = 48000.0;
    // Sixteen cycles make about 66.9 s of audio, enough pieces for the stop to land in every
    // stage.
    const synthetic::Take t = synthetic::mixedTake(rate, 7, 16);
    sk::WorkPool pool(4);
    const auto walk = [&](std::atomic<bool>& stop) {
        return sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr, &stop, &pool);
    };
    // piecesOf runs the analysis once and counts the pieces the pool hands out.
    const std::uint64_t whole = sk::test::piecesOf(pool, walk);
    ASSERT_GT(whole, 100u);

    constexpr std::uint64_t kMoments = 10;
    int stoppedRuns = 0;
    std::uint64_t largest = 0;
    for (std::uint64_t m = 0; m < kMoments; ++m) {
        // The midpoints of ten equal slices of the run: whole/20, 3·whole/20, up to 19·whole/20.
        const std::uint64_t at = whole * (2 * m + 1) / (2 * kMoments);
        SCOPED_TRACE("stopped at piece " + std::to_string(at) + " of " + std::to_string(whole));
        const auto run = sk::test::runWithStopAtPiece(pool, at, walk);
        ASSERT_TRUE(run.raised);
        // after counts the pieces handed out after the stop, and callsAfter counts the new pool
        // calls made after it.
        EXPECT_LE(run.after, whole / 4);
        EXPECT_LE(run.callsAfter, static_cast<std::uint64_t>(pool.threads()));
        largest = std::max(largest, run.after);
        const sk::TakeAnalysis& a = run.result;
        // A run that is still valid had already passed its last check of the flag, so it is
        // skipped.
        if (a.valid)
            continue; // the stop came after its last look
        ++stoppedRuns;
        EXPECT_TRUE(a.frameClasses.empty());
        EXPECT_TRUE(a.gridHz.empty());
        EXPECT_TRUE(a.sibilanceEnergy.empty());
        EXPECT_EQ(a.samples, 0u);
    }
    // At most one of the ten stops may come too late to take effect.
    EXPECT_GE(stoppedRuns, static_cast<int>(kMoments) - 1);
    std::printf("[ figures  ] analysis of %.0f s on 4 threads: %llu pieces; %d stops, at most %llu handed out after one\n",
                static_cast<double>(t.samples.size()) / rate, static_cast<unsigned long long>(whole), stoppedRuns,
                static_cast<unsigned long long>(largest));
}

TEST(TakeAnalyser, VoiceModelFromTheAnalysis)
{
    // An empty analysis must give these defaults in the first eight slots and zeros in all the
    // rest.
    const sk::VoiceModel defaults = sk::buildVoiceModel(sk::TakeAnalysis{});
    const float head[8] = {0, 150, 100, 110, 220, 6500, 12000, 0};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(defaults[i], head[i]) << i;
    for (std::size_t i = 8; i < sk::VoiceModel::kCount; ++i)
        EXPECT_EQ(defaults[i], 0.0f) << i;

    const synthetic::Take t = synthetic::mixedTake(48000.0);
    const sk::TakeAnalysis a = sk::analyseTake(t.samples.data(), t.samples.size(), 48000.0, nullptr);
    ASSERT_TRUE(a.valid);
    const sk::VoiceModel m = sk::buildVoiceModel(a);
    // Slot 0 is 1 for a valid analysis. Slots 1 to 7 copy the pitch percentiles, the sibilance
    // frequency, the top frequency and the voice duration.
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[1], a.f0Median);
    EXPECT_EQ(m[2], a.f0P5);
    EXPECT_EQ(m[3], a.f0P10);
    EXPECT_EQ(m[4], a.f0P90);
    EXPECT_EQ(m[5], a.sibilanceHz);
    EXPECT_EQ(m[6], a.topHz);
    EXPECT_EQ(m[7], a.voiceSeconds);
    // point k = 24 is 50 x 2^4 = 800 Hz, exactly on the grid (50 x 2^(48/12))
    EXPECT_NEAR(m[8 + 24], a.toneDb[48], 1e-3f);
    EXPECT_EQ(m[8], a.toneDb[0]); // 50 Hz, the first grid point
    // Point k sits at 50·2^(k/6), every second grid point. Slot 60 + k is 1 only where the point
    // lies between 0.8 × f0P10 and 1.05 × topHz.
    for (std::size_t k = 0; k < sk::VoiceModel::kPoints; ++k) {
        const float f = 50.0f * std::pow(2.0f, static_cast<float>(k) / 6.0f);
        const bool in = f >= 0.8f * a.f0P10 && f <= 1.05f * a.topHz;
        EXPECT_EQ(m[60 + k], in ? 1.0f : 0.0f) << f;
    }
}

TEST(TakeAnalyser, SpeechHasVoicedAndSibilantFramesWhereItsPhonemesAre)
{
    // A file name carrying the process id keeps parallel runs apart.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("orva-speech-" + std::to_string(::getpid()) + ".wav")).string();
    const std::string command = "espeak-ng -w '" + path + "' 'She sells sea shells. Six sharp swans.' 2>/dev/null";
    // espeak-ng writes the wav with its stderr discarded; a non-zero exit fails the test.
    ASSERT_EQ(std::system(command.c_str()), 0) << "espeak-ng is needed for this test";
    sk::AudioBuffer speech;
    sk::AudioFileInfo info;
    std::string error;
    const bool loaded = sk::loadAudioFile(path, speech, info, error, 60.0, nullptr);
    // The file is removed before the load result is checked, so a failed load leaves no file
    // behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded) << error;
    // Only the first channel is analysed.
    const std::vector<float>& x = speech.planes[0];
    const sk::TakeAnalysis a = sk::analyseTake(x.data(), x.size(), speech.sampleRate, nullptr);
    ASSERT_TRUE(a.valid);
    EXPECT_GE(countClass(a, FrameClass::voiced), 20u);
    EXPECT_GE(countClass(a, FrameClass::sibilant), 8u);
    EXPECT_GT(a.f0Median, 70.0f);
    EXPECT_LT(a.f0Median, 250.0f);
    // Both sentences open on a hissed consonant ("sh", "s") before their first vowel.
    const auto& c = a.frameClasses;
    std::size_t k = 0;
    for (int sentence = 0; sentence < 2; ++sentence) {
        // Skips leading silence; the first frame that is not silence must be sibilant.
        while (k < c.size() && c[k] == sk::classByte(FrameClass::silence))
            ++k;
        ASSERT_LT(k, c.size());
        EXPECT_EQ(c[k], sk::classByte(FrameClass::sibilant)) << "sentence " << sentence << ", frame " << k;
        // on to the pause between the sentences (at least 3 silent frames)
        std::size_t quiet = 0;
        // Advances until three silent frames in a row, the pause before the next sentence; any
        // frame that is not silent resets the count.
        while (k < c.size() && quiet < 3) {
            quiet = c[k] == sk::classByte(FrameClass::silence) ? quiet + 1 : 0;
            ++k;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
