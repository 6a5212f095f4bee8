// Listens to a whole song on the master bus. The analysis arrives with mastering;
// this holds the rate set-up and the listen word the engine reads.
#pragma once

#include <atomic>
#include <mutex>

namespace sk::master {

class SongAnalyzer {
public:
    // Sets the analyser up for the rate. Returns true when a song listen was running
    // or waiting and the rate changed; that listen is then ended.
    bool prepare(double sampleRate);

    std::atomic<int> listenState{0}; // 1 listening, 2 finished and queued, 3 claimed
    double sampleRate() const;
    int decimationSteps() const;

private:
    mutable std::mutex mutex_;
    double sampleRate_ = 48000.0;
    int decimationSteps_ = 2;
};

} // namespace sk::master
