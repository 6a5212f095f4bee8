#include "ui/ScreenPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sk::test {

long countBrightPixels(unsigned long windowId, unsigned width, unsigned height)
{
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return -1;
    XImage* const image = XGetImage(display, static_cast<Window>(windowId), 0, 0, width, height, AllPlanes, ZPixmap);
    long count = 0;
    if (image != nullptr) {
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const unsigned long r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                if (r + g + b > 3 * 160)
                    ++count;
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return count;
}

} // namespace sk::test
