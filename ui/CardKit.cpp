/*
 * Draws the page's cards and styled controls into ImGui draw lists and keeps the small timing
 * state their animations need. Most fills are added in white and then recoloured vertex by vertex
 * by fillVerticalGradient, which the card frame, button faces, hover glows and plain buttons all
 * build on, taking their colours from the palette. hoverAnimation and fadeInPopup keep per-item
 * state in maps keyed by ImGui id, and each map is cleared whole once it grows past its limit in
 * CardKit. The card layout table and the accent rule fix where cards sit and when their top line
 * turns to the accent colour, and the text helpers shorten or wrap strings by their measured width
 * in the current font.
 */
#include "ui/CardKit.h"

#include "ui/Palette.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sk {

// Positions and sizes are logical pixels at scale 1, as x, y, width and height after the id; a
// window at another scale multiplies them, as the window test does with its px helper.
const PageCard kPageCards[kCardCount] = {
    {"pfile", 16.0f, 66.0f, 312.0f, 152.0f, false},
    {"pamount", 340.0f, 66.0f, 604.0f, 152.0f, false},
    {"pwave", 16.0f, 228.0f, 928.0f, 224.0f, false},
    {"preport", 16.0f, 462.0f, 540.0f, 224.0f, true},
    {"palign", 564.0f, 462.0f, 380.0f, 86.0f, false},
    {"psave", 564.0f, 556.0f, 380.0f, 130.0f, false},
};

// Stage 0 means no file and 4 means prepared, as the local constants say. At stage 2, for example,
// the load, amount and align cards show the accent while listen, report and save do not. Any card
// index not in the switch gets false.
bool cardAccentShown(int card, std::int32_t stage, bool hasLead) noexcept
{
    constexpr std::int32_t kNoFile = 0, kPrepared = 4;
    switch (card) {
    case kCardLoad: return true;
    case kCardAmount: return stage != kNoFile;
    case kCardListen:
    case kCardReport:
    case kCardSave: return stage == kPrepared;
    case kCardAlign: return stage != kNoFile || hasLead;
    default: return false;
    }
}

namespace {

// The cubic 3x² − 2x³ gives 0 at 0, 0.5 at 0.5 and 1 at 1, with a flat slope at both ends. Both
// callers keep x within 0 to 1.
float smoothstep(float x) noexcept { return x * x * (3.0f - 2.0f * x); }

} // namespace

// The vertex count is read before the rectangle is added, so only the new vertices are recoloured.
// Each vertex takes the colour at its height: with a.y = 100 and b.y = 200, a vertex at y = 150
// gets the halfway mix. The white fill carries only the vertex's own alpha (lower on anti-aliased
// fringe vertices), which is multiplied in together with the style alpha. The height floor of 1
// keeps a flat rectangle from dividing by zero.
void fillVerticalGradient(ImDrawList* list, ImVec2 a, ImVec2 b, const ImVec4& top, const ImVec4& bottom,
                          float rounding, ImDrawFlags corners)
{
    const int first = list->VtxBuffer.Size;
    list->AddRectFilled(a, b, IM_COL32_WHITE, rounding, corners);
    const float height = std::max(b.y - a.y, 1.0f);
    const float styleAlpha = ImGui::GetStyle().Alpha;
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImDrawVert& v = list->VtxBuffer[i];
        const float t = std::clamp((v.pos.y - a.y) / height, 0.0f, 1.0f);
        ImVec4 c = mix(top, bottom, t);
        const float vertexAlpha = static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
        c.w *= vertexAlpha * styleAlpha;
        v.col = toU32(c);
    }
}

void drawCardFrame(ImDrawList* list, ImVec2 p0, ImVec2 p1, float r, float s, const ImVec4* accent, bool accentShown)
{
    const Palette& pal = palette();
    const ImU32 shadow = toU32(ImVec4(0.0f, 0.0f, 0.0f, 1.0f / 15.0f));
    const float spread[3] = {4.5f, 3.0f, 1.5f};
    for (const float k : spread) {
        // Each layer is a third smaller than the one outside it: offsets 0.6 k down at
        // the top, 2 k at the bottom, rounding grown by 2 k.
        list->AddRectFilled(ImVec2(p0.x - k * s, p0.y + 0.6f * k * s), ImVec2(p1.x + k * s, p1.y + 2.0f * k * s),
                            shadow, r + 2.0f * k * s);
    }
    fillVerticalGradient(list, p0, p1, mix(pal.panel, pal.panelRaised, 0.3f), mix(pal.panel, pal.bgDeep, 0.1f), r);
    list->AddRect(p0, p1, toU32(withAlpha(pal.line, 0.85f)), r, 0, 1.0f);

    const ImVec4 colour = accent != nullptr ? *accent : pal.textDim;
    const ImVec2 lineA(p0.x + r * 0.5f, p0.y + 1.5f * s);
    const ImVec2 lineB(p1.x - r * 0.5f, p0.y + 1.5f * s);
    if (accent != nullptr && accentShown) {
        fillVerticalGradient(list, ImVec2(p0.x + 1.0f, p0.y + 1.0f), ImVec2(p1.x - 1.0f, p0.y + 40.0f * s),
                             ImVec4(colour.x, colour.y, colour.z, 0.115f), ImVec4(colour.x, colour.y, colour.z, 0.0f), r,
                             ImDrawFlags_RoundCornersTop);
        list->AddLine(lineA, lineB, toU32(withAlpha(colour, 0.8f)), 1.5f * s);
    } else {
        list->AddLine(lineA, lineB, toU32(withAlpha(mix(pal.line, pal.text, 0.16f), 0.55f)), 1.5f * s);
    }
}

// m is the accent's share in the face: 0.13 * g when pressed, otherwise 0.17 + 0.07 * h times g,
// so a fully hovered enabled face gets 0.24 and a disabled one (g = 0.45) at rest gets about
// 0.077. Unpressed faces are lighter at the top and darker at the bottom, and pressed faces the
// other way. w is the width of the highlight line and the border.
void drawButtonFace(ImDrawList* list, ImVec2 a, ImVec2 b, float r, float w, float h, bool pressed, float g,
                    const ImVec4& accent)
{
    const Palette& pal = palette();
    const float m = pressed ? 0.13f * g : (0.17f + 0.07f * h) * g;
    const ImVec4 base = mix(pal.panelRaised, accent, m);
    fillVerticalGradient(list, a, b, brighter(base, pressed ? 0.94f : 1.07f), pressed ? base : brighter(base, 0.92f),
                         r);
    if (!pressed)
        list->AddLine(ImVec2(a.x + r, a.y + 1.0f), ImVec2(b.x - r, a.y + 1.0f),
                      toU32(withAlpha(mix(accent, pal.textBright, 0.3f), (0.26f + 0.14f * h) * g)), w);
    list->AddRect(a, b, toU32(withAlpha(accent, (0.4f + 0.22f * h) * g)), r, 0, w);
}

// The mix towards the glow colour is capped at 0.32. With the 0.62 strength styledButton passes,
// 0.62 * 0.55 is already 0.341, so the cap holds at every hover level unless the button is
// pressed, where 0.29 at rest rises to the cap by full hover.
void drawHoverGlow(ImDrawList* list, ImVec2 a, ImVec2 b, float rounding, const ImVec4& colour, float g, float h,
                   bool pressed)
{
    const Palette& pal = palette();
    const float o = std::min(g * 0.55f * (pressed ? 0.85f : 1.0f) * (1.0f + 0.18f * h), 0.32f);
    const ImVec4 base = mix(pal.panelRaised, colour, o);
    fillVerticalGradient(list, a, b, brighter(base, 1.05f), brighter(base, 0.93f), rounding);
    list->AddRect(a, b, toU32(withAlpha(colour, 0.42f + 0.24f * h)), rounding, 0, 1.0f);
}

// Builds a disc from a centre vertex and 7 rings of 40 points: 281 vertices and 3 * 40 + 6 * 40 *
// 6 = 1560 indices, matching exactly what is written after PrimReserve. The centre and the first
// ring have full alpha f out to r0, then alpha falls by smoothstep to 0 at r1. Nothing is drawn
// for an empty band or when f is at or below 0.002.
void drawSoftShadow(ImDrawList* list, ImVec2 c, float r0, float r1, const ImVec4& colour, float peak)
{
    const float f = peak * ImGui::GetStyle().Alpha;
    if (r1 <= r0 || f <= 0.002f)
        return;
    constexpr int kRings = 7, kPoints = 40;
    const int vertices = 1 + kRings * kPoints;
    const int indices = 3 * kPoints + 6 * kPoints * (kRings - 1);
    list->PrimReserve(indices, vertices);
    const ImVec2 uv = list->_Data->TexUvWhitePixel;
    const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    list->PrimWriteVtx(c, uv, toU32(ImVec4(colour.x, colour.y, colour.z, f)));
    for (int ring = 0; ring < kRings; ++ring) {
        const float u = static_cast<float>(ring) / (kRings - 1);
        const float radius = r0 + u * (r1 - r0);
        const float alpha = ring == 0 ? f : (1.0f - smoothstep(u)) * f;
        const ImU32 col = toU32(ImVec4(colour.x, colour.y, colour.z, alpha));
        for (int k = 0; k < kPoints; ++k) {
            const float angle = static_cast<float>(k) * 2.0f * IM_PI / kPoints;
            list->PrimWriteVtx(ImVec2(c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)), uv, col);
        }
    }
    // k wraps modulo the point count, so k + 1 at the last point returns to point 0 and closes
    // each ring.
    auto at = [base](int ring, int k) {
        return static_cast<ImDrawIdx>(base + 1 + ring * kPoints + (k % kPoints));
    };
    for (int k = 0; k < kPoints; ++k) {
        list->PrimWriteIdx(base);
        list->PrimWriteIdx(at(0, k));
        list->PrimWriteIdx(at(0, k + 1));
    }
    for (int ring = 0; ring + 1 < kRings; ++ring)
        for (int k = 0; k < kPoints; ++k) {
            list->PrimWriteIdx(at(ring, k));
            list->PrimWriteIdx(at(ring + 1, k));
            list->PrimWriteIdx(at(ring + 1, k + 1));
            list->PrimWriteIdx(at(ring, k));
            list->PrimWriteIdx(at(ring + 1, k + 1));
            list->PrimWriteIdx(at(ring, k + 1));
        }
}

// The value moves towards the goal exponentially with time constant rise or fall. At 60 frames a
// second with tau = 0.09, each frame closes about 17% of the gap. An id of 0 keeps no state. An id
// seen for the first time, or after more than 0.25 s without an update, jumps straight to the
// goal. The step is clamped to 0 to 0.1 s, and values within 0.004 of the goal snap to it.
float hoverAnimationAt(AnimationMap& map, ImGuiID id, bool target, float rise, float fall, double now, float step)
{
    const float goal = target ? 1.0f : 0.0f;
    if (id == 0)
        return goal;
    if (map.size() > CardKit::kAnimationLimit)
        map.clear();
    const auto found = map.find(id);
    if (found == map.end()) {
        map.emplace(id, std::make_pair(goal, now));
        return goal;
    }
    float value = found->second.first;
    if (now - found->second.second > 0.25) {
        value = goal;
    } else {
        const float dt = std::clamp(step, 0.0f, 0.1f);
        const float tau = target ? rise : fall;
        value += (goal - value) * (1.0f - std::exp(-dt / tau));
        if (std::fabs(goal - value) < 0.004f)
            value = goal;
    }
    found->second = std::make_pair(value, now);
    return value;
}

float hoverAnimation(AnimationMap& map, ImGuiID id, bool target, float rise, float fall)
{
    return hoverAnimationAt(map, id, target, rise, fall, ImGui::GetTime(), ImGui::GetIO().DeltaTime);
}

// Runs from 0 at the opening to 1 after 0.11 s, with 0.5 at 0.055 s.
float popupFadeFactor(double elapsed) noexcept
{
    return smoothstep(std::clamp(static_cast<float>(elapsed / 0.11), 0.0f, 1.0f));
}

// Must be called from inside the popup's window, and only vertices already in its draw list are
// faded and scaled. Each map entry holds the fade's start time and when the popup was last seen.
void fadeInPopup(PopupFadeMap& map)
{
    ImGuiWindow* const window = ImGui::GetCurrentWindow();
    const ImGuiID id = window->ID;
    if (map.size() > CardKit::kPopupLimit)
        map.clear();
    const double now = ImGui::GetTime();
    auto found = map.find(id);
    // Only a popup that comes back after a pause fades in again. One that was drawn in
    // the frame before stayed open, however long that frame took: on a slow frame (a
    // loaded machine, a software renderer) the time gap alone would start its fade
    // over, and with every frame that slow an open menu would never be seen.
    if (found == map.end() || (window->Appearing && now - found->second.second > 0.2))
        found = map.insert_or_assign(id, std::make_pair(now, now)).first;
    else
        found->second.second = now;
    const float k = popupFadeFactor(now - found->second.first);
    // Once the fade is done the vertices are left as drawn. Until then they grow from 96.5% to
    // full size about the window's corner, and their alpha is scaled by k and rounded.
    if (k >= 0.999f)
        return;
    const ImVec2 origin = window->Pos;
    const float grow = 0.965f + 0.035f * k;
    ImDrawList* const list = window->DrawList;
    for (ImDrawVert& v : list->VtxBuffer) {
        v.pos = ImVec2(origin.x + (v.pos.x - origin.x) * grow, origin.y + (v.pos.y - origin.y) * grow);
        const auto alpha = static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF) * k;
        v.col = (v.col & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha + 0.5f) << IM_COL32_A_SHIFT);
    }
}

// The label goes to channel 1 and the face to channel 0, because the face can only be drawn after
// the button exists (it needs the hover state and item rect) yet must sit under the text. The
// button's own colours are pushed transparent so ImGui draws no frame of its own.
bool styledButton(CardKit& kit, const char* label, ImVec2 size, int kind, const ImVec4& glow)
{
    const Palette& pal = palette();
    ImDrawList* const list = ImGui::GetWindowDrawList();
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, clear);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, clear);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, clear);
    ImGui::PushStyleColor(ImGuiCol_Text, kind == kButtonQuiet ? pal.text : pal.textBright);
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(4);

    const bool hovered = ImGui::IsItemHovered();
    const bool pressed = hovered && ImGui::IsItemActive();
    const float h = hoverAnimation(kit.buttonAnimations, ImGui::GetItemID(), hovered, 0.09f, 0.16f);
    const float r = ImGui::GetStyle().FrameRounding;
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();

    list->ChannelsSetCurrent(0);
    switch (kind) {
    case kButtonPrimary:
    // The lit kind draws as if fully hovered, whatever the pointer does.
    case kButtonPrimaryLit:
        drawButtonFace(list, a, b, r, kit.scale, kind == kButtonPrimaryLit ? 1.0f : h, pressed, 1.0f,
                       kit.currentAccent);
        break;
    case kButtonGlow: drawHoverGlow(list, a, b, r, glow, 0.62f, h, pressed); break;
    default: {
        const ImVec4 base = mix(pal.panelRaised, pal.line, 0.45f * h);
        fillVerticalGradient(list, a, b, brighter(base, pressed ? 0.92f : 1.05f), brighter(base, pressed ? 0.98f : 0.93f),
                             r);
        list->AddRect(a, b, toU32(withAlpha(mix(pal.line, pal.text, 0.08f), 0.55f + 0.25f * h)), r, 0, 1.0f);
        if (!pressed)
            list->AddLine(ImVec2(a.x + r, a.y + 1.0f), ImVec2(b.x - r, a.y + 1.0f),
                          toU32(ImVec4(1.0f, 1.0f, 1.0f, 0.035f + 0.025f * h)), 1.0f);
        break;
    }
    }
    list->ChannelsMerge();
    return clicked;
}

// The invisible button draws nothing itself. A disabled button neither reacts to hover nor counts
// a click, is drawn at 0.45 strength and asks for the arrow cursor. The label is centred on whole
// pixels, drops 1 px while pressed and has a shadow 1 px below at 0.4 alpha.
bool bigPageButton(CardKit& kit, const char* id, const char* label, float width, float height, bool enabled)
{
    const Palette& pal = palette();
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, height));
    const bool hovered = ImGui::IsItemHovered();
    const bool pressed = enabled && hovered && ImGui::IsItemActive();
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    ImDrawList* const list = ImGui::GetWindowDrawList();
    drawButtonFace(list, a, b, ImGui::GetStyle().FrameRounding, kit.scale, enabled && hovered ? 1.0f : 0.0f, pressed,
                   enabled ? 1.0f : 0.45f, kit.currentAccent);

    ImFont* const font = kit.fontMedium != nullptr ? kit.fontMedium : ImGui::GetFont();
    const float size = font->FontSize;
    const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, label);
    const ImVec2 at(std::floor((width - text.x) * 0.5f + a.x),
                    std::floor((height - text.y) * 0.5f + a.y) + (pressed ? 1.0f : 0.0f));
    list->AddText(font, size, ImVec2(at.x, at.y + 1.0f), toU32(ImVec4(0.0f, 0.0f, 0.0f, 0.4f)), label);
    list->AddText(font, size, at, toU32(enabled ? pal.textBright : pal.textMuted), label);
    if (!enabled && hovered)
        kit.requestedCursor = kCursorArrow;
    return enabled && clicked;
}

// Zero, negative and NaN fractions give 0. Any other fraction is capped at 1 and given at least 12
// * s: 0.01 of 300 at s = 1 would be 3, so it returns 12.
float progressFillWidth(float fraction, float width, float s) noexcept
{
    if (!(fraction > 0.0f))
        return 0.0f;
    return std::max(std::min(fraction, 1.0f) * width, 12.0f * s);
}

namespace {

float textWidth(const std::string& text)
{
    return ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size()).x;
}

} // namespace

// Positions are counted in UTF-8 characters (bytes that are not 10xxxxxx continuations), so no cut
// lands inside a character. For n kept characters the tail is n / 2, or 12 once n exceeds 23, and
// n falls from one below the full count. For "abcdefgh" the first try keeps 7 as "abcd...fgh". If
// no try with two or more characters fits, the result is "..." alone.
std::string elideText(const std::string& text, float width)
{
    if (textWidth(text) <= width)
        return text;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    const auto count = static_cast<int>(starts.size());
    for (int n = count - 1; n >= 2; --n) {
        const int tail = n > 23 ? 12 : n / 2;
        const int head = n - tail;
        const std::string candidate = text.substr(0, starts[static_cast<std::size_t>(head)]) + "..." +
                                      text.substr(starts[static_cast<std::size_t>(count - tail)]);
        if (textWidth(candidate) <= width)
            return candidate;
    }
    return "...";
}

// Words are split on single spaces and packed greedily, so two spaces in a row give an empty word.
// The first word of a line is placed even if it is wider than width. There is no trailing newline,
// and an empty string comes back empty.
std::string wrapText(const std::string& text, float width)
{
    std::string result;
    std::string line;
    bool lineStarted = false;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find(' ', begin);
        const std::string word = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!lineStarted) {
            line = word;
            lineStarted = true;
        } else if (textWidth(line + " " + word) <= width) {
            line += " " + word;
        } else {
            result += line + "\n";
            line = word;
        }
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return result + line;
}

} // namespace sk
