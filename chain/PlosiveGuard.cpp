/*
 * Finds low-frequency bursts in a detector signal, which is the side-chain when given and
 * otherwise the block's mid, and takes part of each channel's low band out while one lasts. The
 * detector signal feeds two paths: a fourth-order low-pass and a band-pass reference. Their
 * rectified envelopes form a level ratio in dB, and the part of that ratio above the threshold,
 * smoothed, becomes a reduction in dB. The reduction sets how much of a per-channel low-passed
 * copy is subtracted from each sample. prepare must run for the real rate, because the constructor
 * only sets time constants for 48000 Hz.
 */
#include "chain/PlosiveGuard.h"

#include "chain/SettingGuard.h"
#include "dsp/Decibels.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {
// Cookbook alpha = sin(w) / (2 Q); these are the Butterworth pair's and the split's
// sin(w) factors.
constexpr double kButterworthFirst = 0.9238795327608607;
constexpr double kButterworthSecond = 0.3826834337933474;
constexpr double kSplitAlpha = 0.7071135624381276;

// With the cookbook alpha = sin(w) / (2 Q), this Q makes alpha equal alphaFactor x sin(w). For
// example, 0.5 / 0.9238795 gives Q ≈ 0.541 and 0.5 / 0.3826834 gives Q ≈ 1.307.
double qFor(double alphaFactor) { return 0.5 / alphaFactor; }

// Keeps the design frequency just under half the rate, for example 23976 Hz at 48000 Hz. There is
// no lower bound.
double limitFrequency(double hz, double rate) { return std::min(hz, 0.4995 * rate); }

// The envelope poles are one-pole factors exp(-1 / (T x rate)). At 48000 Hz, 0.5 ms gives
// exp(-1/24) ≈ 0.959 and 25 ms gives exp(-1/1200) ≈ 0.99917.
void timeConstants(PlosiveGuard& g)
{
    g.envelopeAttackPole = static_cast<float>(std::exp(-1.0 / (0.0005 * g.rate)));
    g.envelopeReleasePole = static_cast<float>(std::exp(-1.0 / (0.025 * g.rate)));
    g.gainAttackCoefficient = static_cast<float>(smoothingCoefficient(0.0003, g.rate));
    g.gainReleaseCoefficient = static_cast<float>(smoothingCoefficient(0.07, g.rate));
}
} // namespace

PlosiveGuard::PlosiveGuard() { timeConstants(*this); }

void PlosiveGuard::prepare(double sampleRate, int channelCount)
{
    rate = sampleRate;
    // Only mono and stereo are handled, so any other count is pulled into 1..2.
    channels = std::clamp(channelCount, 1, 2);
    timeConstants(*this);
    setDetectorFrequency(80.0);
    reference.coeffs = designBiquad(kBiquadBandPass, rate, limitFrequency(900.0, rate), 0.5, 0.0);
    setSplitFrequency(150.0);
    // reset comes after the designs so that no filter keeps state from the old rate. The two
    // settings are written last because prepare also puts back the threshold and range a caller
    // may have set.
    reset();
    thresholdDb = 40.0f;
    rangeDb = 0.0f;
}

void PlosiveGuard::setSplitFrequency(double hz) noexcept
{
    // Both channels share one design, but each section keeps its own state.
    const BiquadCoeffs c = designBiquad(kBiquadLowPass, rate, limitFrequency(hz, rate), qFor(kSplitAlpha), 0.0);
    split[0].coeffs = c;
    split[1].coeffs = c;
}

void PlosiveGuard::setDetectorFrequency(double hz) noexcept
{
    const double f = limitFrequency(hz, rate);
    // Two second-order sections in series with this Q pair make one fourth-order response.
    detector[0].coeffs = designBiquad(kBiquadLowPass, rate, f, qFor(kButterworthFirst), 0.0);
    detector[1].coeffs = designBiquad(kBiquadLowPass, rate, f, qFor(kButterworthSecond), 0.0);
}

// peakReductionDb is left alone, since the owner clears it.
void PlosiveGuard::reset() noexcept
{
    detector[0].reset();
    detector[1].reset();
    reference.reset();
    split[0].reset();
    split[1].reset();
    lowEnvelope = referenceEnvelope = 0.0f;
    reduction = 0.0f;
}

void PlosiveGuard::process(const StereoBuffer& buffer, int frames, const float* sideChain) noexcept
{
    const float range = guardedSetting(rangeDb, 0.0f, 0.0f, kSettingDbBound);
    // The unit idles only once the range is 0 and the reduction has fully released. A range just
    // set to 0 therefore still runs the loop, so the cut fades out instead of stopping. While
    // idle, the filters and envelopes are not updated.
    if (frames < 1 || (reduction <= 0.0f && range <= 0.0f))
        return;
    const float threshold = guardedSetting(thresholdDb, 40.0f, -kSettingDbBound, kSettingDbBound);
    const bool stereo = channels > 1;
    float* left = buffer.channels[0];
    float* right = stereo ? buffer.channels[1] : nullptr;

    // The loop works on local copies of the filter and envelope state, which are written back
    // after the last frame.
    BiquadSection d0 = detector[0];
    BiquadSection d1 = detector[1];
    BiquadSection ref = reference;
    BiquadSection sp0 = split[0];
    BiquadSection sp1 = split[1];
    float low = lowEnvelope;
    float band = referenceEnvelope;
    float red = reduction;
    float peak = peakReductionDb;
    for (int i = 0; i < frames; ++i) {
        float d;
        if (sideChain != nullptr)
            d = sideChain[i];
        else
            d = stereo ? (left[i] + right[i]) * 0.5f : left[i];
        const float first = static_cast<float>(d0.process(static_cast<double>(d)));
        const float a = std::fabs(static_cast<float>(d1.process(static_cast<double>(first))));
        const float b = std::fabs(static_cast<float>(ref.process(static_cast<double>(d))));
        low = a + (low < a ? envelopeAttackPole : envelopeReleasePole) * (low - a);
        band = b + (band < b ? envelopeAttackPole : envelopeReleasePole) * (band - b);
        // The offsets keep silence finite: with both envelopes at 0 the ratio is 1e-15 / 1e-7,
        // which is about -160 dB and far below any usual threshold.
        const float excess = fastAmplitudeToDb((low + 1e-15f) / (band + 1e-7f)) - threshold;
        const float target = excess < 0.0f ? 0.0f : std::min(excess, range);
        // The reduction rises with the fast gain coefficient and falls with the slow one.
        red += (target - red) * (target > red ? gainAttackCoefficient : gainReleaseCoefficient);
        // Subtracting k times the low-passed copy leaves that copy at 1 - k = 10^(-red/20). For
        // example, red = 6 dB gives k ≈ 0.499.
        const float k = 1.0f - fastDbToAmplitude(-red);
        left[i] -= static_cast<float>(sp0.process(static_cast<double>(left[i]))) * k;
        if (stereo)
            right[i] -= static_cast<float>(sp1.process(static_cast<double>(right[i]))) * k;
        // The peak only grows here.
        peak = std::max(peak, red);
    }
    detector[0] = d0;
    detector[1] = d1;
    reference = ref;
    split[0] = sp0;
    split[1] = sp1;
    lowEnvelope = low;
    referenceEnvelope = band;
    reduction = red;
    peakReductionDb = peak;
}

} // namespace sk
