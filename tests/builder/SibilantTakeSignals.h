// A sung take with esses for the builder's sibilance and band-bank tests: vowels (a
// harmonic voice over a faint noise floor) alternate with bursts of high noise, and
// the analysis marks each frame by what sounds at its centre.
#pragma once

#include "BuilderTestSignals.h"

#include "dsp/BiquadSection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace buildertest {

// Cookbook sections in direct form I, double state, written from the textbook forms.
struct PlainSection {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float run(float xf)
    {
        const double x = xf;
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return static_cast<float>(y);
    }
};

inline double clampHz(double f, double rate) { return std::clamp(f, 5.0, 0.4995 * rate); }

inline PlainSection bandPass(double f, double q, double rate)
{
    const double w = 2.0 * kPi * clampHz(f, rate) / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return {alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0};
}

inline PlainSection highOrLowPass(bool high, double f, double rate)
{
    const double w = 2.0 * kPi * clampHz(f, rate) / rate;
    const double alpha = std::sin(w) / (2.0 * 0.7071);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
    return {b0, high ? -2.0 * b0 : 2.0 * b0, b0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

struct SibilantTake {
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
    std::vector<bool> essAt; // per sample: inside a burst
};

// vowelFrames of vowel then essFrames of ess, repeated; the first and last frames are
// vowels. essAmplitude is the RMS of the burst noise before its band filter; airAmplitude
// that of a steady noise in the same band under the vowels.
inline SibilantTake sibilantTake(double seconds, double rate, double essAmplitude, double airAmplitude = 0.0,
                                 int vowelFrames = 16, int essFrames = 5, double essHz = 7000.0, int hop = 1024,
                                 int frameLength = 2048)
{
    SibilantTake t;
    const auto n = static_cast<std::size_t>(seconds * rate);
    t.samples = voicedTake(seconds, rate, 0.2);
    const std::vector<float> floorNoise = noise(n, 0.0005, 11u);
    const std::vector<float> essNoise = noise(n, essAmplitude, 12u);
    const std::vector<float> airNoise = noise(n, airAmplitude, 13u);
    sk::BiquadSection band[2], air[2];
    band[0].coeffs = sk::designBiquad(sk::kBiquadBandPass, rate, essHz, 0.7, 0.0);
    band[1].coeffs = band[0].coeffs;
    air[0].coeffs = band[0].coeffs;
    air[1].coeffs = band[0].coeffs;
    const std::size_t cycle = static_cast<std::size_t>((vowelFrames + essFrames) * hop);
    const std::size_t essStart = static_cast<std::size_t>(vowelFrames * hop);
    t.essAt.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const bool ess = i % cycle >= essStart && i + cycle / 2 < n;
        t.essAt[i] = ess;
        const float e = static_cast<float>(band[1].process(band[0].process(essNoise[i])));
        const float a = static_cast<float>(air[1].process(air[0].process(airNoise[i])));
        t.samples[i] = ess ? e + floorNoise[i] : t.samples[i] + floorNoise[i] + a;
    }
    t.analysis = analysisOf(n, rate, sk::FrameClass::voiced, hop, frameLength);
    t.analysis.sibilantFrames = 0;
    t.analysis.sibilanceHz = static_cast<float>(essHz);
    for (std::size_t f = 0; f < t.analysis.frameClasses.size(); ++f) {
        const std::size_t centre = f * static_cast<std::size_t>(hop) + static_cast<std::size_t>(frameLength / 2);
        if (centre < n && t.essAt[centre]) {
            t.analysis.frameClasses[f] = sk::classByte(sk::FrameClass::sibilant);
            ++t.analysis.sibilantFrames;
        }
    }
    return t;
}

} // namespace buildertest
