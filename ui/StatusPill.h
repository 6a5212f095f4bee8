// What the header's status pill says about the DAZA job: its text, its colour by
// palette name, and whether it is lit and pulsing.
#pragma once

#include "ui/Palette.h"

#include <cstdint>

namespace sk {

struct StatusPill {
    const char* text;
    ImVec4 Palette::*colour;
    bool lit;
    bool pulsing;

    static StatusPill of(std::int32_t stage, bool busy, bool saving, bool playing, std::int32_t source) noexcept;
    // The dot's strength at a time: 1, or a pulse between 0.45 and 1.0.
    static float dotStrength(bool lit, bool pulsing, double time) noexcept;
};

} // namespace sk
