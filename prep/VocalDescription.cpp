/*
 * Turns a recording into frame features for alignment. It mixes to mono, analyses 10 ms frames
 * into band levels and sets a singing threshold from the spread of frame levels. It then measures
 * the norm from those frames and writes 26 features per frame plus a 1 ms envelope. describeFrames
 * can also run with another recording's norm: it takes that norm's scales, but its band means come
 * from this recording's own voiced frames.
 */
#include "prep/VocalDescription.h"

#include <algorithm>
#include <cmath>

namespace sk::prep {

float singingThreshold(const std::vector<float>& levels)
{
    if (levels.empty())
        return -60.0f;
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t q = sorted.size() - 1;
    // Percentiles by floored index: for 11 levels q = 10, so p10 is sorted[1] and p90 is
    // sorted[9]. With p10 = -70 and p90 = -10, max(-55, -58) gives -55.
    const float p10 = sorted[static_cast<std::size_t>(std::floor(0.1 * static_cast<double>(q)))];
    const float p90 = sorted[static_cast<std::size_t>(std::floor(0.9 * static_cast<double>(q)))];
    return std::max(p90 - 45.0f, p10 + 12.0f);
}

void describeFrames(const FrameBands& frames, float threshold, const FeatureNorm& norm, VocalDescription& out)
{
    constexpr int kB = FrameBands::kBands;
    const std::int32_t count = frames.count;
    // Bands are floored 15 dB below the threshold, so bands in near-silence all sit at one value.
    const float floorDb = threshold - 15.0f;
    out.frameCount = count;
    out.thresholdDb = threshold;
    out.levelDb = frames.levelDb;
    out.voiced.assign(static_cast<std::size_t>(count), 0);
    out.features.assign(static_cast<std::size_t>(count) * VocalDescription::kFeatures, 0.0f);

    auto floored = [&](std::int32_t j, float (&b)[kB]) {
        const float* src = frames.bandDb.data() + static_cast<std::size_t>(j) * kB;
        float m = 0.0f;
        for (int k = 0; k < kB; ++k) {
            b[k] = std::max(src[k], floorDb);
            m += b[k];
        }
        // Returns the mean of the floored bands; features use each band minus this mean, which
        // removes overall loudness from the shape.
        return m / kB;
    };

    double meanSum[kB] = {};
    std::int64_t voiced = 0;
    for (std::int32_t j = 0; j < count; ++j) {
        // The negated test treats a NaN level as unvoiced.
        if (!(frames.levelDb[static_cast<std::size_t>(j)] > threshold))
            continue;
        float b[kB];
        const float m = floored(j, b);
        for (int k = 0; k < kB; ++k)
            meanSum[k] += b[k] - m;
        ++voiced;
    }
    float bandMean[kB];
    for (int k = 0; k < kB; ++k)
        bandMean[k] = voiced > 0 ? static_cast<float>(meanSum[k] / static_cast<double>(voiced)) : norm.bandMean[k];

    for (std::int32_t i = 0; i < count; ++i) {
        float b[kB];
        const float m = floored(i, b);
        float* f = out.features.data() + static_cast<std::size_t>(i) * VocalDescription::kFeatures;
        for (int k = 0; k < kB; ++k)
            f[k] = (b[k] - m - bandMean[k]) * norm.bandScale[k];
        const float level = frames.levelDb[static_cast<std::size_t>(i)];
        // Feature 24 is the level above the threshold (0 below it). Feature 25 is the level change
        // across the neighbouring frames, clamped at the ends so frame 0 uses frames 0 and 1.
        f[24] = norm.levelScale * 1.2f * std::max(0.0f, level - threshold);
        f[25] = (frames.levelDb[static_cast<std::size_t>(std::min(i + 1, count - 1))]
                 - frames.levelDb[static_cast<std::size_t>(std::max(i - 1, 0))])
            * 1.5f * norm.slopeScale;
        out.voiced[static_cast<std::size_t>(i)] = level > threshold ? 1 : 0;
    }
}

void envelopeMs(const std::vector<float>& mono, double rate, std::vector<float>& out)
{
    out.clear();
    if (!(rate > 0.0) || mono.empty())
        return;
    const double u = rate / 1000.0;
    // Half-window c is one millisecond of samples on each side. At 48 kHz u = 48, so each point
    // averages up to 97 samples around i*48, and fewer at the edges.
    const long c = std::max(1L, std::lround(u));
    const auto length = static_cast<long long>(mono.size());
    // Prefix sums in double make each window's average a single subtraction.
    std::vector<double> prefix(mono.size() + 1, 0.0);
    for (std::size_t i = 0; i < mono.size(); ++i)
        prefix[i + 1] = prefix[i] + std::abs(static_cast<double>(mono[i]));
    // One point per millisecond, rounded up: 1000.5 ms of audio gives 1001 points.
    const auto points = static_cast<std::size_t>(std::ceil(static_cast<double>(length) / u));
    out.resize(points);
    for (std::size_t i = 0; i < points; ++i) {
        const long long centre = std::llround(static_cast<double>(i) * u);
        const long long lo = std::max(0LL, centre - c);
        const long long hi = std::min(centre + c + 1, length);
        out[i] = hi > lo ? static_cast<float>((prefix[static_cast<std::size_t>(hi)] - prefix[static_cast<std::size_t>(lo)])
                                              / static_cast<double>(hi - lo))
                         : 0.0f;
    }
}

bool describeVocal(const AudioBuffer& audio, VocalDescription& out, FeatureNorm& norm, const Progress& progress)
{
    out = VocalDescription{};
    if (audio.channels < 1 || audio.planes[0].empty())
        return false;
    out.sampleRate = audio.sampleRate;
    out.hop = static_cast<std::int32_t>(std::lround(0.01 * audio.sampleRate));
    if (out.hop < 1)
        return false;

    const std::size_t length = audio.planes[0].size();
    const int channels = std::min(audio.channels, 2);
    // Two channels are averaged and one is copied; a shorter plane adds only over its own length.
    const float share = 1.0f / static_cast<float>(channels);
    std::vector<float> mono(length, 0.0f);
    for (int c = 0; c < channels; ++c) {
        const std::vector<float>& plane = audio.planes[static_cast<std::size_t>(c)];
        const std::size_t n = std::min(length, plane.size());
        for (std::size_t i = 0; i < n; ++i)
            mono[i] += plane[i] * share;
    }

    FrameBands frames;
    if (!analyseFrames(mono, audio.sampleRate, out.hop, frames, progress))
        return false;
    const float threshold = singingThreshold(frames.levelDb);
    norm = measureFeatureNorm(frames, threshold);
    describeFrames(frames, threshold, norm, out);
    envelopeMs(mono, audio.sampleRate, out.envelope);
    // complete() checks the frame count and feature size only, not the envelope.
    return out.complete();
}

} // namespace sk::prep
