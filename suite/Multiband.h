// Multiband: a multiband compressor of 3 to 16 bands with the Comp's character models.
// The frame the rack drives: prepare, apply, process and reset; its signal path
// arrives with the module itself.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct Multiband {
    static constexpr double kRampSeconds = 0.015;

    double rate = 48000.0;
    Ramp ramp;
    // Band count of the filter bank (pass-through until the bank arrives).
    int bandCount = 3;
    // A new band count waits here while the module still sounds.
    bool pending = false;
    ParamValues pendingValues{};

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

    // The band count that the mb_bands row asks for.
    static int bandCountFor(const ParamValues& v) noexcept
    {
        static constexpr int kCounts[5] = {3, 4, 6, 8, 16};
        return kCounts[readWhole(v, kBandsRow)];
    }
    static constexpr int kBandsRow = row::kMbBands;
    void observe(const float*, const float*, int) noexcept {}
};

static_assert(ProcessingUnit<Multiband>);

} // namespace sk::suite
