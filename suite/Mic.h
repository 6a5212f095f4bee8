// Mic: the microphone character stage: gain, proximity, low-mid, presence and air, and a low cut that can follow the voice.
// The rack writes the targets from the mic_ rows (and a start from fully off jumps
// every current value to its target); the currents glide once per 32 samples and the
// filters are redesigned only while something still moves.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct Mic {
    static constexpr double kRampSeconds = 0.015;
    static constexpr int kSubBlock = 32;
    // At or below this the low cut stays out of the signal.
    static constexpr double kCutOffHz = 20.5;

    double rate = 48000.0;
    Ramp ramp;
    double smoothCoef = 0.0; // one glide step per sub-block, a 25 ms time constant
    bool lowCutActive = false;
    // Written by the rack from the mic_ rows; currents glide toward the targets.
    bool autoCut = false;
    float manualCutHz = 20.0f;
    float trackedF0Hz = 0.0f; // 0 = none yet
    float gainCurrent = 1.0f, gainTarget = 1.0f;
    float proximityCurrent = 0.0f, proximityTarget = 0.0f;
    float lowMidCurrent = 0.0f, lowMidTarget = 0.0f;
    float presenceCurrent = 0.0f, presenceTarget = 0.0f;
    float airCurrent = 0.0f, airTarget = 0.0f;
    float cutLog2Current = 4.321928f, cutLog2Target = 4.321928f; // log2 of the low-cut frequency
    // Low cut, proximity, low-mid, presence and air, per channel.
    BiquadSection filters[2][5];

    // Starts flat (gain 1, EQ 0 dB, cut at 20 Hz) and disabled.
    void prepare(double sampleRate, const ParamValues& defaults);

    // The rack writes this module's rows itself; apply only sets the ramp.
    void apply(const ParamValues&, bool enabled) noexcept { ramp.target = enabled ? 1.0f : 0.0f; }

    void process(const StereoBuffer& buffer, int frames) noexcept;

    void reset() noexcept;

    // The cut that follows the voice: three quarters of the tracked fundamental in
    // 60..180 Hz, 80 Hz while nothing is tracked.
    float automaticCutHz() const noexcept
    {
        if (trackedF0Hz > 0.0f) {
            const float c = 0.75f * trackedF0Hz;
            return c < 60.0f ? 60.0f : (c > 180.0f ? 180.0f : c);
        }
        return 80.0f;
    }
    float cutInUseHz() const noexcept { return autoCut ? automaticCutHz() : manualCutHz; }
    // Redesigns the five filters from the current values.
    void updateFilters() noexcept;
};

static_assert(ProcessingUnit<Mic>);

} // namespace sk::suite
