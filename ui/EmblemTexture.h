// The maker's emblem as an OpenGL texture: the compiled-in PNG decoded to RGBA and
// uploaded with a mip chain of alpha-weighted 2 x 2 averages, for clean trilinear
// minification while it turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

using RgbaPixels = std::vector<std::uint8_t>;

class EmblemTexture {
public:
    // Decodes a PNG to 8-bit RGBA; false for data that does not decode, a picture
    // that is not square, or one without pixels.
    static bool decodeSquare(const unsigned char* png, std::size_t bytes, RgbaPixels& out, int& size);
    // The next level of the chain: (n / 2) x (n / 2) from an n x n picture; an odd last
    // row and column take no part.
    static RgbaPixels nextMipLevel(const RgbaPixels& level, int n);
    // The sides of every level of a square of this side, from itself down to 1.
    static std::vector<int> levelSizes(int size);
};

// Uploads a square RGBA picture with its mip chain, consuming the buffer; the texture
// name, or 0 when no texture could be made. Needs a current OpenGL context.
std::uint32_t uploadMipmappedTexture(RgbaPixels rgba, int size);

} // namespace sk
