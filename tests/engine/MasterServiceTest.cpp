/*
 * Tests the engine's MASTER service step. It checks when a stored master result is decided again
 * after parameter moves, how kept song sections and a heard song feed a decision, and what a rate
 * change during a listen leaves in force. It also checks that a result or a clear landing from
 * another thread during a decision wins over it. MasterService hosts one engine, loads the
 * "master" state built by masterText and drives serviceMaster through a fake clock advanced by
 * step. captureSong fills the analyser as if a song had been heard, and the threaded tests hook
 * masterDecided to act at the moment a decision is made.
 */
#include "engine/records/FloatArray.h"
#include "master/MasterDecisions.h"
#include "master/PrefsMatch.h"
#include "tests/support/EngineHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::EngineHost;

// Parameter indices of the target, the own loudness, the tone amount and the trim.
// kSettingsToneAmount is where the decided settings hold the tone amount as a fraction, so 80
// becomes 0.8.
constexpr std::uint32_t kTarget = 219, kLufs = 220, kToneAmount = 223, kTrim = 232;
constexpr std::size_t kSettingsToneAmount = 91;

sk::master::SongAnalysis validSong()
{
    sk::master::SongAnalysis song;
    song[0] = 1.0f;
    song[2] = 30.0f;
    song[3] = 28.0f;
    song[4] = -11.5f;
    song[7] = 6.5f;
    song[8] = -0.5f;
    song[10] = 12.25f;
    // 31 values at indices 79 to 109, rising from -7.5 to 7.5 in steps of 0.5.
    for (int b = 0; b < 31; ++b)
        song[79 + static_cast<std::size_t>(b)] = 0.5f * static_cast<float>(b - 15);
    song[300] = 240.0f;
    return song;
}

// The "master" state text holding a valid song and the settings decided for it at the
// given preferences (the defaults of the MASTER parameters unless told).
std::string masterText(const sk::master::Prefs& prefs = {})
{
    // The state is laid out in this order: these two leading floats, the song values, 94, the
    // settings decided at prefs, then seven trailing floats.
    std::vector<float> v = {1.0f, 303.0f};
    const sk::master::SongAnalysis song = validSong();
    v.insert(v.end(), song.values.begin(), song.values.end());
    v.push_back(94.0f);
    sk::master::MasterSettings settings;
    sk::master::decideMasterSettings(settings, song, prefs);
    v.insert(v.end(), settings.values.begin(), settings.values.end());
    v.insert(v.end(), {6.0f, 0.0f, 0.0f, -70.0f, 0.0f, 0.0f, 0.0f});
    std::string text;
    // Serialised with writeFloatArray, the form that applyStateText reads back under the "master"
    // key.
    sk::writeFloatArray(text, v.data(), static_cast<int>(v.size()));
    return text;
}

struct MasterService {
    EngineHost host;
    std::int64_t now = 1'000'000'000;

    DISTRHO::SkerraPlugin& e() const { return host.engine(); }

    explicit MasterService(double rate = 48000.0)
        : host(rate, 512, true)
    {
        // The engine's MASTER clock reads now, which only step changes. Loading the state puts the
        // stored result in force, state 3.
        e().masterClock = [this] { return now; };
        e().applyStateText("master", masterText().c_str());
    }

    int results() const { return e().masterResultCounter.load(); }
    sk::master::MasterSettings settings() const
    {
        std::lock_guard<std::mutex> lock(e().masterMutex);
        return e().masterSettings;
    }
    // One MASTER step ms milliseconds after the last one.
    void step(double ms)
    {
        // Milliseconds become nanoseconds, so step(1e-6) moves the clock by exactly 1 ns.
        now += static_cast<std::int64_t>(ms * 1e6);
        e().serviceMaster();
    }
};

TEST(MasterService, AMovedAmountIsDecidedAgainOnce350msAfterTheLastMove)
{
    MasterService s;
    ASSERT_EQ(s.e().masterResultState.load(), 3);
    const int start = s.results();
    // Two steps with no parameter move: the settings match the parameters, so nothing is decided.
    s.step(0);
    s.step(1000);
    EXPECT_EQ(s.results(), start) << "settings that match are left alone";

    s.e().paramValues[kToneAmount].store(90.0f);
    s.step(0);
    s.step(200);
    s.e().paramValues[kToneAmount].store(80.0f);
    s.step(0);
    // The last move was seen at step(0). Exactly 350 ms later nothing is decided, and 1 ns more
    // goes past 350 ms and decides once, with the amount 80 as 0.8.
    s.step(350);
    EXPECT_EQ(s.results(), start) << "350 ms after the last move is not yet more than 350 ms";
    s.step(1e-6);
    EXPECT_EQ(s.results(), start + 1);
    EXPECT_NEAR(s.settings()[kSettingsToneAmount], 0.8f, 1e-6f);
    // Once decided, the settings match the parameters again, so further steps decide nothing.
    s.step(15);
    s.step(5000);
    EXPECT_EQ(s.results(), start + 1) << "decided once: the settings match again";
}

TEST(MasterService, ParameterChangesThatLeaveTheSettingsMatching)
{
    struct Case {
        std::uint32_t param;
        float value;
        bool hashMoves;
        const char* what;
    };
    // A trim move leaves the parameter hash alone. A loudness of -10 moves the hash, yet the
    // decided settings still match. Neither case decides again.
    for (const Case c : {Case{kTrim, 4.0f, false, "trim is no preference"},
                         Case{kLufs, -10.0f, true, "own loudness under the Streaming target"}}) {
        MasterService s;
        s.step(0);
        const std::int32_t hash = s.e().masterParamHash;
        const int start = s.results();
        s.e().paramValues[c.param].store(c.value);
        s.step(15);
        EXPECT_EQ(s.e().masterParamHash != hash, c.hashMoves) << c.what;
        s.step(1000);
        s.step(1000);
        EXPECT_EQ(s.results(), start) << c.what;
    }
}

TEST(MasterService, NothingIsDecidedWithoutAStoredAnalysis)
{
    MasterService s;
    // An empty "master" text clears the stored result to state 0, after which a target move has
    // nothing to decide from.
    s.e().applyStateText("master", "");
    ASSERT_EQ(s.e().masterResultState.load(), 0);
    const int start = s.results();
    s.e().paramValues[kTarget].store(2.0f);
    s.step(0);
    s.step(1000);
    EXPECT_EQ(s.results(), start);
}

// Two seconds of loud stereo noise stand for a picked section.
sk::master::SongChunk noiseSection()
{
    sk::master::SongChunk chunk;
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 0.25f);
    // 96000 frames, two seconds at 48 kHz, with a loudness given as -12 LUFS.
    for (int i = 0; i < 96000; ++i) {
        chunk.left.push_back(noise(rng));
        chunk.right.push_back(noise(rng));
    }
    chunk.loudnessLufs = -12.0f;
    return chunk;
}

TEST(MasterService, DroppedSectionsLeaveTheDecisionUncalibrated)
{
    MasterService s;
    s.e().songSections.push_back(noiseSection());
    s.e().songFeaturesKept.store(1);

    sk::master::Prefs loud;
    loud.target = 2;
    sk::master::MasterSettings plain;
    sk::master::decideMasterSettings(plain, validSong(), loud);

    // With a kept section, the Loud target gives a target of -9 in settings[1], but the values
    // differ from the analysis-only decision at the same prefs.
    s.e().paramValues[kTarget].store(2.0f);
    s.step(0);
    s.step(400);
    const sk::master::MasterSettings calibrated = s.settings();
    EXPECT_EQ(calibrated[1], -9.0f);
    EXPECT_NE(calibrated.values, plain.values) << "calibrated on the section";

    // A clear request in the next step drops the sections and the kept flag. The next decision, at
    // target 3, must then equal the analysis-only decision float for float.
    s.e().clearSongFeatures.store(1);
    s.step(0);
    EXPECT_TRUE(s.e().songSections.empty());
    EXPECT_EQ(s.e().songFeaturesKept.load(), 0);
    sk::master::Prefs club;
    club.target = 3;
    sk::master::decideMasterSettings(plain, validSong(), club);
    s.e().paramValues[kTarget].store(3.0f);
    s.step(0);
    s.step(400);
    const sk::master::MasterSettings after = s.settings();
    for (std::size_t i = 0; i < plain.values.size(); ++i)
        EXPECT_EQ(after[i], plain[i]) << "decided from the analysis alone, float " << i;
}

TEST(MasterService, ARateChangeDuringAListenLeavesTheStoredResultInForce)
{
    for (const bool stored : {true, false}) {
        MasterService s;
        if (!stored)
            s.e().applyStateText("master", "");
        s.e().songAnalyzer.listenState.store(1);
        // The rate change ends the listen (state 0) and sets the status text. Whatever result was
        // stored stays, state 3 or state 0.
        s.host.exporter->setSampleRate(44100.0, true);
        EXPECT_EQ(s.e().songAnalyzer.listenState.load(), 0);
        EXPECT_EQ(s.e().masterResultState.load(), stored ? 3 : 0);
        EXPECT_EQ(std::string(s.e().status()),
                  "The sample rate changed while ORVA listened to the song: press LISTEN TO THE SONG again.");

        const int start = s.results();
        s.e().paramValues[kToneAmount].store(80.0f);
        s.step(0);
        s.step(400);
        // A later tone move still decides again, but only where a stored result exists.
        EXPECT_EQ(s.results(), stored ? start + 1 : start) << "later changes still decide again";
    }
}

// Stands in for the capture that nothing in the program provides: writes a heard
// song into the analyser's rings and meter, offers its 6 s windows as candidates
// and marks the song heard.
void captureSong(DISTRHO::SkerraPlugin& e, double seconds, float sigma)
{
    sk::master::SongAnalyzer& a = e.songAnalyzer;
    std::lock_guard<std::mutex> lock(a.mutex);
    // Frames heard at the analyser's rate. Both capture rings are zero-filled to listenLength
    // before the noise is written.
    const std::int64_t frames = static_cast<std::int64_t>(seconds * a.rateLocked());
    a.captureLeft.assign(static_cast<std::size_t>(a.listenLength), 0.0f);
    a.captureRight.assign(static_cast<std::size_t>(a.listenLength), 0.0f);
    std::mt19937 rng(12);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (std::int64_t f = 0; f < frames; ++f) {
        a.captureLeft[static_cast<std::size_t>(f)] = noise(rng);
        a.captureRight[static_cast<std::size_t>(f)] = noise(rng);
    }
    a.meter.process(a.captureLeft.data(), a.captureRight.data(), static_cast<int>(frames));
    a.captured = frames;
    // Each full section adds one candidate with loudness -20, at its end frame. At 16 kHz a
    // section is 96000 frames (6 s), so 7 s (112000 frames) yields one candidate and 2.5 s (40000
    // frames) yields none.
    for (std::int64_t end = a.sectionLength; end <= frames; end += a.sectionLength)
        a.candidates[static_cast<std::size_t>(a.candidateWrite++)] = {end, -20.0f};
    // A listen state of 2 marks the song heard, and the next step acts on it.
    a.listenState.store(2);
}

TEST(MasterService, AHeardSongIsDecidedOrFoundTooShort)
{
    const std::string tooLittle =
        "Too little of the song was heard: press LISTEN TO THE SONG and play it from the top (at least 20 seconds).";
    struct Case {
        const char* what;
        double seconds;
        bool stored;
        bool applied;
        int resultState;
        int listenState;
        std::string status;
    };
    // Seven seconds heard are decided (listen state 4). With 2.5 s heard nothing is decided and
    // the status asks for more. A stored result then keeps state 3 and listen state 4, while
    // without one both are 0.
    const Case cases[] = {
        {"7 s heard", 7.0, false, true, 3, 4, ""},
        {"7 s heard over a stored result", 7.0, true, true, 3, 4, ""},
        {"2.5 s heard", 2.5, false, false, 0, 0, tooLittle},
        {"2.5 s heard, a stored result stays", 2.5, true, false, 3, 4, tooLittle},
    };
    for (const Case& c : cases) {
        // A low rate keeps the calibration on the heard section short.
        MasterService s(16000.0);
        ASSERT_EQ(s.e().songAnalyzer.sectionLength, 96000);
        if (!c.stored)
            s.e().applyStateText("master", "");
        s.e().setStatus("listening");
        const int start = s.results();
        captureSong(s.e(), c.seconds, 0.1f);
        s.step(15);
        EXPECT_EQ(s.results(), c.applied ? start + 1 : start) << c.what;
        EXPECT_EQ(s.e().masterResultState.load(), c.resultState) << c.what;
        EXPECT_EQ(s.e().songAnalyzer.listenState.load(), c.listenState) << c.what;
        EXPECT_EQ(std::string(s.e().status()), c.status) << c.what;
        EXPECT_TRUE(s.e().songAnalyzer.sections.empty()) << c.what;
        EXPECT_TRUE(s.e().songAnalyzer.captureLeft.empty()) << c.what;
        if (c.applied) {
            EXPECT_EQ(s.e().songSections.size(), 1u) << c.what;
            EXPECT_EQ(s.e().songFeaturesKept.load(), 1) << c.what;
            std::lock_guard<std::mutex> lock(s.e().masterMutex);
            EXPECT_TRUE(s.e().songAnalysis.isValid());
            EXPECT_GE(s.e().songAnalysis[3], 3.0f);
            // A heard song is decided at the default target, -14 in settings[1], and no peer is
            // linked.
            EXPECT_EQ(s.e().masterSettings[1], -14.0f);
            EXPECT_EQ(s.e().masterOutcome.linked, 0);
        }
    }
}

// What lands from the host while the service thread sits between deciding a master
// result and putting it in force.
enum class Landing { Nothing, Result, Clear };

// The settings of the result the host lands: decided for the Loud target, so that they
// differ from anything the tests decide at the default target.
sk::master::Prefs landedPrefs()
{
    sk::master::Prefs prefs;
    prefs.target = 2;
    return prefs;
}

// Arms the engine so that the host lands a "master" state from a thread of its own at
// the moment the decision is made; counts the decisions seen.
void landDuringDecisions(MasterService& s, Landing landing, int& decisions)
{
    // A Result landing carries a state decided at the Loud target. A Clear landing carries an
    // empty text, which clears the result.
    const std::string text = landing == Landing::Result ? masterText(landedPrefs()) : std::string();
    // s and decisions are held by reference and must outlive the hook; landing and text are
    // copies.
    s.e().masterDecided = [&s, &decisions, landing, text] {
        ++decisions;
        if (landing == Landing::Nothing)
            return;
        // Landing on a thread of its own and joining it inside the hook makes the landing finish
        // before the service step goes on.
        std::thread host([&s, &text] { s.e().applyStateText("master", text.c_str()); });
        host.join();
    };
}

struct LandingCase {
    const char* what;
    Landing landing;
};
const LandingCase kLandings[] = {
    {"nothing lands", Landing::Nothing},
    {"another result lands (result counter moves)", Landing::Result},
    {"the result is cleared (reset counter moves)", Landing::Clear},
};

TEST(MasterServiceThreads, AResultOrClearLandingDuringTheFinalAnalysisWinsOverIt)
{
    for (const LandingCase& c : kLandings) {
        MasterService s(16000.0);
        int decisions = 0;
        landDuringDecisions(s, c.landing, decisions);
        const int start = s.results();
        captureSong(s.e(), 7.0, 0.1f);
        s.step(15);
        ASSERT_EQ(decisions, 1) << c.what;

        // Only when nothing lands is the heard song in force, with its section and kept flag. A
        // landed result or a clear drops both.
        const bool kept = c.landing == Landing::Nothing;
        EXPECT_EQ(s.results(), c.landing == Landing::Clear ? start : start + 1) << c.what;
        EXPECT_EQ(s.e().masterResultState.load(), c.landing == Landing::Clear ? 0 : 3) << c.what;
        EXPECT_EQ(s.e().songSections.size(), kept ? 1u : 0u) << c.what;
        EXPECT_EQ(s.e().songFeaturesKept.load(), kept ? 1 : 0) << c.what;
        // In every case the analyser must end out of listen state 3, with its capture emptied.
        EXPECT_NE(s.e().songAnalyzer.listenState.load(), 3) << c.what << ": the analyser is free for another listen";
        EXPECT_TRUE(s.e().songAnalyzer.captureLeft.empty()) << c.what;
        const sk::master::MasterSettings now = s.settings();
        {
            std::lock_guard<std::mutex> lock(s.e().masterMutex);
            EXPECT_EQ(s.e().songAnalysis.isValid(), c.landing != Landing::Clear) << c.what;
            if (kept) {
                EXPECT_GE(s.e().songAnalysis[3], 3.0f) << c.what << ": the heard song is in force";
            }
        }
        // The heard song is decided at the default target (-14); the landed result at -9.
        EXPECT_EQ(now.isValid(), c.landing != Landing::Clear) << c.what;
        if (c.landing != Landing::Clear) {
            // -14 comes from the heard song at the default target, -9 from the landed Loud result.
            EXPECT_EQ(now[1], kept ? -14.0f : -9.0f) << c.what;
        }
    }
}

TEST(MasterServiceThreads, AResultOrClearLandingDuringARedecisionWinsOverIt)
{
    for (const LandingCase& c : kLandings) {
        MasterService s;
        int decisions = 0;
        landDuringDecisions(s, c.landing, decisions);
        const int start = s.results();
        s.e().paramValues[kToneAmount].store(80.0f);
        s.step(0);
        s.step(400);
        ASSERT_EQ(decisions, 1) << c.what;

        const sk::master::MasterSettings now = s.settings();
        // If nothing lands, the tone move is decided. If a result lands, it alone counts and keeps
        // its own amount. If the result is cleared, the counter stays where it was.
        switch (c.landing) {
        case Landing::Nothing:
            EXPECT_EQ(s.results(), start + 1) << c.what;
            EXPECT_NEAR(now[kSettingsToneAmount], 0.8f, 1e-6f) << c.what;
            break;
        case Landing::Result:
            EXPECT_EQ(s.results(), start + 1) << c.what << ": only the landed result";
            EXPECT_EQ(now[1], -9.0f) << c.what << ": the landed target";
            EXPECT_NE(now[kSettingsToneAmount], 0.8f) << c.what;
            break;
        case Landing::Clear:
            EXPECT_EQ(s.results(), start) << c.what;
            EXPECT_FALSE(now.isValid()) << c.what;
            EXPECT_EQ(s.e().masterResultState.load(), 0) << c.what;
            break;
        }

        // A dropped decision leaves the next one free to run: the landed result does not
        // match the parameters and is decided again; a cleared one has nothing to decide from.
        s.e().masterDecided = nullptr;
        s.step(15);
        // Traced: Nothing stays at start + 1, Result reaches start + 2 through the re-decision,
        // and Clear stays at start.
        const int afterwards = c.landing == Landing::Clear ? start : start + (c.landing == Landing::Result ? 2 : 1);
        EXPECT_EQ(s.results(), afterwards) << c.what;
        if (c.landing == Landing::Result) {
            EXPECT_NEAR(s.settings()[kSettingsToneAmount], 0.8f, 1e-6f) << c.what;
        }
    }
}

// The host activates the engine, and changes its rate, while the service pass sits
// between a decision's calibration and putting it in force: a host that waited for the
// pass would wait for the whole calibration. A heard song's final analysis holds the
// analyser's lock throughout, which a rate change takes to prepare the analyser: there
// the host only activates.
TEST(MasterServiceThreads, TheHostActivatesAndChangesTheRateWhileADecisionCalibrates)
{
    struct Case {
        const char* what;
        bool heardSong;
    };
    for (const Case c : {Case{"a re-decision", false}, Case{"a heard song's final analysis", true}}) {
        MasterService s(c.heardSong ? 16000.0 : 48000.0);
        int decisions = 0;
        bool passLetGo = false;
        bool hostReturned = false;
        s.e().masterDecided = [&] {
            ++decisions;
            // The returned lock is a temporary, released at the end of this statement. owns_lock
            // only tells whether the engine lock was free while this MASTER step ran.
            passLetGo = s.e().tryHoldService().owns_lock();
            if (!passLetGo)
                return; // the host would wait for this very step: waiting here would never end
            std::thread host([&] {
                // The host activates and deactivates in both cases, but changes the rate only when
                // no heard song's analysis holds the analyser's lock.
                s.host.exporter->activate();
                if (!c.heardSong)
                    s.host.exporter->setSampleRate(44100.0, true);
                s.host.exporter->deactivate();
                hostReturned = true;
            });
            host.join();
        };
        const int start = s.results();
        if (c.heardSong) {
            captureSong(s.e(), 7.0, 0.1f);
        } else {
            s.e().songSections.push_back(noiseSection());
            s.e().songFeaturesKept.store(1);
            s.e().paramValues[kTarget].store(2.0f);
            // A step records the target move. Adding 400 ms below makes the decision due in the
            // servicePass that follows.
            s.step(0);
        }
        s.now += 400'000'000;
        // The pass is expected to return false here while the hook runs mid-decision.
        EXPECT_FALSE(s.e().servicePass()) << c.what;
        ASSERT_EQ(decisions, 1) << c.what;
        EXPECT_TRUE(passLetGo) << c.what << ": the MASTER step ran under the engine lock";
        EXPECT_TRUE(hostReturned) << c.what << ": the host returned while the decision was held";
        EXPECT_EQ(s.results(), start + 1) << c.what << ": the decision is still put in force";
        // -14 comes from the heard song at the default target, -9 from the section-calibrated Loud
        // target.
        EXPECT_EQ(s.settings()[1], c.heardSong ? -14.0f : -9.0f) << c.what;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
