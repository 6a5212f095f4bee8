// Every stereo unit of the vocal chain, the rack and the master chain that keeps its
// channels apart, each prepared and set so that it works on the tones (cutting,
// compressing, shifting, delaying): what goes in on one channel comes out on that
// channel alone. Three judges:
// - a tone on one channel and silence on the other: the silent side comes out as the
//   unit makes silence (the same run with both sides silent), to within rounding
//   (120 dB under the tone);
// - a different tone on each channel: neither side holds the other's tone at more
//   than 50 dB under the level that tone has on its own side. A detector that both channels share may move the level of
//   both, and its gain, ripple and all, multiplies each channel's own tone, so this
//   asks for the content, not the level. Chopping, bending and shifting rows spread
//   their own tone to about -58 dB at the other's frequency; a 1 % cross-talk reads
//   -40 dB. A tape stop slows each tone through the other's frequency, so that row
//   skips this judge;
// - so that no row passes by doing nothing: the unit changes the left tone by more
//   than -30 dB against the same host without it.
//
// Kept apart by design, with a detector shared by both channels where one is named:
//   vocal chain: low and high cut, hum notches, expander (louder channel), level rider
//   (mid), plosive guard (mid), corrective and tone EQ and the dynamic bands (mid),
//   tone hold (mid), low and high band banks (mid), both de-essers (mid), de-clip,
//   spectral clean-up (one gain per bin for both channels); the whole chain with its
//   sends closed, which adds the trim, compressors, saturator, output gain and final
//   limiter;
//   rack: gate (shared key), Hiss (mid), Mic, Comp (linked), Smoother (one cut for
//   both), Softener (mid), Chorus (a delay line per channel), Vocal FX (auto pan and
//   fade set the level of each side), rack limiter (linked), Tune (mid pitch tracker),
//   Multiband (mid), De-ess (mid), Leveler (mid), Saturate (peak of both), Balance
//   (mid), Bottom (mid or side key, one warmth envelope), In The Mix (mid); the whole
//   rack with all of these on, alone and as the vocal chain's insert;
//   master chain: its tone stage (mid detector), and the whole chain with low mono and
//   width off (tone stage, linked three-band compressor, glue, gain, true-peak
//   limiter).
// Mixing their channels by design, and so not in the table:
//   space sends (plate, echo, short delay): fed from one mono send and returned on
//   both sides, the echo's cross-feed and the short delay's width spread the repeats;
//   Doubler and Widener: add copies of the mono sum, panned across both sides;
//   Room: a mono send into a stereo reverb with a mid/side width;
//   master low mono: takes the side away below its frequency, so a low tone on one
//   channel comes out on both;
//   master width: a side gain other than 1 moves part of a one-sided signal across.
#include "chain/VocalChain.h"
#include "master/MasterChain.h"
#include "master/MasterEq.h"
#include "master/MasterSettings.h"
#include "suite/Rack.h"
#include "tests/chain/ChainTestSignals.h"
#include "tests/chain/VocalChainSupport.h"
#include "tests/master/SettingsFields.h"
#include "tests/suite/RackHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

namespace row = sk::suite::row;
using sk::suite::ParamValues;

constexpr double kRate = 48000.0;
constexpr int kFrames = 19200;      // 0.4 s
constexpr std::size_t kFrom = 9600; // judged over the last 0.2 s, past every latency and glide
constexpr double kAmplitude = 0.25;

// Runs a fresh unit over both channels in place.
using Render = std::function<void(std::vector<float>& left, std::vector<float>& right)>;

struct UnitCase {
    UnitCase(std::string unitName, Render unitRender, double left = 440.0, bool sweeps = false, Render plain = {})
        : name(std::move(unitName)), render(std::move(unitRender)), leftHz(left), sweepsPitch(sweeps),
          without(std::move(plain))
    {
    }
    std::string name;
    Render render;
    double leftHz;
    double rightHz = 1248.0;
    bool sweepsPitch; // its own tone passes through the other's frequency
    Render without;   // the same host without the unit; none: the input itself
};

template <class Unit>
void inBlocks(Unit& unit, std::vector<float>& left, std::vector<float>& right)
{
    for (std::size_t at = 0; at < left.size(); at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, left.size() - at));
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        unit.process(b, n);
    }
}

// A chain prepared and given a fitted record, so that its units stand as a fitted
// chain sets them; `tweak` then pushes a unit into work on the tones.
std::unique_ptr<sk::VocalChain> fittedChain(const std::function<void(sk::VocalChain&)>& tweak = {})
{
    auto chain = std::make_unique<sk::VocalChain>();
    chain->prepare(kRate);
    chain->setSettings(vctest::busyRecord().data(), 1);
    if (tweak)
        tweak(*chain);
    return chain;
}

// One unit of a fitted chain, run on its own.
template <class Unit>
Render chainUnit(Unit sk::VocalChain::*unit, std::function<void(sk::VocalChain&)> tweak = {})
{
    return [unit, tweak](std::vector<float>& left, std::vector<float>& right) {
        auto chain = fittedChain(tweak);
        inBlocks((*chain).*unit, left, right);
    };
}

void closeSends(sk::VocalChain& chain)
{
    sk::SpaceSends& s = chain.spaceSends;
    s.reverbSend = s.reverbSendTarget = 0.0f;
    s.echoSend = s.echoSendTarget = 0.0f;
    s.shortDelaySend = s.shortDelaySendTarget = 0.0f;
}

// The rows of the rack's modules that keep channels apart, each set to work on the tones.
void setGate(ParamValues& v)
{
    v[row::kGateOn] = 1.0f;
    v[sk::suite::row::kGateAuto] = 0.0f;
    v[sk::suite::row::kGateThr] = -6.0f;
}
void setHiss(ParamValues& v)
{
    v[row::kHissOn] = 1.0f;
    v[row::kHissAuto] = 0.0f;
    v[row::kHissFloor] = -20.0f;
    v[row::kHissDepth] = 12.0f;
    v[row::kHissFrom] = 100.0f;
}
void setMic(ParamValues& v)
{
    v[row::kMicOn] = 1.0f;
    v[row::kMicGain] = 3.0f;
    v[row::kMicHpf] = 200.0f;
    v[row::kMicProx] = 3.0f;
    v[row::kMicMud] = -3.0f;
    v[row::kMicPres] = 4.0f;
    v[row::kMicAir] = 3.0f;
}
void setComp(ParamValues& v)
{
    v[row::kCompOn] = 1.0f;
    v[sk::suite::row::kCompThr] = -30.0f;
    v[sk::suite::row::kCompRatio] = 4.0f;
    v[sk::suite::row::kCompColor] = 50.0f;
}
void setSmoother(ParamValues& v) { v[row::kSmoothOn] = 1.0f; }
void setSoftener(ParamValues& v)
{
    v[row::kSoftOn] = 1.0f;
    v[sk::suite::row::kSoftAmount] = 100.0f;
    v[sk::suite::row::kSoftFocus] = 1500.0f;
    v[sk::suite::row::kSoftWarm] = 60.0f;
    v[sk::suite::row::kSoftAir] = 3.0f;
}
void setChorus(ParamValues& v)
{
    v[row::kChoOn] = 1.0f;
    v[sk::suite::row::kChoFb] = 40.0f;
}
void setVocalFx(ParamValues& v)
{
    v[row::kVfxOn] = 1.0f;
    for (const int on : {row::kStutOn, row::kAlpOn, row::kAhpOn, row::kFadeOn, row::kPanOn, row::kBendOn})
        v[static_cast<std::size_t>(on)] = 1.0f;
    for (const int steps : {row::kStutSteps, row::kAlpSteps, row::kAhpSteps, row::kFadeSteps, row::kPanSteps,
                            row::kBendSteps})
        v[static_cast<std::size_t>(steps)] = 43690.0f; // every other step
    v[row::kAlpRate] = 7.0f;
    v[row::kAhpRate] = 7.0f;
    v[row::kPanRate] = 6.0f;
    v[row::kFadeRate] = 7.0f;
}
void setTapeStop(ParamValues& v)
{
    v[row::kVfxOn] = 1.0f;
    v[row::kTapeOn] = 1.0f;
    v[row::kTapeTime] = 0.0f;
    v[row::kTapeStart] = 1.0f;
    v[row::kTapeSteps] = 43690.0f;
}
void setLimiter(ParamValues& v)
{
    v[row::kLimOn] = 1.0f;
    v[row::kLimAuto] = 0.0f;
    v[row::kLimThr] = -20.0f;
}
void setTune(ParamValues& v)
{
    v[row::kTuneOn] = 1.0f;
    v[sk::suite::row::kTuneAmount] = 0.0f;
    v[sk::suite::row::kTuneShift] = 2.0f;
}
void setMultiband(ParamValues& v)
{
    v[row::kMbOn] = 1.0f;
    v[sk::suite::row::kMbAuto] = 0.0f;
    for (std::size_t k = 0; k < 16; ++k)
        v[sk::suite::row::kMbRange + 17 + k] = -40.0f; // the manual thresholds
}
void setDeEss(ParamValues& v)
{
    v[row::kDeOn] = 1.0f;
    v[sk::suite::row::kDeAuto] = 0.0f;
    v[sk::suite::row::kDeThr] = -40.0f;
}
void setLeveler(ParamValues& v)
{
    v[row::kLevOn] = 1.0f;
    v[row::kLevAuto] = 0.0f;
    v[row::kLevTarget] = -30.0f;
}
void setSaturate(ParamValues& v)
{
    v[row::kSatOn] = 1.0f;
    v[sk::suite::row::kSatAuto] = 0.0f;
    v[sk::suite::row::kSatDrive] = 12.0f;
}
void setBalance(ParamValues& v)
{
    v[row::kBalOn] = 1.0f;
    v[sk::suite::row::kBalManual] = 1.0f;
    v[sk::suite::row::kBalMax + 1 + 5] = 6.0f;  // the 453 Hz band's offset
    v[sk::suite::row::kBalMax + 1 + 8] = -6.0f; // the 1280 Hz band's
}
void setBottom(ParamValues& v)
{
    v[row::kBotOn] = 1.0f;
    v[row::kBotWarmth] = 60.0f;
}
void setInTheMix(ParamValues& v)
{
    v[row::kCtxOn] = 1.0f;
    v[row::kCtxLevAuto] = 0.0f;
    v[row::kCtxLevTrim] = -4.0f;
}

using Setter = void (*)(ParamValues&);
const Setter kApartModules[] = {setGate,  setHiss,     setMic,   setComp,     setSmoother, setSoftener,
                                setChorus, setVocalFx, setLimiter, setTune,   setMultiband, setDeEss,
                                setLeveler, setSaturate, setBalance, setBottom, setInTheMix};

ParamValues rackRows(std::initializer_list<Setter> setters)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kSuiteOn] = 1.0f;
    for (const Setter set : setters)
        set(v);
    return v;
}

ParamValues everyApartModule()
{
    ParamValues v = rackRows({});
    for (const Setter set : kApartModules)
        set(v);
    return v;
}

// The real rack in a host that drives it as the vocal chain does.
Render rackWith(ParamValues rows)
{
    return [rows](std::vector<float>& left, std::vector<float>& right) {
        auto rack = std::make_unique<sk::suite::Rack>();
        rack->prepare(kRate, 480, 48);
        rack->setParameters(rows);
        auto host = std::make_unique<sk::test::RackHost>();
        host->prepare(kRate, 480, rack.get());
        host->run(left, right);
    };
}

sk::master::MasterSettings masterApart()
{
    using namespace masterfields;
    sk::master::MasterSettings s;
    s[kValid] = 1.0f;
    s[kToneOn] = 1.0f;
    const auto band = [&s](int i, float type, float hz, float gain, float q, float depth, float threshold) {
        float* b = s.data() + kBand0 + 6 * static_cast<std::size_t>(i);
        b[0] = type, b[1] = hz, b[2] = gain, b[3] = q, b[4] = depth, b[5] = threshold;
    };
    band(0, 1, 80, 2.0f, 0.75f, 0.0f, 0.0f);
    band(3, 0, 440, -3.0f, 1.0f, 0.0f, 0.0f);
    band(5, 0, 1248, 0.0f, 1.2f, 4.0f, -10.0f);
    band(7, 2, 10500, 1.5f, 0.75f, 0.0f, 0.0f);
    s[kDeHarsh] = 1.0f;
    s[kDynamicsOn] = 1.0f;
    for (std::size_t k = 0; k < 3; ++k) {
        s[kThreshold + k] = -30.0f;
        s[kRatio + k] = 3.0f;
        s[kMakeup + k] = 1.0f;
    }
    s[kLowMonoOn] = 0.0f;
    s[kWidthOn] = 0.0f;
    s[kGlueOn] = 1.0f;
    s[kGlueDrive] = 2.0f;
    s[kGlueMix] = 0.6f;
    s[kLimiterOn] = 1.0f;
    s[kCeiling] = -6.0f;
    s[kGain] = 6.0f;
    return s;
}

std::vector<UnitCase> units()
{
    std::vector<UnitCase> u;
    // Vocal chain.
    using C = sk::VocalChain;
    u.push_back({"low cut", chainUnit(&C::lowCut, [](C& c) { c.lowCut.configure(true, 300.0f, 24.0f, true); })});
    u.push_back({"high cut", chainUnit(&C::highCut, [](C& c) { c.highCut.configure(true, 1000.0f, 24.0f, true); })});
    u.push_back({"hum notches", chainUnit(&C::humEq, [](C& c) {
                     const sk::ChainEq::Band bands[] = {{500.0f, 12.0f, 4.0f}, {1100.0f, 12.0f, 4.0f}};
                     c.humEq.setBands(bands, 2, 1.0f, true);
                 })});
    u.push_back({"expander", chainUnit(&C::expander, [](C& c) {
                     c.expander.thresholdDb = 0.0f;
                     c.expander.rangeDb = 12.0f;
                 })});
    u.push_back({"level rider", chainUnit(&C::rider)});
    u.push_back({"plosive guard", chainUnit(&C::plosiveGuard, [](C& c) { c.plosiveGuard.thresholdDb = -20.0f; }),
                 60.0});
    u.push_back({"corrective EQ", chainUnit(&C::correctiveEq)});
    u.push_back({"tone EQ", chainUnit(&C::toneEq)});
    u.push_back({"dynamic band", chainUnit(&C::dynamicBand1)});
    u.push_back({"tone hold", chainUnit(&C::toneHold), 252.0});
    u.push_back({"low band bank", chainUnit(&C::lowBank)});
    u.push_back({"high band bank", chainUnit(&C::highBank), 6100.0});
    u.push_back({"de-esser 1", chainUnit(&C::deEsser1), 6500.0});
    u.push_back({"de-esser 2", chainUnit(&C::deEsser2), 6500.0});
    u.push_back({"de-clip", chainUnit(&C::declip, [](C& c) { c.declip.threshold = 0.2f; })});
    u.push_back({"spectral clean-up", chainUnit(&C::spectral)});
    u.push_back({"whole vocal chain, sends closed", [](std::vector<float>& left, std::vector<float>& right) {
                     auto chain = fittedChain(closeSends);
                     vctest::render(*chain, left, right, 256);
                 }});
    // Rack.
    struct Module {
        const char* name;
        Setter set;
        double leftHz = 440.0;
    };
    const Module modules[] = {
        {"gate", setGate},           {"Hiss", setHiss},         {"Mic", setMic},
        {"Comp", setComp},           {"Smoother", setSmoother}, {"Softener", setSoftener, 4000.0},
        {"Chorus", setChorus},       {"Vocal FX", setVocalFx},  {"rack limiter", setLimiter},
        {"Tune", setTune},           {"Multiband", setMultiband}, {"De-ess", setDeEss, 6500.0},
        {"Leveler", setLeveler},     {"Saturate", setSaturate}, {"Balance", setBalance},
        {"Bottom", setBottom, 152.0}, {"In The Mix", setInTheMix}};
    for (const Module& m : modules)
        u.push_back({m.name, rackWith(rackRows({m.set})), m.leftHz, false, rackWith(rackRows({}))});
    u.push_back({"Vocal FX tape stop", rackWith(rackRows({setTapeStop})), 440.0, true, rackWith(rackRows({}))});
    u.push_back({"whole rack", rackWith(everyApartModule()), 440.0, false, rackWith(rackRows({}))});
    u.push_back({"vocal chain with the whole rack", [](std::vector<float>& left, std::vector<float>& right) {
                     auto rack = std::make_unique<sk::suite::Rack>();
                     auto chain = std::make_unique<sk::VocalChain>();
                     chain->prepare(kRate);
                     chain->insert = rack.get();
                     rack->prepare(kRate, chain->preLimiterLatency, chain->limiterLookahead);
                     rack->setParameters(everyApartModule());
                     chain->setSettings(vctest::busyRecord().data(), 1);
                     closeSends(*chain);
                     vctest::render(*chain, left, right, 256);
                 }});
    // Master chain.
    u.push_back({"master tone stage", [](std::vector<float>& left, std::vector<float>& right) {
                     auto chain = std::make_unique<sk::master::MasterChain>();
                     chain->prepare(kRate);
                     chain->configure(masterApart(), true);
                     inBlocks(chain->eq, left, right);
                 }});
    u.push_back({"master chain, low mono and width off", [](std::vector<float>& left, std::vector<float>& right) {
                     auto chain = std::make_unique<sk::master::MasterChain>();
                     chain->prepare(kRate);
                     chain->configure(masterApart(), true);
                     inBlocks(*chain, left, right);
                 }});
    return u;
}

double energy(const std::vector<float>& x, std::size_t from = kFrom)
{
    double e = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

double differenceEnergy(const std::vector<float>& a, const std::vector<float>& b, std::size_t from = kFrom)
{
    double e = 0.0;
    for (std::size_t i = from; i < a.size(); ++i)
        e += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    return e;
}

// The amplitude of the component at hz over the judged stretch, from a Hann-windowed
// transform at that one frequency: the window keeps the other side's own tone, far
// away in frequency, from reading as this one.
double hannAmplitude(const std::vector<float>& x, double hz)
{
    const std::size_t n = x.size() - kFrom;
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * chaintest::kPi * static_cast<double>(i) / static_cast<double>(n));
        sum += w * static_cast<double>(x[kFrom + i]) *
               std::polar(1.0, -2.0 * chaintest::kPi * hz * static_cast<double>(i) / kRate);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

double dbOf(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }

TEST(ChannelSeparation, EachChannelKeepsItsOwnSignal)
{
    const std::vector<float> silence(kFrames, 0.0f);
    for (const UnitCase& unit : units()) {
        SCOPED_TRACE(unit.name);
        const std::vector<float> toneL = chaintest::sine(unit.leftHz, kAmplitude, kRate, kFrames);
        const std::vector<float> toneR = chaintest::sine(unit.rightHz, kAmplitude, kRate, kFrames);
        const auto run = [&](const std::vector<float>& l, const std::vector<float>& r) {
            std::pair<std::vector<float>, std::vector<float>> out{l, r};
            unit.render(out.first, out.second);
            return out;
        };
        const auto quiet = run(silence, silence);
        const auto leftOnly = run(toneL, silence);
        const auto rightOnly = run(silence, toneR);
        const auto both = run(toneL, toneR);

        // Every sample of the silent side, from the first on.
        const double leakedRight = dbOf(differenceEnergy(leftOnly.second, quiet.second, 0) / energy(leftOnly.first, 0));
        const double leakedLeft = dbOf(differenceEnergy(rightOnly.first, quiet.first, 0) / energy(rightOnly.second, 0));
        const auto amplitudeOf = [&](const std::vector<float>& x) {
            return std::sqrt(2.0 * energy(x) / static_cast<double>(kFrames - kFrom));
        };
        const double leftToneOnRight = 2.0 * dbOf(hannAmplitude(both.second, unit.leftHz) / amplitudeOf(both.first));
        const double rightToneOnLeft = 2.0 * dbOf(hannAmplitude(both.first, unit.rightHz) / amplitudeOf(both.second));
        std::vector<float> plainLeft = toneL, plainRight = toneR;
        if (unit.without)
            unit.without(plainLeft, plainRight);
        const double changedLeft = dbOf(differenceEnergy(both.first, plainLeft) / energy(plainLeft));
        EXPECT_LT(leakedRight, -120.0);
        EXPECT_LT(leakedLeft, -120.0);
        if (!unit.sweepsPitch) {
            EXPECT_LT(leftToneOnRight, -50.0);
            EXPECT_LT(rightToneOnLeft, -50.0);
        }
        EXPECT_GT(changedLeft, -30.0) << "the unit worked on the tones";
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
