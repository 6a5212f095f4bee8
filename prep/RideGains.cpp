/*
 * Computes a vocal's per-frame level ride. Each frame sung inside a phrase gets a weighted sum of
 * three terms: the slow trend pulled toward the voice's median, the slow-to-phrase trend
 * difference and the phrase-to-frame difference. The remaining frames are filled with glides that
 * rest at the lower neighbour gain, and then the whole curve is Gaussian-smoothed. The extremes
 * over ridden frames are reported afterwards.
 */
#include "prep/RideGains.h"

#include "prep/CurveSmoothing.h"

#include <algorithm>
#include <cstdint>

namespace sk::prep {

namespace {

float smoothstep(float x) noexcept { return x * x * (3.0f - 2.0f * x); }

} // namespace

void rideGains(const LevelMeasures& levels, const FrameMap& map, float phraseWeight, float trendWeight,
               float syllableWeight, float boostLimitDb, std::vector<float>& gainDb, float* maxDb, float* minDb)
{
    // A negative frame count gives an empty curve.
    const std::size_t n = static_cast<std::size_t>(std::max(0, map.frameCount));
    gainDb.assign(n, 0.0f);
    std::vector<std::uint8_t> ridden(n, 0);
    // Only frames every input covers can be ridden; frames past the shortest input are handled as
    // pauses.
    const std::size_t known = std::min({n, map.vocal.size(), map.phrase.size(), levels.levelDb.size(),
                                        levels.phraseTrendDb.size(), levels.slowTrendDb.size()});
    for (std::size_t i = 0; i < known; ++i)
        ridden[i] = map.vocal[i] != 0 && map.phrase[i] >= 0 ? 1 : 0;

    const float d = boostLimitDb;
    for (std::size_t i = 0; i < known; ++i) {
        if (ridden[i] == 0)
            continue;
        const float slow = levels.slowTrendDb[i], mid = levels.phraseTrendDb[i], level = levels.levelDb[i];
        // Boost toward the median. With d = 12: f = 15 gives 12, f = 20 gives (-0.8 + 1.6) x 12 =
        // 9.6, and f = 28 or more gives 0.
        float f = levels.medianDb - slow;
        if (f > d)
            f = f < d + 6.0f ? d : std::max(0.0f, ((d - f) * 0.1f + 1.6f) * d); // far under the voice: likely not the voice, so the boost fades out
        const float t = std::clamp(slow - mid, -12.0f, 10.0f);
        const float y = std::clamp(mid - level, -9.0f, 5.0f);
        const float g = phraseWeight * std::max(-18.0f, f) + trendWeight * t + syllableWeight * y;
        // The gain stays within -24 dB and d + 3 dB.
        gainDb[i] = g < -24.0f ? -24.0f : std::min(d + 3.0f, g);
    }

    // Pauses rest at the lower of their neighbours' gains (never above 0) and glide
    // out of and into them.
    std::size_t i = 0;
    while (i < n) {
        if (ridden[i] != 0) {
            ++i;
            continue;
        }
        std::size_t e = i;
        while (e < n && ridden[e] == 0)
            ++e;
        const bool hasPrevious = i > 0, hasNext = e < n;
        const float p = hasPrevious ? gainDb[i - 1] : 0.0f;
        const float q = hasNext ? gainDb[e] : 0.0f;
        const float rest = std::min({0.0f, p, q});
        // The glide out of the previous gain takes up to half the gap (at most 8 frames) and the
        // glide into the next up to 6 frames of the rest. For a 20-frame gap that is 8, then 6
        // flat, then 6; a 10-frame gap is 5 and 5 with no flat part.
        const auto length = static_cast<std::int64_t>(e - i);
        const std::int64_t h = hasPrevious ? std::min<std::int64_t>(length / 2, 8) : 0;
        const std::int64_t r = hasNext ? std::min<std::int64_t>(length - h, 6) : 0;
        for (std::int64_t k = 0; k < length; ++k) {
            float v;
            if (k < h)
                v = p + (rest - p) * smoothstep(std::clamp(static_cast<float>(k + 1) / static_cast<float>(h + 1), 0.0f, 1.0f));
            else if (length - k > r)
                v = rest;
            else
                v = q + (rest - q) * smoothstep(std::clamp(static_cast<float>(length - k) / static_cast<float>(r + 1), 0.0f, 1.0f));
            gainDb[i + static_cast<std::size_t>(k)] = v;
        }
        i = e;
    }

    // The extremes are read after smoothing, so they are the gains actually applied.
    gaussianSmooth(gainDb, 2.0f);

    // Both start at 0, so the maximum is never below 0 and the minimum never above 0.
    float largest = 0.0f, smallest = 0.0f;
    for (std::size_t k = 0; k < n; ++k)
        if (ridden[k] != 0) {
            largest = std::max(largest, gainDb[k]);
            smallest = std::min(smallest, gainDb[k]);
        }
    if (maxDb != nullptr)
        *maxDb = largest;
    if (minDb != nullptr)
        *minDb = smallest;
}

} // namespace sk::prep
