// A bank of up to eight dynamic bell cuts. Each band compares its own level with
// the broadband voice (150 Hz-2.5 kHz) and, above a threshold, cuts its band by a
// soft-kneed amount up to a range. Every band has two rule sets, A and B; a bank
// whose profile asks for it blends from A to B as the key gets sibilant.
#pragma once

#include "chain/BandBankProfile.h"
#include "dsp/BiquadSection.h"
#include "dsp/StereoBuffer.h"

namespace sk {

class DynamicBandBank {
public:
    static constexpr int kMaxBands = 8;
    static constexpr int kRecordFloats = 8;

    // Frequency Hz, Q, threshold A dB, range A dB, slope A, threshold B dB, range B dB, slope B.
    struct BandRecord {
        float frequency = 1000.0f;
        float q = 2.0f;
        float thresholdA = 40.0f;
        float rangeA = 0.0f;
        float slopeA = 0.6f;
        float thresholdB = 40.0f;
        float rangeB = 0.0f;
        float slopeB = 0.8f;
    };

    DynamicBandBank();

    void prepare(double sampleRate, int channelCount, const BandBankProfile& bankProfile);
    // Clears filter states, envelopes and reductions; the bands and their filters stay.
    void reset() noexcept;
    // bands holds count records of 8 floats; count is limited to 0..8. Ranges are
    // scaled (and kept at 0 or more), threshold B is offset.
    void setBands(const float* bands, int count, float rangeScaleA, float rangeScaleB,
                  float thresholdOffsetB) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // One detector step on a key sample: per band its level against the broadband
    // level in dB, the sibilance blend 0..1 and, when bandOutputs is given, each
    // detector band-pass's output sample.
    void detect(float key, float* bandLevelsDb, float* blend, float* bandOutputs) noexcept;

    int bandCount() const noexcept { return count_; }
    const BandRecord& band(int index) const noexcept { return records_[index]; }
    float reduction(int index) const noexcept { return reductions_[index]; }

    float peakReductionDb = 0.0f; // largest band reduction since the owner cleared it
    float meanReductionDb = 0.0f; // of the last block; 0 when the block was skipped

    double rate = 48000.0;
    int channels = 2;
    BandBankProfile profile = kHighBandBankProfile;
    bool active = false;

private:
    void designBand(int band) noexcept;

    int count_ = 0;
    BandRecord records_[kMaxBands];
    bool designed_[kMaxBands] = {};

    BiquadSection broadHighPass_, broadLowPass_, sibilanceHighPass_, sibilanceLowPass_;
    BiquadSection detectors_[kMaxBands];
    BiquadSection filters_[kMaxBands][2]; // [band][channel]

    float bandAttack_ = 0.0f, bandRelease_ = 0.0f;
    float broadAttack_ = 0.0f, broadRelease_ = 0.0f;
    float sibilanceAttack_ = 0.0f, sibilanceRelease_ = 0.0f;
    float gainAttack_ = 1.0f, gainRelease_ = 1.0f;

    float broadEnvelope_ = 0.0f, sibilanceHigh_ = 0.0f, sibilanceLow_ = 0.0f;
    float envelopes_[kMaxBands] = {};
    float reductions_[kMaxBands] = {};
};

} // namespace sk
