// A rotary knob for Dear ImGui: a titled circular widget that edits a number by
// dragging, with a family of drawing variants. The scale runs clockwise on screen
// from the lower left (0.75 pi) over the top to the lower right (2.25 pi).
#pragma once

#include <imgui.h>

#include <string>

namespace sk {

enum KnobVariant : int {
    kKnobTick = 1,
    kKnobDot = 2,
    kKnobWiper = 4,
    kKnobWiperOnly = 8,
    kKnobWiperDot = 16,
    kKnobStepped = 32,
    kKnobSpace = 64,
};

enum KnobFlags : int {
    kKnobNoTitle = 1,
    kKnobNoInput = 2,
    kKnobValueTooltip = 4,
    kKnobDragHorizontal = 8,
};

// Colours of one part of the knob for its normal, hovered and held states.
struct KnobColours {
    ImVec4 base, hovered, active;
};

struct KnobState {
    float radius = 0.0f;
    bool valueChanged = false;
    ImVec2 centre;
    bool active = false;
    bool hovered = false;
    float angleMin = 0.0f;
    float angleMax = 0.0f;
    float t = 0.0f;
    float angle = 0.0f;
    float angleCos = 1.0f;
    float angleSin = 0.0f;

    void drawCircle(float size, const KnobColours& colours) const;
    void drawTick(float start, float end, float width, float atAngle, const KnobColours& colours) const;
    void drawDot(float size, float atRadius, float atAngle, const KnobColours& colours, bool filled,
                 int segments) const;

private:
    const ImVec4& pick(const KnobColours& colours) const noexcept;
};

void drawKnobArc(ImVec2 centre, float radius, float startAngle, float endAngle, float thickness, const ImVec4& colour,
                 int segments);

KnobState knobWithDrag(const char* label, ImGuiDataType dataType, void* value, const void* minimum,
                       const void* maximum, float speed, const char* format, float size, int flags);
bool knobBase(const char* label, ImGuiDataType dataType, void* value, const void* minimum, const void* maximum,
              float speed, const char* format, int variant, float size, int flags, int steps);
bool knobFloat(const char* label, float& value, float minimum, float maximum, float speed = 0.0f,
               const char* format = nullptr, int variant = kKnobTick, float size = 0.0f, int flags = 0,
               int steps = 10);

// The amount knob's value text: "off" under 0.5, else the whole percent.
std::string knobValueText(float percent);
// A double-click on the hovered last item sets the value to its reset value; true
// when it did.
bool resetOnDoubleClick(float& value, float resetValue);

} // namespace sk
