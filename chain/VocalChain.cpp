// The vocal chain. In order: helpers for gains, filters and compressors; the smoothed
// trim gain; construction, prepare and the latency plan; setSettings and the resets;
// the clean-up engagement and the tone compensation; applySettings (settings record,
// knobs and overrides into unit parameters) and the echo times; block processing (the
// units in order, the meters).

#include "chain/VocalChain.h"

#include "chain/ChainUnitSettings.h"
#include "chain/ControlGlide.h"
#include "chain/NearestInt.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/Decibels.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace sk {

namespace {

// The saturator's fixed delay, counted in the pre-limiter latency and in the insert latency cap.
constexpr int kSaturatorLatency = OversampledSaturator::kLatency;
// Trim, make-up, output gain and sends are held to this many dB either way: far beyond any fitted
// value, and it keeps every product down the chain finite in float.
constexpr double kGainDbBound = 120.0;

// NaN becomes 0 dB and anything else is held to ±120 dB; for example 500 dB becomes 120 dB.
double heldGainDb(double db) noexcept { return std::isnan(db) ? 0.0 : std::clamp(db, -kGainDbBound, kGainDbBound); }

// Room the rings keep beyond their longest delay: one block and a margin.
constexpr int kRingMargin = 268;

// A compressor coefficient for a time in milliseconds: a pole.
float compressorPole(double ms, double rate) noexcept
{
    // Pole of a one-pole follower; 1 ms at 48 kHz gives exp(-1/48), about 0.979.
    return static_cast<float>(std::exp(-1.0 / (0.001 * ms * rate)));
}

// Nearest integer of a setting held to lo..hi in double first, so that a huge value
// never reaches the integer conversion.
int heldInt(double value, int lo, int hi) noexcept
{
    // NaN cannot be clamped meaningfully, so it maps to the lower bound.
    if (std::isnan(value))
        return lo;
    // The outer clamp keeps the rounded result inside lo..hi.
    return std::clamp(nearestInt(std::clamp(value, static_cast<double>(lo), static_cast<double>(hi))), lo, hi);
}

double biquadResponseDb(const BiquadCoeffs& c, double rate, double frequency) noexcept
{
    // Evaluates the biquad's transfer function on the unit circle and returns |H|² in dB; the
    // 1e-300 floors keep the log finite at a zero or a pole.
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const double n = std::norm(c.b0 + c.b1 * z1 + c.b2 * z2);
    const double d = std::norm(1.0 + c.a1 * z1 + c.a2 * z2);
    return 10.0 * std::log10(std::max(n, 1e-300) / std::max(d, 1e-300));
}

// The static response in dB at a frequency of a tone slot as the band filters shape it.
double slotResponseDb(const BandDescriptor& slot, double rate, double frequency) noexcept
{
    // The slot type is a float; it is truncated and held to ±8 before the integer conversion. Low
    // and high shelves map to shelf biquads, and every other kind is treated as a peak.
    const int kind = static_cast<int>(std::clamp(std::trunc(slot.type), -8.0f, 8.0f));
    const unsigned type = kind == kEqLowShelf ? kBiquadLowShelf : (kind == kEqHighShelf ? kBiquadHighShelf : kBiquadPeak);
    // The frequency is held between 5 Hz and just under Nyquist, and Q is held to at least 0.05,
    // so the design never sees a degenerate value.
    const double f = std::clamp(static_cast<double>(slot.frequency), 5.0, 0.4995 * rate);
    const double q = std::max(static_cast<double>(slot.q), 0.05);
    return biquadResponseDb(designBiquad(type, rate, f, q, slot.gain), rate, frequency);
}

// For example 2 Hz gives 5 Hz, and 30000 Hz at 48 kHz gives 23976 Hz.
double filterCorner(double hz, double rate) noexcept { return hz < 5.0 ? 5.0 : std::min(hz, 0.4995 * rate); }

void resetCompressor(CompressorStage& c) noexcept
{
    // Clears only the running levels and the reduction; coefficients, thresholds and mix are kept.
    c.power = c.released = c.smoothed = c.slowReleased = c.slowSmoothed = c.reduction = 0.0f;
}

void prepareCompressor(CompressorStage& c, double rate, int powerMode) noexcept
{
    c.sampleRate = rate;
    c.channels = 2;
    c.powerMode = powerMode;
    // A 5 ms power follower (time constant 1/200 s); at 48 kHz the coefficient is about 0.00416.
    c.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / rate));
    c.attackCoef = compressorPole(1.0, rate);
    c.releaseCoef = compressorPole(70.0, rate);
    c.slowReleaseCoef = compressorPole(900.0, rate);
    c.mixGlide = static_cast<float>(1.0 - std::exp(-1066.6667 / rate));
    // A freshly prepared compressor starts fully wet, with mix already at its target and no glide.
    c.mix = c.mixTarget = 1.0f;
    c.maxReduction = c.meanReduction = 0.0f;
    resetCompressor(c);
}

float sendGain(float sendDb, float amount) noexcept
{
    const float a = std::clamp(amount, 0.0f, 2.0f);
    // The amount, 0..2, is added as 20·log10(amount) dB. A send of -12 dB with amount 0.5 gives
    // about -18 dB, a gain of about 0.126. An amount of 0.001 or less, or a send of -99 dB or
    // less, means off.
    const double db = (a <= 0.001f || sendDb <= -99.0f) ? -100.0 : sendDb + 20.0 * std::log10(std::max<double>(a, 1e-15));
    return db > -99.0 ? static_cast<float>(dbToGain(heldGainDb(db))) : 0.0f;
}

} // namespace

void VocalChain::SmoothedGain::process(float* const* data, int frames) noexcept
{
    // Each kControlChunk-sized chunk moves current one glide step toward target and ramps linearly
    // from the old value inside the chunk, so the last sample of the chunk gets the new value. A
    // distance of 1e-6 or less snaps to the target so the glide ends.
    for (int start = 0; start < frames; start += kControlChunk) {
        const int m = std::min(kControlChunk, frames - start);
        const float old = current;
        if (std::fabs(target - current) <= 1e-6f)
            current = target;
        else
            current += (target - current) * coefficient;
        const float step = (current - old) / static_cast<float>(m);
        for (int c = 0; c < channels; ++c) {
            float* x = data[c] + start;
            // The exact comparison lets a settled gain use a plain multiply.
            if (old == current) {
                for (int j = 0; j < m; ++j)
                    x[j] *= current;
            } else {
                for (int j = 0; j < m; ++j)
                    x[j] *= old + step * static_cast<float>(j + 1);
            }
        }
    }
}

// Preparing at 48 kHz in the constructor leaves a usable chain before the host prepares it.
VocalChain::VocalChain() { prepare(48000.0); }

void VocalChain::computeLatencyPlan() noexcept
{
    const double rate = sampleRate;
    limiterLookahead = limiter.latency();
    // At 48 kHz the rider look-ahead is 1200 samples. 30 ms is 1440 samples but is capped to 1200,
    // and while tracking the rider gets no delay at all.
    riderLookahead = std::max(0, nearestInt(0.025 * rate));
    riderDelay = tracking ? 0 : std::max(0, std::min(nearestInt(0.03 * rider.rate), riderLookahead));
    rider.setLookahead(riderDelay);
    // The delay is read back from the rider, because setLookahead may settle on a different value
    // than was asked for.
    riderDelay = rider.lookaheadSamples;
    expanderLookahead = expander.lookaheadSamples;
    deEsserLookahead = deEsser1.lookaheadSamples;
    // Everything ahead of the limiter adds up here; the insert lines its delayed input up against
    // this sum, and baseLatency adds the limiter's own look-ahead.
    preLimiterLatency = riderDelay + expanderLookahead + deEsserLookahead + kSaturatorLatency;
    baseLatency = preLimiterLatency + limiterLookahead;
    // At 48 kHz the insert may report up to 2016 samples plus the saturator delay; processPiece
    // clamps any larger report to this cap.
    insertLatencyCap = nearestInt(0.042 * rate) + kSaturatorLatency;
    declipLookahead = declip.lookaheadSamples;
}

void VocalChain::updateLatencyPlan() { computeLatencyPlan(); }

void VocalChain::prepare(double rate)
{
    sampleRate = rate;
    // Trim and output gain share one glide coefficient.
    const auto gainCoefficient = static_cast<float>(glideCoefficient(1066.67, rate));
    trimGain = SmoothedGain{2, gainCoefficient, 1.0f, 1.0f};
    lowCut.prepare(rate, 2, true);
    humEq.prepare(rate, 2);
    expander.prepare(rate, 2, 1.5f);
    rider.prepare(rate, 2);
    plosiveGuard.prepare(rate, 2);
    correctiveEq.prepare(rate, 2);
    toneHold.prepare(rate, 2);
    lowBank.prepare(rate, 2, kLowBandBankProfile);
    dynamicBand1.prepare(rate, 2);
    prepareCompressor(compressor1, rate, 0);
    prepareCompressor(compressor2, rate, 1);
    dynamicBand2.prepare(rate, 2);
    toneEq.prepare(rate, 2);
    highCut.prepare(rate, 2, false);
    deEsser1.prepare(rate, 2, 0.8f);
    highBank.prepare(rate, 2, kHighBandBankProfile);
    saturator.prepare(rate, 2);
    deEsser2.prepare(rate, 2, 0.0f);
    outputGain = SmoothedGain{2, gainCoefficient, 1.0f, 1.0f};
    spaceSends.prepare(rate);
    limiter.prepare(rate, 2, -1.0f);
    // Clears the meters left over from the last run.
    limiter.maxReduction = 0.0f;
    declip.prepare(rate, 2);
    declip.repairedRuns = 0;
    spectral.prepare(rate, 2);

    computeLatencyPlan();
    // Zero latencies mark the repair units as off, so the applySettings below resets each one the
    // moment it engages.
    insertLatency = 0;
    spectralLatency = 0;
    declipLatency = 0;

    // Sized for the longest plan: tracking may be switched off later, which brings
    // the rider's look-ahead back into every delay.
    const int fullBase = baseLatency - riderDelay + riderLookahead;
    // The dry ring must serve the largest delay any plan can ask for: the insert cap, the full
    // base, the spectral and de-clip delays and the margin for one block.
    const auto drySize = static_cast<std::uint32_t>(insertLatencyCap + fullBase + riderLookahead + spectral.latency() +
                                                    declipLookahead + kRingMargin);
    // preRing is read up to preLimiterLatency plus a block back, with the full rider look-ahead in
    // case tracking is switched off.
    const auto preSize =
        static_cast<std::uint32_t>(preLimiterLatency - riderDelay + riderLookahead + riderLookahead + kRingMargin);
    for (int c = 0; c < 2; ++c) {
        dryRing[c].prepare(drySize);
        preRing[c].prepare(preSize);
    }
    // The plosive key waits for the expander's and the rider's look-ahead, so that it
    // lines up with the audio the guard sees.
    plosiveKeyRing.prepare(static_cast<std::uint32_t>(expanderLookahead + riderLookahead + 8));

    // The wet mix moves 1/(0.3·rate) per sample, a full swing in 300 ms (14400 samples at 48 kHz).
    wetMix = WetMix{0.0f, 0.0f, static_cast<float>(1.0 / (0.3 * rate))};
    snapWet = 1;
    chainMix = 0.0f;
    insertEngaged = 0;
    framesProcessed = 0;
    // The chain stays invalid until a record with its valid entry above 0.5 arrives, and
    // applySettings(1) sets every unit at once.
    valid = 0;
    applySettings(1);
}

void VocalChain::setSettings(const float record[ChainSettings::kCount], int immediate)
{
    const ChainSettings defaults;
    for (std::size_t i = 0; i < ChainSettings::kCount; ++i)
        settings[i] = std::isfinite(record[i]) ? record[i] : defaults[i];
    const bool wasValid = valid != 0;
    valid = settings[ChainSettings::kValid] > 0.5f ? 1 : 0;
    // On the change from invalid to valid, parameters jump rather than glide from stale values. If
    // nothing has been processed yet, the wet mix and chainMix snap to full so the first audio is
    // already processed.
    if (valid != 0 && !wasValid) {
        if (framesProcessed == 0) {
            snapWet = 1;
            chainMix = 1.0f;
        }
        if (insert != nullptr && insert->isActive()) {
            // The chain comes back in under a running insert, whose output still
            // passes the final limiter.
            if (chainMix <= 0.0f)
                resetUnitsKeepLimiter();
        } else {
            // Without a running insert, all state, the limiter and both rings start from silence.
            resetUnits();
            spectral.reset();
            clearRings();
            framesProcessed = 0;
            if (insert != nullptr)
                insert->reset();
            insertEngaged = 0;
        }
        immediate = 1;
    }
    applySettings(immediate);
}

void VocalChain::reset()
{
    resetUnits();
    spectral.reset();
    declip.reset();
    declip.repairedRuns = 0;
    clearRings();
    framesProcessed = 0;
    if (insert != nullptr)
        insert->reset();
    insertEngaged = 0;
    // Parameters jump to their targets, the wet mix snaps on the next block, and chainMix is full
    // only for a valid record.
    applySettings(1);
    snapWet = 1;
    chainMix = valid != 0 ? 1.0f : 0.0f;
}

void VocalChain::clearRings() noexcept
{
    for (int c = 0; c < 2; ++c) {
        dryRing[c].reset();
        preRing[c].reset();
    }
}

void VocalChain::resetLimiter() noexcept
{
    // Clears the limiter's delay lines, both peak windows and the detector, and sets its gain back
    // to 1.
    for (BrickwallLimiter::DelayRing& d : limiter.delay) {
        std::fill(d.samples.begin(), d.samples.end(), 0.0f);
        d.index = 0;
    }
    std::fill(limiter.samplePeakWindow.begin(), limiter.samplePeakWindow.end(), 0.0f);
    std::fill(limiter.truePeakWindow.begin(), limiter.truePeakWindow.end(), 0.0f);
    limiter.samplePeakIndex = 0;
    limiter.truePeakIndex = 0;
    limiter.detector = LimiterPeakDetector{};
    limiter.gain = 1.0f;
}

void VocalChain::resetUnitsKeepLimiter() noexcept
{
    lowCut.reset();
    humEq.reset();
    expander.reset();
    rider.reset();
    plosiveGuard.reset();
    plosiveKeyRing.reset();
    correctiveEq.reset();
    toneHold.reset();
    lowBank.reset();
    dynamicBand1.reset();
    resetCompressor(compressor1);
    resetCompressor(compressor2);
    dynamicBand2.reset();
    toneEq.reset();
    highCut.reset();
    deEsser1.reset();
    highBank.reset();
    saturator.reset();
    deEsser2.reset();
    spaceSends.reset();
}

void VocalChain::resetUnits() noexcept
{
    resetUnitsKeepLimiter();
    resetLimiter();
}

int VocalChain::updateEngagement()
{
    const bool spectralOn =
        valid != 0 && !tracking && spectral.enabled != 0 && spectral.on != 0 && spectral.engaged != 0;
    // Coming on from off (latency 0) resets the clean-up, so no overlap left from an earlier run
    // reaches the output.
    if (spectralOn && spectralLatency == 0)
        spectral.reset();
    spectralLatency = spectralOn ? spectral.latency() : 0;

    // De-clip follows the same rule; a threshold of 0 or less, or tracking, switches it off. The
    // return value is the de-clip delay in use.
    const bool declipOn = valid != 0 && !tracking && settings[ChainSettings::kDeClipThreshold] > 0.0f;
    if (declipOn && declipLatency == 0) {
        declip.reset();
        declip.repairedRuns = 0;
    }
    declipLatency = declipOn ? declipLookahead : 0;
    return declipLatency;
}

float VocalChain::toneCompensationDb(const ResolvedToneFilters& resolved, double frequency) const noexcept
{
    // Adds the response of the user's body, presence and air slots (only while filters are on) and
    // subtracts the response of the fitted slots from the record. If the resolved slots give 5 dB
    // at a frequency where the fitted ones give 3 dB, the result is 2 dB.
    double sum = 0.0;
    for (int slot : {ResolvedToneFilters::kBody, ResolvedToneFilters::kPresence, ResolvedToneFilters::kAir}) {
        const BandDescriptor& r = resolved.slots[slot];
        if (r.enabled >= 0.5f && amounts.filtersOn == 1 && std::fabs(r.gain) >= 0.001f)
            sum += slotResponseDb(r, sampleRate, frequency);
        const BandDescriptor fitted = settingsToneSlot(settings, slot);
        if (fitted.enabled >= 0.5f && std::fabs(fitted.gain) >= 0.001f)
            sum -= slotResponseDb(fitted, sampleRate, frequency);
    }
    return static_cast<float>(sum);
}

void VocalChain::applySettings(int immediate)
{
    const bool now = immediate != 0;

    // 1. Spectral clean-up, from its own copy of the record.
    applySpectralSettings(spectral, valid != 0 ? settings : ChainSettings{});

    // 2 to 7. De-clip, trim, expander, hum notches, rider, plosive guard.
    applyCleanUpUnits(now);

    // 8, 9. Tone filters.
    ResolvedToneFilters resolved;
    resolveToneFilters(&resolved, &settings, &amounts, &toneOverrides, sampleRate);
    applyToneFilters(resolved, now);

    // 10 to 12. The two single dynamic bands, then the compressors.
    applyDynamicBands(now);
    applyCompressors(now);

    // 13, 14. De-essers.
    applyDeEssers();

    // 15 to 17. Low band bank, tone hold, high band bank.
    applyBandBanks(resolved);

    // 18 to 20. Saturator, output gain, space sends.
    applySaturator(now);
    applyOutputGain(now);
    applySpaceSends(now);

    // 21. Echo times.
    applyEchoTime(immediate);
}

void VocalChain::applyCleanUpUnits(bool now)
{
    const ChainSettings& s = settings;
    const ChainAmounts& a = amounts;

    // De-clip.
    float declipThreshold = valid != 0 ? s[ChainSettings::kDeClipThreshold] : 0.0f;
    // A tiny positive threshold is raised to 0.01; for example 0.001 becomes 0.01, while 0 or less
    // stays off.
    if (declipThreshold > 0.0f && declipThreshold < 0.01f)
        declipThreshold = 0.01f;
    declip.threshold = declipThreshold;
    // Engagement is checked right here, so the new threshold switches de-clip on or off in this
    // same call.
    updateEngagement();

    // Trim.
    trimGain.target = static_cast<float>(dbToGain(heldGainDb(s[ChainSettings::kInputTrim])));
    if (now)
        trimGain.current = trimGain.target;

    // Expander: reaches deeper by most of the make-up the two compressors add.
    expander.thresholdDb = s[ChainSettings::kExpanderThreshold];
    expander.ratio = std::max(s[ChainSettings::kExpanderRatio], 1.0f);
    // Example: an expander range of 6 dB, make-ups of 4 and 2 dB and dynamics 1 give 6 + 0.85·6 =
    // 11.1 dB. That is held to 0..24 dB and then scaled by cleanUp, up to 1.5, giving 16.65 dB.
    const float makeup = std::max(0.0f, std::clamp(a.dynamics, 0.0f, 1.0f) *
                                            (s[ChainSettings::kComp2Makeup] + s[ChainSettings::kComp1Makeup]));
    expander.rangeDb = std::max(0.0f, std::clamp(s[ChainSettings::kExpanderRange] + 0.85f * makeup, 0.0f, 24.0f) *
                                          std::clamp(a.cleanUp, 0.0f, 1.5f));

    // Hum notches.
    {
        // The count is held to 0..kMaxBands, and the slots past it get zero frequency and depth
        // with Q 30.
        const int count = heldInt(s[ChainSettings::kHumNotchCount], 0, ChainEq::kMaxBands);
        ChainEq::Band bands[ChainEq::kMaxBands];
        for (int k = 0; k < ChainEq::kMaxBands; ++k) {
            const auto i = static_cast<std::size_t>(k);
            bands[k] = k < count ? ChainEq::Band{s[ChainSettings::kHumFrequencies + i], s[ChainSettings::kHumDepths + i],
                                                 s[ChainSettings::kHumQs + i]}
                                 : ChainEq::Band{0.0f, 0.0f, 30.0f};
        }
        humEq.setBands(bands, count, std::clamp(a.cleanUp, 0.0f, 1.0f), now);
    }

    // Rider.
    rider.setSpeed(s[ChainSettings::kRiderSpeed]);
    rider.targetLufs = s[ChainSettings::kRiderTarget];
    rider.gateDb = s[ChainSettings::kRiderPauseGate];
    // The rider range is scaled by its knob, held to 0..1.5, and never goes below 0.
    rider.rangeDb = std::max(0.0f, std::clamp(a.rider, 0.0f, 1.5f) * s[ChainSettings::kRiderRange]);

    // Plosive guard.
    applyPlosiveGuardSettings(plosiveGuard, s, a.cleanUp);
}

void VocalChain::applyToneFilters(const ResolvedToneFilters& resolved, bool now)
{
    const bool filtersOn = amounts.filtersOn != 0;
    {
        const BandDescriptor& lc = resolved.slots[ResolvedToneFilters::kLowCut];
        lowCut.configure(filtersOn && lc.enabled > 0.5f, lc.frequency, lc.slope, now);
        const BandDescriptor& hc = resolved.slots[ResolvedToneFilters::kHighCut];
        highCut.configure(filtersOn && hc.enabled > 0.5f, hc.frequency, hc.slope, now);
    }
    auto bandFor = [&](int slot) {
        BandDescriptor d = resolved.slots[slot];
        // With filters off every corrective and tone band is disabled and its dynamic range
        // zeroed; the other fields are passed on unchanged.
        if (!filtersOn) {
            d.enabled = 0.0f;
            d.range = 0.0f;
        }
        return d;
    };
    static constexpr int kCorrectiveSlots[6] = {ResolvedToneFilters::kLow,    ResolvedToneFilters::kMud,
                                                ResolvedToneFilters::kBox,    ResolvedToneFilters::kNotch1,
                                                ResolvedToneFilters::kNotch2, ResolvedToneFilters::kNotch3};
    for (int k = 0; k < 6; ++k)
        correctiveEq.setBand(k, bandFor(kCorrectiveSlots[k]), now);
    static constexpr int kToneSlots[3] = {ResolvedToneFilters::kBody, ResolvedToneFilters::kPresence,
                                          ResolvedToneFilters::kAir};
    for (int k = 0; k < 3; ++k)
        toneEq.setBand(k, bandFor(kToneSlots[k]), now);
}

void VocalChain::applyDynamicBands(bool now)
{
    const ChainSettings& s = settings;
    // A bell that only moves: on while its range is, no static gain, a 24 dB slope.
    const auto dynamicBell = [&s](std::size_t range, std::size_t frequency, std::size_t q, std::size_t threshold) {
        return BandDescriptor{s[range] > 0.01f ? 1.0f : 0.0f, 0.0f, s[frequency], 0.0f, s[q], 24.0f, s[range],
                              s[threshold]};
    };
    const BandDescriptor band1 = dynamicBell(ChainSettings::kLowMidRange, ChainSettings::kLowMidFrequency,
                                             ChainSettings::kLowMidQ, ChainSettings::kLowMidThreshold);
    const BandDescriptor band2 = dynamicBell(ChainSettings::kPresenceBandRange, ChainSettings::kPresenceBandFrequency,
                                             ChainSettings::kPresenceBandQ, ChainSettings::kPresenceBandThreshold);
    dynamicBand1.setBand(0, band1, now);
    dynamicBand2.setBand(0, band2, now);
}

void VocalChain::applyCompressors(bool now)
{
    const ChainSettings& s = settings;
    // The dynamics knob, 0..2, drives both compressors through threshold and make-up.
    const float d = std::clamp(amounts.dynamics, 0.0f, 2.0f);
    {
        CompressorStage& c = compressor1;
        c.attackCoef = compressorPole(std::max(s[ChainSettings::kComp1Attack], 0.05f), c.sampleRate);
        c.releaseCoef = compressorPole(std::max(s[ChainSettings::kComp1Release], 1.0f), c.sampleRate);
        // The first compressor has a single release, so its slow release is set to the same pole.
        c.slowReleaseCoef = c.releaseCoef;
        // Slope is 1 - 1/ratio; for example a ratio of 4 gives 0.75.
        c.slope = 1.0f - 1.0f / std::max(s[ChainSettings::kComp1Ratio], 1.0f);
        // At 0 the threshold goes to 100 dB and nothing is compressed. Otherwise the threshold
        // moves by (1 - d)·reduction/slope, so the reduction changes by about (1 - d)·reduction.
        // Threshold -20, reduction 6, slope 0.75: d 0.5 gives -16 dB and d 2 gives -28 dB. A slope
        // floor of 0.1 bounds the shift.
        c.thresholdDb =
            d <= 0.0f ? 100.0f
                      : s[ChainSettings::kComp1Threshold] +
                            (1.0f - d) * std::max(s[ChainSettings::kComp1Reduction], 2.0f) / std::max(c.slope, 0.1f);
        // Make-up scales with the knob, so 0 adds none and 2 doubles it.
        c.makeupDb = static_cast<float>(heldGainDb(static_cast<double>(s[ChainSettings::kComp1Makeup]) * d));
        c.kneeDb = std::max(s[ChainSettings::kComp1Knee], 0.0f);
        c.mixTarget = std::clamp(s[ChainSettings::kComp1Mix], 0.0f, 1.0f);
        if (now)
            c.mix = c.mixTarget;
    }
    {
        CompressorStage& c = compressor2;
        c.attackCoef = compressorPole(std::max(s[ChainSettings::kComp2Attack], 0.05f), c.sampleRate);
        c.releaseCoef = compressorPole(std::max(s[ChainSettings::kComp2FastRelease], 1.0f), c.sampleRate);
        c.slowReleaseCoef = compressorPole(std::max(s[ChainSettings::kComp2SlowRelease], 1.0f), c.sampleRate);
        c.slope = 1.0f - 1.0f / std::max(s[ChainSettings::kComp2Ratio], 1.0f);
        c.thresholdDb = d <= 0.0f ? 100.0f
                                  : s[ChainSettings::kComp2Threshold] +
                                        (1.0f - d) * std::max(s[ChainSettings::kComp2MeanReduction], 1.5f) /
                                            std::max(c.slope, 0.1f);
        // The second compressor always runs fully wet.
        c.mixTarget = 1.0f;
        if (now)
            c.mix = c.mixTarget;
        c.kneeDb = std::max(s[ChainSettings::kComp2Knee], 0.0f);
        c.makeupDb = static_cast<float>(heldGainDb(static_cast<double>(s[ChainSettings::kComp2Makeup]) * d));
    }
}

void VocalChain::applyDeEssers()
{
    const ChainSettings& s = settings;
    const float e = std::clamp(amounts.deEss, 0.0f, 2.0f);
    // De-esser 1; its slope is known before the threshold leans on it.
    {
        ChainDeEsser& u = deEsser1;
        const double fs = u.rate;
        u.slope = 1.0f - 1.0f / std::max(s[ChainSettings::kDeEsser1Ratio], 1.0f);
        // Amounts below 1 do not shrink the range; they raise the threshold instead, by
        // headroom·(1 - e)/slope. Headroom 4, slope 0.5 and e 0.5 give 4 dB. An amount of 0
        // switches the unit off.
        u.rangeDb = std::max(e, 1.0f) * s[ChainSettings::kDeEsser1Range];
        u.active = e > 0.0f ? 1 : 0;
        u.thresholdDb = s[ChainSettings::kDeEsser1Threshold] +
                        std::max(s[ChainSettings::kDeEsser1Headroom], 4.0f) * (1.0f - e) / std::max(u.slope, 0.1f);
        u.setEssBand(filterCorner(std::min<double>(s[ChainSettings::kDeEsser1BandHz], 0.45 * fs), fs), 1.1);
        u.setSplitFrequency(filterCorner(std::min<double>(s[ChainSettings::kDeEsser1SplitHz], 0.45 * fs), fs));
    }
    // De-esser 2.
    {
        ChainDeEsser& u = deEsser2;
        const double fs = u.rate;
        u.setEssBand(filterCorner(std::min<double>(s[ChainSettings::kDeEsser2BandHz], 0.45 * fs), fs), 1.1);
        u.setSplitFrequency(filterCorner(std::min<double>(s[ChainSettings::kDeEsser2SplitHz], 0.45 * fs), fs));
        // The second de-esser's threshold moves 5 dB up at amount 0 and 5 dB down at amount 2.
        u.thresholdDb = s[ChainSettings::kDeEsser2Threshold] + 5.0f - 5.0f * e;
        u.slope = 0.8f;
        u.rangeDb = s[ChainSettings::kDeEsser2Range] * std::max(e, 1.0f);
        u.active = s[ChainSettings::kDeEsser2Range] > 0.01f && e > 0.0f ? 1 : 0;
    }
}

void VocalChain::applyBandBanks(const ResolvedToneFilters& resolved)
{
    const ChainSettings& s = settings;
    const bool filtersOn = amounts.filtersOn != 0;
    const float e = std::clamp(amounts.deEss, 0.0f, 2.0f);

    // Low band bank.
    const bool banksOn = s[ChainSettings::kBandBanksOn] > 0.5f;
    // The six low bands run only when both banks and filters are on; a count of 0 leaves the bank
    // without bands.
    lowBank.setBands(s.data() + ChainSettings::kLowBandBank, banksOn && filtersOn ? 6 : 0, 1.0f, 1.0f, 0.0f);

    // Tone hold.
    toneHold.targetDb = s[ChainSettings::kToneHoldTarget];
    // Filters off zeroes the reach, which stops the tone hold; otherwise the reach is held to 0..6
    // dB.
    toneHold.reachDb = filtersOn ? std::clamp(s[ChainSettings::kToneHoldReach], 0.0f, 6.0f) : 0.0f;
    toneHold.floorDb = s[ChainSettings::kToneHoldFloor];

    // High band bank: a boost the user adds in front of the bank moves its
    // thresholds up by the same amount.
    {
        constexpr int kFloats = 8 * DynamicBandBank::kRecordFloats;
        float bands[kFloats];
        // The shifts go into a copy, so the stored record stays as fitted. Unlike the low bank,
        // this bank depends only on banksOn, not on the filter switch.
        std::memcpy(bands, s.data() + ChainSettings::kHighBandBank, sizeof(bands));
        int count = 0;
        if (banksOn) {
            count = 8;
            for (int b = 0; b < 8; ++b) {
                float* band = bands + b * DynamicBandBank::kRecordFloats;
                // The shift is measured at each band's own frequency; +2 dB of user boost there
                // raises entries 2 and 5 of that band by 2 dB.
                const float shift = toneCompensationDb(resolved, band[0]);
                band[2] += shift;
                band[5] += shift;
            }
        }
        // An amount of 0 passes 0 and otherwise at least 1; the last argument moves by 5 - 5·e dB,
        // as the second de-esser's threshold does.
        highBank.setBands(bands, count, 1.0f, e > 0.0f ? std::max(e, 1.0f) : 0.0f, 5.0f - 5.0f * e);
    }
}

void VocalChain::applySaturator(bool now)
{
    const ChainSettings& s = settings;
    const double rate = sampleRate;
    // The curve is held to 0..2. A change of curve re-applies the stored drive for the new curve
    // before the record's drive is set.
    const int type = heldInt(s[ChainSettings::kSaturatorCurve], 0, 2);
    if (type != saturator.curveType) {
        saturator.curveType = type;
        saturator.setDrive(saturator.driveSetting);
    }
    saturator.setDrive(s[ChainSettings::kSaturatorDrive]);
    const float g = std::clamp(amounts.saturation, 0.0f, 2.0f);
    // The mix scales with the saturation knob. The air amount uses the knob capped at 1.5, and
    // both end up held to 0..1.
    saturator.mixTarget = std::clamp(g * s[ChainSettings::kSaturatorMix], 0.0f, 1.0f);
    saturator.airTarget = std::clamp(std::min(g, 1.5f) * s[ChainSettings::kSaturatorAir], 0.0f, 1.0f);
    if (now) {
        saturator.mix = saturator.mixTarget;
        saturator.air = saturator.airTarget;
    }
    // The air corner is at least 1500 Hz and at most 0.35·rate. The filters run at eight times the
    // rate, so they are designed for that rate. At 48 kHz with 6000 Hz, the first high pass sits
    // at 6000 Hz and the second at min(10200, 21600) = 10200 Hz.
    const double fc = s[ChainSettings::kSaturatorAirHz] < 1500.0f
                          ? 1500.0
                          : std::min<double>(s[ChainSettings::kSaturatorAirHz], 0.35 * rate);
    const double oversampled = 8.0 * rate;
    const BiquadCoeffs hp1 =
        designBiquadCookbook(kBiquadHighPass, oversampled, std::min(fc, 3.996 * rate), 0.7071, 0.0);
    const BiquadCoeffs hp2 =
        designBiquadCookbook(kBiquadHighPass, oversampled, std::min({1.7 * fc, 0.45 * rate, 3.996 * rate}), 0.7071, 0.0);
    for (OversampledSaturator::Channel& ch : saturator.state) {
        ch.air1.b0 = hp1.b0, ch.air1.b1 = hp1.b1, ch.air1.b2 = hp1.b2, ch.air1.a1 = hp1.a1, ch.air1.a2 = hp1.a2;
        ch.air2.b0 = hp2.b0, ch.air2.b1 = hp2.b1, ch.air2.b2 = hp2.b2, ch.air2.a1 = hp2.a1, ch.air2.a2 = hp2.a2;
    }
}

void VocalChain::applyOutputGain(bool now)
{
    const ChainSettings& s = settings;
    const ChainAmounts& a = amounts;
    const bool filtersOn = a.filtersOn != 0;
    // The filters-off offset applies only while filters are off and is held to ±12 dB.
    const float offset = filtersOn ? 0.0f : std::clamp(s[ChainSettings::kOffsetFiltersOff], -12.0f, 12.0f);
    const double db = static_cast<double>(offset) + a.outputDb + s[ChainSettings::kOutputGain];
    outputGain.target = static_cast<float>(dbToGain(heldGainDb(db)));
    if (now)
        outputGain.current = outputGain.target;
}

void VocalChain::applySpaceSends(bool now)
{
    const ChainSettings& s = settings;
    const ChainAmounts& a = amounts;
    SpaceSends& u = spaceSends;
    u.setReverb(s[ChainSettings::kReverbSize], s[ChainSettings::kReverbDecay], s[ChainSettings::kReverbPreDelay],
                s[ChainSettings::kReverbHighPass], s[ChainSettings::kReverbLowPass],
                s[ChainSettings::kReverbDamping]);
    const double er = u.echo.rate;
    u.echo.setFilters(filterCorner(s[ChainSettings::kEchoHighPass], er),
                      filterCorner(std::min<double>(s[ChainSettings::kEchoLowPass], 0.45 * er), er));
    u.reverbSendTarget = sendGain(s[ChainSettings::kReverbSend], a.reverbSend);
    u.echoSendTarget = sendGain(s[ChainSettings::kEchoSend], a.echoSend);
    u.reverbDuckDb = s[ChainSettings::kReverbDucking];
    u.echoDuckDb = s[ChainSettings::kEchoDucking];
    // The ducking reference sits 18 dB under the output knob.
    u.referenceDb = a.outputDb - 18.0f;
    const double shortDb = heldGainDb(static_cast<double>(s[ChainSettings::kShortDelaySend]) + a.outputDb);
    // A record value of -99 dB or less switches the short delay send off, whatever the output knob
    // adds.
    u.shortDelaySendTarget = s[ChainSettings::kShortDelaySend] > -99.0f && shortDb > -99.0
                                 ? static_cast<float>(dbToGain(shortDb))
                                 : 0.0f;
    u.shortDelay.width = std::clamp(s[ChainSettings::kShortDelayWidth], 0.0f, 1.0f);
    if (now) {
        u.reverbSend = u.reverbSendTarget;
        u.echoSend = u.echoSendTarget;
        u.shortDelaySend = u.shortDelaySendTarget;
    }
}

int VocalChain::applyEchoTime(int immediate)
{
    const ChainSettings& s = settings;
    // A tempo that is not a positive number would give endless or undefined times.
    const double bpm = std::isfinite(tempoBpm) && tempoBpm > 0.0 ? tempoBpm : 90.0;
    const double beat = 60.0 / bpm;
    const bool freeTime = s[ChainSettings::kEchoFreeTime] > 0.0f;
    // Choice 0 picks the short echo (1) when a free time is set, and the record's own note lengths
    // (-1) otherwise.
    int choice = amounts.echoNote;
    if (choice == 0)
        choice = freeTime ? 1 : -1;

    double left = 0.0;
    double right = 0.0;
    float feedback = s[ChainSettings::kEchoFeedback];
    float crossFeed = s[ChainSettings::kEchoCrossFeed];
    float balance = s[ChainSettings::kEchoInputBalance];
    switch (choice) {
    case 1:
        // The free time is in milliseconds; without one the echo is 105 ms. This short echo gets
        // at most 0.12 feedback, no cross-feed and centred input.
        left = right = freeTime ? 0.001 * s[ChainSettings::kEchoFreeTime] : 0.105;
        feedback = std::min(s[ChainSettings::kEchoFeedback], 0.12f);
        crossFeed = 0.0f;
        balance = 0.5f;
        break;
    case 2: left = right = 0.5 * beat; break;
    // Times are fractions of a beat; at 120 bpm a beat is 0.5 s, so choice 3 gives 0.375 s.
    case 3: left = right = 0.75 * beat; break;
    case 4: left = right = beat; break;
    case 5: left = right = 1.5 * beat; break;
    case 6: left = right = 2.0 * beat; break;
    case 7: left = right = 0.25 * beat; break;
    case 8: left = right = 0.3333 * beat; break;
    default:
        left = beat * s[ChainSettings::kEchoNoteLeft];
        right = beat * s[ChainSettings::kEchoNoteRight];
        break;
    }
    // A note choice while a free time is set gets at least 0.18 feedback and half cross-feed.
    if (choice >= 2 && freeTime) {
        feedback = std::max(s[ChainSettings::kEchoFeedback], 0.18f);
        crossFeed = 0.5f;
    }

    Echo& echo = spaceSends.echo;
    const double times[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        // NaN becomes 20 ms and other times are held to 20 ms..2.9 s. At 48 kHz, 0.375 s becomes
        // 18000 samples, held to 1..maxDelay.
        const double t = std::isnan(times[c]) ? 0.02 : std::clamp(times[c], 0.02, 2.9);
        const int samples = std::clamp(nearestInt(t * echo.rate), 1, std::max(1, echo.maxDelay));
        echo.targetDelay[c] = static_cast<float>(samples);
        // Without immediate the echo glides from its current delay to the new target.
        if (immediate != 0)
            echo.currentDelay[c] = echo.targetDelay[c];
    }
    echo.feedback = std::clamp(feedback, 0.0f, 0.9f);
    echo.crossFeed = std::clamp(crossFeed, 0.0f, 1.0f);
    echo.balance = std::clamp(balance, 0.0f, 1.0f);
    return choice;
}

void VocalChain::beginBlock(int frames) noexcept
{
    // The wet target is 1 for a valid chain or an active insert, and 0 otherwise, which fades to
    // the delayed dry signal.
    wetMix.target = valid != 0 || (insert != nullptr && insert->isActive()) ? 1.0f : 0.0f;
    if (snapWet != 0) {
        wetMix.current = wetMix.target;
        snapWet = 0;
    }
    framesProcessed += frames;
}

void VocalChain::process(StereoBuffer& buffer, unsigned frames, ChainBlockStats* stats) noexcept
{
    ChainBlockStats unused;
    // Stats from all pieces are merged into one record, mostly as maxima.
    ChainBlockStats& merged = stats != nullptr ? *stats : unused;
    unsigned done = 0;
    while (done < frames) {
        // Pieces are at most kMaxBlock frames, the size of the scratch arrays such as dryDelayed
        // and preDelayed.
        const unsigned n = std::min<unsigned>(kMaxBlock, frames - done);
        StereoBuffer piece{{buffer.channels[0] + done, buffer.channels[1] + done}};
        processPiece(piece, static_cast<int>(n), merged);
        done += n;
    }
}

void VocalChain::runUnits(StereoBuffer& buffer, int n) noexcept
{
    float* channels[2] = {buffer.channels[0], buffer.channels[1]};
    trimGain.process(channels, n);

    const float* key = nullptr;
    // Only with a positive detector frequency is a key built; otherwise the guard gets a null key.
    if (settings[ChainSettings::kPlosiveDetectorHz] > 0.0f) {
        const auto wait = static_cast<std::uint32_t>(expander.lookaheadSamples + rider.lookaheadSamples);
        for (int i = 0; i < n; ++i) {
            plosiveKeyRing.push((channels[0][i] + channels[1][i]) * 0.5f);
            plosiveKey[i] = plosiveKeyRing.read(wait);
        }
        key = plosiveKey;
    }

    lowCut.process(buffer, n);
    humEq.process(buffer, n);
    expander.process(buffer, n);
    rider.process(buffer, n);
    plosiveGuard.process(buffer, n, key);
    correctiveEq.process(buffer, n);
    toneHold.process(buffer, n);
    lowBank.process(buffer, n);
    dynamicBand1.process(buffer, n);
    compressor1.process(channels, n);
    compressor2.process(channels, n);
    dynamicBand2.process(buffer, n);
    toneEq.process(buffer, n);
    highCut.process(buffer, n);
    deEsser1.process(buffer, n);
    highBank.process(buffer, n);
    saturator.process(buffer, n);
    deEsser2.process(buffer, n);
    outputGain.process(channels, n);
}

void VocalChain::mergeMeters(ChainBlockStats& st) noexcept
{
    // Takes the largest value across pieces and zeroes the unit's meter, so each block measures
    // afresh.
    auto take = [](float& into, float& meter) {
        into = std::max(into, meter);
        meter = 0.0f;
    };
    st.riderGainDb = rider.gainDb;
    take(st.expanderReductionDb, expander.peakReductionDb);
    take(st.comp1ReductionDb, compressor1.maxReduction);
    take(st.comp2ReductionDb, compressor2.maxReduction);
    take(st.deEsser1ReductionDb, deEsser1.peakReductionDb);
    take(st.limiterReductionDb, limiter.maxReduction);
    take(st.plosiveReductionDb, plosiveGuard.peakReductionDb);
    take(st.lowCutDb, correctiveEq.peakCut[0]);
    take(st.bodyCutDb, toneEq.peakCut[0]);
    take(st.mudCutDb, correctiveEq.peakCut[1]);
    take(st.boxCutDb, correctiveEq.peakCut[2]);
    take(st.presenceCutDb, toneEq.peakCut[1]);
    take(st.airCutDb, toneEq.peakCut[2]);
    take(st.dynamicBand1CutDb, dynamicBand1.peakCut[0]);
    take(st.dynamicBand2CutDb, dynamicBand2.peakCut[0]);
    take(st.deEsser2ReductionDb, deEsser2.peakReductionDb);
    take(st.lowBankReductionDb, lowBank.peakReductionDb);
    take(st.highBankReductionDb, highBank.peakReductionDb);
    // All corrective peaks are cleared, including slots whose values are not reported.
    for (float& cut : correctiveEq.peakCut)
        cut = 0.0f;
    st.toneHoldGainDb = toneHold.holdGainDb;
}

void VocalChain::processPiece(StereoBuffer& buffer, int n, ChainBlockStats& st) noexcept
{
    float* const ch[2] = {buffer.channels[0], buffer.channels[1]};

    // 1, 2. Insert latency and the dry path.
    insertLatency = insert != nullptr ? std::clamp(insert->latency(), 0, insertLatencyCap) : 0;
    const auto whole = static_cast<std::uint32_t>(latency());
    float inputPeak = st.inputPeak;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) {
            const float x = ch[c][i];
            dryRing[c].push(x);
            // The dry copy is read latency() samples back, so at the final mix it lines up with
            // the processed signal.
            dryDelayed[c][i] = dryRing[c].read(whole);
            inputPeak = std::max(inputPeak, std::fabs(x));
        }
    }
    st.inputPeak = inputPeak;

    // 3, 4. Repairs ahead of everything.
    if (declipLatency > 0) {
        declip.process(buffer, n);
        st.declipRuns += declip.repairedRuns;
        declip.repairedRuns = 0;
    }
    if (spectralLatency > 0) {
        spectral.process(buffer, n);
        st.spectralResonanceCutDb = std::max(st.spectralResonanceCutDb, spectral.maxResonanceCutDb);
        st.spectralNoiseCutDb = std::max(st.spectralNoiseCutDb, spectral.maxNoiseCutDb);
        st.spectralBreathClickCutDb =
            std::max({st.spectralBreathClickCutDb, spectral.maxBreathCutDb, spectral.maxClickCutDb});
        spectral.maxResonanceCutDb = spectral.maxNoiseCutDb = spectral.maxBreathCutDb = spectral.maxClickCutDb = 0.0f;
        st.spectralRan = 1;
        // Breath gating is latched from the first piece that reports it.
        if (st.breathGated == 0)
            st.breathGated = spectral.breathGating;
    }

    // 5. The cleaned signal that enters the units.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            preRing[c].push(ch[c][i]);

    // 6. Engagement of this block.
    const bool isValid = valid != 0;
    // The insert path is taken while the insert is active, or while a valid chain is still fading
    // in over an insert it had engaged (chainMix below 1).
    const bool insertPath =
        insert != nullptr && (insert->isActive() || (insertEngaged != 0 && isValid && chainMix < 1.0f));
    // Nothing is processed when the wet mix is at zero and staying there.
    const bool engaged = (insertPath || isValid) && (wetMix.current > 0.0f || wetMix.target > 0.0f);
    if (insert != nullptr) {
        const bool engage = insertPath && engaged;
        // The insert is reset on the edge where it engages, so it starts without old state.
        if (engage && insertEngaged == 0)
            insert->reset();
        insertEngaged = engage ? 1 : 0;
        insert->analyse(ch[0], ch[1], n);
    }

    if (engaged) {
        // 8, 9.
        const bool unitsRun = isValid || (insertPath && chainMix > 0.0f);
        if (insertPath) {
            // All n samples are already pushed, so sample i lies n - 1 - i back; adding
            // preLimiterLatency gives the unit input delayed by the pre-limiter latency.
            const auto delay = static_cast<std::uint32_t>(preLimiterLatency);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    preDelayed[c][i] = preRing[c].read(delay + static_cast<std::uint32_t>(n - 1 - i));
        }

        float wet = 1.0f;
        if (unitsRun) {
            // 10.
            runUnits(buffer, n);
            if (insertPath) {
                // chainMix moves toward 1 for a valid chain and toward 0 otherwise, by at most
                // n·step per piece. It crossfades linearly per sample from the delayed unit input
                // to the unit output, reaching next on the last sample.
                const float old = chainMix;
                const float goal = isValid ? 1.0f : 0.0f;
                const float most = static_cast<float>(n) * wetMix.step;
                const float next = old + std::clamp(goal - old, -most, most);
                chainMix = next;
                // When chainMix is at 1 at both ends, the unit output is kept untouched.
                if (!(old == 1.0f && next == 1.0f)) {
                    for (int c = 0; c < 2; ++c) {
                        for (int i = 0; i < n; ++i) {
                            const float r = old + (next - old) * static_cast<float>(i + 1) / static_cast<float>(n);
                            const float pre = preDelayed[c][i];
                            ch[c][i] = pre + (ch[c][i] - pre) * r;
                        }
                    }
                }
            } else {
                chainMix = 1.0f;
            }
            // The square of the expander's gain.
            wet = fastPow2(-0.3321928f * expander.reductionDb);
        } else {
            // 11. Only the insert runs, on the delayed unit input.
            for (int c = 0; c < 2; ++c)
                std::memcpy(ch[c], preDelayed[c], sizeof(float) * static_cast<std::size_t>(n));
        }

        // 12.
        if (insertPath) {
            // Without the units the wet amount stays 1.
            insert->setWetAmount(wet);
            insert->process(buffer, static_cast<unsigned>(n));
        } else if (insert != nullptr) {
            insert->observe(ch[0], ch[1], n);
        }
        if (unitsRun) {
            spaceSends.wetAmountTarget = std::clamp(wet, 0.0f, 1.0f);
            spaceSends.process(buffer, n);
        }
        bool limited = false;
        if (insertPath) {
            insert->processAfterRoom(buffer, n);
            // The insert may run the limiter itself and reports whether it did; otherwise the
            // chain's limiter runs below.
            limited = insert->processFinal(buffer, n, limiter);
        }
        if (!limited)
            limiter.process(buffer, n);
        mergeMeters(st);
    } else if (insert != nullptr && !isValid) {
        // 7.
        insert->observe(ch[0], ch[1], n);
    }

    // 13. Wet mix against the delayed dry input, in 32-frame chunks.
    float outputPeak = st.outputPeak;
    for (int start = 0; start < n; start += kControlChunk) {
        const int m = std::min(kControlChunk, n - start);
        const float old = wetMix.current;
        const float most = static_cast<float>(m) * wetMix.step;
        // The wet mix moves at most m·step per chunk and ramps linearly inside the chunk.
        const float next = old + std::clamp(wetMix.target - old, -most, most);
        wetMix.current = next;
        for (int c = 0; c < 2; ++c) {
            float* x = ch[c] + start;
            const float* dry = dryDelayed[c] + start;
            for (int j = 0; j < m; ++j) {
                if (!engaged) {
                    // A disengaged chain outputs the delayed dry signal exactly, so the latency
                    // stays the same whether processing is on or off.
                    x[j] = dry[j];
                } else {
                    const float r = old + (next - old) * static_cast<float>(j + 1) / static_cast<float>(m);
                    // At full wet the processed sample is kept as it is.
                    if (r != 1.0f)
                        x[j] = dry[j] + (x[j] - dry[j]) * r;
                }
                outputPeak = std::max(outputPeak, std::fabs(x[j]));
            }
        }
    }
    st.outputPeak = outputPeak;
}

} // namespace sk
