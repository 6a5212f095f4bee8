#include "dsp/ComplexFft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

namespace sk {

ComplexFft::ComplexFft(int n) { plan(n); }

void ComplexFft::plan(int n)
{
    if (n < 1 || (n & (n - 1)) != 0)
        throw std::invalid_argument("The complex FFT size must be a power of two (got " + std::to_string(n) + ").");
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    std::vector<std::int32_t> rev(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        rev[static_cast<std::size_t>(i)] = r;
    }
    std::vector<std::complex<double>> tw(static_cast<std::size_t>(n / 2));
    for (int k = 0; k < n / 2; ++k) {
        const double a = -2.0 * std::numbers::pi * k / n;
        tw[static_cast<std::size_t>(k)] = {std::cos(a), std::sin(a)};
    }
    work.assign(static_cast<std::size_t>(n), {0.0, 0.0});
    bitReverse = std::move(rev);
    twiddles = std::move(tw);
    size = n;
}

void ComplexFft::butterflies(std::complex<double>* z, bool inverse) const noexcept
{
    const int n = size;
    for (int span = 2; span <= n; span *= 2) {
        const int h = span / 2;
        const int step = n / span;
        for (int c = 0; c < n; c += span)
            for (int k = 0; k < h; ++k) {
                std::complex<double> w = twiddles[static_cast<std::size_t>(k * step)];
                if (inverse)
                    w = std::conj(w);
                const std::complex<double> t = w * z[c + k + h];
                z[c + k + h] = z[c + k] - t;
                z[c + k] += t;
            }
    }
}

void ComplexFft::transform(std::complex<double>* data, bool inverse) noexcept
{
    for (int i = 0; i < size; ++i) {
        const int j = bitReverse[static_cast<std::size_t>(i)];
        if (j > i)
            std::swap(data[i], data[j]);
    }
    butterflies(data, inverse);
    if (inverse) {
        const double scale = 1.0 / size;
        for (int i = 0; i < size; ++i)
            data[i] *= scale;
    }
}

void ComplexFft::powerSpectrum(const double* in, double* out) noexcept
{
    for (int i = 0; i < size; ++i)
        work[static_cast<std::size_t>(bitReverse[static_cast<std::size_t>(i)])] = {in[i], 0.0};
    butterflies(work.data(), false);
    for (int k = 0; k <= size / 2; ++k) {
        const std::complex<double> v = work[static_cast<std::size_t>(k % size)];
        if (std::isinf(v.real()) || std::isinf(v.imag()))
            out[k] = HUGE_VAL;
        else
            out[k] = v.real() * v.real() + v.imag() * v.imag();
    }
}

} // namespace sk
