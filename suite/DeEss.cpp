/*
 * Runs the de-esser. apply reads the settings and calls updateDetector, which turns them, or the
 * learned values, into the core's frequency, threshold and slope. process feeds each stereo
 * sample's mid through the core's detector and into learn. learn updates the band powers per
 * sample and, every 16 samples, collects sibilant levels and spectral centroids, retuning the core
 * once enough is known. The reduction is smoothed, turned into a gain and applied, then faded
 * against the dry by the on/off ramp.
 */
#include "suite/DeEss.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

float value(const ParamValues& v, int r) noexcept { return valueOf(v, r); }

constexpr float kDefaultFrequencyHz = 6500.0f;
constexpr float kDefaultThresholdDb = -8.0f;
constexpr int kUpdateSteps = 50;

} // namespace

void DeEss::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    core.prepare(rate, 2, 0.0f);
    ramp.setTime(kRampSeconds, rate);
    // Listen blends at 100 per second, so a full switch takes 10 ms.
    listenStep = static_cast<float>(100.0 / rate);
    listenAmount = 0.0f;
    for (int b = 0; b < kBands; ++b)
        bank[static_cast<std::size_t>(b)].design(kBandHz[static_cast<std::size_t>(b)], 2.0, rate);
    // The core was designed for the new rate: the detector must follow it.
    designedFrequencyHz = -1.0f;
    apply(defaults, false);
    reset();
}

void DeEss::apply(const ParamValues& v, bool enabled) noexcept
{
    // Read before the target changes, so a switch on from rest is seen; the state then clears and
    // listen snaps instead of fading.
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;
    frequencyHz = value(v, row::kDeFreq);
    thresholdDb = value(v, row::kDeThr);
    sensitivityDb = value(v, row::kDeSens);
    rangeDb = value(v, row::kDeRange);
    ratio = value(v, row::kDeRatio);
    autoThreshold = isOn(v, row::kDeAuto);
    autoFrequency = isOn(v, row::kDeAfreq);
    wideBand = isOn(v, row::kDeMode);
    listen = isOn(v, row::kDeListen);
    updateDetector();
    if (enabled && wasOff) {
        reset();
        listenAmount = listen ? 1.0f : 0.0f;
    }
}

void DeEss::reset() noexcept
{
    core.reset();
    for (Svf& s : bank)
        s.reset();
    bandPower.fill(0.0f);
    splitLowpass[0].reset();
    splitLowpass[1].reset();
    reductionDb = 0.0f;
}

void DeEss::updateDetector() noexcept
{
    float f;
    float t;
    // Auto frequency only counts under auto threshold. A learned level above -150 dB replaces the
    // default (it starts at -200), and the sensitivity lowers it.
    if (autoThreshold) {
        if (autoFrequency)
            f = learnedFrequencyHz > 0.0f ? learnedFrequencyHz : kDefaultFrequencyHz;
        else
            f = frequencyHz;
        t = (learnedLevelDb > -150.0f ? learnedLevelDb : kDefaultThresholdDb) - sensitivityDb;
    } else {
        f = frequencyHz;
        t = thresholdDb;
    }
    // Filters are redesigned only on a new frequency. The split lies at 0.7 x f (6500 Hz gives
    // 4550 Hz), and both are capped at 0.45 x rate.
    if (f != designedFrequencyHz) {
        designedFrequencyHz = f;
        const double hz = std::min(0.45 * rate, static_cast<double>(f));
        const double split = std::min(0.45 * rate, 0.7 * static_cast<double>(f));
        core.setEssBand(hz, 1.1);
        core.setSplitFrequency(split);
        const BiquadCoeffs lowPass = designBiquadCookbook(kBiquadLowPass, rate, split, 0.7071, 0.0);
        splitLowpass[0].coeffs = splitLowpass[1].coeffs = lowPass;
    }
    activeThresholdDb = t;
    core.thresholdDb = t;
    // Ratio 5 gives 0.8 dB of reduction per dB over; ratios at or below 1 give none.
    core.slope = 1.0f - 1.0f / std::max(ratio, 1.0f);
    core.rangeDb = rangeDb;
    core.active = 1;
}

float DeEss::targetReduction(float levelDb, float weight) const noexcept
{
    const float d = levelDb - activeThresholdDb;
    if (!(d > -2.0f))
        return 0.0f;
    // A 4 dB soft knee: (d + 2)^2 / 8 is 0.5 at d = 0 and meets d at d = 2. With d = 6, ratio 5
    // and weight 1, the result is 4.8 dB before the range cap.
    const float over = d < 2.0f ? (d + 2.0f) * (d + 2.0f) * 0.125f : d;
    return std::min(rangeDb, over * core.slope * weight);
}

void DeEss::detect(float mid) noexcept
{
    float levelDb = 0.0f;
    float weight = 0.0f;
    core.detect(mid, &levelDb, &weight);
    learn(mid, levelDb, weight);
}

void DeEss::learn(float mid, float levelDb, float weight) noexcept
{
    lastLevelDb = levelDb;
    for (int b = 0; b < kBands; ++b) {
        Svf& s = bank[static_cast<std::size_t>(b)];
        const float y = s.k * s.step(mid, 0).band;
        float& p = bandPower[static_cast<std::size_t>(b)];
        p += (y * y - p) * 0.002f;
    }
    if (++stepCounter < 16)
        return;
    stepCounter = 0;

    const bool sibilant = weight > 0.5f && levelDb > -12.0f;
    // Once per 16 samples, sibilanceShare tends to the share of steps that are sibilant.
    sibilanceShare = 0.998f * sibilanceShare + (sibilant ? 0.002f : 0.0f);
    sibilanceMeter = sibilanceShare;
    if (!sibilant)
        return;

    // Each sibilant step adds its length (16 samples, in seconds) at its level.
    levelHistogram.add(levelDb, static_cast<float>(16.0 / rate));

    float total = 0.0f;
    float weighted = 0.0f;
    for (int b = 0; b < kBands; ++b) {
        total += bandPower[static_cast<std::size_t>(b)];
        weighted += bandPower[static_cast<std::size_t>(b)] * kBandLog2Hz[static_cast<std::size_t>(b)];
    }
    if (total > 1e-12f) {
        // Power-weighted mean of the bands' log2 frequencies. Scaling sum and count by 0.75 past
        // 400 keeps the mean leaning on recent steps.
        centroidSum += static_cast<double>(weighted / total);
        centroidCount += 1.0;
        if (centroidCount > 400.0) {
            centroidSum *= 0.75;
            centroidCount *= 0.75;
        }
    }

    // Every 50 sibilant steps, once 0.3 s of sibilant time has been collected.
    if (++updateCounter < kUpdateSteps)
        return;
    updateCounter = 0;
    if (!(levelHistogram.total > 0.3f))
        return;
    // The frequency needs more than 20 centroids and is held in 4 to 11 kHz.
    learnedLevelDb = levelHistogram.levelAt(0.6f);
    if (centroidCount > 20.0)
        learnedFrequencyHz =
            std::clamp(static_cast<float>(std::exp2(centroidSum / centroidCount)), 4000.0f, 11000.0f);
    // Older sibilance then weighs less, and updateDetector retunes the core.
    levelHistogram.scale(0.97f);
    updateDetector();
}

void DeEss::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1)
        return;
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    if (ramp.atRest()) {
        for (int i = 0; i < frames; ++i)
            detect((left[i] + right[i]) * 0.5f);
        return;
    }
    const RampMove w = ramp.advance(frames);
    const float rise = core.gainAttackCoefficient;
    const float fall = core.gainReleaseCoefficient;
    const float listenTarget = listen ? 1.0f : 0.0f;
    float blockMax = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float mid = (left[i] + right[i]) * 0.5f;
        float levelDb = 0.0f;
        float weight = 0.0f;
        core.detect(mid, &levelDb, &weight);
        learn(mid, levelDb, weight);

        const float r = targetReduction(levelDb, weight);
        // Uses the attack coefficient while the target is above, and release while it is below.
        reductionDb += (r - reductionDb) * (r > reductionDb ? rise : fall);
        // 0.1660964 = log2(10) / 20, so g = 10^(-dB/20); 6 dB gives about 0.501.
        const float g = reductionDb > 0.0001f ? fastPow2(-reductionDb * 0.1660964f) : 1.0f;

        if (listenAmount < listenTarget)
            listenAmount = std::min(listenTarget, listenAmount + listenStep);
        else if (listenAmount > listenTarget)
            listenAmount = std::max(listenTarget, listenAmount - listenStep);
        const float a = listenAmount;
        const float wi = w.at(i);

        float* channel[2] = {left + i, right + i};
        for (int c = 0; c < 2; ++c) {
            const float x = *channel[c];
            float u;
            if (wideBand) {
                u = x * g;
            } else {
                const auto l = static_cast<float>(splitLowpass[c].process(static_cast<double>(x)));
                // Only the part above the split low-pass is turned down.
                u = l + (x - l) * g;
            }
            // x - u is what was removed. Listen crossfades toward it, and the ramp weight wi
            // blends the result with the dry.
            u = a >= 1.0f ? x - u : (1.0f - a) * u + a * (x - u);
            *channel[c] = x + (u - x) * wi;
        }
        blockMax = std::max(blockMax, reductionDb);
    }
    peakReduction = std::max(peakReduction, blockMax);
    reduction = reductionDb;
}

} // namespace sk::suite
