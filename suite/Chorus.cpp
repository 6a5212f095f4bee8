/*
 * Runs a stereo chorus on a grid of 32-frame sub-blocks. Once per sub-block, updateControls glides
 * the settings, steps the mode-change fade and slews the delay, and each frame interpolates the
 * fade and delay across the sub-block. Each channel's input passes the cut filters, gains its last
 * chorus output as feedback, and enters that channel's delay line, where one to three taps swept
 * by a slow phase (and in Ensemble a fast one) are read. apply sets targets and, on a start from
 * rest, snaps the current values and clears the signal state.
 */
#include "suite/Chorus.h"

#include "suite/Glide.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Wraps a phase into [0, 1): -0.25 gives 0.75.
float fraction(float x) noexcept { return x - std::floor(x); }

} // namespace

void Chorus::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);
    // The ring holds 60 ms plus 24 samples of margin; at 48 kHz that is 2880 + 24 = 2904 samples.
    const auto ring = static_cast<std::uint32_t>(std::trunc(0.06 * rate)) + 24u;
    lines[0].prepare(ring);
    lines[1].prepare(ring);
    // This coefficient is applied once per 32-frame sub-block, so exp(-1066.67/rate) gives a 30 ms
    // time constant (32/1066.67 s); the wet one gives 2 ms, and the fade step 4000/rate reaches 1
    // in 12 sub-blocks at 48 kHz, 384 frames or 8 ms.
    smoothing = static_cast<float>(1.0 - std::exp(-1066.67 / rate));
    cuts.prepare(rate);
    wetCoefficient = static_cast<float>(1.0 - std::exp(-16000.0 / rate));
    fadeStep = static_cast<float>(std::min(4000.0 / rate, 1.0));
    // The Vintage low-pass sits at 5500 Hz, or at 0.4 of the rate when that is lower.
    const BiquadCoeffs dark = designBiquadCookbook(kBiquadLowPass, rate, std::min(0.4 * rate, 5500.0), 0.7071, 0.0);
    vintage[0].coeffs = vintage[1].coeffs = dark;
    mode = modeTarget = 1;
    fade = 1.0f;
    mixCurrent = mixTarget = 0.0f;
    depthCurrent = depthTarget = 0.35f;
    delayCurrent = delayTarget = 12.0f;
    widthCurrent = widthTarget = 1.0f;
    rateCurrent = rateTarget = 0.6f;
    // apply runs disabled here, so the mode and cut filters jump straight to the defaults.
    apply(defaults, false);
    clearSignal();
}

void Chorus::clearSignal() noexcept
{
    lines[0].reset();
    lines[1].reset();
    cuts.reset();
    vintage[0].reset();
    vintage[1].reset();
    memory[0] = memory[1] = 0.0f;
    wetCurrent = wetTarget = 1.0f;
    delaySamples = -1.0f;
    subBlockPosition = 0;
}

void Chorus::reset() noexcept { clearSignal(); }

void Chorus::apply(const ParamValues& v, bool enabled) noexcept
{
    // Read before the new target is set: enabled with wasAtRest true is a start from rest, and
    // only a unit enabled while not at rest keeps gliding toward the new targets.
    const bool wasAtRest = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;
    const bool running = enabled && !wasAtRest;

    modeTarget = readWhole(v, row::kChoMode);
    // Unless running, a mode change takes effect at once with the fade at 1 instead of fading out
    // and back in.
    if (!running) {
        mode = modeTarget;
        fade = 1.0f;
    }
    rateTarget = valueOf(v, row::kChoRate);
    depthTarget = valueOf(v, row::kChoDepth) * 0.01f;
    delayTarget = valueOf(v, row::kChoDelay);
    feedbackTarget = valueOf(v, row::kChoFb) * 0.01f;
    widthTarget = valueOf(v, row::kChoWidth) * 0.01f;
    cuts.lowCutTarget = valueOf(v, row::kChoLo);
    cuts.highCutTarget = valueOf(v, row::kChoHi);
    mixTarget = valueOf(v, row::kChoMix) * 0.01f;

    if (!running)
        cuts.jump();
    // On a start from rest the smoothed values snap to their targets and the delay lines, filters
    // and feedback are cleared, so nothing from before the stop is read back.
    if (enabled && wasAtRest) {
        rateCurrent = rateTarget;
        depthCurrent = depthTarget;
        delayCurrent = delayTarget;
        feedbackCurrent = feedbackTarget;
        widthCurrent = widthTarget;
        mixCurrent = mixTarget;
        clearSignal();
    }
}

void Chorus::updateControls() noexcept
{
    glide(rateCurrent, rateTarget, smoothing, 1e-4f);
    glide(depthCurrent, depthTarget, smoothing, 1e-4f);
    glide(feedbackCurrent, feedbackTarget, smoothing, 1e-4f);
    glide(widthCurrent, widthTarget, smoothing, 1e-4f);
    glide(mixCurrent, mixTarget, smoothing, 1e-4f);
    glide(delayCurrent, delayTarget, smoothing, 0.001f);
    cuts.glideStep();

    // A mode change fades the chorus signal out, swaps, and fades it back in.
    // A remainder under half a step counts as the end, so that float rounding of the
    // step never adds a sub-block to the 8 ms.
    fadeFrom = fade;
    if (modeTarget == mode) {
        fade = fade + fadeStep > 1.0f - 0.5f * fadeStep ? 1.0f : fade + fadeStep;
    } else {
        fade = fade - fadeStep < 0.5f * fadeStep ? 0.0f : fade - fadeStep;
        // The swap happens in the sub-block where the fade reaches 0; feedback memory and the
        // Vintage filters are cleared so the new mode starts without the old mode's tail.
        if (fade <= 0.0f) {
            mode = modeTarget;
            memory[0] = memory[1] = 0.0f;
            vintage[0].reset();
            vintage[1].reset();
        }
    }
    fadeTo = fade;

    // The delay slews by at most half a sample per frame.
    const auto target = static_cast<float>(delayCurrent * rate * 0.001);
    // After prepare or a clear the delay jumps to its target; otherwise 12 ms at 48 kHz, 576
    // samples, is approached by at most 16 samples per 32-frame sub-block.
    if (delaySamples < 0.0f) {
        delaySamples = target;
        delayFrom = target;
    } else {
        delayFrom = delaySamples;
        const float half = 0.5f * kSubBlock;
        delaySamples += std::clamp(target - delaySamples, -half, half);
    }
    delayTo = delaySamples;

    wetCurrent += (wetTarget - wetCurrent) * wetCoefficient;
    const float angle = mixCurrent * std::numbers::pi_v<float> * 0.5f;
    // Equal-power balance scaled by the wet amount: mix 0.5 gives an angle of pi/4, so dry and
    // chorus are both 0.707; with wet 0 the dry factor is 1 and the chorus gain 0.
    dryFactor = (1.0f - wetCurrent) + wetCurrent * std::cos(angle);
    wetGain = wetCurrent * std::sin(angle);
    // Sweep depth in samples, capped at 8 ms or 0.9 of the delay less 0.5 ms: depth 0.35 at 12 ms
    // and 48 kHz gives 0.35 × 48 × 8 = 134.4 samples, and Dimension scales that to 47.04.
    sweepAmount = depthCurrent * static_cast<float>(rate * 0.001) * std::min(8.0f, 0.9f * delayCurrent - 0.5f) *
                  kChorusDepthScale[mode];
}

void Chorus::process(const StereoBuffer& buffer, int frames) noexcept
{
    // With the ramp inactive the buffer passes unchanged and no phase, state or sub-block position
    // advances.
    if (frames < 1 || !ramp.active())
        return;
    const RampMove w = ramp.advance(frames);
    const auto fs = static_cast<float>(rate);
    for (int f = 0; f < frames; ++f) {
        if (subBlockPosition == 0)
            updateControls();
        // along runs from 1/32 to 32/32, so the last frame of a sub-block reaches the fade and
        // delay set for it; the mask below needs kSubBlock to be a power of two.
        const float along = static_cast<float>(subBlockPosition + 1) * (1.0f / kSubBlock);
        subBlockPosition = (subBlockPosition + 1) & (kSubBlock - 1);
        const float fadeNow = fadeFrom + (fadeTo - fadeFrom) * along;
        const float delayNow = delayFrom + (delayTo - delayFrom) * along;
        const float weight = w.at(f);

        // One subtraction wraps the phase, which holds while the per-sample increment stays below
        // 1.
        slowPhase += rateCurrent / fs;
        if (slowPhase >= 1.0f)
            slowPhase -= 1.0f;
        fastPhase += 9.7f * rateCurrent / fs;
        if (fastPhase >= 1.0f)
            fastPhase -= 1.0f;

        const auto m = static_cast<ChorusMode>(mode);
        const int voices = kChorusVoiceCount[mode];
        const float offset = widthCurrent * kChorusPhaseOffset[mode];
        for (int c = 0; c < 2; ++c) {
            float* channel = buffer.channels[c];
            const float x = channel[f];
            // Feedback adds this channel's previous chorus output, taken after the Vintage filter
            // but before the fade and mix.
            float y = cuts.process(x, c) + feedbackCurrent * memory[c];
            if (m == ChorusMode::Vintage) {
                // Clamping to ±1.5 and subtracting 4/27 y³ gives a smooth saturation: at 1.5 the
                // output is 1.5 - 0.5 = 1.0 with zero slope.
                y = std::clamp(y, -1.5f, 1.5f);
                y = y - (4.0f / 27.0f) * y * y * y;
            }
            lines[c].push(y);

            // The right channel's sweep is offset by width times the mode's offset (half a cycle
            // for Dimension at full width); its fast shimmer is a quarter cycle ahead.
            const float base = offset * static_cast<float>(c) + slowPhase;
            const float fast = 0.25f * static_cast<float>(c) + fastPhase;
            float voice[3] = {};
            for (int v = 0; v < voices; ++v) {
                const float share = static_cast<float>(v) / static_cast<float>(voices);
                const float phase = fraction(base + share);
                float sweep;
                // Dimension's triangle runs from -1 at phase 0 to +1 at 0.5, so its two voices,
                // half a cycle apart, move in opposite directions.
                if (m == ChorusMode::Dimension)
                    sweep = 1.0f - 4.0f * std::fabs(phase - 0.5f);
                else if (m == ChorusMode::Ensemble)
                    sweep = 0.8f * std::sin(kTwoPi * phase) + 0.2f * std::sin(kTwoPi * (fast + share));
                else
                    sweep = std::sin(kTwoPi * phase);
                // Taps are read at least one sample back.
                voice[v] = lines[c].read(std::max(1.0f, sweep * sweepAmount + delayNow));
            }
            float chorus;
            if (m == ChorusMode::Dimension)
                chorus = voice[0] - 0.4f * voice[1];
            else if (m == ChorusMode::Ensemble)
                chorus = (voice[0] + voice[1] + voice[2]) * (1.0f / 3.0f);
            else
                chorus = voice[0];
            if (m == ChorusMode::Vintage)
                chorus = static_cast<float>(vintage[c].process(static_cast<double>(chorus)));
            memory[c] = chorus;
            // At ramp weight 1 this is x times dryFactor plus the faded chorus; at 0 the input
            // passes unchanged. The mode fade scales only the chorus, so the dry part never dips
            // during a swap.
            channel[f] = x + weight * (x * dryFactor - x + chorus * wetGain * fadeNow);
        }
    }
}

} // namespace sk::suite
