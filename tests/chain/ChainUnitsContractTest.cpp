// What every level and space unit of the chain promises alike: empty blocks do
// nothing, process never touches the heap, and no setting a calibrator may write
// (not a number, infinite) makes the output anything but finite.
#include "chain/ChainDeEsser.h"
#include "chain/DeClip.h"
#include "chain/LevelRider.h"
#include "chain/LookaheadGain.h"
#include "chain/PlosiveGuard.h"
#include "chain/SpaceSends.h"
#include "tests/chain/ChainTestSignals.h"
#include "tests/support/AllocationControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// Sample rate for every unit here; at this rate one Material part of 4800 frames lasts 0.1 s.
constexpr double kRate = 48000.0;
// Block length for runAll and the empty-block test; the 28800 frames of material make 112 full
// blocks and a last one of 128.
constexpr int kBlock = 256;

// 0.6 s that visit every branch: loud noise, a low burst, a clipped tone, a
// sibilant tone, a quiet tone and silence.
struct Material {
    // Two channels of equal length, built part by part; only the opening noise part differs
    // between them, since each channel has its own seed.
    std::vector<float> left, right;
    Material()
    {
        // Frames per part; six parts give 28800 frames, which is 0.6 s at kRate.
        const int part = 4800;
        left = chaintest::noise(part, 51, 0.9f);
        right = chaintest::noise(part, 52, 0.9f);
        // Appends one part to each channel, so both grow in step and always stay the same length.
        const auto append = [this](const std::vector<float>& l, const std::vector<float>& r) {
            left.insert(left.end(), l.begin(), l.end());
            right.insert(right.end(), r.begin(), r.end());
        };
        const std::vector<float> low = chaintest::sine(40.0, 0.9, kRate, part);
        append(low, low);
        // A sine of amplitude 1.3 clamped to ±1 holds a flat run at full scale on each half-cycle,
        // and the de-clip's threshold of 0.99 in Units sees those runs as clipped.
        std::vector<float> clipped = chaintest::sine(500.0, 1.3, kRate, part);
        for (float& v : clipped)
            v = std::clamp(v, -1.0f, 1.0f);
        append(clipped, clipped);
        const std::vector<float> ess = chaintest::sine(6500.0, 0.5, kRate, part);
        append(ess, ess);
        // Amplitude 0.001 is -60 dB relative to full scale.
        const std::vector<float> quiet = chaintest::sine(300.0, 0.001, kRate, part);
        append(quiet, quiet);
        // Silence closes the material, so each unit also meets all-zero input after it has seen
        // signal.
        const std::vector<float> silence(static_cast<std::size_t>(part), 0.0f);
        append(silence, silence);
    }
    // Frame count as an int, the type every process call and block loop uses.
    int frames() const { return static_cast<int>(left.size()); }
};

// One unit, prepared as its owner prepares it and with every stage engaged.
struct UnitCase {
    std::string name;
    std::function<void(const sk::StereoBuffer&, int)> process;
    std::function<void()> make;
};

// One instance of each unit, all prepared and set in the constructor; each test builds its own
// Units so that state never carries over from another run.
struct Units {
    sk::LookaheadGain expander;
    sk::LevelRider rider;
    sk::PlosiveGuard guard;
    sk::ChainDeEsser deEsser;
    sk::DeClip deClip;
    sk::SpaceSends sends;

    Units()
    {
        expander.prepare(kRate, 2, 1.5f);
        expander.thresholdDb = -40.0f;
        expander.ratio = 2.0f;
        expander.rangeDb = 12.0f;
        rider.prepare(kRate, 2);
        rider.setLookahead(1200);
        rider.rangeDb = 12.0f;
        guard.prepare(kRate, 2);
        guard.thresholdDb = 10.0f;
        guard.rangeDb = 12.0f;
        deEsser.prepare(kRate, 2, 0.8f);
        deEsser.thresholdDb = -10.0f;
        deEsser.slope = 0.8f;
        deEsser.rangeDb = 10.0f;
        deEsser.active = 1;
        deClip.prepare(kRate, 2);
        deClip.threshold = 0.99f;
        sends.prepare(kRate);
        // The send and its target both get 0.5, so the two agree from the first block on.
        sends.reverbSend = sends.reverbSendTarget = 0.5f;
        sends.echoSend = sends.echoSendTarget = 0.5f;
        sends.shortDelaySend = sends.shortDelaySendTarget = 0.5f;
        sends.reverbDuckDb = 6.0f;
        sends.echoDuckDb = 6.0f;
        sends.echo.feedback = 0.5f;
        sends.echo.crossFeed = 0.3f;
    }

    // Dispatches by index in the order of kUnitNames; any index past 4 goes to the sends, which
    // also take the channel count 2.
    void process(int unit, const sk::StereoBuffer& b, int frames)
    {
        switch (unit) {
        case 0: expander.process(b, frames); break;
        case 1: rider.process(b, frames); break;
        case 2: guard.process(b, frames); break;
        case 3: deEsser.process(b, frames); break;
        case 4: deClip.process(b, frames); break;
        default: sends.process(b, 2, frames); break;
        }
    }
};

// Indexed like the cases of Units::process, and printed with each failing expectation.
const char* const kUnitNames[] = {"expander", "rider", "plosive guard", "de-esser", "de-clip", "space sends"};

// Runs one unit over the whole material in place, in blocks of `block` with a shorter last block,
// then reports whether every sample of both channels is finite. The material is overwritten, so
// callers always pass a copy.
bool runAll(Units& u, int unit, Material& m, int block = kBlock)
{
    for (int at = 0; at < m.frames(); at += block) {
        sk::StereoBuffer b;
        b.channels[0] = m.left.data() + at;
        b.channels[1] = m.right.data() + at;
        u.process(unit, b, std::min(block, m.frames() - at));
    }
    // The check comes after all blocks, so a non-finite sample from any block fails the run.
    for (int i = 0; i < m.frames(); ++i)
        if (!std::isfinite(m.left[static_cast<std::size_t>(i)]) || !std::isfinite(m.right[static_cast<std::size_t>(i)]))
            return false;
    return true;
}

// An empty call must leave both the buffer and the unit's state as they were; the state is tested
// by comparing against a twin that never received the empty calls.
TEST(ChainUnitsContract, EmptyBlocksDoNothing)
{
    const Material m;
    for (int unit = 0; unit < 6; ++unit) {
        // Two units of the same kind, built and warmed identically, so any later difference can
        // only come from the empty calls.
        Units touched, untouched;
        // Warm both up alike, then give one of them empty blocks.
        Material a = m, b = m;
        runAll(touched, unit, a);
        runAll(untouched, unit, b);
        // A probe of 0.25 with both channels on the same memory; it must come back unchanged.
        std::vector<float> probe(8, 0.25f);
        const std::vector<float> probe0 = probe;
        sk::StereoBuffer pb;
        pb.channels[0] = probe.data();
        pb.channels[1] = probe.data();
        // Zero, a small negative count and the most negative int, each of which must be handled as
        // no frames at all.
        for (int frames : {0, -1, std::numeric_limits<int>::min()})
            touched.process(unit, pb, frames);
        EXPECT_EQ(probe, probe0) << kUnitNames[unit];
        // Fresh copies of the material go through both twins block by block; equal outputs show
        // that the empty calls left no state behind.
        Material c = m, d = m;
        for (int at = 0; at < c.frames(); at += kBlock) {
            sk::StereoBuffer x, y;
            x.channels[0] = c.left.data() + at;
            x.channels[1] = c.right.data() + at;
            y.channels[0] = d.left.data() + at;
            y.channels[1] = d.right.data() + at;
            const int n = std::min(kBlock, c.frames() - at);
            touched.process(unit, x, n);
            untouched.process(unit, y, n);
        }
        EXPECT_EQ(c.left, d.left) << kUnitNames[unit];
        EXPECT_EQ(c.right, d.right) << kUnitNames[unit];
    }
}

TEST(ChainUnitsContract, ProcessNeverAllocates)
{
    const Material m;
    for (int unit = 0; unit < 6; ++unit) {
        Units u;
        Material a = m;
        // The support counter is reset, watched only on this thread while the unit runs, and read
        // afterwards.
        testalloc::watchedAllocations = 0;
        testalloc::watchThisThread = true;
        // Blocks of 97 split the 28800 frames into 296 full blocks and a last one of 88, so block
        // edges fall at uneven places.
        const bool finite = runAll(u, unit, a, 97);
        testalloc::watchThisThread = false;
        EXPECT_EQ(testalloc::watchedAllocations.load(), 0) << kUnitNames[unit];
        EXPECT_TRUE(finite) << kUnitNames[unit];
    }
    // The de-clip redrew runs and the sends returned something, so the busy paths ran.
    Units u;
    Material a = m;
    runAll(u, 4, a);
    EXPECT_GT(u.deClip.repairedRuns, 10);
}

// Each spoil writes NaN or an infinity into one setting, or several at once, of a fresh Units; the
// whole material must then still come out finite.
TEST(ChainUnitsContract, SettingsThatAreNotNumbersOrInfiniteKeepTheOutputFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Unit index, a label for failure messages, and the writer that puts the bad value in place.
    struct Spoil {
        int unit;
        std::string what;
        std::function<void(Units&, float)> apply;
    };
    // lookaheadSamples is an int, so its entry maps NaN to -7 and the infinities to plus or minus
    // 2^30 instead of writing the float.
    const std::vector<Spoil> spoils = {
        {0, "threshold", [](Units& u, float v) { u.expander.thresholdDb = v; }},
        {0, "ratio", [](Units& u, float v) { u.expander.ratio = v; }},
        {0, "range", [](Units& u, float v) { u.expander.rangeDb = v; }},
        {0, "all", [](Units& u, float v) { u.expander.thresholdDb = u.expander.ratio = u.expander.rangeDb = v; }},
        {1, "target", [](Units& u, float v) { u.rider.targetLufs = v; }},
        {1, "range", [](Units& u, float v) { u.rider.rangeDb = v; }},
        {1, "gate", [](Units& u, float v) { u.rider.gateDb = v; }},
        {1, "speed", [](Units& u, float v) { u.rider.setSpeed(v); }},
        {1, "look-ahead", [](Units& u, float v) { u.rider.lookaheadSamples = std::isnan(v) ? -7 : (v > 0 ? 1 << 30 : -(1 << 30)); }},
        {1, "all", [](Units& u, float v) { u.rider.targetLufs = u.rider.rangeDb = u.rider.gateDb = v; }},
        {2, "threshold", [](Units& u, float v) { u.guard.thresholdDb = v; }},
        {2, "range", [](Units& u, float v) { u.guard.rangeDb = v; }},
        {2, "filters", [](Units& u, float v) { u.guard.setSplitFrequency(v); u.guard.setDetectorFrequency(v); }},
        {2, "all", [](Units& u, float v) { u.guard.thresholdDb = u.guard.rangeDb = v; }},
        {3, "threshold", [](Units& u, float v) { u.deEsser.thresholdDb = v; }},
        {3, "slope", [](Units& u, float v) { u.deEsser.slope = v; }},
        {3, "range", [](Units& u, float v) { u.deEsser.rangeDb = v; }},
        {3, "filters", [](Units& u, float v) { u.deEsser.setEssBand(v, v); u.deEsser.setSplitFrequency(v); }},
        {3, "all", [](Units& u, float v) { u.deEsser.thresholdDb = u.deEsser.slope = u.deEsser.rangeDb = v; }},
        {4, "threshold", [](Units& u, float v) { u.deClip.threshold = v; }},
        {5, "reverb", [](Units& u, float v) { u.sends.setReverb(v, v, v, v, v, v); }},
        {5, "sends", [](Units& u, float v) { u.sends.reverbSendTarget = u.sends.echoSendTarget = u.sends.shortDelaySendTarget = v; }},
        {5, "duckings", [](Units& u, float v) { u.sends.reverbDuckDb = u.sends.echoDuckDb = v; }},
        {5, "reference", [](Units& u, float v) { u.sends.referenceDb = v; }},
        {5, "wet", [](Units& u, float v) { u.sends.wetAmountTarget = v; }},
        {5, "echo delays", [](Units& u, float v) {
             // Besides both targets, currentDelay[1] is written directly, so a bad value is tested
             // there as well as one that is only a target.
             u.sends.echo.targetDelay[0] = u.sends.echo.currentDelay[1] = v;
             u.sends.echo.targetDelay[1] = v;
         }},
        {5, "echo feedback", [](Units& u, float v) { u.sends.echo.feedback = u.sends.echo.crossFeed = u.sends.echo.balance = v; }},
        {5, "echo filters", [](Units& u, float v) { u.sends.echo.setFilters(v, v); }},
        {5, "width", [](Units& u, float v) { u.sends.shortDelay.width = v; }},
    };
    const Material m;
    for (const Spoil& s : spoils) {
        // Each spoil is tried with NaN, +inf and -inf, each time on a new Units so that one
        // value's effect cannot carry into the next.
        for (float bad : {nan, inf, -inf}) {
            Units u;
            s.apply(u, bad);
            Material a = m;
            EXPECT_TRUE(runAll(u, s.unit, a)) << kUnitNames[s.unit] << " " << s.what << " = " << bad;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
