// How loud the "s" sounds of a vocal are against the voice itself: the upper
// quartile of the high-band level on sibilant vocal frames minus the median
// broadband level on voiced frames.
#pragma once

#include "dsp/TakeAnalysis.h"
#include "prep/ControlGrid.h"
#include "prep/FrameMap.h"

#include <vector>

namespace sk::prep {

// The split between the "s" band and the voice for a sibilance centre: 0.62 x
// min(0.4 fs, centre), at least 2800 Hz and otherwise at most 0.35 fs.
float sibilanceCornerHz(double sampleRate, float centreHz) noexcept;

// The measure in dB on mono; analysis supplies the sibilance centre (6500 Hz when it
// is not valid or found fewer than 3 sibilant frames). 0 when it cannot be measured:
// a Nyquist under 5 kHz, fewer than 3 sibilant vocal frames or fewer than 10 voiced.
float sibilanceVsVoiceDb(const TakeAnalysis& analysis, const std::vector<float>& mono, double sampleRate,
                         const ControlGrid& grid, const FrameMap& map,
                         WorkPool* pool = nullptr);

// The two bands the measure reads, high and broad, as bandLevelsDb requests into bands[0..1].
void sibilanceBands(const TakeAnalysis& analysis, double sampleRate, std::vector<float>& high,
                    std::vector<float>& broad, BandLevelRequest* bands) noexcept;

// The measure from those bands, measured beforehand by bandLevelsDb.
float sibilanceFromBands(const std::vector<float>& high, const std::vector<float>& broad, double sampleRate,
                         const ControlGrid& grid, const FrameMap& map);

} // namespace sk::prep
