// The preparation pass's work on block-rate control curves. In order:
// - gain-curve segments and the dynamic filter sections run side by side in vector lanes;
// - makeControlGrid;
// - the curve steps (smooth, glide, hold) in vector lanes, and the band levels' smoothing;
// - band-level measuring: frame sums, two bands at once in SSE2 and AVX lanes, split into
//   parts for the threads;
// - the public measures (bandPairAndFrames, bandLevelsDb, measureAfterWalk, bandLevelDb);
// - the public curve steps, gain curves and dynamic filters, and the gap filling.

#include "prep/ControlGrid.h"

#include "dsp/CpuFeatures.h"
#include "dsp/FastMath.h"
#include "dsp/PageMapping.h"
#include "dsp/RecursionMemory.h"
#include "dsp/VectorLanes.h"
#include "dsp/WorkPool.h"
#include "prep/FrameMap.h"
#include "prep/KWeighting.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>

namespace sk::prep {

namespace {

// Trapezoidal state-variable section, double precision, state from zero.
struct StateVariableSection {
    double k = 1.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    StateVariableSection() = default;
    StateVariableSection(double sampleRate, double frequencyHz, double q)
    {
        const double f = frequencyHz < 5.0 ? 5.0 : std::min(frequencyHz, 0.49 * sampleRate);
        const double g = std::tan(std::numbers::pi * f / sampleRate);
        k = 1.0 / std::max(q, 0.05);
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // Advances by one sample; bp is the raw band output (k bp has unity peak gain).
    void tick(double x, double& lp, double& bp, double& hp) noexcept
    {
        const double u = x - s2;
        bp = a1 * s1 + a2 * u;
        lp = s2 + a2 * s1 + a3 * u;
        s1 = 2.0 * bp - s1;
        s2 = 2.0 * lp - s2;
        hp = x - k * bp - lp;
    }
};

float blockGain(float db) noexcept { return db == 0.0f ? 1.0f : sk::fastDbToAmplitude(db); }

std::int64_t samplesToTouch(const ControlGrid& grid, const std::vector<float>& plane) noexcept
{
    return std::min(grid.frames, static_cast<std::int64_t>(plane.size()));
}

// Goes through the per-sample gains of a block-gain curve of nb blocks, gain(j) giving block
// j's gain: a constant head up to the first block centre, linear ramps from centre
// to centre, a constant tail. seg(begin, end, g0, slope, origin) covers samples
// [begin, end) of the segment that starts at origin; sample i gets
// g0 + (i - origin) x slope. Only the segments that meet [from, to) are visited, cut
// to it. Each block's gain is formed once.
template <class Gain, class Segment>
void forEachGainSegmentIn(std::int64_t nb, const Gain& gain, std::int32_t step, std::int64_t frames,
                          std::int64_t from, std::int64_t to, Segment&& seg)
{
    to = std::min(to, frames);
    if (nb <= 0 || frames <= 0 || from >= to)
        return;
    const std::int64_t half = step / 2;
    const auto cut = [&](std::int64_t begin, std::int64_t end, float g0, float slope) {
        const std::int64_t b = std::max(begin, from), e = std::min(end, to);
        if (b < e)
            seg(b, e, g0, slope, begin);
    };
    // The first ramp that can reach `from`: ramp j covers [(j - 1) step + half, j step + half).
    std::int64_t j = std::max<std::int64_t>(1, (from - half) / step + 1);
    if (j == 1)
        cut(0, std::min(frames, half), gain(std::size_t{0}), 0.0f);
    float g1 = gain(static_cast<std::size_t>(std::min(j, nb) - 1));
    for (; j < nb; ++j) {
        const std::int64_t begin = (j - 1) * step + half;
        if (begin >= to)
            return;
        const std::int64_t end = std::min(j * step + half, frames);
        const float g0 = g1;
        g1 = gain(static_cast<std::size_t>(j));
        cut(begin, end, g0, (g1 - g0) / static_cast<float>(step));
    }
    const std::int64_t tail = (nb - 1) * step + half;
    if (tail < frames)
        cut(tail, frames, g1, 0.0f);
}

template <class Gain, class Segment>
void forEachGainSegment(std::int64_t nb, const Gain& gain, std::int32_t step, std::int64_t frames, Segment&& seg)
{
    forEachGainSegmentIn(nb, gain, step, frames, 0, frames,
                         [&](std::int64_t begin, std::int64_t end, float g0, float slope, std::int64_t) {
                             seg(begin, end, g0, slope);
                         });
}

// op(k, g0 + k slope) for the offsets k of [begin, end) from the segment's origin.
// A segment's offsets fit in 32 bits, whose conversion gives the float the 64-bit
// one gives, and lets the loop run in vector lanes.
template <class Op>
[[gnu::always_inline]] inline void forRampOffsets(std::int64_t begin, std::int64_t end, std::int64_t origin, float g0,
                                                  float slope, Op&& op)
{
    if (end - origin <= std::numeric_limits<std::int32_t>::max()) {
        const auto last = static_cast<std::int32_t>(end - origin);
        for (auto k = static_cast<std::int32_t>(begin - origin); k < last; ++k)
            op(k, g0 + static_cast<float>(k) * slope);
        return;
    }
    for (std::int64_t k = begin - origin; k < end - origin; ++k)
        op(k, g0 + static_cast<float>(k) * slope);
}

std::int64_t blockCount(const std::vector<float>& curveDb, const ControlGrid& grid) noexcept
{
    return static_cast<std::int64_t>(std::min<std::uint64_t>(grid.blocks, curveDb.size()));
}

// The block value a dynamic section of a `count`-section filter takes from the curve.
float perSectionDb(float v, int count) noexcept
{
    return std::fabs(v) < 0.01f ? 0.0f : v / static_cast<float>(count);
}


// Pieces of runDynamicSections's walk in the lanes of V vectors of four: each lane's
// samples (written back only for a real piece), its gains for the samples at hand, and
// its sections' state. One recursion waits on its last value at every sample; two
// vectors' worth of pieces on one thread let each one's wait cover the other's work.
template <int P, int V>
struct DynamicLanes {
    static constexpr int kMost = 4;
    static constexpr int kLanes = 4 * V;
    float* x[P][kLanes];
    bool write[kLanes];
    const float* gains[kLanes];
    double s1[P][kMost][kLanes], s2[P][kMost][kLanes];
};

// `count` samples of the scalar loop on every lane, each lane through the operations
// the loop does for one sample, in their order (the gain's square root formed once a
// sample, and only for the shelves that use it: it is the same value each time, and
// the vector's square root, correctly rounded as the scalar one is, gives it), so it
// gives the loop's bits.
template <int P, int V>
[[gnu::always_inline]] inline void dynamicLanesBody(DynamicLanes<P, V>& l, std::size_t offset, std::size_t count,
                                                    const StateVariableSection& c, int used, int type) noexcept
{
    using D = lanes::Doubles4;
    using F = lanes::Floats4;
    using M = long long __attribute__((vector_size(32)));
    constexpr int kMost = DynamicLanes<P, V>::kMost;
    D s1[P][kMost][V], s2[P][kMost][V];
    for (int p = 0; p < P; ++p)
        for (int s = 0; s < used; ++s)
            for (int v = 0; v < V; ++v)
                for (int j = 0; j < 4; ++j) {
                    s1[p][s][v][j] = l.s1[p][s][4 * v + j];
                    s2[p][s][v][j] = l.s2[p][s][4 * v + j];
                }
    const D k = D{} + c.k, a1 = D{} + c.a1, a2 = D{} + c.a2, a3 = D{} + c.a3, one = D{} + 1.0;
    const bool rooted = type == 1 || type == 2;
    for (std::size_t i = 0; i < count; ++i) {
        D g[V], root[V];
        M unity[V];
        for (int v = 0; v < V; ++v) {
            const F af = F{l.gains[4 * v][i], l.gains[4 * v + 1][i], l.gains[4 * v + 2][i], l.gains[4 * v + 3][i]};
            g[v] = __builtin_convertvector(af, D);
            unity[v] = g[v] == one;
            root[v] = g[v];
            if (rooted) {
                const __m128d lo = _mm_sqrt_pd(_mm_set_pd(g[v][1], g[v][0]));
                const __m128d hi = _mm_sqrt_pd(_mm_set_pd(g[v][3], g[v][2]));
                root[v] = D{lo[0], lo[1], hi[0], hi[1]};
            }
        }
        const std::size_t at = offset + i;
        for (int p = 0; p < P; ++p) {
            F x[V];
            for (int v = 0; v < V; ++v)
                x[v] = F{l.x[p][4 * v][at], l.x[p][4 * v + 1][at], l.x[p][4 * v + 2][at], l.x[p][4 * v + 3][at]};
            for (int s = 0; s < used; ++s)
                for (int v = 0; v < V; ++v) {
                    const D in = __builtin_convertvector(x[v], D);
                    const D u = in - s2[p][s][v];
                    const D bp = a1 * s1[p][s][v] + a2 * u;
                    const D lp = s2[p][s][v] + a2 * s1[p][s][v] + a3 * u;
                    s1[p][s][v] = 2.0 * bp - s1[p][s][v];
                    s2[p][s][v] = 2.0 * lp - s2[p][s][v];
                    const D hp = in - k * bp - lp;
                    D y;
                    if (type == 1)
                        y = lp + root[v] * k * bp + g[v] * hp;
                    else if (type == 2)
                        y = g[v] * lp + root[v] * k * bp + hp;
                    else
                        y = in + (g[v] - 1.0) * k * bp;
                    x[v] = __builtin_convertvector(unity[v] ? in : y, F);
                }
            for (int v = 0; v < V; ++v)
                for (int j = 0; j < 4; ++j)
                    if (l.write[4 * v + j])
                        l.x[p][4 * v + j][at] = x[v][j];
        }
    }
    for (int p = 0; p < P; ++p)
        for (int s = 0; s < used; ++s)
            for (int v = 0; v < V; ++v)
                for (int j = 0; j < 4; ++j) {
                    l.s1[p][s][4 * v + j] = s1[p][s][v][j];
                    l.s2[p][s][4 * v + j] = s2[p][s][v][j];
                }
}

template <int P, int V>
void dynamicLanes(DynamicLanes<P, V>& l, std::size_t offset, std::size_t count, const StateVariableSection& c,
                  int used, int type) noexcept
{
    dynamicLanesBody<P, V>(l, offset, count, c, used, type);
}

template <int P, int V>
[[gnu::target("avx")]] void dynamicLanesAvx(DynamicLanes<P, V>& l, std::size_t offset, std::size_t count,
                                            const StateVariableSection& c, int used, int type) noexcept
{
    dynamicLanesBody<P, V>(l, offset, count, c, used, type);
}

// The pieces of the dynamic filters' walk: half those of walkInPieces, so that a
// thread's group of eight fills its two vectors on as many threads as before. It
// depends on n alone.
std::size_t dynamicPieceLength(std::size_t n) noexcept
{
    return std::max<std::size_t>(walkPieceLength(n, 1) / 2, 1);
}

// `count` identical dynamic sections in series over each of the P planes, run side
// by side: each sample goes through the sections in order, every section taking the
// rounded output of the one before, exactly as whole passes of one section over each
// plane would. The planes' filters are independent and share only the gains; the
// samples processed are those of the shortest plane given. The run is split into
// parts (walkInPieces), with or without threads; a stop leaves the parts not begun as
// they were.
template <int P, class Gain>
bool runDynamicSections(std::vector<float>* const* planes, std::int64_t nb, const Gain& gain, const ControlGrid& grid,
                        double sampleRate, int type, double frequencyHz, double q, int count,
                        WorkPool* pool = nullptr, const std::function<bool()>& stop = {})
{
    constexpr int kMost = 4;
    const StateVariableSection first(sampleRate, frequencyHz, q);
    struct State {
        StateVariableSection sections[P][kMost];
    };
    State rest;
    for (auto& plane : rest.sections)
        for (auto& section : plane)
            section = first;
    const int used = std::clamp(count, 1, kMost);
    const double k = first.k;
    float* xs[P];
    std::int64_t frames = grid.frames;
    for (int p = 0; p < P; ++p) {
        xs[p] = planes[p]->data();
        frames = std::min(frames, samplesToTouch(grid, *planes[p]));
    }
    if (frames <= 0)
        return true;
    std::size_t memory = 0;
    const std::size_t one = recursionMemory(2.0 * first.a1 - 1.0, -2.0 * first.a2, 2.0 * first.a2, 1.0 - 2.0 * first.a3);
    for (int s = 0; s < used; ++s)
        memory = memoryInSeries(memory, one);
    const auto walk = [&]<bool Emit>(State& state, std::size_t from, std::size_t to) {
        forEachGainSegmentIn(nb, gain, grid.step, frames, static_cast<std::int64_t>(from),
                             static_cast<std::int64_t>(to),
                             [&](std::int64_t begin, std::int64_t end, float g0, float slope, std::int64_t origin) {
            for (std::int64_t i = begin; i < end; ++i) {
                const float a = g0 + static_cast<float>(i - origin) * slope;
                for (int p = 0; p < P; ++p) {
                    float v = xs[p][i];
                    for (int s = 0; s < used; ++s) {
                        const double in = v;
                        double lp, bp, hp;
                        state.sections[p][s].tick(in, lp, bp, hp);
                        if (a == 1.0f)
                            continue;
                        const double g = a;
                        double y;
                        if (type == 1)
                            y = lp + std::sqrt(g) * k * bp + g * hp;
                        else if (type == 2)
                            y = g * lp + std::sqrt(g) * k * bp + hp;
                        else
                            y = in + (g - 1.0) * k * bp;
                        v = static_cast<float>(y);
                    }
                    if constexpr (Emit)
                        xs[p][i] = v;
                }
            }
        });
    };
    if (nb <= 0)
        return true; // no gains: nothing to change
    const auto n = static_cast<std::size_t>(frames);
    const std::size_t length = dynamicPieceLength(n);
    const std::size_t pieces = (n + length - 1) / length;
    if (memory >= length || pieces == 1)
        return walkInPieces(
            pool, n, length, memory, true, rest,
            [&](State& state, std::size_t from, std::size_t to) { walk.template operator()<false>(state, from, to); },
            [&](State& state, std::size_t from, std::size_t to) { walk.template operator()<true>(state, from, to); },
            stop);

    // As walkInPieces walks in place: every piece warmed up before any is written.
    // Then eight pieces a thread in the lanes of two vectors, a stretch of their common
    // length at a time with each lane's gains formed as the walk forms them, then each
    // one's rest alone; a group of fewer repeats its first piece in lanes that write
    // nothing. Every piece gets the values it gets alone.
    std::vector<State> starts(pieces, rest);
    runPieces(pool, pieces, [&](std::size_t p) {
        if (p > 0)
            walk.template operator()<false>(starts[p], p * length - memory, p * length);
    });
    constexpr int kVectors = 2;
    const auto lanesWalk =
        vectorPath() != VectorPath::Baseline ? dynamicLanesAvx<P, kVectors> : dynamicLanes<P, kVectors>;
    constexpr std::size_t kLanes = DynamicLanes<P, kVectors>::kLanes, kStretch = 1024;
    return forPieceGroups(pool, n, length, kLanes, [&](std::size_t p0, std::size_t lanes, std::size_t common) {
        DynamicLanes<P, kVectors> l{};
        float gains[kLanes * kStretch];
        for (std::size_t j = 0; j < kLanes; ++j) {
            const std::size_t real = j < lanes ? j : 0;
            const State& state = starts[p0 + real];
            l.write[j] = j < lanes;
            l.gains[j] = gains + real * kStretch;
            for (int p = 0; p < P; ++p) {
                l.x[p][j] = xs[p] + (p0 + real) * length;
                for (int s = 0; s < used; ++s) {
                    l.s1[p][s][j] = state.sections[p][s].s1;
                    l.s2[p][s][j] = state.sections[p][s].s2;
                }
            }
        }
        for (std::size_t from = 0; from < common; from += kStretch) {
            const std::size_t stretch = std::min(kStretch, common - from);
            for (std::size_t j = 0; j < lanes; ++j) {
                const auto begin = static_cast<std::int64_t>((p0 + j) * length + from);
                float* out = gains + j * kStretch;
                forEachGainSegmentIn(nb, gain, grid.step, frames, begin, begin + static_cast<std::int64_t>(stretch),
                                     [&](std::int64_t b, std::int64_t e, float g0, float slope, std::int64_t origin) {
                                         const std::int64_t shift = origin - begin;
                                         forRampOffsets(b, e, origin, g0, slope,
                                                        [out, shift](auto o, float g) { out[o + shift] = g; });
                                     });
            }
            lanesWalk(l, from, stretch, first, used, type);
        }
        for (std::size_t j = 0; j < lanes; ++j) {
            State state = starts[p0 + j];
            for (int p = 0; p < P; ++p)
                for (int s = 0; s < used; ++s) {
                    state.sections[p][s].s1 = l.s1[p][s][j];
                    state.sections[p][s].s2 = l.s2[p][s][j];
                }
            walk.template operator()<true>(state, (p0 + j) * length + common, std::min(n, (p0 + j + 1) * length));
        }
    }, stop);
}

} // namespace

ControlGrid makeControlGrid(double sampleRate, std::int64_t frames) noexcept
{
    ControlGrid grid;
    grid.step = static_cast<std::int32_t>(std::max(1L, std::lround(sampleRate / 6000.0)));
    grid.frames = std::max<std::int64_t>(0, frames);
    grid.blocks = static_cast<std::uint64_t>((grid.frames + grid.step - 1) / grid.step);
    grid.controlRate = sampleRate / grid.step;
    return grid;
}

namespace {

// `count` points of four curve runs in the lanes of a vector: lane k runs from p[k]
// in steps of `stride` (1 forwards, -1 backwards), each with its scalar step's
// operations in their order, in double:
//   Smooth      y += c (v - y), the point y as a float, or (ToDb) fastPowerToDb of it
//               plus 1e-30, with that function's operations in their order;
//   Glide       the point s + (v - s) c as a float, which s becomes;
//   Hold        y = max(y c, v), the point y as a float.
// Each point is stored only with Write. A lane left over repeats another's run and
// writes its very values.
template <CurveStep Kind, bool Write, bool ToDb>
[[gnu::always_inline]] inline void curveLanesBody(float* const* p, std::ptrdiff_t stride, std::size_t count, double c,
                                                  double* y) noexcept
{
    using D = lanes::Doubles4;
    using F = lanes::Floats4;
    D state = D{y[0], y[1], y[2], y[3]};
    float* const p0 = p[0];
    float* const p1 = p[1];
    float* const p2 = p[2];
    float* const p3 = p[3];
    for (std::size_t j = 0; j < count; ++j) {
        const std::ptrdiff_t at = stride * static_cast<std::ptrdiff_t>(j);
        const D v = D{p0[at], p1[at], p2[at], p3[at]};
        F f;
        if constexpr (Kind == CurveStep::Smooth) {
            state = state + c * (v - state);
            f = __builtin_convertvector(state, F);
        } else if constexpr (Kind == CurveStep::Glide) {
            f = __builtin_convertvector(state + (v - state) * c, F);
            state = __builtin_convertvector(f, D);
        } else {
            const D decayed = state * c;
            state = decayed < v ? v : decayed;
            f = __builtin_convertvector(state, F);
        }
        if constexpr (Write) {
            if constexpr (ToDb) {
                F log2;
                fastLog2Lanes<F>(f + 1e-30f, log2);
                f = kDbPerLog2Power * log2;
            }
            p0[at] = f[0];
            p1[at] = f[1];
            p2[at] = f[2];
            p3[at] = f[3];
        }
    }
    for (int k = 0; k < 4; ++k)
        y[k] = state[k];
}

template <CurveStep Kind, bool Write, bool ToDb>
void curveLanes(float* const* p, std::ptrdiff_t stride, std::size_t count, double c, double* y) noexcept
{
    curveLanesBody<Kind, Write, ToDb>(p, stride, count, c, y);
}

template <CurveStep Kind, bool Write, bool ToDb>
[[gnu::target("avx")]] void curveLanesAvx(float* const* p, std::ptrdiff_t stride, std::size_t count, double c,
                                          double* y) noexcept
{
    curveLanesBody<Kind, Write, ToDb>(p, stride, count, c, y);
}

template <CurveStep Kind, bool Write, bool ToDb>
void curveLanesOnPath(float* const* p, std::ptrdiff_t stride, std::size_t count, double c, double* y) noexcept
{
    (vectorPath() == VectorPath::Baseline ? curveLanes<Kind, Write, ToDb> : curveLanesAvx<Kind, Write, ToDb>)(
        p, stride, count, c, y);
}

// walkCurveInPieces of the band levels' smoothing step, forwards or (ToDb) backwards
// into levels.
template <bool ToDb>
void smoothInPieces(std::vector<float>& curve, double a, std::size_t memory, WorkPool* pool)
{
    if (curve.empty())
        return;
    const auto toDb = [](float v) { return sk::fastPowerToDb(v + 1e-30f); };
    const auto step = [a, toDb](double& y, float v) {
        y += a * (v - y);
        return ToDb ? toDb(static_cast<float>(y)) : static_cast<float>(y);
    };
    const double first = static_cast<double>(ToDb ? curve.back() : curve.front());
    walkCurveInPieces(curve, ToDb, memory, 0.0, first, pool, step,
                      [a](float* const* p, std::ptrdiff_t stride, std::size_t count, double* y, bool write) {
                          if (write)
                              curveLanesOnPath<CurveStep::Smooth, true, ToDb>(p, stride, count, a, y);
                          else
                              curveLanesOnPath<CurveStep::Smooth, false, false>(p, stride, count, a, y);
                      });
}

// The smoothing of a band's block mean squares forwards and backwards over smoothMs,
// each point then turned into its level in dB.
void finishBandLevels(const ControlGrid& grid, float smoothMs, std::vector<float>& out, WorkPool* pool)
{
    const auto toDb = [](float v) { return sk::fastPowerToDb(v + 1e-30f); };
    if (out.empty())
        return;
    if (smoothMs > 0.0f) {
        const double a = 1.0 - std::exp(-1.0 / (static_cast<double>(smoothMs) * 0.001 * grid.controlRate));
        const std::size_t memory = recursionMemory(1.0 - a, 0.0, 0.0, 0.0);
        smoothInPieces<false>(out, a, memory, pool);
        // Every backward warm-up reads the smoothed values before any is written, so
        // the backward run writes the levels straight away.
        smoothInPieces<true>(out, a, memory, pool);
        return;
    }
    constexpr std::size_t kRange = std::size_t{1} << 16;
    runPieces(pool, (out.size() + kRange - 1) / kRange, [&](std::size_t r) {
        const std::size_t end = std::min(out.size(), (r + 1) * kRange);
        for (std::size_t i = r * kRange; i < end; ++i)
            out[i] = toDb(out[i]);
    });
}

// The frame mean squares of measureAfterWalk, a sample at a time: K-weighted over
// the first `weighted` samples, plain over all of them, in the same order of sums.
class FrameSums {
public:
    FrameSums(const std::vector<float>& mono, double sampleRate, std::int32_t hop, std::size_t weighted,
              std::vector<double>& weightedMs, std::vector<double>& plainMs)
        : x_(mono.data()), n_(mono.size()), frame_(static_cast<std::size_t>(std::max(1, hop))),
          weighted_(std::min({weighted, mono.size(), weightedMs.size() * frame_})), weighting_(sampleRate),
          weightedMs_(weightedMs.data()), plainMs_(plainMs.data())
    {
    }

    void operator()(std::size_t t) noexcept { step(t, t < weighted_ ? weighting_.process(x_[t]) : 0.0f); }

    // The K-weighting alone over sample t, for a walk that warms it up before its piece.
    void warm(std::size_t t) noexcept
    {
        if (t < weighted_)
            weighting_.process(x_[t]);
    }
    std::size_t memory() const noexcept { return weighting_.memory(); }
    std::size_t frame() const noexcept { return frame_; }

    std::size_t weighted() const noexcept { return weighted_; }

    // For a walk that runs whole frames of several pieces side by side: the weighting,
    // and where frame f's mean squares go. Between whole frames the running sums are 0.
    KWeighting& weighting() noexcept { return weighting_; }
    double* weightedOut() const noexcept { return weightedMs_; }
    double* plainOut() const noexcept { return plainMs_; }

private:
    void step(std::size_t t, float kWeighted) noexcept
    {
        if (t < weighted_) {
            const double z = kWeighted;
            kSum_ += z * z;
            ++kCount_;
            if (kCount_ == frame_ || t + 1 == weighted_) {
                weightedMs_[t / frame_] = kSum_ / static_cast<double>(kCount_);
                kSum_ = 0.0;
                kCount_ = 0;
            }
        }
        plainSum_ += static_cast<double>(x_[t]) * x_[t];
        ++plainCount_;
        if (plainCount_ == frame_ || t + 1 == n_) {
            plainMs_[t / frame_] = plainSum_ / static_cast<double>(plainCount_);
            plainSum_ = 0.0;
            plainCount_ = 0;
        }
    }

    const float* x_;
    std::size_t n_, frame_, weighted_;
    KWeighting weighting_;
    double* weightedMs_;
    double* plainMs_;
    double kSum_ = 0.0, plainSum_ = 0.0;
    std::size_t kCount_ = 0, plainCount_ = 0;
};

// One state-variable section in each lane of an SSE2 register, with the output each
// lane's band takes.
struct SectionLanes {
    __m128d k, a1, a2, a3, isLp, isBp, isHp;

    __m128d tick(__m128d in, __m128d& s1, __m128d& s2) const noexcept
    {
        const __m128d two = _mm_set1_pd(2.0);
        const __m128d u = _mm_sub_pd(in, s2);
        const __m128d bp = _mm_add_pd(_mm_mul_pd(a1, s1), _mm_mul_pd(a2, u));
        const __m128d lp = _mm_add_pd(_mm_add_pd(s2, _mm_mul_pd(a2, s1)), _mm_mul_pd(a3, u));
        s1 = _mm_sub_pd(_mm_mul_pd(two, bp), s1);
        s2 = _mm_sub_pd(_mm_mul_pd(two, lp), s2);
        const __m128d kbp = _mm_mul_pd(k, bp);
        const __m128d hp = _mm_sub_pd(_mm_sub_pd(in, kbp), lp);
        return _mm_or_pd(_mm_or_pd(_mm_and_pd(isLp, lp), _mm_and_pd(isBp, kbp)), _mm_and_pd(isHp, hp));
    }
};

__m128d laneMask(bool first, bool second) noexcept
{
    return _mm_castsi128_pd(_mm_set_epi64x(second ? -1 : 0, first ? -1 : 0));
}

int sectionPasses(const BandLevelRequest& b) noexcept { return b.type == 3 ? 0 : (b.sections > 1 ? 2 : 1); }

// How long a band's sections remember their start.
std::size_t bandMemory(double sampleRate, const BandLevelRequest& band) noexcept
{
    const int passes = sectionPasses(band);
    if (passes == 0)
        return 0;
    const StateVariableSection s(sampleRate, band.frequencyHz, band.q);
    const std::size_t one = recursionMemory(2.0 * s.a1 - 1.0, -2.0 * s.a2, 2.0 * s.a2, 1.0 - 2.0 * s.a3);
    return passes == 2 ? memoryInSeries(one, one) : one;
}

// Two bands side by side, up to two sections each, with the block mean squares of
// what each band takes; the frame sums of FrameSums ride along. The bands sit in the
// two lanes of SSE2 registers: their first sections take sample i + 1 while their
// second sections take the first sections' output for sample i, so that neither
// recursion waits on the other within a step. Each lane does exactly the scalar
// operations of StateVariableSection::tick and of its band's output choice, in the
// same order (separate multiplies and adds, no fused forms), so each lane's values
// are the scalar ones to the bit; masks pick the output a band takes. A second
// section starts from silence with a silent sample, which leaves its zero state as
// it is.
class BandPairWalk {
public:
    struct State {
        __m128d s1a = _mm_setzero_pd(), s2a = _mm_setzero_pd(); // first sections
        __m128d s1b = _mm_setzero_pd(), s2b = _mm_setzero_pd(); // second sections
        __m128d firstOut = _mm_setzero_pd(); // the first sections' output for the next sample
        bool primed = false;
    };

    BandPairWalk(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                 const BandLevelRequest* bands, std::vector<float>* const* outs)
        : x_(mono.data()), n_(mono.size()), step_(static_cast<std::size_t>(std::max(1, grid.step))),
          blocks_(outs[0]->size()), out0_(outs[0]->data()), out1_(outs[1]->data()),
          oneOrMore_(laneMask(sectionPasses(bands[0]) >= 1, sectionPasses(bands[1]) >= 1)),
          two_(laneMask(sectionPasses(bands[0]) == 2, sectionPasses(bands[1]) == 2)),
          twoSections_(sectionPasses(bands[0]) == 2 || sectionPasses(bands[1]) == 2),
          memory_(std::max(bandMemory(sampleRate, bands[0]), bandMemory(sampleRate, bands[1])))
    {
        const StateVariableSection a(sampleRate, bands[0].frequencyHz, bands[0].q);
        const StateVariableSection b(sampleRate, bands[1].frequencyHz, bands[1].q);
        for (int k = 0; k < 2; ++k) {
            const StateVariableSection& s = k == 0 ? a : b;
            bands_[k] = {sectionPasses(bands[k]), bands[k].type, s.k, s.a1, s.a2, s.a3};
        }
        lanes_.k = _mm_set_pd(b.k, a.k);
        lanes_.a1 = _mm_set_pd(b.a1, a.a1);
        lanes_.a2 = _mm_set_pd(b.a2, a.a2);
        lanes_.a3 = _mm_set_pd(b.a3, a.a3);
        lanes_.isLp = laneMask(bands[0].type == 0, bands[1].type == 0);
        lanes_.isBp = laneMask(bands[0].type == 1, bands[1].type == 1);
        lanes_.isHp = laneMask(bands[0].type != 0 && bands[0].type != 1, bands[1].type != 0 && bands[1].type != 1);
        // A band of two sections beside an unfiltered one (the measures of a prepared
        // take): the band's two sections take the two lanes, the second a sample
        // behind, and the unfiltered band is the plain sum of squares.
        lone_ = sectionPasses(bands[0]) == 2 && sectionPasses(bands[1]) == 0;
        if (lone_) {
            lanes_.k = _mm_set1_pd(a.k);
            lanes_.a1 = _mm_set1_pd(a.a1);
            lanes_.a2 = _mm_set1_pd(a.a2);
            lanes_.a3 = _mm_set1_pd(a.a3);
            lanes_.isLp = laneMask(bands[0].type == 0, bands[0].type == 0);
            lanes_.isBp = laneMask(bands[0].type == 1, bands[0].type == 1);
            const bool hp = bands[0].type != 0 && bands[0].type != 1;
            lanes_.isHp = laneMask(hp, hp);
        }
    }

    std::size_t memory() const noexcept { return memory_; }
    std::size_t step() const noexcept { return step_; }

    // A band as the walk runs it: its sections (0: the signal itself), its output
    // (0 low, 1 band, else high) and its sections' coefficients.
    struct Band {
        int passes = 0, type = 0;
        double k = 1.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    };
    const Band& band(int b) const noexcept { return bands_[b]; }
    float* out(int b) const noexcept { return b == 0 ? out0_ : out1_; }
    std::size_t blocks() const noexcept { return blocks_; }

    // One band's sections apart from the lanes the walk keeps them in: the first
    // section's state, the second's, and the first's output for the next sample.
    struct BandState {
        double s1 = 0.0, s2 = 0.0, t1 = 0.0, t2 = 0.0, first = 0.0;
    };
    void split(const State& state, BandState* out) const noexcept
    {
        alignas(16) double s1a[2], s2a[2], s1b[2], s2b[2], first[2];
        _mm_store_pd(s1a, state.s1a);
        _mm_store_pd(s2a, state.s2a);
        _mm_store_pd(s1b, state.s1b);
        _mm_store_pd(s2b, state.s2b);
        _mm_store_pd(first, state.firstOut);
        if (lone_) {
            // The lone band's first section in lane 0, its second in lane 1.
            out[0] = {s1a[0], s2a[0], s1a[1], s2a[1], first[0]};
            out[1] = {};
            return;
        }
        for (int b = 0; b < 2; ++b)
            out[b] = {s1a[b], s2a[b], s1b[b], s2b[b], first[b]};
    }
    void join(const BandState* in, State& state) const noexcept
    {
        if (lone_) {
            state.s1a = _mm_set_pd(in[0].t1, in[0].s1);
            state.s2a = _mm_set_pd(in[0].t2, in[0].s2);
            state.firstOut = _mm_set_sd(in[0].first);
            return;
        }
        state.s1a = _mm_set_pd(in[1].s1, in[0].s1);
        state.s2a = _mm_set_pd(in[1].s2, in[0].s2);
        state.s1b = _mm_set_pd(in[1].t1, in[0].t1);
        state.s2b = _mm_set_pd(in[1].t2, in[0].t2);
        state.firstOut = _mm_set_pd(in[1].first, in[0].first);
    }

    // The recursions over samples [begin, end), begin a whole number of blocks; with
    // Emit the block sums are written, and alongside(i) runs for every sample i in
    // order.
    template <bool Emit, class Alongside>
    void walk(State& state, std::size_t begin, std::size_t end, Alongside&& alongside) const noexcept
    {
        if (lone_)
            runLone<Emit>(state, begin, end, alongside);
        else if (twoSections_)
            run<true, Emit>(state, begin, end, alongside);
        else
            run<false, Emit>(state, begin, end, alongside);
    }

private:
    // The lone band: lane 0 its first section on sample i + 1, lane 1 its second
    // section on the first's output for sample i.
    template <bool Emit, class Alongside>
    void runLone(State& state, std::size_t begin, std::size_t end, Alongside& alongside) const noexcept
    {
        __m128d s1 = state.s1a, s2 = state.s2a;
        double firstOut = _mm_cvtsd_f64(state.firstOut);
        const SectionLanes lanes = lanes_;
        if (!state.primed) {
            const __m128d in = _mm_set_sd(begin < n_ ? static_cast<double>(x_[begin]) : 0.0);
            firstOut = _mm_cvtsd_f64(lanes.tick(in, s1, s2));
            state.primed = true;
        }
        for (std::size_t from = begin; from < end; from += step_) {
            const std::size_t to = std::min(end, from + step_);
            double high = 0.0, broad = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                alongside(i);
                const double next = i + 1 < n_ ? static_cast<double>(x_[i + 1]) : 0.0;
                const __m128d y = lanes.tick(_mm_set_pd(firstOut, next), s1, s2);
                firstOut = _mm_cvtsd_f64(y);
                if constexpr (Emit) {
                    const double v = _mm_cvtsd_f64(_mm_unpackhi_pd(y, y));
                    const double in = x_[i];
                    high += v * v;
                    broad += in * in;
                }
            }
            if constexpr (Emit) {
                const std::size_t block = from / step_;
                if (block < blocks_) {
                    const auto c = static_cast<double>(to - from);
                    out0_[block] = static_cast<float>(high / c);
                    out1_[block] = static_cast<float>(broad / c);
                }
            }
        }
        state.s1a = s1;
        state.s2a = s2;
        state.firstOut = _mm_set_sd(firstOut);
    }

    template <bool TwoSections, bool Emit, class Alongside>
    void run(State& state, std::size_t begin, std::size_t end, Alongside& alongside) const noexcept
    {
        // The states are worked on in locals, which the stores below cannot reach, so
        // that the recursions stay in registers.
        __m128d s1a = state.s1a, s2a = state.s2a, s1b = state.s1b, s2b = state.s2b, firstOut = state.firstOut;
        const SectionLanes lanes = lanes_;
        if (!state.primed) {
            firstOut = lanes.tick(_mm_set1_pd(begin < n_ ? static_cast<double>(x_[begin]) : 0.0), s1a, s2a);
            state.primed = true;
        }
        const __m128d oneOrMore = oneOrMore_, two = two_;
        for (std::size_t from = begin; from < end; from += step_) {
            const std::size_t to = std::min(end, from + step_);
            __m128d sum = _mm_setzero_pd();
            for (std::size_t i = from; i < to; ++i) {
                alongside(i);
                const __m128d next = _mm_set1_pd(i + 1 < n_ ? static_cast<double>(x_[i + 1]) : 0.0);
                const __m128d in = _mm_set1_pd(static_cast<double>(x_[i]));
                const __m128d y1orIn = _mm_or_pd(_mm_and_pd(oneOrMore, firstOut), _mm_andnot_pd(oneOrMore, in));
                __m128d y = y1orIn;
                if constexpr (TwoSections) {
                    const __m128d y2 = lanes.tick(firstOut, s1b, s2b);
                    y = _mm_or_pd(_mm_and_pd(two, y2), _mm_andnot_pd(two, y1orIn));
                }
                firstOut = lanes.tick(next, s1a, s2a);
                if constexpr (Emit)
                    sum = _mm_add_pd(sum, _mm_mul_pd(y, y));
            }
            if constexpr (Emit) {
                const std::size_t block = from / step_;
                if (block < blocks_) {
                    const auto c = static_cast<double>(to - from);
                    alignas(16) double both[2];
                    _mm_store_pd(both, sum);
                    out0_[block] = static_cast<float>(both[0] / c);
                    out1_[block] = static_cast<float>(both[1] / c);
                }
            }
        }
        state.s1a = s1a;
        state.s2a = s2a;
        state.s1b = s1b;
        state.s2b = s2b;
        state.firstOut = firstOut;
    }

    const float* x_;
    std::size_t n_, step_, blocks_;
    float* out0_;
    float* out1_;
    SectionLanes lanes_{};
    Band bands_[2];
    __m128d oneOrMore_, two_;
    bool twoSections_;
    bool lone_ = false;
    std::size_t memory_;
};

// Four pieces of the band pair walk in the lanes of a vector: what each lane reads
// and writes, and its bands' and weighting's state.
struct PairLanes {
    // Sample i of the four lanes, widened.
    [[gnu::always_inline]] void sample(lanes::Doubles4& v, std::size_t i) const noexcept
    {
        v = lanes::Doubles4{x[0][i], x[1][i], x[2][i], x[3][i]};
    }

    const float* x[4];
    float* bandOut[2][4];
    double* weightedOut[4];
    double* plainOut[4];
    BandPairWalk::BandState bands[2][4];
    KWeighting::State weighting[4];
};

// The frame sums of four pieces in the lanes of a vector, a sample at a time, with
// FrameSums's operations in their order: the K-weighting, the squares and their sums,
// and at each frame's end its two mean squares.
struct LaneFrameSums {
    using D = lanes::Doubles4;
    KWeighting::Lanes weighting;
    PairLanes& l;
    std::size_t frame, frameLeft, frameIndex = 0;
    double perFrame;
    D kSum = D{}, plainSum = D{};

    [[gnu::always_inline]] LaneFrameSums(const KWeighting::Coefficients& c, PairLanes& lanesOf,
                                         std::size_t frameLength) noexcept
        : weighting(c, lanesOf.weighting), l(lanesOf), frame(frameLength), frameLeft(frameLength),
          perFrame(static_cast<double>(frameLength))
    {
    }
    [[gnu::always_inline]] void step(const D& in) noexcept
    {
        D z;
        weighting.step(in, z);
        kSum += z * z;
        plainSum += in * in;
        if (--frameLeft == 0) {
            for (int j = 0; j < 4; ++j) {
                l.weightedOut[j][frameIndex] = kSum[j] / perFrame;
                l.plainOut[j][frameIndex] = plainSum[j] / perFrame;
            }
            kSum = D{};
            plainSum = D{};
            frameLeft = frame;
            ++frameIndex;
        }
    }
    [[gnu::always_inline]] void save() const noexcept { weighting.save(l.weighting); }
};

// One state-variable section on four lanes with StateVariableSection::tick's
// operations in their order; out is the band's output (k bp for a band-pass).
template <class D>
[[gnu::always_inline]] inline void sectionTick(const BandPairWalk::Band& b, const D& k, const D& a1, const D& a2,
                                               const D& a3, const D& in, D& s1, D& s2, D& out) noexcept
{
    const D u = in - s2;
    const D bp = a1 * s1 + a2 * u;
    const D lp = s2 + a2 * s1 + a3 * u;
    s1 = 2.0 * bp - s1;
    s2 = 2.0 * lp - s2;
    const D kbp = k * bp;
    if (b.type == 0)
        out = lp;
    else if (b.type == 1)
        out = kbp;
    else
        out = in - kbp - lp;
}

// `count` samples (whole blocks of `step` and frames of `frame`, each lane's next
// sample readable) of the walk on four lanes: each lane goes through the operations
// BandPairWalk and FrameSums do for one sample, in their order, so it gives their
// bits.
template <bool Sums>
[[gnu::always_inline]] inline void pairLanesBody(const BandPairWalk& pair, const KWeighting::Coefficients& c,
                                                 PairLanes& l, std::size_t count, std::size_t step,
                                                 std::size_t frame) noexcept
{
    using D = lanes::Doubles4;
    D s1[2], s2[2], t1[2], t2[2], first[2], k[2], a1[2], a2[2], a3[2];
    for (int b = 0; b < 2; ++b) {
        for (int j = 0; j < 4; ++j) {
            const BandPairWalk::BandState& st = l.bands[b][j];
            s1[b][j] = st.s1;
            s2[b][j] = st.s2;
            t1[b][j] = st.t1;
            t2[b][j] = st.t2;
            first[b][j] = st.first;
        }
        const BandPairWalk::Band& band = pair.band(b);
        k[b] = D{} + band.k;
        a1[b] = D{} + band.a1;
        a2[b] = D{} + band.a2;
        a3[b] = D{} + band.a3;
    }
    const BandPairWalk::Band bands[2] = {pair.band(0), pair.band(1)};
    LaneFrameSums sums(c, l, frame);
    D bandSum[2] = {D{}, D{}};
    std::size_t blockLeft = step, block = 0;
    const double perBlock = static_cast<double>(step);
    D in, next;
    l.sample(in, 0);
    for (std::size_t i = 0; i < count; ++i) {
        l.sample(next, i + 1);
        if constexpr (Sums)
            sums.step(in);
        for (int b = 0; b < 2; ++b) {
            const BandPairWalk::Band& band = bands[b];
            D y = in;
            if (band.passes == 1)
                y = first[b];
            else if (band.passes == 2)
                sectionTick(band, k[b], a1[b], a2[b], a3[b], first[b], t1[b], t2[b], y);
            if (band.passes > 0)
                sectionTick(band, k[b], a1[b], a2[b], a3[b], next, s1[b], s2[b], first[b]);
            bandSum[b] += y * y;
        }
        if (--blockLeft == 0) {
            for (int b = 0; b < 2; ++b) {
                // One division of all four lanes: each lane's quotient is the scalar one.
                const D mean = bandSum[b] / perBlock;
                for (int j = 0; j < 4; ++j)
                    l.bandOut[b][j][block] = static_cast<float>(mean[j]);
                bandSum[b] = D{};
            }
            blockLeft = step;
            ++block;
        }
        in = next;
    }
    for (int b = 0; b < 2; ++b)
        for (int j = 0; j < 4; ++j)
            l.bands[b][j] = {s1[b][j], s2[b][j], t1[b][j], t2[b][j], first[b][j]};
    sums.save();
}

template <bool Sums>
void pairLanes(const BandPairWalk& pair, const KWeighting::Coefficients& c, PairLanes& l, std::size_t count,
               std::size_t step, std::size_t frame) noexcept
{
    pairLanesBody<Sums>(pair, c, l, count, step, frame);
}

template <bool Sums>
[[gnu::target("avx")]] void pairLanesAvx(const BandPairWalk& pair, const KWeighting::Coefficients& c, PairLanes& l,
                                         std::size_t count, std::size_t step, std::size_t frame) noexcept
{
    pairLanesBody<Sums>(pair, c, l, count, step, frame);
}

// The walk on the widest path: the four pieces' two bands in the eight lanes of one
// vector (band 0 in lanes 0-3, band 1 in lanes 4-7), the frame sums in four lanes
// beside them. Every lane runs both sections and all three outputs, and keeps by its
// masks what its band takes, as BandPairWalk's own lanes do: each band's values are
// those of pairLanesBody, with one section step of eight lanes where that took two of
// four.
template <bool Sums>
[[gnu::target("avx512f")]] void pairLanesAvx512(const BandPairWalk& pair, const KWeighting::Coefficients& c,
                                                PairLanes& l, std::size_t count, std::size_t step,
                                                std::size_t frame) noexcept
{
    using D = lanes::Doubles4;
    using W = lanes::Doubles8;
    using M = long long __attribute__((vector_size(64)));
    W s1, s2, t1, t2, first, k, a1, a2, a3;
    M isLp, isBp, oneOrMore, two;
    const BandPairWalk::Band bands[2] = {pair.band(0), pair.band(1)};
    for (int b = 0; b < 2; ++b)
        for (int j = 0; j < 4; ++j) {
            const int lane = 4 * b + j;
            const BandPairWalk::BandState& st = l.bands[b][j];
            s1[lane] = st.s1;
            s2[lane] = st.s2;
            t1[lane] = st.t1;
            t2[lane] = st.t2;
            first[lane] = st.first;
            k[lane] = bands[b].k;
            a1[lane] = bands[b].a1;
            a2[lane] = bands[b].a2;
            a3[lane] = bands[b].a3;
            isLp[lane] = bands[b].type == 0 ? -1 : 0;
            isBp[lane] = bands[b].type == 1 ? -1 : 0;
            oneOrMore[lane] = bands[b].passes >= 1 ? -1 : 0;
            two[lane] = bands[b].passes == 2 ? -1 : 0;
        }
    const bool anySection = bands[0].passes > 0 || bands[1].passes > 0;
    const bool anySecond = bands[0].passes == 2 || bands[1].passes == 2;
    // One section step on all eight lanes, each lane's output the one its band takes.
    const auto tick = [&](const W& in, W& u1, W& u2, W& out) __attribute__((always_inline)) {
        const W u = in - u2;
        const W bp = a1 * u1 + a2 * u;
        const W lp = u2 + a2 * u1 + a3 * u;
        u1 = 2.0 * bp - u1;
        u2 = 2.0 * lp - u2;
        const W kbp = k * bp;
        const W hp = in - kbp - lp;
        out = isLp ? lp : (isBp ? kbp : hp);
    };
    LaneFrameSums sums(c, l, frame);
    W bandSum = W{};
    std::size_t blockLeft = step, block = 0;
    const double perBlock = static_cast<double>(step);
    D in, next;
    l.sample(in, 0);
    for (std::size_t i = 0; i < count; ++i) {
        l.sample(next, i + 1);
        if constexpr (Sums)
            sums.step(in);
        const W in8 = __builtin_shufflevector(in, in, 0, 1, 2, 3, 0, 1, 2, 3);
        W y = oneOrMore ? first : in8;
        if (anySecond) {
            W u1 = t1, u2 = t2, y2;
            tick(first, u1, u2, y2);
            y = two ? y2 : y;
            t1 = two ? u1 : t1;
            t2 = two ? u2 : t2;
        }
        if (anySection) {
            const W next8 = __builtin_shufflevector(next, next, 0, 1, 2, 3, 0, 1, 2, 3);
            W u1 = s1, u2 = s2, f;
            tick(next8, u1, u2, f);
            first = oneOrMore ? f : first;
            s1 = oneOrMore ? u1 : s1;
            s2 = oneOrMore ? u2 : s2;
        }
        bandSum += y * y;
        if (--blockLeft == 0) {
            // One division of all eight lanes: each lane's quotient is the scalar one.
            const W mean = bandSum / perBlock;
            for (int j = 0; j < 4; ++j) {
                l.bandOut[0][j][block] = static_cast<float>(mean[j]);
                l.bandOut[1][j][block] = static_cast<float>(mean[4 + j]);
            }
            bandSum = W{};
            blockLeft = step;
            ++block;
        }
        in = next;
    }
    for (int b = 0; b < 2; ++b)
        for (int j = 0; j < 4; ++j)
            l.bands[b][j] = {s1[4 * b + j], s2[4 * b + j], t1[4 * b + j], t2[4 * b + j], first[4 * b + j]};
    sums.save();
}

// The block mean squares of two bands (and the frame sums when sums is given) in
// pieces side by side (walkInPieces), with or without threads: the pieces are the
// same either way, so are the values.
bool pairInPieces(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                  const BandLevelRequest* bands, std::vector<float>* const* outs, const FrameSums* sums,
                  WorkPool* pool, const std::function<bool()>& stop)
{
    const BandPairWalk pair(mono, sampleRate, grid, bands, outs);
    struct State {
        BandPairWalk::State bands;
        std::optional<FrameSums> frames;
    };
    State rest;
    std::size_t memory = pair.memory(), align = pair.step();
    if (sums != nullptr) {
        rest.frames = *sums;
        memory = std::max(memory, sums->memory());
        align = std::lcm(align, sums->frame());
    }
    const std::size_t n = mono.size();
    const std::size_t length = walkPieceLength(n, align);
    const std::size_t pieces = (n + length - 1) / length;
    // The frame sums are worked on in a local copy, which the walk's stores cannot
    // reach, so that the weighting's recursion stays in registers.
    const auto advance = [&](State& s, std::size_t begin, std::size_t end) {
        if (!s.frames) {
            pair.walk<false>(s.bands, begin, end, [](std::size_t) {});
            return;
        }
        FrameSums local = *s.frames;
        pair.walk<false>(s.bands, begin, end, [&](std::size_t i) { local.warm(i); });
        s.frames = local;
    };
    const auto emit = [&](State& s, std::size_t begin, std::size_t end) {
        if (!s.frames) {
            pair.walk<true>(s.bands, begin, end, [](std::size_t) {});
            return;
        }
        FrameSums local = *s.frames;
        pair.walk<true>(s.bands, begin, end, [&](std::size_t i) { local(i); });
        s.frames = local;
    };
    if (memory >= length || pieces == 1)
        return walkInPieces(pool, n, length, memory, false, rest, advance, emit, stop);

    // Four pieces a thread in the lanes of a vector: each warmed up and started alone,
    // then their common whole blocks and frames side by side, then each one's rest
    // alone; a group of fewer repeats its first piece in the lanes left over. Every
    // piece gets the values it gets alone.
    const bool wide = vectorPath() != VectorPath::Baseline;
    const bool widest = vectorPath() == VectorPath::Avx512;
    const KWeighting::Coefficients weighting = KWeighting(sampleRate).coefficients();
    const std::size_t step = pair.step();
    const std::size_t frame = sums != nullptr ? sums->frame() : step;
    constexpr std::size_t kLanes = 4;
    return forPieceGroups(pool, n, length, kLanes, [&](std::size_t p0, std::size_t lanes, std::size_t common) {
        State states[kLanes] = {rest, rest, rest, rest};
        std::size_t begins[kLanes], ends[kLanes];
        // The samples every lane can walk: whole blocks and frames before its last
        // sample (the walk reads one ahead) and, with the frame sums, before the
        // weighting's end.
        for (std::size_t k = 0; k < lanes; ++k) {
            const std::size_t p = p0 + k;
            begins[k] = p * length;
            ends[k] = std::min(n, begins[k] + length);
            if (p > 0)
                advance(states[k], begins[k] - memory, begins[k]);
            pair.walk<true>(states[k].bands, begins[k], begins[k], [](std::size_t) {});
            std::size_t room = ends[k] - begins[k] - (ends[k] == n ? 1 : 0);
            room = std::min(room, pair.blocks() * step > begins[k] ? pair.blocks() * step - begins[k] : 0);
            if (sums != nullptr)
                room = std::min(room, sums->weighted() > begins[k] ? sums->weighted() - begins[k] : 0);
            common = std::min(common, room);
        }
        common -= common % align;
        if (common > 0) {
            // A lane left over walks the first piece again and writes the very values
            // the first lane writes, to the same places.
            PairLanes l{};
            for (std::size_t k = 0; k < kLanes; ++k) {
                const std::size_t real = k < lanes ? k : 0;
                const std::size_t from = begins[real];
                State& state = states[real];
                l.x[k] = mono.data() + from;
                BandPairWalk::BandState split[2];
                pair.split(state.bands, split);
                for (int b = 0; b < 2; ++b) {
                    l.bands[b][k] = split[b];
                    l.bandOut[b][k] = pair.out(b) + from / step;
                }
                if (state.frames) {
                    l.weighting[k] = state.frames->weighting().state();
                    l.weightedOut[k] = state.frames->weightedOut() + from / frame;
                    l.plainOut[k] = state.frames->plainOut() + from / frame;
                }
            }
            const bool withSums = sums != nullptr;
            if (widest)
                (withSums ? pairLanesAvx512<true> : pairLanesAvx512<false>)(pair, weighting, l, common, step, frame);
            else if (withSums)
                (wide ? pairLanesAvx<true> : pairLanes<true>)(pair, weighting, l, common, step, frame);
            else
                (wide ? pairLanesAvx<false> : pairLanes<false>)(pair, weighting, l, common, step, frame);
            for (std::size_t k = 0; k < lanes; ++k) {
                BandPairWalk::BandState joined[2] = {l.bands[0][k], l.bands[1][k]};
                pair.join(joined, states[k].bands);
                if (states[k].frames)
                    states[k].frames->weighting().setState(l.weighting[k]);
            }
        }
        for (std::size_t k = 0; k < lanes; ++k)
            emit(states[k], begins[k] + common, ends[k]);
    }, stop);
}

// v = n zeros. A pass's level and frame curves are megabytes each and mostly come to
// empty vectors: their pages are mapped first in one call per range, side by side,
// rather than one fault at a time as the clearing reaches them.
template <class T>
void assignZeros(std::vector<T>& v, std::size_t n, WorkPool* pool)
{
    reserveMapped(v, n, pool);
    v.assign(n, T{});
}

} // namespace

void bandPairAndFrames(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                       const BandLevelRequest* bands, std::int32_t hop, std::size_t weighted,
                       std::vector<double>& weightedMs, std::vector<double>& plainMs, WorkPool* pool,
                       const std::function<bool()>& stop)
{
    const std::size_t frame = static_cast<std::size_t>(std::max(1, hop));
    assignZeros(plainMs, (mono.size() + frame - 1) / frame, pool);
    const FrameSums sums(mono, sampleRate, hop, weighted, weightedMs, plainMs);
    std::vector<float>* outs[2] = {bands[0].out, bands[1].out};
    for (std::vector<float>* out : outs)
        assignZeros(*out, static_cast<std::size_t>(grid.blocks), pool);
    if (grid.blocks == 0) {
        FrameSums alone = sums;
        for (std::size_t t = 0; t < mono.size(); ++t)
            alone(t);
        return;
    }
    if (pairInPieces(mono, sampleRate, grid, bands, outs, &sums, pool, stop)) {
        finishBandLevels(grid, bands[0].smoothMs, *bands[0].out, pool);
        finishBandLevels(grid, bands[1].smoothMs, *bands[1].out, pool);
    }
}

void bandLevelsDb(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                  const BandLevelRequest* bands, std::size_t count, WorkPool* pool,
                  const std::function<bool()>& stop)
{
    for (std::size_t b = 0; b < count; ++b)
        assignZeros(*bands[b].out, static_cast<std::size_t>(grid.blocks), pool);
    if (count == 0 || grid.blocks == 0)
        return;
    // Two bands at a time; a band left alone goes with a copy of itself whose levels
    // are dropped (each lane's values are its own).
    std::vector<float> dropped;
    for (std::size_t b = 0; b < count; b += 2) {
        BandLevelRequest pair[2] = {bands[b], b + 1 < count ? bands[b + 1] : bands[b]};
        if (b + 1 >= count) {
            assignZeros(dropped, static_cast<std::size_t>(grid.blocks), pool);
            pair[1].out = &dropped;
        }
        std::vector<float>* outs[2] = {pair[0].out, pair[1].out};
        if (!pairInPieces(mono, sampleRate, grid, pair, outs, nullptr, pool, stop))
            return;
    }
    for (std::size_t b = 0; b < count; ++b)
        finishBandLevels(grid, bands[b].smoothMs, *bands[b].out, pool);
}

void measureAfterWalk(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                      const BandLevelRequest& filtered, const BandLevelRequest& unfiltered, std::int32_t hop,
                      std::size_t weighted, std::vector<double>& weightedMs, std::vector<double>& plainMs,
                      WorkPool* pool, const std::function<bool()>& stop)
{
    const std::size_t n = mono.size();
    const std::size_t frame = static_cast<std::size_t>(std::max(1, hop));
    weighted = std::min({weighted, n, weightedMs.size() * frame});
    const BandLevelRequest pair[2] = {filtered, unfiltered};
    bandPairAndFrames(mono, sampleRate, grid, pair, hop, weighted, weightedMs, plainMs, pool, stop);
}

void bandLevelDb(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid, int type,
                 double frequencyHz, double q, int sections, float smoothMs, std::vector<float>& out,
                 WorkPool* pool, const std::function<bool()>& stop)
{
    const BandLevelRequest band{type, frequencyHz, q, sections, smoothMs, &out};
    bandLevelsDb(mono, sampleRate, grid, &band, 1, pool, stop);
}

void CurveStepLanes::operator()(float* const* p, std::ptrdiff_t stride, std::size_t count, double* states,
                                bool write) const noexcept
{
    using K = CurveStep;
    if (kind == K::Glide)
        (write ? curveLanesOnPath<K::Glide, true, false> : curveLanesOnPath<K::Glide, false, false>)(p, stride, count, c,
                                                                                                  states);
    else if (kind == K::Hold)
        (write ? curveLanesOnPath<K::Hold, true, false> : curveLanesOnPath<K::Hold, false, false>)(p, stride, count, c,
                                                                                                states);
    else
        (write ? curveLanesOnPath<K::Smooth, true, false> : curveLanesOnPath<K::Smooth, false, false>)(
            p, stride, count, c, states);
}

std::size_t curvePieceLength(std::size_t n) noexcept
{
    return std::clamp<std::size_t>((n + 15) / 16, std::size_t{1} << 12, std::size_t{1} << 17);
}

void riseAndRelease(std::vector<float>& curve, float riseMs, float releaseMs, double controlRate, WorkPool* pool)
{
    const double r = std::exp(-1.0 / (std::max(releaseMs, 0.01f) * 0.001 * controlRate));
    const double a = std::exp(-1.0 / (std::max(riseMs, 0.01f) * 0.001 * controlRate));
    // Two starts of the hold differ by their decay alone until a point rises above
    // both, so the decay bounds how far back a start still shows.
    const auto hold = [](double factor) {
        return [factor](double& y, float v) {
            y = std::max(y * factor, static_cast<double>(v));
            return static_cast<float>(y);
        };
    };
    walkCurveInPieces(curve, false, recursionMemory(r, 0.0, 0.0, 0.0), 0.0, 0.0, pool, hold(r),
                      CurveStepLanes{CurveStep::Hold, r});
    walkCurveInPieces(curve, true, recursionMemory(a, 0.0, 0.0, 0.0), 0.0, 0.0, pool, hold(a),
                      CurveStepLanes{CurveStep::Hold, a});
}

void applyGainCurve(const std::vector<float>& curveDb, const ControlGrid& grid, bool skipUnity,
                    std::vector<float>& plane, WorkPool* pool)
{
    float* x = plane.data();
    const std::int64_t frames = samplesToTouch(grid, plane);
    const std::int64_t nb = blockCount(curveDb, grid);
    const auto gain = [&](std::size_t j) { return blockGain(curveDb[j]); };
    // Every sample's gain is its own: ranges of the plane go side by side.
    constexpr std::int64_t kRange = std::int64_t{1} << 16;
    const auto ranges = static_cast<std::size_t>(std::max<std::int64_t>(0, (frames + kRange - 1) / kRange));
    runPieces(pool, ranges, [&](std::size_t r) {
        const auto from = static_cast<std::int64_t>(r) * kRange;
        forEachGainSegmentIn(nb, gain, grid.step, frames, from, from + kRange,
                             [&](std::int64_t begin, std::int64_t end, float g0, float slope, std::int64_t origin) {
                                 if (skipUnity && g0 == 1.0f && slope == 0.0f)
                                     return;
                                 float* const at = x + origin;
                                 forRampOffsets(begin, end, origin, g0, slope, [at](auto o, float g) { at[o] *= g; });
                             });
    });
}

void runDynamicFilterSection(std::vector<float>& plane, const std::vector<float>& curveDb, const ControlGrid& grid,
                             double sampleRate, int type, double frequencyHz, double q)
{
    std::vector<float>* const planes[1] = {&plane};
    runDynamicSections<1>(planes, blockCount(curveDb, grid), [&](std::size_t j) { return blockGain(curveDb[j]); },
                          grid, sampleRate, type, frequencyHz, q, 1);
}

void applyDynamicFilter(AudioBuffer& buf, const std::vector<float>& curveDb, const ControlGrid& grid, int type,
                        double frequencyHz, double q, int sections, WorkPool* pool,
                        const std::function<bool()>& stop)
{
    const int count = std::max(1, sections);
    const auto gain = [&](std::size_t j) { return blockGain(perSectionDb(curveDb[j], count)); };
    const int channels = std::clamp(buf.channels, 0, static_cast<int>(buf.planes.size()));
    const std::int64_t nb = blockCount(curveDb, grid);
    // Two planes of the same length run side by side.
    if (channels == 2 && buf.planes[0].size() == buf.planes[1].size()) {
        std::vector<float>* const planes[2] = {&buf.planes[0], &buf.planes[1]};
        for (int done = 0; done < count; done += 4)
            if (!runDynamicSections<2>(planes, nb, gain, grid, buf.sampleRate, type, frequencyHz, q,
                                       std::min(4, count - done), pool, stop))
                return;
        return;
    }
    for (int c = 0; c < channels; ++c) {
        std::vector<float>* const planes[1] = {&buf.planes[static_cast<std::size_t>(c)]};
        for (int done = 0; done < count; done += 4)
            if (!runDynamicSections<1>(planes, nb, gain, grid, buf.sampleRate, type, frequencyHz, q,
                                       std::min(4, count - done), pool, stop))
                return;
    }
}

void fillOutsidePhrases(const std::vector<float>& curve, const FrameMap& map, float fallback,
                        std::vector<float>& out)
{
    out = curve;
    std::vector<std::uint8_t> keep(out.size(), 0);
    const std::size_t n = std::min(out.size(), map.phrase.size());
    for (std::size_t i = 0; i < n; ++i)
        keep[i] = map.phrase[i] >= 0 ? 1 : 0;
    fillFromNearest(out, keep, fallback);
}

void fillFromNearest(std::vector<float>& values, const std::vector<std::uint8_t>& keep, float fallback)
{
    const std::size_t n = values.size();
    auto kept = [&](std::size_t i) { return i < keep.size() && keep[i] != 0; };
    // Index of the nearest kept entry after each position, n when there is none.
    std::vector<std::size_t> next(n, n);
    for (std::size_t i = n; i-- > 0;)
        next[i] = kept(i) ? i : (i + 1 < n ? next[i + 1] : n);
    std::size_t previous = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (kept(i)) {
            previous = i;
            continue;
        }
        const std::size_t after = next[i];
        if (previous == n && after == n)
            values[i] = fallback;
        else if (previous == n || (after != n && after - i < i - previous))
            values[i] = values[after];
        else
            values[i] = values[previous];
    }
}

} // namespace sk::prep
