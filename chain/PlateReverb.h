// The space sends' plate: four input all-pass diffusers into a figure-eight tank of
// two modulated all-passes, two delays, two decay all-passes and damping, with the
// classic plate lengths (given at 29761 Hz) scaled to the rate and a room size.
#pragma once

#include "chain/DelayRing.h"

#include <cstdint>

namespace sk {

struct PlateReverb {
    // Delay lengths at 29761 Hz.
    static constexpr int kDiffuserLength[4] = {142, 107, 379, 277};
    static constexpr float kDiffuserCoefficient[4] = {0.75f, 0.75f, 0.625f, 0.625f};
    static constexpr int kModulatedLength[2] = {672, 908};
    static constexpr int kTankDelay1[2] = {4453, 4217};
    static constexpr int kDecayAllPass[2] = {1800, 2656};
    static constexpr int kTankDelay2[2] = {3720, 3163};
    static constexpr int kExcursion = 16;
    static constexpr double kTankSeconds = 0.3576828735593562; // (672 + 4453 + 1800 + 3720) / 29761

    // Output taps, in order: the left output's + taps (right tank delay 1 at 266 and
    // 2974, right tank delay 2 at 1996), its - taps (right decay all-pass 1913, left
    // tank delay 1 1990, left decay all-pass 187, left tank delay 2 1066), then the
    // right output's + taps (left tank delay 1 353 and 3627, left tank delay 2 2673)
    // and - taps (left decay all-pass 1228, right tank delay 1 2111, right decay
    // all-pass 335, right tank delay 2 121).
    static constexpr int kTaps[14] = {266, 2974, 1996, 1913, 1990, 187, 1066, 353, 3627, 2673, 1228, 2111, 335, 121};

    double rate = 48000.0;
    double scale = 48000.0 / 29761.0;
    double tankTime = kTankSeconds;
    float size = -1.0f; // 0.5..1.5; -1 before the first setSize
    float decay = 1.5f; // T60 in seconds, 0.2..8
    DelayRing diffuser[4];
    DelayRing modulated[2];
    DelayRing tankDelay1[2];
    DelayRing decayAllPass[2];
    DelayRing tankDelay2[2];
    DelayRing preDelayRing;
    std::int32_t diffuserLength[4] = {};
    std::int32_t tankDelay1Length[2] = {};
    std::int32_t decayAllPassLength[2] = {};
    std::int32_t tankDelay2Length[2] = {};
    float modulatedBase[2] = {};
    double excursion = 0.0;
    std::int32_t taps[14] = {};
    std::int32_t preDelay = 0;
    float decayGain = 0.0f;
    float decayDiffusion = 0.5f;
    float damping = 0.0f;
    float dampingState[2] = {0.0f, 0.0f};
    float crossFeed[2] = {0.0f, 0.0f};
    float lfoPhase = 0.0f;
    float lfoIncrement = 0.0f;

    PlateReverb() { prepare(48000.0); }

    // Sizes every ring for the largest size, then size 1, decay 1.5 s, damping 0.35
    // and a 20 ms pre-delay.
    void prepare(double sampleRate);
    // Size held to 0.5..1.5; a change of 0.0001 or more rescales the tank and clears it.
    void setSize(float newSize) noexcept;
    void setDecay(float seconds) noexcept;
    // Damping setting 0..0.95, given as its value at 29761 Hz.
    void setDamping(float setting) noexcept;
    // Pre-delay in samples, held to 0..0.19 x rate.
    void setPreDelay(int samples) noexcept;
    void clear() noexcept;
    void process(float in, float* outLeft, float* outRight) noexcept;
};

} // namespace sk
