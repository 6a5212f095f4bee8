/*
 * Rides a gain in dB toward a loudness target. Each sample, a mono mix feeds two paths: a fast 20
 * ms power in dB that gates, and a K-weighted mean square, smoothed twice, that gives the
 * loudness. prepare must run first, because it designs the weighting and the hold and start
 * windows from the rate. process keeps its running state in locals and stores it back at the end,
 * so each block resumes where the last one stopped. With look-ahead, the gain is worked out from
 * the current input but applied to the delayed sample read from the rings.
 */
#include "chain/LevelRider.h"

#include "chain/NearestInt.h"
#include "chain/SettingGuard.h"
#include "dsp/Decibels.h"
#include "dsp/FastMath.h"
#include "dsp/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {
// Copies one weighting stage's five coefficients into the section layout; the layout of a0 is left
// to BiquadCoeffs' defaults.
BiquadCoeffs coeffsOf(const LoudnessMeter::WeightingStage& stage)
{
    BiquadCoeffs c;
    c.b0 = stage.b0;
    c.b1 = stage.b1;
    c.b2 = stage.b2;
    c.a1 = stage.a1;
    c.a2 = stage.a2;
    return c;
}

// k scales the speed before it becomes a time constant. At 300 ms and k 0.5, seconds is 0.001 ×
// 0.5 × 300 = 0.15.
float speedCoefficient(double k, float speedMs, double rate)
{
    const double seconds = 0.001 * k * static_cast<double>(speedMs);
    return static_cast<float>(smoothingCoefficient(seconds, rate));
}
} // namespace

// Sizes the rings and sets the coefficients at the default 48 kHz, so a rider used before prepare
// still holds the largest look-ahead: nearest(0.03 × 48000) + 12 = 1452 samples.
LevelRider::LevelRider()
{
    ring[0].prepare(static_cast<std::uint32_t>(nearestInt(0.03 * rate)) + 12u);
    ring[1].prepare(ring[0].size());
    powerCoefficient = static_cast<float>(smoothingCoefficient(0.02, rate));
    decayCoefficient = static_cast<float>(smoothingCoefficient(0.7, rate));
    fastGainCoefficient = static_cast<float>(smoothingCoefficient(0.06, rate));
    setSpeed(300.0f);
}

void LevelRider::prepare(double sampleRate, int channelCount)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    LoudnessMeter::WeightingStage s;
    LoudnessMeter::WeightingStage h;
    LoudnessMeter::designKWeighting(rate, s, h);
    shelf.coeffs = coeffsOf(s);
    highPass.coeffs = coeffsOf(h);
    powerCoefficient = static_cast<float>(smoothingCoefficient(0.02, rate));
    decayCoefficient = static_cast<float>(smoothingCoefficient(0.7, rate));
    fastGainCoefficient = static_cast<float>(smoothingCoefficient(0.06, rate));
    setSpeed(300.0f);
    // At 48 kHz both windows are 9600 samples, 200 ms.
    holdLength = static_cast<std::int32_t>(0.2 * rate);
    startWindow = static_cast<std::int32_t>(0.2 * rate);
    lookaheadSamples = 0;
    // The rings are re-sized for the new rate before reset clears them.
    const auto minimum = static_cast<std::uint32_t>(std::max(0, maxLookahead())) + 12u;
    ring[0].prepare(minimum);
    ring[1].prepare(minimum);
    reset();
}

int LevelRider::maxLookahead() const noexcept { return std::max(0, nearestInt(0.03 * rate)); }

void LevelRider::setLookahead(int samples) noexcept { lookaheadSamples = std::clamp(samples, 0, maxLookahead()); }

void LevelRider::setSpeed(float speedMs) noexcept
{
    meanSquareCoefficient = speedCoefficient(0.5, speedMs, rate);
    gainRiseCoefficient = speedCoefficient(0.9, speedMs, rate);
    gainFallCoefficient = speedCoefficient(0.5, speedMs, rate);
    fastMeanSquareCoefficient = static_cast<float>(smoothingCoefficient(0.08, rate));
}

void LevelRider::reset() noexcept
{
    shelf.reset();
    highPass.reset();
    // Seeded small rather than zero, so the first loudness is a finite dB value.
    meanSquareA = meanSquareB = 1e-6f;
    power = 0.0f;
    gainDb = 0.0f;
    // Starting the counters full means the first signal above the gate counts as the end of a long
    // pause, and re-seeds the mean squares.
    pauseCounter = holdLength;
    startCounter = startWindow;
    ring[0].reset();
    ring[1].reset();
}

void LevelRider::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1)
        return;
    // A target that is not a number gives no direction: the rider then stays put.
    float range = guardedSetting(rangeDb, 0.0f, 0.0f, kSettingDbBound);
    if (std::isnan(targetLufs))
        range = 0.0f;
    const float target = guardedSetting(targetLufs, -20.0f, -kSettingDbBound, kSettingDbBound);
    const float gate = guardedSetting(gateDb, -45.0f, -kSettingDbBound, kSettingDbBound);
    const bool stereo = channels > 1;
    float* left = buffer.channels[0];
    float* right = stereo ? buffer.channels[1] : nullptr;
    // The look-ahead may have been written directly; the rings reach no further.
    const auto delay = static_cast<std::uint32_t>(std::clamp(lookaheadSamples, 0, maxLookahead()));

    BiquadSection sh = shelf;
    BiquadSection hp = highPass;
    float a = meanSquareA;
    float b = meanSquareB;
    float pw = power;
    float gain = gainDb;
    std::int32_t pause = pauseCounter;
    std::int32_t start = startCounter;
    for (int i = 0; i < frames; ++i) {
        // The stereo detector uses the mean of both channels.
        const float x = stereo ? (left[i] + right[i]) * 0.5f : left[i];
        pw += (x * x - pw) * powerCoefficient;
        const float level = fastPowerToDb(pw + 1e-30f);
        const float s = static_cast<float>(sh.process(static_cast<double>(x)));
        const float k = static_cast<float>(hp.process(static_cast<double>(s)));
        const float w = k * k;
        // The gate looks at the unweighted 20 ms power, not at the K-weighted loudness.
        if (level > gate) {
            if (pause >= holdLength) {
                // After a long pause, both smoothers jump to 1.4 × the present power, so the
                // loudness reads at once instead of climbing from the pause level.
                a = b = 1.4f * pw;
                start = 0;
            }
            pause = 0;
            // The fast coefficients apply only with look-ahead, and only for the first startWindow
            // samples after a pause.
            const bool fastStart = delay > 0 && start < startWindow;
            const float c = fastStart ? fastMeanSquareCoefficient : meanSquareCoefficient;
            a += (w - a) * c;
            b += (a - b) * c;
            const float loudness = -0.691f + fastPowerToDb(b + 1e-30f);
            // Example: target -20, loudness -30 and range 6 give 10, clamped to +6 dB.
            const float t = std::clamp(target - loudness, -range, range);
            if (start < startWindow)
                ++start;
            const float g = fastStart ? fastGainCoefficient : (t > gain ? gainRiseCoefficient : gainFallCoefficient);
            gain += (t - gain) * g;
        } else if (pause < holdLength) {
            ++pause;
        } else {
            // Once the hold has run out, the gain decays geometrically toward 0 dB.
            gain -= gain * decayCoefficient;
        }
        // At 0 dB the rider passes the samples bit for bit.
        const float linear = gain == 0.0f ? 1.0f : fastDbToAmplitude(gain);
        if (delay > 0) {
            ring[0].push(left[i]);
            left[i] = ring[0].read(delay) * linear;
            if (stereo) {
                ring[1].push(right[i]);
                right[i] = ring[1].read(delay) * linear;
            }
        } else {
            left[i] *= linear;
            if (stereo)
                right[i] *= linear;
        }
    }
    shelf = sh;
    highPass = hp;
    meanSquareA = a;
    meanSquareB = b;
    power = pw;
    gainDb = gain;
    pauseCounter = pause;
    startCounter = start;
}

} // namespace sk
