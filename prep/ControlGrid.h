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
template <class State, class Step>
void walkCurveInPieces(std::vector<float>& curve, bool backwards, std::size_t memory, const State& rest,
                       const State& first, WorkPool* pool, Step&& step)
{
    const std::size_t n = curve.size();
    if (n == 0)
        return;
    // Point i of the walk, from the curve's start or from its end.
    float* const base = backwards ? curve.data() + (n - 1) : curve.data();
    const std::ptrdiff_t stride = backwards ? -1 : 1;
    const auto at = [base, stride](std::size_t i) -> float& { return base[stride * static_cast<std::ptrdiff_t>(i)]; };
    const std::size_t length = curvePieceLength(n);
    const std::size_t pieces = (n + length - 1) / length;
    if (memory >= length || pieces == 1) {
        State s = first;
        for (std::size_t i = 0; i < n; ++i)
            at(i) = step(s, at(i));
        return;
    }
    constexpr std::size_t kLanes = 4;
    const std::size_t groups = (pieces + kLanes - 1) / kLanes;
    std::vector<State> starts(pieces, rest);
    starts[0] = first;
    runPieces(pool, groups, [&](std::size_t g) {
        const std::size_t p0 = g * kLanes, lanes = std::min(kLanes, pieces - p0), from = p0 == 0 ? 1 : 0;
        State s[kLanes];
        for (std::size_t k = from; k < lanes; ++k)
            s[k] = rest;
        for (std::size_t j = 0; j < memory; ++j)
            for (std::size_t k = from; k < lanes; ++k)
                step(s[k], at((p0 + k) * length - memory + j));
        for (std::size_t k = from; k < lanes; ++k)
            starts[p0 + k] = s[k];
    });
    runPieces(pool, groups, [&](std::size_t g) {
        const std::size_t p0 = g * kLanes, lanes = std::min(kLanes, pieces - p0);
        State s[kLanes];
        for (std::size_t k = 0; k < lanes; ++k)
            s[k] = starts[p0 + k];
        // Only the curve's last piece can be shorter than the others.
        const std::size_t common = p0 + lanes == pieces ? n - (pieces - 1) * length : length;
        for (std::size_t j = 0; j < common; ++j)
            for (std::size_t k = 0; k < lanes; ++k) {
                float& x = at((p0 + k) * length + j);
                x = step(s[k], x);
            }
        for (std::size_t k = 0; k < lanes; ++k)
            for (std::size_t j = common; j < std::min(length, n - (p0 + k) * length); ++j) {
                float& x = at((p0 + k) * length + j);
                x = step(s[k], x);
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
