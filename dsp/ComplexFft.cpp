#include "dsp/ComplexFft.h"

#include "dsp/CpuFeatures.h"
#include "dsp/VectorLanes.h"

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
    path = vectorPath();
    // A size too small to fill the wider lanes even once takes the narrower ones.
    if (path == VectorPath::Avx512 && n < 8)
        path = VectorPath::Avx;
    if (path == VectorPath::Avx && n < 4)
        path = VectorPath::Baseline;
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
    AlignedVector<double> staged;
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

using lanes::Doubles2;
using lanes::Doubles4;
using lanes::Doubles8;

// One butterfly as the plain form computes it, compiled for the baseline processor
// only: w times the upper value (through std::complex, which recovers infinities in
// a product that came out NaN), taken from and added to the lower value. The vector
// stages fall back on it wherever a product has a NaN part.
[[gnu::noinline]] void plainButterfly(std::complex<double>* lo, std::complex<double>* hi,
                                      std::complex<double> w) noexcept
{
    const std::complex<double> t = w * *hi;
    *hi = *lo - t;
    *lo += t;
}

// The products t = w x of complex values side by side in lanes as (re, im) pairs: x
// times w's real part in both lanes of its pair, plus x's parts swapped times w's
// imaginary part in both, negated in the real lane (in the imaginary one for the
// conjugate). (a + bi)(c + di) is so formed as ac + -(bd) and ad + bc: the very
// roundings of ac - bd and ad + bc that std::complex gives, wherever neither part
// comes out NaN.
template <bool Conjugate, class D>
[[gnu::always_inline]] inline void product(D& t, const D& w, const D& x) noexcept
{
    using Bits = decltype(w != w); // the lanes' integers of D's size
    D wr, wi, xs;
    D negate = {};
    if constexpr (lanes::count<D> == 2) {
        wr = __builtin_shufflevector(w, w, 0, 0);
        wi = __builtin_shufflevector(w, w, 1, 1);
        xs = __builtin_shufflevector(x, x, 1, 0);
    } else if constexpr (lanes::count<D> == 4) {
        wr = __builtin_shufflevector(w, w, 0, 0, 2, 2);
        wi = __builtin_shufflevector(w, w, 1, 1, 3, 3);
        xs = __builtin_shufflevector(x, x, 1, 0, 3, 2);
    } else {
        wr = __builtin_shufflevector(w, w, 0, 0, 2, 2, 4, 4, 6, 6);
        wi = __builtin_shufflevector(w, w, 1, 1, 3, 3, 5, 5, 7, 7);
        xs = __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
    }
    for (int i = 0; i < lanes::count<D>; ++i)
        negate[i] = i % 2 == (Conjugate ? 1 : 0) ? -0.0 : 0.0;
    const D cross = xs * wi;
    t = x * wr + D(Bits(cross) ^ Bits(negate));
}

// The butterflies of one stage of span 2h >= the lanes' complex count x 2, that many
// side by side, each with its own twiddle from staged (the stage's table).
template <class D, bool Conjugate>
[[gnu::always_inline]] inline void stageBody(std::complex<double>* z, int n, int h, const double* staged) noexcept
{
    constexpr int side = lanes::count<D> / 2;
    double* d = reinterpret_cast<double*>(z);
    for (int c = 0; c < n; c += 2 * h)
        for (int k = 0; k < h; k += side) {
            D w, x, y;
            lanes::load(w, staged + 2 * k);
            double* lo = d + 2 * (c + k);
            double* hi = lo + 2 * h;
            lanes::load(x, hi);
            D t;
            product<Conjugate>(t, w, x);
            if (lanes::anyNaN(t)) {
                for (int j = 0; j < side; ++j) {
                    const std::complex<double> tw{staged[2 * (k + j)], staged[2 * (k + j) + 1]};
                    plainButterfly(z + c + k + j, z + c + k + j + h, Conjugate ? std::conj(tw) : tw);
                }
                continue;
            }
            lanes::load(y, lo);
            lanes::store(hi, D(y - t));
            lanes::store(lo, D(y + t));
        }
}

// The stage of span 2, whose pairs all share the one twiddle, two pairs at a time:
// the lower values of both side by side, the upper ones likewise.
template <bool Conjugate>
[[gnu::always_inline]] inline void firstStageBody(std::complex<double>* z, int n, const double* staged) noexcept
{
    double* d = reinterpret_cast<double*>(z);
    const Doubles4 w{staged[0], staged[1], staged[0], staged[1]};
    for (int c = 0; c < n; c += 4) {
        Doubles4 a, b;
        lanes::load(a, d + 2 * c);
        lanes::load(b, d + 2 * c + 4);
        const Doubles4 lo = __builtin_shufflevector(a, b, 0, 1, 4, 5); // z[c], z[c + 2]
        const Doubles4 hi = __builtin_shufflevector(a, b, 2, 3, 6, 7); // z[c + 1], z[c + 3]
        Doubles4 t;
        product<Conjugate>(t, w, hi);
        if (lanes::anyNaN(t)) {
            const std::complex<double> tw{staged[0], staged[1]};
            plainButterfly(z + c, z + c + 1, Conjugate ? std::conj(tw) : tw);
            plainButterfly(z + c + 2, z + c + 3, Conjugate ? std::conj(tw) : tw);
            continue;
        }
        const Doubles4 up = lo + t, down = lo - t;
        lanes::store(d + 2 * c, Doubles4(__builtin_shufflevector(up, down, 0, 1, 4, 5)));
        lanes::store(d + 2 * c + 4, Doubles4(__builtin_shufflevector(up, down, 2, 3, 6, 7)));
    }
}

// Every stage, each in the widest lanes that it fills: n is at least twice the
// complex count of D. staged holds the stages' tables one after the other.
template <class D, bool Conjugate>
[[gnu::always_inline]] inline void butterfliesBody(std::complex<double>* z, int n, const double* staged) noexcept
{
    int h = 1;
    if constexpr (lanes::count<D> >= 4) {
        firstStageBody<Conjugate>(z, n, staged);
        staged += 2;
        h = 2;
        if constexpr (lanes::count<D> >= 8) {
            stageBody<Doubles4, Conjugate>(z, n, 2, staged);
            staged += 4;
            h = 4;
        }
    }
    for (; 2 * h <= n; h *= 2) {
        stageBody<D, Conjugate>(z, n, h, staged);
        staged += 2 * h;
    }
}

void butterfliesBaseline(std::complex<double>* z, int n, const double* staged, bool inverse) noexcept
{
    if (inverse)
        butterfliesBody<Doubles2, true>(z, n, staged);
    else
        butterfliesBody<Doubles2, false>(z, n, staged);
}

[[gnu::target("avx")]] void butterfliesAvx(std::complex<double>* z, int n, const double* staged,
                                           bool inverse) noexcept
{
    if (inverse)
        butterfliesBody<Doubles4, true>(z, n, staged);
    else
        butterfliesBody<Doubles4, false>(z, n, staged);
}

[[gnu::target("avx512f")]] void butterfliesAvx512(std::complex<double>* z, int n, const double* staged,
                                                  bool inverse) noexcept
{
    if (inverse)
        butterfliesBody<Doubles8, true>(z, n, staged);
    else
        butterfliesBody<Doubles8, false>(z, n, staged);
}

} // namespace

void ComplexFft::butterflies(std::complex<double>* z, bool inverse) const noexcept
{
    switch (path) {
    case VectorPath::Avx512:
        butterfliesAvx512(z, size, stageTwiddles.data(), inverse);
        break;
    case VectorPath::Avx:
        butterfliesAvx(z, size, stageTwiddles.data(), inverse);
        break;
    case VectorPath::Baseline:
        butterfliesBaseline(z, size, stageTwiddles.data(), inverse);
        break;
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

// A bin's power as the plain form computes it, +infinity where either part is infinite.
[[gnu::noinline]] double plainPower(std::complex<double> v) noexcept
{
    if (std::isinf(v.real()) || std::isinf(v.imag()))
        return HUGE_VAL;
    return v.real() * v.real() + v.imag() * v.imag();
}

// The sums of each (re^2, im^2) pair of lanes, in the pairs' order.
[[gnu::always_inline]] inline void storePairSums(double* out, const Doubles2& sq) noexcept { *out = sq[0] + sq[1]; }
[[gnu::always_inline]] inline void storePairSums(double* out, const Doubles4& sq) noexcept
{
    lanes::store(out, Doubles2(__builtin_shufflevector(sq, sq, 0, 2) + __builtin_shufflevector(sq, sq, 1, 3)));
}
[[gnu::always_inline]] inline void storePairSums(double* out, const Doubles8& sq) noexcept
{
    lanes::store(out,
                 Doubles4(__builtin_shufflevector(sq, sq, 0, 2, 4, 6) + __builtin_shufflevector(sq, sq, 1, 3, 5, 7)));
}

// out[k] = re^2 + im^2 of z[k] for k in [0, count), count a multiple of the lanes'
// complex count; a group with a part that is not finite goes the plain way.
template <class D>
[[gnu::always_inline]] inline void powersBody(const std::complex<double>* z, int count, double* out) noexcept
{
    constexpr int side = lanes::count<D> / 2;
    const double* d = reinterpret_cast<const double*>(z);
    for (int k = 0; k < count; k += side) {
        D v;
        lanes::load(v, d + 2 * k);
        if (lanes::anyNaN(D(v - v))) {
            for (int j = k; j < k + side; ++j)
                out[j] = plainPower(z[j]);
            continue;
        }
        storePairSums(out + k, D(v * v));
    }
}

void powersBaseline(const std::complex<double>* z, int count, double* out) noexcept
{
    powersBody<Doubles2>(z, count, out);
}

[[gnu::target("avx")]] void powersAvx(const std::complex<double>* z, int count, double* out) noexcept
{
    powersBody<Doubles4>(z, count, out);
}

[[gnu::target("avx512f")]] void powersAvx512(const std::complex<double>* z, int count, double* out) noexcept
{
    powersBody<Doubles8>(z, count, out);
}

} // namespace

void ComplexFft::powerSpectrum(const double* in, double* out) noexcept
{
    // The permutation is its own inverse: each place is filled from its partner.
    for (int j = 0; j < size; ++j)
        work[static_cast<std::size_t>(j)] = {in[bitReverse[static_cast<std::size_t>(j)]], 0.0};
    butterflies(work.data(), false);
    // Bin size / 2 has a place of its own in the work area (a one-point transform has
    // the one bin); the bins past the last whole group of lanes go the plain way.
    const int bins = size > 0 ? size / 2 + 1 : 0;
    int k = 0;
    switch (path) {
    case VectorPath::Avx512:
        k = bins / 4 * 4;
        powersAvx512(work.data(), k, out);
        break;
    case VectorPath::Avx:
        k = bins / 2 * 2;
        powersAvx(work.data(), k, out);
        break;
    case VectorPath::Baseline:
        k = bins;
        powersBaseline(work.data(), k, out);
        break;
    }
    for (; k < bins; ++k)
        out[k] = plainPower(work[static_cast<std::size_t>(k)]);
}

} // namespace sk
