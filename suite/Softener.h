// Softener: a dynamic top-end softener. A one-pole low-pass at the Focus frequency
// splits each channel; the part above it is turned down by an amount that grows when
// the top gets loud against the whole signal and when sharp attacks stand out. A
// little low warmth (soft harmonics and a low shelf) and an optional air shelf follow.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

namespace sk::suite {

struct Softener {
    static constexpr double kRampSeconds = 0.015;
    static constexpr int kSubBlock = 32;

    struct Follower {
        float value = 0.0f;
        float rise = 1.0f;
        float fall = 1.0f;
        void run(float x) noexcept { value += (x - value) * (x > value ? rise : fall); }
    };
    struct Glide {
        float current = 0.0f;
        float target = 0.0f;
    };

    float peakReduction = 0.0f;
    double rate = 48000.0;
    Ramp ramp;
    float splitCoef = 0.0f;
    float splitState[2] = {};
    Follower fastEnv, slowEnv, fullEnv;
    BiquadSection warmLowpass[2];
    BiquadSection warmShelf[2];
    BiquadSection airShelf[2];
    Glide amount, attacks, warmth, mix, airDb, focus;
    bool airOn = false;
    float reductionDb = 0.0f;
    float reductionRise = 1.0f;
    float reductionFall = 1.0f;
    float dcCoef = 0.0f;
    float controlCoef = 0.0f;
    float warmDc[2] = {};

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // Clears filters, envelopes and the reduction, as prepare leaves them.
    void reset() noexcept;

private:
    void rebuildFilters() noexcept;
};

static_assert(ProcessingUnit<Softener>);

} // namespace sk::suite
