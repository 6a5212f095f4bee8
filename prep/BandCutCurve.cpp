/*
 * Computes the cut curve for one tracked band. It adds a per-frame phrase-trend term to a
 * per-block excess of the band over reference, threshold, pitch term and trend. The excess fades
 * out when the band lies far below the voice, and the sum is then scaled, capped and smoothed.
 * Frame-rate values are read at each block's centre by linear interpolation.
 */
#include "prep/BandCutCurve.h"

#include "prep/CurveSmoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sk::prep {

namespace {

// A per-frame value at fractional frame position x, ends held.
float frameValueAt(const std::vector<float>& v, double x) noexcept
{
    if (v.empty())
        return 0.0f;
    if (x <= 0.0)
        return v.front();
    // The integer part picks the frame pair; for v = {0, 10}, x = 0.25 gives 2.5.
    const auto j = static_cast<std::size_t>(x);
    if (j + 1 >= v.size())
        return v.back();
    const float f = static_cast<float>(x - static_cast<double>(j));
    return v[j] + f * (v[j + 1] - v[j]);
}

} // namespace

float bandCutCurve(const BandTrack& track, const ControlGrid& grid, const FrameMap& map,
                   const std::vector<float>& referenceDb, float trendWeight, float trendOffsetDb, float blockWeight,
                   float thresholdDb, float maxCutDb, float amount, std::vector<float>& curveDb, WorkPool* pool)
{
    curveDb.assign(static_cast<std::size_t>(grid.blocks), 0.0f);
    const auto frames = static_cast<std::size_t>(std::max(0, map.frameCount));
    std::vector<float> trendTerm(std::min(frames, track.trendDb.size()));
    for (std::size_t k = 0; k < trendTerm.size(); ++k)
        trendTerm[k] = std::clamp(track.trendDb[k] - (trendOffsetDb + track.medianDb), 0.0f, 8.0f) * trendWeight;

    // Blocks beyond the shortest of the three vectors keep a zero cut.
    const std::size_t blocks = std::min({curveDb.size(), track.bandDb.size(), track.referenceDb.size()});
    const double hop = std::max(1, map.hop);
    constexpr std::size_t kRange = std::size_t{1} << 15;
    const std::size_t ranges = (blocks + kRange - 1) / kRange;
    std::vector<float> largestOf(ranges, 0.0f);
    // Each range of 32768 blocks writes only its own blocks and its own largestOf slot, so the
    // ranges can run side by side.
    runPieces(pool, ranges, [&](std::size_t r) {
        float largest = 0.0f;
        for (std::size_t i = r * kRange; i < std::min(blocks, (r + 1) * kRange); ++i) {
            const std::int64_t u = std::min<std::int64_t>(grid.step / 2 + static_cast<std::int64_t>(i) * grid.step,
                                                          grid.frames - 1);
            // Frame k is centred at (k + 0.5) x hop samples, and this inverts that: with hop 480,
            // a block centred at sample 1199 gives x = 1200 / 480 - 0.5 = 2.0.
            const double x = (static_cast<double>(u) + 0.5) / hop - 0.5;
            const float band = track.bandDb[i];
            const float ref = track.referenceDb[i];
            const float pitch = frameValueAt(track.pitchTermDb, x);
            const float trend = std::max(track.medianDb, frameValueAt(track.trendDb, x));
            float c = std::clamp(band - (ref + thresholdDb + pitch + trend), 0.0f, 8.0f) * blockWeight;
            if (c > 0.0f) {
                // fades out as the band falls from 12 to 20 dB under the voice
                const float w = std::clamp((band + 20.0f - frameValueAt(referenceDb, x)) * 0.125f, 0.0f, 1.0f);
                // A smoothstep on w: a band 16 dB under the voice gives w = 0.5 and a factor of
                // 0.5.
                c *= w * w * (3.0f - 2.0f * w);
            }
            // amount scales both terms before the cap, so maxCutDb bounds the final cut.
            const float cut = std::min((frameValueAt(trendTerm, x) + c) * amount, maxCutDb);
            curveDb[i] = -cut;
            largest = std::max(largest, cut);
        }
        largestOf[r] = largest;
    });
    float largest = 0.0f;
    for (const float l : largestOf)
        largest = std::max(largest, l);
    // largest is taken from the curve before smoothing.
    if (largest > 0.3f)
        smoothZeroPhase(curveDb, 8.0f, grid.controlRate, pool);
    return largest;
}

} // namespace sk::prep
