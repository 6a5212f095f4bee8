#include "master/SongAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sk::master {

bool SongAnalyzer::prepare(double sampleRate)
{
    std::lock_guard<std::mutex> lock(mutex);
    bool ended = false;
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
