// Bottom: low-end control: cut, boom, body, mud and warmth that can follow the voice.
// The frame the rack drives: prepare, apply, process and reset; its signal path
// arrives with the module itself.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct Bottom {
    static constexpr double kRampSeconds = 0.015;

    double rate = 48000.0;
    Ramp ramp;
    static constexpr int kRowCount = row::kBotMix - row::kBotOn + 1;
    // Written by the rack from the bot_ rows while Suite On is off.
    float rows[kRowCount] = {};
    bool rowsCopied = false;
    bool autoMode = true;
    float cutHz = 70.0f;
    float boomHz = 120.0f;
    float mudHz = 350.0f;
    float boomTargetDb = 4.0f;
    float bodyTargetDb = 3.0f;
    float mudTargetDb = 6.0f;
    float even = 0.5f;
    float warmthTarget = 0.3f * 0.0276f;
    float mixTarget = 1.0f;
    float trackedF0 = 0.0f; // Hz; 0 = none yet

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

    // One sample into the detectors (side chain).
    void observeSample(float, float) noexcept {}
    // Recomputes the targets from the settings and the tracked fundamental.
    void update() noexcept {}
};

static_assert(ProcessingUnit<Bottom>);

} // namespace sk::suite
