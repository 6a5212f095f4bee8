// One band of the master tone stage as the stage keeps it.
#pragma once

#include <cstdint>

namespace sk::master {

struct MasterEqBand {
    // Band kinds; any other value designs a peak.
    static constexpr std::int32_t kPeak = 0;
    static constexpr std::int32_t kLowShelf = 1;
    static constexpr std::int32_t kHighShelf = 2;
    // A fixed -30 dB peak whatever the gain, with a Q of at least 2.
    static constexpr std::int32_t kNotch = 5;

    std::int32_t type = kPeak;
    float frequency = 1000.0f; // Hz
    float gain = 0.0f;         // dB, 0 when the band is off
    float q = 0.8f;            // 0.1..18
    std::uint8_t on = 0;
    float dynDepth = 0.0f;     // largest dynamic cut in dB; 0 = static band
    float dynThreshold = 0.0f; // band level above the broadband level where the cut starts, dB
};

} // namespace sk::master
