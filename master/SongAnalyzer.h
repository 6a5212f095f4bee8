// The engine's song listener: the song meter together with the listen state and
// the decimated feed that the song-listening service compares with the vocal
// instances. The engine builds it, prepares it for each sample rate and reads its
// listen word; the meter and the feed are touched only under the analyser's lock.
#pragma once

#include "master/Entry.h"
#include "master/SongMeter.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace sk::master {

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

private:
    double sampleRate_ = 48000.0;
};

} // namespace sk::master
