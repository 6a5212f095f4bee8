// Geometry of the LISTEN card's two-lane waveform: which view entries a pixel
// column covers, how tall it is drawn, where the level-ride curve runs, and the
// time under the pointer. Guarded against an empty view, a zero width or a zero
// length, so no coordinate is ever divided by zero.
#pragma once

#include <cstdint>
#include <vector>

namespace sk {

struct WaveLanes {
    struct Range {
        int begin = 0;
        int end = 0; // one past the last entry; begin == end when empty
    };

    // Pixel columns over a wave area of the given width: max(1, int(width - 8 s)).
    static int pixelColumns(float width, float s) noexcept;
    // The entries of a view with `entries` columns that pixel column j of `columns` covers;
    // every column covers at least one entry while the view has any.
    static Range columnRange(int j, int columns, int entries) noexcept;
    // The drawn half-height of a lane column: min(largest entry, 1) x half-height.
    static float columnHeight(const std::vector<float>& lane, Range range, float halfHeight) noexcept;
    // The ride entries of the curve point at pixel column k (a point every two columns).
    static Range rideRange(int k, int columns, int entries) noexcept;
    // The ride entry of the largest magnitude in a range, its sign kept; 0 for none.
    static float rideValue(const std::vector<float>& ride, Range range) noexcept;
    // How far above the top lane's centre a ride is drawn: 30 s at +12 dB, clamped.
    static float rideOffset(float rideDb, float s) noexcept;
    // The time under the pointer: clamp((x - left) / columns, 0, 1) x length.
    static double seekTime(float mouseX, float left, int columns, double length) noexcept;
    // Where the playhead sits, as a fraction of the columns.
    static float playheadFraction(double position, double length) noexcept;
};

} // namespace sk
