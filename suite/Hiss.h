// Hiss: the broadband noise reducer that learns the noise floor per band and pulls the hiss under it.
// The frame the rack drives: prepare, apply, process and reset; its signal path
// arrives with the module itself.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct Hiss {
    static constexpr double kRampSeconds = 0.020;

    double rate = 48000.0;
    Ramp ramp;
    int lookaheadSamples = 0;
    // Written by the rack from the hiss_ rows.
    bool autoMode = true;
    float depthDb = 12.0f;
    float sensitivityDb = 0.0f;
    float releaseCoef = 1.0f;
    float floorDb = -70.0f;
    float fromHz = 150.0f;
    bool bandOn[8] = {};

    // Sets the ramp time for the rate and starts from the given rows (the table's
    // defaults), disabled.
    void prepare(double sampleRate, int lookahead, const ParamValues& defaults)
    {
        rate = sampleRate;
        ramp.setTime(kRampSeconds, rate);
        lookaheadSamples = lookahead;
        resetFloors();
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

    // Band analysis of the host's early signal (the analyse slot).
    void analyse(const float*, const float*, int) noexcept {}
    // Forgets the learned noise floors.
    void resetFloors() noexcept {}
};

static_assert(ProcessingUnit<Hiss>);

} // namespace sk::suite
