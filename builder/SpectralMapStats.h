// What the spectral map of a take reports to the builder's spectral stage, besides
// the maps and thresholds it writes into the settings.
#pragma once

#include <cstdint>

namespace sk {

struct SpectralMapStats {
    std::int32_t vowelFrames = 0;  // sustained vowel hops analysed
    std::int32_t pauseFrames = 0;  // pause-noise hops
    std::int32_t breathFrames = 0; // breath hops analysed for flatness
    std::int32_t mouthClicks = 0;
    float quietDb = -120.0f;               // 3rd percentile of the hop levels
    float pauseNoiseSpreadDb = 0.0f;       // mean deviation of the pause noise over time, 100 Hz - 8 kHz
    float pauseNoiseUnderVowelsDb = 0.0f;  // median distance of vowels over the pause noise, 300 Hz - 3 kHz
    float vowelLevelDb = -120.0f;          // median level of the vowel hops
    float mapMaxDb = 0.0f;                 // largest map value, 150 Hz - 8 kHz
    float mapMaxHz = 0.0f;                 // centre of that band
    float mapMedianDb = 0.0f;
    float vowelFlatnessP50 = 0.0f;
    float vowelFlatnessP90 = 0.0f;
    float vowelFlatnessP98 = 0.0f;
    float breathFlatnessP10 = 0.0f;
    float breathFlatnessP50 = 0.0f;
};

} // namespace sk
