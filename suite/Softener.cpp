/*
 * Parameters arrive in apply as glide targets. process moves them once per 32-frame sub-block and
 * rebuilds the split and shelf filters only when focus, warmth or air moved. Per sample, a
 * one-pole low-pass splits each channel. Followers of the upper part and of the whole mid set a
 * reduction in dB that scales only the part above the split. Warmth and air follow, and the on/off
 * ramp times mix cross-fades the result with the input.
 */
#include "suite/Softener.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

void Softener::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);
    // These are per-sample one-pole coefficients for a time constant of 1/perSecond s: the
    // reduction rises in 0.5 ms and falls in 40 ms. controlCoef is applied once per 32-frame
    // sub-block, so at 48 kHz its time constant is 60 sub-blocks, 40 ms.
    auto coef = [&](double perSecond) { return static_cast<float>(1.0 - std::exp(-perSecond / rate)); };
    fastEnv.rise = coef(3333.33);
    fastEnv.fall = coef(125.0);
    slowEnv.rise = coef(66.667);
    slowEnv.fall = coef(16.667);
    fullEnv.rise = coef(66.667);
    fullEnv.fall = coef(12.5);
    reductionRise = coef(2000.0);
    reductionFall = coef(25.0);
    dcCoef = coef(125.0);
    controlCoef = coef(800.0);

    const double warmHz = std::min(0.2 * rate, 1200.0);
    const BiquadCoeffs low = designBiquadCookbook(kBiquadLowPass, rate, warmHz, 0.7071, 0.0);
    warmLowpass[0].coeffs = warmLowpass[1].coeffs = low;

    // Glides start at zero, mix at 1 and focus at 3500 Hz. apply with the module off only sets
    // targets, and the first switch-on snaps them.
    amount = attacks = warmth = Glide{};
    mix = {1.0f, 1.0f};
    const float focus3500 = std::log2(3500.0f);
    focus = {focus3500, focus3500};
    rebuildFilters();
    reset();
    apply(defaults, false);
}

void Softener::rebuildFilters() noexcept
{
    // Focus is held as log2 Hz so it glides in octaves. NaN or tiny values become 0.01 Hz, the top
    // is capped at 0.49 x rate, and 3500 Hz at 48 kHz gives a coefficient of about 0.367.
    double hz = std::exp2(static_cast<double>(focus.current));
    if (!(hz >= 0.01))
        hz = 0.01;
    hz = std::min(hz, 0.49 * rate);
    splitCoef = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * hz / rate));

    // Warmth 0..1 maps to a shelf of 0..2 dB at 220 Hz. process skips the air shelf when its gain
    // is within 0.01 dB of zero.
    const BiquadCoeffs shelf = designBiquad(kBiquadLowShelf, rate, 220.0, 0.7, 2.0 * warmth.current);
    warmShelf[0].coeffs = warmShelf[1].coeffs = shelf;
    airOn = std::abs(airDb.current) > 0.01f;
    const BiquadCoeffs air = designBiquad(kBiquadHighShelf, rate, std::min(0.42 * rate, 12000.0), 0.7, airDb.current);
    airShelf[0].coeffs = airShelf[1].coeffs = air;
}

void Softener::apply(const ParamValues& v, bool enabled) noexcept
{
    auto value = [&](int r) { return valueOf(v, r); };
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;
    amount.target = 0.01f * value(row::kSoftAmount);
    focus.target = std::log2(value(row::kSoftFocus));
    attacks.target = 0.01f * value(row::kSoftTrans);
    warmth.target = 0.01f * value(row::kSoftWarm);
    airDb.target = value(row::kSoftAir);
    mix.target = 0.01f * value(row::kSoftMix);
    if (enabled && wasOff) {
        for (Glide* g : {&amount, &focus, &attacks, &warmth, &airDb, &mix})
            g->current = g->target;
        rebuildFilters();
        reset();
    }
}

namespace {

// Moves a control toward its target; true when it moved.
bool glide(Softener::Glide& g, float coef, float snap) noexcept
{
    // Only an exact match reports no movement; a snap still reports true, so the filters are
    // rebuilt once more for the final value.
    if (g.current == g.target)
        return false;
    // A NaN on either side snaps, so a wild value never sticks.
    if (!(std::abs(g.target - g.current) > snap))
        g.current = g.target;
    else
        g.current += (g.target - g.current) * coef;
    return true;
}

} // namespace

void Softener::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (!ramp.active())
        return;
    const int n = std::max(frames, 0);
    const RampMove w = ramp.advance(n);
    float* data[2] = {buffer.channels[0], buffer.channels[1]};
    float blockPeak = 0.0f;

    for (int start = 0; start < n; start += kSubBlock) {
        const int end = std::min(n, start + kSubBlock);
        (void)glide(amount, controlCoef, 0.0001f);
        (void)glide(attacks, controlCoef, 0.0001f);
        (void)glide(mix, controlCoef, 0.0001f);
        const bool focusMoved = glide(focus, controlCoef, 0.0001f);
        const bool warmthMoved = glide(warmth, controlCoef, 0.0001f);
        const bool airMoved = glide(airDb, controlCoef, 0.001f);
        if (focusMoved || warmthMoved || airMoved)
            rebuildFilters();

        const float a = amount.current;
        const float t = attacks.current;
        const float warm = warmth.current;
        const float m = mix.current;
        for (int i = start; i < end; ++i) {
            const float xL = data[0][i];
            const float xR = data[1][i];
            splitState[0] += splitCoef * (xL - splitState[0]);
            splitState[1] += splitCoef * (xR - splitState[1]);
            const float lpL = splitState[0];
            const float lpR = splitState[1];

            const float top = std::abs(((xL - lpL) + (xR - lpR)) * 0.5f);
            fastEnv.run(top);
            slowEnv.run(top);
            fullEnv.run(std::abs((xL + xR) * 0.5f));

            // Below -65 dB overall, only the static 1.5 x amount applies. Otherwise, take amount
            // 0.5 with the top 10 dB under the whole: topExcess is 0.6 x (-10 + 8 + 4) = 1.2. A 5
            // dB lead of fast over slow gives edge 3, so at attacks 1 the total is 0.5 x 2.7 + 1.8
            // = 3.15 dB.
            float target = 1.5f * a;
            const float full = 6.0206f * fastLog2(fullEnv.value + 1e-15f);
            if (full > -65.0f) {
                const float fastDb = 6.0206f * fastLog2(fastEnv.value + 1e-15f);
                const float slowDb = 6.0206f * fastLog2(slowEnv.value + 1e-15f);
                const float topExcess = std::clamp(0.6f * (slowDb - full + 8.0f + 8.0f * a), 0.0f, 8.0f);
                const float edge = std::clamp(fastDb - slowDb - 2.0f, 0.0f, 12.0f);
                target = a * (1.5f + topExcess) + t * 0.6f * edge;
            }
            reductionDb += (target - reductionDb) * (target > reductionDb ? reductionRise : reductionFall);
            const float g = fastPow2(-reductionDb * 0.1660964f);
            blockPeak = std::max(blockPeak, reductionDb);

            const float lp[2] = {lpL, lpR};
            const float x[2] = {xL, xR};
            const float weight = w.at(i) * m;
            for (int c = 0; c < 2; ++c) {
                float y = lp[c] + (x[c] - lp[c]) * g;
                if (warm > 0.0005f) {
                    // Warmth's polynomial is shaped for signals up to full scale; past it
                    // the cubic term outgrows the signal and multiplies a hot level
                    // instead of warming it. Past full scale the harmonics hold their
                    // full-scale value; anything within full scale is untouched.
                    const float low = static_cast<float>(warmLowpass[c].process(static_cast<double>(y)));
                    const float l = std::clamp(low, -1.0f, 1.0f);
                    // The squared term adds even harmonics and a DC shift, which warmDc tracks and
                    // subtracts.
                    const float k = (0.25f - 0.1f * l) * l * l;
                    warmDc[c] += dcCoef * (k - warmDc[c]);
                    y += 2.0f * warm * (k - warmDc[c]);
                    y = static_cast<float>(warmShelf[c].process(static_cast<double>(y)));
                }
                if (airOn)
                    y = static_cast<float>(airShelf[c].process(static_cast<double>(y)));
                data[c][i] = x[c] + (y - x[c]) * weight;
            }
        }
    }
    peakReduction = std::max(peakReduction, blockPeak);
}

// Glide values, filter coefficients and peakReduction stay.
void Softener::reset() noexcept
{
    splitState[0] = splitState[1] = 0.0f;
    fastEnv.value = slowEnv.value = fullEnv.value = 0.0f;
    reductionDb = 0.0f;
    warmDc[0] = warmDc[1] = 0.0f;
    for (int c = 0; c < 2; ++c) {
        warmLowpass[c].reset();
        warmShelf[c].reset();
        airShelf[c].reset();
    }
}

} // namespace sk::suite
