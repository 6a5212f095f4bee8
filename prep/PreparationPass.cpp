#include "prep/PreparationPass.h"

#include "dsp/BiquadSection.h"
#include "dsp/FastMath.h"
#include "dsp/PageMapping.h"
#include "dsp/SampleSpares.h"
#include "dsp/SectionCascade.h"
#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"
#include "prep/PeakLimiter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <tuple>

namespace sk::prep {

namespace {

float clampAmount(float v) noexcept
{
    if (!(v >= 0.005f)) // NaN reads 0 as well
        return 0.0f;
    return std::min(v, 1.5f);
}

int usedPlanes(const AudioBuffer& b) noexcept { return std::clamp(b.channels, 0, 2); }

// The loudness and the true peak of buf: two measures that share nothing, side by
// side on the pool.
void loudnessAndPeak(const AudioBuffer& buf, WorkPool* pool, float& loudness, float& peak)
{
    if (pool == nullptr || pool->threads() < 2) {
        loudness = bufferLoudness(buf, 0.0f);
        peak = truePeakDb(buf);
        return;
    }
    // The true peak's ranges go to the threads the loudness walk leaves free.
    pool->run(2, [&](std::size_t piece) {
        if (piece == 0)
            loudness = bufferLoudness(buf, 0.0f, pool);
        else
            peak = truePeakDb(buf, pool);
    });
}

bool stopAsked(const Progress& progress) noexcept
{
    if (progress.cancel != nullptr && progress.cancel->load(std::memory_order_relaxed) != 0)
        return true;
    return progress.stop != nullptr && progress.stop->load(std::memory_order_relaxed) == 1;
}

// out = in with every used plane scaled as scaleBuffer scales it, in one pass; out's
// planes keep their storage when they are long enough.
void copyScaled(const AudioBuffer& in, float db, AudioBuffer& out, WorkPool* pool)
{
    const float g = passGain(db);
    const std::size_t frames = frameCount(in);
    out.sampleRate = in.sampleRate;
    out.channels = in.channels;
    for (std::size_t ch = 0; ch < in.planes.size(); ++ch) {
        const auto& src = in.planes[ch];
        auto& dst = out.planes[ch];
        if (dst.size() != src.size()) {
            reserveSamples(dst, src.size(), pool);
            dst.assign(src.begin(), src.end());
        }
        const std::size_t len = static_cast<int>(ch) < usedPlanes(in) ? std::min(frames, src.size()) : 0;
        constexpr std::size_t kRange = std::size_t{1} << 16;
        runPieces(pool, (len + kRange - 1) / kRange, [&](std::size_t r) {
            for (std::size_t i = r * kRange; i < std::min(len, (r + 1) * kRange); ++i)
                dst[i] = src[i] * g;
        });
        std::copy(src.begin() + static_cast<std::ptrdiff_t>(len), src.end(), dst.begin() + static_cast<std::ptrdiff_t>(len));
    }
}

} // namespace

PassAmounts passAmounts(const PageSettings& s) noexcept
{
    PassAmounts a;
    a.cleanUp = clampAmount(s.cleanUp);
    a.level = clampAmount(s.level);
    a.deEss = clampAmount(s.deEss);
    a.deMud = clampAmount(s.deMud);
    a.deBreath = s.deBreath >= 0.0f ? std::min(s.deBreath, 1.5f) : 0.0f;
    a.targetLufs = std::isnan(s.targetLufs) ? -18.0f : std::clamp(s.targetLufs, -30.0f, -10.0f);
    return a;
}

float ceilingForTarget(float targetLufs) noexcept { return std::clamp(targetLufs + 16.0f, -6.0f, -1.0f); }

float passGain(float db) noexcept { return fastPow2(db * 0.1660964f); }

void scaleBuffer(AudioBuffer& buffer, float db, WorkPool* pool)
{
    const float g = passGain(db);
    const std::size_t frames = frameCount(buffer);
    for (int ch = 0; ch < usedPlanes(buffer); ++ch) {
        auto& plane = buffer.planes[static_cast<std::size_t>(ch)];
        scaleSamples(plane.data(), std::min(frames, plane.size()), g, pool);
    }
}

void applyLowCut(AudioBuffer& buffer, float cornerHz) { applyLowCut(buffer, cornerHz, nullptr, nullptr); }

void applyLowCut(AudioBuffer& buffer, float cornerHz, WorkPool* pool, const Progress* progress)
{
    const double rate = buffer.sampleRate;
    if (!(rate > 0.0))
        return;
    const double f = std::min(static_cast<double>(cornerHz), 0.4995 * rate);
    const std::size_t frames = frameCount(buffer);
    const double w = 2.0 * M_PI * f / rate;
    const double c = std::cos(w), s = std::sin(w);
    const SectionCascade cut({cookbookSection(kBiquadHighPass, c, 0.9238795 * s),
                              cookbookSection(kBiquadHighPass, c, 0.3826834 * s)});
    forEachPlane(buffer, pool, [&](int ch) {
        auto& plane = buffer.planes[static_cast<std::size_t>(ch)];
        cut.run(plane.data(), std::min(frames, plane.size()), pool,
                [progress] { return progress != nullptr && progress->endAsked(); });
    });
}

float lowCutCorner(std::vector<float>& pitches, float& medianHz) noexcept
{
    if (pitches.size() <= 19) {
        medianHz = 0.0f;
        return 82.8f;
    }
    medianHz = percentile(pitches, 50.0f);
    const float corner = 0.72f * percentile(pitches, 5.0f);
    return std::clamp(corner, 55.0f, 110.0f);
}

namespace {

// Up to ten minutes of 48 kHz samples over every plane, a trial's storage is made
// before the limiter needs it; a longer take's waits until then unless it was lent.
constexpr std::size_t kTrialSamplesAhead = std::size_t{48000} * 600;

bool trialFitsBeside(const AudioBuffer& in, const AudioBuffer& trial) noexcept
{
    const std::size_t frames = frameCount(in);
    const int used = usedPlanes(in);
    bool lent = true;
    for (int ch = 0; ch < used; ++ch) {
        const auto k = static_cast<std::size_t>(ch);
        if (in.planes[k].size() != frames)
            return false;
        lent = lent && trial.planes[k].capacity() >= frames;
    }
    return lent || frames * static_cast<std::size_t>(used) <= kTrialSamplesAhead;
}

// The used planes of trial sized to in's, their pages mapped: the size the limiter's
// first walk writes every sample of, so the values set here are never read. Mapping
// may take as long as the rotation beside it, so stop is asked between its ranges;
// false once it was true.
bool sizeTrial(const AudioBuffer& in, AudioBuffer& trial, const std::function<bool()>& stop)
{
    for (int ch = 0; ch < usedPlanes(in); ++ch) {
        const auto k = static_cast<std::size_t>(ch);
        auto& dst = trial.planes[k];
        if (dst.size() != in.planes[k].size()) {
            if (!reserveMapped(dst, in.planes[k].size(), nullptr, stop))
                return false;
            dst.resize(in.planes[k].size());
        }
    }
    return true;
}

// The candidate applyPhaseRotation applies with this search and want, asked of it
// with a buffer of no planes, which it leaves as it is (index -1: none). Returns the
// headroom it would win.
float rotationChoice(const PhaseSearch& search, float wantDb, std::int32_t& index)
{
    AudioBuffer none;
    return applyPhaseRotation(none, search, wantDb, &index);
}

// trial's used planes = in's rotated by choice: copied, then rotated in place by
// applyPhaseRotation offered that one candidate, so by the very recursion it runs
// on in itself. Storage made here is mapped by this thread alone: the search runs
// beside it on the pool.
void rotateCopy(const AudioBuffer& in, RotationChoice choice, AudioBuffer& trial, const std::function<bool()>& stop)
{
    AudioBuffer copy;
    copy.sampleRate = in.sampleRate;
    copy.channels = in.channels;
    const int used = usedPlanes(in);
    bool copied = true;
    for (int ch = 0; ch < used && copied; ++ch) {
        const auto k = static_cast<std::size_t>(ch);
        const auto& src = in.planes[k];
        auto& dst = trial.planes[k];
        copied = reserveMapped(dst, src.size(), nullptr, stop);
        if (copied) {
            dst.assign(src.begin(), src.end());
            copy.planes[k] = std::move(dst);
        }
    }
    if (copied) {
        PhaseSearch only;
        only.usable = true;
        only.candidates.push_back({choice.freq, choice.sections, 2.0f, 0.0});
        only.best = 2.0f;
        applyPhaseRotation(copy, only, 0.0f, nullptr, stop);
    }
    for (int ch = 0; ch < used; ++ch) {
        const auto k = static_cast<std::size_t>(ch);
        trial.planes[k] = std::move(copy.planes[k]);
    }
}

// out = in scaled as copyScaled scales it, then limited under ceilingDb; the scaling
// is done range by range in the limiter's first walk, just before it reads each
// range, which spares a walk over the take. Returns what limitPeaks returns.
float limitScaledCopy(const AudioBuffer& in, float db, AudioBuffer& out, float ceilingDb, WorkPool* pool)
{
    const std::size_t frames = frameCount(in);
    const int used = usedPlanes(in);
    for (int ch = 0; ch < used; ++ch)
        if (in.planes[static_cast<std::size_t>(ch)].size() != frames) {
            copyScaled(in, db, out, pool);
            return limitPeaks(out, ceilingDb, pool);
        }
    out.sampleRate = in.sampleRate;
    out.channels = in.channels;
    for (std::size_t ch = 0; ch < in.planes.size(); ++ch) {
        const auto& src = in.planes[ch];
        auto& dst = out.planes[ch];
        if (static_cast<int>(ch) < used) {
            // Every sample is written in the limiter's first walk.
            if (dst.size() != src.size()) {
                reserveSamples(dst, src.size(), pool);
                dst.resize(src.size());
            }
        } else if (dst.size() != src.size()) {
            reserveSamples(dst, src.size(), pool);
            dst.assign(src.begin(), src.end());
        } else {
            std::copy(src.begin(), src.end(), dst.begin());
        }
    }
    return limitPeaks(out, ceilingDb, pool, in, passGain(db));
}

} // namespace

bool bringToTarget(AudioBuffer& buf, float t, float ceilingDb, float maxGainDb, bool rotate, const Progress& progress,
                   LoudnessOutcome& outcome, LoudnessMemo* memo, RotationChoice guess)
{
    outcome = LoudnessOutcome{};
    const float c = ceilingDb;
    // The loudness and true peak of buf as it stands after `rotation`, from the memo
    // when it has them.
    const auto measure = [&](std::int32_t rotation, float& loudness, float& peak) -> LoudnessMemo::Measured* {
        if (memo != nullptr)
            for (auto& m : memo->measured)
                if (m.rotation == rotation) {
                    loudness = m.loudnessLufs;
                    peak = m.truePeakDb;
                    return &m;
                }
        loudnessAndPeak(buf, progress.pool, loudness, peak);
        if (memo == nullptr)
            return nullptr;
        memo->measured.push_back({rotation, loudness, peak, false, 0.0f});
        return &memo->measured.back();
    };
    float lin, pk;
    LoudnessMemo::Measured* state = measure(-1, lin, pk);
    if (!(lin > -69.0f)) {
        // Too quiet to measure: no gain towards the target, but a click or a knock in
        // near silence must still not pass the ceiling.
        if (pk > c) {
            scaleBuffer(buf, c - pk, progress.pool);
            outcome.appliedGainDb = c - pk;
            const float after = truePeakDb(buf, progress.pool);
            if (after > c) { // the fast exponential may land a hair above
                scaleBuffer(buf, c - after, progress.pool);
                outcome.appliedGainDb += c - after;
            } else {
                outcome.truePeakKnown = true;
                outcome.truePeakDb = after;
            }
        } else {
            outcome.loudnessKnown = true;
            outcome.loudnessLufs = lin;
            outcome.truePeakKnown = true;
            outcome.truePeakDb = pk;
        }
        return true;
    }
    // The trial copy, which becomes the prepared take, is written into storage that an
    // earlier pass left: fresh take-long storage costs more to map than to fill.
    AudioBuffer trial;
    bool lent[std::tuple_size_v<decltype(trial.planes)>] = {};
    if (progress.spares != nullptr)
        for (std::size_t p = 0; p < buf.planes.size(); ++p) {
            progress.spares->lend(trial.planes[p], buf.planes[p].size());
            lent[p] = trial.planes[p].capacity() > 0;
        }
    if (rotate && pk + t - lin > c) {
        // The search and the rotation are serial walks of tens of milliseconds each on
        // a long take: they ask for the end as they go. Once asked it stays asked, so
        // that a walk cut short is never taken for a finished one.
        std::atomic<bool> ended{false};
        const std::function<bool()> stop = [&] {
            if (!ended.load(std::memory_order_relaxed) && stopAsked(progress))
                ended.store(true, std::memory_order_relaxed);
            return ended.load(std::memory_order_relaxed);
        };
        PhaseSearch local;
        PhaseSearch& search = memo != nullptr ? memo->search : local;
        const bool searchDue = memo == nullptr || !memo->searched;
        const float wantDb = (pk + t - lin) - c + 0.3f;
        // The rotation is one recursion down each plane and leaves the other threads
        // idle: the trial's storage is made ready for the limiter's first walk beside
        // it. A long take's trial still waits, so its peak of memory stays as it was.
        const bool besideRotation = trialFitsBeside(buf, trial);
        // With a guess at the search's choice, the trial's storage takes a copy of buf
        // rotated by it while the search runs; when the search agrees the copy is buf
        // rotated, and buf's storage serves as the trial's. The rotation holds a thread
        // throughout: on two, the search left with one takes longer than the rotation
        // it would hide.
        const bool ahead = searchDue && guess.sections > 0 && besideRotation && progress.pool != nullptr &&
                           progress.pool->threads() > 2;
        if (ahead) {
            // The rotation is the longest piece: it goes first.
            runPieces(progress.pool, 2, [&](std::size_t piece) {
                if (piece == 0)
                    rotateCopy(buf, guess, trial, stop);
                else
                    searchPhaseRotation(buf, search, progress.pool, progress.spares, stop);
            });
        } else if (searchDue) {
            searchPhaseRotation(buf, search, progress.pool, progress.spares, stop);
        }
        // A search cut short is never kept; nor is a copy rotated only in part taken.
        if (ended.load(std::memory_order_relaxed))
            return false;
        if (memo != nullptr)
            memo->searched = true;
        std::int32_t chosen = -1;
        const float won = ahead ? rotationChoice(search, wantDb, chosen) : 0.0f;
        const auto choiceAt = [&](std::int32_t index) {
            const PhaseCandidate& pick = search.candidates[static_cast<std::size_t>(index)];
            return RotationChoice{pick.freq, pick.sections};
        };
        if (ahead && chosen >= 0 && choiceAt(chosen) == guess) {
            for (int ch = 0; ch < usedPlanes(buf); ++ch)
                std::swap(buf.planes[static_cast<std::size_t>(ch)], trial.planes[static_cast<std::size_t>(ch)]);
            outcome.phaseHeadroomDb = won;
            outcome.rotatedAhead = true;
        } else {
            // The trial was sized for the copy already when a guess was rotated.
            runPieces(progress.pool, besideRotation && !ahead ? 2 : 1, [&](std::size_t piece) {
                if (piece == 0)
                    outcome.phaseHeadroomDb = applyPhaseRotation(buf, search, wantDb, &chosen, stop);
                else
                    sizeTrial(buf, trial, stop);
            });
            if (ended.load(std::memory_order_relaxed))
                return false;
        }
        if (chosen >= 0)
            outcome.rotation = choiceAt(chosen);
        if (outcome.phaseHeadroomDb > 0.0f)
            state = measure(chosen, lin, pk);
    }
    const float g = std::min(t - lin, maxGainDb);
    if (pk + g <= c) {
        // No trial is made: storage lent for it goes back to the spares, storage
        // made for it is freed, so that the spares never hold more than before.
        for (std::size_t p = 0; p < trial.planes.size(); ++p)
            if (lent[p])
                progress.spares->keep(trial.planes[p]);
        scaleBuffer(buf, g, progress.pool);
        outcome.appliedGainDb = g;
        // A plain gain moves the true peak by itself: the factor the samples were
        // multiplied by, in dB, on the peak measured before.
        outcome.truePeakKnown = true;
        outcome.truePeakDb = static_cast<float>(pk + 20.0 * std::log10(static_cast<double>(passGain(g))));
        return true;
    }

    float sp;
    if (state != nullptr && state->samplePeakKnown) {
        sp = state->samplePeakDb;
    } else {
        sp = samplePeakDb(buf, progress.pool);
        if (state != nullptr) {
            state->samplePeakKnown = true;
            state->samplePeakDb = sp;
        }
    }
    float g0 = std::min(c + 2.8f - sp, g);
    float margin = 0.2f;
    float r = 0.0f, peak = 0.0f, keptGain = g0;
    bool trialLoudnessKnown = false;
    float trialLoudness = 0.0f;
    for (int round = 0; round < 5; ++round) {
        if (stopAsked(progress))
            return false;
        r = limitScaledCopy(buf, g0, trial, c - margin, progress.pool);
        if (r > 0.0f)
            loudnessAndPeak(trial, progress.pool, trialLoudness, peak);
        else
            peak = truePeakDb(trial, progress.pool);
        keptGain = g0;
        outcome.limiterRounds = round + 1;
        trialLoudnessKnown = r > 0.0f;
        const float reached = r <= 0.0f ? g0 + lin : trialLoudness;
        const float step = std::min(g + lin - reached, 3.0f - r);
        if (peak <= c + 0.01f && std::fabs(step) < 0.05f)
            break;
        if (peak > c + 0.01f)
            margin += peak - c + 0.05f;
        g0 += step;
    }
    // The reported gain is the one the kept copy was made with, plus the last scale:
    // the step taken after the final round was never applied.
    float finalScale = 0.0f;
    if (peak > c) {
        finalScale = c - peak;
        scaleBuffer(trial, finalScale, progress.pool);
        const float after = truePeakDb(trial, progress.pool);
        if (after > c) {
            scaleBuffer(trial, c - after, progress.pool);
            finalScale += c - after;
        } else {
            outcome.truePeakKnown = true;
            outcome.truePeakDb = after;
        }
    } else {
        outcome.truePeakKnown = true;
        outcome.truePeakDb = peak;
        outcome.loudnessKnown = trialLoudnessKnown;
        outcome.loudnessLufs = trialLoudness;
    }
    // The storage the kept copy replaces serves the next pass's trial.
    if (progress.spares != nullptr)
        for (auto& plane : buf.planes)
            progress.spares->keep(plane);
    buf = std::move(trial);
    outcome.limiterDb = r;
    outcome.appliedGainDb = keptGain + finalScale;
    return true;
}

bool markedMedianDb(const std::vector<float>& levels, const std::vector<std::uint8_t>& marks, float& out)
{
    std::vector<float> picked;
    const std::size_t n = std::min(levels.size(), marks.size());
    for (std::size_t i = 0; i < n; ++i)
        if (marks[i] != 0)
            picked.push_back(levels[i]);
    if (picked.size() <= 4)
        return false;
    out = percentile(picked, 50.0f);
    return true;
}

namespace {

float columnPeak(const AudioBuffer& a, std::uint64_t s, std::uint64_t e) noexcept
{
    float peak = 0.0f;
    for (int ch = 0; ch < usedPlanes(a); ++ch) {
        const auto& plane = a.planes[static_cast<std::size_t>(ch)];
        const std::uint64_t end = std::min<std::uint64_t>(e, plane.size());
        for (std::uint64_t i = s; i < end; ++i)
            peak = std::max(peak, std::fabs(plane[i]));
    }
    return peak;
}

// The view over `frames` frames; originalPeak(k, start, end) gives column k's peak
// of the original before the lift.
template <class OriginalPeak>
void buildView(std::uint64_t frames, const OriginalPeak& originalPeak, const AudioBuffer& prepared,
               float originalScaleDb, std::int32_t columns, std::int32_t hop, const std::vector<float>& ride,
               const std::vector<std::uint8_t>& vocal, const std::vector<std::uint8_t>& breath, WaveformView& view,
               WorkPool* pool)
{
    const auto cols = static_cast<std::size_t>(std::max(columns, 0));
    view.originalPeak.assign(cols, 0.0f);
    view.preparedPeak.assign(cols, 0.0f);
    view.rideDb.assign(cols, 0.0f);
    view.frameClass.assign(cols, 0);
    const float lift = static_cast<float>(std::pow(10.0, static_cast<double>(originalScaleDb) / 20.0));
    const std::size_t n = vocal.size();
    const auto step = static_cast<std::uint64_t>(std::max(hop, 1));
    // Each column is its own: groups of them side by side on pool.
    constexpr std::size_t kGroup = 64;
    runPieces(pool, (cols + kGroup - 1) / kGroup, [&](std::size_t g) {
    for (std::size_t k = g * kGroup; k < std::min(cols, (g + 1) * kGroup); ++k) {
        const std::uint64_t start = frames * k / cols;
        const std::uint64_t end = std::min(std::max(frames * (k + 1) / cols, start + 1), frames);
        if (start >= end)
            continue;
        view.originalPeak[k] = originalPeak(k, start, end) * lift;
        view.preparedPeak[k] = columnPeak(prepared, start, end);
        if (n == 0)
            continue;
        const std::size_t f0 = std::min<std::size_t>(start / step, n - 1);
        const std::size_t f1 = std::min<std::size_t>((end - 1) / step, n - 1);
        float shown = 0.0f;
        std::size_t v = 0, r = 0;
        for (std::size_t f = f0; f <= f1; ++f) {
            if (f < ride.size() && std::fabs(ride[f]) > std::fabs(shown))
                shown = ride[f];
            v += vocal[f] != 0 ? 1 : 0;
            r += (f < breath.size() && breath[f] != 0) ? 1 : 0;
        }
        const std::size_t count = f1 - f0 + 1;
        view.rideDb[k] = shown;
        view.frameClass[k] = 2 * v >= count ? 1 : (2 * r >= count ? 2 : (v > 0 ? 1 : 0));
    }
    });
}

} // namespace

void buildWaveformView(const AudioBuffer& original, const AudioBuffer& prepared, float originalScaleDb,
                       std::int32_t columns, std::int32_t hop, const std::vector<float>& ride,
                       const std::vector<std::uint8_t>& vocal, const std::vector<std::uint8_t>& breath,
                       WaveformView& view, WorkPool* pool)
{
    buildView(
        static_cast<std::uint64_t>(frameCount(original)),
        [&](std::size_t, std::uint64_t start, std::uint64_t end) { return columnPeak(original, start, end); }, prepared,
        originalScaleDb, columns, hop, ride, vocal, breath, view, pool);
}

void columnPeaks(const AudioBuffer& buffer, std::int32_t columns, std::vector<float>& out, WorkPool* pool)
{
    const auto cols = static_cast<std::size_t>(std::max(columns, 0));
    const auto frames = static_cast<std::uint64_t>(frameCount(buffer));
    out.assign(cols, 0.0f);
    constexpr std::size_t kGroup = 64;
    runPieces(pool, (cols + kGroup - 1) / kGroup, [&](std::size_t g) {
        for (std::size_t k = g * kGroup; k < std::min(cols, (g + 1) * kGroup); ++k) {
            const std::uint64_t start = frames * k / cols;
            const std::uint64_t end = std::min(std::max(frames * (k + 1) / cols, start + 1), frames);
            if (start < end)
                out[k] = columnPeak(buffer, start, end);
        }
    });
}

void buildWaveformView(const std::vector<float>& originalColumnPeaks, std::uint64_t originalFrames,
                       const AudioBuffer& prepared, float originalScaleDb, std::int32_t columns, std::int32_t hop,
                       const std::vector<float>& ride, const std::vector<std::uint8_t>& vocal,
                       const std::vector<std::uint8_t>& breath, WaveformView& view, WorkPool* pool)
{
    buildView(
        originalFrames,
        [&](std::size_t k, std::uint64_t, std::uint64_t) {
            return k < originalColumnPeaks.size() ? originalColumnPeaks[k] : 0.0f;
        },
        prepared, originalScaleDb, columns, hop, ride, vocal, breath, view, pool);
}

} // namespace sk::prep
