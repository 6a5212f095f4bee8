// In The Mix: fits the vocal into a beat fed as a reference (clarity where the beat
// masks it, level against the beat). A fixed stage of the rack, after the modules
// before the room marker; the rack writes its settings itself.
// The frame the rack drives: prepare, process, observe and reset; its signal path
// arrives with the stage itself.
#pragma once

#include "dsp/StereoBuffer.h"
#include "suite/Ramp.h"

#include <algorithm>
#include <cstdint>

namespace sk::suite {

struct InTheMix {
    static constexpr double kRampSeconds = 0.040;

    double rate = 48000.0;
    bool enabled = false;
    std::int32_t role = 0; // 0 Vocal, 1 Beat
    bool levelOn = true;
    bool levelAuto = true;
    float levelTarget = 1.0f; // LU above the beat
    float levelRange = 6.0f;
    float levelTrim = 0.0f;
    bool clarityOn = true;
    float clarityAmount = 0.5f;
    float clarityMax = 3.0f;
    float claritySpeed = 0.5f;
    // Stored, without effect.
    float carveDepth = 4.0f;
    float carveDuck = 0.0f;
    float carveSpeed = 0.25f;
    float carveLow = 150.0f;
    Ramp ramp;
    std::int32_t hop = 960;
    float clarityCoef = 0.0f;

    // Ends with a reset.
    void prepare(double sampleRate) noexcept
    {
        rate = sampleRate;
        ramp.setTime(kRampSeconds, rate);
        hop = std::max(32, static_cast<int>(0.02 * rate));
        reset();
    }

    // reference pointers are null when the rack has no reference block.
    void process(const StereoBuffer&, const float*, const float*, int frames) noexcept
    {
        if (ramp.active())
            (void)ramp.advance(frames);
    }

    // Side chain only; audio untouched.
    void observe(const float*, const float*, const float*, const float*, int) noexcept {}

    void reset() noexcept {}
};

} // namespace sk::suite
