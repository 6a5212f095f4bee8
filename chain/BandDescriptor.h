// What one equaliser band of the chain is given: the same eight floats as a
// tone-filter slot of the settings record. The slot's kind codes order the two cut
// filters the other way round from the biquad designer's type codes, so the
// translation lives here and nowhere else.
#pragma once

#include "dsp/BiquadDesigner.h"

namespace sk {

struct BandDescriptor {
    float enabled = 0.0f; // on at 0.5 or more
    float type = 0.0f;    // an EqKind, truncated toward zero
    float frequency = 1000.0f;
    float gain = 0.0f;
    float q = 0.7f;
    float slope = 24.0f; // dB per octave, cut kinds only
    float range = 0.0f;  // dynamic range dB
    float threshold = 0.0f;
};

// Kinds of a tone-filter slot.
enum EqKind : int {
    kEqBell = 0,
    kEqLowShelf = 1,
    kEqHighShelf = 2,
    kEqHighPass = 3,
    kEqLowPass = 4,
    kEqNotch = 5,
};

inline constexpr bool eqKindIsCut(int kind) noexcept { return kind == kEqHighPass || kind == kEqLowPass; }

// Whether a cut kind is the high-pass, and the designer type that builds its sections.
inline constexpr bool eqCutIsHighPass(int kind) noexcept { return kind == kEqHighPass; }
inline constexpr unsigned eqCutDesignerType(int kind) noexcept
{
    return eqCutIsHighPass(kind) ? kBiquadHighPass : kBiquadLowPass;
}

} // namespace sk
