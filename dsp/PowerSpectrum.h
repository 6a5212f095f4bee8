// Windowed power spectrum computed on a real FFT plan, in double precision
// throughout and without allocation: the analyses call it once per frame.
#pragma once

#include "dsp/RealFft.h"

namespace sk {

struct PowerSpectrum {
    // samples and window hold plan.size values; power receives plan.size/2 + 1
    // unscaled bin powers re^2 + im^2. Overwrites the plan's work arrays.
    static void compute(RealFft& plan, const float* samples, const float* window, double* power) noexcept;
};

} // namespace sk
