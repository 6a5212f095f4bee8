/*
 * Fills and sanitizes the 303-float song analysis record and averages tonal-balance deviations
 * over a tone region. writeDefaults gives the values for a song that has not been heard. sanitize
 * limits each field to a range, substitutes a default for NaN, rescales loudness shares that
 * overflow and clears valid when too little was heard. regionLevel maps bands to centre
 * frequencies and weights the bands near the spectrum's ends less.
 */
#include "master/SongAnalysis.h"

#include "master/ToneRegion.h"

#include <algorithm>
#include <cmath>

namespace sk::master {

namespace {

// NaN becomes nanValue, anything else is limited to lo..hi.
float limit(float v, float nanValue, float lo, float hi) noexcept
{
    // NaN is tested first because std::clamp passes NaN through unchanged.
    if (std::isnan(v))
        return nanValue;
    return std::clamp(v, lo, hi);
}

void limitRange(float* r, std::size_t first, std::size_t last, float nanValue, float lo, float hi) noexcept
{
    // The last index is inclusive, so a run of adjacent fields in their stored order is covered in
    // one call.
    for (std::size_t i = first; i <= last; ++i)
        r[i] = limit(r[i], nanValue, lo, hi);
}

double bandCentre(int band) noexcept
{
    static constexpr double kLowCentres[5] = {19.6862664046074, 24.803141437003124, 31.25, 39.3725328092148,
                                              49.60628287400625};
    // Bands 0 to 4 take their centres from the table; the others use the third-octave formula, so
    // band 17 is 1000 Hz and band 20 is 2000 Hz.
    if (band < 5)
        return kLowCentres[band];
    return 1000.0 * std::pow(2.0, (band - 17) / 3.0);
}

double bandWeight(int band) noexcept
{
    // Bands 0 to 2 weigh 0.25, bands 3 and 4 weigh 0.6, bands 5 to 26 weigh 1, bands 27 and 28
    // weigh 0.6, and higher bands weigh 0.3.
    if (band <= 2)
        return 0.25;
    if (band <= 4)
        return 0.6;
    if (band <= 26)
        return 1.0;
    if (band <= 28)
        return 0.6;
    return 0.3;
}

} // namespace

void SongAnalysis::writeDefaults(float* r) noexcept
{
    using namespace song;
    // Zeroes everything, then sets the fields whose empty value is not 0.
    std::fill(r, r + kCount, 0.0f);
    r[sampleRate] = 48000.0f;
    r[integratedLufs] = r[maxShortTermLufs] = r[maxMomentaryLufs] = -70.0f;
    r[truePeakDbtp] = r[samplePeakDbfs] = -100.0f;
    r[dcDb + 0] = r[dcDb + 1] = -150.0f;
    r[correlation] = 1.0f;
    r[lowSideToMid] = r[sideToMid] = -60.0f;
}

void SongAnalysis::sanitize(float* r) noexcept
{
    using namespace song;
    const auto limitAll = [r](RecordField f, float nanValue, float lo, float hi) {
        limitRange(r, f.index, f.end() - 1, nanValue, lo, hi);
    };
    // The negated test also turns a NaN flag into 0.
    if (!(r[valid] >= 0.0f && r[valid] <= 1.0f))
        r[valid] = 0.0f;
    r[sampleRate] = limit(r[sampleRate], 48000.0f, 8000.0f, 384000.0f);
    // Relies on the stored order: each range covers the adjacent fields from the first to the last
    // field named.
    limitRange(r, secondsHeard, gatedSeconds, 0.0f, 0.0f, 1000000.0f);
    limitRange(r, integratedLufs, maxMomentaryLufs, -70.0f, -70.0f, 10.0f);
    r[loudnessRange] = limit(r[loudnessRange], 0.0f, 0.0f, 60.0f);
    limitRange(r, truePeakDbtp, samplePeakDbfs, -100.0f, -150.0f, 20.0f);
    r[peakToLoudness] = limit(r[peakToLoudness], 0.0f, -20.0f, 80.0f);
    limitAll(dcDb, -150.0f, -200.0f, 0.0f);
    r[correlation] = limit(r[correlation], 1.0f, -1.0f, 1.0f);
    limitRange(r, lowSideToMid, sideToMid, -60.0f, -100.0f, 30.0f);
    r[midShare] = limit(r[midShare], 0.0f, -60.0f, 10.0f);
    limitAll(bandLevels, -60.0f, -120.0f, 10.0f);
    limitAll(bandSideToMid, -60.0f, -100.0f, 30.0f);
    limitAll(bandDeviations, 0.0f, -60.0f, 60.0f);
    limitAll(rangeP10, -60.0f, -150.0f, 10.0f);
    limitAll(rangeMedian, -40.0f, -150.0f, 10.0f);
    limitAll(rangeP90, -30.0f, -150.0f, 10.0f);
    limitAll(rangeP99, -25.0f, -150.0f, 10.0f);
    limitAll(regionMedian, -20.0f, -100.0f, 10.0f);
    limitAll(regionP95, -15.0f, -100.0f, 10.0f);

    // Shares are limited to 0..1. If their sum then exceeds 1.01 they are scaled to sum to 1, so a
    // sum of 1.25 multiplies each share by 0.8. Sums up to 1.01 are left unchanged as rounding
    // slack.
    limitAll(loudnessShares, 0.0f, 0.0f, 1.0f);
    double sum = 0.0;
    for (std::size_t i = loudnessShares; i < loudnessShares.end(); ++i)
        sum += r[i];
    if (sum > 1.01) {
        const double scale = 1.0 / sum;
        for (std::size_t i = loudnessShares; i < loudnessShares.end(); ++i)
            r[i] = static_cast<float>(r[i] * scale);
    }

    limitRange(r, countedHops, loudHops, 0.0f, 0.0f, 1000000000.0f);
    r[tonalOffset] = limit(r[tonalOffset], 0.0f, -60.0f, 60.0f);

    // Checked after clamping: under one second heard or fewer than 4 counted hops marks the record
    // invalid, though its fields are kept.
    if (r[secondsHeard] < 1.0f || r[countedHops] < 4.0f)
        r[valid] = 0.0f;
}

float regionLevel(const SongAnalysis& analysis, int region) noexcept
{
    const int index = std::clamp(region, 0, static_cast<int>(kToneRegionCount) - 1);
    const ToneRegion& row = kToneRegions[static_cast<std::size_t>(index)];
    const double low = row.lowHz;
    const double high = row.highHz;
    double sum = 0.0;
    double weights = 0.0;
    for (int band = 0; band < static_cast<int>(song::bandDeviations.count); ++band) {
        const double centre = bandCentre(band);
        // The range is half-open, so a centre exactly at highHz is not counted in this region.
        if (centre >= low && centre < high) {
            const double w = bandWeight(band);
            sum += w * analysis[song::bandDeviations + static_cast<std::size_t>(band)];
            weights += w;
        }
    }
    // Weighted mean: deviations 2 and -1 at weight 1 and 3 at weight 0.6 give (2 - 1 + 1.8) / 2.6,
    // about 1.08 dB.
    return weights > 0.0 ? static_cast<float>(sum / weights) : 0.0f;
}

} // namespace sk::master
