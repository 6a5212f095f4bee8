// The measuring tools of the builder's compressor and dynamic-band stages: a band's
// envelope against the broadband envelope, the compressor's gain computer over
// decimated or full-rate envelopes, and loudness-drop probes that render the take.
#include "builder/ActiveLoudness.h"
#include "builder/ChainBuilder.h"
#include "dsp/ChainModel.h"
#include "dsp/AnalysisMaths.h"
#include "dsp/BiquadSection.h"
#include "dsp/FastMath.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// The analysis frame that sample j belongs to, held to the take's frames; -1 when the
// take has none.
std::int64_t frameOfSample(std::int64_t j, const TakeAnalysis& take) noexcept
{
    const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
    if (frames == 0 || take.hop <= 0)
        return -1;
    const std::int64_t shifted = j + take.hop / 2 - take.frameLength / 2;
    // Floor division for negative offsets, e.g. shifted -768 with hop 512 gives -2 before the
    // clamp raises it to frame 0.
    const std::int64_t f = shifted >= 0 ? shifted / take.hop : -((-shifted + take.hop - 1) / take.hop);
    return std::clamp<std::int64_t>(f, 0, frames - 1);
}

// The p95 and mean of the block means that count.
void blockStatistics(std::vector<float>& counted, float& p95, float& mean)
{
    // With no counted blocks both results are 0.
    if (counted.empty()) {
        p95 = 0.0f;
        mean = 0.0f;
        return;
    }
    double sum = 0.0;
    for (float v : counted)
        sum += v;
    mean = static_cast<float>(sum / static_cast<double>(counted.size()));
    // Index of the 95th percentile by truncation: 21 values give k = floor(0.95 * 20) = 19.
    // nth_element reorders the caller's vector.
    const auto k = static_cast<std::size_t>(0.95 * static_cast<double>(counted.size() - 1));
    std::nth_element(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(k), counted.end());
    p95 = counted[k];
}

bool marked(const std::vector<std::uint8_t>& mask, std::size_t block) noexcept
{
    // Blocks beyond the mask's end are never counted.
    return block < mask.size() && mask[block] != 0;
}

enum class ProbeThreshold { AboveLevel, FromLevel };

// Renders a copy of the signal through a compressor set up as the probe's settings say
// and returns R minus its voice loudness, held to 0..30.
float loudnessDrop(const TakeAnalysis& take, const std::vector<float>& signal, double rate, std::int32_t blockLength,
                   const ChainBuilder::CompressorProbe& probe, float reference, bool second, ProbeThreshold rule)
{
    const ChainSettings& s = *probe.settings;
    const std::size_t base = second ? ChainSettings::kCompressor2 : ChainSettings::kCompressor1;
    const float ratio = s[base + 1];
    const float knee = s[base + 2];
    const float attackMs = s[base + 3];
    const float releaseMs = s[base + 4];
    const float slowReleaseMs = second ? s[base + 5] : releaseMs;
    const float t = second ? *probe.threshold : s[ChainSettings::kCompressor1];
    const float v = *probe.level;
    const float k = *probe.scale;
    float threshold;
    // AboveLevel raises the threshold by half the level over the scale; FromLevel lowers it by the
    // shortfall of the level below the stage's second-reduction value over the scale. With t -20,
    // level 4, scale 2 and a second reduction of 6: AboveLevel gives -19, FromLevel -20 - (6 - 4)
    // / 2 = -21.
    if (rule == ProbeThreshold::AboveLevel)
        threshold = t + 0.5f * v / k;
    else
        threshold =
            t - ((second ? s[ChainSettings::kComp2SecondReduction] : s[ChainSettings::kComp1SecondReduction]) - v) / k;

    CompressorStage c;
    c.sampleRate = rate;
    c.channels = 1;
    c.powerMode = second ? 1 : 0;
    // One-pole coefficients exp(-1 / (time * rate)): attack is floored at 0.05 ms and both
    // releases at 1 ms; the first stage reuses its release as the slow release. A ratio below 1 is
    // treated as 1, giving slope 0.
    c.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / rate));
    c.mixGlide = static_cast<float>(1.0 - std::exp(-1066.6667 / rate));
    c.attackCoef = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(attackMs), 0.05) * 0.001 * rate)));
    c.releaseCoef = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(releaseMs), 1.0) * 0.001 * rate)));
    c.slowReleaseCoef =
        static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(slowReleaseMs), 1.0) * 0.001 * rate)));
    c.slope = 1.0f - 1.0f / std::max(ratio, 1.0f);
    c.kneeDb = std::max(knee, 0.0f);
    c.thresholdDb = threshold;
    c.makeupDb = 0.0f;
    // Makeup 0 and a full wet mix, so the loudness drop measures gain reduction alone.
    c.mix = c.mixTarget = 1.0f;

    std::vector<float> copy = signal;
    const auto n = static_cast<std::int64_t>(copy.size());
    const std::int64_t step = std::max<std::int32_t>(1, blockLength);
    for (std::int64_t start = 0; start < n; start += step) {
        float* channel = copy.data() + start;
        // The copy is processed in place in blocks of blockLength samples (at least 1), the last
        // block possibly shorter; the compressor's state carries across blocks.
        c.process(&channel, static_cast<int>(std::min(step, n - start)));
    }
    // The drop below the reference loudness, clamped to 0..30 dB, so a louder result reads as 0.
    return std::clamp(reference - activeLoudness(take, copy, rate), 0.0f, 30.0f);
}

} // namespace

void ChainBuilder::levelSpreadWeights(const std::vector<float>& levels, float x, float weights[24]) noexcept
{
    std::fill(weights, weights + 24, 0.0f);
    if (levels.empty())
        return;
    for (float v : levels) {
        // A 24-bin histogram of 1 dB bins centred on x: bin floor(v - x + 12), so v = x - 0.5
        // lands in bin 11. NaN goes to bin 0, far values to the end bins, and each bin ends as a
        // fraction of all levels.
        const double bin = std::floor(static_cast<double>(v) - x + 12.0);
        weights[static_cast<int>(std::clamp(std::isnan(bin) ? 0.0 : bin, 0.0, 23.0))] += 1.0f;
    }
    for (int i = 0; i < 24; ++i)
        weights[i] /= static_cast<float>(levels.size());
}

float ChainBuilder::measureBandEnvelope(const TakeAnalysis& take, const std::vector<float>& signal, double rate,
                                        std::int32_t blockLength, const std::vector<std::uint8_t>& blockMask,
                                        float frequencyHz, float q, float percent, float fallbackLevel,
                                        float weights[24])
{
    // A NaN or sub-5 Hz centre becomes 5 Hz and a centre above 0.4995 of the rate is capped there;
    // Q is held to 0.7..4.
    const double centre = !(frequencyHz >= 5.0f) ? 5.0 : std::min(0.4995 * rate, static_cast<double>(frequencyHz));
    BiquadSection band{designBiquadCookbook(kBiquadBandPass, rate, centre, std::clamp(q, 0.7f, 4.0f), 0.0)};
    // Followers with a 2 ms rise and a 50 ms fall, shared by the broadband and band envelopes so
    // their dB difference compares like with like.
    const auto rise = static_cast<float>(std::exp(-500.0 / rate));
    const auto fall = static_cast<float>(std::exp(-20.0 / rate));
    const std::size_t b = static_cast<std::size_t>(std::max<std::int32_t>(1, blockLength));

    std::vector<float> values;
    float broad = 0.0f;
    float banded = 0.0f;
    double sum = 0.0;
    const std::size_t n = signal.size();
    for (std::size_t start = 0; start < n; start += b) {
        const std::size_t end = std::min(n, start + b);
        sum = 0.0;
        for (std::size_t i = start; i < end; ++i) {
            const float a = std::fabs(signal[i]);
            const auto y = static_cast<float>(std::fabs(band.process(static_cast<double>(signal[i]))));
            broad = (broad - a) * (a > broad ? rise : fall) + a;
            banded = (banded - y) * (y > banded ? rise : fall) + y;
            // Each block accumulates the per-sample dB gap between band and broadband envelopes;
            // 1e-7 keeps silence finite.
            sum += fastAmplitudeToDb(banded + 1e-7f) - fastAmplitudeToDb(broad + 1e-7f);
        }
        const std::size_t block = start / b;
        const std::int64_t frame = frameOfSample(static_cast<std::int64_t>(end) - 1, take);
        // A block's mean gap is kept only when the mask marks it and the frame of its last sample
        // is voiced.
        if (marked(blockMask, block) && frame >= 0 &&
            take.frameClasses[static_cast<std::size_t>(frame)] == classByte(FrameClass::voiced))
            values.push_back(static_cast<float>(sum / static_cast<double>(end - start)));
    }

    // With at least 100 kept blocks the chosen percentile becomes the level and the weights follow
    // the real spread; otherwise gaussianBandWeights fills them, centred at -2.9 for percent 70 or
    // above and at -0.9 below, with 3.5 as its third argument, and the fallback level is returned.
    if (values.size() >= 100) {
        std::vector<float> sorted = values;
        const float level = percentile(sorted, percent);
        levelSpreadWeights(values, level, weights);
        return level;
    }
    gaussianBandWeights(weights, percent >= 70.0f ? -2.9f : -0.9f, 3.5f);
    return fallbackLevel;
}

void ChainBuilder::decimateEnvelopes(DecimatedEnvelopes& out, const std::vector<float>& signal,
                                     const std::vector<float>* key, double rate)
{
    // Factor 4 from 32 kHz up, else 2, so 48 kHz becomes 12 kHz; samples past the last whole group
    // are dropped.
    out.factor = rate >= 32000.0 ? 4 : 2;
    out.rate = rate / out.factor;
    const std::size_t d = static_cast<std::size_t>(out.factor);
    const std::size_t groups = signal.size() / d;
    out.peak.assign(groups, 0.0f);
    out.power.assign(groups, 0.0f);
    out.keyEnergy.assign(groups, 0.0f);
    for (std::size_t g = 0; g < groups; ++g) {
        float peak = 0.0f;
        double sum = 0.0;
        for (std::size_t i = g * d; i < g * d + d; ++i) {
            peak = std::max(peak, std::fabs(signal[i]));
            sum += static_cast<double>(signal[i]) * signal[i];
        }
        out.peak[g] = peak;
        out.power[g] = static_cast<float>(sum / static_cast<double>(d));
    }
    if (key == nullptr)
        return;
    // The key is K-weighted, then summed per group (a sum, not a mean); groups past the shorter of
    // the two stay 0, as does every group when there is no key.
    std::vector<float> weighted;
    kWeight(weighted, *key, rate);
    const std::size_t keyGroups = std::min(groups, weighted.size() / d);
    for (std::size_t g = 0; g < keyGroups; ++g) {
        double sum = 0.0;
        for (std::size_t i = g * d; i < g * d + d; ++i)
            sum += static_cast<double>(weighted[i]) * weighted[i];
        out.keyEnergy[g] = static_cast<float>(sum);
    }
}

void ChainBuilder::simulateCompressorDecimated(const DecimatedEnvelopes& envelopes, std::int32_t blockLength,
                                               const std::vector<std::uint8_t>& blockMask,
                                               CompressorStage& compressor, float& p95, float& mean) noexcept
{
    // Block length in decimated groups, at least 1: 1024 samples at factor 4 gives 256.
    const std::size_t per = static_cast<std::size_t>(std::max(1, blockLength / std::max(1, envelopes.factor)));
    const std::size_t n = std::min(envelopes.peak.size(), envelopes.power.size());
    std::vector<float> counted;
    counted.reserve(n / per + 1);
    for (std::size_t start = 0, block = 0; start < n; start += per, ++block) {
        const std::size_t end = std::min(n, start + per);
        double sum = 0.0;
        for (std::size_t i = start; i < end; ++i)
            sum += compressor.processSample(envelopes.peak[i], envelopes.power[i]);
        if (marked(blockMask, block))
            counted.push_back(static_cast<float>(sum / static_cast<double>(end - start)));
    }
    blockStatistics(counted, p95, mean);
}

void ChainBuilder::simulateCompressor(const std::vector<float>& signal, std::int32_t blockLength,
                                      const std::vector<std::uint8_t>& blockMask, CompressorStage& compressor,
                                      float& p95, float& mean) noexcept
{
    const std::size_t per = static_cast<std::size_t>(std::max<std::int32_t>(1, blockLength));
    const std::size_t n = signal.size();
    std::vector<float> counted;
    counted.reserve(n / per + 1);
    for (std::size_t start = 0, block = 0; start < n; start += per, ++block) {
        const std::size_t end = std::min(n, start + per);
        double sum = 0.0;
        for (std::size_t i = start; i < end; ++i)
            sum += compressor.processSample(std::fabs(signal[i]), signal[i] * signal[i]);
        if (marked(blockMask, block))
            counted.push_back(static_cast<float>(sum / static_cast<double>(end - start)));
    }
    blockStatistics(counted, p95, mean);
}

float ChainBuilder::comp1LoudnessDrop(const TakeAnalysis& take, const std::vector<float>& signal, double rate,
                                      std::int32_t blockLength, const CompressorProbe& probe, float reference)
{
    // The four probes differ only in which compressor's parameters are read and in the threshold
    // rule.
    return loudnessDrop(take, signal, rate, blockLength, probe, reference, false, ProbeThreshold::AboveLevel);
}

float ChainBuilder::comp1LoudnessDropFromLevel(const TakeAnalysis& take, const std::vector<float>& signal, double rate,
                                               std::int32_t blockLength, const CompressorProbe& probe, float reference)
{
    return loudnessDrop(take, signal, rate, blockLength, probe, reference, false, ProbeThreshold::FromLevel);
}

float ChainBuilder::comp2LoudnessDrop(const TakeAnalysis& take, const std::vector<float>& signal, double rate,
                                      std::int32_t blockLength, const CompressorProbe& probe, float reference)
{
    return loudnessDrop(take, signal, rate, blockLength, probe, reference, true, ProbeThreshold::AboveLevel);
}

float ChainBuilder::comp2LoudnessDropFromLevel(const TakeAnalysis& take, const std::vector<float>& signal, double rate,
                                               std::int32_t blockLength, const CompressorProbe& probe, float reference)
{
    return loudnessDrop(take, signal, rate, blockLength, probe, reference, true, ProbeThreshold::FromLevel);
}

} // namespace sk
