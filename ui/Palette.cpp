/*
 * Builds a Palette from a table that gives each named colour a dark value, a light value and two
 * flags. compute takes one column and pulls the rows marked softening toward a mid gray, by a
 * weight from the softness. In the light theme it also darkens textDim and scales down the rows
 * marked scaledInLight. palette() holds the one process-wide instance, which callers overwrite by
 * assignment.
 */
#include "ui/Palette.h"

#include <algorithm>
#include <cstddef>

namespace sk {

namespace {

// A pointer-to-member lets compute write each colour by looping over rows instead of naming
// fields.
struct Entry {
    ImVec4 Palette::*colour;
    ImVec4 darkValue;
    ImVec4 lightValue;
    // softens: pulled toward the theme's gray by softness. scaledInLight: red, green and blue
    // multiplied down in the light theme.
    bool softens;
    bool scaledInLight;
};

ImVec4 rgb(float r, float g, float b) { return ImVec4(r, g, b, 1.0f); }

// All 24 colours of Palette have one row each. A colour without a row would stay at ImVec4's zero.
const Entry kTable[] = {
    {&Palette::bgDeep, rgb(0.047f, 0.045f, 0.043f), rgb(0.878f, 0.886f, 0.902f), true, false},
    {&Palette::panel, rgb(0.09f, 0.086f, 0.082f), rgb(0.957f, 0.961f, 0.969f), true, false},
    {&Palette::panelRaised, rgb(0.137f, 0.133f, 0.129f), rgb(0.918f, 0.925f, 0.937f), true, false},
    {&Palette::line, rgb(0.212f, 0.204f, 0.196f), rgb(0.757f, 0.773f, 0.796f), true, false},
    {&Palette::accent, rgb(0.434f, 0.78f, 0.583f), rgb(0.243f, 0.588f, 0.42f), false, true},
    {&Palette::text, rgb(0.953f, 0.945f, 0.933f), rgb(0.106f, 0.118f, 0.137f), false, false},
    {&Palette::textDim, rgb(0.663f, 0.643f, 0.62f), rgb(0.369f, 0.388f, 0.42f), false, false},
    {&Palette::amber, rgb(0.905f, 0.698f, 0.375f), rgb(0.769f, 0.553f, 0.204f), false, true},
    {&Palette::amberLight, rgb(0.95f, 0.759f, 0.449f), rgb(0.839f, 0.627f, 0.29f), false, true},
    {&Palette::good, rgb(0.451f, 0.787f, 0.594f), rgb(0.227f, 0.58f, 0.4f), false, true},
    {&Palette::warn, rgb(0.907f, 0.489f, 0.431f), rgb(0.784f, 0.329f, 0.278f), false, true},
    {&Palette::info, rgb(0.472f, 0.666f, 0.932f), rgb(0.29f, 0.49f, 0.8f), false, true},
    {&Palette::knobTop, rgb(0.204f, 0.198f, 0.19f), rgb(0.985f, 0.987f, 0.99f), true, false},
    {&Palette::knobBottom, rgb(0.145f, 0.141f, 0.135f), rgb(0.88f, 0.888f, 0.902f), true, false},
    {&Palette::knobTopHover, rgb(0.24f, 0.233f, 0.224f), rgb(1.0f, 1.0f, 1.0f), true, false},
    {&Palette::knobBottomHover, rgb(0.172f, 0.167f, 0.16f), rgb(0.905f, 0.913f, 0.926f), true, false},
    {&Palette::knobRim, rgb(0.365f, 0.355f, 0.343f), rgb(0.62f, 0.636f, 0.663f), true, false},
    {&Palette::textBright, rgb(0.945f, 0.937f, 0.925f), rgb(0.18f, 0.192f, 0.212f), false, false},
    {&Palette::comboButton, rgb(0.024f, 0.022f, 0.02f), rgb(0.99f, 0.991f, 0.994f), true, false},
    {&Palette::comboButtonHover, rgb(0.062f, 0.058f, 0.055f), rgb(0.972f, 0.976f, 0.982f), true, false},
    {&Palette::comboBorder, rgb(0.255f, 0.245f, 0.235f), rgb(0.69f, 0.706f, 0.733f), true, false},
    {&Palette::textMuted, rgb(0.69f, 0.67f, 0.645f), rgb(0.322f, 0.341f, 0.373f), false, false},
    {&Palette::popupBg, rgb(0.125f, 0.121f, 0.117f), rgb(0.988f, 0.989f, 0.992f), true, false},
    {&Palette::shade, rgb(0.0f, 0.0f, 0.0f), rgb(0.42f, 0.448f, 0.494f), false, false},
};

// w = 0 keeps c and w = 1 gives target. Values of w outside 0..1 overshoot.
ImVec4 toward(const ImVec4& c, const ImVec4& target, float w) noexcept
{
    return ImVec4(c.x + (target.x - c.x) * w, c.y + (target.y - c.y) * w, c.z + (target.z - c.z) * w,
                  c.w + (target.w - c.w) * w);
}

} // namespace

Palette Palette::compute(bool light, int softness) noexcept
{
    // Softness 60 gives d = 0.6. Values below 0 or above 100 clamp to 0 or 1.
    const float d = std::clamp(static_cast<float>(softness) * 0.01f, 0.0f, 1.0f);
    const ImVec4 target = light ? ImVec4(0.55f, 0.56f, 0.58f, 1.0f) : ImVec4(0.42f, 0.44f, 0.47f, 1.0f);
    // The light theme pulls harder. At softness 60 the weight is 0.39, so a panel channel of 0.957
    // becomes 0.957 + (0.55 − 0.957)·0.39 ≈ 0.798.
    const float w = (light ? 0.65f : 0.30f) * d;

    Palette p;
    for (const Entry& e : kTable) {
        ImVec4 c = light ? e.lightValue : e.darkValue;
        if (e.softens)
            c = toward(c, target, w);
        p.*e.colour = c;
    }
    if (light) {
        // textDim is not a softening row, yet in the light theme it moves toward a darker gray by
        // 0.7·d.
        p.textDim = toward(p.textDim, ImVec4(0.22f, 0.235f, 0.26f, 1.0f), 0.7f * d);
        // k falls from 1 at softness 0 to 0.84 at softness 100.
        const float k = 1.0f - 0.16f * d;
        for (const Entry& e : kTable)
            if (e.scaledInLight) {
                ImVec4& c = p.*e.colour;
                c = ImVec4(std::min(c.x * k, 1.0f), std::min(c.y * k, 1.0f), std::min(c.z * k, 1.0f), c.w);
            }
    }
    p.glowStrength = light ? 2.1f : 1.0f;
    p.trackAlpha = light ? 0.14f : 0.34f;
    p.themeIsLight = light;
    return p;
}

// The dark column at softness 0, so the table values are unchanged.
Palette Palette::dark() noexcept { return compute(false, 0); }

Palette& palette() noexcept
{
    // Built on first call. Callers replace it by assigning a new compute() result.
    static Palette value = Palette::dark();
    return value;
}

ImVec4 mix(const ImVec4& a, const ImVec4& b, float t) noexcept { return toward(a, b, t); }

// Example: k = 1.25 on a channel of 0.9 gives 1.125, clamped to 1.
ImVec4 brighter(const ImVec4& c, float k) noexcept
{
    return ImVec4(std::min(c.x * k, 1.0f), std::min(c.y * k, 1.0f), std::min(c.z * k, 1.0f), c.w);
}

ImVec4 withAlpha(const ImVec4& c, float k) noexcept { return ImVec4(c.x, c.y, c.z, c.w * k); }

ImU32 toU32(const ImVec4& c) noexcept { return ImGui::ColorConvertFloat4ToU32(c); }

} // namespace sk
