// The vocal chain as a block processor: its latency measured by impulses, the fades
// between the processed and the delayed dry sound, the insert's slots, block sizes,
// resets, bad records and the audio path's promises.
#include "chain/VocalChain.h"

#include "VocalChainSupport.h"
#include "support/AllocationControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using vctest::neutralRecord;
using vctest::render;

// Records every slot the chain calls, in order; its process passes the audio on.
struct RecordingInsert final : sk::ChainInsert {
    // isActive returns this; a test flips it between blocks, and the insert test expects a reset
    // only on each change from false to true.
    bool active = false;
    // latency returns this unchanged; the chain keeps its own figure, which the latency test
    // expects to be 0 for -5 and 2055 for 1000000 at 48 kHz.
    int reportedLatency = 0;
    // processFinal returns this; when true, the insert test expects the chain's own limiter to
    // stay out, with no reduction reported.
    bool takesFinal = false;
    std::vector<std::string> calls;
    // Appended across every process call, so as long as process runs each block its index matches
    // the frame index of the rendered stretch.
    std::vector<float> processed; // left channel as process saw it
    // Starts at -1 so a test can tell whether setWetAmount was ever called.
    float lastWet = -1.0f;

    bool isActive() const override { return active; }
    void analyse(const float*, const float*, int) override { calls.emplace_back("analyse"); }
    void observe(const float*, const float*, int) override { calls.emplace_back("observe"); }
    void setWetAmount(float amount) override
    {
        calls.emplace_back("setWetAmount");
        lastWet = amount;
    }
    int latency() const override { return reportedLatency; }
    // Copies the left channel and leaves the buffer as it is, so the audio passes on unchanged.
    void process(sk::StereoBuffer& buffer, unsigned frames) override
    {
        calls.emplace_back("process");
        processed.insert(processed.end(), buffer.channels[0], buffer.channels[0] + frames);
    }
    void processAfterRoom(sk::StereoBuffer&, int) override { calls.emplace_back("processAfterRoom"); }
    bool processFinal(sk::StereoBuffer&, int, sk::BrickwallLimiter&) override
    {
        calls.emplace_back("processFinal");
        return takesFinal;
    }
    void reset() override { calls.emplace_back("reset"); }
};

// A silent stretch of n frames with value at frame at; at must lie below n.
std::vector<float> impulse(int n, int at, float value)
{
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    x[static_cast<std::size_t>(at)] = value;
    return x;
}

// Where an impulse comes out, and whether it comes out whole.
void expectImpulseDelay(sk::VocalChain& chain, int delay, const char* what)
{
    // The stretch is delay + 4000 frames in 256-frame blocks, so the impulse at 100 comes out well
    // before the end. Both channels must peak exactly at at + delay, and the left peak must keep
    // its 0.5 to within 0.01.
    const int at = 100;
    std::vector<float> l = impulse(delay + 4000, at, 0.5f), r = l;
    render(chain, l, r, 256);
    EXPECT_EQ(static_cast<int>(vctest::argmaxAbs(l)), at + delay) << what;
    EXPECT_EQ(static_cast<int>(vctest::argmaxAbs(r)), at + delay) << what;
    EXPECT_NEAR(l[static_cast<std::size_t>(at + delay)], 0.5f, 0.01f) << what;
}

TEST(VocalChainLatency, ImpulsesComeOutAfterThePlannedDelay)
{
    // base is the latency of a neutral record at rate; declip and spectral are what the de-clip
    // and spectral units add on top of base.
    struct Case {
        double rate;
        int base, declip, spectral;
    } const cases[] = {
        // 44.1 kHz: 1103 (1102.5 rounds away from zero) + 66 + 35 + 39 + 44.
        {44100.0, 1287, 132, 2048},
        {48000.0, 1397, 144, 2048},
        {96000.0, 2756, 288, 4096},
    };
    for (const Case& c : cases) {
        const std::string at = std::to_string(static_cast<int>(c.rate));
        {
            sk::VocalChain chain;
            chain.prepare(c.rate);
            sk::ChainSettings r = neutralRecord();
            chain.setSettings(r.data(), 1);
            EXPECT_EQ(chain.latency(), c.base) << at;
            expectImpulseDelay(chain, c.base, ("neutral " + at).c_str());
        }
        {
            sk::VocalChain chain;
            chain.prepare(c.rate);
            sk::ChainSettings r = neutralRecord();
            r[681] = 0.99f; // engaged, nothing to repair
            chain.setSettings(r.data(), 1);
            EXPECT_EQ(chain.latency(), c.base + c.declip) << at;
            expectImpulseDelay(chain, c.base + c.declip, ("de-clip " + at).c_str());
        }
        {
            sk::VocalChain chain;
            chain.prepare(c.rate);
            sk::ChainSettings r = neutralRecord();
            // These two values switch on the unit whose latency is spectral: 2048 frames at 44.1
            // and 48 kHz, 4096 at 96 kHz.
            r[472] = 1.0f;
            r[480] = 0.06f;
            chain.setSettings(r.data(), 1);
            EXPECT_EQ(chain.latency(), c.base + c.spectral) << at;
            // Unlike expectImpulseDelay, only the peak's position is checked here, not its level.
            const int at0 = 100;
            std::vector<float> l = impulse(c.base + c.spectral + 4000, at0, 0.5f), rr = l;
            render(chain, l, rr, 256);
            EXPECT_EQ(static_cast<int>(vctest::argmaxAbs(l)), at0 + c.base + c.spectral) << "spectral " << at;
        }
        {
            // Tracking leaves the rider's look-ahead out and keeps both repairs idle.
            sk::VocalChain chain;
            chain.tracking = true;
            chain.prepare(c.rate);
            sk::ChainSettings r = neutralRecord();
            r[681] = 0.99f;
            r[472] = 1.0f;
            r[480] = 0.06f;
            chain.setSettings(r.data(), 1);
            // The rider's look-ahead is 25 ms rounded to a frame: 1103 at 44.1 kHz, 1200 at 48
            // kHz, 2400 at 96 kHz. The latency checked next is then 184, 197 and 356, with nothing
            // added for de-clip or spectral even though both are set.
            const int rider = static_cast<int>(std::floor(0.025 * c.rate + 0.5));
            EXPECT_EQ(chain.riderDelay, 0);
            EXPECT_EQ(chain.latency(), c.base - rider) << at;
            expectImpulseDelay(chain, c.base - rider, ("tracking " + at).c_str());
        }
    }
}

TEST(VocalChainLatency, LowRatesKeepTheShortestLookaheads)
{
    sk::VocalChain chain;
    chain.prepare(8000.0);
    // The rider's 200 frames below are 0.025 × 8000, the same rule the latency test uses.
    EXPECT_EQ(chain.limiterLookahead, 8) << "not 8000 x 0.001";
    EXPECT_EQ(chain.declipLookahead, 24);
    EXPECT_EQ(chain.riderLookahead, 200);
    EXPECT_EQ(chain.insertLatencyCap, 336 + 39);
}

TEST(VocalChainLatency, InvalidRecordGivesTheExactInputDelayed)
{
    for (double rate : {44100.0, 96000.0}) {
        sk::VocalChain chain;
        chain.prepare(rate);
        sk::ChainSettings r = vctest::busyRecord();
        // This is the busy record, so any unit that slipped through would change the sound.
        r[0] = 0.5f; // not above 0.5: not valid
        chain.setSettings(r.data(), 1);
        EXPECT_EQ(chain.valid, 0);
        const int d = chain.latency();
        // The stretch runs 3000 frames past the latency, so delayed input covers most of it.
        const std::vector<float> in = vctest::noise(d + 3000, 3, 0.9f);
        std::vector<float> l = in, rr = in;
        // The right channel is the negated left, so a mixed or swapped channel would fail the
        // check below.
        for (float& v : rr)
            v = -v;
        render(chain, l, rr, 256);
        for (std::size_t i = 0; i < l.size(); ++i) {
            // The first d frames must be exact zeros, and every later frame must equal the input
            // from d frames before, bit for bit.
            const float want = i >= static_cast<std::size_t>(d) ? in[i - static_cast<std::size_t>(d)] : 0.0f;
            ASSERT_EQ(l[i], want) << i;
            ASSERT_EQ(rr[i], -want) << i;
        }
    }
}

TEST(VocalChainFades, ValidAndInvalidRecordsFadeAsPromised)
{
    const double rate = 48000.0;
    sk::ChainSettings wet = neutralRecord();
    wet[128] = 6.0206f; // the processed sound is the dry sound doubled
    sk::ChainSettings dry = wet;
    // With the first value at 0, the same record counts as invalid.
    dry[0] = 0.0f;
    const float level = 0.1f;

    sk::VocalChain chain;
    chain.prepare(rate);
    const int d = chain.latency();

    // The first valid record after prepare is fully wet at once.
    chain.setSettings(wet.data(), 0);
    // The input is a constant level, so the expected output does not depend on the chain's delay.
    std::vector<float> l(static_cast<std::size_t>(d + 2048), level), r = l;
    render(chain, l, r, 256);
    // The first d + 64 frames are skipped, and every later frame must be twice the input.
    for (std::size_t i = static_cast<std::size_t>(d) + 64; i < l.size(); ++i)
        ASSERT_NEAR(l[i], 2.0f * level, 2e-4f) << i;

    // The same valid record again is no new chain: nothing is reset, no gap opens.
    chain.setSettings(wet.data(), 0);
    std::vector<float> again(2048, level), againR = again;
    render(chain, again, againR, 256);
    for (float v : again)
        ASSERT_NEAR(v, 2.0f * level, 2e-4f);

    // Invalid: the exact dry input from the next block on.
    chain.setSettings(dry.data(), 0);
    std::vector<float> l2(16384, level), r2 = l2; // longer than the 0.3 s fade
    render(chain, l2, r2, 256);
    for (float v : l2)
        ASSERT_EQ(v, level);

    // A later valid record ramps in over 0.3 s, a step per 32-frame chunk.
    chain.setSettings(wet.data(), 0);
    const int n = d + 20000;
    std::vector<float> l3(static_cast<std::size_t>(n), level), r3 = l3;
    render(chain, l3, r3, 256);
    // One frame's share of a 0.3 s fade: 1 / 14400 at 48 kHz.
    const double step = 1.0 / (0.3 * rate);
    // The check starts 256 frames past the latency and tests every 97th frame up to the end.
    for (int i = d + 256; i < n; i += 97) {
        // The end of each chunk has moved by 32 steps per chunk so far.
        const int chunkEnd = (i / 32 + 1) * 32;
        const int within = i - chunkEnd + 32 + 1; // 1..32
        const double before = std::min(1.0, (chunkEnd - 32) * step);
        const double after = std::min(1.0, chunkEnd * step);
        const double ramp = before + (after - before) * within / 32.0;
        ASSERT_NEAR(l3[static_cast<std::size_t>(i)], level * (1.0 + ramp), 3e-4) << i;
    }
    // 20000 frames is past the 14400-frame fade, so the end is fully wet.
    EXPECT_NEAR(l3.back(), 2.0f * level, 2e-4f);
}

TEST(VocalChainFades, FullyWetOutputStaysUnderTheCeilingAndFadesMixUnlimitedDry)
{
    const float ceiling = 1.012f * std::pow(10.0f, -1.0f / 20.0f); // 0.90195
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        sk::VocalChain chain;
        chain.prepare(rate);
        sk::ChainSettings r = neutralRecord();
        // 24 dB of gain on full-scale noise drives the final limiter hard.
        r[128] = 24.0f;
        chain.setSettings(r.data(), 1);
        const int n = static_cast<int>(0.25 * rate);
        std::vector<float> l = vctest::noise(n, 11, 1.0f), rr = vctest::noise(n, 12, 1.0f);
        render(chain, l, rr, 256);
        EXPECT_LE(vctest::peak(l), ceiling) << rate;
        EXPECT_LE(vctest::peak(rr), ceiling) << rate;
        // The peak must also stay above 0.5, so the sound was limited rather than silenced.
        EXPECT_GT(vctest::peak(l), 0.5f) << rate;

        // Invalid, then valid again: while fading in, the delayed dry input passes
        // unlimited beside the limited sound.
        sk::ChainSettings off = r;
        off[0] = 0.0f;
        chain.setSettings(off.data(), 0);
        const int longer = static_cast<int>(0.35 * rate); // the wet mix falls to 0
        std::vector<float> l2 = vctest::noise(longer, 13, 1.0f), r2 = l2;
        render(chain, l2, r2, 256);
        chain.setSettings(r.data(), 0);
        std::vector<float> l3 = vctest::noise(n, 14, 1.0f), r3 = l3;
        render(chain, l3, r3, 256);
        // New input first reaches the output after the latency; within the next 0.05 s the peak
        // must pass 0.95, above the 0.90195 ceiling, which only the unlimited dry part can reach.
        const std::size_t fadeStart = static_cast<std::size_t>(chain.latency());
        EXPECT_GT(vctest::peak(l3, fadeStart, fadeStart + static_cast<std::size_t>(0.05 * rate)), 0.95f) << rate;
    }
}

TEST(VocalChainInsert, SlotsAreCalledInOrderAndOnlyWhenDue)
{
    RecordingInsert fake;
    sk::VocalChain chain;
    chain.insert = &fake;
    chain.prepare(48000.0);
    std::vector<float> l(256, 0.1f), r = l;
    // Renders one 256-frame block on copies, so l and r stay a constant 0.1, and returns only the
    // slots called in that block.
    auto block = [&] {
        fake.calls.clear();
        std::vector<float> a = l, b = r;
        render(chain, a, b, 256);
        return fake.calls;
    };
    using Calls = std::vector<std::string>;

    // Invalid and no insert at work: it only listens.
    EXPECT_EQ(block(), (Calls{"analyse", "observe"}));
    sk::ChainSettings rec = neutralRecord();
    fake.calls.clear();
    chain.setSettings(rec.data(), 1);
    // The reset comes from setSettings itself, before any block is rendered.
    EXPECT_EQ(fake.calls, (Calls{"reset"})) << "a valid record after invalid starts the insert afresh";
    // Valid, insert idle: the units run and the insert still observes them.
    EXPECT_EQ(block(), (Calls{"analyse", "observe"}));
    // Engaged: reset on the rise only, then the full path every block.
    fake.active = true;
    EXPECT_EQ(block(), (Calls{"reset", "analyse", "setWetAmount", "process", "processAfterRoom", "processFinal"}));
    EXPECT_EQ(block(), (Calls{"analyse", "setWetAmount", "process", "processAfterRoom", "processFinal"}));
    EXPECT_EQ(fake.lastWet, 1.0f) << "no expander reduction: wet amount 1";
    fake.active = false;
    EXPECT_EQ(block(), (Calls{"analyse", "observe"}));
    fake.active = true;
    EXPECT_EQ(block().front(), "reset") << "a new rise resets again";
}

TEST(VocalChainInsert, ReportedLatencyIsHeldAndTheDryPathFollows)
{
    struct Case {
        int reported, used;
    } const cases[] = {{1000000, 2055}, {-5, 0}, {300, 300}};
    for (const Case& c : cases) {
        RecordingInsert fake;
        fake.reportedLatency = c.reported;
        sk::VocalChain chain;
        chain.insert = &fake;
        chain.prepare(48000.0);
        // Invalid and idle: the output is the input delayed by the whole latency.
        const int d = 1397 + c.used;
        std::vector<float> l = impulse(d + 1000, 50, 0.5f), r = l;
        render(chain, l, r, 256);
        EXPECT_EQ(chain.insertLatency, c.used) << c.reported;
        EXPECT_EQ(static_cast<int>(vctest::argmaxAbs(l)), 50 + d) << c.reported;
        // Exact equality: with no valid record, the dry path is a pure delay that includes the
        // insert's latency.
        EXPECT_EQ(l[static_cast<std::size_t>(50 + d)], 0.5f);
    }
}

TEST(VocalChainInsert, FinalLimitingIsLeftToAnInsertThatTakesIt)
{
    const float ceiling = 1.012f * std::pow(10.0f, -1.0f / 20.0f);
    for (bool takes : {false, true}) {
        RecordingInsert fake;
        fake.active = true;
        fake.takesFinal = takes;
        sk::VocalChain chain;
        chain.insert = &fake;
        chain.prepare(48000.0);
        sk::ChainSettings r = neutralRecord();
        // 12 dB is about ×3.98, so 0.8 noise can reach about 3.2 before any limiting.
        r[128] = 12.0f;
        chain.setSettings(r.data(), 1);
        std::vector<float> l = vctest::noise(9600, 5, 0.8f), rr = l;
        // stats is filled during render; limiterReductionDb must be 0 when the insert takes the
        // final stage and above 3 dB when the chain limits.
        sk::ChainBlockStats stats;
        render(chain, l, rr, 256, &stats);
        if (takes) {
            EXPECT_GT(vctest::peak(l), 1.5f) << "the chain's limiter stayed out";
            EXPECT_EQ(stats.limiterReductionDb, 0.0f);
        } else {
            EXPECT_LE(vctest::peak(l), ceiling);
            EXPECT_GT(stats.limiterReductionDb, 3.0f);
        }
    }
}

TEST(VocalChainInsert, UnitsFadeOutUnderARunningInsertThenItGetsTheDelayedUnitInput)
{
    const double rate = 48000.0;
    RecordingInsert fake;
    sk::VocalChain chain;
    chain.insert = &fake;
    chain.prepare(rate);
    sk::ChainSettings on = neutralRecord();
    on[128] = 6.0206f; // units double the sound
    chain.setSettings(on.data(), 1);
    fake.active = true;
    // Silent blocks with the insert engaged, so it is already running when the record changes.
    std::vector<float> warm(4096, 0.0f), warmR = warm;
    render(chain, warm, warmR, 256);

    sk::ChainSettings off = on;
    off[0] = 0.0f;
    chain.setSettings(off.data(), 0);
    const int n = static_cast<int>(0.4 * rate);
    const std::vector<float> in = vctest::noise(n, 21, 0.2f);
    std::vector<float> l = in, r = in;
    fake.processed.clear();
    render(chain, l, r, 256);
    // 0.4 s is past the 0.3 s fade, so the chain's mix has reached 0, while the insert's wet
    // amount stays 1.
    EXPECT_EQ(chain.chainMix, 0.0f);
    EXPECT_EQ(fake.lastWet, 1.0f);
    // The fade takes 0.3 s: at 0.15 s the units still make up half of the sound.
    const int p = chain.preLimiterLatency;
    // mid is 7193 frames. p is the latency of the units in front of the insert, which is where the
    // insert's input comes from.
    const std::size_t mid = static_cast<std::size_t>(0.15 * rate) - 7;
    const float pre = in[mid - static_cast<std::size_t>(p)];
    // The mix is taken at the end of mid's 256-frame block: block end 7424, 7424/14400 ≈ 0.516, so
    // mix ≈ 0.484. The insert should see about 1.484 × pre, within 2%.
    const float mix = 1.0f - static_cast<float>((mid / 256 + 1) * 256) / static_cast<float>(0.3 * rate);
    EXPECT_NEAR(fake.processed[mid], pre * (1.0f + mix), 0.02f * std::fabs(pre) + 1e-4f);
    // After it, the insert sees the cleaned input delayed by the units' latency, exactly.
    for (std::size_t i = static_cast<std::size_t>(0.31 * rate); i < static_cast<std::size_t>(n); ++i)
        ASSERT_EQ(fake.processed[i], in[i - static_cast<std::size_t>(p)]) << i;
}

TEST(VocalChainBlocks, BlockSizesAndResetsGiveTheSameSound)
{
    const double rate = 48000.0;
    const int n = 12288;
    const std::vector<float> in = vctest::voiceLike(rate, n);
    // A freshly prepared chain for each call, with both space sends fully open; the right channel
    // is the left at 0.8, so the channels differ.
    auto renderWith = [&](const sk::ChainSettings& record, int block) {
        sk::VocalChain chain;
        chain.amounts.reverbSend = 1.0f;
        chain.amounts.echoSend = 1.0f;
        chain.prepare(rate);
        chain.setSettings(record.data(), 1);
        std::vector<float> l = in, r = in;
        for (float& v : r)
            v *= 0.8f;
        render(chain, l, r, block);
        return l;
    };
    // The space sends take the expander's gain once per block, so block sizes only
    // agree while the expander holds still: it is left without range here.
    sk::ChainSettings steady = vctest::busyRecord();
    steady[5] = 0.0f, steady[106] = 0.0f, steady[115] = 0.0f;
    const std::vector<float> reference = renderWith(steady, 256);
    EXPECT_GT(vctest::peak(reference), 0.05f);
    // Block sizes include 96 and 224, which are not powers of two. Each output must equal the
    // 256-frame reference bit for bit.
    for (int block : {32, 64, 96, 224, 512, 1024})
        EXPECT_EQ(renderWith(steady, block), reference) << block;

    // A block of one frame works and every ramp lands on that frame.
    const std::vector<float> single = renderWith(steady, 1);
    ASSERT_EQ(single.size(), reference.size());
    for (float v : single)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(vctest::peak(single), 0.05f);

    // Reset, then the same stretch, equals a freshly prepared and configured chain.
    const sk::ChainSettings busy = vctest::busyRecord();
    // The busy record, with its expander, is compared at a single block size only.
    const std::vector<float> fresh = renderWith(busy, 256);
    sk::VocalChain chain;
    chain.amounts.reverbSend = 1.0f;
    chain.amounts.echoSend = 1.0f;
    chain.prepare(rate);
    chain.setSettings(busy.data(), 1);
    // A different stretch first fills every unit's state; after reset the chain must behave as if
    // freshly prepared.
    std::vector<float> l = vctest::noise(n, 9, 0.5f), r = l;
    render(chain, l, r, 256);
    chain.reset();
    l = in;
    r = in;
    for (float& v : r)
        v *= 0.8f;
    render(chain, l, r, 256);
    EXPECT_EQ(l, fresh);
}

TEST(VocalChainUnits, PlosiveGuardActsOnItsBurstNotAheadOfIt)
{
    const double rate = 48000.0;
    // The burst starts at 0.25 s and lasts 1440 frames, 30 ms at 48 kHz.
    const int n = 24000, burst = 12000, burstLength = 1440;
    std::vector<float> in(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // A reference tone, a steady low hum under the guard's threshold that shows
        // whenever the guard turns the low band down, and the burst.
        double v = 0.1 * std::sin(2.0 * std::numbers::pi * 900.0 * i / rate) +
                   0.02 * std::sin(2.0 * std::numbers::pi * 60.0 * i / rate);
        if (i >= burst && i < burst + burstLength)
            v += 0.6 * std::sin(2.0 * std::numbers::pi * 50.0 * (i - burst) / rate);
        in[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    auto renderGuard = [&](float range) {
        sk::VocalChain chain;
        chain.prepare(rate);
        sk::ChainSettings r = neutralRecord();
        // Only the plosive guard works here; range 0 in the second render leaves it idle, so the
        // difference between the two renders is what the guard does.
        r[10] = 150.0f, r[11] = 6.0f, r[12] = range, r[466] = 70.0f; // with its own detector key
        chain.setSettings(r.data(), 1);
        std::vector<float> l = in, rr = in;
        render(chain, l, rr, 256);
        // The latency is returned too, so the burst can be found in the output.
        return std::pair{l, chain.latency()};
    };
    const auto [guarded, d] = renderGuard(12.0f);
    const auto [open, d2] = renderGuard(0.0f);
    // Equal latencies keep the two outputs aligned frame for frame.
    ASSERT_EQ(d, d2);
    // Named references: a lambda may not capture structured bindings in every compiler
    // that builds the tests (clang before 16).
    const std::vector<float>& guardedOut = guarded;
    const std::vector<float>& openOut = open;
    auto energy = [&](int from, int to) {
        double e = 0.0;
        for (int i = from; i < to; ++i) {
            // The difference between the two outputs holds only what the guard changed.
            const double x = guardedOut[static_cast<std::size_t>(i)] - openOut[static_cast<std::size_t>(i)];
            e += x * x;
        }
        return e;
    };
    const int onset = burst + d;
    // The hum's power is 0.0002, so the limit ahead of the burst is 2e-7, far below a cut of the
    // hum.
    const double hum = 0.02 * 0.02 / 2.0; // the low hum's power
    // The window runs from 1200 to 48 frames before the burst's delayed onset; the last 48 frames
    // are left out of the check.
    const double ahead = energy(onset - 1200, onset - 48) / (1200 - 48);
    // On the burst itself, the guard must change the output by more than 1e-3 mean power.
    const double on = energy(onset, onset + burstLength) / burstLength;
    EXPECT_GT(on, 1e-3);
    EXPECT_LT(ahead, 1e-3 * hum) << "the reduction runs ahead of the burst";
}

TEST(VocalChainRobustness, DamagedRecordsGiveFiniteSound)
{
    const double rate = 48000.0;
    const int n = 6144;
    const std::vector<float> in = vctest::voiceLike(rate, n, 3);
    std::vector<std::pair<std::string, sk::ChainSettings>> records;
    // All defaults with only the validity flag set.
    records.emplace_back("defaults", sk::ChainSettings{});
    records.back().second[0] = 1.0f;
    for (float v : {1e30f, -1e30f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        sk::ChainSettings r;
        // Every value the same extreme, including the validity flag, which is then set back to 1.
        r.values.fill(v);
        r[0] = 1.0f;
        records.emplace_back("every float " + std::to_string(v), r);
    }
    std::mt19937 gen(5);
    for (int k = 0; k < 3; ++k) {
        sk::ChainSettings r = vctest::busyRecord();
        std::uniform_real_distribution<float> scale(-3.0f, 3.0f);
        // Each busy value is scaled by its own random factor in [-3, 3], which also flips signs.
        for (float& v : r.values)
            v *= scale(gen);
        r[0] = 1.0f;
        records.emplace_back("busy record scaled at random " + std::to_string(k), r);
    }
    for (const auto& [what, record] : records) {
        // Knobs of 1, 2 and -1 on every amount; at 2 the echo note is 4 as well.
        for (float knob : {1.0f, 2.0f, -1.0f}) {
            sk::VocalChain chain;
            chain.amounts.reverbSend = knob;
            chain.amounts.echoSend = knob;
            chain.amounts.dynamics = knob;
            chain.amounts.tone = knob;
            chain.amounts.echoNote = knob > 1.5f ? 4 : 0;
            chain.prepare(rate);
            chain.setSettings(record.data(), 1);
            std::vector<float> l = in, r = in;
            render(chain, l, r, 256);
            for (std::size_t i = 0; i < l.size(); ++i) {
                ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << what << " knob " << knob << " at " << i;
                // Beside being finite, the left channel must stay within 2.0 for any damaged
                // record.
                ASSERT_LE(std::fabs(l[i]), 2.0f) << what;
            }
        }
    }
}

TEST(VocalChainRobustness, ProcessDoesNotTouchTheHeap)
{
    const double rate = 48000.0;
    RecordingInsert fake;
    sk::VocalChain chain;
    chain.amounts.reverbSend = 1.0f;
    chain.amounts.echoSend = 1.0f;
    chain.prepare(rate);
    sk::ChainSettings rec = vctest::busyRecord();
    chain.setSettings(rec.data(), 1);
    std::vector<float> l = vctest::voiceLike(rate, 24000), r = l;
    std::vector<float> warm = l, warmR = r;
    // A first render before watching, so any allocation a chain makes on first use falls outside
    // the watched span.
    render(chain, warm, warmR, 256);
    // The watched span covers a full render and setSettings with the same record, and the count
    // must stay 0 through both.
    testalloc::watchedAllocations = 0;
    testalloc::watchThisThread = true;
    render(chain, l, r, 256);
    chain.setSettings(rec.data(), 0);
    testalloc::watchThisThread = false;
    EXPECT_EQ(testalloc::watchedAllocations.load(), 0);
    (void)fake;
}

} // namespace

} // namespace ORVA_TEST_FILE
