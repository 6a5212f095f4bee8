// One second-order section in transposed direct form II, double precision. Every
// biquad of the program runs through this one recursion (BiquadSection::step), so the
// same coefficients in the same add order give the same bits wherever they are used.
#pragma once

#include "dsp/BiquadDesigner.h"

#include <cstddef>

namespace sk {

// Where the recursion adds the carried state into the first state: after the
// feedback term (every section of the program) or before it (the loudness weighting
// and the saturator's air filters, whose outputs were settled that way). The two
// differ only in the last bits; each caller keeps its own.
enum class BiquadAddOrder { StateLast, StateBeforeFeedback };

struct BiquadSection {
    BiquadCoeffs coeffs;
    double s1 = 0.0;
    double s2 = 0.0;

    double process(double x) noexcept { return step<BiquadAddOrder::StateLast>(coeffs, s1, s2, x); }

    // The recursion itself, over any coefficients with b0, b1, b2, a1 and a2 and a
    // state kept anywhere, for the filters that hold their own.
    template <BiquadAddOrder Order, class Coeffs>
    static double step(const Coeffs& c, double& s1, double& s2, double x) noexcept
    {
        const double y = c.b0 * x + s1;
        if constexpr (Order == BiquadAddOrder::StateLast)
            s1 = c.b1 * x - c.a1 * y + s2;
        else
            s1 = c.b1 * x + s2 - c.a1 * y;
        s2 = c.b2 * x - c.a2 * y;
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
