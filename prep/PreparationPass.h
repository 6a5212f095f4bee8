// The pieces of the preparation pass that work on whole buffers without the frame
// map: the page amounts as the pass reads them, the low cut, the loudness stage
// with its limiter rounds, the frame medians of the report and the waveform view.
// Take::process strings them together with the clean-up and the voice stages.
#pragma once

#include "engine/io/AudioBuffer.h"
#include "prep/PageSettings.h"
#include "prep/PeakLimiter.h"
#include "prep/Progress.h"

#include <cstdint>
#include <vector>

namespace sk::prep {

// The page values after clamping: amounts below 0.005 read 0, above 1.5 read 1.5
// (de-breath reads 0 only below 0); the target is clamped to -30..-10 LUFS and a
// target that is not a number reads -18.
struct PassAmounts {
    float cleanUp = 1.0f;
    float level = 1.0f;
    float deEss = 1.0f;
    float deMud = 1.0f;
    float deBreath = 0.75f;
    float targetLufs = -18.0f;
};

PassAmounts passAmounts(const PageSettings& settings) noexcept;

// True-peak ceiling for a loudness target: clamp(t + 16, -6, -1) dB.
float ceilingForTarget(float targetLufs) noexcept;

// 10^(dB / 20) by the fast base-2 exponential the pass uses for its own gains.
float passGain(float db) noexcept;

// Multiplies every used plane by 10^(db / 20).
void scaleBuffer(AudioBuffer& buffer, float db, WorkPool* pool = nullptr);

// 4th-order Butterworth high-pass (two cookbook sections, double precision) over
// every plane at min(cornerHz, 0.4995 fs).
void applyLowCut(AudioBuffer& buffer, float cornerHz);
// The same, the planes and pieces of each (SectionCascade) side by side on pool. With
// progress, a plane's walk ends early, leaving the plane part-filtered, once the step
// should end.
void applyLowCut(AudioBuffer& buffer, float cornerHz, WorkPool* pool, const Progress* progress = nullptr);

// Low-cut corner from the pitches of the voiced frames: 0.72 x their 5th
// percentile within 55..110 Hz, or 82.8 Hz with 19 or fewer. medianHz gets their
// median (0 with 19 or fewer). Reorders pitches.
float lowCutCorner(std::vector<float>& pitches, float& medianHz) noexcept;

// A phase rotation named by its candidate: the all-pass frequency and the count of
// sections (0: no rotation).
struct RotationChoice {
    double freq = 0.0;
    int sections = 0;
    bool operator==(const RotationChoice&) const = default;
};

// What the loudness stage did.
struct LoudnessOutcome {
    float appliedGainDb = 0.0f;    // gain on the buffer, the final ceiling scale included
    float limiterDb = 0.0f;        // largest reduction of the last limiter round
    float phaseHeadroomDb = 0.0f;  // won by phase rotation before the gain
    std::int32_t limiterRounds = 0;
    RotationChoice rotation;        // the phase rotation applied
    bool rotatedAhead = false;      // applied by the copy rotated on the guess, beside the search
    // The loudness and true peak of buf as returned, when the stage measured the
    // returned buffer itself (the same functions, the same samples); a true peak
    // also when only a plain gain followed its measure, moved by that gain (within
    // the rounding of the scaled samples, a millionth of a dB).
    bool loudnessKnown = false;
    float loudnessLufs = 0.0f;      // bufferLoudness(buf, 0)
    bool truePeakKnown = false;
    float truePeakDb = 0.0f;        // truePeakDb(buf)
};

// Measures bringToTarget took of the buffer it was given, and of that buffer after
// each phase rotation it applied, so that a later call given the very same samples
// can take them instead of measuring again. The caller owns the promise that the
// samples are the same; an empty memo is always right.
struct LoudnessMemo {
    struct Measured {
        std::int32_t rotation = -1;     // index of the applied phase candidate; -1: none
        float loudnessLufs = 0.0f;
        float truePeakDb = 0.0f;
        bool samplePeakKnown = false;
        float samplePeakDb = 0.0f;
    };
    std::vector<Measured> measured;
    bool searched = false;
    PhaseSearch search;
};

// Brings buf to targetLufs under the true-peak ceiling. maxGainDb caps the gain
// (no voice found); rotate allows phase rotation for headroom. The ceiling holds
// even for a take too quiet to measure. False (buf unchanged or only rotated)
// when progress asked to stop between limiter rounds.
// guess names the rotation the search is expected to choose (usually the one the
// last call on this take applied): on three threads or more a copy of buf is
// rotated by it beside the search and taken when the search agrees. The samples
// and the outcome are the same whatever the guess.
bool bringToTarget(AudioBuffer& buf, float targetLufs, float ceilingDb, float maxGainDb, bool rotate,
                   const Progress& progress, LoudnessOutcome& outcome, LoudnessMemo* memo = nullptr,
                   RotationChoice guess = {});

// Median of levels over the frames whose mark is set (frames past the end of the
// marks count as unset); false with fewer than 5 such frames.
bool markedMedianDb(const std::vector<float>& levels, const std::vector<std::uint8_t>& marks, float& out);

// The waveform view of the prepared take in `columns` columns.
struct WaveformView {
    std::vector<float> originalPeak;
    std::vector<float> preparedPeak;
    std::vector<float> rideDb;
    std::vector<std::uint8_t> frameClass;
};

// originalScaleDb lifts the unprocessed take to the prepared loudness. ride, vocal
// and breath are per frame of hop samples (may be empty: no frames). Groups of
// columns go side by side on pool.
void buildWaveformView(const AudioBuffer& original, const AudioBuffer& prepared, float originalScaleDb,
                       std::int32_t columns, std::int32_t hop, const std::vector<float>& ride,
                       const std::vector<std::uint8_t>& vocal, const std::vector<std::uint8_t>& breath,
                       WaveformView& view, WorkPool* pool = nullptr);

// The largest magnitude over the used planes in each of `columns` columns, as the
// waveform view takes them (0 for a column with no frame).
void columnPeaks(const AudioBuffer& buffer, std::int32_t columns, std::vector<float>& out, WorkPool* pool = nullptr);

// The same view with the original's column peaks measured beforehand by columnPeaks
// over its originalFrames frames (the original itself is not needed).
void buildWaveformView(const std::vector<float>& originalColumnPeaks, std::uint64_t originalFrames,
                       const AudioBuffer& prepared,
                       float originalScaleDb, std::int32_t columns, std::int32_t hop, const std::vector<float>& ride,
                       const std::vector<std::uint8_t>& vocal, const std::vector<std::uint8_t>& breath,
                       WaveformView& view, WorkPool* pool = nullptr);

} // namespace sk::prep
