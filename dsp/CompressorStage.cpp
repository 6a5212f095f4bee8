/*
 * Turns each frame's level into a smoothed gain reduction and applies it in place, in runs of 32
 * frames with one mix glide step per run. The detector and smoother fields carry over from call to
 * call, so the blocks of one stream must arrive in order.
 */
#include "dsp/CompressorStage.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk {

float CompressorStage::gainComputer(float levelDb) const noexcept
{
    const float o = levelDb - thresholdDb;
    const float k = kneeDb;
    if (k <= 0.0f)
        return std::max(0.0f, o) * slope;
    // Soft knee: threshold -20, knee 6, slope 0.5 gives 0.375 dB at -20 dB, and 1.5 dB at -17 dB,
    // where the curve meets the straight line o*slope.
    if (2.0f * o < -k)
        return 0.0f;
    if (2.0f * o <= k)
        return (o + 0.5f * k) * (o + 0.5f * k) * slope / (2.0f * k);
    return o * slope;
}

float CompressorStage::smooth(float r) noexcept
{
    // The release stage jumps straight up to any larger r and decays toward a smaller one. The
    // attack smoother then follows it, so rises are slowed only by attackCoef.
    released = std::max(r, r + (released - r) * releaseCoef);
    smoothed = released + (smoothed - released) * attackCoef;
    float w = smoothed;
    if (powerMode != 0) {
        slowReleased = std::max(r, r + (slowReleased - r) * slowReleaseCoef);
        slowSmoothed = slowReleased + (slowSmoothed - slowReleased) * attackCoef;
        w = 0.6f * w + 0.4f * slowSmoothed;
    }
    reduction = w;
    return w;
}

float CompressorStage::processSample(float peak, float powerIn) noexcept
{
    float level;
    if (powerMode != 0) {
        power += (powerIn - power) * powerCoef;
        level = kDbPerLog2Power * fastLog2(power + 1e-30f) + 3.0103f;
    } else {
        level = kDbPerLog2Amplitude * fastLog2(peak + 1e-15f);
    }
    return smooth(gainComputer(level));
}

float CompressorStage::process(float** channelData, int frames) noexcept
{
    if (frames <= 0 || channelData == nullptr) {
        meanReduction = 0.0f;
        return 0.0f;
    }
    const int used = channels >= 2 ? 2 : 1;
    double sum = 0.0;
    for (int start = 0; start < frames; start += 32) {
        const int end = std::min(frames, start + 32);
        // The mix snaps to its target once it is within 1e-4, so the glide ends.
        if (mix != mixTarget)
            mix = std::abs(mixTarget - mix) <= 1e-4f ? mixTarget : mix + (mixTarget - mix) * mixGlide;
        for (int i = start; i < end; ++i) {
            float s = 0.0f;
            float a = 0.0f;
            for (int c = 0; c < used; ++c) {
                const float v = channelData[c][i];
                s = std::max(s, v * v);
                a = std::max(a, std::abs(v));
            }
            float level;
            if (powerMode != 0) {
                power += (s - power) * powerCoef;
                level = kDbPerLog2Power * fastLog2(power + 1e-30f) + 3.0103f;
            } else {
                level = kDbPerLog2Amplitude * fastLog2(a + 1e-15f);
            }
            const float w = smooth(gainComputer(level));
            // Reduction and make-up become one linear gain blended with dry unity: mix 0.5,
            // make-up 0 and w 6.02 give 0.5 + 0.5*0.5 = 0.75.
            const float g = (1.0f - mix) + mix * fastPow2((makeupDb - w) * (1.0f / kDbPerLog2Amplitude));
            for (int c = 0; c < used; ++c)
                channelData[c][i] *= g;
            // maxReduction only grows here and ignores near-dry mixes; process never lowers it.
            if (w > maxReduction && mix > 0.001f)
                maxReduction = w;
            sum += w;
        }
    }
    meanReduction = static_cast<float>(sum / frames);
    return meanReduction;
}

} // namespace sk
