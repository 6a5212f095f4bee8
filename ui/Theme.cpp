/*
 * Reads and changes the theme choice held in SettingsFile, and turns a UI scale and a palette into
 * ImGui fonts and style values. Each settings call holds SettingsFile's mutex around load, the
 * change and, where asked, save, so calls from different windows in one process do not interleave.
 * Fonts are rasterised from embedded TrueType data into the caller's atlas. Metrics and colours
 * are written straight into the caller's style.
 */
#include "ui/Theme.h"

#include "engine/store/SettingsFile.h"
#include "resources/Resources.h"

#include <algorithm>
#include <mutex>

#include <cmath>

namespace sk {

ThemeChoice Theme::read()
{
    ThemeChoice choice;
    {
        const std::lock_guard<std::mutex> lock(SettingsFile::mutex);
        SettingsFile::load();
        // The theme flag is read under one lock and the softnesses under a second. Both softnesses
        // are clamped to 0..100, so an out-of-range stored value never reaches the caller.
        choice.light = SettingsFile::values.lightTheme;
    }
    const std::lock_guard<std::mutex> lock(SettingsFile::mutex);
    choice.lightSoftness = std::clamp<int>(SettingsFile::values.lightSoftness, 0, 100);
    choice.darkSoftness = std::clamp<int>(SettingsFile::values.darkSoftness, 0, 100);
    return choice;
}

void Theme::chooseTheme(bool light)
{
    const std::lock_guard<std::mutex> lock(SettingsFile::mutex);
    SettingsFile::load();
    SettingsFile::values.lightTheme = light;
    SettingsFile::save();
}

void Theme::setSoftness(int softness, bool writeFile)
{
    const std::lock_guard<std::mutex> lock(SettingsFile::mutex);
    SettingsFile::load();
    // Only the current theme's field changes. For example, 130 under LIGHT stores 100 in
    // lightSoftness and leaves darkSoftness as stored.
    const int value = std::clamp(softness, 0, 100);
    if (SettingsFile::values.lightTheme)
        SettingsFile::values.lightSoftness = value;
    else
        SettingsFile::values.darkSoftness = value;
    // With writeFile false the new value lives only in memory until a later save writes the file.
    if (writeFile)
        SettingsFile::save();
}

void Theme::resetSoftness()
{
    const std::lock_guard<std::mutex> lock(SettingsFile::mutex);
    SettingsFile::load();
    // Only the current theme's softness goes back to its palette default; the other theme keeps
    // its own.
    if (SettingsFile::values.lightTheme)
        SettingsFile::values.lightSoftness = Palette::kDefaultLightSoftness;
    else
        SettingsFile::values.darkSoftness = Palette::kDefaultDarkSoftness;
    SettingsFile::save();
}

float Theme::fontPixels(float logical, float uiScale) noexcept
{
    // Rounds to whole pixels. For example, 15 at scale 1.2 gives 18, and 12.5 at 0.85 gives
    // 10.625, which becomes 11. Anything that rounds below 1 is raised to 1.
    const float px = static_cast<float>(std::lround(logical * uiScale));
    return px < 1.0f ? 1.0f : px;
}

namespace {

ImFont* addFont(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, float pixels, int overH, int overV,
                float brighten)
{
    ImFontConfig config;
    // The atlas does not own the embedded font bytes, so clearing or destroying it never frees
    // them.
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = overH;
    config.OversampleV = overV;
    config.PixelSnapH = true;
    // Values above 1 brighten the rasterised glyphs; only the body (1.1) and small (1.16) fonts
    // use this.
    config.RasterizerMultiply = brighten;
    // AddFontFromMemoryTTF takes a non-const pointer, hence the cast.
    return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels, &config);
}

} // namespace

WindowFonts Theme::loadFonts(ImFontAtlas& atlas, float s)
{
    namespace r = sk::resources;
    // Clearing first drops the fonts of any earlier scale, so every ImFont pointer from a previous
    // call is invalid after this. Body is added first and so becomes the atlas's default font.
    atlas.Clear();
    WindowFonts fonts;
    fonts.body = addFont(atlas, r::barlowMedium, r::barlowMediumSize, fontPixels(15.0f, s), 2, 1, 1.1f);
    fonts.headline = addFont(atlas, r::barlowSemiBold, r::barlowSemiBoldSize, fontPixels(25.0f, s), 2, 2, 1.0f);
    fonts.medium = addFont(atlas, r::barlowMedium, r::barlowMediumSize, fontPixels(17.5f, s), 2, 2, 1.0f);
    fonts.display = addFont(atlas, r::antonRegular, r::antonRegularSize, fontPixels(27.0f, s), 2, 2, 1.0f);
    fonts.small = addFont(atlas, r::barlowMedium, r::barlowMediumSize, fontPixels(12.5f, s), 2, 1, 1.16f);
    // Build rasterises all five fonts at once, so a scale change costs a full rebuild.
    atlas.Build();
    return fonts;
}

void Theme::writeMetrics(ImGuiStyle& style, float s) noexcept
{
    // Paddings, spacings and roundings scale with s. Border sizes stay at 1 px and the circle
    // error stays fixed, so borders do not thicken at larger steps.
    style.WindowRounding = 0.0f;
    style.WindowPadding = ImVec2(12.0f * s, 10.0f * s);
    style.FramePadding = ImVec2(8.0f * s, 5.0f * s);
    style.ItemSpacing = ImVec2(8.0f * s, 6.0f * s);
    style.ChildBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    style.ChildRounding = 7.0f * s;
    style.PopupRounding = 8.0f * s;
    style.FrameRounding = 4.0f * s;
    style.GrabRounding = 4.0f * s;
    style.ScrollbarSize = 9.0f * s;
    style.ScrollbarRounding = 5.0f * s;
    style.CircleTessellationMaxError = 0.12f;
}

void Theme::writeColours(ImGuiStyle& style, const Palette& p) noexcept
{
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = p.text;
    c[ImGuiCol_TextDisabled] = p.textDim;
    c[ImGuiCol_WindowBg] = p.bgDeep;
    c[ImGuiCol_ChildBg] = p.panel;
    c[ImGuiCol_PopupBg] = p.popupBg;
    c[ImGuiCol_Border] = mix(p.line, p.comboBorder, 0.5f);
    c[ImGuiCol_FrameBg] = p.comboButton;
    c[ImGuiCol_FrameBgHovered] = p.comboButtonHover;
    c[ImGuiCol_FrameBgActive] = mix(p.comboButtonHover, p.panelRaised, 0.5f);
    // The scrollbar track is fully transparent, so only the grab shows over the panel behind it.
    c[ImGuiCol_ScrollbarBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    c[ImGuiCol_ScrollbarGrab] = mix(p.line, p.text, 0.06f);
    c[ImGuiCol_ScrollbarGrabHovered] = mix(p.line, p.text, 0.2f);
    c[ImGuiCol_ScrollbarGrabActive] = mix(p.line, p.amber, 0.45f);
    c[ImGuiCol_CheckMark] = p.amber;
    c[ImGuiCol_SliderGrab] = mix(p.amber, p.text, 0.1f);
    c[ImGuiCol_SliderGrabActive] = p.amberLight;
    c[ImGuiCol_Button] = p.panelRaised;
    c[ImGuiCol_ButtonHovered] = mix(p.panelRaised, p.line, 0.6f);
    c[ImGuiCol_ButtonActive] = mix(p.panelRaised, p.amber, 0.24f);
    c[ImGuiCol_Header] = mix(p.panelRaised, p.amber, 0.2f);
    c[ImGuiCol_HeaderHovered] = mix(p.panelRaised, p.text, 0.075f);
    c[ImGuiCol_HeaderActive] = mix(p.panelRaised, p.amber, 0.32f);
    c[ImGuiCol_Separator] = mix(p.line, p.panel, 0.25f);
    c[ImGuiCol_PlotHistogram] = p.amber;
    c[ImGuiCol_TextSelectedBg] = ImVec4(p.amber.x, p.amber.y, p.amber.z, 0.26f);
    // The keyboard-navigation highlight of this ImGui version.
    c[ImGuiCol_NavHighlight] = ImVec4(p.amber.x, p.amber.y, p.amber.z, 0.7f);
    // The modal dim is a fixed dark wash with half alpha, the same under either palette.
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.02f, 0.03f, 0.05f, 0.5f);
}

} // namespace sk
