/*
 * Measures a take only where its frame classes say there is voice: sample stretches are mapped
 * onto analysis frames, and the classes of those frames decide which windows or blocks count.
 * findResonances smooths the voiced long-term spectrum at two widths and keeps up to three narrow
 * peaks. crestFactorDb takes the median peak-to-RMS ratio of 100 ms voice windows. The loudness
 * path turns 400 ms sums of squares into dB levels, gated by voice frames, and spreadOf reduces
 * them to a 90/10 percentile spread. VoiceBlockSums forms those sums as the signal streams in, so
 * both vocalSpread forms run the same levelsOfSums and spreadOf on equal sums.
 */
#include "dsp/TakeMeasures.h"

#include "dsp/AnalysisMaths.h"
#include "dsp/FrameClass.h"
#include "dsp/WorkPool.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// The frames that a stretch of samples [a, e] touches, clamped to the analysis; last
// before first when there are none.
struct FrameSpan {
    std::int64_t first = 0;
    std::int64_t last = -1;
};

FrameSpan framesOf(std::int64_t a, std::int64_t e, const TakeAnalysis& analysis)
{
    const auto frames = static_cast<std::int64_t>(analysis.frameClasses.size());
    const std::int64_t h = analysis.hop;
    if (frames == 0 || h <= 0)
        return {};
    // d moves a sample onto the frame whose centre is nearest. With hop 512 and frameLength 2048,
    // d = 256 - 1024 = -768, so sample 1000 lands in frame (232)/512 = 0. Negative sums truncate
    // toward zero, and the clamp keeps both ends in 0..frames-1.
    const std::int64_t d = h / 2 - static_cast<std::int64_t>(analysis.frameLength) / 2;
    const std::int64_t first = std::clamp<std::int64_t>((a + d) / h, 0, frames - 1);
    const std::int64_t last = std::clamp<std::int64_t>((e + d) / h, 0, frames - 1);
    return {first, last};
}

struct SpanCounts {
    std::int64_t frames = 0;
    std::int64_t voice = 0;
    std::int64_t voicedOrSibilant = 0;
};

// An empty span (last before first) gives all counts zero, which every caller reads as "not
// voice".
SpanCounts countClasses(const FrameSpan& span, const TakeAnalysis& analysis)
{
    SpanCounts c;
    for (std::int64_t f = span.first; f <= span.last; ++f) {
        const std::uint8_t k = analysis.frameClasses[static_cast<std::size_t>(f)];
        ++c.frames;
        if (isVoiceClass(k))
            ++c.voice;
        if (k == classByte(FrameClass::voiced) || k == classByte(FrameClass::sibilant))
            ++c.voicedOrSibilant;
    }
    return c;
}

// Bins past power's size stay at -300 dB, and powers are floored at 1e-30 so that zero power also
// gives -300 dB rather than minus infinity.
std::vector<double> toDb(const std::vector<double>& power, std::size_t n)
{
    std::vector<double> db(n, -300.0);
    for (std::size_t i = 0; i < std::min(n, power.size()); ++i)
        db[i] = 10.0 * std::log10(std::max(power[i], 1e-30));
    return db;
}

} // namespace

void smoothSpectrumDb(const std::vector<double>& db, double widthOctaves, std::vector<double>& out)
{
    const std::size_t n = db.size();
    out.resize(n);
    if (n < 2) {
        // Nothing to average with: a single bin stays as it is.
        if (n == 1)
            out[0] = db[0];
        return;
    }
    // Bin j averages the linear powers of bins floor(j/r)..ceil(j*r), capped at the last bin. With
    // widthOctaves 0.5, r = 2^0.25 ≈ 1.189, so j = 100 averages bins 84..119 (36 bins).
    const double r = std::pow(2.0, widthOctaves / 2.0);
    // These are prefix sums of linear power, so each window's mean costs one subtraction whatever
    // its width.
    std::vector<double> total(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        total[i + 1] = total[i] + std::pow(10.0, db[i] / 10.0);
    const auto lastBin = static_cast<double>(n - 1);
    for (std::size_t j = 1; j < n; ++j) {
        // Bin 0 never enters a window, and hi is kept at or above lo, so each window holds at
        // least one bin.
        const double lo = std::max(1.0, std::floor(static_cast<double>(j) / r));
        const double hi = std::max(lo, std::min(std::ceil(static_cast<double>(j) * r), lastBin));
        const auto l = static_cast<std::size_t>(lo);
        const auto h = static_cast<std::size_t>(hi);
        const double mean = (total[h + 1] - total[l]) / static_cast<double>(h - l + 1);
        out[j] = 10.0 * std::log10(std::max(mean, 1e-30));
    }
    out[0] = out[1];
}

void findResonances(const std::vector<double>& voiced, const std::vector<double>& lowPitch,
                    const std::vector<double>& highPitch, int lowFrames, int highFrames, double binWidth,
                    double highestHz, std::vector<Resonance>& out)
{
    out.clear();
    const std::size_t bins = voiced.size();
    // Fewer than 5 bins, or a binWidth that is zero, negative or NaN, leaves out empty.
    if (bins < 5 || !(binWidth > 0.0))
        return;
    const bool crossCheck = lowFrames > 14 && highFrames > 14;
    // The pitch halves are read around every candidate; they must cover the voiced bins.
    if (crossCheck && (lowPitch.size() < bins || highPitch.size() < bins))
        return;

    // The search runs from 250 Hz (at least bin 2) up to highestHz (at most bins-3), so u-1 and
    // u+1 are always readable. With binWidth 10, 1025 bins and highestHz 8000, it covers bins
    // 25..800.
    const auto lo = static_cast<std::int64_t>(std::max(2.0, std::trunc(250.0 / binWidth)));
    const auto hi = static_cast<std::int64_t>(
        std::min(static_cast<double>(bins) - 3.0, std::trunc(highestHz / binWidth)));
    if (hi < lo)
        return;

    std::vector<double> fine, broad;
    // Prominence p is the 1/24-octave level minus the half-octave level at the same bin.
    smoothSpectrumDb(toDb(voiced, bins), 1.0 / 24.0, fine);
    smoothSpectrumDb(toDb(voiced, bins), 0.5, broad);
    std::vector<double> lowFine, lowBroad, highFine, highBroad;
    if (crossCheck) {
        smoothSpectrumDb(toDb(lowPitch, bins), 1.0 / 24.0, lowFine);
        smoothSpectrumDb(toDb(lowPitch, bins), 0.5, lowBroad);
        smoothSpectrumDb(toDb(highPitch, bins), 1.0 / 24.0, highFine);
        smoothSpectrumDb(toDb(highPitch, bins), 0.5, highBroad);
    }
    const auto lastBin = static_cast<std::int64_t>(bins) - 1;

    struct Candidate {
        double f, p, q;
    };
    std::vector<Candidate> candidates;
    for (std::int64_t j = lo; j <= hi; ++j) {
        const auto u = static_cast<std::size_t>(j);
        const double peak = fine[u];
        const double base = broad[u];
        const double p = peak - base;
        // A candidate needs at least 4 dB of prominence (NaN fails) and no lower a level than
        // either neighbour; a flat top is allowed.
        if (!(p >= 4.0) || peak < fine[u - 1] || peak < fine[u + 1])
            continue;
        if (crossCheck) {
            // The neighbourhood half-width k grows with the bin and is at least 1. Each pitch
            // half's best prominence within j±k must reach 3 dB.
            const std::int64_t k = std::max<std::int64_t>(1, static_cast<std::int64_t>(0.029302236643492074 * j));
            double lowBest = -1e300, highBest = -1e300;
            for (std::int64_t i = std::max<std::int64_t>(0, j - k); i <= std::min(lastBin, j + k); ++i) {
                const auto v = static_cast<std::size_t>(i);
                lowBest = std::max(lowBest, lowFine[v] - lowBroad[v]);
                highBest = std::max(highBest, highFine[v] - highBroad[v]);
            }
            if (!(lowBest >= 3.0 && highBest >= 3.0))
                continue;
        }
        // The edge level is halfway down the prominence, but never more than 8 dB below the peak.
        // With peak -20 and base -30, p = 10, so the level is max(-25, -28) = -25.
        const double floorLevel = std::max(base + p / 2.0, peak - 8.0);
        // The edges are the first bins below the level, or the ends of the search range.
        std::int64_t left = j;
        while (left > lo && fine[static_cast<std::size_t>(left)] > floorLevel)
            --left;
        std::int64_t right = j;
        while (right < hi && fine[static_cast<std::size_t>(right)] > floorLevel)
            ++right;
        // Width is at least one bin. Peaks wider than 0.35·f are dropped: at 1 kHz, anything over
        // 350 Hz. q = f/width is clamped to 3..10, so a 200 Hz width at 1 kHz gives 5.
        const double width = static_cast<double>(std::max<std::int64_t>(right - left, 1)) * binWidth;
        const double f = static_cast<double>(j) * binWidth;
        if (width > 0.35 * f)
            continue;
        candidates.push_back({f, p, std::clamp(f / width, 3.0, 10.0)});
    }
    // The stable sort orders by prominence; equal prominences keep their rising-frequency order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.p > b.p; });
    for (const Candidate& c : candidates) {
        bool near = false;
        // A candidate within a third of an octave of a kept one is skipped, so the more prominent
        // peak of a close pair wins.
        for (const Resonance& r : out)
            if (std::abs(std::log2(c.f / r.freqHz)) < 1.0 / 3.0)
                near = true;
        if (near)
            continue;
        Resonance r;
        r.freqHz = static_cast<float>(c.f);
        // The cut is 0.85·p from 7 dB of prominence up and 0.6·p below, at most 8 dB. p = 6 gives
        // 3.6 dB, and p = 12 gives 10.2, capped to 8.
        r.cutDb = static_cast<float>(std::min(c.p * (c.p >= 7.0 ? 0.85 : 0.6), 8.0));
        r.q = static_cast<float>(c.q);
        r.prominenceDb = static_cast<float>(c.p);
        out.push_back(r);
        if (out.size() == 3)
            break;
    }
}

float crestFactorDb(const float* x, std::int64_t n, double rate, const TakeAnalysis& analysis, WorkPool* pool)
{
    // w is 100 ms. A null signal, a rate under 10 Hz or fewer samples than one window returns the
    // 10 dB default.
    const auto w = static_cast<std::int64_t>(0.1 * rate);
    if (x == nullptr || w < 1 || n < w)
        return 10.0f;
    // Each window's crest is its own: with a pool the windows go in runs side by side,
    // and the crests are gathered in window order afterwards.
    const std::int64_t windows = n / w;
    constexpr std::int64_t kRun = 64;
    std::vector<float> crestOf(static_cast<std::size_t>(windows));
    // Each run writes only its own windows' slots in crestOf and counted. The flag marks which
    // slots hold a crest.
    std::vector<std::uint8_t> counted(static_cast<std::size_t>(windows), 0);
    runPieces(pool, static_cast<std::size_t>((windows + kRun - 1) / kRun), [&](std::size_t r) {
        const auto first = static_cast<std::int64_t>(r) * kRun;
        for (std::int64_t k = first; k < std::min(windows, first + kRun); ++k) {
            const std::int64_t a = k * w;
            const SpanCounts c = countClasses(framesOf(a, a + w, analysis), analysis);
            // A window needs at least 70% voice frames: 7 of 10 passes, 6 of 10 does not.
            if (c.frames == 0 || 10 * c.voice < 7 * c.frames)
                continue;
            float peak = 0.0f;
            double sum = 0.0;
            for (std::int64_t i = a; i < a + w; ++i) {
                peak = std::max(peak, std::abs(x[i]));
                sum += static_cast<double>(x[i]) * x[i];
            }
            const double rms = std::sqrt(sum / static_cast<double>(w));
            // Near-silent windows are left out rather than given a huge or undefined ratio.
            if (rms > 1e-7) {
                crestOf[static_cast<std::size_t>(k)] = static_cast<float>(20.0 * std::log10(peak / rms));
                counted[static_cast<std::size_t>(k)] = 1;
            }
        }
    });
    std::vector<float> crests;
    for (std::size_t k = 0; k < crestOf.size(); ++k)
        if (counted[k] != 0)
            crests.push_back(crestOf[k]);
    if (crests.size() < 5)
        return 10.0f;
    return percentile(crests, 50.0f);
}

namespace {

// The loudness of the blocks (VoiceBlockSums) that are mostly voice.
void levelsOfSums(const std::vector<double>& sums, double rate, const TakeAnalysis& analysis, std::vector<float>& out,
                  bool strict)
{
    out.clear();
    // Block j covers samples j·hop to j·hop+len. The level is the block's mean square in dB with
    // 0.691 subtracted.
    const auto len = static_cast<std::int64_t>(0.4 * rate);
    const auto hop = static_cast<std::int64_t>(0.1 * rate);
    for (std::size_t j = 0; j < sums.size(); ++j) {
        const std::int64_t start = static_cast<std::int64_t>(j) * hop;
        const SpanCounts c = countClasses(framesOf(start, start + len, analysis), analysis);
        // Strict also asks that at least half of the frames be voiced or sibilant. With 10 frames,
        // 8 of them voice but only 4 voiced or sibilant, the block counts only when strict is off.
        const bool mostlyVoice = c.frames > 0 && 10 * c.voice >= 7 * c.frames;
        if (mostlyVoice && (!strict || 2 * c.voicedOrSibilant >= c.frames))
            out.push_back(static_cast<float>(10.0 * std::log10(std::max(sums[j] / static_cast<double>(len), 1e-30)) -
                                             0.691));
    }
}

float spreadOf(std::vector<float>& levels)
{
    // With fewer than 8 levels, or fewer than 8 left after the gate, the spread is 6 dB.
    if (levels.size() < 8)
        return 6.0f;
    std::vector<float> sorted = levels;
    // Blocks more than 25 dB under the median are gated out before the percentiles are taken.
    const float gate = percentile(sorted, 50.0f) - 25.0f;
    std::vector<float> kept;
    for (float l : levels)
        if (l >= gate)
            kept.push_back(l);
    if (kept.size() < 8)
        return 6.0f;
    const float p90 = percentile(kept, 90.0f);
    const float p10 = percentile(kept, 10.0f);
    return p90 - p10;
}

} // namespace

void voiceBlockLevels(const float* x, std::int64_t n, double rate, const TakeAnalysis& analysis,
                      std::vector<float>& out, bool strict)
{
    out.clear();
    if (x == nullptr)
        return;
    // A negative count becomes 0, so the constructor marks the sums done and no levels come out.
    VoiceBlockSums sums(static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)), rate);
    // The whole signal is handed over in one call starting at sample 0.
    sums.take(x, 0, n);
    levelsOfSums(sums.sums(), rate, analysis, out, strict);
}

float vocalSpread(const float* x, std::uint64_t n, double rate, const TakeAnalysis& analysis)
{
    std::vector<float> levels;
    voiceBlockLevels(x, static_cast<std::int64_t>(n), rate, analysis, levels, true);
    return spreadOf(levels);
}

VoiceBlockSums::VoiceBlockSums(std::uint64_t count, double rate) noexcept
    : count_(static_cast<std::int64_t>(count)), len_(static_cast<std::int64_t>(0.4 * rate)),
      hop_(static_cast<std::int64_t>(0.1 * rate))
{
    // A rate too low for a one-sample hop, or a signal shorter than one block, marks it done at
    // once, leaving sums empty. At 48 kHz, len is 19200 and hop 4800, so 48000 samples give blocks
    // at 0..28800: 7 sums.
    done_ = len_ < 1 || hop_ < 1 || count_ < len_;
}

void VoiceBlockSums::take(const float* x, std::int64_t from, std::int64_t to)
{
    if (done_)
        return;
    // Samples past count_ are never read, even when more were handed.
    to = std::min(to, count_);
    // The first block is summed as its samples come; each later one is the block before
    // with a step of samples taken off its start and one added at its end, so every
    // sample is added once and taken off once, in the order of the signal.
    if (filled_ < len_) {
        // The first block may fill over several calls. x[i - from] maps the absolute sample i into
        // the stretch handed.
        const std::int64_t upTo = std::min(len_, to);
        for (std::int64_t i = filled_; i < upTo; ++i)
            sum_ += static_cast<double>(x[i - from]) * x[i - from];
        filled_ = std::max(filled_, upTo);
        if (filled_ < len_)
            return;
        sums_.push_back(sum_);
    }
    for (;;) {
        const std::int64_t next = start_ + hop_;
        // The next block would run past the signal, so no more blocks can follow.
        if (next + len_ > count_) {
            done_ = true;
            return;
        }
        // The next block ends beyond what was handed, so it waits for the next call.
        if (next + len_ > to)
            return;
        // The leaving samples start at start_, which is why from must not be later than
        // firstNeeded().
        const float* leaving = x + (start_ - from);
        for (std::int64_t i = 0; i < hop_; ++i)
            sum_ -= static_cast<double>(leaving[i]) * leaving[i];
        const float* entering = x + (start_ + len_ - from);
        for (std::int64_t i = 0; i < hop_; ++i)
            sum_ += static_cast<double>(entering[i]) * entering[i];
        // Subtraction can leave a tiny negative from rounding; the sum is held at zero or above.
        sum_ = std::max(sum_, 0.0);
        start_ = next;
        sums_.push_back(sum_);
    }
}

float vocalSpread(const std::vector<double>& blockSums, double rate, const TakeAnalysis& analysis)
{
    std::vector<float> levels;
    levelsOfSums(blockSums, rate, analysis, levels, true);
    return spreadOf(levels);
}

} // namespace sk
