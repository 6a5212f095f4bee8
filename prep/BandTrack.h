// How strong one frequency region of a vocal is against its middle (a 1700 Hz band),
// frame by frame, split into what the singer's pitch explains and a slow per-phrase
// trend of the rest. The boom and mud stages cut from it.
#pragma once

#include "prep/ControlGrid.h"
#include "prep/FrameMap.h"

#include <cstdint>
#include <vector>

namespace sk::prep {

struct BandTrack {
    std::uint8_t valid = 0;
    std::vector<float> bandDb;       // per control block: the band's level
    std::vector<float> referenceDb;  // per control block: the 1700 Hz band's level
    std::vector<float> pitchTermDb;  // per frame: the part of band - reference the pitch explains
    std::vector<float> trendDb;      // per frame: slow per-phrase trend of the rest
    float medianDb = 0.0f;           // median of the rest over the voiced frames
    float slopeDbPerOctave = 0.0f;   // change of band - reference per octave of pitch, -24..6
};

// kind 0 low-pass, 1 band-pass, 2 high-pass, 3 no filter, at frequencyHz and q. The
// envelopes are always filled; valid is set only when there were at least 20 voiced
// frames to fit the pitch term (the frame vectors are untouched otherwise).
void trackBand(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid, const FrameMap& map,
               std::int32_t kind, double frequencyHz, double q, BandTrack& track);

// trackBand in two halves, for a caller that measures the two bands in a walk of its
// own: the bands' requests (writing into track), then the rest once they are measured
// (its phrases side by side on pool).
void trackBandRequests(std::int32_t kind, double frequencyHz, double q, BandTrack& track, BandLevelRequest* bands);
void trackBandFromLevels(const ControlGrid& grid, const FrameMap& map, BandTrack& track, WorkPool* pool = nullptr);

} // namespace sk::prep
