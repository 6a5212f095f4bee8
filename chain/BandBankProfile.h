// The timing of a dynamic band bank: envelope and gain times, the knee, and whether
// the bank blends from its A rules to its B rules as the key gets sibilant.
#pragma once

#include <cstdint>

namespace sk {

struct BandBankProfile {
    float bandAttackMs = 0.5f;       // at least 0.01
    float bandReleaseMs = 25.0f;     // at least 0.01
    float broadbandAttackMs = 0.5f;  // at least 0.01
    float broadbandReleaseMs = 150.0f; // at least 0.01
    float gainAttackMs = 1.5f;       // 0 or less: instant
    float gainReleaseMs = 60.0f;     // 0 or less: instant
    float kneeDb = 6.0f;
    float fitQ = 3.78f;              // Q of the band-spread fit's measuring filters; the bank ignores it
    std::int32_t sibilanceBlend = 1; // 1: blend A to B by the key's sibilance
};

// The chain's low-mid bank (after the tone hold) and its high bank (after the first de-esser).
inline constexpr BandBankProfile kLowBandBankProfile{4.0f, 60.0f, 4.0f, 150.0f, 8.0f, 90.0f, 6.0f, 1.89f, 0};
inline constexpr BandBankProfile kHighBandBankProfile{0.5f, 25.0f, 0.5f, 150.0f, 1.5f, 60.0f, 6.0f, 3.78f, 1};

} // namespace sk
