/*
 * Runs the builder's front-end stages over a mono working copy of the take, each reading and
 * writing the shared ChainBuildState. Set-up clears the settings and derives trim, low cut,
 * expander and rider values from the analysis, so it must precede the stages that write further
 * slots: hum notches, de-clip, input loudness, spectral cleanup, tone fit and plosive guard.
 * De-clip reloads the working buffer from the raw samples, and the spectral stage keeps a
 * post-cleanup copy. The front end renders trim, low cut, notches, expander and rider in place,
 * keeping a pre-dynamics copy and a delayed plosive key that the plosive guard uses and then
 * frees.
 */
#include "builder/ActiveLoudness.h"
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "builder/FrontEndDetectors.h"
#include "chain/ButterworthFilter.h"
#include "chain/ChainEq.h"
#include "chain/ChainUnitSettings.h"
#include "chain/DeClip.h"
#include "chain/LevelRider.h"
#include "chain/LookaheadGain.h"
#include "chain/PlosiveGuard.h"
#include "chain/SpectralCleanup.h"
#include "dsp/StereoBuffer.h"
#include "dsp/TakeAnalyser.h"
#include "prep/HumNotch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace sk {

namespace {

// A curve of the analysis read at hz, linear in log2 frequency between the grid points
// around it and held at its ends.
float gridCurveAt(const std::vector<float>& grid, const std::vector<float>& curve, float hz)
{
    // n is the shorter of the two lengths, and grid must not be empty. Example: grid 100 and 200
    // with curve 0 and 6 reads 3 at hz 141.4, halfway in log2.
    const std::size_t n = std::min(grid.size(), curve.size());
    if (hz <= grid[0])
        return curve[0];
    if (hz >= grid[n - 1])
        return curve[n - 1];
    std::size_t k = 1;
    while (k < n - 1 && grid[k] < hz)
        ++k;
    const double x0 = std::log2(static_cast<double>(grid[k - 1]));
    const double x1 = std::log2(static_cast<double>(grid[k]));
    // A non-increasing pair gives t = 0 instead of a division by zero.
    const double t = x1 > x0 ? (std::log2(static_cast<double>(hz)) - x0) / (x1 - x0) : 0.0;
    return static_cast<float>(curve[k - 1] + t * (curve[k] - curve[k - 1]));
}

// Runs a one-channel unit over x in blocks, both channel pointers on the block.
template <typename Unit>
void renderBlocks(Unit& unit, std::vector<float>& x, std::int32_t blockLength)
{
    const std::size_t n = x.size();
    // A block length under 1 counts as 1; the last block may be shorter.
    const auto b = static_cast<std::size_t>(std::max(blockLength, 1));
    for (std::size_t at = 0; at < n; at += b) {
        StereoBuffer block;
        // Both pointers on the same samples let a unit that reads the second channel see the mono
        // data in place.
        block.channels[0] = block.channels[1] = x.data() + at;
        unit.process(block, static_cast<int>(std::min(b, n - at)));
    }
}

// Drops the first `latency` samples and appends as many zeros.
void dropLatency(std::vector<float>& x, std::size_t latency)
{
    const std::size_t n = x.size();
    const std::size_t d = std::min(latency, n);
    if (d == 0)
        return;
    // memmove is used because the ranges overlap, and the length stays the same: with n 10 and
    // latency 3, samples 3..9 move to 0..6 and 7..9 become zero.
    std::memmove(x.data(), x.data() + d, sizeof(float) * (n - d));
    std::fill(x.end() - static_cast<std::ptrdiff_t>(d), x.end(), 0.0f);
}

// A spectral unit for one channel, configured from the record as the chain configures
// its own, rendered over x with the latency taken out.
std::unique_ptr<SpectralCleanup> renderSpectral(const ChainSettings& record, double rate, std::vector<float>& x)
{
    auto unit = std::make_unique<SpectralCleanup>();
    unit->prepare(rate, 1);
    applySpectralSettings(*unit, record);
    // The unit is returned so the caller can read the cut meters it gathered during the render.
    SpectralCleanup::renderAligned(*unit, x);
    return unit;
}

} // namespace

void ChainBuilder::stageSetUp(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const TakeAnalysis& take = *state.take;
    const float* p = state.vocalStyle->stage;

    // Every earlier value in the record is cleared here, so this stage runs before any stage that
    // fills it.
    s = ChainSettings{};
    s[ChainSettings::kValid] = 1.0f;
    s[ChainSettings::kIntentTone] = state.intentTone;
    s[ChainSettings::kIntentDensity] = state.intentDensity;
    s[ChainSettings::kIntentDistance] = state.intentDistance;
    s[ChainSettings::kRefitRequest] = 0.0f;
    s[ChainSettings::kStyle] = static_cast<float>(state.style);
    s[ChainSettings::kReferenceUsed] = state.reference != nullptr ? 1.0f : 0.0f;
    s[ChainSettings::kTempo] = static_cast<float>(state.tempo);
    s[ChainSettings::kMedianF0] = take.f0Median;
    s[ChainSettings::kVoiceSeconds] = take.voiceSeconds;

    // Trim: the voice to -20 LUFS.
    s[ChainSettings::kInputTrim] = std::clamp(-20.0f - take.voiceLoudness, -30.0f, 40.0f);
    const float trim = s[ChainSettings::kInputTrim];
    const float v = take.voiceLevel + trim;
    const float n = take.noiseLevel + trim;
    const float k = 1.0f + 0.3f * state.intentDensity;
    // Pitch figures at or under 50 Hz count as missing: the median becomes 0, the 10th-percentile
    // figure becomes 110 Hz, and the 5th becomes 0.9 of that. Median 200 and p10 100 give f10 =
    // max(120, 100) = 120.
    const float m = take.f0Median > 50.0f ? take.f0Median : 0.0f;
    const float f10 = take.f0P10 > 50.0f ? std::max(0.6f * m, take.f0P10) : 110.0f;
    const float f5 = take.f0P5 > 50.0f ? std::max(0.55f * m, take.f0P5) : 0.9f * f10;
    state.voiceLevel = v;
    state.noiseLevel = n;
    state.density = k;
    state.f0Median = m;
    state.f0Low10 = f10;
    state.f0Low5 = f5;

    // Low cut under the voice's lowest fundamentals, higher when the take rumbles there.
    float cut = std::min(0.82f * f5, p[1] * f10);
    // Held to p[2]..p[3], with the lower bound winning if they cross.
    cut = std::max(std::min(cut, p[3]), p[2]);
    const bool noGrid = take.gridHz.empty() || take.spectrumDb.empty() || take.toneDb.empty();
    // With no grid, or with the spectrum near 0.55·f5 (at least 45 Hz) within 18 dB of the tone at
    // max(90, f5), the cut rises to at least the smaller of p[3] and 0.85·f5.
    if (noGrid || gridCurveAt(take.gridHz, take.spectrumDb, std::max(0.55f * f5, 45.0f)) >
                      gridCurveAt(take.gridHz, take.toneDb, std::max(90.0f, f5)) - 18.0f)
        cut = std::max(cut, std::min(p[3], 0.85f * f5));
    s[ChainSettings::kLowCutOn] = 1.0f;
    s[ChainSettings::kLowCutKind] = 3.0f;
    s[ChainSettings::kLowCutFrequency] = cut;
    s[ChainSettings::kLowCutQ] = 0.7071f;
    s[ChainSettings::kLowCutSlope] = p[44];

    // High cut, configured but off.
    s[ChainSettings::kHighCutOn] = 0.0f;
    s[ChainSettings::kHighCutKind] = 4.0f;
    // 0.45 of the rate, at most 20 kHz: 44100 Hz gives 19845 Hz.
    s[ChainSettings::kHighCutFrequency] = static_cast<float>(std::min(0.45 * state.rate, 20000.0));
    s[ChainSettings::kHighCutQ] = 0.7071f;
    s[ChainSettings::kHighCutSlope] = 12.0f;

    // Expander.
    s[ChainSettings::kExpanderThreshold] = v - p[4];
    // The threshold stays 6 dB over the noise unless that would come within 12 dB of the voice: v
    // -20, n -40 and p[4] 30 give -50, which is raised to min(-34, -32) = -34.
    if (s[ChainSettings::kExpanderThreshold] < n + 6.0f)
        s[ChainSettings::kExpanderThreshold] = std::min(n + 6.0f, v - 12.0f);
    s[ChainSettings::kExpanderRatio] = 2.0f;
    s[ChainSettings::kExpanderRange] = p[5] * k;
    // The range halves when the noise lies within 18 dB of the voice.
    if (v - 18.0f < n)
        s[ChainSettings::kExpanderRange] *= 0.5f;

    // Rider.
    const float r = 0.1f * take.spreadDb;
    s[ChainSettings::kRiderTarget] = -20.0f;
    s[ChainSettings::kRiderRange] = std::clamp(r, 1.0f, 2.0f) * k * p[6];
    // Pause gate example: v -20, n -50 and r 1.5 give max(-44, -42) = -42, then min(-30, -42) =
    // -42.
    s[ChainSettings::kRiderPauseGate] =
        std::min(v - 10.0f, std::max(n + 6.0f, v - 18.0f - 8.0f * std::clamp(r - 1.0f, 0.0f, 1.0f)));
    s[ChainSettings::kRiderSpeed] = p[7];
}

void ChainBuilder::stageHumNotches(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const TakeAnalysis& take = *state.take;
    HumNotch notches[8];
    for (HumNotch& h : notches)
        h = HumNotch{0.0f, 0.0f, 30.0f};
    float base = 0.0f;
    // No samples means no search, which gives zero notches and a base of 0.
    const int found = state.count > 0 ? findHumNotches(state.samples, static_cast<std::size_t>(state.count),
                                                       state.rate, take.frameClasses, take.hop, notches, 8, &base)
                                      : 0;
    const int n = std::clamp(found, 0, 8);
    s[ChainSettings::kHumBaseHz] = base;
    s[ChainSettings::kHumNotchCount] = static_cast<float>(n);
    for (int i = 0; i < 8; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const bool used = i < n;
        s[ChainSettings::kHumFrequencies + at] = used ? notches[i].freq : 0.0f;
        s[ChainSettings::kHumDepths + at] = used ? notches[i].depthDb : 0.0f;
        // Unused slots are written as well, with zero frequency and depth and Q 30, so all eight
        // slots are defined.
        s[ChainSettings::kHumQs + at] = used ? notches[i].q : 30.0f;
    }
}

void ChainBuilder::stageDeClip(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    // The working buffer restarts from the raw samples here, and later stages render into this
    // copy.
    state.working.assign(state.samples, state.samples + state.count);
    detectClipping(*state.take, state.working, state.rate, s);
    if (!(s[ChainSettings::kDeClipThreshold] > 0.0f))
        return;
    DeClip declip;
    declip.prepare(state.rate, 1);
    declip.threshold = std::max(0.01f, s[ChainSettings::kDeClipThreshold]);
    renderBlocks(declip, state.working, state.blockLength);
    // Dropping the look-ahead realigns the output with the take.
    dropLatency(state.working, static_cast<std::size_t>(std::max(0, declip.lookaheadSamples)));
}

void ChainBuilder::stageInputLoudness(ChainBuildState& state)
{
    (*state.settings)[ChainSettings::kInputLoudness] = activeLoudness(*state.take, state.working, state.rate);
}

void ChainBuilder::stageSpectral(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    mapSpectrum(*state.take, state.samples, static_cast<std::size_t>(state.count), state.rate, state.style, s);
    state.takeChanged = false;
    if (s[ChainSettings::kSpectralCleanup] > 0.5f) {
        // W0 is kept so that a second pass can start again from the same input.
        const std::vector<float> before = state.working; // W0
        // The lift profile is zeroed so that the first pass is configured without any lift.
        std::fill(s.data() + ChainSettings::kLiftProfile,
                  s.data() + ChainSettings::kLiftProfile + ChainSettings::kSixthOctaveBands, 0.0f);
        const std::unique_ptr<SpectralCleanup> first = renderSpectral(s, state.rate, state.working);
        s[ChainSettings::kMaxResonanceCut] = first->maxResonanceCutDb;
        s[ChainSettings::kMaxNoiseCut] = first->maxNoiseCutDb;
        s[ChainSettings::kMaxBreathCut] = first->maxBreathCutDb;
        // The lift is derived from the first pass's band cuts only with more than 19 frames and a
        // positive resonance depth.
        if (first->bandCutFrames > 19 && s[ChainSettings::kResonanceDepth] > 0.0f)
            smoothMakeupBins(first->bandCutSumsDb.data(), first->bandCutFrames, s.data() + ChainSettings::kLiftProfile);
        // Any positive lift means the render is redone from W0 with the lift now in the record,
        // and the second pass's meters replace the first's.
        if (*std::max_element(s.data() + ChainSettings::kLiftProfile,
                              s.data() + ChainSettings::kLiftProfile + ChainSettings::kSixthOctaveBands) > 0.0f) {
            state.working = before;
            const std::unique_ptr<SpectralCleanup> second = renderSpectral(s, state.rate, state.working);
            s[ChainSettings::kMaxResonanceCut] = second->maxResonanceCutDb;
            s[ChainSettings::kMaxNoiseCut] = second->maxNoiseCutDb;
            s[ChainSettings::kMaxBreathCut] = second->maxBreathCutDb;
        }
        // The change flag comes from the first pass's cuts only: more than 0.3 dB of resonance or
        // noise cut.
        state.takeChanged = first->maxResonanceCutDb > 0.3f || first->maxNoiseCutDb > 0.3f;
    }
    state.postSpectral = state.working;
}

void ChainBuilder::stageToneFit(ChainBuildState& state)
{
    const TakeAnalysis& take = *state.take;
    if (state.takeChanged) {
        // The cleaned take is analysed again with the original frame classes; an invalid result
        // falls back to the original analysis.
        TakeAnalysis again = analyseTake(state.working.data(), state.count, state.rate, &take.frameClasses);
        if (again.valid) {
            // Frame classes and sibilance energy are carried over from the original analysis.
            again.frameClasses = take.frameClasses;
            again.sibilanceEnergy = take.sibilanceEnergy;
            fitToneEq(again, *state.vocalStyle, state.reference, *state.settings, state.curveOffsets);
            return;
        }
    }
    fitToneEq(take, *state.vocalStyle, state.reference, *state.settings, state.curveOffsets);
}

void ChainBuilder::stageFrontEnd(ChainBuildState& state)
{
    const ChainSettings& s = *state.settings;
    const double rate = state.rate;
    const std::int32_t blockLength = state.blockLength;
    std::vector<float>& w = state.working;
    // The voice mask is built first, because the later dynamic stages read it.
    buildVoiceMask(*state.take, state.count, blockLength, state.voiceMask);

    // Trim.
    GainRamp trim;
    trim.channels = 1;
    trim.coefficient = static_cast<float>(1.0 - std::exp(-1066.67 / rate));
    // Current equals target, so the ramp holds a constant gain: a 6 dB trim is ×1.995.
    trim.current = trim.target =
        static_cast<float>(std::pow(10.0, static_cast<double>(s[ChainSettings::kInputTrim]) * 0.05));
    applyGainRamp(w, blockLength, trim);
    measureLevelProfile(state.trimProfile, w, rate);

    ButterworthFilter lowCut;
    lowCut.prepare(rate, 1, true);
    lowCut.configure(true, s[ChainSettings::kLowCutFrequency], s[ChainSettings::kLowCutSlope], true);

    ChainEq notches;
    notches.prepare(rate, 1);
    {
        ChainEq::Band bands[ChainEq::kMaxBands];
        for (int i = 0; i < ChainEq::kMaxBands; ++i) {
            const auto at = static_cast<std::size_t>(i);
            bands[i] = ChainEq::Band{s[ChainSettings::kHumFrequencies + at], s[ChainSettings::kHumDepths + at],
                                     s[ChainSettings::kHumQs + at]};
        }
        const float count = s[ChainSettings::kHumNotchCount];
        // The count is truncated and held to 8; zero or a negative count gives no notches.
        const int n = count > 0.0f ? static_cast<int>(std::min(count, 8.0f)) : 0;
        notches.setBands(bands, n, 1.0f, true);
    }

    LookaheadGain expander;
    expander.prepare(rate, 1, 1.5f);
    expander.thresholdDb = s[ChainSettings::kExpanderThreshold];
    expander.ratio = std::max(s[ChainSettings::kExpanderRatio], 1.0f);
    // Only a positive carried level widens the range, by 0.85 dB per dB, within 0..24 dB.
    expander.rangeDb =
        std::clamp(s[ChainSettings::kExpanderRange] + 0.85f * std::max(0.0f, state.carriedLevel), 0.0f, 24.0f);
    state.expanderLookahead = expander.lookaheadSamples;

    LevelRider rider;
    rider.prepare(rate, 1);
    rider.setSpeed(s[ChainSettings::kRiderSpeed]);
    rider.fastMeanSquareCoefficient = static_cast<float>(1.0 - std::exp(-12.5 / rate));
    rider.targetLufs = s[ChainSettings::kRiderTarget];
    rider.rangeDb = std::max(0.0f, s[ChainSettings::kRiderRange]);
    rider.gateDb = s[ChainSettings::kRiderPauseGate];
    {
        const long quarter = std::lround(0.025 * rate);
        const long most = std::lround(0.03 * rate);
        // The smaller of 25 and 30 ms, at least one sample: 48000 Hz gives 1200 samples.
        rider.setLookahead(static_cast<int>(std::max(1L, std::min(quarter, most))));
    }
    state.riderLookahead = rider.lookaheadSamples;

    // The plosive key: the trimmed take, late by the expander's look-ahead as W will be.
    const std::size_t n = w.size();
    const auto le = static_cast<std::size_t>(std::max(0, state.expanderLookahead));
    state.plosiveKey.assign(n, 0.0f);
    if (le < n)
        std::memcpy(state.plosiveKey.data() + le, w.data(), sizeof(float) * (n - le));

    const auto b = static_cast<std::size_t>(std::max(blockLength, 1));
    for (std::size_t at = 0; at < n; at += b) {
        StereoBuffer block;
        block.channels[0] = block.channels[1] = w.data() + at;
        const int frames = static_cast<int>(std::min(b, n - at));
        lowCut.process(block, frames);
        notches.process(block, frames);
    }
    // The snapshot is taken after the low cut and notches, before the expander and rider.
    state.preDynamics = w;

    for (std::size_t at = 0; at < n; at += b) {
        StereoBuffer block;
        block.channels[0] = block.channels[1] = w.data() + at;
        const int frames = static_cast<int>(std::min(b, n - at));
        expander.process(block, frames);
        rider.process(block, frames);
    }
    const auto lr = static_cast<std::size_t>(std::max(0, state.riderLookahead));
    // Only the rider's latency is dropped; the expander's stays in W, which is why the key is
    // delayed by it.
    if (n > lr)
        dropLatency(w, lr);
}

void ChainBuilder::stagePlosiveGuard(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    fitPlosiveGuard(*state.take, state.working, state.plosiveKey, state.rate, state.f0Low5, s);
    if (s[ChainSettings::kPlosiveRange] > 0.0f) {
        PlosiveGuard guard;
        guard.prepare(state.rate, 1);
        applyPlosiveGuardSettings(guard, s, 1.0f);
        // A positive detector frequency keys the guard from the key at the same offset as each
        // block; otherwise the guard gets null.
        const bool keyed = s[ChainSettings::kPlosiveDetectorHz] > 0.0f;
        std::vector<float>& w = state.working;
        const std::size_t n = w.size();
        const auto b = static_cast<std::size_t>(std::max(state.blockLength, 1));
        for (std::size_t at = 0; at < n; at += b) {
            StereoBuffer block;
            block.channels[0] = block.channels[1] = w.data() + at;
            guard.process(block, static_cast<int>(std::min(b, n - at)),
                          keyed ? state.plosiveKey.data() + at : nullptr);
        }
    }
    // Swapping with an empty vector frees the key's memory, whether or not the guard ran.
    std::vector<float>().swap(state.plosiveKey);
}

} // namespace sk
