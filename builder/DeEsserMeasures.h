// What the de-esser fit, the scorecard and the reference profile measure sibilance
// with: a band around the sibilance frequency (two constant-peak band-pass sections
// at Q 1 in series), its energy per analysis frame, and how loud the sibilant frames
// stand in that band against the voice.
#pragma once

#include "dsp/TakeAnalysis.h"

#include <cstdint>
#include <vector>

namespace sk {

// The samples through the band at min(0.45 x rate, frequency) Hz.
std::vector<float> bandPassSignal(const std::vector<float>& samples, double sampleRate, float frequencyHz);

// Per analysis frame the sum of squares of a signal over the frame's samples (0 for a
// frame that starts beyond the signal).
std::vector<float> frameEnergies(const TakeAnalysis& take, const std::vector<float>& signal);

// Per analysis frame the energy of the samples through the band.
std::vector<float> frameBandEnergy(const TakeAnalysis& take, const std::vector<float>& samples, double sampleRate,
                                   float frequencyHz);

// The 95th percentile of 10 log10(energy) over the sibilant frames with energy, minus
// the voice level; -99 with 5 or fewer such frames.
float essOverVoiceFromFrames(const std::vector<std::uint8_t>& classes, float voiceLevel,
                             const std::vector<float>& energies);

// The above, bound to a take's classes and voice level once.
struct EssOverVoice {
    const std::vector<std::uint8_t>* classes = nullptr;
    float voiceLevel = 0.0f;

    float operator()(const std::vector<float>& energies) const
    {
        return classes != nullptr ? essOverVoiceFromFrames(*classes, voiceLevel, energies) : -99.0f;
    }
};

// Ess over voice of a signal at the sibilance frequency; -99 when the voice level is
// exactly 0 (too few voiced frames) or the signal is empty.
float measureEssOverVoice(const TakeAnalysis& take, const std::vector<float>& samples, double sampleRate,
                          float frequencyHz);

} // namespace sk
