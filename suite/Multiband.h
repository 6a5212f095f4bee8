// Multiband: a compressor of 3, 4, 6, 8 or 16 bands from a Linkwitz-Riley crossover
// bank, each band with its own detector, gain computer and smoothing in the character
// of one of the Comp's models. In Auto each band's threshold sits a set amount under
// the 90th percentile of the band's own gated level, learned over seconds. Crossover
// changes glide; a change of the band count fades the module to its input, re-splits
// and fades back. Its on/off ramp fades between the input and the processed output, so
// switching never jumps to the bank's phase-shifted sum and back.
#pragma once

#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"
#include "suite/CrossoverBank.h"
#include "suite/LevelHistogram.h"
#include "suite/ParamValues.h"
#include "suite/Ramp.h"

#include <array>
#include <cstdint>

namespace sk::suite {

inline constexpr std::array<std::int32_t, 5> kMultibandBandCounts = {3, 4, 6, 8, 16};

struct Multiband {
    static constexpr double kRampSeconds = 0.015;
    static constexpr int kMaxBands = CrossoverBank::kMaxBands;
    // What a band that never learned a level holds.
    static constexpr float kNotLearnedDb = -200.0f;

    std::array<float, kMaxBands> bandLevels{};
    double rate = 48000.0;
    CrossoverBank bank;
    Ramp ramp;
    // Band count in use (the bank's).
    std::int32_t bandCount = 4;
    std::int32_t model = 0;
    std::int32_t detectorCounter = 0;
    bool autoMode = true;
    bool rmsDetector = false;
    bool learned = false; // set once any band learned a level, never cleared
    float requestedLow = -1.0f;
    float requestedHigh = -1.0f;
    float ratio = 2.5f;
    float knee = 6.0f;
    float releaseMs = 120.0f;
    float amountDb = 6.0f;
    float rangeDb = 12.0f;
    float bankLow = -1.0f;
    float bankHigh = -1.0f;
    float attackMs = 8.0f;
    // A new band count waits here while the module still sounds.
    ParamValues pendingValues{};
    bool pending = false;

    // Gain computer.
    float slope = 0.6f;
    float kneeEffective = 6.0f;
    float detectorBoostDb = 0.0f;
    bool variMu = false;
    float variMuRate = 0.0f;
    float variMuSpanDb = 8.0f;

    std::array<float, kMaxBands> attackPole{};
    std::array<float, kMaxBands> releasePole{};
    std::array<float, kMaxBands> rmsCoef{};
    float slowAttackCoef = 0.0f;
    float slowReleaseCoef = 0.0f;
    float slowBlend = 0.0f;
    float bandMsCoef = 0.0f;
    float broadMsCoef = 0.0f;
    float controlCoef = 0.0f;

    // Detector state.
    std::array<float, kMaxBands> rmsState{};
    std::array<float, kMaxBands> bandMs{};
    std::array<float, kMaxBands> released{};
    std::array<float, kMaxBands> attacked{};
    std::array<float, kMaxBands> slowEnv{};
    std::array<float, kMaxBands> finalDb{};
    float broadMs = 0.0f;

    float peakHoldDb = -200.0f;
    float secondsAccumulator = 0.0f;
    float fade = 1.0f;
    float fadeStep = 0.0f;

    std::array<float, kMaxBands> thresholds{};
    std::array<float, kMaxBands> manualThresholds{};
    std::array<float, kMaxBands> trims{};
    std::array<float, kMaxBands> learnedLevels{};
    std::array<LevelHistogram, kMaxBands> histograms{};

    float mix = 1.0f;
    float mixTarget = 1.0f;
    float makeupDb = 0.0f;
    float makeupTargetDb = 0.0f;

    Multiband() { learnedLevels.fill(kNotLearnedDb); }

    void prepare(double sampleRate, const ParamValues& defaults);
    void apply(const ParamValues& v, bool enabled) noexcept;
    // In place; while off only the side chain runs and the audio is left as it is.
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // Clears the bank's filter states, the detector counter and the detector state;
    // histograms and learned levels stay.
    void reset() noexcept;
    // Side chain only: band levels, histograms, learning and crossover glide.
    void observe(const float* left, const float* right, int frames) noexcept;

    void updateDetectors() noexcept;
    void glideCrossovers() noexcept;
    void updateThresholds() noexcept;
    void updateTimes() noexcept;
    // The reduction (dB) for a band level `over` dB above its threshold (the detector
    // boost already added), range included.
    float gainComputer(float over) const noexcept;
    // The centre of band b as the times and automatic thresholds see it.
    float bandCentre(int b) const noexcept;

    // The band count that the mb_bands row asks for.
    static int bandCountFor(const ParamValues& v) noexcept
    {
        return kMultibandBandCounts[static_cast<std::size_t>(readWhole(v, row::kMbBands))];
    }

private:
    void clearReductions() noexcept;
    void clearDetectors() noexcept;
    void detectorSample(const float bands[kMaxBands][2], float left, float right) noexcept;
};

static_assert(ProcessingUnit<Multiband>);

} // namespace sk::suite
