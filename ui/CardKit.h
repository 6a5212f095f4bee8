// The small drawing and widget kit of the DAZA page: the card table and its accent
// rule, card frames, gradients, button faces, hover animations, popup fade-ins and
// UTF-8 eliding and wrapping. Lengths are logical pixels times the UI scale s.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace sk {

// One card of the page grid, in logical pixels on the 960 x 724 page.
struct PageCard {
    const char* id;
    float x, y, w, h;
    bool scrolls;
};

enum PageCardIndex : int { kCardLoad, kCardAmount, kCardListen, kCardReport, kCardAlign, kCardSave, kCardCount };

extern const PageCard kPageCards[kCardCount];

// Whether a card frame shows its accent for a DAZA stage and the has-lead flag.
bool cardAccentShown(int card, std::int32_t stage, bool hasLead) noexcept;

// Widget id -> (value, last update time); popup window id -> (start, last seen).
using AnimationMap = std::map<ImGuiID, std::pair<float, double>>;
using PopupFadeMap = std::map<ImGuiID, std::pair<double, double>>;

// Widget state shared by the page's sections for one window.
struct CardKit {
    static constexpr std::size_t kAnimationLimit = 1500;
    static constexpr std::size_t kKnobValueLimit = 800;
    static constexpr std::size_t kPopupLimit = 64;

    float scale = 1.0f;
    ImVec4 currentAccent{0.434f, 0.78f, 0.583f, 1.0f};
    AnimationMap buttonAnimations;
    AnimationMap knobDisplayValues;
    PopupFadeMap popupFadeIns;
    int requestedCursor = -1;
    ImFont* fontMedium = nullptr;
};

// The framework's cursor kinds a widget may ask for.
enum CursorKind : int { kCursorArrow = 0, kCursorCaret = 1, kCursorHand = 3 };

void fillVerticalGradient(ImDrawList* list, ImVec2 a, ImVec2 b, const ImVec4& top, const ImVec4& bottom,
                          float rounding, ImDrawFlags corners = ImDrawFlags_RoundCornersAll);
void drawCardFrame(ImDrawList* list, ImVec2 p0, ImVec2 p1, float rounding, float s, const ImVec4* accent,
                   bool accentShown);
void drawButtonFace(ImDrawList* list, ImVec2 a, ImVec2 b, float rounding, float thickness, float hover, bool pressed,
                    float strength, const ImVec4& accent);
void drawHoverGlow(ImDrawList* list, ImVec2 a, ImVec2 b, float rounding, const ImVec4& colour, float strength,
                   float hover, bool pressed);
void drawSoftShadow(ImDrawList* list, ImVec2 centre, float innerRadius, float outerRadius, const ImVec4& colour,
                    float peakAlpha);

// Eases a widget's 0..1 hover factor toward its target; a widget seen for the first
// time, or after a gap of more than 0.25 s, starts at its target.
float hoverAnimation(AnimationMap& map, ImGuiID id, bool target, float riseSeconds, float fallSeconds);
// The same with the time and frame step given, for callers outside a frame.
float hoverAnimationAt(AnimationMap& map, ImGuiID id, bool target, float riseSeconds, float fallSeconds, double now,
                       float frameStep);

// The popup fade-in's factor (0..1) after some seconds.
float popupFadeFactor(double elapsedSeconds) noexcept;
// Fades in the window being built (a popup, menu or combo list) over 0.11 s.
void fadeInPopup(PopupFadeMap& map);

enum StyledButtonKind : int { kButtonQuiet = 0, kButtonPrimary = 2, kButtonPrimaryLit = 3, kButtonGlow = 8 };

bool styledButton(CardKit& kit, const char* label, ImVec2 size, int kind, const ImVec4& glow);
bool bigPageButton(CardKit& kit, const char* id, const char* label, float width, float height, bool enabled);

// The width of the progress bar's fill for a fraction (0 when nothing is filled).
float progressFillWidth(float fraction, float width, float s) noexcept;

// Shortens UTF-8 text in the middle so that it fits the width in the current font.
std::string elideText(const std::string& text, float width);
// Wraps text at single spaces to the width in the current font.
std::string wrapText(const std::string& text, float width);

} // namespace sk
