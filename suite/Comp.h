// Comp: the stereo-linked feed-forward compressor with eight character models
// (CompModel), a keyed detector (key low cut and presence bell), a program-dependent
// release, a colour stage and a wet/dry mix. Its automatic make-up predicts the mean
// gain reduction from a histogram of the key's level and then calibrates that
// prediction against the K-weighted reduction it measures, so a loud take keeps its
// loudness. The histogram keeps learning while the module is off.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/CompModel.h"
#include "suite/LevelHistogram.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

#include <cstdint>

namespace sk::suite {

struct Comp {
    static constexpr double kRampSeconds = 0.015;
    // Reads rows comp_on .. comp_color; comp_preset and comp_fit are not read here.

    // Meters: largest reduction since cleared, the last sample's, the key's level.
    float peakReduction = 0.0f;
    float reduction = 0.0f;
    float level = -120.0f;

    double rate = 48000.0;
    Ramp ramp;

    std::int32_t model = 0;
    std::int32_t detector = 0;
    std::int32_t subBlockCounter = 0;
    // Level change (dB) that the Mic causes at the key; the rack writes it. The
    // histogram is kept relative to it, so a Mic gain change moves the prediction at once.
    float levelOffset = 0.0f;
    float secondsAccumulator = 0.0f;

    bool rmsDetector = false;
    bool presenceOn = false;
    bool autoMakeup = true;

    // Gain computer.
    float slope = 0.75f;
    float kneeDb = 6.0f;
    float detectorBoostDb = 0.0f;
    bool variMu = false;
    float variMuRate = 0.0f;
    float variMuSpanDb = 8.0f;
    float thresholdDb = -20.0f;
    float rangeDb = 40.0f;
    float makeupDb = 0.0f;
    float autoMakeupDb = 0.0f;
    float predictedReductionDb = 0.0f;
    float makeupFactor = 0.0f;     // 0: not calibrated
    float makeupFactorBase = 0.0f; // 0: none
    float settingsFingerprint = -1.0f;

    // Make-up calibration: K-weighted sums of squares over the current 16-sample step
    // and their running means.
    float kSumIn = 0.0f;
    float kSumOut = 0.0f;
    double meanIn = 0.0;
    double meanOut = 0.0;
    std::int64_t calibrationCount = 0;

    float attackPole = 0.0f;
    float releasePole = 0.0f;
    float releaseMs = 120.0f;
    float slowAttackCoef = 0.0f;
    float slowReleaseCoef = 0.0f;
    float autoReleaseBlend = 0.0f;
    float detectorCoef = 0.0f;
    float meterCoef = 0.0f;
    float controlCoef = 0.0f;
    float dcCoef = 0.0f;

    float rmsState = 0.0f;
    float meterState = 0.0f;
    float holdDb = 0.0f;
    float smoothDb = 0.0f;
    float slowEnvDb = 0.0f;
    float finalDb = 0.0f;

    float colorEven = 0.0f;
    float colorOdd = 0.0f;
    float colorDc[2] = {0.0f, 0.0f};

    // -1 so that the first apply designs the key filters.
    float keyLowCutHz = -1.0f;
    float keyPresenceDb = -1.0f;

    float peakHoldDb = -200.0f;

    float mix = 1.0f;
    float mixTarget = 1.0f;
    float makeupSmoothedDb = 0.0f;
    float makeupTargetDb = 0.0f;
    float color = 0.0f;
    float colorTarget = 0.0f;

    BiquadSection keyHighPass;
    BiquadSection keyPresence;
    BiquadSection colorLowPass[2];
    BiquadSection inputShelf;
    BiquadSection inputHighPass;
    BiquadSection outputShelf;
    BiquadSection outputHighPass;

    // Seconds of gated key level per 1 dB bin, relative to levelOffset.
    LevelHistogram histogram;

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    // In place; while off only the side chain runs and the audio is left as it is.
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // Clears the processing state; the histogram, the peak hold, the make-up factor and
    // the calibration means stay.
    void reset() noexcept;

    // Side chain only: key level, histogram and make-up estimate; audio untouched.
    void observe(const float* left, const float* right, int frames) noexcept;

    // The reduction (dB) for a key level `over` dB above the threshold (the detector
    // boost already added), range included.
    float gainComputer(float over) const noexcept;

    void updateLevelHistogram() noexcept;
    void estimateAutoMakeup() noexcept;
    void calibrateMakeup() noexcept;

private:
    float keySample(float left, float right) noexcept;
    void stepCounter(bool processing) noexcept;
};

static_assert(ProcessingUnit<Comp>);

} // namespace sk::suite
