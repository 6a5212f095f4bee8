/*
 * Implements Dear ImGui rotary knobs in two stages. knobWithDrag lays out a titled group, turns an
 * invisible square button into a drag control and records the knob's geometry and value fraction
 * in a KnobState. knobBase then draws one variant from that state, taking its colours from the
 * current style at call time. The drawing helpers skip any colour whose alpha rounds to zero in 8
 * bits. Arcs are single cubic Béziers, so long sweeps are drawn as two halves.
 */
#include "ui/Knob.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sk {

namespace {

constexpr float kPi = 3.14159265358979f;

// With screen y pointing down, a growing angle moves clockwise.
ImVec2 along(ImVec2 c, float r, float angle) noexcept
{
    return ImVec2(c.x + r * std::cos(angle), c.y + r * std::sin(angle));
}

// The base state uses ButtonActive; the hovered and held states share ButtonHovered.
KnobColours primaryColours()
{
    const ImGuiStyle& style = ImGui::GetStyle();
    return {style.Colors[ImGuiCol_ButtonActive], style.Colors[ImGuiCol_ButtonHovered],
            style.Colors[ImGuiCol_ButtonHovered]};
}

ImVec4 halved(const ImVec4& c) noexcept { return ImVec4(c.x * 0.5f, c.y * 0.5f, c.z * 0.5f, c.w); }

KnobColours secondaryColours()
{
    const KnobColours p = primaryColours();
    return {halved(p.base), halved(p.hovered), halved(p.active)};
}

// The track looks the same in every state, so it does not react to the pointer.
KnobColours trackColours()
{
    const ImVec4 frame = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
    return {frame, frame, frame};
}

// An arc as two halves that meet in the middle with a hair of overlap.
void drawSplitArc(ImVec2 centre, float radius, float a0, float a1, float thickness, const ImVec4& colour,
                  int segments)
{
    // The knob's full scale is 1.5 pi, so each half covers at most 0.75 pi plus the 0.01 rad
    // overlap. That stays under the half turn a single cubic in drawKnobArc can hold.
    const float middle = 0.5f * (a0 + a1);
    constexpr float kHair = 0.01f;
    drawKnobArc(centre, radius, a0, middle + kHair, thickness, colour, segments);
    drawKnobArc(centre, radius, middle - kHair, a1, thickness, colour, segments);
}

} // namespace

// A held knob takes priority over a hovered one.
const ImVec4& KnobState::pick(const KnobColours& colours) const noexcept
{
    if (active)
        return colours.active;
    return hovered ? colours.hovered : colours.base;
}

void KnobState::drawCircle(float size, const KnobColours& colours) const
{
    const ImVec4& c = pick(colours);
    // Skips colours that would convert to zero alpha, for example w = 0.001 gives 0.255, which
    // rounds to 0.
    if (std::lround(c.w * 255.0f) == 0)
        return;
    ImGui::GetWindowDrawList()->AddCircleFilled(centre, size * radius, ImGui::ColorConvertFloat4ToU32(c));
}

void KnobState::drawTick(float start, float end, float width, float atAngle, const KnobColours& colours) const
{
    const ImVec4& c = pick(colours);
    if (std::lround(c.w * 255.0f) == 0)
        return;
    // Start, end and width are all fractions of the knob's radius.
    ImGui::GetWindowDrawList()->AddLine(along(centre, start * radius, atAngle), along(centre, end * radius, atAngle),
                                        ImGui::ColorConvertFloat4ToU32(c), width * radius);
}

void KnobState::drawDot(float size, float atRadius, float atAngle, const KnobColours& colours, bool filled,
                        int segments) const
{
    const ImVec4& c = pick(colours);
    if (std::lround(c.w * 255.0f) == 0)
        return;
    // Keeps the segment count between 3 and 512.
    const int n = std::clamp(segments, 3, 512);
    const ImVec2 at = along(centre, atRadius * radius, atAngle);
    ImDrawList* const list = ImGui::GetWindowDrawList();
    if (filled)
        list->AddCircleFilled(at, size * radius, ImGui::ColorConvertFloat4ToU32(c), n);
    else
        list->AddCircle(at, size * radius, ImGui::ColorConvertFloat4ToU32(c), n);
}

void drawKnobArc(ImVec2 centre, float radius, float startAngle, float endAngle, float thickness, const ImVec4& colour,
                 int segments)
{
    if (std::lround(colour.w * 255.0f) == 0)
        return;
    const ImVec2 start = along(centre, radius, startAngle);
    const ImVec2 end = along(centre, radius, endAngle);
    const ImVec2 a(start.x - centre.x, start.y - centre.y);
    const ImVec2 b(end.x - centre.x, end.y - centre.y);
    const float q1 = a.x * a.x + a.y * a.y;
    const float q2 = q1 + a.x * b.x + a.y * b.y;
    const float cross = a.x * b.y - a.y * b.x;
    ImDrawList* const list = ImGui::GetWindowDrawList();
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(colour);
    if (std::fabs(cross) < 1e-6f) {
        // No sweep to bend (or a half turn, which one cubic cannot hold): a straight
        // stroke is what the curve would collapse to.
        list->AddLine(start, end, col, thickness);
        return;
    }
    // Here q2 = r²(1 + cos θ) and cross = r² sin θ, which reduces k to 4/3·tan(θ/4). For a quarter
    // turn this gives 4/3·tan(π/8) ≈ 0.552, the usual circle constant. Only the two end points
    // enter the formula, so the curve always takes the short way round.
    const float k = 4.0f / 3.0f * (std::sqrt(2.0f * q1 * q2) - q2) / cross;
    // Each control point sits on the tangent at its end, offset by k times the radius. The first
    // points along growing angles and the second points back, so a negative sweep (negative cross
    // and k) bends the other way.
    const ImVec2 c1(start.x - k * a.y, start.y + k * a.x);
    const ImVec2 c2(end.x + k * b.y, end.y - k * b.x);
    list->AddBezierCubic(start, c1, c2, end, col, thickness, segments);
}

KnobState knobWithDrag(const char* label, ImGuiDataType dataType, void* value, const void* minimum,
                       const void* maximum, float speed, const char* format, float size, int flags)
{
    ImGui::PushID(label);
    // An explicit size follows the font scale; without one, the knob is four text lines wide.
    const float width = size != 0.0f ? size * ImGui::GetIO().FontGlobalScale : ImGui::GetTextLineHeight() * 4.0f;
    ImGui::PushItemWidth(width);
    ImGui::BeginGroup();

    // Stops at "##", so a hidden ID suffix is never shown in the title.
    const char* const labelEnd = ImGui::FindRenderedTextEnd(label);
    if ((flags & kKnobNoTitle) == 0) {
        const float textWidth = ImGui::CalcTextSize(label, labelEnd, false, width).x;
        // Centres the title over the knob's width.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - std::ceil(textWidth)) * 0.5f);
        ImGui::TextUnformatted(label, labelEnd);
    }

    double lo = 0.0, hi = 0.0, v = 0.0;
    // Only float, double and S32 values are read; any other type reads as 0.
    auto asDouble = [dataType](const void* p) -> double {
        switch (dataType) {
        case ImGuiDataType_Float: return *static_cast<const float*>(p);
        case ImGuiDataType_Double: return *static_cast<const double*>(p);
        case ImGuiDataType_S32: return *static_cast<const int*>(p);
        default: return 0.0;
        }
    };
    lo = asDouble(minimum);
    hi = asDouble(maximum);
    // The default speed crosses the range in 250 pixels, for example 0..100 gives 0.4 per pixel.
    const float dragSpeed = speed == 0.0f ? static_cast<float>((hi - lo) / 250.0) : speed;
    const ImGuiSliderFlags dragFlags = (flags & kKnobDragHorizontal) != 0 ? 0 : ImGuiSliderFlags_Vertical;

    KnobState k;
    k.radius = width * 0.5f;
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    k.centre = ImVec2(cursor.x + k.radius, cursor.y + k.radius);
    // The invisible button reserves the knob's square and owns the ID that DragBehavior edits
    // below.
    ImGui::InvisibleButton(label, ImVec2(2.0f * k.radius, 2.0f * k.radius));
    const ImGuiID id = ImGui::GetItemID();
    k.valueChanged = ImGui::DragBehavior(id, dataType, value, dragSpeed, minimum, maximum, format, dragFlags);
    // Marking the item edited lets IsItemEdited report the change.
    if (k.valueChanged)
        ImGui::MarkItemEdited(id);
    k.hovered = ImGui::IsItemHovered();
    k.active = ImGui::IsItemActive();
    v = asDouble(value);
    k.angleMin = 0.75f * kPi;
    k.angleMax = 2.25f * kPi;
    // An empty or reversed range gives t = 0. For example, 25 in 0..100 gives t = 0.25 and angle =
    // 0.75π + 1.5π·0.25 = 1.125π.
    k.t = hi > lo ? static_cast<float>((v - lo) / (hi - lo)) : 0.0f;
    k.angle = k.angleMin + (k.angleMax - k.angleMin) * k.t;
    k.angleCos = std::cos(k.angle);
    k.angleSin = std::sin(k.angle);

    // The tooltip shows while the knob is hovered, even when disabled, or while it is held.
    if ((flags & kKnobValueTooltip) != 0 && (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || k.active)) {
        char text[64];
        ImGui::DataTypeFormatString(text, sizeof(text), dataType, value, format);
        ImGui::SetTooltip("%s", text);
    }

    if ((flags & kKnobNoInput) == 0) {
        // The "###" label shows no text and gives the field a fixed ID under the label's pushed
        // ID. An edit from either the knob or the field sets valueChanged.
        if (ImGui::DragScalar("###knob_drag", dataType, value, dragSpeed, minimum, maximum, format, dragFlags))
            k.valueChanged = true;
    }

    ImGui::EndGroup();
    ImGui::PopItemWidth();
    ImGui::PopID();
    return k;
}

bool knobBase(const char* label, ImGuiDataType dataType, void* value, const void* minimum, const void* maximum,
              float speed, const char* format, int variant, float size, int flags, int steps)
{
    // Drawing happens after input, so the knob shows the value as edited in this frame.
    const KnobState k = knobWithDrag(label, dataType, value, minimum, maximum, speed, format, size, flags);
    const KnobColours primary = primaryColours();
    const KnobColours secondary = secondaryColours();
    const KnobColours track = trackColours();
    const ImVec4& trackColour = track.base;
    auto primaryColour = [&k, &primary]() -> const ImVec4& {
        return k.active ? primary.active : (k.hovered ? primary.hovered : primary.base);
    };
    switch (variant) {
    case kKnobTick:
        k.drawCircle(0.85f, secondary);
        k.drawTick(0.5f, 0.85f, 0.08f, k.angle, primary);
        break;
    case kKnobDot:
        k.drawCircle(0.85f, secondary);
        k.drawDot(0.12f, 0.6f, k.angle, primary, true, 12);
        break;
    case kKnobWiper:
    case kKnobWiperOnly: {
        const int segments = variant == kKnobWiperOnly ? 32 : 16;
        if (variant == kKnobWiper)
            k.drawCircle(0.7f, secondary);
        drawSplitArc(k.centre, 0.8f * k.radius, k.angleMin, k.angleMax, 0.205f * k.radius, trackColour, segments);
        // Skips a fill arc too short to see.
        if (k.t > 0.01f)
            drawSplitArc(k.centre, 0.8f * k.radius, k.angleMin, k.angle, 0.215f * k.radius, primaryColour(),
                         segments);
        break;
    }
    case kKnobWiperDot:
        k.drawCircle(0.6f, secondary);
        drawSplitArc(k.centre, 0.85f * k.radius, k.angleMin, k.angleMax, 0.205f * k.radius, trackColour, 16);
        k.drawDot(0.1f, 0.85f, k.angle, primary, true, 12);
        break;
    case kKnobStepped:
        // The steps > 1 guard keeps the divisor steps - 1 nonzero. With 10 steps, ticks are spaced
        // 1.5π/9 apart and include both ends.
        for (int n = 0; n < steps && steps > 1; ++n)
            k.drawTick(0.7f, 0.9f, 0.04f, k.angleMin + (k.angleMax - k.angleMin) * n / (steps - 1), primary);
        k.drawCircle(0.6f, secondary);
        k.drawDot(0.12f, 0.4f, k.angle, primary, true, 12);
        break;
    case kKnobSpace:
        // The centre circle shrinks from 0.3 to 0.2 of the radius as t goes from 0 to 1. The three
        // arcs are offset by -1, +1 and +3 rad.
        k.drawCircle(0.3f - 0.1f * k.t, secondary);
        if (k.t > 0.01f) {
            drawSplitArc(k.centre, 0.4f * k.radius, k.angleMin - 1.0f, k.angle - 1.0f, 0.075f * k.radius,
                         primaryColour(), 16);
            drawSplitArc(k.centre, 0.6f * k.radius, k.angleMin + 1.0f, k.angle + 1.0f, 0.075f * k.radius,
                         primaryColour(), 16);
            drawSplitArc(k.centre, 0.8f * k.radius, k.angleMin + 3.0f, k.angle + 3.0f, 0.075f * k.radius,
                         primaryColour(), 16);
        }
        break;
    default: break;
    }
    return k.valueChanged;
}

bool knobFloat(const char* label, float& value, float minimum, float maximum, float speed, const char* format,
               int variant, float size, int flags, int steps)
{
    return knobBase(label, ImGuiDataType_Float, &value, &minimum, &maximum, speed,
                    format != nullptr ? format : "%.3f", variant, size, flags, steps);
}

std::string knobValueText(float percent)
{
    // The negated test also sends NaN to "off".
    if (!(percent >= 0.5f))
        return "off";
    char text[32];
    // Rounds to a whole percent, for example 12.6 gives "13%".
    std::snprintf(text, sizeof(text), "%.0f%%", static_cast<double>(percent));
    return text;
}

bool resetOnDoubleClick(float& value, float resetValue)
{
    // Acts on the last item; after a knob that is the whole group, including its title and field.
    if (!ImGui::IsItemHovered() || !ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
        return false;
    value = resetValue;
    return true;
}

} // namespace sk
