/*
 * Tracks, per analysis frame, how far a band stands above a broad reference band. It splits that
 * difference into a part explained by the voice's pitch and a slower phrase trend. trackBand
 * measures both levels in one bandLevelsDb call and passes them to trackBandFromLevels. That
 * function fills the slope, the pitch term, the median and the trend, and sets valid only when
 * every step completes.
 */
#include "prep/BandTrack.h"

#include "prep/BufferMeasures.h"
#include "prep/CurveSmoothing.h"
#include "prep/LevelMeasures.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

void trackBand(const std::vector<float>& mono, double sampleRate, const ControlGrid& grid, const FrameMap& map,
               std::int32_t kind, double frequencyHz, double q, BandTrack& track)
{
    BandLevelRequest bands[2];
    trackBandRequests(kind, frequencyHz, q, track, bands);
    bandLevelsDb(mono, sampleRate, grid, bands, 2);
    trackBandFromLevels(grid, map, track);
}

void trackBandRequests(std::int32_t kind, double frequencyHz, double q, BandTrack& track, BandLevelRequest* bands)
{
    bands[0] = {kind, frequencyHz, q, 1, 12.0f, &track.bandDb};
    // The reference is the same wide band at 1700 Hz, Q 0.5, whatever band is tracked.
    bands[1] = {1, 1700.0, 0.5, 1, 12.0f, &track.referenceDb};
}

void trackBandFromLevels(const ControlGrid& grid, const FrameMap& map, BandTrack& track, WorkPool* pool)
{
    // Cleared first, so each early return leaves the track marked invalid.
    track.valid = 0;
    const auto n = static_cast<std::size_t>(std::max(0, map.frameCount));
    if (n == 0 || track.bandDb.empty())
        return;

    const std::size_t lastBlock = track.bandDb.size() - 1;
    const auto hop = static_cast<std::int64_t>(map.hop);
    const auto step = static_cast<std::int64_t>(std::max(1, grid.step));
    std::vector<float> d(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Each frame reads the block that holds its centre sample, capped at the last block. With
        // hop 480 and step 64, frame 3 (sample 1680) falls in block 26.
        const std::int64_t centre = std::max<std::int64_t>(0, static_cast<std::int64_t>(k) * hop + hop / 2);
        const std::size_t block = std::min(static_cast<std::size_t>(centre / step), lastBlock);
        d[k] = track.bandDb[block] - track.referenceDb[block];
    }

    auto isVoiced = [&](std::size_t k) { return k < map.voiced.size() && k < map.pitchHz.size() && map.voiced[k] != 0; };
    std::vector<float> pitches;
    for (std::size_t k = 0; k < n; ++k)
        if (isVoiced(k))
            pitches.push_back(map.pitchHz[k]);
    // Fewer than 20 voiced frames leave the track invalid. The same frames are counted below, so
    // count is then at least 20 and N is never zero.
    if (pitches.size() < 20)
        return;
    const float centre = percentile(pitches, 50.0f);

    // Least-squares slope of (band - reference) on octaves of pitch.
    std::vector<float> octaves(n, 0.0f);
    double sumE = 0.0, sumE2 = 0.0, sumD = 0.0, sumED = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!isVoiced(k))
            continue;
        const float e = std::clamp(std::log2(map.pitchHz[k] / centre), -1.5f, 1.5f);
        octaves[k] = e;
        sumE += e;
        sumE2 += static_cast<double>(e) * e;
        sumD += d[k];
        sumED += static_cast<double>(e) * d[k];
        ++count;
    }
    const double N = static_cast<double>(count);
    const double meanE = sumE / N;
    const double variance = sumE2 / N - meanE * meanE;
    float slope = 0.0f;
    // The threshold on the variance equals a standard deviation of 0.08 octave.
    if (variance > 0.0064) // a held note says nothing about the pitch's share
        slope = static_cast<float>(std::clamp((sumED - meanE * sumD) / (variance * N), -24.0, 6.0));
    track.slopeDbPerOctave = slope;

    std::vector<std::uint8_t> keep(n, 0);
    track.pitchTermDb.assign(n, 0.0f);
    for (std::size_t k = 0; k < n; ++k)
        if (isVoiced(k)) {
            keep[k] = 1;
            track.pitchTermDb[k] = slope * octaves[k];
        }
    fillFromNearest(track.pitchTermDb, keep, 0.0f);
    gaussianSmooth(track.pitchTermDb, 2.0f);

    std::vector<float> rest(n), voicedRest;
    for (std::size_t k = 0; k < n; ++k) {
        rest[k] = d[k] - track.pitchTermDb[k];
        if (keep[k] != 0)
            voicedRest.push_back(rest[k]);
    }
    // The median of the pitch-free remainder over voiced frames; it is passed on to phraseTrend
    // and fillOutsidePhrases, and the cut curve uses it as the trend's floor.
    track.medianDb = percentile(voicedRest, 50.0f);

    std::vector<float> trend;
    phraseTrend(rest, map, 60, 15.0f, track.medianDb, trend, pool);
    fillOutsidePhrases(trend, map, track.medianDb, track.trendDb);
    gaussianSmooth(track.trendDb, 3.0f);
    track.valid = 1;
}

} // namespace sk::prep
