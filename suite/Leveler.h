// Leveler: a slow feed-forward level rider. Every 16 samples it compares the 200 ms
// level of the mid signal with a target (set, or learned as the take's long-term
// level while Auto is on) and moves a correction toward the difference at the chosen
// speed, within a range either way. Levels under the gate leave the correction where
// it is, so pauses neither pump up nor lose the last setting. The rack writes the
// settings from the lev_ rows itself; the arithmetic lives here.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

#include <cstdint>

namespace sk::suite {

struct Leveler {
    static constexpr double kRampSeconds = 0.020;
    // Where Auto aims before anything is learned.
    static constexpr float kDefaultTargetDb = -23.0f;

    double rate = 48000.0;
    Ramp ramp;
    // Written by the rack from the lev_ rows.
    bool autoTarget = true;
    float targetDb = -20.0f;
    float rangeDb = 6.0f;
    float speedMs = 400.0f;
    float gateDb = -45.0f;
    float amount = 1.0f;
    float slowCoef = 0.0f; // 200 ms
    float fastCoef = 0.0f; // 20 ms
    float gainCoef = 0.0f; // 15 ms, per sample
    float speedCoef = 0.0f; // per 16-sample step: speedMs is the correction's time constant
    float slowMs = 0.0f;
    float fastMs = 0.0f;
    float correctionDb = 0.0f;
    float levelDb = -120.0f;
    float learnedDb = -200.0f; // -200: nothing learned
    float peakHoldDb = -200.0f;
    double learnMean = 0.0;
    std::int64_t learnCount = 0;
    std::int32_t stepCounter = 0;
    float gainDb = 0.0f;
    float gainTargetDb = 0.0f;

    // Rate-dependent coefficients and the settings of the given rows (the table's
    // defaults), disabled; the range keeps its value and the learned target survives.
    void prepare(double sampleRate, const ParamValues& defaults);
    // Settings from the lev_ rows: what the rack writes. Clears the detector when it
    // turns on from fully off.
    void apply(const ParamValues& v, bool enabled) noexcept;
    // In place; while off it only measures and learns.
    void process(const StereoBuffer& buffer, int frames) noexcept;
    void reset() noexcept { clearDetector(); }

    // One sample of the mid signal into the level detector (side chain).
    void observeSample(float mid) noexcept { measure(mid, false); }
    // The 16-sample step; `applying` moves the correction, otherwise it only learns.
    void controlStep(bool applying) noexcept;
    void clearDetector() noexcept;

    // The settings that the speed row gives.
    void setSpeed(float ms) noexcept;

private:
    void measure(float mid, bool applying) noexcept;
};

static_assert(ProcessingUnit<Leveler>);

} // namespace sk::suite
