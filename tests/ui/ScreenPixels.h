// Reads a window's pixels back from the X server; kept apart from the framework's
// headers, whose names collide with Xlib's.
#pragma once

#include <string>
#include <vector>

namespace sk::test {

// Pixels of the window clearly brighter than a dark page (text, drawn elements);
// -1 when the display cannot be opened.
long countBrightPixels(unsigned long windowId, unsigned width, unsigned height);

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// One picture of a window; empty when the display or the window cannot be read.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    bool empty() const noexcept { return rgb.empty(); }
    Rgb at(int x, int y) const;
    // Pixels in the rectangle whose channels sum above a threshold.
    long countBright(int x0, int y0, int x1, int y1, int threshold = 3 * 160) const;
    // The largest x in the rectangle of a pixel that differs from the colour by more
    // than the tolerance on some channel; -1 when none does.
    int rightmostDifferent(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const;
    // Writes a PNG file (a name ending in .png) or else a binary PPM file; false when
    // it cannot.
    bool save(const std::string& path) const;
};

// A connection to the X display, held while a test's window lives. Without a display
// the window framework goes on regardless and the program crashes; this says so and
// fails the test instead (it throws). Held rather than only tried, because a server
// that starts over when its last client leaves turns clients away meanwhile.
class DisplayConnection {
public:
    DisplayConnection();
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

private:
    void* display_ = nullptr;
};

// Only what lies on the screen can be read back: a window reaching past the screen's
// edge is moved to its corner (the test servers run without a window manager). The
// window must draw again before it is read.
void bringOnScreen(unsigned long windowId);

// Moves a window to a place on the screen.
void moveWindow(unsigned long windowId, int x, int y);

Screenshot grabWindow(unsigned long windowId, unsigned width, unsigned height);

// Where a test saves its pictures: $ORVA_ARTIFACTS/<folder>, created on demand.
std::string artifactPath(const std::string& folder, const std::string& file);

} // namespace sk::test
