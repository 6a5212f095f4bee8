/*
 * Checks the header's pure parts without a real window: the seeded stroke artwork drawn into a
 * headless ImGui draw list, the status pill's text, colour and dot, the emblem's turn, its texture
 * mip levels and decoding, and the frame clock's pinned, stepped and real modes. Draw output is
 * compared byte for byte, so the same inputs must always give exactly the same vertices.
 */
#include "HeadlessImGui.h"

#include "resources/Resources.h"
#include "ui/EmblemTexture.h"
#include "ui/FrameClock.h"
#include "ui/HeaderArtwork.h"
#include "ui/Palette.h"
#include "ui/StatusPill.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::HeadlessImGui;

// Draws the artwork once in a headless frame at a fixed origin, thickness and colour, and returns
// only the vertices this call added, counted from the list's size before drawing.
std::vector<ImDrawVert> strokeVertices(HeadlessImGui& ui, const char* name, float progress, bool drip, float length)
{
    std::vector<ImDrawVert> out;
    ui.frame([&] {
        ImDrawList* const list = ImGui::GetWindowDrawList();
        const int first = list->VtxBuffer.Size;
        sk::drawHeaderArtwork(list, ImVec2(18, 53), length, 4.2f, sk::kMarkerRed, name, progress, drip, 1.0f);
        out.assign(list->VtxBuffer.Data + first, list->VtxBuffer.Data + list->VtxBuffer.Size);
    });
    return out;
}

bool sameVertices(const std::vector<ImDrawVert>& a, const std::vector<ImDrawVert>& b)
{
    // Compares raw bytes, so position, texture coordinate and colour must all match exactly.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(ImDrawVert)) == 0;
}

TEST(HeaderArtwork, GeneratorAndHash)
{
    // FNV-1a of "a" and of nothing; mulberry32's first output for seed 0 + step.
    EXPECT_EQ(sk::fnv1a32(""), 0x811C9DC5u);
    EXPECT_EQ(sk::fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(sk::fnv1a32("header"), sk::fnv1a32(std::string("header")));
    EXPECT_NEAR(sk::mulberryMix(0x6D2B79F5u), 0.26642920868471265, 1e-7);
    // About a hundred spread inputs check that every output lies in [0, 1).
    for (std::uint32_t t = 1; t < 100000; t += 997) {
        const float v = sk::mulberryMix(t * 2654435761u);
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
}

TEST(HeaderArtwork, StrokeMeasures)
{
    // The speck count stays at 115 when length, thickness and scale all grow by 1.4, so the
    // density follows the drawing scale.
    EXPECT_EQ(sk::strokeSpeckCount(150.0f, 4.2f, 1.0f), 115);
    EXPECT_EQ(sk::strokeDabCount(150.0f, 4.2f), 22);
    EXPECT_EQ(sk::strokeSpeckCount(150.0f * 1.4f, 4.2f * 1.4f, 1.4f), 115);
    // Half way, 0.909 of 150, about 136 units, is drawn at two thirds strength with the drip at
    // about a tenth; at progress 1 all three reach their full values.
    const sk::StrokeProgress half = sk::strokeProgress(150.0f, 0.5f);
    EXPECT_NEAR(half.drawnLength / 150.0f, 0.909f, 0.001f);
    EXPECT_NEAR(half.strength, 0.667f, 0.001f);
    EXPECT_NEAR(half.drip, 0.0909f, 0.001f);
    const sk::StrokeProgress done = sk::strokeProgress(150.0f, 1.0f);
    EXPECT_FLOAT_EQ(done.drawnLength, 150.0f);
    EXPECT_FLOAT_EQ(done.strength, 1.0f);
    EXPECT_FLOAT_EQ(done.drip, 1.0f);
}

TEST(HeaderArtwork, StrokeIsTheSameForAName)
{
    HeadlessImGui ui;
    const auto first = strokeVertices(ui, "header", 1.0f, true, 150.0f);
    const auto again = strokeVertices(ui, "header", 1.0f, true, 150.0f);
    // Another name gives another stroke, so the name seeds the shape.
    const auto other = strokeVertices(ui, "tab42", 1.0f, true, 150.0f);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(sameVertices(first, again));
    EXPECT_FALSE(sameVertices(first, other));
    // Too short to draw.
    EXPECT_TRUE(strokeVertices(ui, "header", 1.0f, true, 7.9f).empty());
    // Half way the drip has not formed: the stroke without drip is the same.
    EXPECT_TRUE(sameVertices(strokeVertices(ui, "header", 0.5f, true, 150.0f),
                             strokeVertices(ui, "header", 0.5f, false, 150.0f)));
    // Finished, the drip adds to it.
    EXPECT_GT(first.size(), strokeVertices(ui, "header", 1.0f, false, 150.0f).size());
    // Nothing of the body is drawn past the drawn length at the start.
    for (const ImDrawVert& v : strokeVertices(ui, "header", 0.0f, true, 150.0f))
        EXPECT_LT(v.pos.x, 18.0f + 16.0f) << "at progress 0";
    // Well inside one draw list's vertex limit.
    EXPECT_LT(first.size(), 20000u);
}

TEST(StatusPill, TextAndColourByStatus)
{
    // Each row gives the stage, busy, saving, playing and source inputs and the text, palette
    // member, lit and pulsing flags the pill must show. Saving outranks the stage, as the last two
    // rows show, and playing with source 1 at stage 4 reads as the original rather than the
    // prepared take.
    const struct {
        int stage;
        bool busy, saving, playing;
        int source;
        const char* text;
        ImVec4 sk::Palette::*colour;
        bool lit, pulsing;
    } table[] = {
        {0, false, false, false, 0, "NO FILE", &sk::Palette::textDim, false, false},
        {1, true, false, false, 0, "LOADING", &sk::Palette::info, true, true},
        {2, true, false, false, 0, "ANALYZING", &sk::Palette::amber, true, true},
        {3, true, false, false, 0, "PREPARING", &sk::Palette::amber, true, true},
        {4, false, false, false, 0, "PREPARED", &sk::Palette::good, true, false},
        {4, false, false, true, 0, "PLAYING PREPARED", &sk::Palette::good, true, false},
        {4, false, false, true, 1, "PLAYING ORIGINAL", &sk::Palette::warn, true, false},
        {5, false, false, false, 0, "CAN'T PREPARE", &sk::Palette::warn, true, false},
        {6, true, false, false, 0, "ALIGNING", &sk::Palette::amber, true, true},
        {4, false, true, true, 1, "SAVING", &sk::Palette::amber, true, true},
        {0, false, true, false, 0, "SAVING", &sk::Palette::amber, false, true},
    };
    for (const auto& row : table) {
        const sk::StatusPill pill = sk::StatusPill::of(row.stage, row.busy, row.saving, row.playing, row.source);
        EXPECT_STREQ(pill.text, row.text) << "stage " << row.stage;
        EXPECT_EQ(pill.colour, row.colour) << row.text;
        EXPECT_EQ(pill.lit, row.lit) << row.text;
        EXPECT_EQ(pill.pulsing, row.pulsing) << row.text;
    }
    // With the first flag false the dot sits at 0.45, with only the first set it is at 1.0, and
    // with both set it swings over the whole 0.45 to 1 band across three seconds sampled every
    // millisecond.
    EXPECT_FLOAT_EQ(sk::StatusPill::dotStrength(false, true, 0.3), 0.45f);
    EXPECT_FLOAT_EQ(sk::StatusPill::dotStrength(true, false, 0.3), 1.0f);
    float lo = 2.0f, hi = -1.0f;
    for (double t = 0.0; t < 3.0; t += 0.001) {
        lo = std::min(lo, sk::StatusPill::dotStrength(true, true, t));
        hi = std::max(hi, sk::StatusPill::dotStrength(true, true, t));
    }
    EXPECT_NEAR(lo, 0.45f, 1e-3f);
    EXPECT_NEAR(hi, 1.0f, 1e-3f);
}

TEST(HeaderArtwork, EmblemFinishesItsTurnAtZero)
{
    float angle = 0.0f;
    // Thirty frames of 1/60 s, half a second, reach half of the number below, and a 3 s frame,
    // counted as 0.1 s, reaches a tenth of it.
    for (int i = 0; i < 30; ++i)
        angle = sk::turnEmblem(angle, 1.0f / 60.0f, true);
    EXPECT_NEAR(angle, 0.69813174f * 0.5f, 1e-4f);
    // Frames longer than 0.1 s count as 0.1 s.
    EXPECT_NEAR(sk::turnEmblem(0.0f, 3.0f, true), 0.069813174f, 1e-6f);
    // With the flag off the emblem keeps turning forward until it lands exactly on 0 within 600
    // frames; at 0 it stays put.
    int frames = 0;
    while (angle != 0.0f && frames < 10000) {
        const float before = angle;
        angle = sk::turnEmblem(angle, 1.0f / 60.0f, false);
        if (angle != 0.0f) {
            ASSERT_GT(angle, before) << "turns forward only";
        }
        ++frames;
    }
    EXPECT_EQ(angle, 0.0f);
    EXPECT_LT(frames, 600);
    EXPECT_EQ(sk::turnEmblem(0.0f, 1.0f / 60.0f, false), 0.0f);
}

// Builds an RGBA byte buffer from ints, each cut to its low byte.
sk::RgbaPixels pixelsOf(std::initializer_list<int> values)
{
    sk::RgbaPixels out;
    for (const int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(EmblemTexture, MipLevels)
{
    // Each level halves the side, rounding down, until 1: 5 gives 5, 2, 1 and 512 gives ten
    // levels.
    EXPECT_EQ(sk::EmblemTexture::levelSizes(1), std::vector<int>({1}));
    EXPECT_EQ(sk::EmblemTexture::levelSizes(5), std::vector<int>({5, 2, 1}));
    EXPECT_EQ(sk::EmblemTexture::levelSizes(512).size(), 10u);

    // One opaque pixel among clear ones keeps its colour exactly, at a quarter alpha.
    const auto block = pixelsOf({200, 100, 50, 255, 9, 9, 9, 0, 7, 7, 7, 0, 1, 2, 3, 0});
    // The block's alphas sum to 255 and (255 + 2) / 4 = 64 is the averaged alpha; colour is
    // weighted by alpha, so only the opaque pixel's colour counts.
    EXPECT_EQ(sk::EmblemTexture::nextMipLevel(block, 2), pixelsOf({200, 100, 50, 64}));
    // A clear block gives nothing.
    const auto clear = pixelsOf({200, 100, 50, 0, 9, 9, 9, 0, 7, 7, 7, 0, 1, 2, 3, 0});
    EXPECT_EQ(sk::EmblemTexture::nextMipLevel(clear, 2), pixelsOf({0, 0, 0, 0}));
    // Alpha-weighted mean with rounding: (10*255 + 20*85 + 30*85 + 40*85 + 340/2) / 510.
    const auto mixed = pixelsOf({10, 10, 10, 255, 20, 20, 20, 85, 30, 30, 30, 85, 40, 40, 40, 85});
    // Here alphas sum to 510: the colour is (10200 + 255) / 510 = 20 and the alpha is (510 + 2) /
    // 4 = 128.
    const int expected = (10 * 255 + 20 * 85 + 30 * 85 + 40 * 85 + 255) / 510;
    EXPECT_EQ(sk::EmblemTexture::nextMipLevel(mixed, 2), pixelsOf({expected, expected, expected, (510 + 2) / 4}));

    // 5 x 5: the last row and column take no part.
    sk::RgbaPixels five(5 * 5 * 4, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* const p = &five[static_cast<std::size_t>(y * 5 + x) * 4];
            const bool outside = x == 4 || y == 4;
            p[0] = outside ? 255 : 10;
            p[3] = 255;
        }
    const sk::RgbaPixels two = sk::EmblemTexture::nextMipLevel(five, 5);
    ASSERT_EQ(two.size(), 2u * 2u * 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(two[i * 4], 10) << i;
    EXPECT_EQ(sk::EmblemTexture::nextMipLevel(two, 2).size(), 4u);
}

std::vector<unsigned char> encodePng(int w, int h)
{
    // Encodes a w by h picture with every byte 128 to PNG in memory; stb's callback appends each
    // chunk of output to the vector.
    std::vector<unsigned char> rgba(static_cast<std::size_t>(w * h * 4), 128);
    std::vector<unsigned char> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* const out = static_cast<std::vector<unsigned char>*>(context);
            out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &png, w, h, 4, rgba.data(), w * 4);
    return png;
}

TEST(EmblemTexture, DecodesOnlySquarePictures)
{
    sk::RgbaPixels pixels;
    int size = 0;
    // The emblem embedded in the program must decode as a square with four bytes per pixel.
    ASSERT_TRUE(sk::EmblemTexture::decodeSquare(sk::resources::emblemPng, sk::resources::emblemPngSize, pixels, size));
    EXPECT_GT(size, 0);
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);

    const auto square = encodePng(8, 8);
    EXPECT_TRUE(sk::EmblemTexture::decodeSquare(square.data(), square.size(), pixels, size));
    EXPECT_EQ(size, 8);
    const auto wide = encodePng(512, 256);
    // Set to -1 so the check shows that a refused wide picture leaves the size untouched.
    size = -1;
    EXPECT_FALSE(sk::EmblemTexture::decodeSquare(wide.data(), wide.size(), pixels, size));
    EXPECT_EQ(size, -1);
    EXPECT_FALSE(sk::EmblemTexture::decodeSquare(nullptr, 0, pixels, size));

    // Damaged data is refused, never read past its end.
    std::vector<unsigned char> damaged(square);
    // A small linear congruential generator from a fixed state makes the 300 rounds repeatable;
    // each round flips bits in four bytes and cuts the data to between 1 byte and its full length.
    std::uint32_t state = 12345;
    for (int round = 0; round < 300; ++round) {
        damaged = square;
        for (int k = 0; k < 4; ++k) {
            state = state * 1664525u + 1013904223u;
            damaged[state % damaged.size()] ^= static_cast<unsigned char>(state >> 24);
        }
        state = state * 1664525u + 1013904223u;
        damaged.resize(1 + state % damaged.size());
        sk::RgbaPixels out;
        int n = 0;
        // Damaged data may still decode; when it does, the pixel buffer must match the reported
        // size.
        if (sk::EmblemTexture::decodeSquare(damaged.data(), damaged.size(), out, n)) {
            EXPECT_EQ(out.size(), static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4);
        }
    }
}

TEST(FrameClock, PinnedSteppedAndReal)
{
    double last = -1.0;
    // Pinned time: the first delta after last = -1 is the first-frame value, and a second delta at
    // the same time is raised to the smallest step instead of 0.
    sk::FrameClock::pin(10.0);
    EXPECT_DOUBLE_EQ(sk::FrameClock::delta(last), sk::FrameClock::kFirstFrame);
    EXPECT_DOUBLE_EQ(sk::FrameClock::delta(last), sk::FrameClock::kSmallestStep);
    sk::FrameClock::pin(10.5);
    EXPECT_DOUBLE_EQ(sk::FrameClock::delta(last), 0.5);
    EXPECT_DOUBLE_EQ(sk::FrameClock::now(), 10.5);
    // Stepped mode advances the clock by 0.05 on every delta call.
    sk::FrameClock::step(0.05);
    EXPECT_DOUBLE_EQ(sk::FrameClock::delta(last), 0.05);
    EXPECT_DOUBLE_EQ(sk::FrameClock::delta(last), 0.05);
    // Back on the real clock, after one call to reset last, a delta lies between the smallest step
    // and one second.
    sk::FrameClock::release();
    last = -1.0;
    sk::FrameClock::delta(last);
    const double d = sk::FrameClock::delta(last);
    EXPECT_GE(d, sk::FrameClock::kSmallestStep);
    EXPECT_LT(d, 1.0);
}

} // namespace

} // namespace ORVA_TEST_FILE
