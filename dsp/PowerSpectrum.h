// Windowed power spectrum computed on a real FFT plan, in double precision
// throughout and without allocation: the analyses call it once per frame.
#pragma once

#include "dsp/RealFft.h"

#include <vector>

namespace sk {

struct PowerSpectrum {
    // samples and window hold plan.size values; power receives plan.size/2 + 1
    // unscaled bin powers re^2 + im^2. Overwrites the plan's work arrays.
    static void compute(RealFft& plan, const float* samples, const float* window, double* power) noexcept;
    // The periodic Hann window of n points, in single precision, that the analyses
    // weight their frames with.
    static std::vector<float> hannWindow(int n);
};

} // namespace sk
