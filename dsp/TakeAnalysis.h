// What the take analyser learned of a mono vocal: frame classes, levels, pitch
// statistics, long-term curves on a semitone grid, sibilance and resonances.
// Fields marked "valid only" keep their defaults unless `valid` is set.
#pragma once

#include "dsp/Resonance.h"

#include <cstdint>
#include <vector>

namespace sk {

struct TakeAnalysis {
    bool valid = false;
    double sampleRate = 48000.0;
    std::uint64_t samples = 0;
    float durationSeconds = 0.0f;
    float voiceSeconds = 0.0f;  // frames of classes 1, 2 and 4
    float voicedSeconds = 0.0f; // frames of class 1
    float voiceLoudness = -30.0f; // K-weighted, LUFS scale; valid only
    float voiceLevel = -30.0f;    // dB RMS; valid only
    float noiseLevel = -90.0f;    // valid only
    float breathLevel = -60.0f;   // valid only
    float breathLevelP80 = -60.0f;
    std::int32_t breathEvents = 0;
    std::vector<std::uint8_t> breathFrames; // 1 for the frames of counted breaths
    float f0Median = 0.0f;
    float f0P5 = 0.0f;
    float f0P10 = 0.0f;
    float f0P90 = 0.0f;
    std::vector<float> gridHz;     // 50 x 2^(k/12) Hz
    std::vector<float> spectrumDb; // dB relative to its own value at 1 kHz
    std::vector<float> envelopeDb; // -200 where too few harmonics were measured
    std::vector<float> toneDb;
    std::vector<float> noiseDb; // same reference as spectrumDb
    float topHz = 8000.0f;
    float sibilanceHz = 6500.0f;
    float sibilanceExcessDb = 0.0f;
    std::int32_t sibilantFrames = 0;
    std::vector<Resonance> resonances; // at most 3
    float crestDb = 10.0f;
    float spreadDb = 6.0f;
    std::int32_t frameLength = 4096;
    std::int32_t hop = 2048;
    std::vector<std::uint8_t> frameClasses; // sk::FrameClass per frame
    std::vector<float> sibilanceEnergy;     // per frame, power around sibilanceHz

    // Fills envelopeDb and toneDb from the per-grid harmonic sums and counts of
    // sk::harmonicLevels; reads gridHz, spectrumDb and f0Median.
    void buildToneCurve(const std::vector<double>& harmonicSums, const std::vector<std::int32_t>& harmonicCounts,
                        int voicedFrames);
};

} // namespace sk
