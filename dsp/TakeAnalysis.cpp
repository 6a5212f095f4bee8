#include "dsp/TakeAnalysis.h"

#include "dsp/AnalysisMaths.h"

#include <algorithm>
#include <cmath>

namespace sk {

void TakeAnalysis::buildToneCurve(const std::vector<double>& harmonicSums,
                                  const std::vector<std::int32_t>& harmonicCounts, int voicedFrames)
{
    const std::size_t n = gridHz.size();
    envelopeDb.assign(n, -200.0f);
    toneDb.assign(n, 0.0f);
    if (n == 0) {
        toneDb.clear();
        return;
    }
    const std::int32_t needed = std::max(10, voicedFrames / 5);
    const std::size_t known = std::min({n, harmonicSums.size(), harmonicCounts.size()});
    for (std::size_t i = 0; i < known; ++i)
        if (harmonicCounts[i] >= needed)
            envelopeDb[i] = static_cast<float>(
                10.0 * std::log10(harmonicSums[i] / static_cast<double>(harmonicCounts[i]) + 1e-30));

    // A spectrum shorter than the grid (never from the analyser) reads as 0 dB.
    auto spectrumAt = [this](std::size_t i) { return i < spectrumDb.size() ? spectrumDb[i] : 0.0f; };
    // Known is decided once, before the alignment offset moves the values.
    std::vector<char> knownPoint(n);
    for (std::size_t i = 0; i < n; ++i)
        knownPoint[i] = envelopeDb[i] > -150.0f;
    auto isKnown = [&knownPoint](std::size_t i) { return knownPoint[i] != 0; };

    // The harmonic envelope has no absolute reference of its own: it is moved onto the
    // spectrum where both are reliable, over the first strong harmonics.
    const float f0 = f0Median > 50.0f ? f0Median : 150.0f;
    const float lo = std::max(5.0f * f0, 450.0f);
    const float hi = std::max(std::min(12.0f * f0, 1800.0f), 1.5f * lo);
    std::vector<float> differences;
    for (std::size_t i = 0; i < n; ++i)
        if (gridHz[i] >= lo && gridHz[i] <= hi && isKnown(i))
            differences.push_back(spectrumAt(i) - envelopeDb[i]);
    if (differences.size() < 3)
        for (std::size_t i = 0; i < n; ++i)
            if (gridHz[i] >= 300.0f && gridHz[i] <= 3000.0f && isKnown(i))
                differences.push_back(spectrumAt(i) - envelopeDb[i]);
    const float offset = percentile(differences, 50.0f);
    for (std::size_t i = 0; i < n; ++i)
        if (isKnown(i))
            envelopeDb[i] += offset;

    const float h = std::clamp(5.0f * f0, 400.0f, 1000.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const float f = gridHz[i];
        const float s = spectrumAt(i);
        if (isKnown(i) && f < 1.6f * h) {
            const float e = envelopeDb[i];
            toneDb[i] = f <= h ? e : e + (s - e) * std::log2(f / h) / std::log2(1.6f);
        } else {
            toneDb[i] = s;
        }
    }
}

} // namespace sk
