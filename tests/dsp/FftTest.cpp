/*
 * Checks RealFft and ComplexFft in two ways: against a direct DFT summed in long double, within a
 * relative tolerance, and against plain one-at-a-time versions of their butterflies and split
 * steps, to the bit. The bit-level tests reach into each plan's tables (stage and split cosines
 * and sines, twiddles, the bit-reverse order) and its work arrays, and run the plain form on the
 * same tables. Sizes must be powers of two; other sizes throw std::invalid_argument. A refused
 * re-plan of a ComplexFft keeps its old size.
 */
#include "dsp/ComplexFft.h"
#include "dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kPi = std::numbers::pi;

// Vector and plain paths agree to the bit on finite values; a non-finite value need only
// be of the same kind (NaN, +inf, -inf), since a NaN's sign bit follows the order of
// operands that the compiler picked.
bool sameValue(double a, double b)
{
    // Any two NaNs count as equal. Every other pair must match byte for byte, so -0 and +0 differ.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Takes O(n^2) time and uses the forward sign, e^(-2 pi i k t / n).
std::vector<std::complex<double>> directDft(const std::vector<double>& re, const std::vector<double>& im)
{
    const std::size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    std::vector<long double> cosTable(n), sinTable(n);
    for (std::size_t m = 0; m < n; ++m) {
        const long double a = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(m) / n;
        cosTable[m] = std::cos(a);
        sinTable[m] = std::sin(a);
    }
    for (std::size_t k = 0; k < n; ++k) {
        long double sr = 0, si = 0;
        for (std::size_t t = 0; t < n; ++t) {
            // Reducing k*t modulo n picks the same angle from one table of n entries, so large
            // products of k and t never reach the cosine.
            const long double c = cosTable[(k * t) % n], s = sinTable[(k * t) % n];
            sr += re[t] * c - im[t] * s;
            si += re[t] * s + im[t] * c;
        }
        out[k] = {static_cast<double>(sr), static_cast<double>(si)};
    }
    return out;
}

// A fixed seed makes each size's input the same on every run.
std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(rng);
    return x;
}

TEST(RealFft, ForwardMatchesTheDirectDft)
{
    for (int n = 2; n <= 4096; n *= 2) {
        sk::RealFft fft(n);
        const std::vector<float> x = noise(static_cast<std::size_t>(n), static_cast<unsigned>(n));
        std::vector<float> re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
        fft.forward(x.data(), re.data(), im.data());
        const auto ref = directDft(std::vector<double>(x.begin(), x.end()), std::vector<double>(x.size(), 0.0));
        double scale = 0.0, worst = 0.0;
        for (int k = 0; k <= n / 2; ++k)
            scale = std::max(scale, std::abs(ref[static_cast<std::size_t>(k)]));
        for (int k = 0; k <= n / 2; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            worst = std::max(worst, std::abs(std::complex<double>(re[kk], im[kk]) - ref[kk]));
        }
        // The error is relative to the largest reference magnitude among bins 0 to n/2.
        EXPECT_LT(worst / scale, 1e-5) << "N = " << n;
    }
}

// Already windowed double values in, the powers of the direct DFT out, to double
// precision (the analysis's frame spectra), and the windowed float form gives the
// same powers for the same products.
TEST(RealFft, PowerOfWindowedDoublesMatchesTheDirectDft)
{
    // Size steps by 4: 2, 8, 32, up to 2048.
    for (int n = 2; n <= 4096; n *= 4) {
        sk::RealFft fft(n);
        const std::vector<float> x = noise(static_cast<std::size_t>(n), 5u + static_cast<unsigned>(n));
        std::vector<double> in(x.begin(), x.end());
        std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
        fft.powerSpectrum(in.data(), power.data());
        const auto ref = directDft(in, std::vector<double>(in.size(), 0.0));
        double scale = 0.0;
        for (std::size_t k = 0; k < power.size(); ++k)
            scale = std::max(scale, std::norm(ref[k]));
        for (std::size_t k = 0; k < power.size(); ++k)
            ASSERT_NEAR(power[k], std::norm(ref[k]), 1e-12 * scale) << n << " bin " << k;

        const std::vector<float> ones(x.size(), 1.0f);
        std::vector<double> fromFloats(power.size());
        // A window of ones makes each float-by-window product exact, so the float overload must
        // give the double powers bit for bit.
        fft.powerSpectrum(x.data(), ones.data(), fromFloats.data());
        ASSERT_EQ(std::memcmp(fromFloats.data(), power.data(), power.size() * sizeof(double)), 0) << n;
    }
}

TEST(RealFft, InverseReturnsTheInput)
{
    for (int n = 2; n <= 8192; n *= 2) {
        sk::RealFft fft(n);
        const std::vector<float> x = noise(static_cast<std::size_t>(n), 99u + static_cast<unsigned>(n));
        std::vector<float> re(static_cast<std::size_t>(n / 2 + 1)), im(re.size()), y(x.size());
        fft.forward(x.data(), re.data(), im.data());
        fft.inverse(re.data(), im.data(), y.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(y[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], 2e-6f) << "N " << n;
    }
}

TEST(RealFft, KnownSpectra)
{
    // N = 2
    sk::RealFft two(2);
    // For N = 2, bin 0 is 0.75 + (-0.25) = 0.5 and bin 1 is 0.75 - (-0.25) = 1.0.
    const float x2[2] = {0.75f, -0.25f};
    float re2[2], im2[2];
    two.forward(x2, re2, im2);
    EXPECT_FLOAT_EQ(re2[0], 0.5f);
    EXPECT_FLOAT_EQ(re2[1], 1.0f);
    EXPECT_EQ(im2[0], 0.0f);
    EXPECT_NEAR(im2[1], 0.0f, 1e-7f);

    const int n = 256;
    sk::RealFft fft(n);
    std::vector<float> x(n, 0.0f), re(n / 2 + 1), im(n / 2 + 1);
    // A unit impulse has a flat spectrum of 1 in every bin.
    x[0] = 1.0f;
    fft.forward(x.data(), re.data(), im.data());
    for (int k = 0; k <= n / 2; ++k) {
        EXPECT_NEAR(re[static_cast<std::size_t>(k)], 1.0f, 1e-6f);
        EXPECT_NEAR(im[static_cast<std::size_t>(k)], 0.0f, 1e-6f);
    }
    // a cosine of 13 cycles: N/2 in bin 13 and nothing elsewhere; and a second
    // call on the same plan is independent of the first
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(2 * kPi * 13 * i / n));
    fft.forward(x.data(), re.data(), im.data());
    for (int k = 0; k <= n / 2; ++k) {
        // A cosine of amplitude 1 puts n/2 = 128 into bin 13.
        EXPECT_NEAR(re[static_cast<std::size_t>(k)], k == 13 ? n / 2.0f : 0.0f, 1e-4f);
        EXPECT_NEAR(im[static_cast<std::size_t>(k)], 0.0f, 1e-4f);
    }
}

// The real FFT's butterflies one at a time, as first written, on a plan's tables.
void plainButterflies(const sk::RealFft& plan, std::vector<double>& zr, std::vector<double>& zi, bool conjugate)
{
    // The real transform runs a complex butterfly pass of `half` points.
    const int half = plan.half;
    std::size_t stageStart = 0;
    // Each stage of span d uses h = d/2 table entries starting at stageStart. For half = 8 the
    // stages start at 0, 1 and 3.
    for (int d = 2; d <= half; d *= 2) {
        const int h = d / 2;
        for (int c = 0; c < half; c += d)
            for (int e = 0; e < h; ++e) {
                const auto lo = static_cast<std::size_t>(c + e), hi = lo + static_cast<std::size_t>(h);
                const double cr = plan.stageCos[stageStart + static_cast<std::size_t>(e)];
                const double sn = plan.stageSin[stageStart + static_cast<std::size_t>(e)];
                // The conjugate pass negates the sine, which gives the inverse direction.
                const double ci = conjugate ? -sn : sn;
                const double tr = cr * zr[hi] - ci * zi[hi];
                const double ti = cr * zi[hi] + ci * zr[hi];
                zr[hi] = zr[lo] - tr;
                zi[hi] = zi[lo] - ti;
                zr[lo] += tr;
                zi[lo] += ti;
            }
        // Moves past this stage's h entries to where the next stage's table begins.
        stageStart += static_cast<std::size_t>(h);
    }
}

TEST(RealFft, ButterfliesMatchThePlainOnesToTheBit)
{
    // Both directions, every size: the vectorised stages give every value the plain
    // form's operations in its order.
    for (int n = 2; n <= 8192; n *= 2) {
        sk::RealFft plan(n);
        const auto half = static_cast<std::size_t>(plan.half);
        for (bool conjugate : {false, true}) {
            const std::vector<float> x = noise(2 * half + 2, static_cast<unsigned>(n) + (conjugate ? 7u : 3u));
            std::vector<double> zr(half + 1), zi(half + 1);
            for (std::size_t i = 0; i < half; ++i) {
                // Both forms start from the same values, loaded into the plan's work arrays and
                // into the local copies.
                zr[i] = plan.workRe[i] = x[2 * i];
                zi[i] = plan.workIm[i] = x[2 * i + 1];
            }
            plan.butterflies(conjugate);
            plainButterflies(plan, zr, zi, conjugate);
            for (std::size_t i = 0; i < half; ++i) {
                // memcmp compares the exact bits of each double, not a tolerance.
                ASSERT_EQ(std::memcmp(&zr[i], &plan.workRe[i], sizeof(double)), 0) << n << " " << i;
                ASSERT_EQ(std::memcmp(&zi[i], &plan.workIm[i], sizeof(double)), 0) << n << " " << i;
            }
        }
    }
}

TEST(RealFft, ForwardAndInverseMatchThePlainSplitToTheBit)
{
    // The split steps, as first written over the plain butterflies, against the plan's
    // own, at every size: each bin and sample the same to the bit.
    for (int n = 2; n <= 8192; n *= 2) {
        sk::RealFft fast(n), plain(n);
        const auto half = static_cast<std::size_t>(plain.half);
        const std::vector<float> x = noise(static_cast<std::size_t>(n), 5u * static_cast<unsigned>(n));
        std::vector<float> re(half + 1), im(half + 1), wantRe(half + 1), wantIm(half + 1);
        fast.forward(x.data(), re.data(), im.data());
        std::vector<double> zr(half + 1), zi(half + 1);
        for (std::size_t j = 0; j < half; ++j) {
            // Sample pairs x[2j] and x[2j+1] form complex point j, placed at its bit-reversed
            // index before the plain butterflies.
            zr[static_cast<std::size_t>(plain.bitReverse[j])] = x[2 * j];
            zi[static_cast<std::size_t>(plain.bitReverse[j])] = x[2 * j + 1];
        }
        plainButterflies(plain, zr, zi, false);
        // Copying point 0 to index half lets bin k = 0 and bin k = half both read their partner
        // z[half - k] from the array.
        zr[half] = zr[0];
        zi[half] = zi[0];
        for (std::size_t k = 0; k <= half; ++k) {
            const double ar = zr[k], ai = zi[k], br = zr[half - k], bi = zi[half - k];
            const double c = plain.splitCos[k], s = plain.splitSin[k];
            // The split step combines point k with point half - k, using splitCos and splitSin, to
            // get bin k of the real spectrum.
            wantRe[k] = static_cast<float>((ar + br) * 0.5 + c * (ai + bi) * 0.5 + s * (ar - br) * 0.5);
            wantIm[k] = static_cast<float>((ai - bi) * 0.5 - c * (ar - br) * 0.5 + s * (ai + bi) * 0.5);
        }
        ASSERT_EQ(std::memcmp(re.data(), wantRe.data(), re.size() * sizeof(float)), 0) << n;
        ASSERT_EQ(std::memcmp(im.data(), wantIm.data(), im.size() * sizeof(float)), 0) << n;

        // Back from a spectrum with a different random value in every bin.
        const std::vector<float> spectrum = noise(2 * half + 2, 11u * static_cast<unsigned>(n));
        const std::vector<float> sr(spectrum.begin(), spectrum.begin() + static_cast<std::ptrdiff_t>(half + 1));
        const std::vector<float> si(spectrum.begin() + static_cast<std::ptrdiff_t>(half + 1), spectrum.end());
        std::vector<float> y(static_cast<std::size_t>(n)), want(y.size());
        fast.inverse(sr.data(), si.data(), y.data());
        // The inverse split rebuilds each complex point from bins k and half - k, stores it
        // bit-reversed, then runs the conjugate butterflies.
        for (std::size_t k = 0; k < half; ++k) {
            const double ar = sr[k], ai = si[k], br = sr[half - k], bi = si[half - k];
            const double c = plain.splitCos[k], s = plain.splitSin[k];
            const auto p = static_cast<std::size_t>(plain.bitReverse[k]);
            zr[p] = (ar + br) * 0.5 - c * (ai + bi) * 0.5 + s * (ar - br) * 0.5;
            zi[p] = (ai - bi) * 0.5 + c * (ar - br) * 0.5 + s * (ai + bi) * 0.5;
        }
        plainButterflies(plain, zr, zi, true);
        for (std::size_t j = 0; j < half; ++j) {
            // Scaling by 1/half and unpacking each point into two samples gives the time signal.
            want[2 * j] = static_cast<float>(zr[j] * (1.0 / static_cast<double>(half)));
            want[2 * j + 1] = static_cast<float>(zi[j] * (1.0 / static_cast<double>(half)));
        }
        ASSERT_EQ(std::memcmp(y.data(), want.data(), y.size() * sizeof(float)), 0) << n;
    }
}

TEST(RealFft, RefusesSizesThatAreNotPowersOfTwo)
{
    // Size 1 is refused for RealFft, while ComplexFft accepts size 1 in the tests below.
    for (int bad : {0, 1, -8, 3, 6, 1000, 4097})
        EXPECT_THROW(sk::RealFft{bad}, std::invalid_argument) << bad;
    EXPECT_THROW(sk::ComplexFft{12}, std::invalid_argument);
    EXPECT_THROW(sk::ComplexFft{0}, std::invalid_argument);
    sk::ComplexFft fft(8);
    EXPECT_THROW(fft.plan(100), std::invalid_argument);
    EXPECT_EQ(fft.size, 8); // a refused re-plan leaves the old plan intact
}

// The complex FFT's butterflies one at a time, as first written.
void plainComplexButterflies(const sk::ComplexFft& plan, std::complex<double>* z, bool inverse)
{
    const int n = plan.size;
    for (int span = 2; span <= n; span *= 2)
        for (int c = 0; c < n; c += span)
            for (int k = 0; k < span / 2; ++k) {
                // The twiddle table has one entry per point. A stage of span s steps through it
                // with stride n/s, so the last stage uses every entry.
                std::complex<double> w = plan.twiddles[static_cast<std::size_t>(k * (n / span))];
                if (inverse)
                    w = std::conj(w);
                const std::complex<double> t = w * z[c + k + span / 2];
                z[c + k + span / 2] = z[c + k] - t;
                z[c + k] += t;
            }
}

TEST(ComplexFft, ButterfliesMatchThePlainOnesToTheBit)
{
    // Every size both ways, on ordinary values and on values whose products
    // overflow or are infinite or NaN, where std::complex recovers infinities.
    sk::ComplexFft plan;
    for (int n = 1; n <= 8192; n *= 2) {
        plan.plan(n);
        std::mt19937 rng(static_cast<unsigned>(n) + 5u);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        for (int extreme = 0; extreme < 2; ++extreme)
            for (bool inverse : {false, true}) {
                std::vector<std::complex<double>> z(static_cast<std::size_t>(n));
                for (auto& v : z)
                    v = {d(rng), d(rng)};
                // Every third value becomes infinite, NaN or about 1e306. Products of the 1e306
                // values overflow, which is why sameValue accepts any NaN for any NaN.
                if (extreme == 1)
                    for (std::size_t i = 0; i < z.size(); i += 3)
                        z[i] = i % 9 == 0 ? std::complex<double>(HUGE_VAL, d(rng))
                               : i % 9 == 3 ? std::complex<double>(std::nan(""), 1.0)
                                            : std::complex<double>(1e306 * d(rng), -1e306);
                std::vector<std::complex<double>> want = z;
                plan.butterflies(z.data(), inverse);
                plainComplexButterflies(plan, want.data(), inverse);
                for (std::size_t i = 0; i < z.size(); ++i)
                    ASSERT_TRUE(sameValue(z[i].real(), want[i].real()) && sameValue(z[i].imag(), want[i].imag()))
                        << z[i] << " vs " << want[i] << ": n " << n << (inverse ? " inverse" : "") << (extreme ? " extreme" : "") << " at " << i;
            }
    }
}

TEST(ComplexFft, PowerSpectrumMatchesThePlainOneToTheBit)
{
    // Plain butterflies and plain bin powers, with an infinite sample in some frames.
    sk::ComplexFft plan;
    for (int n = 1; n <= 8192; n *= 2) {
        plan.plan(n);
        std::mt19937 rng(static_cast<unsigned>(n) + 9u);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        for (int infinite = 0; infinite < 2; ++infinite) {
            std::vector<double> in(static_cast<std::size_t>(n));
            for (double& v : in)
                v = d(rng);
            if (infinite == 1)
                in[in.size() / 3] = -HUGE_VAL;
            std::vector<double> power(static_cast<std::size_t>(n / 2 + 1)), want(power.size());
            plan.powerSpectrum(in.data(), power.data());
            std::vector<std::complex<double>> z(in.size());
            // Real samples enter as complex points with zero imaginary part, placed in
            // bit-reversed order.
            for (std::size_t i = 0; i < in.size(); ++i)
                z[static_cast<std::size_t>(plan.bitReverse[i])] = {in[i], 0.0};
            plainComplexButterflies(plan, z.data(), false);
            for (std::size_t k = 0; k < want.size(); ++k) {
                const std::complex<double> v = z[k % z.size()];
                // A bin with an infinite part must give +infinity as its power.
                want[k] = std::isinf(v.real()) || std::isinf(v.imag()) ? HUGE_VAL
                                                                       : v.real() * v.real() + v.imag() * v.imag();
            }
            ASSERT_EQ(std::memcmp(power.data(), want.data(), power.size() * sizeof(double)), 0)
                << n << (infinite ? " with an infinite sample" : "");
        }
    }
}

TEST(ComplexFft, TransformMatchesTheDirectDftBothWays)
{
    sk::ComplexFft fft;
    for (int n = 1; n <= 2048; n *= 2) {
        // Re-plans one object for each size, from n = 1 upward.
        fft.plan(n); // re-planning one object across sizes
        std::mt19937 rng(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        std::vector<double> re(static_cast<std::size_t>(n)), im(re.size());
        std::vector<std::complex<double>> z(re.size());
        for (std::size_t i = 0; i < re.size(); ++i) {
            re[i] = d(rng);
            im[i] = d(rng);
            z[i] = {re[i], im[i]};
        }
        const auto ref = directDft(re, im);
        fft.transform(z.data(), false);
        // scale starts at 1e-300 so the division below never divides by zero.
        double worst = 0.0, scale = 1e-300;
        for (std::size_t k = 0; k < z.size(); ++k) {
            worst = std::max(worst, std::abs(z[k] - ref[k]));
            scale = std::max(scale, std::abs(ref[k]));
        }
        EXPECT_LT(worst / scale, 1e-5) << n;
        // The inverse transform must give back the original input within 1e-12, so it includes the
        // 1/n scale.
        fft.transform(z.data(), true);
        for (std::size_t i = 0; i < z.size(); ++i)
            ASSERT_NEAR(std::abs(z[i] - std::complex<double>(re[i], im[i])), 0.0, 1e-12) << n;

        std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
        fft.powerSpectrum(re.data(), power.data());
        const auto realRef = directDft(re, std::vector<double>(re.size(), 0.0));
        for (std::size_t k = 0; k < power.size(); ++k)
            ASSERT_NEAR(power[k], std::norm(realRef[k]), 1e-9 * (1.0 + std::norm(realRef[k]))) << n;
    }
}

TEST(ComplexFft, InfiniteInputGivesInfinitePower)
{
    sk::ComplexFft fft(16);
    std::vector<double> x(16, 0.0), power(9);
    // One infinite sample must make every one of the nine bins positive infinity.
    x[3] = HUGE_VAL;
    fft.powerSpectrum(x.data(), power.data());
    for (double p : power)
        EXPECT_TRUE(std::isinf(p) && p > 0);
}

} // namespace

} // namespace ORVA_TEST_FILE
