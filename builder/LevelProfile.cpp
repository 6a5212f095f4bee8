/*
 * Measures a take once as per-slice raw peaks and K-weighted mean squares. The K-weighting shelf
 * and high-pass run on without reset across slices, so each slice's energy carries the filter
 * state from the slice before.
 */
#include "builder/LevelProfile.h"

#include "dsp/ChainModel.h"
#include "dsp/BiquadSection.h"

#include <algorithm>
#include <cmath>

namespace sk {

void measureLevelProfile(LevelProfile& out, const std::vector<float>& x, double sampleRate)
{
    out = LevelProfile{};
    // NaN, zero, negative and very large rates all leave the empty profile set just above.
    if (!(sampleRate > 0.0 && sampleRate < 1e7))
        return;
    // 48 kHz gives 48-sample slices of 0.001 s, 100 per 100 ms. 44.1 kHz gives 44 samples, still
    // 100 per 100 ms. 4 kHz is raised to 8 samples, 0.002 s, 50 per 100 ms.
    const auto slice = std::max<std::int64_t>(8, std::llround(0.001 * sampleRate));
    out.sliceSeconds = static_cast<double>(slice) / sampleRate;
    out.slicesPer100ms = static_cast<std::int32_t>(std::max<long>(1, std::lround(0.1 / out.sliceSeconds)));
    const auto n = static_cast<std::int64_t>(x.size());
    out.peaks.reserve(static_cast<std::size_t>(n / slice + 1));
    out.energies.reserve(static_cast<std::size_t>(n / slice + 1));

    const KWeightingStages k = kWeightingStages(sampleRate);
    BiquadSection shelf{k.shelf};
    BiquadSection highPass{k.highPass};
    for (std::int64_t start = 0; start + slice <= n; start += slice) {
        float peak = 0.0f;
        double sum = 0.0;
        for (std::int64_t i = start; i < start + slice; ++i) {
            const float v = x[static_cast<std::size_t>(i)];
            // The peak is taken from the unweighted sample, while the energy is taken from the
            // weighted one.
            peak = std::max(peak, std::fabs(v));
            const auto s = static_cast<float>(shelf.process(static_cast<double>(v)));
            const auto w = static_cast<float>(highPass.process(static_cast<double>(s)));
            sum += static_cast<double>(w) * w;
        }
        out.peaks.push_back(peak);
        out.energies.push_back(static_cast<float>(sum / static_cast<double>(slice)));
    }
}

} // namespace sk
