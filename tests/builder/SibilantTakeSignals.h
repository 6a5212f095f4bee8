// A sung take with esses for the builder's sibilance and band-bank tests: vowels (a
// harmonic voice over a faint noise floor) alternate with bursts of high noise, and
// the analysis marks each frame by what sounds at its centre.
#pragma once

#include "BuilderTestSignals.h"

#include "dsp/BiquadSection.h"

#include <cstddef>
#include <vector>

namespace buildertest {

struct SibilantTake {
    std::vector<float> samples;
    sk::TakeAnalysis analysis;
    std::vector<bool> essAt; // per sample: inside a burst
};

// vowelFrames of vowel then essFrames of ess, repeated; the first and last frames are
// vowels. essAmplitude is the RMS of the burst noise before its band filter.
inline SibilantTake sibilantTake(double seconds, double rate, double essAmplitude, int vowelFrames = 16,
                                 int essFrames = 5, double essHz = 7000.0, int hop = 1024, int frameLength = 2048)
{
    SibilantTake t;
    const auto n = static_cast<std::size_t>(seconds * rate);
    t.samples = voicedTake(seconds, rate, 0.2);
    const std::vector<float> floorNoise = noise(n, 0.0005, 11u);
    const std::vector<float> essNoise = noise(n, essAmplitude, 12u);
    sk::BiquadSection band[2];
    band[0].coeffs = sk::designBiquad(sk::kBiquadBandPass, rate, essHz, 0.7, 0.0);
    band[1].coeffs = band[0].coeffs;
    const std::size_t cycle = static_cast<std::size_t>((vowelFrames + essFrames) * hop);
    const std::size_t essStart = static_cast<std::size_t>(vowelFrames * hop);
    t.essAt.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const bool ess = i % cycle >= essStart && i + cycle / 2 < n;
        t.essAt[i] = ess;
        const float e = static_cast<float>(band[1].process(band[0].process(essNoise[i])));
        t.samples[i] = ess ? e + floorNoise[i] : t.samples[i] + floorNoise[i];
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
