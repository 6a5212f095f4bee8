/*
 * Splits the mid of the vocal and of the reference into 16 band-pass bands and sums their band and
 * broadband powers over hops of 20 ms (at least 32 samples). At the end of each hop, closeHop
 * updates several things: the level followers, the learned loudness difference, the per-band
 * clarity boosts and the broadband gain target. It also redesigns a band's peak EQ only when that
 * band's boost has moved. process runs this analysis sample by sample, passes the audio through
 * every band EQ whose designed gain is non-zero, applies the smoothed gain and crossfades from dry
 * by the ramp. prepare designs the filters and ends in reset, which leaves meanDifference and
 * countedHops alone.
 */
#include "suite/InTheMix.h"

#include "dsp/BiquadSection.h"

#include <cmath>
#include <numbers>

namespace sk::suite {

namespace {

// Mean power in dB with a floor, so an empty sum gives -300 dB instead of minus infinity; count
// must be at least 1, which closeHop ensures.
float levelDb(double sum, int count) noexcept
{
    return static_cast<float>(10.0 * std::log10(std::max(1e-30, sum / count + 1e-30)));
}

} // namespace

// Centres step by half an octave from 80 Hz: b=2 gives 160 Hz and b=15 about 14482 Hz, but never
// above 0.45 times the rate.
double InTheMix::bandCentre(int b, double sampleRate) noexcept
{
    return std::min(0.45 * sampleRate, 80.0 * std::pow(2.0, b / 2.0));
}

// b must lie in 0..15; the two lowest bands weigh zero, so clarity never boosts them.
float InTheMix::clarityWeight(int b) noexcept
{
    static constexpr float kWeights[kBands] = {0.0f, 0.0f, 0.3f, 0.3f, 0.7f, 0.7f, 1.0f, 1.0f,
                                               1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f};
    return kWeights[b];
}

void InTheMix::prepare(double sampleRate)
{
    rate = sampleRate;
    // 960 samples at 48 kHz; the floor of 32 keeps very low rates from making one-sample hops.
    hop = std::max(32, static_cast<int>(0.02 * rate));
    for (int b = 0; b < kBands; ++b) {
        // Capping at 0.49 times the rate and flooring at 5 Hz keep the tangent's argument between
        // 0 and pi/2.
        double f = std::min(0.49 * rate, bandCentre(b, rate));
        if (f < 5.0)
            f = 5.0;
        BandFilter design;
        // Vocal and reference share one design so that their band levels compare directly, band by
        // band.
        design.g = static_cast<float>(std::tan(std::numbers::pi * f / rate));
        design.a1 = 1.0f / (1.0f + design.g * (design.g + design.k));
        design.a2 = design.g * design.a1;
        design.a3 = design.g * design.a2;
        vocalBands[b] = design;
        referenceBands[b] = design;
        eq[b] = BandEq{};
        smoothedDb[b] = targetDb[b] = designedDb[b] = masking[b] = excess[b] = 0.0f;
    }
    vocalMeter.prepare(rate);
    referenceMeter.prepare(rate);
    ramp.setTime(kRampSeconds, rate);
    // Per-sample one-pole coefficient with a time constant of 1/6.667 s, about 0.15 s, for the
    // broadband gain.
    gainCoef = static_cast<float>(1.0 - std::exp(-6.666666666666667 / rate));
    reset();
}

void InTheMix::reset() noexcept
{
    for (int b = 0; b < kBands; ++b) {
        vocalBands[b].s1 = vocalBands[b].s2 = 0.0f;
        referenceBands[b].s1 = referenceBands[b].s2 = 0.0f;
        for (int c = 0; c < 2; ++c)
            eq[b].s1[c] = eq[b].s2[c] = 0.0;
        vocalBandSum[b] = referenceBandSum[b] = 0.0;
        smoothedDb[b] = targetDb[b] = masking[b] = excess[b] = 0.0f;
        // Zeroing designedDb is what disables a band, because process skips every band whose
        // designed gain is zero.
        if (designedDb[b] != 0.0f) {
            designedDb[b] = 0.0f;
            eq[b].c = BiquadCoeffs{};
        }
    }
    vocalSum = referenceSum = 0.0;
    hopCount = 0;
    // Clearing a meter is preparing it again at the same rate; it allocates nothing.
    vocalMeter.prepare(rate);
    referenceMeter.prepare(rate);
    smoothedGainDb = targetGainDb = 0.0f;
    // Starting the followers at -200 dB lets the first hop's level replace them at once.
    vocalFollowerDb = referenceFollowerDb = -200.0f;
    vocalActive = referencePresent = false;
}

void InTheMix::observe(const float* left, const float* right, const float* refLeft, const float* refRight,
                       int frames) noexcept
{
    // The meters take the whole block before the per-sample analysis, so a hop that closes inside
    // this block reads meter values that already include all of it.
    vocalMeter.process(left, right, frames);
    if (refLeft != nullptr && refRight != nullptr) {
        referenceMeter.process(refLeft, refRight, frames);
        for (int i = 0; i < frames; ++i)
            analyseSample((left[i] + right[i]) * 0.5f, (refLeft[i] + refRight[i]) * 0.5f);
    } else {
        // Without a reference the reference side gets zeros, so its follower only decays from -200
        // dB and referencePresent stays false.
        for (int i = 0; i < frames; ++i)
            analyseSample((left[i] + right[i]) * 0.5f, 0.0f);
    }
}

void InTheMix::analyseSample(float vocalMid, float referenceMid) noexcept
{
    vocalSum += static_cast<double>(vocalMid) * vocalMid;
    referenceSum += static_cast<double>(referenceMid) * referenceMid;
    for (int b = 0; b < kBands; ++b) {
        // Each band output is scaled by k before squaring, so the sums are band powers at unity
        // peak gain.
        const double v = static_cast<double>(vocalBands[b].k * vocalBands[b].step(vocalMid));
        const double r = static_cast<double>(referenceBands[b].k * referenceBands[b].step(referenceMid));
        vocalBandSum[b] += v * v;
        referenceBandSum[b] += r * r;
    }
    if (++hopCount >= hop)
        closeHop();
}

void InTheMix::closeHop() noexcept
{
    // Guards the divisions against a hop closed with no samples.
    const int count = std::max(1, hopCount);
    for (int b = 0; b < kBands; ++b) {
        vocalLevel[b] = levelDb(vocalBandSum[b], count);
        referenceLevel[b] = levelDb(referenceBandSum[b], count);
        vocalBandSum[b] = referenceBandSum[b] = 0.0;
    }
    const float vocalBroad = static_cast<float>(10.0 * std::log10(vocalSum / count + 1e-30));
    const float referenceBroad = static_cast<float>(10.0 * std::log10(referenceSum / count + 1e-30));
    vocalSum = referenceSum = 0.0;
    hopCount = 0;

    // Peak followers: they jump up to a louder hop and otherwise fall 0.004 dB per hop, about 0.2
    // dB/s at 50 hops per second.
    vocalFollowerDb = vocalBroad > vocalFollowerDb ? vocalBroad : vocalFollowerDb - 0.004f;
    referenceFollowerDb = referenceBroad > referenceFollowerDb ? referenceBroad : referenceFollowerDb - 0.004f;
    referencePresent = referenceFollowerDb > -65.0f;
    // Example: with the follower at -20 dB, a hop at -40 dB counts as active, but one at -50 dB
    // does not, since it is below -45.
    vocalActive = vocalBroad > -55.0f && vocalBroad > vocalFollowerDb - 25.0f;

    // A meter gives its short-term loudness only once it holds 3 s; a difference of two
    // empty readings would pull the learned mean toward 0 LU after every reset.
    const bool readings = vocalMeter.blocksClosed >= LoudnessMeter::kRingBlocks &&
                          referenceMeter.blocksClosed >= LoudnessMeter::kRingBlocks;
    if (referencePresent && vocalActive && readings) {
        lastDifference = vocalMeter.shortTerm - referenceMeter.shortTerm;
        ++countedHops;
        // The divisor gives an exact mean over the first 400 counted hops, then an exponential
        // average with weight 1/400.
        const float divisor = static_cast<float>(std::min<std::int64_t>(countedHops, 400));
        meanDifference += (lastDifference - meanDifference) / divisor;
    }

    float vmax = -200.0f;
    for (int b = 0; b < kBands; ++b)
        vmax = std::max(vmax, vocalLevel[b]);

    const float a = clarityCoef;
    const bool boosting = clarityOn && referencePresent && vocalActive;
    for (int b = 0; b < kBands; ++b) {
        if (boosting) {
            // x is 0 for bands 48 dB or more below the loudest vocal band and 1 for bands within
            // 36 dB of it, linear between: 42 dB below gives 0.5.
            const float x = std::clamp((vocalLevel[b] + 48.0f - vmax) / 12.0f, 0.0f, 1.0f);
            masking[b] += ((referenceLevel[b] - vocalLevel[b] + lastDifference) * x - masking[b]) * a;
            excess[b] += ((referenceLevel[b] - vocalLevel[b] + 6.0f) * x - excess[b]) * a;
            // Example: masking 8 dB, amount 0.5, weight 1 gives a 2 dB target, inside a clarityMax
            // of 3.
            targetDb[b] = excess[b] > 0.0f
                              ? std::clamp(masking[b] * clarityAmount * 0.5f * clarityWeight(b), 0.0f,
                                           std::max(0.0f, clarityMax))
                              : 0.0f;
        } else {
            targetDb[b] = 0.0f;
            // With clarity on and a reference present but the vocal silent, masking and excess
            // hold their values instead of decaying.
            if (!clarityOn || !referencePresent) {
                masking[b] *= 1.0f - a;
                excess[b] *= 1.0f - a;
            }
        }
        // Boosts rise quickly (0.35 per hop) and fall with clarityCoef.
        smoothedDb[b] += (targetDb[b] - smoothedDb[b]) * (smoothedDb[b] < targetDb[b] ? 0.35f : a);
    }

    // Example in auto mode: target 1 LU with meanDifference -2 gives +3 dB; meanDifference -10
    // gives 11, clamped to a range of 6.
    if (!levelOn)
        targetGainDb = 0.0f;
    else if (!levelAuto)
        targetGainDb = levelTrim;
    else if (referencePresent && countedHops >= kHopsBeforeLevel)
        targetGainDb = std::clamp(levelTarget - meanDifference, -levelRange, levelRange);
    else
        targetGainDb = 0.0f;

    for (int b = 0; b < kBands; ++b) {
        // Gains under 0.02 dB snap to zero, and a band is redesigned only when it moves more than
        // 0.02 dB from its design or returns to zero, which limits the number of redesigns per
        // hop.
        float g = std::clamp(smoothedDb[b], -18.0f, 18.0f);
        if (std::fabs(g) < 0.02f)
            g = 0.0f;
        if (std::fabs(g - designedDb[b]) > 0.02f || (g == 0.0f && designedDb[b] != 0.0f)) {
            designedDb[b] = g;
            eq[b].c = g == 0.0f ? BiquadCoeffs{} : designBiquad(kBiquadPeak, rate, bandCentre(b, rate), 2.9, g);
        }
    }
}

void InTheMix::process(const StereoBuffer& buffer, const float* refLeft, const float* refRight, int frames) noexcept
{
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    // At rest the block only feeds the analysis, and the audio is left unchanged.
    if (ramp.atRest()) {
        observe(left, right, refLeft, refRight, frames);
        return;
    }
    const bool withReference = refLeft != nullptr && refRight != nullptr;
    vocalMeter.process(left, right, frames);
    if (withReference)
        referenceMeter.process(refLeft, refRight, frames);
    const RampMove w = ramp.advance(frames);
    for (int i = 0; i < frames; ++i) {
        const float inL = left[i];
        const float inR = right[i];
        analyseSample((inL + inR) * 0.5f, withReference ? (refLeft[i] + refRight[i]) * 0.5f : 0.0f);
        // The EQ runs in double precision, with the bands in cascade; a redesign made by closeHop
        // at this sample takes effect from the next one.
        double x[2] = {inL, inR};
        for (int b = 0; b < kBands; ++b) {
            if (designedDb[b] == 0.0f)
                continue;
            BandEq& e = eq[b];
            for (int c = 0; c < 2; ++c) {
                x[c] = BiquadSection::step<BiquadAddOrder::StateLast>(e.c, e.s1[c], e.s2[c], x[c]);
            }
        }
        // The gain is smoothed per sample in dB and converted to a linear gain as 10^(dB/20).
        smoothedGainDb += (targetGainDb - smoothedGainDb) * gainCoef;
        const double gain = std::pow(10.0, smoothedGainDb * 0.05);
        const float wi = w.at(i);
        // A ramp weight of 0 keeps the dry input and 1 gives the fully processed signal.
        left[i] = inL + (static_cast<float>(x[0] * gain) - inL) * wi;
        right[i] = inR + (static_cast<float>(x[1] * gain) - inR) * wi;
    }
}

} // namespace sk::suite
