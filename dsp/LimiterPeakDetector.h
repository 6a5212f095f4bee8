// True-peak detection for the look-ahead limiters: keeps the last 32 samples of
// both channels and estimates the largest magnitude the reconstructed signal
// reaches between the sample 12 frames back and the next one, by interpolating
// at eight times the rate. Below the limiter's threshold it answers early with a
// cheaper estimate that is still guaranteed to stay below that threshold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sk {

struct LimiterPeakDetector {
    float left[32] = {};
    float right[32] = {};
    std::int32_t index = 0;
};

struct LimiterPeakTable {
    float eight[7][24];  // phases 1/8 .. 7/8, 192-tap Kaiser sinc (beta 8)
    float four[3][12];   // phases 1/4 .. 3/4, 48-tap Kaiser sinc (beta 7)
    float gainBound;     // no interpolated value exceeds the span's peak times this
};

// The table's values; buildLimiterPeakTable keeps the one copy.
LimiterPeakTable makeLimiterPeakTable() noexcept;

// Built once per process (thread-safe), then only read. Inline, so that a caller
// that asks for every sample pays a check of the guard rather than a call.
inline const LimiterPeakTable& buildLimiterPeakTable() noexcept
{
    static const LimiterPeakTable table = makeLimiterPeakTable();
    return table;
}

// A threshold of 0 or less asks for the full estimate every time.
float truePeak8x(LimiterPeakDetector& detector, float left, float right, float threshold) noexcept;

// Frames of history truePeak8x reads before the newest one.
inline constexpr int kLimiterPeakHistory = 23;

// truePeak8x over n frames in a row, the same bits as calling it frame by frame: out[i]
// is its answer for frame i given a ring that holds the frames before. left and right
// must be readable kLimiterPeakHistory frames before index 0 (the frames before, or
// silence at a start). Made frames side by side in the lanes of a vector.
void truePeak8xSpan(const float* left, const float* right, std::size_t n, float threshold, float* out) noexcept;

} // namespace sk
