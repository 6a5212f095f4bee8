// Puts a double, harmony or ad-lib take on the timing of a lead vocal: the take is
// described in the lead's feature scales, matched frame by frame inside a band of
// allowed shifts, the shift curve is smoothed and refined on the millisecond
// envelopes, and the take is rendered onto the lead's timeline by overlap-add.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "prep/AlignResult.h"
#include "prep/FeatureNorm.h"
#include "prep/Progress.h"
#include "prep/VocalDescription.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sk::prep {

// A shift is counted in take frames: lead frame i meets take frame i + path[i].
struct AlignPath {
    std::vector<float> shift;            // one per lead frame
    std::vector<std::uint8_t> matched;   // lead frame matched where both sing
    float matchedCost = 0.0f;
    float baselineCost = 0.0f;
};

// True when the aligned take was rendered. False with an empty message when cancelled.
bool alignTake(const VocalDescription& lead, const FeatureNorm& leadNorm, const AudioBuffer& take,
               AudioBuffer& aligned, AlignResult& result, std::string& message, const Progress& progress,
               float maxShiftSeconds);

// describeVocal with the take's own threshold and the lead's norm.
bool describeTake(const AudioBuffer& take, const FeatureNorm& leadNorm, VocalDescription& out,
                  const Progress& progress);

// Dynamic time warping inside a band of +-band frames around the diagonal.
bool matchFrames(const VocalDescription& lead, const VocalDescription& take, std::int32_t band, AlignPath& path,
                 const Progress& progress);

void smoothPath(AlignPath& path, std::int32_t band, std::int32_t medianWidth, std::int32_t triangleRadius);

// Corrects the shifts against the two 1 ms envelopes.
void refinePath(const VocalDescription& lead, const VocalDescription& take, AlignPath& path);

// Renders the take onto the lead's timeline. leadFrameSeconds is the true length of one
// lead frame, so a take at another rate (whose frames are not exactly 10 ms) does not
// drift against the lead.
bool warpTake(const AudioBuffer& take, const std::vector<float>& shift, double leadFrameSeconds, AudioBuffer& out,
              const Progress& progress);

} // namespace sk::prep
