// The mastering chain. Its stages arrive with mastering; this holds the rate set-up
// and the latency the engine reports.
#pragma once

namespace sk::master {

class MasterChain {
public:
    void prepare(double sampleRate);
    // The true-peak limiter's look-ahead in samples.
    int latency() const noexcept { return latency_; }
    double sampleRate() const noexcept { return sampleRate_; }

private:
    double sampleRate_ = 48000.0;
    int latency_ = 144;
};

} // namespace sk::master
