// What the take analyser learned of a mono vocal: frame classes, levels, pitch
// statistics, long-term curves on a semitone grid, sibilance and resonances.
// Fields marked "valid only" keep their defaults unless `valid` is set.
#pragma once

#include "dsp/Resonance.h"

#include <cstddef>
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

    // Class statistics over the frames; a sample position s belongs to frame
    // (s + floor(hop / 2) - floor(frameLength / 2)) / hop, truncated toward zero and held
    // to the frames (-1 when there are none).
    std::int64_t frameOfSample(std::int64_t sample) const noexcept;
    // The percentile (element floor(percent / 100 x (n - 1))) of the per-frame values
    // above -190 over the frames of the class; -99 with 5 or fewer such values.
    float classPercentile(const std::vector<float>& values, std::uint8_t frameClass, float percent) const;
    // Lower median of the values whose span (centred on floor(spacing / 2) + i x spacing)
    // lies in a frame of the class; 0 when none does.
    float classMedianOfBlocks(const std::vector<float>& values, std::int64_t spacing,
                              std::uint8_t frameClass) const;
    // Lower median of 10 log10(energy) of the voice band over the voiced frames with
    // energy; 0 with fewer than 21 such frames.
    float voiceBandLevel(const float* samples, std::size_t count, double rate) const;
};

} // namespace sk
