// The stretch of an analysed take on which the knob re-fit matches loudness: 6 s, or the
// whole take when shorter, placed where the most voice frames lie.
#pragma once

#include "dsp/TakeAnalysis.h"

#include <cstdint>

namespace sk {

struct LevelWindow {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// Candidates start every 4 analysis hops; the earliest of equally voiced windows wins.
LevelWindow chooseLevelWindow(const TakeAnalysis& take, std::int64_t count, double rate);

} // namespace sk
