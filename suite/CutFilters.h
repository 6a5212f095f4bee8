// The low cut and high cut of the Room, the Doubler, the Chorus and the Widener: a
// high-pass and a low-pass (Q 0.7071) whose corners glide on a log scale once per
// 32-frame sub-block, run in double precision with each output rounded to float.
#pragma once

#include "dsp/BiquadSection.h"

#include <cmath>

namespace sk::suite {

struct CutFilters {
    double rate = 48000.0;
    // Corners in Hz; -1 until the first design.
    float lowCutCurrent = -1.0f;
    float lowCutTarget = -1.0f;
    float highCutCurrent = -1.0f;
    float highCutTarget = -1.0f;
    float glide = 0.0f; // per sub-block, 1 - exp(-4000 / rate)
    BiquadSection highPass[2];
    BiquadSection lowPass[2];

    void prepare(double sampleRate) noexcept
    {
        rate = sampleRate;
        glide = static_cast<float>(1.0 - std::exp(-4000.0 / sampleRate));
        lowCutCurrent = lowCutTarget = highCutCurrent = highCutTarget = -1.0f;
        reset();
    }

    void reset() noexcept
    {
        for (int c = 0; c < 2; ++c) {
            highPass[c].reset();
            lowPass[c].reset();
        }
    }

    // The high-pass corner is held in [5 Hz, 0.4995 x rate]; the low-pass corner first
    // at most 0.45 x rate, then the same.
    void design() noexcept
    {
        const double low = lowCutCurrent;
        const double high = std::fmin(static_cast<double>(highCutCurrent), 0.45 * rate);
        const BiquadCoeffs hp = designBiquadCookbook(kBiquadHighPass, rate, low, 0.7071, 0.0);
        const BiquadCoeffs lp = designBiquadCookbook(kBiquadLowPass, rate, high, 0.7071, 0.0);
        for (int c = 0; c < 2; ++c) {
            highPass[c].coeffs = hp;
            lowPass[c].coeffs = lp;
        }
    }

    // Currents take the targets at once; designs when either corner moved.
    void jump() noexcept
    {
        const bool moved = lowCutCurrent != lowCutTarget || highCutCurrent != highCutTarget;
        lowCutCurrent = lowCutTarget;
        highCutCurrent = highCutTarget;
        if (moved)
            design();
    }

    // One sub-block's glide: a corner snaps when it was unset or lies within 0.003
    // octaves of its target, else moves by the glide share of the octaves between.
    // Designs when either moved.
    void glideStep() noexcept
    {
        const bool lowMoved = glideOne(lowCutCurrent, lowCutTarget);
        const bool highMoved = glideOne(highCutCurrent, highCutTarget);
        if (lowMoved || highMoved)
            design();
    }

    float process(float x, int channel) noexcept
    {
        const auto y = static_cast<float>(highPass[channel].process(static_cast<double>(x)));
        return static_cast<float>(lowPass[channel].process(static_cast<double>(y)));
    }

private:
    bool glideOne(float& current, float target) const noexcept
    {
        if (current == target)
            return false;
        const float octaves = std::log2(target / current);
        if (current <= 0.0f || !(std::fabs(octaves) >= 0.003f))
            current = target;
        else
            current *= std::exp2(octaves * glide);
        return true;
    }
};

} // namespace sk::suite
