/*
 * Pure helpers that map between the LISTEN waveform's pixel columns, the entries of a precomputed
 * view, and play time. Column-to-entry ranges use 64-bit products and are clamped to the entry
 * count. Heights and ride values scan those ranges. Seek and playhead convert between pixels and
 * seconds. Every division is guarded by max(…, 1) or a positive-length test.
 */
#include "ui/WaveLanes.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

int entryAt(std::int64_t numerator, int columns) noexcept
{
    // Integer division floors, and a column count of zero or less divides by 1.
    return static_cast<int>(numerator / std::max(columns, 1));
}

} // namespace

int WaveLanes::pixelColumns(float width, float s) noexcept
{
    const float columns = width - 8.0f * s;
    // A width of 8.5 at s = 1 leaves 0.5 columns, which fails this test and gives 1; NaN also
    // fails. Very wide areas are capped at a million columns.
    if (!(columns >= 1.0f))
        return 1;
    return static_cast<int>(std::min(columns, 1.0e6f));
}

WaveLanes::Range WaveLanes::columnRange(int j, int columns, int entries) noexcept
{
    if (entries <= 0 || columns <= 0 || j < 0 || j >= columns)
        return {};
    // For example, 100 entries over 40 columns: column 3 spans 300/40 = 7 to 400/40 = 10, so
    // entries 7..9. With 10 entries over 40 columns, column 5 gets 50/40 = 1 and 60/40 = 1, and
    // the b + 1 floor widens it to {1, 2}.
    const int b = std::min(entryAt(static_cast<std::int64_t>(entries) * j, columns), entries);
    const int e = std::min(std::max(entryAt(static_cast<std::int64_t>(entries) * (j + 1), columns), b + 1), entries);
    return {b, e};
}

float WaveLanes::columnHeight(const std::vector<float>& lane, Range range, float halfHeight) noexcept
{
    const int end = std::min(range.end, static_cast<int>(lane.size()));
    float peak = 0.0f;
    for (int i = std::max(range.begin, 0); i < end; ++i)
        if (lane[static_cast<std::size_t>(i)] > peak) // a NaN entry is never taken
            peak = lane[static_cast<std::size_t>(i)];
    return std::min(peak, 1.0f) * halfHeight;
}

WaveLanes::Range WaveLanes::rideRange(int k, int columns, int entries) noexcept
{
    if (entries <= 0 || columns <= 0 || k < 0 || k >= columns)
        return {};
    const int b = std::min(entryAt(static_cast<std::int64_t>(entries) * k, columns), entries);
    // A ride point spans two columns' worth of entries, from k to k + 2, so neighbouring points
    // overlap by one column.
    const int e = std::min(std::max(entryAt(static_cast<std::int64_t>(entries) * (k + 2), columns), b + 1), entries);
    return {b, e};
}

float WaveLanes::rideValue(const std::vector<float>& ride, Range range) noexcept
{
    const int end = std::min(range.end, static_cast<int>(ride.size()));
    float value = 0.0f;
    for (int i = std::max(range.begin, 0); i < end; ++i) {
        const float r = ride[static_cast<std::size_t>(i)];
        // Keeps whichever ride has the larger size, sign included, so a −9 dB cut beats a +6 dB
        // boost in the same range.
        if (std::fabs(r) > std::fabs(value))
            value = r;
    }
    return value;
}

float WaveLanes::rideOffset(float rideDb, float s) noexcept
{
    // A +6 dB ride draws at 15 s, and −24 dB clamps to −30 s. A non-finite ride draws on the
    // centre line.
    const float r = std::isfinite(rideDb) ? std::clamp(rideDb / 12.0f, -1.0f, 1.0f) : 0.0f;
    return 30.0f * s * r;
}

double WaveLanes::seekTime(float mouseX, float left, int columns, double length) noexcept
{
    if (!(length > 0.0) || !std::isfinite(length))
        return 0.0;
    // The column count serves as the wave area's width in pixels. A pointer left of it seeks to 0,
    // and one past its right end seeks to length.
    const double f = static_cast<double>(mouseX - left) / std::max(columns, 1);
    return (std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0) * length;
}

float WaveLanes::playheadFraction(double position, double length) noexcept
{
    if (!(length > 0.0) || !std::isfinite(position))
        return 0.0f;
    return static_cast<float>(std::clamp(position / length, 0.0, 1.0));
}

} // namespace sk
