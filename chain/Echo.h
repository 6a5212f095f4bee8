// The space sends' stereo echo: two gliding delay lines with filtered, softly
// limited feedback, cross-feed between the channels and an input balance.
#pragma once

#include "chain/DelayRing.h"
#include "dsp/BiquadSection.h"

#include <cstdint>

namespace sk {

struct Echo {
    double rate = 48000.0;
    DelayRing ring[2];
    std::int32_t maxDelay = 16; // the longest delay in samples the lines hold
    float targetDelay[2] = {1.0f, 1.0f};
    float currentDelay[2] = {1.0f, 1.0f};
    float glideCoefficient = 0.0f; // 120 ms
    BiquadSection highPass[2];     // in the feedback path
    BiquadSection lowPass[2];
    float feedback = 0.0f;  // 0..0.9
    float crossFeed = 0.0f; // 0..1
    float balance = 0.5f;   // 0..1

    Echo() { prepare(48000.0, 3.0f); }

    // Lines for maximumSeconds, 300 Hz / 5 kHz feedback filters (Q 0.6), delays of a
    // quarter second, no feedback, centred balance.
    void prepare(double sampleRate, float maximumSeconds);
    // Feedback filters at the given corners, each used at most at 0.4995 x rate.
    void setFilters(double highPassHz, double lowPassHz) noexcept;
    void reset() noexcept;
    void process(float in, float* outLeft, float* outRight) noexcept;
};

} // namespace sk
