// What a few engines hand out, held to fingerprints recorded from an earlier build: every
// host state text, the saved chain file (its time line aside) and the vocal chain's
// output under the chain the engine published. The engines: a fresh one, one that
// built its chains on a made take, the same after presets, knobs, tone overrides and an
// intent re-fit, one on preset chains alone, and one with the rack's parameters set.
// Code that only changes how the chain record is addressed must not move one bit here;
// a change of behaviour that is meant records new values (ORVA_RECORD=1 prints them),
// with the reason in its commit.
#include "builder/PresetChains.h"
#include "engine/params/Parameters.h"
#include "engine/store/ChainStore.h"
#include "support/EngineHost.h"
#include "tests/builder/BuilderTestSignals.h"
#include "tests/chain/VocalChainSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ChainSettings;
using sk::test::EngineHost;

// Parameter indices the tests write through Engine::param; the preset test also writes index 1
// directly.
enum : std::uint32_t {
    kTarget = 2, kToneMatch = 3, kCompression = 4, kAir = 6, kReverb = 10, kDelay = 11, kOutput = 13,
    kPreset = 15, kNotches = 16, kBodyGain = 29, kPresenceGain = 33, kFxPreset = 59, kFxRackOn = 61,
    kFirstSuite = 62, kIntentTone = 406, kIntentDensity = 407, kIntentDistance = 408,
};

// Byte-wise 64-bit FNV-1a: each byte is XORed into the state, then the state is multiplied by the
// prime, so any change to a byte, or to the order of the bytes, changes the result.
std::uint64_t fnv1a(const void* data, std::size_t bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Only size() bytes are hashed; no terminating null is included.
std::uint64_t fnv1a(const std::string& text) { return fnv1a(text.data(), text.size()); }

// One recorded value: the engine label given to expectRecorded, a state key or the text chain file
// or chain output, and its hash.
struct Fingerprint {
    const char* engine;
    const char* what;
    std::uint64_t hash;
};

// Recorded from the code before the chain record's fields were named.
constexpr Fingerprint kRecorded[] = {
    {"fresh", "sets", 0xe68601cd707f290eull},
    {"fresh", "reference", 0xbeaa04d4af37dfe9ull},
    {"fresh", "model", 0xd109c26f601df591ull},
    {"fresh", "levels", 0x2f7cd81d104d99ecull},
    {"fresh", "prep", 0x81001d8bf0945c5dull},
    {"fresh", "suite", 0x251971344dc215c0ull},
    {"fresh", "master", 0xcbf29ce484222325ull},
    {"fresh", "chain", 0xcbf29ce484222325ull},
    {"fresh", "chain file", 0xfed7222ade1b6e00ull},
    {"fresh", "chain output", 0x4099c252e7695cc5ull},
    {"built", "sets", 0xa47ecee1013a934bull},
    {"built", "reference", 0xbeaa04d4af37dfe9ull},
    {"built", "model", 0xa6602af6a0374b5aull},
    {"built", "levels", 0x2f7cd81d104d99ecull},
    {"built", "prep", 0x81001d8bf0945c5dull},
    {"built", "suite", 0x251971344dc215c0ull},
    {"built", "master", 0xcbf29ce484222325ull},
    {"built", "chain", 0xcbf29ce484222325ull},
    {"built", "chain file", 0xa6b4337a41914ca0ull},
    {"built", "chain output", 0x1df5aaeed13a8035ull},
    {"turned", "sets", 0xa47ecee1013a934bull},
    {"turned", "reference", 0xbeaa04d4af37dfe9ull},
    {"turned", "model", 0xa6602af6a0374b5aull},
    {"turned", "levels", 0xbef4eee62104742cull},
    {"turned", "prep", 0x81001d8bf0945c5dull},
    {"turned", "suite", 0x251971344dc215c0ull},
    {"turned", "master", 0xcbf29ce484222325ull},
    {"turned", "chain", 0xcbf29ce484222325ull},
    {"turned", "chain file", 0x55512c67166406dcull},
    {"turned", "chain output", 0x70b08f2cf8990c23ull},
    {"reshaped", "sets", 0x2fe4f46b29d48f69ull},
    {"reshaped", "reference", 0xbeaa04d4af37dfe9ull},
    {"reshaped", "model", 0xa6602af6a0374b5aull},
    {"reshaped", "levels", 0xf3bd70360b86e0ceull},
    {"reshaped", "prep", 0x81001d8bf0945c5dull},
    {"reshaped", "suite", 0x251971344dc215c0ull},
    {"reshaped", "master", 0xcbf29ce484222325ull},
    {"reshaped", "chain", 0xcbf29ce484222325ull},
    {"reshaped", "chain file", 0x25d580dac7f8c586ull},
    {"reshaped", "chain output", 0xb3d064d4615ad2e2ull},
    {"presets", "sets", 0x325b28f67c0ccbfbull},
    {"presets", "reference", 0xbeaa04d4af37dfe9ull},
    {"presets", "model", 0xd109c26f601df591ull},
    {"presets", "levels", 0x2f7cd81d104d99ecull},
    {"presets", "prep", 0x81001d8bf0945c5dull},
    {"presets", "suite", 0x251971344dc215c0ull},
    {"presets", "master", 0xcbf29ce484222325ull},
    {"presets", "chain", 0xcbf29ce484222325ull},
    {"presets", "chain file", 0xc0ed340b95af0ea9ull},
    {"presets", "chain output", 0x6dde75b00e68ed0bull},
    {"rack", "sets", 0xe68601cd707f290eull},
    {"rack", "reference", 0xbeaa04d4af37dfe9ull},
    {"rack", "model", 0xd109c26f601df591ull},
    {"rack", "levels", 0x2f7cd81d104d99ecull},
    {"rack", "prep", 0x81001d8bf0945c5dull},
    {"rack", "suite", 0x251971344dc215c0ull},
    {"rack", "master", 0xcbf29ce484222325ull},
    {"rack", "chain", 0xcbf29ce484222325ull},
    {"rack", "chain file", 0x04655903ad3d8364ull},
    {"rack", "chain output", 0x4099c252e7695cc5ull},
};

// Only whether the variable exists is checked, not its value.
bool recording() { return std::getenv("ORVA_RECORD") != nullptr; }

std::uint64_t recorded(const char* engine, const std::string& what)
{
    // A linear search over the table; a pair it does not hold gives 0, so a new key fails the
    // check until its value is recorded.
    for (const Fingerprint& f : kRecorded)
        if (std::strcmp(f.engine, engine) == 0 && what == f.what)
            return f.hash;
    return 0;
}

// The vocal chain under a record, with the sends open, over a stretch that wakes
// every unit.
std::uint64_t chainOutput(const ChainSettings& record)
{
    // A new chain on each call, so no state left from an earlier render reaches the hash.
    auto chain = std::make_unique<sk::VocalChain>();
    // The chain is prepared before the sends and settings are applied.
    chain->prepare(48000.0);
    // Both sends fully open, so reverb and echo take part in the output.
    chain->amounts.reverbSend = 1.0f;
    chain->amounts.echoSend = 1.0f;
    chain->setSettings(record.data(), 1);
    // Two seconds at 48 kHz: 96000 samples, with the same signal copied to the right channel.
    std::vector<float> left = vctest::voiceLike(48000.0, 48000 * 2);
    std::vector<float> right = left;
    // Rendered in blocks of 256 samples.
    vctest::render(*chain, left, right, 256);
    // Right is appended after left, so one hash covers both channels: 192000 floats, 768000 bytes
    // of raw float bits, where a change in the lowest bit still moves the hash.
    left.insert(left.end(), right.begin(), right.end());
    return fnv1a(left.data(), left.size() * sizeof(float));
}

void expectRecorded(const char* engine, DISTRHO::SkerraPlugin& e)
{
    std::vector<std::pair<std::string, std::uint64_t>> now;
    // The same eight state keys, in the same order, that the exporter reports to the host.
    for (const char* key : {"sets", "reference", "model", "levels", "prep", "suite", "master", "chain"}) {
        const DISTRHO::String text = e.stateText(key);
        now.emplace_back(key, fnv1a(std::string(text.buffer(), text.length())));
    }
    // The saved line is removed before hashing, so records made at different times hash the same.
    now.emplace_back("chain file", fnv1a(sk::ChainStore::withoutSavedLine(sk::ChainStore::makeRecord(e.chainOwner()))));
    ChainSettings published;
    {
        // activeSettings is copied under settingsMutex and the copy is rendered after the lock is
        // released.
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        published = e.activeSettings;
    }
    now.emplace_back("chain output", chainOutput(published));

    // In recording mode each value is printed in the form of a kRecorded entry and nothing is
    // checked, so the test passes whatever it prints.
    for (const auto& [what, hash] : now) {
        if (recording())
            std::printf("    {\"%s\", \"%s\", 0x%016llxull},\n", engine, what.c_str(),
                        static_cast<unsigned long long>(hash));
        else
            EXPECT_EQ(hash, recorded(engine, what)) << engine << ": " << what;
    }
}

// A dummy engine at 48 kHz with 512-sample blocks; with the third argument true no service thread
// starts, so every change below runs on the test thread in the order written.
struct Engine {
    EngineHost host{48000.0, 512, true};
    // host is declared first, so it is built before this reference is bound to its engine.
    DISTRHO::SkerraPlugin& e = host.engine();

    // The clamped value is stored straight into the engine's parameter slot, without going through
    // the exporter's setParameterValue.
    void param(std::uint32_t index, float value) { e.paramValues[index].store(sk::clampParameterValue(index, value)); }
    // Fakes a finished take: writePos marks the end of the real samples, one second of zeros
    // follows them, and the job is marked finished early as TargetReached and Claimed before
    // analyseTakeJob runs on this thread.
    void takeOf(const std::vector<float>& samples)
    {
        sk::CaptureJob& c = e.takeCapture;
        c.start(48000.0, 1.0f);
        c.samples = samples;
        c.samples.resize(samples.size() + 48000);
        c.writePos.store(static_cast<std::int64_t>(samples.size()));
        c.voicedSeconds.store(30.4f);
        c.finishReason = sk::CaptureJob::TargetReached;
        c.finishEarly.store(1);
        c.state.store(sk::CaptureJob::Claimed);
        e.analyseTakeJob();
    }
    // Presets, knobs and tone overrides as a user leaves them.
    void turnKnobs()
    {
        param(kPreset, 3.0f);
        param(kFxPreset, 2.0f);
        param(kToneMatch, 70.0f);
        param(kCompression, 140.0f);
        param(kAir, 2.0f);
        param(kNotches, 0.0f);
        param(kBodyGain, -1.5f);
        param(kPresenceGain, 2.5f);
        param(kReverb, 120.0f);
        param(kDelay, 60.0f);
        param(kOutput, -2.0f);
        // The chain is refitted only after every knob is set, so one refit sees all of them.
        e.refitChain();
    }
};

TEST(RecordedEngines, FreshEngine)
{
    Engine t;
    expectRecorded("fresh", t.e);
}

TEST(RecordedEngines, BuiltOnAMadeTakeThenTurnedAndReshaped)
{
    Engine t;
    t.takeOf(buildertest::voicedTake(3.5, 48000.0, 0.3, 220.0));
    // The recorded values below assume activity reads 4 once the take has been analysed.
    ASSERT_EQ(t.e.activity.load(), 4);
    expectRecorded("built", t.e);

    // Each stage builds on the previous one, so turned and reshaped fingerprint the engine with
    // everything before them already applied.
    t.turnKnobs();
    expectRecorded("turned", t.e);

    t.param(kIntentTone, 40.0f);
    t.param(kIntentDensity, -30.0f);
    t.param(kIntentDistance, 60.0f);
    // refitForIntent comes before refitChain, so the chain is rebuilt after the intent re-fit.
    t.e.refitForIntent();
    t.e.refitChain();
    expectRecorded("reshaped", t.e);
}

TEST(RecordedEngines, PresetChainsWithoutATake)
{
    Engine t;
    {
        const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
        // Five styles stored at even indices 0, 2, 4, 6 and 8 of learnedSets; the second argument
        // cycles 0, 1, 2, 0, 1.
        for (int style = 0; style < 5; ++style) {
            ChainSettings s;
            sk::buildPresetChain(s, style, style % 3, 120.0);
            s[1] = 0.0f; // as a build leaves it
            t.e.learnedSets[static_cast<std::size_t>(2 * style)] = s;
        }
    }
    // The generation is bumped only after the lock is released and every set is written.
    t.e.settingsGeneration.fetch_add(1);
    t.param(1, 2.0f); // the third style
    t.turnKnobs();
    expectRecorded("presets", t.e);
}

TEST(RecordedEngines, RackParametersSet)
{
    Engine t;
    t.param(kFxRackOn, 1.0f);
    // Forty parameters seven apart, from 62 to 62 + 7 * 39 = 335, each set to half its default
    // plus one; a default of 0 gives 1, a default of 10 gives 6.
    for (std::uint32_t i = 0; i < 40; ++i)
        t.param(kFirstSuite + 7 * i, sk::parameterDefault(kFirstSuite + 7 * i) * 0.5f + 1.0f);
    // The suite values are pushed to the engine only by this call, after all forty are set.
    t.e.applySuiteParameters();
    expectRecorded("rack", t.e);
}

} // namespace

} // namespace ORVA_TEST_FILE
