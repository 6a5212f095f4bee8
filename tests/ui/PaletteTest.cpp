/*
 * Checks the palette computed from a light or dark theme and a softness amount. It also checks the
 * ImGui style colours and metrics written from that palette, and the font pixel sizes. Expected
 * softened colours are rebuilt with toward from each theme's base value and a softening target, so
 * each test states the blend weight it expects.
 */
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace ORVA_TEST_FILE {

namespace {

// Each channel is compared separately within 1e-5, which allows for float rounding in the palette
// maths. Each failure is labelled with the colour's name.
void expectColour(const ImVec4& got, const ImVec4& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
    EXPECT_NEAR(got.w, want.w, 1e-5f) << what;
}

// Linear blend per channel, alpha included. w = 0 returns c and w = 1 returns t. With w = 0.65, a
// channel of 0.957 moving toward 0.55 gives 0.957 + (0.55 - 0.957) × 0.65 ≈ 0.692.
ImVec4 toward(const ImVec4& c, const ImVec4& t, float w)
{
    return ImVec4(c.x + (t.x - c.x) * w, c.y + (t.y - c.y) * w, c.z + (t.z - c.z) * w, c.w + (t.w - c.w) * w);
}

TEST(Palette, SoftnessZeroGivesTheTablesValues)
{
    // Softness 0 leaves every checked colour at the theme table's values.
    const sk::Palette dark = sk::Palette::compute(false, 0);
    expectColour(dark.bgDeep, ImVec4(0.047f, 0.045f, 0.043f, 1), "dark bgDeep");
    expectColour(dark.accent, ImVec4(0.434f, 0.78f, 0.583f, 1), "dark accent");
    expectColour(dark.textDim, ImVec4(0.663f, 0.643f, 0.62f, 1), "dark textDim");
    expectColour(dark.shade, ImVec4(0, 0, 0, 1), "dark shade");
    EXPECT_FALSE(dark.themeIsLight);
    EXPECT_FLOAT_EQ(dark.glowStrength, 1.0f);
    EXPECT_FLOAT_EQ(dark.trackAlpha, 0.34f);

    const sk::Palette light = sk::Palette::compute(true, 0);
    expectColour(light.bgDeep, ImVec4(0.878f, 0.886f, 0.902f, 1), "light bgDeep");
    expectColour(light.accent, ImVec4(0.243f, 0.588f, 0.42f, 1), "light accent");
    expectColour(light.textDim, ImVec4(0.369f, 0.388f, 0.42f, 1), "light textDim");
    expectColour(light.knobTopHover, ImVec4(1, 1, 1, 1), "light knobTopHover");
    EXPECT_TRUE(light.themeIsLight);
    EXPECT_FLOAT_EQ(light.glowStrength, 2.1f);
    EXPECT_FLOAT_EQ(light.trackAlpha, 0.14f);
}

TEST(Palette, FullSoftnessPerTheme)
{
    // At full softness the light theme moves surfaces 65 % toward a mid grey and moves dim text 70
    // % toward a darker grey. It scales accent and warn by 0.84 while keeping their alpha at 1.
    const sk::Palette light = sk::Palette::compute(true, 100);
    const ImVec4 lightTarget(0.55f, 0.56f, 0.58f, 1);
    expectColour(light.panel, toward(ImVec4(0.957f, 0.961f, 0.969f, 1), lightTarget, 0.65f), "light panel");
    expectColour(light.popupBg, toward(ImVec4(0.988f, 0.989f, 0.992f, 1), lightTarget, 0.65f), "light popupBg");
    expectColour(light.textDim, toward(ImVec4(0.369f, 0.388f, 0.42f, 1), ImVec4(0.22f, 0.235f, 0.26f, 1), 0.7f),
                 "light textDim");
    expectColour(light.accent, ImVec4(0.243f * 0.84f, 0.588f * 0.84f, 0.42f * 0.84f, 1), "light accent");
    expectColour(light.warn, ImVec4(0.784f * 0.84f, 0.329f * 0.84f, 0.278f * 0.84f, 1), "light warn");
    // Neither softened nor scaled.
    expectColour(light.text, ImVec4(0.106f, 0.118f, 0.137f, 1), "light text");

    // The dark theme moves surfaces only 30 % toward its target and leaves accent and dim text as
    // they are at softness 0.
    const sk::Palette dark = sk::Palette::compute(false, 100);
    const ImVec4 darkTarget(0.42f, 0.44f, 0.47f, 1);
    expectColour(dark.panel, toward(ImVec4(0.09f, 0.086f, 0.082f, 1), darkTarget, 0.30f), "dark panel");
    expectColour(dark.knobRim, toward(ImVec4(0.365f, 0.355f, 0.343f, 1), darkTarget, 0.30f), "dark knobRim");
    expectColour(dark.accent, ImVec4(0.434f, 0.78f, 0.583f, 1), "dark accent");
    expectColour(dark.textDim, ImVec4(0.663f, 0.643f, 0.62f, 1), "dark textDim");
}

TEST(Palette, SoftnessIsClampedAndRepeatable)
{
    // Softness is clamped to 0..100: 250 matches 100, and -40 matches the plain dark palette.
    const sk::Palette over = sk::Palette::compute(true, 250);
    const sk::Palette full = sk::Palette::compute(true, 100);
    expectColour(over.panel, full.panel, "above 100");
    const sk::Palette under = sk::Palette::compute(false, -40);
    expectColour(under.panel, sk::Palette::dark().panel, "below 0");
    // Computing again from the same choice never drifts.
    sk::Palette again = sk::Palette::compute(true, 60);
    for (int i = 0; i < 5; ++i)
        again = sk::Palette::compute(true, 60);
    expectColour(again.accent, sk::Palette::compute(true, 60).accent, "repeat");
}

TEST(Palette, StyleColoursFollowThePalette)
{
    // A context exists around the Theme calls. The style written here is a standalone ImGuiStyle,
    // so the context's own style is untouched.
    ImGuiContext* const context = ImGui::CreateContext();
    ImGuiStyle style;
    const sk::Palette p = sk::Palette::compute(false, 0);
    sk::Theme::writeColours(style, p);
    expectColour(style.Colors[ImGuiCol_WindowBg], p.bgDeep, "WindowBg");
    // The border is the half-way mix of the line and combo border colours. The text selection uses
    // amber at alpha 0.26.
    expectColour(style.Colors[ImGuiCol_Border], sk::mix(p.line, p.comboBorder, 0.5f), "Border");
    expectColour(style.Colors[ImGuiCol_TextSelectedBg], ImVec4(p.amber.x, p.amber.y, p.amber.z, 0.26f),
                 "TextSelectedBg");
    expectColour(style.Colors[ImGuiCol_ScrollbarBg], ImVec4(0, 0, 0, 0), "ScrollbarBg");
    // Metrics scale by the factor: rounding becomes 7 × 1.2 = 8.4 and padding 12 × 1.2 = 14.4,
    // while the border stays at 1 px.
    sk::Theme::writeMetrics(style, 1.2f);
    EXPECT_FLOAT_EQ(style.ChildRounding, 7.0f * 1.2f);
    EXPECT_FLOAT_EQ(style.ChildBorderSize, 1.0f);
    EXPECT_FLOAT_EQ(style.WindowPadding.x, 12.0f * 1.2f);
    ImGui::DestroyContext(context);
}

TEST(Palette, FontSizesRoundToWholePixels)
{
    const struct {
        float logical, scale, pixels;
    } table[] = {
        {15.0f, 0.85f, 13.0f}, {12.5f, 0.85f, 11.0f}, {27.0f, 1.4f, 38.0f}, {17.5f, 1.0f, 18.0f}, {15.0f, 0.01f, 1.0f},
    };
    // Logical size times scale, rounded to the nearest pixel with a minimum of 1. 15 × 0.85 =
    // 12.75 gives 13, 17.5 × 1.0 gives 18, and 15 × 0.01 = 0.15 still gives 1.
    for (const auto& row : table)
        EXPECT_FLOAT_EQ(sk::Theme::fontPixels(row.logical, row.scale), row.pixels) << row.logical << " x " << row.scale;

    ImGuiContext* const context = ImGui::CreateContext();
    const sk::WindowFonts fonts = sk::Theme::loadFonts(*ImGui::GetIO().Fonts, 0.85f);
    ASSERT_NE(fonts.body, nullptr);
    // The body font must be first in the atlas, because ImGui uses the first loaded font as its
    // default.
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], fonts.body);
    EXPECT_FLOAT_EQ(fonts.body->FontSize, 13.0f);
    EXPECT_FLOAT_EQ(fonts.small->FontSize, 11.0f);
    EXPECT_FLOAT_EQ(fonts.display->FontSize, 23.0f);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 5);
    ImGui::DestroyContext(context);
}

} // namespace

} // namespace ORVA_TEST_FILE
