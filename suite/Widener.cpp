/*
 * Adds a widened copy of the mono sum on top of the input. The sum passes through the cut filters,
 * then two shifters read it at delays whose phases drift in opposite directions, and near/far
 * gains spread the two across the channels. prepare sizes the shifters and the per-sub-block
 * coefficients. apply sets targets, and when the module starts from rest it also snaps the current
 * values and clears the signal. process calls updateControls once every 32 frames, on a grid kept
 * across calls, and interpolates the delays and the mono amount linearly through each sub-block.
 */
#include "suite/Widener.h"

#include "suite/Glide.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

constexpr float kCent = 0.00057779f; // 2^(1/1200) - 1: one cent as a rate step

// A delay takes its target when unset, else slews by at most half a sample per frame.
void slew(float& delay, float target, float& from, float& to) noexcept
{
    // A negative delay is the unset mark from clearSignal, so the first sub-block after a clear
    // jumps straight to the target instead of sliding up from -1.
    if (delay < 0.0f) {
        delay = target;
        from = target;
    } else {
        from = delay;
        // 16 samples per 32-frame sub-block is the half-sample-per-frame limit; for example, a
        // delay at 20 with a target of 100 moves to 36.
        delay += std::clamp(target - delay, -16.0f, 16.0f);
    }
    to = delay;
}

} // namespace

void Widener::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);
    const auto window = static_cast<float>(0.01 * rate);
    // At 48 kHz the window is 480 samples and the ring is 480 + 3360 + 16 = 3856 samples.
    const auto ring = static_cast<std::uint32_t>(std::trunc(static_cast<double>(window) + 0.07 * rate)) + 16u;
    voiceA.prepare(window, std::max(32u, ring));
    voiceB.prepare(window, std::max(32u, ring));
    // 1066.67 is 32 / 0.030, a 30 ms time constant for a glide applied once per 32-frame
    // sub-block.
    smoothing = static_cast<float>(1.0 - std::exp(-1066.67 / rate));
    cuts.prepare(rate);
    wetCoefficient = static_cast<float>(1.0 - std::exp(-16000.0 / rate));
    // A full mono crossfade takes rate / 3200 sub-blocks, which is 10 ms at any rate (15
    // sub-blocks at 48 kHz).
    monoStep = static_cast<float>(std::min(3200.0 / rate, 1.0));
    mixCurrent = mixTarget = 0.0f;
    widthCurrent = widthTarget = 1.0f;
    detuneCurrent = detuneTarget = 9.0f;
    delayCurrent = delayTarget = 12.0f;
    offsetCurrent = offsetTarget = 6.0f;
    apply(defaults, false);
    clearSignal();
}

void Widener::clearSignal() noexcept
{
    voiceA.reset();
    voiceB.reset();
    cuts.reset();
    wetCurrent = wetTarget = 1.0f;
    delayA = delayB = -1.0f;
    subBlockPosition = 0;
}

void Widener::reset() noexcept { clearSignal(); }

void Widener::apply(const ParamValues& v, bool enabled) noexcept
{
    const bool wasAtRest = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;
    detuneTarget = valueOf(v, row::kWidDetune);
    delayTarget = valueOf(v, row::kWidDelay);
    offsetTarget = valueOf(v, row::kWidOffset);
    widthTarget = valueOf(v, row::kWidWidth) * 0.01f;
    mixTarget = valueOf(v, row::kWidMix) * 0.01f;
    monoSafe = isOn(v, row::kWidMono);
    cuts.lowCutTarget = valueOf(v, row::kWidLo);
    cuts.highCutTarget = valueOf(v, row::kWidHi);

    // While disabled or starting from rest, the mono amount and the filters jump to their targets
    // instead of gliding.
    if (!enabled || wasAtRest) {
        monoAmount = monoSafe ? 1.0f : 0.0f;
        cuts.jump();
    }
    // Starting from rest, the glides begin at their targets and the history is cleared, so the
    // taps do not replay old signal.
    if (enabled && wasAtRest) {
        detuneCurrent = detuneTarget;
        delayCurrent = delayTarget;
        offsetCurrent = offsetTarget;
        widthCurrent = widthTarget;
        mixCurrent = mixTarget;
        clearSignal();
    }
}

void Widener::updateControls() noexcept
{
    glide(detuneCurrent, detuneTarget, smoothing, 0.001f);
    glide(delayCurrent, delayTarget, smoothing, 0.001f);
    glide(offsetCurrent, offsetTarget, smoothing, 0.001f);
    glide(widthCurrent, widthTarget, smoothing, 1e-4f);
    glide(mixCurrent, mixTarget, smoothing, 1e-4f);
    cuts.glideStep();

    monoFrom = monoAmount;
    monoAmount = std::clamp(monoAmount + (monoSafe ? monoStep : -monoStep), 0.0f, 1.0f);
    monoTo = monoAmount;

    // Half the window comes off: the taps sit on average half a window behind the base.
    const auto samplesPerMs = static_cast<float>(rate * 0.001);
    // For example, 12 ms at 48 kHz gives (12 - 5) x 48 = 336 samples; the 2-sample floor applies
    // to very short delays.
    slew(delayA, std::max(2.0f, (delayCurrent - 5.0f) * samplesPerMs), delayAFrom, delayATo);
    slew(delayB, std::max(2.0f, (offsetCurrent + delayCurrent - 5.0f) * samplesPerMs), delayBFrom, delayBTo);

    wetCurrent += (wetTarget - wetCurrent) * wetCoefficient;
    outputGain = mixCurrent * wetCurrent;
    near = 0.5f + 0.5f * widthCurrent;
    far = 0.5f - 0.5f * widthCurrent;
    phaseStep = detuneCurrent * kCent * voiceA.inverseWindow;
}

void Widener::process(const StereoBuffer& buffer, int frames) noexcept
{
    // While the ramp is inactive, both the audio and the sub-block grid stay untouched.
    if (frames < 1 || !ramp.active())
        return;
    const RampMove w = ramp.advance(frames);
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    for (int f = 0; f < frames; ++f) {
        if (subBlockPosition == 0)
            updateControls();
        // along runs from 1/32 to 1, so the last frame of each sub-block lands exactly on the new
        // values.
        const float along = static_cast<float>(subBlockPosition + 1) * (1.0f / kSubBlock);
        subBlockPosition = (subBlockPosition + 1) & (kSubBlock - 1);

        const float y = cuts.process((left[f] + right[f]) * 0.5f, 0);
        voiceA.push(y);
        voiceA.movePhase(phaseStep); // a rising phase lengthens the delay: lower
        const float a = voiceA.read(delayAFrom + (delayATo - delayAFrom) * along);
        voiceB.push(y);
        voiceB.movePhase(-phaseStep); // a falling phase shortens it: higher
        const float b = voiceB.read(delayBFrom + (delayBTo - delayBFrom) * along);

        float l = b * far + a * near;
        float r = b * near + a * far;
        const float m = monoFrom + (monoTo - monoFrom) * along;
        // At full mono safety the added pair is a pure side signal, l - r against r - l, which
        // cancels in a mono sum.
        if (m >= 1.0f) {
            const float side = l - r;
            l = side;
            r = -side;
        } else if (m > 0.0f) {
            const float l0 = l;
            l = l0 - m * r;
            r = r - m * l0;
        }
        // The wet pair is added to the dry input, faded in and out by the ramp.
        const float gain = w.at(f) * outputGain;
        left[f] += gain * l;
        right[f] += gain * r;
    }
}

} // namespace sk::suite
