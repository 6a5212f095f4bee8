// The long-term histogram of tracked fundamentals and its estimate of the voice's
// fundamental: quarter-octave bins from 50 to 1600 Hz whose weighted median is the
// estimate. Neither prepare nor reset clears it: what it learned stays with the rack,
// and halving every bin above a total of 4000 keeps it following a changing voice.
#pragma once

#include <cstdint>

namespace sk::suite {

struct F0Histogram {
    static constexpr int kBins = 20;

    float bins[kBins] = {};
    float total = 0.0f;
    float estimate = 0.0f; // Hz; 0 = none yet
    std::int32_t pushes = 0;

    // Counts f0 (Hz, inside 50..1600) with the weight; the estimate is refreshed on
    // every 16th counted call.
    void add(float f0, float weight) noexcept;
    // The weighted median of the bins, or the current estimate while too little is known.
    float median() const noexcept;
};

} // namespace sk::suite
