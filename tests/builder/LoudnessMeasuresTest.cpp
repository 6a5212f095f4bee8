// K-weighting, integrated loudness of a buffer, the voice-only loudness and the level
// profile, judged by libebur128 and by the K-weighting filter as published for 48 kHz.
#include "BuilderTestSignals.h"

#include "builder/ActiveLoudness.h"
#include "builder/ChainBuilder.h"
#include "dsp/ChainModel.h"
#include "builder/LevelProfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <complex>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace buildertest;

// The two stages as published for 48 kHz in the loudness recommendation.
constexpr double kShelf48[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                0.73248077421585};
// Coefficients are in the order b0, b1, b2, a1, a2 with a0 = 1, as sectionDb reads them.
constexpr double kHighPass48[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

double sectionDb(const double c[5], double hz, double rate)
{
    // z is e^(-jω), standing for z^-1, so the ratio is the biquad's transfer function evaluated at
    // hz.
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * hz / rate);
    return 20.0 * std::log10(std::abs((c[0] + c[1] * z + c[2] * z * z) / (1.0 + c[3] * z + c[4] * z * z)));
}

// The magnitudes of the two cascaded stages multiply, so their dB values add.
double published48Db(double hz) { return sectionDb(kShelf48, hz, 48000) + sectionDb(kHighPass48, hz, 48000); }

// The DTFT of a finite impulse response gives the filter's magnitude at hz; 0.5 s of response is
// long enough for the tail to have died away.
double dtftDb(const std::vector<float>& h, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i)
        sum += static_cast<double>(h[i]) * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(i) / rate);
    return 20.0 * std::log10(std::abs(sum));
}

TEST(KWeighting, AtOtherRatesFollowsThePublished48kHzFilter)
{
    // At 44.1 kHz and 96 kHz the filter must still match the 48 kHz published curve within 0.05 dB
    // from 20 Hz to about 8 kHz, in 1.2× steps.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        std::vector<float> impulse(static_cast<std::size_t>(0.5 * rate), 0.0f);
        impulse[0] = 1.0f;
        std::vector<float> h;
        sk::kWeight(h, impulse, rate);
        ASSERT_EQ(h.size(), impulse.size());
        for (double hz = 20.0; hz <= 8000.0; hz *= 1.2)
            EXPECT_NEAR(dtftDb(h, hz, rate), published48Db(hz), 0.05) << rate << " Hz rate, " << hz << " Hz";
    }
    // The chain model's gain is the published filter whatever rate asks.
    for (double hz : {20.0, 100.0, 1000.0, 4000.0, 15000.0})
        EXPECT_NEAR(sk::kWeightingGainDb(hz), published48Db(hz), 1e-3) << hz;
}

// Eight threads spin until all have started, so their first calls overlap as closely as possible;
// every thread must get the same object, equal to kWeightingStages(48000).
TEST(KWeighting, ConcurrentFirstCallsOfInitKWeighting48kAgree)
{
    const sk::KWeightingStages expected = sk::kWeightingStages(48000.0);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    const sk::KWeightingStages* seen[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            seen[t] = &sk::initKWeighting48k();
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t], seen[0]);
        EXPECT_EQ(seen[t]->shelf.b0, expected.shelf.b0);
        EXPECT_EQ(seen[t]->highPass.a2, expected.highPass.a2);
    }
    // The shared stages must also equal the published coefficients to 1e-8.
    EXPECT_NEAR(seen[0]->shelf.b0, kShelf48[0], 1e-8);
    EXPECT_NEAR(seen[0]->highPass.a1, kHighPass48[3], 1e-8);
}

TEST(MeasureIntegratedLoudness, MatchesLibebur128)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        // Three seconds each of noise, a 997 Hz sine, a 60 Hz sine and a voiced take, at each of
        // the three rates.
        const auto n = static_cast<std::size_t>(3.0 * rate);
        const std::vector<std::vector<float>> signals = {noise(n, 0.05, 7), sine(997.0, 0.3, n, rate),
                                                         sine(60.0, 0.5, n, rate), voicedTake(3.0, rate)};
        for (std::size_t s = 0; s < signals.size(); ++s) {
            const std::vector<float>& x = signals[s];
            const float ours = sk::measureIntegratedLoudness(x.data(), nullptr, static_cast<std::int64_t>(n), rate);
            EXPECT_NEAR(ours, ebur128Loudness(x, nullptr, rate), 0.05) << "signal " << s << " at " << rate;
        }
        // Two channels are averaged in power, 3.01 dB under the recommendation's sum.
        const std::vector<float> left = voicedTake(3.0, rate);
        const std::vector<float> right = noise(n, 0.03, 11);
        const float stereo =
            sk::measureIntegratedLoudness(left.data(), right.data(), static_cast<std::int64_t>(n), rate);
        // Averaging the two channels' power halves the summed power, and 10·log10(0.5) is -3.0103
        // dB.
        EXPECT_NEAR(stereo, ebur128Loudness(left, &right, rate) - 3.0103, 0.05) << rate;
    }
}

TEST(MeasureIntegratedLoudness, ShortEmptyOrSilentBuffersGiveTheFloor)
{
    const std::vector<float> loud = sine(1000.0, 0.5, 48000, 48000);
    // At 48 kHz, 19200 samples make four 100 ms blocks, the least that gives a measure; one sample
    // fewer gives the floor.
    EXPECT_EQ(sk::measureIntegratedLoudness(loud.data(), nullptr, 19199, 48000.0), -100.0f) << "three blocks";
    EXPECT_GT(sk::measureIntegratedLoudness(loud.data(), nullptr, 19200, 48000.0), -10.0f) << "four blocks";
    EXPECT_EQ(sk::measureIntegratedLoudness(loud.data(), nullptr, 0, 48000.0), -100.0f);
    // A null channel pointer, zero rate, zero length or digital silence all return -100 instead of
    // a measure.
    EXPECT_EQ(sk::measureIntegratedLoudness(nullptr, nullptr, 48000, 48000.0), -100.0f);
    EXPECT_EQ(sk::measureIntegratedLoudness(loud.data(), nullptr, 48000, 0.0), -100.0f);
    const std::vector<float> silence(48000, 0.0f);
    EXPECT_EQ(sk::measureIntegratedLoudness(silence.data(), silence.data(), 48000, 48000.0), -100.0f);
}

TEST(ActiveLoudness, FullyVoicedTakeMatchesLibebur128AndMovesWithGain)
{
    for (double rate : {44100.0, 48000.0}) {
        const std::vector<float> x = voicedTake(4.0, rate);
        const sk::TakeAnalysis take = analysisOf(x.size(), rate, sk::FrameClass::voiced);
        const float active = sk::activeLoudness(take, x, rate);
        EXPECT_NEAR(active, ebur128Loudness(x, nullptr, rate), 0.1) << rate;
        for (double g : {-17.0, 6.0}) {
            std::vector<float> y = x;
            for (float& v : y)
                v = static_cast<float>(v * std::pow(10.0, g / 20.0));
            // Scaling the take by g dB must move the active loudness by g within 1e-3 dB.
            EXPECT_NEAR(sk::activeLoudness(take, y, rate) - active, g, 1e-3) << rate << " " << g;
        }
    }
}

TEST(ActiveLoudness, TakesWithoutAMostlyVoicedBlockGiveMinus30)
{
    const double rate = 48000.0;
    const std::vector<float> x = voicedTake(2.0, rate);
    // 19151 samples at 48 kHz is just under 400 ms, too short for a single block.
    const std::vector<float> short399(x.begin(), x.begin() + 19151); // 399 ms
    EXPECT_EQ(sk::activeLoudness(analysisOf(short399.size(), rate, sk::FrameClass::voiced), short399, rate), -30.0f);
    EXPECT_EQ(sk::activeLoudness(analysisOf(0, rate, sk::FrameClass::voiced), {}, rate), -30.0f);

    // Every third frame voice: no 400 ms block reaches 70 %.
    sk::TakeAnalysis sparse = analysisOf(x.size(), rate, sk::FrameClass::breath);
    for (std::size_t f = 0; f < sparse.frameClasses.size(); f += 3)
        sparse.frameClasses[f] = sk::classByte(sk::FrameClass::voiced);
    EXPECT_EQ(sk::activeLoudness(sparse, x, rate), -30.0f);

    // A silent take, as its analysis classes it, has no voice block.
    EXPECT_EQ(sk::activeLoudness(analysisOf(x.size(), rate, sk::FrameClass::silence), std::vector<float>(x.size()), rate),
              -30.0f);

    // Silence in voiced frames has no gate to fall under; it is measured at the floor, not NaN.
    const std::vector<float> silence(x.size(), 0.0f);
    // The result must be finite and below -290 dB: very low, but neither NaN nor -inf.
    const float quiet = sk::activeLoudness(analysisOf(x.size(), rate, sk::FrameClass::voiced), silence, rate);
    EXPECT_TRUE(std::isfinite(quiet));
    EXPECT_LT(quiet, -290.0f);
}

TEST(LevelProfile, SlicesAndTheirEnergies)
{
    struct Case {
        double rate;
        std::size_t slice;
        std::int32_t per100ms;
    };
    // The slice is rate/1000 samples, but never fewer than 8: at 4 kHz, 8 samples last 2 ms, so
    // there are only 50 slices per 100 ms.
    const Case cases[] = {{8000, 8, 100}, {44100, 44, 100}, {48000, 48, 100}, {96000, 96, 100}, {4000, 8, 50}};
    for (const Case& c : cases) {
        const std::vector<float> x = voicedTake(1.0, c.rate);
        sk::LevelProfile p;
        sk::measureLevelProfile(p, x, c.rate);
        EXPECT_EQ(p.peaks.size(), x.size() / c.slice) << c.rate;
        EXPECT_EQ(p.energies.size(), p.peaks.size());
        EXPECT_DOUBLE_EQ(p.sliceSeconds, static_cast<double>(c.slice) / c.rate);
        EXPECT_EQ(p.slicesPer100ms, c.per100ms) << c.rate;
        float peak = 0.0f;
        // The peak of slice 1 is the largest absolute sample among samples slice to 2·slice - 1.
        for (std::size_t i = 0; i < c.slice; ++i)
            peak = std::max(peak, std::fabs(x[c.slice + i]));
        EXPECT_EQ(p.peaks[1], peak);
    }

    // At 48 kHz the energies are those of the published filter's output.
    const std::vector<float> x = noise(4800, 0.1, 3);
    sk::LevelProfile p;
    sk::measureLevelProfile(p, x, 48000.0);
    // Runs both published stages in transposed direct form II, carrying the state across slices,
    // so each slice's mean square matches the routine's energy within a relative tolerance of
    // 1e-6.
    double s1[2] = {}, s2[2] = {};
    for (std::size_t slice = 0; slice < p.energies.size(); ++slice) {
        double sum = 0.0;
        for (std::size_t i = slice * 48; i < slice * 48 + 48; ++i) {
            double v = x[i];
            for (int st = 0; st < 2; ++st) {
                const double* c = st == 0 ? kShelf48 : kHighPass48;
                const double y = c[0] * v + s1[st];
                s1[st] = c[1] * v - c[3] * y + s2[st];
                s2[st] = c[2] * v - c[4] * y;
                v = y;
            }
            sum += v * v;
        }
        EXPECT_NEAR(p.energies[slice], sum / 48.0, 1e-6 * sum / 48.0 + 1e-12) << slice;
    }

    // An empty input, and a zero rate, each leave the profile empty.
    sk::LevelProfile empty;
    sk::measureLevelProfile(empty, {}, 48000.0);
    EXPECT_TRUE(empty.peaks.empty());
    sk::measureLevelProfile(empty, x, 0.0);
    EXPECT_TRUE(empty.energies.empty());
}

} // namespace

} // namespace ORVA_TEST_FILE
