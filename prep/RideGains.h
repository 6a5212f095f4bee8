// The level ride of a vocal, per 10 ms frame: whole phrases pulled toward the
// typical level of the voice, slow swells and single syllables partly corrected,
// and pauses gliding smoothly from one passage's gain to the next.
#pragma once

#include "prep/FrameMap.h"
#include "prep/LevelMeasures.h"

#include <vector>

namespace sk::prep {

// gainDb receives one gain per frame. boostLimitDb is the largest boost of a whole
// phrase. maxDb and minDb, when given, receive the largest (at least 0) and the
// smallest (at most 0) gain over the ridden frames.
void rideGains(const LevelMeasures& levels, const FrameMap& map, float phraseWeight, float trendWeight,
               float syllableWeight, float boostLimitDb, std::vector<float>& gainDb, float* maxDb = nullptr,
               float* minDb = nullptr);

} // namespace sk::prep
