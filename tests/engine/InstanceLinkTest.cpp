/*
 * Tests how one engine instance measures its own voice inside another instance's decimated feed.
 * LinkedPair hosts a vocal engine and a mix engine, writeFeed fills their registry entries' rings,
 * and exchange runs one link step of the vocal instance against the process-wide registry. Each
 * test then reads the link's results under its mutex. The tests cover the measured lag and level,
 * when a history record is added and how many are kept, the link byte, which peers are skipped,
 * the mix instance's song listener, and a run with feeds, MASTER steps and exchanges on concurrent
 * threads.
 */
#include "master/Entry.h"
#include "master/MasterDecisions.h"
#include "master/Registry.h"
#include "tests/support/EngineHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// Stands in for the feed producer that nothing in the program provides: writes a
// decimated feed into an entry's ring the way a reader in another instance expects.
void writeFeed(sk::master::Entry& entry, const std::vector<float>& samples, std::int64_t startMarker)
{
    // The counter is read once and each sample goes to (counter + i) modulo the ring size, so a
    // write wraps. For a ring of 1000 with the counter at 990, 20 samples fill slots 990 to 999
    // and then 0 to 9.
    const std::int64_t counter = std::atomic_ref<std::int64_t>(entry.writeCounter).load();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(counter + static_cast<std::int64_t>(i)) % entry.feed.size();
        std::atomic_ref<float>(entry.feed[at]).store(samples[i], std::memory_order_relaxed);
    }
    // The samples are stored relaxed and the new counter with release, so a reader that acquires
    // the counter also sees every sample up to it. The start marker is stored only after the
    // counter.
    std::atomic_ref<std::int64_t>(entry.writeCounter)
        .store(counter + static_cast<std::int64_t>(samples.size()), std::memory_order_release);
    std::atomic_ref<std::int64_t>(entry.startMarker).store(startMarker);
}

struct LinkedPair {
    static constexpr int kDelay = 37;  // feed samples the vocal is late inside the mix
    // Feed samples per play. At the 12 kHz feed named below this is a little over one 4 s window
    // (48000 feed samples).
    static constexpr int kLength = 50000;

    // No service threads: the tests run the steps themselves.
    sk::test::EngineHost vocalHost{48000.0, 512, true};
    sk::test::EngineHost mixHost{48000.0, 512, true};
    // Starts at 10 s on the vocal link's clock. Tests move time by adding to it.
    std::int64_t nowNs = 10'000'000'000;
    // A fixed seed makes every run play the same noise.
    std::mt19937 rng{21};

    DISTRHO::SkerraPlugin& vocal() const { return vocalHost.engine(); }
    sk::master::Entry& vocalEntry() const { return *vocal().link.registryEntry; }
    sk::master::Entry& mixEntry() const { return *mixHost.engine().link.registryEntry; }

    LinkedPair()
    {
        // Only the vocal instance's link clock is replaced. The threaded test gives the mix
        // instance's link a clock of its own.
        vocal().link.clock = [this] { return nowNs; };
        // Both entries start linked. Tests clear one byte to check that the peer is left out.
        vocalEntry().linkByte = 1;
        mixEntry().linkByte = 1;
    }

    // A fresh stretch of vocal (white, sigma 0.1) and a mix that holds it kDelay
    // samples late and 6 dB down over a bed of its own of equal power: the vocal is
    // 10 log10(0.0025 / 0.005) = -3.01 dB of the mix.
    void play(std::int64_t startMarker)
    {
        std::normal_distribution<float> noise(0.0f, 1.0f);
        // v carries kDelay extra samples. The vocal's own feed starts kDelay in, so mix[n] holds
        // own[n - kDelay]: the vocal turns up kDelay samples late. Power: 0.5² × 0.01 = 0.0025 for
        // the vocal plus 0.05² = 0.0025 for the bed.
        std::vector<float> v(kLength + kDelay);
        for (float& x : v)
            x = 0.1f * noise(rng);
        std::vector<float> own(v.begin() + kDelay, v.end());
        std::vector<float> mix(kLength);
        for (int n = 0; n < kLength; ++n)
            mix[static_cast<std::size_t>(n)] = 0.5f * v[static_cast<std::size_t>(n)] + 0.05f * noise(rng);
        // Both feeds get the same start marker, which the peer checks compare.
        writeFeed(vocalEntry(), own, startMarker);
        writeFeed(mixEntry(), mix, startMarker);
    }

    void exchange() { vocal().link.exchange(sk::master::Registry::instance(), &vocalEntry()); }
};

TEST(InstanceLink, FindsTheVocalsDelayAndLevelInsideTheMix)
{
    LinkedPair pair;
    // The mix entry's published level is the one the link reports back as peerLevel.
    std::atomic_ref<float>(pair.mixEntry().levelsDb[1]).store(-12.5f);
    pair.play(1000);
    pair.exchange();

    sk::InTheMixLink& link = pair.vocal().link;
    std::lock_guard<std::mutex> lock(link.mutex);
    EXPECT_TRUE(link.linked);
    EXPECT_EQ(link.peerCount, 1);
    EXPECT_EQ(link.historyCount, 1);
    EXPECT_TRUE(link.chosenMatch.found);
    // The lag may be off by one feed sample. The match level of -6.02 dB is 20 log10(0.5). The
    // link level of -3.01 dB is the vocal's share of the mix power. With one record the spread is
    // exactly 0.
    EXPECT_NEAR(link.chosenMatch.lag, LinkedPair::kDelay, 1);
    EXPECT_NEAR(link.chosenMatch.levelDb, -6.02f, 0.1f);
    EXPECT_NEAR(link.levelDb, -3.01f, 0.1f);
    EXPECT_EQ(link.spreadDb, 0.0f);
    // The vocal is half the mix's power: normalised correlation sqrt(0.5).
    EXPECT_NEAR(link.peak, std::sqrt(0.5f), 0.02f);
    EXPECT_FALSE(link.mostlyOwn);
    EXPECT_EQ(link.peerLevel, -12.5f);
    // No level was stored in the vocal entry, and -70 is what the link reports for it.
    EXPECT_EQ(link.ownLevel, -70.0f);
}

TEST(InstanceLink, HistoryWaitsForTimeAndNewAudioAndKeepsFortyRecords)
{
    LinkedPair pair;
    sk::InTheMixLink& link = pair.vocal().link;
    auto history = [&] {
        std::lock_guard<std::mutex> lock(link.mutex);
        return link.historyCount;
    };
    // One window of source samples at 48 kHz: 4 s x 12 kHz feed x 4.
    const std::int64_t windowSource = 4 * 48000;
    std::int64_t marker = 1000;
    pair.play(marker);
    pair.exchange();
    ASSERT_EQ(history(), 1);

    struct Step {
        std::int64_t advanceNs;
        std::int64_t advanceMarker;
        int history;
        const char* what;
    };
    // Traced from the first record: +3.9 s and one sample short of a window adds nothing. +0.1 s
    // makes 4 s but still leaves the audio short, so nothing is added. +1 marker completes the
    // window and the second record is added. +10 s on the same marker adds nothing.
    for (const Step s : {Step{3'900'000'000, windowSource - 1, 1, "within 4 s"},
                         Step{100'000'000, 0, 1, "4 s on, less than one window of new audio"},
                         Step{0, 1, 2, "4 s and one window on"},
                         Step{10'000'000'000, 0, 2, "long after, the same audio"}}) {
        pair.nowNs += s.advanceNs;
        marker += s.advanceMarker;
        pair.play(marker);
        pair.exchange();
        EXPECT_EQ(history(), s.history) << s.what;
    }
    // Each round passes 4 s and one full window, so 45 rounds would add 45 records to the two
    // already made, but only 40 are kept.
    for (int round = 0; round < 45; ++round) {
        pair.nowNs += 4'000'000'000;
        marker += windowSource;
        pair.play(marker);
        pair.exchange();
    }
    EXPECT_EQ(history(), 40);
    std::lock_guard<std::mutex> lock(link.mutex);
    EXPECT_NEAR(link.levelDb, -3.01f, 0.1f);
    // Every record measures the same construction, so the spread of the kept levels stays under
    // 0.1 dB.
    EXPECT_LT(link.spreadDb, 0.1f);
}

TEST(InstanceLink, LinkByteOffChangesOnlyTheCounts)
{
    LinkedPair pair;
    sk::InTheMixLink& link = pair.vocal().link;
    pair.play(1000);
    pair.exchange();
    float level = 0.0f, peak = 0.0f;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        ASSERT_TRUE(link.linked);
        ASSERT_EQ(link.peerCount, 1);
        level = link.levelDb;
        peak = link.peak;
    }
    // With the vocal's own link byte off, an exchange 5 s and one window later counts no peers and
    // adds no record. Linked, level and peak keep the values from the first exchange.
    pair.vocalEntry().linkByte = 0;
    pair.nowNs += 5'000'000'000;
    pair.play(1000 + 4 * 48000);
    pair.exchange();
    std::lock_guard<std::mutex> lock(link.mutex);
    EXPECT_TRUE(link.linked);
    EXPECT_EQ(link.peerCount, 0);
    EXPECT_EQ(link.historyCount, 1);
    EXPECT_EQ(link.levelDb, level);
    EXPECT_EQ(link.peak, peak);
}

TEST(InstanceLink, TheSongListenerMeasuresTheVocalInsideTheSong)
{
    // The mix instance listens to the song: its analyser's feed holds the mix, the
    // vocal instance's entry the vocal.
    LinkedPair pair;
    // The mix engine plays the listener. Its analyser feed gets the mix just written, and the
    // vocal entry is the peer it measures.
    DISTRHO::SkerraPlugin& listener = pair.mixHost.engine();
    // This published level of the vocal reappears as publishedLevel and feeds the summary below.
    std::atomic_ref<float>(pair.vocalEntry().levelsDb[0]).store(-16.0f);
    pair.play(1000);
    {
        std::lock_guard<std::mutex> lock(listener.songAnalyzer.mutex);
        sk::master::Entry& song = listener.songAnalyzer.feed;
        std::vector<float> mix(LinkedPair::kLength);
        // The last kLength mix samples are read from the ring by index counter - kLength + i.
        const std::int64_t counter = pair.mixEntry().writeCounter;
        for (int i = 0; i < LinkedPair::kLength; ++i)
            mix[static_cast<std::size_t>(i)] =
                pair.mixEntry().feed[static_cast<std::size_t>(counter - LinkedPair::kLength + i)];
        writeFeed(song, mix, 1000);
    }
    std::int64_t now = 10'000'000'000;
    listener.masterClock = [&now] { return now; };
    // A listen state of 1 starts the listen. The second serviceMaster call runs on the same clock
    // and the same feed, so no second measurement is added.
    listener.songAnalyzer.listenState.store(1);
    listener.serviceMaster();
    listener.serviceMaster();
    {
        std::lock_guard<std::mutex> lock(listener.songAnalyzer.mutex);
        ASSERT_EQ(listener.songAnalyzer.peerLevels.size(), 1u) << "measured once: the feed has not moved since";
        const sk::master::PeerLevel& level = listener.songAnalyzer.peerLevels.front();
        EXPECT_EQ(level.peer, &pair.vocalEntry());
        EXPECT_NEAR(level.levelDb, -6.02f, 0.1f);
        EXPECT_EQ(level.publishedLevel, -16.0f);
        sk::master::MasterOutcome o;
        sk::master::summariseVocalLevel(o, listener.songAnalyzer, -10.0f);
        EXPECT_EQ(o.instanceCount, 1);
        // The expected value is -16 published, less the -10 passed in, plus the -6.02 dB measured:
        // -12.02.
        EXPECT_NEAR(o.vocalVsMixLu, -16.0f + 10.0f - 6.02f, 0.1f);
    }
    // A flagged peer is left out of song measurements.
    std::atomic_ref<std::uint8_t>(pair.vocalEntry().resultFlags[2]).store(1);
    pair.play(1000);
    now += 2'000'000'000;
    listener.serviceMaster();
    std::lock_guard<std::mutex> lock(listener.songAnalyzer.mutex);
    EXPECT_EQ(listener.songAnalyzer.peerLevels.size(), 1u);
}

TEST(InstanceLink, PeersWithoutFeedOrLinkAreNotMeasured)
{
    struct Case {
        std::uint8_t peerLink;
        std::int64_t peerMarker;
        std::int64_t expectedCount;
        const char* what;
    };
    // The first case is a peer that is not linked and is not counted. The second is a peer whose
    // marker is -1. The third has a marker of 1000 + 4 × 12001 = 49004, which in source samples is
    // 12001 feed samples (over a second at 12 kHz) from the vocal's 1000. The last two are counted
    // as peers, but no case links or adds a record.
    for (const Case c : {Case{0, 1000, 0, "peer not linked"}, Case{1, -1, 1, "peer without a feed start"},
                         Case{1, 1000 + 4 * 12001, 1, "starts more than a second of feed apart"}}) {
        LinkedPair pair;
        pair.play(1000);
        pair.mixEntry().linkByte = c.peerLink;
        std::atomic_ref<std::int64_t>(pair.mixEntry().startMarker).store(c.peerMarker);
        pair.exchange();
        sk::InTheMixLink& link = pair.vocal().link;
        std::lock_guard<std::mutex> lock(link.mutex);
        EXPECT_FALSE(link.linked) << c.what;
        EXPECT_EQ(link.peerCount, c.expectedCount) << c.what;
        EXPECT_EQ(link.historyCount, 0) << c.what;
    }
}

} // namespace

namespace {

TEST(InstanceLinkThreads, TwoInstancesExchangeWhileOneListensAndDecidesAgain)
{
    LinkedPair pair;
    pair.play(1000);
    DISTRHO::SkerraPlugin& listener = pair.mixHost.engine();
    // A stored song so that MASTER parameter changes decide again.
    sk::master::SongAnalysis song;
    song[0] = 1.0f;
    song[2] = 30.0f;
    song[3] = 28.0f;
    song[4] = -11.5f;
    song[300] = 240.0f;
    sk::master::MasterSettings settings;
    // Deciding and applying a stored result puts it in force (state 3), so later MASTER parameter
    // moves can decide again.
    sk::master::decideMasterSettings(settings, song, sk::master::Prefs{});
    listener.applyMasterResult(song.data(), settings, sk::master::MasterOutcome(), 0);
    ASSERT_EQ(listener.masterResultState.load(), 3);
    // One atomic clock, shared by the listener's MASTER step and the mix instance's link, so the
    // service thread can move it while others read it. The vocal link still reads the pair's own
    // fixed time.
    std::atomic<std::int64_t> now{10'000'000'000};
    listener.masterClock = [&now] { return now.load(); };
    pair.mixHost.engine().link.clock = [&now] { return now.load(); };
    {
        std::lock_guard<std::mutex> lock(listener.songAnalyzer.mutex);
        listener.songAnalyzer.listenState.store(1);
    }

    std::atomic<bool> stop{false};
    // Keeps the two instances' feeds and the listener's song feed moving.
    std::thread writer([&] {
        std::vector<float> chunk(3000);
        std::mt19937 rng(9);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        while (!stop.load()) {
            for (float& x : chunk)
                x = noise(rng);
            writeFeed(pair.vocalEntry(), chunk, 1000);
            writeFeed(pair.mixEntry(), chunk, 1000);
            std::lock_guard<std::mutex> lock(listener.songAnalyzer.mutex);
            writeFeed(listener.songAnalyzer.feed, chunk, 1000);
        }
    });
    // Twelve MASTER steps 0.8 s apart, each followed by the mix instance's own exchange. At i = 1,
    // 5 and 9 the tone amount is set to 80, 100 and 80, giving three moves to decide again on.
    std::thread service([&] {
        for (int i = 0; i < 12; ++i) {
            if (i % 4 == 1)
                listener.paramValues[223].store(i % 8 == 1 ? 80.0f : 100.0f);
            now.fetch_add(800'000'000);
            listener.serviceMaster();
            listener.link.exchange(sk::master::Registry::instance(), &pair.mixEntry());
        }
    });
    // Meanwhile the main thread runs six vocal exchanges against the same registry.
    for (int i = 0; i < 6; ++i)
        pair.exchange();
    service.join();
    stop.store(true);
    writer.join();
    // The expected count is the applied result plus three re-decisions, one per move.
    EXPECT_EQ(listener.masterResultCounter.load(), 4) << "decided again three times while listening";
    std::lock_guard<std::mutex> lock(pair.vocal().link.mutex);
    EXPECT_EQ(pair.vocal().link.peerCount, 1);
}

} // namespace

} // namespace ORVA_TEST_FILE
