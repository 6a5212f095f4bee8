#include "dsp/AnalysisMaths.h"

#include "dsp/CpuFeatures.h"
#include "dsp/FrameClass.h"
#include "dsp/PageMapping.h"
#include "dsp/VectorLanes.h"
#include "dsp/WorkPool.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk {

namespace {

constexpr double kThirdOctaveWidth = 0.23156333016903374; // 2^(1/6) - 2^(-1/6)
constexpr double kThirdOctaveLow = 0.8908987181403393;    // 2^(-1/6)
constexpr double kThirdOctaveHigh = 1.122462048309373;    // 2^(1/6)

double loudnessOfPower(double q) { return 10.0 * std::log10(std::max(q, 1e-30)) - 0.691; }

// Doubles of the YIN stretch and lag sums that fit on the stack (16 KiB).
constexpr std::size_t kYinStackDoubles = 2048;

// The YIN difference function d(tau) = sum over i = 0..w-1 of (q[i] - q[i + tau])^2 for
// tau = first..lags, into d[tau]. Each lag's sum is formed from 0 in the order
// i = 0..w-1 exactly as a plain loop forms it; the lags are run side by side in vector
// registers instead, so every sum rounds as before while the additions no longer wait
// on each other. Lags left over past the last full group take the plain loop.
template <class Step>
void differenceSumsBy(const double* q, int w, int first, int lags, double* d, int width, Step&& step) noexcept
{
    int tau = first;
    for (; tau + 8 * width - 1 <= lags; tau += 8 * width)
        step(q, w, tau, d + tau, 8);
    for (; tau + width - 1 <= lags; tau += width)
        step(q, w, tau, d + tau, 1);
    for (; tau <= lags; ++tau) {
        double sum = 0.0;
        for (int i = 0; i < w; ++i) {
            const double e = q[i] - q[i + tau];
            sum += e * e;
        }
        d[tau] = sum;
    }
}

// groups (8 or 1) x the lane count of D lags from tau on, side by side in vector
// registers; each lag's sum goes through the plain loop's operations in its order.
template <class D>
[[gnu::always_inline]] inline void differenceStepBody(const double* q, int w, int tau, double* out,
                                                      int groups) noexcept
{
    constexpr int kLanes = lanes::count<D>;
    D acc[8] = {};
    if (groups == 8) {
        for (int i = 0; i < w; ++i) {
            const double* y = q + i + tau;
            for (int r = 0; r < 8; ++r) {
                D e;
                lanes::load(e, y + kLanes * r);
                e = q[i] - e;
                acc[r] += e * e;
            }
        }
    } else {
        for (int i = 0; i < w; ++i) {
            D e;
            lanes::load(e, q + i + tau);
            e = q[i] - e;
            acc[0] += e * e;
        }
    }
    for (int r = 0; r < groups; ++r)
        lanes::store(out + kLanes * r, acc[r]);
}

void differenceStep(const double* q, int w, int tau, double* out, int groups) noexcept
{
    differenceStepBody<lanes::Doubles2>(q, w, tau, out, groups);
}

[[gnu::target("avx")]] void differenceStepAvx(const double* q, int w, int tau, double* out, int groups) noexcept
{
    differenceStepBody<lanes::Doubles4>(q, w, tau, out, groups);
}

[[gnu::target("avx512f")]] void differenceStepAvx512(const double* q, int w, int tau, double* out,
                                                    int groups) noexcept
{
    differenceStepBody<lanes::Doubles8>(q, w, tau, out, groups);
}

// d[first..lags] as differenceSumsBy forms them, on the widest path present; the
// lags a group of the widest path covers.
void differenceSums(const double* q, int w, int first, int lags, double* d) noexcept
{
    switch (vectorPath()) {
    case VectorPath::Avx512:
        differenceSumsBy(q, w, first, lags, d, 8, differenceStepAvx512);
        break;
    case VectorPath::Avx:
        differenceSumsBy(q, w, first, lags, d, 4, differenceStepAvx);
        break;
    case VectorPath::Baseline:
        differenceSumsBy(q, w, first, lags, d, 2, differenceStep);
        break;
    }
}

int differenceGroup() noexcept
{
    switch (vectorPath()) {
    case VectorPath::Avx512:
        return 64;
    case VectorPath::Avx:
        return 32;
    case VectorPath::Baseline:
        break;
    }
    return 16;
}

// Outputs [from, to) of decimateBlackman, every tap inside the signal, four at a time
// side by side: each output's sum is formed from 0 over the taps in order, as the
// plain loop forms it. The input is split into its d phases a block at a time, so
// that the four outputs' samples for one tap lie side by side. Returns where it
// stopped (a multiple of four outputs from `from`).
[[gnu::always_inline]] inline std::int64_t decimateInnerBody(const float* in, std::int64_t n, std::int64_t d,
                                                            const double* h, std::int64_t from, std::int64_t to,
                                                            float* out)
{
    constexpr std::int64_t kBlock = 256; // outputs per block
    const std::int64_t taps = 8 * d + 1, centre = 4 * d;
    // Tap i reads phase (centre - i) mod d at block offset (centre - i) div d + 4.
    std::vector<std::int64_t> phaseOf(static_cast<std::size_t>(taps)), offsetOf(static_cast<std::size_t>(taps));
    for (std::int64_t i = 0; i < taps; ++i) {
        const std::int64_t t = centre - i + 4 * d; // 0 .. 8d
        phaseOf[static_cast<std::size_t>(i)] = t % d;
        offsetOf[static_cast<std::size_t>(i)] = t / d;
    }
    const std::int64_t span = kBlock + 8;
    std::vector<float> phases(static_cast<std::size_t>(d * span));
    std::int64_t k = from;
    while (k + 4 <= to) {
        const std::int64_t count = std::min(kBlock, (to - k) / 4 * 4);
        // phases[r][j] = in[(k - 4 + j) d + r]; the last column reaches past the
        // signal's end, where only phase 0 is read.
        for (std::int64_t j = 0; j < count + 8; ++j) {
            const std::int64_t at = (k - 4 + j) * d;
            for (std::int64_t r = 0; r < d; ++r)
                phases[static_cast<std::size_t>(r * span + j)] = at + r < n ? in[at + r] : 0.0f;
        }
        // Four groups of four outputs at a time, so that four sums' additions overlap
        // rather than wait on one another; then the groups left one at a time.
        std::int64_t j = 0;
        for (; j + 16 <= count; j += 16) {
            lanes::Doubles4 acc[4] = {};
            for (std::int64_t i = 0; i < taps; ++i) {
                const float* p = phases.data() + phaseOf[static_cast<std::size_t>(i)] * span
                                 + offsetOf[static_cast<std::size_t>(i)] + j;
                for (int g = 0; g < 4; ++g) {
                    lanes::Doubles4 x;
                    lanes::widen(x, p + 4 * g);
                    acc[g] += h[i] * x;
                }
            }
            for (int g = 0; g < 4; ++g)
                lanes::store(out + k + j + 4 * g, lanes::Floats4(__builtin_convertvector(acc[g], lanes::Floats4)));
        }
        for (; j < count; j += 4) {
            lanes::Doubles4 acc = {};
            for (std::int64_t i = 0; i < taps; ++i) {
                const float* p = phases.data() + phaseOf[static_cast<std::size_t>(i)] * span
                                 + offsetOf[static_cast<std::size_t>(i)] + j;
                lanes::Doubles4 x;
                lanes::widen(x, p);
                acc += h[i] * x;
            }
            lanes::store(out + k + j, lanes::Floats4(__builtin_convertvector(acc, lanes::Floats4)));
        }
        k += count;
    }
    return k;
}

std::int64_t decimateInner(const float* in, std::int64_t n, std::int64_t d, const double* h, std::int64_t from,
                           std::int64_t to, float* out)
{
    return decimateInnerBody(in, n, d, h, from, to, out);
}

[[gnu::target("avx")]] std::int64_t decimateInnerAvx(const float* in, std::int64_t n, std::int64_t d, const double* h,
                                                     std::int64_t from, std::int64_t to, float* out)
{
    return decimateInnerBody(in, n, d, h, from, to, out);
}

} // namespace

float integratedLoudness(const std::vector<double>& p)
{
    const std::size_t n = p.size();
    if (n < 4)
        return -100.0f;
    std::vector<double> blocks;
    blocks.reserve(n - 3);
    for (std::size_t i = 3; i < n; ++i) {
        const double b = (p[i - 3] + p[i - 2] + p[i - 1] + p[i]) / 4.0;
        if (loudnessOfPower(b) > -70.0)
            blocks.push_back(b);
    }
    if (blocks.empty())
        return -100.0f;
    double sum = 0.0;
    for (double b : blocks)
        sum += b;
    const double relative = loudnessOfPower(sum / static_cast<double>(blocks.size())) - 10.0;
    double kept = 0.0;
    std::size_t count = 0;
    for (double b : blocks) {
        const double l = loudnessOfPower(b);
        if (l > relative && l > -70.0) {
            kept += b;
            ++count;
        }
    }
    if (count == 0)
        return -100.0f;
    return static_cast<float>(loudnessOfPower(kept / static_cast<double>(count)));
}

void decimateBlackman(const float* in, std::int64_t n, std::uint32_t factor, std::vector<float>& out, WorkPool* pool,
                      const std::atomic<bool>* stop)
{
    if (n <= 0 || in == nullptr) {
        out.clear();
        return;
    }
    if (factor <= 1) {
        out.assign(in, in + n);
        return;
    }
    const std::int64_t d = factor;
    const std::int64_t taps = 8 * d + 1;
    const std::int64_t centre = 4 * d;
    const double fc = 0.42 / static_cast<double>(d);
    std::vector<double> h(static_cast<std::size_t>(taps));
    double sum = 0.0;
    for (std::int64_t i = 0; i < taps; ++i) {
        const double t = static_cast<double>(i - centre);
        double v = i == centre ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * t) / (std::numbers::pi * t);
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(8 * d);
        v *= 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
        h[static_cast<std::size_t>(i)] = v;
        sum += v;
    }
    for (double& v : h)
        v /= sum;

    const std::int64_t m = n / d;
    // A take-long output: fresh storage whose pages, faulted in one by one by the
    // zeros below, would hold up the ranges longer than the decimation itself.
    reserveMapped(out, static_cast<std::size_t>(m), pool);
    out.assign(static_cast<std::size_t>(m), 0.0f);
    // Outputs whose taps all fall inside the signal: k from 4 (tap 8d at k d + 4d - 8d
    // >= 0) while k d + 4d <= n - 1.
    const std::int64_t inner = 4;
    const std::int64_t innerEnd = n - 1 < centre ? 0 : std::min((n - 1 - centre) / d + 1, m);
    std::int64_t k = 0;
    const auto one = [&](std::int64_t at) {
        const std::int64_t base = at * d + centre; // input index of tap 0
        // Taps whose input falls outside the signal are left out.
        const std::int64_t first = std::max<std::int64_t>(0, base - (n - 1));
        const std::int64_t last = std::min<std::int64_t>(taps - 1, base);
        double acc = 0.0;
        for (std::int64_t i = first; i <= last; ++i)
            acc += h[static_cast<std::size_t>(i)] * static_cast<double>(in[base - i]);
        out[static_cast<std::size_t>(at)] = static_cast<float>(acc);
    };
    for (; k < std::min(inner, m); ++k)
        one(k);
    if (innerEnd > k) {
        const auto walk = vectorPath() == VectorPath::Baseline ? decimateInner : decimateInnerAvx;
        // Every output's sum is its own, so ranges of outputs can be formed apart. A
        // range's length is a multiple of four, so that the last range stops where
        // the single walk stops and the outputs after it take the plain loop as there.
        constexpr std::int64_t kRange = std::int64_t{1} << 16;
        const std::int64_t from = k;
        const std::int64_t ranges = (innerEnd - from + kRange - 1) / kRange;
        std::int64_t reached = from;
        runPieces(ranges > 1 ? pool : nullptr, static_cast<std::size_t>(ranges), [&](std::size_t r) {
            const std::int64_t a = from + static_cast<std::int64_t>(r) * kRange;
            const std::int64_t b = std::min(innerEnd, a + kRange);
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                return;
            const std::int64_t end = walk(in, n, d, h.data(), a, b, out.data());
            if (b == innerEnd)
                reached = end;
        });
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return;
        k = reached;
    }
    for (; k < m; ++k)
        one(k);
}

void yinPitch(const std::vector<float>& x, std::int64_t s, int w, int smallestLag, int largestLag, double rate,
              std::vector<float>& scratch, float& pitch, float& aperiodicity)
{
    pitch = 0.0f;
    aperiodicity = 1.0f;
    const auto length = static_cast<std::int64_t>(x.size());
    if (s < 0 || w < 1 || largestLag < 1 || smallestLag < 0)
        return;
    if (s + w + largestLag + 1 >= length)
        return;
    const float* p = x.data() + s;
    double energy = 0.0;
    for (int i = 0; i < w; ++i)
        energy += static_cast<double>(p[i]) * p[i];
    if (energy < w * 1e-10)
        return;
    if (scratch.size() < static_cast<std::size_t>(largestLag) + 1)
        scratch.resize(static_cast<std::size_t>(largestLag) + 1);

    // The stretch in double and one difference sum per lag; on the stack for the
    // usual windows and lags.
    const auto values = static_cast<std::size_t>(w) + static_cast<std::size_t>(largestLag);
    const std::size_t needed = values + static_cast<std::size_t>(largestLag) + 1;
    double local[kYinStackDoubles];
    std::vector<double> heap;
    double* q = local;
    if (needed > kYinStackDoubles) {
        heap.resize(needed);
        q = heap.data();
    }
    for (std::size_t i = 0; i < values; ++i)
        q[i] = p[i];
    double* diff = q + values;

    // The normalised difference is formed a group of lags at a time, as far as the
    // search reads it: a voice's period is found well before the longest lag, and each
    // value is the one the whole function would hold.
    float* dn = scratch.data();
    dn[0] = 1.0f;
    double running = 0.0;
    int formed = 0;
    const int group = differenceGroup();
    const auto formUpTo = [&](int lag) {
        while (formed < lag) {
            const int first = formed + 1, last = std::min(largestLag, formed + group);
            differenceSums(q, w, first, last, diff);
            for (int tau = first; tau <= last; ++tau) {
                const double d = diff[tau];
                running += d;
                dn[tau] = static_cast<float>(tau * d / std::max(running, 1e-20));
            }
            formed = last;
        }
    };
    if (smallestLag >= largestLag)
        return;

    int tau = -1;
    for (int t = smallestLag; t < largestLag; ++t) {
        formUpTo(t);
        if (dn[t] < 0.15f) {
            tau = t;
            for (;;) {
                if (tau + 1 >= largestLag)
                    break;
                formUpTo(tau + 1);
                if (!(dn[tau + 1] < dn[tau]))
                    break;
                ++tau;
            }
            break;
        }
    }
    if (tau < 0) {
        tau = smallestLag;
        for (int t = smallestLag + 1; t < largestLag; ++t)
            if (dn[t] < dn[tau])
                tau = t;
    }
    if (tau <= smallestLag || tau >= largestLag - 1) {
        aperiodicity = tau < 1 ? 1.0f : dn[tau];
        return;
    }
    formUpTo(tau + 1);
    const double a = dn[tau - 1], b = dn[tau], c = dn[tau + 1];
    const double g = a - 2.0 * b + c;
    double delta = 0.0;
    if (std::abs(g) > 1e-12)
        delta = std::clamp((a - c) * 0.5 / g, -1.0, 1.0);
    pitch = static_cast<float>(rate / (tau + delta));
    aperiodicity = dn[tau];
}

float percentile(std::vector<float>& v, float p)
{
    if (v.empty())
        return 0.0f;
    const double last = static_cast<double>(v.size() - 1);
    double index = static_cast<double>(p) * 0.01 * last;
    if (!(index >= 0.0)) // below zero or not a number
        index = 0.0;
    index = std::min(index, last);
    const auto k = static_cast<std::size_t>(index);
    // Not-a-number values (from a damaged float file) rank above every number: selection
    // needs a strict weak order, and plain < on NaN is none.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end(), [](float a, float b) {
        return a < b || (!std::isnan(a) && std::isnan(b));
    });
    return v[k];
}

HarmonicSpan harmonicTerms(const double* power, int bins, double binWidth, double f0, double highestHz,
                           const std::vector<float>& gridHz, std::size_t points, std::vector<double>& work,
                           double* terms)
{
    HarmonicSpan span;
    if (!(f0 > 55.0 && f0 < 1100.0) || !(binWidth > 0.0) || power == nullptr)
        return span;
    const double ratio = highestHz / f0;
    if (!(ratio >= 2.0))
        return span;
    const int harmonics = static_cast<int>(ratio);
    work.resize(static_cast<std::size_t>(harmonics) + 1);
    const double halfWidth = std::max(1.0, 0.3 * f0 / binWidth);
    for (int m = 1; m <= harmonics; ++m) {
        const double c = m * f0 / binWidth;
        const double lo = std::max(1.0, std::floor(c - halfWidth));
        const double hi = std::min(std::ceil(c + halfWidth), static_cast<double>(bins - 1));
        double best = 0.0;
        for (auto j = static_cast<std::int64_t>(lo); j <= static_cast<std::int64_t>(hi); ++j)
            best = std::max(best, power[j]);
        work[static_cast<std::size_t>(m)] = 10.0 * std::log10(best + 1e-30);
    }
    points = std::min(points, gridHz.size());
    const double top = harmonics * f0;
    std::size_t i = 0;
    while (i < points && gridHz[i] < f0)
        ++i;
    span.first = span.last = i;
    for (; i < points; ++i) {
        const double f = gridHz[i];
        if (f >= top)
            break;
        const int k = static_cast<int>(f / f0);
        const double lk = work[static_cast<std::size_t>(k)];
        const double lk1 = work[static_cast<std::size_t>(k) + 1];
        const double l = lk + (lk1 - lk) * std::log(f / (k * f0)) / std::log((k + 1.0) / k);
        terms[i] = (kThirdOctaveWidth * f / f0) * std::pow(10.0, l / 10.0);
        span.last = i + 1;
    }
    return span;
}

void harmonicLevels(const double* power, int bins, double binWidth, double f0, double highestHz,
                    const std::vector<float>& gridHz, std::vector<double>& work, std::vector<double>& sums,
                    std::vector<std::int32_t>& counts)
{
    const std::size_t points = std::min({gridHz.size(), sums.size(), counts.size()});
    std::vector<double> terms(points);
    const HarmonicSpan span = harmonicTerms(power, bins, binWidth, f0, highestHz, gridHz, points, work, terms.data());
    for (std::size_t i = span.first; i < span.last; ++i) {
        sums[i] += terms[i];
        counts[i] += 1;
    }
}

std::vector<float> bandCurveDb(const std::vector<double>& power, double binWidth, const std::vector<float>& gridHz)
{
    std::vector<float> out(gridHz.size(), -300.0f);
    if (!(binWidth > 0.0))
        return out;
    const auto size = static_cast<std::int64_t>(power.size());
    for (std::size_t i = 0; i < gridHz.size(); ++i) {
        const double f = gridHz[i];
        const std::int64_t lo = std::max<std::int64_t>(0, std::llround(f * kThirdOctaveLow / binWidth));
        const std::int64_t hi = std::max<std::int64_t>(lo, std::llround(f * kThirdOctaveHigh / binWidth));
        double s = 0.0;
        for (std::int64_t j = lo; j <= hi && j < size; ++j)
            s += power[static_cast<std::size_t>(j)];
        const double value = f * kThirdOctaveWidth * s / (static_cast<double>(hi - lo + 1) * binWidth);
        out[i] = static_cast<float>(10.0 * std::log10(std::max(value, 1e-30)));
    }
    return out;
}

float sibilanceExcessDb(const std::vector<std::uint8_t>& classes, const std::vector<float>& energy)
{
    std::vector<float> sibilant, voiced;
    const std::size_t n = std::min(classes.size(), energy.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float db = static_cast<float>(10.0 * std::log10(std::max(static_cast<double>(energy[i]), 1e-30)));
        if (classes[i] == classByte(FrameClass::sibilant))
            sibilant.push_back(db);
        else if (classes[i] == classByte(FrameClass::voiced))
            voiced.push_back(db);
    }
    if (sibilant.size() < 3 || voiced.size() < 10)
        return 0.0f;
    return percentile(sibilant, 50.0f) - percentile(voiced, 50.0f);
}

} // namespace sk
