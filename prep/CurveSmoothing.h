// Smoothing of the per-frame and per-block curves of the preparation pass, and the
// application of one control-rate gain curve to every channel of a take.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "prep/ControlGrid.h"

#include <vector>

namespace sk {
class WorkPool;
}

namespace sk::prep {

// Gaussian smoothing in place with sigma in elements; the window is cut at the ends
// and renormalised. weights, when given (at least the curve's length), weight each
// element's contribution; an element whose window carries no weight keeps its value.
// Nothing happens for sigma <= 0.05 or fewer than 2 elements.
void gaussianSmooth(std::vector<float>& curve, float sigma, const std::vector<float>* weights = nullptr);

// One-pole smoothing run forwards and then backwards (no time shift), with a time
// constant of timeMs at pointsPerSecond.
void smoothZeroPhase(std::vector<float>& curve, float timeMs, double pointsPerSecond, WorkPool* pool = nullptr);

// Multiplies every channel plane of take, and mono when given, by the gain curve
// (dB per control block of grid), leaving stretches at exactly 0 dB untouched; ranges
// of each plane side by side on pool.
void applyGainCurveToBuffer(AudioBuffer& take, std::vector<float>* mono, const std::vector<float>& curveDb,
                            const ControlGrid& grid, WorkPool* pool = nullptr);

} // namespace sk::prep
