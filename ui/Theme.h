// The window's theme choice, fonts and ImGui style. The choice (DARK or LIGHT and a
// softness per theme) lives in the per-user settings file, so every window on the
// computer shares it; the palette is computed from it and the style from the palette.
#pragma once

#include "ui/Palette.h"

#include <imgui.h>

namespace sk {

struct ThemeChoice {
    bool light = false;
    int lightSoftness = Palette::kDefaultLightSoftness;
    int darkSoftness = Palette::kDefaultDarkSoftness;

    // The softness of the chosen theme, as stored.
    int softness() const noexcept { return light ? lightSoftness : darkSoftness; }
};

struct WindowFonts {
    ImFont* body = nullptr;
    ImFont* headline = nullptr;
    ImFont* medium = nullptr;
    ImFont* display = nullptr;
    ImFont* small = nullptr;
};

class Theme {
public:
    // The choice as the settings hold it (loaded from disk once per process).
    static ThemeChoice read();
    // Each change below is made in the settings under their lock; the values in
    // memory stay whether or not the file can be written.
    // Picks a theme and writes the settings file.
    static void chooseTheme(bool light);
    // Sets the current theme's softness (clamped to 0..100); writes the file when asked.
    static void setSoftness(int softness, bool writeFile);
    // Gives the current theme its own softness back and writes the file.
    static void resetSoftness();

    // A font size in whole pixels at a UI scale, at least 1.
    static float fontPixels(float logical, float uiScale) noexcept;
    // Clears the atlas and adds the window's five fonts at a UI scale; the body font
    // comes first so that it is ImGui's default. Builds the atlas.
    static WindowFonts loadFonts(ImFontAtlas& atlas, float uiScale);

    // The style's metrics at a UI scale and its colours from a palette.
    static void writeMetrics(ImGuiStyle& style, float uiScale) noexcept;
    static void writeColours(ImGuiStyle& style, const Palette& palette) noexcept;
};

} // namespace sk
