// Room: the rack's reverb. It takes the rack's send buffers (the signal before the
// room marker, scaled by the host's wet amount) and adds its output to the main
// signal after the host's own space sends.
// The frame the rack drives: prepare, apply, process and reset; its signal path
// arrives with the module itself.
#pragma once

#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct Room {
    static constexpr double kRampSeconds = 0.025;

    double rate = 48000.0;
    Ramp ramp;

    void prepare(double sampleRate, const ParamValues& defaults)
    {
        rate = sampleRate;
        ramp.setTime(kRampSeconds, rate);
        apply(defaults, false);
        reset();
    }

    void apply(const ParamValues&, bool enabled) noexcept { ramp.target = enabled ? 1.0f : 0.0f; }

    // Until the reverb arrives only the ramp moves; main is left as it is.
    void process(const StereoBuffer&, const StereoBuffer&, int frames) noexcept
    {
        if (ramp.active())
            (void)ramp.advance(frames);
    }

    void reset() noexcept {}
};

} // namespace sk::suite
