/*
 * Drives the knob widgets through a headless ImGui context with synthetic mouse input. It checks
 * the value they leave, the state they report, what they draw and how values are formatted. Each
 * gesture row gets a fresh context and knob and moves the pointer onto the knob centre. It then
 * waits two frames and presses, moves and releases one frame at a time. Drawing tests measure the
 * vertices appended to the window draw list between two points in the same frame.
 */
#include "HeadlessImGui.h"

#include "ui/Knob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::HeadlessImGui;

// Value units per pixel of vertical drag, so 220 px spans the whole 0 to 150 range. A 66 px drag
// gives 66 × 150 / 220 = 45.
constexpr float kAmountSpeed = 150.0f / 220.0f;

// The amount knob's configuration: wiper and dot, no drag field, 46 px.
struct AmountKnob {
    explicit AmountKnob(float start) : value(start) {}

    float value;
    bool changed = false;
    ImVec2 origin{40.0f, 40.0f};

    void draw()
    {
        ImGui::SetCursorScreenPos(origin);
        // OR-ing with the previous flag keeps a change seen in any earlier frame. A gesture spans
        // several frames, and its last frame may report nothing.
        changed = sk::knobFloat("Level", value, 0.0f, 150.0f, kAmountSpeed, "%.0f%%", sk::kKnobWiperDot, 46.0f,
                                sk::kKnobNoInput, 10) || changed;
        if (sk::resetOnDoubleClick(value, 100.0f))
            changed = true;
    }
};

struct Gesture {
    const char* name;
    float start;
    // Mouse moves after the press, in pixels (negative = up); empty = no drag.
    std::vector<float> moves;
    float wheel;
    int clicks; // quick clicks without movement
    float expected;
};

TEST(Knob, GesturesTable)
{
    // Expected values follow kAmountSpeed. 100 dragged up 220 px would reach 250 and clamps to
    // 150. 40 dragged down 300 px would fall by about 205 and clamps to 0. Three 22 px steps add 3
    // × 15 = 45 and reach 145.
    const Gesture table[] = {
        {"drag up 220 px raises by 150", 0.0f, {-220.0f}, 0.0f, 0, 150.0f},
        {"drag past the top stays at the maximum", 100.0f, {-220.0f, -100.0f}, 0.0f, 0, 150.0f},
        {"drag down 66 px lowers by 45", 100.0f, {66.0f}, 0.0f, 0, 55.0f},
        {"drag below the bottom stops at 0", 40.0f, {300.0f}, 0.0f, 0, 0.0f},
        {"small steps add up", 100.0f, {-22.0f, -22.0f, -22.0f}, 0.0f, 0, 145.0f},
        {"the wheel does not turn the knob", 80.0f, {}, 3.0f, 0, 80.0f},
        {"a double-click resets", 40.0f, {}, 0.0f, 2, 100.0f},
        {"a single click changes nothing", 40.0f, {}, 0.0f, 1, 40.0f},
    };
    for (const Gesture& g : table) {
        SCOPED_TRACE(g.name);
        HeadlessImGui ui;
        AmountKnob knob{g.start};
        // The knob is 46 px wide, so its centre is 23 px in from the cursor position.
        const float cx = knob.origin.x + 23.0f;
        // The title line sits above the face.
        const float cy = knob.origin.y + ImGui::GetTextLineHeightWithSpacing() + 23.0f;
        ui.mouse(cx, cy);
        // Two idle frames before the press. The first frame creates the window, and ImGui can only
        // find that window under the pointer from the next frame on.
        ui.frame([&] { knob.draw(); });
        ui.frame([&] { knob.draw(); });
        if (g.clicks > 0) {
            for (int i = 0; i < g.clicks; ++i) {
                ui.mouse(cx, cy, true);
                // Each press and each release lasts 0.03 s, so the second press comes 0.06 s after
                // the first, well inside the default double-click time. No frame moves the
                // pointer, so nothing counts as a drag.
                ui.frame([&] { knob.draw(); }, 0.03f);
                ui.mouse(cx, cy, false);
                ui.frame([&] { knob.draw(); }, 0.03f);
            }
        } else if (!g.moves.empty()) {
            ui.mouse(cx, cy, true);
            ui.frame([&] { knob.draw(); });
            // y accumulates, so each move is relative to the previous position, not to the press
            // point.
            float y = cy;
            for (const float dy : g.moves) {
                y += dy;
                ui.mouse(cx, y, true);
                ui.frame([&] { knob.draw(); });
            }
            // The release happens at the last position, so the release frame adds no movement.
            ui.mouse(cx, y, false);
            ui.frame([&] { knob.draw(); });
        }
        if (g.wheel != 0.0f) {
            ui.wheel(g.wheel);
            ui.frame([&] { knob.draw(); });
        }
        EXPECT_NEAR(knob.value, g.expected, 1e-3f);
        // changed must be true exactly when the value ended up different, so a gesture that does
        // nothing must not report a change.
        EXPECT_EQ(knob.changed, g.expected != g.start);
    }
}

TEST(Knob, StateFollowsTheValue)
{
    HeadlessImGui ui;
    // The pointer is well outside the window, so the knob reports neither hover nor activity.
    ui.mouse(-100.0f, -100.0f);
    float value = 75.0f;
    const float kMin = 0.0f, kMax = 150.0f;
    sk::KnobState k;
    ui.frame([&] {
        ImGui::SetCursorScreenPos(ImVec2(10.0f, 10.0f));
        k = sk::knobWithDrag("K", ImGuiDataType_Float, &value, &kMin, &kMax, 0.0f,
                             "%.0f", 46.0f, sk::kKnobNoTitle | sk::kKnobNoInput);
    });
    // Size 46 gives radius 23. With no title line, the centre is the cursor (10,10) plus 23 on
    // both axes.
    EXPECT_FLOAT_EQ(k.radius, 23.0f);
    EXPECT_FLOAT_EQ(k.centre.x, 33.0f);
    EXPECT_FLOAT_EQ(k.centre.y, 33.0f);
    // 75 in 0..150 is t = 0.5, which maps to 1.5π. Its sine is -1 because screen y points down.
    EXPECT_FLOAT_EQ(k.t, 0.5f);
    // Half way is the top of the scale.
    EXPECT_NEAR(k.angle, 1.5f * 3.14159265f, 1e-5f);
    EXPECT_NEAR(k.angleSin, -1.0f, 1e-5f);
    EXPECT_FALSE(k.hovered);
    EXPECT_FALSE(k.active);

    // Size 0 makes the knob four text lines wide.
    ui.frame([&] {
        k = sk::knobWithDrag("K", ImGuiDataType_Float, &value, &kMin, &kMax, 0.0f,
                             "%.0f", 0.0f, sk::kKnobNoTitle | sk::kKnobNoInput);
        // Checked inside the frame, because the text line height comes from the font that is
        // current during the frame.
        EXPECT_FLOAT_EQ(k.radius, 2.0f * ImGui::GetTextLineHeight());
    });
}

TEST(Knob, TransparentColoursLeaveOnlyTheTitle)
{
    HeadlessImGui ui;
    float value = 60.0f;
    int titleOnly = 0, knob = 0;
    ui.frame([&] {
        ImDrawList* const list = ImGui::GetWindowDrawList();
        // The vertices from the title alone give the baseline the knob is compared to.
        const int before = list->VtxBuffer.Size;
        ImGui::TextUnformatted("De-ess");
        titleOnly = list->VtxBuffer.Size - before;

        const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, clear);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, clear);
        ImGui::PushStyleColor(ImGuiCol_Button, clear);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, clear);
        const int start = list->VtxBuffer.Size;
        sk::knobFloat("De-ess", value, 0.0f, 150.0f, kAmountSpeed, "%.0f%%", sk::kKnobWiperDot, 46.0f,
                      sk::kKnobNoInput, 10);
        knob = list->VtxBuffer.Size - start;
        ImGui::PopStyleColor(4);
    });
    EXPECT_GT(titleOnly, 0);
    // ImGui's draw list skips shapes whose colour has zero alpha. With every button and frame
    // colour clear, the knob may add nothing beyond its title text.
    EXPECT_EQ(knob, titleOnly);
}

TEST(Knob, VariantsDrawWithTheStyleColours)
{
    HeadlessImGui ui;
    const int variants[] = {sk::kKnobTick, sk::kKnobDot,     sk::kKnobWiper, sk::kKnobWiperOnly,
                            sk::kKnobWiperDot, sk::kKnobStepped, sk::kKnobSpace};
    // One context serves all variants, and each frame measures only its own knob.
    for (const int variant : variants) {
        SCOPED_TRACE(variant);
        float value = 0.7f;
        int drawn = 0;
        ui.frame([&] {
            ImDrawList* const list = ImGui::GetWindowDrawList();
            const int before = list->VtxBuffer.Size;
            sk::knobFloat("##v", value, 0.0f, 1.0f, 0.0f, nullptr, variant, 40.0f, sk::kKnobNoInput, 5);
            drawn = list->VtxBuffer.Size - before;
        });
        EXPECT_GT(drawn, 0);
    }
}

TEST(Knob, ArcStaysOnItsCircle)
{
    HeadlessImGui ui;
    const float pi = 3.14159265f;
    const float sweeps[][2] = {{0.75f * pi, 1.5f * pi}, {1.5f * pi, 2.25f * pi}, {0.2f, 1.4f}, {2.0f, 2.3f}};
    for (const auto& sweep : sweeps) {
        ui.frame([&] {
            ImDrawList* const list = ImGui::GetWindowDrawList();
            const int before = list->VtxBuffer.Size;
            const ImVec2 c(200.0f, 200.0f);
            sk::drawKnobArc(c, 100.0f, sweep[0], sweep[1], 1.0f, ImVec4(1, 1, 1, 1), 32);
            ASSERT_GT(list->VtxBuffer.Size, before);
            for (int i = before; i < list->VtxBuffer.Size; ++i) {
                const ImVec2 p = list->VtxBuffer[i].pos;
                const float r = std::hypot(p.x - c.x, p.y - c.y);
                // One cubic holds a sweep of up to a quarter turn within 0.03 % of the
                // radius; the stroke adds its width and fringe.
                EXPECT_NEAR(r, 100.0f, 2.0f) << "sweep " << sweep[0] << ".." << sweep[1];
            }
        });
    }
}

TEST(Knob, ValueText)
{
    const std::pair<float, const char*> table[] = {
        {0.0f, "off"}, {0.49f, "off"}, {-3.0f, "off"}, {NAN, "off"}, {1.0f, "1%"}, {100.0f, "100%"}, {149.6f, "150%"},
    };
    // Values that round to 0, negative values and NaN read "off". Others round to the nearest
    // whole percent, so 149.6 reads 150%.
    for (const auto& [value, text] : table)
        EXPECT_EQ(sk::knobValueText(value), text) << value;
}

} // namespace

} // namespace ORVA_TEST_FILE
