// The delay-line pitch shifter of the Doubler, the Widener and the Pitch Bend: two
// taps half a window apart that slide through a window of c samples and cross-fade
// with a raised cosine, so the tap that wraps from one end of the window to the other
// is silent at the wrap. A phase that rises lengthens the delay (the pitch falls); one
// that falls shortens it (the pitch rises).
#pragma once

#include "suite/CubicRing.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace sk::suite {

class TwoTapShifter {
public:
    // windowSamples is the window c; the ring holds at least ringMinimum samples.
    void prepare(float windowSamples, std::uint32_t ringMinimum)
    {
        window = windowSamples;
        inverseWindow = 1.0f / windowSamples;
        ring.prepare(ringMinimum);
        reset();
    }

    // Ring cleared, phase back to the middle of the window.
    void reset() noexcept
    {
        ring.reset();
        phase = 0.5f;
    }

    void push(float x) noexcept { ring.push(x); }

    // Moves the phase by delta (in window lengths), wrapped into [0, 1).
    void movePhase(float delta) noexcept
    {
        phase += delta;
        phase -= std::floor(phase);
        if (!(phase >= 0.0f && phase < 1.0f)) // a NaN step, or rounding up to exactly 1
            phase = phase >= 1.0f ? 0.0f : 0.5f;
    }

    // The shifted sample with the window starting `base` samples behind the newest.
    float read(float base) const noexcept
    {
        const float other = phase < 0.5f ? phase + 0.5f : phase - 0.5f;
        const float tapB = ring.read(base + window * phase);
        const float tapA = ring.read(base + window * other);
        const float c = std::cos(2.0f * std::numbers::pi_v<float> * phase);
        return tapB * (0.5f - 0.5f * c) + tapA * (0.5f + 0.5f * c);
    }

    CubicRing ring;
    float window = 960.0f;
    float inverseWindow = 1.0f / 960.0f;
    float phase = 0.5f;
};

} // namespace sk::suite
