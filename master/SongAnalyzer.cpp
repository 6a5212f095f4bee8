#include "master/SongAnalyzer.h"

#include <cmath>

namespace sk::master {

bool SongAnalyzer::prepare(double sampleRate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool changed = !(sampleRate == sampleRate_);
    sampleRate_ = sampleRate;
    int steps = 0;
    double fed = sampleRate;
    while (fed > 16000.0 && steps < 4) {
        fed *= 0.5;
        ++steps;
    }
    decimationSteps_ = steps;
    const int state = listenState.load();
    if (changed && (state == 1 || state == 2)) {
        listenState.store(0);
        return true;
    }
    return false;
}

double SongAnalyzer::sampleRate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sampleRate_;
}

int SongAnalyzer::decimationSteps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return decimationSteps_;
}

} // namespace sk::master
