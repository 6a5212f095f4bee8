// The final tools of the loudness stage: phase rotation that lowers the peaks
// of a take without changing its loudness, and an offline look-ahead limiter.
#pragma once

#include "engine/AudioBuffer.h"

#include <vector>

namespace sk::prep {

// Peak measure of a signal: the mean of its peak and of the level that its
// loudest 0.01 % reach, in dB, on a histogram scaled to scalePeak.
float robustPeakDb(const std::vector<float>& signal, float scalePeak);

// Runs a few all-pass sections over every plane when that wins at least 1 dB of
// peak headroom; returns the headroom won in dB (0: buf untouched).
float rotatePhaseForHeadroom(AudioBuffer& buf, float wantDb);

// Holds every channel under ceilingDb with a 1.5 ms rise and a 60 ms release,
// the same gain on all channels. Returns how far the highest sample was over
// the ceiling in dB (0: buf untouched).
float limitPeaks(AudioBuffer& buf, float ceilingDb);

} // namespace sk::prep
