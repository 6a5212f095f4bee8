#include "prep/PeakLimiter.h"

#include "dsp/CpuFeatures.h"
#include "dsp/FastMath.h"
#include "dsp/SampleSpares.h"
#include "dsp/VectorLanes.h"
#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <type_traits>

namespace sk::prep {

namespace {

struct AllPass {
    double c = 0.0, k = 0.0, s1 = 0.0, s2 = 0.0, scale = 0.0;

    AllPass() = default;
    AllPass(double freq, double rate)
    {
        const double w = 2.0 * M_PI * freq / rate;
        const double alpha = std::sin(w) * 0.7071135624381276;
        c = (1.0 - alpha) / (1.0 + alpha);
        k = -2.0 * std::cos(w);
        scale = 1.0 / (1.0 + alpha);
    }

    float process(float in) noexcept
    {
        const double x = in;
        const double y = c * x + s1;
        s1 = k * (x - y) * scale + s2;
        s2 = x - c * y;
        return static_cast<float>(y);
    }
};

// The serial walks of the search and the rotation ask for the end between stretches
// of this many samples: a few tenths of a millisecond of a walk that, down a long
// take, lasts tens of them. Their state goes on across the stretches, so the values
// are those of one unbroken walk.
constexpr std::size_t kStretchBetweenLooks = std::size_t{1} << 14;

bool endAsked(const std::function<bool()>& stop) { return stop && stop(); }

// walk(from, to) over [begin, end) in stretches of kStretchBetweenLooks, stop asked
// before each; false once it was true.
template <class Walk>
[[gnu::always_inline]] inline bool inStretches(std::size_t begin, std::size_t end, const std::function<bool()>& stop,
                                               const Walk& walk)
{
    for (std::size_t from = begin; from < end; from += kStretchBetweenLooks) {
        if (endAsked(stop))
            return false;
        walk(from, std::min(end, from + kStretchBetweenLooks));
    }
    return true;
}

// N sections over x in one walk, each taking the rounded output of the one before:
// a section's recursion waits on its own last value alone, so the sections of one
// sample overlap those of the next and N take little longer than one. A second
// plane, when given, walks beside the first with sections of its own: its
// recursions overlap the first's as well. False once stop was true: the samples
// past the stretch it stopped before are left as they were.
template <int N>
bool sectionsInOneWalk(std::vector<float>& x, std::vector<float>* other, double freq, double rate,
                       const std::function<bool()>& stop)
{
    AllPass ap[N] = {}, bp[N] = {};
    for (auto& a : ap)
        a = AllPass(freq, rate);
    for (auto& b : bp)
        b = AllPass(freq, rate);
    const std::size_t both = other != nullptr ? std::min(x.size(), other->size()) : 0;
    const bool whole = inStretches(0, both, stop, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            float y = x[i], z = (*other)[i];
            for (int s = 0; s < N; ++s) {
                y = ap[s].process(y);
                z = bp[s].process(z);
            }
            x[i] = y;
            (*other)[i] = z;
        }
    });
    // The rest of the longer plane, its sections alone.
    const auto alone = [&](std::vector<float>& v, AllPass (&sections)[N]) {
        return inStretches(both, v.size(), stop, [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                float y = v[i];
                for (auto& a : sections)
                    y = a.process(y);
                v[i] = y;
            }
        });
    };
    return whole && alone(x, ap) && (other == nullptr || alone(*other, bp));
}

bool runSections(std::vector<float>& x, std::vector<float>* other, double freq, double rate, int sections,
                 const std::function<bool()>& stop)
{
    // Up to four sections in one walk of the planes, any more four at a time.
    for (; sections > 0; sections -= 4) {
        bool whole = true;
        switch (std::min(sections, 4)) {
        case 1:
            whole = sectionsInOneWalk<1>(x, other, freq, rate, stop);
            break;
        case 2:
            whole = sectionsInOneWalk<2>(x, other, freq, rate, stop);
            break;
        case 3:
            whole = sectionsInOneWalk<3>(x, other, freq, rate, stop);
            break;
        default:
            whole = sectionsInOneWalk<4>(x, other, freq, rate, stop);
            break;
        }
        if (!whole)
            return false;
    }
    return true;
}

float largest(const std::vector<float>& x) noexcept
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// n samples' room in out, which keeps storage it already has.
void excerptRoom(std::vector<float>& out, std::size_t n, WorkPool* pool)
{
    reserveSamples(out, n, pool);
    out.resize(n);
}

// The most samples headroomExcerpt gives for a take of frames frames.
std::size_t excerptBound(std::size_t frames, double rate) noexcept
{
    const auto perSecond = static_cast<std::size_t>(rate);
    if (perSecond == 0 || frames <= 70 * perSecond)
        return frames;
    return 60 * (perSecond + static_cast<std::size_t>(0.1 * rate));
}

// The loudest one-second stretches of a long take, each with a short pre-roll, into
// out. mono(i) is sample i of the mono mix. The stretches' peaks and copies are each
// their own, so they are shared out on pool (null: the caller alone).
template <class Mono>
void headroomExcerpt(const Mono& mono, std::size_t frames, double rate, WorkPool* pool, std::vector<float>& out)
{
    const auto perSecond = static_cast<std::size_t>(rate);
    if (perSecond == 0 || frames <= 70 * perSecond) {
        excerptRoom(out, frames, pool);
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = mono(i);
        return;
    }
    const std::size_t segments = frames / perSecond;
    std::vector<float> peaks(segments);
    constexpr std::size_t kSegmentsAPiece = 16;
    runPieces(pool, (segments + kSegmentsAPiece - 1) / kSegmentsAPiece, [&](std::size_t piece) {
        for (std::size_t s = piece * kSegmentsAPiece; s < std::min(segments, (piece + 1) * kSegmentsAPiece); ++s) {
            float p = 0.0f;
            for (std::size_t i = s * perSecond; i < (s + 1) * perSecond; ++i)
                p = std::max(p, std::fabs(mono(i)));
            peaks[s] = p;
        }
    });
    std::vector<std::size_t> order(segments);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return peaks[a] > peaks[b]; });
    order.resize(60);
    const auto preRoll = static_cast<std::size_t>(0.1 * rate);
    const auto fade = static_cast<std::size_t>(0.01 * rate);
    const auto firstOf = [&](std::size_t s) { return s * perSecond >= preRoll ? s * perSecond - preRoll : 0; };
    // Where each stretch starts in the excerpt, in the order of the stretches.
    std::vector<std::size_t> at(order.size() + 1, 0);
    for (std::size_t k = 0; k < order.size(); ++k)
        at[k + 1] = at[k] + (order[k] + 1) * perSecond - firstOf(order[k]);
    excerptRoom(out, at.back(), pool);
    runPieces(pool, order.size(), [&](std::size_t k) {
        const std::size_t begin = firstOf(order[k]);
        const std::size_t end = (order[k] + 1) * perSecond;
        float* const to = out.data() + at[k];
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t n = i - begin;
            const float g = n < fade ? static_cast<float>(n) / static_cast<float>(fade) : 1.0f;
            to[n] = mono(i) * g;
        }
    });
}

} // namespace

namespace {

constexpr std::size_t kPeakBins = 2048;

std::size_t peakBin(float v, double toBin) noexcept
{
    return std::min<std::size_t>(static_cast<std::size_t>(std::fabs(v) * toBin), kPeakBins - 1);
}

// robustPeakDb from the histogram of size values on its scale and their largest magnitude.
template <class Count>
float robustPeakFromHistogram(const Count* hist, std::size_t size, float largestMagnitude, float scalePeak)
{
    const std::size_t need = std::max<std::size_t>(1, size / 10000);
    std::size_t above = 0;
    double bin = 0.0;
    for (std::size_t b = kPeakBins; b-- > 0;) {
        above += hist[b];
        if (above >= need) {
            bin = static_cast<double>(b);
            break;
        }
    }
    // Reaching the count only in the two lowest bins means no usable level above the floor.
    const double l99 = (bin < 2.0 ? 0.5 : bin + 0.5) * scalePeak / 1023.5;
    const double peak = largestMagnitude;
    return static_cast<float>((20.0 * std::log10(std::max(peak, 1e-15)) + 20.0 * std::log10(std::max(l99, 1e-15))) / 2.0);
}

} // namespace

float robustPeakDb(const std::vector<float>& signal, float scalePeak)
{
    std::vector<std::size_t> hist(kPeakBins, 0);
    const double toBin = 1023.5 / scalePeak;
    for (const float v : signal)
        ++hist[peakBin(v, toBin)];
    return robustPeakFromHistogram(hist.data(), signal.size(), largest(signal), scalePeak);
}

namespace {

// The phase search's chains, one a lane: each lane's all-pass coefficients, how many
// sections its chain has, where its histograms start (kPeakBins a section) and the
// histograms' scale.
struct ChainLanes {
    double c[4], k[4], scale[4];
    std::uint32_t* hist[4];
    double toBin;
};

// The four frequencies of the search and how many sections each may take: as many,
// up to four, as keep the delay of the sections' group at 6.2 ms or less.
constexpr double kChainFreqs[4] = {100.0, 150.0, 220.0, 330.0};
constexpr int kMostSections = 4;
constexpr double sectionsDelayMs(double freq, int sections) { return sections * 450.1538410411167 / freq; }
constexpr int chainDepth(int c)
{
    int d = 0;
    while (d < kMostSections && sectionsDelayMs(kChainFreqs[c], d + 1) <= 6.2)
        ++d;
    return d;
}
constexpr int kChainDepth[4] = {chainDepth(0), chainDepth(1), chainDepth(2), chainDepth(3)};

// Every sample of x through the four chains, one a lane, section after section in
// each: each lane goes through AllPass::process's operations in their order (separate
// multiplies and adds) and rounds to single precision between sections, so its values
// are that chain's own. After each of its sections a lane in `record` (bit c: lane c)
// counts the value in that section's histogram and keeps its largest magnitude in
// most[c][section], as the one-chain-at-a-time walk does. False once stop was true
// (most is then left as it was).
template <unsigned Record>
[[gnu::always_inline]] inline bool chainsInLanesBody(const ChainLanes& ch, const float* x, std::size_t n,
                                                     float (&most)[4][4], const std::function<bool()>& stop)
{
    using D = lanes::Doubles4;
    using F = lanes::Floats4;
    using I = std::int32_t __attribute__((vector_size(16)));
    constexpr auto on = [](int i, int c) { return (Record >> c & 1) != 0 && i < kChainDepth[c]; };
    constexpr int steps = [] {
        int deepest = 0;
        for (int c = 0; c < 4; ++c)
            if ((Record >> c & 1) != 0)
                deepest = std::max(deepest, kChainDepth[c]);
        return deepest;
    }();
    const D cc = {ch.c[0], ch.c[1], ch.c[2], ch.c[3]};
    const D kk = {ch.k[0], ch.k[1], ch.k[2], ch.k[3]};
    const D sc = {ch.scale[0], ch.scale[1], ch.scale[2], ch.scale[3]};
    const D toBin = D{} + ch.toBin;
    const D lastBin = D{} + static_cast<double>(kPeakBins - 1);
    D s1[4] = {}, s2[4] = {};
    F top[4] = {};
    std::uint32_t* const h0 = ch.hist[0];
    std::uint32_t* const h1 = ch.hist[1];
    std::uint32_t* const h2 = ch.hist[2];
    std::uint32_t* const h3 = ch.hist[3];
    // The stretches written out rather than through inStretches: a lambda's body would
    // not be built for the AVX walk's target.
    for (std::size_t from = 0; from < n; from += kStretchBetweenLooks) {
        if (endAsked(stop))
            return false;
        for (std::size_t t = from; t < std::min(n, from + kStretchBetweenLooks); ++t) {
            D v = D{} + static_cast<double>(x[t]);
#pragma GCC unroll 4
            for (int i = 0; i < steps; ++i) {
                const D y = cc * v + s1[i];
                s1[i] = kk * (v - y) * sc + s2[i];
                s2[i] = v - cc * y;
                const F f = __builtin_convertvector(y, F);
                const F a = f < 0.0f ? -f : f;
                top[i] = top[i] < a ? a : top[i];
                // The bin as peakBin forms it: the magnitude's product with the scale,
                // truncated, and no higher than the last bin.
                D b = __builtin_convertvector(a, D) * toBin;
                b = b < lastBin ? b : lastBin;
                const I bin = __builtin_convertvector(b, I);
                const std::size_t off = static_cast<std::size_t>(i) * kPeakBins;
                if (on(i, 0))
                    ++h0[off + static_cast<std::size_t>(bin[0])];
                if (on(i, 1))
                    ++h1[off + static_cast<std::size_t>(bin[1])];
                if (on(i, 2))
                    ++h2[off + static_cast<std::size_t>(bin[2])];
                if (on(i, 3))
                    ++h3[off + static_cast<std::size_t>(bin[3])];
                v = __builtin_convertvector(f, D);
            }
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            most[c][i] = top[i][c];
    return true;
}

// The vector walk, in a baseline and an AVX build.
template <unsigned Record>
bool chainsInLanes(const ChainLanes& ch, const float* x, std::size_t n, float (&most)[4][4],
                   const std::function<bool()>& stop)
{
    return chainsInLanesBody<Record>(ch, x, n, most, stop);
}

template <unsigned Record>
[[gnu::target("avx")]] bool chainsInLanesAvx(const ChainLanes& ch, const float* x, std::size_t n,
                                              float (&most)[4][4], const std::function<bool()>& stop)
{
    return chainsInLanesBody<Record>(ch, x, n, most, stop);
}

// Sections [Skip, Depth) of chain c, one lane of ch, in plain double arithmetic: the
// operations and roundings of its vector lane, so the same values, histograms and
// largest magnitudes (into most[c]). The sections before Skip run too, as the later
// ones need their output, but count nothing: another walk counts them. Without the
// other lanes beside it the walk carries no vector packing.
template <int Skip, int Depth>
struct ChainPart {
    double cc, kk, sc, toBin;
    double s1[Depth] = {}, s2[Depth] = {};
    float top[Depth] = {};
    std::uint32_t* h;

    ChainPart(const ChainLanes& ch, int c) : cc(ch.c[c]), kk(ch.k[c]), sc(ch.scale[c]), toBin(ch.toBin), h(ch.hist[c])
    {
    }

    [[gnu::always_inline]] void step(float in) noexcept
    {
        const double lastBin = static_cast<double>(kPeakBins - 1);
        double v = static_cast<double>(in);
#pragma GCC unroll 4
        for (int i = 0; i < Depth; ++i) {
            const double y = cc * v + s1[i];
            s1[i] = kk * (v - y) * sc + s2[i];
            s2[i] = v - cc * y;
            const float f = static_cast<float>(y);
            if (i >= Skip) {
                const float a = f < 0.0f ? -f : f;
                top[i] = top[i] < a ? a : top[i];
                double b = static_cast<double>(a) * toBin;
                b = b < lastBin ? b : lastBin;
                ++h[static_cast<std::size_t>(i) * kPeakBins + static_cast<std::size_t>(static_cast<std::int32_t>(b))];
            }
            v = static_cast<double>(f);
        }
    }

    void finish(int c, float (&most)[4][4]) const noexcept
    {
        for (int i = Skip; i < Depth; ++i)
            most[c][i] = top[i];
    }
};

// One walk over x with two chain parts side by side (the second may be none). False
// once stop was true (most is then left as it was).
template <class First, class Second = void>
bool walkParts(const ChainLanes& ch, int c0, int c1, const float* x, std::size_t n, float (&most)[4][4],
               const std::function<bool()>& stop)
{
    First first(ch, c0);
    if constexpr (std::is_void_v<Second>) {
        if (!inStretches(0, n, stop, [&](std::size_t from, std::size_t to) {
                for (std::size_t t = from; t < to; ++t)
                    first.step(x[t]);
            }))
            return false;
    } else {
        Second second(ch, c1);
        if (!inStretches(0, n, stop, [&](std::size_t from, std::size_t to) {
                for (std::size_t t = from; t < to; ++t) {
                    first.step(x[t]);
                    second.step(x[t]);
                }
            }))
            return false;
        second.finish(c1, most);
    }
    first.finish(c0, most);
    return true;
}

constexpr unsigned kAllChains = 0xF;

} // namespace

void searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search) { searchPhaseRotation(buf, search, nullptr); }

void searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search, WorkPool* pool)
{
    searchPhaseRotation(buf, search, pool, nullptr);
}

namespace {

bool searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search, WorkPool* pool, std::vector<float>& excerpt,
                         const std::function<bool()>& stop)
{
    search = PhaseSearch{};
    const double rate = buf.sampleRate;
    if (!(rate > 0.0))
        return true;
    // The mono mix is formed only where the excerpt needs it, as monoMix forms it.
    const std::size_t frames = frameCount(buf);
    if (buf.channels == 1) {
        const float* left = buf.planes[0].data();
        headroomExcerpt([left](std::size_t i) { return left[i]; }, frames, rate, pool, excerpt);
    } else if (frames > 0) {
        const float* left = buf.planes[0].data();
        const float* right = buf.planes[1].data();
        const std::size_t m = std::min(frames, buf.planes[1].size());
        headroomExcerpt(
            [left, right, m](std::size_t i) { return i < m ? 0.5f * (left[i] + right[i]) : 0.5f * left[i]; }, frames,
            rate, pool, excerpt);
    }
    const float p = largest(excerpt);
    if (!(p > 0.0f))
        return true;

    search.usable = true;
    // Every choice in one walk: each frequency's chain of sections runs sample by
    // sample, each section taking the rounded output of the one before, exactly as
    // sections added one at a time to a copy; after each section the value goes into
    // that choice's histogram and largest magnitude, from which its peak measure is
    // formed as robustPeakDb forms it over the whole copy. The chains are the lanes
    // of one vector walk.
    constexpr const double* kFreqs = kChainFreqs;
    constexpr const int* depth = kChainDepth;
    constexpr int kMost = kMostSections;
    std::size_t chains = 0;
    for (int c = 0; c < 4; ++c)
        chains += static_cast<std::size_t>(depth[c]);
    std::vector<std::uint32_t> hist(chains * kPeakBins, 0);
    std::vector<float> peaks(chains, 0.0f);
    std::size_t firstChain[4] = {};
    for (int c = 1; c < 4; ++c)
        firstChain[c] = firstChain[c - 1] + static_cast<std::size_t>(depth[c - 1]);
    ChainLanes chainLanes;
    for (int c = 0; c < 4; ++c) {
        const AllPass ap(kFreqs[c], rate);
        chainLanes.c[c] = ap.c;
        chainLanes.k[c] = ap.k;
        chainLanes.scale[c] = ap.scale;
        chainLanes.hist[c] = hist.data() + firstChain[c] * kPeakBins;
    }
    chainLanes.toBin = 1023.5 / p;
    // On the caller alone one walk takes the chains in the lanes of a vector. With
    // threads the chains walk in plain arithmetic, which spares the lanes' packing, in
    // walks of about equal work, the longest first: on two threads the longest chain
    // with the shortest and the other two; on three the longest, the next, and the
    // two shortest together; on four or more the longest is cut in two, its first two
    // sections counted in one walk and its last two in another that runs the first
    // two uncounted. Each chain gets the values, histogram and peak of the vector
    // walk's lane.
    // The unrotated excerpt's own peak measure goes beside them.
    static_assert(kChainDepth[0] == 1 && kChainDepth[1] == 2 && kChainDepth[2] == 3 && kChainDepth[3] == 4);
    const bool wide = vectorPath() != VectorPath::Baseline;
    float most[4][kMost] = {};
    float m0 = 0.0f;
    const float* x = excerpt.data();
    const std::size_t n = excerpt.size();
    // Each walk says whether it went to the end; a walk stopped leaves the search
    // without candidates.
    bool whole[4] = {true, true, true, true};
    if (pool == nullptr || pool->threads() < 2) {
        m0 = robustPeakDb(excerpt, p);
        whole[0] = (wide ? chainsInLanesAvx<kAllChains> : chainsInLanes<kAllChains>)(chainLanes, x, n, most, stop);
    } else if (pool->threads() == 2) {
        runPieces(pool, 3, [&](std::size_t piece) {
            if (piece == 0)
                whole[0] = walkParts<ChainPart<0, 4>, ChainPart<0, 1>>(chainLanes, 3, 0, x, n, most, stop);
            else if (piece == 1)
                whole[1] = walkParts<ChainPart<0, 3>, ChainPart<0, 2>>(chainLanes, 2, 1, x, n, most, stop);
            else
                m0 = robustPeakDb(excerpt, p);
        });
    } else if (pool->threads() == 3) {
        runPieces(pool, 4, [&](std::size_t piece) {
            if (piece == 0)
                whole[0] = walkParts<ChainPart<0, 4>>(chainLanes, 3, 3, x, n, most, stop);
            else if (piece == 1)
                whole[1] = walkParts<ChainPart<0, 3>>(chainLanes, 2, 2, x, n, most, stop);
            else if (piece == 2)
                whole[2] = walkParts<ChainPart<0, 2>, ChainPart<0, 1>>(chainLanes, 1, 0, x, n, most, stop);
            else
                m0 = robustPeakDb(excerpt, p);
        });
    } else {
        runPieces(pool, 5, [&](std::size_t piece) {
            if (piece == 0)
                whole[0] = walkParts<ChainPart<2, 4>>(chainLanes, 3, 3, x, n, most, stop);
            else if (piece == 1)
                whole[1] = walkParts<ChainPart<0, 3>>(chainLanes, 2, 2, x, n, most, stop);
            else if (piece == 2)
                whole[2] = walkParts<ChainPart<0, 2>, ChainPart<0, 1>>(chainLanes, 1, 0, x, n, most, stop);
            else if (piece == 3)
                whole[3] = walkParts<ChainPart<0, 2>>(chainLanes, 3, 3, x, n, most, stop);
            else
                m0 = robustPeakDb(excerpt, p);
        });
    }
    if (!(whole[0] && whole[1] && whole[2] && whole[3])) {
        search = PhaseSearch{};
        return false;
    }
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < depth[c]; ++i)
            peaks[firstChain[c] + static_cast<std::size_t>(i)] = most[c][i];
    // In the order the choices were always listed: by frequency, then by sections.
    std::size_t chain = 0;
    for (int c = 0; c < 4; ++c)
        for (int i = 1; i <= depth[c]; ++i, ++chain) {
            const float gain =
                m0 - robustPeakFromHistogram(hist.data() + chain * kPeakBins, excerpt.size(), peaks[chain], p);
            search.candidates.push_back({kFreqs[c], i, gain, i * 450.1538410411167 / kFreqs[c]});
            search.best = std::max(search.best, gain);
        }
    return true;
}

} // namespace

bool searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search, WorkPool* pool, SampleSpares* spares,
                         const std::function<bool()>& stop)
{
    // Storage lent for the excerpt goes back afterwards; storage made for it is freed,
    // so that the spares never hold more than before.
    std::vector<float> excerpt;
    if (spares != nullptr)
        spares->lend(excerpt, excerptBound(frameCount(buf), buf.sampleRate));
    const bool lent = excerpt.capacity() > 0;
    const bool whole = searchPhaseRotation(buf, search, pool, excerpt, stop);
    if (lent)
        spares->keep(excerpt);
    return whole;
}

float applyPhaseRotation(AudioBuffer& buf, const PhaseSearch& search, float wantDb, std::int32_t* chosenIndex,
                         const std::function<bool()>& stop)
{
    if (chosenIndex != nullptr)
        *chosenIndex = -1;
    if (!search.usable || search.best < 1.0f)
        return 0.0f;
    const float need = std::min(wantDb + 0.2f, search.best - 0.3f);
    const PhaseCandidate* chosen = nullptr;
    for (const auto& c : search.candidates)
        if (c.gain >= need && (chosen == nullptr || c.delay < chosen->delay))
            chosen = &c;
    if (chosen == nullptr)
        return 0.0f;
    const int planes = std::clamp(buf.channels, 0, 2);
    if (planes > 0 && !runSections(buf.planes[0], planes > 1 ? &buf.planes[1] : nullptr, chosen->freq,
                                   buf.sampleRate, chosen->sections, stop))
        return 0.0f;
    if (chosenIndex != nullptr)
        *chosenIndex = static_cast<std::int32_t>(chosen - search.candidates.data());
    return chosen->gain;
}

float rotatePhaseForHeadroom(AudioBuffer& buf, float wantDb)
{
    PhaseSearch search;
    searchPhaseRotation(buf, search);
    return applyPhaseRotation(buf, search, wantDb);
}

namespace {

// The reduction curve is released forwards and risen backwards: each value the
// larger of what its sample asks for and its neighbour's value times a factor below
// 1. Rounding a product keeps its order and a maximum passes through it, so a walk
// over a range that starts from a value v ends at the larger of where it ends from
// rest and v decayed once per sample; and the risen curve at a range's first sample,
// with nothing coming from the right, is the larger of the one the released curve
// from rest gives and the value the range is entered with, decayed once. So the take
// is cut into ranges, each walked from rest on its own, the values at the ranges'
// edges carried across the take in order (a short walk: a decaying value soon falls
// under what a range reaches by itself), and each range finished from its true
// edges: every value is the one a single walk over the whole take forms. A walk
// takes a group of ranges in the lanes of a vector (4, 8 or 16 of them, as wide as
// the vector path goes), whose recursions run in step, and the groups go side by
// side on the pool. Short ranges keep a group's curve small and give the pool many
// groups; which ranges share a group changes no value, so every vector path and pool
// size gives the same samples.
constexpr std::size_t kRange = std::size_t{1} << 14;
constexpr std::size_t kMostLanes = 16;

// Samples of range k of a take of n samples.
std::size_t rangeLength(std::size_t n, std::size_t k) noexcept
{
    return std::min(n, (k + 1) * kRange) - k * kRange;
}

// What one sample asks of the limiter, as the plain walk forms it: the largest
// magnitude of its planes (a NaN passed over) into d, the reduction in dB returned.
float askOne(const float* x0, const float* x1, int planes, float ceiling, std::size_t i, float& d) noexcept
{
    d = 0.0f;
    if (planes > 0)
        d = std::max(d, std::fabs(x0[i]));
    if (planes > 1)
        d = std::max(d, std::fabs(x1[i]));
    return d > ceiling ? kDbPerLog2Amplitude * fastLog2(d / ceiling + 1e-15f) + 0.002f : 0.0f;
}

// The ranges of group g: the first and how many are real (the lanes past them repeat
// the last real one, whose results are dropped), each lane's first sample, and the
// samples every lane has (the last real range's; only the take's last range is
// short, and it is the last of its group).
template <std::size_t L>
struct GroupRanges {
    std::size_t first, count, common, base[L];

    GroupRanges(std::size_t n, std::size_t ranges, std::size_t g) noexcept
        : first(g * L), count(std::min(L, ranges - g * L)), common(rangeLength(n, first + count - 1))
    {
        for (std::size_t l = 0; l < L; ++l)
            base[l] = std::min(first + l, ranges - 1) * kRange;
    }
};

// The released curve over the ranges of group g into curve (row i holds sample i of
// every lane, L values a row) from the values in prev, which get the values at the
// ranges' ends. With most, each real range's largest sample magnitude goes there.
template <class F>
[[gnu::always_inline]] inline void releaseBody(const float* x0, const float* x1, int planes, float ceiling,
                                               float release, std::size_t n, std::size_t ranges, std::size_t g,
                                               float* prev, float* curve, float* most) noexcept
{
    constexpr auto L = static_cast<std::size_t>(lanes::count<F>);
    using Bits = decltype(F{} < F{});
    const GroupRanges<L> group(n, ranges, g);
    const Bits magnitude = Bits{} + 0x7fffffff;
    const F zero = {};
    F p, top = {};
    for (std::size_t l = 0; l < L; ++l)
        p[l] = prev[l];
    for (std::size_t i = 0; i < group.common; ++i) {
        F a;
        for (std::size_t l = 0; l < L; ++l)
            a[l] = x0[group.base[l] + i];
        a = __builtin_bit_cast(F, __builtin_bit_cast(Bits, a) & magnitude);
        F d = zero < a ? a : zero;
        if (planes > 1) {
            F b;
            for (std::size_t l = 0; l < L; ++l)
                b[l] = x1[group.base[l] + i];
            b = __builtin_bit_cast(F, __builtin_bit_cast(Bits, b) & magnitude);
            d = d < b ? b : d;
        }
        F log2;
        fastLog2Lanes<F>(d / ceiling + 1e-15f, log2);
        const F asked = kDbPerLog2Amplitude * log2 + 0.002f;
        const F r = d > ceiling ? asked : zero;
        top = top < d ? d : top;
        const F decayedP = p * release;
        p = r < decayedP ? decayedP : r;
        lanes::store(curve + i * L, p);
    }
    for (std::size_t l = 0; l < L; ++l)
        prev[l] = p[l];
    float tops[L];
    for (std::size_t l = 0; l < L; ++l)
        tops[l] = top[l];
    for (std::size_t l = 0; l < group.count; ++l) {
        float q = prev[l];
        for (std::size_t i = group.common; i < rangeLength(n, group.first + l); ++i) {
            float d;
            const float r = askOne(x0, x1, planes, ceiling, group.base[l] + i, d);
            tops[l] = std::max(tops[l], d);
            q = std::max(r, q * release);
            curve[i * L + l] = q;
        }
        prev[l] = q;
    }
    if (most != nullptr)
        for (std::size_t l = 0; l < group.count; ++l)
            most[group.first + l] = tops[l];
}

// The risen curve over the same ranges from the values in next, backwards, which get
// the values at the ranges' first samples; stored into curve when `store`.
template <class F>
[[gnu::always_inline]] inline void riseBody(float rise, std::size_t n, std::size_t ranges, std::size_t g, float* next,
                                            float* curve, bool store) noexcept
{
    constexpr auto L = static_cast<std::size_t>(lanes::count<F>);
    const GroupRanges<L> group(n, ranges, g);
    for (std::size_t l = 0; l < group.count; ++l) {
        float v = next[l];
        for (std::size_t i = rangeLength(n, group.first + l); i-- > group.common;) {
            v = std::max(curve[i * L + l], v * rise);
            if (store)
                curve[i * L + l] = v;
        }
        next[l] = v;
    }
    F q;
    for (std::size_t l = 0; l < L; ++l)
        q[l] = next[l];
    for (std::size_t i = group.common; i-- > 0;) {
        F c;
        lanes::load(c, curve + i * L);
        const F decayedQ = q * rise;
        q = c < decayedQ ? decayedQ : c;
        if (store)
            lanes::store(curve + i * L, q);
    }
    for (std::size_t l = 0; l < L; ++l)
        next[l] = q[l];
}

// The limiter's gain for a reduction of r dB: 10^(-r / 20), rounded to float.
float reductionGain(float r) noexcept
{
    return static_cast<float>(std::pow(10.0, -static_cast<double>(r) / 20.0));
}

// reductionGain without pow for nearly every r. 10^x for the very x reductionGain
// forms is 2^k 2^f, x log2(10) = k + f, 2^f from its series to 14 terms: within 5e-14
// of the exact power for reductions under 300 dB. pow is within 0.54 of its last bit
// of it, so when every double within 1e-13 of the value formed here rounds to one
// float, the float pow's result rounds to is that one too. For an r that cannot be
// shown so (a few in a million) pow itself is asked.
float fastReductionGain(float r) noexcept
{
    if (!(r < 300.0f))
        return reductionGain(r);
    constexpr double kLog2Of10 = 3.321928094887362;
    constexpr double kShifter = 6755399441055744.0; // 1.5 2^52: adding it rounds to a whole number
    constexpr double kTolerance = 1e-13;
    constexpr std::array<double, 14> c = [] {
        std::array<double, 14> terms{};
        terms[0] = 1.0;
        for (std::size_t j = 1; j < terms.size(); ++j)
            terms[j] = terms[j - 1] * 0.6931471805599453 / static_cast<double>(j);
        return terms;
    }();
    const double x = -static_cast<double>(r) / 20.0;
    const double t = x * kLog2Of10;
    const double shifted = t + kShifter;
    const double f = t - (shifted - kShifter);
    // The series in pairs, so that its sums wait on few others.
    const double f2 = f * f, f4 = f2 * f2, f8 = f4 * f4;
    const double low = (c[0] + c[1] * f) + (c[2] + c[3] * f) * f2 + ((c[4] + c[5] * f) + (c[6] + c[7] * f) * f2) * f4;
    const double high = (c[8] + c[9] * f) + (c[10] + c[11] * f) * f2 + (c[12] + c[13] * f) * f4;
    const auto whole = std::bit_cast<std::int64_t>(shifted) - std::bit_cast<std::int64_t>(kShifter);
    const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(whole + 1023) << 52);
    const double y = (low + high * f8) * scale;
    const auto g = static_cast<float>(y);
    if (static_cast<float>(y * (1.0 - kTolerance)) == g && static_cast<float>(y * (1.0 + kTolerance)) == g)
        return g;
    return reductionGain(r);
}

// Each real range of group g scaled by the gain of its finished curve wherever the
// curve asks for more than 0.001 dB; a row no lane of which asks is passed over whole.
template <class F>
[[gnu::always_inline]] inline void applyBody(float* x0, float* x1, int planes, std::size_t n, std::size_t ranges,
                                             std::size_t g, const float* curve) noexcept
{
    constexpr auto L = static_cast<std::size_t>(lanes::count<F>);
    using Bits = decltype(F{} < F{});
    const GroupRanges<L> group(n, ranges, g);
    const auto scale = [&](std::size_t l, std::size_t i) {
        const float r = curve[i * L + l];
        if (!(r > 0.001f))
            return;
        const float gain = fastReductionGain(r);
        const std::size_t at = group.base[l] + i;
        if (planes > 0)
            x0[at] *= gain;
        if (planes > 1)
            x1[at] *= gain;
    };
    for (std::size_t i = 0; i < group.common; ++i) {
        F row;
        lanes::load(row, curve + i * L);
        const Bits asks = row > 0.001f;
        bool any = false;
        for (std::size_t l = 0; l < L; ++l)
            any = any || asks[l] != 0;
        if (!any)
            continue;
        for (std::size_t l = 0; l < group.count; ++l)
            scale(l, i);
    }
    for (std::size_t l = 0; l < group.count; ++l)
        for (std::size_t i = group.common; i < rangeLength(n, group.first + l); ++i)
            scale(l, i);
}

// The three walks of a group on one vector path, and the ranges a group holds (its lanes).
struct GroupWalks {
    using Release = void (*)(const float*, const float*, int, float, float, std::size_t, std::size_t, std::size_t,
                             float*, float*, float*) noexcept;
    using Rise = void (*)(float, std::size_t, std::size_t, std::size_t, float*, float*, bool) noexcept;
    using Apply = void (*)(float*, float*, int, std::size_t, std::size_t, std::size_t, const float*) noexcept;
    std::size_t lanes;
    Release release;
    Rise rise;
    Apply apply;
};

#define SK_LIMITER_WALKS(F, suffix, target)                                                                           \
    target void release##suffix(const float* x0, const float* x1, int planes, float ceiling, float release,           \
                                std::size_t n, std::size_t ranges, std::size_t g, float* prev, float* curve,          \
                                float* most) noexcept                                                                 \
    {                                                                                                                 \
        releaseBody<F>(x0, x1, planes, ceiling, release, n, ranges, g, prev, curve, most);                           \
    }                                                                                                                 \
    target void rise##suffix(float rise, std::size_t n, std::size_t ranges, std::size_t g, float* next, float* curve, \
                             bool store) noexcept                                                                     \
    {                                                                                                                 \
        riseBody<F>(rise, n, ranges, g, next, curve, store);                                                         \
    }                                                                                                                 \
    target void apply##suffix(float* x0, float* x1, int planes, std::size_t n, std::size_t ranges, std::size_t g,    \
                              const float* curve) noexcept                                                            \
    {                                                                                                                 \
        applyBody<F>(x0, x1, planes, n, ranges, g, curve);                                                           \
    }

SK_LIMITER_WALKS(lanes::Floats4, Baseline, )
SK_LIMITER_WALKS(lanes::Floats8, Avx, [[gnu::target("avx")]])
SK_LIMITER_WALKS(lanes::Floats16, Avx512, [[gnu::target("avx512f")]])
#undef SK_LIMITER_WALKS

GroupWalks groupWalks() noexcept
{
    switch (vectorPath()) {
    case VectorPath::Avx512:
        return {lanes::count<lanes::Floats16>, releaseAvx512, riseAvx512, applyAvx512};
    case VectorPath::Avx:
        return {lanes::count<lanes::Floats8>, releaseAvx, riseAvx, applyAvx};
    case VectorPath::Baseline:
        break;
    }
    return {lanes::count<lanes::Floats4>, releaseBaseline, riseBaseline, applyBaseline};
}

// v after `steps` rounds of v = v * factor, the way a decaying recursion forms it.
// It stops early once v reaches `floor` or less: from then on it can matter to no
// maximum that floor already stands in.
float decayed(float v, float factor, std::size_t steps, float floor) noexcept
{
    for (std::size_t i = 0; i < steps && v > floor; ++i)
        v *= factor;
    return v;
}

} // namespace

namespace {

// The limiter over buf; with source, buf's used planes are first filled with source's
// times sourceGain, a group of ranges at a time in the first walk.
float limitPeaks(AudioBuffer& buf, float ceilingDb, WorkPool* pool, const AudioBuffer* source, float sourceGain)
{
    const double rate = buf.sampleRate;
    const float a = static_cast<float>(std::pow(10.0, static_cast<double>(ceilingDb) / 20.0));
    const std::size_t n = frameCount(buf);
    const int planes = std::clamp(buf.channels, 0, 2);
    float* x[2] = {planes > 0 ? buf.planes[0].data() : nullptr, planes > 1 ? buf.planes[1].data() : nullptr};
    const auto release = static_cast<float>(std::exp(-16.6667 / rate));
    const auto rise = static_cast<float>(std::exp(-666.667 / rate));
    const GroupWalks walks = groupWalks();
    const std::size_t lanesOf = walks.lanes;
    const std::size_t ranges = (n + kRange - 1) / kRange;
    const std::size_t groups = (ranges + lanesOf - 1) / lanesOf;
    // A group's curve: every value of it is written before it is read.
    const auto curveStorage = [lanesOf] { return std::make_unique_for_overwrite<float[]>(lanesOf * kRange); };

    // Every range walked from rest: its largest sample, the released curve at its
    // end and the risen curve at its start.
    std::vector<float> most(ranges), endFromRest(ranges), startFromRest(ranges);
    runPieces(pool, groups, [&](std::size_t g) {
        if (source != nullptr) {
            const std::size_t from = g * lanesOf * kRange, to = std::min(n, (g + 1) * lanesOf * kRange);
            for (int ch = 0; ch < planes; ++ch) {
                const float* in = source->planes[static_cast<std::size_t>(ch)].data();
                for (std::size_t i = from; i < to; ++i)
                    x[ch][i] = in[i] * sourceGain;
            }
        }
        const auto curve = curveStorage();
        float prev[kMostLanes] = {}, next[kMostLanes] = {};
        walks.release(x[0], x[1], planes, a, release, n, ranges, g, prev, curve.get(), most.data());
        walks.rise(rise, n, ranges, g, next, curve.get(), false);
        for (std::size_t l = 0; l < std::min(lanesOf, ranges - g * lanesOf); ++l) {
            endFromRest[g * lanesOf + l] = prev[l];
            startFromRest[g * lanesOf + l] = next[l];
        }
    });
    float b = 0.0f;
    for (const float m : most)
        b = std::max(b, m);
    if (!(b > a) || !(rate > 0.0))
        return 0.0f;
    // The released curve just before each range, then the risen curve at each range's
    // first sample.
    std::vector<float> entering(ranges, 0.0f), risen(ranges + 1, 0.0f);
    for (std::size_t k = 0; k + 1 < ranges; ++k)
        entering[k + 1] =
            std::max(endFromRest[k], decayed(entering[k], release, rangeLength(n, k), endFromRest[k]));
    for (std::size_t k = ranges; k-- > 0;) {
        const float floor = std::max(startFromRest[k], entering[k] * release);
        risen[k] = std::max(floor, decayed(risen[k + 1], rise, rangeLength(n, k), floor));
    }
    // Every range finished from its true edges, its reduction applied.
    runPieces(pool, groups, [&](std::size_t g) {
        const auto curve = curveStorage();
        float prev[kMostLanes], next[kMostLanes];
        for (std::size_t l = 0; l < lanesOf; ++l) {
            const std::size_t k = std::min(g * lanesOf + l, ranges - 1);
            prev[l] = entering[k];
            next[l] = risen[k + 1];
        }
        walks.release(x[0], x[1], planes, a, release, n, ranges, g, prev, curve.get(), nullptr);
        walks.rise(rise, n, ranges, g, next, curve.get(), true);
        walks.apply(x[0], x[1], planes, n, ranges, g, curve.get());
    });
    return static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(b / a), 1e-15)));
}

} // namespace

float limitPeaks(AudioBuffer& buf, float ceilingDb, WorkPool* pool)
{
    return limitPeaks(buf, ceilingDb, pool, nullptr, 1.0f);
}

float limitPeaks(AudioBuffer& buf, float ceilingDb, WorkPool* pool, const AudioBuffer& source, float gain)
{
    return limitPeaks(buf, ceilingDb, pool, &source, gain);
}

float limitPeaks(AudioBuffer& buf, float ceilingDb) { return limitPeaks(buf, ceilingDb, nullptr); }

} // namespace sk::prep
