/*
 * Designs biquad coefficients for a type, rate, frequency, Q and gain. Peak and shelf types (those
 * up to kBiquadHighShelf) get two candidates: the cookbook section, and a "matched" section whose
 * poles come from the analogue prototype's poles and whose numerator is fitted to the prototype's
 * power response. The fit and the comparison use the same per-thread cached 32-point log grid from
 * 20 Hz to 20 kHz plus Nyquist. designBiquad keeps whichever candidate has the smaller worst log2
 * power error. Every other type uses only the cookbook formulas. Input that cannot be designed
 * yields the default-constructed coefficients.
 */
#include "dsp/BiquadDesigner.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk {

namespace {

constexpr double kPi = std::numbers::pi;
// The grid exponent k / 31.0 in gridFor assumes 32 points, so change both together.
constexpr int kGridPoints = 32;
constexpr double kMinFrequency = 5.0;
// Keeps the centre below Nyquist, so w0 stays below pi and sin(w0) in alpha stays positive.
constexpr double kMaxFrequencyShare = 0.4995;
constexpr double kMinQ = 0.05;
// Beyond these the formulas still compute but the results are no longer a filter
// anyone can use (poles on the unit circle, gains past the float range).
constexpr double kMaxQ = 1000.0;
constexpr double kMaxGainDb = 120.0;

// phi1 = sin²(w/2), phi0 = cos²(w/2) and phi2 = sin²(w). In this basis a biquad's squared
// magnitude is linear, with numerator m0 phi0 + m1 phi1 + m2 phi2. A rate of 0 marks an empty
// slot, and callers reject rates that are not positive before asking.
struct GridSlot {
    double rate = 0.0;
    double w2[kGridPoints];
    double phi0[kGridPoints];
    double phi1[kGridPoints];
    double phi2[kGridPoints];
};

struct GridCache {
    int next = 0;
    GridSlot slots[4];
};

// The grid depends only on the rate; each thread keeps the last four it used.
const GridSlot& gridFor(double sampleRate) noexcept
{
    // Being thread_local, the cache needs no locking; a fifth rate evicts the oldest slot in
    // round-robin order.
    thread_local GridCache cache;
    for (const GridSlot& s : cache.slots)
        if (s.rate == sampleRate)
            return s;
    GridSlot& s = cache.slots[cache.next];
    cache.next = (cache.next + 1) % 4;
    const double wLo = 2.0 * kPi * 20.0 / sampleRate;
    // At 48 kHz the top stays at 20 kHz (0.83 pi). At 40 kHz it would be pi, so it is capped at
    // 0.94 pi, about 18.8 kHz.
    const double wHi = std::min(2.0 * kPi * 20000.0 / sampleRate, 0.94 * kPi);
    for (int k = 0; k < kGridPoints; ++k) {
        const double w = wLo * std::pow(wHi / wLo, k / 31.0);
        const double sh = std::sin(w * 0.5);
        s.w2[k] = w * w;
        s.phi1[k] = sh * sh;
        s.phi0[k] = 1.0 - s.phi1[k];
        s.phi2[k] = 4.0 * s.phi0[k] * s.phi1[k];
    }
    s.rate = sampleRate;
    return s;
}

bool usable(double v) noexcept { return std::isfinite(v); }

bool allFinite(const BiquadCoeffs& c) noexcept
{
    return usable(c.b0) && usable(c.b1) && usable(c.b2) && usable(c.a1) && usable(c.a2);
}

double clampFrequency(double f, double sampleRate) noexcept
{
    if (f < kMinFrequency)
        return kMinFrequency;
    return std::min(f, kMaxFrequencyShare * sampleRate);
}

double clampQ(double q) noexcept { return std::clamp(q, kMinQ, kMaxQ); }

// a1 and a2 are the digital denominator for a0 = 1. s0 is its value at z = 1 (1 + a1 + a2) and s1
// its value at z = -1 (1 - a1 + a2).
struct Poles {
    double a1, a2, s0, s1;
};

// Maps the prototype denominator's poles, with damping zeta and natural frequency wn (radians per
// sample), through z = exp(s). Below critical damping this gives a complex pair of radius
// exp(-zeta wn); otherwise it gives two real poles. s0 and s1 are written as sums of squares so
// they do not cancel when r is near 1.
Poles polesOf(double w0, double d2, double d1, double d0) noexcept
{
    Poles p{};
    const double zeta = d1 / (2.0 * std::sqrt(d0 * d2));
    const double wn = w0 * std::sqrt(d0 / d2);
    if (zeta < 1.0) {
        const double r = std::exp(-zeta * wn);
        const double theta = wn * std::sqrt(1.0 - zeta * zeta);
        const double sh = std::sin(theta * 0.5);
        p.a1 = -2.0 * r * std::cos(theta);
        p.a2 = r * r;
        p.s0 = (1.0 - r) * (1.0 - r) + 4.0 * r * sh * sh;
        p.s1 = (1.0 + r) * (1.0 + r) - 4.0 * r * sh * sh;
    } else {
        const double root = std::sqrt(zeta * zeta - 1.0);
        const double p1 = std::exp(-wn * (zeta - root));
        const double p2 = std::exp(-wn * (zeta + root));
        p.a1 = -(p1 + p2);
        p.a2 = p1 * p2;
        p.s0 = (1.0 - p1) * (1.0 - p2);
        p.s1 = (1.0 + p1) * (1.0 + p2);
    }
    return p;
}

} // namespace

// Returns the s-domain prototype normalised to w0 = 1 as {n2, n1, n0, d2, d1, d0}, with a =
// 10^(gain/40). Every type outside the two shelves gets the peak prototype. Unlike the design
// functions, this does not clamp the gain.
BiquadPrototype biquadPrototype(unsigned type, double q, double gainDb) noexcept
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double qq = std::max(q, kMinQ);
    switch (type) {
    case kBiquadLowShelf:
        return {a, std::pow(a, 1.5) / qq, a * a, a, std::sqrt(a) / qq, 1.0};
    case kBiquadHighShelf:
        return {a * a, std::pow(a, 1.5) / qq, a, 1.0, std::sqrt(a) / qq, a};
    default:
        return {1.0, a / qq, 1.0, 1.0, 1.0 / (a * qq), 1.0};
    }
}

double biquadPrototypePower(const BiquadPrototype& p, double x) noexcept
{
    // With x = Ω², the power is |n0 - n2 x + j n1 Ω|². For example, a peak at +12 dB (a = 2)
    // evaluated at x = 1 gives (a/q)² / (1/(a q))² = a⁴ = 16, which is 12.04 dB.
    const double n = (p.n0 - p.n2 * x) * (p.n0 - p.n2 * x) + p.n1 * p.n1 * x;
    const double d = (p.d0 - p.d2 * x) * (p.d0 - p.d2 * x) + p.d1 * p.d1 * x;
    return n / std::max(1e-300, d);
}

BiquadCoeffs designBiquadCookbook(unsigned type, double sampleRate, double frequencyHz, double q,
                                  double gainDb) noexcept
{
    if (!(sampleRate > 0.0) || !usable(sampleRate) || std::isnan(frequencyHz) || std::isnan(q))
        return {};
    if (type <= kBiquadHighShelf && std::isnan(gainDb))
        return {};
    // The gain only matters for the peak and shelf formulas; other types use a = 1.
    const double a = type <= kBiquadHighShelf ? std::pow(10.0, std::clamp(gainDb, -kMaxGainDb, kMaxGainDb) / 40.0) : 1.0;
    const double f = clampFrequency(frequencyHz, sampleRate);
    const double w0 = 2.0 * kPi * f / sampleRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * clampQ(q));
    return cookbookSection(type, c, alpha, a);
}

BiquadCoeffs cookbookSection(unsigned type, double c, double alpha, double a) noexcept
{
    double b0, b1, b2, a0, a1, a2;
    switch (type) {
    case kBiquadPeak:
        b0 = 1.0 + alpha * a;
        b1 = -2.0 * c;
        b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha / a;
        break;
    case kBiquadLowShelf: {
        const double k = 2.0 * std::sqrt(a) * alpha;
        b0 = a * ((a + 1.0) - (a - 1.0) * c + k);
        b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * c);
        b2 = a * ((a + 1.0) - (a - 1.0) * c - k);
        a0 = (a + 1.0) + (a - 1.0) * c + k;
        a1 = -2.0 * ((a - 1.0) + (a + 1.0) * c);
        a2 = (a + 1.0) + (a - 1.0) * c - k;
        break;
    }
    case kBiquadHighShelf: {
        const double k = 2.0 * std::sqrt(a) * alpha;
        b0 = a * ((a + 1.0) + (a - 1.0) * c + k);
        b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c);
        b2 = a * ((a + 1.0) + (a - 1.0) * c - k);
        a0 = (a + 1.0) - (a - 1.0) * c + k;
        a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c);
        a2 = (a + 1.0) - (a - 1.0) * c - k;
        break;
    }
    case kBiquadLowPass:
        b0 = (1.0 - c) * 0.5;
        b1 = 1.0 - c;
        b2 = (1.0 - c) * 0.5;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    case kBiquadHighPass:
        b0 = (1.0 + c) * 0.5;
        b1 = -(1.0 + c);
        b2 = (1.0 + c) * 0.5;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    default:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * c;
        a2 = 1.0 - alpha;
        break;
    }
    // Dividing by a0 normalises the section. A non-finite result collapses to the default
    // coefficients rather than being returned.
    const BiquadCoeffs out{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    return allFinite(out) ? out : BiquadCoeffs{};
}

// Returns false and leaves *out untouched when the fit fails.
bool designBiquadMatched(double sampleRate, double w0, double n2, double n1, double n0, double d2, double d1,
                         double d0, BiquadCoeffs* out) noexcept
{
    if (out == nullptr || !(sampleRate > 0.0) || !usable(sampleRate) || !(w0 > 0.0) || !(d0 > 0.0) || !(d2 > 0.0))
        return false;
    const BiquadPrototype proto{n2, n1, n0, d2, d1, d0};
    const GridSlot& grid = gridFor(sampleRate);
    const Poles p = polesOf(w0, d2, d1, d0);
    const double invW0Sq = 1.0 / (w0 * w0);

    auto denominatorPower = [&](double ph0, double ph1, double ph2) {
        return p.s0 * p.s0 * ph0 + p.s1 * p.s1 * ph1 - 4.0 * p.a2 * ph2;
    };

    const double wm = std::min(w0, 0.9 * kPi);
    const double shm = std::sin(wm * 0.5);
    const double phi1m = shm * shm;
    const double phi0m = 1.0 - phi1m;
    const double phi2m = 4.0 * phi0m * phi1m;
    if (phi2m < 1e-9)
        return false;

    // Matches DC exactly: at w = 0 only phi0 is 1, so m0 = s0² · (n0/d0)². For example, a +12 dB
    // low shelf has n0 = 4 and d0 = 1, which gives 16 s0².
    const double m0 = p.s0 * p.s0 * n0 * n0 / std::max(1e-300, d0 * d0);
    const double tm = denominatorPower(phi0m, phi1m, phi2m) * biquadPrototypePower(proto, wm * wm * invW0Sq);
    // Matching the power exactly at wm ties m2 to m1: m2 = m2NoM1 - phi1m m1 / phi2m. This fails
    // when sin²(wm) is too small to divide by.
    const double m2NoM1 = (tm - phi0m * m0) / phi2m;

    double j = 0.0;
    double k = 0.0;
    // Weighted least squares for m1. Each point's error is r + m1 l, with weight 1/t², so the fit
    // is on relative error.
    for (int i = 0; i < kGridPoints; ++i) {
        const double t = denominatorPower(grid.phi0[i], grid.phi1[i], grid.phi2[i])
            * biquadPrototypePower(proto, grid.w2[i] * invW0Sq);
        const double r = m0 * grid.phi0[i] + m2NoM1 * grid.phi2[i] - t;
        const double l = grid.phi1[i] - grid.phi2[i] * phi1m / phi2m;
        const double weight = 1.0 / std::max(1e-30, t * t);
        j += weight * r * l;
        k += weight * l * l;
    }
    const double tny = p.s1 * p.s1 * biquadPrototypePower(proto, kPi * kPi * invW0Sq);
    const double wny = 1.0 / std::max(1e-30, tny * tny);
    if (k + wny <= 1e-300)
        return false;
    // Adding the Nyquist term wny (m1 - tny)² gives m1 (k + wny) = wny tny - j. m1 is a square
    // (B(-1)²), so it is floored at 0.
    const double m1 = std::max(0.0, (wny * tny - j) / (k + wny));

    const double m2 = m2NoM1 - phi1m * m1 / phi2m;
    const double s0 = std::sqrt(std::max(0.0, m0));
    const double s1 = std::sqrt(m1);
    // With s0 = B(1) and s1 = B(-1), b1 = (s0 - s1)/2, b0 + b2 = w and b0 b2 = -m2/4. So b0 and b2
    // are (w ± √(w² + m2))/2, and b0 takes the larger root.
    const double w = (s0 + s1) * 0.5;
    double e = w * w + m2;
    if (e < 0.0) {
        // A slightly negative discriminant is treated as rounding, giving a double root. A larger
        // one means no real numerator exists.
        if (e > -5e-10 * (s0 + s1) * w)
            e = 0.0;
        else
            return false;
    }
    const double b0 = (w + std::sqrt(e)) * 0.5;
    if (!(b0 > 0.0))
        return false;
    const BiquadCoeffs c{b0, (s0 - s1) * 0.5, -m2 / (4.0 * b0), p.a1, p.a2};
    if (!allFinite(c))
        return false;
    *out = c;
    return true;
}

// Returns the worst |log2| of the digital-to-analogue power ratio over the grid and Nyquist, where
// 0.01 is about 0.03 dB. Bad input, or any power that is not positive, scores 1e9.
double biquadDesignError(const BiquadCoeffs& c, double sampleRate, double w0, double n2, double n1, double n0,
                         double d2, double d1, double d0) noexcept
{
    if (!(sampleRate > 0.0) || !usable(sampleRate) || !(w0 > 0.0))
        return 1e9;
    const BiquadPrototype proto{n2, n1, n0, d2, d1, d0};
    const GridSlot& grid = gridFor(sampleRate);
    const double m0 = (c.b0 + c.b1 + c.b2) * (c.b0 + c.b1 + c.b2);
    const double m1 = (c.b0 - c.b1 + c.b2) * (c.b0 - c.b1 + c.b2);
    const double m2 = -4.0 * c.b0 * c.b2;
    const double s0 = 1.0 + c.a1 + c.a2;
    const double s1 = 1.0 - c.a1 + c.a2;
    const double invW0Sq = 1.0 / (w0 * w0);

    double worst = 0.0;
    auto pointError = [&](double ph0, double ph1, double ph2, double x, double& err) {
        const double digital = (m0 * ph0 + m1 * ph1 + m2 * ph2)
            / std::max(1e-300, s0 * s0 * ph0 + s1 * s1 * ph1 - 4.0 * c.a2 * ph2);
        const double analogue = biquadPrototypePower(proto, x);
        if (!(digital > 0.0) || !(analogue > 0.0))
            return false;
        err = std::abs(static_cast<double>(fastLog2(static_cast<float>(digital / analogue))));
        return true;
    };
    for (int i = 0; i < kGridPoints; ++i) {
        double err = 0.0;
        if (!pointError(grid.phi0[i], grid.phi1[i], grid.phi2[i], grid.w2[i] * invW0Sq, err))
            return 1e9;
        worst = std::max(worst, err);
    }
    double err = 0.0;
    // At w = pi the basis is phi0 = 0, phi1 = 1, phi2 = 0.
    if (!pointError(0.0, 1.0, 0.0, kPi * kPi * invW0Sq, err))
        return 1e9;
    return std::max(worst, err);
}

BiquadCoeffs designBiquad(unsigned type, double sampleRate, double frequencyHz, double q, double gainDb) noexcept
{
    if (type > kBiquadHighShelf)
        return designBiquadCookbook(type, sampleRate, frequencyHz, q, gainDb);
    if (!(sampleRate > 0.0) || !usable(sampleRate) || std::isnan(frequencyHz) || std::isnan(q) || std::isnan(gainDb))
        return {};
    // A gain this close to 0 dB returns the default coefficients without designing anything.
    if (std::abs(gainDb) < 1e-4)
        return {};
    gainDb = std::clamp(gainDb, -kMaxGainDb, kMaxGainDb);
    q = clampQ(q);
    const double f = clampFrequency(frequencyHz, sampleRate);
    const double w0 = 2.0 * kPi * f / sampleRate;
    const BiquadCoeffs cookbook = designBiquadCookbook(type, sampleRate, f, q, gainDb);
    // Up to 0.1 rad (about 764 Hz at 48 kHz) the cookbook section is used directly.
    if (w0 <= 0.1)
        return cookbook;
    const BiquadPrototype p = biquadPrototype(type, q, gainDb);
    BiquadCoeffs matched;
    if (!designBiquadMatched(sampleRate, w0, p.n2, p.n1, p.n0, p.d2, p.d1, p.d0, &matched))
        return cookbook;
    const double matchedError = biquadDesignError(matched, sampleRate, w0, p.n2, p.n1, p.n0, p.d2, p.d1, p.d0);
    const double cookbookError = biquadDesignError(cookbook, sampleRate, w0, p.n2, p.n1, p.n0, p.d2, p.d1, p.d0);
    // The matched design wins ties, and also wins when it is worse by up to 0.01 in log2.
    return matchedError <= cookbookError + 0.01 ? matched : cookbook;
}

} // namespace sk
