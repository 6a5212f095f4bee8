// A take measured once as peaks and K-weighted energies of slices of about 1 ms, so
// that the loudness after a gain and a peak limiter can be predicted without
// rendering the take again.
#pragma once

#include <cstdint>
#include <vector>

namespace sk {

struct LevelProfile {
    std::vector<float> peaks;    // largest |x| of each slice
    std::vector<float> energies; // mean square of the K-weighted signal over each slice
    double sliceSeconds = 0.001;
    std::int32_t slicesPer100ms = 100;
};

// Slices of max(8, round(0.001 x rate)) samples; a trailing partial slice is dropped.
// A rate that is not a positive number gives an empty profile.
void measureLevelProfile(LevelProfile& out, const std::vector<float>& x, double sampleRate);

} // namespace sk
