/*
 * Implements a split-band de-esser. Each frame, the mono key (the mean of the channels) drives
 * four envelope followers, which give an ess-band level against the whole signal and a 0..1
 * sibilance blend. Above the threshold, a soft-kneed reduction scaled by slope and blend and
 * capped by range is smoothed. It is then applied only to the part of each delayed channel above
 * the split low-pass. While inactive with no reduction left, the detector and the delay still run,
 * so switching on keeps the envelopes and the look-ahead alignment current.
 */
#include "chain/ChainDeEsser.h"

#include "chain/NearestInt.h"
#include "chain/SettingGuard.h"
#include "dsp/Decibels.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {
constexpr double kCookbookAlpha = 0.7071135624381276; // sin(w) factor of the Q 0.7071 forms

double limitFrequency(double hz, double rate) { return std::min(hz, 0.4995 * rate); }

// One-pole coefficient for a time constant: 12 ms at 48 kHz gives exp(-1 / 576), about 0.9983.
float pole(double seconds, double rate) { return static_cast<float>(std::exp(-1.0 / (seconds * rate))); }

// Moves envelope e toward input v as pole x e + (1 - pole) x v. The attack pole is used when e is
// below v, that is, while rising.
float follow(float e, float v, float attack, float release) noexcept
{
    return v + (e < v ? attack : release) * (e - v);
}
} // namespace

void ChainDeEsser::prepare(double sampleRate, int channelCount, float lookaheadMs)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    // The look-ahead is rounded to whole samples: 2 ms at 48 kHz gives 96. Each ring is prepared
    // with room for that delay plus 8.
    lookaheadSamples = std::max(0, nearestInt(0.001 * rate * std::max(static_cast<double>(lookaheadMs), 0.0)));
    const auto minimum = static_cast<std::uint32_t>(lookaheadSamples) + 8u;
    ring[0].prepare(minimum);
    ring[1].prepare(minimum);
    bandAttackPole = pole(0.0001, rate);
    bandReleasePole = pole(0.012, rate);
    fullAttackPole = pole(0.002, rate);
    fullReleasePole = pole(0.15, rate);
    sibilanceAttackPole = pole(0.0003, rate);
    sibilanceReleasePole = pole(0.012, rate);
    gainAttackCoefficient = static_cast<float>(smoothingCoefficient(0.0004, rate));
    gainReleaseCoefficient = static_cast<float>(smoothingCoefficient(0.045, rate));
    // The ess band is at 6.5 kHz and the split at 4.5 kHz, both held to 0.45 x rate at low sample
    // rates.
    setEssBand(std::min(0.45 * rate, 6500.0), 1.1);
    sibilanceHigh.coeffs =
        designBiquad(kBiquadHighPass, rate, limitFrequency(std::min(0.4 * rate, 4200.0), rate), 0.5 / kCookbookAlpha, 0.0);
    sibilanceLow.coeffs = designBiquad(kBiquadLowPass, rate, limitFrequency(2500.0, rate), 0.5 / kCookbookAlpha, 0.0);
    setSplitFrequency(std::min(0.45 * rate, 4500.0));
    reset();
}

void ChainDeEsser::setEssBand(double hz, double q) noexcept
{
    detector.coeffs = designBiquad(kBiquadBandPass, rate, limitFrequency(hz, rate), q, 0.0);
}

void ChainDeEsser::setSplitFrequency(double hz) noexcept
{
    const BiquadCoeffs c = designBiquad(kBiquadLowPass, rate, limitFrequency(hz, rate), 0.5 / kCookbookAlpha, 0.0);
    split[0].coeffs = c;
    split[1].coeffs = c;
}

void ChainDeEsser::reset() noexcept
{
    ring[0].reset();
    ring[1].reset();
    detector.reset();
    sibilanceHigh.reset();
    sibilanceLow.reset();
    split[0].reset();
    split[1].reset();
    bandEnvelope = fullEnvelope = highEnvelope = lowEnvelope = 0.0f;
    reduction = 0.0f;
}

void ChainDeEsser::detect(float key, float* levelDb, float* blend) noexcept
{
    const double k = static_cast<double>(key);
    const float s = static_cast<float>(detector.process(k));
    const float h = static_cast<float>(sibilanceHigh.process(k));
    const float l = static_cast<float>(sibilanceLow.process(k));
    bandEnvelope = follow(bandEnvelope, std::fabs(s), bandAttackPole, bandReleasePole);
    fullEnvelope = follow(fullEnvelope, std::fabs(key), fullAttackPole, fullReleasePole);
    highEnvelope = follow(highEnvelope, std::fabs(h), sibilanceAttackPole, sibilanceReleasePole);
    lowEnvelope = follow(lowEnvelope, std::fabs(l), sibilanceAttackPole, sibilanceReleasePole);
    *levelDb = fastAmplitudeToDb((bandEnvelope + 1e-8f) / (fullEnvelope + 1e-7f));
    // The blend is the high-over-low ratio in dB, divided by 9 and offset by 1, then clamped. A
    // ratio of -9 dB or less gives 0, and 0 dB or more gives 1.
    const float b = 1.0f + fastAmplitudeToDb((highEnvelope + 1e-8f) / (lowEnvelope + 1e-8f)) * (1.0f / 9.0f);
    *blend = std::clamp(b, 0.0f, 1.0f);
}

void ChainDeEsser::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1) {
        meanReductionDb = 0.0f;
        return;
    }
    const bool stereo = channels > 1;
    float* left = buffer.channels[0];
    float* right = stereo ? buffer.channels[1] : nullptr;
    const auto delay = static_cast<std::uint32_t>(lookaheadSamples);
    float level = 0.0f;
    float blend = 0.0f;

    // An active value that is neither 0 nor 1 takes the full path but wants no reduction, so any
    // reduction left simply releases.
    if (active == 0 && !(reduction >= 0.0001f)) {
        reduction = 0.0f;
        idle = 1;
        for (int i = 0; i < frames; ++i) {
            detect(stereo ? (left[i] + right[i]) * 0.5f : left[i], &level, &blend);
            ring[0].push(left[i]);
            left[i] = ring[0].read(delay);
            if (stereo) {
                ring[1].push(right[i]);
                right[i] = ring[1].read(delay);
            }
        }
        meanReductionDb = 0.0f;
        return;
    }
    // The split filters were not run while idle, so they are cleared before use.
    if (idle != 0) {
        split[0].reset();
        split[1].reset();
        idle = 0;
    }
    // Settings that are not numbers turn nothing down.
    const float threshold = guardedSetting(thresholdDb, kSettingDbBound, -kSettingDbBound, kSettingDbBound);
    const float gradient = guardedSetting(slope, 0.0f, -kSettingDbBound, kSettingDbBound);
    const float range = guardedSetting(rangeDb, 0.0f, 0.0f, kSettingDbBound);
    const bool on = active == 1;
    float r = reduction;
    float peak = peakReductionDb;
    double sum = 0.0;
    for (int i = 0; i < frames; ++i) {
        detect(stereo ? (left[i] + right[i]) * 0.5f : left[i], &level, &blend);
        float wanted = 0.0f;
        const float over = level - threshold;
        if (on && over > -2.0f) {
            // The soft knee is 4 dB wide: 0 at over = -2, 0.5 at over = 0, and 2 at over = 2,
            // where it meets the straight line.
            const float c = over < 2.0f ? (over + 2.0f) * (over + 2.0f) * 0.125f : over;
            // Example: 6 dB over with slope 0.5 and blend 1 wants 3 dB, and never more than range.
            wanted = std::min(range, c * gradient * blend);
        }
        // The reduction rises with the 0.4 ms coefficient and falls with the 45 ms one.
        r += (wanted - r) * (wanted > r ? gainAttackCoefficient : gainReleaseCoefficient);
        const float g = r == 0.0f ? 1.0f : fastDbToAmplitude(-r);
        ring[0].push(left[i]);
        const float x0 = ring[0].read(delay);
        const float low0 = static_cast<float>(split[0].process(static_cast<double>(x0)));
        // Only the part above the split is scaled. The low-pass output passes at unity and the
        // residue x - low is multiplied by the gain.
        left[i] = (x0 - low0) * g + low0;
        if (stereo) {
            ring[1].push(right[i]);
            const float x1 = ring[1].read(delay);
            const float low1 = static_cast<float>(split[1].process(static_cast<double>(x1)));
            right[i] = (x1 - low1) * g + low1;
        }
        peak = std::max(peak, r);
        sum += static_cast<double>(r);
    }
    reduction = r;
    peakReductionDb = peak;
    // The mean covers this block only, while peak keeps growing until the owner clears it.
    meanReductionDb = static_cast<float>(sum / frames);
}

} // namespace sk
