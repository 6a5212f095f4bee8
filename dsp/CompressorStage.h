// The one compressor gain stage of the system: peak or mean-square level of up
// to two channels, a soft-knee gain computer, an instant-attack release detector
// followed by an attack smoother (plus a slow release path in mean-square
// mode), make-up and a dry/wet mix applied in the gain domain. Owners write the
// settings and coefficients directly; reset is clearing the state fields.
#pragma once

#include <cstdint>

namespace sk {

struct CompressorStage {
    // In place; returns the block's mean reduction in dB (0 for no frames).
    float process(float** channels, int frames) noexcept;
    // One sample through the same level detector, gain computer and smoothers;
    // applies no gain, glides no mix, leaves the block statistics alone.
    float processSample(float peak, float power) noexcept;
    // Reduction in dB for a level in dB, before smoothing.
    float gainComputer(float levelDb) const noexcept;

    float maxReduction = 0.0f;
    float meanReduction = 0.0f;
    double sampleRate = 48000.0;
    std::int32_t channels = 2;
    std::int32_t powerMode = 0;
    float powerCoef = 0.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float slowReleaseCoef = 0.0f;
    float mixGlide = 0.0f;
    float power = 0.0f;
    float released = 0.0f;
    float smoothed = 0.0f;
    float slowReleased = 0.0f;
    float slowSmoothed = 0.0f;
    float reduction = 0.0f;
    float thresholdDb = 0.0f;
    float slope = 0.0f;
    float kneeDb = 0.0f;
    float makeupDb = 0.0f;
    float mix = 1.0f;
    float mixTarget = 1.0f;

private:
    float smooth(float r) noexcept;
};

} // namespace sk
