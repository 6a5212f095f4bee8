/*
 * Implements a Butterworth cut as a cascade of up to four biquad sections per channel, with the
 * pole-pair Q values of the chosen order. configure sets the targets. process glides the log2
 * cutoff once per control chunk, redesigning when it moves, and ramps a dry/wet mix linearly
 * across each chunk. prepare must run first to set the rate, the glide coefficients and the
 * initial design.
 */
#include "chain/ButterworthFilter.h"

#include "chain/ControlGlide.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// The Butterworth pole pairs of orders 2, 4, 6 and 8 as section Q values.
constexpr double kSectionQ[ButterworthFilter::kMaxStages][ButterworthFilter::kMaxStages] = {
    {0.70710678, 0.0, 0.0, 0.0},
    {0.5411961, 1.30656296, 0.0, 0.0},
    {0.51763809, 0.70710678, 1.93185165, 0.0},
    {0.50979558, 0.60134489, 0.89997622, 2.56291545},
};

// Each section adds 12 dB per octave, and the thresholds round to the nearest count. So 24 gives 2
// sections, 36 gives 3, and 48 or more gives 4.
int stagesForSlope(float slope) noexcept
{
    if (slope < 18.0f)
        return 1;
    if (slope < 30.0f)
        return 2;
    if (slope < 42.0f)
        return 3;
    return 4;
}

} // namespace

void ButterworthFilter::prepare(double sampleRate, int channelCount, bool isHighPass)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    highPass = isHighPass;
    frequencyCoefficient = glideCoefficient(533.33, rate);
    onCoefficient = glideCoefficient(2133.33, rate);
    stages = 2;
    currentLog2Frequency = targetLog2Frequency = std::log2(highPass ? 80.0 : 18000.0);
    currentOn = targetOn = 0.0;
    design();
    reset();
}

void ButterworthFilter::reset() noexcept
{
    for (auto& section : sections)
        for (BiquadSection& s : section)
            s.reset();
}

void ButterworthFilter::configure(bool enabled, float frequencyHz, float slopeDbPerOct, bool immediate) noexcept
{
    // Written so that a NaN frequency lands on the 20 Hz floor.
    targetLog2Frequency = !(frequencyHz >= 20.0f) ? std::log2(20.0)
                                                  : std::log2(std::min(static_cast<double>(frequencyHz), 0.45 * rate));
    // A change in the stage count is applied at once even when not immediate, because each order
    // uses its own set of Q values.
    const int wanted = stagesForSlope(slopeDbPerOct);
    const int previous = stages;
    stages = wanted;
    targetOn = enabled ? 1.0 : 0.0;
    // Immediate jumps the cutoff and the on level straight to their targets and always redesigns.
    if (immediate) {
        currentLog2Frequency = targetLog2Frequency;
        currentOn = targetOn;
    } else if (wanted == previous) {
        return; // the cutoff glides in process
    }
    // Sections that come into use start from silence: their old states belong to
    // another signal and would click.
    for (int s = previous; s < stages; ++s)
        for (BiquadSection& section : sections[s])
            section.reset();
    // The design uses the current cutoff, not the target, so a glide in progress carries on from
    // where it was.
    design();
}

void ButterworthFilter::design() noexcept
{
    const double f = std::exp2(currentLog2Frequency);
    const unsigned type = highPass ? kBiquadHighPass : kBiquadLowPass;
    for (int s = 0; s < stages; ++s) {
        // The Q comes from the row of the current order; for example, 3 stages use 0.518, 0.707
        // and 1.932.
        const BiquadCoeffs c = designBiquad(type, rate, f, std::max(kSectionQ[stages - 1][s], 0.05), 0.0);
        for (BiquadSection& section : sections[s])
            section.coeffs = c;
    }
}

void ButterworthFilter::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1 || !engaged())
        return;
    for (int start = 0; start < frames; start += kControlChunk) {
        const int count = std::min(kControlChunk, frames - start);
        ControlGlide frequency{currentLog2Frequency, targetLog2Frequency};
        // Sections are redesigned only when the glide step reports a change, so a settled cutoff
        // costs no redesign.
        if (frequency.step(frequencyCoefficient, 1e-4)) {
            currentLog2Frequency = frequency.current;
            design();
        }
        const double oldOn = currentOn;
        ControlGlide on{currentOn, targetOn};
        on.step(onCoefficient, 1e-4);
        currentOn = on.current;
        // The on level moves once per chunk. Spreading that move over the chunk's frames avoids a
        // step in the mix.
        const double onStep = (currentOn - oldOn) / count;

        for (int ch = 0; ch < channels; ++ch) {
            float* samples = buffer.channels[ch] + start;
            for (int i = 0; i < count; ++i) {
                const double x = samples[i];
                double y = x;
                for (int s = 0; s < stages; ++s)
                    y = sections[s][ch].process(y);
                const double m = oldOn + onStep * i;
                // Crossfades from dry to filtered: at m 0 the sample is untouched and at 1 it is
                // fully filtered. The sections run during the fade, so their states are current
                // when the mix rises.
                samples[i] = static_cast<float>(x + (y - x) * m);
            }
        }
    }
}

} // namespace sk
