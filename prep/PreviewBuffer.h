// What the DAZA worker hands to the audio thread after a preparation: the prepared take
// it owns, the loaded take it only points at, and the gains that play both at the same
// loudness.
#pragma once

#include "engine/io/AudioBuffer.h"

#include <cstdint>

namespace sk::prep {

struct PreviewBuffer {
    AudioBuffer prepared;
    const AudioBuffer* original = nullptr; // the job's take; never freed through here
    double sampleRate = 48000.0;
    std::int64_t frames = 0; // the smaller of the two frame counts
    float preparedGain = 1.0f;
    float originalGain = 1.0f;

    // Raises the original to the prepared loudness and lowers both together when the
    // raised original's sample peak would pass -0.5 dBFS.
    void setGains(float loudnessChangeDb, float beforeSamplePeakDb) noexcept;
};

} // namespace sk::prep
