/*
 * Measures a FeatureNorm from the frames whose level exceeds the threshold. Each such frame's 24
 * band levels are first centred on that frame's own band mean. The per-band mean and spread of
 * those centred values set the band centring and scales. The spread of the level above threshold,
 * and of a two-frame level slope, set the level and slope scales. Each scale is the reciprocal of
 * a standard deviation, floored at 1.5 dB, 2 dB and 1 dB respectively.
 */
#include "prep/FeatureNorm.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

FeatureNorm measureFeatureNorm(const FrameBands& frames, float threshold)
{
    constexpr int kB = FrameBands::kBands;
    double sum[kB] = {}, sumSq[kB] = {};
    double levelSum = 0.0, levelSq = 0.0, slopeSum = 0.0, slopeSq = 0.0;
    std::int64_t voiced = 0;
    const std::int32_t count = frames.count;
    for (std::int32_t j = 0; j < count; ++j) {
        const float level = frames.levelDb[static_cast<std::size_t>(j)];
        // The negated comparison also skips NaN levels, not just those at or below the threshold.
        if (!(level > threshold))
            continue;
        ++voiced;
        const float* b = frames.bandDb.data() + static_cast<std::size_t>(j) * kB;
        double m = 0.0;
        for (int k = 0; k < kB; ++k)
            m += b[k];
        m /= kB;
        for (int k = 0; k < kB; ++k) {
            const double d = b[k] - m;
            sum[k] += d;
            sumSq[k] += d * d;
        }
        const double a = level - threshold;
        // Central difference over frames j-1 and j+1, clamped at the ends, so the first and last
        // frames use a one-sided difference.
        const double s = frames.levelDb[static_cast<std::size_t>(std::min(j + 1, count - 1))]
            - frames.levelDb[static_cast<std::size_t>(std::max(j - 1, 0))];
        levelSum += a;
        levelSq += a * a;
        slopeSum += s;
        slopeSq += s * s;
    }
    // With no voiced frames k1 is 1 and every sum is 0, so all means are 0 and each scale takes
    // its floor: bandScale 1/1.5, levelScale 0.5, slopeScale 1.
    const double k1 = 1.0 / static_cast<double>(std::max<std::int64_t>(voiced, 1));
    auto deviation = [k1](double s, double sq) {
        const double mean = k1 * s;
        return std::sqrt(std::max(k1 * sq - mean * mean, 0.0));
    };
    FeatureNorm norm;
    for (int k = 0; k < kB; ++k) {
        norm.bandMean[k] = static_cast<float>(k1 * sum[k]);
        norm.bandScale[k] = static_cast<float>(1.0 / std::max(deviation(sum[k], sumSq[k]), 1.5));
    }
    norm.levelScale = static_cast<float>(1.0 / std::max(deviation(levelSum, levelSq), 2.0));
    norm.slopeScale = static_cast<float>(1.0 / std::max(deviation(slopeSum, slopeSq), 1.0));
    return norm;
}

} // namespace sk::prep
