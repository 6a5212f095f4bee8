// Signals and measures shared by the chain unit tests: a sine level found by a
// least-squares fit (exact for a steady sine whatever the window holds of its
// period), block-wise drivers, the prewarped responses the cuts should have, and
// noise, pink noise and a projection tone level for the dynamics units.
#pragma once

#include "dsp/StereoBuffer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace chaintest {

inline constexpr double kRate = 48000.0;
inline constexpr double kPi = std::numbers::pi;

inline std::vector<float> sine(double hz, double amplitude, std::size_t n, double rate = kRate)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    return out;
}

// Amplitude of the component at hz over samples [from, from + count): the least-
// squares fit of a sine and a cosine at that frequency.
inline double sineAmplitude(const std::vector<float>& x, double hz, std::size_t from, std::size_t count,
                            double rate = kRate)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double w = 2.0 * kPi * hz * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    return std::hypot(a, b);
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// Runs a unit over left and right in blocks of `block` frames.
template <class Unit>
void run(Unit& unit, std::vector<float>& left, std::vector<float>& right, int block = 256)
{
    for (std::size_t start = 0; start < left.size(); start += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - start));
        sk::StereoBuffer b;
        b.channels[0] = left.data() + start;
        b.channels[1] = right.data() + start;
        unit.process(b, n);
    }
}

// Magnitude in dB at hz of a response h[] (an impulse response), by its DTFT.
inline double impulseResponseDb(const std::vector<float>& h, double hz, double rate = kRate)
{
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i)
        sum += static_cast<double>(h[i]) * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(i) / rate);
    return 20.0 * std::log10(std::abs(sum));
}

// Prewarped Butterworth of order n: what the bilinear transform gives.
inline double butterworthDb(bool highPass, int order, double cornerHz, double hz, double rate = kRate)
{
    double r = std::tan(kPi * hz / rate) / std::tan(kPi * cornerHz / rate);
    if (highPass)
        r = 1.0 / r;
    return -10.0 * std::log10(1.0 + std::pow(r, 2.0 * order));
}

// The same tone with the rate before an int length, and a starting phase.
inline std::vector<float> sine(double hz, double amplitude, double rate, int n, double phase = 0.0)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate + phase));
    return x;
}

inline std::vector<float> noise(int n, unsigned seed, float amplitude = 0.3f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = d(rng);
    return x;
}

inline std::vector<float> pink(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, 1.0);
    std::vector<float> out(static_cast<std::size_t>(n));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (float& v : out) {
        const double w = d(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = static_cast<float>((b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.05);
        b6 = w * 0.115926;
    }
    return out;
}

// Amplitude of the component at hz in x[from, from + count), by projection on a
// sine and a cosine; exact for whole periods and close for many.
inline double toneAmplitude(const std::vector<float>& x, int from, int count, double hz, double rate)
{
    double c = 0.0, s = 0.0;
    for (int i = 0; i < count; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * (from + i) / rate;
        c += x[static_cast<std::size_t>(from + i)] * std::cos(w);
        s += x[static_cast<std::size_t>(from + i)] * std::sin(w);
    }
    return 2.0 * std::sqrt(c * c + s * s) / count;
}

inline double rms(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / std::max(n, 1));
}

// Runs a unit over whole signals in blocks; right may be null for one channel.
template <class Unit>
void runBlocks(Unit& unit, float* left, float* right, int n, int block = 256)
{
    for (int at = 0; at < n; at += block) {
        sk::StereoBuffer b;
        b.channels[0] = left + at;
        b.channels[1] = right != nullptr ? right + at : nullptr;
        unit.process(b, std::min(block, n - at));
    }
}

} // namespace chaintest
