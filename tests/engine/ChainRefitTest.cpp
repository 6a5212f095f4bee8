/*
 * Tests how the engine turns parameter knobs and learned chain sets into the chain record it
 * publishes. The Engine helper owns a host without its service thread. Each test stores parameter
 * values, installs learned sets under the settings mutex, calls refitChain or refitForIntent
 * itself, and then reads activeSettings and activeGeneration back. The checks cover which knobs
 * republish, how intent knobs land in floats 619 to 621, preset chains standing in when the
 * on-screen style has no learned set, the level-match gain kept per combination, and intent
 * rebuilds through an injected builder that runs only while the engine is idle. The last test
 * turns knobs on a thread against the real service thread and polls snapshots until the final
 * values land.
 */
#include "builder/PresetChains.h"
#include "engine/params/PresetTables.h"
#include "support/EngineHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ChainSettings;
using sk::test::EngineHost;

// Indices into paramValues for the knobs these tests move; the numbers skip indices that no test
// here touches.
enum : std::uint32_t {
    kStyle = 1, kTarget = 2, kToneMatch = 3, kCompression = 4, kAir = 6, kReverb = 10, kDelay = 11, kDelayTime = 12,
    kOutput = 13, kPreset = 15, kNotches = 16, kBodyGain = 29, kFxPreset = 59, kEqOn = 60, kFxRackOn = 61,
    kIntentTone = 406, kIntentDensity = 407, kIntentDistance = 408,
};

// Float 1 is cleared so the set looks like a learned build: the preset-chain tests expect the
// published float 1 to be 1.0 when no learned set is used.
ChainSettings learnedSet(int style)
{
    ChainSettings s;
    sk::buildPresetChain(s, style, 0, 90.0);
    s[1] = 0.0f; // as a build leaves it
    return s;
}

// An engine without its service thread: the test runs the idle steps itself.
struct Engine {
    EngineHost host{48000.0, 512, true};
    // Declared after host so it is initialised once host exists; it stays valid only as long as
    // this Engine lives.
    DISTRHO::SkerraPlugin& e = host.engine();

    // Writes the atomic slot directly, skipping the host's parameter path; the value counts from
    // the next refit call.
    void param(std::uint32_t index, float value) { e.paramValues[index].store(value); }
    // Bumping settingsGeneration under the same mutex tells the engine that the learned sets
    // changed; the level-match test derives baseLoudnessKey from this counter.
    void learn(std::size_t index, const ChainSettings& set)
    {
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        e.learnedSets[index] = set;
        e.settingsGeneration.fetch_add(1);
    }
    // Copied under the lock so the read cannot interleave with a publication.
    ChainSettings published() const
    {
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        return e.activeSettings;
    }
    // activeGeneration goes up once per publication, so tests compare it before and after a refit.
    int publications() const { return e.activeGeneration.load(); }
};

// Compares bytes rather than floats, so -0 and 0 differ and identical NaN bits count as equal.
bool sameRecord(const ChainSettings& a, const ChainSettings& b)
{
    return std::memcmp(a.data(), b.data(), sizeof(float) * ChainSettings::kCount) == 0;
}

TEST(EngineKnobRefit, OnlyKnobsThatShapeTheChainRepublish)
{
    Engine t;
    t.learn(0, learnedSet(0));
    // The first refit publishes learned set 0, and activeIds[0] records style 0 as the one in use.
    t.e.refitChain();
    ASSERT_TRUE(t.published().isValid());
    EXPECT_EQ(t.e.activeIds[0].load(), 0);

    struct Move {
        const char* what;
        std::uint32_t index;
        float value;
        bool publishes;
    };
    // The first six knobs act after the chain and must leave the record alone; the last five
    // change what the chain computes and must republish.
    const Move moves[] = {
        {"Reverb", kReverb, 150.0f, false},     {"Delay", kDelay, 80.0f, false},
        {"Output", kOutput, -5.0f, false},      {"Delay Time", kDelayTime, 3.0f, false},
        {"EQ On", kEqOn, 0.0f, false},          {"FX Rack On", kFxRackOn, 0.0f, false},
        {"Tone Match", kToneMatch, 50.0f, true}, {"Compression", kCompression, 150.0f, true},
        {"Air", kAir, 3.0f, true},              {"Ring Notches", kNotches, 0.0f, true},
        {"an EQ override", kBodyGain, 2.0f, true},
    };
    for (const Move& m : moves) {
        const ChainSettings before = t.published();
        const int count = t.publications();
        const std::uint32_t hash = t.e.refitMemory.knobHash;
        t.param(m.index, m.value);
        // Two calls with the same knobs: the first may publish, and the second must see an
        // unchanged knobHash, so the count rises by exactly one.
        t.e.refitChain();
        t.e.refitChain();
        if (m.publishes) {
            EXPECT_EQ(t.publications(), count + 1) << m.what;
            // refitMemory.knobHash is what the refit compares against; a moving knob must change
            // it and an inert one must not.
            EXPECT_NE(t.e.refitMemory.knobHash, hash) << m.what;
        } else {
            EXPECT_EQ(t.publications(), count) << m.what;
            EXPECT_EQ(t.e.refitMemory.knobHash, hash) << m.what;
            // Besides no new publication, the record must stay byte for byte the same.
            EXPECT_TRUE(sameRecord(before, t.published())) << m.what;
        }
    }
    // Tone Match moved the offsets the chain turns into gains.
    const ChainSettings now = t.published();
    // Both knobs change before one refit, and float 237 must differ from the record published
    // after the table's moves.
    t.param(kToneMatch, 100.0f);
    t.param(kAir, 0.0f);
    t.e.refitChain();
    EXPECT_NE(t.published()[237], now[237]);
}

TEST(EngineKnobRefit, IntentsThatAPackedKeyWouldConfuseRunTheFullRefit)
{
    Engine t;
    t.learn(0, learnedSet(0));
    t.param(kIntentDistance, 100.0f);
    t.e.refitChain();
    // Intent knobs are percentages scaled by 0.01, so Intent Distance at 100 gives 1.0 in float
    // 621 even though the set came only from learning.
    ASSERT_FLOAT_EQ(t.published()[621], 1.0f) << "a set from the host state is reshaped";
    // Density goes up by 1 while distance falls by 200 in one refit; both floats must take their
    // own values, 0.01 in float 620 and -1.0 in float 621.
    t.param(kIntentDensity, 1.0f);
    t.param(kIntentDistance, -100.0f);
    t.e.refitChain();
    EXPECT_FLOAT_EQ(t.published()[620], 0.01f);
    EXPECT_FLOAT_EQ(t.published()[621], -1.0f);
    // Tone against density the same way.
    t.param(kIntentTone, 1.0f);
    t.param(kIntentDensity, -100.0f);
    t.e.refitChain();
    // Tone 1 becomes 0.01 in float 619 and density -100 becomes -1.0 in float 620, the same
    // pairing one slot lower.
    EXPECT_FLOAT_EQ(t.published()[619], 0.01f);
    EXPECT_FLOAT_EQ(t.published()[620], -1.0f);
}

TEST(EngineKnobRefit, PresetChainWithoutLearnedSetsIsNeitherMatchedNorReshaped)
{
    Engine t;
    // A take is marked analysed, with three seconds of constant 0.1 samples and a two-second level
    // window, so level matching would have material to work with.
    t.e.takeAnalysed.store(1);
    {
        const std::lock_guard<std::mutex> lock(t.e.lastTakeMutex);
        t.e.lastTakeSamples.assign(48000 * 3, 0.1f);
        t.e.levelWindow = {0, 48000 * 2};
    }
    t.param(kStyle, 2.0f);
    t.param(kPreset, 12.0f);
    t.param(kIntentTone, 60.0f);
    t.e.refitChain();
    const ChainSettings p = t.published();
    ASSERT_TRUE(p.isValid());
    // Float 1 at 1.0 marks a preset chain, floats 172 and 174 carry style 2 and preset 12, and
    // floats 619, 622 and 323 at zero show that Intent Tone 60 was not applied and no level match
    // ran.
    EXPECT_EQ(p[1], 1.0f);
    EXPECT_EQ(p[172], 2.0f);
    EXPECT_EQ(p[174], 12.0f);
    EXPECT_EQ(p[619], 0.0f);
    EXPECT_EQ(p[622], 0.0f);
    EXPECT_EQ(p[323], 0.0f);
    EXPECT_EQ(t.e.activeIds[0].load(), 2);
    EXPECT_EQ(t.e.activeIds[2].load(), 12);
    const std::lock_guard<std::mutex> lock(t.e.levelsMutex);
    // No level was remembered, although a take was available.
    EXPECT_TRUE(t.e.presetLevels.empty());
}

TEST(EngineKnobRefit, NothingIsPublishedWhileAnotherStyleIsLearnedOrAJobRuns)
{
    Engine t;
    t.e.refitChain();
    // With nothing learned and no preset chosen, the published record stays the default one and
    // activeIds[0] holds -1.
    EXPECT_FALSE(t.published().isValid()) << "nothing learned, no preset: the default record";
    EXPECT_EQ(t.e.activeIds[0].load(), -1);
    const int count = t.publications();
    t.learn(2, learnedSet(1)); // style 1 learned, style 0 on screen
    t.e.refitChain();
    EXPECT_EQ(t.publications(), count);
    t.param(kPreset, 3.0f);
    // Activity 3 blocks publication even though a preset is chosen; at 4 the preset chain is
    // published in place of the missing style.
    t.e.activity.store(3);
    t.e.refitChain();
    EXPECT_EQ(t.publications(), count) << "a build is under way";
    t.e.activity.store(4);
    t.e.refitChain();
    EXPECT_EQ(t.publications(), count + 1) << "a preset chain stands in for the style";
    EXPECT_EQ(t.published()[1], 1.0f);
}

TEST(EngineKnobRefit, LevelMatchRemembersTheGainPerCombination)
{
    Engine t;
    t.learn(0, learnedSet(0));
    t.e.takeAnalysed.store(1);
    {
        const std::lock_guard<std::mutex> lock(t.e.lastTakeMutex);
        t.e.lastTakeSamples.resize(48000 * 2);
        // A 180 Hz tone of peak 0.2 whose level swings between 0.2 and 1.0 of that at 2 Hz, so the
        // take has a real level to match.
        for (std::size_t i = 0; i < t.e.lastTakeSamples.size(); ++i)
            t.e.lastTakeSamples[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 180.0 * i / 48000.0) *
                                                            (0.6 + 0.4 * std::sin(2.0 * M_PI * 2.0 * i / 48000.0)));
        t.e.lastTakeRate = 48000.0;
        // The level window runs from sample 4800 to 72000, that is from 0.1 s to 1.5 s at 48 kHz.
        t.e.levelWindow = {4800, 48000 + 24000};
    }
    t.param(kFxPreset, 7.0f);
    t.e.refitChain();
    const ChainSettings p = t.published();
    ASSERT_TRUE(p.isValid());
    float gain = 0.0f;
    {
        const std::lock_guard<std::mutex> lock(t.e.levelsMutex);
        // Exactly one entry, keyed by FX preset 7 and a non-zero hash of the settings it was
        // matched on.
        ASSERT_EQ(t.e.presetLevels.size(), 1u);
        EXPECT_EQ(t.e.presetLevels[0].fxPreset, 7);
        EXPECT_NE(t.e.presetLevels[0].settingsHash, 0u);
        gain = t.e.presetLevels[0].gainDb;
    }
    // Float 128 carries the matched gain exactly as it was stored.
    EXPECT_EQ(p[128], gain);
    // The key is the settings generation times 16 plus two terms that are zero here; generation 1
    // would give 16.
    EXPECT_EQ(t.e.baseLoudnessKey, t.e.settingsGeneration.load() * 16 + 0 * 2 + 0);
    // The gain moved by the match shows in float 323 as well (it was 0 after the preset).
    ChainSettings unmatched;
    // Builds the same chain without matching; index 6 of kFxPresets is preset 7 because the table
    // starts at 0 while preset numbers start at 1.
    sk::applyPresets(unmatched, learnedSet(0), nullptr, 0, &sk::kFxPresets[6], 7, sk::presetVoiceModel(0), 48000.0);
    EXPECT_NEAR(p[323], gain - unmatched[128], 1e-4);
    EXPECT_LE(std::fabs(gain - unmatched[128]), 6.0f + 1e-4f);
}

TEST(EngineIntentRefit, RebuildsOnlyWhenTheIntentMovedAndTheEngineIsIdle)
{
    struct Case {
        const char* what;
        float builtTone;       // the set's stored tone intent
        float knobTone;        // Intent Tone
        int activity;
        std::uint8_t analysed;
        const char* status;    // null: no rebuild
    };
    // Rebuilds happen when the knob differs from the stored tone by more than 0.015: 0.3 against 0
    // rebuilds, while 0.5 against 51 % (0.51) differs by only 0.01 and does not.
    const Case cases[] = {
        {"back at 0 after 0.3", 0.3f, 0.0f, 4, 1, "Fitting the chain as the style asks again..."},
        {"a new intent", 0.0f, 50.0f, 4, 1, "Re-fitting the chain to your intent..."},
        {"from idle with nothing else learned", 0.0f, -40.0f, 0, 1, "Re-fitting the chain to your intent..."},
        {"one knob step is within 0.015", 0.5f, 51.0f, 4, 1, nullptr},
        {"while listening", 0.0f, 50.0f, 1, 1, nullptr},
        {"while building", 0.0f, 50.0f, 3, 1, nullptr},
        {"no take analysed", 0.0f, 50.0f, 4, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh engine for each case keeps generation, activity and learned sets from leaking
        // between cases.
        Engine t;
        ChainSettings set = learnedSet(0);
        set[619] = c.builtTone;
        t.learn(0, set);
        t.param(kIntentTone, c.knobTone);
        t.e.activity.store(c.activity);
        t.e.takeAnalysed.store(c.analysed);
        int calls = 0;
        std::string statusSeen;
        int activitySeen = -1, doneSeen = -1, totalSeen = -1;
        sk::ChainIntent intentSeen;
        // Stands in for the real intent build: it records the status and progress visible during
        // the call and returns set 0 with the clamped intent tone in float 619.
        t.e.intentBuilder = [&](ChainSettings& out, const sk::TakeAnalysis&, const std::vector<float>&, double, float,
                                int style, const sk::ReferenceProfile* reference, int passLimit,
                                const sk::ChainIntent& intent) {
            ++calls;
            statusSeen = t.e.status();
            activitySeen = t.e.activity.load();
            doneSeen = t.e.buildDone.load();
            totalSeen = t.e.buildTotal.load();
            intentSeen = intent;
            EXPECT_EQ(style, 0);
            EXPECT_EQ(reference, nullptr);
            EXPECT_EQ(passLimit, 0);
            out = learnedSet(0);
            out[619] = std::clamp(intent.tone, -1.0f, 1.0f);
            return true;
        };
        const int generation = t.e.settingsGeneration.load();
        const int published = t.publications();
        t.e.refitForIntent();
        // Skipped cases must not call the builder, bump the generation or change activity.
        if (!c.status) {
            EXPECT_EQ(calls, 0) << c.what;
            EXPECT_EQ(t.e.settingsGeneration.load(), generation) << c.what;
            EXPECT_EQ(t.e.activity.load(), c.activity) << c.what;
            continue;
        }
        ASSERT_EQ(calls, 1) << c.what;
        EXPECT_EQ(statusSeen, c.status) << c.what;
        // During the build, activity is 3 with 0 of 1 steps done; afterwards it is 1 of 1,
        // activity 4 and an empty status.
        EXPECT_EQ(activitySeen, 3) << c.what;
        EXPECT_EQ(doneSeen, 0) << c.what;
        EXPECT_EQ(totalSeen, 1) << c.what;
        // The knob's percent is scaled by 0.01 on its way into the intent, so -40 becomes -0.4.
        EXPECT_FLOAT_EQ(intentSeen.tone, c.knobTone * 0.01f) << c.what;
        EXPECT_EQ(t.e.buildDone.load(), 1) << c.what;
        EXPECT_EQ(t.e.activity.load(), 4) << c.what;
        EXPECT_EQ(t.e.status(), "") << c.what;
        EXPECT_EQ(t.e.settingsGeneration.load(), generation + 1) << c.what;
        EXPECT_GT(t.publications(), published) << c.what;
        EXPECT_FLOAT_EQ(t.published()[619], c.knobTone * 0.01f) << c.what;
        // The rebuilt set now stores the knob's tone, so a second call finds nothing to do.
        t.e.refitForIntent();
        EXPECT_EQ(calls, 1) << c.what << ": the rebuilt set carries the intent";
    }
}

TEST(EngineIntentRefit, TheReferenceSetGetsTheReference)
{
    Engine t;
    // With style 1 on screen, slot 3 is the set that gets the reference when target is 1; slot 2
    // serves as a control that must stay untouched.
    t.learn(3, learnedSet(1));
    t.learn(2, learnedSet(1));
    {
        const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
        t.e.reference[0] = 1.0f;
        // The builder reads values[5], so seeing 7.5 proves that this reference reached it.
        t.e.reference[5] = 7.5f;
    }
    t.param(kStyle, 1.0f);
    t.param(kTarget, 1.0f);
    t.param(kIntentDensity, 30.0f);
    t.e.takeAnalysed.store(1);
    t.e.activity.store(4);
    float seen = 0.0f;
    t.e.intentBuilder = [&](ChainSettings& out, const sk::TakeAnalysis&, const std::vector<float>&, double, float, int,
                            const sk::ReferenceProfile* reference, int, const sk::ChainIntent& intent) {
        seen = reference ? reference->values[5] : -1.0f;
        out = learnedSet(1);
        out[620] = intent.density;
        return true;
    };
    t.e.refitForIntent();
    EXPECT_EQ(seen, 7.5f);
    const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
    // Density 30 % is stored as 0.3 only in slot 3; slot 2 keeps the 0 that learnedSet leaves
    // there.
    EXPECT_FLOAT_EQ(t.e.learnedSets[3][620], 0.3f);
    EXPECT_EQ(t.e.learnedSets[2][620], 0.0f);
}

TEST(EngineKnobRefit, KnobsTurnWhileTheServiceThreadRefitsAndTheWindowReads)
{
    EngineHost host; // with its service thread
    DISTRHO::SkerraPlugin& e = host.engine();
    {
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        e.learnedSets[0] = learnedSet(0);
        e.settingsGeneration.fetch_add(1);
    }
    std::atomic<bool> done{false};
    // Three hundred knob steps about 200 µs apart give the service thread many changes to chase.
    std::thread knobs([&] {
        for (int i = 0; i < 300; ++i) {
            e.paramValues[kToneMatch].store(static_cast<float>(i % 150));
            e.paramValues[kAir].store(static_cast<float>(i % 12) - 6.0f);
            // The last step, i = 299, leaves density at 4 %, which becomes the 0.04 awaited in
            // float 620.
            e.paramValues[kIntentDensity].store(static_cast<float>(i % 5));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done.store(true);
    });
    sk::EngineSnapshot snapshot;
    while (!done.load()) {
        // Snapshots are taken while the knobs move, and floats 237 to 239 must never be NaN or
        // infinite.
        e.getEngineSnapshot(snapshot);
        for (std::size_t i = 237; i <= 239; ++i)
            ASSERT_TRUE(std::isfinite(snapshot.activeSettings[i]));
    }
    knobs.join();
    // The service thread catches up with the last knob values.
    // The limit only ends a test whose value never comes; no load comes near it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // Polls every 5 ms until a valid record shows the final density.
    while (std::chrono::steady_clock::now() < deadline) {
        e.getEngineSnapshot(snapshot);
        if (snapshot.activeSettings.isValid() && std::fabs(snapshot.activeSettings[620] - 0.04f) < 1e-6f)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FLOAT_EQ(snapshot.activeSettings[620], 0.04f);
}

} // namespace

} // namespace ORVA_TEST_FILE
