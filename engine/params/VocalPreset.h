// One named vocal-chain recipe: a tone shape over the fitted chain, and the dynamics,
// de-ess, colour and space settings used when no FX preset is chosen.
#pragma once

#include <cstdint>

namespace sk {

struct VocalPreset {
    static constexpr int kValueCount = 41;

    // Meaning of each value, in order.
    enum Value : int {
        kLowGain, kBodyGain, kMudGain, kBoxGain, kPresenceGain, kAirGain, // dB steps
        kPresenceHz,      // 0 keeps the fitted frequency
        kAirHz,           // 0 keeps the fitted frequency
        kLowCutFactor,    // factor on the fitted low-cut frequency
        kLowCutSlope,     // dB/octave, 0 keeps
        kHighCutHz,       // 0: no high cut
        kHighCutSlope,    // dB/octave, 0 means 24
        kDynamicsFactor,  // factor on the dynamic amounts of Low, Mud and Presence
        kComp1Ratio, kComp1AttackMs, kComp1ReleaseMs, kComp1ReductionDb, kComp1Mix,
        kComp2Ratio, kComp2ReductionDb,
        kRiderFactor,
        kDeEssOffsetDb,
        kSatAir, kSatType, kSatDrive, kSatMix,
        kReverbSize, kReverbDecayS, kReverbPreDelayMs, kReverbLevelDb, kReverbDamping,
        kReverbHighPassHz,
        kEchoTiming,      // 1 free time; 2-8 note factors
        kEchoTimeMs, kEchoFeedback, kEchoLevelDb, kEchoCrossFeed, kEchoLowPassHz,
        kDucking,
        kShortDelayDb,
        kOutputTrimDb,
    };

    const char* name;        // family " - " variant
    const char* description; // one or two sentences for the user
    std::int32_t category;   // 0 Male, 1 Female, 2 Industry
    float values[kValueCount];
};

static_assert(VocalPreset::kOutputTrimDb + 1 == VocalPreset::kValueCount);

} // namespace sk
