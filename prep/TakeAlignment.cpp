/*
 * Aligns a sung take in time to a lead vocal whose frame description is already known.
 * describeTake turns the take into per-frame features, and matchFrames finds the cheapest frame
 * pairing inside a band around the diagonal. The pairing becomes an AlignPath: for each lead
 * frame, a shift in take frames and a matched flag. smoothPath makes that shift slow and steady,
 * refinePath corrects it against the loudness envelopes, and smoothPath runs again. alignTake then
 * derives the figures and fit for the user, and warpTake renders the take along the path by
 * windowed overlap-add with a local similarity search.
 */
#include "prep/TakeAlignment.h"

#include "prep/FrameBands.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sk::prep {

namespace {

constexpr int kF = VocalDescription::kFeatures;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFar = 1e30;

// Root-mean-square difference of the kF features of lead frame i and take frame j; 0 for identical
// frames.
float distance(const VocalDescription& a, std::size_t i, const VocalDescription& b, std::size_t j)
{
    const float* x = a.features.data() + i * kF;
    const float* y = b.features.data() + j * kF;
    float sum = 0.0f;
    for (int k = 0; k < kF; ++k) {
        const float d = x[k] - y[k];
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<float>(kF));
}

// True when the run was cancelled (any nonzero cancel) or asked to stop (stop exactly 1);
// alignTake leaves the message empty in those cases.
bool stopped(const Progress& p)
{
    return (p.cancel != nullptr && p.cancel->load() != 0) || (p.stop != nullptr && p.stop->load() == 1);
}

// Length of one frame of a description in milliseconds.
double frameMs(const VocalDescription& d)
{
    // Falls back to 10 ms when the rate or hop is unknown, so callers never divide by zero.
    return d.sampleRate > 0.0 && d.hop > 0 ? 1000.0 * d.hop / d.sampleRate : 10.0;
}

// Plain average of n values; n must be above 0.
double meanOf(const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += x[i];
    return s / n;
}

} // namespace

// Builds the take's description on the same 10 ms hop as the lead's features. It returns false on
// an empty take, a rate too low for a 1-sample hop, a cancelled frame analysis, or an incomplete
// result. out is always reset first.
bool describeTake(const AudioBuffer& take, const FeatureNorm& leadNorm, VocalDescription& out,
                  const Progress& progress)
{
    out = VocalDescription{};
    if (take.channels < 1 || take.planes[0].empty())
        return false;
    out.sampleRate = take.sampleRate;
    // 10 ms of samples, for example 480 at 48 kHz.
    out.hop = static_cast<std::int32_t>(std::lround(0.01 * take.sampleRate));
    if (out.hop < 1)
        return false;
    const std::size_t length = take.planes[0].size();
    // Only the first two channels are mixed, each at 1/channels, so a stereo take's mono is the
    // average of left and right.
    const int channels = std::min(take.channels, 2);
    const float share = 1.0f / static_cast<float>(channels);
    std::vector<float> mono(length, 0.0f);
    for (int c = 0; c < channels; ++c) {
        const std::vector<float>& plane = take.planes[static_cast<std::size_t>(c)];
        const std::size_t n = std::min(length, plane.size());
        for (std::size_t i = 0; i < n; ++i)
            mono[i] += plane[i] * share;
    }
    FrameBands frames;
    if (!analyseFrames(mono, take.sampleRate, out.hop, frames, progress))
        return false;
    describeFrames(frames, singingThreshold(frames.levelDb), leadNorm, out);
    envelopeMs(mono, take.sampleRate, out.envelope);
    return out.complete();
}

// Banded dynamic time warping of lead frames against take frames: take frame j = i - band + l is
// kept in column l of a 2*band+1 wide row. It returns false on fewer than 2 frames on either side,
// on cancellation, or when no path reaches an end. path is sized to the lead in every case.
bool matchFrames(const VocalDescription& lead, const VocalDescription& take, std::int32_t band, AlignPath& path,
                 const Progress& progress)
{
    const std::int64_t n = lead.frameCount;
    const std::int64_t m = take.frameCount;
    path.shift.assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0f);
    path.matched.assign(path.shift.size(), 0);
    path.matchedCost = 0.0f;
    path.baselineCost = 0.0f;
    // Reached with shift and matched already sized and zeroed, so callers can still index them.
    if (n < 2 || m < 2)
        return false;

    std::vector<std::size_t> leadList, takeList;
    for (std::int64_t i = 0; i < n; ++i)
        if (lead.voiced[static_cast<std::size_t>(i)])
            leadList.push_back(static_cast<std::size_t>(i));
    for (std::int64_t j = 0; j < m; ++j)
        if (take.voiced[static_cast<std::size_t>(j)])
            takeList.push_back(static_cast<std::size_t>(j));
    // With no voiced frames on a side, every frame of it is used for the baseline instead, so the
    // random draw below never divides by an empty list.
    if (leadList.empty())
        for (std::int64_t i = 0; i < n; ++i)
            leadList.push_back(static_cast<std::size_t>(i));
    if (takeList.empty())
        for (std::int64_t j = 0; j < m; ++j)
            takeList.push_back(static_cast<std::size_t>(j));

    // Fixed seed: the baseline is the mean distance of 3000 random voiced pairs and comes out the
    // same on every run for the same inputs.
    std::mt19937 rng(12345);
    double baseline = 0.0;
    for (int p = 0; p < 3000; ++p) {
        const std::size_t li = leadList[rng() % leadList.size()];
        const std::size_t tj = takeList[rng() % takeList.size()];
        baseline += distance(lead, li, take, tj);
    }
    baseline /= 3000.0;
    path.baselineCost = static_cast<float>(baseline);
    // Penalty for a step that advances only one side, 35% of the baseline and never under 0.07. It
    // keeps the path on the diagonal unless leaving it pays off.
    const double t = 0.35 * std::max(baseline, 0.2);

    // For example, band 10 gives width 21, with column 10 at j = i.
    const std::int64_t width = 2 * static_cast<std::int64_t>(band) + 1;
    std::vector<double> prev(static_cast<std::size_t>(width), kFar), cur(static_cast<std::size_t>(width), kFar);
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(n * width), 0);
    double bestEnd = kFar;
    std::int64_t endI = -1, endL = -1;

    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t l = 0; l < width; ++l) {
            const std::int64_t j = i - band + l;
            double cost = kFar;
            std::uint8_t code = 0;
            if (j >= 0 && j < m) {
                const double d = distance(lead, static_cast<std::size_t>(i), take, static_cast<std::size_t>(j));
                // Row 0 has no predecessor, so the path may begin at any take frame from 0 to band
                // without cost for a late start.
                if (i == 0) {
                    cost = d;
                } else {
                    // prev[l] is (i-1, j-1), a step of both sides (code 0). prev[l+1] is (i-1, j):
                    // the lead advances alone (code 1). cur[l-1] is (i, j-1): the take advances
                    // alone (code 2).
                    cost = prev[static_cast<std::size_t>(l)] + d;
                    if (l < width - 1) {
                        const double leadStep = prev[static_cast<std::size_t>(l + 1)] + d + t;
                        if (leadStep < cost) {
                            cost = leadStep;
                            code = 1;
                        }
                    }
                    if (l > 0) {
                        const double takeStep = cur[static_cast<std::size_t>(l - 1)] + d + t;
                        if (takeStep < cost) {
                            cost = takeStep;
                            code = 2;
                        }
                    }
                }
                // Caps sums of far costs so they stay comparable and never grow without bound.
                cost = std::min(cost, kFar);
            }
            cur[static_cast<std::size_t>(l)] = cost;
            codes[static_cast<std::size_t>(i * width + l)] = code;
            // A path may end at the take's last frame on any lead row, leaving later lead frames
            // unpaired with shift 0. The last lead row is checked after the loop.
            if (j == m - 1 && cost < bestEnd) {
                bestEnd = cost;
                endI = i;
                endL = l;
            }
        }
        // Polls every 128 rows; a false report abandons the match.
        if (i % 128 == 0 && !progress.report(std::min(1.0f, static_cast<float>(i) / static_cast<float>(n))))
            return false;
        std::swap(prev, cur);
    }
    // After the final swap, prev holds row n-1, the ending on the lead's last frame.
    for (std::int64_t l = 0; l < width; ++l) {
        if (prev[static_cast<std::size_t>(l)] < bestEnd) {
            bestEnd = prev[static_cast<std::size_t>(l)];
            endI = n - 1;
            endL = l;
        }
    }
    if (!(bestEnd < kFar))
        return false;

    std::vector<double> sum(static_cast<std::size_t>(n), 0.0);
    std::vector<std::int32_t> count(static_cast<std::size_t>(n), 0);
    // Walks the codes back from the best end. Each visited cell adds its take frame to its lead
    // frame, so a lead frame crossed by several take-only steps gets their mean.
    for (std::int64_t i = endI, l = endL;;) {
        sum[static_cast<std::size_t>(i)] += static_cast<double>(i - band + l);
        ++count[static_cast<std::size_t>(i)];
        if (i == 0)
            break;
        const std::uint8_t code = codes[static_cast<std::size_t>(i * width + l)];
        if (code == 0) {
            --i;
        } else if (code == 1) {
            --i;
            ++l;
        } else {
            --l;
        }
        if (l < 0 || l >= width)
            break;
    }

    double matchedSum = 0.0;
    std::int64_t flagged = 0;
    // Lead frames the walk never reached keep shift 0 and stay unmatched.
    for (std::int64_t i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (count[at] == 0)
            continue;
        const double mean = sum[at] / count[at];
        path.shift[at] = static_cast<float>(mean - static_cast<double>(i));
        // The take frame nearest the mean, clamped into the take. A frame counts as matched only
        // when it and its partner are both voiced.
        const auto k = static_cast<std::size_t>(std::clamp<long long>(std::llround(mean), 0, m - 1));
        if (lead.voiced[at] && take.voiced[k]) {
            path.matched[at] = 1;
            matchedSum += distance(lead, at, take, k);
            ++flagged;
        }
    }
    // Without matched frames the cost equals the baseline, which alignTake scores as no gain.
    path.matchedCost = flagged > 0 ? static_cast<float>(matchedSum / static_cast<double>(flagged)) : path.baselineCost;
    return true;
}

// Turns the raw shifts into a slow, smooth curve, in this order: extend and interpolate between
// matched frames, take a median, apply a triangular mean, limit the slope, clamp to the band. With
// no matched frame the shift is all zero.
void smoothPath(AlignPath& path, std::int32_t band, std::int32_t medianWidth, std::int32_t triangleRadius)
{
    std::vector<float>& s = path.shift;
    const auto n = static_cast<std::int64_t>(s.size());
    if (n == 0)
        return;
    std::int64_t first = -1, last = -1;
    for (std::int64_t i = 0; i < n; ++i) {
        if (path.matched[static_cast<std::size_t>(i)]) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0) {
        std::fill(s.begin(), s.end(), 0.0f);
        return;
    }
    // Frames outside the first and last matched ones hold those frames' shifts; unmatched gaps in
    // between are joined by straight lines.
    for (std::int64_t i = 0; i < first; ++i)
        s[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(first)];
    for (std::int64_t i = last + 1; i < n; ++i)
        s[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(last)];
    for (std::int64_t a = first; a < last;) {
        std::int64_t b = a + 1;
        while (!path.matched[static_cast<std::size_t>(b)])
            ++b;
        const float sa = s[static_cast<std::size_t>(a)], sb = s[static_cast<std::size_t>(b)];
        for (std::int64_t i = a + 1; i < b; ++i)
            s[static_cast<std::size_t>(i)] = sa + (sb - sa) * static_cast<float>(i - a) / static_cast<float>(b - a);
        a = b;
    }

    // Half-width medianWidth/2, at most 7. Width 7 gives a 7-frame median and width 5 a 5-frame
    // one, shortened at the ends.
    if (medianWidth > 2) {
        const std::int64_t h = medianWidth >= 14 ? 7 : medianWidth / 2;
        const std::vector<float> copy = s;
        std::vector<float> window;
        window.reserve(static_cast<std::size_t>(2 * h + 1));
        for (std::int64_t i = 0; i < n; ++i) {
            window.clear();
            for (std::int64_t k = std::max<std::int64_t>(0, i - h); k <= std::min(n - 1, i + h); ++k)
                window.push_back(copy[static_cast<std::size_t>(k)]);
            std::sort(window.begin(), window.end());
            s[static_cast<std::size_t>(i)] = window[window.size() / 2];
        }
    }
    // Weights r+1-|k| with edge frames repeated. Radius 3 gives weights 1,2,3,4,3,2,1 over a sum
    // of 16.
    if (triangleRadius > 0) {
        const std::int64_t r = triangleRadius;
        const std::vector<float> copy = s;
        for (std::int64_t i = 0; i < n; ++i) {
            double acc = 0.0, weights = 0.0;
            for (std::int64_t k = -r; k <= r; ++k) {
                const double w = static_cast<double>(r + 1 - std::abs(k));
                acc += w * copy[static_cast<std::size_t>(std::clamp<std::int64_t>(i + k, 0, n - 1))];
                weights += w;
            }
            s[static_cast<std::size_t>(i)] = static_cast<float>(acc / weights);
        }
    }
    // A forward and then a backward pass keep neighbouring shifts within 0.3 frames. The take then
    // runs at 0.7 to 1.3 times the lead's pace. The band clamp after it cannot widen a step.
    for (std::int64_t i = 1; i < n; ++i)
        s[static_cast<std::size_t>(i)] = std::clamp(s[static_cast<std::size_t>(i)], s[static_cast<std::size_t>(i - 1)] - 0.3f,
                                                    s[static_cast<std::size_t>(i - 1)] + 0.3f);
    for (std::int64_t i = n - 2; i >= 0; --i)
        s[static_cast<std::size_t>(i)] = std::clamp(s[static_cast<std::size_t>(i)], s[static_cast<std::size_t>(i + 1)] - 0.3f,
                                                    s[static_cast<std::size_t>(i + 1)] + 0.3f);
    const auto f = static_cast<float>(band);
    for (float& v : s)
        v = std::clamp(v, -f, f);
}

// Corrects matched shifts by correlating 101 ms stretches of the two loudness envelopes, which are
// read on a millisecond grid. It needs at least 200 points of each envelope. The first 5 frames
// are never refined.
void refinePath(const VocalDescription& lead, const VocalDescription& take, AlignPath& path)
{
    const std::vector<float>& le = lead.envelope;
    const std::vector<float>& te = take.envelope;
    if (path.shift.empty() || le.size() < 200 || te.size() < 200)
        return;
    constexpr int kHalf = 50;
    constexpr int kWindow = 2 * kHalf + 1;
    const double leadMs = frameMs(lead);
    const double takeMs = frameMs(take);
    const std::vector<float> before = path.shift;
    const auto lePoints = static_cast<long long>(le.size());
    const auto tePoints = static_cast<long long>(te.size());
    for (std::size_t i = 5; i < before.size(); ++i) {
        if (!path.matched[i])
            continue;
        // The frame's middle on the lead's millisecond grid (10 i + 5 at a whole 10 ms hop).
        const long long centre = std::llround((static_cast<double>(i) + 0.5) * leadMs);
        if (centre - kHalf < 0 || centre + kHalf >= lePoints)
            continue;
        const float* x = le.data() + (centre - kHalf);
        const double u = meanOf(x, kWindow);
        // A quiet stretch (mean below 1e-4) or a flat one (deviation under 35% of the mean) has no
        // shape to lock onto and is left alone.
        if (u < 1e-4)
            continue;
        double vx = 0.0;
        for (int k = 0; k < kWindow; ++k)
            vx += (x[k] - u) * (x[k] - u);
        vx /= kWindow;
        if (std::sqrt(vx) < 0.35 * u)
            continue;

        // The take time in ms that the current shift pairs with this lead frame's middle.
        const double p = (static_cast<double>(i) + static_cast<double>(before[i]) + 0.5) * takeMs;
        const long long c = std::llround(p);
        double best = -2.0;
        int bestJ = 0;
        // Tries offsets of -12 to 12 ms. Pearson correlation is reduced by 0.004 per ms, so a 12
        // ms move must beat staying put by 0.048.
        for (int j = -12; j <= 12; ++j) {
            if (c + j - kHalf < 0 || c + j + kHalf >= tePoints)
                continue;
            const float* y = te.data() + (c + j - kHalf);
            const double v = meanOf(y, kWindow);
            double vy = 0.0, cov = 0.0;
            for (int k = 0; k < kWindow; ++k) {
                vy += (y[k] - v) * (y[k] - v);
                cov += (x[k] - u) * (y[k] - v);
            }
            vy /= kWindow;
            cov /= kWindow;
            if (vy < 1e-12)
                continue;
            const double score = cov / std::sqrt(std::max(1e-20, vx * vy)) - 0.004 * std::abs(j);
            if (score > best) {
                best = score;
                bestJ = j;
            }
        }
        // The ms offset is turned into take frames: multiplying by 0.1*(10/takeMs) is dividing by
        // takeMs. At 10 ms frames, bestJ 4 with c - p of 0.3 adds 0.43 frames. Reading before
        // keeps one correction from feeding the next.
        if (best > 0.6)
            path.shift[i] = static_cast<float>(before[i] + (static_cast<double>(c) - p + bestJ) * 0.1 * (10.0 / takeMs));
    }
}

namespace {

// Normalised correlation of two stretches, every stride-th sample; -2 when either is
// (nearly) silent. Samples outside the signal count as 0.
double similarity(const std::vector<float>& x, long long a, long long b, long long length, int stride)
{
    const auto size = static_cast<long long>(x.size());
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (long long k = 0; k < length; k += stride) {
        const double u = a + k >= 0 && a + k < size ? x[static_cast<std::size_t>(a + k)] : 0.0;
        const double v = b + k >= 0 && b + k < size ? x[static_cast<std::size_t>(b + k)] : 0.0;
        xy += u * v;
        xx += u * u;
        yy += v * v;
    }
    if (xx < 1e-12 || yy < 1e-12)
        return -2.0;
    return xy / std::sqrt(xx * yy);
}

} // namespace

// Renders the take so that lead frame x plays take time x + shift(x), in 10 ms blocks of h samples
// with 2h-sample Hann windows that overlap by half. It returns false for empty input, h of 7 or
// fewer, an implausible length, or cancellation. out is cleared only after those size checks.
bool warpTake(const AudioBuffer& take, const std::vector<float>& shift, double leadFrameSeconds, AudioBuffer& out,
              const Progress& progress)
{
    const auto n = static_cast<long long>(shift.size());
    const double rate = take.sampleRate;
    const long long h = std::lround(0.01 * rate);
    if (n <= 0 || take.channels < 1 || take.planes[0].empty() || h <= 7)
        return false;
    const auto samples = static_cast<long long>(take.planes[0].size());
    // Lead frames in take blocks: 1 when both have whole 10 ms frames.
    const double perLeadFrame = leadFrameSeconds > 0.0 ? leadFrameSeconds * rate / static_cast<double>(h) : 1.0;
    // Output length in lead frames: the lead's n frames, or longer when the shifted take runs past
    // them.
    const double lastShift = shift[static_cast<std::size_t>(n - 1)];
    const double vFrames =
        std::max(static_cast<double>(samples) / static_cast<double>(h) - lastShift, static_cast<double>(n)) * perLeadFrame;
    const auto v = static_cast<long long>(std::ceil(vFrames * static_cast<double>(h)));
    // Refuses an output longer than 4 s plus the lead's and the take's lengths together.
    if (v <= 0 || static_cast<double>(v) > 4.0 * rate + static_cast<double>(h) * n * perLeadFrame + static_cast<double>(samples))
        return false;

    // Search reach around the ideal source position, 8 ms (384 samples at 48 kHz).
    const long long radius = std::lround(0.008 * rate);
    // At hop h these periodic Hann windows add up to 1, so overlapping blocks keep the level.
    const long long w = 2 * h;
    std::vector<float> window(static_cast<std::size_t>(w));
    for (long long k = 0; k < w; ++k)
        window[static_cast<std::size_t>(k)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * k / static_cast<double>(w)));

    const int channels = std::min(take.channels, 2);
    std::vector<float> mono(static_cast<std::size_t>(samples), 0.0f);
    for (int c = 0; c < channels; ++c)
        for (long long i = 0; i < samples; ++i)
            mono[static_cast<std::size_t>(i)] += take.planes[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] / channels;
    // An 8-sample moving average, which the coarse search reads only at every fourth sample.
    std::vector<float> smooth(static_cast<std::size_t>(samples), 0.0f);
    for (long long l = 0; l < samples; ++l) {
        double s = 0.0;
        for (long long k = l - 4; k <= l + 3; ++k)
            if (k >= 0 && k < samples)
                s += mono[static_cast<std::size_t>(k)];
        smooth[static_cast<std::size_t>(l)] = static_cast<float>(s / 8.0);
    }

    out.clear();
    out.sampleRate = rate;
    out.channels = channels;
    // Every plane is sized v + w so the last window fits; they are cut to v at the end.
    for (int c = 0; c < channels; ++c)
        out.planes[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(v + w), 0.0f);

    // Shift at a fractional lead frame, interpolated linearly and held flat past both ends.
    const auto shiftAt = [&](double x) {
        if (x <= 0.0)
            return static_cast<double>(shift[0]);
        if (x >= static_cast<double>(n - 1))
            return lastShift;
        const auto k = static_cast<long long>(x);
        const double f = x - static_cast<double>(k);
        return shift[static_cast<std::size_t>(k)] * (1.0 - f) + shift[static_cast<std::size_t>(k + 1)] * f;
    };

    const long long blocks = (v + h - 1) / h;
    long long previous = 0;
    // Block -1 writes at -h and supplies the fading half for the first h output samples, which
    // would otherwise ramp in from silence.
    for (long long b = -1; b < blocks; ++b) {
        const long long o = b * h;
        const double x = static_cast<double>(b) / perLeadFrame; // the lead frame under this block
        const long long ideal = std::llround((x + shiftAt(x)) * static_cast<double>(h));
        long long position = ideal;
        if (b > -1) {
            // c is where the source would continue seamlessly from the previous block. When it
            // equals the ideal position, no search is made.
            const long long c = previous + h;
            if (c != ideal) {
                double best = -3.0;
                long long chosen = ideal;
                // Coarse search every 4 samples: the similarity of the candidate to the
                // continuation, less up to 0.5 for distance from the ideal. At 48 kHz this tries
                // 193 offsets.
                for (long long q = -radius; q <= radius; q += 4) {
                    const double score = similarity(smooth, ideal + q, c, w, 4) - 0.5 * std::abs(q) / static_cast<double>(radius);
                    if (score > best) {
                        best = score;
                        chosen = ideal + q;
                    }
                }
                // Keeping the continuation counts as a perfect match less its own distance
                // penalty, and wins when it beats every candidate.
                if (std::abs(ideal - c) <= radius) {
                    const double keep = 1.0 - 0.5 * std::abs(ideal - c) / static_cast<double>(radius);
                    if (keep > best)
                        chosen = c;
                }
                // Fine search of ±3 samples on the unsmoothed mono; the exact continuation scores
                // 1 without being computed.
                double fine = -1e300;
                for (long long mm = chosen - 3; mm <= chosen + 3; ++mm) {
                    const double sim = mm == c ? 1.0 : similarity(mono, mm, c, w, 1);
                    const double score = sim - 0.5 * std::abs(ideal - mm) / static_cast<double>(radius);
                    if (score > fine) {
                        fine = score;
                        position = mm;
                    }
                }
            }
        }
        previous = position;
        for (int ch = 0; ch < channels; ++ch) {
            const std::vector<float>& src = take.planes[static_cast<std::size_t>(ch)];
            std::vector<float>& dst = out.planes[static_cast<std::size_t>(ch)];
            // k0 and k1 skip output before 0, source before 0 and source past the take's end.
            const long long k0 = std::max({0LL, -o, -position});
            const long long k1 = std::min(w, samples - position);
            for (long long k = k0; k < k1; ++k)
                dst[static_cast<std::size_t>(o + k)] += window[static_cast<std::size_t>(k)] * src[static_cast<std::size_t>(position + k)];
        }
        if (b >= 0 && b % 256 == 0
            && !progress.report(std::clamp(static_cast<float>(b | 1) / static_cast<float>(blocks + 1), 0.0f, 1.0f)))
            return false;
    }
    for (int c = 0; c < channels; ++c)
        out.planes[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(v));
    return true;
}

bool alignTake(const VocalDescription& lead, const FeatureNorm& leadNorm, const AudioBuffer& take,
               AudioBuffer& aligned, AlignResult& result, std::string& message, const Progress& progress,
               float maxShiftSeconds)
{
    result = AlignResult{};
    message.clear();
    if (!lead.complete()) {
        message = "The lead vocal could not be read.";
        return false;
    }
    if (take.channels < 1 || take.planes[0].empty()) {
        message = "There is nothing to align.";
        return false;
    }
    // Lead length counted at 10 ms per frame.
    result.leadSeconds = static_cast<float>(lead.frameCount * 0.01);
    result.takeSeconds = static_cast<float>(static_cast<double>(take.planes[0].size()) / take.sampleRate);

    VocalDescription described;
    if (!describeTake(take, leadNorm, described, progress.sub(0.0f, 0.25f))) {
        if (!stopped(progress))
            message = "The take could not be described.";
        return false;
    }
    // Band in frames from the allowed shift; anything under 11 frames becomes 10.
    std::int32_t band = static_cast<std::int32_t>(std::lround(maxShiftSeconds * 100.0));
    if (band < 11)
        band = 10;
    AlignPath path;
    if (!matchFrames(lead, described, band, path, progress.sub(0.25f, 0.4f))) {
        if (progress.cancel != nullptr && progress.cancel->load() != 0)
            return false;
        if (!(progress.stop != nullptr && progress.stop->load() == 1))
            message = "The two could not be matched.";
        return false;
    }
    // A firm smoothing before refinePath and a lighter one after it, so envelope corrections are
    // kept but stay within the slope and band limits.
    smoothPath(path, band, 7, 7);
    refinePath(lead, described, path);
    smoothPath(path, band, 5, 3);

    // Figures. A shift in milliseconds is the distance between the true times of the two
    // frames, which is 10 x the shift when both have whole 10 ms frames.
    const std::size_t n = path.shift.size();
    const auto m = static_cast<long long>(described.frameCount);
    const double leadMs = frameMs(lead);
    const double takeMs = frameMs(described);
    const auto shiftMs = [&](std::size_t i) {
        // Positive means the paired take frame sounds later than the lead frame (behind); negative
        // means ahead.
        return (static_cast<double>(i) + path.shift[i]) * takeMs - static_cast<double>(i) * leadMs;
    };
    std::vector<double> magnitudes;
    double behind = 0.0, ahead = 0.0;
    std::size_t firstMatched = n, lastMatched = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!path.matched[i])
            continue;
        const double ms = shiftMs(i);
        magnitudes.push_back(std::fabs(ms));
        behind = std::max(behind, ms);
        ahead = std::max(ahead, -ms);
        firstMatched = std::min(firstMatched, i);
        lastMatched = i;
    }
    result.matchedFrames = static_cast<std::int32_t>(magnitudes.size());
    if (!magnitudes.empty()) {
        std::sort(magnitudes.begin(), magnitudes.end());
        result.maxShiftMs = static_cast<float>(magnitudes.back());
        // Median magnitude, taking the upper middle value for an even count.
        result.typicalShiftMs = static_cast<float>(magnitudes[magnitudes.size() / 2]);
    }
    result.behindMs = static_cast<float>(behind);
    result.aheadMs = static_cast<float>(ahead);
    double stretch = 0.0;
    // Largest change of shift between neighbouring frames, as a percentage. 0.3 frames reads as
    // 30, the slope limit smoothPath keeps.
    for (std::size_t i = 1; i < n; ++i)
        stretch = std::max(stretch, static_cast<double>(std::fabs(path.shift[i] - path.shift[i - 1])));
    result.maxStretchPct = static_cast<float>(100.0 * stretch);

    // r is the correlation of how far each side's level rises above its singing threshold. It
    // covers frames from the first to the last matched frame where either side is voiced, and
    // needs more than 10 of them.
    double r = 0.0;
    long long counted = 0, both = 0;
    if (firstMatched < n) {
        double sa = 0.0, sb = 0.0, sab = 0.0, saa = 0.0, sbb = 0.0;
        for (std::size_t i = firstMatched; i <= lastMatched; ++i) {
            const auto k = static_cast<std::size_t>(
                std::clamp<long long>(std::llround(static_cast<double>(i) + path.shift[i]), 0, m - 1));
            const bool lv = lead.voiced[i] != 0, tv = described.voiced[k] != 0;
            if (!lv && !tv)
                continue;
            ++counted;
            if (lv && tv)
                ++both;
            const double a = std::max(0.0, static_cast<double>(lead.levelDb[i] - lead.thresholdDb));
            const double b = std::max(0.0, static_cast<double>(described.levelDb[k] - described.thresholdDb));
            sa += a;
            sb += b;
            sab += a * b;
            saa += a * a;
            sbb += b * b;
        }
        if (counted > 10) {
            const double c = static_cast<double>(counted);
            const double ma = sa / c, mb = sb / c;
            const double va = saa / c - ma * ma, vb = sbb / c - mb * mb;
            r = (sab / c - ma * mb) / std::sqrt(std::max(1e-12, va * vb));
        }
    }
    // Gain of the matched cost over random pairing. For example, 0.4 against 1.0 gives 0.6.
    const double g = path.baselineCost > 1e-6 ? 1.0 - static_cast<double>(path.matchedCost) / path.baselineCost : 0.0;
    // fit = 0.7*g + 0.3*max(r,0)*both/counted. With g 0.6, r 0.8 and 90% of the counted frames
    // voiced on both sides, this is 0.42 + 0.216 = 0.636.
    double fit = g > 0.0 ? 0.7 * g : 0.0;
    if (counted > 0)
        fit += std::max(r, 0.0) * 0.3 * static_cast<double>(both) / static_cast<double>(counted);
    result.fit = static_cast<float>(std::clamp(fit, 0.0, 1.0));

    // Lead frame length in seconds, 0.01 when its rate or hop is unknown.
    const double leadFrameSeconds = lead.sampleRate > 0.0 && lead.hop > 0 ? lead.hop / lead.sampleRate : 0.01;
    if (!warpTake(take, path.shift, leadFrameSeconds, aligned, progress.sub(0.65f, 0.35f))) {
        if (progress.cancel != nullptr && progress.cancel->load() != 0)
            return false;
        if (!(progress.stop != nullptr && progress.stop->load() == 1))
            message = "The aligned take could not be rendered.";
        return false;
    }
    result.aligned = 1;
    return true;
}

} // namespace sk::prep
