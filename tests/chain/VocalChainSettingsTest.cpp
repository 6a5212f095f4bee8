// How a settings record, the knobs and the user's overrides reach the chain's
// units: the tone-filter rules, the echo times, the stage formulas worked by hand,
// and which unit (and only which) a setting wakes.
#include "chain/ResolvedToneFilters.h"
#include "chain/VocalChain.h"

#include "VocalChainSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using vctest::neutralRecord;

sk::EqOverrides noOverrides()
{
    sk::EqOverrides o{};
    return o;
}

void setSlot(sk::ChainSettings& r, std::size_t first, std::initializer_list<float> v)
{
    std::copy(v.begin(), v.end(), r.data() + first);
}

TEST(ToneFilterRules, SlotsFollowTheKnobsAndTheOverrides)
{
    using Slot = sk::ResolvedToneFilters;
    sk::ChainSettings s;
    setSlot(s, 13, {1, 3, 10, 0, 40, 60, 5, -7});        // low cut: low corner, wild Q and slope
    setSlot(s, 21, {0, 1, 150, 2, 0.7f, 24, 0, -10});    // low shelf, settings' on is ignored
    setSlot(s, 29, {1, 0, 250, 0.005f, 1, 24, 4, -20});  // body: only its dynamic range keeps it on
    setSlot(s, 37, {1, 0, 400, 0, 1, 24, 0, 0});         // mud: nothing to do
    setSlot(s, 45, {0, 5, 30000, 0, 30, 24, 6, 0});      // box: a notch, always on, no range
    setSlot(s, 53, {1, 0, 3000, 30, 0.01f, 8, 2, -15});  // presence: gain and Q out of range
    setSlot(s, 61, {1, 2, 9000, 2, 0.7f, 24, 0, 0});     // air
    setSlot(s, 69, {1, 4, 15000, 0, 0.7f, 24, 0, 0});    // high cut
    setSlot(s, 77, {1, 5, 2500, -4, 8, 24, 0, 0});       // notch 1
    setSlot(s, 85, {1, 5, 10, -0.04f, 8, 24, 0, 0});     // notch 2: too shallow
    setSlot(s, 93, {0, 5, 30000, -6, 8, 24, 0, 0});      // notch 3: off in the settings
    sk::ChainAmounts a;
    a.tone = 1.5f;
    a.airDb = 1.0f;
    sk::EqOverrides o = noOverrides();
    o.freqAdjust[Slot::kAir] = -1.0f;    // an octave down
    o.gainAdjust[Slot::kMud] = 0.5f;     // wakes mud
    o.qAdjust[Slot::kLow] = 1.0f;        // Q doubled
    o.dynamics[Slot::kBody] = 1;         // takes body's range away: it falls off
    o.typeOrSlope[Slot::kHighCut] = 2;   // 24 dB per octave
    sk::ResolvedToneFilters r;
    sk::resolveToneFilters(&r, &s, &a, &o, 48000.0);

    struct Expect {
        int slot;
        float on, kind, frequency, gain, q, slope, range, threshold;
    } const table[] = {
        {Slot::kLowCut, 1, 3, 20, 0, 18, 48, 0, -7},
        {Slot::kLow, 1, 1, 150, 3, 1.4f, 24, 0, -10},
        {Slot::kBody, 0, 0, 250, 0.0075f, 1, 24, 0, -20},
        {Slot::kMud, 1, 0, 400, 0.5f, 1, 24, 0, 0},
        {Slot::kBox, 1, 5, 20000, 0, 18, 24, 0, 0},
        {Slot::kPresence, 1, 0, 3000, 24, 0.1f, 12, 2, -15},
        {Slot::kAir, 1, 2, 4500, 4, 0.7f, 24, 0, 0},
        {Slot::kHighCut, 1, 4, 15000, 0, 0.7f, 24, 0, 0},
        {Slot::kNotch1, 1, 5, 2500, -5, 8, 24, 0, 0},
        {Slot::kNotch2, 0, 5, 20, -0.05f, 8, 24, 0, 0},
        {Slot::kNotch3, 0, 5, 21600, -7.5f, 8, 24, 0, 0},
    };
    for (const Expect& e : table) {
        const sk::BandDescriptor& b = r.slots[e.slot];
        const std::string at = "slot " + std::to_string(e.slot);
        EXPECT_EQ(b.enabled, e.on) << at;
        EXPECT_EQ(b.type, e.kind) << at;
        EXPECT_NEAR(b.frequency, e.frequency, 1e-3f) << at;
        EXPECT_NEAR(b.gain, e.gain, 1e-5f) << at;
        EXPECT_NEAR(b.q, e.q, 1e-5f) << at;
        EXPECT_EQ(b.slope, e.slope) << at;
        EXPECT_NEAR(b.range, e.range, 1e-6f) << at;
        EXPECT_EQ(b.threshold, e.threshold) << at;
    }
}

TEST(ToneFilterRules, OverridesForceTypesSlopesAndSwitches)
{
    using Slot = sk::ResolvedToneFilters;
    const sk::ChainSettings s;
    const sk::ChainAmounts a;
    // A cut override of type n asks for a slope of 12 n; other values keep the fitted slope.
    for (int type = 0; type <= 5; ++type) {
        sk::EqOverrides o = noOverrides();
        o.typeOrSlope[Slot::kLowCut] = type;
        o.typeOrSlope[Slot::kHighCut] = type;
        sk::ResolvedToneFilters r;
        sk::resolveToneFilters(&r, &s, &a, &o, 48000.0);
        const float want = type >= 1 && type <= 4 ? 12.0f * static_cast<float>(type) : 24.0f;
        EXPECT_EQ(r.slots[Slot::kLowCut].slope, want) << type;
        EXPECT_EQ(r.slots[Slot::kHighCut].slope, want) << type;
    }
    // Band types 1..4: bell, low shelf, high shelf, notch (which has no range).
    const float kinds[] = {0, 1, 2, 5};
    for (int type = 1; type <= 4; ++type) {
        sk::ChainSettings rs;
        setSlot(rs, 53, {1, 0, 3000, 0, 1, 24, 3, -10});
        sk::EqOverrides o = noOverrides();
        o.typeOrSlope[Slot::kPresence] = type;
        sk::ResolvedToneFilters r;
        sk::resolveToneFilters(&r, &rs, &a, &o, 48000.0);
        EXPECT_EQ(r.slots[Slot::kPresence].type, kinds[type - 1]);
        EXPECT_EQ(r.slots[Slot::kPresence].range, type == 4 ? 0.0f : 3.0f);
    }
    // Enable 1 forces on, 2 off, on every slot; tone 0 turns the plain slots off.
    sk::ChainAmounts quiet;
    quiet.tone = 0.0f;
    quiet.notchesOn = 0;
    sk::ChainSettings busy = vctest::busyRecord();
    for (int force : {0, 1, 2}) {
        sk::EqOverrides o = noOverrides();
        for (int k = 0; k < 8; ++k)
            o.on[k] = force;
        sk::ResolvedToneFilters r;
        sk::resolveToneFilters(&r, &busy, &quiet, &o, 48000.0);
        for (int k = 0; k < 8; ++k) {
            const bool builtOn = k == Slot::kLowCut || k == Slot::kHighCut; // cuts keep their fitted switch
            const float want = force == 1 ? 1.0f : (force == 2 ? 0.0f : (builtOn ? 1.0f : 0.0f));
            EXPECT_EQ(r.slots[k].enabled, want) << "slot " << k << " force " << force;
        }
        EXPECT_EQ(r.slots[Slot::kNotch1].enabled, 0.0f) << "notches off whatever their gains";
    }
}

TEST(EchoTimes, NoteChoicesAndTempo)
{
    struct Case {
        int note;
        float freeMs;
        double tempo;
        double leftSeconds, rightSeconds;
        float feedback, crossFeed, balance;
        int choice;
    } const cases[] = {
        {1, 0, 90, 0.105, 0.105, 0.12f, 0, 0.5f, 1},       // a slap: feedback at most 0.12
        {0, 0, 90, 2.0 / 3.0 * 1.0, 2.0 / 3.0 * 1.5, 0.4f, 0.3f, 0.7f, -1}, // the fitted multiples
        {0, 250, 90, 0.25, 0.25, 0.12f, 0, 0.5f, 1},       // fitted free time
        {2, 0, 90, 1.0 / 3.0, 1.0 / 3.0, 0.4f, 0.3f, 0.7f, 2},
        {3, 0, 90, 0.5, 0.5, 0.4f, 0.3f, 0.7f, 3},
        {4, 0, 90, 2.0 / 3.0, 2.0 / 3.0, 0.4f, 0.3f, 0.7f, 4},
        {5, 0, 120, 0.75, 0.75, 0.4f, 0.3f, 0.7f, 5},
        {6, 0, 120, 1.0, 1.0, 0.4f, 0.3f, 0.7f, 6},
        {7, 0, 120, 0.125, 0.125, 0.4f, 0.3f, 0.7f, 7},
        {8, 0, 120, 0.3333 * 0.5, 0.3333 * 0.5, 0.4f, 0.3f, 0.7f, 8},
        {4, 250, 120, 0.5, 0.5, 0.4f, 0.5f, 0.7f, 4},      // free time fitted: cross-feed 0.5
        {9, 0, 30, 2.0, 2.9, 0.4f, 0.3f, 0.7f, 9},         // beat x multiples, 2.9 s at most
        {6, 0, 20, 2.9, 2.9, 0.4f, 0.3f, 0.7f, 6},
        {7, 0, 1000, 0.02, 0.02, 0.4f, 0.3f, 0.7f, 7},     // 20 ms at least
        // A tempo that is no positive number plays at 90 BPM.
        {4, 0, 0, 2.0 / 3.0, 2.0 / 3.0, 0.4f, 0.3f, 0.7f, 4},
        {4, 0, -1, 2.0 / 3.0, 2.0 / 3.0, 0.4f, 0.3f, 0.7f, 4},
        {4, 0, std::numeric_limits<double>::quiet_NaN(), 2.0 / 3.0, 2.0 / 3.0, 0.4f, 0.3f, 0.7f, 4},
        {4, 0, std::numeric_limits<double>::infinity(), 2.0 / 3.0, 2.0 / 3.0, 0.4f, 0.3f, 0.7f, 4},
        {0, 0, -std::numeric_limits<double>::infinity(), 2.0 / 3.0, 1.0, 0.4f, 0.3f, 0.7f, -1},
    };
    for (double rate : {48000.0, 44100.0}) {
        sk::VocalChain chain;
        chain.prepare(rate);
        for (const Case& c : cases) {
            sk::ChainSettings r = neutralRecord();
            r[137] = 1.0f, r[138] = 1.5f;
            r[139] = c.freeMs, r[140] = 0.4f, r[141] = 0.3f, r[142] = 0.7f;
            if (c.note == 9)
                r[137] = 1.0f, r[138] = 2.0f;
            chain.tempoBpm = c.tempo;
            chain.amounts.echoNote = c.note;
            chain.setSettings(r.data(), 1);
            EXPECT_EQ(chain.applyEchoTime(1), c.choice) << c.note << " at " << c.tempo;
            const sk::Echo& echo = chain.spaceSends.echo;
            EXPECT_EQ(echo.targetDelay[0], std::round(c.leftSeconds * rate)) << c.note << " at " << c.tempo;
            EXPECT_EQ(echo.targetDelay[1], std::round(c.rightSeconds * rate)) << c.note << " at " << c.tempo;
            EXPECT_EQ(echo.currentDelay[0], echo.targetDelay[0]);
            EXPECT_FLOAT_EQ(echo.feedback, c.feedback) << c.note;
            EXPECT_FLOAT_EQ(echo.crossFeed, c.crossFeed) << c.note;
            EXPECT_FLOAT_EQ(echo.balance, c.balance) << c.note;
        }
    }
}

TEST(ChainSettingsApplied, StageFormulasWorkedByHand)
{
    sk::VocalChain chain;
    chain.prepare(48000.0);
    sk::ChainSettings r = neutralRecord();
    setSlot(r, 101, {-20, 4, 3, 2, 50, 2, 3, 0.5f});
    setSlot(r, 109, {-25, 3, 8, 12, 80, 900, 4, 2});
    setSlot(r, 117, {6500, 4500, -30, 5, 8, 6});
    r[3] = -40.0f, r[4] = 0.5f, r[5] = 6.0f;
    r[229] = 30000.0f, r[231] = -20.0f, r[232] = 4.0f;
    chain.amounts.dynamics = 0.5f;
    chain.amounts.deEss = 0.5f;
    chain.amounts.cleanUp = 2.0f; // counts as 1.5
    chain.setSettings(r.data(), 1);

    // Compressor 1: slope 0.75; threshold -20 + 0.5 x 3 / 0.75; make-up 2 x 0.5.
    EXPECT_FLOAT_EQ(chain.compressor1.slope, 0.75f);
    EXPECT_FLOAT_EQ(chain.compressor1.thresholdDb, -18.0f);
    EXPECT_FLOAT_EQ(chain.compressor1.makeupDb, 1.0f);
    EXPECT_FLOAT_EQ(chain.compressor1.mix, 0.5f);
    EXPECT_NEAR(chain.compressor1.attackCoef, std::exp(-1.0 / (0.002 * 48000.0)), 1e-7);
    // Compressor 2: slope 2/3; threshold -25 + 0.5 x 2 / (2/3); make-up 4 x 0.5; mix 1.
    EXPECT_FLOAT_EQ(chain.compressor2.thresholdDb, -23.5f);
    EXPECT_FLOAT_EQ(chain.compressor2.makeupDb, 2.0f);
    EXPECT_FLOAT_EQ(chain.compressor2.mix, 1.0f);
    EXPECT_NEAR(chain.compressor2.slowReleaseCoef, std::exp(-1.0 / (0.9 * 48000.0)), 1e-7);
    // Expander: ratio at least 1; range (6 + 0.85 x 0.5 x (4 + 2)) x 1.5.
    EXPECT_EQ(chain.expander.ratio, 1.0f);
    EXPECT_FLOAT_EQ(chain.expander.rangeDb, (6.0f + 0.85f * 3.0f) * 1.5f);
    // De-esser 1: slope 0.8 first, then threshold -30 + 6 x 0.5 / 0.8; range 8.
    EXPECT_FLOAT_EQ(chain.deEsser1.slope, 0.8f);
    EXPECT_FLOAT_EQ(chain.deEsser1.thresholdDb, -30.0f + 3.75f);
    EXPECT_FLOAT_EQ(chain.deEsser1.rangeDb, 8.0f);
    EXPECT_EQ(chain.deEsser1.active, 1);
    // De-esser 2: threshold -20 + 5 - 2.5, range 4, its band held to 0.45 x rate.
    EXPECT_FLOAT_EQ(chain.deEsser2.thresholdDb, -17.5f);
    EXPECT_FLOAT_EQ(chain.deEsser2.rangeDb, 4.0f);
    sk::ChainDeEsser probe;
    probe.prepare(48000.0, 2, 0.0f);
    probe.setEssBand(0.45 * 48000.0, 1.1);
    EXPECT_EQ(chain.deEsser2.detector.coeffs.b0, probe.detector.coeffs.b0);
    EXPECT_EQ(chain.deEsser2.detector.coeffs.a1, probe.detector.coeffs.a1);

    // No dynamics: the compressors never compress and add nothing.
    chain.amounts.dynamics = 0.0f;
    chain.amounts.deEss = 0.0f;
    chain.applySettings(1);
    EXPECT_EQ(chain.compressor1.thresholdDb, 100.0f);
    EXPECT_EQ(chain.compressor2.thresholdDb, 100.0f);
    EXPECT_EQ(chain.compressor1.makeupDb, 0.0f);
    EXPECT_EQ(chain.compressor2.makeupDb, 0.0f);
    // No de-essing: both de-essers idle.
    EXPECT_EQ(chain.deEsser1.active, 0);
    EXPECT_EQ(chain.deEsser2.active, 0);
}

TEST(ChainSettingsApplied, HumPlosiveBanksAndTheToneCompensation)
{
    struct Hum {
        float count;
        int used;
    } const hums[] = {{12, 8}, {-3, 0}, {2.5f, 3}, {2.4f, 2}, {1e30f, 8}};
    for (const Hum& h : hums) {
        sk::VocalChain chain;
        sk::ChainSettings r = neutralRecord();
        r[325] = h.count;
        chain.setSettings(r.data(), 1);
        EXPECT_EQ(chain.humEq.bandCount, h.used) << h.count;
    }

    struct Plosive {
        float split, detector, wantDetector;
    } const plosives[] = {{300, 0, 80}, {100, 0, 50}, {60, 0, 40}, {300, 20, 40}, {300, 500, 400}, {300, 120, 120}};
    for (const Plosive& p : plosives) {
        sk::VocalChain chain;
        sk::ChainSettings r = neutralRecord();
        r[10] = p.split;
        r[466] = p.detector;
        chain.setSettings(r.data(), 1);
        sk::PlosiveGuard probe;
        probe.prepare(48000.0, 2);
        probe.setDetectorFrequency(p.wantDetector);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(chain.plosiveGuard.detector[k].coeffs.b0, probe.detector[k].coeffs.b0) << p.detector;
            EXPECT_EQ(chain.plosiveGuard.detector[k].coeffs.a2, probe.detector[k].coeffs.a2) << p.detector;
        }
    }

    // A boost the user adds in front of the high bank raises its thresholds by what
    // the boost does at each band: a peak gives its full gain at its centre.
    sk::VocalChain chain;
    sk::ChainSettings r = neutralRecord();
    setSlot(r, 29, {1, 0, 250, 0, 1, 24, 0, 0}); // body, flat
    r[350] = 1.0f;
    r[399] = 250.0f, r[401] = -20.0f, r[404] = -18.0f; // high band 0 sits on body's centre
    r[407] = 12000.0f, r[409] = -20.0f;               // band 1 far from it
    chain.toneOverrides.gainAdjust[sk::ResolvedToneFilters::kBody] = 6.0f;
    chain.amounts.deEss = 0.5f;
    chain.setSettings(r.data(), 1);
    EXPECT_NEAR(chain.highBank.band(0).thresholdA, -14.0f, 0.01f);
    EXPECT_NEAR(chain.highBank.band(0).thresholdB, -18.0f + 6.0f + 2.5f, 0.01f) << "plus the sibilance offset 5 - 5 e";
    EXPECT_NEAR(chain.highBank.band(1).thresholdA, -20.0f, 0.05f);
    EXPECT_EQ(chain.highBank.bandCount(), 8);
    EXPECT_EQ(chain.lowBank.bandCount(), 6);
    // The high bank's sibilance side follows the de-essing knob, and stops with it.
    r[405] = 4.0f;
    chain.setSettings(r.data(), 0);
    EXPECT_EQ(chain.highBank.band(0).rangeB, 4.0f);
    chain.amounts.deEss = 2.0f;
    chain.applySettings(0);
    EXPECT_EQ(chain.highBank.band(0).rangeB, 8.0f);
    chain.amounts.deEss = 0.0f;
    chain.applySettings(0);
    EXPECT_EQ(chain.highBank.band(0).rangeB, 0.0f);
    EXPECT_EQ(chain.highBank.band(0).rangeA, 0.0f) << "side A keeps its fitted range, 0 here";
    chain.amounts.deEss = 0.5f;
    chain.amounts.filtersOn = 0;
    chain.applySettings(0);
    EXPECT_EQ(chain.lowBank.bandCount(), 0) << "filters off leave the low bank out";
    EXPECT_NEAR(chain.highBank.band(0).thresholdA, -20.0f, 0.01f) << "and the boost with it";
}

// From a neutral record each stage switched on alone moves its own meter and no
// other: a wrong index anywhere in the record's map shows up here.
TEST(ChainSettingsApplied, EachStageAloneMovesOnlyItsOwnMeter)
{
    using Stats = sk::ChainBlockStats;
    struct Case {
        const char* what;
        std::function<void(sk::ChainSettings&)> set;
        float Stats::*meter;
    } const cases[] = {
        {"expander", [](sk::ChainSettings& r) { r[3] = -30, r[5] = 10; }, &Stats::expanderReductionDb},
        {"compressor 1", [](sk::ChainSettings& r) { r[101] = -30; }, &Stats::comp1ReductionDb},
        {"compressor 2", [](sk::ChainSettings& r) { r[109] = -30; }, &Stats::comp2ReductionDb},
        {"de-esser 1", [](sk::ChainSettings& r) { r[119] = -40, r[121] = 10; }, &Stats::deEsser1ReductionDb},
        {"de-esser 2", [](sk::ChainSettings& r) { r[231] = -40, r[232] = 10; }, &Stats::deEsser2ReductionDb},
        {"plosive guard", [](sk::ChainSettings& r) { r[11] = 0, r[12] = 12; }, &Stats::plosiveReductionDb},
        {"low", [](sk::ChainSettings& r) { setSlot(r, 21, {1, 0, 300, 0, 1, 24, 6, -40}); }, &Stats::lowCutDb},
        {"body", [](sk::ChainSettings& r) { setSlot(r, 29, {1, 0, 300, 0, 1, 24, 6, -40}); }, &Stats::bodyCutDb},
        {"mud", [](sk::ChainSettings& r) { setSlot(r, 37, {1, 0, 450, 0, 1, 24, 6, -40}); }, &Stats::mudCutDb},
        {"box", [](sk::ChainSettings& r) { setSlot(r, 45, {1, 0, 600, 0, 1, 24, 6, -40}); }, &Stats::boxCutDb},
        {"presence", [](sk::ChainSettings& r) { setSlot(r, 53, {1, 0, 1500, 0, 1, 24, 6, -40}); }, &Stats::presenceCutDb},
        {"air", [](sk::ChainSettings& r) { setSlot(r, 61, {1, 0, 7000, 0, 1, 24, 6, -40}); }, &Stats::airCutDb},
        {"dynamic band 1", [](sk::ChainSettings& r) { setSlot(r, 221, {300, 1, -40, 6}); }, &Stats::dynamicBand1CutDb},
        {"dynamic band 2", [](sk::ChainSettings& r) { setSlot(r, 225, {300, 1, -40, 6}); }, &Stats::dynamicBand2CutDb},
        {"low bank",
         [](sk::ChainSettings& r) {
             r[350] = 1;
             setSlot(r, 351, {300, 2, -40, 6, 0.6f, -40, 6, 0.8f});
         },
         &Stats::lowBankReductionDb},
        {"high bank",
         [](sk::ChainSettings& r) {
             r[350] = 1;
             setSlot(r, 399, {7000, 2, -40, 6, 0.6f, -40, 6, 0.8f});
         },
         &Stats::highBankReductionDb},
        {"tone hold", [](sk::ChainSettings& r) { r[677] = 12, r[678] = 6, r[679] = -60; }, &Stats::toneHoldGainDb},
        {"rider", [](sk::ChainSettings& r) { r[6] = -10, r[7] = 6, r[9] = 50; }, &Stats::riderGainDb},
        {"limiter", [](sk::ChainSettings& r) { r[128] = 12; }, &Stats::limiterReductionDb},
    };
    float Stats::*const all[] = {&Stats::riderGainDb,     &Stats::expanderReductionDb, &Stats::comp1ReductionDb,
                                 &Stats::comp2ReductionDb, &Stats::deEsser1ReductionDb, &Stats::limiterReductionDb,
                                 &Stats::plosiveReductionDb, &Stats::lowCutDb,         &Stats::bodyCutDb,
                                 &Stats::mudCutDb,        &Stats::boxCutDb,            &Stats::presenceCutDb,
                                 &Stats::airCutDb,        &Stats::dynamicBand1CutDb,   &Stats::dynamicBand2CutDb,
                                 &Stats::deEsser2ReductionDb, &Stats::lowBankReductionDb, &Stats::highBankReductionDb,
                                 &Stats::toneHoldGainDb};
    const double rate = 48000.0;
    std::vector<float> in = vctest::voiceLike(rate, 19200);
    for (float& v : in)
        v *= 0.5f; // room for the rider's and the tone hold's lift under the ceiling
    for (const Case& c : cases) {
        sk::VocalChain chain;
        sk::ChainSettings r = neutralRecord();
        c.set(r);
        chain.setSettings(r.data(), 1);
        std::vector<float> l = in, rr = in;
        Stats stats;
        vctest::render(chain, l, rr, 256, &stats);
        EXPECT_GT(std::fabs(stats.*(c.meter)), 0.1f) << c.what;
        for (float Stats::*m : all) {
            if (m != c.meter) {
                EXPECT_EQ(stats.*m, 0.0f) << c.what << " moved another meter";
            }
        }
        EXPECT_EQ(stats.declipRuns, 0);
        EXPECT_EQ(stats.spectralRan, 0);
    }

    // The repairs report on their own fields.
    sk::VocalChain chain;
    sk::ChainSettings r = neutralRecord();
    r[681] = 0.2f;
    r[472] = 1.0f, r[480] = 0.06f;
    chain.setSettings(r.data(), 1);
    std::vector<float> l = in, rr = in;
    for (float& v : l)
        v = std::clamp(v, -0.2f, 0.2f);
    Stats stats;
    vctest::render(chain, l, rr, 256, &stats);
    EXPECT_GT(stats.declipRuns, 10);
    EXPECT_EQ(stats.spectralRan, 1);
    EXPECT_EQ(stats.inputPeak, vctest::peak(in));
}

// Stages switched on alone sound the way the unit itself does, given the values the
// record asks for by hand and fed what it sees inside the chain: the input behind
// the delays of the stages before it.
TEST(ChainSettingsApplied, StagesAloneSoundLikeTheirUnit)
{
    const double rate = 48000.0;
    const int n = 19200;
    const std::vector<float> in = vctest::voiceLike(rate, n);
    // before: the delay of the stages ahead of the unit; after: of those behind it.
    auto check = [&](const char* what, const std::function<void(sk::ChainSettings&)>& set, int before, int after,
                     const std::function<void(float*, float*, int)>& alone) {
        sk::VocalChain chain;
        sk::ChainSettings r = neutralRecord();
        set(r);
        chain.setSettings(r.data(), 1);
        std::vector<float> l = in, rr = in;
        vctest::render(chain, l, rr, 256);
        std::vector<float> al(static_cast<std::size_t>(n), 0.0f);
        std::copy(in.begin(), in.end() - before, al.begin() + before);
        std::vector<float> ar = al;
        for (int s = 0; s < n; s += 256)
            alone(al.data() + s, ar.data() + s, std::min(256, n - s));
        double worst = 0.0;
        int where = 0;
        for (std::size_t i = static_cast<std::size_t>(after); i < l.size(); ++i) {
            const double e = std::fabs(l[i] - al[i - static_cast<std::size_t>(after)]);
            if (e > worst)
                worst = e, where = static_cast<int>(i);
        }
        EXPECT_LT(worst, 2e-4) << what << " at " << where;
        EXPECT_GT(vctest::peak(l), 0.1f);
    };

    sk::LookaheadGain expander;
    expander.prepare(rate, 2, 1.5f);
    expander.thresholdDb = -30.0f, expander.ratio = 3.0f, expander.rangeDb = 10.0f;
    check("expander", [](sk::ChainSettings& r) { r[3] = -30, r[4] = 3, r[5] = 10; }, 0, 1200 + 38 + 39 + 48,
          [&](float* l, float* r, int m) {
              sk::StereoBuffer b{{l, r}};
              expander.process(b, m);
          });

    sk::CompressorStage compressor;
    compressor.sampleRate = rate;
    compressor.channels = 2;
    compressor.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / rate));
    compressor.attackCoef = static_cast<float>(std::exp(-1.0 / (0.005 * rate)));
    compressor.releaseCoef = static_cast<float>(std::exp(-1.0 / (0.1 * rate)));
    compressor.slope = 0.75f, compressor.thresholdDb = -30.0f;
    check("compressor 1", [](sk::ChainSettings& r) { setSlot(r, 101, {-30, 4, 0, 5, 100, 0, 0, 1}); }, 72 + 1200, 38 + 39 + 48,
          [&](float* l, float* r, int m) {
              float* ch[2] = {l, r};
              compressor.process(ch, m);
          });

    sk::ChainDeEsser deEsser;
    deEsser.prepare(rate, 2, 0.0f);
    deEsser.setEssBand(7000.0, 1.1);
    deEsser.setSplitFrequency(5000.0);
    deEsser.thresholdDb = -40.0f, deEsser.slope = 0.8f, deEsser.rangeDb = 8.0f, deEsser.active = 1;
    check("de-esser 2", [](sk::ChainSettings& r) { setSlot(r, 229, {7000, 5000, -40, 8}); }, 1349, 48,
          [&](float* l, float* r, int m) {
              sk::StereoBuffer b{{l, r}};
              deEsser.process(b, m);
          });
}

} // namespace

} // namespace ORVA_TEST_FILE
