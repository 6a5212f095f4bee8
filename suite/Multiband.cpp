/*
 * Splits the stereo input into bands and compresses each band's mid level through a model-shaped
 * gain computer and smoothing chain. The scaled bands are then summed with mix, makeup and the
 * on/off ramp. apply turns the rows into coefficients and thresholds. Every 16th sample,
 * updateDetectors glides the crossovers and feeds per-band level histograms behind a broadband
 * gate; after each gated second it refreshes the learned levels and thresholds. A new band count
 * waits in pendingValues while process fades to the input, then is applied and faded back. While
 * the ramp rests, observe runs the side chain and leaves the audio alone.
 */
#include "suite/Multiband.h"

#include "dsp/FastMath.h"
#include "suite/CompModel.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

const CompModel& modelRow(int model) noexcept
{
    // Out-of-range model numbers read the first or last row.
    return kCompModels[static_cast<std::size_t>(std::clamp(model, 0, kCompModelCount - 1))];
}

// The start-up threshold offset by band centre: 6 dB under 300 Hz, 4 dB up to 3 kHz, then 6 dB
// more per octave, giving 10 dB at 6 kHz.
float tilt(float hz) noexcept
{
    if (hz < 300.0f)
        return 6.0f;
    if (hz < 3000.0f)
        return 4.0f;
    return 6.0f * std::log2(hz / 3000.0f) + 4.0f;
}

} // namespace

void Multiband::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    bank.rate = sampleRate;
    bank.design(4, 150.0f, 8000.0f);
    bank.clear();
    bandCount = bank.bandCount;
    ramp.step = static_cast<float>(66.667 / rate);
    // Gives 10 ms per-sample mean-square smoothing. controlCoef is a 60 ms constant for
    // once-per-16-sample steps (16/266.667 s), and fadeStep crosses a full fade in 10 ms.
    bandMsCoef = broadMsCoef = static_cast<float>(1.0 - std::exp(-100.0 / rate));
    controlCoef = static_cast<float>(1.0 - std::exp(-266.667 / rate));
    fadeStep = static_cast<float>(100.0 / rate);
    fade = 1.0f;
    mix = mixTarget = 1.0f;
    makeupDb = makeupTargetDb = 0.0f;
    // The -1 values differ from any requested frequency, so the first apply takes the crossovers
    // and, with no bank frequencies yet, designs them at once.
    requestedLow = requestedHigh = -1.0f;
    bankLow = bankHigh = -1.0f;
    pending = false;
    apply(defaults, false);
    reset();
}

void Multiband::apply(const ParamValues& v, bool enabled) noexcept
{
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;

    autoMode = isOn(v, row::kMbAuto);
    model = readWhole(v, row::kMbModel);
    const CompModel& row = modelRow(model);
    const int modelIndex = std::clamp(model, 0, kCompModelCount - 1);
    rmsDetector = row.rms != 0;
    const int requested = bandCountFor(v);

    const float low = valueOf(v, row::kMbLow);
    const float high = valueOf(v, row::kMbHigh);
    if (requested == bank.bandCount) {
        if (!(low == requestedLow) || !(high == requestedHigh)) {
            requestedLow = low;
            requestedHigh = high;
            // With no bank frequencies yet, or while off, the bank is designed straight at the new
            // crossovers instead of gliding.
            if (!(bankLow > 0.0f) || wasOff) {
                bankLow = low;
                bankHigh = high;
                bank.design(requested, low, high);
            }
            // Otherwise the bank glides there, a step every 16 samples.
        }
    } else {
        requestedLow = bankLow = low;
        requestedHigh = bankHigh = high;
        bank.design(requested, low, high);
        bank.clear();
        clearReductions();
        // A new split makes the old filter and reduction states meaningless. If the module is
        // sounding, fade 0 makes process fade the output back in from the input over 10 ms.
        if (!wasOff)
            fade = 0.0f;
    }
    bandCount = bank.bandCount;

    const float ratioSetting = valueOf(v, row::kMbRatio);
    // Ratios from 19.95 up act as 100:1. slope is 1 - 1/ratio, so 4:1 gives 0.75 dB of reduction
    // per dB over.
    float effective = ratioSetting < 19.95f ? std::max(ratioSetting, 1.0f) : 100.0f;
    const float kneeSetting = std::max(valueOf(v, row::kMbKnee), 0.0f);
    kneeEffective = row.kneeAddDb + kneeSetting;
    detectorBoostDb = 0.0f;
    variMu = false;
    variMuSpanDb = 8.0f;
    variMuRate = 0.0f;
    if (modelIndex == kCompModelDistress) {
        // Widens the knee at low ratios: 4:1 adds 24·4^-0.7, about 9.1 dB.
        kneeEffective += 24.0f * std::pow(effective, -0.7f);
    } else if (modelIndex == kCompModelVariMu) {
        variMu = true;
        variMuSpanDb = 0.5f * kneeSetting + 8.0f;
        // 1.442695 is 1/ln 2, so fastPow2(-over·variMuRate) equals exp(-over/span) and the
        // reduction bends in over about one span.
        variMuRate = 1.442695f / variMuSpanDb;
    } else if (modelIndex == kCompModelFet && ratioSetting >= 19.95f) {
        effective = 14.0f;
        detectorBoostDb = 3.0f;
        kneeEffective += 8.0f;
    }
    slope = 1.0f - 1.0f / effective;

    ratio = ratioSetting;
    knee = kneeSetting;
    attackMs = std::max(valueOf(v, row::kMbAttack), row.minAttackMs);
    releaseMs = std::max(valueOf(v, row::kMbRelease), 5.0f);
    updateTimes();

    slowAttackCoef = detectorSmoothing(row.slowAttackMs, rate);
    slowReleaseCoef = detectorSmoothing(std::max(releaseMs * row.slowReleaseFactor, row.slowReleaseMinMs), rate);
    slowBlend = std::clamp(row.autoReleaseSlope * 0.5f + row.autoReleaseBase, 0.0f, 0.9f);

    amountDb = valueOf(v, row::kMbAmount);
    rangeDb = valueOf(v, row::kMbRange);
    for (int b = 0; b < kMaxBands; ++b) {
        trims[static_cast<std::size_t>(b)] = valueOf(v, row::kMbTrim1 + b);
        manualThresholds[static_cast<std::size_t>(b)] = valueOf(v, row::kMbThr1 + b);
    }
    mixTarget = valueOf(v, row::kMbMix) * 0.01f;
    makeupTargetDb = valueOf(v, row::kMbMakeup);
    updateThresholds();

    // From fully off, mix and makeup jump to their targets instead of gliding, and the fade is
    // full.
    if (enabled && wasOff) {
        mix = mixTarget;
        makeupDb = makeupTargetDb;
        reset();
        fade = 1.0f;
    }
}

// Outer bands sit beyond their single crossover and inner ones at the geometric mean: crossovers
// at 150 and 8000 Hz give 93.75, about 1095 and 12800 Hz.
float Multiband::bandCentre(int b) const noexcept
{
    const int n = bandCount;
    const float* c = bank.crossovers;
    if (b <= 0)
        return 0.625f * c[0];
    if (b >= n - 1)
        return 1.6f * c[n - 2];
    return std::sqrt(c[b - 1] * c[b]);
}

void Multiband::updateTimes() noexcept
{
    const CompModel& row = modelRow(model);
    const float rms = detectorSmoothing(row.rmsMs, rate);
    for (int b = 0; b < kMaxBands; ++b) {
        const auto i = static_cast<std::size_t>(b);
        rmsCoef[i] = rms;
        if (b >= bandCount)
            continue;
        // Low bands get longer times and high bands shorter: a centre of 93.75 Hz gives a factor
        // near 1.8, while one of 12.8 kHz falls to the 0.4 floor.
        const float factor = std::clamp(std::pow(500.0f / bandCentre(b), 0.35f), 0.4f, 2.5f);
        attackPole[i] = detectorPole(std::max(factor * attackMs, row.minAttackMs), rate);
        releasePole[i] = detectorPole(std::max(factor * releaseMs, 5.0f), rate);
    }
}

void Multiband::updateThresholds() noexcept
{
    const float base = modelRow(model).crestDb - amountDb;
    for (int b = 0; b < kMaxBands; ++b) {
        const auto i = static_cast<std::size_t>(b);
        if (!autoMode) {
            thresholds[i] = manualThresholds[i];
            continue;
        }
        // A band that has no level of its own yet (the bank was just re-split, or it
        // never carried signal) keeps the start value.
        float t;
        // Example: crestDb 10 and amount 6 give a base of 4, so a learned level of -30 dB with no
        // trim sets -26 dB.
        if (learned && learnedLevels[i] > kNotLearnedDb)
            t = learnedLevels[i] + trims[i] + base;
        else
            t = base - 11.0f - tilt(bandCentre(std::min(b, bandCount - 1))) + trims[i];
        t = std::min(t, 6.0f);
        thresholds[i] = t < -80.0f ? -80.0f : t;
    }
}

float Multiband::gainComputer(float over) const noexcept
{
    float r;
    if (variMu) {
        r = over > 0.0f ? (over - variMuSpanDb * (1.0f - fastPow2(-over * variMuRate))) * slope : 0.0f;
    } else {
        const float k = kneeEffective;
        if (k > 0.0f) {
            // A quadratic knee of width k centred on the threshold. At over = 0 it gives k/8
            // before the slope, which is 0.75 dB for a 6 dB knee.
            if (2.0f * over <= -k)
                r = 0.0f;
            else if (2.0f * over >= k)
                r = over;
            else
                r = (over + 0.5f * k) * (over + 0.5f * k) / (2.0f * k);
        } else {
            r = std::max(over, 0.0f);
        }
        r *= slope;
    }
    // Above 70% of the range, the reduction bends toward the range with matching slope and only
    // approaches it: with a range of 12, 20 dB becomes about 11.9 dB. Ranges from 39.5 dB up are
    // not capped.
    if (rangeDb < 39.5f && r > 0.7f * rangeDb)
        r = 0.7f * rangeDb + 0.3f * rangeDb * (1.0f - fastPow2((0.7f * rangeDb - r) * 4.8089833f / rangeDb));
    return r;
}

void Multiband::clearReductions() noexcept
{
    released.fill(0.0f);
    attacked.fill(0.0f);
    slowEnv.fill(0.0f);
    finalDb.fill(0.0f);
}

void Multiband::clearDetectors() noexcept
{
    detectorCounter = 0;
    rmsState.fill(0.0f);
    bandMs.fill(0.0f);
    broadMs = 0.0f;
    clearReductions();
}

void Multiband::reset() noexcept
{
    bank.clear();
    clearDetectors();
}

void Multiband::glideCrossovers() noexcept
{
    if (bankLow == requestedLow && bankHigh == requestedHigh)
        return;
    auto step = [](float current, float target) {
        if (!(current > 0.0f))
            return target;
        // Works in octaves: each call moves 5% of the distance plus 0.002 octave, and lands once
        // within 0.003 octave. Going from 150 to 300 Hz, the first step reaches about 155.5 Hz.
        const float d = std::log2(target / current);
        if (!(std::fabs(d) >= 0.003f))
            return target;
        const float sign = d > 0.0f ? 1.0f : -1.0f;
        const float candidate = current * std::exp2(0.05f * d + 0.002f * sign);
        // Never past the target.
        if ((d > 0.0f && candidate > target) || (d < 0.0f && candidate < target))
            return target;
        return candidate;
    };
    bankLow = step(bankLow, requestedLow);
    bankHigh = step(bankHigh, requestedHigh);
    bank.design(bandCount, bankLow, bankHigh);
    // Band centres move with the crossovers, so the times and start thresholds are recomputed once
    // both crossovers have landed.
    if (bankLow == requestedLow && bankHigh == requestedHigh) {
        updateTimes();
        updateThresholds();
    }
}

void Multiband::updateDetectors() noexcept
{
    glideCrossovers();
    const int n = bandCount;
    for (int b = 0; b < n; ++b)
        bandLevels[static_cast<std::size_t>(b)] =
            3.0103f * fastLog2(bandMs[static_cast<std::size_t>(b)] + 1e-30f) + 3.0103f;
    const float broad = 3.0103f * fastLog2(broadMs + 1e-30f) + 3.0103f;
    const float dt = static_cast<float>(16.0 / rate);
    if (broad > peakHoldDb)
        peakHoldDb = broad;
    else
        peakHoldDb -= dt;
    // Learning counts only material above -65 dB and within 40 dB of a peak hold that falls dt dB
    // per 16 samples, which is 1 dB per second.
    if (!(broad > -65.0f && broad > peakHoldDb - 40.0f))
        return;
    for (int b = 0; b < n; ++b) {
        const float level = bandLevels[static_cast<std::size_t>(b)];
        if (level > -90.0f)
            histograms[static_cast<std::size_t>(b)].add(level, dt);
    }
    // The clock runs only while the gate is open, so the 0.985 decay per second, a half-life of
    // about 46 s, applies to gated time.
    secondsAccumulator += dt;
    if (secondsAccumulator < 1.0f)
        return;
    secondsAccumulator -= 1.0f;
    for (int b = 0; b < n; ++b) {
        LevelHistogram& h = histograms[static_cast<std::size_t>(b)];
        h.scale(0.985f);
        // A band needs 2 seconds of weight before its 90th percentile counts as learned.
        if (h.total >= 2.0f) {
            learnedLevels[static_cast<std::size_t>(b)] = h.levelAt(0.9f);
            learned = true;
        }
    }
    updateThresholds();
}

void Multiband::detectorSample(const float bands[kMaxBands][2], float left, float right) noexcept
{
    for (int b = 0; b < bandCount; ++b) {
        const float m = (bands[b][0] + bands[b][1]) * 0.5f;
        float& ms = bandMs[static_cast<std::size_t>(b)];
        ms += (m * m - ms) * bandMsCoef;
    }
    const float mid = (left + right) * 0.5f;
    broadMs += (mid * mid - broadMs) * broadMsCoef;
}

void Multiband::observe(const float* left, const float* right, int frames) noexcept
{
    float bands[kMaxBands][2];
    for (int i = 0; i < frames; ++i) {
        bank.split(left[i], right[i], bands, false);
        detectorSample(bands, left[i], right[i]);
        if (++detectorCounter >= 16) {
            detectorCounter = 0;
            updateDetectors();
        }
    }
}

void Multiband::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1)
        return;
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    if (ramp.atRest()) {
        observe(left, right, frames);
        return;
    }
    const RampMove w = ramp.advance(frames);
    float bands[kMaxBands][2];
    for (int i = 0; i < frames; ++i) {
        const float xL = left[i];
        const float xR = right[i];
        bank.split(xL, xR, bands, true);
        detectorSample(bands, xL, xR);

        float sum[2] = {0.0f, 0.0f};
        float weighted[2] = {0.0f, 0.0f};
        for (int b = 0; b < bandCount; ++b) {
            const auto k = static_cast<std::size_t>(b);
            const float m = (bands[b][0] + bands[b][1]) * 0.5f;
            float levelDb;
            if (rmsDetector) {
                // RMS models read the band's smoothed mean square plus 3 dB; the others read the
                // instantaneous peak, with 6.0206 being 20·log10 2.
                rmsState[k] += (m * m - rmsState[k]) * rmsCoef[k];
                levelDb = 3.0103f * fastLog2(rmsState[k] + 1e-30f) + 3.0103f;
            } else {
                levelDb = 6.0206f * fastLog2(std::fabs(m) + 1e-15f);
            }
            const float r = gainComputer(levelDb - thresholds[k] + detectorBoostDb);
            // The reduction rises instantly in released and decays through the release pole;
            // attacked then follows released through the attack pole.
            released[k] = std::max(r, (released[k] - r) * releasePole[k] + r);
            attacked[k] = (attacked[k] - released[k]) * attackPole[k] + released[k];
            const float g2 = attacked[k];
            float& s = slowEnv[k];
            // Larger reductions release more slowly: the divisor is 0.6 at 0 dB and 1.0 at 5 dB.
            if (g2 <= s)
                s += (g2 - s) * slowReleaseCoef / (0.08f * s + 0.6f);
            else
                s += (g2 - s) * slowAttackCoef;
            finalDb[k] = std::max(s * slowBlend, g2);
            const float gain = finalDb[k] > 0.0f ? fastPow2(-finalDb[k] * 0.1660964f) : 1.0f;
            // sum is the bank's unprocessed sum of the bands, and weighted holds the same bands
            // after their gains.
            sum[0] += bands[b][0];
            sum[1] += bands[b][1];
            weighted[0] += bands[b][0] * gain;
            weighted[1] += bands[b][1] * gain;
        }

        if (++detectorCounter >= 16) {
            detectorCounter = 0;
            updateDetectors();
            mix += (mixTarget - mix) * controlCoef;
            if (std::fabs(mixTarget - mix) <= 0.0001f)
                mix = mixTarget;
            makeupDb += (makeupTargetDb - makeupDb) * controlCoef;
            if (std::fabs(makeupTargetDb - makeupDb) <= 0.001f)
                makeupDb = makeupTargetDb;
        }

        const float makeup = makeupDb == 0.0f ? 1.0f : fastPow2(makeupDb * 0.1660964f);
        const float wi = w.at(i);
        const float x[2] = {xL, xR};
        float y[2];
        for (int c = 0; c < 2; ++c) {
            // The full output, then the ramp between it and the input: fading against
            // the bank's all-pass sum would jump at both ends of the ramp.
            const float full = sum[c] + mix * (makeup * weighted[c] - sum[c]);
            y[c] = x[c] + wi * (full - x[c]);
        }

        // Fades the output to the input, then applies the queued rows. With a new band count,
        // apply sets fade to 0 and the branch below fades back in.
        if (pending) {
            fade = std::max(0.0f, fade - fadeStep);
            for (int c = 0; c < 2; ++c)
                y[c] = x[c] + (y[c] - x[c]) * fade;
            if (fade <= 0.0f) {
                pending = false;
                apply(pendingValues, true);
                fade = 0.0f;
            }
        } else if (fade < 1.0f) {
            fade = std::min(1.0f, fade + fadeStep);
            for (int c = 0; c < 2; ++c)
                y[c] = x[c] + (y[c] - x[c]) * fade;
        }
        left[i] = y[0];
        right[i] = y[1];
    }
}

} // namespace sk::suite
