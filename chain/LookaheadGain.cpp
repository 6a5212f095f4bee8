#include "chain/LookaheadGain.h"

#include "chain/NearestInt.h"
#include "chain/SettingGuard.h"
#include "dsp/Decibels.h"
#include "dsp/FastMath.h"

#include <algorithm>

namespace sk {

void LookaheadGain::prepare(double sampleRate, int channelCount, float lookaheadMs)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    lookaheadSamples = std::max(0, nearestInt(0.001 * rate * static_cast<double>(lookaheadMs)));
    const auto minimum = static_cast<std::uint32_t>(lookaheadSamples) + 6u;
    ring[0].prepare(minimum);
    ring[1].prepare(minimum);
    detectorCoefficient = static_cast<float>(smoothingCoefficient(0.003, rate));
    attackCoefficient = static_cast<float>(smoothingCoefficient(0.0004, rate));
    releaseCoefficient = static_cast<float>(smoothingCoefficient(0.045, rate));
    holdLength = static_cast<std::int32_t>(0.01 * rate);
    reset();
}

void LookaheadGain::reset() noexcept
{
    ring[0].reset();
    ring[1].reset();
    holdCounter = 0;
    detectorPower = 0.0f;
    reductionDb = 0.0f;
}

void LookaheadGain::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1)
        return;
    // A ratio below 1 would turn the expander into a boost; the owners keep it at 1
    // or more, and a value that is not a number expands nothing.
    const float threshold = guardedSetting(thresholdDb, -100.0f, -kSettingDbBound, kSettingDbBound);
    const float slope = guardedSetting(ratio, 1.0f, 1.0f, 1.0e6f) - 1.0f;
    const float range = guardedSetting(rangeDb, 0.0f, 0.0f, kSettingDbBound);
    const bool stereo = channels > 1;
    const auto delay = static_cast<std::uint32_t>(lookaheadSamples);
    float* left = buffer.channels[0];
    float* right = stereo ? buffer.channels[1] : nullptr;

    float power = detectorPower;
    float reduction = reductionDb;
    std::int32_t hold = holdCounter;
    float peak = peakReductionDb;
    for (int i = 0; i < frames; ++i) {
        float p = left[i] * left[i];
        if (stereo)
            p = std::max(p, right[i] * right[i]);
        power += (p - power) * detectorCoefficient;
        const float level = fastPowerToDb(power + 1e-30f);
        float target = 0.0f;
        if (range > 0.0f && level < threshold)
            target = std::min((threshold - level) * slope, range);
        if (reduction > target) {
            reduction += (target - reduction) * attackCoefficient;
            // The one-pole step never lands on its target by itself: it stalls a hair
            // above it (a flushed or denormal step), which would re-arm the hold on every
            // sample of a steady open passage. Within a millionth of a dB it has arrived.
            if (reduction - target < 1e-6f)
                reduction = target;
            hold = holdLength;
        } else if (hold > 0) {
            --hold;
        } else {
            reduction += (target - reduction) * releaseCoefficient;
        }
        // An open expander passes the samples bit for bit.
        const float gain = reduction == 0.0f ? 1.0f : fastDbToAmplitude(-reduction);
        ring[0].push(left[i]);
        left[i] = ring[0].read(delay) * gain;
        if (stereo) {
            ring[1].push(right[i]);
            right[i] = ring[1].read(delay) * gain;
        }
        peak = std::max(peak, reduction);
    }
    detectorPower = power;
    reductionDb = reduction;
    holdCounter = hold;
    peakReductionDb = peak;
}

} // namespace sk
