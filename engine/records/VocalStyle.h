// The five vocal styles (0 "Hip-Hop / Rap" .. 4 "Spoken Word / Podcast") and the
// per-style tables of the chain builder and its calibrators, one row per style.
#pragma once

#include <array>

namespace sk {

struct VocalStyle {
    const char* name;
    // Target tone in dB on the third-octave centres 100 Hz..20 kHz, 0 dB at 1 kHz.
    float toneCurve[24];
    // Stage parameters; 0 is the tone gain scale, 1-47 the builder's stage choices.
    float stage[48];
};

inline constexpr int kVocalStyleCount = 5;

extern const std::array<VocalStyle, kVocalStyleCount> kVocalStyles;

// Tone-fit gain limits: Low, Body, Mud and Box cut floors, Box boost floor, Presence
// and Air cut floors, dead band, minimum air lift (dB).
extern const std::array<std::array<float, 9>, kVocalStyleCount> kStyleToneLimits;

// Tone-fit boosts and de-esser fit bounds: Low, Body, Mud and Presence boost floors,
// Presence upper Hz, Air boost floor, Air lower Hz, ess-versus-voice target, lowest
// de-esser Hz, lowest de-esser split Hz, Low shelf candidate bound Hz, boost cap above
// 11 kHz.
extern const std::array<std::array<float, 12>, kVocalStyleCount> kStyleToneBoosts;

// Band-bank targets: [1..6] low-mid spread targets, [7..12] its A range limits, then the
// high bank's eight spread targets [13..20], A range limits [21..28], sibilant target
// floors [29..36], B range limits [37..44] and sibilant offsets [45..52]. [0] is unused.
extern const std::array<std::array<float, 53>, kVocalStyleCount> kStyleBankTargets;

// Spectral map and breath targets: resonance factor, style value for the clean-up,
// noise cap dB, wanted distance of the louder breaths under the voice dB, room cap dB.
extern const std::array<std::array<float, 5>, kVocalStyleCount> kStyleBreathTargets;

} // namespace sk
