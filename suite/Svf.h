// The topology-preserving state-variable filter that several rack modules share:
// one set of coefficients, a band-pass, low-pass and high-pass output per step, and
// its own state per channel.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

struct Svf {
    float g = 0.0f;
    float k = 1.4142135f;
    float a1 = 1.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1[2] = {0.0f, 0.0f};
    float ic2[2] = {0.0f, 0.0f};

    struct Out {
        float band;
        float low;
        float high;
    };

    // Frequencies are held at most at 0.49 x rate; anything under 5 Hz becomes 5 Hz
    // (a NaN too).
    static double heldFrequency(double hz, double rate) noexcept
    {
        if (!(hz >= 5.0))
            return 5.0;
        return std::min(hz, 0.49 * rate);
    }

    void design(double hz, double q, double rate) noexcept
    {
        g = static_cast<float>(std::tan(std::numbers::pi * heldFrequency(hz, rate) / rate));
        k = static_cast<float>(1.0 / q);
        updateGains();
    }

    void updateGains() noexcept
    {
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    struct Taps {
        float band;
        float low;
    };

    // The recursion itself, for the filters that keep or glide their own gains and state.
    static Taps run(float a1, float a2, float a3, float& s1, float& s2, float x) noexcept
    {
        const float t = x - s2;
        const float band = a1 * s1 + a2 * t;
        const float low = s2 + a2 * s1 + a3 * t;
        s1 = 2.0f * band - s1;
        s2 = 2.0f * low - s2;
        return {band, low};
    }

    Out step(float x, int channel) noexcept
    {
        const Taps y = run(a1, a2, a3, ic1[channel], ic2[channel], x);
        return {y.band, y.low, x - k * y.band - y.low};
    }

    void reset() noexcept
    {
        ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0f;
    }
};

} // namespace sk::suite
