// The chain builder's first eight stages: the set-up values worked by hand, what the
// stages leave alone, how the spectral stage chooses its renders and analysis, and
// the latency bookkeeping of the front-end render.
#include "builder/ActiveLoudness.h"
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "builder/ChainIntent.h"
#include "chain/SpectralCleanup.h"
#include "dsp/FrameClass.h"
#include "dsp/TakeAnalyser.h"
#include "tests/builder/BuilderFrontEndSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ORVA_TEST_FILE {

using buildertest::FrontEndTake;

namespace {

void runStages(sk::ChainBuildState& state, int from, int to)
{
    for (const auto& stage : sk::ChainBuilder::buildStages())
        if (stage.number >= from && stage.number <= to)
            stage.run(state);
}

void start(sk::ChainBuildState& state, sk::ChainSettings& s, const FrontEndTake& t, int style = 0,
           float carried = 0.0f)
{
    sk::ChainBuilder::startBuild(state, s, t.analysis, t.samples.data(), t.samples.size(), t.rate, 90.0, style,
                                 nullptr, nullptr, nullptr, nullptr, carried);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

// The lag in lo..hi at which sum x[i] y[i + lag] is largest.
int peakLag(const std::vector<float>& x, const std::vector<float>& y, int lo, int hi)
{
    int best = lo;
    double bestValue = -1e300;
    const auto n = static_cast<long>(x.size());
    for (int lag = lo; lag <= hi; ++lag) {
        double sum = 0.0;
        for (long i = std::max(0L, -static_cast<long>(lag)); i < n && i + lag < n; ++i)
            sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * y[static_cast<std::size_t>(i + lag)];
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

} // namespace

TEST(BuilderFrontEnd, SetUpValuesWorkedByHand)
{
    enum class Grid { None, Quiet, Rumble, JustUnder };
    struct Case {
        const char* name;
        int style;
        float loudness, voice, noise;         // VL, VR, NR
        float f0Median, f0P5, f0P10, spread; // Hz, Hz, Hz, dB
        Grid grid;
        float density; // intent
        // Expected.
        float trim, cut, expanderThreshold, expanderRange, riderRange, gate;
    };
    const Case cases[] = {
        // Trim +40 brings V to -20, N to -80; f10 = 160, f5 = 150: cut min(123, 144) = 123, and
        // without a grid the rumble rule lifts it to 0.85 x 150.
        {"voice at -60 LUFS", 0, -60, -60, -120, 200, 150, 160, 6, Grid::None, 0, 40, 127.5f, -40, 10, 6, -38},
        {"voice at +15 LUFS", 0, 15, 10, -40, 200, 150, 160, 6, Grid::None, 0, -30, 127.5f, -40, 10, 6, -38},
        // f0 under 50 Hz: m = 0, f10 = 110, f5 = 99; style 3 starts from min(81.18, 0.7 x 110) = 77.
        {"low f0, style 3", 3, -20, -20, -80, 45, 50, 30, 6, Grid::Quiet, 0, 0, 77, -44, 4, 4, -38},
        {"low f0, style 1", 1, -20, -20, -80, 45, 50, 30, 6, Grid::Quiet, 0, 0, 81.18f, -42, 6, 5, -38},
        // The spectrum read at 54.45 Hz in log2 frequency between 40 Hz (-26.5) and 80 Hz
        // (-6.5) is -17.6, over tone(99) - 18: the cut rises to 0.85 x 99. Read linearly it
        // would be -19.3 and leave the cut.
        {"rumble by log2 reading", 3, -20, -20, -80, 45, 50, 30, 6, Grid::Rumble, 0, 0, 84.15f, -44, 4, 4, -38},
        {"just under the rumble line", 3, -20, -20, -80, 45, 50, 30, 6, Grid::JustUnder, 0, 0, 77, -44, 4, 4, -38},
        // Noise 10 dB under the voice: V - 20 = -40 is under N + 6 = -24, so min(-24, V - 12);
        // the range is halved and the gate capped at V - 10.
        {"noise 10 dB under", 0, -20, -20, -30, 200, 150, 160, 6, Grid::Quiet, 0, 0, 123, -32, 5, 6, -30},
        // Spread 25: r = 2.5, range 2 x k x p6, gate max(N + 6, V - 26) = -46.
        {"spread 25, density +1", 0, -20, -20, -70, 200, 150, 160, 25, Grid::Quiet, 1, 0, 123, -40, 13, 15.6f, -46},
        {"spread 25, gate capped", 0, -20, -20, -35, 200, 150, 160, 25, Grid::Quiet, 0, 0, 123, -32, 5, 12, -30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sk::TakeAnalysis a = buildertest::analysisOf(48000, 48000.0, sk::FrameClass::voiced);
        a.voiceLoudness = c.loudness;
        a.voiceLevel = c.voice;
        a.noiseLevel = c.noise;
        a.f0Median = c.f0Median;
        a.f0P5 = c.f0P5;
        a.f0P10 = c.f0P10;
        a.spreadDb = c.spread;
        if (c.grid != Grid::None) {
            a.gridHz = {40.0f, 80.0f, 1000.0f};
            a.toneDb = {0.0f, 0.0f, 0.0f};
            const float low = c.grid == Grid::Quiet ? -40.0f : (c.grid == Grid::Rumble ? -26.5f : -27.5f);
            a.spectrumDb = {low, low + 20.0f, low + 20.0f};
        }
        const sk::ChainIntent intent{0.0f, c.density, 0.0f};
        sk::ChainSettings s;
        s[600] = 5.0f; // a stale value, put back to its default
        sk::ChainBuildState state;
        sk::ChainBuilder::startBuild(state, s, a, nullptr, 0, 48000.0, 90.0, c.style, nullptr, nullptr, nullptr,
                                     &intent, 0.0f);
        sk::ChainBuilder::stageSetUp(state);
        EXPECT_EQ(s[600], sk::ChainSettings{}[600]);
        EXPECT_NEAR(s[2], c.trim, 1e-4);
        EXPECT_NEAR(s[15], c.cut, 1e-3);
        EXPECT_NEAR(s[3], c.expanderThreshold, 1e-4);
        EXPECT_NEAR(s[5], c.expanderRange, 1e-4);
        EXPECT_NEAR(s[7], c.riderRange, 1e-4);
        EXPECT_NEAR(s[8], c.gate, 1e-4);
        const float* p = sk::kVocalStyles[static_cast<std::size_t>(c.style)].stage;
        EXPECT_EQ(s[4], 2.0f);
        EXPECT_EQ(s[6], -20.0f);
        EXPECT_EQ(s[9], p[7]);
        EXPECT_EQ(s[13], 1.0f);
        EXPECT_EQ(s[14], 3.0f);
        EXPECT_EQ(s[17], 0.7071f);
        EXPECT_EQ(s[18], p[44]);
        EXPECT_EQ(s[69], 0.0f);
        EXPECT_EQ(s[70], 4.0f);
        EXPECT_EQ(s[71], 20000.0f);
        EXPECT_EQ(s[73], 0.7071f);
        EXPECT_EQ(s[74], 12.0f);
        if (c.f0Median < 50.0f) {
            EXPECT_EQ(state.f0Median, 0.0f);
            EXPECT_EQ(state.f0Low10, 110.0f);
            EXPECT_NEAR(state.f0Low5, 99.0f, 1e-4);
        }
    }

    // The high cut's corner follows the rate below 44.4 kHz.
    sk::TakeAnalysis a = buildertest::analysisOf(44100, 44100.0, sk::FrameClass::voiced);
    sk::ChainSettings s;
    sk::ChainBuildState state;
    sk::ChainBuilder::startBuild(state, s, a, nullptr, 0, 44100.0, 90.0, 0, nullptr, nullptr, nullptr, nullptr, 0.0f);
    sk::ChainBuilder::stageSetUp(state);
    EXPECT_NEAR(s[71], 19845.0f, 1e-2);
}

TEST(BuilderFrontEnd, CleanTakePassesTheFirstStagesUntouched)
{
    const FrontEndTake& t = FrontEndTake::clean();
    ASSERT_TRUE(t.analysis.valid);
    sk::ChainSettings s;
    sk::ChainBuildState state;
    start(state, s, t);
    runStages(state, 1, 4);

    // No hum: eight empty notches.
    EXPECT_EQ(s[324], 0.0f);
    EXPECT_EQ(s[325], 0.0f);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(s[326 + i], 0.0f);
        EXPECT_EQ(s[334 + i], 0.0f);
        EXPECT_EQ(s[342 + i], 30.0f);
    }
    // No clipping: W is the take bit for bit.
    EXPECT_EQ(s[681], 0.0f);
    EXPECT_TRUE(sameBits(state.working, t.samples));
    EXPECT_EQ(s[180], sk::activeLoudness(t.analysis, t.samples, t.rate));

    // The spectral unit stays off on this take: S is W after the de-clip, the figures
    // and the make-up bins keep their defaults and the tone fit reads the take's analysis.
    runStages(state, 5, 5);
    ASSERT_EQ(s[472], 0.0f);
    EXPECT_TRUE(sameBits(state.postSpectral, t.samples));
    const sk::ChainSettings defaults;
    for (std::size_t i = 593; i <= 595; ++i)
        EXPECT_EQ(s[i], defaults[i]);
    for (std::size_t i = 623; i <= 674; ++i)
        EXPECT_EQ(s[i], defaults[i]);
    sk::ChainSettings expected = s;
    sk::ChainBuilder::fitToneEq(t.analysis, sk::kVocalStyles[0], nullptr, expected, nullptr);
    runStages(state, 6, 6);
    EXPECT_EQ(std::memcmp(expected.data(), s.data(), sizeof(float) * sk::ChainSettings::kCount), 0);
}

TEST(BuilderFrontEnd, SpectralStageRendersAlignedAndRefitsOnTheChangedTake)
{
    const struct {
        const char* name;
        const FrontEndTake& take;
        std::size_t figure; // the peak figure that makes the take count as changed
    } cases[] = {
        {"noise bed", FrontEndTake::noisy(), 594},
        {"resonance", FrontEndTake::resonant(), 593},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FrontEndTake& t = c.take;
        ASSERT_TRUE(t.analysis.valid);
        sk::ChainSettings s;
        sk::ChainBuildState state;
        start(state, s, t);
        runStages(state, 1, 4);
        const std::vector<float> before = state.working;
        runStages(state, 5, 5);
        ASSERT_GT(s[472], 0.5f);

        // A plain replay of the first render: a fresh unit with the record as the stage
        // saw it (make-up bins cleared), rendered and aligned.
        sk::ChainSettings record = s;
        std::fill(record.data() + 623, record.data() + 675, 0.0f);
        sk::SpectralCleanup first;
        first.settings = record;
        first.enabled = 1;
        first.prepare(t.rate, 1);
        std::vector<float> once = before;
        sk::SpectralCleanup::renderAligned(first, once);
        EXPECT_EQ(peakLag(before, once, -300, 300), 0);

        // Make-up bins only from more than 19 counted frames and a resonance amount.
        float bins[52] = {};
        if (first.bandCutFrames > 19 && s[474] > 0.0f)
            sk::ChainBuilder::smoothMakeupBins(first.bandCutSumsDb.data(), first.bandCutFrames, bins);
        for (std::size_t i = 0; i < 52; ++i)
            EXPECT_EQ(s[623 + i], bins[i]) << i;
        if (*std::max_element(bins, bins + 52) > 0.0f) {
            // The second render starts again from W before the first.
            sk::SpectralCleanup second;
            second.settings = s;
            second.enabled = 1;
            second.prepare(t.rate, 1);
            std::vector<float> twice = before;
            sk::SpectralCleanup::renderAligned(second, twice);
            EXPECT_TRUE(sameBits(state.postSpectral, twice));
            EXPECT_EQ(s[593], second.maxResonanceCutDb);
        } else {
            EXPECT_TRUE(sameBits(state.postSpectral, once));
            EXPECT_EQ(s[593], first.maxResonanceCutDb);
            EXPECT_EQ(s[594], first.maxNoiseCutDb);
            EXPECT_EQ(s[595], first.maxBreathCutDb);
        }
        EXPECT_GT(s[c.figure], 0.3f);
        EXPECT_TRUE(state.takeChanged);
        EXPECT_FALSE(sameBits(state.postSpectral, before));

        // The tone fit works on a re-analysis of S judged on the take's frames, carrying
        // the take's classes and sibilance energies.
        sk::TakeAnalysis again =
            sk::analyseTake(state.postSpectral.data(), state.count, t.rate, &t.analysis.frameClasses);
        ASSERT_TRUE(again.valid);
        again.frameClasses = t.analysis.frameClasses;
        again.sibilanceEnergy = t.analysis.sibilanceEnergy;
        sk::ChainSettings expected = s;
        sk::ChainBuilder::fitToneEq(again, sk::kVocalStyles[0], nullptr, expected, nullptr);
        sk::ChainSettings onTake = s;
        sk::ChainBuilder::fitToneEq(t.analysis, sk::kVocalStyles[0], nullptr, onTake, nullptr);
        runStages(state, 6, 6);
        EXPECT_EQ(std::memcmp(expected.data(), s.data(), sizeof(float) * sk::ChainSettings::kCount), 0);
        EXPECT_NE(std::memcmp(onTake.data(), s.data(), sizeof(float) * sk::ChainSettings::kCount), 0)
            << "the re-analysis should move at least one tone float";
    }
}

TEST(BuilderFrontEnd, FrontEndRenderKeepsTheExpanderLagAndTheKeyLinesUpWithIt)
{
    const FrontEndTake& t = FrontEndTake::clean();
    sk::ChainSettings s;
    sk::ChainBuildState state;
    start(state, s, t, 0, 4.0f);
    runStages(state, 1, 7);
    ASSERT_EQ(state.expanderLookahead, 72);
    ASSERT_EQ(state.riderLookahead, 1200);

    // K is the trimmed take, by a plain constant gain, 72 samples late.
    const auto g = static_cast<float>(std::pow(10.0, static_cast<double>(s[2]) * 0.05));
    ASSERT_EQ(state.plosiveKey.size(), t.samples.size());
    for (std::size_t i = 0; i < t.samples.size(); ++i)
        ASSERT_EQ(state.plosiveKey[i], i < 72 ? 0.0f : t.samples[i - 72] * g) << i;
    EXPECT_EQ(state.voiceMask.size(), t.samples.size() / 480 + 1);
    EXPECT_EQ(state.trimProfile.peaks.size(), t.samples.size() / 48);
    float peak = 0.0f;
    for (std::size_t i = 0; i < 48; ++i)
        peak = std::max(peak, std::fabs(t.samples[i] * g));
    EXPECT_EQ(state.trimProfile.peaks[0], peak);

    // The plosive stage frees the key and leaves W alone while the guard has no range.
    const std::vector<float> before = state.working;
    runStages(state, 8, 8);
    EXPECT_TRUE(state.plosiveKey.empty());
    if (!(s[12] > 0.0f)) {
        EXPECT_TRUE(sameBits(before, state.working));
    }
}

TEST(BuilderFrontEnd, FrontEndLatencyIsTheExpanderLookAheadAtEachRate)
{
    // Broadband noise, far above the low cut, so that the cross-correlation shows the
    // delay alone.
    const struct {
        double rate;
        int expander;
        int rider;
    } cases[] = {{44100.0, 66, 1103}, {48000.0, 72, 1200}, {96000.0, 144, 2400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto n = static_cast<std::size_t>(0.5 * c.rate);
        const std::vector<float> x = buildertest::noise(n, 0.05, 3);
        sk::TakeAnalysis a = buildertest::analysisOf(n, c.rate, sk::FrameClass::voiced);
        a.voiceLoudness = -26.0f;
        a.voiceLevel = -26.0f;
        a.f0Median = 200.0f;
        a.f0P5 = 150.0f;
        a.f0P10 = 160.0f;
        sk::ChainSettings s;
        sk::ChainBuildState state;
        sk::ChainBuilder::startBuild(state, s, a, x.data(), n, c.rate, 90.0, 0, nullptr, nullptr, nullptr, nullptr,
                                     0.0f);
        sk::ChainBuilder::stageSetUp(state);
        sk::ChainBuilder::stageDeClip(state);
        sk::ChainBuilder::stageFrontEnd(state);
        EXPECT_EQ(state.expanderLookahead, c.expander);
        EXPECT_EQ(state.riderLookahead, c.rider);
        EXPECT_EQ(peakLag(x, state.working, -300, 600), c.expander);
        EXPECT_EQ(peakLag(x, state.preDynamics, -300, 600), 0);
    }
}

TEST(BuilderFrontEnd, DeClipRenderLinesUpWithTheTake)
{
    const FrontEndTake& t = FrontEndTake::clipped();
    ASSERT_TRUE(t.analysis.valid);
    sk::ChainSettings s;
    sk::ChainBuildState state;
    start(state, s, t);
    runStages(state, 1, 3);
    ASSERT_GT(s[681], 0.0f);
    EXPECT_FALSE(sameBits(state.working, t.samples));
    EXPECT_EQ(peakLag(t.samples, state.working, -300, 300), 0);
    // The repair lifts the flat tops above the clipping level.
    float peak = 0.0f;
    for (const float v : state.working)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.45f);
}

TEST(BuilderFrontEnd, RiderDelayIsDroppedOnlyFromTakesLongerThanItsLookAhead)
{
    const double rate = 48000.0;
    const struct {
        std::size_t count;
        bool dropped;
    } cases[] = {{1100, false}, {1200, false}, {6000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const std::vector<float> x = buildertest::noise(c.count, 0.1, 9);
        sk::TakeAnalysis a = buildertest::analysisOf(c.count, rate, sk::FrameClass::voiced);
        a.voiceLoudness = -20.0f;
        a.voiceLevel = -20.0f;
        a.f0Median = 440.0f;
        a.f0P5 = 430.0f;
        a.f0P10 = 435.0f;
        sk::ChainSettings s;
        sk::ChainBuildState state;
        sk::ChainBuilder::startBuild(state, s, a, x.data(), x.size(), rate, 90.0, 0, nullptr, nullptr, nullptr,
                                     nullptr, 0.0f);
        sk::ChainBuilder::stageSetUp(state);
        sk::ChainBuilder::stageDeClip(state);
        sk::ChainBuilder::stageFrontEnd(state);
        ASSERT_EQ(state.working.size(), c.count);
        if (c.dropped) {
            EXPECT_EQ(peakLag(x, state.working, 0, 1500), 72);
        } else {
            // 72 + 1200 samples of delay cover the whole take.
            for (const float v : state.working)
                ASSERT_EQ(v, 0.0f);
        }
    }
}

} // namespace ORVA_TEST_FILE
