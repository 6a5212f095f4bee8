// The compiled-in emblem uploaded into a real OpenGL context (Mesa, on the test's X
// server) and read back level by level: its size, every level of the mip chain and the
// sampling state, against the picture as ImageMagick decodes it and a plain chain
// built here.
#include "resources/Resources.h"
#include "ui/EmblemTexture.h"
#include "ui/TempFiles.h"

#include <gtest/gtest.h>

// After the test framework: Xlib's macros (None, Bool ...) clash with its names.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// An OpenGL context of its own, made current on a small unmapped window.
class GlContext {
public:
    // Leaves ready() false at whichever step fails first: no display, no 8-bit-per-channel RGBA
    // visual, or no context that can be made current; the destructor copes with each partial
    // state.
    GlContext()
    {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr)
            return;
        int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        XVisualInfo* const visual = glXChooseVisual(display_, DefaultScreen(display_), attributes);
        if (visual == nullptr)
            return;
        const ::Window root = RootWindow(display_, visual->screen);
        XSetWindowAttributes set {};
        colormap_ = XCreateColormap(display_, root, visual->visual, AllocNone);
        set.colormap = colormap_;
        window_ = XCreateWindow(display_, root, 0, 0, 16, 16, 0, visual->depth, InputOutput, visual->visual,
                                CWColormap, &set);
        // A direct-rendering context sharing with none; the window is never mapped and serves only
        // as the drawable for glXMakeCurrent.
        context_ = glXCreateContext(display_, visual, nullptr, True);
        XFree(visual);
        ready_ = context_ != nullptr && glXMakeCurrent(display_, window_, context_);
    }
    ~GlContext()
    {
        if (display_ == nullptr)
            return;
        // Released first so the context is not current while it is destroyed.
        glXMakeCurrent(display_, None, nullptr);
        if (context_ != nullptr)
            glXDestroyContext(display_, context_);
        if (window_ != 0)
            XDestroyWindow(display_, window_);
        if (colormap_ != 0)
            XFreeColormap(display_, colormap_);
        XCloseDisplay(display_);
    }
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool ready() const { return ready_; }

private:
    Display* display_ = nullptr;
    ::Window window_ = 0;
    Colormap colormap_ = 0;
    GLXContext context_ = nullptr;
    bool ready_ = false;
};

// Width, height, bit depth, colour type and interlacing straight from the PNG header.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
};

// Reads the IHDR fields at fixed offsets as the PNG format lays them out after the 8-byte
// signature and the chunk's length and type: width at 16, height at 20, bit depth 24, colour type
// 25, interlace 28, with 26 and 27 not read. Input shorter than 29 bytes gives all zeros.
PngHeader headerOf(const unsigned char* png, std::size_t size)
{
    PngHeader h;
    if (size < 29)
        return h;
    // Big-endian, as PNG stores integers: bytes 00 00 02 00 give 512.
    auto be32 = [png](std::size_t at) {
        return (std::uint32_t {png[at]} << 24) | (std::uint32_t {png[at + 1]} << 16) | (std::uint32_t {png[at + 2]} << 8) |
               std::uint32_t {png[at + 3]};
    };
    h.width = be32(16);
    h.height = be32(20);
    h.bitDepth = png[24];
    h.colourType = png[25];
    h.interlace = png[28];
    return h;
}

// The picture as ImageMagick decodes it, 8-bit RGBA; empty when it cannot.
std::vector<unsigned char> decodedByImageMagick(const unsigned char* png, std::size_t size)
{
    sk::test::TempFiles files;
    const std::string in = files.root() + "/emblem.png", out = files.root() + "/emblem.rgba";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(png), static_cast<std::streamsize>(size));
    // The rgba: output has no header, just width × height × 4 bytes, which the test checks as 512
    // × 512 × 4; a non-zero exit status, such as when convert is missing, gives an empty vector.
    const std::string command = "convert '" + in + "' -depth 8 'rgba:" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream read(out, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(read), {});
}

// One level down, written out plainly: each pixel from its 2 x 2 block, colour
// weighted by alpha and rounded to nearest, alpha the rounded mean.
std::vector<unsigned char> halve(const std::vector<unsigned char>& in, int n)
{
    // Worked example for one block: alphas 255, 255, 0, 0 with reds 200 and 100 on the opaque
    // pixels: red is (200·255 + 100·255 + 255) / 510 = 150, the transparent pixels adding nothing,
    // and alpha is (510 + 2) / 4 = 128. A block with zero total alpha gets colour 0.
    const int m = n / 2;
    std::vector<unsigned char> out(static_cast<std::size_t>(m * m * 4));
    for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x) {
            int alpha = 0;
            int weighted[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const unsigned char* p = &in[static_cast<std::size_t>(((2 * y + dy) * n + 2 * x + dx) * 4)];
                    alpha += p[3];
                    for (int c = 0; c < 3; ++c)
                        weighted[c] += p[c] * p[3];
                }
            unsigned char* o = &out[static_cast<std::size_t>((y * m + x) * 4)];
            for (int c = 0; c < 3; ++c)
                o[c] = alpha == 0 ? 0 : static_cast<unsigned char>((weighted[c] + alpha / 2) / alpha);
            o[3] = static_cast<unsigned char>((alpha + 2) / 4);
        }
    return out;
}

// Checks the embedded PNG header alone, without decoding: the same size and 8-bit RGBA format that
// the upload test compares against.
TEST(EmblemTexture, CompiledInEmblemIs512SquareEightBitRgba)
{
    const PngHeader h = headerOf(sk::resources::emblemPng, sk::resources::emblemPngSize);
    EXPECT_EQ(h.width, 512u);
    EXPECT_EQ(h.height, 512u);
    EXPECT_EQ(h.bitDepth, 8);
    EXPECT_EQ(h.colourType, 6) << "RGBA";
    EXPECT_EQ(h.interlace, 0);
}

TEST(EmblemTexture, UploadedWithItsWholeMipChain)
{
    GlContext gl;
    // Skips rather than fails when no display or GL context is there; a missing ImageMagick
    // decoding fails the test instead.
    if (!gl.ready())
        GTEST_SKIP() << "no OpenGL context on this display";
    const std::vector<unsigned char> picture = decodedByImageMagick(sk::resources::emblemPng, sk::resources::emblemPngSize);
    ASSERT_EQ(picture.size(), 512u * 512u * 4u) << "ImageMagick's decoding of the emblem";

    sk::RgbaPixels pixels;
    int size = 0;
    // decodeSquare hands back the pixels and the side length; the pixels are moved into the
    // upload, so they are not used after it.
    ASSERT_TRUE(sk::EmblemTexture::decodeSquare(sk::resources::emblemPng, sk::resources::emblemPngSize, pixels, size));
    ASSERT_EQ(size, 512);

    // The caller's binding survives the upload.
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);
    const GLuint name = sk::uploadMipmappedTexture(std::move(pixels), size);
    ASSERT_NE(name, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);

    glBindTexture(GL_TEXTURE_2D, name);
    GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);

    // Tight row packing for the read-back, so each level fills exactly the n × n × 4 bytes got is
    // sized to.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<unsigned char> want = picture;
    int n = 512;
    // Level 0 must equal ImageMagick's decoding and each later level the halving of the expected
    // level above, byte for byte, so the uploaded chain must round as halve does. From 512 the
    // levels are 512, 256, … , 1, ten in all; n stops halving at 1.
    for (int level = 0; level < 10; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        ASSERT_EQ(w, n);
        ASSERT_EQ(h, n);
        std::vector<unsigned char> got(static_cast<std::size_t>(n * n * 4));
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
        // Counts differing bytes rather than failing per byte, keeping one message per level.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            differing += got[i] != want[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "bytes of " << n << " x " << n;
        if (n > 1) {
            want = halve(want, n);
            n /= 2;
        }
    }
    EXPECT_EQ(n, 1) << "ten levels end at 1 x 1";
    GLint beyond = -1;
    // A level beyond the chain reports width 0.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 10, GL_TEXTURE_WIDTH, &beyond);
    EXPECT_EQ(beyond, 0) << "no eleventh level";
    // Covers every GL call since the last error query, the reads of all levels included.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Unbinds before deleting both textures, the uploaded one and the one bound for the binding
    // check.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &name);
    glDeleteTextures(1, &other);
}

} // namespace

} // namespace ORVA_TEST_FILE
