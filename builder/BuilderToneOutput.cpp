// The builder's tone and output: the tone EQ with its dynamic Presence band, the first
// de-esser and the high band bank (both rendered by their fits), the saturation, and
// the output gain that brings the rendered voice to -18 LUFS with the level references
// the knob re-fit reads.
#include "builder/ActiveLoudness.h"
#include "builder/BuilderStageRender.h"
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "chain/BandDescriptor.h"
#include "chain/DynamicEqBands.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/ChainModel.h"
#include "dsp/OversampledSaturator.h"
#include "dsp/TakeMeasures.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// The eight floats from index first are packed in order into a BandDescriptor.
BandDescriptor slotBand(const ChainSettings& s, std::size_t first)
{
    return BandDescriptor{s[first], s[first + 1], s[first + 2], s[first + 3],
                          s[first + 4], s[first + 5], s[first + 6], s[first + 7]};
}

// Body, Presence, Air.
constexpr std::size_t kToneSlots[3] = {29, 53, 61};

// Only the five biquad coefficients are copied into the air filter.
void copyAir(OversampledSaturator::AirFilter& f, const BiquadCoeffs& c) noexcept
{
    f.b0 = c.b0;
    f.b1 = c.b1;
    f.b2 = c.b2;
    f.a1 = c.a1;
    f.a2 = c.a2;
}

} // namespace

// Reference float 50 is held to 8..22, so 5 gives 8 and 30 gives 22. A null reference gives the
// style's target.
float deEsserExcessTarget(const ReferenceProfile* reference, float styleTarget) noexcept
{
    if (reference == nullptr)
        return styleTarget;
    const float e = (*reference)[50];
    return e < 8.0f ? 8.0f : std::min(e, 22.0f);
}

// Example: sibilance at 6000 Hz gives 3300 Hz; at 4000 Hz the 2200 Hz result rises to 2800.
float saturationToneHz(float sibilanceHz) noexcept
{
    const float f = 0.55f * sibilanceHz;
    return f < 2800.0f ? 2800.0f : std::min(f, 4500.0f);
}

// The Presence band is measured before the EQ renders, on the working take as the earlier stages
// left it. Its threshold and start threshold come from the 80th-percentile band envelope, with
// -16.5 as the fallback. The EQ then renders both the working take and the pre-dynamics copy, so
// the later level match compares signals with the same tone.
void ChainBuilder::stageToneEq(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const float* p = state.vocalStyle->stage;
    const float level = measureBandEnvelope(*state.take, state.working, state.rate, state.blockLength, state.voiceMask,
                                            s[ChainSettings::kPresenceBandFrequency], s[ChainSettings::kPresenceBandQ],
                                            80.0f, -16.5f, s.data() + ChainSettings::kHighWeights);
    s[ChainSettings::kPresenceBandThreshold] = s[ChainSettings::kPresenceStartThreshold] = level;
    s[ChainSettings::kPresenceBandRange] = 0.0f;
    measureBandLevels(*state.take, state.working, state.rate, state.blockLength, state.voiceMask, 5, p[45], s);
    for (std::vector<float>* x : {&state.working, &state.preDynamics}) {
        ToneEq eq;
        eq.prepare(state.rate, 1);
        // Band k of the EQ is read from the slot at kToneSlots[k], after measureBandLevels has
        // written the Presence slot.
        for (int k = 0; k < ToneEq::kBands; ++k)
            eq.setBand(k, slotBand(s, kToneSlots[k]), true);
        renderUnitBlocks(eq, *x, state.blockLength);
    }
}

void ChainBuilder::stageDeEsser(ChainBuildState& state)
{
    const float* p = state.vocalStyle->stage;
    // The target is the reference's excess when one is given, else the style's value; fitDeEsser
    // de-esses the working take in place.
    const float target = deEsserExcessTarget(state.reference, p[23]);
    fitDeEsser(*state.take, state.working, state.rate, state.blockLength, target, p[24], *state.settings);
}

// The high bands are measured on a scoped copy of the unprocessed input, which is freed before the
// fit. The row is read in eight-float slices from floats 13, 21, 29, 37 and 45, matching the
// bank's eight bands. The slices go to the spread targets, A limits, sibilant floors, B limits and
// offsets, in parameter order.
void ChainBuilder::stageSibilanceBank(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const auto& row = kStyleBankTargets[static_cast<std::size_t>(state.row)];
    HighBandsResult h;
    {
        // The high bands are measured on the unprocessed take.
        const std::vector<float> input(state.samples, state.samples + state.count);
        measureHighBands(h, *state.take, input, state.rate);
    }
    fitBandSpread(*state.take, state.working, state.rate, state.blockLength, s.data() + ChainSettings::kHighBandBank, 8,
                  kHighBandBankProfile, row.data() + 13, row.data() + 21, row.data() + 29, row.data() + 37,
                  s[ChainSettings::kHighBankVowelReduction], s[ChainSettings::kHighBankSibilantReduction], "high bank",
                  &h, row.data() + 45);
}

void ChainBuilder::stageSaturationOutput(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const TakeAnalysis& take = *state.take;
    const float* p = state.vocalStyle->stage;
    const double rate = state.rate;
    std::vector<float>& w = state.working;

    s[ChainSettings::kSaturatorCurve] = 0.0f;
    s[ChainSettings::kSaturatorDrive] = p[25];
    s[ChainSettings::kSaturatorMix] = p[26];
    // Air is used only when the take reaches 9 kHz.
    s[ChainSettings::kSaturatorAir] = take.topHz >= 9000.0f ? p[46] : 0.0f;
    s[ChainSettings::kSaturatorAirHz] = saturationToneHz(take.sibilanceHz);
    // The level histogram is taken from the working take before the saturator renders it.
    measureLevelHistogram(take, w, static_cast<std::int64_t>(w.size()), s);

    {
        OversampledSaturator sat;
        sat.prepare(rate, 1);
        const float typeValue = std::trunc(s[ChainSettings::kSaturatorCurve]);
        // The curve value is truncated and mapped to 0..2: 2 and above give 2, 1 gives 1, and
        // zero, negatives and NaN give 0.
        const int type = typeValue >= 2.0f ? 2 : (typeValue > 0.0f ? static_cast<int>(typeValue) : 0);
        if (type != sat.curveType) {
            sat.curveType = type;
            sat.setDrive(sat.driveSetting);
        }
        sat.setDrive(s[ChainSettings::kSaturatorDrive]);
        const double oversampled = 8.0 * rate;
        // The air high-passes are designed at 8 × rate. f is held to 1500 Hz..0.35 × rate, and
        // each corner to 5 Hz..just under half the oversampled rate. Example at 48 kHz with f =
        // 3300: corners of 3300 and 5610 Hz.
        const double f = std::min<double>(std::max(s[ChainSettings::kSaturatorAirHz], 1500.0f), 0.35 * rate);
        auto corner = [&](double hz) { return std::min(std::max(hz, 5.0), 0.4995 * oversampled); };
        const BiquadCoeffs hp1 = designBiquadCookbook(kBiquadHighPass, oversampled, corner(f), 0.7071, 0.0);
        const BiquadCoeffs hp2 =
            designBiquadCookbook(kBiquadHighPass, oversampled, corner(std::min(0.45 * rate, 1.7 * f)), 0.7071, 0.0);
        for (OversampledSaturator::Channel& ch : sat.state) {
            copyAir(ch.air1, hp1);
            copyAir(ch.air2, hp2);
        }
        // The mix and air values are set equal to their targets so that the render does not ramp
        // in from the unit's defaults.
        sat.mix = sat.mixTarget = std::clamp(s[ChainSettings::kSaturatorMix], 0.0f, 1.0f);
        sat.air = sat.airTarget = std::clamp(s[ChainSettings::kSaturatorAir], 0.0f, 1.0f);
        renderUnitBlocks(sat, w, state.blockLength);
    }

    // The upper sibilance fit reads the take after saturation.
    fitUpperSibilance(take, w, rate, s);

    const float ls = activeLoudness(take, w, rate);
    // Example: an active loudness of -23 gives +5 dB, held to ±24.
    s[ChainSettings::kOutputGain] = std::clamp(-18.0f - ls, -24.0f, 24.0f);

    {
        LevelProfile out;
        LevelProfile pre;
        measureLevelProfile(out, w, rate);
        measureLevelProfile(pre, state.preDynamics, rate);
        // The pre-dynamics copy's memory is released after its last measure here.
        std::vector<float>().swap(state.preDynamics);
        // ref is the output's loudness after the output gain and a -1 dB ceiling. Both matchers
        // give the output-gain change that brings their profile to it.
        const float ref = levelAfterGain(out, s[ChainSettings::kOutputGain], -1.0f);
        const MakeupCapture capture{&s, &ref};
        s[ChainSettings::kLevelMatchPreDynamics] = matchMakeupGain(capture, pre);
        s[ChainSettings::kLevelMatchTrimmed] = matchMakeupGain(capture, state.trimProfile);
    }
    // The prediction uses the truncated curve value, not the clamped type used in the render.
    s[ChainSettings::kSaturationReference] = predictSaturation(
        s.data() + ChainSettings::kLevelHistogram, static_cast<int>(std::trunc(s[ChainSettings::kSaturatorCurve])),
        s[ChainSettings::kSaturatorDrive], s[ChainSettings::kSaturatorMix]);

    // The output gain is applied only after the references are measured. The loudness and the
    // K-weighted spread are then taken on the gained voice.
    applyGainDb(w, s[ChainSettings::kOutputGain]);
    s[ChainSettings::kOutputLoudness] = activeLoudness(take, w, rate);
    std::vector<float> weighted;
    kWeight(weighted, w, rate);
    s[ChainSettings::kRenderedSpread] =
        vocalSpread(weighted.data(), static_cast<std::uint64_t>(weighted.size()), rate, take);
}

} // namespace sk
