// The engine's song listener: the song meter together with the listen state and
// the decimated feed that the song-listening service compares with the vocal
// instances. The engine builds it, prepares it for each sample rate and reads its
// listen word; the meter and the feed are touched only under the analyser's lock.
#pragma once

#include "master/Entry.h"
#include "master/MasterOutcome.h"
#include "master/PeerCorrelator.h"
#include "master/PeerLevel.h"
#include "master/SongChunk.h"
#include "master/SongMeter.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace sk::master {

class Registry;

class SongAnalyzer {
public:
    // Sets the analyser up for the rate. Returns true when a song listen was running
    // or waiting and the rate changed; that listen is then ended.
    bool prepare(double sampleRate);

    std::atomic<int> listenState{0}; // 0 idle, 1 listening, 2 heard, 3 being analysed, 4 analysed
    double sampleRate() const;
    int decimationSteps() const;

    // Guards everything below.
    mutable std::mutex mutex;
    std::int64_t listenLength = 0;  // frames of the capture rings: 90 s
    std::int64_t sectionLength = 0; // frames of a picked section: 6 s
    SongMeter meter;
    // The song decimated toward 12 kHz, with the same fields as an instance's feed.
    Entry feed;

    // What a capture provides while listening: the two capture rings (listenLength
    // frames, written modulo), the frames captured so far and the candidate sections
    // {end of a loud 6 s window, its loudness}.
    struct Candidate {
        std::int64_t position = 0;
        float lufs = -70.0f;
    };
    static constexpr std::int64_t kCandidates = 16384;
    static constexpr std::size_t kMaxSections = 6;
    static constexpr std::size_t kMaxPeerLevels = 400;
    std::vector<float> captureLeft;
    std::vector<float> captureRight;
    std::int64_t captured = 0;
    std::vector<Candidate> candidates = std::vector<Candidate>(kCandidates);
    std::int64_t candidateWrite = 0;
    std::int64_t candidateRead = 0;

    // The loudest sections picked so far, their start frames, and the vocal instances
    // measured inside the song: the levels of those that matched, where each peer's
    // feed stood when it was last measured, and every peer measured, matched or not.
    std::vector<SongChunk> sections;
    std::vector<std::int64_t> sectionStarts;
    PeerCorrelator correlator;
    double correlatorRate = 0.0;
    std::deque<PeerLevel> peerLevels;
    std::map<const Entry*, std::int64_t> peerCounters;
    std::set<const Entry*> measuredPeers;

    // The listen steps; the caller holds mutex.
    // Picks the loudest 6 s sections among the new candidates, at most six.
    void collectSections();
    // Measures every other instance's feed inside the song's feed.
    void measurePeers(Registry& registry, const Entry* own);
    // Frees the sections and the capture rings; the listen state becomes 4 when keep, else 0.
    void finishListen(bool keep);
    // The number of vocal instances measured, whether or not one matched: a vocal heard
    // but never found in the song still counts.
    std::int32_t peersMeasured() const;
    double rateLocked() const { return sampleRate_; }

private:
    double sampleRate_ = 48000.0;
};

// The vocal's place in the song: prefers the flagged instance, then the louder one,
// and takes the median of its measured levels. The caller holds the analyser's mutex.
void summariseVocalLevel(MasterOutcome& out, const SongAnalyzer& analyzer, float songLufs);

} // namespace sk::master
