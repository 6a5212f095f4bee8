/*
 * Estimates the voice level and noise floor from block levels in dB. Blocks above -105 dB count as
 * audible, and the voice level comes from loudBlockLevelDb. The floor is the lowest clear mode of
 * a histogram of quiet blocks lying within 80 blocks of a loud one. It is refined on a 0.25 dB
 * grid when measureFloorSteadiness finds the pauses steady, and has other fallbacks when they are
 * not. markNoiseBlocks then uses the estimate to flag blocks within the floor band, keeping only
 * runs of eight or more with their end blocks cleared.
 */
#include "prep/FloorEstimate.h"

#include "prep/BufferMeasures.h"
#include "prep/FloorSteadiness.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sk::prep {

namespace {

// percentile takes a non-const vector, so callers that must keep their values intact go through
// this copy.
float rankOfCopy(const std::vector<float>& values, float p)
{
    std::vector<float> copy = values;
    return percentile(copy, p);
}

// Level half of the steadiness test: more than two pieces, at least 40 blocks, spread and median
// drift within limits, and mean shape deviation at most 1.5 dB. The maximum shape deviation is
// checked by the callers.
bool passesLevelTests(const FloorSteadiness& s)
{
    return s.pieces > 2 && s.blocks > 39 && s.levelSpreadDb <= 3.0f && s.medianSlopeDb <= 1.5f
        && s.shapeDeviationMeanDb <= 1.5f;
}

} // namespace

FloorEstimate& estimateNoiseFloor(FloorEstimate& out, const std::vector<float>& levels,
                                  const std::vector<float>* signal, double sampleRate, std::int32_t blockLength)
{
    out = FloorEstimate{};
    std::vector<float> audible;
    for (const float l : levels)
        if (l > -105.0f)
            audible.push_back(l);
    // With fewer than 20 audible blocks, the voice is their 95th percentile and the floor lies 60
    // dB below it. With no audible block at all, fixed values of -120 and -180 are used. found
    // stays false in both cases.
    if (audible.size() < 20) {
        if (audible.empty()) {
            out.voiceDb = -120.0f;
            out.floorDb = -180.0f;
        } else {
            out.voiceDb = rankOfCopy(audible, 95.0f);
            out.floorDb = out.voiceDb - 60.0f;
        }
        return out;
    }
    std::vector<float> loudCopy = audible;
    const float u = loudBlockLevelDb(loudCopy);
    out.voiceDb = u;

    // A block is near the voice when a loud block lies within 80 blocks of it.
    const std::size_t n = levels.size();
    // Prefix count of loud blocks (above voice - 25 dB), so loudBefore[hi] - loudBefore[lo] gives
    // the loud blocks in [i-80, i+80] in constant time.
    std::vector<std::size_t> loudBefore(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        loudBefore[i + 1] = loudBefore[i] + (levels[i] > u - 25.0f ? 1 : 0);
    std::vector<float> quiet;
    std::size_t counted = 0, silent = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i >= 80 ? i - 80 : 0, hi = std::min(n, i + 81);
        if (loudBefore[hi] == loudBefore[lo])
            continue;
        if (levels[i] > -105.0f) {
            ++counted;
            // Quiet means more than 18 dB below the voice level. Silent blocks near the voice are
            // counted separately for the fallback at the end.
            if (levels[i] < u - 18.0f)
                quiet.push_back(levels[i]);
        } else {
            ++silent;
        }
    }
    // Too little quiet material (fewer than 12 blocks, or under 1% of the counted ones) gives a
    // floor at the lower of voice - 40 dB and the 2nd percentile of audible levels, with found
    // left false.
    if (quiet.size() < std::max<std::size_t>(12, counted / 100)) {
        out.floorDb = std::min(u - 40.0f, rankOfCopy(audible, 2.0f));
        return out;
    }

    // Coarse 1 dB histogram of the quiet levels; the floor is its lowest clear mode.
    const float m = *std::min_element(quiet.begin(), quiet.end());
    // Bins are 1 dB wide from the quietest value m, and values past the top land in the last bin.
    // E.g. u = -20 and m = -70.3 give top = ceil(-38 + 70.3) = 33.
    const int top = std::max(1, static_cast<int>(std::ceil(u - 18.0f - m)));
    std::vector<double> h(static_cast<std::size_t>(top) + 1, 0.0), hs(h.size(), 0.0);
    for (const float x : quiet)
        h[static_cast<std::size_t>(std::min(top, static_cast<int>(x - m)))] += 1.0;
    // Three-tap 0.25/0.5/0.25 smoothing with the edge bins reused, so bin 0 counts its own height
    // at 0.75.
    hs[0] = 0.5 * h[0] + 0.25 * (h[0] + h[1]);
    for (int j = 1; j <= top; ++j)
        hs[static_cast<std::size_t>(j)] = 0.5 * h[static_cast<std::size_t>(j)]
            + 0.25 * (h[static_cast<std::size_t>(j - 1)] + h[static_cast<std::size_t>(std::min(j + 1, top))]);
    const double biggest = *std::max_element(hs.begin(), hs.end());
    int w = 0;
    for (int j = 0; j <= top; ++j) {
        const double v = hs[static_cast<std::size_t>(j)];
        // Picks the first bin that is a local maximum of the smoothed histogram, at least a
        // quarter of its peak and at least 4. If no bin qualifies, w stays 0, the lowest bin.
        if (v >= 0.25 * biggest && v >= 4.0 && (j == 0 || v >= hs[static_cast<std::size_t>(j - 1)])
            && v >= hs[static_cast<std::size_t>(std::min(j + 1, top))]) {
            w = j;
            break;
        }
    }
    const float modeLow = m + static_cast<float>(w);
    const float centre = modeLow + 0.5f;
    std::vector<float> nearMode;
    for (const float x : quiet)
        if (std::fabs(x - centre) <= 3.0f)
            nearMode.push_back(x);
    // Median of the quiet values within 3 dB of the mode centre. From here on found is true, even
    // if the steadiness tests below fail.
    out.floorDb = nearMode.empty() ? centre : percentile(nearMode, 50.0f);
    out.found = true;

    // Fine 0.25 dB histogram around the mode.
    std::array<double, 16> fine{};
    int fineCount = 0;
    // Sixteen 0.25 dB bins cover [modeLow - 1.5, modeLow + 2.5); values outside are ignored.
    const float fineStart = modeLow - 1.5f;
    for (const float x : quiet) {
        const int bin = static_cast<int>(std::floor((x - fineStart) * 4.0f));
        if (bin >= 0 && bin < 16) {
            fine[static_cast<std::size_t>(bin)] += 1.0;
            ++fineCount;
        }
    }
    int best = 0;
    double bestValue = -1.0;
    for (int k = 0; k < 16; ++k) {
        const double left = fine[static_cast<std::size_t>(std::max(0, k - 1))];
        const double right = fine[static_cast<std::size_t>(std::min(15, k + 1))];
        const double s = fine[static_cast<std::size_t>(k)] + 0.5 * (left + right);
        if (s > bestValue) {
            bestValue = s;
            best = k;
        }
    }
    // Centre of bin best: fineStart + 0.25 * best + 0.125. E.g. best = 6 gives modeLow + 0.125.
    const float fineFloor = modeLow - 1.375f + 0.25f * static_cast<float>(best);
    std::vector<float> belowMode;
    for (const float x : quiet)
        if (x >= fineFloor - 4.0f && x <= fineFloor)
            belowMode.push_back(x);
    FloorSteadiness test;
    if (fineCount >= 40 && belowMode.size() >= 20) {
        // reach is how far the lowest 5% lie below the fine floor within its 4 dB band. A tight
        // lower edge (at most 1.2 dB) allows a tolerance of 1.5 * reach + 0.5, clamped to [1,
        // 3.5]; e.g. reach 0.6 gives 1.4 dB.
        const float reach = fineFloor - percentile(belowMode, 5.0f);
        if (reach <= 1.2f) {
            const float tolerance = std::clamp(1.5f * reach + 0.5f, 1.0f, 3.5f);
            measureFloorSteadiness(test, levels, fineFloor, signal, sampleRate, blockLength, tolerance);
            if (passesLevelTests(test) && test.shapeDeviationMaxDb <= 3.0f) {
                out.floorDb = fineFloor;
                out.toleranceDb = tolerance;
                out.steady = true;
                return out;
            }
        }
    }
    // Second try, at the coarse median floor with the widest tolerance.
    measureFloorSteadiness(test, levels, out.floorDb, signal, sampleRate, blockLength, 3.5f);
    if (passesLevelTests(test)) {
        out.steady = test.shapeDeviationMaxDb <= 3.0f;
        if (out.steady)
            return out;
    }
    out.steady = false;
    // More than 11 silent blocks near the voice put the floor at -110 dB, below the -105 dB
    // audible cut.
    if (silent > 11) {
        out.floorDb = -110.0f;
        return out;
    }
    std::vector<float> lower;
    for (const float x : quiet)
        if (x < out.floorDb - 6.0f)
            lower.push_back(x);
    // test.blocks comes from the last steadiness measurement. A large enough cluster more than 6
    // dB below the floor moves the floor to that cluster's median.
    if (!lower.empty() && lower.size() >= std::max<std::size_t>(4, static_cast<std::size_t>(test.blocks / 50)))
        out.floorDb = percentile(lower, 50.0f);
    return out;
}

void markNoiseBlocks(const std::vector<float>& levels, const FloorEstimate& estimate, std::vector<std::uint8_t>& mask)
{
    // The mask is all zero unless a floor was found.
    mask.assign(levels.size(), 0);
    if (!estimate.found)
        return;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const float l = levels[i];
        // A noise block is audible and lies from 6 dB below the floor up to the tolerance above
        // it.
        mask[i] = (l >= estimate.floorDb - 6.0f && l > -105.0f && l <= estimate.floorDb + estimate.toleranceDb) ? 1 : 0;
    }
    std::size_t i = 0;
    while (i < mask.size()) {
        if (mask[i] == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < mask.size() && mask[j] != 0)
            ++j;
        // Runs of 8 or more lose one block at each end as a margin, so a run of 10 keeps 8.
        // Shorter runs are cleared entirely.
        if (j - i >= 8) {
            mask[i] = 0;
            mask[j - 1] = 0;
        } else {
            std::fill(mask.begin() + static_cast<std::ptrdiff_t>(i), mask.begin() + static_cast<std::ptrdiff_t>(j), 0);
        }
        i = j;
    }
}

} // namespace sk::prep
