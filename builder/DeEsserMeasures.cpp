/*
 * Measures sibilance in a band around a given frequency. A signal is band-passed, summed into
 * energy per analysis frame, and the loud end of the sibilant frames' levels is set against a
 * voice level. measureEssOverVoice chains all three steps and answers −99 when any of them has
 * nothing to measure.
 */
#include "builder/DeEsserMeasures.h"

#include "dsp/BiquadSection.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

// Two identical band-pass sections run in series, each with its own state, so every sample passes
// the same filter twice. The centre is capped at 0.45 × rate, and an empty input returns empty.
std::vector<float> bandPassSignal(const std::vector<float>& samples, double sampleRate, float frequencyHz)
{
    std::vector<float> out(samples.size());
    if (samples.empty())
        return out;
    const float f = std::min(static_cast<float>(0.45 * sampleRate), frequencyHz);
    BiquadSection first{designBiquad(kBiquadBandPass, sampleRate, static_cast<double>(f), 1.0, 0.0)};
    BiquadSection second{first.coeffs};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float y = static_cast<float>(first.process(static_cast<double>(samples[i])));
        out[i] = static_cast<float>(second.process(static_cast<double>(y)));
    }
    return out;
}

// Frames are frameLength samples taken every hop samples. A frame running past the end is cut
// short, frames starting past the end stay 0, and a hop of 0 or less gives all zeros.
std::vector<float> frameEnergies(const TakeAnalysis& take, const std::vector<float>& signal)
{
    std::vector<float> out(take.frameClasses.size(), 0.0f);
    if (take.hop <= 0)
        return out;
    const auto hop = static_cast<std::size_t>(take.hop);
    const auto length = static_cast<std::size_t>(std::max(take.frameLength, 0));
    for (std::size_t f = 0; f < out.size(); ++f) {
        const std::size_t start = f * hop;
        if (start >= signal.size())
            break;
        const std::size_t end = std::min(start + length, signal.size());
        double sum = 0.0;
        for (std::size_t i = start; i < end; ++i)
            sum += static_cast<double>(signal[i]) * signal[i];
        out[f] = static_cast<float>(sum);
    }
    return out;
}

std::vector<float> frameBandEnergy(const TakeAnalysis& take, const std::vector<float>& samples, double sampleRate,
                                   float frequencyHz)
{
    return frameEnergies(take, bandPassSignal(samples, sampleRate, frequencyHz));
}

float essOverVoiceFromFrames(const std::vector<std::uint8_t>& classes, float voiceLevel,
                             const std::vector<float>& energies)
{
    std::vector<float> levels;
    // Only sibilant frames with positive energy are converted to dB, and only over the shorter of
    // classes and energies.
    const std::size_t n = std::min(classes.size(), energies.size());
    for (std::size_t i = 0; i < n; ++i)
        if (classes[i] == classByte(FrameClass::sibilant) && energies[i] > 0.0f)
            levels.push_back(static_cast<float>(10.0 * std::log10(static_cast<double>(energies[i]))));
    if (levels.size() <= 5)
        return -99.0f;
    // With 6 levels the rank is 0.95 × 5 = 4.75, rounded down to index 4.
    const auto k = static_cast<std::size_t>(0.95 * static_cast<double>(levels.size() - 1));
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(k), levels.end());
    return levels[k] - voiceLevel;
}

float measureEssOverVoice(const TakeAnalysis& take, const std::vector<float>& samples, double sampleRate,
                          float frequencyHz)
{
    if (samples.empty())
        return -99.0f;
    // A voice level of exactly 0 is treated as no voice and yields −99.
    const float voice = take.voiceBandLevel(samples.data(), samples.size(), sampleRate);
    if (voice == 0.0f)
        return -99.0f;
    return essOverVoiceFromFrames(take.frameClasses, voice, frameBandEnergy(take, samples, sampleRate, frequencyHz));
}

} // namespace sk
