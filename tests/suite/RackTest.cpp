// The rack frame: its rest state inside a host, the module order, the parameter
// hand-over, latency, the send buffers and the audio-path rules (no allocation, no
// undefined behaviour on any row value).
#include "suite/Rack.h"

#include "tests/suite/RackHost.h"
#include "tests/support/AllocationControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::ModuleId;
using sk::suite::ModuleOrder;
using sk::suite::ParamValues;
using sk::suite::Rack;
using sk::suite::Ramp;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;
constexpr int kChainDelay = 1349;
constexpr int kLimiterLookahead = 48;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every module's own on row, in module-id order (the limiter is 11).
const int kOnRows[] = {row::kHissOn, row::kMicOn,  row::kCompOn, row::kSmoothOn, row::kSoftOn, row::kDblOn,
                       row::kChoOn,  row::kWidOn,  row::kRoomOn, row::kVfxOn,    row::kLimOn,  row::kTuneOn,
                       row::kMbOn,   row::kDeOn,   row::kLevOn,  row::kSatOn,    row::kBalOn,  row::kBotOn};

ParamValues allOn()
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kGateOn] = 1.0f;
    v[row::kCtxOn] = 1.0f;
    for (int r : kOnRows)
        v[static_cast<std::size_t>(r)] = 1.0f;
    return v;
}

void setOrder(ParamValues& v, const std::vector<float>& ids)
{
    for (std::size_t k = 0; k < ids.size(); ++k)
        v[row::kOrder1 + k] = ids[k];
}

std::vector<int> orderOf(const ModuleOrder& order)
{
    std::vector<int> ids;
    for (ModuleId id : order)
        ids.push_back(static_cast<int>(id));
    return ids;
}

const std::vector<int> kDefaultIds = {1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10};

// The ramp of an orderable module by id.
const Ramp& rampOf(const Rack& r, ModuleId id)
{
    switch (id) {
    case ModuleId::Hiss: return r.hiss.ramp;
    case ModuleId::Mic: return r.mic.ramp;
    case ModuleId::Comp: return r.comp.ramp;
    case ModuleId::Smoother: return r.smoother.ramp;
    case ModuleId::Softener: return r.softener.ramp;
    case ModuleId::Doubler: return r.doubler.ramp;
    case ModuleId::Chorus: return r.chorus.ramp;
    case ModuleId::Widener: return r.widener.ramp;
    case ModuleId::Room: return r.room.ramp;
    case ModuleId::VocalFx: return r.vocalFx.ramp;
    case ModuleId::Tune: return r.tune.ramp;
    case ModuleId::Multiband: return r.multiband.ramp;
    case ModuleId::DeEss: return r.deEss.ramp;
    case ModuleId::Leveler: return r.leveler.ramp;
    case ModuleId::Saturate: return r.saturate.ramp;
    case ModuleId::Balance: return r.balance.ramp;
    default: return r.bottom.ramp;
    }
}

struct Block {
    std::vector<float> left = std::vector<float>(256);
    std::vector<float> right = std::vector<float>(256);
    sk::StereoBuffer buffer()
    {
        sk::StereoBuffer b;
        b.channels[0] = left.data();
        b.channels[1] = right.data();
        return b;
    }
};

Block someBlock(unsigned seed)
{
    Block b;
    std::vector<float> l, r;
    sk::test::voiceSignal(l, r, 256 * (seed + 1), kRate, -6.0f, seed);
    std::copy(l.end() - 256, l.end(), b.left.begin());
    std::copy(r.end() - 256, r.end(), b.right.begin());
    return b;
}

// A rack that was never given parameters, and one whose every module was on and then
// faded out under Suite Off, whatever the order: the slots leave the signal as the
// chain alone has it, the limiter slot declines, nothing asks for latency.
TEST(RackAtRest, LeavesTheSignalAsTheChainAloneHasIt)
{
    {
        Rack rack;
        rack.prepare(kRate, kChainDelay, kLimiterLookahead);
        sk::test::RackHost withRack, alone;
        withRack.prepare(kRate, 480, &rack);
        alone.prepare(kRate, 480, nullptr);
        std::vector<float> l1, r1;
        sk::test::voiceSignal(l1, r1, static_cast<std::size_t>(kRate), kRate, 2.0f);
        std::vector<float> l2 = l1, r2 = r1;
        withRack.run(l1, r1);
        alone.run(l2, r2);
        EXPECT_TRUE(l1 == l2 && r1 == r2) << "never applied: bit-identical to the chain alone";
        EXPECT_FALSE(rack.isActive());
        EXPECT_EQ(rack.latency(), 0);
        Block b = someBlock(1);
        sk::StereoBuffer buffer = b.buffer();
        sk::BrickwallLimiter host;
        host.prepare(kRate, 2, -0.5f);
        EXPECT_FALSE(rack.processFinal(buffer, 256, host));
    }

    const std::vector<std::pair<std::string, std::vector<float>>> orders = {
        {"default", {1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10}},
        {"room first", {9, 1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 10}},
        {"room last", {1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 10, 9}},
    };
    for (const auto& [name, ids] : orders) {
        Rack rack;
        rack.prepare(kRate, kChainDelay, kLimiterLookahead);
        ParamValues v = allOn();
        setOrder(v, ids);
        EXPECT_TRUE(rack.setParameters(v)) << name;
        sk::test::RackHost host;
        host.prepare(kRate, 480, &rack);
        std::vector<float> l, r;
        sk::test::voiceSignal(l, r, static_cast<std::size_t>(0.5 * kRate), kRate);
        host.run(l, r);
        EXPECT_TRUE(rack.isActive()) << name;
        v[row::kSuiteOn] = 0.0f;
        EXPECT_FALSE(rack.setParameters(v)) << name;
        sk::test::voiceSignal(l, r, static_cast<std::size_t>(0.1 * kRate), kRate);
        host.run(l, r);
        EXPECT_FALSE(rack.isActive()) << name << ": every ramp has come to rest within 100 ms";
        EXPECT_EQ(rack.latency(), 0) << name;

        Block b = someBlock(2);
        const Block in = b;
        sk::StereoBuffer buffer = b.buffer();
        rack.analyse(b.left.data(), b.right.data(), 256);
        rack.process(buffer, 256);
        rack.processAfterRoom(buffer, 256);
        sk::BrickwallLimiter hostLimiter;
        hostLimiter.prepare(kRate, 2, -0.5f);
        EXPECT_FALSE(rack.processFinal(buffer, 256, hostLimiter)) << name;
        EXPECT_TRUE(b.left == in.left && b.right == in.right) << name << ": bit-identical";
    }
}

TEST(RackOrder, ReadsAWholeValidOrderOrTheWholeDefault)
{
    const std::vector<float> reversed = {10, 9, 8, 7, 6, 5, 16, 18, 17, 4, 13, 3, 14, 2, 15, 12, 1};
    struct Case {
        std::string name;
        int at;      // order row to spoil, or -1
        float value; // what it then holds
        bool valid;
    };
    const Case cases[] = {
        {"a valid arrangement", -1, 0.0f, true},
        {"11, the limiter", 5, 11.0f, false},
        {"0, no module", 0, 0.0f, false},
        {"a repeat", 16, 10.0f, false},
        {"NaN", 3, kNaN, false},
        {"19", 8, 19.0f, false},
        {"18.5 rounds to 19", 8, 18.5f, false},
        {"+inf", 2, kInf, false},
        {"-1e30", 2, -1e30f, false},
    };
    for (const Case& c : cases) {
        ParamValues v = sk::suite::defaultValues();
        setOrder(v, reversed);
        if (c.at >= 0)
            v[row::kOrder1 + static_cast<std::size_t>(c.at)] = c.value;
        ModuleOrder out{};
        EXPECT_EQ(Rack::readOrder(v, out), c.valid) << c.name;
        std::vector<int> expected = kDefaultIds;
        if (c.valid)
            expected.assign(reversed.begin(), reversed.end());
        EXPECT_EQ(orderOf(out), expected) << c.name;
    }

    ModuleOrder out{};
    EXPECT_TRUE(Rack::readOrder(sk::suite::defaultValues(), out));
    EXPECT_EQ(orderOf(out), kDefaultIds);

    // Halves round away from zero: 2.5 names the Comp (3), 2.4 the Mic (2).
    ParamValues v = sk::suite::defaultValues();
    setOrder(v, {1, 12, 15, 2.4f, 14, 2.5f, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10});
    ASSERT_TRUE(Rack::readOrder(v, out));
    EXPECT_EQ(orderOf(out), kDefaultIds);
    setOrder(v, {1, 12, 15, 2.5f, 14, 2.4f, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10});
    ASSERT_TRUE(Rack::readOrder(v, out));
    EXPECT_EQ(out[3], ModuleId::Comp);
    EXPECT_EQ(out[5], ModuleId::Mic);
}

// The room marker splits the order: the modules before it run in process, the others
// in processAfterRoom (a module that runs moves its ramp).
TEST(RackOrder, TheRoomMarkerSplitsTheModulesBetweenTheTwoSlots)
{
    const std::vector<std::vector<float>> orders = {
        {1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10},
        {9, 1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 10},
        {1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 10, 9},
    };
    for (const std::vector<float>& ids : orders) {
        Rack rack;
        rack.prepare(kRate, kChainDelay, kLimiterLookahead);
        ParamValues v = allOn();
        setOrder(v, ids);
        rack.setParameters(v);
        Block b = someBlock(3);
        sk::StereoBuffer buffer = b.buffer();
        rack.analyse(b.left.data(), b.right.data(), 256);
        rack.process(buffer, 256);
        const auto marker = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), 9.0f) - ids.begin());
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const auto id = static_cast<ModuleId>(static_cast<int>(ids[k]));
            if (id == ModuleId::Room) // the Room runs from processAfterRoom wherever its marker sits
                continue;
            EXPECT_EQ(rampOf(rack, id).current > 0.0f, k < marker) << "module " << ids[k] << " after process";
        }
        EXPECT_TRUE(rack.roomActive);
        rack.processAfterRoom(buffer, 256);
        for (float id : ids)
            EXPECT_GT(rampOf(rack, static_cast<ModuleId>(static_cast<int>(id))).current, 0.0f)
                << "module " << id << " after processAfterRoom";
    }
}

TEST(RackParameters, SuiteOffTurnsEverythingOffAndInTheMixAsBeatKeepsNothingOn)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    ParamValues v = allOn();
    EXPECT_TRUE(rack.setParameters(v));
    v[row::kSuiteOn] = 0.0f;
    EXPECT_FALSE(rack.setParameters(v));
    EXPECT_FALSE(rack.anyModuleOn);
    for (int id = 1; id <= 18; ++id) {
        if (id != 11) {
            EXPECT_EQ(rampOf(rack, static_cast<ModuleId>(id)).target, 0.0f) << id;
        }
    }
    EXPECT_EQ(rack.gate.ramp.target, 0.0f);
    EXPECT_EQ(rack.limiter.enabled, 0.0f);
    EXPECT_EQ(rack.inTheMix.ramp.target, 0.0f);
    EXPECT_FALSE(rack.tuneOn);
    EXPECT_FALSE(rack.saturateOn);
    // Settings still follow the rows with Suite On off.
    v[row::kLevSpeed] = 10.0f; // floored at 50 ms
    v[row::kHissDepth] = 0.0f; // no band at all
    v[row::kLimCeil] = -3.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.leveler.speedMs, 50.0f);
    EXPECT_FLOAT_EQ(rack.leveler.speedCoef, static_cast<float>(1.0 - std::exp(-16000.0 / (50.0 * kRate))));
    EXPECT_TRUE(std::none_of(std::begin(rack.hiss.bandActive), std::end(rack.hiss.bandActive), [](bool b) { return b; }));
    EXPECT_EQ(rack.limiter.ceilingDb, -3.0f);

    // In The Mix as the beat: on, but it keeps nothing running.
    ParamValues beat = sk::suite::defaultValues();
    beat[row::kCtxOn] = 1.0f;
    beat[row::kCtxRole] = 1.0f;
    Rack fresh;
    fresh.prepare(kRate, kChainDelay, kLimiterLookahead);
    EXPECT_FALSE(fresh.setParameters(beat));
    EXPECT_EQ(fresh.roleBeat, 1);
    EXPECT_FALSE(fresh.isActive());
    beat[row::kCtxRole] = 0.0f;
    EXPECT_TRUE(fresh.setParameters(beat)) << "as the vocal it counts";
    EXPECT_EQ(fresh.roleBeat, 0);
    EXPECT_TRUE(fresh.isActive());
}

TEST(RackParameters, HissBandsFollowWhereTheReductionStarts)
{
    struct Case {
        float fromHz;
        float depth;
        int bandsOn; // the top bands from the first whose crossover lies above "from"
    };
    const Case cases[] = {{150.0f, 12.0f, 7}, {100.0f, 12.0f, 8}, {2000.0f, 12.0f, 4},
                          {9500.0f, 12.0f, 1}, {150.0f, 0.01f, 0}};
    for (const Case& c : cases) {
        Rack rack;
        rack.prepare(kRate, kChainDelay, kLimiterLookahead);
        ParamValues v = sk::suite::defaultValues();
        v[row::kHissFrom] = c.fromHz;
        v[row::kHissDepth] = c.depth;
        rack.setParameters(v);
        const int on = static_cast<int>(std::count(std::begin(rack.hiss.bandActive), std::end(rack.hiss.bandActive), true));
        EXPECT_EQ(on, c.bandsOn) << c.fromHz << " Hz, depth " << c.depth;
        if (on > 0) {
            EXPECT_TRUE(rack.hiss.bandActive[7]);
        }
    }
}

// A Mic switched on from fully off starts at its settings; once on, its settings glide.
// Its low cut follows three quarters of the voice's fundamental, held in 60..180 Hz.
TEST(RackParameters, MicStartsAtItsSettingsAndItsCutFollowsTheVoice)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    ParamValues v = sk::suite::defaultValues();
    v[row::kMicOn] = 1.0f;
    v[row::kMicGain] = 6.0f;
    v[row::kMicPres] = 4.0f;
    v[row::kMicHpf] = 120.0f;
    rack.setParameters(v);
    EXPECT_FLOAT_EQ(rack.mic.gainCurrent, std::pow(10.0f, 0.3f));
    EXPECT_EQ(rack.mic.gainCurrent, rack.mic.gainTarget);
    EXPECT_EQ(rack.mic.presenceCurrent, 4.0f);
    EXPECT_FLOAT_EQ(std::exp2(rack.mic.cutLog2Current), 120.0f);
    v[row::kMicGain] = 12.0f;
    rack.setParameters(v);
    EXPECT_FLOAT_EQ(rack.mic.gainTarget, std::pow(10.0f, 0.6f));
    EXPECT_FLOAT_EQ(rack.mic.gainCurrent, std::pow(10.0f, 0.3f)) << "already on: the gain glides";

    v[row::kMicAutocut] = 1.0f;
    const std::pair<float, float> cuts[] = {{0.0f, 80.0f}, {60.0f, 60.0f}, {200.0f, 150.0f}, {300.0f, 180.0f}};
    for (const auto& [f0, cut] : cuts) {
        rack.mic.trackedF0Hz = f0;
        rack.setParameters(v);
        EXPECT_NEAR(std::exp2(rack.mic.cutLog2Target), cut, 1e-3f) << f0;
    }
}

// A new band count waits while the Multiband still sounds, and is taken at once when
// it does not.
TEST(RackParameters, MultibandBandCountWaitsWhileItSounds)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    ParamValues v = sk::suite::defaultValues();
    v[row::kMbOn] = 1.0f;
    rack.setParameters(v);
    EXPECT_FALSE(rack.multiband.pending) << "at rest: applied at once";
    Block b = someBlock(8);
    sk::StereoBuffer buffer = b.buffer();
    rack.process(buffer, 256);
    ASSERT_TRUE(rack.multiband.ramp.active());
    v[row::kMbBands] = 4.0f; // 16 bands
    rack.setParameters(v);
    EXPECT_TRUE(rack.multiband.pending);
    EXPECT_EQ(rack.multiband.pendingValues, v);
    v[row::kSuiteOn] = 0.0f;
    rack.setParameters(v);
    EXPECT_FALSE(rack.multiband.pending) << "Suite Off applies it, disabled";
    EXPECT_EQ(rack.multiband.ramp.target, 0.0f);
}

TEST(RackParameters, WetAmountIsHeldInZeroToOne)
{
    const std::pair<float, float> cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.35f, 0.35f}, {kNaN, 0.0f}, {kInf, 1.0f}};
    for (const auto& [given, held] : cases) {
        Rack rack;
        rack.setWetAmount(given);
        EXPECT_EQ(rack.wetAmount, held) << given;
        EXPECT_EQ(rack.doubler.wetTarget, held) << given;
        EXPECT_EQ(rack.chorus.wetTarget, held) << given;
        EXPECT_EQ(rack.widener.wetTarget, held) << given;
    }
}

// The rows of the table that no rack operation reads: the MASTER side, the vocal
// chain's manual settings, the output level, its spectral clean-up and the intent.
bool readByNoModule(std::size_t r)
{
    return (r >= 156 && r <= 170) || (r >= 270 && r <= 302) || r == 319 || (r >= 338 && r <= 346);
}

// The rows that the rack's level estimate reads again from its stored values every
// 0.5 s: the Mic's and the Comp's key filter.
bool readByTheLevelEstimate(const char* symbol)
{
    for (const char* s :
         {"mic_gain", "mic_hpf", "mic_prox", "mic_mud", "mic_pres", "mic_air", "comp_schp", "comp_scemph"})
        if (std::strcmp(s, symbol) == 0)
            return true;
    return false;
}

// A NaN set straight into a continuous row that a module reads is read as the row's
// default: with every module on, the output is finite and the same to the bit as with
// the row at its default. 0.2 s show every row's effect; the rows the level estimate
// reads run past its first estimate.
TEST(RackParameters, ANaNInAnyContinuousRowReadsAsTheRowsDefault)
{
    // Every row renders on a rack of its own, whose buffers take a few megabytes: while
    // the allocator hands freed memory back to the system, touching the fresh pages of
    // each new rack was most of this test's time. Here the process keeps it.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    using Stereo = std::pair<std::vector<float>, std::vector<float>>;
    auto render = [](const ParamValues& v, double seconds) {
        auto rack = std::make_unique<Rack>();
        rack->prepare(kRate, kChainDelay, kLimiterLookahead);
        sk::test::RackHost host;
        host.prepare(kRate, kChainDelay, rack.get());
        rack->setParameters(v);
        Stereo out;
        sk::test::voiceSignal(out.first, out.second, static_cast<std::size_t>(seconds * kRate), kRate, -6.0f, 5);
        host.run(out.first, out.second);
        return out;
    };
    auto allFinite = [](const Stereo& x) {
        auto finite = [](float s) { return std::isfinite(s); };
        return std::all_of(x.first.begin(), x.first.end(), finite) &&
               std::all_of(x.second.begin(), x.second.end(), finite);
    };
    const Stereo shortAtDefaults = render(allOn(), 0.2);
    const Stereo longAtDefaults = render(allOn(), 0.6);
    ASSERT_TRUE(allFinite(shortAtDefaults) && allFinite(longAtDefaults));

    int rows = 0;
    for (std::size_t r = 0; r < sk::suite::kParamSpecCount; ++r) {
        const sk::suite::ParamSpec& spec = sk::suite::kParamSpecs[r];
        if (spec.kind != sk::suite::ParamSpec::kContinuous || readByNoModule(r))
            continue;
        ++rows;
        const bool longer = readByTheLevelEstimate(spec.symbol);
        ParamValues v = allOn();
        v[r] = kNaN;
        const Stereo out = render(v, longer ? 0.6 : 0.2);
        EXPECT_TRUE(allFinite(out)) << spec.symbol;
        EXPECT_TRUE(out == (longer ? longAtDefaults : shortAtDefaults))
            << spec.symbol << ": not the output at the default";
    }
    EXPECT_EQ(rows, 204);
}

// Whatever a module's apply derives from the rate is the same whether the values came
// before or after a change of rate.
TEST(RackParameters, ValuesThenRateEqualsRateThenValues)
{
    ParamValues v = allOn();
    v[row::kHissRel] = 250.0f;
    v[row::kLevSpeed] = 900.0f;
    v[row::kCtxClrSpd] = 1.3f;
    v[row::kLimRel] = 300.0f;
    v[row::kLimCeil] = -2.5f;
    v[row::kMicAutocut] = 1.0f;
    v[row::kTracking] = 0.0f;

    Rack a;
    a.prepare(kRate, kChainDelay, kLimiterLookahead);
    a.setParameters(v);
    a.prepare(44100.0, 1300, 44);
    Rack b;
    b.prepare(44100.0, 1300, 44);
    b.setParameters(v);

    auto ramps = [](const Rack& r) {
        std::vector<std::pair<std::string, const Ramp*>> list = {{"gate", &r.gate.ramp}, {"in the mix", &r.inTheMix.ramp}};
        for (int id = 1; id <= 18; ++id)
            if (id != 11)
                list.emplace_back("module " + std::to_string(id), &rampOf(r, static_cast<ModuleId>(id)));
        return list;
    };
    const auto ra = ramps(a), rb = ramps(b);
    for (std::size_t i = 0; i < ra.size(); ++i) {
        EXPECT_EQ(ra[i].second->step, rb[i].second->step) << ra[i].first;
        EXPECT_EQ(ra[i].second->target, rb[i].second->target) << ra[i].first;
        EXPECT_EQ(ra[i].second->current, rb[i].second->current) << ra[i].first;
    }
    EXPECT_FLOAT_EQ(a.gate.ramp.step, static_cast<float>(1.0 / (0.015 * 44100.0)));
    EXPECT_EQ(a.hiss.releaseCoef, b.hiss.releaseCoef);
    EXPECT_FLOAT_EQ(a.hiss.releaseCoef, static_cast<float>(1.0 - std::exp(-1.0 / (0.25 * 44100.0))));
    EXPECT_EQ(a.leveler.speedCoef, b.leveler.speedCoef);
    EXPECT_EQ(a.inTheMix.clarityCoef, b.inTheMix.clarityCoef);
    EXPECT_EQ(a.inTheMix.hop, 882);
    EXPECT_EQ(a.tune.latency(), b.tune.latency());
    EXPECT_EQ(a.tune.latency(), 1764);
    EXPECT_EQ(a.mic.cutLog2Target, b.mic.cutLog2Target);
    EXPECT_EQ(a.limiter.lookahead, b.limiter.lookahead);
    EXPECT_EQ(a.limiter.releaseCoef, b.limiter.releaseCoef);
    EXPECT_EQ(a.limiter.fastRelease, b.limiter.fastRelease);
    EXPECT_EQ(a.limiter.slowRise, b.limiter.slowRise);
    EXPECT_EQ(a.limiter.slowFall, b.limiter.slowFall);
    EXPECT_EQ(a.limiter.rampStep, b.limiter.rampStep);
    EXPECT_EQ(a.limiter.enabled, b.limiter.enabled);
    EXPECT_EQ(a.limiter.warmUp(), b.limiter.warmUp());
    EXPECT_EQ(a.gate.lookaheadSamples, 1300);
    EXPECT_EQ(a.order, b.order);
    EXPECT_EQ(a.anyModuleOn, b.anyModuleOn);
}

// Tune (40 ms of look-ahead) and Saturate (39 samples) count while they sound, fading
// out included; the tracking mode takes Tune's look-ahead away.
TEST(RackLatency, CountsTuneAndSaturateUntilTheirRampsEnd)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    ParamValues v = sk::suite::defaultValues();
    v[row::kTuneOn] = 1.0f;
    v[row::kSatOn] = 1.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.latency(), 1959);
    v[row::kTracking] = 1.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.latency(), 39);
    v[row::kTracking] = 0.0f;
    rack.setParameters(v);

    sk::test::RackHost host;
    host.prepare(kRate, 480, &rack);
    std::vector<float> l, r;
    sk::test::voiceSignal(l, r, 256 * 8, kRate);
    host.run(l, r);
    EXPECT_EQ(host.lastLatency, 1959);

    v[row::kSuiteOn] = 0.0f;
    rack.setParameters(v);
    EXPECT_EQ(rack.latency(), 1959) << "still sounding while they fade";
    // Saturate fades over 15 ms (720 frames), Tune over 20 ms (960 frames).
    const int expected[] = {1959, 1959, 1959, 1920, 0, 0};
    for (int b = 0; b < 6; ++b) {
        EXPECT_EQ(rack.latency(), expected[b]) << "before block " << b;
        host.block(l.data(), r.data(), 256);
    }
}

TEST(RackSlots, GateCurveFadesInWithTheGateRamp)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    ParamValues v = sk::suite::defaultValues();
    v[row::kGateOn] = 1.0f;
    rack.setParameters(v);
    Block b = someBlock(4);
    const Block in = b;
    sk::StereoBuffer buffer = b.buffer();
    rack.analyse(b.left.data(), b.right.data(), 256);
    std::fill(std::begin(rack.gate.gainCurve), std::end(rack.gate.gainCurve), 0.5f);
    rack.process(buffer, 256);
    // 15 ms ramp: 720 frames from 0 to 1; frame i of the first block has weight (i + 1) / 720.
    for (int i = 0; i < 256; ++i) {
        const float w = static_cast<float>(i + 1) / 720.0f;
        ASSERT_NEAR(b.left[static_cast<std::size_t>(i)], in.left[static_cast<std::size_t>(i)] * (1.0f - 0.5f * w), 1e-6f) << i;
        ASSERT_NEAR(b.right[static_cast<std::size_t>(i)], in.right[static_cast<std::size_t>(i)] * (1.0f - 0.5f * w), 1e-6f) << i;
    }
#ifdef NDEBUG
    // A host that hands over more than 256 frames gets 256 processed and nothing beyond.
    std::vector<float> longLeft(300, 0.25f), longRight(300, 0.25f);
    sk::StereoBuffer longBuffer;
    longBuffer.channels[0] = longLeft.data();
    longBuffer.channels[1] = longRight.data();
    rack.process(longBuffer, 300);
    EXPECT_LT(longLeft[255], 0.25f);
    for (std::size_t i = 256; i < 300; ++i)
        ASSERT_EQ(longLeft[i], 0.25f) << i;
#endif
}

// The room send carries the signal before the room marker with the send gain gliding
// to the wet amount over the block; an inactive room leaves the send alone but the
// gain still follows.
TEST(RackSlots, RoomSendGlidesToTheWetAmount)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    ParamValues v = sk::suite::defaultValues();
    v[row::kRoomOn] = 1.0f;
    rack.setParameters(v);
    Block b = someBlock(5);
    sk::StereoBuffer buffer = b.buffer();
    rack.setWetAmount(0.5f);
    rack.process(buffer, 256);
    ASSERT_TRUE(rack.roomActive);
    for (int i = 0; i < 256; ++i) {
        const float g = 1.0f - 0.5f * static_cast<float>(i + 1) / 256.0f;
        ASSERT_NEAR(rack.sendLeft[i], b.left[static_cast<std::size_t>(i)] * g, 1e-6f) << i;
        ASSERT_NEAR(rack.sendRight[i], b.right[static_cast<std::size_t>(i)] * g, 1e-6f) << i;
    }
    EXPECT_EQ(rack.sendGain, 0.5f);
    for (int k = 0; k < 5; ++k) {
        rack.process(buffer, 256);
        rack.processAfterRoom(buffer, 256);
    }
    ASSERT_EQ(rack.room.ramp.current, 1.0f);

    v[row::kRoomOn] = 0.0f;
    rack.setParameters(v);
    // The Room fades over 25 ms (1200 frames): five blocks, then the send stops.
    int blocks = 0;
    while (rack.room.ramp.active() && blocks < 10) {
        rack.process(buffer, 256);
        rack.processAfterRoom(buffer, 256);
        ++blocks;
    }
    EXPECT_EQ(blocks, 5);
    std::fill(std::begin(rack.sendLeft), std::end(rack.sendLeft), 7.0f);
    rack.setWetAmount(0.25f);
    rack.process(buffer, 256);
    EXPECT_FALSE(rack.roomActive);
    EXPECT_EQ(rack.sendLeft[0], 7.0f) << "the send is no longer written";
    EXPECT_EQ(rack.sendGain, 0.25f);
    rack.reset();
    EXPECT_EQ(rack.wetAmount, 1.0f);
    EXPECT_EQ(rack.sendGain, 1.0f);
}

// The reference feed hands out blocks while it holds enough samples and advances by
// the block either way.
TEST(RackSlots, ReferenceFeedAdvancesBlockByBlock)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    std::vector<float> ref(1000, 0.1f);
    rack.referenceFeed.left = ref.data();
    rack.referenceFeed.right = ref.data();
    rack.referenceFeed.length = 1000;
    Block b = someBlock(6);
    sk::StereoBuffer buffer = b.buffer();
    for (int k = 1; k <= 5; ++k) {
        if (k % 2 != 0)
            rack.observe(b.left.data(), b.right.data(), 256);
        else
            rack.process(buffer, 256);
        EXPECT_EQ(rack.referenceFeed.position, 256 * k);
    }
    rack.referenceFeed.position = std::numeric_limits<std::int32_t>::max() - 10;
    rack.observe(b.left.data(), b.right.data(), 256);
    EXPECT_EQ(rack.referenceFeed.position, std::numeric_limits<std::int32_t>::max()) << "held, never wrapped";
}

// After prepare, neither the slots nor a parameter change touch the heap.
TEST(RackSlots, NoAllocationAfterPrepare)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    sk::test::RackHost host;
    host.prepare(kRate, 480, &rack);
    std::vector<float> l, r;
    sk::test::voiceSignal(l, r, 256 * 40, kRate, 3.0f);
    ParamValues on = allOn();
    ParamValues off = on;
    off[row::kSuiteOn] = 0.0f;
    ParamValues moreBands = on;
    moreBands[row::kMbBands] = 4.0f;

    testalloc::watchedAllocations = 0;
    testalloc::watchThisThread = true;
    rack.setParameters(on);
    for (int b = 0; b < 40; ++b) {
        if (b == 10)
            rack.setParameters(moreBands);
        if (b == 20)
            rack.setParameters(off);
        if (b == 30)
            rack.setParameters(on);
        host.block(l.data() + 256 * b, r.data() + 256 * b, 256);
    }
    rack.reset();
    testalloc::watchThisThread = false;
    EXPECT_EQ(testalloc::watchedAllocations.load(), 0);
}

// Any value in any row, however wild, is taken without undefined behaviour (the
// sanitizer build checks float-to-int conversions too), and the order stays a
// permutation of the modules.
TEST(RackSlots, WildRowValuesAreTakenSafely)
{
    const float wild[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    Block b = someBlock(7);
    sk::BrickwallLimiter hostLimiter;
    hostLimiter.prepare(kRate, 2, -0.5f);
    for (std::size_t r = 0; r < sk::suite::kParamSpecCount; ++r) {
        for (float w : wild) {
            ParamValues v = allOn();
            v[r] = w;
            rack.setParameters(v);
            std::vector<int> ids = orderOf(rack.order);
            std::sort(ids.begin(), ids.end());
            std::vector<int> sorted = kDefaultIds;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(ids, sorted) << "row " << r;
            sk::StereoBuffer buffer = b.buffer();
            rack.analyse(b.left.data(), b.right.data(), 64);
            rack.process(buffer, 64);
            rack.processAfterRoom(buffer, 64);
            (void)rack.processFinal(buffer, 64, hostLimiter);
            (void)rack.latency();
            // Keep the block sane for the next row.
            for (std::size_t i = 0; i < 64; ++i)
                if (!std::isfinite(b.left[i]) || !std::isfinite(b.right[i]))
                    b.left[i] = b.right[i] = 0.0f;
        }
    }
    ParamValues all{};
    all.fill(kNaN);
    EXPECT_FALSE(rack.setParameters(all));
    EXPECT_EQ(orderOf(rack.order), kDefaultIds);
}

// With the rack applied but nothing on, the host only observes: the modules that learn
// (Comp, Multiband, De-ess, Leveler) keep learning from what it observes.
TEST(RackObserve, LearningModulesLearnWhileTheHostDoesNotEngage)
{
    Rack rack;
    rack.prepare(kRate, kChainDelay, kLimiterLookahead);
    rack.setParameters(sk::suite::defaultValues());
    sk::test::RackHost host;
    host.prepare(kRate, 480, &rack);
    std::vector<float> l, r;
    sk::test::voiceSignal(l, r, static_cast<std::size_t>(4.0 * kRate), kRate, -6.0f, 12);
    const std::vector<float> inL = l;
    host.run(l, r);
    EXPECT_FALSE(host.engaged);
    EXPECT_GT(rack.comp.histogram.total, 1.0f);
    EXPECT_GT(rack.comp.autoMakeupDb, 0.0f);
    EXPECT_TRUE(rack.multiband.learned);
    EXPECT_GT(rack.leveler.learnedDb, -60.0f);
    EXPECT_GT(rack.deEss.bandPower[2], 0.0f);
    EXPECT_GT(rack.deEss.lastLevelDb, -120.0f);
}

// Tune with nothing to correct and Saturate with its mix at 0 only delay: noise through
// the host comes out exactly `latency` later than through a host whose rack rests,
// before and after either module fades in or out (along a fade the output slides from
// one time to the other); the latency drops only when both are at rest.
TEST(RackLatency, NoiseComesOutDelayedByExactlyTheLatency)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kTuneOn] = 1.0f;
    v[sk::suite::row::kTuneAmount] = 0.0f;
    v[sk::suite::row::kTuneShift] = 0.0f;
    v[sk::suite::row::kTuneFormant] = 0.0f;
    v[row::kSatOn] = 1.0f;
    v[sk::suite::row::kSatMix] = 0.0f;

    auto rack = std::make_unique<Rack>();
    rack->prepare(kRate, kChainDelay, kLimiterLookahead);
    rack->setParameters(v);
    ASSERT_EQ(rack->latency(), 1959);
    sk::test::RackHost host, plain;
    host.prepare(kRate, kChainDelay, rack.get());
    plain.prepare(kRate, kChainDelay, nullptr);

    std::vector<float> l(256 * 240), r(l.size());
    std::mt19937 rng(48);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = noise(rng);
        r[i] = noise(rng);
    }
    std::vector<float> ol = l, orr = r, pl = l, pr = r;
    std::vector<int> latencyAt(l.size());
    // Along a fade of Tune or Saturate the output slides from one time to the other;
    // the delay is checked where both stand still, and Saturate's delay later.
    std::vector<char> sliding(l.size() + sk::suite::Saturate::kLatency, 0);
    auto still = [](const Ramp& ramp) { return ramp.current == ramp.target; };
    for (std::size_t b = 0; b < l.size() / 256; ++b) {
        // Saturate off and on again; then Suite Off fades both out.
        ParamValues w = v;
        if (b >= 60 && b < 90)
            w[row::kSatOn] = 0.0f;
        if (b >= 150)
            w[row::kSuiteOn] = 0.0f;
        if (b == 60 || b == 90 || b == 150)
            rack->setParameters(w);
        const std::size_t at = b * 256;
        std::fill_n(latencyAt.begin() + static_cast<long>(at), 256, rack->latency());
        const bool before = still(rack->tune.ramp) && still(rack->saturate.ramp);
        host.block(ol.data() + at, orr.data() + at, 256);
        if (!before || !still(rack->tune.ramp) || !still(rack->saturate.ramp))
            std::fill_n(sliding.begin() + static_cast<long>(at), 256 + sk::suite::Saturate::kLatency, 1);
        plain.block(pl.data() + at, pr.data() + at, 256);
    }
    // The host's own limiter delays what the rack gave by its look-ahead.
    const std::size_t look = static_cast<std::size_t>(host.limiter.lookahead);
    std::size_t checked = 0;
    for (std::size_t i = look; i < l.size(); ++i) {
        const int lat = latencyAt[i - look];
        if (lat == 0 || sliding[i - look] != 0)
            continue;
        const long src = static_cast<long>(i) - lat;
        ASSERT_NEAR(ol[i], src < 0 ? 0.0f : pl[static_cast<std::size_t>(src)], 1e-6) << i << " latency " << lat;
        ASSERT_NEAR(orr[i], src < 0 ? 0.0f : pr[static_cast<std::size_t>(src)], 1e-6) << i;
        ++checked;
    }
    EXPECT_GT(checked, 256u * 135);
    EXPECT_EQ(latencyAt.back(), 0);
}

} // namespace

} // namespace ORVA_TEST_FILE
