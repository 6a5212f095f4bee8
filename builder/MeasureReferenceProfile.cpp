/*
 * Turns an analysed reference take into the profile record. It reads 24 third-octave tone levels
 * off the analysis curve and flags each as in range when it lies between 1.15 x the median f0 and
 * 1.05 x the top frequency. It adds the spread of the K-weighted samples, a sibilance excess, and
 * scalar measures copied from the analysis. An invalid analysis returns the record's defaults, and
 * kCaptured is set to 1 only on the measured path.
 */
#include "builder/MeasureReferenceProfile.h"

#include "dsp/ChainModel.h"
#include "builder/DeEsserMeasures.h"
#include "dsp/AnalysisMaths.h"
#include "dsp/TakeMeasures.h"
#include "engine/records/ThirdOctaveCurve.h"

#include <array>
#include <cmath>
#include <vector>

namespace sk {

namespace {

// The curve at c, linear in log2 frequency between the grid points around it.
float curveAt(const std::vector<float>& grid, const std::vector<float>& curve, float c)
{
    // This needs a non-empty grid, which the caller checks with n > 0. For example, grid points of
    // 100 and 200 Hz with c at 141.4 Hz give t = 0.5, the midpoint of the two levels.
    const std::size_t n = std::min(grid.size(), curve.size());
    if (c <= grid[0])
        return curve[0];
    if (c >= grid[n - 1])
        return curve[n - 1];
    std::size_t k = 1;
    while (k < n - 1 && grid[k] < c)
        ++k;
    const double x0 = std::log2(static_cast<double>(grid[k - 1]));
    const double x1 = std::log2(static_cast<double>(grid[k]));
    const double t = x1 > x0 ? (std::log2(static_cast<double>(c)) - x0) / (x1 - x0) : 0.0;
    return static_cast<float>(curve[k - 1] + t * (curve[k] - curve[k - 1]));
}

} // namespace

ReferenceProfile measureReferenceProfile(const TakeAnalysis& analysis, const float* samples, std::size_t count,
                                         double sampleRate)
{
    ReferenceProfile p;
    if (!analysis.valid)
        return p;

    // toneDb is used when present; otherwise the spectrum curve is used.
    const std::vector<float>& curve = analysis.toneDb.empty() ? analysis.spectrumDb : analysis.toneDb;
    const std::vector<float>& grid = analysis.gridHz;
    const std::size_t n = std::min(grid.size(), curve.size());
    for (std::size_t i = 0; i < 24; ++i) {
        const float c = kThirdOctaveCentres[i];
        const bool inRange = 1.15f * analysis.f0Median <= c && c <= 1.05f * analysis.topHz;
        // A one-point grid stands for the whole analysed range.
        const bool onGrid = n > 0 && ((c >= grid[0] && c <= grid[n - 1]) || (n == 1 && inRange));
        if (onGrid) {
            p[ReferenceProfile::kToneLevels + i] = curveAt(grid, curve, c);
            p[ReferenceProfile::kInRange + i] = inRange ? 1.0f : 0.0f;
        } else {
            // A centre off the grid gets -60 dB and is never counted as in range.
            p[ReferenceProfile::kToneLevels + i] = -60.0f;
            p[ReferenceProfile::kInRange + i] = 0.0f;
        }
    }

    // Null samples give an empty vector, so the spread and band energies are measured on no
    // samples.
    const std::vector<float> x = samples != nullptr ? std::vector<float>(samples, samples + count) : std::vector<float>();
    std::vector<float> weighted;
    kWeight(weighted, x, sampleRate);
    p[ReferenceProfile::kSpread] = vocalSpread(weighted.data(), weighted.size(), sampleRate, analysis);
    // With fewer than 3 sibilant frames, a fixed 13 dB stands in for the measured excess.
    p[ReferenceProfile::kSibilanceExcess] =
        analysis.sibilantFrames < 3
            ? 13.0f
            : sibilanceExcessDb(analysis.frameClasses, frameBandEnergy(analysis, x, sampleRate, analysis.sibilanceHz));
    p[ReferenceProfile::kMedianF0] = analysis.f0Median;
    p[ReferenceProfile::kCrest] = analysis.crestDb;
    p[ReferenceProfile::kVoiceSeconds] = analysis.voiceSeconds;
    p[ReferenceProfile::kCaptured] = 1.0f;
    return p;
}

} // namespace sk
