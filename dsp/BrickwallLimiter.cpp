/*
 * Delays each channel by a fixed look-ahead and scales the delayed sample by a gain that tracks
 * the largest value in two sliding windows: one of sample peaks and a shorter one of the
 * detector's true-peak estimates. prepare sizes the rings and windows and sets the coefficients,
 * and must run before process. process carries all state across calls and raises maxReduction to
 * the deepest cut reached.
 */
#include "dsp/BrickwallLimiter.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk {

void BrickwallLimiter::prepare(double sampleRate, int channelCount, float ceilingDb)
{
    (void)buildLimiterPeakTable();
    channels = std::clamp(channelCount, 1, 2);
    // 48 frames at 48 kHz, and never fewer than 8.
    lookahead = static_cast<std::int32_t>(std::max<long>(8, std::lround(0.001 * sampleRate)));
    int ring = 16;
    // The ring grows to a power of two above lookahead + 5 (64 for 48) so that masking wraps the
    // indices.
    while (ring < lookahead + 6)
        ring *= 2;
    for (DelayRing& d : delay) {
        d.samples.assign(static_cast<std::size_t>(ring), 0.0f);
        d.mask = ring - 1;
        d.index = 0;
    }
    // The extra slot keeps the sample now leaving the delay inside the window.
    samplePeakWindow.assign(static_cast<std::size_t>(lookahead) + 1, 0.0f);
    truePeakWindow.assign(static_cast<std::size_t>(lookahead >= 13 ? lookahead - 11 : 1), 0.0f);
    samplePeakIndex = 0;
    truePeakIndex = 0;
    detector = LimiterPeakDetector{};
    ceiling = std::pow(10.0f, ceilingDb / 20.0f);
    // The attack time constant is (lookahead - 12) / 5 frames, 7.2 at 48 kHz, so the gain settles
    // well before a peak leaves the delay.
    attack = static_cast<float>(lookahead >= 17 ? 1.0 - std::exp(-5.0 / (lookahead - 12)) : 1.0 - std::exp(-5.0 / 4.0));
    release = static_cast<float>(1.0 - std::exp(-12.5 / sampleRate));
    gain = 1.0f;
}

void BrickwallLimiter::process(StereoBuffer& buffer, int frames) noexcept
{
    float* left = buffer.channels[0];
    if (left == nullptr || frames <= 0)
        return;
    float* right = channels >= 2 ? buffer.channels[1] : nullptr;
    const float clip = 1.012f * ceiling;
    const int spSize = static_cast<int>(samplePeakWindow.size());
    const int tpSize = static_cast<int>(truePeakWindow.size());
    for (int i = 0; i < frames; ++i) {
        const float l = left[i];
        const float r = right != nullptr ? right[i] : l;
        samplePeakWindow[static_cast<std::size_t>(samplePeakIndex)] = std::max(std::abs(l), std::abs(r));
        samplePeakIndex = samplePeakIndex + 1 == spSize ? 0 : samplePeakIndex + 1;
        truePeakWindow[static_cast<std::size_t>(truePeakIndex)] = truePeak8x(detector, l, r, 0.98f * ceiling);
        truePeakIndex = truePeakIndex + 1 == tpSize ? 0 : truePeakIndex + 1;

        float w = 0.0f;
        for (float v : samplePeakWindow)
            w = std::max(w, v);
        for (float v : truePeakWindow)
            w = std::max(w, v);
        const float h = w > ceiling ? ceiling / w : 1.0f;
        gain += (h - gain) * (h < gain ? attack : release);

        for (int c = 0; c < (right != nullptr ? 2 : 1); ++c) {
            float* data = c == 0 ? left : right;
            DelayRing& d = delay[c];
            d.samples[static_cast<std::size_t>(d.index)] = data[i];
            // A negative index - lookahead still lands on the right slot because the ring size is
            // a power of two.
            const float delayed = d.samples[static_cast<std::size_t>((d.index - lookahead) & d.mask)];
            d.index = (d.index + 1) & d.mask;
            data[i] = std::clamp(gain * delayed, -clip, clip);
        }
        if (gain < 1.0f)
            maxReduction = std::max(maxReduction, -kDbPerLog2Amplitude * fastLog2(gain + 1e-15f));
    }
}

} // namespace sk
