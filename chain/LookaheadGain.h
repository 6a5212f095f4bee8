// The chain's clean-up expander: pulls the signal down by up to rangeDb while its
// level lies below thresholdDb, with a short look-ahead so that the gain moves
// before the sound that caused it. Opens fast (0.4 ms), holds for 10 ms after
// every opening step and closes slowly (45 ms).
#pragma once

#include "chain/DelayRing.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>

namespace sk {

struct LookaheadGain {
    float peakReductionDb = 0.0f; // largest reduction since the owner last cleared it
    double rate = 48000.0;
    std::int32_t channels = 2;
    DelayRing ring[2];
    std::int32_t lookaheadSamples = 0;
    float detectorCoefficient = 0.0f; // 3 ms
    float attackCoefficient = 0.0f;   // 0.4 ms, while the reduction shrinks
    float releaseCoefficient = 0.0f;  // 45 ms, while it grows
    std::int32_t holdLength = 480;
    std::int32_t holdCounter = 0;
    float detectorPower = 0.0f;
    float reductionDb = 0.0f; // 0 = open, positive = attenuation
    float thresholdDb = -100.0f;
    float ratio = 2.0f;
    float rangeDb = 0.0f; // 0 leaves the unit at unity gain

    LookaheadGain() { prepare(48000.0, 2, 0.0f); }

    // Sizes the rings for the look-ahead; thresholdDb, ratio and rangeDb keep their values.
    void prepare(double sampleRate, int channelCount, float lookaheadMs);
    void reset() noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
};

static_assert(ProcessingUnit<LookaheadGain>);

} // namespace sk
