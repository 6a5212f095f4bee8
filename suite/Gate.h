// Gate: the look-ahead noise gate that always runs first. Its detector runs in the
// analyse slot on the host's early signal and leaves one gain per frame of the
// block; the rack applies that curve at the start of its process, so the detector
// sees the signal before the host's own latency.
// The frame the rack drives: prepare, apply, detect and reset; its detector arrives
// with the module itself.
#pragma once

#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

#include <algorithm>

namespace sk::suite {

struct Gate {
    static constexpr double kRampSeconds = 0.015;
    static constexpr int kMaxFrames = 256;

    double rate = 48000.0;
    Ramp ramp;
    int lookaheadSamples = 0;
    // Gain of each frame of the block that analyse saw last.
    float gainCurve[kMaxFrames];

    Gate() noexcept { std::fill(std::begin(gainCurve), std::end(gainCurve), 1.0f); }

    // lookahead is the host chain's latency between its analyse and process calls.
    void prepare(double sampleRate, int lookahead, const ParamValues& defaults)
    {
        rate = sampleRate;
        lookaheadSamples = lookahead;
        ramp.setTime(kRampSeconds, rate);
        apply(defaults, false);
        reset();
    }

    void apply(const ParamValues&, bool enabled) noexcept { ramp.target = enabled ? 1.0f : 0.0f; }

    // Runs the detector over the block and fills gainCurve[0 .. frames - 1].
    void detect(const float*, const float*, int frames) noexcept
    {
        std::fill(gainCurve, gainCurve + std::clamp(frames, 0, kMaxFrames), 1.0f);
    }

    void reset() noexcept { std::fill(std::begin(gainCurve), std::end(gainCurve), 1.0f); }
};

} // namespace sk::suite
