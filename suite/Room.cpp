/*
 * Renders a stereo room reverb from a send buffer and adds it into the main buffer, ducked by the
 * main signal itself. The mono send feeds a pre-delay ring whose taps give the early reflections,
 * then four allpass diffusers, then eight feedback delay lines mixed through a scaled Hadamard
 * matrix. apply turns parameter rows into targets, startSubBlock glides the current values toward
 * those targets once every kSubBlock frames, and process runs the per-frame signal path. prepare
 * must run before apply or process, because it sizes every ring and sets the coefficients that the
 * other methods read.
 */
#include "suite/Room.h"

#include "dsp/FastMath.h"
#include "suite/Glide.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

namespace {

constexpr double kPi = std::numbers::pi;

// Xorshift32 step; the shift by 8 keeps 24 bits, so results lie in 0 to 2^24-1, which the scale
// factors in buildEarlyPattern rely on.
std::uint32_t nextRandom(std::uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x >> 8;
}

// A delay in whole samples for the fixed read path, held inside a ring of `size`.
std::uint32_t wholeDelay(float samples, std::uint32_t size) noexcept
{
    const float longest = static_cast<float>(size - 1);
    // Written as a negated comparison so that a NaN delay, like zero or a negative one, reads the
    // newest sample.
    if (!(samples > 0.0f))
        return 0;
    return static_cast<std::uint32_t>(std::lround(std::min(samples, longest)));
}

std::uint32_t ringFor(double samples) noexcept
{
    // Floors every ring at 32 samples, so a very low rate still leaves room for the cubic reads.
    return std::max<std::uint32_t>(32u, static_cast<std::uint32_t>(samples));
}

} // namespace

void Room::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);

    // The 0.42 s pre-delay ring has to hold the pre-delay plus the latest early tap.
    preDelay.prepare(ringFor(std::trunc(0.42 * rate) + 24.0));
    for (CubicRing& line : lines)
        line.prepare(ringFor(std::trunc(0.19 * rate) + 24.0));
    for (int j = 0; j < 4; ++j) {
        diffuserLength[j] = std::max(2, static_cast<std::int32_t>(std::lround(rate * kRoomDiffuserMs[j] * 0.001)));
        diffusers[j].prepare(ringFor(diffuserLength[j] + 12.0));
    }

    for (int k = 0; k < 4; ++k) {
        // Coupled-form oscillator: a step of 2 sin(pi f / rate) makes the sin/cos pair turn at f
        // Hz, starting at phase zero.
        oscillatorStep[k] = static_cast<float>(2.0 * std::sin(kPi * kRoomOscillatorHz[k] / rate));
        oscillatorSin[k] = 0.0f;
        oscillatorCos[k] = 1.0f;
    }

    // One-pole coefficients with time constants of 5 ms for the duck attack, 250 ms for its
    // release and 60 ms for the per-frame glides. glide800 is applied once per sub-block, not once
    // per frame.
    duckRise = static_cast<float>(1.0 - std::exp(-200.0 / rate));
    duckFall = static_cast<float>(1.0 - std::exp(-4.0 / rate));
    glide60 = static_cast<float>(1.0 - std::exp(-16.6667 / rate));
    glide800 = static_cast<float>(1.0 - std::exp(-800.0 / rate));
    bassCoefficient = static_cast<float>(1.0 - std::exp(-2.0 * kPi * 250.0 / rate));
    cuts.prepare(rate);
    // The -1 values match no real row value, so the apply below always rebuilds the early pattern,
    // the line targets and the damping coefficient.
    appliedType = -1;
    lastDampingHz = -1.0f;

    // The defaults go in disabled, and the glides are then snapped so that the first enable starts
    // from settled values.
    apply(defaults, false);
    snapGlides();
    updateDecay();
    reset();
}

void Room::snapGlides() noexcept
{
    const auto perMs = static_cast<float>(rate * 0.001);
    for (int i = 0; i < 8; ++i)
        length[i] = lengthTarget[i];
    for (int k = 0; k < kRoomEarlyTaps; ++k) {
        tapDelay[k] = tapMs[k] * perMs;
        earlyLeft[k] = earlyLeftTarget[k];
        earlyRight[k] = earlyRightTarget[k];
    }
    preDelayCurrent = preDelayTarget;
    earlyCurrent = earlyTarget;
    lateCurrent = lateTarget;
    widthCurrent = widthTarget;
    mixCurrent = mixTarget;
}

void Room::buildEarlyPattern() noexcept
{
    const RoomTypeShape& type = kRoomTypes[appliedType];
    const double a = type.earlyStartMs;
    const double b = type.earlyEndMs;
    const double size = appliedSize;
    // The seed depends only on the type, so a type always produces the same reflection pattern,
    // and size only stretches its times.
    std::uint32_t x = static_cast<std::uint32_t>(appliedType) * 7919u + 12648430u;
    double sum = 0.0;
    double left[kRoomEarlyTaps];
    double right[kRoomEarlyTaps];
    for (int k = 0; k < kRoomEarlyTaps; ++k) {
        const double r1 = nextRandom(x);
        const double r2 = nextRandom(x);
        const double r3 = nextRandom(x);
        // u stays within [k + 0.25, k + 0.75), so each tap stays in its own slot and taps cannot
        // swap order.
        const double u = k + 0.25 + r1 * 0x1p-25;
        const double t = (std::pow(u / 14.0, 1.4) * (b - a) + a) * size;
        // r2 scatters the level by up to about ±2 dB. The level also falls with tap time, to half
        // at t = 4 * earlyStartMs * size.
        double amplitude = std::pow(10.0, 0.2 * r2 * 0x1p-24 - 0.1) / (1.0 + t / (4.0 * a * size));
        if (k % 2 == 1)
            amplitude = -amplitude;
        // The pan spread grows from 0.35 for the first tap toward 1 for the last. An angle of pi/4
        // gives equal, constant-power left and right gains.
        const double p = std::clamp((0.35 + 0.65 * u / 14.0) * (r3 * 0x1p-23 - 1.0), -1.0, 1.0);
        const double angle = p * kPi / 4.0 + kPi / 4.0;
        left[k] = std::cos(angle) * amplitude;
        right[k] = std::sin(angle) * amplitude;
        sum += amplitude * amplitude;
        tapMs[k] = static_cast<float>(t);
    }
    // Left² + right² equals amplitude², so this scale sets the total energy of all taps across
    // both channels to 2, whatever the type or size.
    const double scale = std::sqrt(2.0) / std::sqrt(std::max(sum, 1e-9));
    for (int k = 0; k < kRoomEarlyTaps; ++k) {
        earlyLeftTarget[k] = static_cast<float>(left[k] * scale);
        earlyRightTarget[k] = static_cast<float>(right[k] * scale);
    }
}

void Room::buildLineTargets() noexcept
{
    const double j = static_cast<double>(kRoomTypes[appliedType].lineScale) * rate * appliedSize * 0.001;
    const double longest = 0.185 * rate;
    for (int i = 0; i < 8; ++i)
        lengthTarget[i] = static_cast<float>(std::fmin(std::fmax(std::round(j * kRoomLineMs[i]), 8.0), longest));
}

void Room::updateDecay() noexcept
{
    const double t = std::fmax(static_cast<double>(decayTime), 0.05);
    // Damping at 100 shortens the treble decay to a tenth, and bassMultiplier scales the decay
    // below about 250 Hz.
    const double highT = t * (1.0 - 0.9 * static_cast<double>(damping));
    const double lowT = t * static_cast<double>(bassMultiplier);
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) {
        const double l = -3.0 * static_cast<double>(length[i]) / rate;
        // A gain of 10^(-3 L / (rate T)) per pass gives a 60 dB fall over T seconds. For example,
        // L = 4800 at 48 kHz with T = 2 gives 0.708. Each gain is capped at 0.9995 so the loop
        // always decays.
        midGain[i] = static_cast<float>(std::fmin(std::pow(10.0, l / t), 0.9995));
        highGain[i] = static_cast<float>(std::fmin(std::pow(10.0, l / highT), 0.9995));
        lowGain[i] = static_cast<float>(std::fmin(std::pow(10.0, l / lowT), 0.9995));
        sum += static_cast<double>(midGain[i]) * static_cast<double>(midGain[i]);
    }
    // Longer decays return more energy, so the output is scaled by sqrt(1 - mean g²). With every g
    // at 0.708 the mean g² is 0.5 and the scale is 0.707.
    outputNorm = static_cast<float>(std::sqrt(std::fmax(1.0 - sum / 8.0, 1e-6)));
}

void Room::apply(const ParamValues& v, bool enabled) noexcept
{
    // Read before the target changes, so it tells whether this call starts the room from silence.
    const bool wasAtRest = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;

    const int type = readWhole(v, row::kRoomType);
    const float size = valueOf(v, row::kRoomSize) * 0.011f + 0.5f;
    // An exact float comparison: any change of size rebuilds both patterns, and an unchanged size
    // rebuilds nothing.
    if (type != appliedType || size != appliedSize) {
        appliedType = type;
        appliedSize = size;
        buildEarlyPattern();
        buildLineTargets();
    }

    decayTime = valueOf(v, row::kRoomDecay);
    damping = valueOf(v, row::kRoomDamp) * 0.01f;
    bassMultiplier = valueOf(v, row::kRoomBass);
    const float dampingHz = valueOf(v, row::kRoomDampf);
    if (dampingHz != lastDampingHz) {
        lastDampingHz = dampingHz;
        dampingCoefficient =
            static_cast<float>(1.0 - std::exp(-2.0 * kPi * std::fmin(static_cast<double>(dampingHz), 0.45 * rate) / rate));
    }
    preDelayTarget = static_cast<float>(valueOf(v, row::kRoomPre) * 0.001 * rate);
    // Constant-power early/late balance: 0 gives late only, 100 gives early only, and 50 gives
    // 0.707 for each.
    const double balance = valueOf(v, row::kRoomEarly) * kPi / 200.0;
    earlyTarget = static_cast<float>(std::sin(balance));
    lateTarget = static_cast<float>(std::cos(balance));
    diffusion = valueOf(v, row::kRoomDiff) * 0.01f;
    // The depth is in samples: Mod 100 gives 0.6 ms, which is 28.8 samples at 48 kHz.
    modulationDepth = static_cast<float>(rate * 0.0006) * 0.01f * valueOf(v, row::kRoomMod);
    widthTarget = valueOf(v, row::kRoomWidth) * 0.01f;
    duckDepthDb = valueOf(v, row::kRoomDuck);
    mixTarget = valueOf(v, row::kRoomMix) * 0.01f;
    cuts.lowCutTarget = valueOf(v, row::kRoomLo);
    cuts.highCutTarget = valueOf(v, row::kRoomHi);

    // A room that is off or starting up takes its new cut frequencies at once instead of gliding
    // from stale ones.
    if (!enabled || wasAtRest)
        cuts.jump();
    updateDecay();
    // Starting from rest, everything is snapped to its target and decay is recomputed for the
    // snapped lengths. The rings are then cleared so no earlier tail plays back.
    if (enabled && wasAtRest) {
        snapGlides();
        updateDecay();
        reset();
    }
}

void Room::reset() noexcept
{
    preDelay.reset();
    for (CubicRing& line : lines)
        line.reset();
    for (CubicRing& d : diffusers)
        d.reset();
    cuts.reset();
    for (int i = 0; i < 8; ++i)
        dampState[i] = bassState[i] = 0.0f;
    duckEnvelope = 0.0f;
    // Zero makes the next frame of process begin a fresh sub-block.
    subBlockPosition = 0;
}

void Room::startSubBlock() noexcept
{
    glide(earlyCurrent, earlyTarget, glide800, 1e-4f);
    glide(lateCurrent, lateTarget, glide800, 1e-4f);
    glide(widthCurrent, widthTarget, glide800, 1e-4f);
    glide(mixCurrent, mixTarget, glide800, 1e-4f);
    // A new type's reflections fade in over the old ones instead of switching, which
    // would click.
    for (int k = 0; k < kRoomEarlyTaps; ++k) {
        if (earlyLeft[k] != earlyLeftTarget[k])
            glide(earlyLeft[k], earlyLeftTarget[k], glide800, 1e-4f);
        if (earlyRight[k] != earlyRightTarget[k])
            glide(earlyRight[k], earlyRightTarget[k], glide800, 1e-4f);
    }
    cuts.glideStep();
    for (int i = 0; i < 8; ++i) {
        // Decay gains follow the current lengths, so they are recomputed on every sub-block while
        // any length is still gliding.
        if (length[i] != lengthTarget[i]) {
            updateDecay();
            break;
        }
    }

    const auto perMs = static_cast<float>(rate * 0.001);
    // Any pre-delay or tap more than 0.01 sample away from its target switches the whole frame
    // loop to interpolated reads.
    tapsGlide = std::fabs(preDelayCurrent - preDelayTarget) > 0.01f;
    for (int k = 0; k < kRoomEarlyTaps && !tapsGlide; ++k)
        tapsGlide = std::fabs(tapDelay[k] - tapMs[k] * perMs) > 0.01f;
    if (!tapsGlide) {
        // At rest the taps read whole samples, without interpolation.
        preDelayCurrent = preDelayTarget;
        preDelayFixed = wholeDelay(preDelayCurrent, preDelay.size());
        for (int k = 0; k < kRoomEarlyTaps; ++k) {
            tapDelay[k] = tapMs[k] * perMs;
            tapFixed[k] = wholeDelay(preDelayCurrent + tapDelay[k], preDelay.size());
        }
    }
    // Folds the late level, the energy norm and a 0.5 factor into one gain for the late sum of
    // four lines per side.
    lateOutputGain = lateCurrent * outputNorm * 0.5f;
}

void Room::process(const StereoBuffer& send, const StereoBuffer& main, int frames) noexcept
{
    // While the ramp is at rest nothing runs, and the rings, oscillators and envelopes stay frozen
    // until reset or apply clears them.
    if (frames < 1 || !ramp.active())
        return;
    const RampMove w = ramp.advance(frames);
    const float d1 = 0.72f * diffusion;
    const float d2 = 0.62f * diffusion;
    const float diffuserGain[4] = {d1, d1, d2, d2};
    const auto perMs = static_cast<float>(rate * 0.001);
    constexpr float kInvSqrt8 = 0.35355339f;
    constexpr float kInputSign[8] = {1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f};
    const float* sendLeft = send.channels[0];
    const float* sendRight = send.channels[1];
    float* mainLeft = main.channels[0];
    float* mainRight = main.channels[1];

    for (int f = 0; f < frames; ++f) {
        if (subBlockPosition == 0)
            startSubBlock();
        // The mask wrap assumes kSubBlock is a power of two.
        subBlockPosition = (subBlockPosition + 1) & (kSubBlock - 1);

        preDelay.push((sendLeft[f] + sendRight[f]) * 0.5f);
        float earlyL = 0.0f;
        float earlyR = 0.0f;
        float u;
        if (!tapsGlide) {
            for (int k = 0; k < kRoomEarlyTaps; ++k) {
                const float tap = preDelay.at(tapFixed[k]);
                earlyL += earlyLeft[k] * tap;
                earlyR += earlyRight[k] * tap;
            }
            u = preDelay.at(preDelayFixed);
        } else {
            preDelayCurrent += (preDelayTarget - preDelayCurrent) * glide60;
            for (int k = 0; k < kRoomEarlyTaps; ++k) {
                tapDelay[k] += (tapMs[k] * perMs - tapDelay[k]) * glide60;
                // Cubic reads need a delay of at least 2 samples, hence the floor.
                const float tap = preDelay.read(std::max(2.0f, tapDelay[k] + preDelayCurrent));
                earlyL += earlyLeft[k] * tap;
                earlyR += earlyRight[k] * tap;
            }
            u = preDelay.read(std::max(2.0f, preDelayCurrent));
        }

        // Four allpasses in series.
        float v = u;
        for (int j = 0; j < 4; ++j) {
            const float g = diffuserGain[j];
            const float delayed = diffusers[j].at(static_cast<std::uint32_t>(diffuserLength[j] - 1));
            // Schroeder allpass: flat magnitude, smeared phase. The gain goes up to 0.72 on the
            // first two stages and 0.62 on the last two at full diffusion.
            const float y = delayed - g * v;
            diffusers[j].push(v + g * y);
            v = y;
        }

        for (int k = 0; k < 4; ++k) {
            oscillatorSin[k] += oscillatorStep[k] * oscillatorCos[k];
            oscillatorCos[k] -= oscillatorStep[k] * oscillatorSin[k];
        }

        float o[8];
        float h[8];
        for (int i = 0; i < 8; ++i) {
            float& l = length[i];
            if (l != lengthTarget[i]) {
                l += (lengthTarget[i] - l) * glide60;
                if (std::fabs(lengthTarget[i] - l) < 0.01f)
                    l = lengthTarget[i];
            }
            float position = l - 1.0f;
            if (i % 2 == 1)
                position += oscillatorSin[(i - 1) / 2] * modulationDepth;
            // Read before this frame's write: the delay is the position plus one frame.
            o[i] = lines[i].read(std::max(2.0f, position));
            dampState[i] += (o[i] - dampState[i]) * dampingCoefficient;
            bassState[i] += (o[i] - bassState[i]) * bassCoefficient;
            // Two one-pole lowpasses split the signal into bands. At DC the states equal o, so h =
            // lowGain * o. Far above both cutoffs they tend to 0, giving highGain * o. Between 250
            // Hz and a higher damping cutoff, h is close to midGain * o.
            h[i] = highGain[i] * o[i] + (midGain[i] - highGain[i]) * dampState[i] +
                   (lowGain[i] - midGain[i]) * bassState[i];
        }
        // Walsh-Hadamard transform in natural order.
        for (int span = 1; span < 8; span <<= 1)
            for (int i = 0; i < 8; i += 2 * span)
                for (int j = i; j < i + span; ++j) {
                    const float a = h[j];
                    const float b = h[j + span];
                    h[j] = a + b;
                    h[j + span] = a - b;
                }
        for (int i = 0; i < 8; ++i)
            lines[i].push(h[i] * kInvSqrt8 + kInputSign[i] * v);

        const float lateL = o[0] + o[4] - o[2] - o[6];
        const float lateR = o[1] + o[5] - o[3] - o[7];
        float outL = lateL * lateOutputGain + earlyL * earlyCurrent;
        float outR = lateR * lateOutputGain + earlyR * earlyCurrent;
        outL = cuts.process(outL, 0);
        outR = cuts.process(outR, 1);
        const float mid = (outL + outR) * 0.5f;
        // Width 0 collapses the output to mono, and width 1 keeps it as rendered.
        const float side = (outL - outR) * widthCurrent * 0.5f;

        // Ducking keyed by the main signal before the reverb joins it.
        const float e = std::fabs((mainLeft[f] + mainRight[f]) * 0.5f);
        duckEnvelope += (e - duckEnvelope) * (e > duckEnvelope ? duckRise : duckFall);
        // k rises from 0 to 1 as the scaled log envelope goes from -50 to -36.
        const float k = std::clamp((kDbPerLog2Amplitude * fastLog2(duckEnvelope + 1e-15f) + 50.0f) / 14.0f, 0.0f, 1.0f);
        // 2^(x * 0.1660964) equals 10^(x/20), so at k = 1 the reverb drops by duckDepthDb dB; for
        // example, 6 dB gives about 0.5.
        const float duck = fastPow2(-duckDepthDb * k * 0.1660964f);

        // The on/off ramp, the mix and the duck all multiply the wet signal only; the main signal
        // is left untouched apart from the addition.
        const float gain = w.at(f) * mixCurrent * duck;
        mainLeft[f] += (mid + side) * gain;
        mainRight[f] += (mid - side) * gain;
    }
}

} // namespace sk::suite
