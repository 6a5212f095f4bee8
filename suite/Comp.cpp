/*
 * Compresses a stereo signal with one gain driven by a mono key: the key is high-passed,
 * optionally presence-boosted, measured as peak or RMS in dB, turned into a reduction by a knee or
 * vari-mu curve with a soft range limit, then smoothed by release, attack and a slow program
 * envelope. Every 16 samples stepCounter glides mix, color and make-up and feeds a level
 * histogram, from which estimateAutoMakeup predicts the average reduction. While processing,
 * calibrateMakeup compares K-weighted input and output energy to correct the make-up factor; at
 * rest only the key and histogram run.
 */
#include "suite/Comp.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/FastMath.h"
#include "dsp/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace sk::suite {

namespace {

BiquadCoeffs coeffsOf(const LoudnessMeter::WeightingStage& s) noexcept
{
    return BiquadCoeffs{s.b0, s.b1, s.b2, s.a1, s.a2};
}

float run(BiquadSection& s, float x) noexcept { return static_cast<float>(s.process(static_cast<double>(x))); }

// Moves current toward target by coef and lands on it within snap.
void glide(float& current, float target, float coef, float snap) noexcept
{
    current += (target - current) * coef;
    if (std::fabs(target - current) <= snap)
        current = target;
}

// A gain in dB times this is log2 of the amplitude, 1/20 × log2(10): +6.02 dB becomes 1.0, a
// doubling.
constexpr float kDbToLog2 = 0.1660964f;

} // namespace

void Comp::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);
    // Per-sample key meter with a 10 ms time constant; the control coefficient is applied once per
    // 16 samples, a 60 ms constant (16/266.667 s), and the color DC tracker per sample, 8 ms.
    meterCoef = static_cast<float>(1.0 - std::exp(-100.0 / rate));
    controlCoef = static_cast<float>(1.0 - std::exp(-266.667 / rate));
    dcCoef = static_cast<float>(1.0 - std::exp(-125.0 / rate));

    LoudnessMeter::WeightingStage shelf, highPass;
    LoudnessMeter::designKWeighting(rate, shelf, highPass);
    // Input and output are measured with the same K-weighting pair, so their energy ratio reflects
    // the applied reduction.
    inputShelf.coeffs = outputShelf.coeffs = coeffsOf(shelf);
    inputHighPass.coeffs = outputHighPass.coeffs = coeffsOf(highPass);

    // Color harmonics come from a band-limited copy, low-passed at 4 kHz or 0.2 of the rate when
    // that is lower.
    const double colorHz = std::min(0.2 * rate, 4000.0);
    const BiquadCoeffs lowPass = designBiquadCookbook(kBiquadLowPass, rate, colorHz, 0.7071, 0.0);
    colorLowPass[0].coeffs = colorLowPass[1].coeffs = lowPass;

    mix = mixTarget = 1.0f;
    makeupSmoothedDb = makeupTargetDb = 0.0f;
    color = colorTarget = 0.0f;

    // The key filters follow the new rate even when their settings did not change.
    keyLowCutHz = -1.0f;
    keyPresenceDb = -1.0f;
    apply(defaults, false);
    reset();
}

void Comp::apply(const ParamValues& v, bool enabled) noexcept
{
    // Read before the new target; enabled with wasOff true is a start from rest, which snaps the
    // smoothed values below.
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;

    model = readWhole(v, row::kCompModel);
    detector = readWhole(v, row::kCompDet);
    const int modelRow = std::clamp(model, 0, kCompModelCount - 1);
    const CompModel& row = kCompModels[static_cast<std::size_t>(modelRow)];

    // Detector 1 forces peak, 2 forces RMS with a fixed 10 ms window, and any other value takes
    // the model's own detector and window.
    rmsDetector = detector == 1 ? false : (detector == 2 ? true : row.rms != 0);
    const double rmsMs = detector == 2 ? 10.0 : static_cast<double>(row.rmsMs);
    detectorCoef = detectorSmoothing(rmsMs, rate);

    thresholdDb = valueOf(v, row::kCompThr);
    const float ratio = valueOf(v, row::kCompRatio);
    // A ratio of 19.95 or more counts as all buttons and becomes 100:1, except on the FET model
    // below.
    const bool allButtons = ratio >= 19.95f;
    float effective = allButtons ? 100.0f : std::max(ratio, 1.0f);
    const float knee = std::max(valueOf(v, row::kCompKnee), 0.0f);
    kneeDb = row.kneeAddDb + knee;
    detectorBoostDb = 0.0f;
    variMu = false;
    variMuSpanDb = 8.0f;
    variMuRate = 0.0f;
    // Distress widens the knee more at low ratios: ratio 4 adds 24 × 4^-0.7 ≈ 9.1 dB.
    if (modelRow == kCompModelDistress)
        kneeDb += 24.0f * std::pow(effective, -0.7f);
    if (modelRow == kCompModelVariMu) {
        variMu = true;
        variMuSpanDb = 8.0f + 0.5f * knee;
        // log2(e) over the span, so fastPow2(-over × variMuRate) in gainComputer is
        // exp(-over/span).
        variMuRate = 1.442695f / variMuSpanDb;
    }
    const bool fetAllButtons = modelRow == kCompModelFet && allButtons;
    if (fetAllButtons) {
        effective = 14.0f;
        kneeDb += 8.0f;
        detectorBoostDb = 3.0f;
    }
    // Reduction per dB over threshold: ratio 4 gives 0.75, 100 gives 0.99.
    slope = 1.0f - 1.0f / effective;

    const float attack = std::max(valueOf(v, row::kCompAtt), row.minAttackMs);
    attackPole = detectorPole(attack, rate);
    // The release pole uses a 1 ms floor; releaseMs keeps the raw setting for the make-up
    // estimate.
    releasePole = detectorPole(std::max(valueOf(v, row::kCompRel), 1.0f), rate);
    releaseMs = valueOf(v, row::kCompRel);

    slowAttackCoef = detectorSmoothing(row.slowAttackMs, rate);
    slowReleaseCoef =
        detectorSmoothing(std::max(row.slowReleaseFactor * valueOf(v, row::kCompRel), row.slowReleaseMinMs), rate);
    autoReleaseBlend =
        std::clamp(row.autoReleaseBase + row.autoReleaseSlope * 0.01f * valueOf(v, row::kCompAutorel), 0.0f, 0.9f);

    rangeDb = valueOf(v, row::kCompRange);
    makeupDb = valueOf(v, row::kCompMakeup);
    autoMakeup = isOn(v, row::kCompAutomk);
    mixTarget = 0.01f * valueOf(v, row::kCompMix);
    colorTarget = 0.01f * valueOf(v, row::kCompColor) * (fetAllButtons ? 1.6f : 1.0f);
    colorEven = row.colorEven;
    colorOdd = row.colorOdd;

    const float lowCut = valueOf(v, row::kCompSchp);
    const float presence = valueOf(v, row::kCompScemph);
    // The key filters are redesigned only when their settings change, so unchanged settings leave
    // their state alone.
    if (lowCut != keyLowCutHz || presence != keyPresenceDb) {
        keyLowCutHz = lowCut;
        keyPresenceDb = presence;
        keyHighPass.coeffs = designBiquadCookbook(kBiquadHighPass, rate, lowCut, 0.7071, 0.0);
        keyPresence.coeffs = designBiquad(kBiquadPeak, rate, std::min(0.3 * rate, 4000.0), 0.8, presence);
    }
    presenceOn = presence > 0.05f;

    // A weighted sum of the settings that shape the reduction; when it changes, calibration
    // restarts and the factor learned so far becomes the base it starts from.
    const float fingerprint = 3.1f * ratio + 0.37f * valueOf(v, row::kCompKnee) + 11.0f * static_cast<float>(model) +
                              5.0f * static_cast<float>(detector) + 0.013f * attack +
                              0.0007f * valueOf(v, row::kCompRel) + 0.07f * presence + 1.7f * thresholdDb +
                              0.19f * rangeDb + 0.0031f * valueOf(v, row::kCompAutorel) + 0.0009f * lowCut;
    if (fingerprint != settingsFingerprint) {
        settingsFingerprint = fingerprint;
        meanIn = meanOut = 0.0;
        calibrationCount = 0;
        makeupFactorBase = makeupFactor;
    }

    estimateAutoMakeup();
    makeupTargetDb = makeupDb + (autoMakeup ? autoMakeupDb : 0.0f);

    // On a start from rest, mix, color and make-up jump to their targets and the filters and
    // envelopes clear; the histogram and calibration are kept.
    if (enabled && wasOff) {
        mix = mixTarget;
        color = colorTarget;
        makeupSmoothedDb = makeupTargetDb;
        reset();
    }
}

// Clears filter states, energy sums, the sub-block counter and the envelopes; the level histogram,
// peak hold and make-up calibration are left as they are.
void Comp::reset() noexcept
{
    keyHighPass.reset();
    keyPresence.reset();
    colorLowPass[0].reset();
    colorLowPass[1].reset();
    inputShelf.reset();
    inputHighPass.reset();
    outputShelf.reset();
    outputHighPass.reset();
    colorDc[0] = colorDc[1] = 0.0f;
    kSumIn = kSumOut = 0.0f;
    subBlockCounter = 0;
    rmsState = meterState = 0.0f;
    holdDb = smoothDb = slowEnvDb = finalDb = 0.0f;
}

float Comp::gainComputer(float over) const noexcept
{
    float r;
    if (variMu) {
        // Vari-mu has no fixed knee: with span 8 and 8 dB over, 8 - 8(1 - e^-1) ≈ 2.94 dB times
        // slope; far above, the reduction approaches (over - span) times slope.
        r = over > 0.0f ? (over - variMuSpanDb * (1.0f - fastPow2(-over * variMuRate))) * slope : 0.0f;
    } else {
        // Soft knee of width k centred on the threshold: the quadratic meets zero at -k/2 and the
        // straight line at +k/2; k 6, slope 0.75 and over 0 give 9/12 × 0.75 ≈ 0.56 dB.
        const float k = kneeDb;
        if (k <= 0.0f)
            r = std::max(over, 0.0f) * slope;
        else if (2.0f * over <= -k)
            r = 0.0f;
        else if (2.0f * over >= k)
            r = over * slope;
        else
            r = (over + 0.5f * k) * (over + 0.5f * k) / (2.0f * k) * slope;
    }
    // Below a 39.5 dB range, reduction beyond 70% of the range bends toward the range with
    // matching slope (0.20794417 is 0.3 ln 2); range 10 and r 10 give 7 + 3(1 - e^-1) ≈ 8.9 dB.
    if (rangeDb < 39.5f) {
        const float w = 0.7f * rangeDb;
        if (r > w)
            r = w + 0.3f * rangeDb * (1.0f - fastPow2((w - r) / (0.20794417f * rangeDb)));
    }
    return r;
}

float Comp::keySample(float left, float right) noexcept
{
    // The key is the mid signal; meterState is its 10 ms mean square, which feeds the level used
    // by the histogram and calibration gates.
    float k = run(keyHighPass, (left + right) * 0.5f);
    if (presenceOn)
        k = run(keyPresence, k);
    meterState += (k * k - meterState) * meterCoef;
    return k;
}

// Every 16th call does the control work; the histogram is fed in both cases, but calibration and
// gliding happen only while processing.
void Comp::stepCounter(bool processing) noexcept
{
    if (++subBlockCounter < 16)
        return;
    subBlockCounter = 0;
    if (processing)
        calibrateMakeup();
    updateLevelHistogram();
    if (!processing)
        return;
    glide(mix, mixTarget, controlCoef, 1e-4f);
    glide(color, colorTarget, controlCoef, 1e-4f);
    makeupTargetDb = makeupDb + (autoMakeup ? autoMakeupDb : 0.0f);
    glide(makeupSmoothedDb, makeupTargetDb, controlCoef, 0.001f);
}

void Comp::observe(const float* left, const float* right, int frames) noexcept
{
    for (int i = 0; i < frames; ++i) {
        (void)keySample(left[i], right[i]);
        stepCounter(false);
    }
}

void Comp::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1)
        return;
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    // At rest the buffer is untouched but the key still feeds the level histogram.
    if (ramp.atRest()) {
        observe(left, right, frames);
        return;
    }
    const RampMove w = ramp.advance(frames);
    const bool variMuColor = std::clamp(model, 0, kCompModelCount - 1) == kCompModelVariMu;
    float blockMax = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float xL = left[i];
        const float xR = right[i];
        const float k = keySample(xL, xR);
        float levelDb;
        if (rmsDetector) {
            rmsState += (k * k - rmsState) * detectorCoef;
            // 10 log10 of the mean square plus 3.01 dB, so a full-scale sine reads 0 dB, as it
            // does on the peak detector's 20 log10|k|.
            levelDb = 3.0103f * fastLog2(rmsState + 1e-30f) + 3.0103f;
        } else {
            levelDb = 6.0206f * fastLog2(std::fabs(k) + 1e-15f);
        }
        const float g = gainComputer(levelDb - thresholdDb + detectorBoostDb);

        // The hold jumps up to a new reduction at once and decays through the release pole;
        // smoothDb then follows it through the attack pole.
        holdDb = std::max(g, g + (holdDb - g) * releasePole);
        smoothDb = holdDb + (smoothDb - holdDb) * attackPole;
        // The slow envelope releases more slowly the deeper it is (the divisor is 1.0 at 5 dB, 1.4
        // at 10 dB); finalDb keeps up to 90% of it as a floor under the fast reduction.
        if (smoothDb > slowEnvDb)
            slowEnvDb += (smoothDb - slowEnvDb) * slowAttackCoef;
        else
            slowEnvDb += (smoothDb - slowEnvDb) * slowReleaseCoef / (0.6f + 0.08f * slowEnvDb);
        finalDb = std::max(smoothDb, autoReleaseBlend * slowEnvDb);

        // Control steps run before the gain is formed, so a glided make-up applies from this
        // sample.
        stepCounter(true);

        const float diff = makeupSmoothedDb - finalDb;
        // A difference of exactly 0 dB gives an exact unity gain rather than the fastPow2
        // approximation.
        const float gain = diff == 0.0f ? 1.0f : fastPow2(diff * kDbToLog2);
        float yL = xL * gain;
        float yR = xR * gain;

        // K-weighted energy of the input and output mids, summed over 16 samples for
        // calibrateMakeup.
        const float kin = run(inputHighPass, run(inputShelf, (xL + xR) * 0.5f));
        kSumIn += kin * kin;
        const float kout = run(outputHighPass, run(outputShelf, (yL + yR) * 0.5f));
        kSumOut += kout * kout;

        if (color > 0.0005f) {
            // Vari-mu color grows with the reduction: 10 dB doubles it.
            const float amount = variMuColor ? color * (1.0f + 0.1f * finalDb) : color;
            float* ys[2] = {&yL, &yR};
            for (int c = 0; c < 2; ++c) {
                // The harmonic polynomial is shaped for signals up to full scale; past
                // it the cubic term outgrows the signal itself, so a hot level (make-up
                // on top of a loud Mic) came out multiplied, and a later shaper cubed it
                // again until it overflowed. Past full scale the harmonics hold their
                // full-scale value; anything within full scale is untouched.
                const float l = std::clamp(run(colorLowPass[c], *ys[c]), -1.0f, 1.0f);
                // Even l² and odd l³ terms; the 8 ms DC tracker removes the offset the even term
                // adds.
                const float h = (colorEven + colorOdd * l) * l * l;
                colorDc[c] += dcCoef * (h - colorDc[c]);
                *ys[c] += amount * (h - colorDc[c]);
            }
        }

        // Mix and the on/off ramp both crossfade linearly between input and compressed output.
        const float wet = mix * w.at(i);
        left[i] = xL + (yL - xL) * wet;
        right[i] = xR + (yR - xR) * wet;
        blockMax = std::max(blockMax, finalDb);
    }
    // peakReduction only grows here; reduction holds the last sample's value.
    peakReduction = std::max(peakReduction, blockMax);
    reduction = finalDb;
}

void Comp::updateLevelHistogram() noexcept
{
    // Same scale as the RMS detector; step is the seconds between updates, so the peak hold falls
    // 1 dB per second.
    level = 3.0103f * fastLog2(meterState + 1e-30f) + 3.0103f;
    const float step = static_cast<float>(16.0 / rate);
    if (level > peakHoldDb)
        peakHoldDb = level;
    else
        peakHoldDb -= step;
    // Only levels above -65 dB and within 40 dB of the falling peak hold are counted, each
    // weighted by its duration.
    if (!(level > -65.0f && level > peakHoldDb - 40.0f))
        return;
    histogram.add(level - levelOffset, step);
    secondsAccumulator += step;
    // Per second of counted level the histogram decays by 0.985, a memory of about 66 s, and the
    // make-up estimate is refreshed.
    if (secondsAccumulator >= 1.0f) {
        secondsAccumulator -= 1.0f;
        histogram.scale(0.985f);
        estimateAutoMakeup();
    }
}

void Comp::estimateAutoMakeup() noexcept
{
    // Until the histogram weight reaches 1, no reduction or make-up is predicted.
    if (!(histogram.total >= 1.0f)) {
        autoMakeupDb = predictedReductionDb = 0.0f;
        return;
    }
    const CompModel& row = kCompModels[static_cast<std::size_t>(std::clamp(model, 0, kCompModelCount - 1))];
    float crest;
    bool peak;
    if (detector == 1) {
        crest = 3.5f;
        peak = true;
    } else if (detector == 2) {
        crest = 0.0f;
        peak = false;
    } else {
        crest = row.crestDb;
        peak = row.rms == 0;
    }
    // r runs from 0 at a 60 ms release to 1 at about 1000 ms: 240 ms gives log2(4) × 0.246 ≈ 0.49.
    const float r = std::clamp(std::log2(std::max(releaseMs, 1.0f) / 60.0f) * 0.24637218f, 0.0f, 1.0f);
    // Bin i is taken as a level of i + levelOffset - 93.5 dB; base adds the crest, release terms
    // and detector boost and subtracts the threshold, so base + i is the over fed to gainComputer.
    const float base = crest + 1.0f + (levelOffset - 93.5f) + 0.9f * r + (peak ? 1.3f * r + 0.3f : 0.0f) -
                       thresholdDb + detectorBoostDb;
    double sumIn = 0.0;
    double sumOut = 0.0;
    for (int i = 0; i < LevelHistogram::kBins; ++i) {
        const double c = histogram.bins[static_cast<std::size_t>(i)];
        if (!(c > 0.0))
            continue;
        const float g = gainComputer(base + static_cast<float>(i));
        const double p = std::pow(10.0, (static_cast<double>(i) + levelOffset - 93.5) / 10.0);
        sumIn += p * c;
        sumOut += p * c * std::pow(10.0, -static_cast<double>(g) / 10.0);
    }
    // The predicted reduction is power-weighted: total input power over total reduced power, in
    // dB, clamped to 0 to 24.
    predictedReductionDb =
        sumOut > 0.0 ? static_cast<float>(std::clamp(10.0 * std::log10(sumIn / sumOut), 0.0, 24.0)) : 0.0f;
    // Until calibrated, the factor defaults to 1.07 for RMS and 1.14 for peak detection.
    const float factor = makeupFactor > 0.0f ? makeupFactor : (rmsDetector ? 1.07f : 1.14f);
    autoMakeupDb = std::clamp(factor * predictedReductionDb, 0.0f, 24.0f);
}

void Comp::calibrateMakeup() noexcept
{
    const double in = kSumIn;
    const double out = kSumOut;
    // The sums are emptied on every call, so the energy of a rejected update is dropped, not
    // carried over.
    kSumIn = kSumOut = 0.0f;
    if (!(level > -65.0f && level > peakHoldDb - 22.0f))
        return;
    // Counts are in 16-sample updates, so window is 15 s and settle 6 s at any rate; once n is
    // capped at window the means become exponential averages.
    const auto window = static_cast<std::int64_t>(std::floor(0.9375 * rate));
    const auto settle = static_cast<std::int64_t>(std::floor(0.375 * rate));
    ++calibrationCount;
    const double n = static_cast<double>(std::min(calibrationCount, window));
    meanIn += (in - meanIn) / n;
    // Output energy has the make-up removed, so meanIn over meanOut measures the reduction alone.
    meanOut += (out * std::pow(10.0, -static_cast<double>(makeupSmoothedDb) / 10.0) - meanOut) / n;
    if (calibrationCount < settle || !(predictedReductionDb >= 0.5f) || !(meanOut > 0.0))
        return;
    const double measured = 10.0 * std::log10(meanIn / meanOut);
    // Measured over predicted reduction, limited to 0.8 to 2; the target moves from the base to it
    // as confidence rises from 0 at 6 s to 1 at 15 s.
    const double ratio = std::clamp(measured / predictedReductionDb, 0.8, 2.0);
    const double confidence =
        std::clamp(static_cast<double>(calibrationCount - settle) / static_cast<double>(window - settle), 0.0, 1.0);
    const double base = makeupFactorBase > 0.0f ? makeupFactorBase : (rmsDetector ? 1.07 : 1.14);
    const double current = makeupFactor > 0.0f ? makeupFactor : base;
    // Approaches the target with a 3 s time constant: 5.333/rate per update times rate/16 updates
    // a second is 1/3 per second.
    makeupFactor = static_cast<float>(current + (5.333333 / rate) * (base + (ratio - base) * confidence - current));
    autoMakeupDb = std::clamp(makeupFactor * predictedReductionDb, 0.0f, 24.0f);
}

} // namespace sk::suite
