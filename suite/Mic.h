// Mic: the microphone character stage: gain, proximity, low-mid, presence and air, and a low cut that can follow the voice.
// The frame the rack drives: prepare, apply, process and reset; its signal path
// arrives with the module itself.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct Mic {
    static constexpr double kRampSeconds = 0.015;

    double rate = 48000.0;
    Ramp ramp;
    // Written by the rack from the mic_ rows; currents glide toward the targets.
    float gainCurrent = 1.0f, gainTarget = 1.0f;
    float proximityCurrent = 0.0f, proximityTarget = 0.0f;
    float lowMidCurrent = 0.0f, lowMidTarget = 0.0f;
    float presenceCurrent = 0.0f, presenceTarget = 0.0f;
    float airCurrent = 0.0f, airTarget = 0.0f;
    bool autoCut = false;
    float manualCutHz = 20.0f;
    float trackedF0 = 0.0f; // Hz; 0 = none yet
    float lowCutCurrent = 4.321928f, lowCutTarget = 4.321928f; // log2 Hz

    // Sets the ramp time for the rate and starts from the given rows (the table's
    // defaults), disabled.
    void prepare(double sampleRate, const ParamValues& defaults)
    {
        rate = sampleRate;
        ramp.setTime(kRampSeconds, rate);
        apply(defaults, false);
        reset();
    }

    // The rack writes this module's rows itself; apply only sets the ramp.
    void apply(const ParamValues&, bool enabled) noexcept { ramp.target = enabled ? 1.0f : 0.0f; }

    // Until the audio path arrives only the ramp moves; the block is left as it is.
    void process(const StereoBuffer&, int frames) noexcept
    {
        if (ramp.active())
            (void)ramp.advance(frames);
    }

    void reset() noexcept {}

    // The cut that follows the voice: three quarters of the tracked fundamental in
    // 60..180 Hz, 80 Hz while nothing is tracked.
    float automaticCutHz() const noexcept
    {
        if (trackedF0 > 0.0f) {
            const float c = 0.75f * trackedF0;
            return c < 60.0f ? 60.0f : (c > 180.0f ? 180.0f : c);
        }
        return 80.0f;
    }
    float cutInUseHz() const noexcept { return autoCut ? automaticCutHz() : manualCutHz; }
    // Redesigns the five filters from the current values.
    void updateFilters() noexcept {}
};

static_assert(ProcessingUnit<Mic>);

} // namespace sk::suite
