// The make-up matcher: the loudness a take's level profile would have after a gain and
// a peak limiter, and the gain change that reaches a target loudness.
#include "builder/ChainBuilder.h"
#include "dsp/AnalysisMaths.h"

#include <algorithm>
#include <cmath>

namespace sk {

float ChainBuilder::levelAfterGain(const LevelProfile& profile, float gainDb, float ceilingDb)
{
    const double g = std::pow(10.0, 0.05 * static_cast<double>(gainDb));
    const double ceiling = std::pow(10.0, 0.05 * static_cast<double>(ceilingDb));
    const double release = std::exp(-12.5 * profile.sliceSeconds); // an 80 ms time constant
    const std::size_t n = std::min(profile.peaks.size(), profile.energies.size());
    const std::size_t group = static_cast<std::size_t>(std::max<std::int32_t>(1, profile.slicesPer100ms));
    std::vector<double> blocks;
    blocks.reserve(n / group + 1);
    double h = 1.0;
    double sum = 0.0;
    std::size_t inGroup = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // The larger of this slice's peak and the next one's gives the limiter one slice of
        // lookahead.
        const double next = j + 1 < n ? profile.peaks[j + 1] : 0.0;
        const double p = g * std::max(static_cast<double>(profile.peaks[j]), next);
        const double t = p > ceiling ? ceiling / p : 1.0;
        // The gain drops at once to the needed reduction and recovers toward it by 1 - release per
        // slice. With 1 ms slices, release is about 0.9876, so 1.24 % of the gap closes in each
        // slice.
        h = t < h ? t : h + (t - h) * (1.0 - release);
        // Each slice's energy is scaled by the square of the gain and limiter reduction combined.
        sum += (h * g) * (h * g) * profile.energies[j];
        if (++inGroup == group) {
            // Groups of about 100 ms are averaged into blocks, and a trailing partial group is
            // dropped.
            blocks.push_back(sum / static_cast<double>(group));
            sum = 0.0;
            inGroup = 0;
        }
    }
    return integratedLoudness(blocks);
}

float ChainBuilder::matchMakeupGain(const MakeupCapture& capture, const LevelProfile& profile)
{
    const float g0 = (*capture.settings)[ChainSettings::kOutputGain];
    const float target = *capture.target;
    float g = g0;
    // Each pass moves g by the target minus the predicted level. Passes are repeated because
    // limiting makes the level rise less than the gain. With g0 0, target -14 and a prediction of
    // -18, g becomes 4; if limiting then leaves -14.6, g becomes 4.6.
    for (int pass = 0; pass < 9; ++pass) {
        const float level = levelAfterGain(profile, g, -1.0f);
        g = std::clamp(target - level + g, g0 - 12.0f, g0 + 12.0f);
    }
    const float level = levelAfterGain(profile, g, -1.0f);
    // The result is the change from g0, between -12 and 12 dB, predicted under a -1 dB ceiling.
    return std::clamp(target - level + g, g0 - 12.0f, g0 + 12.0f) - g0;
}

} // namespace sk
