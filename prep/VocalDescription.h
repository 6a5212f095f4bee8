// A recording described for alignment to a lead vocal: 10 ms frames of 26
// normalised features (24 bands, level, slope), the frame levels with a singing
// threshold, and a 1 ms envelope.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "prep/FeatureNorm.h"
#include "prep/FrameBands.h"
#include "prep/Progress.h"

#include <cstdint>
#include <vector>

namespace sk::prep {

struct VocalDescription {
    static constexpr int kFeatures = 26;

    double sampleRate = 0.0;
    std::int32_t hop = 0;
    std::int32_t frameCount = 0;
    std::vector<float> features; // frameCount x 26
    std::vector<float> levelDb;
    std::vector<std::uint8_t> voiced;
    std::vector<float> envelope;
    float thresholdDb = -60.0f;

    bool complete() const noexcept
    {
        return frameCount >= 1 && features.size() == static_cast<std::size_t>(frameCount) * kFeatures;
    }
};

// Describes a recording and measures its norm (the lead's). False for a
// recording without samples, an interrupted analysis or incomplete features.
bool describeVocal(const AudioBuffer& audio, VocalDescription& out, FeatureNorm& norm, const Progress& progress);

// Fills frameCount, thresholdDb, levelDb, voiced and features with the band means
// of this recording and the scales of the given norm.
void describeFrames(const FrameBands& frames, float thresholdDb, const FeatureNorm& norm, VocalDescription& out);

// Mean absolute sample value around every millisecond.
void envelopeMs(const std::vector<float>& mono, double sampleRate, std::vector<float>& out);

// Singing threshold of a set of frame levels: max(p90 - 45, p10 + 12); -60 for none.
float singingThreshold(const std::vector<float>& levelDb);

} // namespace sk::prep
