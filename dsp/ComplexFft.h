// Planned in-place radix-2 complex FFT (decimation in time), double precision.
// Holds its work area, so one instance serves one thread at a time.
#pragma once

#include "dsp/AlignedAllocator.h"
#include "dsp/CpuFeatures.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace sk {

class ComplexFft {
public:
    ComplexFft() = default;
    // Throws std::invalid_argument unless size is a power of two.
    explicit ComplexFft(int size);

    // Re-plans for another size (tables rebuilt, work area sized to it).
    void plan(int size);

    // In place over size values: bit-reversal permutation, then butterflies.
    // The inverse uses conjugate twiddles and scales every value by 1/size.
    void transform(std::complex<double>* data, bool inverse) noexcept;

    // size real values in, size/2 + 1 bin powers (re^2 + im^2) out, +infinity
    // where either part of a bin is infinite.
    void powerSpectrum(const double* in, double* out) noexcept;

    // Butterflies over values already in bit-reversed order.
    void butterflies(std::complex<double>* data, bool inverse) const noexcept;

    std::int32_t size = 0;
    std::vector<std::int32_t> bitReverse;
    std::vector<std::complex<double>> twiddles;
    AlignedVector<double> stageTwiddles; // each stage's twiddles in order, re and im interleaved
    AlignedVector<std::complex<double>> work;
    // The vector path this plan's kernels take, chosen when it is planned: the widest
    // one present whose lanes the size fills. Every path gives the same bits.
    VectorPath path = VectorPath::Baseline;
};

} // namespace sk
