// De-ess: turns down the whole signal (wide band) or only the part above a split
// frequency (split band) while sibilance is present. Its detector is the vocal
// chain's de-esser core, which gives per sample the ess band's level against the
// whole signal and a sibilance weight. In auto mode it learns the threshold from the
// levels of past sibilant moments and the ess frequency from a bank of six
// band-passes, and retunes the core as it learns. Listen outputs what is removed.
#pragma once

#include "chain/ChainDeEsser.h"
#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/LevelHistogram.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"
#include "suite/Svf.h"

#include <array>
#include <cstdint>

namespace sk::suite {

struct DeEss {
    static constexpr double kRampSeconds = 0.010;
    static constexpr int kBands = 6;
    static constexpr std::array<double, kBands> kBandHz = {4200.0, 5200.0, 6400.0, 7800.0, 9500.0, 11500.0};
    static constexpr std::array<float, kBands> kBandLog2Hz = {12.0362f, 12.3443f, 12.6439f,
                                                              12.9293f, 13.2137f, 13.4893f};

    // Meters.
    float peakReduction = 0.0f;
    float reduction = 0.0f;
    float lastLevelDb = -120.0f;
    float sibilanceMeter = 0.0f;

    double rate = 48000.0;
    ChainDeEsser core;
    Ramp ramp;

    std::array<Svf, kBands> bank{};
    std::array<float, kBands> bandPower{};
    BiquadSection splitLowpass[2];

    bool autoThreshold = true;
    bool autoFrequency = true;
    bool wideBand = false;
    bool listen = false;
    float listenAmount = 0.0f;
    float listenStep = 0.0f;

    float frequencyHz = 6500.0f;
    float thresholdDb = -8.0f;
    float sensitivityDb = 0.0f;
    float rangeDb = 10.0f;
    float ratio = 5.0f;
    float designedFrequencyHz = -1.0f;
    float activeThresholdDb = -8.0f;

    float learnedFrequencyHz = 0.0f; // 0: none
    float learnedLevelDb = -200.0f;  // -200: none

    float reductionDb = 0.0f;
    std::int32_t stepCounter = 0;
    float sibilanceShare = 0.0f;
    double centroidSum = 0.0;
    double centroidCount = 0.0;
    std::int32_t updateCounter = 0;
    // Seconds of sibilant time per 1 dB bin of the detector level.
    LevelHistogram levelHistogram;

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    // In place; while off only the detector runs and learns, the audio is untouched.
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // Clears the detector, band-pass and split states and the reduction; what was
    // learned stays.
    void reset() noexcept;

    // One mid sample through the core's detector and into learn (the side chain).
    void detect(float mid) noexcept;
    void learn(float mid, float levelDb, float weight) noexcept;
    // Settings and learned values into the core's settings.
    void updateDetector() noexcept;
    // The reduction (dB) that a detector level and weight ask for.
    float targetReduction(float levelDb, float weight) const noexcept;
};

static_assert(ProcessingUnit<DeEss>);

} // namespace sk::suite
