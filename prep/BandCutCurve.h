// The cut curve of the boom and mud stages: per control block, how far a tracked
// band stands above what the voice's pitch and its phrase trend explain, scaled,
// capped and smoothed.
#pragma once

#include "prep/BandTrack.h"
#include "prep/ControlGrid.h"
#include "prep/FrameMap.h"

#include <vector>

namespace sk::prep {

// curveDb receives minus the cut of every block (0 or negative). referenceDb is the
// per-frame voice reference level. Returns the largest cut in dB (0 or positive); the
// curve is smoothed over 8 ms when that exceeds 0.3 dB. The blocks, each formed alone,
// go in ranges side by side on the pool.
float bandCutCurve(const BandTrack& track, const ControlGrid& grid, const FrameMap& map,
                   const std::vector<float>& referenceDb, float trendWeight, float trendOffsetDb, float blockWeight,
                   float thresholdDb, float maxCutDb, float amount, std::vector<float>& curveDb,
                   WorkPool* pool = nullptr);

} // namespace sk::prep
