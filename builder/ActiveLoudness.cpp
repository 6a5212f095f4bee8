/*
 * Averages a take's K-weighted voiced block levels in power and returns LUFS, or -30 when the
 * input or sample rate is unusable.
 */
#include "builder/ActiveLoudness.h"

#include "dsp/ChainModel.h"
#include "dsp/TakeMeasures.h"

#include <algorithm>
#include <cmath>

namespace sk {

float activeLoudness(const TakeAnalysis& take, const std::vector<float>& x, double sampleRate)
{
    if (x.empty() || !(sampleRate > 0.0 && sampleRate < 1e7))
        return -30.0f;
    std::vector<float> weighted;
    kWeight(weighted, x, sampleRate);
    std::vector<float> levels;
    voiceBlockLevels(weighted.data(), static_cast<std::int64_t>(weighted.size()), sampleRate, take, levels, false);
    if (levels.empty())
        return -30.0f;
    double mean = 0.0;
    for (float l : levels)
        mean += std::pow(10.0, (static_cast<double>(l) + 0.691) / 10.0);
    mean /= static_cast<double>(levels.size());
    return static_cast<float>(10.0 * std::log10(std::max(1e-30, mean)) - 0.691);
}

} // namespace sk
