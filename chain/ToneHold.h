// Keeps the balance between the body (100-400 Hz) and the mids (500-2000 Hz) of
// the vowels at a target. It measures both bands on vowel-like samples only,
// slowly, and steers a 300 Hz low shelf by at most the reach either way; in pauses
// it holds, and after two seconds it relaxes toward 0 dB.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>

namespace sk {

class ToneHold {
public:
    // Designs the measuring filters, puts the shelves back to identity and sets
    // the target to 0, the reach to 0 (off) and the pause floor to -45 dB.
    void prepare(double sampleRate, int channelCount);
    // Clears the running state as prepare does; settings stay.
    void reset() noexcept;
    // Does nothing when frames < 1 or the reach is 0 or less.
    void process(const StereoBuffer& buffer, int frames) noexcept;

    double rate = 48000.0;
    int channels = 2;

    float holdGainDb = 0.0f; // the steered shelf gain
    float targetDb = 0.0f;   // wanted body-minus-mids balance
    float reachDb = 0.0f;    // largest shelf gain either way; 0 switches the unit off
    float floorDb = -45.0f;  // broadband level under which samples count as a pause

    float appliedGainDb = 0.0f; // what the shelves were last designed with

private:
    BiquadSection bodyHighPass_, bodyLowPass_, midsHighPass_, midsLowPass_, topHighPass_;
    BiquadSection shelves_[2];
    float slowCoefficient_ = 0.0f;  // 600 ms
    float powerCoefficient_ = 0.0f; // 20 ms
    float gainCoefficient_ = 0.0f;  // 250 ms
    float relaxCoefficient_ = 0.0f; // 3 s
    float slowBody_ = 0.0f, slowMids_ = 0.0f;
    float broadbandPower_ = 0.0f, bodyPower_ = 0.0f, midsPower_ = 0.0f, topPower_ = 0.0f;
    std::int32_t pauseCounter_ = 0;
    std::int32_t pauseLength_ = 96000;
    std::int32_t redesignCounter_ = 0;
    bool seeded_ = false;
};

} // namespace sk
