// Settings of the chain units are public fields that calibrators write directly.
// A unit reads each one through this guard at the start of a block, so that a value
// that is not a number falls back to the unit's neutral choice and an infinite one
// is held to a bound its arithmetic can carry; in-range values pass unchanged.
#pragma once

#include <cmath>

namespace sk {

inline float guardedSetting(float value, float fallback, float lo, float hi) noexcept
{
    if (std::isnan(value))
        return fallback;
    return value < lo ? lo : (value > hi ? hi : value);
}

// Decibel settings (thresholds, targets, references) and decibel amounts (ranges,
// duckings) are held to these bounds; levels inside the units never leave
// -300..+300 dB, so the bounds change nothing a real setting asks for.
inline constexpr float kSettingDbBound = 1000.0f;

} // namespace sk
