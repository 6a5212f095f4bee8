// How band values are centred and scaled, so that two recordings described with
// the same norm can be compared frame by frame.
#pragma once

#include "prep/FrameBands.h"

namespace sk::prep {

struct FeatureNorm {
    float bandMean[FrameBands::kBands] = {};
    float bandScale[FrameBands::kBands] = {};
    float levelScale = 1.0f;
    float slopeScale = 1.0f;
};

// Measured over the frames whose level lies above the threshold.
FeatureNorm measureFeatureNorm(const FrameBands& frames, float thresholdDb);

} // namespace sk::prep
