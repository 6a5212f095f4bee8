/*
 * Turns the analyser's raw results into the tone curve and answers per-class statistics over the
 * frames. buildToneCurve keeps the grid points with enough harmonic measurements, shifts that
 * envelope onto the long-term spectrum by a median difference, then hands over to the spectrum
 * above a frequency tied to f0Median. frameOfSample maps a sample position to a frame, and
 * classMedianOfBlocks uses it to test each block's centre. Every statistic reads frameClasses, hop
 * and frameLength, so these must be filled first.
 */
#include "dsp/TakeAnalysis.h"

#include "dsp/AnalysisMaths.h"
#include "dsp/FrameClass.h"
#include "dsp/VoiceBandFilter.h"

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
    // A point counts only with at least max(10, voicedFrames / 5) harmonic measurements: 200
    // voiced frames need 40, and 30 voiced frames need 10.
    const std::int32_t needed = std::max(10, voicedFrames / 5);
    // Indices past the shortest of the three vectors stay at -200 and count as unknown.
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
    // With f0 = 200 the band is 1000 to 1800 Hz; with f0 = 100 it is 500 to 1200 Hz. hi is at
    // least 1.5 times lo, so the band never collapses.
    const float hi = std::max(std::min(12.0f * f0, 1800.0f), 1.5f * lo);
    std::vector<float> differences;
    for (std::size_t i = 0; i < n; ++i)
        if (gridHz[i] >= lo && gridHz[i] <= hi && isKnown(i))
            differences.push_back(spectrumAt(i) - envelopeDb[i]);
    // With fewer than 3 points in that band, the 300 to 3000 Hz points are added so the median has
    // more to work with.
    if (differences.size() < 3)
        for (std::size_t i = 0; i < n; ++i)
            if (gridHz[i] >= 300.0f && gridHz[i] <= 3000.0f && isKnown(i))
                differences.push_back(spectrumAt(i) - envelopeDb[i]);
    // The median makes a few odd harmonics unable to drag the whole envelope.
    const float offset = percentile(differences, 50.0f);
    for (std::size_t i = 0; i < n; ++i)
        if (isKnown(i))
            envelopeDb[i] += offset;

    // With f0 = 150 the handover is at 750 Hz, and the curve reaches the spectrum at 1.6 × 750 =
    // 1200 Hz.
    const float h = std::clamp(5.0f * f0, 400.0f, 1000.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const float f = gridHz[i];
        const float s = spectrumAt(i);
        if (isKnown(i) && f < 1.6f * h) {
            const float e = envelopeDb[i];
            // The blend is linear in log frequency: at h × √1.6 ≈ 1.26h the tone is halfway
            // between envelope and spectrum.
            toneDb[i] = f <= h ? e : e + (s - e) * std::log2(f / h) / std::log2(1.6f);
        } else {
            // Unknown points and everything from 1.6h up follow the spectrum alone.
            toneDb[i] = s;
        }
    }
}

std::int64_t TakeAnalysis::frameOfSample(std::int64_t sample) const noexcept
{
    const auto frames = static_cast<std::int64_t>(frameClasses.size());
    if (frames == 0 || hop <= 0)
        return -1;
    // Truncation toward zero lands every small negative position in frame 0.
    const std::int64_t f = (sample + hop / 2 - frameLength / 2) / hop;
    return std::clamp<std::int64_t>(f, 0, frames - 1);
}

float TakeAnalysis::classPercentile(const std::vector<float>& values, std::uint8_t frameClass, float percent) const
{
    std::vector<float> kept;
    const std::size_t n = std::min(frameClasses.size(), values.size());
    for (std::size_t i = 0; i < n; ++i)
        if (frameClasses[i] == frameClass && values[i] > -190.0f)
            kept.push_back(values[i]);
    // At least 6 values are needed before a percentile is given.
    if (kept.size() <= 5)
        return -99.0f;
    const double last = static_cast<double>(kept.size() - 1);
    // For percent 90 with 11 values, last = 10 and k = floor(9.0) = 9.
    const auto k = static_cast<std::size_t>(std::clamp(std::floor(static_cast<double>(percent) * 0.01 * last), 0.0, last));
    std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(k), kept.end());
    return kept[k];
}

float TakeAnalysis::classMedianOfBlocks(const std::vector<float>& values, std::int64_t spacing,
                                        std::uint8_t frameClass) const
{
    std::vector<float> kept;
    if (spacing >= 1 && !frameClasses.empty())
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Each block is judged by its centre only, e.g. spacing 4800 gives centres 2400, 7200,
            // and so on.
            const std::int64_t centre = spacing / 2 + static_cast<std::int64_t>(i) * spacing;
            if (frameClasses[static_cast<std::size_t>(frameOfSample(centre))] == frameClass)
                kept.push_back(values[i]);
        }
    if (kept.empty())
        return 0.0f;
    // This is the lower median: with 4 values, k = 1 picks the second smallest.
    const std::size_t k = (kept.size() - 1) / 2;
    std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(k), kept.end());
    return kept[k];
}

float TakeAnalysis::voiceBandLevel(const float* samples, std::size_t count, double rate) const
{
    if (samples == nullptr || count == 0 || hop <= 0)
        return 0.0f;
    // A fresh filter filters the whole take once, so each frame sees the filter's history rather
    // than a cold start.
    VoiceBandFilter filter(rate);
    std::vector<float> y(count);
    for (std::size_t i = 0; i < count; ++i)
        y[i] = filter.process(samples[i]);
    std::vector<float> levels;
    const auto step = static_cast<std::size_t>(hop);
    const auto length = static_cast<std::size_t>(std::max(frameLength, 0));
    for (std::size_t f = 0; f < frameClasses.size(); ++f) {
        // Frames start at f × hop, and the last ones are cut at count.
        const std::size_t start = f * step;
        if (frameClasses[f] != classByte(FrameClass::voiced) || start >= count)
            continue;
        const std::size_t end = std::min(start + length, count);
        double energy = 0.0;
        for (std::size_t i = start; i < end; ++i)
            energy += static_cast<double>(y[i]) * y[i];
        // Frames with zero energy are skipped, which avoids taking the log of zero.
        if (energy > 0.0)
            levels.push_back(static_cast<float>(10.0 * std::log10(energy)));
    }
    // With fewer than 21 such frames, 0 is returned as the no-result value.
    if (levels.size() < 21)
        return 0.0f;
    const std::size_t k = (levels.size() - 1) / 2;
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(k), levels.end());
    return levels[k];
}

} // namespace sk
