// A burst limiter for pops: when the band below the detector frequency stands more
// than thresholdDb above a 900 Hz reference band, part of the band below the split
// frequency is taken out of every channel, by at most rangeDb.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/ProcessingUnit.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>

namespace sk {

struct PlosiveGuard {
    float peakReductionDb = 0.0f; // largest reduction since the owner last cleared it
    double rate = 48000.0;
    std::int32_t channels = 2;
    BiquadSection detector[2];  // fourth-order Butterworth low-pass, on the detector input
    BiquadSection reference;    // 900 Hz band-pass, Q 0.5, on the detector input
    BiquadSection split[2];     // second-order low-pass per channel, one design
    float envelopeAttackPole = 0.0f;  // 0.5 ms
    float envelopeReleasePole = 0.0f; // 25 ms
    float gainAttackCoefficient = 0.0f;  // 0.3 ms
    float gainReleaseCoefficient = 0.0f; // 70 ms
    float lowEnvelope = 0.0f;
    float referenceEnvelope = 0.0f;
    float reduction = 0.0f; // dB
    float thresholdDb = 40.0f;
    float rangeDb = 0.0f; // 0 leaves the unit idle

    // Time constants for 48000 Hz, identity filters until prepared.
    PlosiveGuard();

    // Designs the detector at 80 Hz, the reference at 900 Hz and the split at 150 Hz,
    // clears the running state and puts thresholdDb back to 40 and rangeDb to 0.
    void prepare(double sampleRate, int channelCount);
    // Redesigns the split low-pass (Q 0.7071) or the detector's Butterworth pair; the
    // frequency is used at most at 0.4995 x rate and at 5 Hz below 5.
    void setSplitFrequency(double hz) noexcept;
    void setDetectorFrequency(double hz) noexcept;
    void reset() noexcept;
    // sideChain, when given, holds the frames' detector input; else the block's mid.
    void process(const StereoBuffer& buffer, int frames, const float* sideChain) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept { process(buffer, frames, nullptr); }
};

static_assert(ProcessingUnit<PlosiveGuard>);

} // namespace sk
