/*
 * Runs the gate's detector and its automatic floor tracking. detect band-limits the mono key and
 * follows its peak envelope. It then picks per sample between open, hold and closed with
 * hysteresis, and glides a dB reduction. That reduction is written as gain minus one into a ring
 * and read back curveDelay samples later into gainCurve. Every windowLength samples, closeWindow
 * turns the mean envelope into a dB level that drives the floor, the loud level and the threshold
 * in force. applySettings maps rows to coefficients and redesigns the key filters only when a
 * cutoff changes.
 */
#include "suite/Gate.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

namespace sk::suite {

namespace {

constexpr float kFollowerFallDb = 0.002f;
constexpr int kStartWindows = 24;
constexpr int kLongestWait = 400;
constexpr float kWaitSpreadDb = 22.0f;
constexpr float kFloorRiseDb = 0.06f;
constexpr float kLoudAboveFloorDb = 15.0f;
constexpr float kThresholdBelowLoudDb = 10.0f;
constexpr double kKeyQ = 0.7071;
// Room behind the look-ahead in the curve ring: one block and some.
constexpr int kRingSpare = 268;

float rowOf(const ParamValues& v, int r) noexcept { return valueOf(v, r); }

// 1 - exp(-1 / samples): the one-pole step for a time of `samples`; instant when the
// time is zero or less.
float onePole(double samples) noexcept
{
    if (!(samples > 0.0))
        return 1.0f;
    return static_cast<float>(1.0 - std::exp(-1.0 / samples));
}

} // namespace

Gate::Gate() noexcept
{
    std::fill(std::begin(gainCurve), std::end(gainCurve), 1.0f);
}

void Gate::prepare(double sampleRate, int lookahead, const ParamValues& defaults)
{
    rate = sampleRate;
    lookaheadSamples = std::max(0, lookahead);
    // A power-of-two size lets curveMask wrap every index. With no latency, bit_ceil(268) gives
    // 512 entries.
    const auto size = std::bit_ceil(static_cast<std::uint32_t>(std::max(16, lookaheadSamples + kRingSpare)));
    curveRing.assign(size, 0.0f);
    curveMask = size - 1;
    curveWrite = 0;

    ramp.setTime(kRampSeconds, rate);
    // Windows are 20 ms long and at least 32 samples, which is 960 at 48 kHz.
    windowLength = std::max(32, static_cast<int>(0.02 * rate));

    steady.clear();

    // The peak envelope decays with a 10 ms time constant, and the smoothed copy follows it with
    // about 2 ms.
    envelopeRelease = static_cast<float>(std::exp(-100.0 / rate));
    envelopeSmoothing = static_cast<float>(1.0 - std::exp(-500.0 / rate));

    // Passing designFilters as true designs the key filters even if the cutoffs match the stored
    // ones. reset then clears their state.
    applySettings(defaults, false, true);
    reset();
}

void Gate::apply(const ParamValues& v, bool enabled) noexcept { applySettings(v, enabled, false); }

void Gate::applySettings(const ParamValues& v, bool enabled, bool designFilters) noexcept
{
    ramp.target = enabled ? 1.0f : 0.0f;
    autoMode = rowOf(v, row::kGateAuto) > 0.5f;
    manualThresholdDb = rowOf(v, row::kGateThr);
    marginDb = rowOf(v, row::kGateMargin);
    rangeDb = rowOf(v, row::kGateRange);
    const float r = rowOf(v, row::kGateRatio);
    // The top of the ratio knob is a hard gate.
    ratio = r >= 19.95f ? 100.0f : std::max(1.0f, r);

    // The attack is set as the time to open; a third of it makes the one-pole settle
    // within about that time.
    attackCoef = onePole(0.001 * rate * rowOf(v, row::kGateAtt) / 3.0);
    // The release is used as a plain time constant. At 48 kHz, 100 ms gives a step of 1 -
    // exp(-1/4800).
    releaseCoef = onePole(0.001 * rate * rowOf(v, row::kGateRel));

    // Held before the conversion so that no row value can overflow an int.
    const double hold = std::clamp(static_cast<double>(rowOf(v, row::kGateHold)) * 0.001 * rate, 0.0, 1e9);
    // A NaN row passes through std::clamp unchanged, so it is mapped to no hold here.
    holdSamples = static_cast<std::int32_t>(std::isnan(hold) ? 0.0 : hold);
    hysteresisDb = rowOf(v, row::kGateHyst);

    // The gain leads the audio by the look-ahead, at most by the host's own latency.
    double look = std::round(static_cast<double>(rowOf(v, row::kGateLook)) * 0.001 * rate);
    look = std::isnan(look) ? 0.0 : std::clamp(look, 0.0, static_cast<double>(lookaheadSamples));
    // The delay is the latency left over after the look-ahead. With a latency of 480 and 5 ms at
    // 48 kHz, look is 240, so the curve is delayed by 240 and the gain leads the audio by 240
    // samples.
    curveDelay = lookaheadSamples - static_cast<std::int32_t>(look);

    const float lowCut = rowOf(v, row::kGateSchp);
    const float highCut = rowOf(v, row::kGateSclp);
    // The filters are redesigned only on a change of either cutoff. The low-pass cutoff is held at
    // 0.45 of the rate or less.
    if (designFilters || !(lowCut == keyLowCutHz) || !(highCut == keyHighCutHz)) {
        keyLowCutHz = lowCut;
        keyHighCutHz = highCut;
        keyHighPass.coeffs = designBiquadCookbook(kBiquadHighPass, rate, lowCut, kKeyQ, 0.0);
        keyLowPass.coeffs =
            designBiquadCookbook(kBiquadLowPass, rate, std::min(0.45 * rate, static_cast<double>(highCut)), kKeyQ, 0.0);
    }

    thresholdDb = thresholdInForce();
}

float Gate::thresholdInForce() const noexcept
{
    if (!autoMode)
        return manualThresholdDb;
    // Without a floor the automatic gate does nothing.
    if (!floorEstimated)
        return -200.0f;
    // Floor plus margin, but kept 10 dB under a known loud level and within -90..-6 dB. For
    // example, a floor of -70, a margin of 10 and a loud level of -55 give min(-60, -65) = -65.
    float t = floorDb + marginDb;
    if (loudKnown)
        t = std::min(t, loudDb - kThresholdBelowLoudDb);
    return std::clamp(t, -90.0f, -6.0f);
}

void Gate::reset() noexcept
{
    keyHighPass.reset();
    keyLowPass.reset();
    std::fill(curveRing.begin(), curveRing.end(), 0.0f);
    curveWrite = 0;
    envelope = 0.0f;
    smoothedEnvelope = 0.0f;
    reductionDb = 0.0f;
    holdCounter = 0;
    // With the reduction at zero and the ring all zeros, the first gains after a reset are exactly
    // 1.
    open = true;
    windowSum = 0.0;
    windowCount = 0;
    std::fill(std::begin(gainCurve), std::end(gainCurve), 1.0f);
}

void Gate::detect(const float* left, const float* right, int frames) noexcept
{
    const int n = std::clamp(frames, 0, kMaxFrames);
    if (curveRing.empty()) { // never prepared: nothing to delay through
        std::fill(gainCurve, gainCurve + n, 1.0f);
        return;
    }
    // A threshold that moves inside the block counts from the next one.
    const float threshold = thresholdDb;
    // Once open, the gate stays open down to this level, which is hysteresisDb under the
    // threshold.
    const float closeBelow = threshold - hysteresisDb;
    const auto delay = static_cast<std::uint32_t>(curveDelay);
    for (int i = 0; i < n; ++i) {
        const float x = (left[i] + right[i]) * 0.5f;
        const auto high = static_cast<float>(keyHighPass.process(static_cast<double>(x)));
        const auto y = static_cast<float>(keyLowPass.process(static_cast<double>(high)));
        const float magnitude = std::fabs(y);
        // The peak follower jumps up at once to a louder sample and otherwise decays.
        envelope = magnitude > envelope ? magnitude : envelope * envelopeRelease;
        smoothedEnvelope += (envelope - smoothedEnvelope) * envelopeSmoothing;

        windowSum += smoothedEnvelope;
        if (++windowCount >= windowLength)
            closeWindow();

        // The tiny offset keeps the logarithm finite for a silent key.
        const float level = fastLog2(smoothedEnvelope + 1e-15f) * kDbPerLog2Amplitude;
        float target = 0.0f;
        // Reaching the threshold opens the gate and reloads the hold. While closed, the reduction
        // is (ratio - 1) dB per dB under the threshold, capped at the range: ratio 4 at 5 dB under
        // gives 15 dB. While open, a level in the hysteresis band reloads the hold. Below that
        // band the hold counts down, and the gate closes only once the hold has run out.
        if (level >= threshold) {
            open = true;
            holdCounter = holdSamples;
        } else if (!open) {
            target = std::min((ratio - 1.0f) * (threshold - level), rangeDb);
        } else if (level >= closeBelow) {
            holdCounter = holdSamples;
        } else if (holdCounter < 1) {
            open = false;
            target = std::min((ratio - 1.0f) * (threshold - level), rangeDb);
        } else {
            --holdCounter;
        }

        // A growing reduction uses the attack step and a shrinking one uses the release step.
        // Under 1e-4 dB with no target it snaps to exactly zero.
        reductionDb += (target - reductionDb) * (target < reductionDb ? attackCoef : releaseCoef);
        if (reductionDb < 1e-4f && target <= 0.0f)
            reductionDb = 0.0f;
        // 0.1660964 is log2(10) / 20, which turns dB into a power-of-two exponent. A 6 dB
        // reduction gives a gain of about 0.5, so w is about -0.5.
        const float w = reductionDb > 0.0f ? fastPow2(-reductionDb * 0.1660964f) - 1.0f : 0.0f;

        // Storing gain minus one means zeroed ring memory reads back as unity gain.
        curveRing[curveWrite] = w;
        curveWrite = (curveWrite + 1) & curveMask;
        // This reads the entry written delay samples before the current one. With a delay of 0 it
        // reads the entry just written.
        gainCurve[i] = curveRing[(curveWrite - 1u - delay) & curveMask] + 1.0f;
    }
}

void Gate::closeWindow() noexcept
{
    // windowCount is at least windowLength, so at least 32 here.
    const double mean = windowSum / static_cast<double>(windowCount);
    const auto level = static_cast<float>(20.0 * std::log10(std::max(1e-15, mean)));
    windowSum = 0.0;
    windowCount = 0;

    // A window that steady does not accept leaves the follower, the floor and the threshold as
    // they were.
    if (!steady.add(level))
        return;
    // The follower rises at once and falls by 0.002 dB per accepted window.
    followerDb = level > followerDb ? level : followerDb - kFollowerFallDb;
    const float candidate = steady.lowest() + 1.0f;

    if (!floorEstimated) {
        // The first floor is set only after more than 24 steady windows, and then only once the
        // follower sits more than 22 dB above the candidate or 400 steady windows have passed.
        // Until then the automatic threshold stays at -200 dB.
        if (steady.steadyWindows <= kStartWindows || (followerDb - candidate <= kWaitSpreadDb && steady.steadyWindows < kLongestWait)) {
            thresholdDb = thresholdInForce();
            return;
        }
        floorDb = candidate;
        floorEstimated = true;
    } else if (candidate < floorDb) {
        // A lower candidate pulls the floor halfway down on each window.
        floorDb += (candidate - floorDb) * 0.5f;
    } else if (steady.steadyWindows >= 10 * steady.blockLength && (!loudKnown || candidate < loudDb - kLoudAboveFloorDb)) {
        // The floor rises by at most 0.06 dB per window and never past the candidate. It moves
        // only after ten times the tracker's blockLength steady windows, and not while the
        // candidate is within 15 dB of a known loud level.
        floorDb = std::min(floorDb + kFloorRiseDb, candidate);
    }

    if (level > floorDb + kLoudAboveFloorDb) {
        // The first loud window seeds the loud level. Later ones move it 2% of the way per window.
        loudDb = loudKnown ? loudDb + (level - loudDb) * 0.02f : level;
        loudKnown = true;
    }
    thresholdDb = thresholdInForce();
}

} // namespace sk::suite
