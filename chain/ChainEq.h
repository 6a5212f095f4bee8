// Up to eight narrow cuts at hum frequencies, all scaled by one gliding amount. A
// smaller amount makes every cut shallower and wider at once, so a partial setting
// still covers the hum's spread without gouging the voice.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/StereoBuffer.h"

namespace sk {

class ChainEq {
public:
    static constexpr int kMaxBands = 8;

    struct Band {
        float frequency = 50.0f; // Hz
        float depth = 0.0f;      // size of the cut at amount 1, dB
        float q = 1.0f;
    };

    void prepare(double sampleRate, int channelCount);
    void reset() noexcept;
    // count is limited to 0..8 and amount to 0..1. An unchanged set with a new amount
    // keeps the filter states and glides the amount in 40 ms.
    void setBands(const Band* newBands, int count, float amount, bool immediate) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;

    double rate = 48000.0;
    int channels = 2;
    double amountCoefficient = 0.0; // per 32-frame chunk, 40 ms
    double designedAmount = 0.0;
    double currentAmount = 0.0;
    double targetAmount = 0.0;
    Band bands[kMaxBands];
    int bandCount = 0;
    BiquadSection filters[kMaxBands][2]; // [band][channel]

private:
    void design(bool clearStates) noexcept;
};

} // namespace sk
