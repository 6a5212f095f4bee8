// Framewise band analysis of a mono signal: per frame, 24 band levels from
// 80 Hz to 7 kHz in equal ratios and the level of the bands together.
#pragma once

#include "prep/Progress.h"

#include <cstdint>
#include <vector>

namespace sk::prep {

struct FrameBands {
    static constexpr int kBands = 24;
    static constexpr float kFloorDb = -120.0f;

    std::int32_t count = 0;
    std::vector<float> bandDb;  // count x 24, frame-major
    std::vector<float> levelDb; // count
};

// Frames centred every hop samples. False when the reporter asks the analysis to
// end (frames not yet analysed stay at -120) or when hop is below 1.
bool analyseFrames(const std::vector<float>& mono, double sampleRate, std::int32_t hop, FrameBands& out,
                   const Progress& progress);

} // namespace sk::prep
