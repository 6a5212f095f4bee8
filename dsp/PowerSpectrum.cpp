/*
 * Forwards compute to the plan's powerSpectrum and builds the Hann window.
 */
#include "dsp/PowerSpectrum.h"

#include <cmath>
#include <numbers>

namespace sk {

void PowerSpectrum::compute(RealFft& plan, const float* samples, const float* window, double* power) noexcept
{
    plan.powerSpectrum(samples, window, power);
}

std::vector<float> PowerSpectrum::hannWindow(int n)
{
    // Divides by n, not n − 1, so window[0] is 0 and window[n/2] is 1.
    std::vector<float> window(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        window[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    return window;
}

} // namespace sk
