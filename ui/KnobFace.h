// The amount knob's own face, painted over the knob widget: glow, track, value arc
// with its soft ribbon, a shaded body with sheen and rim, the pointer and the dot.
#pragma once

#include <imgui.h>

namespace sk {

// The angle the scale reaches at a position 0..1: 0.75 pi (lower left) over the top
// to 2.25 pi (lower right), clockwise on screen.
float knobAngle(float position) noexcept;
// The segment count of a value arc spanning the given angle (84 for the whole scale).
int knobArcSegments(float span) noexcept;

// Draws the face at centre with radius; `position` is the smoothed 0..1 position to
// show, `reference` the arc's start as a position (negative: the scale's start, or
// its top for a bipolar knob). Colours come from the palette and the accent given.
void drawKnobFace(ImDrawList* list, ImVec2 centre, float radius, float position, bool bipolar, float hover,
                  float reference, const ImVec4& accent, float s);

} // namespace sk
