/*
 * Applies the microphone character to both channels in place. process works in 32-sample
 * sub-blocks: it glides each current value toward the target the rack wrote and redesigns the five
 * biquads only when something moved. It then runs the gain, the optional low cut and the four EQ
 * stages on each sample, and blends the result with the input by the on/off ramp. While the ramp
 * is inactive the audio is left untouched.
 */
#include "suite/Mic.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

// Moves current toward target by coef, landing on it once within snap, or once a step
// no longer changes the float (a gain near 4 stalls a few 1e-6 short of its target);
// true when it moved.
bool glide(float& current, float target, double coef, float snap) noexcept
{
    if (current == target)
        return false;
    const float next = static_cast<float>(current + (static_cast<double>(target) - current) * coef);
    current = next == current || std::fabs(target - next) < snap ? target : next;
    return true;
}

} // namespace

void Mic::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);
    smoothCoef = 1.0 - std::exp(-1280.0 / rate);
    // apply only sets the ramp target, so the lines below fix the starting state: ramp fully off,
    // flat EQ, and a 20 Hz cut. That cut sits under kCutOffHz, which leaves the low cut out.
    apply(defaults, false);
    ramp.current = 0.0f;
    gainCurrent = gainTarget = 1.0f;
    proximityCurrent = proximityTarget = 0.0f;
    lowMidCurrent = lowMidTarget = 0.0f;
    presenceCurrent = presenceTarget = 0.0f;
    airCurrent = airTarget = 0.0f;
    cutLog2Current = cutLog2Target = static_cast<float>(std::log2(20.0));
    lowCutActive = false;
    updateFilters();
    reset();
}

void Mic::reset() noexcept
{
    for (auto& channel : filters)
        for (BiquadSection& f : channel)
            f.reset();
}

void Mic::updateFilters() noexcept
{
    const double f = std::exp2(static_cast<double>(cutLog2Current));
    const bool active = f > kCutOffHz;
    // Stage 0 stops processing while the cut is out, so its old state is cleared before it comes
    // back in.
    if (active && !lowCutActive) {
        filters[0][0].reset();
        filters[1][0].reset();
    }
    lowCutActive = active;
    // Keeps the high-pass design between 5 Hz and just under Nyquist, which is 23976 Hz at 48 kHz.
    const double cut = std::min(std::max(f, 5.0), 0.4995 * rate);
    // One design per stage is copied to both channels below. Only the coefficients change, so
    // filter states carry across redesigns. The air shelf sits at 11 kHz unless 0.42·rate is
    // lower, as with 9261 Hz at 22.05 kHz.
    const BiquadCoeffs designs[5] = {
        designBiquadCookbook(kBiquadHighPass, rate, cut, 0.7071, 0.0),
        designBiquad(kBiquadLowShelf, rate, 160.0, static_cast<double>(0.7f), proximityCurrent),
        designBiquad(kBiquadPeak, rate, 320.0, static_cast<double>(0.9f), lowMidCurrent),
        designBiquad(kBiquadPeak, rate, 4200.0, static_cast<double>(0.7f), presenceCurrent),
        designBiquad(kBiquadHighShelf, rate, std::min(0.42 * rate, 11000.0), static_cast<double>(0.7f), airCurrent),
    };
    for (auto& channel : filters)
        for (int s = 0; s < 5; ++s)
            channel[s].coeffs = designs[s];
}

void Mic::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (!ramp.active())
        return;
    const RampMove weight = ramp.advance(frames);
    for (int start = 0; start < frames; start += kSubBlock) {
        const int count = std::min(kSubBlock, frames - start);
        const float gainBefore = gainCurrent;
        glide(gainCurrent, gainTarget, smoothCoef, 1e-6f);
        // Taken before the glides, so the sub-block in which the EQ lands on its targets still
        // redesigns the filters.
        const bool eqMoving = proximityCurrent != proximityTarget || lowMidCurrent != lowMidTarget ||
                              presenceCurrent != presenceTarget || airCurrent != airTarget;
        glide(proximityCurrent, proximityTarget, smoothCoef, 0.001f);
        glide(lowMidCurrent, lowMidTarget, smoothCoef, 0.001f);
        glide(presenceCurrent, presenceTarget, smoothCoef, 0.001f);
        glide(airCurrent, airTarget, smoothCoef, 0.001f);
        const bool cutMoved = glide(cutLog2Current, cutLog2Target, smoothCoef, 0.0001f);
        if (cutMoved || eqMoving)
            updateFilters();
        // The gain ramps linearly across the sub-block and reaches gainCurrent on its last sample:
        // going from 1 to 1.5 over 32 samples gives 1.015625 on the first.
        const float gainStep = (gainCurrent - gainBefore) / static_cast<float>(count);

        for (int c = 0; c < 2; ++c) {
            float* x = buffer.channels[c] + start;
            BiquadSection* f = filters[c];
            for (int i = 0; i < count; ++i) {
                const float g = gainBefore + gainStep * static_cast<float>(i + 1);
                float y = x[i] * g;
                if (lowCutActive)
                    y = static_cast<float>(f[0].process(static_cast<double>(y)));
                for (int s = 1; s < 5; ++s)
                    y = static_cast<float>(f[s].process(static_cast<double>(y)));
                // Blends dry and processed signal by the ramp weight at this frame's position in
                // the whole block.
                x[i] = x[i] + (y - x[i]) * weight.at(start + i);
            }
        }
    }
}

} // namespace sk::suite
