/*
 * Tests the plugin object as a host meets it through EngineHost: its name, version and ids, its
 * parameter and state counts and its output ports, the default chain records it starts with, its
 * entry in the master registry, its service thread, how it prepares for a sample rate, the latency
 * it reports, how it counts parameter changes and its status line. expectedChainDefaults builds,
 * without using the record's own code, the table of non-zero defaults that expectDefaultRecord
 * checks against every record the engine holds.
 */
#include "support/EngineHost.h"
#include "support/ProcessWork.h"

#include "engine/records/ChainSettings.h"
#include "master/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::EngineHost;

TEST(EngineObject, AnnouncesItselfToTheHost)
{
    EngineHost host;
    DISTRHO::PluginExporter& p = *host.exporter;
    EXPECT_STREQ(p.getName(), "ORVA Daza");
    EXPECT_STREQ(p.getLabel(), "ORVA");
    EXPECT_STREQ(p.getMaker(), "Ostrevane");
    EXPECT_STREQ(p.getLicense(), "Personal use");
    EXPECT_STREQ(p.getHomePage(), "");
    EXPECT_EQ(p.getVersion(), 132615u);
    // Four characters packed into 32 bits with the first one in the top byte.
    EXPECT_EQ(p.getUniqueId(), ('O' << 24) | ('q' << 16) | ('K' << 8) | 'z');
    EXPECT_NE(std::string(p.getDescription()).find("DAZA turns a raw vocal file"), std::string::npos);

    // Valid parameter indices are 0 to 429; CountsOnlyRealParameterChanges relies on 430 being one
    // past the end.
    EXPECT_EQ(p.getParameterCount(), 430u);
    ASSERT_EQ(p.getStateCount(), 8u);
    // The order of the state keys is part of what the host sees, so it is checked by index.
    const char* keys[] = {"sets", "reference", "model", "levels", "prep", "suite", "master", "chain"};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(p.getStateKey(i), keys[i]);
        EXPECT_EQ(p.getStateHints(i), 16u);
        EXPECT_STREQ(p.getStateDefaultValue(i), "");
    }
    EXPECT_STREQ(p.getAudioPort(false, 0).name, "Output Left");
    EXPECT_STREQ(p.getAudioPort(false, 0).symbol, "out_left");
    EXPECT_STREQ(p.getAudioPort(false, 1).name, "Output Right");
    EXPECT_STREQ(p.getAudioPort(false, 1).symbol, "out_right");
}

// Every index the chain record gives a non-zero default, typed from the record's
// layout table independently of the code that writes it.
std::map<int, float> expectedChainDefaults()
{
    std::map<int, float> m;
    // put writes its values to consecutive indices from first, e.g. put(3, {...9 values}) fills 3
    // to 11.
    auto put = [&m](int first, std::initializer_list<float> values) {
        for (float v : values)
            m[first++] = v;
    };
    put(3, {-60, 2, 6, -20, 6, -45, 300, 150, 40});
    // Eleven slots, 13, 21, ... 93, each with three non-zero fields; slot 13 fills 15, 17 and 18.
    for (int slot = 13; slot <= 93; slot += 8) {
        m[slot + 2] = 1000;
        m[slot + 4] = 0.7f;
        m[slot + 5] = 24;
    }
    put(102, {4, 6, 1, 70});
    m[108] = 1;
    put(110, {3, 8, 12, 80, 900});
    put(117, {6500, 4500, 0, 5, 10});
    put(124, {1});
    m[127] = 3200;
    put(129, {1, 1.5f, 25, 300, 8000, 0.35f, -100, 4, 1, 1});
    put(140, {0.2f});
    put(142, {0.5f, 300, 5000, -100, 6, -100, 1, 90, -18, -40});
    m[153] = -40;
    put(155, {6, 0.5f, 3, 0.8f, 13});
    m[180] = -20;
    put(221, {320, 1.2f, -5});
    put(225, {3500, 1.4f, -16.5f});
    put(229, {9000, 6750, -6});
    put(233, {-5, -16.5f, -6});
    // Fourteen slots of eight values, 351 to 462, with no gap between them.
    for (int slot = 351; slot <= 455; slot += 8)
        put(slot, {1000, 2, 40, 0, 0.6f, 40, 0, 0.8f});
    put(467, {-99, -99});
    put(473, {150});
    put(475, {5, 150, 16000});
    m[479] = 0.5f;
    m[481] = -70;
    m[485] = 0.5f;
    put(487, {-40, 0.2f});
    m[597] = -99;
    put(607, {-99, -99});
    put(615, {-99, -99, -99, -99});
    put(679, {-45, -99});
    // Entries whose value is 0, such as the 0 that put(117, ...) writes at 119, are removed, so
    // the map holds only non-zero defaults; expectDefaultRecord treats a missing index as 0, so
    // the check is the same either way.
    for (auto it = m.begin(); it != m.end();)
        it = it->second == 0.0f ? m.erase(it) : std::next(it);
    return m;
}

void expectDefaultRecord(const sk::ChainSettings& record, const std::map<int, float>& expected)
{
    // Every one of kCount indices is checked; ASSERT_EQ returns from this helper at the first
    // mismatch, not from the calling test.
    for (int i = 0; i < static_cast<int>(sk::ChainSettings::kCount); ++i) {
        const auto it = expected.find(i);
        const float want = it == expected.end() ? 0.0f : it->second;
        ASSERT_EQ(record[static_cast<std::size_t>(i)], want) << "index " << i;
    }
    // The expected table has no entry at index 0, so a default record reads 0 there and fails
    // isValid, which needs more than 0.5.
    EXPECT_FALSE(record.isValid());
}

TEST(EngineObject, HoldsTwentyOneChainRecordsAtTheirDefaults)
{
    EngineHost host;
    const DISTRHO::SkerraPlugin& e = host.engine();
    // Only a shorter name for the helper.
    const auto expected = expectDefaultRecord;
    const auto table = expectedChainDefaults();
    for (const auto& r : e.learnedSets)
        expected(r, table);
    for (const auto& r : e.previousSets)
        expected(r, table);
    // The service thread may already be publishing its first re-fit: read under its lock.
    sk::ChainSettings active;
    {
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        active = e.activeSettings;
    }
    expected(active, table);
    EXPECT_EQ(e.learnedMask(), 0);
    // The generation counter starts at 1 and the first active id at -1.
    EXPECT_EQ(e.settingsGeneration, 1);
    EXPECT_EQ(e.activeIds[0].load(), -1);
    EXPECT_EQ(e.reference[49], 4.5f);
    EXPECT_EQ(e.reference[52], 9.0f);
    EXPECT_EQ(e.voiceModel[1], 150.0f);
    EXPECT_EQ(e.voiceModel[6], 12000.0f);
    // The same figure the exporter reports as latency and the chain keeps as baseLatency in
    // ReportsTheChainLatencyAndPlaysSilence.
    EXPECT_EQ(e.latency, 1397);
}

TEST(ChainSettingsRecord, ValidityNeedsMoreThanOneHalf)
{
    sk::ChainSettings r;
    // Exactly 0.5 fails; the test at 0.5001 shows the comparison is strictly greater.
    r[0] = 0.5f;
    EXPECT_FALSE(r.isValid());
    r[0] = 0.5001f;
    EXPECT_TRUE(r.isValid());
    // Filling with 7 first means writeDefaults must overwrite every float to match a default-built
    // record.
    std::vector<float> raw(sk::ChainSettings::kCount, 7.0f);
    sk::ChainSettings::writeDefaults(raw.data());
    EXPECT_EQ(std::memcmp(raw.data(), sk::ChainSettings().data(), raw.size() * sizeof(float)), 0);
}

bool registryHolds(const sk::master::Entry* entry)
{
    bool found = false;
    // withEntries hands the entry list to the callback; found is set in there and read only after
    // it returns.
    sk::master::Registry::instance().withEntries([&](auto& entries) {
        found = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.get() == entry; });
    });
    return found;
}

TEST(EngineObject, TwoEnginesRegisterAndUnregisterTheirOwnEntries)
{
    const std::size_t before = sk::master::Registry::instance().size();
    auto first = std::make_unique<EngineHost>();
    // A second engine at another rate, so its entry is a separate object.
    auto second = std::make_unique<EngineHost>(44100.0);
    const sk::master::Entry* a = first->engine().link.registryEntry.get();
    const sk::master::Entry* b = second->engine().link.registryEntry.get();
    ASSERT_NE(a, b);
    EXPECT_EQ(sk::master::Registry::instance().size(), before + 2);
    EXPECT_TRUE(registryHolds(a));
    EXPECT_TRUE(registryHolds(b));

    // Destroying one engine removes only its own entry; the other stays registered.
    first.reset();
    EXPECT_EQ(sk::master::Registry::instance().size(), before + 1);
    EXPECT_FALSE(registryHolds(a));
    EXPECT_TRUE(registryHolds(b));
    second.reset();
    EXPECT_EQ(sk::master::Registry::instance().size(), before);
}

// Whether it is prompt is what the idle service loop controls (one short sleep between passes);
// a destructor that never stops the loop hangs and is ended by the test's timeout.
TEST(EngineObject, DestructionStopsAndJoinsItsThreads)
{
    // The thread count is taken before any engine exists, so the service thread shows up as an
    // increase.
    const std::size_t before = sk::test::threadsBeforeWork();
    auto host = std::make_unique<EngineHost>();
    EXPECT_TRUE(host->engine().serviceRunning());
    EXPECT_GT(sk::test::liveThreads(), before);
    host.reset();
    EXPECT_TRUE(sk::test::threadsFallBackTo(before)) << sk::test::liveThreads() << " threads live, " << before << " before";
}

TEST(EngineObject, DummyInstanceStartsNoThreadButRegisters)
{
    const std::size_t before = sk::master::Registry::instance().size();
    {
        // The third argument true gives an engine that starts no service thread but still
        // registers and is prepared for the rate.
        EngineHost host(48000.0, 512, true);
        EXPECT_FALSE(host.engine().serviceRunning());
        EXPECT_EQ(sk::master::Registry::instance().size(), before + 1);
        EXPECT_EQ(host.engine().preparedRate, 48000.0);
    }
    EXPECT_EQ(sk::master::Registry::instance().size(), before);
}

struct RateCase {
    double rate;
    int steps;
    double feedRate;
    int limiterLookahead;
};

TEST(EngineObject, PreparesTheSharedFeedAndChainForTheRate)
{
    const RateCase cases[] = {
        {48000.0, 2, 12000.0, 48}, {96000.0, 3, 12000.0, 96}, {44100.0, 2, 11025.0, 44}, {8000.0, 0, 8000.0, 8}};
    for (const RateCase& c : cases) {
        EngineHost host(c.rate);
        const sk::master::Entry& entry = *host.engine().link.registryEntry;
        EXPECT_EQ(entry.decimationSteps, c.steps) << c.rate;
        EXPECT_EQ(entry.feedRate, c.feedRate) << c.rate;
        EXPECT_EQ(entry.sourceRate, c.rate);
        EXPECT_EQ(host.engine().chain.limiterLookahead, c.limiterLookahead) << c.rate;
    }
}

TEST(EngineObject, ReportsTheChainLatencyAndPlaysSilence)
{
    EngineHost host;
    DISTRHO::PluginExporter& p = *host.exporter;
    // 1397 - 1349 = 48, which matches the limiter lookahead that
    // PreparesTheSharedFeedAndChainForTheRate expects at 48 kHz.
    EXPECT_EQ(p.getLatency(), 1397u);
    const sk::VocalChain& chain = host.engine().chain;
    EXPECT_EQ(chain.preLimiterLatency, 1349);
    EXPECT_EQ(chain.baseLatency, 1397);
    EXPECT_EQ(chain.insertLatencyCap, 2055);
    EXPECT_EQ(chain.declipLookahead, 144);
    // The plosive key waits for the expander's 72 and the rider's 1200 samples.
    EXPECT_EQ(chain.plosiveKeyRing.size(), 2048u);

    p.activate();
    // The buffers start at non-zero values, so all zeros afterwards shows that run wrote every
    // sample; run is given no input buffers.
    std::vector<float> left(512, 1.0f), right(512, -1.0f);
    float* outs[2] = {left.data(), right.data()};
    p.run(nullptr, outs, 512);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0.0f; }));
    p.deactivate();

    host.exporter->setSampleRate(0.0, true); // a broken rate prepares for 48 kHz
    EXPECT_EQ(host.engine().preparedRate, 48000.0);
}

TEST(EngineObject, CountsOnlyRealParameterChanges)
{
    EngineHost host;
    DISTRHO::PluginExporter& p = *host.exporter;
    DISTRHO::SkerraPlugin& e = host.engine();
    const int start = e.paramChangeCounter.load();
    const float current = p.getParameterValue(3);
    // Setting the value already held does not count as a change.
    p.setParameterValue(3, current);
    EXPECT_EQ(e.paramChangeCounter.load(), start);
    // Index 430 is past the last parameter, so it is ignored and not counted.
    p.setParameterValue(430, 1.0f);
    EXPECT_EQ(e.paramChangeCounter.load(), start);
    // Picks a neighbour that survives clamping as a different value: when current + 1 would clamp
    // back to current at the top of the range, current - 1 is used.
    const float other = sk::clampParameterValue(3, current + 1.0f) != current ? current + 1.0f : current - 1.0f;
    p.setParameterValue(3, other);
    EXPECT_EQ(e.paramChangeCounter.load(), start + 1);
    // The value read back is the clamped one, not the raw one that was set.
    EXPECT_EQ(p.getParameterValue(3), sk::clampParameterValue(3, other));
}

TEST(EngineObject, StatusLineTakesNullAsEmpty)
{
    EngineHost host;
    host.engine().setStatus("Listening to the take.");
    EXPECT_EQ(host.engine().status(), "Listening to the take.");
    // A null status is stored as empty text, not kept as a null.
    host.engine().setStatus(nullptr);
    EXPECT_EQ(host.engine().status(), "");
}

} // namespace

} // namespace ORVA_TEST_FILE
