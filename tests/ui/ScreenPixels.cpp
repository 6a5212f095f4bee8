/*
 * Reads windows back from the X server and writes the pictures to files. Each helper opens its own
 * display connection and swaps in an error handler that drops every X error. It then syncs so that
 * errors from its own requests arrive under that handler, puts the previous handler back and
 * closes the connection, so a bad or unmapped window id gives nothing instead of ending the
 * process. grabWindow packs the pixels into a row-major RGB Screenshot, which at, countBright,
 * rightmostDifferent and save then read; countBrightPixels chains grabWindow and countBright.
 */
#include "ui/ScreenPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sk::test {

namespace {

// Returning 0 discards the error; the handler is process-wide, so each helper installs it only
// around its own requests and restores the previous one afterwards.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

} // namespace

DisplayConnection::DisplayConnection()
    : display_(XOpenDisplay(nullptr))
{
    // With DISPLAY unset, the message shows an empty name between the quotes.
    if (display_ == nullptr) {
        const char* const name = std::getenv("DISPLAY");
        throw std::runtime_error(std::string("cannot open the X display '") + (name != nullptr ? name : "") +
                                 "': no window can be made");
    }
}

// The constructor throws rather than keep a null connection, so display_ here is always one that
// opened.
DisplayConnection::~DisplayConnection() { XCloseDisplay(static_cast<Display*>(display_)); }

void bringOnScreen(unsigned long windowId)
{
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    const auto previousHandler = XSetErrorHandler(&ignoreErrors);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, static_cast<Window>(windowId), &attributes) != 0) {
        int rootX = 0, rootY = 0;
        Window child = 0;
        // The window's own origin, translated to root coordinates, gives where it sits on the
        // screen. Example: a 1000-wide window at rootX 400 on a 1280-wide screen ends at 1400,
        // past the edge, so it is moved to 0,0.
        XTranslateCoordinates(display, static_cast<Window>(windowId), attributes.root, 0, 0, &rootX, &rootY, &child);
        const int screenW = DisplayWidth(display, DefaultScreen(display));
        const int screenH = DisplayHeight(display, DefaultScreen(display));
        if (rootX < 0 || rootY < 0 || rootX + attributes.width > screenW || rootY + attributes.height > screenH)
            XMoveWindow(display, static_cast<Window>(windowId), 0, 0);
    }
    // XMoveWindow is only queued; XSync sends it and waits, so the move is processed and any error
    // for a vanished window is discarded before the old handler returns.
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
}

void moveWindow(unsigned long windowId, int x, int y)
{
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    const auto previousHandler = XSetErrorHandler(&ignoreErrors);
    XMoveWindow(display, static_cast<Window>(windowId), x, y);
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
}

Screenshot grabWindow(unsigned long windowId, unsigned width, unsigned height)
{
    Screenshot shot;
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return shot;
    // A window that is not (yet) viewable at that size gives an empty picture rather
    // than ending the test run.
    const auto previousHandler = XSetErrorHandler(&ignoreErrors);
    XSync(display, False);
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    if (XGetWindowAttributes(display, static_cast<Window>(windowId), &attributes) != 0 &&
        attributes.map_state == IsViewable) {
        // A request larger than the window is clamped: asking 1200×800 of a 960×724 window reads
        // 960×724, so the picture's size comes from the image, not the arguments.
        const unsigned w = std::min(width, static_cast<unsigned>(attributes.width));
        const unsigned h = std::min(height, static_cast<unsigned>(attributes.height));
        image = XGetImage(display, static_cast<Window>(windowId), 0, 0, w, h, AllPlanes, ZPixmap);
    }
    // Any error still pending on this connection is taken in while errors are ignored, before the
    // previous handler is restored.
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    if (image != nullptr) {
        shot.width = image->width;
        shot.height = image->height;
        // Three bytes per pixel, rows top to bottom; the product is taken in size_t so a large
        // window does not overflow int.
        shot.rgb.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3);
        std::size_t i = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                // Red, green and blue come from bits 16–23, 8–15 and 0–7 of each pixel value.
                const unsigned long p = XGetPixel(image, x, y);
                shot.rgb[i++] = static_cast<unsigned char>((p >> 16) & 0xff);
                shot.rgb[i++] = static_cast<unsigned char>((p >> 8) & 0xff);
                shot.rgb[i++] = static_cast<unsigned char>(p & 0xff);
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

long countBrightPixels(unsigned long windowId, unsigned width, unsigned height)
{
    const Screenshot shot = grabWindow(windowId, width, height);
    // -1 sets an unreadable window apart from a readable one with no bright pixel, which gives 0.
    if (shot.empty())
        return -1;
    return shot.countBright(0, 0, shot.width, shot.height);
}

Rgb Screenshot::at(int x, int y) const
{
    // Outside the picture every channel is -1, so with a threshold of zero or more countBright
    // never counts such a pixel.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {-1, -1, -1};
    // Example: width 960, pixel (2,1) starts at (1×960+2)×3 = 2886.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

long Screenshot::countBright(int x0, int y0, int x1, int y1, int threshold) const
{
    long count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb p = at(x, y);
            // The default 480 is 160 per channel on average: (200,150,140) sums to 490 and counts,
            // (160,160,160) sums to exactly 480 and does not.
            if (p.r + p.g + p.b > threshold)
                ++count;
        }
    return count;
}

int Screenshot::rightmostDifferent(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const
{
    // Every row is scanned and only the largest x is kept, so the result is the rightmost such
    // column anywhere in the rectangle.
    int found = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Rgb p = at(x, y);
            if (std::abs(p.r - colour.r) > tolerance || std::abs(p.g - colour.g) > tolerance ||
                std::abs(p.b - colour.b) > tolerance)
                found = x > found ? x : found;
        }
    return found;
}

bool Screenshot::save(const std::string& path) const
{
    if (empty())
        return false;
    // Only the last four characters choose the format; a name that is exactly ".png" is written as
    // PPM.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
        return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
    std::FILE* const file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // A P6 header of width, height and maximum 255, followed by the RGB bytes in the order the
    // format expects.
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    // The file is closed even when writing fell short, and the result is false if either step
    // failed.
    return std::fclose(file) == 0 && ok;
}

std::string artifactPath(const std::string& folder, const std::string& file)
{
    const char* const root = std::getenv("ORVA_ARTIFACTS");
    // Without ORVA_ARTIFACTS the folder is the running executable's grandparent plus "artifacts",
    // e.g. /build/tests/runner gives /build/artifacts. If the executable's link cannot be read,
    // the path is empty and a relative artifacts folder is used.
    std::error_code ignored;
    // Without the variable the pictures go next to the build's other artefacts.
    std::filesystem::path dir = (root != nullptr && *root != '\0')
                                    ? std::filesystem::path(root)
                                    : std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().parent_path() /
                                          "artifacts";
    dir /= folder;
    // A failure here is ignored: the path is still returned, and a later save on it returns false.
    std::filesystem::create_directories(dir, ignored);
    return (dir / file).string();
}

} // namespace sk::test
