/*
 * Cuts each band by subtracting a scaled copy of that band's band-pass output from the signal. Per
 * sample, detect passes the mono key through a 150 Hz-2.5 kHz broadband filter pair and through
 * each band's narrower detector. That gives each band's level against the broadband in dB and,
 * when the profile asks, a sibilance blend. process turns those levels into wanted cuts from rule
 * sets A and B, smooths them and applies the bands in series. prepare forgets every band, so
 * setBands must follow it.
 */
#include "chain/DynamicBandBank.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// The one-pole weight kept on the old value each sample; times under 0.01 ms count as 0.01 ms.
float pole(float ms, double rate) noexcept
{
    return static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(ms), 0.01) * 0.001 * rate)));
}

// Written so that 0, a negative or a NaN time means an instant move.
float coefficient(float ms, double rate) noexcept
{
    if (!(ms > 0.0f))
        return 1.0f;
    // The fraction moved toward the target each sample, the complement of a pole: 1 moves at once.
    return static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(ms) * 0.001 * rate)));
}

float follow(float envelope, float x, float attack, float release) noexcept
{
    const float p = x > envelope ? attack : release;
    return x + p * (envelope - x);
}

// One rule set: nothing until the level passes threshold - knee / 2, a square-law
// knee, then the slope, all limited by the range.
float ruleCut(float level, float threshold, float range, float slope, float knee) noexcept
{
    const float over = level - threshold;
    if (!(range > 0.0f) || !(over > -0.5f * knee))
        return 0.0f;
    // The knee meets the slope at over = knee / 2. With knee 6 and slope 0.6, over 0 gives 0.45 dB
    // and over 3 gives 1.8 dB. A knee of 0 skips the square part, so nothing divides by zero.
    const float w = over < 0.5f * knee ? (over + 0.5f * knee) * (over + 0.5f * knee) * slope / (2.0f * knee)
                                       : over * slope;
    return std::min(range, w);
}

float finiteOr(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

} // namespace

DynamicBandBank::DynamicBandBank() = default;

void DynamicBandBank::prepare(double sampleRate, int channelCount, const BandBankProfile& bankProfile)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    profile = bankProfile;
    bandAttack_ = pole(profile.bandAttackMs, rate);
    bandRelease_ = pole(profile.bandReleaseMs, rate);
    broadAttack_ = pole(profile.broadbandAttackMs, rate);
    broadRelease_ = pole(profile.broadbandReleaseMs, rate);
    sibilanceAttack_ = pole(0.3f, rate);
    sibilanceRelease_ = pole(12.0f, rate);
    gainAttack_ = coefficient(profile.gainAttackMs, rate);
    gainRelease_ = coefficient(profile.gainReleaseMs, rate);

    constexpr double kQ = 0.7071;
    const double top = 0.4995 * rate;
    broadHighPass_.coeffs = designBiquad(kBiquadHighPass, rate, std::min(150.0, top), kQ, 0.0);
    broadLowPass_.coeffs = designBiquad(kBiquadLowPass, rate, std::min(0.4 * rate, 2500.0), kQ, 0.0);
    sibilanceHighPass_.coeffs = designBiquad(kBiquadHighPass, rate, std::min(0.4 * rate, 4200.0), kQ, 0.0);
    sibilanceLowPass_.coeffs = designBiquad(kBiquadLowPass, rate, std::min(2500.0, top), kQ, 0.0);

    count_ = 0;
    active = false;
    // Forgetting every design makes the next setBands design each band, even when its values are
    // unchanged.
    for (bool& d : designed_)
        d = false;
    reset();
}

void DynamicBandBank::reset() noexcept
{
    for (BiquadSection* s : {&broadHighPass_, &broadLowPass_, &sibilanceHighPass_, &sibilanceLowPass_})
        s->reset();
    for (int b = 0; b < kMaxBands; ++b) {
        detectors_[b].reset();
        for (BiquadSection& s : filters_[b])
            s.reset();
        envelopes_[b] = 0.0f;
        reductions_[b] = 0.0f;
    }
    broadEnvelope_ = sibilanceHigh_ = sibilanceLow_ = 0.0f;
}

void DynamicBandBank::setBands(const float* bands, int count, float rangeScaleA, float rangeScaleB,
                               float thresholdOffsetB) noexcept
{
    // A null or empty set leaves no bands, and process then returns without touching the audio.
    if (bands == nullptr || count <= 0) {
        count_ = 0;
        active = false;
        return;
    }
    count_ = std::min(count, kMaxBands);
    active = false;
    for (int b = 0; b < count_; ++b) {
        const float* in = bands + kRecordFloats * b;
        BandRecord r{in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]};
        // std::max turns a NaN range into 0; slopes that are not finite become 0.
        r.rangeA = std::max(0.0f, r.rangeA * rangeScaleA);
        r.rangeB = std::max(0.0f, r.rangeB * rangeScaleB);
        r.thresholdB = r.thresholdB + thresholdOffsetB;
        r.slopeA = finiteOr(r.slopeA, 0.0f);
        r.slopeB = finiteOr(r.slopeB, 0.0f);
        const BandRecord& old = records_[b];
        // Compared so that a NaN frequency or Q always counts as a change.
        const bool moved = !(std::fabs(r.frequency - old.frequency) <= 0.01f) || !(std::fabs(r.q - old.q) <= 0.0001f);
        records_[b] = r;
        // Only a move in frequency or Q redesigns a band, so a call changing only ranges,
        // thresholds or slopes leaves the filters as they are.
        if (moved || !designed_[b])
            designBand(b);
        active = active || r.rangeA > 0.0f || r.rangeB > 0.0f;
    }
}

void DynamicBandBank::designBand(int band) noexcept
{
    const BandRecord& r = records_[band];
    // A NaN or sub-20 Hz frequency becomes 20 Hz and a Q under 0.3 becomes 0.3. The detector uses
    // twice the audio band's Q.
    const double f = !(r.frequency >= 20.0f) ? 20.0 : std::min(static_cast<double>(r.frequency), 0.45 * rate);
    const double q = !(r.q >= 0.3f) ? 0.3 : static_cast<double>(r.q);
    const BiquadCoeffs audio = designBiquad(kBiquadBandPass, rate, f, std::max(0.05, q), 0.0);
    for (BiquadSection& s : filters_[band])
        s.coeffs = audio;
    detectors_[band].coeffs = designBiquad(kBiquadBandPass, rate, f, std::max(0.05, 2.0 * q), 0.0);
    designed_[band] = true;
}

void DynamicBandBank::detect(float key, float* bandLevelsDb, float* blend, float* bandOutputs) noexcept
{
    const float high = static_cast<float>(broadHighPass_.process(key));
    const float broad = std::fabs(static_cast<float>(broadLowPass_.process(high)));
    broadEnvelope_ = follow(broadEnvelope_, broad, broadAttack_, broadRelease_);
    const float broadLog = fastLog2(broadEnvelope_ + 1e-7f);
    for (int b = 0; b < count_; ++b) {
        const float y = static_cast<float>(detectors_[b].process(key));
        envelopes_[b] = follow(envelopes_[b], std::fabs(y), bandAttack_, bandRelease_);
        // The log2 difference is turned into dB; a band envelope equal to the broadband envelope
        // reads 0 dB.
        bandLevelsDb[b] = kDbPerLog2Amplitude * (fastLog2(envelopes_[b] + 1e-8f) - broadLog);
        if (bandOutputs)
            bandOutputs[b] = y;
    }
    float mix = 0.0f;
    // Without sibilance blending the blend stays 0, so only rule set A acts and the sibilance
    // filters do not run.
    if (profile.sibilanceBlend != 0) {
        const float h = std::fabs(static_cast<float>(sibilanceHighPass_.process(key)));
        const float l = std::fabs(static_cast<float>(sibilanceLowPass_.process(key)));
        sibilanceHigh_ = follow(sibilanceHigh_, h, sibilanceAttack_, sibilanceRelease_);
        sibilanceLow_ = follow(sibilanceLow_, l, sibilanceAttack_, sibilanceRelease_);
        // 0 when the top lies 9 dB or more under the low band, 1 when it reaches it.
        const float ratioDb = kDbPerLog2Amplitude * (fastLog2(sibilanceHigh_ + 1e-8f) - fastLog2(sibilanceLow_ + 1e-8f));
        // Example: a top 3 dB under the low band gives a blend of 2/3.
        mix = std::clamp(1.0f + ratioDb / 9.0f, 0.0f, 1.0f);
    }
    if (blend)
        *blend = mix;
}

void DynamicBandBank::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1)
        return;
    // An inactive bank keeps running while any reduction is above 0.0001 dB, with wanted cuts of
    // 0, so earlier cuts release instead of dropping off.
    if (!active) {
        bool released = true;
        for (int b = 0; b < count_; ++b)
            released = released && reductions_[b] <= 0.0001f;
        if (count_ == 0 || released) {
            meanReductionDb = 0.0f;
            return;
        }
    }
    const float knee = profile.kneeDb;
    float levels[kMaxBands];
    double sum = 0.0;
    float* left = buffer.channels[0];
    float* right = channels > 1 ? buffer.channels[1] : nullptr;
    for (int i = 0; i < frames; ++i) {
        const float key = right ? (left[i] + right[i]) * 0.5f : left[i];
        float mix = 0.0f;
        detect(key, levels, &mix, nullptr);
        for (int b = 0; b < count_; ++b) {
            const BandRecord& r = records_[b];
            float w = 0.0f;
            if (active) {
                const float a = mix < 1.0f ? ruleCut(levels[b], r.thresholdA, r.rangeA, r.slopeA, knee) : 0.0f;
                const float bb = mix > 0.0f ? ruleCut(levels[b], r.thresholdB, r.rangeB, r.slopeB, knee) : 0.0f;
                // Rule set A is used at blend 0 and B at 1, linear between them; a side with no
                // weight is not computed.
                w = a + (bb - a) * mix;
            }
            float& red = reductions_[b];
            // Gain attack while the cut deepens, release while it eases.
            red += (w - red) * (w > red ? gainAttack_ : gainRelease_);
            if (red < 0.00001f)
                red = 0.0f;
            // An idle band's filter keeps running so that a later cut starts from its true state.
            const float k = red > 0.0f ? 1.0f - fastDbToAmplitude(-red) : 0.0f;
            // x - k * bp equals (x - bp) + (1 - k) * bp, so the band-pass part is scaled by the
            // reduction's amplitude; 6 dB gives k near 0.5. Each band sees the signal already cut
            // by the bands before it.
            left[i] -= static_cast<float>(filters_[b][0].process(static_cast<double>(left[i]))) * k;
            if (right)
                right[i] -= static_cast<float>(filters_[b][1].process(static_cast<double>(right[i]))) * k;
            peakReductionDb = std::max(peakReductionDb, red);
            sum += red;
        }
    }
    // count_ is at least 1 here, because an empty bank returned above.
    meanReductionDb = static_cast<float>(sum / (static_cast<double>(count_) * frames));
}

} // namespace sk
