// The control grid of the preparation pass and the tools that work on it. The
// stages decide their corrections at about 6 kHz, one value per control block,
// and apply them sample by sample with linear ramps between block centres. Every
// function here is free and keeps no state between calls.
#pragma once

#include "dsp/WorkPool.h"
#include "engine/io/AudioBuffer.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sk::prep {

struct FrameMap;

// Block j covers samples j step .. j step + step - 1; its centre is j step + step / 2.
struct ControlGrid {
    std::int32_t step = 1;      // samples per control block
    std::int64_t frames = 0;    // samples of the take
    std::uint64_t blocks = 0;   // ceil(frames / step)
    double controlRate = 0.0;   // sampleRate / step
};

// The grid of a take of `frames` samples: step = max(1, lround(sampleRate / 6000)).
ControlGrid makeControlGrid(double sampleRate, std::int64_t frames) noexcept;

// Band level in dB per control block. type 0 low-pass, 1 band-pass, 2 high-pass,
// 3 no filter; sections > 1 runs two identical state-variable sections in series.
// The block mean squares are smoothed forwards and backwards over smoothMs.
// With a pool of threads the filters' recursions and the sums run as a pipeline,
// which looks at stop between its rounds: once stop is true the walk ends early and
// what it measured is not to be used (the walks below likewise).
void bandLevelDb(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid, int type,
                 double frequencyHz, double q, int sections, float smoothMs, std::vector<float>& out,
                 WorkPool* pool = nullptr, const std::function<bool()>& stop = {});

// One band of bandLevelsDb, with bandLevelDb's arguments.
struct BandLevelRequest {
    int type = 3;
    double frequencyHz = 0.0;
    double q = 0.7071;
    int sections = 1;
    float smoothMs = 0.0f;
    std::vector<float>* out = nullptr;
};

// bandLevelDb for several bands of the same signal in one walk over it: every band's
// out is exactly what bandLevelDb gives it alone.
void bandLevelsDb(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                  const BandLevelRequest* bands, std::size_t count, WorkPool* pool = nullptr,
                  const std::function<bool()>& stop = {});

// bandLevelsDb of two bands, and in the same walk over mono the two frame mean squares
// of measureAfterWalk (weightedMs comes sized to the frames, zeros): the walk costs
// about what the bands alone cost, the filters' recursions overlapping.
void bandPairAndFrames(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                       const BandLevelRequest* bands, std::int32_t hop, std::size_t weighted,
                       std::vector<double>& weightedMs, std::vector<double>& plainMs, WorkPool* pool = nullptr,
                       const std::function<bool()>& stop = {});

// One walk over mono for the measures taken of a prepared take: the two bands as
// bandLevelsDb gives them (a filtered band of two sections and an unfiltered one;
// other bands are measured apart), the K-weighted mean square of each frame of hop
// samples over the first `weighted` samples, as measureLevels forms it (weightedMs
// comes sized to the frames, zeros; frames past `weighted` stay 0), and the plain mean
// square of each block of hop samples, as blockLevelsDb forms it.
void measureAfterWalk(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                      const BandLevelRequest& filtered, const BandLevelRequest& unfiltered, std::int32_t hop,
                      std::size_t weighted, std::vector<double>& weightedMs, std::vector<double>& plainMs,
                      WorkPool* pool = nullptr, const std::function<bool()>& stop = {});

// Shapes a cut curve (positive dB) in place: a peak is approached riseMs ahead of
// it and decays over releaseMs after it; the curve never drops below its input.
void riseAndRelease(std::vector<float>& curve, float riseMs, float releaseMs, double controlRate,
                    WorkPool* pool = nullptr);

// The steps of the curve walks with a vector form (see walkCurveInPieces's lanes),
// each with one coefficient c: Smooth y += c (v - y), the point y; Glide the point
// s + (v - s) c, which s becomes; Hold y = max(y c, v), the point y. States are
// double, points float.
enum class CurveStep { Smooth, Glide, Hold };
struct CurveStepLanes {
    CurveStep kind;
    double c;
    void operator()(float* const* p, std::ptrdiff_t stride, std::size_t count, double* states, bool write) const noexcept;
};
// The pieces walkCurveInPieces cuts a curve of n points into: about a sixteenth of
// it, 2^12 to 2^17 points. It depends on n alone, never on the threads.
std::size_t curvePieceLength(std::size_t n) noexcept;

// A first-order recursion over curve, forwards or (backwards) from its last point,
// in the pieces of curvePieceLength, as walkInPieces runs them: the first piece
// from `first`, as the one walk would go, every later one from `rest` over the
// `memory` points before it, all of those run before any point is written.
// step(state, value) moves the state over one point and returns the point's new
// value. A curve of a control rate of six thousand points a second is a million
// points in three minutes, and one recursion waits on its last value at every
// point: the pieces go side by side on the pool, four of them at a time on one
// thread, in step, so that each one's wait covers the others' work. The values
// depend on the curve's length alone, never on the threads.
//   lanes(p, stride, count, states, write): `count` points of four walks at once,
// walk k from p[k] in steps of `stride`, each point with step's operations in
// their order, all four points read before any is written (and written only with
// write); a vector form of the step, giving its bits. A lane left over repeats
// another's walk, so it writes that walk's very values.
template <class State, class Step, class Lanes>
void walkCurveInPieces(std::vector<float>& curve, bool backwards, std::size_t memory, const State& rest,
                       const State& first, WorkPool* pool, Step&& step, Lanes&& lanes)
{
    const std::size_t n = curve.size();
    if (n == 0)
        return;
    // Point i of the walk, from the curve's start or from its end.
    float* const base = backwards ? curve.data() + (n - 1) : curve.data();
    const std::ptrdiff_t stride = backwards ? -1 : 1;
    const auto at = [base, stride](std::size_t i) { return base + stride * static_cast<std::ptrdiff_t>(i); };
    const std::size_t length = curvePieceLength(n);
    const std::size_t pieces = (n + length - 1) / length;
    if (memory >= length || pieces == 1) {
        State s = first;
        for (std::size_t i = 0; i < n; ++i)
            *at(i) = step(s, *at(i));
        return;
    }
    constexpr std::size_t kLanes = 4;
    const std::size_t groups = (pieces + kLanes - 1) / kLanes;
    std::vector<State> starts(pieces, rest);
    starts[0] = first;
    runPieces(pool, groups, [&](std::size_t g) {
        const std::size_t p0 = g * kLanes, count = std::min(kLanes, pieces - p0);
        // The walk's first piece has no warm-up: its lane warms up beside another's.
        const std::size_t stand = count > 1 ? p0 + 1 : p0;
        float* from[kLanes];
        State s[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            const std::size_t p = k < count && p0 + k > 0 ? p0 + k : stand;
            from[k] = at(p * length - memory);
            s[k] = rest;
        }
        lanes(from, stride, memory, s, false);
        for (std::size_t k = 0; k < count; ++k)
            if (p0 + k > 0)
                starts[p0 + k] = s[k];
    });
    runPieces(pool, groups, [&](std::size_t g) {
        const std::size_t p0 = g * kLanes, count = std::min(kLanes, pieces - p0);
        float* from[kLanes];
        State s[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            const std::size_t p = p0 + (k < count ? k : 0);
            from[k] = at(p * length);
            s[k] = starts[p];
        }
        // Only the curve's last piece can be shorter than the others.
        const std::size_t common = p0 + count == pieces ? n - (pieces - 1) * length : length;
        lanes(from, stride, common, s, true);
        for (std::size_t k = 0; k < count; ++k)
            for (std::size_t j = common; j < std::min(length, n - (p0 + k) * length); ++j) {
                float* const x = at((p0 + k) * length + j);
                *x = step(s[k], *x);
            }
    });
}

// walkCurveInPieces with the four walks of a thread stepped one after another at
// each point.
template <class State, class Step>
void walkCurveInPieces(std::vector<float>& curve, bool backwards, std::size_t memory, const State& rest,
                       const State& first, WorkPool* pool, Step&& step)
{
    walkCurveInPieces(curve, backwards, memory, rest, first, pool, step,
                      [&step](float* const* p, std::ptrdiff_t stride, std::size_t count, State* s, bool write) {
                          for (std::size_t j = 0; j < count; ++j) {
                              const std::ptrdiff_t i = stride * static_cast<std::ptrdiff_t>(j);
                              float v[4] = {p[0][i], p[1][i], p[2][i], p[3][i]};
                              for (int k = 0; k < 4; ++k)
                                  v[k] = step(s[k], v[k]);
                              if (write)
                                  for (int k = 0; k < 4; ++k)
                                      p[k][i] = v[k];
                          }
                      });
}

// Multiplies the grid's `frames` samples of plane by the curve (dB per block).
// With skipUnity the stretches between two exact 0 dB blocks are not touched. Ranges
// of the plane go side by side on pool.
void applyGainCurve(const std::vector<float>& curveDb, const ControlGrid& grid, bool skipUnity,
                    std::vector<float>& plane, WorkPool* pool = nullptr);

// One state-variable section whose boost or cut follows the curve (dB per block):
// type 0 bell, 1 high shelf, 2 low shelf. Samples whose gain is exactly 1 keep
// their value; the filter state runs on regardless.
void runDynamicFilterSection(std::vector<float>& plane, const std::vector<float>& curveDb, const ControlGrid& grid,
                             double sampleRate, int type, double frequencyHz, double q);

// Every plane of buf through `sections` dynamic sections in series, each taking the
// curve divided by the section count; values under 0.01 dB count as 0. The walk goes
// in pieces, side by side on the pool's threads, with the same values for any count
// of them. Once stop returns true the walk ends, leaving the planes part-filtered.
void applyDynamicFilter(AudioBuffer& buf, const std::vector<float>& curveDb, const ControlGrid& grid, int type,
                        double frequencyHz, double q, int sections, WorkPool* pool = nullptr,
                        const std::function<bool()>& stop = {});

// out = curve, with every frame outside the phrases of map taken from the nearest
// phrase frame (fallback when the map has no phrase).
void fillOutsidePhrases(const std::vector<float>& curve, const FrameMap& map, float fallback,
                        std::vector<float>& out);

// Every entry whose keep mark is 0 takes the value of the nearest kept entry (the
// earlier one on a tie), or fallback when nothing is kept.
void fillFromNearest(std::vector<float>& values, const std::vector<std::uint8_t>& keep, float fallback);

} // namespace sk::prep
