// Spectral noise reduction of a whole take against the noise profile its analysis
// measured: a Wiener gain driven by a decision-directed SNR estimate run forwards
// and backwards in time, smoothed over frequency and held above a floor that is the
// reduction depth (deeper on bins that carry a steady tone). Every channel shares
// one gain per frame and bin.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "prep/NoiseSpectrum.h"
#include "prep/Progress.h"

#include <vector>

namespace sk::prep {

// depthDb is the largest attenuation of a bin that holds only noise; toneAmount
// (used up to 1) scales the extra depth on steady-tone bins. True when the take was
// processed or needed nothing (depth under 0.5 dB, a profile that does not fit its
// frame size, a take shorter than one frame); false when progress asked to stop,
// with the take unchanged. Memory does not grow with the take beyond one output
// accumulator per channel; on allocation failure std::bad_alloc leaves the take
// unchanged. `firstPlane`, when given, receives the take's first plane as it was
// before whenever the reduction changed the take: the result takes the place of
// the planes' storage, so the old plane is handed on rather than copied.
bool reduceNoise(AudioBuffer& take, const NoiseSpectrum& noise, float depthDb, const Progress& progress,
                 float toneAmount, std::vector<float>* firstPlane = nullptr);

} // namespace sk::prep
