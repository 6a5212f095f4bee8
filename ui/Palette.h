// The window's colours by name, computed from the theme (DARK or LIGHT) and its
// softness. One process-wide palette is what every drawing routine reads; compute()
// is a pure function of its two inputs, so repeated computation never drifts.
#pragma once

#include <imgui.h>

namespace sk {

struct Palette {
    ImVec4 bgDeep, panel, panelRaised, line, accent, text, textDim, amber, amberLight, good, warn, info;
    ImVec4 knobTop, knobBottom, knobTopHover, knobBottomHover, knobRim, textBright;
    ImVec4 comboButton, comboButtonHover, comboBorder, textMuted, popupBg, shade;
    float glowStrength = 1.0f;
    float trackAlpha = 0.34f;
    bool themeIsLight = false;

    static constexpr int kDefaultLightSoftness = 60;
    static constexpr int kDefaultDarkSoftness = 0;

    // The palette of a theme at a softness in percent (clamped to 0..100).
    static Palette compute(bool light, int softness) noexcept;
    // The DARK table's values: what the window shows before the first computation.
    static Palette dark() noexcept;
};

// The process-wide palette; only the UI thread touches it.
Palette& palette() noexcept;

// lerp of two colours, all four channels.
ImVec4 mix(const ImVec4& a, const ImVec4& b, float t) noexcept;
// Red, green and blue times k, each clamped to 1; alpha kept.
ImVec4 brighter(const ImVec4& c, float k) noexcept;
// The colour with its alpha multiplied by k.
ImVec4 withAlpha(const ImVec4& c, float k) noexcept;
ImU32 toU32(const ImVec4& c) noexcept;

} // namespace sk
