// The space sends' short modulated delay: two slowly swaying lines of 12.5 and
// 18.5 ms, filtered and spread by a width.
#pragma once

#include "chain/DelayRing.h"
#include "dsp/BiquadSection.h"

namespace sk {

struct ShortDelay {
    double rate = 48000.0;
    DelayRing ring[2];
    BiquadSection highPass[2]; // 220 Hz
    BiquadSection lowPass[2];  // min(0.45 x rate, 9000) Hz
    float phase[2] = {0.0f, 1.7f};
    float increment[2] = {0.0f, 0.0f};
    float baseDelay[2] = {0.0f, 0.0f};
    float depth[2] = {0.0f, 0.0f};
    float width = 1.0f; // 0 gives the same mono signal on both sides

    ShortDelay() { prepare(48000.0); }

    void prepare(double sampleRate);
    void reset() noexcept;
    void process(float in, float* outLeft, float* outRight) noexcept;
};

} // namespace sk
