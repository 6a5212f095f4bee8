/*
 * Checks the knob face's geometry helpers and its drawing. knobAngle and knobArcSegments are
 * tested as plain functions. drawKnobFace is run inside a one-frame headless ImGui context and
 * judged by the vertices it appends to the window's draw list.
 */
#include "ui/KnobFace.h"

#include "HeadlessImGui.h"
#include "ui/Palette.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ORVA_TEST_FILE {

namespace {

constexpr float kPi = 3.14159265358979f;

// Vertices the face added to the window's draw list, and whether all are finite.
struct Drawn {
    int vertices = 0;
    bool finite = true;
};

// Builds a fresh context on each call, so no draw list or hover state carries over. It draws one
// face centred at (100,100) in the accent colour and counts only the vertices added after the
// list's size at entry.
Drawn drawFace(float position, float radius, float hover = 0.0f)
{
    Drawn out;
    sk::test::HeadlessImGui imgui;
    imgui.frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int first = list->VtxBuffer.Size;
        sk::drawKnobFace(list, ImVec2(100.0f, 100.0f), radius, position, false, hover, -1.0f, sk::palette().accent,
                         1.0f);
        out.vertices = list->VtxBuffer.Size - first;
        for (int i = first; i < list->VtxBuffer.Size; ++i)
            out.finite = out.finite && std::isfinite(list->VtxBuffer[i].pos.x) &&
                         std::isfinite(list->VtxBuffer[i].pos.y);
    });
    return out;
}

TEST(KnobFace, TheScaleRunsFromLowerLeftOverTheTopToLowerRight)
{
    // Angles are in screen space, where y points down. At 0.75π the point (cos, sin) is (-0.71,
    // 0.71), lower left. At 1.5π it is (0, -1), the top. At 2.25π it is (0.71, 0.71), lower right.
    // Positions above 1 clamp to the end, and NaN falls back to the start.
    EXPECT_FLOAT_EQ(sk::knobAngle(0.0f), 0.75f * kPi);
    EXPECT_FLOAT_EQ(sk::knobAngle(0.5f), 1.5f * kPi);
    EXPECT_FLOAT_EQ(sk::knobAngle(1.0f), 2.25f * kPi);
    EXPECT_FLOAT_EQ(sk::knobAngle(2.0f), 2.25f * kPi);
    EXPECT_FLOAT_EQ(sk::knobAngle(std::nanf("")), 0.75f * kPi);
    EXPECT_EQ(sk::knobArcSegments(1.5f * kPi), 84);
    EXPECT_EQ(sk::knobArcSegments(0.05f), 6);
}

TEST(KnobFace, AKnobAtZeroDrawsNoValueArcAndNoRibbon)
{
    const Drawn zero = drawFace(0.0f, 23.0f);
    const Drawn some = drawFace(40.0f / 150.0f, 23.0f);
    EXPECT_TRUE(zero.finite);
    EXPECT_TRUE(some.finite);
    EXPECT_GT(some.vertices, zero.vertices + 5 * 7) << "the ribbon and the value arc add vertices";
}

TEST(KnobFace, DegenerateInputsDrawNothingOrStayFinite)
{
    // A zero or NaN radius must add no vertices at all, while bad positions must still give a
    // drawable, finite face.
    EXPECT_EQ(drawFace(0.5f, 0.0f).vertices, 0) << "a zero radius draws nothing";
    EXPECT_EQ(drawFace(0.5f, std::nanf("")).vertices, 0);
    const Drawn nan = drawFace(std::numeric_limits<float>::quiet_NaN(), 23.0f, 1.0f);
    EXPECT_TRUE(nan.finite);
    EXPECT_GT(nan.vertices, 0);
    EXPECT_TRUE(drawFace(1e30f, 23.0f).finite);
}

} // namespace

} // namespace ORVA_TEST_FILE
