// The input meter (which windows count as voice, the noise floor, the band levels)
// and the Mic shift estimate that reads it, against hand-worked window sequences and
// analytic filter responses.
#include "suite/InputMeter.h"
#include "engine/params/ParamSpecs.h"
#include "suite/Rack.h"

#include "tests/suite/RackHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::InputMeter;
using sk::suite::ParamValues;
using sk::suite::Rack;
namespace row = sk::suite::row;

constexpr double kPi = std::numbers::pi;
constexpr int kWindow = 960; // 20 ms at 48 kHz: exactly 20 periods of 1 kHz

int rowOf(const char* symbol)
{
    for (std::size_t r = 0; r < sk::suite::kParamSpecs.size(); ++r)
        if (std::strcmp(sk::suite::kParamSpecs[r].symbol, symbol) == 0)
            return static_cast<int>(r);
    ADD_FAILURE() << symbol;
    return 0;
}

// Feeds one 20 ms window of a 1 kHz sine whose mean square, in the mid signal, is
// `levelDb` (both channels carry it).
void feedWindow(InputMeter& meter, float levelDb)
{
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, levelDb / 20.0);
    std::vector<float> x(kWindow);
    for (int i = 0; i < kWindow; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * 1000.0 * i / 48000.0));
    meter.process(x.data(), x.data(), kWindow);
}

ParamValues micValues(float gainDb)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kSuiteOn] = 1.0f;
    v[row::kMicOn] = 1.0f;
    v[row::kMicGain] = gainDb;
    return v;
}

// |H|^2 of the cookbook second-order high-pass (Q 0.7071) at hz: the analogue
// response at the bilinear-warped frequency.
double highPassPower(double hz, double cutHz, double rate)
{
    const double o = std::tan(kPi * hz / rate) / std::tan(kPi * cutHz / rate);
    const double q = 0.7071;
    return std::pow(o, 4) / ((1.0 - o * o) * (1.0 - o * o) + o * o / (q * q));
}

// Analogue shelf and bell targets at x = f / f0 (gain g dB, quality q).
double bellDb(double x, double g, double q)
{
    const double a = std::pow(10.0, g / 40.0);
    const double re = 1.0 - x * x;
    const double num = re * re + (x * a / q) * (x * a / q);
    const double den = re * re + (x / (a * q)) * (x / (a * q));
    return 10.0 * std::log10(num / den);
}

TEST(InputMeter, SilenceBelowTheFloorOfHearingCountsForNothing)
{
    for (float level : {-300.0f, -115.0f, -110.5f}) {
        InputMeter meter;
        meter.prepare(48000.0);
        for (int w = 0; w < 600; ++w)
            feedWindow(meter, level);
        EXPECT_EQ(meter.acceptedWindows, 0) << level;
        EXPECT_EQ(meter.acceptedSeconds, 0.0f) << level;
        EXPECT_FALSE(meter.floorEstimated) << level;
        EXPECT_EQ(meter.steady.steadyWindows, 0) << level;
        for (int b = 0; b < InputMeter::kBands; ++b)
            EXPECT_EQ(meter.bandLevelDb[b], 0.0f);
    }
}

// A steady tone above -60 dB counts until the floor is set: 400 steady windows after
// the first, the floor at the tone + 1 dB; from then on it is no voice.
TEST(InputMeter, SteadyToneCountsUntilTheFloorIsSetAtItsLevel)
{
    struct Case {
        float levelDb;
        bool bothChannels; // else the right channel is silent and the mid is 6.02 dB lower
    };
    for (const Case c : {Case{-20.0f, true}, Case{-50.0f, true}, Case{-20.0f, false}}) {
        InputMeter meter;
        meter.prepare(48000.0);
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, c.levelDb / 20.0);
        const float midDb = c.bothChannels ? c.levelDb : c.levelDb - 6.0206f;
        std::vector<float> l(kWindow), r(kWindow, 0.0f);
        for (int i = 0; i < kWindow; ++i)
            l[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * i / 48.0));
        for (int w = 1; w <= 450; ++w) {
            meter.process(l.data(), c.bothChannels ? l.data() : r.data(), kWindow);
            ASSERT_EQ(meter.floorEstimated, w >= 401) << w;
            ASSERT_EQ(meter.acceptedWindows, std::min(w, 400)) << w;
        }
        EXPECT_NEAR(meter.floorDb, midDb + 1.0f, 0.01f);
        EXPECT_FLOAT_EQ(meter.acceptedSeconds, 8.0f);
        EXPECT_NEAR(meter.meanLevelDb, midDb, 0.01f);
        // Each band is of unity gain at its centre; the others lie far down at 1 kHz.
        EXPECT_NEAR(meter.bandLevelDb[2], 0.0f, 0.05f);
        for (int b : {0, 1, 3, 4, 5})
            EXPECT_LT(meter.bandLevelDb[b], -10.0f) << b;
    }
}

// Once set, the floor follows a drop halfway per window (the first window after a
// jump of more than 4 dB is not steady and moves nothing), and rises only by 0.06 dB a
// window once the lower minima have left the ten 1 s blocks.
TEST(InputMeter, FloorFollowsFallsHalfwayAndCreepsUpSlowly)
{
    InputMeter meter;
    meter.prepare(48000.0);
    for (int w = 0; w < 401; ++w)
        feedWindow(meter, -20.0f);
    ASSERT_TRUE(meter.floorEstimated);
    const float expected[] = {-19.0f, -29.0f, -34.0f, -36.5f, -37.75f, -38.375f};
    for (float e : expected) {
        feedWindow(meter, -40.0f);
        EXPECT_NEAR(meter.floorDb, e, 0.01f);
    }

    struct Case {
        bool heardVoice; // a mean level only 10 dB above the new candidate holds the floor
    };
    for (const Case c : {Case{false}, Case{true}}) {
        InputMeter m;
        m.prepare(48000.0);
        // Below -60 dB nothing counts as voice before the floor is set.
        for (int w = 0; w < 401; ++w)
            feedWindow(m, -70.0f);
        ASSERT_TRUE(m.floorEstimated);
        ASSERT_EQ(m.acceptedWindows, 0);
        ASSERT_NEAR(m.floorDb, -69.0f, 0.01f);
        if (c.heardVoice) {
            m.acceptedWindows = 1;
            m.meanLevelDb = -55.0f;
        }
        const float start = m.floorDb;
        for (int j = 1; j <= 600; ++j) {
            feedWindow(m, -66.0f); // 3 dB up: steady
            float want = start;
            if (!c.heardVoice && j >= 500)
                want = std::min(-65.0f, start + 0.06f * static_cast<float>(j - 499));
            ASSERT_NEAR(m.floorDb, want, 2e-3f) << j << (c.heardVoice ? " heard voice" : "");
        }
    }
}

// prepare keeps what the meter learned; reset clears the filters and the open window
// only.
TEST(InputMeter, PrepareAndResetKeepWhatWasLearned)
{
    InputMeter meter;
    meter.prepare(48000.0);
    for (int w = 0; w < 401; ++w)
        feedWindow(meter, -20.0f);
    const float floor = meter.floorDb;
    const float band = meter.bandLevelDb[2];
    meter.prepare(44100.0);
    EXPECT_EQ(meter.windowLength, 882);
    EXPECT_TRUE(meter.floorEstimated);
    EXPECT_EQ(meter.floorDb, floor);
    EXPECT_EQ(meter.acceptedWindows, 400);
    EXPECT_EQ(meter.bandLevelDb[2], band);
    EXPECT_EQ(meter.steady.steadyWindows, 0);
    std::vector<float> x(100, 0.5f);
    meter.process(x.data(), x.data(), 100);
    meter.reset();
    EXPECT_EQ(meter.windowCount, 0);
    EXPECT_EQ(meter.windowSums[0], 0.0);
    EXPECT_EQ(meter.sections[0].ic1[0], 0.0f);
}

// The Mic's response against hand-worked values: the gain alone, the cut's -3.01 dB at
// its corner (present above 20.5 Hz only), the bells' full gain at their centres and
// the shelves' half gain at their corners.
TEST(MicResponse, MatchesHandWorkedValues)
{
    struct Case {
        const char* what;
        double rate;
        float gain, cut, prox, mud, pres, air;
        float autoCut; // the Mic's automatic cut in use (0: none), with mic_autocut on
        double hz;
        double expected;
        double tolerance;
    };
    const Case cases[] = {
        {"gain alone, 20 Hz", 48000, 6, 20, 0, 0, 0, 0, 0, 20, 6, 1e-6},
        {"gain alone, 1 kHz", 48000, -12, 20, 0, 0, 0, 0, 0, 1000, -12, 1e-6},
        {"gain alone, 19 kHz", 44100, 36, 20, 0, 0, 0, 0, 0, 19000, 36, 1e-6},
        {"gain alone, 96 kHz top", 96000, 3, 20, 0, 0, 0, 0, 0, 40000, 3, 1e-6},
        {"cut at its corner", 48000, 0, 120, 0, 0, 0, 0, 0, 120, -3.0107, 0.002},
        {"cut at 21 Hz is present", 48000, 0, 21, 0, 0, 0, 0, 0, 21, -3.0107, 0.002},
        {"cut at 20 Hz is absent", 48000, 0, 20, 0, 0, 0, 0, 0, 20, 0, 1e-6},
        {"cut at 20.5 Hz is absent", 48000, 0, 20.5f, 0, 0, 0, 0, 0, 20.5, 0, 1e-6},
        {"automatic cut in use", 48000, 0, 20, 0, 0, 0, 0, 150, 150, -3.0107, 0.002},
        {"low-mid bell up", 48000, 0, 20, 0, 6, 0, 0, 0, 320, 6, 0.01},
        {"low-mid bell down", 44100, 0, 20, 0, -9, 0, 0, 0, 320, -9, 0.01},
        {"proximity shelf", 48000, 0, 20, -12, 0, 0, 0, 0, 160, -6, 0.1},
        {"proximity shelf up", 48000, 0, 20, 6, 0, 0, 0, 0, 160, 3, 0.1},
        {"presence bell", 48000, 0, 20, 0, 0, 9, 0, 0, 4200, 9, 0.1},
        {"presence bell at 22.05 kHz", 22050, 0, 20, 0, 0, -6, 0, 0, 4200, -6, 0.1},
        {"air shelf at 48 kHz", 48000, 0, 20, 0, 0, 0, 12, 0, 11000, 6, 0.1},
        {"air shelf at 22.05 kHz", 22050, 0, 20, 0, 0, 0, 12, 0, 9261, 6, 0.1},
        {"air shelf down", 44100, 0, 20, 0, 0, 0, -6, 0, 11000, -3, 0.1},
    };
    for (const Case& c : cases) {
        ParamValues v = micValues(c.gain);
        v[row::kMicHpf] = c.cut;
        v[row::kMicProx] = c.prox;
        v[row::kMicMud] = c.mud;
        v[row::kMicPres] = c.pres;
        v[row::kMicAir] = c.air;
        v[row::kMicAutocut] = c.autoCut > 0.0f ? 1.0f : 0.0f;
        EXPECT_NEAR(Rack::micResponseDb(v, c.rate, c.hz, c.autoCut), c.expected, c.tolerance) << c.what;
    }
    // The automatic cut counts only with mic_autocut on.
    ParamValues v = micValues(0.0f);
    EXPECT_NEAR(Rack::micResponseDb(v, 48000.0, 150.0, 150.0f), 0.0, 1e-6);
}

// The presence bell follows its analogue target across the band, not only at its centre.
TEST(MicResponse, PresenceFollowsTheAnalogueBell)
{
    ParamValues v = micValues(0.0f);
    v[row::kMicPres] = 9.0f;
    for (double hz : {500.0, 1500.0, 3000.0, 4200.0, 6000.0, 9000.0})
        EXPECT_NEAR(Rack::micResponseDb(v, 48000.0, hz, 0.0f), bellDb(hz / 4200.0, 9.0, 0.7), 0.1) << hz;
}

// With a flat EQ and no cut the Mic moves every band alike, so the estimate is the
// gain whatever the band levels and the Comp's key filters; Suite On or Mic On off
// gives 0.
TEST(MicShift, FlatMicShiftsByItsGain)
{
    const float levelSets[][6] = {
        {0, 0, 0, 0, 0, 0},
        {-60, -60, -60, -60, -60, -60},
        {6, -30, 0, -10, -50, 2},
        {-100, 20, -3, 50, -8, -200},
    };
    const int keyCut = rowOf("comp_schp");
    const int keyPresence = rowOf("comp_scemph");
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const auto& levels : levelSets) {
            for (float seconds : {0.0f, 5.0f}) {
                for (float cut : {20.0f, 20.5f}) {
                    InputMeter meter;
                    meter.acceptedSeconds = seconds;
                    std::copy(std::begin(levels), std::end(levels), meter.bandLevelDb);
                    ParamValues v = micValues(6.0f);
                    v[row::kMicHpf] = cut;
                    v[static_cast<std::size_t>(keyCut)] = 300.0f;
                    v[static_cast<std::size_t>(keyPresence)] = 12.0f;
                    EXPECT_NEAR(Rack::micShiftDb(v, meter, rate, 0.0f), 6.0f, 1e-4f) << rate << " " << levels[0];
                }
            }
        }
    }
    InputMeter meter;
    ParamValues v = micValues(6.0f);
    v[row::kSuiteOn] = 0.0f;
    EXPECT_EQ(Rack::micShiftDb(v, meter, 48000.0, 0.0f), 0.0f);
    v = micValues(6.0f);
    v[row::kMicOn] = 0.0f;
    EXPECT_EQ(Rack::micShiftDb(v, meter, 48000.0, 0.0f), 0.0f);
}

// A shaped Mic: the estimate is the power mean of the Mic's response over the six
// bands, each band weighted by its level through the Comp's key low cut (written here
// from the analogue form of the cut). Before 2 s of accepted audio the table's default
// levels stand in for the meter's.
TEST(MicShift, WeighsTheMicByTheVoiceAtTheKey)
{
    const double kBandHz[6] = {126, 316, 1000, 3162, 6708, 12000};
    const double kDefaults[6] = {-8, -5, -7, -16, -22, -28};
    const int keyCut = rowOf("comp_schp");
    ParamValues v = micValues(3.0f);
    v[row::kMicHpf] = 150.0f;
    v[row::kMicProx] = -6.0f;
    v[row::kMicPres] = 9.0f;
    v[row::kMicAir] = 12.0f;
    v[static_cast<std::size_t>(keyCut)] = 200.0f;

    auto plain = [&](const double* levels, double rate) {
        double o = 0.0, p = 0.0;
        for (int b = 0; b < 6; ++b) {
            const double hz = std::min(kBandHz[b], 0.42 * rate);
            const double r = std::clamp(levels[b], -60.0, 6.0);
            const double weight = std::pow(10.0, r / 10.0) * highPassPower(hz, 200.0, rate);
            o += weight;
            p += weight * std::pow(10.0, Rack::micResponseDb(v, rate, hz, 0.0f) / 10.0);
        }
        return 10.0 * std::log10(p / o);
    };
    const double measured[6] = {-3, 0, -12, -30, -70, 10};
    for (double rate : {22050.0, 48000.0}) {
        InputMeter meter;
        for (int b = 0; b < 6; ++b)
            meter.bandLevelDb[b] = static_cast<float>(measured[b]);
        meter.acceptedSeconds = 1.99f;
        const double withDefaults = plain(kDefaults, rate);
        EXPECT_NEAR(Rack::micShiftDb(v, meter, rate, 0.0f), withDefaults, 1e-3) << rate;
        meter.acceptedSeconds = 2.0f;
        const double withMeasured = plain(measured, rate);
        EXPECT_NEAR(Rack::micShiftDb(v, meter, rate, 0.0f), withMeasured, 1e-3) << rate;
        EXPECT_GT(std::fabs(withMeasured - withDefaults), 0.5) << "the two level sets must tell apart";
    }
}

// Inside the rack the estimate lands in the Comp's level offset at every parameter set
// and then every 0.5 s of analysed audio, and only while Suite On and Mic On are set.
TEST(MicShift, RackRefreshesTheCompOffsetEveryHalfSecond)
{
    Rack rack;
    rack.prepare(48000.0, 0, 48);
    ParamValues v = micValues(3.0f);
    v[row::kMicPres] = 9.0f;
    v[row::kMicProx] = -6.0f;
    rack.setParameters(v);
    const float atStart = rack.comp.levelOffset;
    InputMeter fresh;
    EXPECT_EQ(atStart, Rack::micShiftDb(v, fresh, 48000.0, 0.0f));

    std::vector<float> l, r;
    sk::test::voiceSignal(l, r, 256 * 1200, 48000.0, -12.0f);
    std::vector<int> changedAt;
    float last = atStart;
    for (int b = 0; b < 1200; ++b) {
        rack.analyse(l.data() + 256 * b, r.data() + 256 * b, 256);
        if (rack.comp.levelOffset != last) {
            changedAt.push_back(b);
            last = rack.comp.levelOffset;
        }
    }
    // 24000 samples are reached in the 94th block; the count then starts again.
    ASSERT_FALSE(changedAt.empty()) << "the voice's band levels must move the estimate";
    for (int b : changedAt)
        EXPECT_EQ((b + 1) % 94, 0) << b;
    EXPECT_GE(rack.inputMeter.acceptedSeconds, 2.0f);

    // With the Mic off the offset is 0 and analysed audio leaves it there.
    v[row::kMicOn] = 0.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.comp.levelOffset, 0.0f);
    for (int b = 0; b < 200; ++b)
        rack.analyse(l.data() + 256 * b, r.data() + 256 * b, 256);
    EXPECT_EQ(rack.comp.levelOffset, 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
