// One named effect recipe: dynamics, de-essing and band banks, colour and space.
#pragma once

#include <cstdint>

namespace sk {

struct FxPreset {
    static constexpr int kValueCount = 37;

    // Meaning of each value, in order.
    enum Value : int {
        kComp1Ratio, kComp1AttackMs, kComp1ReleaseMs, kComp1ReductionDb, kComp1Mix,
        kComp2Ratio, kComp2ReductionDb,
        kRiderFactor, kExpanderFactor, kPlosiveFactor,
        kDeEssOffsetDb,
        kSibilanceBankDb, kHighBankDb, kLowMidBankDb,
        kSatAir, kSatType, kSatDrive, kSatMix,
        kReverbSize, kReverbDecayS, kReverbPreDelayMs, kReverbLevelDb, kReverbDamping,
        kReverbHighPassHz,
        kReverbLowPassHz, // 0: by size
        kEchoTiming,      // 1 free time; 2-8 note factors
        kEchoTimeMs, kEchoFeedback, kEchoLevelDb, kEchoCrossFeed, kEchoHighPassHz,
        kEchoLowPassHz,
        kDucking,
        kShortDelayDb, kShortDelayAmount,
        kOutputTrimDb,
        kSpare, // always 0
    };

    const char* name;        // family " - " variant
    const char* description; // one or two sentences for the user
    std::int32_t category;   // 0 MOLK, 1 Lead, 2 Hook, 3 Dynamics, 4 Space, 5 Color
    float values[kValueCount];
};

static_assert(FxPreset::kSpare + 1 == FxPreset::kValueCount);

} // namespace sk
