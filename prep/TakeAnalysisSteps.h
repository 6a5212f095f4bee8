// The steps of the analysis of a loaded take that stand on their own: the
// refusals, the removal of unusable samples, the mono or stereo decision, the
// clipping count and the analysis gain.
#pragma once

#include "engine/io/AudioBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sk {
class WorkPool;
}

namespace sk::prep {

// Stereo decision codes, as the report keeps them.
enum StereoDecision : std::int32_t {
    kRealStereo = 0,
    kSameOnBothSides = 1,
    kLeftOnly = 2,
    kRightOnly = 3,
};

// Refuses what cannot be prepared: a rate outside 8000..384000 Hz, a channel
// count other than 1 or 2, stereo planes of unequal length, under half a second.
bool checkTakeFormat(const AudioBuffer& input, std::string& error);

// Samples that are not numbers or of magnitude 64 or more become 0; with a pool, in
// ranges side by side.
void removeUnusableSamples(AudioBuffer& input, WorkPool* pool = nullptr);

// Which channels carry the take; kRealStereo for a one-channel buffer.
std::int32_t decideStereo(const AudioBuffer& input) noexcept;

// Moves the decided channels of input into audio (rate kept) and empties input.
void takeDecidedChannels(AudioBuffer& input, std::int32_t decision, AudioBuffer& audio);

// Samples in runs of 3 or more at the top of a take whose peak reaches 0.985.
std::int32_t countClippedSamples(const AudioBuffer& audio, float samplePeakDb) noexcept;

// Gain that brings the loud blocks to -20 dBFS, clamped to -40..+80 dB.
float analysisGainFromLevels(const std::vector<float>& levels);

// 0.01 x rate rounded, at least 1.
std::int32_t analysisBlockLength(double sampleRate) noexcept;

} // namespace sk::prep
