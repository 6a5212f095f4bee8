// Tune: pitch correction toward the notes of a key.
// The frame the rack drives: prepare, apply, process and reset; its signal path
// arrives with the module itself.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "chain/NearestInt.h"

namespace sk::suite {

struct Tune {
    static constexpr double kRampSeconds = 0.020;

    double rate = 48000.0;
    Ramp ramp;
    bool tracking = false; // the low-latency mode of the tracking row

    // Sets the ramp time for the rate and starts from the given rows (the table's
    // defaults), disabled.
    void prepare(double sampleRate, const ParamValues& defaults)
    {
        rate = sampleRate;
        ramp.setTime(kRampSeconds, rate);
        apply(defaults, false);
        reset();
    }

    void apply(const ParamValues& v, bool enabled) noexcept
    {
        ramp.target = enabled ? 1.0f : 0.0f;
        tracking = isOn(v, row::kTracking);
    }

    // Until the audio path arrives only the ramp moves; the block is left as it is.
    void process(const StereoBuffer&, int frames) noexcept
    {
        if (ramp.active())
            (void)ramp.advance(frames);
    }

    void reset() noexcept {}

    // 40 ms of look-ahead, none in tracking mode.
    int latency() const noexcept { return tracking ? 0 : nearestInt(0.04 * rate); }
    // Side chain only: keeps the pitch detector running; audio untouched.
    void observe(const float*, const float*, int) noexcept {}
};

static_assert(ProcessingUnit<Tune>);

} // namespace sk::suite
