// Look-ahead peak limiter of the SUITE rack and the master chain: threshold
// (manual, or automatic from a running level reference), ceiling, soft knee,
// manual or automatic release, make-up, true-peak or sample-peak detection.
// The gain path is a sliding minimum followed by a moving average, so the full
// reduction lands on a peak as it leaves the delay line.
#pragma once

#include "dsp/LimiterPeakDetector.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>
#include <vector>

namespace sk {

class TruePeakLimiter {
public:
    // The owner's settings in plain units. A prepare starts from a set of them: the
    // owner passes its parameters' defaults (the SUITE "lim_" parameters have these).
    struct Settings {
        bool autoThreshold = true;
        float autoAmountDb = 3.0f;
        float thresholdDb = -6.0f;
        float ceilingDb = -1.0f;
        float releaseMs = 80.0f;
        bool autoRelease = true;
        float makeupPercent = 0.0f;
        float kneeDb = 1.5f;
        bool truePeak = true;
    };

    // Sizes rings and windows for max(8, lookaheadSamples) frames of delay, puts
    // every setting at its default, disabled, then resets.
    void prepare(double sampleRate, int lookaheadSamples, const Settings& defaults);
    void prepare(double sampleRate, int lookaheadSamples) { prepare(sampleRate, lookaheadSamples, Settings{}); }
    // Returns the largest reduction (dB) of the block; raises maxReduction.
    float process(StereoBuffer& buffer, int frames) noexcept;
    // process, with the detector's readings of the block's frames made beforehand
    // (truePeak8x over the same frames, its ring holding the 32 frames before each, with
    // `threshold`): where the limiter's own threshold for an early answer is that one, a
    // reading is taken as given, elsewhere the limiter detects for itself. The readings
    // of separate stretches may so be made side by side, the same bits as process.
    float process(StereoBuffer& buffer, int frames, const float* detected, float threshold) noexcept;
    // The threshold of the detector's early answers once the threshold has settled.
    float settledDetectionThreshold() const noexcept;
    void reset() noexcept;
    // Closes a level window of the automatic threshold's reference.
    void updateLevelReference() noexcept;

    // Writes the settings and sets the on/off target (enabled); the threshold, knee and
    // make-up follow at the next sample. Switching on from fully off (ramp and target
    // at 0) starts from empty rings and no reduction; anything else keeps the state.
    void apply(const Settings& settings, bool enable) noexcept;

    // Release coefficient for a release time in ms.
    void setReleaseMs(float ms) noexcept;
    void setCeilingDb(float db) noexcept;
    // Frames left until the delay line holds real signal after a reset.
    int warmUp() const noexcept { return startCounter; }
    int latency() const noexcept { return lookahead; }

    float maxReduction = 0.0f;
    double sampleRate = 48000.0;
    std::int32_t lookahead = 8;
    std::int32_t boxLength = 2;
    std::int32_t holdLength = 6;
    float ramp = 0.0f;
    float enabled = 0.0f;
    float rampStep = 0.0f;
    std::vector<float> delayLeft, delayRight;
    std::int32_t delayMask = 0;
    std::int32_t delayIndex = 0;
    std::vector<float> queueValue;
    std::vector<std::int64_t> queueTime;
    std::int32_t queueHead = 0;
    std::int32_t queueTail = 0;
    std::int32_t queueSize = 0;
    std::vector<float> box;
    std::int32_t boxIndex = 0;
    double boxSum = 0.0;
    std::int32_t resumCounter = 0;
    std::int32_t startCounter = 0;
    std::int64_t sampleCounter = 0;
    LimiterPeakDetector detector;
    float skipThreshold = 0.0f;
    float samplePeakRing[2][32] = {};
    std::int32_t samplePeakIndex = 0;
    bool autoThreshold = true;
    bool autoRelease = true;
    bool truePeak = true;
    bool referenceValid = false;
    float autoAmount = 3.0f;
    float thresholdDb = -6.0f;
    float ceilingDb = -1.0f;
    float ceiling = 0.0f;
    float makeupShare = 0.0f;
    float kneeDb = 1.5f;
    float releaseCoef = 0.0f;
    float fastRelease = 0.0f;
    float slowRise = 0.0f;
    float slowFall = 0.0f;
    float glide = 0.0f;
    float releasedDb = 0.0f;
    float slowDb = 0.0f;
    float currentThreshold = 0.0f;
    float currentMakeup = 0.0f;
    float lastThreshold = 1000.0f;
    float thresholdLinear = 1.0f;
    float kneeStartLinear = 1.0f;
    std::int32_t levelWindow = 64;
    std::int32_t windowCount = 0;
    std::int32_t historyCount = 0;
    std::int32_t historyIndex = 0;
    float windowPeak = 0.0f;
    float reference = 0.0f;
    float history[48] = {};

private:
    float thresholdTarget() const noexcept;
    float makeupTarget(float threshold) const noexcept;
};

} // namespace sk
