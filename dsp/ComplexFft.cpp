#include "dsp/ComplexFft.h"

#include <immintrin.h>

#include <algorithm>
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
    // Each stage's twiddles side by side, the stage of span 2h taking every
    // (n / 2h)-th value of the table.
    std::vector<double> staged;
    staged.reserve(2 * static_cast<std::size_t>(std::max(n - 1, 0)));
    for (int span = 2; span <= n; span *= 2)
        for (int k = 0; k < span / 2; ++k) {
            const std::complex<double> w = tw[static_cast<std::size_t>(k * (n / span))];
            staged.push_back(w.real());
            staged.push_back(w.imag());
        }
    work.assign(static_cast<std::size_t>(n), {0.0, 0.0});
    bitReverse = std::move(rev);
    twiddles = std::move(tw);
    stageTwiddles = std::move(staged);
    size = n;
}

namespace {

// One butterfly as the plain form computes it: w times the upper value (through
// std::complex, which recovers infinities in a product that came out NaN), taken
// from and added to the lower value.
inline void butterfly(std::complex<double>* lo, std::complex<double>* hi, std::complex<double> w) noexcept
{
    const std::complex<double> t = w * *hi;
    *hi = *lo - t;
    *lo += t;
}

// The butterflies of the stages of span 4 and up, two at a time in AVX registers.
// The product (a + bi)(c + di) is formed as ac + -(bd) and ad + bc: the very
// roundings of ac - bd and ad + bc that std::complex gives, which the plain form
// then falls back on when both parts are NaN, as std::complex does.
__attribute__((target("avx"))) void stagesAvx(std::complex<double>* z, int n, const double* staged,
                                              bool inverse) noexcept
{
    double* d = reinterpret_cast<double*>(z);
    const __m256d conj = inverse ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0) : _mm256_setzero_pd();
    const __m256d negateReal = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    staged += 2; // past the stage of span 2
    for (int span = 4; span <= n; span *= 2) {
        const int h = span / 2;
        for (int c = 0; c < n; c += span)
            for (int k = 0; k < h; k += 2) {
                const __m256d w = _mm256_xor_pd(_mm256_loadu_pd(staged + 2 * k), conj);
                const __m256d wr = _mm256_movedup_pd(w);
                const __m256d wi = _mm256_permute_pd(w, 0xF);
                double* lo = d + 2 * (c + k);
                double* hi = lo + 2 * h;
                const __m256d x = _mm256_loadu_pd(hi);
                const __m256d t = _mm256_add_pd(_mm256_mul_pd(x, wr),
                                                _mm256_xor_pd(_mm256_mul_pd(_mm256_permute_pd(x, 0x5), wi), negateReal));
                const __m256d nan = _mm256_cmp_pd(t, t, _CMP_UNORD_Q);
                if (_mm256_movemask_pd(nan) != 0) {
                    for (int j = 0; j < 2; ++j) {
                        std::complex<double> tw{staged[2 * (k + j)], staged[2 * (k + j) + 1]};
                        if (inverse)
                            tw = std::conj(tw);
                        butterfly(z + c + k + j, z + c + k + j + h, tw);
                    }
                    continue;
                }
                const __m256d y = _mm256_loadu_pd(lo);
                _mm256_storeu_pd(hi, _mm256_sub_pd(y, t));
                _mm256_storeu_pd(lo, _mm256_add_pd(y, t));
            }
        staged += 2 * h;
    }
}

} // namespace

void ComplexFft::butterflies(std::complex<double>* z, bool inverse) const noexcept
{
    const int n = size;
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx && n >= 4 && stageTwiddles.size() == 2 * static_cast<std::size_t>(n - 1)) {
        // The stage of span 2 has the twiddle 1 only.
        std::complex<double> w = twiddles[0];
        if (inverse)
            w = std::conj(w);
        for (int c = 0; c < n; c += 2)
            butterfly(z + c, z + c + 1, w);
        stagesAvx(z, n, stageTwiddles.data(), inverse);
        return;
    }
    for (int span = 2; span <= n; span *= 2) {
        const int h = span / 2;
        const int step = n / span;
        for (int c = 0; c < n; c += span)
            for (int k = 0; k < h; ++k) {
                std::complex<double> w = twiddles[static_cast<std::size_t>(k * step)];
                if (inverse)
                    w = std::conj(w);
                butterfly(z + c + k, z + c + k + h, w);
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
