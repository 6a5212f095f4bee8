/*
 * Delays each channel through a ring while tracking runs of same-sign samples at or above the
 * threshold. Three samples after a run of 2 to lookaheadSamples - 10 samples ends, repair rewrites
 * that run's slots in the ring with a Hermite arc, and the delayed output then carries the
 * repaired samples. Run state lives per channel and carries across blocks.
 */
#include "chain/DeClip.h"

#include "chain/NearestInt.h"

#include <algorithm>
#include <cmath>

namespace sk {

void DeClip::prepare(double sampleRate, int channelCount)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    // At 48 kHz this gives 144 samples and rings of 152.
    lookaheadSamples = std::max(16, nearestInt(0.003 * rate));
    ring[0].assign(static_cast<std::size_t>(lookaheadSamples) + 8, 0.0f);
    ring[1].assign(ring[0].size(), 0.0f);
    reset();
}

void DeClip::reset() noexcept
{
    for (int c = 0; c < 2; ++c) {
        std::fill(ring[c].begin(), ring[c].end(), 0.0f);
        writeIndex[c] = 0;
        runLength[c] = 0;
        countdown[c] = -1;
        pendingLength[c] = 0;
        runPositive[c] = 0;
    }
}

void DeClip::repair(int channel, int length) noexcept
{
    std::vector<float>& r = ring[channel];
    const int size = static_cast<int>(r.size());
    const int k = writeIndex[channel];
    // at(1) is the newest sample. Three samples after the run ended, at(4) is the first good
    // sample after it, at(5) the last clipped one and at(c + 5) the good sample before it.
    auto at = [&](int back) -> float& { return r[static_cast<std::size_t>(((k - back) % size + size) % size)]; };
    const int c = length;
    const float a = at(c + 5);
    const float a3 = at(c + 8);
    const float b = at(4);
    const float b3 = at(1);
    const float s = at(5) >= 0.0f ? 1.0f : -1.0f;
    const float before = (a - a3) / 3.0f;
    const float after = (b3 - b) / 3.0f;
    const float thr = threshold;
    // Example: a 10-sample run with slopes summing to 0.05 peaks 0.053 above the threshold, unless
    // three times the threshold is lower.
    const float peak =
        std::min(3.0f * thr, thr + static_cast<float>(c) * 0.10625f * (std::fabs(after) + std::fabs(before)));
    const float span = static_cast<float>(c + 1);
    float largest = thr;
    // l = 1 is the first clipped slot and l = c the last; span = c + 1 steps run from a to b.
    for (int l = 1; l <= c; ++l) {
        const float u = static_cast<float>(l) / span;
        const float u2 = u * u;
        const float u3 = u2 * u;
        float h = (2.0f * u3 - 3.0f * u2 + 1.0f) * a + (u3 - 2.0f * u2 + u) * span * before +
                  (-2.0f * u3 + 3.0f * u2) * b + (u3 - u2) * span * after;
        if (h * s < thr)
            h = s * thr;
        at(c + 5 - l) = h;
        largest = std::max(largest, std::fabs(h));
    }
    // Stretches the excess over the threshold so that the arc's top lands exactly on peak.
    if (largest > thr + 1e-6f) {
        const float scale = (peak - thr) / (largest - thr);
        for (int l = 1; l <= c; ++l) {
            float& v = at(c + 5 - l);
            v = s * (thr + (std::fabs(v) - thr) * scale);
        }
    }
}

void DeClip::process(const StereoBuffer& buffer, int frames) noexcept
{
    // Not a number counts as off, like 0.
    if (!(threshold > 0.0f) || channels < 1 || frames < 1)
        return;
    const int size = static_cast<int>(ring[0].size());
    // Caps the run length so that every slot repair reads, down to at(c + 8), is still in the ring
    // and not yet output.
    const int longest = lookaheadSamples - 10;
    for (int ch = 0; ch < channels; ++ch) {
        float* x = buffer.channels[ch];
        std::vector<float>& r = ring[ch];
        for (int i = 0; i < frames; ++i) {
            const float v = x[i];
            const int k = writeIndex[ch];
            r[static_cast<std::size_t>(k)] = v;
            const bool clipped = std::fabs(v) >= threshold;
            const bool positive = v >= 0.0f;
            if (runLength[ch] == 0) {
                if (clipped) {
                    runLength[ch] = 1;
                    runPositive[ch] = positive ? 1 : 0;
                }
            } else if (!clipped || positive != (runPositive[ch] != 0)) {
                const int run = runLength[ch];
                // One-sample runs are never repaired, and a run that ends while a repair is
                // pending is dropped.
                if (run >= 2 && run <= longest && countdown[ch] < 0) {
                    countdown[ch] = 3;
                    pendingLength[ch] = run;
                }
                runLength[ch] = 0;
                if (clipped) {
                    runLength[ch] = 1;
                    runPositive[ch] = positive ? 1 : 0;
                }
            } else {
                ++runLength[ch];
            }
            writeIndex[ch] = k + 1 == size ? 0 : k + 1;
            if (countdown[ch] > 0) {
                --countdown[ch];
            } else if (countdown[ch] == 0) {
                repair(ch, pendingLength[ch]);
                ++repairedRuns;
                countdown[ch] = -1;
            }
            int out = writeIndex[ch] - lookaheadSamples - 1;
            if (out < 0)
                out += size;
            x[i] = r[static_cast<std::size_t>(out)];
        }
    }
}

} // namespace sk
