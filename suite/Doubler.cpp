/*
 * Runs the Doubler. prepare sizes each voice's two-tap shifter and seeds its pitch, delay and
 * level drifts; apply sets the targets. process calls updateControls at the start of every
 * sub-block, which glides the controls and works out each voice's pan gains, read rate, and start
 * and end delay. Each frame then feeds the filtered mid into every active voice and adds their sum
 * to both channels.
 */
#include "suite/Doubler.h"

#include "suite/Glide.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

namespace {

constexpr float kCent = 0.00057779f; // 2^(1/1200) - 1: one cent as a rate step

} // namespace

void Doubler::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);
    const auto window = static_cast<float>(0.02 * rate);
    // The ring holds the 20 ms window, 130 ms of delay and 16 spare samples; at 48 kHz that is 960
    // + 6240 + 16 = 7216.
    const auto ring = static_cast<std::uint32_t>(std::trunc(static_cast<double>(window) + 0.13 * rate)) + 16u;
    for (int i = 0; i < kDoublerVoices; ++i) {
        const DoublerVoice& voice = kDoublerVoiceTable[i];
        lines[i].prepare(window, std::max(32u, ring));
        pitchDrift[i].setUp(voice.pitchSeed, voice.pitchDriftHz, rate);
        delayDrift[i].setUp(voice.delaySeed, voice.delayDriftHz, rate);
        levelDrift[i].setUp(voice.levelSeed, voice.levelDriftHz, rate);
        gainCurrent[i] = gainTarget[i] = 0.0f;
    }
    // smoothing and wetCoefficient act once per sub-block, in updateControls.
    smoothing = static_cast<float>(1.0 - std::exp(-1066.67 / rate));
    cuts.prepare(rate);
    wetCoefficient = static_cast<float>(1.0 - std::exp(-16000.0 / rate));
    wetCurrent = wetTarget = 1.0f;
    mixCurrent = mixTarget = 0.0f;
    widthCurrent = widthTarget = 1.0f;
    detuneCurrent = detuneTarget = 9.0f;
    delayCurrent = delayTarget = 22.0f;
    variationCurrent = variationTarget = 0.35f;
    apply(defaults, false);
    clearSignal();
}

void Doubler::clearSignal() noexcept
{
    for (int i = 0; i < kDoublerVoices; ++i) {
        lines[i].reset();
        previousDelay[i] = 0.0f;
    }
    cuts.reset();
    wetCurrent = wetTarget = 1.0f;
    // Position 0 makes the next frame run updateControls first.
    subBlockPosition = 0;
}

void Doubler::reset() noexcept { clearSignal(); }

void Doubler::apply(const ParamValues& v, bool enabled) noexcept
{
    const bool wasAtRest = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;

    // The rounded value before the clamp decides which voices sound.
    const int n = readWhole(v, row::kDblVoices);
    voiceCount = std::clamp(n, 1, kDoublerVoices);
    // Equal-power level: 4 voices give 1.15 / 2 = 0.575 each. Voice 0 always sounds, even when the
    // rounded value is 0 or less.
    const float g = 1.15f / std::sqrt(static_cast<float>(voiceCount));
    gainTarget[0] = g;
    for (int i = 1; i < kDoublerVoices; ++i)
        gainTarget[i] = n >= i + 1 ? g : 0.0f;

    detuneTarget = valueOf(v, row::kDblDetune);
    delayTarget = valueOf(v, row::kDblDelay);
    variationTarget = valueOf(v, row::kDblVar) * 0.01f;
    widthTarget = valueOf(v, row::kDblWidth) * 0.01f;
    cuts.lowCutTarget = valueOf(v, row::kDblLo);
    cuts.highCutTarget = valueOf(v, row::kDblHi);
    mixTarget = valueOf(v, row::kDblMix) * 0.01f;

    // When off, or when starting from rest, the cuts jump instead of gliding.
    if (!enabled || wasAtRest)
        cuts.jump();
    if (enabled && wasAtRest) {
        for (int i = 0; i < kDoublerVoices; ++i)
            gainCurrent[i] = gainTarget[i];
        detuneCurrent = detuneTarget;
        delayCurrent = delayTarget;
        variationCurrent = variationTarget;
        widthCurrent = widthTarget;
        mixCurrent = mixTarget;
        clearSignal();
    }
}

void Doubler::updateControls() noexcept
{
    glide(detuneCurrent, detuneTarget, smoothing, 0.001f);
    glide(delayCurrent, delayTarget, smoothing, 0.001f);
    glide(variationCurrent, variationTarget, smoothing, 1e-4f);
    glide(widthCurrent, widthTarget, smoothing, 1e-4f);
    glide(mixCurrent, mixTarget, smoothing, 1e-4f);
    cuts.glideStep();
    wetCurrent += (wetTarget - wetCurrent) * wetCoefficient;
    outputGain = mixCurrent * wetCurrent;

    constexpr float quarterPi = std::numbers::pi_v<float> * 0.25f;
    const auto samplesPerMs = static_cast<float>(rate * 0.001);
    for (int i = 0; i < kDoublerVoices; ++i) {
        const DoublerVoice& voice = kDoublerVoiceTable[i];
        const float before = gainCurrent[i];
        glide(gainCurrent[i], gainTarget[i], smoothing, 1e-4f);
        // A voice stays active while its gain fades out after its target fell to 0.
        active[i] = gainCurrent[i] > 0.0f || gainTarget[i] > 0.0f;
        if (!active[i])
            continue;
        const bool starts = !(before > 0.0f);
        // Inactive voices take no input, so a voice starting from zero gain empties its line
        // instead of playing stale audio.
        if (starts)
            lines[i].reset();

        const float pan = voiceCount == 1 ? 0.0f : widthCurrent * voice.pan;
        // Constant-power pan: pan -1 gives angle 0 (left only), 0 gives π/4 (0.707 each side), and
        // 1 gives π/2 (right only).
        const float angle = pan < -1.0f ? 0.0f : std::min(pan, 1.0f) * quarterPi + quarterPi;
        const float level = (1.0f + 0.12f * variationCurrent * levelDrift[i].step()) * gainCurrent[i];
        leftGain[i] = std::cos(angle) * level;
        rightGain[i] = std::sin(angle) * level;

        // Detune 9 cents, sign +1 and variation 0 give 1 + 9 x 0.00057779 ≈ 1.0052.
        readRate[i] = 1.0f + kCent * (detuneCurrent * voice.detuneSign + 6.0f * variationCurrent * pitchDrift[i].step());

        // Delay 22 ms, factor 1 and variation 0 give min(22, 125) - 10 = 12 ms, which is 576
        // samples at 48 kHz.
        const float ms = std::max(0.0f, std::min(delayCurrent * voice.delayFactor, 125.0f) - 10.0f) +
                         3.0f * variationCurrent * (delayDrift[i].step() + 1.0f);
        const float delay = std::max(2.0f, ms * samplesPerMs);
        // The read delay moves across the sub-block from the last value to the new one. A starting
        // voice, or one without a previous delay, takes the new value at once.
        delayStart[i] = starts || !(previousDelay[i] > 0.0f) ? delay : previousDelay[i];
        delayEnd[i] = delay;
        previousDelay[i] = delay;
    }
}

void Doubler::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1 || !ramp.active())
        return;
    const RampMove w = ramp.advance(frames);
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    for (int f = 0; f < frames; ++f) {
        if (subBlockPosition == 0)
            updateControls();
        // along runs from 1/kSubBlock to 1, so the sub-block's last frame reads delayEnd exactly;
        // the mask needs kSubBlock to be a power of two.
        const float along = static_cast<float>(subBlockPosition + 1) * (1.0f / kSubBlock);
        subBlockPosition = (subBlockPosition + 1) & (kSubBlock - 1);

        // Both channels share one mono feed through the cuts, on channel 0's filter state.
        const float y = cuts.process((left[f] + right[f]) * 0.5f, 0);
        float sumLeft = 0.0f;
        float sumRight = 0.0f;
        for (int i = 0; i < kDoublerVoices; ++i) {
            if (!active[i])
                continue;
            TwoTapShifter& line = lines[i];
            line.push(y);
            line.movePhase((1.0f - readRate[i]) * line.inverseWindow);
            const float base = delayStart[i] + (delayEnd[i] - delayStart[i]) * along;
            const float voice = line.read(base);
            sumLeft += leftGain[i] * voice;
            sumRight += rightGain[i] * voice;
        }
        // The wet sum is added to the dry, which stays at full level; mix and the on/off ramp
        // scale only the wet.
        const float gain = w.at(f) * outputGain;
        left[f] += sumLeft * gain;
        right[f] += sumRight * gain;
    }
}

} // namespace sk::suite
