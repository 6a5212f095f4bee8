/*
 * Holds the settings record's defaults and its repair pass. writeDefaults zeroes all 94 floats and
 * then sets each non-zero default, so valid, every band's gain and depth, the makeup gains, the
 * low-mono frequency, width, glue mix and gain start at 0. sanitize works in place: numeric fields
 * are clamped to fixed ranges with NaN replaced by a per-field value, on/off fields are forced to
 * exactly 0 or 1, and the two choice fields are rounded to whole numbers.
 */
#include "master/MasterSettings.h"

#include <algorithm>
#include <cmath>

namespace sk::master {

namespace {

float limit(float v, float nanValue, float lo, float hi) noexcept
{
    // NaN has to be caught first because std::clamp returns it unchanged; infinities clamp to lo
    // or hi.
    if (std::isnan(v))
        return nanValue;
    return std::clamp(v, lo, hi);
}

// NaN and anything at or below 0.5 become 0, so a damaged switch turns its section off.
float flag(float v) noexcept { return v > 0.5f ? 1.0f : 0.0f; }

} // namespace

void MasterSettings::writeDefaults(float* r) noexcept
{
    using namespace field;
    // Zero is the default for every float not named below, including valid, so a default record is
    // not valid.
    std::fill(r, r + kCount, 0.0f);
    r[targetLufs] = -14.0f;
    r[ceilingDbtp] = -1.0f;
    r[toneOn] = 1.0f;
    for (std::size_t b = 0; b < 8; ++b) {
        r[bandAt(b) + band::freqHz] = 1000.0f;
        r[bandAt(b) + band::q] = 0.8f;
    }
    r[dynamicsOn] = 1.0f;
    r[crossLowHz] = 120.0f;
    r[crossHighHz] = 3000.0f;
    // Covers all three compressor bands, as do the ratio line and limitAll below.
    std::fill(r + thresholdDb, r + thresholdDb.end(), -20.0f);
    std::fill(r + ratio, r + ratio.end(), 1.5f);
    r[attackMs + 0] = 30.0f;
    r[attackMs + 1] = 10.0f;
    r[attackMs + 2] = 5.0f;
    r[releaseMs + 0] = 250.0f;
    r[releaseMs + 1] = 150.0f;
    r[releaseMs + 2] = 80.0f;
    r[lowMonoOn] = 1.0f;
    r[widthOn] = 1.0f;
    r[glueOn] = 1.0f;
    r[glueType] = 1.0f;
    r[glueDrive] = 0.6f;
    r[limiterOn] = 1.0f;
    r[limiterReleaseMs] = 80.0f;
    r[limiterAutoRelease] = 1.0f;
    r[limiterKneeDb] = 1.0f;
    r[expectedLufs] = -70.0f;
    r[expectedPeakDbtp] = -100.0f;
    r[deHarshOn] = 1.0f;
    r[toneAmount] = 1.0f;
    r[dynamicsAmount] = 1.0f;
    r[glueAmount] = 1.0f;
}

void MasterSettings::sanitize(float* r) noexcept
{
    using namespace field;
    const auto limitAll = [r](RecordField f, float nanValue, float lo, float hi) {
        for (std::size_t i = f.index; i < f.end(); ++i)
            r[i] = limit(r[i], nanValue, lo, hi);
    };
    // Unlike the flags, an in-range valid value is kept as it is; NaN or a value outside 0..1
    // becomes 0.
    if (!(r[valid] >= 0.0f && r[valid] <= 1.0f))
        r[valid] = 0.0f;
    r[targetLufs] = limit(r[targetLufs], -14.0f, -40.0f, 0.0f);
    r[ceilingDbtp] = limit(r[ceilingDbtp], -1.0f, -12.0f, 0.0f);
    r[inputTrimDb] = limit(r[inputTrimDb], 0.0f, -24.0f, 24.0f);
    r[toneOn] = flag(r[toneOn]);
    for (std::size_t b = 0; b < 8; ++b) {
        float* f = r + bandAt(b);
        // Rounded after clamping, so 2.6 becomes 3; types 3 and 4 are kept and design as peaks.
        f[band::type] = std::round(limit(f[band::type], 0.0f, 0.0f, 5.0f));
        f[band::freqHz] = limit(f[band::freqHz], 1000.0f, 20.0f, 20000.0f);
        f[band::gainDb] = limit(f[band::gainDb], 0.0f, -12.0f, 12.0f);
        f[band::q] = limit(f[band::q], 0.8f, 0.1f, 18.0f);
        f[band::dynDepthDb] = limit(f[band::dynDepthDb], 0.0f, 0.0f, 12.0f);
        f[band::dynThresholdDb] = limit(f[band::dynThresholdDb], 0.0f, -60.0f, 30.0f);
    }
    r[dynamicsOn] = flag(r[dynamicsOn]);
    // The two crossover ranges, 40-500 Hz and 1000-8000 Hz, do not overlap, so the low crossover
    // always stays below the high one.
    r[crossLowHz] = limit(r[crossLowHz], 120.0f, 40.0f, 500.0f);
    r[crossHighHz] = limit(r[crossHighHz], 3000.0f, 1000.0f, 8000.0f);
    limitAll(thresholdDb, -20.0f, -80.0f, 0.0f);
    limitAll(ratio, 1.5f, 1.0f, 10.0f);
    limitAll(attackMs, 10.0f, 0.1f, 300.0f);
    limitAll(releaseMs, 150.0f, 5.0f, 3000.0f);
    limitAll(makeupDb, 0.0f, -12.0f, 12.0f);
    r[lowMonoOn] = flag(r[lowMonoOn]);
    r[lowMonoHz] = limit(r[lowMonoHz], 0.0f, 0.0f, 400.0f);
    r[widthOn] = flag(r[widthOn]);
    r[widthDb] = limit(r[widthDb], 0.0f, -12.0f, 12.0f);
    r[glueOn] = flag(r[glueOn]);
    // A choice of 0, 1 or 2; NaN gives 1, the default.
    r[glueType] = std::round(limit(r[glueType], 1.0f, 0.0f, 2.0f));
    r[glueDrive] = limit(r[glueDrive], 0.6f, 0.2f, 6.0f);
    r[glueMix] = limit(r[glueMix], 0.0f, 0.0f, 1.0f);
    r[gainDb] = limit(r[gainDb], 0.0f, -40.0f, 40.0f);
    r[limiterOn] = flag(r[limiterOn]);
    r[limiterReleaseMs] = limit(r[limiterReleaseMs], 80.0f, 1.0f, 1000.0f);
    r[limiterAutoRelease] = flag(r[limiterAutoRelease]);
    r[limiterKneeDb] = limit(r[limiterKneeDb], 1.0f, 0.0f, 6.0f);
    // -70 LUFS is both the floor and the NaN replacement for the expected loudness.
    r[expectedLufs] = limit(r[expectedLufs], -70.0f, -70.0f, 10.0f);
    r[expectedPeakDbtp] = limit(r[expectedPeakDbtp], -100.0f, -150.0f, 20.0f);
    r[limiterReductionDb] = limit(r[limiterReductionDb], 0.0f, 0.0f, 60.0f);
    limitAll(plannedReductionDb, 0.0f, 0.0f, 40.0f);
    r[deHarshOn] = flag(r[deHarshOn]);
    limitAll(toneAmount, 1.0f, 0.0f, 1.5f);
    limitAll(dynamicsAmount, 1.0f, 0.0f, 1.5f);
    limitAll(glueAmount, 1.0f, 0.0f, 1.5f);
}

} // namespace sk::master
