// Balance: a slow automatic tone balancer. Sixteen half-octave detector bands from
// 80 Hz measure the spectral shape every 20 ms on moments that are neither quiet nor
// dominated by the top (sibilance, noise); the shape, averaged over the Speed time, is
// compared with a target shape, and a sixteen-band peaking EQ moves each band toward
// the target by at most Max. Sixteen user offsets are added on top.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/Svf.h"

#include <cstdint>

namespace sk::suite {

struct Balance {
    static constexpr double kRampSeconds = 0.020;
    static constexpr int kBands = 16;

    enum Target : std::int32_t { kStyle = 0, kEven = 1, kReference = 2 };

    // The centre of band k for a rate: 80 x 2^(k/2) Hz, at most 0.45 x rate.
    static double centreHz(int k, double rate) noexcept;

    double rate = 48000.0;
    Ramp ramp;
    std::int32_t blockLength = 960;
    std::int32_t blockCounter = 0;
    std::int32_t targetMode = kStyle;
    bool manual = false;
    float amount = 0.5f;
    float speedS = 3.0f;
    float maxDb = 4.0f;
    Svf detectors[kBands];
    BiquadSection eq[2][kBands];
    double broadbandEnergy = 0.0;
    double bandEnergy[kBands] = {};
    float shortShape[kBands] = {};
    float longShape[kBands] = {};
    float correctionDb[kBands] = {};
    float currentGainDb[kBands] = {};
    float offsetDb[kBands] = {};
    float targetGainDb[kBands] = {};
    std::int32_t updateInterval = 63;
    std::int32_t updateCounter = 0;
    bool gainsMoving = false;
    float peakHoldDb = -200.0f;
    std::int64_t acceptedBlocks = 0;

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // The measurement alone; the audio is untouched.
    void observe(const float* left, const float* right, int frames) noexcept;
    void analyseBlock() noexcept;
    void updateEq() noexcept;
    // Clears the detector and EQ states and the block under way; what was learned stays.
    void reset() noexcept;

private:
    void readRows(const ParamValues& v) noexcept;
    void observeSample(float mono) noexcept;
};

static_assert(ProcessingUnit<Balance>);

} // namespace sk::suite
