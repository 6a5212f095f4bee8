/*
 * Decodes a PNG held in memory into a square 8-bit RGBA buffer and uploads it as an OpenGL texture
 * with a full mip chain. decodeSquare fills the buffer and side length. uploadMipmappedTexture
 * then stores level 0 and repeatedly calls nextMipLevel, halving the side until it reaches 1, so
 * the levels it uploads match the sides levelSizes lists. The texture binding in place before the
 * upload is restored on every path after a texture name is made.
 */
#include "ui/EmblemTexture.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <GL/gl.h>

#include <cstring>
#include <new>

namespace sk {

bool EmblemTexture::decodeSquare(const unsigned char* png, std::size_t bytes, RgbaPixels& out, int& size)
{
    // stb_image takes the length as an int, so anything above INT_MAX is refused before the cast
    // below.
    if (png == nullptr || bytes == 0 || bytes > 0x7fffffff)
        return false;
    int w = 0, h = 0, components = 0;
    // Requesting 4 channels makes stb expand grey, grey-alpha or RGB images to RGBA; components
    // still reports the file's own count and is not used.
    stbi_uc* const pixels = stbi_load_from_memory(png, static_cast<int>(bytes), &w, &h, &components, 4);
    if (pixels == nullptr)
        return false;
    const bool usable = w > 0 && w == h;
    if (usable) {
        try {
            out.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
            size = w;
        } catch (const std::bad_alloc&) {
            stbi_image_free(pixels);
            return false;
        }
    }
    stbi_image_free(pixels);
    return usable;
}

RgbaPixels EmblemTexture::nextMipLevel(const RgbaPixels& level, int n)
{
    const int m = n / 2;
    RgbaPixels out(static_cast<std::size_t>(m) * static_cast<std::size_t>(m) * 4);
    auto at = [&level, n](int x, int y) { return &level[(static_cast<std::size_t>(y) * static_cast<std::size_t>(n) + static_cast<std::size_t>(x)) * 4]; };
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x) {
            const std::uint8_t* const p[4] = {at(2 * x, 2 * y), at(2 * x + 1, 2 * y), at(2 * x, 2 * y + 1),
                                              at(2 * x + 1, 2 * y + 1)};
            // Sum of the four alphas, at most 1020; it weights the colour average and gives the
            // new alpha.
            unsigned g = 0;
            for (const std::uint8_t* q : p)
                g += q[3];
            std::uint8_t* const o = &out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(m) + static_cast<std::size_t>(x)) * 4];
            for (int c = 0; c < 3; ++c) {
                // A fully transparent block would divide by zero, so its colour is set to black.
                if (g == 0) {
                    o[c] = 0;
                    continue;
                }
                unsigned sum = 0;
                for (const std::uint8_t* q : p)
                    sum += static_cast<unsigned>(q[c]) * q[3];
                // Weighting by alpha keeps the colour of invisible pixels from bleeding into
                // edges. Example: alphas 255,0,0,0 with red 200 on the opaque pixel gives (51000 +
                // 127) / 255 = 200.
                o[c] = static_cast<std::uint8_t>((sum + g / 2) / g);
            }
            // Rounded mean alpha: the same block gives (255 + 2) / 4 = 64.
            o[3] = static_cast<std::uint8_t>((g + 2) / 4);
        }
    return out;
}

std::vector<int> EmblemTexture::levelSizes(int size)
{
    std::vector<int> sizes;
    // Example: size 6 gives 6, 3, 1. A size of zero or less gives an empty list.
    for (int n = size; n >= 1; n /= 2) {
        sizes.push_back(n);
        if (n == 1)
            break;
    }
    return sizes;
}

std::uint32_t uploadMipmappedTexture(RgbaPixels rgba, int size)
{
    GLint previous = 0;
    // Saved so the caller's binding can be put back on both exits below.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0)
        return 0;
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows of the tightly packed buffers carry no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    try {
        int level = 0;
        // Each pass halves with integer division, so a side of 6 uploads level 1 at 3 x 3 and
        // level 2 at 1 x 1.
        for (int n = size; n > 1; n /= 2) {
            rgba = EmblemTexture::nextMipLevel(rgba, n);
            glTexImage2D(GL_TEXTURE_2D, ++level, GL_RGBA, n / 2, n / 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        }
    } catch (const std::bad_alloc&) {
        // A chain that cannot be finished is not kept: the binding is restored and the partial
        // texture deleted.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        glDeleteTextures(1, &name);
        return 0;
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return name;
}

} // namespace sk
