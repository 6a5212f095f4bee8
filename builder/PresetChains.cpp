/*
 * Builds and adjusts vocal chain settings without analysing a take. buildPresetChain fills a whole
 * chain from a vocal style table, using a fixed voice model per category, flat tone bands and a
 * stock level histogram. applyPresets instead starts from an analysed base chain and lays a vocal
 * preset row and/or an effects preset over it. applyPresetTone runs first and writes the tone
 * slots, because applyPresetBanks reads the output's EQ through EqChange while it moves each
 * threshold. applyPresetBanks then fits the bank thresholds, the compressors, the ranges, the
 * de-esser and the saturation, sets the output gain that holds loudness, and finishes with the
 * reverb, echo and short delay sends.
 */
#include "builder/PresetChains.h"

#include "builder/SendCalibration.h"
#include "dsp/ChainModel.h"
#include "engine/records/ThirdOctaveCurve.h"
#include "engine/records/VocalStyle.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// Bounds that come from tables may cross; the upper one wins then, never undefined.
float clampTo(double x, double lo, double hi) noexcept
{
    // A NaN x comes out as lo, or as hi when the bounds cross, because std::max keeps its first
    // argument when the comparison fails.
    return static_cast<float>(std::min(hi, std::max(lo, x)));
}

// Band masks for eqLoudnessChange; the bit positions follow the tone slot order used below, Low
// Cut at bit 0 up to High Cut at bit 7.
constexpr unsigned kBandLowCut = 1u << 0;
constexpr unsigned kBandLow = 1u << 1;
[[maybe_unused]] constexpr unsigned kBandBody = 1u << 2; // no preset names the body band alone
constexpr unsigned kBandMud = 1u << 3;
constexpr unsigned kBandBox = 1u << 4;
constexpr unsigned kAllBands = 0xFFu;

constexpr std::size_t kTone = ChainSettings::kToneSlots;
constexpr std::size_t kSlot = ChainSettings::kSlotSize;

// First float of a tone slot: 0 Low Cut .. 7 High Cut.
constexpr std::size_t slot(int index) noexcept { return kTone + kSlot * static_cast<std::size_t>(index); }

// How far a compressor's threshold must sit under the level for a reduction, per dB.
double slopeOf(double ratio) noexcept
{
    // Ratio 4 gives 0.75, so a 6 dB reduction needs the threshold 8 dB under the level; a ratio of
    // 1 or less gives 0.
    const double s = 1.0 - 1.0 / std::max(ratio, 1.0);
    // The 0.1 floor keeps every division by the slope finite, even for ratios at or below 1.
    return s <= 0.1 ? 0.1 : s;
}

// The make-up a target reduction G needs, from the model points the base carries:
// its make-up c0 at reduction G0, the make-up h at half the reduction, and a second
// point (g2, c2).
double modelMakeup(double G, double c0, double G0, double halfPoint, double g2, double c2) noexcept
{
    // No reduction or a negligible make-up needs no make-up, and this also keeps the logs below
    // away from zero and negative arguments.
    if (G <= 0.0 || c0 <= 0.05)
        return 0.0;
    // M is at least 0.5, so log(M / u) is never zero.
    const double M = std::max(0.5, G0);
    double p = 0.0;
    double x = 0.0;
    double reference = 0.0;
    // Below M, a power law runs through (u, h) and (M, c0). The default h = 0.574·c0 at u = M/2
    // gives an exponent near 0.8. Example: c0 = 6 and G0 = 10 give h ≈ 3.44, u = 5 and p ≈ 0.8, so
    // G = 5 returns about 3.44.
    if (G <= M) {
        double h = 0.574 * c0;
        double u = 0.5 * M;
        // The carried half point replaces the default only when it and G0 are large enough to give
        // a usable log.
        if (halfPoint > 0.02 && 0.5 * G0 > 0.1 && M > 0.5 * G0) {
            h = halfPoint;
            u = 0.5 * G0;
        }
        p = std::log(c0 / h) / std::log(M / u);
        x = G / u;
        reference = h;
    } else {
        // Above M, the exponent comes from the second point only when that point lies above and to
        // the right of (M, c0); otherwise log(1.741)/log 2 is again about 0.8.
        if (c0 < c2 && M < g2)
            p = std::log(c2 / c0) / std::log(g2 / M);
        else
            p = std::log(1.741) / std::log(2.0);
        x = G / M;
        reference = c0;
    }
    // The exponent is kept to 0.3..1.6. At G = M the lower branch gives exactly c0, so both
    // branches meet. Example above M: c0 = 6, M = 10, G = 20 gives 6·2^0.8 ≈ 10.4.
    return reference * std::pow(x, std::clamp(p, 0.3, 1.6));
}

// Zero below −3, a quadratic knee up to +3, then 0.75·t. At t = 3 both pieces give 2.25 with slope
// 0.75, so the curve and its slope are continuous.
double rampPlain(double t) noexcept
{
    if (t <= -3.0)
        return 0.0;
    if (t < 3.0)
        return (t + 3.0) * (t + 3.0) * 0.0625;
    return 0.75 * t;
}

// Narrower knee for the sibilance bank: ±2. At t = 2 both pieces give 1.6 with slope 0.8.
double rampSibilance(double t) noexcept
{
    if (t <= -2.0)
        return 0.0;
    if (t < 2.0)
        return (t + 2.0) * (t + 2.0) * 0.1;
    return 0.8 * t;
}

// Style value k: 0..23 the tone curve, 24..71 the stage values.
float styleValue(const VocalStyle& s, int k) noexcept { return k < 24 ? s.toneCurve[k] : s.stage[k - 24]; }

float echoNoteFactor(float timing) noexcept
{
    // Whole timings 2..8 index this table, so 3 gives 0.75 and 7 gives 0.25. A fractional or
    // out-of-range timing such as 2.5 gives 1.
    static constexpr float kFactors[7] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 0.25f, 1.0f / 3.0f};
    const long t = std::lround(timing);
    if (timing == static_cast<float>(t) && t >= 2 && t <= 8)
        return kFactors[t - 2];
    return 1.0f;
}

// A fixed 40-bin level histogram that buildPresetChain copies into the chain, so predictSaturation
// has a level distribution without a take.
constexpr float kPresetHistogram[40] = {
    0.0003f, 0.0004f, 0.0005f, 0.0007f, 0.0009f, 0.0012f, 0.0017f, 0.0022f, 0.0028f, 0.0036f,
    0.0048f, 0.0061f, 0.0077f, 0.01f,   0.0123f, 0.0149f, 0.0181f, 0.0213f, 0.0244f, 0.0282f,
    0.0322f, 0.0383f, 0.0456f, 0.0543f, 0.0653f, 0.079f,  0.093f,  0.1032f, 0.1055f, 0.0889f,
    0.058f,  0.0367f, 0.0233f, 0.0109f, 0.003f,  0.0004f, 0.0001f, 0.0f,    0.0f,    0.0f};

} // namespace

VoiceModel presetVoiceModel(int category) noexcept
{
    // Category 1 gives 215 Hz, 2 gives 160 Hz, and any other value gives 125 Hz.
    const double f0 = category == 1 ? 215.0 : category == 2 ? 160.0 : 125.0;
    VoiceModel m;
    // m[0] stays 0, so presetRangesDeEsserAndSaturation never treats this model as dark.
    m[0] = 0.0f;
    m[1] = static_cast<float>(f0);
    m[2] = static_cast<float>(0.78 * f0);
    m[3] = static_cast<float>(0.82 * f0);
    m[4] = static_cast<float>(1.45 * f0);
    // buildPresetChain reads m[5] as the sibilance frequency for both de-essers.
    m[5] = category == 1 ? 7800.0f : 6300.0f;
    m[6] = 14000.0f;
    m[7] = 0.0f;
    for (std::size_t k = 0; k < VoiceModel::kPoints; ++k) {
        // Points step a sixth of an octave from 50 Hz: k = 6 is 100 Hz and k = 12 is 200 Hz.
        const double f = 50.0 * std::pow(2.0, static_cast<double>(k) / 6.0);
        double level = thirdOctaveCurveAt(kVocalStyles[0].toneCurve, static_cast<float>(f));
        // Below the pitch the curve falls 12 dB per octave: with f0 = 125 Hz, the point at 62.5 Hz
        // drops 12 dB.
        if (f < f0)
            level -= 12.0 * std::log2(f0 / f);
        m[VoiceModel::kToneLevels + k] = static_cast<float>(level);
        // Only points from 0.8·f0 up to 14 kHz count, so the rolled-off region below the voice
        // carries no weight.
        m[VoiceModel::kWeights + k] = (f >= 0.8 * f0 && f <= 14000.0) ? 1.0f : 0.0f;
    }
    return m;
}

// Maps a vocal row's values into the effects preset layout, so a vocal preset without an effects
// preset can drive applyPresetBanks.
void fxValuesFromVocal(const VocalPreset& row, float fx[FxPreset::kValueCount]) noexcept
{
    const float* v = row.values;
    for (int k = 0; k <= 7; ++k)
        fx[k] = v[13 + k];
    // Multipliers of 1 keep the base's expander and plosive ranges unchanged.
    fx[8] = 1.0f;
    fx[9] = 1.0f;
    fx[10] = v[21];
    // Zero depths clamp each bank's depth to 0, so solveBankThreshold returns the base start value
    // for it.
    fx[11] = fx[12] = fx[13] = 0.0f;
    for (int k = 14; k <= 21; ++k)
        fx[k] = v[k + 8];
    fx[22] = v[30];
    fx[23] = v[31];
    // A zero low pass lets presetReverb choose one from the room size.
    fx[24] = 0.0f;
    for (int k = 25; k <= 28; ++k)
        fx[k] = v[k + 7];
    fx[29] = v[36];
    // A fixed 350 Hz echo high pass.
    fx[30] = 350.0f;
    fx[31] = v[37];
    fx[32] = v[38];
    fx[33] = v[39];
    fx[34] = 1.0f;
    fx[35] = v[40];
    fx[36] = 0.0f;
}

void applyPresets(ChainSettings& out, const ChainSettings& base, const VocalPreset* vocal, int vocalNumber,
                  const FxPreset* fx, int fxNumber, const VoiceModel& model, double rate)
{
    // Copying base first leaves every field the presets do not touch at the base's value.
    out = base;
    out[ChainSettings::kVocalPreset] = vocal ? static_cast<float>(vocalNumber) : 0.0f;
    out[ChainSettings::kFxPreset] = fx ? static_cast<float>(fxNumber) : 0.0f;
    // Tone has to be written before the banks, because their thresholds read out's EQ. With a
    // vocal row but no effects preset, the row itself supplies the effect values.
    if (vocal) {
        applyPresetTone(out, base, *vocal);
        if (fx) {
            applyPresetBanks(out, base, fx->values, model, rate);
        } else {
            float values[FxPreset::kValueCount];
            fxValuesFromVocal(*vocal, values);
            applyPresetBanks(out, base, values, model, rate);
        }
    } else if (fx) {
        applyPresetBanks(out, base, fx->values, model, rate);
    }
}

void applyPresetTone(ChainSettings& out, const ChainSettings& base, const VocalPreset& row) noexcept
{
    const float* v = row.values;
    const std::size_t lowCut = slot(0);
    // v[8] scales the base cut frequency: 1.2 on a 100 Hz cut gives 120 Hz, kept to 30..600 Hz.
    out[lowCut + ChainSettings::kSlotFrequency] =
        clampTo(static_cast<double>(v[8]) * base[lowCut + ChainSettings::kSlotFrequency], 30.0, 600.0);
    // A slope is taken only when the row gives a positive one; otherwise the base's slope stays.
    if (v[9] > 0.0f)
        out[lowCut + ChainSettings::kSlotSlope] = v[9];
    out[lowCut] = 1.0f;

    // Low, Body, Mud, Box, Presence, Air take the steps of values 0..5.
    for (int b = 0; b < 6; ++b) {
        const std::size_t s = slot(b + 1);
        // Steps add to the gain already in out, which equals base's gain when called after the
        // copy in applyPresets.
        out[s + ChainSettings::kSlotGain] =
            clampTo(static_cast<double>(out[s + ChainSettings::kSlotGain]) + v[b], -12.0, 12.0);
        // A band is switched on by a real gain or a dynamic amount, and switched off only when it
        // has neither.
        out[s] =
            (std::fabs(out[s + ChainSettings::kSlotGain]) > 0.05f || out[s + ChainSettings::kSlotDynamicAmount] > 0.01f)
                ? 1.0f
                : 0.0f;
    }
    // Frequencies for slots 5 and 6 are replaced only when the row gives positive values.
    if (v[6] > 0.0f)
        out[slot(5) + ChainSettings::kSlotFrequency] = v[6];
    if (v[7] > 0.0f)
        out[slot(6) + ChainSettings::kSlotFrequency] = v[7];

    // A fuller body pulls the mud down with it unless the row shapes the mud itself.
    if (v[1] > 1.0f && v[2] >= 0.0f) {
        const std::size_t mud = slot(3);
        const float limit = -0.4f * v[1];
        if (out[mud + ChainSettings::kSlotGain] > limit)
            out[mud + ChainSettings::kSlotGain] = limit;
        out[mud] = 1.0f;
    }
    // Only slots 1, 3 and 5 take the dynamic scale v[12]. A scaled amount can switch a band on
    // here but never off.
    for (int b : {1, 3, 5}) {
        const std::size_t s = slot(b);
        out[s + ChainSettings::kSlotDynamicAmount] =
            clampTo(static_cast<double>(out[s + ChainSettings::kSlotDynamicAmount]) * v[12], 0.0, 9.0);
        if (out[s + ChainSettings::kSlotDynamicAmount] > 0.01f)
            out[s] = 1.0f;
    }
    // The High Cut is touched only for a positive frequency; its slope defaults to 24.
    if (v[10] > 0.0f) {
        const std::size_t highCut = slot(7);
        out[highCut] = 1.0f;
        out[highCut + ChainSettings::kSlotFrequency] = v[10];
        out[highCut + ChainSettings::kSlotSlope] = v[11] > 0.0f ? v[11] : 24.0f;
    }
}

namespace {

// The change the preset's tone EQ makes against the base's at a frequency. It reads
// the output's EQ as it stands at each call.
struct EqChange {
    // Both pointers point into the settings arrays, so changes made to out's tone slots after
    // construction show in later calls.
    const float* baseEq;
    const float* outEq;
    double r;
    double operator()(double hz) const { return eqResponseChangeDb(baseEq, outEq, r, hz); }
};

// Band banks: depth, threshold solved over the base's weights, moved with the EQ.
void fitBankThresholds(ChainSettings& out, const ChainSettings& base, const float* fx, const EqChange& eqChange,
                       double eqAt1k)
{
    // Each bank reads its depth from its fx index, capped at its own maximum, and solves a
    // threshold shift so that the weighted reduction over the base's weights equals targetScale ×
    // depth. Example: depth 6 with scale 0.55 aims at 3.3. The third bank uses the sibilance ramp.
    const double r = eqChange.r;
    struct Bank {
        int fxIndex;
        double depthMax;
        std::size_t depthFloat, weights, start;
        double targetScale;
        int ramp;
        std::size_t frequency, threshold;
    };
    static constexpr Bank kBanks[3] = {
        {13, 12.0, 224, 240, 233, 0.55, 0, 221, 223},
        {12, 10.0, 228, 264, 234, 0.3, 0, 225, 227},
        {11, 14.0, 232, 288, 235, 0.5, 1, 229, 231},
    };
    for (const Bank& bank : kBanks) {
        const float depth = clampTo(fx[bank.fxIndex], 0.0, bank.depthMax);
        out[bank.depthFloat] = depth;
        const float shift = solveBankThreshold(base.data() + bank.weights, base[bank.start], depth,
                                               static_cast<float>(bank.targetScale * depth), bank.ramp);
        // The frequency is capped at 0.45·r, 21.6 kHz at 48 kHz. The EQ change there, minus its
        // change at 1 kHz, moves the threshold, so a broadband level shift leaves it unchanged.
        out[bank.threshold] = static_cast<float>(eqChange(std::min(0.45 * r, static_cast<double>(out[bank.frequency]))) +
                                                 shift - eqAt1k);
    }
}

// Both compressors from the preset's ratios and reductions, their thresholds moved by
// the level change L and their make-ups read off the base's make-up model. Returns
// the level compressor 1's mix loses.
double presetCompressors(ChainSettings& out, const ChainSettings& base, const float* fx, double L)
{
    // Compressor 1.
    out[ChainSettings::kComp1Ratio] = fx[0];
    // Ratio 8 or more gives a 3 dB knee, 5 up to 8 gives 4 dB, and anything lower gives 6 dB.
    out[ChainSettings::kComp1Knee] = fx[0] >= 8.0f ? 3.0f : fx[0] >= 5.0f ? 4.0f : 6.0f;
    out[ChainSettings::kComp1Attack] = fx[1];
    out[ChainSettings::kComp1Release] = fx[2];
    const double m = clampTo(fx[4], 0.0, 1.0);
    out[ChainSettings::kComp1Mix] = static_cast<float>(m);
    const double G = fx[3];
    out[ChainSettings::kComp1Reduction] = out[ChainSettings::kComp1TargetReduction] =
        out[ChainSettings::kComp1ReductionRecord] = fx[3];
    // Keeps the level where reduction starts when the ratio changes. Example: base −20 dB at ratio
    // 4 for 6 dB (8 dB under), new ratio 2 for 3 dB (6 dB under), L = 0 gives −18 dB.
    out[ChainSettings::kComp1Threshold] =
        static_cast<float>(base[ChainSettings::kComp1Threshold] + L +
                           base[ChainSettings::kComp1TargetReduction] / slopeOf(base[ChainSettings::kComp1Ratio]) -
                           G / slopeOf(out[ChainSettings::kComp1Ratio]));
    const double c = modelMakeup(G, base[ChainSettings::kComp1Makeup], base[ChainSettings::kComp1TargetReduction],
                                 base[ChainSettings::kComp1HalfMakeup], base[ChainSettings::kComp1SecondReduction],
                                 base[ChainSettings::kComp1SecondMakeup]);
    // A full mix takes the whole modelled make-up; a mix of 0.5 takes 0.675 of it.
    out[ChainSettings::kComp1Makeup] = clampTo((0.65 * m + 0.35) * c, 0.0, 18.0);
    // The level the blend loses against full make-up. Example: c = 6 and m = 0.5 give make-up
    // 4.05, a factor 10^(−1.95/20) ≈ 0.80, and d = 10·log10(0.5 + 0.40) ≈ −0.46 dB. A full mix
    // counts as no loss.
    const double d =
        m < 0.999 ? 10.0 * std::log10(1.0 - m + std::pow(10.0, (out[ChainSettings::kComp1Makeup] - c) / 20.0) * m)
                  : 0.0;

    // Compressor 2.
    out[ChainSettings::kComp2Ratio] = fx[5];
    const double G2 = fx[6];
    out[ChainSettings::kComp2MeanReduction] = out[ChainSettings::kComp2TargetReduction] =
        out[ChainSettings::kComp2ReductionRecord] = fx[6];
    // Same threshold rule as compressor 1, using the preset's ratio fx[5] directly.
    out[ChainSettings::kComp2Threshold] = static_cast<float>(
        L + base[ChainSettings::kComp2Threshold] +
        base[ChainSettings::kComp2TargetReduction] / slopeOf(base[ChainSettings::kComp2Ratio]) - G2 / slopeOf(fx[5]));
    const double c2 = modelMakeup(G2, base[ChainSettings::kComp2Makeup], base[ChainSettings::kComp2TargetReduction],
                                  base[ChainSettings::kComp2HalfMakeup], base[ChainSettings::kComp2SecondReduction],
                                  base[ChainSettings::kComp2SecondMakeup]);
    // Compressor 2 has no mix term, so it takes the whole modelled make-up.
    out[ChainSettings::kComp2Makeup] = clampTo(c2, 0.0, 18.0);
    return d;
}

// Rider, expander and plosive ranges, the de-esser and the saturation.
void presetRangesDeEsserAndSaturation(ChainSettings& out, const ChainSettings& base, const float* fx,
                                      const VoiceModel& model, const EqChange& eqChange, double eqAt1k)
{
    const double r = eqChange.r;
    // Ranges.
    out[ChainSettings::kRiderRange] = clampTo(static_cast<double>(fx[7]) * base[ChainSettings::kRiderRange], 0.0, 12.0);
    out[ChainSettings::kExpanderRange] =
        clampTo(static_cast<double>(fx[8]) * base[ChainSettings::kExpanderRange], 0.0, 20.0);
    out[ChainSettings::kPlosiveRange] =
        clampTo(static_cast<double>(fx[9]) * base[ChainSettings::kPlosiveRange], 0.0, 18.0);

    // De-esser.
    out[ChainSettings::kSibilanceExcessTarget] = fx[10] + base[ChainSettings::kSibilanceExcessTarget];
    // Follows the EQ change at the de-esser band relative to 1 kHz, plus 1.25 dB per dB of the
    // preset's sibilance step.
    out[ChainSettings::kDeEsser1Threshold] =
        static_cast<float>(eqChange(std::min(0.45 * r, static_cast<double>(out[ChainSettings::kDeEsser1BandHz]))) +
                           base[ChainSettings::kDeEsser1Threshold] - eqAt1k + 1.25 * fx[10]);
    // A negative step widens the range: fx[10] = −2 on a base of 6 dB gives 8 dB, always kept to
    // 4..16 dB.
    out[ChainSettings::kDeEsser1Range] =
        clampTo(std::max(-static_cast<double>(fx[10]), 0.0) + base[ChainSettings::kDeEsser1Range], 4.0, 16.0);

    // Saturation.
    out[ChainSettings::kSaturatorCurve] = fx[15];
    out[ChainSettings::kSaturatorDrive] = fx[16];
    out[ChainSettings::kSaturatorMix] = fx[17];
    // Air drive is halved only for a model flagged in m[0] whose m[6] lies under 9 kHz.
    const bool darkModel = model[0] > 0.5f && model[6] < 9000.0f;
    out[ChainSettings::kSaturatorAir] = darkModel ? 0.5f * fx[14] : fx[14];
}

// Reverb: the preset's room, its measured wet level, and the send that keeps the
// preset's level against the space reference.
void presetReverb(ChainSettings& out, const ChainSettings& base, const float* fx)
{
    // At −99 or below the reverb is switched off, and its other fields keep the base's values.
    if (fx[21] <= -99.0f) {
        out[ChainSettings::kReverbSend] = -100.0f;
        return;
    }
    out[ChainSettings::kReverbSize] = fx[18];
    out[ChainSettings::kReverbDecay] = fx[19];
    out[ChainSettings::kReverbPreDelay] = fx[20];
    out[ChainSettings::kReverbDamping] = fx[22];
    out[ChainSettings::kReverbHighPass] = fx[23];
    const float size = out[ChainSettings::kReverbSize];
    // Without a preset low pass, size under 0.7 gives 6.5 kHz, size 0.7..1.2 gives 8 kHz, and
    // larger rooms get 7.5 kHz.
    out[ChainSettings::kReverbLowPass] = fx[24] > 0.0f  ? fx[24]
                                         : size < 0.7f  ? 6500.0f
                                         : size <= 1.2f ? 8000.0f
                                                        : 7500.0f;
    out[ChainSettings::kReverbSendLevel] =
        measurePlateSendLevel(out[ChainSettings::kReverbSize], out[ChainSettings::kReverbDecay],
                              out[ChainSettings::kReverbPreDelay], out[ChainSettings::kReverbHighPass],
                              out[ChainSettings::kReverbLowPass], out[ChainSettings::kReverbDamping]);
    // The new wet level keeps the base's offset between level and send level, less half the change
    // in ducking. That ducking is set before this call.
    out[ChainSettings::kReverbLevel] =
        out[ChainSettings::kReverbSendLevel] + base[ChainSettings::kReverbLevel] -
        base[ChainSettings::kReverbSendLevel] -
        0.5f * (out[ChainSettings::kReverbDucking] - base[ChainSettings::kReverbDucking]);
    // fx[21] is the wanted level against the space reference. Example: −6 with reference −18 and
    // level −30 gives a send of +6, kept to −60..12.
    out[ChainSettings::kReverbSend] = clampTo(
        static_cast<double>(fx[21]) + base[ChainSettings::kSpaceReferenceLevel] - out[ChainSettings::kReverbLevel],
        -60.0, 12.0);
}

// Echo: timing, feedback and filters, its measured wet level and the send.
void presetEcho(ChainSettings& out, const ChainSettings& base, const float* fx)
{
    if (fx[28] <= -99.0f) {
        out[ChainSettings::kEchoSend] = -100.0f;
        return;
    }
    // Timing 1 means a free time, 100 when none is given. Other timings become note factors, with
    // the free time at 0.
    if (fx[25] == 1.0f) {
        out[ChainSettings::kEchoFreeTime] = fx[26] > 0.0f ? fx[26] : 100.0f;
        out[ChainSettings::kEchoNoteLeft] = out[ChainSettings::kEchoNoteRight] = 1.0f;
    } else {
        out[ChainSettings::kEchoFreeTime] = 0.0f;
        out[ChainSettings::kEchoNoteLeft] = out[ChainSettings::kEchoNoteRight] = echoNoteFactor(fx[25]);
    }
    out[ChainSettings::kEchoFeedback] = fx[27];
    out[ChainSettings::kEchoCrossFeed] = fx[29];
    // Strong cross feed, above 0.3, moves the input balance to 0.75.
    out[ChainSettings::kEchoInputBalance] = fx[29] > 0.3f ? 0.75f : 0.5f;
    out[ChainSettings::kEchoHighPass] = fx[30] > 0.0f ? fx[30] : 350.0f;
    out[ChainSettings::kEchoLowPass] = fx[31];
    // The wet level is measured with the high pass chosen above, not with the raw fx[30].
    out[ChainSettings::kEchoSendLevel] = measureEchoSendLevel(fx[27], fx[29], out[ChainSettings::kEchoHighPass], fx[31]);
    out[ChainSettings::kEchoLevel] = out[ChainSettings::kEchoSendLevel] + base[ChainSettings::kEchoLevel] -
                                     base[ChainSettings::kEchoSendLevel] -
                                     0.5f * (out[ChainSettings::kEchoDucking] - base[ChainSettings::kEchoDucking]);
    out[ChainSettings::kEchoSend] = clampTo(
        static_cast<double>(fx[28]) + base[ChainSettings::kSpaceReferenceLevel] - out[ChainSettings::kEchoLevel],
        -60.0, 12.0);
}

} // namespace

void applyPresetBanks(ChainSettings& out, const ChainSettings& base, const float fxValues[FxPreset::kValueCount],
                      const VoiceModel& model, double rate)
{
    const float* fx = fxValues;
    // The rate is floored at 44.1 kHz for every EQ and bell evaluation below.
    const double r = std::max(rate, 44100.0);
    const float* baseEq = base.data() + kTone;
    const float* outEq = out.data() + kTone;
    const EqChange eqChange{baseEq, outEq, r};
    // Read once after the tone was applied, so every threshold move is relative to the EQ change
    // at 1 kHz.
    const double eqAt1k = eqChange(1000.0);

    fitBankThresholds(out, base, fx, eqChange, eqAt1k);
    // These depths are read only after the bank fit, so they carry whatever it wrote.
    const double lowMidDepth = out[ChainSettings::kLowMidRange];
    const double highDepth = out[ChainSettings::kPresenceBandRange];
    const double sibilanceDepth = out[ChainSettings::kDeEsser2Range];

    // The level change of the preset's low EQ and low-mid bank moves the compressor thresholds.
    const double a = eqLoudnessChange(model, baseEq, outEq, r, kBandLowCut | kBandLow | kBandMud | kBandBox, false);
    const double b = bellLoudnessChange(model, r, out[ChainSettings::kLowMidFrequency], out[ChainSettings::kLowMidQ],
                                        0.55 * lowMidDepth, false);
    const double L = a + b;
    const double d = presetCompressors(out, base, fx, L);

    presetRangesDeEsserAndSaturation(out, base, fx, model, eqChange, eqAt1k);

    // Level terms and the output gain that holds the loudness.
    out[ChainSettings::kPresetDynamicsChange] =
        static_cast<float>(d +
                           bellLoudnessChange(model, r, out[ChainSettings::kPresenceBandFrequency],
                                              out[ChainSettings::kPresenceBandQ], 0.3 * highDepth, true) -
                           0.02 * sibilanceDepth - 0.045 * std::max(-static_cast<double>(fx[10]), 0.0) +
                           0.8 * bellLoudnessChange(model, r, out[ChainSettings::kLowMidFrequency],
                                                    out[ChainSettings::kLowMidQ], 0.55 * lowMidDepth, true));
    out[ChainSettings::kPresetEqChange] = eqLoudnessChange(model, baseEq, outEq, r, kAllBands, true);
    out[ChainSettings::kLevelCorrection] = 0.0f;
    // Rounds a stored curve kind into 0..2: 1.6 gives 2 and −1 gives 0.
    auto curve = [](float kind) { return std::clamp(static_cast<int>(std::lround(kind)), 0, 2); };
    const double satBase =
        predictSaturation(base.data() + ChainSettings::kLevelHistogram, curve(base[ChainSettings::kSaturatorCurve]),
                          base[ChainSettings::kSaturatorDrive], base[ChainSettings::kSaturatorMix]);
    // Both predictions use the base's histogram, so only the curve, drive and mix differ between
    // them.
    const double satOut =
        predictSaturation(base.data() + ChainSettings::kLevelHistogram, curve(out[ChainSettings::kSaturatorCurve]),
                          out[ChainSettings::kSaturatorDrive], out[ChainSettings::kSaturatorMix]);
    // Takes back the EQ, dynamics and saturation level changes from the base's gain and adds the
    // preset trim fx[35], kept to ±24 dB.
    out[ChainSettings::kOutputGain] =
        clampTo(satBase - satOut - out[ChainSettings::kPresetEqChange] - out[ChainSettings::kPresetDynamicsChange] +
                    base[ChainSettings::kOutputGain] + fx[35],
                -24.0, 24.0);

    // Set before the reverb and echo, since their levels subtract half the ducking change. Echo
    // ducks 2 dB more than the reverb.
    if (fx[32] > 0.0f) {
        out[ChainSettings::kReverbDucking] = fx[32];
        out[ChainSettings::kEchoDucking] = fx[32] + 2.0f;
    }
    presetReverb(out, base, fx);
    presetEcho(out, base, fx);

    // At −99 or below the short delay is off at −100; otherwise fx[33] is used directly.
    out[ChainSettings::kShortDelaySend] = fx[33] <= -99.0f ? -100.0f : fx[33];
    out[ChainSettings::kShortDelayWidth] = fx[34] > 0.0f ? fx[34] : 1.0f;
}

float solveBankThreshold(const float weights[24], float start, float depth, float target, int sibilanceRamp) noexcept
{
    double total = 0.0;
    for (int j = 0; j < 24; ++j)
        total += weights[j];
    // With no depth or too little total weight, the start value is returned unsolved.
    if (depth <= 0.01f || total < 0.5)
        return start;
    // Bisection over start ± 30 dB. After 32 halvings the bracket is far below any audible step;
    // an unreachable target ends at one edge.
    double lo = static_cast<double>(start) - 30.0;
    double hi = static_cast<double>(start) + 30.0;
    for (int i = 0; i < 32; ++i) {
        const double o = 0.5 * (lo + hi);
        double sum = 0.0;
        for (int j = 0; j < 24; ++j) {
            if (weights[j] <= 0.0f)
                continue;
            // Band j sits at j − 11.5 about the shift o, and raising o lowers every band's
            // reduction.
            const double t = static_cast<double>(start) - o + j - 11.5;
            const double ramp = sibilanceRamp ? rampSibilance(t) : rampPlain(t);
            sum += weights[j] * std::min(static_cast<double>(depth), ramp);
        }
        // Too much reduction raises the lower bound. Example: a single weight 1 at j = 12, depth
        // 6, target 3.3, plain ramp needs t = 4.4, so o = start − 3.9.
        if (sum > target)
            lo = o;
        else
            hi = o;
    }
    return static_cast<float>(0.5 * (lo + hi));
}

namespace {

// The tone slots of a preset chain, Low Cut to High Cut, placed for the voice's pitch;
// every shaping band starts flat.
void presetToneSlots(ChainSettings& out, const VocalStyle& S, double f0)
{
    // Placed for f0 = 160 Hz: low 144 Hz, body 240 Hz, mud 432 Hz, box 1040 Hz. Only Mud and
    // Presence carry dynamic amounts, from style value 69.
    auto s = [&](int k) { return static_cast<double>(styleValue(S, k)); };
    auto set = [&](std::size_t i, double v) { out[i] = static_cast<float>(v); };
    // Low Cut.
    set(ChainSettings::kLowCutOn, 1);
    set(ChainSettings::kLowCutKind, 3);
    set(ChainSettings::kLowCutFrequency, clampTo(0.82 * f0 * s(25), s(26), s(27)));
    set(ChainSettings::kLowCutQ, 0.7071);
    set(ChainSettings::kLowCutSlope, s(68));
    // Low, Body, Mud, Box, Presence, Air: on, kind, frequency, gain, Q, slope, dynamic.
    auto band = [&](ChainSettings::ToneSlot slot, double kind, double hz, double q, double dynamic) {
        set(ChainSettings::toneField(slot, ChainSettings::kSlotOn), 0);
        set(ChainSettings::toneField(slot, ChainSettings::kSlotKind), kind);
        set(ChainSettings::toneField(slot, ChainSettings::kSlotFrequency), hz);
        set(ChainSettings::toneField(slot, ChainSettings::kSlotGain), 0);
        set(ChainSettings::toneField(slot, ChainSettings::kSlotQ), q);
        set(ChainSettings::toneField(slot, ChainSettings::kSlotSlope), 24);
        set(ChainSettings::toneField(slot, ChainSettings::kSlotDynamicAmount), dynamic);
    };
    band(ChainSettings::kLowSlot, 1, clampTo(0.902 * f0, 70.0, 260.0), 0.7, 0);
    band(ChainSettings::kBodySlot, 0, clampTo(1.5 * f0, 110.0, 420.0), 1.0, 0);
    band(ChainSettings::kMudSlot, 0, clampTo(2.7 * f0, 220.0, 700.0), 1.4, 3.0 * s(69));
    set(ChainSettings::kMudThreshold, -5);
    band(ChainSettings::kBoxSlot, 0, clampTo(6.5 * f0, 650.0, 1500.0), 1.5, 0);
    band(ChainSettings::kPresenceSlot, 0, 3500, 0.9, 2.0 * s(69));
    set(ChainSettings::kPresenceThreshold, -14);
    band(ChainSettings::kAirSlot, 2, 11000, 0.7, 0);
    // High Cut.
    set(ChainSettings::kHighCutOn, 0);
    set(ChainSettings::kHighCutKind, 4);
    set(ChainSettings::kHighCutFrequency, 20000);
    set(ChainSettings::kHighCutQ, 0.7071);
    set(ChainSettings::kHighCutSlope, 12);
}

// The space of a preset chain: the wet levels its reverb and echo measure, and the
// sends that put them at the style's levels against the space reference.
void presetSpace(ChainSettings& out, const VocalStyle& S)
{
    // Reads the echo fields already written in out, so it has to run after buildPresetChain sets
    // them.
    auto s = [&](int k) { return static_cast<double>(styleValue(S, k)); };
    auto set = [&](std::size_t i, double v) { out[i] = static_cast<float>(v); };
    set(ChainSettings::kReverbSendLevel,
        measurePlateSendLevel(static_cast<float>(s(71)), static_cast<float>(s(51)), static_cast<float>(s(52)),
                              static_cast<float>(s(53)), static_cast<float>(s(54)), static_cast<float>(s(55))));
    set(ChainSettings::kEchoSendLevel,
        measureEchoSendLevel(out[ChainSettings::kEchoFeedback], out[ChainSettings::kEchoCrossFeed],
                             out[ChainSettings::kEchoHighPass], out[ChainSettings::kEchoLowPass]));
    set(ChainSettings::kSpaceReferenceLevel, -18);
    set(ChainSettings::kReverbLevel,
        out[ChainSettings::kSpaceReferenceLevel] - 6.0 + out[ChainSettings::kReverbSendLevel]);
    set(ChainSettings::kEchoLevel,
        out[ChainSettings::kEchoSendLevel] - 14.0 + out[ChainSettings::kSpaceReferenceLevel]);
    set(ChainSettings::kReverbSend,
        s(56) <= -99.0 ? -100.0
                       : clampTo(s(56) + out[ChainSettings::kSpaceReferenceLevel] - out[ChainSettings::kReverbLevel],
                                 -60.0, 12.0));
    set(ChainSettings::kEchoSend,
        s(66) <= -99.0 ? -100.0 : clampTo(s(66) - (out[ChainSettings::kEchoSendLevel] - 14.0), -60.0, 12.0));
}

} // namespace

void buildPresetChain(ChainSettings& out, int style, int category, double tempoBpm)
{
    // An out-of-range style is clamped to the first or last table entry.
    const VocalStyle& S = kVocalStyles[static_cast<std::size_t>(std::clamp(style, 0, kVocalStyleCount - 1))];
    auto s = [&](int k) { return static_cast<double>(styleValue(S, k)); };
    const VoiceModel model = presetVoiceModel(category);
    const double f0 = model[1];
    const double sibilance = model[5];

    // Starts from a default chain, so any field not set below keeps the default value.
    out = ChainSettings();
    auto set = [&](std::size_t i, double v) { out[i] = static_cast<float>(v); };
    set(ChainSettings::kValid, 1);
    set(ChainSettings::kPresetChain, 1);
    set(ChainSettings::kInputTrim, 0);
    set(ChainSettings::kExpanderThreshold, -62);
    set(ChainSettings::kExpanderRatio, 2);
    set(ChainSettings::kExpanderRange, 0.6 * s(29));
    set(ChainSettings::kRiderTarget, -20);
    set(ChainSettings::kRiderRange, s(30));
    set(ChainSettings::kRiderPauseGate, -48);
    set(ChainSettings::kRiderSpeed, s(31));
    set(ChainSettings::kPlosiveSplitHz, clampTo(1.4 * 0.78 * f0, 120.0, 220.0));
    set(ChainSettings::kPlosiveThreshold, 0);
    set(ChainSettings::kPlosiveRange, 8);
    presetToneSlots(out, S, f0);

    // E is the mean of two style reductions and D their sum; compressor 2 aims at E and its
    // make-up model works from D.
    const double E = (s(45) + s(46)) / 2.0;
    const double D = s(45) + s(46);
    set(ChainSettings::kComp1Threshold, -6.0 - s(36) / slopeOf(s(32)));
    set(ChainSettings::kComp1Ratio, s(32));
    set(ChainSettings::kComp1Knee, s(33));
    set(ChainSettings::kComp1Attack, s(34));
    set(ChainSettings::kComp1Release, s(35));
    set(ChainSettings::kComp1Makeup, 0.6 * s(36));
    set(ChainSettings::kComp1Reduction, s(36));
    set(ChainSettings::kComp1Mix, 1);
    set(ChainSettings::kComp2Threshold, -15.0 - E / slopeOf(s(39)));
    // Writes five consecutive fields from kComp2Ratio, so those fields must stay adjacent and in
    // this order.
    for (int k = 0; k < 5; ++k)
        set(ChainSettings::kComp2Ratio + static_cast<std::size_t>(k), s(39 + k));
    set(ChainSettings::kComp2Makeup, 0.6 * D);
    set(ChainSettings::kComp2MeanReduction, 0.5 * D);
    set(ChainSettings::kDeEsser1BandHz, sibilance);
    set(ChainSettings::kDeEsser1SplitHz, clampTo(2.0 / 3.0 * sibilance, 3000.0, 8000.0));
    set(ChainSettings::kDeEsser1Threshold, 0.8 * s(47) - 17.2);
    set(ChainSettings::kDeEsser1Ratio, 5);
    set(ChainSettings::kDeEsser1Range, s(48));
    set(ChainSettings::kDeEsser1Headroom, 4);
    set(ChainSettings::kSaturatorCurve, 0);
    set(ChainSettings::kSaturatorDrive, s(49));
    set(ChainSettings::kSaturatorMix, s(50));
    set(ChainSettings::kSaturatorAir, s(70));
    set(ChainSettings::kSaturatorAirHz, 3400);
    set(ChainSettings::kOutputGain, 3.0);
    set(ChainSettings::kReverbSize, s(71));
    for (int k = 0; k < 5; ++k)
        set(ChainSettings::kReverbDecay + static_cast<std::size_t>(k), s(51 + k));
    for (int k = 0; k < 4; ++k)
        set(ChainSettings::kReverbDucking + static_cast<std::size_t>(k), s(57 + k));
    for (int k = 0; k < 5; ++k)
        set(ChainSettings::kEchoFeedback + static_cast<std::size_t>(k), s(61 + k));
    set(ChainSettings::kEchoDucking, s(67));
    set(ChainSettings::kTempo, tempoBpm);
    set(ChainSettings::kMedianF0, f0);
    set(ChainSettings::kStyle, std::clamp(style, 0, kVocalStyleCount - 1));
    set(ChainSettings::kInputLoudness, -20);
    set(ChainSettings::kComp1TargetReduction, s(36));
    set(ChainSettings::kComp1MakeupPerDb, 0.6);
    set(ChainSettings::kComp2TargetReduction, E);
    set(ChainSettings::kComp2MakeupPerDb, 1.2);
    set(ChainSettings::kSibilanceExcessTarget, s(47));
    set(ChainSettings::kComp1ReductionRecord, s(36));
    set(ChainSettings::kComp2ReductionRecord, E);
    // The stock histogram stands in for a measured level distribution when saturation is
    // predicted.
    for (std::size_t i = 0; i < 40; ++i)
        out[ChainSettings::kLevelHistogram + i] = kPresetHistogram[i];
    set(ChainSettings::kLowMidFrequency, clampTo(std::max(1.75 * out[ChainSettings::kBodyFrequency],
                                                          static_cast<double>(out[ChainSettings::kMudFrequency])),
                                                 200.0, 650.0));
    set(ChainSettings::kLowMidQ, 1.4);
    set(ChainSettings::kLowMidThreshold, -5);
    set(ChainSettings::kLowMidRange, 0);
    set(ChainSettings::kPresenceBandFrequency, 3500);
    set(ChainSettings::kPresenceBandQ, 1.4);
    set(ChainSettings::kPresenceBandThreshold, -16.5);
    set(ChainSettings::kPresenceBandRange, 0);
    set(ChainSettings::kDeEsser2BandHz, clampTo(1.45 * sibilance, 7000.0, 11500.0));
    set(ChainSettings::kDeEsser2SplitHz, clampTo(0.75 * out[ChainSettings::kDeEsser2BandHz], 5000.0, 9000.0));
    set(ChainSettings::kDeEsser2Threshold, -6);
    set(ChainSettings::kDeEsser2Range, 0);
    set(ChainSettings::kLowMidStartThreshold, -5);
    set(ChainSettings::kPresenceStartThreshold, -16.5);
    set(ChainSettings::kSibilanceStartThreshold, -6);
    // Clears every field from kFxPreset through kOffsetTrimmed.
    for (std::size_t i = ChainSettings::kFxPreset; i <= ChainSettings::kOffsetTrimmed; ++i)
        set(i, 0);
    gaussianBandWeights(out.data() + ChainSettings::kLowMidWeights, -0.9f, 3.5f);
    gaussianBandWeights(out.data() + ChainSettings::kHighWeights, -2.9f, 3.5f);
    gaussianBandWeights(out.data() + ChainSettings::kSibilanceWeights, 0.0f, 4.0f);
    set(ChainSettings::kComp1HalfMakeup, 0.3446095 * s(36));
    set(ChainSettings::kComp1SecondReduction, std::max(10.0, 2.0 * s(36)));
    set(ChainSettings::kComp1SecondMakeup,
        0.6 * s(36) * std::pow(std::max(10.0, 2.0 * s(36)) / std::max(s(36), 0.5), 0.8));
    set(ChainSettings::kComp2HalfMakeup, 0.3446095 * D);
    set(ChainSettings::kComp2SecondReduction, std::max(8.0, D));
    set(ChainSettings::kComp2SecondMakeup, 0.6 * D * std::pow(std::max(8.0, D) / std::max(E, 0.5), 0.8));

    // Default curve 0 with the style's drive and mix. The result serves as both the pre-dynamics
    // level match and the saturation reference.
    const double N = predictSaturation(out.data() + ChainSettings::kLevelHistogram, 0, static_cast<float>(s(49)), static_cast<float>(s(50)));
    set(ChainSettings::kLevelMatchPreDynamics, N);
    set(ChainSettings::kSaturationReference, N);
    // A copy of the tone slots with the first float of each of the eight slots cleared. Comparing
    // it with the real slots gives the loudness the tone EQ adds at 48 kHz.
    float off[64];
    std::copy(out.data() + kTone, out.data() + kTone + 64, off);
    for (int b = 0; b < 8; ++b)
        off[b * 8] = 0.0f;
    set(ChainSettings::kLevelMatchTrimmed,
        eqLoudnessChange(model, off, out.data() + kTone, 48000.0, kAllBands, true) + N);
    set(ChainSettings::kPresetDynamicsChange, 0);
    set(ChainSettings::kPresetEqChange, 0);
    set(ChainSettings::kLevelCorrection, 0);

    // Runs last, because it measures the echo fields written earlier in this function.
    presetSpace(out, S);
    set(ChainSettings::kOutputLoudness, -18);
}

} // namespace sk
