// The preparation pass end to end on raw takes made here, measured by libebur128
// rather than by our own meter: loudness on target, true peak under the ceiling,
// hum and noise lower in the pauses; and its cache, its repeatability and its
// cancellation.
#include "prep/BufferMeasures.h"
#include "prep/Job.h"
#include "prep/PreparationPass.h"
#include "prep/Take.h"

#include "dsp/Decibels.h"
#include "dsp/Upsampler2x.h"
#include "dsp/WorkPool.h"
#include "dsp/SampleSpares.h"
#include "engine/io/WavWriter.h"
#include "tests/support/Rests.h"
#include "tests/support/StopRaiser.h"
#include "tests/engine/AudioTestFolder.h"
#include "tests/prep/RawTakes.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::AudioBuffer;
using sk::prep::PageSettings;
using sk::prep::PassResult;
using sk::prep::Progress;
using sk::prep::Take;

struct Meter {
    double loudness = -70.0;
    double truePeakDb = -300.0;
};

Meter measure(const AudioBuffer& b)
{
    Meter m;
    const auto ch = static_cast<unsigned>(b.channels);
    ebur128_state* st = ebur128_init(ch, static_cast<unsigned long>(b.sampleRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const std::size_t n = b.planes[0].size();
    std::vector<float> inter(n * ch);
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < ch; ++c)
            inter[i * ch + c] = b.planes[c][i];
    ebur128_add_frames_float(st, inter.data(), n);
    ebur128_loudness_global(st, &m.loudness);
    double peak = 0.0;
    for (unsigned c = 0; c < ch; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    m.truePeakDb = 20.0 * std::log10(std::max(peak, 1e-15));
    ebur128_destroy(&st);
    return m;
}

std::vector<float> monoOf(const AudioBuffer& b)
{
    std::vector<float> m = b.planes[0];
    if (b.channels == 2)
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] = 0.5f * (m[i] + b.planes[1][i]);
    return m;
}

// Level in dB of the component at hz over the pauses (amplitude of a sine).
double humDb(const std::vector<float>& x, double rate, double hz, const rawtake::Take& take)
{
    double power = 0.0;
    for (const auto& [s, e] : take.quietPauses) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = s; i < e; ++i) {
            re += x[i] * std::cos(2.0 * M_PI * hz * static_cast<double>(i) / rate);
            im += x[i] * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate);
        }
        const double a = 2.0 * std::hypot(re, im) / static_cast<double>(e - s);
        power += a * a / static_cast<double>(take.quietPauses.size());
    }
    return 10.0 * std::log10(power + 1e-30);
}

// Broadband noise level in the pauses: RMS of the first difference, which leaves
// the hum and the offset out.
double noiseDb(const std::vector<float>& x, const rawtake::Take& take)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& [s, e] : take.quietPauses)
        for (std::size_t i = s + 1; i < e; ++i, ++count)
            sum += static_cast<double>(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(count, 1)) + 1e-30);
}

bool analyse(Take& take, const AudioBuffer& audio)
{
    AudioBuffer input = audio;
    std::string error;
    const bool ok = take.analyse(input, error, Progress{});
    EXPECT_TRUE(ok) << error;
    return ok;
}

PageSettings withTarget(float t)
{
    PageSettings s;
    s.targetLufs = t;
    return s;
}

// Six seconds of a quiet tone with one-sided pulses that phase rotation can lower,
// and a few hard spikes: a take the loudness stage rotates and limits.
AudioBuffer pulsedTake()
{
    const double rate = 48000.0;
    AudioBuffer b = takefix::mono(takefix::sine(static_cast<std::size_t>(6.0 * rate), rate, 180.0, 0.05), rate);
    for (std::size_t i = 0; i < b.planes[0].size(); ++i) {
        if (i % 267 < 3)
            b.planes[0][i] += 0.4f;
        if (i % 9973 == 0)
            b.planes[0][i] = 0.9f;
    }
    return b;
}

bool sameAudio(const AudioBuffer& a, const AudioBuffer& b)
{
    return a.channels == b.channels && a.sampleRate == b.sampleRate && a.planes[0] == b.planes[0]
        && a.planes[1] == b.planes[1];
}

bool sameReport(const sk::prep::Report& a, const sk::prep::Report& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PreparationPass, AmountsAndCeiling)
{
    PageSettings s;
    s.cleanUp = 0.004f;
    s.level = 2.0f;
    s.deEss = std::numeric_limits<float>::quiet_NaN();
    s.deMud = 0.005f;
    s.deBreath = 0.001f;
    s.targetLufs = std::numeric_limits<float>::quiet_NaN();
    auto a = sk::prep::passAmounts(s);
    EXPECT_EQ(a.cleanUp, 0.0f);
    EXPECT_EQ(a.level, 1.5f);
    EXPECT_EQ(a.deEss, 0.0f);
    EXPECT_EQ(a.deMud, 0.005f);
    EXPECT_EQ(a.deBreath, 0.001f);
    EXPECT_EQ(a.targetLufs, -18.0f);
    s.deBreath = -0.1f;
    s.targetLufs = -40.0f;
    a = sk::prep::passAmounts(s);
    EXPECT_EQ(a.deBreath, 0.0f);
    EXPECT_EQ(a.targetLufs, -30.0f);
    const std::pair<float, float> ceilings[] = {{-14.0f, -1.0f}, {-18.0f, -2.0f}, {-30.0f, -6.0f}, {-10.0f, -1.0f}};
    for (const auto& [t, c] : ceilings)
        EXPECT_EQ(sk::prep::ceilingForTarget(t), c) << t;
}

TEST(PreparationPass, LowCutCornerFollowsTheLowestNotes)
{
    float median = -1.0f;
    std::vector<float> few(19, 200.0f);
    EXPECT_FLOAT_EQ(sk::prep::lowCutCorner(few, median), 82.8f);
    EXPECT_EQ(median, 0.0f);
    std::vector<float> tenor;
    for (int i = 0; i < 100; ++i)
        tenor.push_back(120.0f + static_cast<float>(i));
    EXPECT_NEAR(sk::prep::lowCutCorner(tenor, median), 0.72f * 125.0f, 0.01f);
    EXPECT_EQ(median, 170.0f);
    std::vector<float> bass(40, 60.0f), soprano(40, 400.0f);
    EXPECT_EQ(sk::prep::lowCutCorner(bass, median), 55.0f);
    EXPECT_EQ(sk::prep::lowCutCorner(soprano, median), 110.0f);
}

// The reported gain is the gain the kept copy carries: on a stretch the limiter
// never touched, the output over the input is exactly that gain.
TEST(PreparationPass, ReportedLimiterGainIsTheGainOfTheKeptCopy)
{
    const double rate = 48000.0;
    struct Case {
        float spikeAmplitude;
        float target;
    };
    for (const Case k : {Case{0.9f, -10.0f}, Case{0.99f, -14.0f}, Case{0.5f, -18.0f}, Case{0.95f, -30.0f}}) {
        AudioBuffer b = takefix::mono(takefix::sine(static_cast<std::size_t>(4.0 * rate), rate, 300.0, 0.01), rate);
        // A quiet tone, then a stretch of hard spikes over a louder tone.
        for (std::size_t i = static_cast<std::size_t>(3.0 * rate); i < b.planes[0].size(); ++i) {
            b.planes[0][i] *= 6.0f;
            if (i % 997 == 0)
                b.planes[0][i] = k.spikeAmplitude * (i % 2 == 0 ? 1.0f : -1.0f);
        }
        const AudioBuffer in = b;
        sk::prep::LoudnessOutcome outcome;
        const float ceiling = sk::prep::ceilingForTarget(k.target);
        ASSERT_TRUE(sk::prep::bringToTarget(b, k.target, ceiling, 100.0f, false, Progress{}, outcome));
        EXPECT_GE(outcome.limiterRounds, 1);
        const std::size_t at = static_cast<std::size_t>(0.5 * rate) + 123;
        const double gain = 20.0 * std::log10(std::fabs(b.planes[0][at] / in.planes[0][at]));
        EXPECT_NEAR(gain, outcome.appliedGainDb, 0.01) << k.target;
        EXPECT_GT(outcome.limiterDb, 0.0f);
        EXPECT_LE(sk::prep::truePeakDb(b), ceiling + 1e-4f);
    }
}

// Nothing loud enough to gate, but a peak over the ceiling: the ceiling still holds.
TEST(PreparationPass, CeilingHoldsForATakeTooQuietToMeasure)
{
    const double rate = 48000.0;
    // A slow swell far under the K-weighting's low cut.
    AudioBuffer b = takefix::mono(takefix::sine(static_cast<std::size_t>(4.0 * rate), rate, 0.25, 0.9), rate);
    sk::prep::LoudnessOutcome outcome;
    ASSERT_LE(sk::prep::bufferLoudness(b, 0.0f), -69.0f);
    ASSERT_TRUE(sk::prep::bringToTarget(b, -30.0f, -6.0f, 100.0f, true, Progress{}, outcome));
    EXPECT_LE(sk::prep::truePeakDb(b), -6.0f);
    EXPECT_NEAR(outcome.appliedGainDb, -6.0f - 20.0f * std::log10(0.9f), 0.1f);
    EXPECT_EQ(outcome.limiterDb, 0.0f);

    // Under the ceiling already: left alone.
    AudioBuffer quiet = takefix::mono(takefix::sine(static_cast<std::size_t>(4.0 * rate), rate, 0.25, 0.1), rate);
    const AudioBuffer copy = quiet;
    ASSERT_TRUE(sk::prep::bringToTarget(quiet, -30.0f, -6.0f, 100.0f, true, Progress{}, outcome));
    EXPECT_TRUE(sameAudio(quiet, copy));
    EXPECT_EQ(outcome.appliedGainDb, 0.0f);
}

// The loudness stage given a memo of an earlier call on the same samples takes its
// measures from it and leaves every sample and every outcome as measuring would,
// whichever targets the calls have and whether they rotate, limit or only scale.
TEST(PreparationPass, LoudnessMemoChangesNothing)
{
    AudioBuffer b = pulsedTake();
    sk::prep::LoudnessMemo memo;
    for (const float t : {-18.0f, -10.0f, -14.0f, -30.0f, -10.0f, -18.0f})
        for (const bool rotate : {true, false}) {
            AudioBuffer measured = b, remembered = b;
            sk::prep::LoudnessOutcome a, m;
            const float ceiling = sk::prep::ceilingForTarget(t);
            ASSERT_TRUE(sk::prep::bringToTarget(measured, t, ceiling, 100.0f, rotate, Progress{}, a));
            ASSERT_TRUE(sk::prep::bringToTarget(remembered, t, ceiling, 100.0f, rotate, Progress{}, m, &memo));
            EXPECT_TRUE(sameAudio(measured, remembered)) << t;
            EXPECT_EQ(a.appliedGainDb, m.appliedGainDb) << t;
            EXPECT_EQ(a.limiterDb, m.limiterDb) << t;
            EXPECT_EQ(a.phaseHeadroomDb, m.phaseHeadroomDb) << t;
            EXPECT_EQ(a.limiterRounds, m.limiterRounds) << t;
            // What the stage says it knows of the result is what measuring it gives.
            if (m.loudnessKnown) {
                EXPECT_EQ(m.loudnessLufs, sk::prep::bufferLoudness(remembered, 0.0f)) << t;
            }
            if (m.truePeakKnown) {
                // Measured, or moved by a plain gain: within the samples' rounding.
                EXPECT_NEAR(m.truePeakDb, sk::prep::truePeakDb(remembered), 1e-4f) << t;
                if (m.limiterRounds > 0) {
                    EXPECT_EQ(m.truePeakDb, sk::prep::truePeakDb(remembered)) << t;
                }
            }
        }
    EXPECT_TRUE(memo.searched);
}

// The loudness stage with a memo, cancelled as the pool hands out each of its pieces in
// turn: a stage cut short says so, and what it leaves in the memo (never a search cut
// short, never the measures of a rotation cut short) lets the next whole run on the
// same samples give the samples and outcome of a run never cancelled.
TEST(PreparationPass, LoudnessStageCancelledAtAnyPieceLeavesAMemoThatChangesNothing)
{
    const AudioBuffer b = pulsedTake();
    sk::WorkPool pool(4);
    std::atomic<std::uint8_t> cancel{0};
    Progress progress;
    progress.pool = &pool;
    progress.cancel = &cancel;
    const float t = -18.0f, ceiling = sk::prep::ceilingForTarget(t);
    AudioBuffer reference = b;
    sk::prep::LoudnessOutcome ref;
    const auto whole = sk::test::runRaisingAtPiece(pool, ~std::uint64_t{0}, cancel, [&] {
        return sk::prep::bringToTarget(reference, t, ceiling, 100.0f, true, progress, ref);
    });
    ASSERT_TRUE(whole.result);
    ASSERT_GT(ref.phaseHeadroomDb, 0.0f);
    ASSERT_GE(ref.limiterRounds, 1);
    int cut = 0;
    for (std::uint64_t at = 0; at < whole.pieces; ++at) {
        SCOPED_TRACE(testing::Message() << "cancelled at piece " << at << " of " << whole.pieces);
        sk::prep::LoudnessMemo memo;
        AudioBuffer first = b;
        sk::prep::LoudnessOutcome o;
        cancel = 0;
        const auto run = sk::test::runRaisingAtPiece(pool, at, cancel, [&] {
            return sk::prep::bringToTarget(first, t, ceiling, 100.0f, true, progress, o, &memo);
        });
        cancel = 0;
        if (run.result)
            continue; // it had passed its last look at the cancel
        ++cut;
        AudioBuffer again = b;
        sk::prep::LoudnessOutcome a;
        ASSERT_TRUE(sk::prep::bringToTarget(again, t, ceiling, 100.0f, true, progress, a, &memo));
        EXPECT_TRUE(sameAudio(again, reference));
        EXPECT_EQ(a.appliedGainDb, ref.appliedGainDb);
        EXPECT_EQ(a.phaseHeadroomDb, ref.phaseHeadroomDb);
        EXPECT_EQ(a.limiterDb, ref.limiterDb);
        EXPECT_EQ(a.limiterRounds, ref.limiterRounds);
    }
    EXPECT_GT(cut, 0);
}

// The loudness stage on a pool with the pass's spares gives the samples and outcome
// it gives on one thread without them, whether it rotates and limits or rotates and
// only scales; and the spares hold afterwards what they held, plus the storage a
// limited take gave up, never the storage made for a trial that was not needed.
TEST(PreparationPass, LoudnessStageOnThePoolWithSparesChangesNothing)
{
    AudioBuffer b = pulsedTake();
    const std::size_t n = b.planes[0].size();
    sk::WorkPool pool(4);
    bool onlyScaled = false, limited = false;
    for (const float t : {-18.0f, -26.0f, -28.0f})
        for (const bool spareAtHand : {false, true}) {
            AudioBuffer plain = b, pooled = b;
            sk::prep::LoudnessOutcome a, m;
            const float ceiling = sk::prep::ceilingForTarget(t);
            ASSERT_TRUE(sk::prep::bringToTarget(plain, t, ceiling, 100.0f, true, Progress{}, a));
            sk::SampleSpares spares(4, 8 * n);
            if (spareAtHand) {
                std::vector<float> storage(n);
                spares.keep(storage);
            }
            const std::size_t before = spares.keptSamples();
            Progress progress;
            progress.pool = &pool;
            progress.spares = &spares;
            ASSERT_TRUE(sk::prep::bringToTarget(pooled, t, ceiling, 100.0f, true, progress, m));
            EXPECT_TRUE(sameAudio(plain, pooled)) << t;
            EXPECT_EQ(a.appliedGainDb, m.appliedGainDb) << t;
            EXPECT_EQ(a.phaseHeadroomDb, m.phaseHeadroomDb) << t;
            EXPECT_EQ(a.limiterRounds, m.limiterRounds) << t;
            EXPECT_EQ(a.limiterDb, m.limiterDb) << t;
            if (m.limiterRounds > 0) {
                limited = true;
                EXPECT_EQ(spares.keptSamples(), std::max<std::size_t>(before, n)) << t;
            } else {
                onlyScaled = onlyScaled || m.phaseHeadroomDb > 0.0f;
                EXPECT_EQ(spares.keptSamples(), before) << t;
            }
        }
    EXPECT_TRUE(onlyScaled);
    EXPECT_TRUE(limited);
}

// A copy rotated beside the search by a guessed candidate is taken only when the
// search chooses that candidate; whichever candidate is guessed, or none, the samples,
// the outcome and what the spares keep are those of the stage without a guess, on a
// mono take and on a stereo one whose planes differ. On one or two threads nothing
// is rotated ahead.
TEST(PreparationPass, RotationGuessedBesideTheSearchChangesNothing)
{
    using sk::prep::RotationChoice;
    const AudioBuffer mono = pulsedTake();
    const std::size_t n = mono.planes[0].size();
    std::vector<float> right(n);
    for (std::size_t i = 0; i < n; ++i)
        right[i] = 0.7f * mono.planes[0][(i + 31) % n];
    const AudioBuffer stereo = takefix::stereo(mono.planes[0], right, mono.sampleRate);
    sk::WorkPool pool(4), two(2);
    bool takenAhead = false, wasted = false;
    struct Case {
        const AudioBuffer* take;
        float t;
    };
    for (const Case& k : {Case{&mono, -18.0f}, Case{&stereo, -12.0f}}) {
        // Plain names, not a structured binding: the lambdas below capture them.
        const AudioBuffer* const take = k.take;
        const float t = k.t;
        const float ceiling = sk::prep::ceilingForTarget(t);
        AudioBuffer plain = *take;
        sk::prep::LoudnessOutcome a;
        ASSERT_TRUE(sk::prep::bringToTarget(plain, t, ceiling, 100.0f, true, Progress{}, a));
        ASSERT_GT(a.rotation.sections, 0) << t;
        EXPECT_GT(a.phaseHeadroomDb, 0.0f) << t;
        sk::prep::PhaseSearch search;
        sk::prep::searchPhaseRotation(*take, search);
        std::vector<RotationChoice> guesses{RotationChoice{}};
        for (const auto& c : search.candidates)
            guesses.push_back({c.freq, c.sections});
        std::size_t keptWithoutGuess = 0;
        for (const RotationChoice& guess : guesses) {
            AudioBuffer pooled = *take;
            sk::SampleSpares spares(4, 8 * n);
            for (int ch = 0; ch < take->channels; ++ch) {
                std::vector<float> storage(n);
                spares.keep(storage);
            }
            Progress progress;
            progress.pool = &pool;
            progress.spares = &spares;
            sk::prep::LoudnessOutcome m;
            ASSERT_TRUE(sk::prep::bringToTarget(pooled, t, ceiling, 100.0f, true, progress, m, nullptr, guess));
            const auto at = [&] {
                return testing::Message() << take->channels << " planes, " << t << " LUFS, guess "
                                          << guess.freq << " Hz x" << guess.sections;
            };
            EXPECT_TRUE(sameAudio(plain, pooled)) << at();
            EXPECT_EQ(a.appliedGainDb, m.appliedGainDb) << at();
            EXPECT_EQ(a.phaseHeadroomDb, m.phaseHeadroomDb) << at();
            EXPECT_EQ(a.limiterRounds, m.limiterRounds) << at();
            EXPECT_EQ(a.limiterDb, m.limiterDb) << at();
            EXPECT_EQ(a.rotation, m.rotation) << at();
            EXPECT_EQ(m.rotatedAhead, guess == a.rotation) << at();
            if (guess.sections == 0)
                keptWithoutGuess = spares.keptSamples();
            EXPECT_EQ(spares.keptSamples(), keptWithoutGuess) << at();
            takenAhead = takenAhead || m.rotatedAhead;
            wasted = wasted || (guess.sections > 0 && !m.rotatedAhead);
        }
        for (sk::WorkPool* few : {static_cast<sk::WorkPool*>(nullptr), &two}) {
            AudioBuffer alone = *take;
            Progress progress;
            progress.pool = few;
            sk::prep::LoudnessOutcome o;
            ASSERT_TRUE(sk::prep::bringToTarget(alone, t, ceiling, 100.0f, true, progress, o, nullptr, a.rotation));
            EXPECT_FALSE(o.rotatedAhead);
            EXPECT_TRUE(sameAudio(plain, alone));
        }
    }
    EXPECT_TRUE(takenAhead);
    EXPECT_TRUE(wasted);
}

TEST(PreparationPass, WaveformViewColumns)
{
    const double rate = 1000.0;
    AudioBuffer a = takefix::mono(std::vector<float>(3200, 0.25f), rate);
    a.planes[0][5] = -0.5f;
    AudioBuffer p = takefix::mono(std::vector<float>(3200, 0.1f), rate);
    // 32 frames of 100 samples, 50 columns per frame.
    std::vector<float> ride(32, 0.0f);
    ride[3] = -4.0f;
    std::vector<std::uint8_t> vocal(32, 0), breath(32, 0);
    vocal[1] = 1;
    breath[2] = 1;
    sk::prep::WaveformView v;
    sk::prep::buildWaveformView(a, p, 6.0f, 1600, 100, ride, vocal, breath, v);
    ASSERT_EQ(v.originalPeak.size(), 1600u);
    EXPECT_NEAR(v.originalPeak[2], 0.5f * std::pow(10.0f, 0.3f), 1e-6f);
    EXPECT_NEAR(v.originalPeak[3], 0.25f * std::pow(10.0f, 0.3f), 1e-6f);
    EXPECT_FLOAT_EQ(v.preparedPeak[1599], 0.1f);
    EXPECT_EQ(v.frameClass[50], 1);
    EXPECT_EQ(v.frameClass[100], 2);
    EXPECT_EQ(v.frameClass[0], 0);
    EXPECT_EQ(v.frameClass[150], 0);
    EXPECT_EQ(v.rideDb[150], -4.0f);
    EXPECT_EQ(v.rideDb[149], 0.0f);

    // Column peaks of the original measured beforehand give the same view.
    std::vector<float> peaks;
    sk::prep::columnPeaks(a, 1600, peaks);
    sk::prep::WaveformView w;
    sk::prep::buildWaveformView(peaks, a.planes[0].size(), p, 6.0f, 1600, 100, ride, vocal, breath, w);
    EXPECT_EQ(w.originalPeak, v.originalPeak);
    EXPECT_EQ(w.preparedPeak, v.preparedPeak);
    EXPECT_EQ(w.rideDb, v.rideDb);
    EXPECT_EQ(w.frameClass, v.frameClass);

    // A take shorter than the view: every column still covers one sample.
    AudioBuffer tiny = takefix::mono(std::vector<float>(10, 0.5f), rate);
    sk::prep::buildWaveformView(tiny, tiny, 0.0f, 1600, 100, {}, {}, {}, v);
    EXPECT_EQ(v.preparedPeak[0], 0.5f);
    EXPECT_EQ(v.preparedPeak[1599], 0.5f);
}

// The true peak as two streaming 2x upsamplers give it over the whole plane.
float streamedTruePeakDb(const AudioBuffer& b)
{
    float e = 0.0f;
    for (int ch = 0; ch < b.channels; ++ch) {
        sk::Upsampler2x up1, up2;
        for (const float v : b.planes[static_cast<std::size_t>(ch)]) {
            e = std::max(e, std::fabs(v));
            float a = 0.0f, c = 0.0f;
            up1.process(v, &a, &c);
            for (const float x : {a, c}) {
                float p = 0.0f, q = 0.0f;
                up2.process(x, &p, &q);
                e = std::max(e, std::max(std::fabs(p), std::fabs(q)));
            }
        }
    }
    return sk::gainToDb(e);
}

// The block form of the true-peak measure gives the streaming answer to the bit,
// on material where every sample is near the peak (one stretch over the whole take).
TEST(PreparationPass, BlockTruePeakEqualsTheStreamingUpsamplers)
{
    std::mt19937 gen(4);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const std::size_t n : {1u, 7u, 8u, 15u, 100u, 4095u, 4096u, 4097u, 20000u}) {
        AudioBuffer b;
        b.channels = n % 2 == 0 ? 2 : 1;
        for (int ch = 0; ch < b.channels; ++ch) {
            auto& p = b.planes[static_cast<std::size_t>(ch)];
            p.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                p[i] = (i % 2 == 0 ? 0.9f : -0.9f) + 0.1f * u(gen); // every sample within 3 dB of the peak
        }
        EXPECT_EQ(sk::prep::truePeakDb(b), streamedTruePeakDb(b)) << n;
    }
    // A NaN among the samples is passed over by both, wherever its outputs fall among
    // the block's vectors.
    for (const std::size_t at : {0u, 37u, 4096u, 9000u, 9999u}) {
        AudioBuffer b;
        b.channels = 1;
        auto& p = b.planes[0];
        p.resize(10000);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = (i % 2 == 0 ? 0.9f : -0.9f) + 0.1f * u(gen);
        p[at] = std::numeric_limits<float>::quiet_NaN();
        const float block = sk::prep::truePeakDb(b);
        EXPECT_FALSE(std::isnan(block)) << at;
        EXPECT_EQ(block, streamedTruePeakDb(b)) << at;
    }
}

struct EndToEndCase {
    rawtake::Recipe recipe;
    const char* name;
};

// Every target on a few raw takes: the loudness and the true peak by libebur128,
// the hum and the noise in the clean pauses against what the report says.
TEST(PreparationPass, RawTakesReachTheTargetUnderTheCeiling)
{
    const EndToEndCase cases[] = {
        {{44100.0, rawtake::Layout::Mono, false, -3.0f, 60.0}, "speech mono 44.1k loud"},
        {{48000.0, rawtake::Layout::DualMono, true, -26.0f, 50.0}, "sung dual mono 48k quiet"},
        {{96000.0, rawtake::Layout::Stereo, false, -14.0f, 50.0}, "speech stereo 96k"},
        {{48000.0, rawtake::Layout::Stereo, true, -1.0f, 60.0}, "sung stereo 48k hot"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const rawtake::Take raw = rawtake::make(k.recipe);
        if (raw.audio.channels == 0)
            GTEST_SKIP() << "espeak-ng or sox is missing";
        Take take;
        ASSERT_TRUE(analyse(take, raw.audio));
        const Meter rawMeter = measure(raw.audio);
        const std::vector<float> rawMono = monoOf(raw.audio);
        const double rate = k.recipe.rate;
        for (const float t : {-30.0f, -23.0f, -18.0f, -14.0f, -10.0f}) {
            SCOPED_TRACE(t);
            PassResult out;
            ASSERT_TRUE(take.process(withTarget(t), out, Progress{}));
            const auto& r = out.report;
            const Meter m = measure(out.audio);
            EXPECT_NEAR(m.loudness, r.after.loudnessLufs, 0.1);
            const bool under = r.voiceFound && r.after.loudnessLufs < t - 0.5f;
            const float ceiling = std::clamp(t + 16.0f, -6.0f, -1.0f);
            if (!under) {
                EXPECT_NEAR(m.loudness, t, 0.1);
            } else {
                // Short of the target only when the take could go no higher: the limiter
                // took all of its 3 dB and the true peak sits on the ceiling.
                std::printf("[ figures  ] %s: %.2f LUFS under a target of %.0f, limiter -%.2f dB, %.2f dBTP\n", k.name,
                            m.loudness, static_cast<double>(t), static_cast<double>(r.limiterMaxDb), m.truePeakDb);
                EXPECT_GE(r.limiterMaxDb, 2.9f);
                EXPECT_NEAR(m.truePeakDb, ceiling, 0.2);
            }
            EXPECT_EQ(r.ceilingDb, ceiling);
            EXPECT_LE(m.truePeakDb, ceiling + 0.2);
            EXPECT_EQ(out.columns, 1600);
            EXPECT_EQ(out.audio.channels, take.audio.channels);
            EXPECT_EQ(out.audio.planes[0].size(), raw.audio.planes[0].size());

            if (t != -18.0f)
                continue;
            const std::vector<float> mono = monoOf(out.audio);
            const double humDrop = (humDb(rawMono, rate, k.recipe.humHz, raw) - rawMeter.loudness)
                - (humDb(mono, rate, k.recipe.humHz, raw) - m.loudness);
            const double noiseDrop = (noiseDb(rawMono, raw) - rawMeter.loudness) - (noiseDb(mono, raw) - m.loudness);
            const double said = r.noiseReductionDb + r.pauseCutDb;
            // The pauses get the level gain, less what the report says was taken out of
            // them, plus the ride's resting gain that the view shows there.
            double ride = 0.0;
            std::size_t columns = 0;
            const double frames = static_cast<double>(out.audio.planes[0].size());
            for (const auto& [s, e] : raw.quietPauses)
                for (auto col = static_cast<std::size_t>(s / frames * 1600.0) + 1; col < e / frames * 1600.0; ++col, ++columns)
                    ride += out.rideDb[col];
            ride /= static_cast<double>(std::max<std::size_t>(columns, 1));
            const double noiseGain = noiseDb(mono, raw) - noiseDb(rawMono, raw);
            const double expected = r.levelGainDb - said + ride;
            std::printf("[ figures  ] %s: hum %.0f Hz, %d notches, hum in pauses -%.1f dB vs loudness; noise in pauses "
                        "-%.1f dB vs loudness, gain %+.1f dB where the report gives %+.1f (level) -%.1f (noise) "
                        "-%.1f (pauses) %+.1f (ride); %.2f LUFS (report %.2f), %.2f dBTP\n",
                        k.name, r.humBaseHz, r.humNotchCount, humDrop, noiseDrop, noiseGain, r.levelGainDb,
                        r.noiseReductionDb, r.pauseCutDb, ride, m.loudness, r.after.loudnessLufs, m.truePeakDb);
            EXPECT_EQ(r.humBaseHz, static_cast<float>(k.recipe.humHz));
            EXPECT_GT(r.humNotchCount, 0);
            EXPECT_GT(humDrop, 15.0);
            EXPECT_GT(r.noiseReductionDb, 6.0f);
            EXPECT_GT(noiseDrop, 12.0);
            // The spectral reduction's depth is the most it takes from a bin of pure
            // noise; it may take a little less.
            EXPECT_NEAR(noiseGain, expected, 2.5);
        }
    }
}

// A steady voice in pauses of steady white noise: the levels that set the noise
// reduction's depth can be read off the signals here, with plain 10 ms block levels
// (medians over the noise-only and the voiced stretches). The depth is then
// clamp((noise - voice) x 0.9 + 54, 0, 18) x clean-up.
TEST(PreparationPass, NoiseReductionDepthFollowsTheNoiseToVoiceDistance)
{
    const double rate = 48000.0;
    const auto at = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    const std::size_t n = at(8.0);
    // A buzz of constant level, faded in and out over 20 ms, in two stretches.
    const std::pair<double, double> voiced[] = {{1.5, 3.5}, {5.0, 7.0}};
    std::vector<float> voice(n, 0.0f);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * M_PI * (150.0 + 20.0 * std::sin(2.0 * M_PI * 0.5 * t)) / rate;
        double env = 0.0;
        for (const auto& [s, e] : voiced)
            env = std::max(env, std::clamp(std::min(t - s, e - t) / 0.02, 0.0, 1.0));
        double v = 0.0;
        for (int h = 1; h <= 15; ++h)
            v += std::sin(h * phase + 0.3 * h * h) / h;
        voice[i] = static_cast<float>(0.1 * env * v);
    }
    const auto medianBlockDb = [&](const std::vector<float>& x, bool inVoice) {
        std::vector<double> levels;
        const std::size_t block = at(0.01);
        for (std::size_t b = 0; b + block <= n; b += block) {
            const double t0 = static_cast<double>(b) / rate, t1 = static_cast<double>(b + block) / rate;
            bool inside = false, near = false;
            for (const auto& [s, e] : voiced) {
                inside = inside || (t0 >= s + 0.05 && t1 <= e - 0.05);
                near = near || (t1 > s - 0.05 && t0 < e + 0.05);
            }
            if (inVoice ? !inside : near)
                continue;
            double sum = 0.0;
            for (std::size_t i = b; i < b + block; ++i)
                sum += static_cast<double>(x[i]) * x[i];
            levels.push_back(10.0 * std::log10(sum / static_cast<double>(block)));
        }
        std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2), levels.end());
        return levels[levels.size() / 2];
    };
    struct Case {
        float noiseDb, cleanUp;
    };
    for (const Case k : {Case{-65.0f, 1.0f}, Case{-70.0f, 0.5f}, Case{-68.0f, 1.5f}, Case{-58.0f, 1.0f}}) {
        SCOPED_TRACE(k.noiseDb);
        std::vector<float> x = voice;
        takefix::add(x, takefix::whiteNoise(n, k.noiseDb, 21));
        const double noiseLevel = medianBlockDb(x, false);
        const double voiceLevel = medianBlockDb(x, true);
        const double expected = std::clamp((noiseLevel - voiceLevel) * 0.9 + 54.0, 0.0, 18.0) * k.cleanUp;
        Take take;
        ASSERT_TRUE(analyse(take, takefix::mono(x, rate)));
        PageSettings settings;
        settings.cleanUp = k.cleanUp;
        PassResult out;
        ASSERT_TRUE(take.process(settings, out, Progress{}));
        std::printf("[ figures  ] noise %.1f dB, voice %.1f dB, clean-up %.1f: depth %.2f dB, expected %.2f\n",
                    noiseLevel, voiceLevel, static_cast<double>(k.cleanUp), static_cast<double>(out.report.noiseReductionDb),
                    expected);
        EXPECT_NEAR(out.report.noiseReductionDb, expected, 1.0);
    }
}

// The pause cut spares the frames just ahead of a vocal onset, so that a word's start is
// not clipped. A steady buzz starts abruptly on a frame boundary after 2 s of quiet noise;
// with the other voice stages off, the last gain curve the pass kept is the pause cut's,
// read here at each 10 ms frame's centre. Past the protected frames the cut comes back at
// most a third of its depth per frame, and the smoothing over one frame spreads about 0.12
// of the depth from there onto the outermost protected frame; here the frame map's vocal
// run starts one frame ahead of the buzz (its frames reach into the voice), so the three
// frames ahead of the buzz itself keep within 0.5 dB.
TEST(PreparationPass, PauseCutSparesTheFramesBeforeAVocalOnset)
{
    const double rate = 48000.0;
    const std::int32_t hop = 480;
    const std::size_t onset = 200 * hop, end = 400 * hop, n = 520 * hop;
    std::vector<float> x = takefix::whiteNoise(n, -75.0f, 5);
    double phase = 0.0;
    for (std::size_t i = onset; i < end; ++i) {
        phase += 2.0 * M_PI * 150.0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 15; ++h)
            v += std::sin(h * phase) / h;
        x[i] += static_cast<float>(0.1 * v);
    }
    Take take;
    ASSERT_TRUE(analyse(take, takefix::mono(x, rate)));
    PageSettings s;
    s.level = 0.0f;
    s.deEss = 0.0f;
    s.deMud = 0.0f;
    s.deBreath = 0.0f;
    PassResult out;
    ASSERT_TRUE(take.process(s, out, Progress{}));
    const float cut = out.report.pauseCutDb;
    ASSERT_GT(cut, 6.0f);
    ASSERT_TRUE(take.replay.kept);
    const sk::prep::KeptStep* pause = nullptr;
    for (const auto& step : take.replay.steps)
        if (step.kind == sk::prep::KeptStep::Gain)
            pause = &step;
    ASSERT_NE(pause, nullptr);
    const auto step = static_cast<std::size_t>(std::lround(rate / 6000.0));
    const auto cutAt = [&](std::size_t frame) {
        return -pause->curveDb.at((frame * hop + hop / 2) / step);
    };
    const std::size_t first = onset / hop;
    std::printf("[ figures  ] pause cut %.2f dB; frames before the onset:", static_cast<double>(cut));
    for (std::size_t f = first - 8; f < first; ++f)
        std::printf(" %.2f", static_cast<double>(cutAt(f)));
    std::printf("\n");
    EXPECT_NEAR(cutAt(first - 100), cut, 0.01f); // deep in the pause
    EXPECT_LE(cutAt(first - 1), 0.5f);
    EXPECT_LE(cutAt(first - 2), 0.5f);
    EXPECT_LE(cutAt(first - 3), 0.5f);
    EXPECT_GT(cutAt(first - 6), 0.5f * cut); // and not much further back
    for (std::size_t f = first; f < end / hop; ++f)
        ASSERT_EQ(cutAt(f), 0.0f) << f;
}

TEST(PreparationPass, NoiseOnlyTakeGetsLevelAndPeaksOnly)
{
    const double rate = 48000.0;
    const AudioBuffer noise = takefix::mono(takefix::whiteNoise(static_cast<std::size_t>(4.0 * rate), -75.0f, 3), rate);
    Take take;
    ASSERT_TRUE(analyse(take, noise));
    PassResult out;
    ASSERT_TRUE(take.process(withTarget(-10.0f), out, Progress{}));
    EXPECT_FALSE(out.report.voiceFound);
    EXPECT_LE(out.report.levelGainDb, 30.0f + 1e-3f);
    EXPECT_EQ(out.report.rideMaxDb, 0.0f);
    EXPECT_EQ(out.report.rideMinDb, 0.0f);
    EXPECT_EQ(out.report.peakMaxDb, 0.0f);
    EXPECT_EQ(out.report.sibilanceCount, 0);
    EXPECT_EQ(out.report.breathCount, 0);
    const Meter m = measure(out.audio);
    EXPECT_NEAR(m.loudness, out.report.after.loudnessLufs, 0.1);
    EXPECT_LT(m.loudness, -10.0 - 5.0); // 30 dB of gain do not reach the target
}

// The amounts switch their stages off at 0; a take with a moment of voice gets
// only the level; at 8 kHz nothing is de-essed.
TEST(PreparationPass, StagesOffAndEdgeTakes)
{
    const rawtake::Take raw = rawtake::make({48000.0, rawtake::Layout::Mono, false, -12.0f, 50.0}, 5);
    if (raw.audio.channels == 0)
        GTEST_SKIP() << "espeak-ng or sox is missing";
    Take take;
    ASSERT_TRUE(analyse(take, raw.audio));
    PassResult full, none, clean0;
    ASSERT_TRUE(take.process(PageSettings{}, full, Progress{}));
    ASSERT_TRUE(full.report.voiceFound);
    EXPECT_GT(full.report.humNotchCount, 0);
    EXPECT_GT(full.report.pauseCutDb, 0.0f);
    EXPECT_GT(full.report.breathCutDb, 0.0f);
    EXPECT_GT(full.report.lowCutHz, 0.0f);

    PageSettings s;
    s.cleanUp = 0.0f;
    ASSERT_TRUE(take.process(s, clean0, Progress{}));
    const auto& c0 = clean0.report;
    EXPECT_EQ(c0.humBaseHz, 0.0f);
    EXPECT_EQ(c0.humNotchCount, 0);
    EXPECT_EQ(c0.noiseReductionDb, 0.0f);
    EXPECT_EQ(c0.steadyToneCount, 0);
    EXPECT_EQ(c0.steadyToneHz, 0.0f);
    EXPECT_EQ(c0.clickCount, 0);
    EXPECT_EQ(c0.pauseCutDb, 0.0f);
    EXPECT_EQ(c0.breathCutDb, 6.0f); // de-breath 0.75 still lowers the breaths
    EXPECT_GE(c0.lowCutHz, 55.0f);   // the low cut and the voice analysis still run
    EXPECT_TRUE(take.voiceAnalysis.valid);

    s = PageSettings{};
    s.level = 0.0f;
    s.deEss = 0.0f;
    s.deMud = 0.0f;
    s.deBreath = 0.0f;
    ASSERT_TRUE(take.process(s, none, Progress{}));
    const auto& r = none.report;
    EXPECT_EQ(r.popCount, 0);
    EXPECT_EQ(r.rideMaxDb, 0.0f);
    EXPECT_EQ(r.rideMinDb, 0.0f);
    EXPECT_EQ(r.peakMaxDb, 0.0f);
    EXPECT_EQ(r.toneBandCount, 0);
    EXPECT_EQ(r.ringCount, 0);
    EXPECT_EQ(r.boomDb, 0.0f);
    EXPECT_EQ(r.mudDb, 0.0f);
    EXPECT_EQ(r.sibilanceCount, 0);
    EXPECT_EQ(r.sibilanceMaxDb, 0.0f);
    EXPECT_EQ(r.breathCutDb, 0.0f);
    EXPECT_EQ(r.phaseHeadroomDb, 0.0f);
    for (const float v : none.rideDb)
        EXPECT_EQ(v, 0.0f);
    // Without the peak stage only the limiter's 3 dB keep the peaks down, which may
    // leave the take under the target (the report's "turn LEVEL up" case).
    const Meter m = measure(none.audio);
    EXPECT_NEAR(m.loudness, r.after.loudnessLufs, 0.1);
    if (m.loudness < -18.1) {
        EXPECT_GE(r.limiterMaxDb, 2.9f);
    }
    EXPECT_LE(m.truePeakDb, -2.0 + 0.2);
}

TEST(PreparationPass, MomentOfVoiceGetsOnlyTheLevel)
{
    const double rate = 48000.0;
    // 0.2 s of a sung vowel in 3 s of room noise.
    std::vector<float> x = takefix::whiteNoise(static_cast<std::size_t>(3.0 * rate), -70.0f, 9);
    const std::vector<float> vowel = rawtake::sungVowels(rate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.2 * rate); ++i)
        x[static_cast<std::size_t>(1.2 * rate) + i] += 0.05f * vowel[static_cast<std::size_t>(1.0 * rate) + i];
    Take take;
    ASSERT_TRUE(analyse(take, takefix::mono(x, rate)));
    PassResult out;
    ASSERT_TRUE(take.process(PageSettings{}, out, Progress{}));
    const auto& r = out.report;
    EXPECT_FALSE(r.voiceFound);
    EXPECT_LT(r.voicedSeconds, 0.3f);
    EXPECT_LE(r.levelGainDb, 30.0f + 1e-3f);
    EXPECT_EQ(r.rideMaxDb, 0.0f);
    EXPECT_EQ(r.peakMaxDb, 0.0f);
    EXPECT_EQ(r.sibilanceCount, 0);
    EXPECT_EQ(r.breathCount, 0);
    EXPECT_EQ(r.pauseCutDb, 0.0f);
    EXPECT_EQ(r.popCount, 0);
    EXPECT_EQ(r.boomDb, 0.0f);
    EXPECT_LE(measure(out.audio).truePeakDb, r.ceilingDb + 0.2);
}

TEST(PreparationPass, TelephoneRateIsNotDeEssed)
{
    const rawtake::Take raw = rawtake::make({8000.0, rawtake::Layout::Mono, false, -6.0f, 50.0});
    if (raw.audio.channels == 0)
        GTEST_SKIP() << "espeak-ng or sox is missing";
    Take take;
    ASSERT_TRUE(analyse(take, raw.audio));
    PassResult out;
    ASSERT_TRUE(take.process(PageSettings{}, out, Progress{}));
    EXPECT_EQ(out.report.sibilanceCount, 0);
    EXPECT_EQ(out.report.sibilanceMaxDb, 0.0f);
    EXPECT_GT(out.report.sibilanceHz, 0.0f);
    EXPECT_LE(out.report.sibilanceHz, 3200.0f);
    const Meter m = measure(out.audio);
    EXPECT_NEAR(m.loudness, out.report.after.loudnessLufs, 0.1);
}

class PreparationPassCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        raw = rawtake::make({48000.0, rawtake::Layout::Mono, false, -12.0f, 50.0}, 11);
        if (raw.audio.channels == 0)
            GTEST_SKIP() << "espeak-ng or sox is missing";
        ASSERT_TRUE(analyse(take, raw.audio));
    }
    rawtake::Take raw;
    Take take;
};

TEST_F(PreparationPassCache, OtherKnobsReuseTheCleanUp)
{
    PassResult first;
    ASSERT_TRUE(take.process(PageSettings{}, first, Progress{}));
    // A mark in the cached working buffer survives every run that reuses it.
    const float mark = take.work.planes[0][0] + 0.25f;
    take.work.planes[0][0] = mark;
    PageSettings s;
    const auto changes = std::vector<std::function<void(PageSettings&)>>{
        [](PageSettings& p) { p.targetLufs = -12.0f; }, [](PageSettings& p) { p.level = 0.3f; },
        [](PageSettings& p) { p.deEss = 1.5f; },        [](PageSettings& p) { p.deMud = 0.0f; },
        [](PageSettings& p) { p.deBreath = 1.2f; },
    };
    for (const auto& change : changes) {
        change(s);
        PassResult out;
        ASSERT_TRUE(take.process(s, out, Progress{}));
        EXPECT_EQ(take.work.planes[0][0], mark);
        EXPECT_EQ(take.workAmount, 1.0f);
        const auto& r = out.report;
        EXPECT_EQ(r.noiseReductionDb, first.report.noiseReductionDb);
        EXPECT_EQ(r.lowCutHz, first.report.lowCutHz);
        EXPECT_EQ(r.before.syllableSpreadDb, first.report.before.syllableSpreadDb);
        EXPECT_EQ(r.before.phraseSpreadDb, first.report.before.phraseSpreadDb);
        EXPECT_EQ(r.before.lowMidsDb, first.report.before.lowMidsDb);
        EXPECT_EQ(r.before.sibilanceDb, first.report.before.sibilanceDb);
        EXPECT_EQ(std::memcmp(&r.before, &first.report.before, sizeof r.before), 0);
    }
    // A new clean-up amount rebuilds it; the spreads, low mids and "s" before it
    // stay those measured once for the take.
    s.cleanUp = 0.5f;
    PassResult rebuilt;
    ASSERT_TRUE(take.process(s, rebuilt, Progress{}));
    EXPECT_NE(take.work.planes[0][0], mark);
    EXPECT_EQ(take.workAmount, 0.5f);
    EXPECT_EQ(rebuilt.report.before.syllableSpreadDb, first.report.before.syllableSpreadDb);
    EXPECT_EQ(rebuilt.report.before.phraseSpreadDb, first.report.before.phraseSpreadDb);
    EXPECT_EQ(rebuilt.report.before.lowMidsDb, first.report.before.lowMidsDb);
    EXPECT_EQ(rebuilt.report.before.sibilanceDb, first.report.before.sibilanceDb);
}

TEST_F(PreparationPassCache, SameTakeAndSettingsGiveTheSameResult)
{
    PageSettings s;
    s.targetLufs = -14.0f;
    PassResult a, b, c;
    ASSERT_TRUE(take.process(s, a, Progress{}));
    ASSERT_TRUE(take.process(s, b, Progress{}));
    EXPECT_TRUE(sameAudio(a.audio, b.audio));
    EXPECT_TRUE(sameReport(a.report, b.report));
    EXPECT_EQ(a.preparedPeak, b.preparedPeak);
    EXPECT_EQ(a.rideDb, b.rideDb);
    EXPECT_EQ(a.frameClass, b.frameClass);

    // A fresh take of the same audio, prepared first with other amounts, agrees too,
    // but for the before-measures taken once with the first run's clean-up.
    Take other;
    ASSERT_TRUE(analyse(other, raw.audio));
    PageSettings detour = s;
    detour.cleanUp = 0.3f;
    detour.level = 1.5f;
    ASSERT_TRUE(other.process(detour, c, Progress{}));
    ASSERT_TRUE(other.process(s, c, Progress{}));
    EXPECT_TRUE(sameAudio(a.audio, c.audio));
    c.report.before = a.report.before;
    EXPECT_TRUE(sameReport(a.report, c.report));
}

// The unprocessed take's measures stand through clean-up changes, but a take analysed
// anew into the same object is measured anew.
TEST_F(PreparationPassCache, ANewTakeMeasuresItsUnprocessedAudioAnew)
{
    PassResult first;
    ASSERT_TRUE(take.process(PageSettings{}, first, Progress{}));
    AudioBuffer quieter = raw.audio;
    for (int ch = 0; ch < quieter.channels; ++ch)
        for (float& x : quieter.planes[static_cast<std::size_t>(ch)])
            x *= 0.5f;
    ASSERT_TRUE(analyse(take, quieter));
    PageSettings s;
    s.cleanUp = 0.5f;
    PassResult again, fresh;
    ASSERT_TRUE(take.process(PageSettings{}, again, Progress{}));
    ASSERT_TRUE(take.process(s, again, Progress{}));
    Take other;
    ASSERT_TRUE(analyse(other, quieter));
    ASSERT_TRUE(other.process(s, fresh, Progress{}));
    EXPECT_NE(again.originalPeak, first.originalPeak);
    EXPECT_EQ(again.originalPeak, fresh.originalPeak);
    EXPECT_EQ(again.report.before.voiceLevelDb, fresh.report.before.voiceLevelDb);
    EXPECT_EQ(again.report.before.noiseLevelDb, fresh.report.before.noiseLevelDb);
    EXPECT_NEAR(again.report.before.voiceLevelDb, first.report.before.voiceLevelDb - 6.02f, 0.05f);
}

// The rotation the last loudness stage applied is the next pass's guess: a clean-up
// change, which rebuilds the cache, keeps it and prepares what a fresh take does; a
// take analysed anew drops it.
TEST_F(PreparationPassCache, LastRotationOutlivesTheCleanUpButNotTheTake)
{
    sk::WorkPool pool(4);
    Progress progress;
    progress.pool = &pool;
    PassResult first;
    ASSERT_TRUE(take.process(PageSettings{}, first, progress));
    ASSERT_GT(first.report.phaseHeadroomDb, 0.0f);
    const sk::prep::RotationChoice applied = take.lastRotation;
    ASSERT_GT(applied.sections, 0);
    PageSettings s;
    s.cleanUp = 0.5f;
    PassResult again, fresh;
    ASSERT_TRUE(take.process(s, again, progress));
    Take other;
    ASSERT_TRUE(analyse(other, raw.audio));
    ASSERT_TRUE(other.process(s, fresh, Progress{}));
    EXPECT_TRUE(sameAudio(again.audio, fresh.audio));
    EXPECT_EQ(again.report.phaseHeadroomDb, fresh.report.phaseHeadroomDb);
    EXPECT_EQ(take.lastRotation, other.lastRotation);

    ASSERT_TRUE(analyse(take, raw.audio));
    EXPECT_EQ(take.lastRotation, sk::prep::RotationChoice{});
}

// A pass after a knob change equals the first pass of a fresh take with those
// settings: when only the target moved (the voice stages are replayed), when a stage
// amount moved, and back again; Level changes that leave the stages before the tone
// stage as they were (its kept corrections applied again) and ones that do not, and
// a de-mud change between them.
TEST_F(PreparationPassCache, KnobChangesEqualAFreshPreparation)
{
    PassResult first;
    ASSERT_TRUE(take.process(PageSettings{}, first, Progress{}));
    PageSettings louder = withTarget(-12.0f);
    PageSettings moreDeEss = louder;
    moreDeEss.deEss = 1.5f;
    const auto withLevel = [&](float level, float deMud) {
        PageSettings s = moreDeEss;
        s.level = level;
        s.deMud = deMud;
        return s;
    };
    for (const PageSettings& s : {louder, withTarget(-23.0f), moreDeEss, louder, louder, withLevel(1.2f, 1.0f),
                                  withLevel(1.6f, 1.0f), withLevel(0.6f, 1.0f), withLevel(0.3f, 1.0f),
                                  withLevel(0.3f, 1.4f), withLevel(1.0f, 1.4f), withLevel(0.0f, 1.4f)}) {
        PassResult again, fresh;
        ASSERT_TRUE(take.process(s, again, Progress{}));
        Take other;
        ASSERT_TRUE(analyse(other, raw.audio));
        ASSERT_TRUE(other.process(s, fresh, Progress{}));
        EXPECT_TRUE(sameAudio(again.audio, fresh.audio)) << s.targetLufs << " " << s.deEss << " " << s.level;
        EXPECT_TRUE(sameReport(again.report, fresh.report)) << s.targetLufs << " " << s.deEss << " " << s.level;
        EXPECT_EQ(again.originalPeak, fresh.originalPeak);
        EXPECT_EQ(again.preparedPeak, fresh.preparedPeak);
        EXPECT_EQ(again.rideDb, fresh.rideDb);
        EXPECT_EQ(again.frameClass, fresh.frameClass);
    }
}

// A run whose clean-up, de-mud and Level up to 1 are the kept run's starts after the
// tone stage from the take as the kept run had it there: a change made to that copy
// reaches a Level change above 1 and a target change, but not a Level change below 1,
// which makes the pops anew and keeps its own copy.
TEST_F(PreparationPassCache, LevelAboveOneStartsAfterTheKeptToneStage)
{
    PassResult first;
    ASSERT_TRUE(take.process(PageSettings{}, first, Progress{}));
    ASSERT_TRUE(take.replay.afterTone.kept);
    for (float& x : take.replay.afterTone.buffer.planes[0])
        x *= 0.5f;
    PageSettings louder;
    louder.level = 1.2f;
    PageSettings quieter;
    quieter.level = 0.6f;
    const struct {
        PageSettings settings;
        bool marked;
    } runs[] = {{louder, true}, {withTarget(-14.0f), true}, {quieter, false}};
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::Message() << run.settings.level << " " << run.settings.targetLufs);
        PassResult again, fresh;
        ASSERT_TRUE(take.process(run.settings, again, Progress{}));
        Take other;
        ASSERT_TRUE(analyse(other, raw.audio));
        ASSERT_TRUE(other.process(run.settings, fresh, Progress{}));
        EXPECT_EQ(sameAudio(again.audio, fresh.audio), !run.marked);
    }
    EXPECT_EQ(take.replay.afterTone.key.levelUpToOne, 0.6f);
}

// The storage an earlier pass left (its buffers, and the results handed back once
// no longer played) changes no bit of a later one: every pass below equals the first
// pass of a fresh take with its settings, clean-up changes among them (the measures
// before the clean-up stay the take's first).
TEST_F(PreparationPassCache, StorageOfEarlierPassesChangesNoBit)
{
    PassResult shown;
    ASSERT_TRUE(take.process(PageSettings{}, shown, Progress{}));
    EXPECT_GT(take.spares.keptSamples(), 0u);
    PageSettings lessClean;
    lessClean.cleanUp = 0.5f;
    PageSettings lessCleanLouder = lessClean;
    lessCleanLouder.level = 1.4f;
    PageSettings moreClean = withTarget(-14.0f);
    moreClean.cleanUp = 1.3f;
    for (const PageSettings& s : {lessClean, lessCleanLouder, moreClean, PageSettings{}}) {
        take.recycle(shown.audio);
        EXPECT_TRUE(shown.audio.planes[0].empty());
        PassResult again, fresh;
        ASSERT_TRUE(take.process(s, again, Progress{}));
        Take other;
        ASSERT_TRUE(analyse(other, raw.audio));
        ASSERT_TRUE(other.process(s, fresh, Progress{}));
        EXPECT_TRUE(sameAudio(again.audio, fresh.audio)) << s.cleanUp << " " << s.level;
        fresh.report.before = again.report.before;
        EXPECT_TRUE(sameReport(again.report, fresh.report)) << s.cleanUp << " " << s.level;
        EXPECT_EQ(again.preparedPeak, fresh.preparedPeak);
        EXPECT_EQ(again.rideDb, fresh.rideDb);
        shown = std::move(again);
    }
}

TEST_F(PreparationPassCache, CancelledRunThenRerunEqualsAnUninterruptedRun)
{
    PassResult reference;
    {
        Take fresh;
        ASSERT_TRUE(analyse(fresh, raw.audio));
        ASSERT_TRUE(fresh.process(PageSettings{}, reference, Progress{}));
    }
    // Cancelled at its first look, during the clean-up.
    std::atomic<float> progress{0.0f};
    std::atomic<std::uint8_t> cancel{1}, stop{0};
    Progress p;
    p.progress = &progress;
    p.cancel = &cancel;
    p.stop = &stop;
    PassResult out;
    EXPECT_FALSE(take.process(PageSettings{}, out, p));
    EXPECT_EQ(take.workAmount, -1.0f);
    EXPECT_EQ(out.columns, 0);
    EXPECT_TRUE(out.audio.planes[0].empty());

    // Stopped at several points of the later stages, as their reports pass them.
    for (const float at : {0.2f, 0.58f, 0.7f, 0.9f}) {
        SCOPED_TRACE(at);
        cancel = 0;
        progress = 0.0f;
        const std::function<void(float)> told = [&stop, at](float value) {
            if (value >= at)
                stop = 1;
        };
        Progress stopping = p;
        stopping.told = &told;
        PassResult partial;
        EXPECT_FALSE(take.process(PageSettings{}, partial, stopping));
        EXPECT_EQ(stop.load(), 1);
        stop = 0;
    }
    ASSERT_TRUE(take.process(PageSettings{}, out, p));
    EXPECT_TRUE(sameAudio(out.audio, reference.audio));
    EXPECT_TRUE(sameReport(out.report, reference.report));
    EXPECT_EQ(out.rideDb, reference.rideDb);
}

TEST(PreparationPass, NotAnalysedTakeGivesNoResult)
{
    Take take;
    PassResult out;
    EXPECT_FALSE(take.process(PageSettings{}, out, Progress{}));
    EXPECT_EQ(out.columns, 0);
}

// Through the job, as the window drives it: the source file is read, never written.
TEST(PreparationPass, OriginalFileStaysByteIdentical)
{
    const rawtake::Take raw = rawtake::make({44100.0, rawtake::Layout::Stereo, true, -9.0f, 50.0});
    AudioTestFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.path("raw take.wav");
    std::string error;
    ASSERT_TRUE(sk::writeWavFile(path, raw.audio, 24, error)) << error;
    const auto bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<char> before = bytes(path);
    sk::prep::Job job;
    sk::test::Rests<sk::prep::Job> rests(job);
    const sk::prep::FileSnapshot s = rests.serve([&] { job.requestLoad(path); });
    ASSERT_EQ(s.prepared, 1) << s.error;
    EXPECT_EQ(bytes(path), before);
}

} // namespace

} // namespace ORVA_TEST_FILE
