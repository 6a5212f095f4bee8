/*
 * Builds a per-frame map of a mono take on a 10 ms hop. It starts from frame levels, then pitch,
 * aperiodicity and high-band ratio for frames above a gate. A chain of masks follows, each reading
 * the ones before it: activity, voiced, sibilant, vocal, phrase numbers, and the non-vocal loud,
 * burst and breath runs. buildFrameMapFrom fixes the order: reset, noise floor (estimated when not
 * given), measurement, voice level, then the mark functions in sequence. voiceExcerpt later uses
 * the vocal mask to cut a signal down to the frames near vocal material, fading each cut.
 */
#include "prep/FrameMap.h"

#include "dsp/AnalysisMaths.h"
#include "dsp/PowerSpectrum.h"
#include "dsp/RealFft.h"
#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"
#include "prep/FloorEstimate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace sk::prep {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Calls f(start, end) for every run of frames where mark(t) holds.
template <class Mark, class F>
void forEachRun(std::int32_t n, Mark&& mark, F&& f)
{
    std::int32_t t = 0;
    while (t < n) {
        if (!mark(t)) {
            ++t;
            continue;
        }
        std::int32_t e = t;
        while (e < n && mark(e))
            ++e;
        f(t, e);
        t = e;
    }
}

bool anySet(const Bytes& v, std::int32_t from, std::int32_t to) // [from, to)
{
    // The parts of [from, to) outside the vector are clipped, so callers may pass negative starts
    // or ends past the size.
    for (std::int32_t i = std::max(0, from); i < to && i < static_cast<std::int32_t>(v.size()); ++i)
        if (v[static_cast<std::size_t>(i)] != 0)
            return true;
    return false;
}

float medianOf(std::vector<float>& v)
{
    // Upper median for even sizes: index round((size - 1) / 2), e.g. size 4 gives index 2.
    // nth_element reorders v. The only caller passes at least five values.
    const std::size_t k = static_cast<std::size_t>(std::floor(0.5 * static_cast<double>(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

int spectrumSize(double rate)
{
    // The FFT size doubles with each rate band, e.g. 1024 samples at 48 kHz, about 21 ms.
    if (rate <= 24000.0)
        return 512;
    if (rate <= 50000.0)
        return 1024;
    if (rate <= 100000.0)
        return 2048;
    return 4096;
}

// Sizes the map's rows for the frames of mono, its frame levels measured unless
// given (levels, when not null, is taken over).
void resetMap(const std::vector<float>& mono, double sampleRate, FrameMap& map, WorkPool* pool,
              std::vector<float>* levels)
{
    // Clears every field. Pitch 0 and aperiodicity 1 make unmeasured frames read as unpitched, and
    // phrase -1 means no phrase.
    map = FrameMap{};
    const std::int32_t hop = frameHop(sampleRate);
    map.hop = hop;
    if (levels != nullptr)
        map.levelDb = std::move(*levels);
    else
        blockLevelsDb(mono, hop, map.levelDb, pool);
    const auto n = static_cast<std::int32_t>(map.levelDb.size());
    const auto size = static_cast<std::size_t>(n);
    map.frameCount = n;
    map.pitchHz.assign(size, 0.0f);
    map.aperiodicity.assign(size, 1.0f);
    map.highRatio.assign(size, 0.0f);
    for (Bytes* b : {&map.active, &map.voiced, &map.sibilant, &map.vocal, &map.breath, &map.burst, &map.loud})
        b->assign(size, 0);
    map.phrase.assign(size, -1);
}

// Pitch, aperiodicity and brightness of every frame at or above the gate level.
// False when the progress record asked to stop.
bool measureFrames(const std::vector<float>& mono, double sampleRate, FrameMap& map, const Progress& progress,
                   float gate)
{
    const std::int32_t hop = map.hop;
    const auto n = static_cast<std::int32_t>(map.levelDb.size());
    const std::vector<float>& level = map.levelDb;
    // Pitch on a copy decimated to about 12 kHz; brightness on full-rate spectra.
    const auto decimation = static_cast<std::uint32_t>(std::max(1L, std::lround(sampleRate / 12000.0)));
    std::vector<float> decimated;
    decimateBlackman(mono.data(), static_cast<std::int64_t>(mono.size()), decimation, decimated, progress.pool);
    const double decimatedRate = sampleRate / decimation;
    // 35 ms YIN window. The lags cover pitches from 1100 Hz down to 55 Hz, e.g. lags 10 to 218 at
    // 12 kHz.
    const int yinWindow = static_cast<int>(0.035 * decimatedRate);
    const int smallestLag = std::max(2, static_cast<int>(decimatedRate / 1100.0));
    const int largestLag = static_cast<int>(decimatedRate / 55.0);
    const int m = spectrumSize(sampleRate);
    const std::vector<float> window = PowerSpectrum::hannWindow(m);
    // What one thread measures frames with.
    struct Work {
        RealFft plan;
        std::vector<float> frame;
        std::vector<double> power;
        std::vector<float> scratch;
        explicit Work(int size)
            : plan(size), frame(static_cast<std::size_t>(size)), power(static_cast<std::size_t>(size / 2 + 1))
        {
        }
    };
    const double binWidth = sampleRate / m;
    const long k80 = std::max(1L, std::lround(80.0 / binWidth));
    // The ratio range runs from 80 Hz to min(0.475 * rate, 12 kHz), bounded by the Nyquist bin.
    // highRatio is the share of power in that range at or above 4.5 kHz.
    const long kTop = std::min(static_cast<long>(m / 2), std::lround(std::min(0.475 * sampleRate, 12000.0) / binWidth));
    const long kHigh = std::min(std::lround(4500.0 / binWidth), kTop);
    const auto length = static_cast<std::int64_t>(mono.size());

    // Each frame's pitch and brightness depend on nothing but its own samples.
    const auto measureFrame = [&](std::int32_t t, Work& w) {
        const auto ti = static_cast<std::size_t>(t);
        // Frames below the gate keep pitch 0, aperiodicity 1 and highRatio 0 from resetMap.
        if (!(level[ti] >= gate))
            return;
        // The frame centre is converted into decimated samples.
        const std::int64_t centre = (static_cast<std::int64_t>(t) * hop + hop / 2) / decimation;
        yinPitch(decimated, centre - yinWindow / 2, yinWindow, smallestLag, largestLag, decimatedRate, w.scratch,
                 map.pitchHz[ti], map.aperiodicity[ti]);

        // A frame inside the take is read where it lies; one over an edge is copied
        // with zeros beyond it.
        const std::int64_t start = static_cast<std::int64_t>(t) * hop + hop / 2 - m / 2;
        const float* samples = w.frame.data();
        // Reads straight from the take when the whole frame lies inside it, avoiding a copy.
        if (start >= 0 && start + m <= length) {
            samples = mono.data() + start;
        } else {
            for (int i = 0; i < m; ++i) {
                const std::int64_t s = start + i;
                w.frame[static_cast<std::size_t>(i)] = s >= 0 && s < length ? mono[static_cast<std::size_t>(s)] : 0.0f;
            }
        }
        PowerSpectrum::compute(w.plan, samples, window.data(), w.power.data());
        double high = 0.0, all = 0.0;
        for (long k = k80; k <= kTop; ++k) {
            all += w.power[static_cast<std::size_t>(k)];
            if (k >= kHigh)
                high += w.power[static_cast<std::size_t>(k)];
        }
        map.highRatio[ti] = static_cast<float>(high / (all + 1e-24));
    };

    constexpr std::int32_t kStretch = 256; // frames between two looks at the progress
    WorkPool* const pool = progress.pool;
    // Runs serially when there is no pool, only one thread, or no more than one stretch of frames.
    if (pool == nullptr || pool->threads() < 2 || n <= kStretch) {
        Work w(m);
        for (std::int32_t t = 0; t < n; ++t) {
            // A false report means stop, so nothing further is measured.
            if (t % kStretch == 0 && !progress.report(static_cast<float>(t) / static_cast<float>(n)))
                return false;
            measureFrame(t, w);
        }
    } else {
        // Stretches of frames on the pool's threads, each with its own plan and
        // buffers; the progress only rises.
        const std::int32_t stretches = (n + kStretch - 1) / kStretch;
        const auto workers = static_cast<std::size_t>(std::min(pool->threads(), stretches));
        std::atomic<std::int32_t> next{0};
        std::atomic<bool> stopped{false};
        std::mutex reporting;
        std::int32_t reached = 0;
        // Stretches are handed out through an atomic counter. Progress is reported under the mutex
        // from the highest stretch start claimed so far, so a slower thread cannot lower it. Once
        // a stop is seen, the other threads exit at their next claim. Each frame writes only its
        // own map entries, so the map itself needs no lock.
        pool->run(workers, [&](std::size_t) {
            Work w(m);
            for (;;) {
                const std::int32_t k = next.fetch_add(1);
                if (k >= stretches || stopped.load())
                    return;
                {
                    std::lock_guard<std::mutex> lock(reporting);
                    reached = std::max(reached, k * kStretch);
                    if (!progress.report(static_cast<float>(reached) / static_cast<float>(n))) {
                        stopped = true;
                        return;
                    }
                }
                for (std::int32_t t = k * kStretch; t < std::min(n, (k + 1) * kStretch); ++t)
                    measureFrame(t, w);
            }
        });
        if (stopped.load())
            return false;
    }
    return true;
}

// The voice level: the typical level of the confidently pitched frames.
void findVoiceLevel(FrameMap& map, float voice0, float gate)
{
    const std::size_t size = static_cast<std::size_t>(map.frameCount);
    const std::vector<float>& level = map.levelDb;
    std::vector<float> confident;
    // Threshold: 30 dB under the first voice estimate, but at least 3 dB above the gate.
    const float above = std::max(voice0 - 30.0f, gate + 3.0f);
    for (std::size_t t = 0; t < size; ++t)
        if (level[t] > above && map.aperiodicity[t] < 0.25f && map.pitchHz[t] > 55.0f && map.pitchHz[t] < 1100.0f
            && map.highRatio[t] < 0.35f)
            confident.push_back(level[t]);
    // With fewer than 5 confident frames, the voice level falls back to 6 dB under the first
    // estimate.
    map.voiceDb = confident.size() >= 5 ? medianOf(confident) : voice0 - 6.0f;
}

// Activity with hysteresis, its start and end both held down to the release level.
// Returns the release level.
float markActivity(FrameMap& map, float voice, float floor0)
{
    const std::size_t size = static_cast<std::size_t>(map.frameCount);
    const std::vector<float>& level = map.levelDb;
    // Activity starts above max(voice - 45, floor + 8) and continues while the level stays 3 dB
    // lower. E.g. voice -20 and floor -70 give onset -62 and release -65.
    const float activity = std::max(voice - 45.0f, floor0 + 8.0f);
    const float release = activity - 3.0f;
    map.activityDb = activity;
    Bytes& active = map.active;
    bool on = false;
    for (std::size_t t = 0; t < size; ++t) {
        on = on ? level[t] >= release : level[t] > activity;
        active[t] = on ? 1 : 0;
    }
    // The backward pass extends each active run's start over earlier frames still at the release
    // level, mirroring the hysteresis at the run's end. It relies on size being at least 1, which
    // buildFrameMapFrom ensures by stopping below 8 frames.
    for (std::size_t t = size - 1; t-- > 0;)
        if (active[t + 1] != 0 && level[t] >= release)
            active[t] = 1;
    return release;
}

// Voiced frames: clear pitch, runs of at least 3, grown by pitch continuity.
void markVoiced(FrameMap& map, float voice, float release)
{
    const auto n = static_cast<std::int32_t>(map.levelDb.size());
    const auto size = static_cast<std::size_t>(n);
    const std::vector<float>& level = map.levelDb;
    const Bytes& active = map.active;
    Bytes& voiced = map.voiced;
    const float voicedFloor = std::max(voice - 28.0f, release);
    for (std::size_t t = 0; t < size; ++t)
        voiced[t] = active[t] != 0 && level[t] > voicedFloor && map.aperiodicity[t] < 0.25f && map.pitchHz[t] > 55.0f
                            && map.pitchHz[t] < 1100.0f && map.highRatio[t] < 0.35f
                        ? 1
                        : 0;
    forEachRun(n, [&](std::int32_t t) { return voiced[static_cast<std::size_t>(t)] != 0; },
               [&](std::int32_t s, std::int32_t e) {
                   // Voiced runs of only 1 or 2 frames are removed.
                   if (e - s < 3)
                       std::fill(voiced.begin() + s, voiced.begin() + e, 0);
               });
    // A neighbour continues a voiced frame when it is active, above the voiced floor and not
    // bright. It also needs aperiodicity under the looser 0.4 and a pitch within a quarter octave
    // (a factor of about 1.19).
    auto continues = [&](std::size_t t, std::size_t from) {
        const float p = map.pitchHz[t], q = map.pitchHz[from];
        return active[t] != 0 && level[t] > voicedFloor && map.aperiodicity[t] < 0.4f && map.highRatio[t] < 0.35f
               && p > 55.0f && q > 55.0f && std::fabs(std::log2(p / q)) < 0.25f;
    };
    // Forward growth chains, since a frame made voiced lets the next one join. A run therefore
    // grows as long as the pitch keeps continuing; the backward pass does the same at run starts.
    for (std::size_t t = 1; t < size; ++t)
        if (voiced[t] == 0 && voiced[t - 1] != 0 && continues(t, t - 1))
            voiced[t] = 1;
    for (std::size_t t = size - 1; t >= 1; --t)
        if (voiced[t - 1] == 0 && voiced[t] != 0 && continues(t - 1, t))
            voiced[t - 1] = 1;
}

// Sibilant frames: active, unvoiced and bright.
void markSibilant(FrameMap& map, float voice)
{
    const std::size_t size = static_cast<std::size_t>(map.frameCount);
    const std::vector<float>& level = map.levelDb;
    const Bytes& active = map.active;
    const Bytes& voiced = map.voiced;
    for (std::size_t t = 0; t < size; ++t)
        map.sibilant[t] =
            active[t] != 0 && voiced[t] == 0 && map.highRatio[t] > 0.3f && level[t] > voice - 40.0f ? 1 : 0;
}

// The vocal mask. 1 marks voiced runs with their onsets and releases, 2 attached "s".
void markVocal(FrameMap& map)
{
    const auto n = static_cast<std::int32_t>(map.frameCount);
    const auto size = static_cast<std::size_t>(n);
    const Bytes& active = map.active;
    const Bytes& voiced = map.voiced;
    Bytes mark(size, 0);
    forEachRun(n, [&](std::int32_t t) { return voiced[static_cast<std::size_t>(t)] != 0; },
               [&](std::int32_t s, std::int32_t e) {
                   // A voiced run is marked 1, together with up to 10 active frames before it
                   // (onset) and 20 after it (release), each extension stopping at the first
                   // inactive frame.
                   std::fill(mark.begin() + s, mark.begin() + e, 1);
                   for (std::int32_t i = s - 1; i >= std::max(0, s - 10) && active[static_cast<std::size_t>(i)]; --i)
                       mark[static_cast<std::size_t>(i)] = 1;
                   for (std::int32_t i = e; i < std::min(e + 20, n) && active[static_cast<std::size_t>(i)]; ++i)
                       mark[static_cast<std::size_t>(i)] = 1;
               });
    // An "s" is attached to the voiced material it touches, for at most 25 frames; it
    // must touch the voiced run itself, not another attached "s", or a long hiss next
    // to a word would be swallowed whole.
    const Bytes& sibilant = map.sibilant;
    // Attached "s" frames are marked 2 so that mark[t - 1] == 1 only matches voiced-based
    // material.
    for (std::size_t t = 1; t < size; ++t)
        if (mark[t] == 0 && sibilant[t] != 0 && mark[t - 1] == 1)
            for (std::size_t i = t; i < std::min(t + 25, size) && mark[i] == 0 && sibilant[i] != 0; ++i)
                mark[i] = 2;
    // Backward counterpart: sibilant frames just before a voiced-based mark, walking back at most
    // 25 frames.
    for (std::size_t t = size - 1; t-- > 0;)
        if (mark[t] == 0 && sibilant[t] != 0 && mark[t + 1] == 1)
            for (std::size_t c = 0; c < 25 && c <= t; ++c) {
                const std::size_t i = t - c;
                if (mark[i] != 0 || sibilant[i] == 0)
                    break;
                mark[i] = 2;
            }
    Bytes& vocal = map.vocal;
    for (std::size_t t = 0; t < size; ++t)
        vocal[t] = mark[t] != 0 ? 1 : 0;
    // Short active stretches just after vocal material belong to it.
    forEachRun(n,
               [&](std::int32_t t) {
                   return active[static_cast<std::size_t>(t)] != 0 && vocal[static_cast<std::size_t>(t)] == 0;
               },
               [&](std::int32_t s, std::int32_t e) {
                   // An active, non-vocal run under 16 frames that starts within 25 frames after
                   // vocal material joins it.
                   if (e - s < 16 && anySet(vocal, s - 25, s))
                       std::fill(vocal.begin() + s, vocal.begin() + e, 1);
               });
    // Short gaps between vocal material are bridged.
    forEachRun(n, [&](std::int32_t t) { return vocal[static_cast<std::size_t>(t)] == 0; },
               [&](std::int32_t s, std::int32_t e) {
                   // Gaps under 16 frames are filled, unless they touch either end of the take.
                   if (e - s < 16 && s > 0 && e < n)
                       std::fill(vocal.begin() + s, vocal.begin() + e, 1);
               });
}

// Phrases: vocal runs closer than 36 frames share one.
void markPhrases(FrameMap& map)
{
    const auto n = static_cast<std::int32_t>(map.frameCount);
    const Bytes& vocal = map.vocal;
    std::int32_t previousEnd = -1;
    forEachRun(n, [&](std::int32_t t) { return vocal[static_cast<std::size_t>(t)] != 0; },
               [&](std::int32_t s, std::int32_t e) {
                   // A new phrase begins when the gap exceeds 35 frames. Phrase indices count on
                   // from phraseCount's value at entry.
                   if (previousEnd < 0 || s - previousEnd > 35)
                       ++map.phraseCount;
                   std::fill(map.phrase.begin() + s, map.phrase.begin() + e, map.phraseCount - 1);
                   previousEnd = e;
               });
}

// Non-vocal sounds: short isolated clicks, breaths, and anything near the voice.
void markNonVocal(FrameMap& map, float voice, float floor0)
{
    const auto n = static_cast<std::int32_t>(map.frameCount);
    const std::vector<float>& level = map.levelDb;
    const Bytes& active = map.active;
    const Bytes& vocal = map.vocal;
    forEachRun(n,
               [&](std::int32_t t) {
                   return active[static_cast<std::size_t>(t)] != 0 && vocal[static_cast<std::size_t>(t)] == 0;
               },
               [&](std::int32_t s, std::int32_t e) {
                   const std::int32_t runLength = e - s;
                   const float peak = *std::max_element(level.begin() + s, level.begin() + e);
                   const auto nearPeak =
                       std::count_if(level.begin() + s, level.begin() + e, [&](float v) { return v > peak - 15.0f; });
                   // Checked in order. A run peaking within 15 dB of the voice is loud. Otherwise,
                   // a burst is short (at most 10 frames), sharp (fewer than 5 frames within 15 dB
                   // of its peak), isolated (no vocal frame 20 before or 10 after) and over 12 dB
                   // above the floor. Otherwise, a run of 10 or more frames is breath. Anything
                   // else stays unmarked.
                   if (peak > voice - 15.0f) {
                       std::fill(map.loud.begin() + s, map.loud.begin() + e, 1);
                   } else if (runLength <= 10 && nearPeak < 5 && !anySet(vocal, s - 20, s)
                              && !anySet(vocal, e, std::min(e + 10, n)) && peak > floor0 + 12.0f) {
                       std::fill(map.burst.begin() + s, map.burst.begin() + e, 1);
                       ++map.burstCount;
                   } else if (runLength >= 10) {
                       std::fill(map.breath.begin() + s, map.breath.begin() + e, 1);
                       ++map.breathCount;
                   }
               });
}

} // namespace

std::int32_t frameHop(double sampleRate) noexcept
{
    // 10 ms hop, at least one sample, e.g. 441 at 44.1 kHz.
    return static_cast<std::int32_t>(std::max(1L, std::lround(0.01 * sampleRate)));
}

namespace {

bool buildFrameMapFrom(const std::vector<float>& mono, double sampleRate, FrameMap& map, const Progress& progress,
                       const FloorEstimate* floor, std::vector<float>* levels)
{
    resetMap(mono, sampleRate, map, progress.pool, levels);
    // With fewer than 8 frames the masks stay as reset, the voice and floor fields are not set,
    // and the result is still true.
    if (map.frameCount < 8)
        return true;

    FloorEstimate estimated;
    if (floor == nullptr)
        floor = &estimateNoiseFloor(estimated, map.levelDb, nullptr, 48000.0, 480);
    map.envelopeFound = floor->found ? 1 : 0;
    map.floorDb = floor->floorDb;
    const float voice0 = floor->voiceDb;
    const float floor0 = floor->floorDb;
    // The gate is 50 dB under the voice, but at least 5 dB above the floor.
    const float gate = std::max(voice0 - 50.0f, floor0 + 5.0f);
    if (!measureFrames(mono, sampleRate, map, progress, gate))
        return false;
    findVoiceLevel(map, voice0, gate);
    const float voice = map.voiceDb;
    const float release = markActivity(map, voice, floor0);
    markVoiced(map, voice, release);
    markSibilant(map, voice);
    markVocal(map);
    markPhrases(map);
    markNonVocal(map, voice, floor0);

    const Bytes& voiced = map.voiced;
    const Bytes& vocal = map.vocal;
    const auto voicedFrames = std::count(voiced.begin(), voiced.end(), std::uint8_t{1});
    const auto vocalFrames = std::count(vocal.begin(), vocal.end(), std::uint8_t{1});
    // Seconds are frames * hop / rate, e.g. 500 frames at 480 samples and 48 kHz give 5 s.
    map.voicedSeconds = static_cast<float>(static_cast<double>(voicedFrames) * map.hop / sampleRate);
    map.vocalSeconds = static_cast<float>(static_cast<double>(vocalFrames) * map.hop / sampleRate);
    return true;
}

} // namespace

bool buildFrameMap(const std::vector<float>& mono, double sampleRate, FrameMap& map, const Progress& progress,
                   const FloorEstimate* floor)
{
    return buildFrameMapFrom(mono, sampleRate, map, progress, floor, nullptr);
}

bool buildFrameMap(const std::vector<float>& mono, double sampleRate, FrameMap& map, const Progress& progress,
                   const FloorEstimate* floor, std::vector<float>&& frameLevels)
{
    // frameLevels is moved into the map instead of being measured. It is indexed as one level per
    // frameHop(sampleRate) samples.
    return buildFrameMapFrom(mono, sampleRate, map, progress, floor, &frameLevels);
}

bool FrameMap::voiceExcerpt(const std::vector<float>& signal, std::vector<float>& out) const
{
    // n is limited by the vocal mask size, and a negative frameCount counts as 0.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(std::max(0, frameCount)),
                                                                  vocal.size()));
    if (n == 0 || signal.empty())
        return false;
    // A frame is kept when vocal material lies within 75 frames of it.
    Bytes keep(static_cast<std::size_t>(n), 0);
    // The sentinels lie far outside any frame range, so the distance checks fail until a vocal
    // frame is seen.
    std::int32_t lastVocal = -1000000;
    for (std::int32_t t = 0; t < n; ++t) {
        if (vocal[static_cast<std::size_t>(t)] != 0)
            lastVocal = t;
        if (t - lastVocal <= 75)
            keep[static_cast<std::size_t>(t)] = 1;
    }
    std::int32_t nextVocal = 1000000000;
    for (std::int32_t t = n - 1; t >= 0; --t) {
        if (vocal[static_cast<std::size_t>(t)] != 0)
            nextVocal = t;
        if (nextVocal - t <= 75)
            keep[static_cast<std::size_t>(t)] = 1;
    }
    const auto count = static_cast<std::int64_t>(std::count(keep.begin(), keep.end(), std::uint8_t{1}));
    // Returns false when nothing is kept, or when the kept frames reach 90% of the take. E.g. 900
    // of 1000 frames gives 9000 >= 9000.
    if (count == 0 || count * 10 >= static_cast<std::int64_t>(frameCount) * 9)
        return false;

    const std::size_t h = static_cast<std::size_t>(std::max(hop, 1));
    out.clear();
    out.reserve(static_cast<std::size_t>(count) * h);
    forEachRun(n, [&](std::int32_t t) { return keep[static_cast<std::size_t>(t)] != 0; },
               [&](std::int32_t a, std::int32_t b) {
                   const std::size_t from = std::min(signal.size(), static_cast<std::size_t>(a) * h);
                   const std::size_t to = std::min(signal.size(), static_cast<std::size_t>(b) * h);
                   const std::size_t begin = out.size();
                   out.insert(out.end(), signal.begin() + static_cast<std::ptrdiff_t>(from),
                              signal.begin() + static_cast<std::ptrdiff_t>(to));
                   const std::size_t piece = to - from;
                   if (piece <= 1)
                       return;
                   // Linear fade at each end of a kept piece, over one hop or half the piece if
                   // that is shorter. The gain is i / h, so a shortened fade never reaches 1. E.g.
                   // h = 480 with a 600-sample piece fades over 300 samples, peaking at 299/480.
                   const std::size_t fade = std::min(h, piece / 2);
                   for (std::size_t i = 0; i < fade; ++i) {
                       const float g = static_cast<float>(i) / static_cast<float>(h);
                       out[begin + i] *= g;
                       out[begin + piece - 1 - i] *= g;
                   }
               });
    return true;
}

} // namespace sk::prep
