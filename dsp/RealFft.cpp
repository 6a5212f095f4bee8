/*
 * Computes the DFT of n real samples through a complex FFT of half = n/2 points. Each sample pair
 * becomes one complex value placed at its bit-reversed slot, radix-2 butterfly stages run in place
 * on workRe and workIm, and a split step turns the result into bins 0 to half. The constructor
 * builds the bit-reversal table, the twiddles of every stage packed one after another and the
 * split twiddles, and picks a VectorPath once. Every transform reuses the work arrays, so calls on
 * one plan must not overlap. inverse runs the split backwards, then the butterflies with
 * conjugated twiddles, and scales by 1/half.
 */
#include "dsp/RealFft.h"

#include "dsp/VectorLanes.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sk {

namespace {

bool isPowerOfTwo(int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

// The smallest bits with 2^bits ≥ n: for a power of two, its exponent, and 0 for n = 1.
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
    // n = 2 is the smallest: half is then 1 and no butterflies run.
    if (n < 2 || !isPowerOfTwo(n))
        throw std::invalid_argument("The real FFT size must be a power of two of at least 2 (got "
                                    + std::to_string(n) + ").");
    size = n;
    half = n / 2;
    const int bits = log2Of(half);
    bitReverse.assign(static_cast<std::size_t>(half), 0);
    // Reverses the low bits of i: with half = 8 (3 bits), 1 = 001 maps to 100 = 4 and 3 = 011 to
    // 110 = 6.
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReverse[static_cast<std::size_t>(i)] = r;
    }
    stageCos.reserve(static_cast<std::size_t>(half > 1 ? half - 1 : 0));
    stageSin.reserve(stageCos.capacity());
    // Twiddles e^(−2πie/d) for each stage width d, stored one stage after another: d = 2 at 0, d =
    // 4 at 1–2, d = 8 at 3–6. Stage d thus begins at d/2 − 1, with half − 1 twiddles in all.
    for (int d = 2; d <= half; d *= 2)
        for (int e = 0; e < d / 2; ++e) {
            const double a = -2.0 * std::numbers::pi * e / d;
            stageCos.push_back(std::cos(a));
            stageSin.push_back(std::sin(a));
        }
    splitCos.resize(static_cast<std::size_t>(half) + 1);
    splitSin.resize(static_cast<std::size_t>(half) + 1);
    // half + 1 split twiddles, one for each bin 0 to half, at angle −2πk/n.
    for (int k = 0; k <= half; ++k) {
        const double a = -2.0 * std::numbers::pi * k / n;
        splitCos[static_cast<std::size_t>(k)] = std::cos(a);
        splitSin[static_cast<std::size_t>(k)] = std::sin(a);
    }
    // One extra slot in each array so that split can copy z[0] into z[half].
    workRe.assign(static_cast<std::size_t>(half) + 1, 0.0);
    workIm.assign(static_cast<std::size_t>(half) + 1, 0.0);
    path = vectorPath();
}

namespace {

using lanes::Doubles2;
using lanes::Doubles4;
using lanes::Floats4;

// One butterfly on lanes of D: the twiddle (cr, ci) times the upper value (xr, xi),
// taken from and added to the lower (yr, yi), as stageBody forms it.
template <class D>
[[gnu::always_inline]] inline void butterfly(const D& cr, const D& ci, D& yr, D& yi, D& xr, D& xi) noexcept
{
    const D tr = cr * xr - ci * xi;
    const D ti = cr * xi + ci * xr;
    xr = yr - tr;
    xi = yi - ti;
    yr = yr + tr;
    yi = yi + ti;
}

// One stage of h-point butterflies (h a multiple of the lane count) over blocks of 2h
// values: the twiddle of butterfly e multiplies its upper value, which is then taken
// from and added to the lower one. Lanes side by side, each through the operations of
// the scalar form in their order (the conjugate's unary minus flips the sign bit).
template <class D, bool Conjugate>
[[gnu::always_inline]] inline void stageBody(double* zr, double* zi, int half, int h, const double* wc,
                                             const double* ws) noexcept
{
    // Each block of 2h has its lower half at c and its upper half at c + h.
    for (int c = 0; c < half; c += 2 * h) {
        double* lr = zr + c;
        double* li = zi + c;
        double* hr = lr + h;
        double* hi = li + h;
        for (int e = 0; e < h; e += lanes::count<D>) {
            D cr, ci, xr, xi, yr, yi;
            lanes::load(cr, wc + e);
            lanes::load(ci, ws + e);
            // Negating the sine conjugates the twiddle, which turns the pass into the inverse
            // transform's.
            if (Conjugate)
                ci = -ci;
            lanes::load(xr, hr + e);
            lanes::load(xi, hi + e);
            lanes::load(yr, lr + e);
            lanes::load(yi, li + e);
            butterfly(cr, ci, yr, yi, xr, xi);
            lanes::store(hr + e, xr);
            lanes::store(hi + e, xi);
            lanes::store(lr + e, yr);
            lanes::store(li + e, yi);
        }
    }
}

// The stages of h- and 2h-point butterflies together over blocks of 4h values, the
// four quarters of a block in registers between the two: the values meet the very
// operations of the two stages run one after the other, and are loaded and stored
// once where the two stages would do so twice. wc, ws: stage h's twiddles; wc2, ws2:
// stage 2h's.
template <class D, bool Conjugate>
[[gnu::always_inline]] inline void stagePairBody(double* zr, double* zi, int half, int h, const double* wc,
                                                 const double* ws, const double* wc2, const double* ws2) noexcept
{
    for (int c = 0; c < half; c += 4 * h) {
        double* r = zr + c;
        double* i = zi + c;
        for (int e = 0; e < h; e += lanes::count<D>) {
            D cr, ci, cr2a, ci2a, cr2b, ci2b;
            lanes::load(cr, wc + e);
            lanes::load(ci, ws + e);
            lanes::load(cr2a, wc2 + e);
            lanes::load(ci2a, ws2 + e);
            // Stage 2h pairs quarter 0 with quarter 2 at twiddle e, and quarter 1 with quarter 3
            // at twiddle h + e, hence the second load h places on.
            lanes::load(cr2b, wc2 + h + e);
            lanes::load(ci2b, ws2 + h + e);
            if (Conjugate) {
                ci = -ci;
                ci2a = -ci2a;
                ci2b = -ci2b;
            }
            D r0, i0, r1, i1, r2, i2, r3, i3;
            lanes::load(r0, r + e);
            lanes::load(i0, i + e);
            lanes::load(r1, r + h + e);
            lanes::load(i1, i + h + e);
            lanes::load(r2, r + 2 * h + e);
            lanes::load(i2, i + 2 * h + e);
            lanes::load(r3, r + 3 * h + e);
            lanes::load(i3, i + 3 * h + e);
            // Stage h on quarters (0,1) and (2,3) first, then stage 2h on (0,2) and (1,3), the
            // order two separate passes would take.
            butterfly(cr, ci, r0, i0, r1, i1);
            butterfly(cr, ci, r2, i2, r3, i3);
            butterfly(cr2a, ci2a, r0, i0, r2, i2);
            butterfly(cr2b, ci2b, r1, i1, r3, i3);
            lanes::store(r + e, r0);
            lanes::store(i + e, i0);
            lanes::store(r + h + e, r1);
            lanes::store(i + h + e, i1);
            lanes::store(r + 2 * h + e, r2);
            lanes::store(i + 2 * h + e, i2);
            lanes::store(r + 3 * h + e, r3);
            lanes::store(i + 3 * h + e, i3);
        }
    }
}

template <bool Conjugate>
[[gnu::target("avx")]] void stagePairAvx(double* zr, double* zi, int half, int h, const double* wc, const double* ws,
                                         const double* wc2, const double* ws2) noexcept
{
    stagePairBody<Doubles4, Conjugate>(zr, zi, half, h, wc, ws, wc2, ws2);
}

template <bool Conjugate>
[[gnu::target("avx512f")]] void stagePairAvx512(double* zr, double* zi, int half, int h, const double* wc,
                                               const double* ws, const double* wc2, const double* ws2) noexcept
{
    stagePairBody<lanes::Doubles8, Conjugate>(zr, zi, half, h, wc, ws, wc2, ws2);
}

// Base stage on two-lane vectors, so h need only be even, which every stage after the first two
// is.
template <bool Conjugate>
void stage(double* zr, double* zi, int half, int h, const double* wc, const double* ws) noexcept
{
    stageBody<Doubles2, Conjugate>(zr, zi, half, h, wc, ws);
}

template <bool Conjugate>
[[gnu::target("avx")]] void stageAvx(double* zr, double* zi, int half, int h, const double* wc,
                                     const double* ws) noexcept
{
    stageBody<Doubles4, Conjugate>(zr, zi, half, h, wc, ws);
}

template <bool Conjugate>
[[gnu::target("avx512f")]] void stageAvx512(double* zr, double* zi, int half, int h, const double* wc,
                                           const double* ws) noexcept
{
    stageBody<lanes::Doubles8, Conjugate>(zr, zi, half, h, wc, ws);
}

// The first two stages over blocks of four values, one block in the four lanes of a
// vector: the first stage's butterflies (twiddle 1) of pairs (0, 1) and (2, 3), then
// the second's of pairs (0, 2) and (1, 3) with twiddles w[0] and w[1], every value
// through the operations stageBody gives it, in their order. Half a multiple of four.
template <bool Conjugate>
[[gnu::always_inline]] inline void firstStagesBody(double* zr, double* zi, int half, const double* wc,
                                                   const double* ws) noexcept
{
    using D = lanes::Doubles4;
    // wc is stageCos + 1, the d = 4 twiddles, so each pair of lanes holds w[0], w[1] to match the
    // two butterflies of the second stage.
    const D cr = D{wc[0], wc[1], wc[0], wc[1]};
    D ci = D{ws[0], ws[1], ws[0], ws[1]};
    if (Conjugate)
        ci = -ci;
    for (int c = 0; c < half; c += 4) {
        D r, i;
        lanes::load(r, zr + c);
        lanes::load(i, zi + c);
        // (v0 + v1, v0 - v1, v2 + v3, v2 - v3)
        const D rLo = __builtin_shufflevector(r, r, 0, 0, 2, 2), rHi = __builtin_shufflevector(r, r, 1, 1, 3, 3);
        const D iLo = __builtin_shufflevector(i, i, 0, 0, 2, 2), iHi = __builtin_shufflevector(i, i, 1, 1, 3, 3);
        const D rSum = rLo + rHi, rDifference = rLo - rHi, iSum = iLo + iHi, iDifference = iLo - iHi;
        const D r1 = __builtin_shufflevector(rSum, rDifference, 0, 5, 2, 7);
        const D i1 = __builtin_shufflevector(iSum, iDifference, 0, 5, 2, 7);
        // yr holds the lower pair (a0, a1) and xr the upper pair (a2, a3), each twice; all four
        // lanes of tr are computed, but only two distinct values result.
        const D yr = __builtin_shufflevector(r1, r1, 0, 1, 0, 1), yi = __builtin_shufflevector(i1, i1, 0, 1, 0, 1);
        const D xr = __builtin_shufflevector(r1, r1, 2, 3, 2, 3), xi = __builtin_shufflevector(i1, i1, 2, 3, 2, 3);
        const D tr = cr * xr - ci * xi;
        const D ti = cr * xi + ci * xr;
        const D sumR = yr + tr, differenceR = yr - tr;
        const D sumI = yi + ti, differenceI = yi - ti;
        // Lanes 0–1 take y + t and lanes 2–3 take y − t: (a0 + w0·a2, a1 + w1·a3, a0 − w0·a2, a1 −
        // w1·a3).
        lanes::store(zr + c, D(__builtin_shufflevector(sumR, differenceR, 0, 1, 6, 7)));
        lanes::store(zi + c, D(__builtin_shufflevector(sumI, differenceI, 0, 1, 6, 7)));
    }
}

template <bool Conjugate>
void firstStages(double* zr, double* zi, int half, const double* wc, const double* ws) noexcept
{
    firstStagesBody<Conjugate>(zr, zi, half, wc, ws);
}

template <bool Conjugate>
[[gnu::target("avx")]] void firstStagesAvx(double* zr, double* zi, int half, const double* wc,
                                           const double* ws) noexcept
{
    firstStagesBody<Conjugate>(zr, zi, half, wc, ws);
}

// firstStagesBody two blocks at a time, one in each half of an eight-lane vector.
// Half a multiple of eight.
template <bool Conjugate>
[[gnu::target("avx512f")]] void firstStagesAvx512(double* zr, double* zi, int half, const double* wc,
                                                 const double* ws) noexcept
{
    using D = lanes::Doubles8;
    const D cr = D{wc[0], wc[1], wc[0], wc[1], wc[0], wc[1], wc[0], wc[1]};
    D ci = D{ws[0], ws[1], ws[0], ws[1], ws[0], ws[1], ws[0], ws[1]};
    if (Conjugate)
        ci = -ci;
    for (int c = 0; c < half; c += 8) {
        D r, i;
        lanes::load(r, zr + c);
        lanes::load(i, zi + c);
        const D rLo = __builtin_shufflevector(r, r, 0, 0, 2, 2, 4, 4, 6, 6);
        const D rHi = __builtin_shufflevector(r, r, 1, 1, 3, 3, 5, 5, 7, 7);
        const D iLo = __builtin_shufflevector(i, i, 0, 0, 2, 2, 4, 4, 6, 6);
        const D iHi = __builtin_shufflevector(i, i, 1, 1, 3, 3, 5, 5, 7, 7);
        const D rSum = rLo + rHi, rDifference = rLo - rHi, iSum = iLo + iHi, iDifference = iLo - iHi;
        const D r1 = __builtin_shufflevector(rSum, rDifference, 0, 9, 2, 11, 4, 13, 6, 15);
        const D i1 = __builtin_shufflevector(iSum, iDifference, 0, 9, 2, 11, 4, 13, 6, 15);
        const D yr = __builtin_shufflevector(r1, r1, 0, 1, 0, 1, 4, 5, 4, 5);
        const D yi = __builtin_shufflevector(i1, i1, 0, 1, 0, 1, 4, 5, 4, 5);
        const D xr = __builtin_shufflevector(r1, r1, 2, 3, 2, 3, 6, 7, 6, 7);
        const D xi = __builtin_shufflevector(i1, i1, 2, 3, 2, 3, 6, 7, 6, 7);
        const D tr = cr * xr - ci * xi;
        const D ti = cr * xi + ci * xr;
        const D sumR = yr + tr, differenceR = yr - tr;
        const D sumI = yi + ti, differenceI = yi - ti;
        // The same selection in each half: indices 10, 11 and 14, 15 are the differences' lanes
        // 2–3 and 6–7.
        lanes::store(zr + c, D(__builtin_shufflevector(sumR, differenceR, 0, 1, 10, 11, 4, 5, 14, 15)));
        lanes::store(zi + c, D(__builtin_shufflevector(sumI, differenceI, 0, 1, 10, 11, 4, 5, 14, 15)));
    }
}

// Runs the stages in order: firstStages fuses the first two when half ≥ 4, half = 2 gets one
// twiddle-1 stage and half = 1 none. The remaining stages run from d = 8 up, two at a time where
// the lanes allow, and stageStart tracks where stage d's twiddles begin. Example, half = 64 on
// AVX: firstStagesAvx, then a pair for d = 8 and 16 (start 3, wc2 at 7), then a pair for d = 32
// and 64 (start 15, wc2 at 31); stageStart ends at 63.
template <bool Conjugate>
void runButterflies(double* zr, double* zi, int half, const double* stageCos, const double* stageSin,
                    VectorPath path) noexcept
{
    const bool avx = path != VectorPath::Baseline;
    std::size_t stageStart = 1;
    int d = 4;
    // half is a power of two, so half ≥ 8 makes it the multiple of 8 that firstStagesAvx512 needs.
    if (half >= 8 && path == VectorPath::Avx512) {
        firstStagesAvx512<Conjugate>(zr, zi, half, stageCos + 1, stageSin + 1);
        stageStart = 3;
        d = 8;
    } else if (half >= 4) {
        (avx ? firstStagesAvx<Conjugate> : firstStages<Conjugate>)(zr, zi, half, stageCos + 1, stageSin + 1);
        stageStart = 3;
        d = 8;
    } else if (half >= 2) {
        // The first stage's only twiddle is 1.
        for (int c = 0; c < half; c += 2) {
            // With half = 2 the single block becomes (z0 + z1, z0 − z1).
            const double tr = zr[c + 1], ti = zi[c + 1];
            zr[c + 1] = zr[c] - tr;
            zi[c + 1] = zi[c] - ti;
            zr[c] += tr;
            zi[c] += ti;
        }
    }
    for (; d <= half; d *= 2) {
        const int h = d / 2;
        const double* wc = stageCos + stageStart;
        const double* ws = stageSin + stageStart;
        // Two stages at once where both fill the lanes.
        const int lanesOf = path == VectorPath::Avx512 ? 8 : 4;
        // A pair runs only when stage 2d exists: half = 32 on AVX pairs d = 8 and 16 and leaves d
        // = 32 (h = 16) to stageAvx.
        if (avx && h >= lanesOf && 2 * d <= half) {
            const double* wc2 = wc + h;
            const double* ws2 = ws + h;
            if (path == VectorPath::Avx512)
                stagePairAvx512<Conjugate>(zr, zi, half, h, wc, ws, wc2, ws2);
            else
                stagePairAvx<Conjugate>(zr, zi, half, h, wc, ws, wc2, ws2);
            // Skips both stages' twiddles, h + 2h; this d *= 2 and the loop's own move d past the
            // second stage.
            stageStart += static_cast<std::size_t>(3 * h);
            d *= 2;
            continue;
        }
        // A single stage takes the widest lanes h fills: AVX-512 from h = 8, AVX from h = 4,
        // otherwise two-lane vectors.
        if (h >= 8 && path == VectorPath::Avx512)
            stageAvx512<Conjugate>(zr, zi, half, h, wc, ws);
        else if (h >= 4 && avx)
            stageAvx<Conjugate>(zr, zi, half, h, wc, ws);
        else
            stage<Conjugate>(zr, zi, half, h, wc, ws);
        stageStart += static_cast<std::size_t>(h);
    }
}

} // namespace

// Picks the template at run time; conjugate is true only from inverse.
void RealFft::butterflies(bool conjugate) noexcept
{
    if (conjugate)
        runButterflies<true>(workRe.data(), workIm.data(), half, stageCos.data(), stageSin.data(), path);
    else
        runButterflies<false>(workRe.data(), workIm.data(), half, stageCos.data(), stageSin.data(), path);
}

namespace {

// Bins of the real transform made by the split step from the half-length transform
// (z[half] == z[0]), each lane through the scalar form's operations in order.
template <class D>
struct SplitBins {
    D re, im;
};

// Bins [0, end), end a multiple of 4 and at most half + 1, four at a time; each
// bin's (re, im) goes to out(k, bins).
template <class Out>
[[gnu::always_inline]] inline void splitForwardBody(const double* zr, const double* zi, const double* sc,
                                                    const double* ss, int half, int end, const Out& out) noexcept
{
    for (int k = 0; k < end; k += 4) {
        Doubles4 ar, ai, br, bi, c, s;
        lanes::load(ar, zr + k);
        lanes::load(ai, zi + k);
        // Read from zr + half − k − 3, the lowest of the four partners half − k − j, one for each
        // lane j; k ≤ end − 4 ≤ half − 3 keeps that start at 0 or above.
        lanes::loadReversed(br, zr + half - k - 3);
        lanes::loadReversed(bi, zi + half - k - 3);
        lanes::load(c, sc + k);
        lanes::load(s, ss + k);
        const Doubles4 sumR = ar + br, diffR = ar - br;
        const Doubles4 sumI = ai + bi, diffI = ai - bi;
        const SplitBins<Doubles4> bins{sumR * 0.5 + c * sumI * 0.5 + s * diffR * 0.5,
                                       diffI * 0.5 - c * diffR * 0.5 + s * sumI * 0.5};
        out(k, bins);
    }
}

// Narrows each group of four bins to float into re and im.
struct ToFloats {
    float* re;
    float* im;
    [[gnu::always_inline]] void operator()(int k, const SplitBins<Doubles4>& b) const noexcept
    {
        lanes::store(re + k, __builtin_convertvector(b.re, Floats4));
        lanes::store(im + k, __builtin_convertvector(b.im, Floats4));
    }
};

// Stores re² + im² per bin in double, unscaled.
struct ToPowers {
    double* power;
    [[gnu::always_inline]] void operator()(int k, const SplitBins<Doubles4>& b) const noexcept
    {
        lanes::store(power + k, Doubles4(b.re * b.re + b.im * b.im));
    }
};

template <class Out>
void splitForward(const double* zr, const double* zi, const double* sc, const double* ss, int half, int end,
                  const Out& out) noexcept
{
    splitForwardBody(zr, zi, sc, ss, half, end, out);
}

template <class Out>
[[gnu::target("avx")]] void splitForwardAvx(const double* zr, const double* zi, const double* sc, const double* ss,
                                            int half, int end, const Out& out) noexcept
{
    splitForwardBody(zr, zi, sc, ss, half, end, out);
}

// The split step of the inverse for bins [0, end), end a multiple of 4, into the work
// arrays at the bit-reversed places.
[[gnu::always_inline]] inline void splitInverseBody(const float* re, const float* im, const double* sc,
                                                    const double* ss, const std::int32_t* rev, int half, int end,
                                                    double* zr, double* zi) noexcept
{
    for (int k = 0; k < end; k += 4) {
        Doubles4 ar, ai, br, bi;
        lanes::widen(ar, re + k);
        lanes::widen(ai, im + k);
        // Partners come from re[half − k − j], so the input must hold half + 1 bins; k ≤ end − 4 ≤
        // half − 4 keeps these reads at index 1 or above.
        lanes::widenReversed(br, re + half - k - 3);
        lanes::widenReversed(bi, im + half - k - 3);
        Doubles4 c, s;
        lanes::load(c, sc + k);
        lanes::load(s, ss + k);
        const Doubles4 sumR = ar + br, diffR = ar - br;
        const Doubles4 sumI = ai + bi, diffI = ai - bi;
        // The c terms take the opposite signs to the forward split's, so this step runs the
        // forward split backwards.
        const Doubles4 r = sumR * 0.5 - c * sumI * 0.5 + s * diffR * 0.5;
        const Doubles4 i = diffI * 0.5 + c * diffR * 0.5 + s * sumI * 0.5;
        for (int j = 0; j < 4; ++j) {
            // Written at bit-reversed places, so the butterflies that follow get their input
            // already permuted.
            const auto p = static_cast<std::size_t>(rev[k + j]);
            zr[p] = r[j];
            zi[p] = i[j];
        }
    }
}

void splitInverse(const float* re, const float* im, const double* sc, const double* ss, const std::int32_t* rev,
                  int half, int end, double* zr, double* zi) noexcept
{
    splitInverseBody(re, im, sc, ss, rev, half, end, zr, zi);
}

[[gnu::target("avx")]] void splitInverseAvx(const float* re, const float* im, const double* sc, const double* ss,
                                            const std::int32_t* rev, int half, int end, double* zr,
                                            double* zi) noexcept
{
    splitInverseBody(re, im, sc, ss, rev, half, end, zr, zi);
}

// out[2n], out[2n + 1] = the work values times scale, for n in [0, end), end a
// multiple of 4.
[[gnu::always_inline]] inline void interleaveScaledBody(const double* zr, const double* zi, double scale, int end,
                                                        float* out) noexcept
{
    for (int n = 0; n < end; n += 4) {
        Doubles4 zrn, zin;
        lanes::load(zrn, zr + n);
        lanes::load(zin, zi + n);
        // Scaled in double before narrowing, as the scalar tail does.
        const Floats4 r = __builtin_convertvector(zrn * scale, Floats4);
        const Floats4 i = __builtin_convertvector(zin * scale, Floats4);
        // Shuffle 0, 4, 1, 5 interleaves r and i as (r0, i0, r1, i1), then 2, 6, 3, 7 gives the
        // next two pairs.
        lanes::store(out + 2 * n, Floats4(__builtin_shufflevector(r, i, 0, 4, 1, 5)));
        lanes::store(out + 2 * n + 4, Floats4(__builtin_shufflevector(r, i, 2, 6, 3, 7)));
    }
}

void interleaveScaled(const double* zr, const double* zi, double scale, int end, float* out) noexcept
{
    interleaveScaledBody(zr, zi, scale, end, out);
}

[[gnu::target("avx")]] void interleaveScaledAvx(const double* zr, const double* zi, double scale, int end,
                                                float* out) noexcept
{
    interleaveScaledBody(zr, zi, scale, end, out);
}

} // namespace

// Bin k combines z[k] with z[half − k]: their real and imaginary sums and differences are mixed
// with splitCos[k] and splitSin[k] and halved. Bins below end go four at a time to out, the rest
// one at a time to tail.
template <class Out, class Tail>
void RealFft::split(const Out& out, const Tail& tail) noexcept
{
    // Copying z[0] to z[half] lets bins 0 and half read their partner at the same index half − k.
    workRe[static_cast<std::size_t>(half)] = workRe[0];
    workIm[static_cast<std::size_t>(half)] = workIm[0];
    // The largest multiple of 4 within half + 1 bins: half = 8 gives end 8, leaving bin 8 to tail;
    // half = 1 gives end 0, so both bins go to tail.
    const int end = (half + 1) / 4 * 4;
    if (path != VectorPath::Baseline)
        splitForwardAvx(workRe.data(), workIm.data(), splitCos.data(), splitSin.data(), half, end, out);
    else
        splitForward(workRe.data(), workIm.data(), splitCos.data(), splitSin.data(), half, end, out);
    for (int k = end; k <= half; ++k) {
        const auto ka = static_cast<std::size_t>(k);
        const auto kb = static_cast<std::size_t>(half - k);
        const double ar = workRe[ka], ai = workIm[ka], br = workRe[kb], bi = workIm[kb];
        const double c = splitCos[ka], s = splitSin[ka];
        tail(k, (ar + br) * 0.5 + c * (ai + bi) * 0.5 + s * (ar - br) * 0.5,
             (ai - bi) * 0.5 - c * (ar - br) * 0.5 + s * (ai + bi) * 0.5);
    }
}

// in holds n samples, and re and im receive half + 1 bins; samples 2p and 2p + 1 become one
// complex value, real part first.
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
    split(ToFloats{re, im}, [re, im](int k, double r, double i) {
        re[k] = static_cast<float>(r);
        im[k] = static_cast<float>(i);
    });
}

// The same packing as forward, with the window applied in double; power receives half + 1 bins.
void RealFft::powerSpectrum(const float* samples, const float* window, double* power) noexcept
{
    double* zr = workRe.data();
    double* zi = workIm.data();
    // The permutation is its own inverse: each place is filled from its partner.
    for (int j = 0; j < half; ++j) {
        const auto p = static_cast<std::size_t>(bitReverse[static_cast<std::size_t>(j)]);
        zr[j] = static_cast<double>(window[2 * p]) * samples[2 * p];
        zi[j] = static_cast<double>(window[2 * p + 1]) * samples[2 * p + 1];
    }
    butterflies(false);
    split(ToPowers{power}, [power](int k, double r, double i) { power[k] = r * r + i * i; });
}

// For frames already windowed in double; n values are read.
void RealFft::powerSpectrum(const double* windowed, double* power) noexcept
{
    double* zr = workRe.data();
    double* zi = workIm.data();
    for (int j = 0; j < half; ++j) {
        const auto p = static_cast<std::size_t>(bitReverse[static_cast<std::size_t>(j)]);
        zr[j] = windowed[2 * p];
        zi[j] = windowed[2 * p + 1];
    }
    butterflies(false);
    split(ToPowers{power}, [power](int k, double r, double i) { power[k] = r * r + i * i; });
}

// Reads half + 1 bins of re and im and writes n samples to out. The split places its results in
// bit-reversed order, the conjugated butterflies run the inverse transform, and 1/half scales the
// result. Example, n = 4: half = 2 and end = 0, so only the scalar loops of split and interleave
// run.
void RealFft::inverse(const float* re, const float* im, float* out)
{
    const bool avx = path != VectorPath::Baseline;
    // Bins 0 to half − 1 are formed here; bin half is read only as a partner.
    const int end = half / 4 * 4;
    (avx ? splitInverseAvx : splitInverse)(re, im, splitCos.data(), splitSin.data(), bitReverse.data(), half, end,
                                           workRe.data(), workIm.data());
    for (int k = end; k < half; ++k) {
        // The scalar tail uses splitInverseBody's formula for bins end to half − 1; with half = 2
        // that is bins 0 and 1.
        const double ar = re[k], ai = im[k], br = re[half - k], bi = im[half - k];
        const auto ka = static_cast<std::size_t>(k);
        const double c = splitCos[ka], s = splitSin[ka];
        const auto p = static_cast<std::size_t>(bitReverse[ka]);
        workRe[p] = (ar + br) * 0.5 - c * (ai + bi) * 0.5 + s * (ar - br) * 0.5;
        workIm[p] = (ai - bi) * 0.5 + c * (ar - br) * 0.5 + s * (ai + bi) * 0.5;
    }
    butterflies(true);
    const double scale = 1.0 / half;
    (avx ? interleaveScaledAvx : interleaveScaled)(workRe.data(), workIm.data(), scale, end, out);
    for (int n = end; n < half; ++n) {
        out[2 * n] = static_cast<float>(workRe[static_cast<std::size_t>(n)] * scale);
        out[2 * n + 1] = static_cast<float>(workIm[static_cast<std::size_t>(n)] * scale);
    }
}

} // namespace sk
