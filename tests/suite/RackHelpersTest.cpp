// The shared pieces of the rack's modules, each against a hand-worked case or an
// analytic response.
#include "suite/CutFilters.h"
#include "suite/CubicRing.h"
#include "suite/LevelHistogram.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/Svf.h"
#include "suite/TwoTapShifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using namespace sk::suite;

constexpr double kPi = std::numbers::pi;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Peak amplitude of a steady sine after a settling time, through any per-sample filter.
template <class Step>
double sineGain(double hz, double rate, Step step)
{
    const int settle = static_cast<int>(rate * 0.5);
    const int measure = static_cast<int>(rate * 0.2);
    double peak = 0.0;
    for (int i = 0; i < settle + measure; ++i) {
        const double y = step(static_cast<float>(std::sin(2.0 * kPi * hz * i / rate)));
        if (i >= settle)
            peak = std::max(peak, std::abs(y));
    }
    return peak;
}

TEST(RackRamp, MovesByItsStepAndWeighsTheFramesOnAStraightLine)
{
    Ramp r;
    r.setTime(0.02, 48000.0); // 960 frames end to end
    EXPECT_FALSE(r.active());
    r.target = 1.0f;
    EXPECT_TRUE(r.active()) << "a ramp that is about to rise counts as active";
    const RampMove first = r.advance(256);
    EXPECT_EQ(first.from, 0.0f);
    EXPECT_NEAR(first.to, 256.0f / 960.0f, 1e-6f);
    EXPECT_NEAR(first.at(0), 1.0f / 960.0f, 1e-6f);
    EXPECT_EQ(first.at(255), first.to) << "the last frame lands on the new value";
    for (int b = 0; b < 3; ++b)
        (void)r.advance(256);
    EXPECT_EQ(r.current, 1.0f) << "held at the target";
    r.target = 0.0f;
    for (int b = 0; b < 4; ++b)
        (void)r.advance(256);
    EXPECT_EQ(r.current, 0.0f);
    EXPECT_FALSE(r.active());
    EXPECT_TRUE(r.atRest());
    r.current = kNaN;
    EXPECT_FALSE(r.active()) << "a NaN counts as off";
}

TEST(RackRows, WholeNumbersComeFromOneReaderThatHoldsTheRowRange)
{
    struct Case {
        float value;
        int expected;
        bool inRange;
    };
    // order_1: integer row 0..18, default 1.
    const Case cases[] = {
        {2.4f, 2, true},   {2.5f, 3, true},  {-0.4f, 0, true}, {18.4f, 18, true}, {18.5f, 18, false},
        {19.0f, 18, false}, {-0.5f, 0, false}, {kNaN, 1, false}, {kInf, 18, false}, {-kInf, 0, false},
        {1e30f, 18, false}, {-1e30f, 0, false},
    };
    for (const Case& c : cases) {
        ParamValues v = defaultValues();
        v[row::kOrder1] = c.value;
        int out = -99;
        EXPECT_EQ(readWhole(v, row::kOrder1, out), c.inRange) << c.value;
        EXPECT_EQ(out, c.expected) << c.value;
    }
    EXPECT_TRUE(isOn(defaultValues(), row::kSuiteOn));
    ParamValues v = defaultValues();
    v[row::kSuiteOn] = kNaN;
    EXPECT_FALSE(isOn(v, row::kSuiteOn));
}

// Every row the rack reads by name is the row of that symbol in the table.
TEST(RackRows, NamedRowsMatchTheTableSymbols)
{
    const std::pair<int, const char*> named[] = {
        {row::kSuiteOn, "suite_on"},   {row::kGateOn, "gate_on"},     {row::kMicOn, "mic_on"},
        {row::kMicGain, "mic_gain"},   {row::kMicHpf, "mic_hpf"},     {row::kMicAir, "mic_air"},
        {row::kCompOn, "comp_on"},     {row::kSmoothOn, "smooth_on"}, {row::kSoftOn, "soft_on"},
        {row::kDblOn, "dbl_on"},       {row::kChoOn, "cho_on"},       {row::kWidOn, "wid_on"},
        {row::kRoomOn, "room_on"},     {row::kLimOn, "lim_on"},       {row::kLimAuto, "lim_auto"},
        {row::kLimCeil, "lim_ceil"},   {row::kLimTp, "lim_tp"},       {row::kVfxOn, "vfx_on"},
        {row::kHissOn, "hiss_on"},     {row::kHissFrom, "hiss_from"}, {row::kTuneOn, "tune_on"},
        {row::kMbOn, "mb_on"},         {row::kMbBands, "mb_bands"},   {row::kDeOn, "de_on"},
        {row::kLevOn, "lev_on"},       {row::kLevAmount, "lev_amount"}, {row::kSatOn, "sat_on"},
        {row::kBalOn, "bal_on"},       {row::kMicAutocut, "mic_autocut"}, {row::kCtxOn, "ctx_on"},
        {row::kCtxRole, "ctx_role"},   {row::kCtxClrSpd, "ctx_clr_spd"}, {row::kCtxCrvLow, "ctx_crv_low"},
        {row::kBotOn, "bot_on"},       {row::kBotBoomHz, "bot_boom_hz"}, {row::kBotMix, "bot_mix"},
        {row::kOrder1, "order_1"},     {row::kOrder1 + 16, "order_17"}, {row::kTracking, "tracking"},
    };
    for (const auto& [r, symbol] : named)
        EXPECT_STREQ(kParamSpecs[static_cast<std::size_t>(r)].symbol, symbol) << r;
}

// The TPT state-variable filter is the bilinear image of the analogue one with the
// corner prewarped: at the corner the band-pass, low-pass and high-pass each have a
// gain of exactly Q; at low frequencies the low-pass passes and the high-pass stops.
TEST(RackSvf, OutputsFollowTheAnalogueResponseAtTheCorner)
{
    const double rate = 48000.0;
    for (double q : {0.7071, 2.0}) {
        for (double f0 : {200.0, 3000.0}) {
            Svf svf;
            svf.design(f0, q, rate);
            for (int output = 0; output < 3; ++output) {
                svf.reset();
                const double g = sineGain(f0, rate, [&](float x) {
                    const Svf::Out o = svf.step(x, 0);
                    return output == 0 ? o.band : (output == 1 ? o.low : o.high);
                });
                EXPECT_NEAR(g, q, 0.01 * q) << "q " << q << " f0 " << f0 << " output " << output;
            }
        }
    }
    Svf svf;
    svf.design(2000.0, 0.7071, rate);
    EXPECT_NEAR(sineGain(20.0, rate, [&](float x) { return svf.step(x, 1).low; }), 1.0, 0.01);
    svf.reset();
    EXPECT_LT(sineGain(20.0, rate, [&](float x) { return svf.step(x, 1).high; }), 0.001);
    // Frequencies are held in 5 Hz .. 0.49 x rate.
    EXPECT_EQ(Svf::heldFrequency(1.0, rate), 5.0);
    EXPECT_EQ(Svf::heldFrequency(std::nan(""), rate), 5.0);
    EXPECT_EQ(Svf::heldFrequency(30000.0, rate), 0.49 * rate);
}

// Catmull-Rom reproduces a straight line exactly and hits the samples themselves at
// whole delays.
TEST(RackCubicRing, ReadsBetweenSamplesWithTheCubic)
{
    CubicRing ring;
    ring.prepare(100);
    EXPECT_EQ(ring.size(), 128u);
    for (int i = 0; i < 200; ++i)
        ring.push(static_cast<float>(i));
    for (float d : {0.0f, 1.0f, 1.25f, 7.5f, 40.9f, 100.0f})
        EXPECT_NEAR(ring.read(d), 199.0f - d, 1e-4f) << d;
    // A curve: compare with the four-point formula worked by hand on samples of x^3.
    CubicRing cube;
    cube.prepare(32);
    for (int i = 0; i < 20; ++i)
        cube.push(static_cast<float>(i * i * i));
    // Delay 5.5 from the newest (19): D = 5 is sample 14, with 15, 13 and 12 around it.
    const float pm1 = 15 * 15 * 15, p0 = 14 * 14 * 14, p1 = 13 * 13 * 13, p2 = 12 * 12 * 12, t = 0.5f;
    const float byHand = p0 + t * 0.5f * (p1 - pm1) + t * t * (pm1 - 2.5f * p0 + 2.0f * p1 - 0.5f * p2) +
                         t * t * t * (1.5f * (p0 - p1) + 0.5f * (p2 - pm1));
    EXPECT_FLOAT_EQ(cube.read(5.5f), byHand);
    EXPECT_NEAR(byHand, 13.5f * 13.5f * 13.5f, 0.5f) << "close to the curve itself";
    // Delays outside the ring are held inside it.
    EXPECT_TRUE(std::isfinite(ring.read(1e9f)));
    EXPECT_TRUE(std::isfinite(ring.read(kNaN)));
}

// With the phase held in the middle of the window one tap alone sounds: a plain copy
// delayed by base + c / 2. With the phase sliding the pitch moves by the read rate.
TEST(RackTwoTapShifter, HeldPhaseDelaysAndASlidingPhaseShiftsThePitch)
{
    const double rate = 48000.0;
    TwoTapShifter s;
    s.prepare(960.0f, 4096);
    EXPECT_EQ(s.phase, 0.5f);
    std::vector<float> in(4000), out(4000);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i * i % 977)));
        s.push(in[i]);
        out[i] = s.read(20.0f);
    }
    for (std::size_t i = 500; i < in.size(); ++i)
        ASSERT_NEAR(out[i], in[i - 500], 1e-6f) << i;

    for (double ratio : {std::exp2(3.0 / 12.0), std::exp2(-5.0 / 12.0)}) {
        TwoTapShifter shifter;
        shifter.prepare(static_cast<float>(0.02 * rate), 8192);
        // Two periods to half the window: the two taps read the sine in phase, so the
        // cross-fade neither cancels nor bends it.
        const double f = 200.0;
        const int n = static_cast<int>(rate);
        int crossings = 0;
        float last = 0.0f;
        for (int i = 0; i < n; ++i) {
            shifter.push(static_cast<float>(std::sin(2.0 * kPi * f * i / rate)));
            shifter.movePhase(static_cast<float>((1.0 - ratio) * shifter.inverseWindow));
            const float y = shifter.read(2.0f);
            if (i > n / 4 && last < 0.0f && y >= 0.0f)
                ++crossings;
            last = y;
        }
        const double heard = crossings / 0.75;
        EXPECT_NEAR(heard, f * ratio, 0.02 * f * ratio) << ratio;
    }
}

// The RBJ cuts with Q 0.7071 pass half the power at their corners; the corners glide
// on a log scale and snap when unset or close.
TEST(RackCutFilters, CornersGlideAndTheCutsMeetTheirCorners)
{
    const double rate = 48000.0;
    CutFilters cuts;
    cuts.prepare(rate);
    cuts.lowCutTarget = 200.0f;
    cuts.highCutTarget = 30000.0f; // held at 0.45 x rate
    cuts.glideStep();
    EXPECT_EQ(cuts.lowCutCurrent, 200.0f) << "an unset corner snaps";
    EXPECT_NEAR(sineGain(200.0, rate, [&](float x) { return cuts.process(x, 0); }), 0.7071, 0.005);
    cuts.reset();
    EXPECT_NEAR(sineGain(0.45 * rate, rate, [&](float x) { return cuts.process(x, 1); }), 0.7071 * 1.0, 0.02)
        << "the high cut sits at 0.45 x rate";

    cuts.lowCutTarget = 400.0f;
    cuts.glideStep();
    const float g = 1.0f - std::exp(-4000.0f / 48000.0f);
    EXPECT_NEAR(cuts.lowCutCurrent, 200.0f * std::exp2(g), 1e-3f) << "one octave, moved by its glide share";
    for (int i = 0; i < 400; ++i)
        cuts.glideStep();
    EXPECT_EQ(cuts.lowCutCurrent, 400.0f) << "snaps once within 0.003 octaves";
}

TEST(RackLevelHistogram, BinsAndLevelsWorkedByHand)
{
    const std::pair<float, int> bins[] = {{-94.0f, 0}, {-94.5f, 0}, {-93.01f, 0}, {-93.0f, 1}, {5.0f, 99},
                                          {5.9f, 99},  {100.0f, 99}, {kNaN, 0},   {-kInf, 0},  {kInf, 99}};
    for (const auto& [level, bin] : bins)
        EXPECT_EQ(LevelHistogram::binOf(level), bin) << level;

    LevelHistogram h;
    h.add(-84.0f, 10.0f); // bin 10
    h.add(-74.0f, 10.0f); // bin 20
    EXPECT_EQ(h.total, 20.0f);
    EXPECT_FLOAT_EQ(h.levelAt(0.5f), -83.0f) << "the whole of bin 10";
    EXPECT_FLOAT_EQ(h.levelAt(0.75f), -73.5f) << "half of bin 20";
    EXPECT_EQ(h.levelAt(1.5f), 6.0f) << "never reached";
    h.scale(0.5f);
    EXPECT_EQ(h.total, 10.0f);
    EXPECT_EQ(h.bins[10], 5.0f);
    h.clear();
    EXPECT_EQ(h.total, 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
