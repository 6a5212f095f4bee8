// How even a vocal is in level, on the 10 ms frames of its frame map: a perceived
// level curve, two slow trends of it inside each phrase, the typical level of the
// voice, and the syllable and phrase spreads.
#pragma once

#include "prep/FrameMap.h"
#include "prep/Progress.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sk::prep {

struct LevelMeasures {
    std::vector<float> levelDb;        // perceived level per frame; -120 where not computed
    std::vector<float> phraseTrendDb;  // trend over about 0.6 s either side; -120 outside phrases
    std::vector<float> slowTrendDb;    // trend over about 2.5 s either side; -120 outside phrases
    float medianDb = -20.0f;           // typical level of the voice
    float syllableSpreadDb = 0.0f;     // p90 - p10 of the level over voiced phrase frames
    float phraseSpreadDb = 0.0f;       // p90 - p10 of the phrase levels
};

// Fills the curves; the scalars keep the caller's values where they cannot be measured.
// With progress, leaves out untouched once the step should end. `beside`, when given,
// runs once unless the step ended: on the progress's pool beside the measures made
// from the frames' levels (which leave threads free), or after them without one.
void measureLevels(const std::vector<float>& mono, double sampleRate, const FrameMap& map, LevelMeasures& out,
                   const Progress* progress = nullptr, const std::function<void()>& beside = {});

// How many samples of a take of `samples` the level measure weights: the map's frames.
std::size_t weightedLength(std::size_t samples, const FrameMap& map) noexcept;

// measureLevels from the K-weighted mean square of each frame of the map, formed
// beforehand as measureLevels forms it (frames past weightedLength are 0).
// The phrases' trends are formed side by side on pool.
void measureLevelsFromFrames(const std::vector<double>& frameMs, const FrameMap& map, LevelMeasures& out,
                             WorkPool* pool = nullptr);

// out[j] = the largest of in[j - before .. j + after] (cut at the ends); linear time.
void runningMax(const std::vector<float>& in, std::int32_t before, std::int32_t after, std::vector<float>& out);

// Per phrase, the running median of curve over the phrase's voiced frames (its vocal
// frames when it has fewer than 3 voiced), taken every halfWindow / 30 frames over
// halfWindow frames either side, joined linearly and Gaussian-smoothed with sigma.
// Frames outside every phrase span keep `outside`. The phrases go side by side on pool.
void phraseTrend(const std::vector<float>& curve, const FrameMap& map, std::int32_t halfWindow, float sigma,
                 float outside, std::vector<float>& out, WorkPool* pool = nullptr);

// Re-measures the levels of mono into measures and turns the phrase trend into a
// per-frame reference on the scale of the hop-sample block levels: frames outside the
// phrases take the nearest phrase frame's value, then a sigma 3 smoothing.
void levelReference(const std::vector<float>& mono, double sampleRate, const FrameMap& map, LevelMeasures& measures,
                    std::int32_t hop, std::int32_t frameCount, std::vector<float>& reference,
                    WorkPool* pool = nullptr);

// The second half of levelReference, for a caller that measured the levels (by
// measureLevels or measureLevelsFromFrames) and the hop-sample block levels (by
// blockLevelsDb or blockLevelsFromPower) of mono in a walk of its own.
void referenceFromLevels(const std::vector<float>& blocks, const FrameMap& map, const LevelMeasures& measures,
                         std::int32_t frameCount, std::vector<float>& reference);

} // namespace sk::prep
