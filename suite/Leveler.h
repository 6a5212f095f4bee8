// Leveler: a slow level rider toward a target loudness.
// The frame the rack drives: prepare, apply, process and reset; its signal path
// arrives with the module itself.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct Leveler {
    static constexpr double kRampSeconds = 0.020;

    double rate = 48000.0;
    Ramp ramp;
    // Written by the rack from the lev_ rows.
    bool autoMode = true;
    float targetDb = -20.0f;
    float rangeDb = 6.0f;
    float speedMs = 400.0f;
    float speedCoef = 0.0f;
    float gateDb = -45.0f;
    float amount = 1.0f;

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

    // One sample of the mid signal into the level detector (side chain).
    void observeSample(float) noexcept {}
    void clearDetector() noexcept {}
};

static_assert(ProcessingUnit<Leveler>);

} // namespace sk::suite
