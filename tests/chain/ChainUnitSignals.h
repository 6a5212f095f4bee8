// Signals and measures shared by the chain units' tests.
#pragma once

#include "dsp/StereoBuffer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace chaintest {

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

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

} // namespace chaintest
