// Hiss: an eight-band downward expander for steady broadband noise. The analysis
// (the rack's analyse slot) learns a noise floor per band from the dry input and
// writes one gain per band and sample, delayed so that each gain meets the audio it
// was computed from when that audio reaches the module; process splits the signal into
// the same eight bands and applies them. The bands are differences of low-passes fed
// by one input, so they add back to the input and unity gains leave it untouched.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

#include <cstdint>
#include <vector>

namespace sk::suite {

struct Hiss {
    static constexpr double kRampSeconds = 0.020;
    static constexpr int kBands = 8;
    static constexpr int kCrossovers = 7;
    static constexpr int kMaxFrames = 256;
    static constexpr float kCrossoverHz[kCrossovers] = {150.0f, 350.0f, 800.0f, 1600.0f, 3000.0f, 5500.0f, 9000.0f};

    struct NoiseTracker {
        float history[10] = {};
        float runMinDb = 0.0f;
        std::int32_t historyIndex = 0;
        std::int32_t runLength = 0;
        std::int32_t runTarget = 10;
        std::int32_t stableCount = 0;
    };

    struct GainRing {
        std::vector<float> values; // gain - 1, so that a cleared ring means unity
        std::int32_t mask = 0;
        std::int32_t write = 0;
    };

    // Meters: the largest reduction (dB) while the module sounds, and per band.
    float peakReduction = 0.0f;
    float bandPeakReduction[kBands] = {};

    double rate = 48000.0;
    // The host chain's latency between analyse and process.
    std::int32_t lookaheadSamples = 0;
    // Samples by which modules before this one in the order delay the audio (the rack
    // sets it before each analysis).
    std::int32_t extraDelay = 0;
    std::int32_t blockLength = 4800;
    std::int32_t blockCounter = 0;
    Ramp ramp;

    BiquadSection analysisFilters[kCrossovers];
    BiquadSection processFilters[2][kCrossovers];
    float bandOffsetDb[kBands] = {};
    GainRing gainRings[kBands];
    NoiseTracker noiseTrackers[kBands];
    float gainRows[kBands][kMaxFrames] = {};
    float bandPower[kBands] = {};
    float bandReductionDb[kBands] = {};
    double blockSum[kBands] = {};
    float noiseFloorDb[kBands] = {};
    float recentPeakDb[kBands] = {};
    float lastBlockDb[kBands] = {};
    bool floorValid[kBands] = {};
    bool bandActive[kBands] = {};
    float powerCoef = 0.0f;
    float openCoef = 0.0f;
    float releaseCoef = 1.0f;

    bool autoFloor = true;
    float depthDb = 12.0f;
    float sensitivityDb = 0.0f;
    float manualFloorDb = -70.0f;
    float fromHz = 150.0f;

    // Sizes the gain rings for the host's latency plus the most that modules before this
    // one can add (Tune's 40 ms and the saturator's 39 samples), so that no order change
    // allocates; starts from the given rows, disabled, with forgotten floors.
    void prepare(double sampleRate, int hostLatency, const ParamValues& defaults);
    // The hiss_ rows; the same whether Suite On is on or not.
    void apply(const ParamValues& v, bool enabled) noexcept;
    void analyse(const float* left, const float* right, int frames) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    void reset() noexcept;
    void resetFloors() noexcept;
    void trackFloors() noexcept;

    // The gain delay in use: the host's latency plus the modules' before this one.
    int gainDelay() const noexcept;
};

static_assert(ProcessingUnit<Hiss>);

} // namespace sk::suite
