// Signals and measures shared by the chain unit tests: a sine level found by a
// least-squares fit (exact for a steady sine whatever the window holds of its
// period), a block-wise driver and the prewarped responses the cuts should have.
#pragma once

#include "dsp/StereoBuffer.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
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

} // namespace chaintest
