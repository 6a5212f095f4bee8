// The loudness of the voice alone in a mono take: K-weighted 400 ms blocks, 100 ms
// apart, whose analysis frames are at least 70 % voice, averaged in power without a
// level gate, so a constant gain of g dB moves it by exactly g.
#pragma once

#include "dsp/TakeAnalysis.h"

#include <vector>

namespace sk {

// LUFS; -30 when no block qualifies (an empty take, one under 400 ms, no voice).
float activeLoudness(const TakeAnalysis& take, const std::vector<float>& x, double sampleRate);

} // namespace sk
