// The vocal chain's final limiter: a fixed 1 ms look-ahead, true-peak input,
// one-pole attack and release toward ceiling / window peak, and a safety clip at
// 1.012 x ceiling.
#pragma once

#include "dsp/LimiterPeakDetector.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>
#include <vector>

namespace sk {

class BrickwallLimiter {
public:
    // Resets everything but maxReduction, which the owner reads and clears.
    void prepare(double sampleRate, int channels, float ceilingDb);
    void process(StereoBuffer& buffer, int frames) noexcept;
    int latency() const noexcept { return lookahead; }

    struct DelayRing {
        std::vector<float> samples;
        std::int32_t mask = 0;
        std::int32_t index = 0;
    };

    float maxReduction = 0.0f;
    std::int32_t channels = 2;
    std::int32_t lookahead = 48;
    std::int32_t samplePeakIndex = 0;
    std::int32_t truePeakIndex = 0;
    DelayRing delay[2];
    std::vector<float> samplePeakWindow;
    std::vector<float> truePeakWindow;
    LimiterPeakDetector detector;
    float ceiling = 1.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float gain = 1.0f;
};

} // namespace sk
