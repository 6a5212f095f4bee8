// How much the balance of a voice's body (100-400 Hz) against its mids (500-2000 Hz)
// wanders over a take: over half-overlapping windows, the body-to-mids ratio of the
// voiced frames, their median and their spread.
#pragma once

#include "dsp/TakeAnalysis.h"

#include <cstdint>
#include <vector>

namespace sk {

// What the measurement reads, held by reference to the values of the tone-hold fit.
struct ToneHoldFrames {
    const double& sampleRate;
    const std::int64_t& hop;
    const std::uint64_t& frames; // frames to use, at most the energies' and the classes' length
    const TakeAnalysis& take;    // only the frame classes are read
    const std::vector<double>& bodyEnergy;
    const std::vector<double>& midsEnergy;
};

// Windows of floor(floor(seconds x rate) / hop) frames (at least 2) every half window; a
// window counts with at least max(1, frames in 0.4 s) voiced frames and mids energy above
// 0. With 4 or more ratios: their median (upper middle) and sample standard deviation;
// else 0 and -99. count is the number of ratios.
void windowedBodyVsMids(const ToneHoldFrames& frames, double seconds, float& median, float& unevenness,
                        std::uint64_t& count);

} // namespace sk
