// The chain builder's small render routines: make-up bin smoothing and the ramped gain.
#include "builder/ChainBuilder.h"

#include <algorithm>
#include <cmath>

namespace sk {

// For each bin, the mean is sums[k] / frames, or 0 when frames < 1. The window is clipped at both
// ends, so bin 0 sorts bins 0..3 (count 4) and an inner bin sorts seven values.
void ChainBuilder::smoothMakeupBins(const float sums[52], std::int32_t frames, float out[52]) noexcept
{
    float mean[52];
    for (int k = 0; k < 52; ++k)
        mean[k] = frames >= 1 ? sums[k] / static_cast<float>(frames) : 0.0f;
    for (int i = 0; i < 52; ++i) {
        const int first = std::max(0, i - 3);
        const int last = std::min(51, i + 3);
        float window[7];
        const int count = last - first + 1;
        // Insertion sort of at most seven values (std::sort's unrolled start trips a
        // false bounds warning of g++ 12 on a fixed array this small).
        for (int j = 0; j < count; ++j) {
            const float v = mean[first + j];
            int at = j;
            for (; at > 0 && window[at - 1] > v; --at)
                window[at] = window[at - 1];
            window[at] = v;
        }
        // The median is window[count / 2], so an even count takes the upper middle value. Example:
        // means 0.1, 0.5, 0.9, 2.0 give window[2] = 0.9, which stays 0.9; a median of 0.25 gives 0
        // and one of 4.0 gives 3.
        const float median = window[count / 2];
        out[i] = median < 0.3f ? 0.0f : std::min(median, 3.0f);
    }
}

// Each 32-sample piece moves the ramp one step toward its target and scales the samples linearly
// from the old gain to the new one. Pieces restart at each chunk boundary, so a chunk of 50 gives
// pieces of 32 and 18.
void ChainBuilder::applyGainRamp(std::vector<float>& x, std::int32_t chunk, GainRamp& ramp) noexcept
{
    const std::size_t n = x.size();
    const auto chunkLength = static_cast<std::size_t>(std::max<std::int32_t>(1, chunk));
    for (std::size_t start = 0; start < n; start += chunkLength) {
        const std::size_t end = std::min(n, start + chunkLength);
        for (std::size_t piece = start; piece < end; piece += 32) {
            const std::size_t length = std::min<std::size_t>(32, end - piece);
            const float g0 = ramp.current;
            if (ramp.current != ramp.target) {
                // Within 1e-6 the gain snaps to the target, so the one-pole approach ends exactly.
                if (std::fabs(ramp.target - ramp.current) <= 1e-6f)
                    ramp.current = ramp.target;
                else
                    ramp.current += (ramp.target - ramp.current) * ramp.coefficient;
            }
            // With no channels the ramp still advances but no sample changes.
            if (ramp.channels < 1)
                continue;
            // Example: g0 = 1, new gain 0.5, length 32 give step -0.015625; the first sample is
            // scaled by 0.984375 and the last by exactly 0.5.
            const float step = (ramp.current - g0) / static_cast<float>(length);
            for (std::size_t j = 1; j <= length; ++j)
                x[piece + j - 1] *= g0 + static_cast<float>(j) * step;
        }
    }
}

} // namespace sk
