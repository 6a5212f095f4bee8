// Saturate: oversampled saturation whose drive can follow the voice's loud peaks
// (the 90th percentile of 20 ms peak levels) to a level that Amount sets. The
// saturator delays its output by 39 samples at every mix; the rack reports that
// delay while the module sounds. Along the on/off fades the dry side slides from the
// input as it comes to a copy delayed by the same 39 samples, so a switch moves the
// output in time under a cross-fade, neither jumping nor leaving a comb behind.
#pragma once

#include "dsp/OversampledSaturator.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/LevelHistogram.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

#include <cstdint>

namespace sk::suite {

struct Saturate {
    static constexpr double kRampSeconds = 0.015;
    // The oversampled saturator's delay, at every mix.
    static constexpr int kLatency = OversampledSaturator::kLatency;
    static constexpr int kMaxFrames = 256;

    double rate = 48000.0;
    OversampledSaturator saturator;
    Ramp ramp;
    bool autoDrive = true;
    std::int32_t curveType = 0;
    float manualDrive = 1.0f;
    float amount = 40.0f;
    float blockPeak = 0.0f;
    float peakLevelDb = -200.0f;
    float peakHoldDb = -200.0f;
    float drive = 1.0f;
    float driveTarget = 1.0f;
    LevelHistogram peakHistogram;
    std::int32_t windowCounter = 0;
    std::int32_t windowLength = 960;
    // The input of the last 64 samples, on or off, read 39 samples back: the dry side
    // of the fades, delayed as the saturator delays its output.
    float dryRing[2][64] = {};
    std::int32_t dryIndex = 0;
    float dryLeft[kMaxFrames] = {};
    float dryRight[kMaxFrames] = {};

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // Clears the saturator's and the dry delay's states; what was learned stays. A
    // module not yet sounding keeps the dry delay's history and starts from it.
    void reset() noexcept;

    // One sample into the running peak statistics and the dry delay (on or off, from
    // process and from the rack's observe).
    void observeSample(float left, float right) noexcept;
    void updatePeakStatistics() noexcept;
    // The drive that brings the learned peaks to the level Amount sets.
    float automaticDrive() const noexcept;

private:
    // The saturator's clean path starts from the dry delay's history.
    void startFromRecentInput() noexcept;
};

static_assert(ProcessingUnit<Saturate>);

} // namespace sk::suite
