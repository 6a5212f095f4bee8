// One fitted vocal chain as a block processor for a stereo take. It keeps its own
// copy of a settings record with the knobs that scale it and the user's tone-filter
// overrides, turns them into the parameters of its units and runs the units in a
// fixed order. An optional insert runs inside the chain, after its units and
// before its space sends, and may take over the final limiter. Every sample of
// delay the chain adds is compensated: the raw input, delayed by the same amount,
// is what the chain fades against when it comes in or goes out.
//
// Owners: prepare, setSettings, then for each block beginBlock and process (in parts
// of at most 256 frames; longer blocks are split here). One thread at a time.
#pragma once

#include "chain/ButterworthFilter.h"
#include "chain/ChainAmounts.h"
#include "chain/ChainBlockStats.h"
#include "chain/ChainDeEsser.h"
#include "chain/ChainEq.h"
#include "chain/ChainInsert.h"
#include "chain/ChainManual.h"
#include "chain/DeClip.h"
#include "chain/DelayRing.h"
#include "chain/DynamicBandBank.h"
#include "chain/DynamicEqBands.h"
#include "chain/LevelRider.h"
#include "chain/LookaheadGain.h"
#include "chain/PlosiveGuard.h"
#include "chain/ResolvedToneFilters.h"
#include "chain/SpaceSends.h"
#include "chain/SpectralCleanup.h"
#include "chain/ToneHold.h"
#include "dsp/BrickwallLimiter.h"
#include "dsp/CompressorStage.h"
#include "dsp/OversampledSaturator.h"
#include "dsp/StereoBuffer.h"
#include "engine/records/ChainSettings.h"
#include "engine/params/EqOverrides.h"

#include <cstdint>

namespace sk {

class VocalChain {
public:
    static constexpr int kMaxBlock = 256;

    // A gain that moves once per 32-frame chunk and ramps linearly inside it.
    struct SmoothedGain {
        std::int32_t channels = 2;
        float coefficient = 0.0f; // 30 ms at the chunk rate
        float current = 1.0f;
        float target = 1.0f;
        void process(float* const* data, int frames) noexcept;
    };

    // Everything at 48000 Hz with the defaults; the settings copy is the default record.
    VocalChain();

    void prepare(double rate);
    // Copies a record in (non-finite floats take the default record's value) and
    // applies it; immediate = 1 jumps every smoothed value to its new setting.
    void setSettings(const float record[ChainSettings::kCount], int immediate);
    void reset();
    // Turns the settings copy, the amounts and the tone overrides into unit parameters.
    void applySettings(int immediate);
    // Sets the echo's times, feedback, cross-feed and balance; returns the note choice used.
    int applyEchoTime(int immediate);
    // Decides whether the spectral clean-up and the de-clip are engaged and sets their
    // latencies; returns the de-clip's.
    int updateEngagement();
    // Recomputes the look-aheads and latencies from the rate and the tracking flag.
    void updateLatencyPlan();
    // Running state of every unit from the low cut through the space sends.
    void resetUnitsKeepLimiter() noexcept;
    // The soft reset and the final limiter.
    void resetUnits() noexcept;

    void beginBlock(int frames) noexcept;
    void process(StereoBuffer& buffer, unsigned frames, ChainBlockStats* stats) noexcept;

    // Samples the output trails the input by.
    int latency() const noexcept { return insertLatency + spectralLatency + baseLatency + declipLatency; }

    double sampleRate = 48000.0;
    double tempoBpm = 90.0;
    ChainSettings settings;
    ChainAmounts amounts;
    EqOverrides toneOverrides{};
    ChainManual manual; // carried, not applied (see ChainManual.h)
    std::uint8_t valid = 0;
    // Tracking mode: no rider look-ahead, spectral clean-up and de-clip off.
    bool tracking = false;

    SmoothedGain trimGain;
    ButterworthFilter lowCut;
    ChainEq humEq;
    LookaheadGain expander;
    LevelRider rider;
    PlosiveGuard plosiveGuard;
    DelayRing plosiveKeyRing;
    float plosiveKey[kMaxBlock] = {};
    CorrectiveEq correctiveEq;
    ToneHold toneHold;
    DynamicBandBank lowBank;
    DynamicBand dynamicBand1;
    CompressorStage compressor1;
    CompressorStage compressor2;
    DynamicBand dynamicBand2;
    ToneEq toneEq;
    ButterworthFilter highCut;
    ChainDeEsser deEsser1;
    DynamicBandBank highBank;
    OversampledSaturator saturator;
    ChainDeEsser deEsser2;
    SmoothedGain outputGain;
    SpaceSends spaceSends;
    BrickwallLimiter limiter;
    DeClip declip;
    SpectralCleanup spectral;

    // Latency plan, in samples.
    int limiterLookahead = 48;
    int riderLookahead = 1200;
    int riderDelay = 1200; // the rider's own look-ahead; 0 while tracking
    int expanderLookahead = 72;
    int deEsserLookahead = 38;
    int preLimiterLatency = 1349;
    int baseLatency = 1397;
    int insertLatency = 0;
    int insertLatencyCap = 2055;
    int spectralLatency = 0;
    int declipLookahead = 144;
    int declipLatency = 0;

    DelayRing dryRing[2];
    DelayRing preRing[2];
    float dryDelayed[2][kMaxBlock] = {};
    float preDelayed[2][kMaxBlock] = {};

    ChainInsert* insert = nullptr; // not owned
    float chainMix = 0.0f;
    std::uint8_t insertEngaged = 0;
    struct WetMix {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f; // per sample
    } wetMix;
    std::uint8_t snapWet = 1;
    std::int64_t framesProcessed = 0;

private:
    void computeLatencyPlan() noexcept;
    void processPiece(StereoBuffer& buffer, int frames, ChainBlockStats& stats) noexcept;
    void runUnits(StereoBuffer& buffer, int frames) noexcept;
    void mergeMeters(ChainBlockStats& stats) noexcept;
    void clearRings() noexcept;
    void resetLimiter() noexcept;
    float toneCompensationDb(const ResolvedToneFilters& resolved, double frequency) const noexcept;
    // The steps of applySettings, in its order.
    void applyCleanUpUnits(bool now);
    void applyToneFilters(const ResolvedToneFilters& resolved, bool now);
    void applyDynamicBands(bool now);
    void applyCompressors(bool now);
    void applyDeEssers();
    void applyBandBanks(const ResolvedToneFilters& resolved);
    void applySaturator(bool now);
    void applyOutputGain(bool now);
    void applySpaceSends(bool now);
};

} // namespace sk
