/*
 * Tests the card kit's layout, accent and animation helpers and the playback stall detector.
 * Drawing and text tests run inside a HeadlessImGui frame, since measuring text and filling draw
 * lists need a live ImGui context. Time moves only by the step handed to ui.frame, so every fade
 * is driven frame by frame with no real clock. The fade tests read the alpha byte of the first
 * vertex of a rectangle drawn just before fadeInPopup, so their expectations rely on that call
 * rescaling vertices the window has already drawn. The fade and hover maps are kept across calls
 * because their state carries from one frame to the next.
 */
#include "HeadlessImGui.h"

#include "ui/CardKit.h"
#include "ui/Palette.h"
#include "ui/PlaybackStall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::HeadlessImGui;

TEST(CardKit, AccentRuleByStage)
{
    // Columns: load, amount, listen, report, align, save.
    const struct {
        int stage;
        bool lead;
        // Indexed by card number, so its order must follow kPageCards; a failure names the card by
        // its id.
        bool shown[sk::kCardCount];
    } table[] = {
        {0, false, {true, false, false, false, false, false}},
        {0, true, {true, false, false, false, true, false}},
        {1, false, {true, true, false, false, true, false}},
        {3, false, {true, true, false, false, true, false}},
        {4, false, {true, true, true, true, true, true}},
        {5, false, {true, true, false, false, true, false}},
        {6, true, {true, true, false, false, true, false}},
    };
    // Every card is checked at every listed stage: stage 0 accents only the first card unless a
    // lead adds the fifth, and stage 4 is the only row that accents all six.
    for (const auto& row : table)
        for (int card = 0; card < sk::kCardCount; ++card)
            EXPECT_EQ(sk::cardAccentShown(card, row.stage, row.lead), row.shown[card])
                << sk::kPageCards[card].id << " at stage " << row.stage << (row.lead ? " with a lead" : "");
}

TEST(CardKit, CardsFitThePage)
{
    for (const sk::PageCard& c : sk::kPageCards) {
        // Each card's right edge must stay at least 16 inside x = 960 and its bottom must not pass
        // 724.
        EXPECT_LE(c.x + c.w, 960.0f - 16.0f) << c.id;
        EXPECT_LE(c.y + c.h, 724.0f) << c.id;
    }
    EXPECT_TRUE(sk::kPageCards[sk::kCardReport].scrolls);
    EXPECT_FALSE(sk::kPageCards[sk::kCardListen].scrolls);
}

TEST(CardKit, HoverAnimation)
{
    sk::AnimationMap map;
    // The arguments after the id are: hovered, rise constant 0.09, fall constant 0.16, the time
    // now and the frame step. Id 0 is not tracked: the target comes back and nothing is stored.
    EXPECT_EQ(sk::hoverAnimationAt(map, 0, true, 0.09f, 0.16f, 0.0, 0.016f), 1.0f);
    EXPECT_EQ(sk::hoverAnimationAt(map, 0, false, 0.09f, 0.16f, 0.0, 0.016f), 0.0f);
    EXPECT_TRUE(map.empty());

    // First sight starts at the target.
    EXPECT_EQ(sk::hoverAnimationAt(map, 7, false, 0.09f, 0.16f, 1.0, 0.016f), 0.0f);
    // One time constant of rise covers 1 - 1/e.
    EXPECT_NEAR(sk::hoverAnimationAt(map, 7, true, 0.09f, 0.16f, 1.09, 0.09f), 1.0f - std::exp(-1.0f), 1e-5f);
    // The frame step is limited to 0.1 s.
    const float before = map[7].first;
    // The 5 s step is cut to 0.1 s, so the value decays by exp(-0.1/0.16) ≈ 0.535, from about
    // 0.632 to about 0.338.
    const float after = sk::hoverAnimationAt(map, 7, false, 0.09f, 0.16f, 1.2, 5.0f);
    EXPECT_NEAR(after, before * std::exp(-0.1f / 0.16f), 1e-5f);
    // After a gap of more than 0.25 s there is no animation.
    EXPECT_EQ(sk::hoverAnimationAt(map, 7, true, 0.09f, 0.16f, 1.5, 0.016f), 1.0f);
    // Close to the target it snaps.
    map[8] = {0.997f, 2.0};
    // Each entry holds a value and the time it was last seen; 0.997 lies close enough to 1 to snap
    // there despite a step of 0.0001 s.
    EXPECT_EQ(sk::hoverAnimationAt(map, 8, true, 0.09f, 0.16f, 2.01, 0.0001f), 1.0f);

    // The map is cleared whole once it outgrows its bound.
    for (ImGuiID id = 100; map.size() <= sk::CardKit::kAnimationLimit; ++id)
        sk::hoverAnimationAt(map, id, true, 0.09f, 0.16f, 3.0, 0.016f);
    // The loop stops at kAnimationLimit + 1 entries; the next new id clears the whole map, so only
    // 99999 remains.
    sk::hoverAnimationAt(map, 99999, true, 0.09f, 0.16f, 3.0, 0.016f);
    EXPECT_EQ(map.size(), 1u);
}

TEST(CardKit, PopupFadeAndProgressFill)
{
    EXPECT_FLOAT_EQ(sk::popupFadeFactor(0.0), 0.0f);
    // The factor reaches 1 at 0.11 s and stays there; 0.055 s lands halfway.
    EXPECT_FLOAT_EQ(sk::popupFadeFactor(0.055), 0.5f);
    EXPECT_FLOAT_EQ(sk::popupFadeFactor(0.11), 1.0f);
    EXPECT_FLOAT_EQ(sk::popupFadeFactor(5.0), 1.0f);

    // A fraction of 0.001 would fill 0.3 of 300, yet a visible fill gets at least 12, scaled by
    // the third argument (12 × 1.4 = 16.8); a fraction above 1 fills the width, and 0 or NaN fills
    // nothing.
    EXPECT_FLOAT_EQ(sk::progressFillWidth(0.001f, 300.0f, 1.0f), 12.0f);
    EXPECT_FLOAT_EQ(sk::progressFillWidth(0.001f, 300.0f, 1.4f), 12.0f * 1.4f);
    EXPECT_FLOAT_EQ(sk::progressFillWidth(0.5f, 300.0f, 1.0f), 150.0f);
    EXPECT_FLOAT_EQ(sk::progressFillWidth(3.0f, 300.0f, 1.0f), 300.0f);
    EXPECT_FLOAT_EQ(sk::progressFillWidth(0.0f, 300.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(sk::progressFillWidth(NAN, 300.0f, 1.0f), 0.0f);
}

TEST(CardKit, PopupFadesInOnceAfterAPause)
{
    HeadlessImGui ui;
    sk::PopupFadeMap map;
    // Alpha of the first vertex that the faded window drew.
    auto drawPopup = [&](float step) {
        int alpha = -1;
        ui.frame(
            [&] {
                ImGui::Begin("list");
                ImDrawList* const list = ImGui::GetWindowDrawList();
                const int first = list->VtxBuffer.Size;
                list->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), IM_COL32_WHITE);
                sk::fadeInPopup(map);
                alpha = static_cast<int>((list->VtxBuffer[first].col >> IM_COL32_A_SHIFT) & 0xFF);
                ImGui::End();
            },
            step);
        return alpha;
    };
    // A frame that draws no popup, so the map sees a gap of that length.
    auto skip = [&](float seconds) { ui.frame([] {}, seconds); };

    EXPECT_EQ(drawPopup(0.02f), 0);          // opens: transparent
    EXPECT_EQ(drawPopup(0.12f), 255);        // 0.12 s later: done
    skip(0.15f);
    EXPECT_EQ(drawPopup(0.02f), 255); // shown again within 0.2 s: no new fade
    skip(0.3f);
    EXPECT_EQ(drawPopup(0.02f), 0);   // after a pause it fades in again
}

// A menu that stays open is drawn in full however long its frames take: a frame
// longer than the pause that makes a popup fade in again is no pause.
TEST(CardKit, OpenPopupStaysShownThroughSlowFrames)
{
    const struct {
        const char* name;
        std::vector<float> steps; // the length of each frame, the first one opening the menu
        std::vector<int> alphas;  // the menu's alpha in each
    } cases[] = {
        {"every frame slow", {0.3f, 0.3f, 0.3f, 0.3f}, {0, 255, 255, 255}},
        {"one slow frame while open", {0.02f, 0.12f, 0.02f, 0.5f, 0.02f}, {0, 255, 255, 255, 255}},
        {"slow from its second frame", {0.02f, 0.25f, 0.25f}, {0, 255, 255}},
        {"fast frames fade it in", {0.02f, 0.033f, 0.08f}, {0, 55, 255}},
    };
    // Each case gets a fresh context and map, so no fade state passes from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessImGui ui;
        sk::PopupFadeMap map;
        std::vector<int> alphas;
        for (std::size_t frame = 0; frame < c.steps.size(); ++frame)
            ui.frame(
                [&] {
                    // The popup is opened only once; BeginPopup keeps it open on the later frames.
                    if (frame == 0)
                        ImGui::OpenPopup("##menu");
                    // A failed ASSERT here leaves only this frame's lambda, so the alpha list
                    // comes up short and the comparison below fails as well.
                    ASSERT_TRUE(ImGui::BeginPopup("##menu"));
                    ImDrawList* const list = ImGui::GetWindowDrawList();
                    const int first = list->VtxBuffer.Size;
                    list->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), IM_COL32_WHITE);
                    sk::fadeInPopup(map);
                    alphas.push_back(static_cast<int>((list->VtxBuffer[first].col >> IM_COL32_A_SHIFT) & 0xFF));
                    ImGui::EndPopup();
                },
                c.steps[frame]);
        EXPECT_EQ(alphas, c.alphas);
    }
}

TEST(CardKit, ElideKeepsTheEndOfAName)
{
    HeadlessImGui ui;
    ui.frame([] {
        const std::string name = "very_long_vocal_take_name.wav";
        // The width of the first 20 bytes forces a cut: the result must fit, keep the ".wav" end
        // with at most 12 bytes after "...", and keep the start.
        const float width = ImGui::CalcTextSize(name.substr(0, 20).c_str()).x;
        const std::string shown = sk::elideText(name, width);
        EXPECT_LE(ImGui::CalcTextSize(shown.c_str()).x, width);
        ASSERT_NE(shown.find("..."), std::string::npos) << shown;
        const std::string tail = shown.substr(shown.find("...") + 3);
        EXPECT_LE(tail.size(), 12u) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 4), ".wav") << shown;
        EXPECT_EQ(shown.substr(0, 3), "ver") << shown;

        EXPECT_EQ(sk::elideText(name, 1000.0f), name);
        // Even where nothing fits, the ellipsis alone comes back, and an empty name stays empty.
        EXPECT_EQ(sk::elideText("W", 1.0f), "...");
        EXPECT_EQ(sk::elideText("", 0.0f), "");

        // Two-byte characters are never cut.
        const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC.wav";
        for (float w = 5.0f; w < 120.0f; w += 3.0f) {
            const std::string e = sk::elideText(umlauts, w);
            // Counts the continuation bytes still owed: a lead byte (0xC0 and up) owes one, and
            // each 10xxxxxx byte pays one. A negative count means a stray continuation byte, and a
            // nonzero count at an ASCII byte means a lead byte that lost its partner.
            int continuation = 0;
            for (std::size_t i = 0; i < e.size(); ++i) {
                const auto byte = static_cast<unsigned char>(e[i]);
                if ((byte & 0xC0) == 0x80)
                    --continuation;
                else
                    continuation = (byte >= 0xC0) ? 1 : 0;
                ASSERT_GE(continuation, 0) << "cut at width " << w << ": " << e;
                if (byte < 0x80) {
                    ASSERT_EQ(continuation, 0) << "cut at width " << w << ": " << e;
                }
            }
        }
    });
}

TEST(CardKit, WrapBreaksAtSpaces)
{
    HeadlessImGui ui;
    ui.frame([] {
        // The width of ten characters, so two four-letter words and their space fit on one line.
        const float tenChars = ImGui::CalcTextSize("aaaa aaaa ").x;
        EXPECT_EQ(sk::wrapText("aaaa aaaa aaaa aaaa", tenChars), "aaaa aaaa\naaaa aaaa");
        // A word wider than the width stands alone, unbroken; the first word never moves.
        EXPECT_EQ(sk::wrapText("a extraordinarily b", tenChars), "a\nextraordinarily\nb");
        EXPECT_EQ(sk::wrapText("extraordinarily", 1.0f), "extraordinarily");
        // A run of spaces gives empty words.
        EXPECT_EQ(sk::wrapText("a  b", 1000.0f), "a  b");
        EXPECT_EQ(sk::wrapText("", 10.0f), "");
    });
}

TEST(CardKit, GradientsAndGlows)
{
    HeadlessImGui ui;
    ui.frame([] {
        ImDrawList* const list = ImGui::GetWindowDrawList();
        const ImVec4 top(1, 0, 0, 1), bottom(0, 0, 1, 1);
        const int first = list->VtxBuffer.Size;
        sk::fillVerticalGradient(list, ImVec2(10, 100), ImVec2(60, 200), top, bottom, 0.0f);
        ASSERT_GT(list->VtxBuffer.Size, first);
        for (int i = first; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[i];
            const ImVec4 c = ImGui::ColorConvertU32ToFloat4(v.col);
            // Vertices are expected to blend by height across y from 100 to 200: red falls as 1 −
            // t and blue rises as t.
            const float t = std::clamp((v.pos.y - 100.0f) / 100.0f, 0.0f, 1.0f);
            EXPECT_NEAR(c.x, 1.0f - t, 0.01f);
            EXPECT_NEAR(c.z, t, 0.01f);
        }

        // 1 centre and 7 rings of 40; the outer ring is clear.
        const int before = list->VtxBuffer.Size;
        sk::drawSoftShadow(list, ImVec2(100, 100), 10.0f, 30.0f, ImVec4(0, 0, 0, 1), 0.5f);
        ASSERT_EQ(list->VtxBuffer.Size - before, 281);
        // The centre's alpha is 0.5 × 255 = 127.5, rounded to 128.
        EXPECT_EQ((list->VtxBuffer[before].col >> IM_COL32_A_SHIFT) & 0xFF, 128u);
        EXPECT_EQ((list->VtxBuffer[list->VtxBuffer.Size - 1].col >> IM_COL32_A_SHIFT) & 0xFF, 0u);
        const int none = list->VtxBuffer.Size;
        // With the two radii equal (30 and 30), or with a factor of 0.001, nothing is drawn.
        sk::drawSoftShadow(list, ImVec2(100, 100), 30.0f, 30.0f, ImVec4(0, 0, 0, 1), 0.5f);
        sk::drawSoftShadow(list, ImVec2(100, 100), 10.0f, 30.0f, ImVec4(0, 0, 0, 1), 0.001f);
        EXPECT_EQ(list->VtxBuffer.Size, none);
    });
}

} // namespace

namespace {

TEST(PlaybackStall, HoldsTheFirstStillFrame)
{
    sk::PlaybackStall stall;
    const struct {
        bool playing;
        // start is the time of the first frame whose position equals the previous one while
        // playing, and −1 while moving or stopped.
        double position, now, start;
    } frames[] = {
        {true, 1.00, 10.0, -1.0},  // moving
        {true, 1.02, 10.1, -1.0},  // moving
        {true, 1.02, 10.2, 10.2},  // stands still
        {true, 1.02, 10.3, 10.2},  // still: the first time holds
        {true, 1.03, 10.4, -1.0},  // moves again
        {true, 1.03, 10.5, 10.5},
        {false, 1.03, 10.6, -1.0}, // playing ends
        {false, 1.03, 10.7, -1.0},
    };
    for (const auto& f : frames) {
        stall.update(f.playing, f.position, f.now);
        // Exact comparison holds because the expected times are copied straight from the inputs.
        EXPECT_EQ(stall.start, f.start) << "at " << f.now;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
