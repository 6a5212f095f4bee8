/*
 * Draws a painted brush stroke with ImGui draw calls, grown by a progress value. A hash of a name
 * seeds every random choice, so the same name and sizes give the same stroke. drawHeaderArtwork
 * lays down dabs, specks, the ribbon body, rounded ends, splatters and an optional drip, in that
 * order, and draws each layer only up to the length already painted. The free helpers compute its
 * progress, counts and noise. turnEmblem eases an angle back to rest, and drawWordmarkBox draws a
 * framed label.
 */
#include "ui/HeaderArtwork.h"

#include "ui/CardKit.h"
#include "ui/Palette.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sk {

// FNV-1a 32-bit hash of the bytes; drawHeaderArtwork uses it as the seed taken from the name.
std::uint32_t fnv1a32(std::string_view bytes) noexcept
{
    std::uint32_t h = 0x811C9DC5u;
    for (const char c : bytes) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x01000193u;
    }
    return h;
}

float mulberryMix(std::uint32_t t) noexcept
{
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    // The mixed 32-bit value is divided by 2^32, giving a number from 0 to 1.
    return static_cast<float>(static_cast<double>(t ^ (t >> 14)) / 4294967296.0);
}

StrokeProgress strokeProgress(float length, float p) noexcept
{
    // p = 0.5 gives 0.909·L, 0.667 and 0.091. The length is fully drawn at p = 0.55, the second
    // value rises over p = 0.1 to 0.7, and the third over p = 0.45 to 1.
    return {std::min(p / 0.55f, 1.0f) * length, std::clamp((p - 0.1f) / 0.6f, 0.0f, 1.0f),
            std::clamp((p - 0.45f) / 0.55f, 0.0f, 1.0f)};
}

int strokeDabCount(float length, float thickness) noexcept
{
    // One dab per 1.6 thicknesses, with at least 4; L = 200 and T = 10 give 12.
    return std::max(4, static_cast<int>(length / (1.6f * thickness)));
}

int strokeSpeckCount(float length, float thickness, float s) noexcept
{
    // Thin strokes get fewer specks. With L = 200 and s = 1, T = 10 gives 140 (the factor is
    // capped at 1) and T = 2 gives 70.
    return static_cast<int>(std::min(thickness / (4.0f * s), 1.0f) * (length / (2.0f * s) + 40.0f));
}

float turnEmblem(float angle, float frameSeconds, bool turning) noexcept
{
    constexpr float kTurn = 6.28318531f;
    // The frame time is clamped to 0..0.1 s, so a long stall cannot make the angle jump.
    const float dt = std::clamp(frameSeconds, 0.0f, 0.1f);
    if (turning) {
        angle += 0.69813174f * dt;
    } else if (angle != 0.0f) {
        const float rest = kTurn - std::fmod(angle, kTurn);
        const float step = std::min(std::max(2.5f * dt * rest, 0.35f * dt), rest);
        if (rest < 0.001f || rest - step < 0.001f)
            return 0.0f;
        angle += step;
    }
    return std::fmod(angle, kTurn);
}

void fillEllipse(ImDrawList* list, ImVec2 c, float rx, float ry, float angle, ImU32 colour, int segments)
{
    std::vector<ImVec2> points(static_cast<std::size_t>(segments));
    const float ca = std::cos(angle), sa = std::sin(angle);
    for (int i = 0; i < segments; ++i) {
        // Points go round at equal parameter steps and are rotated by angle about c. The polygon
        // is convex, so a single convex fill takes it.
        const float t = static_cast<float>(i) * 2.0f * IM_PI / static_cast<float>(segments);
        const float x = rx * std::cos(t), y = ry * std::sin(t);
        points[static_cast<std::size_t>(i)] = ImVec2(c.x + x * ca - y * sa, c.y + x * sa + y * ca);
    }
    list->AddConvexPolyFilled(points.data(), segments, colour);
}

namespace {

// A ribbon between two polylines of equal length, filled as quads: the stroke's
// outline is concave, which one convex fill cannot take.
void fillRibbon(ImDrawList* list, const std::vector<ImVec2>& upper, const std::vector<ImVec2>& lower, ImU32 colour)
{
    const int n = static_cast<int>(upper.size());
    if (n < 2)
        return;
    const ImVec2 uv = list->_Data->TexUvWhitePixel;
    // Reserves two triangles per segment and two vertices per sample. The vertices are
    // interleaved, with upper[i] at base+2i and lower[i] at base+2i+1.
    list->PrimReserve((n - 1) * 6, n * 2);
    const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    for (int i = 0; i < n; ++i) {
        list->PrimWriteVtx(upper[static_cast<std::size_t>(i)], uv, colour);
        list->PrimWriteVtx(lower[static_cast<std::size_t>(i)], uv, colour);
    }
    for (int i = 0; i + 1 < n; ++i) {
        const auto u0 = static_cast<ImDrawIdx>(base + 2 * i), l0 = static_cast<ImDrawIdx>(u0 + 1);
        const auto u1 = static_cast<ImDrawIdx>(u0 + 2), l1 = static_cast<ImDrawIdx>(u0 + 3);
        // Each segment is split along the diagonal u0-l1 into the triangles u0,u1,l1 and u0,l1,l0.
        list->PrimWriteIdx(u0);
        list->PrimWriteIdx(u1);
        list->PrimWriteIdx(l1);
        list->PrimWriteIdx(u0);
        list->PrimWriteIdx(l1);
        list->PrimWriteIdx(l0);
    }
}

ImU32 alphaColour(const ImVec4& c, float alpha) { return toU32(ImVec4(c.x, c.y, c.z, std::clamp(alpha, 0.0f, 1.0f))); }

} // namespace

void drawHeaderArtwork(ImDrawList* list, ImVec2 P, float L, float T, const ImVec4& C, std::string_view name,
                       float progress, bool withDrip, float s)
{
    // A stroke shorter than 8 scaled pixels is not drawn at all.
    if (L < 8.0f * s)
        return;
    // u runs along the stroke and n across it, where n is u turned a quarter turn. pt(a, c)
    // therefore places a point a along and c across from P, and a positive c lies below the axis
    // on screen.
    const ImVec2 u(0.99965733f, -0.02617695f);
    const ImVec2 n(0.02617695f, 0.99965733f);
    auto pt = [&](float a, float c) { return ImVec2(P.x + a * u.x + c * n.x, P.y + a * u.y + c * n.y); };
    const std::uint32_t h = fnv1a32(name);
    constexpr std::uint32_t G = kMulberryStep;

    const StrokeProgress sp = strokeProgress(L, progress);
    const float Ld = sp.drawnLength;
    const float a = sp.strength;
    const float d = sp.drip;

    // Soft dabs under the stroke.
    if (progress > 0.05f) {
        // Dabs are spread from 6% to 94% of the full length and stop at the drawn length, so they
        // appear as the stroke grows. A larger dab sits under the end once 95% is drawn.
        const int N = strokeDabCount(L, T);
        for (int i = 0; i < N; ++i) {
            const float ai = (0.06f + 0.88f * static_cast<float>(i) / static_cast<float>(N - 1)) * L;
            if (ai > Ld)
                break;
            drawSoftShadow(list, pt(ai, 0.1f * T), 0.0f, 2.0f * T, C, 0.035f * a);
        }
        if (Ld >= 0.95f * L)
            drawSoftShadow(list, pt(L - 0.6f * T, 0.3f * T), 0.0f, 3.2f * T, C, 0.08f * a);
    }

    // Specks of pigment.
    const int K = strokeSpeckCount(L, T, s);
    for (int k = 0; k < K; ++k) {
        // Each speck takes 7 values at S+G..S+7G, and the next speck starts 7G later, so no two
        // specks share a seed.
        const std::uint32_t S = h + 7u * static_cast<std::uint32_t>(k) * G;
        float g[8];
        for (std::uint32_t j = 1; j <= 7; ++j)
            g[j] = mulberryMix(S + j * G);
        // The square root favours the end, and along spans -3s to L+5s. Specks beyond the drawn
        // length plus 2s are skipped until the stroke reaches them.
        const float along = (L + 8.0f * s) * std::sqrt(g[1]) - 3.0f * s;
        if (along > Ld + 2.0f * s)
            continue;
        // Four uniforms summed give 0..4 with a peak at 2, so across spans -1.4T..1.6T and
        // clusters near 0.1T.
        const float across = (0.75f * (g[2] + g[3] + g[4] + g[5]) - 1.4f) * T;
        list->AddCircleFilled(pt(along, across), (0.5f * g[6] + 0.3f) * s,
                              alphaColour(C, (0.34f * g[7] + 0.14f) * a * C.w), 6);
    }

    // The body.
    const std::uint32_t S = h + 7u * static_cast<std::uint32_t>(K) * G;
    // The body's seeds continue the speck sequence after the last speck, so its shape also depends
    // on the speck count, and through it on L, T and s.
    const float w1 = 6.0f * mulberryMix(S + G);
    const float f1 = 11.0f + 6.0f * mulberryMix(S + 2u * G);
    const float f2 = 23.0f + 9.0f * mulberryMix(S + 3u * G);
    const float q1 = 6.3f * mulberryMix(S + 4u * G);
    const float q2 = 6.3f * mulberryMix(S + 5u * G);
    const float q3 = q1 + 2.1f;
    const float q4 = q2 + 1.3f;
    // Samples every L/90 but never closer than s, so each edge has at most about 91 points.
    const float dt = std::max(L / 90.0f, s);
    std::vector<ImVec2> upper, lower;
    for (int i = 0;; ++i) {
        const float t = static_cast<float>(i) * dt;
        if (t > std::min(Ld, L) + 0.01f)
            break;
        const float r = t / L;
        // The width factor k is 0.62 at the start and rises to 1.0 at r = 0.14, wobbles within
        // 0.04 of 1 up to r = 0.72, then widens to about 1.38 at r = 1. The outer pieces reach
        // exactly 1.0 at their joins.
        float k;
        if (r < 0.14f)
            k = 0.62f + 2.7142856f * r;
        else if (r < 0.72f)
            k = 1.0f + 0.04f * std::sin(9.0f * r + w1);
        else
            k = 0.02285719f + 1.3571428f * r;
        const float hw = 0.5f * T * k;
        const float m = 0.06f * T * std::sin(7.3f * r + w1) + 0.6f * s * r;
        // m bends the centre line. Each edge adds two ripples with phases of its own, so the upper
        // and lower edges wander independently.
        const float e1 = m - hw + 0.03f * T * std::sin(f2 * r + q2) + 0.05f * T * std::sin(f1 * r + q1);
        const float e2 = m + hw + 0.03f * T * std::sin(f2 * r + q4) + 0.05f * T * std::sin(f1 * r + q3);
        upper.push_back(pt(t, e1));
        lower.push_back(pt(t, e2));
    }
    if (upper.size() >= 2) {
        // A slightly wider, faint copy is filled first to soften the edge; it is offset in screen
        // y rather than along n.
        std::vector<ImVec2> haloUpper(upper), haloLower(lower);
        for (ImVec2& v : haloUpper)
            v.y -= 0.7f * s;
        for (ImVec2& v : haloLower)
            v.y += 0.7f * s;
        fillRibbon(list, haloUpper, haloLower, alphaColour(C, 0.12f * a * C.w));
        fillRibbon(list, upper, lower, alphaColour(C, (0.3f + 0.7f * a) * C.w));
    }

    // Rounded ends.
    const ImU32 solid = alphaColour(C, (0.3f + 0.7f * a) * C.w);
    // The start cap is always drawn; the heavier end blob appears only once 97% of the length is
    // drawn.
    list->AddCircleFilled(pt(0.6f * s, 0.0f), 0.34f * T, solid, 12);
    if (Ld >= 0.97f * L)
        list->AddCircleFilled(pt(L - 0.55f * T, 0.15f * T), 0.74f * T, solid, 16);

    // Splatters.
    std::uint32_t R = S + 6u * G;
    // Nine splatters and up to four more, decided by one seed.
    const int M = 9 + static_cast<int>(4.0f * mulberryMix(R));
    for (int i = 0; i < M; ++i) {
        float b[6];
        for (std::uint32_t j = 1; j <= 5; ++j)
            b[j] = mulberryMix(R + j * G);
        // About 30% (b1 ≥ 0.7) fall along the body, between 0.7T and L-3.3T. The rest land around
        // the end, from L-3.5T to L+2.5T.
        const float along = b[1] >= 0.7f ? b[2] * (L - 4.0f * T) + 0.7f * T : L + (6.0f * b[2] - 3.5f) * T;
        // b3 ≥ 0.22 puts a splatter below the stroke at 0.95T..2.55T, and otherwise above it at
        // -0.9T..-1.7T. Those past L+0.3T are moved near the axis instead and use one more seed
        // step.
        float across = b[3] >= 0.22f ? (0.95f + 1.6f * b[4]) * T : -0.9f * T - 0.8f * T * b[4];
        std::uint32_t next = R + 5u * G;
        if (along > L + 0.3f * T) {
            across = (b[5] - 0.35f) * 2.2f * T;
            next = R + 6u * G;
        }
        // The size runs from 0.5s to 1.1s along the body and from 0.5s to 1.5s around the end.
        const float z = (0.5f + mulberryMix(next) * (b[1] < 0.7f ? 1.0f : 0.6f)) * s;
        // Only splatters within T of the drawn length are shown. About a quarter of them are small
        // tilted ellipses instead of dots.
        if (along <= Ld + T) {
            const ImU32 col = alphaColour(C, a * C.w);
            if (mulberryMix(next + G) >= 0.25f)
                list->AddCircleFilled(pt(along, across), 0.9f * z, col, 8);
            else
                fillEllipse(list, pt(along, across), 1.62f * z, 0.675f * z, mulberryMix(next + 2u * G) - 0.5261799f,
                            col, 10);
        }
        // Each splatter's seed follows on from the last one's, so the whole sequence is fixed by
        // the name.
        R = next;
    }

    // The drip at the end.
    if (!withDrip)
        return;
    // d eases through the smoothstep d²(3-2d). At d = 1 with a mix of 0.5, q = T·11/5.8 ≈ 1.9T; at
    // d = 0.5 it is half that.
    const float q = d * d * (3.0f - 2.0f * d) * T * (9.0f + 4.0f * mulberryMix(R + 2u * G)) / 5.8f;
    // A drip of 0.3s or less is not drawn.
    if (q <= 0.3f * s)
        return;
    const float x0 = L - 0.8f * T - 0.4f * T * mulberryMix(R + G);
    const float lean = (0.2f * mulberryMix(R + 3u * G) - 0.1f) * T;
    const ImU32 dripColour = alphaColour(C, 0.96f * C.w);
    ImVec2 left = pt(x0 - 0.5f * T, 0.25f * T), right = pt(x0 + 0.5f * T, 0.25f * T);
    // Five quads run down from 0.25T to 0.25T+q and narrow as they go. The half-width falls from
    // about 0.2T at i = 1 to about 0.085T from i = 4 on, plus 0.35s.
    for (int i = 1; i <= 5; ++i) {
        const float fi = static_cast<float>(i);
        const float ci = 0.25f * T + 0.2f * fi * q;
        const float xi = x0 + 0.2f * fi * lean;
        const float hi = 0.35f * s + (0.5f - 0.33f * std::min(0.32f * fi, 1.0f)) * 0.5f * T;
        const ImVec2 nextLeft = pt(xi - hi, ci), nextRight = pt(xi + hi, ci);
        list->AddQuadFilled(left, right, nextRight, nextLeft, dripColour);
        left = nextLeft;
        right = nextRight;
    }
    // The bulb is centred at q+0.43T, 0.18T below the end of the last quad, and carries a small
    // light ellipse.
    fillEllipse(list, pt(x0 + lean, q + 0.43f * T), 0.4f * T, 0.44f * T, -0.02617994f, alphaColour(C, 0.98f * C.w),
                14);
    fillEllipse(list, pt(x0 + lean - 0.12f * T, q + 0.23f * T), 0.08f * T, 0.15f * T, -0.02617994f,
                IM_COL32(255, 138, 143, 120), 8);
}

void drawWordmarkBox(ImDrawList* list, ImVec2 a, ImVec2 b, ImVec2 textAt, const char* text, float s)
{
    list->AddRectFilled(a, b, IM_COL32(0, 0, 0, 255), 4.0f * s);
    // The border is at least 1.5 pixels wide. The inner line sits one s inside it, with its corner
    // radius kept at 1 or more.
    const float t = std::max(1.6f * s, 1.5f);
    list->AddRect(a, b, toU32(ImVec4(0.557f, 0.059f, 0.098f, 1.0f)), 4.0f * s, 0, t);
    const float inset = t + s;
    list->AddRect(ImVec2(a.x + inset, a.y + inset), ImVec2(b.x - inset, b.y - inset),
                  toU32(ImVec4(0.231f, 0.231f, 0.231f, 0.55f)), std::max(4.0f * s - t - s, 1.0f), 0, 1.0f);
    // The text is drawn last, on top of the frame.
    list->AddText(textAt, IM_COL32(255, 255, 255, 255), text);
}

} // namespace sk
