// Split-band de-esser with an optional look-ahead. The detector measures an ess
// band (band-pass at the ess frequency) against the whole signal and how sibilant
// the key is (energy above 4.2 kHz against energy below 2.5 kHz); above the
// threshold the part of every channel above the split frequency is turned down.
#pragma once

#include "chain/DelayRing.h"
#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>

namespace sk {

struct ChainDeEsser {
    float peakReductionDb = 0.0f; // largest reduction since the owner last cleared it
    float meanReductionDb = 0.0f; // mean reduction over the last block
    double rate = 48000.0;
    std::int32_t channels = 2;
    std::int32_t lookaheadSamples = 0;
    DelayRing ring[2];
    BiquadSection detector;      // ess band: constant 0 dB peak band-pass, Q 1.1
    BiquadSection sibilanceHigh; // 4.2 kHz high-pass on the key
    BiquadSection sibilanceLow;  // 2.5 kHz low-pass on the key
    BiquadSection split[2];      // low-pass per channel, one design
    float bandAttackPole = 0.0f, bandReleasePole = 0.0f;           // 0.1 ms, 12 ms
    float fullAttackPole = 0.0f, fullReleasePole = 0.0f;           // 2 ms, 150 ms
    float sibilanceAttackPole = 0.0f, sibilanceReleasePole = 0.0f; // 0.3 ms, 12 ms
    float gainAttackCoefficient = 0.0f, gainReleaseCoefficient = 0.0f; // 0.4 ms, 45 ms
    float bandEnvelope = 0.0f;
    float fullEnvelope = 0.0f;
    float highEnvelope = 0.0f;
    float lowEnvelope = 0.0f;
    float reduction = 0.0f; // dB
    float thresholdDb = 0.0f;
    float slope = 1.0f; // dB of reduction per dB over the threshold
    float rangeDb = 0.0f;
    std::uint8_t active = 0;
    std::uint8_t idle = 1;

    ChainDeEsser() { prepare(48000.0, 2, 0.0f); }

    // Sizes the rings for the look-ahead (negative counts as 0) and designs the
    // filters for the rate; thresholdDb, slope, rangeDb and active keep their values.
    void prepare(double sampleRate, int channelCount, float lookaheadMs);
    // Redesigns the ess band-pass or the split low-pass; frequencies are used at most
    // at 0.4995 x rate and at 5 Hz below 5.
    void setEssBand(double hz, double q) noexcept;
    void setSplitFrequency(double hz) noexcept;
    void reset() noexcept;
    // One key sample through the detector: the ess level against the whole signal
    // (dB) and the sibilance blend 0..1. Moves nothing but the detector.
    void detect(float key, float* levelDb, float* blend) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
};

static_assert(ProcessingUnit<ChainDeEsser>);

} // namespace sk
