// The builder's dynamics: the corrective EQ with its dynamic Low and Mud bands, the
// tone hold, the low-mid band bank and the two compressors, each compressor's
// threshold searched on a simulation before it is rendered and made up.
#include "builder/ActiveLoudness.h"
#include "builder/BuilderStageRender.h"
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "chain/BandDescriptor.h"
#include "chain/DynamicEqBands.h"
#include "chain/ToneHold.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// Gathers eight consecutive settings starting at first into a band descriptor; first plus seven
// must stay inside the settings.
BandDescriptor slotBand(const ChainSettings& s, std::size_t first)
{
    return BandDescriptor{s[first], s[first + 1], s[first + 2], s[first + 3],
                          s[first + 4], s[first + 5], s[first + 6], s[first + 7]};
}

// Low, Mud, Box and the three notches.
constexpr std::size_t kCorrectiveSlots[6] = {21, 37, 45, 77, 85, 93};

} // namespace

// Density intent scales more on the positive side: i1 = 1 gives 1.7, i1 = -1 gives 0.5, and zero
// gives 1.
float densityFactor(float i1) noexcept
{
    return 1.0f + (i1 >= 0.0f ? 0.7f : 0.5f) * i1;
}

// One-pole coefficient exp(-1/(ms·rate/1000)); 10 ms at 48000 Hz gives exp(-1/480) ≈ 0.998. ms
// must be positive, which the callers here ensure by flooring it.
float compressorTimePole(float ms, double rate) noexcept
{
    return static_cast<float>(std::exp(-1.0 / (static_cast<double>(ms) * 0.001 * rate)));
}

// A one-channel model read from the first or second compressor's slots, with zero makeup and full
// mix. Only the second uses power mode 1 and its own slow release; the first reuses its release.
// The bisections pass the decimated rate when the model runs on decimated envelopes.
CompressorStage builderCompressor(const ChainSettings& s, bool second, float thresholdDb, double rate)
{
    const std::size_t base = second ? ChainSettings::kCompressor2 : ChainSettings::kCompressor1;
    CompressorStage c;
    c.sampleRate = rate;
    c.channels = 1;
    c.powerMode = second ? 1 : 0;
    c.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / rate));
    c.mixGlide = static_cast<float>(1.0 - std::exp(-1066.67 / rate));
    c.attackCoef = compressorTimePole(std::max(s[base + 3], 0.05f), rate);
    c.releaseCoef = compressorTimePole(std::max(s[base + 4], 1.0f), rate);
    c.slowReleaseCoef = second ? compressorTimePole(std::max(s[base + 5], 1.0f), rate) : c.releaseCoef;
    c.slope = 1.0f - 1.0f / std::max(s[base + 1], 1.0f);
    c.kneeDb = std::max(s[base + 2], 0.0f);
    c.thresholdDb = thresholdDb;
    c.makeupDb = 0.0f;
    c.mix = c.mixTarget = 1.0f;
    return c;
}

void ChainBuilder::stageCorrectiveEq(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const float* p = state.vocalStyle->stage;
    // Both measurements take the settings and run before the band slots are read from them below.
    measureBandLevels(*state.take, state.working, state.rate, state.blockLength, state.voiceMask, 1, p[45], s);
    measureBandLevels(*state.take, state.working, state.rate, state.blockLength, state.voiceMask, 3, p[45], s);
    // A fresh EQ per buffer keeps filter state from the working signal out of the pre-dynamics
    // copy; both buffers get the same bands.
    for (std::vector<float>* x : {&state.working, &state.preDynamics}) {
        CorrectiveEq eq;
        eq.prepare(state.rate, 1);
        for (int k = 0; k < CorrectiveEq::kBands; ++k)
            eq.setBand(k, slotBand(s, kCorrectiveSlots[k]), true);
        renderUnitBlocks(eq, *x, state.blockLength);
    }
}

void ChainBuilder::stageToneHold(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    fitToneHold(*state.take, state.working, state.rate, s);
    // The negated test also skips a NaN reach; only a positive reach renders the hold.
    if (!(s[ChainSettings::kToneHoldReach] > 0.0f))
        return;
    ToneHold hold;
    hold.prepare(state.rate, 1);
    hold.targetDb = s[ChainSettings::kToneHoldTarget];
    hold.reachDb = std::clamp(s[ChainSettings::kToneHoldReach], 0.0f, 6.0f);
    hold.floorDb = s[ChainSettings::kToneHoldFloor];
    renderUnitBlocks(hold, state.working, state.blockLength);
}

void ChainBuilder::stageLowMidBank(ChainBuildState& state)
{
    runLowMidBank(state, kStyleBankTargets[static_cast<std::size_t>(state.row)]);
}

void runLowMidBank(ChainBuildState& state, const std::array<float, 53>& row)
{
    ChainSettings& s = *state.settings;
    s.resetBandBanks(state.rate);
    s[ChainSettings::kBandBanksOn] = 1.0f;
    // The banks are reset and switched on either way; if none of the six row entries 7 to 12 is
    // positive, no fit runs and the reset banks stand.
    if (!std::any_of(row.begin() + 7, row.begin() + 13, [](float a) { return a > 0.0f; }))
        return;
    float scratch = 0.0f;
    ChainBuilder::fitBandSpread(*state.take, state.working, state.rate, state.blockLength,
                                s.data() + ChainSettings::kLowBandBank, 6, kLowBandBankProfile, row.data() + 1,
                                row.data() + 7, nullptr, nullptr, s[ChainSettings::kLowBankVowelReduction], scratch,
                                "low bank ", nullptr, nullptr);
}

void ChainBuilder::stageCompressor1(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const TakeAnalysis& take = *state.take;
    const float* p = state.vocalStyle->stage;
    const double rate = state.rate;
    const std::int32_t b = state.blockLength;
    std::vector<float>& w = state.working;
    const float f = densityFactor(state.intentDensity);

    const float band1 = std::max(1.75f * s[ChainSettings::kBodyFrequency], s[ChainSettings::kMudFrequency]);
    // The low-mid band sits at the larger of 1.75 × body and the mud frequency, held to 200..650
    // Hz; body 150 and mud 240 give 262.5 Hz.
    s[ChainSettings::kLowMidFrequency] = band1 < 200.0f ? 200.0f : std::min(band1, 650.0f);
    s[ChainSettings::kLowMidQ] = 1.4f;
    s[ChainSettings::kPresenceBandFrequency] = s[ChainSettings::kPresenceFrequency] < 2500.0f
                                                   ? 2500.0f
                                                   : std::min(s[ChainSettings::kPresenceFrequency], 4800.0f);
    s[ChainSettings::kPresenceBandQ] = 1.4f;
    const float level =
        measureBandEnvelope(take, w, rate, b, state.voiceMask, s[ChainSettings::kLowMidFrequency],
                            s[ChainSettings::kLowMidQ], 60.0f, -5.0f, s.data() + ChainSettings::kLowMidWeights);
    s[ChainSettings::kLowMidThreshold] = s[ChainSettings::kLowMidStartThreshold] = level;
    s[ChainSettings::kLowMidRange] = 0.0f;

    s[ChainSettings::kComp1Ratio] = p[8];
    s[ChainSettings::kComp1Knee] = p[9];
    s[ChainSettings::kComp1Attack] = p[10];
    s[ChainSettings::kComp1Release] = p[11];
    s[ChainSettings::kComp1Mix] = 1.0f;

    // The lower bound wins where the two cross.
    float r1 = (p[12] - 5.5f + 0.5f * take.crestDb) * f;
    // Example: p[12] 6, crest 15 dB and f 1 give 6 - 5.5 + 7.5 = 8 dB, then held between
    // p[13]·min(f,1) and p[14]·max(f,1).
    r1 = std::max(std::min(r1, p[14] * std::max(f, 1.0f)), p[13] * std::min(f, 1.0f));
    s[ChainSettings::kComp1TargetReduction] = r1;

    DecimatedEnvelopes e1;
    decimateEnvelopes(e1, w, nullptr, rate);
    float lo = -70.0f, hi = 0.0f;
    // Bisection over -70..0 dB: nine halvings leave a 70/512 ≈ 0.14 dB bracket. More reduction
    // than r1 means the threshold is too low, so lo moves up.
    for (int round = 0; round < 9; ++round) {
        const float t = 0.5f * (lo + hi);
        CompressorStage model = builderCompressor(s, false, t, e1.rate);
        float q = 0.0f, mean = 0.0f;
        simulateCompressorDecimated(e1, b, state.voiceMask, model, q, mean);
        (q > r1 ? lo : hi) = t;
    }
    s[ChainSettings::kComp1Threshold] = 0.5f * (lo + hi);

    float q95 = 0.0f;
    {
        // The bisected threshold is simulated once at full rate, and its q95 is what gets recorded
        // as the stage's reduction.
        CompressorStage model = builderCompressor(s, false, s[ChainSettings::kComp1Threshold], rate);
        float mean = 0.0f;
        simulateCompressor(w, b, state.voiceMask, model, q95, mean);
    }
    s[ChainSettings::kComp1ReductionRecord] = s[ChainSettings::kComp1Reduction] = q95;

    // Loudness before compression, the reference for both makeup probes and for the final makeup.
    const float l0 = activeLoudness(take, w, rate);
    s[ChainSettings::kComp1SecondReduction] = std::max(10.0f, 2.0f * r1);
    const float scale = std::max(0.1f, 1.0f - 1.0f / s[ChainSettings::kComp1Ratio]);
    // The probe holds pointers to these locals, so it is valid only for the two calls below.
    const CompressorProbe probe{&s, &s[ChainSettings::kComp1Threshold], &r1, &scale};
    s[ChainSettings::kComp1HalfMakeup] = comp1LoudnessDrop(take, w, rate, b, probe, l0);
    s[ChainSettings::kComp1SecondMakeup] = comp1LoudnessDropFromLevel(take, w, rate, b, probe, l0);

    CompressorStage unit = builderCompressor(s, false, s[ChainSettings::kComp1Threshold], rate);
    renderCompressor(unit, w, b);
    const float l1 = activeLoudness(take, w, rate);
    // Makeup restores the loudness the render lost, held to 0..18 dB: l0 -20 and l1 -23 give 3 dB.
    s[ChainSettings::kComp1Makeup] = std::clamp(l0 - l1, 0.0f, 18.0f);
    // Per-dB makeup divides by the reduction floored at 0.5 dB, so a near-zero reduction cannot
    // blow it up.
    s[ChainSettings::kComp1MakeupPerDb] = s[ChainSettings::kComp1Makeup] / std::max(0.5f, q95);
    applyGainDb(w, s[ChainSettings::kComp1Makeup]);
}

void ChainBuilder::stageCompressor2(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const TakeAnalysis& take = *state.take;
    const float* p = state.vocalStyle->stage;
    const double rate = state.rate;
    const std::int32_t b = state.blockLength;
    std::vector<float>& w = state.working;
    const float i1 = state.intentDensity;
    const float f = densityFactor(i1);

    s[ChainSettings::kComp2Ratio] = p[15];
    s[ChainSettings::kComp2Knee] = p[16];
    s[ChainSettings::kComp2Attack] = p[17];
    s[ChainSettings::kComp2FastRelease] = p[18];
    s[ChainSettings::kComp2SlowRelease] = p[19];

    float g = p[20];
    if (state.reference != nullptr) {
        const float r = (*state.reference)[49];
        // A reference overrides the style's spread target with its entry 49, held to 2.5..8.
        g = r < 2.5f ? 2.5f : std::min(r, 8.0f);
    }
    // Density narrows or widens the target: i1 = 1 gives ×0.7, and i1 = -1 gives ×1.4.
    g *= 1.0f - (i1 >= 0.0f ? 0.3f : 0.4f) * i1;

    // The routine K-weights the key itself, so W goes in as its own key.
    DecimatedEnvelopes e2;
    decimateEnvelopes(e2, w, &w, rate);
    // Simulates the second compressor at threshold t on the decimated envelopes and reports its
    // mean reduction and the spread.
    auto stats = [&](float t, float& mean, float& spread) {
        CompressorStage model = builderCompressor(s, true, t, e2.rate);
        comp2EnvelopeStats(take, e2, rate, b, state.voiceMask, model, mean, spread);
    };
    float a2 = 0.0f, spread = 0.0f;
    // A 100 dB threshold sits far above the signal, so this pass measures the uncompressed voice
    // spread.
    stats(100.0f, a2, spread);
    s[ChainSettings::kVoiceSpread] = spread;

    float lo = -70.0f, hi = 0.0f;
    // Finds the highest threshold that keeps the spread within g: a spread at or under g moves lo
    // up.
    for (int round = 0; round < 9; ++round) {
        const float t = 0.5f * (lo + hi);
        stats(t, a2, spread);
        (spread <= g ? lo : hi) = t;
    }
    float t2 = 0.5f * (lo + hi);
    // Rerun at the final threshold so that a2 and spread match t2 rather than the last probe.
    stats(t2, a2, spread);

    // Wider takes allow more mean reduction: spreadDb 16 gives wd 1.3, held to 1..1.5.
    const float wd = std::clamp(0.05f * take.spreadDb + 0.5f, 1.0f, 1.5f);
    const float bLo = std::min(f, 1.0f) * p[21];
    const float bHi = std::max(f, 1.0f) * wd * p[22];
    // If the mean reduction falls outside the band, a second bisection moves the threshold to the
    // nearer bound, replacing the spread-based result.
    if (a2 < bLo || a2 > bHi) {
        const float target = a2 < bLo ? bLo : bHi;
        lo = -70.0f;
        hi = 0.0f;
        for (int round = 0; round < 9; ++round) {
            const float t = 0.5f * (lo + hi);
            stats(t, a2, spread);
            (a2 > target ? lo : hi) = t;
        }
        t2 = 0.5f * (lo + hi);
        stats(t2, a2, spread);
    }
    s[ChainSettings::kComp2Threshold] = t2;
    s[ChainSettings::kComp2MeanReduction] = s[ChainSettings::kComp2TargetReduction] =
        s[ChainSettings::kComp2ReductionRecord] = a2;

    const float l2 = activeLoudness(take, w, rate);
    s[ChainSettings::kComp2SecondReduction] = std::max(8.0f, 2.0f * a2);
    const float scale = std::max(0.1f, 1.0f - 1.0f / s[ChainSettings::kComp2Ratio]);
    const CompressorProbe probe{&s, &t2, &a2, &scale};
    s[ChainSettings::kComp2HalfMakeup] = comp2LoudnessDrop(take, w, rate, b, probe, l2);
    s[ChainSettings::kComp2SecondMakeup] = comp2LoudnessDropFromLevel(take, w, rate, b, probe, l2);

    // Makeup follows the same render-and-measure steps as the first compressor.
    CompressorStage unit = builderCompressor(s, true, t2, rate);
    renderCompressor(unit, w, b);
    const float l3 = activeLoudness(take, w, rate);
    s[ChainSettings::kComp2Makeup] = std::clamp(l2 - l3, 0.0f, 18.0f);
    s[ChainSettings::kComp2MakeupPerDb] = s[ChainSettings::kComp2Makeup] / std::max(0.5f, a2);
    applyGainDb(w, s[ChainSettings::kComp2Makeup]);
}

} // namespace sk
