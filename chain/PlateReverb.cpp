/*
 * A stereo plate reverb whose delay lengths are stated at a 29761 Hz base rate and scaled by size
 * × rate / 29761. Input passes a pre-delay and four series all-pass diffusers, then enters two
 * tank halves; each half also takes the other half's previous output. Each half runs a modulated
 * all-pass, a delay, a one-pole damping, a decay gain, another all-pass and a second delay. Both
 * outputs sum fourteen signed taps. prepare sizes every ring for the largest size, 1.5, so setSize
 * only changes read lengths.
 */
#include "chain/PlateReverb.h"

#include "chain/NearestInt.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace sk {

namespace {
constexpr double kPlateRate = 29761.0;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Lattice all-pass: the delayed value d comes back with the input mixed in.
inline float allPass(DelayRing& ring, float x, float d, float g) noexcept
{
    // The feed-forward value is written back to the ring. This makes the section all-pass for any
    // g, with the ring holding the filter's state.
    const float v = x - g * d;
    ring.push(v);
    return d + g * v;
}

// A minimum of 2 keeps the length - 1 reads at one sample or more.
int scaled(int length, double scale) { return std::max(2, nearestInt(length * scale)); }
} // namespace

void PlateReverb::prepare(double sampleRate)
{
    rate = sampleRate;
    // At 48 kHz this is 1.5 × 48000 / 29761, about 2.42.
    const double largest = 1.5 * rate / kPlateRate;
    for (int i = 0; i < 4; ++i)
        diffuser[i].prepare(static_cast<std::uint32_t>(scaled(kDiffuserLength[i], largest)) + 8u);
    for (int h = 0; h < 2; ++h) {
        // The modulated line reaches its base, the excursion and the interpolation's
        // two samples beyond.
        const double reach = (kModulatedLength[h] + kExcursion) * largest;
        modulated[h].prepare(static_cast<std::uint32_t>(nearestInt(reach)) + 12u);
        tankDelay1[h].prepare(static_cast<std::uint32_t>(scaled(kTankDelay1[h], largest)) + 8u);
        decayAllPass[h].prepare(static_cast<std::uint32_t>(scaled(kDecayAllPass[h], largest)) + 8u);
        tankDelay2[h].prepare(static_cast<std::uint32_t>(scaled(kTankDelay2[h], largest)) + 8u);
    }
    preDelayRing.prepare(static_cast<std::uint32_t>(static_cast<int>(0.2 * rate)) + 12u);
    lfoIncrement = static_cast<float>(2.0 * std::numbers::pi * 0.9 / rate);
    // An impossible size makes the setSize(1) below differ from it by more than the tolerance, so
    // it always computes every length on the first call.
    size = -1.0f;
    // decay is set first because setSize re-applies it through setDecay.
    decay = 1.5f;
    setSize(1.0f);
    setDamping(0.35f);
    setPreDelay(static_cast<int>(0.02 * rate));
    clear();

    // Everything the largest size reads stays inside the rings.
    assert(static_cast<double>(modulated[1].size()) >= (kModulatedLength[1] * largest + 16.0 * rate / kPlateRate) + 3.0);
    assert(static_cast<double>(modulated[0].size()) >= (kModulatedLength[0] * largest + 16.0 * rate / kPlateRate) + 3.0);
    assert(preDelayRing.size() > static_cast<std::uint32_t>(0.19 * rate) + 1u);
}

void PlateReverb::setSize(float newSize) noexcept
{
    if (std::isnan(newSize))
        return;
    const float s = std::clamp(newSize, 0.5f, 1.5f);
    // An unchanged size returns early, because the steps below clear the tank and would cut off
    // the tail.
    if (std::fabs(s - size) < 0.0001f)
        return;
    size = s;
    scale = static_cast<double>(size) * rate / kPlateRate;
    tankTime = kTankSeconds * static_cast<double>(size);
    for (int i = 0; i < 4; ++i)
        diffuserLength[i] = scaled(kDiffuserLength[i], scale);
    for (int h = 0; h < 2; ++h) {
        tankDelay1Length[h] = scaled(kTankDelay1[h], scale);
        decayAllPassLength[h] = scaled(kDecayAllPass[h], scale);
        tankDelay2Length[h] = scaled(kTankDelay2[h], scale);
        modulatedBase[h] = static_cast<float>(kModulatedLength[h] * scale);
    }
    // The modulation depth follows the rate only, not the size.
    excursion = kExcursion * rate / kPlateRate;
    for (int t = 0; t < 14; ++t)
        taps[t] = scaled(kTaps[t], scale);
    setDecay(decay);
    // The read lengths have changed, so the old contents of the rings no longer line up.
    clear();
}

void PlateReverb::setDecay(float seconds) noexcept
{
    decay = std::isnan(seconds) ? 1.5f : std::clamp(seconds, 0.2f, 8.0f);
    // The gain is met twice per pass through a half: once on the cross-feed input and once after
    // damping. One pass therefore scales by decayGain², which is 10^(-3 × tankTime / decay),
    // reaching -60 dB after decay seconds.
    decayGain = static_cast<float>(std::sqrt(std::pow(10.0, -3.0 * tankTime / static_cast<double>(decay))));
    decayDiffusion = std::clamp(decayGain + 0.15f, 0.25f, 0.5f);
}

void PlateReverb::setDamping(float setting) noexcept
{
    const float m = std::isnan(setting) ? 0.0f : std::clamp(setting, 0.0f, 0.95f);
    // The exponent keeps the same damping time at any rate. At 48 kHz, 0.35 becomes 0.35^0.62,
    // about 0.52.
    damping = m > 0.0f ? static_cast<float>(std::pow(static_cast<double>(m), kPlateRate / rate)) : 0.0f;
}

void PlateReverb::setPreDelay(int samples) noexcept
{
    // The clamp keeps reads below the ring's 0.2 × rate + 12 samples.
    preDelay = std::clamp(samples, 0, static_cast<int>(0.19 * rate));
}

void PlateReverb::clear() noexcept
{
    for (DelayRing& r : diffuser)
        r.reset();
    for (int h = 0; h < 2; ++h) {
        modulated[h].reset();
        tankDelay1[h].reset();
        decayAllPass[h].reset();
        tankDelay2[h].reset();
        dampingState[h] = 0.0f;
        crossFeed[h] = 0.0f;
    }
    preDelayRing.reset();
    lfoPhase = 0.0f;
}

void PlateReverb::process(float in, float* outLeft, float* outRight) noexcept
{
    preDelayRing.push(in);
    float x = preDelayRing.read(static_cast<std::uint32_t>(preDelay));
    for (int i = 0; i < 4; ++i)
        x = allPass(diffuser[i], x, diffuser[i].read(static_cast<std::uint32_t>(diffuserLength[i] - 1)),
                    kDiffuserCoefficient[i]);

    lfoPhase += lfoIncrement;
    if (lfoPhase > kTwoPi)
        lfoPhase -= kTwoPi;
    // Sine and cosine move the two halves' modulated lengths a quarter cycle apart.
    const float swing[2] = {std::sin(lfoPhase), std::cos(lfoPhase)};
    const float excursionF = static_cast<float>(excursion);

    float next[2];
    for (int h = 0; h < 2; ++h) {
        // crossFeed still holds the other half's output from the previous sample, since both are
        // updated only after the loop.
        float v = x + decayGain * crossFeed[1 - h];
        // A delay of n reads the value written n samples before the current one.
        const float length = modulatedBase[h] + excursionF * swing[h];
        v = allPass(modulated[h], v, modulated[h].readFractional(length - 1.0f), -0.7f);
        tankDelay1[h].push(v);
        v = tankDelay1[h].read(static_cast<std::uint32_t>(tankDelay1Length[h]));
        // A one-pole low-pass: a larger damping keeps more of the previous state and dulls the
        // highs.
        dampingState[h] = v + damping * (dampingState[h] - v);
        v = dampingState[h] * decayGain;
        v = allPass(decayAllPass[h], v, decayAllPass[h].read(static_cast<std::uint32_t>(decayAllPassLength[h] - 1)),
                    decayDiffusion);
        tankDelay2[h].push(v);
        next[h] = tankDelay2[h].read(static_cast<std::uint32_t>(tankDelay2Length[h]));
    }
    crossFeed[0] = next[0];
    crossFeed[1] = next[1];

    // The taps read after this sample's pushes, so they see the tank's newest values.
    auto tap = [this](const DelayRing& r, int t) { return r.read(static_cast<std::uint32_t>(taps[t])); };
    const float left = tap(tankDelay1[1], 0) + tap(tankDelay1[1], 1) + tap(tankDelay2[1], 2) - tap(decayAllPass[1], 3) -
                       tap(tankDelay1[0], 4) - tap(decayAllPass[0], 5) - tap(tankDelay2[0], 6);
    const float right = tap(tankDelay1[0], 7) + tap(tankDelay1[0], 8) + tap(tankDelay2[0], 9) -
                        tap(decayAllPass[0], 10) - tap(tankDelay1[1], 11) - tap(decayAllPass[1], 12) -
                        tap(tankDelay2[1], 13);
    *outLeft = left * 0.6f;
    *outRight = right * 0.6f;
}

} // namespace sk
