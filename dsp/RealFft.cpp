#include "dsp/RealFft.h"

#include "dsp/CpuFeatures.h"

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
    static const bool avx = sk::cpuHasAvx();
    if (conjugate)
        runButterflies<true>(workRe.data(), workIm.data(), half, stageCos.data(), stageSin.data(), avx);
    else
        runButterflies<false>(workRe.data(), workIm.data(), half, stageCos.data(), stageSin.data(), avx);
}

namespace {

// (v3, v2, v1, v0) of (v0, v1, v2, v3).
__attribute__((target("avx"))) inline __m256d reversed(__m256d v) noexcept
{
    return _mm256_permute_pd(_mm256_permute2f128_pd(v, v, 1), 0x5);
}

// The split step of forward for bins [0, end) with end - 0 a multiple of 4, four bins
// at a time: each bin's value goes through the scalar form's operations in order.
__attribute__((target("avx"))) void splitForwardAvx(const double* zr, const double* zi, const double* sc,
                                                    const double* ss, int half, int end, float* re,
                                                    float* im) noexcept
{
    const __m256d h = _mm256_set1_pd(0.5);
    for (int k = 0; k < end; k += 4) {
        const __m256d ar = _mm256_loadu_pd(zr + k), ai = _mm256_loadu_pd(zi + k);
        const __m256d br = reversed(_mm256_loadu_pd(zr + half - k - 3));
        const __m256d bi = reversed(_mm256_loadu_pd(zi + half - k - 3));
        const __m256d c = _mm256_loadu_pd(sc + k), s = _mm256_loadu_pd(ss + k);
        const __m256d sumR = _mm256_add_pd(ar, br), diffR = _mm256_sub_pd(ar, br);
        const __m256d sumI = _mm256_add_pd(ai, bi), diffI = _mm256_sub_pd(ai, bi);
        const __m256d r = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(sumR, h), _mm256_mul_pd(_mm256_mul_pd(c, sumI), h)),
                                        _mm256_mul_pd(_mm256_mul_pd(s, diffR), h));
        const __m256d i = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(diffI, h), _mm256_mul_pd(_mm256_mul_pd(c, diffR), h)),
                                        _mm256_mul_pd(_mm256_mul_pd(s, sumI), h));
        _mm_storeu_ps(re + k, _mm256_cvtpd_ps(r));
        _mm_storeu_ps(im + k, _mm256_cvtpd_ps(i));
    }
}

// The split step of inverse for bins [0, end), end a multiple of 4, into the work
// arrays at the bit-reversed places.
__attribute__((target("avx"))) void splitInverseAvx(const float* re, const float* im, const double* sc,
                                                    const double* ss, const std::int32_t* rev, int half, int end,
                                                    double* zr, double* zi) noexcept
{
    const __m256d h = _mm256_set1_pd(0.5);
    for (int k = 0; k < end; k += 4) {
        const __m256d ar = _mm256_cvtps_pd(_mm_loadu_ps(re + k)), ai = _mm256_cvtps_pd(_mm_loadu_ps(im + k));
        const __m256d br = reversed(_mm256_cvtps_pd(_mm_loadu_ps(re + half - k - 3)));
        const __m256d bi = reversed(_mm256_cvtps_pd(_mm_loadu_ps(im + half - k - 3)));
        const __m256d c = _mm256_loadu_pd(sc + k), s = _mm256_loadu_pd(ss + k);
        const __m256d sumR = _mm256_add_pd(ar, br), diffR = _mm256_sub_pd(ar, br);
        const __m256d sumI = _mm256_add_pd(ai, bi), diffI = _mm256_sub_pd(ai, bi);
        const __m256d r = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(sumR, h), _mm256_mul_pd(_mm256_mul_pd(c, sumI), h)),
                                        _mm256_mul_pd(_mm256_mul_pd(s, diffR), h));
        const __m256d i = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(diffI, h), _mm256_mul_pd(_mm256_mul_pd(c, diffR), h)),
                                        _mm256_mul_pd(_mm256_mul_pd(s, sumI), h));
        alignas(32) double rs[4], is[4];
        _mm256_store_pd(rs, r);
        _mm256_store_pd(is, i);
        for (int j = 0; j < 4; ++j) {
            const auto p = static_cast<std::size_t>(rev[k + j]);
            zr[p] = rs[j];
            zi[p] = is[j];
        }
    }
}

// out[2n], out[2n + 1] = the work values times scale, for n in [0, end), end a
// multiple of 4.
__attribute__((target("avx"))) void interleaveScaledAvx(const double* zr, const double* zi, double scale, int end,
                                                        float* out) noexcept
{
    const __m256d g = _mm256_set1_pd(scale);
    for (int n = 0; n < end; n += 4) {
        const __m128 r = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(zr + n), g));
        const __m128 i = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(zi + n), g));
        _mm_storeu_ps(out + 2 * n, _mm_unpacklo_ps(r, i));
        _mm_storeu_ps(out + 2 * n + 4, _mm_unpackhi_ps(r, i));
    }
}

bool haveAvx() noexcept
{
    static const bool avx = sk::cpuHasAvx();
    return avx;
}

} // namespace

void RealFft::forward(const float* in, float* re, float* im)
{
    // The permutation is its own inverse: each place is filled from its partner, so
    // the work arrays are written in order.
    for (int j = 0; j < half; ++j) {
        const auto p = static_cast<std::size_t>(bitReverse[static_cast<std::size_t>(j)]);
        workRe[static_cast<std::size_t>(j)] = in[2 * p];
        workIm[static_cast<std::size_t>(j)] = in[2 * p + 1];
    }
    butterflies(false);
    workRe[static_cast<std::size_t>(half)] = workRe[0];
    workIm[static_cast<std::size_t>(half)] = workIm[0];
    int k = 0;
    if (haveAvx()) {
        k = (half + 1) / 4 * 4;
        splitForwardAvx(workRe.data(), workIm.data(), splitCos.data(), splitSin.data(), half, k, re, im);
    }
    for (; k <= half; ++k) {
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
    int k = 0;
    const bool avx = haveAvx();
    if (avx) {
        k = half / 4 * 4;
        splitInverseAvx(re, im, splitCos.data(), splitSin.data(), bitReverse.data(), half, k, workRe.data(),
                        workIm.data());
    }
    for (; k < half; ++k) {
        const double ar = re[k], ai = im[k], br = re[half - k], bi = im[half - k];
        const auto ka = static_cast<std::size_t>(k);
        const double c = splitCos[ka], s = splitSin[ka];
        const auto p = static_cast<std::size_t>(bitReverse[ka]);
        workRe[p] = (ar + br) * 0.5 - c * (ai + bi) * 0.5 + s * (ar - br) * 0.5;
        workIm[p] = (ai - bi) * 0.5 + c * (ar - br) * 0.5 + s * (ai + bi) * 0.5;
    }
    butterflies(true);
    const double scale = 1.0 / half;
    int n = 0;
    if (avx) {
        n = half / 4 * 4;
        interleaveScaledAvx(workRe.data(), workIm.data(), scale, n, out);
    }
    for (; n < half; ++n) {
        out[2 * n] = static_cast<float>(workRe[static_cast<std::size_t>(n)] * scale);
        out[2 * n + 1] = static_cast<float>(workIm[static_cast<std::size_t>(n)] * scale);
    }
}

} // namespace sk
