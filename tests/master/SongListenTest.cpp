/*
 * Exercises the listening side of SongAnalyzer: choosing the loudest sections from its capture
 * ring, ending a listen, measuring registered vocal peers from their feeds, and turning the
 * results into the vocal summary and report lines. ringAnalyzer fills the rings with frame numbers
 * so a copied section shows its source frames. offer writes straight into the candidate ring that
 * collectSections reads. RegisteredPeer puts an Entry in the process-wide Registry for its scope.
 * writeFeed appends samples to a feed and sets its start marker, which measurePeers then reads.
 */
#include "master/Entry.h"
#include "master/MasterDecisions.h"
#include "master/MixReport.h"
#include "master/PeerLevel.h"
#include "master/Registry.h"
#include "master/SongAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::master::SongAnalyzer;

// An analyser at 8 kHz (90 s ring = 720,000 frames, 6 s section = 48,000) whose rings
// hold their own frame numbers, so a section's samples show where they came from.
std::unique_ptr<SongAnalyzer> ringAnalyzer(std::int64_t captured)
{
    // prepare sets listenLength and sectionLength from the rate, while the capture rings are sized
    // here by hand to the listen length.
    auto a = std::make_unique<SongAnalyzer>();
    a->prepare(8000.0);
    a->captureLeft.resize(static_cast<std::size_t>(a->listenLength));
    a->captureRight.resize(static_cast<std::size_t>(a->listenLength));
    // Only the last listenLength frames are in the ring, with frame f at index f % listenLength.
    // Frames before 0 were never captured and stay 0.
    for (std::int64_t f = captured - a->listenLength; f < captured; ++f) {
        if (f < 0)
            continue;
        const std::size_t at = static_cast<std::size_t>(f % a->listenLength);
        a->captureLeft[at] = static_cast<float>(f);
        a->captureRight[at] = -static_cast<float>(f);
    }
    a->captured = captured;
    return a;
}

void offer(SongAnalyzer& a, std::int64_t position, float lufs)
{
    // The slot wraps every kCandidates offers, while candidateWrite keeps the running total.
    a.candidates[static_cast<std::size_t>(a.candidateWrite % SongAnalyzer::kCandidates)] = {position, lufs};
    ++a.candidateWrite;
}

constexpr std::int64_t kL = 48000; // section frames at 8 kHz

TEST(SongListen, SectionsKeepTheLoudestSixApartFromEachOther)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, float>> candidates; // positions in sections, LUFS
        std::vector<std::pair<std::int64_t, float>> kept;       // start frames, LUFS in stored order
    };
    // A candidate's position is the end of its section, which starts kL earlier: position kL gives
    // start 0, and kL - 1 would start at -1, so it is dropped. A candidate within one section
    // length of a kept one replaces it only if more than 0.5 dB louder: -11.5 against -12 does
    // not, -11.4 does. With six kept, a louder newcomer takes the quietest one's slot in the
    // stored order, as -9 takes the place of -15. A newcomer only as loud as the quietest is not
    // kept.
    const Case cases[] = {
        {"too early to hold a section", {{kL - 1, -10.0f}, {kL, -11.0f}}, {{0, -11.0f}}},
        {"near and not 0.5 dB louder", {{kL, -12.0f}, {kL + kL / 2, -11.5f}}, {{0, -12.0f}}},
        {"near and louder replaces", {{kL, -12.0f}, {kL + kL / 2, -11.4f}}, {{kL / 2, -11.4f}}},
        {"one section length apart is not near", {{kL, -12.0f}, {2 * kL, -20.0f}}, {{0, -12.0f}, {kL, -20.0f}}},
        {"seven far apart: the quietest goes",
         {{1 * kL, -12}, {2 * kL, -14}, {3 * kL, -11}, {4 * kL, -13}, {5 * kL, -15}, {6 * kL, -10}, {7 * kL, -9}},
         {{0, -12}, {kL, -14}, {2 * kL, -11}, {3 * kL, -13}, {6 * kL, -9}, {5 * kL, -10}}},
        {"a quieter seventh is skipped",
         {{1 * kL, -12}, {2 * kL, -14}, {3 * kL, -11}, {4 * kL, -13}, {5 * kL, -15}, {6 * kL, -10}, {7 * kL, -15}},
         {{0, -12}, {kL, -14}, {2 * kL, -11}, {3 * kL, -13}, {4 * kL, -15}, {5 * kL, -10}}},
    };
    for (const Case& c : cases) {
        // 10 kL = 480,000 frames is less than the 720,000-frame ring, so every section is still
        // held.
        auto a = ringAnalyzer(10 * kL);
        for (const auto& [position, lufs] : c.candidates)
            offer(*a, position, lufs);
        a->collectSections();
        ASSERT_EQ(a->sections.size(), c.kept.size()) << c.what;
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            const std::int64_t start = c.kept[i].first;
            EXPECT_EQ(a->sectionStarts[i], start) << c.what << " " << i;
            EXPECT_EQ(a->sections[i].loudnessLufs, c.kept[i].second) << c.what;
            EXPECT_DOUBLE_EQ(a->sections[i].startSeconds, static_cast<double>(start) / 8000.0) << c.what;
            ASSERT_EQ(a->sections[i].left.size(), static_cast<std::size_t>(kL));
            EXPECT_EQ(a->sections[i].left.front(), static_cast<float>(start)) << c.what;
            EXPECT_EQ(a->sections[i].right.back(), -static_cast<float>(start + kL - 1)) << c.what;
        }
    }
}

TEST(SongListen, SectionsThatLeftTheRingAreSkippedAndWrappedOnesCopied)
{
    // 100 s captured: the ring holds 10 s .. 100 s, frames 80,000 .. 800,000.
    const std::int64_t captured = 800000;
    auto a = ringAnalyzer(captured);
    const std::int64_t ring = a->listenLength;
    // Skipped while captured - start exceeds the ring less one second.
    offer(*a, captured - ring + 8000 - 1 + kL, -10.0f);
    // With 800,000 frames captured and a 720,000-frame ring, the oldest held frame is 80,000, and
    // a section may start no earlier than 88,000. So start 87,999 is skipped and 88,000 is kept.
    offer(*a, captured - ring + 8000 + kL, -10.0f);
    a->collectSections();
    ASSERT_EQ(a->sections.size(), 1u);
    const std::int64_t start = captured - ring + 8000;
    EXPECT_EQ(a->sectionStarts[0], start);
    // The section crosses the ring's end and comes back whole, in order.
    for (std::int64_t i = 0; i < kL; i += 997)
        EXPECT_EQ(a->sections[0].left[static_cast<std::size_t>(i)], static_cast<float>(start + i));

    // finishListen(true) drops the sections, releases the capture storage and leaves state 4;
    // finishListen(false) returns the state to 0.
    a->finishListen(true);
    EXPECT_TRUE(a->sections.empty());
    EXPECT_EQ(a->captureLeft.capacity(), 0u);
    EXPECT_EQ(a->listenState.load(), 4);
    a->finishListen(false);
    EXPECT_EQ(a->listenState.load(), 0);
}

TEST(SongListen, VocalSummaryPrefersTheFlaggedThenTheLouderPeerAndTakesElementHalfN)
{
    sk::master::Entry a, b, c;
    struct Case {
        const char* what;
        std::vector<sk::master::PeerLevel> levels;
        int count;
        float loudest, median;
    };
    // Each PeerLevel holds a peer, an offset, the peer's published level and a flag. One peer is
    // chosen: a flagged one first, else the louder published level, else the first seen. Its
    // offsets give the median as element n/2 of the sorted values, so -5 and -3 give -3, and -8,
    // -7, -6, -2 give -6. The count is the number of distinct peers.
    const Case cases[] = {
        {"none", {}, 0, -70.0f, 0.0f},
        {"louder published level wins",
         {{&a, -8.0f, -20.0f, false}, {&b, -3.0f, -18.0f, false}, {&b, -5.0f, -18.0f, false}, {&a, -1.0f, -20.0f, false}},
         2, -18.0f, -3.0f},
        {"a flag wins over loudness",
         {{&a, -8.0f, -20.0f, true}, {&b, -3.0f, -10.0f, false}, {&a, -6.0f, -20.0f, true}, {&a, -7.0f, -20.0f, true},
          {&a, -2.0f, -20.0f, true}},
         2, -20.0f, -6.0f},
        {"equal levels: the first seen", {{&c, -4.0f, -15.0f, false}, {&b, -9.0f, -15.0f, false}}, 2, -15.0f, -4.0f},
    };
    for (const Case& k : cases) {
        SongAnalyzer an;
        an.peerLevels.assign(k.levels.begin(), k.levels.end());
        for (const sk::master::PeerLevel& level : k.levels)
            an.measuredPeers.insert(level.peer);
        sk::master::MasterOutcome o;
        o.instanceCount = 77;
        // -12 is the mix loudness, and vocalVsMixLu is loudest - mix + median: the second case
        // gives -18 + 12 - 3 = -9. With no levels every field is reset, including instanceCount
        // from its 77 start, and loudest reads -70.
        sk::master::summariseVocalLevel(o, an, -12.0f);
        EXPECT_EQ(o.linked, k.count > 0 ? 1 : 0) << k.what;
        EXPECT_EQ(o.instanceCount, k.count) << k.what;
        EXPECT_EQ(o.loudestLufs, k.loudest) << k.what;
        EXPECT_EQ(o.matched, k.levels.empty() ? 0 : 1) << k.what;
        EXPECT_EQ(o.medianOffsetLu, k.median) << k.what;
        EXPECT_EQ(o.vocalVsMixLu, k.levels.empty() ? 0.0f : k.loudest + 12.0f + k.median) << k.what;
    }
}

// Stands in for a feed producer: the samples go into the entry's feed ring after what
// it holds, and the start marker is set.
void writeFeed(sk::master::Entry& entry, const std::vector<float>& samples, std::int64_t startMarker)
{
    for (float x : samples)
        entry.feed[static_cast<std::size_t>(entry.writeCounter++) % entry.feed.size()] = x;
    entry.startMarker = startMarker;
}

// A vocal instance's entry in the process-wide registry for as long as it lives.
struct RegisteredPeer {
    std::shared_ptr<sk::master::Entry> entry;
    RegisteredPeer() { sk::master::Registry::instance().add(entry); }
    // Copying is deleted so the entry is removed from the registry once, matching its one add.
    ~RegisteredPeer() { sk::master::Registry::instance().remove(entry.get()); }
    RegisteredPeer(const RegisteredPeer&) = delete;
    RegisteredPeer& operator=(const RegisteredPeer&) = delete;
};

TEST(SongListen, AVocalHeardButNeverMatchedCountsAsHeardAndTheReportSaysSo)
{
    using sk::master::ReportLine;
    enum class Peer { Matched, NeverMatched, NotMeasured };
    struct Case {
        const char* what;
        Peer peer;
        std::vector<ReportLine> lines; // the report's vocal lines, its last ones
    };
    const Case cases[] = {
        {"measured and matched",
         Peer::Matched,
         {{0, "Vocal: 1 ORVA vocal instance heard; the loudest measures -16.0 LUFS at its insert."},
          {2, "The vocal sits 12.0 LU under the mix: buried - raise the vocal (about 8 dB) or pull the beat down."}}},
        {"measured, never matched",
         Peer::NeverMatched,
         {{0, "Vocal: 1 ORVA vocal instance heard; the loudest measures -70.0 LUFS at its insert."},
          {1, "The vocal's level inside the mix could not be matched (play the song with the vocal track unmuted "
              "while listening)."}}},
        {"not measured (no feed start)",
         Peer::NotMeasured,
         {{1, "Vocal: no ORVA vocal instance was heard while listening - put ORVA on the vocal track too and it "
              "reports how the vocal sits in the mix."}}},
    };
    sk::master::SongAnalysis song;
    // song[4] is the integrated mix loudness, -10, that the summary and report compare against;
    // the settings come from the default Prefs.
    song[0] = 1.0f;
    song[3] = 28.0f;
    song[4] = -10.0f;
    sk::master::MasterSettings settings;
    sk::master::decideMasterSettings(settings, song, sk::master::Prefs{});

    for (const Case& c : cases) {
        // At 48 kHz the feeds run at 12 kHz and a measurement takes 4 s of them: the song
        // holds the vocal 6.02 dB down, an unmatched peer sends noise of its own.
        SongAnalyzer an;
        an.prepare(48000.0);
        RegisteredPeer peer;
        peer.entry->levelsDb[0] = -16.0f;
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        // 50,000 feed samples at 12 kHz cover the 4 s measurement. The mix holds the vocal at half
        // amplitude, so a matched peer measures an offset of -6.02 dB.
        std::vector<float> vocal(50000), other(50000), mix(50000);
        for (std::size_t i = 0; i < vocal.size(); ++i) {
            vocal[i] = noise(rng);
            other[i] = noise(rng);
            mix[i] = 0.5f * vocal[i];
        }
        writeFeed(an.feed, mix, 1000);
        // Both feeds mark their start at 1000 so their windows line up. A marker of -1 leaves the
        // peer unmeasured, and unrelated noise gives no match and so no level.
        writeFeed(*peer.entry, c.peer == Peer::NeverMatched ? other : vocal, c.peer == Peer::NotMeasured ? -1 : 1000);
        an.measurePeers(sk::master::Registry::instance(), nullptr);
        EXPECT_EQ(an.peerLevels.size(), c.peer == Peer::Matched ? 1u : 0u) << c.what;

        sk::master::MasterOutcome o;
        sk::master::summariseVocalLevel(o, an, song[4]);
        // In the matched case the peer's -16 at its insert, the -10 mix and the -6.02 offset give
        // -16 + 10 - 6.02 = -12.02, the "12.0 LU under the mix" line.
        const std::vector<ReportLine> report = sk::master::writeMixReport(song, settings, o, true);
        // The vocal lines are the report's tail, starting at the first line that begins with
        // "Vocal:".
        const auto first = std::find_if(report.begin(), report.end(),
                                        [](const ReportLine& l) { return l.text.rfind("Vocal:", 0) == 0; });
        const std::vector<ReportLine> lines(first, report.end());
        ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].kind, c.lines[i].kind) << c.what << " " << i;
            EXPECT_EQ(lines[i].text, c.lines[i].text) << c.what << " " << i;
        }
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
