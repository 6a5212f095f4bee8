#include "dsp/PowerSpectrum.h"

#include "dsp/CpuFeatures.h"

#include <immintrin.h>

namespace sk {

namespace {

// (v3, v2, v1, v0) of (v0, v1, v2, v3).
__attribute__((target("avx"))) inline __m256d reversed(__m256d v) noexcept
{
    return _mm256_permute_pd(_mm256_permute2f128_pd(v, v, 1), 0x5);
}

// The split step and bin powers for bins [0, end), end a multiple of 4, four bins at a
// time: each bin goes through the scalar form's operations in order.
__attribute__((target("avx"))) void splitPowersAvx(const double* zr, const double* zi, const double* sc,
                                                   const double* ss, int m, int end, double* power) noexcept
{
    const __m256d h = _mm256_set1_pd(0.5);
    for (int k = 0; k < end; k += 4) {
        const __m256d ar = _mm256_loadu_pd(zr + k), ai = _mm256_loadu_pd(zi + k);
        const __m256d br = reversed(_mm256_loadu_pd(zr + m - k - 3));
        const __m256d bi = reversed(_mm256_loadu_pd(zi + m - k - 3));
        const __m256d c = _mm256_loadu_pd(sc + k), s = _mm256_loadu_pd(ss + k);
        const __m256d sumR = _mm256_add_pd(ar, br), diffR = _mm256_sub_pd(ar, br);
        const __m256d sumI = _mm256_add_pd(ai, bi), diffI = _mm256_sub_pd(ai, bi);
        const __m256d re = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(sumR, h), _mm256_mul_pd(_mm256_mul_pd(c, sumI), h)),
                                         _mm256_mul_pd(_mm256_mul_pd(s, diffR), h));
        const __m256d im = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(diffI, h), _mm256_mul_pd(_mm256_mul_pd(c, diffR), h)),
                                         _mm256_mul_pd(_mm256_mul_pd(s, sumI), h));
        _mm256_storeu_pd(power + k, _mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im)));
    }
}

} // namespace

void PowerSpectrum::compute(RealFft& plan, const float* samples, const float* window, double* power) noexcept
{
    const int m = plan.half;
    double* zr = plan.workRe.data();
    double* zi = plan.workIm.data();
    // The permutation is its own inverse: each place is filled from its partner.
    for (int j = 0; j < m; ++j) {
        const auto p = static_cast<std::size_t>(plan.bitReverse[static_cast<std::size_t>(j)]);
        zr[j] = static_cast<double>(window[2 * p]) * samples[2 * p];
        zi[j] = static_cast<double>(window[2 * p + 1]) * samples[2 * p + 1];
    }
    plan.butterflies(false);
    zr[m] = zr[0];
    zi[m] = zi[0];
    static const bool avx = sk::cpuHasAvx();
    int k = 0;
    if (avx) {
        k = (m + 1) / 4 * 4;
        splitPowersAvx(zr, zi, plan.splitCos.data(), plan.splitSin.data(), m, k, power);
    }
    for (; k <= m; ++k) {
        const double ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
        const double c = plan.splitCos[static_cast<std::size_t>(k)], s = plan.splitSin[static_cast<std::size_t>(k)];
        const double re = (ar + br) * 0.5 + c * (ai + bi) * 0.5 + s * (ar - br) * 0.5;
        const double im = (ai - bi) * 0.5 - c * (ar - br) * 0.5 + s * (ai + bi) * 0.5;
        power[k] = re * re + im * im;
    }
}

} // namespace sk
