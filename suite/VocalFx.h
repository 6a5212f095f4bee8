// Vocal FX: the beat-synced effect lanes (tape stop, stutter, filters, fades, pans, pitch bends).
// The frame the rack drives: prepare, apply, process and reset; its signal path
// arrives with the module itself.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct VocalFx {
    static constexpr double kRampSeconds = 0.020;

    double rate = 48000.0;
    Ramp ramp;
    static constexpr int kFirstRow = row::kVfxOn;
    static constexpr int kRowCount = row::kLast - row::kVfxOn + 1;
    // The rack copies rows 109-367 here on every setParameters.
    float rows[kRowCount] = {};

    // Sets the ramp time for the rate and starts from the given rows (the table's
    // defaults), disabled.
    void prepare(double sampleRate, const ParamValues& defaults)
    {
        rate = sampleRate;
        ramp.setTime(kRampSeconds, rate);
        apply(defaults, false);
        reset();
    }

    void apply(const ParamValues&, bool enabled) noexcept { ramp.target = enabled ? 1.0f : 0.0f; }

    // Until the audio path arrives only the ramp moves; the block is left as it is.
    void process(const StereoBuffer&, int frames) noexcept
    {
        if (ramp.active())
            (void)ramp.advance(frames);
    }

    void reset() noexcept {}
};

static_assert(ProcessingUnit<VocalFx>);

} // namespace sk::suite
