// Test signals and independent measures for the rack's modules: noise of a known
// colour and level, the complex gain of one frequency fitted by least squares, and
// the power ratio of two signals inside a frequency range from averaged spectra.
#pragma once

#include "dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace sk::test {

inline std::vector<float> whiteNoise(std::size_t frames, double rms, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, rms);
    std::vector<float> x(frames);
    for (float& v : x)
        v = static_cast<float>(normal(random));
    return x;
}

// Pink noise (-3 dB per octave) from white noise through a sum of one-pole sections,
// scaled to the given RMS.
inline std::vector<float> pinkNoise(std::size_t frames, double rms, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> y(frames);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double w = normal(random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        y[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
    }
    double sum = 0.0;
    for (double v : y)
        sum += v * v;
    const double scale = rms / std::sqrt(sum / static_cast<double>(frames));
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(y[i] * scale);
    return x;
}

// The complex amplitude of frequency f in x[from, to): least squares on cos and sin.
inline std::complex<double> toneAmplitude(const std::vector<float>& x, double f, double rate, std::size_t from,
                                          std::size_t to)
{
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double p = 2.0 * std::numbers::pi * f * static_cast<double>(i) / rate;
        const double c = std::cos(p), s = std::sin(p);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    return {a, -b};
}

// Power in [loHz, hiHz] summed from Hann-windowed spectra of 4096 samples, hop 2048,
// over x[from, to).
inline double bandPower(const std::vector<float>& x, double loHz, double hiHz, double rate, std::size_t from,
                        std::size_t to)
{
    constexpr int kSize = 4096;
    RealFft fft(kSize);
    std::vector<float> frame(kSize), re(kSize / 2 + 1), im(kSize / 2 + 1);
    const int lo = std::max(1, static_cast<int>(std::ceil(loHz * kSize / rate)));
    const int hi = std::min(kSize / 2, static_cast<int>(std::floor(hiHz * kSize / rate)));
    double total = 0.0;
    for (std::size_t at = from; at + kSize <= to; at += kSize / 2) {
        for (int i = 0; i < kSize; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kSize);
            frame[static_cast<std::size_t>(i)] = static_cast<float>(w * x[at + static_cast<std::size_t>(i)]);
        }
        fft.forward(frame.data(), re.data(), im.data());
        for (int k = lo; k <= hi; ++k)
            total += static_cast<double>(re[static_cast<std::size_t>(k)]) * re[static_cast<std::size_t>(k)] +
                     static_cast<double>(im[static_cast<std::size_t>(k)]) * im[static_cast<std::size_t>(k)];
    }
    return total;
}

inline double bandChangeDb(const std::vector<float>& in, const std::vector<float>& out, double loHz, double hiHz,
                           double rate, std::size_t from, std::size_t to)
{
    return 10.0 * std::log10(bandPower(out, loHz, hiHz, rate, from, to) / bandPower(in, loHz, hiHz, rate, from, to));
}

inline double energyChangeDb(const std::vector<float>& in, const std::vector<float>& out, std::size_t from,
                             std::size_t to)
{
    double a = 0, b = 0;
    for (std::size_t i = from; i < to; ++i) {
        a += static_cast<double>(in[i]) * in[i];
        b += static_cast<double>(out[i]) * out[i];
    }
    return 10.0 * std::log10(b / a);
}

// Follows an output that should slide from one time of a signal to another along a
// fade: at every sample a blend x + (d - x) a of the signal as it comes (x) and
// delayed (d), with the share a in 0..1 moving only the way the fade goes and by at
// most 1 % a sample, so the time never jumps. Where x and d nearly meet the share
// cannot be read and the output need only lie between them.
struct TimeSlide {
    float share = 0.0f; // the last share read
    int since = 0;      // samples since then
    bool rising = true;

    // Follows a fade toward the delayed signal (rising) or back, from where the last
    // one stopped.
    void toward(bool delayed) noexcept { rising = delayed; }

    // False when the output is no such blend.
    bool take(float x, float d, float out) noexcept
    {
        ++since;
        if (out < std::min(x, d) - 1e-6f || out > std::max(x, d) + 1e-6f)
            return false;
        if (std::fabs(d - x) < 0.02f)
            return true;
        const float a = (out - x) / (d - x);
        const bool onItsWay = rising ? a >= share - 1e-3f : a <= share + 1e-3f;
        const bool gently = std::fabs(a - share) <= 0.01f * static_cast<float>(since) + 1e-3f;
        share = a;
        since = 0;
        return onItsWay && gently;
    }
};

} // namespace sk::test
