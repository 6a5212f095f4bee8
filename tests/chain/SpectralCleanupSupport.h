// Set-up, signals and plain measurements shared by the spectral clean-up tests.
#pragma once

#include "chain/SpectralCleanup.h"
#include "dsp/StereoBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace spectral_test {

using Entries = std::vector<std::pair<std::size_t, float>>;

// A unit prepared for the rate with a valid, switched-on record whose every stage is
// off unless the entries say otherwise; knobs at 100 %.
inline void configure(sk::SpectralCleanup& unit, double rate, const Entries& entries, int channels = 2)
{
    unit.settings = sk::ChainSettings();
    unit.settings[0] = 1.0f;
    unit.settings[472] = 1.0f;
    for (const auto& [index, value] : entries)
        unit.settings[index] = value;
    unit.enabled = 1;
    unit.prepare(rate, channels);
}

struct Audio {
    std::vector<float> left;
    std::vector<float> right;
    std::size_t size() const { return left.size(); }
};

// In place, in blocks of the given size.
inline void run(sk::SpectralCleanup& unit, Audio& audio, int block)
{
    for (std::size_t at = 0; at < audio.size(); at += static_cast<std::size_t>(block)) {
        const int frames = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), audio.size() - at));
        sk::StereoBuffer b;
        b.channels[0] = audio.left.data() + at;
        b.channels[1] = audio.right.empty() ? nullptr : audio.right.data() + at;
        unit.process(b, frames);
    }
}

// The four maxima and the breath flag after every frame, each maximum cleared as the
// chain clears it after a block; the audio is processed one hop per call.
struct FrameTrace {
    std::vector<float> resonance, noise, breath, click;
    std::vector<int> gating;
};

inline FrameTrace runFrames(sk::SpectralCleanup& unit, Audio& audio)
{
    FrameTrace trace;
    const auto hop = static_cast<std::size_t>(unit.hop);
    for (std::size_t at = 0; at + hop <= audio.size(); at += hop) {
        sk::StereoBuffer b;
        b.channels[0] = audio.left.data() + at;
        b.channels[1] = audio.right.empty() ? nullptr : audio.right.data() + at;
        unit.process(b, unit.hop);
        trace.resonance.push_back(unit.maxResonanceCutDb);
        trace.noise.push_back(unit.maxNoiseCutDb);
        trace.breath.push_back(unit.maxBreathCutDb);
        trace.click.push_back(unit.maxClickCutDb);
        trace.gating.push_back(unit.breathGating);
        unit.maxResonanceCutDb = unit.maxNoiseCutDb = unit.maxBreathCutDb = unit.maxClickCutDb = 0.0f;
    }
    return trace;
}

inline std::vector<float> whiteNoise(std::size_t n, double rms, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, rms);
    std::vector<float> out(n);
    for (float& v : out)
        v = static_cast<float>(normal(generator));
    return out;
}

// White noise through a one-pole low-pass, scaled to the wanted RMS.
inline std::vector<float> dullNoise(std::size_t n, double rms, double cornerHz, double rate, unsigned seed)
{
    std::vector<float> out = whiteNoise(n, 1.0, seed);
    const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * cornerHz / rate);
    double y = 0.0;
    double sum = 0.0;
    for (float& v : out) {
        y += a * (v - y);
        v = static_cast<float>(y);
        sum += y * y;
    }
    const double scale = rms / std::sqrt(sum / static_cast<double>(n));
    for (float& v : out)
        v = static_cast<float>(v * scale);
    return out;
}

// Harmonics of f0 up to the top frequency, amplitude(k) for harmonic k, random phases.
template <class Amplitude>
std::vector<float> harmonics(std::size_t n, double rate, double f0, double topHz, Amplitude amplitude, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    std::vector<double> sum(n, 0.0);
    for (int k = 1; k * f0 <= topHz; ++k) {
        const double a = amplitude(k);
        const double p = phase(generator);
        const double w = 2.0 * std::numbers::pi * k * f0 / rate;
        for (std::size_t i = 0; i < n; ++i)
            sum[i] += a * std::sin(w * static_cast<double>(i) + p);
    }
    return std::vector<float>(sum.begin(), sum.end());
}

// Amplitude of the component at f over samples [from, from + count) (a plain DFT term;
// exact for a component with a whole number of periods in the stretch).
inline double amplitudeAt(const std::vector<float>& x, std::size_t from, std::size_t count, double f, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 2.0 * std::numbers::pi * f * static_cast<double>(i) / rate;
        re += x[from + i] * std::cos(w);
        im -= x[from + i] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(count);
}

inline double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(count) + 1e-30);
}

// Largest |out[t] - in[t - delay]| over t in [delay, size).
inline double delayedDifference(const std::vector<float>& out, const std::vector<float>& in, std::size_t delay)
{
    double worst = 0.0;
    for (std::size_t t = delay; t < out.size(); ++t)
        worst = std::max(worst, std::fabs(static_cast<double>(out[t]) - in[t - delay]));
    return worst;
}

} // namespace spectral_test
