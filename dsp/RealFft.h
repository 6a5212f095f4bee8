// Planned radix-2 FFT of real signals: a complex FFT of half the length with a
// split step. Inputs and outputs are floats; the arithmetic runs in double.
// The plan's tables and work arrays are public because the windowed power
// spectrum kernel runs directly on them.
#pragma once

#include "dsp/CpuFeatures.h"

#include <cstdint>
#include <vector>

namespace sk {

class RealFft {
public:
    // Throws std::invalid_argument unless size is a power of two of at least 2.
    explicit RealFft(int size);

    // size real samples in, size/2 + 1 bins out (unscaled). The input is read
    // completely before any output is written.
    void forward(const float* in, float* re, float* im);
    // size/2 + 1 bins in, size real samples out, scaled so that
    // inverse(forward(x)) == x.
    void inverse(const float* re, const float* im, float* out);

    // The windowed power spectrum: samples times window (size values each) in,
    // size/2 + 1 unscaled bin powers re^2 + im^2 out, in double precision throughout.
    void powerSpectrum(const float* samples, const float* window, double* power) noexcept;
    // The same of size values already windowed.
    void powerSpectrum(const double* windowed, double* power) noexcept;

    // Decimation-in-time butterflies over the work arrays (already in
    // bit-reversed order); conjugate twiddles for the inverse.
    void butterflies(bool conjugate) noexcept;

    // The vector path this plan's kernels take, chosen when it is made.
    VectorPath path = VectorPath::Baseline;

    std::int32_t size = 0;
    std::int32_t half = 0;
    std::vector<std::int32_t> bitReverse;
    std::vector<double> stageCos;
    std::vector<double> stageSin;
    std::vector<double> splitCos;
    std::vector<double> splitSin;
    std::vector<double> workRe;
    std::vector<double> workIm;

private:
    // The split step after the forward butterflies: four bins at a time to out, the
    // last few one at a time to tail(k, re, im).
    template <class Out, class Tail>
    void split(const Out& out, const Tail& tail) noexcept;
};

} // namespace sk
