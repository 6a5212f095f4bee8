// One take's preparation. In order: helpers (stop checks, the cleaned noise floor,
// frame and block curves, the vector gain ride, filter runs); the clean-up cache
// rebuild; replaying recorded corrections; Take's analysis and working copy; the voice
// stages (the stage recorder, the shared pass context, then clicks, pops, tone, ride,
// peaks, de-ess and breaths); Take::process, the whole pass.

#include "prep/Take.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/CpuFeatures.h"
#include "dsp/DenormalGuard.h"
#include "dsp/PageMapping.h"
#include "dsp/SampleSpares.h"
#include "dsp/SectionCascade.h"
#include "dsp/TakeAnalyser.h"
#include "dsp/WorkPool.h"
#include "prep/BandCutCurve.h"
#include "prep/BandTrack.h"
#include "prep/BufferMeasures.h"
#include "prep/ControlGrid.h"
#include "prep/CorrectiveToneEq.h"
#include "prep/CurveSmoothing.h"
#include "prep/FloorEstimate.h"
#include "prep/HumSearch.h"
#include "prep/LevelMeasures.h"
#include "prep/NoiseReduction.h"
#include "prep/PreparationPass.h"
#include "prep/ResultSnapshot.h"
#include "prep/RideGains.h"
#include "prep/SibilanceMeasure.h"
#include "prep/TakeAnalysisSteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <optional>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace sk::prep {

namespace {

bool stopAsked(const Progress& progress) noexcept
{
    if (progress.cancel != nullptr && progress.cancel->load(std::memory_order_relaxed) != 0)
        return true;
    return progress.stop != nullptr && progress.stop->load(std::memory_order_relaxed) == 1;
}

// The voice and floor levels the frame map is built with, from the cleaned take's
// block levels, which are left in levels.
FloorEstimate cleanedFloor(const Take& take, const std::vector<float>& mono, WorkPool* pool, std::vector<float>& levels)
{
    std::vector<float> audible;
    blockLevelsDb(mono, take.blockLength, levels, pool);
    for (const float v : levels)
        if (v > -105.0f)
            audible.push_back(v);
    FloorEstimate f;
    f.found = take.floorFound;
    f.steady = false;
    f.toleranceDb = 3.5f;
    float v0 = -120.0f;
    if (!audible.empty()) {
        std::vector<float> sorted = audible;
        const std::size_t n = sorted.size();
        const std::size_t rank = std::min<std::size_t>({static_cast<std::size_t>(std::lround(0.05 * static_cast<double>(n - 1))), n - 1, 300});
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end(), std::greater<float>());
        v0 = sorted[rank];
    }
    std::vector<float> noiseLevels;
    for (std::size_t j = 0; j < levels.size() && j < take.noiseBlocks.size(); ++j)
        if (take.noiseBlocks[j] != 0 && levels[j] > -105.0f)
            noiseLevels.push_back(levels[j]);
    float f0;
    if (take.floorFound && take.noiseLevelDb <= -109.0f)
        f0 = -110.0f;
    else if (noiseLevels.size() >= 5)
        f0 = percentile(noiseLevels, 50.0f);
    else if (audible.size() <= 19)
        f0 = v0 - 60.0f;
    else
        f0 = std::min(percentile(audible, 2.0f), v0 - 40.0f);
    f.floorDb = f0;
    f.voiceDb = v0;
    return f;
}

// Linear interpolation of a per-frame curve at sample position pos (frame centres
// at hop/2 + k hop), the end values held.
float frameValueAt(const std::vector<float>& perFrame, double pos, std::int32_t hop) noexcept
{
    if (perFrame.empty())
        return 0.0f;
    const double x = (pos + 0.5) / hop - 0.5;
    if (x <= 0.0)
        return perFrame.front();
    const auto k = static_cast<std::size_t>(x);
    if (k + 1 >= perFrame.size())
        return perFrame.back();
    const auto f = static_cast<float>(x - static_cast<double>(k));
    return perFrame[k] + f * (perFrame[k + 1] - perFrame[k]);
}

// The centre of control block j, clamped to the take.
std::int64_t blockCentre(std::uint64_t j, const ControlGrid& grid) noexcept
{
    return std::min<std::int64_t>(static_cast<std::int64_t>(j) * grid.step + grid.step / 2, grid.frames - 1);
}

// Control blocks [begin, end) in ranges side by side on the pool; each block's value
// is its own.
template <class Block>
void forBlocks(std::uint64_t begin, std::uint64_t end, WorkPool* pool, Block&& block)
{
    constexpr std::uint64_t kRange = std::uint64_t{1} << 13;
    const std::uint64_t count = end > begin ? end - begin : 0;
    runPieces(pool, static_cast<std::size_t>((count + kRange - 1) / kRange), [&](std::size_t r) {
        for (std::uint64_t j = begin + r * kRange; j < std::min(end, begin + (r + 1) * kRange); ++j)
            block(j);
    });
}

// One value per control block, read at the block centre (clamped to the take).
void frameCurveToBlocks(const std::vector<float>& perFrame, std::int32_t hop, const ControlGrid& grid,
                        std::vector<float>& out, WorkPool* pool)
{
    out.assign(grid.blocks, 0.0f);
    forBlocks(0, grid.blocks, pool, [&](std::uint64_t j) {
        out[j] = frameValueAt(perFrame, static_cast<double>(blockCentre(j, grid)), hop);
    });
}

// The control block that holds the centre of frame k.
std::size_t blockOfFrame(std::size_t k, std::int32_t hop, const ControlGrid& grid) noexcept
{
    const auto centre = static_cast<std::uint64_t>(hop / 2) + static_cast<std::uint64_t>(hop) * k;
    return static_cast<std::size_t>(std::min<std::uint64_t>(centre / static_cast<std::uint64_t>(grid.step),
                                                             grid.blocks == 0 ? 0 : grid.blocks - 1));
}

// Eight lanes of doubles, floats and ints for the ride below (GCC vector types, which
// lower to SSE2 or AVX without intrinsics).
using Doubles4 = double __attribute__((vector_size(32)));
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));

// Multiplies signal[from, to) by passGain of the curve between frames k and k + 1
// (value a at frame k, rising by d to the next), eight samples at a time: the frame
// position, the interpolation and passGain's fastPow2 go lane by lane through
// frameValueAt's and fastPow2's own operations in their order (a truncation through
// int32 differs from std::trunc only in the sign of a zero, which the sum after it
// drops). False, with nothing changed, when the first lane disagrees with passGain,
// which would mean passGain is no longer fastPow2 of db x 0.1660964.
template <int Variant>
[[gnu::always_inline]] inline bool rideStretchLanes(float* signal, std::size_t from, std::size_t to, std::int32_t hop,
                                                    std::size_t k, float a, float d) noexcept
{
    const double kd = static_cast<double>(k);
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        const auto at = static_cast<double>(i);
        Doubles4 lo = {at, at + 1.0, at + 2.0, at + 3.0};
        Doubles4 hi = {at + 4.0, at + 5.0, at + 6.0, at + 7.0};
        lo = (lo + 0.5) / static_cast<double>(hop) - 0.5;
        hi = (hi + 0.5) / static_cast<double>(hop) - 0.5;
        const Floats4 flo = __builtin_convertvector(lo - kd, Floats4);
        const Floats4 fhi = __builtin_convertvector(hi - kd, Floats4);
        const Floats8 f = __builtin_shufflevector(flo, fhi, 0, 1, 2, 3, 4, 5, 6, 7);
        const Floats8 v = a + f * d;
        Floats8 p = v * 0.1660964f;
        const Floats8 low = Floats8{} - 126.0f, high = Floats8{} + 126.0f;
        p = p > -126.0f ? p : low; // NaN lands on -126 too
        p = p > 126.0f ? high : p;
        const Floats8 whole = __builtin_convertvector(__builtin_convertvector(p, Ints8), Floats8);
        const Floats8 z = p - whole + (p < 0.0f ? Floats8{} + 1.0f : Floats8{});
        const Floats8 scaled = 8388608.0f * (p + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
        const auto gain = reinterpret_cast<Floats8>(__builtin_convertvector(scaled, Ints8));
        if (i == from && __builtin_bit_cast(std::uint32_t, gain[0]) != __builtin_bit_cast(std::uint32_t, passGain(v[0])))
            return false;
        Floats8 x;
        __builtin_memcpy(&x, signal + i, sizeof x);
        x *= gain;
        __builtin_memcpy(signal + i, &x, sizeof x);
    }
    for (; i < to; ++i) {
        const double x = (static_cast<double>(i) + 0.5) / hop - 0.5;
        signal[i] *= passGain(a + static_cast<float>(x - kd) * d);
    }
    return true;
}

bool rideStretch(float* signal, std::size_t from, std::size_t to, std::int32_t hop, std::size_t k, float a,
                 float d) noexcept
{
    return rideStretchLanes<0>(signal, from, to, hop, k, a, d);
}

[[gnu::target("avx")]] bool rideStretchAvx(float* signal, std::size_t from, std::size_t to, std::int32_t hop,
                                           std::size_t k, float a, float d) noexcept
{
    return rideStretchLanes<1>(signal, from, to, hop, k, a, d);
}

// Multiplies signal by a per-frame gain curve, interpolated sample by sample: each
// sample gets passGain(frameValueAt(gainDb, i, hop)), formed a stretch between two
// frames at a time, runs of stretches side by side on pool.
void applyFrameGains(std::vector<float>& signal, const std::vector<float>& gainDb, std::int32_t hop,
                     WorkPool* pool = nullptr)
{
    if (gainDb.empty())
        return;
    const std::size_t n = signal.size();
    const auto position = [hop](std::size_t i) { return (static_cast<double>(i) + 0.5) / hop - 0.5; };
    std::size_t i = 0;
    // Before the first frame's centre the first value holds.
    const float first = passGain(gainDb.front());
    for (; i < n && position(i) <= 0.0; ++i)
        signal[i] *= first;
    // The stretches between two frame centres, each with its frame k; every sample's
    // gain is its own, so runs of stretches go side by side.
    struct Stretch {
        std::size_t begin, end, k;
    };
    std::vector<Stretch> stretches;
    for (; i < n;) {
        const auto k = static_cast<std::size_t>(position(i));
        if (k + 1 >= gainDb.size())
            break;
        // The samples up to the next frame's centre share k.
        auto end = static_cast<std::size_t>(std::ceil((static_cast<double>(k) + 1.5) * hop - 0.5));
        end = std::clamp(end, i + 1, n);
        while (end > i + 1 && static_cast<std::size_t>(position(end - 1)) != k)
            --end;
        while (end < n && static_cast<std::size_t>(position(end)) == k)
            ++end;
        stretches.push_back({i, end, k});
        i = end;
    }
    const auto stretch = vectorPath() == VectorPath::Baseline ? rideStretch : rideStretchAvx;
    constexpr std::size_t kRun = 512;
    runPieces(pool, (stretches.size() + kRun - 1) / kRun, [&](std::size_t r) {
        bool lanes = true;
        for (std::size_t t = r * kRun; t < std::min(stretches.size(), (r + 1) * kRun); ++t) {
            const auto [from, to, k] = stretches[t];
            if (lanes)
                lanes = stretch(signal.data(), from, to, hop, k, gainDb[k], gainDb[k + 1] - gainDb[k]);
            if (!lanes)
                for (std::size_t j = from; j < to; ++j)
                    signal[j] *= passGain(frameValueAt(gainDb, static_cast<double>(j), hop));
        }
    });
    // Past the last frame's centre the last value holds.
    const float last = passGain(gainDb.back());
    for (; i < n; ++i)
        signal[i] *= last;
}

// Runs each filter in turn over every plane (transposed direct form II, double
// precision, state from zero), in pieces side by side on pool.
void runFilters(AudioBuffer& buffer, const std::vector<BiquadCoeffs>& filters, WorkPool* pool,
                const std::function<bool()>& stop = {})
{
    const std::size_t frames = frameCount(buffer);
    const SectionCascade cascade(filters);
    forEachPlane(buffer, pool, [&](int ch) {
        auto& plane = buffer.planes[static_cast<std::size_t>(ch)];
        cascade.run(plane.data(), std::min(frames, plane.size()), pool, stop);
    });
}

// The working copy for clean-up amount c. The hum notches cut
// at most their full depth: from a clean-up of 1 on, the analysis's working copy is
// the prepared take.
void prepareCleanUpWork(Take& take, float c, const Progress& progress)
{
    if (c >= 1.0f && take.analysedWork.channels > 0)
        take.work = std::move(take.analysedWork);
    else
        take.prepareWork(take.work, c, progress.pool, &progress);
    take.analysedWork.clear();
}

// The depth of the spectral noise reduction for clean-up amount c; 0: none.
float noiseReductionDepth(const Take& take, float c) noexcept
{
    float d = std::clamp((take.noiseLevelDb - take.voiceLevelDb) * 0.9f + 54.0f, 0.0f, 18.0f) * c;
    if (!take.noise.measured)
        d = std::min(d, 6.0f * c);
    if (d < 1.0f)
        d = 0.0f;
    return std::min(d, 24.0f);
}

// Noise reduction of the working copy. With keepPlane a one-channel take's plane
// before the clean-up is kept in before: the noise reduction hands it on when it
// runs, else it is copied.
bool reduceWorkNoise(Take& take, float c, const Progress& progress, bool keepPlane, std::vector<float>& before)
{
    const float d = noiseReductionDepth(take, c);
    if (d > 0.0f && !reduceNoise(take.work, take.noise, d, progress.sub(0.0f, 0.3f), std::min(c, 1.0f),
                                 keepPlane ? &before : nullptr))
        return false;
    if (keepPlane && before.empty())
        monoMix(take.work, before, progress.pool);
    take.noiseReductionDb = d;
    return true;
}

// The frame map of the cleaned take's mono signal, with the voice and floor levels
// read off it.
bool mapFrames(Take& take, const std::vector<float>& cleaned, const Progress& progress)
{
    std::vector<float> levels;
    const FloorEstimate floor = cleanedFloor(take, cleaned, progress.pool, levels);
    const double rate = take.work.sampleRate;
    // Where the analysis blocks are the map's frames (10 ms), the map takes their
    // levels instead of measuring the same again.
    if (take.blockLength == frameHop(rate))
        return buildFrameMap(cleaned, rate, take.frameMap, progress.sub(0.3f, 0.18f), &floor, std::move(levels));
    return buildFrameMap(cleaned, rate, take.frameMap, progress.sub(0.3f, 0.18f), &floor);
}

// The low cut, its corner from the pitch of the voiced frames. The long walks of the
// rebuild look at a cancel inside themselves and leave their output part-made; it is
// looked at again after each, before anything reads that output.
bool cutLows(Take& take, const Progress& progress)
{
    const FrameMap& map = take.frameMap;
    std::vector<float> pitches;
    for (std::size_t k = 0; k < map.voiced.size() && k < map.pitchHz.size(); ++k)
        if (map.voiced[k] != 0)
            pitches.push_back(map.pitchHz[k]);
    if (stopAsked(progress))
        return false;
    take.lowCutHz = lowCutCorner(pitches, take.pitchMedianHz);
    applyLowCut(take.work, take.lowCutHz, progress.pool, &progress);
    return !stopAsked(progress);
}

// The voice analysed levelled by the fixed estimation ride, from an excerpt of its
// phrases when the pauses are long. The analysis reads a flag of its own between its
// stages, which a thread of its own raises once the job's cancel or stop rises (every
// pool thread stays free for the analysis); `beside` (work that shares nothing with
// the analysis) runs beside it on the pool. False when the analysis was left off.
bool analyseVoice(Take& take, const Progress& progress, std::vector<float>& mono, const std::vector<float>& ride,
                  const std::function<void()>& beside)
{
    WorkPool* const pool = progress.pool;
    const FrameMap& map = take.frameMap;
    const double rate = take.work.sampleRate;
    std::atomic<bool> leave{false}, over{false};
    std::thread watcher;
    try {
        watcher = std::thread([&] {
            while (!over.load()) {
                if (stopAsked(progress)) {
                    leave = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    } catch (const std::system_error&) {
        // Without a watcher the flags are still looked at before the analysis.
    }
    struct Joined {
        std::atomic<bool>& over;
        std::thread& watcher;
        ~Joined()
        {
            over = true;
            if (watcher.joinable())
                watcher.join();
        }
    } joined{over, watcher};
    const auto analysis = [&] {
        applyFrameGains(mono, ride, map.hop, pool);
        if (stopAsked(progress)) {
            leave = true;
            return;
        }
        std::vector<float> excerpt;
        const std::vector<float>& voice = map.voiceExcerpt(mono, excerpt) ? excerpt : mono;
        TakeAnalysis found = analyseTake(voice.data(), voice.size(), rate, nullptr, &leave, pool);
        if (!leave.load()) {
            take.voiceAnalysis = std::move(found);
            summariseTone(take.toneSummary, take.voiceAnalysis);
        }
    };
    if (pool != nullptr && pool->threads() > 1 && beside) {
        pool->run(2, [&](std::size_t piece) { piece == 0 ? analysis() : beside(); });
    } else {
        if (beside)
            beside();
        analysis();
    }
    return !leave.load();
}

// lane, then alongside in order without threads; side by side with them.
bool withAlongside(const Progress& progress, const std::function<bool()>& alongside, const std::function<bool()>& lane)
{
    WorkPool* const pool = progress.pool;
    if (!alongside)
        return lane();
    if (!(pool != nullptr && pool->threads() > 1))
        return lane() && alongside();
    bool ok[2] = {false, false};
    pool->run(2, [&](std::size_t piece) { ok[piece] = piece == 0 ? lane() : alongside(); });
    return ok[0] && ok[1];
}

void keepBeforeMeasures(Take& take, const LevelMeasures& beforeLevels, float lowMids, float sibilance)
{
    take.beforeSyllableSpreadDb = beforeLevels.syllableSpreadDb;
    take.beforePhraseSpreadDb = beforeLevels.phraseSpreadDb;
    take.beforeLowMidsDb = lowMids;
    take.beforeSibilanceDb = sibilance;
    take.beforeMeasured = true;
}

// Voice analysis and before-measures on a pool with threads, the take before the
// clean-up not yet measured: its measures share nothing with the voice analysis but
// the ride, so they go beside it.
bool analyseVoiceBesideBefore(Take& take, const Progress& progress, std::vector<float>& mono,
                              std::vector<float>& before, const std::function<bool()>& alongside)
{
    WorkPool* const pool = progress.pool;
    const FrameMap& map = take.frameMap;
    const double rate = take.work.sampleRate;
    LevelMeasures levels, beforeLevels;
    pool->run(2, [&](std::size_t piece) {
        if (piece == 0) {
            monoMix(take.work, mono, progress.pool);
            measureLevels(mono, rate, map, levels, &progress);
            return;
        }
        if (!stopAsked(progress))
            measureLevels(before, rate, map, beforeLevels, &progress);
    });
    if (stopAsked(progress))
        return false;
    std::vector<float> ride;
    rideGains(levels, map, 1.0f, 0.7f, 0.35f, 14.0f, ride);
    float lowMids = 0.0f, sibilance = 0.0f;
    const bool voiced = withAlongside(progress, alongside, [&] {
        if (!analyseVoice(take, progress, mono, ride, [&] { applyFrameGains(before, ride, map.hop, pool); }))
            return false;
        pool->run(2, [&](std::size_t piece) {
            if (piece == 0) {
                lowMids = lowMidsDb(before, rate, map, take.toneSummary, pool);
            } else {
                const ControlGrid grid = makeControlGrid(rate, static_cast<std::int64_t>(before.size()));
                sibilance = take.sibilanceVsVoiceDb(before, rate, grid, map, pool);
            }
        });
        return !stopAsked(progress);
    });
    if (!voiced || !progress.report(0.56f))
        return false;
    keepBeforeMeasures(take, beforeLevels, lowMids, sibilance);
    return true;
}

// Before-measures of the take before the clean-up, levelled by the voice's ride. A
// one-channel take's before-signal is prepared again here, into the storage of the
// levelled mono, which is free by now.
bool measureBefore(Take& take, float c, const Progress& progress, std::vector<float>& mono,
                   std::vector<float>& before, const std::vector<float>& ride)
{
    WorkPool* const pool = progress.pool;
    const FrameMap& map = take.frameMap;
    const double rate = take.work.sampleRate;
    if (take.work.channels == 1) {
        AudioBuffer prepared;
        prepared.planes[0] = std::move(mono);
        take.prepareWork(prepared, c, pool, &progress);
        before = std::move(prepared.planes[0]);
    }
    LevelMeasures beforeLevels;
    if (stopAsked(progress))
        return false;
    measureLevels(before, rate, map, beforeLevels, &progress);
    if (stopAsked(progress))
        return false;
    applyFrameGains(before, ride, map.hop, pool);
    const float lowMids = lowMidsDb(before, rate, map, take.toneSummary, pool);
    if (stopAsked(progress))
        return false;
    const ControlGrid grid = makeControlGrid(rate, static_cast<std::int64_t>(before.size()));
    keepBeforeMeasures(take, beforeLevels, lowMids, take.sibilanceVsVoiceDb(before, rate, grid, map, pool));
    return true;
}

// Voice analysis, then the before-measures when they are still to be made.
bool analyseVoiceThenBefore(Take& take, float c, const Progress& progress, std::vector<float>& mono,
                            std::vector<float>& before, const std::function<bool()>& alongside)
{
    WorkPool* const pool = progress.pool;
    const FrameMap& map = take.frameMap;
    const double rate = take.work.sampleRate;
    LevelMeasures levels;
    if (take.work.channels == 1 && pool != nullptr && pool->threads() > 1) {
        // A one-channel take's mono mix, which the analysis levels, is a copy of its
        // plane: the level measures read the plane itself, and the copy is made beside
        // their part that leaves threads free (the weighting takes every thread).
        measureLevels(take.work.planes[0], rate, map, levels, &progress, [&] { monoMix(take.work, mono, pool); });
    } else {
        monoMix(take.work, mono, progress.pool);
        measureLevels(mono, rate, map, levels, &progress);
    }
    if (stopAsked(progress))
        return false;
    std::vector<float> ride;
    rideGains(levels, map, 1.0f, 0.7f, 0.35f, 14.0f, ride);
    if (!withAlongside(progress, alongside, [&] { return analyseVoice(take, progress, mono, ride, {}); }) ||
        !progress.report(0.56f))
        return false;
    if (!take.beforeMeasured && !stopAsked(progress) && !measureBefore(take, c, progress, mono, before, ride))
        return false;
    return !stopAsked(progress);
}

// Rebuilds the clean-up cache of the take for clean-up amount c. `alongside`, when
// given, is work that reads the cleaned take but nothing of the voice's analysis
// (the pass's first stages): it runs beside that analysis and the measures after
// it, on the pool when it has threads, else after them; its false counts as a stop.
// False when the progress record asked to stop; workAmount then stays -1.
bool rebuildCleanUp(Take& take, float c, const Progress& progress, const std::function<bool()>& alongside)
{
    take.workAmount = -1.0f;
    prepareCleanUpWork(take, c, progress);
    if (stopAsked(progress))
        return false;

    // The take's level measures before the clean-up read its prepared mono signal. A
    // one-channel take's is its prepared plane itself. On one thread, rather than
    // holding it through the clean-up, it is prepared again at the end, into the
    // storage of the levelled mono, which is free by then; with threads that
    // preparation would stand on the measures' critical path, so the plane is kept,
    // as a two-channel take keeps its mono mix.
    const bool onePlane = take.work.channels == 1;
    const bool threaded = progress.pool != nullptr && progress.pool->threads() > 1;
    // The take-long buffers of the rebuild go back to the take's spares however it ends.
    struct Spare {
        SampleSpares* spares;
        std::vector<float> v;
        ~Spare()
        {
            if (spares != nullptr)
                spares->keep(v);
        }
    };
    Spare beforeSpare{progress.spares, {}};
    std::vector<float>& before = beforeSpare.v;
    if (!take.beforeMeasured && !onePlane)
        monoMix(take.work, before, progress.pool);
    if (!reduceWorkNoise(take, c, progress, !take.beforeMeasured && onePlane && threaded, before))
        return false;

    // A one-channel take is its own mono mix: the map reads the plane itself.
    Spare monoSpare{progress.spares, {}};
    std::vector<float>& mono = monoSpare.v;
    if (progress.spares != nullptr)
        progress.spares->lend(mono, frameCount(take.work));
    if (!onePlane)
        monoMix(take.work, mono, progress.pool);
    if (!mapFrames(take, onePlane ? take.work.planes[0] : mono, progress) || !cutLows(take, progress))
        return false;
    const bool analysed = !take.beforeMeasured && threaded
                              ? analyseVoiceBesideBefore(take, progress, mono, before, alongside)
                              : analyseVoiceThenBefore(take, c, progress, mono, before, alongside);
    if (!analysed)
        return false;
    take.workAmount = c;
    return true;
}

} // namespace

namespace {

// Applies one recorded correction of the voice stages to every plane, as the stage
// applied it.
void replayStep(AudioBuffer& buf, const KeptStep& step, const ControlGrid& grid, WorkPool* pool)
{
    switch (step.kind) {
    case KeptStep::Gain:
        applyGainCurveToBuffer(buf, nullptr, step.curveDb, grid, pool);
        break;
    case KeptStep::Dynamic:
        applyDynamicFilter(buf, step.curveDb, grid, step.type, step.frequencyHz, step.q, step.sections, pool);
        break;
    case KeptStep::Filters:
        runFilters(buf, step.filters, pool);
        break;
    }
}

} // namespace

void Take::recycle(AudioBuffer& finished) noexcept
{
    for (auto& plane : finished.planes)
        spares.keep(plane);
    finished.clear();
}

void Take::forgetKept()
{
    replay.forget();
}

void Take::forgetOriginalMeasures()
{
    originalFramesHop = 0;
    std::vector<float>().swap(originalFramesDb);
    originalColumnsFor = -1;
    std::vector<float>().swap(originalColumnPeaks);
    lastRotation = {};
}

bool Take::analyse(AudioBuffer& input, std::string& error, const Progress& progress)
{
    const DenormalGuard denormals;
    analysed = false;
    forgetKept();
    forgetOriginalMeasures();
    spares.clear();
    workAmount = -1.0f;
    analysedWork.clear();
    beforeMeasured = false;
    report = Report{};

    if (!checkTakeFormat(input, error))
        return false;
    WorkPool* const pool = progress.pool;
    removeUnusableSamples(input, pool);

    const double rate = input.sampleRate;
    report.sampleRate = rate;
    report.fileChannels = input.channels;
    report.durationSeconds = static_cast<float>(static_cast<double>(input.planes[0].size()) / rate);

    const std::int32_t decision = decideStereo(input);
    takeDecidedChannels(input, decision, audio);
    report.stereoDecision = decision;
    report.channels = audio.channels;

    // Measures that share nothing run side by side on the pool, when it has threads:
    // each keeps its own order of sums.
    const bool sideBySide = pool != nullptr && pool->threads() > 1;
    const auto together = [&](const std::function<void()>& first, const std::function<void()>& second) {
        if (!sideBySide) {
            first();
            second();
            return;
        }
        pool->run(2, [&](std::size_t piece) { piece == 0 ? first() : second(); });
    };

    const float peakDb = samplePeakDb(audio, pool);
    report.before.samplePeakDb = peakDb;
    report.clippedSamples = countClippedSamples(audio, peakDb);
    if (peakDb < -100.0f) {
        error = "The recording is silent.";
        return false;
    }
    // All corrective working happens on a copy; the take keeps its own level.
    AudioBuffer working;
    together([&] { report.before.truePeakDb = truePeakDb(audio, pool); },
             [&] {
                 copyBuffer(audio, working, pool);
                 removeDcAndRumble(working, pool);
             });
    if (!progress.report(0.05f))
        return false;

    // A one-channel take is its own mono mix: the working plane is read as it, rather
    // than a copy of it that would be scaled and freed of hum alike.
    const bool onePlane = working.channels == 1;
    std::vector<float> mix, levels;
    if (!onePlane)
        monoMix(working, mix, pool);
    const std::vector<float>& mono = onePlane ? working.planes[0] : mix;

    blockLength = analysisBlockLength(rate);
    blockLevelsDb(mono, blockLength, levels, pool);
    analysisGainDb = analysisGainFromLevels(levels);
    const float gain = std::pow(10.0f, analysisGainDb / 20.0f);
    // Each sample alone, so in ranges side by side.
    const auto scaled = [&](std::vector<float>& x) {
        constexpr std::size_t kRange = std::size_t{1} << 18;
        runPieces(pool, (x.size() + kRange - 1) / kRange, [&](std::size_t r) {
            const std::size_t end = std::min(x.size(), (r + 1) * kRange);
            for (std::size_t i = r * kRange; i < end; ++i)
                x[i] *= gain;
        });
    };
    for (int ch = 0; ch < working.channels; ++ch)
        scaled(working.planes[static_cast<std::size_t>(ch)]);
    if (!onePlane)
        scaled(mix);

    // Gated at the normalised level, stated at the take's own; beside it the floor
    // and the hum are looked for in the normalised mix.
    FloorEstimate estimate;
    humNotches.clear();
    together([&] { report.before.loudnessLufs = bufferLoudness(audio, analysisGainDb, pool) - analysisGainDb; },
             [&] {
                 blockLevelsDb(mono, blockLength, levels, pool);
                 estimateNoiseFloor(estimate, levels, &mono, rate, blockLength);
                 markNoiseBlocks(levels, estimate, noiseBlocks);
                 report.humBaseHz = findHum(mono, rate, noiseBlocks, blockLength, humNotches);
             });
    report.before.peakToLoudnessDb = report.before.truePeakDb - report.before.loudnessLufs;
    if (!progress.report(0.3f))
        return false;
    report.humNotchCount = static_cast<std::int32_t>(humNotches.size());
    if (!humNotches.empty()) {
        // The noise profile is learned without the hum.
        removeHum(working, 1.0f, pool);
        if (!onePlane)
            monoMix(working, mix, pool);
        blockLevelsDb(mono, blockLength, levels, pool);
    }
    if (!progress.report(0.6f))
        return false;

    measureNoiseSpectrum(working, estimate.steady ? noiseBlocks : std::vector<std::uint8_t>{}, blockLength, noise,
                         kNoiseStatisticsBudget, pool);
    report.noiseMeasured = noise.measured;
    std::vector<float> cut;
    report.steadyToneCount = noise.findSteadyTones(rate, cut, &report.steadyToneHz);

    std::vector<float> voiceLevels, noiseLevels;
    for (std::size_t j = 0; j < levels.size(); ++j) {
        if (levels[j] > estimate.voiceDb - 25.0f)
            voiceLevels.push_back(levels[j]);
        if (j < noiseBlocks.size() && noiseBlocks[j] != 0)
            noiseLevels.push_back(levels[j]);
    }
    noiseLevelDb = (levels.empty() || noiseLevels.size() < 5) ? estimate.floorDb : percentile(noiseLevels, 50.0f);
    voiceLevelDb = voiceLevels.size() < 5 ? estimate.voiceDb - 6.0f : percentile(voiceLevels, 50.0f);

    floorFound = estimate.found;
    report.pausesSilent = estimate.found && estimate.floorDb <= -109.0f;
    report.noiseUnsteady = estimate.found && !estimate.steady && estimate.floorDb > -109.0f;

    analysedWork = std::move(working);
    analysed = true;
    progress.report(1.0f);
    return true;
}

void Take::removeHum(AudioBuffer& buffer, float amount, WorkPool* pool) const
{
    removeHumNotches(humNotches, buffer, amount, pool);
}

void Take::prepareWork(AudioBuffer& buffer, float cleanUp, WorkPool* pool, const Progress* progress) const
{
    const auto ended = [progress] { return progress != nullptr && progress->endAsked(); };
    copyBuffer(audio, buffer, pool);
    if (ended())
        return;
    removeDcAndRumble(buffer, pool);
    if (ended())
        return;
    const float gain = std::pow(10.0f, analysisGainDb / 20.0f);
    for (int ch = 0; ch < std::clamp(buffer.channels, 0, 2); ++ch)
        scaleSamples(buffer.planes[static_cast<std::size_t>(ch)].data(), buffer.planes[static_cast<std::size_t>(ch)].size(),
                     gain, pool);
    removeHumNotches(humNotches, buffer, cleanUp, pool, progress);
}

float Take::sibilanceVsVoiceDb(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid,
                               const FrameMap& map,
                               WorkPool* pool) const
{
    return prep::sibilanceVsVoiceDb(voiceAnalysis, mono, sampleRate, grid, map, pool);
}

namespace {

// A frame's mark in one of the frame map's flag rows.
bool isSet(const std::vector<std::uint8_t>& v, std::size_t k) noexcept { return k < v.size() && v[k] != 0; }

// Records the corrections the voice stages apply, so that the next pass with the same
// amounts applies them again instead of measuring anew. A take too long for every
// stage's curve to fit the record is not recorded at all, rather than holding a part
// of the record through its stages.
class StageRecorder {
public:
    explicit StageRecorder(bool on) noexcept : recording_(on) {}

    bool recording() const noexcept { return recording_; }
    std::vector<KeptStep> takeSteps() noexcept { return std::move(steps_); }
    std::size_t size() const noexcept { return steps_.size(); }

    // True when the steps kept so far are, value for value, the first `count` of steps.
    bool sameStart(const std::vector<KeptStep>& steps, std::size_t count) const noexcept
    {
        if (!recording_ || steps_.size() != count || steps.size() < count)
            return false;
        const auto same = [](const KeptStep& a, const KeptStep& b) {
            if (a.kind != b.kind || a.curveDb != b.curveDb || a.type != b.type || a.frequencyHz != b.frequencyHz ||
                a.q != b.q || a.sections != b.sections || a.filters.size() != b.filters.size())
                return false;
            for (std::size_t i = 0; i < a.filters.size(); ++i) {
                const BiquadCoeffs &f = a.filters[i], &g = b.filters[i];
                if (f.b0 != g.b0 || f.b1 != g.b1 || f.b2 != g.b2 || f.a1 != g.a1 || f.a2 != g.a2)
                    return false;
            }
            return true;
        };
        for (std::size_t i = 0; i < count; ++i)
            if (!same(steps_[i], steps[i]))
                return false;
        return true;
    }

    void keepCopy(const KeptStep& step)
    {
        if (recording_)
            keepStep(KeptStep(step));
    }

    // The copy of a curve (megabytes on a long take) has its pages mapped side by side
    // on the pool before it is written, not one fault at a time on this thread.
    void keep(KeptStep::Kind kind, const std::vector<float>& curveDb, int type, double frequencyHz, double q,
              int sections, WorkPool* pool)
    {
        if (!recording_)
            return;
        std::vector<float> copy;
        reserveMapped(copy, curveDb.size(), pool);
        copy.assign(curveDb.begin(), curveDb.end());
        keepStep(KeptStep{kind, std::move(copy), type, frequencyHz, q, sections, {}});
    }
    void keepFilters(const std::vector<BiquadCoeffs>& filters)
    {
        if (recording_)
            keepStep(KeptStep{KeptStep::Filters, {}, 0, 0.0, 0.0, 0, filters});
    }

private:
    void keepStep(KeptStep&& step)
    {
        if (!recording_)
            return;
        values_ += step.curveDb.size();
        if (values_ > PassReplay::kMaxValues) {
            recording_ = false;
            std::vector<KeptStep>().swap(steps_);
            return;
        }
        steps_.push_back(std::move(step));
    }

    bool recording_;
    std::size_t values_ = 0;
    std::vector<KeptStep> steps_;
};

// What the voice stages of one pass share: the amounts, the frame map, the take being
// prepared with its mono mix and level reference, the curves and the stage recorder.
// Each stage reads and changes it in turn, through these names and helpers alone.
struct PassContext {
    PassContext(const Take& take, const PassAmounts& amounts, Report report, bool replayed, WorkPool* workPool,
                SampleSpares* spares, const AudioBuffer& from)
        : c(amounts.cleanUp), level(amounts.level), e(amounts.deEss), m(amounts.deMud), b(amounts.deBreath),
          rate(take.audio.sampleRate), map(take.frameMap),
          n(static_cast<std::size_t>(std::max(take.frameMap.frameCount, 0))), hop(std::max(take.frameMap.hop, 1)),
          rep(std::move(report)), voice(rep.voiceFound), buf(copyOf(from, workPool, spares)),
          monoIsPlane(buf.channels == 1),
          mono(monoIsPlane ? buf.planes[0] : mixed), monoToScale(monoIsPlane ? nullptr : &mixed),
          grid(makeControlGrid(rate, static_cast<std::int64_t>(frameCount(buf)))), cr(grid.controlRate),
          recorder(!replayed && grid.blocks * PassReplay::kMaxCurves <= PassReplay::kMaxValues),
          reference(n, 0.0f), rideView(n, 0.0f), replay(replayed)
    {
        for (std::size_t k = 0; k < n; ++k)
            voicedFrames += isSet(map.voiced, k) ? 1 : 0;
    }

    static AudioBuffer copyOf(const AudioBuffer& from, WorkPool* pool, SampleSpares* spares)
    {
        AudioBuffer to;
        if (spares != nullptr)
            for (std::size_t p = 0; p < from.planes.size(); ++p)
                spares->lend(to.planes[p], from.planes[p].size());
        copyBuffer(from, to, pool);
        return to;
    }

    // The mono mix made again after a stage changed the take.
    void remix()
    {
        monoChanged = true;
        if (!monoIsPlane)
            monoMix(buf, mixed, pool);
    }
    // The level reference, measured again only when mono changed since the last time:
    // a stage that changed nothing leaves the next stage the same reference to reuse.
    void refreshReference()
    {
        if (!monoChanged)
            return;
        levels = LevelMeasures{};
        levelReference(mono, rate, map, levels, hop, static_cast<std::int32_t>(n), reference, pool);
        monoChanged = false;
    }
    // refreshReference and bandLevelsDb of two bands of mono, in one walk over it.
    void refreshReferenceAndBands(const BandLevelRequest* bands)
    {
        if (!monoChanged) {
            bandLevelsDb(mono, rate, grid, bands, 2, pool, stopWalk());
            return;
        }
        std::vector<double> weightedMs(map.frameCount > 3 ? n : 0, 0.0), plainMs;
        bandPairAndFrames(mono, rate, grid, bands, hop, weightedLength(mono.size(), map), weightedMs, plainMs,
                          pool, stopWalk());
        levels = LevelMeasures{};
        measureLevelsFromFrames(weightedMs, map, levels, pool);
        std::vector<float> blocks;
        blockLevelsFromPower(plainMs, blocks);
        referenceFromLevels(blocks, map, levels, static_cast<std::int32_t>(n), reference);
        monoChanged = false;
    }
    void keep(KeptStep::Kind kind, const std::vector<float>& curveDb, int type, double frequencyHz, double q,
              int sections)
    {
        recorder.keep(kind, curveDb, type, frequencyHz, q, sections, pool);
    }
    void keepFilters(const std::vector<BiquadCoeffs>& filters) { recorder.keepFilters(filters); }
    // A stage looks at this between its walks over the take and leaves off when it
    // is true; the pass then ends without a result. Once true it stays true, so a
    // stage left half done can never be taken for a finished one.
    bool halted() noexcept
    {
        if (!stopped.load(std::memory_order_relaxed) && progress != nullptr && stopAsked(*progress))
            stopped.store(true, std::memory_order_relaxed);
        return stopped.load(std::memory_order_relaxed);
    }
    // halted for a walk to look at between its pieces, on whichever thread runs them
    // (the walks of two planes may ask at once).
    std::function<bool()> stopWalk()
    {
        return [this] { return halted(); };
    }

    const float c, level, e, m, b; // clean-up, level, de-ess, de-mud and de-breath amounts
    const double rate;
    const FrameMap& map;
    const std::size_t n;           // frames of the map
    const std::int32_t hop;
    Report rep;
    const bool voice;
    AudioBuffer buf;
    // A one-channel take's mono mix is a copy of its plane: the plane itself serves.
    const bool monoIsPlane;
    std::vector<float> mixed;
    const std::vector<float>& mono;
    std::vector<float>* const monoToScale;
    bool monoChanged = true;
    const ControlGrid grid;
    const double cr;
    StageRecorder recorder;
    std::vector<float> curve, perFrame, reference, rideView;
    LevelMeasures levels;
    std::size_t voicedFrames = 0;
    WorkPool* pool = nullptr; // the pass's threads, for walks that share no value
    const Progress* progress = nullptr;
    std::atomic<bool> stopped{false}; // the walks of both planes may look at once
    // How this run stands to the take's replay record: whether it applies the kept
    // run as a whole, whether the kept tone corrections and pop measures may be
    // taken, the stages run so far, and this run's own tone corrections and pop
    // measures for the record (pop.kept: measured).
    const bool replay;
    bool toneMayMatch = false;
    bool popMayMatch = false;
    std::size_t stagesRun = 0;
    PassReplay::Tone tone;
    PassReplay::PopBands pop;
    // Whether the run started from the kept take after the tone stage, and the copy
    // of its own take there that it keeps when it is recorded.
    bool startedAfterTone = false;
    PassReplay::AfterTone afterTone;
};

// Mouth clicks and knocks: the bursts of the map, lowered to the floor.
void clickStage(const Take&, PassContext& p)
{
    if (p.c > 0.0f && p.map.burstCount > 0 && p.n > 0) {
        p.curve.assign(p.grid.blocks, 0.0f);
        const auto last = static_cast<std::int64_t>(p.n) - 1;
        for (std::uint64_t j = 0; j < p.grid.blocks; ++j) {
            const std::int64_t centre =
                std::min<std::int64_t>(static_cast<std::int64_t>(j) * p.grid.step + p.grid.step / 2, p.grid.frames - 1);
            const std::int64_t lo = std::clamp<std::int64_t>((centre - p.hop / 2) / p.hop, 0, last);
            const std::int64_t hi = std::clamp<std::int64_t>((centre + p.hop / 2) / p.hop, 0, last);
            float depth = 0.0f;
            for (std::int64_t k = lo; k <= hi; ++k)
                if (isSet(p.map.burst, static_cast<std::size_t>(k)))
                    depth = std::max(
                        depth, std::clamp(p.map.levelDb[static_cast<std::size_t>(k)] - p.map.floorDb, 0.0f, 18.0f));
            p.curve[j] = -depth * std::min(p.c, 1.0f);
        }
        smoothZeroPhase(p.curve, 1.5f, p.cr, p.pool);
        applyGainCurveToBuffer(p.buf, p.monoToScale, p.curve, p.grid, p.pool);
        p.monoChanged = true;
        p.keep(KeptStep::Gain, p.curve, 0, 0.0, 0.0, 0);
        p.rep.clickCount = p.map.burstCount;
    }
}

// Pops: low-frequency bursts on the voice, against the mids and the voice's level.
void popStage(const Take& take, PassContext& p)
{
    if (p.level > 0.0f && p.voice && p.voicedFrames > 19) {
        // Measured into the run's record, which the take keeps when the run is recorded.
        std::vector<float>& low = p.pop.low;
        std::vector<float>& mid = p.pop.mid;
        p.pop.key.stepsBefore = p.recorder.size();
        const PassReplay::PopBands& kept = take.replay.pop;
        if (p.popMayMatch && p.recorder.sameStart(take.replay.steps, kept.key.stepsBefore) &&
            p.rep.clickCount == kept.key.clickCount) {
            low = kept.low;
            mid = kept.mid;
            p.levels = kept.levels;
            p.reference = kept.reference;
            p.monoChanged = false;
        } else {
            const BandLevelRequest bands[] = {{0, 130.0, 0.7071, 2, 4.0f, &low}, {1, 1000.0, 0.45, 1, 4.0f, &mid}};
            p.refreshReferenceAndBands(bands);
            if (p.halted())
                return;
        }
        if (p.recorder.recording()) {
            p.pop.kept = true;
            p.pop.levels = p.levels;
            p.pop.reference = p.reference;
        }
        std::vector<float> a, bb, weight(p.n, 0.0f);
        for (std::size_t k = 0; k < p.n; ++k) {
            if (!isSet(p.map.voiced, k))
                continue;
            const std::size_t j = blockOfFrame(k, p.hop, p.grid);
            a.push_back(low[j] - mid[j]);
            bb.push_back(low[j] - p.reference[k]);
            weight[k] = 1.0f;
        }
        gaussianSmooth(weight, 1.0f);
        const float tA = percentile(a, 95.0f) + 4.0f;
        const float tB = bb.empty() ? 2.0f : percentile(bb, 95.0f) + 2.0f;
        p.curve.assign(p.grid.blocks, 0.0f);
        double sinceVoice = 1.0;
        float lowest = 0.0f;
        bool armed = true;
        std::int32_t pops = 0;
        // The blocks' weights, references and voiced flags, each read off its frames
        // alone, are formed side by side a stretch at a time; the walk through the
        // blocks, which carries what it remembers of the p.voice, follows each stretch.
        constexpr std::uint64_t kStretch = std::uint64_t{1} << 17;
        std::vector<float> weightAt(std::min(p.grid.blocks, kStretch)), referenceAt(weightAt.size());
        std::vector<std::uint8_t> voicedAt(weightAt.size());
        for (std::uint64_t j = 0; j < p.grid.blocks; ++j) {
            if (j % kStretch == 0)
                forBlocks(j, std::min(p.grid.blocks, j + kStretch), p.pool, [&](std::uint64_t b) {
                    const std::int64_t centre = blockCentre(b, p.grid);
                    weightAt[b - j] = frameValueAt(weight, static_cast<double>(centre), p.hop);
                    referenceAt[b - j] = frameValueAt(p.reference, static_cast<double>(centre), p.hop);
                    const auto frame = std::min<std::size_t>(static_cast<std::size_t>(centre / p.hop), p.n - 1);
                    voicedAt[b - j] = isSet(p.map.voiced, frame) ? 1 : 0;
                });
            float w = weightAt[j % kStretch];
            const float r = referenceAt[j % kStretch];
            if (voicedAt[j % kStretch] != 0) {
                sinceVoice = 0.0;
                lowest = low[j];
            } else {
                sinceVoice += 1.0 / p.cr;
                if (sinceVoice < 0.08 && low[j] <= lowest + 4.0f)
                    w = 1.0f;
                lowest = std::min(lowest, low[j]);
            }
            const float d2 = low[j] - mid[j];
            const float d1 = low[j] - r;
            const float ex = std::min(d2 - tA, d1 - tB);
            const float alt = std::min(d2 - 6.0f, d1 + 8.0f);
            const float g = std::min(alt + (ex - alt) * w, d1 + 22.0f);
            if (g <= 0.0f) {
                armed = true;
                continue;
            }
            p.curve[j] = std::min(0.9f * g + 2.0f, 14.0f) * std::min(p.level, 1.0f);
            if (p.curve[j] > 3.0f && armed) {
                ++pops;
                armed = false;
            }
        }
        if (pops > 0) {
            riseAndRelease(p.curve, 2.0f, 40.0f, p.cr, p.pool);
            smoothZeroPhase(p.curve, 1.0f, p.cr, p.pool);
            forBlocks(0, p.curve.size(), p.pool, [&](std::uint64_t j) { p.curve[j] = -p.curve[j]; });
            applyDynamicFilter(p.buf, p.curve, p.grid, 2, 170.0, 0.7071, 1, p.pool, p.stopWalk());
            p.keep(KeptStep::Dynamic, p.curve, 2, 170.0, 0.7071, 1);
            p.remix();
        }
        p.rep.popCount = pops;
    }
}

// Corrective tone EQ and resonance notches, then boom and mud that come and go.
void toneStage(const Take& take, PassContext& p)
{
    float mudHz = std::clamp(2.7f * take.toneSummary.f0Hz, 220.0f, 600.0f);
    if (p.m > 0.0f) {
        std::vector<BiquadCoeffs> filters;
        if (take.toneSummary.valid != 0) {
            correctiveToneEq(take.toneSummary, p.m, p.rate, p.rep, filters, mudHz);
            const TakeAnalysis& va = take.voiceAnalysis;
            if (p.rep.voicedSeconds >= 20.0f && va.f0P10 > 50.0f && va.f0P90 / va.f0P10 >= 1.26f) {
                for (const Resonance& res : va.resonances) {
                    const float g = std::min(0.5f * res.cutDb, 3.0f) * std::min(p.m, 1.25f);
                    if (g < 0.8f)
                        continue;
                    filters.push_back(designBiquad(kBiquadPeak, p.rate, res.freqHz, res.q, -g));
                    ++p.rep.ringCount;
                }
            }
        }
        if (!filters.empty()) {
            runFilters(p.buf, filters, p.pool, p.stopWalk());
            p.keepFilters(filters);
            p.remix();
        }
    }
    if (p.halted())
        return;
    p.rep.mudHz = take.toneSummary.lowMidValid != 0 ? mudHz : 0.0f;
    if (p.m > 0.0f && p.voice) {
        BandTrack track;
        const float boomHz = std::clamp(1.5f * take.toneSummary.f0Hz, 140.0f, 320.0f);
        BandLevelRequest boomBands[2];
        trackBandRequests(0, boomHz, 0.7071, track, boomBands);
        p.refreshReferenceAndBands(boomBands);
        if (p.halted())
            return;
        trackBandFromLevels(p.grid, p.map, track, p.pool);
        if (track.valid != 0) {
            p.rep.boomDb = bandCutCurve(track, p.grid, p.map, p.reference, 0.6f, 1.0f, 0.4f, 3.0f, 5.0f * p.m, p.m,
                                        p.curve, p.pool);
            p.rep.boomHz = boomHz;
            if (p.rep.boomDb > 0.3f) {
                applyDynamicFilter(p.buf, p.curve, p.grid, 2, 1.1 * boomHz, 0.7071, 1, p.pool, p.stopWalk());
                p.keep(KeptStep::Dynamic, p.curve, 2, 1.1 * boomHz, 0.7071, 1);
                p.remix();
            }
        }
        if (take.toneSummary.lowMidValid != 0 && !p.halted()) {
            BandLevelRequest mudBands[2];
            trackBandRequests(1, mudHz, 1.0, track, mudBands);
            bandLevelsDb(p.mono, p.rate, p.grid, mudBands, 2, p.pool, p.stopWalk());
            trackBandFromLevels(p.grid, p.map, track, p.pool);
            if (track.valid != 0 && !p.halted()) {
                p.rep.mudDb = bandCutCurve(track, p.grid, p.map, p.reference, 0.6f, 0.5f, 0.5f, 2.0f, 7.0f * p.m,
                                           p.m, p.curve, p.pool);
                if (p.rep.mudDb > 0.3f) {
                    applyDynamicFilter(p.buf, p.curve, p.grid, 0, mudHz, 1.0, 1, p.pool, p.stopWalk());
                    p.keep(KeptStep::Dynamic, p.curve, 0, mudHz, 1.0, 1);
                    p.remix();
                }
            }
        }
    }
}

// Level ride.
void rideStage(const Take& take, PassContext& p)
{
    if (p.level > 0.0f && p.voice) {
        p.refreshReference();
        const float range =
            take.floorFound ? take.voiceLevelDb - 35.0f - take.noiseLevelDb + 0.5f * take.noiseReductionDb : 25.0f;
        const float boost = range < 4.0f ? 4.0f : std::min(range, 12.0f);
        const float phraseW = std::min(2.0f * p.level, 1.0f);
        const float trendW = p.level <= 1.0f ? 0.7f * p.level : 0.7f + 0.4f * (p.level - 1.0f);
        const float syllableW = p.level <= 1.0f ? 0.35f * p.level : 0.35f + 0.5f * (p.level - 1.0f);
        rideGains(p.levels, p.map, phraseW, trendW, syllableW, boost, p.rideView, &p.rep.rideMaxDb, &p.rep.rideMinDb);
        p.rideView.resize(p.n, 0.0f);
        frameCurveToBlocks(p.rideView, p.hop, p.grid, p.curve, p.pool);
        applyGainCurveToBuffer(p.buf, p.monoToScale, p.curve, p.grid, p.pool);
        p.monoChanged = true;
        p.keep(KeptStep::Gain, p.curve, 0, 0.0, 0.0, 0);
    }
}

// Peaks: a soft knee on the voice's band level above its upper quartile.
void peakStage(const Take&, PassContext& p)
{
    if (p.level > 0.0f && p.voice && p.voicedFrames > 19) {
        std::vector<float> band, atVoiced;
        bandLevelDb(p.mono, p.rate, p.grid, 0, std::min(0.4 * p.rate, 3500.0), 0.7071, 1, 8.0f, band, p.pool,
                    p.stopWalk());
        if (p.halted())
            return;
        const float k = 1.0f - 1.0f / (1.0f + 1.5f * p.level);
        const float offset = 1.2f * p.level <= 3.0f * k ? std::sqrt(14.4f * p.level / k) - 3.0f : 1.2f * p.level / k;
        for (std::size_t f = 0; f < p.n; ++f)
            if (isSet(p.map.voiced, f))
                atVoiced.push_back(band[blockOfFrame(f, p.hop, p.grid)]);
        const float p75 = percentile(atVoiced, 75.0f);
        p.curve.assign(p.grid.blocks, 0.0f);
        forBlocks(0, p.grid.blocks, p.pool, [&](std::uint64_t j) {
            const float x = band[j] + offset - p75;
            float cut = 0.0f;
            if (x >= 3.0f)
                cut = k * x;
            else if (x > -3.0f)
                cut = k * (x + 3.0f) * (x + 3.0f) / 12.0f;
            p.curve[j] = std::min(cut, 9.0f);
        });
        riseAndRelease(p.curve, 1.5f, 70.0f, p.cr, p.pool);
        smoothZeroPhase(p.curve, 0.5f, p.cr, p.pool);
        std::vector<float> voicedCuts;
        for (std::size_t f = 0; f < p.n; ++f) {
            const float cut = p.curve[blockOfFrame(f, p.hop, p.grid)];
            p.rideView[f] -= cut;
            p.rep.peakMaxDb = std::max(p.rep.peakMaxDb, cut);
            if (isSet(p.map.voiced, f))
                voicedCuts.push_back(cut);
        }
        if (voicedCuts.size() > 2)
            p.rep.peakTypicalDb = percentile(voicedCuts, 75.0f);
        forBlocks(0, p.curve.size(), p.pool, [&](std::uint64_t j) { p.curve[j] = -p.curve[j]; });
        applyGainCurveToBuffer(p.buf, p.monoToScale, p.curve, p.grid, p.pool);
        p.monoChanged = true;
        p.keep(KeptStep::Gain, p.curve, 0, 0.0, 0.0, 0);
    }
}

// De-essing: a high shelf over the "s" band whose cut follows how far the band
// rises above the voice.
void deEssStage(const Take& take, PassContext& p)
{
    float sHz = 6500.0f;
    if (take.voiceAnalysis.valid && take.voiceAnalysis.sibilantFrames >= 3)
        sHz = take.voiceAnalysis.sibilanceHz;
    sHz = std::min(sHz, static_cast<float>(0.4 * p.rate));
    p.rep.sibilanceHz = sHz;
    if (p.rate / 2.0 > 5000.0 && p.e > 0.0f && p.voice && p.n > 0) {
        const double split = sibilanceCornerHz(p.rate, sHz);
        std::vector<float> high, low;
        const BandLevelRequest bands[] = {{2, split, 0.7071, 2, 1.5f, &high}, {0, split, 0.7071, 2, 1.5f, &low}};
        p.refreshReferenceAndBands(bands);
        if (p.halted())
            return;
        p.curve.assign(p.grid.blocks, 0.0f);
        forBlocks(0, p.grid.blocks, p.pool, [&](std::uint64_t j) {
            const float r = frameValueAt(p.reference, static_cast<double>(blockCentre(j, p.grid)), p.hop);
            const float x = high[j] + 6.0f * p.e + 5.0f - r;
            if (!(x > -3.0f))
                return;
            const float shape = x < 3.0f ? (x + 3.0f) * (x + 3.0f) / 12.0f : x;
            const float cut = std::min(shape * (1.0f - 1.0f / (2.0f * p.e + 1.0f)), 4.0f * p.e + 8.0f);
            const float w = std::clamp((high[j] - low[j]) * 0.125f + 1.5f, 0.0f, 1.0f);
            p.curve[j] = cut * w * w * (3.0f - 2.0f * w);
        });
        riseAndRelease(p.curve, 1.0f, 30.0f, p.cr, p.pool);
        smoothZeroPhase(p.curve, 0.4f, p.cr, p.pool);
        bool armed = true;
        std::vector<float> sibilantCuts;
        for (std::size_t f = 0; f < p.n; ++f) {
            const float cut = p.curve[blockOfFrame(f, p.hop, p.grid)];
            p.rep.sibilanceMaxDb = std::max(p.rep.sibilanceMaxDb, cut);
            if (cut > 2.0f && armed) {
                ++p.rep.sibilanceCount;
                armed = false;
            } else if (cut < 0.5f) {
                armed = true;
            }
            if (isSet(p.map.sibilant, f) && isSet(p.map.vocal, f))
                sibilantCuts.push_back(cut);
        }
        if (sibilantCuts.size() > 2)
            p.rep.sibilanceTypicalDb = percentile(sibilantCuts, 50.0f);
        if (p.halted())
            return;
        if (p.rep.sibilanceMaxDb > 0.3f) {
            forBlocks(0, p.curve.size(), p.pool, [&](std::uint64_t j) { p.curve[j] = -p.curve[j]; });
            applyDynamicFilter(p.buf, p.curve, p.grid, 1, split, 0.7071, 2, p.pool, p.stopWalk());
            p.keep(KeptStep::Dynamic, p.curve, 1, split, 0.7071, 2);
            p.remix();
        }
    }
}

// Breaths and pauses.
void breathStage(const Take&, PassContext& p)
{
    if ((p.c > 0.0f || p.b > 0.0f) && p.voice && p.n > 0) {
        const float q = p.map.envelopeFound != 0 ? 70.0f - p.map.voiceDb + p.map.floorDb : -10.0f;
        const float pauseCut = std::min(p.c, 1.25f) * std::clamp(q, 0.0f, 12.0f);
        const float breathCut = 8.0f * p.b;
        const float otherCut = std::min(std::max(3.0f * p.c, pauseCut), breathCut);
        p.perFrame.assign(p.n, 0.0f);
        for (std::size_t f = 0; f < p.n; ++f) {
            // A vocal frame up to 6 frames before or 3 after protects the frame.
            bool nearVoice = isSet(p.map.loud, f);
            for (std::size_t g = f >= 6 ? f - 6 : 0; g <= std::min(f + 3, p.n - 1) && !nearVoice; ++g)
                nearVoice = isSet(p.map.vocal, g);
            if (!nearVoice)
                p.perFrame[f] = isSet(p.map.breath, f) ? breathCut : (isSet(p.map.active, f) ? otherCut : pauseCut);
        }
        const float most = std::max(breathCut, pauseCut);
        std::vector<float> forward = p.perFrame;
        for (std::size_t f = 1; f < p.n; ++f)
            forward[f] = std::min(forward[f], forward[f - 1] + most / 15.0f);
        std::vector<float> backward = p.perFrame;
        for (std::size_t f = p.n - 1; f-- > 0;)
            backward[f] = std::min(backward[f], backward[f + 1] + most / 3.0f);
        for (std::size_t f = 0; f < p.n; ++f)
            p.perFrame[f] = std::min(forward[f], backward[f]);
        gaussianSmooth(p.perFrame, 1.0f);
        frameCurveToBlocks(p.perFrame, p.hop, p.grid, p.curve, p.pool);
        forBlocks(0, p.curve.size(), p.pool,
                  [&](std::uint64_t j) { p.curve[j] = p.curve[j] <= 0.01f ? 0.0f : -p.curve[j]; });
        applyGainCurveToBuffer(p.buf, nullptr, p.curve, p.grid, p.pool);
        p.keep(KeptStep::Gain, p.curve, 0, 0.0, 0.0, 0);
        p.remix();
        p.rep.breathCount = p.map.breathCount;
        p.rep.breathCutDb = breathCut;
        p.rep.pauseCutDb = pauseCut;
    }
}


// The voice stages in order, each with the progress reached when it is done (0: none
// reported).
using VoiceStage = void (*)(const Take&, PassContext&);
constexpr std::pair<VoiceStage, float> kVoiceStages[] = {
    {clickStage, 0.0f}, {popStage, 0.65f}, {toneStage, 0.72f}, {rideStage, 0.76f},
    {peakStage, 0.8f},  {deEssStage, 0.85f}, {breathStage, 0.88f},
};
// The stages before the tone stage, which read nothing of the voice's analysis.
constexpr std::size_t kStagesBesideVoice = 2;
// Up to ten minutes of 48 kHz samples (over every plane) the pass's copy of a take
// is made beside the clean-up's voice analysis; a longer take waits for the
// analysis to free its buffers.
constexpr std::size_t kSamplesBesideVoice = std::size_t{48000} * 600;

// The pass's report as it starts: the take's template with what the clean-up cache
// found.
Report startingReport(const Take& take, float cleanUp)
{
    const FrameMap& map = take.frameMap;
    Report rep = take.report;
    rep.noiseReductionDb = take.noiseReductionDb;
    rep.pitchMedianHz = take.pitchMedianHz;
    rep.lowCutHz = take.lowCutHz;
    rep.voicedSeconds = map.voicedSeconds;
    rep.vocalSeconds = map.vocalSeconds;
    rep.voiceFound = rep.voicedSeconds >= 0.3f;
    rep.phraseCount = map.phraseCount;
    if (cleanUp == 0.0f) {
        rep.humBaseHz = 0.0f;
        rep.humNotchCount = 0;
    }
    if (take.noiseReductionDb == 0.0f) {
        rep.steadyToneCount = 0;
        rep.steadyToneHz = 0.0f;
    }
    return rep;
}

// The run's key for the kept take after the tone stage.
PassReplay::AfterToneKey afterToneKey(const PassAmounts& amounts) noexcept
{
    return {amounts.cleanUp, std::min(amounts.level, 1.0f), amounts.deMud};
}

// Gives the kept take after the tone stage up, its storage to the spares.
void dropAfterTone(PassReplay::AfterTone& kept, SampleSpares* spares) noexcept
{
    if (spares != nullptr)
        for (auto& plane : kept.buffer.planes)
            spares->keep(plane);
    kept = PassReplay::AfterTone{};
}

// A run that is not the kept run again, but whose clicks, pops and tone are the kept
// run's, takes up after the tone stage what those stages left: their corrections for
// its record, their report, and the level measures the next stage reads.
void startAfterTone(const Take& take, PassContext& p)
{
    const PassReplay& kept = take.replay;
    for (std::size_t k = 0; k < kept.tone.stepsEnd; ++k)
        p.recorder.keepCopy(kept.steps[k]);
    p.pop = kept.pop;
    p.tone = kept.tone;
    p.rep = kept.tone.report;
    p.levels = kept.afterTone.levels;
    p.reference = kept.afterTone.reference;
    p.monoChanged = kept.afterTone.monoChanged;
    p.stagesRun = kStagesBesideVoice + 1;
}

// The pass's record and its copy of the cleaned take, from the clean-up cache as it
// stands, and how the run stands to the take's replay record: the stages'
// corrections depend only on the clean-up cache and on the amounts, so when they
// match the last complete run the recorded corrections are applied again to the
// same samples instead of being measured anew.
PassContext& startPass(Take& take, const PassAmounts& amounts, const Progress& progress,
                       std::optional<PassContext>& context)
{
    const StageAmounts stageAmounts{amounts.cleanUp, amounts.level, amounts.deEss, amounts.deMud, amounts.deBreath};
    Report rep = startingReport(take, amounts.cleanUp);
    const bool replay = take.replay.replays(stageAmounts);
    const bool toneMayMatch = take.replay.toneMayMatch(amounts.deMud);
    const bool popMayMatch = take.replay.popMayMatch();
    const bool afterTone = take.replay.startsAfterTone(afterToneKey(amounts));
    if (!afterTone)
        dropAfterTone(take.replay.afterTone, progress.spares);
    if (!replay)
        take.replay.kept = false;
    PassContext& p = context.emplace(take, amounts, std::move(rep), replay, progress.pool, progress.spares,
                                     afterTone ? take.replay.afterTone.buffer : take.work);
    p.toneMayMatch = toneMayMatch;
    p.popMayMatch = popMayMatch;
    p.pool = progress.pool;
    p.progress = &progress;
    if (!replay)
        p.remix();
    p.startedAfterTone = afterTone;
    if (afterTone && !replay)
        startAfterTone(take, p);
    return p;
}

// The tone stage, or the kept run's tone corrections and report when the take it is
// handed (every earlier correction and count equal) and the de-mud amount are the
// kept run's.
void toneStageOrKept(const Take& take, PassContext& p)
{
    const PassReplay& kept = take.replay;
    p.tone.key.stepsBefore = p.recorder.size();
    if (p.toneMayMatch && p.recorder.sameStart(kept.steps, kept.tone.key.stepsBefore) &&
        p.rep.clickCount == kept.tone.key.clickCount && p.rep.popCount == kept.tone.key.popCount) {
        for (std::size_t k = kept.tone.key.stepsBefore; k < kept.tone.stepsEnd; ++k) {
            replayStep(p.buf, kept.steps[k], p.grid, p.pool);
            p.recorder.keepCopy(kept.steps[k]);
        }
        if (kept.tone.stepsEnd > kept.tone.key.stepsBefore)
            p.remix();
        p.rep = kept.tone.report;
    } else {
        toneStage(take, p);
    }
    p.tone.stepsEnd = p.recorder.size();
    p.tone.report = p.rep;
}

// Voice stage i; false when the pass is to end.
bool runVoiceStage(const Take& take, PassContext& p, std::size_t i, bool reportProgress)
{
    const auto& [stage, done] = kVoiceStages[i];
    if (stage == toneStage)
        toneStageOrKept(take, p);
    else
        stage(take, p);
    return !p.halted() && (!reportProgress || !(done > 0.0f) || p.progress->report(done));
}

// The unprocessed take's block levels and view columns, made once for the take.
void measureOriginal(Take& take, std::int32_t hop, WorkPool* pool)
{
    if (take.originalFramesHop != hop) {
        mixBlockLevelsDb(take.audio, hop, take.originalFramesDb, pool);
        take.originalFramesHop = hop;
    }
    if (take.originalColumnsFor != ResultSnapshot::kColumns) {
        columnPeaks(take.audio, ResultSnapshot::kColumns, take.originalColumnPeaks, pool);
        take.originalColumnsFor = ResultSnapshot::kColumns;
    }
}

// The clean-up cache rebuilt for the pass's clean-up amount. The stages before the
// tone stage read nothing of the voice's analysis: on a take short enough for the
// pass's copy to stand beside the analysis's buffers, the pass starts and they run
// beside it. A long take's peak of memory is left as it is.
bool cleanUp(Take& take, const PassAmounts& amounts, const Progress& progress, std::optional<PassContext>& context)
{
    // What the passes keep lives only as long as the clean-up cache (the
    // unprocessed take's measures as long as the take): whoever changes the work
    // has to forget it as well, and whoever changes the audio those measures too.
    take.forgetKept();
    const std::function<bool()> firstStages = [&] {
        PassContext& p = startPass(take, amounts, progress, context);
        for (; p.stagesRun < kStagesBesideVoice; ++p.stagesRun)
            if (!runVoiceStage(take, p, p.stagesRun, false))
                return false;
        measureOriginal(take, std::max(take.frameMap.hop, 1), progress.pool);
        return true;
    };
    const bool beside =
        frameCount(take.audio) * static_cast<std::size_t>(std::max(take.audio.channels, 1)) <= kSamplesBesideVoice;
    return rebuildCleanUp(take, amounts.cleanUp, progress, beside ? firstStages : std::function<bool()>{});
}

// A recorded run of a one-channel take keeps a copy of its take after the tone stage,
// for the record; a take longer than the pass's copy may stand beside the voice
// analysis (ten minutes at 48 kHz) keeps none, so a long take's peak of memory stays
// as it was.
void keepAfterTone(PassContext& p)
{
    if (!p.recorder.recording() || !p.monoIsPlane || frameCount(p.buf) > kSamplesBesideVoice)
        return;
    PassReplay::AfterTone& a = p.afterTone;
    a.key = {p.c, std::min(p.level, 1.0f), p.m};
    a.buffer = PassContext::copyOf(p.buf, p.pool, p.progress->spares);
    a.levels = p.levels;
    a.reference = p.reference;
    a.monoChanged = p.monoChanged;
    a.kept = true;
}

// Keeps a recorded run in the take's replay record, each part under its key.
void keepRun(PassReplay& kept, PassContext& p)
{
    kept.tone.key.deMud = p.m;
    kept.tone.key.stepsBefore = p.tone.key.stepsBefore;
    kept.tone.key.clickCount = p.tone.report.clickCount;
    kept.tone.key.popCount = p.tone.report.popCount;
    kept.tone.stepsEnd = p.tone.stepsEnd;
    kept.tone.report = p.tone.report;
    kept.pop.kept = p.pop.kept;
    if (kept.pop.kept) {
        kept.pop.key.stepsBefore = p.pop.key.stepsBefore;
        kept.pop.key.clickCount = p.rep.clickCount;
        kept.pop.low = std::move(p.pop.low);
        kept.pop.mid = std::move(p.pop.mid);
        kept.pop.reference = std::move(p.pop.reference);
        kept.pop.levels = std::move(p.pop.levels);
    }
    if (p.afterTone.kept) {
        dropAfterTone(kept.afterTone, p.progress->spares);
        kept.afterTone = std::move(p.afterTone);
    } else if (!p.startedAfterTone) {
        dropAfterTone(kept.afterTone, p.progress->spares);
    }
    kept.steps = p.recorder.takeSteps();
    kept.report = p.rep;
    kept.rideView = p.rideView;
    kept.amounts = StageAmounts{p.c, p.level, p.e, p.m, p.b};
    kept.kept = true;
}

// The voice stages that have not run yet, kept for a later pass when recorded; or
// the kept run applied again as a whole. False when the pass is to end.
bool voiceStages(Take& take, PassContext& p)
{
    if (p.replay) {
        const std::size_t first = p.startedAfterTone ? take.replay.tone.stepsEnd : 0;
        for (std::size_t k = first; k < take.replay.steps.size(); ++k)
            replayStep(p.buf, take.replay.steps[k], p.grid, p.pool);
        p.rep = take.replay.report;
        p.rideView = take.replay.rideView;
        return p.progress->report(0.88f);
    }
    for (; p.stagesRun < std::size(kVoiceStages); ++p.stagesRun) {
        if (!runVoiceStage(take, p, p.stagesRun, true))
            return false;
        if (p.stagesRun == kStagesBesideVoice)
            keepAfterTone(p);
    }
    if (p.recorder.recording())
        keepRun(take.replay, p);
    return true;
}

// Loudness and ceiling: the take brought to the target under the true-peak ceiling.
bool loudnessAndCeiling(Take& take, PassContext& p, float target, LoudnessOutcome& loud)
{
    // The mono copy is re-made after the loudness stage; its memory is better spent on
    // the limiter's trial copy.
    std::vector<float>().swap(p.mixed);
    const float ceiling = ceilingForTarget(target);
    const float maxGain = p.voice ? std::numeric_limits<float>::infinity() : 30.0f - take.analysisGainDb;
    if (!p.replay)
        take.replay.loudness = LoudnessMemo{};
    if (!bringToTarget(p.buf, target, ceiling, maxGain, p.level > 0.0f && p.voice, *p.progress, loud,
                       take.replay.kept ? &take.replay.loudness : nullptr, take.lastRotation))
        return false;
    take.lastRotation = loud.rotation;
    Report& rep = p.rep;
    rep.phaseHeadroomDb = loud.phaseHeadroomDb;
    rep.limiterMaxDb = loud.limiterDb;
    rep.levelGainDb = loud.appliedGainDb + take.analysisGainDb;
    rep.targetLufs = target;
    rep.ceilingDb = ceiling;
    return p.progress->report(0.93f);
}

// After-measures, and the voice and noise medians of both takes. The measures read
// the prepared take and write apart, so they run side by side; each walk keeps its
// own order of sums.
bool afterMeasures(Take& take, PassContext& p, const LoudnessOutcome& loud)
{
    const double rate = take.audio.sampleRate;
    const FrameMap& map = p.map;
    const std::int32_t hop = p.hop;
    const std::vector<float>& mono = p.mono;
    WorkPool* const pool = p.progress->pool;
    Report& rep = p.rep;
    p.remix();
    std::vector<float> high, broad, afterFrames;
    std::vector<double> weightedMs(map.frameCount > 3 ? static_cast<std::size_t>(map.frameCount) : 0, 0.0);
    std::vector<double> plainMs;
    BandLevelRequest bands[2];
    sibilanceBands(take.voiceAnalysis, rate, high, broad, bands);
    // The true peak's ranges, when the loudness stage left none, go first, on every
    // thread, and the unprocessed take's measures (made once) after the walks: the
    // chains of loud samples the one gathers and the block sums of the other must not
    // meet the walks' buffers, which would raise the pass's peak of memory. The
    // sample peak holds no storage: with the true peak known it is one more piece
    // beside the walks.
    const bool peakBeside = loud.truePeakKnown;
    if (!peakBeside) {
        rep.after.samplePeakDb = samplePeakDb(p.buf, pool);
        rep.after.truePeakDb = truePeakDb(p.buf, pool);
    } else {
        rep.after.truePeakDb = loud.truePeakDb;
    }
    runPieces(pool, peakBeside ? 4 : 3, [&](std::size_t piece) {
        switch (piece) {
        case 0:
            // The level measure, the block levels and the sibilance bands in one walk.
            measureAfterWalk(mono, rate, p.grid, bands[0], bands[1], hop, weightedLength(mono.size(), map),
                             weightedMs, plainMs, pool, p.stopWalk());
            break;
        case 1:
            rep.after.loudnessLufs = loud.loudnessKnown ? loud.loudnessLufs : bufferLoudness(p.buf, 0.0f, pool);
            break;
        case 2:
            rep.after.lowMidsDb = lowMidsDb(mono, rate, map, take.toneSummary, pool);
            break;
        default: // a piece only when the true peak was known
            rep.after.samplePeakDb = samplePeakDb(p.buf, pool);
            break;
        }
    });
    if (p.halted())
        return false;
    rep.after.peakToLoudnessDb = rep.after.truePeakDb - rep.after.loudnessLufs;
    LevelMeasures afterLevels;
    measureLevelsFromFrames(weightedMs, map, afterLevels, pool);
    rep.after.syllableSpreadDb = afterLevels.syllableSpreadDb;
    rep.after.phraseSpreadDb = afterLevels.phraseSpreadDb;
    blockLevelsFromPower(plainMs, afterFrames);
    measureOriginal(take, hop, pool);
    const std::vector<float>& beforeFrames = take.originalFramesDb;
    using Pair = std::pair<const std::vector<float>*, Measures*>;
    for (auto [frames, measures] : {Pair{&afterFrames, &rep.after}, Pair{&beforeFrames, &rep.before}}) {
        markedMedianDb(*frames, map.voiced, measures->voiceLevelDb);
        if (markedMedianDb(*frames, take.noiseBlocks, measures->noiseLevelDb))
            measures->noiseBelowVoiceDb = measures->voiceLevelDb - measures->noiseLevelDb;
    }
    rep.after.sibilanceDb = sibilanceFromBands(high, broad, rate, p.grid, map);
    rep.loudnessChangeDb = rep.after.loudnessLufs - rep.before.loudnessLufs;
    return true;
}

// The waveform view, then the report and the prepared take handed over.
void handOver(const Take& take, PassContext& p, PassResult& out)
{
    WaveformView view;
    buildWaveformView(take.originalColumnPeaks, static_cast<std::uint64_t>(frameCount(take.audio)), p.buf,
                      p.rep.loudnessChangeDb, ResultSnapshot::kColumns, p.hop, p.rideView, p.map.vocal, p.map.breath,
                      view, p.progress->pool);
    out.report = p.rep;
    out.audio = std::move(p.buf);
    out.columns = ResultSnapshot::kColumns;
    out.originalPeak = std::move(view.originalPeak);
    out.preparedPeak = std::move(view.preparedPeak);
    out.rideDb = std::move(view.rideDb);
    out.frameClass = std::move(view.frameClass);
}

} // namespace

bool Take::process(const PageSettings& settings, PassResult& out, const Progress& caller)
{
    const DenormalGuard denormals;
    if (!analysed)
        return false;
    Progress progress = caller;
    progress.spares = &spares;
    const PassAmounts amounts = passAmounts(settings);
    // The clean-up is rebuilt only for a new clean-up amount; the pass may start
    // beside it.
    std::optional<PassContext> context;
    if (!(amounts.cleanUp == workAmount) && !cleanUp(*this, amounts, progress, context))
        return false;
    if (!progress.report(0.6f))
        return false;
    PassContext& p = context ? *context : startPass(*this, amounts, progress, context);
    // The before-measures are whole only once the clean-up is.
    p.rep.before.syllableSpreadDb = beforeSyllableSpreadDb;
    p.rep.before.phraseSpreadDb = beforePhraseSpreadDb;
    p.rep.before.lowMidsDb = beforeLowMidsDb;
    p.rep.before.sibilanceDb = beforeSibilanceDb;

    LoudnessOutcome loud;
    if (!voiceStages(*this, p) || !loudnessAndCeiling(*this, p, amounts.targetLufs, loud) ||
        !afterMeasures(*this, p, loud))
        return false;
    handOver(*this, p, out);
    progress.report(1.0f);
    return true;
}

} // namespace sk::prep
