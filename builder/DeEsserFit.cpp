// The de-esser stage: places the first de-esser on the take's sibilance, sizes its
// range from how far the esses rise above the voice and searches its threshold on
// a replay of the gain law over per-sample detector levels computed once, so that a
// bisection never renders the take; only the chosen settings are rendered.
#include "builder/ChainBuilder.h"

#include "chain/ChainDeEsser.h"
#include "dsp/AnalysisMaths.h"
#include "dsp/FastMath.h"
#include "dsp/FrameClass.h"
#include "engine/records/VocalStyle.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// Frame-class bytes compared against TakeAnalysis::frameClasses. kRatio is the ratio every fit
// writes. kLowestThreshold is the bottom of every threshold search, and its trial stands for the
// strongest de-essing tried.
constexpr std::uint8_t kVoiced = classByte(FrameClass::voiced);
constexpr std::uint8_t kSibilant = classByte(FrameClass::sibilant);
constexpr float kRatio = 5.0f;
constexpr float kLowestThreshold = -30.0f;

// The fit's model of the de-esser on one take: the detector's view per sample and the
// take's split parts, both band-passed at the de-esser frequency so that the trial
// measures the same band as the excess before and after.
struct DeEsserModel {
    // levels and weights come from ChainDeEsser::detect at the band frequency alone and do not
    // depend on the split. A new split therefore rebuilds only low and high.
    std::vector<float> levels;
    std::vector<float> weights;
    std::vector<float> low;
    std::vector<float> high;
};

// Runs a fresh detector over the take sample by sample and stores its level and weight for every
// sample. The band frequency is capped at 0.45 × rate, so at 44.1 kHz a 21 kHz request becomes
// 19845 Hz.
void detectTake(DeEsserModel& model, const std::vector<float>& x, double rate, float frequency)
{
    ChainDeEsser d;
    d.prepare(rate, 1, 0.8f);
    d.setEssBand(std::min(0.45 * rate, static_cast<double>(frequency)), 1.1);
    model.levels.resize(x.size());
    model.weights.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        d.detect(x[i], &model.levels[i], &model.weights[i]);
}

// Uses the unit's first split section as a low-pass and takes the high part as the remainder, so
// that low + high gives back x. It then band-passes both parts at the de-esser frequency, so the
// trial's low + g × high is measured in the same band as the excess.
void splitTake(DeEsserModel& model, const std::vector<float>& x, double rate, float frequency, float split)
{
    ChainDeEsser d;
    d.prepare(rate, 1, 0.0f);
    d.setSplitFrequency(std::min(0.45 * rate, static_cast<double>(split)));
    BiquadSection lowPass{d.split[0].coeffs};
    std::vector<float> low(x.size()), high(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        low[i] = static_cast<float>(lowPass.process(static_cast<double>(x[i])));
        high[i] = x[i] - low[i];
    }
    model.low = bandPassSignal(low, rate, frequency);
    model.high = bandPassSignal(high, rate, frequency);
}

// Partially reorders v and returns the element at rank share × (size − 1), rounded down. v must
// not be empty, and callers check their counts first. With 11 values and share 0.9 it returns
// index 9.
float selectAt(std::vector<float>& v, double share)
{
    const auto k = static_cast<std::size_t>(share * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

struct TrialResult {
    float excess = 0.0f;
    float vowelP90 = 0.0f;
    float vowelWeighted = 0.0f;
    float essVsVoice = -99.0f;
};

} // namespace

// Replays the gain law over the stored detector levels instead of rendering. A soft-knee
// reduction, smoothed with separate attack and release factors, becomes a per-sample gain that is
// applied to the band-passed high part frame by frame. Returns the sibilance excess of the
// resulting frame energies and writes the vowel reductions and ess-over-voice through the optional
// pointers in in; gains is overwritten in place.
float ChainBuilder::evaluateDeEsser(const DeEsserTrialInputs& in, float thresholdDb)
{
    const ChainSettings& settings = *in.settings;
    const std::vector<float>& levels = *in.levels;
    const std::vector<float>& weights = *in.weights;
    std::vector<float>& gains = *in.gains;
    const TakeAnalysis& take = *in.analysis;
    // Every buffer is read only up to the shortest one, so buffers of unequal length shorten the
    // replay instead of overrunning.
    const std::size_t n = std::min({in.take->size(), levels.size(), weights.size(), gains.size(), in.low->size(),
                                    in.high->size()});

    const auto attack = static_cast<float>(1.0 - std::exp(-2499.9999627470975 / in.sampleRate));
    const auto release = static_cast<float>(1.0 - std::exp(-22.22222222222222 / in.sampleRate));
    // The ratio is held at 1 or more, which keeps slope in 0 .. 1. With the ratio of 5 that the
    // fit writes, slope is 0.8.
    const float slope = 1.0f - 1.0f / std::max(settings[ChainSettings::kDeEsser1Ratio], 1.0f);
    const float range = settings[ChainSettings::kDeEsser1Range];
    const auto lookahead = static_cast<std::size_t>(std::max(in.lookahead, 0));
    float r = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = levels[i] - thresholdDb;
        float target = 0.0f;
        // A soft knee 4 dB wide. Below d = −2 there is no reduction; from −2 to 2 it follows (d +
        // 2)²/8, which meets 0 at −2 and d at 2; above that it is d itself. With d = 6, weight 1
        // and slope 0.8 the target is 4.8 dB, capped by range; at d = 0 it is 0.5 × 0.8 = 0.4 dB.
        if (d > -2.0f) {
            const float x = d < 2.0f ? (d + 2.0f) * (d + 2.0f) * 0.125f : d;
            target = std::min(range, x * slope * weights[i]);
        }
        // One-pole smoothing that uses the attack factor while the target is above r and the
        // release factor while it is below.
        r += (target - r) * (target > r ? attack : release);
        // Each gain is stored lookahead samples earlier than the level that produced it, so the
        // reduction leads the audio. The last lookahead entries of gains keep whatever they held
        // before this call.
        if (i >= lookahead)
            gains[i - lookahead] = fastPow2(-0.1660964f * r);
    }

    // For each analysis frame this sums the energy of the trial output low + g × high, the energy
    // of the high part alone (upper) and the gains. Frames are frameLength samples taken every hop
    // samples, and the last ones are cut at n. Frames that start at or past n keep zeros and a
    // count of 0.
    const std::size_t frames = take.frameClasses.size();
    std::vector<float> output(frames, 0.0f);
    std::vector<double> upper(frames, 0.0), gainSums(frames, 0.0);
    std::vector<std::size_t> counts(frames, 0);
    const auto hop = static_cast<std::size_t>(std::max(take.hop, 1));
    const auto length = static_cast<std::size_t>(std::max(take.frameLength, 0));
    const std::vector<float>& low = *in.low;
    const std::vector<float>& high = *in.high;
    for (std::size_t f = 0; f < frames && f * hop < n; ++f) {
        const std::size_t end = std::min(f * hop + length, n);
        double energy = 0.0;
        for (std::size_t i = f * hop; i < end; ++i) {
            const float y = low[i] + gains[i] * high[i];
            energy += static_cast<double>(y) * y;
            upper[f] += static_cast<double>(high[i]) * high[i];
            gainSums[f] += gains[i];
        }
        output[f] = static_cast<float>(energy);
        counts[f] = end - f * hop;
    }

    std::vector<float> reductions;
    double weighted = 0.0, weightSum = 0.0;
    // A frame counts as a vowel only when it and both neighbours are voiced, so the first and last
    // frames never count. Each vowel frame adds its mean gain as a reduction in dB, clamped at
    // 1e-6 and so at most 120 dB. It also adds its high-band energy as the weight of g².
    for (std::size_t f = 1; f + 1 < frames; ++f) {
        if (take.frameClasses[f - 1] != kVoiced || take.frameClasses[f] != kVoiced ||
            take.frameClasses[f + 1] != kVoiced || counts[f] == 0)
            continue;
        const double g = gainSums[f] / static_cast<double>(counts[f]);
        reductions.push_back(static_cast<float>(-20.0 * std::log10(std::max(g, 1e-6))));
        weighted += g * g * upper[f];
        weightSum += upper[f];
    }
    // The 90th percentile needs at least 11 vowel frames and is 0 otherwise.
    if (in.vowelP90Reduction != nullptr)
        *in.vowelP90Reduction = reductions.size() >= 11 ? selectAt(reductions, 0.9) : 0.0f;
    // This is −10 log10 of the energy-weighted mean of g². If half the high energy is untouched
    // and half sees g = 0.5, the mean is 0.625 and the reduction is about 2.04 dB.
    if (in.vowelWeightedReduction != nullptr)
        *in.vowelWeightedReduction =
            weightSum > 0.0 ? static_cast<float>(-10.0 * std::log10(std::max(weighted / weightSum, 1e-9))) : 0.0f;
    // The ess-over-voice measure is computed only when measure is set; otherwise −99 is written.
    if (in.essVsVoice != nullptr)
        *in.essVsVoice = in.measure ? in.essOverVoice(output) : -99.0f;
    return sibilanceExcessDb(take.frameClasses, output);
}

namespace {

// The threshold, bisected, at which the trial just meets both goals: the esses' excess
// over the vowels and, when they were too loud, the esses against the voice.
// essAfter is where the trial writes its ess measure.
float thresholdForGoals(const ChainBuilder::DeEsserTrialInputs& trial, float excessGoal, float essGoal,
                        bool tooLoud, const float& essAfter)
{
    // A threshold misses when its trial leaves the excess above its goal, or, when the esses were
    // too loud, the ess measure above its goal. essAfter is read after evaluateDeEsser has written
    // it, which relies on it being the object trial.essVsVoice points to.
    const auto misses = [&](float threshold) {
        const float excess = ChainBuilder::evaluateDeEsser(trial, threshold);
        return excess > excessGoal || (tooLoud && essAfter > essGoal);
    };
    // The search starts in −10 .. 10 dB. If even −10 misses, it searches kLowestThreshold .. −10
    // instead.
    float lo = -10.0f, hi = 10.0f;
    if (misses(-10.0f)) {
        lo = kLowestThreshold;
        hi = -10.0f;
    }
    // Ten halvings of a 20 dB bracket leave about 0.02 dB, and the midpoint of what remains is
    // returned.
    for (int step = 0; step < 10; ++step) {
        const float mid = 0.5f * (lo + hi);
        (misses(mid) ? hi : lo) = mid;
    }
    return 0.5f * (lo + hi);
}

// The vowels must not lose more than 2 dB to the de-esser: search upward for the
// lowest threshold that spares them. vowelP90 is where the trial writes the vowels'
// reduction.
float spareVowels(const ChainBuilder::DeEsserTrialInputs& trial, float threshold, const float& vowelP90)
{
    // The trial writes vowelP90 through the pointer in trial, so it is read only after each
    // evaluateDeEsser call. A NaN reading counts as sparing the vowels.
    ChainBuilder::evaluateDeEsser(trial, threshold);
    if (!(vowelP90 > 2.0f))
        return threshold;
    const auto tooMuch = [&](float t) {
        ChainBuilder::evaluateDeEsser(trial, t);
        return vowelP90 > 2.0f;
    };
    // The first try is halfway between the threshold and 10 dB, so −6 becomes 2. If that still
    // costs the vowels too much, the bracket becomes that point .. 10.
    const float first = 0.5f * threshold + 5.0f;
    float below = threshold, above = first;
    if (tooMuch(first)) {
        below = first;
        above = 10.0f;
    }
    // Six halvings follow, and above always stays on the sparing side. The result is therefore a
    // threshold tested to spare the vowels, or 10 dB when every one tried failed.
    for (int step = 0; step < 6; ++step) {
        const float mid = 0.5f * (below + above);
        (tooMuch(mid) ? below : above) = mid;
    }
    return above;
}

// With no esses to bring down, the threshold sits just over the loudest detector
// levels of the sibilant frames; 0 dB when there are too few of them.
float thresholdOverSibilants(const TakeAnalysis& take, const std::vector<float>& signal, DeEsserModel& model)
{
    // Looks at every 8th sample and keeps the detector level where the weight exceeds 0.5 and the
    // sample lies in a sibilant frame. With 21 or more values it returns the 97th percentile plus
    // 1 dB; for 21 values that is index 19, from 0.97 × 20.
    std::vector<float> values;
    for (std::size_t i = 0; i < signal.size(); i += 8) {
        const auto frame = take.frameOfSample(static_cast<std::int64_t>(i));
        if (model.weights[i] > 0.5f && frame >= 0 && take.frameClasses[static_cast<std::size_t>(frame)] == kSibilant)
            values.push_back(model.levels[i]);
    }
    return values.size() >= 21 ? selectAt(values, 0.97) + 1.0f : 0.0f;
}

// The real de-esser over the signal in place, its look-ahead taken back out so that
// the take stays aligned with its analysis frames. Returns its mean reduction per block.
std::vector<float> runDeEsser(std::vector<float>& signal, double rate, float f, std::size_t block,
                              const ChainSettings& settings)
{
    // Sets up one unit with the fitted band, split, threshold, ratio and range. The band and split
    // are capped at 0.45 × rate, as in the model.
    ChainDeEsser unit;
    unit.prepare(rate, 1, 0.8f);
    unit.setEssBand(std::min(0.45 * rate, static_cast<double>(f)), 1.1);
    unit.setSplitFrequency(std::min(0.45 * rate, static_cast<double>(settings[ChainSettings::kDeEsser1SplitHz])));
    unit.thresholdDb = settings[ChainSettings::kDeEsser1Threshold];
    unit.slope = 1.0f - 1.0f / settings[ChainSettings::kDeEsser1Ratio];
    unit.rangeDb = settings[ChainSettings::kDeEsser1Range];
    unit.active = 1;
    // The copy is padded with lookaheadSamples zeros so that the delayed output of the take's last
    // samples still comes out. Copying back from delay onward over signal removes the delay.
    const auto delay = static_cast<std::size_t>(unit.lookaheadSamples);
    std::vector<float> work(signal);
    work.resize(signal.size() + delay, 0.0f);
    std::vector<float> blockReductions;
    blockReductions.reserve(work.size() / block + 1);
    // Processes the copy in blocks of block samples on one channel, with the last block possibly
    // shorter. The unit's mean reduction is recorded after each block.
    for (std::size_t start = 0; start < work.size(); start += block) {
        const auto frames = static_cast<int>(std::min(block, work.size() - start));
        StereoBuffer buffer;
        buffer.channels[0] = work.data() + start;
        unit.process(buffer, frames);
        blockReductions.push_back(unit.meanReductionDb);
    }
    std::copy(work.begin() + static_cast<std::ptrdiff_t>(delay), work.end(), signal.begin());
    return blockReductions;
}

} // namespace

void ChainBuilder::fitDeEsser(const TakeAnalysis& take, std::vector<float>& signal, double rate,
                              std::int32_t blockLength, float excessTarget, float rangeFloor, ChainSettings& settings)
{
    // A NaN or infinite style becomes 0; other values are truncated and clamped to the valid
    // styles. The style's column supplies the ess target (index 7), the floor for the band
    // frequency (8) and the split floor (9, at least 3000 Hz).
    const int style = std::clamp(
        static_cast<int>(std::isfinite(settings[ChainSettings::kStyle]) ? settings[ChainSettings::kStyle] : 0.0f), 0,
        kVocalStyleCount - 1);
    const auto& column = kStyleToneBoosts[static_cast<std::size_t>(style)];
    const float essTarget = column[7];
    const float splitFloor = column[9] > 3000.0f ? column[9] : 3000.0f;

    // Placement.
    const float f = std::max(column[8], take.sibilanceHz);
    // The split sits at two thirds of the band frequency, held within the split floor .. 8000 Hz.
    // A band at 6000 Hz gives 4000, and one at 15000 Hz gives 8000.
    float split = std::clamp(2.0f / 3.0f * f, std::max(column[9], 3000.0f), 8000.0f);
    settings[ChainSettings::kDeEsser1BandHz] = f;
    settings[ChainSettings::kDeEsser1SplitHz] = split;
    settings[ChainSettings::kDeEsser1Ratio] = kRatio;
    // The trial reads ratio and range back from settings, so these writes must come before any
    // evaluateDeEsser call.
    settings[ChainSettings::kDeEsser1Range] = rangeFloor;
    settings[ChainSettings::kSibilanceExcessTarget] = excessTarget;

    // How far the esses rise above the voice before.
    const std::vector<float> before = frameBandEnergy(take, signal, rate, f);
    settings[ChainSettings::kSibilanceExcessBefore] = sibilanceExcessDb(take.frameClasses, before);
    float voice = 0.0f;
    float u = -99.0f;
    bool tooLoud = false;
    settings[ChainSettings::kEssVersusVoiceBefore] = -99.0f;
    // An ess target of 90 or more turns the ess-against-voice check off. So does a voice level of
    // exactly 0, which leaves u at −99 and tooLoud false.
    if (essTarget < 90.0f) {
        voice = take.voiceBandLevel(signal.data(), signal.size(), rate);
        if (voice != 0.0f)
            u = essOverVoiceFromFrames(take.frameClasses, voice, before);
        settings[ChainSettings::kEssVersusVoiceBefore] = u;
        tooLoud = u > essTarget + 0.5f;
        // The range grows with how far the esses overshoot. With u 8 dB over the target it becomes
        // 13 dB, held between rangeFloor and the larger of rangeFloor and 20.
        if (tooLoud)
            settings[ChainSettings::kDeEsser1Range] =
                std::clamp(u - essTarget + 5.0f, rangeFloor, std::max(rangeFloor, 20.0f));
    }

    // Detector levels and band-passed parts are computed once here and reused by every trial
    // below.
    DeEsserModel model;
    detectTake(model, signal, rate, f);
    splitTake(model, signal, rate, f, split);

    // Gains start at 1 and each trial rewrites them. The three floats receive the trial's measures
    // through the pointers set below.
    std::vector<float> gains(signal.size(), 1.0f);
    float vowelP90 = 0.0f, vowelWeighted = 0.0f, essAfter = -99.0f;
    DeEsserTrialInputs trial;
    trial.sampleRate = rate;
    trial.settings = &settings;
    trial.take = &signal;
    trial.levels = &model.levels;
    trial.weights = &model.weights;
    // The look-ahead is 0.8 ms rounded to whole samples: 38 at 48 kHz, from 38.4.
    trial.lookahead = static_cast<std::int32_t>(std::lround(0.0008 * rate));
    trial.gains = &gains;
    trial.analysis = &take;
    trial.low = &model.low;
    trial.high = &model.high;
    trial.vowelP90Reduction = &vowelP90;
    trial.vowelWeightedReduction = &vowelWeighted;
    trial.essVsVoice = &essAfter;
    trial.measure = tooLoud;
    trial.essOverVoice = EssOverVoice{&take.frameClasses, voice};

    // A threshold is searched only when there are more than 2 sibilant frames and either the
    // excess is more than 0.5 dB over target or the esses are too loud against the voice.
    // Otherwise the threshold is placed over the sibilants.
    if (take.sibilantFrames > 2 && (settings[ChainSettings::kSibilanceExcessBefore] > excessTarget + 0.5f || tooLoud)) {
        // The lowest threshold measures the most the de-esser can do with this range and split.
        float excessLowest = evaluateDeEsser(trial, kLowestThreshold);
        float essLowest = essAfter;
        // When even the strongest setting leaves the esses too loud against the voice, a
        // lower split lets the de-esser reach further down into them.
        if (tooLoud && essLowest > essTarget + 1.0f)
            for (int step = 0; step < 3 && essLowest > essTarget + 1.0f; ++step) {
                // Each step lowers the split by 15 %, down to splitFloor, at most three times. It
                // stops once a step would move the split by less than 1 Hz; with a 3000 Hz floor,
                // 4000 goes to 3400, then to 3000, then stops. Only the split parts are rebuilt.
                const float lowered = std::max(0.85f * split, splitFloor);
                if (lowered >= split - 1.0f)
                    break;
                split = lowered;
                settings[ChainSettings::kDeEsser1SplitHz] = split;
                splitTake(model, signal, rate, f, split);
                excessLowest = evaluateDeEsser(trial, kLowestThreshold);
                essLowest = essAfter;
            }
        // When even the lowest threshold cannot get within 0.25 dB of a target, the goal becomes
        // that best result plus 0.5 dB. For example, an excess of 4 against a target of 3 gives a
        // goal of 4.5.
        const float excessGoal = excessLowest > excessTarget - 0.25f ? excessLowest + 0.5f : excessTarget;
        const float essGoal = tooLoud && essLowest > essTarget - 0.25f ? essLowest + 0.5f : essTarget;
        const float threshold = thresholdForGoals(trial, excessGoal, essGoal, tooLoud, essAfter);
        // The threshold found is then raised as far as needed so that the vowels lose no more than
        // 2 dB.
        settings[ChainSettings::kDeEsser1Threshold] = spareVowels(trial, threshold, vowelP90);
    } else {
        settings[ChainSettings::kDeEsser1Threshold] = thresholdOverSibilants(take, signal, model);
    }

    // Only here is the take rendered, in place, by the real unit with the chosen settings; block
    // is at least 1.
    const auto block = static_cast<std::size_t>(std::max<std::int32_t>(blockLength, 1));
    const std::vector<float> blockReductions = runDeEsser(signal, rate, f, block, settings);

    // The after measures use the rendered signal with the same band and frames as the before
    // measures.
    settings[ChainSettings::kSibilanceExcessAfter] =
        sibilanceExcessDb(take.frameClasses, frameBandEnergy(take, signal, rate, f));
    settings[ChainSettings::kEssVersusVoiceAfter] = measureEssOverVoice(take, signal, rate, f);
    // The headroom is taken by classMedianOfBlocks over the sibilant class from the unit's
    // per-block mean reductions, and is also stored as its record.
    settings[ChainSettings::kDeEsser1Headroom] =
        take.classMedianOfBlocks(blockReductions, static_cast<std::int64_t>(block), kSibilant);
    settings[ChainSettings::kDeEsser1HeadroomRecord] = settings[ChainSettings::kDeEsser1Headroom];
}

} // namespace sk
