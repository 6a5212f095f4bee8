// The long-term histogram of tracked fundamentals and its estimate of the voice's
// fundamental. Neither prepare nor reset clears it: what it learned stays with the
// rack.
// The frame the rack drives: add and estimate; its bins arrive with it.
#pragma once

namespace sk::suite {

struct F0Histogram {
    float estimate = 0.0f; // Hz; 0 = none yet

    void add(float, float) noexcept {}
};

} // namespace sk::suite
