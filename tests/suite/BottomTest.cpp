// Bottom: automatic frequencies from the tracked fundamental, the learned references
// and the slot choice, the mud cuts and their overlap limit measured from an impulse
// response, the voice gate on silence, the cut's fade-out, the side key and recovery
// from a bad sample.
#include "suite/Bottom.h"

#include "tests/suite/SuiteSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Bottom;
using sk::suite::BottomProfile;
using sk::suite::ParamValues;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;

ParamValues bottomRows(bool on = true)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kBotOn] = on ? 1.0f : 0.0f;
    return v;
}

struct Prepared {
    std::unique_ptr<Bottom> b = std::make_unique<Bottom>();
    explicit Prepared(const ParamValues& v)
    {
        b->prepare(kRate, sk::suite::defaultValues());
        b->apply(v, v[row::kBotOn] > 0.5f);
    }
    void run(std::vector<float>& l, std::vector<float>& r)
    {
        for (std::size_t at = 0; at < l.size(); at += 256) {
            const int n = static_cast<int>(std::min<std::size_t>(256, l.size() - at));
            sk::StereoBuffer buf;
            buf.channels[0] = l.data() + at;
            buf.channels[1] = r.data() + at;
            b->process(buf, n);
        }
    }
};

TEST(BottomFrequencies, AutomaticFrequenciesFollowTheTrackedFundamental)
{
    struct Case {
        float f0, boom, mud, cut;
    };
    // Worked by hand: boom = f0 held to 80..260, mud = max(1.4 f0, 1.6 boom held to
    // 230..330) x 1.482228, cut = 0.6 f0 held to 40..120; no f0 counts as 140 Hz.
    const Case cases[] = {{60, 80, 340.91f, 40}, {200, 200, 474.31f, 120}, {0, 140, 340.91f, 84},
                          {NAN, 140, 340.91f, 84}};
    for (const Case& c : cases) {
        Prepared p(bottomRows());
        p.b->trackedF0 = c.f0;
        p.b->updateFrequencies();
        EXPECT_NEAR(std::exp(p.b->logBoomTarget), c.boom, 0.1) << c.f0;
        EXPECT_NEAR(std::exp(p.b->logMudTarget), c.mud, 0.1) << c.f0;
        EXPECT_NEAR(std::exp(p.b->logCutTarget), c.cut, 0.1) << c.f0;
    }
}

TEST(BottomProfile, PercentilesOfHandWorkedHistograms)
{
    BottomProfile p;
    // Weight 1 in the bin of 0 dB (bin 90) and weight 3 in the bin of 10 dB (bin 110).
    p.bins[0][90] = 1.0f;
    p.bins[0][110] = 3.0f;
    p.totals[0] = 4.0f;
    // q 0.25: reached exactly at the end of bin 90: (90 + 1) / 2 - 45 = 0.5.
    EXPECT_NEAR(p.percentile(0, 0.25f), 0.5f, 1e-5f);
    // q 0.5: one third into bin 110: (110 + 1/3) / 2 - 45 = 10.1667.
    EXPECT_NEAR(p.percentile(0, 0.5f), 10.16667f, 1e-4f);
    EXPECT_EQ(p.percentile(1, 0.9f), 0.0f); // empty histogram
    EXPECT_EQ(BottomProfile::binOf(-100.0f), 0);
    EXPECT_EQ(BottomProfile::binOf(100.0f), 139);
    EXPECT_EQ(BottomProfile::binOf(NAN), 0);
}

// A hand-set side chain: voice band power P, the boom band at P / 2 and each mud band
// at `mudShare` x P; updateDetectors then sees those mean squares.
void holdSideChain(Bottom& b, float mudShare)
{
    const float p = 1e-2f;
    b.meanSquare[Bottom::kVoiceMs] = p;
    b.meanSquare[Bottom::kBoomMs] = 0.5f * p;
    b.meanSquare[Bottom::kBodyMs] = 0.1f * p;
    for (int i = 0; i < 4; ++i)
        b.meanSquare[Bottom::kMudMs1 + i] = mudShare * p;
    b.silenceCount = 0;
}

void learnedSlot(Bottom& b, double seconds)
{
    BottomProfile& s = b.slots[b.currentSlot];
    s.learned = true;
    s.seconds = seconds;
    s.boomLog = b.logBoomTarget;
    s.mudLog = b.logMudTarget;
}

TEST(BottomMud, ExcessTwoDbAboveTheNinetiethPercentileCutsByTheKneeTimesConfidence)
{
    // Mud share 0.5 gives an excess of 10 log10(0.5 / 0.5) = 0 dB; a 90th percentile
    // of -2 dB puts it 2 dB above: knee (0 + 1.5)^2 / 6 = 0.375 dB, times confidence
    // (2/3) seconds - 1/3 held to 0..1.
    struct Case {
        double seconds;
        float cut;
    };
    for (const Case c : {Case{0.4, 0.0f}, Case{1.25, 0.1875f}, Case{2.0, 0.375f}, Case{20.0, 0.375f}}) {
        Prepared p(bottomRows());
        Bottom& b = *p.b;
        learnedSlot(b, c.seconds);
        for (int k = 0; k < 400; ++k) {
            b.referenceCounter = 0; // keep the hand-set references
            std::fill(std::begin(b.mudP90), std::end(b.mudP90), -2.0f);
            holdSideChain(b, 0.5f);
            b.updateDetectors();
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(b.mudCut[i], c.cut, 0.003f) << c.seconds << " band " << i;
        if (c.seconds < 0.5) {
            // No confidence: no withdrawal or shelf, the boosts apply fully.
            EXPECT_EQ(b.boomWithdrawal, 0.0f);
            EXPECT_EQ(b.evenGain, 0.0f);
            EXPECT_NEAR(b.boomGain, 4.0f * b.gate, 1e-5f);
            EXPECT_GT(b.gate, 0.99f);
        }
    }
}

// Magnitude (dB) of the four mud bells in series at hz, from their impulse response.
double mudResponseDb(Bottom& b, double hz)
{
    std::vector<sk::suite::RampedSvf> bells(b.ramped + Bottom::kMud1, b.ramped + Bottom::kMud4 + 1);
    std::complex<double> sum = 0.0;
    for (auto& f : bells)
        f.clearState();
    for (int n = 0; n < 8192; ++n) {
        float x = n == 0 ? 1.0f : 0.0f;
        for (auto& f : bells)
            x = f.step(x, 0);
        sum += static_cast<double>(x) * std::polar(1.0, -2.0 * std::numbers::pi * hz * n / kRate);
    }
    return 20.0 * std::log10(std::abs(sum));
}

TEST(BottomMud, CombinedCutNeverExceedsTheMudControl)
{
    for (float mudDb : {1.5f, 3.0f, 6.0f, 12.0f}) {
        ParamValues v = bottomRows();
        v[row::kBotMud] = mudDb;
        Prepared p(v);
        Bottom& b = *p.b;
        learnedSlot(b, 20.0);
        for (int k = 0; k < 600; ++k) {
            b.referenceCounter = 0;
            std::fill(std::begin(b.mudP90), std::end(b.mudP90), -30.0f);
            holdSideChain(b, 0.9f);
            b.updateDetectors();
        }
        for (int k = 0; k < 16; ++k)
            for (auto& f : b.ramped)
                f.advance();
        const double fm = std::exp(static_cast<double>(b.logMud));
        double deepest = 0.0;
        for (int point = 0; point <= 6; ++point) {
            const double hz = fm * 0.67466 * std::pow(1.3, point / 2.0);
            const double db = mudResponseDb(b, hz);
            EXPECT_GE(db, -(mudDb + 0.05)) << mudDb << " dB at " << hz << " Hz";
            deepest = std::min(deepest, db);
        }
        // The limit is reached, not just respected.
        EXPECT_LT(deepest, -0.8 * mudDb) << mudDb;
    }
}

TEST(BottomSlots, SlotMovesFollowTheManualFrequency)
{
    auto semitones = [](double s) { return static_cast<float>(120.0 * std::pow(2.0, s / 12.0)); };
    auto manual = [&](double s) {
        ParamValues v = bottomRows();
        v[row::kBotAuto] = 0.0f;
        v[row::kBotBoomHz] = semitones(s);
        return v;
    };
    auto step = [](Bottom& b, const ParamValues& v) {
        b.apply(v, true);
        b.updateDetectors();
    };

    // 3 s learned at 120 Hz; 3 semitones away the other (empty) slot learns and applies.
    Prepared p(manual(0));
    Bottom& b = *p.b;
    learnedSlot(b, 3.0);
    step(b, manual(3));
    EXPECT_EQ(b.currentSlot, 0);
    EXPECT_EQ(b.appliedSlot, 1);
    EXPECT_FALSE(b.slots[1].learned);
    EXPECT_EQ(b.confidence(), 0.0f);

    // Back within 2 semitones before the new slot holds 5 s: the first slot applies
    // again with its profile.
    b.slots[1] = BottomProfile{};
    b.slots[1].learned = true;
    b.slots[1].seconds = 1.0;
    b.slots[1].boomLog = b.logBoomTarget;
    b.slots[1].mudLog = b.logMudTarget;
    step(b, manual(1.5));
    EXPECT_EQ(b.appliedSlot, 0);
    EXPECT_EQ(b.slots[0].seconds, 3.0);
    EXPECT_DOUBLE_EQ(b.slots[1].seconds, 1.0);

    // Away again; once the new slot holds 5 s it becomes the current slot.
    step(b, manual(3));
    EXPECT_EQ(b.appliedSlot, 1);
    b.slots[1].seconds = 5.0;
    b.slots[1].boomLog = b.logBoomTarget;
    step(b, manual(3));
    EXPECT_EQ(b.currentSlot, 1);
    EXPECT_EQ(b.appliedSlot, 1);

    // Under 2 s learned and moved far with the other slot far too: the slot is cleared
    // and learning restarts in it.
    Prepared q(manual(0));
    Bottom& c = *q.b;
    learnedSlot(c, 1.5);
    c.slots[1].learned = true;
    c.slots[1].seconds = 4.0;
    c.slots[1].boomLog = c.logBoomTarget + 1.0f;
    c.slots[1].mudLog = c.logMudTarget;
    step(c, manual(4));
    EXPECT_EQ(c.currentSlot, 0);
    EXPECT_EQ(c.appliedSlot, 0);
    EXPECT_FALSE(c.slots[0].learned);
    EXPECT_EQ(c.slots[0].seconds, 0.0);
    EXPECT_EQ(c.slots[1].seconds, 4.0);
}

TEST(BottomGate, SilenceClosesTheGateAndReleasesBoostsAndCuts)
{
    Prepared p(bottomRows());
    std::vector<float> l = sk::test::pinkNoise(static_cast<std::size_t>(2 * kRate), 0.1, 5), r = l;
    p.run(l, r);
    Bottom& b = *p.b;
    ASSERT_TRUE(b.voice);
    ASSERT_GT(b.gate, 0.99f);
    b.mudReduction[0] = b.mudCut[0] = 2.0f;

    // 120 ms of digital silence: about one time constant (to 1/e).
    std::vector<float> zl(static_cast<std::size_t>(0.12 * kRate), 0.0f), zr = zl;
    p.run(zl, zr);
    EXPECT_FALSE(b.voice);
    EXPECT_NEAR(b.gate, std::exp(-1.0f), 0.05f);
    std::vector<float> more(static_cast<std::size_t>(1.5 * kRate), 0.0f), more2 = more;
    p.run(more, more2);
    EXPECT_EQ(b.boomGain, 0.0f);
    EXPECT_EQ(b.bodyGain, 0.0f);
    EXPECT_EQ(b.mudCut[0], 0.0f);
    EXPECT_FALSE(b.warmthActive);
    EXPECT_EQ(b.ramped[Bottom::kBoomBell].current.m1, 0.0f); // the boom bell is flat
}

TEST(BottomCut, LowestCutFadesOutOver30Ms)
{
    ParamValues v = bottomRows();
    v[row::kBotAuto] = 0.0f;
    Prepared p(v);
    Bottom& b = *p.b;
    std::vector<float> l = sk::test::whiteNoise(4800, 0.1, 3), r = l;
    p.run(l, r);
    ASSERT_EQ(b.engagement, 1.0f);
    v[row::kBotCut] = 20.0f;
    b.apply(v, true);
    std::vector<float> half = sk::test::whiteNoise(720, 0.1, 4), half2 = half;
    p.run(half, half2);
    EXPECT_NEAR(b.engagement, 0.5f, 0.01f);
    std::vector<float> rest = sk::test::whiteNoise(760, 0.1, 6), rest2 = rest;
    p.run(rest, rest2);
    EXPECT_EQ(b.engagement, 0.0f);
    EXPECT_EQ(b.cutS1[0], 0.0);
    EXPECT_EQ(b.cutS2[1], 0.0);
}

TEST(BottomKey, SidePowerAboveFourTimesMidKeysFromTheSide)
{
    struct Case {
        float sideShare; // right = left x (1 - 2 share): share 1 is fully out of phase
        int key;
    };
    // mid power (1 - s)^2, side power s^2: side wins when s^2 > 4 (1 - s)^2, s > 2/3.
    for (const Case c : {Case{0.0f, 0}, Case{0.6f, 0}, Case{0.75f, 1}, Case{1.0f, 1}}) {
        Prepared p(bottomRows());
        std::vector<float> l = sk::test::whiteNoise(24000, 0.1, 8), r(l.size());
        for (std::size_t i = 0; i < l.size(); ++i)
            r[i] = l[i] * (1.0f - 2.0f * c.sideShare);
        p.run(l, r);
        EXPECT_EQ(p.b->keySide, c.key) << c.sideShare;
    }
}

TEST(BottomRecovery, OneNanSampleLeavesTheNextBlockFinite)
{
    ParamValues v = bottomRows();
    v[row::kBotWarmth] = 100.0f;
    Prepared p(v);
    std::vector<float> l = sk::test::pinkNoise(static_cast<std::size_t>(kRate), 0.1, 9), r = l;
    l[24000 + 17] = NAN;
    p.run(l, r);
    // The block holding the bad sample may carry it; every later one is clean again.
    const std::size_t nextBlock = (24000 / 256 + 1) * 256;
    for (std::size_t i = nextBlock; i < l.size(); ++i)
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
}

} // namespace

} // namespace ORVA_TEST_FILE
