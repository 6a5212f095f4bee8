// The rack's slow tracker of the voice's fundamental, which steers the Mic's and the
// Bottom's automatic settings through the F0 histogram.
// The frame the rack drives: prepare and process; its analysis arrives with the
// tracker itself.
#pragma once

namespace sk::suite {

struct F0Tracker {
    double rate = 48000.0;
    float result = 0.0f; // Hz of the last valid analysis

    void prepare(double sampleRate) noexcept { rate = sampleRate; }
    // True when an analysis in this block found a valid fundamental (then in result).
    bool process(const float*, const float*, int) noexcept { return false; }
};

} // namespace sk::suite
