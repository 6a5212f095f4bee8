/*
 * Derives per-frame level curves and summary spreads of a take from its mono samples and a frame
 * map. measureLevels K-weights the samples into a mean square per frame and hands those to
 * measureLevelsFromFrames. That function builds a short-term dB curve (five-frame mean, running
 * maximum, smoothing), then two phrase trends of it from phraseTrend's sliding medians, then the
 * median and spread figures. levelReference chains that measure with block levels and
 * referenceFromLevels, which moves the phrase trend onto the block levels' scale. When a WorkPool
 * is given, phrases and the two trends run as pieces, each phrase piece writing only its own span.
 */
#include "prep/LevelMeasures.h"

#include "prep/BufferMeasures.h"
#include "prep/ControlGrid.h"
#include "prep/CurveSmoothing.h"
#include "prep/KWeighting.h"
#include "prep/Progress.h"
#include "dsp/WorkPool.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace sk::prep {

namespace {

// Median of curve at the (ascending) frames idx[lo, hi).
float medianAt(const std::vector<float>& curve, const std::vector<std::int32_t>& idx, std::size_t lo, std::size_t hi,
               std::vector<float>& scratch)
{
    // scratch belongs to the caller and is reused for every window, so it starts cleared.
    scratch.clear();
    for (std::size_t i = lo; i < hi; ++i)
        scratch.push_back(curve[static_cast<std::size_t>(idx[i])]);
    return percentile(scratch, 50.0f);
}

// The median of a window of curve at frames idx[lo, hi) that only moves forwards:
// the window's values are held in order, and a move takes out the values that left
// and puts in those that came, where medianAt would select among all of them again.
// It picks the same place of the same ordered values, so it gives medianAt's value.
class SlidingMedian {
public:
    // Holds references to curve and idx, so both must outlive this object and stay unchanged while
    // it is used; the held window starts empty at [0, 0).
    SlidingMedian(const std::vector<float>& curve, const std::vector<std::int32_t>& idx) : curve_(curve), idx_(idx) {}

    // Needs hi > lo, and while windows overlap neither bound may move backwards. A window that no
    // longer overlaps the held one (lo at or past the old end, or hi before the old start) drops
    // everything and refills from lo.
    float at(std::size_t lo, std::size_t hi)
    {
        if (lo >= hi_ || hi < lo_) {
            sorted_.clear();
            lo_ = hi_ = lo;
        }
        for (; lo_ < lo; ++lo_)
            sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), value(lo_)));
        for (; hi_ < hi; ++hi_) {
            const float v = value(hi_);
            // upper_bound puts a new value after its equals, keeping the vector ascending.
            sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), v), v);
        }
        // The place percentile(values, 50) selects.
        const double n1 = static_cast<double>(sorted_.size() - 1);
        // pos is n1 / 2 + 0.5, truncated by the cast. 5 values give n1 = 4 and pos = 2.5, so index
        // 2, the middle; 4 values give pos = 2.0, so index 2, the upper of the two middle values.
        const double pos = std::clamp(static_cast<double>(50.0f) / 100.0 * n1 + 0.5, 0.0, n1);
        return sorted_[static_cast<std::size_t>(pos)];
    }

private:
    float value(std::size_t i) const { return curve_[static_cast<std::size_t>(idx_[i])]; }

    const std::vector<float>& curve_;
    const std::vector<std::int32_t>& idx_;
    std::vector<float> sorted_;
    std::size_t lo_ = 0, hi_ = 0;
};

} // namespace

// out[j] is the largest of in[j - before .. j + after], clipped at both ends; each index enters
// and leaves the deque once, so the cost is linear. The result is built apart and moved in at the
// end. Example: {1, 3, 2} with before = after = 1 gives {3, 3, 3}.
void runningMax(const std::vector<float>& in, std::int32_t before, std::int32_t after, std::vector<float>& out)
{
    const auto n = static_cast<std::int64_t>(in.size());
    std::vector<float> result(in.size());
    std::deque<std::int64_t> window; // values decrease from front to back
    std::int64_t next = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        // Brings in every index up to j + after; a newcomer evicts back entries that are not
        // greater, so on equal values the later index stays and lasts longer in the window.
        for (const std::int64_t last = std::min(j + after, n - 1); next <= last; ++next) {
            while (!window.empty() && !(in[static_cast<std::size_t>(window.back())] > in[static_cast<std::size_t>(next)]))
                window.pop_back();
            window.push_back(next);
        }
        // Drops indices that fell out behind, leaving the window's maximum at the front; with
        // after >= 0 index j has already entered, so the front exists.
        while (!window.empty() && window.front() < j - before)
            window.pop_front();
        result[static_cast<std::size_t>(j)] = in[static_cast<std::size_t>(window.front())];
    }
    out = std::move(result);
}

// For each phrase, a median of curve over ±halfWindow collected frames is taken at anchors every
// stride frames, joined by straight lines and Gaussian-smoothed with sigma. Frames outside any
// phrase keep outside; out gets map.frameCount values, clamped at zero.
void phraseTrend(const std::vector<float>& curve, const FrameMap& map, std::int32_t halfWindow, float sigma,
                 float outside, std::vector<float>& out, WorkPool* pool)
{
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(curve.size(), map.phrase.size()));
    out.assign(static_cast<std::size_t>(std::max(0, map.frameCount)), outside);
    if (map.phraseCount <= 0 || n == 0)
        return;
    const auto count = static_cast<std::size_t>(map.phraseCount);
    // First and last frame of each phrase; a phrase index outside [0, phraseCount) is skipped, and
    // a phrase with no frame keeps -1 and is left at outside.
    std::vector<std::int32_t> first(count, -1), last(count, -1);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = map.phrase[static_cast<std::size_t>(i)];
        if (p < 0 || p >= map.phraseCount)
            continue;
        if (first[static_cast<std::size_t>(p)] < 0)
            first[static_cast<std::size_t>(p)] = i;
        last[static_cast<std::size_t>(p)] = i;
    }
    // Bounds-checked flag read, so a flags vector shorter than the phrase reads as zero there.
    auto flag = [](const std::vector<std::uint8_t>& v, std::int32_t i) {
        return static_cast<std::size_t>(i) < v.size() && v[static_cast<std::size_t>(i)] != 0;
    };
    // Anchor spacing: halfWindow 60 gives 2 frames, 250 gives 8, and anything under 60 gives 1.
    const std::int32_t stride = std::max(1, halfWindow / 30);
    // Each phrase's trend reads the curve alone: the phrases go side by side, and
    // their spans are written in phrase order afterwards.
    std::vector<std::vector<float>> spans(count);
    // Each piece writes only spans[p] and reads curve, map, first and last, none of which change
    // during the run.
    runPieces(pool, count, [&](std::size_t p) {
        const std::int32_t a = first[p], b = last[p];
        if (a < 0)
            return;
        std::vector<std::int32_t> idx;
        for (std::int32_t i = a; i <= b; ++i)
            if (flag(map.voiced, i))
                idx.push_back(i);
        // A phrase with fewer than 3 voiced frames also takes its vocal frames, appended after the
        // voiced ones; the sort restores the ascending order that the window searches and
        // SlidingMedian rely on.
        if (idx.size() < 3)
            for (std::int32_t i = a; i <= b; ++i)
                if (flag(map.vocal, i))
                    idx.push_back(i);
        // No collected frame: the span stays empty and the phrase keeps outside.
        if (idx.empty())
            return;
        std::sort(idx.begin(), idx.end());

        // A NaN has no place in an order: such a phrase selects afresh at every step.
        const bool ordered = std::none_of(idx.begin(), idx.end(),
                                          [&](std::int32_t i) { return std::isnan(curve[static_cast<std::size_t>(i)]); });
        SlidingMedian sliding(curve, idx);
        std::vector<float> scratch;
        std::vector<float>& span = spans[p];
        span.assign(static_cast<std::size_t>(b - a + 1), 0.0f);
        std::int32_t previous = -1;
        float previousValue = 0.0f;
        // Anchors run a, a + stride, and so on, with the last clamped to b, so b is always an
        // anchor; a one-frame phrase takes a single anchor and stops.
        for (std::int32_t h = a;; h = std::min(h + stride, b)) {
            // lo and hi bound the collected frames within [h - halfWindow, h + halfWindow]; both
            // only grow as h does, which the sliding median needs.
            const auto lo = static_cast<std::size_t>(std::lower_bound(idx.begin(), idx.end(), h - halfWindow) - idx.begin());
            const auto hi = static_cast<std::size_t>(std::upper_bound(idx.begin(), idx.end(), h + halfWindow) - idx.begin());
            float value;
            if (hi > lo) {
                value = ordered ? sliding.at(lo, hi) : medianAt(curve, idx, lo, hi, scratch);
            } else {
                // nearest collected frame, the later one on a tie
                const auto after = static_cast<std::size_t>(std::lower_bound(idx.begin(), idx.end(), h) - idx.begin());
                std::size_t pick = after < idx.size() ? after : idx.size() - 1;
                // Example: collected {10, 20} and h = 15 give after = 1; 15 - 10 is not less than
                // 20 - 15, so frame 20 wins, while h = 14 picks frame 10.
                if (after > 0 && (after == idx.size() || h - idx[after - 1] < idx[after] - h))
                    pick = after - 1;
                value = curve[static_cast<std::size_t>(idx[pick])];
            }
            if (previous < 0) {
                span[static_cast<std::size_t>(h - a)] = value;
            } else {
                // Linear join from the previous anchor: previous 10 at 0 dB and h = 12 at -6 dB
                // give frame 11 -3 dB and frame 12 -6 dB.
                const auto length = static_cast<float>(h - previous);
                for (std::int32_t i = previous + 1; i <= h; ++i)
                    span[static_cast<std::size_t>(i - a)] =
                        previousValue + (value - previousValue) * static_cast<float>(i - previous) / length;
            }
            previous = h;
            previousValue = value;
            if (h >= b)
                break;
        }
        // The smoothing sees only this phrase's span, so it draws in no values from a neighbouring
        // phrase or from outside.
        gaussianSmooth(span, sigma);
    });
    // Written back in phrase order after all pieces end; a frame inside two phrases' [first, last]
    // ranges takes the later phrase's value.
    for (std::size_t p = 0; p < count; ++p)
        if (!spans[p].empty())
            std::copy(spans[p].begin(), spans[p].end(), out.begin() + first[p]);
}

// Samples the frame map covers, capped at the buffer: 100 frames of hop 480 cover 48000 samples,
// so a 50000-sample buffer gives 48000; a negative frameCount counts as 0 and a hop under 1 as 1.
std::size_t weightedLength(std::size_t samples, const FrameMap& map) noexcept
{
    return std::min(samples, static_cast<std::size_t>(std::max(0, map.frameCount))
                                 * static_cast<std::size_t>(std::max(1, map.hop)));
}

void measureLevels(const std::vector<float>& mono, double sampleRate, const FrameMap& map, LevelMeasures& out,
                   const Progress* progress, const std::function<void()>& beside)
{
    // progress may be null; then the walk has no pool and its stop check always answers no.
    WorkPool* const pool = progress != nullptr ? progress->pool : nullptr;
    std::vector<double> frameMs;
    // With 3 frames or fewer, frameMs stays empty and measureLevelsFromFrames only fills the
    // curves with -120.
    if (map.frameCount > 3) {
        // K-weighted mean square per frame, in pieces of whole frames (walkInPieces).
        const auto size = static_cast<std::size_t>(map.frameCount);
        const auto hop = static_cast<std::size_t>(std::max(1, map.hop));
        frameMs.assign(size, 0.0);
        const std::size_t length = std::min(weightedLength(mono.size(), map), size * hop);
        const bool walked = kWeightedMeanSquares(
            mono.data(), length, hop, walkPieceLength(length, hop), sampleRate, frameMs.data(), pool,
            [progress] { return progress != nullptr && progress->endAsked(); });
        // A walk that reports false returns at once, leaving out untouched and not running beside.
        if (!walked)
            return;
    }
    // With a pool of more than one thread, beside runs as a second piece alongside the level
    // measure, so it must not touch out; otherwise it runs after the measure.
    if (beside && pool != nullptr && pool->threads() > 1) {
        pool->run(2, [&](std::size_t piece) { piece == 0 ? measureLevelsFromFrames(frameMs, map, out, pool) : beside(); });
        return;
    }
    measureLevelsFromFrames(frameMs, map, out, pool);
    if (beside)
        beside();
}

// levelDb, phraseTrendDb and slowTrendDb get frameCount values starting at -120; with 3 frames or
// fewer, or frameMs shorter than that, they stay there and the summary fields keep their earlier
// values.
void measureLevelsFromFrames(const std::vector<double>& frameMs, const FrameMap& map, LevelMeasures& out,
                             WorkPool* pool)
{
    const std::int32_t n = std::max(0, map.frameCount);
    const auto size = static_cast<std::size_t>(n);
    out.levelDb.assign(size, -120.0f);
    out.phraseTrendDb.assign(size, -120.0f);
    out.slowTrendDb.assign(size, -120.0f);
    if (n <= 3 || frameMs.size() < size)
        return;

    // 50 ms short-term level, held over 5 frames either side, then smoothed.
    std::vector<float> shortTerm(size);
    for (std::size_t k = 0; k < size; ++k) {
        const std::size_t lo = k >= 2 ? k - 2 : 0, hi = std::min(k + 2, size - 1);
        double sum = 0.0;
        for (std::size_t j = lo; j <= hi; ++j)
            sum += frameMs[j];
        // Mean over up to five frames, k-2..k+2 clipped at the ends, then dB less 0.691; the 1e-30
        // floor keeps silence finite. Example: a mean square of 0.01 gives -20.691 dB.
        shortTerm[k] =
            static_cast<float>(10.0 * std::log10(std::max(1e-30, sum / static_cast<double>(hi - lo + 1))) - 0.691);
    }
    // Each frame takes the highest short-term value within 5 frames either side, then a Gaussian
    // of sigma 2.5 softens the steps.
    runningMax(shortTerm, 5, 5, out.levelDb);
    gaussianSmooth(out.levelDb, 2.5f);

    // Both trends read the finished levelDb and each writes its own vector, so they can run side
    // by side: the phrase trend looks ±60 frames, the slow one ±250.
    runPieces(pool, 2, [&](std::size_t which) {
        if (which == 0)
            phraseTrend(out.levelDb, map, 60, 15.0f, -120.0f, out.phraseTrendDb, pool);
        else
            phraseTrend(out.levelDb, map, 250, 50.0f, -120.0f, out.slowTrendDb, pool);
    });

    // Only frames covered by levelDb, voiced and phrase are read; voiced frames with phrase >= 0
    // feed the median and syllable spread.
    const std::size_t flags = std::min({size, map.voiced.size(), map.phrase.size()});
    std::vector<float> slow, level;
    for (std::size_t i = 0; i < flags; ++i)
        if (map.voiced[i] != 0 && map.phrase[i] >= 0) {
            slow.push_back(out.slowTrendDb[i]);
            level.push_back(out.levelDb[i]);
        }
    // Fewer than 5 such frames leave medianDb and syllableSpreadDb at whatever out already held.
    if (slow.size() >= 5) {
        out.medianDb = percentile(slow, 50.0f);
        std::vector<float> copy = level;
        out.syllableSpreadDb = percentile(level, 90.0f) - percentile(copy, 10.0f);
    }

    // Power mean of each phrase's voiced frames.
    if (map.phraseCount <= 0) {
        out.phraseSpreadDb = 0.0f;
        return;
    }
    std::vector<double> sums(static_cast<std::size_t>(map.phraseCount), 0.0);
    std::vector<std::int32_t> counts(static_cast<std::size_t>(map.phraseCount), 0);
    for (std::size_t i = 0; i < flags; ++i) {
        const std::int32_t p = map.phrase[i];
        if (map.voiced[i] != 0 && p >= 0 && p < map.phraseCount) {
            // Averaged in power, not dB: frames at -20 and -30 dB mean 0.0055, about -22.6 dB.
            sums[static_cast<std::size_t>(p)] += std::pow(10.0, static_cast<double>(out.levelDb[i]) / 10.0);
            ++counts[static_cast<std::size_t>(p)];
        }
    }
    std::vector<float> phraseLevels;
    // Only phrases with at least 8 voiced frames count, and at least 3 of them are needed for a
    // spread; otherwise it is 0.
    for (std::size_t p = 0; p < sums.size(); ++p)
        if (counts[p] > 7)
            phraseLevels.push_back(
                static_cast<float>(10.0 * std::log10(std::max(1e-30, sums[p] / static_cast<double>(counts[p])))));
    if (phraseLevels.size() >= 3) {
        std::vector<float> copy = phraseLevels;
        out.phraseSpreadDb = percentile(phraseLevels, 90.0f) - percentile(copy, 10.0f);
    } else {
        out.phraseSpreadDb = 0.0f;
    }
}

// Runs measureLevels with a Progress carrying only the pool, then block levels at hop, then
// referenceFromLevels; measures is filled on the way and read by the last step.
void levelReference(const std::vector<float>& mono, double sampleRate, const FrameMap& map, LevelMeasures& measures,
                    std::int32_t hop, std::int32_t frameCount, std::vector<float>& reference, WorkPool* pool)
{
    Progress threads;
    threads.pool = pool;
    measureLevels(mono, sampleRate, map, measures, &threads);
    std::vector<float> blocks;
    blockLevelsDb(mono, hop, blocks, pool);
    referenceFromLevels(blocks, map, measures, frameCount, reference);
}

void referenceFromLevels(const std::vector<float>& blocks, const FrameMap& map, const LevelMeasures& measures,
                         std::int32_t frameCount, std::vector<float>& reference)
{
    // Only frames that every input covers are compared.
    const std::size_t n = std::min({static_cast<std::size_t>(std::max(0, frameCount)), blocks.size(),
                                    measures.levelDb.size(), map.voiced.size()});
    std::vector<float> differences;
    for (std::size_t i = 0; i < n; ++i)
        if (map.voiced[i] != 0)
            differences.push_back(blocks[i] - measures.levelDb[i]);
    // Median gap between block level and levelDb on voiced frames, or 0 with fewer than 5 voiced
    // frames: if blocks read 2 dB above levelDb, the reference rises 2 dB.
    const float offset = differences.size() >= 5 ? percentile(differences, 50.0f) : 0.0f;

    // fillOutsidePhrases builds the reference from the phrase trend and medianDb; the offset then
    // moves it onto the blocks' scale, and a Gaussian of sigma 3 smooths it.
    fillOutsidePhrases(measures.phraseTrendDb, map, measures.medianDb, reference);
    for (float& v : reference)
        v += offset;
    gaussianSmooth(reference, 3.0f);
}

} // namespace sk::prep
