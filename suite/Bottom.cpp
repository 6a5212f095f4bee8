/*
 * Watches a voice-like signal and adjusts its low end: a boom bell, a body bell, four overlapping
 * mud bells, a low shelf, a ramped high-pass cut and a warmth exciter. Each sample first goes
 * through the side chain, which updates mean-square detectors; every kUpdateSamples samples
 * updateDetectors glides the frequencies, tracks the noise floor, gates on voice and learns
 * per-band excess histograms in one of two profile slots. From those histograms it derives
 * withdrawal, mud and shelf targets that RampedSvf glides toward. The audio path in process then
 * applies the cut, the filters and the warmth, and crossfades with the dry signal by mix and by
 * the on/off ramp.
 */
#include "suite/Bottom.h"

#include "dsp/BiquadSection.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

namespace {

constexpr float kLeaveWide = 0.1444056f;   // 2.5 semitones in natural log
constexpr float kLeaveNarrow = 0.1155245f; // 2 semitones
constexpr float kSettled = 0.0288811f;     // half a semitone
// Multipliers on the mud frequency, one per mud bell and mud detector.
constexpr float kMudSteps[4] = {0.67466f, 0.87706f, 1.14018f, 1.48223f};
// Damping values for the four cascaded low-pass stages of the boom detector, one per stage.
constexpr float kBoomLowK[4] = {1.9615536f, 1.6630634f, 1.1111112f, 0.390183f};
// Weight of a mud bell at a distance of 0 to 6 steps from its centre, indexed by |point - 2i| in
// the overlap check of updateDetectors.
constexpr float kOverlapWeights[7] = {1.0f, 0.8585170f, 0.6079944f, 0.4087633f, 0.2762434f, 0.1905443f, 0.1343146f};

// One-pole smoothing coefficient for a rate constant given per second; for example 125 per second
// at 48 kHz gives 1 - exp(-0.0026042), about 0.0026.
float coefficient(double perSecond, double rate) noexcept
{
    return static_cast<float>(1.0 - std::exp(-perSecond / rate));
}

// Tan of the frequency after Svf::heldFrequency adjusts it, as the g value of an SVF.
float tanOf(double hz, double rate) noexcept
{
    return static_cast<float>(std::tan(std::numbers::pi * Svf::heldFrequency(hz, rate) / rate));
}

void setSvf(Svf& f, double hz, float k, double rate) noexcept
{
    f.g = tanOf(hz, rate);
    f.k = k;
    f.updateGains();
}

// 3.0103 x log2 equals 10 x log10, so this returns power in dB; the tiny offset keeps zero power
// finite.
float powerDb(float power) noexcept { return 3.0103f * fastLog2(power + 1e-30f); }

// Zero up to x = -1.5, x itself from 1.5 up, and a parabola between that meets both ends with
// matching value and slope; for example x = 0 gives 0.375.
float softKnee(float x) noexcept
{
    if (2.0f * x <= -3.0f)
        return 0.0f;
    if (2.0f * x >= 3.0f)
        return x;
    return (x + 1.5f) * (x + 1.5f) / 6.0f;
}

// Returns 10^(db/40), so its square is the linear amplitude gain; 6 dB gives about 1.41.
float gainA(float db) noexcept { return fastPow2(db * 0.0830482f); }

// The smallest of start and the n values; with n = 0 it returns start.
float minOf(const float* v, int n, float start) noexcept
{
    float m = start;
    for (int i = 0; i < n; ++i)
        m = std::min(m, v[i]);
    return m;
}

// One-pole step toward target that uses the up coefficient when rising and the down coefficient
// when falling.
float moveToward(float current, float target, float up, float down) noexcept
{
    return current + (target - current) * (target > current ? up : down);
}

} // namespace

// ---- RampedSvf ----

RampedSvf::Design RampedSvf::bell(float tanValue, float inverseQ, float a) noexcept
{
    // A unity gain gives a flat design: both mix terms are zero and the output equals the input.
    if (a == 1.0f)
        return {tanValue, inverseQ, 0.0f, 0.0f};
    // Dividing the damping by the gain keeps the bell symmetric in dB between boost and cut; m1
    // scales the band tap by k(a² - 1).
    const float k = inverseQ / a;
    return {tanValue, k, k * (a * a - 1.0f), 0.0f};
}

RampedSvf::Design RampedSvf::lowShelf(float tanValue, float inverseQ, float a) noexcept
{
    // A unity gain is flat here as well.
    if (a == 1.0f)
        return {tanValue, inverseQ, 0.0f, 0.0f};
    // The shelf moves its corner by the square root of the gain and mixes the band tap by k(a - 1)
    // and the low tap by a² - 1.
    return {tanValue / std::sqrt(a), inverseQ, inverseQ * (a - 1.0f), a * a - 1.0f};
}

void RampedSvf::glideTo(const Design& next) noexcept
{
    // The new glide starts from the previous target, not from a value halfway through a glide, so
    // an unfinished glide is completed at once before the new one starts.
    current = target;
    target = next;
    constexpr float n = static_cast<float>(kGlideSamples);
    increment = {(target.g - current.g) / n, (target.k - current.k) / n, (target.m1 - current.m1) / n,
                 (target.m2 - current.m2) / n};
    remaining = kGlideSamples;
    updateGains();
}

void RampedSvf::jumpToTarget() noexcept
{
    // Ends any glide at once; reset uses it so that filters do not sweep after a state clear.
    current = target;
    increment = Design{0.0f, 0.0f, 0.0f, 0.0f};
    remaining = 0;
    updateGains();
}

void RampedSvf::advance() noexcept
{
    // With no glide left the coefficients stay as they are and nothing is recomputed.
    if (remaining <= 0)
        return;
    // The last step lands on the target itself, not on a sum of rounded increments.
    if (--remaining == 0) {
        current = target;
    } else {
        current.g += increment.g;
        current.k += increment.k;
        current.m1 += increment.m1;
        current.m2 += increment.m2;
    }
    updateGains();
}

void RampedSvf::updateGains() noexcept
{
    // SVF coefficients from g and k; updateGains must run after every change to current, since
    // step reads a1 to a3 only.
    a1 = 1.0f / (1.0f + current.g * (current.g + current.k));
    a2 = current.g * a1;
    a3 = current.g * a2;
}

float RampedSvf::step(float x, int channel) noexcept
{
    // Each channel has its own integrator state; the output is the dry input plus the mixed band
    // and low taps.
    const Svf::Taps y = Svf::run(a1, a2, a3, ic1[channel], ic2[channel], x);
    return x + current.m1 * y.band + current.m2 * y.low;
}

void RampedSvf::clearState() noexcept { ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0f; }

// ---- FloorTracker ----

void FloorTracker::setRate(double rate) noexcept
{
    // Treats rate / 16 as the update count per second; at 48 kHz that gives 3000, so a block is 75
    // updates, a quarter 750, a second 3000 and the hold-off 180.
    const long u = std::max(1L, std::lround(rate / 16.0));
    blockUpdates = static_cast<std::int32_t>(std::max(1L, std::lround(0.025 * static_cast<double>(u))));
    quarterUpdates = static_cast<std::int32_t>(std::max(1L, std::lround(0.25 * static_cast<double>(u))));
    secondUpdates = static_cast<std::int32_t>(u);
    holdOffUpdates = static_cast<std::int32_t>(std::max(1L, std::lround(0.06 * static_cast<double>(u))));
}

void FloorTracker::clear() noexcept
{
    // Min rings and histories start at the empty marker for minima and the max ring at the empty
    // marker for maxima, so the first real value replaces them.
    std::fill(std::begin(ringA), std::end(ringA), kEmptyMin);
    std::fill(std::begin(ringB), std::end(ringB), kEmptyMin);
    std::fill(std::begin(ringC), std::end(ringC), kEmptyMax);
    std::fill(std::begin(history), std::end(history), kEmptyMin);
    std::fill(std::begin(cleanHistory), std::end(cleanHistory), kEmptyMin);
    secondMin = quarterCleanMin = kEmptyMin;
    quarterMax = kEmptyMax;
    indexA = indexBC = quarterCounter = quarterRingCounter = secondCounter = 0;
    blockSum = 0.0;
    blockCount = 0;
    skip = true;
    runLength = 0;
    runMin = kEmptyMin;
    runMax = kEmptyMax;
    holdOff = holdOffUpdates;
    floorDropped = false;
}

// The lowest floor over the twelve one-second entries of ringA and the second still under way.
float FloorTracker::longMinimum() const noexcept { return minOf(ringA, 12, secondMin); }

void FloorTracker::update(float ms, bool silent, float peakHoldDb) noexcept
{
    // Silence wipes the recent histories and starts the hold-off again, so the level right after a
    // pause cannot pass as the floor.
    if (silent) {
        std::fill(std::begin(history), std::end(history), kEmptyMin);
        std::fill(std::begin(cleanHistory), std::end(cleanHistory), kEmptyMin);
        skip = true;
        runLength = 0;
        holdOff = holdOffUpdates;
    } else {
        // While the hold-off lasts, the block being built is marked to be discarded.
        if (holdOff > 0) {
            --holdOff;
            skip = true;
        }
        blockSum += ms;
        if (++blockCount >= blockUpdates) {
            // Block mean power in dB, built from blockUpdates mean-square readings.
            const float h = static_cast<float>(10.0 * std::log10(blockSum / blockCount + 1e-30));
            if (skip) {
                runLength = 0;
            } else {
                quarterMax = std::max(quarterMax, h);
                // A run is a stretch of consecutive blocks that stays within 3 dB; a block that
                // widens the range beyond that starts a new run of length 1 from itself.
                if (runLength < 1) {
                    runMin = runMax = h;
                } else {
                    runMin = std::min(runMin, h);
                    runMax = std::max(runMax, h);
                }
                if (runMax - runMin > 3.0f) {
                    runMin = runMax = h;
                    runLength = 1;
                } else {
                    ++runLength;
                }
                const float known = longMinimum();
                bool deep = false;
                int need = 6;
                // A candidate more than 3 dB below an established floor, when that floor sits at
                // least 20 dB under the peak hold, counts as deep and needs longRun blocks instead
                // of six.
                if (known < 999.0f && known <= peakHoldDb - 20.0f) {
                    deep = runMin < known - 3.0f;
                    need = deep ? longRun : 6;
                }
                if (runLength >= need) {
                    // Run minima are kept at -100 dB or above; only values that are not deep and
                    // above -85 dB enter the clean history.
                    const float v = std::max(-100.0f, runMin);
                    history[0] = std::min(history[0], v);
                    if (!deep && v > -85.0f)
                        cleanHistory[0] = std::min(cleanHistory[0], v);
                }
            }
            blockSum = 0.0;
            blockCount = 0;
            // The block just finished clears skip, so one skipped block after silence or hold-off
            // is enough unless the hold-off is still running.
            skip = false;
        }
    }

    if (++quarterCounter >= quarterUpdates) {
        quarterCounter = 0;
        // history[6] is the oldest quarter slot; when the raw minimum there falls more than 0.5 dB
        // under the clean one and under the long minimum, the floor is flagged as having dropped.
        if (history[6] < cleanHistory[6] - 0.5f && history[6] < longMinimum())
            floorDropped = true;
        secondMin = std::min(secondMin, history[6]);
        quarterCleanMin = std::min(quarterCleanMin, cleanHistory[6]);
        // Shifts the seven quarter slots by one, so a value reaches history[6] six quarters after
        // it entered history[0].
        for (int i = 6; i > 0; --i) {
            history[i] = history[i - 1];
            cleanHistory[i] = cleanHistory[i - 1];
        }
        history[0] = cleanHistory[0] = kEmptyMin;
    }
    if (++secondCounter >= secondUpdates) {
        secondCounter = 0;
        // ringA keeps twelve per-second minima in a circle of twelve.
        ringA[indexA] = secondMin;
        indexA = (indexA + 1) % 12;
        secondMin = kEmptyMin;
    }
    if (++quarterRingCounter >= quarterUpdates) {
        quarterRingCounter = 0;
        // ringB and ringC keep eight quarter slots of clean minima and maxima, about two seconds.
        ringB[indexBC] = quarterCleanMin;
        ringC[indexBC] = quarterMax;
        indexBC = (indexBC + 1) % 8;
        quarterCleanMin = kEmptyMin;
        quarterMax = kEmptyMax;
    }
}

// ---- BottomProfile ----

int BottomProfile::binOf(float value) noexcept
{
    // Half-dB bins with bin 0 at -45 dB: 0 dB lands in bin 90 and 2.3 dB in bin 94; NaN and values
    // under -45 go to bin 0, values past the top to the last bin.
    const float b = std::floor(2.0f * value + 90.0f);
    if (!(b > 0.0f))
        return 0;
    return b >= static_cast<float>(kBins - 1) ? kBins - 1 : static_cast<int>(b);
}

void BottomProfile::add(float boomExcess, float bodyExcess, const float mudExcess[4], float dt, float boomLogNow,
                        float mudLogNow, float memorySeconds) noexcept
{
    // The log frequencies become a running mean over the learned time, each update weighted by dt
    // / seconds; the first update simply copies them.
    if (learned) {
        seconds += dt;
        const float w = static_cast<float>(dt / seconds);
        boomLog += (boomLogNow - boomLog) * w;
        mudLog += (mudLogNow - mudLog) * w;
    } else {
        boomLog = boomLogNow;
        mudLog = mudLogNow;
        learned = true;
        seconds += dt;
    }
    seconds = std::min(seconds, 100000.0);
    const float values[kHistograms] = {boomExcess, bodyExcess, mudExcess[0], mudExcess[1], mudExcess[2], mudExcess[3]};
    for (int h = 0; h < kHistograms; ++h) {
        bins[h][binOf(values[h])] += dt;
        totals[h] += dt;
    }
    // Once more than memorySeconds has been learned, the bins fade by exp(-decay / memorySeconds)
    // in steps of at least one second of learning; seconds itself does not fade.
    if (seconds > memorySeconds) {
        decay += dt;
        if (decay >= 1.0f) {
            const float f = std::exp(-decay / memorySeconds);
            for (int h = 0; h < kHistograms; ++h) {
                for (float& bin : bins[h])
                    bin *= f;
                totals[h] *= f;
            }
            decay = 0.0f;
        }
    }
}

float BottomProfile::percentile(int h, float q) const noexcept
{
    // An empty histogram yields 0.
    if (!(totals[h] > 0.0f))
        return 0.0f;
    const float want = q * totals[h];
    float below = 0.0f;
    for (int k = 0; k < kBins; ++k) {
        const float w = bins[h][k];
        if (below + w >= want) {
            // Linear interpolation inside the bin that reaches q x total, mapped back to dB; with
            // want 8, below 7.5 and a bin weight of 1 at k = 94, the result is (94.5) / 2 - 45 =
            // 2.25.
            const float frac = w > 0.0f ? (want - below) / w : 0.5f;
            return (static_cast<float>(k) + frac) / 2.0f - 45.0f;
        }
        below += w;
    }
    // Reached only if rounding keeps the running sum under want.
    return 25.0f;
}

// ---- Bottom ----

void Bottom::takeSettings(const float* r) noexcept
{
    // The copy lets prepare restore the current settings instead of the defaults when the rate
    // changes.
    std::copy_n(r, kRowCount, rows);
    rowsCopied = true;
    auto value = [r](int index) { return rowValue(index, r[index - row::kBotOn]); };
    // The auto switch is read from its raw row value; the other rows go through rowValue first.
    autoMode = r[row::kBotAuto - row::kBotOn] > 0.5f;
    cutHz = value(row::kBotCut);
    boomTargetDb = value(row::kBotBoom);
    boomHz = value(row::kBotBoomHz);
    bodyTargetDb = value(row::kBotBody);
    mudTargetDb = value(row::kBotMud);
    mudHz = value(row::kBotMudHz);
    // Percent rows become fractions.
    even = value(row::kBotEven) * 0.01f;
    warmthTarget = value(row::kBotWarmth) * 0.0276f;
    mixTarget = value(row::kBotMix) * 0.01f;
}

void Bottom::jumpSmoothed() noexcept
{
    // Snaps every glided value to its target, so nothing sweeps after a restart.
    logCut = logCutTarget;
    logBoom = logBoomTarget;
    logMud = logMudTarget;
    boomCurrent = boomTargetDb;
    bodyCurrent = bodyTargetDb;
    mudCurrent = mudTargetDb;
}

void Bottom::prepare(double sampleRate, const ParamValues& defaults) noexcept
{
    rate = sampleRate;
    const double r = rate;
    // All time constants below depend on the rate, so prepare must run again on any rate change.
    ramp.setTime(kRampSeconds, r);
    updateSeconds = static_cast<float>(16.0 / r);
    bandCoef = coefficient(125.0, r);
    warmthRelease = static_cast<float>(std::exp(-12.5 / r));
    dcCoef = coefficient(62.832, r);
    mixCoef = coefficient(50.0, r);
    midSideCoef = coefficient(3.333, r);
    engagementStep = static_cast<float>(33.333 / r);
    glideCoef = coefficient(133.33, r);
    mudCurrentCoef = coefficient(400.0, r);
    mudAttack = coefficient(4000.0, r);
    mudRelease = coefficient(133.33, r);
    evenCut = coefficient(4000.0, r);
    evenRelease = coefficient(200.0, r);
    withdrawRise = coefficient(2666.67, r);
    withdrawFall = coefficient(266.67, r);
    gateOpen = coefficient(3200.0, r);
    gateClose = coefficient(133.33, r);
    floorTracker.setRate(r);
    std::copy(std::begin(kOverlapWeights), std::end(kOverlapWeights), overlap);

    // Voice-band detector: the high tap of one filter is fed into the low tap of the other, giving
    // a band of 90 Hz to 6 kHz at most.
    setSvf(detector[kVoiceHigh], std::min(90.0, 0.49 * r), 1.4142271f, r);
    setSvf(detector[kVoiceLow], std::min(6000.0, 0.4 * r), 1.4142271f, r);
    setSvf(warmOut, std::min(2500.0, 0.4 * r), 1.6666666f, r);

    float initial[kRowCount];
    if (rowsCopied)
        std::copy_n(rows, kRowCount, initial);
    else
        std::copy_n(defaults.begin() + row::kBotOn, kRowCount, initial);
    takeSettings(initial);
    // Starts bypassed until apply enables it.
    ramp.target = 0.0f;

    // The order matters: the filter tans must be set before reset, because reset designs the
    // ramped filters from them through updateTargets.
    updateFrequencies();
    resetDetectors();
    jumpSmoothed();
    updateFilters();
    updateDetectorFilters();
    reset();
}

void Bottom::apply(const ParamValues& v, bool enabled) noexcept
{
    // process treats a ramp at rest as bypassed; coming back from that state snaps all smoothing
    // and clears the audio states, so stale glides and filter memory are not heard.
    const bool wasOff = ramp.atRest();
    takeSettings(v.data() + row::kBotOn);
    ramp.target = enabled ? 1.0f : 0.0f;
    updateFrequencies();
    if (enabled && wasOff) {
        jumpSmoothed();
        updateFilters();
        updateDetectorFilters();
        reset();
    }
}

void Bottom::updateFrequencies() noexcept
{
    // In auto mode the frequencies follow trackedF0, or 140 Hz without one: boom 140, mud max(196,
    // 230) x 1.482228, about 341, and cut 84 Hz.
    float boom = boomHz;
    float mud = mudHz;
    float cutFreq = cutHz;
    if (autoMode) {
        const float f0 = trackedF0 > 0.0f ? trackedF0 : 140.0f;
        boom = f0 < 80.0f ? 80.0f : std::min(f0, 260.0f);
        mud = std::max(1.4f * f0, std::clamp(1.6f * boom, 230.0f, 330.0f)) * 1.482228f;
        cutFreq = std::clamp(0.6f * f0, 40.0f, 120.0f);
    }
    // A NaN fails x == x and falls back to the lowest value; boom stays within 50 to 400 Hz and
    // mud within 150 to 1000 Hz.
    logBoomTarget = boom < 50.0f || !(boom == boom) ? std::log(50.0f) : std::log(std::min(boom, 400.0f));
    logMudTarget = mud < 150.0f || !(mud == mud) ? std::log(150.0f) : std::log(std::min(mud, 1000.0f));
    if (cutFreq > 20.5f) {
        engagementTarget = 1.0f;
        logCutTarget = std::log(std::min(cutFreq, 300.0f));
        // A fully disengaged cut jumps to the new frequency, so it fades in there and does not
        // sweep in from a stale one.
        if (engagement <= 0.0f) {
            logCut = logCutTarget;
            updateFilters();
        }
    } else {
        // At 20.5 Hz or below the cut only fades out; its frequency target is left as it was.
        engagementTarget = 0.0f;
    }
}

void Bottom::updateFilters() noexcept
{
    // The glided logs, not the targets, set the filters, so the sound follows the glide.
    const double fb = std::exp(static_cast<double>(logBoom));
    const double fm = std::exp(static_cast<double>(logMud));
    // The cut stays between 20 Hz and just under half the rate.
    const double fc = std::min(std::max(20.0, std::exp(static_cast<double>(logCut))), 0.4995 * rate);
    cut = designBiquad(kBiquadHighPass, rate, std::max(5.0, fc), 0.75, 0.0);

    // For a boom at 140 Hz the shelf and warmth input sit at 238 Hz and the body bell at 280 Hz,
    // capped at 420 Hz.
    const double shelfHz = std::clamp(1.7 * fb, 150.0, 420.0);
    // Only the tans are stored here; updateTargets builds the ramped designs from them.
    rampedTan[kBoomBell] = tanOf(fb, rate);
    rampedTan[kBodyBell] = tanOf(std::min(2.0 * fb, 420.0), rate);
    for (int i = 0; i < 4; ++i)
        rampedTan[kMud1 + i] = tanOf(fm * kMudSteps[i], rate);
    rampedTan[kEvenShelf] = tanOf(shelfHz, rate);

    setSvf(warmIn, shelfHz, 1.6666666f, rate);
    setSvf(warmHigh, 1.6 * fb, 2.0f, rate);
}

void Bottom::updateDetectorFilters() noexcept
{
    // The detectors follow the same glided frequencies as the audio filters, so excess readings
    // stay aligned with the bells they control.
    const double fb = std::exp(static_cast<double>(logBoom));
    const double fm = std::exp(static_cast<double>(logMud));
    const double boomLowHz = std::clamp(1.45 * fb, 110.0, 380.0);
    for (int i = 0; i < 4; ++i)
        setSvf(detector[kBoom1 + i], boomLowHz, kBoomLowK[i], rate);
    setSvf(detector[kBodyBand], std::min(2.0 * fb, 420.0), 1.0f, rate);
    for (int i = 0; i < 4; ++i)
        setSvf(detector[kMudBand1 + i], fm * kMudSteps[i], 0.7692308f, rate);
}

void Bottom::updateTargets() noexcept
{
    // Gains are in dB and become designs through gainA; the mud bells cut by mudCut, and each
    // filter glides over kGlideSamples.
    ramped[kBoomBell].glideTo(RampedSvf::bell(rampedTan[kBoomBell], 1.1111112f, gainA(boomGain)));
    ramped[kBodyBell].glideTo(RampedSvf::bell(rampedTan[kBodyBell], 1.0f, gainA(bodyGain)));
    for (int i = 0; i < 4; ++i)
        ramped[kMud1 + i].glideTo(RampedSvf::bell(rampedTan[kMud1 + i], 0.6666667f, gainA(-mudCut[i])));
    ramped[kEvenShelf].glideTo(RampedSvf::lowShelf(rampedTan[kEvenShelf], 1.4285715f, gainA(evenGain)));
}

void Bottom::updateReferences() noexcept
{
    // Histogram 0 is boom, 1 is body and 2 to 5 are the four mud bands, always read from the
    // applied slot.
    const BottomProfile& p = slots[appliedSlot];
    boomP80 = p.percentile(0, 0.80f);
    boomP95 = p.percentile(0, 0.95f);
    bodyP80 = p.percentile(1, 0.80f);
    bodyP95 = p.percentile(1, 0.95f);
    for (int i = 0; i < 4; ++i)
        mudP90[i] = p.percentile(2 + i, 0.90f);
}

void Bottom::resetDetectors() noexcept
{
    // Clears all measurement state; learned slot profiles are kept.
    for (Svf& f : detector)
        f.reset();
    std::fill(std::begin(meanSquare), std::end(meanSquare), 0.0f);
    midMs = sideMs = 0.0f;
    keySide = 0;
    silenceCount = 0;
    floorTracker.clear();
    updateCounter = referenceCounter = 0;
    voicedSeconds = secondsSinceSilence = 0.0;
    // 1000 marks the floor as unknown, since every check requires a value under 999.
    floorDb = 1000.0f;
    peakHold = fastHold = -200.0f;
    voice = floorValid = false;
    gate = 0.0f;
}

void Bottom::reset() noexcept
{
    // Clears the audio path only: filter states, warmth, withdrawal and mud reductions.
    for (int c = 0; c < 2; ++c)
        cutS1[c] = cutS2[c] = 0.0;
    for (RampedSvf& f : ramped)
        f.clearState();
    warmIn.reset();
    warmHigh.reset();
    warmOut.reset();
    dc[0] = dc[1] = 0.0f;
    envelope = 0.0f;
    boomWithdrawal = bodyWithdrawal = 0.0f;
    std::fill(std::begin(mudReduction), std::end(mudReduction), 0.0f);
    std::fill(std::begin(mudCut), std::end(mudCut), 0.0f);
    evenGain = 0.0f;
    // The gate reopens at once if voice was already detected, so the gains do not fade in again.
    gate = voice ? 1.0f : 0.0f;
    mixCurrent = mixTarget;
    warmthCurrent = warmthTarget;
    mudCurrent = mudTargetDb;
    engagement = engagementTarget;
    // Gains are rebuilt from the current settings and the gate, and applied without a glide.
    boomGain = boomCurrent * gate;
    bodyGain = bodyCurrent * gate;
    if (boomGain < 5e-4f)
        boomGain = 0.0f;
    if (bodyGain < 5e-4f)
        bodyGain = 0.0f;
    warmthActive = gate > 5e-4f;
    updateTargets();
    for (RampedSvf& f : ramped)
        f.jumpToTarget();
}

void Bottom::observeSample(float left, float right) noexcept
{
    // A sample that is huge or not a number is read as silence, so that one bad
    // sample cannot poison the learned levels.
    if (!(std::fabs(left) < 1e6f))
        left = 0.0f;
    // The same rule holds for the right channel.
    if (!(std::fabs(right) < 1e6f))
        right = 0.0f;
    // Counts consecutive samples with both channels under 1e-7; any louder sample resets the
    // count.
    silenceCount = std::fabs(left) < 1e-7f && std::fabs(right) < 1e-7f ? silenceCount + 1 : 0;
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f;
    midMs += (mid * mid - midMs) * midSideCoef;
    sideMs += (side * side - sideMs) * midSideCoef;
    // The key switches to the side signal only when side power is more than four times mid power,
    // and back as soon as mid exceeds side; the gap keeps it from flipping.
    if (keySide == 0 && sideMs > 4.0f * midMs + 1e-20f)
        keySide = 1;
    else if (keySide != 0 && midMs > sideMs)
        keySide = 0;
    const float key = keySide != 0 ? side : mid;

    // Detectors run on channel 0 state only, since they see the one key signal.
    const float voiceBand = detector[kVoiceLow].step(detector[kVoiceHigh].step(key, 0).high, 0).low;
    // Boom is the voice band through four low-pass stages in series.
    float boom = voiceBand;
    for (int i = 0; i < 4; ++i)
        boom = detector[kBoom1 + i].step(boom, 0).low;
    // The band tap times k gives a band-pass that peaks at unity, so band power compares directly
    // with voice power.
    const float body = detector[kBodyBand].step(key, 0).band * detector[kBodyBand].k;
    const float bands[kMeanSquares] = {
        voiceBand,
        boom,
        body,
        detector[kMudBand1].step(key, 0).band * detector[kMudBand1].k,
        detector[kMudBand1 + 1].step(key, 0).band * detector[kMudBand1 + 1].k,
        detector[kMudBand1 + 2].step(key, 0).band * detector[kMudBand1 + 2].k,
        detector[kMudBand1 + 3].step(key, 0).band * detector[kMudBand1 + 3].k,
    };
    // Smoothed mean squares, about 0.0026 per sample at 48 kHz.
    for (int i = 0; i < kMeanSquares; ++i)
        meanSquare[i] += (bands[i] * bands[i] - meanSquare[i]) * bandCoef;
}

void Bottom::sideChainSample(float left, float right) noexcept
{
    // The detectors update once per kUpdateSamples samples, matching updateSeconds.
    observeSample(left, right);
    if (++updateCounter >= kUpdateSamples) {
        updateCounter = 0;
        updateDetectors();
    }
}

void Bottom::observe(const float* left, const float* right, int frames) noexcept
{
    // Measurement alone; the buffer is not written.
    for (int i = 0; i < frames; ++i)
        sideChainSample(left[i], right[i]);
}

float Bottom::confidence() const noexcept
{
    // Zero until both frequencies have settled to within half a semitone of their targets.
    const bool settled = std::fabs(logBoom - logBoomTarget) < kSettled && std::fabs(logMud - logMudTarget) < kSettled;
    if (!settled)
        return 0.0f;
    // Then rises with learned time: 0 at 0.5 s, 0.5 at 1.25 s and 1 from 2 s on.
    return std::clamp(static_cast<float>((2.0 / 3.0) * slots[appliedSlot].seconds - 1.0 / 3.0), 0.0f, 1.0f);
}

void Bottom::chooseSlot() noexcept
{
    // The tolerance for leaving is wider while the current slot is also the applied one, which
    // gives the choice hysteresis.
    const bool same = currentSlot == appliedSlot;
    const float leave = same ? kLeaveWide : kLeaveNarrow;
    const float otherTolerance = same ? kLeaveNarrow : kLeaveWide;
    auto far = [&](const BottomProfile& p, float tolerance) {
        return std::fabs(p.boomLog - logBoomTarget) > tolerance || std::fabs(p.mudLog - logMudTarget) > tolerance;
    };
    int candidate = currentSlot;
    BottomProfile& current = slots[currentSlot];
    // When the targets move away from what the current slot learned, the other slot is used if it
    // matches; if it is empty or also far, a current slot with less than 2 s learned is wiped,
    // otherwise the other one is wiped and taken.
    if (current.learned && far(current, leave)) {
        const int otherIndex = 1 - currentSlot;
        BottomProfile& other = slots[otherIndex];
        if (other.seconds <= 0.0 || (other.learned && far(other, otherTolerance))) {
            if (current.seconds < 2.0) {
                current = BottomProfile{};
            } else {
                other = BottomProfile{};
                candidate = otherIndex;
            }
        } else {
            candidate = otherIndex;
        }
    }
    // currentSlot follows only after the candidate has 5 s of learning, while the applied slot and
    // its references switch at once.
    if (candidate != currentSlot && slots[candidate].seconds >= 5.0)
        currentSlot = candidate;
    if (candidate != appliedSlot) {
        appliedSlot = candidate;
        updateReferences();
    }
}

void Bottom::updateDetectors() noexcept
{
    const float dt = updateSeconds;

    // 1. Glides.
    bool moved = false;
    // Exponential glide that snaps to the target once within snap; it returns whether the value
    // was moving.
    auto glide = [&](float& value, float target, float snap) {
        if (value == target)
            return false;
        value += (target - value) * glideCoef;
        if (std::fabs(value - target) < snap)
            value = target;
        return true;
    };
    moved |= glide(logCut, logCutTarget, 1e-4f);
    moved |= glide(logBoom, logBoomTarget, 1e-4f);
    moved |= glide(logMud, logMudTarget, 1e-4f);
    (void)glide(boomCurrent, boomTargetDb, 0.001f);
    (void)glide(bodyCurrent, bodyTargetDb, 0.001f);
    if (mudCurrent != mudTargetDb) {
        mudCurrent += (mudTargetDb - mudCurrent) * mudCurrentCoef;
        if (std::fabs(mudCurrent - mudTargetDb) < 0.001f)
            mudCurrent = mudTargetDb;
    }
    // Filters are redesigned only while a frequency is still gliding.
    if (moved) {
        updateFilters();
        updateDetectorFilters();
    }

    // 2-3. Slots and settling.
    chooseSlot();
    const float c = confidence();

    // 4. Levels and holds.
    const float v = powerDb(meanSquare[kVoiceMs]);
    // Sixteen consecutive near-zero samples count as silence.
    const bool silent = silenceCount >= 16;
    if (!silent) {
        // The peak hold falls 0.5 dB per second and the fast hold 10 dB per second.
        peakHold = v > peakHold ? v : peakHold - 0.5f * dt;
        fastHold = std::max(v, fastHold - 10.0f * dt);
        voicedSeconds += dt;
        secondsSinceSilence += dt;
    } else {
        secondsSinceSilence = 0.0;
    }

    // 5-8. Floor.
    floorTracker.update(meanSquare[kVoiceMs], silent, peakHold);
    // For six seconds after silence or a floor drop the slow peak hold serves as reference; after
    // that the fast hold does.
    float referenceHold = fastHold;
    if (floorTracker.floorDropped) {
        floorTracker.floorDropped = false;
        secondsSinceSilence = 0.0;
        referenceHold = peakHold;
    } else if (secondsSinceSilence < 6.0) {
        referenceHold = peakHold;
    }
    const float longFloor = floorTracker.longMinimum();
    const float shortFloor = minOf(floorTracker.ringB, 8, floorTracker.quarterCleanMin);
    const float shortMax = std::max(*std::max_element(std::begin(floorTracker.ringC), std::end(floorTracker.ringC)),
                                    floorTracker.quarterMax);
    floorDb = longFloor;
    // A short-term floor above the long one replaces it only when it is at least 20 dB under the
    // reference and the last two seconds never rose more than 4 dB above it, a steady raised noise
    // floor.
    if (shortFloor < 999.0f && longFloor < shortFloor && shortFloor <= referenceHold - 20.0f &&
        shortMax <= shortFloor + 4.0f)
        floorDb = shortFloor;
    // Without 20 dB of headroom over the floor, at least 3 s of non-silent signal are needed
    // before the floor counts.
    floorValid = floorDb < 999.0f && (floorDb <= peakHold - 20.0f || voicedSeconds >= 3.0);

    // 9. Voice. Once present it holds down to 4 dB above the floor.
    bool voiceNow = !silent && v > -70.0f && v > peakHold - 30.0f;
    if (voiceNow && floorValid)
        voiceNow = v > floorDb + (voice ? 4.0f : 8.0f);
    voice = voiceNow;

    // 10-11. Excesses against the voice band.
    const float p = meanSquare[kVoiceMs];
    // Band power against the rest of the voice band, the rest floored at 5% of the total: half the
    // power gives 0 dB and 90% gives about 9.5 dB.
    auto excessOf = [&](float x) { return powerDb(x) - powerDb(std::max(0.05f * p, p - x)); };
    const float boomExcess = excessOf(meanSquare[kBoomMs]);
    const float bodyExcess = excessOf(meanSquare[kBodyMs]);
    float mudExcess[4];
    for (int i = 0; i < 4; ++i)
        mudExcess[i] = excessOf(meanSquare[kMudMs1 + i]);
    // Learning and correction act only on voice whose boom band is within 25 dB of the voice band.
    const bool act = voice && powerDb(meanSquare[kBoomMs]) > v - 25.0f;

    // 12-13. Learning.
    const bool settled = std::fabs(logBoom - logBoomTarget) < kSettled && std::fabs(logMud - logMudTarget) < kSettled;
    // Learning pauses while the frequencies glide, so the histograms only hold readings taken at
    // the slot's frequencies.
    if (act && floorValid && settled)
        slots[appliedSlot].add(boomExcess, bodyExcess, mudExcess, dt, logBoomTarget, logMudTarget, kMemorySeconds);
    // Percentiles are read again every 256 updates, not on every update.
    if (++referenceCounter >= 256) {
        referenceCounter = 0;
        updateReferences();
    }

    // 15. Withdrawal and even targets.
    float boomWithdrawTarget = 0.0f;
    float bodyWithdrawTarget = 0.0f;
    float evenTarget = 0.0f;
    if (act) {
        // Smoothstep from the 80th to the 95th percentile, over at least 1 dB.
        auto smooth = [](float excess, float p80, float p95) {
            const float t = std::clamp((excess - p80) / std::max(p95 - p80, 1.0f), 0.0f, 1.0f);
            return t * t * (3.0f - 2.0f * t);
        };
        boomWithdrawTarget = even * c * smooth(boomExcess, boomP80, boomP95);
        bodyWithdrawTarget = even * c * smooth(bodyExcess, bodyP80, bodyP95);
        // The shelf cuts 0.85 dB per dB of soft-kneed boom excess above P95 + 1, at most 12 dB,
        // scaled by even and confidence.
        evenTarget = -std::min(0.85f * softKnee(boomExcess - boomP95 - 1.0f), 12.0f) * even * c;
    }

    // 16. Gate and withdrawal weights.
    gate += ((voice ? 1.0f : 0.0f) - gate) * (voice ? gateOpen : gateClose);
    // Withdrawal rises fast and falls slowly, using the two coefficients set in prepare.
    boomWithdrawal = moveToward(boomWithdrawal, boomWithdrawTarget, withdrawRise, withdrawFall);
    bodyWithdrawal = moveToward(bodyWithdrawal, bodyWithdrawTarget, withdrawRise, withdrawFall);

    // 17. Mud reductions.
    for (int i = 0; i < 4; ++i) {
        float& r = mudReduction[i];
        if (act) {
            // Each mud cut aims at the soft-kneed excess above its 90th percentile plus 2 dB,
            // capped by the mud setting and scaled by confidence; without act it only releases.
            const float target = std::min(softKnee(mudExcess[i] - mudP90[i] - 2.0f), mudCurrent) * c;
            r = moveToward(r, target, mudAttack, mudRelease);
        } else {
            r -= r * mudRelease;
        }
        if (r < 5e-4f)
            r = 0.0f;
    }

    // 18. The overlapping bells must not add up to more than the largest cut allowed.
    float peak = 0.0f;
    // Points 0, 2, 4 and 6 are the bell centres and the odd points lie between them; the sum at
    // each point weighs every bell by its distance.
    for (int point = 0; point <= 6; ++point) {
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
            sum += overlap[std::abs(point - 2 * i)] * mudReduction[i];
        peak = std::max(peak, sum);
    }
    // All four cuts are scaled by one factor, keeping their ratios.
    const float scale = peak > 1e-6f && peak > mudCurrent ? mudCurrent / peak : 1.0f;
    for (int i = 0; i < 4; ++i)
        mudCut[i] = mudReduction[i] * scale;

    // 19. Even shelf.
    evenGain = moveToward(evenGain, evenTarget, evenRelease, evenCut);
    if (evenGain > -5e-4f)
        evenGain = 0.0f;

    // 20. Gains.
    boomGain = (1.0f - boomWithdrawal) * boomCurrent * gate;
    bodyGain = bodyCurrent * gate * (1.0f - bodyWithdrawal);
    if (boomGain < 5e-4f)
        boomGain = 0.0f;
    if (bodyGain < 5e-4f)
        bodyGain = 0.0f;
    warmthActive = gate > 5e-4f;

    updateTargets();
}

void Bottom::process(const StereoBuffer& buffer, int frames) noexcept
{
    float* channel[2] = {buffer.channels[0], buffer.channels[1]};
    // Bypassed, the unit still measures so that learning carries on.
    if (ramp.atRest()) {
        observe(channel[0], channel[1], frames);
        return;
    }
    const RampMove w = ramp.advance(frames);
    for (int i = 0; i < frames; ++i) {
        const float in[2] = {channel[0][i], channel[1][i]};
        // The side chain runs first, so a detector update takes effect from this same sample.
        sideChainSample(in[0], in[1]);

        // Engagement moves linearly at 33.333 per second, about 30 ms from 0 to 1.
        if (engagement < engagementTarget)
            engagement = std::min(engagementTarget, engagement + engagementStep);
        else if (engagement > engagementTarget)
            engagement = std::max(engagementTarget, engagement - engagementStep);
        // A disengaged cut has its state cleared, so it re-engages from rest.
        if (engagement <= 0.0f)
            cutS1[0] = cutS1[1] = cutS2[0] = cutS2[1] = 0.0;
        mixCurrent += (mixTarget - mixCurrent) * mixCoef;
        if (std::fabs(mixCurrent - mixTarget) < 1e-6f)
            mixCurrent = mixTarget;
        warmthCurrent += (warmthTarget - warmthCurrent) * mixCoef;
        if (std::fabs(warmthCurrent - warmthTarget) < 1e-6f)
            warmthCurrent = warmthTarget;
        for (RampedSvf& f : ramped)
            f.advance();

        float x[2];
        for (int c = 0; c < 2; ++c) {
            float s = in[c];
            // The cut is crossfaded in by engagement, not switched.
            if (engagement > 0.0f) {
                const double y = BiquadSection::step<BiquadAddOrder::StateLast>(cut, cutS1[c], cutS2[c], s);
                s += (static_cast<float>(y) - s) * engagement;
            }
            for (RampedSvf& f : ramped)
                s = f.step(s, c);
            x[c] = s;
        }

        // Warmth: the low band is stripped of DC, normalised by a peak envelope so its peak maps
        // to 0.85, and shaped.
        if (warmthCurrent > 0.0f && warmthActive) {
            float d[2];
            for (int c = 0; c < 2; ++c) {
                const float lp = warmIn.step(x[c], c).low;
                dc[c] += (lp - dc[c]) * dcCoef;
                d[c] = lp - dc[c];
            }
            const float peak = std::max(std::fabs(d[0]), std::fabs(d[1]));
            envelope = peak > envelope ? peak : envelope * warmthRelease;
            const float m = 0.85f / std::max(envelope, 0.002f);
            for (int c = 0; c < 2; ++c) {
                const float u = m * d[c];
                const float u2 = u * u;
                // Soft clip minus the linear part leaves only odd distortion, and 0.35u²/(1 + u²)
                // adds even harmonics; u = 1 gives about -0.118.
                const float s = u / std::sqrt(1.0f + u2) - u + 0.35f * u2 / (1.0f + u2);
                // The harmonics are band-limited by the high-pass at 1.6 x boom and the low-pass,
                // then scaled back by 1/m to the input level.
                const float h = warmOut.step(warmHigh.step(s, c).high, c).low;
                x[c] += h * warmthCurrent * gate / m;
            }
        }

        // Wet and dry are crossfaded by mix times the on/off ramp at this sample.
        const float wi = mixCurrent * w.at(i);
        channel[0][i] = in[0] + (x[0] - in[0]) * wi;
        channel[1][i] = in[1] + (x[1] - in[1]) * wi;
    }

    // A state that has blown up, or turned into NaN or infinity, starts over.
    double sum = cutS1[0] + cutS1[1] + cutS2[0] + cutS2[1] + dc[0] + dc[1] + envelope;
    for (const RampedSvf& f : ramped)
        sum += static_cast<double>(f.ic1[0]) + f.ic1[1] + f.ic2[0] + f.ic2[1];
    for (const Svf* f : {&warmIn, &warmHigh, &warmOut})
        sum += static_cast<double>(f->ic1[0]) + f->ic1[1] + f->ic2[0] + f->ic2[1];
    // NaN fails this comparison too, so it also triggers a reset.
    if (!(std::fabs(sum) < 1e15))
        reset();
}

} // namespace sk::suite
