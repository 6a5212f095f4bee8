#include "dsp/RealFft.h"

#include <immintrin.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sk {

namespace {

bool isPowerOfTwo(int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

int log2Of(int n) noexcept
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

} // namespace

RealFft::RealFft(int n)
{
    if (n < 2 || !isPowerOfTwo(n))
        throw std::invalid_argument("The real FFT size must be a power of two of at least 2 (got "
                                    + std::to_string(n) + ").");
    size = n;
    half = n / 2;
    const int bits = log2Of(half);
    bitReverse.assign(static_cast<std::size_t>(half), 0);
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReverse[static_cast<std::size_t>(i)] = r;
    }
    stageCos.reserve(static_cast<std::size_t>(half > 1 ? half - 1 : 0));
    stageSin.reserve(stageCos.capacity());
    for (int d = 2; d <= half; d *= 2)
        for (int e = 0; e < d / 2; ++e) {
            const double a = -2.0 * std::numbers::pi * e / d;
            stageCos.push_back(std::cos(a));
            stageSin.push_back(std::sin(a));
        }
    splitCos.resize(static_cast<std::size_t>(half) + 1);
    splitSin.resize(static_cast<std::size_t>(half) + 1);
    for (int k = 0; k <= half; ++k) {
        const double a = -2.0 * std::numbers::pi * k / n;
        splitCos[static_cast<std::size_t>(k)] = std::cos(a);
        splitSin[static_cast<std::size_t>(k)] = std::sin(a);
    }
    workRe.assign(static_cast<std::size_t>(half) + 1, 0.0);
    workIm.assign(static_cast<std::size_t>(half) + 1, 0.0);
}

namespace {

// One stage of h-point butterflies (h even) over blocks of 2h values: the twiddle
// of butterfly e multiplies its upper value, which is then taken from and added to
// the lower one. Two butterflies side by side in SSE2 registers; each goes through
// the operations of the scalar form in their order (the conjugate flips the sign
// bit as unary minus does), so the results are those of one butterfly at a time.
template <bool Conjugate>
void stageSse2(double* zr, double* zi, int half, int h, const double* wc, const double* ws) noexcept
{
    const __m128d sign = _mm_set1_pd(Conjugate ? -0.0 : 0.0);
    for (int c = 0; c < half; c += 2 * h) {
        double* lr = zr + c;
        double* li = zi + c;
        double* hr = lr + h;
        double* hi = li + h;
        for (int e = 0; e < h; e += 2) {
            const __m128d cr = _mm_loadu_pd(wc + e);
            const __m128d ci = _mm_xor_pd(_mm_loadu_pd(ws + e), sign);
            const __m128d xr = _mm_loadu_pd(hr + e), xi = _mm_loadu_pd(hi + e);
            const __m128d yr = _mm_loadu_pd(lr + e), yi = _mm_loadu_pd(li + e);
            const __m128d tr = _mm_sub_pd(_mm_mul_pd(cr, xr), _mm_mul_pd(ci, xi));
            const __m128d ti = _mm_add_pd(_mm_mul_pd(cr, xi), _mm_mul_pd(ci, xr));
            _mm_storeu_pd(hr + e, _mm_sub_pd(yr, tr));
            _mm_storeu_pd(hi + e, _mm_sub_pd(yi, ti));
            _mm_storeu_pd(lr + e, _mm_add_pd(yr, tr));
            _mm_storeu_pd(li + e, _mm_add_pd(yi, ti));
        }
    }
}

// Four butterflies side by side in AVX registers (h a multiple of 4; no fused
// multiply-add, so every product and sum rounds as in the SSE2 form).
template <bool Conjugate>
__attribute__((target("avx"))) void stageAvx(double* zr, double* zi, int half, int h, const double* wc,
                                             const double* ws) noexcept
{
    const __m256d sign = _mm256_set1_pd(Conjugate ? -0.0 : 0.0);
    for (int c = 0; c < half; c += 2 * h) {
        double* lr = zr + c;
        double* li = zi + c;
        double* hr = lr + h;
        double* hi = li + h;
        for (int e = 0; e < h; e += 4) {
            const __m256d cr = _mm256_loadu_pd(wc + e);
            const __m256d ci = _mm256_xor_pd(_mm256_loadu_pd(ws + e), sign);
            const __m256d xr = _mm256_loadu_pd(hr + e), xi = _mm256_loadu_pd(hi + e);
            const __m256d yr = _mm256_loadu_pd(lr + e), yi = _mm256_loadu_pd(li + e);
            const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(cr, xr), _mm256_mul_pd(ci, xi));
            const __m256d ti = _mm256_add_pd(_mm256_mul_pd(cr, xi), _mm256_mul_pd(ci, xr));
            _mm256_storeu_pd(hr + e, _mm256_sub_pd(yr, tr));
            _mm256_storeu_pd(hi + e, _mm256_sub_pd(yi, ti));
            _mm256_storeu_pd(lr + e, _mm256_add_pd(yr, tr));
            _mm256_storeu_pd(li + e, _mm256_add_pd(yi, ti));
        }
    }
}

template <bool Conjugate>
void runButterflies(double* zr, double* zi, int half, const double* stageCos, const double* stageSin,
                    bool avx) noexcept
{
    // The first stage's only twiddle is 1.
    if (half >= 2)
        for (int c = 0; c < half; c += 2) {
            const double tr = zr[c + 1], ti = zi[c + 1];
            zr[c + 1] = zr[c] - tr;
            zi[c + 1] = zi[c] - ti;
            zr[c] += tr;
            zi[c] += ti;
        }
    std::size_t stageStart = 1;
    for (int d = 4; d <= half; d *= 2) {
        const int h = d / 2;
        const double* wc = stageCos + stageStart;
        const double* ws = stageSin + stageStart;
        if (h >= 4 && avx)
            stageAvx<Conjugate>(zr, zi, half, h, wc, ws);
        else
            stageSse2<Conjugate>(zr, zi, half, h, wc, ws);
        stageStart += static_cast<std::size_t>(h);
    }
}

} // namespace

void RealFft::butterflies(bool conjugate) noexcept
{
    static const bool avx = __builtin_cpu_supports("avx");
    if (conjugate)
        runButterflies<true>(workRe.data(), workIm.data(), half, stageCos.data(), stageSin.data(), avx);
    else
        runButterflies<false>(workRe.data(), workIm.data(), half, stageCos.data(), stageSin.data(), avx);
}

void RealFft::forward(const float* in, float* re, float* im)
{
    for (int j = 0; j < half; ++j) {
        const auto p = static_cast<std::size_t>(bitReverse[static_cast<std::size_t>(j)]);
        workRe[p] = in[2 * j];
        workIm[p] = in[2 * j + 1];
    }
    butterflies(false);
    workRe[static_cast<std::size_t>(half)] = workRe[0];
    workIm[static_cast<std::size_t>(half)] = workIm[0];
    for (int k = 0; k <= half; ++k) {
        const auto ka = static_cast<std::size_t>(k);
        const auto kb = static_cast<std::size_t>(half - k);
        const double ar = workRe[ka], ai = workIm[ka], br = workRe[kb], bi = workIm[kb];
        const double c = splitCos[ka], s = splitSin[ka];
        re[k] = static_cast<float>((ar + br) * 0.5 + c * (ai + bi) * 0.5 + s * (ar - br) * 0.5);
        im[k] = static_cast<float>((ai - bi) * 0.5 - c * (ar - br) * 0.5 + s * (ai + bi) * 0.5);
    }
}

void RealFft::inverse(const float* re, const float* im, float* out)
{
    for (int k = 0; k < half; ++k) {
        const double ar = re[k], ai = im[k], br = re[half - k], bi = im[half - k];
        const auto ka = static_cast<std::size_t>(k);
        const double c = splitCos[ka], s = splitSin[ka];
        const auto p = static_cast<std::size_t>(bitReverse[ka]);
        workRe[p] = (ar + br) * 0.5 - c * (ai + bi) * 0.5 + s * (ar - br) * 0.5;
        workIm[p] = (ai - bi) * 0.5 + c * (ar - br) * 0.5 + s * (ai + bi) * 0.5;
    }
    butterflies(true);
    const double scale = 1.0 / half;
    for (int n = 0; n < half; ++n) {
        out[2 * n] = static_cast<float>(workRe[static_cast<std::size_t>(n)] * scale);
        out[2 * n + 1] = static_cast<float>(workIm[static_cast<std::size_t>(n)] * scale);
    }
}

} // namespace sk
