/*
 * Paints the amount knob's face into an ImGui draw list in back-to-front layers: an accent glow
 * and a drop shadow, a dark track over the whole scale, the value arc from a fixed end to the
 * current angle with a feathered ribbon under it, then a shaded body, a sheen, rims, the pointer
 * and the value dot. knobAngle maps positions to screen angles and knobArcSegments sizes the arc.
 * Colours come from the process-wide palette, read on each call. Most lengths scale with R or s.
 */
#include "ui/KnobFace.h"

#include "ui/CardKit.h"
#include "ui/Palette.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

constexpr float kPi = 3.14159265358979f;

// Cubic ease on 0..1 with zero slope at both ends: 0 at 0, 0.5 at 0.5, 1 at 1. Callers clamp x
// first.
float smoothstep(float x) noexcept { return x * x * (3.0f - 2.0f * x); }

// Screen y points down, so growing angles turn clockwise here.
ImVec2 onCircle(ImVec2 c, float r, float angle) noexcept
{
    return ImVec2(c.x + r * std::cos(angle), c.y + r * std::sin(angle));
}

// Recolours the vertices added since `first` as a vertical gradient over [top, top + height].
void recolourVertical(ImDrawList* list, int first, float top, float height, const ImVec4& a, const ImVec4& b)
{
    // The shape was drawn white. t is 0 at `top` and 1 at `top + height`. A height below 1 counts
    // as 1, so no division by zero.
    const float alpha = ImGui::GetStyle().Alpha;
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        const float t = std::clamp((v.pos.y - top) / std::max(height, 1.0f), 0.0f, 1.0f);
        ImVec4 c = mix(a, b, t);
        // The vertex's own alpha is kept as a factor, together with the style's global Alpha. The
        // antialiased fringe fades to 0, so the recoloured edge stays soft.
        c.w *= static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f * alpha;
        v.col = toU32(c);
    }
}

} // namespace

float knobAngle(float position) noexcept
{
    // NaN or infinite positions show as 0. Position 0.5 gives 0.75π + 0.75π = 1.5π, straight up.
    const float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
    return 0.75f * kPi + 1.5f * kPi * p;
}

int knobArcSegments(float span) noexcept
{
    // The full 1.5π scale gives about 84 segments. Short arcs never go below 6.
    return std::max(6, static_cast<int>(17.825354f * std::fabs(span)));
}

void drawKnobFace(ImDrawList* list, ImVec2 c, float R, float position, bool bipolar, float h, float reference,
                  const ImVec4& accent, float s)
{
    // Written as !(R > 0) so that NaN radii are turned away as well as zero and negative ones.
    if (!(R > 0.0f))
        return;
    const Palette& pal = palette();
    const float a = knobAngle(position);
    // The fixed end e of the value arc. A non-negative reference is a position, capped at 1 and
    // mapped like knobAngle. Otherwise the arc starts at the top (1.5π) for bipolar knobs, or at
    // the scale's start.
    const float e = reference >= 0.0f ? 0.75f * kPi + 1.5f * kPi * std::min(reference, 1.0f)
                                      : (bipolar ? 1.5f * kPi : 0.75f * kPi);
    // Example: a bipolar knob at position 1 gives span = 2.25π − 1.5π = 0.75π.
    const float span = std::fabs(a - e);

    drawSoftShadow(list, c, 0.8f * R, 1.52f * R, accent,
                   (0.075f + 0.012732395f * span) * (1.0f + 0.55f * h) * pal.glowStrength);
    drawSoftShadow(list, ImVec2(c.x, c.y + 2.6f * s), 0.5f * R, 0.98f * R, pal.shade, 0.42f);

    const ImU32 trackColour = toU32(ImVec4(0.0f, 0.0f, 0.0f, pal.trackAlpha));
    // The track has the value arc's radius and width. The two dots at (±0.608R, +0.608R) lie on
    // radius 0.86R at 0.75π and 2.25π, as round caps.
    list->PathArcTo(c, 0.86f * R, 0.75f * kPi, 2.25f * kPi, 84);
    list->PathStroke(trackColour, 0, 0.15f * R);
    list->AddCircleFilled(ImVec2(c.x - 0.608f * R, c.y + 0.608f * R), 0.075f * R, trackColour, 20);
    list->AddCircleFilled(ImVec2(c.x + 0.608f * R, c.y + 0.608f * R), 0.075f * R, trackColour, 20);

    const ImVec4 value = mix(accent, pal.textBright, 0.22f * h);
    // Below 0.01 radians neither arc nor ribbon is drawn. A knob resting on its fixed end shows
    // only the value dot.
    if (span > 0.01f) {
        const float lo = std::min(a, e), hi = std::max(a, e);
        const float strength = std::min(pal.glowStrength, 1.6f) * (0.25f + 0.15f * h) * ImGui::GetStyle().Alpha;
        if (span >= 0.002f && strength > 0.002f) {
            // The ribbon reaches k ≈ 0.298 radians past each end of the arc.
            const float k = 0.2565f / 0.86f;
            const float from = lo - k, to = hi + k;
            const float length = to - from;
            // About 12.5 rows per radian, at least 6. Example: a full-scale arc gives length 4.712
            // + 0.597 = 5.309, so n = 67.
            const int n = std::max(6, static_cast<int>(std::ceil(12.5f * length)));
            // Five rings centred on the arc's radius 0.86R. Alpha is 0 at the outer rings, half
            // next to the arc, and full on it.
            const float radii[5] = {0.575f * R, 0.7175f * R, 0.86f * R, 1.0025f * R, 1.145f * R};
            const int rows = n + 1;
            // Each row gap takes 4 quads (24 indices), and each row takes 5 vertices. The
            // reservation must match the writes below exactly.
            list->PrimReserve(8 * 3 * n, 5 * rows);
            const unsigned int first = list->_VtxCurrentIdx;
            const ImVec2 uv = list->_Data->TexUvWhitePixel;
            for (int row = 0; row < rows; ++row) {
                const float angle = from + length * static_cast<float>(row) / static_cast<float>(n);
                const float d = std::min(angle - from, to - angle);
                // Alpha eases from 0 at the ribbon's ends to full at 2k inside them, so the ribbon
                // also feathers along its length.
                const float peak = strength * smoothstep(std::clamp(d / (2.0f * k), 0.0f, 1.0f));
                const float alphas[5] = {0.0f, peak * 0.5f, peak, peak * 0.5f, 0.0f};
                for (int i = 0; i < 5; ++i)
                    list->PrimWriteVtx(onCircle(c, radii[i], angle), uv,
                                       toU32(ImVec4(accent.x, accent.y, accent.z, alphas[i])));
            }
            for (int row = 0; row < n; ++row)
                for (int i = 0; i < 4; ++i) {
                    // v0 and v1 are neighbouring rings in one row; w0 and w1 are the same rings in
                    // the next row, 5 vertices later. Two triangles fill each cell.
                    const auto v0 = static_cast<ImDrawIdx>(first + static_cast<unsigned int>(row * 5 + i));
                    const auto v1 = static_cast<ImDrawIdx>(v0 + 1);
                    const auto w0 = static_cast<ImDrawIdx>(v0 + 5);
                    const auto w1 = static_cast<ImDrawIdx>(v0 + 6);
                    list->PrimWriteIdx(v0); list->PrimWriteIdx(v1); list->PrimWriteIdx(w1);
                    list->PrimWriteIdx(v0); list->PrimWriteIdx(w1); list->PrimWriteIdx(w0);
                }
        }
        // The solid arc plus a small dot at the fixed end e. The moving end gets its larger dot
        // last.
        const ImU32 arc = toU32(withAlpha(value, 0.96f));
        list->PathArcTo(c, 0.86f * R, lo, hi, knobArcSegments(span));
        list->PathStroke(arc, 0, 0.15f * R);
        list->AddCircleFilled(onCircle(c, 0.86f * R, e), 0.075f * R, arc, 20);
    }

    // The body is drawn white, then recoloured from knobTop to knobBottom. Each colour is blended
    // toward its hover variant by h.
    int first = list->VtxBuffer.Size;
    list->AddCircleFilled(c, 0.6f * R, IM_COL32_WHITE, 72);
    recolourVertical(list, first, c.y - 0.6f * R, 1.2f * R, mix(pal.knobTop, pal.knobTopHover, h),
                     mix(pal.knobBottom, pal.knobBottomHover, h));

    const ImVec2 sheenCentre(c.x, c.y - 0.108f * R);
    const float sheenTop = sheenCentre.y - 0.48f * R;
    first = list->VtxBuffer.Size;
    list->AddCircleFilled(sheenCentre, 0.48f * R, IM_COL32_WHITE, 48);
    // The sheen disc fades from 5.5 % white at its top to nothing 0.6R lower. Its fringe alpha is
    // kept, so its edge stays antialiased.
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        const float f = std::clamp((v.pos.y - sheenTop) / (0.6f * R), 0.0f, 1.0f);
        const float fringe = static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
        v.col = toU32(ImVec4(1.0f, 1.0f, 1.0f, 0.055f * (1.0f - smoothstep(f)) * fringe));
    }

    list->AddCircle(c, 0.6f * R, toU32(withAlpha(pal.knobRim, 0.52f + 0.28f * h)), 72, 1.1f * s);
    list->AddCircle(c, 0.6f * R - 2.0f * s, IM_COL32(0, 0, 0, 51), 64, 1.0f);

    // The pointer runs from 0.18R to 0.48R at the current angle. A darker, wider copy 1.2s lower
    // sits under it as a shadow.
    const ImVec2 inner = onCircle(c, 0.18f * R, a), outer = onCircle(c, 0.48f * R, a);
    list->AddLine(ImVec2(inner.x, inner.y + 1.2f * s), ImVec2(outer.x, outer.y + 1.2f * s), IM_COL32(0, 0, 0, 77),
                  2.6f * s);
    const ImU32 pointer = toU32(withAlpha(pal.textBright, 0.94f + 0.06f * h));
    list->AddLine(inner, outer, pointer, 2.0f * s);
    list->AddCircleFilled(inner, s, pointer, 10);
    list->AddCircleFilled(outer, s, pointer, 10);

    // Drawn last, so the value dot stays on top of the arc at the current angle.
    list->AddCircleFilled(onCircle(c, 0.86f * R, a), 0.099f * R, toU32(value), 16);
}

} // namespace sk
