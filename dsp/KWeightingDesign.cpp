/*
 * Turns the analogue shelf and high-pass into biquad coefficients for one rate: each stage
 * prewarps its corner as k = tan(pi f / fs), applies the bilinear transform and divides by a0 = 1
 * + k/Q + k^2.
 */
#include "dsp/KWeightingDesign.h"

#include <cmath>
#include <numbers>

namespace sk {

KWeightingDesign KWeightingDesign::at(double sampleRate, Rounding rounding) noexcept
{
    const bool folded = rounding == Rounding::FoldedFactors;
    KWeightingDesign d;
    {
        const double vh = kShelfGain;
        const double vb = std::pow(vh, kShelfBandExponent);
        const double k = std::tan(std::numbers::pi * kShelfHz / sampleRate);
        // Only the rounding of k/Q differs between the modes: folded multiplies k by a 1/Q worked
        // out first.
        const double kq = folded ? (1.0 / kShelfQ) * k : k / kShelfQ;
        const double vbkq = folded ? (vb / kShelfQ) * k : vb * k / kShelfQ;
        const double a0 = 1.0 + kq + k * k;
        d.shelf = {(vh + vbkq + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vbkq + k * k) / a0,
                   2.0 * (k * k - 1.0) / a0, (1.0 - kq + k * k) / a0};
    }
    {
        const double k = std::tan(std::numbers::pi * kHighPassHz / sampleRate);
        const double kq = folded ? (1.0 / kHighPassQ) * k : k / kHighPassQ;
        const double a0 = 1.0 + kq + k * k;
        d.highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - kq + k * k) / a0};
    }
    return d;
}

} // namespace sk
