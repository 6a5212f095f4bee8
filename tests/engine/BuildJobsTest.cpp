// The take and reference jobs and the build of the learned sets, on engines without their
// service thread (the test runs the jobs) and with a stand-in for the chain builder that
// records what it is asked for; the threaded cases run under ThreadSanitizer too.
#include "builder/ChainBuilder.h"
#include "builder/MeasureReferenceProfile.h"
#include "dsp/TakeAnalyser.h"
#include "support/AllocationControl.h"
#include "support/EngineHost.h"
#include "tests/support/StatusLines.h"
#include "tests/builder/BuilderTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <optional>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::CaptureJob;
using sk::ChainSettings;
using sk::test::EngineHost;
using Clock = std::chrono::steady_clock;

enum : std::uint32_t { kStyle = 1, kTarget = 2 };

// Status texts the engine is expected to show; they are compared as whole strings, so any change
// of wording in the engine has to be copied here.
constexpr const char* kBuilding = "Building the vocal chain...";
constexpr const char* kNoVoice =
    "Not enough singing or rapping was detected. Play a section where the vocal is clearly present, then try again.";
constexpr const char* kNoReference =
    "No clear vocal in the reference. Use an isolated, professionally mixed vocal (acapella).";
constexpr const char* kReferenceCaptured =
    "Reference captured. Press VUDOVI & VUV on your vocal to build a chain that matches it.";

// One builder call as the recorder sees it: the style, 1 when a reference profile was passed and 0
// when not, and the pass limit; the defaulted == lets whole call lists be compared with one
// EXPECT_EQ.
struct Pair {
    int style, reference, passLimit;
    bool operator==(const Pair&) const = default;
};

// Lets gtest print a Pair, so a failed list comparison shows entries such as "(2,1 limit 0)".
std::ostream& operator<<(std::ostream& os, const Pair& p)
{
    return os << "(" << p.style << "," << p.reference << " limit " << p.passLimit << ")";
}

// Two synthetic takes, each built once on first use and shared by every test: any request above 7
// s gets the 9 s take and anything else the 6 s one, so voice(6.0) and voice(5.0) return the same
// vector.
const std::vector<float>& voice(double seconds)
{
    static std::vector<float> nine = buildertest::voicedTake(9.0, 48000.0);
    static std::vector<float> six = buildertest::voicedTake(6.0, 48000.0, 0.3, 220.0);
    return seconds > 7.0 ? nine : six;
}

// A built set that names its pair: style in float 172, reference in 173.
ChainSettings setFor(int style, int reference)
{
    // Float 0 at 1 is what these tests use to make a set valid; elsewhere they clear it to 0 to
    // make a set invalid.
    ChainSettings s;
    s[0] = 1.0f;
    s[172] = static_cast<float>(style);
    s[173] = static_cast<float>(reference);
    return s;
}

// An engine from EngineHost at 48 kHz with blocks of 512, whose builder hook is replaced by a
// recorder, so a test can call the jobs directly and then read back which pairs were asked for.
struct Engine {
    EngineHost host{48000.0, 512, true};
    // A reference into host, so it must stay declared after host: members are built in declaration
    // order.
    DISTRHO::SkerraPlugin& e = host.engine();
    // One entry per builder call, in call order; references runs parallel to it, index for index.
    std::vector<Pair> calls;
    // The profile each build was given, copied: the engine's own lives only as long as
    // its build job.
    std::vector<std::optional<sk::ReferenceProfile>> references;
    // Runs before each pair is built; returns false to build nothing (as a stop does).
    std::function<bool(int call)> beforeBuild = [](int) { return true; };
    // Filled on the first builder call only, to check what the engine showed while a build was
    // under way.
    std::string statusAtFirstBuild;
    // Stays -1 when no build ran.
    int activityAtFirstBuild = -1;

    Engine()
    {
        // The hook fills out and returns true for a stored set, false for a refused one; the
        // unnamed float and the intent are ignored. Every call also checks that the take is valid,
        // that its sample count matches and that the rate is 48000.
        e.setBuilder = [this](ChainSettings& out, const sk::TakeAnalysis& take, const std::vector<float>& samples,
                              double rate, float, int style, const sk::ReferenceProfile* reference, int passLimit,
                              const sk::ChainIntent&) {
            if (calls.empty()) {
                statusAtFirstBuild = e.status();
                activityAtFirstBuild = e.activity.load();
            }
            // The call is recorded before beforeBuild runs, so a pair that is stopped or throws
            // still appears in calls.
            calls.push_back({style, reference != nullptr ? 1 : 0, passLimit});
            references.push_back(reference != nullptr ? std::optional<sk::ReferenceProfile>(*reference)
                                                      : std::nullopt);
            EXPECT_TRUE(take.valid);
            EXPECT_EQ(samples.size(), take.samples);
            EXPECT_EQ(rate, 48000.0);
            // beforeBuild receives the 1-based count of calls so far, so call 1 is the first pair.
            if (!beforeBuild(static_cast<int>(calls.size())))
                return false;
            // The stored set carries its own pair, so a test can read which pair filled which
            // slot.
            out = setFor(style, reference != nullptr ? 1 : 0);
            return true;
        };
    }

    void param(std::uint32_t index, float value) { e.paramValues[index].store(value); }
    // Copies a learned set under settingsMutex, the lock taken around the engine's learnedSets
    // here.
    ChainSettings set(std::size_t i) const
    {
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        return e.learnedSets[i];
    }
    // Slot i gets setFor(i / 2, i % 2), matching the layout style * 2 + reference: slot 5 holds
    // style 2 with a reference, slot 4 style 2 plain.
    void markAllSets()
    {
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        for (std::size_t i = 0; i < e.learnedSets.size(); ++i)
            e.learnedSets[i] = setFor(static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    // Float 0 at 1 is enough for the profile to count as valid here, and 3.5 in float 7 is the
    // marker later checked in the profile the builder received.
    void validReference()
    {
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        e.reference[0] = 1.0f;
        e.reference[7] = 3.5f;
    }
    // A take capture that heard its target, claimed by the service loop.
    void claimTake(const std::vector<float>& samples, double roomSeconds = 1.0,
                   std::int32_t reason = CaptureJob::TargetReached, float heard = 30.4f)
    {
        // Sets the capture up as a finished, claimed capture; state is stored last, after every
        // other field.
        CaptureJob& c = e.takeCapture;
        c.start(48000.0, 1.0f);
        c.samples = samples;
        // Grows the buffer by roomSeconds of zeros past the heard samples, so the job can see how
        // much room is left: 1.0 adds 48000 samples.
        c.samples.resize(samples.size() + static_cast<std::size_t>(roomSeconds * 48000.0));
        // writePos marks the end of the heard part; the padding past it counts as unused room.
        c.writePos.store(static_cast<std::int64_t>(samples.size()));
        c.voicedSeconds.store(heard);
        c.finishReason = reason;
        // silenceRun and finishEarly are given non-zero values so a test can see the job reset
        // them when it keeps listening.
        c.silenceRun = 777;
        c.finishEarly.store(1);
        c.state.store(CaptureJob::Claimed);
    }
    // Like claimTake for the reference capture, but with no room past the samples and always
    // TargetReached.
    void claimReference(const std::vector<float>& samples)
    {
        CaptureJob& c = e.referenceCapture;
        c.start(48000.0, 1.0f);
        c.samples = samples;
        c.writePos.store(static_cast<std::int64_t>(samples.size()));
        c.finishReason = CaptureJob::TargetReached;
        c.state.store(CaptureJob::Claimed);
    }
};

TEST(EngineBuild, PairsInTheirOrderWithTheirPassLimits)
{
    struct Case {
        const char* what;
        int style;
        bool target;
        bool referenceJob;
        bool profile;
        std::vector<std::pair<int, int>> pairs;
    };
    // Without a profile the style on screen comes first and the other styles follow in ascending
    // order: style 2 gives 2, 0, 1, 3, 4.
    const std::vector<std::pair<int, int>> plain2 = {{2, 0}, {0, 0}, {1, 0}, {3, 0}, {4, 0}};
    // With Target and a profile the matched set of the style on screen leads: style 2 gives (2,1),
    // then the plain sets 2, 0, 1, 3, 4, then the matched 0, 1, 3, 4, skipping (2,1) as already
    // built.
    const Case cases[] = {
        {"take, Target off, no profile", 2, false, false, false, plain2},
        {"take, Target on, no profile", 2, true, false, false, plain2},
        {"take, Target off, a profile", 2, false, false, true,
         {{2, 0}, {0, 0}, {1, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"take, Target on, a profile", 2, true, false, true,
         {{2, 1}, {2, 0}, {0, 0}, {1, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}, {3, 1}, {4, 1}}},
        {"take, style 0", 0, false, false, false, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"take, style 4, Target on", 4, true, false, true,
         {{4, 1}, {4, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"reference, Target off", 3, false, true, true, {{3, 1}, {0, 1}, {1, 1}, {2, 1}, {4, 1}}},
        {"reference, Target on", 3, true, true, true, {{3, 1}, {0, 1}, {1, 1}, {2, 1}, {4, 1}}},
        {"reference, style 0", 0, true, true, true, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"reference job without a valid profile", 1, true, true, false, {}},
    };
    for (const Case& c : cases) {
        Engine t;
        // The 0.3 checks that the style parameter is rounded and not truncated to the wrong style.
        t.param(kStyle, static_cast<float>(c.style) + 0.3f); // rounded
        t.param(kTarget, c.target ? 1.0f : 0.0f);
        if (c.profile)
            t.validReference();
        {
            const std::lock_guard<std::mutex> lock(t.e.lastTakeMutex);
            // Written under lastTakeMutex as a take job would, since buildVocalChain builds from
            // lastTake and lastTakeSamples.
            t.e.lastTake = sk::analyseTake(voice(6.0).data(), voice(6.0).size(), 48000.0, nullptr);
            t.e.lastTakeSamples = voice(6.0);
        }
        // Each stored pair adds one to the generation, so ten pairs add ten.
        const int generation = t.e.settingsGeneration.load();
        // 1 runs the build as a reference job, 0 as a take job.
        t.e.buildVocalChain(c.referenceJob ? 1 : 0);
        std::vector<Pair> want;
        for (std::size_t i = 0; i < c.pairs.size(); ++i)
            want.push_back({c.pairs[i].first, c.pairs[i].second, i == 0 ? 0 : 2});
        EXPECT_EQ(t.calls, want) << c.what;
        for (std::size_t i = 0; i < t.calls.size(); ++i) {
            // The 3.5 at float 7 shows the builder got the stored profile, checked on the copy
            // since the engine's own is gone after the job.
            if (t.references[i].has_value()) {
                EXPECT_EQ(t.references[i]->values[7], 3.5f) << c.what << ": the stored profile";
            }
        }
        for (const auto& [style, reference] : c.pairs) {
            // Each built pair must sit in slot style * 2 + reference.
            const ChainSettings s = t.set(static_cast<std::size_t>(style * 2 + reference));
            EXPECT_TRUE(s.isValid()) << c.what;
            EXPECT_EQ(s[172], static_cast<float>(style)) << c.what;
        }
        EXPECT_EQ(t.e.buildTotal.load(), static_cast<int>(c.pairs.size())) << c.what;
        EXPECT_EQ(t.e.buildDone.load(), static_cast<int>(c.pairs.size())) << c.what;
        EXPECT_EQ(t.e.settingsGeneration.load(), generation + static_cast<int>(c.pairs.size())) << c.what;
        // Activity is 3 while building (checked below) and 4 after, or 0 when no pair was built.
        EXPECT_EQ(t.e.activity.load(), c.pairs.empty() ? 0 : 4) << c.what;
        EXPECT_EQ(t.e.status(), "") << c.what;
        if (!c.pairs.empty()) {
            EXPECT_EQ(t.statusAtFirstBuild, kBuilding) << c.what;
            EXPECT_EQ(t.activityAtFirstBuild, 3) << c.what;
        }
        // The chain on screen is published (a reference build without Target has built
        // no plain set to show).
        const bool shown = !c.pairs.empty() && (!c.referenceJob || c.target);
        EXPECT_EQ(t.e.activeIds[0].load(), shown ? c.style : -1) << c.what;
        // activeIds[1] is 1 only with Target on and a profile present.
        EXPECT_EQ(t.e.activeIds[1].load(), shown && c.target && c.profile ? 1 : 0) << c.what;
    }
}

TEST(EngineBuild, AStopKeepsThePairsAlreadyBuilt)
{
    struct Case {
        const char* what;
        int stopAt;       // the pair during which the stop arrives
        bool plainSets;   // the plain sets of an earlier take are valid (a reference job)
        int activity;
    };
    const Case cases[] = {
        {"during the third pair", 3, false, 4},
        {"before the first pair", 1, false, 0},
        {"before the first pair of a reference build", 1, true, 4},
    };
    for (const Case& c : cases) {
        Engine t;
        // The reference case starts with all ten sets valid; the odd slots are cleared below so
        // only the plain sets remain.
        if (c.plainSets)
            t.markAllSets();
        t.validReference();
        {
            const std::lock_guard<std::mutex> lock(t.e.lastTakeMutex);
            t.e.lastTake = sk::analyseTake(voice(6.0).data(), voice(6.0).size(), 48000.0, nullptr);
            t.e.lastTakeSamples = voice(6.0);
        }
        // In the take cases every set starts invalid, so any valid set afterwards was built by
        // this run.
        if (!c.plainSets) {
            const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
            for (auto& s : t.e.learnedSets)
                s[0] = 0.0f;
        } else {
            const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
            // Odd slots are the reference sets, style * 2 + 1.
            for (std::size_t i = 1; i < 10; i += 2)
                t.e.learnedSets[i][0] = 0.0f;
        }
        // The stop arrives during call stopAt, which is then refused, so that pair is recorded but
        // never stored.
        t.beforeBuild = [&](int call) {
            if (call == c.stopAt) {
                t.e.stopBuild.store(1); // a new listen started
                return false;                // and the builder stopped
            }
            return true;
        };
        t.e.buildVocalChain(c.plainSets ? 1 : 0);
        // calls.size() equal to stopAt shows the engine checks the stop before each pair.
        EXPECT_EQ(static_cast<int>(t.calls.size()), c.stopAt) << c.what << ": no pair starts after the stop";
        EXPECT_EQ(t.e.buildDone.load(), c.stopAt - 1) << c.what;
        for (int i = 0; i < static_cast<int>(t.calls.size()); ++i) {
            const Pair p = t.calls[static_cast<std::size_t>(i)];
            // E.g. stopAt 3: pairs 1 and 2 are stored, pair 3 is not.
            EXPECT_EQ(t.set(static_cast<std::size_t>(p.style * 2 + p.reference)).isValid(), i + 1 < c.stopAt)
                << c.what << " pair " << i + 1;
        }
        int valid = 0;
        for (std::size_t i = 0; i < 10; ++i)
            valid += t.set(i).isValid() ? 1 : 0;
        // The reference case keeps its five plain sets and builds none; the take cases keep only
        // the stopAt - 1 pairs built.
        EXPECT_EQ(valid, c.plainSets ? 5 : c.stopAt - 1) << c.what;
        // Activity follows what is left: 4 while any set is valid, 0 when none is.
        EXPECT_EQ(t.e.activity.load(), c.activity) << c.what;
        EXPECT_EQ(t.e.status(), "") << c.what;
    }
}

TEST(EngineTakeJob, AValidTakeReplacesTheTakeAndBuilds)
{
    Engine t;
    // All ten sets start valid, so the check below can see the reference sets dropped by a new
    // take.
    t.markAllSets();
    {
        const std::lock_guard<std::mutex> lock(t.e.levelsMutex);
        // A preset level entry the job is expected to clear.
        t.e.presetLevels.push_back({});
    }
    t.e.tempo = 123.0f;
    // Without the job clearing this, the build would stop at once and the builder would see no
    // calls.
    t.e.stopBuild.store(1); // left over from the listen that made the take
    const std::vector<float>& take = voice(6.0);
    t.claimTake(take);
    t.e.analyseTakeJob();

    // Analysed again independently, to compare with what the job stored.
    const sk::TakeAnalysis analysis = sk::analyseTake(take.data(), take.size(), 48000.0, nullptr);
    ASSERT_TRUE(analysis.valid);
    EXPECT_EQ(t.e.takeCapture.state.load(), CaptureJob::Idle);
    EXPECT_EQ(t.e.takeAnalysed.load(), 1);
    {
        const std::lock_guard<std::mutex> lock(t.e.lastTakeMutex);
        EXPECT_EQ(t.e.lastTakeSamples, take);
        EXPECT_TRUE(t.e.lastTake.valid);
        EXPECT_EQ(t.e.lastTake.frameClasses, analysis.frameClasses);
        EXPECT_EQ(t.e.lastTakeRate, 48000.0);
        EXPECT_EQ(t.e.lastTakeTempo, 123.0f);
        EXPECT_EQ(t.e.baseLoudnessKey, -1);
        EXPECT_EQ(t.e.levelWindow[0], 0);
        // At 6 s the level window covers the whole take.
        EXPECT_EQ(t.e.levelWindow[1], static_cast<std::int64_t>(take.size())) << "6 s: the whole take";
    }
    {
        const std::lock_guard<std::mutex> lock(t.e.levelsMutex);
        EXPECT_TRUE(t.e.presetLevels.empty());
    }
    const sk::VoiceModel model = sk::buildVoiceModel(analysis);
    {
        const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
        EXPECT_EQ(std::memcmp(t.e.voiceModel.data(), model.values.data(), sizeof(float) * model.values.size()), 0);
    }
    ASSERT_EQ(t.calls.size(), 5u) << "the stop left over from the listen was cleared";
    // Even slots are the five plain sets built from the new take; odd slots are the reference
    // sets, now invalid.
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(t.set(i).isValid(), i % 2 == 0) << "set " << i << ": the old reference sets are gone";
    EXPECT_EQ(t.e.activity.load(), 4);
    EXPECT_EQ(t.e.status(), "");
}

TEST(EngineTakeJob, LittleVoiceKeepsTheCaptureListening)
{
    struct Case {
        const char* what;
        double seconds; // of voice in the capture
        double room;    // seconds left in its buffer
        std::int32_t reason;
        bool extends;
    };
    // Only the first case keeps listening: about 9 s of voice with 15 s of room. 8 s of room is
    // not enough, and FinishedEarly or BufferFull never extend.
    const Case cases[] = {
        {"9 s of voice, 15 s of room", 9.0, 15.0, CaptureJob::TargetReached, true},
        {"9 s of voice, 8 s of room", 9.0, 8.0, CaptureJob::TargetReached, false},
        {"finished early", 9.0, 15.0, CaptureJob::FinishedEarly, false},
        {"the buffer filled", 9.0, 15.0, CaptureJob::BufferFull, false},
    };
    for (const Case& c : cases) {
        Engine t;
        const std::vector<float>& take = voice(c.seconds);
        t.claimTake(take, c.room, c.reason, 30.4f);
        t.e.analyseTakeJob();
        CaptureJob& capture = t.e.takeCapture;
        if (!c.extends) {
            EXPECT_EQ(capture.state.load(), CaptureJob::Idle) << c.what;
            EXPECT_EQ(t.calls.size(), 5u) << c.what << ": analysed and built";
            continue;
        }
        // The bounds confirm the 9 s take has between 7 and 12 s of voice, so the case tests what
        // it claims.
        const sk::TakeAnalysis analysis = sk::analyseTake(take.data(), take.size(), 48000.0, nullptr);
        ASSERT_LT(analysis.voiceSeconds, 12.0f);
        ASSERT_GT(analysis.voiceSeconds, 7.0f);
        EXPECT_EQ(capture.state.load(), CaptureJob::Capturing) << c.what;
        // 60.4 is 30 s beyond the 30.4 s passed as heard.
        EXPECT_FLOAT_EQ(capture.targetSeconds.load(), 60.4f) << c.what;
        EXPECT_EQ(capture.silenceRun, 0) << c.what;
        EXPECT_EQ(capture.finishEarly.load(), 0) << c.what;
        EXPECT_EQ(capture.finishReason, 0) << c.what;
        // writePos is unchanged, so listening goes on after the samples already heard.
        EXPECT_EQ(capture.writePos.load(), static_cast<std::int64_t>(take.size())) << c.what << ": samples kept";
        EXPECT_EQ(t.e.activity.load(), 1) << c.what;
        char want[200];
        // The expected text has 30 written in, matching the 30.4 s passed as heard; only the
        // voiced seconds are filled in, rounded to nearest by lround.
        std::snprintf(want, sizeof want,
                      "Heard 30 s, but only %d s of it sounded like a voice. Still listening - keep the vocal playing.",
                      static_cast<int>(std::lround(analysis.voiceSeconds)));
        EXPECT_EQ(t.e.status(), want) << c.what;
        EXPECT_TRUE(t.calls.empty()) << c.what;
        EXPECT_EQ(t.e.takeAnalysed.load(), 0) << c.what;
    }
}

TEST(EngineTakeJob, NoVoiceLeavesEverythingAsItWas)
{
    for (bool learned : {false, true}) {
        Engine t;
        if (learned)
            t.markAllSets();
        // Five seconds of silence, ended early, so the analysis finds no voice.
        t.claimTake(std::vector<float>(48000 * 5, 0.0f), 1.0, CaptureJob::FinishedEarly);
        t.e.analyseTakeJob();
        EXPECT_EQ(t.e.takeCapture.state.load(), CaptureJob::Idle);
        EXPECT_EQ(t.e.status(), kNoVoice);
        // Activity stays 4 when earlier sets exist and 0 when there are none.
        EXPECT_EQ(t.e.activity.load(), learned ? 4 : 0);
        EXPECT_EQ(t.set(3).isValid(), learned);
        EXPECT_EQ(t.e.takeAnalysed.load(), 0);
        EXPECT_TRUE(t.calls.empty());
    }
}

// A take with one sample that is not finite still analyses as a voice, so the take job
// asks the engine's own builder for every pair: each is refused, no set is stored, and
// nothing the engine keeps of its chains holds a value that is not finite.
TEST(EngineTakeJob, ATakeWithASampleThatIsNotFiniteBuildsNoChain)
{
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EngineHost host{48000.0, 512, true};
        DISTRHO::SkerraPlugin& e = host.engine();
        std::vector<float> take = voice(6.0);
        // The bad value sits at 2 s, inside the take.
        take[2 * 48000] = bad;
        CaptureJob& c = e.takeCapture;
        c.start(48000.0, 1.0f);
        c.samples = take;
        c.writePos.store(static_cast<std::int64_t>(take.size()));
        c.finishReason = CaptureJob::FinishedEarly;
        c.state.store(CaptureJob::Claimed);
        e.analyseTakeJob();

        EXPECT_EQ(e.takeAnalysed.load(), 1) << bad << ": analysed as a voice";
        // The engine's own builder was asked for the five plain pairs and refused each, so
        // buildDone stays 0.
        EXPECT_EQ(e.buildTotal.load(), 5) << bad;
        EXPECT_EQ(e.buildDone.load(), 0) << bad;
        EXPECT_EQ(e.activity.load(), 0) << bad;
        const auto finite = [](float x) { return std::isfinite(x); };
        const std::lock_guard<std::mutex> lock(e.settingsMutex);
        for (std::size_t i = 0; i < e.learnedSets.size(); ++i) {
            EXPECT_FALSE(e.learnedSets[i].isValid()) << bad << " set " << i;
            EXPECT_TRUE(std::all_of(e.learnedSets[i].values.begin(), e.learnedSets[i].values.end(), finite))
                << bad << " set " << i;
        }
        EXPECT_FALSE(e.activeSettings.isValid()) << bad;
        EXPECT_TRUE(std::all_of(e.activeSettings.values.begin(), e.activeSettings.values.end(), finite)) << bad;
        EXPECT_TRUE(std::all_of(e.voiceModel.begin(), e.voiceModel.end(), finite)) << bad;
    }
}

TEST(EngineReferenceJob, StoresTheProfileAndBuildsTheMatchedSets)
{
    // Without a take: the profile alone, and the next take builds all ten.
    Engine t;
    t.markAllSets();
    // Style 3, so a build with a take starts with (3,1).
    t.param(kStyle, 3.0f);
    const int generation = t.e.settingsGeneration.load();
    t.claimReference(voice(6.0));
    t.e.analyseReferenceJob();
    EXPECT_EQ(t.e.referenceCapture.state.load(), CaptureJob::Idle);
    EXPECT_EQ(t.e.status(), kReferenceCaptured);
    // Storing the profile alone adds one to the generation with no builder call.
    EXPECT_EQ(t.e.settingsGeneration.load(), generation + 1);
    EXPECT_TRUE(t.calls.empty());
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(t.set(i).isValid(), i % 2 == 0) << i;
    EXPECT_EQ(t.e.activity.load(), 4);
    const sk::TakeAnalysis analysis = sk::analyseTake(voice(6.0).data(), voice(6.0).size(), 48000.0, nullptr);
    const sk::ReferenceProfile profile =
        sk::measureReferenceProfile(analysis, voice(6.0).data(), voice(6.0).size(), 48000.0);
    ASSERT_TRUE(profile.isValid());
    {
        const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
        // 54 floats, the size of the engine's reference array.
        EXPECT_EQ(std::memcmp(t.e.reference.data(), profile.values.data(), sizeof(float) * 54), 0);
    }
    t.claimTake(voice(9.0), 1.0, CaptureJob::FinishedEarly);
    t.e.analyseTakeJob();
    // With a profile stored, the next take builds all ten pairs.
    EXPECT_EQ(t.calls.size(), 10u);

    // With a take: the five matched sets, the style on screen first.
    t.calls.clear();
    t.claimReference(voice(9.0));
    t.e.analyseReferenceJob();
    const std::vector<Pair> want = {{3, 1, 0}, {0, 1, 2}, {1, 1, 2}, {2, 1, 2}, {4, 1, 2}};
    EXPECT_EQ(t.calls, want);
    EXPECT_EQ(t.e.activity.load(), 4);
    EXPECT_EQ(t.e.status(), "");

    // No voice in the reference: the stored one stays.
    std::array<float, 54> before{};
    {
        const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
        before = t.e.reference;
    }
    t.calls.clear();
    // Four seconds of silence: no voice in this reference.
    t.claimReference(std::vector<float>(48000 * 4, 0.0f));
    t.e.analyseReferenceJob();
    EXPECT_EQ(t.e.status(), kNoReference);
    EXPECT_TRUE(t.calls.empty());
    EXPECT_EQ(t.e.activity.load(), 4);
    const std::lock_guard<std::mutex> lock(t.e.settingsMutex);
    EXPECT_EQ(t.e.reference, before);
    // Slot 1, built from the earlier profile, stays valid.
    EXPECT_TRUE(t.e.learnedSets[1].isValid());
}

TEST(EngineTakeJob, AFailureFreesTheCaptureForTheNextListen)
{
    struct Case {
        const char* what;
        bool builderThrows;
    };
    for (const Case& c : {Case{"a throwing builder", true}, Case{"no memory for the analysis", false}}) {
        sk::test::StatusLines lines;
        Engine t;
        lines.listen(t.e);
        t.markAllSets();
        const std::vector<float>& take = voice(6.0);
        if (c.builderThrows) {
            // Throws on the second call, after the first pair was stored.
            t.beforeBuild = [](int call) -> bool {
                if (call == 2)
                    throw std::bad_alloc();
                return true;
            };
        }
        t.claimTake(take);
        if (!c.builderThrows)
            testalloc::failFrom.store(take.size() * sizeof(float)); // the take's copy and the analysis fail
        t.e.analyseTakeJob();
        testalloc::failFrom.store(0);
        EXPECT_EQ(t.e.takeCapture.state.load(), CaptureJob::Idle) << c.what;
        EXPECT_EQ(t.e.status(), "") << c.what;
        // A throw while building comes after the analysis, so the take still counts as analysed.
        EXPECT_EQ(t.e.takeAnalysed.load(), c.builderThrows ? 1 : 0) << c.what;
        if (c.builderThrows) {
            // The first pair was stored before the failure; the rest of this take's sets are invalid.
            EXPECT_TRUE(t.set(0).isValid()) << c.what;
            EXPECT_FALSE(t.set(2).isValid()) << c.what;
        } else {
            EXPECT_TRUE(t.set(3).isValid()) << c.what << ": the sets stay";
        }
        // Activity is 4 in both cases, since valid sets remain.
        EXPECT_EQ(t.e.activity.load(), 4) << c.what;

        const std::size_t from = lines.count();
        // The file does not exist; only whether the listen is accepted matters here.
        t.e.loadFileForListening("/nonexistent-folder/take.wav");
        const auto accepted = lines.first(from, [](const sk::test::StatusLines::Line&) { return true; });
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->text, "Reading the file...") << c.what << ": the next listen is accepted";
        // The listen's last step is the reader's message.
        ASSERT_TRUE(lines.firstFromAJob(from)) << c.what;
        // listenRunning back at 0 shows the listen finished after the reader failed.
        EXPECT_EQ(t.e.listenRunning.load(), 0) << c.what;
    }
}

TEST(EngineIntentRefit, AFailedRebuildKeepsTheSetAndEndsTheBuild)
{
    Engine t;
    t.markAllSets();
    t.param(406, 50.0f); // Intent Tone
    t.e.takeAnalysed.store(1);
    t.e.activity.store(4);
    // A builder that always throws; refitForIntent has to catch it.
    t.e.intentBuilder = [](ChainSettings&, const sk::TakeAnalysis&, const std::vector<float>&, double, float, int,
                           const sk::ReferenceProfile*, int, const sk::ChainIntent&) -> bool {
        throw std::bad_alloc();
    };
    const ChainSettings before = t.set(0);
    const int generation = t.e.settingsGeneration.load();
    EXPECT_NO_THROW(t.e.refitForIntent());
    // Compared byte for byte, so the set must be left exactly as it was.
    EXPECT_EQ(std::memcmp(t.set(0).data(), before.data(), sizeof(float) * ChainSettings::kCount), 0);
    EXPECT_EQ(t.e.settingsGeneration.load(), generation);
    EXPECT_EQ(t.e.activity.load(), 4) << "not left at 3, where no re-fit would run again";
    EXPECT_EQ(t.e.status(), "");
}

} // namespace

} // namespace ORVA_TEST_FILE
