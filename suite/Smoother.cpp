/*
 * Band-pass filters a quarter octave apart both measure and reshape the signal. apply turns the
 * parameters into a threshold, slope, cut ceiling, neighbour reach, follower speeds and a weight
 * per band. process runs each counted band on every sample of both channels, gathers their energy
 * and subtracts each band signal times its share. Every 16 samples controlStep turns that energy
 * into band levels and new shares, which process then ramps to; the step grid persists across
 * calls.
 */
#include "suite/Smoother.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

constexpr double kQ = 4.6;

float smoothStep(float x) noexcept { return x * x * (3.0f - 2.0f * x); }

// A one-pole coefficient applied once per 16-sample control step: 30 ms at 48 kHz is 90 steps,
// giving about 0.011. Zero, negative or NaN times give 1, an instant follow.
float coefFor(float ms, double rate) noexcept
{
    if (!(ms > 0.0f))
        return 1.0f;
    return static_cast<float>(1.0 - std::exp(-1.0 / (0.001 * ms * rate / Smoother::kStep)));
}

} // namespace

float Smoother::centreHz(int k) noexcept { return 200.0f * std::exp2(static_cast<float>(k) / 4.0f); }

Smoother::Smoother()
{
    designBank();
    reset();
}

// Only bands whose centre lies below 0.45 x rate are counted. Higher ones are still designed, at
// that clamped frequency, but never run: at 22.05 kHz the limit is 9922.5 Hz and 23 bands count.
void Smoother::designBank() noexcept
{
    bandCount = 0;
    for (int k = 0; k < kBands; ++k) {
        const float f = centreHz(k);
        if (f < 0.45 * rate)
            bandCount = k + 1;
        filters[k].design(std::min(static_cast<double>(f), 0.45 * rate), kQ, rate);
    }
}

void Smoother::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    designBank();
    ramp.setTime(kRampSeconds, rate);
    mix = mixTarget = 1.0f;
    mixCoef = static_cast<float>(1.0 - std::exp(-400.0 / rate));
    deltaStep = static_cast<float>(100.0 / rate);
    deltaAmount = 0.0f;
    apply(defaults, false);
    reset();
}

void Smoother::apply(const ParamValues& v, bool enabled) noexcept
{
    auto value = [&](int r) { return valueOf(v, r); };
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;

    const float d = value(row::kSmoothDepth);
    // Depth 50 gives a 2 dB threshold, slope 0.8 and a 9.5 dB ceiling. A depth at or below 0.05
    // makes the ceiling 0, so nothing is cut.
    thresholdDb = 5.0f - 0.06f * d;
    slope = 0.6f + 0.004f * d;
    maxCutDb = 0.01f * d <= 0.0005f ? 0.0f : 3.0f + 0.13f * d;
    neighbourWidth = 8.0f - 0.06f * value(row::kSmoothFocus);

    const float speed = 0.01f * value(row::kSmoothSpeed);
    // Speed 0 gives 30 ms attack and 300 ms release; speed 100 gives 1 ms and 20 ms.
    attackCoef = coefFor(30.0f * std::pow(0.033333335f, speed), rate);
    releaseCoef = coefFor(300.0f * std::pow(0.06666667f, speed), rate);

    const float from = value(row::kSmoothLo);
    const float to = std::max(1.2f * from, value(row::kSmoothHi));
    const float tilt = 0.01f * value(row::kSmoothTilt);
    for (int k = 0; k < kBands; ++k) {
        if (k >= bandCount) {
            bandWeight[k] = 0.0f;
            continue;
        }
        const float f = centreHz(k);
        // Each edge fades over half an octave centred on it, so low is 0 a quarter octave below
        // from and 1 a quarter octave above. lean is 1 at 1500 Hz and 1 + tilt from three octaves
        // up, clamped to 0..2.
        const float low = smoothStep(std::clamp(2.0f * std::log2(f / from) + 0.5f, 0.0f, 1.0f));
        const float high = smoothStep(std::clamp(2.0f * std::log2(to / f) + 0.5f, 0.0f, 1.0f));
        const float lean = std::clamp(1.0f + tilt * std::clamp(std::log2(f / 1500.0f) / 3.0f, -1.0f, 1.0f), 0.0f, 2.0f);
        bandWeight[k] = low * high * lean;
    }

    mixTarget = 0.01f * value(row::kSmoothMix);
    delta = isOn(v, row::kSmoothDelta);
    if (enabled && wasOff) {
        mix = mixTarget;
        reset();
        deltaAmount = delta ? 1.0f : 0.0f;
    }
}

void Smoother::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (!ramp.active())
        return;
    const int n = std::max(frames, 0);
    const RampMove w = ramp.advance(n);
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    const int bands = bandCount;
    for (int i = 0; i < n; ++i) {
        if (delta)
            deltaAmount = std::min(1.0f, deltaAmount + deltaStep);
        else
            deltaAmount = std::max(0.0f, deltaAmount - deltaStep);
        const float weight = w.at(i);
        const float m = mix;
        const float dAmount = deltaAmount;
        for (int c = 0; c < 2; ++c) {
            float* data = c == 0 ? left : right;
            const float x = data[i];
            float s = 0.0f;
            for (int k = 0; k < bands; ++k) {
                Svf& f = filters[k];
                const float b = f.k * f.step(x, c).band;
                energy[k] += b * b;
                s += b * cutCoef[k];
            }
            // With delta fully on, the output at full weight is the removed part s alone, whatever
            // the mix; in between, it blends linearly from the normal result to that.
            float y = x - m * weight * s;
            if (dAmount >= 1.0f)
                y = x + weight * (s - x);
            else if (dAmount > 0.0f)
                y += dAmount * (weight * (s - x) + m * weight * s);
            data[i] = y;
        }
        for (int k = 0; k < bands; ++k)
            cutCoef[k] += cutCoefStep[k];
        if (++stepCounter >= kStep)
            controlStep();
    }
}

void Smoother::controlStep() noexcept
{
    stepCounter = 0;
    if (mix != mixTarget)
        mix = std::abs(mixTarget - mix) <= 1e-4f ? mixTarget : mix + (mixTarget - mix) * mixCoef;

    const int bands = bandCount;
    float level[kBands];
    for (int k = 0; k < bands; ++k) {
        const float e = energy[k] / 32.0f;
        energy[k] = 0.0f;
        bandPower[k] += (e - bandPower[k]) * (e > bandPower[k] ? attackCoef : releaseCoef);
        level[k] = 3.0103f * fastLog2(bandPower[k] + 1e-30f);
    }

    for (int k = 0; k < bands; ++k) {
        // Reach shrinks toward either end, so the first and last bands get no neighbours and no
        // cut. With reach 3 (span 4) the pairs weigh 0.375, 0.5 and 0.25, from nearest outward.
        const float reach = std::min({static_cast<float>(k), static_cast<float>(bands - 1 - k), neighbourWidth});
        const int r = reach >= 1.0f ? static_cast<int>(reach) : 0;
        float excess = 0.0f;
        if (r >= 1) {
            const float span = reach + 1.0f;
            float sum = 0.0f;
            float weights = 0.0f;
            for (int i = 1; i <= r; ++i) {
                const float c = i == 1 ? 0.5f - 0.5f / span : 1.0f - static_cast<float>(i) / span;
                sum += c * (level[k - i] + level[k + i]);
                weights += 2.0f * c;
            }
            excess = level[k] - sum / weights;
        }
        // A 3 dB soft knee: nothing below -1.5 dB, the excess itself above 1.5 dB, and (x + 1.5)^2
        // / 6 in between, which meets both sides at matching slope.
        const float x = excess - thresholdDb;
        float knee;
        if (2.0f * x <= -3.0f)
            knee = 0.0f;
        else if (2.0f * x >= 3.0f)
            knee = x;
        else
            knee = (x + 1.5f) * (x + 1.5f) / 6.0f;
        float cut = std::min(knee * slope, maxCutDb);
        // The gate is 0 at a -78 dB band level and 1 at -62 dB, so quiet bands stay uncut.
        const float gate = std::clamp(level[k] / 16.0f + 4.875f, 0.0f, 1.0f);
        cut = smoothStep(gate) * cut * bandWeight[k];
        cutDb[k] = cut;
        // No cut is exactly no share, so an idle band leaves the signal bit for bit.
        const float share = cut > 0.0f ? 1.0f - fastPow2(-cut * 0.1660964f) : 0.0f;
        // share is 1 minus the cut's linear gain, since 0.1660964 x cut is cut/20 in log2 of ten:
        // a 6 dB cut gives a share of 0.499, reached over the next 16 samples.
        cutCoefStep[k] = (share - cutCoef[k]) / static_cast<float>(kStep);
    }
}

void Smoother::reset() noexcept
{
    for (Svf& f : filters)
        f.reset();
    for (int k = 0; k < kBands; ++k) {
        cutDb[k] = 0.0f;
        energy[k] = 0.0f;
        bandPower[k] = 0.0f;
        cutCoef[k] = 0.0f;
        cutCoefStep[k] = 0.0f;
    }
    stepCounter = 0;
}

} // namespace sk::suite
