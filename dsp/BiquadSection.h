// One second-order section in transposed direct form II, double precision. Every
// biquad of the program runs through this one recursion, so the same coefficients
// give the same bits wherever they are used.
#pragma once

#include "dsp/BiquadDesigner.h"

#include <cstddef>

namespace sk {

struct BiquadSection {
    BiquadCoeffs coeffs;
    double s1 = 0.0;
    double s2 = 0.0;

    double process(double x) noexcept
    {
        const double y = coeffs.b0 * x + s1;
        s1 = coeffs.b1 * x - coeffs.a1 * y + s2;
        s2 = coeffs.b2 * x - coeffs.a2 * y;
        return y;
    }

    // In place over n samples; the state carries on from the last call.
    void process(float* samples, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = static_cast<float>(process(static_cast<double>(samples[i])));
    }

    void reset() noexcept { s1 = s2 = 0.0; }
};

} // namespace sk
