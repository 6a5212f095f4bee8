// The page header's artwork: the hand-drawn marker stroke under the wordmark and the
// black wordmark box. Everything that looks random is drawn from a counter-based
// generator seeded by the stroke's name, so a stroke is the same in every frame and run.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace sk {

// The marker red of the header; it does not follow the theme.
inline const ImVec4 kMarkerRed{0.769f, 0.078f, 0.114f, 1.0f};

// 32-bit FNV-1a of the bytes (offset basis 0x811C9DC5, prime 0x01000193).
std::uint32_t fnv1a32(std::string_view bytes) noexcept;
// The mulberry32 output step of a 32-bit state: a value in [0, 1).
float mulberryMix(std::uint32_t state) noexcept;
inline constexpr std::uint32_t kMulberryStep = 0x6D2B79F5u;

// How much of a stroke a progress value shows.
struct StrokeProgress {
    float drawnLength; // Ld
    float strength;    // a
    float drip;        // d
};
StrokeProgress strokeProgress(float length, float progress) noexcept;
// Soft dabs and specks of a stroke of length L and thickness T at UI scale s.
int strokeDabCount(float length, float thickness) noexcept;
int strokeSpeckCount(float length, float thickness, float s) noexcept;

// Draws the marker stroke from P along a 1.5-degree rise, length L, thickness T,
// colour C, named for its randomness, at a progress 0..1 of its fade-in.
void drawHeaderArtwork(ImDrawList* list, ImVec2 start, float length, float thickness, const ImVec4& colour,
                       std::string_view name, float progress, bool withDrip, float s);

// The wordmark: white text in a black box with a red outline, alike in both themes.
void drawWordmarkBox(ImDrawList* list, ImVec2 a, ImVec2 b, ImVec2 textAt, const char* text, float s);

// The emblem's angle after one frame: turning at 40 degrees a second while the job
// works, else finishing its turn (fast at first, at least 0.35 rad/s) and resting at 0.
float turnEmblem(float angle, float frameSeconds, bool turning) noexcept;

// A filled ellipse of the given radii turned by an angle (radians).
void fillEllipse(ImDrawList* list, ImVec2 centre, float rx, float ry, float angle, ImU32 colour, int segments);

} // namespace sk
