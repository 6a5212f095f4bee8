#include "dsp/ComplexFft.h"

#include "dsp/CpuFeatures.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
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
    path = vectorPath();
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

// The same, compiled for the baseline processor only: the vector stages fall back on
// it, and inlined into them the compiler may form the product otherwise (the sign
// of a NaN can then differ).
[[gnu::noinline]] void plainButterfly(std::complex<double>* lo, std::complex<double>* hi,
                                      std::complex<double> w) noexcept
{
    butterfly(lo, hi, w);
}

// The butterflies of the stages of span 4 and up, two at a time in AVX registers.
// The product (a + bi)(c + di) is formed as ac + -(bd) and ad + bc: the very
// roundings of ac - bd and ad + bc that std::complex gives, which the plain form
// then falls back on when both parts are NaN, as std::complex does.
__attribute__((target("avx"))) void stagesAvx(std::complex<double>* z, int n, int lastSpan, const double* staged,
                                              bool inverse) noexcept
{
    double* d = reinterpret_cast<double*>(z);
    const __m256d conj = inverse ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0) : _mm256_setzero_pd();
    const __m256d negateReal = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    staged += 2; // past the stage of span 2
    for (int span = 4; span <= lastSpan; span *= 2) {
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
                        plainButterfly(z + c + k + j, z + c + k + j + h, tw);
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

// The stage of span 2 (every pair shares the twiddle w), two pairs at a time in AVX
// registers with the operations of stagesAvx.
__attribute__((target("avx"))) void firstStageAvx(std::complex<double>* z, int n, std::complex<double> w) noexcept
{
    double* d = reinterpret_cast<double*>(z);
    const __m256d wr = _mm256_set1_pd(w.real()), wi = _mm256_set1_pd(w.imag());
    const __m256d negateReal = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    for (int c = 0; c < n; c += 4) {
        const __m256d a = _mm256_loadu_pd(d + 2 * c), b = _mm256_loadu_pd(d + 2 * c + 4);
        const __m256d lo = _mm256_permute2f128_pd(a, b, 0x20); // z[c], z[c + 2]
        const __m256d hi = _mm256_permute2f128_pd(a, b, 0x31); // z[c + 1], z[c + 3]
        const __m256d t = _mm256_add_pd(_mm256_mul_pd(hi, wr),
                                        _mm256_xor_pd(_mm256_mul_pd(_mm256_permute_pd(hi, 0x5), wi), negateReal));
        if (_mm256_movemask_pd(_mm256_cmp_pd(t, t, _CMP_UNORD_Q)) != 0) {
            plainButterfly(z + c, z + c + 1, w);
            plainButterfly(z + c + 2, z + c + 3, w);
            continue;
        }
        const __m256d up = _mm256_add_pd(lo, t), down = _mm256_sub_pd(lo, t);
        _mm256_storeu_pd(d + 2 * c, _mm256_permute2f128_pd(up, down, 0x20));
        _mm256_storeu_pd(d + 2 * c + 4, _mm256_permute2f128_pd(up, down, 0x31));
    }
}

// The stages of span 8 and up, four butterflies at a time in AVX-512 registers, with
// the same operations as the AVX form. staged points at the twiddles of span 8.
__attribute__((target("avx512f"))) void stagesAvx512(std::complex<double>* z, int n, const double* staged,
                                                     bool inverse) noexcept
{
    double* d = reinterpret_cast<double*>(z);
    const __m512i conj = inverse ? _mm512_set_epi64(INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0)
                                 : _mm512_setzero_si512();
    const __m512i negateReal = _mm512_set_epi64(0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN, 0, INT64_MIN);
    for (int span = 8; span <= n; span *= 2) {
        const int h = span / 2;
        for (int c = 0; c < n; c += span)
            for (int k = 0; k < h; k += 4) {
                const __m512d w = _mm512_castsi512_pd(
                    _mm512_xor_si512(_mm512_castpd_si512(_mm512_loadu_pd(staged + 2 * k)), conj));
                const __m512d wr = _mm512_mask_movedup_pd(w, 0xFF, w);
                const __m512d wi = _mm512_mask_permute_pd(w, 0xFF, w, 0xFF);
                double* lo = d + 2 * (c + k);
                double* hi = lo + 2 * h;
                const __m512d x = _mm512_loadu_pd(hi);
                const __m512d cross = _mm512_mul_pd(_mm512_mask_permute_pd(x, 0xFF, x, 0x55), wi);
                const __m512d t = _mm512_add_pd(
                    _mm512_mul_pd(x, wr),
                    _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(cross), negateReal)));
                if (_mm512_cmp_pd_mask(t, t, _CMP_UNORD_Q) != 0) {
                    for (int j = 0; j < 4; ++j) {
                        std::complex<double> tw{staged[2 * (k + j)], staged[2 * (k + j) + 1]};
                        if (inverse)
                            tw = std::conj(tw);
                        plainButterfly(z + c + k + j, z + c + k + j + h, tw);
                    }
                    continue;
                }
                const __m512d y = _mm512_loadu_pd(lo);
                _mm512_storeu_pd(hi, _mm512_sub_pd(y, t));
                _mm512_storeu_pd(lo, _mm512_add_pd(y, t));
            }
        staged += 2 * h;
    }
}

} // namespace

void ComplexFft::butterflies(std::complex<double>* z, bool inverse) const noexcept
{
    const int n = size;
    const bool avx = path != VectorPath::Baseline;
    const bool avx512 = path == VectorPath::Avx512;
    if (avx && n >= 4 && stageTwiddles.size() == 2 * static_cast<std::size_t>(n - 1)) {
        // The stage of span 2 has the twiddle 1 only.
        std::complex<double> w = twiddles[0];
        if (inverse)
            w = std::conj(w);
        firstStageAvx(z, n, w);
        if (avx512 && n >= 8) {
            stagesAvx(z, n, 4, stageTwiddles.data(), inverse);
            stagesAvx512(z, n, stageTwiddles.data() + 2 * (1 + 2), inverse);
        } else {
            stagesAvx(z, n, n, stageTwiddles.data(), inverse);
        }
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

namespace {

// out[k] = re^2 + im^2 of z[k] for k in [0, count), count even, two bins at a time
// (the pairwise sum of the squares is the scalar sum); a pair with an infinite part
// goes the plain way.
__attribute__((target("avx"))) void powersAvx(const std::complex<double>* z, int count, double* out) noexcept
{
    const double* d = reinterpret_cast<const double*>(z);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d inf = _mm256_set1_pd(HUGE_VAL);
    for (int k = 0; k < count; k += 2) {
        const __m256d v = _mm256_loadu_pd(d + 2 * k);
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(v, magnitude), inf, _CMP_EQ_OQ)) != 0) {
            for (int j = k; j < k + 2; ++j)
                out[j] = std::isinf(z[j].real()) || std::isinf(z[j].imag())
                             ? HUGE_VAL
                             : z[j].real() * z[j].real() + z[j].imag() * z[j].imag();
            continue;
        }
        const __m256d sq = _mm256_mul_pd(v, v);
        const __m256d sums = _mm256_hadd_pd(sq, sq); // (p0, p0, p1, p1)
        _mm_storeu_pd(out + k, _mm_unpacklo_pd(_mm256_castpd256_pd128(sums), _mm256_extractf128_pd(sums, 1)));
    }
}

} // namespace

void ComplexFft::powerSpectrum(const double* in, double* out) noexcept
{
    // The permutation is its own inverse: each place is filled from its partner.
    for (int j = 0; j < size; ++j)
        work[static_cast<std::size_t>(j)] = {in[bitReverse[static_cast<std::size_t>(j)]], 0.0};
    butterflies(work.data(), false);
    int k = 0;
    if (path != VectorPath::Baseline && size >= 2) {
        k = (size / 2 + 1) / 2 * 2;
        powersAvx(work.data(), k, out);
    }
    for (; k <= size / 2; ++k) {
        const std::complex<double> v = work[static_cast<std::size_t>(k % size)];
        if (std::isinf(v.real()) || std::isinf(v.imag()))
            out[k] = HUGE_VAL;
        else
            out[k] = v.real() * v.real() + v.imag() * v.imag();
    }
}

} // namespace sk
