// Signals, take analyses and an independent loudness meter for the chain builder's tests.
#pragma once

#include "dsp/FrameClass.h"
#include "dsp/TakeAnalysis.h"

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace buildertest {

inline constexpr double kPi = std::numbers::pi;

// Integrated loudness by libebur128 of one channel, or two when right is given.
inline double ebur128Loudness(const std::vector<float>& left, const std::vector<float>* right, double rate)
{
    const unsigned channels = right != nullptr ? 2u : 1u;
    ebur128_state* st = ebur128_init(channels, static_cast<unsigned long>(rate), EBUR128_MODE_I);
    std::vector<float> frames(left.size() * channels);
    for (std::size_t i = 0; i < left.size(); ++i) {
        frames[i * channels] = left[i];
        if (right != nullptr)
            frames[i * channels + 1] = (*right)[i];
    }
    ebur128_add_frames_float(st, frames.data(), left.size());
    double lufs = 0.0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

// A sung vowel: eight harmonics of a pitch with vibrato, shaped by a syllable envelope
// that moves the level within about 6 dB, so that no 400 ms block falls near a gate.
inline std::vector<float> voicedTake(double seconds, double rate, double amplitude = 0.2, double f0 = 180.0)
{
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> x(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * kPi * f0 * (1.0 + 0.01 * std::sin(2.0 * kPi * 5.5 * t)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(h * phase + 0.3 * h) / h;
        const double syllable = 0.75 + 0.25 * std::sin(2.0 * kPi * 1.7 * t);
        x[i] = static_cast<float>(amplitude * syllable * v);
    }
    return x;
}

inline std::vector<float> sine(double hz, double amplitude, std::size_t n, double rate)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    return x;
}

inline std::vector<float> noise(std::size_t n, double amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, amplitude);
    std::vector<float> x(n);
    for (float& v : x)
        v = static_cast<float>(g(rng));
    return x;
}

// An analysis whose frames (hop and length as given) all have one class.
inline sk::TakeAnalysis analysisOf(std::size_t samples, double rate, sk::FrameClass c, int hop = 1024,
                                   int frameLength = 2048)
{
    sk::TakeAnalysis a;
    a.valid = true;
    a.sampleRate = rate;
    a.samples = samples;
    a.hop = hop;
    a.frameLength = frameLength;
    a.frameClasses.assign(samples / static_cast<std::size_t>(hop) + 1, sk::classByte(c));
    return a;
}

} // namespace buildertest
