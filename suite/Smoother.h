// Smoother: a dynamic resonance smoother. Up to 26 narrow band-passes a quarter
// octave apart from 200 Hz measure the signal; every 16 samples each band's level is
// compared with the weighted mean of its neighbours, and a band that stands out is cut
// by subtracting a share of its band-pass signal. Delta lets the user hear only what
// is removed.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/Svf.h"

#include <cstdint>

namespace sk::suite {

struct Smoother {
    static constexpr double kRampSeconds = 0.015;
    static constexpr int kBands = 26;
    static constexpr int kStep = 16;

    // The centre of band k: 200 x 2^(k/4) Hz.
    static float centreHz(int k) noexcept;

    float cutDb[kBands] = {};
    double rate = 48000.0;
    std::int32_t bandCount = kBands;
    std::int32_t stepCounter = 0;
    Ramp ramp;
    float mix = 1.0f;
    float mixTarget = 1.0f;
    bool delta = false;
    float deltaAmount = 0.0f;
    float deltaStep = 0.0f;
    float thresholdDb = 0.0f;
    float slope = 0.0f;
    float maxCutDb = 0.0f;
    float neighbourWidth = 0.0f;
    float attackCoef = 1.0f;
    float releaseCoef = 1.0f;
    float mixCoef = 0.0f;
    float bandWeight[kBands] = {};
    float energy[kBands] = {};
    float bandPower[kBands] = {};
    float cutCoef[kBands] = {};
    float cutCoefStep[kBands] = {};
    // One filter per band, with a state pair per channel.
    Svf filters[kBands];

    Smoother();
    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    void controlStep() noexcept;
    void reset() noexcept;

private:
    void designBank() noexcept;
};

static_assert(ProcessingUnit<Smoother>);

} // namespace sk::suite
