/*
 * Builds the interpolation tables of the limiters' true-peak detector and answers in up to three
 * tiers: a bound from the peak of the 24 frames read, then a four-times estimate, then the full
 * eight-times estimate. Each tier runs only when the cheaper one does not settle the frame against
 * the threshold. truePeak8x works frame by frame from a ring of 32 per channel. truePeak8xSpan
 * works over a run of frames in spans of 256 and groups of 16, summing every tap in truePeak8x's
 * order.
 */
#include "dsp/LimiterPeakDetector.h"

#include "dsp/CpuFeatures.h"
#include "dsp/HalfbandTables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk {

namespace {

double sinc(double u)
{
    return u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
}

// For phase i, tap j sits at x = factor*j + i - half on the fine grid; with 24 taps at factor 8,
// half is 96 and phase 1 runs from x = -95 to 89. Each phase is scaled to sum 1 on its own, and
// absSumMax keeps the largest sum of |tap| over the rounded float taps.
template <int Phases, int Taps>
void fillPhases(float (&out)[Phases][Taps], int factor, double beta, double& absSumMax)
{
    const double half = factor * Taps / 2.0;
    const double i0Beta = besselI0(beta);
    for (int i = 1; i <= Phases; ++i) {
        double taps[Taps];
        double sum = 0.0;
        for (int j = 0; j < Taps; ++j) {
            const double x = static_cast<double>(factor) * j + i - half;
            const double r = x / half;
            taps[j] = sinc(x / factor) * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
            sum += taps[j];
        }
        double absSum = 0.0;
        for (int j = 0; j < Taps; ++j) {
            out[i - 1][j] = static_cast<float>(taps[j] / sum);
            absSum += std::abs(static_cast<double>(out[i - 1][j]));
        }
        absSumMax = std::max(absSumMax, absSum);
    }
}

// Frames a span's readings are made in at a time, and the groups in which a span's
// frames that need the full estimate get it: a group pays the estimate for all of its
// frames in the lanes of a vector once one of them needs it.
constexpr std::size_t kSpanFrames = 256;
constexpr std::size_t kFullGroup = 16;

// truePeak8x's answers for frames [0, count) of l and r, each made with the
// operations of the frame-by-frame form in their order (loops over frames innermost,
// so that the compiler puts frames side by side in the lanes), hence its bits.
[[gnu::always_inline]] inline void spanReadings(const float* l, const float* r, std::size_t count, float threshold,
                                                float* out) noexcept
{
    const LimiterPeakTable& t = buildLimiterPeakTable();
    const bool early = threshold > 0.0f;
    float q[kSpanFrames];
    {
        // Frame i reads l[i - k] for k up to 23, so l[-23] must be readable; the centre sits 12
        // back.
        const float* l12 = l - 12;
        const float* r12 = r - 12;
        for (std::size_t i = 0; i < count; ++i) {
            // a < b ? b : a is std::max's own test, so ties and NaN resolve as in truePeak8x.
            const float a = std::abs(l12[i]);
            const float b = std::abs(r12[i]);
            out[i] = a < b ? b : a; // the centre
        }
    }
    bool full[kSpanFrames];
    if (early) {
        float m[kSpanFrames];
        for (std::size_t i = 0; i < count; ++i)
            m[i] = 0.0f;
        // The largest magnitude over the 24 frames read, folded left then right for each k, as the
        // initializer-list std::max does; full marks the frames this bound does not settle.
        for (std::size_t k = 0; k < 24; ++k) {
            const float* lk = l - k;
            const float* rk = r - k;
            for (std::size_t i = 0; i < count; ++i) {
                float v = m[i];
                const float a = std::abs(lk[i]);
                v = v < a ? a : v;
                const float b = std::abs(rk[i]);
                v = v < b ? b : v;
                m[i] = v;
            }
        }
        for (std::size_t i = 0; i < count; ++i)
            full[i] = !(threshold > m[i] * t.gainBound);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            full[i] = true;
    }
    // q is made for every frame, settled or not, so the loops carry no branch per frame; only
    // unsettled frames use it below.
    for (std::size_t i = 0; i < count; ++i)
        q[i] = out[i];
    for (const float* x : {l, r})
        for (int j = 0; j < 3; ++j) {
            float acc[kSpanFrames];
            for (std::size_t i = 0; i < count; ++i)
                acc[i] = 0.0f;
            for (std::size_t k = 0; k < 12; ++k) {
                const float tap = t.four[j][k];
                const float* xk = x - 6 - k;
                for (std::size_t i = 0; i < count; ++i)
                    acc[i] += tap * xk[i];
            }
            for (std::size_t i = 0; i < count; ++i) {
                const float a = std::abs(acc[i]);
                q[i] = q[i] < a ? a : q[i];
            }
        }
    // Frames that the early answer settles keep the centre; of the others, those the
    // second answer settles take q, and the rest the full estimate.
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!full[i])
            continue;
        if (early && threshold > 1.26f * q[i]) {
            out[i] = q[i];
            full[i] = false;
        } else {
            any = true;
        }
    }
    if (!any)
        return;
    // A group of up to 16 frames pays the eight-times estimate when any frame in it is unsettled;
    // count 40 gives groups at 0, 16 and 32, the last of 8 frames. Only the unsettled frames take
    // p.
    for (std::size_t g = 0; g < count; g += kFullGroup) {
        const std::size_t n = std::min(kFullGroup, count - g);
        bool wanted = false;
        for (std::size_t i = g; i < g + n; ++i)
            wanted = wanted || full[i];
        if (!wanted)
            continue;
        float p[kFullGroup];
        for (std::size_t i = 0; i < n; ++i)
            p[i] = q[g + i];
        for (const float* x : {l + g, r + g})
            for (int j = 0; j < 7; ++j) {
                float acc[kFullGroup];
                for (std::size_t i = 0; i < n; ++i)
                    acc[i] = 0.0f;
                for (std::size_t k = 0; k < 24; ++k) {
                    const float tap = t.eight[j][k];
                    const float* xk = x - k;
                    for (std::size_t i = 0; i < n; ++i)
                        acc[i] += tap * xk[i];
                }
                for (std::size_t i = 0; i < n; ++i) {
                    const float a = std::abs(acc[i]);
                    p[i] = p[i] < a ? a : p[i];
                }
            }
        for (std::size_t i = 0; i < n; ++i)
            if (full[g + i])
                out[g + i] = p[i];
    }
}

// Cuts n into spans of at most 256 frames, the size of spanReadings' stack arrays; always_inline
// puts a copy of spanReadings into this and spanAvx, so each is compiled for its own target.
void spanBaseline(const float* l, const float* r, std::size_t n, float threshold, float* out) noexcept
{
    for (std::size_t done = 0; done < n; done += kSpanFrames)
        spanReadings(l + done, r + done, std::min(kSpanFrames, n - done), threshold, out + done);
}

[[gnu::target("avx")]] void spanAvx(const float* l, const float* r, std::size_t n, float threshold,
                                    float* out) noexcept
{
    for (std::size_t done = 0; done < n; done += kSpanFrames)
        spanReadings(l + done, r + done, std::min(kSpanFrames, n - done), threshold, out + done);
}

} // namespace

// bound starts at 1, so gainBound is at least 1.01; a largest |tap| sum of 1.2 would give 1.212.
LimiterPeakTable makeLimiterPeakTable() noexcept
{
    LimiterPeakTable t{};
    double bound = 1.0;
    fillPhases<7, 24>(t.eight, 8, 8.0, bound);
    fillPhases<3, 12>(t.four, 4, 7.0, bound);
    t.gainBound = static_cast<float>(1.01 * bound);
    return t;
}

float truePeak8x(LimiterPeakDetector& d, float left, float right, float threshold) noexcept
{
    const LimiterPeakTable& t = buildLimiterPeakTable();
    const int n = d.index;
    d.left[n] = left;
    d.right[n] = right;
    // The newest frame goes in at index, so at(ring, 0) is that frame and at(ring, 23) is the
    // oldest one read.
    d.index = (n + 1) & 31;
    auto at = [n](const float* ring, int back) { return ring[(n - back) & 31]; };

    const float centre = std::max(std::abs(at(d.left, 12)), std::abs(at(d.right, 12)));
    if (threshold > 0.0f) {
        float m = 0.0f;
        for (int k = 0; k < 24; ++k)
            m = std::max({m, std::abs(at(d.left, k)), std::abs(at(d.right, k))});
        // Every interpolated value is at most m times gainBound, so below the threshold the centre
        // sample answers.
        if (threshold > m * t.gainBound)
            return centre;
    }

    float q = centre;
    for (const float* ring : {d.left, d.right})
        for (int i = 0; i < 3; ++i) {
            float acc = 0.0f;
            for (int k = 0; k < 12; ++k)
                acc += t.four[i][k] * at(ring, 6 + k);
            q = std::max(q, std::abs(acc));
        }
    if (threshold > 0.0f && threshold > 1.26f * q)
        return q;

    // p starts from q, so the full answer is the largest of the centre, the six four-times and the
    // fourteen eight-times readings.
    float p = q;
    for (const float* ring : {d.left, d.right})
        for (int i = 0; i < 7; ++i) {
            float acc = 0.0f;
            for (int j = 0; j < 24; ++j)
                acc += t.eight[i][j] * at(ring, j);
            p = std::max(p, std::abs(acc));
        }
    return p;
}

void truePeak8xSpan(const float* left, const float* right, std::size_t n, float threshold, float* out) noexcept
{
    if (vectorPath() != VectorPath::Baseline)
        spanAvx(left, right, n, threshold, out);
    else
        spanBaseline(left, right, n, threshold, out);
}

} // namespace sk
