/*
 * Rides the level of the mid signal. measure feeds a 200 ms and a 20 ms mean-square detector each
 * sample, and every 16th sample controlStep gates the level, updates a long-term learned level
 * and, while the module sounds, moves the correction. process glides a per-sample gain toward that
 * correction and blends it in by the on/off ramp; while the ramp rests it only measures and
 * learns.
 */
#include "suite/Leveler.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

void Leveler::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);
    // One-pole coefficients of the form 1 - exp(-1/(τ·rate)): 1/5 s gives 200 ms, 1/50 s gives 20
    // ms and 1/66.667 s gives 15 ms.
    slowCoef = static_cast<float>(1.0 - std::exp(-5.0 / rate));
    fastCoef = static_cast<float>(1.0 - std::exp(-50.0 / rate));
    gainCoef = static_cast<float>(1.0 - std::exp(-66.667 / rate));
    ramp.target = 0.0f;
    autoTarget = isOn(defaults, row::kLevAuto);
    targetDb = defaults[row::kLevTarget];
    setSpeed(defaults[row::kLevSpeed]);
    gateDb = defaults[row::kLevGate];
    amount = defaults[row::kLevAmount] * 0.01f;
    clearDetector();
}

void Leveler::setSpeed(float ms) noexcept
{
    speedMs = ms > 50.0f ? ms : 50.0f;
    // The correction moves once per 16 samples, so a time constant of speedMs needs the exponent
    // 16/(rate·speedMs/1000).
    speedCoef = static_cast<float>(1.0 - std::exp(-16000.0 / (speedMs * rate)));
}

void Leveler::apply(const ParamValues& v, bool enabled) noexcept
{
    // Read before the target changes, so only a start from rest clears the detector; learnedDb and
    // the learning mean survive that clear.
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;
    autoTarget = isOn(v, row::kLevAuto);
    targetDb = valueOf(v, row::kLevTarget);
    rangeDb = valueOf(v, row::kLevRange);
    setSpeed(valueOf(v, row::kLevSpeed));
    gateDb = valueOf(v, row::kLevGate);
    amount = valueOf(v, row::kLevAmount) * 0.01f;
    if (enabled && wasOff)
        clearDetector();
}

void Leveler::clearDetector() noexcept
{
    slowMs = fastMs = 0.0f;
    correctionDb = 0.0f;
    gainDb = gainTargetDb = 0.0f;
    stepCounter = 0;
}

void Leveler::measure(float mid, bool applying) noexcept
{
    const float m2 = mid * mid;
    slowMs += (m2 - slowMs) * slowCoef;
    fastMs += (m2 - fastMs) * fastCoef;
    if (++stepCounter >= 16) {
        stepCounter = 0;
        controlStep(applying);
    }
}

void Leveler::controlStep(bool applying) noexcept
{
    levelDb = 3.0103f * fastLog2(slowMs + 1e-30f);
    if (levelDb > gateDb && levelDb > -70.0f) {
        const float fast = 3.0103f * fastLog2(fastMs + 1e-30f);
        if (fast > gateDb) {
            if (levelDb > peakHoldDb)
                peakHoldDb = levelDb;
            else
                peakHoldDb -= static_cast<float>(8.0 / rate);
            if (levelDb > peakHoldDb - 30.0f) {
                ++learnCount;
                // learnCount counts control steps, at rate/16 per second. The mean's window
                // therefore caps at 1.875·rate steps (30 s), and learnedDb is only published after
                // 0.125·rate steps (2 s) of material within 30 dB of the peak hold.
                const auto window = static_cast<std::int64_t>(std::trunc(1.875 * rate));
                const double n = static_cast<double>(std::min(learnCount, window));
                learnMean += (static_cast<double>(slowMs) - learnMean) / n;
                if (learnCount > static_cast<std::int64_t>(std::trunc(0.125 * rate)))
                    learnedDb = static_cast<float>(10.0 * std::log10(std::max(learnMean, 1e-30)));
            }
            if (applying) {
                const float target = autoTarget ? (learnedDb > -150.0f ? learnedDb : kDefaultTargetDb) : targetDb;
                // Example: target -23, level -31 and amount 1 give +8, which is clamped to a range
                // of 6 dB.
                const float c = std::clamp((target - levelDb) * amount, -rangeDb, rangeDb);
                correctionDb += (c - correctionDb) * speedCoef;
            }
        }
    }
    // Under the gate the correction keeps its value, so the gain target stays where it was.
    if (applying)
        gainTargetDb = correctionDb;
}

void Leveler::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1)
        return;
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    if (ramp.atRest()) {
        for (int i = 0; i < frames; ++i)
            measure((left[i] + right[i]) * 0.5f, false);
        return;
    }
    const RampMove w = ramp.advance(frames);
    for (int i = 0; i < frames; ++i) {
        measure((left[i] + right[i]) * 0.5f, true);
        gainDb += (gainTargetDb - gainDb) * gainCoef;
        if (std::fabs(gainTargetDb - gainDb) <= 0.0001f)
            gainDb = gainTargetDb;
        // 0.1660964 is log2(10)/20, which turns dB into a linear gain.
        const float gain = fastPow2(gainDb * 0.1660964f);
        const float wi = w.at(i);
        left[i] += (left[i] * gain - left[i]) * wi;
        right[i] += (right[i] * gain - right[i]) * wi;
    }
}

} // namespace sk::suite
