// The rack's input meter: band levels of the host's early signal, which the Mic
// shift estimate reads.
// The frame the rack drives: prepare, process and reset; its bands arrive with the
// meter itself.
#pragma once

namespace sk::suite {

struct InputMeter {
    double rate = 48000.0;

    void prepare(double sampleRate) noexcept
    {
        rate = sampleRate;
        reset();
    }
    // Takes one block of the analyse slot.
    void process(const float*, const float*, int) noexcept {}
    // Clears the filter states and window sums; the published band levels stay.
    void reset() noexcept {}
};

} // namespace sk::suite
