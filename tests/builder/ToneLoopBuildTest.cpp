// The builder's one entry on real takes: the tone loop brings a tilted take nearer its
// target, a reference's tone is met, the kept render can be dumped, the scorecard is
// written only where it can be measured, and a stop leaves nothing behind.
#include "builder/ChainBuilder.h"
#include "builder/MeasureReferenceProfile.h"
#include "builder/RenderedTake.h"
#include "builder/Scorecard.h"
#include "builder/ToneCurveMiss.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/TakeAnalyser.h"
#include "engine/records/ThirdOctaveCurve.h"
#include "tests/builder/BuilderTestSignals.h"
#include "tests/engine/ScopedEnv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ChainBuilder;
using sk::ChainSettings;

struct Take {
    double rate = 48000.0;
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
};

// Two sung phrases of a voice gliding around 180 Hz with 40 harmonics over a faint noise
// bed, then through the given shelves (gain 0: none).
Take makeTake(double seconds, double lowShelfDb, double highShelfDb)
{
    Take t;
    const double rate = t.rate;
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> x(n);
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, 2e-4);
    double phase = 0.0;
    const double half = seconds / 2.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = static_cast<double>(i) / rate;
        phase += 2.0 * buildertest::kPi * 180.0 * std::exp2(0.5 * std::sin(2.0 * buildertest::kPi * 0.3 * s)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 40; ++h)
            v += std::sin(h * phase + 0.7 * h * h) / h;
        const double start = s < half ? 0.3 : half + 0.2;
        const double end = s < half ? half - 0.3 : seconds - 0.3;
        const double gate = (s >= start && s < end) ? std::min(1.0, (s - start) / 0.02) * std::min(1.0, (end - s) / 0.02)
                                                    : 0.0;
        const double syllable = 0.75 + 0.25 * std::sin(2.0 * buildertest::kPi * 1.7 * s);
        x[i] = static_cast<float>(0.1 * gate * syllable * v + g(rng));
    }
    if (lowShelfDb != 0.0) {
        sk::BiquadSection shelf;
        shelf.coeffs = sk::designBiquad(sk::kBiquadLowShelf, rate, 400.0, 0.7, lowShelfDb);
        shelf.process(x.data(), x.size());
    }
    if (highShelfDb != 0.0) {
        sk::BiquadSection shelf;
        shelf.coeffs = sk::designBiquad(sk::kBiquadHighShelf, rate, 2500.0, 0.7, highShelfDb);
        shelf.process(x.data(), x.size());
    }
    t.samples = std::move(x);
    t.analysis = sk::analyseTake(t.samples.data(), t.samples.size(), rate, nullptr);
    return t;
}

const Take& tiltedTake()
{
    static const Take t = makeTake(8.0, 8.0, -10.0);
    return t;
}

const sk::ChainIntent* noIntent = nullptr;

ChainSettings* buildPair(ChainSettings& s, const Take& t, int style, const sk::ReferenceProfile* reference, int limit,
                         const ChainBuilder::StopCheck* stop = nullptr)
{
    return ChainBuilder::buildWithToneLoop(s, t.analysis, t.samples.data(), t.samples.size(), t.rate, 90.0, style,
                                           reference, limit, noIntent, stop);
}

std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    EXPECT_EQ(bytes.size() % sizeof(float), 0u);
    return out;
}

TEST(ToneLoopBuild, RebuildsBringATiltedTakeNearerItsTarget)
{
    const Take& t = tiltedTake();
    ASSERT_TRUE(t.analysis.valid);
    ChainSettings first, looped;
    ASSERT_NE(buildPair(first, t, 1, nullptr, 1), nullptr);
    ASSERT_NE(buildPair(looped, t, 1, nullptr, 3), nullptr);
    EXPECT_EQ(first[470], 1.0f);
    EXPECT_GT(first[471], 0.5f) << "the first pass misses the target";
    EXPECT_GE(looped[470], 2.0f);
    EXPECT_LT(looped[471], first[471]);
    EXPECT_EQ(looped[0], 1.0f);
    EXPECT_EQ(looped[600], 1.0f);
    EXPECT_LT(looped[602], looped[601]) << "the render's tone is nearer the target than the input's";
    EXPECT_GT(looped[601], 5.0f);
}

TEST(ToneLoopBuild, AReferenceIsMetAtItsMeasuredCentres)
{
    // The reference: the take itself through a known EQ.
    Take ref = tiltedTake();
    sk::BiquadSection presence, body;
    presence.coeffs = sk::designBiquad(sk::kBiquadPeak, ref.rate, 3000.0, 1.0, 4.0);
    body.coeffs = sk::designBiquad(sk::kBiquadPeak, ref.rate, 500.0, 1.0, -4.0);
    presence.process(ref.samples.data(), ref.samples.size());
    body.process(ref.samples.data(), ref.samples.size());
    ref.analysis = sk::analyseTake(ref.samples.data(), ref.samples.size(), ref.rate, nullptr);
    const sk::ReferenceProfile reference =
        sk::measureReferenceProfile(ref.analysis, ref.samples.data(), ref.samples.size(), ref.rate);
    ASSERT_TRUE(reference.isValid());

    // A name of this process's own: copies of the suite may run side by side.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orva_tone_loop_reference-" + std::to_string(::getpid()) + ".raw"))
                                 .string();
    const Take& t = tiltedTake();
    ChainSettings s;
    {
        ScopedEnv dump("SK_DUMP_MODEL", path.c_str());
        ASSERT_NE(buildPair(s, t, 1, &reference, 3), nullptr);
    }
    const std::vector<float> render = readFloats(path);
    std::filesystem::remove(path);
    ASSERT_EQ(render.size(), t.samples.size());
    const sk::TakeAnalysis heard = sk::analyseTake(render.data(), render.size(), t.rate, &t.analysis.frameClasses);
    const sk::ReferenceProfile met = sk::measureReferenceProfile(heard, render.data(), render.size(), t.rate);

    // Both aligned on the in-range centres 500 Hz-2 kHz, then compared where the target
    // follows the reference up to the tone fit's top. Around the fundamental the chain's
    // low-mid stages cut on their own (2.8 dB at 250 Hz here, 3.3 dB with the take as its
    // own reference), and the loop's corrections do not reach points that follow a
    // reference: the comparison starts at 1.5 x f0.
    const float from = std::max({160.0f, 1.2f * std::max(reference[51], t.analysis.f0Median),
                                 1.5f * t.analysis.f0Median});
    auto inRange = [&](std::size_t k) { return reference[25 + k] > 0.5f && met[25 + k] > 0.5f; };
    double offset = 0.0;
    int n = 0;
    for (std::size_t k = 7; k <= 13; ++k) {
        if (inRange(k)) {
            offset += met[1 + k] - reference[1 + k];
            ++n;
        }
    }
    ASSERT_GT(n, 3);
    offset /= n;
    int compared = 0;
    for (std::size_t k = 0; k < 24; ++k) {
        const float c = sk::kThirdOctaveCentres[k];
        if (!inRange(k) || c < from || c > s[169])
            continue;
        EXPECT_NEAR(met[1 + k] - offset, reference[1 + k], 1.5) << c << " Hz";
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

TEST(ToneLoopBuild, TheKeptRenderIsDumpedWhereTheEnvironmentSays)
{
    const Take& t = tiltedTake();
    sk::RenderedTake plain;
    ChainSettings direct;
    ChainBuilder::build(direct, t.analysis, t.samples.data(), t.samples.size(), t.rate, 90.0, 1, nullptr, nullptr,
                        &plain, nullptr, 0.0f);

    const std::string path =
        (std::filesystem::temp_directory_path() / ("orva_tone_loop_dump-" + std::to_string(::getpid()) + ".raw"))
            .string();
    ChainSettings dumped;
    {
        ScopedEnv dump("SK_DUMP_MODEL", path.c_str());
        ASSERT_NE(buildPair(dumped, t, 1, nullptr, 1), nullptr);
    }
    const std::vector<float> written = readFloats(path);
    std::filesystem::remove(path);
    ASSERT_EQ(written.size(), plain.samples.size());
    EXPECT_EQ(std::memcmp(written.data(), plain.samples.data(), written.size() * sizeof(float)), 0);

    ChainSettings ignored;
    {
        ScopedEnv dump("SK_DUMP_MODEL", "/nonexistent-folder/orva/dump.raw");
        ASSERT_NE(buildPair(ignored, t, 1, nullptr, 1), nullptr);
    }
    EXPECT_EQ(std::memcmp(ignored.data(), dumped.data(), sizeof(float) * ChainSettings::kCount), 0);
}

TEST(ToneLoopBuild, AStopEndsTheBuildBeforeItsNextStageAndKeepsNothing)
{
    const Take& t = tiltedTake();
    // Asked once before the first build, before each of its 21 stages, then before the
    // second pass and each of its stages: 5 stops inside the first build, 30 inside the
    // second.
    for (int stopAt : {1, 5, 30}) {
        int asked = 0;
        const ChainBuilder::StopCheck stop = [&] { return ++asked >= stopAt; };
        ChainSettings s;
        s[3] = -33.0f;
        EXPECT_EQ(buildPair(s, t, 1, nullptr, 3, &stop), nullptr) << stopAt;
        EXPECT_EQ(asked, stopAt) << "no stage runs after the stop";
        EXPECT_EQ(s[0], 0.0f) << stopAt;
        EXPECT_EQ(s[3], -33.0f) << stopAt;
        EXPECT_EQ(s[600], ChainSettings()[600]) << stopAt;
    }
}

// One sample that is not a number, or infinite, in the middle of a sung phrase: the take
// builds nothing and the record handed in keeps every value it had. The analysis is the
// clean take's, so that the sample is all that differs.
TEST(ToneLoopBuild, ATakeWithASampleThatIsNotFiniteBuildsNothing)
{
    const Take& clean = tiltedTake();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const float x : bad) {
        Take t = clean;
        t.samples[static_cast<std::size_t>(2.0 * t.rate)] = x;
        ChainSettings s;
        s.values.fill(-33.0f);
        int asked = 0;
        const ChainBuilder::StopCheck stop = [&] { return ++asked < 0; };
        EXPECT_EQ(buildPair(s, t, 1, nullptr, 1, &stop), nullptr) << x;
        EXPECT_EQ(asked, 0) << x << ": refused before its first stage";
        EXPECT_TRUE(std::all_of(s.values.begin(), s.values.end(), [](float v) { return v == -33.0f; })) << x;
    }
}

TEST(ScorecardWriter, WritesOnlyWhatCanBeMeasured)
{
    const Take& t = tiltedTake();
    const double rate = t.rate;
    auto render = [&](std::size_t n) {
        sk::RenderedTake r;
        r.samples.assign(t.samples.begin(), t.samples.begin() + static_cast<std::ptrdiff_t>(n));
        for (float& v : r.samples)
            v *= 0.5f;
        return r;
    };
    const auto twoSeconds = static_cast<std::size_t>(2.0 * rate);
    const auto shorter = static_cast<std::size_t>(1.9 * rate);
    struct Case {
        const char* what;
        std::size_t count;
        std::size_t rendered;
    };
    const Case untouched[] = {
        {"1.9 s", shorter, shorter},
        {"a render one sample longer", twoSeconds, twoSeconds + 1},
        {"a render one sample shorter", twoSeconds, twoSeconds - 1},
    };
    const ChainSettings defaults;
    for (const Case& c : untouched) {
        ChainSettings s;
        ChainBuilder::writeScorecard(t.analysis, t.samples.data(), c.count, render(c.rendered), rate, 1, nullptr, s);
        for (std::size_t i = 597; i <= 618; ++i)
            EXPECT_EQ(s[i], defaults[i]) << c.what << " float " << i;
    }

    const sk::RenderedTake r = render(twoSeconds);
    ChainSettings s;
    ChainBuilder::writeScorecard(t.analysis, t.samples.data(), twoSeconds, r, rate, 1, nullptr, s);
    sk::Scorecard in, out;
    sk::measureScorecard(in, t.analysis, t.samples.data(), twoSeconds, rate, 1, nullptr, 1);
    sk::measureScorecard(out, t.analysis, r.samples.data(), twoSeconds, rate, 1, nullptr, 0);
    const float pairs[9][2] = {{in.tone, out.tone}, {in.mud, out.mud},       {in.pres, out.pres},
                               {in.ess, out.ess},   {in.ring, out.ring},     {in.spread, out.spread},
                               {in.floor, out.floor}, {in.pop, out.pop},     {in.loud, out.loud}};
    EXPECT_EQ(s[600], 1.0f);
    for (std::size_t m = 0; m < 9; ++m) {
        EXPECT_EQ(s[601 + 2 * m], pairs[m][0]) << "measure " << m << " in";
        EXPECT_EQ(s[602 + 2 * m], pairs[m][1]) << "measure " << m << " out";
    }
    for (std::size_t i = 597; i <= 599; ++i)
        EXPECT_EQ(s[i], defaults[i]) << i;
    EXPECT_EQ(s[619], defaults[619]);
    // Half the level: the render's loudness is 6 dB under the input's.
    EXPECT_NEAR(s[617] - s[618], 6.02f, 0.05f);
    EXPECT_EQ(s[615], -99.0f) << "2 s hold too few onsets for the pop measure";
}

} // namespace

} // namespace ORVA_TEST_FILE
