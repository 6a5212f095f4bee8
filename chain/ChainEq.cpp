/*
 * Implements a bank of peak-filter cuts per channel whose overall depth fades with an amount from
 * 0 to 1. setBands stores the bands and sets the target amount, redesigning at once when the bands
 * change. process glides the amount once per control chunk and redesigns without clearing filter
 * states, so the cuts deepen or fade smoothly.
 */
#include "chain/ChainEq.h"

#include "chain/ControlGlide.h"

#include <algorithm>
#include <cmath>

namespace sk {

void ChainEq::prepare(double sampleRate, int channelCount)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    amountCoefficient = glideCoefficient(800.0, rate);
    // After prepare there are no bands and the amount is 0, so nothing is cut until setBands.
    designedAmount = currentAmount = targetAmount = 0.0;
    bandCount = 0;
    for (auto& band : filters)
        for (BiquadSection& s : band)
            s = BiquadSection{};
}

void ChainEq::reset() noexcept
{
    for (auto& band : filters)
        for (BiquadSection& s : band)
            s.reset();
}

void ChainEq::setBands(const Band* newBands, int count, float amount, bool immediate) noexcept
{
    // A null array or a negative count gives no bands; a count above kMaxBands is cut to
    // kMaxBands.
    count = newBands == nullptr ? 0 : std::clamp(count, 0, kMaxBands);
    bool changed = count != bandCount;
    // Only frequency, depth and q are compared; a change in the count alone also forces a
    // redesign.
    for (int b = 0; b < count && !changed; ++b)
        changed = newBands[b].frequency != bands[b].frequency || newBands[b].depth != bands[b].depth ||
                  newBands[b].q != bands[b].q;
    for (int b = 0; b < count; ++b)
        bands[b] = newBands[b];
    bandCount = count;
    // Written so that a NaN amount counts as none.
    const double a = !(amount > 0.0f) ? 0.0 : std::min(static_cast<double>(amount), 1.0);

    if (immediate) {
        designedAmount = currentAmount = targetAmount = a;
        design(true);
        return;
    }
    targetAmount = a;
    if (!changed)
        return;
    // Changed bands are designed at the amount reached so far, with states cleared, and then glide
    // toward the new target.
    designedAmount = currentAmount;
    design(true);
}

void ChainEq::design(bool clearStates) noexcept
{
    const double a = designedAmount;
    for (int b = 0; b < bandCount; ++b) {
        const double d = bands[b].depth;
        // The cut gain is depth times amount: depth 12 at amount 0.5 gives -6 dB.
        const double gain = -d * a;
        // The shallower the cut, the wider: the bandwidth at the cut's half-depth
        // points stays about where the full notch has it.
        const double q = std::max(bands[b].q * std::pow(10.0, -d / 40.0) / std::max(std::pow(10.0, -d * a / 40.0), 0.001),
                                  0.5);
        // Q example: depth 12 at amount 0.5 scales the band's q by 10^-0.3 / 10^-0.15, about 0.71.
        // At amount 1 the q is unchanged, and it never falls below 0.5.
        const BiquadCoeffs c = designBiquad(kBiquadPeak, rate, bands[b].frequency, q, gain);
        for (BiquadSection& s : filters[b]) {
            s.coeffs = c;
            if (clearStates)
                s.reset();
        }
    }
}

void ChainEq::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1 || bandCount == 0 || !(currentAmount > 0.0 || targetAmount > 0.0))
        return;
    for (int start = 0; start < frames; start += kControlChunk) {
        const int count = std::min(kControlChunk, frames - start);
        ControlGlide amount{currentAmount, targetAmount};
        if (amount.step(amountCoefficient, 0.001)) {
            currentAmount = amount.current;
            designedAmount = currentAmount;
            // Redesigns during the glide keep the filter states, so a moving cut does not click.
            design(false);
        }
        // Once the amount has settled at 0, the filtering is skipped for the rest of the block.
        if (!(designedAmount > 0.0))
            continue;
        for (int ch = 0; ch < channels; ++ch) {
            float* samples = buffer.channels[ch] + start;
            for (int i = 0; i < count; ++i) {
                double y = samples[i];
                for (int b = 0; b < bandCount; ++b)
                    y = filters[b][ch].process(y);
                samples[i] = static_cast<float>(y);
            }
        }
    }
}

} // namespace sk
