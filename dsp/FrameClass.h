// The class of one analysis frame of a take, stored as one byte per frame.
#pragma once

#include <cstdint>

namespace sk {

enum class FrameClass : std::uint8_t {
    silence = 0,
    voiced = 1, // a vowel: periodic, with a pitch in the singing range
    sibilant = 2,
    breath = 3,
    otherVoice = 4,
};

inline constexpr std::uint8_t classByte(FrameClass c) noexcept { return static_cast<std::uint8_t>(c); }

// Voiced, sibilant and other voice count as voice; breaths and silence do not.
inline constexpr bool isVoiceClass(std::uint8_t c) noexcept
{
    return c == classByte(FrameClass::voiced) || c == classByte(FrameClass::sibilant) ||
           c == classByte(FrameClass::otherVoice);
}

} // namespace sk
