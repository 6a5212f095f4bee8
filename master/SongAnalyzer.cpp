/*
 * Keeps a running song listen. `prepare` resets the meter, the decimated feed and the 90 s / 6 s
 * lengths whenever the rate changes. While listening, `collectSections` copies the loudest
 * non-overlapping 6 s windows out of the capture rings, and `measurePeers` cross-correlates other
 * registry entries' feeds against the song's feed and queues the matched levels. `finishListen`
 * drops the captured audio, and `summariseVocalLevel` reduces the queued levels to one outcome.
 * All members except `listenState` are read and written under `mutex`.
 */
#include "master/SongAnalyzer.h"

#include "master/InTheMixLink.h"
#include "master/Registry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sk::master {

bool SongAnalyzer::prepare(double sampleRate)
{
    std::lock_guard<std::mutex> lock(mutex);
    bool ended = false;
    // Runs on the first call (`listenLength` still 0) or on any rate change, including NaN; a
    // repeated call at the same rate changes nothing and returns false.
    if (!(sampleRate == sampleRate_) || !(listenLength > 0)) {
        const int state = listenState.load();
        if (state == 1 || state == 2) {
            listenState.store(0);
            ended = true;
        }
        sampleRate_ = sampleRate;
        meter.prepare(sampleRate);

        int steps = 0;
        double fed = sampleRate;
        // Halves until at most 16 kHz, four times at most: 48000 gives 12000 after 2 steps, 96000
        // gives 12000 after 3, 192000 gives 12000 after 4.
        while (fed > 16000.0 && steps < 4) {
            fed *= 0.5;
            ++steps;
        }
        feed.decimationSteps = steps;
        feed.feedRate = fed;
        feed.sourceRate = sampleRate;
        // The level data restarts in its first 4112 bytes and its closing word.
        std::memset(feed.levelData.data(), 0, 4112);
        std::memset(feed.levelData.data() + Entry::kLevelDataBytes - 4, 0, 4);
        feed.writeCounter = 0;
        feed.startMarker = -1;

        listenLength = static_cast<std::int64_t>(90.0 * sampleRate);
        sectionLength = static_cast<std::int64_t>(6.0 * sampleRate);
    }
    return ended;
}

double SongAnalyzer::sampleRate() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return sampleRate_;
}

int SongAnalyzer::decimationSteps() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return feed.decimationSteps;
}

} // namespace sk::master

namespace sk::master {

void SongAnalyzer::collectSections()
{
    const std::int64_t ring = listenLength;
    const std::int64_t length = sectionLength;
    const double rate = sampleRate_;
    if (ring <= 0 || length <= 0 || static_cast<std::int64_t>(captureLeft.size()) < ring ||
        static_cast<std::int64_t>(captureRight.size()) < ring)
        return;
    // A backlog that has nearly filled the candidate ring is cut to its newest 16368 entries, so
    // the read never reaches slots already overwritten.
    if (candidateWrite - candidateRead >= kCandidates - 15)
        candidateRead = candidateWrite - (kCandidates - 16);
    for (; candidateRead < candidateWrite; ++candidateRead) {
        const Candidate c = candidates[static_cast<std::size_t>(candidateRead % kCandidates)];
        const std::int64_t start = c.position - length;
        // Skips a window that starts before the capture or whose start lies within one second of
        // being overwritten: at 48000 Hz the ring is 4,320,000 frames, so an age above 4,272,000
        // is skipped.
        if (c.position < length || static_cast<double>(captured - start) > static_cast<double>(ring) - rate)
            continue;

        std::ptrdiff_t slot = -1;
        bool near = false;
        for (std::size_t i = 0; i < sectionStarts.size(); ++i) {
            // Starts closer than one section length overlap. Only the first such section is
            // compared, and it is replaced only when the candidate is more than 0.5 LU louder.
            if (std::llabs(sectionStarts[i] - start) < length) {
                near = true;
                if (c.lufs > sections[i].loudnessLufs + 0.5f)
                    slot = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
        if (near && slot < 0)
            continue;
        // With six sections held, a new non-overlapping candidate displaces the quietest one only
        // if strictly louder.
        if (!near && sections.size() >= kMaxSections) {
            std::size_t quietest = 0;
            for (std::size_t i = 1; i < sections.size(); ++i)
                if (sections[i].loudnessLufs < sections[quietest].loudnessLufs)
                    quietest = i;
            if (!(c.lufs > sections[quietest].loudnessLufs))
                continue;
            slot = static_cast<std::ptrdiff_t>(quietest);
        }

        SongChunk chunk;
        chunk.left.resize(static_cast<std::size_t>(length));
        chunk.right.resize(static_cast<std::size_t>(length));
        for (std::int64_t i = 0; i < length; ++i) {
            const std::size_t at = static_cast<std::size_t>((start + i) % ring);
            chunk.left[static_cast<std::size_t>(i)] = captureLeft[at];
            chunk.right[static_cast<std::size_t>(i)] = captureRight[at];
        }
        // The capture may have run over the section while it was copied.
        if (static_cast<double>(captured - start) > static_cast<double>(ring) - rate / 2.0)
            continue;
        chunk.startSeconds = static_cast<double>(start) / rate;
        chunk.loudnessLufs = c.lufs;
        if (slot < 0) {
            sections.push_back(std::move(chunk));
            sectionStarts.push_back(start);
        } else {
            sections[static_cast<std::size_t>(slot)] = std::move(chunk);
            sectionStarts[static_cast<std::size_t>(slot)] = start;
        }
    }
}

void SongAnalyzer::measurePeers(Registry& registry, const Entry* own)
{
    const double feedRate = feed.feedRate;
    // Re-prepares the correlator with 4 s and 0.5 s of feed frames whenever the feed rate differs
    // from the one it was built for.
    if (!correlator.fft || correlatorRate != feedRate) {
        correlator.prepare(static_cast<unsigned>(4.0 * feedRate), static_cast<unsigned>(0.5 * feedRate));
        correlatorRate = feedRate;
    }
    std::vector<std::shared_ptr<Entry>> peers;
    // Copies the other entries out under the registry's callback; the shared pointers keep them
    // alive while they are correlated after it returns.
    registry.withEntries([&](std::vector<std::shared_ptr<Entry>>& entries) {
        for (const std::shared_ptr<Entry>& entry : entries)
            if (entry.get() != own)
                peers.push_back(entry);
    });

    const std::int64_t window = correlator.window;
    const std::int64_t songStart = std::atomic_ref<std::int64_t>(feed.startMarker).load();
    std::vector<float> peerWindow;
    std::vector<float> songWindow;
    for (const std::shared_ptr<Entry>& peer : peers) {
        if (std::atomic_ref<std::uint8_t>(peer->resultFlags[2]).load() != 0)
            continue;
        const std::int64_t peerStart = std::atomic_ref<std::int64_t>(peer->startMarker).load();
        // Both streams must have a start marker, and the markers must be within two seconds of
        // source frames of each other.
        if (songStart < 0 || peerStart < 0 || static_cast<double>(std::llabs(songStart - peerStart)) > 2.0 * feed.sourceRate)
            continue;
        const std::int64_t counter = std::atomic_ref<std::int64_t>(peer->writeCounter).load(std::memory_order_acquire);
        auto seen = peerCounters.find(peer.get());
        // A counter lower than the stored one counts as a restarted feed, so the peer is judged
        // from zero. Measuring needs a full window written and half a window new since the last
        // measurement.
        const std::int64_t last = seen == peerCounters.end() || counter < seen->second ? 0 : seen->second;
        if (counter - last < window / 2 || counter < window)
            continue;
        // Converts the marker gap to feed frames: at 48000 Hz with 2 steps, a gap of 9600 frames
        // gives an offset of 2400. Only 0 to one second of feed is accepted.
        const std::int64_t offset = (songStart - peerStart) / (std::int64_t{1} << feed.decimationSteps);
        if (offset < 0 || static_cast<double>(offset) > feedRate)
            continue;
        if (!InTheMixLink::readFeedWindow(*peer, window, 0, peerWindow) ||
            !InTheMixLink::readFeedWindow(feed, window, offset, songWindow))
            continue;
        const PeerMatch m = crossCorrelationDelay(correlator, songWindow, peerWindow, false);
        if (m.found) {
            peerLevels.push_back({peer.get(), m.levelDb, std::atomic_ref<float>(peer->levelsDb[0]).load(),
                                  std::atomic_ref<std::uint8_t>(peer->resultFlags[1]).load() != 0});
            // Keeps the newest 400 matches.
            while (peerLevels.size() > kMaxPeerLevels)
                peerLevels.pop_front();
        }
        // Runs for matched and unmatched peers alike once both windows were read; a failed read
        // leaves the peer unrecorded.
        peerCounters[peer.get()] = counter;
        measuredPeers.insert(peer.get());
    }
}

std::int32_t SongAnalyzer::peersMeasured() const
{
    return static_cast<std::int32_t>(measuredPeers.size());
}

void SongAnalyzer::finishListen(bool keep)
{
    // Swapping with empty vectors releases their capacity, not just their contents.
    std::vector<SongChunk>().swap(sections);
    std::vector<std::int64_t>().swap(sectionStarts);
    std::vector<float>().swap(captureLeft);
    std::vector<float>().swap(captureRight);
    listenState.store(keep ? 4 : 0);
}

void summariseVocalLevel(MasterOutcome& o, const SongAnalyzer& analyzer, float songLufs)
{
    const std::int32_t measured = analyzer.peersMeasured();
    o = MasterOutcome{};
    o.linked = measured > 0 ? 1 : 0;
    o.instanceCount = measured;
    o.loudestLufs = -70.0f;
    const PeerLevel* chosen = nullptr;
    for (const PeerLevel& p : analyzer.peerLevels) {
        // Flagged matches beat unflagged ones, and within the same flag the higher published level
        // wins; on ties the earliest entry stays.
        if (chosen == nullptr || (p.flag && !chosen->flag) ||
            (p.flag == chosen->flag && p.publishedLevel > chosen->publishedLevel))
            chosen = &p;
    }
    if (chosen == nullptr)
        return;
    std::vector<float> levels;
    for (const PeerLevel& p : analyzer.peerLevels)
        if (p.peer == chosen->peer)
            levels.push_back(p.levelDb);
    std::sort(levels.begin(), levels.end());
    o.loudestLufs = chosen->publishedLevel;
    o.matched = 1;
    // `levels` is non-empty because `chosen` belongs to `peerLevels`. For an even count the upper
    // middle value is taken: four values give index 2.
    o.medianOffsetLu = levels[levels.size() / 2];
    o.vocalVsMixLu = o.loudestLufs - songLufs + o.medianOffsetLu;
}

} // namespace sk::master
