// Reads a window's pixels back from the X server; kept apart from the framework's
// headers, whose names collide with Xlib's.
#pragma once

namespace sk::test {

// Pixels of the window clearly brighter than a dark page (text, drawn elements);
// -1 when the display cannot be opened.
long countBrightPixels(unsigned long windowId, unsigned width, unsigned height);

} // namespace sk::test
