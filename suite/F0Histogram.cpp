/*
 * Fundamentals go into quarter-octave bins, and the weighted median of those bins becomes the
 * estimate. add refreshes the estimate from median once every sixteen counted calls.
 */
#include "suite/F0Histogram.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

void F0Histogram::add(float f0, float weight) noexcept
{
    if (!(f0 > 50.0f && f0 < 1600.0f) || !(weight > 0.0f))
        return;
    // There are four bins per octave above 50 Hz. For example, 200 Hz gives 4 × log2(4) = 8, and
    // anything just under 1600 Hz lands in bin 19.
    const int bin = std::clamp(static_cast<int>(4.0f * std::log2(f0 / 50.0f)), 0, kBins - 1);
    bins[bin] += weight;
    total += weight;
    if (total > 4000.0f) {
        for (float& b : bins)
            b *= 0.5f;
        total *= 0.5f;
    }
    if (++pushes > 15) {
        pushes = 0;
        estimate = median();
    }
}

float F0Histogram::median() const noexcept
{
    if (total < 8.0f)
        return estimate;
    const float half = total * 0.5f;
    float below = 0.0f;
    for (int d = 0; d < kBins; ++d) {
        if (below + bins[d] >= half) {
            const float frac = bins[d] > 0.0f ? (half - below) / bins[d] : 0.5f;
            // The result is interpolated linearly in log frequency inside the bin that crosses
            // half the total weight.
            return 50.0f * std::exp2((static_cast<float>(d) + frac) / 4.0f);
        }
        below += bins[d];
    }
    return estimate;
}

} // namespace sk::suite
