// Widener: two copies of the mono sum, one pitched down and one pitched up by the same
// small detune, the second delayed a little more, spread to the sides. With "MONO
// SAFE" the added signal becomes a pure side signal that cancels in a mono sum.
// No latency.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/CutFilters.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/TwoTapShifter.h"

#include <cstdint>

namespace sk::suite {

struct Widener {
    static constexpr double kRampSeconds = 0.020;
    static constexpr int kSubBlock = 32;

    double rate = 48000.0;
    Ramp ramp;
    TwoTapShifter voiceA; // sounds lower
    TwoTapShifter voiceB; // sounds higher
    CutFilters cuts;      // one channel: the mono sum
    float wetCurrent = 1.0f, wetTarget = 1.0f; // the host's wet amount, smoothed
    float wetCoefficient = 0.0f;
    float mixCurrent = 0.0f, mixTarget = 0.0f;
    float widthCurrent = 1.0f, widthTarget = 1.0f;
    float detuneCurrent = 9.0f, detuneTarget = 9.0f; // cents
    float delayCurrent = 12.0f, delayTarget = 12.0f; // ms
    float offsetCurrent = 6.0f, offsetTarget = 6.0f; // ms
    bool monoSafe = false;
    float monoAmount = 0.0f;
    float monoStep = 0.0f;
    float delayA = -1.0f, delayB = -1.0f; // samples; -1: unset
    float smoothing = 0.0f; // per sub-block, 30 ms

    // The sub-block in progress (the grid of 32 frames is kept across calls).
    std::uint32_t subBlockPosition = 0;
    float monoFrom = 0.0f, monoTo = 0.0f;
    float delayAFrom = 0.0f, delayATo = 0.0f;
    float delayBFrom = 0.0f, delayBTo = 0.0f;
    float outputGain = 0.0f; // mix x wet
    float near = 1.0f, far = 0.0f;
    float phaseStep = 0.0f; // detune in window lengths per frame

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& values, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    void reset() noexcept;
    void updateControls() noexcept;

private:
    void clearSignal() noexcept;
};

static_assert(ProcessingUnit<Widener>);

} // namespace sk::suite
